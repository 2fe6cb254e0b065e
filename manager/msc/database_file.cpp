/*
 * Writes a mass-storage player's database file whole, but only while the file on disk still
 * matches the identity recorded at the last load or save. DatabaseFileIdentity::Of captures
 * device, inode, size and modification time. WriteDatabaseFile compares that identity first, then
 * backs up a file that did not load cleanly, then writes atomically and returns the new identity
 * for the next save to compare against. KeepBesideReplacedDatabase stores bytes under a free
 * backup name when the file was replaced.
 */
#include "manager/msc/database_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/fs/attributes.h"
#include "platform/fs/whole_file.h"

namespace fs = std::filesystem;

namespace hub {
namespace {

// lstat does not follow links, so a dangling symlink still counts as a taken name.
bool DatabaseFileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string SaveFailureCode(int stage, int error) {
  char text[32];
  // Stage in decimal, error in hex: stage 2 with error 28 gives "2:0x1C".
  std::snprintf(text, sizeof text, "%d:0x%X", stage, static_cast<unsigned>(error));
  return text;
}

DatabaseFileIdentity DatabaseFileIdentity::Of(const std::optional<std::string>& native) {
  DatabaseFileIdentity id;
  struct stat st {};
  if (!native || ::lstat(native->c_str(), &st) != 0) return id;
  id.exists = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<uint64_t>(st.st_size);
  // Seconds and nanoseconds are folded into one count, so two writes within the same second still
  // compare unequal where the file system keeps finer times.
  id.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

std::string FreeBackupPath(const std::string& native) {
  std::string backup = native + ".bak";
  // Tries "<name>.bak" first, then "<name>.<time>.bak", then "<name>.<time>-1.bak" and so on,
  // reading the clock again on each try.
  for (int n = 0; DatabaseFileExists(backup); ++n)
    backup = native + "." + std::to_string(std::time(nullptr)) + (n ? "-" + std::to_string(n) : "") + ".bak";
  return backup;
}

DatabaseWrite WriteDatabaseFile(const std::optional<std::string>& native, const std::string& target,
                                const DatabaseFileIdentity& expected, bool backupPending,
                                const std::vector<uint8_t>& bytes, const std::optional<std::string>& formFailure) {
  DatabaseWrite result;
  // Only the device's save writes the file: a file that differs now was changed by something else.
  if (DatabaseFileIdentity::Of(native) != expected) {
    result.outcome = DatabaseWrite::Outcome::Replaced;
    return result;
  }
  std::optional<std::string> failure = formFailure;
  if (!failure && backupPending) {
    // The file that did not load cleanly is copied before it is first written over.
    if (!native) {
      // With no path to copy from, the failure is an empty code: nothing is written and
      // backupSettled stays false.
      failure = std::string();
    } else if (DatabaseFileExists(*native)) {
      std::string backup = FreeBackupPath(*native);
      std::error_code ec;
      // copy_options::none makes the copy fail instead of overwriting a backup that appeared since
      // the name was chosen.
      fs::copy_file(*native, backup, fs::copy_options::none, ec);
      if (ec) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "B:0x%X", static_cast<unsigned>(ec.value()));
        failure = buf;
      } else {
        (void)platform::WriteFileAttributes(backup, platform::kAttributeHidden);  // only keeps it out of listings
        result.backupName = fs::path(backup).filename().string();
      }
    }
    // Set only when a backup was pending; it is also true when no file existed to copy.
    result.backupSettled = !failure;
  }
  // An empty target is reported as a create-stage ENOENT.
  if (!failure && target.empty()) failure = SaveFailureCode(platform::kWriteStageCreate, ENOENT);
  if (!failure) {
    platform::Status written = platform::WriteFileAtomically(target, bytes.data(), bytes.size());
    if (!written.ok()) failure = SaveFailureCode(platform::WriteStageOf(written), written.code());
  }
  if (failure) {
    result.failure = *failure;
    return result;
  }
  result.outcome = DatabaseWrite::Outcome::Saved;
  // The identity is read again after the write, so the next save compares against the file just
  // written.
  result.identity = DatabaseFileIdentity::Of(native);
  if (native) (void)platform::WriteFileAttributes(*native, platform::kAttributeHidden);  // only keeps it out of listings
  return result;
}

std::string KeepBesideReplacedDatabase(const std::optional<std::string>& native, const std::vector<uint8_t>* bytes) {
  if (!native || !bytes) return {};
  std::string backup = FreeBackupPath(*native);
  if (!platform::WriteFileAtomically(backup, bytes->data(), bytes->size()).ok()) return {};
  (void)platform::WriteFileAttributes(backup, platform::kAttributeHidden);  // only keeps it out of listings
  return fs::path(backup).filename().string();
}

}  // namespace hub
