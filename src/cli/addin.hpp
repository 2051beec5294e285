#pragma once
// The add-in as the commands reach it: the one the session loaded.
namespace plexisync {
class Context;
}

namespace session {
class ProfileSession;
}

namespace cli {

// The session's running add-in; CliError when it is not loaded.
plexisync::Context& Addin(session::ProfileSession& s);

}  // namespace cli
