// The store's file format (store_format.hpp): folder roles, numbers and
// dates in their columns, the item properties as the JSON text of the
// `props` column, folder and item rows; and the values of stored properties
// (StoredValue, PropertyValue) and the default view of new mail folders.
#include "host/store_format.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "host/contact_properties.hpp"

namespace host::detail {

using platform::sqlite::Statement;

namespace {

// The member of an item's stored properties that holds its user properties;
// no property of the schemas has this name.
constexpr const char* kUserPropertiesKey = "UserProperties";

// A reader of the properties as PropsToJson writes them: one object of
// names with strings, integers and booleans, and the user properties as an
// object of strings. Every store open reads every item's properties, so
// this reads them in one pass, straight into the item's list, without
// building a document first. Anything it does not take exactly as the
// general JSON reader would (an escape \uXXXX, a fraction or an exponent,
// a null, an array, a name given twice, malformed text) makes it give up;
// the general reader then reads the whole text, so what an item holds
// never depends on which reader read it.
class FastPropsReader {
 public:
  FastPropsReader(const PropertySchema& schema, std::string_view text) : schema_(schema), p_(text.data()),
                                                                         end_(text.data() + text.size()) {}

  // False when the text needs the general reader; `out` and `userProps`
  // are then to be thrown away.
  bool Read(PropList& out, std::map<std::string, std::string>& userProps) {
    std::vector<bool> seen(schema_.Size(), false);
    bool userSeen = false;
    Space();
    if (!Take('{')) return false;
    Space();
    if (Take('}')) return AtEnd();
    std::string name;
    for (;;) {
      if (!String(name)) return false;
      Space();
      if (!Take(':')) return false;
      Space();
      if (name == kUserPropertiesKey) {
        if (userSeen || !UserProperties(userProps)) return false;
        userSeen = true;
      } else {
        const auto index = schema_.IndexOf(name);
        // A value of a name given twice: the general reader keeps the last.
        if (index && seen[*index]) return false;
        if (index) seen[*index] = true;
        Scalar value;
        if (!Value(value)) return false;
        if (index) {
          const PropertyDef& def = schema_.At(*index);
          if (!def.intrinsic) {
            if (auto v = Fit(def, value)) SetStoredValue(out, *index, std::move(*v), def.defaultValue);
          }
        }
      }
      Space();
      if (Take('}')) return AtEnd();
      if (!Take(',')) return false;
      Space();
    }
  }

 private:
  // A value as read: a string, an integer or a boolean.
  struct Scalar {
    enum class Kind { kText, kInteger, kFlag } kind = Kind::kText;
    std::string text;
    std::int64_t integer = 0;
    bool flag = false;
  };

  // The value as the property's type takes it (dates and numbers in
  // range); nothing when it does not fit, and the property is passed over.
  static std::optional<Variant> Fit(const PropertyDef& def, Scalar& value) {
    switch (def.type) {
      case PropType::kText:
        if (value.kind != Scalar::Kind::kText) return std::nullopt;
        return Variant(std::move(value.text));
      case PropType::kDate:
        if (value.kind != Scalar::Kind::kInteger || !PlausibleSeconds(value.integer)) return std::nullopt;
        return Variant(platform::DateTime::FromSecondsSinceZero(value.integer));
      case PropType::kNumber:
        if (value.kind != Scalar::Kind::kInteger || value.integer < std::numeric_limits<std::int32_t>::min() ||
            value.integer > std::numeric_limits<std::int32_t>::max()) {
          return std::nullopt;
        }
        return Variant(static_cast<std::int32_t>(value.integer));
      case PropType::kFlag:
        if (value.kind != Scalar::Kind::kFlag) return std::nullopt;
        return Variant(value.flag);
    }
    return std::nullopt;
  }

  // A string, an integer or a boolean; false for anything else, which is
  // left to the general reader.
  bool Value(Scalar& value) {
    if (p_ == end_) return false;
    const char c = *p_;
    if (c == '"') {
      value.kind = Scalar::Kind::kText;
      return String(value.text);
    }
    value.kind = Scalar::Kind::kFlag;
    if (c == 't') return value.flag = true, Word("true");
    if (c == 'f') return value.flag = false, Word("false");
    value.kind = Scalar::Kind::kInteger;
    return Integer(value.integer);
  }

