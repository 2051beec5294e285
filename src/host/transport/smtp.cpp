#include "host/transport/smtp.hpp"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "host/transport/mail_limits.hpp"
#include "host/transport/mime.hpp"
#include "host/transport/transport.hpp"
#include "platform/text.hpp"
#include "platform/textfile.hpp"

namespace host {
namespace {

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  void Append(const std::string& s) {
    curl_slist* next = curl_slist_append(list, s.c_str());
    if (!next) throw std::bad_alloc();
    list = next;
  }
};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number of a run of at most 18 digits; nullopt for anything else.
std::optional<std::uint64_t> Decimal(std::string_view s) {
  if (!AllDigits(s) || s.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// A word without the punctuation around it, in lower case.
std::string Bare(std::string_view w) {
  auto punct = [](char c) { return std::strchr("()[]<>{}:;,.=\"'", c) != nullptr; };
  while (!w.empty() && punct(w.front())) w.remove_prefix(1);
  while (!w.empty() && punct(w.back())) w.remove_suffix(1);
  return platform::FoldCase(w);
}

// How many bytes a unit after a number stands for; nullopt for no unit of
// size. Where a unit may mean 1000 or 1024, the smaller.
std::optional<std::uint64_t> UnitBytes(std::string_view unit) {
  static const std::pair<const char*, std::uint64_t> kUnits[] = {
      {"b", 1},          {"byte", 1},          {"bytes", 1},       {"octet", 1},  {"octets", 1},
      {"k", 1000},       {"kb", 1000},         {"kib", 1024},      {"m", 1000000}, {"mb", 1000000},
      {"mib", 1048576},  {"g", 1000000000},    {"gb", 1000000000}, {"gib", 1073741824},
  };
  for (const auto& [name, bytes] : kUnits) {
    if (unit == name) return bytes;
  }
  return std::nullopt;
}

// Words that say the number after them is a size limit; and words passed
// over between the two ("limit of", "size is").
bool NamesLimit(std::string_view w) {
  return w == "limit" || w == "limits" || w == "maximum" || w == "max" || w == "size" || w == "limited" ||
         w == "exceeds" || w == "exceeded" || w == "allowed";
}
bool Filler(std::string_view w) { return w == "of" || w == "is" || w == "to" || w == "than" || w.empty(); }

// The first size limit the reply text names below `below`.
std::optional<std::uint64_t> NamedLimit(std::string_view text, std::uint64_t below) {
  const std::vector<std::string_view> words = Words(text);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string word = Bare(words[i]);
    std::size_t digits = 0;
    while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9') ++digits;
    const auto number = Decimal(std::string_view(word).substr(0, digits));
    if (!number) continue;
    std::string unit = word.substr(digits);
    if (unit.empty() && i + 1 < words.size() && UnitBytes(Bare(words[i + 1]))) unit = Bare(words[i + 1]);
    std::uint64_t scale = 1;
    if (!unit.empty()) {
      const auto bytes = UnitBytes(unit);
      if (!bytes) continue;  // part of another token ("20020a05"), or not a size
      scale = *bytes;
    } else {
      // A bare number counts only where the words before it name a limit.
      std::size_t j = i;
      while (j > 0 && Filler(Bare(words[j - 1]))) --j;
      if (j == 0 || !NamesLimit(Bare(words[j - 1]))) continue;
    }
    if (*number > std::numeric_limits<std::uint64_t>::max() / scale) continue;
    const std::uint64_t limit = *number * scale;
    if (limit > 0 && limit < below) return limit;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> AdvertisedSize(std::string_view line) {
  const std::string l = Trim(line);
  if (l.size() < 8 || !AllDigits(std::string_view(l).substr(0, 3)) || (l[3] != '-' && l[3] != ' ')) return std::nullopt;
  const std::vector<std::string_view> words = Words(std::string_view(l).substr(4));
  if (words.empty() || platform::FoldCase(words[0]) != "size") return std::nullopt;
  if (words.size() < 2) return 0;
  return Decimal(words[1]).value_or(0);
}

SizeRefusal ReadSizeRefusal(std::string_view reply, std::uint64_t refusedBytes) {
  SizeRefusal out;
  const std::string line = Trim(reply);
  if (line.size() < 3 || !AllDigits(std::string_view(line).substr(0, 3))) return out;
  const int code = std::stoi(line.substr(0, 3));
  std::string_view rest = std::string_view(line).substr(std::min<std::size_t>(4, line.size()));
  // An enhanced status "c.s.d" at the start of the text.
  const std::vector<std::string_view> words = Words(rest);
  std::optional<std::array<int, 3>> status;
  if (!words.empty()) {
    // Three numbers separated by two dots.
    const std::string_view w = words[0];
    const std::size_t first = w.find('.');
    const std::size_t second = first == std::string_view::npos ? first : w.find('.', first + 1);
    if (second != std::string_view::npos && w.find('.', second + 1) == std::string_view::npos) {
      const auto c = Decimal(w.substr(0, first));
      const auto s = Decimal(w.substr(first + 1, second - first - 1));
      const auto d = Decimal(w.substr(second + 1));
      if (c && s && d && *c < 10 && *s < 1000 && *d < 1000) {
        status = std::array<int, 3>{static_cast<int>(*c), static_cast<int>(*s), static_cast<int>(*d)};
      }
    }
  }
  if (status) {
    const auto& [cls, subject, detail] = *status;
    out.tooLarge = cls == 5 && ((subject == 3 && detail == 4) || (subject == 2 && detail == 3));
  } else {
    out.tooLarge = code == 552 || code == 523;
  }
  if (out.tooLarge) out.limit = NamedLimit(rest, refusedBytes);
  return out;
}

struct SmtpSender::Impl {
  MailServer server;
  AccountSettings settings;
  std::string account;
  std::shared_ptr<PasswordSource> password;
  TransferProgress progress;
  std::filesystem::path stateFile;
  SmtpTimeouts timeouts;
  // What the server said of mail sizes: its SIZE as last seen (0: none) and
  // the limit learned from its refusal of a message for size (0: none).
  std::uint64_t advertised = 0;
  std::uint64_t learned = 0;

  // One send's state, seen by the callbacks.
  struct Transfer {
    std::string_view text;
    std::size_t offset = 0;
    // The last SMTP command sent, by its kind ("RCPT", "MAIL", "DATA",
    // "AUTH"...; never its text) and the server's last reply line.
    std::string lastCommand;
    std::string lastReply;
    // The recipient of the last RCPT TO.
    std::string lastRecipient;
    // The first reply that refused something (4xx, 5xx), with the command
    // and recipient it answered: libcurl ends with QUIT, whose reply would
    // hide it.
    std::string refusal, refusedCommand, refusedRecipient;
    // Whether an EHLO was answered, and the SIZE its answer advertised (0:
    // none). After STARTTLS the second EHLO's answer counts.
    bool ehloSeen = false;
    std::uint64_t ehloSize = 0;
    // The upload was stopped: the text is larger than the SIZE, or it made
    // no progress for too long.
    bool overSize = false;
    bool stalled = false;
    // Progress of the upload, for telling a stall: since the first read.
    bool uploading = false;
    std::uint64_t lastSent = 0;
    std::size_t lastOffset = 0;
    std::chrono::steady_clock::time_point lastChange;
    std::chrono::seconds stallLimit{0};
    const TransferProgress* progress = nullptr;
    std::uint64_t reported = ~std::uint64_t{0};
  };

  static size_t Read(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->uploading) {
      // The server's SIZE is known by now: nothing of a larger text goes out,
      // whatever the server said to MAIL FROM ... SIZE=.
      if (t->ehloSize != 0 && t->text.size() > t->ehloSize) {
        t->overSize = true;
        return CURL_READFUNC_ABORT;
      }
      t->uploading = true;
      t->lastChange = std::chrono::steady_clock::now();
    }
    const std::size_t n = std::min(size * count, t->text.size() - t->offset);
    std::memcpy(buffer, t->text.data() + t->offset, n);
    t->offset += n;
    return n;
  }

  static int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view text(data, size);
    if (type == CURLINFO_HEADER_OUT) {
      // Only the commands whose refusal is told apart are kept; anything
      // else (an AUTH command and the base64 lines that continue it) is
      // recorded as "AUTH" and never with its text.
      const std::string line = Trim(text.substr(0, text.find('\n')));
      const std::string lower = platform::FoldCase(line);
      if (lower.starts_with("rcpt to:")) {
        t->lastCommand = "RCPT";
        std::string addr = Trim(line.substr(8));
        if (addr.size() >= 2 && addr.front() == '<' && addr.back() == '>') addr = addr.substr(1, addr.size() - 2);
        t->lastRecipient = platform::OneLine(addr);
      } else if (lower.starts_with("mail from:")) {
        t->lastCommand = "MAIL";
      } else if (lower == "data" || lower == "starttls" || lower == "quit" || lower == "rset" || lower == "noop") {
        t->lastCommand = lower == "data" ? "DATA" : lower;
      } else if (lower.starts_with("ehlo ") || lower.starts_with("helo ")) {
        t->lastCommand = "EHLO";
        t->ehloSeen = true;
        t->ehloSize = 0;
      } else if (!line.empty()) {
        t->lastCommand = "AUTH";
      }
    } else if (type == CURLINFO_HEADER_IN) {
      // A reply may span lines ("250-..."); its last line ends it.
      std::string_view rest = text;
      while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string line = Trim(rest.substr(0, nl));
        if (!line.empty()) {
          t->lastReply = platform::OneLine(line);
          if (t->lastCommand == "EHLO") {
            if (auto advertised = AdvertisedSize(line)) t->ehloSize = *advertised;
          }
          const bool final = line.size() >= 3 && (line.size() == 3 || line[3] == ' ');
          if (final && t->refusal.empty() && (line[0] == '4' || line[0] == '5')) {
            t->refusal = t->lastReply;
            t->refusedCommand = t->lastCommand;
            t->refusedRecipient = t->lastRecipient;
          }
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
    }
    return 0;
  }

  static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->progress && *t->progress) {
      // In bytes of the message; libcurl's own count includes the dots it
      // doubles at line starts.
      const auto done = static_cast<std::uint64_t>(t->offset);
      if (done != t->reported) {
        t->reported = done;
        (*t->progress)("Sending", done, t->text.size());
      }
    }
    // An upload that stops moving ends after the stall limit. Once the whole
    // text is out, the wait for the server's answer is the reply timeout's:
    // libcurl's own low-speed limit would end that wait too.
    if (t->uploading) {
      const auto now = std::chrono::steady_clock::now();
      const auto sent = static_cast<std::uint64_t>(std::max<curl_off_t>(ulnow, 0));
      if (sent != t->lastSent || t->offset != t->lastOffset) {
        t->lastSent = sent;
        t->lastOffset = t->offset;
        t->lastChange = now;
      } else if ((t->offset < t->text.size() || ulnow < ultotal) && now - t->lastChange >= t->stallLimit) {
        t->stalled = true;
        return 1;
      }
    }
    return 0;
  }

  std::string Prefix() const { return "Account " + account + ", sending through " + server.Url() + ": "; }

  [[noreturn]] void Fail(TransportFailure kind, const std::string& why) const {
    throw TransportError(kind, Prefix() + why);
  }

  // ---- the limits ----

  std::uint64_t Limit() const {
    std::uint64_t limit = advertised != 0 ? OutgoingLimitOfServer(advertised) : settings.OutgoingLimit();
    if (learned != 0) limit = std::min(limit, learned);
    return limit;
  }

  void CheckSize(std::uint64_t bytes) const {
    const std::uint64_t limit = Limit();
    if (bytes <= limit) return;
    // The server named the limit (its SIZE or its refusal), or the account's
    // setting did.
    const bool fromServer = learned == limit || (advertised != 0 && OutgoingLimitOfServer(advertised) == limit);
    Fail(TransportFailure::kTooLarge, MailTooLargeText(bytes, limit, fromServer ? "the server" : "the account"));
  }

  // The state file belongs to the server, the login and the setting: when any
  // of them changes, what was learned is forgotten.
  std::string Identity() const {
    return server.Url() + " " + (settings.user.empty() ? account : settings.user) + " " +
           std::to_string(settings.OutgoingLimit());
  }

  void LoadState() {
    if (stateFile.empty() || !platform::FileExists(stateFile)) return;
    try {
      const nlohmann::json j = nlohmann::json::parse(platform::ReadTextFile(stateFile, 64 * 1024), nullptr, false);
      if (!j.is_object() || j.value("server", std::string()) != Identity()) return;
      auto number = [&](const char* name) -> std::uint64_t {
        return j.contains(name) && j[name].is_number_unsigned() ? j[name].get<std::uint64_t>() : 0;
      };
      advertised = number("size");
      learned = number("learned");
    } catch (const std::exception&) {
      // A state file that cannot be read is as good as none.
    }
  }

  // Keeps what was learned for the next process; should that fail, this one
  // still remembers it.
  void SaveState() const {
    if (stateFile.empty()) return;
    try {
      nlohmann::json j = {{"server", Identity()}};
      if (advertised != 0) j["size"] = advertised;
      if (learned != 0) j["learned"] = learned;
      platform::WriteTextFile(stateFile, j.dump(2) + "\n");
    } catch (const std::exception&) {
    }
  }

  // After the server refused a message of `bytes` for its size: the limit it
  // named, else its SIZE when that is below the message; nullopt when it
  // named none. The limit goes down to it, or to half the message when none
  // was named, so that a few refusals at most find a size that goes.
  std::optional<std::uint64_t> LearnRefusal(std::uint64_t bytes, const SizeRefusal& refusal, const Transfer& t) {
    std::optional<std::uint64_t> named = refusal.limit;
    if (!named && t.ehloSize != 0 && t.ehloSize < bytes) named = t.ehloSize;
    const std::uint64_t next =
        named ? OutgoingLimitOfServer(*named) : std::max<std::uint64_t>(bytes / 2, kMinOutgoingMailBytes);
    learned = learned == 0 ? next : std::min(learned, next);
    return named;
  }

  struct Failure {
    TransportFailure kind;
    std::string why;
  };

  Failure Why(CURLcode code, long response, const Transfer& t, const char* errorBuffer) {
    const std::string detail = platform::OneLine(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    const std::string& reply = t.refusal.empty() ? t.lastReply : t.refusal;
    const std::string said = reply.empty() ? "" : " (the server said: " + reply + ")";
    const std::uint64_t bytes = t.text.size();
    constexpr TransportFailure kTransient = TransportFailure::kTransient;
    if (t.overSize) {
      // The SIZE just seen is the limit from now on (see Send).
      return {TransportFailure::kTooLarge, MailTooLargeText(bytes, t.ehloSize)};
    }
    if (t.stalled) {
      return {kTransient, "server not reachable: the upload made no progress for " +
                              std::to_string(timeouts.stalled.count()) + " seconds"};
    }
    switch (code) {
      case CURLE_LOGIN_DENIED:
        return {kTransient, "wrong user name or password" + said};
      case CURLE_COULDNT_RESOLVE_HOST:
        return {kTransient, "unknown host " + server.host};
      case CURLE_COULDNT_CONNECT:
        return {kTransient, "server not reachable: nothing answers at " + server.host + " port " +
                                std::to_string(server.port) + " (" + detail + ")"};
      case CURLE_OPERATION_TIMEDOUT:
        return {kTransient, "server not reachable: no answer in time (" + detail + ")"};
      case CURLE_USE_SSL_FAILED:
        return {kTransient, "TLS refused: the server does not offer STARTTLS" + said};
      case CURLE_PEER_FAILED_VERIFICATION:
        return {kTransient, std::string("certificate not trusted: ") + detail +
                                (settings.caFile.empty() ? "" : " (trusted certificates: " + settings.caFile + ")")};
      case CURLE_SSL_CACERT_BADFILE:
        return {kTransient, "the CA file cannot be used: " +
                                (settings.caFile.empty() ? detail : settings.caFile + " (" + detail + ")")};
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_SSL_SHUTDOWN_FAILED:
      case CURLE_SSL_CRL_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_CLIENTCERT:
        return {kTransient, "TLS failed: " + detail};
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_WEIRD_SERVER_REPLY:
        if (!t.refusal.empty() || response >= 400) {
          const std::string& cmd = t.refusal.empty() ? t.lastCommand : t.refusedCommand;
          // A 5xx answer refuses for good; a 4xx one asks to try later.
          const TransportFailure kind = (!reply.empty() && reply[0] == '5') || (reply.empty() && response >= 500)
                                            ? TransportFailure::kRefused
                                            : kTransient;
          if (cmd == "RCPT") {
            return {kind, "recipient refused: " + (t.refusal.empty() ? t.lastRecipient : t.refusedRecipient) + said};
          }
          const bool aboutTheMessage = cmd == "MAIL" || cmd == "DATA" || t.offset > 0;
          if (aboutTheMessage) {
            const SizeRefusal size = ReadSizeRefusal(reply, bytes);
            if (size.tooLarge) {
              const std::optional<std::uint64_t> named = LearnRefusal(bytes, size, t);
              return {TransportFailure::kTooLarge, MailTooLargeText(bytes, named) + said};
            }
          }
          if (cmd == "MAIL") return {kind, "sender refused: " + account + said};
          if (cmd == "DATA" || t.offset > 0) return {kind, "message refused" + said};
          if (cmd == "AUTH") return {kind, "login refused" + said};
          if (cmd == "starttls") return {kind, "TLS refused" + said};
        }
        return {kTransient, "connection failed: " + detail + said};
      default:
        return {kTransient, detail + said};
    }
  }
};

SmtpSender::SmtpSender(MailServer server, AccountSettings settings, std::string account,
                       std::shared_ptr<PasswordSource> password, TransferProgress progress,
                       std::filesystem::path stateFile, SmtpTimeouts timeouts)
    : impl_(std::make_unique<Impl>(Impl{std::move(server), std::move(settings), std::move(account),
                                        std::move(password), std::move(progress), std::move(stateFile), timeouts})) {
  GlobalInit();
  impl_->LoadState();
}

SmtpSender::~SmtpSender() = default;

std::uint64_t SmtpSender::MaxMailBytes() const { return impl_->Limit(); }

void SmtpSender::CheckMailSize(std::uint64_t bytes) const { impl_->CheckSize(bytes); }

void SmtpSender::Send(const MailMessage& message, const std::vector<std::string>& envelopeRecipients) {
  Impl& m = *impl_;
  // Every recipient is checked before anything goes out.
  std::vector<std::string> recipients, invalid;
  std::set<std::string> seen;
  for (const std::string& r : envelopeRecipients) {
    std::string address = Trim(r);
    if (address.empty()) continue;
    if (!IsMailAddress(address)) {
      invalid.push_back(address);
      continue;
    }
    if (seen.insert(platform::FoldCase(address)).second) recipients.push_back(std::move(address));
  }
  if (!invalid.empty()) {
    std::string list;
    for (const std::string& a : invalid) list += (list.empty() ? "\"" : "\", \"") + platform::OneLine(a);
    throw TransportError(TransportFailure::kRefused, "The message was not sent: not an e-mail address: " + list + "\"");
  }
  if (recipients.empty()) throw TransportError(TransportFailure::kRefused, "The message has no recipients.");
  if (!IsMailAddress(m.account)) {
    m.Fail(TransportFailure::kRefused,
           "the account's address " + platform::OneLine(m.account) + " is not an e-mail address");
  }

  const std::string text = WriteMime(message, MimeNewline::Crlf);
  m.CheckSize(text.size());
  const std::string user = m.settings.user.empty() ? m.account : m.settings.user;
  const std::string& password = m.password->Get();

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) m.Fail(TransportFailure::kTransient, "libcurl cannot start");
  CURL* h = curl.get();
  Impl::Transfer t;
  t.text = text;
  t.progress = &m.progress;
  t.stallLimit = m.timeouts.stalled;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  CurlSlist rcpt;
  for (const std::string& r : recipients) rcpt.Append("<" + r + ">");
  const std::string url = m.server.Url();
  const std::string from = "<" + m.account + ">";

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (!m.server.implicitTls) {
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(m.server.loopback ? CURLUSESSL_TRY : CURLUSESSL_ALL));
  }
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!m.settings.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, m.settings.caFile.c_str());
  curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.list);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &Impl::Read);
  curl_easy_setopt(h, CURLOPT_READDATA, &t);
  // Known in advance, so that MAIL FROM carries SIZE= where the server
  // advertises SIZE, and a server refuses a message too large before it is
  // uploaded.
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m.timeouts.connect.count()));
  // No low-speed limit: it would also end the wait for the answer after the
  // data; a stalled upload is told by the progress callback instead.
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(m.timeouts.reply.count()));
  // The protocol exchange is watched to tell which command the server refused.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Impl::Debug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = curl_easy_perform(h);
  long response = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response);
  // Nothing of the password stays in libcurl's handle longer than needed.
  curl_easy_setopt(h, CURLOPT_PASSWORD, "");
  const std::uint64_t advertisedBefore = m.advertised, learnedBefore = m.learned;
  if (t.ehloSeen && t.lastCommand != "EHLO") m.advertised = t.ehloSize;
  std::optional<Impl::Failure> failure;
  if (rc != CURLE_OK) {
    if (rc == CURLE_LOGIN_DENIED) m.password->Forget();
    failure = m.Why(rc, response, t, errorBuffer);
  }
  if (m.advertised != advertisedBefore || m.learned != learnedBefore) m.SaveState();
  if (failure) m.Fail(failure->kind, failure->why);
}

}  // namespace host
