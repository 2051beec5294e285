/*
 * Tests CommandBars, the per-window set of bars whose windows join one family through a shared
 * CommandBarsRegistry. It covers the two built-in bars, lookup by position, name or caption,
 * inserting and deleting controls with 1-based index renumbering, and FindControl across bars and
 * popups. It also checks that removing temporary controls works per window or across the registry,
 * that a tagged click reaches every same-tag control in the family, and how Subscription lifetimes
 * and visible or enabled state decide which handlers run. The PasteFace tests check which
 * clipboard formats set a button's face and mask, and when the clipboard is left open.
 */
#include "host/ui/commandbars.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.hpp"
#include "platform/clipboard.hpp"

namespace host {
namespace {

std::vector<std::string> Captions(CommandBarControls& controls) {
  std::vector<std::string> out;
  // All() yields controls in position order; the index tests rely on this, asserting that Indexes
  // comes back as 1..n.
  for (CommandBarControl* c : controls.All()) out.push_back(c->Caption());
  return out;
}

std::vector<int> Indexes(CommandBarControls& controls) {
  std::vector<int> out;
  for (CommandBarControl* c : controls.All()) out.push_back(c->Index());
  return out;
}

// Two explorer windows of one application, sharing one registry.
class CommandBarsTest : public ::testing::Test {
 protected:
  // Both windows are built on this one registry, which counts live windows: 2 here, and 3 while a
  // third window exists.
  std::shared_ptr<CommandBarsRegistry> registry = std::make_shared<CommandBarsRegistry>();
  CommandBars first{registry};
  CommandBars second{registry};

  CommandBarControls& Standard(CommandBars& bars) { return bars.Item("Standard").Controls(); }
  CommandBarControls& Menu(CommandBars& bars) { return bars.Item("Menu Bar").Controls(); }

