/*
 * A Qt main window over one profile session: a folder tree, an item list, the client's command
 * bars drawn through CommandBarView, and a status bar. Each piece of window work on the client
 * (switching folder, pressing a control, send/receive, opening an item) runs inside a Busy scope
 * that raises busy_, calls DoEvents, and then runs AfterWork and a refresh. Client events posted
 * meanwhile are delivered by a zero-delay timer, and only while busy_ is zero. One timer compares
 * the bars every 400 ms; another runs send/receive every autoMinutes_ minutes, a setting kept in
 * the profile's key store. CloseSession detaches the hooks, empties the views and closes the
 * session; after it, closed_ makes the refreshes and actions do nothing.
 */
#include "gui/explorer_window.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <algorithm>
#include <charconv>
#include <exception>
#include <iostream>

#include "gui/command_bar_view.hpp"
#include "gui/item_list_model.hpp"
#include "gui/qt_user.hpp"
#include "host/object_model.hpp"
#include "host/ui/commandbars.hpp"
#include "host/ui/view.hpp"
#include "platform/clock.hpp"
#include "platform/keystore.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/send/update_mail.hpp"
#include "session/folder_paths.hpp"
#include "session/profile_session.hpp"

namespace gui {
namespace {

// Where the window keeps its own settings in the profile's key store.
constexpr const char* kWindowKey = "Software\\Plexisync Desktop\\Window";
// Stored as decimal text under kWindowKey; the constructor reads it and SetAutoSendReceiveMinutes
// writes it.
constexpr const char* kAutoSendReceiveValue = "AutoSendReceiveMinutes";
// One day. The longest interval, 1440 * 60 * 1000 = 86,400,000 ms, still fits in an int.
constexpr int kMaxAutoMinutes = 24 * 60;
// The tree item's role holding the folder's position in folders_.
constexpr int kFolderRole = Qt::UserRole + 1;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Counts nesting of the window's work on the client; queued client events
// wait while it is above zero.
struct Busy {
  // Raises the count for the scope's lifetime and lowers it when the scope ends, also when an
  // exception leaves the scope.
  int& depth;
  explicit Busy(int& d) : depth(d) { ++depth; }
  ~Busy() { --depth; }
};

}  // namespace

ExplorerWindow::ExplorerWindow(session::ProfileSession& session, QWidget* parent)
    : QMainWindow(parent), session_(session) {
  setObjectName("Explorer");
  resize(1000, 640);

  toolbar_ = addToolBar("Standard");
  toolbar_->setObjectName("Standard");
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toolbar_->setMovable(false);
  // The window's own button, beside the client's bars.
  auto* clientBar = addToolBar("Send/Receive");
  clientBar->setObjectName("SendReceiveBar");
  clientBar->setMovable(false);
  clientBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Lives on the window's own toolbar rather than the drawn Standard bar, so redrawing the host's
  // bars never removes it.
  auto* syncButton = clientBar->addAction(style()->standardIcon(QStyle::SP_BrowserReload), "Send/Receive", this,
                                          [this] { SendReceive(); });
  syncButton->setObjectName("SendReceiveButton");
  syncButton->setToolTip("Send and receive mail (F9)");
  menuBar()->setObjectName("MenuBar");
  // Presses go to PressControl, and the window's own menu items are added by AddOwnActions after
  // every redraw.
  bars_ = new CommandBarView(
      *toolbar_, *menuBar(), [this](host::CommandBarControl& control) { PressControl(control); },
      [this](QMenu& menu, const std::string& popup) { AddOwnActions(menu, popup); }, this);

  auto* splitter = new QSplitter(this);
  tree_ = new QTreeView(splitter);
  tree_->setObjectName("FolderTree");
  tree_->setHeaderHidden(true);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  folderModel_ = new QStandardItemModel(this);
  tree_->setModel(folderModel_);
  list_ = new QTableView(splitter);
  list_->setObjectName("ItemList");
  items_ = new ItemListModel(session_.App(), this);
  list_->setModel(items_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setShowGrid(false);
  list_->setWordWrap(false);
  list_->verticalHeader()->hide();
  // Fixed row heights: the view never measures every row of a long folder.
  list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Font height plus 6 pixels, e.g. a 16-pixel font gives 22-pixel rows.
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->horizontalHeader()->setDefaultSectionSize(190);
  splitter->addWidget(tree_);
  splitter->addWidget(list_);
  splitter->setStretchFactor(1, 3);
  splitter->setSizes({240, 760});
  setCentralWidget(splitter);

  countLabel_ = new QLabel(this);
  countLabel_->setObjectName("ItemCount");
  syncLabel_ = new QLabel(this);
  syncLabel_->setObjectName("LastSendReceive");
  unsentLabel_ = new QLabel(this);
  unsentLabel_->setObjectName("UnsentUpdates");
  unsentLabel_->setStyleSheet("color: #b00000;");
  unsentLabel_->hide();
  statusBar()->addWidget(countLabel_, 1);
  statusBar()->addPermanentWidget(unsentLabel_);
  statusBar()->addPermanentWidget(syncLabel_);

  connect(tree_, &QTreeView::clicked, this, &ExplorerWindow::FolderChosen);
  connect(tree_, &QTreeView::activated, this, &ExplorerWindow::FolderChosen);
  connect(list_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { OpenItem(index.row()); });

  autoTimer_ = new QTimer(this);
  connect(autoTimer_, &QTimer::timeout, this, [this] {
    // A tick is skipped while the window works, after it has closed, or while any modal dialog is
    // open. A skipped tick is not retried, so the next send/receive comes one full interval later.
    if (busy_ == 0 && !closed_ && QApplication::activeModalWidget() == nullptr) SendReceive();
  });
  // The add-in changes its buttons from many places (folder switches, the
  // wizard, arrivals): the bars are compared now and then and redrawn when
  // they differ.
  barsTimer_ = new QTimer(this);
  connect(barsTimer_, &QTimer::timeout, this, [this] {
    // A Redraw happens only when the signature changed, so most ticks only compare text.
    if (busy_ == 0 && !closed_) RefreshBars();
  });
  barsTimer_->start(400);

  // One loop: the client's events run from Qt's loop as soon as they are
  // posted, and Qt repaints whenever the add-in yields to the client's loop.
  session_.App().OnEventPosted([this] { ScheduleClientEvents(); });
  session_.App().SetWindowEvents([this] {
    if (!closed_) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  });

  try {
    // Only a text value is read, and all of it must parse as an int: "15" gives 15, while "15 " or
    // "abc" leave 0. Values are clamped, so "5000" gives 1440 and "-3" gives 0. A failing key
    // store also leaves 0.
    if (auto v = session_.Keys().QueryValue(kWindowKey, kAutoSendReceiveValue); v && v->type == platform::kRegSz) {
      const std::string text(v->data.begin(), v->data.end());
      int minutes = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), minutes);
      if (ec == std::errc() && end == text.data() + text.size()) {
        autoMinutes_ = std::clamp(minutes, 0, kMaxAutoMinutes);
      }
    }
  } catch (const std::exception&) {
    autoMinutes_ = 0;
  }
  // Minutes to milliseconds: 15 becomes 900,000 ms.
  if (autoMinutes_ > 0) autoTimer_->start(autoMinutes_ * 60 * 1000);

