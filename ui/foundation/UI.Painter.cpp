/*
 * Measures, cuts, wraps and draws text, and paints the rounded shapes, shadows and effects of the
 * controls. Text with characters beyond the basic range is split into runs, each with a font that
 * has its glyphs; measuring and drawing use the same split, so their widths agree. Measured
 * widths, wrapped lines and blurred shadows sit in static caches that are emptied as a whole when
 * full. Shapes go through a common path builder, and SVG drawing is handed to a registered
 * painter. The static state has no locking, so calls must not overlap between threads.
 */
#include "UI.Painter.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "Exception.h"
#include "UI.Fonts.h"
#include "UI.Locale.h"

// ---- Text -------------------------------------------------------------------

namespace {

constexpr int kWrapCacheMax = 2048;
constexpr int kMeasureCacheMax = 16384;

// Linux faces in the preference order of emoji, symbols, Japanese, Chinese,
// Korean, Indic, African and historic scripts.
constexpr std::array<const char*, 8> kFallbackFamilies = {
    "Noto Color Emoji",  "Noto Sans Symbols2",  "Noto Sans CJK JP",   "Noto Sans CJK SC",
    "Noto Sans CJK KR",  "Noto Sans Devanagari", "Noto Sans Ethiopic", "Noto Sans Runic",
};

struct TFallbackFace {
  bool Loaded = false;
  bool Present = false;
  QFont Probe;  // a font that reports only this face's own glyphs
};

// Shared by the measuring and wrapping functions; reach it through TextState, which drops outdated
// entries.
struct TTextState {
  std::array<TFallbackFace, 8> Faces;
  QHash<QString, QStringList> Wraps;
  QHash<QString, QHash<QString, qreal>> Widths;  // font key -> text -> width
  // Counts the texts over all fonts in Widths, so it must be reset whenever Widths is cleared.
  int WidthCount = 0;
  int FontGeneration = -1;
  // The last font measured, to skip building its key on repeated calls.
  QFont LastFont;
  // Points into Widths. Clearing that table or adding a font to it can leave the pointer dangling,
  // so such code must reset it or look it up again.
  QHash<QString, qreal>* LastWidths = nullptr;
};

TTextState& TextState() {
  static TTextState state;
  // Registering fonts may change what a family resolves to.
  if (state.FontGeneration != TUIFontManager::Generation()) {
    state.FontGeneration = TUIFontManager::Generation();
    state.Wraps.clear();
    state.Widths.clear();
    state.WidthCount = 0;
    state.LastWidths = nullptr;
  }
  return state;
}

// Looks the family up on first use and keeps the answer. The index must lie within the family
// list, as it is not checked here.
TFallbackFace& Fallback(int face) {
  TFallbackFace& f = TextState().Faces[face];
  if (!f.Loaded) {
    f.Loaded = true;
    const QString family = QString::fromLatin1(kFallbackFamilies[face]);
    f.Present = QFontDatabase::hasFamily(family);
    f.Probe = QFont(family);
    f.Probe.setPixelSize(12);
    // Without this Qt would borrow glyphs from other fonts and the probe would claim characters
    // the face lacks.
    f.Probe.setStyleStrategy(QFont::NoFontMerging);
  }
  return f;
}

QFont NoMerging(const QFont& font) {
  QFont f(font);
  f.setStyleStrategy(QFont::StyleStrategy(f.styleStrategy() | QFont::NoFontMerging));
  return f;
}

// Zero width joiner, emoji variation selector and skin tones: they modify the character before
// them and must stay in its run to be shaped together.
bool IsRunJoiner(char32_t cp) { return cp == 0x200D || cp == 0xFE0F || (cp >= 0x1F3FB && cp <= 0x1F3FF); }

// Width by the font's own measurement, cached per font and text.
qreal PlainWidth(const QString& text, const QFont& font) {
  TTextState& s = TextState();
  if (!s.LastWidths || !(s.LastFont == font)) {
    s.LastFont = font;
    s.LastWidths = &s.Widths[font.key()];
  }
  if (auto it = s.LastWidths->constFind(text); it != s.LastWidths->constEnd()) return *it;
  // The limit covers all fonts together. Clearing removes the current font's table too, so it is
  // created anew before the insert.
  if (s.WidthCount >= kMeasureCacheMax) {
    s.Widths.clear();
    s.WidthCount = 0;
    s.LastWidths = &s.Widths[font.key()];
  }
  const qreal w = QFontMetricsF(font).horizontalAdvance(text);
  s.LastWidths->insert(text, w);
  ++s.WidthCount;
  return w;
}

// Boundaries of user-perceived characters, so that a break never splits a
// surrogate pair or a base letter from its marks.
std::vector<int> GraphemeStarts(const QString& text) {
  std::vector<int> starts;
  QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
  int pos = 0;
  while (pos >= 0 && pos < text.size()) {
    starts.push_back(pos);
    // Returns -1 once there is no further boundary, which ends the loop.
    pos = f.toNextBoundary();
  }
  return starts;
}

}  // namespace

