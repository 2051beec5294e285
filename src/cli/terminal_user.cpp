/*
 * Implements the user interface on a text console. Message boxes, file dialogs and modal forms
 * take their answers first from a queue of prepared answers, then, when interactive, from lines
 * read from the input stream, and otherwise fall back to a neutral result or a cancel. Progress is
 * drawn on one line that is overwritten in place, and only when the output is a terminal; Say and
 * ReadLine close that line before writing. RunCommand carries out form commands, whether they come
 * from prepared answers or are typed. A prepared answer that does not fit goes to RejectAnswer,
 * which throws UnfitAnswerError; the catch blocks in InteractWithForm and RunCommand rethrow it
 * rather than swallowing it.
 */
#include "cli/terminal_user.hpp"

#include <algorithm>
#include <istream>
#include <ostream>
#include <sstream>
#include <utility>

#include "platform/text.hpp"
#include "platform/ui/controls.hpp"

namespace cli {

using platform::Button;
using platform::CharacterCount;
using platform::CheckBox;
using platform::ComboBox;
using platform::Control;
using platform::ControlKind;
using platform::EqualsIgnoreCase;
using platform::FileDialogRequest;
using platform::Form;
using platform::ListControl;
using platform::ListView;
using platform::MessageRequest;
using platform::MsgBoxButtons;
using platform::MsgBoxResult;
using platform::PlainCaption;
using platform::TextBox;
using platform::ToInt32;
using platform::Trim;

namespace {

// Inner quote characters are not escaped.
std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The byte offset of character `n` (the size when there are fewer).
std::size_t CharacterOffset(std::string_view s, std::size_t n) {
  // Only lead bytes are counted, because UTF-8 continuation bytes have the form 10xxxxxx. For
  // example, with "aéb", where é is two bytes, character 2 starts at byte 3.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == n) {
        return i;
      }
      ++seen;
    }
  }
  return s.size();
}

// At most `room` characters: the start and the end of the text with "..."
// between them, never cutting a character in two.
std::string ShortenInMiddle(std::string_view s, std::size_t room) {
  // Worked example: with 10 characters and room 7, keep is 4, head is 2 and tail is 2, so
  // "abcdefghij" becomes "ab...ij". When keep is odd, the head gets the extra character.
  const std::size_t count = CharacterCount(s);
  if (count <= room) {
    return std::string(s);
  }
  // When there is no room for any text, only dots are returned, as many as room allows; room 0
  // gives an empty string.
  if (room <= 3) {
    return std::string(room, '.');
  }
  const std::size_t keep = room - 3;
  const std::size_t head = (keep + 1) / 2;
  const std::size_t tail = keep - head;
  return std::string(s.substr(0, CharacterOffset(s, head))) + "..." +
         std::string(s.substr(CharacterOffset(s, count - tail)));
}

// The verbs of the commands a modal form takes (see TerminalUser).
bool IsFormVerb(std::string_view verb) {
  // The match ignores case. "show" and "help" are left out, so they never count as form commands.
  for (const char* v : {"click", "set", "check", "select", "dropdown"}) {
    if (EqualsIgnoreCase(verb, v)) {
      return true;
    }
  }
  return false;
}

// The verb and the control's name of a form command; nullopt when the text
// is not one.
std::optional<std::pair<std::string, std::string>> SplitFormCommand(std::string_view text) {
  // Both a verb and a name are needed, so a bare "click" gives nullopt.
  std::istringstream words{std::string(text)};
  std::string verb, name;
  if (!(words >> verb >> name) || !IsFormVerb(verb)) {
    return std::nullopt;
  }
  return std::make_pair(verb, name);
}

// "Yes, Yes to All, No".
std::string CommaList(const std::vector<std::string>& items) {
  std::string s;
  for (const auto& item : items) {
    // The separator goes only between items, never before the first.
    s += (s.empty() ? "" : ", ") + item;
  }
  return s;
}

// A control counts as available only when it is both enabled and visible.
bool Available(const Control& control) { return control.Enabled() && control.Visible(); }

// The captions of the buttons a person could press on the form now.
std::vector<std::string> OfferedButtons(const Form& form) {
  std::vector<std::string> captions;
  for (const Control* control : form.Controls()) {
    // dynamic_cast keeps only buttons. Captions are listed as PlainCaption returns them.
    if (const auto* b = dynamic_cast<const Button*>(control); b != nullptr && Available(*b)) {
      captions.push_back(PlainCaption(b->Caption()));
    }
  }
  return captions;
}

