/*
 * Starts the add-in in a fixed order and reacts to items added in three default folders. SetUp
 * sets up the registry, reads InstDir, drops data of another layout, subscribes to the folders,
 * greets a first start, builds the explorer wrappers and loads the options window. Inbox arrivals
 * run the ProceedInbox hook, and update mails landing in Sent Items or Deleted Items are deleted.
 */
#include "plexisync/explorer/appl.hpp"

#include <string>
#include <vector>

#include "host/object_model.hpp"
#include "host/profile.hpp"
#include "platform/ui/user.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/core/errors.hpp"
#include "plexisync/explorer/explorers.hpp"
#include "plexisync/explorer/wiring.hpp"
#include "plexisync/receive/receive_mail.hpp"
#include "plexisync/storage/adv_settings.hpp"
#include "plexisync/storage/my_mails.hpp"
#include "plexisync/storage/registry.hpp"
#include "plexisync/storage/settings.hpp"
#include "plexisync/storage/sharing_db.hpp"
#include "plexisync/wire/update_text.hpp"

namespace plexisync {

namespace {

constexpr const char* kFirstStartMessage =
    "You have launched Plexisync for the first time. Now you will be asked for access. "
    "To allow Plexisync function properly, you should enable the access.";

}  // namespace

bool IsUpdateMail(const host::Item& item) { return item.DefaultValue() == kUpdateMailSubject; }

Appl::Appl(Context& ctx) : ctx_(ctx) {
  ConnectAddin(ctx);
  // ProceedInbox starts as Proceed_Inbox and may be replaced later; ConnectAddin has registered
  // the context's hooks before it.
  ProceedInbox = [&ctx] { Proceed_Inbox(ctx); };
}

Appl::~Appl() { Class_Terminate(); }

void Appl::Init(host::Application& app) {
  Protect(ctx_, "AppInit", [&] {
    ctx_.App = &app;
    // Until SetUp reads the stored "InstDir", errors are logged in the
    // profile's own add-in folder.
    if (ctx_.InstDir.empty()) ctx_.InstDir = app.Profile().InstallDirText();
  });
}

void Appl::SetUp() {
  Protect(ctx_, "AppSetUp", [&] {
    // RegInit comes first: the version check below reads through ctx_.reg(), which throws until
    // the accessor is set.
    RegInit(ctx_);
    ctx_.InstDir = Get_InstDir(ctx_);
    CheckVersion();

    auto session = ctx_.app().Session();
    // Each handler captures this, so the subscriptions must be dropped before the object goes, as
    // the destructor does.
    ibx = session->GetDefaultFolder(host::kFolderInbox)->Items()->OnItemAdd(
        [this](std::shared_ptr<host::Item> item) { ibx_ItemAdd(item); });
    sent = session->GetDefaultFolder(host::kFolderDeletedItems)->Items()->OnItemAdd(
        [this](std::shared_ptr<host::Item> item) { sent_ItemAdd(item); });
    sh = session->GetDefaultFolder(host::kFolderSentMail)->Items()->OnItemAdd(
        [this](std::shared_ptr<host::Item> item) { sh_ItemAdd(item); });

    // FirstStart runs before the options window is loaded; FirstRun keeps the address form from
    // showing that window in the meantime.
    FirstStart();
    Create_Explorers(ctx_);
    ctx_.Form<AdvSettings>().Load();
  });
}

void Appl::CheckVersion() {
  CRegistry& reg = ctx_.reg();
  const std::string& key = ctx_.RegKey;
  if (StoredLayoutVersion(ctx_) == kLayoutVersion) return;

  // Data of another layout is discarded, not converted. Deletion reaches two
  // levels below the profile key; a deeper key keeps its parents.
  reg.DeleteKey(key + kMappingKey);
  reg.DeleteKey(key + kUpdateableKey);
  // Children go before parents: each sub-subkey, then its subkey, then the profile key itself,
  // which is recreated empty.
  for (const std::string& sub : reg.GetAllSubKeys(key)) {
    const std::string subKey = key + sub;
    for (const std::string& subSub : reg.GetAllSubKeys(subKey)) {
      reg.DeleteKey(subKey + "\\" + subSub);
    }
    reg.DeleteKey(subKey);
  }
  reg.DeleteKey(key);
  reg.CreateKey(key);
  StoreLayoutVersion(ctx_);
}

void Appl::FirstStart() {
  // Runs only while no own-address list is stored, so later starts skip the greeting.
  if (HasStoredMyMails(ctx_)) return;

  ctx_.svc.user.MessageBox(kFirstStartMessage, "Plexisync", platform::MsgBoxButtons::Ok);

  // Reading the current user's address makes the client ask the person for
  // access; a refusal (or any other failure here) leaves the list empty.
  PassOver([&] {
    auto session = ctx_.app().Session();
    const std::string address = session->CurrentUser()->Address();
    if (!address.empty()) WriteMyMails(ctx_, {session->CurrentUser()->Address()});
  });
  // When the address could not be read or was empty, an empty list is stored instead.
  if (!HasStoredMyMails(ctx_)) WriteMyMails(ctx_, {});

  auto& myMails = ctx_.Form<frmMyMails>();
  myMails.FirstRun = true;
  // Resets FirstRun even when the modal show throws, so later uses of the form return to the
  // options window.
  struct ClearFirstRun {
    frmMyMails& form;
    ~ClearFirstRun() { form.FirstRun = false; }
  } clear{myMails};
  myMails.Show(true);
}

void Appl::Class_Terminate() {
  // Each reset is passed over on its own, so one failing drop does not keep the others in force.
  PassOver([&] { sent.Reset(); });
  PassOver([&] { ibx.Reset(); });
  PassOver([&] { sh.Reset(); });
}

void Appl::ibx_ItemAdd(const std::shared_ptr<host::Item>& /*item*/) {
  PassOver([&] {
    if (ProceedInbox) {
      auto run = ProceedInbox;  // the hook may be replaced while it runs
      run();
    }
  });
}

void Appl::sent_ItemAdd(const std::shared_ptr<host::Item>& item) {
  Protect(ctx_, "App_SentAdd", [&] {
    // A null item is raised as error 91 so that it is logged under "App_SentAdd", whereas
    // sh_ItemAdd returns quietly.
    if (!item) throw AddinError(kErrObjectNotSet, "Object variable or With block variable not set");
    if (IsUpdateMail(*item)) item->Delete();
  });
}

void Appl::sh_ItemAdd(const std::shared_ptr<host::Item>& item) {
  PassOver([&] {
    if (!item) return;
    if (IsUpdateMail(*item)) item->Delete();
  });
}

}  // namespace plexisync
