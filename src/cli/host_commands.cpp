// The commands that work on the client's folders, contacts and mail, all run
// as the person's own actions; their command-line grammar is at the end.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/json_output.hpp"
#include "cli/properties.hpp"
#include "cli/runner.hpp"
#include "cli/terminal_text.hpp"
#include "host/object_model.hpp"
#include "host/transport/mail_message.hpp"
#include "host/ui/view.hpp"
#include "platform/text.hpp"
#include "session/folder_paths.hpp"
#include "session/profile_session.hpp"

namespace cli {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Only contact folders are called "contacts"; every other default item type is reported as "mail".
const char* ItemTypeName(std::int32_t type) { return type == host::kContactItem ? "contacts" : "mail"; }

// Used only by AddContact, because new contacts need a contacts folder. The other contact commands
// resolve any folder. Errors from ResolveFolder for unknown paths pass through unchanged.
std::shared_ptr<host::Folder> ContactsFolder(host::NameSpace& ns, const std::string& path) {
  auto folder = session::ResolveFolder(ns, path);
  if (folder->DefaultItemType() != host::kContactItem) throw CliError("not a contacts folder: " + path);
  return folder;
}

// Copies the live collection into a vector, reading Count once and using 1-based Item indices, so
// callers loop over a fixed list. A negative count only reserves zero, and the loop then does not
// run.
std::vector<std::shared_ptr<host::Item>> ItemsOf(const host::Folder& folder) {
  std::vector<std::shared_ptr<host::Item>> list;
  auto items = folder.Items();
  const int count = items->Count();
  list.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 1; i <= count; ++i) list.push_back(items->Item(i));
  return list;
}

// The contact named by its entry id or, failing that, by its full name.
std::shared_ptr<host::ContactItem> FindContact(const host::Folder& folder, const std::string& folderPath,
                                               const std::string& name) {
  // Collects full-name matches while scanning, but a case-insensitive entry-id match returns at
  // once, even when name matches were already found. Items that are not contacts are skipped.
  std::vector<std::shared_ptr<host::ContactItem>> byName;
  for (const auto& item : ItemsOf(folder)) {
    auto contact = std::dynamic_pointer_cast<host::ContactItem>(item);
    if (!contact) continue;
    if (platform::EqualsIgnoreCase(contact->EntryID(), name)) return contact;
    // The full-name comparison is exact and case-sensitive, unlike the entry-id one.
    if (contact->FullName() == name) byName.push_back(contact);
  }
  // Exactly one name match wins. Two or more are refused: two contacts named "Sales" give
  // "ambiguous contact: 2 contacts in ... are named "Sales"; give the entry id".
  if (byName.size() == 1) return byName.front();
  if (byName.size() > 1) {
    throw CliError("ambiguous contact: " + std::to_string(byName.size()) + " contacts in " + folderPath +
                   " are named \"" + name + "\"; give the entry id");
  }
  throw CliError("no such contact in " + folderPath + ": " + name);
}

std::shared_ptr<host::MailItem> FindMail(const host::Folder& folder, const std::string& folderPath,
                                         const std::string& id) {
  // Only mail items are searched, by case-insensitive entry id; there is no lookup by subject.
  for (const auto& item : ItemsOf(folder)) {
    auto mail = std::dynamic_pointer_cast<host::MailItem>(item);
    if (mail && platform::EqualsIgnoreCase(mail->EntryID(), id)) return mail;
  }
  throw CliError("no such mail in " + folderPath + ": " + id);
}

// Every date in text and JSON output passes through here, so all share ToText's fixed form.
std::string Date(const platform::DateTime& d) { return d.ToText(); }

