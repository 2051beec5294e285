/*
 * Converts a contact's field texts to vCard properties and back. ContactToProperties builds a
 * Writer over the texts and emits standard properties from the name, email, phone, address and URL
 * tables. Every other non-default field goes out as a property named kExtensionPrefix plus the
 * field. Finish then appends base64 copies of any value whose line breaks a plain property could
 * not carry. CardToFields runs a Reader that collects X-ABLABEL group labels, routes each property
 * to fields, places emails, phones, addresses and URLs into free slots, applies extension
 * properties last and reports whatever it drops in notes. The identity helpers turn a UID or the
 * field contents into 48 upper-case hex characters.
 */
#include "plexisync/transfer/vcard_mapping.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "host/contact_properties.hpp"
#include "host/value.hpp"
#include "platform/datetime.hpp"
#include "platform/text.hpp"

namespace plexisync::vcard {
namespace {

// ---- The tables ----

struct PhoneRow {
  // One TEL slot: the contact field, the TYPE words written for it, and an optional marker word
  // that Reader::PhoneFields checks before anything else.
  const char* field;
  std::vector<const char*> types;  // written, lower case
  const char* marker;              // a type that names this field alone when its first slot is empty
};

// Row order is the order TEL properties are written and MappingTable rows are listed. The table
// lives in a function-local static, so it is built on first use; StandardFields reads it while
// building its own set.
const std::vector<PhoneRow>& Phones() {
  static const std::vector<PhoneRow> rows = {
      {"BusinessTelephoneNumber", {"work", "voice"}, nullptr},
      {"Business2TelephoneNumber", {"work", "voice"}, "x-business2"},
      {"HomeTelephoneNumber", {"home", "voice"}, nullptr},
      {"Home2TelephoneNumber", {"home", "voice"}, "x-home2"},
      {"MobileTelephoneNumber", {"cell"}, nullptr},
      {"BusinessFaxNumber", {"work", "fax"}, nullptr},
      {"HomeFaxNumber", {"home", "fax"}, nullptr},
      {"OtherFaxNumber", {"fax"}, nullptr},
      {"PagerNumber", {"pager"}, nullptr},
      {"CarTelephoneNumber", {"car"}, nullptr},
      {"ISDNNumber", {"isdn"}, nullptr},
      {"AssistantTelephoneNumber", {"x-assistant"}, nullptr},
      {"CallbackTelephoneNumber", {"x-callback"}, nullptr},
      {"CompanyMainTelephoneNumber", {"x-company"}, nullptr},
      {"PrimaryTelephoneNumber", {"x-primary"}, nullptr},
      {"RadioTelephoneNumber", {"x-radio"}, nullptr},
      {"TelexNumber", {"x-telex"}, nullptr},
      {"TTYTDDTelephoneNumber", {"textphone"}, nullptr},
      {"OtherTelephoneNumber", {"voice"}, nullptr},
  };
  return rows;
}

struct AddressRow {
  const char* prefix;  // "BusinessAddress": its fields are prefix + "Street", ...
  const char* type;    // written
  int mailingCode;     // SelectedMailingAddress when this is the mailing address
};

// Reader::ReadAddresses picks rows by position: [0] for work, [1] for home, and [2] when neither
// word is present, so the order here must not change.
const std::array<AddressRow, 3> kAddresses = {{
    {"BusinessAddress", "work", 2},
    {"HomeAddress", "home", 1},
    {"OtherAddress", "other", 3},
}};

// The seven parts of ADR and the field suffix of each ("" for the extended
// address, which has no field of its own).
const std::array<const char*, 7> kAddressParts = {"PostOfficeBox", "", "Street", "City", "State", "PostalCode",
                                                  "Country"};

// Positions follow the components of N (family, given, additional, prefix, suffix). Reader reads N
// by position, and MappingTable labels each entry by the same index.
const std::array<const char*, 5> kNameParts = {"LastName", "FirstName", "MiddleName", "Title", "Suffix"};
// Slot 0 is the one the writer marks as preferred. Slots 1 and 2 get x-email2 or x-email3 when an
// earlier slot is empty.
const std::array<const char*, 3> kEmails = {"Email1Address", "Email2Address", "Email3Address"};

struct UrlRow {
  const char* field;
  const char* type;  // nullptr: no type
};
// WebPage carries no TYPE, so Reader::ReadUrls uses it for a URL that says neither work nor home.
const std::array<UrlRow, 3> kUrls = {{
    {"WebPage", nullptr},
    {"BusinessHomePage", "work"},
    {"PersonalHomePage", "home"},
}};

// Fields carried by a standard property (in some version).
const std::set<std::string, std::less<>>& StandardFields() {
  // Gender and SelectedMailingAddress are deliberately absent; callers exclude them by name.
  // std::less<> lets count() take a string_view without building a temporary string.
  static const std::set<std::string, std::less<>> fields = [] {
    std::set<std::string, std::less<>> s = {"FullName", "NickName", "CompanyName", "Department", "JobTitle",
                                            "Profession", "Birthday", "Anniversary", "Body", "Categories"};
    for (const auto* n : kNameParts) s.insert(n);
    for (const auto* e : kEmails) s.insert(e);
    for (const auto& p : Phones()) s.insert(p.field);
    for (const auto& a : kAddresses) {
      for (const auto* part : kAddressParts) {
        // The empty suffix of the extended address has no field, so it is skipped here.
        if (*part != '\0') s.insert(std::string(a.prefix) + part);
      }
    }
    for (const auto& u : kUrls) s.insert(u.field);
    return s;
  }();
  return fields;
}

// ---- Field access ----

std::size_t Index(std::string_view property) {
  // An unknown name throws rather than returning a row, so a table entry missing from
  // kContactFields stops the mapping instead of writing to a wrong slot.
  const int i = FieldIndex(property);
  if (i < 0) throw std::logic_error("no contact field " + std::string(property));
  return static_cast<std::size_t>(i);
}

// The names in the tables above are string literals that live as long as
// the program: their rows are remembered by address, which spares hashing
// the name for every value of every card.
std::size_t Index(const char* property) {
  // thread_local needs no locking. Because the key is the pointer value, two literals with equal
  // text may get two entries, both holding the same row.
  thread_local std::unordered_map<const char*, std::size_t> rows;
  const auto it = rows.find(property);
  if (it != rows.end()) return it->second;
  const std::size_t row = Index(std::string_view(property));
  rows.emplace(property, row);
  return row;
}

// ---- Line breaks ----

enum class Breaks { kNone, kLf, kCrLf, kMixed };

// Classifies the breaks in s. "a\r\nb" gives kCrLf and "a\nb" gives kLf. "a\nb\r\nc" or a lone
// "\r" gives kMixed, and text with no breaks gives kNone.
Breaks BreaksOf(std::string_view s) {
  bool lf = false, crlf = false, other = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') {
        crlf = true;
        ++i;
      } else {
        other = true;
      }
    } else if (s[i] == '\n') {
      lf = true;
    }
  }
  if (other || (lf && crlf)) return Breaks::kMixed;
  if (crlf) return Breaks::kCrLf;
  return lf ? Breaks::kLf : Breaks::kNone;
}

