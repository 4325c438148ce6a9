// Ranking a text column: byte keys made once per cell, sorted most
// significant bytes first (eight at a time), so that long shared beginnings
// cost one pass each instead of being read again by every comparison.
#include "UI.DataTable.TextRank.h"

#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// A letter's base and accents from its decomposition (compatibility ones too:
// ª, ĳ, ſ), the first unit decomposed again until it is a base.
QString FullDecomposition(char16_t U) {
  QString d(QChar{U});
  for (QString next; !(next = QChar::decomposition(d.at(0).unicode())).isEmpty();) d = next + d.mid(1);
  return d;
}

// Latin letters with no decomposition, by the letter they are read as.
char16_t UndecomposedBase(char16_t U) {
  switch (U) {
    case u'Æ': case u'æ': return u'a';
    case u'Ð': case u'ð': case u'Đ': case u'đ': return u'd';
    case u'Ħ': case u'ħ': return u'h';
    case u'ı': return u'i';
    case u'ĸ': return u'k';
    case u'Ł': case u'ł': return u'l';
    case u'Ŋ': case u'ŋ': case u'ŉ': return u'n';
    case u'Ø': case u'ø': case u'Œ': case u'œ': return u'o';
    case u'ß': return u's';
    case u'Ŧ': case u'ŧ': return u't';
    default: return 0;
  }
}

// The accents in the order the database's collation gives them.
int MarkIndex(char16_t AMark) {
  static constexpr char16_t kMarks[] = {0x301, 0x300, 0x306, 0x302, 0x30C, 0x30A, 0x308, 0x30B, 0x303,
                                        0x307, 0x327, 0x328, 0x304, 0x30F, 0x311, 0x31B, 0x323, 0x326};
  const auto* at = std::find(std::begin(kMarks), std::end(kMarks), AMark);
  return int(at - std::begin(kMarks));  // an unknown mark after the known ones
}

struct TWeightTable {
  TUITextWeight W[kUITextWeightedUnits];
  TWeightTable() {
    char16_t base[kUITextWeightedUnits];
    for (char16_t u = 0; u < kUITextWeightedUnits; ++u) {
      const QString d = FullDecomposition(u);
      char16_t b = d.at(0).unicode();
      b = b >= u'A' && b <= u'Z' ? char16_t(b + 32) : b;
      if (b < u'a' || b > u'z') b = UndecomposedBase(u);
      base[u] = b;
      W[u].Case = QChar::isUpper(u) || QChar::isTitleCase(u) ? kUITextNoMark + 1 : kUITextNoMark;
      if (!b || u == b || u == b - 32) {
        W[u].Accent = kUITextNoMark;
      } else if (QChar::decompositionTag(u) == QChar::Canonical && d.size() <= 3) {
        W[u].Accent = char16_t(kUITextNoMark + 1 + 20 * MarkIndex(d.at(1).unicode()) +
                               (d.size() == 3 ? 1 + MarkIndex(d.at(2).unicode()) : 0));
      } else {
        W[u].Accent = char16_t(0x1000 + u);  // æ, ø, ª…: after every accent of their letter
      }
    }
    // Other units first, in their order; then the 26 letters; then the other
    // letters in their order. All below the first unit that weighs itself.
    char16_t next = kUITextRunEnd + 1;
    for (char16_t u = 0; u < kUITextWeightedUnits; ++u)
      if (!base[u] && !QChar::isLetter(u)) W[u].Primary = next++;
    for (char16_t u = 0; u < kUITextWeightedUnits; ++u)
      if (base[u]) W[u].Primary = char16_t(next + base[u] - u'a');
    next += 26;
    for (char16_t u = 0; u < kUITextWeightedUnits; ++u)
      if (!base[u] && QChar::isLetter(u)) W[u].Primary = next++;
    Q_ASSERT(next <= kUITextWeightedUnits);
  }
};

}  // namespace

const TUITextWeight* UITextWeightTable() {
  static const TWeightTable table;
  return table.W;
}

