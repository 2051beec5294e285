// plexisync-gui-screenshots OUTDIR: the main job done in the desktop windows on a real display, with
// pictures of them. Three people in a fresh $PLEXISYNC_HOME: Alice starts the mail client for the first
// time and answers its questions, keeps her team in "Contacts/Team", shares it with Bob and Carol through
// the share wizard and sends it; Bob and Carol receive it in their windows; Alice and Bob both change Dan
// Diaz, Alice sends hers and Bob's receive asks the four-answer question; last, Alice shares a folder of
// 300 customers and presses Update. Along the way the windows are grabbed into OUTDIR:
//   explorer.png      Alice's explorer on Contacts/Team, with the add-in's toolbar
//   share-wizard.png  the share wizard with Bob and Carol chosen
//   question.png      the four-answer question at Bob's receive
//   options.png       the options window, opened from the Plexisync menu
//   progress.png      the progress window during the Update of the 300 customers
//
// Every modal window is answered by a repeating timer that looks at QApplication::activeModalWidget()
// and runs the next scripted step on it; a window nobody expected is closed the way that changes nothing
// and fails the run. A watchdog thread ends the program when it takes longer than two minutes.
// Exit codes: 0 every picture taken, 1 a step failed, 2 bad command line, 3 the watchdog ended the run.
#include <QAbstractButton>
#include <QAction>
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/app.hpp"
#include "cli/properties.hpp"
#include "gui/desktop_client.hpp"
#include "gui/explorer_window.hpp"
#include "gui/form_view.hpp"
#include "gui/qt_user.hpp"
#include "host/contact_properties.hpp"
#include "host/object_model.hpp"
#include "host/profile.hpp"
#include "plexisync/dialogs/product.hpp"
#include "session/environment.hpp"
#include "session/folder_paths.hpp"
#include "session/profile_session.hpp"
#include "session/system_services.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kWatchdogSeconds = 120;
// Wider pictures are scaled down to this width.
constexpr int kMaxShotWidth = 900;
constexpr int kCustomerCount = 300;

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string OneLine(std::string text, std::size_t max = 160) {
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  if (text.size() > max) text = text.substr(0, max) + "...";
  return text;
}

std::string Str(const QString& text) { return text.toStdString(); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Ends the process when the run takes too long, whatever the main thread is stuck in.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void At(const std::string& step) {
    std::lock_guard<std::mutex> lock(mutex_);
    step_ = step;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, limit_, [this] { return done_; })) return;
    std::fflush(stdout);
    std::fprintf(stderr, "plexisync-gui-screenshots: gave up after %lld s; the step running was: %s\n",
                 static_cast<long long>(limit_.count()), step_.c_str());
    std::fflush(stderr);
    std::_Exit(3);
  }

  std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::string step_ = "starting";
  std::thread thread_;
};

Watchdog* g_watchdog = nullptr;

void Step(const std::string& text) {
  std::cout << "\n==== " << text << std::endl;
  if (g_watchdog) g_watchdog->At(text);
}
void Note(const std::string& text) { std::cout << "  -- " << text << std::endl; }

// Lets Qt run for `ms` milliseconds.
void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void WaitUntil(const std::function<bool()>& done, const std::string& what, int ms = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) throw Failure("timed out waiting for " + what);
    Pump(20);
  }
}

QString WithoutAccessKeys(QString text) {
  text.replace("&&", "\x01");
  text.remove('&');
  text.replace("\x01", "&");
  return text;
}

QAbstractButton* ButtonCaptioned(QWidget& window, const QString& caption) {
  for (auto* b : window.findChildren<QAbstractButton*>()) {
    if (b->isVisible() && WithoutAccessKeys(b->text()) == WithoutAccessKeys(caption)) return b;
  }
  return nullptr;
}

template <class W = QWidget>
W& Child(QWidget& window, const char* name) {
  auto* w = window.findChild<W*>(name);
  if (w == nullptr) throw Failure(std::string("no widget \"") + name + "\" in " + Str(window.objectName()));
  return *w;
}

