#include "Barcodes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace {

// ---- QR code -------------------------------------------------------------

constexpr int8_t kEccPerBlock[2][41] = {
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
};
constexpr int8_t kBlocks[2][41] = {
    {-1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 6, 7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
};
constexpr int kFormatBits[2] = {1, 0};  // L, M

int RawDataModules(int ver) {
  int r = (16 * ver + 128) * ver + 64;
  if (ver >= 2) {
    const int n = ver / 7 + 2;
    r -= (25 * n - 10) * n - 55;
    if (ver >= 7) r -= 36;
  }
  return r;
}

int DataCodewords(int ver, int e) { return RawDataModules(ver) / 8 - kEccPerBlock[e][ver] * kBlocks[e][ver]; }

uint8_t GfMul(uint8_t x, uint8_t y) {
  int z = 0;
  for (int i = 7; i >= 0; --i) {
    z = (z << 1) ^ ((z >> 7) * 0x11D);
    z ^= ((y >> i) & 1) * x;
  }
  return uint8_t(z);
}

std::vector<uint8_t> RsDivisor(int degree) {
  std::vector<uint8_t> r(size_t(degree), 0);
  r.back() = 1;
  uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    for (size_t j = 0; j < r.size(); ++j) {
      r[j] = GfMul(r[j], root);
      if (j + 1 < r.size()) r[j] ^= r[j + 1];
    }
    root = GfMul(root, 0x02);
  }
  return r;
}

std::vector<uint8_t> RsRemainder(const std::vector<uint8_t>& data, const std::vector<uint8_t>& div) {
  std::vector<uint8_t> r(div.size(), 0);
  for (uint8_t b : data) {
    const uint8_t f = b ^ r[0];
    r.erase(r.begin());
    r.push_back(0);
    for (size_t i = 0; i < r.size(); ++i) r[i] ^= GfMul(div[i], f);
  }
  return r;
}

class QrBuilder {
 public:
  QrBuilder(int ver, int e) : ver_(ver), e_(e), size_(ver * 4 + 17), mod_(size_t(size_ * size_)), fn_(mod_.size()) {}

  QrMatrix Build(const std::vector<uint8_t>& data) {
    DrawFunctionPatterns();
    DrawCodewords(AddEcc(data));
    int best = 0;
    long bestPenalty = -1;
    for (int m = 0; m < 8; ++m) {
      ApplyMask(m);
      DrawFormat(m);
      const long p = Penalty();
      if (bestPenalty < 0 || p < bestPenalty) {
        best = m;
        bestPenalty = p;
      }
      ApplyMask(m);  // undo
    }
    ApplyMask(best);
    DrawFormat(best);
    QrMatrix q;
    q.size = size_;
    q.dark = mod_;
    return q;
  }

 private:
  bool Get(int x, int y) const { return mod_[size_t(y * size_ + x)]; }
  void Set(int x, int y, bool v) { mod_[size_t(y * size_ + x)] = v; }
  void SetFn(int x, int y, bool v) {
    Set(x, y, v);
    fn_[size_t(y * size_ + x)] = true;
  }

