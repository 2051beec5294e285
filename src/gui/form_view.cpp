/*
 * Turns a platform::Form model into a Qt dialog and keeps the two in step. Build makes one Entry
 * per control, pairing the model control with its widget, then lays out frames, row labels and a
 * bottom button row and sets the tab order. Update copies model state into widgets, writing only
 * values that differ, and Wire connects widget signals back to the model through Act. Act catches
 * exceptions and reports them to the QtUser. The updating_ flag makes Act ignore signals that the
 * view's own writes raise, and Detach clears form_ and every entry's control so that late events,
 * refreshes and key presses do nothing to the model.
 */
#include "gui/form_view.hpp"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <utility>

#include "gui/qt_user.hpp"
#include "platform/text.hpp"

namespace gui {

namespace {

using platform::ControlKind;

// A combo box that tells the model before its list drops down, so that the
// form's code can fill the list first.
class DropDownComboBox final : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // Runs before the list opens, so the form's code can refill the items first.
  std::function<void()> beforePopup;

  void showPopup() override {
    // beforePopup runs the form's code, which may destroy or hide this combo box, so the list only
    // opens if the widget still exists and is still visible.
    QPointer<DropDownComboBox> self(this);
    if (beforePopup) beforePopup();
    if (self && self->isVisible()) QComboBox::showPopup();
  }
};

// A text box shows several lines when it holds a body or line breaks.
bool IsMultiLine(const platform::TextBox& box) {
  // For example, a box named "body" in any case, or one whose text is "a\r\nb", gets a multi-line
  // editor.
  return platform::EqualsIgnoreCase(box.Name(), "Body") || box.Text().find_first_of("\r\n") != std::string::npos;
}

// A label's text: with its access key when it labels a field (its buddy
// takes the key), else as the person reads it.
QString LabelText(const platform::Control& label, bool hasBuddy) {
  return ToQt(hasBuddy ? label.Caption() : platform::PlainCaption(label.Caption()));
}

// Converts each string with ToQt, keeping the order.
QStringList ToQtList(const std::vector<std::string>& texts) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(texts.size()));
  for (const auto& t : texts) out.push_back(ToQt(t));
  return out;
}

// Whether a widget already shows exactly these items, so an update that did
// not change them keeps the person's scroll position and selection.
template <class TextAt>
bool ShowsItems(int count, TextAt textAt, const QStringList& items) {
  // The text is read through a callable, so combo boxes and list widgets share this test; a
  // different count ends it at once.
  if (count != items.size()) return false;
  for (int i = 0; i < count; ++i) {
    if (textAt(i) != items[i]) return false;
  }
  return true;
}

// Only these kinds take the label just before them as a row label; any other control after a label
// leaves the label standing alone.
bool TakesRowLabel(ControlKind kind) {
  return kind == ControlKind::kTextBox || kind == ControlKind::kComboBox || kind == ControlKind::kListBox;
}

// Sets a flag for the lifetime of the object.
class Updating {
 public:
  // The old value is saved and put back, so an Update nested inside Build leaves the flag true
  // until Build itself ends.
  explicit Updating(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
  ~Updating() { flag_ = before_; }
  Updating(const Updating&) = delete;
  Updating& operator=(const Updating&) = delete;

 private:
  bool& flag_;
  bool before_;
};

}  // namespace

// An empty bitmap gives a null QImage. With a transparent colour the image is ARGB32, pixels equal
// to that colour get alpha 0 and all others are opaque; without one it is RGB32.
QImage ToQImage(const platform::Bitmap& bitmap, std::optional<platform::Rgb> transparent) {
  if (bitmap.Empty()) return QImage();
  QImage image(bitmap.Width(), bitmap.Height(), transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      const platform::Rgb p = bitmap.Pixel(x, y);
      image.setPixel(x, y, transparent && p == *transparent ? qRgba(0, 0, 0, 0) : qRgb(p.r, p.g, p.b));
    }
  }
  return image;
}

// The view is built at once from the form, which form_ keeps using until Detach clears it.
FormView::FormView(QtUser& user, platform::Form& form, QWidget* parent) : QDialog(parent), user_(user), form_(&form) {
  Build();
}