// True when the form has a control a command could fill in; a form without
// one is a question answered by its buttons alone.
bool HasFieldsToFill(const Form& form) {
  for (const Control* control : form.Controls()) {
    // Only these kinds count, and only when they are available; every other kind falls to default.
    switch (control->Kind()) {
      case ControlKind::kTextBox:
      case ControlKind::kCheckBox:
      case ControlKind::kComboBox:
      case ControlKind::kListBox:
      case ControlKind::kListView:
        if (Available(*control)) {
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

// How a form is named to the person: "the question" for one answered by
// its buttons alone, else the window with its caption.
std::string FormForPerson(const Form& form) {
  if (!HasFieldsToFill(form)) {
    return "the question";
  }
  const std::string caption = PlainCaption(form.Caption());
  // When the caption is empty, the form's Name is used instead.
  return "the window " + Quote(caption.empty() ? form.Name() : caption);
}

std::string Capitalized(std::string s) {
  // Only an ASCII lowercase first byte is changed; any other first byte is left as it is.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') {
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
  }
  return s;
}


}  // namespace

// The prepared answers are copied into a queue that is used from the front, one answer per
// question.
TerminalUser::TerminalUser(std::istream& in, std::ostream& out, bool interactive,
                           std::vector<std::string> answers, std::string applicationTitle,
                           std::vector<std::string> formButtonCaptions)
    : UserInterface(std::move(applicationTitle)),
      in_(in),
      out_(out),
      interactive_(interactive),
      answers_(answers.begin(), answers.end()),
      formButtonCaptions_(std::move(formButtonCaptions)) {}

// The comparison trims the answer and ignores case. It accepts the four standard captions and the
// captions given to the constructor. ChooseFile uses it to tell an answer meant for a button apart
// from a file name.
bool TerminalUser::IsButtonCaption(std::string_view answer) const {
  const std::string t = Trim(answer);
  for (const char* caption : {"OK", "Cancel", "Yes", "No"}) {
    if (EqualsIgnoreCase(t, caption)) {
      return true;
    }
  }
  for (const auto& caption : formButtonCaptions_) {
    if (EqualsIgnoreCase(t, Trim(caption))) {
      return true;
    }
  }
  return false;
}

void TerminalUser::SetTerminalOutput(bool isTerminal, int columns) {
  terminal_ = isTerminal;
  columns_ = columns;
}

// An empty function clears the pending action. Otherwise the action runs once, on the next form
// whose name matches the given one, ignoring case.
void TerminalUser::ActOnNextForm(std::string formName, std::function<void(Form&)> act) {
  if (!act) {
    nextFormAction_.reset();
    return;
  }
  nextFormAction_ = FormAction{std::move(formName), std::move(act)};
}

void TerminalUser::OnRecord(const std::string& entry) {
  // On a terminal the progress form is drawn in place instead.
  if (terminal_ && RecordingProgress()) {
    return;
  }
  Say(entry);
}

// When the output is not a terminal, no progress is shown at all. When hidden is set, the open
// line is closed.
void TerminalUser::OnProgress(const std::string& text, std::optional<int> percent, bool hidden) {
  if (!terminal_) {
    return;
  }
  if (hidden) {
    EndProgressLine();
    return;
  }
  if (text.empty() && !percent) {
    return;
  }
  const std::string line = ProgressLine(text, percent, columns_);
  const std::size_t length = CharacterCount(line);
  out_ << '\r' << line;
  // '\r' returns to the start of the line. Spaces then cover what is left of a longer earlier
  // line; for example, after a line of 30 characters, a line of 25 gets 5 spaces.
  if (progressLineOpen_ && length < progressLineLength_) {
    out_ << std::string(progressLineLength_ - length, ' ');
  }
  out_.flush();
  progressLineOpen_ = true;
  progressLineLength_ = length;
}

void TerminalUser::EndProgressLine() {
  // The newline is written only while a line is open, so repeated calls add no blank lines.
  if (!progressLineOpen_) {
    return;
  }
  out_ << '\n';
  out_.flush();
  progressLineOpen_ = false;
  progressLineLength_ = 0;
}

std::string TerminalUser::ProgressLine(std::string_view text, std::optional<int> percent, int columns) {
  // Worked example: 45 percent gives filled = 45*20/100 = 9, so the tail is "[" plus 9 '#' and 11
  // '.' plus "] 45%", 26 characters in all.
  constexpr int kCells = 20;
  std::string tail;
  if (percent) {
    const int p = std::clamp(*percent, 0, 100);
    const int filled = p * kCells / 100;
    tail = "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(kCells - filled), '.') + "] " + std::to_string(p) + "%";
  }
  // One line: control characters would move the cursor or break the line.
  std::string shown;
  for (char c : text) {
    const auto ch = static_cast<unsigned char>(c);
    shown += (ch < 0x20 || ch == 0x7F) ? '?' : c;
  }
  // The last column is never written. With 80 columns, room is 79; with a 26-character tail and
  // some text, textRoom is 79-27 = 52.
  const std::size_t room = static_cast<std::size_t>(std::max(columns - 1, 1));
  const std::size_t tailLength = tail.empty() ? 0 : tail.size() + (shown.empty() ? 0 : 1);
  // When the tail alone fills the room, textRoom is 0. The text then shortens to nothing and the
  // tail is returned alone, even if it is longer than the room.
  const std::size_t textRoom = room > tailLength ? room - tailLength : 0;
  if (CharacterCount(shown) > textRoom) {
    shown = ShortenInMiddle(shown, textRoom);
  }
  if (tail.empty()) {
    return shown;
  }
  return shown.empty() ? tail : shown + " " + tail;
}

void TerminalUser::Say(std::string_view text) {
  EndProgressLine();
  out_ << text << '\n';
  out_.flush();
}

// Returns nullopt on end of input or a read failure. The newline it prints keeps the next output
// off the prompt's line.
std::optional<std::string> TerminalUser::ReadLine(std::string_view prompt) {
  EndProgressLine();
  out_ << prompt;
  out_.flush();
  std::string line;
  if (!std::getline(in_, line)) {
    out_ << '\n';
    return std::nullopt;
  }
  // A trailing CR is removed so that input with CRLF line ends gives the same text.
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

bool TerminalUser::IsFormCommand(std::string_view answer) { return SplitFormCommand(answer).has_value(); }

// For click, the argument is everything after the verb, so captions with spaces can match through
// FindButton. Other verbs look up only the second word with Find.
bool TerminalUser::FormCommandFits(const Form& form, std::string_view answer) {
  const auto command = SplitFormCommand(answer);
  if (!command) {
    return false;
  }
  if (EqualsIgnoreCase(command->first, "click")) {
    std::istringstream words{std::string(answer)};
    std::string verb, argument;
    words >> verb;
    std::getline(words, argument);
    return form.FindButton(Trim(argument)) != nullptr;
  }
  return form.Find(command->second) != nullptr;
}

// This never returns normally. It records the reason, calls stop_ when one is set, then throws.
void TerminalUser::RejectAnswer(const std::string& why) {
  Record("Prepared answer does not fit: " + why + "; the question is left without an answer");
  if (stop_) {
    stop_(why);
  }
  throw UnfitAnswerError(why);
}

// The order is: the front prepared answer, then typed lines when interactive, then the neutral
// result. A prepared answer that does not parse is not skipped; it is rejected, which throws.
MsgBoxResult TerminalUser::AnswerMessage(const MessageRequest& request) {
  if (!answers_.empty()) {
    if (auto r = ParseMsgBoxResult(answers_.front(), request.buttons)) {
      Record("Prepared answer " + Quote(answers_.front()));
      answers_.pop_front();
      return *r;
    }
    std::vector<std::string> offered;
    for (MsgBoxResult r : AllowedResults(request.buttons)) {
      offered.emplace_back(MsgBoxResultCaption(r));
    }
    RejectAnswer("the answer " + Quote(answers_.front()) + " names no button of the question (" +
                 CommaList(offered) + ")");
  }
  if (interactive_) {
    const std::string choices = platform::MsgBoxButtonList(request.buttons);
    while (auto line = ReadLine("Your answer [" + choices + "]: ")) {
      // On a box with only OK, an empty or blank line is taken as OK.
      if (request.buttons == MsgBoxButtons::Ok && Trim(*line).empty()) {
        return MsgBoxResult::Ok;
      }
      if (auto r = ParseMsgBoxResult(*line, request.buttons)) {
        return *r;
      }
      Say("Please answer one of: " + choices);
    }
  }
  // This is reached when no answers are prepared and input is not interactive, or when input ended
  // before a valid answer.
  const MsgBoxResult neutral = NeutralResult(request.buttons);
  Record(std::string("No answer given; taking ") + MsgBoxResultCaption(neutral));
  NoAnswerGiven();
  return neutral;
}

std::optional<std::string> TerminalUser::ChooseFile(const FileDialogRequest& request) {
  if (!answers_.empty()) {
    const std::string answer = answers_.front();
    // A prepared "Cancel", in any case and surrounded by any whitespace, cancels the dialog. Any
    // other answer is returned as it stands, without trimming.
    if (EqualsIgnoreCase(Trim(answer), "Cancel")) {
      Record("Prepared answer \"Cancel\"");
      answers_.pop_front();
      return std::nullopt;
    }
    if (!IsButtonCaption(answer) && !IsFormCommand(answer)) {
      Record("Prepared answer " + Quote(answer));
      answers_.pop_front();
      return answer;
    }
    // A button's caption or a form command is meant for another question.
    RejectAnswer("the answer " + Quote(answer) + " names no file for the file dialog" +
                 (request.title.empty() ? std::string() : " " + Quote(request.title)) +
                 " (a file name, or Cancel)");
  }
  if (interactive_) {
    if (auto line = ReadLine("File name (empty to cancel): ")) {
      // A blank typed line cancels, and so does end of input.
      if (Trim(*line).empty()) {
        return std::nullopt;
      }
      return *line;
    }
  }
  Record("No file chosen; cancelling the dialog");
  return std::nullopt;
}

void TerminalUser::InteractWithForm(Form& form) {
  // The action is moved out and cleared before it runs, so it cannot run a second time even if it
  // throws. Other exceptions are recorded, and the form is then closed with cancel.
  if (nextFormAction_ && EqualsIgnoreCase(nextFormAction_->formName, form.Name())) {
    auto act = std::move(nextFormAction_->act);
    nextFormAction_.reset();
    try {
      act(form);
    } catch (const UnfitAnswerError&) {
      throw;  // a question the action raised was left without an answer
    } catch (const std::exception& e) {
      Record("Could not fill in form " + form.Name() + ": " + e.what());
      CloseWithCancel(form);
    }
  }
  // Each pass takes one prepared answer, which is either a button caption, a form command that
  // fits, or a rejection that throws. Only when no answers are left does the loop read typed
  // commands.
  while (form.IsVisible()) {
    if (!answers_.empty()) {
      const std::string answer = answers_.front();
      const std::vector<std::string> offered = OfferedButtons(form);
      // The answer is matched against the form's button captions before it is tried as a form
      // command. This lets an answer such as "OK" press a button without a verb.
      if (Button* b = form.ButtonWithCaption(Trim(answer))) {
        if (!Available(*b)) {
          RejectAnswer("the answer " + Quote(answer) + " names a button of " + FormForPerson(form) +
                       " that is not available (" + CommaList(offered) + ")");
        }
        answers_.pop_front();
        ClickFor(*b);
        continue;
      }
      if (FormCommandFits(form, answer)) {
        Record("Prepared answer " + Quote(answer));
        std::string refusal;
        if (RunCommand(form, answer, refusal) != CommandOutcome::kDone) {
          RejectAnswer("the answer " + Quote(answer) + " cannot be done on " + FormForPerson(form) + ": " + refusal);
        }
        answers_.pop_front();
        continue;
      }
      RejectAnswer("the answer " + Quote(answer) + " names no button " +
                   (HasFieldsToFill(form) ? "or control " : "") + "of " + FormForPerson(form) + " (" +
                   CommaList(offered) + ")");
    }
    // Without interaction and with no answers left, the loop stops. The form is then cancelled
    // below.
    if (!interactive_) {
      break;
    }
    auto line = ReadLine(form.Name() + "> ");
    if (!line) {
      break;
    }
    std::string refusal;
    switch (RunCommand(form, *line, refusal)) {
      case CommandOutcome::kDone: break;
      case CommandOutcome::kRefused: Say(Capitalized(refusal)); break;
      case CommandOutcome::kNotUnderstood: Say("Not understood; type help for the commands"); break;
    }
  }
  // A form still open after the loop is closed with cancel. This happens when answers ran out,
  // input was not interactive, or input ended.
  if (form.IsVisible()) {
    Record("No answer given for form " + form.Name() + "; closing it without changes");
    CloseWithCancel(form);
  }
}

// Parsing example: "set Title Monthly report" gives verb "set", name "Title" and rest "Monthly
// report". With "click Save As", argument is "Save As". An empty line does nothing and counts as
// done.
TerminalUser::CommandOutcome TerminalUser::RunCommand(Form& form, const std::string& line, std::string& refusal) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  std::string name;
  words >> name;
  std::string rest;
  std::getline(words, rest);
  rest = Trim(rest);
  const std::string argument = name.empty() ? std::string() : Trim(name + " " + rest);
  const auto refuse = [&refusal](std::string why) {
    refusal = std::move(why);
    return CommandOutcome::kRefused;
  };
  // A button that is there but cannot be pressed refuses before anything is recorded as clicked.
  const auto press = [&](Button& b) {
    if (!Available(b)) {
      return refuse("the button " + Quote(PlainCaption(b.Caption())) + " is not available");
    }
    ClickFor(b);
    return CommandOutcome::kDone;
  };

  if (verb.empty()) {
    return CommandOutcome::kDone;
  }
  if (EqualsIgnoreCase(verb, "help") || verb == "?") {
    Say("Commands: click CAPTION|NAME, set NAME TEXT, check NAME 0|1, select NAME INDEX,\n"
        "dropdown NAME, show, help; or type a button's caption.");
    return CommandOutcome::kDone;
  }
  if (EqualsIgnoreCase(verb, "show")) {
    Say(form.Describe());
    return CommandOutcome::kDone;
  }
  if (EqualsIgnoreCase(verb, "click")) {
    if (Button* b = form.FindButton(argument)) {
      return press(*b);
    }
    return refuse("no button " + Quote(argument));
  }
  // The whole trimmed line is tried as a button before any control lookup, so typing a caption
  // alone presses it.
  if (Button* b = form.FindButton(Trim(line))) {
    return press(*b);
  }
  // When no control has that name, a known form verb gets a refusal that names the control. Any
  // other word is reported as not understood.
  Control* control = form.Find(name);
  if (control == nullptr) {
    if (IsFormVerb(verb)) {
      return refuse("no control " + Quote(name));
    }
    return CommandOutcome::kNotUnderstood;
  }
  if (!Available(*control)) {
    return refuse(control->Name() + " is not available");
  }
  try {
    if (EqualsIgnoreCase(verb, "set")) {
      if (auto* t = dynamic_cast<TextBox*>(control)) {
        t->SetText(rest);
      } else if (auto* c = dynamic_cast<ComboBox*>(control)) {
        c->SetText(rest);
      } else {
        return refuse(name + " holds no text");
      }
      Record("Set " + control->Name() + " to " + Quote(rest));
      return CommandOutcome::kDone;
    }
    if (EqualsIgnoreCase(verb, "check")) {
      auto* c = dynamic_cast<CheckBox*>(control);
      // Only the exact texts "0" and "1" are accepted; " 1" cannot reach here because rest is
      // trimmed.
      if (c == nullptr || (rest != "0" && rest != "1")) {
        return refuse("use: check NAME 0|1 on a check box");
      }
      c->SetValue(rest == "1" ? 1 : 0);
      Record("Set " + control->Name() + " to " + rest);
      return CommandOutcome::kDone;
    }
    if (EqualsIgnoreCase(verb, "select")) {
      const int index = ToInt32(rest);
      if (auto* l = dynamic_cast<ListControl*>(control)) {
        l->SetListIndex(index);
      } else if (auto* v = dynamic_cast<ListView*>(control)) {
        // List views refuse a negative index, or one that ClickItem does not accept. List controls
        // pass the index to SetListIndex unchecked.
        if (index < 0 || !v->ClickItem(static_cast<std::size_t>(index))) {
          return refuse("no entry " + rest);
        }
      } else {
        return refuse(name + " is not a list");
      }
      Record("Selected entry " + rest + " of " + control->Name());
      return CommandOutcome::kDone;
    }
    if (EqualsIgnoreCase(verb, "dropdown")) {
      auto* c = dynamic_cast<ComboBox*>(control);
      if (c == nullptr) {
        return refuse(name + " is not a combo box");
      }
      c->DropDown();
      Record("Opened the list of " + control->Name());
      return CommandOutcome::kDone;
    }
  } catch (const UnfitAnswerError&) {
    throw;  // a question the change raised was left without an answer
  } catch (const std::exception& e) {
    return refuse(std::string("cannot do that: ") + e.what());
  }
  // A known, available control with an unknown verb, such as "foo Title", ends here.
  return CommandOutcome::kNotUnderstood;
}

}  // namespace cli
