/*
 * Holds the machine's services for the object's lifetime and hands out SessionServices that point
 * at its members. The web client is set up to send the add-in's user agent.
 */
#include "session/system_services.hpp"

#include "platform/clipboard.hpp"
#include "plexisync/update/vendor.hpp"

namespace session {
namespace {

platform::CurlWebClient::Options WebOptions() {
  platform::CurlWebClient::Options options;
  options.userAgent = plexisync::WebUserAgent();
  return options;
}

}  // namespace

SystemServices::SystemServices() : web_(WebOptions()) {}

SessionServices SystemServices::For(platform::UserInterface& user) {
  return SessionServices{user, clock_, timeZone_, &shell_, &web_, &platform::SystemClipboard()};
}

}  // namespace session
