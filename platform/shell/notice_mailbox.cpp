// Change-notice mailboxes shared by mapping.
#include "platform/shell/notice_mailbox.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/clock.h"
#include "platform/shell/item_id_list.h"
#include "platform/unique_fd.h"

namespace hub::platform {
namespace {

static_assert(sizeof(NoticeMailboxHeader) <= NoticeMailbox::kHeaderBytes);

constexpr size_t kFileBytes = NoticeMailbox::kHeaderBytes + NoticeMailbox::kCapacity;

// A holder of the lock that never lets go (stopped, or a damaged lock word)
// fails the notice instead of stopping its sender for good.
constexpr uint32_t kLockWaitMs = 2000;

// Pages beyond this are given back after a take that reached past them, so
// a burst does not keep its pages for the mailbox's life.
constexpr size_t kKeptBytes = 1 << 20;

}  // namespace

NoticeMailbox::NoticeMailbox(void* base, size_t size)
    : base_(base), size_(size), header_(static_cast<NoticeMailboxHeader*>(base)) {}

NoticeMailbox::~NoticeMailbox() { ::munmap(base_, size_); }

std::unique_ptr<NoticeMailbox> NoticeMailbox::Open(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kFileBytes))
    return nullptr;
  void* base = ::mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (base == MAP_FAILED) return nullptr;
  std::unique_ptr<NoticeMailbox> box(new NoticeMailbox(base, kFileBytes));
  const NoticeMailboxHeader& h = *box->header_;
  if (h.magic != kMagic || h.version != kVersion || h.capacity != kCapacity) return nullptr;
  return box;
}

Status NoticeMailbox::Create(const std::string& path) {
  if (Open(path)) return {};
  auto failed = [&](const char* step, int error) {
    return Status::Error(step, error, "cannot make the notice mailbox " + path + ": " + std::strerror(error));
  };
  size_t slash = path.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".new-XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return failed("create", errno);
  // The file is whole (sized, header and lock made) before its name appears.
  Status made;
  void* base = MAP_FAILED;
  if (::ftruncate(fd.get(), static_cast<off_t>(kFileBytes)) != 0) made = failed("size", errno);
  else if ((base = ::mmap(nullptr, kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0)) == MAP_FAILED)
    made = failed("map", errno);
  if (base != MAP_FAILED) {
    auto* h = static_cast<NoticeMailboxHeader*>(base);
    pthread_mutexattr_t attr;
    int rc = ::pthread_mutexattr_init(&attr);
    if (rc == 0) {
      rc = ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
      if (rc == 0) rc = ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
      if (rc == 0) rc = ::pthread_mutex_init(&h->lock, &attr);
      ::pthread_mutexattr_destroy(&attr);
    }
    if (rc != 0) made = failed("lock", rc);
    h->capacity = kCapacity;
    h->committed = 0;
    h->version = kVersion;
    h->magic = kMagic;
    ::munmap(base, kHeaderBytes);
  }
  if (made.ok() && ::rename(temp.c_str(), path.c_str()) != 0) made = failed("rename", errno);
  if (!made.ok()) ::unlink(temp.c_str());
  return made;
}

bool NoticeMailbox::Lock() {
  int rc = ::pthread_mutex_trylock(&header_->lock);
  if (rc == EBUSY) {
    const timespec until = DeadlineAfterMs(CLOCK_REALTIME, kLockWaitMs);
    rc = ::pthread_mutex_timedlock(&header_->lock, &until);
  }
  // Its holder died: the count still covers whole notices only, and what
  // that holder copied past it is written over by the next notice.
  if (rc == EOWNERDEAD) rc = ::pthread_mutex_consistent(&header_->lock);
  return rc == 0;
}

NoticeMailbox::Appended NoticeMailbox::Append(std::string_view notice) {
  const size_t size = 4 + notice.size();
  if (!Lock()) return Appended::Failed;
  const uint64_t at = header_->committed;
  const bool fits = at <= kCapacity && size <= kCapacity - at;
  if (fits) {
    WriteLittleEndian32(notices() + at, static_cast<uint32_t>(notice.size()));
    std::memcpy(notices() + at + 4, notice.data(), notice.size());
    __atomic_store_n(&header_->committed, at + size, __ATOMIC_RELEASE);
  }
  ::pthread_mutex_unlock(&header_->lock);
  if (!fits) return Appended::Failed;
  return at == 0 ? Appended::FirstUnread : Appended::Unread;
}

void NoticeMailbox::Take(const std::function<void(std::string_view notice)>& each) {
  if (!Lock()) return;
  uint64_t n = header_->committed;
  if (n > kCapacity) n = 0;  // a damaged count: nothing in it can be trusted
  // Copied out under the lock (a plain copy, short), taken apart after it.
  std::unique_ptr<uint8_t[]> data(n ? new uint8_t[n] : nullptr);
  if (n) std::memcpy(data.get(), notices(), n);
  __atomic_store_n(&header_->committed, uint64_t{0}, __ATOMIC_RELEASE);
  if (n > kKeptBytes) {
    const size_t page = kHeaderBytes;
    size_t end = (static_cast<size_t>(n) + page - 1) / page * page;
    ::madvise(notices() + kKeptBytes, end - kKeptBytes, MADV_REMOVE);
  }
  ::pthread_mutex_unlock(&header_->lock);
  for (uint64_t at = 0; at + 4 <= n;) {
    uint32_t len = ReadLittleEndian32(data.get() + at);
    if (len > n - at - 4) break;  // a damaged tail is dropped
    each(std::string_view(reinterpret_cast<const char*>(data.get() + at + 4), len));
    at += 4 + len;
  }
}

}  // namespace hub::platform
