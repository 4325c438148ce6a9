#include "UI.QRCode.h"

#include <QBuffer>
#include <QKeyEvent>
#include <QPainter>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

#include "UI.Clipboard.h"
#include "UI.Contrast.h"
#include "UI.Fonts.h"
#include "UI.Locale.h"
#include "UI.Painter.h"

namespace {

constexpr TAlphaColor kOpaque = 0xFF000000u;


// Module size snapped to whole device pixels when a module is at least one pixel.
double ModuleSize(double ASide, double AScale, int AModules) {
  const double px = ASide * AScale / AModules;
  return px >= 1 ? std::floor(px) / AScale : ASide / AModules;
}

double SnapToDevice(double v, double AScale) { return RoundHalfEven(v * AScale) / AScale; }

QString HexColorAttrs(TAlphaColor c) {
  QString s = QStringLiteral("fill=\"#%1\"").arg(c & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
  const int a = int(c >> 24);
  if (a != 255) {
    // "0.###": up to three decimals, no trailing zeros, invariant separator.
    QString v = QString::number(a / 255.0, 'f', 3);
    while (v.endsWith(u'0')) v.chop(1);
    if (v.endsWith(u'.')) v.chop(1);
    s += QStringLiteral(" fill-opacity=\"%1\"").arg(v);
  }
  return s;
}

void NoSymbol() { throw EUIQRCodeError(QStringLiteral("QR Code sem conteudo para exportar")); }

}  // namespace

// ---- painting routines -----------------------------------------------------------

void ScannablePair(const TUIColorTokens& AColors, TAlphaColor& AModule, TAlphaColor& ABack) {
  const TAlphaColor bg = AColors.BG | kOpaque, fg = AColors.FG | kOpaque;
  const bool fgDarker = RelativeLuminance(fg) <= RelativeLuminance(bg);
  const TAlphaColor dark = fgDarker ? fg : bg, light = fgDarker ? bg : fg;
  AModule = dark;
  ABack = light;
  // Tenths counted in integers so that ten steps land exactly on black and white.
  for (int tenth = 1; tenth <= 10 && ContrastRatio(AModule, ABack) < 7; ++tenth) {
    AModule = LerpColor(dark, 0xFF000000u, tenth / 10.0f);
    ABack = LerpColor(light, 0xFFFFFFFFu, tenth / 10.0f);
  }
}

void DrawImageRounded(QPainter& p, const QImage& AImage, const QRectF& R, float ARadius, float AOpacity) {
  if (AImage.isNull()) return;
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.setOpacity(p.opacity() * AOpacity);
  if (ARadius > 0) {
    // An antialiased clip: the rounded shape filled with the image as its brush.
    QPainterPath path;
    path.addRoundedRect(R, ARadius, ARadius);
    QBrush brush(AImage);
    QTransform t;
    t.translate(R.left(), R.top());
    t.scale(R.width() / AImage.width(), R.height() / AImage.height());
    brush.setTransform(t);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawPath(path);
  } else {
    p.drawImage(R, AImage);
  }
  p.restore();
}

void FillPathSolid(QPainter& p, const QPainterPath& APath, TAlphaColor AColor) {
  if (APath.isEmpty()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillPath(APath, ToQColor(AColor));
  p.restore();
}

// ---- TUIQRCode ---------------------------------------------------------------------

TUIQRCode::TUIQRCode(QWidget* AParent) : TUIBaseComponent(AParent) { resize(160, 160); }

void TUIQRCode::SetText(const QString& AValue) {
  if (FText == AValue) return;
  FText = AValue;
  Rebuild();
  UIAccNotify(this, TUIAccNotifyKind::anState);
}

void TUIQRCode::SetErrorLevel(TUIQRErrorLevel AValue) {
  if (FErrorLevel == AValue) return;
  FErrorLevel = AValue;
  Rebuild();
}

void TUIQRCode::SetQuietZone(int AValue) {
  FQuietZone = std::max(0, AValue);
  update();
}

void TUIQRCode::SetModuleColor(TAlphaColor AValue) {
  FModuleColor = AValue;
  update();
}

void TUIQRCode::SetBackColor(TAlphaColor AValue) {
  FBackColor = AValue;
  update();
}

void TUIQRCode::SetColorMode(TUISymbolColorMode AValue) {
  FColorMode = AValue;
  update();
}

void TUIQRCode::SetLogoSvg(const QString& AValue) {
  FLogoSvg = AValue;
  update();
}

void TUIQRCode::SetLogoSize(float AValue) {
  FLogoSize = std::clamp(AValue, 0.1f, 0.3f);
  update();
}

void TUIQRCode::SetLogoImage(const QImage& AValue) {
  FLogoImage = AValue;
  update();
}

void TUIQRCode::Rebuild() {
  FLastError.clear();
  FMatrix = TUIQRMatrix();
  if (!FText.isEmpty()) {
    try {
      FMatrix = EncodeQR(FText, FErrorLevel, -1, 1);
    } catch (const EUIQRCodeError& e) {
      FLastError = e.Message();
    }
  }
  update();
}

TAlphaColor TUIQRCode::ResolvedModuleColor() const {
  if (FModuleColor != 0) return FModuleColor;
  if (FColorMode == cmTheme) return Tokens().Color.FG;
  TAlphaColor m = 0, b = 0;
  ScannablePair(Tokens().Color, m, b);
  return m;
}

TAlphaColor TUIQRCode::ResolvedBackColor() const {
  if (FBackColor != 0) return FBackColor;
  if (FColorMode == cmTheme) return Tokens().Color.BG;
  TAlphaColor m = 0, b = 0;
  ScannablePair(Tokens().Color, m, b);
  return b;
}

bool TUIQRCode::LogoActive() const {
  return !FMatrix.IsEmpty() && (FErrorLevel == qelQuartile || FErrorLevel == qelHigh) &&
         (!FLogoImage.isNull() || !FLogoSvg.isEmpty());
}

int TUIQRCode::LogoModules() const {
  if (!LogoActive()) return 0;
  // The share is a Single: take it back to its decimal value, so 25 x 0.22 is 5.5 and not 5.4999.
  const double share = std::round(double(FLogoSize) * 1e6) / 1e6;
  int n = std::max(3, RoundHalfEven(FMatrix.Size * share));
  if ((FMatrix.Size - n) % 2 != 0) ++n;
  return n;
}

bool TUIQRCode::IsLogoCleared(int X, int Y) const {
  const int n = LogoModules();
  if (n <= 0) return false;
  const int start = (FMatrix.Size - n) / 2;
  return X >= start && X < start + n && Y >= start && Y < start + n;
}

void TUIQRCode::PaintSymbol(QPainter& p, const QRectF& R, float AScale, float AOpacity, bool AScannable) const {
  if (FMatrix.IsEmpty()) return;
  const TUITokens& t = Tokens();
  const TUIElevationDef& elevation = t.Elevation.Get(1);
  const QRectF area = AScannable ? ElevationInsets(elevation).Deflate(R) : R;
  const double scale = AScale > 0 ? AScale : 1;
  const int size = FMatrix.Size, m = size + 2 * FQuietZone;
  const double side = std::min(area.width(), area.height());
  if (side <= 0) return;
  const double mod = ModuleSize(side, scale, m);
  const double symbol = mod * m;
  const double ox = SnapToDevice(area.left() + (area.width() - symbol) / 2, scale);
  const double oy = SnapToDevice(area.top() + (area.height() - symbol) / 2, scale);
  const QRectF square(ox, oy, symbol, symbol);

  float radius = 0;
  if (AScannable) {
    radius = std::min<float>(t.Radius.Box, float(FQuietZone * mod));
    DrawElevation(p, square, radius, elevation);
  }
  if (radius > 0) {
    FillRoundRect(p, square, radius, ResolvedBackColor());
  } else {
    p.fillRect(square, ToQColor(ResolvedBackColor()));
  }

  QPainterPath path;
  for (int y = 0; y < size; ++y) {
    int x = 0;
    while (x < size) {
      if (!FMatrix.IsDark(x, y) || IsLogoCleared(x, y)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < size && FMatrix.IsDark(x, y) && !IsLogoCleared(x, y)) ++x;
      path.addRect(QRectF(ox + (start + FQuietZone) * mod, oy + (y + FQuietZone) * mod, (x - start) * mod, mod));
    }
  }
  FillPathSolid(p, path, ResolvedModuleColor());

  const int n = LogoModules();
  if (n > 0) {
    const int first = (size - n) / 2 + 1;
    const QRectF logo(ox + (first + FQuietZone) * mod, oy + (first + FQuietZone) * mod, (n - 2) * mod, (n - 2) * mod);
    if (!FLogoImage.isNull())
      DrawImageRounded(p, FLogoImage, logo, float(mod), AOpacity);
    else
      DrawSvg(p, FLogoSvg, logo, AOpacity, 0);
  }
}

void TUIQRCode::DrawComponent(QPainter& p, const QRectF& R, float AOpacity) {
  const TUITokens& t = Tokens();
  if (FMatrix.IsEmpty()) {
    DrawDashedRoundRect(p, R.adjusted(1, 1, -1, -1), t.Radius.MD, t.Color.Border, 2, 6, 4);
    if (!FLastError.isEmpty()) {
      const float s2 = t.Spacing.S2;
      const QFont f = TUIFontManager::GetFont(t.Typography.FamilyPrimary, t.Typography.XS.Size, t.Typography.XS.Weight);
      DrawWrappedText(p, FLastError, R.adjusted(s2, s2, -s2, -s2), f, t.Color.FGMuted, 4);
    }
  } else {
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const float scale = float(std::round(dpr * 1000) / 1000);
    PaintSymbol(p, R, scale, AOpacity, FColorMode == cmScannable);
  }
  PaintFocusRing(p, R, t.Radius.MD);
}

QByteArray TUIQRCode::ToPNG(int APixelSize) const {
  if (FMatrix.IsEmpty()) NoSymbol();
  const int px = std::max(1, APixelSize);
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    PaintSymbol(p, QRectF(0, 0, px, px), 1, 1, false);
  }
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

static void WriteWhole(const QString& AFileName, const QByteArray& ABytes) {
  QSaveFile f(AFileName);
  if (!f.open(QIODevice::WriteOnly) || f.write(ABytes) != ABytes.size() || !f.commit())
    throw EUIQRCodeError(QStringLiteral("Nao foi possivel gravar %1").arg(AFileName));
}

void TUIQRCode::SaveToPNG(const QString& AFileName, int APixelSize) const { WriteWhole(AFileName, ToPNG(APixelSize)); }

QString TUIQRCode::ToSVG() const {
  if (FMatrix.IsEmpty()) NoSymbol();
  const int size = FMatrix.Size, m = size + 2 * FQuietZone;
  QString s;
  s += QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %1\" width=\"%2\" height=\"%2\" "
                      "shape-rendering=\"crispEdges\">")
           .arg(m)
           .arg(10 * m);
  s += QStringLiteral("<rect width=\"%1\" height=\"%1\" %2/>").arg(m).arg(HexColorAttrs(ResolvedBackColor()));
  s += QStringLiteral("<path %1 d=\"").arg(HexColorAttrs(ResolvedModuleColor()));
  for (int y = 0; y < size; ++y) {
    int x = 0;
    while (x < size) {
      if (!FMatrix.IsDark(x, y) || IsLogoCleared(x, y)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < size && FMatrix.IsDark(x, y) && !IsLogoCleared(x, y)) ++x;
      const int len = x - start;
      s += QStringLiteral("M%1 %2h%3v1h-%3z").arg(start + FQuietZone).arg(y + FQuietZone).arg(len);
    }
  }
  s += QStringLiteral("\"/>");
  const int n = LogoModules();
  if (n > 0) {
    const int at = (size - n) / 2 + FQuietZone + 1;
    QString href;
    if (!FLogoImage.isNull()) {
      QByteArray png;
      QBuffer buf(&png);
      buf.open(QIODevice::WriteOnly);
      FLogoImage.save(&buf, "PNG");
      href = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    } else {
      href = QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(FLogoSvg.toUtf8().toBase64());
    }
    s += QStringLiteral("<image x=\"%1\" y=\"%1\" width=\"%2\" height=\"%2\" href=\"%3\"/>").arg(at).arg(n - 2).arg(href);
  }
  s += QStringLiteral("</svg>");
  return s;
}

void TUIQRCode::SaveToSVG(const QString& AFileName) const { WriteWhole(AFileName, ToSVG().toUtf8()); }

void TUIQRCode::keyPressEvent(QKeyEvent* AEvent) {
  if (AEvent->key() == Qt::Key_C && (AEvent->modifiers() & Qt::ControlModifier) && !FText.isEmpty()) {
    ClipboardSetText(FText);
    AEvent->accept();
    return;
  }
  TUIBaseComponent::keyPressEvent(AEvent);
}

void TUIQRCode::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arImage;
  AInfo.Name = FText;
  if (FMatrix.IsEmpty()) {
    AInfo.HelpText = FLastError;
  } else {
    static const char kLevels[] = "LMQH";
    AInfo.HelpText = UITranslateFmt(QStringLiteral("QR Code, versão %d, correção %s"),
                                    {FMatrix.Version, QString(QLatin1Char(kLevels[FMatrix.ErrorLevel]))});
  }
}