namespace {

// One cell in the sort: its key's eight bytes at the current depth, its row,
// and where its key starts. Every key is followed by eight zero bytes, so a
// window may always be read whole.
struct TRankRec {
  quint64 W;
  quint32 Row;
  quint32 Off;
};

inline quint64 LoadWindow(const uchar* p) {
  quint64 w;
  std::memcpy(&w, p, sizeof w);
  return qFromBigEndian(w);
}

constexpr size_t kMinPart = 16384;

size_t PartCount(size_t ACount) {
  static const int kCores = std::clamp(QThread::idealThreadCount(), 1, 8);  // TRankScratch::kMaxParts
  return std::min<size_t>(size_t(kCores), std::max<size_t>(1, ACount / kMinPart));
}

// Runs AFn(begin, end, part) over [0, ACount) cut in PartCount parts, one thread each.
template <class F>
void RunInParts(size_t ACount, F AFn) {
  const size_t parts = PartCount(ACount);
  if (parts <= 1) {
    AFn(size_t(0), ACount, size_t(0));
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(parts - 1);
  size_t p = 1;
  try {
    for (; p < parts; ++p) threads.emplace_back(AFn, ACount * p / parts, ACount * (p + 1) / parts, p);
  } catch (const std::system_error&) {
    // No thread to be had: the parts left run here.
  }
  for (size_t q = p; q < parts; ++q) AFn(ACount * q / parts, ACount * (q + 1) / parts, q);
  AFn(size_t(0), ACount / parts, size_t(0));
  for (std::thread& t : threads) t.join();
}

// Uninitialised room that only grows.
template <class T>
class TRoom {
 public:
  T* Get(size_t ACount) {
    if (ACount > FCap) {
      FCap = ACount + ACount / 4;
      FData.reset(new T[FCap]);
    }
    return FData.get();
  }
  size_t Bytes() const { return FCap * sizeof(T); }

 private:
  std::unique_ptr<T[]> FData;
  size_t FCap = 0;
};

// The buffers of a ranking, kept between rankings: the first touch of a fresh
// page is a fault, and for a big column those cost more than the ranking.
struct TRankScratch {
  static constexpr size_t kMaxParts = 8;
  TRoom<quint32> Off, TextAt;
  TRoom<char16_t> Text;
  TRoom<uchar> Keys, Same, Code;
  TRoom<TRankRec> Recs;
  TRoom<TRankRec> Tmp[kMaxParts];
  TRoom<quint16> Kind[kMaxParts];
  TRoom<uchar> Met[kMaxParts];
  size_t Bytes() const {
    size_t b = Off.Bytes() + TextAt.Bytes() + Text.Bytes() + Keys.Bytes() + Same.Bytes() + Code.Bytes() +
               Recs.Bytes();
    for (size_t p = 0; p < kMaxParts; ++p) b += Tmp[p].Bytes() + Kind[p].Bytes() + Met[p].Bytes();
    return b;
  }
};

class TRankScratchPool {
 public:
  static std::unique_ptr<TRankScratch> Take() {
    TRankScratchPool& p = Current();
    std::lock_guard<std::mutex> lock(p.FLock);
    if (p.FFree.empty()) return std::make_unique<TRankScratch>();
    std::unique_ptr<TRankScratch> s = std::move(p.FFree.back());
    p.FFree.pop_back();
    return s;
  }
  static void Give(std::unique_ptr<TRankScratch> AScratch) {
    constexpr size_t kMaxKeptBytes = size_t(96) << 20;
    if (AScratch->Bytes() > kMaxKeptBytes) return;
    TRankScratchPool& p = Current();
    std::lock_guard<std::mutex> lock(p.FLock);
    if (p.FFree.size() < 2) p.FFree.push_back(std::move(AScratch));
  }

 private:
  static TRankScratchPool& Current() {
    static TRankScratchPool pool;
    return pool;
  }
  std::mutex FLock;
  std::vector<std::unique_ptr<TRankScratch>> FFree;
};

// A part of the records still to be sorted, from a depth of their keys on.
struct TRankGroup {
  size_t Lo, Hi, Depth;
};

class TTextRanker {
 public:
  // AEndMask: the last symbol of a window (one byte, or two for keys of
  // weights). ATmp and AKind: room for the largest group this ranker sorts.
  TTextRanker(const uchar* AArena, quint64 AEndMask, TRankRec* ARecs, uchar* ASameAsPrev, TRankRec* ATmp,
              quint16* AKind, const std::atomic<bool>* ACancel)
      : FArena(AArena),
        FEndMask(AEndMask),
        FRecs(ARecs),
        FSame(ASameAsPrev),
        FTmp(ATmp),
        FKind(AKind),
        FCancel(ACancel) {}

  // Sorts [ALo, AHi), whose windows hold the keys' bytes from ADepth on and
  // which stand in row order, by key and then row; marks the records whose key
  // equals the one before.
  void Sort(size_t ALo, size_t AHi, size_t ADepth) {
    if (AHi - ALo <= kFewToCompare) {
      SortByComparing(ALo, AHi, ADepth);
      return;
    }
    Split(ALo, AHi, ADepth, [this](size_t lo, size_t hi, size_t depth) { Sort(lo, hi, depth); });
  }

  // Orders [ALo, AHi) on its keys' next different window (skipping windows all
  // share) and hands each run of equal windows whose keys go on to
  // AOnRun(lo, hi, depth), its windows loaded at that depth.
  template <class F>
  void Split(size_t ALo, size_t AHi, size_t ADepth, F AOnRun) {
    for (;;) {
      const size_t n = AHi - ALo;
      if (n < 2 || Cancelled()) return;
      if (ADepth > kMaxRadixDepth) {
        SortByComparing(ALo, AHi, ADepth);
        return;
      }
      const quint64 w0 = FRecs[ALo].W;
      size_t i = ALo + 1;
      while (i < AHi && FRecs[i].W == w0) ++i;
      if (i < AHi) break;
      // A beginning shared by all: look further, nothing moves.
      if (Ended(w0)) {
        std::memset(FSame + ALo + 1, 1, n - 1);
        return;
      }
      ADepth += 8;
      Load(ALo, AHi, ADepth);
    }
    if (!PartitionFew(ALo, AHi))
      std::sort(FRecs + ALo, FRecs + AHi,
                [](const TRankRec& a, const TRankRec& b) { return a.W != b.W ? a.W < b.W : a.Row < b.Row; });
    for (size_t lo = ALo; lo < AHi;) {
      size_t hi = lo + 1;
      while (hi < AHi && FRecs[hi].W == FRecs[lo].W) ++hi;
      if (hi - lo > 1) {
        if (Ended(FRecs[lo].W)) {
          std::memset(FSame + lo + 1, 1, hi - lo - 1);
        } else {
          Load(lo, hi, ADepth + 8);
          AOnRun(lo, hi, ADepth + 8);
        }
      }
      lo = hi;
    }
  }

  static constexpr size_t kFewToCompare = 16;

 private:
  // Past this depth a group is sorted by comparing, which needs no recursion.
  static constexpr size_t kMaxRadixDepth = 4096;
  static constexpr int kMaxKinds = 4095;

  // A window whose last symbol is zero holds its key's end (no symbol is zero).
  bool Ended(quint64 W) const { return (W & FEndMask) == 0; }

  bool Cancelled() const { return FCancel && FCancel->load(std::memory_order_relaxed); }

  void Load(size_t ALo, size_t AHi, size_t ADepth) {
    for (size_t i = ALo; i < AHi; ++i) {
      if (i + 8 < AHi) __builtin_prefetch(FArena + FRecs[i + 8].Off + ADepth);
      FRecs[i].W = LoadWindow(FArena + FRecs[i].Off + ADepth);
    }
  }

  // Where a group holds few different windows (the usual case among texts
  // sharing words), a stable distribution by window: no comparison per record.
  // False, with nothing moved, when there are more than kMaxKinds.
  bool PartitionFew(size_t ALo, size_t AHi) {
    const size_t n = AHi - ALo;
    size_t slotCount = 16;
    while (slotCount < 2 * std::min<size_t>(n, kMaxKinds + 1)) slotCount *= 2;
    short slotKind[2 * (kMaxKinds + 1)];
    std::fill_n(slotKind, slotCount, short(-1));
    quint64 kinds[kMaxKinds];
    quint32 count[kMaxKinds];
    int kindCount = 0;
    for (size_t i = ALo; i < AHi; ++i) {
      const quint64 w = FRecs[i].W;
      size_t h = size_t((w * 0x9E3779B97F4A7C15ull) >> 40) & (slotCount - 1);
      for (;;) {
        const short k = slotKind[h];
        if (k < 0) {
          if (kindCount == kMaxKinds) return false;
          kinds[kindCount] = w;
          count[kindCount] = 0;
          slotKind[h] = short(kindCount++);
          break;
        }
        if (kinds[k] == w) break;
        h = (h + 1) & (slotCount - 1);
      }
      const int k = slotKind[h];
      ++count[k];
      FKind[i - ALo] = quint16(k);
    }
    quint16 order[kMaxKinds];
    for (int k = 0; k < kindCount; ++k) order[k] = quint16(k);
    std::sort(order, order + kindCount, [&kinds](quint16 a, quint16 b) { return kinds[a] < kinds[b]; });
    quint32 start[kMaxKinds];
    quint32 at = 0;
    for (int o = 0; o < kindCount; ++o) {
      start[order[o]] = at;
      at += count[order[o]];
    }
    for (size_t i = ALo; i < AHi; ++i) FTmp[start[FKind[i - ALo]]++] = FRecs[i];
    std::memcpy(static_cast<void*>(FRecs + ALo), FTmp, n * sizeof(TRankRec));
    return true;
  }

  int Compare(const TRankRec& A, const TRankRec& B, size_t ADepth) const {
    quint64 a = A.W, b = B.W;
    for (size_t d = ADepth;;) {
      if (a != b) return a < b ? -1 : 1;
      if (Ended(a)) return 0;
      d += 8;
      a = LoadWindow(FArena + A.Off + d);
      b = LoadWindow(FArena + B.Off + d);
    }
  }

  void SortByComparing(size_t ALo, size_t AHi, size_t ADepth) {
    auto less = [this, ADepth](const TRankRec& a, const TRankRec& b) { return Compare(a, b, ADepth) < 0; };
    if (AHi - ALo <= kFewToCompare) {
      for (size_t i = ALo + 1; i < AHi; ++i) {
        const TRankRec x = FRecs[i];
        size_t j = i;
        for (; j > ALo && less(x, FRecs[j - 1]); --j) FRecs[j] = FRecs[j - 1];
        FRecs[j] = x;
      }
    } else {
      std::stable_sort(FRecs + ALo, FRecs + AHi, less);
    }
    for (size_t i = ALo + 1; i < AHi; ++i) FSame[i] = Compare(FRecs[i - 1], FRecs[i], ADepth) == 0;
  }

  const uchar* FArena;
  quint64 FEndMask;
  TRankRec* FRecs;
  uchar* FSame;
  TRankRec* FTmp;
  quint16* FKind;
  const std::atomic<bool>* FCancel;
};

// Ranks by comparing the texts themselves: for columns whose keys cannot be
// bytes (more text than 32-bit offsets reach).
bool RankByComparing(const std::vector<QString>& ACells, bool ADate, std::vector<int>& ARankOf, int& ACount) {
  std::vector<int> rows(ACells.size());
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = int(i);
  auto cmp = [&](int a, int b) {
    return UICompareTextSortKeys(TUITextSortKey(ACells[size_t(a)], ADate), TUITextSortKey(ACells[size_t(b)], ADate));
  };
  std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return cmp(a, b) < 0; });
  ARankOf.assign(ACells.size(), 0);
  int rank = -1;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 || cmp(rows[i - 1], rows[i]) != 0) ++rank;
    ARankOf[size_t(rows[i])] = rank;
  }
  ACount = rank + 1;
  return true;
}

