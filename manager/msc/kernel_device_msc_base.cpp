// Device-wide behaviour of mass-storage players: the requests' messages,
// the user interface, the player's own files, identity, names, storage sizes
// and playback. Connecting and losing the player are in
// kernel_device_msc_connection.cpp, saving in kernel_device_msc_save.cpp.
#include "manager/msc/kernel_device_msc_base.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/kdp_request_table.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "common/text.h"
#include "common/utf16.h"
#include "platform/fs/attributes.h"
#include "platform/fs/whole_file.h"

namespace fs = std::filesystem;

namespace hub {
namespace {

// Requests being dispatched on this thread; their messages wait for the outermost one.
thread_local int tlsDispatchDepth = 0;

// The UI of a device whose driver is not of the family (none in the program).
DeviceUi& FallbackUi() {
  static QuietDeviceUi ui;
  return ui;
}

}  // namespace

uint32_t StorageKilobytes(uint64_t bytes) {
  uint64_t kb = bytes / 1024;
  return static_cast<uint32_t>(kb > 0xFFFFFFFFull ? 0xFFFFFFFFull : kb);
}

KernelDriverMSCBase::KernelDriverMSCBase()
    : KernelDriver("Base Driver"), ui_(std::make_unique<QuietDeviceUi>()) {}

KernelDriverMSCBase::~KernelDriverMSCBase() = default;

KernelDeviceMSCBase::KernelDeviceMSCBase(KernelDriver* driver, const KernelId& idA, const KernelId& idB)
    : KernelDevice(driver, idA, idB),
      placement_(
          [this](const SBTrackV100& track) {
            TrackTargetPath place;
            BuildTargetPath(&track, place.folder, place.name, place.extension);
            return place;
          },
          [this] { return GetAudioRoot(); }, [this](const std::string& native) { return copier_.IsPending(native); },
          family_.deviceNoun),
      notes_(TextItemKind::Notes, [this](std::string_view p) { return PlayerConnection::Resolve(textRoot_, p); },
             [this](std::string_view text) { SetNotice(text); }),
      contacts_(TextItemKind::Contacts, [this](std::string_view p) { return PlayerConnection::Resolve(textRoot_, p); },
                [this](std::string_view text) { SetNotice(text); }) {}

KernelDeviceMSCBase::~KernelDeviceMSCBase() {
  copier_.Shutdown();
  ShowQueuedMessages();
}

void KernelDeviceMSCBase::AttachWorkers(MscDeviceWorkers* workers) {
  std::lock_guard lock(workersMutex_);
  workers_ = workers;
}

void KernelDeviceMSCBase::DispatchRequest(KdpBlock& block) {
  struct Depth {
    Depth() { ++tlsDispatchDepth; }
    ~Depth() { --tlsDispatchDepth; }
  };
  {
    Depth depth;
    KernelDevice::DispatchRequest(block);
  }
  if (tlsDispatchDepth == 0) ShowQueuedMessages();
}

void KernelDeviceMSCBase::QueueMessage(std::string text, bool topmost) {
  std::lock_guard lock(messagesMutex_);
  messages_.push_back({std::move(text), topmost});
}

bool KernelDeviceMSCBase::HasQueuedMessages() {
  std::lock_guard lock(messagesMutex_);
  return !messages_.empty();
}

void KernelDeviceMSCBase::ShowQueuedMessagesOutsideRequests() {
  if (tlsDispatchDepth == 0) ShowQueuedMessages();
}

void KernelDeviceMSCBase::ShowQueuedMessages() {
  std::vector<UserMessage> pending;
  {
    std::lock_guard lock(messagesMutex_);
    pending.swap(messages_);
  }
  for (const UserMessage& m : pending) ShowMessageBox(m);
}

DeviceUi& KernelDeviceMSCBase::Ui() const {
  auto* driver = dynamic_cast<KernelDriverMSCBase*>(Driver());
  return driver ? driver->Ui() : FallbackUi();
}

void KernelDeviceMSCBase::ShowMessageBox(const UserMessage& message) { Ui().ShowMessage(message); }

std::unique_ptr<ShoeboxProgressMonitor> KernelDeviceMSCBase::MakeProgress(const std::string& text, int range) {
  return Ui().MakeProgress(text, range);
}

bool KernelDeviceMSCBase::IsSystemFileUnder(std::string_view root, std::string_view playerPath) const {
  if (playerPath.size() < 2 || !EqualsNoCase(playerPath.substr(0, 2), root.substr(0, 2))) return false;
  // The path below the root as the file system walks it: no ".", "..", or doubled separators.
  std::vector<std::string> parts;
  std::vector<std::string> split;
  SplitString(split, playerPath.substr(2), "\\/");
  for (std::string& part : split) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return false;
  if (parts.size() > 1 && EqualsNoCase(parts[0], family_.playlistFolder)) return true;
  std::string rest;
  for (const std::string& part : parts) rest += (rest.empty() ? "" : "\\") + part;
  std::string database = family_.databaseSubfolder + family_.databaseFileName;
  auto sameOrTemporary = [&](const std::string& name) {
    return !name.empty() && (EqualsNoCase(rest, name) || EqualsNoCase(rest, name + ".tmp"));
  };
  if (sameOrTemporary(database) || sameOrTemporary(database + ".copies") || sameOrTemporary(family_.rebuildMarker))
    return true;
  // "<database>.bak" and "<database>.<time>.bak".
  if (rest.size() >= database.size() + 4 && EqualsNoCase(rest.substr(0, database.size() + 1), database + ".") &&
      EqualsNoCase(rest.substr(rest.size() - 4), ".bak"))
    return true;
  for (const std::string& own : family_.ownFiles)
    if (sameOrTemporary(own)) return true;
  return false;
}

void KernelDeviceMSCBase::GetDriverName() { SetNotice(Driver() ? Driver()->GetText() : "Base Driver"); }

bool KernelDeviceMSCBase::DispatchHoldsLock(uint32_t /*opcode*/) const { return false; }

void KernelDeviceMSCBase::SetWatchPeriod(std::chrono::milliseconds period) {
  watchPeriodMs_ = period.count();
  std::lock_guard lock(workersMutex_);
  if (workers_) workers_->WatchPeriodChanged();
}

void KernelDeviceMSCBase::RearmNotDetectedMessage() {
  DeviceLock lock(Mutex());
  notDetectedShown_ = 0;
}

std::string KernelDeviceMSCBase::GetDeviceId() {
  uint32_t serial = 0;
  (void)platform::VolumeLabelAndSerial(platform::kSystemDriveRoot, nullptr, &serial);  // always bound; zeros if not
  // The hardware-profile part is all zeros on systems other than the one that had it.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%02X%02X%02X%02X%s", family_.deviceIdPrefix.c_str(), serial & 0xFF,
                (serial >> 8) & 0xFF, (serial >> 16) & 0xFF, (serial >> 24) & 0xFF, "000000000000000000");
  return buf;
}

