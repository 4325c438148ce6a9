/*
 * A switch with a caption whose state can be bound to a boolean data field. Mouse, Space and
 * accessibility actions all end in SetChecked, which marks the record as modified, starts the
 * thumb's spring and calls OnChange; changes of the record arrive in ReadFromField, which moves
 * the switch silently. The spring feeds FThumbValue, 0 for off and 1 for on, and painting derives
 * the thumb's place and the track's colour from it. Geometry is worked out in logical units.
 */
#include "UI.Toggle.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "UI.Fonts.h"

namespace {

TAlphaColor FadedBy(TAlphaColor AColor, float AAlpha) {
  return ColorWithAlpha(AColor, ((AColor >> 24) & 0xFF) / 255.0f * AAlpha);
}

}  // namespace

TUIToggle::TUIToggle(QWidget* AParent) : TUIBaseComponent(AParent) {
  setCursor(Qt::PointingHandCursor);
  resize(120, ControlHeight());
  // Created before the data link, whose callbacks reach the spring through ReadFromField.
  FThumbSpring = std::make_unique<TUISpring>(Tokens().Animation.SpringSnappy, 0.0f);
  FThumbSpring->SetOnUpdate([this](float v) {
    FThumbValue = v;
    update();
  });
  FThumbSpring->SetOnComplete([this] { update(); });
  FDataLink = std::make_unique<TUIDataLink>();
  // A data change and opening or closing the data both read the field again; the update callback
  // goes the other way and stores the switch's state.
  FDataLink->OnDataChange = [this](TUIDataLink*) { ReadFromField(); };
  FDataLink->OnActiveChange = [this](TUIDataLink*) { ReadFromField(); };
  FDataLink->OnUpdateData = [this](TUIDataLink*) { WriteToField(); };
}

TUIToggle::~TUIToggle() {
  // The link goes first, so that none of its callbacks can reach a spring that is already gone.
  FDataLink.reset();
  FThumbSpring.reset();
}

// Never below 20 logical units, however small the theme's selector is.
int TUIToggle::ControlHeight() const {
  return LogicalToPixels(float(std::max(20, RoundHalfEven(SelectorSize()))));
}

QFont TUIToggle::CaptionFont() const {
  const TUITypographyTokens& ty = Tokens().Typography;
  return TUIFontManager::GetFont(ty.FamilyPrimary, ty.Base.Size, 400);
}

void TUIToggle::ThemeChanged() {
  // A theme can change the selector's size; only the height follows, and the width stays as it was
  // set.
  resize(width(), ControlHeight());
}

// ---- properties --------------------------------------------------------------

void TUIToggle::SetChecked(bool AValue) {
  // An unchanged value stops here, so OnChange and the announcement come only with a real flip.
  if (FChecked == AValue) return;
  // The record goes into editing first: when it cannot, the switch stays as it is.
  if (BoundField()) FDataLink->SetModified();
  FChecked = AValue;
  FThumbSpring->SetTarget(AValue ? 1.0f : 0.0f);
  if (OnChange) OnChange(this);
  update();
  UIAccNotify(this, TUIAccNotifyKind::anState);
}

void TUIToggle::SetCaption(const QString& AValue) {
  if (FCaption == AValue) return;
  FCaption = AValue;
  // The width fits the track, the text and 12 for margins: a selector of 22 and a text 50 wide
  // give 40 + 50 + 12 = 102. Clearing the caption keeps the width.
  if (!FCaption.isEmpty()) {
    const float s = SelectorSize();
    resize(LogicalToPixels(float(RoundHalfEven(s * 20 / 11) + RoundHalfEven(MeasureText(FCaption, CaptionFont())) + 12)),
           height());
  }
  update();
}

void TUIToggle::SetOnColor(TAlphaColor AValue) {
  if (FOnColor == AValue) return;
  FOnColor = AValue;
  update();
}

void TUIToggle::SetOffColor(TAlphaColor AValue) {
  if (FOffColor == AValue) return;
  FOffColor = AValue;
  update();
}

// ---- data link ---------------------------------------------------------------

void TUIToggle::SetDataSource(::DataSource* AValue) {
  if (FDataLink->GetDataSource() == AValue) return;
  FDataLink->SetDataSource(AValue);
  ReadFromField();
}

void TUIToggle::SetDataField(const QString& AValue) {
  if (FDataField == AValue) return;
  FDataField = AValue;
  FDataLink->SetFieldName(AValue);
  ReadFromField();
}

::DataField* TUIToggle::BoundField() const {
  // Null without a field name, without a data set or when the set does not find the field; callers
  // have to check.
  if (FDataField.isEmpty()) return nullptr;
  ::DataSet* D = FDataLink->GetDataSet();
  return D ? D->FindField(FDataField) : nullptr;
}

void TUIToggle::ReadFromField() {
  const ::DataField* F = BoundField();
  // No bound field reads as false, so taking the binding away turns the switch off.
  const bool value = F && F->AsBoolean();
  if (value == FChecked) return;
  // The record speaks: no change event, no edit, no announcement.
  FChecked = value;
  FThumbSpring->SetTarget(value ? 1.0f : 0.0f);
  update();
}