// A cheap test that spares plain text the splitting. Surrogates lie above the limit, so characters
// stored as pairs are caught as well.
bool TextNeedsRuns(const QString& text) {
  for (QChar c : text)
    if (c.unicode() > 0x1FFF) return true;
  return false;
}

QString FallbackFamily(int face) {
  return face >= 0 && face < int(kFallbackFamilies.size()) ? QString::fromLatin1(kFallbackFamilies[face]) : QString();
}

// Walks the text by code point and starts a new run when the face changes. Face -1 means the
// caller's own font, and other values index the fallback families. The text "A", an emoji the font
// lacks, and "B" give three runs: -1, a fallback face, -1.
std::vector<TUITextRun> SplitTextRuns(const QString& text, const TUIGlyphTest& hasGlyph) {
  std::vector<TUITextRun> runs;
  const int n = text.size();
  for (int i = 0; i < n;) {
    char32_t cp = text[i].unicode();
    int len = 1;
    // A surrogate without its partner is taken as a single unit, so the walk still advances.
    if (text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
      len = 2;
    }
    int face;
    if (!runs.empty() && IsRunJoiner(cp)) {
      face = runs.back().Face;
    } else if (cp < 0x2000 || hasGlyph(cp, -1)) {
      face = -1;
    } else {
      // Stays 0 when no face has the glyph, so the first family draws its substitute.
      face = 0;
      for (int k = 0; k < int(kFallbackFamilies.size()); ++k)
        if (hasGlyph(cp, k)) {
          face = k;
          break;
        }
    }
    if (runs.empty() || runs.back().Face != face) runs.push_back(TUITextRun{QString(), face});
    runs.back().Text += text.mid(i, len);
    i += len;
  }
  return runs;
}

std::vector<TUITextRun> SplitTextRuns(const QString& text, const QFont& font) {
  // Merging is off so that the font answers for its own glyphs only; otherwise the fallback faces
  // would hardly be asked.
  const QFontMetricsF own(NoMerging(font));
  return SplitTextRuns(text, [&own](char32_t cp, int face) {
    if (face < 0) return own.inFontUcs4(cp);
    TFallbackFace& f = Fallback(face);
    return f.Present && QFontMetricsF(f.Probe).inFontUcs4(cp);
  });
}

qreal FontSizePx(const QFont& font) {
  // Fonts set in points are converted at 96 dots per inch: 9 points give 12 pixels.
  return font.pixelSize() > 0 ? qreal(font.pixelSize()) : font.pointSizeF() * 96.0 / 72.0;
}

// A fallback run takes over the size but not the weight or style of the caller's font.
QFont RunFont(const QFont& font, int face) {
  if (face < 0) return font;
  QFont f(FallbackFamily(face));
  SetFontPixelSize(f, FontSizePx(font));
  return f;
}

qreal MeasureText(const QString& text, const QFont& font) {
  if (text.isEmpty()) return 0;
  if (!TextNeedsRuns(text)) return PlainWidth(text, font);
  // Cached under the caller's font: the runs depend only on it and the text.
  TTextState& s = TextState();
  // The prefix keeps these sums apart from the plain widths stored under the same font key.
  const QString key = QStringLiteral("\x1Fruns\x1F") + font.key();
  auto& widths = s.Widths[key];
  // The access above may have added a font to the table and moved its entries, so PlainWidth must
  // look its own up again.
  s.LastWidths = nullptr;
  if (auto it = widths.constFind(text); it != widths.constEnd()) return *it;
  qreal w = 0;
  for (const TUITextRun& r : SplitTextRuns(text, font)) w += QFontMetricsF(RunFont(font, r.Face)).horizontalAdvance(r.Text);
  if (s.WidthCount >= kMeasureCacheMax) {
    s.Widths.clear();
    s.WidthCount = 0;
  }
  // Looked up again because the clearing above would leave the earlier reference dangling.
  s.Widths[key].insert(text, w);
  ++s.WidthCount;
  return w;
}

void DrawTextRuns(QPainter& p, const QString& text, qreal x, qreal baselineY, const QFont& font, TAlphaColor color) {
  if (text.isEmpty()) return;
  p.setPen(QColor::fromRgba(color));
  if (!TextNeedsRuns(text)) {
    p.setFont(font);
    p.drawText(QPointF(x, baselineY), text);
    return;
  }
  for (const TUITextRun& r : SplitTextRuns(text, font)) {
    const QFont f = RunFont(font, r.Face);
    p.setFont(f);
    p.drawText(QPointF(x, baselineY), r.Text);
    // Advances by the width that MeasureText adds up for the same run, so aligned text ends where
    // it was calculated to.
    x += QFontMetricsF(f).horizontalAdvance(r.Text);
  }
}

