// The playlist-to-go builder's list operations.
#include "shell/options/roamdeck_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/text.h"
#include "platform/unique_fd.h"

namespace hub {

// The size comes from fstat on the descriptor that was opened, not from a second lookup by name;
// anything that cannot be opened or is not a regular file, such as a directory, gives nullopt.
std::optional<uint64_t> FileSizeOnDisk(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// First fit with a cursor that never moves back: each file goes into the first segment from the
// cursor on that still has room. Example: capacities {10, 5} and files of 8, 4 and 3 KB: 8 goes to
// segment 0 (2 left), 4 moves the cursor to segment 1 (1 left), and 3 fits nowhere, so it and
// every later file are dropped. On return, files holds only the kept entries, parallel to
// segmentOf.
RoamdeckFit FitFilesToSegments(std::vector<std::string>& files, const std::vector<uint32_t>& capacityKB,
                               const FileSizeReader& sizeOf) {
  RoamdeckFit fit;
  for (uint32_t c : capacityKB) fit.remainingKB.push_back(static_cast<int32_t>(c));
  std::vector<std::string> kept;
  size_t cursor = 0;
  size_t i = 0;
  for (; i < files.size(); ++i) {
    std::optional<uint64_t> bytes = sizeOf(files[i]);
    if (!bytes) {
      ++fit.dropped;  // gone since it was added: it fits nowhere, the others still may
      continue;
    }
    // Sizes are truncated to whole KB, so a file under 1 KB costs nothing.
    int64_t kb = static_cast<int64_t>(*bytes / 1024);
    while (cursor < fit.remainingKB.size() && fit.remainingKB[cursor] - kb < 0) ++cursor;
    // Once the cursor is past the last segment, no later file can fit; this file and all after it
    // are counted below.
    if (cursor >= fit.remainingKB.size()) break;
    fit.remainingKB[cursor] = static_cast<int32_t>(fit.remainingKB[cursor] - kb);
    fit.segmentOf.push_back(static_cast<uint32_t>(cursor));
    kept.push_back(std::move(files[i]));
  }
  // This counts the file that stopped the loop and every one after it; when the loop ran to the
  // end, i equals the size and this adds zero.
  fit.dropped += static_cast<int>(files.size() - i);
  files = std::move(kept);
  return fit;
}

// Numbers entries from 1 within each run of equal segment indexes, for example {0,0,1,1,1} gives
// {1,2,1,2,3}. Any change of index restarts at 1, so the numbering is right only when a segment's
// entries are contiguous, as FitFilesToSegments leaves them.
std::vector<int> NumberWithinSegments(const std::vector<uint32_t>& segmentOf) {
  std::vector<int> numbers;
  int n = 0;
  for (size_t i = 0; i < segmentOf.size(); ++i) {
    n = (i > 0 && segmentOf[i] == segmentOf[i - 1]) ? n + 1 : 1;
    numbers.push_back(n);
  }
  return numbers;
}

std::string RoamdeckSummary(size_t files, uint64_t totalKB) {
  char text[96];
  // KB is divided by 1024 to give MB, so 1536 KB prints "1.50 MB"; exactly one file drops the
  // plural "s".
  std::snprintf(text, sizeof text, "%d track%s.  %0.2f MB.", static_cast<int>(files), files == 1 ? "" : "s",
                static_cast<double>(totalKB) * (1.0 / 1024));
  return text;
}

// Moves up to 100 random entries out of candidates, erasing each so none is picked twice; whatever
// is not picked stays in candidates. The min keeps an out-of-range index from Index on the last
// entry.
std::vector<std::string> PickRandomFiles(std::vector<std::string>& candidates, RoamdeckRandom& random) {
  std::vector<std::string> picked;
  for (int n = 0; n < 100 && !candidates.empty(); ++n) {
    size_t index = std::min(random.Index(candidates.size()), candidates.size() - 1);
    picked.push_back(std::move(candidates[index]));
    candidates.erase(candidates.begin() + static_cast<long>(index));
  }
  return picked;
}

void ShuffleFiles(std::vector<std::string>& files, RoamdeckRandom& random) {
  size_t count = files.size();
  // Makes as many random swaps as there are entries, where both positions may be the same; with no
  // entries the loop never runs, so count - 1 cannot wrap.
  for (size_t pass = 0; pass < count; ++pass) {
    size_t a = std::min(random.Index(count), count - 1);
    size_t b = std::min(random.Index(count), count - 1);
    std::swap(files[a], files[b]);
  }
}

void SortFiles(std::vector<std::string>& files) {
  // Because the sort is stable, names that differ only in case keep their current order.
  std::stable_sort(files.begin(), files.end(),
                   [](const std::string& a, const std::string& b) { return FoldCase(a) < FoldCase(b); });
}

void DeleteRows(std::vector<std::string>& files, std::vector<int> rows) {
  // Rows are sorted in descending order and duplicates are removed, so erasing one row never
  // shifts a row still to be erased. Example: rows {1,3,1} on five files erase 3 and then 1.
  // Negative or past-end rows are skipped.
  std::sort(rows.rbegin(), rows.rend());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (int r : rows)
    if (r >= 0 && static_cast<size_t>(r) < files.size()) files.erase(files.begin() + r);
}

MoveResult MoveRow(std::vector<std::string>& files, int source, int target) {
  // target is an insertion point before that row, so source or source + 1 would leave the entry
  // where it is; this is answered before any bounds check. Both rows must exist, so a target equal
  // to the size gives Nothing.
  if (target == source || target == source + 1) return MoveResult::NotMoved;
  int count = static_cast<int>(files.size());
  if (source < 0 || source >= count || target < 0 || target >= count) return MoveResult::Nothing;
  std::string entry = std::move(files[source]);
  files.erase(files.begin() + source);
  // Erasing the source shifts later rows down by one. Example: source 1 and target 4 in five rows
  // leaves target 3, just before the entry that was at row 4.
  if (source < target) target = std::max(target - 1, 0);
  files.insert(files.begin() + target, std::move(entry));
  return MoveResult::Moved;
}

// An extended-M3U header, then one path per line with CRLF endings, written whole through
// WriteFileAtomically; returns whether that write succeeded.
bool WriteRoamdeckM3u(const std::string& path, const std::vector<std::string>& files) {
  std::string text = "#EXTM3U\r\n";
  for (const std::string& f : files) text += f + "\r\n";
  return WriteFileAtomically(path, text).ok();
}

}  // namespace hub
