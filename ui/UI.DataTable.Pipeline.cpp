// The view over the row store: filters, the view list, sorting (at once or
// on a pool task), grouping, the row re-order animation and reloads.
#include <QHash>
#include <QLocale>
#include <algorithm>

#include "DataSet.h"
#include "UI.DataTable.h"

namespace {

bool IsNumericType(TUIColType T) {
  return T == TUIColType::ctNumber || T == TUIColType::ctCurrency || T == TUIColType::ctBoolean ||
         T == TUIColType::ctProgress || T == TUIColType::ctRating;
}

// Shifts only a to z, so accented letters keep their code and, compared by code, sort after Z.
QString AsciiUpper(const QString& S) {
  QString r = S;
  for (QChar& c : r)
    if (c.unicode() >= u'a' && c.unicode() <= u'z') c = QChar(char16_t(c.unicode() - 32));
  return r;
}

bool BooleanTrue(const QString& S) {
  return S == QLatin1String("1") || SameTextAscii(S, QStringLiteral("true")) ||
         SameTextAscii(S, QStringLiteral("yes"));
}


}  // namespace

// Reads only the snapshot and none of the table's own fields. Each key column is first turned into
// comparable values, then the row indexes are merge sorted against them. Returns false once the
// cancel flag is seen set, leaving ARowsOut as it was; with a null ACancel the sort always runs to
// its end.
bool TUIDataTable::ComputeSortedRows(const TSortSnapshot& ASnap, const std::atomic<bool>* ACancel,
                                     std::vector<int>& ARowsOut) {
  struct TKey {
    TUIColumnSortDir Dir;
    bool Numeric;
    std::vector<double> Nums;
    std::vector<QString> Strs;
  };
  std::vector<TKey> keys;
  keys.reserve(ASnap.Keys.size());
  for (const TSortSnapshot::TKey& sk : ASnap.Keys) {
    const std::vector<QString>& cells = sk.Cells;
    TKey key{sk.Dir, IsNumericType(sk.Type), {}, {}};
    // One slot per data row, not per sorted row, because compare indexes by data row number.
    if (key.Numeric)
      key.Nums.assign(cells.size(), 0);
    else
      key.Strs.resize(cells.size());
    for (int r : ASnap.Rows) {
      if (r < 0 || r >= int(cells.size())) continue;
      const QString& s = cells[r];
      if (sk.Type == TUIColType::ctBoolean) {
        key.Nums[r] = BooleanTrue(s) ? 1 : 0;
      } else if (key.Numeric) {
        double v = 0;
        // Text that doesn't parse sorts as 0, level with real zeros.
        key.Nums[r] = UITryStrToFloat(s, v, ASnap.Decimal, ASnap.Thousand) ? v : 0;
      } else if (sk.Type == TUIColType::ctDate && s.size() >= 10 && s.at(2) == u'/' && s.at(5) == u'/') {
        // Turned round so that string order is date order: 25/12/2023 10:30 becomes 20231225
        // 10:30. A date cell of another shape falls through to the text key.
        key.Strs[r] = s.mid(6, 4) + s.mid(3, 2) + s.mid(0, 2) + s.mid(10);
      } else {
        key.Strs[r] = AsciiUpper(s);
      }
    }
    keys.push_back(std::move(key));
    if (ACancel && ACancel->load(std::memory_order_relaxed)) return false;
  }
  // The first key that differs decides and later keys only break ties. sdDesc turns the sign of
  // its own key alone.
  auto compare = [&keys](int a, int b) {
    for (const TKey& k : keys) {
      int c = 0;
      const bool aIn = a >= 0 && a < int(k.Numeric ? k.Nums.size() : k.Strs.size());
      const bool bIn = b >= 0 && b < int(k.Numeric ? k.Nums.size() : k.Strs.size());
      if (!aIn || !bIn) {
        // A row with no value counts as smaller, so it comes first ascending and last descending.
        c = aIn == bIn ? 0 : (aIn ? 1 : -1);
      } else if (k.Numeric) {
        c = k.Nums[a] < k.Nums[b] ? -1 : (k.Nums[a] > k.Nums[b] ? 1 : 0);
      } else {
        const int r = QString::compare(k.Strs[a], k.Strs[b], Qt::CaseSensitive);
        c = r < 0 ? -1 : (r > 0 ? 1 : 0);
      }
      if (k.Dir == TUIColumnSortDir::sdDesc) c = -c;
      if (c != 0) return c;
    }
    return 0;
  };
  // Bottom-up merge sort: stable, and the cancel flag is looked at between passes.
  std::vector<int> a = ASnap.Rows, b(a.size());
  const size_t n = a.size();
  // Sorted runs double in length with each pass: five rows take the widths 1, 2 and 4. The right
  // run gives its row only when strictly smaller, so equal rows keep the order they came in.
  for (size_t width = 1; width < n; width *= 2) {
    if (ACancel && ACancel->load(std::memory_order_relaxed)) return false;
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, o = lo;
      while (i < mid && j < hi) b[o++] = compare(a[j], a[i]) < 0 ? a[j++] : a[i++];
      while (i < mid) b[o++] = a[i++];
      while (j < hi) b[o++] = a[j++];
    }
    a.swap(b);
  }
  ARowsOut = std::move(a);
  return true;
}

