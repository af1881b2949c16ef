#include "app/check_list_ctrl.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <algorithm>

namespace {
// The Status column is never narrower than this progress text.
constexpr const char* kStatusRoomText = "Stopping measurement...";
// A transfer's progress at its widest: the other columns make room for it.
constexpr const char* kProgressRoomText = "Receiving 100 %";
}  // namespace

#include "frontend/row_view.h"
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
    case kCurrentRowRole:
      return index.row() == currentRow_;
    case Qt::BackgroundRole:
      if (index.row() != currentRow_ && runningRows_.count(index.row()) == 0) return QVariant();
      {
        QColor tint = QApplication::palette().color(QPalette::Highlight);
        tint.setAlpha(72);  // a tint, not a font change: the widths stay
        return tint;
      }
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
  if (index.column() == kColumnHostName && !locked_) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

bool CDeviceTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.column() != kColumnHostName) {
    return false;
  }
  if (locked_) return false;
  table_.SetChecked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

void CDeviceTableModel::SetLocked(bool locked) {
  if (locked_ == locked) return;
  locked_ = locked;
  if (!locked) {
    MarkCurrentRow(-1);
    MarkRunningRows({});
  }
  if (shownRows_ > 0) {
    emit dataChanged(index(0, kColumnHostName), index(shownRows_ - 1, kColumnHostName),
                     {Qt::CheckStateRole});
  }
}

void CDeviceTableModel::MarkCurrentRow(int row) {
  if (row == currentRow_) return;
  int before = currentRow_;
  currentRow_ = row;
  for (int changed : {before, row}) {
    if (changed < 0 || changed >= shownRows_) continue;
    emit dataChanged(index(changed, 0), index(changed, kColumnCount - 1));
  }
}

void CDeviceTableModel::MarkRunningRows(const std::vector<uint32_t>& rows) {
  std::set<int> running;
  for (uint32_t row : rows) running.insert(static_cast<int>(row));
  std::vector<int> changed;
  std::set_symmetric_difference(running.begin(), running.end(), runningRows_.begin(),
                                runningRows_.end(), std::back_inserter(changed));
  runningRows_ = std::move(running);
  for (int row : changed) {
    if (row < 0 || row >= shownRows_) continue;
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1), {Qt::BackgroundRole});
  }
}

void CDeviceTableModel::OnTableCleared() {
  beginResetModel();
  shownRows_ = 0;
  currentRow_ = -1;
  runningRows_.clear();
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
  // The worker reports on one device at a time: its row is the current one.
  bool progress = column == kColumnStatus || column == kColumnMeasurement;
  if (locked_ && progress) MarkCurrentRow(row);
}

int TransferPercent(const QString& text) {
  static const QRegularExpression kTail(" (\\d{1,3}) %$");
  QRegularExpressionMatch match = kTail.match(text);
  if (!match.hasMatch()) return -1;
  int percent = match.captured(1).toInt();
  return percent <= 100 ? percent : -1;
}

void CStatusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  QString text = index.data(Qt::DisplayRole).toString();
  int percent = TransferPercent(text);
  if (percent < 0) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem cell = option;
  initStyleOption(&cell, index);
  cell.text.clear();  // the background and selection, without the text
  QWidget* view = const_cast<QWidget*>(option.widget);
  QStyle* style = view ? view->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, view);
  QStyleOptionProgressBar bar;
  bar.rect = option.rect.adjusted(1, 1, -1, -1);
  bar.minimum = 0;
  bar.maximum = 100;
  bar.progress = percent;
  bar.text = text;
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  bar.state = option.state | QStyle::State_Horizontal;
  bar.palette = option.palette;
  bar.fontMetrics = option.fontMetrics;
  style->drawControl(QStyle::CE_ProgressBar, &bar, painter, view);
}

void CDeviceTableModel::OnRowRemoved(int row) {
  if (row >= shownRows_) return;
  // The proxy looks at the row again and drops it.
  emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

void CDeviceSortProxy::SetFilter(const std::string& filter) {
  if (filter == filter_) return;
  filter_ = filter;
  invalidateFilter();
}

bool CDeviceSortProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  if (sourceRow < 0 || sourceRow >= table_.RowCount() || table_.IsRemoved(sourceRow)) return false;
  return filter_.empty() || RowMatchesFilter(table_.Row(sourceRow), filter_);
}

bool CDeviceSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const int order = CompareRowsBy(table_.Row(left.row()), table_.Row(right.row()), left.column());
  // Equal cells keep the table's order.
  return order != 0 ? order < 0 : left.row() < right.row();
}

