/*
 * Draws SVG text through Qt, keeping parsed renderers and asking the raster cache for finished
 * pictures. DrawSvgQt first tries the cached raster, then a separate layer for tinted drawings,
 * and last paints straight onto the target. A tint of 0 keeps the drawing's own colours. The
 * renderer cache is shared by all calls and is emptied as a whole when full.
 */
#include "UI.Painter.Qt.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <memory>

#include "UI.GlyphCache.h"

namespace {

constexpr int kMaxRenderers = 512;

QHash<QString, std::shared_ptr<QSvgRenderer>>& Renderers() {
  static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
  return renderers;
}

// Returns shared ownership, so a renderer in use survives a clearing of the cache. Text that fails
// to parse is stored too and is not parsed again on each call.
std::shared_ptr<QSvgRenderer> RendererFor(const QString& svg) {
  auto& cache = Renderers();
  if (auto it = cache.constFind(svg); it != cache.constEnd()) return *it;
  if (cache.size() >= kMaxRenderers) cache.clear();
  auto r = std::make_shared<QSvgRenderer>(svg.toUtf8());
  r->setAspectRatioMode(Qt::KeepAspectRatio);
  cache.insert(svg, r);
  return r;
}

// Renders the drawing into rect; a non-zero tint replaces its colours, which
// needs a layer of its own so nothing else under it is tinted.
void RenderTinted(QPainter& p, QSvgRenderer& r, const QRectF& rect, TAlphaColor tint) {
  if (!r.isValid()) return;
  if (tint == 0) {
    r.render(&p, rect);
    return;
  }
  const QTransform m = p.deviceTransform();
  // Sizes the layer in device pixels: at a scale of 2 the determinant is 4, its root 2, and a
  // width of 10 needs 20 pixels.
  const qreal scale = std::sqrt(std::abs(m.determinant()));
  const int w = std::max(1, int(std::ceil(rect.width() * scale)));
  const int h = std::max(1, int(std::ceil(rect.height() * scale)));
  QImage layer(w, h, QImage::Format_ARGB32_Premultiplied);
  if (layer.isNull()) return;
  layer.fill(Qt::transparent);
  {
    QPainter lp(&layer);
    lp.setRenderHint(QPainter::Antialiasing);
    r.render(&lp, QRectF(0, 0, w, h));
    // SourceIn keeps the coverage of the drawing and replaces its colour with the tint.
    lp.setCompositionMode(QPainter::CompositionMode_SourceIn);
    lp.fillRect(QRectF(0, 0, w, h), QColor::fromRgba(tint));
  }
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(rect, layer);
  p.restore();
}

}  // namespace

void DrawSvgQt(QPainter& p, const QString& svg, const QRectF& rect, float opacity, TAlphaColor tint) {
  if (svg.isEmpty()) return;
  std::shared_ptr<QSvgRenderer> r = RendererFor(svg);
  // The tint is padded to eight hex digits, so where it ends and the source text begins stays
  // unambiguous.
  const QString key = QStringLiteral("%1").arg(tint, 8, 16, QLatin1Char('0')).toUpper() + svg;
  auto paint = [&](QPainter& rp, const QRectF& rr) {
    if (!r->isValid()) return;
    r->render(&rp, rr);
    if (tint == 0) return;
    // The raster holds only this drawing, so tinting all of it is safe.
    rp.save();
    rp.setCompositionMode(QPainter::CompositionMode_SourceIn);
    rp.fillRect(rr, QColor::fromRgba(tint));
    rp.restore();
  };
  const bool cached = DrawCachedRaster(p, key, rect, opacity, paint);
  if (cached) return;
  // Written as a negation so that a NaN opacity also draws nothing.
  if (!(opacity > 0)) return;
  if (tint != 0 && DrawRasterLayer(p, rect, opacity, paint)) return;
  p.save();
  // Multiplies with the painter's opacity, so an outer fade still applies.
  p.setOpacity(p.opacity() * opacity);
  RenderTinted(p, *r, rect, tint);
  p.restore();
}

void InstallQtSvgPainter() { RegisterSvgPainter(&DrawSvgQt); }

int SvgRendererCacheCount() { return Renderers().size(); }

void ClearSvgRendererCache() { Renderers().clear(); }
