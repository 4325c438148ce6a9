#include "UI.QRCode.Encoder.h"

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// The standard's tables, indexed by level (L, M, Q, H) and version (index 0 unused).
constexpr int8_t kEccPerBlock[4][41] = {
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};
constexpr int8_t kBlocks[4][41] = {
    {-1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 6, 7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 8, 10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};
constexpr int kLevelBits[4] = {1, 0, 3, 2};
constexpr int kModeIndicator[3] = {0x1, 0x2, 0x4};
constexpr int kCountBits[3][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}};  // by mode, then band 1-9, 10-26, 27-40
const char kAlphanumeric[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

int CountBits(TUIQRMode mode, int version) {
  return kCountBits[mode][version <= 9 ? 0 : version <= 26 ? 1 : 2];
}

int AlphaIndex(QChar c) {
  for (int i = 0; i < 45; ++i)
    if (c == QLatin1Char(kAlphanumeric[i])) return i;
  return -1;
}

struct Segment {
  TUIQRMode mode = qmByte;
  int count = 0;
  TQRBitBuffer data;
};

Segment EncodeSegment(const QString& text) {
  Segment s;
  s.mode = ChooseMode(text);
  switch (s.mode) {
    case qmNumeric:
      s.count = int(text.size());
      for (qsizetype i = 0; i < text.size(); i += 3) {
        const qsizetype n = std::min<qsizetype>(3, text.size() - i);
        s.data.AppendBits(text.mid(i, n).toUInt(), int(n) * 3 + 1);
      }
      break;
    case qmAlphanumeric:
      s.count = int(text.size());
      for (qsizetype i = 0; i < text.size(); i += 2) {
        if (i + 1 < text.size())
          s.data.AppendBits(uint32_t(AlphaIndex(text[i]) * 45 + AlphaIndex(text[i + 1])), 11);
        else
          s.data.AppendBits(uint32_t(AlphaIndex(text[i])), 6);
      }
      break;
    case qmByte: {
      const QByteArray bytes = text.toUtf8();
      s.count = int(bytes.size());
      for (char b : bytes) s.data.AppendBits(uint8_t(b), 8);
      break;
    }
  }
  return s;
}

int ChooseVersion(const Segment& s, TUIQRErrorLevel level, int minVersion) {
  for (int v = minVersion; v <= 40; ++v) {
    const int cb = CountBits(s.mode, v);
    if (s.count < (1 << cb) && 4 + cb + s.data.Length() <= 8 * DataCodewordCount(v, level)) return v;
  }
  throw EUIQRCodeError(QStringLiteral("Texto longo demais para um QR Code (%1 bytes)").arg(s.count));
}

std::vector<uint8_t> BuildDataCodewords(const Segment& s, int version, TUIQRErrorLevel level) {
  const int capacity = 8 * DataCodewordCount(version, level);
  TQRBitBuffer bb;
  bb.AppendBits(uint32_t(kModeIndicator[s.mode]), 4);
  bb.AppendBits(uint32_t(s.count), CountBits(s.mode, version));
  for (int i = 0; i < s.data.Length(); ++i) bb.AppendBits(s.data.Bit(i) ? 1 : 0, 1);
  bb.AppendBits(0, std::min(4, capacity - bb.Length()));
  bb.AppendBits(0, (8 - bb.Length() % 8) % 8);
  for (uint32_t pad = 0xEC; bb.Length() < capacity; pad ^= 0xEC ^ 0x11) bb.AppendBits(pad, 8);
  std::vector<uint8_t> out(size_t(bb.Length() / 8), 0);
  for (int i = 0; i < bb.Length(); ++i)
    if (bb.Bit(i)) out[size_t(i >> 3)] |= uint8_t(1 << (7 - (i & 7)));
  return out;
}

std::vector<uint8_t> AddEccAndInterleave(const std::vector<uint8_t>& data, int version, TUIQRErrorLevel level) {
  if (int(data.size()) != DataCodewordCount(version, level))
    throw EUIQRCodeError(QStringLiteral("Quantidade de palavras de dados nao bate com a versao"));
  const int blocks = kBlocks[level][version], eccLen = kEccPerBlock[level][version];
  const int raw = RawDataModules(version) / 8;
  const int shortBlocks = blocks - raw % blocks;
  const int shortData = raw / blocks - eccLen;
  const std::vector<uint8_t> gen = RsGenerator(eccLen);
  std::vector<std::vector<uint8_t>> dataBlocks, eccBlocks;
  size_t k = 0;
  for (int i = 0; i < blocks; ++i) {
    const size_t len = size_t(shortData + (i < shortBlocks ? 0 : 1));
    std::vector<uint8_t> d(data.begin() + std::ptrdiff_t(k), data.begin() + std::ptrdiff_t(k + len));
    k += len;
    eccBlocks.push_back(RsRemainder(d, gen));
    dataBlocks.push_back(std::move(d));
  }
  std::vector<uint8_t> out;
  out.reserve(size_t(raw));
  for (int i = 0; i <= shortData; ++i)
    for (int j = 0; j < blocks; ++j)
      if (i < shortData || j >= shortBlocks) out.push_back(dataBlocks[size_t(j)][size_t(i)]);
  for (int i = 0; i < eccLen; ++i)
    for (int j = 0; j < blocks; ++j) out.push_back(eccBlocks[size_t(j)][size_t(i)]);
  return out;
}

std::vector<int> AlignmentPositions(int version) {
  if (version == 1) return {};
  const int n = version / 7 + 2;
  const int step = (version * 8 + n * 3 + 5) / (n * 4 - 4) * 2;
  std::vector<int> r(size_t(n), 6);
  for (int i = n - 1, pos = version * 4 + 17 - 7; i >= 1; --i, pos -= step) r[size_t(i)] = pos;
  return r;
}

// Finder-like pattern search over the last seven run lengths of a line.
struct RunHistory {
  std::array<int, 7> runs{};
  int size;
  explicit RunHistory(int s) : size(s) {}

  void Add(int run) {
    if (runs[0] == 0) run += size;  // the light border before the line
    std::copy_backward(runs.begin(), runs.end() - 1, runs.end());
    runs[0] = run;
  }
  int CountPatterns() const {
    const int n = runs[1];
    const bool core = n > 0 && runs[2] == n && runs[3] == n * 3 && runs[4] == n && runs[5] == n;
    return (core && runs[0] >= n * 4 && runs[6] >= n ? 1 : 0) + (core && runs[6] >= n * 4 && runs[0] >= n ? 1 : 0);
  }
  int TerminateAndCount(bool dark, int run) {
    if (dark) {
      Add(run);
      run = 0;
    }
    Add(run + size);  // the light border after the line
    return CountPatterns();
  }
};

}  // namespace

