/*
 * Plays the whole round trip as one script. RoundTrip::Run calls its steps in a fixed order, and
 * each step relies on what earlier ones left behind: the profiles, the open windows, the shared
 * folder and the received contacts. Each Person owns a QtUser and the DesktopClient built on it.
 * The helpers reach items through ProfileSession::AsPerson and reach the windows through the
 * driving helpers. One ModalDriver answers every modal window for the whole run, and Pictures
 * collects the five files that Run checks for at the end.
 */
#include "round_trip.hpp"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTableView>
#include <QToolBar>
#include <QTreeWidget>
#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "cli/properties.hpp"
#include "driving.hpp"
#include "gui/desktop_client.hpp"
#include "gui/explorer_window.hpp"
#include "gui/form_view.hpp"
#include "gui/qt_user.hpp"
#include "host/contact_properties.hpp"
#include "host/object_model.hpp"
#include "host/profile.hpp"
#include "pictures.hpp"
#include "plexisync/forms/product.hpp"
#include "session/environment.hpp"
#include "session/folder_paths.hpp"
#include "session/profile_session.hpp"
#include "session/system_services.hpp"

namespace screenshots {
namespace {

namespace fs = std::filesystem;

constexpr int kCustomerCount = 300;

// One person at one profile: the mail client's window while it is open.
struct Person {
  // Used both as the profile's folder name under the home and as the tag on that person's log
  // lines.
  std::string profile;
  std::string name;
  std::string address;
  std::unique_ptr<gui::QtUser> user;
  std::unique_ptr<gui::DesktopClient> client;

  // Window and Session fail the run rather than dereference a client that is closed or not yet
  // opened.
  gui::ExplorerWindow& Window() {
    if (!client) throw Failure(profile + "'s window is not open");
    return client->Window();
  }
  session::ProfileSession& Session() {
    if (!client) throw Failure(profile + "'s window is not open");
    return client->Session();
  }
};

class RoundTrip {
 public:
  // All three people start with no window; OpenWindow makes the user and the client.
  RoundTrip(fs::path home, fs::path outDir) : home_(std::move(home)), pictures_(std::move(outDir)) {
    alice_ = Person{"alice", "Alice Adams", "alice@example.org", nullptr, nullptr};
    bob_ = Person{"bob", "Bob Brown", "bob@example.org", nullptr, nullptr};
    carol_ = Person{"carol", "Carol Cole", "carol@example.org", nullptr, nullptr};
  }
  ~RoundTrip() {
    // The destructor body runs while system_, driver_ and pictures_ still exist, so every client
    // is closed before the services it was built with go; throws are swallowed because a throw out
    // of a destructor would end the program.
    for (Person* p : {&carol_, &bob_, &alice_}) {
      try {
        CloseWindow(*p);
      } catch (...) {
        // Ending the clients never fails the run twice.
      }
    }
  }

  // The steps depend on each other in this order and share the people's open windows.
  void Run() {
    CreateProfiles();
    AliceFirstStart();
    AliceOptions();
    AliceContacts();
    AliceExplorer();
    AliceShares();
    MembersReceive();
    ChangesMeet();
    LargeFolderUpdate();
    Step("Everyone closes the mail client");
    for (Person* p : {&carol_, &bob_, &alice_}) CloseWindow(*p);
    // Reports errors from windows met while the clients were closing.
    driver_.Check();
    // Each of the five pictures must have been saved by some step, or the run fails.
    for (const char* name : {"explorer.png", "share-wizard.png", "question.png", "options.png", "progress.png"}) {
      if (!pictures_.Has(name)) throw Failure(std::string("no picture ") + name);
    }
  }

 private:
  // ---- helpers ----