// ---- view queries ---------------------------------------------------------------------

bool TUIDataTable::ViewListInForce() const {
  // The list is needed as soon as it can differ from the store, by order or by content. Column
  // filters and the row callback show only through the shorter length; if they let every row pass,
  // store order gives the same view.
  return !FFilterText.isEmpty() || !FSortColID.isEmpty() || FFilteredRows.size() < FMemRows.size();
}

// The grouped count includes header rows. DoActualRowIndex and ViewRowOf test groups first and the
// view list second as well, so the three must change together.
int TUIDataTable::DoVisibleRowCount() const {
  if (!FGroupByCols.isEmpty() && !FGroupedDataIdx.empty()) return int(FGroupedDataIdx.size());
  if (ViewListInForce()) return int(FFilteredRows.size());
  if (FDataSource && FDataSource->GetDataSet() && FDataSource->GetDataSet()->Active())
    return FDataSource->GetDataSet()->RecordCount();
  return MemRowCount();
}

// In a grouped view the result is negative for a header: entry h of FGroupHeaders is stored as -(h
// + 1), so -1 is the first header. Only 0 and above are data rows.
int TUIDataTable::DoActualRowIndex(int AVisibleRow) const {
  if (!FGroupByCols.isEmpty() && !FGroupedDataIdx.empty())
    return AVisibleRow >= 0 && AVisibleRow < int(FGroupedDataIdx.size()) ? FGroupedDataIdx[AVisibleRow] : -2;
  if (ViewListInForce())
    return AVisibleRow >= 0 && AVisibleRow < int(FFilteredRows.size()) ? FFilteredRows[AVisibleRow] : -1;
  // A view row beyond the store (a selection kept over a smaller reload) has no row.
  return AVisibleRow >= 0 && AVisibleRow < MemRowCount() ? AVisibleRow : -1;
}

int TUIDataTable::ViewRowOf(int ADataRow) const {
  if (ADataRow < 0) return -1;
  if (!FGroupByCols.isEmpty() && !FGroupedDataIdx.empty()) {
    // A linear search; a row inside a collapsed group isn't in the list and gives -1.
    auto it = std::find(FGroupedDataIdx.begin(), FGroupedDataIdx.end(), ADataRow);
    return it == FGroupedDataIdx.end() ? -1 : int(it - FGroupedDataIdx.begin());
  }
  if (ViewListInForce()) {
    auto it = std::find(FFilteredRows.begin(), FFilteredRows.end(), ADataRow);
    return it == FFilteredRows.end() ? -1 : int(it - FFilteredRows.begin());
  }
  return ADataRow < MemRowCount() ? ADataRow : -1;
}

