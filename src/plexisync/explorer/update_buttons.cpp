#include "plexisync/explorer/update_buttons.hpp"

#include <set>
#include <string>
#include <vector>

#include "host/object_model.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/core/mail_host.hpp"
#include "plexisync/explorer/explorers.hpp"
#include "plexisync/storage/sharing_db.hpp"

namespace plexisync {

void Refresh_Update_Buttons(Context& ctx) {
  Protect(ctx, "Disable_Update_Button", [&] {
    if (!ctx.Exps || !ctx.Exps->RefreshUpdateButtons) return;
    auto refresh = ctx.Exps->RefreshUpdateButtons;  // the hook may be replaced while it runs
    refresh();
  });
}

}  // namespace plexisync
