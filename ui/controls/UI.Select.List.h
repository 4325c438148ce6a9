#pragma once
// The list behaviour of the select and its drop-down, without any painting:
// type-ahead, filtering with highlighted matches, visible rows, hover moves
// and scrolling, multiple selection and the drop-down's height.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

constexpr int kSelectRowHeight = 36;
constexpr int kSelectSearchHeight = 44;
constexpr int kSelectTypeAheadMs = 1000;

// Lower case of the ASCII letters A to Z only; every other character stays.
QString SelectAsciiLower(const QString& AText);

// Type-ahead while the select is closed.
struct TUISelectTypeAhead {
  QString Buffer;
  std::uint64_t Time = 0;
  bool HasTime = false;
  // Adds a typed character at ANowMs; the first item starting with the buffer, or -1.
  int Feed(QChar AChar, std::uint64_t ANowMs, const QStringList& AItems);
  void Clear() { Buffer.clear(); }
};

// Items containing AFilter, ignoring case by the locale (accents included).
QList<int> FilterSelectItems(const QStringList& AItems, const QString& AFilter);

// Where the filter's match is highlighted in a row text: the first occurrence
// after folding ASCII letters only; -1 when there is none.
int SelectHighlightPos(const QString& AText, const QString& AFilter);

// Height of the drop-down when the select opens it, in logical units.
int SelectDropdownOpenHeight(int AItemCount, int AMaxVisibleItems, bool ASearchable);
// Height after its items changed (no cap on rows, loading row).
int SelectDropdownRefreshHeight(int ARows, bool ASearchable, bool ALoading);

// The list of a drop-down: visible rows over the items, hover, offset.
class TUISelectListModel {
 public:
  void SetItems(const QStringList* AItems) { FItems = AItems; RefreshFilter(); }
  const QStringList* Items() const { return FItems; }

  // Returns whether the filter changed (the offset then goes back to 0).
  bool SetFilter(const QString& AText);
  // Off: the items are already what the filter found (searched elsewhere);
  // the filter then only marks the matches and tells when none was found.
  bool FiltersItems() const { return FFiltersItems; }
  void SetFiltersItems(bool AValue) {
    FFiltersItems = AValue;
    RefreshFilter();
  }
  void RefreshFilter();
  const QString& Filter() const { return FFilter; }

  int VisibleCount() const;
  int ItemOfRow(int ARow) const;  // -1 outside the visible rows
  int RowOfItem(int AItem) const;

  int Hover() const { return FHover; }
  void SetHover(int ARow) { FHover = ARow; }
  // Moves the hover by ADelta rows; returns whether it changed. AViewport is
  // the list's height, used to bring the row into view.
  bool MoveHover(int ADelta, int AViewport);
  bool HoverFirst(int AViewport) { return HoverTo(0, AViewport); }
  bool HoverLast(int AViewport) { return HoverTo(VisibleCount() - 1, AViewport); }

  int Offset() const { return FOffset; }
  int ContentHeight() const { return VisibleCount() * kSelectRowHeight; }
  // Sets the offset within 0 .. content - viewport.
  void ScrollTo(int AOffset, int AViewport);
  // Wheel: 40 units per notch of 120, scaled for smaller steps.
  void Wheel(int ADelta, int AViewport) { ScrollTo(FOffset - ADelta / 3, AViewport); }
  // Row under a y of the list area (0 = its top), or -1.
  int RowAt(int AY) const;

 private:
  bool HoverTo(int ARow, int AViewport);
  const QStringList* FItems = nullptr;
  QString FFilter;
  QList<int> FFiltered;
  bool FFiltersItems = true;
  int FHover = -1;
  int FOffset = 0;
};

// Chosen flags of a multiple-selection select.
struct TUISelectionFlags {
  std::vector<bool> Flags;
  void Grow(int ACount) {
    if (static_cast<int>(Flags.size()) < ACount) Flags.resize(ACount, false);
  }
  bool IsSelected(int AIndex) const {
    return AIndex >= 0 && AIndex < static_cast<int>(Flags.size()) && Flags[AIndex];
  }
  void Toggle(int AIndex) {
    if (AIndex >= 0 && AIndex < static_cast<int>(Flags.size())) Flags[AIndex] = !Flags[AIndex];
  }
  // Clears all, then sets each listed index in range.
  void Set(const QList<int>& AIndices, int ACount);
  QList<int> Indices() const;
};
