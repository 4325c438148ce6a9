#pragma once
// A control that fills its area with an empty-state message: a themed
// illustration, a title, a description and up to two action buttons, entering
// with a short spring. One tab stop; the arrow keys move between the buttons.
#include <functional>
#include <memory>

#include "UI.Core.h"
#include "UI.EmptyState.Art.h"

class TUIEmptyState : public TUIBaseComponent {
 public:
  explicit TUIEmptyState(QWidget* AParent = nullptr);
  ~TUIEmptyState() override;

  TUIEmptyIllustration Illustration() const { return FIllustration; }
  void SetIllustration(TUIEmptyIllustration AValue);
  const QString& CustomSvg() const { return FCustomSvg; }
  void SetCustomSvg(const QString& AValue);
  // Sets the custom SVG; a non-empty one also switches to the custom illustration.
  void SetIconSvg(const QString& AValue);
  // The stored texts, or the illustration's defaults while UseDefaultTexts is on.
  QString Title() const;
  void SetTitle(const QString& AValue);
  QString Description() const;
  void SetDescription(const QString& AValue);
  const QString& ActionLabel() const { return FActionLabel; }
  void SetActionLabel(const QString& AValue);
  const QString& SecondaryActionLabel() const { return FSecondaryActionLabel; }
  void SetSecondaryActionLabel(const QString& AValue);
  bool Compact() const { return FCompact; }
  void SetCompact(bool AValue);
  bool UseDefaultTexts() const { return FUseDefaultTexts; }
  void SetUseDefaultTexts(bool AValue);
  bool AnimateEntrance() const { return FAnimateEntrance; }
  void SetAnimateEntrance(bool AValue) { FAnimateEntrance = AValue; }

  std::function<void(QObject*)> OnAction, OnSecondaryAction;

  void PlayEntrance();
  TUIEmptyContent Content() const;
  TUIEmptyLayout LayoutFor(const QRectF& ABounds) const;
  QString IllustrationSvg() const;
  QRectF ActionButtonRect(const QRectF& ABounds) const;
  QRectF SecondaryButtonRect(const QRectF& ABounds) const;

  TUIEmptyButton HotButton() const { return FHot; }
  TUIEmptyButton FocusButton() const { return FFocusButton; }
  float EntranceValue() const { return FEntranceValue; }

  void GetAccInfo(TUIAccInfo& AInfo) override;
  int AccItemCount() override;
  void GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) override;
  bool AccItemDoAction(int AIndex, TUIAccAction AAction, const QString& AValue) override;

 protected:
  void DrawComponent(QPainter& p, const QRectF& ADest, float AOpacity) override;
  bool AnimatesHover() const override { return false; }
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void leaveEvent(QEvent* AEvent) override;

 private:
  QRectF ClientRect() const;
  void UpdateTabStop();
  void StartEntrance();
  // Fires the button; answers whether one fired (a handler is not needed).
  bool Fire(TUIEmptyButton AButton);
  TUIEmptyButton ItemButton(int AIndex) const;

  TUIEmptyIllustration FIllustration = TUIEmptyIllustration::eiNoData;
  QString FCustomSvg, FTitle, FDescription, FActionLabel, FSecondaryActionLabel;
  bool FCompact = false, FUseDefaultTexts = true, FAnimateEntrance = true;
  TUIEmptyButton FHot = TUIEmptyButton::ebNone, FFocusButton = TUIEmptyButton::ebNone;
  std::unique_ptr<TUISpring> FEntrance;
  float FEntranceValue = 1;
  bool FEntranceStarted = false;
};