std::string Base64(std::string_view s) {
  // The glib buffer is released by g_free once its text has been copied into the returned
  // std::string.
  std::unique_ptr<gchar, decltype(&g_free)> b(
      g_base64_encode(reinterpret_cast<const guchar*>(s.data()), s.size()), &g_free);
  // A null result from glib yields an empty string.
  return b ? b.get() : "";
}

// ---- Writing ----

class Writer {
 public:
  // Holds only a reference to the field texts, so they must outlive the Writer. Properties pile up
  // in call order, and Finish must be the last call.
  Writer(const FieldTexts& fields, Version version) : f_(fields), v_(version) {}

  const std::string& Get(const char* field) const { return f_[Index(field)]; }
  const std::string& Get(const std::string& field) const { return f_[Index(std::string_view(field))]; }
  bool Set(const char* field) const { return IsSet(Index(field)); }
  bool Set(const std::string& field) const { return IsSet(Index(std::string_view(field))); }
  // "Set" means the text differs from the schema default, not that it is non-empty. A field still
  // holding its default is never written.
  bool IsSet(std::size_t i) const { return f_[i] != DefaultFields()[i]; }

  // A property whose values come from fields (nullptr for a value of no
  // field). Values with CRLF line breaks mark the property; a value whose
  // breaks the property cannot give back goes out exactly beside it.
  void Emit(std::string group, std::string name, std::vector<Param> params,
            const std::vector<std::pair<const char*, std::string>>& values) {
    Property p;
    p.group = std::move(group);
    p.name = std::move(name);
    p.params = std::move(params);
    bool crlf = false;
    // One CRLF value marks the whole property, since a single X-PLEXISYNC-EOL parameter covers all
    // its values.
    for (const auto& [field, value] : values) crlf = crlf || BreaksOf(value) == Breaks::kCrLf;
    for (const auto& [field, value] : values) {
      const Breaks b = BreaksOf(value);
      // A value round-trips only if it has no breaks or its breaks match the property's mark. For
      // example, with values {"a\r\nb", "c\nd"} the property is marked CRLF, and the second value
      // (kLf) is not exact. It is still written in the property but also queued for a base64 copy.
      const bool exact = b == Breaks::kNone || (crlf ? b == Breaks::kCrLf : b == Breaks::kLf);
      if (!exact && field != nullptr) exactCopies_.push_back(field);
      p.values.push_back(value);
    }
    // Reader::Values sees this mark and turns each LF back into CRLF.
    if (crlf) p.params.push_back(Param{"X-PLEXISYNC-EOL", {"CRLF"}});
    props_.push_back(std::move(p));
  }

  void Extension(const char* field) {
    const std::string& value = Get(field);
    // Mixed breaks cannot come back even with the CRLF mark, so only the base64 copy is written
    // for this field. In every other case Emit finds the value exact and queues nothing.
    if (BreaksOf(value) == Breaks::kMixed) {
      exactCopies_.push_back(field);
      return;
    }
    Emit("", std::string(kExtensionPrefix) + field, {}, {{field, value}});
  }

  Param Types(std::vector<std::string> types, bool pref) const {
    // vCard 3.0 states preference as TYPE=pref; 4.0 uses the separate PREF parameter added in
    // TypeParams.
    if (pref && v_ == Version::k30) types.emplace_back("pref");
    return Param{"TYPE", std::move(types)};
  }
  // For {"internet"} with pref, 3.0 gives TYPE=internet,pref and 4.0 gives TYPE=internet;PREF=1.
  // With no types and no pref, no parameter is written at all.
  std::vector<Param> TypeParams(std::vector<std::string> types, bool pref) const {
    std::vector<Param> params;
    if (!types.empty() || (pref && v_ == Version::k30)) params.push_back(Types(std::move(types), pref));
    if (pref && v_ == Version::k40) params.push_back(Param{"PREF", {"1"}});
    return params;
  }

