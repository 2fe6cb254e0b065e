// Named shared mappings over POSIX shared memory.
#include "platform/kernel/shared_mapping.h"
#include "platform/kernel/bulk_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <utility>

namespace hub::platform {

std::unique_ptr<SharedMapping> SharedMapping::Create(std::string_view name, size_t size) {
  return std::unique_ptr<SharedMapping>(new SharedMapping(SharedObject::Acquire(name, true, size)));
}

std::unique_ptr<SharedMapping> SharedMapping::Open(std::string_view name) {
  auto object = SharedObject::Acquire(name, false, 0);
  if (!object) return nullptr;
  return std::unique_ptr<SharedMapping>(new SharedMapping(std::move(object)));
}

void SharedMapping::Flush() {
  // Shared memory is coherent between processes; what a flush must give is
  // ordering, and msync keeps the call meaningful should the backing change.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  ::msync(object_->data(), object_->size(), MS_ASYNC);
}

// --- Bulk memory: anonymous mappings populated when made.

BulkMemory::BulkMemory(size_t bytes) {
  if (bytes == 0) return;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) return;
  data_ = static_cast<uint8_t*>(p);
  size_ = bytes;
}

BulkMemory::~BulkMemory() {
  if (data_) ::munmap(data_, size_);
}

BulkMemory::BulkMemory(BulkMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

BulkMemory& BulkMemory::operator=(BulkMemory&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace hub::platform