FormView::~FormView() = default;

// Does nothing once detached or while the view writes its own widgets. The place for reports reads
// like "Form1 (click)", and no exception from the form's code leaves a Qt signal handler.
template <class F>
void FormView::Act(const char* what, F&& action) {
  if (form_ == nullptr || updating_) return;
  const std::string where = form_->Name() + " (" + what + ")";
  try {
    std::forward<F>(action)();
  } catch (const std::exception& e) {
    user_.ReportError(where, e.what());
  } catch (...) {
    user_.ReportError(where, "unknown exception");
  }
}

void FormView::Build() {
  // Setting widget values during the build emits signals, and this keeps them from reaching the
  // model.
  Updating updating(updating_);
  setObjectName(ToQt(form_->Name()));
  setWindowTitle(ToQt(form_->Caption()));
  setSizeGripEnabled(true);

  const auto controls = form_->Controls();
  // EntryFor hands out pointers into entries_ and Wire stores indexes, so entries_ must not grow
  // after this loop.
  entries_.reserve(controls.size());
  // Each entry starts with no widget, no name label and crlf false.
  for (platform::Control* c : controls) entries_.push_back(Entry{c, nullptr, nullptr, false});

  auto* layout = new QVBoxLayout(this);
  buttonRow_ = new QHBoxLayout();
  buttonRow_->addStretch(1);

  // A frame holds the controls it names, each in the first frame naming
  // it; frames themselves stay on the form.
  std::map<const platform::Control*, const platform::Control*> frameOf;
  // Maps each child to the first frame that names it. Names that match no control, frames named as
  // children, and later frames that name an already held child are all skipped.
  for (platform::Control* c : controls) {
    auto* frame = dynamic_cast<platform::Frame*>(c);
    if (frame == nullptr) continue;
    for (const auto& childName : frame->Children()) {
      platform::Control* child = form_->Find(childName);
      if (child != nullptr && child->Kind() != ControlKind::kFrame && !frameOf.count(child)) frameOf[child] = c;
    }
  }
  std::vector<platform::Control*> topLevel;
  for (platform::Control* c : controls) {
    // Frames themselves are always top level, since no frame can hold a frame.
    if (!frameOf.count(c)) topLevel.push_back(c);
  }
  // A frame stands where its first control would stand, so that the
  // controls it holds keep their place among the others.
  std::map<const platform::Control*, std::size_t> place;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    // Each control's place is its index in the form's control order.
    place.emplace(controls[i], i);
  }
  // A frame at index 5 that holds the control at index 2 gets place 2. The stable sort then keeps
  // ties in control order.
  for (const auto& [child, frame] : frameOf) place[frame] = std::min(place[frame], place[child]);
  std::stable_sort(topLevel.begin(), topLevel.end(),
                   [&place](const platform::Control* a, const platform::Control* b) { return place[a] < place[b]; });

  // Widgets first, so that the frames find the widgets of their children.
  for (Entry& e : entries_) e.widget = MakeWidget(e);
  BuildInto(layout, topLevel, true);
  // Each frame's box gets its children in control order. topLevel is false here, so buttons stay
  // inside the frame rather than going to the bottom row.
  for (Entry& e : entries_) {
    auto* frame = dynamic_cast<platform::Frame*>(e.control);
    if (frame == nullptr) continue;
    std::vector<platform::Control*> children;
    for (platform::Control* c : controls) {
      if (auto it = frameOf.find(c); it != frameOf.end() && it->second == frame) children.push_back(c);
    }
    // The cast relies on MakeWidget making a QGroupBox for every frame.
    auto* box = static_cast<QGroupBox*>(e.widget);
    BuildInto(new QVBoxLayout(box), children, false);
  }
  // The stretch keeps the button row at the bottom of the dialog.
  layout->addStretch(1);
  layout->addLayout(buttonRow_);

  // The tab order is the order of the controls.
  QWidget* previous = nullptr;
  for (Entry& e : entries_) {
    // Controls without a widget (common dialogs) and widgets that take no focus, such as labels,
    // are left out of the chain.
    if (e.widget == nullptr || e.widget->focusPolicy() == Qt::NoFocus) continue;
    if (previous != nullptr) setTabOrder(previous, e.widget);
    previous = e.widget;
  }

  // Each widget is filled before its signals are wired, and updating_ also silences what Update
  // emits.
  for (Entry& e : entries_) {
    Update(e);
    Wire(e);
  }
  FollowFocus();
}