void TUIToggle::WriteToField() {
  if (::DataField* F = BoundField()) F->SetAsBoolean(FChecked);
}

// ---- geometry and painting ---------------------------------------------------

QRectF TUIToggle::TrackRect() const {
  // The track keeps a ratio of 20 to 11: a selector of 22 gives 40 by 22, one unit in from the
  // left and centred vertically.
  const float s = SelectorSize();
  const float h = PixelsToLogical(height());
  return QRectF(1, (h - s) / 2, s * 20 / 11, s);
}

QRectF TUIToggle::ThumbRect() const {
  const QRectF track = TrackRect();
  const float side = SelectorSize() - 6;
  // The thumb keeps 3 units of room at both ends. With a selector of 22 it is 16 wide and its left
  // side travels from 4 to 22, ending at 38 in a track that ends at 41.
  const float left = float(track.left()) + 3 + FThumbValue * (float(track.width()) - side - 6);
  return QRectF(left, track.center().y() - side / 2, side, side);
}

QRectF TUIToggle::CaptionRect() const {
  const float left = float(TrackRect().right()) + 8;
  // A widget too narrow for a caption gives an empty width, not a negative one.
  return QRectF(left, 0, std::max(0.0f, PixelsToLogical(width()) - left), PixelsToLogical(height()));
}

void TUIToggle::DrawComponent(QPainter& p, const QRectF& R, float) {
  const TUITokens& t = Tokens();
  const TUIColorTokens& c = t.Color;
  p.fillRect(R, QColor::fromRgba(c.BG));
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF track = TrackRect().translated(R.topLeft());
  const QRectF thumb = ThumbRect().translated(R.topLeft());
  const float r = t.Radius.Selector;
  const float v = FThumbValue;
  // A colour of 0 means "not set" and takes the theme's.
  const TAlphaColor on = FOnColor ? FOnColor : c.Primary;
  const TAlphaColor off = FOffColor ? FOffColor : c.BGMuted;
  // "On" is the brand colour itself, as every other control shows it.
  FillRoundRect(p, track, r, LerpColor(off, on, v));
  // The "off" track's outline must stand out from the page (3:1), in dark looks too.
  if (v < 1) DrawRoundBorder(p, track, r, FadedBy(c.FGMuted, std::clamp(1 - v, 0.0f, 1.0f)), 1);
  DrawShadow(p, thumb, r, t.Shadow.SM);
  FillRoundRect(p, thumb, r, 0xFFFFFFFFu);
  PaintRipple(p, track, r);
  if (!FCaption.isEmpty())
    DrawTextInRect(p, FCaption, CaptionRect().translated(R.topLeft()), CaptionFont(),
                   isEnabled() ? c.FG : c.FGDisabled, TUITextAlign::taLeft, true);
  PaintFocusRing(p, track, r);
}

// ---- input -------------------------------------------------------------------

void TUIToggle::Click() {
  if (!isEnabled()) return;
  SetChecked(!FChecked);
}

void TUIToggle::mouseReleaseEvent(QMouseEvent* AEvent) {
  // Read before the base class handles the release, which may clear it. Releasing outside the
  // widget does not flip the switch.
  const bool wasPressed = Pressed();
  TUIBaseComponent::mouseReleaseEvent(AEvent);
  if (AEvent->button() == Qt::LeftButton && wasPressed && rect().contains(AEvent->position().toPoint()))
    UIGuarded(this, "Click", [&] { Click(); });
}

void TUIToggle::keyPressEvent(QKeyEvent* AEvent) {
  TUIBaseComponent::keyPressEvent(AEvent);
  if (AEvent->key() != Qt::Key_Space || !isEnabled()) return;
  // Accepted before the repeat test, so repeated presses are used up here as well.
  AEvent->accept();
  // A held Space repeats key presses; one press is one flip.
  if (AEvent->isAutoRepeat()) return;
  UIGuarded(this, "KeyDown", [&] { SetChecked(!FChecked); });
}

void TUIToggle::focusInEvent(QFocusEvent* AEvent) {
  TUIBaseComponent::focusInEvent(AEvent);
  if (OnFocus) UIGuarded(this, "OnFocus", [&] { OnFocus(this); });
}

void TUIToggle::focusOutEvent(QFocusEvent* AEvent) {
  TUIBaseComponent::focusOutEvent(AEvent);
  if (OnBlur) UIGuarded(this, "OnBlur", [&] { OnBlur(this); });
}

// ---- accessibility -----------------------------------------------------------

void TUIToggle::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arCheckBox;
  AInfo.Name = FCaption;
  AInfo.Actions = {TUIAccAction::aaToggle};
  // The state is reported only when on; its absence means off.
  if (FChecked) AInfo.States.Include(TUIAccState::asChecked);
}

bool TUIToggle::AccDoAction(TUIAccAction AAction, const QString&) {
  if (AAction != TUIAccAction::aaToggle || !isEnabled()) return false;
  // Goes through Click, so the data binding and OnChange act as they do for the mouse.
  UIGuarded(this, "Click", [&] { Click(); });
  return true;
}
