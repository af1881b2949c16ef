#include "app/check_list_ctrl.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "frontend/text_escape.h"

CDeviceTableModel::CDeviceTableModel(CDeviceTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table) {
  shownRows_ = table_.RowCount();
  table_.SetObserver(this);
}

CDeviceTableModel::~CDeviceTableModel() {
  table_.SetObserver(nullptr);
}

int CDeviceTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shownRows_;
}

int CDeviceTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

namespace {

// A device's text as it is shown: a bidirectional override in a host name
// must not reorder what the row says.
QString CellText(const DeviceRow& row, int column) {
  return QString::fromStdString(NeutraliseForWindow(row.cells[column]));
}

}  // namespace

QVariant CDeviceTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shownRows_) return QVariant();
  const DeviceRow& row = table_.Row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return CellText(row, index.column());
    case Qt::ToolTipRole:
      // Tool tips guess at markup; escaped inside a paragraph, device texts
      // always read as they stand.
      return "<p style='white-space:pre'>" + CellText(row, index.column()).toHtmlEscaped() + "</p>";
    case Qt::CheckStateRole:
      if (index.column() != kColumnHostName) return QVariant();
      return row.checked ? Qt::Checked : Qt::Unchecked;
    case kSupportMarkRole:
      return row.SupportMark;
    default:
      return QVariant();
  }
}

QVariant CDeviceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  if (section < 0 || section >= kColumnCount) return QVariant();
  return QString::fromUtf8(kDeviceColumns[section].heading);
}

Qt::ItemFlags CDeviceTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == kColumnHostName) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

bool CDeviceTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.column() != kColumnHostName) {
    return false;
  }
  table_.SetChecked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

void CDeviceTableModel::OnTableCleared() {
  beginResetModel();
  shownRows_ = 0;
  endResetModel();
}

void CDeviceTableModel::OnRowAppended(int row) {
  beginInsertRows(QModelIndex(), row, row);
  shownRows_ = row + 1;
  endInsertRows();
}

void CDeviceTableModel::OnCellChanged(int row, int column) {
  if (row >= shownRows_) return;
  QModelIndex cell = index(row, column);
  emit dataChanged(cell, cell, {Qt::DisplayRole});
}

void CDeviceTableModel::OnCheckChanged(int row) {
  if (row >= shownRows_) return;
  QModelIndex cell = index(row, kColumnHostName);
  emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

CCheckListCtrl::CCheckListCtrl(CDeviceTable& table, QWidget* parent)
    : QTreeView(parent), table_(table), model_(table, this) {
  setModel(&model_);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);  // keeps a large table cheap to lay out
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSortingEnabled(false);
  setAllColumnsShowFocus(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  header()->setStretchLastSection(true);
  header()->setSectionsMovable(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void CCheckListCtrl::Initialise() {
  if (initialised_) return;
  initialised_ = true;
  table_.ArmGuard();
}

void CCheckListCtrl::SetColumnWidths(int clientWidth) {
  for (int column = 0; column < kColumnCount - 1; ++column) {
    setColumnWidth(column, kDeviceColumns[column].width);
  }
  setColumnWidth(kColumnStatus, clientWidth - kFixedColumnsWidth);
}

void CCheckListCtrl::SetEmptyNotice(const QString& text) {
  emptyNotice_ = text;
  viewport()->update();
}

QRect CCheckListCtrl::CheckBoxRect(int row) const {
  QModelIndex cell = model_.index(row, kColumnHostName);
  QRect item = visualRect(cell);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = item;
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

void CCheckListCtrl::paintEvent(QPaintEvent* event) {
  QTreeView::paintEvent(event);
  if (emptyNotice_.isEmpty() || model_.rowCount() != 0) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignHCenter | Qt::AlignTop,
                   emptyNotice_);
}