// ---- filters ------------------------------------------------------------------------------

bool TUIDataTable::RowPassesFilter(int ARow, const QString& AFilterUpper, const QStringList& AColUpper) const {
  // The table-wide text must occur in at least one column, while each column filter must match its
  // own column. Both sides are upper-cased, so a filter of ana finds Mariana.
  if (!AFilterUpper.isEmpty()) {
    bool found = false;
    for (int c = 0; c < ColumnCount() && !found; ++c)
      found = GetMemCellValue(ARow, c).toUpper().contains(AFilterUpper);
    if (!found) return false;
  }
  const int n = std::min(int(AColUpper.size()), ColumnCount());
  for (int c = 0; c < n; ++c) {
    if (AColUpper.at(c).isEmpty()) continue;
    if (!GetMemCellValue(ARow, c).toUpper().contains(AColUpper.at(c))) return false;
  }
  if (FRowFilter && *FRowFilter) return (*FRowFilter)(ARow);
  return true;
}

void TUIDataTable::ApplyFilter() {
  // A header sort still running would bring back the rows of the earlier view.
  StopBackgroundSort(false);
  // The old positions must be captured before FFilteredRows changes. ApplySort opens its own pair
  // inside this one, and the depth counter merges them into one animation.
  BeginRowFlip();
  try {
    const QString filterUpper = FFilterText.toUpper();
    QStringList colUpper;
    colUpper.reserve(FColFilters.size());
    for (const QString& f : FColFilters) colUpper.append(f.toUpper());
    std::vector<int> rows;
    rows.reserve(FMemRows.size());
    for (int r = 0; r < MemRowCount(); ++r)
      if (RowPassesFilter(r, filterUpper, colUpper)) rows.push_back(r);
    // The new list replaces the old one only when complete, so an exception from the filter
    // callback leaves the earlier list standing.
    FFilteredRows = std::move(rows);
    FFooterDirty = true;
    // The sort regroups after sorting; grouping first would be wasted.
    const bool sorts = !FSortColID.isEmpty() && (ColumnIndexOf(FSortColID) >= 0 || !FSortCols.empty());
    // When the sort column no longer exists and FSortCols is empty, ApplySort returns before it
    // groups, so the groups are built here.
    if (!FGroupByCols.isEmpty() && !sorts) BuildGroups();
    if (!FSortColID.isEmpty()) ApplySort();
    // A shorter view can leave the scroll past its end. The offset counts whole rows: a maximum of
    // 1000 with rows of 30 gives row 33.
    if (ScrollPosition() > MaxScrollPosition()) {
      FScrollOffset = MaxScrollPosition() / RowHeight();
      FScrollPixel = 0;
    }
  } catch (...) {
    EndRowFlip();
    throw;
  }
  EndRowFlip();
}

void TUIDataTable::SetFilterText(const QString& AValue) {
  if (FFilterText == AValue) return;
  FFilterText = AValue;
  ApplyFilter();
  update();
}

void TUIDataTable::ColFilter(int AColIdx, const QString& AText) {
  if (AColIdx < 0 || AColIdx >= FColFilters.size()) return;
  FColFilters[AColIdx] = AText;
  ApplyFilter();
  update();
}

QString TUIDataTable::ColFilterText(int AColIdx) const {
  return AColIdx >= 0 && AColIdx < FColFilters.size() ? FColFilters.at(AColIdx) : QString();
}

void TUIDataTable::ClearColFilters() {
  // The entries are emptied, not removed, because ColFilter accepts only indexes within
  // FColFilters.
  for (QString& f : FColFilters) f.clear();
  ApplyFilter();
  update();
}

void TUIDataTable::SetRowFilter(TUITableRowFilter AFilter) {
  FRowFilter = std::move(AFilter);
  ApplyFilter();
  update();
}

void TUIDataTable::SetRowFilter(std::function<bool(int)> AFilter) {
  SetRowFilter(AFilter ? std::make_shared<std::function<bool(int)>>(std::move(AFilter)) : TUITableRowFilter());
}

