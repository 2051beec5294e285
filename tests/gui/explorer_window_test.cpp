// The desktop window driven as a person drives it: real widgets on Qt's
// offscreen platform, questions answered by clicking their buttons.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>

#include "cli/cli_fixture.hpp"
#include "gui/command_bar_view.hpp"
#include "gui/desktop_client.hpp"
#include "gui/explorer_window.hpp"
#include "gui/item_list_model.hpp"
#include "gui/modal_script.hpp"
#include "gui/qt_user.hpp"
#include "host/object_model.hpp"
#include "host/profile.hpp"
#include "host/ui/commandbars.hpp"
#include "platform/clock.hpp"
#include "platform/keystore.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/share/main_form.hpp"
#include "plexisync/forms/product.hpp"
#include "session/environment.hpp"
#include "session/folder_paths.hpp"
#include "session/profile_session.hpp"
#include "support/manual_clock.hpp"
#include "support/scripted_user.hpp"

namespace gui::testing {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// One person at their desktop: the Qt person and the window on their profile.
struct Desk {
  // The person's side of every question the client asks, answered through real Qt windows. It is
  // declared before client, so it is constructed first and destroyed after the client whose
  // session services are built from it.
  QtUser user{plexisync::kProductTitle};
  // Left empty by the Desk constructor; OpenDesk, or a test building a Desk by hand, creates it
  // once the user already exists.
  std::unique_ptr<DesktopClient> client;
  // Dereferences client, so it may be called only after client has been created.
  ExplorerWindow& window() { return client->Window(); }
};

// Builds on the command-line fixture: its Ok, RunJson and profile helpers prepare profiles and
// mail on disk before any window opens, and home_ is where those profiles live.
class ExplorerWindowTest : public cli::testing::CliTest {
 protected:
  // The Desk is allocated first so that its QtUser exists before the client that answers questions
  // through it. A ModalScript that must answer the client's start-up questions has to be set up
  // before this call. EXPECT is used rather than ASSERT because gtest's fatal assertions need a
  // function returning void.
  std::unique_ptr<Desk> OpenDesk(const std::string& profile) {
    auto desk = std::make_unique<Desk>();
    desk->client = std::make_unique<DesktopClient>(session::ProfileDir(profile, home_),
                                                   session::SessionServices{desk->user, clock_, zone_});
    // Showing the window and waiting until it is exposed lets later clicks, key presses and
    // visualRect land on a window that is really on screen.
    desk->window().show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&desk->window()));
    return desk;
  }

  // Alice's "Contacts/Team" holds Dan Diaz and Žaneta Šimkutė; her default
  // Contacts knows Bob Brown.
  void AliceWithTeam() {
    // Both profiles must exist before anything is sent: the contact and folder commands below run
    // on "alice", and "bob" is the profile the later tests share with.
    CreateAlice();
    CreateBob();
    // This contact goes to the default Contacts folder, not to Team, so Team ends up with exactly
    // two rows. It is the entry the share wizard's search for "Bob" finds.
    Ok({"-p", "alice", "contact", "add", "Contacts", "--set", "FullName=Bob Brown", "--set",
        "Email1Address=bob@example.org"});
    // The subfolder is created before the loop below adds contacts to it.
    Ok({"-p", "alice", "folder", "add", "Contacts/Team"});
    // Both members get JobTitle=Member; a later test changes it to Lead and then checks that the
    // recipient's copies never took it.
    for (const char* name : {"Dan Diaz", "Žaneta Šimkutė"}) {
      Ok({"-p", "alice", "contact", "add", "Contacts/Team", "--set", std::string("FullName=") + name, "--set",
          "JobTitle=Member"});
    }
  }

  // The window of the form named `name` that is on screen; null when none.
  static QWidget* ShownForm(const char* name) {
    // Scans only top-level widgets and returns the first visible one with the name. A form that is
    // hidden but not yet deleted therefore already counts as gone.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == name && w->isVisible()) return w;
    }
    return nullptr;
  }

  // Opens the share wizard (a window of its own, beside the explorer) with
  // the toolbar's Share button, finds Bob by typing into Search, moves him
  // over with ">>" and presses "Save && Send".
  static void ShareWithBobInWizard(ExplorerWindow& w) {
    // A fatal assertion here returns only from this helper, not from the calling test, so the
    // caller goes on and its own checks report what happened next.
    ASSERT_TRUE(w.Press("Share..."));
    QWidget* wizard = ShownForm("MainForm");
    ASSERT_NE(wizard, nullptr);
    // The wizard's controls are reached by their object names as the form gives them.
    auto* search = wizard->findChild<QLineEdit*>("FindBox");
    ASSERT_NE(search, nullptr);
    QTest::keyClicks(search, "Bob");
    auto* forward = wizard->findChild<QPushButton*>("Pirmyn");
    ASSERT_NE(forward, nullptr);
    // Asserted before clicking, so a search that matched nobody fails here with a clear cause
    // instead of later at the send step.
    ASSERT_TRUE(forward->isEnabled());
    QTest::mouseClick(forward, Qt::LeftButton);
    auto* send = wizard->findChild<QPushButton*>("OK");
    ASSERT_NE(send, nullptr);
    // The caption holds a doubled ampersand, so with the access-key markers removed it reads "Save
    // & Send".
    EXPECT_EQ(WithoutAccessKeys(send->text()), "Save & Send");
    QTest::mouseClick(send, Qt::LeftButton);
    // The wizard must already be hidden when the click returns, so sending runs to its end inside
    // the click.
    EXPECT_EQ(ShownForm("MainForm"), nullptr);
  }

  // Reads the font of column 0 only; unread items are drawn bold, so this is how the tests tell
  // unread from read.
  static bool RowIsBold(ExplorerWindow& w, int row) {
    return w.Items().data(w.Items().index(row, 0), Qt::FontRole).value<QFont>().bold();
  }

  // Linear scan of column 0's display text. Returns the first matching row, or -1 when no row
  // matches, so callers check for -1 before they use the row.
  static int RowOf(ExplorerWindow& w, const QString& fullName) {
    for (int r = 0; r < w.Items().rowCount(); ++r) {
      if (w.Items().data(w.Items().index(r, 0), Qt::DisplayRole).toString() == fullName) return r;
    }
    return -1;
  }

  // Moved on only by the tests themselves, so every time the sessions record comes from these
  // calls.
  platform::ManualClock clock_;
  platform::FixedTimeZone zone_{-60};
};

