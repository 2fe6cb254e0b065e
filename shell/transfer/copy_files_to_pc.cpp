// The transfer dialog's copy of player items to this computer.
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <exception>

#include "common/folders.h"
#include "common/printf.h"
#include "common/shell_routines.h"
#include "shell/namespace/the_client.h"
#include "shell/transfer/transfer_dialog.h"
#include "shell/transfer/transfer_to_pc.h"

namespace hub {

namespace {

// A device that keeps asking to be called again gives up after this many calls.
constexpr int kMaxCopyRepeats = 1000;

std::optional<uint64_t> FileSize(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::string LastComponent(std::string_view name) {
  auto cut = name.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

}  // namespace

// Why a copy to the computer left no file: the player's own code and text
// when it reported a failure, else what was seen.
std::string CTransferDialog::CopyFailureReason(int result, bool awaited) {
  if (result != 0) return "the player refused the copy (" + std::to_string(result) + ")";
  if (!awaited) return "the copy's end was not awaited";
  if (!completionFailed) return "the copy did not arrive whole";
  if (link_.fetchCopyFailure) link_.fetchCopyFailure();
  const uint32_t code = link_.lastErrorCode ? link_.lastErrorCode() : 0;
  const std::string text = link_.lastErrorText ? link_.lastErrorText() : std::string();
  return Printf("the player's copy failed (0x%x)", unsigned(code)) + (text.empty() ? "" : ": " + text);
}

void CTransferDialog::CopyFilesToPc(TempFile& log, const KernelId& /*sourceFolder*/, const PcCopyList& list) {
  Begin("Copying to Computer", "", static_cast<int>(list.size()));
  ResetCompletions();
  transferStartTick = static_cast<uint32_t>(Now());
  // The files begun and not yet logged, in list order. The player copies in
  // the order asked and reports each copy in that order, so up to
  // link_.copiesInFlight copies (and kBytesInFlight) are started before the
  // oldest is accounted: its copier goes on with the next file meanwhile.
  struct BegunFile {
    std::string line;
    std::string target;  // empty: nothing to wait for, the line is whole
    int64_t startTick = 0;
    uint64_t size = 0;
  };
  std::deque<BegunFile> begun;
  size_t copying = 0;
  uint64_t bytesCopying = 0;
  int64_t lastAccounted = Now();
  auto account = [&](BegunFile& file, bool awaited) {
    // The copy appears under its name only once it is whole.
    std::optional<uint64_t> size = FileSize(file.target);
    if (size && !completionFailed) {
      ++filesTransferred;
      // Copies overlap: each is timed from the later of its start and the last one accounted.
      transferMs += Now() - std::max(file.startTick, lastAccounted);
      currentFileSize = static_cast<int>(std::min<uint64_t>(*size, INT32_MAX));
      bytesFinished += *size;
      file.line += "complete.";
    } else {
      file.line += "failed: " + CopyFailureReason(0, awaited) + ".";
    }
    lastAccounted = Now();
  };
  // Logs the begun files whose end is known, waiting for the oldest copy
  // while the bound is reached (or for every one when `all`).
  auto settle = [&](bool all) {
    ServeMessages();
    while (!begun.empty()) {
      BegunFile& file = begun.front();
      if (!file.target.empty()) {
        const bool full = copying >= std::max<size_t>(link_.copiesInFlight, 1) || bytesCopying > kBytesInFlight;
        if (!all && !full && !CompletionArrived()) break;
        --copying;
        bytesCopying -= file.size;
        fileStartTick = file.startTick;
        const bool awaited = WaitForDevice();
        account(file, awaited);
      }
      log.WriteString(file.line);
      begun.pop_front();
      ShowSpeed(100);
    }
  };
  try {
    for (size_t i = 0; i < list.size(); ++i) {
      if (cancelRequested) {
        settle(true);
        log.WriteString("Transfer canceled.");
        break;
      }
      std::string line = "File: " + list.names[i] + ".";
      ShowCurrentFile(LastComponent(list.names[i]));
      ++currentFileNumber;
      std::optional<std::string> target = PcPathInside(list.folders[i], list.names[i]);
      // A copy begun to the same place makes the file this one finds there.
      if (target && std::any_of(begun.begin(), begun.end(), [&](const BegunFile& f) { return f.target == *target; }))
        settle(true);
      if (!target) {
        line += "name leaves the target folder...skipped.";
      } else if (target->size() > kMaxPcTargetBytes) {  // it would arrive cut, naming another file
        line += "path too long for the device protocol...skipped.";
      } else if (FileSize(*target)) {
        ++skippedExisting;
        line += "File exists...skipped.";
      } else if (!CreateFolderPath(FolderOf(*target))) {
        line += "could not create the folder...skipped.";
      } else {
        line += "copying to " + *target + "...";
        KernelDevice& device = Device();
        const bool dataFile = list.kinds[i] == kPcCopyDataFile;
        // A data file's copy is not known to end in turn with the tracks': it runs alone.
        if (dataFile) settle(true);
        device.SetProgressWindow(ProgressWindowHandle());
        const int64_t startTick = Now();
        int result;
        if (dataFile) {
          result = device.TransferOp5070(list.ids[i], *target);
        } else {
          result = device.CopyTrackFromDevice(list.ids[i], *target, 1);
          for (int n = 0; result == 2 && n < kMaxCopyRepeats; ++n)
            result = device.CopyTrackFromDevice(list.ids[i], *target, 1);
        }
        if (dataFile && result == 6) {
          line += "not supported by this player...skipped.";
        } else if (result == 0) {
          ++waitingForDevice;
          ++copying;
          const uint64_t size = i < list.sizes.size() ? list.sizes[i] : 0;
          bytesCopying += size;
          begun.push_back({std::move(line), *target, startTick, size});
          settle(dataFile);
          continue;
        } else {
          completionFailed = 0;
          line += "failed: " + CopyFailureReason(result, true) + ".";
        }
      }
      begun.push_back({std::move(line), std::string(), 0, 0});
      settle(false);
    }
    settle(true);
  } catch (const std::exception& e) {
    waitingForDevice = 0;
    // The copies begun are logged as far as they are known: a file under its name is whole.
    for (BegunFile& file : begun) {
      if (!file.target.empty()) {
        completionFailed = 0;
        account(file, false);
      }
      log.WriteString(file.line);
    }
    log.WriteString(std::string("Copy stopped: ") + e.what());
    ReportClientException("Problem encountered during transfer to your computer.", e);
    return;
  }
  log.WriteString(std::to_string(filesTransferred) + " file(s) copied, " + std::to_string(skippedExisting) +
                  " already existed.");
  Finish(false);
}

}  // namespace hub
