// The workers of a transfer to the player: the direct path, the result of
// each file, the playlists made from sent folders and the data-file drop.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "common/explorer_refresh.h"
#include "common/printf.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "common/sortable_id_array.h"
#include "common/text.h"
#include "media/metadata/track_info.h"
#include "platform/kernel/clock.h"
#include "shell/client/kernel_device_client_exception.h"
#include "shell/namespace/change_notification.h"
#include "shell/namespace/playlist_commands.h"
#include "shell/namespace/shell_ext_routines.h"
#include "shell/namespace/the_client.h"
#include "shell/namespace/tool_services.h"
#include "shell/transfer/transcode.h"
#include "shell/transfer/transcode_rules.h"
#include "shell/transfer/transfer_dialog.h"
#include "shell/transfer/transfer_interrupt.h"
#include "shell/transfer/transfer_playlists.h"

namespace hub {
namespace {

namespace ui = platform::ui;

struct PathParts {
  std::string folder, base, extension;  // extension with its point
};
// The folder keeps its trailing slash; a name with no dot or only a leading one is all base.
// "/m/a.b.mp3" gives "/m/", "a.b", ".mp3"; "/m/.hidden" gives base ".hidden" and no extension.
PathParts Split(const std::string& path) {
  PathParts p;
  const size_t slash = path.find_last_of('/');
  p.folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    p.base = name;
  } else {
    p.base = name.substr(0, dot);
    p.extension = name.substr(dot);
  }
  return p;
}

int64_t FileLength(const std::string& path) {
  struct stat st {};
  // 0 for a path stat cannot read, so a missing file counts as empty.
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

bool Ask(std::string_view text) {
  // Any answer but Yes is taken as No.
  return ShowMessage(text, ui::kMbYesNo | ui::kMbIconQuestion) == ui::kIdYes;
}

}  // namespace

// Why an audio file goes to the data folder: the player does not play its
// format and no conversion makes it one. Empty for files that are no audio.
std::string DataFolderReason(const std::string& path) {
  const int format = GetTrackFileType(path);
  // Only formats GetTrackFileType knows get a reason; the extension named comes from the format,
  // not from the file's own name.
  if (format == kFileTypeUnknown) return {};
  return "the player does not play " + AsciiUpper(std::string(GetExtensionForFileType(format))) +
         " files and no conversion is set for them...";
}

int CTransferDialog::ReadTags(const std::string& path, _AUDIODATA& record, bool namesFromPath) {
  // The timed reader is used only when JB_EnableTimedTagReads is set; both readers get the same
  // arguments.
  if (SettingDword("JB_EnableTimedTagReads", 0) != 0) return ReadTagTimed(path, record, namesFromPath, false);
  return ReadTrackTags(path, record, namesFromPath, false);
}

void CTransferDialog::RunTransfer(TempFile& log, const KernelId& target, std::vector<std::string> files,
                                  const TransferGroups& sources, bool sync, bool closeWhenDone) {
  // The interrupt scope and the Refresh guard span the whole run, so views are refreshed also when
  // an exception leaves the try.
  ScopedTransferInterrupts interrupts;
  const bool useManager = SettingDword("JB_Tx_UseATM", 0) != 0;
  SetCaption("Transfer Manager");
  // The views learn of what was sent however the run ends.
  struct Refresh {
    ~Refresh() {
      RefreshTreeFolders();
      PostNamespaceCommand(kNamespaceAfterChange);
    }
  } refresh;
  try {
    TransferWithManagerFn managerPath;
    // The manager path runs only when the setting asks for it, this is no sync, the player
    // supports tag search and a manager function is registered; otherwise the plain path runs.
    if (useManager && !sync && Device().SupportsTagSearch()) managerPath = CurrentTransferWithManager();
    if (managerPath) managerPath(*this, log, target, files, sources, sync, closeWhenDone);
    else TransferFiles(log, target, files, sources, sync, closeWhenDone);
  } catch (const KernelDeviceClientException& e) {
    // A device error ends the wait, keeps what was already sent recorded and is reported; other
    // exceptions pass on, with the guards still running.
    waitingForDevice = 0;
    // What was sent stays listed; the player's id is not asked again.
    if (!lastTransferValue_.empty()) SaveLastTransfer();
    ReportClientException("Problem encountered during transfer to your device.", e);
  }
  // `files` is this function's own copy, so the pointer TransferFiles sets to it must not outlive
  // the call.
  currentFileList = nullptr;
}

void CTransferDialog::TransferFiles(TempFile& log, const KernelId& target, std::vector<std::string>& files,
                                    const TransferGroups& sources, bool sync, bool closeWhenDone) {
  // Pointing currentFileList at the queue lets files dropped during the run join it; the loop
  // always takes the front, so they are sent in turn.
  currentFileList = &files;
  std::string title = sync ? "Synchronizing Device to PC" : "Transferring to Device";
  if (TheProductProfile().productNumber == 9) title = "Adding to Database";
  log.WriteString(title);
  Begin(title, "You can drop more files onto this dialog box during the transfer.", int(files.size()));
  // An empty queue counts as canceled and returns before Finish.
  if (files.empty()) {
    cancelRequested = 1;
    log.WriteString("File queue was empty.  No files transferred.");
    Inform("File queue was empty.  No files transferred.");
    return;
  }
  ResetCompletions();
  log.WriteString(Printf("Transfer target is %s and memory segment %d.", Device().GetModelName().c_str(),
                         int(target.key[0])));
  Device().SelectSegment(target);
  // Skipping defaults off and filling defaults on; CheckTag tests skipping first, so with both
  // set, incomplete files are skipped.
  const bool skipTags = SettingDword("JB_Tx_ITagSkip", 0) != 0;
  const bool fillTags = SettingDword("JB_Tx_ITagFill", 1) != 0;
  if (skipTags) log.WriteString("Auto-skipping files with incomplete tags.");
  log.WriteString(fillTags ? "Auto-completing incomplete tags." : "");
  transferStartTick = uint32_t(Now());
  SentTrackMap sent;
  // Settings are read once a transfer, again only after one changed.
  SettingsReadScope settings;
  while (!files.empty()) {
    settings.Check();
    const std::string path = files.front();
    files.erase(files.begin());
    // A true answer from TransferOneFile ends the run; copies still running are settled after the
    // loop.
    if (TransferOneFile(log, path, target, sync, skipTags, fillTags, sent)) break;
  }
  // Remaining copies are awaited, the database saved and the last transfer stored; then, on a run
  // that is neither a sync nor canceled, playlists are built from the source groups after asking
  // the user.
  SettleCopies(log, true);
  Device().SaveDatabase();
  SaveLastTransfer();
  if (Device().SupportsPlaylists() && !cancelRequested && !sources.empty() && !sync)
    playlistsCreated = BuildAutoPlaylists(log, sources, sent, true);
  log.Close();
  RefreshExplorerAfterConnect();
  Finish(closeWhenDone);
}

bool CTransferDialog::TransferOneFile(TempFile& log, const std::string& path, const KernelId& target, bool sync,
                                      bool skipTags, bool fillTags, SentTrackMap& sent) {
  ++fileOrdinal_;
  const PathParts parts = Split(path);
  std::string line = "File: " + path + ".";
  log.WriteString(line);
  ShowCurrentFile(parts.base + parts.extension);
  int result = 0;
  fileStartTick = 0;
  std::string converted;
  // Checks run in order: path too long, data file, then audio with tag read, tag check and
  // conversion; the track is sent only while result is 0.
  if (path.size() > kMaxProtocolPath) {
    line += "path too long for the device protocol...";
    result = 5;
  } else if (!IsTransferable(path)) {
    line += "File is data..." + DataFolderReason(path);
    // A sync skips data files with result 5, which SettleFile logs as skipped.
    if (sync) {
      line += "data files skipped during sync...";
      result = 5;
    } else {
      result = SendDataFile(path, target, line);
    }
  } else {
    const bool conversion = NeedsTranscode(path);
    line += "File is audio...reading tag...";
    _AUDIODATA record;
    // An unreadable tag is counted with the incomplete tags and the file is skipped.
    if (!ReadTags(path, record, false)) {
      line += "tag could not be read, file may be corrupted...";
      result = 5;
      ++skippedIncompleteTag;
    } else if (SupportsTagSearchOnce()) {
      result = CheckTag(record, path, line, skipTags, fillTags);
    }
    std::string sendPath = path;
    // ConvertIfAsked sets result to 5 only when the transcode gives no file; otherwise result
    // stays as the tag check left it.
    if (conversion) sendPath = ConvertIfAsked(path, record, line, converted, result);
    if (result == 0) result = SendTrackFile(sendPath, path, record, line, sent);
  }
  ++currentFileNumber;
  // The name shown and logged is the source's, not the converted file's.
  return AccountFile(log, line, result, parts.base + parts.extension, converted);
}

int CTransferDialog::CheckTag(_AUDIODATA& record, const std::string& path, std::string& line, bool skipTags,
                              bool fillTags) {
  // Fields are trimmed first so blank-only artist, album or title count as missing.
  record.artist.Set(TrimWhitespace(record.artist.Get()));
  record.title.Set(TrimWhitespace(record.title.Get()));
  record.album.Set(TrimWhitespace(record.album.Get()));
  if (!record.artist.empty() && !record.album.empty() && !record.title.empty()) {
    line += "tag is good..." +
            Printf("a(%s)b(%s)t(%s)", record.artist.str().c_str(), record.album.str().c_str(),
                   record.title.str().c_str()) +
            "...";
    return 0;
  }
  line += "some required tag fields are missing...";
  const std::string base = Split(path).base;
  // A missing title takes the file's base name before either branch below.
  if (record.title.empty()) record.title.Set(base);
  if (skipTags) {
    ++skippedIncompleteTag;
    line += "autoskipping...";
    return 5;
  }
  const auto& fill = GetToolServices().FillIncompleteTag;
  // With auto-fill the fill service runs with false as its last argument and its answer is
  // ignored; otherwise it runs with true, and any answer but OK skips the file.
  if (fillTags) {
    line += "autofilling...";
    ++tagsFilled;
    fill(GetMessageOwner(), path, record, false);
    return 0;
  }
  if (fill(GetMessageOwner(), path, record, true) != ui::kIdOk) {
    ++skippedIncompleteTag;
    line += "user wanted to skip...";
    return 5;
  }
  line += "manual fill...";
  // The title is set again in case the manual fill left it empty.
  if (record.title.empty()) record.title.Set(base);
  return 0;
}

std::string CTransferDialog::ConvertIfAsked(const std::string& path, _AUDIODATA& record, std::string& line,
                                            std::string& converted, int& result) {
  if (Device().AddTrackRecord(record) != 0) return path;  // on the player already: the send answers 7
  std::string resultPath;
  // An empty output sets result 5 and returns empty, which the manager path logs as skipped.
  const std::string out = TranscodeForDevice(*this, resultPath, line, path, record);
  if (out.empty()) {
    result = 5;
    return {};
  }
  // converted names the temporary file, which SettleFile deletes once the copy is accounted.
  converted = out;
  _AUDIODATA second;
  // Only bitrate, file type and size come from the converted file's tags; artist, album and title
  // stay the source's.
  ReadTags(out, second, true);
  record.bitrate = second.bitrate;
  record.fileType = second.fileType;
  record.size = second.size;
  const PathParts parts = Split(out);
  ShowCurrentFile(parts.base + parts.extension);
  return out;
}

int CTransferDialog::SendDataFile(const std::string& path, const KernelId& target, std::string& line) {
  // A cancel before the send returns kResultCanceledBeforeSend, so nothing is started and the file
  // is logged as canceled.
  if (cancelRequested) return kResultCanceledBeforeSend;
  line += "starting transfer...";
  Device().SetProgressWindow(progress_);
  // fileStartTick is set just before the add so transferMs measures the send; the size read
  // afterwards is capped at INT32_MAX for the int counter.
  fileStartTick = Now();
  KernelId newId;
  const int result = Device().AddDataFile(path, target, newId);
  currentFileSize = int(std::min<int64_t>(FileLength(path), INT32_MAX));
  return result;
}

int CTransferDialog::SendTrackFile(const std::string& sendPath, const std::string& sourcePath,
                                   const _AUDIODATA& record, std::string& line, SentTrackMap& sent) {
  if (cancelRequested) return kResultCanceledBeforeSend;
  line += "starting transfer...";
  Device().SetProgressWindow(progress_);
  fileStartTick = Now();
  KernelId newId;
  const int result = Device().AddTrackFile(sendPath, record, newId);
  // record.size is capped at INT32_MAX to fit the int counter.
  currentFileSize = int(std::min<uint32_t>(record.size, INT32_MAX));
  // Keyed by the source path, so playlists built from source groups find the track even when a
  // converted file was sent.
  SentTrack& entry = sent[sourcePath];
  entry.hash = KernelDevice::ComputeTrackHash(record.artist.Get(), record.album.Get(), record.title.Get());
  // Only answers 0 and 9 keep the new id; 9 is the answer SettleFile logs as synchronous, so its
  // id is used without waiting for a completion.
  entry.id = result == 0 || result == 9 ? newId.key[0] : 0;
  entry.recordedAtOnce = result == 9;
  entry.artist = record.artist.str();
  entry.album = record.album.str();
  entry.title = record.title.str();
  return result;
}

bool CTransferDialog::WaitForDevice() {
  completionFailed = 0;
  // lastDeviceMessage_ is the base the quiet time after Cancel is measured from.
  lastDeviceMessage_ = int64_t(platform::TickCount64());
  // Loops while no completion has arrived and a wait is owed, pumping messages in 100 ms slices;
  // it leaves on a completion, an abandoned wait, a lost manager (by throwing), or after Cancel
  // once the device has been quiet for cancelQuietMs_.
  while (!CompletionArrived() && waitingForDevice) {
    PumpMessagesUntil([&] { return CompletionArrived() || !waitingForDevice; }, 100);
    if (CompletionArrived()) break;
    HandleInterrupts();
    if (abandonWait_) {
      waitingForDevice = 0;
      break;
    }
    // A manager that went away sends nothing more.
    if (link_.managerAlive && !link_.managerAlive()) {
      waitingForDevice = 0;
      throw KernelDeviceClientException(0, std::string(kDeviceConnectionTitle),
                                        TheProductProfile().managerName + " is not running.");
    }
    if (cancelRequested && int64_t(platform::TickCount64()) - lastDeviceMessage_ >= cancelQuietMs_) {
      waitingForDevice = 0;
      break;
    }
  }
  // Under the lock the oldest completion is taken, a nonzero value marking the copy failed; false
  // when none came, which SettleFile logs as canceled.
  std::lock_guard lock(completionsMutex_);
  if (completions_.empty()) return false;
  completionFailed = completions_.front() ? 1 : 0;
  completions_.pop_front();
  return true;
}

bool CTransferDialog::AccountFile(TempFile& log, std::string& line, int result, const std::string& fileName,
                                  const std::string& converted) {
  // A failed start, or a link allowing one copy at a time, is settled now, after any pending
  // copies, so the log keeps start order; otherwise the copy is queued and SettleCopies decides
  // whether to wait.
  if (result != 0 || link_.copiesInFlight <= 1) {
    // The files begun before it are logged first.
    const bool stop = !pending_.empty() && SettleCopies(log, true);
    // A started copy owes one completion, so waitingForDevice grows before WaitForDevice runs.
    if (result == 0) ++waitingForDevice;
    return SettleFile(log, line, result, fileName, converted) || stop;
  }
  ++waitingForDevice;
  pending_.push_back({line, fileName, converted, fileStartTick, currentFileSize});
  // bytesInFlight_ sums the queued sizes; SettleCopies subtracts each as it settles.
  bytesInFlight_ += currentFileSize;
  return SettleCopies(log, false);
}

bool CTransferDialog::SettleCopies(TempFile& log, bool all) {
  ServeMessages();
  // After Cancel no file is begun before the copies started are accounted.
  if (cancelRequested) all = true;
  bool stop = false;
  while (!pending_.empty()) {
    // A copy is settled when all are asked for, the run has stopped, the queue has reached
    // copiesInFlight, the bytes passed kBytesInFlight or a completion is waiting. With
    // copiesInFlight 4, three small queued copies and no completion, nothing is settled yet.
    const bool full = pending_.size() >= link_.copiesInFlight || bytesInFlight_ > kBytesInFlight;
    if (!all && !stop && !full && !CompletionArrived()) break;
    PendingCopy copy = std::move(pending_.front());
    pending_.pop_front();
    bytesInFlight_ -= copy.size;
    // The copy's own start tick and size are restored so SettleFile's time and byte counts belong
    // to that file.
    fileStartTick = copy.startTick;
    currentFileSize = copy.size;
    // Once the run stops, the copies already started are still waited for and logged.
    if (SettleFile(log, copy.line, 0, copy.fileName, copy.converted)) stop = true;
  }
  return stop;
}

bool CTransferDialog::SettleFile(TempFile& log, std::string& line, int result, const std::string& fileName,
                                 const std::string& converted) {
  // A copy the player finished is on it: counted and logged as done, also
  // when Cancel came while it ran.
  auto completed = [&] {
    ++filesTransferred;
    line += "complete.";
    transferMs += Now() - fileStartTick;
    bytesFinished += uint64_t(currentFileSize);
  };
  // A failure counts the file, stops the run and raises errorPending, so the user is asked below
  // whether to go on.
  auto failed = [&] {
    ++filesFailed;
    cancelRequested = 1;
    errorPending = 1;
    // A copy that failed on the player left its code and text with the
    // manager, which hands them out with the answer to the next request.
    if (result == 0 && link_.fetchCopyFailure) link_.fetchCopyFailure();
    // Code and text come from the link only when it provides them; otherwise 0 and empty.
    const uint32_t code = link_.lastErrorCode ? link_.lastErrorCode() : 0;
    const std::string text = link_.lastErrorText ? link_.lastErrorText() : std::string();
    Inform(Printf("Could not send file:\n%s\n\nError code: %d\n\nDescription:%s", fileName.c_str(), int(code),
                  text.c_str()));
    line += Printf("error (0x%x)(0x%x).", unsigned(result), unsigned(code));
    if (!text.empty()) line += " " + text;
  };
  switch (result) {
    // 0 is a started copy: its completion is awaited, and a failed completion after Cancel counts
    // as canceled, not failed.
    case 0:
      if (!WaitForDevice()) line += "canceled.";  // the copy's end was not awaited
      else if (completionFailed && cancelRequested) line += "canceled.";  // the player stopped it as asked
      else if (completionFailed) failed();
      else completed();
      break;
    case kResultCanceledBeforeSend: line += "canceled."; break;
    // 9 finished at once: a completion value of 0 is recorded for it and it counts as transferred
    // without a wait.
    case 9:
      ShowSpeed(100);
      RecordCompletionValue(0);
      line += "synchronous...";
      completed();
      break;
    case 5: line += "skipped."; break;
    case 7:
      ++skippedExisting;
      line += "already exists...skipped.";
      break;
    // 8 stops the run like a failure, with its own message and without asking the link for an
    // error.
    case 8:
      ++filesFailed;
      errorPending = 1;
      cancelRequested = 1;
      Inform("Memory is full.");
      line += "memory is full.";
      break;
    case 10:
      ShowSpeed(100);
      RecordCompletionValue(0);
      Inform(
          "This protected file has not yet been activated for use on this computer.\nIt will not be transferred.\n\n"
          "Try activating this file and transferring again.");
      line += "not activated for transfer...skipped.";
      break;
    case 11: line += "could not read source file...skipped."; break;
    default: failed(); break;
  }
  // The temporary converted file is removed whatever the outcome.
  if (!converted.empty()) ::unlink(converted.c_str());
  ShowSpeed(100);
  log.WriteString(line);
  SaveWhenDue();
  if (errorPending) {
    // Yes clears the error and the cancel and re-enables the Cancel button, so the run goes on
    // with the next file; No keeps cancel set and ends the run.
    if (Ask("Would you like to try to transfer the remaining files anyway?")) {
      log.WriteString("User opted to try to transfer the remaining files.");
      errorPending = 0;
      cancelRequested = 0;
      cancelLogged_ = false;
      if (auto* cancel = Get<ui::Control>(kIdCancelTransfer)) {
        cancel->SetText("Cancel");
        cancel->Enable(true);
      }
      return false;
    }
    cancelRequested = 1;
    log.WriteString("User opted to abandon transfer.");
    return true;
  }
  // While cancel is set every settled file returns true; cancelLogged_ turns true only with an
  // empty queue, so the line waits for the last pending copy.
  if (cancelRequested) {
    // Said once, after the last copy started is accounted.
    if (pending_.empty() && !cancelLogged_) log.WriteString("Transfer canceled.");
    cancelLogged_ = cancelLogged_ || pending_.empty();
    return true;
  }
  return false;
}

int CTransferDialog::BuildAutoPlaylists(TempFile& log, const TransferGroups& sources, const SentTrackMap& sent,
                                        bool ask) {
  // Only named groups become playlists; when none is named nothing is asked or built.
  bool named = false;
  for (const auto& [name, paths] : sources) named = named || !name.empty();
  if (!named) return 0;
  // Only the plain path asks, and the setting can turn the question off, which then builds
  // nothing.
  if (ask) {
    if (SettingDword("JB_Tx_DisableAskAutoPlaylistCreation", 0) != 0) return 0;
    if (!Ask("Directories and/or playlists were transferred.  Would you like to generate playlists out of them?"))
      return 0;
  }
  // Caches are dropped so the lookups below see the tracks just added.
  Device().InvalidateCaches();
  // A copy that completed holds the id its add answered (the completion
  // carries it): its track is neither looked up nor read again.
  const std::set<uint32_t> completed(completionValues.begin(), completionValues.end());
  int created = 0;
  for (const auto& [key, paths] : sources) {
    const std::string name = TrimWhitespace(key);
    if (name.empty()) continue;
    log.WriteString("");
    log.WriteString(Printf("Attempting to automatically build playlist '%s'.", name.c_str()));
    std::vector<KernelId> ids;
    for (const auto& entry : paths) {
      const std::string path = TrimWhitespace(entry);
      // A blank path ends this group's list; paths after it are not read.
      if (path.empty()) break;
      auto hash = sent.find(path);
      if (hash == sent.end() || hash->second.hash.empty()) {
        log.WriteString(Printf("Could not find matching track for %s...skipping.", path.c_str()));
        continue;
      }
      const SentTrack& sentTrack = hash->second;
      KernelId id;
      // The id is used directly when the add answered at once or its completion came back;
      // otherwise the track is looked up by its artist, album and title hash.
      if (sentTrack.id != 0 && (sentTrack.recordedAtOnce || completed.contains(sentTrack.id))) {
        log.WriteString(Printf("Added: %s - %s - %s", sentTrack.artist.c_str(), sentTrack.album.c_str(),
                               sentTrack.title.c_str()));
        ids.push_back(KernelId(sentTrack.id));
      } else if (Device().FindTrackByHash(sentTrack.hash, id)) {
        _AUDIODATA track;
        Device().GetTrackInfo(id, track);
        log.WriteString(Printf("Added: %s - %s - %s", track.artist.str().c_str(), track.album.str().c_str(),
                               track.title.str().c_str()));
        ids.push_back(id);
      } else {
        log.WriteString("Lookup failed, item not added.");
      }
    }
    // None of its files went to the player as a track (data files, skips,
    // failures): a playlist would hold nothing.
    if (ids.empty()) {
      log.WriteString(Printf("Playlist '%s' was not created: none of its files is a track on the player.",
                             name.c_str()));
      continue;
    }
    std::string playlistName = AutoPlaylistName(name);
    // A negative count means no playlist was made; the log gives both possible reasons.
    const int items = CreatePlaylist(false, playlistName, ids, false);
    if (items < 0) {
      log.WriteString(Printf(
          "Playlist '%s' was not created, either because of an error, or because it already exists.", name.c_str()));
    } else {
      log.WriteString(Printf("Playlist '%s' created with %d items.", name.c_str(), items));
      ++created;
    }
  }
  return created;
}

namespace {

// The regular files under a folder, flat, in name order; each folder entered once.
void CollectFolderFiles(const std::string& folder, std::set<std::pair<dev_t, ino_t>>& entered,
                        std::vector<std::string>& out, int depth, TempFile& log) {
  struct stat st {};
  // Stops past kMaxExpansionDepth or on a folder stat cannot read; the device and inode pair in
  // `entered` keeps a folder reached twice, e.g. through a link, from being listed again.
  if (depth > kMaxExpansionDepth || ::stat(folder.c_str(), &st) != 0) return;
  if (!entered.insert({st.st_dev, st.st_ino}).second) {
    log.WriteString("Folder " + folder + " was already entered...skipped.");
    return;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    log.WriteString("Could not read folder " + folder + "...skipped.");
    return;
  }
  std::vector<std::string> names;
  // Names are gathered and sorted before any recursion, so the handle is closed first and each
  // folder's files come in byte order.
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  std::string base = folder;
  if (base.empty() || base.back() != '/') base += '/';
  for (const auto& name : names) {
    const std::string path = base + name;
    // st is reused per entry; stat follows links, and only folders and regular files count, so
    // devices, sockets and broken links are skipped.
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) CollectFolderFiles(path, entered, out, depth + 1, log);
    else if (S_ISREG(st.st_mode)) out.push_back(path);
  }
}

}  // namespace

