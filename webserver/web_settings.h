// The settings the web server reads while it answers, kept as one snapshot
// that is read again only when a setting changed (here or in another
// process), so a request costs no settings read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  std::string testSkinsDir;  // "KW_TestSkinsDir"
  std::string skin;          // "KW_Skin" as stored
  // The patterns of a page's track names and addresses (empty: the default).
  std::string trackDisplayFormat;
  std::string trackUrlFormat;
  bool hasLastSearchQuery = false;
  std::string lastSearchQuery;  // "SQL_LastSearchQuery"
  // The settings a page run reads, as a kept page remembers them ("=" and
  // the value, or empty when not set; see PageSettings).
  std::vector<std::string> pageSettings;
};

// The snapshot as of the latest change, or the calling thread's request's
// (WebSettingsForRequest) while it is answered.
std::shared_ptr<const WebSettings> CurrentWebSettings();

// Holds one snapshot for the calling thread while a request is answered: a
// request looks for changes once, and all its parts see the same settings.
class WebSettingsForRequest {
 public:
  WebSettingsForRequest();
  // After the request itself changed a setting (a skin chosen): the rest of
  // it sees the change.
  static void Refresh();
  ~WebSettingsForRequest();
  WebSettingsForRequest(const WebSettingsForRequest&) = delete;
  WebSettingsForRequest& operator=(const WebSettingsForRequest&) = delete;

 private:
  std::shared_ptr<const WebSettings> previous_;
};

}  // namespace hub
