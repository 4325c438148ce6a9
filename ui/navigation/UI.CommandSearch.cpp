/*
 * Folds text, scores it against a fuzzy query and turns the answers of several providers into one
 * list of rows with a selection. Run gives each provider a group, and hits arrive either as the
 * return value of a search or later through a delivery callback. SetGroupHits orders, cuts and
 * highlights them, then BuildRows flattens the groups into headers, hits, "more" and pending
 * lines. A cancel token and a generation number tie each delivery to its query, so late answers to
 * an earlier one are dropped. Rows hold only group and hit numbers, so they must be rebuilt
 * whenever the groups change. Groups and rows are changed on the main thread when hits are
 * delivered; other threads only queue.
 */
#include "UI.CommandSearch.h"

#include <algorithm>
#include <numeric>

#include "MainThread.h"

namespace {

// Stands for "no score yet", far below what an alignment reaches. The cell index of -1 beside it
// is what decides, since real scores can be negative too.
constexpr int kSentinel = -1000000;

bool IsLetterOrDigit(QChar c) { return c.isLetter() || c.isDigit(); }

}  // namespace

// ---- Fold, word starts and the scorer -----------------------------------------

QChar UISearchFoldChar(QChar C) {
  // Plain ASCII is settled first, then Latin-1 letters lose their accent: É (0xC9) becomes 0xE9
  // and then e. The multiplication and division signs inside that block are no letters and stay as
  // they are.
  const char16_t u = C.unicode();
  if (u < 0x80) return (u >= 'A' && u <= 'Z') ? QChar(char16_t(u + 0x20)) : C;
  if (u >= 0xC0 && u <= 0xFF) {
    const char16_t l = (u >= 0xE0) ? u : char16_t(u + 0x20);  // same offset in both halves
    if (u != 0xD7 && u != 0xF7) {
      if (l >= 0xE0 && l <= 0xE5) return QLatin1Char('a');
      if (l == 0xE7) return QLatin1Char('c');
      if (l >= 0xE8 && l <= 0xEB) return QLatin1Char('e');
      if (l >= 0xEC && l <= 0xEF) return QLatin1Char('i');
      if (l == 0xF1) return QLatin1Char('n');
      if ((l >= 0xF2 && l <= 0xF6) || l == 0xF8) return QLatin1Char('o');
      if (l >= 0xF9 && l <= 0xFC) return QLatin1Char('u');
      // ÿ is tested on u and not on l, because ß (0xDF) plus 0x20 also gives 0xFF and would
      // otherwise turn into y.
      if (l == 0xFD || u == 0xFF) return QLatin1Char('y');
    }
  }
  // One unit at a time, like the system's single-character lower-casing:
  // surrogate halves and characters without a lower case stay as they are.
  return C.toLower();
}

// One unit in gives one unit out, so a position in the folded text is the same position in the
// original. The scorer relies on this when it reads both side by side.
QString UISearchFold(const QString& S) {
  QString r(S.size(), Qt::Uninitialized);
  QChar* d = r.data();
  for (qsizetype i = 0; i < S.size(); ++i) d[i] = UISearchFoldChar(S[i]);
  return r;
}

// White space is dropped, so "op kit" searches as "opkit", and a query of blanks becomes empty and
// matches everything.
QString UISearchPrepareQuery(const QString& AQuery) {
  QString r;
  r.reserve(AQuery.size());
  for (QChar c : AQuery)
    if (!c.isSpace()) r += UISearchFoldChar(c);
  return r;
}

// AIndex counts from 1. A word starts at a letter or digit after any other character, or at a
// capital after a small letter: in "saveAll" position 5 is a start, while in "PDF" position 2 is
// not, as P is no small letter.
bool UISearchIsWordStart(const QString& AText, int AIndex) {
  if (AIndex == 1) return true;
  if (AIndex < 1 || AIndex > AText.size()) return false;
  const QChar prev = AText[AIndex - 2], cur = AText[AIndex - 1];
  if (!IsLetterOrDigit(prev)) return IsLetterOrDigit(cur);
  return cur.isUpper() && prev.isLower();
}

// ---- Matcher: the scorer over a prepared query ---------------------------------

