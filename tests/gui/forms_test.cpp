// Forms, message boxes and file dialogs as the person at the desktop meets
// them: every form of the add-in and the client drawn from its model, the
// person's typing and clicks reaching the model, and every way of closing a
// window taking the path that changes nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/form_view.hpp"
#include "gui/qt_user.hpp"
#include "host/object_model.hpp"
#include "host/profile.hpp"
#include "platform/clock.hpp"
#include "platform/keystore.hpp"
#include "platform/text.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/form.hpp"
#include "plexisync/core/context.hpp"
#include "plexisync/forms/about.hpp"
#include "plexisync/storage/adv_settings.hpp"
#include "plexisync/share/confirm_update.hpp"
#include "plexisync/receive/klausimas.hpp"
#include "plexisync/share/main_form.hpp"
#include "plexisync/storage/my_mails.hpp"
#include "plexisync/forms/pictures.hpp"
#include "plexisync/forms/product.hpp"
#include "plexisync/forms/progress.hpp"
#include "plexisync/storage/registry.hpp"
#include "plexisync/storage/settings.hpp"
#include "support/manual_clock.hpp"
#include "support/memory_transport.hpp"
#include "support/scratch.hpp"

namespace gui {
namespace {

namespace fs = std::filesystem;
using platform::ControlKind;
using platform::MsgBoxButtons;
using platform::MsgBoxIcon;
using platform::MsgBoxResult;

// Runs `act` on the modal window of type W once the event loop shows it,
// from inside that window's own loop.
template <class W>
void WhenModal(std::function<void(W&)> act, int tries = 50) {
  // A zero-delay single shot runs only once an event loop processes it, which is the modal
  // window's own loop because the caller blocks in it. When no visible modal of type W is up yet,
  // the check is posted again. With the default of 50 it looks 51 times before failing. It must be
  // called before the blocking call that shows the window.
  QTimer::singleShot(0, [act = std::move(act), tries]() {
    // The cast keeps a modal of another type from being taken as the awaited one.
    if (auto* window = qobject_cast<W*>(QApplication::activeModalWidget()); window != nullptr && window->isVisible()) {
      act(*window);
    } else if (tries > 0) {
      WhenModal<W>(act, tries - 1);
    } else {
      ADD_FAILURE() << "no modal window came up";
    }
  });
}

// Deletes the windows whose deletion is pending.
void FlushDeletes() {
  // Posted deferred-delete events are sent directly, so windows released with deleteLater are
  // actually destroyed here. processEvents then runs whatever their destruction posted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// What a widget shows a person as its caption, access keys taken out.
std::string ShownCaption(QWidget& w) {
  // A buddied label names a field and carries an access key, so its caption is stripped; a label
  // without a buddy is compared exactly as it shows.
  if (auto* label = qobject_cast<QLabel*>(&w)) {
    // A field's label holds its access key; a label of its own shows its text as it is.
    return label->buddy() != nullptr ? platform::PlainCaption(FromQt(label->text())) : FromQt(label->text());
  }
  // Stripping also turns a doubled ampersand into one, as TextIsUtf8Both ways checks: "Ąžuolas &&
  // Ėglė" shows as "Ąžuolas & Ėglė".
  if (auto* button = qobject_cast<QAbstractButton*>(&w)) return platform::PlainCaption(FromQt(button->text()));
  if (auto* box = qobject_cast<QGroupBox*>(&w)) return platform::PlainCaption(FromQt(box->title()));
  // Widgets with no caption give an empty string; the caller compares captions only for the four
  // control kinds that have one.
  return {};
}

// The combo's item texts in list order, for comparison with the model's Items.
std::vector<std::string> ComboItems(const QComboBox& combo) {
  std::vector<std::string> out;
  for (int i = 0; i < combo.count(); ++i) out.push_back(FromQt(combo.itemText(i)));
  return out;
}

// Every control of `form` but a common dialog has a widget of its name that
// shows what the control holds.
void ExpectDrawnFromModel(FormView& view, const platform::Form& form) {
  // Checks title, then each control by its object name, with SCOPED_TRACE naming the form and
  // control in any failure.
  EXPECT_EQ(FromQt(view.windowTitle()), form.Caption());
  for (const platform::Control* c : form.Controls()) {
    SCOPED_TRACE(form.Name() + "." + c->Name());
    auto* w = view.findChild<QWidget*>(ToQt(c->Name()));
    // A common dialog is only opened on demand, so the view must not have a widget for it.
    if (c->Kind() == ControlKind::kCommonDialog) {
      EXPECT_EQ(w, nullptr);
      continue;
    }
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(view.WidgetFor(c->Name()), w);
    // isHidden is compared rather than isVisible, because isVisible is false for any widget inside
    // a hidden parent even when its own flag says shown.
    EXPECT_EQ(!w->isHidden(), c->Visible());
    EXPECT_EQ(w->isEnabled(), c->Enabled());
    EXPECT_EQ(FromQt(w->toolTip()), c->ToolTip());
    switch (c->Kind()) {
      case ControlKind::kLabel:
      case ControlKind::kButton:
      case ControlKind::kCheckBox:
      // Both sides go through PlainCaption, so access-key markers on either side do not matter.
      case ControlKind::kFrame: EXPECT_EQ(ShownCaption(*w), platform::PlainCaption(c->Caption())); break;
      default: break;
    }
    // A text box is drawn as a single-line or multi-line editor. The multi-line one holds
    // normalized line breaks, so the model's \r\n text is normalized before it is compared.
    if (const auto* box = dynamic_cast<const platform::TextBox*>(c)) {
      if (auto* line = qobject_cast<QLineEdit*>(w)) {
        EXPECT_EQ(FromQt(line->text()), box->Text());
      } else {
        auto* edit = qobject_cast<QPlainTextEdit*>(w);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(FromQt(edit->toPlainText()), platform::NormalizeBreaks(box->Text()));
      }
    } else if (const auto* check = dynamic_cast<const platform::CheckBox*>(c)) {
      EXPECT_EQ(qobject_cast<QCheckBox*>(w)->isChecked(), check->Checked());
    } else if (const auto* combo = dynamic_cast<const platform::ComboBox*>(c)) {
      auto* shown = qobject_cast<QComboBox*>(w);
      ASSERT_NE(shown, nullptr);
      // Combo boxes are always drawn editable, so typed text reaches the model's Text.
      EXPECT_TRUE(shown->isEditable());
      EXPECT_EQ(ComboItems(*shown), combo->Items());
      EXPECT_EQ(shown->currentIndex(), combo->ListIndex());
      EXPECT_EQ(FromQt(shown->currentText()), combo->Text());
    } else if (const auto* list = dynamic_cast<const platform::ListBox*>(c)) {
      auto* shown = qobject_cast<QListWidget*>(w);
      ASSERT_NE(shown, nullptr);
      ASSERT_EQ(shown->count(), list->ListCount());
      for (int i = 0; i < list->ListCount(); ++i) EXPECT_EQ(FromQt(shown->item(i)->text()), list->List(i));
      EXPECT_EQ(shown->currentRow(), list->ListIndex());
    } else if (const auto* listView = dynamic_cast<const platform::ListView*>(c)) {
      auto* tree = qobject_cast<QTreeWidget*>(w);
      ASSERT_NE(tree, nullptr);
      // Column 0 holds the item's text and subitem s goes in column s+1; the tooltip and selection
      // are read from column 0's row.
      for (std::size_t i = 0; i < listView->ColumnHeaders().size(); ++i) {
        EXPECT_EQ(FromQt(tree->headerItem()->text(static_cast<int>(i))), listView->ColumnHeaders()[i]);
      }
      ASSERT_EQ(tree->topLevelItemCount(), static_cast<int>(listView->Count()));
      for (std::size_t i = 0; i < listView->Count(); ++i) {
        const auto& item = listView->Item(i);
        QTreeWidgetItem* row = tree->topLevelItem(static_cast<int>(i));
        EXPECT_EQ(FromQt(row->text(0)), item.text);
        for (std::size_t s = 0; s < item.subItems.size(); ++s) {
          EXPECT_EQ(FromQt(row->text(static_cast<int>(s + 1))), item.subItems[s]);
        }
        EXPECT_EQ(FromQt(row->toolTip(0)), item.toolTip);
        EXPECT_EQ(row->isSelected(), item.selected);
      }
    } else if (const auto* bar = dynamic_cast<const platform::ProgressBar*>(c)) {
      auto* shown = qobject_cast<QProgressBar*>(w);
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(shown->minimum(), bar->Min());
      EXPECT_EQ(shown->maximum(), bar->Max());
      EXPECT_EQ(shown->value(), bar->Value());
    } else if (const auto* image = dynamic_cast<const platform::Image*>(c)) {
      auto* label = qobject_cast<QLabel*>(w);
      ASSERT_NE(label, nullptr);
      const QPixmap pixmap = label->pixmap();
      // A picture is present on the label exactly when the model has one; then its width and the
      // top-left pixel must match.
      ASSERT_EQ(!pixmap.isNull(), image->HasPicture());
      if (image->HasPicture()) {
        EXPECT_EQ(pixmap.width(), image->Picture()->Width());
        const platform::Rgb corner = image->Picture()->Pixel(0, 0);
        // Masking with 0xFFFFFF drops the alpha byte, so only the colour is compared.
        EXPECT_EQ(pixmap.toImage().pixel(0, 0) & 0xFFFFFFu, qRgb(corner.r, corner.g, corner.b) & 0xFFFFFFu);
      }
    } else if (const auto* button = dynamic_cast<const platform::Button*>(c)) {
      // The Qt default-button flag must follow the model, since it decides which button Enter
      // presses.
      EXPECT_EQ(qobject_cast<QPushButton*>(w)->isDefault(), button->IsDefault());
    }
  }
}

// A form of the test's own: a label and text box, a check box, a list box,
// a combo box, OK (default) and Cancel (cancel), counting what ran.
class TestForm : public platform::Form {
 public:
  // Controls are added in the initializer list in declaration order, and each reference is bound
  // to the control Add returns. The handlers capture this and count every event, which the tests
  // read after the form closes.
  explicit TestForm(std::string caption = "Test Form")
      : Form("TestForm", std::move(caption)),
        NameLabel(Add<platform::Label>("NameLabel", "&Name:")),
        NameBox(Add<platform::TextBox>("NameBox")),
        Check(Add<platform::CheckBox>("Check", "&Keep")),
        Choices(Add<platform::ListBox>("Choices")),
        Kind(Add<platform::ComboBox>("Kind")),
        People(Add<platform::ListView>("People")),
        OK(Add<platform::Button>("OK", "OK")),
        Cancel(Add<platform::Button>("Cancel", "Cancel")) {
    // The default button is pressed by Enter in a text box; the cancel button is what Escape, the
    // close box and Alt+F4 press.
    OK.SetDefault(true);
    Cancel.SetCancel(true);
    for (const char* item : {"red", "green", "blue"}) Choices.AddItem(item);
    for (const char* item : {"one", "two"}) Kind.AddItem(item);
    People.AddColumn("Name");
    People.AddColumn("Address");
    People.Add(platform::ListItem{"Ann", {"ann@example.org"}, "Ann's tip", "", false});
    People.Add(platform::ListItem{"Ben", {"ben@example.org"}, "", "", false});
    // Counters are set by their default member initializers before the body runs, so the handlers
    // never see uninitialized values.
    NameBox.onChange = [this] { ++changes; };
    Check.onClick = [this] { ++checkClicks; };
    Choices.onClick = [this] { ++choiceClicks; };
    Kind.onClick = [this] { ++kindClicks; };
    People.onItemClick = [this] { ++peopleClicks; };
    // Both buttons hide the form, and hiding ends a modal Show(true), which is how RunModal
    // returns.
    OK.onClick = [this] {
      ++okClicks;
      Hide();
    };
    Cancel.onClick = [this] {
      ++cancelClicks;
      Hide();
    };
  }

  platform::Label& NameLabel;
  platform::TextBox& NameBox;
  platform::CheckBox& Check;
  platform::ListBox& Choices;
  platform::ComboBox& Kind;
  platform::ListView& People;
  platform::Button& OK;
  platform::Button& Cancel;
  int changes = 0, checkClicks = 0, choiceClicks = 0, kindClicks = 0, peopleClicks = 0, okClicks = 0,
      cancelClicks = 0;
};

// The client and the add-in's context on a fresh profile, with the Qt person.
class FormsTest : public ::testing::Test {
 protected:
  // Built in order: profile, its key store, the client application over the host services, then
  // the add-in's context. The context's key lookup gives the profile's store for HKEY_CURRENT_USER
  // and null for every other root.
  void SetUp() override {
    profile_ = std::make_unique<host::Profile>(
        host::Profile::Create(scratch_ / "alice", "Alice Adams", "alice@example.org", scratch_ / "postoffice"));
    keys_ = profile_->OpenKeyStore();
    app_ = std::make_unique<host::Application>(*profile_,
                                               host::HostServices{clock_, user_, transport_, *keys_, zone_});
    // The lambda captures a raw pointer to the store, so the context must not outlive keys_.
    platform::KeyStore* hive = keys_.get();
    ctx_ = std::make_unique<plexisync::Context>(plexisync::AddinServices{
        user_, clock_, zone_, [hive](std::int32_t root) -> platform::KeyStore* {
          return root == plexisync::HKEY_CURRENT_USER ? hive : nullptr;
        }});
    // The settings the options windows read.
    plexisync::RegInit(*ctx_);
  }
  void TearDown() override {
    // Forms the client still shows go with it without being hidden.
    user_.CloseAllViews();
    // The context goes first because its lookup points at keys_. The application and the key store
    // follow, and deferred window deletions are flushed last.
    ctx_.reset();
    app_.reset();
    keys_.reset();
    FlushDeletes();
  }

  // Shows `form` modally; `act` runs on its window meanwhile.
  void RunModal(platform::Form& form, std::function<void(FormView&)> act) {
    // The user is set before showing. WhenModal is scheduled before Show(true) because that call
    // blocks in the form's modal loop until the form is hidden.
    form.SetUser(&user_);
    WhenModal<FormView>(std::move(act));
    form.Show(true);
  }

  // Searches the whole transcript, which nothing in this fixture clears, so an entry from an
  // earlier case in the same test also matches.
  bool Recorded(const std::string& part) const {
    for (const auto& entry : user_.Transcript()) {
      if (entry.find(part) != std::string::npos) return true;
    }
    return false;
  }

  platform::ScratchDir scratch_{"gui-forms"};
  platform::ManualClock clock_;
  platform::FixedTimeZone zone_{0};
  // Declared before transport_, the profile and the application, so the services the application
  // is given outlive it in destruction order.
  QtUser user_{plexisync::kProductTitle};
  host::MemoryTransport transport_;
  std::unique_ptr<host::Profile> profile_;
  std::unique_ptr<platform::KeyStore> keys_;
  std::unique_ptr<host::Application> app_;
  std::unique_ptr<plexisync::Context> ctx_;
};

TEST_F(FormsTest, EveryFormIsDrawnFromItsControls) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<platform::Form>(plexisync::Context&)> make;
  };
  // Each case builds a form, some with extra items, captions or progress set, so that every
  // control kind is drawn with data.
  const std::vector<Case> cases = {
      {"AdvSettings", [](plexisync::Context& ctx) { return std::make_unique<plexisync::AdvSettings>(ctx); }},
      {"frmAbout", [](plexisync::Context& ctx) { return std::make_unique<plexisync::frmAbout>(ctx); }},
      {"frmMyMails",
       [](plexisync::Context& ctx) {
         auto form = std::make_unique<plexisync::frmMyMails>(ctx);
         form->MyMails.AddItem("alice@example.org");
         form->MyMails.AddItem("alice@work.example");
         form->MyMails.SetListIndex(1);
         return form;
       }},
      {"Klausimas",
       [](plexisync::Context& ctx) {
         auto form = std::make_unique<plexisync::Klausimas>(ctx);
         form->Praneshimas.SetCaption("Bob Brown changed Carol Cole.\r\nDo you want to take the change?");
         return form;
       }},
      {"ConfirmUpdate",
       [](plexisync::Context& ctx) {
         auto form = std::make_unique<plexisync::ConfirmUpdate>(ctx);
         form->Label2.SetCaption("Send every contact of Team?");
         form->Check.SetValue(1);
         return form;
       }},
      {"MainForm",
       [](plexisync::Context& ctx) {
         auto form = std::make_unique<plexisync::MainForm>(ctx);
         form->FolderName.SetCaption("Share 'Team' with:");
         form->ParinkFolder.AddItem("Contacts");
         form->ParinkFolder.AddItem("Team");
         form->ParinkFolder.SetListIndex(1);
         // One item is selected and others have empty or missing subitems, so selection and short
         // rows are both checked.
         form->SarIsh.Add(platform::ListItem{"Bob Brown", {"3/4/2024"}, "bob@example.org", "id1", false});
         form->SarIsh.Add(platform::ListItem{"Carol Cole", {}, "carol@example.org", "id2", true});
         form->SarI.Add(platform::ListItem{"Dan Dale", {""}, "dan@example.org", "id3", false});
         form->ProgressBar1.SetMax(40);
         form->ProgressBar1.SetValue(10);
         form->OK.SetEnabled(true);
         return form;
       }},
      {"Progress",
       [](plexisync::Context&) {
         // This form and Pictures take no context; the lambda ignores its argument.
         auto form = std::make_unique<plexisync::ProgressForm>();
         form->Message().SetCaption("Exporting to a file...");
         form->TheBar().SetMax(200);
         form->TheBar().SetValue(50);
         return form;
       }},
      {"Pictures", [](plexisync::Context&) { return std::make_unique<plexisync::Pictures>(); }},
  };
  // Each form is shown non-modally, compared, hidden and flushed, so no view of one case is alive
  // during the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto form = c.make(*ctx_);
    form->SetUser(&user_);
    form->Show(false);
    FormView* view = user_.ViewOf(*form);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    // Show(false) must give a modeless window.
    EXPECT_FALSE(view->isModal());
    EXPECT_EQ(FromQt(view->objectName()), form->Name());
    ExpectDrawnFromModel(*view, *form);
    // Hiding through the model detaches the view at once, so ViewOf returns null before any
    // deletion is flushed.
    form->Hide();
    EXPECT_EQ(user_.ViewOf(*form), nullptr);
    FlushDeletes();
  }

