#pragma once
// The data table's text order and the ranking of a whole text column in it.
//
// Texts compare by UTF-16 code unit, ASCII letters upper-cased, a proper prefix
// first; in a date column a dd/mm/yyyy… text is read as yyyymmdd….
#include <QString>
#include <atomic>
#include <vector>

// A text key is the stored text itself, read through a transform instead of
// being copied.
struct TUITextSortKey {
  const QChar* Data = nullptr;
  qsizetype Size = 0;
  bool Date = false;

  TUITextSortKey() = default;
  TUITextSortKey(const QString& S, bool ADateColumn)
      : Data(S.constData()),
        Size(S.size()),
        Date(ADateColumn && S.size() >= 10 && S.at(2) == u'/' && S.at(5) == u'/') {}
  qsizetype Length() const { return Date ? Size - 2 : Size; }
  char16_t At(qsizetype i) const {
    if (Date) {
      if (i < 4) return Data[6 + i].unicode();
      if (i < 6) return Data[3 + i - 4].unicode();
      if (i < 8) return Data[i - 6].unicode();
      return Data[i + 2].unicode();
    }
    const char16_t c = Data[i].unicode();
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
  }
};

// < 0, 0 or > 0.
inline int UICompareTextSortKeys(const TUITextSortKey& A, const TUITextSortKey& B) {
  const qsizetype na = A.Length(), nb = B.Length(), n = std::min(na, nb);
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t a = A.At(i), b = B.At(i);
    if (a != b) return a < b ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

// The rank of every cell in that order: equal texts share a rank, ranks run
// from 0 without gaps (ACount of them). No comparison reads the texts: each is
// turned once into a byte key (on several cores for big columns) and the keys
// are sorted by their bytes. False when cancelled.
bool UIRankTextCells(const std::vector<QString>& ACells, bool ADateColumn, const std::atomic<bool>* ACancel,
                     std::vector<int>& ARankOf, int& ACount);
