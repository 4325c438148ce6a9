/*
 * Implements a text label that sizes itself to its caption and can take that caption from a data
 * field. Setters ignore an unchanged value, store a new one, remeasure if it affects the automatic
 * size, and ask for a repaint if it affects the look. Data changes arrive through the link's
 * callback and end in SetCaption, so bound and hand-set text share one path. Font and colour are
 * worked out from the current theme tokens on each use, not cached.
 */
#include "UI.Labels.h"

#include <QPainter>
#include <cmath>

#include "UI.Fonts.h"
#include "UI.Theme.h"

namespace {
}  // namespace

TUILabel::TUILabel(QWidget* AParent) : TUIBaseComponent(AParent) {
  resize(60, 22);
  setFocusPolicy(Qt::NoFocus);
  FDataLink = std::make_unique<TUIDataLink>();
  FDataLink->OnDataChange = [this](TUIDataLink*) { RefreshFromField(); };
}

// Cut by hand because QObject drops connections only in its own destructor, after this class's
// members are gone; a source dying in between would call into them.
TUILabel::~TUILabel() { QObject::disconnect(FSourceGone); }

QFont TUILabel::LabelFont() const {
  const TUITokens& T = Tokens();
  const float Size = FFontSize > 0 ? FFontSize : T.Typography.Base.Size;
  QFont F = TUIFontManager::GetFont(T.Typography.FamilyPrimary, Size,
                                    FBold ? T.Typography.WeightBold : T.Typography.WeightRegular);
  return FItalic ? TUIFontManager::Italic(F) : F;
}

TAlphaColor TUILabel::TextColor() const {
  // Zero stands for no colour set, so an explicit colour beats the variant, but a colour whose
  // value is 0 cannot be chosen.
  if (FColor != 0) return FColor;
  const TUIColorTokens& C = Tokens().Color;
  switch (FVariant) {
    case lvMuted: return C.FGSubtle;
    case lvFaded: return C.FGMuted;
    default: return C.FG;
  }
}

// Sizes for one line, even with word wrap on. A text 50.3 wide at size 14 gives 51 + 4 = 55 by 21
// + 4 = 25 logical units before conversion to pixels. An empty caption keeps the last size.
void TUILabel::Remeasure() {
  if (!FAutoSize || FCaption.isEmpty()) return;
  const QFont F = LabelFont();
  const float Size = FFontSize > 0 ? FFontSize : Tokens().Typography.Base.Size;
  const int W = LogicalToPixels(float(std::ceil(MeasureText(FCaption, F)) + 4));
  const int H = LogicalToPixels(float(std::ceil(Size * 1.5) + 4));
  resize(W, H);
}

void TUILabel::SetCaption(const QString& V) {
  if (FCaption == V) return;
  FCaption = V;
  // Must follow the assignment, since Remeasure reads the stored fields.
  Remeasure();
  update();
}

void TUILabel::SetFontSize(float V) {
  if (FFontSize == V) return;
  FFontSize = V;
  Remeasure();
  update();
}

void TUILabel::SetBold(bool V) {
  if (FBold == V) return;
  FBold = V;
  Remeasure();
  update();
}

void TUILabel::SetItalic(bool V) {
  if (FItalic == V) return;
  FItalic = V;
  Remeasure();
  update();
}

void TUILabel::SetColor(TAlphaColor V) {
  if (FColor == V) return;
  FColor = V;
  update();
}

void TUILabel::SetVariant(TUILabelVariant V) {
  if (FVariant == V) return;
  FVariant = V;
  update();
}

// Switching it off leaves the label at its current size.
void TUILabel::SetAutoSize(bool V) {
  if (FAutoSize == V) return;
  FAutoSize = V;
  Remeasure();
}

void TUILabel::SetTextAlign(TUITextAlign V) {
  if (FTextAlign == V) return;
  FTextAlign = V;
  update();
}

void TUILabel::SetWordWrap(bool V) {
  if (FWordWrap == V) return;
  FWordWrap = V;
  update();
}

void TUILabel::SetDataSource(::DataSource* V) {
  if (FDataSource == V) return;
  // The old source must be let go first, or its later destruction would clear the new one.
  QObject::disconnect(FSourceGone);
  FDataSource = V;
  FDataLink->SetDataSource(V);
  if (V) FSourceGone = connect(V, &QObject::destroyed, this, [this] { SetDataSource(nullptr); });
  RefreshFromField();
}

void TUILabel::SetDataField(const QString& V) {
  if (FDataField == V) return;
  FDataField = V;
  FDataLink->SetFieldName(V);
  RefreshFromField();
}

// Without a field name, source or data set the present caption stays, whereas a name the data set
// does not know blanks it.
void TUILabel::RefreshFromField() {
  if (FDataField.isEmpty() || !FDataSource || !FDataSource->GetDataSet()) return;
  const ::DataField* F = FDataSource->GetDataSet()->FindField(FDataField);
  SetCaption(F ? F->DisplayText() : QString());
}

void TUILabel::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arText;
  AInfo.Name = FCaption;
}

void TUILabel::DrawComponent(QPainter& P, const QRectF& R, float) {
  if (FCaption.isEmpty()) return;
  if (FWordWrap)
    DrawWrappedText(P, FCaption, R, LabelFont(), TextColor(), 4);
  else
    DrawTextInRect(P, FCaption, R, LabelFont(), TextColor(), FTextAlign, true);
  // Wrapped text passes an empty string, so only single-line text is tested against the width.
  HintWhenCut(FWordWrap ? QString() : FCaption, R.width(), LabelFont());
}