void TUIDataTable::ClearAllFilters() {
  // The fields are cleared directly, not through their setters, so the view is rebuilt once. The
  // callback finds it finished.
  FFilterText.clear();
  for (QString& f : FColFilters) f.clear();
  FRowFilter.reset();
  FEmptyHot = TUIEmptyButton::ebNone;
  ApplyFilter();
  update();
  if (OnFilterCleared) OnFilterCleared(this);
}

// ---- sorting ----------------------------------------------------------------------------------

std::vector<TUISortEntry> TUIDataTable::SortEntries() const {
  // FSortCols counts only from two entries up; a single-column sort is read from FSortColID and
  // FSortDir.
  if (FSortCols.size() >= 2) return FSortCols;
  return {TUISortEntry{FSortColID, FSortDir}};
}

// Copies all that the sort reads, cells and number separators included. Rows is left empty for the
// caller to fill. Entries whose column isn't found are dropped.
TUIDataTable::TSortSnapshot TUIDataTable::TakeSortSnapshot(const std::vector<TUISortEntry>& AEntries) const {
  TSortSnapshot snap;
  for (const TUISortEntry& e : AEntries) {
    const int c = ColumnIndexOf(e.ColID);
    if (c < 0) continue;
    TSortSnapshot::TKey key;
    key.Dir = e.Dir;
    key.Type = FColumns[c].ColType;
    const int cell = ColumnDataIndex(c);
    key.Cells.resize(FMemRows.size());
    // A stored row may lack the cell; the empty string keeps Cells indexed by data row.
    for (size_t r = 0; r < FMemRows.size(); ++r)
      if (cell >= 0 && cell < FMemRows[r].size()) key.Cells[r] = FMemRows[r].at(cell);
    snap.Keys.push_back(std::move(key));
  }
  const TUIFormatSettings fs = UIProcessFormatSettings();
  snap.Decimal = fs.DecimalSeparator;
  snap.Thousand = fs.ThousandSeparator;
  return snap;
}

void TUIDataTable::SortRowList(std::vector<int>& ARows) const {
  // The snapshot is taken before ARows is moved into it. ComputeSortedRows works on a copy of
  // Rows, so the old order can be handed back when it returns false.
  TSortSnapshot snap = TakeSortSnapshot(SortEntries());
  snap.Rows = std::move(ARows);
  std::vector<int> out;
  if (ComputeSortedRows(snap, nullptr, out))
    ARows = std::move(out);
  else
    ARows = std::move(snap.Rows);
}

void TUIDataTable::ApplySort() {
  if (FSortColID.isEmpty() && FSortCols.empty()) return;
  StopBackgroundSort(false);
  BeginRowFlip();
  try {
    if (ColumnIndexOf(FSortColID) < 0 && FSortCols.empty()) {
      EndRowFlip();
      return;
    }
    // The test of ViewListInForce without its sort-column part, which would hold here whenever a
    // sort column is set.
    if (!FFilterText.isEmpty() || FFilteredRows.size() < FMemRows.size()) {
      if (FFilteredRows.size() >= 2) SortRowList(FFilteredRows);
    } else {
      // With nothing filtered out, sorting starts afresh from store order, so ties don't inherit
      // the order of the previous sort.
      std::vector<int> rows(FMemRows.size());
      for (size_t i = 0; i < rows.size(); ++i) rows[i] = int(i);
      if (rows.size() >= 2) SortRowList(rows);
      FFilteredRows = std::move(rows);
    }
    if (!FGroupByCols.isEmpty()) BuildGroups();
  } catch (...) {
    EndRowFlip();
    throw;
  }
  EndRowFlip();
}