  void Cli(std::vector<std::string> args) {
    // Shaped like a real command line: the program name, then --batch; shown logs everything after
    // the program name, so {"options","--set","AutoUpdate=0"} shows as "--batch options --set
    // AutoUpdate=0".
    args.insert(args.begin(), {"plexisync", "--batch"});
    std::string shown;
    for (std::size_t i = 1; i < args.size(); ++i) shown += (i > 1 ? " " : "") + args[i];
    std::vector<char*> argv;
    // The pointers point into args, which outlives the call; a null entry ends argv as it does for
    // main.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const int rc = cli::RunPlexisync(static_cast<int>(args.size()), argv.data(), in, out, err);
    Note("plexisync " + OneLine(shown, 120) + " -> " + std::to_string(rc));
    // A nonzero code fails the run, with the command's error output on one line.
    if (rc != 0) throw Failure("plexisync " + shown + " failed (" + std::to_string(rc) + "): " + OneLine(err.str()));
  }

  void OpenWindow(Person& p, int x, int y) {
    p.user = std::make_unique<gui::QtUser>(plexisync::kProductTitle);
    // The profile name is copied into the listener, so the listener does not refer back to the
    // Person.
    p.user->SetRecordListener([tag = p.profile](const std::string& entry) {
      std::cout << "     " << tag << "| " << OneLine(entry) << std::endl;
    });
    p.client = std::make_unique<gui::DesktopClient>(session::ProfileDir(p.profile, home_), system_.For(*p.user));
    gui::ExplorerWindow& window = p.client->Window();
    window.move(x, y);
    window.show();
    window.raise();
    window.activateWindow();
    // Gives the window time to show and paint before the next step acts on it.
    Pump(300);
    Note(p.profile + "'s window: " + Str(window.windowTitle()));
  }

  void CloseWindow(Person& p) {
    if (p.client) {
      // Close comes before reset, and the client is destroyed before the user that was handed to
      // it through system_.For.
      p.client->Close();
      p.client.reset();
    }
    p.user.reset();
  }

  void Press(Person& p, const std::string& name) {
    Note(p.profile + " presses \"" + name + "\"");
    if (!p.Window().Press(name)) {
      throw Failure("\"" + name + "\" is not there, hidden or disabled in " + p.profile + "'s window");
    }
  }

  // Picks an item of one menu of the menu bar (the window's Press takes the first control of that
  // caption anywhere, and the client's Tools menu has an "Options..." of its own).
  void PressMenuItem(Person& p, const QString& menu, const QString& item) {
    Note(p.profile + " picks " + Str(menu) + " > " + Str(item));
    // Refreshed first so the menus show their current entries.
    p.Window().RefreshBars();
    for (QAction* top : p.Window().menuBar()->actions()) {
      // Menus and items are compared without access keys, so "&Tools" matches "Tools".
      if (top->menu() == nullptr || WithoutAccessKeys(top->text()) != menu) continue;
      for (QAction* action : top->menu()->actions()) {
        if (WithoutAccessKeys(action->text()) != item) continue;
        // A hidden or disabled item fails the run instead of being triggered to no effect.
        if (!action->isVisible() || !action->isEnabled()) throw Failure(Str(menu + " > " + item) + " is disabled");
        action->trigger();
        return;
      }
    }
    throw Failure("no menu item " + Str(menu + " > " + item) + " in " + p.profile + "'s window");
  }

  void ShowFolder(Person& p, const std::string& path) {
    if (!p.Window().ShowFolder(path)) throw Failure(p.profile + "'s window could not switch to " + path);
    Pump(100);
  }

  void SendReceive(Person& p) {
    Note(p.profile + " sends and receives");
    p.Window().SendReceive();
    Pump(100);
    // Errors from windows answered during the send and receive surface here, at this person's
    // step.
    driver_.Check();
  }

  static std::shared_ptr<host::Folder> Folder(session::ProfileSession& s, const std::string& path) {
    auto folder = session::FindFolder(*s.Session(), path);
    if (!folder) throw Failure("no folder " + path + " in " + s.Profile().DisplayName() + "'s profile");
    return folder;
  }