// A key as ranked is At()'s sequence without the no-marks that end its
// accent and case runs: where the letters are equal both texts have runs of
// the same length, and a run cut short reads 1 or the key's end where the
// other has a no-mark or more, so the order stays At()'s.
//
// Writes the key of those units at AKey, ASize bytes a weight (each through
// ACode when one), and returns its length in weights. The case run is first
// written where it would stand with every accent, then moved up.
template <int ASize>
quint32 PutKey(const char16_t* AUnits, quint32 AUnitCount, const TUITextWeight* ATable, const uchar* ACode,
               uchar* AKey) {
  const quint32 m = AUnitCount;
  auto put = [AKey, ACode](quint32 i, char16_t w) {
    if constexpr (ASize == 1) {
      AKey[i] = ACode[w];
    } else {
      const char16_t be = qToBigEndian(w);
      std::memcpy(AKey + 2 * i, &be, 2);
    }
  };
  quint32 accents = 0, cases = 0;
  for (quint32 i = 0; i < m; ++i) {
    const TUITextWeight w = UITextWeightOf(ATable, AUnits[i]);
    put(i, w.Primary);
    put(m + 1 + i, w.Accent);
    put(2 * m + 2 + i, w.Case);
    if (w.Accent != kUITextNoMark) accents = i + 1;
    if (w.Case != kUITextNoMark) cases = i + 1;
  }
  put(m, kUITextRunEnd);
  put(m + 1 + accents, kUITextRunEnd);
  std::memmove(AKey + ASize * (m + 2 + accents), AKey + ASize * (2 * m + 2), ASize * size_t(cases));
  return m + 2 + accents + cases;
}

}  // namespace

