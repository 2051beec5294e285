#pragma once
// Small forms for the tests of the person at the screen: a progress window,
// a settings window with a check box, a combo box and OK / Cancel, and the
// four-answer question; and a look into what a user interface has shown.
#include <algorithm>
#include <optional>
#include <string>

#include "platform/ui/controls.hpp"
#include "platform/ui/form.hpp"
#include "platform/ui/user.hpp"

namespace platform {

// A form that shows progress: its text and bar are what the person sees.
class ProgressForm : public Form {
 public:
  ProgressForm() : Form("Progress", "Plexisync"), message_(Add<Label>("Message")), bar_(Add<ProgressBar>("TheBar")) {}
  Label& Message() { return message_; }
  ProgressBar& TheBar() { return bar_; }
  std::optional<ProgressView> AsProgressView() const override { return ProgressView{&message_, &bar_}; }

 private:
  Label& message_;
  ProgressBar& bar_;
};

// A small settings window: a check box, a combo box and OK / Cancel.
class SettingsForm : public Form {
 public:
  SettingsForm() : Form("Settings", "Plexisync - Settings") {
    auto& exportBox = Add<CheckBox>("Export", "Export contacts");
    auto& kiek = Add<ComboBox>("Kiek");
    for (const char* item : {"200", "500", "1000"}) {
      kiek.AddItem(item);
    }
    auto& accept = Add<Button>("Accept", "OK");
    accept.SetDefault(true);
    auto& cancel = Add<Button>("Cancel", "Cancel");
    exportBox.onClick = [this] { Get<ComboBox>("Kiek").SetEnabled(Get<CheckBox>("Export").Checked()); };
    accept.onClick = [this] {
      ++accepted;
      Hide();
    };
    cancel.onClick = [this] {
      ++cancelled;
      Hide();
    };
  }

  int loads = 0;
  int terminates = 0;
  int accepted = 0;
  int cancelled = 0;

 protected:
  void OnLoad() override { ++loads; }
  void OnTerminate() override { ++terminates; }
};

// A four-answer question form: each button stores its number and hides.
class QuestionForm : public Form {
 public:
  QuestionForm() : Form("Klausimas", "Plexisync") {
    Add<Label>("Praneshimas", "Do you want to delete this contact?");
    const char* captions[] = {"Yes", "Yes to All", "No", "No to All"};
    for (int i = 0; i < 4; ++i) {
      auto& b = Add<Button>("Command" + std::to_string(i + 1), captions[i]);
      b.onClick = [this, i] {
        answer = i + 1;
        Hide();
      };
    }
  }
  int answer = 0;
};

inline bool TranscriptHas(const UserInterface& ui, const std::string& part) {
  const auto& t = ui.Transcript();
  return std::any_of(t.begin(), t.end(),
                     [&](const std::string& e) { return e.find(part) != std::string::npos; });
}

}  // namespace platform