  // The client's contact editor, shown not modally by Display.
  auto contacts = app_->Session()->GetDefaultFolder(host::kFolderContacts);
  // The contact is edited, saved and displayed inside a PersonScope, so the editor is opened as a
  // person's action.
  auto bob = std::dynamic_pointer_cast<host::ContactItem>(contacts->Items()->Add(host::kContactItem));
  {
    host::PersonScope person(*app_);
    bob->SetFullName("Bob Brown");
    // A body with \r\n makes the editor draw a multi-line editor, whose text the comparison
    // normalizes.
    bob->SetProperty("Body", std::string("First line\r\nSecond line"));
    bob->Save();
    bob->Display(false);
  }
  FormView* editor = nullptr;
  // The editor is found among the top-level windows by name, counting only views still attached to
  // a form.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* v = qobject_cast<FormView*>(w); v != nullptr && v->Attached() && v->objectName() == "ContactEditor") {
      editor = v;
    }
  }
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(FromQt(editor->windowTitle()), "Bob Brown - Contact");
  EXPECT_NE(qobject_cast<QPlainTextEdit*>(editor->WidgetFor("Body")), nullptr);
  // Text boxes without a label are named by their control's name.
  auto* nameLabel = editor->findChild<QLabel*>("FullName.label");
  ASSERT_NE(nameLabel, nullptr);
  EXPECT_EQ(nameLabel->buddy(), editor->WidgetFor("FullName"));
  // The editor's model is the form the client built; hiding it through the model detaches the
  // view.
  ExpectDrawnFromModel(*editor, *editor->Model());
  editor->Model()->Hide();
  EXPECT_FALSE(editor->Attached());

  // The client's folder chooser, shown modally by PickFolder.
  WhenModal<FormView>([](FormView& chooser) {
    ASSERT_NE(chooser.Model(), nullptr);
    EXPECT_TRUE(chooser.isModal());
    ExpectDrawnFromModel(chooser, *chooser.Model());
    QTest::keyClick(&chooser, Qt::Key_Escape);
  });
  EXPECT_EQ(app_->Session()->PickFolder(), nullptr);
}

