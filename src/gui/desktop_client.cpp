#include "gui/desktop_client.hpp"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <exception>
#include <iostream>
#include <string>

#include "gui/explorer_window.hpp"
#include "gui/qt_user.hpp"
#include "plexisync/forms/product.hpp"
#include "plexisync_version.hpp"
#include "session/environment.hpp"
#include "session/system_services.hpp"

namespace gui {

DesktopClient::DesktopClient(const std::filesystem::path& profileDir, session::SessionServices services,
                             session::SessionOptions options) {
  session_ = std::make_unique<session::ProfileSession>(profileDir, services, std::move(options));
  window_ = std::make_unique<ExplorerWindow>(*session_);
  if (auto* qt = dynamic_cast<QtUser*>(&services.user)) qt->SetParentWindow(window_.get());
}

DesktopClient::~DesktopClient() {
  try {
    Close();
  } catch (...) {
    // Ending the client never fails.
  }
  if (session_) {
    if (auto* qt = dynamic_cast<QtUser*>(&session_->Services().user)) qt->SetParentWindow(nullptr);
  }
  window_.reset();
  session_.reset();
}

void DesktopClient::Close() {
  if (window_ && !window_->SessionClosed()) {
    window_->close();
    // A close refused while work runs: the session is ended all the same.
    window_->CloseSession();
  }
  // Forms of the ended session that were still on screen lose their windows.
  if (session_) {
    if (auto* qt = dynamic_cast<QtUser*>(&session_->Services().user)) qt->CloseAllViews();
  }
}

namespace {

constexpr const char* kUsage =
    "Usage: plexisync-gui [-p PROFILE]\n"
    "Opens the profile's mail client window with the Plexisync add-in.\n"
    "  -p, --profile PROFILE  the profile (a name under $PLEXISYNC_HOME or a folder);\n"
    "                         default: $PLEXISYNC_PROFILE, else \"default\"\n"
    "  -h, --help             this text\n"
    "  --version              the version\n";

}  // namespace

int RunPlexisyncGui(int argc, char** argv) {
  // The command line is read before any window exists, so that --help and
  // a mistake work without a display.
  std::string profile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--version") {
      std::cout << "plexisync-gui " << plexisync::version::kText << "\n";
      return 0;
    }
    if (a == "-p" || a == "--profile") {
      if (i + 1 >= argc) {
        std::cerr << "plexisync-gui: " << a << " needs a profile name (see plexisync-gui --help)\n";
        return 2;
      }
      profile = argv[++i];
      continue;
    }
    if (a.rfind("--profile=", 0) == 0) {
      profile = a.substr(10);
      continue;
    }
    std::cerr << "plexisync-gui: unknown option " << a << " (see plexisync-gui --help)\n";
    return 2;
  }
  // The profile's folder is looked up before any window exists too: a name
  // that names no profile folder at all (".", "..") is a mistake of the
  // command line; a profile that is not there is said in a window as well.
  if (profile.empty()) profile = session::DefaultProfileName();
  std::filesystem::path dir;
  std::string missing;
  try {
    dir = session::ExistingProfileDir(profile, session::PlexisyncHome());
  } catch (const session::NoSuchProfileError& e) {
    missing = e.what();
  } catch (const session::InputError& e) {
    std::cerr << "plexisync-gui: " << e.what() << " (see plexisync-gui --help)\n";
    return 2;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("plexisync-gui");
  QApplication::setApplicationDisplayName(plexisync::kProductTitle);
  if (!missing.empty()) {
    std::cerr << "plexisync-gui: " << missing << "\n";
    QMessageBox::critical(nullptr, plexisync::kProductTitle, QString::fromStdString(missing));
    return 1;
  }

  QtUser user(plexisync::kProductTitle);
  session::SystemServices system;
  session::SessionServices services = system.For(user);
  services.passwordPrompt = [](const std::string& prompt) -> std::optional<std::string> {
    bool ok = false;
    const QString password = QInputDialog::getText(nullptr, plexisync::kProductTitle, QString::fromStdString(prompt),
                                                   QLineEdit::Password, QString(), &ok);
    if (!ok) return std::nullopt;
    return password.toStdString();
  };
  session::SessionOptions options;
  // Another program has the profile open: say who, and wait for it.
  options.lock.onWait = [](const std::string& message) { std::cerr << "plexisync-gui: " << message << std::endl; };

  std::unique_ptr<DesktopClient> client;
  try {
    client = std::make_unique<DesktopClient>(dir, services, std::move(options));
  } catch (const std::exception& e) {
    std::cerr << "plexisync-gui: " << e.what() << "\n";
    QMessageBox::critical(nullptr, plexisync::kProductTitle, QString::fromStdString(e.what()));
    return 1;
  }
  client->Window().show();
  QObject::connect(&app, &QApplication::lastWindowClosed, &app, [&client] {
    if (client) client->Close();
  });
  const int rc = QApplication::exec();
  client.reset();
  return rc;
}

}  // namespace gui