// Moves the Qt focus only when the model's focused control differs from the one last shown, so a
// refresh does not pull the focus back from where the person moved it.
void FormView::FollowFocus() {
  const platform::Control* focused = form_->FocusedControl();
  if (focused == focusShown_) return;
  focusShown_ = focused;
  if (focused == nullptr) return;
  if (Entry* e = EntryFor(*focused); e != nullptr && e->widget != nullptr) e->widget->setFocus();
}

// Buttons at the top level go to the shared bottom row. A label followed by a text box, combo box
// or list box becomes one row with that field. A text box without a label gets a name label, and
// everything else is stacked on its own line.
void FormView::BuildInto(QBoxLayout* layout, const std::vector<platform::Control*>& controls, bool topLevel) {
  for (std::size_t i = 0; i < controls.size(); ++i) {
    Entry* entry = EntryFor(*controls[i]);
    if (entry == nullptr || entry->widget == nullptr) continue;
    const ControlKind kind = controls[i]->Kind();
    if (kind == ControlKind::kButton && topLevel) {
      buttonRow_->addWidget(entry->widget);
      continue;
    }
    // A label before a field is the field's row label.
    if (kind == ControlKind::kLabel && i + 1 < controls.size() && TakesRowLabel(controls[i + 1]->Kind())) {
      Entry* field = EntryFor(*controls[i + 1]);
      if (field != nullptr && field->widget != nullptr) {
        auto* label = static_cast<QLabel*>(entry->widget);
        label->setBuddy(field->widget);
        label->setWordWrap(false);
        auto* row = new QHBoxLayout();
        row->addWidget(label, 0, Qt::AlignTop);
        row->addWidget(field->widget, 1);
        layout->addLayout(row);
        // The field is already placed, so it is skipped.
        ++i;
        continue;
      }
    }
    if (kind == ControlKind::kTextBox) {
      // A text box without a label is named by its control's name.
      entry->nameLabel = new QLabel(ToQt(controls[i]->Name()), this);
      entry->nameLabel->setObjectName(ToQt(controls[i]->Name() + ".label"));
      entry->nameLabel->setBuddy(entry->widget);
      auto* row = new QHBoxLayout();
      row->addWidget(entry->nameLabel, 0, Qt::AlignTop);
      row->addWidget(entry->widget, 1);
      layout->addLayout(row);
      continue;
    }
    layout->addWidget(entry->widget);
  }
}

// One widget per control kind. A common dialog gets none, and Build, Wire and Update skip entries
// whose widget is null.
QWidget* FormView::MakeWidget(Entry& entry) {
  platform::Control& c = *entry.control;
  QWidget* w = nullptr;
  switch (c.Kind()) {
    case ControlKind::kLabel:
    case ControlKind::kImage: {
      auto* label = new QLabel(this);
      label->setTextFormat(Qt::PlainText);
      // Image controls reuse a label to show a pixmap, so they do not wrap.
      label->setWordWrap(c.Kind() == ControlKind::kLabel);
      w = label;
      break;
    }
    case ControlKind::kTextBox: {
      auto& box = static_cast<platform::TextBox&>(c);
      if (IsMultiLine(box)) {
        auto* edit = new QPlainTextEdit(this);
        edit->setTabChangesFocus(true);
        // crlf records whether the model's text used CRLF, so that edits written back get "\r\n"
        // again. A box that is multi-line only because it is named Body keeps crlf false.
        entry.crlf = box.Text().find("\r\n") != std::string::npos;
        w = edit;
      } else {
        w = new QLineEdit(this);
      }
      break;
    }
    case ControlKind::kCheckBox: w = new QCheckBox(this); break;
    case ControlKind::kComboBox: {
      auto* combo = new DropDownComboBox(this);
      // The box is editable so the person can type, and NoInsert keeps typed text from becoming an
      // item, so the list stays the model's.
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);
      w = combo;
      break;
    }
    case ControlKind::kListBox: w = new QListWidget(this); break;
    case ControlKind::kListView: {
      auto* tree = new QTreeWidget(this);
      tree->setRootIsDecorated(false);
      tree->setSelectionMode(QAbstractItemView::SingleSelection);
      tree->setUniformRowHeights(true);
      w = tree;
      break;
    }
    case ControlKind::kButton: {
      auto* button = new QPushButton(this);
      // Enter goes to the form's default button, not to the focused one.
      button->setAutoDefault(false);
      button->setDefault(static_cast<platform::Button&>(c).IsDefault());
      w = button;
      break;
    }
    case ControlKind::kProgressBar: w = new QProgressBar(this); break;
    case ControlKind::kFrame: w = new QGroupBox(this); break;
    case ControlKind::kCommonDialog: return nullptr;
  }
  w->setObjectName(ToQt(c.Name()));
  return w;
}

