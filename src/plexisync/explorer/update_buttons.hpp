#pragma once
// The refresh of the windows' Update buttons after the share wizard has
// changed a folder's recipients (whether a folder can be updated is
// If_Folder_Disabled, beside the sharing database).
#include "plexisync/storage/sharing_db.hpp"

namespace plexisync {

class Context;

// Recomputes the Update button and menu item of every explorer window.
void Refresh_Update_Buttons(Context& ctx);

}  // namespace plexisync
