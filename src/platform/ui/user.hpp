#pragma once
// The person at the screen: message boxes, file dialogs and modal forms are
// questions put to them, modeless forms and progress are things shown to
// them. Every question, answer and form shown is kept as readable text in
// the transcript.
//
// Each front end brings its own person (the program's at a terminal, the
// window's drawing the forms as dialogs); tests script theirs
// (tests/support).
#include <cstddef>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/form.hpp"

namespace platform {

enum class MsgBoxButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgBoxIcon { None, Critical, Question, Exclamation, Information };
enum class MsgBoxResult { Ok, Cancel, Yes, No };

// "OK", "Cancel", "Yes", "No".
const char* MsgBoxResultCaption(MsgBoxResult result);
// The answers a message box with these buttons allows, in button order.
std::vector<MsgBoxResult> AllowedResults(MsgBoxButtons buttons);
// The answer that changes nothing: OK when it is the only button, No for
// Yes/No, Cancel when there is a Cancel button.
MsgBoxResult NeutralResult(MsgBoxButtons buttons);
// A typed caption ("yes", " OK ") as one of the allowed answers; nullopt
// when it is not one of them.
std::optional<MsgBoxResult> ParseMsgBoxResult(std::string_view caption, MsgBoxButtons buttons);
// The captions of the buttons as a list for the person: "Yes / No".
std::string MsgBoxButtonList(MsgBoxButtons buttons);

struct MessageRequest {
  std::string text;
  std::string title;
  MsgBoxButtons buttons = MsgBoxButtons::Ok;
  MsgBoxIcon icon = MsgBoxIcon::None;
};

enum class FileDialogMode { Open, Save };

struct FileDialogRequest {
  FileDialogMode mode = FileDialogMode::Open;
  std::string title;
  std::string initialDir;
  // Description and pattern pairs separated by "|",
  // e.g. "Personal Folders Files  (*.pst)|*.pst".
  std::string filter;
  // Added to a chosen name that has no extension; with or without its dot.
  std::string defaultExt;
  int flags = 0;
  std::string fileName;
};

struct FileDialogResult {
  bool cancelled = true;
  // The full file name; empty when cancelled.
  std::string fileName;
  // The name without its folder; empty when cancelled.
  std::string fileTitle;
};

// What a file dialog returns for a chosen path (nullopt or empty: cancelled).
// A relative path is taken inside the initial directory, and a name without
// an extension gets the default extension.
FileDialogResult CompleteFileChoice(const FileDialogRequest& request,
                                    const std::optional<std::string>& chosen);

class UserInterface {
 public:
  // `applicationTitle` titles the message boxes that name no title.
  explicit UserInterface(std::string applicationTitle);
  virtual ~UserInterface();
  UserInterface(const UserInterface&) = delete;
  UserInterface& operator=(const UserInterface&) = delete;

  // A message box; an empty title means the application's title. The
  // answer is always one that the buttons allow.
  MsgBoxResult MessageBox(std::string_view text, std::string_view title = {},
                          MsgBoxButtons buttons = MsgBoxButtons::Ok,
                          MsgBoxIcon icon = MsgBoxIcon::None);
  FileDialogResult FileDialog(const FileDialogRequest& request);

  // A modal form, called by Form::Show(true) with the form already visible.
  // Returns when the person has closed it: it is then hidden.
  void RunModal(Form& form);
  // Notices from forms: a modeless show, a hide, a visible change.
  void FormShown(const Form& form);
  void FormHidden(const Form& form);
  void FormChanged(const Form& form, const Control& control);

  // One entry per message with its answer, dialog, form shown or hidden,
  // progress step and action taken for the person; entries may span lines.
  const std::vector<std::string>& Transcript() const { return transcript_; }
  // False when nobody answered the last message box and the answer that
  // changes nothing was taken for them (a terminal without a person, no
  // prepared answer left): a caller whose question must not be decided that
  // way can leave the matter for a later time.
  bool LastMessageAnswered() const { return lastMessageAnswered_; }
  const std::string& ApplicationTitle() const { return applicationTitle_; }

 protected:
  // The person's answer to a message box.
  virtual MsgBoxResult AnswerMessage(const MessageRequest& request) = 0;
  // The path the person chose; nullopt when they cancelled.
  virtual std::optional<std::string> ChooseFile(const FileDialogRequest& request) = 0;
  // The person works with a modal form until it is hidden or unloaded.
  virtual void InteractWithForm(Form& form) = 0;
  // Every transcript entry as it is recorded.
  virtual void OnRecord(const std::string& /*entry*/) {}
  // A form was shown modelessly, hidden (or unloaded), or one of its
  // controls changed while it is visible; progress forms too. A user
  // interface that draws forms follows them here.
  virtual void OnFormShown(const Form& /*form*/) {}
  virtual void OnFormHidden(const Form& /*form*/) {}
  virtual void OnFormChanged(const Form& /*form*/, const Control& /*control*/) {}
  // What a progress form shows, whenever its text or its bar's percentage
  // changes while it is visible (`percent` empty while its bar is hidden or
  // has no range), and once when it is hidden (`hidden`). Called before the
  // transcript entry, if any: the transcript keeps progress per 10%.
  virtual void OnProgress(const std::string& /*text*/, std::optional<int> /*percent*/, bool /*hidden*/) {}
  // True while the entry handed to OnRecord tells progress or the hiding of
  // a progress form.
  bool RecordingProgress() const { return recordingProgress_; }

  void Record(std::string entry);
  // Called from AnswerMessage when no person gave the answer it returns.
  void NoAnswerGiven() { lastMessageAnswered_ = false; }
  // Closes a form the way that changes nothing: clicks its cancel button
  // (Form::CancelButton) when it has an enabled one, and hides the form
  // when it is still visible after that.
  void CloseWithCancel(Form& form);
  // Clicks a button for the person and records it; false when the button
  // is disabled or hidden.
  bool ClickFor(Button& button);

 private:
  struct ProgressState {
    std::string text;
    int decile = -1;
    int percent = -1;
  };
  void RecordProgress(const Form& form, bool force);
  void RecordProgressEntry(std::string entry);

  std::string applicationTitle_;
  std::vector<std::string> transcript_;
  std::map<std::string, ProgressState> progress_;
  bool recordingProgress_ = false;
  bool lastMessageAnswered_ = true;
};

}  // namespace platform