  RefreshAll();
  // Delivers events that were posted while the window was being built, before the hook could
  // schedule them.
  ScheduleClientEvents();
}

ExplorerWindow::~ExplorerWindow() {
  // After CloseSession the hooks are already cleared, so they are cleared here only when the
  // window was never closed.
  if (!closed_) {
    // The hooks point at this window: the client must not call them later.
    try {
      session_.App().OnEventPosted({});
      session_.App().SetWindowEvents({});
    } catch (const std::exception&) {
    }
  }
}

// Returns null once closed or when the session is not open. Otherwise it prefers the active
// explorer, then the first of the Explorers collection (numbered from 1), then null.
std::shared_ptr<host::Explorer> ExplorerWindow::Explorer() const {
  if (closed_ || !session_.IsOpen()) return nullptr;
  auto active = session_.App().ActiveExplorer();
  if (active) return active;
  auto explorers = session_.App().Explorers();
  return explorers->Count() > 0 ? explorers->Item(1) : nullptr;
}

std::shared_ptr<host::Folder> ExplorerWindow::CurrentFolder() const {
  auto explorer = Explorer();
  return explorer ? explorer->CurrentFolder() : nullptr;
}

// Matched against the popup's plain caption; popups with other captions get nothing. Because it
// runs on every redraw, these items are rebuilt each time the bars change.
void ExplorerWindow::AddOwnActions(QMenu& menu, const std::string& popup) {
  if (popup == "File") {
    menu.addSeparator();
    auto* sync = menu.addAction("Send/Rece&ive", this, [this] { SendReceive(); });
    sync->setObjectName("SendReceive");
    sync->setShortcut(QKeySequence(Qt::Key_F9));
    auto* closeAction = menu.addAction("&Close", this, [this] { close(); });
    closeAction->setObjectName("CloseWindow");
    closeAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
  } else if (popup == "Edit") {
    menu.addSeparator();
    auto* read = menu.addAction("Mark as Re&ad", this, [this] { MarkSelectedAsRead(); });
    read->setObjectName("MarkAsRead");
    read->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  } else if (popup == "View") {
    menu.addSeparator();
    auto* refresh = menu.addAction("&Refresh", this, [this] { RefreshAll(); });
    refresh->setObjectName("Refresh");
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
  } else if (popup == "Tools") {
    menu.addSeparator();
    auto* every = menu.addAction("Send/Receive &Every...", this, [this] { ChooseAutoSendReceive(); });
    every->setObjectName("AutoSendReceive");
  }
}

