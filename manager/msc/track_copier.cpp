// The copy thread of a mass-storage device.
#include "manager/msc/track_copier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <vector>

#include "common/file_copy_signal.h"
#include "manager/msc/copy_journal.h"
#include "platform/fs/attributes.h"
#include "platform/fs/rename.h"
#include "platform/unique_fd.h"
#include "platform/window/window.h"

namespace hub {
int SendCopyProgress(WindowId window, uint32_t message, uint64_t wParam, int64_t lParam, uint32_t timeoutMs) {
  if (window == 0 || !platform::IsWindowAlive(window)) return 0;
  int64_t answer = 0;
  if (!platform::SendWindowMessage(window, message, wParam, lParam, timeoutMs, &answer).ok()) return 0;
  return static_cast<int>(answer);
}

TrackCopier::TrackCopier(uint32_t sendTimeoutMs) : sendTimeoutMs_(sendTimeoutMs), thread_([this] { Run(); }) {}

TrackCopier::~TrackCopier() { Shutdown(); }

void TrackCopier::Shutdown() {
  Stop();
  if (thread_.joinable()) thread_.join();
  growing_.JoinAll();
}

void TrackCopier::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void TrackCopier::Enqueue(CopyJob job) {
  if (job.growing) {
    auto shared = std::make_shared<CopyJob>(std::move(job));
    {
      // Started under the lock, so Shutdown, once it has set stopping_, joins every one.
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        auto where = growingTargets_.insert(shared->target);
        if (growing_.Start([this, shared, target = shared->target] {
              // Counted out however the copy ends, a failure that escaped it included.
              struct Ended {
                TrackCopier& copier;
                const std::string& target;
                ~Ended() { copier.GrowingEnded(target); }
              } ended{*this, target};
              RunGrowing(std::move(*shared));
            }))
          return;
        growingTargets_.erase(where);
      }
    }
    // No thread for it: it ends at once, as a dropped copy does.
    Finish(*shared, ECANCELED);
    SendCopyProgress(shared->window, kMsgProgressDone, 0, 1, sendTimeoutMs_);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void TrackCopier::RunGrowing(CopyJob job) {
  std::function<void(const CopyJob&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = beforeCopy_;
  }
  if (hook) hook(job);
  Perform(job, true);
}

void TrackCopier::GrowingEnded(const std::string& target) {
  std::lock_guard lock(mutex_);
  growingTargets_.erase(growingTargets_.find(target));
  idle_.notify_all();
}

bool TrackCopier::WaitIdle(int timeoutMs) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return growingTargets_.empty() && jobs_.empty() && !busy_; });
}

bool TrackCopier::IsPending(const std::string& target) const {
  std::lock_guard lock(mutex_);
  for (const auto& [part, name] : running_)
    if (part == target || name == target) return true;
  if (growingTargets_.contains(target)) return true;
  for (const auto& job : jobs_)
    if (job.target == target || job.finalName == target) return true;
  return false;
}

std::vector<std::string> TrackCopier::PendingTargets() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> targets(growingTargets_.begin(), growingTargets_.end());
  for (const auto& running : running_) targets.push_back(running.first);
  for (const auto& job : jobs_) targets.push_back(job.target);
  return targets;
}

void TrackCopier::SetBeforeCopyHook(std::function<void(const CopyJob&)> hook) {
  std::lock_guard lock(mutex_);
  beforeCopy_ = std::move(hook);
}

void TrackCopier::SetAfterBlockHook(std::function<void(const CopyJob&, uint64_t)> hook) {
  std::lock_guard lock(mutex_);
  afterBlock_ = std::move(hook);
}

