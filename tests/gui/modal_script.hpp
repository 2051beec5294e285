#pragma once
// The person at the desktop in a test: acts on modal windows as they open,
// one scripted step per window, in order. A step gets the modal widget
// (a message box, a file dialog or a form's dialog) and clicks, types or
// closes as a person would. Windows that open with no step left are
// recorded and closed with Escape, so that a test never hangs on one.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace gui::testing {

inline QString WithoutAccessKeys(QString text) {
  text.replace("&&", "\x01");
  text.remove('&');
  text.replace("\x01", "&");
  return text;
}

// The button of `window` whose caption (access keys taken out) is `caption`; null when none.
inline QAbstractButton* ButtonIn(QWidget& window, const QString& caption) {
  for (auto* b : window.findChildren<QAbstractButton*>()) {
    if (WithoutAccessKeys(b->text()) == WithoutAccessKeys(caption) && b->isVisible()) return b;
  }
  return nullptr;
}

// The text of a modal window: a message box's text, else its title and
// the texts of its labels.
inline QString TextOf(QWidget& window) {
  if (auto* box = qobject_cast<QMessageBox*>(&window)) return box->text();
  QString text = window.windowTitle();
  for (auto* label : window.findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) text += " | " + label->text();
  }
  return text;
}

class ModalScript {
 public:
  using Step = std::function<void(QWidget&)>;

  ModalScript() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  ~ModalScript() { timer_.stop(); }

  // The next modal window: `expect` must occur in its text or title.
  ModalScript& Then(const QString& expect, Step step) {
    steps_.push_back({expect, std::move(step)});
    return *this;
  }
  // Clicks the button captioned `caption` of the next modal window.
  ModalScript& Click(const QString& expect, const QString& caption) {
    return Then(expect, [this, caption](QWidget& w) {
      if (auto* b = ButtonIn(w, caption)) {
        b->click();
      } else {
        problems_.push_back("no button \"" + caption.toStdString() + "\" in " + TextOf(w).toStdString());
        QTest::keyClick(&w, Qt::Key_Escape);
      }
    });
  }

  bool Done() const { return steps_.empty(); }
  // What went wrong: windows that were not expected or did not fit.
  std::string Problems() const {
    std::string all;
    for (const auto& p : problems_) all += p + "\n";
    if (!steps_.empty()) all += std::to_string(steps_.size()) + " step(s) never ran\n";
    return all;
  }
  // The text or title of every modal window met, in order.
  const std::vector<std::string>& Seen() const { return seen_; }

 private:
  struct Pending {
    QString expect;
    Step step;
  };

  void Poll() {
    // A window acted on counts again once it was hidden (a form shown anew);
    // one still open under a newer one (a form under its message box) does not.
    std::erase_if(handled_, [](const QPointer<QWidget>& w) { return w.isNull() || !w->isVisible(); });
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    for (const auto& w : handled_) {
      if (w == modal) return;
    }
    handled_.push_back(modal);
    const QString text = TextOf(*modal);
    seen_.push_back(text.toStdString());
    if (steps_.empty()) {
      problems_.push_back("unexpected window: " + text.toStdString());
      QTest::keyClick(modal, Qt::Key_Escape);
      return;
    }
    Pending next = std::move(steps_.front());
    steps_.pop_front();
    if (!text.contains(next.expect) && !modal->windowTitle().contains(next.expect)) {
      problems_.push_back("expected \"" + next.expect.toStdString() + "\", met: " + text.toStdString());
    }
    next.step(*modal);
  }

  QTimer timer_;
  std::deque<Pending> steps_;
  std::vector<std::string> seen_;
  std::vector<std::string> problems_;
  std::vector<QPointer<QWidget>> handled_;
};

}  // namespace gui::testing