namespace {

// Must give the same result as UISearchFoldChar, which folded the query. The subtraction wraps for
// units below 'A', so one comparison tests both ends of A to Z.
inline char16_t FoldUnit(QChar C) {
  const char16_t u = C.unicode();
  if (u < 0x80) return char16_t(u - u'A') < 26 ? char16_t(u + 0x20) : u;
  return UISearchFoldChar(C).unicode();
}

// Matching position p (0-based) earns 16, 20 more at a word start, 16 more at the first position.
inline int CharScore(const QChar* AText, int AP) {
  if (AP == 0) return 52;
  const QChar prev = AText[AP - 1], cur = AText[AP];
  // Same rule as UISearchIsWordStart with a 0-based position. It needs the unfolded text, since
  // folding removes the capitals that mark a start.
  const bool start = IsLetterOrDigit(prev) ? cur.isUpper() && prev.isLower() : IsLetterOrDigit(cur);
  return start ? 36 : 16;
}

// The query's characters occur in the folded text in order.
inline bool HoldsInOrder(const char16_t* AText, int AN, const char16_t* AQuery, int AM) {
  // Taking the earliest place for each character is enough to decide whether an alignment exists;
  // which one is best is left to Align.
  int p = 0;
  for (int k = 0; k < AM; ++k) {
    const qsizetype at = QStringView(AText + p, AN - p).indexOf(QChar(AQuery[k]));
    if (at < 0) return false;
    p += static_cast<int>(at) + 1;
  }
  return true;
}

}  // namespace

void TUISearchMatcher::SetQuery(const QString& AQuery) {
  FRaw = AQuery;
  const QString q = UISearchPrepareQuery(AQuery);
  FQuery.assign(q.utf16(), q.utf16() + q.size());
}

// The best alignment of the query over a folded text that holds it in order.
// Only the positions where a query character matches are kept, row by row;
// the gap penalty stops growing 11 positions back, so all earlier cells of
// the previous row share one running maximum (the smallest position among
// equals) and only the last ten are looked at one by one. Candidates are met
// in increasing position and only a strictly larger one wins, which is the
// plain scorer's choice among equals.
int TUISearchMatcher::Align(const char16_t* t, const QChar* raw, int n, TUISearchRanges* ARanges) {
  // Needs a query of at least one character, and t and raw of the same length n. FCells holds one
  // cell per match, and the cells of query character i lie from FRowStart[i] up to FRowStart[i +
  // 1].
  const int m = static_cast<int>(FQuery.size());
  const char16_t* q = FQuery.data();
  FCells.clear();
  FRowStart.resize(std::size_t(m) + 1);
  FRowStart[0] = 0;
  // A late start costs one point per position, at most 8. Back = -1 marks the first query
  // character and ends the walk back through the cells.
  for (int p = 0; p < n; ++p)
    if (t[p] == q[0]) FCells.push_back({p, CharScore(raw, p) - std::min(p, 8), -1});
  FRowStart[1] = static_cast<int>(FCells.size());
  for (int i = 1; i < m; ++i) {
    const int prevBegin = FRowStart[std::size_t(i - 1)], prevEnd = FRowStart[std::size_t(i)];
    if (prevBegin == prevEnd) return 0;
    // far only moves forward while p grows, so each cell of the previous row enters the running
    // maximum once instead of being compared again for each p.
    int far = prevBegin, farBest = kSentinel, farCell = -1;
    // Query character i has i characters before it, so it cannot match earlier than position i.
    for (int p = i; p < n; ++p) {
      if (t[p] != q[i]) continue;
      while (far < prevEnd && FCells[std::size_t(far)].Pos <= p - 11) {
        if (farCell < 0 || FCells[std::size_t(far)].Score > farBest) {
          farBest = FCells[std::size_t(far)].Score;
          farCell = far;
        }
        ++far;
      }
      // 20 is the full gap penalty: 2 for each of the 10 characters skipped between positions 11
      // apart.
      int best = farCell >= 0 ? farBest - 20 : kSentinel, bestCell = farCell;
      for (int k = far; k < prevEnd && FCells[std::size_t(k)].Pos < p; ++k) {
        const TCell& c = FCells[std::size_t(k)];
        // A direct neighbour earns 28, a gap costs 2 per skipped character. For "ok" in "Open
        // Kit", o scores 52 at position 0; k at position 5 skips 4, so 52 - 8 + 36 = 80.
        const int cand = c.Pos == p - 1 ? c.Score + 28 : c.Score - 2 * (p - c.Pos - 1);
        if (bestCell < 0 || cand > best) {
          best = cand;
          bestCell = k;
        }
      }
      // A match with no earlier cell to follow is left out, so each stored chain covers the query
      // from its first character.
      if (bestCell >= 0) FCells.push_back({p, best + CharScore(raw, p), bestCell});
    }
    FRowStart[std::size_t(i) + 1] = static_cast<int>(FCells.size());
  }
  const int lastBegin = FRowStart[std::size_t(m) - 1], lastEnd = FRowStart[std::size_t(m)];
  int end = -1;
  for (int k = lastBegin; k < lastEnd; ++k)
    if (end < 0 || FCells[std::size_t(k)].Score > FCells[std::size_t(end)].Score) end = k;
  if (end < 0) return 0;
  // 0 means no match, so a poor alignment is raised to 1: a far match inside a word costs 20 and
  // earns 16, and enough of them push the sum below zero. Equal lengths mean the query is the
  // whole text and add 40, so "ab" in "ab" gives 52 + 28 + 16 + 40 = 136.
  const int score = std::max(1, FCells[std::size_t(end)].Score + (m == n ? 40 : 0));
  if (ARanges) {
    // Back from the end; the runs come out last first.
    for (int k = end; k >= 0; k = FCells[std::size_t(k)].Back) {
      const int p = FCells[std::size_t(k)].Pos;
      // Ranges count from 1, so the run that begins right after p has Start p + 2 and grows to the
      // left. Matches at 0, 1 and 4 give {5,1} and {2,1}, the latter growing to {1,2}; reversed,
      // that is {1,2}, {5,1}.
      if (!ARanges->empty() && ARanges->back().Start == p + 2) {
        --ARanges->back().Start;
        ++ARanges->back().Count;
      } else {
        ARanges->push_back({p + 1, 1});
      }
    }
    std::reverse(ARanges->begin(), ARanges->end());
  }
  return score;
}