void ClickNamed(QWidget& window, const char* name) {
  auto& button = Child<QAbstractButton>(window, name);
  if (!button.isEnabled()) throw Failure(std::string("the button \"") + name + "\" is disabled");
  Note("click \"" + Str(WithoutAccessKeys(button.text())) + "\" in " + Str(window.objectName()));
  button.click();
}

void ClickCaptioned(QWidget& window, const QString& caption) {
  QAbstractButton* button = ButtonCaptioned(window, caption);
  if (button == nullptr) throw Failure("no button \"" + Str(caption) + "\"");
  Note("click \"" + Str(caption) + "\"");
  button->click();
}

// Closes a window the way that changes nothing (Escape).
void Dismiss(QWidget& window) {
  if (auto* dialog = qobject_cast<QDialog*>(&window)) {
    dialog->reject();
  } else {
    window.close();
  }
}

// Types `text` into a line edit key by key, as the keyboard does (so that textEdited reaches the form).
void Type(QLineEdit& edit, const QString& text) {
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(&edit, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(&edit, &release);
  }
}

// What a window says: a message box's text, else its title, name and labels.
QString Describe(QWidget& window) {
  if (auto* box = qobject_cast<QMessageBox*>(&window)) return window.windowTitle() + ": " + box->text();
  QString text = window.windowTitle() + " [" + window.objectName() + "]";
  for (auto* label : window.findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) text += " " + label->text();
  }
  return text;
}

// The picture of a window with a title bar of its own: Xvfb runs no window manager, and grab() never
// draws the frame, so the window's title is drawn above its contents.
QImage WithTitleBar(const QImage& contents, const QString& title) {
  constexpr int kBar = 26;
  constexpr int kBorder = 1;
  QImage out(contents.width() + 2 * kBorder, contents.height() + kBar + kBorder, QImage::Format_RGB32);
  out.fill(QColor(60, 74, 92));
  QPainter painter(&out);
  painter.drawImage(kBorder, kBar, contents);
  QFont font = QApplication::font();
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  const QRect text(8, 0, out.width() - 16, kBar);
  painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font).elidedText(title, Qt::ElideRight, text.width()));
  painter.end();
  return out;
}

class Pictures {
 public:
  explicit Pictures(fs::path dir) : dir_(std::move(dir)) {}

  // Grabs the window (not the screen) into a PNG, with its title above it, scaled down when wide.
  void Save(QWidget& window, const std::string& name) {
    QImage image = window.grab().toImage();
    if (image.isNull()) throw Failure("could not grab the window for " + name);
    image = WithTitleBar(image, window.windowTitle());
    const QSize drawn = image.size();
    if (image.width() > kMaxShotWidth) image = image.scaledToWidth(kMaxShotWidth, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_RGB888);
    const fs::path file = dir_ / name;
    // Quality 0: PNG's strongest compression.
    if (!image.save(Q(file.string()), "PNG", 0)) throw Failure("could not write " + file.string());
    std::error_code ec;
    const auto bytes = fs::file_size(file, ec);
    Note("saved " + file.string() + " (" + std::to_string(image.width()) + "x" + std::to_string(image.height()) +
         (drawn != image.size() ? ", drawn at " + std::to_string(drawn.width()) + "x" + std::to_string(drawn.height())
                                : std::string()) +
         ", " + std::to_string(bytes / 1024) + " KB)");
    saved_.push_back(name);
  }
  bool Has(const std::string& name) const {
    for (const auto& s : saved_) {
      if (s == name) return true;
    }
    return false;
  }

 private:
  fs::path dir_;
  std::vector<std::string> saved_;
};

// The person's hands on modal windows: a timer looks at the active modal window and, for each new one,
// runs the next scripted step on it (posted, so that the timer keeps looking while the step's click
// opens further windows).
class ModalDriver {
 public:
  using Action = std::function<void(QWidget&)>;

  ModalDriver() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  ~ModalDriver() { timer_.stop(); }
  ModalDriver(const ModalDriver&) = delete;
  ModalDriver& operator=(const ModalDriver&) = delete;

