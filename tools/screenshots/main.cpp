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
//
// driving.* holds the run's hands on the windows (steps, waits, clicks, the modal driver), pictures.*
// the pictures, round_trip.* the story.
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "driving.hpp"
#include "plexisync/forms/product.hpp"
#include "round_trip.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kWatchdogSeconds = 120;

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

  screenshots::Watchdog watchdog{std::chrono::seconds(kWatchdogSeconds)};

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
  QTimer::singleShot(0, [&] {
    try {
      screenshots::RunRoundTrip(home, outDir);
      rc = 0;
    } catch (const std::exception& e) {
      std::cerr << "plexisync-gui-screenshots: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "plexisync-gui-screenshots: unknown exception" << std::endl;
    }
    QApplication::exit(rc);
  });
  QApplication::exec();
  if (rc == 0) {
    fs::remove_all(home, ec);
    std::cout << "\nAll pictures are in " << outDir.string() << std::endl;
  } else {
    std::cerr << "plexisync-gui-screenshots: the profiles stay in " << home.string() << " for a look" << std::endl;
  }
  return rc;
}
