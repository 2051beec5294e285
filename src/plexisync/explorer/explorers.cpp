/*
 * Wraps each explorer window of the client in an fexp and keeps the wrappers in fExps::ExpCol; the
 * context's ActiveExpId holds the id of the window activated last. Each fexp watches its window's
 * events. The before-switch event records in FolderKind whether the new folder holds contacts, and
 * the switch event then creates, binds and shows the toolbar buttons and menu items for that
 * folder. Several click handlers act only while IsActive holds. fExps wraps new windows and, when
 * send/receive group 1 starts, runs the Inbox scan and the update of all folders. Closing the last
 * window shuts the add-in down.
 */
#include "plexisync/explorer/explorers.hpp"

#include <utility>

#include "host/object_model.hpp"
#include "host/ui/commandbars.hpp"
#include "platform/shell.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/core/errors.hpp"
#include "plexisync/explorer/command_bars.hpp"
#include "plexisync/explorer/help_file.hpp"
#include "plexisync/explorer/shutdown.hpp"
#include "plexisync/explorer/unread_view.hpp"
#include "plexisync/forms/about.hpp"
#include "plexisync/receive/receive_mail.hpp"
#include "plexisync/share/send_commands.hpp"
#include "plexisync/storage/adv_settings.hpp"
#include "plexisync/storage/settings.hpp"
#include "plexisync/update/update_check.hpp"