int TUISearchMatcher::Score(QStringView AText, TUISearchRanges* ARanges) {
  // Cleared before the early returns, so a caller reusing its list doesn't keep the ranges of an
  // earlier text.
  if (ARanges) ARanges->clear();
  const int m = static_cast<int>(FQuery.size());
  // An empty query matches any text with the lowest score and highlights nothing.
  if (m == 0) return 1;
  const int n = static_cast<int>(AText.size());
  if (n == 0 || m > n) return 0;
  const QChar* raw = AText.data();
  const char16_t* q = FQuery.data();
  // Fold and test that the query occurs in order, in one pass.
  FFold.resize(std::size_t(n));
  char16_t* t = FFold.data();
  int k = 0;
  for (int p = 0; p < n; ++p) {
    t[p] = FoldUnit(raw[p]);
    if (t[p] == q[k] && ++k == m) {
      // The rest is folded as well, because a later occurrence may score better than the first one
      // found and Align looks at the whole text.
      for (int r = p + 1; r < n; ++r) t[r] = FoldUnit(raw[r]);
      return Align(t, raw, n, ARanges);
    }
  }
  return 0;
}

int TUISearchMatcher::ScoreJoined(QStringView APrefix, QStringView AText, TUISearchRanges* ARanges) {
  // The space is added even for an empty prefix, and the ranges count in the joined text: after a
  // prefix of 4 characters, the text's first character is position 6.
  FJoin.resize(std::size_t(APrefix.size() + 1 + AText.size()));
  QChar* d = FJoin.data();
  std::copy(APrefix.begin(), APrefix.end(), d);
  d[APrefix.size()] = QLatin1Char(' ');
  std::copy(AText.begin(), AText.end(), d + APrefix.size() + 1);
  return Score(QStringView(FJoin.data(), qsizetype(FJoin.size())), ARanges);
}

