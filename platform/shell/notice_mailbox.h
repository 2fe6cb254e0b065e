// A receiver's change-notice mailbox: a file of fixed size that every process
// writing to it or taking from it maps shared. Its first page holds a robust
// process-shared lock and the count of bytes that hold whole notices; the
// rest holds the notices, length-prefixed, oldest first. A writer copies a
// notice past the count and moves the count only afterwards, all under the
// lock, so a notice counts whole or not at all, also when its writer dies
// halfway (the next one to lock finds the lock's owner dead and goes on from
// the count). Appends and takes cost no system call while nobody else holds
// the lock; the notices live in the file until taken, whoever wrote them.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace hub::platform {

// The file's first page. Only our own processes write it, but it is checked
// like any outside input before use.
struct NoticeMailboxHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t capacity;   // bytes for notices after the first page
  pthread_mutex_t lock;
  uint64_t committed;  // bytes of whole notices waiting, from the start of the notices
};

class NoticeMailbox {
 public:
  static constexpr uint32_t kMagic = 0x424E5548;  // "HUNB"
  static constexpr uint32_t kVersion = 1;
  static constexpr size_t kHeaderBytes = 4096;
  // A host that never takes stops receiving once this much waits.
  static constexpr size_t kCapacity = 8 << 20;

  // Makes an empty mailbox at `path` (whole, by a rename), or keeps the valid
  // one there with its notices; the step and errno when neither works.
  static Status Create(const std::string& path);
  // The mailbox at `path` mapped; null when there is none or the file is not
  // one (wrong size, type or header).
  static std::unique_ptr<NoticeMailbox> Open(const std::string& path);

  // Unmaps: never while a thread of the process is inside Append or Take
  // (the kernel frees a dead holder's lock only where it is still mapped).
  ~NoticeMailbox();
  NoticeMailbox(const NoticeMailbox&) = delete;
  NoticeMailbox& operator=(const NoticeMailbox&) = delete;

  enum class Appended { Failed, FirstUnread, Unread };
  // Failed when the lock cannot be had or the notice does not fit.
  Appended Append(std::string_view notice);
  // Hands every whole notice waiting to `each`, oldest first, once the lock
  // is let go; each is taken once.
  void Take(const std::function<void(std::string_view notice)>& each);

  // The mapped header (tests play a writer that dies holding the lock).
  NoticeMailboxHeader& header() { return *header_; }

 private:
  NoticeMailbox(void* base, size_t size);
  bool Lock();
  uint8_t* notices() { return static_cast<uint8_t*>(base_) + kHeaderBytes; }

  void* base_;
  size_t size_;
  NoticeMailboxHeader* header_;
};

}  // namespace hub::platform
