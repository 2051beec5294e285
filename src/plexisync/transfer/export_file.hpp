#pragma once
// The folder's contacts as a personal-folders file for the recipients that
// are too far behind for an update mail, and the import mail that tells
// their add-in which folder the file belongs to.
//
// The file holds, under its top folder, the contacts folder "Temp" with one
// copy of each contact; each copy carries its CorrID in User3 and the mark
// "Plexisync" in User4, which the import on the other side relies on.

namespace plexisync {

class Context;
class CUpdateMail;

// Writes the folder of `update` into a personal-folders file the person
// chooses and hands over the import mail that CreateUpdateMail prepared; does
// nothing when none was prepared. The recipients behind stay to be stamped
// only when the import mail was handed over (and, after the send/receive,
// has left the Outbox: CUpdateMail::Settle): cancelling, a failure that
// ends the export and a failed hand-over of the import mail tell `update` so.
// Failures before the file is opened reach the caller.
void ExportToFile(Context& ctx, CUpdateMail& update);

}  // namespace plexisync