  void DrawFunctionPatterns() {
    for (int i = 0; i < size_; ++i) {
      SetFn(6, i, i % 2 == 0);
      SetFn(i, 6, i % 2 == 0);
    }
    Finder(3, 3);
    Finder(size_ - 4, 3);
    Finder(3, size_ - 4);
    const std::vector<int> pos = AlignmentPositions();
    const int n = int(pos.size());
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) SetFn(pos[size_t(i)] + dx, pos[size_t(j)] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
      }
    DrawFormat(0);
    if (ver_ >= 7) {
      int rem = ver_;
      for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
      const long bits = long(ver_) << 12 | rem;
      for (int i = 0; i < 18; ++i) {
        const bool b = (bits >> i) & 1;
        const int a = size_ - 11 + i % 3, c = i / 3;
        SetFn(a, c, b);
        SetFn(c, a, b);
      }
    }
  }

  void Finder(int x, int y) {
    for (int dy = -4; dy <= 4; ++dy)
      for (int dx = -4; dx <= 4; ++dx) {
        const int d = std::max(std::abs(dx), std::abs(dy));
        const int xx = x + dx, yy = y + dy;
        if (xx >= 0 && xx < size_ && yy >= 0 && yy < size_) SetFn(xx, yy, d != 2 && d != 4);
      }
  }

  std::vector<int> AlignmentPositions() const {
    if (ver_ == 1) return {};
    const int n = ver_ / 7 + 2;
    const int step = ver_ == 32 ? 26 : (ver_ * 4 + n * 2 + 1) / (n * 2 - 2) * 2;
    std::vector<int> r;
    for (int i = 0, pos = size_ - 7; i < n - 1; ++i, pos -= step) r.insert(r.begin(), pos);
    r.insert(r.begin(), 6);
    return r;
  }

  void DrawFormat(int mask) {
    const int data = kFormatBits[e_] << 3 | mask;
    int rem = data;
    for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    const int bits = (data << 10 | rem) ^ 0x5412;
    auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
    for (int i = 0; i <= 5; ++i) SetFn(8, i, bit(i));
    SetFn(8, 7, bit(6));
    SetFn(8, 8, bit(7));
    SetFn(7, 8, bit(8));
    for (int i = 9; i < 15; ++i) SetFn(14 - i, 8, bit(i));
    for (int i = 0; i < 8; ++i) SetFn(size_ - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; ++i) SetFn(8, size_ - 15 + i, bit(i));
    SetFn(8, size_ - 8, true);
  }

  std::vector<uint8_t> AddEcc(const std::vector<uint8_t>& data) const {
    const int blocks = kBlocks[e_][ver_], eccLen = kEccPerBlock[e_][ver_];
    const int raw = RawDataModules(ver_) / 8;
    const int shortBlocks = blocks - raw % blocks, shortLen = raw / blocks;
    const std::vector<uint8_t> div = RsDivisor(eccLen);
    std::vector<std::vector<uint8_t>> bl;
    size_t k = 0;
    for (int i = 0; i < blocks; ++i) {
      const size_t len = size_t(shortLen - eccLen + (i < shortBlocks ? 0 : 1));
      std::vector<uint8_t> d(data.begin() + long(k), data.begin() + long(k + len));
      k += len;
      const std::vector<uint8_t> ecc = RsRemainder(d, div);
      if (i < shortBlocks) d.push_back(0);
      d.insert(d.end(), ecc.begin(), ecc.end());
      bl.push_back(std::move(d));
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bl[0].size(); ++i)
      for (size_t j = 0; j < bl.size(); ++j)
        if (i != size_t(shortLen - eccLen) || j >= size_t(shortBlocks)) out.push_back(bl[j][i]);
    return out;
  }

  void DrawCodewords(const std::vector<uint8_t>& data) {
    size_t i = 0;
    for (int right = size_ - 1; right >= 1; right -= 2) {
      if (right == 6) right = 5;
      for (int v = 0; v < size_; ++v)
        for (int j = 0; j < 2; ++j) {
          const int x = right - j;
          const bool up = ((right + 1) & 2) == 0;
          const int y = up ? size_ - 1 - v : v;
          if (!fn_[size_t(y * size_ + x)] && i < data.size() * 8) {
            Set(x, y, ((data[i >> 3] >> (7 - (i & 7))) & 1) != 0);
            ++i;
          }
        }
    }
  }

  void ApplyMask(int m) {
    for (int y = 0; y < size_; ++y)
      for (int x = 0; x < size_; ++x) {
        if (fn_[size_t(y * size_ + x)]) continue;
        bool inv = false;
        switch (m) {
          case 0: inv = (x + y) % 2 == 0; break;
          case 1: inv = y % 2 == 0; break;
          case 2: inv = x % 3 == 0; break;
          case 3: inv = (x + y) % 3 == 0; break;
          case 4: inv = (x / 3 + y / 2) % 2 == 0; break;
          case 5: inv = x * y % 2 + x * y % 3 == 0; break;
          case 6: inv = (x * y % 2 + x * y % 3) % 2 == 0; break;
          default: inv = ((x + y) % 2 + x * y % 3) % 2 == 0; break;
        }
        if (inv) Set(x, y, !Get(x, y));
      }
  }

  // Runs, 2x2 blocks, finder-like patterns and balance, as the standard scores them.
  long Penalty() const {
    long p = 0;
    auto line = [&](bool rows) {
      for (int a = 0; a < size_; ++a) {
        int run = 0;
        bool color = false;
        std::vector<bool> l(static_cast<size_t>(size_));
        for (int b = 0; b < size_; ++b) l[size_t(b)] = rows ? Get(b, a) : Get(a, b);
        for (int b = 0; b < size_; ++b) {
          if (b == 0 || l[size_t(b)] != color) {
            if (run >= 5) p += run - 2;
            color = l[size_t(b)];
            run = 1;
          } else {
            ++run;
          }
        }
        if (run >= 5) p += run - 2;
        static constexpr bool pat[] = {true, false, true, true, true, false, true};
        for (int b = 0; b + 7 <= size_; ++b) {
          bool match = true;
          for (int k = 0; k < 7 && match; ++k) match = l[size_t(b + k)] == pat[k];
          if (!match) continue;
          auto light = [&](int from, int to) {
            for (int k = from; k < to; ++k)
              if (k >= 0 && k < size_ && l[size_t(k)]) return false;
            return true;
          };
          if (light(b - 4, b) || light(b + 7, b + 11)) p += 40;
        }
      }
    };
    line(true);
    line(false);
    for (int y = 0; y + 1 < size_; ++y)
      for (int x = 0; x + 1 < size_; ++x) {
        const bool c = Get(x, y);
        if (c == Get(x + 1, y) && c == Get(x, y + 1) && c == Get(x + 1, y + 1)) p += 3;
      }
    long dark = 0;
    for (bool b : mod_) dark += b;
    const long total = long(mod_.size());
    const long k = (std::abs(dark * 20 - total * 10) + total - 1) / total - 1;
    p += std::max(0L, k) * 10;
    return p;
  }

  int ver_, e_, size_;
  std::vector<bool> mod_, fn_;
};

