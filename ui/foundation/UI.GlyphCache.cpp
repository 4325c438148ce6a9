/*
 * Draws small pictures by rendering them once into an image made for their exact device size and
 * sub-pixel phase, then copying that image pixel for pixel. A request is placed on the device by
 * PlaceOnDevice, rendered by RenderPlaced or found under its key, and copied out by DrawPlaced.
 * DrawRasterLayer takes the same path but stores nothing. One lock guards the image map and its
 * byte count, which must change together.
 */
#include "UI.GlyphCache.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <mutex>

namespace {

constexpr std::int64_t kBudgetBytes = 16 * 1024 * 1024;
// At 4 bytes a pixel the largest image takes 256 KiB, so an accepted image fits an emptied cache
// 64 times over.
constexpr std::int64_t kMaxPixels = 65536;

struct TGlyphCache {
  std::mutex Lock;
  QHash<QString, QImage> Images;
  bool Enabled = true;
  std::int64_t Used = 0;
};

TGlyphCache& Cache() {
  static TGlyphCache cache;
  return cache;
}

void ClearLocked(TGlyphCache& c) {
  c.Images.clear();
  c.Used = 0;
}

}  // namespace

namespace {

// Where a rect lands on the device: whole pixel, quarter-pixel phase and size.
struct TDevicePlace {
  double M11 = 1, M22 = 1;
  double Ix = 0, Iy = 0, Fx = 0, Fy = 0, Dw = 0, Dh = 0;
  int Pw = 0, Ph = 0;
};

bool PlaceOnDevice(const QPainter& p, const QRectF& rect, TDevicePlace& out) {
  // Written as a negated comparison so that NaN is rejected too.
  if (!(rect.width() > 0) || !(rect.height() > 0)) return false;
  const QTransform m = p.deviceTransform();
  constexpr double eps = 0.0001;
  if (std::abs(m.m12()) > eps || std::abs(m.m21()) > eps || std::abs(m.m13()) > eps || std::abs(m.m23()) > eps ||
      !(m.m11() > 0) || !(m.m22() > 0))
    return false;
  const double x = rect.left() * m.m11() + m.dx();
  const double y = rect.top() * m.m22() + m.dy();
  out.M11 = m.m11();
  out.M22 = m.m22();
  out.Dw = rect.width() * m.m11();
  out.Dh = rect.height() * m.m22();
  out.Ix = std::floor(x);
  out.Iy = std::floor(y);
  // Device x 10.3 gives pixel 10 and phase 0.25; 10.9 gives pixel 10 and phase 1. The phase thus
  // runs from 0 to 1 inclusive, and the size below adds it so that the shifted content still fits.
  out.Fx = std::nearbyint((x - out.Ix) * 4) / 4;
  out.Fy = std::nearbyint((y - out.Iy) * 4) / 4;
  const double pw = std::ceil(out.Fx + out.Dw), ph = std::ceil(out.Fy + out.Dh);
  // Checked while still a double, so the int conversions below cannot overflow.
  if (!(pw > 0) || !(ph > 0) || pw * ph > 1e8) return false;
  out.Pw = int(pw);
  out.Ph = int(ph);
  return true;
}

QImage RenderPlaced(const TDevicePlace& d, const QRectF& rect, const TUIRasterPainter& painter) {
  QImage raster(d.Pw, d.Ph, QImage::Format_ARGB32_Premultiplied);
  if (raster.isNull()) return raster;
  raster.fill(Qt::transparent);
  QPainter rp(&raster);
  rp.setRenderHint(QPainter::Antialiasing);
  rp.setRenderHint(QPainter::SmoothPixmapTransform);
  rp.translate(d.Fx, d.Fy);
  rp.scale(d.M11, d.M22);
  painter(rp, QRectF(0, 0, rect.width(), rect.height()));
  return raster;
}

// Drawn at a whole device pixel with the transform undone, so the copy is exact.
void DrawPlaced(QPainter& p, const TDevicePlace& d, const QImage& image, float opacity) {
  p.save();
  // A world transform under which the painter maps points one to one onto
  // device pixels, whatever scaling or redirection it applies after it.
  bool invertible = false;
  const QTransform toDevice = p.deviceTransform().inverted(&invertible);
  if (!invertible) {
    p.restore();
    return;
  }
  // If deviceTransform is W * R, with W the world transform, its inverse times W leaves the
  // inverse of R, which cancels the R the painter still applies.
  p.setWorldTransform(toDevice * p.worldTransform());
  if (opacity < 1) p.setOpacity(std::nearbyint(opacity * 255) / 255.0);
  p.drawImage(QPointF(d.Ix, d.Iy), image);
  p.restore();
}

}  // namespace

bool DrawCachedRaster(QPainter& p, const QString& key, const QRectF& rect, float opacity,
                      const TUIRasterPainter& painter) {
  TGlyphCache& c = Cache();
  if (!c.Enabled || !(opacity > 0)) return false;
  TDevicePlace d;
  if (!PlaceOnDevice(p, rect, d) || std::int64_t(d.Pw) * d.Ph > kMaxPixels) return false;
  // A hit skips the painter, so the caller's key must tell apart whatever else changes the
  // picture, such as a colour.
  const QString fullKey = QString::asprintf("%d|%d|%.3f|%.3f|%.2f|%.2f|", d.Pw, d.Ph, d.Dw, d.Dh, d.Fx, d.Fy) + key;

  QImage image;
  {
    std::lock_guard<std::mutex> guard(c.Lock);
    auto it = c.Images.constFind(fullKey);
    if (it != c.Images.constEnd()) {
      image = *it;
    } else {
      // The painter runs with the lock held and must not call back into this cache, because
      // std::mutex is not recursive.
      image = RenderPlaced(d, rect, painter);
      if (image.isNull()) return false;
      const std::int64_t bytes = std::int64_t(d.Pw) * d.Ph * 4;
      // Over budget, the whole cache is dropped at once, with no order of use to maintain.
      if (c.Used + bytes > kBudgetBytes) ClearLocked(c);
      c.Images.insert(fullKey, image);
      c.Used += bytes;
    }
  }
  // QImage shares its pixels by reference count, so this copy outlives a clear made by another
  // thread after the lock is released.
  DrawPlaced(p, d, image, opacity);
  return true;
}

bool DrawRasterLayer(QPainter& p, const QRectF& rect, float opacity, const TUIRasterPainter& painter) {
  // Nothing visible to draw counts as success here, whereas DrawCachedRaster returns false.
  if (!(opacity > 0)) return true;
  TDevicePlace d;
  if (!PlaceOnDevice(p, rect, d)) return false;
  const QImage image = RenderPlaced(d, rect, painter);
  if (image.isNull()) return false;
  DrawPlaced(p, d, image, opacity);
  return true;
}

void ClearGlyphCache() {
  TGlyphCache& c = Cache();
  std::lock_guard<std::mutex> guard(c.Lock);
  ClearLocked(c);
}

int GlyphCacheCount() {
  TGlyphCache& c = Cache();
  std::lock_guard<std::mutex> guard(c.Lock);
  return c.Images.size();
}

std::int64_t GlyphCacheBytes() {
  TGlyphCache& c = Cache();
  std::lock_guard<std::mutex> guard(c.Lock);
  return c.Used;
}

void SetGlyphCacheEnabled(bool enabled) { Cache().Enabled = enabled; }
