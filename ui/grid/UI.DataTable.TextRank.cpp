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
  TRoom<quint32> Off;
  TRoom<uchar> Wide, Narrow, Same, Code;
  TRoom<TRankRec> Recs;
  TRoom<TRankRec> Tmp[kMaxParts];
  TRoom<quint16> Kind[kMaxParts];
  TRoom<uchar> Met[kMaxParts];
  size_t Bytes() const {
    size_t b = Off.Bytes() + Wide.Bytes() + Narrow.Bytes() + Same.Bytes() + Code.Bytes() + Recs.Bytes();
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
  // AEndMask: the last symbol of a window (one byte, or two for keys of UTF-16
  // units). ATmp and AKind: room for the largest group this ranker sorts.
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
// bytes (a null unit, or more text than 32-bit offsets reach).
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

}  // namespace

bool UIRankTextCells(const std::vector<QString>& ACells, bool ADateColumn, const std::atomic<bool>* ACancel,
                     std::vector<int>& ARankOf, int& ACount) {
  const size_t n = ACells.size();
  // Keys of UTF-16 units first: two bytes a unit, big-endian, then eight zero bytes.
  struct TScratchReturn {
    std::unique_ptr<TRankScratch> S = TRankScratchPool::Take();
    ~TScratchReturn() { TRankScratchPool::Give(std::move(S)); }
  } scratch;
  quint32* off = scratch.S->Off.Get(n + 1);
  // Only a date column reads the texts here: not worth threads otherwise.
  for (size_t r = 0; r < n; ++r) off[r + 1] = quint32(TUITextSortKey(ACells[r], ADateColumn).Length());
  quint64 total = 0;
  for (size_t r = 0; r < n; ++r) {
    const quint64 len = off[r + 1];
    off[r] = quint32(total);
    total += 2 * len + 8;
    if (total > 0xFFFFFFF0u) return RankByComparing(ACells, ADateColumn, ARankOf, ACount);
  }
  off[n] = quint32(total);
  uchar* wide = scratch.S->Wide.Get(size_t(total) + 8);
  // The units each part met, to give them one byte each when few: a byte per
  // unit, as setting bits would make every unit wait for the one before.
  std::vector<uchar*> met(PartCount(n));
  for (size_t part = 0; part < met.size(); ++part) met[part] = scratch.S->Met[part].Get(0x10000);
  RunInParts(n, [&](size_t b, size_t e, size_t part) {
    uchar* seen = met[part];
    std::memset(seen, 0, 0x10000);
    for (size_t r = b; r < e; ++r) {
      if (r + 8 < e) __builtin_prefetch(ACells[r + 8].constData());
      const TUITextSortKey k(ACells[r], ADateColumn);
      uchar* p = wide + off[r];
      const qsizetype len = k.Length();
      auto put = [seen, p](qsizetype i, char16_t u) {
        seen[u] = 1;
        const char16_t be = qToBigEndian(u);
        std::memcpy(p + 2 * i, &be, 2);
      };
      if (k.Date) {
        for (qsizetype i = 0; i < len; ++i) put(i, k.At(i));
      } else {
        const char16_t* text = reinterpret_cast<const char16_t*>(k.Data);
        for (qsizetype i = 0; i < len; ++i) {
          const char16_t c = text[i];
          put(i, char16_t(c - u'a') < 26 ? char16_t(c - 32) : c);
        }
      }
      std::memset(p + 2 * len, 0, 8);
    }
  });
  for (size_t part = 1; part < met.size(); ++part)
    for (size_t u = 0; u < 0x10000; ++u) met[0][u] |= met[part][u];
  int kinds = 0;
  for (size_t u = 0; u < 0x10000; ++u) kinds += met[0][u];

  TRankRec* recs = scratch.S->Recs.Get(n);
  const uchar* keys = wide;
  quint64 endMask = 0xFFFF;
  if (kinds <= 255) {
    // Few distinct units (the usual case): each becomes its place among them,
    // from 1 up, which orders as the unit does and halves the keys.
    uchar* code = scratch.S->Code.Get(0x10000);
    std::memset(code, 0, 0x10000);
    int next = 0;
    for (int u = 0; u < 0x10000; ++u)
      if (met[0][u]) code[size_t(u)] = uchar(++next);
    uchar* narrow = scratch.S->Narrow.Get(size_t(total + 8 * quint64(n)) / 2 + 8);
    RunInParts(n, [&](size_t b, size_t e, size_t) {
      for (size_t r = b; r < e; ++r) {
        const uchar* from = wide + off[r];
        const size_t len = (off[r + 1] - off[r] - 8) / 2;
        const quint32 at = quint32((quint64(off[r]) + 8 * r) / 2);
        uchar* p = narrow + at;
        for (size_t i = 0; i < len; ++i) p[i] = code[size_t(from[2 * i]) << 8 | from[2 * i + 1]];
        std::memset(p + len, 0, 8);
        recs[r] = TRankRec{LoadWindow(p), quint32(r), at};
      }
    });
    keys = narrow;
    endMask = 0xFF;
  } else {
    // Many distinct units: the keys stay in units, where a null one would read as an end.
    if (met[0][0]) return RankByComparing(ACells, ADateColumn, ARankOf, ACount);
    for (size_t r = 0; r < n; ++r) recs[r] = TRankRec{LoadWindow(wide + off[r]), quint32(r), off[r]};
  }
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