bool UIRankTextCells(const std::vector<QString>& ACells, bool ADateColumn, const std::atomic<bool>* ACancel,
                     std::vector<int>& ARankOf, int& ACount) {
  const size_t n = ACells.size();
  struct TScratchReturn {
    std::unique_ptr<TRankScratch> S = TRankScratchPool::Take();
    ~TScratchReturn() { TRankScratchPool::Give(std::move(S)); }
  } scratch;
  // First every key's units in a row (the texts lie scattered over the heap:
  // read them once), and the units met, to give their weights one
  // byte each when few: a byte per unit, as setting bits would make every
  // unit wait for the one before.
  quint32* textAt = scratch.S->TextAt.Get(n + 1);
  quint64 units = 0;
  for (size_t r = 0; r < n; ++r) {
    textAt[r] = quint32(units);
    units += quint64(TUITextSortKey(ACells[r], ADateColumn).Units());
    if (units > 0x3FFFFFF0u) return RankByComparing(ACells, ADateColumn, ARankOf, ACount);
  }
  textAt[n] = quint32(units);
  char16_t* text = scratch.S->Text.Get(size_t(units) + 1);
  const TUITextWeight* table = UITextWeightTable();
  std::vector<uchar*> met(PartCount(n));
  for (size_t part = 0; part < met.size(); ++part) met[part] = scratch.S->Met[part].Get(0x10000);
  RunInParts(n, [&](size_t b, size_t e, size_t part) {
    uchar* seen = met[part];
    std::memset(seen, 0, 0x10000);
    for (size_t r = b; r < e; ++r) {
      if (r + 8 < e) __builtin_prefetch(ACells[r + 8].constData());
      const TUITextSortKey k(ACells[r], ADateColumn);
      char16_t* t = text + textAt[r];
      const quint32 m = textAt[r + 1] - textAt[r];
      if (k.Date) {
        for (quint32 i = 0; i < m; ++i) t[i] = k.Unit(i);
      } else if (m) {
        std::memcpy(t, k.Data, 2 * size_t(m));
      }
      for (quint32 i = 0; i < m; ++i) seen[t[i]] = 1;
    }
  });
  for (size_t part = 1; part < met.size(); ++part)
    for (size_t u = 0; u < 0x10000; ++u) met[0][u] |= met[part][u];
  // The weights of the units met (the no-mark and the end of a run among them).
  uchar* weighs = scratch.S->Code.Get(0x10000);
  std::memset(weighs, 0, 0x10000);
  weighs[kUITextRunEnd] = weighs[kUITextNoMark] = 1;
  for (size_t u = 0; u < 0x10000; ++u) {
    if (!met[0][u]) continue;
    const TUITextWeight w = UITextWeightOf(table, char16_t(u));
    weighs[w.Primary] = weighs[w.Accent] = weighs[w.Case] = 1;
  }
  int kinds = 0;
  for (size_t u = 0; u < 0x10000; ++u) kinds += weighs[u];
  // Few distinct weights (the usual case): each becomes its place among them,
  // from 1 up, which orders as the weight does, and a key takes a byte a
  // weight; else two bytes, big-endian. Every key is followed by eight zero
  // bytes (no weight is zero).
  const int width = kinds <= 255 ? 1 : 2;
  quint32* off = scratch.S->Off.Get(n + 1);
  quint64 total = 0;
  for (size_t r = 0; r < n; ++r) {
    off[r] = quint32(total);
    total += quint64(width) * (3 * quint64(textAt[r + 1] - textAt[r]) + 2) + 8;
    if (total > 0xFFFFFFF0u) return RankByComparing(ACells, ADateColumn, ARankOf, ACount);
  }
  off[n] = quint32(total);
  uchar* keys = scratch.S->Keys.Get(size_t(total) + 8);
  uchar* code = weighs;
  if (width == 1) {
    int next = 0;
    for (size_t u = 0; u < 0x10000; ++u)
      if (code[u]) code[u] = uchar(++next);
  }
  TRankRec* recs = scratch.S->Recs.Get(n);
  RunInParts(n, [&](size_t b, size_t e, size_t) {
    for (size_t r = b; r < e; ++r) {
      uchar* p = keys + off[r];
      const char16_t* t = text + textAt[r];
      const quint32 m = textAt[r + 1] - textAt[r];
      const quint32 len = width == 1 ? PutKey<1>(t, m, table, code, p) : PutKey<2>(t, m, table, nullptr, p);
      std::memset(p + size_t(width) * len, 0, 8);
      recs[r] = TRankRec{LoadWindow(p), quint32(r), off[r]};
    }
  });
  const quint64 endMask = width == 1 ? 0xFF : 0xFFFF;
  uchar* same = scratch.S->Same.Get(n);
  std::memset(same, 0, n);
  TRankScratch& sc = *scratch.S;
  auto ranker = [&](size_t APart, size_t ARoom) {
    return TTextRanker(keys, endMask, recs, same, sc.Tmp[APart].Get(ARoom), sc.Kind[APart].Get(ARoom), ACancel);
  };
  const size_t parts = PartCount(n);
  if (parts <= 1) {
    ranker(0, n).Sort(0, n, 0);
  } else {
    // Split the biggest group until each is small beside the column, then
    // sort the groups on all parts, biggest first.
    std::vector<TRankGroup> groups{{0, n, 0}};
    TTextRanker first = ranker(0, n);
    const size_t small = n / (4 * parts);
    for (;;) {
      auto big = std::max_element(groups.begin(), groups.end(), [](const TRankGroup& a, const TRankGroup& b) {
        return a.Hi - a.Lo < b.Hi - b.Lo;
      });
      if (big == groups.end() || big->Hi - big->Lo <= small || groups.size() > 4096) break;
      const TRankGroup g = *big;
      *big = groups.back();
      groups.pop_back();
      first.Split(g.Lo, g.Hi, g.Depth,
                  [&groups](size_t lo, size_t hi, size_t depth) { groups.push_back(TRankGroup{lo, hi, depth}); });
    }
    std::sort(groups.begin(), groups.end(),
              [](const TRankGroup& a, const TRankGroup& b) { return a.Hi - a.Lo > b.Hi - b.Lo; });
    const size_t room = groups.empty() ? 0 : groups.front().Hi - groups.front().Lo;
    for (size_t part = 0; part < parts; ++part) ranker(part, room);  // rooms made here, not on the threads
    std::atomic<size_t> next{0};
    RunInParts(n, [&](size_t, size_t, size_t part) {
      TTextRanker r = ranker(part, room);
      for (size_t g = next++; g < groups.size(); g = next++) r.Sort(groups[g].Lo, groups[g].Hi, groups[g].Depth);
    });
  }
  if (ACancel && ACancel->load(std::memory_order_relaxed)) return false;
  ARankOf.resize(n);
  int rank = -1;
  for (size_t i = 0; i < n; ++i) {
    if (!same[i]) ++rank;
    ARankOf[recs[i].Row] = rank;
  }
  ACount = rank + 1;
  return true;
}
