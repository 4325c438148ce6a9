/*
 * Declares the push button together with the pure functions that decide its colours, metrics and
 * badge text, which need no widget to be called. The widget keeps its settings in plain fields and
 * derives its look from them and the current theme tokens when it paints. Three groups of state
 * work together: the appearance settings, the loading sequence with its spinner, result glyph and
 * hold, and the press state that links a mouse press to its release.
 */
#pragma once

#include <QPointer>
#include <functional>
#include <memory>

#include "ImageList.h"
#include "UI.Core.h"
#include "UI.Tokens.h"

// Only declared here, although the class holds them in unique_ptr fields. Deleting needs the full
// types, so the constructor and destructor must stay in the .cpp file.
class TUIAnimation;
class TUISpring;
class TUIIconMotion;

enum TUIButtonVariant { bvPrimary, bvSecondary, bvGhost, bvOutline, bvDanger, bvLink, bvSoft, bvDash };
enum TUIButtonSize { bsXS, bsSM, bsMD, bsLG, bsXL, bsIcon };
enum TUIIconPosition { ipLeft, ipRight };
enum TUIBadgePosition { bpTopRight, bpTopLeft, bpBottomRight, bpBottomLeft };

// The colours a button paints with, from variant, tone and custom colours.
struct TUIButtonColors {
  // Fill at rest, fill at full hover, and text. A zero fill means nothing is painted, as for an
  // outline button at rest.
  TAlphaColor B0 = 0, B1 = 0, Text = 0;
  // True for a strong fill: the button then casts a shadow while enabled and gets a white focus
  // ring.
  bool Solid = false;
};
TUIButtonColors ResolveButtonColors(const TUIColorTokens& C, TUIButtonVariant AVariant, TUISemanticTone ATone,
                                    TAlphaColor ACustom, TAlphaColor ACustomFG);

struct TUIButtonMetrics {
  // Logical units, like the other lengths here; converted to pixels only when the widget is
  // resized.
  int TokenHeight;
  int Padding;
  int IconSize;
  float FontSize;
  int FontWeight;
  // The width added to the caption when fitting: twice the padding, and 4 more than that for bsXS.
  int Allowance;
};
// ACurrentWidth is logical and is used only for bsIcon, where it becomes the height.
TUIButtonMetrics ButtonMetrics(const TUITokens& T, TUIButtonSize ASize, float ACurrentWidth);
// The width of a count badge (20, 24 or 30) and its text.
int ButtonBadgeWidth(int ACount, int AMaxCount);
QString ButtonBadgeText(int ACount, int AMaxCount);

// The framework's push button.
class TUIButton : public TUIBaseComponent {
  Q_OBJECT
 public:
  using TNotify = std::function<void(TUIButton*)>;

  explicit TUIButton(QWidget* AParent = nullptr);
  ~TUIButton() override;

