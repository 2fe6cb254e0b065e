// PlayQueue on its own: moves and steps from a table, bounded against
// indexes from another process.
#include "common/play_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hub {
namespace {

// Reads only key[0] of each entry, so a queue built from KernelId(1), KernelId(2) and KernelId(3)
// reads back as {1, 2, 3}.
std::vector<uint32_t> QueuedIds(const PlayQueue& queue) {
  std::vector<uint32_t> out;
  for (const KernelId& id : queue.Entries()) out.push_back(id.key[0]);
  return out;
}

TEST(PlayQueueEntriesTest, MovePlacesTheEntryBeforeTheTargetAndRefusesHostileIndexes) {
  struct Case {
    int from, to;
    std::vector<uint32_t> expected;
  };
  // Move takes the entry at `from` and puts it before the entry that stood at `to` in the old
  // order. In {0, 2}, entry 1 goes before 3, giving {2, 1, 3}; a `to` equal to the size, as in {0,
  // 3}, means the end. A `from` outside 0..2 or a `to` outside 0..3 leaves the queue as it was.
  const std::vector<Case> cases = {
      {0, 2, {2, 1, 3}}, {0, 3, {2, 3, 1}}, {2, 0, {3, 1, 2}}, {1, 1, {1, 2, 3}},
      {-1, 0, {1, 2, 3}}, {3, 0, {1, 2, 3}}, {0, 4, {1, 2, 3}}, {0, -5, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    // A fresh mutex and queue for each case, so one move never carries into the next.
    DeviceMutex mutex;
    PlayQueue queue(mutex);
    for (uint32_t id : {1u, 2u, 3u}) queue.Add(KernelId(id));
    queue.Move(c.from, c.to);
    EXPECT_EQ(QueuedIds(queue), c.expected) << c.from << " -> " << c.to;
  }
}

TEST(PlayQueueEntriesTest, StepsStopOneOutsideEitherEndAndAdvanceDoesNot) {
  DeviceMutex mutex;
  PlayQueue queue(mutex);
  queue.Add(KernelId(1));
  queue.Add(KernelId(2));
  // Each row: the step taken, the entry answered (0: none), the position after.
  struct Row {
    int step;
    uint32_t entry;
    int position;
  };
  // The position starts at 0. Stepping past the last entry stops at 2, one beyond it, and stepping
  // before the first stops at -1. Further steps outward answer nothing and stay put, and the first
  // step back inward answers the end entry again.
  const std::vector<Row> rows = {{+1, 2, 1}, {+1, 0, 2}, {+1, 0, 2}, {-1, 2, 1}, {-1, 1, 0},
                                 {-1, 0, -1}, {-1, 0, -1}, {+1, 1, 0}};
  for (size_t i = 0; i < rows.size(); ++i) {
    std::optional<KernelId> entry = queue.Step(rows[i].step);
    EXPECT_EQ(entry ? entry->key[0] : 0u, rows[i].entry) << "row " << i;
    EXPECT_EQ(queue.Position(), rows[i].position) << "row " << i;
  }
  queue.SetPosition(1);
  // Advance from 1 passes the end without answering and without stopping there: 2, then 3.
  EXPECT_EQ(queue.Advance(), std::nullopt);
  EXPECT_EQ(queue.Advance(), std::nullopt);
  EXPECT_EQ(queue.Position(), 3) << "unbounded";
}

TEST(PlayQueueEntriesTest, EntriesAreFoundByTheirWholeRecordId) {
  DeviceMutex mutex;
  PlayQueue queue(mutex);
  // Both ids have 5 in their low 32 bits and differ only above them, so only a whole-record-id
  // comparison tells them apart.
  KernelId low(5), high = KernelId::FromRecordId((uint64_t{1} << 32) | 5);
  queue.Add(low);
  queue.Add(high);
  queue.Add(low);
  queue.SetPositionTo(high);
  EXPECT_EQ(queue.Position(), 1);
  // Both copies of `low` go, leaving just `high`.
  queue.Remove(low);
  ASSERT_EQ(queue.Size(), 1u);
  EXPECT_EQ(queue.At(0)->RecordId(), high.RecordId());
  // SetPosition clamps to 0..size-1, here 0 at either end.
  queue.SetPosition(-3);
  EXPECT_EQ(queue.Position(), 0);
  queue.SetPosition(9);
  EXPECT_EQ(queue.Position(), 0) << "clamped to the last entry";
}

}  // namespace
}  // namespace hub
