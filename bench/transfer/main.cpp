// bench_transfer [LARGE_COUNT LARGE_MB SMALL_COUNT SMALL_KB]: irivmgr on a
// folder player and the launcher hubshellih.exe sending N data files (default
// 4 of 64 MB, then 300 of 100 KB), against `cp --reflink=never` of the same
// files into a sibling folder followed by `sync` of those files (the copier
// fsyncs each file). Three alternating rounds per set; the median of each
// and the median of the rounds' ratios are printed, the copies compared with
// their sources. Also the ratio without the launcher's fixed start (a run
// sending one byte, best of three): loading the shell library and its media
// stack, attaching and the first requests. Then each set back from the
// player as tracks: nshost selects them all and runs Copy to Computer,
// timed from the line nshost prints as it starts the copy to the next one,
// against cp and sync of the same files, three alternating rounds, medians
// as above. The sources, and the tracks put on the player for a round, are
// on the disk before anything is timed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/product_profile.h"
#include "common/settings.h"
#include "platform/kernel/clock.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Setup the measurement cannot do without: a failure ends the run with its reason.
void MustSetUp(const hub::platform::Status& status) {
  if (status.ok()) return;
  std::fprintf(stderr, "setup failed: %s\n", status.message().c_str());
  std::exit(1);
}