namespace {

std::string FolderOfCopy(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Makes the folder's new names last; 0 or an errno.
int SyncCopyFolder(const std::string& folder) {
  platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir && ::fsync(dir.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

// The end of a copy's writing: its bytes synced (unless `sync` is false), and
// the file still linked; 0 or an errno.
int EndCopyFile(platform::UniqueFd& out, bool sync) {
  if (sync && ::fsync(out.get()) != 0) return errno;
  // The folder was removed under the copy: the bytes went nowhere.
  struct stat written {};
  if (::fstat(out.get(), &written) == 0 && written.st_nlink == 0) return ENOENT;
  if (out.Reset() != 0) return errno;
  return 0;
}

}  // namespace

void TrackCopier::Run() {
  for (;;) {
    std::vector<CopyJob> batch;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      while (!jobs_.empty() && batch.size() < kMaxCopyBatch) {
        batch.push_back(std::move(jobs_.front()));
        jobs_.pop_front();
        running_.emplace_back(batch.back().target, batch.back().finalName);
      }
      busy_ = true;
    }
    RunBatch(batch);
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
      running_.clear();
      if (jobs_.empty()) idle_.notify_all();
    }
  }
}

// The journal names every copy of the batch before a byte of any is written,
// and a copy is reported only once its name lasts: after a crash each is
// whole under its name (and recorded) or cut under its temporary (and removed).
void TrackCopier::RunBatch(std::vector<CopyJob>& batch) {
  std::vector<int> errors(batch.size(), 0);
  // Copies the stop drops end without a message, as those still queued do.
  std::vector<bool> dropped(batch.size(), false);
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      std::fill(dropped.begin(), dropped.end(), true);
      std::fill(errors.begin(), errors.end(), ECANCELED);
    }
  }
  std::vector<CopyJournal*> journals;
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!batch[i].note || errors[i] != 0) continue;
    errors[i] = batch[i].note();
    if (errors[i] == 0 && batch[i].journal &&
        std::find(journals.begin(), journals.end(), batch[i].journal) == journals.end())
      journals.push_back(batch[i].journal);
  }
  for (CopyJournal* journal : journals)
    if (int error = journal->Flush())
      for (size_t i = 0; i < batch.size(); ++i)
        if (errors[i] == 0 && batch[i].journal == journal) errors[i] = error;
  // A noted copy's temporary exists from here on, so a connect meanwhile
  // finds it being written rather than cut.
  for (size_t i = 0; i < batch.size(); ++i) {
    if (errors[i] != 0 || !batch[i].journal) continue;
    platform::UniqueFd made(
        ::open(batch[i].target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!made) {
      errors[i] = errno;
      if (errors[i] == EEXIST) batch[i].target.clear();  // not this copy's to remove
    }
  }
  std::function<void(const CopyJob&)> hook;
  std::vector<std::string> folders;
  // Copies to the computer are written first and synced together, up to
  // kUnsyncedCopyBytes at a time: the first sync commits the file system's
  // journal for all of them, so each of the others costs little more than
  // its own bytes. Each is still synced before it takes its name.
  std::vector<platform::UniqueFd> unsynced(batch.size());
  std::vector<size_t> written;
  uint64_t writtenBytes = 0;
  auto syncWritten = [&] {
    for (size_t k : written) errors[k] = EndWhole(batch[k], unsynced[k]);
    written.clear();
    writtenBytes = 0;
  };
  for (size_t i = 0; i < batch.size(); ++i) {
    {
      std::lock_guard lock(mutex_);
      hook = beforeCopy_;
      if (stopping_ && errors[i] == 0) {
        errors[i] = ECANCELED;
        dropped[i] = true;
      }
    }
    if (errors[i] != 0) continue;
    if (hook) hook(batch[i]);
    if (batch[i].replaceWhole) {
      uint64_t bytes = 0;
      errors[i] = BeginWhole(batch[i], unsynced[i], bytes, false);
      if (errors[i] != 0) continue;
      written.push_back(i);
      writtenBytes += bytes;
      if (writtenBytes >= kUnsyncedCopyBytes) syncWritten();
      continue;
    }
    errors[i] = Execute(batch[i], false);
    if (errors[i] == 0 && !batch[i].finalName.empty()) {
      std::string folder = FolderOfCopy(batch[i].finalName);
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    }
  }
  syncWritten();
  for (const std::string& folder : folders) {
    int error = SyncCopyFolder(folder);
    if (error == 0) continue;
    // Not known to last: taken back, so the clean-up finds the temporary.
    for (size_t i = 0; i < batch.size(); ++i)
      if (errors[i] == 0 && !batch[i].finalName.empty() && FolderOfCopy(batch[i].finalName) == folder) {
        ::rename(batch[i].finalName.c_str(), batch[i].target.c_str());
        errors[i] = error;
      }
  }
  for (size_t i = 0; i < batch.size(); ++i) {
    if (dropped[i]) Finish(batch[i], errors[i]);
    else Report(batch[i], errors[i]);
    std::lock_guard lock(mutex_);
    if (!running_.empty()) running_.pop_front();
  }
}

// The copy, then the name it takes once whole: never taken from another file
// unless it replaces a cut one.
int TrackCopier::Execute(CopyJob& job, bool stopWhenAsked) {
  if (job.replaceWhole) {
    platform::UniqueFd out;
    uint64_t bytes = 0;
    int error = BeginWhole(job, out, bytes, stopWhenAsked);
    return error != 0 ? error : EndWhole(job, out);
  }
  int error = Copy(job, job.target, stopWhenAsked);
  if (error != 0 || job.finalName.empty()) return error;
  if (job.replaceFinal) return ::rename(job.target.c_str(), job.finalName.c_str()) == 0 ? 0 : errno;
  return platform::RenameNoReplace(job.target, job.finalName).code();
}

// A copy that replaces its target whole, first half: the bytes into
// "<target>.hubpart", left open and not yet synced.
int TrackCopier::BeginWhole(CopyJob& job, platform::UniqueFd& out, uint64_t& bytes, bool stopWhenAsked) {
  const std::string part = job.target + ".hubpart";
  int error = Copy(job, part, stopWhenAsked, &out, &bytes);
  if (error != 0) ::unlink(part.c_str());
  return error;
}