// The profile is made directly rather than through the command line, so the window's first start
// meets a profile that has never been opened and asks its questions.
TEST_F(ExplorerWindowTest, FirstStartAsksItsThreeQuestionsThenShowsTheAddinsButtonsAndMenu) {
  host::Profile::Create(session::ProfileDir("alice", home_), "Alice Adams", "alice@example.org",
                        session::DefaultPostOffice(home_));
  ModalScript person;
  // The steps are consumed in order while the client starts, which is why the script must exist
  // before OpenDesk. The last step answers the address window by clicking its OK button itself.
  person.Click("for the first time", "OK")
      .Click("access e-mail addresses", "Yes")
      .Then("", [](QWidget& addresses) { ButtonIn(addresses, "OK")->click(); });
  auto desk = OpenDesk("alice");
  // Done tells whether every scripted step was used; Problems, streamed into the message, shows
  // which question went unanswered or came unexpectedly.
  EXPECT_TRUE(person.Done()) << person.Problems();
  EXPECT_EQ(person.Problems(), "");

  ExplorerWindow& w = desk->window();
  // The toolbar holds the client's buttons, then the add-in's, by tag.
  std::vector<std::string> tags;
  // Built-in controls are skipped, so only the add-in's buttons are counted, in toolbar order.
  for (QAction* action : w.StandardToolBar().actions()) {
    if (auto* control = w.Bars().ControlOf(action); control && !control->BuiltIn()) tags.push_back(control->Tag());
  }
  // Six add-in buttons are expected; the loop below then checks each by the name FindAction looks
  // for.
  EXPECT_EQ(tags.size(), 6u);
  for (const char* name : {"Share...", "Update", "Update All", "Import...", "Unread Only", "MarkAsRead"}) {
    ASSERT_NE(w.Bars().FindAction(name), nullptr) << name;
  }
  // The add-in's faces are drawn with their masks: the corners are clear.
  const QImage face = w.Bars().FindAction("Share...")->icon().pixmap(16, 16).toImage();
  ASSERT_FALSE(face.isNull());
  EXPECT_EQ(qAlpha(face.pixel(0, 0)), 0);
  EXPECT_EQ(w.Bars().FindAction("Share...")->toolTip(), "Share current folder");

  // Finds the top-level menu by its caption with the access keys taken out, since the menu bar
  // text carries an ampersand.
  QMenu* plexisync = nullptr;
  for (QAction* a : w.menuBar()->actions()) {
    if (a->menu() && WithoutAccessKeys(a->text()) == "Plexisync") plexisync = a->menu();
  }
  ASSERT_NE(plexisync, nullptr);
  QStringList items;
  for (QAction* a : plexisync->actions()) {
    if (!a->isSeparator()) items << WithoutAccessKeys(a->text());
  }
  // Joining with "|" turns the substring test into a check that these three entries sit next to
  // each other in this order.
  EXPECT_THAT(items.join("|").toStdString(), HasSubstr("Share...|Update|Update All"));
  const QList<QAction*> menuActions = plexisync->actions();
  // Separators were left out of the joined list, so this separate check proves the menu still has
  // at least one.
  EXPECT_TRUE(std::any_of(menuActions.begin(), menuActions.end(), [](QAction* a) { return a->isSeparator(); }));
}