  static void AddContact(session::ProfileSession& s, const std::string& path, const std::vector<std::string>& values) {
    // The values are parsed before AsPerson, so a bad assignment fails before the folder is
    // touched.
    const auto assignments = cli::ParseAssignments(host::ContactSchema(), values);
    s.AsPerson([&] {
      auto item = Folder(s, path)->Items()->Add(host::kContactItem);
      cli::Apply(*item, assignments);
      item->Save();
    });
  }

  static std::shared_ptr<host::ContactItem> FindContact(session::ProfileSession& s, const std::string& path,
                                                        const std::string& fullName) {
    return s.AsPerson([&]() -> std::shared_ptr<host::ContactItem> {
      auto items = Folder(s, path)->Items();
      // Items are counted from 1; the first contact whose full name matches is returned.
      for (int i = 1; i <= items->Count(); ++i) {
        auto contact = std::dynamic_pointer_cast<host::ContactItem>(items->Item(i));
        if (contact && contact->FullName() == fullName) return contact;
      }
      throw Failure("no contact " + fullName + " in " + path);
    });
  }

  static void SetContact(session::ProfileSession& s, const std::string& path, const std::string& fullName,
                         const std::vector<std::string>& values) {
    const auto assignments = cli::ParseAssignments(host::ContactSchema(), values);
    // The contact is found by name first, then changed and saved in a separate AsPerson call.
    auto contact = FindContact(s, path, fullName);
    s.AsPerson([&] {
      cli::Apply(*contact, assignments);
      contact->Save();
    });
  }

  static std::string JobTitle(session::ProfileSession& s, const std::string& path, const std::string& fullName) {
    auto contact = FindContact(s, path, fullName);
    return s.AsPerson([&] { return contact->Text("JobTitle"); });
  }

  static int CountItems(session::ProfileSession& s, const std::string& path) {
    return s.AsPerson([&] { return Folder(s, path)->Items()->Count(); });
  }

  // The visible form window of that name (a modeless form of the add-in).
  static gui::FormView& WaitForView(const char* name) {
    gui::FormView* found = nullptr;
    WaitUntil(
        [&] {
          for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* view = qobject_cast<gui::FormView*>(w);
            // A form window counts only when it is visible and attached; found is set before
            // returning true, so it is not null once WaitUntil returns.
            if (view != nullptr && view->objectName() == name && view->isVisible() && view->Attached()) {
              found = view;
              return true;
            }
          }
          return false;
        },
        std::string("the window ") + name, 10000);
    // Lets the form finish painting before it is used or grabbed.
    Pump(150);
    return *found;
  }

  // In the share wizard: types the start of a name into Search (the add-in selects the first contact
  // that fits) and presses ">>".
  static void ChooseRecipient(gui::FormView& wizard, const QString& typed) {
    auto& search = Child<QLineEdit>(wizard, "FindBox");
    // Focus and select-all make the typed text replace whatever an earlier search left in the box.
    search.setFocus();
    search.selectAll();
    Note("type \"" + Str(typed) + "\" into Search");
    Type(search, typed);
    // Gives the add-in time to react to the edit and select a contact.
    Pump(50);
    auto& source = Child<QTreeWidget>(wizard, "SarIsh");
    const auto selected = source.selectedItems();
    // Only the first selected row of SarIsh is checked, in its first column.
    if (selected.isEmpty() || !selected.front()->text(0).startsWith(typed)) {
      throw Failure("Search did not select a contact starting with \"" + Str(typed) + "\"");
    }
    Note("selected \"" + Str(selected.front()->text(0)) + "\"");
    // Pirmyn is pressed once per call, so each recipient is moved over separately.
    ClickNamed(wizard, "Pirmyn");
    Pump(50);
  }

  // ---- the round trip ----

