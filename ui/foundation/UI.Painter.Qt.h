#pragma once
// The SVG painter of the Qt build: one parsed renderer per source text, tinted,
// drawn through the glyph raster cache.
#include <QRectF>
#include <QString>

#include "UI.Painter.h"

void DrawSvgQt(QPainter& p, const QString& svg, const QRectF& rect, float opacity, TAlphaColor tint);
// Registers DrawSvgQt with RegisterSvgPainter; called at program start.
void InstallQtSvgPainter();
// Number of parsed sources kept, for tests.
int SvgRendererCacheCount();
void ClearSvgRendererCache();
