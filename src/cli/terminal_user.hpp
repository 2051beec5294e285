#pragma once
// The person at a terminal, for the program: everything shown is printed,
// and questions are answered from the command line's prepared answers, the
// keyboard, or else with the answer that changes nothing. The window has its
// own person (gui::QtUser); tests script theirs (tests/support).
#include <cstddef>
#include <deque>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/form.hpp"
#include "platform/ui/user.hpp"

namespace cli {

// What a question throws when its prepared answer fits none of its choices
// and the program did not end there (TerminalUser::OnUnfitAnswer): the
// question gives no answer at all. The message names the answer and the
// choices offered.
class UnfitAnswerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The person at a terminal, for the program. Everything shown is printed,
// so a run reads as a transcript. Answers come, in this order, from the
// prepared answers (taken in order, one per question or form step), from
// the keyboard when interactive, or else the answer that changes nothing
// is taken and the terminal says so. In non-interactive mode nothing is
// ever read, so it never waits.
//
// A prepared answer must fit the question it meets: a caption of one of
// the message box's buttons ("Yes", "OK", "Cancel"), a caption of an
// enabled button of the modal form ("Yes to All", "Save && Send") or a
// command for one of its controls, a path (or "Cancel") for a file dialog.
// One that does not is a mistake of whoever wrote it (a typo such as
// "Yess"); taking the answer that changes nothing instead would quietly
// throw away what the person meant to keep, so the question is abandoned
// without an answer (see OnUnfitAnswer).
//
// At a modal form, an interactive person may type commands:
//   click CAPTION|NAME     set NAME TEXT         check NAME 0|1
//   select NAME INDEX      dropdown NAME         show      help
// or just a button's caption. A prepared answer may be such a command too
// ("check Check 1" ticks the check box named Check); it is never taken as a
// file name.
//
// Progress is printed as lines, one per 10%; when the output is a terminal
// (SetTerminalOutput), a progress form is shown instead as one line that is
// redrawn in place with a bar, "Exporting to a file... [#####.....] 50%".
class TerminalUser final : public platform::UserInterface {
 public:
  // `formButtonCaptions`: captions of the program's own question forms
  // (beyond OK, Cancel, Yes and No) that a prepared answer may name; such
  // an answer is never taken for a file path.
  TerminalUser(std::istream& in, std::ostream& out, bool interactive, std::vector<std::string> answers,
               std::string applicationTitle, std::vector<std::string> formButtonCaptions = {});

  void AddAnswer(std::string answer) { answers_.push_back(std::move(answer)); }
  std::size_t AnswersLeft() const { return answers_.size(); }

  // Called when a prepared answer fits none of the choices of the question
  // it meets, with one line naming the answer and the choices offered, e.g.
  // `the answer "Yess" names no button of the question (Yes, No)`. The
  // question gives no answer: when `stop` returns (or none is set) it
  // throws UnfitAnswerError. A caller that cannot let an exception reach it
  // through the code that asked (the add-in catches everything) ends the
  // process in `stop`.
  void OnUnfitAnswer(std::function<void(const std::string&)> stop) { stop_ = std::move(stop); }

  // Whether the output is a terminal `columns` wide: progress is then drawn
  // in place on one line that fits.
  void SetTerminalOutput(bool isTerminal, int columns = 80);

  // Runs `act` on the next modal form named `formName` (case-insensitive)
  // before any prepared answer or typed command: the program doing on a
  // form what its own command line said. Runs once; a form it leaves open
  // goes on to the answers as usual. An exception from `act` is recorded
  // and the form is then closed without changes. An empty `act` drops the
  // action still waiting, if any.
  void ActOnNextForm(std::string formName, std::function<void(platform::Form&)> act);

  // The progress line as drawn on a terminal `columns` wide: the text, a bar
  // of 20 cells and the percentage (no bar without a percentage), the text
  // shortened in its middle when the whole would not fit in columns - 1.
  static std::string ProgressLine(std::string_view text, std::optional<int> percent, int columns);

 protected:
  platform::MsgBoxResult AnswerMessage(const platform::MessageRequest& request) override;
  std::optional<std::string> ChooseFile(const platform::FileDialogRequest& request) override;
  void InteractWithForm(platform::Form& form) override;
  void OnRecord(const std::string& entry) override;
  void OnProgress(const std::string& text, std::optional<int> percent, bool hidden) override;

 private:
  // A line typed at the prompt; nullopt at the end of input.
  std::optional<std::string> ReadLine(std::string_view prompt);
  void Say(std::string_view text);
  // Records that the first prepared answer fits nothing here (`why`), then
  // stops as OnUnfitAnswer says; never returns.
  [[noreturn]] void RejectAnswer(const std::string& why);
  bool IsButtonCaption(std::string_view answer) const;
  // A form command ("check Check 1"), and one that names a control of the form.
  static bool IsFormCommand(std::string_view answer);
  static bool FormCommandFits(const platform::Form& form, std::string_view answer);
  enum class CommandOutcome { kDone, kRefused, kNotUnderstood };
  // Runs one command on a modal form. kRefused: the command names something
  // the form cannot do (no such button or control, a disabled one, a bad
  // value); `refusal` then says why.
  CommandOutcome RunCommand(platform::Form& form, const std::string& line, std::string& refusal);
  // Ends the progress line drawn in place, so that what follows starts on
  // a line of its own.
  void EndProgressLine();

  std::istream& in_;
  std::ostream& out_;
  bool interactive_;
  std::deque<std::string> answers_;
  std::vector<std::string> formButtonCaptions_;
  bool terminal_ = false;
  int columns_ = 80;
  // The length, in characters, of the progress line drawn in place; 0 when none is open.
  std::size_t progressLineLength_ = 0;
  bool progressLineOpen_ = false;
  struct FormAction {
    std::string formName;
    std::function<void(platform::Form&)> act;
  };
  std::optional<FormAction> nextFormAction_;
  std::function<void(const std::string&)> stop_;
};

}  // namespace cli
