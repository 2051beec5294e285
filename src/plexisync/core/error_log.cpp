/*
 * Writes error records to the log in the installation folder and, in Error_logger, asks the person
 * whether to mail that log as a report, handing the mail to the registered send routine. Both
 * entry points go through AppendRecord and swallow every failure.
 */
#include "plexisync/core/error_log.hpp"

#include "host/object_model.hpp"
#include "platform/textfile.hpp"
#include "platform/ui/user.hpp"
#include "plexisync_version.hpp"

namespace plexisync {

namespace {
const char* const kSupportAddress = "support@quorvane.example";
}

// A null pointer, or an exception not derived from std::exception, yields "Unknown error".
std::string DescribeException(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
  }
  return "Unknown error";
}

namespace {

// Appends one record line to the log; returns the log file's path. Throws
// when the record cannot be written.
std::string AppendRecord(Context& ctx, const std::string& description, const std::string& errName,
                         const std::string& context) {
  // One line per record: the time text, "Error in", the error name, the description and the
  // context, joined by spaces; an empty context leaves a trailing space before the line end.
  const std::string record =
      ctx.Now().ToText() + " Error in " + errName + " " + description + " " + context + "\r\n";
  // InstallFile throws while InstDir is unknown, which sends both callers down their failure path.
  const std::string logFile = ctx.InstallFile("errors.log");
  platform::AppendTextFile(logFile, record);
  return logFile;
}

}  // namespace

bool Append_error_record(Context& ctx, const std::string& description, const std::string& errName,
                         const std::string& context) {
  try {
    AppendRecord(ctx, description, errName, context);
    return true;
  } catch (...) {
    return false;
  }
}

void Error_logger(Context& ctx, const std::string& description, const std::string& errName,
                  const std::string& context) {
  try {
    const std::string logFile = AppendRecord(ctx, description, errName, context);

    // The record is written first; without an application no mail can be made, and once a report
    // has gone out no further offer is made in this run.
    if (ctx.App == nullptr || ctx.ReportSent) return;

    const auto answer = ctx.svc.user.MessageBox(
        "Plexisync encountered an error, so it may stop\r\n"
        "functioning properly until you restart Outlook. Would you\r\n"
        "like to send the error report to Quorvane support?",
        "Plexisync", platform::MsgBoxButtons::YesNo, platform::MsgBoxIcon::Exclamation);
    // Only an explicit Yes goes on; No, including the No taken when nobody answers, ends here.
    if (answer != platform::MsgBoxResult::Yes) return;

    auto mail = ctx.App->CreateMailItem();
    mail->SetSubject("Plexisync Error Report");
    mail->SetImportance(2);
    mail->SetTo(kSupportAddress);
    mail->Attachments()->Add(logFile);
    mail->SetBody("Outlook Version: " + ctx.App->Version() + "\r\n" + "PXS Version:     " +
                  std::to_string(version::kMajor) + "." + std::to_string(version::kMinor) + "." +
                  std::to_string(version::kRevision));
    // Only a report actually handed over counts: after a failed send (or
    // with nobody registered to send it) the next error offers it again.
    if (ctx.SendErrorReport) {
      auto send = ctx.SendErrorReport;
      if (send(mail)) ctx.ReportSent = true;
    }
  } catch (...) {
    // Any failure above, a failed log write included, ends in this box; its own failure is
    // swallowed so Error_logger never throws.
    try {
      ctx.svc.user.MessageBox("Error in Error_logger:)", "Hmmmm... Plexisync... Again...",
                              platform::MsgBoxButtons::Ok, platform::MsgBoxIcon::Critical);
    } catch (...) {
    }
  }
}

}  // namespace plexisync