// Gives the better of two scores, the text alone and prefix, space and text together, without
// ranges.
int TUISearchMatcher::ScoreBest(QStringView APrefix, QStringView AText, QStringView AFolded) {
  const int m = static_cast<int>(FQuery.size());
  if (m == 0) return 1;
  // The text is the tail of the joined text: one fold serves both.
  const int L = APrefix.isEmpty() ? -1 : static_cast<int>(APrefix.size());
  const int nt = static_cast<int>(AText.size()), n = L + 1 + nt;
  if (m > n) return 0;
  const char16_t* t = nullptr;
  // Only the length is compared. The caller must pass the fold of exactly this prefix, a space and
  // this text, and renew it when either changes.
  if (AFolded.size() == n) {
    t = AFolded.utf16();
  } else {
    FFold.resize(std::size_t(n));
    char16_t* f = FFold.data();
    for (int p = 0; p < L; ++p) f[p] = FoldUnit(APrefix[p]);
    if (L >= 0) f[L] = u' ';
    for (int p = 0; p < nt; ++p) f[L + 1 + p] = FoldUnit(AText[p]);
    t = f;
  }
  const char16_t* q = FQuery.data();
  if (!HoldsInOrder(t, n, q, m)) return 0;  // nor in the text alone
  if (L < 0) return Align(t, AText.data(), nt, nullptr);
  // Scored from its own first character, so a prefix doesn't cost the text its opening bonus: "o"
  // gives 52 in "Open", but only 36 - 5 = 31 in "File Open".
  const int alone = HoldsInOrder(t + L + 1, nt, q, m) ? Align(t + L + 1, AText.data(), nt, nullptr) : 0;
  // Align finds word starts in the unfolded text, so that has to be joined too, even when the fold
  // was handed in.
  FJoin.resize(std::size_t(n));
  QChar* d = FJoin.data();
  std::copy(APrefix.begin(), APrefix.end(), d);
  d[L] = QLatin1Char(' ');
  std::copy(AText.begin(), AText.end(), d + L + 1);
  return std::max(alone, Align(t, d, n, nullptr));
}

int UISearchFuzzyScore(const QString& AQuery, const QString& AText, TUISearchRanges& ARanges) {
  // Providers score every item against the same query: keep it prepared.
  thread_local TUISearchMatcher matcher;
  // Each thread has its own matcher, so providers scoring on different threads don't share the
  // query or the working buffers.
  if (matcher.Query() != AQuery) matcher.SetQuery(AQuery);
  return matcher.Score(AText, &ARanges);
}

// ---- Best hits -----------------------------------------------------------------

bool TUISearchBest::Before(const TEntry& A, const TEntry& B) {
  // Higher score first, then the shorter title, then the earlier item. Distinct indices make the
  // order total, so the result doesn't depend on how the sort treats equals.
  if (A.Score != B.Score) return A.Score > B.Score;
  if (A.Length != B.Length) return A.Length < B.Length;
  return A.Index < B.Index;
}

void TUISearchBest::Offer(int AIndex, int AScore, int ATitleLength) {
  const TEntry e{AScore, ATitleLength, AIndex};
  // Without a limit everything is kept and no heap order is needed.
  if (FMax <= 0 || static_cast<int>(FHeap.size()) < FMax) {
    FHeap.push_back(e);
    if (FMax > 0) std::push_heap(FHeap.begin(), FHeap.end(), Before);
    return;
  }
  // With Before as the comparison, the front of the heap is the worst entry kept. With a limit of
  // 2 and scores 50, 30, 40, the 30 is in front and gives way to the 40; an entry that doesn't
  // beat the front is dropped.
  if (!Before(e, FHeap.front())) return;
  std::pop_heap(FHeap.begin(), FHeap.end(), Before);
  FHeap.back() = e;
  std::push_heap(FHeap.begin(), FHeap.end(), Before);
}

std::vector<int> TUISearchBest::Indices() const {
  std::vector<int> r;
  r.reserve(FHeap.size());
  for (const TEntry& e : FHeap) r.push_back(e.Index);
  // The survivors come back in item order, not by rank; ordering by score is left to a later sort.
  std::sort(r.begin(), r.end());
  return r;
}

void UISearchSortHits(TUISearchHits& AHits) {
  if (AHits.size() < 2) return;
  // Positions are sorted instead of the hits, which lets the original place break ties and moves
  // each hit only once into the result.
  std::vector<std::size_t> idx(AHits.size());
  std::iota(idx.begin(), idx.end(), std::size_t(0));
  std::sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    const TUISearchHit &x = AHits[a], &y = AHits[b];
    if (x.Score != y.Score) return x.Score > y.Score;
    if (x.Title.size() != y.Title.size()) return x.Title.size() < y.Title.size();
    return a < b;
  });
  TUISearchHits sorted;
  sorted.reserve(AHits.size());
  for (std::size_t i : idx) sorted.push_back(std::move(AHits[i]));
  AHits = std::move(sorted);
}

