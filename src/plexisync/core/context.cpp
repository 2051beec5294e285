/*
 * Implements the context's checked accessors, its hook calls and its teardown, which unloads every
 * loaded form before anything a form might still reach is released.
 */
#include "plexisync/core/context.hpp"

#include "host/object_model.hpp"
#include "plexisync/core/errors.hpp"

namespace plexisync {

Context::Context(AddinServices services) : svc(std::move(services)) {}

Context::~Context() {
  // Forms may refer to the context while they unload: drop them first.
  for (auto& [type, form] : forms_) {
    if (form && form->IsLoaded()) {
      try {
        form->Unload();
      } catch (...) {
      }
    }
  }
  forms_.clear();
  // Released here, after the forms and before the layer states, which member order would otherwise
  // destroy first.
  Exps.reset();
}

host::Application& Context::app() const {
  if (!App) throw AddinError(kErrObjectNotSet, "Object variable or With block variable not set");
  return *App;
}

CRegistry& Context::reg() const {
  if (!Reg) throw AddinError(kErrObjectNotSet, "Object variable or With block variable not set");
  return *Reg;
}

std::string Context::InstallFile(const std::string& name) const {
  if (InstDir.empty()) throw AddinError(kErrPathNotFound, "Path not found: the installation folder is not known yet");
  return InstDir + name;
}

void Context::DoEvents() const {
  // Unlike app(), a missing application is not an error: yielding does nothing before Init or
  // after shut-down.
  if (App) App->DoEvents();
}

void Context::SendReceive() {
  if (!StartSendReceive) return;
  auto start = StartSendReceive;  // the hook may be replaced while it runs
  start();
}

void Context::RefreshUpdateButtons() {
  if (!RefreshUpdateButtonsHook) return;
  auto refresh = RefreshUpdateButtonsHook;
  refresh();
}

}  // namespace plexisync
