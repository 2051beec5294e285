/*
 * Draws the host's "Standard" and "Menu Bar" command bars into a Qt toolbar and menu bar, and maps
 * the Qt actions back to the host controls. Refresh builds a text signature of everything drawn
 * and calls Redraw only when that signature differs from the last one drawn, or when nothing has
 * been drawn yet. Redraw clears both Qt bars and walks the host controls recursively through
 * AddControl and MakeAction. Each action is recorded in drawn_ with a weak handle to its control.
 * Triggering an action locks that handle and passes the control to the press callback. FindAction
 * and ControlOf search drawn_, so they see only the latest drawing.
 */
#include "gui/command_bar_view.hpp"

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QToolBar>
#include <exception>
#include <functional>
#include <span>

#include "gui/form_view.hpp"
#include "host/ui/commandbars.hpp"
#include "platform/bitmap.hpp"
#include "platform/text.hpp"
#include "platform/ui/form.hpp"

namespace gui {
namespace {

// Strips the access-key markers and trims; both sides of a caption comparison and the fallback
// names go through it, so "&File " matches "File".
std::string PlainName(const std::string& caption) { return platform::Trim(platform::PlainCaption(caption)); }

// A host caption as Qt's action text: the access-key "&" is the same, a
// doubled one too.
QString ActionText(const host::CommandBarControl& control) { return QString::fromStdString(control.Caption()); }

// Appends one record per control: type, tag, caption, tooltip and style, then one letter each for
// visible, enabled and begin-group, then hashes of the face and mask bytes. The hashes make a
// changed image change the record without copying the bitmap into it. Fields are joined by
// separator characters, and each record ends with a terminator character.
void AddSignature(host::CommandBarControl& c, std::string& out) {
  out += std::to_string(static_cast<int>(c.Type())) + '\x1f' + c.Tag() + '\x1f' + c.Caption() + '\x1f' +
         c.TooltipText() + '\x1f' + std::to_string(static_cast<int>(c.Style())) + (c.Visible() ? 'v' : '-') +
         (c.Enabled() ? 'e' : '-') + (c.BeginGroup() ? 'g' : '-') + '\x1f' +
         std::to_string(std::hash<std::string_view>{}(std::string_view(
             reinterpret_cast<const char*>(c.Face().data()), c.Face().size()))) +
         '/' +
         std::to_string(std::hash<std::string_view>{}(std::string_view(
             reinterpret_cast<const char*>(c.Mask().data()), c.Mask().size()))) +
         '\x1e';
  // A popup's children are appended inside braces right after its own record, so a change deep in
  // a menu also changes the signature.
  if (c.Type() == host::ControlType::Popup) {
    out += '{';
    for (auto* item : c.Controls().All()) AddSignature(*item, out);
    out += '}';
  }
}

}  // namespace

CommandBarView::CommandBarView(QToolBar& toolbar, QMenuBar& menuBar,
                               std::function<void(host::CommandBarControl&)> press,
                               std::function<void(QMenu&, const std::string&)> addOwn, QObject* parent)
    : QObject(parent), toolbar_(toolbar), menuBar_(menuBar), press_(std::move(press)), addOwn_(std::move(addOwn)) {}

CommandBarView::~CommandBarView() = default;

// Each bar gives one line, "Standard:" then "Menu Bar:", holding its control records; a bar that
// is not found leaves just its name. Null bars give an empty string.
std::string CommandBarView::Signature(host::CommandBars* bars) {
  std::string out;
  if (bars == nullptr) return out;
  for (const char* name : {"Standard", "Menu Bar"}) {
    out += name;
    out += ':';
    if (auto* bar = bars->Find(name)) {
      for (auto* control : bar->Controls().All()) AddSignature(*control, out);
    }
    out += '\n';
  }
  return out;
}

void CommandBarView::Refresh(host::CommandBars* bars) {
  std::string signature;
  // A signature that throws counts as empty. It then matches only when the last drawing also ended
  // empty (null bars or a failed draw), and otherwise it forces a redraw.
  try {
    signature = Signature(bars);
  } catch (const std::exception&) {
    signature.clear();
  }
  // `redraws_ > 0` makes the first Refresh draw even when both signatures are empty.
  if (signature == signature_ && redraws_ > 0) return;
  Redraw(bars);
}

void CommandBarView::Redraw(host::CommandBars* bars) {
  // Counted before anything can fail, so failed draws are counted too.
  ++redraws_;
  // drawn_ is emptied before the Qt bars, so FindAction and ControlOf never return an action that
  // is being removed.
  drawn_.clear();
  toolbar_.clear();
  // The menus are children of the menu bar; clearing it drops their actions.
  for (QAction* action : menuBar_.actions()) {
    // deleteLater defers each menu's deletion until control is back in the event loop; clearing
    // the menu bar alone removes only the menu actions.
    if (QMenu* menu = action->menu()) menu->deleteLater();
  }
  menuBar_.clear();
  try {
    // Taken before drawing: if drawing throws, the catch empties it and the next Refresh draws
    // again.
    signature_ = Signature(bars);
    // With null bars the Qt bars stay empty and the signature stays empty.
    if (bars == nullptr) return;
    if (auto* standard = bars->Find("Standard")) {
      for (auto* control : standard->Controls().All()) AddControl(toolbar_, *control, true);
    }
    if (auto* menus = bars->Find("Menu Bar")) {
      for (auto* control : menus->Controls().All()) AddControl(menuBar_, *control, false);
    }
  } catch (const std::exception&) {
    // Bars that change while they are drawn are drawn again at the next refresh.
    signature_.clear();
  }
}

// The action is parented to `owner`, the widget it is added to. Its object name is the tag, or the
// plain caption when the tag is empty. Its tooltip is the tooltip text, or the plain caption when
// that is empty.
QAction* CommandBarView::MakeAction(host::CommandBarControl& control, QObject* owner, bool onToolbar) {
  auto* action = new QAction(ActionText(control), owner);
  action->setObjectName(QString::fromStdString(control.Tag().empty() ? PlainName(control.Caption()) : control.Tag()));
  action->setToolTip(QString::fromStdString(control.TooltipText().empty() ? PlainName(control.Caption())
                                                                         : control.TooltipText()));
  action->setVisible(control.Visible());
  action->setEnabled(control.Enabled());
  const QIcon face = FaceIcon(control);
  if (!face.isNull()) action->setIcon(face);
  // A button styled to show its face alone shows its caption only as the tooltip.
  if (onToolbar && control.Style() == host::ButtonStyle::Icon && !face.isNull()) {
    // Set only for toolbar controls of Icon style that actually have a face; a faceless Icon-style
    // button keeps showing its caption.
    action->setProperty("iconOnly", true);
  }
  // The weak handle lets a host control go away while its action still exists; a later trigger
  // then finds nothing to lock and does nothing.
  drawn_.push_back(Drawn{action, control.Handle()});
  std::weak_ptr<host::CommandBarControl> weak = control.Handle();
  // `this` as the context object ends the connection when the view is destroyed.
  connect(action, &QAction::triggered, this, [this, weak] {
    if (auto held = weak.lock()) press_(*held);
  });
  return action;
}

void CommandBarView::AddControl(QWidget& where, host::CommandBarControl& control, bool onToolbar) {
  // A begin-group control is preceded by its own separator action, shown only while the control is
  // visible.
  if (control.BeginGroup()) {
    auto* separator = new QAction(&where);
    separator->setSeparator(true);
    separator->setVisible(control.Visible());
    where.addAction(separator);
  }
  // A popup becomes a QMenu whose menuAction stands for it. Its children are added with onToolbar
  // false, so iconOnly never applies inside menus.
  if (control.Type() == host::ControlType::Popup) {
    auto* menu = new QMenu(ActionText(control), &where);
    menu->setToolTipsVisible(true);
    menu->setObjectName(QString::fromStdString(control.Tag().empty() ? PlainName(control.Caption()) : control.Tag()));
    QAction* action = menu->menuAction();
    action->setVisible(control.Visible());
    action->setEnabled(control.Enabled());
    action->setToolTip(QString::fromStdString(control.TooltipText()));
    const QIcon face = FaceIcon(control);
    if (!face.isNull()) action->setIcon(face);
    drawn_.push_back(Drawn{action, control.Handle()});
    for (auto* item : control.Controls().All()) AddControl(*menu, *item, false);
    // The window's own items are added only for popups placed directly on the menu bar, after the
    // host's items. For "&File", addOwn receives "File".
    if (!onToolbar && addOwn_ && &where == &menuBar_) addOwn_(*menu, PlainName(control.Caption()));
    where.addAction(action);
    return;
  }
  where.addAction(MakeAction(control, &where, onToolbar));
}

QAction* CommandBarView::FindAction(const std::string& name) const {
  // By tag first, then by caption; among those the program's own controls
  // before the client's built-in ones ("Options..." is the add-in's, not the
  // client's Tools item), and of these the first a person can press now.
  const std::string plain = PlainName(name);
  // The passes run in this order: tag among the program's controls, tag among built-ins, caption
  // among the program's controls, caption among built-ins. The first visible and enabled match
  // returns at once. Otherwise the first match seen in any pass is returned. For example, a
  // disabled own button with a matching tag loses to an enabled built-in with a matching caption.
  // Toolbar actions come before menu actions because Standard is drawn first.
  QAction* fallback = nullptr;
  for (int pass = 0; pass < 4; ++pass) {
    const bool byTag = pass < 2;
    const bool builtIn = pass % 2 == 1;
    for (const auto& d : drawn_) {
      // Controls that are gone are skipped in every pass.
      auto held = d.control.lock();
      if (!held || held->BuiltIn() != builtIn) continue;
      // Tags compare exactly with `name`; captions compare after PlainName on both sides.
      if (byTag ? held->Tag() != name : PlainName(held->Caption()) != plain) continue;
      if (d.action->isVisible() && d.action->isEnabled()) return d.action;
      if (fallback == nullptr) fallback = d.action;
    }
  }
  return fallback;
}

host::CommandBarControl* CommandBarView::ControlOf(const QAction* action) const {
  for (const auto& d : drawn_) {
    // lock() on an expired control gives an empty pointer, so get() yields null. The raw pointer
    // stays valid only while another owner holds the control.
    if (d.action == action) return d.control.lock().get();
  }
  return nullptr;
}

// A null icon is returned for empty face bytes, a face that does not decode, or an empty bitmap.
QIcon CommandBarView::FaceIcon(const host::CommandBarControl& control) {
  const auto& faceBytes = control.Face();
  if (faceBytes.empty()) return {};
  const auto face = platform::DecodeDib(std::span<const std::uint8_t>(faceBytes.data(), faceBytes.size()));
  if (!face || face->Empty()) return {};
  std::optional<platform::Bitmap> mask;
  const auto& maskBytes = control.Mask();
  if (!maskBytes.empty()) mask = platform::DecodeDib(std::span<const std::uint8_t>(maskBytes.data(), maskBytes.size()));
  // A mask that does not decode, or whose size differs from the face, is dropped, and the face is
  // then drawn fully opaque.
  if (mask && (mask->Width() != face->Width() || mask->Height() != face->Height())) mask.reset();
  // Converted to ARGB32 so that single pixels can be given zero alpha.
  QImage image = ToQImage(*face).convertToFormat(QImage::Format_ARGB32);
  if (mask) {
    // White in the mask is where the face is transparent.
    for (int y = 0; y < face->Height(); ++y) {
      for (int x = 0; x < face->Width(); ++x) {
        // Only pixels exactly equal to kWhite become transparent; all others keep the face's
        // colour.
        if (mask->Pixel(x, y) == platform::kWhite) image.setPixel(x, y, qRgba(0, 0, 0, 0));
      }
    }
  }
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace gui
