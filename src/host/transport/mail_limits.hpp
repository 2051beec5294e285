#pragma once
// How large a mail may be: the limits every transport and the add-in hold
// mail to, named once here.
#include <cstdint>
#include <limits>

namespace host {

// The largest mail taken in from a mailbox (an IMAP fetch, the post office):
// a larger one is not read; it is reported and stays where it is.
inline constexpr std::uint64_t kMaxIncomingMailBytes = 512ull * 1024 * 1024;
// The largest attachment the add-in reads out of an arrived update mail: a
// mail with a larger one stays in the Inbox and is logged.
inline constexpr std::uint64_t kMaxIncomingAttachmentBytes = 64ull * 1024 * 1024;
// The largest mail handed to a transport for sending: none so far, any size
// goes out.
inline constexpr std::uint64_t kMaxOutgoingMailBytes = std::numeric_limits<std::uint64_t>::max();

}  // namespace host