TEST_F(ExplorerWindowTest, UpdateIsDisabledWhereNothingSharedIsShownAndFollowsTheFolder) {
  AliceWithTeam();
  // A folder name with non-ASCII letters checks that the tree shows the UTF-8 name unchanged.
  Ok({"-p", "alice", "folder", "add", "Contacts/Šimkutė"});
  const fs::path notes = home_ / "notes.txt";
  std::ofstream(notes) << "agenda\n";
  // "bob" mails "alice" with the file attached; "bob"'s own send-receive delivers it, and the
  // window's SendReceive below fetches it into the Inbox.
  Ok({"-p", "bob", "mail", "send", "--to", "alice@example.org", "--subject", "Žaneta's notes", "--attach",
      notes.string()});
  Ok({"-p", "bob", "send-receive"});
  auto desk = OpenDesk("alice");
  ExplorerWindow& w = desk->window();
  w.SendReceive();
  ASSERT_TRUE(w.ShowFolder("Contacts/Šimkutė"));
  EXPECT_EQ(w.FolderTree().currentIndex().data().toString(), QString::fromUtf8("Šimkutė"));
  ASSERT_TRUE(w.ShowFolder("Inbox"));
  // The mail list: From, Subject and Received, attachments marked.
  int notesRow = -1;
  // In the mail list column 2 is the subject, column 1 the sender, and column 0 carries the
  // attachment tooltip. The last matching row is kept.
  for (int r = 0; r < w.Items().rowCount(); ++r) {
    if (w.Items().data(w.Items().index(r, 2), Qt::DisplayRole).toString() == QString::fromUtf8("Žaneta's notes")) {
      notesRow = r;
    }
  }
  ASSERT_NE(notesRow, -1);
  EXPECT_EQ(w.Items().data(w.Items().index(notesRow, 1), Qt::DisplayRole).toString(), "Bob Brown");
  EXPECT_EQ(w.Items().data(w.Items().index(notesRow, 0), Qt::ToolTipRole).toString(), "Has attachments");
  // The mail has just arrived and is unread, so its row is bold.
  EXPECT_TRUE(RowIsBold(w, notesRow));
  EXPECT_FALSE(w.Items().ListsContacts());
  EXPECT_EQ(w.Items().headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "From");
  EXPECT_EQ(w.FolderTree().currentIndex().data(Qt::ToolTipRole).toString(), "Mail folder");
  ASSERT_NE(w.Bars().FindAction("Update"), nullptr);
  // The Inbox is not shared, so Update is disabled and Press refuses it, returning false.
  EXPECT_FALSE(w.Bars().FindAction("Update")->isEnabled());
  EXPECT_FALSE(w.Press("Update"));

  ASSERT_TRUE(w.ShowFolder("Contacts/Team"));
  // Team holds only its two members; the third contact lives in the default Contacts folder.
  EXPECT_EQ(w.Items().rowCount(), 2);
  EXPECT_TRUE(w.Items().ListsContacts());
  EXPECT_EQ(w.Items().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Full Name");
  EXPECT_EQ(w.FolderTree().currentIndex().data().toString(), "Team");
  EXPECT_EQ(w.FolderTree().currentIndex().data(Qt::ToolTipRole).toString(), "Contacts folder");
  EXPECT_NE(RowOf(w, QString::fromUtf8("Žaneta Šimkutė")), -1);
  // The status bar counts the items of the folder now shown.
  EXPECT_THAT(w.StatusText().toStdString(), HasSubstr("2 items"));
  EXPECT_FALSE(w.Bars().FindAction("Update")->isEnabled());

  ShareWithBobInWizard(w);
  // Shared with Bob now: Update can be pressed for this folder, and the
  // drawn bars followed without the window being told.
  w.RefreshBars();
  EXPECT_TRUE(w.Bars().FindAction("Update")->isEnabled());
  ASSERT_TRUE(w.ShowFolder("Inbox"));
  EXPECT_FALSE(w.Bars().FindAction("Update")->isEnabled());
}

// Each profile's window is opened and closed in turn, with the clock moved on between sessions.
TEST_F(ExplorerWindowTest, ASharedFolderArrivesBoldIsMarkedReadAndAChangeIsRefusedWithNoToAll) {
  AliceWithTeam();
  {
    auto alice = OpenDesk("alice");
    ASSERT_TRUE(alice->window().ShowFolder("Contacts/Team"));
    // "Save && Send" sends the invitation at once.
    ShareWithBobInWizard(alice->window());
    alice->client->Close();
  }

  // Moves the manual clock before the next session so that its times come after the previous
  // session's.
  clock_.Advance(60);
  auto bob = OpenDesk("bob");
  ExplorerWindow& w = bob->window();
  {
    ModalScript person;  // nothing is asked: an invitation takes no answer
    // No send/receive has happened yet in this profile, so the status bar says never; after
    // SendReceive it shows the recorded time's text.
    EXPECT_THAT(w.StatusText().toStdString(), HasSubstr("Last send/receive: never"));
    w.SendReceive();
    EXPECT_EQ(person.Problems(), "");
    ASSERT_TRUE(w.LastSendReceive().has_value());
    EXPECT_THAT(w.StatusText().toStdString(), HasSubstr("Last send/receive: " + w.LastSendReceive()->ToText()));
  }
  ASSERT_TRUE(w.ShowFolder("Contacts/Team"));
  // The invitation brought both contacts of the shared folder; it did not bring the one from the
  // sharer's default Contacts.
  ASSERT_EQ(w.Items().rowCount(), 2);
  const int zaneta = RowOf(w, QString::fromUtf8("Žaneta Šimkutė"));
  ASSERT_NE(zaneta, -1);
  EXPECT_TRUE(RowIsBold(w, zaneta));
  EXPECT_THAT(w.StatusText().toStdString(), HasSubstr("2 items, 2 unread"));
  // Marking works on the selected rows, so the row is selected first.
  w.ItemList().selectRow(zaneta);
  w.MarkSelectedAsRead();
  ASSERT_EQ(w.Items().rowCount(), 2);
  // Rows are looked up again by name rather than by the saved index, so a change in row order
  // cannot make the check read the wrong contact.
  EXPECT_FALSE(RowIsBold(w, RowOf(w, QString::fromUtf8("Žaneta Šimkutė"))));
  EXPECT_TRUE(RowIsBold(w, RowOf(w, "Dan Diaz")));
  EXPECT_THAT(w.StatusText().toStdString(), HasSubstr("2 items, 1 unread"));

  // "Unread Only" lists the folder through the add-in's view of unread
  // contacts; pressed again (its tag stays while its caption changes) it
  // shows them all.
  ASSERT_TRUE(w.Press("Unread Only"));
  // Only the contact still unread is listed. The second press finds the button by the same tag and
  // shows the whole folder again.
  ASSERT_EQ(w.Items().rowCount(), 1);
  EXPECT_EQ(RowOf(w, "Dan Diaz"), 0);
  ASSERT_TRUE(w.Press("Unread Only"));
  EXPECT_EQ(w.Items().rowCount(), 2);
  // The window is closed before the command-line steps below; a later OpenDesk opens this profile
  // again.
  bob->client->Close();
  clock_.Advance(60);

  // Alice sends the whole folder again with both contacts changed; Bob
  // refuses both changes with one click.
  Ok({"-p", "alice", "options", "--set", "Send_Updated=0"});
  Ok({"-p", "alice", "contact", "set", "Contacts/Team", "Dan Diaz", "--set", "JobTitle=Lead"});
  Ok({"-p", "alice", "contact", "set", "Contacts/Team", "Žaneta Šimkutė", "--set", "JobTitle=Lead"});
  // "--answer Yes" answers the add-in's question about sending the whole folder, so both changed
  // contacts go out.
  Ok({"-p", "alice", "update", "Contacts/Team", "--answer", "Yes"});
  Ok({"-p", "alice", "send-receive"});

  clock_.Advance(60);
  // The script is set up after OpenDesk and before SendReceive, because the question about the
  // changes comes during send/receive and not while the window starts.
  auto again = OpenDesk("bob");
  ModalScript person;
  QString question;
  // The message control is found as a plain QWidget and read through its "text" property, so the
  // handler works whatever widget draws it. "No to All" refuses both changes with one answer.
  person.Then("", [&question](QWidget& dialog) {
    if (auto* text = dialog.findChild<QWidget*>("Praneshimas")) question = text->property("text").toString();
    ButtonIn(dialog, "No to All")->click();
  });
  again->window().SendReceive();
  EXPECT_TRUE(person.Done()) << person.Problems();
  // Closed before the command line reads "bob"'s contacts. The word "Lead" missing from each
  // contact's JSON shows that neither change was applied.
  EXPECT_THAT(question.toStdString(), HasSubstr("changes for the"));
  again->client->Close();
  for (const char* name : {"Dan Diaz", "Žaneta Šimkutė"}) {
    const auto shown = RunJson({"-p", "bob", "contact", "show", "Contacts/Team", name, "--json"});
    EXPECT_EQ(shown.dump().find("Lead"), std::string::npos) << shown.dump();
  }
}

// A real click and double-click on the list reach the contact editor, and the saved edit shows in
// the list.
TEST_F(ExplorerWindowTest, DoubleClickOpensTheContactEditorWhoseSaveReachesTheList) {
  AliceWithTeam();
  auto desk = OpenDesk("alice");
  ExplorerWindow& w = desk->window();
  ASSERT_TRUE(w.ShowFolder("Contacts/Team"));
  const int dan = RowOf(w, "Dan Diaz");
  ASSERT_NE(dan, -1);
  ModalScript person;
  // The script waits for a window matching "Contact", types into the company field and saves, all
  // while the double-click's editor is modal.
  person.Then("Contact", [](QWidget& editor) {
    auto* company = editor.findChild<QLineEdit*>("CompanyName");
    ASSERT_NE(company, nullptr);
    QTest::keyClicks(company, "Diaz & Sons");
    ButtonIn(editor, "Save and Close")->click();
  });
  // The rectangle must be non-empty, meaning the row is laid out on screen; otherwise the clicks
  // would land on nothing.
  const QRect cell = w.ItemList().visualRect(w.Items().index(dan, 0));
  ASSERT_FALSE(cell.isEmpty());
  // The single click selects the row before the double-click opens it.
  QTest::mouseClick(w.ItemList().viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(w.ItemList().viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_TRUE(person.Done()) << person.Problems();
  EXPECT_EQ(person.Problems(), "");
  // In the contacts list column 1 shows the company, so the saved value reaches the list without
  // any refresh by the test.
  EXPECT_EQ(w.Items().data(w.Items().index(RowOf(w, "Dan Diaz"), 1), Qt::DisplayRole).toString(), "Diaz & Sons");
}

TEST_F(ExplorerWindowTest, ClosingTheWindowWithAContactEditorStillOpenEndsCleanly) {
  AliceWithTeam();
  auto desk = OpenDesk("alice");
  ExplorerWindow& w = desk->window();
  ASSERT_TRUE(w.ShowFolder("Contacts/Team"));
  // A modeless editor, as a program opens one: the client ends it with the
  // session, without hiding it first.
  auto dan = std::dynamic_pointer_cast<host::ContactItem>(w.Items().ItemAt(RowOf(w, "Dan Diaz")));
  ASSERT_NE(dan, nullptr);
  // Display(false) opens the editor without a modal loop, inside the session's AsPerson scope, so
  // it stays open while the test goes on.
  desk->client->Session().AsPerson([&] { dan->Display(false); });
  ASSERT_NE(ShownForm("ContactEditor"), nullptr);
  // Drops the test's own reference to the contact before the window closes.
  dan.reset();
  // Alt+F4 closes the window as a person would; processEvents lets the close and the end of the
  // session run.
  QTest::keyClick(&w, Qt::Key_F4, Qt::AltModifier);
  QApplication::processEvents();
  EXPECT_TRUE(w.SessionClosed());
  EXPECT_EQ(ShownForm("ContactEditor"), nullptr);
  // Runs anything the close left queued once more, so a fault in it shows inside this test.
  QApplication::processEvents();
}

TEST_F(ExplorerWindowTest, TheProgressWindowMovesWhileTheAddinSendsAndHidesAtTheEnd) {
  AliceWithTeam();
  auto desk = OpenDesk("alice");
  ExplorerWindow& w = desk->window();
  // Three hundred contacts are added straight through the object model inside AsPerson. With the
  // two members that makes the 302 rows asserted below, and enough work for the add-in's progress
  // to step several times.
  desk->client->Session().AsPerson([&] {
    auto team = session::ResolveFolder(*desk->client->Session().Session(), "Contacts/Team");
    for (int i = 0; i < 300; ++i) {
      auto c = std::dynamic_pointer_cast<host::ContactItem>(team->Items()->Add(host::kContactItem));
      c->SetFullName("Member " + std::to_string(i));
      c->Save();
    }
  });
  ASSERT_TRUE(w.ShowFolder("Contacts/Team"));
  // The window must list every contact added above, so the share below sends the whole folder.
  ASSERT_EQ(w.Items().rowCount(), 302);

  // What the person sees of the progress window while the add-in works:
  // a timer of the window's own loop, which runs only when the add-in
  // yields to the client's loop.
  std::set<int> seen;
  bool shown = false;
  QTimer watch;
  // A timer with interval 0 fires whenever this thread's event loop runs, so it samples only what
  // could be seen while the add-in yields to the loop. Each distinct bar value is kept.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QWidget* progress = ShownForm("Progress")) {
      shown = true;
      if (auto* bar = progress->findChild<QProgressBar*>("TheBar")) seen.insert(bar->value());
    }
  });
  // Started before the share, which runs to its end inside the helper's click, and stopped right
  // after.
  watch.start(0);
  ShareWithBobInWizard(w);
  watch.stop();
  EXPECT_TRUE(shown);
  // At least three distinct values means the bar moved on screen more than once; the window must
  // be gone when sending ends.
  EXPECT_GE(seen.size(), 3u) << "the bar did not move on screen";
  EXPECT_EQ(ShownForm("Progress"), nullptr);
}