  // The next modal window must show `expect` in its text, title or name.
  void Expect(std::string label, QString expect, Action action) {
    steps_.push_back(Pending{std::move(label), std::move(expect), std::move(action)});
  }
  // A window showing `expect` may come at any time: each one is answered by the button `caption`.
  void Allow(QString expect, QString caption) { allowed_.push_back({std::move(expect), std::move(caption)}); }

  // Waits until every expected window has come and been answered.
  void WaitDone(const std::string& what, int ms = 20000) {
    WaitUntil([this] { return steps_.empty() && running_ == 0; }, what, ms);
    Check();
  }
  void Check() {
    if (errors_.empty()) return;
    std::string all;
    for (const auto& e : errors_) all += (all.empty() ? "" : "; ") + e;
    errors_.clear();
    throw Failure(all);
  }

 private:
  struct Pending {
    std::string label;
    QString expect;
    Action action;
  };

  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || modal == last_) return;
    last_ = modal;
    const QString text = Describe(*modal);
    Note("window: " + OneLine(Str(text)));
    if (!steps_.empty() && text.contains(steps_.front().expect)) {
      Pending next = std::move(steps_.front());
      steps_.pop_front();
      Post(*modal, next.label, std::move(next.action));
      return;
    }
    for (const auto& [expect, caption] : allowed_) {
      if (!text.contains(expect)) continue;
      Post(*modal, "answer " + Str(caption), [caption](QWidget& w) { ClickCaptioned(w, caption); });
      return;
    }
    // Nobody expected this window: it is closed the way that changes nothing, and the run fails.
    errors_.push_back("unexpected window: " + OneLine(Str(text)) +
                      (steps_.empty() ? std::string() : " (expected the " + steps_.front().label + ")"));
    QPointer<QWidget> w(modal);
    QMetaObject::invokeMethod(
        modal, [w] { if (w) Dismiss(*w); }, Qt::QueuedConnection);
  }

  void Post(QWidget& window, std::string label, Action action) {
    QPointer<QWidget> w(&window);
    ++running_;
    QMetaObject::invokeMethod(
        &window,
        [this, w, label = std::move(label), action = std::move(action)] {
          try {
            if (!w) throw Failure("the window went away");
            action(*w);
          } catch (const std::exception& e) {
            errors_.push_back(label + ": " + e.what());
            if (w) Dismiss(*w);
          } catch (...) {
            errors_.push_back(label + ": unknown exception");
            if (w) Dismiss(*w);
          }
          --running_;
        },
        Qt::QueuedConnection);
  }

  QTimer timer_;
  std::deque<Pending> steps_;
  std::vector<std::pair<QString, QString>> allowed_;
  std::vector<std::string> errors_;
  QPointer<QWidget> last_;
  int running_ = 0;
};

// Grabs the progress window while the add-in works: a zero timer runs whenever the add-in lets Qt
// repaint, and takes the picture once the bar is a third of the way through the contacts.
class ProgressCatcher {
 public:
  explicit ProgressCatcher(Pictures& pictures) : pictures_(pictures) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }
  ~ProgressCatcher() { timer_.stop(); }

  bool Caught() const { return caught_; }
  int Sightings() const { return sightings_; }
  const std::string& Error() const { return error_; }

 private:
  void Look() {
    if (caught_) return;
    try {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* view = qobject_cast<gui::FormView*>(w);
        if (view == nullptr || view->objectName() != "Progress" || !view->isVisible() || !view->Attached()) continue;
        auto* bar = view->findChild<QProgressBar*>("TheBar");
        auto* message = view->findChild<QLabel*>("Message");
        if (bar == nullptr || message == nullptr) continue;
        ++sightings_;
        const bool sending = message->text().contains("Sending contacts");
        if (sending && bar->maximum() > 0 && bar->value() * 3 >= bar->maximum()) {
          Note("progress: \"" + Str(message->text()) + "\" " + std::to_string(bar->value()) + "/" +
               std::to_string(bar->maximum()));
          pictures_.Save(*view, "progress.png");
          caught_ = true;
          timer_.stop();
        }
        return;
      }
    } catch (const std::exception& e) {
      error_ = e.what();
      timer_.stop();
    }
  }

  Pictures& pictures_;
  QTimer timer_;
  bool caught_ = false;
  int sightings_ = 0;
  std::string error_;
};

