// The view over the row store: filters, the view list, sorting (at once or
// on a pool task), grouping, the row re-order animation and reloads.
#include <QHash>
#include <QLocale>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

#include "DataSet.h"
#include "UI.DataTable.h"
#include "UI.DataTable.TextRank.h"

namespace {

bool IsNumericType(TUIColType T) {
  return T == TUIColType::ctNumber || T == TUIColType::ctCurrency || T == TUIColType::ctBoolean ||
         T == TUIColType::ctProgress || T == TUIColType::ctRating;
}

bool BooleanTrue(const QString& S) {
  return S == QLatin1String("1") || SameTextAscii(S, QStringLiteral("true")) ||
         SameTextAscii(S, QStringLiteral("yes"));
}

using TTextKey = TUITextSortKey;

int CompareTextKeys(const TTextKey& A, const TTextKey& B) { return UICompareTextSortKeys(A, B); }

// Doubles mapped to unsigned integers of the same order (the parser gives no NaN).
quint64 OrderedBits(double V) {
  if (V == 0) V = 0;  // -0 and 0 are equal
  quint64 b = 0;
  std::memcpy(&b, &V, sizeof b);
  return (b >> 63) ? ~b : (b | (quint64(1) << 63));
}

// One row of a running sort: the first key's leading part as three integers
// that order like the key itself, so that most comparisons never look further.
struct TSortRec {
  quint64 P[3];
  int Row;
  int Len;  // the first key's length when the three integers hold all of it, else -1
  TSortRec() {}  // left unset: every record is written before it is read
};

// The merge buffers of sorts, kept between sorts: on a big table, fresh pages
// for every sort cost as much as the sort itself (each first touch of a page
// is a fault, and the allocator hands such blocks back to the system at once).
// A few sets are kept, the largest ones only up to a bound.
struct TSortScratch {
  std::vector<TSortRec> Recs, Merge;
};

class TSortScratchPool {
 public:
  static std::unique_ptr<TSortScratch> Take() {
    TSortScratchPool& p = Current();
    std::lock_guard<std::mutex> lock(p.FLock);
    if (p.FFree.empty()) return std::make_unique<TSortScratch>();
    std::unique_ptr<TSortScratch> s = std::move(p.FFree.back());
    p.FFree.pop_back();
    return s;
  }
  static void Give(std::unique_ptr<TSortScratch> AScratch) {
    constexpr size_t kMaxKeptBytes = size_t(64) << 20;
    if ((AScratch->Recs.capacity() + AScratch->Merge.capacity()) * sizeof(TSortRec) > kMaxKeptBytes) return;
    TSortScratchPool& p = Current();
    std::lock_guard<std::mutex> lock(p.FLock);
    if (p.FFree.size() < 2) p.FFree.push_back(std::move(AScratch));
  }