  void Date(const char* field, const char* name) {
    if (!Set(field)) return;
    const auto d = platform::DateTime::TryParse(Get(field));
    // An unset field writes nothing. Text that does not parse, or parses as "no date", goes out
    // unchanged as an extension property.
    if (!d || d->IsNoDate()) {
      Extension(field);
      return;
    }
    char text[32];
    // A midnight value is written as a date alone, otherwise as a date-time. 4.0 uses the basic
    // form and 3.0 the extended one, so 1990-05-17 10:30:00 becomes "19900517T103000" in 4.0 and
    // "1990-05-17T10:30:00" in 3.0.
    if (d->IsMidnight()) {
      std::snprintf(text, sizeof text, v_ == Version::k40 ? "%04d%02d%02d" : "%04d-%02d-%02d", d->Year(), d->Month(),
                    d->Day());
    } else {
      const char* form = v_ == Version::k40 ? "%04d%02d%02dT%02d%02d%02d" : "%04d-%02d-%02dT%02d:%02d:%02d";
      std::snprintf(text, sizeof text, form, d->Year(), d->Month(), d->Day(), d->Hour(), d->Minute(), d->Second());
    }
    // The date text has no field (nullptr), so Emit never queues a raw copy of it.
    Emit("", name, {}, {{nullptr, text}});
  }

  // The exact copies come after every other property, each as an extension property with
  // ENCODING=b. Reader applies extension properties after standard ones, so a copy overrides the
  // inexact value carried in the plain property.
  std::vector<Property> Finish() {
    for (const char* field : exactCopies_) {
      Property p;
      p.name = std::string(kExtensionPrefix) + field;
      p.params.push_back(Param{"ENCODING", {"b"}});
      p.values.push_back(Base64(Get(field)));
      props_.push_back(std::move(p));
    }
    // Moving props_ out leaves the Writer empty, so Finish is meant to be called once.
    return std::move(props_);
  }

  Version version() const { return v_; }

 private:
  const FieldTexts& f_;
  Version v_;
  std::vector<Property> props_;
  // Field names in the order they were queued. They point at table or kContactFields literals,
  // which live for the whole program.
  std::vector<const char*> exactCopies_;
};

// Splits the categories text at ", " (the way the client lists them), so
// that joining the parts with ", " gives the text back.
std::vector<std::string> SplitCategories(const std::string& text) {
  // "a, b, c" gives {"a", "b", "c"}, "" gives {""} and "a, " gives {"a", ""}. Joining with ", "
  // restores the text exactly, which is how Reader::Read rebuilds Categories.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(", ", start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 2;
  }
  return out;
}

// ---- Reading ----

// Whether a field of that kind can hold the text, as the client reads it
// for a number (16 bits), a flag or a date.
bool FitsKind(ValueKind kind, const std::string& text) {
  // Used for extension values only, so an extension cannot put arbitrary text into a flag, date or
  // number field.
  switch (kind) {
    case ValueKind::kText: return true;
    case ValueKind::kFlag: return platform::TryToBoolean(text).has_value();
    case ValueKind::kDate: return platform::DateTime::TryParse(text).has_value();
    case ValueKind::kNumber:
      try {
        // ToInt16 reports failure by throwing, so the catch below turns any throw into "does not
        // fit".
        platform::ToInt16(text);
        return true;
      } catch (const std::exception&) {
        return false;
      }
  }
  // Reached only for a kind outside the listed enumerators.
  return false;
}

class Reader {
 public:
  // f_ starts as the schema defaults, so a field no property touches keeps its default and counts
  // as free. Labels are keyed by group: for "item1.TEL" with "item1.X-ABLABEL:Work", Has sees
  // "work" for that TEL.
  Reader(const Card& card, std::vector<std::string>& notes) : card_(card), notes_(notes), f_(DefaultFields()) {
    for (const auto& p : card.props) {
      if (p.name == "X-ABLABEL" && !p.group.empty() && !p.values.empty()) labels_[p.group] = platform::FoldCase(p.Joined());
    }
  }