// A contact's properties that differ from what a new contact shows, in
// schema order, then the item-level ones.
std::vector<std::pair<std::string, std::string>> ContactProperties(host::ContactItem& c) {
  // Walks the schema in its order. Definitions marked intrinsic are always listed; the rest appear
  // only when their text differs from the text of the schema default.
  std::vector<std::pair<std::string, std::string>> props;
  for (const auto& def : host::ContactSchema().Defs()) {
    const std::string text = c.Text(def.name);
    if (def.intrinsic || text != host::VariantToText(def.defaultValue)) props.emplace_back(def.name, text);
  }
  return props;
}

// The fields shared by each entry of the contact list JSON and the start of the contact show JSON.
json ContactSummary(host::ContactItem& c) {
  return json{{"entryId", c.EntryID()},
              {"fullName", c.FullName()},
              {"email", c.Email1Address()},
              {"companyName", c.CompanyName()},
              {"unread", c.UnRead()},
              {"lastModified", Date(c.LastModificationTime())}};
}

json AddressJson(const std::string& name, const std::string& address) {
  return json{{"name", name}, {"address", address}};
}

// Splits an address field with ParseAddressList into name/address objects, in the field's order.
json AddressListJson(const std::string& field) {
  json list = json::array();
  for (const auto& a : host::ParseAddressList(field)) list.push_back(AddressJson(a.name, a.address));
  return list;
}

// One entry per attachment, in collection order, with file name and size.
json AttachmentsJson(host::MailItem& m) {
  json list = json::array();
  auto atts = m.Attachments();
  const int count = atts->Count();
  for (int i = 1; i <= count; ++i) {
    auto a = atts->Item(i);
    list.push_back(json{{"name", a->FileName()}, {"size", a->Size()}});
  }
  return list;
}

// To and CC stay as raw text here; ShowMail adds parsed lists beside them.
json MailSummary(host::MailItem& m) {
  return json{{"entryId", m.EntryID()},
              {"subject", m.Subject()},
              {"from", AddressJson(m.SenderName(), m.SenderEmailAddress())},
              {"to", m.To()},
              {"cc", m.CC()},
              {"received", Date(m.ReceivedTime())},
              {"sent", Date(m.SentOn())},
              {"unread", m.UnRead()},
              {"attachments", AttachmentsJson(m)}};
}

// "(not sent)" stands in only when both sender name and address are empty; otherwise FormatAddress
// combines whichever are present.
std::string Sender(host::MailItem& m) {
  const std::string name = m.SenderName();
  const std::string address = m.SenderEmailAddress();
  if (name.empty() && address.empty()) return "(not sent)";
  return host::FormatAddress(host::Address{name, address});
}

// The time a person sees in a mail list: received, else sent, else created.
platform::DateTime ShownTime(host::MailItem& m) {
  // A time counts as missing when it is IsNoDate or equals Zero. Received time comes first and
  // sent time second; creation time is used last, without a check.
  if (!m.ReceivedTime().IsNoDate() && m.ReceivedTime() != platform::DateTime::Zero()) return m.ReceivedTime();
  if (!m.SentOn().IsNoDate() && m.SentOn() != platform::DateTime::Zero()) return m.SentOn();
  return m.CreationTime();
}

// Refuses a recipients option when one of its entries is not a mail address.
void CheckRecipients(const char* option, const std::vector<std::string>& values) {
  // One option value may hold several addresses. InvalidRecipients returns the bad ones, and only
  // the first is named in the error.
  for (const auto& value : values) {
    const auto bad = host::InvalidRecipients(value);
    if (!bad.empty()) throw CliError(std::string(option) + ": not an e-mail address: " + PrintableLine(bad.front()));
  }
}

std::string JoinAddresses(const std::vector<std::string>& list) {
  std::string text;
  for (const auto& a : list) {
    const std::string t = platform::Trim(a);
    if (t.empty()) continue;
    if (!text.empty()) text += "; ";
    text += t;
  }
  return text;
}

}  // namespace