// eventsScheduled_ merges many posts into one queued delivery. It is reset before delivery, so a
// post made during delivery schedules another.
void ExplorerWindow::ScheduleClientEvents() {
  if (eventsScheduled_ || closed_) return;
  eventsScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    eventsScheduled_ = false;
    if (closed_) return;
    // Nothing is queued again here; AfterWork reschedules once busy_ drops back to zero.
    if (busy_ > 0) {
      // The window's own work delivers them when it ends.
      return;
    }
    RunClientEvents();
  });
}

void ExplorerWindow::RunClientEvents() {
  if (closed_) return;
  {
    Busy busy(busy_);
    try {
      // A failure is shown in the status bar instead of leaving the Qt event handler.
      session_.DoEvents();
    } catch (const std::exception& e) {
      statusBar()->showMessage(Q(std::string("The client failed: ") + e.what()));
    }
  }
  AfterWork();
  // Refreshes only at the outermost level, so nested work does not rebuild the tree under a
  // running operation.
  if (busy_ == 0) RefreshAll();
}

void ExplorerWindow::AfterWork() {
  if (closed_) return;
  // Events posted while the window worked are delivered now.
  if (busy_ == 0 && session_.App().PendingEvents() > 0) ScheduleClientEvents();
  for (const auto& e : session_.TakeEscapedErrors()) {
    std::cerr << "plexisync-gui: an event handler failed: " << e << "\n";
    statusBar()->showMessage(Q("An event handler failed: " + e), 10000);
  }
}

void ExplorerWindow::RefreshAll() {
  if (closed_) return;
  // The tree is loaded before the items, because RefreshItems selects the current folder's row in
  // it.
  LoadFolderTree();
  RefreshBars();
  RefreshItems();
}

void ExplorerWindow::RefreshBars() {
  if (closed_) return;
  auto explorer = Explorer();
  // Without an explorer the bars are drawn from null, which leaves them empty.
  bars_->Refresh(explorer ? &explorer->CommandBars() : nullptr);
  if (explorer) setWindowTitle(Q(explorer->Caption()));
}

void ExplorerWindow::RefreshItems() {
  if (closed_) return;
  auto explorer = Explorer();
  std::shared_ptr<host::Folder> folder = explorer ? explorer->CurrentFolder() : nullptr;
  host::ViewFilter filter;
  std::string signature;
  try {
    if (explorer && folder) {
      auto view = explorer->CurrentView();
      if (view) {
        filter = view->Filter();
        // Store id, entry id and view XML together identify what the list shows; any change among
        // them loads the folder anew with the view's filter.
        signature = folder->StoreID() + "/" + folder->EntryID() + "\n" + view->XML();
      }
    }
  } catch (const std::exception&) {
    // A failure leaves the signature empty, and the folder then gets an unfiltered load.
    signature.clear();
  }
  const bool sameFolder = folder && items_->Folder() && items_->Folder()->IsSameAs(*folder);
  if (sameFolder && signature == viewSignature_) {
    // The same folder and view only reload the items, keeping the model's folder and filter.
    items_->Reload();
  } else {
    items_->SetFolder(folder, filter);
    viewSignature_ = signature;
  }
  SelectTreeRow(folder);
  UpdateStatus();
}

QString ExplorerWindow::StatusText() const {
  return countLabel_->text() + " | " + syncLabel_->text();
}

