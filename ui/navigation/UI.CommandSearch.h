#pragma once
// The search model behind the command palette: one query sent to a list of
// providers, each provider's hits kept as a group, the groups flattened into
// visible rows with a keyboard selection. Providers answer at once or later,
// from any thread; late answers to an old query are dropped. Also the fuzzy
// scorer that ranks a text against a query. Nothing here draws.
#include <QString>
#include <QStringView>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Exception.h"

// One highlighted run of a title; Start is 1-based.
struct TUISearchRange {
  int Start = 0;
  int Count = 0;
  bool operator==(const TUISearchRange&) const = default;
};
using TUISearchRanges = std::vector<TUISearchRange>;

struct TUISearchHit {
  QString ID;
  QString Title;
  QString Subtitle;
  QString IconSvg;
  QString Shortcut;
  std::function<void()> Action;
  int Score = 0;
  TUISearchRanges Ranges;
};
using TUISearchHits = std::vector<TUISearchHit>;

enum class TUISearchRowKind { srkHeader, srkHit, srkMore, srkPending };

struct TUISearchRow {
  TUISearchRowKind Kind = TUISearchRowKind::srkHeader;
  int Group = -1;  // -1 for the fallback hit
  int Hit = -1;
  bool operator==(const TUISearchRow&) const = default;
};

struct TUISearchGroup {
  QString Name;
  QString IconSvg;
  TUISearchHits Hits;
  bool Expanded = false;
  bool Pending = false;
};

class IUISearchCancel {
 public:
  virtual ~IUISearchCancel() = default;
  // Read from any thread.
  virtual bool Cancelled() const = 0;
};
using IUISearchCancelPtr = std::shared_ptr<IUISearchCancel>;

class TUISearchCancelToken final : public IUISearchCancel {
 public:
  bool Cancelled() const override { return FCancelled.load(std::memory_order_acquire); }
  void Cancel() { FCancelled.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> FCancelled{false};
};

using TUISearchDeliverProc = std::function<void(const TUISearchHits& AHits)>;

class IUICommandSearchProvider {
 public:
  virtual ~IUICommandSearchProvider() = default;
  virtual QString GroupName() = 0;
  virtual QString GroupIconSvg() = 0;
  // Synchronous answer; Score filled, Ranges may be left empty.
  virtual TUISearchHits Search(const QString& AQuery, int AMaxResults) = 0;
};
using IUICommandSearchProviderPtr = std::shared_ptr<IUICommandSearchProvider>;

// A provider that answers later also implements this; only this Search is
// then called. ADeliver may be called from any thread, also before returning.
class IUIAsyncSearchProvider {
 public:
  virtual ~IUIAsyncSearchProvider() = default;
  virtual void Search(const QString& AQuery, int AMaxResults, IUISearchCancelPtr ACancel,
                      TUISearchDeliverProc ADeliver) = 0;
};

class TUICommandSearch {
 public:
  TUICommandSearch();
  ~TUICommandSearch();
  TUICommandSearch(const TUICommandSearch&) = delete;
  TUICommandSearch& operator=(const TUICommandSearch&) = delete;

  void AddProvider(IUICommandSearchProviderPtr AProvider);
  void RemoveProvider(const IUICommandSearchProviderPtr& AProvider);
  int ProviderCount() const { return static_cast<int>(FProviders.size()); }
  void SetFallback(const TUISearchHit& AHit);
  void ClearFallback();

  void Run(const QString& AQuery);
  void Cancel();
  void Expand(int AGroup);

  int RowCount() const { return static_cast<int>(FRows.size()); }
  TUISearchRow Row(int AIndex) const { return FRows[static_cast<std::size_t>(AIndex)]; }
  int GroupCount() const { return static_cast<int>(FGroups.size()); }
  TUISearchGroup Group(int AIndex) const { return FGroups[static_cast<std::size_t>(AIndex)]; }
  TUISearchHit HitAt(int ARow) const;
  int HeaderRow(int AGroup) const;
  int ShownHitCount(int AGroup) const;
  int HiddenCount(int AGroup) const;
  int TotalHits() const;
  bool IsPending() const;
  bool IsSelectable(int ARow) const;
  bool ShowsHeaders() const { return ProviderCount() > 1; }
  bool MoveSelection(int ADelta);
  bool NextGroup(int ADelta);
  bool Activate(TUISearchHit& AHit);
  TUISearchDeliverProc MakeDeliver(int AGroup, int AGeneration, IUISearchCancelPtr ACancel);

