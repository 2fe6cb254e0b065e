/*
 * Builds the options property sheet by deciding which named pages apply to the current product and
 * device, then creating one page object per name and showing them modally in a tree-style sheet.
 * OptionPageSet depends only on the PageSetQuery it is given, so the page list can be worked out
 * without a device. ShowOptionsSheet fills that query from the product profile, the connected
 * client and its capability answers, then maps each name to its page class. ShowPipecastSheet
 * opens a plain sheet holding only the Pipecast page.
 */
#include "shell/options/options_sheet.h"

#include <memory>

#include "common/product_profile.h"
#include "common/ui/tree_prop_sheet.h"
#include "platform/ui/ui_types.h"
#include "shell/namespace/the_client.h"
#include "shell/options/option_pages.h"
#include "shell/options/opt_album_art.h"
#include "shell/options/opt_jukebox_synchro.h"
#include "shell/options/opt_pipecast.h"
#include "shell/options/opt_sonvert.h"

namespace hub {
namespace ui = platform::ui;
namespace {

// Calls one yes/no member of the client device and treats any nonzero answer as true. A
// std::exception from the client counts as false, so a failing capability query removes pages
// instead of stopping the sheet from opening.
bool AskDevice(int (KernelDevice::*question)()) {
  try {
    return (TheClient().*question)() != 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Always returns 5, so the album-art test in OptionPageSet ends up depending only on the product
// number.
int OsMajorVersion() { return 5; }

// The order of the push_back calls is the tab order, with General always first and About always
// last. For example, product 4 on device 7 with tag search and copy-to-computer but no memory
// segments gives General, Pellmar, Jukebox, JukeboxTagHandling, JukeboxSynchro, AlbumArt,
// Transfers, Sonvert, TransfersTranscode, Pipecast, About.
std::vector<std::string> OptionPageSet(const PageSetQuery& q) {
  std::vector<std::string> pages = {"OptGeneral"};
  if (q.deviceNumber == 7) pages.push_back("OptPellmar");
  if (q.deviceNumber == 5) pages.push_back("OptMuvo");
  if (q.deviceNumber == 8) pages.push_back("OptMuvoNX");
  if (q.deviceNumber == 1 && q.keyWord == 0) pages.push_back("OptNomadII");
  if (q.tagSearch) {
    pages.push_back("OptJukebox");
    // Product 9 keeps the Jukebox page but drops tag handling, synchro, transfers and both
    // conversion pages.
    if (q.product != 9) {
      pages.push_back("OptJukeboxTagHandling");
      pages.push_back("OptJukeboxSynchro");
    }
  }
  if (q.product == 4 && q.osMajor == 5) pages.push_back("OptAlbumArt");
  if (q.product != 9) pages.push_back("OptTransfers");
  if (q.deviceNumber == 10) pages.push_back("OptIHP");
  // Device 12 always gets this page; device 11 gets it only when keyWord is 0.
  if (q.deviceNumber == 12 || (q.deviceNumber == 11 && q.keyWord == 0)) pages.push_back("OptXclef");
  if (q.product != 9) {
    pages.push_back("OptSonvert");
    pages.push_back("OptTransfersTranscode");
  }
  // Requires copy-to-computer support and the absence of memory segments.
  if (q.copyToComputer && !q.memorySegments) pages.push_back("OptPipecast");
  pages.push_back("OptAbout");
  return pages;
}

void ShowOptionsSheet(ui::WindowHandle owner) {
  const ProductProfile& profile = TheProductProfile();
  PageSetQuery q;
  q.product = profile.productNumber;
  q.deviceNumber = ClientDeviceNumber();
  q.keyWord = ClientOwnId().key[0];
  q.tagSearch = AskDevice(&KernelDevice::SupportsTagSearch);
  q.copyToComputer = AskDevice(&KernelDevice::SupportsCopyToComputer);
  q.memorySegments = AskDevice(&KernelDevice::HasMemorySegments);
  q.osMajor = OsMajorVersion();

  // The pages are declared before the sheet, so they are destroyed after it; the sheet only holds
  // the raw pointers passed to AddPage.
  std::vector<std::unique_ptr<ui::PropertyPage>> pages;
  const std::string& label = profile.deviceLabel;
  for (const std::string& name : OptionPageSet(q)) {
    std::unique_ptr<ui::PropertyPage> page;
    if (name == "OptGeneral") page = std::make_unique<OptGeneral>();
    else if (name == "OptPellmar") page = std::make_unique<OptPellmar>();
    else if (name == "OptMuvo") page = std::make_unique<OptMuvo>();
    else if (name == "OptMuvoNX") page = std::make_unique<OptMuvoNX>();
    else if (name == "OptNomadII") page = std::make_unique<OptNomadII>();
    else if (name == "OptJukebox") {
      page = std::make_unique<OptJukebox>();
      // The Jukebox tab is captioned with the bare device label, except that the label "Pellmar"
      // gives "Display and Playlists". The other device tabs below use the label as a prefix, so a
      // label "X" gives "X::Tag Handling".
      page->SetTabCaption(label == "Pellmar" ? "Display and Playlists" : label);
    } else if (name == "OptJukeboxTagHandling") {
      page = std::make_unique<OptJukeboxTagHandling>();
      page->SetTabCaption(label + "::Tag Handling");
    } else if (name == "OptJukeboxSynchro") {
      page = std::make_unique<OptJukeboxSynchro>();
      page->SetTabCaption(label + "::Velomatch");
    } else if (name == "OptAlbumArt") {
      page = std::make_unique<OptAlbumArt>();
      page->SetTabCaption(label + "::Album Art");
    } else if (name == "OptTransfers") page = std::make_unique<OptTransfers>();
    else if (name == "OptIHP") page = std::make_unique<OptIHP>();
    else if (name == "OptXclef") page = std::make_unique<OptXclef>();
    else if (name == "OptSonvert") page = std::make_unique<OptSonvert>();
    else if (name == "OptTransfersTranscode") page = std::make_unique<OptTransfersTranscode>();
    else if (name == "OptPipecast") page = std::make_unique<OptPipecast>();
    else if (name == "OptAbout") page = std::make_unique<OptAbout>();
    // A name with no branch above leaves page null and is skipped, so a name added to
    // OptionPageSet shows no tab until it is mapped here too.
    if (page) pages.push_back(std::move(page));
  }
  TreePropSheet::CTreePropSheet sheet(profile.explorerName + " Options", owner);
  sheet.SetTreeMode(true, true, false);
  // Keeps the sheet's existing flags and adds the no-Apply-Now flag.
  sheet.SetFlags(sheet.Flags() | ui::kPshNoApplyNow);
  for (auto& page : pages) sheet.AddPage(page.get());
  sheet.DoModal();
}

void ShowPipecastSheet(ui::WindowHandle owner) {
  // The page is declared before the sheet, so it outlives the sheet that points to it.
  OptPipecast page;
  ui::PropertySheet sheet(TheProductProfile().explorerName + " Options", owner);
  sheet.SetFlags(sheet.Flags() | ui::kPshNoApplyNow);
  sheet.AddPage(&page);
  sheet.DoModal();
}

}  // namespace hub