void FormView::Wire(Entry& entry) {
  if (entry.widget == nullptr) return;
  // The handlers capture this index rather than the Entry, and control() reads the entry when the
  // event arrives.
  const std::size_t index = static_cast<std::size_t>(&entry - entries_.data());
  // The control of the entry, looked up when the event comes (null once detached).
  const auto control = [this, index]() { return form_ != nullptr ? entries_[index].control : nullptr; };
  const auto refresh = [this, index]() {
    if (form_ != nullptr) Update(entries_[index]);
  };

  switch (entry.control->Kind()) {
    case ControlKind::kTextBox:
      if (auto* edit = qobject_cast<QLineEdit*>(entry.widget)) {
        // textEdited fires only for the person's typing, not for setText from Update.
        connect(edit, &QLineEdit::textEdited, this, [this, control](const QString& text) {
          Act("text", [&] { static_cast<platform::TextBox*>(control())->SetText(FromQt(text)); });
        });
      } else if (auto* edit = qobject_cast<QPlainTextEdit*>(entry.widget)) {
        // textChanged also fires for setPlainText, so the updating_ check in Act is what keeps
        // Update's own writes from going back to the model.
        connect(edit, &QPlainTextEdit::textChanged, this, [this, control, edit, index]() {
          Act("text", [&] {
            std::string text = FromQt(edit->toPlainText());
            // For example, "a\nb" becomes "a\r\nb" when the model's text had CRLF.
            if (entries_[index].crlf) text = platform::ReplaceAll(text, "\n", "\r\n");
            static_cast<platform::TextBox*>(control())->SetText(std::move(text));
          });
        });
      }
      break;
    case ControlKind::kCheckBox:
      // clicked fires only for the person's click, not for setChecked in Update.
      connect(static_cast<QCheckBox*>(entry.widget), &QCheckBox::clicked, this, [this, control, refresh]() {
        Act("click", [&] {
          static_cast<platform::CheckBox*>(control())->Click();
          // A refused click or a handler that set the value back shows the model's value.
          refresh();
        });
      });
      break;
    case ControlKind::kComboBox: {
      auto* combo = static_cast<DropDownComboBox*>(entry.widget);
      // The model's drop-down runs first so that its handler can fill the list, and refresh then
      // rewrites the combo's items before Qt opens the list.
      combo->beforePopup = [this, control, refresh]() {
        Act("drop-down", [&] {
          static_cast<platform::ComboBox*>(control())->DropDown();
          refresh();
        });
      };
      connect(combo, qOverload<int>(&QComboBox::activated), this, [this, control, refresh](int row) {
        Act("selection", [&] {
          auto* model = static_cast<platform::ComboBox*>(control());
          // Rows outside the model's list are ignored.
          if (row >= 0 && row < model->ListCount()) model->SetListIndex(row);
          refresh();
        });
      });
      connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this, control](const QString& text) {
        Act("text", [&] { static_cast<platform::ComboBox*>(control())->SetText(FromQt(text)); });
      });
      break;
    }
    case ControlKind::kListBox:
      connect(static_cast<QListWidget*>(entry.widget), &QListWidget::currentRowChanged, this,
              [this, control, refresh](int row) {
                Act("selection", [&] {
                  auto* model = static_cast<platform::ListBox*>(control());
                  // A row of -1 reaches the model as no selection; rows beyond the model's list
                  // are ignored.
                  if (row >= -1 && row < model->ListCount()) model->SetListIndex(row);
                  refresh();
                });
              });
      break;
    case ControlKind::kListView: {
      auto* tree = static_cast<QTreeWidget*>(entry.widget);
      // No selection calls Select(-1) only if the model had a selection, and a different row calls
      // ClickItem. Choosing the row that is already selected does nothing, and refresh then shows
      // whatever selection the handlers left.
      connect(tree, &QTreeWidget::itemSelectionChanged, this, [this, control, refresh, tree]() {
        Act("selection", [&] {
          auto* model = static_cast<platform::ListView*>(control());
          const auto selected = tree->selectedItems();
          const int row = selected.isEmpty() ? -1 : tree->indexOfTopLevelItem(selected.front());
          if (row < 0) {
            if (model->SelectedIndex() >= 0) model->Select(-1);
          } else if (row != model->SelectedIndex()) {
            model->ClickItem(static_cast<std::size_t>(row));
          }
          refresh();
        });
      });
      break;
    }
    case ControlKind::kButton:
      connect(static_cast<QPushButton*>(entry.widget), &QPushButton::clicked, this, [this, control]() {
        // The press goes through the user object rather than straight to the model.
        Act("click", [&] { user_.PressButton(*static_cast<platform::Button*>(control())); });
      });
      break;
    default: break;
  }
}

