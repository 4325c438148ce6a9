#pragma once
// The framework's painting routines over QPainter, in the painter's current
// (logical) coordinates. Main thread only.
#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class QFontMetricsF;

#include "UI.Tokens.h"

class QPainter;

// ---- Colour, geometry and shapes ------------------------------------------------

// Space a shadow needs outside a rectangle, logical units.
struct TUIShadowInsets {
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
  static TUIShadowInsets Empty() { return {}; }
  static TUIShadowInsets Union(const TUIShadowInsets& A, const TUIShadowInsets& B);
  bool IsEmpty() const;
  bool SameAs(const TUIShadowInsets& AOther) const;
  QRectF Inflate(const QRectF& R) const;
  QRectF Deflate(const QRectF& R) const;
};

TAlphaColor ColorWithAlpha(TAlphaColor AColor, float AAlpha);
// The colour for QPainter, its alpha further scaled by AAlpha (0..1).
QColor ToQColor(TAlphaColor AColor, float AAlpha = 1);
// The baseline that centres a line of text of these metrics on ACentreY.
double CentredBaseline(const QFontMetricsF& AMetrics, double ACentreY);
TAlphaColor LerpColor(TAlphaColor A, TAlphaColor B, float T);
QRectF InflateRectF(const QRectF& R, float D);
QRectF ScaleInsetsRect(const TUIShadowInsets& AInsets, float AScale);
TUIShadowInsets ShadowDefInsets(const TUIShadowDef& ADef);
TUIShadowInsets ElevationInsets(const TUIElevationDef& ADef);
bool PointInRoundRect(const QRectF& R, float ARadius, const QPointF& P);
// The two ends of a gradient at an angle in degrees (90 runs left to right, 0 top to bottom).
void GradientPoints(const QRectF& R, float AAngle, QPointF& AFirst, QPointF& ASecond);

// Clips to a rounded rectangle. QPainter's raster clip is aliased; routines
// that need soft edges fill the shape itself instead of clipping.
void ClipRoundRect(QPainter& p, const QRectF& R, float ARadius, bool AAntiAlias);
void FillRoundRect(QPainter& p, const QRectF& R, float ARadius, TAlphaColor AColor);
void FillRoundRectAlpha(QPainter& p, const QRectF& R, float ARadius, TAlphaColor AColor, float AOpacity);
void DrawRoundBorder(QPainter& p, const QRectF& R, float ARadius, TAlphaColor AColor, float AWidth);
void DrawDashedRoundRect(QPainter& p, const QRectF& R, float ARadius, TAlphaColor AColor, float AStrokeWidth,
                         float ADash, float AGap);
void FillStrokeRoundRect(QPainter& p, const QRectF& R, float ARadius, TAlphaColor AFill, TAlphaColor AStroke,
                         float AStrokeWidth);
void StrokeLine(QPainter& p, const QPointF& P0, const QPointF& P1, TAlphaColor AColor, float AWidth,
                bool ARoundCaps);
void FillGradientRoundRect(QPainter& p, const QRectF& R, float ARadius, const TUIGradientDef& AGradient);
void DrawFocusRing(QPainter& p, const QRectF& R, float ARadius, TAlphaColor AColor, float AOffset, float AWidth);

// Shadows: a Gaussian blur of sigma Blur / 2 in device pixels.
void DrawShadow(QPainter& p, const QRectF& R, float ARadius, const TUIShadowDef& ADef);
void DrawElevation(QPainter& p, const QRectF& R, float ARadius, const TUIElevationDef& ADef);
// The elevation with the body's interior erased (translucent popup shadow windows).
void DrawElevationHalo(QPainter& p, const QRectF& R, float ARadius, const TUIElevationDef& ADef);

void DrawRipple(QPainter& p, const QPointF& AOrigin, float T, float AMaxRadius, TAlphaColor AColor, float APeakAlpha);
void DrawGlow(QPainter& p, const QPointF& AOrigin, float T, float AMaxRadius, TAlphaColor AColor, float APeakAlpha);

// Blurred shadow images kept, for tests and benchmarks.
int ShadowCacheCount();
void ClearShadowCache();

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
// One line in the rect; with clip, a text wider than the rect ends in an
// ellipsis instead of being cut mid-letter.
void DrawTextInRect(QPainter& p, const QString& text, const QRectF& rect, const QFont& font, TAlphaColor color,
                    TUITextAlign align, bool clip);
// The text, or its longest start (whole characters, trailing blanks dropped)
// followed by "…" that fits the width; "…" alone when nothing else fits.
QString ElideText(const QString& text, qreal width, const QFont& font);
// The same, keeping the text from ATailFrom on whole (an identifier after a
// name): only the part before it gives way, while the tail alone fits.
QString ElideKeepingTail(const QString& text, qsizetype tailFrom, qreal width, const QFont& font);
// The text with each digit as the font's widest one: what any number of the
// same shape needs ("R$ 1.234,56" while it counts, a CPF, a column of amounts).
QString WidestDigitShape(const QString& text, const QFont& font);
// Whether the text fits the width as it stands (half a pixel of slack).
bool TextFits(const QString& text, qreal width, const QFont& font);
// Told of every line of text drawn wider than the box it was meant for (a
// text drawn without clipping, a cell's text past its cell); tests hook it.
using TUITextOverflowProbe = std::function<void(const QString& AText, const QRectF& ABox, qreal AWidth)>;
void SetTextOverflowProbe(TUITextOverflowProbe AProbe);
void ReportTextOverflow(const QString& AText, const QRectF& ABox, qreal AWidth);
// Told of every text shown cut, with an ellipsis in place of its end (the
// whole text); tests hook it to find identifiers that must never be cut.
using TUITextCutProbe = std::function<void(const QString& AText)>;
void SetTextCutProbe(TUITextCutProbe AProbe);
void ReportTextCut(const QString& AText);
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
