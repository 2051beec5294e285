#pragma once
// The pictures the run takes: a window grabbed into a PNG with its title
// drawn above it, and the progress window caught while the add-in works.
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

class QWidget;

namespace screenshots {

class Pictures {
 public:
  explicit Pictures(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Grabs the window (not the screen) into a PNG, with its title above it, scaled down when wide.
  void Save(QWidget& window, const std::string& name);
  bool Has(const std::string& name) const;

 private:
  std::filesystem::path dir_;
  std::vector<std::string> saved_;
};

// Grabs the progress window while the add-in works: a zero timer runs whenever the add-in lets Qt
// repaint, and takes the picture once the bar is a third of the way through the contacts.
class ProgressCatcher {
 public:
  explicit ProgressCatcher(Pictures& pictures);
  ~ProgressCatcher();

  bool Caught() const { return caught_; }
  int Sightings() const { return sightings_; }
  const std::string& Error() const { return error_; }

 private:
  void Look();

  Pictures& pictures_;
  QTimer timer_;
  bool caught_ = false;
  int sightings_ = 0;
  std::string error_;
};

}  // namespace screenshots