// Returns a pointer into entries_, or null for a control the form did not list when the view was
// built.
FormView::Entry* FormView::EntryFor(const platform::Control& control) {
  for (Entry& e : entries_) {
    if (e.control == &control) return &e;
  }
  return nullptr;
}

// The name match ignores case. The result is null when no control has the name, when that control
// has no widget, or after Detach has nulled every control.
QWidget* FormView::WidgetFor(std::string_view controlName) const {
  for (const Entry& e : entries_) {
    if (e.control != nullptr && platform::EqualsIgnoreCase(e.control->Name(), controlName)) return e.widget;
  }
  return nullptr;
}

// Called when one control has changed. The caption is read again as well, and a changed list view
// also gets a deferred second look.
void FormView::Refresh(const platform::Control& control) {
  if (form_ == nullptr) return;
  setWindowTitle(ToQt(form_->Caption()));
  if (Entry* e = EntryFor(control)) {
    Update(*e);
    if (control.Kind() == ControlKind::kListView) ScheduleListRecheck();
  }
  // The model tells nobody when its code moves the focus; it is picked up here.
  FollowFocus();
}

void FormView::RefreshAll() {
  if (form_ == nullptr) return;
  setWindowTitle(ToQt(form_->Caption()));
  for (Entry& e : entries_) Update(e);
}

// At most one recheck is pending at a time. It runs once the current event is done and re-reads
// every list view, so changes the form's code makes later in the same event also show. With this
// as the timer's context, the call is dropped if the view is destroyed.
void FormView::ScheduleListRecheck() {
  if (recheckPending_) return;
  recheckPending_ = true;
  QTimer::singleShot(0, this, [this]() {
    recheckPending_ = false;
    if (form_ == nullptr) return;
    for (Entry& e : entries_) {
      if (e.control->Kind() == ControlKind::kListView) Update(e);
    }
  });
}

