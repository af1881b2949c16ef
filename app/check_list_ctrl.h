#pragma once

#include <QAbstractTableModel>
#include <QTreeView>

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

 private:
  void OnTableCleared() override;
  void OnRowAppended(int row) override;
  void OnCellChanged(int row, int column) override;
  void OnCheckChanged(int row) override;

  CDeviceTable& table_;
  int shownRows_ = 0;  // rows announced to the view
};

// The device list: report view, single selection, check boxes, full-row
// selection. Initialise() arms the guard that keeps unsupported rows
// unchecked.
class CCheckListCtrl : public QTreeView {
 public:
  explicit CCheckListCtrl(CDeviceTable& table, QWidget* parent = nullptr);

  void Initialise();
  bool Initialised() const { return initialised_; }
  CDeviceTable& Table() { return table_; }
  // The Status column takes the width that the others leave.
  void SetColumnWidths(int clientWidth);
  // The notice of a search that kept no reply, drawn in the empty list.
  void SetEmptyNotice(const QString& text);
  // Pixel rectangle of a row's check box (for tests that click it).
  QRect CheckBoxRect(int row) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CDeviceTable& table_;
  CDeviceTableModel model_;
  bool initialised_ = false;
  QString emptyNotice_;
};
