#pragma once
// How the add-in's layers find each other at start-up: a lower layer calls
// the routines of the layers above it only through hooks of the context,
// and this is where the top registers them.
namespace plexisync {

class Context;

// Sets the context's hooks to the add-in's own routines: the error report
// goes out through Safe_Send, the options window's import runs
// Import_file, the add-in's send starts the client's send/receive through
// the explorer wrappers, and a changed sharing database refreshes their
// Update buttons. Run by the add-in object when it is made (Appl); a test
// or tool that makes a context without one runs it itself.
void ConnectAddin(Context& ctx);

}  // namespace plexisync
