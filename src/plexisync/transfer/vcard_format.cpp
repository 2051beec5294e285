#include "plexisync/transfer/vcard_format.hpp"

#include <glib.h>
#include <libebook-contacts/libebook-contacts.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/text.hpp"

namespace plexisync::vcard {
namespace {

// ---- What the parser says while it reads a card ----

// EVCard reports what it cannot read through GLib's log, then goes on
// without the line. The messages are collected per thread while a card is
// read; some only mean a character was taken as it stood (a note), the
// others that part of the card was lost (the card is refused).
struct ParserMessages {
  std::vector<std::string> lost;
  std::vector<std::string> notes;
};
thread_local ParserMessages* tMessages = nullptr;

bool IsNoteOnly(std::string_view message) {
  return message.find("invalid escape") != std::string_view::npos ||
         message.find("extra `.'") != std::string_view::npos;
}

void OnParserMessage(const gchar* /*domain*/, GLogLevelFlags /*level*/, const gchar* message, gpointer /*data*/) {
  if (tMessages == nullptr) return;  // outside a read: nothing of ours, dropped rather than printed
  const std::string text = message != nullptr ? message : "";
  (IsNoteOnly(text) ? tMessages->notes : tMessages->lost).push_back(text);
}

void InstallMessageHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_handler("libebook-contacts",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      OnParserMessage, nullptr);
  });
}

class MessageScope {
 public:
  explicit MessageScope(ParserMessages& m) : previous_(tMessages) { tMessages = &m; }
  ~MessageScope() { tMessages = previous_; }
  MessageScope(const MessageScope&) = delete;
  MessageScope& operator=(const MessageScope&) = delete;

 private:
  ParserMessages* previous_;
};

struct GObjectDeleter {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using VCardPtr = std::unique_ptr<EVCard, GObjectDeleter>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};

bool ValidUtf8(std::string_view s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

// ---- Cutting a file into cards ----

bool IsMarker(std::string_view line, std::string_view marker) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return platform::EqualsIgnoreCase(line, marker);
}

bool IsBlank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

struct Line {
  std::string_view text;
  std::size_t number;
};

struct RawCard {
  std::size_t line = 0;
  std::vector<std::string_view> lines;
  std::size_t bytes = 0;
  std::string refused;  // why the card is refused before parsing
};

// The parameter part of a property's first line: up to the first ":" that
// is not inside double quotes.
std::string_view NameAndParams(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) return line.substr(0, i);
  }
  return line;
}

// Whether the property line's name and parameters hold `what` (lower case).
bool ParamsHold(std::string_view line, std::string_view what) {
  return platform::FoldCase(NameAndParams(line)).find(what) != std::string::npos;
}

// The card's text for the parser: lines joined with CRLF, and each
// QUOTED-PRINTABLE value's soft line breaks ("=" ending a line) joined.
std::string CardText(const std::vector<std::string_view>& lines) {
  std::string out;
  std::size_t total = 0;
  for (auto l : lines) total += l.size() + 2;
  out.reserve(total);
  bool qp = false;  // the property being read is QUOTED-PRINTABLE
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    const bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
    if (!continuation) qp = ParamsHold(line, "quoted-printable");
    if (qp) {
      // A soft break: the value goes on at the start of the next line.
      while (!line.empty() && line.back() == '=' && i + 1 < lines.size()) {
        line.remove_suffix(1);
        out.append(line);
        line = lines[++i];
      }
    }
    out.append(line).append("\r\n");
  }
  return out;
}

std::vector<RawCard> CutIntoCards(std::string_view text, std::vector<Problem>& problems) {
  std::vector<RawCard> cards;
  RawCard current;
  std::size_t depth = 0;
  bool outsideReported = false;
  std::size_t number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    if (depth == 0) {
      if (IsMarker(line, "BEGIN:VCARD")) {
        current = RawCard{};
        current.line = number;
        current.lines.push_back(line);
        current.bytes = line.size();
        depth = 1;
        outsideReported = false;
      } else if (!IsBlank(line) && !outsideReported) {
        problems.push_back(Problem{number, "text outside any card (no BEGIN:VCARD before it)"});
        outsideReported = true;
      }
      continue;
    }
    current.bytes += line.size() + 2;
    if (current.refused.empty()) {
      if (current.bytes > kMaxCardBytes) {
        current.refused = "the card is larger than 16 MB";
        current.lines.clear();
        current.lines.shrink_to_fit();
      } else {
        current.lines.push_back(line);
      }
    }
    if (IsMarker(line, "BEGIN:VCARD")) {
      if (++depth > kMaxNesting && current.refused.empty()) current.refused = "cards nested too deep";
    } else if (IsMarker(line, "END:VCARD")) {
      if (--depth == 0) {
        if (cards.size() == kMaxCards) {
          problems.push_back(Problem{current.line, "more than 1,000,000 cards in one file: the rest is not read"});
          return cards;
        }
        cards.push_back(std::move(current));
      }
    }
  }
  if (depth > 0) problems.push_back(Problem{current.line, "the card does not end (no END:VCARD)"});
  return cards;
}

