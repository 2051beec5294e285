#include "plexisync/explorer/shutdown.hpp"

#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/core/errors.hpp"
#include "plexisync/explorer/explorers.hpp"
#include "plexisync/share/main_form.hpp"
#include "plexisync/storage/registry.hpp"

namespace plexisync {

void ShutDown(Context& ctx) {
  Protect(ctx, "ShutDown", [&] {
    if (ctx.UnloadMainForm) {
      auto unload = ctx.UnloadMainForm;
      unload();
    } else {
      ctx.DropForm<MainForm>();
    }
    if (!ctx.Exps) throw AddinError(kErrObjectNotSet, "Object variable or With block variable not set");
    ctx.Exps->Uzhdaryk_fExps();
    ctx.Exps.reset();
    ctx.Reg.reset();
    ctx.App = nullptr;
  });
}

}  // namespace plexisync