  // A temporary tagged button at the end of a window's "Standard" bar.
  CommandBarControl& AddTagged(CommandBars& bars, const std::string& tag) {
    // Position 0 appends and the last argument marks the control temporary, so each call lands
    // after the current last control.
    CommandBarControl& b = Standard(bars).Add(ControlType::Button, 0, true);
    b.SetTag(tag);
    b.SetCaption(tag);
    return b;
  }
};

TEST_F(CommandBarsTest, NewWindowHasBuiltInStandardBarAndMenuBar) {
  EXPECT_EQ(first.Count(), 2);
  EXPECT_EQ(first.Item(1).Name(), "Standard");
  EXPECT_EQ(first.Item(2).Name(), "Menu Bar");
  // Bars are looked up by name without regard to case, and both lookups return the same object.
  EXPECT_EQ(&first.Item("menu bar"), &first.Item("Menu Bar"));
  EXPECT_EQ(Captions(Standard(first)),
            (std::vector<std::string>{"New", "Print", "Move to Folder", "Delete", "Find", "Address Book"}));
  EXPECT_EQ(Captions(Menu(first)),
            (std::vector<std::string>{"File", "Edit", "View", "Go", "Tools", "Actions", "Help"}));
  for (CommandBarControl* c : Menu(first).All()) {
    EXPECT_EQ(c->Type(), ControlType::Popup) << c->Caption();
    EXPECT_TRUE(c->BuiltIn());
    EXPECT_GT(c->Controls().Count(), 0) << c->Caption();
  }
  for (CommandBarControl* c : Standard(first).All()) {
    EXPECT_EQ(c->Type(), ControlType::Button);
    EXPECT_TRUE(c->BuiltIn());
    // Built-in controls carry real ids, unlike controls added by a program, which get
    // kCustomControlId.
    EXPECT_NE(c->Id(), kCustomControlId);
    EXPECT_TRUE(c->Tag().empty());
  }
  // Each window has its own bars.
  EXPECT_NE(&first.Item("Standard"), &second.Item("Standard"));
  // The registry counts windows, not bars: two windows of two bars each give 2.
  EXPECT_EQ(registry->Count(), 2);
}

TEST_F(CommandBarsTest, UnknownBarsAndPositionsAreErrors) {
  EXPECT_THROW(first.Item("Formatting"), HostError);
  EXPECT_EQ(first.Find("Formatting"), nullptr);
  // Bar positions are 1-based: with Count() of 2, positions 0 and 3 both fall outside.
  EXPECT_THROW(first.Item(0), HostError);
  EXPECT_THROW(first.Item(3), HostError);
  // Standard holds 6 controls, so 7 is past the end for Item, although Add accepts 7 as an append.
  for (int index : {0, -1, 7}) EXPECT_THROW(Standard(first).Item(index), HostError) << index;
  EXPECT_THROW(Menu(first).Item("Plexisync"), HostError);
  // Reusing an existing bar name is refused, and so is an empty name.
  EXPECT_THROW(first.Add("Standard"), HostError);
  EXPECT_THROW(first.Add(""), HostError);
  CommandBar& custom = first.Add("Mine");
  EXPECT_EQ(first.Count(), 3);
  // A new bar takes the next position (3) and is found by name in any case.
  EXPECT_EQ(&first.Item("MINE"), &custom);
}

TEST_F(CommandBarsTest, ControlsFoundByCaptionIgnoringCaseAndAccelerator) {
  // Caption lookup ignores case, so "help" finds "Help".
  CommandBarControl& help = Menu(first).Item("help");
  EXPECT_EQ(help.Caption(), "Help");
  CommandBarControl& popup = Menu(first).Add(ControlType::Popup, 0, true);
  // The "&" accelerator marker is ignored when matching, so "Plexisync" finds "&Plexisync".
  popup.SetCaption("&Plexisync");
  EXPECT_EQ(Menu(first).Find("Plexisync"), &popup);
}

TEST_F(CommandBarsTest, NewControlHasDefaults) {
  CommandBarControl& b = Standard(first).Add(ControlType::Button, 0, true);
  EXPECT_EQ(b.Type(), ControlType::Button);
  EXPECT_EQ(b.Id(), kCustomControlId);
  EXPECT_FALSE(b.BuiltIn());
  EXPECT_TRUE(b.Temporary());
  EXPECT_TRUE(b.Visible());
  EXPECT_TRUE(b.Enabled());
  EXPECT_FALSE(b.BeginGroup());
  EXPECT_EQ(b.Style(), ButtonStyle::Automatic);
  EXPECT_TRUE(b.Tag().empty());
  EXPECT_TRUE(b.Caption().empty());
  EXPECT_TRUE(b.Face().empty());
  EXPECT_EQ(b.Bar(), &first.Item("Standard"));
  EXPECT_EQ(b.ParentPopup(), nullptr);
  // A plain button has no child controls, so asking for them throws.
  EXPECT_THROW(b.Controls(), HostError);

  b.SetTag("Share...");
  b.SetCaption("Share...");
  b.SetStyle(ButtonStyle::IconAndCaption);
  b.SetTooltipText("Share current folder");
  b.SetBeginGroup(true);
  b.SetVisible(false);
  b.SetEnabled(false);
  EXPECT_EQ(b.Tag(), "Share...");
  EXPECT_EQ(b.Caption(), "Share...");
  EXPECT_EQ(b.Style(), ButtonStyle::IconAndCaption);
  EXPECT_EQ(b.TooltipText(), "Share current folder");
  EXPECT_TRUE(b.BeginGroup());
  EXPECT_FALSE(b.Visible());
  EXPECT_FALSE(b.Enabled());
  // Add() with no arguments makes a permanent control; only the explicit true above gives a
  // temporary one.
  EXPECT_FALSE(Standard(first).Add().Temporary());
}

// before is the position passed to Add; expectedIndex is the 1-based index the new control should
// end up at.
struct AddCase {
  int before;
  int expectedIndex;
};

class AddPositionTest : public CommandBarsTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddPositionTest, AddPlacesControlAndShiftsTheRest) {
  const AddCase& tc = GetParam();
  CommandBarControls& controls = Standard(first);
  std::vector<std::string> expected = Captions(controls);
  CommandBarControl& added = controls.Add(ControlType::Button, tc.before, true);
  added.SetCaption("Added");
  // The vector is 0-based while Index is 1-based, hence the -1. Example: before 3 puts "Added" at
  // index 3 and pushes the old controls 3..6 to 4..7.
  expected.insert(expected.begin() + (tc.expectedIndex - 1), "Added");

