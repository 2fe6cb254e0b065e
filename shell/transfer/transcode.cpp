// The conversion step within a transfer.
#include "shell/transfer/transcode.h"

#include <unistd.h>

#include <cstdio>

#include "common/folders.h"
#include "common/printf.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "common/text.h"
#include "media/metadata/track_info.h"
#include "media/tags/tag_writer.h"
#include "shell/transfer/codec_jobs.h"
#include "shell/transfer/transcode_rules.h"

namespace hub {
namespace {

// Converts a source audio file into the format its transfer rule names, in two jobs: decoding to a
// temporary WAV in the transcode temp folder, then encoding that WAV to a file named after the
// source with the target's extension. Each job reports progress to the dialog, and WaitForJob
// pumps messages until the dialog's busy flag drops, then joins the codec threads and reads the
// job's result code. Errors and skipped damaged parts are appended to `message`, and a failure
// returns an empty string. A scope guard removes the temporary WAV on every return; on success
// both the return value and `resultPath` hold the new file's path.
constexpr int kProgressStep = 5;

// Strips the folder (after either kind of slash) and the last extension, but keeps a name that
// only starts with a dot: "/m/song.live.flac" gives "song.live" and "C:\\a/.hidden" gives
// ".hidden".
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Waits for the running job's end while the dialog's thread pumps, then joins its thread.
int32_t WaitForJob(ConversionDialog& dialog) {
  auto done = [&] { return dialog.conversionBusy.load() == 0; };
  // Without a progress window nothing posts a wake-up: look again every 50 ms.
  const uint32_t slice = dialog.progressWindow() ? 0xFFFFFFFF : 50;
  // Each pass waits at most one slice, and the loop repeats until the predicate holds.
  while (!PumpMessagesUntil(done, slice)) {
  }
  // The codec threads are joined only after the busy flag reads 0.
  JoinCodecThreads();
  // The final code's post may land after the flag was seen: let it through.
  PumpMessagesUntil([] { return true; }, 0);
  return dialog.conversionResult.load();
}

}  // namespace

std::string TranscodeForDevice(ConversionDialog& dialog, std::string& resultPath, std::string& message,
                               const std::string& source, const _AUDIODATA& record) {
  resultPath.clear();
  // The rule's format part picks the output. For a reduce-bitrate rule, ListTranscodeRules stores
  // the source's own format, so the file is encoded again in its own format at the configured
  // rate.
  const int target = int(RuleFormat(GetTranscodeRule(GetTrackFileType(source))));
  const std::string work = GetTempFolder(kTempXcode);
  const std::string temporary = work + "tmp.wav";
  const std::string name = BaseName(source);
  ::unlink(temporary.c_str());
  // The guard keeps a reference to `temporary`. That string is declared earlier, so it outlives
  // the guard, whose destructor deletes the WAV on every return path.
  struct RemoveTemporary {
    const std::string& path;
    ~RemoveTemporary() { ::unlink(path.c_str()); }
  } removeTemporary{temporary};

  dialog.SetStatusText("Sonvert Decoding... " + name);
  // The three flags are reset before the job starts, so WaitForJob cannot see the previous job's
  // finished state or result.
  dialog.conversionBusy = 1;
  dialog.conversionResult = 0;
  dialog.conversionSkipped = 0;
  StartDecode(source, temporary, &ConversionDialog::OnProgress, &dialog, kProgressStep);
  if (const int32_t result = WaitForJob(dialog); result != 0) {
    message += Printf("Sonvert decoding error %d...", result);
    return {};
  }
  // The skipped count comes only from the decode: it is not reset for the encode that follows.
  if (const int32_t skipped = dialog.conversionSkipped.load(); skipped > 0)
    message += Printf("Sonvert skipped %d damaged parts of the source...", skipped);

  const std::string extension(GetExtensionForFileType(target));
  const std::string upper = AsciiUpper(extension);
  const std::string destination = work + name + "." + extension;
  ::unlink(destination.c_str());
  // For the extension "mp3", the keys read are "Xc_MP3_RateMode_VBR" and then either
  // "Xc_MP3_VBRQuality" or "Xc_MP3_CBRBitrate"; the rate defaults to 128.
  const bool vbr = SettingDword("Xc_" + upper + "_RateMode_VBR", 0) != 0;
  const int rate = int(SettingDword("Xc_" + upper + (vbr ? "_VBRQuality" : "_CBRBitrate"), 128));
  if (target == kFileTypeWav) message += "Sonverting to WAV...";
  else message += Printf("Sonverting to %s %s %d...", upper.c_str(), vbr ? "VBR" : "CBR", rate);

  dialog.SetStatusText("Sonvert Encoding... " + name);
  dialog.conversionBusy = 1;
  dialog.conversionResult = 0;
  StartEncode(temporary, destination, target, vbr, rate, &ConversionDialog::OnProgress, &dialog, kProgressStep);
  if (const int32_t result = WaitForJob(dialog); result != 0) {
    message += Printf("Sonvert encoding error %d...", result);
    ::unlink(destination.c_str());
    return {};
  }

  // The caller's record stays untouched. The copy points at the new file so that the tags are
  // written into that file.
  _AUDIODATA converted = record;
  converted.path.Set(destination);
  converted.fileType = uint8_t(target);
  if (target != kFileTypeWav) WriteTrackTags(converted, 0);  // a WAV carries no tags to write
  dialog.SetStatusText(name + "." + extension);
  resultPath = destination;
  return destination;
}

}  // namespace hub
