#pragma once
// The run's hands on the windows: each step logged and watched over, Qt let
// run while the run waits, buttons found and pressed, text typed key by key,
// and the modal driver that answers each modal window with the next
// scripted step.
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QAbstractButton;
class QLineEdit;

namespace screenshots {

// A step that did not go as the run expects: the run ends with it.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text on one line, line breaks and tabs as blanks, cut after `max`
// characters.
std::string OneLine(std::string text, std::size_t max = 160);
std::string Str(const QString& text);
QString Q(const std::string& text);

// Ends the process when the run takes too long, whatever the main thread is
// stuck in. While it lives, Step tells it which step runs.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void At(const std::string& step);

 private:
  void Run();

  std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::string step_ = "starting";
  std::thread thread_;
};

// A step of the run, and a note within it, on standard output.
void Step(const std::string& text);
void Note(const std::string& text);

// Lets Qt run for `ms` milliseconds.
void Pump(int ms);
// Lets Qt run until `done` says so; Failure "timed out waiting for WHAT"
// after `ms` milliseconds.
void WaitUntil(const std::function<bool()>& done, const std::string& what, int ms = 20000);

// A caption without its access keys ("&Yes" is "Yes", "&&" one "&").
QString WithoutAccessKeys(QString text);
// The visible button of the window with that caption; null when none.
QAbstractButton* ButtonCaptioned(QWidget& window, const QString& caption);

// The window's widget of that object name; Failure when there is none.
template <class W = QWidget>
W& Child(QWidget& window, const char* name) {
  auto* w = window.findChild<W*>(name);
  if (w == nullptr) throw Failure(std::string("no widget \"") + name + "\" in " + Str(window.objectName()));
  return *w;
}

// Clicks the window's button of that object name, or of that caption;
// Failure when there is none or it is disabled.
void ClickNamed(QWidget& window, const char* name);
void ClickCaptioned(QWidget& window, const QString& caption);
// Closes a window the way that changes nothing (Escape).
void Dismiss(QWidget& window);
// Types `text` into a line edit key by key, as the keyboard does (so that textEdited reaches the form).
void Type(QLineEdit& edit, const QString& text);
// What a window says: a message box's text, else its title, name and labels.
QString Describe(QWidget& window);

// The person's hands on modal windows: a timer looks at the active modal window and, for each new one,
// runs the next scripted step on it (posted, so that the timer keeps looking while the step's click
// opens further windows).
class ModalDriver {
 public:
  using Action = std::function<void(QWidget&)>;

  ModalDriver();
  ~ModalDriver();
  ModalDriver(const ModalDriver&) = delete;
  ModalDriver& operator=(const ModalDriver&) = delete;

  // The next modal window must show `expect` in its text, title or name.
  void Expect(std::string label, QString expect, Action action);
  // A window showing `expect` may come at any time: each one is answered by the button `caption`.
  void Allow(QString expect, QString caption);

  // Waits until every expected window has come and been answered.
  void WaitDone(const std::string& what, int ms = 20000);
  // Failure with what went wrong with the windows so far, if anything did.
  void Check();

 private:
  struct Pending {
    std::string label;
    QString expect;
    Action action;
  };

  void Poll();
  void Post(QWidget& window, std::string label, Action action);

  QTimer timer_;
  std::deque<Pending> steps_;
  std::vector<std::pair<QString, QString>> allowed_;
  std::vector<std::string> errors_;
  QPointer<QWidget> last_;
  int running_ = 0;
};

}  // namespace screenshots
