#include "plexisync/storage/settings.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/object_model.hpp"
#include "host/profile.hpp"
#include "platform/text.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/storage/adv_settings.hpp"
#include "plexisync/storage/registry.hpp"

namespace plexisync {

namespace {

// The value names under the profile key, with the stored text an absent
// value reads as (the options window's defaults; "GMT" has none, it
// defaults to the computer's own offset).
struct StoredSetting {
  const char* name;
  const char* windowDefault;  // as the options window reads it
  const char* flagDefault;    // as a flag reader reads it
};
constexpr StoredSetting kSendUpdated{kSendUpdatedSetting, "1", "True"};
constexpr StoredSetting kDontSendComments{kDontSendCommentsSetting, "0", "False"};
constexpr StoredSetting kDontReceive{kDontReceiveSetting, "0", "False"};
constexpr StoredSetting kExport{kExportSetting, "1", "True"};
constexpr StoredSetting kAutoUpdate{kAutoUpdateSetting, "1", "True"};
constexpr StoredSetting kKiek{kKiekSetting, "1", nullptr};
constexpr const char* kGmtName = kGmtSetting;
constexpr const char* kMyMailsName = "MyMails";
constexpr const char* kVersionName = "version";
constexpr const char* kInstDirName = "InstDir";

std::string Stored(Context& ctx, const char* name, const std::string& def) {
  return ctx.reg().GetString(ctx.RegKey, name, def);
}

// A stored setting as the 16-bit number a control takes; a text that is not
// a number throws.
std::int16_t StoredNumber(Context& ctx, const char* name, const std::string& def) {
  return platform::ToInt16(Stored(ctx, name, def));
}

// A check box's stored value: "1" or "0"; any other number throws as the
// control refuses it.
bool StoredCheck(Context& ctx, const StoredSetting& setting) {
  const int value = StoredNumber(ctx, setting.name, setting.windowDefault);
  if (value != 0 && value != 1) throw std::invalid_argument("Invalid property value");
  return value == 1;
}

int GmtListPosition(int position) { return std::clamp(position, kGmtFirst, kGmtLast); }

// The stored "GMT" as a list position (absent: the computer's own offset);
// a text that is no 16-bit number throws.
int StoredGmtPosition(Context& ctx) {
  return GmtListPosition(StoredNumber(ctx, kGmtName, std::to_string(defGMT(ctx))));
}

void StoreNumber(Context& ctx, const char* name, int value) {
  ctx.reg().SetValue(ctx.RegKey, name, std::to_string(value), 1);
}

// One of the Boolean settings; every failure, and a text that does not
// convert, gives false.
bool ReadFlag(Context& ctx, const StoredSetting& setting) {
  bool result = false;
  PassOver([&] { result = platform::ToBoolean(Stored(ctx, setting.name, setting.flagDefault)); });
  return result;
}

bool StoredFlag(Context& ctx, const StoredSetting& setting) {
  return platform::ToBoolean(Stored(ctx, setting.name, setting.flagDefault));
}

// What the context keeps of the settings in force.
struct SettingsInForce {
  std::optional<Options> options;
  std::optional<std::vector<std::string>> myMails;
};

SettingsInForce& InForce(Context& ctx) { return ctx.State<SettingsInForce>(); }

}  // namespace

void RegInit(Context& ctx) {
  Protect(ctx, "RegInit", [&] {
    ctx.Reg = std::make_unique<CRegistry>(ctx.svc.hives);
    ctx.Reg->SetRootKey(HKEY_CURRENT_USER);
    if (!ctx.Reg->KeyExists(kProductKey)) ctx.Reg->CreateKey(kProductKey);
    ctx.RegKey = std::string(kProductKey) + Get_Profile();
  });
}

std::string Get_Profile() { return "default\\"; }

std::string Get_InstDir(Context& ctx) {
  const std::string stored = ctx.reg().GetString(kProductKey, kInstDirName, "");
  if (!stored.empty()) return stored;
  // Without the installer's value: the profile's own add-in folder.
  return ctx.app().Profile().InstallDirText();
}

void Ensure_Key(Context& ctx, const std::string& name) {
  CRegistry& reg = ctx.reg();
  const std::string key = ctx.RegKey + name;
  if (!reg.KeyExists(key)) reg.CreateKey(key);
}

std::string StoredLayoutVersion(Context& ctx) { return Stored(ctx, kVersionName, "0"); }

void StoreLayoutVersion(Context& ctx) {
  ctx.reg().SetValue(ctx.RegKey, kVersionName, std::string(kLayoutVersion), 1);
}

bool ReadOptions(Context& ctx, Options& o) {
  try {
    o.SendUpdated = StoredCheck(ctx, kSendUpdated);
    o.DontSendComments = StoredCheck(ctx, kDontSendComments);
    o.DontReceive = StoredCheck(ctx, kDontReceive);
    o.Export = StoredCheck(ctx, kExport);
    o.AutoUpdate = StoredCheck(ctx, kAutoUpdate);
    // "No selection" is no threshold at all: OK would store it for good.
    // It reads as the default, like any other value outside the list.
    const int kiek = StoredNumber(ctx, kKiek.name, kKiek.windowDefault);
    if (kiek >= kKiekPositions) throw std::out_of_range("Invalid property value");
    o.Kiek = kiek < 0 ? 1 : kiek;
    o.GMT = StoredGmtPosition(ctx);
    return true;
  } catch (...) {
    // A stored text that is no number or no list position: the threshold
    // shows "500"; the fields not read yet keep what they had.
    o.Kiek = 1;
    // The GMT list is never left without a selection (GMTTime converts
    // with it and "OK" stores it): if it has none yet, it takes the stored
    // position, or the computer's own offset when that is no number.
    if (o.GMT < kGmtFirst) {
      int position = -1;
      PassOver([&] { position = StoredGmtPosition(ctx); });
      if (position < kGmtFirst) position = defGMT(ctx);
      o.GMT = GmtListPosition(position);
    }
    return false;
  }
}

void WriteOptions(Context& ctx, const Options& o) {
  StoreNumber(ctx, kSendUpdated.name, o.SendUpdated ? 1 : 0);
  StoreNumber(ctx, kDontReceive.name, o.DontReceive ? 1 : 0);
  StoreNumber(ctx, kDontSendComments.name, o.DontSendComments ? 1 : 0);
  StoreNumber(ctx, kExport.name, o.Export ? 1 : 0);
  StoreNumber(ctx, kKiek.name, o.Kiek);
  StoreNumber(ctx, kAutoUpdate.name, o.AutoUpdate ? 1 : 0);
  StoreNumber(ctx, kGmtName, o.GMT);
}

void Load_Checkboxes(Context& ctx) { Load_Checkboxes(ctx, ctx.Form<AdvSettings>()); }

void Load_Checkboxes(Context& ctx, AdvSettings& form) {
  Options options = form.ShownOptions();
  const bool complete = ReadOptions(ctx, options);
  // Controls that keep their value raise no event; Export's click keeps
  // the threshold list's state with it.
  PassOver([&] { form.ShowOptions(options, complete); });
}

void Obtain_Checkboxes(Context& ctx) {
  Protect(ctx, "Obtain_Checkboxes", [&] { Obtain_Checkboxes(ctx, ctx.Form<AdvSettings>()); });
}

void Obtain_Checkboxes(Context& ctx, AdvSettings& form) {
  Protect(ctx, "Obtain_Checkboxes", [&] { WriteOptions(ctx, form.ShownOptions()); });
}

const Options& OptionsInForce(Context& ctx) {
  auto& inForce = InForce(ctx);
  if (!inForce.options) {
    Options options;
    ReadOptions(ctx, options);
    inForce.options = options;
  }
  return *inForce.options;
}

void SetOptionsInForce(Context& ctx, const Options& options) { InForce(ctx).options = options; }

void ForgetOptionsInForce(Context& ctx) { InForce(ctx).options.reset(); }

bool Get_AutoUpdate(Context& ctx) { return ReadFlag(ctx, kAutoUpdate); }
bool Get_DontReceive(Context& ctx) { return ReadFlag(ctx, kDontReceive); }
bool Get_DontSendComments(Context& ctx) { return ReadFlag(ctx, kDontSendComments); }

bool StoredSendUpdated(Context& ctx) { return StoredFlag(ctx, kSendUpdated); }
bool StoredDontSendComments(Context& ctx) { return StoredFlag(ctx, kDontSendComments); }
bool StoredExport(Context& ctx) { return StoredFlag(ctx, kExport); }

int ExportThreshold(Context& ctx) {
  const std::string stored = Stored(ctx, kKiek.name, kKiek.windowDefault);
  int position = -1;
  try {
    position = platform::ToInt32(stored);
  } catch (const platform::ConversionError&) {
  }
  if (position < 0 || position >= kKiekPositions) return kExportThresholds[1];
  return kExportThresholds[position];
}

platform::DateTime GMTTime(Context& ctx, const platform::DateTime& local) {
  return ProtectOr(ctx, "GMTTime", platform::DateTime::Zero(), [&] {
    const int position = OptionsInForce(ctx).GMT;
    return local.AddHours(12 - position);
  });
}

std::int32_t defGMT(Context& ctx) {
  return ProtectOr<std::int32_t>(ctx, "defGMT", 0, [&] {
    const double bias = ctx.svc.timeZone.StandardBiasMinutes();
    // Rounded to the nearest whole number, halves to the even neighbour.
    // Zones beyond +12:00 (UTC+12:45, +13, +14) or -12:00 get the nearest
    // end of the list.
    return static_cast<std::int32_t>(GmtListPosition(static_cast<int>(std::nearbyint(12.0 - bias / 60.0))));
  });
}

std::vector<std::string> ParseMyMails(const std::string& stored) {
  const std::string open = kMyMailOpen;
  const std::string close = kMyMailClose;
  std::vector<std::string> out;
  std::string rest = stored;
  for (;;) {
    const auto start = rest.find(open);
    if (start == std::string::npos) break;
    // The closing mark is searched from the start of the text, as the list
    // has always been read; one that is missing, or stands before the
    // opening mark, ends the list.
    const auto end = rest.find(close);
    if (end == std::string::npos || end < start + open.size()) break;
    out.push_back(rest.substr(start + open.size(), end - start - open.size()));
    rest.erase(0, end + close.size());
  }
  return out;
}

std::string FormatMyMails(const std::vector<std::string>& addresses) {
  std::string out;
  for (const auto& a : addresses) {
    out += kMyMailOpen;
    out += a;
    out += kMyMailClose;
  }
  return out;
}

std::vector<std::string> ReadMyMails(Context& ctx) { return ParseMyMails(Stored(ctx, kMyMailsName, "")); }

bool HasStoredMyMails(Context& ctx) {
  // A value that does not exist reads as this default, which no stored list
  // can equal: a list always closes with character 158.
  const std::string absent = kMyMailOpen;
  return Stored(ctx, kMyMailsName, absent) != absent;
}

bool WriteMyMails(Context& ctx, const std::vector<std::string>& addresses) {
  return ctx.reg().SetValue(ctx.RegKey, kMyMailsName, FormatMyMails(addresses), 1);
}

const std::vector<std::string>& MyMailsInForce(Context& ctx) {
  auto& inForce = InForce(ctx);
  if (!inForce.myMails) inForce.myMails = ReadMyMails(ctx);
  return *inForce.myMails;
}

void SetMyMailsInForce(Context& ctx, std::vector<std::string> addresses) {
  InForce(ctx).myMails = std::move(addresses);
}

void ForgetMyMailsInForce(Context& ctx) { InForce(ctx).myMails.reset(); }

bool Is_MyMail(Context& ctx, const std::string& address) {
  const auto& list = MyMailsInForce(ctx);
  return std::find(list.begin(), list.end(), address) != list.end();
}

}  // namespace plexisync