// Every value of the key store below `path`, as "key\name=type:bytes" lines.
void DumpKeys(platform::KeyStore& keys, const std::string& path, std::map<std::string, std::string>& out) {
  // Walks the key tree depth-first with an explicit stack. Values and subkeys are enumerated by
  // index until the store returns nothing. For example, value X under Software\A becomes the entry
  // "Software\A\X" mapped to "type:bytes".
  std::vector<std::string> pending{path};
  while (!pending.empty()) {
    const std::string key = pending.back();
    pending.pop_back();
    // Each value's entry is its full path; a value that enumerates but cannot be queried is stored
    // as "?".
    for (std::size_t i = 0;; ++i) {
      auto name = keys.EnumValue(key, i);
      if (!name) break;
      auto value = keys.QueryValue(key, *name);
      // Keying by full path makes the map independent of enumeration order, so two dumps can be
      // compared with ==.
      out[key + "\\" + *name] =
          value ? std::to_string(value->type) + ":" + std::string(value->data.begin(), value->data.end()) : "?";
    }
    // Subkeys are only queued here, so a key's values are all read before any of its subkeys.
    for (std::size_t i = 0;; ++i) {
      auto sub = keys.EnumSubKey(key, i);
      if (!sub) break;
      pending.push_back(key + "\\" + *sub);
    }
  }
}