void CTransferDialog::TransferDataFiles(TempFile& log, const KernelId& destination,
                                        const std::vector<std::string>& paths) {
  // Same guards as RunTransfer: interrupts held and views refreshed however the call ends.
  ScopedTransferInterrupts interrupts;
  struct Refresh {
    ~Refresh() {
      RefreshTreeFolders();
      PostNamespaceCommand(kNamespaceAfterChange);
    }
  } refresh;
  std::vector<std::string> files;
  std::set<std::pair<dev_t, ino_t>> entered;
  // Top-level paths expand first, folders to their regular files, sharing one `entered` set so
  // overlapping folders are listed once.
  for (const auto& path : paths) {
    struct stat st {};
    if (path.empty()) continue;
    if (::stat(path.c_str(), &st) != 0) {
      log.WriteString("File: " + path + ".could not read source file...skipped.");
      continue;
    }
    if (S_ISDIR(st.st_mode)) CollectFolderFiles(path, entered, files, 0, log);
    else if (S_ISREG(st.st_mode)) files.push_back(path);
  }
  try {
    currentFileList = &files;
    const std::string title = "Transferring to Device";
    log.WriteString(title);
    Begin(title, "", int(files.size()));
    // An empty list counts as canceled and clears the pointer before returning, since `files` is
    // local.
    if (files.empty()) {
      cancelRequested = 1;
      log.WriteString("File queue was empty.  No files transferred.");
      Inform("File queue was empty.  No files transferred.");
      currentFileList = nullptr;
      return;
    }
    ResetCompletions();
    log.WriteString(Printf("Transfer target is %s and memory segment %d.", Device().GetModelName().c_str(),
                           int(destination.key[0])));
    transferStartTick = uint32_t(Now());
    SettingsReadScope settings;
    while (!files.empty()) {
      settings.Check();
      const std::string path = files.front();
      files.erase(files.begin());
      ++fileOrdinal_;
      const PathParts parts = Split(path);
      std::string line = "File: " + path + ".";
      log.WriteString(line);
      ShowCurrentFile(parts.base + parts.extension);
      fileStartTick = 0;
      // result starts at 5, so a path too long is logged as skipped without a send.
      int result = 5;
      line += "File is data..." + DataFolderReason(path);
      if (path.size() > kMaxProtocolPath) line += "path too long for the device protocol...";
      else result = SendDataFile(path, destination, line);
      ++currentFileNumber;
      // Data files carry no converted copy to remove.
      if (AccountFile(log, line, result, parts.base + parts.extension, {})) break;
    }
    // Ends like TransferFiles but builds no playlists and passes false to Finish.
    SettleCopies(log, true);
    Device().SaveDatabase();
    SaveLastTransfer();
    log.Close();
    RefreshExplorerAfterConnect();
    Finish(false);
  } catch (const KernelDeviceClientException& e) {
    waitingForDevice = 0;
    if (!lastTransferValue_.empty()) SaveLastTransfer();
    ReportClientException("Problem encountered during transfer to your device.", e);
  }
  // Cleared on every exit, since it pointed at the local `files`.
  currentFileList = nullptr;
}

}  // namespace hub
