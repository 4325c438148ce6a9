#pragma once
// An on/off switch: a pill track with a round thumb moved by a spring, an
// optional caption to its right, and an optional boolean field behind it.
#include <functional>
#include <memory>

#include "UI.Core.h"
#include "UI.DataLink.h"

class TUIToggle : public TUIBaseComponent {
  Q_OBJECT
 public:
  using TNotify = std::function<void(TUIToggle*)>;

  explicit TUIToggle(QWidget* AParent = nullptr);
  ~TUIToggle() override;

  bool Checked() const { return FChecked; }
  void SetChecked(bool AValue);
  const QString& Caption() const { return FCaption; }
  void SetCaption(const QString& AValue);
  // 0 takes the theme's colours (Primary with its gradient when on, BGMuted when off).
  TAlphaColor OnColor() const { return FOnColor; }
  void SetOnColor(TAlphaColor AValue);
  TAlphaColor OffColor() const { return FOffColor; }
  void SetOffColor(TAlphaColor AValue);

  ::DataSource* DataSource() const { return FDataLink->GetDataSource(); }
  void SetDataSource(::DataSource* AValue);
  const QString& DataField() const { return FDataField; }
  void SetDataField(const QString& AValue);

  TNotify OnChange, OnFocus, OnBlur;

  // The thumb's position, 0 off .. 1 on; it follows Checked through the spring.
  float ThumbValue() const { return FThumbValue; }
  bool ThumbMoving() const { return FThumbSpring->Running(); }
  // Geometry in logical units of the control's rect.
  QRectF TrackRect() const;
  QRectF ThumbRect() const;
  QRectF CaptionRect() const;

  // A mouse click: flips an enabled toggle.
  void Click();

  void GetAccInfo(TUIAccInfo& AInfo) override;
  bool AccDoAction(TUIAccAction AAction, const QString& AValue) override;

 protected:
  void DrawComponent(QPainter& p, const QRectF& ADest, float AOpacity) override;
  void ThemeChanged() override;
  float BodyRadius() const override { return Tokens().Radius.Selector; }
  void keyPressEvent(QKeyEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void focusInEvent(QFocusEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;

 private:
  ::DataField* BoundField() const;
  void ReadFromField();
  void WriteToField();
  float SelectorSize() const { return Tokens().Size.SelectorBase; }
  int ControlHeight() const;
  QFont CaptionFont() const;

  bool FChecked = false;
  QString FCaption;
  TAlphaColor FOnColor = 0, FOffColor = 0;
  std::unique_ptr<TUISpring> FThumbSpring;
  float FThumbValue = 0;
  std::unique_ptr<TUIDataLink> FDataLink;
  QString FDataField;
};
