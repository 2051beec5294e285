#pragma once
// The machine's own services, as both front ends open a profile on them: the
// system clock and time zone, the shell that opens documents, the web client
// that names the add-in in its requests, and the clipboard. Tests and
// benchmarks give a session their own instead.
#include "platform/clock.hpp"
#include "platform/shell.hpp"
#include "platform/web.hpp"
#include "session/profile_session.hpp"

namespace session {

class SystemServices {
 public:
  SystemServices();
  SystemServices(const SystemServices&) = delete;
  SystemServices& operator=(const SystemServices&) = delete;

  // What a session runs on with `user` at the screen; the rest of
  // SessionServices (the password prompt, the transfer progress) is the
  // front end's to fill in. Every reference stays valid as long as this
  // object.
  SessionServices For(platform::UserInterface& user);

 private:
  platform::SystemClock clock_;
  platform::SystemTimeZone timeZone_;
  platform::SystemShell shell_;
  platform::CurlWebClient web_;
};

}  // namespace session
