/*
 * Implements a push button that sizes itself from theme tokens and caption, animates hover, press
 * and loading, and paints everything in DrawComponent. Setters store a value, refit the size where
 * needed and ask for a repaint; colours and metrics are worked out again on each paint by
 * ResolveButtonColors and ButtonMetrics. Mouse, keyboard and accessibility input all end in Click,
 * which refuses while the button is disabled or loading. Loading runs from SetLoading(true)
 * through an optional FinishLoading, which shows a result glyph and holds it before calling
 * SetLoading(false). FLoading stays true through that whole sequence.
 */
#include "UI.Button.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "UI.Animations.h"
#include "UI.Fonts.h"
#include "UI.Icon.Motion.h"
#include "UI.Painter.h"
#include "UI.Theme.h"

namespace {


struct ToneGroup {
  TAlphaColor Base, Hover, FG, Subtle, SubtleFG;
};

// stNone, stPrimary and stLoading all fall to the default and get the primary colours, so callers
// that treat "no tone" differently must test for it themselves.
ToneGroup GroupOf(const TUIColorTokens& C, TUISemanticTone T) {
  switch (T) {
    case TUISemanticTone::stInfo: return {C.Info, C.InfoHover, C.InfoFG, C.InfoSubtle, C.InfoSubtleFG};
    case TUISemanticTone::stSuccess: return {C.Success, C.SuccessHover, C.SuccessFG, C.SuccessSubtle, C.SuccessSubtleFG};
    case TUISemanticTone::stWarning: return {C.Warning, C.WarningHover, C.WarningFG, C.WarningSubtle, C.WarningSubtleFG};
    case TUISemanticTone::stError: return {C.Error, C.ErrorHover, C.ErrorFG, C.ErrorSubtle, C.ErrorSubtleFG};
    default: return {C.Primary, C.PrimaryHover, C.PrimaryFG, C.PrimarySubtle, C.PrimarySubtleFG};
  }
}

constexpr TAlphaColor kBlack = 0xFF000000u;
constexpr TAlphaColor kWhite = 0xFFFFFFFFu;

TAlphaColor ToneColor(const TUIColorTokens& C, TUISemanticTone T) { return GroupOf(C, T).Base; }

}  // namespace

// Picks the colours in three steps: variant and tone first, then the custom overrides, then Solid
// from the final inputs. B0 is the fill at rest and B1 the fill at full hover. A zero Custom or
// CustomFG means "not set".
TUIButtonColors ResolveButtonColors(const TUIColorTokens& C, TUIButtonVariant V, TUISemanticTone T,
                                    TAlphaColor Custom, TAlphaColor CustomFG) {
  TUIButtonColors R;
  const bool None = T == TUISemanticTone::stNone;
  const ToneGroup G = GroupOf(C, T);
  switch (V) {
    case bvPrimary:
    case bvSecondary:
    case bvGhost:
    case bvLink:
    case bvDanger:
      // A tone overrides the variant's own colours here, so a bvDanger button with stSuccess is
      // painted in the success colours.
      if (!None) {
        R = {G.Base, G.Hover, G.FG, false};
      } else if (V == bvPrimary) {
        R = {C.Primary, C.PrimaryHover, C.PrimaryFG, false};
      } else if (V == bvSecondary) {
        R = {C.BGSubtle, C.BGMuted, C.FG, false};
      } else if (V == bvDanger) {
        R = {C.Error, C.ErrorHover, C.ErrorFG, false};
      } else {
        R = {ColorWithAlpha(C.FGSubtle, 0.07f), C.BGSubtle, V == bvLink ? C.Primary : C.FG, false};
      }
      break;
    // Outline and dash have no fill at rest. Without a tone, G holds the primary group, so the
    // text is primary.
    case bvOutline: R = {0, G.Subtle, G.Base, false}; break;
    case bvDash: R = {0, ColorWithAlpha(G.Subtle, 0.6f), G.Base, false}; break;
    case bvSoft:
      if (None || T == TUISemanticTone::stLoading)
        R = {C.BGSubtle, C.BGMuted, C.FG, false};
      else
        R = {G.Subtle, LerpColor(G.Subtle, G.Base, 0.15f), G.SubtleFG, false};
      break;
  }
  if (Custom != 0) {
    R.B0 = Custom;
    // A custom fill has no hover token, so its hover colour is derived by moving a tenth of the
    // way to black.
    R.B1 = LerpColor(Custom, kBlack, 0.1f);
  }
  if (CustomFG != 0) R.Text = CustomFG;
  // Solid marks a button with a strong fill; DrawComponent uses it to choose the shadow and the
  // focus ring colour. It is computed last because a custom colour makes any variant solid.
  R.Solid = V == bvPrimary || V == bvDanger || (!None && V != bvOutline && V != bvSoft && V != bvDash) || Custom != 0;
  return R;
}

