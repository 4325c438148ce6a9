#pragma once
// The data table's text order and the ranking of a whole text column in it.
//
// Texts sort as the database sorts them (pt-BR): first by their letters
// without accent or case (á à â ã ä → a, ç → c, ñ → n, and the other Latin
// letters up to U+024F by their base), spaces, digits and punctuation before
// letters and among themselves by code unit, other scripts after the Latin
// letters by code unit, a proper prefix first; only then by accents
// (unaccented first) and then by case (lower first), position by position.
// Numbers inside a text compare unit by unit. In a date column a dd/mm/yyyy…
// text is read as yyyymmdd….
#include <QString>
#include <algorithm>
#include <atomic>
#include <vector>

// The weights of a UTF-16 unit: its letter, its accent, its case. None is
// below 2: 1 parts the three runs of a key, so that a text ends before any
// unit and an accent run before any accent.
struct TUITextWeight {
  char16_t Primary, Accent, Case;
};

// By unit up to U+024F; above it a unit weighs itself, without accent or case.
const TUITextWeight* UITextWeightTable();
constexpr char16_t kUITextWeightedUnits = 0x250;
constexpr char16_t kUITextNoMark = 2;     // no accent, lower case
constexpr char16_t kUITextRunEnd = 1;

inline TUITextWeight UITextWeightOf(const TUITextWeight* ATable, char16_t U) {
  return U < kUITextWeightedUnits ? ATable[U] : TUITextWeight{U, kUITextNoMark, kUITextNoMark};
}

// A text key is the stored text itself, read through a transform instead of
// being copied: the virtual sequence of its letter weights, 1, its accent
// weights, 1, its case weights; compared unit by unit, a proper prefix first.
struct TUITextSortKey {
  const QChar* Data = nullptr;
  qsizetype Size = 0;
  bool Date = false;
  const TUITextWeight* Weights = nullptr;

  TUITextSortKey() : Weights(UITextWeightTable()) {}
  TUITextSortKey(const QString& S, bool ADateColumn)
      : Data(S.constData()),
        Size(S.size()),
        Date(ADateColumn && S.size() >= 10 && S.at(2) == u'/' && S.at(5) == u'/'),
        Weights(UITextWeightTable()) {}
  // The units weighed, in their order (a date's reordered).
  qsizetype Units() const { return Date ? Size - 2 : Size; }
  char16_t Unit(qsizetype i) const {
    if (Date) {
      if (i < 4) return Data[6 + i].unicode();
      if (i < 6) return Data[3 + i - 4].unicode();
      if (i < 8) return Data[i - 6].unicode();
      return Data[i + 2].unicode();
    }
    return Data[i].unicode();
  }
  TUITextWeight WeightAt(qsizetype i) const { return UITextWeightOf(Weights, Unit(i)); }
  qsizetype Length() const { return 3 * Units() + 2; }
  char16_t At(qsizetype i) const {
    const qsizetype n = Units();
    if (i < n) return WeightAt(i).Primary;
    if (i == n || i == 2 * n + 1) return kUITextRunEnd;
    return i <= 2 * n ? WeightAt(i - n - 1).Accent : WeightAt(i - 2 * n - 2).Case;
  }
};

// < 0, 0 or > 0: the order of At(), run by run.
inline int UICompareTextSortKeys(const TUITextSortKey& A, const TUITextSortKey& B) {
  const qsizetype na = A.Units(), nb = B.Units(), n = std::min(na, nb);
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t a = A.WeightAt(i).Primary, b = B.WeightAt(i).Primary;
    if (a != b) return a < b ? -1 : 1;
  }
  if (na != nb) return na < nb ? -1 : 1;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t a = A.WeightAt(i).Accent, b = B.WeightAt(i).Accent;
    if (a != b) return a < b ? -1 : 1;
  }
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t a = A.WeightAt(i).Case, b = B.WeightAt(i).Case;
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// The rank of every cell in that order: equal texts share a rank, ranks run
// from 0 without gaps (ACount of them). No comparison reads the texts: each is
// turned once into a byte key (on several cores for big columns) and the keys
// are sorted by their bytes. False when cancelled.
bool UIRankTextCells(const std::vector<QString>& ACells, bool ADateColumn, const std::atomic<bool>* ACancel,
                     std::vector<int>& ARankOf, int& ACount);
