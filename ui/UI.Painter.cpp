/*
 * Measures, wraps and draws text, switching to a fallback face for characters the caller's font
 * lacks, and passes SVG drawing to a registered painter. DrawWrappedText gets its lines from
 * WrapText and draws each through DrawTextInRect, which places it and hands it to DrawTextRuns.
 * Plain text goes to Qt whole; other text is split into runs of one face each, both for measuring
 * and for drawing. Widths and wrapped lines are cached in one shared state, which has no lock and
 * is emptied when the font generation changes. RegisterSvgPainter has to run before DrawSvg gets a
 * non-empty image.
 */
#include "UI.Painter.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <array>
#include <optional>

#include "Exception.h"
#include "UI.Fonts.h"

// ---- Text -------------------------------------------------------------------

namespace {

// Each cache is emptied whole when it reaches its limit; single entries aren't evicted.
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

// LastWidths points at an entry inside Widths, so code that clears Widths or may add a font key to
// it has to reset or re-point it.
struct TTextState {
  std::array<TFallbackFace, 8> Faces;
  QHash<QString, QStringList> Wraps;
  QHash<QString, QHash<QString, qreal>> Widths;  // font key -> text -> width
  int WidthCount = 0;
  int FontGeneration = -1;
  // The last font measured, to skip building its key on repeated calls.
  QFont LastFont;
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

TFallbackFace& Fallback(int face) {
  TFallbackFace& f = TextState().Faces[face];
  if (!f.Loaded) {
    f.Loaded = true;
    const QString family = QString::fromLatin1(kFallbackFamilies[face]);
    f.Present = QFontDatabase::hasFamily(family);
    f.Probe = QFont(family);
    f.Probe.setPixelSize(12);
    f.Probe.setStyleStrategy(QFont::NoFontMerging);
  }
  return f;
}

// The flag is added to the caller's style strategy, so its other bits survive.
QFont NoMerging(const QFont& font) {
  QFont f(font);
  f.setStyleStrategy(QFont::StyleStrategy(f.styleStrategy() | QFont::NoFontMerging));
  return f;
}

// The zero width joiner, the emoji variation selector and the skin tones act on the character
// before them; a change of font in between would break the combined emoji apart.
bool IsRunJoiner(char32_t cp) { return cp == 0x200D || cp == 0xFE0F || (cp >= 0x1F3FB && cp <= 0x1F3FF); }

// Width by the font's own measurement, cached per font and text.
qreal PlainWidth(const QString& text, const QFont& font) {
  TTextState& s = TextState();
  if (!s.LastWidths || !(s.LastFont == font)) {
    s.LastFont = font;
    s.LastWidths = &s.Widths[font.key()];
  }
  if (auto it = s.LastWidths->constFind(text); it != s.LastWidths->constEnd()) return *it;
  // The limit counts texts over all fonts together. Clearing destroys the map LastWidths points
  // to, so it is fetched again before the insert.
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
  // The end of the text isn't listed: e, a combining acute and x give 0 and 2.
  while (pos >= 0 && pos < text.size()) {
    starts.push_back(pos);
    pos = f.toNextBoundary();
  }
  return starts;
}

}  // namespace

// Surrogates lie above the limit too, so characters outside the basic plane are caught. The limit
// has to match the 0x2000 test in SplitTextRuns.
bool TextNeedsRuns(const QString& text) {
  for (QChar c : text)
    if (c.unicode() > 0x1FFF) return true;
  return false;
}

QString FallbackFamily(int face) {
  return face >= 0 && face < int(kFallbackFamilies.size()) ? QString::fromLatin1(kFallbackFamilies[face]) : QString();
}

// Face -1 is the caller's own font, and other numbers index kFallbackFamilies, where the first
// face with the glyph wins. A letter, an emoji found only in face 0 and a letter give runs -1, 0,
// -1. A character no face has goes to face 0.
std::vector<TUITextRun> SplitTextRuns(const QString& text, const TUIGlyphTest& hasGlyph) {
  std::vector<TUITextRun> runs;
  const int n = text.size();
  for (int i = 0; i < n;) {
    char32_t cp = text[i].unicode();
    int len = 1;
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
  // With merging on, Qt would also answer for glyphs borrowed from other fonts, and the split
  // would miss what this font lacks.
  const QFontMetricsF own(NoMerging(font));
  return SplitTextRuns(text, [&own](char32_t cp, int face) {
    if (face < 0) return own.inFontUcs4(cp);
    TFallbackFace& f = Fallback(face);
    return f.Present && QFontMetricsF(f.Probe).inFontUcs4(cp);
  });
}

// A font sized in points reports no pixel size; at 96 dots per inch, 12 points make 16 pixels.
qreal FontSizePx(const QFont& font) {
  return font.pixelSize() > 0 ? qreal(font.pixelSize()) : font.pointSizeF() * 96.0 / 72.0;
}

// A fallback run takes over only the size of the caller's font.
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
  // The prefix keeps these widths apart from those PlainWidth stores for the same font.
  const QString key = QStringLiteral("\x1Fruns\x1F") + font.key();
  auto& widths = s.Widths[key];
  // The lookup above may have added a key and moved the entries of Widths.
  s.LastWidths = nullptr;
  if (auto it = widths.constFind(text); it != widths.constEnd()) return *it;
  qreal w = 0;
  for (const TUITextRun& r : SplitTextRuns(text, font)) w += QFontMetricsF(RunFont(font, r.Face)).horizontalAdvance(r.Text);
  if (s.WidthCount >= kMeasureCacheMax) {
    s.Widths.clear();
    s.WidthCount = 0;
  }
  // Looked up afresh, because clearing Widths leaves the earlier reference dangling.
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
    // The same advance that MeasureText adds up, so drawn and measured widths agree.
    x += QFontMetricsF(f).horizontalAdvance(r.Text);
  }
}

