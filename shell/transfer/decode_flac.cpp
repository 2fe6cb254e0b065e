// FLAC sources through libFLAC's stream decoder, bound at run time from the
// path of the shared value "libFLAC.dll", with MD5 checking on as `flac -d`
// does. A stream shorter than its stated sample count, or whose MD5 differs,
// fails; each job has its own buffers.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <string>
#include <vector>

#include "media/metadata/library_handle.h"
#include "platform/media/pcm_converter.h"
#include "shell/transfer/codec_files.h"
#include "shell/transfer/codec_jobs.h"

namespace hub {
namespace {

struct FlacApi {
  decltype(&FLAC__stream_decoder_new) create;
  decltype(&FLAC__stream_decoder_delete) destroy;
  decltype(&FLAC__stream_decoder_set_md5_checking) setMd5Checking;
  decltype(&FLAC__stream_decoder_init_file) initFile;
  decltype(&FLAC__stream_decoder_process_single) processSingle;
  decltype(&FLAC__stream_decoder_get_decode_position) getDecodePosition;
  decltype(&FLAC__stream_decoder_get_state) getState;
  decltype(&FLAC__stream_decoder_finish) finish;
};

// Binds every entry point even after one is missing, so the result is false if any symbol lookup
// returned null; callers must not use the table then.
bool BindFlac(const LibraryHandle& library, FlacApi& api) {
  bool ok = true;
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(library.Symbol(name));
    ok = ok && fn != nullptr;
  };
  bind(api.create, "FLAC__stream_decoder_new");
  bind(api.destroy, "FLAC__stream_decoder_delete");
  bind(api.setMd5Checking, "FLAC__stream_decoder_set_md5_checking");
  bind(api.initFile, "FLAC__stream_decoder_init_file");
  bind(api.processSingle, "FLAC__stream_decoder_process_single");
  bind(api.getDecodePosition, "FLAC__stream_decoder_get_decode_position");
  bind(api.getState, "FLAC__stream_decoder_get_state");
  bind(api.finish, "FLAC__stream_decoder_finish");
  return ok;
}

// FLAC's own speakers for 3..8 channels as a wave format's channel mask;
// the channels already come in the mask's order. Four are a quad (front and
// back pairs), not the centre-and-back layout the count alone suggests.
constexpr uint64_t kFlacChannelMasks[] = {0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

// Index is channels minus 3, so 5 channels reads the third entry; 1, 2 and more than 8 channels
// give mask 0.
uint64_t FlacChannelMask(unsigned channels) {
  return channels >= 3 && channels <= 8 ? kFlacChannelMasks[channels - 3] : 0;
}

// One job's state: what the callbacks write into.
struct FlacJob {
  // Not owned; DecodeFlac points it at its own WavOutput, which outlives every decode call.
  WavOutput* out = nullptr;
  platform::media::PcmConverter converter;
  std::vector<int32_t> samples;  // one frame, channels interleaved, widened to 32 bits
  std::vector<uint8_t> pcm;
  uint64_t totalSamples = 0;  // from STREAMINFO; 0 when not stated
  bool sawInfo = false;
  uint64_t decoded = 0, frames = 0;
  unsigned errors = 0;
  bool failed = false;
};

// Each decoded block arrives here as one plane per channel; it is widened, interleaved, converted
// to the standard rate and layout, and appended to the output. Any failure sets `failed` and
// aborts, which DecodeFlac reports as -400.
FLAC__StreamDecoderWriteStatus FlacWriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* client) {
  auto* job = static_cast<FlacJob*>(client);
  const unsigned channels = frame->header.channels, frames = frame->header.blocksize;
  const unsigned bits = frame->header.bits_per_sample;
  if (bits < 4 || bits > 32 || channels == 0 || channels > 8) {
    job->failed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const uint64_t mask = FlacChannelMask(channels);
  // The converter is reopened whenever a frame's rate or channel count differs from the last one.
  // Whatever the old converter still holds is flushed and appended first, so no audio is lost at
  // the change. On the first frame nothing is open yet, so the flush is skipped.
  if (!job->converter.Matches(int(frame->header.sample_rate), int(channels), platform::media::PcmSample::S32, false,
                              mask)) {
    job->pcm.clear();
    if ((job->converter.IsOpen() && !job->converter.Flush(job->pcm).ok()) ||
        !job->out->Append(job->pcm.data(), job->pcm.size()) ||
        !job->converter
             .Open(int(frame->header.sample_rate), int(channels), platform::media::PcmSample::S32, false,
                   platform::media::kStandardRate, platform::media::kStandardChannels, mask)
             .ok()) {
      job->failed = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
  }
  // Left-aligns each sample in 32 bits. For example, a 16-bit sample of 1000 shifts by 16 to
  // 65536000. The shift is done on the unsigned value, so negative samples keep their bit pattern.
  const unsigned shift = 32 - bits;
  job->samples.resize(size_t(frames) * channels);
  for (unsigned i = 0; i < frames; ++i)
    for (unsigned c = 0; c < channels; ++c)
      job->samples[size_t(i) * channels + c] = int32_t(uint32_t(buffer[c][i]) << shift);
  job->pcm.clear();
  // The interleaved buffer is passed as the single plane, matching the non-planar layout the
  // converter was opened with.
  const uint8_t* plane = reinterpret_cast<const uint8_t*>(job->samples.data());
  if (!job->converter.Convert(&plane, int(frames), job->pcm).ok() || !job->out->Append(job->pcm.data(), job->pcm.size())) {
    job->failed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // `decoded` counts samples per channel, the same unit as STREAMINFO's total, so the two can be
  // compared at the end.
  job->decoded += frames;
  ++job->frames;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacMetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
  if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
    static_cast<FlacJob*>(client)->totalSamples = metadata->data.stream_info.total_samples;
    static_cast<FlacJob*>(client)->sawInfo = true;
  }
}

// Decoding goes on after an error; only the count is kept, and it is judged against the frame
// count once the stream ends.
void FlacErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
  ++static_cast<FlacJob*>(client)->errors;
}

}  // namespace

int DecodeFlac(const std::string& source, const std::string& destination, CodecProgress& progress) {
  LibraryHandle library(metadata::SharedLibraryPath("libFLAC.dll"));
  if (!library.loaded()) return -50;
  FlacApi api;
  if (!BindFlac(library, api)) return -60;
  FLAC__StreamDecoder* decoder = api.create();
  if (!decoder) return -100;
  // Runs on every return after creation, including those that already called finish. It is
  // declared after `library`, so it runs while the library is still loaded.
  struct Deleter {
    const FlacApi& api;
    FLAC__StreamDecoder* decoder;
    ~Deleter() { api.destroy(decoder); }
  } deleter{api, decoder};
  // Used only as the denominator for progress; it is 0 when the file cannot be read.
  const uint64_t size = [&] {
    metadata::FileByteSource file(source);
    return file.ok() ? file.Size() : 0;
  }();
  WavOutput out(destination);
  FlacJob job;
  job.out = &out;
  // Must be set before init, as libFLAC ignores setters on an initialised decoder.
  api.setMd5Checking(decoder, true);
  if (api.initFile(decoder, source.c_str(), FlacWriteCallback, FlacMetadataCallback, FlacErrorCallback, &job) !=
      FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return -150;
  // The output is opened only after init succeeds; on failure the decoder is finished before
  // returning.
  if (!out.Open()) {
    api.finish(decoder);
    return -200;
  }
  for (;;) {
    const bool ok = api.processSingle(decoder);
    const FLAC__StreamDecoderState state = api.getState(decoder);
    // A failure raised in the callback gives -400; any other stop gives -250.
    if (!ok || job.failed || state == FLAC__STREAM_DECODER_ABORTED || state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR) {
      api.finish(decoder);
      return job.failed ? -400 : -250;
    }
    if (state == FLAC__STREAM_DECODER_END_OF_STREAM) break;
    FLAC__uint64 position = 0;
    // Progress is the decoder's byte position in the file over the file size.
    if (api.getDecodePosition(decoder, &position)) progress.Fraction(position, size);
  }
  // Finishing checks the MD5 of what was decoded against the stream's.
  const bool md5Ok = api.finish(decoder);
  if (!job.sawInfo || job.decoded == 0) return -250;  // not a FLAC stream, or one without audio
  // A total of 0 means the stream did not state one, so no shortfall check is done.
  if (job.totalSamples && job.decoded < job.totalSamples) return -300;
  // Fails on more than one error when errors also exceed 1% of written frames. For example, 3
  // errors in 200 frames gives 300 > 200 and fails, while 2 errors in 300 frames passes.
  if (!md5Ok || (job.errors > 1 && job.errors * 100 > job.frames)) return -350;
  job.pcm.clear();
  // Drains what the converter still buffers before the file is committed.
  if (!job.converter.Flush(job.pcm).ok() || !out.Append(job.pcm.data(), job.pcm.size())) return -400;
  return out.Commit(StandardPcmFormat()) ? 0 : -400;
}

}  // namespace hub
