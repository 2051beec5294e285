/*
 * Records a plain-text transcript of every message box, file dialog and form event through Record
 * and OnRecord. The answers and interaction themselves come from AnswerMessage, ChooseFile and
 * InteractWithForm. Free helpers keep answers to the buttons offered and complete chosen file
 * names. Forms with a message and a bar are tracked per folded form name in progress_. Updates
 * therefore reach OnProgress whenever text or percent change, but reach the transcript only when
 * the text or the tenth of the percent changes.
 */
#include "platform/ui/user.hpp"

#include <algorithm>
#include <utility>

#include "platform/text.hpp"

namespace platform {

namespace {

const char* IconName(MsgBoxIcon icon) {
  switch (icon) {
    case MsgBoxIcon::None: return "";
    case MsgBoxIcon::Critical: return "critical";
    case MsgBoxIcon::Question: return "question";
    case MsgBoxIcon::Exclamation: return "exclamation";
    case MsgBoxIcon::Information: return "information";
  }
  // The trailing returns cover enum values outside the listed cases.
  return "";
}

// Example: "a\nb" with prefix "  " gives "  a\n  b". A trailing newline leaves a lone prefix at
// the end.
std::string Indent(std::string_view text, std::string_view prefix) {
  std::string out(prefix);
  for (char c : text) {
    out += c;
    if (c == '\n') {
      out += prefix;
    }
  }
  return out;
}

std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAbsolutePath(std::string_view p) {
  if (!p.empty() && IsSeparator(p[0])) {
    return true;
  }
  // A drive letter: "C:\..." or "C:".
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

std::size_t NameStart(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  // "dir/" gives its full size, making the name empty.
  return sep == std::string_view::npos ? 0 : sep + 1;
}

// The progress parts of a form that shows progress, when it has both.
std::optional<Form::ProgressView> AsProgress(const Form& form) {
  auto view = form.AsProgressView();
  // Both the message and the bar must exist for the form to count as a progress form.
  if (!view || view->message == nullptr || view->bar == nullptr) {
    return std::nullopt;
  }
  return view;
}

}  // namespace

// --- answers and file choices ----------------------------------------------

const char* MsgBoxResultCaption(MsgBoxResult result) {
  switch (result) {
    case MsgBoxResult::Ok: return "OK";
    case MsgBoxResult::Cancel: return "Cancel";
    case MsgBoxResult::Yes: return "Yes";
    case MsgBoxResult::No: return "No";
  }
  return "";
}

std::vector<MsgBoxResult> AllowedResults(MsgBoxButtons buttons) {
  switch (buttons) {
    case MsgBoxButtons::Ok: return {MsgBoxResult::Ok};
    case MsgBoxButtons::OkCancel: return {MsgBoxResult::Ok, MsgBoxResult::Cancel};
    case MsgBoxButtons::YesNo: return {MsgBoxResult::Yes, MsgBoxResult::No};
    case MsgBoxButtons::YesNoCancel:
      return {MsgBoxResult::Yes, MsgBoxResult::No, MsgBoxResult::Cancel};
  }
  return {MsgBoxResult::Ok};
}

// Picks the answer that commits to nothing: No for YesNo, Cancel where it is offered, and Ok when
// Ok is the only button.
MsgBoxResult NeutralResult(MsgBoxButtons buttons) {
  switch (buttons) {
    case MsgBoxButtons::Ok: return MsgBoxResult::Ok;
    case MsgBoxButtons::YesNo: return MsgBoxResult::No;
    case MsgBoxButtons::OkCancel:
    case MsgBoxButtons::YesNoCancel: return MsgBoxResult::Cancel;
  }
  return MsgBoxResult::Ok;
}

std::optional<MsgBoxResult> ParseMsgBoxResult(std::string_view caption, MsgBoxButtons buttons) {
  // Only captions of offered buttons are accepted. " yes " is Yes for YesNo, but "Yes" under
  // OkCancel gives nullopt.
  const std::string t = Trim(caption);
  for (MsgBoxResult r : AllowedResults(buttons)) {
    if (EqualsIgnoreCase(t, MsgBoxResultCaption(r))) {
      return r;
    }
  }
  return std::nullopt;
}

std::string MsgBoxButtonList(MsgBoxButtons buttons) {
  std::string s;
  for (MsgBoxResult r : AllowedResults(buttons)) {
    // Example: YesNoCancel gives "Yes / No / Cancel".
    s += (s.empty() ? "" : " / ") + std::string(MsgBoxResultCaption(r));
  }
  return s;
}

FileDialogResult CompleteFileChoice(const FileDialogRequest& request,
                                    const std::optional<std::string>& chosen) {
  FileDialogResult result;
  // A missing, empty or folder-only choice returns the default-constructed result, whose cancelled
  // flag is left untouched.
  if (!chosen || chosen->empty()) {
    return result;
  }
  std::string path = *chosen;
  if (!IsAbsolutePath(path) && !request.initialDir.empty()) {
    // A separator is added only when initialDir does not already end with one.
    path = request.initialDir + (IsSeparator(request.initialDir.back()) ? "" : "/") + path;
  }
  std::string title = path.substr(NameStart(path));
  if (title.empty()) {
    return result;  // a folder, not a file
  }
  std::string ext = request.defaultExt;
  if (!ext.empty() && ext.front() == '.') {
    ext.erase(0, 1);
  }
  const std::size_t dot = title.rfind('.');
  // Example: initialDir "/home/u", choice "report", defaultExt ".txt" give "/home/u/report.txt".
  // "report." becomes "report.txt" without a doubled dot. ".profile" counts as having an extension
  // and is kept.
  const bool hasExtension = dot != std::string::npos && dot + 1 < title.size();
  if (!ext.empty() && !hasExtension) {
    const std::string suffix = (title.back() == '.' ? "" : ".") + ext;
    path += suffix;
    title += suffix;
  }
  result.cancelled = false;
  result.fileName = std::move(path);
  result.fileTitle = std::move(title);
  return result;
}

// --- UserInterface ---------------------------------------------------------

UserInterface::UserInterface(std::string applicationTitle)
    : applicationTitle_(std::move(applicationTitle)) {}

UserInterface::~UserInterface() {
  // Clears the global default only when it still points to this object, so it never refers to a
  // destroyed interface.
  if (DefaultUser() == this) {
    SetDefaultUser(nullptr);
  }
}

void UserInterface::Record(std::string entry) {
  transcript_.push_back(std::move(entry));
  // OnRecord gets the entry as stored in transcript_, after the push.
  OnRecord(transcript_.back());
}

MsgBoxResult UserInterface::MessageBox(std::string_view text, std::string_view title,
                                       MsgBoxButtons buttons, MsgBoxIcon icon) {
  // An empty title shows the application title instead.
  MessageRequest request{std::string(text), title.empty() ? applicationTitle_ : std::string(title),
                         buttons, icon};
  std::string entry = "Message " + Quote(request.title);
  if (icon != MsgBoxIcon::None) {
    entry += " (" + std::string(IconName(icon)) + ")";
  }
  entry += " [" + MsgBoxButtonList(buttons) + "]:\n" + Indent(NormalizeBreaks(text), "  ");
  Record(std::move(entry));

  lastMessageAnswered_ = true;
  MsgBoxResult answer = AnswerMessage(request);
  const auto allowed = AllowedResults(buttons);
  // An answer that is not offered becomes the neutral one, and both are recorded. Example: Cancel
  // under YesNo becomes No.
  if (std::find(allowed.begin(), allowed.end(), answer) == allowed.end()) {
    const MsgBoxResult neutral = NeutralResult(buttons);
    Record(std::string("Answer ") + MsgBoxResultCaption(answer) + " is not offered; taking " +
           MsgBoxResultCaption(neutral));
    answer = neutral;
  }
  Record(std::string("Answer: ") + MsgBoxResultCaption(answer));
  return answer;
}

FileDialogResult UserInterface::FileDialog(const FileDialogRequest& request) {
  std::string entry = request.mode == FileDialogMode::Save ? "Save" : "Open";
  entry += " file dialog " + Quote(request.title);
  if (!request.initialDir.empty()) {
    entry += ", folder " + Quote(request.initialDir);
  }
  if (!request.filter.empty()) {
    entry += ", filter " + Quote(request.filter);
  }
  if (!request.defaultExt.empty()) {
    entry += ", default extension " + Quote(request.defaultExt);
  }
  Record(std::move(entry));
  FileDialogResult result = CompleteFileChoice(request, ChooseFile(request));
  Record(result.cancelled ? std::string("File dialog cancelled")
                          : "Chosen file: " + result.fileName);
  return result;
}

void UserInterface::RunModal(Form& form) {
  Record("Shown modally: " + form.Describe());
  InteractWithForm(form);
  // A form still visible after the interaction is hidden, so RunModal never returns with it shown.
  if (form.IsVisible()) {
    form.Hide();
  }
}

void UserInterface::FormShown(const Form& form) {
  OnFormShown(form);
  if (AsProgress(form)) {
    // Each new showing starts from fresh state and always records its first line.
    progress_.erase(FoldCase(form.Name()));
    RecordProgress(form, true);
    return;
  }
  Record("Shown: " + form.Describe());
}

void UserInterface::FormHidden(const Form& form) {
  OnFormHidden(form);
  // Hiding forgets the form's state. For a progress form, OnProgress gets an empty message and
  // true as its last argument.
  progress_.erase(FoldCase(form.Name()));
  if (AsProgress(form)) {
    OnProgress(std::string(), std::nullopt, true);
    RecordProgressEntry("Hidden: Form " + form.Name());
    return;
  }
  Record("Hidden: Form " + form.Name());
}

void UserInterface::RecordProgressEntry(std::string entry) {
  // Mark sets recordingProgress_ only for the Record call and clears it even when Record throws.
  struct Mark {
    bool& flag;
    explicit Mark(bool& f) : flag(f) { flag = true; }
    ~Mark() { flag = false; }
  } mark(recordingProgress_);
  Record(std::move(entry));
}

void UserInterface::FormChanged(const Form& form, const Control& control) {
  OnFormChanged(form, control);
  if (AsProgress(form)) {
    RecordProgress(form, false);
  }
}

void UserInterface::RecordProgress(const Form& form, bool force) {
  const auto parts = AsProgress(form);
  if (!parts) {
    return;
  }
  const std::string text = Trim(NormalizeBreaks(parts->message->Caption()));
  // The bar counts only when it is visible and its range is not empty.
  const bool showBar = parts->bar->Visible() && parts->bar->Max() > parts->bar->Min();
  const int percent = parts->bar->Percent();
  // Example: 37% gives decile 3. With no bar, decile and percent are both -1.
  const int decile = showBar ? percent / 10 : -1;
  const int shownPercent = showBar ? percent : -1;
  ProgressState& state = progress_[FoldCase(form.Name())];
  // Unchanged text and percent reach neither OnProgress nor the transcript.
  if (!force && text == state.text && shownPercent == state.percent) {
    return;
  }
  // What is shown follows every percent; the transcript every tenth.
  const bool record = force || text != state.text || decile != state.decile;
  state.text = text;
  state.percent = shownPercent;
  state.decile = decile;
  OnProgress(text, showBar ? std::optional<int>(percent) : std::nullopt, false);
  if (!record) {
    return;
  }
  std::string line = text;
  if (showBar) {
    line += (line.empty() ? "" : " ") + std::to_string(percent) + "%";
  }
  // Nothing is recorded when there is neither text nor a bar.
  if (!line.empty()) {
    RecordProgressEntry(std::move(line));
  }
}

bool UserInterface::ClickFor(Button& button) {
  const std::string caption = PlainCaption(button.Caption());
  // A disabled or hidden button is not clicked. The attempt is recorded and false returned.
  if (!button.Enabled() || !button.Visible()) {
    Record("Button " + Quote(caption) + " is not available");
    return false;
  }
  Record("Clicked " + Quote(caption));
  return button.Click();
}

void UserInterface::CloseWithCancel(Form& form) {
  // Cancel is clicked only when it can be. A form still visible afterwards, for example one with
  // no Cancel button, is hidden and recorded as closed.
  if (Button* cancel = form.CancelButton();
      cancel != nullptr && cancel->Enabled() && cancel->Visible()) {
    ClickFor(*cancel);
  }
  if (form.IsVisible()) {
    Record("Closed form " + form.Name());
    form.Hide();
  }
}

}  // namespace platform
