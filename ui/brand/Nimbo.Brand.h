#pragma once
// The green brand panel on the left of the login windows, and the shop-front glyph.
#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

void PaintBrandPanel(QPainter& ACanvas, const QRectF& ARect, const QString& ATitle, const QString& ATagLine,
                     const QStringList& ABullets);
void PaintStoreGlyph(QPainter& ACanvas, const QRectF& ARect, const QColor& AColor);

// Geometry shared by the painting and its tests.
QList<qreal> BrandBulletBaselines(const QRectF& ARect, int ACount);
qreal StoreGlyphStrokeWidth(qreal AWidth);