 private:
  static TSortScratchPool& Current() {
    static TSortScratchPool pool;
    return pool;
  }
  std::mutex FLock;
  std::vector<std::unique_ptr<TSortScratch>> FFree;
};

struct TPreparedKey {
  TUIColumnSortDir Dir = TUIColumnSortDir::sdAsc;
  bool Numeric = false;
  bool Date = false;
  const std::vector<QString>* Cells = nullptr;  // by stored row
  std::vector<double> Nums;                     // by stored row, numeric keys only
};

double KeyNumber(const QString& S, TUIColType AType, QChar ADecimal, QChar AThousand) {
  if (AType == TUIColType::ctBoolean) return BooleanTrue(S) ? 1 : 0;
  double v = 0;
  return UITryStrToFloat(S, v, ADecimal, AThousand) ? v : 0;
}

// A key's leading part (see TSortRec), ascending.
void LeadOf(const QString& S, TUIColType AType, QChar ADecimal, QChar AThousand, quint64 (&AP)[3], int& ALen) {
  AP[0] = AP[1] = AP[2] = 0;
  ALen = 0;
  if (IsNumericType(AType)) {
    AP[0] = OrderedBits(KeyNumber(S, AType, ADecimal, AThousand));
    return;
  }
  const TTextKey t(S, AType == TUIColType::ctDate);
  const qsizetype len = std::min<qsizetype>(t.Length(), 12);
  for (qsizetype u = 0; u < len; ++u) AP[u / 4] |= quint64(t.At(u)) << (48 - 16 * (u % 4));
  ALen = t.Length() <= 12 ? int(t.Length()) : -1;
}

// Stable bottom-up merge sort: runs of 32 by insertion, then merges through
// ABuffer; the cancel flag is looked at between passes. Compare answers < 0, 0 or > 0.
template <class T, class Cmp>
bool StableSort(std::vector<T>& A, std::vector<T>& ABuffer, Cmp Compare, const std::atomic<bool>* ACancel) {
  const size_t n = A.size(), run = 32;
  for (size_t lo = 0; lo < n; lo += run) {
    const size_t hi = std::min(lo + run, n);
    for (size_t i = lo + 1; i < hi; ++i) {
      T x = A[i];
      size_t j = i;
      while (j > lo && Compare(A[j - 1], x) > 0) {
        A[j] = A[j - 1];
        --j;
      }
      A[j] = x;
    }
  }
  std::vector<T>& B = ABuffer;
  B.resize(n);
  for (size_t width = run; width < n; width *= 2) {
    if (ACancel && ACancel->load(std::memory_order_relaxed)) return false;
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, o = lo;
      while (i < mid && j < hi) B[o++] = Compare(A[j], A[i]) < 0 ? A[j++] : A[i++];
      while (i < mid) B[o++] = A[i++];
      while (j < hi) B[o++] = A[j++];
    }
    A.swap(B);
  }
  return !(ACancel && ACancel->load(std::memory_order_relaxed));
}

// The upper-case of one UTF-16 unit when the locale's full mapping turns it
// into exactly one unit; 0 where the whole text must be mapped (ß gives SS,
// surrogates, the null character).
const char16_t* UpperTable() {
  static const std::vector<char16_t> table = [] {
    std::vector<char16_t> t(0x10000, 0);
    for (int u = 1; u < 0x10000; ++u) {
      if (u >= 0xD800 && u <= 0xDFFF) continue;
      if (u < 0x80) {
        t[u] = char16_t(u >= 'a' && u <= 'z' ? u - 32 : u);
        continue;
      }
      const QString up = QString(QChar(char16_t(u))).toUpper();
      if (up.size() == 1) t[u] = up.at(0).unicode();
    }
    return t;
  }();
  return table.data();
}

// Whether AText upper-cased contains ANeedleUpper (already upper-cased).
bool ContainsUpper(QStringView AText, QStringView ANeedleUpper, const char16_t* AUpper) {
  const qsizetype n = AText.size(), m = ANeedleUpper.size();
  if (m == 0) return true;
  char16_t buf[256];
  bool fast = n <= qsizetype(std::size(buf));
  for (qsizetype i = 0; fast && i < n; ++i) {
    buf[i] = AUpper[AText[i].unicode()];
    fast = buf[i] != 0;
  }
  if (!fast) return AText.toString().toUpper().contains(ANeedleUpper);
  if (m > n) return false;
  const char16_t* nd = reinterpret_cast<const char16_t*>(ANeedleUpper.data());
  const char16_t first = nd[0];
  for (qsizetype i = 0; i + m <= n; ++i) {
    if (buf[i] != first) continue;
    qsizetype k = 1;
    while (k < m && buf[i + k] == nd[k]) ++k;
    if (k == m) return true;
  }
  return false;
}

}  // namespace