// Derives heights from FieldBase, with floors for the two smallest sizes. With a FieldBase of 36
// the heights are 20 for bsXS (16 raised to the floor), 26, 36, 46 and 56 for bsXL. CurrentWidth
// matters only to bsIcon, whose height follows the width so that it is square.
TUIButtonMetrics ButtonMetrics(const TUITokens& T, TUIButtonSize S, float CurrentWidth) {
  const float FB = T.Size.FieldBase;
  const auto& Ty = T.Typography;
  switch (S) {
    case bsXS: return {std::max(20, RoundHalfEven(FB - 20)), 8, 12, Ty.XS.Size, Ty.WeightMedium, 20};
    case bsSM: return {std::max(24, RoundHalfEven(FB - 10)), 12, 14, Ty.SM.Size, Ty.WeightMedium, 24};
    case bsMD: return {RoundHalfEven(FB), 16, 16, Ty.MD.Size, Ty.WeightMedium, 32};
    case bsLG: return {RoundHalfEven(FB + 10), 20, 20, Ty.LG.Size, Ty.WeightSemiBold, 40};
    case bsXL: return {RoundHalfEven(FB + 20), 28, 16, Ty.LG.Size, Ty.WeightSemiBold, 56};
    case bsIcon: return {RoundHalfEven(CurrentWidth), 16, 16, Ty.SM.Size, Ty.WeightMedium, 32};
  }
  return {RoundHalfEven(FB), 16, 16, Ty.MD.Size, Ty.WeightMedium, 32};
}

// Steps by digit count: 5 gives 20, 42 gives 24, and 100 or more gives 30.
int ButtonBadgeWidth(int Count, int) { return Count < 10 ? 20 : Count < 100 ? 24 : 30; }

// The limit itself is still shown as a number: with Max 99, 99 reads "99" and 100 reads "99+".
QString ButtonBadgeText(int Count, int Max) {
  return Count > Max ? QString::number(Max) + QLatin1Char('+') : QString::number(Count);
}

TUIButton::TUIButton(QWidget* AParent) : TUIBaseComponent(AParent) {
  // The height of 10 is provisional; UpdateTokenHeight below replaces it with the token height.
  resize(120, 10);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // One linear turn of the spinner. Constant speed matters because the turn is repeated, and
  // easing would show as a stutter at each restart.
  FLoadingAnim = std::make_unique<TUIAnimation>(0.0f, 360.0f, 900, TUIEasing::aeLinear);
  FLoadingAnim->SetOnUpdate([this](float V) {
    FLoadAngle = V;
    update();
  });
  FLoadingAnim->SetOnComplete([this] {
    FLoadAngle = 0;
    // Repeats the turn only while the spinner is on show; a result glyph or the end of loading
    // breaks the loop.
    if (FLoading && !ShowingResult()) FLoadingAnim->Start();
  });
  FPressSpring = std::make_unique<TUISpring>(Tokens().Animation.SpringSnappy, 0.0f);
  FPressSpring->SetOnUpdate([this](float V) {
    FPressValue = V;
    update();
  });
  UseHoverSpring(Tokens().Animation.SpringDefault);
  UpdateTokenHeight();
  RunAutoWidth();
}

// The animations' callbacks capture this, so they are stopped before the fields go. FResultHold
// exists only once a result has been shown.
TUIButton::~TUIButton() {
  FLoadingAnim->Stop();
  if (FResultHold) FResultHold->Stop();
  FPressSpring->Stop();
}

