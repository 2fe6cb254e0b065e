// File and memory byte sources.
#include "media/metadata/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hub::metadata {

FileByteSource::FileByteSource(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  struct stat st {};
  // A descriptor that cannot be stat'ed, or that is not a regular file, is closed. That leaves
  // ok() false and the size 0, so directories and devices read as empty.
  if (fd_ && (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd_.Reset();
  if (fd_) size_ = uint64_t(st.st_size);
}

size_t FileByteSource::ReadAt(uint64_t offset, void* buffer, size_t n) const {
  size_t done = 0;
  // pread may return fewer bytes than asked, so it loops. EINTR retries, while end of file or an
  // error stops and returns the count so far.
  while (done < n && fd_) {
    ssize_t got = ::pread(fd_.get(), static_cast<char*>(buffer) + done, n - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += size_t(got);
  }
  return done;
}

size_t MemoryByteSource::ReadAt(uint64_t offset, void* buffer, size_t n) const {
  if (offset >= size_) return 0;
  // The count is capped at size_ - offset, so the copy never runs past the data.
  size_t count = std::min<uint64_t>(n, size_ - offset);
  if (count == 0) return 0;  // the buffer may be null then
  std::memcpy(buffer, data_ + offset, count);
  return count;
}

}  // namespace hub::metadata
