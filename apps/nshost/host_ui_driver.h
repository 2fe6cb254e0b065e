// nshost's user-interface driver: the one chosen for the session, plus what
// the view's verbs need of menus and dialogs. A menu the script did not
// answer is printed and dismissed; "col NAME on|off" picks the item by its text.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "platform/ui/driver.h"
#include "view_table.h"

namespace hub::nshost {

namespace ui = platform::ui;

class HostUiDriver : public ui::UiDriver {
 public:
  HostUiDriver(std::unique_ptr<ui::UiDriver> inner, ui::ScriptedUiDriver* script)
      : inner_(std::move(inner)), script_(script) {}
  const char* Name() const override { return inner_->Name(); }
  // A script sees every box; one with only OK that nothing is scripted for is taken as read.
  int AskMessageBox(const ui::MessageBoxRequest& r) override {
    if (!script_) return inner_->AskMessageBox(r);
    Print("message: %s\n", r.text.c_str());
    if (r.Buttons() == std::vector<int>{ui::kIdOk} && script_->Pending() == 0) return ui::kIdOk;
    return inner_->AskMessageBox(r);
  }
  // What a shortcut verb said it answers (a name, a folder) goes first.
  void RunModal(ui::Window& w) override {
    while (!w.IsEnded() && !preanswers_.empty() && preanswers_.front().kind != ui::UiAction::Kind::PickFolder) {
      ui::UiAction a = preanswers_.front();
      preanswers_.pop_front();
      w.ApplyAction(a);
    }
    if (!w.IsEnded()) inner_->RunModal(w);
  }
  std::optional<std::string> ChooseFolder(const ui::FolderRequest& r) override {
    if (!preanswers_.empty() && preanswers_.front().kind == ui::UiAction::Kind::PickFolder) {
      std::string folder = preanswers_.front().text;
      preanswers_.pop_front();
      return folder;
    }
    return inner_->ChooseFolder(r);
  }
  void Preanswer(std::initializer_list<ui::UiAction> actions) { preanswers_.insert(preanswers_.end(), actions); }
  void ForgetPreanswers() { preanswers_.clear(); }
  std::optional<std::string> ChooseFile(const ui::FileRequest& r) override { return inner_->ChooseFile(r); }
  std::optional<uint32_t> ChooseColor(const ui::ColorRequest& r) override { return inner_->ChooseColor(r); }
  void WindowChanged(ui::Window& w) override { inner_->WindowChanged(w); }
  void WindowDestroyed(ui::Window& w) override { inner_->WindowDestroyed(w); }
  uint32_t ChooseMenuItem(const ui::Menu& menu, ui::WindowHandle owner) override {
    if (pick_) {
      std::string name = std::move(*pick_);
      pick_.reset();
      for (const auto& item : menu.Items()) {
        if (item.text != name || item.submenu) continue;
        if (!item.Selectable()) throw CommandError("column " + name + " cannot be changed");
        bool on = (item.flags & ui::kMfChecked) != 0;
        return on == pickOn_ ? 0 : item.id;
      }
      throw CommandError("no column named " + name + " here");
    }
    if (listOnly_) {
      // "cols" shows the header menu; a person changes it with "col".
      listOnly_ = false;
      PrintText(menu.Describe());
      return 0;
    }
    if (!script_) return inner_->ChooseMenuItem(menu, owner);
    PrintText(menu.Describe());
    if (script_->Pending() == 0) return 0;
    return inner_->ChooseMenuItem(menu, owner);
  }
  void Pick(std::string name, bool on) {
    pick_ = std::move(name);
    pickOn_ = on;
  }
  // The next menu is shown, not chosen from.
  void ListOnly() { listOnly_ = true; }

 private:
  std::unique_ptr<ui::UiDriver> inner_;
  ui::ScriptedUiDriver* script_;
  std::optional<std::string> pick_;
  bool pickOn_ = false;
  bool listOnly_ = false;
  std::deque<ui::UiAction> preanswers_;
};

}  // namespace hub::nshost