void CDeviceTableModel::OnCheckChanged(int row) {
  if (row >= shownRows_) return;
  QModelIndex cell = index(row, kColumnHostName);
  emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

CCheckListCtrl::CCheckListCtrl(CDeviceTable& table, QWidget* parent)
    : QTreeView(parent), table_(table), model_(table, this), proxy_(table, this) {
  proxy_.setSourceModel(&model_);
  setModel(&proxy_);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);  // keeps a large table cheap to lay out
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  header()->setSortIndicator(-1, Qt::AscendingOrder);  // the table's own order at first
  setSortingEnabled(true);
  // The arrow shows once the user sorts: unsorted, the headings keep the
  // width they were fitted to.
  header()->setSortIndicatorShown(false);
  connect(header(), &QHeaderView::sortIndicatorChanged, this,
          [this](int section, Qt::SortOrder) { header()->setSortIndicatorShown(section >= 0); });
  setAllColumnsShowFocus(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  header()->setStretchLastSection(false);  // StretchStatus keeps a floor
  header()->setSectionsMovable(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header()->setSectionResizeMode(QHeaderView::Interactive);
  header()->setSectionsClickable(true);  // a click sorts, a second one reverses
  setItemDelegateForColumn(kColumnStatus, &statusDelegate_);
  connect(header(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
    // Status follows the list's width; only the others are the user's choice.
    if (sizing_ || column == kColumnStatus) return;
    resizedByUser_ = true;
    fitted_.clear();  // the user's widths from now on, until the next fit
    StretchStatus();
  });
  BuildFrozenColumn();
}

// A second view of the same model and selection, showing the host names
// only, laid over the left edge while the table is scrolled sideways: the
// row being read keeps its name in view.
void CCheckListCtrl::BuildFrozenColumn() {
  frozen_ = new QTreeView(this);
  frozen_->setObjectName("frozenHostNames");
  frozen_->setModel(model());
  frozen_->setSelectionModel(selectionModel());
  frozen_->setRootIsDecorated(false);
  frozen_->setItemsExpandable(false);
  frozen_->setUniformRowHeights(true);
  frozen_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  frozen_->setSelectionBehavior(QAbstractItemView::SelectRows);
  frozen_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  frozen_->setFocusPolicy(Qt::NoFocus);
  frozen_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frozen_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frozen_->setFrameShape(QFrame::NoFrame);
  frozen_->header()->setStretchLastSection(false);
  frozen_->header()->setSectionsClickable(false);
  frozen_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (int column = 1; column < kColumnCount; ++column) frozen_->setColumnHidden(column, true);
  // Rows are scrolled together, whichever view the wheel was over.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, frozen_->verticalScrollBar(),
          &QScrollBar::setValue);
  connect(frozen_->verticalScrollBar(), &QScrollBar::valueChanged, verticalScrollBar(),
          &QScrollBar::setValue);
  connect(header(), &QHeaderView::sectionResized, this, [this] { PlaceFrozenColumn(); });
  connect(frozen_, &QAbstractItemView::doubleClicked, this, &QAbstractItemView::doubleClicked);
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (openRow_ && index.isValid()) openRow_(TableRow(index));
  });
  frozen_->hide();
}

int CCheckListCtrl::TableRow(const QModelIndex& viewIndex) const {
  if (!viewIndex.isValid()) return -1;
  return proxy_.mapToSource(viewIndex).row();
}

QModelIndex CCheckListCtrl::ViewIndex(int tableRow, int column) const {
  return proxy_.mapFromSource(model_.index(tableRow, column));
}

std::vector<int> CCheckListCtrl::SelectedTableRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(TableRow(index));
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<int> CCheckListCtrl::ShownTableRows() const {
  std::vector<int> rows;
  for (int row = 0; row < proxy_.rowCount(); ++row) rows.push_back(TableRow(proxy_.index(row, 0)));
  return rows;
}

void CCheckListCtrl::SetFilter(const std::string& filter) {
  proxy_.SetFilter(filter);
  PlaceFrozenColumn();
}

void CCheckListCtrl::ResetOrder() {
  header()->setSortIndicator(-1, Qt::AscendingOrder);
  proxy_.sort(-1);
}

void CCheckListCtrl::PlaceFrozenColumn() {
  const bool show = horizontalScrollBar()->value() > 0 && model()->rowCount() > 0;
  frozen_->setVisible(show);
  if (!show) return;
  const int width = columnWidth(kColumnHostName);
  frozen_->setColumnWidth(kColumnHostName, width);
  frozen_->setGeometry(frameWidth(), frameWidth(), width,
                       header()->height() + viewport()->height());
  frozen_->verticalScrollBar()->setValue(verticalScrollBar()->value());
}

void CCheckListCtrl::scrollContentsBy(int dx, int dy) {
  QTreeView::scrollContentsBy(dx, dy);
  if (dx != 0) PlaceFrozenColumn();
}

