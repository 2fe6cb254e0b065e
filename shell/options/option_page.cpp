/*
 * Provides the shared base for option pages. Each page lists SettingDefs, which the constructor
 * reads from storage into the dwords_ and texts_ maps, keyed by setting name. DoDataExchange moves
 * those values to and from the bound controls, then calls ExchangeMore for controls the page
 * handles itself. OnApply runs UpdateData, BeforeWrite, WriteAll and WriteMore in that order, and
 * keeps the sheet open when any of the first three fails. Dword and Text return references into
 * the maps, so pages edit values in place, and a name not in the page's list throws logic_error.
 */
#include "shell/options/option_page.h"

#include <algorithm>
#include <stdexcept>

#include "common/settings.h"
#include "common/shell_routines.h"
#include "platform/ui/controls.h"

namespace hub {
namespace ui = platform::ui;

SettingDef CheckSetting(const char* name, uint32_t def, int control, bool radio) {
  SettingDef s{name, SettingDef::Type::Dword};
  s.dwordDefault = def;
  s.control = control;
  // Check and Radio bindings are both exchanged through dx.Check; the flag only records which kind
  // the control is.
  s.bind = radio ? SettingDef::Bind::Radio : SettingDef::Bind::Check;
  return s;
}

SettingDef TextSetting(const char* name, const char* def, int control, bool keptNonEmpty) {
  SettingDef s{name, SettingDef::Type::Text};
  s.textDefault = def;
  s.control = control;
  // Control 0 means the text is stored but never shown. With keptNonEmpty, an empty stored text is
  // replaced by the default when read.
  s.bind = control ? SettingDef::Bind::Text : SettingDef::Bind::None;
  s.keptNonEmpty = keptNonEmpty;
  return s;
}

OptionPage::OptionPage(ui::DialogTemplate dialogTemplate, std::vector<SettingDef> settings)
    : PropertyPage(std::move(dialogTemplate)), settings_(std::move(settings)) {
  // Reading happens at construction, so a derived constructor can use Dword and Text straight
  // away, as OptPipecast does.
  ReadAll();
}

void OptionPage::ReadAll() {
  for (const SettingDef& s : settings_) {
    if (s.type == SettingDef::Type::Dword) {
      uint32_t v = s.dwordDefault;
      ReadSettingDword(s.name, v);
      int value = static_cast<int>(v);
      // A ranged value outside min..max is replaced by outside, not clamped: with range 0..10, a
      // stored 15 becomes outside. A stored 0xFFFFFFFF reads as -1.
      if (s.ranged && (value < s.min || value > s.max)) value = s.outside;
      dwords_[s.name] = value;
    } else {
      std::string v = s.textDefault;
      ReadSettingString(s.name, v);
      if (s.keptNonEmpty && v.empty()) v = s.textDefault;
      texts_[s.name] = v;
    }
  }
}

int& OptionPage::Dword(const std::string& name) {
  auto it = dwords_.find(name);
  if (it == dwords_.end()) throw std::logic_error("no setting " + name + " on this page");
  return it->second;
}

std::string& OptionPage::Text(const std::string& name) {
  auto it = texts_.find(name);
  if (it == texts_.end()) throw std::logic_error("no setting " + name + " on this page");
  return it->second;
}

void OptionPage::DoDataExchange(ui::DataExchange& dx) {
  for (const SettingDef& s : settings_) {
    if (!s.control) continue;
    switch (s.bind) {
      case SettingDef::Bind::Check:
      case SettingDef::Bind::Radio: dx.Check(s.control, Dword(s.name)); break;
      case SettingDef::Bind::Int:
        if (s.ranged) dx.IntRange(s.control, Dword(s.name), s.min, s.max);
        else dx.Int(s.control, Dword(s.name));
        break;
      case SettingDef::Bind::Text: dx.Text(s.control, Text(s.name)); break;
      case SettingDef::Bind::ComboIndex: {
        auto& combo = Ctl<ui::ComboBox>(s.control);
        if (dx.Saving()) {
          // A combo with no selection (-1) leaves the stored index unchanged.
          if (combo.CurSel() >= 0) Dword(s.name) = combo.CurSel();
        } else {
          combo.SetCurSel(Dword(s.name));
        }
        break;
      }
      case SettingDef::Bind::ComboText: dx.ComboText(s.control, Text(s.name)); break;
      case SettingDef::Bind::None: break;
    }
  }
  ExchangeMore(dx);
}

bool OptionPage::OnApply() {
  // A page the person never opened has nothing to write.
  if (!Exists()) return true;
  // A page that is not visible skips UpdateData and writes the values from its last exchange.
  if (IsVisible() && !UpdateData(true)) return false;
  if (!BeforeWrite()) return false;
  // Settings that cannot be saved keep the sheet open, so nothing chosen is lost unseen.
  if (platform::Status written = WriteAll(); SettingWriteFailed(written)) {
    ShowMessage("Could not save the settings: " + written.message() + ".",
                platform::ui::kMbOk | platform::ui::kMbIconWarning);
    return false;
  }
  WriteMore();
  return true;
}

platform::Status OptionPage::WriteAll() {
  platform::Status first;
  // Every setting is written even after one fails, and only the first failure is returned.
  for (const SettingDef& s : settings_) {
    platform::Status written = s.type == SettingDef::Type::Dword
                                   ? WriteSettingDword(s.name, static_cast<uint32_t>(Dword(s.name)))
                                   : WriteSettingString(s.name, Text(s.name));
    if (first.ok()) first = std::move(written);
  }
  return first;
}

bool OptionPage::OnCommand(int id) {
  for (const auto& group : radioGroups_) {
    if (std::find(group.begin(), group.end(), id) == group.end()) continue;
    // Clicking a member of a radio group checks it and unchecks the others; members with no check
    // box are skipped.
    for (int member : group)
      if (auto* box = Get<ui::CheckBox>(member)) box->SetCheck(member == id ? 1 : 0);
    return true;
  }
  return PropertyPage::OnCommand(id);
}

void OptionPage::EnableWhileChecked(int check, std::vector<int> controls) {
  auto* box = Get<ui::CheckBox>(check);
  // A missing check box counts as unchecked, so the listed controls are disabled.
  bool on = box && box->Check() != 0;
  for (int id : controls)
    if (auto* c = FindControl(id)) c->Enable(on);
}

}  // namespace hub
