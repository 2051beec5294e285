/*
 * Turns windows into PNG files and catches the progress window while it works. Save grabs a
 * widget's own drawing and frames it with a drawn title bar. It scales the image down when it is
 * wider than 900 pixels, writes it, and records the name for Has. ProgressCatcher polls from a
 * zero-interval timer and hands the first fitting moment of the progress window to Save.
 */
#include "pictures.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QWidget>
#include <exception>
#include <system_error>

#include "driving.hpp"
#include "gui/form_view.hpp"

namespace screenshots {
namespace {

namespace fs = std::filesystem;

// Wider pictures are scaled down to this width.
constexpr int kMaxShotWidth = 900;

// The picture of a window with a title bar of its own: Xvfb runs no window manager, and grab() never
// draws the frame, so the window's title is drawn above its contents.
QImage WithTitleBar(const QImage& contents, const QString& title) {
  constexpr int kBar = 26;
  constexpr int kBorder = 1;
  // The bar adds 26 pixels on top and the border 1 pixel on the left, right and bottom, so a
  // 1200x800 grab becomes 1202x827.
  QImage out(contents.width() + 2 * kBorder, contents.height() + kBar + kBorder, QImage::Format_RGB32);
  out.fill(QColor(60, 74, 92));
  QPainter painter(&out);
  painter.drawImage(kBorder, kBar, contents);
  QFont font = QApplication::font();
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  const QRect text(8, 0, out.width() - 16, kBar);
  // A title longer than the bar, less 8 pixels on each side, ends in an ellipsis.
  painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font).elidedText(title, Qt::ElideRight, text.width()));
  painter.end();
  return out;
}

}  // namespace

void Pictures::Save(QWidget& window, const std::string& name) {
  QImage image = window.grab().toImage();
  if (image.isNull()) throw Failure("could not grab the window for " + name);
  image = WithTitleBar(image, window.windowTitle());
  // The size before scaling; the note reports it only when scaling changed it.
  const QSize drawn = image.size();
  // For example, 1202 pixels wide becomes 900 wide, with the height kept in proportion.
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

bool Pictures::Has(const std::string& name) const {
  for (const auto& s : saved_) {
    if (s == name) return true;
  }
  return false;
}

ProgressCatcher::ProgressCatcher(Pictures& pictures) : pictures_(pictures) {
  timer_.setInterval(0);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
  timer_.start();
}

ProgressCatcher::~ProgressCatcher() { timer_.stop(); }

void ProgressCatcher::Look() {
  // Stopping the timer after the picture may still leave one tick queued; this return covers it.
  if (caught_) return;
  try {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* view = qobject_cast<gui::FormView*>(w);
      // A sighting needs the visible, attached form window named Progress with both its bar and
      // its message label.
      if (view == nullptr || view->objectName() != "Progress" || !view->isVisible() || !view->Attached()) continue;
      auto* bar = view->findChild<QProgressBar*>("TheBar");
      auto* message = view->findChild<QLabel*>("Message");
      if (bar == nullptr || message == nullptr) continue;
      ++sightings_;
      const bool sending = message->text().contains("Sending contacts");
      // The picture is taken once the bar is at least a third done: with a maximum of 300, from a
      // value of 100; a zero maximum never qualifies.
      if (sending && bar->maximum() > 0 && bar->value() * 3 >= bar->maximum()) {
        Note("progress: \"" + Str(message->text()) + "\" " + std::to_string(bar->value()) + "/" +
             std::to_string(bar->maximum()));
        pictures_.Save(*view, "progress.png");
        caught_ = true;
        timer_.stop();
      }
      // Each tick looks only at the first progress window found, whether or not it was caught.
      return;
    }
  } catch (const std::exception& e) {
    // An error from Save is kept for Error() instead of leaving the timer slot, and the catcher
    // stops looking.
    error_ = e.what();
    timer_.stop();
  }
}

}  // namespace screenshots
