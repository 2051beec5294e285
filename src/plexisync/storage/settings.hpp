#pragma once
// The settings kept under the profile key, as typed values: the options the
// options window edits, the user's own addresses and the layout version.
// This is the one place that knows their key-store names ("Send_Updated",
// "Kiek", "GMT", "MyMails", ...) and how each is stored; everything else
// reads and writes them through the routines below.
//
// Two of them are also "in force" while the add-in runs: the options
// (GMTTime converts with the GMT difference in force, a send asks first
// unless "Send only updated items" is in force) and the own-address list
// (Is_MyMail). While the options window (or the own-address window) is
// loaded, what its controls show is in force, also before "OK" stores it;
// otherwise the stored values are, read on first use.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/datetime.hpp"

namespace plexisync {

class Context;
class AdvSettings;

// "Software\Quorvane\Plexisync\"
inline constexpr const char* kProductKey = "Software\\Quorvane\\Plexisync\\";
// The layout version of everything under the profile key.
inline constexpr const char* kLayoutVersion = "0.09.0000";

// The names the options are stored under.
inline constexpr const char* kSendUpdatedSetting = "Send_Updated";
inline constexpr const char* kDontSendCommentsSetting = "Dont_Send_Comments";
inline constexpr const char* kDontReceiveSetting = "Dont_Receive";
inline constexpr const char* kExportSetting = "Export";
inline constexpr const char* kKiekSetting = "Kiek";
inline constexpr const char* kAutoUpdateSetting = "AutoUpdate";
inline constexpr const char* kGmtSetting = "GMT";

// The options of the options window. A field the window has not filled
// holds what a new window's control holds (unchecked, no list position).
struct Options {
  bool SendUpdated = false;       // "Send_Updated": send only changed contacts
  bool DontSendComments = false;  // "Dont_Send_Comments": the body stays home
  bool DontReceive = false;       // "Dont_Receive": update mails are deleted unread
  bool Export = false;            // "Export": far-behind recipients get a file
  bool AutoUpdate = false;        // "AutoUpdate": Update All with send/receive
  int Kiek = -1;                  // "Kiek": position 0..4 of 200, 500, 1000, 3000, 5000
  int GMT = -1;                   // "GMT": position p means p - 12 hours (0..24)
};

// The export thresholds of the "Kiek" list, in list order.
inline constexpr int kExportThresholds[] = {200, 500, 1000, 3000, 5000};
inline constexpr int kKiekPositions = 5;
// The GMT list holds positions 0 ("-12:00") to 24 ("+12:00").
inline constexpr int kGmtFirst = 0;
inline constexpr int kGmtLast = 24;

// Creates `Reg` on the current user's hive, creates the product key when it
// is missing and sets `RegKey`. Logs under "RegInit".
void RegInit(Context& ctx);
// Always "default\".
std::string Get_Profile();
// "InstDir" of the product key; when it is absent or empty, the profile's
// own add-in folder (with its trailing separator). Failures reach the caller
// (without the application there is no profile to default to).
std::string Get_InstDir(Context& ctx);
// Creates RegKey + name when it is missing. Failures reach the caller.
void Ensure_Key(Context& ctx, const std::string& name);

// The layout version stored under the profile key ("0" when absent), and
// writing the current one. Failures reach the caller.
std::string StoredLayoutVersion(Context& ctx);
void StoreLayoutVersion(Context& ctx);

// Reads the stored options into `options` in the window's order ("Send_Updated",
// "Dont_Send_Comments", "Dont_Receive", "Export", "AutoUpdate", "Kiek",
// "GMT"), absent ones as their defaults. A stored text that is no number
// or no position of its list stops the reading: the threshold then goes to
// position 1 ("500"), the fields not read yet keep what they had, and a
// GMT without a position takes the stored one, or defGMT when the stored
// text is no number. A stored or computed GMT outside 0..24 is taken to the
// nearest end. Returns false after such a stop. Nothing is logged.
bool ReadOptions(Context& ctx, Options& options);
// Stores the options, each as the text of its number (check boxes "1" and
// "0"), in the order "Send_Updated", "Dont_Receive", "Dont_Send_Comments",
// "Export", "Kiek", "AutoUpdate", "GMT". Failures reach the caller.
void WriteOptions(Context& ctx, const Options& options);

// Options window <-> stored settings. Without a form, the options window's
// default instance is used.
// Load_Checkboxes: ReadOptions into the window's controls; the threshold
// list is enabled exactly when Export is checked (left as it was after a
// failed read). Nothing is logged.
void Load_Checkboxes(Context& ctx);
void Load_Checkboxes(Context& ctx, AdvSettings& form);
// Obtain_Checkboxes: WriteOptions of the window's controls. Logs under
// "Obtain_Checkboxes".
void Obtain_Checkboxes(Context& ctx);
void Obtain_Checkboxes(Context& ctx, AdvSettings& form);

// The options in force (see the top of this file). Read with ReadOptions
// from a new window's state when nothing has set them yet; failures of the
// reading are passed over as the window's load passes them over.
const Options& OptionsInForce(Context& ctx);
// Set by the options window as its controls change; forgotten when it is
// unloaded (the stored options count again).
void SetOptionsInForce(Context& ctx, const Options& options);
void ForgetOptionsInForce(Context& ctx);

// "AutoUpdate" (default on), "Dont_Receive" and "Dont_Send_Comments"
// (default off), as stored; any failure, or a text that is no flag, reads
// as false.
bool Get_AutoUpdate(Context& ctx);
bool Get_DontReceive(Context& ctx);
bool Get_DontSendComments(Context& ctx);

// The same three and the other two flags as the sending side reads them:
// the stored text as a flag, its default when absent; a text that is no
// flag raises platform::ConversionError, other failures reach the caller.
bool StoredSendUpdated(Context& ctx);
bool StoredDontSendComments(Context& ctx);
bool StoredExport(Context& ctx);
// The number of contacts from which on a folder goes out as a file, from
// the stored "Kiek" position (500 for a position that is not one of the
// list's or a text that is no number). Failures of the key store reach the
// caller.
int ExportThreshold(Context& ctx);

// A local time converted to GMT with the GMT difference in force (list
// position p means p - 12 hours). Logs under "GMTTime" and returns the
// zero date-time on failure.
platform::DateTime GMTTime(Context& ctx, const platform::DateTime& local);
// The list position of the computer's own standard-time offset, taken to
// the nearest end of the list (0..24) for zones beyond -12:00 or +12:00.
// Logs under "defGMT" and returns 0 on failure.
std::int32_t defGMT(Context& ctx);

// The delimiters that wrap each own address in the stored "MyMails" value:
// the characters with codes 157 and 158 (U+009D, U+009E in UTF-8), which
// cannot occur in an e-mail address.
inline constexpr const char* kMyMailOpen = "\xC2\x9D";
inline constexpr const char* kMyMailClose = "\xC2\x9E";

// The addresses of a stored "MyMails" text, in stored order: each is the
// text between a character 157 and the first character 158 after it; text
// outside the delimiters is ignored, and an unclosed entry ends the list.
std::vector<std::string> ParseMyMails(const std::string& stored);
// The stored form of a list: 157, address, 158 for each, concatenated.
std::string FormatMyMails(const std::vector<std::string>& addresses);

// The stored own addresses ("" when absent); failures reach the caller.
std::vector<std::string> ReadMyMails(Context& ctx);
// True when "MyMails" is stored at all (an empty list counts).
bool HasStoredMyMails(Context& ctx);
// Stores the list; false when the key store refused it.
bool WriteMyMails(Context& ctx, const std::vector<std::string>& addresses);

// The own-address list in force (see the top of this file); the stored one
// is read when nothing has set it yet, and a failure then reaches the caller.
const std::vector<std::string>& MyMailsInForce(Context& ctx);
// Set by the own-address window as its list changes; forgotten when it is
// unloaded.
void SetMyMailsInForce(Context& ctx, std::vector<std::string> addresses);
void ForgetMyMailsInForce(Context& ctx);

// True when the address is one of the user's own: an entry of the list in
// force, compared exactly and case-sensitively. Failures reach the caller.
bool Is_MyMail(Context& ctx, const std::string& address);

}  // namespace plexisync