namespace plexisync {

namespace {

// Ends a Protect body when a window or folder is null, raising the host's "object not set" error.
[[noreturn]] void ObjectNotSet() {
  throw AddinError(kErrObjectNotSet, "Object variable or With block variable not set");
}

}  // namespace

// ---- fexp ----

fexp::fexp(Context& ctx, std::shared_ptr<host::Explorer> explorer, std::int16_t wrapperId)
    : id(wrapperId), Exploreris(std::move(explorer)), ctx_(ctx) {
  // A null window gets no subscriptions; OnFolderSwitch on such a wrapper ends with ObjectNotSet.
  if (!Exploreris) return;
  // The handlers capture `this`; exploreris_Close moves subscriptions_ into a local before the
  // wrapper can be removed.
  subscriptions_.push_back(Exploreris->OnActivate([this] { Exploreris_Activate(); }));
  subscriptions_.push_back(Exploreris->OnBeforeFolderSwitch(
      [this](std::shared_ptr<host::Folder> folder, bool& cancel) { exploreris_BeforeFolderSwitch(folder, cancel); }));
  subscriptions_.push_back(Exploreris->OnFolderSwitch([this] { OnFolderSwitch(); }));
  subscriptions_.push_back(Exploreris->OnClose([this] { exploreris_Close(); }));
}

fexp::~fexp() = default;

// The contact item type gives 1; every other type, mail included, gives 0.
void fexp::Get_CurFolder(std::int16_t folderType) { FolderKind = folderType == host::kContactItem ? 1 : 0; }

bool fexp::IsActive() const { return ctx_.ActiveExpId == id; }

void fexp::Watch(const std::shared_ptr<host::CommandBarControl>& control, std::function<void()> action) {
  if (!control) return;
  // A failure inside the action is passed over; the subscription is kept in clicks_ until
  // ReleaseControls or close.
  clicks_.push_back(control->OnClick(
      [action = std::move(action)](host::CommandBarControl&, bool&) { PassOver([&] { action(); }); }));
}

void fexp::ReleaseControls() {
  // The click subscriptions are dropped first, then each button and menu handle is reset to null.
  clicks_.clear();
  for (auto* c : {&myBut1, &myBut2, &myBut3, &myBut4, &myBut5, &mybut6, &myMen1, &myMen2, &myMen3, &myMen4, &myMen5,
                  &myMen6, &myMen9, &myMen10, &myMen11}) {
    c->reset();
  }
}

void fexp::OnFolderSwitch() {
  Protect(ctx_, "Folder_OnSwitch", [&] {
    // 1. The window's toolbar; a window without one gets no buttons.
    host::CommandBar* bar = nullptr;
    PassOver([&] { bar = &Exploreris->CommandBars().Item(kStandardBar); });
    // This check runs after the bar lookup: a null window makes the lookup throw inside PassOver,
    // and this line then ends the body.
    if (!Exploreris) ObjectNotSet();

    // 2. The buttons, made and bound once per window.
    if (!ButtonsBound) {
      const int i = Add_CommandBar(ctx_, *Exploreris);
      // Set before the bar is checked, so a window without a Standard bar is not tried again on
      // later switches.
      ButtonsBound = true;
      if (!bar) ObjectNotSet();
      auto& controls = bar->Controls();
      // Bound by position from i, the place of the Share button; Import sits at i+3 and Unread at
      // i+4, so myBut5 and myBut4 cross over.
      myBut1 = controls.Item(i).Handle();
      myBut2 = controls.Item(i + 1).Handle();
      myBut3 = controls.Item(i + 2).Handle();
      myBut4 = controls.Item(i + 4).Handle();
      if (myBut4->Caption() == kUnreadOnlyCaption) ShowAll(ctx_, Exploreris);
      myBut5 = controls.Item(i + 3).Handle();
      mybut6 = controls.Item(i + 5).Handle();

      Watch(myBut1, [this] {
        // Share and Update act only in the active window, on its current folder.
        if (IsActive()) Share_click(ctx_, Exploreris->CurrentFolder());
      });
      Watch(myBut2, [this] {
        if (IsActive()) Update_Click(ctx_, Exploreris->CurrentFolder());
      });
      // Update All has no IsActive check and always shows progress.
      Watch(myBut3, [this] { Update_All_Click(ctx_, true); });
      Watch(myBut5, [this] {
        if (!IsActive() || !ctx_.Import_file) return;
        auto button = myBut5;  // the import may run events that rebind the buttons
        // A true result from the import hides the Import button through the local copy.
        if (ctx_.Import_file(Exploreris->CurrentFolder()) && button) button->SetVisible(false);
      });
      Watch(myBut4, [this] {
        if (!IsActive()) return;
        auto button = myBut4;
        // The local copies keep the button and window alive for the call.
        auto window = Exploreris;
        Unread_Click(ctx_, *button, window);
      });
      Watch(mybut6, [this] {
        auto window = Exploreris;
        MarkAllAsRead(ctx_, window);
      });
    }

    // 3. A new folder starts in its full view.
    ShowAll(ctx_, Exploreris);
    // The Unread button gets its first caption back together with the full view.
    if (myBut4) myBut4->SetCaption(kUnreadOnlyCaption);

    // 4. The buttons are for contact folders only; "Import..." only while a
    // file import is due.
    auto folder = Exploreris->CurrentFolder();
    if (!folder) ObjectNotSet();
    // FolderKind comes from the before-switch event or from Create_Explorers; any value but 1
    // hides all six buttons.
    if (FolderKind != 1) {
      for (auto* b : {&myBut1, &myBut2, &myBut3, &myBut4, &myBut5, &mybut6}) {
        if (*b) (*b)->SetVisible(false);
      }
    } else {
      for (auto* b : {&myBut1, &myBut2, &myBut3, &myBut4, &mybut6}) {
        if (*b) (*b)->SetVisible(true);
      }
      // Import's visibility follows the Import subkey; for example, a contacts folder without it
      // shows five buttons.
      if (myBut5) myBut5->SetVisible(FolderImportDue(ctx_, *folder));
    }

    // 5. The menu, made once per window.
    PassOver([&] {
      // The popup is found by its caption; only when there is none is it added and bound to this
      // wrapper.
      if (!Exploreris->CommandBars().Item(kMenuBar).Controls().Find(kMenuCaption)) {
        Add_Menu(ctx_, *Exploreris);
        Set_Menu_Buttons();
      }
    });

    // 6. The menu's folder commands.
    if (myMen1) myMen1->SetEnabled(FolderKind == 1);
    // The Import menu item follows the same subkey as the button.
    if (myMen4) myMen4->SetEnabled(FolderImportDue(ctx_, *folder));

    // 7. The Update button and menu item.
    Disable_Update_Button(ctx_, *Exploreris, true, myBut2.get());
  });
}

void fexp::Set_Menu_Buttons() {
  if (!Exploreris) ObjectNotSet();
  // Binding happens once: a non-null myMen1 means the items are already bound and watched.
  if (!myMen1) {
    auto& items = Exploreris->CommandBars().Item(kMenuBar).Controls().Item(kMenuCaption).Controls();
    std::shared_ptr<host::CommandBarControl>* slots[] = {&myMen1, &myMen2, &myMen3,  &myMen4, &myMen5,
                                                        &myMen6, &myMen9, &myMen10, &myMen11};
    // Items 1 to 9 go to the slots in Add_Menu's order.
    for (int n = 0; n < 9; ++n) *slots[n] = items.Item(n + 1).Handle();

    Watch(myMen1, [this] {
      if (IsActive()) Share_click(ctx_, Exploreris->CurrentFolder());
    });
    Watch(myMen2, [this] { Update_Click(ctx_, Exploreris->CurrentFolder()); });
    Watch(myMen3, [this] { Update_All_Click(ctx_, true); });
    Watch(myMen4, [this] {
      // The Import menu item runs without an IsActive check and leaves the Import button's
      // visibility as it is.
      if (ctx_.Import_file) ctx_.Import_file(Exploreris->CurrentFolder());
    });
    Watch(myMen5, [this] {
      // Starts send/receive with updAll true, so its start event may also run the update of all
      // shared folders.
      if (ctx_.Exps) ctx_.Exps->SendReceive(true);
    });
    Watch(myMen6, [this] { ctx_.Form<AdvSettings>().Show(false); });
    Watch(myMen9, [this] { Check_Update(ctx_); });
    Watch(myMen10, [this] {
      // The help page is written when it is missing, then opened through the shell with the
      // install directory as working directory.
      const std::string path = EnsureHelpFile(ctx_);
      if (ctx_.svc.shell) ctx_.svc.shell->OpenDocument(path, "open", ctx_.InstDir, platform::ShowMode::NormalFocus);
    });
    Watch(myMen11, [this] { ShowAbout(ctx_); });
  }
  // Share is enabled here without a check; OnFolderSwitch then sets it from FolderKind.
  myMen1->SetEnabled(true);
  auto folder = Exploreris->CurrentFolder();
  if (!folder) ObjectNotSet();
  myMen4->SetEnabled(FolderImportDue(ctx_, *folder));
}

// IsActive compares ActiveExpId against this id.
void fexp::Exploreris_Activate() { ctx_.ActiveExpId = id; }

void fexp::exploreris_BeforeFolderSwitch(const std::shared_ptr<host::Folder>& newFolder, bool& /*cancel*/) {
  Protect(ctx_, "Explorer_BeforeFolderSwitch", [&] {
    if (!newFolder) ObjectNotSet();
    // The kind is taken before the switch so that OnFolderSwitch sees the new folder's FolderKind;
    // cancel is never set.
    Get_CurFolder(static_cast<std::int16_t>(newFolder->DefaultItemType()));
  });
}

void fexp::exploreris_Close() {
  // Close_Explorer may destroy this wrapper (and shut the add-in down), so
  // everything needed afterwards is taken into locals first, and the window
  // is released before rather than after the call.
  Context& ctx = ctx_;
  const std::int16_t myId = id;
  Protect(ctx, "Explorer_Close", [&] {
    // The window, subscriptions and click handlers are moved into locals; they are released only
    // after Close_Explorer returns.
    auto window = std::move(Exploreris);
    auto watched = std::move(subscriptions_);
    auto clicks = std::move(clicks_);
    // clicks_ is already empty here, so this only resets the control handles.
    ReleaseControls();
    Close_Explorer(ctx, myId);
    // `this` may be gone here; only locals are used.
    watched.clear();
    clicks.clear();
    window.reset();
  });
}

// ---- fExps ----

fExps::fExps(Context& ctx) : ctx_(ctx) {
  // The hooks capture the context rather than the fExps, so the copies made while they run do not
  // depend on this object.
  UpdateAll = [&ctx](bool showProgress) { Update_All_Click(ctx, showProgress); };
  FinishReceiving = [&ctx] { Proceed_Inbox_AtSyncStart(ctx); };
  RefreshUpdateButtons = [&ctx] {
    auto explorers = ctx.app().Explorers();
    const int count = explorers->Count();
    // The explorers collection is 1-based; no control is passed, so each window's Update button is
    // found by its tag.
    for (int n = 1; n <= count; ++n) {
      auto explorer = explorers->Item(n);
      if (explorer) Disable_Update_Button(ctx, *explorer, false, nullptr);
    }
  };
  Protect(ctx_, "Explorers_Initialize", [&] {
    auto explorers = ctx_.app().Explorers();
    fExplorers_ = explorers->OnNewExplorer(
        [this](std::shared_ptr<host::Explorer> explorer) { fExplorers_NewExplorer(std::move(explorer)); });
    PassOver([&] {
      // A missing session or group is passed over and leaves SyncObj null, so SendReceive then
      // does nothing.
      SyncObj = ctx_.app().Session()->SyncObjects()->Item(1);
      syncStart_ = SyncObj->OnSyncStart([this] { SendRec_SyncStart(); });
    });
    // Id 1 belongs to the first window from Create_Explorers; windows opened later get ids from 2
    // upward.
    LastId = 1;
  });
}

fExps::~fExps() {
  // The sync-start subscription ends before the explorers subscription and the wrappers are
  // dropped.
  Class_Terminate();
  PassOver([&] { Uzhdaryk_fExps(); });
}

void fExps::Class_Terminate() {
  // The subscription is reset before the group it watches is released.
  syncStart_.Reset();
  SyncObj.reset();
}

void fExps::SendReceive(bool updAll) {
  Protect(ctx_, "SendReceive", [&] {
    // Without a group nothing starts and AutoSendFlag keeps its value.
    if (!SyncObj) return;
    // SendRec_SyncStart reads this flag while Start() runs.
    AutoSendFlag = updAll;
    // The flag is back to true however the start ends, so that a failed
    // send/receive does not switch the automatic update off for good.
    struct Restore {
      bool& flag;
      ~Restore() { flag = true; }
    } restore{AutoSendFlag};
    auto group = SyncObj;  // the group stays while its start event runs
    group->Start();
  });
}

void fExps::Uzhdaryk_fExps() {
  PassOver([&] { fExplorers_.Reset(); });
  PassOver([&] { ExpCol.clear(); });
}

void fExps::fExplorers_NewExplorer(std::shared_ptr<host::Explorer> explorer) {
  Protect(ctx_, "Explorers_NewExplorer", [&] {
    // Ids grow by one per new window, so the first window opened after startup gets 2.
    ++LastId;
    ExpCol.push_back(std::make_unique<fexp>(ctx_, std::move(explorer), LastId));
  });
}

void fExps::SendRec_SyncStart() {
  Protect(ctx_, "SendRec_SyncStart", [&] {
    // FinishReceiving runs before UpdateAll, and both run only while AutoSendFlag is true; the
    // copies keep the hook alive while it runs.
    if (AutoSendFlag && FinishReceiving) {
      auto finish = FinishReceiving;
      finish();
    }
    // For example, the menu's send/receive sets the flag to true, so with AutoUpdate on the update
    // of all folders runs without progress; SendReceive(false) skips both hooks.
    if (Get_AutoUpdate(ctx_) && AutoSendFlag && UpdateAll) {
      auto run = UpdateAll;  // the hook may be replaced while it runs
      run(false);
    }
  });
}

// ---- module routines ----

void Create_Explorers(Context& ctx) {
  Protect(ctx, "Create_Explorers", [&] {
    // Any previous Exps is replaced. The active window's wrapper is stored before the null check,
    // so id 1 is in ExpCol even if the body then ends.
    ctx.Exps = std::make_unique<fExps>(ctx);
    auto active = ctx.app().ActiveExplorer();
    auto wrapper = std::make_unique<fexp>(ctx, active, 1);
    fexp& first = *wrapper;
    ctx.Exps->ExpCol.push_back(std::move(wrapper));
    ctx.ActiveExpId = 1;
    if (!active) ObjectNotSet();
    auto folder = active->CurrentFolder();
    if (!folder) ObjectNotSet();
    // No before-switch event ran for the first folder, so its kind is set here before the switch
    // handler.
    first.Get_CurFolder(static_cast<std::int16_t>(folder->DefaultItemType()));
    first.OnFolderSwitch();
  });
}

void Close_Explorer(Context& ctx, std::int16_t id) {
  Protect(ctx, "Close_Explorer", [&] {
    // Without Exps, the body ends with the "object not set" error.
    if (!ctx.Exps) ObjectNotSet();
    auto& col = ctx.Exps->ExpCol;
    // Removed wrappers are kept until the walk is over: one of them may be
    // the wrapper whose close event is running.
    std::vector<std::unique_ptr<fexp>> removed;
    std::size_t pos = 0;
    while (pos < col.size()) {
      // Every wrapper with the id is removed, duplicates included; pos moves on only when nothing
      // was erased.
      if (col[pos] && col[pos]->id == id) {
        removed.push_back(std::move(col[pos]));
        col.erase(col.begin() + static_cast<std::ptrdiff_t>(pos));
      } else {
        ++pos;
      }
    }
    const bool empty = col.empty();
    // The removed wrappers are destroyed here, before ShutDown; whether the collection is empty
    // was read beforehand.
    removed.clear();
    // Removing the last wrapper shuts the add-in down, which also releases Exps.
    if (empty) ShutDown(ctx);
  });
}

}  // namespace plexisync
