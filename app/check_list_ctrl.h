#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "frontend/device_table.h"

// Shows a CDeviceTable; rows, check states and support marks live there.
class CDeviceTableModel : public QAbstractTableModel, public CDeviceTableObserver {
 public:
  explicit CDeviceTableModel(CDeviceTable& table, QObject* parent = nullptr);
  ~CDeviceTableModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  static constexpr int kSupportMarkRole = Qt::UserRole + 1;
  // The row of the device a campaign is working on, -1 when none.
  static constexpr int kCurrentRowRole = Qt::UserRole + 2;

  // Locked: no check box changes; the row whose progress cells change last
  // is marked as the current one.
  void SetLocked(bool locked);
  bool Locked() const { return locked_; }
  int CurrentRow() const { return currentRow_; }
  // With several devices at once: the rows whose jobs run, tinted as the
  // current row is; only rows that change are repainted.
  void MarkRunningRows(const std::vector<uint32_t>& rows);
  bool IsRunningRow(int row) const { return runningRows_.count(row) != 0; }

 private:
  void OnTableCleared() override;
  void OnRowAppended(int row) override;
  void OnCellChanged(int row, int column) override;
  void OnCheckChanged(int row) override;
  void OnRowRemoved(int row) override;

  void MarkCurrentRow(int row);

  CDeviceTable& table_;
  int shownRows_ = 0;  // rows announced to the view
  bool locked_ = false;
  int currentRow_ = -1;
  std::set<int> runningRows_;
};

// The order and the filter the user chose, over the table's rows, which
// stay in place: a view row is mapped to its table row (the engine's key)
// wherever it is used.
class CDeviceSortProxy : public QSortFilterProxyModel {
 public:
  explicit CDeviceSortProxy(CDeviceTable& table, QObject* parent = nullptr)
      : QSortFilterProxyModel(parent), table_(table) {}
  void SetFilter(const std::string& filter);
  const std::string& Filter() const { return filter_; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  CDeviceTable& table_;
  std::string filter_;
};

// The percentage at the end of a transfer's progress text ("Receiving 42 %"),
// or -1 when the text does not end with one from 0 to 100.
int TransferPercent(const QString& text);

// Draws a Status cell that ends with a transfer's percentage as a progress
// bar carrying the cell's text.
class CStatusDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

// The device list: report view, check boxes, full-row selection (several
// rows, for copying). Initialise() arms the guard that keeps unsupported
// rows unchecked.
class CCheckListCtrl : public QTreeView {
 public:
  explicit CCheckListCtrl(CDeviceTable& table, QWidget* parent = nullptr);

  void Initialise();
  bool Initialised() const { return initialised_; }
  CDeviceTable& Table() { return table_; }
  // During a campaign: drawn as usual, but no check box can change.
  void SetLocked(bool locked);
  bool Locked() const { return model_.Locked(); }
  int CurrentRow() const { return model_.CurrentRow(); }
  void MarkRunningRows(const std::vector<uint32_t>& rows) { model_.MarkRunningRows(rows); }
  bool IsRunningRow(int row) const { return model_.IsRunningRow(row); }
  // Columns fitted to their headings and cells; Status takes the rest.
  void FitColumnsToContents();
  // Widths as the user left them; false (and nothing changed) unless there
  // is one per column.
  bool ApplyColumnWidths(const std::vector<int>& widths);
  std::vector<int> ColumnWidths() const;
  bool ColumnsResizedByUser() const { return resizedByUser_; }
  // The width the column's cells ask for.
  int CellsWidth(int column) const { return sizeHintForColumn(column); }
  // The notice of a search that kept no reply, drawn in the empty list.
  void SetEmptyNotice(const QString& text);
  // Pixel rectangle of a row's check box (for tests that click it).
  QRect CheckBoxRect(int row) const;

  // Table rows and view indexes: the view may be sorted and filtered.
  int TableRow(const QModelIndex& viewIndex) const;
  QModelIndex ViewIndex(int tableRow, int column) const;
  std::vector<int> SelectedTableRows() const;  // in table order
  // The rows as the user sees them, by table row.
  std::vector<int> ShownTableRows() const;
  void SetFilter(const std::string& filter);
  // Back to the table's own order (the search's), no heading marked.
  void ResetOrder();
  // Double-click or Enter on a row, with its table row.
  void SetOpenRow(std::function<void(int)> open) { openRow_ = std::move(open); }
  // The host names drawn over the left edge once the table scrolls sideways.
  QTreeView* FrozenHostNames() const { return frozen_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void BuildFrozenColumn();
  void PlaceFrozenColumn();
  void ToggleCurrentCheck();

  // Status takes the room the other columns leave, but never less than a
  // progress text needs: fitted columns shrink for it, and only a list too
  // narrow for a few letters of each scrolls.
  void StretchStatus();
  // The least width of Status: its heading, and a progress text whole.
  int StatusFloor() const;
  // What of Status the fitted columns leave in view: its heading, a
  // transfer's progress whole, and the longest step's text.
  int StatusInView() const;
  int TextMargin() const;
  // Sets the fitted columns to at most room in all.
  void ShrinkFittedColumns(int room);

  CDeviceTable& table_;
  CDeviceTableModel model_;
  CDeviceSortProxy proxy_;
  CStatusDelegate statusDelegate_;
  std::function<void(int)> openRow_;
  bool initialised_ = false;
  bool sizing_ = false;  // widths set by the program, not by the user
  bool resizedByUser_ = false;
  // The widths FitColumnsToContents gave the columns before Status; empty
  // once the user or the settings set them.
  std::vector<int> fitted_;
  QString emptyNotice_;
  QTreeView* frozen_ = nullptr;
};