  bool UserProperties(std::map<std::string, std::string>& userProps) {
    if (!Take('{')) return false;
    Space();
    if (Take('}')) return true;
    std::string name, value;
    for (;;) {
      if (!String(name)) return false;
      Space();
      if (!Take(':')) return false;
      Space();
      // Only strings are user properties; anything else, or a name given
      // twice, goes to the general reader.
      if (!String(value)) return false;
      if (!userProps.emplace(name, value).second) return false;
      Space();
      if (Take('}')) return true;
      if (!Take(',')) return false;
      Space();
    }
  }

  // An integer as the general reader takes one: an optional minus, no
  // leading zero, no fraction or exponent, within int64.
  bool Integer(std::int64_t& n) {
    bool negative = false;
    if (p_ != end_ && *p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0' && p_ + 1 != end_ && p_[1] >= '0' && p_[1] <= '9') return false;
    std::uint64_t u = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      const unsigned digit = static_cast<unsigned>(*p_ - '0');
      if (u > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      u = u * 10 + digit;
      ++p_;
    }
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
      if (u > kMaxPositive + 1) return false;
      n = u == kMaxPositive + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u);
    } else {
      if (u > kMaxPositive) return false;
      n = static_cast<std::int64_t>(u);
    }
    return true;
  }

  // A string without \u escapes, in well-formed UTF-8.
  bool String(std::string& out) {
    out.clear();
    if (!Take('"')) return false;
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20 &&
             static_cast<unsigned char>(*p_) < 0x80) {
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++p_ == end_) return false;
        switch (*p_) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          default: return false;
        }
        ++p_;
        continue;
      }
      const std::size_t n = Utf8Length();
      if (n == 0) return false;
      out.append(p_, n);
      p_ += n;
    }
  }

  // The length of the well-formed UTF-8 sequence at p_ (RFC 3629), 0 when
  // there is none.
  std::size_t Utf8Length() const {
    const auto at = [&](std::size_t i) -> unsigned {
      return p_ + i < end_ ? static_cast<unsigned char>(p_[i]) : 0u;
    };
    const auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
      const unsigned b = at(i);
      return b >= lo && b <= hi;
    };
    const unsigned c = at(0);
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
  }

  bool Word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }
  bool Take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  void Space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool AtEnd() {
    Space();
    return p_ == end_;
  }

  const PropertySchema& schema_;
  const char* p_;
  const char* end_;
};

}  // namespace

const char* RoleName(FolderRole role) {
  switch (role) {
    case FolderRole::kNone: return "";
    case FolderRole::kRoot: return "root";
    case FolderRole::kDeleted: return "deleted";
    case FolderRole::kInbox: return "inbox";
    case FolderRole::kOutbox: return "outbox";
    case FolderRole::kSent: return "sent";
    case FolderRole::kContacts: return "contacts";
  }
  return "";
}

FolderRole RoleFromName(std::string_view s) {
  for (FolderRole r : {FolderRole::kRoot, FolderRole::kDeleted, FolderRole::kInbox, FolderRole::kOutbox,
                       FolderRole::kSent, FolderRole::kContacts}) {
    if (s == RoleName(r)) return r;
  }
  return FolderRole::kNone;
}

std::uint32_t ColumnNumber(const Statement& st, int col) {
  std::int64_t v = st.ColumnInt64(col);
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(v);
}

bool PlausibleSeconds(std::int64_t s) {
  constexpr std::int64_t kMin = -657434LL * 86400;  // 1/1/100
  constexpr std::int64_t kMax = 2958465LL * 86400;  // 12/31/9999
  return s >= kMin && s <= kMax;
}

platform::DateTime ColumnDate(const Statement& st, int col) {
  if (st.ColumnType(col) != SQLITE_INTEGER) return platform::DateTime::NoDate();
  std::int64_t s = st.ColumnInt64(col);
  if (!PlausibleSeconds(s)) return platform::DateTime::NoDate();
  return platform::DateTime::FromSecondsSinceZero(s);
}