void ExplorerWindow::UpdateStatus() {
  const int listed = items_->ListedCount();
  const int unread = items_->UnreadCount();
  // E.g. 1 gives "1 item"; 12 with 3 unread gives "12 items, 3 unread".
  QString text = QString("%1 %2").arg(listed).arg(listed == 1 ? "item" : "items");
  if (unread > 0) text += QString(", %1 unread").arg(unread);
  countLabel_->setText(text);
  syncLabel_->setText(lastSync_ ? "Last send/receive: " + Q(lastSync_->ToText()) : QString("Last send/receive: never"));
  QStringList unsent;
  // Unsent updates are listed only when the add-in is loaded; the label is hidden when there are
  // none.
  if (plexisync::Context* ctx = session_.Addin()) {
    for (const auto& u : plexisync::UnsentUpdates(*ctx)) {
      unsent << Q(u.folderName + ": " + u.reason);
    }
  }
  unsentLabel_->setText(unsent.join("; "));
  unsentLabel_->setVisible(!unsent.isEmpty());
}

void ExplorerWindow::LoadFolderTree() {
  if (closed_) return;
  // The tree and folders_ are emptied together, so the index held in each row's kFolderRole
  // matches a position in folders_.
  folderModel_->clear();
  folders_.clear();
  try {
    // Reads the folders as the person for the whole walk.
    host::PersonScope person(session_.App());
    auto tops = session_.Session()->Folders();
    const QIcon contactsIcon = style()->standardIcon(QStyle::SP_FileDialogContentsView);
    const QIcon mailIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon storeIcon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    // Walked with a stack of its own: a tree of any depth is listed.
    struct Pending {
      std::shared_ptr<host::Folder> folder;
      QStandardItem* parent;
      bool top;
    };
    std::vector<Pending> stack;
    // Pushed in reverse so that popping visits the folders in collection order. With stores 1, 2
    // and 3 pushed as 3, 2, 1, store 1 and its subtree come first, and folders_ is filled in that
    // pre-order.
    for (int i = tops->Count(); i >= 1; --i) stack.push_back(Pending{tops->Item(i), nullptr, true});
    while (!stack.empty()) {
      Pending next = std::move(stack.back());
      stack.pop_back();
      const bool contacts = next.folder->DefaultItemType() == host::kContactItem;
      const int unread = next.folder->UnReadItemCount();
      QString text = Q(next.folder->Name());
      if (unread > 0) text += QString(" (%1)").arg(unread);
      auto* row = new QStandardItem(next.top ? storeIcon : contacts ? contactsIcon : mailIcon, text);
      // Set before push_back, so the stored index equals the folder's position in folders_.
      row->setData(static_cast<int>(folders_.size()), kFolderRole);
      row->setToolTip(contacts ? "Contacts folder" : next.top ? "Store" : "Mail folder");
      row->setAccessibleDescription(contacts ? "contacts" : "mail");
      if (unread > 0) {
        QFont bold = row->font();
        bold.setBold(true);
        row->setFont(bold);
      }
      folders_.push_back(next.folder);
      if (next.parent) {
        next.parent->appendRow(row);
      } else {
        folderModel_->appendRow(row);
      }
      auto subs = next.folder->Folders();
      for (int i = subs->Count(); i >= 1; --i) stack.push_back(Pending{subs->Item(i), row, false});
    }
  } catch (const std::exception& e) {
    // A partial tree stays as far as it was built, and the error is shown.
    statusBar()->showMessage(Q(std::string("The folders could not be read: ") + e.what()));
  }
  // Expands the top two levels: the stores and their direct subfolders show their children.
  tree_->expandToDepth(1);
}

void ExplorerWindow::SelectTreeRow(const std::shared_ptr<host::Folder>& folder) {
  if (!folder) return;
  for (std::size_t i = 0; i < folders_.size(); ++i) {
    // Searches folders_ linearly for the same folder, then finds the row carrying that index
    // anywhere in the tree. It stops at the first matching folder even when no row is found for
    // it.
    if (!folders_[i]->IsSameAs(*folder)) continue;
    const auto matches = folderModel_->match(folderModel_->index(0, 0), kFolderRole, static_cast<int>(i), 1,
                                             Qt::MatchExactly | Qt::MatchRecursive);
    if (!matches.isEmpty()) {
      tree_->setCurrentIndex(matches.first());
      tree_->scrollTo(matches.first());
    }
    return;
  }
}

