// Shared routines of the library. The timed tag read gives every call a job
// of its own, so a worker that outlives its limit writes only into its copy;
// the workers are owned and joined, never left running on their own.
#include "shell/namespace/shell_ext_routines.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>

#include "common/module_threads.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "common/text.h"
#include "platform/kernel/worker_threads.h"
#include "platform/registry/registry.h"
#include "shell/namespace/transfer_services.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
using platform::Hive;
using platform::Registry;
using platform::ValueType;

// Builds the locale from the environment's LC_NUMERIC and LC_TIME settings. When newlocale fails,
// the UserLocale defaults come back unchanged. fractionDigits always keeps its default, because
// nothing here sets it.
UserLocale ReadEnvironmentLocale() {
  UserLocale out;
  locale_t loc = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (!loc) return out;
  out.decimalPoint = nl_langinfo_l(RADIXCHAR, loc);
  out.thousandsSeparator = nl_langinfo_l(THOUSEP, loc);
  out.grouping = nl_langinfo_l(GROUPING, loc);
  out.dateFormat = nl_langinfo_l(D_FMT, loc);
  out.timeFormat = nl_langinfo_l(T_FMT, loc);
  // The strings nl_langinfo_l returns belong to the locale object, so they are copied into the
  // std::string members before it is freed.
  freelocale(loc);
  // A locale that names no radix character would otherwise print numbers without a decimal point.
  if (out.decimalPoint.empty()) out.decimalPoint = ".";
  return out;
}

// Digits with the separator between groups, sized from the right.
std::string Group(const std::string& digits, const UserLocale& locale) {
  if (locale.thousandsSeparator.empty() || locale.grouping.empty()) return digits;
  std::vector<std::string> parts;
  size_t end = digits.size();
  size_t g = 0;
  int size = 0;
  // Walks from the right and cuts one group per pass. "1234567" with grouping "\3" gives parts
  // "567" and "234" and head "1", joined as "1,234,567". Grouping "\3\2" gives "12,34,567",
  // because the last size repeats once the rule runs out.
  while (end > 0) {
    if (g < locale.grouping.size()) {
      unsigned char c = static_cast<unsigned char>(locale.grouping[g++]);
      if (c == CHAR_MAX) size = 0;  // no more grouping
      else if (c != 0) size = c;    // 0: the last size repeats
    }
    // Stops when grouping ends or the remaining head is no longer than one group, so a separator
    // never leads the number.
    if (size <= 0 || static_cast<size_t>(size) >= end) break;
    parts.push_back(digits.substr(end - size, size));
    end -= size;
  }
  std::string out = digits.substr(0, end);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += locale.thousandsSeparator + *it;
  return out;
}

std::string Strftime(const std::string& format, const std::tm& tm) {
  if (format.empty()) return {};
  char buffer[256];
  // strftime returns 0 both when the text would need more than 255 characters and when the format
  // yields nothing, so either case gives an empty string.
  size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &tm);
  return std::string(buffer, n);
}

const std::string& ProductKey() { return TheProductProfile().productRegistryKey; }

bool ProductKeyExists() {
  return !ProductKey().empty() && Registry::Instance().KeyExists(Hive::CurrentUser, ProductKey());
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a percent sign followed by two hex digits is decoded. "/a%20b" becomes "/a b", while
    // "%zz" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A desktop entry is a few lines: anything larger is no link, and is not read
// (every file sent is asked whether it is one, songs and films included).
constexpr std::uintmax_t kMaxDesktopEntryBytes = 64 << 10;

// The file: URL of a desktop entry of Type=Link, as a path; empty otherwise.
std::string DesktopLinkTarget(const std::string& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  // The size is checked before the file is opened, so large media files are turned away by size
  // alone.
  if (ec || size > kMaxDesktopEntryBytes) return {};
  std::ifstream in(file);
  if (!in) return {};
  std::string line, group, type, url;
  while (std::getline(in, line)) {
    // Strips the carriage return of CRLF line ends so that keys and group headers compare exactly.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      group = line;
      continue;
    }
    // Keys count only inside the [Desktop Entry] group. A key repeated there keeps its last value.
    if (group != "[Desktop Entry]") continue;
    if (line.rfind("Type=", 0) == 0) type = line.substr(5);
    if (line.rfind("URL=", 0) == 0) url = line.substr(4);
  }
  if (type != "Link") return {};
  std::string_view u = url;
  if (u.rfind("file://", 0) == 0) {
    u.remove_prefix(7);
    if (u.rfind("localhost/", 0) == 0) u.remove_prefix(9);
  } else if (u.rfind("file:", 0) == 0) {
    u.remove_prefix(5);
  } else {
    return {};
  }
  // Only absolute paths are accepted. Percent escapes are decoded after these checks, on the path
  // part alone.
  if (u.empty() || u.front() != '/') return {};
  return PercentDecode(u);
}