QString UISearchFormat(const QString& AFormat, const QString& AArg) {
  QString r;
  r.reserve(AFormat.size() + AArg.size());
  for (qsizetype i = 0; i < AFormat.size(); ++i) {
    const QChar c = AFormat[i];
    if (c != QLatin1Char('%')) {
      r += c;
      continue;
    }
    // A '%' at the very end yields a null character here and so ends in the exception, like an
    // unknown letter after '%'. Only %s, %S and %% are accepted.
    const QChar next = i + 1 < AFormat.size() ? AFormat[i + 1] : QChar();
    if (next == QLatin1Char('s') || next == QLatin1Char('S'))
      r += AArg;
    else if (next == QLatin1Char('%'))
      r += QLatin1Char('%');
    else
      throw EConvertError(QStringLiteral("Formato inválido ou incompatível com o argumento: \"%1\"").arg(AFormat));
    ++i;
  }
  return r;
}

// ---- The search ----------------------------------------------------------------

TUICommandSearch::TUICommandSearch() = default;

TUICommandSearch::~TUICommandSearch() {
  // Cancelled first, so a delivery still queued finds the flag set and doesn't touch the destroyed
  // search.
  DropToken();
  FProviders.clear();
}

void TUICommandSearch::DropToken() {
  // Deliveries share ownership of the token, so its flag can still be read after the search has
  // let go of it.
  if (FCancel) FCancel->Cancel();
  FCancel.reset();
}

void TUICommandSearch::AddProvider(IUICommandSearchProviderPtr AProvider) {
  // Null and repeated providers are ignored. The order of adding is the order of the groups, and a
  // change here shows only with the next Run.
  if (!AProvider || std::find(FProviders.begin(), FProviders.end(), AProvider) != FProviders.end()) return;
  FProviders.push_back(std::move(AProvider));
}

void TUICommandSearch::RemoveProvider(const IUICommandSearchProviderPtr& AProvider) {
  auto it = std::find(FProviders.begin(), FProviders.end(), AProvider);
  if (it != FProviders.end()) FProviders.erase(it);
}

void TUICommandSearch::SetFallback(const TUISearchHit& AHit) {
  // The title is a format for UISearchFormat: BuildRows puts the trimmed query in place of %s.
  FFallback = AHit;
  FHasFallback = true;
}

void TUICommandSearch::ClearFallback() {
  FFallback = TUISearchHit();
  FHasFallback = false;
}

void TUICommandSearch::SetGroupHits(int AGroup, const TUISearchHits& AHits) {
  // AGroup must be a valid group. A maximum of 0 or less keeps all hits.
  const int n = static_cast<int>(AHits.size());
  const int keep = FMaxResults > 0 ? std::min(n, FMaxResults) : n;
  TUISearchHits hits;
  hits.reserve(std::size_t(keep));
  if (FQuery.trimmed().isEmpty()) {
    // A blank query keeps the provider's order.
    hits.assign(AHits.begin(), AHits.begin() + keep);
  } else {
    // Only the hits that survive the cut are ordered, copied and highlighted;
    // the order is total, so this is the full sort cut short.
    std::vector<int> idx(static_cast<std::size_t>(n));
    std::iota(idx.begin(), idx.end(), 0);
    const auto before = [&](int a, int b) {
      const TUISearchHit &x = AHits[std::size_t(a)], &y = AHits[std::size_t(b)];
      if (x.Score != y.Score) return x.Score > y.Score;
      if (x.Title.size() != y.Title.size()) return x.Title.size() < y.Title.size();
      return a < b;
    };
    std::partial_sort(idx.begin(), idx.begin() + keep, idx.end(), before);
    TUISearchMatcher matcher(FQuery);
    for (int k = 0; k < keep; ++k) {
      hits.push_back(AHits[std::size_t(idx[std::size_t(k)])]);
      // Ranges set by the provider are kept. Otherwise the title is matched here, and it stays
      // without highlight if it doesn't hold the query, as when the provider matched something
      // else.
      if (hits.back().Ranges.empty()) matcher.Score(hits.back().Title, &hits.back().Ranges);
    }
  }
  FGroups[std::size_t(AGroup)].Hits = std::move(hits);
}

