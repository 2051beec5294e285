// The controls of forms: values, selections, lists and their events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/ui/controls.hpp"
#include "platform/ui/form.hpp"
#include "platform/ui/user.hpp"
#include "support/sample_forms.hpp"
#include "support/scripted_user.hpp"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// --- controls ----------------------------------------------------------------

TEST(Controls, CheckBoxClickFiresOnEveryChangeOfValue) {
  Form form("F", "F");
  auto& box = form.Add<CheckBox>("Box", "Tick me");
  int clicks = 0;
  box.onClick = [&] { ++clicks; };
  box.SetValue(1);  // by code
  box.SetValue(1);  // no change, no event
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(box.Click());  // by the person: toggles
  EXPECT_EQ(box.Value(), 0);
  EXPECT_EQ(clicks, 2);
  box.SetEnabled(false);
  // A disabled box ignores the click: Click returns false, the value stays 0 and onClick does not
  // fire.
  EXPECT_FALSE(box.Click());
  EXPECT_EQ(box.Value(), 0);
  EXPECT_EQ(clicks, 2);
  EXPECT_THROW(box.SetValue(2), std::invalid_argument);
}

TEST(Controls, ComboBoxSelectionTextAndEvents) {
  Form form("F", "F");
  auto& combo = form.Add<ComboBox>("Combo");
  int clicks = 0, changes = 0, drops = 0;
  combo.onClick = [&] { ++clicks; };
  combo.onChange = [&] { ++changes; };
  combo.onDropDown = [&] { ++drops; };
  combo.AddItem("200");
  combo.AddItem("500");
  // Adding items selects nothing; NewIndex reports the position of the item added last, here 1 for
  // 500.
  EXPECT_EQ(combo.ListIndex(), -1);
  EXPECT_EQ(combo.NewIndex(), 1);

  // Selecting by index fires onClick only when the index changes, so the repeat below fires
  // nothing.
  combo.SetListIndex(1);
  EXPECT_EQ(combo.Text(), "500");
  EXPECT_EQ(clicks, 1);
  combo.SetListIndex(1);
  EXPECT_EQ(clicks, 1);

  combo.SetText("200");  // matches an item: selects it without a click
  EXPECT_EQ(combo.ListIndex(), 0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(clicks, 1);
  // Text that matches no item clears the selection back to -1.
  combo.SetText("free text");
  EXPECT_EQ(combo.ListIndex(), -1);

  EXPECT_TRUE(combo.DropDown());
  EXPECT_EQ(drops, 1);
  // Indexes are checked against the item count: with two items, both 2 and -2 fall outside.
  EXPECT_THROW(combo.SetListIndex(2), std::out_of_range);
  EXPECT_THROW(combo.SetListIndex(-2), std::out_of_range);

  // Clear removes every item and also resets the text and the selection.
  combo.Clear();
  EXPECT_EQ(combo.ListCount(), 0);
  EXPECT_EQ(combo.Text(), "");
  EXPECT_EQ(combo.ListIndex(), -1);
}

TEST(Controls, SortedListsPlaceItemsAndReportNewIndex) {
  Form form("F", "F");
  auto& list = form.Add<ListBox>("List");
  list.SetSorted(true);
  // Sorting ignores letter case, so contacts comes first. Family is added last but lands at index
  // 1, and NewIndex reports that sorted position rather than the end of the list.
  list.AddItem("Work");
  list.AddItem("contacts");
  list.AddItem("Family");
  EXPECT_THAT(list.Items(), ElementsAre("contacts", "Family", "Work"));
  EXPECT_EQ(list.NewIndex(), 1);
}

TEST(Controls, ListSelectionFollowsRemovals) {
  Form form("F", "F");
  auto& list = form.Add<ListBox>("List");
  for (const char* s : {"a", "b", "c", "d"}) {
    list.AddItem(s);
  }
  list.SetListIndex(2);  // "c"
  // Removing an item above the selection moves the selection with it: c goes from index 2 to 1.
  list.RemoveItem(0);
  EXPECT_EQ(list.ListIndex(), 1);
  EXPECT_EQ(list.Text(), "c");
  // Inserting at 0 pushes c back to index 2; the selection follows, so Text still reads c.
  list.AddItem("first", 0);
  EXPECT_EQ(list.Text(), "c");
  // Removing the selected item itself leaves no selection and empty text.
  list.RemoveItem(list.ListIndex());
  EXPECT_EQ(list.ListIndex(), -1);
  EXPECT_EQ(list.Text(), "");
  // The list now holds first, b and d, so indexes 5, 9 and 3 all lie outside it.
  EXPECT_THROW(list.RemoveItem(5), std::out_of_range);
  EXPECT_THROW(list.AddItem("x", 9), std::out_of_range);
  EXPECT_THROW(list.List(3), std::out_of_range);
}

TEST(Controls, ListViewEntriesSelectionAndSearch) {
  Form form("F", "F");
  auto& view = form.Add<ListView>("SarIsh");
  view.AddColumn("Full Name");
  view.AddColumn("Last Update On");
  for (const char* name : {"Anna Berg", "Anders Lund", "Bob Stone", "anna berg"}) {
    ListItem& item = view.Add(name);
    item.tag = std::string("id-") + name;
    item.toolTip = "mail";
  }
  // SubItem indexes start at 1: an unset index 1 reads as empty, while index 0 throws
  // out_of_range.
  view.Item(1).SetSubItem(1, "6/1/2026");
  EXPECT_EQ(view.Item(1).SubItem(1), "6/1/2026");
  EXPECT_EQ(view.Item(0).SubItem(1), "");
  EXPECT_THROW(view.Item(0).SubItem(0), std::out_of_range);

  struct Case {
    const char* text;
    bool partial;
    std::size_t start;
    int found;
  };
  // Exact matching ignores case, so the lowercase full text finds item 0 from the start and its
  // lowercase twin at 3 when starting at 1. A shorter text needs partial matching. An empty
  // partial text matches the first item searched, and a start past the last item finds nothing.
  const Case cases[] = {
      {"anna berg", false, 0, 0}, {"Anna", false, 0, -1}, {"Anna", true, 0, 0},
      {"an", true, 1, 1},         {"anna berg", false, 1, 3}, {"Zed", true, 0, -1},
      {"", true, 0, 0},           {"Bob", true, 9, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view.FindItem(c.text, c.partial, c.start), c.found) << c.text << " from " << c.start;
  }

  EXPECT_EQ(view.SelectedIndex(), -1);
  EXPECT_EQ(view.SelectedItem(), nullptr);
  int itemClicks = 0;
  view.onItemClick = [&] { ++itemClicks; };
  view.Select(2);
  EXPECT_EQ(itemClicks, 0);  // selecting from code raises no event
  // A click by the person selects item 1, clears the code selection of 2 and fires onItemClick
  // once.
  EXPECT_TRUE(view.ClickItem(1));
  EXPECT_EQ(itemClicks, 1);
  EXPECT_EQ(view.SelectedIndex(), 1);
  EXPECT_FALSE(view.Item(2).selected);
  EXPECT_EQ(view.SelectedItem()->tag, "id-Anders Lund");
  view.EnsureVisible(1);

  // Removing the selected entry leaves no selection; Clear below drops the entries but keeps the
  // two column headers.
  view.Remove(1);
  EXPECT_EQ(view.SelectedIndex(), -1);
  EXPECT_EQ(view.Count(), 3u);
  EXPECT_THROW(view.Remove(3), std::out_of_range);
  view.Clear();
  EXPECT_EQ(view.Count(), 0u);
  EXPECT_EQ(view.ColumnHeaders().size(), 2u);
}

TEST(Controls, ButtonClickNeedsEnabledVisibleButton) {
  Form form("F", "F");
  auto& b = form.Add<Button>("Go", "Update");
  int clicks = 0;
  b.onClick = [&] { ++clicks; };
  EXPECT_TRUE(b.Click());
  b.SetEnabled(false);
  EXPECT_FALSE(b.Click());
  b.SetEnabled(true);
  // A hidden button refuses a click just as a disabled one does, so only the first click counts.
  b.SetVisible(false);
  EXPECT_FALSE(b.Click());
  EXPECT_EQ(clicks, 1);
}

TEST(Controls, ProgressBarRangeAndPercent) {
  Form form("F", "F");
  auto& bar = form.Add<ProgressBar>("Bar");
  bar.SetMax(8);
  // Percent is value over max: 2 of 8 gives 25.
  bar.SetValue(2);
  EXPECT_EQ(bar.Percent(), 25);
  EXPECT_THROW(bar.SetValue(9), std::out_of_range);
  EXPECT_THROW(bar.SetValue(-1), std::out_of_range);
  bar.SetMax(1);  // the value follows the smaller range
  EXPECT_EQ(bar.Value(), 1);
  // A max of 0 forces the value to 0, and Percent then reports 0 for the empty range.
  bar.SetMax(0);
  EXPECT_EQ(bar.Value(), 0);
  EXPECT_EQ(bar.Percent(), 0);
}

TEST(Controls, TextBoxChangeAndFocus) {
  Form form("F", "F");
  auto& box = form.Add<TextBox>("FindBox");
  auto& other = form.Add<TextBox>("NewMail");
  int changes = 0;
  box.onChange = [&] { ++changes; };
  // Setting the same text again fires no second onChange.
  box.SetText("An");
  box.SetText("An");
  EXPECT_EQ(changes, 1);
  // Focus moves between controls of the form: focusing other takes it from box, and the form
  // reports other as focused.
  box.SetFocus();
  EXPECT_TRUE(box.HasFocus());
  other.SetFocus();
  EXPECT_FALSE(box.HasFocus());
  EXPECT_EQ(form.FocusedControl(), &other);
}

}  // namespace
}  // namespace platform
