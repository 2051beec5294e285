#pragma once
// How large a mail may be: the limits every transport and the add-in hold
// mail to, named once here. A mail's size is the size of its text as it goes
// out (MailTextBytes: the MIME text with CR LF line ends), the measure of
// SMTP's SIZE.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The largest mail taken in from a mailbox (an IMAP fetch, the post office):
// a larger one is not read; it is reported and stays where it is. The
// add-in reads no larger attachment out of an arrived update mail either
// (an attachment is never larger than the mail that carries it).
inline constexpr std::uint64_t kMaxIncomingMailBytes = 512ull * 1024 * 1024;

// The largest mail sent when neither the server (its SIZE) nor the profile's
// setting names another: what many servers take (Postfix's default is
// 10,240,000).
inline constexpr std::uint64_t kDefaultOutgoingMailBytes = 10'000'000;
// The bounds of an outgoing limit. The upper one stays below the incoming
// limit by room for what servers add on the way (Received, Return-Path...),
// so that whatever one profile sends, another can take in. The lower one
// leaves a mail room for its headers and at least a few contacts.
inline constexpr std::uint64_t kMaxOutgoingMailBytes = kMaxIncomingMailBytes - 16ull * 1024 * 1024;
inline constexpr std::uint64_t kMinOutgoingMailBytes = 64ull * 1024;

// The outgoing limit a setting gives: 0 (not set) is the default; any other
// value is held within the bounds above.
constexpr std::uint64_t OutgoingLimitOfSetting(std::uint64_t setting) {
  if (setting == 0) return kDefaultOutgoingMailBytes;
  return std::clamp(setting, kMinOutgoingMailBytes, kMaxOutgoingMailBytes);
}

// The outgoing limit a server names (its SIZE, the number in a refusal):
// taken as it is, only never above kMaxOutgoingMailBytes; 0 for none.
constexpr std::uint64_t OutgoingLimitOfServer(std::uint64_t named) {
  return std::min(named, kMaxOutgoingMailBytes);
}

// "message too large: N bytes, <who> takes M", or without the limit when it is
// not known: the one reason every transport gives for a mail over its limit.
inline std::string MailTooLargeText(std::uint64_t bytes, std::optional<std::uint64_t> limit,
                                    std::string_view who = "the server") {
  std::string text = "message too large: " + std::to_string(bytes) + " bytes";
  if (limit) text.append(", ").append(who).append(" takes ").append(std::to_string(*limit));
  return text;
}

}  // namespace host