void ExplorerWindow::FolderChosen(const QModelIndex& index) {
  if (closed_ || !index.isValid()) return;
  const int at = index.data(kFolderRole).toInt();
  // Indexes outside folders_ are ignored, as are rows of a tree rebuilt since the index was taken.
  if (at < 0 || at >= static_cast<int>(folders_.size())) return;
  auto folder = folders_[static_cast<std::size_t>(at)];
  // Choosing the folder already shown does nothing, so the add-in hears no second switch.
  if (auto current = CurrentFolder(); current && current->IsSameAs(*folder)) return;
  SwitchTo(folder);
}

bool ExplorerWindow::ShowFolder(const std::string& path) {
  if (closed_) return false;
  std::shared_ptr<host::Folder> folder;
  try {
    // A path that fails to resolve counts as not found; the result is whether the switch took
    // place.
    folder = session::FindFolder(*session_.Session(), path);
  } catch (const std::exception&) {
    folder.reset();
  }
  return folder && SwitchTo(folder);
}

bool ExplorerWindow::SwitchTo(const std::shared_ptr<host::Folder>& folder) {
  auto explorer = Explorer();
  if (!explorer) return false;
  {
    Busy busy(busy_);
    try {
      // The person switches the window: the add-in hears the switch.
      session_.AsPerson([&] { explorer->SetCurrentFolder(folder); });
      // Lets the add-in handle the switch event before the bars and items are read again.
      session_.DoEvents();
    } catch (const std::exception& e) {
      statusBar()->showMessage(Q(std::string("The folder could not be opened: ") + e.what()));
    }
  }
  AfterWork();
  RefreshBars();
  RefreshItems();
  auto now = explorer->CurrentFolder();
  // True only when the explorer's current folder afterwards is the folder asked for.
  return now && now->IsSameAs(*folder);
}

void ExplorerWindow::PressControl(host::CommandBarControl& control) {
  if (closed_) return;
  // The handle holds the control for the whole click, even when the bars are redrawn during it.
  auto held = control.Handle();
  {
    Busy busy(busy_);
    try {
      // As the program's "click": the person's click on the host control.
      held->Click();
      session_.DoEvents();
    } catch (const std::exception& e) {
      statusBar()->showMessage(Q(std::string("The command failed: ") + e.what()));
    }
  }
  AfterWork();
  RefreshAll();
}

bool ExplorerWindow::Press(const std::string& name) {
  if (closed_) return false;
  // Refreshed first, so the search sees the bars as they are now. trigger() runs PressControl
  // synchronously through the connection made in MakeAction.
  RefreshBars();
  QAction* action = bars_->FindAction(name);
  if (action == nullptr || !action->isVisible() || !action->isEnabled()) return false;
  action->trigger();
  return true;
}

void ExplorerWindow::SendReceive() {
  if (closed_) return;
  std::vector<std::string> problems;
  {
    Busy busy(busy_);
    statusBar()->showMessage("Send/receive...");
    try {
      session_.AsPerson([&] {
        // Uses the first of the session's sync objects (numbered from 1) and collects the errors
        // it reports.
        auto sync = session_.Session()->SyncObjects()->Item(1);
        sync->Start();
        problems = sync->LastErrors();
      });
      // Recorded only when Start and LastErrors did not throw; a failed run keeps the earlier
      // time.
      lastSync_ = session_.Services().clock.Now();
      // What arrived reaches the add-in through the client's loop.
      session_.DoEvents();
    } catch (const std::exception& e) {
      problems.push_back(e.what());
    }
  }
  AfterWork();
  // The window may have closed during the work, so nothing is shown or refreshed then.
  if (!closed_) {
    statusBar()->showMessage(problems.empty() ? QString("Send/receive done")
                                              : Q("Send/receive: " + problems.front()),
                             8000);
    RefreshAll();
  }
}

void ExplorerWindow::MarkSelectedAsRead() {
  if (closed_) return;
  // Without a selection model no rows are marked; rows whose item is gone are skipped.
  const auto rows = list_->selectionModel() ? list_->selectionModel()->selectedRows() : QModelIndexList{};
  try {
    session_.AsPerson([&] {
      for (const auto& index : rows) {
        if (auto item = items_->ItemAt(index.row())) item->SetUnRead(false);
      }
    });
  } catch (const std::exception& e) {
    statusBar()->showMessage(Q(std::string("Could not mark as read: ") + e.what()));
  }
  RefreshAll();
}

