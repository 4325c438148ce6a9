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
// eight bytes of key end), texts equal but for accents or case in one place
// or several, units above one byte (Ā has a zero low byte), the last weighed
// unit and the first unweighed one, control units, surrogates and the highest
// unit; with AManyUnits also hundreds of other units, more than a byte can
// number.
std::vector<QString> TrickyTexts(size_t ACount, unsigned ASeed, bool ANullUnits, bool AManyUnits = false) {
  static const char16_t kUnits[] = {u'a', u'A', u'b', u'z', u'Z', u' ', u'0', u'9', u'/', 0xE9, 0xC9, 0xE3,
                                    0xC3, 0xE7, 0xDF, 0x100, 0x141, 0x4E2D, 0xFFFF, 0xD83D, 0xDE00, 0xFF,
                                    u'e', u'E', 0xEA, 0xE1, 0xC1, 0xE0, 0xC7, u'c', u'C', 0xE6, 0x1D6, 0x24F,
                                    0x250, u'_', u'~', 1, 2};
  static const char* const kStems[] = {"",        "cam",      "Cami",          "camis",        "Camiset",
                                       "camiseta", "CAMISETA ", "Camiseta Polo M", "camiseta polo ma",
                                       "Distribuidora São Jorge Ltda filial ", "12/03/2024", "01/13/2024 10:",
                                       "Água", "agua", "AGUA", "Águas", "Élida", "elida", "Óleo", "oleo", "Pão",
                                       "pao", "PÃO", "Pâo", "Ça", "ça", "ca"};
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
  // By hand first: letters without accent or case, a prefix first; then
  // accents, then case; other scripts after the Latin letters.
  const std::vector<QString> hand = {"b",   "Zoe", "alice", "", "Élida", "ALICE", "zoe", "al", QString::fromUtf8("Ā"),
                                     QString(QChar(0xFFFF)), "alice"};
  std::vector<int> rank;
  int count = 0;
  ASSERT_TRUE(UIRankTextCells(hand, false, nullptr, rank, count));
  EXPECT_EQ(rank, (std::vector<int>{5, 8, 3, 0, 6, 4, 7, 2, 1, 9, 3}));
  EXPECT_EQ(count, 10);
  // A date column reads dd/mm/yyyy as yyyymmdd; other texts as they are.
  ASSERT_TRUE(UIRankTextCells({"02/01/2025", "31/12/2024 23:59", "31/12/2024", "2024-06-01", "x"}, true, nullptr,
                              rank, count));
  EXPECT_EQ(rank, (std::vector<int>{3, 2, 1, 0, 4}));

  for (bool date : {false, true}) {
    SCOPED_TRACE(date ? "date column" : "text column");
    // The comparator's runs give the order of the key's units one by one,
    // which the leading parts of a subset sort read.
    const std::vector<QString> texts = TrickyTexts(400, 12, true);
    for (size_t i = 1; i < texts.size(); ++i) {
      const TUITextSortKey a(texts[i - 1], date), b(texts[i], date);
      int byUnit = 0;
      for (qsizetype u = 0; u < std::min(a.Length(), b.Length()) && !byUnit; ++u)
        byUnit = a.At(u) == b.At(u) ? 0 : (a.At(u) < b.At(u) ? -1 : 1);
      if (!byUnit) byUnit = a.Length() == b.Length() ? 0 : (a.Length() < b.Length() ? -1 : 1);
      EXPECT_EQ(UICompareTextSortKeys(a, b), byUnit) << texts[i - 1].toStdString() << " / " << texts[i].toStdString();
    }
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

TEST(DataTableTextRank, TextsSortAsTheDatabaseDoes) {
  // Letters first without accent or case ("Água" before "al": g before l),
  // then accents, then case.
  const QStringList sorted = {"",    "Água", "al",          "alice",    "Alice", "ALICE", "bob",
                              "Élida", "Óleo", "Pão francês", "Presunto", "zoe",   "Zoe"};
  const QStringList rows = {"Zoe", "Óleo", "ALICE", "bob", "Pão francês", "", "alice", "Élida",
                            "zoe", "Água", "Presunto", "Alice", "al"};
  TUIDataTable t;
  t.AddColumn("k", "K", "k", 80);
  t.BeginRowUpdate();
  for (const QString& s : rows) t.AddMemRow({s});
  t.EndRowUpdate();
  auto view = [&t, &rows] {
    QStringList got;
    for (int v = 0; v < t.VisibleRowCount(); ++v) got << rows.at(t.ActualRowIndex(v));
    return got;
  };
  t.SortBy("k", TUIColumnSortDir::sdAsc);  // the whole column: ranked
  EXPECT_EQ(view().join(" | "), sorted.join(" | "));
  t.SortBy("k", TUIColumnSortDir::sdDesc);
  QStringList reversed = sorted;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(view().join(" | "), reversed.join(" | "));
  t.SetRowFilter([&rows](int r) { return rows.at(r) != "bob"; });  // some rows: compared
  t.SortBy("k", TUIColumnSortDir::sdAsc);
  QStringList withoutBob = sorted;
  withoutBob.removeOne("bob");
  EXPECT_EQ(view().join(" | "), withoutBob.join(" | "));
}