void TUIDataTable::SortBy(const QString& AColumnID, TUIColumnSortDir ADir) {
  if (ADir == TUIColumnSortDir::sdNone) {
    ClearSorting();
    return;
  }
  QString id;  // the column's own ID: the sort itself compares IDs exactly
  bool matched = false;
  for (TUIColumnDef& c : FColumns) {
    const bool m = SameTextAscii(c.ID, AColumnID);
    c.SortDir = m ? ADir : TUIColumnSortDir::sdNone;
    if (m && !matched) id = c.ID;
    matched = matched || m;
  }
  if (!matched) return;
  FSortCols = {TUISortEntry{id, ADir}};
  FSortColID = id;
  FSortDir = ADir;
  ApplySort();
  update();
}

// Only records the order and the header marks; the rows don't move until ApplySort runs. An empty
// list clears the leading column. If a column is named twice, its first entry sets the mark.
void TUIDataTable::SetSortColumns(const std::vector<TUISortEntry>& AEntries) {
  FSortCols = AEntries;
  FSortColID = AEntries.empty() ? QString() : AEntries.front().ColID;
  FSortDir = AEntries.empty() ? TUIColumnSortDir::sdNone : AEntries.front().Dir;
  for (TUIColumnDef& c : FColumns) {
    c.SortDir = TUIColumnSortDir::sdNone;
    for (const TUISortEntry& e : AEntries)
      if (e.ColID == c.ID) {
        c.SortDir = e.Dir;
        break;
      }
  }
}

void TUIDataTable::ClearSorting() {
  bool existed = !FSortColID.isEmpty() || !FSortCols.empty();
  StopBackgroundSort(false);
  BeginRowFlip();
  FSortColID.clear();
  FSortDir = TUIColumnSortDir::sdNone;
  FSortCols.clear();
  for (TUIColumnDef& c : FColumns)
    if (c.SortDir != TUIColumnSortDir::sdNone) {
      c.SortDir = TUIColumnSortDir::sdNone;
      existed = true;
    }
  if (existed) {
    ApplySort();
    update();
  }
  EndRowFlip();
}

// Takes over an order worked out beforehand. ARows must hold data row indexes that fit the current
// store and filters.
void TUIDataTable::ApplySortedRows(std::vector<int> ARows) {
  BeginRowFlip();
  try {
    FFilteredRows = std::move(ARows);
    FFooterDirty = true;
    if (!FGroupByCols.isEmpty()) BuildGroups();
  } catch (...) {
    EndRowFlip();
    throw;
  }
  EndRowFlip();
}

// ---- row re-order animation ---------------------------------------------------------------

bool TUIDataTable::CanRowFlip() const {
  return FRowFlip && FRowFlipMuted == 0 && FViewMode == TUITableViewMode::tvTable && FGroupByCols.isEmpty() &&
         !FLoading && !FDestroying;
}

// Only the outermost pair captures and plays: ApplyFilter with a sort goes through depths 1, 2, 1,
// 0 and animates once. Each call needs exactly one EndRowFlip, which is why the catch blocks call
// it before rethrowing.
void TUIDataTable::BeginRowFlip() {
  if (FRowFlipDepth == 0) {
    FRowFlipActive = CanRowFlip();
    if (FRowFlipActive) {
      FRowFlip->BeginCapture();
      CaptureRowPositions(true);
    }
  }
  ++FRowFlipDepth;
}

void TUIDataTable::EndRowFlip() {
  --FRowFlipDepth;
  if (FRowFlipDepth > 0 || !FRowFlipActive) return;
  FRowFlipActive = false;
  if (CanRowFlip()) {
    CaptureRowPositions(false);
    FRowFlip->Play();
    update();
  }
}

// Rows are keyed by data row number, which a re-order doesn't change, so old and new places can be
// paired. The loop goes one row beyond the data area: height 100 with rows of 30 covers slots 0 to
// 4.
void TUIDataTable::CaptureRowPositions(bool ACapture) {
  const int rh = RowHeight(), area = DataAreaHeight(), n = VisibleRowCount();
  int s = 0;
  for (int v = FScrollOffset; v < n && s * rh < area + rh; ++v) {
    const int d = ActualRowIndex(v);
    if (d >= 0) {
      const QRectF r(0, s * rh, rh, rh);
      if (ACapture)
        FRowFlip->Capture(QString::number(d), r);
      else
        FRowFlip->Place(QString::number(d), r);
    }
    ++s;
  }
}