// Reduces a mail's attachment name to one file name. For example, "..\\x:y.txt" keeps "x:y.txt"
// after the last separator, then loses the colon to become "xy.txt".
std::string SafeFileName(const std::string& name) {
  std::string base = name;
  // Only the part after the last '/' or '\\' survives, so no directory part reaches the target
  // folder.
  const std::size_t cut = base.find_last_of("/\\");
  if (cut != std::string::npos) base = base.substr(cut + 1);
  std::string clean;
  for (unsigned char ch : base) {
    // Drops control bytes below 0x20, DEL and ':'; all other bytes, including UTF-8 sequences, are
    // kept.
    if (ch < 0x20 || ch == 0x7F || ch == ':') continue;
    clean += static_cast<char>(ch);
  }
  clean = platform::Trim(clean);
  // A name that is empty, "." or ".." after cleaning becomes "attachment".
  if (clean.empty() || clean == "." || clean == "..") clean = "attachment";
  // Keeps the last 200 bytes so the extension survives: a 250-byte name loses its first 50.
  if (clean.size() > 200) clean = clean.substr(clean.size() - 200);
  return clean;
}

// ---- Folders ----

void ListFolders(session::ProfileSession& s, std::ostream& out, bool asJson) {
  // The whole walk runs inside one AsPerson call.
  s.AsPerson([&] {
    auto ns = s.Session();
    json list = json::array();
    // Each folder before its subfolders, subfolders in their order; the
    // walk keeps its own stack, so a tree of any depth can be listed.
    std::vector<std::pair<std::shared_ptr<host::Folder>, int>> pending;  // folder, depth
    // Pushes subfolders last to first, so the first one is on top of the stack. With A, B, C
    // pushed as C, B, A, A pops first, and its children, pushed above B, are listed before B.
    const auto pushSubfolders = [&](host::Folders& subs, int depth) {
      for (int i = subs.Count(); i >= 1; --i) pending.emplace_back(subs.Item(i), depth);
    };
    pushSubfolders(*ns->Folders(), 0);
    while (!pending.empty()) {
      // The entry is copied out before pop_back destroys it.
      const auto [f, depth] = std::move(pending.back());
      pending.pop_back();
      const std::string path = session::FullPath(*f);
      const std::int32_t type = f->DefaultItemType();
      const int items = f->Items()->Count();
      const int unread = f->UnReadItemCount();
      if (asJson) {
        list.push_back(json{{"path", path},
                            {"name", f->Name()},
                            {"entryId", f->EntryID()},
                            {"itemType", ItemTypeName(type)},
                            {"items", items},
                            {"unread", unread}});
      } else {
        // Text mode indents two spaces per depth level and writes "1 item" but "2 items".
        out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << PrintableLine(path) << "  ("
            << ItemTypeName(type) << ", " << items << (items == 1 ? " item" : " items");
        if (unread) out << ", " << unread << " unread";
        out << ")\n";
      }
      pushSubfolders(*f->Folders(), depth + 1);
    }
    // JSON prints once, after the walk, as a single array.
    if (asJson) PrintJson(out, list);
  });
}

void AddFolder(session::ProfileSession& s, std::ostream& out, const std::string& path) {
  s.AsPerson([&] {
    auto ns = s.Session();
    // AddContactsFolder reports only the folders it made, so adding a path that already exists
    // prints nothing.
    auto made = session::AddContactsFolder(*ns, path);
    for (const auto& p : made.created) out << "Created contacts folder " << PrintableLine(p) << "\n";
  });
}

void DeleteFolder(session::ProfileSession& s, std::ostream& out, const std::string& path) {
  s.AsPerson([&] {
    auto ns = s.Session();
    auto folder = session::ResolveFolder(*ns, path);
    // The full path is read before Delete, which moves the folder away from it.
    const std::string full = session::FullPath(*folder);
    folder->Delete();
    out << "Deleted folder " << PrintableLine(full) << "\n";
  });
}

// ---- Contacts ----

