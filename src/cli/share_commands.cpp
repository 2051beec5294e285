// The sharing commands: the share wizard worked as the person would (open
// it on a folder, choose contacts, press its buttons), the recipients as
// the sharing database holds them, and the Update and Update All buttons,
// with a report of what went out. Their command-line grammar is at the end.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string_view>
#include <thread>

#include "cli/addin.hpp"
#include "cli/command_line.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/json_output.hpp"
#include "cli/runner.hpp"
#include "cli/terminal_text.hpp"
#include "cli/terminal_user.hpp"
#include "host/errors.hpp"
#include "host/object_model.hpp"
#include "platform/clock.hpp"
#include "platform/datetime.hpp"
#include "platform/text.hpp"
#include "platform/ui/user.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/share/main_form.hpp"
#include "plexisync/explorer/appl.hpp"
#include "plexisync/share/send_commands.hpp"
#include "plexisync/storage/registry.hpp"
#include "plexisync/storage/sharing_db.hpp"
#include "session/folder_paths.hpp"
#include "session/profile_session.hpp"
#include "plexisync/wire/update_text.hpp"

namespace cli {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using plexisync::MainForm;

// Captions are shown as the person reads them: PlainCaption's form of the caption, trimmed. Every
// "Pressing" line and button error uses it.
std::string Shown(std::string_view caption) { return platform::Trim(platform::PlainCaption(caption)); }

// A click that reports failure ends the command with a CliError naming the button. The wizard
// steps after it are never tried on a form that did not react.
void Press(platform::Button& button) {
  if (!button.Click()) throw CliError("the button \"" + Shown(button.Caption()) + "\" cannot be pressed now");
}

// ---- What the sharing database holds ----

struct Member {
  // The member's id as stored. SendWatch joins it with the folder id to key its stamps, and JSON
  // and text output print it as the entry id.
  std::string id;
  std::string name;
  std::string address;
  bool selected = false;
  std::optional<std::string> lastUpdate;  // as stored; none when never stamped
};

// Reads a value that may be absent; nullopt when it is.
std::optional<std::string> StoredText(plexisync::CRegistry& reg, const std::string& key, const std::string& name) {
  // A type of 0 is taken as "no such value". This keeps an absent value apart from a stored empty
  // string, which GetString's "" default alone could not do.
  if (reg.ValueType(key, name) == 0) return std::nullopt;
  return reg.GetString(key, name, "");
}

// Flattens the sharing database's members of one folder. A missing name or email becomes "", and a
// stamp equal to kNeverUpdated is dropped, so "never stamped" is always nullopt whether the stamp
// is absent or holds that marker. SendWatch reads it before and after a send, and Share,
// ShowMembers and UpdateFolder read it for their reports.
std::vector<Member> Members(plexisync::Context& ctx, const std::string& folderId) {
  std::vector<Member> members;
  for (const plexisync::Member& stored : plexisync::ReadMembers(ctx, folderId)) {
    Member m;
    m.id = stored.id;
    m.name = stored.name.value_or("");
    m.address = stored.email.value_or("");
    m.selected = stored.IsEnabled();
    m.lastUpdate = stored.lastUpdate;
    if (m.lastUpdate && *m.lastUpdate == plexisync::kNeverUpdated) m.lastUpdate.reset();
    members.push_back(std::move(m));
  }
  return members;
}

// The folder's flag is the value named by its entry id under RegKey + kUpdateableKey. It is
// nullopt when that value was never written.
std::optional<std::string> Updateable(plexisync::Context& ctx, const std::string& folderId) {
  return StoredText(ctx.reg(), ctx.RegKey + plexisync::kUpdateableKey, folderId);
}

// Only "1" and "2" get an explanation. Any other stored text is printed as it is, and an unwritten
// flag reads "not known yet".
std::string UpdateableText(const std::optional<std::string>& flag) {
  if (!flag) return "not known yet";
  if (*flag == "1") return "1 (Update and Update All send it)";
  if (*flag == "2") return "2 (no usable recipient)";
  return PrintableLine(*flag);
}

// ---- Reports ----

// The error log's size: the add-in logs its failures instead of letting
// them out, so a log that grew during a command tells that something failed.
std::uintmax_t ErrorLogSize(plexisync::Context& ctx) {
  // With no install folder the size is 0 both before and after, so growth can never be seen. A
  // missing log also counts as 0, so a log first created during the command (0 to n bytes) is seen
  // as a change.
  if (ctx.InstDir.empty()) return 0;
  std::error_code ec;
  const auto size = fs::file_size(ctx.InstDir + "errors.log", ec);
  return ec ? 0 : size;
}

// Watches a command that may send: the update mails that reach Sent Items,
// and the recipients' "LastUpdate" stamps of the folders concerned.
class SendWatch {
 public:
  // The order matters: the stamps are noted first, then the wait for a fresh second, then the Sent
  // Items subscription. Constructing the watch before the button is pressed makes every arrival
  // and stamp of that send countable.
  SendWatch(session::ProfileSession& s, plexisync::Context& ctx, std::vector<std::string> folderIds)
      : s_(s),
        ctx_(ctx),
        folderIds_(std::move(folderIds)),
        logSize_(ErrorLogSize(ctx)) {
    const platform::Clock& clock = s.Services().clock;
    const platform::DateTime start = clock.Now();
    bool stampedThisSecond = false;
    for (const auto& id : folderIds_) {
      for (const auto& m : Members(ctx_, id)) {
        if (!m.selected) continue;
        // The key is folder id, a backslash, then member id. A never-stamped recipient is noted as
        // "", so any stamp it gets later counts as a change.
        before_[id + "\\" + m.id] = m.lastUpdate.value_or("");
        const auto when = m.lastUpdate ? platform::DateTime::TryParse(*m.lastUpdate) : std::nullopt;
        // The wait is needed only when some selected recipient's stamp is exactly one second
        // before now. For example, start 10:00:05 and a stamp 10:00:04 means a new stamp written
        // now would read 10:00:04 again.
        stampedThisSecond = stampedThisSecond || (when && *when == start.AddSeconds(-1));
      }
    }
    // A stamp is a second before the moment the send reads the folder: one
    // written by a send earlier in this same second would read the same as
    // a new one. The send waits for the next second, so that a stamp is a
    // change.
    for (int i = 0; stampedThisSecond && i < 150 && clock.Now() == start; ++i) {
      // At most 150 naps of 10 ms, about 1.5 s. The loop stops as soon as the clock leaves the
      // starting second, and gives up if the clock never moves.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto sent = s_.Session()->GetDefaultFolder(host::kFolderSentMail);
    // The add-in removes an update mail from Sent Items as soon as it
    // arrives there; the arrival is what is counted.
    subscription_ = sent->Items()->OnItemAdd([this](std::shared_ptr<host::Item> item) {
      try {
        // Only items whose default value is the update mail subject are counted. Any other arrival
        // in Sent Items returns here.
        if (item->DefaultValue() != plexisync::kUpdateMailSubject) return;
      } catch (const std::exception&) {
        // Gone already: only update mails are removed at once.
      }
      // A subject that could not be read (the catch above) also reaches this count.
      ++sent_;
    });
  }

  // One or two lines: what went out, what waits, who was stamped.
  int Report(std::ostream& out) {
    // Queued item-add events are delivered first, so arrivals still pending are counted. Dropping
    // the subscription after that stops any later mail from changing sent_.
    s_.DoEvents();
    subscription_.Reset();
    int waiting = 0;
    s_.AsPerson([&] {
      // Mails still in the Outbox have not reached Sent Items. They are counted apart, by subject,
      // with the collection's indexes running from 1 to Count.
      auto outbox = s_.Session()->GetDefaultFolder(host::kFolderOutbox)->Items();
      const int count = outbox->Count();
      for (int i = 1; i <= count; ++i) {
        if (outbox->Item(i)->DefaultValue() == plexisync::kUpdateMailSubject) ++waiting;
      }
    });
    std::size_t stamped = 0, selected = 0;
    for (const auto& id : folderIds_) {
      for (const auto& m : Members(ctx_, id)) {
        if (!m.selected) continue;
        ++selected;
        auto it = before_.find(id + "\\" + m.id);
        // A selected recipient counts as stamped when it has a stamp now that differs from the one
        // noted. A recipient not noted before (newly selected) counts if it has any stamp at all.
        if (m.lastUpdate && (it == before_.end() || it->second != *m.lastUpdate)) ++stamped;
      }
    }
    // For example, 2 arrivals and 1 Outbox mail print "Sent 2 update mails; 1 waiting in the
    // Outbox". No arrival prints "No update mail was sent".
    out << (sent_ == 0 ? std::string("No update mail was sent")
                       : "Sent " + std::to_string(sent_) + " update mail" + (sent_ == 1 ? "" : "s"));
    if (waiting > 0) out << "; " << waiting << " waiting in the Outbox";
    out << "\n";
    out << "Stamped " << stamped << " of " << selected << " recipient" << (selected == 1 ? "" : "s");
    // The folder count is added only when there is not exactly one folder. Update All over three
    // flagged folders prints "Stamped 4 of 5 recipients in 3 folders".
    if (folderIds_.size() != 1) out << " in " << folderIds_.size() << " folder" << (folderIds_.size() == 1 ? "" : "s");
    out << "\n";
    // The lines above are printed in every case. A log that grew or shrank since construction
    // turns the result into 1 even when mails went out.
    if (ErrorLogSize(ctx_) != logSize_) {
      out << "The add-in logged an error meanwhile; see plexisync log\n";
      return 1;
    }
    return 0;
  }

 private:
  session::ProfileSession& s_;
  plexisync::Context& ctx_;
  std::vector<std::string> folderIds_;
  std::uintmax_t logSize_;
  // Stamps of the selected recipients when the watch was built, keyed as described in the
  // constructor.
  std::map<std::string, std::string> before_;
  host::Subscription subscription_;
  // Update mails seen arriving in Sent Items while subscribed.
  int sent_ = 0;
};

// ---- The wizard ----

json EntryJson(const platform::ListItem& e) {
  // The first sub-item holds the last update. An empty one becomes JSON null, the tag becomes the
  // entry id and the tooltip becomes the address.
  const std::string last = e.SubItem(1);
  return json{{"entryId", e.tag}, {"name", e.text}, {"address", e.toolTip},
              {"lastUpdate", last.empty() ? json(nullptr) : json(last)}};
}

// One line per entry. The address in angle brackets and the last update appear only when they are
// non-empty.
void PrintEntries(std::ostream& out, const platform::ListView& list) {
  for (const auto& e : list.Items()) {
    out << "  " << e.tag << "  " << PrintableLine(e.text);
    if (!e.toolTip.empty()) out << " <" << PrintableLine(e.toolTip) << ">";
    if (!e.SubItem(1).empty()) out << "  last update " << PrintableLine(e.SubItem(1));
    out << "\n";
  }
}

// SarIsh is printed as the contacts of the "Look in:" folder and SarI as the recipients. The JSON
// form returns before any text is written, so its output is a single JSON value.
void PrintLists(std::ostream& out, MainForm& w, bool asJson) {
  const std::string lookIn = platform::Trim(w.ParinkFolder.Text());
  if (asJson) {
    json contacts = json::array(), recipients = json::array();
    for (const auto& e : w.SarIsh.Items()) contacts.push_back(EntryJson(e));
    for (const auto& e : w.SarI.Items()) recipients.push_back(EntryJson(e));
    PrintJson(out, json{{"title", w.FolderName.Caption()},
                        {"lookIn", lookIn},
                        {"contacts", contacts},
                        {"recipients", recipients}});
    return;
  }
  out << PrintableLine(w.FolderName.Caption()) << "\n";
  out << "Look in: " << PrintableLine(lookIn) << " (" << w.SarIsh.Count() << " contact"
      << (w.SarIsh.Count() == 1 ? "" : "s") << ")\n";
  PrintEntries(out, w.SarIsh);
  out << "Recipients (" << w.SarI.Count() << ")\n";
  PrintEntries(out, w.SarI);
}

// The text of the last message box recorded since `from`, or empty.
std::string LastMessage(const platform::UserInterface& user, std::size_t from) {
  // Walks the transcript backward from its end down to index `from`, so only boxes recorded after
  // the mark count. The newest entry starting with "Message " wins. Its first line is skipped, and
  // the later lines lose two leading spaces and are joined with spaces. For example, "Message X\n
  // Line one\n  Line two" gives "Line one Line two".
  const auto& t = user.Transcript();
  for (std::size_t i = t.size(); i > from; --i) {
    const std::string& entry = t[i - 1];
    if (entry.rfind("Message ", 0) != 0) continue;
    std::string text;
    std::size_t pos = entry.find('\n');
    while (pos != std::string::npos) {
      const std::size_t next = entry.find('\n', pos + 1);
      std::string line = entry.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
      if (line.rfind("  ", 0) == 0) line.erase(0, 2);
      if (!text.empty()) text += " ";
      text += line;
      pos = next;
    }
    return platform::Trim(text);
  }
  return {};
}

// Entries of the list that the CONTACT names: those whose tag is that entry
// id, else those whose text is exactly that name.
std::vector<std::size_t> Matching(const platform::ListView& list, const std::string& contact) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    // Tags are compared ignoring case. A name pass runs only when no tag matched, and there the
    // comparison is exact.
    if (platform::EqualsIgnoreCase(list.Item(i).tag, contact)) found.push_back(i);
  }
  if (!found.empty()) return found;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    if (list.Item(i).text == contact) found.push_back(i);
  }
  // Several entries with the same name all come back here, and Remove reports that as ambiguous.
  return found;
}

