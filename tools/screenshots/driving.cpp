/*
 * Drives the desktop windows for the picture run. Step logs each step and hands its text to the
 * live Watchdog, whose thread ends the process with code 3 once the limit passes. Pump and
 * WaitUntil let Qt's event loop run while the run waits, and the button, typing and Describe
 * helpers act on widgets found by object name or caption. ModalDriver polls the active modal
 * window every 20 ms and matches each new one against the scripted steps or the allowed answers.
 * It posts the action so that polling goes on inside any modal loop the action opens, collects
 * errors, and Check throws them.
 */
#include "driving.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

namespace screenshots {
namespace {

// The watchdog alive now; Step tells it the step.
Watchdog* g_watchdog = nullptr;

}  // namespace

// Example: "a\tb\nc" with max 3 becomes "a b c", then is cut to "a b...".
std::string OneLine(std::string text, std::size_t max) {
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  if (text.size() > max) text = text.substr(0, max) + "...";
  return text;
}

std::string Str(const QString& text) { return text.toStdString(); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

// ---- the watchdog and the steps ----

Watchdog::Watchdog(std::chrono::seconds limit) : limit_(limit) {
  // The thread starts waiting at once; it reads step_ only under mutex_, so At may run from the
  // main thread in the meantime.
  thread_ = std::thread([this] { Run(); });
  g_watchdog = this;
}

Watchdog::~Watchdog() {
  // Unhooked first so that Step stops calling At on an object that is going away; only the
  // registered watchdog clears the pointer.
  if (g_watchdog == this) g_watchdog = nullptr;
  {
    // done_ is set under the lock so the waiting thread cannot miss it between its check and its
    // wait.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watchdog::At(const std::string& step) {
  std::lock_guard<std::mutex> lock(mutex_);
  step_ = step;
}

void Watchdog::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  // With the predicate, wait_for returns true when done_ was set before limit_ ran out, and the
  // thread just ends; on false the lock is still held, so step_ is read safely below.
  if (wake_.wait_for(lock, limit_, [this] { return done_; })) return;
  // _Exit runs no destructors and flushes no streams, so both are flushed by hand before it.
  std::fflush(stdout);
  std::fprintf(stderr, "plexisync-gui-screenshots: gave up after %lld s; the step running was: %s\n",
               static_cast<long long>(limit_.count()), step_.c_str());
  std::fflush(stderr);
  std::_Exit(3);
}

void Step(const std::string& text) {
  std::cout << "\n==== " << text << std::endl;
  if (g_watchdog) g_watchdog->At(text);
}
void Note(const std::string& text) { std::cout << "  -- " << text << std::endl; }

// ---- waiting and the widgets ----

void Pump(int ms) {
  // A local loop quit by a one-shot timer owned by it, so timers, paints and queued calls all run
  // during the wait.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void WaitUntil(const std::function<bool()>& done, const std::string& what, int ms) {
  QElapsedTimer clock;
  clock.start();
  // done is checked before the clock, so a condition that is already true returns at once even
  // with ms 0; the wait goes in 20 ms slices and can overrun ms by one slice.
  while (!done()) {
    if (clock.elapsed() > ms) throw Failure("timed out waiting for " + what);
    Pump(20);
  }
}

QString WithoutAccessKeys(QString text) {
  // A doubled ampersand is parked in a placeholder character so that removing single ampersands
  // keeps it: "Save && &Send" becomes "Save & Send".
  text.replace("&&", "\x01");
  text.remove('&');
  text.replace("\x01", "&");
  return text;
}

QAbstractButton* ButtonCaptioned(QWidget& window, const QString& caption) {
  // Only visible buttons count; both captions are compared without access keys, and the first
  // match in findChildren order wins.
  for (auto* b : window.findChildren<QAbstractButton*>()) {
    if (b->isVisible() && WithoutAccessKeys(b->text()) == WithoutAccessKeys(caption)) return b;
  }
  return nullptr;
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

void Dismiss(QWidget& window) {
  // A dialog is rejected, as Escape would do; any other window is only closed.
  if (auto* dialog = qobject_cast<QDialog*>(&window)) {
    dialog->reject();
  } else {
    window.close();
  }
}

void Type(QLineEdit& edit, const QString& text) {
  for (const QChar ch : text) {
    // Key_unknown with the character as the event's text: the line edit inserts it as typed input.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(&edit, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(&edit, &release);
  }
}

QString Describe(QWidget& window) {
  // A message box gives "title: text"; other windows give the title, the object name in brackets
  // and every non-empty label, so Expect and Allow can match an object name too.
  if (auto* box = qobject_cast<QMessageBox*>(&window)) return window.windowTitle() + ": " + box->text();
  QString text = window.windowTitle() + " [" + window.objectName() + "]";
  for (auto* label : window.findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) text += " " + label->text();
  }
  return text;
}

// ---- the modal driver ----

ModalDriver::ModalDriver() {
  timer_.setInterval(20);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start();
}

ModalDriver::~ModalDriver() { timer_.stop(); }

void ModalDriver::Expect(std::string label, QString expect, Action action) {
  steps_.push_back(Pending{std::move(label), std::move(expect), std::move(action)});
}

void ModalDriver::Allow(QString expect, QString caption) {
  allowed_.push_back({std::move(expect), std::move(caption)});
}

void ModalDriver::WaitDone(const std::string& what, int ms) {
  // Done only when no step is left and every posted action has returned; running_ stays above zero
  // while an action sits in a nested modal loop.
  WaitUntil([this] { return steps_.empty() && running_ == 0; }, what, ms);
  Check();
}

void ModalDriver::Check() {
  if (errors_.empty()) return;
  std::string all;
  // Errors are joined with "; ", so "a" and "b" give "a; b", and are cleared so that a later Check
  // does not report them again.
  for (const auto& e : errors_) all += (all.empty() ? "" : "; ") + e;
  errors_.clear();
  throw Failure(all);
}

void ModalDriver::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  // last_ keeps the same window from being handled again on every tick while it stays open.
  if (modal == nullptr || !modal->isVisible() || modal == last_) return;
  last_ = modal;
  const QString text = Describe(*modal);
  Note("window: " + OneLine(Str(text)));
  // Scripted steps come first and only the front one is tried, so windows must appear in the order
  // given to Expect.
  if (!steps_.empty() && text.contains(steps_.front().expect)) {
    Pending next = std::move(steps_.front());
    steps_.pop_front();
    Post(*modal, next.label, std::move(next.action));
    return;
  }
  // Allowed answers stay registered and apply to any number of windows.
  for (const auto& [expect, caption] : allowed_) {
    if (!text.contains(expect)) continue;
    Post(*modal, "answer " + Str(caption), [caption](QWidget& w) { ClickCaptioned(w, caption); });
    return;
  }
  // Nobody expected this window: it is closed the way that changes nothing, and the run fails.
  errors_.push_back("unexpected window: " + OneLine(Str(text)) +
                    (steps_.empty() ? std::string() : " (expected the " + steps_.front().label + ")"));
  // The queued Dismiss goes through a QPointer in case the window is deleted before the call runs.
  QPointer<QWidget> w(modal);
  QMetaObject::invokeMethod(
      modal, [w] { if (w) Dismiss(*w); }, Qt::QueuedConnection);
}

void ModalDriver::Post(QWidget& window, std::string label, Action action) {
  QPointer<QWidget> w(&window);
  // Counted before posting so WaitDone cannot see zero between the post and the run.
  ++running_;
  QMetaObject::invokeMethod(
      &window,
      [this, w, label = std::move(label), action = std::move(action)] {
        // A failure of the action is recorded under its label and its window dismissed, so the
        // exception does not escape into Qt's event loop and the modal window does not block the
        // run.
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
        // Reached on every path, only after the action has come back from any modal loop it
        // opened.
        --running_;
      },
      Qt::QueuedConnection);
}

}  // namespace screenshots