// ---- Reading one card ----

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = g_ascii_toupper(c);
  return out;
}

// Turns the parsed attributes into properties. Throws std::runtime_error
// with the reason the card cannot be taken.
std::vector<Property> TakeProperties(EVCard* card) {
  std::vector<Property> out;
  GList* attrs = e_vcard_get_attributes(card);
  if (g_list_length(attrs) > kMaxProperties) throw std::runtime_error("the card has more than 20000 properties");
  for (GList* a = attrs; a != nullptr; a = a->next) {
    auto* attr = static_cast<EVCardAttribute*>(a->data);
    Property p;
    const gchar* group = e_vcard_attribute_get_group(attr);
    p.group = group != nullptr ? group : "";
    const gchar* name = e_vcard_attribute_get_name(attr);
    p.name = Upper(name != nullptr ? name : "");
    for (GList* pl = e_vcard_attribute_get_params(attr); pl != nullptr; pl = pl->next) {
      auto* param = static_cast<EVCardAttributeParam*>(pl->data);
      Param q;
      const gchar* pname = e_vcard_attribute_param_get_name(param);
      q.name = Upper(pname != nullptr ? pname : "");
      for (GList* v = e_vcard_attribute_param_get_values(param); v != nullptr; v = v->next) {
        const std::string_view value = v->data != nullptr ? static_cast<const char*>(v->data) : "";
        // vCard 4.0 quotes lists: TYPE="work,voice".
        std::size_t start = 0;
        while (true) {
          const std::size_t comma = value.find(',', start);
          q.values.emplace_back(value.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                    : comma - start));
          if (comma == std::string_view::npos) break;
          start = comma + 1;
        }
      }
      p.params.push_back(std::move(q));
    }
    GList* decoded = e_vcard_attribute_get_values_decoded(attr);
    for (GList* v = decoded; v != nullptr; v = v->next) {
      const auto* s = static_cast<const GString*>(v->data);
      p.values.emplace_back(s != nullptr ? std::string(s->str, s->len) : std::string());
    }
    // PHOTO, LOGO, SOUND and KEY are binary data: they are not read as text.
    const bool binary = p.name == "PHOTO" || p.name == "LOGO" || p.name == "SOUND" || p.name == "KEY";
    if (!binary) {
      for (const auto& v : p.values) {
        if (v.find('\0') != std::string::npos || !ValidUtf8(v)) {
          throw std::runtime_error("the value of " + p.name + " is not UTF-8 text (its CHARSET is missing or wrong)");
        }
      }
    }
    for (const auto& q : p.params) {
      for (const auto& v : q.values) {
        if (!ValidUtf8(v)) throw std::runtime_error("a parameter of " + p.name + " is not UTF-8 text");
      }
    }
    if (!ValidUtf8(p.group) || !ValidUtf8(p.name)) throw std::runtime_error("a property name is not UTF-8 text");
    out.push_back(std::move(p));
  }
  return out;
}

// Bytes that are not UTF-8 are only taken where the property names its
// character set (vCard 2.1); anywhere else the card is refused rather than
// read with replacement characters.
void RequireUtf8(const RawCard& raw) {
  bool charset = false;
  for (std::size_t i = 0; i < raw.lines.size(); ++i) {
    const std::string_view line = raw.lines[i];
    const bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
    if (!continuation) charset = ParamsHold(line, "charset=");
    if (!charset && !ValidUtf8(line)) {
      throw std::runtime_error("line " + std::to_string(raw.line + i) +
                               " is not UTF-8 text and names no CHARSET");
    }
  }
}