// The contact an entry id names anywhere in the profile; null when the text
// is no entry id of a contact.
std::shared_ptr<host::ContactItem> ContactById(session::ProfileSession& s, const std::string& text) {
  // Only non-empty, all-hex text is looked up; the unsigned char cast keeps isxdigit defined for
  // bytes above 127. A name such as "Dead" passes the hex test, gets NotFoundError and so null,
  // and is then treated as a name. An item that is not a contact also gives null through the cast.
  // Other errors from the lookup go out to the caller.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    return nullptr;
  }
  return s.AsPerson([&]() -> std::shared_ptr<host::ContactItem> {
    try {
      return std::dynamic_pointer_cast<host::ContactItem>(s.Session()->GetItemFromID(text));
    } catch (const host::NotFoundError&) {
      return nullptr;
    }
  });
}

// Works the open share form through its own controls and checks after each step that the form did
// what was asked. It holds references to the session, the add-in and the form, so it must not
// outlive them.
class Wizard {
 public:
  Wizard(session::ProfileSession& s, plexisync::Context& ctx, std::ostream& out, MainForm& form, std::string folderPath)
      : s_(s), ctx_(ctx), out_(out), w_(form), folderPath_(std::move(folderPath)) {}

  // Closes the wizard with Cancel when it is still open (nothing is stored).
  void CancelIfOpen(bool quiet) {
    // When quiet, the "Pressing" line is left out; the JSON show uses this so its output stays
    // JSON.
    if (!w_.IsVisible()) return;
    if (!quiet) out_ << "Pressing \"" << Shown(w_.Cancel.Caption()) << "\"\n";
    if (w_.Cancel.Enabled()) {
      w_.Cancel.Click();
    }
    // Cancel is clicked only when enabled. A form still showing afterwards is hidden, so the
    // wizard is closed either way.
    if (w_.IsVisible()) w_.Hide();
  }

