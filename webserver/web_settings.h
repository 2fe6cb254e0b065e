// The settings the web server reads while it answers, kept as one snapshot
// that is read again only when a setting changed (here or in another
// process), so a request costs no settings read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace hub {

// What the stream handler keeps of its temporary copies by default, and the
// part of the temporary folder's free space it never exceeds.
inline constexpr uint32_t kDefaultSurgecastLimitMB = 256;
inline constexpr uint64_t kSurgecastFreeSpaceDivisor = 10;

struct WebSettings {
  bool blockRemote = false;  // "KW_BlockRemote"
  bool logLocal = false;     // "KW_LogLocal"
  bool logRemote = false;    // "KW_LogRemote"
  bool logPages = false;     // "KW_LogPages"
  std::string appDataDir;    // "Gen_AppDataDir"; empty when not set
  // "KW_SurgecastLimitMB": the bytes the "surgecast" folder may hold in copies
  // nobody streams.
  uint64_t surgecastLimitBytes = uint64_t{kDefaultSurgecastLimitMB} << 20;
  std::string surgecastFolder;  // with its final "/"
  // "JB_Tx2PC_FilenameFormat": the pattern of a streamed track's file name (empty: the default).
  std::string trackFileNameFormat;
};

// The snapshot as of the latest change; callers keep it for one request.
std::shared_ptr<const WebSettings> CurrentWebSettings();

}  // namespace hub