// ---- grouping -------------------------------------------------------------------------------

void TUIDataTable::BuildGroups() {
  FGroupedDataIdx.clear();
  FGroupHeaders.clear();
  if (FGroupByCols.isEmpty()) return;
  std::vector<int> base;
  if (ViewListInForce()) {
    base = FFilteredRows;
  } else {
    base.resize(FMemRows.size());
    for (size_t i = 0; i < base.size(); ++i) base[i] = int(i);
  }
  std::vector<int> out;
  std::vector<TGroupHeaderRec> headers;
  BuildGroupLevel(base, 0, out, headers);
  FGroupedDataIdx = std::move(out);
  FGroupHeaders = std::move(headers);
  FFooterDirty = true;
}

// Appends one level of groups to AOut, which mixes data rows with negative header entries. Groups
// appear in the order in which their values are first met, so sorting the rows also orders the
// groups. Unknown columns are passed over without a header.
void TUIDataTable::BuildGroupLevel(const std::vector<int>& ARows, int ALevel, std::vector<int>& AOut,
                                   std::vector<TGroupHeaderRec>& AHeaders) {
  if (ALevel >= FGroupByCols.size()) {
    AOut.insert(AOut.end(), ARows.begin(), ARows.end());
    return;
  }
  const QString& colID = FGroupByCols.at(ALevel);
  const int col = ColumnIndexOf(colID);
  if (col < 0) {
    BuildGroupLevel(ARows, ALevel + 1, AOut, AHeaders);
    return;
  }
  // One hash lookup per row gives its group; the groups' rows then go into one
  // flat array, each group keeping the rows' order.
  QHash<QString, int> index;
  std::vector<QString> values;
  std::vector<int> gid(ARows.size());
  for (size_t i = 0; i < ARows.size(); ++i) {
    const QString v = GetMemCellValue(ARows[i], col);
    auto it = index.constFind(v);
    if (it == index.constEnd()) {
      it = index.insert(v, int(values.size()));
      values.push_back(v);
    }
    gid[i] = *it;
  }
  // Group g occupies flat from start[g] up to, not including, start[g + 1]. Ids 0, 1, 0, 2 give
  // counts 0, 2, 1, 1 and sums 0, 2, 3, 4, so rows 7, 4, 9, 2 become 7, 9, 4, 2.
  std::vector<int> start(values.size() + 1, 0);
  for (int g : gid) ++start[g + 1];
  for (size_t g = 0; g < values.size(); ++g) start[g + 1] += start[g];
  std::vector<int> flat(ARows.size());
  {
    // The write cursors are a copy, because start is still needed to slice the groups.
    std::vector<int> pos(start.begin(), start.end() - 1);
    for (size_t i = 0; i < ARows.size(); ++i) flat[pos[gid[i]]++] = ARows[i];
  }
  const int sumCol = FGroupSummaryFn != TUIFooterFn::ffNone && !FGroupSummaryColID.isEmpty()
                         ? ColumnIndexOf(FGroupSummaryColID)
                         : -1;
  const TUIFormatSettings fs = UIProcessFormatSettings();
  // The key is built from level, column and value, as in 1:City:Lima, not from a header index, so
  // an open or closed state outlives a rebuild.
  const QString keyPrefix = QString::number(ALevel) + QLatin1Char(':') + colID + QLatin1Char(':');
  const bool deeper = ALevel + 1 < FGroupByCols.size();
  AHeaders.reserve(AHeaders.size() + values.size());
  int emptyGroup = -1;
  for (size_t g = 0; g < values.size(); ++g) {
    const QString& v = values[g];
    const auto first = flat.begin() + start[g], last = flat.begin() + start[g + 1];
    // These rows get no header and are added after the other groups of this level.
    if (v.isEmpty() && FGroupHideEmpty) {
      emptyGroup = int(g);
      continue;
    }
    TGroupHeaderRec h;
    h.GroupKey = v;
    h.ExpandKey = keyPrefix + v;
    auto st = FGroupExpanded.constFind(h.ExpandKey);
    h.Expanded = st != FGroupExpanded.constEnd() ? *st : !FGroupStartCollapsed;
    h.Level = ALevel;
    h.Count = int(last - first);
    if (sumCol >= 0) {
      double sum = 0, mn = 0, mx = 0;
      int count = 0;
      for (auto r = first; r != last; ++r) {
        double x = 0;
        // Cells that don't parse are left out, so ffAvg divides by the numeric cells alone: 10,
        // n/a and 20 average 15.
        if (!UITryStrToFloat(GetMemCellValue(*r, sumCol), x, fs.DecimalSeparator, fs.ThousandSeparator)) continue;
        sum += x;
        // The first number seeds both, as the initial 0 would otherwise be the minimum of 5 and 8.
        mn = count == 0 ? x : std::min(mn, x);
        mx = count == 0 ? x : std::max(mx, x);
        ++count;
      }
      switch (FGroupSummaryFn) {
        case TUIFooterFn::ffSum:
          h.SummaryVal = sum;
          break;
        case TUIFooterFn::ffCount:
          h.SummaryVal = count;
          break;
        case TUIFooterFn::ffMin:
          h.SummaryVal = count > 0 ? mn : 0;
          break;
        case TUIFooterFn::ffMax:
          h.SummaryVal = count > 0 ? mx : 0;
          break;
        case TUIFooterFn::ffAvg:
          h.SummaryVal = count > 0 ? sum / count : 0;
          break;
        case TUIFooterFn::ffNone:
          break;
      }
      h.SummaryText = FormatColumnFloat(FColumns[sumCol], QStringLiteral("#,##0.##"), h.SummaryVal);
    }
    // The header itself takes the next place: with 4 entries already out it sits at 4, and
    // StartRow is 5.
    h.StartRow = int(AOut.size()) + 1;
    const bool expanded = h.Expanded;
    AHeaders.push_back(std::move(h));
    // Numbering from -1 down keeps the first header apart from data row 0. The header must already
    // be pushed for the size to be right.
    AOut.push_back(-int(AHeaders.size()));
    if (!expanded) continue;
    if (deeper)
      BuildGroupLevel(std::vector<int>(first, last), ALevel + 1, AOut, AHeaders);
    else
      AOut.insert(AOut.end(), first, last);
  }
  if (emptyGroup >= 0) AOut.insert(AOut.end(), flat.begin() + start[emptyGroup], flat.begin() + start[emptyGroup + 1]);
}