std::string AddContact(session::ProfileSession& s, std::ostream& out, const std::string& folderPath,
                       const std::vector<std::string>& assignments) {
  // Assignments are parsed against the schema before the session is used, so a bad one throws
  // before any folder is resolved or item created.
  const auto values = ParseAssignments(host::ContactSchema(), assignments);
  return s.AsPerson([&] {
    auto ns = s.Session();
    auto folder = ContactsFolder(*ns, folderPath);
    // Add, then Apply, then Save; the entry id is read after Save.
    auto item = folder->Items()->Add(host::kContactItem);
    Apply(*item, values);
    item->Save();
    const std::string id = item->EntryID();
    // The entry id is printed alone on its line and also returned.
    out << id << "\n";
    return id;
  });
}

void SetContact(session::ProfileSession& s, std::ostream& out, const std::string& folderPath, const std::string& name,
                const std::vector<std::string>& assignments) {
  // Parsed first, as in AddContact, so nothing is applied when one assignment is bad.
  const auto values = ParseAssignments(host::ContactSchema(), assignments);
  s.AsPerson([&] {
    auto ns = s.Session();
    // Any folder is accepted here; the contact is looked up in it by FindContact.
    auto folder = session::ResolveFolder(*ns, folderPath);
    auto contact = FindContact(*folder, folderPath, name);
    Apply(*contact, values);
    contact->Save();
    out << "Saved " << PrintableLine(contact->FullName()) << " (" << contact->EntryID() << ")\n";
  });
}

void ShowContact(session::ProfileSession& s, std::ostream& out, const std::string& folderPath, const std::string& name,
                 bool asJson) {
  s.AsPerson([&] {
    auto ns = s.Session();
    auto folder = session::ResolveFolder(*ns, folderPath);
    auto contact = FindContact(*folder, folderPath, name);
    // Computed once and used by both the JSON and the text form.
    const auto props = ContactProperties(*contact);
    if (asJson) {
      json doc = ContactSummary(*contact);
      doc["folder"] = session::FullPath(*folder);
      doc["created"] = Date(contact->CreationTime());
      json p = json::object();
      // Every property value goes out as a string, keyed by its schema name.
      for (const auto& [k, v] : props) p[k] = v;
      doc["properties"] = p;
      PrintJson(out, doc);
      return;
    }
    // The width is the longest name, so every value starts at column width+2. With FullName (8)
    // and Email1Address (13), "FullName:" gets 6 spaces of padding, making 15 = 13+2 characters.
    std::size_t width = 0;
    for (const auto& [k, v] : props) width = std::max(width, k.size());
    for (const auto& [k, v] : props) {
      out << k << ":" << std::string(width - k.size() + 1, ' ');
      // Continuation lines of a text with line breaks are indented.
      std::string shown;
      for (char ch : v) {
        // Carriage returns are dropped, so CRLF breaks become single LFs before continuation lines
        // are indented.
        if (ch == '\r') continue;
        shown += ch;
        if (ch == '\n') shown += std::string(width + 2, ' ');
      }
      // Printable runs after the indentation has been added.
      out << Printable(shown) << "\n";
    }
  });
}