// Whether a logical (unfolded) line is a property EVCard reads whole:
// [group.]NAME, then ";"-parameters (NAME, or NAME=value[,value...] with
// quoted or plain values), then ":". EVCard drops a line that is not and
// goes on (and loses memory doing it): such a card is refused here first.
bool IsPropertyLine(std::string_view line) {
  const auto word = [&](std::size_t& i) {
    const std::size_t start = i;
    while (i < line.size() && (g_ascii_isalnum(line[i]) || line[i] == '-' || line[i] == '_')) ++i;
    return i > start;
  };
  std::size_t i = 0;
  if (!word(i)) return false;
  if (i < line.size() && line[i] == '.') {
    ++i;
    if (!word(i)) return false;
  }
  while (i < line.size() && line[i] == ';') {
    ++i;
    if (!word(i)) return false;
    if (i < line.size() && line[i] == '=') {
      do {
        ++i;
        if (i < line.size() && line[i] == '"') {
          const std::size_t close = line.find('"', i + 1);
          if (close == std::string_view::npos) return false;
          i = close + 1;
        } else {
          while (i < line.size() && std::string_view(";:,\"").find(line[i]) == std::string_view::npos &&
                 (static_cast<unsigned char>(line[i]) >= 0x20 || line[i] == '\t')) {
            ++i;
          }
        }
      } while (i < line.size() && line[i] == ',');
    }
  }
  return i < line.size() && line[i] == ':';
}

void RequireProperties(const std::string& text, std::size_t firstLine) {
  std::size_t pos = 0, number = 0, logicalStart = 0;
  std::string logical;
  bool open = false;
  const auto check = [&] {
    if (open && !logical.empty() && !IsPropertyLine(logical)) {
      throw std::runtime_error("line " + std::to_string(firstLine + logicalStart - 1) +
                               " is not a property (NAME;PARAM=value:value)");
    }
  };
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    const std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
    pos = end == std::string::npos ? text.size() : end + 2;
    ++number;
    if (line.find('\r') != std::string_view::npos) {
      throw std::runtime_error("line " + std::to_string(firstLine + number - 1) + " holds a lone carriage return");
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      logical.append(line.substr(1));
      continue;
    }
    check();
    logical.assign(line);
    logicalStart = number;
    open = true;
  }
  check();
}

Card ReadOne(const RawCard& raw) {
  RequireUtf8(raw);
  const std::string text = CardText(raw.lines);
  RequireProperties(text, raw.line);
  if (text.find('\0') != std::string::npos) throw std::runtime_error("the card holds a NUL byte");
  InstallMessageHandler();
  ParserMessages messages;
  Card card;
  card.line = raw.line;
  {
    MessageScope scope(messages);
    VCardPtr parsed(e_vcard_new());
    e_vcard_construct_full(parsed.get(), text.c_str(), static_cast<gssize>(text.size()), nullptr);
    card.props = TakeProperties(parsed.get());
  }
  if (!messages.lost.empty()) throw std::runtime_error("cannot be read: " + messages.lost.front());
  for (auto& n : messages.notes) card.notes.push_back("read as it stands: " + n);
  if (const Property* v = card.Find("VERSION"); v != nullptr) card.version = platform::Trim(v->Joined());
  return card;
}

// ---- Writing ----

bool IsListProperty(std::string_view name) { return name == "CATEGORIES" || name == "NICKNAME"; }

std::string Escape4(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ',': out += "\\,"; break;
      case ';': out += "\\;"; break;
      case '\n': out += "\\n"; break;
      case '\r':
        out += "\\n";
        if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
        break;
      default: out += c;
    }
  }
  return out;
}

std::string ParamValue4(std::string_view value) {
  // A value with ":", ";" or "," is quoted; a double quote cannot be written
  // in a parameter and becomes a single one; line breaks become blanks.
  std::string v;
  v.reserve(value.size());
  for (char c : value) v += c == '"' ? '\'' : (c == '\r' || c == '\n') ? ' ' : c;
  if (v.find_first_of(":;,") != std::string::npos) return '"' + v + '"';
  return v;
}

// Folds a logical line at 75 octets, never inside a UTF-8 sequence.
void AppendFolded(std::string& out, std::string_view line) {
  std::size_t width = 75;
  while (line.size() > width) {
    std::size_t cut = width;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.append(line.substr(0, cut)).append("\r\n ");
    line.remove_prefix(cut);
    width = 74;  // the blank that starts a folded line counts
  }
  out.append(line).append("\r\n");
}

