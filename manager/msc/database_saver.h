// DatabaseSaver: the memory side of saving a mass-storage player's database:
// its bytes formed a slice of tracks per hold of the device lock, so a
// request waits for one slice rather than the whole database, with the
// tracks whose copy runs left out. DatabaseFile writes what it forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "manager/shoebox/shoebox.h"

namespace hub {

// Tracks formed per hold of the device lock; after this many walks started
// again by changes the rest is formed in one hold rather than chased.
inline constexpr size_t kSaveTracksPerHold = 1000;
inline constexpr int kSaveRestartsBeforeOneHold = 3;

// Threading: one save's, on its thread. Step reads the database and the set
// of tracks copying, so it is called under the lock that guards them; the
// rest reads nothing of the database.
class DatabaseSaver {
 public:
  DatabaseSaver() = default;
  DatabaseSaver(const DatabaseSaver&) = delete;
  DatabaseSaver& operator=(const DatabaseSaver&) = delete;

  // Forms the next slice of `database` as it is now, the tracks in `copying`
  // left out: true once the bytes are formed or forming failed. A database
  // that is not the one the last step walked (a connect swapped it) starts the
  // walk again; the header and playlists come with the last slice, so the
  // bytes are those of the database as the last step finds it.
  bool Step(const Shoebox& database, const std::unordered_set<uint32_t>& copying);
  // The code the failure message gives ("2:0xC"), when forming failed.
  const std::optional<std::string>& Failure() const { return failure_; }
  // The tracks left out because their copy ran, once Step answered true.
  const std::vector<uint32_t>& Skipped() const;
  // The bytes, once Step answered true without a failure.
  std::vector<uint8_t> Take();
  // What forming reported, given to the progress window once no lock is held
  // (it pumps messages).
  void ReplayProgressOn(ShoeboxProgressMonitor& target) const { progress_.ReplayOn(target); }

 private:
  // Keeps what the serializer reports while the lock is held.
  class DeferredProgress : public ShoeboxProgressMonitor {
   public:
    void SetStatus(const std::string& text, int range) override;
    void SetPosition(int position) override { position_ = position; }
    void Step() override { ++position_; }
    void Hide() override {}
    void ReplayOn(ShoeboxProgressMonitor& target) const;

   private:
    std::string status_;
    int range_ = 0;
    int position_ = 0;
    bool hasStatus_ = false;
  };

  DeferredProgress progress_;
  std::optional<ShoeboxSerializer> serializer_;
  const Shoebox* walked_ = nullptr;
  std::optional<std::string> failure_;
};

}  // namespace hub
