/*
 * Checks text splitting, measuring, wrapping and eliding by their return values, and text drawing
 * by rasterising into a QImage and looking for dark pixels. Most box widths are derived from a
 * measurement taken in the same test, so they follow the font's real metrics instead of fixed
 * numbers. The text caches and the overflow and cut probes are shared state: tests that count
 * cache entries clear the caches first, and tests that install a probe put an empty one back at
 * the end.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "TestSupport.h"
#include "UI.Fonts.h"
#include "UI.Painter.h"

namespace {

// Registration precedes the lookup on every call, so no test depends on another one having
// registered the fonts.
QFont Inter(float size = 14) {
  TUIFontManager::RegisterEmbeddedFonts();
  return TUIFontManager::GetFont(QStringLiteral("Inter"), size, 400);
}

// Columns holding any pixel darker than mid grey.
std::pair<int, int> InkColumns(const QImage& img) {
  // An image without ink gives {width, -1}, so lo greater than hi is the sign of a blank image.
  int lo = img.width(), hi = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 128) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
  return {lo, hi};
}

// Counts the rows in [top, bottom) that hold at least one dark pixel; the break makes a row count
// once however much ink it has.
int InkRows(const QImage& img, int top, int bottom) {
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 128) {
        ++n;
        break;
      }
  return n;
}

}  // namespace

TEST(UIPainterText, RunsKeepEmojiSequencesTogether) {
  // A thumbs-up and a skin tone modifier: two code points, four UTF-16 units, one visible glyph.
  const QString thumbs = QString::fromUcs4(U"\U0001F44D\U0001F3FD");
  // Glyph test: the caller's font covers Latin, face 0 (emoji) covers the rest.
  auto latinOnly = [](char32_t cp, int face) { return face == -1 ? cp < 0x2000 : face == 0; };
  struct Case {
    QString text;
    std::vector<TUITextRun> runs;
  };
  // The joiner U+200D is not below 0x2000, so the fake glyph test gives it to face 0 together with
  // the emoji it links. A cut at a joiner would show separate people.
  const QString family = QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
  const Case cases[] = {
      {QStringLiteral("Ok ") + thumbs, {{QStringLiteral("Ok "), -1}, {thumbs, 0}}},
      {QStringLiteral("ação"), {{QStringLiteral("ação"), -1}}},
      {family + QStringLiteral("!"), {{family, 0}, {QStringLiteral("!"), -1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitTextRuns(c.text, latinOnly), c.runs) << c.text.toStdString();

  // With the real faces: Inter has no emoji, so the emoji goes to the emoji face.
  const auto real = SplitTextRuns(QStringLiteral("Ok ") + thumbs, Inter());
  // Fatal because the next lines index real[1].
  ASSERT_EQ(real.size(), 2u);
  EXPECT_EQ(real[1].Face, 0);
  EXPECT_EQ(real[1].Text, thumbs);
  EXPECT_FALSE(TextNeedsRuns(QStringLiteral("Ação, preço e pão")));
}

TEST(UIPainterText, MeasureIsCachedAndMatchesTheDrawing) {
  const QFont f = Inter();
  // The counts below are absolute, so entries left by other tests must go first.
  ClearTextCaches();
  const QString t = QStringLiteral("Relatório de vendas");
  const qreal w1 = MeasureText(t, f);
  EXPECT_EQ(MeasureCacheCount(), 1);
  EXPECT_EQ(MeasureText(t, f), w1);
  EXPECT_EQ(MeasureCacheCount(), 1);
  EXPECT_GT(w1, 100);
  EXPECT_LT(w1, 160);
  EXPECT_EQ(MeasureText(QString(), f), 0);
  const QString mixed = QStringLiteral("Total ") + QString::fromUcs4(U"\U0001F600");
  EXPECT_GT(MeasureText(mixed, f), MeasureText(QStringLiteral("Total "), f));
  EXPECT_EQ(MeasureText(mixed, f), MeasureText(mixed, f));

  // Right-aligned text ends at the rect's right edge; centred text is centred.
  QImage img(300, 40, QImage::Format_RGB32);
  for (TUITextAlign a : {TUITextAlign::taLeft, TUITextAlign::taCenter, TUITextAlign::taRight}) {
    img.fill(Qt::white);
    {
      // The painter ends with this scope, before the pixels are read.
      QPainter p(&img);
      DrawTextInRect(p, t, QRectF(10, 0, 280, 40), f, 0xFF000000, a, true);
    }
    const auto [lo, hi] = InkColumns(img);
    // The box runs from x = 10 to 290. If w1 were 130, left would be 10 for left, 160 for right
    // and 10 + 75 = 85 for centred text.
    const double left = a == TUITextAlign::taLeft ? 10 : a == TUITextAlign::taRight ? 290 - w1 : 10 + (280 - w1) / 2;
    // Three pixels of slack, since glyph bearings and antialiasing put the ink slightly off the
    // measured advance.
    EXPECT_NEAR(lo, left, 3) << int(a);
    EXPECT_NEAR(hi, left + w1, 3) << int(a);
  }
  img.save(TestOutputDir(QStringLiteral("painter")) + QStringLiteral("/text-right.png"));
}

TEST(UIPainterText, RightToLeftSwapsLeftAndRight) {
  const QFont f = Inter();
  QImage img(300, 40, QImage::Format_RGB32);
  img.fill(Qt::white);
  qApp->setLayoutDirection(Qt::RightToLeft);
  {
    QPainter p(&img);
    DrawTextInRect(p, QStringLiteral("abc"), QRectF(0, 0, 300, 40), f, 0xFF000000, TUITextAlign::taLeft, false);
  }
  // The direction belongs to the whole application, so it goes back as soon as the drawing is
  // done.
  qApp->setLayoutDirection(Qt::LeftToRight);
  // Left was asked for, but the text is mirrored to the right end of the 300 wide box.
  EXPECT_GT(InkColumns(img).first, 250);
}

TEST(UIPainterText, TheOverflowProbeHearsOfTextsWiderThanTheirBox) {
  const QFont f = Inter();
  const QString t = QStringLiteral("Relatório de vendas");
  const qreal w = MeasureText(t, f);
  // Reported tells whether the probe must be called: it is for text that is both wider than its
  // box and drawn without clipping. Clipped text is shortened to fit and stays unreported.
  struct Case {
    const char* What;
    qreal Width;
    bool Clip;
    bool Reported;
  };
  const Case cases[] = {
      {"fits", w + 1, false, false},
      {"drawn whole past the box", w - 20, false, true},
      {"cut with an ellipsis", w - 20, true, false},
      {"box that holds the ellipsis only", 12, true, false},
      {"narrow text drawn whole", 12, false, true},
  };
  QStringList heard;
  SetTextOverflowProbe([&](const QString& AText, const QRectF& ABox, qreal AWidth) {
    EXPECT_GT(AWidth, ABox.width());
    heard << AText;
  });
  QImage img(300, 40, QImage::Format_RGB32);
  for (const Case& c : cases) {
    heard.clear();
    img.fill(Qt::white);
    {
      QPainter p(&img);
      DrawTextInRect(p, t, QRectF(10, 0, c.Width, 40), f, 0xFF000000, TUITextAlign::taLeft, c.Clip);
    }
    EXPECT_EQ(!heard.isEmpty(), c.Reported) << c.What;
    // What the probe does not hear stays inside its box.
    if (!c.Reported) {
      // The last ink column may reach the box's right edge plus one pixel for antialiasing: 10 +
      // 12 + 1 = 23 for the 12 wide box.
      EXPECT_LE(InkColumns(img).second, 10 + c.Width + 1) << c.What;
    }
  }
  // The probe refers to the local list, so it must be gone before the test returns.
  SetTextOverflowProbe({});
}

// A name gives way before the CPF after it; the cut probe hears of the name only.
TEST(UIPainterText, ElidingKeepsAnIdentifierAfterTheName) {
  const QFont f = Inter();
  const QString name = QStringLiteral("Maria Aparecida Souza"), tail = QStringLiteral(" · 529.982.247-25");
  const QString t = name + tail;
  const qreal whole = MeasureText(t, f), tailW = MeasureText(tail, f), dots = MeasureText(QStringLiteral("\u2026"), f);
  QStringList heard;
  SetTextCutProbe([&](const QString& AText) { heard << AText; });
  // Each width sits near a threshold: whole + 1 needs no cut, tailW + dots + 1 leaves next to
  // nothing for the name, and tailW - 10 cannot hold even the tail.
  struct Case {
    const char* What;
    qreal Width;
    bool TailKept;
  } cases[] = {{"room for all", whole + 1, true},
               {"the name cut", tailW + dots + 30, true},
               {"the ellipsis and the tail only", tailW + dots + 1, true},
               {"too narrow for the tail", tailW - 10, false}};
  for (const Case& c : cases) {
    heard.clear();
    // The second argument is the index where the protected tail begins, here the length of the
    // name.
    const QString shown = ElideKeepingTail(t, name.size(), c.Width, f);
    EXPECT_TRUE(TextFits(shown, c.Width, f)) << c.What;
    EXPECT_EQ(shown.endsWith(tail), c.TailKept) << c.What;
    // Text left whole, or text that lost its tail, sets no expectation on the probe.
    if (c.TailKept && shown != t) {
      EXPECT_EQ(heard, QStringList{name}) << c.What;
    }
  }
  SetTextCutProbe({});
}

TEST(UIPainterText, WrapTable) {
  const QFont f = Inter();
  const qreal wx = MeasureText(QStringLiteral("x"), f);
  const QString emoji = QString::fromUcs4(U"\U0001F600");
  struct Case {
    QString text;
    qreal width;
    QStringList lines;
  };
  // At wx * 2.2 two letters fit and a third does not, so five become 2 + 2 + 1. A width of 1 holds
  // no letter, yet each line still takes one, so wrapping moves on. A CR LF pair or a lone CR is
  // one break, a blank line is kept, and empty text gives no lines instead of one empty line.
  const Case cases[] = {
      {QStringLiteral("x y"), wx * 1.5, {QStringLiteral("x"), QStringLiteral("y")}},
      {QStringLiteral("x\r\n\r\ny"), 500, {QStringLiteral("x"), QString(), QStringLiteral("y")}},
      {QStringLiteral("x\ry"), 500, {QStringLiteral("x"), QStringLiteral("y")}},
      {QStringLiteral("xxxxx"), wx * 2.2, {QStringLiteral("xx"), QStringLiteral("xx"), QStringLiteral("x")}},
      {QStringLiteral("xx"), 1, {QStringLiteral("x"), QStringLiteral("x")}},
      {QString(), 100, {}},
      // The symbol goes down with its amount.
      {QStringLiteral("total R$ 4.357,26"), MeasureText(QStringLiteral("total R$ 4.35"), f),
       {QStringLiteral("total"), QStringLiteral("R$ 4.357,26")}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapText(c.text, c.width, f), c.lines) << c.text.toStdString();

  // Mixed scripts and emoji: no line ends inside a surrogate pair or splits a
  // letter from its combining mark, and every piece keeps the text in order.
  const QString mixed = QStringLiteral("Pagamento ") + emoji + emoji + emoji + QStringLiteral(" नमस्ते ") +
                        QStringLiteral("e\u0301") + emoji + QStringLiteral("ação");
  for (qreal width : {1.0, 8.0, 20.0, 60.0, 200.0}) {
    const QStringList lines = WrapText(mixed, width, f);
    QString joined;
    for (const QString& l : lines) {
      // Fatal because front() and back() need a non-empty string.
      ASSERT_FALSE(l.isEmpty());
      EXPECT_FALSE(l.back().isHighSurrogate()) << width;
      EXPECT_FALSE(l.front().isLowSurrogate()) << width;
      EXPECT_NE(l.front(), QChar(0x0301)) << width;
      joined += l;
    }
    QString noSpaces = mixed;
    // Spaces go from both sides of the comparison because a break swallows the space it falls on.
    noSpaces.remove(QLatin1Char(' '));
    joined.remove(QLatin1Char(' '));
    EXPECT_EQ(joined, noSpaces) << width;
  }
}

TEST(UIPainterText, WrapCacheEmptiesWhenFull) {
  const QFont f = Inter(12);
  ClearTextCaches();
  // Each text differs by its number, so every call adds an entry and the last one fills the cache
  // exactly.
  for (int i = 0; i < 2048; ++i) WrapText(QStringLiteral("linha %1").arg(i), 100, f);
  EXPECT_EQ(WrapCacheCount(), 2048);
  WrapText(QStringLiteral("linha 5"), 100, f);  // a hit stores nothing
  EXPECT_EQ(WrapCacheCount(), 2048);
  // A new text meets a full cache: the old entries are dropped and the newcomer stored, which
  // leaves 1 and not 2049.
  WrapText(QStringLiteral("outra"), 100, f);
  EXPECT_EQ(WrapCacheCount(), 1);
}

TEST(UIPainterText, WrappedDrawingDropsLinesThatDoNotFit) {
  const QFont f = Inter(14);
  const QString text = QStringLiteral("primeira segunda");
  // Distance from one line to the next: the font's pixel size plus the gap of 4 passed to the
  // calls below.
  const qreal step = FontSizePx(f) + 4;
  QImage img(200, 100, QImage::Format_RGB32);
  img.fill(Qt::white);
  qreal used;
  {
    QPainter p(&img);
    // The box is just wide enough for the first word, which forces two lines, and one unit taller
    // than a single step, so the second has no room.
    used = DrawWrappedText(p, text, QRectF(0, 0, MeasureText(QStringLiteral("primeira"), f) + 2, step + 1), f,
                           0xFF000000, 4);
  }
  img.save(TestOutputDir(QStringLiteral("painter")) + QStringLiteral("/wrapped.png"));
  // The result covers the line drawn, not both lines of the wrapped text.
  EXPECT_EQ(used, step);
  EXPECT_GT(InkRows(img, 0, int(step)), 5);
  EXPECT_EQ(InkRows(img, int(step) + 1, 100), 0);
  // No box height is involved here, so both lines count.
  EXPECT_EQ(WrappedTextHeight(text, 60, f, 4), 2 * step);
}