TEST_F(FormsTest, FramesHoldTheirControlsAndButtonsOutsideSitInTheButtonRow) {
  plexisync::AdvSettings form(*ctx_);
  form.SetUser(&user_);
  form.Show(false);
  FormView* view = user_.ViewOf(form);
  ASSERT_NE(view, nullptr);
  // Controls inside a frame are parented to the frame's widget, while controls outside every frame
  // sit on the view itself.
  for (const char* name : {"GMT", "Label2"}) EXPECT_EQ(view->WidgetFor(name)->parentWidget(), view->WidgetFor("Frame1"));
  for (const char* name : {"ManualImport", "Label1"}) {
    EXPECT_EQ(view->WidgetFor(name)->parentWidget(), view->WidgetFor("Frame2"));
  }
  for (const char* name : {"Accept", "Cancel", "ManageMails", "SendUpdated"}) {
    EXPECT_EQ(view->WidgetFor(name)->parentWidget(), view) << name;
  }
  // Tab order follows the controls: the first check box leads to the second.
  EXPECT_EQ(view->WidgetFor("SendUpdated")->nextInFocusChain(), view->WidgetFor("DontSendComments"));
  form.Hide();
}

// Each way of closing must run the form's Cancel handler exactly once and never OK's.
TEST_F(FormsTest, ClosingAModalFormTakesItsCancelPath) {
  struct Case {
    const char* how;
    std::function<void(FormView&)> close;
  };
  const std::vector<Case> cases = {
      {"Escape", [](FormView& v) { QTest::keyClick(v.WidgetFor("NameBox"), Qt::Key_Escape); }},
      {"close box",
       [](FormView& v) {
         // A close event sent straight to the view stands in for the window's close box.
         QCloseEvent close;
         QApplication::sendEvent(&v, &close);
       }},
      {"Alt+F4", [](FormView& v) { QTest::keyClick(v.WidgetFor("NameBox"), Qt::Key_F4, Qt::AltModifier); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TestForm form;
    bool closedFromView = false;
    // closedFromView is worked out inside the modal loop, so it proves that the view detached and
    // hid as soon as the close returned, not later.
    RunModal(form, [&](FormView& view) {
      EXPECT_TRUE(view.isModal());
      c.close(view);
      closedFromView = !view.Attached() && !view.isVisible();
    });
    EXPECT_TRUE(closedFromView);
    EXPECT_EQ(form.cancelClicks, 1);
    EXPECT_EQ(form.okClicks, 0);
    EXPECT_FALSE(form.IsVisible());
    EXPECT_EQ(user_.ViewOf(form), nullptr);
    // The transcript is shared across cases, so for the second and third case this finds the first
    // case's entry too.
    EXPECT_TRUE(Recorded("Clicked \"Cancel\""));
  }

  // A form without a cancel button is hidden all the same.
  platform::Form bare("Bare", "No buttons");
  bare.Add<platform::Label>("Text", "Nothing to press");
  RunModal(bare, [](FormView& view) { view.close(); });
  EXPECT_FALSE(bare.IsVisible());
  EXPECT_TRUE(Recorded("Closed form Bare"));
}

TEST_F(FormsTest, MessageBoxesOfferExactlyTheirButtons) {
  struct Case {
    MsgBoxButtons buttons;
    MsgBoxIcon icon;
    QMessageBox::StandardButtons shown;
    QMessageBox::StandardButton defaultButton;
    QMessageBox::Icon shownIcon;
    QMessageBox::StandardButton clicked;
    MsgBoxResult answer;
    MsgBoxResult neutral;
  };
  // Each row gives the model's buttons and icon, what Qt must show, the default, which button to
  // press, its answer, and the neutral answer Escape and the close box must give. For example,
  // YesNo gives No as neutral; OK alone gives Ok.
  const std::vector<Case> cases = {
      {MsgBoxButtons::Ok, MsgBoxIcon::None, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::Ok,
       MsgBoxResult::Ok, MsgBoxResult::Ok},
      {MsgBoxButtons::OkCancel, MsgBoxIcon::Information, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok,
       QMessageBox::Information, QMessageBox::Ok, MsgBoxResult::Ok, MsgBoxResult::Cancel},
      {MsgBoxButtons::YesNo, MsgBoxIcon::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
       QMessageBox::Question, QMessageBox::Yes, MsgBoxResult::Yes, MsgBoxResult::No},
      {MsgBoxButtons::YesNoCancel, MsgBoxIcon::Exclamation, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
       QMessageBox::Yes, QMessageBox::Warning, QMessageBox::No, MsgBoxResult::No, MsgBoxResult::Cancel},
      {MsgBoxButtons::YesNoCancel, MsgBoxIcon::Critical, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
       QMessageBox::Yes, QMessageBox::Critical, QMessageBox::Cancel, MsgBoxResult::Cancel, MsgBoxResult::Cancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.buttons));
    SCOPED_TRACE(static_cast<int>(c.icon));
    WhenModal<QMessageBox>([&c](QMessageBox& box) {
      EXPECT_EQ(box.standardButtons(), c.shown);
      EXPECT_EQ(box.icon(), c.shownIcon);
      // The default is the first button in every case.
      EXPECT_EQ(box.defaultButton(), box.button(c.defaultButton));
      EXPECT_EQ(box.windowTitle(), "Plexisync");
      // The \r\n line break is shown as \n, and an empty title becomes the product title the
      // QtUser was made with.
      EXPECT_EQ(box.text(), "Share <Team>?\nIt has 3 contacts.");
      box.button(c.clicked)->click();
    });
    // MessageBox blocks until the click, so the handler was scheduled first.
    EXPECT_EQ(user_.MessageBox("Share <Team>?\r\nIt has 3 contacts.", "", c.buttons, c.icon), c.answer);

    // Escape and the close box give the answer that changes nothing.
    WhenModal<QMessageBox>([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    // The neutral answer is Cancel where the box has Cancel, No for Yes/No, and Ok for OK alone.
    EXPECT_EQ(user_.MessageBox("Escape?", "Title", c.buttons, c.icon), c.neutral);
    WhenModal<QMessageBox>([](QMessageBox& box) {
      EXPECT_EQ(box.windowTitle(), "Title");
      box.close();
    });
    EXPECT_EQ(user_.MessageBox("Close box?", "Title", c.buttons, c.icon), c.neutral);
  }
  EXPECT_TRUE(Recorded("Answer: Cancel"));
}

TEST_F(FormsTest, FileDialogTakesATypedNameWithItsDefaultExtensionOrIsCancelled) {
  // Pairs of description|pattern become "description (pattern)" joined by ";;". A description that
  // already ends in its pattern is kept, with its double space collapsed. Patterns split by ";"
  // are joined by spaces, and an empty filter stays empty.
  EXPECT_EQ(QtFileFilter("Personal Folders Files  (*.pst)|*.pst|All files|*.*"),
            "Personal Folders Files (*.pst);;All files (*.*)");
  EXPECT_EQ(QtFileFilter("Text|*.txt;*.log"), "Text (*.txt *.log)");
  EXPECT_EQ(QtFileFilter(""), "");

  platform::FileDialogRequest save;
  save.mode = platform::FileDialogMode::Save;
  save.title = "Export Team";
  save.initialDir = scratch_.Path().string();
  save.filter = plexisync::kPstFilter;
  save.defaultExt = plexisync::kPstDefaultExt;
  WhenModal<QFileDialog>([this](QFileDialog& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Export Team");
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.defaultSuffix(), "pst");
    EXPECT_EQ(fs::path(FromQt(dialog.directory().absolutePath())), scratch_.Path());
    // The typed name goes into the dialog's own name field, found by the object name Qt gives it.
    auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->clear();
    QTest::keyClicks(name, "team export");
    // Return accepts the dialog.
    QTest::keyClick(name, Qt::Key_Return);
  });
  const auto chosen = user_.FileDialog(save);
  EXPECT_FALSE(chosen.cancelled);
  // The typed name had no extension, so the default one is added and the name is put under the
  // starting directory.
  EXPECT_EQ(chosen.fileName, (scratch_ / "team export.pst").string());
  EXPECT_EQ(chosen.fileTitle, "team export.pst");

  // No mode is set, so the request opens a file rather than saving one.
  platform::FileDialogRequest open;
  open.title = "Import";
  open.initialDir = scratch_.Path().string();
  WhenModal<QFileDialog>([](QFileDialog& dialog) {
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
    QTest::keyClick(&dialog, Qt::Key_Escape);
  });
  EXPECT_TRUE(user_.FileDialog(open).cancelled);
  EXPECT_TRUE(Recorded("File dialog cancelled"));
}

TEST_F(FormsTest, ProgressShowsTheBarUntilTheFormIsHidden) {
  plexisync::ProgressForm progress;
  progress.SetUser(&user_);
  progress.Message().SetCaption("Exporting to a file...");
  progress.TheBar().SetMax(100);
  progress.TheBar().SetValue(0);
  progress.Show(false);
  FormView* view = user_.ViewOf(progress);
  ASSERT_NE(view, nullptr);
  // A QPointer turns null when its widget is deleted, which shows the view is freed after the form
  // hides.
  QPointer<FormView> watched(view);
  auto* bar = qobject_cast<QProgressBar*>(view->WidgetFor("TheBar"));
  ASSERT_NE(bar, nullptr);
  // Each value set on the model is on the bar before SetValue returns.
  for (int value = 1; value <= 100; ++value) {
    progress.TheBar().SetValue(value);
    ASSERT_EQ(bar->value(), value);
  }
  progress.Message().SetCaption("Almost done");
  EXPECT_EQ(qobject_cast<QLabel*>(view->WidgetFor("Message"))->text(), "Almost done");
  progress.Hide();
  // The view detaches at once on Hide but is only deleted once the deferred deletes are flushed.
  EXPECT_EQ(user_.ViewOf(progress), nullptr);
  EXPECT_FALSE(view->isVisible());
  FlushDeletes();
  EXPECT_TRUE(watched.isNull());
  // The transcript records the message with the bar's percentage: 0% when shown, 100% after the
  // last step.
  EXPECT_TRUE(Recorded("Exporting to a file... 0%"));
  EXPECT_TRUE(Recorded("Almost done 100%"));
}

TEST_F(FormsTest, ThePersonsActionsReachTheModel) {
  TestForm form;
  // The drop-down handler adds an item, so opening the list must show three entries.
  form.Kind.onDropDown = [&form] { form.Kind.AddItem("three"); };
  RunModal(form, [&form](FormView& view) {
    // Typing: one change per key, none from the window following the model.
    auto* name = qobject_cast<QLineEdit*>(view.WidgetFor("NameBox"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(view.findChild<QLabel*>("NameLabel")->buddy(), name);
    QTest::keyClicks(name, "Ann");
    EXPECT_EQ(form.NameBox.Text(), "Ann");
    // Three keys make three changes.
    EXPECT_EQ(form.changes, 3);
    // The model's own change shows without raising anything more.
    form.NameBox.SetText("Anna");
    EXPECT_EQ(name->text(), "Anna");
    // SetText from the model raises one change, to 4, and the widget following the model adds
    // none.
    EXPECT_EQ(form.changes, 4);

    auto* check = qobject_cast<QCheckBox*>(view.WidgetFor("Check"));
    // On the box itself: the widget is wider than its box and caption.
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
    EXPECT_TRUE(form.Check.Checked());
    EXPECT_EQ(form.checkClicks, 1);
    // Disabling the model's control disables its widget at once.
    form.Check.SetEnabled(false);
    EXPECT_FALSE(check->isEnabled());

    auto* choices = qobject_cast<QListWidget*>(view.WidgetFor("Choices"));
    QTest::mouseClick(choices->viewport(), Qt::LeftButton, {}, choices->visualItemRect(choices->item(2)).center());
    EXPECT_EQ(form.Choices.ListIndex(), 2);
    EXPECT_EQ(form.choiceClicks, 1);
    // Setting the index from the code raises the click handler too, so the count goes to 2.
    form.Choices.SetListIndex(0);
    EXPECT_EQ(choices->currentRow(), 0);
    // The count includes the model-driven change made on the line before.
    EXPECT_EQ(form.choiceClicks, 2);

    auto* people = qobject_cast<QTreeWidget*>(view.WidgetFor("People"));
    QTest::mouseClick(people->viewport(), Qt::LeftButton, {},
                      people->visualItemRect(people->topLevelItem(1)).center());
    EXPECT_EQ(form.People.SelectedIndex(), 1);
    EXPECT_EQ(form.peopleClicks, 1);
    form.People.Add(platform::ListItem{"Cid", {"cid@example.org"}, "", "", false});
    EXPECT_EQ(people->topLevelItemCount(), 3);
    // Adding a row keeps the row already selected.
    EXPECT_TRUE(people->topLevelItem(1)->isSelected());

    // Opening the combo box's list lets the form fill it first.
    auto* kind = qobject_cast<QComboBox*>(view.WidgetFor("Kind"));
    // Opening the popup runs the drop-down handler before the list is shown.
    kind->showPopup();
    EXPECT_EQ(kind->count(), 3);
    kind->hidePopup();
    QTest::keyClicks(kind->lineEdit(), "x");
    EXPECT_EQ(form.Kind.Text(), "x");
    kind->lineEdit()->clear();
    // Emitting activated directly stands in for picking item 1 from the popup. The model takes
    // that index and its text and counts one click.
    emit kind->activated(1);
    EXPECT_EQ(form.Kind.ListIndex(), 1);
    EXPECT_EQ(form.Kind.Text(), "two");
    EXPECT_EQ(form.kindClicks, 1);

    // The form's code moving the focus shows with its next change.
    form.Choices.SetFocus();
    // The focus set by the form's code reaches the window only with the next change.
    form.Choices.AddItem("violet");
    EXPECT_EQ(view.focusWidget(), choices);

    // Enter in a text box presses the default button.
    QTest::keyClick(name, Qt::Key_Return);
  });
  // Enter in the text box pressed OK, whose handler hid the form and ended the modal loop.
  EXPECT_EQ(form.okClicks, 1);
  EXPECT_EQ(form.cancelClicks, 0);
  EXPECT_TRUE(Recorded("Clicked \"OK\""));
}

TEST_F(FormsTest, TextIsUtf8BothWays) {
  TestForm form("Žaneta Šimkutė");
  form.NameLabel.SetCaption("Žaneta Šimkutė");
  // A doubled ampersand in the model stands for one shown ampersand.
  form.Check.SetCaption("Ąžuolas && Ėglė");
  form.Choices.AddItem("Žaneta Šimkutė");
  form.SetUser(&user_);
  form.Show(false);
  FormView* view = user_.ViewOf(form);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->windowTitle(), QString::fromUtf8("Žaneta Šimkutė"));
  EXPECT_EQ(qobject_cast<QLabel*>(view->WidgetFor("NameLabel"))->text(), QString::fromUtf8("Žaneta Šimkutė"));
  // ShownCaption strips the access-key markers, so the doubled ampersand reads as one.
  EXPECT_EQ(ShownCaption(*view->WidgetFor("Check")), "Ąžuolas & Ėglė");
  // Index 3 follows the three colours the form adds itself.
  EXPECT_EQ(qobject_cast<QListWidget*>(view->WidgetFor("Choices"))->item(3)->text(),
            QString::fromUtf8("Žaneta Šimkutė"));
  auto* name = qobject_cast<QLineEdit*>(view->WidgetFor("NameBox"));
  for (const QString& key : {QString::fromUtf8("Š"), QString::fromUtf8("ė")}) {
    // Each key is sent as text with an unknown key code, so characters with no key of their own
    // still reach the model as UTF-8.
    QTest::sendKeyEvent(QTest::Click, name, Qt::Key_unknown, key, Qt::NoModifier);
  }
  EXPECT_EQ(form.NameBox.Text(), "Šė");
  form.Hide();
}

TEST_F(FormsTest, AWindowLetsGoOfItsFormOnceHidden) {
  auto form = std::make_unique<TestForm>();
  form->SetUser(&user_);
  form->Show(false);
  QPointer<FormView> view = user_.ViewOf(*form);
  ASSERT_FALSE(view.isNull());
  // A change that leaves a list view recheck pending, then the form goes away.
  form->People.Add("Dee");
  // The OK widget is kept in a raw pointer so that it can be clicked again after the form is gone.
  auto* ok = qobject_cast<QPushButton*>(view->WidgetFor("OK"));
  // OK's handler hides the form, which detaches the view: its model and its name lookups return
  // null.
  ok->click();
  EXPECT_FALSE(view->Attached());
  EXPECT_EQ(view->Model(), nullptr);
  EXPECT_EQ(view->WidgetFor("OK"), nullptr);
  // The form is destroyed while the view still exists; the later click and RefreshAll must find no
  // model to touch.
  form.reset();
  // Whatever the window still gets touches no form.
  ok->click();
  // The view is deleted only once the deferred deletes are flushed.
  view->RefreshAll();
  FlushDeletes();
  // The QPointer being null shows the detached view was freed.
  EXPECT_TRUE(view.isNull());
}

TEST_F(FormsTest, AnExceptionFromAFormsCodeIsRecordedNotThrown) {
  TestForm form;
  // The replacement handler never hides the form, so the modal loop stays open after the click.
  form.OK.onClick = [] { throw std::runtime_error("the database is locked"); };
  RunModal(form, [&form](FormView& view) {
    qobject_cast<QPushButton*>(view.WidgetFor("OK"))->click();
    // The exception is caught and the view stays attached, so the form is hidden from here to end
    // the loop.
    EXPECT_TRUE(view.Attached());
    form.Hide();
  });
  // The transcript entry names the form, the event and the exception's message.
  EXPECT_TRUE(Recorded("Error in TestForm (click): the database is locked"));
}

TEST_F(FormsTest, AModalFormOpenedFromAnotherReturnsToIt) {
  TestForm outer;
  TestForm inner("Inner");
  inner.SetUser(&user_);
  // The replacement handler counts but never hides outer, so outer stays open after the inner form
  // closes.
  outer.OK.onClick = [&] {
    ++outer.okClicks;
    // Scheduled before inner's Show(true), which blocks in a nested modal loop; the single shot
    // fires inside that loop.
    WhenModal<FormView>([&inner](FormView& view) {
      EXPECT_EQ(view.Model(), &inner);
      qobject_cast<QPushButton*>(view.WidgetFor("OK"))->click();
    });
    // Returns only after the inner form's OK has hidden it.
    inner.Show(true);
  };
  RunModal(outer, [&](FormView& view) {
    qobject_cast<QPushButton*>(view.WidgetFor("OK"))->click();
    EXPECT_EQ(inner.okClicks, 1);
    // Back from the nested loop, outer is still attached and is again the active modal window, so
    // its Cancel click ends the outer loop.
    EXPECT_TRUE(view.Attached());
    EXPECT_EQ(QApplication::activeModalWidget(), &view);
    qobject_cast<QPushButton*>(view.WidgetFor("Cancel"))->click();
  });
  EXPECT_EQ(outer.okClicks, 1);
  EXPECT_EQ(outer.cancelClicks, 1);
  EXPECT_FALSE(outer.IsVisible());
}

}  // namespace
}  // namespace gui