void TUICommandSearch::Run(const QString& AQuery) {
  // The old token is cancelled before anything is reset, so no earlier delivery can write into the
  // new groups.
  DropToken();
  FQuery = AQuery;
  ++FGeneration;
  FCancel = std::make_shared<TUISearchCancelToken>();
  FUserMoved = false;
  FGroups.clear();
  FGroups.resize(FProviders.size());
  // Keeps DeliverHits from building rows while only some providers have been asked; the rows are
  // built once at the end.
  FRunning = true;
  try {
    // A provider may remove itself while answering: walk a copy.
    const auto providers = FProviders;
    for (std::size_t i = 0; i < providers.size() && i < FGroups.size(); ++i) {
      const auto& prov = providers[i];
      FGroups[i].Name = prov->GroupName();
      FGroups[i].IconSvg = prov->GroupIconSvg();
      if (auto* async = dynamic_cast<IUIAsyncSearchProvider*>(prov.get())) {
        // Set before the call, because a provider may deliver from within Search, and that
        // delivery clears the flag.
        FGroups[i].Pending = true;
        async->Search(AQuery, FMaxResults, FCancel, MakeDeliver(int(i), FGeneration, FCancel));
      } else {
        SetGroupHits(int(i), prov->Search(AQuery, FMaxResults));
      }
    }
  } catch (...) {
    // Reset before rethrowing, or later deliveries from providers already started would never
    // rebuild the rows.
    FRunning = false;
    // The groups were reset: no row may keep pointing at the old hits.
    FRows.clear();
    FSelected = -1;
    // Groups that did answer are still shown. Building can throw as well, for example on a bad
    // fallback format, and then the list stays empty so that the first exception is the one passed
    // on.
    try {
      BuildRows(false);
    } catch (...) {
      FRows.clear();
      FSelected = -1;
    }
    throw;
  }
  FRunning = false;
  BuildRows(false);
}

TUISearchDeliverProc TUICommandSearch::MakeDeliver(int AGroup, int AGeneration, IUISearchCancelPtr ACancel) {
  // Runs on any thread: reads only what it captured and the token's flag. The
  // token of a query is cancelled before its search moves on or goes away, so
  // a queued delivery that finds it not cancelled still has its search.
  return [this, AGroup, AGeneration, ACancel](const TUISearchHits& AHits) {
    if (!ACancel || ACancel->Cancelled()) return;
    if (IsMainThread()) {
      DeliverHits(AGroup, AGeneration, AHits);
      return;
    }
    // The hits are copied, since the reference may not outlive the provider's call. The token is
    // checked again when the queued call runs, because the query may have changed in the meantime.
    QueueOnMainThread([this, AGroup, AGeneration, ACancel, hits = AHits] {
      if (ACancel->Cancelled()) return;
      DeliverHits(AGroup, AGeneration, hits);
    });
  };
}

void TUICommandSearch::DeliverHits(int AGroup, int AGeneration, const TUISearchHits& AHits) {
  // Cancel and Run raise the generation, so an answer to an earlier query stops here. A further
  // delivery for the same query replaces the group's hits.
  if (AGeneration != FGeneration || AGroup < 0 || AGroup >= GroupCount()) return;
  SetGroupHits(AGroup, AHits);
  FGroups[std::size_t(AGroup)].Pending = false;
  if (!FRunning) BuildRows(true);
}

void TUICommandSearch::Cancel() {
  // Hits already delivered stay; only the waiting ends. OnChange isn't called, so the caller has
  // to redraw.
  DropToken();
  ++FGeneration;
  for (auto& g : FGroups) g.Pending = false;
  BuildRows(false);
}

int TUICommandSearch::ShownHitCount(int AGroup) const {
  if (AGroup < 0 || AGroup >= GroupCount()) return 0;
  const TUISearchGroup& g = FGroups[std::size_t(AGroup)];
  const int n = static_cast<int>(g.Hits.size());
  // A limit of 0 shows everything. With 12 hits and a limit of 5, 5 are shown and HiddenCount
  // gives 7 until the group is expanded.
  if (g.Expanded || FGroupLimit == 0) return n;
  return std::min(n, FGroupLimit);
}

