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
  static const int kCores = std::clamp(QThread::idealThreadCount(), 1, 8);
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
  for (size_t p = 1; p < parts; ++p) threads.emplace_back(AFn, ACount * p / parts, ACount * (p + 1) / parts, p);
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
  TRoom<quint32> Off;
  TRoom<uchar> Wide, Narrow, Same;
  TRoom<TRankRec> Recs;
  size_t Bytes() const { return Off.Bytes() + Wide.Bytes() + Narrow.Bytes() + Same.Bytes() + Recs.Bytes(); }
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

class TTextRanker {
 public:
  // AEndMask: the last symbol of a window (one byte, or two for keys of UTF-16 units).
  TTextRanker(const uchar* AArena, quint64 AEndMask, TRankRec* ARecs, uchar* ASameAsPrev,
              const std::atomic<bool>* ACancel)
      : FArena(AArena), FEndMask(AEndMask), FRecs(ARecs), FSame(ASameAsPrev), FCancel(ACancel) {}

  // Sorts [ALo, AHi), whose windows hold the keys' bytes from ADepth on and
  // which stand in row order, by key and then row; marks the records whose key
  // equals the one before.
  void Sort(size_t ALo, size_t AHi, size_t ADepth) {
    for (;;) {
      const size_t n = AHi - ALo;
      if (n < 2 || Cancelled()) return;
      if (n <= 16 || ADepth > kMaxRadixDepth) {
        SortByComparing(ALo, AHi, ADepth);
        return;
      }
      const quint64 w0 = FRecs[ALo].W;
      size_t i = ALo + 1;
      while (i < AHi && FRecs[i].W == w0) ++i;
      if (i == AHi) {
        // A beginning shared by all: look further, nothing moves.
        if (Ended(w0)) {
          std::memset(FSame + ALo + 1, 1, n - 1);
          return;
        }
        ADepth += 8;
        Load(ALo, AHi, ADepth);
        continue;
      }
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
            Sort(lo, hi, ADepth + 8);
          }
        }
        lo = hi;
      }
      return;
    }
  }

 private:
  // Past this depth a group is sorted by comparing, which needs no recursion.
  static constexpr size_t kMaxRadixDepth = 4096;

  // A window whose last symbol is zero holds its key's end (no symbol is zero).
  bool Ended(quint64 W) const { return (W & FEndMask) == 0; }

  bool Cancelled() const { return FCancel && FCancel->load(std::memory_order_relaxed); }

  void Load(size_t ALo, size_t AHi, size_t ADepth) {
    for (size_t i = ALo; i < AHi; ++i) {
      if (i + 8 < AHi) __builtin_prefetch(FArena + FRecs[i + 8].Off + ADepth);
      FRecs[i].W = LoadWindow(FArena + FRecs[i].Off + ADepth);
    }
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
    if (AHi - ALo <= 16) {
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
  RunInParts(n, [&](size_t b, size_t e, size_t) {
    for (size_t r = b; r < e; ++r) off[r + 1] = quint32(TUITextSortKey(ACells[r], ADateColumn).Length());
  });
  quint64 total = 0;
  for (size_t r = 0; r < n; ++r) {
    const quint64 len = off[r + 1];
    off[r] = quint32(total);
    total += 2 * len + 8;
    if (total > 0xFFFFFFF0u) return RankByComparing(ACells, ADateColumn, ARankOf, ACount);
  }
  off[n] = quint32(total);
  uchar* wide = scratch.S->Wide.Get(size_t(total) + 8);
  // The units each part met, to give them one byte each when few.
  std::vector<std::array<quint64, 1024>> met(PartCount(n));
  RunInParts(n, [&](size_t b, size_t e, size_t part) {
    std::array<quint64, 1024>& bits = met[part];
    bits.fill(0);
    for (size_t r = b; r < e; ++r) {
      if (r + 8 < e) __builtin_prefetch(ACells[r + 8].constData());
      const TUITextSortKey k(ACells[r], ADateColumn);
      uchar* p = wide + off[r];
      const qsizetype len = k.Length();
      for (qsizetype i = 0; i < len; ++i) {
        const char16_t u = k.At(i);
        bits[u >> 6] |= quint64(1) << (u & 63);
        p[2 * i] = uchar(u >> 8);
        p[2 * i + 1] = uchar(u);
      }
      std::memset(p + 2 * len, 0, 8);
    }
  });
  for (size_t part = 1; part < met.size(); ++part)
    for (size_t w = 0; w < 1024; ++w) met[0][w] |= met[part][w];
  int kinds = 0;
  for (quint64 w : met[0]) kinds += __builtin_popcountll(w);

  TRankRec* recs = scratch.S->Recs.Get(n);
  const uchar* keys = wide;
  quint64 endMask = 0xFFFF;
  if (kinds <= 255) {
    // Few distinct units (the usual case): each becomes its place among them,
    // from 1 up, which orders as the unit does and halves the keys.
    std::vector<uchar> code(0x10000, 0);
    int next = 0;
    for (int u = 0; u < 0x10000; ++u)
      if (met[0][size_t(u) >> 6] >> (u & 63) & 1) code[size_t(u)] = uchar(++next);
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
    if (met[0][0] & 1) return RankByComparing(ACells, ADateColumn, ARankOf, ACount);
    for (size_t r = 0; r < n; ++r) recs[r] = TRankRec{LoadWindow(wide + off[r]), quint32(r), off[r]};
  }
  uchar* same = scratch.S->Same.Get(n);
  std::memset(same, 0, n);
  TTextRanker ranker(keys, endMask, recs, same, ACancel);
  ranker.Sort(0, n, 0);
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
