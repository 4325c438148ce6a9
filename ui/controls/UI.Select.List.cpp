/*
 * Holds the select's list logic apart from its widgets: matching, heights, rows, hover and offset.
 * A row is a position among the visible lines and an item an index into the source list; ItemOfRow
 * and RowOfItem convert between them, and they differ while a filter narrows the list.
 */
#include "UI.Select.List.h"

#include <algorithm>

QString SelectAsciiLower(const QString& AText) {
  QString r = AText;
  for (QChar& c : r)
    if (c.unicode() >= 'A' && c.unicode() <= 'Z') c = QChar(c.unicode() + 32);
  return r;
}

int TUISelectTypeAhead::Feed(QChar AChar, std::uint64_t ANowMs, const QStringList& AItems) {
  if (AItems.isEmpty()) return -1;
  // A pause of more than 1000 ms starts a new word; at exactly 1000 ms the character still joins
  // the old one.
  if (!HasTime || ANowMs - Time > static_cast<std::uint64_t>(kSelectTypeAheadMs)) Buffer.clear();
  Time = ANowMs;
  HasTime = true;
  Buffer += SelectAsciiLower(QString(AChar));
  for (int i = 0; i < AItems.size(); ++i)
    if (SelectAsciiLower(AItems[i].left(Buffer.size())) == Buffer) return i;
  return -1;
}

QList<int> FilterSelectItems(const QStringList& AItems, const QString& AFilter) {
  QList<int> r;
  if (AFilter.isEmpty()) return r;
  // Folded once: the filter runs on every keystroke over the whole list.
  const QString needle = AFilter.toCaseFolded();
  for (int i = 0; i < AItems.size(); ++i)
    if (AItems[i].contains(needle, Qt::CaseInsensitive)) r.append(i);
  return r;
}

int SelectHighlightPos(const QString& AText, const QString& AFilter) {
  if (AFilter.isEmpty()) return -1;
  return static_cast<int>(SelectAsciiLower(AText).indexOf(SelectAsciiLower(AFilter)));
}

int SelectDropdownOpenHeight(int AItemCount, int AMaxVisibleItems, bool ASearchable) {
  // Five items give 36 * 5 + 2 = 182; twenty would give 722 and are cut to 300.
  int h = std::min(kSelectRowHeight * AItemCount + 2, 300);
  if (AMaxVisibleItems > 0) h = std::min(h, kSelectRowHeight * AMaxVisibleItems + 2);
  h = std::max(h, 40);
  return ASearchable ? h + kSelectSearchHeight : h;
}

int SelectDropdownRefreshHeight(int ARows, bool ASearchable, bool ALoading) {
  int h = std::min(kSelectRowHeight * ARows + 2, 300);
  if (ASearchable) h += kSelectSearchHeight;
  if (ALoading) h += kSelectRowHeight;
  return std::max(h, 40);
}

bool TUISelectListModel::SetFilter(const QString& AText) {
  if (AText == FFilter) return false;
  FFilter = AText;
  FOffset = 0;
  RefreshFilter();
  return true;
}

void TUISelectListModel::RefreshFilter() {
  FFiltered = FItems && FFiltersItems ? FilterSelectItems(*FItems, FFilter) : QList<int>();
  // A hover past the shortened list is dropped, since ItemOfRow could no longer resolve it.
  if (FHover >= VisibleCount()) FHover = -1;
}

int TUISelectListModel::VisibleCount() const {
  if (!FFilter.isEmpty() && FFiltersItems) return static_cast<int>(FFiltered.size());
  return FItems ? static_cast<int>(FItems->size()) : 0;
}

int TUISelectListModel::ItemOfRow(int ARow) const {
  if (ARow < 0 || ARow >= VisibleCount()) return -1;
  return FFilter.isEmpty() || !FFiltersItems ? ARow : FFiltered[ARow];
}

int TUISelectListModel::RowOfItem(int AItem) const {
  if (FFilter.isEmpty() || !FFiltersItems) return (FItems && AItem >= 0 && AItem < FItems->size()) ? AItem : -1;
  return static_cast<int>(FFiltered.indexOf(AItem));
}

bool TUISelectListModel::MoveHover(int ADelta, int AViewport) {
  const int n = VisibleCount();
  if (n == 0) return false;
  int row;
  // With nothing hovered, moving down enters at the first row and moving up at the last.
  if (FHover < 0)
    row = ADelta > 0 ? 0 : n - 1;
  else
    row = std::clamp(FHover + ADelta, 0, n - 1);
  return HoverTo(row, AViewport);
}

bool TUISelectListModel::HoverTo(int ARow, int AViewport) {
  if (VisibleCount() == 0 || ARow == FHover) return false;
  FHover = ARow;
  // Scrolls just far enough to show the row: in a viewport of 200 at offset 0, row 6 ends at 252,
  // so the offset becomes 52.
  const int top = kSelectRowHeight * ARow;
  if (top < FOffset)
    FOffset = top;
  else if (top + kSelectRowHeight > FOffset + AViewport)
    FOffset = top + kSelectRowHeight - AViewport;
  return true;
}

void TUISelectListModel::ScrollTo(int AOffset, int AViewport) {
  FOffset = std::clamp(AOffset, 0, std::max(0, ContentHeight() - AViewport));
}

int TUISelectListModel::RowAt(int AY) const {
  const int y = AY + FOffset;
  // Tested before the division, because -5 / 36 truncates to 0 and would name the first row.
  if (y < 0) return -1;
  const int row = y / kSelectRowHeight;
  return row < VisibleCount() ? row : -1;
}

void TUISelectionFlags::Set(const QList<int>& AIndices, int ACount) {
  Grow(ACount);
  std::fill(Flags.begin(), Flags.end(), false);
  for (int i : AIndices)
    if (i >= 0 && i < static_cast<int>(Flags.size())) Flags[i] = true;
}

QList<int> TUISelectionFlags::Indices() const {
  QList<int> r;
  for (int i = 0; i < static_cast<int>(Flags.size()); ++i)
    if (Flags[i]) r.append(i);
  return r;
}
