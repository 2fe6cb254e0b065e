// What the benchmarks of the web server's pages share: a scratch folder with
// private settings and a copy of the default skin, and a client's fetch.
#pragma once

#include <cstdint>
#include <string>

namespace hub::bench {

// Made before anything reads a setting; the folder and all in it go with it.
class PageBenchFolder {
 public:
  PageBenchFolder();
  ~PageBenchFolder();
  PageBenchFolder(const PageBenchFolder&) = delete;
  PageBenchFolder& operator=(const PageBenchFolder&) = delete;

  // The selected skin's folder (a copy of the default skin).
  std::string SkinFolder() const { return skins_ + "/Default"; }
  // Writes `text` as a plain file of the skin: a page's bytes sent as a file, the reference.
  void WriteSkinFile(const std::string& name, const std::string& text) const;

 private:
  std::string dir_;
  std::string skins_;
};

// One GET on a connection of its own. The body's size, or -1 when the
// answer was not 200 (said on the error output); the body itself when asked.
long FetchPage(uint16_t port, const std::string& path, std::string* body = nullptr);

}  // namespace hub::bench
