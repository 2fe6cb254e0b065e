// Memory for bulk data whose pages are all written soon (a list of tens of
// thousands of rows): mapped with every page present, so filling it takes no
// page fault a page, which under a hypervisor costs more than the copy.
// (Made in shared_mapping.cpp, beside the other mappings.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace hub::platform {

class BulkMemory {
 public:
  BulkMemory() = default;
  // `bytes` of zeroed memory; empty (data() null) when none could be mapped.
  explicit BulkMemory(size_t bytes);
  ~BulkMemory();
  BulkMemory(BulkMemory&& other) noexcept;
  BulkMemory& operator=(BulkMemory&& other) noexcept;
  BulkMemory(const BulkMemory&) = delete;
  BulkMemory& operator=(const BulkMemory&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace hub::platform
