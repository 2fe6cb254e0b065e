// Manager start-up and message loop.
#include "manager/app/manager_app.h"

#include <filesystem>
#include <system_error>

#include "common/folders.h"
#include "common/product_profile.h"
#include "common/settings.h"
#include "common/shell_routines.h"
#include "common/text.h"
#include "platform/kernel/clock.h"
#include "platform/ui/pump.h"
#include "platform/ui/ui_types.h"
#include "webserver/skins.h"

namespace hub {
namespace {

using namespace hub::platform;
namespace fs = std::filesystem;

constexpr uint32_t kInfo = ui::kMbIconInformation;
constexpr uint32_t kSwRestore = 9;
// How long a second copy waits for the first one's window to appear.
constexpr uint32_t kPreviousWindowWaitMs = 10000;

// Brings the window forward: it is told so with WM_ACTIVATE.
void BringForward(WindowHandle window) {
  // An instance that ended since it was found has nothing left to show.
  (void)PostWindowMessage(window, kWmActivate, 1, kSwRestore);
}

}  // namespace

// The extension is compared case-insensitively with the profile's, which must include its dot. The
// copy is named with the lowered extension: for example, "Blue.SKN" is stored as "skins/Blue.skn",
// overwriting any earlier copy.
bool RegisterSkinFile(std::string_view pathText) {
  const ProductProfile& profile = TheProductProfile();
  const fs::path path{std::string(pathText)};
  const std::string stem = path.stem().string();
  const std::string extension = AsciiLower(path.extension().string());
  if (extension != AsciiLower(profile.skinExtension)) {
    char buf[2048];
    // snprintf truncates an over-long path to fit the 2048-byte buffer.
    std::snprintf(buf, sizeof buf, "The file \"%s\" does not appear to be a valid %s Skin file.",
                  std::string(pathText).c_str(), profile.webServerName.c_str());
    ShowTopmostMessage(buf, kInfo);
    return false;
  }
  const std::string appData = SettingString("Gen_AppDataDir", "");
  const std::string shownName = stem + extension;
  if (appData.empty()) {
    ShowTopmostMessage("Glimmet Skin \"" + shownName + "\" could not be registered: no application data folder is set.",
                       kInfo);
    return false;
  }
  const fs::path skins = fs::path(appData) / "skins";
  std::error_code ec;
  // An existing folder is not an error. The copy runs only if the folder could be made, and one
  // error code reports whichever step failed.
  fs::create_directories(skins, ec);
  if (!ec) fs::copy_file(path, skins / (stem + extension), fs::copy_options::overwrite_existing, ec);
  if (ec) {
    ShowTopmostMessage("Glimmet Skin \"" + shownName + "\" could not be registered: " + ec.message() + ".", kInfo);
    return false;
  }
  ShowTopmostMessage("Glimmet Skin \"" + shownName + "\" has been registered.", kInfo);
  return true;
}

// Answers 1 only when no window of the class exists and the class registers. Finding another
// window brings it forward and answers 0, as does a failed registration.
int ActivatePreviousInstance(std::string_view className, WindowProc proc) {
  if (WindowHandle other = FindWindowByClass(className)) {
    BringForward(other);
    return 0;
  }
  return RegisterWindowClass(className, std::move(proc)).ok() ? 1 : 0;
}

// The window is destroyed in the body, before any member the destructor would otherwise destroy
// first.
KestroManagerApp::~KestroManagerApp() { mainWindow_.reset(); }

// Answering false ends the program without entering Run. The checks run in order: install result,
// skin registration, instance lock, previous window, main window.
bool KestroManagerApp::InitInstance(const char* argv0, std::string_view commandLine) {
  ProductProfile& profile = TheProductProfile();
  FillProductProfileFromModule(profile, ModuleInstance::FromProgram(argv0));

  // A missing setting reads as 0 and is treated the same as a failed install.
  if (SettingDword("Vad_InstallResult", 0) == 0) {
    ShowTopmostMessage(profile.managerName + " could not start.  No device support options were detected.\n\n" +
                           profile.displayName +
                           " may not have been properly installed.  Please make sure you are installing\nunder the "
                           "Windows user account in which you will be running " +
                           profile.displayName + ".\n\n" +
                           "If you keep getting this message, please contact our technical support\n" +
                           "and refer to error code 629 so we can help you get the problem resolved.",
                       kInfo);
    return false;
  }

  // Everything after "-s", with quotes removed and trimmed, is the skin path. The program always
  // ends afterwards, whether or not registration succeeded.
  if (size_t at = commandLine.find("-s"); at != std::string_view::npos) {
    std::string rest(commandLine.substr(at + 2));
    std::erase(rest, '"');
    RegisterSkinFile(TrimWhitespace(rest));
    return false;
  }

  // One copy per product: the lock is held for the process lifetime, so a
  // copy starting at the same moment waits for this one's window instead.
  instanceLock_.emplace(FileLock::Named("manager" + profile.objectNameCode));
  // The lock is held elsewhere. Every 20 ms for up to 10 seconds, this copy looks for the holder's
  // window and brings it forward. Either way, this copy ends.
  if (!instanceLock_->TryLock()) {
    const uint64_t end = TickCount64() + kPreviousWindowWaitMs;
    while (TickCount64() < end) {
      if (WindowHandle other = FindWindowByClass(profile.windowClassName)) {
        BringForward(other);
        return false;
      }
      SleepMs(20);
    }
    return false;
  }

  // Even with the lock held, an existing window of the class stops start-up. Registration of the
  // class happens only here.
  if (ActivatePreviousInstance(profile.windowClassName, &KestroManagerWnd::ClassProc) == 0) return false;
  mainWindow_ = std::make_unique<KestroManagerWnd>(driverFactory_);
  if (!mainWindow_->Create()) return false;

  // Each temp subfolder is made empty at start, before the default skin is installed.
  for (std::string_view sub : {kTempTx2Pc, kTempPipecast, kTempSurgecast, kTempSkin}) MakeCleanTempFolder(sub);
  InstallDefaultSkin(ShippedDefaultSkin());
  return true;
}

int KestroManagerApp::Run() {
  int exitCode = 0;
  Message msg;
  for (;;) {
    // The 50 ms limit lets ProcessPendingUiWork run at least about that often, even when no
    // messages arrive.
    MessageWait wait = WaitWindowMessage(msg, 50);
    if (wait == MessageWait::Quit) {
      // The quit message's wParam becomes the program's exit code.
      exitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (wait == MessageWait::Message) DispatchWindowMessage(msg);
    ui::ProcessPendingUiWork();
  }
  // The main window is destroyed before Run returns, not left for the destructor.
  mainWindow_.reset();
  return exitCode;
}

}  // namespace hub
