/*
 * Presents the control's rows to Qt without copying them: apart from the icons, every answer is
 * read from the control when asked. An index carries the row's handle as its internal id, and
 * handle 0 stands for the invisible root, as an invalid index does in Qt. Changes must be
 * bracketed, with the begin call before the control alters its rows or columns and the end call
 * after it, or the view's indexes go stale.
 */
#include "TreeListModel.h"

TreeListModel::TreeListModel(CNewTreeListCtrl& tree, QObject* parent) : QAbstractItemModel(parent), m_tree(tree) {}

void TreeListModel::setImages(QList<QIcon> images) {
    m_images = std::move(images);
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DecorationRole});
}

TreeItemHandle TreeListModel::handleOf(const QModelIndex& index) {
    return index.isValid() ? static_cast<TreeItemHandle>(index.internalId()) : 0;
}

QModelIndex TreeListModel::indexOf(TreeItemHandle item, int column) const {
    // A handle the control no longer knows gives an invalid index, so callers may pass one that
    // has been removed.
    if (item == 0 || !m_tree.IsValidItem(item)) return {};
    // The row number is looked up each time, so it is right even after a sort has moved the item.
    return createIndex(m_tree.GetRowInParent(item), column, static_cast<quintptr>(item));
}

QModelIndex TreeListModel::index(int row, int column, const QModelIndex& parent) const {
    // Only column 0 has children, as is usual in Qt trees. An invalid parent has column -1 and
    // passes as the root.
    if (column < 0 || column >= columnCount() || parent.column() > 0) return {};
    const TreeItemHandle child = m_tree.GetChildAt(handleOf(parent), row);
    return child != 0 ? createIndex(row, column, static_cast<quintptr>(child)) : QModelIndex();
}

QModelIndex TreeListModel::parent(const QModelIndex& child) const {
    return indexOf(m_tree.GetParentItem(handleOf(child)));
}

int TreeListModel::rowCount(const QModelIndex& parent) const {
    return parent.column() > 0 ? 0 : m_tree.GetChildCount(handleOf(parent));
}

int TreeListModel::columnCount(const QModelIndex&) const { return m_tree.GetColumnCount(); }

QVariant TreeListModel::data(const QModelIndex& index, int role) const {
    const TreeItemHandle item = handleOf(index);
    if (item == 0) return {};
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdWString(m_tree.GetCellText(item, index.column()));
        case Qt::DecorationRole: {
            if (index.column() != 0) return {};
            const auto [image, selectedImage] = m_tree.GetItemImage(item);
            // The control keeps two image numbers for a row and the selection picks one; a number
            // outside the list gives no icon.
            const int shown = m_tree.IsItemSelectedState(item) ? selectedImage : image;
            return shown >= 0 && shown < m_images.size() ? QVariant(m_images[shown]) : QVariant();
        }
        case Qt::TextAlignmentRole:
            switch (m_tree.GetColumnAlignment(index.column())) {
                case CNewHeaderCtrl::kRight:
                    return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
                case CNewHeaderCtrl::kCenter:
                    return static_cast<int>(Qt::AlignHCenter | Qt::AlignVCenter);
                default:
                    return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
            }
        case kSelectedRole:
            return m_tree.IsItemSelectedState(item);
        default:
            return {};
    }
}

QVariant TreeListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    const CNewHeaderCtrl::Column* column = m_tree.GetHeaderCtrl().GetItem(section);
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || column == nullptr) return {};
    return QString::fromStdWString(column->text);
}

Qt::ItemFlags TreeListModel::flags(const QModelIndex& index) const {
    // Rows are enabled but not selectable, since the control keeps the selection.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// One row at a time, so first and last are the same; the row is its position under the parent.
void TreeListModel::beginInsert(TreeItemHandle parent, int row) { beginInsertRows(indexOf(parent), row, row); }

void TreeListModel::beginRemove(TreeItemHandle parent, int row) { beginRemoveRows(indexOf(parent), row, row); }

void TreeListModel::beginSort(TreeItemHandle parent) {
    // Sent before the rows move, so that the view can store its persistent indexes while they
    // still match.
    emit layoutAboutToBeChanged({QPersistentModelIndex(indexOf(parent))}, QAbstractItemModel::VerticalSortHint);
}

void TreeListModel::endSort(TreeItemHandle parent) {
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    // Handles survive the sort while row numbers do not. If handle 7 moved from row 3 to row 0,
    // its old index still yields 7, and indexOf then finds row 0. Both lists must keep the same
    // order, as Qt pairs them by position.
    for (const QModelIndex& shown : before) after.push_back(indexOf(handleOf(shown), shown.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({QPersistentModelIndex(indexOf(parent))}, QAbstractItemModel::VerticalSortHint);
}

void TreeListModel::beginInsertColumn(int column) { beginInsertColumns(QModelIndex(), column, column); }

void TreeListModel::rowChanged(TreeItemHandle item) {
    const int last = columnCount() - 1;
    // Without columns there is no cell to name in the signal.
    if (last < 0) return;
    emit dataChanged(indexOf(item, 0), indexOf(item, last));
}
