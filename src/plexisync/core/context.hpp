#pragma once
// Everything one running add-in holds: what the classic add-in kept in
// process-wide globals lives here, one context per add-in, so that several
// users' add-ins can run side by side in one process.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

#include "platform/clock.hpp"
#include "platform/ui/form.hpp"

namespace platform {
class KeyStore;
class UserInterface;
class Shell;
class WebClient;
class Clipboard;
}  // namespace platform

namespace host {
class Application;
class Folder;
class MailItem;
}  // namespace host

namespace plexisync {

// Parts of the add-in that the context holds for the layers above it,
// known here by name only: core includes nothing of the subsystems.
class fExps;
class CRegistry;

// Gives the key-store hive behind a predefined root key; null when there is none.
using RegistryHiveProvider = std::function<platform::KeyStore*(std::int32_t rootKey)>;

// The predefined root keys the hive provider is asked for.
inline constexpr std::int32_t HKEY_CLASSES_ROOT = static_cast<std::int32_t>(0x80000000u);
inline constexpr std::int32_t HKEY_CURRENT_USER = static_cast<std::int32_t>(0x80000001u);
inline constexpr std::int32_t HKEY_LOCAL_MACHINE = static_cast<std::int32_t>(0x80000002u);

// The platform services the add-in reaches the outside world through.
struct AddinServices {
  platform::UserInterface& user;
  const platform::Clock& clock;
  const platform::TimeZoneInfo& timeZone;
  // The hive behind each predefined root key (the current user's one at least).
  RegistryHiveProvider hives;
  platform::Shell* shell = nullptr;
  platform::WebClient* web = nullptr;
  platform::Clipboard* clipboard = nullptr;
};

// Raised when a released global (the application after shut-down, the
// registry accessor) is used, as the classic platform's error 91 was.
inline constexpr std::int32_t kErrObjectNotSet = 91;
// Raised when a file is wanted before the installation folder is known, as
// the classic platform's error 76.
inline constexpr std::int32_t kErrPathNotFound = 76;

class Context {
 public:
  explicit Context(AddinServices services);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  AddinServices svc;

  // `App`: the client's application object; null before Init and after ShutDown.
  host::Application* App = nullptr;
  // `Reg`: the one registry accessor; null before RegInit and after ShutDown.
  // Shared ownership only so that core can hold it without knowing the
  // class (the deleter comes with the pointer): nobody else keeps it.
  std::shared_ptr<CRegistry> Reg;
  // `RegKey`: the profile key path, "Software\Quorvane\Plexisync\default\".
  std::string RegKey;
  // `InstDir`: the installation folder with its trailing separator. Empty
  // until it is known: Init sets the profile's own add-in folder, SetUp the
  // stored "InstDir" when there is one.
  std::string InstDir;
  // `Exps`: the explorer wrappers (held as `Reg` is).
  std::shared_ptr<fExps> Exps;
  // `ActiveExpId`: the wrapper whose window was activated last.
  std::int16_t ActiveExpId = 0;
  // Set once the send routine has handed an error report over (a report
  // whose send failed does not count).
  bool ReportSent = false;
  // The update mails (by entry id) whose blocks are being applied right now:
  // a scan run while the apply yields to the message loop leaves them alone.
  std::set<std::string> MailsBeingApplied;
  // Update mails (by entry id) from a sender who is not a member of their
  // folder, whose question nobody answered: they stay in the Inbox and are
  // not asked about again until the next send/receive the person starts.
  std::set<std::string> MailsAwaitingConsent;

  // Routines of the layers above that the layers below call: each layer
  // registers its own when the add-in starts (ConnectAddin,
  // explorer/wiring.hpp), so that nothing low knows what sits on top of
  // it. Each is empty until then, and an empty one does nothing.
  //
  // `Import_file`: imports a personal-folders file into the folder; true
  // when the import ran (used by the options window's "Import...").
  std::function<bool(const std::shared_ptr<host::Folder>&)> Import_file;
  // Unloads the share wizard's form (run first by ShutDown); while empty,
  // ShutDown drops the wizard's default instance itself.
  std::function<void()> UnloadMainForm;
  // Hands the error report mail over for sending; true when it was handed
  // over (the error log asks for no further report in this run then).
  std::function<bool(const std::shared_ptr<host::MailItem>&)> SendErrorReport;
  // Starts the client's send/receive as the add-in's own send does (the
  // explorer wrappers).
  std::function<void()> StartSendReceive;
  // Refreshes the Update buttons of every explorer window.
  std::function<void()> RefreshUpdateButtonsHook;

  // The application and the registry accessor; AddinError 91 when released.
  host::Application& app() const;
  CRegistry& reg() const;
  // InstDir followed by the file name. Throws AddinError while the
  // installation folder is not known, so that nothing is ever written to a
  // file named relative to whatever the working folder happens to be.
  std::string InstallFile(const std::string& name) const;

  // Yields to the client's message loop (pending events run).
  void DoEvents() const;
  // Starts a send/receive through StartSendReceive, when it is set.
  void SendReceive();
  // Refreshes the Update buttons of every explorer window, when the hook is set.
  void RefreshUpdateButtons();
  platform::DateTime Now() const { return svc.clock.Now(); }

  // The default instance of a form: created (and bound to the user interface)
  // on first use, kept until the context ends or the form is dropped.
  template <class F>
  F& Form() {
    auto it = forms_.find(std::type_index(typeid(F)));
    if (it == forms_.end()) {
      std::unique_ptr<platform::Form> made;
      if constexpr (std::is_constructible_v<F, Context&>) {
        made = std::make_unique<F>(*this);
      } else {
        made = std::make_unique<F>();
      }
      made->SetUser(&svc.user);
      it = forms_.emplace(std::type_index(typeid(F)), std::move(made)).first;
    }
    return static_cast<F&>(*it->second);
  }
  template <class F>
  bool HasForm() const {
    return forms_.count(std::type_index(typeid(F))) != 0;
  }
  // Unloads and forgets the form's default instance.
  template <class F>
  void DropForm() {
    auto it = forms_.find(std::type_index(typeid(F)));
    if (it == forms_.end()) return;
    auto form = std::move(it->second);
    forms_.erase(it);
    if (form->IsLoaded()) form->Unload();
  }

  // What a layer keeps for the whole run beside its forms (the settings in
  // force, say): one instance per type, made on first use and kept until
  // the context ends. Core knows nothing of what it holds.
  template <class T>
  T& State() {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) it = states_.emplace(std::type_index(typeid(T)), std::make_shared<T>()).first;
    return *static_cast<T*>(it->second.get());
  }

 private:
  // Declared before the forms: a form that unloads as the context ends may
  // still reach the state of its layer.
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::unordered_map<std::type_index, std::unique_ptr<platform::Form>> forms_;
};

}  // namespace plexisync