  EXPECT_EQ(added.Index(), tc.expectedIndex);
  EXPECT_EQ(Captions(controls), expected);
  // After any insert the indexes are renumbered to run 1..7 with no gaps.
  EXPECT_EQ(Indexes(controls), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(&controls.Item(tc.expectedIndex), &added);
}

// "Standard" starts with 6 controls: 0 appends, 1..7 insert before that position.
INSTANTIATE_TEST_SUITE_P(Positions, AddPositionTest,
                         ::testing::Values(AddCase{0, 7}, AddCase{1, 1}, AddCase{3, 3}, AddCase{6, 6},
                                           AddCase{7, 7}));

TEST_F(CommandBarsTest, AddOutOfRangeOrUnknownTypeIsRefused) {
  CommandBarControls& controls = Standard(first);
  // Valid positions are 0..Count()+1 (0..7), so -1, 8 and 1000 are refused.
  for (int before : {-1, 8, 1000}) {
    EXPECT_THROW(controls.Add(ControlType::Button, before, true), HostError) << before;
  }
  // 2 is not an accepted ControlType value; the count check below confirms no refused Add left a
  // control behind.
  EXPECT_THROW(controls.Add(static_cast<ControlType>(2)), HostError);
  EXPECT_EQ(controls.Count(), 6);
}

TEST_F(CommandBarsTest, PopupBeforeLastMenuAndItsItems) {
  CommandBarControls& menu = Menu(first);
  // before = Count() = 7 inserts ahead of the last menu, "Help", which moves to 8.
  CommandBarControl& popup = menu.Add(ControlType::Popup, menu.Count(), true);
  popup.SetCaption("Plexisync");
  EXPECT_EQ(popup.Index(), 7);
  EXPECT_EQ(menu.Item(8).Caption(), "Help");

  CommandBarControl& share = popup.Controls().Add(ControlType::Button);
  share.SetCaption("Share...");
  CommandBarControl& update = popup.Controls().Add(ControlType::Button);
  update.SetCaption("Update");
  // Position 2 among two items inserts between them, pushing "Update" from 2 to 3.
  CommandBarControl& options = popup.Controls().Add(ControlType::Button, 2);
  options.SetCaption("Options...");
  EXPECT_EQ(Captions(popup.Controls()), (std::vector<std::string>{"Share...", "Options...", "Update"}));
  EXPECT_EQ(update.Index(), 3);
  EXPECT_EQ(update.ParentPopup(), &popup);
  // Bar reports the top-level bar even for an item nested in a popup.
  EXPECT_EQ(update.Bar(), &first.Item("Menu Bar"));
  EXPECT_EQ(&popup.Controls().Item(2), &options);
  // A popup itself raises no click.
  int clicks = 0;
  // The handler stays registered only while sub is alive.
  auto sub = popup.OnClick([&](CommandBarControl&, bool&) { ++clicks; });
  // Click on a popup returns false, and Execute on it runs no click handlers.
  EXPECT_FALSE(popup.Click());
  popup.Execute();
  EXPECT_EQ(clicks, 0);
}

TEST_F(CommandBarsTest, FindControlSearchesEveryBarAndPopup) {
  CommandBarControl& update = AddTagged(first, "Update");
  CommandBarControl& popup = Menu(first).Add(ControlType::Popup, 0, true);
  CommandBarControl& item = popup.Controls().Add();
  item.SetTag("Help item");

  // Arguments are an optional type filter, an id where 0 matches any id, and a tag; the search
  // also looks inside popups, as the "Help item" lookup shows.
  EXPECT_EQ(first.FindControl(std::nullopt, 0, "Update"), &update);
  EXPECT_EQ(first.FindControl(ControlType::Button, 0, "Help item"), &item);
  EXPECT_EQ(first.FindControl(ControlType::Popup, 0, "Update"), nullptr);
  // Added controls carry kCustomControlId, so filtering by that id still finds the tagged button.
  EXPECT_EQ(first.FindControl(ControlType::Button, kCustomControlId, "Update"), &update);
  EXPECT_EQ(first.FindControl(std::nullopt, 0, "Missing"), nullptr);
  // The other window's bars are not searched.
  EXPECT_EQ(second.FindControl(std::nullopt, 0, "Update"), nullptr);

  CommandBar& standard = first.Item("Standard");
  // A bar's own FindControl is limited to that bar and the popups under it.
  EXPECT_EQ(standard.FindControl("Update"), &update);
  EXPECT_EQ(standard.FindControl("Help item"), nullptr);
  // Built-in controls have empty tags, yet an empty tag matches nothing.
  EXPECT_EQ(standard.FindControl(""), nullptr);
  EXPECT_EQ(first.Item("Menu Bar").FindControl("Help item"), &item);

  // Built-in controls by id.
  const int helpId = Menu(first).Item("Help").Id();
  EXPECT_EQ(first.FindControl(ControlType::Popup, helpId), &Menu(first).Item("Help"));
  // An id match still needs the type to match: "Help" is a popup, so a Button search misses it.
  EXPECT_EQ(first.FindControl(ControlType::Button, helpId), nullptr);
}

TEST_F(CommandBarsTest, DeleteRemovesControlAndShiftsIndexes) {
  CommandBarControl& a = AddTagged(first, "A");
  // Handle gives shared ownership, so b stays readable after Delete removes it from the bar.
  std::shared_ptr<CommandBarControl> b = AddTagged(first, "B").Handle();
  CommandBarControl& c = AddTagged(first, "C");
  int clicks = 0;
  auto sub = b->OnClick([&](CommandBarControl&, bool&) { ++clicks; });

  b->Delete();
  EXPECT_TRUE(b->IsDeleted());
  EXPECT_EQ(b->Index(), 0);
  EXPECT_EQ(b->Bar(), nullptr);
  // Standard had 6 controls, so A, B and C were 7, 8 and 9; removing B moves C up to 8.
  EXPECT_EQ(a.Index(), 7);
  EXPECT_EQ(c.Index(), 8);
  EXPECT_EQ(first.FindControl(std::nullopt, 0, "B"), nullptr);
  // A deleted control cannot be clicked, and Execute on it throws rather than returning.
  EXPECT_FALSE(b->Click());
  EXPECT_THROW(b->Execute(), HostError);
  b->Delete();  // again: nothing happens
  // 6 built-ins plus A and C; the second Delete removed nothing more.
  EXPECT_EQ(Standard(first).Count(), 8);
  // A control with the same tag elsewhere no longer reaches the deleted one.
  AddTagged(second, "B").Click();
  EXPECT_EQ(clicks, 0);
}

TEST_F(CommandBarsTest, RemoveTemporaryControlsKeepsPermanentOnes) {
  std::shared_ptr<CommandBarControl> tempButton = AddTagged(first, "T").Handle();
  CommandBarControl& keptButton = Standard(first).Add(ControlType::Button, 0, false);
  keptButton.SetTag("K");
  std::shared_ptr<CommandBarControl> tempPopup = Menu(first).Add(ControlType::Popup, 0, true).Handle();
  std::shared_ptr<CommandBarControl> itemOfTemp = tempPopup->Controls().Add().Handle();
  CommandBarControl& keptPopup = Menu(first).Add(ControlType::Popup, 0, false);
  CommandBarControl& keptItem = keptPopup.Controls().Add(ControlType::Button, 0, false);
  std::shared_ptr<CommandBarControl> tempItem = keptPopup.Controls().Add(ControlType::Button, 0, true).Handle();

  first.RemoveTemporaryControls();

  // Standard goes from 6 to 8 controls and back to 7, and Menu from 7 to 9 and back to 8; the
  // temporary item inside the permanent popup is removed as well, leaving 1 item.
  EXPECT_EQ(Standard(first).Count(), 7);
  EXPECT_EQ(Menu(first).Count(), 8);
  EXPECT_EQ(keptPopup.Controls().Count(), 1);
  EXPECT_EQ(&keptPopup.Controls().Item(1), &keptItem);
  // itemOfTemp was added as a permanent item, yet it is deleted along with its temporary popup.
  for (const auto& gone : {tempButton, tempPopup, itemOfTemp, tempItem}) {
    EXPECT_TRUE(gone->IsDeleted());
    EXPECT_EQ(gone->Index(), 0);
    EXPECT_FALSE(gone->Click());
  }
  EXPECT_FALSE(keptButton.IsDeleted());
  EXPECT_EQ(first.FindControl(std::nullopt, 0, "K"), &keptButton);
}

TEST_F(CommandBarsTest, RegistryRemovesTemporaryControlsOfEveryWindow) {
  AddTagged(first, "Update");
  AddTagged(second, "Update");
  // Removal through the registry reaches every window in the family, not just one.
  registry->RemoveTemporaryControls();
  EXPECT_EQ(first.FindControl(std::nullopt, 0, "Update"), nullptr);
  EXPECT_EQ(second.FindControl(std::nullopt, 0, "Update"), nullptr);
  EXPECT_EQ(Standard(first).Count(), 6);
}

TEST_F(CommandBarsTest, TaggedClickReachesEveryControlWithThatTagInTheFamily) {
  CommandBarControl& updateAll1 = AddTagged(first, "Update All");
  CommandBarControl& updateAll2 = AddTagged(second, "Update All");
  CommandBarControl& menuItem = Menu(second).Add(ControlType::Popup, 0, true).Controls().Add();
  menuItem.SetTag("Update All");
  CommandBarControl& other = AddTagged(second, "Update");
  // Built without the shared registry, this window is outside the family, and its same-tag button
  // is not reached.
  CommandBars foreign;  // another application
  CommandBarControl& foreignButton = AddTagged(foreign, "Update All");

  std::vector<std::string> calls;
  std::vector<CommandBarControl*> clickedSeen;
  auto record = [&](const std::string& who) {
    // who is captured by value so each handler keeps its own label, while the logs are captured by
    // reference.
    return [&, who](CommandBarControl& clicked, bool&) {
      calls.push_back(who);
      clickedSeen.push_back(&clicked);
    };
  };
  auto s1 = updateAll1.OnClick(record("first"));
  auto s2 = updateAll2.OnClick(record("second"));
  auto s3 = menuItem.OnClick(record("menu"));
  auto s4 = other.OnClick(record("other"));
  auto s5 = foreignButton.OnClick(record("foreign"));

  EXPECT_TRUE(updateAll2.Click());
  // The clicked control's handler runs first, then the rest in the order the test created them.
  // "other" is tagged "Update", not "Update All", so it does not run.
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "first", "menu"}));
  // Every handler receives the control that was actually clicked, not the control it is attached
  // to.
  for (CommandBarControl* c : clickedSeen) EXPECT_EQ(c, &updateAll2);

  // Hidden or disabled controls with the tag still hear a click made elsewhere.
  calls.clear();
  updateAll1.SetVisible(false);
  updateAll1.SetEnabled(false);
  EXPECT_TRUE(menuItem.Click());
  // Only the clicked control's state gates the click; the hidden, disabled updateAll1 still hears
  // it.
  EXPECT_EQ(calls, (std::vector<std::string>{"menu", "first", "second"}));
}

