#pragma once
// A control that shows a text as a QR code, in colours that stay scannable on
// dark themes, with an optional logo, PNG and SVG export and Ctrl+C to copy.
#include <QByteArray>
#include <QImage>
#include <QPainterPath>

#include "UI.Core.h"
#include "UI.QRCode.Encoder.h"

enum TUISymbolColorMode { cmScannable, cmTheme };

// The theme's BG and FG made opaque, darker one as the modules, pushed toward black
// on white in steps of 0.1 until the contrast reaches 7:1.
void ScannablePair(const TUIColorTokens& AColors, TAlphaColor& AModule, TAlphaColor& ABack);
// The image scaled into the rectangle, clipped to a rounded rectangle when ARadius > 0.
void DrawImageRounded(QPainter& p, const QImage& AImage, const QRectF& R, float ARadius, float AOpacity);
// The path filled with one colour, nothing else on the brush or pen.
void FillPathSolid(QPainter& p, const QPainterPath& APath, TAlphaColor AColor);

class TUIQRCode : public TUIBaseComponent {
 public:
  explicit TUIQRCode(QWidget* AParent = nullptr);

  QString Text() const { return FText; }
  void SetText(const QString& AValue);
  TUIQRErrorLevel ErrorLevel() const { return FErrorLevel; }
  void SetErrorLevel(TUIQRErrorLevel AValue);
  int QuietZone() const { return FQuietZone; }
  void SetQuietZone(int AValue);
  TAlphaColor ModuleColor() const { return FModuleColor; }
  void SetModuleColor(TAlphaColor AValue);
  TAlphaColor BackColor() const { return FBackColor; }
  void SetBackColor(TAlphaColor AValue);
  TUISymbolColorMode ColorMode() const { return FColorMode; }
  void SetColorMode(TUISymbolColorMode AValue);
  QString LogoSvg() const { return FLogoSvg; }
  void SetLogoSvg(const QString& AValue);
  float LogoSize() const { return FLogoSize; }
  void SetLogoSize(float AValue);
  const QImage& LogoImage() const { return FLogoImage; }
  void SetLogoImage(const QImage& AValue);

  const TUIQRMatrix& Matrix() const { return FMatrix; }
  bool IsValid() const { return !FMatrix.IsEmpty(); }
  QString LastError() const { return FLastError; }

  void Rebuild();
  TAlphaColor ResolvedModuleColor() const;
  TAlphaColor ResolvedBackColor() const;
  bool LogoActive() const;
  int LogoModules() const;
  bool IsLogoCleared(int X, int Y) const;

  // Raises EUIQRCodeError when there is no symbol.
  QByteArray ToPNG(int APixelSize) const;
  void SaveToPNG(const QString& AFileName, int APixelSize) const;
  QString ToSVG() const;
  void SaveToSVG(const QString& AFileName) const;

  void PaintSymbol(QPainter& p, const QRectF& R, float AScale, float AOpacity, bool AScannable) const;
  void GetAccInfo(TUIAccInfo& AInfo) override;

 protected:
  void DrawComponent(QPainter& p, const QRectF& ADest, float AOpacity) override;
  bool AnimatesHover() const override { return false; }
  void keyPressEvent(QKeyEvent* AEvent) override;

 private:
  QString FText;
  TUIQRErrorLevel FErrorLevel = qelMedium;
  int FQuietZone = 4;
  TAlphaColor FModuleColor = 0, FBackColor = 0;
  TUISymbolColorMode FColorMode = cmScannable;
  QString FLogoSvg;
  float FLogoSize = 0.22f;
  QImage FLogoImage;
  TUIQRMatrix FMatrix;
  QString FLastError;
};
