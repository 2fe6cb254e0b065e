// PasteToDevice: the clipboard's file list handed to StageTransferToDevice.
#include "shell/transfer/paste.h"

#include <string>
#include <vector>

#include "common/shell_routines.h"
#include "platform/shell/clipboard.h"
#include "platform/shell/clipboard_format.h"
#include "platform/shell/drop_files.h"
#include "platform/ui/ui_types.h"
#include "shell/namespace/pidl_access.h"
#include "shell/namespace/the_client.h"
#include "shell/transfer/send_to.h"

namespace hub {

void PasteToDevice(platform::LPCITEMIDLIST folder) {
  // The destination stays 0 unless the client has memory segments. In that case the pasted-to
  // folder's last item must be a segment, and its id becomes the destination.
  KernelId destination(0);
  try {
    if (TheClient().HasMemorySegments()) {
      bool segment = false;
      try {
        // A failure to read the last item is treated the same as an item that is not a segment.
        PidlItem last = PidlItem::LastOf(folder);
        segment = last.Kind() == FolderSegment;
        if (segment) destination = last.Id();
      } catch (const CPidlException&) {
        segment = false;
      }
      if (!segment) {
        Inform("Please paste files to either the Internal Memory or SmartMedia Card folders.");
        return;
      }
    }
  } catch (const std::exception& e) {
    // Any other failure while querying the client is reported, and nothing is pasted.
    ReportClientException("", e);
    return;
  }

  platform::ComPtr<platform::IDataObject> clip;
  // Only a file list (CF_HDROP) on the clipboard can be pasted.
  if (platform::OleGetClipboard(clip.Put()) != platform::S_OK || !platform::OffersFormat(clip.get(), platform::CF_HDROP)) {
    Inform("There is nothing in the clipboard that can be pasted to your device.");
    return;
  }
  auto bytes = platform::TakeFormatBytes(clip.get(), platform::CF_HDROP);
  // Missing bytes and an unparseable list both end in the "invalid" message.
  auto names = bytes ? platform::ParseDropFiles(bytes->data(), bytes->size()) : std::nullopt;
  if (!names) {
    Inform("Paste object is invalid.");
    return;
  }
  if (names->empty()) {
    Inform("Did not find any files to paste.");
    return;
  }
  // This only stages the request; the transfer itself runs in the launched program.
  StageTransferToDevice(destination, *names);
}

}  // namespace hub
