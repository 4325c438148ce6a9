#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "FiscalTestSupport.h"
#include "TestSupport.h"
#include "UI.QRCode.Encoder.h"

namespace {

const QString kNfceUrl = QStringLiteral(
    "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=35261212345678000195650010000001231123456784|2|2|1|"
    "8FAA5637D50941E30D402FDAD1E6AC0AC93E63BA");

QImage Render(const TUIQRMatrix& m, int cell = 4) {
  const int quiet = 4, side = (m.Size + 2 * quiet) * cell;
  QImage img(side, side, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  for (int y = 0; y < m.Size; ++y)
    for (int x = 0; x < m.Size; ++x)
      if (m.IsDark(x, y)) p.fillRect((x + quiet) * cell, (y + quiet) * cell, cell, cell, Qt::black);
  return img;
}

// The bytes zbarimg reads from the symbol (an empty text reads as nothing, so a miss is marked).
QByteArray Decode(const QImage& img, const QString& name) {
  const QString path = TestOutputDir(QStringLiteral("qrcode")) + u'/' + name + QStringLiteral(".png");
  img.save(path);
  const ToolResult r = RunTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), path});
  return r.exitCode == 0 ? r.out : QByteArrayLiteral("<no symbol found>");
}

// The format bits as read back from the two copies in the symbol.
std::pair<int, int> ReadFormat(const TUIQRMatrix& m) {
  auto bit = [&](int x, int y) { return m.IsDark(x, y) ? 1 : 0; };
  int a = 0, b = 0;
  for (int i = 0; i <= 5; ++i) a |= bit(8, i) << i;
  a |= bit(8, 7) << 6 | bit(8, 8) << 7 | bit(7, 8) << 8;
  for (int i = 9; i < 15; ++i) a |= bit(14 - i, 8) << i;
  for (int i = 0; i < 8; ++i) b |= bit(m.Size - 1 - i, 8) << i;
  for (int i = 8; i < 15; ++i) b |= bit(8, m.Size - 15 + i) << i;
  return {a, b};
}

std::pair<int, int> ReadVersion(const TUIQRMatrix& m) {
  int a = 0, b = 0;
  for (int i = 0; i < 18; ++i) {
    a |= (m.IsDark(m.Size - 11 + i % 3, i / 3) ? 1 : 0) << i;
    b |= (m.IsDark(i / 3, m.Size - 11 + i % 3) ? 1 : 0) << i;
  }
  return {a, b};
}

QString LevelName(TUIQRErrorLevel l) { return QString(QStringLiteral("LMQH")[int(l)]); }

QString ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EUIQRCodeError& e) {
    return e.Message();
  }
  return QString();
}

}  // namespace

TEST(QRCodeEncoder, TextsOfEveryModeDecodeBackAtEveryLevel) {
  struct Case {
    QString name;
    QString text;
    TUIQRMode mode;
  };
  const Case cases[] = {
      {QStringLiteral("numeric"), QStringLiteral("35261212345678000195650010000001231123456784"), qmNumeric},
      {QStringLiteral("numeric-short-tail"), QStringLiteral("12345"), qmNumeric},
      {QStringLiteral("alnum"), QStringLiteral("LOJAFLUX PDV-01 $%*+./: 42"), qmAlphanumeric},
      {QStringLiteral("alnum-odd"), QStringLiteral("ABC"), qmAlphanumeric},
      {QStringLiteral("byte-lower"), QStringLiteral("LOJAFLUx"), qmByte},
      {QStringLiteral("byte-utf8"), QStringLiteral("Pão de açúcar — R$ 5,00"), qmByte},
      {QStringLiteral("nfce"), kNfceUrl, qmByte},
      {QStringLiteral("long"), QString(QStringLiteral("0123456789abcdef")).repeated(40), qmByte},
      {QStringLiteral("empty"), QString(), qmByte},
  };
  for (const Case& c : cases)
    for (TUIQRErrorLevel level : {qelLow, qelMedium, qelQuartile, qelHigh}) {
      SCOPED_TRACE(c.name.toStdString() + " " + LevelName(level).toStdString());
      const TUIQRMatrix m = EncodeQR(c.text, level);
      EXPECT_EQ(m.Mode, c.mode);
      EXPECT_EQ(m.ErrorLevel, level);
      EXPECT_EQ(m.Size, m.Version * 4 + 17);
      EXPECT_EQ(ReadFormat(m).first, FormatBits(level, m.Mask));
      EXPECT_EQ(ReadFormat(m).second, FormatBits(level, m.Mask));
      EXPECT_TRUE(m.IsDark(8, m.Size - 8));
      QByteArray out = Decode(Render(m), c.name + u'-' + LevelName(level));
      if (out.endsWith('\n')) out.chop(1);
      EXPECT_EQ(out, c.text.toUtf8());
    }
}

