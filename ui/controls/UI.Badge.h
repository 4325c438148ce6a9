#pragma once
// A small pill or dot labelling a status, with an optional looping pulse ring.
#include "UI.Core.h"

enum class TUIBadgeVariant { bvFilled, bvBorder, bvDot, bvDash, bvSoft };
enum class TUIBadgeSize { bsSM, bsMD, bsLG, bsXL };

// The look of a filled badge: the pill (no fill when AFill is 0) with its text
// centred. The badge control and every painter that shows a badge use it.
void PaintBadgePill(QPainter& p, const QRectF& R, float ARadius, TAlphaColor AFill, const QString& AText,
                    const QFont& AFont, TAlphaColor ATextColor);

class TUIBadge : public TUIBaseComponent {
 public:
  explicit TUIBadge(QWidget* AParent = nullptr);
  ~TUIBadge() override;

  TUIBadgeTone Tone() const { return FTone; }
  void SetTone(TUIBadgeTone AValue);
  TUIBadgeVariant Variant() const { return FVariant; }
  void SetVariant(TUIBadgeVariant AValue);
  TUIBadgeSize Size() const { return FSize; }
  void SetSize(TUIBadgeSize AValue);
  QString Caption() const { return FCaption; }
  void SetCaption(const QString& AValue);
  bool Rounded() const { return FRounded; }
  void SetRounded(bool AValue);
  bool Pulse() const { return FPulse; }
  void SetPulse(bool AValue);
  float PulseValue() const { return FPulseVal; }

  void AutoSize();
  void GetAccInfo(TUIAccInfo& AInfo) override;

 protected:
  void DrawComponent(QPainter& p, const QRectF& ADest, float AOpacity) override;

 private:
  TUIBadgeTone FTone = TUIBadgeTone::btNeutral;
  TUIBadgeVariant FVariant = TUIBadgeVariant::bvFilled;
  TUIBadgeSize FSize = TUIBadgeSize::bsSM;
  QString FCaption = QStringLiteral("Badge");
  bool FRounded = true, FPulse = false;
  float FPulseVal = 0;
  std::unique_ptr<TUIAnimation> FPulseAnim;
};