  void CreateProfiles() {
    Step("Three profiles in " + home_.string());
    for (Person* p : {&bob_, &carol_}) {
      // Bob and Carol answer the first-start questions at the command line.
      Cli({"profile", "create", p->profile, "--name", p->name, "--address", p->address, "--answer", "OK", "--answer",
           "Yes", "--answer", "OK"});
      // Bob and Carol get AutoUpdate=0 at the command line, the setting that Alice turns off in
      // her options window.
      Cli({"-p", p->profile, "options", "--set", "AutoUpdate=0"});
    }
    // Alice's profile is made without starting the client: she meets the first start in her window.
    const fs::path postOffice = session::DefaultPostOffice(home_);
    // The post office is made before the profile that names it.
    fs::create_directories(postOffice);
    host::Profile::Create(session::ProfileDir(alice_.profile, home_), alice_.name, alice_.address, postOffice);
    Note("created profile alice (the mail client not started yet)");
  }

  void AliceFirstStart() {
    Step("Alice starts her mail client with Plexisync for the first time and answers its questions");
    // Registered before the window opens and in the order the windows come; each window is matched
    // by text that its Describe contains.
    driver_.Expect("first-start notice", "for the first time", [](QWidget& w) { ClickCaptioned(w, "OK"); });
    driver_.Expect("access question", "trying to access e-mail addresses",
                   [](QWidget& w) { ClickCaptioned(w, "Yes"); });
    driver_.Expect("own addresses window", "frmMyMails", [](QWidget& w) { ClickNamed(w, "Accept"); });
    OpenWindow(alice_, 0, 0);
    // Fails unless all three windows are answered within the default 20 s.
    driver_.WaitDone("the first-start questions");
    // Later sends by the add-in itself may meet the client's guard; Alice allows them.
    driver_.Allow("trying to automatically send e-mail", "Yes");
  }

  void AliceOptions() {
    Step("Alice opens Plexisync > Options... and turns off the updates on every send/receive");
    PressMenuItem(alice_, "Plexisync", "Options...");
    gui::FormView& options = WaitForView("AdvSettings");
    // The picture is taken before the box is changed, so it shows the options as they open.
    pictures_.Save(options, "options.png");
    auto& autoUpdate = Child<QCheckBox>(options, "AutoUpdate");
    // click toggles the box, so it runs only while the box is checked.
    if (autoUpdate.isChecked()) {
      Note("uncheck \"" + Str(WithoutAccessKeys(autoUpdate.text())) + "\"");
      autoUpdate.click();
    }
    // A guarded pointer: the window may be deleted on Accept, and the wait counts that as closed.
    QPointer<gui::FormView> view(&options);
    ClickNamed(options, "Accept");
    WaitUntil([&] { return !view || !view->isVisible(); }, "the options window to close");
  }

  void AliceContacts() {
    Step("Alice's address book, her team in Contacts/Team and " + std::to_string(kCustomerCount) +
         " customers in Contacts/Customers");
    session::ProfileSession& s = alice_.Session();
    AddContact(s, "Contacts", {"FullName=Bob Brown", "Email1Address=bob@example.org"});
    AddContact(s, "Contacts", {"FullName=Carol Cole", "Email1Address=carol@example.org"});
    AddContact(s, "Contacts", {"FullName=Gina Gray", "Email1Address=gina@example.com"});
    s.AsPerson([&] {
      // Both folders are added inside AsPerson, before any contact goes into them.
      session::AddContactsFolder(*s.Session(), "Contacts/Team");
      session::AddContactsFolder(*s.Session(), "Contacts/Customers");
    });
    AddContact(s, "Contacts/Team", {"FullName=Dan Diaz", "JobTitle=Account Manager", "Email1Address=dan@example.net",
                                    "Body=Met at the spring fair"});
    AddContact(s, "Contacts/Team", {"FullName=Eve Evans", "JobTitle=Engineer", "Email1Address=eve@example.net"});
    AddContact(s, "Contacts/Team", {"FullName=Finn Ford", "JobTitle=Designer", "Email1Address=finn@example.net"});
    AddContact(s, "Contacts/Team",
               {"FullName=Žaneta Šimkutė", "JobTitle=Project Lead", "Email1Address=zaneta@example.lt"});
    AddContact(s, "Contacts/Team", {"FullName=Oskar Olsen", "JobTitle=Buyer", "Email1Address=oskar@example.se"});
    for (int i = 1; i <= kCustomerCount; ++i) {
      const std::string n = std::to_string(i);
      // Names are padded to three digits: 7 gives "Customer 007", 42 gives "Customer 042" and 300
      // gives "Customer 300"; min keeps the padding at zero for longer numbers.
      AddContact(s, "Contacts/Customers",
                 {"FullName=Customer " + std::string(3 - std::min<std::size_t>(3, n.size()), '0') + n,
                  "Email1Address=customer" + n + "@example.net"});
    }
    Note("Contacts/Team: " + std::to_string(CountItems(s, "Contacts/Team")) + " contacts, Contacts/Customers: " +
         std::to_string(CountItems(s, "Contacts/Customers")));
    // Makes the window show the contacts that were added outside it.
    alice_.Window().RefreshAll();
  }

