/*
 * Implements the explorer's item table. SetFolder and Reload reset the Qt model around Build,
 * which records, for each listed row, the 1-based position of its item in the folder's items; the
 * view's filter is tested only when it has one. Row contents are read lazily: data() asks Fetch,
 * which fills a per-row cache slot on first use inside a PersonScope and keeps it until the next
 * reset. The unread count is likewise computed on first request and kept. A std::exception while
 * reading yields an empty list, a null item or a row whose only text names the error.
 */
#include "gui/item_list_model.hpp"

#include <QIcon>
#include <QStyle>
#include <QApplication>
#include <exception>

#include "host/object_model.hpp"

namespace gui {
namespace {

const QStringList& ContactColumns() {
  static const QStringList columns{"Full Name", "Company", "E-mail", "Business Phone"};
  return columns;
}
// The first mail column has no title; it carries only the attachment icon, tool tip and accessible
// text.
const QStringList& MailColumns() {
  static const QStringList columns{"", "From", "Subject", "Received"};
  return columns;
}
// The property behind each contact column.
constexpr const char* kContactProperties[] = {"FullName", "CompanyName", "Email1Address", "BusinessTelephoneNumber"};

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// bold_ is the font that data() returns for unread rows.
ItemListModel::ItemListModel(host::Application& app, QObject* parent) : QAbstractTableModel(parent), app_(app) {
  bold_.setBold(true);
}

ItemListModel::~ItemListModel() = default;

void ItemListModel::SetFolder(std::shared_ptr<host::Folder> folder, host::ViewFilter view) {
  // Build clears rows_ and cache_, so it runs between beginResetModel and endResetModel to make
  // attached views drop every index at once.
  beginResetModel();
  folder_ = std::move(folder);
  view_ = std::move(view);
  Build();
  endResetModel();
}

void ItemListModel::Reload() {
  beginResetModel();
  Build();
  endResetModel();
}

// Everything is cleared first, so a null folder leaves zero rows and the mail columns, because
// contacts_ stays false.
void ItemListModel::Build() {
  rows_.clear();
  cache_.clear();
  unread_.reset();
  items_.reset();
  contacts_ = false;
  if (!folder_) return;
  try {
    contacts_ = folder_->DefaultItemType() == host::kContactItem;
    items_ = folder_->Items();
    const int count = items_->Count();
    rows_.reserve(static_cast<std::size_t>(count));
    if (!view_.HasFilter()) {
      // Without a filter no item is read here; a folder of 3 items gives rows_ {1, 2, 3}.
      for (int i = 1; i <= count; ++i) rows_.push_back(i);
    } else {
      // Only the view's filter needs every item read before the list shows.
      for (int i = 1; i <= count; ++i) {
        auto item = items_->Item(i);
        // The filter sees only the read state; the other two ViewItemState fields are passed as
        // false.
        if (view_.Matches(host::ViewItemState{!item->UnRead(), false, false})) rows_.push_back(i);
      }
    }
  } catch (const std::exception&) {
    // A folder that cannot be read (its store closed meanwhile) lists nothing.
    rows_.clear();
    // With items_ reset, ItemAt returns null for every row.
    items_.reset();
  }
  // One empty cache slot per listed row, filled by Fetch when the row is first drawn.
  cache_.resize(rows_.size());
}

int ItemListModel::UnreadCount() const {
  // unread_ is reset by Build, so the first call after a reset asks the store; a failure counts as
  // 0 unread.
  if (!unread_) {
    try {
      unread_ = folder_ ? folder_->UnReadItemCount() : 0;
    } catch (const std::exception&) {
      unread_ = 0;
    }
  }
  return *unread_;
}

std::shared_ptr<host::Item> ItemListModel::ItemAt(int row) const {
  // rows_ maps a shown row to the folder position: with rows_ {2, 5}, row 1 asks items_->Item(5).
  if (!items_ || row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  try {
    return items_->Item(rows_[static_cast<std::size_t>(row)]);
  } catch (const std::exception&) {
    return nullptr;
  }
}

const ItemListModel::Row* ItemListModel::Fetch(int row) const {
  if (row < 0 || row >= static_cast<int>(cache_.size())) return nullptr;
  // cache_ is mutable so that const data() can fill it; the returned pointer stays valid until the
  // next reset.
  auto& slot = cache_[static_cast<std::size_t>(row)];
  if (slot) return &*slot;
  Row shown;
  try {
    // The window is the person: what the list shows is theirs to read, so
    // guarded properties do not ask.
    host::PersonScope person(app_);
    auto item = ItemAt(row);
    if (item) {
      shown.unread = item->UnRead();
      if (contacts_) {
        for (const char* property : kContactProperties) shown.texts << Q(item->Text(property));
      } else if (auto mail = std::dynamic_pointer_cast<host::MailItem>(item)) {
        shown.attachments = mail->Attachments()->Count() > 0;
        shown.texts << QString() << Q(mail->SenderName()) << Q(mail->Subject())
                    << Q(mail->ReceivedTime().ToText());
      } else {
        shown.texts << QString() << QString() << Q(item->Subject()) << QString();
      }
    }
  } catch (const std::exception& e) {
    // On failure the texts are replaced by one error text in the first column; any flags read
    // before the throw are kept.
    shown.texts = QStringList{QString("(cannot be read: %1)").arg(Q(e.what()))};
  }
  while (shown.texts.size() < columnCount()) shown.texts << QString();
  slot = std::move(shown);
  return &*slot;
}

int ItemListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: no index has children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ItemListModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>((contacts_ ? ContactColumns() : MailColumns()).size());
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Row* row = Fetch(index.row());
  if (row == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      return index.column() < row->texts.size() ? row->texts[index.column()] : QString();
    case Qt::FontRole:
      if (row->unread) return bold_;
      return {};
    case Qt::DecorationRole:
      // Only the first column of a mail list shows attachment markers.
      if (!contacts_ && index.column() == 0 && row->attachments) {
        return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
      }
      return {};
    case Qt::ToolTipRole:
      if (!contacts_ && index.column() == 0 && row->attachments) return QStringLiteral("Has attachments");
      return {};
    case Qt::AccessibleTextRole:
      // The column has no display text, so this gives accessibility tools a word for it.
      if (!contacts_ && index.column() == 0) return row->attachments ? QStringLiteral("attachment") : QString();
      return {};
    default:
      return {};
  }
}

QVariant ItemListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // No vertical header texts are given.
  if (orientation != Qt::Horizontal) return {};
  const QStringList& columns = contacts_ ? ContactColumns() : MailColumns();
  if (section < 0 || section >= columns.size()) return {};
  if (role == Qt::DisplayRole) return columns[section];
  if (role == Qt::ToolTipRole && !contacts_ && section == 0) return QStringLiteral("Attachments");
  return {};
}

}  // namespace gui