  void ChooseSource(const std::string& path) {
    auto folder = s_.AsPerson([&] { return session::ResolveFolder(*s_.Session(), path); });
    const std::string id = s_.AsPerson([&] { return folder->EntryID(); });
    const auto& list = w_.FolderList();
    std::size_t index = list.size();
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Each FolderList entry begins with an entry id up to its first space, compared ignoring
      // case. The last matching entry wins, and its index is then used for the "Look in:" list
      // too.
      if (platform::EqualsIgnoreCase(list[i].substr(0, list[i].find(' ')), id)) index = i;
    }
    if (index == list.size()) {
      throw CliError("\"Look in:\" does not offer " + path +
                     " (it lists the contacts folders of the default contacts folder's store)");
    }
    const std::string name = platform::Trim(w_.ParinkFolder.List(static_cast<int>(index)));
    out_ << "Choosing \"" << PrintableLine(name) << "\" in \"Look in:\" and pressing \"" << Shown(w_.go.Caption())
         << "\"\n";
    // The drop-down is opened before the index is set, in the order a person would use it.
    w_.ParinkFolder.DropDown();
    w_.ParinkFolder.SetListIndex(static_cast<int>(index));
    Press(w_.go);
    // Pressing go is not trusted alone: the loaded source folder's entry id must equal the chosen
    // one.
    if (!w_.SourceFolder() || !platform::EqualsIgnoreCase(w_.SourceFolder()->EntryID(), id)) {
      throw CliError("the wizard did not load " + path + " (see plexisync log)");
    }
  }

  void Add(const std::string& contact) {
    const std::string lookIn = platform::Trim(w_.ParinkFolder.Text());
    auto byId = ContactById(s_, contact);
    std::string typed = contact;
    std::optional<std::size_t> wanted;
    // An entry id is searched for by its full name. The id must also be the tag of an entry in the
    // current "Look in:" list, else --source is needed.
    if (byId) {
      typed = s_.AsPerson([&] { return byId->FullName(); });
      for (std::size_t i = 0; i < w_.SarIsh.Count(); ++i) {
        if (platform::EqualsIgnoreCase(w_.SarIsh.Item(i).tag, contact)) wanted = i;
      }
      if (!wanted) {
        throw CliError("the contact " + contact + " (" + PrintableLine(typed) + ") is not in " + PrintableLine(lookIn) +
                       "; choose its folder with --source");
      }
    } else {
      // A name must match exactly one entry; none and several both end the command before anything
      // is clicked.
      std::vector<std::size_t> named;
      for (std::size_t i = 0; i < w_.SarIsh.Count(); ++i) {
        if (w_.SarIsh.Item(i).text == contact) named.push_back(i);
      }
      if (named.empty()) throw CliError("no contact named \"" + PrintableLine(contact) + "\" in " + PrintableLine(lookIn));
      if (named.size() > 1) {
        throw CliError("ambiguous contact: " + std::to_string(named.size()) + " contacts in " + PrintableLine(lookIn) +
                       " are named \"" + PrintableLine(contact) + "\"; give the entry id");
      }
      wanted = named.front();
    }
    const std::string tag = w_.SarIsh.Item(*wanted).tag;
    const std::string name = w_.SarIsh.Item(*wanted).text;

    // The search box selects the first entry that begins with the text; a
    // person then clicks the right one when another comes first.
    w_.FindBox.SetText("");
    // The box is emptied first, so the typed text starts a search from nothing. A contact whose
    // full name is empty skips typing and is clicked instead.
    if (!typed.empty()) w_.FindBox.SetText(typed);
    // "right" means the search already selected the wanted entry. For example, typing "Ann" may
    // select "Ann Lee" first while "Ann" is wanted further down; then the entry is clicked.
    const bool right = !typed.empty() && w_.SarIsh.SelectedIndex() == static_cast<int>(*wanted);
    if (!typed.empty()) out_ << "Typing \"" << PrintableLine(typed) << "\" into \"Search:\"";
    if (!right) {
      if (!typed.empty()) out_ << "\n";
      out_ << "Clicking \"" << PrintableLine(name) << "\" in the list";
      if (!w_.SarIsh.ClickItem(*wanted)) throw CliError("the contacts list cannot be clicked now");
    }
    // This completes either the "Typing" line or the "Clicking" line, so the output reads as one
    // or two steps ending in the press.
    out_ << " and pressing \"" << Shown(w_.Pirmyn.Caption()) << "\"\n";
    const platform::ListItem* selected = w_.SarIsh.SelectedItem();
    // The selected entry's tag must be the wanted one before ">>" is pressed, so a wrong contact
    // is never added.
    if (!selected || selected->tag != tag) {
      throw CliError("the wizard did not select " + PrintableLine(name) + " in the contacts list");
    }
    const std::size_t before = w_.SarI.Count();
    Press(w_.Pirmyn);
    const bool listed = std::any_of(w_.SarI.Items().begin(), w_.SarI.Items().end(),
                                    [&](const platform::ListItem& e) { return e.tag == tag; });
    if (!listed) throw CliError("\">>\" did not add " + PrintableLine(name) + " to the recipients");
    // Adding a contact that was already a recipient leaves the count unchanged. That is reported,
    // not treated as an error, since the tag check above passed.
    if (w_.SarI.Count() == before) out_ << "Already a recipient: " << PrintableLine(name) << "\n";
  }

  void Remove(const std::string& contact) {
    // Entry ids and names are looked up in the recipients list, not the contacts list.
    const auto found = Matching(w_.SarI, contact);
    if (found.empty()) throw CliError("not a recipient of " + folderPath_ + ": " + PrintableLine(contact));
    if (found.size() > 1) {
      throw CliError("ambiguous recipient: " + std::to_string(found.size()) + " recipients of " + folderPath_ +
                     " are named \"" + PrintableLine(contact) + "\"; give the entry id");
    }
    const std::string tag = w_.SarI.Item(found.front()).tag;
    out_ << "Selecting \"" << PrintableLine(w_.SarI.Item(found.front()).text) << "\" and pressing \""
         << Shown(w_.Atgal.Caption()) << "\"\n";
    if (!w_.SarI.ClickItem(found.front())) throw CliError("the recipients list cannot be clicked now");
    Press(w_.Atgal);
    // The removed tag must be gone after "<<", else the command fails.
    for (const auto& e : w_.SarI.Items()) {
      if (e.tag == tag) throw CliError("\"<<\" did not remove " + PrintableLine(e.text));
    }
  }

  void NewContact(const std::vector<std::string>& assignments) {
    // The contact form is filled through TerminalUser's form hook, so any other user service is
    // refused.
    auto* terminal = dynamic_cast<TerminalUser*>(&ctx_.svc.user);
    if (!terminal) throw CliError("--new-contact needs the person at the terminal");
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& text : assignments) {
      const std::size_t eq = text.find('=');
      // The name is split off at the first '=' and trimmed, and the value is kept as given. For
      // example, "Email1Address= a=b" gives Email1Address and " a=b". CheckNewContacts has already
      // ensured each text has an '='.
      fields.emplace_back(platform::Trim(text.substr(0, eq)), text.substr(eq + 1));
    }
    std::string failure;
    // The handler runs when the next form named ContactEditor opens, which pressing the New
    // contact button below triggers. Problems are recorded in `failure` and thrown only after
    // Press returns.
    terminal->ActOnNextForm("ContactEditor", [&](platform::Form& editor) {
      for (const auto& [name, value] : fields) {
        auto* box = editor.Find<platform::TextBox>(name);
        if (!box) {
          std::string known;
          for (auto* c : editor.Controls()) {
            if (dynamic_cast<platform::TextBox*>(c)) known += (known.empty() ? "" : ", ") + c->Name();
          }
          failure = "the contact form has no field " + name + " (fields: " + known + ")";
          // An unknown field cancels the form after listing the text boxes it does have, so no
          // half-filled contact is saved.
          if (auto* cancel = editor.CancelButton()) cancel->Click();
          if (editor.IsVisible()) editor.Hide();
          return;
        }
        out_ << "Typing \"" << PrintableLine(value) << "\" into " << box->Name() << "\n";
        box->SetText(value);
      }
      platform::Button* save = editor.DefaultButton();
      if (!save) {
        failure = "the contact form has no button to save it";
        if (editor.IsVisible()) editor.Hide();
        return;
      }
      out_ << "Pressing \"" << Shown(save->Caption()) << "\"\n";
      save->Click();
    });
    struct Drop {
      TerminalUser& t;
      // The hook is cleared on every way out of this method, including throws, so a later form is
      // not filled with these fields.
      ~Drop() { t.ActOnNextForm({}, {}); }
    } drop{*terminal};

    const std::size_t before = w_.SarI.Count();
    out_ << "Pressing \"" << Shown(w_.Naujas.Caption()) << "\"\n";
    Press(w_.Naujas);
    if (!failure.empty()) throw CliError(failure);
    // The new contact must show up as one more recipient. The last recipient entry is then
    // reported as the new one.
    if (w_.SarI.Count() == before) throw CliError("the new contact was not saved (see plexisync log)");
    out_ << "New recipient: " << PrintableLine(w_.SarI.Items().back().text) << " (" << w_.SarI.Items().back().tag
         << ")\n";
  }

 private:
  session::ProfileSession& s_;
  plexisync::Context& ctx_;
  std::ostream& out_;
  MainForm& w_;
  std::string folderPath_;
};

