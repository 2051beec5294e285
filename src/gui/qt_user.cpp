/*
 * Puts the platform's user interface on Qt: message boxes and file dialogs run modally and
 * translate their results back to platform values, and each shown form gets a FormView kept in
 * views_ by form. InteractWithForm shows a form application-modal and spins a nested QEventLoop
 * recorded in modalRuns_ until OnFormHidden or CloseAllViews quits it; OnFormShown opens a
 * modeless view instead. Views leaving through RetireView are detached, then deleted later, and
 * retired_ keeps guarded pointers to them so the destructor can delete any still alive. While a
 * form is a progress view, changes let it repaint at most once per kProgressPaintMs without taking
 * user input.
 */
#include "gui/qt_user.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <QtGlobal>
#include <algorithm>
#include <exception>
#include <utility>

#include "gui/form_view.hpp"
#include "platform/text.hpp"

namespace gui {

namespace {

using platform::MsgBoxResult;

// The fallback covers values outside the four enumerators.
QMessageBox::StandardButton ToStandardButton(MsgBoxResult result) {
  switch (result) {
    case MsgBoxResult::Ok: return QMessageBox::Ok;
    case MsgBoxResult::Cancel: return QMessageBox::Cancel;
    case MsgBoxResult::Yes: return QMessageBox::Yes;
    case MsgBoxResult::No: return QMessageBox::No;
  }
  return QMessageBox::Ok;
}

// Buttons other than these four give nullopt, which AnswerMessage turns into the neutral answer.
std::optional<MsgBoxResult> FromStandardButton(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::Ok: return MsgBoxResult::Ok;
    case QMessageBox::Cancel: return MsgBoxResult::Cancel;
    case QMessageBox::Yes: return MsgBoxResult::Yes;
    case QMessageBox::No: return MsgBoxResult::No;
    default: return std::nullopt;
  }
}

QMessageBox::Icon ToQtIcon(platform::MsgBoxIcon icon) {
  switch (icon) {
    case platform::MsgBoxIcon::None: return QMessageBox::NoIcon;
    case platform::MsgBoxIcon::Critical: return QMessageBox::Critical;
    case platform::MsgBoxIcon::Question: return QMessageBox::Question;
    case platform::MsgBoxIcon::Exclamation: return QMessageBox::Warning;
    case platform::MsgBoxIcon::Information: return QMessageBox::Information;
  }
  return QMessageBox::NoIcon;
}

// A description's trailing "(pattern)" when it repeats the pattern.
std::string WithoutPattern(const std::string& description, const std::string& pattern, const std::string& shown) {
  // Tries the raw pattern, then its shown form: "Text files (*.txt)" with pattern "*.txt" becomes
  // "Text files", RTrim dropping the space before the parenthesis.
  for (const std::string& p : {pattern, shown}) {
    const std::string tail = "(" + p + ")";
    if (description.size() >= tail.size() && description.compare(description.size() - tail.size(), tail.size(), tail) == 0) {
      return platform::RTrim(description.substr(0, description.size() - tail.size()));
    }
  }
  return description;
}

}  // namespace