// ---- TUIQRMatrix -------------------------------------------------------------

bool TUIQRMatrix::IsDark(int x, int y) const {
  if (x < 0 || y < 0 || x >= Size || y >= Size) return false;
  return Modules[size_t(y * Size + x)];
}

QString TUIQRMatrix::ToText() const {
  QString s;
  s.reserve(Size * (Size + 1));
  for (int y = 0; y < Size; ++y) {
    if (y > 0) s += u'\n';
    for (int x = 0; x < Size; ++x) s += IsDark(x, y) ? u'1' : u'0';
  }
  return s;
}

// ---- TQRBitBuffer ------------------------------------------------------------

void TQRBitBuffer::AppendBits(uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    if (length_ == int(bits_.size())) bits_.resize(std::max<size_t>(64, bits_.size() * 2));
    bits_[size_t(length_++)] = uint8_t((value >> i) & 1);
  }
}

// ---- TQRGrid -------------------------------------------------------------------

TQRGrid::TQRGrid(int version, TUIQRErrorLevel level)
    : FVersion(version), FLevel(level), FSize(version * 4 + 17), FModules(size_t(FSize * FSize)), FIsFunction(FModules.size()) {}

void TQRGrid::SetFunctionModule(int x, int y, bool dark) {
  FModules[size_t(y * FSize + x)] = dark;
  FIsFunction[size_t(y * FSize + x)] = true;
}

void TQRGrid::DrawFinder(int cx, int cy) {
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx) {
      const int d = std::max(std::abs(dx), std::abs(dy));
      const int x = cx + dx, y = cy + dy;
      if (x >= 0 && x < FSize && y >= 0 && y < FSize) SetFunctionModule(x, y, d != 2 && d != 4);
    }
}

void TQRGrid::DrawAlignment(int cx, int cy) {
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) SetFunctionModule(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
}