// Checks every --new-contact before the wizard opens, so bad syntax fails with nothing opened or
// stored.
void CheckNewContacts(const std::vector<std::vector<std::string>>& newContacts) {
  for (const auto& assignments : newContacts) {
    if (assignments.empty()) throw CliError("--new-contact needs PROPERTY=VALUE pairs");
    for (const auto& text : assignments) {
      const std::size_t eq = text.find('=');
      if (eq == std::string::npos || platform::Trim(text.substr(0, eq)).empty()) {
        throw CliError("--new-contact: expected PROPERTY=VALUE, got \"" + PrintableLine(text) + "\"");
      }
    }
  }
}

// Only selected members are named, separated by commas.
std::string Names(const std::vector<Member>& members) {
  std::string text;
  for (const auto& m : members) {
    if (!m.selected) continue;
    text += (text.empty() ? "" : ", ") + PrintableLine(m.name);
  }
  return text;
}

}  // namespace

int Share(session::ProfileSession& s, std::ostream& out, const ShareRequest& request, bool asJson) {
  auto& ctx = Addin(s);
  CheckNewContacts(request.newContacts);
  auto folder = s.AsPerson([&] { return session::ResolveFolder(*s.Session(), request.folder); });
  const std::string path = s.AsPerson([&] { return session::FullPath(*folder); });
  const std::string folderId = s.AsPerson([&] { return folder->EntryID(); });
  // The source folder is resolved here only to fail early on a bad path; the result is discarded
  // and ChooseSource resolves it again.
  if (!request.source.empty()) s.AsPerson([&] { session::ResolveFolder(*s.Session(), request.source); });

  const std::uintmax_t logSize = ErrorLogSize(ctx);
  // The log size and the transcript length are taken before the wizard opens. A message box
  // recorded after the mark becomes the error when the form does not show.
  const std::size_t mark = ctx.svc.user.Transcript().size();
  plexisync::Share_click(ctx, folder);
  auto& form = ctx.Form<MainForm>();
  if (!form.IsVisible()) {
    const std::string message = LastMessage(ctx.svc.user, mark);
    throw CliError(message.empty() ? "the share wizard did not open on " + path + " (see plexisync log)"
                                   : message);
  }

  Wizard wizard(s, ctx, out, form, path);
  std::optional<SendWatch> watch;
  try {
    // Showing the lists returns right after the cancel, so the switch below meets kShow only as an
    // empty case.
    if (request.finish == ShareRequest::Finish::kShow) {
      PrintLists(out, form, asJson);
      wizard.CancelIfOpen(asJson);
      if (!asJson) out << "Nothing stored\n";
      return 0;
    }
    if (!request.source.empty()) wizard.ChooseSource(request.source);
    for (const auto& c : request.add) wizard.Add(c);
    for (const auto& c : request.remove) wizard.Remove(c);
    for (const auto& c : request.newContacts) wizard.NewContact(c);

    switch (request.finish) {
      case ShareRequest::Finish::kShow:
        break;
      case ShareRequest::Finish::kCancel:
        wizard.CancelIfOpen(false);
        out << (request.newContacts.empty() ? "Nothing stored\n"
                                            : "Nothing else stored (a new contact is a recipient at once)\n");
        return 0;
      case ShareRequest::Finish::kSave:
        out << "Pressing \"" << Shown(form.SaveBut.Caption()) << "\"\n";
        Press(form.SaveBut);
        break;
      case ShareRequest::Finish::kSend:
        if (form.SarI.Count() == 0) {
          throw CliError("\"" + Shown(form.OK.Caption()) + "\" needs a recipient; --save stores an empty list");
        }
        // The watch is built before "Save && Send" is pressed, so its stamp snapshot and
        // subscription come before the send.
        watch.emplace(s, ctx, std::vector<std::string>{folderId});
        out << "Pressing \"" << Shown(form.OK.Caption()) << "\"\n";
        Press(form.OK);
        break;
    }
  } catch (...) {
    wizard.CancelIfOpen(false);
    throw;
  }
  // A form still open after the closing press means the store failed.
  if (form.IsVisible()) {
    wizard.CancelIfOpen(false);
    const std::string notStored = "the wizard did not store the recipients (see plexisync log)";
    if (!watch) throw CliError(notStored);
    // "Save && Send" goes on to send when its save fails: what the send did
    // is reported all the same, and the failed save ends the command.
    watch->Report(out);
    out << "Updateable: " << UpdateableText(Updateable(ctx, folderId)) << "\n";
    throw CliError(notStored);
  }
  // The count and names are read back from the sharing database, not from the wizard's lists.
  const auto members = Members(ctx, folderId);
  const std::size_t selected =
      static_cast<std::size_t>(std::count_if(members.begin(), members.end(), [](const Member& m) { return m.selected; }));
  out << "Stored " << selected << " recipient" << (selected == 1 ? "" : "s") << " of " << PrintableLine(path);
  if (selected) out << ": " << Names(members);
  out << "\n";
  int rc = 0;
  // With a send, Report's result, which includes its own log check, stands in for the log check
  // made against the baseline taken before the wizard opened.
  if (watch) {
    rc = watch->Report(out);
  } else if (ErrorLogSize(ctx) != logSize) {
    out << "The add-in logged an error meanwhile; see plexisync log\n";
    rc = 1;
  }
  out << "Updateable: " << UpdateableText(Updateable(ctx, folderId)) << "\n";
  return rc;
}