std::string PropsToJson(const ItemRecord& r) {
  const PropertySchema& schema = SchemaOf(r.kind);
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [index, value] : r.props) {
    const std::string& name = schema.At(index).name;
    if (auto* s = std::get_if<std::string>(&value)) {
      j[name] = *s;
    } else if (auto* d = std::get_if<platform::DateTime>(&value)) {
      j[name] = d->SecondsSinceZero();
    } else if (auto* n = std::get_if<std::int32_t>(&value)) {
      j[name] = *n;
    } else if (auto* b = std::get_if<bool>(&value)) {
      j[name] = *b;
    }
  }
  if (!r.userProps.empty()) {
    nlohmann::json& user = j[kUserPropertiesKey];
    for (const auto& [name, value] : r.userProps) user[name] = value;
  }
  // Invalid UTF-8 in a text is replaced rather than refused.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PropList PropsFromJson(ItemKind kind, const std::string& text, std::map<std::string, std::string>& userProps) {
  PropList out;
  userProps.clear();
  if (text.empty()) return out;
  if (FastPropsReader(SchemaOf(kind), text).Read(out, userProps)) return out;
  out.clear();
  userProps.clear();
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return out;
  const PropertySchema& schema = SchemaOf(kind);
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() == kUserPropertiesKey) {
      if (!it.value().is_object()) continue;
      for (auto u = it.value().begin(); u != it.value().end(); ++u) {
        if (u.value().is_string()) userProps[u.key()] = u.value().get<std::string>();
      }
      continue;
    }
    auto index = schema.IndexOf(it.key());
    if (!index) continue;
    const PropertyDef& def = schema.At(*index);
    if (def.intrinsic) continue;
    const nlohmann::json& v = it.value();
    Variant value;
    switch (def.type) {
      case PropType::kText:
        if (!v.is_string()) continue;
        value = v.get<std::string>();
        break;
      case PropType::kDate: {
        if (!v.is_number_integer()) continue;
        std::int64_t s = v.get<std::int64_t>();
        if (!PlausibleSeconds(s)) continue;
        value = platform::DateTime::FromSecondsSinceZero(s);
        break;
      }
      case PropType::kNumber: {
        if (!v.is_number_integer()) continue;
        std::int64_t n = v.get<std::int64_t>();
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) continue;
        value = static_cast<std::int32_t>(n);
        break;
      }
      case PropType::kFlag:
        if (!v.is_boolean()) continue;
        value = v.get<bool>();
        break;
    }
    SetStoredValue(out, *index, std::move(value), def.defaultValue);
  }
  return out;
}

FolderRecord FolderFromRow(const Statement& st) {
  FolderRecord f;
  f.number = ColumnNumber(st, 0);
  f.parent = ColumnNumber(st, 1);
  f.name = st.ColumnText(2);
  f.defaultItemType = st.ColumnInt64(3) == kContactItemType ? kContactItemType : kMailItemType;
  f.role = RoleFromName(st.ColumnText(4));
  f.viewXml = st.ColumnText(5);
  std::int64_t seq = st.ColumnInt64(6);
  f.seq = seq < 0 ? 0 : static_cast<std::uint64_t>(seq);
  return f;
}

ItemRecord ItemFromRow(const Statement& st) {
  ItemRecord r;
  r.number = ColumnNumber(st, 0);
  r.folder = ColumnNumber(st, 1);
  std::int64_t seq = st.ColumnInt64(2);
  r.seq = seq < 0 ? 0 : static_cast<std::uint64_t>(seq);
  r.kind = st.ColumnInt64(3) == 1 ? ItemKind::kContact : ItemKind::kMail;
  r.messageClass = st.ColumnText(4);
  r.unread = st.ColumnInt64(5) != 0;
  r.created = ColumnDate(st, 6);
  r.modified = ColumnDate(st, 7);
  r.submitted = st.ColumnInt64(8) != 0;
  r.props = PropsFromJson(r.kind, st.ColumnText(9), r.userProps);
  return r;
}