void TUIDataTable::GroupBy(const QString& AColID) {
  if (!FGroupByCols.contains(AColID)) FGroupByCols.append(AColID);
  BuildGroups();
  update();
}

void TUIDataTable::ClearGroups() {
  FGroupByCols.clear();
  FGroupExpanded.clear();
  FGroupedDataIdx.clear();
  FGroupHeaders.clear();
  FFooterDirty = true;
  update();
}

void TUIDataTable::ExpandAllGroups() {
  if (FGroupByCols.isEmpty()) return;
  FGroupExpanded.clear();
  BuildGroups();
  update();
}

void TUIDataTable::CollapseAllGroups() {
  if (FGroupByCols.isEmpty()) return;
  for (const TGroupHeaderRec& h : FGroupHeaders) FGroupExpanded.insert(h.ExpandKey, false);
  BuildGroups();
  update();
}

void TUIDataTable::ToggleGroup(int AHeaderIndex) {
  if (AHeaderIndex < 0 || AHeaderIndex >= int(FGroupHeaders.size())) return;
  const TGroupHeaderRec& h = FGroupHeaders[AHeaderIndex];
  // h refers into FGroupHeaders, which BuildGroups replaces, so it must not be used after that
  // call.
  FGroupExpanded.insert(h.ExpandKey, !h.Expanded);
  BuildGroups();
  update();
}