void DrawTextInRect(QPainter& p, const QString& text, const QRectF& rect, const QFont& font, TAlphaColor color,
                    TUITextAlign align, bool clip) {
  if (text.isEmpty()) return;
  // Left and right swap in right-to-left layouts, so callers pass the alignment as for
  // left-to-right; centred text is unaffected.
  if (UIRightToLeft() || QGuiApplication::isRightToLeft()) {
    if (align == TUITextAlign::taLeft)
      align = TUITextAlign::taRight;
    else if (align == TUITextAlign::taRight)
      align = TUITextAlign::taLeft;
  }
  const QFontMetricsF fm(font);
  // Centres the span from ascent to descent. With centre 20, ascent 12 and descent 4 the baseline
  // is 24, and the text reaches from 12 to 28.
  const qreal baseline = rect.center().y() + (fm.ascent() - fm.descent()) / 2;
  const QString shown = clip ? ElideText(text, rect.width(), font) : text;
  qreal x = rect.left();
  if (align == TUITextAlign::taRight)
    x = rect.right() - MeasureText(shown, font);
  else if (align == TUITextAlign::taCenter)
    x = rect.left() + (rect.width() - MeasureText(shown, font)) / 2;
  // An ellipsis can be wider than a very narrow box; its start then stays visible instead of
  // moving out on the left.
  if (clip && shown != text) x = std::max(x, rect.left());
  // A cut text always fits; one drawn whole may run past its box.
  if (!clip)
    if (const qreal w = MeasureText(shown, font); w > rect.width() + 0.5) ReportTextOverflow(shown, rect, w);
  if (clip) {
    p.save();
    p.setClipRect(rect, Qt::IntersectClip);
    DrawTextRuns(p, shown, x, baseline, font, color);
    p.restore();
  } else {
    DrawTextRuns(p, shown, x, baseline, font, color);
  }
}

namespace {
TUITextOverflowProbe& OverflowProbe() {
  static TUITextOverflowProbe probe;
  return probe;
}
TUITextCutProbe& CutProbe() {
  static TUITextCutProbe probe;
  return probe;
}
}  // namespace

void SetTextOverflowProbe(TUITextOverflowProbe AProbe) { OverflowProbe() = std::move(AProbe); }

void ReportTextOverflow(const QString& AText, const QRectF& ABox, qreal AWidth) {
  if (OverflowProbe()) OverflowProbe()(AText, ABox, AWidth);
}

void SetTextCutProbe(TUITextCutProbe AProbe) { CutProbe() = std::move(AProbe); }

void ReportTextCut(const QString& AText) {
  if (CutProbe()) CutProbe()(AText);
}

// Gives a text whose width does not change with its digits, for reserving room. If all digits are
// equally wide, 0 stays the widest and "12:45" becomes "00:00".
QString WidestDigitShape(const QString& text, const QFont& font) {
  QChar widest = u'0';
  for (char16_t d = u'1'; d <= u'9'; ++d)
    if (MeasureText(QString(QChar(d)), font) > MeasureText(QString(widest), font)) widest = QChar(d);
  QString shape = text;
  for (QChar& ch : shape)
    if (ch.isDigit()) ch = widest;
  return shape;
}

// The half pixel absorbs rounding in font metrics, so a text measured for its own box is not cut.
bool TextFits(const QString& text, qreal width, const QFont& font) { return MeasureText(text, font) <= width + 0.5; }

QString ElideText(const QString& text, qreal width, const QFont& font) {
  if (text.isEmpty() || TextFits(text, width, font)) return text;
  static const QString ellipsis = QStringLiteral("\u2026");
  // Binary search on whole characters (a surrogate pair is never split).
  qsizetype lo = 0, hi = text.size();
  auto cut = [&text](qsizetype n) {
    // Steps back when the cut would fall inside a surrogate pair.
    if (n > 0 && n < text.size() && text.at(n - 1).isHighSurrogate()) --n;
    QString t = text.left(n);
    while (!t.isEmpty() && t.back().isSpace()) t.chop(1);
    return t;
  };
  while (lo < hi) {
    // Rounds up, because with lo 3 and hi 4 a midpoint of 3 that fits would repeat forever.
    const qsizetype mid = (lo + hi + 1) / 2;
    if (TextFits(cut(mid) + ellipsis, width, font))
      lo = mid;
    else
      hi = mid - 1;
  }
  ReportTextCut(text);
  // When not even one character fits, the result is the ellipsis alone, even if that is wider than
  // the box.
  return cut(lo) + ellipsis;
}

// Cuts the middle and keeps everything from tailFrom on. For "report_final.pdf" and 12 the tail
// ".pdf" stays whole and "report_final" is shortened to the remaining width.
QString ElideKeepingTail(const QString& text, qsizetype tailFrom, qreal width, const QFont& font) {
  if (tailFrom <= 0 || tailFrom >= text.size() || TextFits(text, width, font)) return ElideText(text, width, font);
  const QString tail = text.mid(tailFrom);
  const qreal room = width - MeasureText(tail, font);
  // Too narrow for the tail and an ellipsis before it: cut at the end as any text.
  if (room < MeasureText(QStringLiteral("\u2026"), font)) return ElideText(text, width, font);
  return ElideText(text.left(tailFrom), room, font) + tail;
}

