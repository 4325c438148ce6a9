/*
 * Declares the card control, whose setters keep drawing and shadow insets in step with its state.
 * A host places children by ContentRect and receives clicks through OnClick.
 */
#pragma once
// A container surface: a rounded card in one of five looks that pads its
// children, lifts or tints under the mouse and can be clicked.
#include <functional>

#include "UI.Core.h"

enum class TUICardVariant { cvElevated, cvOutlined, cvFilled, cvGhost, cvDash };
// The steps map to the spacing tokens S3, S4 and S6; cpNone gives 0.
enum class TUICardPadding { cpNone, cpSM, cpMD, cpLG };

// The variant decides fill, border and shadow, while the clickable and hoverable flags
// independently add the mouse and keyboard behaviour.
class TUICard : public TUIBaseComponent {
 public:
  explicit TUICard(QWidget* AParent = nullptr);

  TUICardVariant Variant() const { return FVariant; }
  void SetVariant(TUICardVariant AValue);
  TUICardPadding CardPad() const { return FCardPad; }
  void SetCardPad(TUICardPadding AValue);
  bool Clickable() const { return FClickable; }
  void SetClickable(bool AValue);
  bool Hoverable() const { return FHoverable; }
  void SetHoverable(bool AValue);
  int Elevation() const { return FElevation; }
  void SetElevation(int AValue);
  bool ShadowMargin() const { return FShadowMargin; }
  void SetShadowMargin(bool AValue);
  // Receives the card itself as the sender. It may stay empty, in which case a click has no
  // effect.
  std::function<void(QObject*)> OnClick;

  // The children's area: the body less the padding.
  QRect ContentRect() const;
  int Padding() const;
  void Click();

  bool IsOpaque() const override { return FVariant == TUICardVariant::cvFilled; }
  void GetAccInfo(TUIAccInfo& AInfo) override;
  bool AccDoAction(TUIAccAction AAction, const QString& AValue) override;

 protected:
  void DrawComponent(QPainter& p, const QRectF& ADest, float AOpacity) override;
  TUIShadowInsets DesiredShadowInsets() const override;
  // The same token that DrawComponent rounds the body with; change both together.
  float BodyRadius() const override { return Tokens().Radius.Box; }
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;

 private:
  void Reshaped();
  TUICardVariant FVariant = TUICardVariant::cvElevated;
  TUICardPadding FCardPad = TUICardPadding::cpMD;
  bool FClickable = false, FHoverable = false, FShadowMargin = false;
  // Kept within 0 to 5 by SetElevation.
  int FElevation = 2;
};
