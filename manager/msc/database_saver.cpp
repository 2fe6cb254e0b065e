// DatabaseSaver: a slice of the serializer's walk per step; a failure of the
// serializer ends forming with the code the save's message gives.
#include "manager/msc/database_saver.h"

#include <cerrno>
#include <cstdint>
#include <new>

#include "manager/msc/database_file.h"
#include "platform/fs/whole_file.h"

namespace hub {

void DatabaseSaver::DeferredProgress::SetStatus(const std::string& text, int range) {
  status_ = text;
  range_ = range;
  hasStatus_ = true;
}

void DatabaseSaver::DeferredProgress::ReplayOn(ShoeboxProgressMonitor& target) const {
  if (hasStatus_) target.SetStatus(status_, range_);
  if (position_) target.SetPosition(position_);
}

bool DatabaseSaver::Step(const Shoebox& database, const std::unordered_set<uint32_t>& copying) {
  if (&database != walked_) {
    walked_ = &database;
    serializer_.emplace(database, &progress_);
  }
  // A record enters the file only once its file is whole.
  serializer_->SkipTracks(&copying);
  try {
    const bool chased = serializer_->Restarts() >= kSaveRestartsBeforeOneHold;
    return serializer_->Step(chased ? SIZE_MAX : kSaveTracksPerHold);
  } catch (const ShoeboxSaveError& e) {
    failure_ = SaveFailureCode(platform::kWriteStageWrite, e.error);
  } catch (const std::bad_alloc&) {
    failure_ = SaveFailureCode(platform::kWriteStageWrite, ENOMEM);
  }
  return true;
}

const std::vector<uint32_t>& DatabaseSaver::Skipped() const {
  static const std::vector<uint32_t> kNone;
  return serializer_ ? serializer_->Skipped() : kNone;
}

std::vector<uint8_t> DatabaseSaver::Take() { return serializer_ && !failure_ ? serializer_->Take() : std::vector<uint8_t>(); }

}  // namespace hub
