#include "plexisync/explorer/wiring.hpp"

#include <memory>

#include "plexisync/core/context.hpp"
#include "plexisync/explorer/explorers.hpp"
#include "plexisync/explorer/update_buttons.hpp"
#include "plexisync/send/safe_send.hpp"
#include "plexisync/transfer/import_file.hpp"

namespace plexisync {

void ConnectAddin(Context& ctx) {
  ctx.SendErrorReport = [&ctx](const std::shared_ptr<host::MailItem>& mail) { return Safe_Send(ctx, mail); };
  ctx.Import_file = [&ctx](const std::shared_ptr<host::Folder>& folder) { return Import_file(ctx, folder); };
  ctx.StartSendReceive = [&ctx] {
    if (ctx.Exps) ctx.Exps->SendReceive();
  };
  ctx.RefreshUpdateButtonsHook = [&ctx] { Refresh_Update_Buttons(ctx); };
}

}  // namespace plexisync