// Read-only: no wizard is opened, and unselected members are listed too, marked as such.
void ShowMembers(session::ProfileSession& s, std::ostream& out, const std::string& folderPath, bool asJson) {
  auto& ctx = Addin(s);
  auto folder = s.AsPerson([&] { return session::ResolveFolder(*s.Session(), folderPath); });
  const std::string path = s.AsPerson([&] { return session::FullPath(*folder); });
  const std::string id = s.AsPerson([&] { return folder->EntryID(); });
  const auto members = Members(ctx, id);
  const auto flag = Updateable(ctx, id);
  if (asJson) {
    json list = json::array();
    for (const auto& m : members) {
      list.push_back(json{{"entryId", m.id},
                          {"name", m.name},
                          {"address", m.address},
                          {"selected", m.selected},
                          {"lastUpdate", m.lastUpdate ? json(*m.lastUpdate) : json(nullptr)}});
    }
    PrintJson(out, json{{"folder", path},
                        {"entryId", id},
                        {"updateable", flag ? json(*flag) : json(nullptr)},
                        {"recipients", list}});
    return;
  }
  out << "Folder:     " << PrintableLine(path) << "\n";
  out << "Updateable: " << UpdateableText(flag) << "\n";
  if (members.empty()) {
    out << "No recipients\n";
    return;
  }
  for (const auto& m : members) {
    out << m.id << "  " << PrintableLine(m.name);
    if (!m.address.empty()) out << " <" << PrintableLine(m.address) << ">";
    out << "  " << (m.selected ? "selected" : "not selected") << "  last update "
        << (m.lastUpdate ? PrintableLine(*m.lastUpdate) : std::string("never")) << "\n";
  }
}