// One timed read: the worker owns it together with the caller.
struct TagReadJob {
  std::string path;
  // The worker's private record, seeded from the caller's. It is copied back only when the read
  // ends within the limit.
  _AUDIODATA record;
  bool fillFromPath = false;
  bool skipFileTags = false;
  std::mutex mutex;
  std::condition_variable done;
  // The worker writes finished and result under mutex, and the waiting caller reads them under it.
  bool finished = false;
  int result = 0;
};

// The timed reads' workers, those left behind after their limit included: an
// ended one is joined when the next read starts, the rest at the module's end,
// so no thread outlives the code it runs.
struct TimedTagReadWorkers : platform::WorkerThreads {
  TimedTagReadWorkers() : WorkerThreads("timed tag read") {}
};

platform::WorkerThreads& TimedTagReaders() {
  GetTransferServices();  // made first, so the readers' services outlive them
  return ModuleThreads::Get<TimedTagReadWorkers>();
}

}  // namespace

const UserLocale& EnvironmentLocale() {
  // A function-local static: the environment is read once, on first use, and that initialisation
  // is thread-safe.
  static const UserLocale locale = ReadEnvironmentLocale();
  return locale;
}

// On false nothing in out has been written, because every check comes before the first assignment.
bool TimeToSystemTime(int64_t time, SYSTEMTIME& out) {
  std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return false;
  int64_t year = int64_t(tm.tm_year) + 1900;
  if (year < 0 || year > 65535) return false;
  out.wYear = static_cast<uint16_t>(year);
  out.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  out.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  out.wDay = static_cast<uint16_t>(tm.tm_mday);
  out.wHour = static_cast<uint16_t>(tm.tm_hour);
  out.wMinute = static_cast<uint16_t>(tm.tm_min);
  out.wSecond = static_cast<uint16_t>(tm.tm_sec);
  out.wMilliseconds = 0;
  return true;
}

std::string FormatDateTime(int64_t time, const UserLocale& locale) {
  SYSTEMTIME st;
  if (!TimeToSystemTime(time, st)) return {};
  std::tm tm{};
  // The tm is rebuilt from the converted fields. Members not set here, such as tm_yday and
  // tm_isdst, stay zero.
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_wday = st.wDayOfWeek;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  return Strftime(locale.dateFormat, tm) + " " + Strftime(locale.timeFormat, tm);
}

std::string FormatNumberGrouped(int32_t number, const UserLocale& locale) {
  // The value is widened before negating so that INT32_MIN works. -2147483648 becomes the digits
  // "2147483648", then "-2,147,483,648" with grouping "\3" and separator ",".
  int64_t n = number;
  std::string digits = std::to_string(n < 0 ? -n : n);
  return (n < 0 ? "-" : "") + Group(digits, locale);
}

std::string FormatNumberLocale(double value, const UserLocale& locale) {
  if (!std::isfinite(value)) return {};
  // The digit count is clamped to 0..9. The 512-byte buffer holds even the largest finite double:
  // 309 integer digits, a point and nine decimals.
  int digits = std::clamp(locale.fractionDigits, 0, 9);
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, std::fabs(value));
  std::string text = buffer;
  std::string whole = text, fraction;
  if (auto dot = text.find('.'); dot != std::string::npos) {
    whole = text.substr(0, dot);
    fraction = text.substr(dot + 1);
  }
  // The minus is kept only when some printed digit is nonzero. -0.004 with two digits gives
  // "0.00", while -1234.5 gives "-1,234.50".
  std::string out = (std::signbit(value) && text.find_first_not_of("0.") != std::string::npos ? "-" : "") +
                    Group(whole, locale);
  if (!fraction.empty()) out += locale.decimalPoint + fraction;
  return out;
}

bool IsNumber(const char* text) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

uint32_t WriteRegBinary(std::string_view name, const void* bytes, uint32_t size) {
  if (!ProductKeyExists()) return kErrorFileNotFound;
  // A null pointer writes an empty value, whatever size says.
  std::string_view data(static_cast<const char*>(bytes), bytes ? size : 0);
  return WriteSettingBinary(name, data).ok() ? kErrorSuccess : kErrorRegistryIoFailed;
}

uint32_t DeleteRegValue(std::string_view name) {
  if (!ProductKeyExists()) return kErrorFileNotFound;
  Registry& reg = Registry::Instance();
  const platform::Status deleted = reg.DeleteValue(Hive::CurrentUser, ProductKey(), name);
  // ENOENT means the value was already absent, which a delete counts as done.
  return deleted.ok() || deleted.code() == ENOENT ? kErrorSuccess : kErrorRegistryIoFailed;
}

