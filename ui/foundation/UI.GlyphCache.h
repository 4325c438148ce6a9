#pragma once
// Small pre-rendered rasters of icons, keyed by device size and quarter-pixel
// phase, so that repainting a list of icons is a series of image copies. The
// one structure of the framework guarded by a lock.
#include <QRectF>
#include <QString>
#include <cstdint>
#include <functional>

class QPainter;

// Draws content into a rect at opacity 1.
using TUIRasterPainter = std::function<void(QPainter& p, const QRectF& rect)>;

// Draws from the cache, rendering into it first when needed; false (nothing
// drawn) when the request cannot be cached: a transform other than a positive
// scale plus translation, an empty rect, opacity 0, or more than 65,536 pixels.
bool DrawCachedRaster(QPainter& p, const QString& key, const QRectF& rect, float opacity,
                      const TUIRasterPainter& painter);
// The same drawing through a one-off layer at the device position, without the
// cache; false under a rotated or skewed transform.
bool DrawRasterLayer(QPainter& p, const QRectF& rect, float opacity, const TUIRasterPainter& painter);
void ClearGlyphCache();

// State of the cache, for tests and benchmarks.
int GlyphCacheCount();
std::int64_t GlyphCacheBytes();
void SetGlyphCacheEnabled(bool enabled);