// Splits at line breaks, fills lines word by word and cuts words that are too wide. Results are
// cached by font, width to two decimals, and text.
QStringList WrapText(const QString& text, qreal width, const QFont& font) {
  if (text.isEmpty()) return {};
  TTextState& s = TextState();
  // Keyed by the whole font description (family, size, weight, spacing), not
  // only the face, so fonts that differ in letter spacing never share lines.
  const QString key = font.key() + QLatin1Char('|') + QString::number(width, 'f', 2) + QLatin1Char('|') + text;
  if (auto it = s.Wraps.constFind(key); it != s.Wraps.constEnd()) return *it;

  QString norm = text;
  // Pairs go first; otherwise "\r\n" would become two breaks and add an empty line.
  norm.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  norm.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines;
  auto wider = [&](const QString& t) { return PlainWidth(t, font) > width; };
  for (const QString& para : norm.split(QLatin1Char('\n'))) {
    if (para.isEmpty()) {
      // Keeps blank paragraphs as empty lines, so they count towards the height.
      lines << QString();
      continue;
    }
    QString current;
    // An amount never starts a line without its currency symbol ("R$ 4.357,26").
    QStringList words = para.split(QLatin1Char(' '));
    for (int i = 0; i + 1 < words.size(); ++i)
      if (words[i].endsWith(QLatin1String("R$")) && !words[i + 1].isEmpty()) {
        words[i] += QLatin1Char(' ') + words[i + 1];
        words.removeAt(i + 1);
      }
    for (const QString& word : words) {
      const QString candidate = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
      // The word that no longer fits opens the next line. A word too wide on an empty line falls
      // through to the cutting loop below.
      if (wider(candidate) && !current.isEmpty()) {
        lines << current;
        current = word;
      } else {
        current = candidate;
      }
      // An over-long piece is cut at the widest prefix that fits (at least one
      // character), found by bisection over character boundaries.
      while (wider(current)) {
        const std::vector<int> starts = GraphemeStarts(current);
        // A single character wider than the line is left as it is, since cutting it further would
        // never end.
        if (starts.size() <= 1) break;
        // The full text is known to be too wide, so the search stops one character short of it.
        int lo = 1, hi = int(starts.size()) - 1;  // prefix of lo characters always allowed
        while (lo < hi) {
          const int mid = (lo + hi + 1) / 2;
          if (wider(current.left(starts[mid])))
            hi = mid - 1;
          else
            lo = mid;
        }
        lines << current.left(starts[lo]);
        current = current.mid(starts[lo]);
      }
    }
    if (!current.isEmpty()) lines << current;
  }
  if (s.Wraps.size() >= kWrapCacheMax) s.Wraps.clear();
  s.Wraps.insert(key, lines);
  return lines;
}

qreal WrappedTextHeight(const QString& text, qreal width, const QFont& font, qreal lineGap) {
  // Counts font size plus gap for each line: three lines at 14 pixels with a gap of 4 need 54.
  return WrapText(text, width, font).size() * (FontSizePx(font) + lineGap);
}

qreal DrawWrappedText(QPainter& p, const QString& text, const QRectF& rect, const QFont& font, TAlphaColor color,
                      qreal lineGap) {
  if (text.isEmpty()) return 0;
  const qreal step = FontSizePx(font) + lineGap;
  qreal y = rect.top();
  for (const QString& line : WrapText(text, rect.width(), font)) {
    // Draws whole lines only, with one pixel of tolerance. At a step of 18 in a box 40 high, two
    // lines fit and the method returns 36.
    if (y + step > rect.bottom() + 1) break;
    DrawTextInRect(p, line, QRectF(rect.left(), y, rect.width(), step), font, color, TUITextAlign::taLeft, false);
    y += step;
  }
  return y - rect.top();
}

int WrapCacheCount() { return TextState().Wraps.size(); }
int MeasureCacheCount() { return TextState().WidthCount; }

void ClearTextCaches() {
  TTextState& s = TextState();
  s.Wraps.clear();
  s.Widths.clear();
  s.WidthCount = 0;
  s.LastWidths = nullptr;
}

// ---- SVG hook ----------------------------------------------------------------

namespace {
TUISvgPainter& SvgPainterSlot() {
  static TUISvgPainter slot;
  return slot;
}
}  // namespace

void RegisterSvgPainter(TUISvgPainter painter) { SvgPainterSlot() = std::move(painter); }

