// Header sorts, synchronous until the background runner is available.
#include "UI.DataTable.h"

void TUIDataTable::DoSortAsync(const QString&, TUIColumnSortDir) { ApplySort(); }

bool TUIDataTable::SortRunning() const { return false; }

void TUIDataTable::StopBackgroundSort(bool) {}