// ---- Code 128 --------------------------------------------------------------

constexpr const char* kCode128[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213", "221312",
    "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132", "221231", "213212",
    "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211", "212123", "212321", "232121",
    "111323", "131123", "131321", "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",
    "132131", "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131", "311123",
    "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111", "111224", "111422", "121124",
    "121421", "141122", "141221", "112214", "112412", "122114", "122411", "142112", "142211", "241211", "221114",
    "413111", "241112", "134111", "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112",
    "421211", "212141", "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};
constexpr int kStartB = 104, kStartC = 105, kCodeB = 100, kCodeC = 99, kStop = 106;

int DigitRun(const QString& t, qsizetype from) {
  int n = 0;
  while (from + n < t.size() && t[from + n] >= u'0' && t[from + n] <= u'9') ++n;
  return n;
}

}  // namespace

QrMatrix EncodeQr(const QByteArray& data, QrEcc ecc) {
  const int e = ecc == QrEcc::Low ? 0 : 1;
  int ver = 1;
  for (;; ++ver) {
    if (ver > 40) throw EBarcode(QStringLiteral("Texto longo demais para um QR Code."));
    const int countBits = ver <= 9 ? 8 : 16;
    if (4 + countBits + data.size() * 8 <= DataCodewords(ver, e) * 8) break;
  }
  const int capacity = DataCodewords(ver, e) * 8;
  std::vector<bool> bits;
  auto put = [&](long v, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back(((v >> i) & 1) != 0);
  };
  put(4, 4);  // byte mode
  put(data.size(), ver <= 9 ? 8 : 16);
  for (char c : data) put(uint8_t(c), 8);
  put(0, std::min(4, capacity - int(bits.size())));
  put(0, int((8 - bits.size() % 8) % 8));
  for (uint8_t pad = 0xEC; int(bits.size()) < capacity; pad ^= 0xEC ^ 0x11) put(pad, 8);
  std::vector<uint8_t> bytes(bits.size() / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) bytes[i >> 3] |= uint8_t(1 << (7 - (i & 7)));
  return QrBuilder(ver, e).Build(bytes);
}

std::vector<int> EncodeCode128(const QString& text) {
  std::vector<int> codes;
  int set = 0;  // 'B' or 'C'
  for (qsizetype i = 0; i < text.size();) {
    const int run = DigitRun(text, i);
    const bool useC = run >= 4 || (run >= 2 && run == text.size() - i && run % 2 == 0);
    if (useC) {
      if (set != 'C') {
        codes.push_back(set == 0 ? kStartC : kCodeC);
        set = 'C';
      }
      const int pairs = run / 2;
      for (int k = 0; k < pairs; ++k, i += 2) codes.push_back((text[i].unicode() - u'0') * 10 + (text[i + 1].unicode() - u'0'));
      continue;
    }
    const char16_t c = text[i].unicode();
    if (c < 32 || c > 126) throw EBarcode(QStringLiteral("Caractere inválido para Code 128."));
    if (set != 'B') {
      codes.push_back(set == 0 ? kStartB : kCodeB);
      set = 'B';
    }
    codes.push_back(int(c) - 32);
    ++i;
  }
  if (codes.empty()) throw EBarcode(QStringLiteral("Code 128 sem conteúdo."));
  long sum = codes[0];
  for (size_t i = 1; i < codes.size(); ++i) sum += long(i) * codes[i];
  codes.push_back(int(sum % 103));
  codes.push_back(kStop);
  std::vector<int> widths;
  for (int c : codes)
    for (const char* p = kCode128[c]; *p; ++p) widths.push_back(*p - '0');
  return widths;
}
