/*
 * Builds the add-in's controls on an explorer window's command bars and sets their enabled state
 * from the current folder. A face reaches a control through the clipboard. SetButtonFace puts the
 * picture there as a device-independent bitmap, then PutFaceAndMask stores that bitmap again, with
 * a 1-bit mask, under the toolbar face and mask formats, and the control's PasteFace reads them.
 * Add_Button and Add_MenuItem set each property inside its own PassOver. Add_CommandBar and
 * Add_Menu add controls in a fixed order, which the explorer wrapper relies on when it binds
 * controls by position.
 */
#include "plexisync/explorer/command_bars.hpp"

#include <string>
#include <vector>

#include "host/object_model.hpp"
#include "host/ui/commandbars.hpp"
#include "platform/clipboard.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/core/error_log.hpp"
#include "plexisync/core/errors.hpp"
#include "plexisync/explorer/update_buttons.hpp"
#include "plexisync/forms/pictures.hpp"
#include "plexisync/storage/registry.hpp"
#include "plexisync/storage/sharing_db.hpp"

namespace plexisync {

platform::Clipboard& AddinClipboard(Context& ctx) {
  // When the context carries a clipboard service, that one is used; otherwise faces go through the
  // system clipboard.
  return ctx.svc.clipboard ? *ctx.svc.clipboard : platform::SystemClipboard();
}

std::optional<platform::Bitmap> MakeMaskBitmap(const platform::Bitmap& picture, std::uint32_t maskColor) {
  // The packed colour reference is turned into an Rgb for the platform routine, whose nullopt
  // means the face gets no mask.
  return platform::MakeMaskBitmap(picture, platform::Rgb::FromColorRef(maskColor));
}

bool PutFaceAndMask(platform::Clipboard& clipboard, const platform::Bitmap& mask) {
  // Anything but a non-empty 1-bit bitmap returns false before the clipboard is opened, so the
  // plain picture from SetButtonFace stays there.
  if (mask.BitsPerPixel() != 1 || mask.Empty()) return false;
  auto maskDib = platform::EncodeDib(mask);
  auto header = platform::ReadDibHeader(maskDib);
  // The encoded DIB is checked as well: its header must parse, still say 1 bit per pixel and give
  // a non-zero image size, or nothing is stored.
  if (!header || header->bitCount != 1 || header->sizeImage == 0) return false;
  // A failed open returns false and leaves the clipboard as it was.
  if (!clipboard.Open()) return false;
  // Both formats are registered by name; these two formats are where the control's PasteFace finds
  // the face and its mask.
  const std::uint32_t faceFormat = clipboard.RegisterFormat(host::kToolbarButtonFaceFormat);
  const std::uint32_t maskFormat = clipboard.RegisterFormat(host::kToolbarButtonMaskFormat);
  bool stored = false;
  // The face is the DIB that SetButtonFace has just put on the clipboard; when none can be read,
  // nothing is stored and false is returned.
  if (auto face = clipboard.GetData(platform::kCfDib)) {
    stored = clipboard.SetData(faceFormat, std::move(*face));
    // The mask is stored even when the face was refused, and the && keeps the earlier result, so
    // `stored` is true only when both blocks were accepted.
    stored = clipboard.SetData(maskFormat, std::move(maskDib)) && stored;
  }
  // Reached on every path after a successful open, whether or not the blocks were stored.
  clipboard.Close();
  return stored;
}

void SetButtonFace(platform::Clipboard& clipboard, const platform::Bitmap* picture, std::uint32_t maskColor) {
  // A null or empty picture throws before the clipboard is touched.
  if (!picture || picture->Empty()) throw AddinError(kErrInvalidPicture, "Invalid picture");
  auto mask = MakeMaskBitmap(*picture, maskColor);
  // The picture goes on the clipboard first; PutFaceAndMask then reads it back as the face.
  if (!platform::PutDibOnClipboard(clipboard, *picture)) {
    throw AddinError(kErrInvalidPicture, "The picture could not be put on the clipboard");
  }
  // Without a mask the plain picture stays on the clipboard: the face then
  // shows without transparency.
  if (mask) PutFaceAndMask(clipboard, *mask);
}

const platform::Bitmap* IconPicture(Context& ctx, const std::string& name) {
  // The name is looked up among the images of the hidden Pictures form; a missing image gives
  // null, which later makes SetButtonFace throw.
  auto* image = ctx.Form<Pictures>().Find<platform::Image>(name);
  return image ? image->Picture() : nullptr;
}

namespace {

void PasteFace(Context& ctx, host::CommandBarControl& control, const platform::Bitmap* picture) {
  auto& clipboard = AddinClipboard(ctx);
  // A throw here skips PasteFace, and the caller's PassOver swallows it, so the control keeps the
  // face it had.
  SetButtonFace(clipboard, picture);
  control.PasteFace(clipboard);
}

}  // namespace

host::CommandBarControl* Add_Button(Context& ctx, host::CommandBar& bar, const std::string& tag,
                                    const std::string& tooltipText, bool beginGroup, int style,
                                    const platform::Bitmap* picture, const std::string& caption) {
  host::CommandBarControl* button = nullptr;
  // If Add throws, PassOver swallows it and button stays null, so null is returned and no property
  // is set.
  PassOver([&] { button = &bar.Controls().Add(host::ControlType::Button, 0, true); });
  if (!button) return nullptr;
  // Each property is set on its own: one that fails leaves the others set.
  PassOver([&] { button->SetTag(tag); });
  // Style 1 shows only the pasted face, 2 only the caption and 3 both; any other value sets no
  // style, caption or face.
  if (style == 1) {
    PassOver([&] { button->SetStyle(host::ButtonStyle::Icon); });
    PassOver([&] { PasteFace(ctx, *button, picture); });
  } else if (style == 2) {
    PassOver([&] { button->SetStyle(host::ButtonStyle::Caption); });
    PassOver([&] { button->SetCaption(caption); });
  } else if (style == 3) {
    PassOver([&] { button->SetStyle(host::ButtonStyle::IconAndCaption); });
    PassOver([&] { button->SetCaption(caption); });
    PassOver([&] { PasteFace(ctx, *button, picture); });
  }
  PassOver([&] { button->SetBeginGroup(beginGroup); });
  PassOver([&] { button->SetTooltipText(tooltipText); });
  // Every button starts hidden; OnFolderSwitch in the explorer wrapper shows them for contact
  // folders.
  PassOver([&] { button->SetVisible(false); });
  return button;
}

int Add_CommandBar(Context& ctx, host::Explorer& explorer) {
  // The body's failures are handled under the name "Add_CommandBar", with 0 as the result.
  return ProtectOr(ctx, "Add_CommandBar", 0, [&] {
    auto& bar = explorer.CommandBars().Item(kStandardBar);
    // The order is relied on: the wrapper binds the returned position i and i+1 to i+5 to Share,
    // Update, Update All, Import, Unread and Mark as Read.
    Add_Button(ctx, bar, kTagShare, "Share current folder", true, 3, IconPicture(ctx, "Share"), "Share...");
    Add_Button(ctx, bar, kTagUpdate, "Update current folder", false, 1, IconPicture(ctx, "Update"), "");
    Add_Button(ctx, bar, kTagUpdateAll, "Update ALL folders", false, 1, IconPicture(ctx, "UpdateAll"), "");
    Add_Button(ctx, bar, kTagImport, "Import contacts from a file", false, 1, IconPicture(ctx, "Import"), "");
    Add_Button(ctx, bar, kTagUnread, "Toggles view between All and Unread only contacts in current folder", false,
               2, nullptr, "Unread Only");
    Add_Button(ctx, bar, kTagMarkAsRead, "Marks all Contacts as read", false, 2, nullptr, "Mark as Read");
    const auto controls = bar.Controls().All();
    for (std::size_t i = 0; i < controls.size(); ++i) {
      // Positions are 1-based. For example, a bar whose Share button is at index 12 of All()
      // returns 13. The first control tagged Share is the one that counts.
      if (controls[i]->Tag() == kTagShare) return static_cast<int>(i) + 1;
    }
    // Reached when no control carries the Share tag, for example when the Share button could not
    // be added.
    return 0;
  });
}

host::CommandBarControl* Add_MenuItem(Context& ctx, host::CommandBarControl& popup, const std::string& caption,
                                      bool enabled, bool beginGroup, const platform::Bitmap* picture) {
  host::CommandBarControl* item = nullptr;
  PassOver([&] { item = &popup.Controls().Add(host::ControlType::Button, 0, true); });
  // A failed Add leaves item null and the rest is skipped.
  if (!item) return nullptr;
  PassOver([&] { item->SetStyle(host::ButtonStyle::IconAndCaption); });
  PassOver([&] { item->SetCaption(caption); });
  PassOver([&] { item->SetEnabled(enabled); });
  PassOver([&] { item->SetBeginGroup(beginGroup); });
  // An item without a picture gets no face; with one, a failed paste is passed over.
  if (picture) PassOver([&] { PasteFace(ctx, *item, picture); });
  return item;
}

bool FolderImportDue(Context& ctx, const host::Folder& folder) {
  // The import counts as due when the folder's key, built from its entry id, has the Import
  // subkey; no value inside it is read.
  return ctx.reg().KeyExists(FolderKeyPath(ctx, folder.EntryID()) + "\\" + kImportKey);
}

void Add_Menu(Context& ctx, host::Explorer& explorer) {
  Protect(ctx, "Add_Menu", [&] {
    auto& bar = explorer.CommandBars().Item(kMenuBar);
    // Added at index Count(), which places the popup before the menu bar's last control.
    auto& popup = bar.Controls().Add(host::ControlType::Popup, bar.Controls().Count(), true);
    popup.SetCaption(kMenuCaption);
    auto folder = explorer.CurrentFolder();
    // A null folder counts as not holding contacts, so Share, Update and Import start disabled.
    const bool contacts = folder && folder->DefaultItemType() == host::kContactItem;
    bool updateable = false;
    bool importDue = false;
    if (contacts) {
      // Update starts enabled only for the exact value "1"; Disable_Update_Button later applies
      // its own rules.
      updateable = ctx.reg().GetString(ctx.RegKey + kUpdateableKey, folder->EntryID(), "0") == "1";
      importDue = FolderImportDue(ctx, *folder);
    }
    // Set_Menu_Buttons binds items 1 to 9 by position in this order, and Disable_Update_Button
    // takes item 2 as Update, so inserting an item here shifts both.
    Add_MenuItem(ctx, popup, "Share...", contacts, false, IconPicture(ctx, "Share"));
    Add_MenuItem(ctx, popup, "Update", updateable, false, IconPicture(ctx, "Update"));
    Add_MenuItem(ctx, popup, "Update All", true, false, IconPicture(ctx, "UpdateAll"));
    Add_MenuItem(ctx, popup, "Import...", importDue, false, IconPicture(ctx, "Import"));
    // beginGroup true puts a separator before "Send and Receive All" and another before "Help".
    Add_MenuItem(ctx, popup, "Send and Receive All", true, true, nullptr);
    Add_MenuItem(ctx, popup, "Options...", true, false, nullptr);
    Add_MenuItem(ctx, popup, "Check for Update", true, false, nullptr);
    Add_MenuItem(ctx, popup, "Help", true, true, nullptr);
    Add_MenuItem(ctx, popup, "About Plexisync", true, false, nullptr);
  });
}

void Disable_Update_Button(Context& ctx, host::Explorer& explorer, bool known, host::CommandBarControl* button) {
  Protect(ctx, "Disable_Update_Button", [&] {
    std::shared_ptr<host::CommandBarControl> held;  // both stay alive while they are set
    std::shared_ptr<host::CommandBarControl> menuItem;
    PassOver([&] {
      if (!known) {
        // With known false, no control is passed in, so the button is looked up by its Update tag
        // on the Standard bar.
        button = explorer.CommandBars().Item(kStandardBar).FindControl(kTagUpdate);
      }
      if (button) held = button->Handle();
      auto* popup = explorer.CommandBars().Item(kMenuBar).Controls().Find(kMenuCaption);
      // Item 2 of the popup is "Update" in Add_Menu's order.
      if (popup) menuItem = popup->Controls().Item(2).Handle();
    });
    // Without an Update button nothing changes, not even the menu item.
    if (!held) return;
    auto folder = explorer.CurrentFolder();
    if (!folder) throw AddinError(kErrObjectNotSet, "Object variable or With block variable not set");
    if (folder->DefaultItemType() != host::kContactItem) {
      // Only contact folders are shared: a mail folder is never asked about,
      // so that browsing the client leaves no "Updateable" values behind
      // (every value there is a folder the update of all folders visits).
      held->SetEnabled(false);
      if (menuItem) menuItem->SetEnabled(false);
      return;
    }
    CRegistry& reg = ctx.reg();
    const std::string key = ctx.RegKey + kUpdateableKey;
    // The key is created when absent; the read below then gives "0" for a folder that has no
    // value.
    if (!reg.KeyExists(key)) reg.CreateKey(key);
    const std::string entryId = folder->EntryID();
    const std::string stored = reg.GetString(key, entryId, "0");
    // For example, a folder without a value reads "0" and If_Folder_Disabled decides; "2"
    // disables; "1" or any other string enables.
    if (stored == "0") {
      held->SetEnabled(!If_Folder_Disabled(ctx, entryId));
      // The menu item takes the state read back from the button.
      if (menuItem) menuItem->SetEnabled(held->Enabled());
    } else {
      const bool enabled = stored != "2";
      held->SetEnabled(enabled);
      if (menuItem) menuItem->SetEnabled(enabled);
    }
  });
}

}  // namespace plexisync