void BindItemRow(Statement& st, const ItemRecord& r) {
  st.BindInt64(1, r.folder);
  st.BindInt64(2, static_cast<std::int64_t>(r.seq));
  st.BindInt64(3, r.kind == ItemKind::kContact ? 1 : 0);
  st.BindText(4, r.messageClass);
  st.BindInt64(5, r.unread ? 1 : 0);
  st.BindInt64(6, r.created.SecondsSinceZero());
  st.BindInt64(7, r.modified.SecondsSinceZero());
  st.BindInt64(8, r.submitted ? 1 : 0);
  st.BindText(9, PropsToJson(r));
  st.BindInt64(10, r.number);
}

std::string DefaultMailViewXml() {
  return "<?xml version=\"1.0\"?>\r\n"
         "<view type=\"table\">\r\n"
         "    <viewname>Messages</viewname>\r\n"
         "    <viewstyle>table-layout:fixed;width:100%;font-family:Tahoma;font-style:normal;"
         "font-weight:normal;font-size:8pt;color:Black;font-charset:0</viewstyle>\r\n"
         "    <viewtime>0</viewtime>\r\n"
         "    <linecolor>8421504</linecolor>\r\n"
         "    <linestyle>3</linestyle>\r\n"
         "    <column>\r\n"
         "        <heading>From</heading>\r\n"
         "        <prop>urn:schemas:httpmail:fromname</prop>\r\n"
         "        <type>string</type>\r\n"
         "        <width>120</width>\r\n"
         "    </column>\r\n"
         "    <column>\r\n"
         "        <heading>Subject</heading>\r\n"
         "        <prop>urn:schemas:httpmail:subject</prop>\r\n"
         "        <type>string</type>\r\n"
         "        <width>240</width>\r\n"
         "    </column>\r\n"
         "    <column>\r\n"
         "        <heading>Received</heading>\r\n"
         "        <prop>urn:schemas:httpmail:datereceived</prop>\r\n"
         "        <type>datetime</type>\r\n"
         "        <width>110</width>\r\n"
         "    </column>\r\n"
         "    <orderby>\r\n"
         "        <order>\r\n"
         "            <heading>Received</heading>\r\n"
         "            <prop>urn:schemas:httpmail:datereceived</prop>\r\n"
         "            <type>datetime</type>\r\n"
         "            <sort>desc</sort>\r\n"
         "        </order>\r\n"
         "    </orderby>\r\n"
         "</view>\r\n";
}

const PropertySchema& SchemaOf(ItemKind kind) {
  return kind == ItemKind::kContact ? ContactSchema() : MailSchema();
}

const Variant& StoredValue(const PropList& props, std::size_t index, const Variant& fallback) {
  auto it = std::lower_bound(props.begin(), props.end(), index,
                             [](const auto& p, std::size_t i) { return p.first < i; });
  if (it != props.end() && it->first == index) return it->second;
  return fallback;
}

void SetStoredValue(PropList& props, std::size_t index, Variant value, const Variant& defaultValue) {
  auto it = std::lower_bound(props.begin(), props.end(), index,
                             [](const auto& p, std::size_t i) { return p.first < i; });
  bool present = it != props.end() && it->first == index;
  if (value == defaultValue) {
    if (present) props.erase(it);
    return;
  }
  if (present) {
    it->second = std::move(value);
  } else {
    props.insert(it, {static_cast<std::uint16_t>(index), std::move(value)});
  }
}

Variant PropertyValue(const ItemRecord& r, std::size_t index, const StoreId& store) {
  const PropertyDef& def = SchemaOf(r.kind).At(index);
  if (def.intrinsic) {
    if (def.name == "EntryID") return r.number ? FormatEntryId(store, r.number) : std::string();
    if (def.name == "MessageClass") return r.messageClass;
    if (def.name == "CreationTime") return r.created;
    if (def.name == "LastModificationTime") return r.modified;
    if (def.name == "UnRead") return r.unread;
  }
  return StoredValue(r.props, index, def.defaultValue);
}

}  // namespace host::detail
