#pragma once
// The client's explorer window on the desktop: a folder tree of every store
// and folder, the item list of the current folder through the window's
// current view, the "Standard" toolbar and the menu bar drawn from the
// client's command bars (with the add-in's buttons and its menu), and a
// status line with the folder's item count and the last send/receive.
//
// The window drives the client as a person does: choosing a folder switches
// the host explorer to it (the add-in sees the folder switch), pressing a
// drawn button presses the host control, Send/Receive starts the client's
// send/receive. The client's message loop and Qt's are one: the client's
// queued events run from Qt's loop as soon as they are posted, and while the
// add-in yields during long work, Qt repaints (input waits until the work
// is done, so that nothing the person does runs in the middle of it).
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/datetime.hpp"

class QLabel;
class QMenu;
class QModelIndex;
class QStandardItemModel;
class QTableView;
class QTimer;
class QToolBar;
class QTreeView;

namespace host {
class CommandBarControl;
class Explorer;
class Folder;
}  // namespace host
namespace session {
class ProfileSession;
}

namespace gui {

class CommandBarView;
class ItemListModel;

class ExplorerWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Shows the session's first explorer window. The session must outlive the
  // window until CloseSession (closing the window does it).
  explicit ExplorerWindow(session::ProfileSession& session, QWidget* parent = nullptr);
  ~ExplorerWindow() override;

  // Switches the window to the folder with this path (as the program names
  // folders: "Contacts/Team", a store's top folder may be left out); false
  // when there is none or the add-in refused the switch.
  bool ShowFolder(const std::string& path);
  std::shared_ptr<host::Folder> CurrentFolder() const;

  // Presses the drawn toolbar button or menu item whose tag or caption is
  // `name`, as a click of the person would; false when there is none or it
  // is hidden or disabled.
  bool Press(const std::string& name);
  // Starts the client's send/receive, then runs what arrived.
  void SendReceive();
  // Marks the selected items of the list as read.
  void MarkSelectedAsRead();
  // Opens the contact editor on the item in `row` of the list.
  void OpenItem(int row);

  // Runs the client's queued events now and brings the window up to date.
  void RunClientEvents();
  // Reads the folder tree, the bars and the item list again.
  void RefreshAll();
  void RefreshBars();
  void RefreshItems();

  // The automatic send/receive: every `minutes` minutes, 0 for off (the
  // default). Kept in the profile's key store.
  void SetAutoSendReceiveMinutes(int minutes);
  int AutoSendReceiveMinutes() const { return autoMinutes_; }

  // The parts of the window, for tests and screenshots.
  QTreeView& FolderTree() const { return *tree_; }
  QTableView& ItemList() const { return *list_; }
  ItemListModel& Items() const { return *items_; }
  QToolBar& StandardToolBar() const { return *toolbar_; }
  CommandBarView& Bars() const { return *bars_; }
  QString StatusText() const;
  std::optional<platform::DateTime> LastSendReceive() const { return lastSync_; }

  // Ends the add-in and the client as the client does when its window
  // closes (also done by closing the window). Further calls do nothing.
  void CloseSession();
  bool SessionClosed() const { return closed_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::shared_ptr<host::Explorer> Explorer() const;
  void BuildMenusAndBars();
  void AddOwnActions(QMenu& menu, const std::string& popup);
  void LoadFolderTree();
  void FolderChosen(const QModelIndex& index);
  // Switches the host explorer to `folder` as the person does; true when it
  // shows it afterwards (the add-in may refuse the switch).
  bool SwitchTo(const std::shared_ptr<host::Folder>& folder);
  void SelectTreeRow(const std::shared_ptr<host::Folder>& folder);
  void PressControl(host::CommandBarControl& control);
  void UpdateStatus();
  void ScheduleClientEvents();
  void ChooseAutoSendReceive();
  void AfterWork();

  session::ProfileSession& session_;
  QTreeView* tree_ = nullptr;
  QStandardItemModel* folderModel_ = nullptr;
  std::vector<std::shared_ptr<host::Folder>> folders_;
  QTableView* list_ = nullptr;
  ItemListModel* items_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  CommandBarView* bars_ = nullptr;
  QLabel* countLabel_ = nullptr;
  QLabel* syncLabel_ = nullptr;
  // The updates of this run that could not be sent, with why; shown until a
  // later update of the folder goes out.
  QLabel* unsentLabel_ = nullptr;
  QTimer* autoTimer_ = nullptr;
  QTimer* barsTimer_ = nullptr;
  int autoMinutes_ = 0;
  std::optional<platform::DateTime> lastSync_;
  // True while the window works on the client (a click, a send/receive):
  // posted events then wait for its end.
  int busy_ = 0;
  bool eventsScheduled_ = false;
  bool closed_ = false;
  std::string viewSignature_;
};

}  // namespace gui