void DrawSvg(QPainter& p, const QString& svg, const QRectF& rect, float opacity, TAlphaColor tint) {
  if (svg.isEmpty()) return;
  // Drawing before a painter is registered throws, while an empty drawing has already returned
  // above.
  if (!SvgPainterSlot()) throw Exception(QStringLiteral("No SVG painter registered for the current platform."));
  SvgPainterSlot()(p, svg, rect, opacity, tint);
}

// ---- Colour, geometry and shapes ------------------------------------------------

namespace {

QPainterPath RoundRectPath(const QRectF& R, float ARadius) {
  QPainterPath path;
  // Limits the radius to half the shorter side: a 40 by 20 box with radius 15 is drawn with 10.
  const qreal r = std::max<qreal>(0, std::min<qreal>(ARadius, std::min(R.width(), R.height()) / 2));
  if (r <= 0)
    path.addRect(R);
  else
    path.addRoundedRect(R, r, r);
  return path;
}

void FillPath(QPainter& p, const QPainterPath& path, const QBrush& brush) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillPath(path, brush);
  p.restore();
}


bool SameSingle(float a, float b) {
  // The tolerance grows with the values but is at least 0.0001, so numbers near zero can still
  // match.
  const float tol = std::max(1e-4f * std::min(std::abs(a), std::abs(b)), 1e-4f);
  return std::abs(a - b) <= tol;
}

// Three box blurs approximate a Gaussian of the given sigma.
std::array<int, 3> BoxRadii(double sigma) {
  const int n = 3;
  const double wIdeal = std::sqrt(12 * sigma * sigma / n + 1);
  int wl = int(std::floor(wIdeal));
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4);
  const int m = int(std::nearbyint(mIdeal));
  std::array<int, 3> r{};
  for (int i = 0; i < n; ++i) r[i] = ((i < m ? wl : wu) - 1) / 2;
  return r;
}

// Keeps a running sum, so the cost does not depend on the radius. The two buffers must be
// different, because values are still read from src after their place in dst is written.
void BoxPass(std::vector<int>& src, std::vector<int>& dst, int w, int h, int radius, bool horizontal) {
  if (radius <= 0) {
    dst = src;
    return;
  }
  const int span = 2 * radius + 1;
  const int lines = horizontal ? h : w, len = horizontal ? w : h;
  const int step = horizontal ? 1 : w, lineStep = horizontal ? w : 1;
  for (int l = 0; l < lines; ++l) {
    const int base = l * lineStep;
    long sum = 0;
    for (int i = 0; i <= std::min(radius, len - 1); ++i) sum += src[base + i * step];
    for (int i = 0; i < len; ++i) {
      // Divides by the full span even at the borders, so pixels outside count as zero. Adding half
      // the span rounds to nearest.
      dst[base + i * step] = int((sum + span / 2) / span);
      const int add = i + radius + 1, sub = i - radius;
      if (add < len) sum += src[base + add * step];
      if (sub >= 0) sum -= src[base + sub * step];
    }
  }
}

struct TShadowCache {
  QHash<QString, QImage> Images;
  std::int64_t Bytes = 0;
};

TShadowCache& ShadowCache() {
  static TShadowCache cache;
  return cache;
}

constexpr std::int64_t kShadowCacheBytes = 32 * 1024 * 1024;
constexpr int kShadowMaxSide = 4096;