TEST_F(CommandBarsTest, UntaggedClickReachesOnlyItsOwnHandlers) {
  CommandBarControl& a = Standard(first).Add(ControlType::Button, 0, true);
  CommandBarControl& b = Standard(second).Add(ControlType::Button, 0, true);
  int aClicks = 0;
  int bClicks = 0;
  auto sa1 = a.OnClick([&](CommandBarControl&, bool&) { ++aClicks; });
  auto sa2 = a.OnClick([&](CommandBarControl&, bool&) { ++aClicks; });
  auto sb = b.OnClick([&](CommandBarControl&, bool&) { ++bClicks; });
  EXPECT_TRUE(a.Click());
  // Both handlers on a run once each; an untagged click does not spread to b.
  EXPECT_EQ(aClicks, 2);
  EXPECT_EQ(bClicks, 0);
}

TEST_F(CommandBarsTest, HandlerLivesAsLongAsItsSubscription) {
  CommandBarControl& b = AddTagged(first, "Update");
  int clicks = 0;
  Subscription kept;
  {
    Subscription sub = b.OnClick([&](CommandBarControl&, bool&) { ++clicks; });
    EXPECT_TRUE(sub.Active());
    kept = std::move(sub);
    // A moved-from Subscription is inactive, so the handler now lives only through kept.
    EXPECT_FALSE(sub.Active());  // NOLINT(bugprone-use-after-move): moved-from handle is empty
  }
  b.Click();
  EXPECT_EQ(clicks, 1);
  // Reset unregisters the handler at once, so the next click no longer counts.
  kept.Reset();
  EXPECT_FALSE(kept.Active());
  b.Click();
  EXPECT_EQ(clicks, 1);
  {
    auto temporary = b.OnClick([&](CommandBarControl&, bool&) { ++clicks; });
  }
  b.Click();
  EXPECT_EQ(clicks, 1);
  // A null handler is refused with a throw.
  EXPECT_THROW(b.OnClick(nullptr), HostError);
}