void TUIButton::UpdateTokenHeight() {
  const int H = ButtonMetrics(Tokens(), FSize, float(PixelsToLogical(width()))).TokenHeight;
  // Checks the real height as well as the stored token, so a height set from outside is put back
  // the next time this runs.
  if (H != FTokenHeight || height() != LogicalToPixels(H)) {
    FTokenHeight = H;
    resize(width(), LogicalToPixels(H));
  }
}

// A new theme can change both the field height and the font, so the height and then the caption
// width are fitted again.
void TUIButton::ThemeChanged() {
  UpdateTokenHeight();
  RunAutoWidth();
}

QFont TUIButton::CaptionFont() const {
  const TUIButtonMetrics M = ButtonMetrics(Tokens(), FSize, float(PixelsToLogical(width())));
  return TUIFontManager::GetFont(Tokens().Typography.FamilyPrimary, M.FontSize, M.FontWeight);
}

// FImages is a QPointer, so a destroyed list reads as null and gives an empty image, which HasIcon
// reports as no icon.
QImage TUIButton::IconImage() const { return FImages ? FImages->Image(FImageIndex) : QImage(); }

bool TUIButton::HasIcon() const { return !FIconSvg.isEmpty() || !IconImage().isNull(); }

// The logical width that shows the whole content; the gap of 6 counts only when icon and caption
// are both there. For bsMD with an icon and a text 50 wide it is 32 + 50 + 16 + 6 = 104.
int TUIButton::CaptionWidth() const {
  const TUIButtonMetrics M = ButtonMetrics(Tokens(), FSize, float(PixelsToLogical(width())));
  const double W = FCaption.isEmpty() ? 0 : MeasureText(FCaption, CaptionFont());
  const double Icon = HasIcon() ? M.IconSize + (FCaption.isEmpty() ? 0 : 6) : 0;
  return int(std::ceil(2 * M.Padding + W + Icon));
}

// Only widens; a button that is already wide enough keeps its width.
void TUIButton::AutoSizeWidth() { resize(std::max(width(), LogicalToPixels(CaptionWidth())), height()); }

// Fits the width to the caption. With FAutoWidth the button also shrinks to the fitted width;
// without it, it only grows when the caption needs more room. A bsMD caption 50 wide needs 50 + 32
// = 82, so a button of 120 stays at 120 unless FAutoWidth is set.
void TUIButton::RunAutoWidth() {
  if (FFullWidth || FCaption.isEmpty()) return;
  const TUIButtonMetrics M = ButtonMetrics(Tokens(), FSize, float(PixelsToLogical(width())));
  const int W = LogicalToPixels(
      float(RoundHalfEven(MeasureText(FCaption, CaptionFont()) + (HasIcon() ? 24 : 0)) + M.Allowance));
  if (FAutoWidth || width() < W) resize(W, height());
}

// Generates a setter that ignores an unchanged value, stores the new one, runs After and repaints.
// After comes behind the store because the sizing methods read the fields. The parameter type is
// taken from the field, so it has to match the declaration in the header.
#define LOJAFLUX_SETTER(Name, Field, After) \
  void TUIButton::Set##Name(decltype(Field) V) { \
    if (Field == V) return;                    \
    Field = V;                                 \
    After;                                     \
    update();                                  \
  }

// An empty After marks a value that affects only painting. Size, AutoWidth and ImageIndex pass
// sizing calls, since they can change the space the button needs.
LOJAFLUX_SETTER(Variant, FVariant, {})
LOJAFLUX_SETTER(Tone, FTone, {})
LOJAFLUX_SETTER(Active, FActive, {})
LOJAFLUX_SETTER(CustomColor, FCustomColor, {})
LOJAFLUX_SETTER(CustomFGColor, FCustomFGColor, {})
LOJAFLUX_SETTER(CornerRadius, FCornerRadius, {})
LOJAFLUX_SETTER(BadgeCount, FBadgeCount, {})
LOJAFLUX_SETTER(BadgeMaxCount, FBadgeMaxCount, {})
LOJAFLUX_SETTER(BadgeTone, FBadgeTone, {})
LOJAFLUX_SETTER(BadgeDot, FBadgeDot, {})
LOJAFLUX_SETTER(BadgePosition, FBadgePosition, {})
LOJAFLUX_SETTER(IconPosition, FIconPosition, {})
LOJAFLUX_SETTER(UseGradient, FUseGradient, {})
LOJAFLUX_SETTER(Size, FSize, { UpdateTokenHeight(); RunAutoWidth(); })
LOJAFLUX_SETTER(AutoWidth, FAutoWidth, RunAutoWidth())
LOJAFLUX_SETTER(ImageIndex, FImageIndex, RunAutoWidth())
#undef LOJAFLUX_SETTER