void ListContacts(session::ProfileSession& s, std::ostream& out, const std::string& folderPath, bool unreadOnly,
                  bool asJson, const std::string& storeFile, const std::vector<std::string>& show, bool viewOnly) {
  // --show names are checked against the schema before the session starts, so a misspelled one
  // throws before any file is opened.
  for (const auto& name : show) {
    if (!host::ContactSchema().Find(name)) throw CliError("unknown contact property: " + name);
  }
  s.AsPerson([&] {
    auto ns = s.Session();
    std::shared_ptr<host::Folder> folder;
    // A file opened for the listing is closed again however the listing ends.
    struct Close {
      host::NameSpace& ns;
      std::shared_ptr<host::Folder> root;
      // Removes the opened store on every exit from the lambda, including exceptions. Errors are
      // swallowed because this destructor may run during unwinding.
      ~Close() {
        if (!root) return;
        try {
          ns.RemoveStore(root);
        } catch (...) {
          // The client closes it at its end.
        }
      }
    } close{*ns, nullptr};
    if (!storeFile.empty()) {
      // Opening a file that is not there would make one: only existing files.
      std::error_code ec;
      // Only an existing regular file is accepted; a missing path or a directory is refused.
      if (!fs::is_regular_file(storeFile, ec)) throw CliError("no such file: " + storeFile);
      // Counts top-level stores before AddStore. If the count did not grow by exactly one, the
      // file is treated as already open and refused; otherwise the new store is taken as the last
      // one, at before+1.
      const int before = ns->Folders()->Count();
      ns->AddStore(storeFile);
      if (ns->Folders()->Count() != before + 1) throw CliError("the file is open in this profile already: " + storeFile);
      // root is set before the walk, so a failed walk still closes the file.
      close.root = ns->Folders()->Item(before + 1);
      folder = close.root;
      // Each path part is matched by exact name among the current folder's subfolders, starting at
      // the file's top folder; the first match at each level is taken.
      for (const auto& name : session::SplitFolderPath(folderPath)) {
        auto subs = folder->Folders();
        std::shared_ptr<host::Folder> next;
        const int count = subs->Count();
        for (int i = 1; i <= count && !next; ++i) {
          auto sub = subs->Item(i);
          if (sub->Name() == name) next = sub;
        }
        if (!next) throw CliError("no such folder in " + storeFile + ": " + folderPath);
        folder = next;
      }
    } else {
      folder = session::ResolveFolder(*ns, folderPath);
    }
    json list = json::array();
    // The view filter is parsed only for --view; otherwise a default ViewFilter is built and never
    // consulted.
    const host::ViewFilter view = viewOnly ? host::ParseViewFilter(folder->ViewXml()) : host::ViewFilter();
    for (const auto& item : ItemsOf(*folder)) {
      auto c = std::dynamic_pointer_cast<host::ContactItem>(item);
      if (!c) continue;
      // --unread and --view combine: a contact must pass both.
      if (unreadOnly && !c->UnRead()) continue;
      // Only the read state is given to the filter; the other two fields are passed as false.
      if (viewOnly && !view.Matches(host::ViewItemState{!c->UnRead(), false, false})) continue;
      if (asJson) {
        json summary = ContactSummary(*c);
        // Each --show property is added under its schema name as text.
        for (const auto& name : show) summary[name] = c->Text(name);
        list.push_back(std::move(summary));
        continue;
      }
      out << c->EntryID() << "  " << PrintableLine(c->FullName());
      const std::string email = c->Email1Address();
      if (!email.empty()) out << " <" << PrintableLine(email) << ">";
      if (c->UnRead()) out << "  [unread]";
      for (const auto& name : show) out << "  " << name << "=" << PrintableLine(c->Text(name));
      out << "\n";
    }
    if (asJson) PrintJson(out, list);
  });
}

void DeleteContact(session::ProfileSession& s, std::ostream& out, const std::string& folderPath,
                   const std::string& name) {
  s.AsPerson([&] {
    auto ns = s.Session();
    auto folder = session::ResolveFolder(*ns, folderPath);
    auto contact = FindContact(*folder, folderPath, name);
    // The name is read before Delete, while the contact is still there.
    const std::string shown = contact->FullName();
    contact->Delete();
    out << "Deleted " << PrintableLine(shown) << "\n";
  });
}

// ---- Mail ----