bool TUIDataTable::ComputeSortedRows(TSortSnapshot& ASnap, const std::atomic<bool>* ACancel,
                                     std::vector<int>& ARowsOut) {
  // Rows outside a key's cells (none in practice) sort after the others, through the slow path.
  bool allInRange = !ASnap.Keys.empty();
  size_t cellCount = SIZE_MAX;
  for (const TSortSnapshot::TKey& sk : ASnap.Keys) cellCount = std::min(cellCount, sk.Cells ? sk.Cells->size() : 0);
  for (int r : ASnap.Rows) allInRange = allInRange && r >= 0 && size_t(r) < cellCount;
  const bool fast = allInRange;
  // Numbers are read once per sort; the first key's only into the records of the fast path.
  std::vector<TPreparedKey> keys;
  keys.reserve(ASnap.Keys.size());
  static const std::vector<QString> kNoCells;
  for (const TSortSnapshot::TKey& sk : ASnap.Keys) {
    TPreparedKey key;
    key.Dir = sk.Dir;
    key.Numeric = IsNumericType(sk.Type);
    key.Date = sk.Type == TUIColType::ctDate;
    key.Cells = sk.Cells ? sk.Cells.get() : &kNoCells;
    if (key.Numeric && !(fast && keys.empty())) {
      const std::vector<QString>& cells = *key.Cells;
      key.Nums.assign(cells.size(), 0);
      for (int r : ASnap.Rows)
        if (r >= 0 && size_t(r) < cells.size())
          key.Nums[size_t(r)] = KeyNumber(cells[size_t(r)], sk.Type, ASnap.Decimal, ASnap.Thousand);
      if (ACancel && ACancel->load(std::memory_order_relaxed)) return false;
    }
    keys.push_back(std::move(key));
  }
  auto compareFrom = [&keys](size_t AFirst, int a, int b) {
    for (size_t i = AFirst; i < keys.size(); ++i) {
      const TPreparedKey& k = keys[i];
      int c = 0;
      const int n = int(k.Cells->size());
      const bool aIn = a >= 0 && a < n;
      const bool bIn = b >= 0 && b < n;
      if (!aIn || !bIn) {
        c = aIn == bIn ? 0 : (aIn ? 1 : -1);
      } else if (k.Numeric) {
        c = k.Nums[a] < k.Nums[b] ? -1 : (k.Nums[a] > k.Nums[b] ? 1 : 0);
      } else {
        c = CompareTextKeys(TTextKey((*k.Cells)[a], k.Date), TTextKey((*k.Cells)[b], k.Date));
      }
      if (k.Dir == TUIColumnSortDir::sdDesc) c = -c;
      if (c != 0) return c;
    }
    return 0;
  };
  if (!fast) {
    std::vector<int> rows = ASnap.Rows, buffer;
    if (!StableSort(rows, buffer, [&compareFrom](int a, int b) { return compareFrom(0, a, b); }, ACancel))
      return false;
    ARowsOut = std::move(rows);
    return true;
  }
  TSortSnapshot::TKey& k0 = ASnap.Keys.front();
  const std::vector<QString>& cells0 = *k0.Cells;
  struct TScratchReturn {
    std::unique_ptr<TSortScratch> S = TSortScratchPool::Take();
    ~TScratchReturn() { TSortScratchPool::Give(std::move(S)); }
  } scratch;
  std::vector<TSortRec>& recs = scratch.S->Recs;
  // The first key's leading part settles most comparisons: a number, or up to
  // twelve text units; equal leading parts fall back to the whole key.
  auto compare0 = [&cells0, date0 = keys.front().Date](const TSortRec& a, const TSortRec& b) {
    for (int w = 0; w < 3; ++w)
      if (a.P[w] != b.P[w]) return a.P[w] < b.P[w] ? -1 : 1;
    if (a.Len < 0 || b.Len < 0)
      return CompareTextKeys(TTextKey(cells0[size_t(a.Row)], date0), TTextKey(cells0[size_t(b.Row)], date0));
    // Both held whole (no unit of a key is zero): equal exactly when as long.
    return a.Len == b.Len ? 0 : (a.Len < b.Len ? -1 : 1);
  };
  // A sort of the whole store ranks every stored row on the first key once;
  // sorting again on it (the other way, after a filter, or under more keys)
  // then reads no text and compares integers only.
  if (!k0.Ranks && ASnap.Rows.size() == cells0.size() && !IsNumericType(k0.Type)) {
    auto ranks = std::make_shared<TSortSnapshot::TRanks>();
    if (!UIRankTextCells(cells0, keys.front().Date, ACancel, ranks->Of, ranks->Count)) return false;
    k0.Ranks = std::move(ranks);
  } else if (!k0.Ranks && ASnap.Rows.size() == cells0.size()) {
    recs.resize(cells0.size());
    for (size_t r = 0; r < cells0.size(); ++r) {
      // The texts lie scattered over the heap: ask for them a few rows ahead.
      if (r + 16 < cells0.size()) __builtin_prefetch(cells0[r + 16].constData());
      recs[r].Row = int(r);
      LeadOf(cells0[r], k0.Type, ASnap.Decimal, ASnap.Thousand, recs[r].P, recs[r].Len);
    }
    if (!StableSort(recs, scratch.S->Merge, compare0, ACancel)) return false;
    auto ranks = std::make_shared<TSortSnapshot::TRanks>();
    ranks->Of.resize(recs.size());
    int rank = -1;
    for (size_t i = 0; i < recs.size(); ++i) {
      if (i == 0 || compare0(recs[i - 1], recs[i]) != 0) ++rank;
      ranks->Of[size_t(recs[i].Row)] = rank;
    }
    ranks->Count = rank + 1;
    k0.Ranks = std::move(ranks);
  }
  const bool desc0 = k0.Dir == TUIColumnSortDir::sdDesc;
  if (k0.Ranks) {
    const std::vector<int>& of = k0.Ranks->Of;
    const int top = k0.Ranks->Count - 1;
    auto place = [&of, top, desc0](int r) { return desc0 ? top - of[size_t(r)] : of[size_t(r)]; };
    if (keys.size() == 1 && ASnap.Rows.size() * 4 >= size_t(k0.Ranks->Count)) {
      // One key: a counting sort by rank, equal ranks in the rows' order.
      std::vector<int> start(size_t(top) + 2, 0);
      for (int r : ASnap.Rows) ++start[size_t(place(r)) + 1];
      for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
      ARowsOut.resize(ASnap.Rows.size());
      for (int r : ASnap.Rows) ARowsOut[size_t(start[size_t(place(r))]++)] = r;
      return !(ACancel && ACancel->load(std::memory_order_relaxed));
    }
    recs.resize(ASnap.Rows.size());
    for (size_t i = 0; i < recs.size(); ++i) {
      const int r = ASnap.Rows[i];
      recs[i].Row = r;
      recs[i].P[0] = quint64(place(r));
    }
    const bool ok = StableSort(
        recs, scratch.S->Merge,
        [&compareFrom](const TSortRec& a, const TSortRec& b) {
          if (a.P[0] != b.P[0]) return a.P[0] < b.P[0] ? -1 : 1;
          return compareFrom(1, a.Row, b.Row);
        },
        ACancel);
    if (!ok) return false;
  } else {
    // Some of the rows: their leading parts for this sort only.
    recs.resize(ASnap.Rows.size());
    for (size_t i = 0; i < recs.size(); ++i) {
      recs[i].Row = ASnap.Rows[i];
      LeadOf(cells0[size_t(recs[i].Row)], k0.Type, ASnap.Decimal, ASnap.Thousand, recs[i].P, recs[i].Len);
    }
    if (ACancel && ACancel->load(std::memory_order_relaxed)) return false;
    const bool ok = StableSort(
        recs, scratch.S->Merge,
        [&compare0, &compareFrom, desc0](const TSortRec& a, const TSortRec& b) {
          int c = compare0(a, b);
          if (desc0) c = -c;
          return c != 0 ? c : compareFrom(1, a.Row, b.Row);
        },
        ACancel);
    if (!ok) return false;
  }
  ARowsOut.resize(recs.size());
  for (size_t i = 0; i < recs.size(); ++i) ARowsOut[i] = recs[i].Row;
  return true;
}