TEST(QRCodeEncoder, CapacityEdgesPickTheStandardVersions) {
  // Exact capacities from the standard's tables: at the edge the version holds, one more moves up.
  struct Case {
    QChar fill;
    int count;
    TUIQRErrorLevel level;
    int version;
  };
  const Case cases[] = {
      {u'7', 41, qelLow, 1},    {u'7', 34, qelMedium, 1},   {u'7', 27, qelQuartile, 1}, {u'7', 17, qelHigh, 1},
      {u'A', 25, qelLow, 1},    {u'A', 20, qelMedium, 1},   {u'A', 16, qelQuartile, 1}, {u'A', 10, qelHigh, 1},
      {u'a', 17, qelLow, 1},    {u'a', 14, qelMedium, 1},   {u'a', 11, qelQuartile, 1}, {u'a', 7, qelHigh, 1},
      {u'7', 552, qelLow, 9},   {u'A', 335, qelLow, 9},     {u'a', 230, qelLow, 9},
      {u'7', 652, qelLow, 10},  {u'A', 395, qelLow, 10},    {u'a', 271, qelLow, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 x %2 %3").arg(c.fill).arg(c.count).arg(LevelName(c.level)).toStdString());
    EXPECT_EQ(EncodeQR(QString(c.count, c.fill), c.level).Version, c.version);
    EXPECT_EQ(EncodeQR(QString(c.count + 1, c.fill), c.level).Version, c.version + 1);
  }

  // Version 40 at its limit holds and decodes; one more character is refused with its count.
  struct Max {
    QChar fill;
    int count;
    TUIQRErrorLevel level;
  };
  const Max maxes[] = {{u'a', 2953, qelLow}, {u'a', 2331, qelMedium}, {u'a', 1663, qelQuartile}, {u'a', 1273, qelHigh},
                       {u'7', 7089, qelLow}, {u'A', 4296, qelLow},    {u'7', 3057, qelHigh},    {u'A', 1852, qelHigh}};
  for (const Max& c : maxes) {
    SCOPED_TRACE(QStringLiteral("%1 x %2 %3").arg(c.fill).arg(c.count).arg(LevelName(c.level)).toStdString());
    const TUIQRMatrix m = EncodeQR(QString(c.count, c.fill), c.level);
    EXPECT_EQ(m.Version, 40);
    EXPECT_EQ(ReadVersion(m), std::make_pair(VersionBits(40), VersionBits(40)));
    EXPECT_EQ(ErrorOf([&] { EncodeQR(QString(c.count + 1, c.fill), c.level); }),
              QStringLiteral("Texto longo demais para um QR Code (%1 bytes)").arg(c.count + 1));
  }
  QByteArray out = Decode(Render(EncodeQR(QString(2331, u'a'), qelMedium), 3), QStringLiteral("v40-M"));
  if (out.endsWith('\n')) out.chop(1);
  EXPECT_EQ(out, QByteArray(2331, 'a'));
  // The level is never raised or lowered to make a text fit.
  EXPECT_EQ(EncodeQR(QString(1273, u'a'), qelLow).ErrorLevel, qelLow);
  // An accented letter counts as its two UTF-8 bytes.
  EXPECT_EQ(EncodeQR(QString(14, u'a'), qelMedium).Version, 1);
  EXPECT_EQ(EncodeQR(QString(12, u'a') + QStringLiteral("ç"), qelMedium).Version, 1);
  EXPECT_EQ(EncodeQR(QString(13, u'a') + QStringLiteral("ç"), qelMedium).Version, 2);
}

TEST(QRCodeEncoder, FormatAndVersionBitsMatchTheStandard) {
  // Known values of the standard's format and version tables.
  EXPECT_EQ(FormatBits(qelLow, 0), 0x77C4);
  EXPECT_EQ(FormatBits(qelMedium, 0), 0x5412);
  EXPECT_EQ(FormatBits(qelQuartile, 0), 0x355F);
  EXPECT_EQ(FormatBits(qelHigh, 0), 0x1689);
  EXPECT_EQ(FormatBits(qelLow, 7), 0x6976);
  EXPECT_EQ(FormatBits(qelHigh, 7), 0x083B);
  EXPECT_EQ(VersionBits(7), 0x07C94);
  EXPECT_EQ(VersionBits(21), 0x15683);
  EXPECT_EQ(VersionBits(40), 0x28C69);

  // Version 7 carries both version blocks; version 6 has data where they would be.
  const TUIQRMatrix v7 = EncodeQR(QStringLiteral("1"), qelMedium, -1, 7);
  EXPECT_EQ(v7.Version, 7);
  EXPECT_EQ(ReadVersion(v7), std::make_pair(VersionBits(7), VersionBits(7)));
  TQRGrid v6(6, qelMedium), g7(7, qelMedium);
  v6.DrawFunctionPatterns();
  g7.DrawFunctionPatterns();
  EXPECT_FALSE(v6.IsFunction(v6.Size() - 11, 0));
  EXPECT_FALSE(v6.IsFunction(0, v6.Size() - 9));
  EXPECT_TRUE(g7.IsFunction(g7.Size() - 11, 0));
  EXPECT_TRUE(g7.IsFunction(0, g7.Size() - 9));

  // Reed-Solomon: the generator of degree 7 from the standard's annex (x^7 + a^87 x^6 + ...).
  EXPECT_EQ(RsGenerator(7), (std::vector<uint8_t>{127, 122, 154, 164, 11, 68, 117}));
  EXPECT_EQ(RawDataModules(1), 208);
  EXPECT_EQ(RawDataModules(7), 1568);
  EXPECT_EQ(RawDataModules(40), 29648);
  EXPECT_EQ(DataCodewordCount(40, qelLow), 2956);
  EXPECT_EQ(DataCodewordCount(40, qelHigh), 1276);
  EXPECT_EQ(ErrorOf([] { RawDataModules(41); }), QStringLiteral("Versao de QR Code invalida: 41"));
}

TEST(QRCodeEncoder, ForcedMasksAreUsedAndBadOnesRefused) {
  for (int mask = 0; mask < 8; ++mask) {
    SCOPED_TRACE(mask);
    const TUIQRMatrix m = EncodeQR(kNfceUrl, qelMedium, mask);
    EXPECT_EQ(m.Mask, mask);
    EXPECT_EQ(ReadFormat(m).first, FormatBits(qelMedium, mask));
    QByteArray out = Decode(Render(m), QStringLiteral("mask%1").arg(mask));
    if (out.endsWith('\n')) out.chop(1);
    EXPECT_EQ(out, kNfceUrl.toUtf8());
  }
  for (int bad : {-2, 8})
    EXPECT_EQ(ErrorOf([&] { EncodeQR(QStringLiteral("x"), qelLow, bad); }),
              QStringLiteral("Mascara de QR Code invalida: %1").arg(bad));
  // The automatic choice is the mask of lowest penalty, the lower number on a tie.
  const TUIQRMatrix autoMask = EncodeQR(kNfceUrl, qelMedium);
  long best = -1;
  int bestMask = -1;
  for (int mask = 0; mask < 8; ++mask) {
    const TUIQRMatrix m = EncodeQR(kNfceUrl, qelMedium, mask);
    TQRGrid g(m.Version, qelMedium);
    g.DrawFunctionPatterns();
    for (int y = 0; y < m.Size; ++y)
      for (int x = 0; x < m.Size; ++x) g.SetFunctionModule(x, y, m.IsDark(x, y));
    const long p = PenaltyScore(g);
    if (best < 0 || p < best) {
      best = p;
      bestMask = mask;
    }
  }
  EXPECT_EQ(autoMask.Mask, bestMask);

  // Applying a mask twice gives the grid back; function modules are never masked.
  TQRGrid g(2, qelLow);
  g.DrawFunctionPatterns();
  g.DrawCodewords(std::vector<uint8_t>(size_t(RawDataModules(2) / 8), 0xA5));
  const std::vector<bool> before = g.Modules();
  g.ApplyMask(5);
  EXPECT_NE(g.Modules(), before);
  EXPECT_TRUE(g.Module(0, 0));  // finder corner stays dark
  g.ApplyMask(5);
  EXPECT_EQ(g.Modules(), before);
  EXPECT_THROW(g.ApplyMask(9), EUIQRCodeError);
}

TEST(QRCodeEncoder, PenaltyFollowsTheFourRules) {
  // An all-light version-1 grid: every row and column is one run of 21 (N1: 2 * 21 * (3 + 16)),
  // 20 * 20 two-by-two blocks (N2), a finder-like pattern nowhere, and all light (N4: k = 9).
  TQRGrid g(1, qelLow);
  EXPECT_EQ(PenaltyScore(g), 2 * 21 * 19 + 400 * 3 + 90);
  // One finder-like row 1:1:3:1:1 with light beyond it on both sides scores 40 twice (either side has 4 light).
  TQRGrid f(1, qelLow);
  for (int x : {7, 9, 10, 11, 13}) f.SetFunctionModule(x, 10, true);
  const long withFinder = PenaltyScore(f);
  // The same runs of light and the same dark count, but 1:1:2:1:2, which is no finder.
  TQRGrid n(1, qelLow);
  for (int x : {7, 9, 10, 12, 13}) n.SetFunctionModule(x, 10, true);
  EXPECT_EQ(withFinder - PenaltyScore(n), 80);
}

TEST(QRCodeEncoder, EmptyTextMinimumVersionAndDamage) {
  const TUIQRMatrix empty = EncodeQR(QString(), qelMedium);
  EXPECT_EQ(empty.Version, 1);
  EXPECT_EQ(empty.Mode, qmByte);
  EXPECT_EQ(empty.Size, 21);
  EXPECT_EQ(ReadFormat(empty).first, FormatBits(qelMedium, empty.Mask));

  EXPECT_EQ(EncodeQR(QStringLiteral("1"), qelLow, -1, 0).Version, 1);
  EXPECT_EQ(EncodeQR(QStringLiteral("1"), qelLow, -1, -3).Version, 1);
  EXPECT_EQ(EncodeQR(QStringLiteral("1"), qelLow, -1, 5).Version, 5);
  EXPECT_EQ(ErrorOf([] { EncodeQR(QStringLiteral("1"), qelLow, -1, 41); }), QStringLiteral("Versao de QR Code invalida: 41"));

  const TUIQRMatrix m = EncodeQR(QStringLiteral("LOJAFLUX"), qelLow, 3);
  const QStringList rows = m.ToText().split(u'\n');
  ASSERT_EQ(rows.size(), m.Size);
  EXPECT_EQ(rows[0].left(8), QStringLiteral("11111110"));
  EXPECT_FALSE(m.ToText().endsWith(u'\n'));
  EXPECT_FALSE(m.IsDark(-1, 0));
  EXPECT_FALSE(m.IsDark(0, m.Size));

  // Error correction: a blot in the middle of a level-H symbol (well under its 30 % budget) still decodes,
  // which an undamaged decode would not prove of the Reed-Solomon blocks and their interleaving.
  TUIQRMatrix hurt = EncodeQR(kNfceUrl, qelHigh);
  const int c = hurt.Size / 2;
  for (int y = c - 4; y <= c + 4; ++y)
    for (int x = c - 6; x <= c + 6; ++x) hurt.Modules[size_t(y * hurt.Size + x)] = !hurt.Modules[size_t(y * hurt.Size + x)];
  QByteArray out = Decode(Render(hurt), QStringLiteral("damaged-H"));
  if (out.endsWith('\n')) out.chop(1);
  EXPECT_EQ(out, kNfceUrl.toUtf8());
}