  // Makes one pass over the properties in card order. Single-valued properties are put at once, so
  // a later FN or NOTE overwrites an earlier one. Multi-slot kinds are collected and placed
  // afterwards, extensions are applied last, and everything dropped is gathered into notes.
  FieldTexts Read() {
    std::vector<const Property*> phones, emails, addresses, urls, extensions;
    std::vector<std::string> leftOut;
    bool sawFn = false;
    for (const auto& p : card_.props) {
      const std::string& n = p.name;
      if (n == "FN") {
        Put("FullName", Value(p));
        sawFn = true;
      } else if (n == "N") {
        const auto parts = Values(p);
        // N components fill the name fields by position. Extra components are ignored, and missing
        // ones leave their fields at the default.
        for (std::size_t i = 0; i < kNameParts.size() && i < parts.size(); ++i) Put(kNameParts[i], parts[i]);
      } else if (n == "NICKNAME") {
        // Nicknames are a comma list, so their components are joined with ',' rather than ';'.
        Put("NickName", Value(p, ','));
      } else if (n == "EMAIL") {
        emails.push_back(&p);
      } else if (n == "TEL") {
        phones.push_back(&p);
      } else if (n == "ADR") {
        addresses.push_back(&p);
      } else if (n == "ORG") {
        auto parts = Values(p);
        // The first ORG component is the company. All later units are joined with ';' into
        // Department, so "Acme;Sales;East" gives Department "Sales;East".
        if (!parts.empty()) Put("CompanyName", parts[0]);
        if (parts.size() > 1) {
          std::string department = parts[1];
          for (std::size_t i = 2; i < parts.size(); ++i) department += ";" + parts[i];
          Put("Department", department);
        }
      } else if (n == "TITLE") {
        Put("JobTitle", Value(p));
      } else if (n == "ROLE") {
        Put("Profession", Value(p));
      } else if (n == "BDAY") {
        ReadDate("Birthday", p);
      } else if (n == "ANNIVERSARY" || n == "X-ANNIVERSARY" || n == "X-EVOLUTION-ANNIVERSARY") {
        ReadDate("Anniversary", p);
      } else if (n == "URL") {
        urls.push_back(&p);
      } else if (n == "NOTE") {
        Put("Body", Value(p));
      } else if (n == "CATEGORIES") {
        auto parts = Values(p);
        std::string text;
        // Joined with ", " to match SplitCategories on the writing side.
        for (std::size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? ", " : "") + parts[i];
        Put("Categories", text);
      } else if (n == "GENDER") {
        const std::string sex = platform::FoldCase(platform::Trim(Values(p).empty() ? "" : Values(p)[0]));
        // Only the first component counts, trimmed and folded to lower case. "F" gives "1", "M"
        // gives "2" and anything else "0", the inverse of what ContactToProperties writes for 4.0.
        Put("Gender", sex == "f" ? "1" : sex == "m" ? "2" : "0");
      } else if (n.rfind(kExtensionPrefix, 0) == 0) {
        extensions.push_back(&p);
      } else if (n == "VERSION" || n == "UID" || n == "PRODID" || n == "REV" || n == "KIND" || n == "X-ABLABEL" ||
                 n == "CLIENTPIDMAP" || n == "SOURCE" || n == "NAME" || n == "LABEL") {
        // Nothing of the contact: its identity, the writer, the version, or
        // an address label the address fields already hold.
      } else {
        // Each unknown name is recorded once, however often it appears, and all are reported in
        // one note at the end.
        if (std::find(leftOut.begin(), leftOut.end(), n) == leftOut.end()) leftOut.push_back(n);
      }
    }
    if (!sawFn) {
      // Cards of old writers may carry only N: the name from its parts.
      std::string name;
      // The name is built as Title, First, Middle, Last, Suffix, skipping empty parts. Title "Dr",
      // First "Ann", Last "Lee" gives "Dr Ann Lee".
      for (const char* part : {"Title", "FirstName", "MiddleName", "LastName", "Suffix"}) {
        const std::string& v = f_[Index(part)];
        if (!v.empty()) name += (name.empty() ? "" : " ") + v;
      }
      if (!name.empty()) Put("FullName", name);
    }
    // Run after the single-valued properties; each fills its own fields, taking the first free
    // ones.
    ReadEmails(emails);
    ReadPhones(phones);
    ReadAddresses(addresses);
    ReadUrls(urls);
    // Extensions last: they win over what a standard property gave.
    for (const Property* p : extensions) {
      const std::string field = p->name.substr(kExtensionPrefix.size());
      // FieldIndex ignores case, so the extension's name need not match the field's case.
      const int i = FieldIndex(field);
      if (i < 0) {
        // An extension naming no field is reported with the other unknown names.
        if (std::find(leftOut.begin(), leftOut.end(), p->name) == leftOut.end()) leftOut.push_back(p->name);
        continue;
      }
      std::string value = Value(*p);
      if (!FitsKind(kContactFields[static_cast<std::size_t>(i)].kind, value)) {
        notes_.push_back("left out (not a value of that field): " + p->name + " " + platform::Trim(value));
        continue;
      }
      // Overwrites whatever a standard property put here. This is how base64 exact copies and
      // X-…SelectedMailingAddress take effect.
      f_[static_cast<std::size_t>(i)] = std::move(value);
    }
    if (!leftOut.empty()) {
      std::string note = "left out (no field holds it): ";
      for (std::size_t i = 0; i < leftOut.size(); ++i) note += (i > 0 ? ", " : "") + leftOut[i];
      notes_.push_back(note);
    }
    return f_;
  }

 private:
  void Put(const char* field, std::string value) { f_[Index(field)] = std::move(value); }
  void Put(const std::string& field, std::string value) { f_[Index(std::string_view(field))] = std::move(value); }
  bool Free(const char* field) const { return IsFree(Index(field)); }
  bool Free(const std::string& field) const { return IsFree(Index(std::string_view(field))); }
  // "Free" means equal to the schema default. A card value that happens to equal the default
  // therefore leaves the field free for a later property.
  bool IsFree(std::size_t i) const { return f_[i] == DefaultFields()[i]; }

