#pragma once
// A data table as the user meets it: rows and headers clicked with the mouse,
// and which record the highlighted row stands for.
#include <QList>
#include <QPoint>
#include <QTest>
#include <cstdint>

#include "UI.DataTable.h"

// The record of the one highlighted row, by the list's ids in stored-row order; 0 for none.
inline int64_t HighlightedId(const TUIDataTable* ATable, const QList<int64_t>& AIds) {
  return ATable->SelectedCount() == 1 ? AIds.value(ATable->ActualRowIndex(ATable->SelectedRow())) : 0;
}

inline void ClickTableRow(TUIDataTable* ATable, int AViewRow, int ACol = 0) {
  QTest::mouseClick(ATable, Qt::LeftButton, {},
                    QPoint(ATable->ColumnX(ACol) + 10, ATable->RowTop(AViewRow) + ATable->RowHeight() / 2));
}

inline void ClickTableHeader(TUIDataTable* ATable, int ACol) {
  QTest::mouseClick(ATable, Qt::LeftButton, {},
                    QPoint(ATable->ColumnX(ACol) + 10, ATable->HeaderTop() + ATable->HeaderHeight() / 2));
}