// Output goes to the file `output`, or with `pipeOut` its standard output to
// a pipe whose reading end it answers (errors still to `output`).
pid_t Spawn(const std::vector<std::string>& args, const std::string& output, int* pipeOut = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int ends[2] = {-1, -1};
  if (pipeOut && pipe2(ends, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (pipeOut) posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  else posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipeOut) {
    close(ends[1]);
    if (pid < 0) close(ends[0]);
    *pipeOut = pid < 0 ? -1 : ends[0];
  }
  return pid;
}

std::string RatioList(const std::vector<double>& ratios) {
  std::string text;
  for (double r : ratios) {
    char item[16];
    std::snprintf(item, sizeof item, "%s%.2f", text.empty() ? "" : " ", r);
    text += item;
  }
  return text;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void MakeFile(const std::string& path, size_t bytes, std::mt19937_64& random) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(1 << 16);
  for (size_t done = 0; done < bytes;) {
    for (auto& w : block) w = random();
    const size_t n = std::min(bytes - done, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
    done += n;
  }
}

// A file at rest on its disk, as a library's files and a player's tracks are:
// no copy that is timed pays for writing it out.
void SettleFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// What earlier rounds left for the disk (the folders they removed, files not
// synced) is written before a clock starts: the first timed copy after the
// sends was charged with it and measured a fifth to a third of the next ones.
void SettleDisk() { ::sync(); }

bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> bx(1 << 20), by(1 << 20);
  for (;;) {
    x.read(bx.data(), std::streamsize(bx.size()));
    y.read(by.data(), std::streamsize(by.size()));
    if (x.gcount() != y.gcount()) return false;
    if (x.gcount() == 0) return true;
    if (std::memcmp(bx.data(), by.data(), size_t(x.gcount())) != 0) return false;
  }
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Bench {
  fs::path dir;
  std::string log;

  // One launcher run onto a fresh player; the seconds it took, or < 0 on failure.
  double SendRound(const std::vector<std::string>& files) {
    const fs::path player = dir / "player";
    fs::remove_all(player);
    fs::create_directories(player);
    pid_t manager = Spawn({std::string(HUBWARDEN_DIR) + "/irivmgr"}, log);
    if (manager < 0) return -1;
    const auto& profile = hub::TheProductProfile();
    bool up = false;
    for (int i = 0; i < 2000 && !up; ++i) {
      up = hub::platform::FindWindowByClass(profile.windowClassName) != 0;
      if (!up) hub::platform::SleepMs(10);
    }
    hub::platform::SleepMs(300);  // the player is found and connected after the window
    std::vector<std::string> args{std::string(LAUNCHER_DIR) + "/hubshellih.exe"};
    args.insert(args.end(), files.begin(), files.end());
    SettleDisk();
    const auto start = Clock::now();
    const pid_t launcher = up ? Spawn(args, log) : -1;
    const int code = launcher < 0 ? -1 : WaitFor(launcher);
    const double seconds = Seconds(Clock::now() - start);
    kill(manager, SIGTERM);
    WaitFor(manager);
    if (code != 0) return -1;
    for (const auto& f : files)
      if (!SameBytes(f, (player / "!DATA" / fs::path(f).filename()).string())) {
        std::fprintf(stderr, "copy of %s differs or is missing\n", f.c_str());
        return -1;
      }
    return seconds;
  }

  // nshost with `script`: the seconds it ran, or < 0 on failure.
  double HostRun(const std::string& script) {
    std::vector<std::pair<std::string, Clock::time_point>> lines;
    const auto start = Clock::now();
    return HostRunLines(script, lines) ? Seconds(Clock::now() - start) : -1;
  }

  // nshost with `script`, each line of its output with the time it came.
  bool HostRunLines(const std::string& script, std::vector<std::pair<std::string, Clock::time_point>>& lines) {
    const std::string path = (dir / "host.txt").string();
    std::ofstream(path, std::ios::trunc) << script;
    // The script answers nshost's prompts itself; the terminal driver is the launcher's.
    unsetenv("HUB_UI_DRIVER");
    int out = -1;
    // Line-buffered, so each line comes when nshost prints it, not at its exit.
    const pid_t host =
        Spawn({"/usr/bin/stdbuf", "-oL", std::string(NSHOST_DIR) + "/nshost", "--script", path}, log, &out);
    setenv("HUB_UI_DRIVER", "terminal", 1);
    if (host < 0) return false;
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(out, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const auto now = Clock::now();
      pending.append(buffer, size_t(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
        lines.emplace_back(pending.substr(0, nl), now);
    }
    close(out);
    return WaitFor(host) == 0;
  }

  // The files as tracks of a fresh player (rebuilt from its files at connect),
  // copied back by Copy to Computer; the copy's seconds, or < 0 on failure.
  double CopyBackRound(const std::vector<std::string>& files) {
    const fs::path player = dir / "player", target = dir / "pc";
    fs::remove_all(player);
    fs::remove_all(target);
    fs::create_directories(player / "Bench" / "Bench");
    fs::create_directories(target);
    for (const auto& f : files) {
      const fs::path track = player / "Bench" / "Bench" / (fs::path(f).stem().string() + ".mp3");
      fs::copy_file(f, track);
      SettleFile(track.string());
    }
    std::ofstream(player / "Tarveld.iDB");  // the family's rebuild marker
    SettleDisk();
    pid_t manager = Spawn({std::string(HUBWARDEN_DIR) + "/irivmgr"}, log);
    if (manager < 0) return -1;
    bool up = false;
    for (int i = 0; i < 2000 && !up; ++i) {
      up = hub::platform::FindWindowByClass(hub::TheProductProfile().windowClassName) != 0;
      if (!up) hub::platform::SleepMs(10);
    }
    hub::platform::SleepMs(300);
    // A script's nshost prints each command before it runs it: the copy runs
    // from the key's line to the next line.
    const std::string script =
        "cd \"Audio Tracks\"\nsel all\nanswer folder " + target.string() + "\nkey Ctrl+C\npwd\nquit\n";
    std::vector<std::pair<std::string, Clock::time_point>> lines;
    const bool ran = up && HostRunLines(script, lines);
    kill(manager, SIGTERM);
    WaitFor(manager);
    if (!ran) return -1;
    double copy = -1;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
      if (lines[i].first == "> key Ctrl+C") {
        copy = Seconds(lines[i + 1].second - lines[i].second);
        break;
      }
    if (copy <= 0) {
      std::fprintf(stderr, "no copy timed in nshost's output (%zu lines)\n", lines.size());
      return -1;
    }
    for (const auto& f : files) {
      // Named by the copy's template from the rebuilt record's tags; the title is the file's stem.
      const std::string ending = " - " + fs::path(f).stem().string() + ".mp3";
      std::string name;
      for (const auto& entry : fs::directory_iterator(target))
        if (entry.path().filename().string().ends_with(ending)) name = entry.path().filename().string();
      if (name.empty() || !SameBytes(f, (target / name).string())) {
        std::fprintf(stderr, "copy back of %s differs or is missing\n", f.c_str());
        return -1;
      }
    }
    return copy;
  }

  double CopyRound(const std::vector<std::string>& files) {
    const fs::path target = dir / "cp";
    fs::remove_all(target);
    fs::create_directories(target);
    std::string command = "cp --reflink=never";
    for (const auto& f : files) command += " '" + f + "'";
    command += " '" + target.string() + "/' && sync";
    for (const auto& f : files) command += " '" + (target / fs::path(f).filename()).string() + "'";
    SettleDisk();
    const auto start = Clock::now();
    const int code = std::system(command.c_str());
    const double seconds = Seconds(Clock::now() - start);
    return code == 0 ? seconds : -1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int largeCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  const int largeMb = argc > 2 ? std::max(1, std::atoi(argv[2])) : 64;
  const int smallCount = argc > 3 ? std::max(1, std::atoi(argv[3])) : 300;
  const int smallKb = argc > 4 ? std::max(1, std::atoi(argv[4])) : 100;

  Bench bench;
  bench.dir = fs::absolute(fs::temp_directory_path() / ("bench_transfer_" + std::to_string(getpid())));
  fs::create_directories(bench.dir / "run");
  bench.log = (bench.dir / "programs.log").string();
  const std::string d = bench.dir.string();
  setenv("HUB_RUNTIME_DIR", (d + "/run").c_str(), 1);
  setenv("HUB_REGISTRY", (d + "/registry.db").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (d + "/cfg").c_str(), 1);
  setenv("XDG_DATA_HOME", (d + "/data").c_str(), 1);
  setenv("TMPDIR", d.c_str(), 1);
  setenv("HUB_OBJECT_NAMESPACE", ("bench-transfer-" + std::to_string(getpid())).c_str(), 1);
  setenv("HUB_FOLDER_PLAYERS", (d + "/player|H300|4830BE00").c_str(), 1);
  setenv("HUB_UI_DRIVER", "terminal", 1);
  setenv("HUB_UI_WAIT_MS", "0", 1);
  chmod((d + "/run").c_str(), 0700);
  chmod(d.c_str(), 0700);

  hub::SelectProduct("irivmgr", hub::TheProductProfile());
  auto& registry = hub::platform::Registry::Instance();
  using hub::platform::Hive;
  using hub::platform::RegistryValue;
  const auto& product = hub::TheProductProfile().productRegistryKey;
  MustSetUp(registry.CreateKey(Hive::CurrentUser, product));
  MustSetUp(registry.Write(Hive::CurrentUser, product, "Vad_InstallResult", RegistryValue::Dword(0x80040000u)));
  MustSetUp(registry.Write(Hive::CurrentUser, product, "KW_Disable", RegistryValue::Dword(1)));
  MustSetUp(registry.Write(Hive::CurrentUser, product, "Gen_Tx_AutoCloseDialog", RegistryValue::Dword(1)));
  MustSetUp(registry.Write(Hive::CurrentUser, product, "", RegistryValue::String(LAUNCHER_DIR)));

  // The namespace, as the installer registers it, for Copy to Computer.
  if (bench.HostRun(std::string("register ") + LAUNCHER_DIR + "/tarveldih.so\nquit\n") < 0)
    std::fprintf(stderr, "nshost could not register the namespace\n");

  std::mt19937_64 random(42);
  const std::string tiny = d + "/tiny.bin";
  MakeFile(tiny, 1, random);
  double startup = 1e30;
  for (int round = 0; round < 3; ++round) {
    const double s = bench.SendRound({tiny});
    if (s >= 0) startup = std::min(startup, s);
  }
  std::printf("launcher start (one byte sent): %.2f s\n", startup);
  struct Set {
    const char* name;
    int count;
    size_t bytes;
  } sets[] = {{"large", largeCount, size_t(largeMb) << 20}, {"small", smallCount, size_t(smallKb) << 10}};
  int failures = 0;
  for (const auto& set : sets) {
    const fs::path sources = bench.dir / (std::string("src-") + set.name);
    fs::create_directories(sources);
    std::vector<std::string> files;
    for (int i = 0; i < set.count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%04d.bin", i);
      files.push_back((sources / name).string());
      MakeFile(files.back(), set.bytes, random);
      SettleFile(files.back());
    }
    std::vector<double> sends, copies, ratios;
    for (int round = 0; round < 3; ++round) {
      const double send = bench.SendRound(files);
      const double copy = bench.CopyRound(files);
      if (send < 0 || copy < 0) {
        ++failures;
        continue;
      }
      sends.push_back(send);
      copies.push_back(copy);
      ratios.push_back(copy / send);
    }
    if (sends.empty()) {
      std::printf("%s: failed (see %s)\n", set.name, bench.log.c_str());
      continue;
    }
    const double mb = double(set.bytes) * set.count / (1 << 20);
    const double send = Median(sends), copy = Median(copies);
    const double copying = std::max(send - startup, 1e-6);
    std::printf("%-5s %4d x %8zu bytes: launcher %7.1f MB/s (%.2f s)   cp+sync %7.1f MB/s (%.2f s)   ratio %.2f"
                " (rounds %s)   without the start %.2f\n",
                set.name, set.count, set.bytes, mb / send, send, mb / copy, copy, Median(ratios),
                RatioList(ratios).c_str(), copy / copying);
    {
      std::vector<double> backs, cps, backRatios;
      for (int round = 0; round < 3; ++round) {
        const double back = bench.CopyBackRound(files);
        const double cp = bench.CopyRound(files);
        if (back < 0 || cp < 0) {
          ++failures;
          continue;
        }
        backs.push_back(back);
        cps.push_back(cp);
        backRatios.push_back(cp / back);
      }
      if (!backs.empty())
        std::printf("%-10s %4d x %8zu bytes: to computer %8.1f MB/s (%.2f s)   cp+sync %8.1f MB/s (%.2f s)   ratio %.2f"
                    " (rounds %s)\n",
                    (std::string(set.name) + " back").c_str(), set.count, set.bytes, mb / Median(backs), Median(backs),
                    mb / Median(cps), Median(cps), Median(backRatios), RatioList(backRatios).c_str());
      else
        std::printf("%s back: failed (see %s)\n", set.name, bench.log.c_str());
    }
    fs::remove_all(sources);
  }
  if (failures == 0) fs::remove_all(bench.dir);
  return failures == 0 ? 0 : 1;
}