std::string SendMail(session::ProfileSession& s, std::ostream& out, const MailDraft& draft) {
  // Joining first means entries that trim to nothing do not count as recipients.
  const std::string to = JoinAddresses(draft.to);
  const std::string cc = JoinAddresses(draft.cc);
  const std::string bcc = JoinAddresses(draft.bcc);
  // At least one of the three joined lists must be non-empty.
  if (to.empty() && cc.empty() && bcc.empty()) throw CliError("no recipient: give --to, --cc or --bcc");
  CheckRecipients("--to", draft.to);
  CheckRecipients("--cc", draft.cc);
  CheckRecipients("--bcc", draft.bcc);
  // Attachments are checked as regular files before the session is touched, so no mail is created
  // when one is missing.
  for (const auto& path : draft.attachments) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw CliError("cannot read attachment: " + path);
  }
  return s.AsPerson([&] {
    // The mail is created only after all checks; To, CC and BCC are set only when non-empty.
    auto mail = s.App().CreateMailItem();
    if (!to.empty()) mail->SetTo(to);
    if (!cc.empty()) mail->SetCC(cc);
    if (!bcc.empty()) mail->SetBCC(bcc);
    mail->SetSubject(draft.subject);
    mail->SetBody(draft.body);
    for (const auto& path : draft.attachments) mail->Attachments()->Add(path);
    // The entry id is read after Send and both printed and returned.
    mail->Send();
    const std::string id = mail->EntryID();
    out << "Mail \"" << draft.subject << "\" is in the Outbox; it goes out at the next send-receive.\n";
    out << id << "\n";
    return id;
  });
}

void ListMail(session::ProfileSession& s, std::ostream& out, const std::string& folderPath, bool asJson) {
  s.AsPerson([&] {
    auto ns = s.Session();
    auto folder = session::ResolveFolder(*ns, folderPath);
    json list = json::array();
    // Items that are not mail are skipped, so a contacts folder lists nothing.
    for (const auto& item : ItemsOf(*folder)) {
      auto m = std::dynamic_pointer_cast<host::MailItem>(item);
      if (!m) continue;
      if (asJson) {
        list.push_back(MailSummary(*m));
        continue;
      }
      out << m->EntryID() << "  " << Date(ShownTime(*m)) << "  " << PrintableLine(Sender(*m)) << "  \"" << PrintableLine(m->Subject()) << "\"";
      if (m->UnRead()) out << "  [unread]";
      const int atts = m->Attachments()->Count();
      // The attachment count is shown only when nonzero, with a singular form for one.
      if (atts) out << "  [" << atts << (atts == 1 ? " attachment]" : " attachments]");
      out << "\n";
    }
    if (asJson) PrintJson(out, list);
  });
}

void ShowMail(session::ProfileSession& s, std::ostream& out, const std::string& folderPath, const std::string& id,
              bool asJson, const std::optional<fs::path>& saveDir) {
  s.AsPerson([&] {
    auto ns = s.Session();
    auto folder = session::ResolveFolder(*ns, folderPath);
    auto m = FindMail(*folder, folderPath, id);

    std::vector<std::string> saved;
    // Saving happens before any output, so the JSON can list the written paths under "saved".
    if (saveDir) {
      std::error_code ec;
      // The error from create_directories is not checked itself; the is_directory test that
      // follows decides.
      fs::create_directories(*saveDir, ec);
      if (!fs::is_directory(*saveDir, ec)) throw CliError("cannot create folder: " + saveDir->string());
      // Holds the names handed out in this call, so two attachments never get the same target.
      std::set<std::string> used;
      auto atts = m->Attachments();
      const int count = atts->Count();
      for (int i = 1; i <= count; ++i) {
        auto a = atts->Item(i);
        std::string name = SafeFileName(a->FileName());
        const fs::path p(name);
        const std::string stem = p.stem().string(), ext = p.extension().string();
        // A repeated name gets a counter before its extension: a second "a.txt" becomes "a
        // (2).txt", a third "a (3).txt".
        for (int n = 2; used.count(name); ++n) name = stem + " (" + std::to_string(n) + ")" + ext;
        used.insert(name);
        const fs::path target = *saveDir / name;
        a->SaveAsFile(target.string());
        saved.push_back(target.string());
      }
    }

    if (asJson) {
      json doc = MailSummary(*m);
      doc["folder"] = session::FullPath(*folder);
      // To and CC get parsed lists; BCC stays raw text.
      doc["toList"] = AddressListJson(m->To());
      doc["ccList"] = AddressListJson(m->CC());
      doc["bcc"] = m->BCC();
      doc["body"] = m->Body();
      doc["created"] = Date(m->CreationTime());
      if (saveDir) doc["saved"] = saved;
      PrintJson(out, doc);
      return;
    }
    out << "Entry ID: " << m->EntryID() << "\n";
    out << "From:     " << PrintableLine(Sender(*m)) << "\n";
    out << "To:       " << PrintableLine(m->To()) << "\n";
    if (!m->CC().empty()) out << "Cc:       " << PrintableLine(m->CC()) << "\n";
    if (!m->BCC().empty()) out << "Bcc:      " << PrintableLine(m->BCC()) << "\n";
    out << "Subject:  " << PrintableLine(m->Subject()) << "\n";
    out << "Date:     " << Date(ShownTime(*m)) << "\n";
    auto atts = m->Attachments();
    const int count = atts->Count();
    for (int i = 1; i <= count; ++i) {
      auto a = atts->Item(i);
      out << "Attached: " << PrintableLine(a->FileName()) << " (" << a->Size() << " bytes)\n";
    }
    for (const auto& p : saved) out << "Saved:    " << PrintableLine(p) << "\n";
    out << "\n";
    // Carriage returns are removed and the body made printable before it is written.
    std::string body = m->Body();
    body.erase(std::remove(body.begin(), body.end(), '\r'), body.end());
    body = Printable(body);
    out << body;
    // A final newline is added only when a non-empty body lacks one.
    if (!body.empty() && body.back() != '\n') out << "\n";
  });
}

