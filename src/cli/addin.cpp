/*
 * Returns the session's loaded add-in context, throwing CliError when none is loaded.
 */
#include "cli/addin.hpp"

#include "cli/errors.hpp"
#include "session/profile_session.hpp"

namespace cli {

plexisync::Context& Addin(session::ProfileSession& s) {
  plexisync::Context* ctx = s.Addin();
  if (!ctx) throw CliError("the add-in is not loaded");
  return *ctx;
}

}  // namespace cli