void ExplorerWindow::OpenItem(int row) {
  if (closed_) return;
  auto item = items_->ItemAt(row);
  if (!item) return;
  {
    Busy busy(busy_);
    try {
      if (auto contact = std::dynamic_pointer_cast<host::ContactItem>(item)) {
        // A contact opens its form modally through the host.
        session_.AsPerson([&] { contact->Display(true); });
      } else if (auto mail = std::dynamic_pointer_cast<host::MailItem>(item)) {
        std::string body;
        std::string subject;
        std::string from;
        session_.AsPerson([&] {
          subject = mail->Subject();
          from = mail->SenderName();
          body = mail->Body();
          mail->SetUnRead(false);
        });
        // The body is cut to 20,000 characters and "\n..." is appended, so a long mail stays
        // readable in a message box.
        constexpr std::size_t kShown = 20000;
        if (body.size() > kShown) body = body.substr(0, kShown) + "\n...";
        QMessageBox box(QMessageBox::NoIcon, Q(subject), Q("From: " + from + "\n\n" + body), QMessageBox::Close, this);
        box.exec();
      }
      // Lets the add-in handle what opening the item raised; other item types only deliver events.
      session_.DoEvents();
    } catch (const std::exception& e) {
      statusBar()->showMessage(Q(std::string("The item could not be opened: ") + e.what()));
    }
  }
  AfterWork();
  RefreshAll();
}

void ExplorerWindow::SetAutoSendReceiveMinutes(int minutes) {
  autoMinutes_ = std::clamp(minutes, 0, kMaxAutoMinutes);
  if (autoMinutes_ > 0) {
    // start() restarts the interval, so a new setting counts from now.
    autoTimer_->start(autoMinutes_ * 60 * 1000);
  } else {
    autoTimer_->stop();
  }
  if (closed_) return;
  try {
    // Written without a terminating zero, since the constructor's parse rejects any trailing
    // character.
    const std::string text = std::to_string(autoMinutes_);
    auto& keys = session_.Keys();
    keys.CreateKey(kWindowKey);
    keys.SetValue(kWindowKey, kAutoSendReceiveValue, platform::kRegSz,
                  std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  } catch (const std::exception& e) {
    statusBar()->showMessage(Q(std::string("The setting could not be kept: ") + e.what()));
  }
}

void ExplorerWindow::ChooseAutoSendReceive() {
  bool ok = false;
  // Bounded from 0 to 1440 in steps of 1; a cancelled dialog keeps the current setting.
  const int minutes = QInputDialog::getInt(this, "Send/Receive Every", "Send and receive every (minutes, 0 for off):",
                                           autoMinutes_, 0, kMaxAutoMinutes, 1, &ok);
  if (ok) SetAutoSendReceiveMinutes(minutes);
}

void ExplorerWindow::CloseSession() {
  if (closed_) return;
  // The timers stop and the hooks go before closed_ is set, so no tick or posted event starts work
  // on a closing session.
  barsTimer_->stop();
  autoTimer_->stop();
  try {
    session_.App().OnEventPosted({});
    session_.App().SetWindowEvents({});
  } catch (const std::exception&) {
  }
  closed_ = true;
  // The list, tree and bars are emptied before the session closes, so none of them holds client
  // objects afterwards.
  items_->SetFolder(nullptr);
  folderModel_->clear();
  folders_.clear();
  bars_->Redraw(nullptr);
  // The client ends the forms it still shows (a contact editor left open)
  // without hiding them first: their windows let go of them now.
  if (auto* qt = dynamic_cast<QtUser*>(&session_.Services().user)) qt->CloseAllViews();
  try {
    // The client closes its windows; the add-in shuts down with the last.
    session_.Close();
  } catch (const std::exception& e) {
    std::cerr << "plexisync-gui: closing the profile failed: " << e.what() << "\n";
  }
  // Errors from handlers that ran while closing can only go to stderr, because the window is
  // shutting down.
  for (const auto& e : session_.TakeEscapedErrors()) std::cerr << "plexisync-gui: an event handler failed: " << e << "\n";
}

void ExplorerWindow::closeEvent(QCloseEvent* event) {
  // While work runs, the close is refused and retried every 100 ms until busy_ is back to zero.
  if (busy_ > 0) {
    // Work on the client is running below this event: the window closes
    // once it is done.
    event->ignore();
    QTimer::singleShot(100, this, [this] { close(); });
    return;
  }
  CloseSession();
  event->accept();
}

}  // namespace gui