bool ReadRegBinary(std::string_view name, void* buffer, uint32_t& size) {
  if (!ProductKeyExists()) return false;
  auto v = Registry::Instance().Read(Hive::CurrentUser, ProductKey(), name);
  if (!v || v->type != ValueType::Binary) {
    size = 0;
    return true;
  }
  // Copies at most the caller's size, then reports the stored size. A 100-byte value read into a
  // 40-byte buffer copies 40 bytes and sets size to 100.
  size_t copy = std::min<size_t>(size, v->data.size());
  if (buffer && copy) std::memcpy(buffer, v->data.data(), copy);
  size = static_cast<uint32_t>(std::min<size_t>(v->data.size(), UINT32_MAX));
  return true;
}

int ReadSharedSettingString(std::string_view name, std::string& value) { return ReadSettingString(name, value, true); }

void ShellOpenFile(std::string_view path) { OpenWithShell(path); }

std::string RemoveTrailingBackslash(std::string_view path) {
  // Removes one separator only: "a//" becomes "a/". "/" stays, because size must exceed 1.
  if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  return std::string(path);
}

std::string ResolveShortcut(std::string_view shortcut) {
  std::error_code ec;
  fs::path link{std::string(shortcut)};
  std::string target;
  // symlink_status does not follow the link, so a link is recognised even when its target is
  // missing.
  if (fs::is_symlink(fs::symlink_status(link, ec))) {
    target = link.string();
  } else if (fs::is_regular_file(link, ec)) {
    target = DesktopLinkTarget(link.string());
  }
  if (target.empty()) return {};
  // canonical follows every link in the chain and fails for a missing target, which yields an
  // empty result.
  fs::path resolved = fs::canonical(target, ec);
  return ec ? std::string() : resolved.string();
}

void CSortableStringArray::Sort() {
  // The stable sort keeps texts that differ only in case in their input order.
  std::stable_sort(begin(), end(), [](const std::string& a, const std::string& b) {
    return AsciiLower(a) < AsciiLower(b);
  });
}

void CSortableStringArray::Shuffle() {
  if (empty()) return;
  // One engine a thread, seeded once: a random_device and a fresh seeding a call cost more than the shuffle.
  static thread_local std::mt19937 random{std::random_device{}()};
  // Indexes span the whole array. A draw may pick the same index twice, which swaps an element
  // with itself.
  std::uniform_int_distribution<size_t> index(0, size() - 1);
  for (size_t round = 0; round < size(); ++round) std::swap((*this)[index(random)], (*this)[index(random)]);
}

int ReadTrackTags(std::string_view path, _AUDIODATA& record, bool fillFromPath, bool skipFileTags) {
  const TransferServices& services = GetTransferServices();
  if (!skipFileTags) {
    services.ReadTrackInfoFromFile(path, record);
    services.TrimTrackTexts(record);
  }
  // Path tags fill in only when artist, album or title is still empty after the file read. They
  // are trimmed the same way.
  if (fillFromPath && (record.artist.Get().empty() || record.album.Get().empty() || record.title.Get().empty())) {
    services.TagsFromPath(path, record);
    services.TrimTrackTexts(record);
  }
  return 1;
}

int ReadTagTimed(std::string_view path, _AUDIODATA& record, bool fillFromPath, bool skipFileTags,
                 std::chrono::milliseconds limit) {
  // The job is shared with the worker lambda. It stays alive after a timed-out caller returns, and
  // a late worker writes only into it.
  auto job = std::make_shared<TagReadJob>();
  job->path = std::string(path);
  job->record = record;
  job->fillFromPath = fillFromPath;
  job->skipFileTags = skipFileTags;
  const bool started = TimedTagReaders().Start([job] {
    int result = 0;
    try {
      result = ReadTrackTags(job->path, job->record, job->fillFromPath, job->skipFileTags);
    } catch (const std::exception&) {
      result = 0;  // a reader that throws read nothing
    }
    {
      std::lock_guard lock(job->mutex);
      job->result = result;
      job->finished = true;
    }
    // The notify comes after the lock is released, so the woken caller can take the mutex at once.
    job->done.notify_all();
  });
  if (!started) return 0;
  std::unique_lock lock(job->mutex);
  // The predicate covers a worker that finished before the wait began, and spurious wakeups. On
  // timeout the result is 0 and the caller's record is left as it was.
  if (!job->done.wait_for(lock, limit, [&] { return job->finished; })) return 0;
  // The worker has finished, so its record is no longer being written while it is copied back.
  record = job->record;
  return job->result;
}

int TimedTagReadsRunning() { return int(TimedTagReaders().Running()); }

}  // namespace hub