void TUIButton::SetCaption(const QString& V) {
  if (FCaption == V) return;
  FCaption = V;
  RunAutoWidth();
  
  update();
}

void TUIButton::SetIconSvg(const QString& V) {
  if (FIconSvg == V) return;
  FIconSvg = V;
  update();
}

void TUIButton::SetImages(ImageList* V) {
  if (FImages == V) return;
  FImages = V;
  RunAutoWidth();
  update();
}

void TUIButton::SetFullWidth(bool V) {
  if (FFullWidth == V) return;
  FFullWidth = V;
  // The full width of the parent: layouts stretch it, and auto width stops.
  setSizePolicy(V ? QSizePolicy::Expanding : QSizePolicy::Preferred, sizePolicy().verticalPolicy());
  // A one-time fit to the parent's present width; later changes are left to the layout through the
  // size policy.
  if (V && parentWidget()) resize(parentWidget()->width(), height());
  update();
}

// FLoading is tested first, so switching loading off ends the result at once, whatever phase the
// motion is in.
bool TUIButton::ShowingResult() const {
  return FLoading && FResultMotion && FResultMotion->SpinPhase() != ispIdle;
}

void TUIButton::SetLoading(bool V) {
  if (FLoading == V) return;
  FLoading = V;
  // Cancels a pending hold from an earlier result; otherwise its completion could switch off a
  // load that has just started.
  if (FResultHold) FResultHold->Stop();
  if (FResultMotion) FResultMotion->Play(imNone);
  if (V) {
    FLoadAngle = 0;
    FLoadingAnim->Start();
  } else {
    FLoadingAnim->Stop();
  }
  UIAccNotify(this, TUIAccNotifyKind::anState);
  update();
}

// Ends a load with a success or failure glyph instead of just dropping the spinner. It does
// nothing when no load is running or a result is already showing, so a second call cannot restart
// the glyph.
void TUIButton::FinishLoading(bool ASuccess) {
  if (!FLoading || ShowingResult()) return;
  if (!FResultMotion) {
    FResultMotion = std::make_unique<TUIIconMotion>();
    FResultMotion->OnUpdate = [this](TUIIconMotion*) { update(); };
    FResultMotion->OnComplete = [this](TUIIconMotion*) { OnResultComplete(); };
  }
  FLoadingAnim->Stop();
  FResultMotion->Play(imSpin);
  // Hands over the spinner's current angle, so the motion continues from where the arc stood. The
  // angle is set after the spin starts and before it turns into the result.
  FResultMotion->SetSpinAngle(FLoadAngle);
  FResultMotion->SpinnerTo(ASuccess);
  update();
}

void TUIButton::OnResultComplete() {
  // Loading may have been switched off while the glyph was being drawn; then there is nothing left
  // to hold.
  if (!FLoading) return;
  if (!FResultHold) {
    FResultHold = std::make_unique<TUIAnimation>(0.0f, 1.0f, 900, TUIEasing::aeLinear);
    // The hold's end is what finishes the load, so clicks stay blocked until the user has seen the
    // result.
    FResultHold->SetOnComplete([this] { SetLoading(false); });
  }
  FResultHold->Start();
}

void TUIButton::Click() {
  if (!isEnabled() || FLoading) return;
  if (OnClick) OnClick(this);
}

void TUIButton::GetAccInfo(TUIAccInfo& AInfo) {
  // FChoice is -1 for a plain button; 0 and 1 both make it a radio button, and only 1 is checked.
  AInfo.Role = FChoice >= 0 ? TUIAccRole::arRadioButton : TUIAccRole::arButton;
  AInfo.Name = FCaption;
  AInfo.Actions = {TUIAccAction::aaInvoke};
  if (FChoice > 0) AInfo.States.Include(TUIAccState::asChecked);
}