int UpdateFolder(session::ProfileSession& s, std::ostream& out, const std::string& folderPath) {
  auto& ctx = Addin(s);
  auto folder = s.AsPerson([&] { return session::ResolveFolder(*s.Session(), folderPath); });
  const std::string path = s.AsPerson([&] { return session::FullPath(*folder); });
  const std::string id = s.AsPerson([&] { return folder->EntryID(); });
  const auto members = Members(ctx, id);
  if (std::none_of(members.begin(), members.end(), [](const Member& m) { return m.selected; })) {
    // Having no recipients is only reported; the Update button is still pressed and its result
    // reported.
    out << PrintableLine(path) << " has no recipients (choose them with plexisync share)\n";
  }
  SendWatch watch(s, ctx, {id});
  out << "Pressing \"Update\" on " << PrintableLine(path) << "\n";
  plexisync::Update_Click(ctx, folder);
  return watch.Report(out);
}

int UpdateAll(session::ProfileSession& s, std::ostream& out) {
  auto& ctx = Addin(s);
  // The folders watched are the value names under the Updateable key, the same values Updateable
  // reads one folder at a time. A shared folder with no flag is not watched.
  const auto ids = ctx.reg().GetAllValueNames(ctx.RegKey + plexisync::kUpdateableKey);
  SendWatch watch(s, ctx, ids);
  out << "Pressing \"Update All\"\n";
  plexisync::Update_All_Click(ctx, true);
  return watch.Report(out);
}