// One blurred layer: the rounded rect filled with the colour, blurred with
// sigma Blur / 2 in device pixels (it follows the painter's transform).
void ShadowLayer(QPainter& p, const QRectF& R, float ARadius, const TUIShadowDef& D, TAlphaColor AColor) {
  if (D.Blur <= 0 || D.Alpha <= 0) return;
  const QRectF sr = R.translated(D.OffsetX, D.OffsetY);
  if (!(sr.width() > 0) || !(sr.height() > 0)) return;
  const double scale = std::sqrt(std::abs(p.deviceTransform().determinant()));
  if (!(scale > 0)) return;
  const double sigma = D.Blur / 2.0 * scale;
  // Leaves three sigma around the shape, beyond which the blur is practically invisible.
  const int pad = int(std::ceil(3 * sigma));
  const int bw = int(std::ceil(sr.width() * scale)), bh = int(std::ceil(sr.height() * scale));
  const int W = bw + 2 * pad, H = bh + 2 * pad;
  if (W > kShadowMaxSide || H > kShadowMaxSide) return;
  const TAlphaColor color = ColorWithAlpha(AColor, D.Alpha);
  // Holds size, radius, blur and colour but no position, so equal boxes in different places share
  // one picture.
  const QString key = QString::asprintf("%d|%d|%.2f|%.3f|%08X", bw, bh, ARadius * scale, sigma, color);

  TShadowCache& cache = ShadowCache();
  QImage img = cache.Images.value(key);
  if (img.isNull()) {
    QImage mask(W, H, QImage::Format_ARGB32_Premultiplied);
    if (mask.isNull()) return;
    mask.fill(Qt::transparent);
    {
      QPainter mp(&mask);
      mp.setRenderHint(QPainter::Antialiasing);
      mp.fillPath(RoundRectPath(QRectF(pad, pad, bw, bh), float(ARadius * scale)), Qt::black);
    }
    std::vector<int> a(size_t(W) * H), b(size_t(W) * H);
    for (int y = 0; y < H; ++y) {
      const QRgb* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
      for (int x = 0; x < W; ++x) a[size_t(y) * W + x] = qAlpha(line[x]);
    }
    // Each radius runs across and then down, which brings the result back into a for the next
    // round.
    for (int r : BoxRadii(sigma)) {
      BoxPass(a, b, W, H, r, true);
      BoxPass(b, a, W, H, r, false);
    }
    img = QImage(W, H, QImage::Format_ARGB32_Premultiplied);
    const int ca = qAlpha(color), cr = qRed(color), cg = qGreen(color), cb = qBlue(color);
    for (int y = 0; y < H; ++y) {
      QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < W; ++x) {
        const int m = std::clamp(a[size_t(y) * W + x], 0, 255);
        const int al = (ca * m + 127) / 255;
        // The format is premultiplied, so each channel is scaled by the pixel's alpha; 127 rounds
        // to nearest.
        line[x] = qRgba((cr * al + 127) / 255, (cg * al + 127) / 255, (cb * al + 127) / 255, al);
      }
    }
    const std::int64_t bytes = std::int64_t(W) * H * 4;
    // Empties the whole cache before it would exceed its budget and starts counting from zero.
    if (cache.Bytes + bytes > kShadowCacheBytes) {
      cache.Images.clear();
      cache.Bytes = 0;
    }
    cache.Images.insert(key, img);
    cache.Bytes += bytes;
  }
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // Converts device pixels back to painter units. With blur 8 at scale 2 sigma is 8, the padding
  // 24 pixels, and the picture starts 12 units outside the box.
  p.drawImage(QRectF(sr.left() - pad / scale, sr.top() - pad / scale, W / scale, H / scale), img);
  p.restore();
}

}  // namespace

TUIShadowInsets TUIShadowInsets::Union(const TUIShadowInsets& A, const TUIShadowInsets& B) {
  return {std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::max(A.Right, B.Right), std::max(A.Bottom, B.Bottom)};
}

bool TUIShadowInsets::IsEmpty() const { return Left <= 0 && Top <= 0 && Right <= 0 && Bottom <= 0; }

bool TUIShadowInsets::SameAs(const TUIShadowInsets& O) const {
  return SameSingle(Left, O.Left) && SameSingle(Top, O.Top) && SameSingle(Right, O.Right) &&
         SameSingle(Bottom, O.Bottom);
}

QRectF TUIShadowInsets::Inflate(const QRectF& R) const {
  return QRectF(QPointF(R.left() - Left, R.top() - Top), QPointF(R.right() + Right, R.bottom() + Bottom));
}

QRectF TUIShadowInsets::Deflate(const QRectF& R) const {
  const qreal l = R.left() + Left, t = R.top() + Top;
  // Right and bottom never pass left and top: a box 10 wide with insets of 8 on both sides gets
  // width 0, not a negative one.
  return QRectF(QPointF(l, t), QPointF(std::max(l, R.right() - Right), std::max(t, R.bottom() - Bottom)));
}

// Replaces the alpha of the colour instead of scaling it: an opacity of 0.2 gives alpha 51
// whatever it was before.
TAlphaColor ColorWithAlpha(TAlphaColor AColor, float AAlpha) {
  const int a = RoundHalfEven(std::clamp(AAlpha, 0.0f, 1.0f) * 255.0);
  return (AColor & 0x00FFFFFFu) | (TAlphaColor(a) << 24);
}

TAlphaColor LerpColor(TAlphaColor A, TAlphaColor B, float T) {
  const double t = std::clamp(double(T), 0.0, 1.0);
  TAlphaColor out = 0;
  // Blends alpha, red, green and blue separately, from the highest byte down: 0 and 200 at 0.5
  // give 100.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const int a = int((A >> shift) & 0xFF), b = int((B >> shift) & 0xFF);
    out |= TAlphaColor(std::clamp(RoundHalfEven(a + (b - a) * t), 0, 255)) << shift;
  }
  return out;
}

QRectF InflateRectF(const QRectF& R, float D) { return R.adjusted(-D, -D, D, D); }

// Carries the four scaled insets in the edges of a rectangle; it does not describe an area on
// screen.
QRectF ScaleInsetsRect(const TUIShadowInsets& I, float S) {
  return QRectF(QPointF(I.Left * S, I.Top * S), QPointF(I.Right * S, I.Bottom * S));
}