  void AliceExplorer() {
    Step("Alice's window on Contacts/Team with the Plexisync buttons");
    ShowFolder(alice_, "Contacts/Team");
    gui::ExplorerWindow& window = alice_.Window();
    bool share = false;
    QStringList buttons;
    for (QAction* a : window.StandardToolBar().actions()) {
      // Hidden actions and separators are left out of both the list and the check.
      if (!a->isVisible() || a->isSeparator()) continue;
      buttons << WithoutAccessKeys(a->text());
      if (WithoutAccessKeys(a->text()).contains("Share")) share = true;
    }
    Note("toolbar: " + Str(buttons.join(" | ")));
    if (!share) throw Failure("the toolbar shows no Share... button");
    // Žaneta's row selected, as if Alice had just clicked her.
    QAbstractItemModel* model = window.ItemList().model();
    // Every row with the name in any column is selected; a null model selects nothing.
    for (int row = 0; model != nullptr && row < model->rowCount(); ++row) {
      bool match = false;
      for (int col = 0; col < model->columnCount(); ++col) {
        if (model->index(row, col).data().toString().contains(QString::fromUtf8("Žaneta"))) match = true;
      }
      if (match) window.ItemList().selectRow(row);
    }
    Note("status: " + Str(window.StatusText()));
    // Time for the selection and the status text to paint before the grab.
    Pump(300);
    pictures_.Save(window, "explorer.png");
  }

  void AliceShares() {
    Step("Alice presses Share..., picks Bob and Carol through Search and >>, and presses Save && Send");
    Press(alice_, "Share...");
    gui::FormView& wizard = WaitForView("MainForm");
    QPointer<gui::FormView> view(&wizard);
    ChooseRecipient(wizard, "Bob");
    ChooseRecipient(wizard, "Carol");
    // Exactly two recipients must be listed in SarI after the two searches.
    const int chosen = Child<QTreeWidget>(wizard, "SarI").topLevelItemCount();
    if (chosen != 2) throw Failure("the wizard lists " + std::to_string(chosen) + " recipients, not 2");
    Pump(200);
    pictures_.Save(wizard, "share-wizard.png");
    ClickNamed(wizard, "OK");
    WaitUntil([&] { return !view || !view->isVisible(); }, "the share wizard to close");
    // Checked right after the close, so any window the wizard raised is reported at this step.
    driver_.Check();
    SendReceive(alice_);
  }

  void MembersReceive() {
    for (Person* p : {&bob_, &carol_}) {
      Step(p->name + " opens the mail client and receives the invitation");
      // Bob's window goes at (120, 60) and Carol's at (240, 120), offset from Alice's at (0, 0).
      OpenWindow(*p, p == &bob_ ? 120 : 240, p == &bob_ ? 60 : 120);
      SendReceive(*p);
      const int count = CountItems(p->Session(), "Contacts/Team");
      Note(p->profile + "'s Contacts/Team: " + std::to_string(count) + " contacts");
      // Five, the number of contacts Alice put into Contacts/Team.
      if (count != 5) throw Failure(p->profile + " got " + std::to_string(count) + " contacts, not 5");
      ShowFolder(*p, "Contacts/Team");
      Note("status: " + Str(p->Window().StatusText()));
    }
    // Carol's window closes here; Bob's stays open for the next step.
    CloseWindow(carol_);
  }