// Second half: synced, then renamed over the target.
int TrackCopier::EndWhole(CopyJob& job, platform::UniqueFd& out) {
  const std::string part = job.target + ".hubpart";
  int error = EndCopyFile(out, true);
  if (error == 0 && ::rename(part.c_str(), job.target.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(part.c_str());
  return error;
}

void TrackCopier::Perform(CopyJob& job, bool stopWhenAsked) {
  int error = Execute(job, stopWhenAsked);
  if (error == 0 && !job.finalName.empty() && (error = SyncCopyFolder(FolderOfCopy(job.finalName))) != 0)
    ::rename(job.finalName.c_str(), job.target.c_str());
  Report(job, error);
}

// The end of a copy is posted, not sent: the copier goes on with the next
// copy while the client's thread is busy, and the client finds the ends in
// the order the copies ran, failures among them.
void TrackCopier::Report(CopyJob& job, int error) {
  Finish(job, error);
  if (job.window == 0) return;
  if (error == 0) {
    // A progress window closed meanwhile no longer waits for the end.
    (void)platform::PostWindowMessage(job.window, kMsgProgress, 100, 0);
    (void)platform::PostWindowMessage(job.window, kMsgProgressDone, job.doneId.key[0], 0);
  } else {
    (void)platform::PostWindowMessage(job.window, kMsgProgressDone, 0, 1);
  }
}

// Ends a copy: a target that never got its bytes does not stay behind. An
// abandoned copy's target belongs to its readers, who delete it (a new copy
// may already be writing a file of the same name).
void TrackCopier::Finish(CopyJob& job, int error) {
  bool abandoned = job.announced && IsFileCopyAbandoned(job.ticket);
  if (error != 0 && !job.replaceWhole && !abandoned) ::unlink(job.target.c_str());
  // The copy is whole; the attributes only clear what a file there before had.
  if (error == 0)
    (void)platform::WriteFileAttributes(job.finalName.empty() ? job.target : job.finalName, platform::kAttributeNormal);
  if (job.announced) FinishFileCopy(job.announcedAs.empty() ? job.target : job.announcedAs, job.ticket);
  if (job.finished) job.finished(error);
}

// Copies in blocks, reporting each new multiple of 10 percent. 0 or an errno;
// ECANCELED when `stopWhenAsked` and the copier stops or the readers left.
// With `unsynced`, the target is handed over open and not synced, and
// `bytes` gets its length.
int TrackCopier::Copy(const CopyJob& job, const std::string& target, bool stopWhenAsked, platform::UniqueFd* unsynced,
                      uint64_t* bytes) {
  auto stopAsked = [&] {
    if (!stopWhenAsked) return false;
    if (job.announced && IsFileCopyAbandoned(job.ticket)) return true;
    std::lock_guard lock(mutex_);
    return stopping_;
  };
  std::function<void(const CopyJob&, uint64_t)> afterBlock;
  {
    std::lock_guard lock(mutex_);
    afterBlock = afterBlock_;
  }
  if (stopAsked()) return ECANCELED;
  platform::UniqueFd in(::open(job.source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return errno;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  platform::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out) return errno;
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // Copies onto the player move in large chunks inside the kernel; copies
  // that readers follow grow block by block, and a file system that cannot
  // copy in the kernel gets the read and write loop.
  bool inKernel = !job.growing;
  std::vector<char> block;
  uint64_t total = static_cast<uint64_t>(st.st_size), done = 0;
  int lastPercent = -1;
  for (;;) {
    ssize_t n = 0;
    if (inKernel) {
      n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, kKernelCopyChunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        inKernel = false;
        continue;
      }
      if (n < 0) return errno;
      if (n == 0) break;
    } else {
      if (block.empty()) block.resize(kCopyBlockSize);
      n = ::read(in.get(), block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      for (ssize_t written = 0; written < n;) {
        ssize_t w = ::write(out.get(), block.data() + written, size_t(n - written));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        written += w;
      }
    }
    // The block starts for the disk now, while the next one is copied, so
    // the fsync that ends the copy has less left to wait for. A copy that
    // readers follow is a temporary nothing needs on the disk: never synced.
    if (!job.growing) ::sync_file_range(out.get(), off64_t(done), off64_t(n), SYNC_FILE_RANGE_WRITE);
    done += uint64_t(n);
    if (afterBlock) afterBlock(job, done);
    if (stopAsked()) return ECANCELED;
    int percent = total ? static_cast<int>(double(done) * 100.0 / double(total)) : 100;
    if (percent % 10 == 0 && percent != lastPercent && percent < 100) {
      SendCopyProgress(job.window, kMsgProgress, uint64_t(percent), 0, sendTimeoutMs_);
      lastPercent = percent;
    }
  }
  if (bytes) *bytes = done;
  if (unsynced) {
    *unsynced = std::move(out);
    return 0;
  }
  return EndCopyFile(out, !job.growing);
}

}  // namespace hub
