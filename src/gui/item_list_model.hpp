#pragma once
// The item list of the explorer window: a table model over one folder of the
// client's store, listed through the window's current view. Rows are read
// from the store when the list first shows them, so that a folder of many
// thousand contacts opens at once and scrolls without holding a widget per
// item.
#include <QAbstractTableModel>
#include <QFont>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/ui/view.hpp"

namespace host {
class Application;
class Folder;
class Item;
class Items;
}  // namespace host

namespace gui {

class ItemListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ItemListModel(host::Application& app, QObject* parent = nullptr);
  ~ItemListModel() override;

  // Lists `folder` (null: nothing) through `view`: only the items its filter
  // lets through. A contacts folder shows Full Name, Company, E-mail and
  // Business Phone, any other folder From, Subject, Received and whether the
  // mail has attachments.
  void SetFolder(std::shared_ptr<host::Folder> folder, host::ViewFilter view = {});
  // Reads the folder again (items added, changed, read or removed).
  void Reload();
  const std::shared_ptr<host::Folder>& Folder() const { return folder_; }
  bool ListsContacts() const { return contacts_; }

  // The item shown in `row`; null when the row is out of range or the item
  // is gone.
  std::shared_ptr<host::Item> ItemAt(int row) const;
  // Counts of the listed items and of the unread ones among them (the
  // unread ones are counted when the list is made or reloaded).
  int ListedCount() const { return static_cast<int>(rows_.size()); }
  int UnreadCount() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Row {
    QStringList texts;
    bool unread = false;
    bool attachments = false;
  };
  // The row as shown, read on first use.
  const Row* Fetch(int row) const;
  void Build();

  host::Application& app_;
  std::shared_ptr<host::Folder> folder_;
  std::shared_ptr<host::Items> items_;
  host::ViewFilter view_;
  bool contacts_ = false;
  // The 1-based position in the folder's items of each listed row.
  std::vector<int> rows_;
  mutable std::vector<std::optional<Row>> cache_;
  mutable std::optional<int> unread_;
  QFont bold_;
};

}  // namespace gui