std::string KernelDeviceMSCBase::GetOwnerName() {
  DeviceLock lock(Mutex());
  return Utf16ToUtf8(database_->OwnerName());
}

int KernelDeviceMSCBase::SetOwnerName(std::string_view name) {
  const Connection live = connection_.Live();
  DeviceLock lock(Mutex());
  connection_.Require(live);
  database_->SetOwnerName(Utf8ToUtf16(name));
  return 0;
}

std::string KernelDeviceMSCBase::GetRootPath() { return connection_.Root(); }

int KernelDeviceMSCBase::ClearDatabase() {
  DeviceLock lock(Mutex());
  database_->Clear();
  InvalidateCaches();
  MarkModified();
  return 0;
}

// The space of the root held since connect: asked before every file sent, so
// without a fresh read of the mount table and the settings each time.
// The volume's space is asked for without the lock, through the root held at connect.
int KernelDeviceMSCBase::GetStorageTotalKB() {
  const std::shared_ptr<platform::PlayerRoot> playerRoot = connection_.Held().playerRoot;
  platform::DiskSpace space;
  if (!playerRoot || !playerRoot->Space(space).ok()) return 0;
  return static_cast<int>(StorageKilobytes(space.totalBytes));
}

int KernelDeviceMSCBase::GetStorageFreeKB() {
  const std::shared_ptr<platform::PlayerRoot> playerRoot = connection_.Held().playerRoot;
  platform::DiskSpace space;
  if (!playerRoot || !playerRoot->Space(space).ok()) return 0;
  return static_cast<int>(StorageKilobytes(space.freeBytes));
}

std::string KernelDeviceMSCBase::GetFamilyCode(const KernelId&) { return family_.familyCode; }

std::string KernelDeviceMSCBase::GetDeviceAppDataPath() {
  Connection at;
  {
    DeviceLock lock(Mutex());
    at = connection_.Held();
  }
  std::string path = at.root + ".apml";
  PlayerFileWork("app data folder");
  auto native = PlayerConnection::Resolve(at.playerRoot, path);
  if (!native) return {};
  std::error_code ec;
  if (!fs::is_directory(*native, ec)) fs::create_directory(*native, ec);
  // Only keeps the folder out of the player's listings; the folder itself is what counts.
  (void)platform::WriteFileAttributes(*native, platform::kAttributeHidden | platform::kAttributeSystem);
  return path;
}

int KernelDeviceMSCBase::PlayTrack(const KernelId& track) {
  DeviceLock lock(Mutex());
  currentTrack_ = track;
  stopped_ = 0;
  return 0;
}

int KernelDeviceMSCBase::EnqueueTrack(const KernelId& track) {
  DeviceLock lock(Mutex());
  if (!TrackOf(track)) return 1;
  return KernelDevice::EnqueueTrack(track);
}

int KernelDeviceMSCBase::StopPlayback() {
  DeviceLock lock(Mutex());
  stopped_ = 1;
  return 0;
}

std::string KernelDeviceMSCBase::GetAudioRoot() { return SettingString("MS_AudioRoot", ""); }

}  // namespace hub