struct StateCase {
  bool visible;
  bool enabled;
  // Expected true only when the control is both visible and enabled, matching the four cases
  // below.
  bool clickable;
};

class ClickStateTest : public CommandBarsTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ClickStateTest, OnlyVisibleEnabledControlsCanBeClicked) {
  const StateCase& tc = GetParam();
  CommandBarControl& b = AddTagged(first, "Update");
  CommandBarControl& popup = Menu(first).Add(ControlType::Popup, 0, true);
  CommandBarControl& item = popup.Controls().Add();
  int clicks = 0;
  auto sb = b.OnClick([&](CommandBarControl&, bool&) { ++clicks; });
  auto si = item.OnClick([&](CommandBarControl&, bool&) { ++clicks; });

  b.SetVisible(tc.visible);
  b.SetEnabled(tc.enabled);
  EXPECT_EQ(b.Click(), tc.clickable);
  EXPECT_EQ(clicks, tc.clickable ? 1 : 0);

  // The state of the popup holding an item counts as well.
  clicks = 0;
  // Only the popup's state changes here; the item itself stays visible and enabled, yet its Click
  // follows the popup.
  popup.SetVisible(tc.visible);
  popup.SetEnabled(tc.enabled);
  EXPECT_EQ(item.Click(), tc.clickable);
  EXPECT_EQ(clicks, tc.clickable ? 1 : 0);