  // Values with the property's line breaks given back.
  std::vector<std::string> Values(const Property& p) const {
    std::vector<std::string> values = p.values;
    const Param* eol = p.FindParam("X-PLEXISYNC-EOL");
    // With the CRLF mark, each LF becomes CRLF, so "a\nb" reads back as "a\r\nb". Without the
    // mark, values are returned as stored.
    if (eol != nullptr && !eol->values.empty() && platform::EqualsIgnoreCase(eol->values[0], "CRLF")) {
      for (auto& v : values) {
        std::string out;
        out.reserve(v.size() + 8);
        for (char c : v) {
          if (c == '\n') out += '\r';
          out += c;
        }
        v = std::move(out);
      }
    }
    return values;
  }
  // Joins all components with the separator, so a structured property read through Value keeps
  // every component instead of only the first.
  std::string Value(const Property& p, char separator = ';') const {
    const auto values = Values(p);
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += separator;
      out += values[i];
    }
    return out;
  }

  // The property's TYPE words and its group's label, lower case.
  bool Has(const Property& p, std::string_view word) const {
    // Matches a TYPE word, its "x-" form, or any substring of the group's label. For example, a
    // label "work fax" answers both "work" and "fax".
    if (p.HasType(word) || p.HasType("x-" + std::string(word))) return true;
    auto label = labels_.find(p.group);
    return label != labels_.end() && label->second.find(word) != std::string::npos;
  }
  // Preference rank: PREF=n, TYPE=pref as 1, none last.
  int Rank(const Property& p) const {
    // Lower ranks sort first. PREF=n gives n, a PREF that does not start with a number gives 100,
    // TYPE=pref gives 1, and no mark gives 1000. ReadAddresses treats anything under 1000 as
    // preferred.
    if (const Param* pref = p.FindParam("PREF"); pref != nullptr && !pref->values.empty()) {
      try {
        return std::stoi(pref->values[0]);
      } catch (...) {
        return 100;
      }
    }
    return p.HasType("pref") ? 1 : 1000;
  }

  void Note(const std::string& what, const std::string& value) {
    notes_.push_back("left out (no free field): " + what + " " + platform::Trim(value));
  }

  // Puts the value into the first free field of `wanted`, else of `spare`.
  void Place(const std::vector<const char*>& wanted, const std::vector<const char*>& spare, const std::string& value,
             const std::string& what) {
    // Tries wanted before spare, in list order. If wanted is {Business, Business2} and an earlier
    // TEL already holds Business, this value takes Business2. With all of them taken, it goes to
    // the first free spare, or else into a note.
    for (const auto* list : {&wanted, &spare}) {
      for (const char* field : *list) {
        if (Free(field)) {
          Put(field, value);
          return;
        }
      }
    }
    Note(what, value);
  }

  // Takes the list by value in order to sort it. stable_sort keeps card order among equal ranks.
  // Marked addresses claim their own slot first, so an unmarked one cannot take it. For example,
  // an unmarked PREF=1 address and one typed x-email3 end up in Email1 and Email3.
  void ReadEmails(std::vector<const Property*> emails) {
    std::stable_sort(emails.begin(), emails.end(),
                     [this](const Property* a, const Property* b) { return Rank(*a) < Rank(*b); });
    std::vector<const Property*> rest;
    for (const Property* p : emails) {
      if (Has(*p, "x-email2") && Free(kEmails[1])) {
        Put(kEmails[1], Value(*p));
      } else if (Has(*p, "x-email3") && Free(kEmails[2])) {
        Put(kEmails[2], Value(*p));
      } else {
        rest.push_back(p);
      }
    }
    // Every unmarked email, and any marked one whose slot was already taken, fills the first free
    // slot in order.
    for (const Property* p : rest) Place({kEmails[0], kEmails[1], kEmails[2]}, {}, Value(*p), "EMAIL");
  }

  // Precedence runs as follows: the second-slot markers, then fax (split by work or home), then
  // mobile, then the words below in order, and finally plain work or home with their second slot
  // as fallback. TYPE=work,fax gives BusinessFaxNumber; TYPE=work,voice gives Business and then
  // Business2.
  std::vector<const char*> PhoneFields(const Property& p) const {
    if (Has(p, "x-business2")) return {"Business2TelephoneNumber"};
    if (Has(p, "x-home2")) return {"Home2TelephoneNumber"};
    const bool work = Has(p, "work"), home = Has(p, "home");
    if (Has(p, "fax")) return {work ? "BusinessFaxNumber" : home ? "HomeFaxNumber" : "OtherFaxNumber"};
    if (Has(p, "cell") || Has(p, "mobile") || Has(p, "iphone")) return {"MobileTelephoneNumber"};
    struct Word {
      const char* word;
      const char* field;
    };
    // First match wins, so the order of this list decides ties such as a label containing two of
    // these words.
    static const Word kWords[] = {
        {"pager", "PagerNumber"},           {"car", "CarTelephoneNumber"},
        {"isdn", "ISDNNumber"},             {"assistant", "AssistantTelephoneNumber"},
        {"callback", "CallbackTelephoneNumber"}, {"x-company", "CompanyMainTelephoneNumber"},
        {"company", "CompanyMainTelephoneNumber"}, {"x-primary", "PrimaryTelephoneNumber"},
        {"radio", "RadioTelephoneNumber"},  {"telex", "TelexNumber"},
        {"textphone", "TTYTDDTelephoneNumber"}, {"tty", "TTYTDDTelephoneNumber"},
    };
    for (const auto& w : kWords) {
      if (Has(p, w.word)) return {w.field};
    }
    if (work) return {"BusinessTelephoneNumber", "Business2TelephoneNumber"};
    if (home) return {"HomeTelephoneNumber", "Home2TelephoneNumber"};
    return {"OtherTelephoneNumber"};
  }

  void ReadPhones(const std::vector<const Property*>& phones) {
    static const std::vector<const char*> kSpare = {"OtherTelephoneNumber", "Business2TelephoneNumber",
                                                    "Home2TelephoneNumber", "CallbackTelephoneNumber",
                                                    "RadioTelephoneNumber"};
    // Those naming their field alone first, so that no other takes it.
    for (int pass = 0; pass < 2; ++pass) {
      for (const Property* p : phones) {
        const bool marked = Has(*p, "x-business2") || Has(*p, "x-home2");
        // Pass 0 takes only marked numbers and pass 1 only unmarked ones, so each property is
        // placed exactly once.
        if (marked != (pass == 0)) continue;
        std::string value = Value(*p);
        // vCard 4.0 writes numbers as "tel:" addresses.
        if (value.size() > 4 && platform::EqualsIgnoreCase(std::string_view(value).substr(0, 4), "tel:")) {
          value.erase(0, 4);
        }
        Place(PhoneFields(*p), kSpare, value, "TEL");
      }
    }
  }

  void ReadAddresses(const std::vector<const Property*>& addresses) {
    for (const Property* p : addresses) {
      // The row is chosen by work or home, else other. The remaining rows follow in table order as
      // fallbacks.
      const AddressRow* row = &kAddresses[2];
      if (Has(*p, "work")) row = &kAddresses[0];
      else if (Has(*p, "home")) row = &kAddresses[1];
      std::vector<const AddressRow*> order = {row};
      for (const auto& a : kAddresses) {
        if (&a != row) order.push_back(&a);
      }
      const auto parts = Values(*p);
      auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string(); };
      std::string street = part(2);
      // The extended address is appended to the street on a new line. Street "1 Main St" with
      // extended "Apt 2" gives "1 Main St\nApt 2".
      if (!part(1).empty()) street = street.empty() ? part(1) : street + "\n" + part(1);
      bool placed = false;
      for (const AddressRow* a : order) {
        bool free = true;
        for (const char* suffix : kAddressParts) {
          // A row is usable only if all six of its fields are still at their defaults, so two
          // addresses never mix in one row.
          if (*suffix != '\0' && !Free(std::string(a->prefix) + suffix)) free = false;
        }
        if (!free) continue;
        const std::string prefix = a->prefix;
        Put(prefix + "PostOfficeBox", part(0));
        Put(prefix + "Street", street);
        Put(prefix + "City", part(3));
        Put(prefix + "State", part(4));
        Put(prefix + "PostalCode", part(5));
        Put(prefix + "Country", part(6));
        // A preferred ADR (PREF or TYPE=pref) selects its row as the mailing address. A later
        // preferred ADR overwrites an earlier one.
        if (Rank(*p) < 1000) Put("SelectedMailingAddress", std::to_string(a->mailingCode));
        placed = true;
        break;
      }
      // With all three rows taken, the whole address is reported in a note.
      if (!placed) Note("ADR", p->Joined());
    }
  }

  void ReadUrls(const std::vector<const Property*>& urls) {
    for (const Property* p : urls) {
      // The field named by the URL's type comes first. Any of the three that is still free follows
      // as a fallback.
      const char* first = Has(*p, "work") ? "BusinessHomePage" : Has(*p, "home") ? "PersonalHomePage" : "WebPage";
      Place({first}, {"WebPage", "BusinessHomePage", "PersonalHomePage"}, Value(*p), "URL");
    }
  }

  void ReadDate(const char* field, const Property& p) {
    const std::string text = platform::Trim(Value(p));
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // 1990-05-17, 19900517, each optionally with a time (T10:30:00, T103000);
    // a zone after the time is not read (the client's dates have none).
    std::string digits;
    std::size_t i = 0;
    // Collects the date digits up to a 'T' while skipping '-'. Any other character stops the scan,
    // and the check below then rejects the text unless the scan reached the end.
    for (; i < text.size() && text[i] != 'T' && text[i] != 't'; ++i) {
      if (text[i] >= '0' && text[i] <= '9') digits += text[i];
      else if (text[i] != '-') break;
    }
    // A yearless date such as "--0517" is rejected, since the fields need a year.
    const bool yearless = text.rfind("--", 0) == 0;
    bool ok = !yearless && digits.size() == 8 && (i == text.size() || text[i] == 'T' || text[i] == 't');
    if (ok) {
      y = std::stoi(digits.substr(0, 4));
      mo = std::stoi(digits.substr(4, 2));
      d = std::stoi(digits.substr(6, 2));
      if (i < text.size()) {
        std::string t;
        // Reads at most six time digits, skipping ':'. "1990-05-17T10:30:00" gives digits
        // "19900517" and time "103000", that is 1990, 5, 17, 10, 30, 0. Fewer than four time
        // digits fails.
        for (++i; i < text.size() && t.size() < 6; ++i) {
          if (text[i] >= '0' && text[i] <= '9') t += text[i];
          else if (text[i] != ':') break;
        }
        if (t.size() >= 4) {
          h = std::stoi(t.substr(0, 2));
          mi = std::stoi(t.substr(2, 2));
          if (t.size() == 6) s = std::stoi(t.substr(4, 2));
        } else {
          ok = false;
        }
      }
    }
    // Only a coarse range check happens here. Anything FromParts refuses lands in the catch below
    // as "not a date".
    ok = ok && y >= 100 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h < 24 && mi < 60 && s < 60;
    if (!ok) {
      notes_.push_back("left out (not a date with a year): " + p.name + " " + text);
      return;
    }
    try {
      Put(field, platform::DateTime::FromParts(y, mo, d, h, mi, s).ToText());
    } catch (const std::exception&) {
      notes_.push_back("left out (not a date): " + p.name + " " + text);
    }
  }

  // A reference to the card and the caller's notes list, so both must outlive the Reader. labels_
  // maps a group name to its folded X-ABLABEL text.
  const Card& card_;
  std::vector<std::string>& notes_;
  FieldTexts f_;
  std::map<std::string, std::string> labels_;
};

