#pragma once
// Sending through an account's SMTP server with libcurl.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/transport/account.hpp"
#include "host/transport/mail_message.hpp"

namespace host {

// How long the sender waits for the server.
struct SmtpTimeouts {
  // Connecting, TLS, the greeting, EHLO and the login together.
  std::chrono::seconds connect{15};
  // Each answer after the login (MAIL, RCPT, DATA) and above all the one
  // after the end of the data: RFC 5321 (4.5.3.2) gives the server 10
  // minutes for that one, time a server may take to check a large mail.
  // Giving up sooner would send again a mail the server has accepted.
  std::chrono::seconds reply{600};
  // The upload of the text making no progress at all (the standard's 3
  // minutes for a block of data).
  std::chrono::seconds stalled{180};
};

class SmtpSender {
 public:
  // `account` is the profile's address (login name when settings.user is
  // empty, envelope sender, and how messages name the account).
  // `stateFile` keeps what the server said of mail sizes (its SIZE, the limit
  // learned from a refusal) for the next process; empty: only this object
  // remembers.
  SmtpSender(MailServer server, AccountSettings settings, std::string account,
             std::shared_ptr<PasswordSource> password, TransferProgress progress = {},
             std::filesystem::path stateFile = {}, SmtpTimeouts timeouts = {});
  ~SmtpSender();
  SmtpSender(const SmtpSender&) = delete;
  SmtpSender& operator=(const SmtpSender&) = delete;

  // Writes the message (WriteMime, CR LF; the bcc list never in the text)
  // and hands it to the server for every envelope recipient: TLS verified
  // against the system's certificates or settings.caFile (STARTTLS required
  // on plain smtp unless loopback), AUTH with the user and password, MAIL
  // FROM the account, RCPT TO each recipient. Returns when the server
  // accepted the message. Throws TransportError with no recipient delivered
  // when anything fails, a refused recipient included (the server then got
  // no message): "Account A, sending through URL: <why>", where why is one
  // line a person can act on (wrong user name or password, unknown host,
  // TLS refused or certificate not trusted, server not reachable, recipient
  // refused: <address>, ...). A message larger than MaxMailBytes is not
  // sent at all, and one the server refuses for its size (552, 523 or the
  // status 5.3.4 or 5.2.3, at MAIL FROM or after the data) is "message too
  // large: N bytes, the server takes M" (kTooLarge; M when the server's
  // SIZE or its answer names it); the limit then goes down to M (half of N
  // when unknown), so that the same message is not uploaded again.
  void Send(const MailMessage& message, const std::vector<std::string>& envelopeRecipients);

  // The largest message sent now (MailTextBytes): the server's SIZE as last
  // seen, or the account's setting when the server names none; never more
  // than a limit learned from the server's refusal.
  std::uint64_t MaxMailBytes() const;
  // Throws the "message too large" TransportError of Send for a message of
  // `bytes` over MaxMailBytes.
  void CheckMailSize(std::uint64_t bytes) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What a server's refusal says about the message's size. `reply` is the
// reply's last line ("552 5.3.4 Message size exceeds fixed limit"),
// `refusedBytes` the size of the message it answered. A refusal for size is
// a 552 or 523 reply whose enhanced status, when it has one, is 5.3.4 or
// 5.2.3 (a 552 5.2.2 is a full mailbox), or any reply with one of those
// statuses. The limit is a number the text names as one (after "limit",
// "maximum", "size"..., or with a unit: "10240000 bytes", "10MB"), below
// `refusedBytes`.
struct SizeRefusal {
  bool tooLarge = false;
  std::optional<std::uint64_t> limit;
};
SizeRefusal ReadSizeRefusal(std::string_view reply, std::uint64_t refusedBytes);

// The SIZE an EHLO reply line advertises ("250-SIZE 10240000"): nullopt for
// another line, 0 when it names no limit.
std::optional<std::uint64_t> AdvertisedSize(std::string_view line);

}  // namespace host