// ---- The command line ----

void AddShareCommands(CommandLine& line) {
  // The parsed values live in one Options object from line.Keep, which the callbacks below capture
  // by reference and read after parsing.
  struct Options {
    ShareRequest share;
    bool save = false, send = false, cancel = false;
    std::string folder;
  };
  Options& a = line.Keep<Options>();
  GlobalOptions& global = line.Global();
  CLI::App& app = line.App();

  auto* share = app.add_subcommand(
      "share",
      "Open the share wizard on a contacts folder: show its lists (then Cancel), or choose recipients and press "
      "Save, Save && Send or Cancel");
  share->add_option("FOLDER", a.share.folder, "Contacts folder path, e.g. Contacts/Team")->required();
  share->add_option("--source", a.share.source,
                    "Folder to choose in \"Look in:\" (default: the default Contacts folder)");
  share->add_option("--add", a.share.add,
                    "Contact to add: full name or entry id; typed into \"Search:\", then \">>\"");
  share->add_option("--remove", a.share.remove, "Recipient to remove: full name or entry id; then \"<<\"");
  share->add_option("--new-contact", a.share.newContacts,
                    "PROPERTY=VALUE...: press \"New contact...\", fill in the contact form (FullName, FirstName, "
                    "LastName, CompanyName, JobTitle, Email1Address, ...) and save it; it becomes a recipient at "
                    "once. Once per new contact")
      ->expected(1, CLI::detail::expected_max_vector_size);
  auto* save = share->add_flag("--save", a.save, "Press \"Save\"");
  auto* send = share->add_flag("--send", a.send, "Press \"Save && Send\": store and send the folder");
  auto* cancelShare = share->add_flag("--cancel", a.cancel, "Press \"Cancel\": store nothing");
  // share's --json sets the same global flag that Runner::json reports.
  auto* shareJson = share->add_flag("--json", global.json, "Show the lists as JSON (without changes)");
  // Together with the next two lines, every pair among --save, --send, --cancel and --json is made
  // exclusive.
  save->excludes(send)->excludes(cancelShare)->excludes(shareJson);
  send->excludes(cancelShare)->excludes(shareJson);
  cancelShare->excludes(shareJson);
  // Any change (--source, --add, --remove or --new-contact) needs a way to close the wizard.
  // --json is allowed only for showing, so with none of the flags the command shows the lists and
  // cancels.
  share->final_callback([&a, &global] {
    ShareRequest& q = a.share;
    const bool changes = !q.source.empty() || !q.add.empty() || !q.remove.empty() || !q.newContacts.empty();
    q.finish = a.save     ? ShareRequest::Finish::kSave
               : a.send   ? ShareRequest::Finish::kSend
               : a.cancel ? ShareRequest::Finish::kCancel
                          : ShareRequest::Finish::kShow;
    if (changes && q.finish == ShareRequest::Finish::kShow) {
      throw CLI::ValidationError("share", "say how to close the wizard: --save, --send or --cancel");
    }
    if (changes && global.json) throw CLI::ValidationError("share", "--json only shows the lists");
  });
  // Each subcommand runs its work inside a profile session opened by the Runner, which also
  // reports unsent updates after it.
  line.On(share, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) { return Share(s, r.out(), a.share, r.json()); });
  });

  auto* members = app.add_subcommand("members", "Show a folder's recipients as the sharing database holds them");
  members->add_option("FOLDER", a.folder, "Contacts folder path")->required();
  // members gets the shared --json option through AddJson; update and update-all have none.
  line.AddJson(members);
  line.On(members, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) {
      ShowMembers(s, r.out(), a.folder, r.json());
      return 0;
    });
  });

  // The update subcommand presses the Update button on one folder; its help text tells how to
  // answer the .pst file dialog with --answer.
  auto* update = app.add_subcommand(
      "update",
      "Send a shared folder's changes to its recipients (the Update button); recipients far behind get the folder "
      "as a .pst file: answer the file dialog with --answer PATH.pst");
  update->add_option("FOLDER", a.folder, "Contacts folder path")->required();
  line.On(update, [&a](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) { return UpdateFolder(s, r.out(), a.folder); });
  });

  // update-all presses Update All and reports through a watch over every flagged folder.
  auto* updateAll = app.add_subcommand("update-all", "Send every shared folder's changes (the Update All button)");
  line.On(updateAll, [](Runner& r) {
    return r.WithSession([&](session::ProfileSession& s) { return UpdateAll(s, r.out()); });
  });
}

}  // namespace cli