// Takes the SHA-256 hex digest (64 lower-case characters) of the seed, keeps its first 48
// characters, and upper-cases them.
std::string Hex48(std::string_view seed) {
  std::unique_ptr<gchar, decltype(&g_free)> sum(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(seed.data()), seed.size()),
      &g_free);
  std::string out(sum.get(), 48);
  for (char& c : out) c = g_ascii_toupper(c);
  return out;
}

}  // namespace

const FieldTexts& DefaultFields() {
  // Built once from the host schema's defaults, as text. A field with no schema definition
  // defaults to an empty string. Every "set" or "free" test compares against this array.
  static const FieldTexts defaults = [] {
    FieldTexts d;
    for (std::size_t i = 0; i < kContactFieldCount; ++i) {
      const host::PropertyDef* def = host::ContactSchema().Find(kContactFields[i].property);
      if (def != nullptr) d[i] = host::VariantToText(def->defaultValue);
    }
    return d;
  }();
  return defaults;
}

int FieldIndex(std::string_view property) {
  // Looked up for every value of every card: one hash table, built once.
  static const std::unordered_map<std::string, int, platform::IgnoreCaseHash, platform::IgnoreCaseEqual> index = [] {
    // The lookup ignores case. Names absent from kContactFields return -1.
    std::unordered_map<std::string, int, platform::IgnoreCaseHash, platform::IgnoreCaseEqual> m;
    for (std::size_t i = 0; i < kContactFieldCount; ++i) m.emplace(kContactFields[i].property, static_cast<int>(i));
    return m;
  }();
  const auto it = index.find(property);
  return it == index.end() ? -1 : it->second;
}