  // A program's Execute clicks whatever the state.
  clicks = 0;
  b.Execute();
  item.Execute();
  // Execute ignores visibility and enabled state, so both handlers run in every case.
  EXPECT_EQ(clicks, 2);
}

INSTANTIATE_TEST_SUITE_P(States, ClickStateTest,
                         ::testing::Values(StateCase{true, true, true}, StateCase{false, true, false},
                                           StateCase{true, false, false}, StateCase{false, false, false}));

TEST_F(CommandBarsTest, HandlerCanCancelTheBuiltInAction) {
  CommandBarControl& newButton = Standard(first).Item("New");
  int defaults = 0;
  // The default action runs after the handlers when none cancels it, so one click gives one run.
  newButton.SetDefaultAction([&](CommandBarControl&) { ++defaults; });
  EXPECT_TRUE(newButton.Click());
  EXPECT_EQ(defaults, 1);

  bool laterSawCancel = false;
  auto cancel = newButton.OnClick([](CommandBarControl&, bool& cancelDefault) { cancelDefault = true; });
  // cancelDefault is one flag passed along the handlers, so a later handler sees an earlier
  // handler's cancel.
  auto later = newButton.OnClick([&](CommandBarControl&, bool& cancelDefault) { laterSawCancel = cancelDefault; });
  EXPECT_TRUE(newButton.Click());
  // Click still returns true when the default action is cancelled; only the action is skipped.
  EXPECT_EQ(defaults, 1);
  EXPECT_TRUE(laterSawCancel);
}