  void ChangesMeet() {
    Step("Alice and Bob both change Dan Diaz; Alice presses Update");
    // A receive counts local changes from 5 seconds after it.
    Note("waiting 6 s after Bob's receive");
    // 6000 ms clears the 5 s, so both edits count as local changes.
    Pump(6000);
    // Bob changes the contact first, then Alice, and only Alice's change is sent before Bob
    // receives.
    SetContact(bob_.Session(), "Contacts/Team", "Dan Diaz", {"JobTitle=Sales Lead"});
    Note("bob: Dan Diaz is now \"Sales Lead\"");
    SetContact(alice_.Session(), "Contacts/Team", "Dan Diaz", {"JobTitle=Key Account Manager"});
    Note("alice: Dan Diaz is now \"Key Account Manager\"");
    alice_.Window().RefreshAll();
    ShowFolder(alice_, "Contacts/Team");
    Press(alice_, "Update");
    driver_.Check();
    SendReceive(alice_);

    Step("Bob receives: Alice's change meets his own and Plexisync asks");
    // Registered before Bob's send and receive, during which the question opens; the picture is
    // taken before the answer closes the window.
    driver_.Expect("four-answer question", "Klausimas", [this](QWidget& w) {
      pictures_.Save(w, "question.png");
      ClickNamed(w, "Command1");
    });
    // Further questions of the same receive take the same answer.
    driver_.Allow("[Klausimas]", "Yes");
    SendReceive(bob_);
    driver_.WaitDone("the four-answer question");
    // The resulting job title is only logged, not checked.
    Note("bob: Dan Diaz is now \"" + JobTitle(bob_.Session(), "Contacts/Team", "Dan Diaz") + "\"");
  }

  void LargeFolderUpdate() {
    Step("Alice shares Contacts/Customers with Carol (Save) and presses Update");
    ShowFolder(alice_, "Contacts/Customers");
    Press(alice_, "Share...");
    gui::FormView& wizard = WaitForView("MainForm");
    QPointer<gui::FormView> view(&wizard);
    ChooseRecipient(wizard, "Carol");
    // SaveBut instead of OK, so that no send follows.
    ClickNamed(wizard, "SaveBut");
    WaitUntil([&] { return !view || !view->isVisible(); }, "the share wizard to close");
    // Refreshed so the bars reflect the new share before Update is pressed.
    alice_.Window().RefreshBars();
    {
      // Scoped so that its timer stops before the driver's final check.
      ProgressCatcher catcher(pictures_);
      Press(alice_, "Update");
      // The catcher's timer runs only while Update lets Qt process events; this short pump gives
      // it one more chance.
      Pump(100);
      // An error in taking the picture is reported ahead of a missed catch; either one fails the
      // run.
      if (!catcher.Error().empty()) throw Failure("the progress picture: " + catcher.Error());
      if (!catcher.Caught()) {
        throw Failure("the progress window was seen " + std::to_string(catcher.Sightings()) +
                      " times but never while it sent the contacts");
      }
    }
    driver_.Check();
  }

  fs::path home_;
  Pictures pictures_;
  ModalDriver driver_;
  session::SystemServices system_;
  Person alice_;
  Person bob_;
  Person carol_;
};

}  // namespace

void RunRoundTrip(const std::filesystem::path& home, const std::filesystem::path& outDir) {
  // trip's destructor closes every client, also when Run throws.
  RoundTrip trip(home, outDir);
  trip.Run();
}

}  // namespace screenshots