std::vector<Property> ContactToProperties(const FieldTexts& fields, const std::string& uid, Version version) {
  Writer w(fields, version);
  const bool v4 = version == Version::k40;
  // UID and FN are always written, FN even when empty.
  w.Emit("", "UID", {}, {{nullptr, uid}});
  w.Emit("", "FN", {}, {{"FullName", w.Get("FullName")}});
  {
    bool any = false;
    std::vector<std::pair<const char*, std::string>> parts;
    for (const char* n : kNameParts) {
      parts.emplace_back(n, w.Get(n));
      any = any || w.Set(n);
    }
    // vCard 3.0 requires N, so it is written even when empty. 4.0 writes it only if some part is
    // set.
    if (any || !v4) w.Emit("", "N", {}, parts);
  }
  if (w.Set("NickName")) w.Emit("", "NICKNAME", {}, {{"NickName", w.Get("NickName")}});
  for (std::size_t i = 0; i < kEmails.size(); ++i) {
    if (!w.Set(kEmails[i])) continue;
    std::vector<std::string> types = {"internet"};
    // A second or third address whose first slot is empty says which it is.
    if ((i > 0 && !w.Set(kEmails[0])) || (i > 1 && !w.Set(kEmails[1]))) {
      // With Email1 empty and Email2 set, Email2 goes out with x-email2. With Email1 set, Email2
      // empty and Email3 set, Email3 gets x-email3. Reader uses these markers to return each
      // address to its slot.
      types.emplace_back(i == 1 ? "x-email2" : "x-email3");
    }
    w.Emit("", "EMAIL", w.TypeParams(types, i == 0), {{kEmails[i], w.Get(kEmails[i])}});
  }
  for (const auto& row : Phones()) {
    if (!w.Set(row.field)) continue;
    std::vector<std::string> types(row.types.begin(), row.types.end());
    // The marker is added only when the first slot is empty. When the first slot is full, Reader
    // fills first and then second slot in order without a marker. So a lone Business2 number goes
    // out as TYPE=work,voice,x-business2.
    if (row.marker != nullptr) {
      const char* first = std::string_view(row.field) == "Business2TelephoneNumber" ? "BusinessTelephoneNumber"
                                                                                   : "HomeTelephoneNumber";
      if (!w.Set(first)) types.emplace_back(row.marker);
    }
    auto params = w.TypeParams(types, false);
    // In 4.0 the number is declared as text, not a URI. Reader strips a "tel:" prefix either way.
    if (v4) params.insert(params.begin(), Param{"VALUE", {"text"}});
    w.Emit("", "TEL", params, {{row.field, w.Get(row.field)}});
  }
  const std::string mailing = w.Get("SelectedMailingAddress");
  for (const auto& a : kAddresses) {
    const std::string prefix = a.prefix;
    std::vector<std::pair<const char*, std::string>> parts;
    bool any = false;
    std::vector<std::string> names;
    for (const char* suffix : kAddressParts) names.push_back(*suffix == '\0' ? "" : prefix + suffix);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].empty()) {
        // The extended-address slot is always empty and tied to no field.
        parts.emplace_back(nullptr, "");
        continue;
      }
      const int index = FieldIndex(names[i]);
      // The pointer must come from kContactFields, not from names[i]. Emit stores field pointers
      // in exactCopies_ and Index caches them by address, and names[i] dies with this loop.
      parts.emplace_back(kContactFields[static_cast<std::size_t>(index)].property, w.Get(names[i]));
      any = any || w.Set(names[i]);
    }
    if (!any) continue;
    // An address that differs from its defaults in no part is skipped. The one whose mailing code
    // matches SelectedMailingAddress is marked preferred.
    w.Emit("", "ADR", w.TypeParams({a.type}, mailing == std::to_string(a.mailingCode)), parts);
  }
  if (w.Set("CompanyName") || w.Set("Department")) {
    w.Emit("", "ORG", {}, {{"CompanyName", w.Get("CompanyName")}, {"Department", w.Get("Department")}});
  }
  if (w.Set("JobTitle")) w.Emit("", "TITLE", {}, {{"JobTitle", w.Get("JobTitle")}});
  if (w.Set("Profession")) w.Emit("", "ROLE", {}, {{"Profession", w.Get("Profession")}});
  w.Date("Birthday", "BDAY");
  // 4.0 has ANNIVERSARY and 3.0 uses X-ANNIVERSARY. Reader accepts both, plus
  // X-EVOLUTION-ANNIVERSARY.
  w.Date("Anniversary", v4 ? "ANNIVERSARY" : "X-ANNIVERSARY");
  for (const auto& u : kUrls) {
    if (!w.Set(u.field)) continue;
    w.Emit("", "URL", u.type != nullptr ? w.TypeParams({u.type}, false) : std::vector<Param>{},
           {{u.field, w.Get(u.field)}});
  }
  if (w.Set("Body")) w.Emit("", "NOTE", {}, {{"Body", w.Get("Body")}});
  if (w.Set("Categories")) {
    std::vector<std::pair<const char*, std::string>> values;
    // Each category is a separate value with no field, so Emit queues no copy for it.
    for (auto& c : SplitCategories(w.Get("Categories"))) values.emplace_back(nullptr, std::move(c));
    // Line breaks inside a category cannot be told apart from the list: the
    // whole text goes out exactly beside it then.
    if (BreaksOf(w.Get("Categories")) != Breaks::kNone) {
      w.Extension("Categories");
    } else {
      w.Emit("", "CATEGORIES", {}, values);
    }
  }
  const std::string gender = w.Get("Gender");
  // 4.0 states "1" and "2" as GENDER F and M. Any other set value, and every set value in 3.0,
  // goes out as an extension.
  if (v4 && (gender == "1" || gender == "2")) {
    w.Emit("", "GENDER", {}, {{nullptr, gender == "1" ? "F" : "M"}});
  } else if (w.Set("Gender")) {
    w.Extension("Gender");
  }
  // Every other field, and the mailing address choice (also told by the
  // pref mark on its ADR, which other programs read).
  // Looked at for every card: which rows go out as extensions, found once.
  static const std::vector<std::size_t> extensionRows = [] {
    // Holds every field without a standard property except Gender. This includes
    // SelectedMailingAddress, computed on the first call and reused.
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < kContactFieldCount; ++i) {
      const std::string_view name = kContactFields[i].property;
      if (StandardFields().count(name) == 0 && name != "Gender") rows.push_back(i);
    }
    return rows;
  }();
  for (const std::size_t i : extensionRows) {
    // Only fields that differ from their defaults are written.
    if (fields[i] != DefaultFields()[i]) w.Extension(kContactFields[i].property);
  }
  return w.Finish();
}

