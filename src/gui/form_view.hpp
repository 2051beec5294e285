#pragma once
// A window that draws any platform::Form from its controls, in their order,
// and turns the person's actions on its widgets into the model's events.
//
// Every widget is named after its control (QObject::objectName), so tests
// and screenshots find it by the control's name. What is drawn:
//   Label        QLabel (the row label of a text box, combo box or list box
//                that follows it)
//   TextBox      QLineEdit, QPlainTextEdit for a body or a text with line
//                breaks; a text box without a label before it gets one with
//                its name
//   CheckBox     QCheckBox            ComboBox   editable QComboBox
//   ListBox      QListWidget          ListView   QTreeWidget with its columns
//   Button       QPushButton, in the button row at the bottom unless a frame
//                holds it
//   ProgressBar  QProgressBar         Frame      QGroupBox with its children
//   Image        QLabel with the picture
// A CommonDialog is not drawn.
//
// The view follows the model through Refresh(control); updating widgets
// from the model never raises the model's events. Escape, the close box and
// Alt+F4 close the form the way that changes nothing
// (UserInterface::CloseWithCancel), Enter presses its default button.
//
// Once its form is hidden the view is detached: it never touches the form
// or its controls again.
#include <QDialog>
#include <QImage>
#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bitmap.hpp"
#include "platform/ui/form.hpp"

class QBoxLayout;
class QLabel;

namespace gui {

class QtUser;

// A picture as a Qt image; pixels of `transparent`, when given, become
// transparent.
QImage ToQImage(const platform::Bitmap& bitmap, std::optional<platform::Rgb> transparent = std::nullopt);

// UTF-8 text of the model as Qt text and back.
inline QString ToQt(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string FromQt(const QString& text) { return text.toStdString(); }

class FormView : public QDialog {
  Q_OBJECT

 public:
  // Draws `form`; `user` is the person whose clicks and closes act on it.
  FormView(QtUser& user, platform::Form& form, QWidget* parent = nullptr);
  ~FormView() override;

  // The form shown; null once detached.
  platform::Form* Model() const { return form_; }
  bool Attached() const { return form_ != nullptr; }
  // The widget drawing the control of that name (case-insensitive); null
  // when there is none (a CommonDialog, an unknown name, or detached).
  QWidget* WidgetFor(std::string_view controlName) const;

  // Redraws the widgets of one control, or of all of them, from the model.
  void Refresh(const platform::Control& control);
  void RefreshAll();
  // Lets go of the form: no widget event reaches it afterwards. The window
  // is hidden.
  void Detach();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // Escape and the close box come here: the form's cancel path.
  void reject() override;
  // Enter (QDialog's accept) presses the default button instead.
  void accept() override;

 private:
  struct Entry {
    platform::Control* control = nullptr;
    QWidget* widget = nullptr;
    // The label drawn for a text box without a Label before it.
    QLabel* nameLabel = nullptr;
    // Multi-line text boxes keep the model's CR LF breaks.
    bool crlf = false;
  };

  void Build();
  void BuildInto(QBoxLayout* layout, const std::vector<platform::Control*>& controls, bool topLevel);
  QWidget* MakeWidget(Entry& entry);
  void Wire(Entry& entry);
  void Update(Entry& entry);
  void UpdateListView(Entry& entry);
  Entry* EntryFor(const platform::Control& control);
  // Moves the keyboard focus to the control the form's code focused last.
  void FollowFocus();
  void PressDefault();
  void Cancel();
  // Runs a widget event on the model: only while attached and not updating,
  // with every exception caught and reported.
  template <class F>
  void Act(const char* what, F&& action);
  // Picks up list view entries changed in place after they were added
  // (their sub-items and tool tips), once the current event is done.
  void ScheduleListRecheck();

  QtUser& user_;
  platform::Form* form_;
  std::vector<Entry> entries_;
  QBoxLayout* buttonRow_ = nullptr;
  bool updating_ = false;
  bool recheckPending_ = false;
  // The model's focused control that the window last gave the focus to.
  const platform::Control* focusShown_ = nullptr;
};

}  // namespace gui