void TQRGrid::DrawFunctionPatterns() {
  for (int i = 0; i < FSize; ++i) {
    SetFunctionModule(6, i, i % 2 == 0);
    SetFunctionModule(i, 6, i % 2 == 0);
  }
  DrawFinder(3, 3);
  DrawFinder(FSize - 4, 3);
  DrawFinder(3, FSize - 4);
  const std::vector<int> pos = AlignmentPositions(FVersion);
  const size_t n = pos.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
      DrawAlignment(pos[i], pos[j]);
    }
  DrawFormatBits(0);
  DrawVersion();
  SetFunctionModule(8, FSize - 8, true);
}

void TQRGrid::DrawFormatBits(int mask) {
  const int bits = FormatBits(FLevel, mask);
  auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
  for (int i = 0; i <= 5; ++i) SetFunctionModule(8, i, bit(i));
  SetFunctionModule(8, 7, bit(6));
  SetFunctionModule(8, 8, bit(7));
  SetFunctionModule(7, 8, bit(8));
  for (int i = 9; i < 15; ++i) SetFunctionModule(14 - i, 8, bit(i));
  for (int i = 0; i < 8; ++i) SetFunctionModule(FSize - 1 - i, 8, bit(i));
  for (int i = 8; i < 15; ++i) SetFunctionModule(8, FSize - 15 + i, bit(i));
}

void TQRGrid::DrawVersion() {
  if (FVersion < 7) return;
  const int bits = VersionBits(FVersion);
  for (int i = 0; i < 18; ++i) {
    const bool b = ((bits >> i) & 1) != 0;
    const int a = FSize - 11 + i % 3, c = i / 3;
    SetFunctionModule(a, c, b);
    SetFunctionModule(c, a, b);
  }
}

void TQRGrid::DrawCodewords(const std::vector<uint8_t>& codewords) {
  const size_t total = codewords.size() * 8;
  size_t i = 0;
  for (int right = FSize - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;
    const bool upward = ((right + 1) & 2) == 0;
    for (int v = 0; v < FSize; ++v)
      for (int j = 0; j < 2; ++j) {
        const int x = right - j, y = upward ? FSize - 1 - v : v;
        const size_t at = size_t(y * FSize + x);
        if (FIsFunction[at]) continue;
        FModules[at] = i < total && ((codewords[i >> 3] >> (7 - (i & 7))) & 1) != 0;
        if (i < total) ++i;
      }
  }
}

void TQRGrid::ApplyMask(int mask) {
  if (mask < 0 || mask > 7) throw EUIQRCodeError(QStringLiteral("Mascara de QR Code invalida: %1").arg(mask));
  for (int y = 0; y < FSize; ++y)
    for (int x = 0; x < FSize; ++x) {
      const size_t at = size_t(y * FSize + x);
      if (!FIsFunction[at] && MaskBit(mask, x, y)) FModules[at] = !FModules[at];
    }
}

// ---- Routines --------------------------------------------------------------------

TUIQRMode ChooseMode(const QString& text) {
  if (text.isEmpty()) return qmByte;
  bool numeric = true, alpha = true;
  for (QChar c : text) {
    if (c < u'0' || c > u'9') numeric = false;
    if (AlphaIndex(c) < 0) alpha = false;
  }
  return numeric ? qmNumeric : alpha ? qmAlphanumeric : qmByte;
}

int RawDataModules(int version) {
  if (version < 1 || version > 40) throw EUIQRCodeError(QStringLiteral("Versao de QR Code invalida: %1").arg(version));
  int r = (16 * version + 128) * version + 64;
  if (version >= 2) {
    const int n = version / 7 + 2;
    r -= (25 * n - 10) * n - 55;
    if (version >= 7) r -= 36;
  }
  return r;
}

int DataCodewordCount(int version, TUIQRErrorLevel level) {
  return RawDataModules(version) / 8 - kEccPerBlock[level][version] * kBlocks[level][version];
}

int FormatBits(TUIQRErrorLevel level, int mask) {
  const int data = kLevelBits[level] << 3 | mask;
  int rem = data;
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  return (data << 10 | (rem & 0x3FF)) ^ 0x5412;
}

int VersionBits(int version) {
  int rem = version;
  for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
  return version << 12 | (rem & 0xFFF);
}

