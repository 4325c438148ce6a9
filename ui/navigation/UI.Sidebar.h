#pragma once
// The collapsible navigation bar docked at the left of a form: group captions
// and items with icons and badges, a width tween down to an icon rail, an
// overlay scroll bar, and cascading flyout panels for items with sub-items.
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "UI.Core.h"
#include "UI.ScrollBar.h"

struct TUIAppMsg;
class TUIFlyoutPanel;

struct TUISidebarSubItem {
  QString ID;
  QString Label_;
  QString IconSvg;
  bool IsSeparator = false;
  QList<TUISidebarSubItem> Children;
};
// Implicitly shared: a flyout shows the very list its item holds.
using TUISidebarSubItems = QList<TUISidebarSubItem>;

struct TUISidebarItem {
  QString ID;
  QString Label_;
  QString GroupLabel;
  bool IsGroup = false;
  QString IconSvg;
  TUISidebarSubItems SubItems;
  bool Enabled = true;
  bool Visible = true;
  int Badge = 0;  // 0 none, -1 a dot, else a number pill
};

using TUISidebarEvent = std::function<void(QObject* ASender)>;
using TUIFlyoutSelectEvent = std::function<void(const QString& ASubID)>;

// The chevron of entries with children and of the collapsed toggle button.
extern const QString UISidebarChevronSvg;

class TUISidebar : public TUIBaseComponent {
  Q_OBJECT
 public:
  explicit TUISidebar(QWidget* AParent = nullptr);
  ~TUISidebar() override;

  void AddGroup(const QString& ALabel);
  void AddItem(const QString& AID, const QString& ALabel, const QString& AIconSvg = QString());
  void AddSubItem(const QString& AParentID, const QString& ASubID, const QString& ASubLabel,
                  const QString& AIconSvg = QString());
  void AddSubSeparator(const QString& AParentID);
  void AddNestedSubItem(const QString& AParentID, const QString& ASubID, const QString& ANestedID,
                        const QString& ANestedLabel, const QString& AIconSvg = QString());
  void RemoveItem(const QString& AID);
  void ClearItems();
  void SetItemEnabled(const QString& AID, bool AEnabled);
  void SetItemVisible(const QString& AID, bool AVisible);
  void SetItemBadge(const QString& AID, int ABadge);

  int ItemCount() const { return static_cast<int>(FItems.size()); }
  // A copy of row AIndex; an empty row when out of range.
  TUISidebarItem Item(int AIndex) const;
  int NavigableCount() const;
  QString NavigableID(int AIndex) const;
  QString NavigableLabel(int AIndex) const;
  QString NavigableGroup(int AIndex) const;
  // Screen rectangle of the row, empty when there is none, it is hidden or not on screen.
  QRect ItemScreenRect(const QString& AID) const;
  QString ActiveParentItemID() const;

  bool Collapsed() const { return FCollapsed; }
  void SetCollapsed(bool AValue);
  bool ShowToggleButton() const { return FShowToggleButton; }
  void SetShowToggleButton(bool AValue);
  QString ActiveItemID() const { return FActiveItemID; }
  void SetActiveItemID(const QString& AValue);
  int ExpandedWidth() const { return FExpandedWidth; }
  void SetExpandedWidth(int AValue) { FExpandedWidth = AValue; }
  int CollapsedWidth() const { return FCollapsedWidth; }
  void SetCollapsedWidth(int AValue) { FCollapsedWidth = AValue; }
  QString AvatarInitials() const { return FAvatarInitials; }
  void SetAvatarInitials(const QString& AValue);
  TAlphaColor AvatarColor() const { return FAvatarColor; }
  void SetAvatarColor(TAlphaColor AValue);
  QString Title() const { return FTitle; }
  void SetTitle(const QString& AValue);
  QString Subtitle() const { return FSubtitle; }
  void SetSubtitle(const QString& AValue);
  bool UseMaterial() const { return FUseMaterial; }
  void SetUseMaterial(bool AValue);

  QString ClickedItemID() const { return FClickedItemID; }
  QString ClickedItemLabel() const { return FClickedItemLabel; }
  bool ClickedItemHasSubItems() const { return FClickedItemHasSubItems; }

  TUISidebarEvent OnChange;
  TUISidebarEvent OnItemClick;
  TUISidebarEvent OnAvatarClick;

  // State read by tests and by the painting.
  float WidthValue() const { return FWidthValue; }
  bool CollapseAnimating() const;
  int ScrollOffset() const { return FScrollOffset; }
  int HoverIndex() const { return FHoverIndex; }
  int ContentHeight() const;
  int ViewportHeight() const;
  int MaxScrollOffset() const;
  int ItemsTop() const;
  QRectF RowRect(int AIndex) const;  // logical units, control coordinates; empty for hidden rows
  int ItemAtY(float AY) const;
  float TextFade() const;
  const TUIScrollBarState& ScrollBar() const { return FScrollBar; }
  TUIFlyoutPanel* Flyout() const { return FFlyout; }
  int FlyoutParentIndex() const { return FFlyoutParentIdx; }
  bool IsFlyoutOpenFor(int AIndex) const;
  void CloseFlyout();