int TUICommandSearch::HiddenCount(int AGroup) const {
  if (AGroup < 0 || AGroup >= GroupCount()) return 0;
  return static_cast<int>(FGroups[std::size_t(AGroup)].Hits.size()) - ShownHitCount(AGroup);
}

int TUICommandSearch::TotalHits() const {
  int n = 0;
  for (const auto& g : FGroups) n += static_cast<int>(g.Hits.size());
  return n;
}

bool TUICommandSearch::IsPending() const {
  return std::any_of(FGroups.begin(), FGroups.end(), [](const TUISearchGroup& g) { return g.Pending; });
}

bool TUICommandSearch::IsSelectable(int ARow) const {
  if (ARow < 0 || ARow >= RowCount()) return false;
  const auto k = FRows[std::size_t(ARow)].Kind;
  return k == TUISearchRowKind::srkHit || k == TUISearchRowKind::srkMore;
}

TUISearchHit TUICommandSearch::HitAt(int ARow) const {
  if (ARow < 0 || ARow >= RowCount()) return {};
  const TUISearchRow& r = FRows[std::size_t(ARow)];
  if (r.Kind != TUISearchRowKind::srkHit) return {};
  // Group -1 marks the fallback row, whose hit belongs to no provider and is kept apart.
  if (r.Group < 0) return FFallbackHit;
  return FGroups[std::size_t(r.Group)].Hits[std::size_t(r.Hit)];
}

int TUICommandSearch::HeaderRow(int AGroup) const {
  for (int i = 0; i < RowCount(); ++i)
    if (FRows[std::size_t(i)].Kind == TUISearchRowKind::srkHeader && FRows[std::size_t(i)].Group == AGroup) return i;
  return -1;
}

void TUICommandSearch::BuildRows(bool ANotify) {
  bool remembered = false;
  TUISearchRow keep;
  // Only a selection the user made is carried over; otherwise it follows the best hit as groups
  // arrive. What is remembered is the row's place in its group, not the hit shown there.
  if (FUserMoved && IsSelectable(FSelected)) {
    keep = FRows[std::size_t(FSelected)];
    remembered = true;
  }
  FRows.clear();
  FSelected = -1;
  for (int g = 0; g < GroupCount(); ++g) {
    const TUISearchGroup& grp = FGroups[std::size_t(g)];
    // A finished group without hits leaves no trace, not even a header.
    if (grp.Hits.empty() && !grp.Pending) continue;
    if (ShowsHeaders() && !grp.Name.isEmpty()) FRows.push_back({TUISearchRowKind::srkHeader, g, -1});
    const int shown = ShownHitCount(g);
    for (int h = 0; h < shown; ++h) FRows.push_back({TUISearchRowKind::srkHit, g, h});
    if (grp.Pending && grp.Hits.empty())
      FRows.push_back({TUISearchRowKind::srkPending, g, -1});
    else if (shown < static_cast<int>(grp.Hits.size()))
      FRows.push_back({TUISearchRowKind::srkMore, g, -1});
  }
  const QString trimmed = FQuery.trimmed();
  // Waits until no group is pending, so the fallback doesn't flash up before slower providers have
  // answered.
  if (FHasFallback && !trimmed.isEmpty() && TotalHits() == 0 && !IsPending()) {
    FFallbackHit = FFallback;
    // Ranges would refer to the format and not to the finished title.
    FFallbackHit.Ranges.clear();
    FFallbackHit.Title = UISearchFormat(FFallback.Title, trimmed);
    FRows.push_back({TUISearchRowKind::srkHit, -1, 0});
  }
  if (remembered) {
    auto it = std::find(FRows.begin(), FRows.end(), keep);
    if (it != FRows.end()) FSelected = static_cast<int>(it - FRows.begin());
  }
  if (FSelected < 0) FSelected = DefaultSelection();
  // Called last, when rows and selection agree, since the listener may read both.
  if (ANotify && OnChange) OnChange(this);
}

int TUICommandSearch::DefaultSelection() const {
  // Starting at -1 lets hits with score 0 be chosen. Only a larger score wins, so of 40, 70, 70
  // the second row is selected.
  int best = -1, bestScore = -1;
  for (int i = 0; i < RowCount(); ++i) {
    if (FRows[std::size_t(i)].Kind != TUISearchRowKind::srkHit) continue;
    const TUISearchRow& r = FRows[std::size_t(i)];
    const int score = r.Group < 0 ? FFallbackHit.Score : FGroups[std::size_t(r.Group)].Hits[std::size_t(r.Hit)].Score;
    if (score > bestScore) {
      bestScore = score;
      best = i;
    }
  }
  if (best >= 0) return best;
  for (int i = 0; i < RowCount(); ++i)
    if (IsSelectable(i)) return i;
  return -1;
}