// The same share is done through the scripted person's form and through the window's widgets, and
// the add-in's stored keys are compared.
TEST_F(ExplorerWindowTest, TheAddinStoresTheSameWhetherTheTerminalsPersonOrTheWindowsSharesAFolder) {
  AliceWithTeam();
  // Two identical copies of Alice's profile: one shared through the scripted
  // person's form, one through the window's widgets.
  const fs::path original = session::ProfileDir("alice", home_);
  const fs::path scripted = home_ / "alice-scripted";
  const fs::path windowed = home_ / "alice-windowed";
  // Both copies are taken before either share runs, so both start from identical stores.
  fs::copy(original, scripted, fs::copy_options::recursive);
  fs::copy(original, windowed, fs::copy_options::recursive);

  std::map<std::string, std::string> byScript;
  {
    platform::ScriptedUser user;
    // A headless session: the ScriptedUser answers everything, and the add-in's form is driven
    // through its control models instead of widgets.
    session::ProfileSession s(scripted, session::SessionServices{user, clock_, zone_});
    auto explorer = s.App().ActiveExplorer();
    s.AsPerson([&] { explorer->SetCurrentFolder(session::ResolveFolder(*s.Session(), "Contacts/Team")); });
    // DoEvents lets the folder change and the click deliver their pending work before the next
    // step reads any state.
    s.DoEvents();
    ASSERT_TRUE(explorer->CommandBars().Item("Standard").Controls().Item("Share...").Click());
    s.DoEvents();
    // The session's add-in hands back its MainForm instance, which must be visible after the Share
    // button's click.
    auto& wizard = s.Addin()->Form<plexisync::MainForm>();
    ASSERT_TRUE(wizard.IsVisible());
    wizard.Get<platform::TextBox>("FindBox").SetText("Bob");
    ASSERT_TRUE(wizard.Get<platform::Button>("Pirmyn").Click());
    ASSERT_TRUE(wizard.Get<platform::Button>("OK").Click());
    s.DoEvents();
    EXPECT_EQ(user.Problems(), "");
    // Dumped inside the scope while the session is still open.
    DumpKeys(s.Keys(), "Software", byScript);
  }
  std::map<std::string, std::string> byWindow;
  {
    // Built by hand because the copied profile is not at the path OpenDesk derives from a profile
    // name.
    Desk desk;
    desk.client = std::make_unique<DesktopClient>(windowed, session::SessionServices{desk.user, clock_, zone_});
    desk.window().show();
    ASSERT_TRUE(desk.window().ShowFolder("Contacts/Team"));
    ShareWithBobInWizard(desk.window());
    DumpKeys(desk.client->Session().Keys(), "Software", byWindow);
  }
  // The window's own setting aside, the two key stores are the same.
  std::erase_if(byWindow, [](const auto& kv) { return kv.first.rfind("Software\\Plexisync Desktop", 0) == 0; });
  // Guards against both maps being empty, which would make the equality below pass trivially.
  EXPECT_GT(byScript.size(), 10u);
  EXPECT_EQ(byScript, byWindow);
}

}  // namespace
}  // namespace gui::testing