// Copies the model into the widget, writing each value only when it differs, so scroll positions,
// cursors and selections stay put. updating_ is set so that the signals these writes raise do not
// go back to the model.
void FormView::Update(Entry& entry) {
  if (entry.widget == nullptr || entry.control == nullptr) return;
  Updating updating(updating_);
  const platform::Control& c = *entry.control;
  QWidget* w = entry.widget;
  w->setVisible(c.Visible());
  w->setEnabled(c.Enabled());
  w->setToolTip(ToQt(c.ToolTip()));
  if (entry.nameLabel != nullptr) {
    entry.nameLabel->setVisible(c.Visible());
    entry.nameLabel->setEnabled(c.Enabled());
  }

  switch (c.Kind()) {
    case ControlKind::kLabel: {
      auto* label = static_cast<QLabel*>(w);
      // A label with a buddy keeps its access-key caption, and any other label shows the plain
      // caption.
      const QString text = LabelText(c, label->buddy() != nullptr);
      if (label->text() != text) label->setText(text);
      break;
    }
    case ControlKind::kImage: {
      auto* label = static_cast<QLabel*>(w);
      const platform::Bitmap* picture = static_cast<const platform::Image&>(c).Picture();
      if (picture == nullptr || picture->Empty()) {
        label->clear();
      } else {
        label->setPixmap(QPixmap::fromImage(ToQImage(*picture)));
      }
      break;
    }
    case ControlKind::kTextBox: {
      const std::string& model = static_cast<const platform::TextBox&>(c).Text();
      if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        const QString text = ToQt(model);
        if (edit->text() != text) edit->setText(text);
      } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
        // The model's text is passed through NormalizeBreaks before the comparison, so an
        // unchanged body is not rewritten and the cursor keeps its place.
        const QString text = ToQt(platform::NormalizeBreaks(model));
        if (edit->toPlainText() != text) edit->setPlainText(text);
      }
      break;
    }
    case ControlKind::kCheckBox: {
      auto* box = static_cast<QCheckBox*>(w);
      const QString text = ToQt(c.Caption());
      if (box->text() != text) box->setText(text);
      box->setChecked(static_cast<const platform::CheckBox&>(c).Checked());
      break;
    }
    case ControlKind::kComboBox: {
      auto* combo = static_cast<QComboBox*>(w);
      const auto& model = static_cast<const platform::ComboBox&>(c);
      const QStringList items = ToQtList(model.Items());
      // The items are replaced only when they differ from what is shown.
      if (!ShowsItems(combo->count(), [combo](int i) { return combo->itemText(i); }, items)) {
        combo->clear();
        combo->addItems(items);
      }
      // The index is set before the text, because changing the current index also changes the edit
      // text.
      if (combo->currentIndex() != model.ListIndex()) combo->setCurrentIndex(model.ListIndex());
      const QString text = ToQt(model.Text());
      if (combo->currentText() != text) combo->setEditText(text);
      break;
    }
    case ControlKind::kListBox: {
      auto* list = static_cast<QListWidget*>(w);
      const auto& model = static_cast<const platform::ListBox&>(c);
      const QStringList items = ToQtList(model.Items());
      if (!ShowsItems(list->count(), [list](int i) { return list->item(i)->text(); }, items)) {
        list->clear();
        list->addItems(items);
      }
      if (list->currentRow() != model.ListIndex()) list->setCurrentRow(model.ListIndex());
      break;
    }
    case ControlKind::kListView: UpdateListView(entry); break;
    case ControlKind::kButton: {
      auto* button = static_cast<QPushButton*>(w);
      const QString text = ToQt(c.Caption());
      if (button->text() != text) button->setText(text);
      button->setDefault(static_cast<const platform::Button&>(c).IsDefault());
      break;
    }
    case ControlKind::kProgressBar: {
      auto* bar = static_cast<QProgressBar*>(w);
      const auto& model = static_cast<const platform::ProgressBar&>(c);
      // Min and Max are put in order, so Min 100 with Max 0 gives the range 0 to 100.
      bar->setRange(std::min(model.Min(), model.Max()), std::max(model.Min(), model.Max()));
      bar->setValue(model.Value());
      break;
    }
    case ControlKind::kFrame: {
      auto* box = static_cast<QGroupBox*>(w);
      const QString text = ToQt(c.Caption());
      if (box->title() != text) box->setTitle(text);
      break;
    }
    case ControlKind::kCommonDialog: break;
  }
}