std::string Write40(const std::vector<Property>& props) {
  std::string out = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
  std::string line;
  for (const auto& p : props) {
    if (p.name == "VERSION" || p.name == "BEGIN" || p.name == "END") continue;
    line.clear();
    if (!p.group.empty()) line.append(p.group).append(".");
    line.append(p.name);
    for (const auto& q : p.params) {
      line.append(";").append(q.name).append("=");
      for (std::size_t i = 0; i < q.values.size(); ++i) {
        if (i > 0) line.append(",");
        line.append(ParamValue4(q.values[i]));
      }
    }
    line.append(":");
    const char separator = IsListProperty(p.name) ? ',' : ';';
    for (std::size_t i = 0; i < p.values.size(); ++i) {
      if (i > 0) line += separator;
      line.append(Escape4(p.values[i]));
    }
    AppendFolded(out, line);
  }
  out.append("END:VCARD\r\n");
  return out;
}

std::string Write30(const std::vector<Property>& props) {
  VCardPtr card(e_vcard_new());
  for (const auto& p : props) {
    if (p.name == "VERSION" || p.name == "BEGIN" || p.name == "END") continue;
    EVCardAttribute* attr = e_vcard_attribute_new(p.group.empty() ? nullptr : p.group.c_str(), p.name.c_str());
    for (const auto& q : p.params) {
      EVCardAttributeParam* param = e_vcard_attribute_param_new(q.name.c_str());
      for (const auto& v : q.values) e_vcard_attribute_param_add_value(param, v.c_str());
      e_vcard_attribute_add_param(attr, param);
    }
    // An ENCODING=b property carries its value as given (already base64).
    for (const auto& v : p.values) e_vcard_attribute_add_value(attr, v.c_str());
    e_vcard_append_attribute(card.get(), attr);
  }
  std::unique_ptr<gchar, GFreeDeleter> text(e_vcard_to_string(card.get(), EVC_FORMAT_VCARD_30));
  // EVCard folds after 75 characters; lines may hold 75 octets: its lines
  // are joined and folded again by octets.
  const std::string_view written = text ? std::string_view(text.get()) : std::string_view();
  std::string out;
  out.reserve(written.size() + written.size() / 64 * 3 + 2);
  std::string logical;
  std::size_t pos = 0;
  while (pos < written.size()) {
    std::size_t end = written.find("\r\n", pos);
    if (end == std::string_view::npos) end = written.size();
    const std::string_view line = written.substr(pos, end - pos);
    pos = end + 2;
    if (!line.empty() && line.front() == ' ') {
      logical.append(line.substr(1));
      continue;
    }
    if (!logical.empty()) AppendFolded(out, logical);
    logical.assign(line);
  }
  if (!logical.empty()) AppendFolded(out, logical);
  return out;
}

}  // namespace

bool Property::HasType(std::string_view type) const {
  for (const auto& q : params) {
    if (q.name == "TYPE") {
      for (const auto& v : q.values) {
        if (platform::EqualsIgnoreCase(platform::Trim(v), type)) return true;
      }
    }
  }
  return false;
}

const Param* Property::FindParam(std::string_view name) const {
  for (const auto& q : params) {
    if (q.name == name) return &q;
  }
  return nullptr;
}

std::string Property::Joined(char separator) const {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += separator;
    out += values[i];
  }
  return out;
}

const Property* Card::Find(std::string_view name) const {
  for (const auto& p : props) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

ReadResult ReadCards(std::string_view text) {
  ReadResult result;
  // A UTF-8 byte order mark is not part of the first line.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  for (auto& raw : CutIntoCards(text, result.problems)) {
    if (!raw.refused.empty()) {
      result.problems.push_back(Problem{raw.line, raw.refused});
      continue;
    }
    try {
      result.cards.push_back(ReadOne(raw));
    } catch (const std::exception& e) {
      result.problems.push_back(Problem{raw.line, e.what()});
    }
  }
  std::stable_sort(result.problems.begin(), result.problems.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
  return result;
}

std::string WriteCard(const std::vector<Property>& props, Version version) {
  return version == Version::k40 ? Write40(props) : Write30(props);
}

}  // namespace plexisync::vcard
