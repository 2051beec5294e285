// The application object: opening the profile's store, the message loop,
// object factories and the caller scope.
#include "host/core.hpp"
#include "host/transport/transport.hpp"

namespace host {

// The profile's store is opened before anything asks for a default folder, so it becomes
// stores.front(), the store that CreateItem and CreateMailItem put new items into.
Application::Application(host::Profile& profile, HostServices services)
    : core_(std::make_shared<detail::Core>(profile, services)) {
  core_->stores.push_back(detail::Store::Open(profile.StorePath(), detail::StoreLayout::kDefault));
  // The client opens with one explorer window on the Inbox.
  auto inbox = core_->DefaultFolder(detail::FolderRole::kInbox);
  // The explorer takes the current id and the counter moves on, so this first explorer gets 1; it
  // shares the core's command-bar registry.
  auto explorer = std::make_shared<Explorer>(core_, inbox, core_->nextExplorerId++, core_->commandBars);
  core_->explorers.push_back(explorer);
  // ActiveExplorer returns whatever pointer the core holds here.
  core_->active = explorer;
}

// Objects handed out still hold the shared core after this; their calls that pass through Check
// then throw.
Application::~Application() { core_->Shutdown(); }

std::shared_ptr<NameSpace> Application::Session() {
  core_->Check("Application.Session");
  // Each call builds a new NameSpace over the same core: distinct objects, shared state.
  return std::make_shared<NameSpace>(core_);
}

std::shared_ptr<Explorer> Application::ActiveExplorer() {
  core_->Check("Application.ActiveExplorer");
  return core_->active;
}

std::shared_ptr<Explorers> Application::Explorers() {
  core_->Check("Application.Explorers");
  return std::make_shared<host::Explorers>(core_);
}

std::shared_ptr<MailItem> Application::CreateMailItem() {
  core_->Check("Application.CreateItem");
  auto outbox = core_->DefaultFolder(detail::FolderRole::kOutbox);
  // Number 0 makes an unsaved item, filed under the default store's Outbox until Save stores it.
  // The check uses the CreateItem name, so fault injection counts both entry points as one
  // operation.
  return std::make_shared<MailItem>(core_, core_->stores.front(), 0, outbox->Number());
}

std::shared_ptr<Item> Application::CreateItem(int itemType) {
  // Mail is handed on before any check, so a mail request is counted once, inside CreateMailItem.
  if (itemType == kMailItem) return CreateMailItem();
  core_->Check("Application.CreateItem");
  // Only mail and contact types are made; any other number throws after the check.
  if (itemType != kContactItem) throw HostError("Could not create the item: type " + std::to_string(itemType) + ".");
  auto contacts = core_->DefaultFolder(detail::FolderRole::kContacts);
  return std::make_shared<ContactItem>(core_, core_->stores.front(), 0, contacts->Number());
}

std::string Application::Version() const {
  core_->Check("Application.Version");
  return "10.0.6626";
}

std::uint64_t Application::MaxOutgoingMailBytes() const {
  core_->Check("Application.MaxOutgoingMailBytes");
  return core_->services.transport.MaxMailBytes();
}

std::shared_ptr<SafeContactItem> Application::CreateSafeContactItem() {
  core_->Check("CreateObject:Redemption.SafeContactItem");
  return std::make_shared<SafeContactItem>(core_);
}

std::shared_ptr<SafeMailItem> Application::CreateSafeMailItem() {
  core_->Check("CreateObject:Redemption.SafeMailItem");
  return std::make_shared<SafeMailItem>(core_);
}

std::shared_ptr<MapiUtils> Application::CreateMapiUtils() {
  core_->Check("CreateObject:Redemption.MAPIUtils");
  return std::make_shared<MapiUtils>(core_);
}

void Application::DoEvents() {
  // One event at a time, so that a handler calling DoEvents again takes the
  // next one and nothing runs twice.
  while (!core_->queue.empty()) {
    // The queue is tested again after each handler, so events that a handler posts run within this
    // same call.
    auto call = std::move(core_->queue.front());
    core_->queue.pop_front();
    core_->RunHandler(call);
  }
  if (core_->windowEvents) {
    // A copy: the pump may run code that replaces it.
    auto pump = core_->windowEvents;
    // The pump runs once per call, after the queue is empty; events it posts wait for the next
    // DoEvents.
    pump();
  }
}

void Application::PostEvent(std::function<void()> call) {
  core_->queue.push_back(std::move(call));
  if (core_->eventPosted) {
    auto wake = core_->eventPosted;
    // The wake-up runs after the event is queued, so a callback that calls DoEvents finds it
    // there; it is copied like the window pump.
    wake();
  }
}

void Application::SetWindowEvents(std::function<void()> pump) { core_->windowEvents = std::move(pump); }
void Application::OnEventPosted(std::function<void()> wake) { core_->eventPosted = std::move(wake); }
std::size_t Application::PendingEvents() const { return core_->queue.size(); }
const std::vector<std::string>& Application::EscapedErrors() const { return core_->escaped; }
void Application::ClearEscapedErrors() { core_->escaped.clear(); }
FaultInjector& Application::Faults() { return core_->faults; }
CallerMode Application::Mode() const { return core_->mode; }
const host::Profile& Application::Profile() const { return core_->profile; }
const HostServices& Application::Services() const { return core_->services; }

// Saves the mode in force and switches to person mode; the destructor restores the saved mode, so
// nested scopes unwind in order.
PersonScope::PersonScope(Application& app) : core_(app.core_), previous_(app.core_->mode) {
  core_->mode = CallerMode::kPerson;
}
PersonScope::~PersonScope() { core_->mode = previous_; }

}  // namespace host
