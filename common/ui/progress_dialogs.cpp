// The progress window and the name prompt.
#include "common/ui/progress_dialogs.h"

#include "common/shell_routines.h"

namespace hub {

using namespace platform::ui;

// The window starts with a static status line reading "Preparing to delete..." above a progress
// bar. Begin can replace that text, and SetStatus changes it later.
CDeleteDialog::CDeleteDialog()
    : Dialog(DialogTemplate{kTemplate,
                            "Deleting...",
                            {{kStatus, ControlKind::Static, "Preparing to delete..."},
                             {kProgress, ControlKind::Progress, ""}},
                            260,
                            70}) {}

// Destroys any window still open, so a dialog that goes out of scope mid-work does not leave a
// top-most window behind. End does nothing when no window exists.
CDeleteDialog::~CDeleteDialog() { End(); }

void CDeleteDialog::Begin(std::string_view caption, int count, std::string_view status) {
  Create(0);
  SetCaption(caption);
  // An empty `status` keeps the template's "Preparing to delete..." line.
  if (!status.empty()) SetStatus(status);
  Progress& bar = Ctl<Progress>(kProgress);
  // The bar is set before the window shows, so the first drawing is already right.
  bar.SetRange(0, count);
  bar.SetStep(1);
  bar.SetPos(0);
  CenterOnScreen();
  SetTopmost(true);
  Show(true);
  // Pending messages are handled once here, so the window can draw before the caller starts its
  // long work on the same thread.
  PumpMessages();
}

void CDeleteDialog::SetStatus(std::string_view text) {
  // FindControl answers null when no window has been made yet or it was ended; then the text is
  // dropped.
  if (Control* c = FindControl(kStatus)) c->SetText(text);
}

void CDeleteDialog::Step() {
  // Moves the bar by the step of 1 set in Begin. Before Begin or after End there is no bar, and
  // nothing happens.
  if (Progress* bar = Bar()) bar->StepIt();
}

Progress* CDeleteDialog::Bar() const { return Get<Progress>(kProgress); }

void CDeleteDialog::End() {
  // The Exists check means a second End does nothing. This covers an explicit End followed by the
  // destructor.
  if (!Exists()) return;
  Show(false);
  DestroyWindow();
}

CNameDlg::CNameDlg(WindowHandle parent)
    : Dialog(DialogTemplate{kTemplate,
                            "Please provide a name.",
                            {{kNameEdit, ControlKind::Edit, ""},
                             {kIdOk, ControlKind::Button, "OK"},
                             {kIdCancel, ControlKind::Button, "Cancel"}},
                            220,
                            80},
             parent) {}

void CNameDlg::DoDataExchange(DataExchange& dx) { dx.Text(kNameEdit, name); }

}  // namespace hub
