// Decode and encode jobs, their threads and the shared WAV helpers.
#include "shell/transfer/codec_jobs.h"

#include <unistd.h>

#include <algorithm>
#include <exception>

#include "common/module_threads.h"
#include "common/records.h"
#include "platform/kernel/worker_threads.h"
#include "platform/log.h"
#include "shell/transfer/codec_files.h"
#include "shell/transfer/transcode_rules.h"

namespace hub {
namespace {

// The library's job threads. Each is joined once its end was reported, and
// every one that is left is joined at the module's end, so no thread outlives
// the code it runs.
struct ConversionThreads : platform::WorkerThreads {
  ConversionThreads() : WorkerThreads("conversion") {}
};

// Every start, join and count goes through this one instance held by ModuleThreads.
platform::WorkerThreads& Threads() { return ModuleThreads::Get<ConversionThreads>(); }

struct DecodeJob {
  std::string source, destination;
  CodecCallback callback;
  void* context;
  int step;
};

struct EncodeJob {
  std::string source, destination;
  int target;
  bool vbr;
  int rate;
  CodecCallback callback;
  void* context;
  int step;
};

int RunDecode(const DecodeJob& job, CodecProgress& progress) {
  // The type is read from the file itself. A WAV source is copied whole and reports no percents,
  // and MP3 and WMA share one decoder.
  switch (GetTrackFileType(job.source)) {
    case kFileTypeWav: return CopyWholeFile(job.source, job.destination) ? 0 : kCodecCopyFailed;
    case kFileTypeMp3:
    case kFileTypeWma: return DecodeWindowsMedia(job.source, job.destination, progress);
    case kFileTypeOgg: return DecodeOgg(job.source, job.destination, progress);
    case kFileTypeFlac: return DecodeFlac(job.source, job.destination, progress);
    default: return kCodecUnknownFormat;
  }
}

int RunEncode(const EncodeJob& job, CodecProgress& progress) {
  std::string source = job.source;
  WaveLayout layout;
  {
    // The byte source lives only inside this block, so it is gone before the conversion or encoder
    // opens the file again.
    metadata::FileByteSource file(source);
    if (!file.ok() || !ReadWavFormat(file, layout) || !layout.hasData) return kCodecBadWav;
  }
  if (!IsStandardPcmFormat(layout.format)) {
    // Other rates, widths and channel counts become the standard format first;
    // this part reports no progress of its own.
    const std::string converted = job.destination + ".tmp";
    // A null callback makes every Send do nothing, and a step of 1 avoids the clamp.
    CodecProgress silent(nullptr, nullptr, 1);
    const int result = AcmConvertFile(source, converted, layout, StandardPcmFormat(), silent);
    // A failed conversion ends the job with its code. EncodeThread removes the partial ".tmp"
    // afterwards.
    if (result < 0) return result;
    source = converted;
  }
  switch (job.target) {
    case kFileTypeWav: return CopyWholeFile(source, job.destination) ? 0 : kCodecCopyFailed;
    case kFileTypeMp3: {
      const int result = EncodeMp3(source, job.destination, job.vbr, job.rate, progress);
      // Any result other than 0 from the first encoder makes the compression-manager encoder try
      // the same job.
      return result == 0 ? 0 : EncodeMp3Acm(source, job.destination, job.vbr, job.rate, progress);
    }
    case kFileTypeWma: return EncodeWma(source, job.destination, job.vbr, job.rate, progress);
    default: return kCodecUnknownFormat;
  }
}

// A job that throws fails with a code of its own instead of never reporting its end.
template <typename Run>
int RunGuarded(Run run) {
  try {
    // Driver loading sits inside the try, so an exception it throws also becomes kCodecJobBroken.
    LoadAcmDrivers();
    return run();
  } catch (const std::exception& e) {
    platform::LogError("conversion", e.what());
    return kCodecJobBroken;
  }
}

void DecodeThread(DecodeJob job, platform::WorkerThreads::Worker& self) {
  CodecProgress progress(job.callback, job.context, job.step);
  // The start report is sent before any work, so (0, 0, 100) always comes first.
  progress.Start();
  ::unlink(job.destination.c_str());  // nothing of an earlier file may pass for this one
  const int result = RunGuarded([&] { return RunDecode(job, progress); });
  self.Ending();  // from here it only reports: once the report came, JoinCodecThreads may join it
  // Finish comes last, so the final report is the last thing the thread does with the job's
  // callback.
  progress.Finish(result);
}

void EncodeThread(EncodeJob job, platform::WorkerThreads::Worker& self) {
  CodecProgress progress(job.callback, job.context, job.step);
  progress.Start();
  const int result = RunGuarded([&] { return RunEncode(job, progress); });
  ::unlink((job.destination + ".tmp").c_str());
  self.Ending();
  progress.Finish(result);
}

// A job that got no thread still reports, as one that failed.
void ReportUnstarted(CodecCallback callback, void* context, int step) {
  // This runs on the caller's thread, so the failure is reported before StartDecode or StartEncode
  // returns.
  CodecProgress progress(callback, context, step);
  progress.Start();
  progress.Finish(kCodecJobBroken);
}

}  // namespace

void CodecProgress::Fraction(uint64_t done, uint64_t total) {
  // done is clamped to total, and a total of 0 is divided by 1. With a step of 10, done 333 of
  // 1,000 gives 33 and nothing is sent, while 400 gives 40, which is sent. Because last_ starts at
  // 0, a 0 percent is never sent.
  const int percent = int(std::min<uint64_t>(done, total) * 100 / std::max<uint64_t>(total, 1));
  if (percent > last_ && percent % step_ == 0) {
    last_ = percent;
    Send(kCodecPercent, percent, 100);
  }
}

int StartDecode(const std::string& source, const std::string& destination, CodecCallback callback, void* context,
                int step) {
  DecodeJob job{source, destination, callback, context, step};
  // The job is moved into the lambda. ReportUnstarted uses the function's own parameters, which
  // the move leaves untouched.
  if (!Threads().Start([job = std::move(job)](platform::WorkerThreads::Worker& self) mutable {
        DecodeThread(std::move(job), self);
      }))
    ReportUnstarted(callback, context, step);
  // The return is 0 whether or not a thread started. Failure shows only through the callback.
  return 0;
}

int StartEncode(const std::string& source, const std::string& destination, int target, bool vbr, int rate,
                CodecCallback callback, void* context, int step) {
  EncodeJob job{source, destination, target, vbr, rate, callback, context, step};
  if (!Threads().Start([job = std::move(job)](platform::WorkerThreads::Worker& self) mutable {
        EncodeThread(std::move(job), self);
      }))
    ReportUnstarted(callback, context, step);
  return 0;
}

void JoinCodecThreads() { Threads().Reap(); }
size_t CodecThreadCount() { return Threads().Kept(); }

void WriteWavHeader(uint8_t header[44], const WaveFormat& format, uint32_t dataSize) {
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = uint8_t(v >> (8 * i));
  };
  auto put16 = [&](int at, uint16_t v) {
    header[at] = uint8_t(v);
    header[at + 1] = uint8_t(v >> 8);
  };
  // copy_n copies the four letters without the string's terminating null.
  std::copy_n("RIFF", 4, header);
  // RIFF counts everything after its own 8 bytes: 36 header bytes plus the data.
  put32(4, dataSize + 36);
  std::copy_n("WAVEfmt ", 8, header + 8);
  // A "fmt " chunk of 16 bytes is plain PCM with no extra format bytes.
  put32(16, 16);
  put16(20, format.formatTag);
  put16(22, format.channels);
  put32(24, format.samplesPerSec);
  put32(28, format.avgBytesPerSec);
  put16(32, format.blockAlign);
  put16(34, format.bitsPerSample);
  std::copy_n("data", 4, header + 36);
  put32(40, dataSize);
}