void CCheckListCtrl::ToggleCurrentCheck() {
  QModelIndex current = currentIndex();
  if (!current.isValid()) return;
  QModelIndex cell = current.siblingAtColumn(kColumnHostName);
  if (!(cell.flags() & Qt::ItemIsUserCheckable)) return;
  const bool checked = cell.data(Qt::CheckStateRole).toInt() == Qt::Checked;
  model()->setData(cell, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

void CCheckListCtrl::keyPressEvent(QKeyEvent* event) {
  // Space ticks the current row from whichever cell the focus is on, not
  // only from the host name that carries the box.
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    ToggleCurrentCheck();
    event->accept();
    return;
  }
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && openRow_ && currentIndex().isValid()) {
    openRow_(TableRow(currentIndex()));
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
}

void CCheckListCtrl::SetLocked(bool locked) {
  model_.SetLocked(locked);
}

void CCheckListCtrl::FitColumnsToContents() {
  sizing_ = true;
  fitted_.clear();
  for (int column = 0; column < kColumnStatus; ++column) {
    resizeColumnToContents(column);
    fitted_.push_back(columnWidth(column));
  }
  sizing_ = false;
  StretchStatus();
}

int CCheckListCtrl::TextMargin() const {
  // What an item view leaves on each side of a cell's text.
  return style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
}

int CCheckListCtrl::StatusFloor() const {
  QStyleOptionHeader option;
  const int padding =
      2 * style()->pixelMetric(QStyle::PM_HeaderMargin, &option, header()) + frameWidth();
  return std::max(fontMetrics().horizontalAdvance(kStatusRoomText) + padding,
                  header()->sectionSizeHint(kColumnStatus));
}

int CCheckListCtrl::StatusInView() const {
  return std::max({fontMetrics().horizontalAdvance(kStatusRoomText),
                   fontMetrics().horizontalAdvance(kProgressRoomText) + 2 * TextMargin(),
                   header()->sectionSizeHint(kColumnStatus)});
}

namespace {

// Widths at most upper each and at least least, the widest lowered first to
// a common cap, as large as room allows (least where it allows none).
std::vector<int> CappedWidths(const std::vector<int>& upper, const std::vector<int>& least,
                              int room) {
  auto widthsAt = [&](int cap) {
    std::vector<int> widths(upper.size());
    for (size_t i = 0; i < upper.size(); ++i)
      widths[i] = std::max(std::min(least[i], upper[i]), std::min(upper[i], cap));
    return widths;
  };
  auto total = [&](int cap) {
    int sum = 0;
    for (int width : widthsAt(cap)) sum += width;
    return sum;
  };
  int low = 0;
  int high = upper.empty() ? 0 : *std::max_element(upper.begin(), upper.end());
  while (low < high) {
    const int cap = (low + high + 1) / 2;
    if (total(cap) <= room) {
      low = cap;
    } else {
      high = cap - 1;
    }
  }
  return widthsAt(low);
}

}  // namespace

void CCheckListCtrl::ShrinkFittedColumns(int room) {
  // The widest columns give way first, their cells elided, down to their
  // headings; only a list too narrow for those cuts into the headings, down
  // to a few letters (and the host name's check box).
  std::vector<int> headings(fitted_.size());
  std::vector<int> letters(fitted_.size());
  const int few = fontMetrics().averageCharWidth() * 3 + 2 * TextMargin();
  for (size_t column = 0; column < fitted_.size(); ++column) {
    headings[column] = std::min(fitted_[column], header()->sectionSizeHint(int(column)));
    letters[column] = few;
  }
  letters[kColumnHostName] +=
      style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) + 2 * TextMargin();
  std::vector<int> widths = CappedWidths(fitted_, headings, room);
  int sum = 0;
  for (int width : widths) sum += width;
  if (sum > room) widths = CappedWidths(headings, letters, room);
  for (size_t column = 0; column < widths.size(); ++column)
    setColumnWidth(int(column), widths[column]);
}

void CCheckListCtrl::StretchStatus() {
  const int floor = StatusFloor();
  sizing_ = true;
  // Widths the program fitted make room for Status in a narrow list; the
  // user's own widths stay as they are.
  if (fitted_.size() == size_t(kColumnStatus))
    ShrinkFittedColumns(viewport()->width() - StatusInView());
  int others = 0;
  for (int column = 0; column < kColumnStatus; ++column) others += columnWidth(column);
  setColumnWidth(kColumnStatus, std::max(viewport()->width() - others, floor));
  sizing_ = false;
}

void CCheckListCtrl::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  StretchStatus();
  PlaceFrozenColumn();
}

bool CCheckListCtrl::ApplyColumnWidths(const std::vector<int>& widths) {
  if (widths.size() != size_t(kColumnCount)) return false;
  sizing_ = true;
  for (int column = 0; column < kColumnCount; ++column) setColumnWidth(column, widths[column]);
  sizing_ = false;
  // The user's widths: kept as they are, never refitted to the list.
  fitted_.clear();
  StretchStatus();
  return true;
}

std::vector<int> CCheckListCtrl::ColumnWidths() const {
  std::vector<int> widths;
  for (int column = 0; column < kColumnCount; ++column) widths.push_back(columnWidth(column));
  return widths;
}

void CCheckListCtrl::Initialise() {
  if (initialised_) return;
  initialised_ = true;
  table_.ArmGuard();
}

void CCheckListCtrl::SetEmptyNotice(const QString& text) {
  emptyNotice_ = text;
  viewport()->update();
}

QRect CCheckListCtrl::CheckBoxRect(int row) const {
  QModelIndex cell = ViewIndex(row, kColumnHostName);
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