TEST_F(CommandBarsTest, HandlersMayDeleteControlsAndCloseWindowsDuringAClick) {
  // Destroying a Window destroys its bars and its subscription together.
  struct Window {
    explicit Window(std::shared_ptr<CommandBarsRegistry> r) : bars(std::move(r)) {}
    CommandBars bars;
    Subscription sub;
  };
  auto third = std::make_unique<Window>(registry);
  int thirdClicks = 0;
  int secondClicks = 0;
  CommandBarControl& b1 = AddTagged(first, "Close");
  CommandBarControl& b2 = AddTagged(second, "Close");
  // The subscription is stored in the Window, so its handler goes away when the window is
  // destroyed.
  third->sub = AddTagged(third->bars, "Close").OnClick([&](CommandBarControl&, bool&) { ++thirdClicks; });
  auto s1 = b1.OnClick([&](CommandBarControl& clicked, bool&) {
    // b1's handler runs first because b1 is the clicked control; it removes the third window and
    // b2 before their handlers would run, so both counters stay 0.
    third.reset();    // the third window closes
    b2.Delete();      // and the second window's button goes
    clicked.Delete(); // and the clicked control itself
  });
  auto s2 = b2.OnClick([&](CommandBarControl&, bool&) { ++secondClicks; });

  EXPECT_TRUE(b1.Click());
  EXPECT_EQ(thirdClicks, 0);
  EXPECT_EQ(secondClicks, 0);
  EXPECT_EQ(registry->Count(), 2);
  // Back to 6, because the clicked b1 deleted itself during its own click.
  EXPECT_EQ(Standard(first).Count(), 6);
}

TEST_F(CommandBarsTest, ControlOutlivingItsWindowIsDeleted) {
  std::shared_ptr<CommandBarControl> item;
  std::shared_ptr<CommandBarControl> button;
  {
    CommandBars window(registry);
    button = AddTagged(window, "Update").Handle();
    // A popup appended to the Menu Bar, with one item inside it, reached only through the returned
    // handle.
    item = window.Item("Menu Bar").Controls().Add(ControlType::Popup).Controls().Add().Handle();
    EXPECT_EQ(registry->Count(), 3);
  }
  // Destroying the window unregisters it from the registry and marks every control it held as
  // deleted, even those still held by handles.
  EXPECT_EQ(registry->Count(), 2);
  EXPECT_TRUE(button->IsDeleted());
  EXPECT_TRUE(item->IsDeleted());
  // A deleted item is cut from its popup, so ParentPopup returns null.
  EXPECT_EQ(item->ParentPopup(), nullptr);
  EXPECT_FALSE(item->Click());
  EXPECT_FALSE(button->Click());
}

// ------------------------------------------------------------------ faces

class PasteFaceTest : public ::testing::Test {
 protected:
  // A separate clipboard object, so these tests do not touch the system clipboard; only the last
  // test does.
  platform::Clipboard clipboard;
  CommandBars bars;
  // Members initialize in declaration order, so bars must be declared before button, which is
  // taken from it.
  CommandBarControl& button = bars.Item("Standard").Controls().Add(ControlType::Button, 0, true);

  static platform::Bitmap Picture() {
    platform::Bitmap picture(16, 16, platform::kMagenta);
    // A magenta 16x16 picture with an 8x8 green square; magenta is the key colour MakeMaskBitmap
    // uses for the mask.
    picture.FillRect(4, 4, 8, 8, platform::Rgb{0, 128, 0});
    return picture;
  }
  std::vector<std::uint8_t> face = platform::EncodeDib(Picture());
  std::vector<std::uint8_t> mask = platform::EncodeDib(*platform::MakeMaskBitmap(Picture(), platform::kMagenta));
  // An 8x8 white DIB serves as the plain CF_DIB fallback, and later as a mask that is not
  // monochrome.
  std::vector<std::uint8_t> plainDib = platform::EncodeDib(platform::Bitmap(8, 8, platform::kWhite));

  void Put(std::string_view format, std::vector<std::uint8_t> data) {
    // An ASSERT failing in a void helper returns from the helper only, though the test is still
    // marked failed.
    ASSERT_TRUE(clipboard.Open());
    ASSERT_TRUE(clipboard.SetData(clipboard.RegisterFormat(format), std::move(data)));
    ASSERT_TRUE(clipboard.Close());
  }
  void PutDib(std::vector<std::uint8_t> data) {
    ASSERT_TRUE(clipboard.Open());
    ASSERT_TRUE(clipboard.SetData(platform::kCfDib, std::move(data)));
    ASSERT_TRUE(clipboard.Close());
  }
};