WaveFormat StandardPcmFormat() {
  WaveFormat f;
  f.formatTag = 1;
  f.channels = 2;
  f.samplesPerSec = 44100;
  // 44,100 samples per second times a blockAlign of 4 (2 channels of 2 bytes) gives 176,400.
  f.avgBytesPerSec = 176400;
  f.blockAlign = 4;
  f.bitsPerSample = 16;
  f.extraSize = 0;
  return f;
}

bool IsStandardPcmFormat(const WaveFormat& f) {
  const WaveFormat s = StandardPcmFormat();
  // extraSize is compared too, so a format that carries extra bytes is converted even when its
  // rate and width match.
  return f.formatTag == s.formatTag && f.channels == s.channels && f.samplesPerSec == s.samplesPerSec &&
         f.avgBytesPerSec == s.avgBytesPerSec && f.blockAlign == s.blockAlign && f.bitsPerSample == s.bitsPerSample &&
         f.extraSize == s.extraSize;
}

int AcmMp3Kbps(bool vbr, int rate) {
  static const int kVbrKbps[14] = {320, 256, 224, 192, 160, 128, 112, 96, 80, 64, 56, 48, 40, 32};
  // The VBR quality is clamped to 0–13: 3 gives 192, 20 gives 32, and -1 gives 320.
  return vbr ? kVbrKbps[std::clamp(rate, 0, 13)] : rate;
}

int WmaFormatIndex(bool vbr, int rate) {
  if (vbr) {
    switch (rate) {
      case 98: return 0;
      case 90: return 1;
      case 75: return 2;
      case 25: return 4;
      case 10: return 5;
      // Any VBR quality not listed, such as 50, gets index 3.
      default: return 3;
    }
  }
  static const int kKbps[] = {320, 256, 192, 160, 128, 96, 80, 64, 48, 32};
  // A constant bitrate of 128 gives index 28. An unlisted bitrate also falls back to 28.
  for (int i = 0; i < 10; ++i)
    if (kKbps[i] == rate) return 24 + i;
  return 28;
}

int WmaIndexKbps(int index) {
  // The encoder has no VBR mode: the quality indexes get constant bitrates.
  static const int kVbr[6] = {192, 160, 128, 128, 96, 64};
  static const int kCbr[10] = {320, 256, 192, 160, 128, 96, 80, 64, 48, 32};
  // Index 2 gives 128 and index 30 gives 96. Any other index gives 128.
  if (index >= 0 && index < 6) return kVbr[index];
  if (index >= 24 && index <= 33) return kCbr[index - 24];
  return 128;
}

}  // namespace hub
