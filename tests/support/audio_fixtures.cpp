// Audio fixtures made at run time with lame, id3info and libavcodec.
#include "support/audio_fixtures.h"

#include <sys/wait.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "support/child_process.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace hub::test {
namespace {

// Values are written low byte first, the little-endian order RIFF fields use.
void Put16(std::string& s, uint16_t v) { s += char(v & 0xFF); s += char(v >> 8); }
void Put32(std::string& s, uint32_t v) { Put16(s, uint16_t(v)); Put16(s, uint16_t(v >> 16)); }

// Runs a program to its end; its output is read and dropped.
bool Run(const std::vector<std::string>& argv, std::string* output = nullptr) {
  ChildProcess child(argv);
  if (!child.started()) return false;
  while (auto line = child.ReadLine(30000)) {
    if (output) *output += *line + "\n";
  }
  auto status = child.Wait(30000);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace

void MakeSilentWav(const std::string& path, int ms) {
  // The default 300 ms gives 44100 * 300 / 1000 = 13230 samples, or 26460 bytes of 16-bit mono
  // data.
  const uint32_t rate = 44100, samples = rate * uint32_t(ms) / 1000, dataBytes = samples * 2;
  std::string s = "RIFF";
  // The RIFF size counts everything after this field: the 36 bytes of header that follow plus the
  // data.
  Put32(s, 36 + dataBytes);
  s += "WAVEfmt ";
  // The fmt chunk: length 16, PCM format 1, one channel, the rate, a byte rate of rate * 2, a
  // block align of 2 and 16 bits per sample.
  Put32(s, 16);
  Put16(s, 1);
  Put16(s, 1);
  Put32(s, rate);
  Put32(s, rate * 2);
  Put16(s, 2);
  Put16(s, 16);
  s += "data";
  Put32(s, dataBytes);
  // The samples are all zero bytes, which is silence for 16-bit PCM.
  s.append(dataBytes, '\0');
  std::ofstream(path, std::ios::binary) << s;
}

bool MakeMp3(const std::string& path, const std::vector<std::string>& lameArgs) {
  std::string wav = path + ".src.wav";
  MakeSilentWav(wav);
  // The caller's arguments go after the fixed bitrate and before the input and output paths lame
  // expects last.
  std::vector<std::string> argv = {"/usr/bin/lame", "--quiet", "-b", "64"};
  argv.insert(argv.end(), lameArgs.begin(), lameArgs.end());
  argv.push_back(wav);
  argv.push_back(path);
  bool ok = Run(argv);
  // The temporary WAV is removed whether or not lame succeeded.
  std::remove(wav.c_str());
  return ok;
}

bool MakeMp3WithCompressedTitle(const std::string& path, const std::string& title) {
  // Two seconds: a reader gives a length of whole seconds, and fails on none.
  const std::string wav = path + ".src.wav";
  MakeSilentWav(wav, 2000);
  const bool made = Run({"/usr/bin/lame", "--quiet", "-b", "64", wav, path});
  std::remove(wav.c_str());
  if (!made) return false;
  // Only the audio frames are kept: whatever tags lame wrote are replaced by the tag built here.
  const Mp3Parts parts = SplitMp3(ReadBytes(path));
  auto be32 = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
  };
  // The leading 0 is the ID3 text-encoding byte for Latin-1, and it is part of the compressed
  // text.
  std::vector<uint8_t> text = {0};  // Latin-1
  text.insert(text.end(), title.begin(), title.end());
  // compressBound gives the largest possible output; the buffer is shrunk to the real size
  // afterwards.
  uLongf packedSize = compressBound(uLong(text.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress(packed.data(), &packedSize, text.data(), uLong(text.size())) != Z_OK) return false;
  packed.resize(packedSize);
  std::vector<uint8_t> frame = {'T', 'I', 'T', '2'};
  // The frame size counts the 4-byte inflated-size field as well as the zlib body.
  be32(frame, uint32_t(4 + packed.size()));
  frame.push_back(0x00);
  // The second flags byte, 0x80, marks the frame as compressed.
  frame.push_back(0x80);
  // The inflated size is the length of the text before compression, encoding byte included.
  be32(frame, uint32_t(text.size()));
  frame.insert(frame.end(), packed.begin(), packed.end());
  std::vector<uint8_t> file = {'I', 'D', '3', 3, 0, 0};
  const uint32_t size = uint32_t(frame.size());
  // A synchsafe size has 7 bits per byte over four bytes; 200, for example, is written 0, 0, 1,
  // 72.
  for (int shift = 21; shift >= 0; shift -= 7) file.push_back(uint8_t((size >> shift) & 0x7F));
  file.insert(file.end(), frame.begin(), frame.end());
  // No ID3v1 tag is appended, so the file ends with the audio frames.
  file.insert(file.end(), parts.audio.begin(), parts.audio.end());
  WriteBytes(path, file);
  return true;
}

bool MakeWma(const std::string& path, const std::vector<std::pair<std::string, std::string>>& attributes) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
  if (!codec) return false;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  AVFormatContext* oc = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  bool ok = false;
  // The one-pass loop lets every failure break out to the shared cleanup below.
  do {
    c->sample_rate = 22050;
    av_channel_layout_default(&c->ch_layout, 1);
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->bit_rate = 32000;
    c->time_base = {1, c->sample_rate};
    if (avcodec_open2(c, codec, nullptr) < 0) break;
    if (avformat_alloc_output_context2(&oc, nullptr, "asf", path.c_str()) < 0) break;
    AVStream* st = avformat_new_stream(oc, nullptr);
    if (!st || avcodec_parameters_from_context(st->codecpar, c) < 0) break;
    st->time_base = c->time_base;
    // The attributes are set on the container before the header is written, since the header
    // carries them.
    for (const auto& [name, value] : attributes) av_dict_set(&oc->metadata, name.c_str(), value.c_str(), 0);
    if (avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) break;
    if (avformat_write_header(oc, nullptr) < 0) break;
    frame->nb_samples = c->frame_size;
    frame->format = c->sample_fmt;
    frame->sample_rate = c->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) break;
    ok = true;
    // Twelve silent frames are sent, and on the thirteenth pass a null frame drains the encoder so
    // its last packets are written.
    for (int i = 0; i <= 12 && ok; ++i) {
      AVFrame* send = nullptr;
      if (i < 12) {
        av_frame_make_writable(frame);
        // Mono planar float has a single plane, so clearing data[0] silences the whole frame.
        std::memset(frame->data[0], 0, size_t(frame->nb_samples) * sizeof(float));
        // The pts counts samples, which matches the 1/sample_rate time base.
        frame->pts = int64_t(i) * frame->nb_samples;
        send = frame;
      }
      ok = avcodec_send_frame(c, send) >= 0;
      while (ok && avcodec_receive_packet(c, packet) >= 0) {
        av_packet_rescale_ts(packet, c->time_base, st->time_base);
        packet->stream_index = 0;
        ok = av_interleaved_write_frame(oc, packet) >= 0;
      }
    }
    ok = ok && av_write_trailer(oc) >= 0;
  } while (false);
  // The output is closed only if avio_open succeeded.
  if (oc && oc->pb) avio_closep(&oc->pb);
  avformat_free_context(oc);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&c);
  return ok;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Mp3Parts SplitMp3(const std::vector<uint8_t>& bytes) {
  Mp3Parts parts;
  size_t begin = 0, end = bytes.size();
  if (bytes.size() >= 10 && std::memcmp(bytes.data(), "ID3", 3) == 0) {
    parts.hasV2 = true;
    // The synchsafe tag size is held in bytes 6 to 9; bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so
    // the audio starts at 267.
    size_t size = size_t(bytes[6] & 0x7F) << 21 | size_t(bytes[7] & 0x7F) << 14 | size_t(bytes[8] & 0x7F) << 7 | (bytes[9] & 0x7F);
    // Bit 0x10 of the flags byte announces a 10-byte footer, and min keeps `begin` inside the file
    // for a size that is too large.
    begin = std::min(bytes.size(), 10 + size + ((bytes[5] & 0x10) ? 10 : 0));
  }
  // An ID3v1 tag is the last 128 bytes of the file and starts with "TAG".
  if (end - begin >= 128 && std::memcmp(bytes.data() + end - 128, "TAG", 3) == 0) {
    parts.hasV1 = true;
    end -= 128;
  }
  // id3lib pads a rewritten tag with zero bytes that lie outside the header's size.
  while (begin < end && bytes[begin] == 0) ++begin;
  parts.audio.assign(bytes.begin() + long(begin), bytes.begin() + long(end));
  return parts;
}

std::string Id3Info(const std::string& path) {
  std::string out;
  // The listing is returned even when id3info fails, and is empty if it could not start.
  Run({"/usr/bin/id3info", path}, &out);
  return out;
}

}  // namespace hub::test