void TUIButton::SetChoiceChecked(bool AOn) {
  const int v = AOn ? 1 : 0;
  // The first call always passes this test, even with false, because -1 becomes 0 and the role
  // changes with it.
  if (FChoice == v) return;
  FChoice = v;
  UIAccNotify(this, TUIAccNotifyKind::anState);
}

bool TUIButton::AccDoAction(TUIAccAction AAction, const QString&) {
  // Repeats Click's conditions because Click returns nothing, and the caller has to learn that no
  // action took place.
  if (AAction != TUIAccAction::aaInvoke || !isEnabled() || FLoading) return false;
  Click();
  return true;
}

void TUIButton::keyPressEvent(QKeyEvent* E) {
  TUIBaseComponent::keyPressEvent(E);
  const int K = E->key();
  // Shift is allowed, but combinations with Alt or Ctrl are left for shortcuts. Repeats are
  // accepted too, so they do not travel on to the parent.
  if ((K == Qt::Key_Return || K == Qt::Key_Enter || K == Qt::Key_Space) &&
      !(E->modifiers() & (Qt::AltModifier | Qt::ControlModifier))) {
    E->accept();
    // A held key repeats key presses; one press is one click.
    if (!E->isAutoRepeat()) Click();
  }
}

void TUIButton::mousePressEvent(QMouseEvent* E) {
  TUIBaseComponent::mousePressEvent(E);
  if (E->button() != Qt::LeftButton || !isEnabled()) return;
  FMouseDownInside = true;
  // A button with Qt::NoFocus can be clicked without taking the focus from, say, a text field.
  if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  FPressSpring->SetTarget(1);
}

void TUIButton::mouseReleaseEvent(QMouseEvent* E) {
  TUIBaseComponent::mouseReleaseEvent(E);
  if (E->button() != Qt::LeftButton) return;
  FPressSpring->SetTarget(0);
  // A click needs both the press and the release inside; dragging off before letting go cancels
  // it.
  const bool Inside = FMouseDownInside && rect().contains(E->position().toPoint());
  FMouseDownInside = false;
  // Runs last, so the handler finds the press state already cleared.
  if (Inside) Click();
}

void TUIButton::focusInEvent(QFocusEvent* E) {
  TUIBaseComponent::focusInEvent(E);
  if (OnFocus) OnFocus(this);
}

void TUIButton::focusOutEvent(QFocusEvent* E) {
  TUIBaseComponent::focusOutEvent(E);
  if (OnBlur) OnBlur(this);
}

