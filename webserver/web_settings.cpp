// The web server's settings snapshot.
#include "webserver/web_settings.h"

#include <mutex>
#include <utility>

#include "common/folders.h"
#include "common/settings.h"
#include "common/track_name.h"

namespace hub {
namespace {

struct Snapshot {
  std::mutex mutex;
  uint64_t count = 0;
  std::shared_ptr<const WebSettings> settings;
};

Snapshot& TheSnapshot() {
  static Snapshot* snapshot = new Snapshot;  // outlives every connection thread
  return *snapshot;
}

std::shared_ptr<const WebSettings> ReadWebSettings() {
  auto s = std::make_shared<WebSettings>();
  s->blockRemote = SettingDword("KW_BlockRemote", 0) != 0;
  s->logLocal = SettingDword("KW_LogLocal", 0) != 0;
  s->logRemote = SettingDword("KW_LogRemote", 0) != 0;
  s->logPages = SettingDword("KW_LogPages", 0) != 0;
  ReadSettingString("Gen_AppDataDir", s->appDataDir);
  s->surgecastLimitBytes = uint64_t{SettingDword("KW_SurgecastLimitMB", kDefaultSurgecastLimitMB)} << 20;
  s->surgecastFolder = GetTempFolder(kTempSurgecast);
  ReadSettingString(kTrackFileNameFormatSetting, s->trackFileNameFormat);
  ReadSettingString("KW_TestSkinsDir", s->testSkinsDir);
  ReadSettingString("KW_Skin", s->skin);
  bool hasDisplay = ReadSettingString(kTrackDisplayFormatSetting, s->trackDisplayFormat) != 0;
  bool hasUrl = ReadSettingString(kTrackUrlFormatSetting, s->trackUrlFormat) != 0;
  s->hasLastSearchQuery = ReadSettingString("SQL_LastSearchQuery", s->lastSearchQuery) != 0;
  // A missing key reads apart from every stored text.
  auto kept = [](bool has, const std::string& value) { return has ? "=" + value : std::string(); };
  s->pageSettings = {kept(s->hasLastSearchQuery, s->lastSearchQuery), kept(hasDisplay, s->trackDisplayFormat),
                     kept(hasUrl, s->trackUrlFormat)};
  return s;
}

// The snapshot of the request the calling thread answers, if any.
thread_local std::shared_ptr<const WebSettings> t_requestSettings;

std::shared_ptr<const WebSettings> LatestWebSettings() {
  Snapshot& snap = TheSnapshot();
  // Read before the values: a change made while they are read moves it again,
  // and the next call reads them anew.
  uint64_t count = SettingsChangeCount();
  {
    std::lock_guard lock(snap.mutex);
    if (snap.settings && snap.count == count) return snap.settings;
  }
  // Read outside the lock (the store has its own); the latest reader's values stay.
  auto fresh = ReadWebSettings();
  std::lock_guard lock(snap.mutex);
  snap.settings = fresh;
  snap.count = count;
  return fresh;
}

}  // namespace

std::shared_ptr<const WebSettings> CurrentWebSettings() {
  if (t_requestSettings) return t_requestSettings;
  return LatestWebSettings();
}

WebSettingsForRequest::WebSettingsForRequest() : previous_(std::exchange(t_requestSettings, LatestWebSettings())) {}

void WebSettingsForRequest::Refresh() {
  if (t_requestSettings) t_requestSettings = LatestWebSettings();
}

WebSettingsForRequest::~WebSettingsForRequest() { t_requestSettings = std::move(previous_); }

}  // namespace hub