  TUIButtonVariant Variant() const { return FVariant; }
  void SetVariant(TUIButtonVariant V);
  TUIButtonSize Size() const { return FSize; }
  void SetSize(TUIButtonSize V);
  TUISemanticTone Tone() const { return FTone; }
  void SetTone(TUISemanticTone V);
  const QString& Caption() const { return FCaption; }
  void SetCaption(const QString& V);
  // A button that is one of a set of choices (one of "Retos", "Suaves",
  // "Arredondados"): heard as a radio button, checked while it is the one on.
  void SetChoiceChecked(bool AOn);
  bool Loading() const { return FLoading; }
  // Switching off ends the load at once, even while a result is showing; to show an outcome first,
  // call FinishLoading instead.
  void SetLoading(bool V);
  bool Active() const { return FActive; }
  void SetActive(bool V);
  bool FullWidth() const { return FFullWidth; }
  void SetFullWidth(bool V);
  bool AutoWidth() const { return FAutoWidth; }
  // When on, the button follows its caption in both directions; when off, it only grows. Full
  // width overrides it.
  void SetAutoWidth(bool V);
  TAlphaColor CustomColor() const { return FCustomColor; }
  void SetCustomColor(TAlphaColor V);
  TAlphaColor CustomFGColor() const { return FCustomFGColor; }
  void SetCustomFGColor(TAlphaColor V);
  float CornerRadius() const { return FCornerRadius; }
  // Zero gives square corners; a negative value goes back to the theme's radius.
  void SetCornerRadius(float V);
  int BadgeCount() const { return FBadgeCount; }
  void SetBadgeCount(int V);
  int BadgeMaxCount() const { return FBadgeMaxCount; }
  void SetBadgeMaxCount(int V);
  TUIBadgeTone BadgeTone() const { return FBadgeTone; }
  void SetBadgeTone(TUIBadgeTone V);
  bool BadgeDot() const { return FBadgeDot; }
  void SetBadgeDot(bool V);
  TUIBadgePosition BadgePosition() const { return FBadgePosition; }
  void SetBadgePosition(TUIBadgePosition V);
  ImageList* Images() const { return FImages; }
  void SetImages(ImageList* V);
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int V);
  const QString& IconSvg() const { return FIconSvg; }
  void SetIconSvg(const QString& V);
  TUIIconPosition IconPosition() const { return FIconPosition; }
  void SetIconPosition(TUIIconPosition V);
  bool UseGradient() const { return FUseGradient; }
  void SetUseGradient(bool V);
  bool Default() const { return FDefault; }
  void SetDefault(bool V) { FDefault = V; }
  bool Cancel() const { return FCancel; }
  void SetCancel(bool V) { FCancel = V; }

  // True while a finished load shows its glyph; Loading() is true during that time as well.
  bool ShowingResult() const;
  bool HasIcon() const;
  int CaptionWidth() const;
  void AutoSizeWidth();
  // Call it after SetLoading(true); it switches loading off by itself once the glyph has been
  // shown.
  void FinishLoading(bool ASuccess);
  // Runs the click unless the button is disabled or loading.
  void Click();

  // Each may be left empty. OnClick runs only through Click, so it is not called while the button
  // is disabled or loading.
  TNotify OnClick, OnFocus, OnBlur, OnMouseEnter, OnMouseLeave;

  void GetAccInfo(TUIAccInfo& AInfo) override;
  // Returns false when the action is not an invoke or the button cannot be clicked at the moment.
  bool AccDoAction(TUIAccAction AAction, const QString& AValue) override;

 protected:
  void DrawComponent(QPainter& ACanvas, const QRectF& ADest, float AOpacity) override;
  void ThemeChanged() override;
  void keyPressEvent(QKeyEvent* E) override;
  void mousePressEvent(QMouseEvent* E) override;
  void mouseReleaseEvent(QMouseEvent* E) override;
  void focusInEvent(QFocusEvent* E) override;
  void focusOutEvent(QFocusEvent* E) override;
  void enterEvent(QEnterEvent* E) override;
  void leaveEvent(QEvent* E) override;

 private:
  void RunAutoWidth();
  void UpdateTokenHeight();
  void OnResultComplete();
  QFont CaptionFont() const;
  QImage IconImage() const;

  TUIButtonVariant FVariant = bvPrimary;
  TUIButtonSize FSize = bsMD;
  TUISemanticTone FTone = TUISemanticTone::stNone;
  QString FCaption = QStringLiteral("Button");
  bool FLoading = false, FActive = false, FFullWidth = false, FAutoWidth = false;
  // Zero means not set, so a fully transparent black cannot be chosen as a custom colour.
  TAlphaColor FCustomColor = 0, FCustomFGColor = 0;
  float FCornerRadius = -1;
  int FBadgeCount = 0, FBadgeMaxCount = 99;
  TUIBadgeTone FBadgeTone = TUIBadgeTone::btError;
  bool FBadgeDot = false;
  TUIBadgePosition FBadgePosition = bpTopRight;
  // Not owned; the pointer clears itself when the list is destroyed, and the button then has no
  // image.
  QPointer<ImageList> FImages;
  int FImageIndex = -1;
  QString FIconSvg;
  TUIIconPosition FIconPosition = ipLeft;
  bool FUseGradient = false, FDefault = false, FCancel = false;

  // The last height taken from the metrics, in logical units.
  int FTokenHeight = 0;
  std::unique_ptr<TUIAnimation> FLoadingAnim;
  // Degrees from 0 to 360, written by FLoadingAnim and passed to FResultMotion when the load
  // finishes.
  float FLoadAngle = 0;
  // Created by the first FinishLoading and then reused, so it is null for a button that has never
  // shown a result; FResultHold likewise waits for the first finished glyph.
  std::unique_ptr<TUIIconMotion> FResultMotion;
  std::unique_ptr<TUIAnimation> FResultHold;
  std::unique_ptr<TUISpring> FPressSpring;
  // 0 at rest and 1 when pressed; the spring may pass these limits for a moment.
  float FPressValue = 0;
  // Set by a left press and cleared by the release, so a release without a press here does not
  // click.
  bool FMouseDownInside = false;
  int FChoice = -1;  // -1 a plain button, else whether the choice is on
};