void TUIButton::enterEvent(QEnterEvent* E) {
  TUIBaseComponent::enterEvent(E);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TUIButton::leaveEvent(QEvent* E) {
  TUIBaseComponent::leaveEvent(E);
  if (OnMouseLeave) OnMouseLeave(this);
}

void TUIButton::DrawComponent(QPainter& P, const QRectF& R, float Opacity) {
  const TUITokens& T = Tokens();
  const TUIColorTokens& C = T.Color;
  // Painted before the scale below, so the corners and the rim left by a pressed button show the
  // background.
  P.fillRect(R, ToQColor(C.BG));
  // A negative FCornerRadius means the theme's field radius. The cap at half the shorter side
  // turns large values into a pill.
  float r = FCornerRadius >= 0 ? FCornerRadius : T.Radius.Field;
  r = std::min<float>(r, std::min(R.width(), R.height()) / 2);
  // A full press shrinks the button to 0.95 of its size; the max ignores a spring that swings
  // below zero.
  const float s = 1 - 0.05f * std::max(0.0f, FPressValue);
  P.save();
  if (s < 1) {
    const QPointF Ctr = R.center();
    P.translate(Ctr);
    P.scale(s, s);
    P.translate(-Ctr);
  }
  // An active button looks permanently hovered. The clamp keeps spring overshoot out of the colour
  // blend.
  const float h = FActive ? 1.0f : std::clamp(HoverValue(), 0.0f, 1.0f);
  const TUIButtonColors Col = ResolveButtonColors(C, FVariant, FTone, FCustomColor, FCustomFGColor);
  const bool Enabled = isEnabled();
  if (Col.Solid && Enabled) DrawShadow(P, R, r, T.Shadow.SM);
  // The order matters: hover picks the base colour, a press darkens it, and the disabled state
  // fades the result.
  TAlphaColor Fill = LerpColor(Col.B0, Col.B1, h);
  if (Pressed()) Fill = LerpColor(Fill, kBlack, 0.08f);
  if (!Enabled) Fill = ColorWithAlpha(Fill, 0.45f);
  if (Fill != 0) {
    if (FUseGradient && FTone == TUISemanticTone::stNone && FVariant == bvPrimary && Enabled)
      FillGradientRoundRect(P, R, r, T.Gradient.Primary);
    else
      FillRoundRect(P, R, r, Fill);
  }
  const bool Toned = FTone != TUISemanticTone::stNone && FTone != TUISemanticTone::stPrimary &&
                     FTone != TUISemanticTone::stLoading;
  // Follows the same fallback as GroupOf; the outline and the focus ring of non-solid buttons use
  // this colour.
  const TAlphaColor ToneCol = Toned ? ToneColor(C, FTone) : C.Primary;
  if (FVariant == bvOutline || FVariant == bvDash) {
    const float bw = T.Size.BorderWidth;
    const TAlphaColor BC = Enabled ? ToneCol : ColorWithAlpha(ToneCol, 0.4f);
    // Moves the stroke's centre line in by half its width so the border stays inside R. With a
    // width of 2 the path sits 1 inside and the radius drops by 1.
    const QRectF In = R.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
    if (FVariant == bvDash)
      DrawDashedRoundRect(P, In, std::max(0.0f, r - bw / 2), BC, bw, 6, 4);
    else
      DrawRoundBorder(P, In, std::max(0.0f, r - bw / 2), BC, bw);
  }
  PaintRipple(P, R, r);
  TAlphaColor Text = Col.Text;
  if (!Enabled) Text = ColorWithAlpha(Text, 0.45f);
  const TUIButtonMetrics M = ButtonMetrics(T, FSize, float(R.width()));
  const QRectF Content = R.adjusted(M.Padding, 0, -M.Padding, 0);
  const QFont Font = CaptionFont();
  if (FLoading) {
    // For a height of 40 the spinner radius is 9. The result glyph's square is then 24, so the
    // spinner's diameter is three quarters of it.
    const double sr = R.height() / 2 * 0.45;
    if (ShowingResult()) {
      const double Side = sr * 8 / 3;
      const QRectF Sq(R.center().x() - Side / 2, R.center().y() - Side / 2, Side, Side);
      PaintIconGlyph(P, FResultMotion.get(), FResultMotion->ResultGlyph(), Sq, Text, Opacity);
    } else {
      P.save();
      P.setRenderHint(QPainter::Antialiasing, true);
      const QRectF Circle(R.center().x() - sr, R.center().y() - sr, 2 * sr, 2 * sr);
      P.setBrush(Qt::NoBrush);
      P.setPen(QPen(ToQColor(ColorWithAlpha(Text, 0.2f)), 2, Qt::SolidLine, Qt::RoundCap));
      P.drawEllipse(Circle);
      P.setPen(QPen(ToQColor(Text), 2, Qt::SolidLine, Qt::RoundCap));
      // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. The minus
      // signs make the spinner turn clockwise: at 90 degrees its three-quarter arc starts at six
      // o'clock.
      P.drawArc(Circle, int(std::lround(-FLoadAngle * 16)), -270 * 16);
      P.restore();
    }
  } else {
    const bool Icon = HasIcon();
    // SVG wins over the image list and takes the text colour; a list image keeps its own colours.
    auto DrawIcon = [&](const QRectF& Sq) {
      if (!FIconSvg.isEmpty()) {
        DrawSvg(P, FIconSvg, Sq, Opacity, Text);
      } else {
        P.save();
        P.setOpacity(P.opacity() * Opacity);
        P.setRenderHint(QPainter::SmoothPixmapTransform, true);
        P.drawImage(Sq, IconImage());
        P.restore();
      }
    };
    const double IS = M.IconSize;
    const double Cy = R.center().y();
    if (Icon && !FCaption.isEmpty()) {
      if (FIconPosition == ipLeft) {
        // In a bsMD button 120 wide the icon spans 16 to 32 and the caption 38 to 104. HintWhenCut
        // gets the same 66 as the text rectangle, so it judges the width really used.
        const QRectF Sq(Content.left(), Cy - IS / 2, IS, IS);
        DrawIcon(Sq);
        DrawTextInRect(P, FCaption, QRectF(Sq.right() + 6, R.top(), Content.right() - Sq.right() - 6, R.height()),
                       Font, Text, TUITextAlign::taLeft, true);
        HintWhenCut(FCaption, Content.right() - Sq.right() - 6, Font);
      } else {
        const QRectF Sq(Content.right() - IS, Cy - IS / 2, IS, IS);
        DrawIcon(Sq);
        DrawTextInRect(P, FCaption, QRectF(Content.left(), R.top(), Sq.left() - 6 - Content.left(), R.height()), Font,
                       Text, TUITextAlign::taRight, true);
        HintWhenCut(FCaption, Sq.left() - 6 - Content.left(), Font);
      }
    } else if (Icon) {
      DrawIcon(QRectF(R.center().x() - IS / 2, Cy - IS / 2, IS, IS));
    } else if (!FCaption.isEmpty()) {
      DrawTextInRect(P, FCaption, Content, Font, Text, TUITextAlign::taCenter, true);
      HintWhenCut(FCaption, Content.width(), Font);
    }
  }
  if (FVariant == bvLink && h > 0 && !FCaption.isEmpty()) {
    const double W = MeasureText(FCaption, Font);
    // The link underline fades in with the hover value and is as wide as the text, not the button.
    P.fillRect(QRectF(R.center().x() - W / 2, R.bottom() - 2, W, 1), ToQColor(ColorWithAlpha(Text, h)));
  }
  const float f = FocusValue();
  if (f > 0) {
    // White stands out on a strong fill, where a ring in the tone colour would blend in.
    const TAlphaColor RC = Col.Solid ? ColorWithAlpha(kWhite, 0.8f * f) : ColorWithAlpha(ToneCol, f);
    const float w = T.Size.BorderWidth + 1;
    const float In = w + 0.5f;
    DrawRoundBorder(P, R.adjusted(In, In, -In, -In), std::max(0.0f, r - In), RC, w);
  }
  if (FBadgeDot || FBadgeCount > 0) {
    // A dot takes precedence over a count and carries no text; a count of zero or less shows no
    // badge.
    const double BW = FBadgeDot ? 10 : ButtonBadgeWidth(FBadgeCount, FBadgeMaxCount);
    const double BH = FBadgeDot ? 10 : 20;
    QRectF B;
    switch (FBadgePosition) {
      case bpTopLeft: B = QRectF(R.left(), R.top(), BW, BH); break;
      case bpBottomRight: B = QRectF(R.right() - BW, R.bottom() - BH, BW, BH); break;
      case bpBottomLeft: B = QRectF(R.left(), R.bottom() - BH, BW, BH); break;
      default: B = QRectF(R.right() - BW, R.top(), BW, BH); break;
    }
    TAlphaColor BF = C.Error, BT = C.ErrorFG;
    switch (FBadgeTone) {
      case TUIBadgeTone::btNeutral: BF = C.BGMuted; BT = C.FG; break;
      case TUIBadgeTone::btPrimary: BF = C.Primary; BT = C.PrimaryFG; break;
      case TUIBadgeTone::btInfo: BF = C.Info; BT = C.InfoFG; break;
      case TUIBadgeTone::btSuccess: BF = C.Success; BT = C.SuccessFG; break;
      case TUIBadgeTone::btWarning: BF = C.Warning; BT = C.WarningFG; break;
      case TUIBadgeTone::btError: BF = C.Error; BT = C.ErrorFG; break;
      case TUIBadgeTone::btGhost: BF = C.BG; BT = C.FGSubtle; break;
    }
    // A halo 2 wider on each side, in the button's own fill colour, separates the badge from what
    // lies beneath.
    FillRoundRect(P, B.adjusted(-2, -2, 2, 2), float(BH / 2 + 2), Hovered() ? Col.B1 : Col.B0);
    FillRoundRect(P, B, float(BH / 2), BF);
    if (!FBadgeDot)
      DrawTextInRect(P, ButtonBadgeText(FBadgeCount, FBadgeMaxCount), B,
                     TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size, T.Typography.WeightBold),
                     BT, TUITextAlign::taCenter, true);
  }
  P.restore();
}
