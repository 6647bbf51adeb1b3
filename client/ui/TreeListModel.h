#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QList>

#include "CNewTreeListCtrl.h"

// The item model of a tree-list control's view: its rows and columns as the
// control holds them, an index per row (its handle as the internal id). The
// view tells it of every change before and after the control makes it.
class TreeListModel : public QAbstractItemModel {
public:
    // The row's selected state.
    static constexpr int kSelectedRole = Qt::UserRole + 1;

    explicit TreeListModel(CNewTreeListCtrl& tree, QObject* parent = nullptr);

    // The images the rows' image numbers name.
    void setImages(QList<QIcon> images);
    QModelIndex indexOf(TreeItemHandle item, int column = 0) const;
    static TreeItemHandle handleOf(const QModelIndex& index);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void beginInsert(TreeItemHandle parent, int row);
    void endInsert() { endInsertRows(); }
    void beginRemove(TreeItemHandle parent, int row);
    void endRemove() { endRemoveRows(); }
    void beginSort(TreeItemHandle parent);
    // The rows keep their indexes' handles at their new places.
    void endSort(TreeItemHandle parent);
    void beginInsertColumn(int column);
    void endInsertColumn() { endInsertColumns(); }
    void rowChanged(TreeItemHandle item);

private:
    CNewTreeListCtrl& m_tree;
    QList<QIcon> m_images;
};