// Turns "description|pattern|description|pattern" into Qt's "description (patterns);;…" form:
// "Text (*.txt)|*.txt|All|*.*" gives "Text (*.txt);;All (*.*)". Entries with an empty pattern are
// dropped, so an empty filter gives an empty string.
QString QtFileFilter(std::string_view filter) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Using <= keeps an empty last part after a trailing bar, and turns an empty filter into one
  // empty part.
  while (start <= filter.size()) {
    const std::size_t bar = filter.find('|', start);
    const std::size_t end = bar == std::string_view::npos ? filter.size() : bar;
    parts.emplace_back(filter.substr(start, end - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  QStringList entries;
  for (std::size_t i = 0; i < parts.size(); i += 2) {
    // A trailing part with no partner serves as its own pattern and description.
    const std::string pattern = platform::Trim(i + 1 < parts.size() ? parts[i + 1] : parts[i]);
    if (pattern.empty()) continue;
    // Qt separates patterns with spaces: "*.txt;*.md" is shown as "*.txt *.md".
    std::string shown = platform::ReplaceAll(pattern, ";", " ");
    const std::string description = WithoutPattern(platform::Trim(parts[i]), pattern, shown);
    entries.push_back(ToQt((description.empty() ? std::string() : description + " ") + "(" + shown + ")"));
  }
  return entries.join(";;");
}

QtUser::QtUser(std::string applicationTitle) : UserInterface(std::move(applicationTitle)) {}

QtUser::~QtUser() {
  // QPointers of views already deleted are null, and deleting null does nothing.
  for (auto& [form, view] : views_) delete view.data();
  for (auto& view : retired_) delete view.data();
}

void QtUser::SetParentWindow(QWidget* parent) { parent_ = parent; }

FormView* QtUser::ViewOf(const platform::Form& form) const {
  const auto it = views_.find(&form);
  return it == views_.end() ? nullptr : it->second.data();
}

void QtUser::CloseAllViews() {
  // Quitting every nested loop lets each waiting InteractWithForm call return once control comes
  // back to it.
  for (const ModalRun& run : modalRuns_) run.loop->quit();
  std::vector<const platform::Form*> forms;
  // The forms are copied first because RetireView erases from views_.
  for (const auto& [form, view] : views_) forms.push_back(form);
  for (const platform::Form* form : forms) RetireView(*form);
}

void QtUser::RetireView(const platform::Form& form) {
  const auto it = views_.find(&form);
  if (it == views_.end()) return;
  // The pointer is copied before erase destroys the map's copy.
  QPointer<FormView> view = it->second;
  views_.erase(it);
  if (!view) return;
  view->Detach();
  // The window may be in the middle of one of its own events (the click
  // that hid the form): it goes once that event is done.
  view->deleteLater();
  // Null entries, whose windows are already gone, are pruned so retired_ does not keep growing.
  retired_.erase(std::remove_if(retired_.begin(), retired_.end(), [](const QPointer<FormView>& v) { return v.isNull(); }),
                 retired_.end());
  retired_.push_back(view);
}

void QtUser::ReportError(const std::string& where, const std::string& what) {
  Record("Error in " + where + ": " + what);
  qWarning("plexisync: error in %s: %s", where.c_str(), what.c_str());
}

void QtUser::OnRecord(const std::string& entry) {
  if (!listener_) return;
  try {
    listener_(entry);
  } catch (const std::exception& e) {
    qWarning("plexisync: transcript listener failed: %s", e.what());
  }
}

MsgBoxResult QtUser::AnswerMessage(const platform::MessageRequest& request) {
  const auto allowed = platform::AllowedResults(request.buttons);
  const MsgBoxResult neutral = platform::NeutralResult(request.buttons);

  QMessageBox box(parent_.data());
  box.setWindowTitle(ToQt(request.title.empty() ? ApplicationTitle() : request.title));
  box.setTextFormat(Qt::PlainText);
  box.setText(ToQt(platform::NormalizeBreaks(request.text)));
  box.setIcon(ToQtIcon(request.icon));
  QMessageBox::StandardButtons buttons;
  for (MsgBoxResult r : allowed) buttons |= ToStandardButton(r);
  box.setStandardButtons(buttons);
  // The first allowed result is the default button, the neutral one the escape button.
  box.setDefaultButton(ToStandardButton(allowed.front()));
  box.setEscapeButton(ToStandardButton(neutral));
  box.exec();

  // The close box counts as the escape button; anything else not offered
  // is the answer that changes nothing.
  QAbstractButton* clicked = box.clickedButton();
  if (clicked == nullptr) return neutral;
  const auto answer = FromStandardButton(box.standardButton(clicked));
  if (!answer || std::find(allowed.begin(), allowed.end(), *answer) == allowed.end()) return neutral;
  return *answer;
}

std::optional<std::string> QtUser::ChooseFile(const platform::FileDialogRequest& request) {
  const bool save = request.mode == platform::FileDialogMode::Save;
  QFileDialog dialog(parent_.data(), ToQt(request.title), ToQt(request.initialDir), QtFileFilter(request.filter));
  // Qt's own widget dialog is used instead of the platform's native one.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  std::string suffix = platform::Trim(request.defaultExt);
  // ".txt" becomes "txt", the form setDefaultSuffix takes.
  if (!suffix.empty() && suffix.front() == '.') suffix.erase(0, 1);
  if (!suffix.empty()) dialog.setDefaultSuffix(ToQt(suffix));
  if (!request.fileName.empty()) dialog.selectFile(ToQt(request.fileName));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  // A cancelled or empty selection returns nullopt.
  if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
  return FromQt(files.front());
}

void QtUser::InteractWithForm(platform::Form& form) {
  if (!form.IsVisible()) return;
  // Retiring an earlier view, e.g. one from OnFormShown, keeps one view per form.
  RetireView(form);
  QPointer<FormView> view = new FormView(*this, form, parent_.data());
  views_[&form] = view;
  view->setWindowModality(Qt::ApplicationModal);
  view->show();
  view->raise();
  view->activateWindow();

  QEventLoop loop;
  modalRuns_.push_back(ModalRun{&form, &loop});
  // Hiding or unloading the form (OnFormHidden) ends the loop.
  if (form.IsVisible()) loop.exec(QEventLoop::DialogExec);
  // The run is found by its loop, since nested calls may have pushed runs for other forms after
  // it.
  modalRuns_.erase(std::find_if(modalRuns_.begin(), modalRuns_.end(),
                                [&loop](const ModalRun& run) { return run.loop == &loop; }));

  // The loop is done with every event of the window, so it can go now.
  if (const auto it = views_.find(&form); it != views_.end() && it->second == view) views_.erase(it);
  if (view) {
    view->Detach();
    delete view.data();
  }
}

void QtUser::OnFormShown(const platform::Form& form) {
  if (FormView* view = ViewOf(form)) {
    view->RefreshAll();
    view->show();
    return;
  }
  // The notices carry the form as const; the window acts on it for the
  // person as the form's own controls do.
  auto* view = new FormView(*this, const_cast<platform::Form&>(form), parent_.data());
  views_[&form] = view;
  // Modeless, and no loop runs: the call returns at once and the caller goes on.
  view->setModal(false);
  view->show();
  // A progress view is painted once now and starts the repaint clock.
  if (form.AsProgressView()) {
    progressClock_.start();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
}

void QtUser::OnFormHidden(const platform::Form& form) {
  for (const ModalRun& run : modalRuns_) {
    // Only loops showing this form are ended; loops of other forms keep running.
    if (run.form == &form) run.loop->quit();
  }
  RetireView(form);
}

void QtUser::OnFormChanged(const platform::Form& form, const platform::Control& control) {
  FormView* view = ViewOf(form);
  if (view == nullptr) return;
  view->Refresh(control);
  // The add-in works on this thread while it shows progress: let the
  // window repaint now and then, without taking the person's input.
  if (form.AsProgressView() && (!progressClock_.isValid() || progressClock_.elapsed() >= kProgressPaintMs)) {
    progressClock_.start();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
}

}  // namespace gui
