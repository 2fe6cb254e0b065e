// The four answer words (ok, yes, no, cancel) against every kind of modal
// window a person meets: a dialog with OK and Cancel, one with Yes and No,
// one with neither, and a property sheet.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/driver.h"
#include "platform/ui/ui_window.h"

namespace hub::platform::ui {
namespace {

class AnswerPage : public PropertyPage {
 public:
  AnswerPage() : PropertyPage(DialogTemplate{410, "General", {{10, ControlKind::CheckBox, "On"}}}) {}
  int applied = 0;
  int cancelled = 0;
  void OnOK() override { ++applied; }
  void OnCancel() override { ++cancelled; }
};

// A dialog whose only button is its default, "Close" (id 1093).
class CloseOnlyDialog : public Dialog {
 public:
  CloseOnlyDialog() : Dialog(DialogTemplate{412, "Done", {{1093, ControlKind::Button, "Close"}}}) {}
  int DefaultButton() const override { return 1093; }
  bool OnCommand(int id) override {
    if (id != 1093) return Dialog::OnCommand(id);
    EndModal(1093);
    return true;
  }
};

// A question whose buttons are Yes and No, each ending it with its own id.
class YesNoDialog : public Dialog {
 public:
  YesNoDialog()
      : Dialog(DialogTemplate{411, "Question", {{kIdYes, ControlKind::Button, "Yes"}, {kIdNo, ControlKind::Button, "No"}}}) {}
  bool OnCommand(int id) override {
    if (id != kIdYes && id != kIdNo) return Dialog::OnCommand(id);
    EndModal(id);
    return true;
  }
};

TEST(UiAnswerWords, AnswerEveryDialogAndSheetByItsOwnButtons) {
  struct Case {
    const char* window;
    int answer;
    int result;  // what DoModal gives
  };
  const Case cases[] = {
      {"ok-cancel", kIdOk, kIdOk},       {"ok-cancel", kIdYes, kIdOk},
      {"ok-cancel", kIdNo, kIdCancel},   {"ok-cancel", kIdCancel, kIdCancel},
      {"yes-no", kIdOk, kIdYes},         {"yes-no", kIdYes, kIdYes},
      {"yes-no", kIdNo, kIdNo},          {"yes-no", kIdCancel, kIdNo},
      {"close-only", kIdOk, 1093},       {"close-only", kIdYes, 1093},
      {"close-only", kIdCancel, kIdCancel},
      {"sheet", kIdOk, kIdOk},           {"sheet", kIdYes, kIdOk},
      {"sheet", kIdNo, kIdCancel},       {"sheet", kIdCancel, kIdCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " answered " + ButtonName(c.answer));
    ScopedUiDriver<> ui;
    ui.get()->Push(UiAction::Answer(c.answer));
    const std::string kind = c.window;
    if (kind == "sheet") {
      AnswerPage page;
      PropertySheet sheet("Options");
      sheet.AddPage(&page);
      EXPECT_EQ(sheet.DoModal(), c.result);
      EXPECT_EQ(page.applied, c.result == kIdOk ? 1 : 0);
      EXPECT_EQ(page.cancelled, c.result == kIdOk ? 0 : 1);
    } else if (kind == "close-only") {
      CloseOnlyDialog dialog;
      EXPECT_EQ(dialog.DoModal(), c.result);
    } else if (kind == "yes-no") {
      YesNoDialog dialog;
      EXPECT_EQ(dialog.DoModal(), c.result);
    } else {
      Dialog dialog(DialogTemplate{
          413, "Port", {{kIdOk, ControlKind::Button, "OK"}, {kIdCancel, ControlKind::Button, "Cancel"}}});
      EXPECT_EQ(dialog.DoModal(), c.result);
    }
  }
}

}  // namespace
}  // namespace hub::platform::ui
