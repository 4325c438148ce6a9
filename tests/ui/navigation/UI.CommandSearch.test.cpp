/*
 * Checks the search behind the command palette without any window: the fuzzy scorer, the selection
 * of the best hits, and the model that turns provider answers into rows. A plain reference scorer
 * recomputes scores and highlights so that the fast scorer and the reusable matcher can be
 * compared with it on random text. The model tests feed small providers into a search, call Run
 * and read the rows as a short string of letters. One provider keeps its delivery callbacks, which
 * lets the last tests answer late, twice, after a cancel or from another thread. An answer counts
 * only while its own query is the current one.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <random>
#include <thread>

#include "UI.CommandSearch.h"

namespace {

using R = TUISearchRange;

// The scorer written out plainly: every earlier position tried for every step.
int ReferenceScore(const QString& AQuery, const QString& AText, TUISearchRanges& ARanges) {
  ARanges.clear();
  const QString q = UISearchPrepareQuery(AQuery);
  // A blank query matches any text with the lowest score, 1, so that everything is listed.
  if (q.isEmpty()) return 1;
  const QString t = UISearchFold(AText);
  const int n = int(t.size()), m = int(q.size());
  if (n == 0 || m > n) return 0;
  const int NONE = -1000000;
  // S[i][p] is the best score with query character i placed on text position p, and B[i][p] the
  // position of the character before it. NONE marks a placement that cannot be reached.
  std::vector<std::vector<int>> S(m, std::vector<int>(n, NONE)), B(m, std::vector<int>(n, -1));
  // The word start is looked up in the original text, since folding removes the capitals that mark
  // a camel hump. This needs folding to keep the length, so that one index fits both texts.
  auto cs = [&](int p) { return 16 + (UISearchIsWordStart(AText, p + 1) ? 20 : 0) + (p == 0 ? 16 : 0); };
  // A late first match costs one point per skipped character, at most 8.
  for (int p = 0; p < n; ++p)
    if (t[p] == q[0]) S[0][p] = cs(p) - std::min(p, 8);
  for (int i = 1; i < m; ++i)
    for (int p = i; p < n; ++p) {
      if (t[p] != q[i]) continue;
      int best = NONE, bj = -1;
      for (int j = i - 1; j < p; ++j) {
        if (S[i - 1][j] == NONE) continue;
        // Following directly earns 28; a gap costs 2 per skipped character, at most 20. For "nf"
        // in "Nota Fiscal" the N gives 52, four characters are skipped for -8 and the F at a word
        // start adds 36: 80.
        const int c = j == p - 1 ? S[i - 1][j] + 28 : S[i - 1][j] - 2 * std::min(p - j - 1, 10);
        // Only a strictly better predecessor replaces the first one, so a tie goes to the earliest
        // position. The highlights depend on this choice, not the score.
        if (bj < 0 || c > best) best = c, bj = j;
      }
      if (bj >= 0) S[i][p] = best + cs(p), B[i][p] = bj;
    }
  int e = -1;
  for (int p = m - 1; p < n; ++p)
    if (S[m - 1][p] != NONE && (e < 0 || S[m - 1][p] > S[m - 1][e])) e = p;
  if (e < 0) return 0;
  // A match as long as the whole text earns 40 more: "x" in "x" is 52 + 40 = 92. The lower limit
  // of 1 keeps a match with many wide gaps apart from 0, which means no match.
  int score = std::max(1, S[m - 1][e] + (m == n ? 40 : 0));
  std::vector<int> P(m);
  P[m - 1] = e;
  for (int i = m - 1; i > 0; --i) P[i - 1] = B[i][P[i]];
  // Joins neighbouring positions and changes to one-based: the zero-based matches 0, 1, 2, 10
  // become {1, 3} and {11, 1}.
  for (int p : P) {
    if (!ARanges.empty() && ARanges.back().Start + ARanges.back().Count == p + 1)
      ++ARanges.back().Count;
    else
      ARanges.push_back({p + 1, 1});
  }
  return score;
}

TUISearchHit Hit(const QString& AId, const QString& ATitle, int AScore = 1) {
  TUISearchHit h;
  h.ID = AId;
  h.Title = ATitle;
  h.Score = AScore;
  return h;
}

// Answers with a fixed list, scoring it like the palette's own provider.
struct ListProvider : IUICommandSearchProvider {
  QString Name;
  QStringList Titles;
  bool Throw = false;
  ListProvider(QString AName, QStringList ATitles) : Name(std::move(AName)), Titles(std::move(ATitles)) {}
  QString GroupName() override { return Name; }
  QString GroupIconSvg() override { return {}; }
  TUISearchHits Search(const QString& AQuery, int) override {
    if (Throw) throw Exception(QStringLiteral("provedor fora do ar"));
    TUISearchHits r;
    for (const QString& t : Titles) {
      TUISearchHit h = Hit(Name + QLatin1Char(':') + t, t);
      // The ranges are thrown away on purpose, so the hits arrive without highlights and the
      // search has to fill them in.
      TUISearchRanges ignored;
      h.Score = UISearchFuzzyScore(AQuery, t, ignored);
      if (h.Score > 0) r.push_back(h);
    }
    return r;
  }
};

// Keeps its delivery callbacks so a test decides when and from where they run.
struct LaterProvider : IUICommandSearchProvider, IUIAsyncSearchProvider {
  std::vector<TUISearchDeliverProc> Delivers;
  std::vector<IUISearchCancelPtr> Tokens;
  bool AnswerAtOnce = false;
  QString GroupName() override { return QStringLiteral("Clientes"); }
  QString GroupIconSvg() override { return {}; }
  TUISearchHits Search(const QString&, int) override { return {}; }
  void Search(const QString& AQuery, int, IUISearchCancelPtr ACancel, TUISearchDeliverProc ADeliver) override {
    Delivers.push_back(ADeliver);
    Tokens.push_back(ACancel);
    // Runs after the callback is stored, so the numbering also holds for calls answered at once.
    if (AnswerAtOnce) ADeliver({Hit(QStringLiteral("c1"), AQuery + QStringLiteral(" Ltda"), 50)});
  }
};

// One letter per row: H header, h hit, M the more row, P a group still waiting. The enum value is
// the index into the string, so the order of the row kinds matters here.
QString Kinds(const TUICommandSearch& s) {
  QString r;
  for (int i = 0; i < s.RowCount(); ++i) r += QStringLiteral("HhMP")[int(s.Row(i).Kind)];
  return r;
}

void PumpQueued() {
  // Several passes, so that events posted while others are being handled get their turn too.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

TEST(CommandSearch, ScoresAndHighlights) {
  struct Case {
    const char* query;
    const char* text;
    // "cli" in "Cadastro Clientes" shows how the parts add up: the second C gives 36 less 8 for
    // its late position, then 44 for each adjacent letter, 116. Starting at the first C would give
    // 52, then 50 after the wide gap, then 94.
    int score;
    TUISearchRanges ranges;
  } cases[] = {
      {"cli", "Clientes", 140, {R{1, 3}}},
      {"cli", "Cadastro Clientes", 116, {R{10, 3}}},  // adjacency beats the first letter's bonus
      {"nf", "Nota Fiscal", 80, {R{1, 1}, R{6, 1}}},
      {"ab", "a b", 86, {R{1, 1}, R{3, 1}}},
      {"ab", "ab", 136, {R{1, 2}}},
      {"fb", "FooBar", 84, {R{1, 1}, R{4, 1}}},  // the camel hump starts a word
      {"b", "ab", 15, {R{2, 1}}},
      {"x", "x", 92, {R{1, 1}}},
      {"sao", "São", 180, {R{1, 3}}},       // accents folded
      {"AC", "ação", 96, {R{1, 2}}},       // case and cedilla folded
      {"CLI", "clientes", 140, {R{1, 3}}},  // case of the query
      {"cad cli", "Cadastros Clientes", 250, {R{1, 3}, R{11, 3}}},  // blanks of the query are dropped
      {"", "Clientes", 1, {}},
      {"  \t", "Clientes", 1, {}},
      {"cli", "", 0, {}},
      {"clientes", "cli", 0, {}},
      {"ilc", "Clientes", 0, {}},  // not in order
      {"oe", "\u0153", 0, {}},     // œ is not two letters
      {"ss", "\u00DF", 0, {}},     // nor ß
      {"y", "\u0178", 0, {}},      // Ÿ becomes ÿ, which is not y
      {"2", "a2", 15, {R{2, 1}}},  // a digit after a letter starts no word
      {"b", "AB", 15, {R{2, 1}}},  // nor an upper case after an upper case
  };
  for (const Case& c : cases) {
    // Starts with a meaningless range, so a scorer that returns early without clearing the list is
    // noticed.
    TUISearchRanges ranges{R{9, 9}};
    const QString q = QString::fromUtf8(c.query), t = QString::fromUtf8(c.text);
    EXPECT_EQ(UISearchFuzzyScore(q, t, ranges), c.score) << c.query << " / " << c.text;
    EXPECT_EQ(ranges, c.ranges) << c.query << " / " << c.text;
  }
}

TEST(CommandSearch, FoldsLatinOneAndKeepsTheRest) {
  const struct {
    // Each pair is a character and its folded form. Letters with an accent lose it, while signs,
    // ligatures and half of a surrogate pair must stay one unit, or positions in folded and
    // original text would no longer agree.
    char16_t in, out;
  } cases[] = {{u'\u00C0', u'a'}, {u'\u00C5', u'a'}, {u'\u00C6', u'\u00E6'}, {u'\u00C7', u'c'}, {u'\u00D0', u'\u00F0'},
               {u'\u00D1', u'n'}, {u'\u00D7', u'\u00D7'}, {u'\u00D8', u'o'}, {u'\u00DD', u'y'}, {u'\u00DE', u'\u00FE'},
               {u'\u00DF', u'\u00DF'}, {u'\u00E9', u'e'}, {u'\u00F7', u'\u00F7'}, {u'\u00FC', u'u'}, {u'\u00FF', u'y'},
               {u'\u0178', u'\u00FF'}, {u'\u0150', u'\u0151'}, {u'\u0394', u'\u03B4'}, {u'\u0416', u'\u0436'},
               {u'Q', u'q'}, {u'7', u'7'}, {u'\xD83D', u'\xD83D'}};
  for (const auto& c : cases)
    EXPECT_EQ(UISearchFoldChar(QChar(c.in)).unicode(), c.out) << std::hex << int(c.in);
  // The no-break space and the em space are dropped like ordinary blanks, and capitals are folded
  // in the same step.
  EXPECT_EQ(UISearchPrepareQuery(QStringLiteral(" Cad\u00A0Cli\u2003\n")), QStringLiteral("cadcli"));
  const struct {
    const char* text;
    // One-based: in "fooBar" position 4 is the B.
    int pos;
    bool start;
  } starts[] = {{"abc", 1, true}, {"a bc", 3, true}, {"a-b", 3, true}, {"fooBar", 4, true}, {"FOO", 2, false},
                {"a1", 2, false}, {"1a", 2, false},  {"a b", 2, false}, {"\u01C5a", 2, false}};
  for (const auto& s : starts)
    EXPECT_EQ(UISearchIsWordStart(QString::fromUtf8(s.text), s.pos), s.start) << s.text << " " << s.pos;
}

TEST(CommandSearch, FastScorerAgreesWithThePlainOne) {
  // The seed is constant, so a failing pair of query and text comes back on the next run.
  std::mt19937 rng(20261217);
  // So few characters make matches and ties frequent. Capitals, the blank, the hyphen, the digit
  // and ç bring in word starts and folding.
  const QString alphabet = QStringLiteral("abAB cç-1");
  auto word = [&](int maxLen) {
    QString s;
    // The length runs from 0 to maxLen inclusive, so empty queries and empty texts are tried as
    // well.
    const int len = int(rng() % unsigned(maxLen + 1));
    for (int i = 0; i < len; ++i) s += alphabet[int(rng() % unsigned(alphabet.size()))];
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    // Texts of up to 40 characters are long enough to reach the limits on the late start and on
    // the gap.
    const QString q = word(5), t = word(40);
    TUISearchRanges a, b;
    const int fast = UISearchFuzzyScore(q, t, a);
    ASSERT_EQ(fast, ReferenceScore(q, t, b)) << qPrintable(q) << " / " << qPrintable(t);
    ASSERT_EQ(a, b) << qPrintable(q) << " / " << qPrintable(t);
  }
}

TEST(CommandSearch, APreparedQueryScoresManyTextsLikeTheFirstTime) {
  std::mt19937 rng(7);
  const QString alphabet = QStringLiteral("abAB cç-1Á");
  auto word = [&](int maxLen) {
    QString s;
    const int len = int(rng() % unsigned(maxLen + 1));
    for (int i = 0; i < len; ++i) s += alphabet[int(rng() % unsigned(alphabet.size()))];
    return s;
  };
  for (int k = 0; k < 300; ++k) {
    const QString q = word(4);
    // One matcher serves 40 texts of different lengths, so anything left over from an earlier text
    // would show up as a wrong score or range.
    TUISearchMatcher m(q);
    for (int i = 0; i < 40; ++i) {
      const QString prefix = word(12), t = word(30);
      TUISearchRanges a, b;
      ASSERT_EQ(m.Score(t, &a), ReferenceScore(q, t, b)) << qPrintable(q) << " / " << qPrintable(t);
      ASSERT_EQ(a, b);
      // Without a place for ranges the matcher may skip the work for them, but the score must stay
      // the same.
      ASSERT_EQ(m.Score(t), ReferenceScore(q, t, b));
      // The ranges of ScoreJoined count from the start of the joined text, prefix included, so
      // they are compared without shifting.
      const int joined = ReferenceScore(q, prefix + QLatin1Char(' ') + t, b);
      ASSERT_EQ(m.ScoreJoined(prefix, t, &a), joined) << qPrintable(q) << " / " << qPrintable(prefix) << " " << qPrintable(t);
      ASSERT_EQ(a, b);
      // A command ranks by the better of its label and its category with the label.
      const int best = prefix.isEmpty() ? ReferenceScore(q, t, b) : std::max(ReferenceScore(q, t, b), joined);
      ASSERT_EQ(m.ScoreBest(prefix, t), best) << qPrintable(q) << " / " << qPrintable(prefix) << " " << qPrintable(t);
      // The caller may pass the folded text it has stored. It must be the label alone or prefix,
      // blank and label, folded in one piece, and must not change the result.
      const QString folded = UISearchFold(prefix.isEmpty() ? t : prefix + QLatin1Char(' ') + t);
      ASSERT_EQ(m.ScoreBest(prefix, t, folded), best);
    }
  }
}

TEST(CommandSearch, KeepingOnlyTheBestGivesTheSortedCut) {
  // Many ties, in scores and in title lengths, and hits without ranges.
  std::mt19937 rng(11);
  struct Many : IUICommandSearchProvider {
    TUISearchHits Hits;
    QString GroupName() override { return {}; }
    QString GroupIconSvg() override { return {}; }
    TUISearchHits Search(const QString&, int) override { return Hits; }
  };
  auto provider = std::make_shared<Many>();
  const QStringList titles{"ca", "cab", "Caixa", "Cliente", "cc", "Contas a pagar", "Cadastro de clientes"};
  for (int i = 0; i < 500; ++i) {
    // Scores run from 0 to 4 and do not fit the titles. The search must take them as the provider
    // gives them, and a hit with 0 stays in the list.
    TUISearchHit h = Hit(QString::number(i), titles[int(rng() % unsigned(titles.size()))], int(rng() % 5));
    // Every seventh hit brings its own range, which the search must keep; the others get theirs
    // filled in.
    if (i % 7 == 0) h.Ranges = {{1, 1}};
    provider->Hits.push_back(h);
  }
  // The limits lie far below, just below, at and above the 500 hits; 0 means no limit.
  for (int keep : {1, 7, 50, 499, 500, 800, 0}) {
    TUICommandSearch s;
    s.AddProvider(provider);
    s.SetMaxResults(keep);
    for (const char* query : {"c", " ", "ca"}) {
      s.Run(QString::fromUtf8(query));
      TUISearchHits want = provider->Hits;
      // A blank query is neither sorted nor highlighted: a limit of 7 keeps the hits with the ids
      // 0 to 6.
      if (!QString::fromUtf8(query).trimmed().isEmpty()) {
        for (TUISearchHit& h : want)
          if (h.Ranges.empty()) ReferenceScore(QString::fromUtf8(query), h.Title, h.Ranges);
        UISearchSortHits(want);
      }
      if (keep > 0 && int(want.size()) > keep) want.resize(std::size_t(keep));
      const TUISearchHits got = s.Group(0).Hits;
      ASSERT_EQ(got.size(), want.size()) << keep << " '" << query << "'";
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].ID, want[i].ID) << keep << " '" << query << "' " << i;
        ASSERT_EQ(got[i].Ranges, want[i].Ranges) << keep << " '" << query << "' " << i;
      }
    }
  }

  // Offered one by one, the best ones come back in item order.
  TUISearchBest best(3);
  const int scores[] = {5, 9, 5, 9, 1, 9};
  const int lengths[] = {3, 8, 2, 8, 1, 7};
  // The three 9s are at 1, 3 and 5. Item 5 has the shortest title and would rank first, but the
  // indices come back ascending, so sorting is left to the caller.
  for (int i = 0; i < 6; ++i) best.Offer(i, scores[i], lengths[i]);
  EXPECT_EQ(best.Indices(), (std::vector<int>{1, 3, 5}));
  TUISearchBest all(0);
  for (int i = 0; i < 6; ++i) all.Offer(i, scores[i], lengths[i]);
  EXPECT_EQ(all.Indices().size(), 6u);
}

TEST(CommandSearch, SortsByScoreThenShorterTitleThenInputOrder) {
  TUISearchHits hits{Hit("a", "Clientes", 10), Hit("b", "Notas", 10), Hit("c", "Vendas", 20), Hit("d", "Caixa", 10)};
  UISearchSortHits(hits);
  QStringList ids;
  for (const auto& h : hits) ids << h.ID;
  // "Vendas" leads with 20. Among the three with 10, "Notas" and "Caixa" have five letters and
  // keep their input order, and "Clientes" with eight comes last.
  EXPECT_EQ(ids, (QStringList{"c", "b", "d", "a"}));
}

TEST(CommandSearch, GroupsRowsLimitsAndExpands) {
  TUICommandSearch s;
  auto p = std::make_shared<ListProvider>(
      "Comandos", QStringList{"Clientes", "Clima", "Cliques", "Clipes", "Clivagem", "Clinicas", "Clichês", "Vendas"});
  s.AddProvider(p);
  s.AddProvider(p);  // the same provider once only
  EXPECT_EQ(s.ProviderCount(), 1);
  int changes = 0;
  s.OnChange = [&](TUICommandSearch*) { ++changes; };

  s.Run(QStringLiteral("cli"));
  EXPECT_EQ(Kinds(s), QStringLiteral("hhhhhM"));  // one provider: no header
  // Seven of the eight titles match. The limit of 5 leaves five rows and a more row for the other
  // two, but the total counts all seven.
  EXPECT_EQ(s.TotalHits(), 7);
  EXPECT_EQ(s.HiddenCount(0), 2);
  EXPECT_EQ(s.HitAt(s.Selected()).Title, QStringLiteral("Clima"));  // best score, shortest title
  EXPECT_EQ(s.Group(0).Hits[0].Ranges, (TUISearchRanges{R{1, 3}}));  // ranges filled in by the search
  EXPECT_FALSE(s.NextGroup(1));                                        // one group: stays where it is

  // From a hit, a step of 8 stops on the last selectable row, then nothing moves.
  s.SetSelected(3);
  EXPECT_TRUE(s.MoveSelection(8));
  EXPECT_EQ(s.Selected(), 5);
  EXPECT_FALSE(s.MoveSelection(1));
  s.SetSelected(0);
  EXPECT_TRUE(s.MoveSelection(-8) == false && s.Selected() == 0);

  // Choosing the more row expands and selects the sixth hit.
  s.SetSelected(5);
  TUISearchHit chosen;
  // The more row is not a hit: Activate returns false and empties the argument, so a caller cannot
  // act on an older choice.
  chosen.ID = "stale";
  EXPECT_FALSE(s.Activate(chosen));
  EXPECT_TRUE(chosen.ID.isEmpty());
  EXPECT_EQ(Kinds(s), QStringLiteral("hhhhhhh"));
  EXPECT_EQ(s.Selected(), 5);
  // The expansion is the only notification so far; moving the selection and running a query from
  // code did not send one.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(s.Activate(chosen));
  // With no header a row number equals the hit index. All seven hits score 140, so length and then
  // input order decide, and the sixth is "Clivagem".
  EXPECT_EQ(chosen.Title, s.Group(0).Hits[5].Title);

  // A negative limit is stored as 0, which shows all the hits without a more row.
  s.SetGroupLimit(-3);
  EXPECT_EQ(s.GroupLimit(), 0);
  s.Run(QStringLiteral("cli"));
  EXPECT_EQ(Kinds(s), QStringLiteral("hhhhhhh"));

  // A blank query keeps the provider's order and selects the first hit.
  s.SetGroupLimit(5);
  s.Run(QStringLiteral("   "));
  EXPECT_EQ(Kinds(s), QStringLiteral("hhhhhM"));
  EXPECT_EQ(s.HitAt(0).Title, QStringLiteral("Clientes"));
  EXPECT_EQ(s.Selected(), 0);
  EXPECT_EQ(s.Query(), QStringLiteral("   "));
  EXPECT_EQ(changes, 1);  // Run itself never notifies
}

TEST(CommandSearch, SeveralProvidersHeadersBestHitAndGroupJumps) {
  TUICommandSearch s;
  s.AddProvider(std::make_shared<ListProvider>("Páginas", QStringList{"Cadastro de clientes", "Contas"}));
  s.AddProvider(std::make_shared<ListProvider>("", QStringList{"Caixa"}));  // no name: no header
  s.AddProvider(std::make_shared<ListProvider>("Clientes", QStringList{"Cliente balcão", "Clínica Vida"}));
  s.Run(QStringLiteral("cli"));
  // The unnamed group has no hit for "cli" and takes up no row. "Clínica Vida" ties with "Cliente
  // balcão" at 140 and stands first because it is shorter.
  EXPECT_EQ(Kinds(s), QStringLiteral("HhHhh"));
  EXPECT_EQ(s.HeaderRow(2), 2);
  EXPECT_EQ(s.HeaderRow(1), -1);
  EXPECT_EQ(s.Selected(), 3);  // the best hit overall, not the first row
  EXPECT_TRUE(s.NextGroup(1));
  // The jump goes from the third group to the first and back; the empty group between them is
  // skipped in both directions.
  EXPECT_EQ(s.Selected(), 1);  // wraps to the first group
  EXPECT_TRUE(s.NextGroup(-1));
  EXPECT_EQ(s.Selected(), 3);
  s.SetSelected(2);  // a header cannot be selected
  EXPECT_EQ(s.Selected(), 3);

  // With no provider hit the fallback is the only row, titled with the trimmed query.
  TUISearchHit fb = Hit("web", "Buscar \"%s\" na web (100%%)", 1);
  s.SetFallback(fb);
  s.Run(QStringLiteral("  zzq "));
  EXPECT_EQ(Kinds(s), QStringLiteral("h"));
  // Group -1 marks a row that belongs to no provider; it does not count as a hit in TotalHits
  // either.
  EXPECT_EQ(s.Row(0).Group, -1);
  EXPECT_EQ(s.Selected(), 0);
  EXPECT_EQ(s.HitAt(0).Title, QStringLiteral("Buscar \"zzq\" na web (100%)"));
  EXPECT_EQ(s.TotalHits(), 0);
  s.Run(QStringLiteral("cli"));
  EXPECT_EQ(Kinds(s), QStringLiteral("HhHhh"));  // hits: no fallback
  s.ClearFallback();
  s.Run(QStringLiteral("zzq"));
  EXPECT_EQ(s.RowCount(), 0);
  EXPECT_EQ(s.Selected(), -1);
  EXPECT_FALSE(s.MoveSelection(1));

  s.SetFallback(Hit("web", "Buscar %d"));
  // %d does not accept text, so the conversion fails inside Run. The exception reaches the caller
  // and no half-built row is left.
  EXPECT_THROW(s.Run(QStringLiteral("zzq")), EConvertError);
  EXPECT_EQ(s.RowCount(), 0);
}

TEST(CommandSearch, AProviderThatFailsLeavesNoRowsOfTheOldQuery) {
  TUICommandSearch s;
  auto a = std::make_shared<ListProvider>("A", QStringList{"Clientes", "Clima"});
  auto b = std::make_shared<ListProvider>("B", QStringList{"Clipes"});
  s.AddProvider(a);
  s.AddProvider(b);
  s.Run(QStringLiteral("cli"));
  ASSERT_EQ(s.RowCount(), 5);
  b->Throw = true;
  // The first provider has already answered the new query when the second one throws. The rows
  // left behind must still point to hits that exist, and the selection must be inside them or -1.
  EXPECT_THROW(s.Run(QStringLiteral("cl")), Exception);
  for (int i = 0; i < s.RowCount(); ++i)
    if (s.Row(i).Kind == TUISearchRowKind::srkHit) {
      EXPECT_FALSE(s.HitAt(i).Title.isEmpty());
    }
  EXPECT_TRUE(s.Selected() < s.RowCount());
}

TEST(CommandSearch, LateAnswersAreKeptOnlyForTheirOwnQuery) {
  TUICommandSearch s;
  auto later = std::make_shared<LaterProvider>();
  s.AddProvider(std::make_shared<ListProvider>("Comandos", QStringList{"Cadastros", "Caixa"}));
  s.AddProvider(later);
  int changes = 0;
  s.OnChange = [&](TUICommandSearch*) { ++changes; };

  s.Run(QStringLiteral("c"));
  EXPECT_EQ(Kinds(s), QStringLiteral("HhhHP"));
  EXPECT_TRUE(s.IsPending());
  // The score of 9999 puts the late hit ahead of the local ones, so the selection moves to row 4,
  // where the pending row was.
  later->Delivers[0]({Hit("x", "Casa Nova", 9999)});
  EXPECT_EQ(Kinds(s), QStringLiteral("HhhHh"));
  EXPECT_EQ(s.Selected(), 4);  // not moved by the user: follows the best hit
  EXPECT_EQ(changes, 1);
  later->Delivers[0]({Hit("x", "Casa Nova", 1), Hit("y", "Cia", 2)});  // a second answer replaces the first
  EXPECT_EQ(s.Group(1).Hits.size(), 2u);
  EXPECT_EQ(s.Group(1).Hits[0].ID, QStringLiteral("y"));

  // A newer query drops the old answers; so does Cancel.
  s.Run(QStringLiteral("ca"));
  // Row 1 already holds the best hit, "Caixa", so the call changes no row. It only marks the
  // selection as chosen, and the 5000 points of the later answer then do not move it.
  s.SetSelected(1);  // the user's choice survives a late answer
  // Callback 0 belongs to the earlier query "c", so calling it again has no effect and the group
  // goes on waiting.
  later->Delivers[0]({Hit("old", "Caderno", 5000)});
  EXPECT_EQ(Kinds(s), QStringLiteral("HhhHP"));
  later->Delivers[1]({Hit("new", "Cabo", 5000)});
  EXPECT_EQ(Kinds(s), QStringLiteral("HhhHh"));
  EXPECT_EQ(s.Selected(), 1);
  s.Run(QStringLiteral("c"));
  s.Cancel();
  EXPECT_FALSE(s.IsPending());
  // A cancelled token tells the provider that it can stop working; a late answer is dropped even
  // if the provider ignores it.
  EXPECT_TRUE(later->Tokens[2]->Cancelled());
  const int before = changes;
  later->Delivers[2]({Hit("late", "Cabide", 1)});
  // The waiting group disappears together with its header, since it has no hits to show.
  EXPECT_EQ(Kinds(s), QStringLiteral("Hhh"));
  EXPECT_EQ(changes, before);

  // An answer inside its own Search call is stored without a notification.
  later->AnswerAtOnce = true;
  s.Run(QStringLiteral("cli"));
  // Run has not returned yet when this answer arrives, and the caller reads the rows afterwards
  // anyway.
  EXPECT_EQ(changes, before);
  EXPECT_EQ(s.Group(1).Hits.size(), 1u);
  EXPECT_FALSE(s.Group(1).Pending);
}

TEST(CommandSearch, AnswersFromAWorkerThreadReachTheMainThreadOrAreDropped) {
  // Held by a pointer so that the test can destroy the search while an answer is still in the
  // queue.
  auto search = std::make_unique<TUICommandSearch>();
  TUICommandSearch& s = *search;
  auto later = std::make_shared<LaterProvider>();
  s.AddProvider(later);
  std::thread::id seenOn;
  int changes = 0;
  s.OnChange = [&](TUICommandSearch*) {
    seenOn = std::this_thread::get_id();
    ++changes;
  };
  auto deliverFromWorker = [](const TUISearchDeliverProc& d, TUISearchHits hits) {
    std::thread t([&] { d(hits); });
    // Joining at once means the answer has been handed over before the next line runs, so the
    // result does not depend on thread timing.
    t.join();
  };

  s.Run(QStringLiteral("cli"));
  deliverFromWorker(later->Delivers[0], {Hit("a", "Clientes", 140)});
  EXPECT_TRUE(s.IsPending());  // queued, not yet there
  PumpQueued();
  EXPECT_FALSE(s.IsPending());
  EXPECT_EQ(s.RowCount(), 1);
  EXPECT_EQ(changes, 1);
  // The worker only queues its hits; storing them and calling OnChange happen on the main thread,
  // so neither needs a lock.
  EXPECT_EQ(seenOn, std::this_thread::get_id());

  // Queued for a query that was replaced before the queue ran: dropped.
  s.Run(QStringLiteral("cl"));
  deliverFromWorker(later->Delivers[1], {Hit("b", "Clima", 100)});
  s.Run(QStringLiteral("c"));
  PumpQueued();
  EXPECT_EQ(changes, 1);
  // Still waiting for the answer to "c"; the dropped one for "cl" must not end that wait.
  EXPECT_TRUE(s.IsPending());
  // Cancelled before the worker even answered: dropped before queueing.
  s.Cancel();
  deliverFromWorker(later->Delivers[2], {Hit("c", "Caixa", 100)});
  PumpQueued();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(s.RowCount(), 0);

  // Queued, then the search is gone: the queued answer touches nothing.
  s.Run(QStringLiteral("x"));
  deliverFromWorker(later->Delivers[3], {Hit("d", "Xerox", 100)});
  // The provider outlives the search and still holds its callbacks, so the queued call must find
  // out by itself that the search is gone. From here on the reference s must not be used.
  search.reset();
  PumpQueued();
  EXPECT_EQ(changes, 1);
}