// ---- view queries ---------------------------------------------------------------------

bool TUIDataTable::ViewListInForce() const {
  return !FFilterText.isEmpty() || !FSortColID.isEmpty() || FFilteredRows.size() < FMemRows.size();
}

int TUIDataTable::DoVisibleRowCount() const {
  if (!FGroupByCols.isEmpty() && !FGroupedDataIdx.empty()) return int(FGroupedDataIdx.size());
  if (ViewListInForce()) return int(FFilteredRows.size());
  if (FDataSource && FDataSource->GetDataSet() && FDataSource->GetDataSet()->Active())
    return FDataSource->GetDataSet()->RecordCount();
  return MemRowCount();
}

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
  const char16_t* upper = UpperTable();
  if (!AFilterUpper.isEmpty()) {
    bool found = false;
    for (int c = 0; c < ColumnCount() && !found; ++c) found = ContainsUpper(GetMemCellValue(ARow, c), AFilterUpper, upper);
    if (!found) return false;
  }
  const int n = std::min(int(AColUpper.size()), ColumnCount());
  for (int c = 0; c < n; ++c) {
    if (AColUpper.at(c).isEmpty()) continue;
    if (!ContainsUpper(GetMemCellValue(ARow, c), AColUpper.at(c), upper)) return false;
  }
  if (FRowFilter && *FRowFilter) return (*FRowFilter)(ARow);
  return true;
}