void TUIDataTable::SetShowGroupTotals(bool AValue) {
  if (FShowGroupTotals == AValue) return;
  FShowGroupTotals = AValue;
  BuildGroups();
  update();
}

// ---- reload and footer ----------------------------------------------------------------------

void TUIDataTable::ReloadRows() {
  ++FReloadCount;
  FFooterDirty = true;
  if (FRowFlip) FRowFlip->Cancel();
  // Data row numbers key the animation, and after a reload the same number may mean another row,
  // so ApplyFilter must not animate here. The mute is lifted on both ways out.
  ++FRowFlipMuted;
  try {
    ApplyFilter();
  } catch (...) {
    --FRowFlipMuted;
    throw;
  }
  --FRowFlipMuted;
  FScrollOffset = 0;
  FScrollPixel = 0;
}

// Totals run over the visible rows, so those of a collapsed group don't count. FooterValue calls
// this only when FFooterDirty is set.
void TUIDataTable::RecomputeFooter() {
  FFooterAcc.assign(FColumns.size(), TUIFooterAcc{});
  const int n = VisibleRowCount();
  // A single selected row still totals the whole view.
  const bool selOnly = FSummarySelOnly && FSelectedRows.size() > 1;
  const TUIFormatSettings fs = UIProcessFormatSettings();
  for (int c = 0; c < ColumnCount(); ++c) {
    const TUIFooterFn fn = FColumns[c].FooterFn;
    if (fn == TUIFooterFn::ffNone) continue;
    TUIFooterAcc& acc = FFooterAcc[c];
    for (int i = 0; i < n; ++i) {
      if (selOnly && !FSelectedSet.contains(i)) continue;
      const int d = ActualRowIndex(i);
      if (d < 0) continue;
      double x = 0;
      // Unlike in the group summaries, text that doesn't parse counts as 0 here: 10, n/a and 20
      // average 10.
      if (!UITryStrToFloat(GetMemCellValue(d, c), x, fs.DecimalSeparator, fs.ThousandSeparator)) x = 0;
      switch (fn) {
        case TUIFooterFn::ffSum:
          acc.Sum += x;
          break;
        case TUIFooterFn::ffCount:
          acc.Count += 1;
          break;
        case TUIFooterFn::ffMin:
          acc.Min = acc.Valid ? std::min(acc.Min, x) : x;
          break;
        case TUIFooterFn::ffMax:
          acc.Max = acc.Valid ? std::max(acc.Max, x) : x;
          break;
        case TUIFooterFn::ffAvg:
          acc.Sum += x;
          acc.Count += 1;
          break;
        case TUIFooterFn::ffNone:
          break;
      }
      acc.Valid = true;
    }
  }
  FFooterDirty = false;
}

double TUIDataTable::FooterValue(const QString& AColID) {
  const int c = ColumnByIdOrHeader(AColID);
  if (c < 0) return 0;
  if (FFooterDirty) RecomputeFooter();
  if (c >= int(FFooterAcc.size())) return 0;
  const TUIFooterAcc& acc = FFooterAcc[c];
  switch (FColumns[c].FooterFn) {
    case TUIFooterFn::ffSum:
      return acc.Sum;
    case TUIFooterFn::ffCount:
      return double(acc.Count);
    case TUIFooterFn::ffMin:
      return acc.Min;
    case TUIFooterFn::ffMax:
      return acc.Max;
    case TUIFooterFn::ffAvg:
      return acc.Count > 0 ? acc.Sum / acc.Count : 0;
    case TUIFooterFn::ffNone:
      break;
  }
  return 0;
}

void TUIDataTable::SetColFooterFn(const QString& AColID, TUIFooterFn AFn) {
  const int c = ColumnByIdOrHeader(AColID);
  if (c < 0) return;
  FColumns[c].FooterFn = AFn;
  // The accumulator holds only what the old function needed, so a new one forces a fresh pass.
  FFooterDirty = true;
  update();
}
