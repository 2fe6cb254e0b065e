// bench_picture [--read] FILE: what one picture costs the art view: the file
// read, decoded and scaled to 150 x 150 (with --read: only read, the
// reference). Prints the time; run.sh runs it under /usr/bin/time -v for the
// peak memory, on the worst pictures the bounds let through.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fs/whole_file.h"
#include "platform/media/image.h"

int main(int argc, char** argv) {
  const bool readOnly = argc == 3 && std::strcmp(argv[1], "--read") == 0;
  if (argc != 2 && !readOnly) {
    std::fprintf(stderr, "usage: bench_picture [--read] FILE\n");
    return 2;
  }
  const std::string path = argv[argc - 1];
  const auto start = std::chrono::steady_clock::now();
  std::string outcome;
  if (readOnly) {
    std::vector<uint8_t> bytes;
    const bool read = hub::platform::ReadWholeFile(path, hub::platform::media::kMaxPictureFileBytes, bytes).ok();
    outcome = read ? std::to_string(bytes.size()) + " bytes read" : "not read";
  } else {
    std::string error;
    auto picture = hub::platform::media::LoadPicture(path, &error);
    if (picture) {
      outcome = std::to_string(picture->width) + " x " + std::to_string(picture->height) + " decoded";
      const auto scaled = hub::platform::media::ScalePicture(*picture, 150, 150);
      outcome += scaled.width == 150 ? ", scaled" : ", not scaled";
    } else {
      outcome = "refused: " + error;
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-40s %8.1f ms  %s\n", path.substr(path.find_last_of('/') + 1).c_str(), ms, outcome.c_str());
  return 0;
}