TEST_F(PasteFaceTest, FaceAndMaskFromToolbarFormats) {
  PutDib(plainDib);
  Put(kToolbarButtonFaceFormat, face);
  Put(kToolbarButtonMaskFormat, mask);
  // The face format wins over the plain DIB, and the mask format is used alongside it.
  button.PasteFace(clipboard);
  EXPECT_EQ(button.Face(), face);
  EXPECT_EQ(button.Mask(), mask);
  // PasteFace closes a clipboard that it opened itself.
  EXPECT_FALSE(clipboard.IsOpen());
}

TEST_F(PasteFaceTest, PlainBitmapWhenNoFaceFormat) {
  PutDib(plainDib);
  Put(kToolbarButtonMaskFormat, mask);  // a stray mask without a face is not used
  button.PasteFace(clipboard);
  EXPECT_EQ(button.Face(), plainDib);
  EXPECT_TRUE(button.Mask().empty());
}

TEST_F(PasteFaceTest, UnreadableFaceFallsBackToPlainBitmap) {
  PutDib(plainDib);
  // Face bytes that cannot be read fall back to CF_DIB; the mask is then not used either.
  Put(kToolbarButtonFaceFormat, {1, 2, 3});
  button.PasteFace(clipboard);
  EXPECT_EQ(button.Face(), plainDib);
  EXPECT_TRUE(button.Mask().empty());
}

TEST_F(PasteFaceTest, MaskThatIsNotMonochromeIsIgnored) {
  Put(kToolbarButtonFaceFormat, face);
  // A mask must be monochrome: a white colour DIB is dropped while the face is kept.
  Put(kToolbarButtonMaskFormat, plainDib);
  button.PasteFace(clipboard);
  EXPECT_EQ(button.Face(), face);
  EXPECT_TRUE(button.Mask().empty());
}

TEST_F(PasteFaceTest, NoPictureOnClipboardIsAnErrorAndKeepsTheFace) {
  PutDib(plainDib);
  button.PasteFace(clipboard);
  ASSERT_TRUE(clipboard.Open());
  clipboard.Empty();
  clipboard.SetData(platform::kCfText, {'h', 'i'});
  clipboard.Close();
  // With only text on the clipboard the paste throws; the earlier face stays, and the clipboard is
  // still closed after the throw.
  EXPECT_THROW(button.PasteFace(clipboard), HostError);
  EXPECT_EQ(button.Face(), plainDib);
  EXPECT_FALSE(clipboard.IsOpen());

  // Three bytes cannot hold a bitmap, so a CF_DIB this short also throws.
  PutDib({0, 0, 0});  // too short to be a bitmap
  EXPECT_THROW(button.PasteFace(clipboard), HostError);
}

TEST_F(PasteFaceTest, ReadsWithinTheCallersOpenClipboard) {
  PutDib(plainDib);
  ASSERT_TRUE(clipboard.Open());
  // When the caller already has the clipboard open, PasteFace reads from it and leaves it open for
  // the caller to close.
  button.PasteFace(clipboard);
  EXPECT_EQ(button.Face(), plainDib);
  EXPECT_TRUE(clipboard.IsOpen());
  clipboard.Close();
}

TEST_F(PasteFaceTest, DefaultReadsTheSystemClipboard) {
  platform::Clipboard& system = platform::SystemClipboard();
  // PutDibOnClipboard puts the plain picture there first; the face and mask formats are added in a
  // second Open and Close.
  ASSERT_TRUE(platform::PutDibOnClipboard(system, Picture()));
  ASSERT_TRUE(system.Open());
  ASSERT_TRUE(system.SetData(system.RegisterFormat(kToolbarButtonFaceFormat), face));
  ASSERT_TRUE(system.SetData(system.RegisterFormat(kToolbarButtonMaskFormat), mask));
  ASSERT_TRUE(system.Close());
  // With no argument, PasteFace reads platform::SystemClipboard().
  button.PasteFace();
  EXPECT_EQ(button.Face(), face);
  EXPECT_EQ(button.Mask(), mask);
}

}  // namespace
}  // namespace host