  int Selected() const { return FSelected; }
  void SetSelected(int AValue);
  QString Query() const { return FQuery; }
  int GroupLimit() const { return FGroupLimit; }
  void SetGroupLimit(int AValue) { FGroupLimit = AValue < 0 ? 0 : AValue; }
  int MaxResults() const { return FMaxResults; }
  void SetMaxResults(int AValue) { FMaxResults = AValue; }
  int Generation() const { return FGeneration; }

  // Told when the rows changed outside Run (a late answer, an expanded group).
  std::function<void(TUICommandSearch* ASender)> OnChange;

 private:
  void SetGroupHits(int AGroup, const TUISearchHits& AHits);
  void DeliverHits(int AGroup, int AGeneration, const TUISearchHits& AHits);
  void BuildRows(bool ANotify);
  int DefaultSelection() const;
  void DropToken();

  std::vector<IUICommandSearchProviderPtr> FProviders;
  std::vector<TUISearchGroup> FGroups;
  std::vector<TUISearchRow> FRows;
  int FSelected = -1;
  QString FQuery;
  int FGroupLimit = 5;
  int FMaxResults = 50;
  int FGeneration = 0;
  std::shared_ptr<TUISearchCancelToken> FCancel;
  bool FRunning = false;
  bool FUserMoved = false;
  TUISearchHit FFallback;
  bool FHasFallback = false;
  TUISearchHit FFallbackHit;
};

// A query prepared once and scored against many texts: the scores and ranges
// of UISearchFuzzyScore, with the working tables kept between texts so that
// scoring allocates nothing once they have grown.
class TUISearchMatcher {
 public:
  TUISearchMatcher() = default;
  explicit TUISearchMatcher(const QString& AQuery) { SetQuery(AQuery); }
  void SetQuery(const QString& AQuery);
  const QString& Query() const { return FRaw; }
  // The prepared query is empty: every text scores 1.
  bool IsBlank() const { return FQuery.empty(); }
  // ARanges, when given, gets the highlighted runs.
  int Score(QStringView AText, TUISearchRanges* ARanges = nullptr);
  // Score of APrefix + " " + AText, without building that text for the caller.
  int ScoreJoined(QStringView APrefix, QStringView AText, TUISearchRanges* ARanges = nullptr);
  // The higher of Score(AText) and, with a prefix, ScoreJoined(APrefix, AText):
  // how a command with a category ranks. One fold serves both; AFolded, when
  // given, is that fold kept from before (UISearchFold of the joined text, or
  // of AText alone without a prefix).
  int ScoreBest(QStringView APrefix, QStringView AText, QStringView AFolded = QStringView());

 private:
  // A matched position of one query character and the best score ending there.
  struct TCell {
    int Pos, Score, Back;  // Back: the cell of the previous character
  };
  int Align(const char16_t* AFold, const QChar* ARaw, int AN, TUISearchRanges* ARanges);

  QString FRaw;
  std::vector<char16_t> FQuery;  // folded, white space removed
  std::vector<char16_t> FFold;
  std::vector<QChar> FJoin;
  std::vector<TCell> FCells;
  std::vector<int> FRowStart;
};

// The best hits of a stream in the search's order (score descending, then the
// shorter title, then the earlier item), at most AMax of them (all when AMax
// is 0 or less). Items are offered with increasing indices.
class TUISearchBest {
 public:
  explicit TUISearchBest(int AMax) : FMax(AMax) {}
  void Offer(int AIndex, int AScore, int ATitleLength);
  // The kept items' indices in item order.
  std::vector<int> Indices() const;

 private:
  struct TEntry {
    int Score, Length, Index;
  };
  static bool Before(const TEntry& A, const TEntry& B);
  int FMax;
  std::vector<TEntry> FHeap;  // the worst kept entry on top
};

QChar UISearchFoldChar(QChar C);
QString UISearchFold(const QString& S);
QString UISearchPrepareQuery(const QString& AQuery);
// AIndex is 1-based; judged on the unfolded text.
bool UISearchIsWordStart(const QString& AText, int AIndex);
int UISearchFuzzyScore(const QString& AQuery, const QString& AText, TUISearchRanges& ARanges);
void UISearchSortHits(TUISearchHits& AHits);
// The fallback title: each "%s" becomes AArg and "%%" a percent sign; any
// other placeholder raises EConvertError.
QString UISearchFormat(const QString& AFormat, const QString& AArg);
