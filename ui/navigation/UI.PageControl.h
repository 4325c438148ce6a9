#pragma once
// Tabbed page host: a painted tab strip across the top and, below it, a plain
// host widget in which the content of the active tab lives. Tabs are closable
// (with a veto), pinnable, carry a badge and a coloured tag, and scroll
// sideways when they do not fit.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "UI.Containers.h"
#include "UI.Core.h"
#include "UI.PageTransition.h"

class TUIPageControl;

// One tab, a value: copied out, changed and written back.
struct TUIPageTabItem {
  QString ID;
  QString Caption;
  int BadgeCount = 0;
  QString TagText;
  TAlphaColor TagColor = 0;
  // The control embedded by EmbedControl; cleared when it is destroyed elsewhere.
  QWidget* ContentControl = nullptr;
  // What the host shows; for EmbedControl a wrapper that owns ContentControl.
  IUIContainerPtr ContentContainer;
  bool CloseHover = false;
  bool TabHover = false;
  bool Pinned = false;
  bool TabVisible = true;
  int ImageIndex = -1;
  // Identity of the tab while an event handler may reorder the list.
  std::uint64_t Serial = 0;
};

// The window under the strip that holds the shown content.
class TUIPageContentHost : public QWidget {
  Q_OBJECT
 public:
  explicit TUIPageContentHost(QWidget* AParent);
  void SetHostColor(TAlphaColor AColor);

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  TAlphaColor FColor = 0xFFFFFFFF;
};

class TUIPageControl : public TUIBaseComponent {
  Q_OBJECT
 public:
  using TUIPageTabCloseEvent = std::function<void(TUIPageControl* ASender, int AIndex, bool& ACanClose)>;
  using TUIPageTabChangeEvent = std::function<void(TUIPageControl* ASender, int AIndex)>;

  explicit TUIPageControl(QWidget* AParent = nullptr);
  ~TUIPageControl() override;

  // ---- tabs ----
  int AddTab(const QString& ACaption);
  int EmbedControl(const QString& AID, const QString& ACaption, QWidget* AControl);
  int EmbedControl(const QString& ACaption, QWidget* AControl) { return EmbedControl(QString(), ACaption, AControl); }
  int EmbedControl(QWidget* AControl) { return EmbedControl(QString(), QString(), AControl); }
  int EmbedContent(const QString& AID, const QString& ACaption, IUIContainerPtr AContent);
  int EmbedContent(const QString& ACaption, IUIContainerPtr AContent) {
    return EmbedContent(QString(), ACaption, std::move(AContent));
  }
  int EmbedControlPinned(QWidget* AControl);
  void RemoveTab(int AIndex) { CloseTab(AIndex); }

  int TabCount() const { return int(FItems.size()); }
  int PageCount() const;
  int FirstVisibleTab() const;
  // A copy of a tab; an empty record (ImageIndex -1) out of range.
  TUIPageTabItem Tab(int AIndex) const;

  bool GetTabVisible(int AIndex) const;
  void SetTabVisible(int AIndex, bool AValue);
  QString GetTabCaption(int AIndex) const;
  void SetTabCaption(int AIndex, const QString& AValue);
  int GetTabImageIndex(int AIndex) const;
  void SetTabImageIndex(int AIndex, int AValue);

  int FindTabByID(const QString& AID) const;
  // Exactly that class, no descendants.
  int FindTabByControlClass(const QMetaObject& AControlClass) const;
  int FindTabByContainerClass(const QMetaObject& AContainerClass) const;

  void SetTabPinned(int AIndex, bool APinned);
  void SetTabBadge(int AIndex, int ACount);
  void AddTabNotification(int AIndex, int ACount);
  void ClearTabBadge(int AIndex) { SetTabBadge(AIndex, 0); }
  void SetTabTag(int AIndex, const QString& AText, TAlphaColor AColor);

  // Switches with a shared-element transition out of ASource when transitions are on.
  void ShowTabFrom(int AIndex, QWidget* ASource);

  int ActiveTabIndex() const { return FActiveTabIndex; }
  void SetActiveTabIndex(int AValue);
  int ActivePageIndex() const { return FActiveTabIndex; }
  void SetActivePageIndex(int AValue) { SetActiveTabIndex(AValue); }