TUIShadowInsets ShadowDefInsets(const TUIShadowDef& D) {
  if (D.Blur <= 0 || D.Alpha <= 0) return {};
  auto up = [](float v) { return float(std::ceil(std::max(0.0f, v))); };
  // The offset moves room from one side to the other. Blur 8 with a vertical offset of 4 needs 4
  // above, 12 below and 8 on each side.
  return {up(D.Blur - D.OffsetX), up(D.Blur - D.OffsetY), up(D.Blur + D.OffsetX), up(D.Blur + D.OffsetY)};
}

TUIShadowInsets ElevationInsets(const TUIElevationDef& D) {
  if (D.IsFlat()) return {};
  return TUIShadowInsets::Union(ShadowDefInsets(D.Ambient), ShadowDefInsets(D.Key));
}

bool PointInRoundRect(const QRectF& R, float ARadius, const QPointF& P) {
  const qreal L = R.left(), T = R.top(), Rt = R.right(), B = R.bottom();
  // Left and top belong to the shape, right and bottom do not, so boxes placed edge to edge never
  // both claim a point.
  if (!(L <= P.x() && P.x() < Rt && T <= P.y() && P.y() < B)) return false;
  const qreal rr = std::min<qreal>(ARadius, std::min(R.width(), R.height()) / 2);
  if (rr <= 0) return true;
  // Only points within a corner square need the distance to the corner's centre; elsewhere the box
  // test is enough.
  qreal cx, cy;
  if (P.x() < L + rr)
    cx = L + rr;
  else if (P.x() > Rt - rr)
    cx = Rt - rr;
  else
    return true;
  if (P.y() < T + rr)
    cy = T + rr;
  else if (P.y() > B - rr)
    cy = B - rr;
  else
    return true;
  const qreal dx = P.x() - cx, dy = P.y() - cy;
  return dx * dx + dy * dy <= rr * rr;
}

void GradientPoints(const QRectF& R, float AAngle, QPointF& AFirst, QPointF& ASecond) {
  // Turns the angle so that 0 runs from top to bottom and 90 from left to right.
  const double a = (90.0 - AAngle) * M_PI / 180.0;
  const QPointF c = R.center();
  const double hw = R.width() / 2, hh = R.height() / 2;
  AFirst = QPointF(c.x() - std::cos(a) * hw, c.y() - std::sin(a) * hh);
  ASecond = QPointF(c.x() + std::cos(a) * hw, c.y() + std::sin(a) * hh);
}

// Narrows the clip already set; it stays in force until the caller restores the painter.
void ClipRoundRect(QPainter& p, const QRectF& R, float ARadius, bool AAntiAlias) {
  Q_UNUSED(AAntiAlias);
  p.setClipPath(RoundRectPath(R, ARadius), Qt::IntersectClip);
}

void FillRoundRect(QPainter& p, const QRectF& R, float ARadius, TAlphaColor AColor) {
  FillPath(p, RoundRectPath(R, ARadius), ToQColor(AColor));
}

void FillRoundRectAlpha(QPainter& p, const QRectF& R, float ARadius, TAlphaColor AColor, float AOpacity) {
  if (AOpacity <= 0) return;
  // The opacity takes the place of the alpha in AColor, not a share of it.
  FillRoundRect(p, R, ARadius, ColorWithAlpha(AColor, AOpacity));
}

void DrawRoundBorder(QPainter& p, const QRectF& R, float ARadius, TAlphaColor AColor, float AWidth) {
  QPainterPath ring = RoundRectPath(R, ARadius);
  const QRectF inner = R.adjusted(AWidth, AWidth, -AWidth, -AWidth);
  // The inner shape cuts a hole through the odd-even rule, so the border lies wholly inside R.
  // Without room for an inner shape the whole area is filled.
  if (inner.width() > 0 && inner.height() > 0) ring.addPath(RoundRectPath(inner, std::max(0.0f, ARadius - AWidth)));
  ring.setFillRule(Qt::OddEvenFill);
  FillPath(p, ring, ToQColor(AColor));
}

void DrawDashedRoundRect(QPainter& p, const QRectF& R, float ARadius, TAlphaColor AColor, float AStrokeWidth,
                         float ADash, float AGap) {
  if (AStrokeWidth <= 0) return;
  QPen pen(ToQColor(AColor), AStrokeWidth, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  // Qt measures dashes in pen widths.
  pen.setDashPattern({std::max<qreal>(ADash, 0.01) / AStrokeWidth, std::max<qreal>(AGap, 0.01) / AStrokeWidth});
  pen.setDashOffset(0);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.strokePath(RoundRectPath(R, ARadius), pen);
  p.restore();
}

void FillStrokeRoundRect(QPainter& p, const QRectF& R, float ARadius, TAlphaColor AFill, TAlphaColor AStroke,
                         float AStrokeWidth) {
  FillRoundRect(p, R, ARadius, AFill);
  if (AStrokeWidth <= 0) return;
  // A stroke is centred on its path, so moving in by half its width keeps it inside R.
  const float h = AStrokeWidth / 2;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.strokePath(RoundRectPath(R.adjusted(h, h, -h, -h), ARadius), QPen(ToQColor(AStroke), AStrokeWidth));
  p.restore();
}

void StrokeLine(QPainter& p, const QPointF& P0, const QPointF& P1, TAlphaColor AColor, float AWidth,
                bool ARoundCaps) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(ToQColor(AColor), AWidth, Qt::SolidLine, ARoundCaps ? Qt::RoundCap : Qt::FlatCap));
  p.drawLine(P0, P1);
  p.restore();
}