// One person at one profile: the mail client's window while it is open.
struct Person {
  std::string profile;
  std::string name;
  std::string address;
  std::unique_ptr<gui::QtUser> user;
  std::unique_ptr<gui::DesktopClient> client;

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
  RoundTrip(fs::path home, fs::path outDir) : home_(std::move(home)), pictures_(std::move(outDir)) {
    alice_ = Person{"alice", "Alice Adams", "alice@example.org", nullptr, nullptr};
    bob_ = Person{"bob", "Bob Brown", "bob@example.org", nullptr, nullptr};
    carol_ = Person{"carol", "Carol Cole", "carol@example.org", nullptr, nullptr};
  }
  ~RoundTrip() {
    for (Person* p : {&carol_, &bob_, &alice_}) {
      try {
        CloseWindow(*p);
      } catch (...) {
        // Ending the clients never fails the run twice.
      }
    }
  }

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
    driver_.Check();
    for (const char* name : {"explorer.png", "share-wizard.png", "question.png", "options.png", "progress.png"}) {
      if (!pictures_.Has(name)) throw Failure(std::string("no picture ") + name);
    }
  }

 private:
  // ---- helpers ----

  void Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"plexisync", "--batch"});
    std::string shown;
    for (std::size_t i = 1; i < args.size(); ++i) shown += (i > 1 ? " " : "") + args[i];
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const int rc = cli::RunPlexisync(static_cast<int>(args.size()), argv.data(), in, out, err);
    Note("plexisync " + OneLine(shown, 120) + " -> " + std::to_string(rc));
    if (rc != 0) throw Failure("plexisync " + shown + " failed (" + std::to_string(rc) + "): " + OneLine(err.str()));
  }

  void OpenWindow(Person& p, int x, int y) {
    p.user = std::make_unique<gui::QtUser>(plexisync::kProductTitle);
    p.user->SetRecordListener([tag = p.profile](const std::string& entry) {
      std::cout << "     " << tag << "| " << OneLine(entry) << std::endl;
    });
    p.client = std::make_unique<gui::DesktopClient>(session::ProfileDir(p.profile, home_), system_.For(*p.user));
    gui::ExplorerWindow& window = p.client->Window();
    window.move(x, y);
    window.show();
    window.raise();
    window.activateWindow();
    Pump(300);
    Note(p.profile + "'s window: " + Str(window.windowTitle()));
  }

  void CloseWindow(Person& p) {
    if (p.client) {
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
    p.Window().RefreshBars();
    for (QAction* top : p.Window().menuBar()->actions()) {
      if (top->menu() == nullptr || WithoutAccessKeys(top->text()) != menu) continue;
      for (QAction* action : top->menu()->actions()) {
        if (WithoutAccessKeys(action->text()) != item) continue;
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
    driver_.Check();
  }

  static std::shared_ptr<host::Folder> Folder(session::ProfileSession& s, const std::string& path) {
    auto folder = session::FindFolder(*s.Session(), path);
    if (!folder) throw Failure("no folder " + path + " in " + s.Profile().DisplayName() + "'s profile");
    return folder;
  }

  static void AddContact(session::ProfileSession& s, const std::string& path, const std::vector<std::string>& values) {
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
            if (view != nullptr && view->objectName() == name && view->isVisible() && view->Attached()) {
              found = view;
              return true;
            }
          }
          return false;
        },
        std::string("the window ") + name, 10000);
    Pump(150);
    return *found;
  }

  // In the share wizard: types the start of a name into Search (the add-in selects the first contact
  // that fits) and presses ">>".
  static void ChooseRecipient(gui::FormView& wizard, const QString& typed) {
    auto& search = Child<QLineEdit>(wizard, "FindBox");
    search.setFocus();
    search.selectAll();
    Note("type \"" + Str(typed) + "\" into Search");
    Type(search, typed);
    Pump(50);
    auto& source = Child<QTreeWidget>(wizard, "SarIsh");
    const auto selected = source.selectedItems();
    if (selected.isEmpty() || !selected.front()->text(0).startsWith(typed)) {
      throw Failure("Search did not select a contact starting with \"" + Str(typed) + "\"");
    }
    Note("selected \"" + Str(selected.front()->text(0)) + "\"");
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
      Cli({"-p", p->profile, "options", "--set", "AutoUpdate=0"});
    }
    // Alice's profile is made without starting the client: she meets the first start in her window.
    const fs::path postOffice = session::DefaultPostOffice(home_);
    fs::create_directories(postOffice);
    host::Profile::Create(session::ProfileDir(alice_.profile, home_), alice_.name, alice_.address, postOffice);
    Note("created profile alice (the mail client not started yet)");
  }

  void AliceFirstStart() {
    Step("Alice starts her mail client with Plexisync for the first time and answers its questions");
    driver_.Expect("first-start notice", "for the first time", [](QWidget& w) { ClickCaptioned(w, "OK"); });
    driver_.Expect("access question", "trying to access e-mail addresses",
                   [](QWidget& w) { ClickCaptioned(w, "Yes"); });
    driver_.Expect("own addresses window", "frmMyMails", [](QWidget& w) { ClickNamed(w, "Accept"); });
    OpenWindow(alice_, 0, 0);
    driver_.WaitDone("the first-start questions");
    // Later sends by the add-in itself may meet the client's guard; Alice allows them.
    driver_.Allow("trying to automatically send e-mail", "Yes");
  }

  void AliceOptions() {
    Step("Alice opens Plexisync > Options... and turns off the updates on every send/receive");
    PressMenuItem(alice_, "Plexisync", "Options...");
    gui::FormView& options = WaitForView("AdvSettings");
    pictures_.Save(options, "options.png");
    auto& autoUpdate = Child<QCheckBox>(options, "AutoUpdate");
    if (autoUpdate.isChecked()) {
      Note("uncheck \"" + Str(WithoutAccessKeys(autoUpdate.text())) + "\"");
      autoUpdate.click();
    }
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
      AddContact(s, "Contacts/Customers",
                 {"FullName=Customer " + std::string(3 - std::min<std::size_t>(3, n.size()), '0') + n,
                  "Email1Address=customer" + n + "@example.net"});
    }
    Note("Contacts/Team: " + std::to_string(CountItems(s, "Contacts/Team")) + " contacts, Contacts/Customers: " +
         std::to_string(CountItems(s, "Contacts/Customers")));
    alice_.Window().RefreshAll();
  }

  void AliceExplorer() {
    Step("Alice's window on Contacts/Team with the Plexisync buttons");
    ShowFolder(alice_, "Contacts/Team");
    gui::ExplorerWindow& window = alice_.Window();
    bool share = false;
    QStringList buttons;
    for (QAction* a : window.StandardToolBar().actions()) {
      if (!a->isVisible() || a->isSeparator()) continue;
      buttons << WithoutAccessKeys(a->text());
      if (WithoutAccessKeys(a->text()).contains("Share")) share = true;
    }
    Note("toolbar: " + Str(buttons.join(" | ")));
    if (!share) throw Failure("the toolbar shows no Share... button");
    // Žaneta's row selected, as if Alice had just clicked her.
    QAbstractItemModel* model = window.ItemList().model();
    for (int row = 0; model != nullptr && row < model->rowCount(); ++row) {
      bool match = false;
      for (int col = 0; col < model->columnCount(); ++col) {
        if (model->index(row, col).data().toString().contains(QString::fromUtf8("Žaneta"))) match = true;
      }
      if (match) window.ItemList().selectRow(row);
    }
    Note("status: " + Str(window.StatusText()));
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
    const int chosen = Child<QTreeWidget>(wizard, "SarI").topLevelItemCount();
    if (chosen != 2) throw Failure("the wizard lists " + std::to_string(chosen) + " recipients, not 2");
    Pump(200);
    pictures_.Save(wizard, "share-wizard.png");
    ClickNamed(wizard, "OK");
    WaitUntil([&] { return !view || !view->isVisible(); }, "the share wizard to close");
    driver_.Check();
    SendReceive(alice_);
  }

  void MembersReceive() {
    for (Person* p : {&bob_, &carol_}) {
      Step(p->name + " opens the mail client and receives the invitation");
      OpenWindow(*p, p == &bob_ ? 120 : 240, p == &bob_ ? 60 : 120);
      SendReceive(*p);
      const int count = CountItems(p->Session(), "Contacts/Team");
      Note(p->profile + "'s Contacts/Team: " + std::to_string(count) + " contacts");
      if (count != 5) throw Failure(p->profile + " got " + std::to_string(count) + " contacts, not 5");
      ShowFolder(*p, "Contacts/Team");
      Note("status: " + Str(p->Window().StatusText()));
    }
    CloseWindow(carol_);
  }

  void ChangesMeet() {
    Step("Alice and Bob both change Dan Diaz; Alice presses Update");
    // A receive counts local changes from 5 seconds after it.
    Note("waiting 6 s after Bob's receive");
    Pump(6000);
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
    driver_.Expect("four-answer question", "Klausimas", [this](QWidget& w) {
      pictures_.Save(w, "question.png");
      ClickNamed(w, "Command1");
    });
    // Further questions of the same receive take the same answer.
    driver_.Allow("[Klausimas]", "Yes");
    SendReceive(bob_);
    driver_.WaitDone("the four-answer question");
    Note("bob: Dan Diaz is now \"" + JobTitle(bob_.Session(), "Contacts/Team", "Dan Diaz") + "\"");
  }

  void LargeFolderUpdate() {
    Step("Alice shares Contacts/Customers with Carol (Save) and presses Update");
    ShowFolder(alice_, "Contacts/Customers");
    Press(alice_, "Share...");
    gui::FormView& wizard = WaitForView("MainForm");
    QPointer<gui::FormView> view(&wizard);
    ChooseRecipient(wizard, "Carol");
    ClickNamed(wizard, "SaveBut");
    WaitUntil([&] { return !view || !view->isVisible(); }, "the share wizard to close");
    alice_.Window().RefreshBars();
    {
      ProgressCatcher catcher(pictures_);
      Press(alice_, "Update");
      Pump(100);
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

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help") {
    std::cerr << "Usage: plexisync-gui-screenshots OUTDIR\n"
                 "Runs the three-person round trip in the desktop windows (on $DISPLAY) and writes explorer.png,\n"
                 "share-wizard.png, question.png, options.png and progress.png into OUTDIR.\n";
    return 2;
  }
  const fs::path outDir = fs::absolute(argv[1]);
  std::error_code ec;
  fs::create_directories(outDir, ec);
  if (!fs::is_directory(outDir)) {
    std::cerr << "plexisync-gui-screenshots: cannot make " << outDir.string() << "\n";
    return 2;
  }

  Watchdog watchdog{std::chrono::seconds(kWatchdogSeconds)};
  g_watchdog = &watchdog;

  // A fresh home for the three profiles and their post office.
  std::string pattern = (fs::temp_directory_path() / "plexisync-shots.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "plexisync-gui-screenshots: cannot make a scratch folder\n";
    return 1;
  }
  const fs::path home = pattern;
  setenv("PLEXISYNC_HOME", home.c_str(), 1);
  unsetenv("PLEXISYNC_PROFILE");

  QApplication app(argc, argv);
  QApplication::setApplicationName("plexisync-gui");
  QApplication::setApplicationDisplayName(plexisync::kProductTitle);

  int rc = 1;
  {
    auto trip = std::make_unique<RoundTrip>(home, outDir);
    QTimer::singleShot(0, [&] {
      try {
        trip->Run();
        rc = 0;
      } catch (const std::exception& e) {
        std::cerr << "plexisync-gui-screenshots: " << e.what() << std::endl;
      } catch (...) {
        std::cerr << "plexisync-gui-screenshots: unknown exception" << std::endl;
      }
      try {
        trip.reset();
      } catch (...) {
      }
      QApplication::exit(rc);
    });
    QApplication::exec();
  }
  if (rc == 0) {
    fs::remove_all(home, ec);
    std::cout << "\nAll pictures are in " << outDir.string() << std::endl;
  } else {
    std::cerr << "plexisync-gui-screenshots: the profiles stay in " << home.string() << " for a look" << std::endl;
  }
  return rc;
}