bool MaskBit(int mask, int x, int y) {
  switch (mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (x / 3 + y / 2) % 2 == 0;
    case 5: return x * y % 2 + x * y % 3 == 0;
    case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
    case 7: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    default: throw EUIQRCodeError(QStringLiteral("Mascara de QR Code invalida: %1").arg(mask));
  }
}

long PenaltyScore(const TQRGrid& g) {
  const int size = g.Size();
  long result = 0;
  for (int rows = 0; rows < 2; ++rows)
    for (int a = 0; a < size; ++a) {
      bool color = false;
      int run = 0;
      RunHistory h(size);
      for (int b = 0; b < size; ++b) {
        const bool m = rows == 0 ? g.Module(b, a) : g.Module(a, b);
        if (m == color) {
          ++run;
          if (run == 5)
            result += 3;
          else if (run > 5)
            ++result;
        } else {
          h.Add(run);
          if (!color) result += h.CountPatterns() * 40;
          color = m;
          run = 1;
        }
      }
      result += h.TerminateAndCount(color, run) * 40;
    }
  for (int y = 0; y + 1 < size; ++y)
    for (int x = 0; x + 1 < size; ++x) {
      const bool c = g.Module(x, y);
      if (c == g.Module(x + 1, y) && c == g.Module(x, y + 1) && c == g.Module(x + 1, y + 1)) result += 3;
    }
  long dark = 0;
  for (bool b : g.Modules()) dark += b ? 1 : 0;
  const long total = long(size) * size;
  const long k = (std::labs(dark * 20 - total * 10) + total - 1) / total - 1;
  return result + k * 10;
}

uint8_t GfMultiply(uint8_t x, uint8_t y) {
  int z = 0;
  for (int i = 7; i >= 0; --i) {
    z = (z << 1) ^ ((z >> 7) * 0x11D);
    z ^= ((y >> i) & 1) * x;
  }
  return uint8_t(z);
}

std::vector<uint8_t> RsGenerator(int degree) {
  // Coefficients from the highest power down, the leading 1 left out.
  std::vector<uint8_t> r(size_t(degree), 0);
  r.back() = 1;
  uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    for (size_t j = 0; j < r.size(); ++j) {
      r[j] = GfMultiply(r[j], root);
      if (j + 1 < r.size()) r[j] ^= r[j + 1];
    }
    root = GfMultiply(root, 0x02);
  }
  return r;
}

std::vector<uint8_t> RsRemainder(const std::vector<uint8_t>& data, const std::vector<uint8_t>& generator) {
  std::vector<uint8_t> r(generator.size(), 0);
  for (uint8_t b : data) {
    const uint8_t f = b ^ r[0];
    std::rotate(r.begin(), r.begin() + 1, r.end());
    r.back() = 0;
    for (size_t i = 0; i < r.size(); ++i) r[i] ^= GfMultiply(generator[i], f);
  }
  return r;
}

TUIQRMatrix EncodeQR(const QString& text, TUIQRErrorLevel level, int mask, int minVersion) {
  if (mask < -1 || mask > 7) throw EUIQRCodeError(QStringLiteral("Mascara de QR Code invalida: %1").arg(mask));
  if (minVersion < 1) minVersion = 1;
  if (minVersion > 40) throw EUIQRCodeError(QStringLiteral("Versao de QR Code invalida: %1").arg(minVersion));
  const Segment seg = EncodeSegment(text);
  const int version = ChooseVersion(seg, level, minVersion);
  const std::vector<uint8_t> data = BuildDataCodewords(seg, version, level);

  TQRGrid grid(version, level);
  grid.DrawFunctionPatterns();
  grid.DrawCodewords(AddEccAndInterleave(data, version, level));
  if (mask == -1) {
    long best = -1;
    for (int m = 0; m < 8; ++m) {
      grid.ApplyMask(m);
      grid.DrawFormatBits(m);
      const long p = PenaltyScore(grid);
      if (best < 0 || p < best) {
        best = p;
        mask = m;
      }
      grid.ApplyMask(m);
    }
  }
  grid.ApplyMask(mask);
  grid.DrawFormatBits(mask);

  TUIQRMatrix r;
  r.Size = grid.Size();
  r.Modules = grid.Modules();
  r.Version = version;
  r.ErrorLevel = level;
  r.Mask = mask;
  r.Mode = seg.mode;
  return r;
}