// ---- The command line ----

void AddFolderCommands(CommandLine& line) {
  struct Options {
    std::string path;
  };
  // One path field serves both add and delete, since only one subcommand runs.
  Options& a = line.Keep<Options>();
  auto* folder = line.App().add_subcommand("folder", "List, add and delete folders");
  // Exactly one of list, add or delete must follow "folder".
  folder->require_subcommand(1);

  auto* l = folder->add_subcommand("list", "List every folder");
  line.AddJson(l);
  line.On(l, [](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      ListFolders(s, r.out(), r.json());
      return 0;
    });
  });
  auto* ad = folder->add_subcommand("add", "Add a contacts folder and any missing parents");
  ad->add_option("PATH", a.path, "Folder path, e.g. Contacts/Team")->required();
  line.On(ad, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      AddFolder(s, r.out(), a.path);
      return 0;
    });
  });
  auto* d = folder->add_subcommand("delete", "Delete a folder (it moves to Deleted Items)");
  d->add_option("PATH", a.path, "Folder path")->required();
  line.On(d, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      DeleteFolder(s, r.out(), a.path);
      return 0;
    });
  });
}

void AddContactCommands(CommandLine& line) {
  // Fields shared by all contact subcommands; each reads only those its options fill.
  struct Options {
    std::string folder, contact;
    std::vector<std::string> sets;
    bool unread = false;
    bool view = false;
    std::string storeFile;
    std::vector<std::string> show;
  };
  Options& a = line.Keep<Options>();
  auto* contact = line.App().add_subcommand("contact", "Add, change, show, list and delete contacts");
  contact->require_subcommand(1);

  const char* setHelp = "Property=Value, with the contact item's property names (FullName, Email1Address, ...)";
  auto* ad = contact->add_subcommand("add", "Add a contact; prints its entry id");
  ad->add_option("FOLDER", a.folder, "Contacts folder path")->required();
  ad->add_option("--set", a.sets, setHelp);
  line.On(ad, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      AddContact(s, r.out(), a.folder, a.sets);
      return 0;
    });
  });
  auto* st = contact->add_subcommand("set", "Change properties of a contact");
  st->add_option("FOLDER", a.folder, "Contacts folder path")->required();
  st->add_option("CONTACT", a.contact, "Entry id or full name")->required();
  // set requires at least one --set, but add does not: add without --set saves a contact with
  // nothing applied.
  st->add_option("--set", a.sets, setHelp)->required();
  line.On(st, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      SetContact(s, r.out(), a.folder, a.contact, a.sets);
      return 0;
    });
  });
  auto* sh = contact->add_subcommand("show", "Show a contact's properties");
  sh->add_option("FOLDER", a.folder, "Contacts folder path")->required();
  sh->add_option("CONTACT", a.contact, "Entry id or full name")->required();
  line.AddJson(sh);
  line.On(sh, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      ShowContact(s, r.out(), a.folder, a.contact, r.json());
      return 0;
    });
  });
  auto* l = contact->add_subcommand("list", "List the contacts of a folder");
  l->add_option("FOLDER", a.folder, "Contacts folder path")->required();
  l->add_flag("--unread", a.unread, "Only the unread contacts");
  l->add_flag("--view", a.view, "Only what the folder's current view shows (its filter applied)");
  l->add_option("--store", a.storeFile,
                "Look for FOLDER in this personal-folders (.pst) file, from its top folder (e.g. Temp); "
                "the file is opened for the listing only");
  l->add_option("--show", a.show, "Also show these properties (e.g. User3, User4)");
  line.AddJson(l);
  line.On(l, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      ListContacts(s, r.out(), a.folder, a.unread, r.json(), a.storeFile, a.show, a.view);
      return 0;
    });
  });
  auto* d = contact->add_subcommand("delete", "Delete a contact (it moves to Deleted Items)");
  d->add_option("FOLDER", a.folder, "Contacts folder path")->required();
  d->add_option("CONTACT", a.contact, "Entry id or full name")->required();
  line.On(d, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      DeleteContact(s, r.out(), a.folder, a.contact);
      return 0;
    });
  });
}

