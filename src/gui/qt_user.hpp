#pragma once
// The person at the screen of the desktop window: message boxes and file
// dialogs are Qt dialogs, every form is drawn by a FormView. A modal form
// runs a local event loop until the form is hidden or unloaded; a modeless
// form (progress forms too) gets a window of its own that follows the
// form's changes and closes when the form is hidden.
//
// Everything UserInterface records (the transcript) is kept as with the
// terminal person; SetRecordListener lets the main window follow it.
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/form.hpp"
#include "platform/ui/user.hpp"

class QEventLoop;
class QWidget;

namespace gui {

class FormView;

// A classic filter, description and pattern pairs separated by "|"
// ("Personal Folders Files (*.pst)|*.pst|All Files|*.*"), as Qt writes it:
// "Personal Folders Files (*.pst);;All Files (*.*)". A description that
// already ends with its pattern in parentheses keeps it once; patterns
// separated by ";" are separated by blanks.
QString QtFileFilter(std::string_view filter);

class QtUser : public platform::UserInterface {
 public:
  // `applicationTitle` titles the message boxes that name no title.
  explicit QtUser(std::string applicationTitle);
  ~QtUser() override;

  // The main window: message boxes, file dialogs and forms are shown over
  // it. May be null (the dialogs are then top-level windows).
  void SetParentWindow(QWidget* parent);
  QWidget* ParentWindow() const { return parent_; }

  // The window showing `form` while it is shown; null when there is none.
  FormView* ViewOf(const platform::Form& form) const;

  // Closes every form window without touching its form: for a session that
  // goes away while some of its forms are still shown (their models may be
  // destroyed without being hidden first).
  void CloseAllViews();

  // Called with every transcript entry as it is recorded.
  void SetRecordListener(std::function<void(const std::string&)> listener) { listener_ = std::move(listener); }

  // What a form window does for the person: a click on a button (recorded
  // as the person's click; false when the button is not available), and
  // closing the form the way that changes nothing (its cancel button, then
  // hiding it).
  bool PressButton(platform::Button& button) { return ClickFor(button); }
  void CancelForm(platform::Form& form) { CloseWithCancel(form); }
  // An exception that a form's code let out into a window event: recorded
  // and logged, never passed on to Qt.
  void ReportError(const std::string& where, const std::string& what);

 protected:
  platform::MsgBoxResult AnswerMessage(const platform::MessageRequest& request) override;
  std::optional<std::string> ChooseFile(const platform::FileDialogRequest& request) override;
  void InteractWithForm(platform::Form& form) override;
  void OnRecord(const std::string& entry) override;
  void OnFormShown(const platform::Form& form) override;
  void OnFormHidden(const platform::Form& form) override;
  void OnFormChanged(const platform::Form& form, const platform::Control& control) override;

 private:
  // Stops showing the form: its window lets go of the model and goes away.
  void RetireView(const platform::Form& form);

  QPointer<QWidget> parent_;
  std::map<const platform::Form*, QPointer<FormView>> views_;
  // Windows of hidden forms waiting for their deferred deletion; deleted
  // here at the latest.
  std::vector<QPointer<FormView>> retired_;
  // The local loops of the modal forms being shown, innermost last.
  struct ModalRun {
    const platform::Form* form;
    QEventLoop* loop;
  };
  std::vector<ModalRun> modalRuns_;
  std::function<void(const std::string&)> listener_;
  // Progress windows repaint at most this often while the add-in works.
  static constexpr qint64 kProgressPaintMs = 20;
  QElapsedTimer progressClock_;
};

}  // namespace gui