  // IUIAccessible
  void GetAccInfo(TUIAccInfo& AInfo) override;
  int AccItemCount() override;
  void GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) override;
  bool AccItemDoAction(int AIndex, TUIAccAction AAction, const QString& AValue) override;

 protected:
  bool IsOpaque() const override;
  void DrawComponent(QPainter& p, const QRectF& ADest, float AOpacity) override;
  void ThemeChanged() override;
  bool AnimatesHover() const override { return false; }
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;

 private:
  friend class TUIFlyoutPanel;
  int IndexOf(const QString& AID) const;
  int RowHeight(int AIndex) const;
  int BandTop() const;
  int TitleBand() const;
  bool Scrollable() const { return MaxScrollOffset() > 0; }
  bool IsNavigable(int AIndex) const;
  bool HoldsActive(const TUISidebarItem& AItem) const;
  void ClickItem(int AIndex);
  void OpenFlyout(int AIndex);
  // Opens row AIndex's flyout (when closed) and puts the keyboard in it.
  void EnterFlyout(int AIndex);
  // The keyboard comes back from the flyout to the row that opened it.
  void KeysBackFromFlyout();
  void FlyoutSelect(const QString& ASubID);
  void MoveHover(int ADelta);
  void ScrollTo(int AOffset);
  void ShowScrollBar();

  std::vector<TUISidebarItem> FItems;
  bool FCollapsed = false;
  QString FActiveItemID;
  int FExpandedWidth = 240;
  int FCollapsedWidth = 56;
  std::unique_ptr<TUIAnimation> FCollapseAnim;
  float FWidthValue = 240;
  int FScrollOffset = 0;
  bool FScrollBarHover = false;
  TUIScrollBarState FScrollBar;
  IUITickerPtr FScrollTimer;
  int FHoverIndex = -1;
  QString FAvatarInitials;
  TAlphaColor FAvatarColor = 0;
  int FAvatarOffset = 0;
  QString FTitle;
  QString FSubtitle;
  QString FClickedItemID;
  QString FClickedItemLabel;
  bool FClickedItemHasSubItems = false;
  bool FShowToggleButton = true;
  QPointer<TUIFlyoutPanel> FFlyout;
  int FFlyoutParentIdx = -1;
  bool FUseMaterial = true;
  int FWheelRest = 0;
};

class TUIFlyoutPanel : public TUIBaseComponent {
  Q_OBJECT
 public:
  // Lives in the sidebar's parent window; the sidebar frees it.
  explicit TUIFlyoutPanel(TUISidebar* AOwner, QWidget* AParent);
  ~TUIFlyoutPanel() override;

  void ShowItems(const TUISidebarSubItems& AItems, const QString& AActiveID, bool ASkipFade);
  // Hides the panel and its child; the keyboard, when in them, goes back to
  // what opened the panel (the parent panel, else the sidebar).
  void HideSelf();
  // Takes the keyboard, on its first entry: Up and Down move, Enter or Right
  // open, Esc or Left go back, Tab leaves the menu.
  void TakeKeys();

  TUIFlyoutSelectEvent OnSelect;

  const TUISidebarSubItems& SubItems() const { return FSubItems; }
  QString ActiveID() const { return FActiveID; }
  int HoverIndex() const { return FHoverIdx; }
  float FadeAlpha() const { return FFadeAlpha; }
  int ScrollOffset() const { return FScrollOffset; }
  int FlyoutWidth() const { return FFlyoutWidth; }
  int ContentHeight() const;
  float RowTop(int AIndex) const;
  int EntryAtY(float AY) const;
  int EntryIndex(int AAccIndex) const;
  TUIFlyoutPanel* ChildFlyout() const { return FChildFlyout; }
  TUISidebar* OwnerSidebar() const { return FOwner; }
  bool HandlerInstalled() const;

  // IUIAccessible
  void GetAccInfo(TUIAccInfo& AInfo) override;
  int AccItemCount() override;
  void GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) override;
  bool AccItemDoAction(int AIndex, TUIAccAction AAction, const QString& AValue) override;

 protected:
  void DrawComponent(QPainter& p, const QRectF& ADest, float AOpacity) override;
  bool AnimatesHover() const override { return false; }
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void leaveEvent(QEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  bool focusNextPrevChild(bool ANext) override;

 private:
  int RowHeight(int AIndex) const;
  void AppMessage(TUIAppMsg& AMsg, bool& AHandled);
  // Moves the hovered entry by keys over the entries (separators skipped), scrolled into view.
  void MoveHover(int ADelta);
  // Enter or Right on the hovered entry: chosen, or its child panel entered.
  void OpenHovered(bool AChoose);
  void OpenChild(int AIndex);
  void HideChild();
  void Choose(int AIndex);

  TUISidebarSubItems FSubItems;
  QString FActiveID;
  int FHoverIdx = -1;
  QPointer<TUISidebar> FOwner;
  QPointer<TUIFlyoutPanel> FChildFlyout;
  QPointer<TUIFlyoutPanel> FParentFlyout;  // the panel a child panel cascades from
  float FFadeAlpha = 1;
  std::unique_ptr<TUIAnimation> FFadeAnim;
  int FScrollOffset = 0;
  bool FScrollBarHover = false;
  TUIScrollBarState FScrollBar;
  IUITickerPtr FScrollTimer;
  int FFlyoutWidth = 188;
  int FWheelRest = 0;
};
