// What the stream and data handlers need of the device: sizes and names of
// items, direct file access, and copies of items into local files.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace hub {

// What tells one file of the player from another and from its own earlier
// content: a copy made of it is good while these stay the same.
struct SourceFileState {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const SourceFileState&) const = default;
};

inline std::optional<SourceFileState> SourceFileStateOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return SourceFileState{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                         static_cast<int64_t>(st.st_size),
                         static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// What a stream of a track asks of the device, gathered in one visit.
struct TrackFacts {
  int64_t size = -1;             // as TrackSize
  std::string fileName;          // as TrackFileName
  bool playsOnComputer = false;  // as PlaysOnComputer
  std::string filePath;          // as TrackFilePath
};

class StreamSource {
 public:
  virtual ~StreamSource() = default;

  // Size in bytes; -1 when the device does not know it.
  virtual int64_t TrackSize(uint64_t id) = 0;
  // The name a downloaded track gets on the computer.
  virtual std::string TrackFileName(uint64_t id) = 0;
  virtual int64_t DataItemSize(uint64_t id) = 0;
  virtual std::string DataItemName(uint64_t id) = 0;
  // True when the player's files can be read where they are.
  virtual bool PlaysOnComputer() = 0;
  virtual std::string TrackFilePath(uint64_t id) = 0;
  // All of the above for one track; a device answers it under one hold of its lock.
  virtual TrackFacts FactsOfTrack(uint64_t id) {
    return {TrackSize(id), TrackFileName(id), PlaysOnComputer(), TrackFilePath(id)};
  }
  // Copies the item into `target`. May return while the copy still runs, but
  // then it has announced the copy (common/file_copy_signal.h).
  virtual void CopyTrack(uint64_t id, const std::string& target) = 0;
  virtual void CopyDataItem(uint64_t id, const std::string& target) = 0;
};

}  // namespace hub
