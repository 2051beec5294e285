/*
 * Routes one profile's mail between its own servers and the machine's post office. The constructor
 * parses the account's SMTP and IMAP addresses and builds a sender or mailbox only for each one
 * that is set, both sharing one password source. Sending and size checks go to SMTP when it
 * exists, else to the post office. Fetching and permanent removal go to IMAP only for the
 * account's own address, and to the post office otherwise.
 */
#include "host/transport/account_transport.hpp"

#include <utility>

#include "host/transport/imap.hpp"
#include "host/transport/post_office.hpp"
#include "host/transport/smtp.hpp"

namespace host {
namespace {

bool SameAddress(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

AccountTransport::AccountTransport(std::string address, AccountSettings settings,
                                   std::filesystem::path postOfficeDir, std::filesystem::path stateFile,
                                   PasswordPrompt prompt, TransferProgress progress,
                                   std::filesystem::path smtpStateFile)
    : address_(std::move(address)),
      postOffice_(std::make_unique<PostOfficeTransport>(std::move(postOfficeDir), settings.OutgoingLimit())) {
  std::optional<MailServer> smtp, imap;
  // ParseMailServer throws std::invalid_argument on a bad address, which leaves the constructor
  // with no object made.
  if (!settings.smtpUrl.empty()) smtp = ParseMailServer(settings.smtpUrl, ServerKind::kSmtp);
  if (!settings.imapUrl.empty()) imap = ParseMailServer(settings.imapUrl, ServerKind::kImap);
  // With neither server set, smtp_ and imap_ stay null, so every call below falls through to the
  // post office.
  if (!smtp && !imap) return;
  // One password for both servers, found at most once per object: the
  // prompt names the server asked first.
  const std::string promptUrl = imap ? imap->Url() : smtp->Url();
  auto password = std::make_shared<PasswordSource>(address_, settings.passwordCommand, std::move(prompt),
                                                   smtp && imap ? smtp->Url() + ", " + imap->Url() : promptUrl);
  if (smtp) {
    smtp_ = std::make_unique<SmtpSender>(*smtp, settings, address_, password, progress, std::move(smtpStateFile));
  }
  if (imap) imap_ = std::make_unique<ImapMailbox>(*imap, settings, address_, password, std::move(stateFile), progress);
}

AccountTransport::~AccountTransport() = default;

void AccountTransport::Send(const MailMessage& message, const std::vector<std::string>& envelopeRecipients) {
  if (smtp_) {
    smtp_->Send(message, envelopeRecipients);
  } else {
    postOffice_->Send(message, envelopeRecipients);
  }
}

std::uint64_t AccountTransport::MaxMailBytes() const {
  return smtp_ ? smtp_->MaxMailBytes() : postOffice_->MaxMailBytes();
}

void AccountTransport::CheckMailSize(std::uint64_t bytes) const {
  if (smtp_) {
    smtp_->CheckMailSize(bytes);
  } else {
    postOffice_->CheckMailSize(bytes);
  }
}

std::unique_ptr<FetchedMail> AccountTransport::Fetch(const std::string& mailboxAddress) {
  // Any other mailbox address, even with IMAP configured, is read from the post office.
  if (imap_ && SameAddress(mailboxAddress, address_)) return imap_->Fetch();
  return postOffice_->Fetch(mailboxAddress);
}

std::vector<std::string> AccountTransport::RemoveForGood(const std::string& mailboxAddress,
                                                         const std::vector<std::string>& keys) {
  // Routed exactly like Fetch, so keys are removed from the same place they were fetched from.
  if (imap_ && SameAddress(mailboxAddress, address_)) return imap_->Remove(keys);
  return postOffice_->RemoveForGood(mailboxAddress, keys);
}

}  // namespace host
