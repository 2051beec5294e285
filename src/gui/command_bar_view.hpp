#pragma once
// The client's command bars drawn as Qt widgets: the "Standard" toolbar as a
// QToolBar and the "Menu Bar" as the window's QMenuBar, with every control's
// caption, tooltip, face (with its transparency mask), visibility, enabled
// state and group separator. Pressing a drawn control presses the host's
// control. The bars carry no change events, so the window calls Refresh
// after anything that may have changed them; it redraws only what differs.
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QIcon;
class QMenu;
class QMenuBar;
class QToolBar;

namespace host {
class CommandBarControl;
class CommandBars;
}  // namespace host

namespace gui {

class CommandBarView : public QObject {
  Q_OBJECT

 public:
  // `press` runs when the person picks a drawn control. `addOwn` adds the
  // window's own actions to a popup of the menu bar after the host's items
  // (called with the popup's plain caption, e.g. "File").
  CommandBarView(QToolBar& toolbar, QMenuBar& menuBar, std::function<void(host::CommandBarControl&)> press,
                 std::function<void(QMenu&, const std::string&)> addOwn, QObject* parent = nullptr);
  ~CommandBarView() override;

  // Draws `bars` (null: none) when they differ from what is drawn.
  void Refresh(host::CommandBars* bars);
  // Draws again whatever the bars hold.
  void Redraw(host::CommandBars* bars);

  // The drawn action of the control whose tag or plain caption is `name`
  // (tags first, the program's controls before the client's built-in ones,
  // toolbar before menus, one that can be pressed before one that cannot);
  // null when none.
  QAction* FindAction(const std::string& name) const;
  // The action's host control; null when it is not one of the drawn ones
  // or the control is gone.
  host::CommandBarControl* ControlOf(const QAction* action) const;
  // How many times the bars were drawn (for tests of the refresh).
  int Redraws() const { return redraws_; }

  // The face of a control as an icon: the face bitmap with the mask's white
  // pixels made transparent. Empty when the control has no face.
  static QIcon FaceIcon(const host::CommandBarControl& control);
  // Text that changes whenever anything drawn of the bars changes.
  static std::string Signature(host::CommandBars* bars);

 private:
  struct Drawn {
    QAction* action;
    std::weak_ptr<host::CommandBarControl> control;
  };
  void AddControl(QWidget& where, host::CommandBarControl& control, bool onToolbar);
  QAction* MakeAction(host::CommandBarControl& control, QObject* owner, bool onToolbar);

  QToolBar& toolbar_;
  QMenuBar& menuBar_;
  std::function<void(host::CommandBarControl&)> press_;
  std::function<void(QMenu&, const std::string&)> addOwn_;
  std::vector<Drawn> drawn_;
  std::string signature_;
  int redraws_ = 0;
};

}  // namespace gui