void TUIDataTable::ApplyFilter() {
  // A header sort still running would bring back the rows of the earlier view.
  StopBackgroundSort(false);
  BeginRowFlip();
  try {
    const QString filterUpper = FFilterText.toUpper();
    QStringList colUpper;
    colUpper.reserve(FColFilters.size());
    bool colFilters = false;
    for (const QString& f : FColFilters) {
      colUpper.append(f.toUpper());
      colFilters = colFilters || !f.isEmpty();
    }
    std::vector<int> rows;
    rows.reserve(FMemRows.size());
    const bool rowFilter = FRowFilter && *FRowFilter;
    if (filterUpper.isEmpty() && !colFilters && !rowFilter) {
      rows.resize(FMemRows.size());
      for (size_t r = 0; r < rows.size(); ++r) rows[r] = int(r);
    } else {
      // Cells are read in place; a row-number column's text is made only when asked.
      const char16_t* upper = UpperTable();
      const int nCols = ColumnCount();
      std::vector<int> cellOf(nCols);
      for (int c = 0; c < nCols; ++c)
        cellOf[c] = FColumns[c].ColType == TUIColType::ctRowNumber ? -2 : ColumnDataIndex(c);
      const int nColFilters = std::min(int(colUpper.size()), nCols);
      auto contains = [&](const QStringList& ARow, int ARowIdx, int ACol, const QString& ANeedle) {
        const int cell = cellOf[ACol];
        if (cell == -2) return ContainsUpper(QString::number(ARowIdx + 1), ANeedle, upper);
        if (cell < 0 || cell >= ARow.size()) return ANeedle.isEmpty();
        return ContainsUpper(ARow.at(cell), ANeedle, upper);
      };
      for (int r = 0; r < MemRowCount(); ++r) {
        const QStringList& row = FMemRows[r];
        if (!filterUpper.isEmpty()) {
          bool found = false;
          for (int c = 0; c < nCols && !found; ++c) found = contains(row, r, c, filterUpper);
          if (!found) continue;
        }
        bool pass = true;
        for (int c = 0; c < nColFilters && pass; ++c)
          if (!colUpper.at(c).isEmpty()) pass = contains(row, r, c, colUpper.at(c));
        if (pass && rowFilter) pass = (*FRowFilter)(r);
        if (pass) rows.push_back(r);
      }
    }
    FFilteredRows = std::move(rows);
    FFooterDirty = true;
    // The sort regroups after sorting; grouping first would be wasted.
    const bool sorts = !FSortColID.isEmpty() && (ColumnIndexOf(FSortColID) >= 0 || !FSortCols.empty());
    if (!FGroupByCols.isEmpty() && !sorts) BuildGroups();
    if (!FSortColID.isEmpty()) {
      // The view list is in storage order here, so the sort may take the
      // table's whole sorted order, when still valid, instead of sorting again.
      FViewInStorageOrder = true;
      try {
        ApplySort();
      } catch (...) {
        FViewInStorageOrder = false;
        throw;
      }
      FViewInStorageOrder = false;
    }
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
  if (FSortCols.size() >= 2) return FSortCols;
  return {TUISortEntry{FSortColID, FSortDir}};
}

// The whole store's sorted order is kept with the keys' cells it came from.
// The cells are shared copies, so any later write to one of them gives the
// store a different string buffer: comparing buffers tells whether the order
// still holds, whoever wrote the store.
struct TUIDataTable::TSortCache {
  std::vector<TUISortEntry> Entries;
  TSortSnapshot Snap;  // Rows: every stored row in sorted order
};

TUIDataTable::TSortSnapshot::TKey TUIDataTable::SortKeyCells(int ACol) const {
  TSortSnapshot::TKey key;
  key.ColID = FColumns[size_t(ACol)].ID;
  key.Type = FColumns[size_t(ACol)].ColType;
  const int cell = ColumnDataIndex(ACol);
  key.Cell = cell;
  const size_t n = FMemRows.size();
  // The kept sort's cells still hold when every stored cell is the same string
  // (a write gives a cell another buffer); their ranks hold with them under
  // the same type and number settings.
  if (FSortCache) {
    const TSortSnapshot& was = FSortCache->Snap;
    const TUIFormatSettings fs = UIProcessFormatSettings();
    for (const TSortSnapshot::TKey& k : was.Keys) {
      if (k.ColID != key.ColID || !k.Cells || k.Cells->size() != n) continue;
      const std::vector<QString>& cells = *k.Cells;
      static const QString kMissing;
      size_t r = was.Stamp == FStoreStamp && k.Cell == cell ? n : 0;  // nothing written since
      for (; r < n; ++r) {
        const QStringList& row = FMemRows[r];
        const QString& now = cell >= 0 && cell < row.size() ? row.at(cell) : kMissing;
        if (now.size() != cells[r].size() || (now.constData() != cells[r].constData() && !now.isEmpty())) break;
      }
      if (r < n) continue;
      key.Cells = k.Cells;
      if (k.Type == key.Type && was.Decimal == fs.DecimalSeparator && was.Thousand == fs.ThousandSeparator)
        key.Ranks = k.Ranks;
      return key;
    }
  }
  auto cells = std::make_shared<std::vector<QString>>(n);
  if (cell >= 0)
    for (size_t r = 0; r < n; ++r) {
      // Rows and texts lie scattered over the heap: ask for them a few rows ahead.
      if (r + 16 < n) __builtin_prefetch(FMemRows[r + 16].constData());
      if (r + 8 < n && cell < FMemRows[r + 8].size()) __builtin_prefetch(FMemRows[r + 8].at(cell).constData());
      if (cell < FMemRows[r].size()) (*cells)[r] = FMemRows[r].at(cell);
    }
  key.Cells = std::move(cells);
  return key;
}

TUIDataTable::TSortSnapshot TUIDataTable::TakeSortSnapshot(const std::vector<TUISortEntry>& AEntries) const {
  TSortSnapshot snap;
  for (const TUISortEntry& e : AEntries) {
    const int c = ColumnIndexOf(e.ColID);
    if (c < 0) continue;
    TSortSnapshot::TKey key = SortKeyCells(c);
    key.Dir = e.Dir;
    snap.Keys.push_back(std::move(key));
  }
  const TUIFormatSettings fs = UIProcessFormatSettings();
  snap.Decimal = fs.DecimalSeparator;
  snap.Thousand = fs.ThousandSeparator;
  snap.Stamp = FStoreStamp;
  return snap;
}

void TUIDataTable::SortRowList(std::vector<int>& ARows) const {
  TSortSnapshot snap = TakeSortSnapshot(SortEntries());
  snap.Rows = std::move(ARows);
  std::vector<int> out;
  if (ComputeSortedRows(snap, nullptr, out))
    ARows = std::move(out);
  else
    ARows = std::move(snap.Rows);
}

bool TUIDataTable::SortCacheValid(const std::vector<TUISortEntry>& AEntries) const {
  if (!FSortCache) return false;
  const TSortCache& c = *FSortCache;
  if (c.Snap.Rows.size() != FMemRows.size() || c.Entries.size() != AEntries.size()) return false;
  for (size_t i = 0; i < AEntries.size(); ++i)
    if (c.Entries[i].ColID != AEntries[i].ColID || c.Entries[i].Dir != AEntries[i].Dir) return false;
  const TUIFormatSettings fs = UIProcessFormatSettings();
  if (c.Snap.Decimal != fs.DecimalSeparator || c.Snap.Thousand != fs.ThousandSeparator) return false;
  size_t k = 0;
  for (const TUISortEntry& e : AEntries) {
    const int col = ColumnIndexOf(e.ColID);
    if (col < 0) continue;
    if (k >= c.Snap.Keys.size()) return false;
    const TSortSnapshot::TKey& key = c.Snap.Keys[k++];
    if (key.Type != FColumns[col].ColType || !key.Cells || key.Cells->size() != FMemRows.size()) return false;
    const int cell = ColumnDataIndex(col);
    if (c.Snap.Stamp == FStoreStamp && key.Cell == cell) continue;  // nothing written since
    static const QString kMissing;
    for (size_t r = 0; r < FMemRows.size(); ++r) {
      const QStringList& row = FMemRows[r];
      const QString& now = cell >= 0 && cell < row.size() ? row.at(cell) : kMissing;
      const QString& was = (*key.Cells)[r];
      if (now.size() != was.size() || (now.constData() != was.constData() && !now.isEmpty())) return false;
    }
  }
  return k == c.Snap.Keys.size();
}

std::vector<int> TUIDataTable::FullSortedOrder() {
  const std::vector<TUISortEntry> entries = SortEntries();
  if (SortCacheValid(entries)) return FSortCache->Snap.Rows;
  auto cache = std::make_shared<TSortCache>();
  cache->Entries = entries;
  cache->Snap = TakeSortSnapshot(entries);
  cache->Snap.Rows.resize(FMemRows.size());
  for (size_t i = 0; i < FMemRows.size(); ++i) cache->Snap.Rows[i] = int(i);
  std::vector<int> out;
  if (cache->Snap.Rows.size() >= 2 && ComputeSortedRows(cache->Snap, nullptr, out)) cache->Snap.Rows = std::move(out);
  FSortCache = cache;
  return cache->Snap.Rows;
}

void TUIDataTable::KeepSortOrder(const std::vector<TUISortEntry>& AEntries, TSortSnapshot ASnap,
                                 const std::vector<int>& AOrder) {
  if (AOrder.size() != FMemRows.size()) return;
  auto cache = std::make_shared<TSortCache>();
  cache->Entries = AEntries;
  cache->Snap = std::move(ASnap);
  cache->Snap.Rows = AOrder;
  FSortCache = cache;
}

void TUIDataTable::DropSortOrder() { FSortCache.reset(); }

void TUIDataTable::ApplySort() {
  if (FSortColID.isEmpty() && FSortCols.empty()) return;
  StopBackgroundSort(false);
  BeginRowFlip();
  try {
    if (ColumnIndexOf(FSortColID) < 0 && FSortCols.empty()) {
      EndRowFlip();
      return;
    }
    if (!FFilterText.isEmpty() || FFilteredRows.size() < FMemRows.size()) {
      if (FFilteredRows.size() >= 2) {
        // From storage order a stable sort of some rows is the whole sorted
        // order with the other rows left out.
        const bool fromWhole =
            FViewInStorageOrder && (SortCacheValid(SortEntries()) || FFilteredRows.size() * 4 >= FMemRows.size());
        if (fromWhole) {
          const std::vector<int> order = FullSortedOrder();
          std::vector<char> in(FMemRows.size(), 0);
          for (int r : FFilteredRows)
            if (r >= 0 && r < int(in.size())) in[r] = 1;
          std::vector<int> rows;
          rows.reserve(FFilteredRows.size());
          for (int r : order)
            if (in[r]) rows.push_back(r);
          FFilteredRows = std::move(rows);
        } else {
          SortRowList(FFilteredRows);
        }
      }
    } else {
      FFilteredRows = FullSortedOrder();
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
  if (FRowFlipDepth > 0) return;
  if (FRowFlipActive) {
    FRowFlipActive = false;
    if (CanRowFlip()) {
      CaptureRowPositions(false);
      FRowFlip->Play();
      update();
    }
  }
  ViewChanged();
}

void TUIDataTable::ViewChanged() {
  if (OnViewChanged && !FDestroying) OnViewChanged(this);
}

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
  std::vector<int> start(values.size() + 1, 0);
  for (int g : gid) ++start[g + 1];
  for (size_t g = 0; g < values.size(); ++g) start[g + 1] += start[g];
  std::vector<int> flat(ARows.size());
  {
    std::vector<int> pos(start.begin(), start.end() - 1);
    for (size_t i = 0; i < ARows.size(); ++i) flat[pos[gid[i]]++] = ARows[i];
  }
  const int sumCol = FGroupSummaryFn != TUIFooterFn::ffNone && !FGroupSummaryColID.isEmpty()
                         ? ColumnIndexOf(FGroupSummaryColID)
                         : -1;
  const TUIFormatSettings fs = UIProcessFormatSettings();
  const QString keyPrefix = QString::number(ALevel) + QLatin1Char(':') + colID + QLatin1Char(':');
  const bool deeper = ALevel + 1 < FGroupByCols.size();
  AHeaders.reserve(AHeaders.size() + values.size());
  int emptyGroup = -1;
  for (size_t g = 0; g < values.size(); ++g) {
    const QString& v = values[g];
    const auto first = flat.begin() + start[g], last = flat.begin() + start[g + 1];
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
        if (!UITryStrToFloat(GetMemCellValue(*r, sumCol), x, fs.DecimalSeparator, fs.ThousandSeparator)) continue;
        sum += x;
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
    if (FShowGroupTotals) h.Totals = GroupTotalsFor(std::vector<int>(first, last));
    h.StartRow = int(AOut.size()) + 1;
    const bool expanded = h.Expanded;
    AHeaders.push_back(std::move(h));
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
  ViewChanged();
}

void TUIDataTable::ClearGroups() {
  FGroupByCols.clear();
  FGroupExpanded.clear();
  FGroupedDataIdx.clear();
  FGroupHeaders.clear();
  FFooterDirty = true;
  update();
  ViewChanged();
}

void TUIDataTable::ExpandAllGroups() {
  if (FGroupByCols.isEmpty()) return;
  FGroupExpanded.clear();
  BuildGroups();
  update();
  ViewChanged();
}

void TUIDataTable::CollapseAllGroups() {
  if (FGroupByCols.isEmpty()) return;
  for (const TGroupHeaderRec& h : FGroupHeaders) FGroupExpanded.insert(h.ExpandKey, false);
  BuildGroups();
  update();
  ViewChanged();
}

void TUIDataTable::ToggleGroup(int AHeaderIndex) {
  if (AHeaderIndex < 0 || AHeaderIndex >= int(FGroupHeaders.size())) return;
  const TGroupHeaderRec& h = FGroupHeaders[AHeaderIndex];
  FGroupExpanded.insert(h.ExpandKey, !h.Expanded);
  BuildGroups();
  update();
  ViewChanged();
}

void TUIDataTable::SetShowGroupTotals(bool AValue) {
  if (FShowGroupTotals == AValue) return;
  FShowGroupTotals = AValue;
  BuildGroups();
  update();
  ViewChanged();
}

// ---- reload and footer ----------------------------------------------------------------------

void TUIDataTable::ReloadRows() {
  ++FReloadCount;
  FFooterDirty = true;
  if (FRowFlip) FRowFlip->Cancel();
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
  UpdateFigureWidths();
}

void TUIDataTable::RecomputeFooter() {
  FFooterAcc.assign(FColumns.size(), TUIFooterAcc{});
  const int n = VisibleRowCount();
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
  FFooterDirty = true;
  update();
}
