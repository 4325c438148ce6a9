/*
 * Paints the brand panel and the shop-front glyph with plain QPainter calls, all laid out from the
 * rectangle passed in. PaintBrandPanel works from back to front: gradient, two faint circles,
 * glyph, title, tag line, then the bullets, whose baselines come from BrandBulletBaselines. Both
 * painters save the painter on entry and restore it before returning, so the pen, brush, clip and
 * hints they set do not reach the caller.
 */
#include "Nimbo.Brand.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "UI.Fonts.h"
#include "UI.Theme.h"

namespace {

// The product's own face stands in for the brand's sans.
QFont BrandFont(float ASize, int AWeight) {
  QString family = QStringLiteral("Inter");
  if (TUIThemeEngine* e = TUIThemeEngine::Current())
    if (!e->Tokens().Typography.FamilyPrimary.isEmpty()) family = e->Tokens().Typography.FamilyPrimary;
  return TUIFontManager::GetFont(family, ASize, AWeight);
}

void Text(QPainter& p, const QString& AText, qreal AX, qreal ABaseline, const QFont& AFont, const QColor& AColor) {
  p.setFont(AFont);
  p.setPen(AColor);
  p.drawText(QPointF(AX, ABaseline), AText);
}

}  // namespace

QList<qreal> BrandBulletBaselines(const QRectF& R, int ACount) {
  QList<qreal> out;
  // The list is anchored to the bottom, so more bullets push the first one up while the last stays
  // at bottom - 68. With bottom 600 and three bullets the baselines are 472, 502 and 532. A count
  // of 0 gives an empty list.
  const qreal first = R.bottom() - 38 - 30.0 * ACount;
  for (int i = 0; i < ACount; ++i) out.append(first + 30.0 * i);
  return out;
}

// The stroke is 7% of the width but at least 2: a glyph 64 wide gets 4.48, and the floor takes
// over below about 28.6.
qreal StoreGlyphStrokeWidth(qreal AWidth) { return std::max<qreal>(2, 0.07 * AWidth); }

void PaintBrandPanel(QPainter& p, const QRectF& R, const QString& ATitle, const QString& ATagLine,
                     const QStringList& ABullets) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // The circles reach past the panel's edges; without the clip they would paint over whatever lies
  // beside it.
  p.setClipRect(R);

  // Every stop is dark enough for white body text at 4.5:1, the faint circles included.
  QLinearGradient g(R.topLeft(), R.bottomRight());
  g.setColorAt(0, QColor(0x06, 0x4E, 0x3B));
  g.setColorAt(0.55, QColor(0x04, 0x6C, 0x4E));
  g.setColorAt(1, QColor(0x0F, 0x6A, 0x64));
  p.fillRect(R, g);

  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 0x14));
  p.drawEllipse(QPointF(R.right() - 40, R.top() + 90), 180, 180);
  p.setBrush(QColor(255, 255, 255, 0x0F));
  p.drawEllipse(QPointF(R.left() + 30, R.bottom() - 40), 220, 220);

  PaintStoreGlyph(p, QRectF(QPointF(R.left() + 48, R.top() + 48), QPointF(R.left() + 112, R.top() + 112)),
                  Qt::white);

  Text(p, ATitle, R.left() + 48, R.top() + 182, BrandFont(44, 700), Qt::white);
  Text(p, ATagLine, R.left() + 48, R.top() + 220, BrandFont(17, 400), Qt::white);

  const QList<qreal> baselines = BrandBulletBaselines(R, int(ABullets.size()));
  const QFont bulletFont = BrandFont(14, 400);
  for (int i = 0; i < ABullets.size(); ++i) {
    // Text leaves a white pen behind, so the pen is cleared for each bullet or the dots after the
    // first would get an outline.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFC, 0xD3, 0x4D));
    p.drawEllipse(QPointF(R.left() + 52, baselines[i] - 5), 4, 4);
    Text(p, ABullets[i], R.left() + 68, baselines[i], bulletFont, Qt::white);
  }
  p.restore();
}

void PaintStoreGlyph(QPainter& p, const QRectF& R, const QColor& AColor) {
  const qreal L = R.left(), T = R.top(), W = R.width(), H = R.height();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(AColor, StoreGlyphStrokeWidth(W), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);

  QPainterPath roof;
  roof.moveTo(L + 0.06 * W, T + 0.36 * H);
  roof.lineTo(L + 0.5 * W, T + 0.06 * H);
  roof.lineTo(L + 0.94 * W, T + 0.36 * H);
  roof.closeSubpath();
  p.drawPath(roof);

  for (int i = 0; i <= 3; ++i) {
    // Four posts, evenly spaced from 0.18 to 0.82 of the width.
    const qreal x = L + 0.18 * W + 0.64 * W * i / 3;
    p.drawLine(QPointF(x, T + 0.48 * H), QPointF(x, T + 0.8 * H));
  }
  p.drawLine(QPointF(L + 0.06 * W, T + 0.92 * H), QPointF(R.right() - 0.06 * W, T + 0.92 * H));
  p.restore();
}