// The column count is the largest of 1, the number of headers, and one more than any item's
// sub-item count. For example, 2 headers and an item with 3 sub-items give 4 columns. The header
// row is hidden when there are no headers.
void FormView::UpdateListView(Entry& entry) {
  auto* tree = static_cast<QTreeWidget*>(entry.widget);
  const auto& model = static_cast<const platform::ListView&>(*entry.control);
  const auto& headers = model.ColumnHeaders();
  std::size_t columns = std::max<std::size_t>(headers.size(), 1);
  for (const auto& item : model.Items()) columns = std::max(columns, item.subItems.size() + 1);
  if (tree->columnCount() != static_cast<int>(columns)) tree->setColumnCount(static_cast<int>(columns));
  tree->setHeaderHidden(headers.empty());
  const QStringList headerTexts = ToQtList(headers);
  for (int i = 0; i < headerTexts.size(); ++i) {
    if (tree->headerItem()->text(i) != headerTexts[i]) tree->headerItem()->setText(i, headerTexts[i]);
  }

  // Rows are kept and only their changed cells rewritten, so that a click
  // that changes nothing but the selection leaves the rows alone.
  const auto& items = model.Items();
  // Extra rows are removed from the end and missing rows are added empty, so the row count matches
  // the model.
  while (tree->topLevelItemCount() > static_cast<int>(items.size())) {
    delete tree->takeTopLevelItem(tree->topLevelItemCount() - 1);
  }
  while (tree->topLevelItemCount() < static_cast<int>(items.size())) tree->addTopLevelItem(new QTreeWidgetItem());
  for (std::size_t row = 0; row < items.size(); ++row) {
    QTreeWidgetItem* item = tree->topLevelItem(static_cast<int>(row));
    const platform::ListItem& source = items[row];
    const QString toolTip = ToQt(source.toolTip);
    for (std::size_t col = 0; col < columns; ++col) {
      // Column 0 holds the item's text and column k holds sub-item k-1; a cell with no sub-item is
      // blank.
      const QString text = col == 0 ? ToQt(source.text)
                                    : (col - 1 < source.subItems.size() ? ToQt(source.subItems[col - 1]) : QString());
      const int column = static_cast<int>(col);
      if (item->text(column) != text) item->setText(column, text);
      // Every cell of a row shows the item's one tool tip.
      if (item->toolTip(column) != toolTip) item->setToolTip(column, toolTip);
    }
  }
  const int selected = model.SelectedIndex();
  // A selected index past the last row finds no item, so the selection is cleared.
  QTreeWidgetItem* current = selected >= 0 ? tree->topLevelItem(selected) : nullptr;
  const auto shown = tree->selectedItems();
  if (current == nullptr) {
    if (!shown.isEmpty()) tree->clearSelection();
  } else if (shown.size() != 1 || shown.front() != current) {
    // Under single selection this makes the item the only selected one, and the
    // itemSelectionChanged it raises is ignored through updating_.
    tree->setCurrentItem(current);
  }
}

// From here on Act, Refresh and RefreshAll do nothing, reject and accept fall back to plain
// QDialog behaviour, and Update skips every entry.
void FormView::Detach() {
  form_ = nullptr;
  focusShown_ = nullptr;
  for (Entry& e : entries_) e.control = nullptr;
  hide();
}

void FormView::PressDefault() {
  Act("default button", [&] {
    // A form with no default button ignores the key.
    if (platform::Button* button = form_->DefaultButton()) user_.PressButton(*button);
  });
}

void FormView::Cancel() {
  Act("close", [&] { user_.CancelForm(*form_); });
}

void FormView::keyPressEvent(QKeyEvent* event) {
  // The keypad modifier is removed, so keypad Enter counts the same as Return.
  const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
  // Plain Return or Enter presses the model's default button instead of QDialog's own default
  // handling.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
    if (form_ != nullptr) PressDefault();
    event->accept();
    return;
  }
  // Escape and Alt+F4 go through reject, and so through the form's cancel path.
  if ((event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) ||
      (event->key() == Qt::Key_F4 && modifiers == Qt::AltModifier)) {
    reject();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void FormView::reject() {
  // Once detached, the dialog closes in the ordinary way.
  if (form_ == nullptr) {
    QDialog::reject();
    return;
  }
  // The cancel path ends with the form hidden, which detaches and hides
  // this window.
  Cancel();
}

void FormView::accept() {
  // While attached, accepting presses the form's default button instead of closing the dialog.
  if (form_ == nullptr) {
    QDialog::accept();
    return;
  }
  PressDefault();
}

}  // namespace gui