void DrawTextInRect(QPainter& p, const QString& text, const QRectF& rect, const QFont& font, TAlphaColor color,
                    TUITextAlign align, bool clip) {
  if (text.isEmpty()) return;
  if (QGuiApplication::isRightToLeft()) {
    if (align == TUITextAlign::taLeft)
      align = TUITextAlign::taRight;
    else if (align == TUITextAlign::taRight)
      align = TUITextAlign::taLeft;
  }
  const QFontMetricsF fm(font);
  // Centres the span from ascent to descent: in a rectangle from 0 to 20 with ascent 12 and
  // descent 4, the baseline is 10 + 4 = 14 and the text covers 2 to 18.
  const qreal baseline = rect.center().y() + (fm.ascent() - fm.descent()) / 2;
  qreal x = rect.left();
  if (align == TUITextAlign::taRight)
    x = rect.right() - MeasureText(text, font);
  else if (align == TUITextAlign::taCenter)
    x = rect.left() + (rect.width() - MeasureText(text, font)) / 2;
  if (clip) {
    p.save();
    p.setClipRect(rect, Qt::IntersectClip);
    DrawTextRuns(p, text, x, baseline, font, color);
    p.restore();
  } else {
    DrawTextRuns(p, text, x, baseline, font, color);
  }
}

QStringList WrapText(const QString& text, qreal width, const QFont& font) {
  if (text.isEmpty()) return {};
  TTextState& s = TextState();
  // Keyed by the whole font description (family, size, weight, spacing), not
  // only the face, so fonts that differ in letter spacing never share lines.
  const QString key = font.key() + QLatin1Char('|') + QString::number(width, 'f', 2) + QLatin1Char('|') + text;
  if (auto it = s.Wraps.constFind(key); it != s.Wraps.constEnd()) return *it;

  QString norm = text;
  // The pair goes first; otherwise its two characters would become two line breaks.
  norm.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  norm.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines;
  auto wider = [&](const QString& t) { return PlainWidth(t, font) > width; };
  for (const QString& para : norm.split(QLatin1Char('\n'))) {
    if (para.isEmpty()) {
      lines << QString();
      continue;
    }
    QString current;
    for (const QString& word : para.split(QLatin1Char(' '))) {
      const QString candidate = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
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
        // A single character wider than the line stays whole, and without this exit the loop would
        // never end.
        if (starts.size() <= 1) break;
        int lo = 1, hi = int(starts.size()) - 1;  // prefix of lo characters always allowed
        while (lo < hi) {
          // Rounding up lets lo advance when hi is lo + 1; rounding down would loop forever. With
          // ten characters of which six fit, mid goes 5, 7, 6 and lo ends at 6.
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
  return WrapText(text, width, font).size() * (FontSizePx(font) + lineGap);
}

qreal DrawWrappedText(QPainter& p, const QString& text, const QRectF& rect, const QFont& font, TAlphaColor color,
                      qreal lineGap) {
  if (text.isEmpty()) return 0;
  const qreal step = FontSizePx(font) + lineGap;
  qreal y = rect.top();
  for (const QString& line : WrapText(text, rect.width(), font)) {
    // A line is drawn only if it fits whole, give or take one unit: height 50 with a step of 20
    // draws two lines and returns 40.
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
  // An empty image returns before the check, so it needs no registered painter.
  if (svg.isEmpty()) return;
  if (!SvgPainterSlot()) throw Exception(QStringLiteral("No SVG painter registered for the current platform."));
  SvgPainterSlot()(p, svg, rect, opacity, tint);
}