void FillGradientRoundRect(QPainter& p, const QRectF& R, float ARadius, const TUIGradientDef& G) {
  if (!G.Active) {
    FillRoundRect(p, R, ARadius, G.Color1);
    return;
  }
  QPointF a, b;
  GradientPoints(R, G.Angle, a, b);
  QLinearGradient grad(a, b);
  grad.setSpread(QGradient::PadSpread);
  grad.setColorAt(0, ToQColor(G.Color1));
  grad.setColorAt(1, ToQColor(G.Color2));
  // Filling the shape keeps its edge soft, where a clip would be aliased.
  FillPath(p, RoundRectPath(R, ARadius), grad);
}

void DrawFocusRing(QPainter& p, const QRectF& R, float ARadius, TAlphaColor AColor, float AOffset, float AWidth) {
  // The border is drawn inwards from the enlarged box: with offset 2 and width 2 it covers the
  // band from 3 down to 1 outside R.
  DrawRoundBorder(p, InflateRectF(R, AOffset + AWidth / 2), ARadius + AOffset, AColor, AWidth);
}

void DrawShadow(QPainter& p, const QRectF& R, float ARadius, const TUIShadowDef& D) {
  if (D.Blur <= 0) return;
  ShadowLayer(p, R, ARadius, D, 0xFF000000);
}

void DrawElevation(QPainter& p, const QRectF& R, float ARadius, const TUIElevationDef& D) {
  if (D.IsFlat()) return;
  ShadowLayer(p, R, ARadius, D.Ambient, D.Color);
  ShadowLayer(p, R, ARadius, D.Key, D.Color);
}

void DrawElevationHalo(QPainter& p, const QRectF& R, float ARadius, const TUIElevationDef& D) {
  if (D.IsFlat()) return;
  DrawElevation(p, R, ARadius, D);
  p.save();
  // Erases everything already painted inside the shape, not just the shadow, so draw the halo
  // before the content and on a layer where this is wanted.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  FillPath(p, RoundRectPath(R, ARadius), Qt::black);
  p.restore();
}

void DrawRipple(QPainter& p, const QPointF& AOrigin, float T, float AMaxRadius, TAlphaColor AColor, float APeak) {
  if (T <= 0 || APeak * (1 - T) <= 0) return;
  // Grows while fading: at T 0.25 with radius 100 and peak 0.2 the circle has radius 25 and
  // opacity 0.15.
  const qreal r = AMaxRadius * T;
  QPainterPath circle;
  circle.addEllipse(AOrigin, r, r);
  FillPath(p, circle, ToQColor(ColorWithAlpha(AColor, APeak * (1 - T))));
}

void DrawGlow(QPainter& p, const QPointF& AOrigin, float T, float AMaxRadius, TAlphaColor AColor, float APeak) {
  if (T <= 0 || AMaxRadius <= 0 || APeak * (1 - T) <= 0) return;
  // Starts at 35 percent of the full radius, so the glow is visible from the beginning; at T 0.5
  // it has 67.5 percent.
  const qreal r = AMaxRadius * (0.35 + 0.65 * T);
  QRadialGradient grad(AOrigin, r);
  grad.setSpread(QGradient::PadSpread);
  grad.setColorAt(0, ToQColor(ColorWithAlpha(AColor, APeak * (1 - T))));
  // Fades to the same colour at alpha 0, which keeps the hue towards the rim.
  grad.setColorAt(1, ToQColor(ColorWithAlpha(AColor, 0)));
  QPainterPath circle;
  circle.addEllipse(AOrigin, r, r);
  FillPath(p, circle, grad);
}

int ShadowCacheCount() { return ShadowCache().Images.size(); }

void ClearShadowCache() {
  ShadowCache().Images.clear();
  // Reset together with the pictures, or the budget would still count those already freed.
  ShadowCache().Bytes = 0;
}

double CentredBaseline(const QFontMetricsF& AMetrics, double ACentreY) {
  return ACentreY + (AMetrics.ascent() - AMetrics.descent()) / 2;
}

QColor ToQColor(TAlphaColor AColor, float AAlpha) {
  QColor q = QColor::fromRgba(AColor);
  // Multiplies the alpha the colour already has, unlike ColorWithAlpha, which replaces it.
  if (AAlpha != 1) q.setAlphaF(q.alphaF() * std::clamp(AAlpha, 0.0f, 1.0f));
  return q;
}