  // ---- properties ----
  int TabBarHeight() const { return FTabBarHeight; }
  void SetTabBarHeight(int AValue);
  bool ShowTabs() const { return FShowTabs; }
  void SetShowTabs(bool AValue);
  int TabMinWidth() const { return FTabMinWidth; }
  void SetTabMinWidth(int AValue);
  int TabMaxWidth() const { return FTabMaxWidth; }
  void SetTabMaxWidth(int AValue);
  bool ShowCloseButton() const { return FShowCloseBtn; }
  void SetShowCloseButton(bool AValue);
  TUIPageTransitionStyle TransitionStyle() const { return FTransitionStyle; }
  void SetTransitionStyle(TUIPageTransitionStyle AValue) { FTransitionStyle = AValue; }
  TUIPageTransitionDuration TransitionDuration() const { return FTransitionDuration; }
  void SetTransitionDuration(TUIPageTransitionDuration AValue) { FTransitionDuration = AValue; }
  // Created on the first transition; none before.
  TUIPageTransition* Transition() const { return FTransition.get(); }
  TUIPageContentHost* ContentHost() const { return FContentHost; }

  TUIPageTabCloseEvent OnTabClose;
  TUIPageTabChangeEvent OnTabChange;

  // ---- strip geometry, logical units ----
  float TabWidth(int AIndex) const;
  float TagWidth(const QString& AText) const;
  float TotalTabsWidth() const;
  bool NeedsScrollArrows() const;
  float ScrollArrowWidth() const { return NeedsScrollArrows() ? 24.0f : 0.0f; }
  float TabLeft(int AIndex) const;
  // A tab's caption box in strip coordinates, and whether the caption is cut to it.
  QRectF CaptionRect(int AIndex) const;
  bool CaptionCut(int AIndex) const;
  QRectF CloseButtonRect(int AIndex) const;
  int TabAtPoint(float X, float Y) const;
  int CloseButtonAtPoint(float X, float Y) const;
  float ScrollOffset() const { return FScrollOffset; }
  float ScrollTarget() const { return FScrollTarget; }
  bool ScrollAnimating() const { return FScrollAnim->Running(); }

  // ---- accessibility ----
  void GetAccInfo(TUIAccInfo& AInfo) override;
  int AccItemCount() override;
  void GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) override;
  bool AccItemDoAction(int AIndex, TUIAccAction AAction, const QString& AValue) override;

 protected:
  void DrawComponent(QPainter& p, const QRectF& R, float AOpacity) override;
  void ThemeChanged() override;
  bool AnimatesHover() const override { return false; }
  void keyPressEvent(QKeyEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void leaveEvent(QEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  bool ValidIndex(int AIndex) const { return AIndex >= 0 && AIndex < int(FItems.size()); }
  int IndexOfSerial(std::uint64_t ASerial) const;
  int AppendTab(TUIPageTabItem AItem, bool AActivateFirst);
  void CloseTab(int AIndex);
  void SwitchToTab(int AIndex, TUIPageTransitionStyle AStyle, const QRectF& ASource);
  void RunTransition(int AFrom, int ATo, TUIPageTransitionStyle AStyle, const QRectF& ASource);
  QRectF SourceRectOf(QWidget* ASource) const;
  void ShowTabContent(int AIndex);
  void HideOtherContents(int AIndex);
  void ContentDestroyed(QObject* AObject);
  void LayoutContentHost();
  void ClampScroll();
  void ScrollStripTo(float X);
  void ScrollTabIntoView(int AIndex);
  float StripWidth() const { return PixelsToLogical(width()); }
  QFont CaptionFont(bool ASemiBold) const;
  QFont TagFont() const;

  std::vector<TUIPageTabItem> FItems;
  int FActiveTabIndex = -1;
  int FTabBarHeight = 44;
  bool FShowTabs = true;
  int FTabMinWidth = 100;
  int FTabMaxWidth = 220;
  bool FShowCloseBtn = true;
  TUIPageContentHost* FContentHost = nullptr;
  float FScrollOffset = 0;
  float FScrollFrom = 0;
  float FScrollTarget = 0;
  std::unique_ptr<TUIAnimation> FScrollAnim;
  std::unique_ptr<TUIPageTransition> FTransition;
  TUIPageTransitionStyle FTransitionStyle = TUIPageTransitionStyle::ttNone;
  TUIPageTransitionDuration FTransitionDuration = TUIPageTransitionDuration::pdAuto;
};