void AddMailCommands(CommandLine& line) {
  struct Options {
    MailDraft draft;
    // The "Inbox" default matters only to list, where FOLDER is optional; show requires it.
    std::string folder = "Inbox";
    std::string id;
    std::string saveDir;
  };
  Options& a = line.Keep<Options>();
  auto* mail = line.App().add_subcommand("mail", "Send, list and show mail");
  mail->require_subcommand(1);

  auto* sd = mail->add_subcommand("send", "Put a mail into the Outbox for the next send-receive");
  // The command line requires --to, although SendMail alone would also take only --cc or --bcc.
  sd->add_option("--to", a.draft.to, "Recipient addresses")->required();
  sd->add_option("--cc", a.draft.cc, "Copy recipients");
  sd->add_option("--bcc", a.draft.bcc, "Blind-copy recipients");
  sd->add_option("--subject", a.draft.subject, "Subject")->required();
  sd->add_option("--body", a.draft.body, "Body text");
  sd->add_option("--attach", a.draft.attachments, "Files to attach");
  line.On(sd, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      SendMail(s, r.out(), a.draft);
      return 0;
    });
  });
  auto* l = mail->add_subcommand("list", "List the mail of a folder");
  l->add_option("FOLDER", a.folder, "Folder path (default Inbox)");
  line.AddJson(l);
  line.On(l, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      ListMail(s, r.out(), a.folder, r.json());
      return 0;
    });
  });
  auto* sh = mail->add_subcommand("show", "Show a mail");
  sh->add_option("FOLDER", a.folder, "Folder path")->required();
  sh->add_option("ID", a.id, "Entry id of the mail")->required();
  sh->add_option("--save-attachments", a.saveDir, "Save the attachments into this folder");
  line.AddJson(sh);
  line.On(sh, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      std::optional<fs::path> dir;
      // An empty --save-attachments value means no saving.
      if (!a.saveDir.empty()) dir = fs::path(a.saveDir);
      ShowMail(s, r.out(), a.folder, a.id, r.json(), dir);
      return 0;
    });
  });
}

}  // namespace cli
