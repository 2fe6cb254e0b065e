// Output and WAV source files of the codec routines.
#include "shell/transfer/codec_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "shell/transfer/codec_jobs.h"

namespace hub {

OutputFile::OutputFile(std::string destination)
    : destination_(std::move(destination)), temporary_(destination_ + ".part") {}

OutputFile::~OutputFile() {
  // The descriptor is closed before the unlink. A committed file was already renamed away, so only
  // an uncommitted temporary is removed.
  fd_.Reset();
  if (!committed_) ::unlink(temporary_.c_str());
}

bool OutputFile::Open() {
  // O_TRUNC empties a ".part" left by an earlier run. O_NOFOLLOW makes the open fail when the
  // temporary name is a symbolic link.
  fd_.Reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  return fd_.valid();
}

bool OutputFile::Write(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd_.get(), p, n);
    // An interrupted write is retried. A write of zero bytes would loop forever, so it fails the
    // call just as an error does.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
    size_ += uint64_t(w);
  }
  return true;
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t n) {
  // pwrite leaves the file offset and size_ as they are, so a header can be patched in after
  // appending. A short write counts as failure.
  return ::pwrite(fd_.get(), data, n, off_t(offset)) == ssize_t(n);
}

bool OutputFile::Commit() {
  // A file that was never opened skips the close. A nonzero result from closing fails before the
  // rename, and the destructor then removes the temporary.
  if (fd_ && fd_.Reset() != 0) return false;
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) return false;
  committed_ = true;
  return true;
}

bool WavOutput::Open() {
  static const uint8_t gap[44] = {};
  // The 44 zero bytes hold the header's place until Commit knows the data size.
  return file_.Open() && file_.Write(gap, sizeof gap);
}

bool WavOutput::Commit(const WaveFormat& format) {
  const uint64_t data = file_.size() - 44;
  // The header's RIFF field stores data + 36, so larger data cannot fit 32 bits. For example,
  // 1,000 bytes of PCM give a file size of 1,044, data of 1,000 and a RIFF field of 1,036.
  if (data > 0xFFFFFFFFull - 36) return false;
  uint8_t header[44];
  WriteWavHeader(header, format, uint32_t(data));
  return file_.WriteAt(0, header, sizeof header) && file_.Commit();
}

WavSource::OpenResult WavSource::Open(const std::string& path) {
  fd_.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_) return OpenResult::NoFile;
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return OpenResult::NoFile;
  metadata::FileByteSource source(path);
  if (!source.ok()) return OpenResult::NoFile;
  if (!ReadWavFormat(source, layout_) || !layout_.hasData || layout_.format.blockAlign == 0)
    return OpenResult::NoFormat;
  const uint64_t size = uint64_t(st.st_size);
  // A data offset past the end of the file gives 0 available instead of wrapping around.
  const uint64_t available = size > layout_.dataOffset ? size - layout_.dataOffset : 0;
  if (layout_.dataSize == 0 || layout_.dataSize == 0xFFFFFFFF) {
    length_ = available;
  } else {
    if (layout_.dataSize > available) return OpenResult::Truncated;
    length_ = layout_.dataSize;
  }
  // The length is cut to whole blocks: 1,003 bytes with a blockAlign of 4 become 1,000.
  length_ -= length_ % layout_.format.blockAlign;
  return OpenResult::Ok;
}

int64_t WavSource::Read(void* buffer, size_t n) {
  const uint64_t left = length_ - read_;
  n = size_t(std::min<uint64_t>(n, left));
  // A request smaller than one block, such as 3 bytes with a blockAlign of 4, reads nothing and
  // returns 0 even though data remains.
  n -= n % layout_.format.blockAlign;
  size_t got = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (got < n) {
    // The position is kept in read_ rather than in the descriptor, because pread never moves the
    // offset.
    const ssize_t r = ::pread(fd_.get(), p + got, n - got, off_t(layout_.dataOffset + read_ + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;  // the file shrank under us, or a read error
    got += size_t(r);
  }
  read_ += got;
  return int64_t(got);
}

bool CopyWholeFile(const std::string& source, const std::string& destination) {
  platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  OutputFile out(destination);
  bool ok = out.Open();
  std::vector<uint8_t> buffer(1 << 16);
  while (ok) {
    const ssize_t r = ::read(in.get(), buffer.data(), buffer.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    // A read of 0 marks the end of the source and leaves ok as it was. An error has already
    // cleared ok.
    if (r <= 0) break;
    ok = out.Write(buffer.data(), size_t(r));
  }
  // On any failure the destructor of out removes the temporary, and the destination is not
  // touched.
  return ok && out.Commit();
}

}  // namespace hub
