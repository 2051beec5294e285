#pragma once
// The mail client on the desktop: one profile opened with the add-in, the
// person at the screen as Qt dialogs, and the explorer window. Used by the
// plexisync-gui program and by tests that drive the window.
#include <filesystem>
#include <memory>

#include "session/profile_session.hpp"

namespace gui {

class ExplorerWindow;
class QtUser;

class DesktopClient {
 public:
  // Opens the profile with the add-in (its first-start questions go to
  // `session.user`, which should be a QtUser) and shows its explorer
  // window. host::HostError when the profile cannot be opened.
  DesktopClient(const std::filesystem::path& profileDir, session::SessionServices services,
                session::SessionOptions options = {});
  // Closes the window and the profile when still open.
  ~DesktopClient();
  DesktopClient(const DesktopClient&) = delete;
  DesktopClient& operator=(const DesktopClient&) = delete;

  session::ProfileSession& Session() { return *session_; }
  ExplorerWindow& Window() { return *window_; }

  // Closes the window as the person does: the add-in shuts down, the
  // profile is released.
  void Close();

 private:
  std::unique_ptr<session::ProfileSession> session_;
  std::unique_ptr<ExplorerWindow> window_;
};

// The plexisync-gui program: `plexisync-gui [-p PROFILE]`. Returns the exit
// code: 0 after the window closed, 1 when the profile could not be opened,
// 2 for a bad command line (a bad profile name among them).
int RunPlexisyncGui(int argc, char** argv);

}  // namespace gui