void TUICommandSearch::SetSelected(int AValue) {
  // Headers, pending lines and rows out of range are ignored, and the old selection stays.
  if (!IsSelectable(AValue)) return;
  FSelected = AValue;
  FUserMoved = true;
}

void TUICommandSearch::Expand(int AGroup) {
  if (AGroup < 0 || AGroup >= GroupCount() || FGroups[std::size_t(AGroup)].Expanded) return;
  // The number shown so far is also the index of the first hidden hit: with a limit of 5, hit 5,
  // the sixth, is selected after expanding.
  const int count = ShownHitCount(AGroup);
  FGroups[std::size_t(AGroup)].Expanded = true;
  // Switched off so that BuildRows doesn't look for the "more" row, which is gone once the group
  // is expanded; set again below to hold the new selection against later deliveries.
  FUserMoved = false;
  BuildRows(false);
  auto it = std::find(FRows.begin(), FRows.end(), TUISearchRow{TUISearchRowKind::srkHit, AGroup, count});
  if (it != FRows.end()) FSelected = static_cast<int>(it - FRows.begin());
  FUserMoved = true;
  if (OnChange) OnChange(this);
}

bool TUICommandSearch::MoveSelection(int ADelta) {
  if (ADelta == 0 || FRows.empty()) return false;
  // With nothing selected, the first move only picks the default row, whatever the distance.
  if (!IsSelectable(FSelected)) {
    FSelected = DefaultSelection();
    return FSelected >= 0;
  }
  const int old = FSelected, step = ADelta > 0 ? 1 : -1;
  int remaining = ADelta > 0 ? ADelta : -ADelta;
  int at = FSelected;
  // Rows that can't be selected don't count as steps, and the move stops at the last one it can
  // reach: a delta of 3 with two selectable rows below goes down 2. It doesn't wrap, unlike
  // NextGroup.
  for (int i = FSelected + step; i >= 0 && i < RowCount() && remaining > 0; i += step)
    if (IsSelectable(i)) {
      at = i;
      --remaining;
    }
  FSelected = at;
  FUserMoved = true;
  return FSelected != old;
}

bool TUICommandSearch::NextGroup(int ADelta) {
  // Collects the first selectable row of each group. first is needed because group 0 equals the
  // initial prevGroup and would otherwise be missed.
  std::vector<int> starts;
  int prevGroup = 0;
  bool first = true;
  for (int i = 0; i < RowCount(); ++i) {
    if (!IsSelectable(i)) continue;
    const int g = FRows[std::size_t(i)].Group;
    if (first || g != prevGroup) starts.push_back(i);
    first = false;
    prevGroup = g;
  }
  if (starts.empty()) return false;
  int cur = 0;  // the first start when the selection lies before every start
  for (int k = 0; k < static_cast<int>(starts.size()); ++k)
    if (FSelected >= 0 && starts[std::size_t(k)] <= FSelected) cur = k;
  const int n = static_cast<int>(starts.size());
  // Only the sign of ADelta counts, and the ends wrap; adding n keeps the remainder from going
  // negative. With starts 1, 5, 9 and row 6 selected, forward goes to 9 and back to 1, not to the
  // start of its own group.
  const int next = ADelta >= 0 ? (cur + 1) % n : (cur - 1 + n) % n;
  const int old = FSelected;
  FSelected = starts[std::size_t(next)];
  FUserMoved = true;
  return FSelected != old;
}

bool TUICommandSearch::Activate(TUISearchHit& AHit) {
  // Emptied first, so a result of false never leaves an old hit with the caller.
  AHit = TUISearchHit();
  if (!IsSelectable(FSelected)) return false;
  const TUISearchRow r = FRows[std::size_t(FSelected)];
  if (r.Kind == TUISearchRowKind::srkHit) {
    AHit = HitAt(FSelected);
    return true;
  }
  // A "more" row opens its group and returns false: there is nothing to run, and the list has
  // changed instead.
  Expand(r.Group);
  return false;
}