// Notes are appended to the caller's list and never cleared.
FieldTexts CardToFields(const Card& card, std::vector<std::string>& notes) { return Reader(card, notes).Read(); }

std::string CardUid(const Card& card) {
  const Property* uid = card.Find("UID");
  // A card without UID gives an empty string; otherwise the joined value, trimmed.
  if (uid == nullptr) return "";
  std::string value = platform::Trim(uid->Joined());
  // vCard 4.0 writers may give it as a URN.
  return value;
}

std::string IdentityFromUid(std::string_view uid) {
  // A UID that already has this module's identity form (48 upper-case hex digits) is kept as it
  // is. Any other UID is hashed, lower-case hex included.
  const bool own = uid.size() == 48 && std::all_of(uid.begin(), uid.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                   });
  if (own) return std::string(uid);
  return Hex48(std::string("uid:") + std::string(uid));
}

std::string IdentityFromContent(const FieldTexts& fields) {
  // The "content:" prefix keeps these hashes apart from UID hashes. The \x1f after each field
  // makes ("ab", "") and ("a", "b") hash differently. The result depends on field order and exact
  // text.
  std::string seed = "content:";
  for (const auto& f : fields) seed.append(f).push_back('\x1f');
  return Hex48(seed);
}

std::vector<MappingRow> MappingTable() {
  std::vector<MappingRow> rows;
  // Each row pairs a field with its 3.0 text and its 4.0 text. An empty 4.0 text reuses the 3.0
  // one.
  const auto add = [&](std::string field, std::string v30, std::string v40 = {}) {
    rows.push_back(MappingRow{std::move(field), v30, v40.empty() ? v30 : std::move(v40)});
  };
  add("FullName", "FN");
  const char* nParts[] = {"family", "given", "additional", "prefix", "suffix"};
  for (std::size_t i = 0; i < kNameParts.size(); ++i) add(kNameParts[i], std::string("N (") + nParts[i] + ")");
  add("NickName", "NICKNAME");
  add("Email1Address", "EMAIL;TYPE=internet,pref", "EMAIL;TYPE=internet;PREF=1");
  add("Email2Address", "EMAIL (second)");
  add("Email3Address", "EMAIL (third)");
  for (const auto& p : Phones()) {
    std::string types;
    for (const auto* t : p.types) types += (types.empty() ? "" : ",") + std::string(t);
    // Marker rows are labelled "(second)" because they share their TYPE words with the first slot.
    add(p.field, "TEL;TYPE=" + types + (p.marker != nullptr ? " (second)" : ""));
  }
  const char* partNames[] = {"post office box", "", "street", "locality", "region", "postal code", "country"};
  for (const auto& a : kAddresses) {
    for (std::size_t i = 0; i < kAddressParts.size(); ++i) {
      // The extended address has no field, so it gets no row.
      if (*kAddressParts[i] == '\0') continue;
      add(std::string(a.prefix) + kAddressParts[i], std::string("ADR;TYPE=") + a.type + " (" + partNames[i] + ")");
    }
  }
  add("SelectedMailingAddress", "pref on that ADR, and X-PLEXISYNC-SelectedMailingAddress");
  add("CompanyName", "ORG (name)");
  add("Department", "ORG (unit)");
  add("JobTitle", "TITLE");
  add("Profession", "ROLE");
  add("Birthday", "BDAY");
  add("Anniversary", "X-ANNIVERSARY", "ANNIVERSARY");
  for (const auto& u : kUrls) add(u.field, u.type != nullptr ? std::string("URL;TYPE=") + u.type : "URL");
  add("Body", "NOTE");
  add("Categories", "CATEGORIES");
  add("Gender", "X-PLEXISYNC-Gender", "GENDER (F, M; other values X-PLEXISYNC-Gender)");
  for (const ContactField& field : kContactFields) {
    const std::string_view name = field.property;
    // Gender and SelectedMailingAddress already have rows above; every remaining non-standard
    // field maps to its extension property.
    if (StandardFields().count(name) > 0 || name == "Gender" || name == "SelectedMailingAddress") continue;
    add(field.property, std::string(kExtensionPrefix) + field.property);
  }
  return rows;
}

}  // namespace plexisync::vcard
