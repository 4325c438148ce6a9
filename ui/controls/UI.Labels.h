/*
 * Declares a text label whose caption, font, colour and layout settings live in plain members with
 * inline getters, while the setters are out of line. It can also be bound to one field of a data
 * source: the source is referenced weakly and the link object belongs to the label.
 */
#pragma once

#include <QPointer>
#include <memory>

#include "UI.Core.h"
#include "UI.DataLink.h"
#include "UI.Painter.h"

enum TUILabelVariant { lvDefault, lvMuted, lvFaded };

// The framework's text label; it can show a data field's display text.
class TUILabel : public TUIBaseComponent {
  Q_OBJECT
 public:
  explicit TUILabel(QWidget* AParent = nullptr);
  ~TUILabel() override;

  const QString& Caption() const { return FCaption; }
  void SetCaption(const QString& V);
  float FontSize() const { return FFontSize; }
  void SetFontSize(float V);
  bool Bold() const { return FBold; }
  void SetBold(bool V);
  bool Italic() const { return FItalic; }
  void SetItalic(bool V);
  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor V);
  TUILabelVariant Variant() const { return FVariant; }
  void SetVariant(TUILabelVariant V);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool V);
  TUITextAlign TextAlign() const { return FTextAlign; }
  void SetTextAlign(TUITextAlign V);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool V);
  ::DataSource* GetDataSource() const { return FDataSource; }
  void SetDataSource(::DataSource* V);
  const QString& DataField() const { return FDataField; }
  void SetDataField(const QString& V);

  QFont LabelFont() const;
  TAlphaColor TextColor() const;

  void GetAccInfo(TUIAccInfo& AInfo) override;

 protected:
  void DrawComponent(QPainter& ACanvas, const QRectF& ADest, float AOpacity) override;
  bool AnimatesHover() const override { return false; }

 private:
  void Remeasure();
  void RefreshFromField();

  QString FCaption;
  float FFontSize = 0;
  bool FBold = false, FItalic = false;
  TAlphaColor FColor = 0;
  TUILabelVariant FVariant = lvDefault;
  bool FAutoSize = true;
  TUITextAlign FTextAlign = TUITextAlign::taLeft;
  bool FWordWrap = false;
  // A QPointer turns null by itself when the source is destroyed, so test GetDataSource() before
  // each use.
  QPointer<::DataSource> FDataSource;
  // Owned here, so it is destroyed together with the label.
  std::unique_ptr<TUIDataLink> FDataLink;
  QString FDataField;
  // A Connection handle does not disconnect when it is destroyed or overwritten; it has to be
  // passed to disconnect() first.
  QMetaObject::Connection FSourceGone;
};
