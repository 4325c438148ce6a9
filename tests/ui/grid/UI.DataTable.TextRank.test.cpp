#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "UI.DataTable.TextRank.h"
#include "UI.DataTable.h"

namespace {

int Reference(const QString& A, const QString& B, bool ADate) {
  return UICompareTextSortKeys(TUITextSortKey(A, ADate), TUITextSortKey(B, ADate));
}

// The ranks agree with the comparator: the rows in rank order are its stable
// order, and neighbours share a rank exactly when it finds them equal.
void ExpectRanksOfComparator(const std::vector<QString>& ACells, bool ADate) {
  std::vector<int> rank;
  int count = -1;
  ASSERT_TRUE(UIRankTextCells(ACells, ADate, nullptr, rank, count));
  ASSERT_EQ(rank.size(), ACells.size());
  std::vector<int> byReference(ACells.size());
  for (size_t i = 0; i < byReference.size(); ++i) byReference[i] = int(i);
  std::stable_sort(byReference.begin(), byReference.end(),
                   [&](int a, int b) { return Reference(ACells[size_t(a)], ACells[size_t(b)], ADate) < 0; });
  std::vector<int> byRank = byReference;
  std::stable_sort(byRank.begin(), byRank.end(), [&](int a, int b) { return rank[size_t(a)] < rank[size_t(b)]; });
  int wrong = 0;
  for (size_t i = 0; i < byReference.size() && wrong < 5; ++i) {
    const int r = byReference[i];
    const int expectRank = i == 0 ? 0
                           : rank[size_t(byReference[i - 1])] +
                                 (Reference(ACells[size_t(byReference[i - 1])], ACells[size_t(r)], ADate) != 0);
    if (rank[size_t(r)] != expectRank) {
      ADD_FAILURE() << "rank of \"" << ACells[size_t(r)].toStdString() << "\" is " << rank[size_t(r)] << ", expected "
                    << expectRank << " (after \"" << ACells[size_t(byReference[i ? i - 1 : 0])].toStdString() << "\")";
      ++wrong;
    }
  }
  EXPECT_EQ(byRank, byReference);
  EXPECT_EQ(count, ACells.empty() ? 0 : rank[size_t(byReference.back())] + 1);
}

// Texts that share long beginnings (some ending, some going on exactly where
// eight bytes of key end), case and accent pairs, units above one byte
// (Ā has a zero low byte), surrogates and the highest unit; with AManyUnits
// also hundreds of other units, more than a byte can number.
std::vector<QString> TrickyTexts(size_t ACount, unsigned ASeed, bool ANullUnits, bool AManyUnits = false) {
  static const char16_t kUnits[] = {u'a', u'A', u'b', u'z', u'Z', u' ', u'0', u'9', u'/', 0xE9, 0xC9, 0xE3,
                                    0xC3, 0xE7, 0xDF, 0x100, 0x141, 0x4E2D, 0xFFFF, 0xD83D, 0xDE00, 0xFF};
  static const char* const kStems[] = {"",        "cam",      "Cami",          "camis",        "Camiset",
                                       "camiseta", "CAMISETA ", "Camiseta Polo M", "camiseta polo ma",
                                       "Distribuidora São Jorge Ltda filial ", "12/03/2024", "01/13/2024 10:"};
  std::mt19937 rnd(ASeed);
  std::vector<QString> out;
  out.reserve(ACount);
  for (size_t i = 0; i < ACount; ++i) {
    QString s = QString::fromUtf8(kStems[rnd() % std::size(kStems)]);
    const int tail = int(rnd() % 7);
    for (int k = 0; k < tail; ++k)
      s += QChar(AManyUnits && rnd() % 3 == 0 ? char16_t(0x4E00 + rnd() % 600) : kUnits[rnd() % std::size(kUnits)]);
    if (ANullUnits && rnd() % 50 == 0) s.insert(int(rnd() % unsigned(s.size() + 1)), QChar(u'\0'));
    out.push_back(s);
  }
  return out;
}

}  // namespace

TEST(DataTableTextRank, RanksAsTheComparatorDoes) {
  // By hand first: upper-cased ASCII, then code units, a prefix first.
  const std::vector<QString> hand = {"b", "Zoe", "alice", "", "Élida", "ALICE", "zoe", "al", QString::fromUtf8("Ā"),
                                     QString(QChar(0xFFFF))};
  std::vector<int> rank;
  int count = 0;
  ASSERT_TRUE(UIRankTextCells(hand, false, nullptr, rank, count));
  EXPECT_EQ(rank, (std::vector<int>{3, 4, 2, 0, 5, 2, 4, 1, 6, 7}));
  EXPECT_EQ(count, 8);
  // A date column reads dd/mm/yyyy as yyyymmdd; other texts as they are.
  ASSERT_TRUE(UIRankTextCells({"02/01/2025", "31/12/2024 23:59", "31/12/2024", "2024-06-01", "x"}, true, nullptr,
                              rank, count));
  EXPECT_EQ(rank, (std::vector<int>{3, 2, 1, 0, 4}));

  for (bool date : {false, true}) {
    SCOPED_TRACE(date ? "date column" : "text column");
    ExpectRanksOfComparator(TrickyTexts(3000, 7, false), date);
    ExpectRanksOfComparator(TrickyTexts(3000, 8, true), date);
    ExpectRanksOfComparator(TrickyTexts(3000, 9, false, true), date);  // keys of units
    ExpectRanksOfComparator(TrickyTexts(3000, 10, true, true), date);  // null units among them: compared as texts
  }
  // Big enough to be cut in parts for several cores.
  ExpectRanksOfComparator(TrickyTexts(70000, 9, false), false);
  ExpectRanksOfComparator({}, false);
  ExpectRanksOfComparator({QString()}, false);

  std::atomic<bool> cancel{true};
  EXPECT_FALSE(UIRankTextCells(TrickyTexts(100, 1, false), false, &cancel, rank, count));
}

TEST(DataTableTextRank, FirstSortOfTheTableKeepsTheComparatorsOrder) {
  const std::vector<QString> texts = TrickyTexts(2000, 11, false);
  for (auto dir : {TUIColumnSortDir::sdAsc, TUIColumnSortDir::sdDesc}) {
    TUIDataTable t;
    t.AddColumn("k", "K", "k", 80);
    t.BeginRowUpdate();
    for (const QString& s : texts) t.AddMemRow({s});
    t.EndRowUpdate();
    t.SortBy("k", dir);
    std::vector<int> expected(texts.size()), got;
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = int(i);
    const int sign = dir == TUIColumnSortDir::sdAsc ? 1 : -1;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int a, int b) { return sign * Reference(texts[size_t(a)], texts[size_t(b)], false) < 0; });
    for (int v = 0; v < t.VisibleRowCount(); ++v) got.push_back(t.ActualRowIndex(v));
    EXPECT_EQ(got, expected);
  }
}
