#pragma once
// The framework's painting routines over QPainter, in the painter's current
// (logical) coordinates. Main thread only.
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class QPainter;

using TAlphaColor = std::uint32_t;  // A R G B from the most significant byte down

// ---- Text -------------------------------------------------------------------

enum class TUITextAlign { taLeft, taCenter, taRight };

// A piece of text and the face that draws it: -1 the caller's font, 0..7 a fall-back face.
struct TUITextRun {
  QString Text;
  int Face = -1;
  bool operator==(const TUITextRun&) const = default;
};

// Whether a code point has a glyph in a face (-1 the caller's font, 0..7 a fall-back).
using TUIGlyphTest = std::function<bool(char32_t codePoint, int face)>;

// Splits text into runs by the face that has each code point's glyph.
std::vector<TUITextRun> SplitTextRuns(const QString& text, const TUIGlyphTest& hasGlyph);
std::vector<TUITextRun> SplitTextRuns(const QString& text, const QFont& font);
// True when some UTF-16 unit is above 0x1FFF (only then are runs needed).
bool TextNeedsRuns(const QString& text);
// Family of fall-back face 0..7, and the font of a run.
QString FallbackFamily(int face);
QFont RunFont(const QFont& font, int face);

qreal MeasureText(const QString& text, const QFont& font);
void DrawTextRuns(QPainter& p, const QString& text, qreal x, qreal baselineY, const QFont& font, TAlphaColor color);
void DrawTextInRect(QPainter& p, const QString& text, const QRectF& rect, const QFont& font, TAlphaColor color,
                    TUITextAlign align, bool clip);
QStringList WrapText(const QString& text, qreal width, const QFont& font);
qreal WrappedTextHeight(const QString& text, qreal width, const QFont& font, qreal lineGap);
qreal DrawWrappedText(QPainter& p, const QString& text, const QRectF& rect, const QFont& font, TAlphaColor color,
                      qreal lineGap);
// Font size in logical pixels as the wrap routines use it for the line step.
qreal FontSizePx(const QFont& font);

// Cache sizes, for tests and benchmarks.
int WrapCacheCount();
int MeasureCacheCount();
void ClearTextCaches();

// ---- SVG hook ----------------------------------------------------------------

// Draws an SVG source into a rect at an opacity; a tint other than 0 replaces
// every colour of the drawing.
using TUISvgPainter =
    std::function<void(QPainter& p, const QString& svg, const QRectF& rect, float opacity, TAlphaColor tint)>;

void RegisterSvgPainter(TUISvgPainter painter);
void DrawSvg(QPainter& p, const QString& svg, const QRectF& rect, float opacity, TAlphaColor tint);
