// Tag writing: the ID3 write (our own writer, every frame kept), the ASF
// write, and the worker that keeps a damaged or locked file from hanging the caller.
#include "media/tags/tag_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/module_threads.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "common/text.h"
#include "media/metadata/byte_source.h"
#include "media/metadata/id3v2_walker.h"
#include "media/metadata/track_info.h"
#include "media/tags/file_rewrite.h"
#include "media/tags/id3_writer.h"
#include "platform/fs/volumes.h"
#include "platform/kernel/serial_queue.h"
#include "platform/unique_fd.h"
#include "platform/media/asf_tags.h"

namespace hub {
namespace {

// --- Files ---

// The native path of a record's file: player paths resolve inside the player.
std::string NativePathOf(std::string_view path) {
  if (platform::DriveLetterOf(path) == 0) return std::string(path);
  return platform::ResolvePlayerPath(path).value_or(std::string());
}

// A copy of the file beside it, made of new tags around a range of the
// original, removed unless committed over the original.
class WorkingCopy {
 public:
  explicit WorkingCopy(std::string original) : original_(std::move(original)), path_(original_ + ".tagtmp") {}
  ~WorkingCopy() {
    if (!committed_) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

  // `head`, the original's bytes [from, to), then `tail`.
  bool Make(const std::vector<uint8_t>& head, uint64_t from, uint64_t to, const std::vector<uint8_t>& tail) {
    std::vector<tags::RewritePiece> pieces(2);
    pieces[0] = {.bytes = head, .from = from, .to = to};
    pieces[1] = {.bytes = tail, .from = 0, .to = 0};
    return Make(pieces);
  }

  // Each piece's bytes, then its range of the original, in order.
  bool Make(const std::vector<tags::RewritePiece>& pieces) {
    platform::UniqueFd in(::open(original_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return false;
    struct stat st {};
    bool ok = ::fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode);
    platform::UniqueFd out(ok ? ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777) : -1);
    ok = out.valid();
    std::vector<uint8_t> buffer(1 << 16);
    for (const tags::RewritePiece& piece : pieces) {
      ok = ok && WriteAll(out.get(), piece.bytes.data(), piece.bytes.size());
      for (uint64_t pos = piece.from; ok && pos < piece.to;) {
        ssize_t n = ::pread(in.get(), buffer.data(), size_t(std::min<uint64_t>(buffer.size(), piece.to - pos)), off_t(pos));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0 && WriteAll(out.get(), buffer.data(), size_t(n));
        pos += n > 0 ? uint64_t(n) : 0;
      }
    }
    if (out && out.Reset() != 0) ok = false;  // a late write error surfaces here
    return ok;
  }

  // Flushes the copy and renames it over the original.
  bool Commit() {
    platform::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    bool ok = fd && ::fsync(fd.get()) == 0;
    fd.Reset();
    if (!ok || ::rename(path_.c_str(), original_.c_str()) != 0) return false;
    committed_ = true;
    return true;
  }

 private:
  static bool WriteAll(int fd, const uint8_t* data, size_t size) {
    for (size_t done = 0; done < size;) {
      ssize_t w = ::write(fd, data + done, size - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += size_t(w);
    }
    return true;
  }

  std::string original_;
  std::string path_;
  bool committed_ = false;
};

// Decides at the last moment whether a finished copy replaces the original:
// a write whose caller stopped waiting is dropped, so what the caller was
// told stays true. Runs `commit` when it may and answers its result.
using CommitGate = std::function<bool(const std::function<bool()>& commit)>;

bool Fail(std::string* why, const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "tags not written to %s: %s\n", path.c_str(), reason.c_str());
  if (why) *why = reason;
  return false;
}

// The checked copy replaces the file when the gate lets it; why not otherwise.
bool CommitCopy(WorkingCopy& copy, const CommitGate& gate, const std::string& path, std::string* why) {
  std::string failure;
  const bool committed = gate([&] {
    if (copy.Commit()) return true;
    failure = std::string("cannot replace the file: ") + std::strerror(errno);
    return false;
  });
  if (!committed) return Fail(why, path, failure.empty() ? "the write did not finish in time" : failure);
  return true;
}

// --- ID3 ---

bool WriteId3Tags(const _AUDIODATA& record, const std::string& path, int force, std::string* why,
                  const CommitGate& gate) {
  uint32_t useV1 = 0, useV2 = 0;
  ReadSettingDword("ATM_TWB_UseV1", useV1);
  ReadSettingDword("ATM_TWB_UseV2", useV2);
  const bool writeV2 = force || useV2, writeV1 = force || useV1 || !useV2;

  tags::Id3Fields fields{.artist = record.artist.str(), .album = record.album.str(), .title = record.title.str(),
                         .genre = record.genre.str(), .comment = record.comment.str(),
                         .track = record.trackNumber, .year = record.year};
  tags::Id3Rewrite plan;
  uint64_t size = 0;
  {
    metadata::FileByteSource source(path);
    if (!source.ok()) return Fail(why, path, std::string("the file cannot be read: ") + std::strerror(errno));
    size = source.Size();
    plan = tags::PlanId3Rewrite(source, fields, writeV2, writeV1);
  }
  if (!plan.refusal.empty()) return Fail(why, path, plan.refusal);
  WorkingCopy copy(path);
  if (!copy.Make(plan.v2, plan.replacedV2Bytes, size - plan.replacedV1Bytes, plan.v1))
    return Fail(why, path, std::string("cannot write a copy of the file: ") + std::strerror(errno));

  // Read the copy back: it must hold the tags planned, and the audio whole.
  {
    metadata::FileByteSource check(copy.path());
    const uint64_t expected = size - plan.replacedV2Bytes - plan.replacedV1Bytes + plan.v2.size() + plan.v1.size();
    const metadata::Id3v2Scan scan = metadata::ScanId3v2Tags(check);
    std::vector<uint8_t> tail(plan.v1.size());
    const bool ok = check.ok() && check.Size() == expected && scan.sound &&
                    (plan.v2.empty() || (!scan.tags.empty() && scan.tags.front().bytes == plan.v2.size())) &&
                    check.ReadExact(expected - tail.size(), tail.data(), tail.size()) && tail == plan.v1;
    if (!ok) return Fail(why, path, "the rewritten copy does not hold the tags");
  }
  return CommitCopy(copy, gate, path, why);
}

// --- Ogg Vorbis, FLAC, MP4: text comments and items ---

using SourceReader = bool (*)(const metadata::ByteSource&, _AUDIODATA&);
using RewritePlanner = tags::FileRewrite (*)(const metadata::ByteSource&, const _AUDIODATA&, const _AUDIODATA&);

struct TextTagFormat {
  uint8_t fileType;
  SourceReader reader;
  RewritePlanner planner;
};

bool ReadForTagEdit(const metadata::ByteSource& source, const std::string& path, const TextTagFormat& format,
                    _AUDIODATA& record) {
  record = _AUDIODATA{};
  record.path.Set(path);
  record.size = uint32_t(std::min<uint64_t>(source.Size(), UINT32_MAX));
  record.fileType = format.fileType;
  return format.reader(source, record) != 0;
}

// The format's reader reads what the file held before, the plan is copied,
// and the copy lands only when the reader reads the edit back from it with
// the audio's length and rate unchanged.
bool WriteTextTags(const _AUDIODATA& record, const std::string& path, const TextTagFormat& format, std::string* why,
                   const CommitGate& gate) {
  _AUDIODATA before;
  tags::FileRewrite plan;
  {
    metadata::FileByteSource source(path);
    if (!source.ok()) return Fail(why, path, std::string("the file cannot be read: ") + std::strerror(errno));
    if (!ReadForTagEdit(source, path, format, before)) return Fail(why, path, "the file's tags cannot be read");
    plan = format.planner(source, record, before);
  }
  if (!plan.refusal.empty()) return Fail(why, path, plan.refusal);
  WorkingCopy copy(path);
  if (!copy.Make(plan.pieces)) return Fail(why, path, std::string("cannot write a copy of the file: ") + std::strerror(errno));
  {
    metadata::FileByteSource check(copy.path());
    _AUDIODATA after;
    const bool ok = check.ok() && ReadForTagEdit(check, path, format, after) && after.title.Get() == record.title.Get() &&
                    after.artist.Get() == record.artist.Get() && after.album.Get() == record.album.Get() &&
                    after.comment.Get() == record.comment.Get() && after.genre.Get() == record.genre.Get() &&
                    after.trackNumber == record.trackNumber && after.year == record.year &&
                    after.length == before.length && after.sampleRate == before.sampleRate;
    if (!ok) return Fail(why, path, "the rewritten copy does not read back as the edit");
  }
  return CommitCopy(copy, gate, path, why);
}

// --- WMA ---

// A track number or year of 0 is none: left out where the file has none
// (a conversion's new file), emptied where it has one, so it reads as none.
// The attributes go into a copy, which replaces the file only through the gate.
bool WriteWmaTags(const _AUDIODATA& record, const std::string& path, std::string* why, const CommitGate& gate) {
  const auto existing = platform::media::ReadAsfAttributes(path);
  auto has = [&](std::string_view name) {
    if (existing)
      for (const auto& a : *existing)
        if (a.name == name) return true;
    return false;
  };
  const int track = static_cast<int>(record.trackNumber);
  const int year = static_cast<int>(record.year);
  std::vector<platform::media::AsfAttribute> attributes = {
      {"Author", record.artist.str()},
      {"WM/AlbumTitle", record.album.str()},
      {"Title", record.title.str()},
      {"WM/TrackNumber", track ? std::to_string(track) : std::string()},
      {"WM/Track", track ? std::to_string(track - 1) : std::string()},
      {"WM/Year", year ? std::to_string(year) : std::string()},
      {"WM/Genre", record.genre.str()},
      {"Description", record.comment.str()},
  };
  std::erase_if(attributes, [&](const platform::media::AsfAttribute& a) {
    return a.value.empty() && (a.name == "WM/TrackNumber" || a.name == "WM/Track" || a.name == "WM/Year") && !has(a.name);
  });
  WorkingCopy copy(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !copy.Make({{.bytes = {}, .from = 0, .to = uint64_t(st.st_size)}}))
    return Fail(why, path, std::string("cannot write a copy of the file: ") + std::strerror(errno));
  platform::Status result = platform::media::WriteAsfAttributes(copy.path(), attributes);
  if (result.ok()) {
    return CommitCopy(copy, gate, path, why);
  }
  Fail(why, path, result.message());
  if (result.code() == ENOSYS)
    ShowMessage("To write WMA tags, you must have Windows Media Player 7.0 or higher.",
                platform::ui::kMbOk | platform::ui::kMbIconInformation);
  return false;
}

// --- The worker ---

std::function<void(const _AUDIODATA&)>& Hook() {
  static auto* hook = new std::function<void(const _AUDIODATA&)>;
  return *hook;
}

// Held by the worker for the whole write, and by whoever sets the hook.
// Constant-initialised and never destroyed, so a write still under way at the module's end finds it.
constinit std::mutex g_tagWriteLock;
std::mutex& WriteLock() { return g_tagWriteLock; }

// One call: the worker's own record and the completion it signals.
struct TagWriteCall {
  _AUDIODATA record;
  int force = 0;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;  // the caller stopped waiting: the write must not land
  bool result = false;
  std::string why;
};

bool WriteTagsToFileGated(const _AUDIODATA& record, int force, std::string* why, const CommitGate& gate) {
  static const struct {
    const char* extension;
    TextTagFormat format;
  } kTextFormats[] = {
      {".ogg", {kFileTypeOgg, metadata::ReadOggTags, tags::PlanOggRewrite}},
      {".flac", {kFileTypeFlac, metadata::ReadFlacTags, tags::PlanFlacRewrite}},
      {".m4a", {kFileTypeM4a, metadata::ReadMp4Tags, tags::PlanMp4Rewrite}},
      {".m4b", {kFileTypeM4b, metadata::ReadMp4Tags, tags::PlanMp4Rewrite}},
      {".m4p", {kFileTypeM4p, metadata::ReadMp4Tags, tags::PlanMp4Rewrite}},
      {".mp4", {kFileTypeMp4, metadata::ReadMp4Tags, tags::PlanMp4Rewrite}},
  };
  std::string extension;
  std::string_view path = record.path.Get();
  if (auto dot = path.find_last_of('.'); dot != std::string_view::npos && path.find_first_of("\\/", dot) == std::string_view::npos)
    extension = AsciiLower(path.substr(dot));
  const TextTagFormat* text = nullptr;
  for (const auto& f : kTextFormats)
    if (extension == f.extension) text = &f.format;
  // A kind whose tags this system cannot write would keep its old tags and undo the edit on the next rebuild.
  if (!text && extension != ".mp3" && extension != ".wma")
    return Fail(why, std::string(path),
                "tags cannot be written into " + (extension.empty() ? std::string("files without an extension") : extension + " files"));

  std::string native = NativePathOf(path);
  if (native.empty()) return Fail(why, std::string(path), "the path does not lie on a present player");
  if (text) return WriteTextTags(record, native, *text, why, gate);
  return extension == ".mp3" ? WriteId3Tags(record, native, force, why, gate) : WriteWmaTags(record, native, why, gate);
}

void WriteTrackTagsWorker(std::shared_ptr<TagWriteCall> call) {
  bool result = false;
  std::string why;
  {
    std::lock_guard lock(WriteLock());
    if (auto& hook = Hook(); hook) hook(call->record);
    // The caller's answer and the file agree: the copy lands only while the caller still waits.
    CommitGate gate = [&call](const std::function<bool()>& commit) {
      std::lock_guard callLock(call->mutex);
      return !call->abandoned && commit();
    };
    try {
      result = WriteTagsToFileGated(call->record, call->force, &why, gate);
    } catch (const std::exception& e) {
      result = Fail(&why, call->record.path.str(), e.what());
    }
  }
  std::lock_guard lock(call->mutex);
  call->result = result;
  call->why = std::move(why);
  call->finished = true;
  call->done.notify_all();
}

}  // namespace

void SetTagWriteHook(std::function<void(const _AUDIODATA&)> hook) {
  std::lock_guard lock(WriteLock());
  Hook() = std::move(hook);
}

ScopedTagWriteHook::ScopedTagWriteHook(std::function<void(const _AUDIODATA&)> hook) {
  std::lock_guard lock(WriteLock());
  previous_ = std::exchange(Hook(), std::move(hook));
}

ScopedTagWriteHook::~ScopedTagWriteHook() { SetTagWriteHook(std::move(previous_)); }

bool WriteTagsToFile(const _AUDIODATA& record, int force, std::string* why) {
  return WriteTagsToFileGated(record, force, why, [](const std::function<bool()>& commit) { return commit(); });
}

namespace {

// The one thread that writes tags, in request order: a service of the
// module's threads. A caller that stops waiting leaves its call queued; the
// module's end waits for the write under way and drops the rest.
struct TagWriteQueue {
  platform::SerialQueue queue{"tag writer"};
};

}  // namespace

int WriteTrackTags(const _AUDIODATA& record, int force, int timeoutMs, std::string* why) {
  auto call = std::make_shared<TagWriteCall>();
  call->record = record;
  call->record.Terminate();
  call->force = force;
  if (!ModuleThreads::Get<TagWriteQueue>().queue.Post([call] { WriteTrackTagsWorker(call); }))
    return Fail(why, record.path.str(), "no thread could be started to write the tags") ? 1 : 0;
  std::unique_lock lock(call->mutex);
  if (!call->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return call->finished; })) {
    call->abandoned = true;
    if (why) *why = "the write did not finish in " + std::to_string(timeoutMs) + " ms";
    return 0;
  }
  if (why) *why = call->why;
  return call->result ? 1 : 0;
}

}  // namespace hub
