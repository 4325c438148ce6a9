/*
 * Shows one page at a time under a strip of tabs, and handles the strip's painting, scrolling,
 * mouse, keys and accessibility. Tabs live in FItems; the setters and input handlers end in
 * SwitchToTab, which records the new index, shows the content directly or through a transition,
 * scrolls the strip and then notifies. An index is valid only until foreign code runs, so steps
 * that call content or handlers keep the tab's Serial and look the index up again with
 * IndexOfSerial. Strip geometry is in logical units and mouse positions are converted to them
 * first, while the content host is laid out in pixels.
 */
#include "UI.PageControl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>

#include "UI.Fonts.h"
#include "UI.Theme.h"

namespace {

// Tab IDs are numbered across every page control of the process.
int GTabIdCounter = 0;
// Identifies a tab however the list shifts. AppendTab increments before use, so the first tab gets
// 1 and 0 stays free to mean "no tab" in CloseTab.
std::uint64_t GTabSerial = 0;

int NextTabNumber() { return ++GTabIdCounter; }

// The wrapper of an embedded control: the page control owns the control, and
// frees it from the event loop, so a page may close its own tab from inside
// one of its own handlers.
class TOwnedPageContainer final : public IUIContainer {
 public:
  // The control is held through a QPointer, which turns null if someone else deletes it first.
  explicit TOwnedPageContainer(QWidget* AControl) : FInner(WrapWinControl(AControl, false)), FControl(AControl) {}
  QString GetCaption() const override { return FInner->GetCaption(); }
  const char* GetControlClass() const override { return FInner->GetControlClass(); }
  QWidget* GetControl() const override { return FInner->GetControl(); }
  void AttachTo(QWidget* AParent, TUIAlign AAlign) override { FInner->AttachTo(AParent, AAlign); }
  void SetVisible(bool AValue) override { FInner->SetVisible(AValue); }
  void BringToFront() override { FInner->BringToFront(); }
  // The member is cleared first, so a second call schedules no second deletion. The local QPointer
  // outlives the inner release and turns null if that release already destroyed the control, in
  // which case deleteLater is skipped.
  void Release() override {
    QPointer<QWidget> control = FControl;
    FControl = nullptr;
    FInner->Release();  // hides and unparents
    if (control) control->deleteLater();
  }

 private:
  IUIContainerPtr FInner;
  QPointer<QWidget> FControl;
};

}  // namespace

// ---- content host ----------------------------------------------------------------

TUIPageContentHost::TUIPageContentHost(QWidget* AParent) : QWidget(AParent) {
  // The host does not promise to fill its whole area, because paintEvent may return without
  // painting.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// The colour is kept here and not asked for while painting, so LayoutContentHost and ThemeChanged
// must pass it on.
void TUIPageContentHost::SetHostColor(TAlphaColor AColor) {
  if (FColor == AColor) return;
  FColor = AColor;
  update();
}

void TUIPageContentHost::paintEvent(QPaintEvent*) {
  // Only bare host area shows the colour; content paints itself.
  for (QObject* o : children()) {
    // Child windows, such as a dialog parented to the host, do not cover it and so do not count.
    // One visible ordinary child is enough to skip the fill, whatever its size.
    auto* w = qobject_cast<QWidget*>(o);
    if (w && !w->isWindow() && w->isVisible()) return;
  }
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(FColor));
}

// ---- construction ----------------------------------------------------------------

TUIPageControl::TUIPageControl(QWidget* AParent) : TUIBaseComponent(AParent) {
  // The content host does not exist yet, and resizeEvent needs it. Qt holds back the resize event
  // of a widget that is still hidden, so the explicit LayoutContentHost call below does the first
  // layout.
  resize(600, 400);
  setMouseTracking(true);
  // The animation runs from 0 to 1 and is mapped onto the current scroll range at each update.
  // From 40 to a target of 180, a value of 0.5 gives an offset of 110. ClampScroll can therefore
  // change the ends while it runs.
  FScrollAnim = std::make_unique<TUIAnimation>(0.0f, 1.0f, 150, TUIEasing::aeEaseOutCubic);
  FScrollAnim->SetOnUpdate([this](float v) {
    FScrollOffset = FScrollFrom + (FScrollTarget - FScrollFrom) * v;
    update();
  });
  FContentHost = new TUIPageContentHost(this);
  LayoutContentHost();
  FContentHost->show();
}

// The transition's callback and the scroll animation's update both capture this, so both are ended
// while the members they use still exist. Contents embedded as controls are deleted here at once,
// not through the event loop as in CloseTab; contents given as containers just lose this
// reference.
TUIPageControl::~TUIPageControl() {
  if (FTransition) FTransition->Finish();
  FTransition.reset();
  FScrollAnim->Stop();
  FScrollAnim.reset();
  // Taken out first, so destruction notifications find no tab.
  std::vector<TUIPageTabItem> items = std::move(FItems);
  FItems.clear();
  for (TUIPageTabItem& it : items) {
    if (!it.ContentControl) continue;
    it.ContentControl->hide();
    delete it.ContentControl;
  }
}

// ---- tabs ------------------------------------------------------------------------

int TUIPageControl::AppendTab(TUIPageTabItem AItem, bool AActivateFirst) {
  // The serial must be set before the tab is activated, since a transition finds its target by
  // serial. When no tab is active, AddTab asks for the first tab and the embedding methods for the
  // new one; otherwise the active tab stays.
  AItem.Serial = ++GTabSerial;
  FItems.push_back(std::move(AItem));
  const int index = int(FItems.size()) - 1;
  if (FActiveTabIndex < 0) SetActiveTabIndex(AActivateFirst ? 0 : index);
  update();
  return index;
}

// Adds a tab with neither control nor container. Its ID comes from the process-wide counter, so
// the seventh number drawn gives "tab#7".
int TUIPageControl::AddTab(const QString& ACaption) {
  const int n = NextTabNumber();
  TUIPageTabItem it;
  it.ID = QStringLiteral("tab#") + QString::number(n);
  it.Caption = ACaption;
  return AppendTab(std::move(it), true);
}

// Takes ownership of AControl: it is deleted when its tab closes or the page control is destroyed.
// Returns the new tab's index, or -1 for null. A given ID is not checked for duplicates;
// FindTabByID returns the first match. An empty ID becomes the class name and a number, such as
// "QWidget#3".
int TUIPageControl::EmbedControl(const QString& AID, const QString& ACaption, QWidget* AControl) {
  if (!AControl) return -1;
  const int n = NextTabNumber();
  const QString className = QString::fromLatin1(AControl->metaObject()->className());
  TUIPageTabItem it;
  it.ID = AID.isEmpty() ? className + QLatin1Char('#') + QString::number(n) : AID;
  // The first name that is not empty wins: the given caption, the object name, the title if the
  // control is still a window, and at last the class name. This has to be read before the control
  // is reparented into the host and stops being a window.
  if (!ACaption.isEmpty())
    it.Caption = ACaption;
  else if (!AControl->objectName().isEmpty())
    it.Caption = AControl->objectName();
  else if (AControl->isWindow() && !AControl->windowTitle().isEmpty())
    it.Caption = AControl->windowTitle();
  else
    it.Caption = className;
  it.ContentControl = AControl;
  it.ContentContainer = std::make_shared<TOwnedPageContainer>(AControl);
  // Passing this as the context drops the connection when the page control goes, so the lambda
  // cannot run on a destroyed object.
  connect(AControl, &QObject::destroyed, this, [this](QObject* o) { ContentDestroyed(o); });
  return AppendTab(std::move(it), false);
}

// The tab gets a container but no ContentControl. It is therefore closed through the container's
// Release, is not found by FindTabByControlClass, and takes no part in the focus check of
// CloseTab. An empty ID becomes the caption and a number, such as "Log#4".
int TUIPageControl::EmbedContent(const QString& AID, const QString& ACaption, IUIContainerPtr AContent) {
  if (!AContent) return -1;
  const int n = NextTabNumber();
  TUIPageTabItem it;
  it.ID = AID.isEmpty() ? ACaption + QLatin1Char('#') + QString::number(n) : AID;
  it.Caption = ACaption;
  it.ContentContainer = std::move(AContent);
  return AppendTab(std::move(it), false);
}

int TUIPageControl::EmbedControlPinned(QWidget* AControl) {
  const int index = EmbedControl(AControl);
  // SetTabPinned ignores an invalid index, so such a result is simply handed on to the caller.
  SetTabPinned(index, true);
  return index;
}

void TUIPageControl::ContentDestroyed(QObject* AObject) {
  // Freed elsewhere: the tab stays, without content.
  for (TUIPageTabItem& it : FItems) {
    // Only the address is compared: by the time destroyed is sent, the QWidget part of the object
    // is already gone and must not be used.
    if (it.ContentControl != AObject) continue;
    it.ContentControl = nullptr;
    // The container is dropped without Release, as its control is already being destroyed.
    it.ContentContainer.reset();
  }
}

int TUIPageControl::IndexOfSerial(std::uint64_t ASerial) const {
  for (int i = 0; i < int(FItems.size()); ++i)
    if (FItems[i].Serial == ASerial) return i;
  return -1;
}

// Counts visible tabs only, so it is no upper bound for tab indices, which count hidden tabs too.
int TUIPageControl::PageCount() const {
  return int(std::count_if(FItems.begin(), FItems.end(), [](const TUIPageTabItem& it) { return it.TabVisible; }));
}

int TUIPageControl::FirstVisibleTab() const {
  for (int i = 0; i < int(FItems.size()); ++i)
    if (FItems[i].TabVisible) return i;
  return -1;
}

// Returns a copy, so changing it does not touch the strip; an invalid index gives a default item.
TUIPageTabItem TUIPageControl::Tab(int AIndex) const { return ValidIndex(AIndex) ? FItems[AIndex] : TUIPageTabItem(); }

bool TUIPageControl::GetTabVisible(int AIndex) const { return ValidIndex(AIndex) && FItems[AIndex].TabVisible; }

void TUIPageControl::SetTabVisible(int AIndex, bool AValue) {
  if (!ValidIndex(AIndex) || FItems[AIndex].TabVisible == AValue) return;
  FItems[AIndex].TabVisible = AValue;
  // The flag is already cleared, so the search passes over the tab being hidden. With no visible
  // tab left it yields -1, and no tab is active.
  if (!AValue && AIndex == FActiveTabIndex) SetActiveTabIndex(FirstVisibleTab());
  update();
}

QString TUIPageControl::GetTabCaption(int AIndex) const {
  return ValidIndex(AIndex) ? FItems[AIndex].Caption : QString();
}

void TUIPageControl::SetTabCaption(int AIndex, const QString& AValue) {
  if (!ValidIndex(AIndex) || FItems[AIndex].Caption == AValue) return;
  FItems[AIndex].Caption = AValue;
  update();
}

int TUIPageControl::GetTabImageIndex(int AIndex) const { return ValidIndex(AIndex) ? FItems[AIndex].ImageIndex : -1; }

void TUIPageControl::SetTabImageIndex(int AIndex, int AValue) {
  if (ValidIndex(AIndex)) FItems[AIndex].ImageIndex = AValue;
}

int TUIPageControl::FindTabByID(const QString& AID) const {
  for (int i = 0; i < int(FItems.size()); ++i)
    if (FItems[i].ID == AID) return i;
  return -1;
}

int TUIPageControl::FindTabByControlClass(const QMetaObject& AControlClass) const {
  // Compares the meta-object itself, so a control of a derived class does not match its base
  // class.
  for (int i = 0; i < int(FItems.size()); ++i)
    if (FItems[i].ContentControl && FItems[i].ContentControl->metaObject() == &AControlClass) return i;
  return -1;
}

int TUIPageControl::FindTabByContainerClass(const QMetaObject& AContainerClass) const {
  for (int i = 0; i < int(FItems.size()); ++i) {
    if (!FItems[i].ContentContainer) continue;
    // Containers report their class as text, so here the names are compared, and a null name
    // matches nothing.
    const char* cls = FItems[i].ContentContainer->GetControlClass();
    if (cls && std::strcmp(cls, AContainerClass.className()) == 0) return i;
  }
  return -1;
}

void TUIPageControl::SetTabPinned(int AIndex, bool APinned) {
  if (!ValidIndex(AIndex) || FItems[AIndex].Pinned == APinned) return;
  FItems[AIndex].Pinned = APinned;
  update();
}

void TUIPageControl::SetTabBadge(int AIndex, int ACount) {
  if (!ValidIndex(AIndex)) return;
  FItems[AIndex].BadgeCount = std::max(0, ACount);
  update();
}

void TUIPageControl::AddTabNotification(int AIndex, int ACount) {
  if (!ValidIndex(AIndex)) return;
  FItems[AIndex].BadgeCount += ACount;
  update();
}

void TUIPageControl::SetTabTag(int AIndex, const QString& AText, TAlphaColor AColor) {
  if (!ValidIndex(AIndex)) return;
  FItems[AIndex].TagText = AText;
  FItems[AIndex].TagColor = AColor;
  update();
}

// ---- switching -------------------------------------------------------------------

void TUIPageControl::SetActiveTabIndex(int AValue) { SwitchToTab(AValue, FTransitionStyle, QRectF()); }

// Opens a tab as if it grew out of ASource, for example a button that leads to the page. A style
// of ttNone still wins and switches without a transition.
void TUIPageControl::ShowTabFrom(int AIndex, QWidget* ASource) {
  if (FTransitionStyle != TUIPageTransitionStyle::ttNone)
    SwitchToTab(AIndex, TUIPageTransitionStyle::ttSharedElement, SourceRectOf(ASource));
  else
    SwitchToTab(AIndex, TUIPageTransitionStyle::ttNone, QRectF());
}

void TUIPageControl::SwitchToTab(int AIndex, TUIPageTransitionStyle AStyle, const QRectF& ASource) {
  if (FItems.empty()) {
    FActiveTabIndex = -1;
    return;
  }
  // Out-of-range values are accepted: with three tabs, 99 selects tab 2 and -5 means no tab. The
  // comparison comes after the clamp, so asking for 99 while tab 2 is active does nothing and
  // sends no notice.
  AIndex = std::clamp(AIndex, -1, int(FItems.size()) - 1);
  if (AIndex == FActiveTabIndex) return;
  const int old = FActiveTabIndex;
  // Set before any content is shown or handler called, so code that asks for the active tab from
  // there already gets the new one.
  FActiveTabIndex = AIndex;
  // A transition needs a page on both sides; the first activation and a change to no tab go the
  // direct way.
  if (AStyle != TUIPageTransitionStyle::ttNone && old >= 0 && AIndex >= 0)
    RunTransition(old, AIndex, AStyle, ASource);
  else
    ShowTabContent(AIndex);
  ScrollTabIntoView(AIndex);
  // Called after the switch has been started; with a transition the new page may still be on its
  // way in.
  if (OnTabChange) OnTabChange(this, AIndex);
  update();
  UIAccNotify(this, TUIAccNotifyKind::anSelection);
  if (hasFocus()) UIAccNotify(this, TUIAccNotifyKind::anFocus);
}

void TUIPageControl::RunTransition(int AFrom, int ATo, TUIPageTransitionStyle AStyle, const QRectF& ASource) {
  if (!FTransition) FTransition = std::make_unique<TUIPageTransition>();
  FTransition->SetDuration(FTransitionDuration);
  const float radius = float(LogicalToPixels(Tokens().Radius.Box));
  // The callback may run after tabs were closed or moved. Looked up by serial it still finds the
  // right page, and for a closed tab it gets -1, which ShowTabContent ignores.
  const std::uint64_t serial = FItems[ATo].Serial;
  FTransition->Run(FContentHost, AStyle, PageTransitionDirection(AFrom, ATo), ASource, radius,
                   [this, serial] { ShowTabContent(IndexOfSerial(serial)); });
}

QRectF TUIPageControl::SourceRectOf(QWidget* ASource) const {
  if (!ASource || !ASource->parentWidget()) return QRectF();
  // Goes through global coordinates, so the source may sit in another branch of the widget tree or
  // in another window. A null source or one without a parent gives an empty rectangle.
  const QPoint origin = FContentHost->mapFromGlobal(ASource->mapToGlobal(QPoint(0, 0)));
  return QRectF(origin, ASource->size());
}

// Brings one page into the host and only then hides the others, so the bare host does not show in
// between. A container takes precedence over the plain control.
void TUIPageControl::ShowTabContent(int AIndex) {
  if (!ValidIndex(AIndex)) return;
  // Copies: the content's own calls may change the list.
  const IUIContainerPtr container = FItems[AIndex].ContentContainer;
  QPointer<QWidget> control = FItems[AIndex].ContentControl;
  const std::uint64_t serial = FItems[AIndex].Serial;
  if (container) {
    container->AttachTo(FContentHost, TUIAlign::alClient);
    container->SetVisible(true);
    container->BringToFront();
  } else if (control) {
    control->setParent(FContentHost);  // also drops a window's frame
    ApplyAlign(control, TUIAlign::alClient);
    control->show();
    control->raise();
  }
  // Looked up anew, since showing the content may have changed the tabs. If the tab itself is
  // gone, the index is -1 and every content is hidden.
  HideOtherContents(IndexOfSerial(serial));
}

void TUIPageControl::HideOtherContents(int AIndex) {
  // Works on a copy: hiding a page can run code that edits FItems, and the copied items keep their
  // containers alive until the loop ends.
  const std::vector<TUIPageTabItem> items = FItems;
  for (int i = 0; i < int(items.size()); ++i) {
    if (i == AIndex) continue;
    if (items[i].ContentContainer)
      items[i].ContentContainer->SetVisible(false);
    else if (items[i].ContentControl)
      items[i].ContentControl->setVisible(false);
  }
}

// ---- closing ---------------------------------------------------------------------

void TUIPageControl::CloseTab(int AIndex) {
  // Pinned tabs are refused here, so a call from code cannot close them either; they must be
  // unpinned first.
  if (!ValidIndex(AIndex) || FItems[AIndex].Pinned) return;
  // Ends a running transition before the list changes, so its callback does not show a page in the
  // middle of the closing.
  if (FTransition) FTransition->Finish();
  const std::uint64_t serial = FItems[AIndex].Serial;
  if (OnTabClose) {
    bool canClose = true;
    OnTabClose(this, AIndex, canClose);
    if (!canClose) return;
    // The handler may have changed the tabs.
    AIndex = IndexOfSerial(serial);
    // The handler may have closed this tab itself or pinned it; both end the matter here.
    if (AIndex < 0 || FItems[AIndex].Pinned) return;
  }
  // The copy keeps the container alive after the item leaves the list, as it is released further
  // down.
  const TUIPageTabItem item = FItems[AIndex];
  // Focus inside the closing page would pass on as if by Tab and ring the
  // next control (the sidebar's row): the tabs take it, without a ring, as
  // from a window handing its focus back.
  QWidget* focus = QApplication::focusWidget();
  if (focus && item.ContentControl && (focus == item.ContentControl || item.ContentControl->isAncestorOf(focus)))
    setFocus(Qt::ActiveWindowFocusReason);
  // The item leaves the list before its content is released, so anything the release triggers no
  // longer finds this tab.
  FItems.erase(FItems.begin() + AIndex);
  // The shown page stays shown when a tab before it closes; closing the shown
  // one brings its right neighbour, or the left one at the end.
  const bool shownClosed = AIndex == FActiveTabIndex;
  // With tabs A, B, C and C active at 2, closing A moves the index to 1, still C. Closing B while
  // it is active leaves the index at 1, now C. Closing C while it is active leaves 2 past the end,
  // so it drops to 1, which is B. Closing the last tab gives -1.
  if (AIndex < FActiveTabIndex) --FActiveTabIndex;
  if (FActiveTabIndex >= int(FItems.size())) FActiveTabIndex = int(FItems.size()) - 1;
  // The release below may run foreign code that changes the tabs, so the choice is remembered by
  // serial; 0 stands for no active tab.
  const std::uint64_t activeSerial = ValidIndex(FActiveTabIndex) ? FItems[FActiveTabIndex].Serial : 0;

  // A container decides for itself how to give up its content; TOwnedPageContainer hides the
  // control and deletes it later.
  if (item.ContentContainer) {
    item.ContentContainer->Release();
  } else if (item.ContentControl) {
    item.ContentControl->hide();
    item.ContentControl->setParent(nullptr);
    item.ContentControl->deleteLater();
  }

  FActiveTabIndex = IndexOfSerial(activeSerial);
  // The tab chosen above vanished during the release, so the one now at the closed position is
  // taken, or the last. If no tab was active before, none becomes active.
  if (FActiveTabIndex < 0 && !FItems.empty() && activeSerial != 0)
    FActiveTabIndex = std::min(AIndex, int(FItems.size()) - 1);  // the release changed the tabs
  if (FActiveTabIndex < 0)
    HideOtherContents(-1);
  else
    ShowTabContent(FActiveTabIndex);
  ClampScroll();
  update();
  // Closing a tab in the background keeps the same page, so no change is reported although its
  // index may have moved. Closing the last tab reports -1.
  if (shownClosed) {
    if (OnTabChange) OnTabChange(this, FActiveTabIndex);
    UIAccNotify(this, TUIAccNotifyKind::anSelection);
  }
}

// ---- properties ------------------------------------------------------------------

void TUIPageControl::SetTabBarHeight(int AValue) {
  if (AValue == FTabBarHeight) return;
  // At 28 there is still room for the badge, which is painted from 5 to 21 below the top.
  FTabBarHeight = std::max(28, AValue);
  // The host starts where the strip ends, so it has to move with the height.
  LayoutContentHost();
  update();
}

void TUIPageControl::SetShowTabs(bool AValue) {
  if (AValue == FShowTabs) return;
  FShowTabs = AValue;
  LayoutContentHost();
  update();
}

void TUIPageControl::SetTabMinWidth(int AValue) {
  if (AValue == FTabMinWidth) return;
  // This may rise above the maximum, which is left as it is; TabWidth then uses the minimum for
  // both limits.
  FTabMinWidth = std::max(60, AValue);
  update();
}

void TUIPageControl::SetTabMaxWidth(int AValue) {
  if (AValue == FTabMaxWidth) return;
  // With a minimum of 120, a request for 80 is stored as 120.
  FTabMaxWidth = std::max(FTabMinWidth, AValue);
  update();
}

void TUIPageControl::SetShowCloseButton(bool AValue) {
  if (AValue == FShowCloseBtn) return;
  FShowCloseBtn = AValue;
  update();
}

// ---- geometry --------------------------------------------------------------------

QFont TUIPageControl::CaptionFont(bool ASemiBold) const {
  const TUITypographyTokens& ty = Tokens().Typography;
  return TUIFontManager::GetFont(ty.FamilyPrimary, ty.SM.Size, ASemiBold ? ty.WeightSemiBold : ty.WeightRegular);
}

QFont TUIPageControl::TagFont() const {
  const TUITypographyTokens& ty = Tokens().Typography;
  return TUIFontManager::GetFont(ty.FamilyPrimary, ty.XS.Size - 1, ty.WeightSemiBold);
}

// The tag's text plus 10 units of padding, which the centred text leaves as 5 on either side.
float TUIPageControl::TagWidth(const QString& AText) const { return float(MeasureText(AText, TagFont())) + 10; }

float TUIPageControl::TabWidth(int AIndex) const {
  if (!ValidIndex(AIndex)) return 0;
  const TUIPageTabItem& it = FItems[AIndex];
  // Measured in semibold even for an inactive tab, so that tabs keep their width, and their
  // neighbours their place, when the selection changes.
  const float c = float(MeasureText(it.Caption, CaptionFont(true)));
  const float t = it.TagText.isEmpty() ? 0 : 6 + TagWidth(it.TagText);
  // The 46 units are the 14 left of the caption and the 32 right of it, where the close button
  // sits. A caption 80 wide without a tag asks for 126. The upper limit is never below the lower
  // one, as std::clamp requires.
  return std::clamp(c + t + 46, float(FTabMinWidth), float(std::max(FTabMinWidth, FTabMaxWidth)));
}

float TUIPageControl::TotalTabsWidth() const {
  float sum = 0;
  for (int i = 0; i < int(FItems.size()); ++i) sum += TabWidth(i);
  return sum;
}

bool TUIPageControl::NeedsScrollArrows() const { return !FItems.empty() && TotalTabsWidth() > StripWidth() - 48; }

float TUIPageControl::TabLeft(int AIndex) const {
  // Tab 0 starts behind the left arrow, shifted by the scroll offset. With widths 100 and 120 and
  // an offset of 30, tab 2 starts 190 units after the arrow. The result can be negative for a tab
  // scrolled out.
  float x = ScrollArrowWidth() - FScrollOffset;
  for (int j = 0; j < AIndex && j < int(FItems.size()); ++j) x += TabWidth(j);
  return x;
}

QRectF TUIPageControl::CloseButtonRect(int AIndex) const {
  // A square of 16 units, ending 8 before the tab's right edge and centred in the bar. For a tab
  // from 0 to 126 in a bar 40 high it spans 102 to 118 and 12 to 28.
  const float r = TabLeft(AIndex) + TabWidth(AIndex) - 8;
  const float top = (FTabBarHeight - 16) / 2.0f;
  return QRectF(QPointF(r - 16, top), QPointF(r, top + 16));
}

int TUIPageControl::TabAtPoint(float X, float Y) const {
  if (Y > FTabBarHeight) return -1;
  float left = ScrollArrowWidth() - FScrollOffset;
  for (int i = 0; i < int(FItems.size()); ++i) {
    const float w = TabWidth(i);
    // The right edge belongs to the next tab, so a point on the border hits one tab only.
    if (left <= X && X < left + w) return i;
    left += w;
  }
  return -1;
}

int TUIPageControl::CloseButtonAtPoint(float X, float Y) const {
  if (!FShowCloseBtn) return -1;
  for (int i = 0; i < int(FItems.size()); ++i) {
    // A pinned tab shows a pin in this place, so a click there falls through to selecting the tab.
    if (FItems[i].Pinned) continue;
    const QRectF r = CloseButtonRect(i);
    if (X >= r.left() && X <= r.right() && Y >= r.top() && Y <= r.bottom()) return i;
  }
  return -1;
}

// ---- strip scrolling -------------------------------------------------------------

void TUIPageControl::ClampScroll() {
  const float a = ScrollArrowWidth();
  // The furthest useful offset: the width of the tabs less the room between the two arrows, or 0
  // when they fit.
  const float m = std::max(0.0f, TotalTabsWidth() - (StripWidth() - 2 * a));
  FScrollTarget = std::clamp(FScrollTarget, 0.0f, m);
  // The offset is pulled back at once when tabs vanish or the strip grows. The start is limited
  // too, or a running animation would carry the offset past the end again.
  if (FScrollOffset > m) {
    FScrollOffset = m;
    FScrollFrom = std::min(FScrollFrom, m);
  }
}

void TUIPageControl::ScrollStripTo(float X) {
  // Starts from where the strip stands now, so a request during a running scroll continues without
  // a jump. It must precede ClampScroll, which may lower it.
  FScrollFrom = FScrollOffset;
  FScrollTarget = X;
  ClampScroll();
  FScrollAnim->Stop();
  FScrollAnim->Start();
}

void TUIPageControl::ScrollTabIntoView(int AIndex) {
  if (!ValidIndex(AIndex) || !NeedsScrollArrows()) return;
  float s = 0;
  for (int j = 0; j < AIndex; ++j) s += TabWidth(j);
  const float e = s + TabWidth(AIndex);
  const float v = StripWidth() - 2 * ScrollArrowWidth();
  // Compares with the target, not the current offset, so a scroll under way counts as finished. A
  // tab starting left of the view, or too wide for it, is aligned at its left edge. Otherwise it
  // moves just far enough: in a view of 500 at target 0, a tab from 450 to 570 scrolls to 70.
  if (FScrollTarget > s || e - s >= v)
    ScrollStripTo(s);
  else if (e > FScrollTarget + v)
    ScrollStripTo(e - v);
}

// ---- layout ----------------------------------------------------------------------

void TUIPageControl::LayoutContentHost() {
  // The bar height is logical and the host's geometry is in pixels. Without tabs the host takes
  // the whole height.
  const int h = FShowTabs ? LogicalToPixels(float(FTabBarHeight)) : 0;
  FContentHost->setGeometry(0, h, width(), std::max(0, height() - h));
  FContentHost->SetHostColor(Tokens().Color.BG);
}

void TUIPageControl::ThemeChanged() {
  TUIBaseComponent::ThemeChanged();
  FContentHost->SetHostColor(Tokens().Color.BG);
}

void TUIPageControl::resizeEvent(QResizeEvent* AEvent) {
  TUIBaseComponent::resizeEvent(AEvent);
  // A transition works on the host at its old size, so it is ended before the host is laid out
  // again.
  if (FTransition) FTransition->Finish();
  LayoutContentHost();
  ClampScroll();
}

// ---- painting --------------------------------------------------------------------

void TUIPageControl::DrawComponent(QPainter& p, const QRectF& R, float) {
  // With the strip hidden the host covers the whole control, so nothing remains to paint here.
  if (!FShowTabs) return;
  const TUITokens& tk = Tokens();
  const TUIColorTokens& c = tk.Color;
  const float T = float(R.top()), H = float(FTabBarHeight), a = ScrollArrowWidth();
  FillRoundRect(p, QRectF(QPointF(R.left(), T), QPointF(R.right(), T + H)), 0, c.BGSubtle);
  StrokeLine(p, QPointF(R.left(), T + H - 1), QPointF(R.right(), T + H - 1), c.Border, 1, false);
  const QFont regular = CaptionFont(false);
  const QFont semiBold = CaptionFont(true);
  const QFont badgeFont =
      TUIFontManager::GetFont(tk.Typography.FamilyPrimary, tk.Typography.XS.Size, tk.Typography.WeightSemiBold);
  const QFont tagFont = TagFont();

  p.save();
  // Keeps scrolled tabs out of the arrow areas; the clip is restored before the arrows are
  // painted.
  p.setClipRect(QRectF(QPointF(R.left() + a, T), QPointF(R.right() - a, T + H)), Qt::IntersectClip);
  const int count = int(FItems.size());
  float x = float(R.left()) + TabLeft(0);
  for (int i = 0; i < count; ++i) {
    const TUIPageTabItem& it = FItems[i];
    const float w = TabWidth(i);
    const bool active = i == FActiveTabIndex;
    const bool hover = it.TabHover && !active;
    // The active tab is filled to the full height and covers the strip's bottom line, so it joins
    // the page. A hovered tab stops one unit short and leaves the line.
    if (active)
      FillRoundRect(p, QRectF(x, T, w, H), tk.Radius.SM, c.BG);
    else if (hover)
      FillRoundRect(p, QRectF(x, T, w, H - 1), tk.Radius.SM, ColorWithAlpha(c.FGMuted, 0.06f));
    if (active) FillRoundRect(p, QRectF(QPointF(x + 8, T + H - 2), QPointF(x + w - 8, T + H)), 1, c.Primary);
    const TAlphaColor text = active ? c.FG : c.FGMuted;
    if (it.BadgeCount > 0) {
      const QString num = QString::number(it.BadgeCount);
      // At least as wide as its 16 units of height, so a single digit sits in a circle and longer
      // numbers stretch it.
      const float b = std::max(float(MeasureText(num, badgeFont)) + 8, 16.0f);
      const QRectF badge(QPointF(x + w - 4 - b, T + 5), QPointF(x + w - 4, T + 21));
      FillRoundRect(p, badge, tk.Radius.Full, c.Primary);
      DrawTextInRect(p, num, badge, badgeFont, c.PrimaryFG, TUITextAlign::taCenter, true);
    }
    const QFont& font = active ? semiBold : regular;
    DrawTextInRect(p, it.Caption, CaptionRect(i).translated(R.left(), T), font, text, TUITextAlign::taLeft, true);
    if (!it.TagText.isEmpty()) {
      // Follows the caption as measured in the font it is painted with, semibold for the active
      // tab, after the 14 units of margin and a gap of 6.
      const float g = x + 14 + float(MeasureText(it.Caption, font)) + 6;
      const QRectF tag(QPointF(g, T + (H - 16) / 2), QPointF(g + TagWidth(it.TagText), T + (H + 16) / 2));
      FillRoundRect(p, tag, tk.Radius.SM, ColorWithAlpha(it.TagColor, 0.18f));
      DrawTextInRect(p, it.TagText, tag, tagFont, it.TagColor, TUITextAlign::taCenter, true);
    }
    const QRectF close = CloseButtonRect(i).translated(R.left(), T);
    const QPointF cc = close.center();
    if (FShowCloseBtn && !it.Pinned) {
      // The cross is full on the active tab or under the mouse, faint on a hovered tab and absent
      // elsewhere. CloseButtonAtPoint does not depend on this.
      const float opacity = (active || it.CloseHover) ? 1.0f : hover ? 0.4f : 0.0f;
      if (opacity > 0) {
        if (it.CloseHover) FillRoundRect(p, close, tk.Radius.SM, ColorWithAlpha(c.FGMuted, 0.14f));
        const TAlphaColor cross = ColorWithAlpha(it.CloseHover ? c.FGSubtle : c.FGMuted, opacity);
        StrokeLine(p, cc + QPointF(-4.5, -4.5), cc + QPointF(4.5, 4.5), cross, 1.5f, true);
        StrokeLine(p, cc + QPointF(4.5, -4.5), cc + QPointF(-4.5, 4.5), cross, 1.5f, true);
      }
    } else if (it.Pinned && (active || hover)) {
      const TAlphaColor pin = ColorWithAlpha(c.FGMuted, 0.45f);
      StrokeLine(p, cc + QPointF(0, -4), cc + QPointF(0, 3), pin, 1.5f, true);
      StrokeLine(p, cc + QPointF(-3, -4), cc + QPointF(3, -4), pin, 1.5f, true);
    }
    if (i < count - 1 && !active)
      StrokeLine(p, QPointF(x + w - 0.5, T + 10), QPointF(x + w - 0.5, T + H - 10), ColorWithAlpha(c.Border, 0.6f), 1,
                 false);
    x += w;
  }
  p.restore();

  if (a > 0) {
    FillRoundRect(p, QRectF(QPointF(R.left(), T), QPointF(R.left() + a, T + H)), 0, c.BGSubtle);
    FillRoundRect(p, QRectF(QPointF(R.right() - a, T), QPointF(R.right(), T + H)), 0, c.BGSubtle);
    const float m = T + H / 2;
    const float l = float(R.left()), r = float(R.right());
    StrokeLine(p, QPointF(l + 0.58 * a, m - 5), QPointF(l + 0.28 * a, m), c.FGSubtle, 1.5f, true);
    StrokeLine(p, QPointF(l + 0.28 * a, m), QPointF(l + 0.58 * a, m + 5), c.FGSubtle, 1.5f, true);
    StrokeLine(p, QPointF(r - 0.58 * a, m - 5), QPointF(r - 0.28 * a, m), c.FGSubtle, 1.5f, true);
    StrokeLine(p, QPointF(r - 0.28 * a, m), QPointF(r - 0.58 * a, m + 5), c.FGSubtle, 1.5f, true);
  }
  FillRoundRect(p, QRectF(QPointF(R.left(), T + H), QPointF(R.right(), R.bottom())), 0, c.BG);
  PaintFocusRing(p, R, 0);
}

// ---- keys and mouse --------------------------------------------------------------

void TUIPageControl::keyPressEvent(QKeyEvent* AEvent) {
  // The base class sees the key first. Accepting the handled keys below keeps them from passing on
  // to the parent.
  TUIBaseComponent::keyPressEvent(AEvent);
  const int count = int(FItems.size());
  if (count == 0) return;
  switch (AEvent->key()) {
    case Qt::Key_End:
      AEvent->accept();
      for (int i = count - 1; i >= 0; --i)
        if (FItems[i].TabVisible) {
          SetActiveTabIndex(i);
          break;
        }
      break;
    case Qt::Key_Home: {
      AEvent->accept();
      const int first = FirstVisibleTab();
      if (first >= 0) SetActiveTabIndex(first);
      break;
    }
    case Qt::Key_Left:
    case Qt::Key_Right: {
      AEvent->accept();
      const int step = AEvent->key() == Qt::Key_Left ? -1 : 1;
      // With no active tab the walk starts from tab 0.
      int i = std::max(FActiveTabIndex, 0);
      for (int n = 0; n < count - 1; ++n) {
        // The added count keeps the remainder from being negative: with four tabs, Left from 0
        // gives (-1 + 4) % 4 = 3. At most count - 1 steps are tried, so the walk skips hidden tabs
        // and ends before it returns to its start.
        i = ((i + step) % count + count) % count;
        if (FItems[i].TabVisible) {
          SetActiveTabIndex(i);
          break;
        }
      }
      break;
    }
    default: break;
  }
}

void TUIPageControl::mousePressEvent(QMouseEvent* AEvent) {
  int px = qRound(AEvent->position().x()), py = qRound(AEvent->position().y());
  // Converts to the logical units of the strip's geometry; hit tests on raw pixels would miss on a
  // scaled display.
  UnscaleXY(px, py);
  const float x = float(px), y = float(py);
  TUIBaseComponent::mousePressEvent(AEvent);
  if (AEvent->button() != Qt::LeftButton) return;
  const float a = ScrollArrowWidth();
  // Arrows are tested first, since scrolled tabs may lie beneath them.
  const bool arrows = NeedsScrollArrows() && y <= FTabBarHeight;
  if (arrows && x < a) {
    ScrollStripTo(FScrollOffset - 140);
    return;
  }
  if (arrows && x >= StripWidth() - a) {
    ScrollStripTo(FScrollOffset + 140);
    return;
  }
  // Tested before the tab, which contains the button. The return after CloseTab matters as well:
  // the next tab may have slid under the mouse and would be selected.
  const int close = CloseButtonAtPoint(x, y);
  if (close >= 0) {
    CloseTab(close);
    return;
  }
  const int tab = TabAtPoint(x, y);
  if (tab >= 0) SetActiveTabIndex(tab);
}

// The caption's room: inside its tab and inside the part of the strip that
// shows, so that a tab at the strip's edge ends in an ellipsis, not mid-letter.
QRectF TUIPageControl::CaptionRect(int AIndex) const {
  if (!ValidIndex(AIndex)) return QRectF();
  const float x = TabLeft(AIndex), w = TabWidth(AIndex), a = ScrollArrowWidth();
  // Without arrows, a tab from 0 to 126 gives its caption 14 to 94. For a tab scrolled out of view
  // the right end falls left of the start; the larger value below makes the width 0.
  const float left = std::max(x + 14, a), right = std::min(x + w - 32, StripWidth() - a);
  return QRectF(QPointF(left, 0), QPointF(std::max(left, right), float(FTabBarHeight)));
}

bool TUIPageControl::CaptionCut(int AIndex) const {
  if (!ValidIndex(AIndex)) return false;
  // Has to be the font DrawComponent uses, as semibold text may be cut where regular text fits.
  const QFont font = CaptionFont(AIndex == FActiveTabIndex);
  return !TextFits(FItems[AIndex].Caption, CaptionRect(AIndex).width(), font);
}

void TUIPageControl::mouseMoveEvent(QMouseEvent* AEvent) {
  int px = qRound(AEvent->position().x()), py = qRound(AEvent->position().y());
  UnscaleXY(px, py);
  TUIBaseComponent::mouseMoveEvent(AEvent);
  const int close = CloseButtonAtPoint(float(px), float(py));
  const int tab = TabAtPoint(float(px), float(py));
  bool changed = false;
  for (int i = 0; i < int(FItems.size()); ++i) {
    TUIPageTabItem& it = FItems[i];
    if (it.CloseHover != (i == close) || it.TabHover != (i == tab)) changed = true;
    // At most one tab carries each flag; all are rewritten so that the tab just left is cleared,
    // and a repaint follows only if something differed.
    it.CloseHover = i == close;
    it.TabHover = i == tab;
  }
  // A caption cut to its tab shows whole as the hint.
  const QString hint = tab >= 0 && close < 0 && CaptionCut(tab) ? FItems[tab].Caption : QString();
  if (toolTip() != hint) setToolTip(hint);
  if (changed) update();
}

void TUIPageControl::leaveEvent(QEvent* AEvent) {
  TUIBaseComponent::leaveEvent(AEvent);
  bool changed = false;
  for (TUIPageTabItem& it : FItems) {
    changed = changed || it.CloseHover || it.TabHover;
    it.CloseHover = it.TabHover = false;
  }
  if (changed) update();
}

void TUIPageControl::wheelEvent(QWheelEvent* AEvent) {
  TUIBaseComponent::wheelEvent(AEvent);
  // Only over the strip: wheel steps that a page left unused bubble up here.
  if (!NeedsScrollArrows() || PixelsToLogical(qRound(AEvent->position().y())) > FTabBarHeight) return;
  const int delta = AEvent->angleDelta().y();
  if (delta == 0) return;
  AEvent->accept();
  // A wheel notch is 120 units in Qt and moves the strip by 140, as a click on an arrow does.
  // Finer steps scale: -60 moves it 70 to the right.
  ScrollStripTo(FScrollOffset - delta / 120.0f * 140);
}

// ---- accessibility ---------------------------------------------------------------

void TUIPageControl::GetAccInfo(TUIAccInfo& AInfo) { AInfo.Role = TUIAccRole::arTab; }

// Counts visible tabs, so the item indices of the accessibility calls differ from tab indices;
// NthVisible translates them.
int TUIPageControl::AccItemCount() { return FShowTabs ? PageCount() : 0; }

namespace {
// Strip index of the n-th visible tab, -1 when there is none.
int NthVisible(const std::vector<TUIPageTabItem>& AItems, int N) {
  if (N < 0) return -1;
  // N goes down only at visible tabs, as the test stops early at hidden ones. With tab 1 of three
  // hidden, item 1 is tab 2.
  for (int i = 0; i < int(AItems.size()); ++i)
    if (AItems[i].TabVisible && N-- == 0) return i;
  return -1;
}
}  // namespace

void TUIPageControl::GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) {
  if (!FShowTabs) return;
  const int i = NthVisible(FItems, AIndex);
  if (i < 0) return;
  AInfo.Role = TUIAccRole::arTabItem;
  AInfo.Name = FItems[i].Caption;
  AInfo.Actions.Include(TUIAccAction::aaSelect);
  const float left = TabLeft(i);
  AInfo.Bounds = QRectF(QPointF(left, 0), QPointF(left + TabWidth(i), FTabBarHeight));
  if (i == FActiveTabIndex) {
    AInfo.States.Include(TUIAccState::asSelected);
    // The strip has one focus for all tabs, so it is reported on the selected one.
    if (Focused()) AInfo.States.Include(TUIAccState::asFocused);
  }
}

bool TUIPageControl::AccItemDoAction(int AIndex, TUIAccAction AAction, const QString&) {
  if (AAction != TUIAccAction::aaSelect || !FShowTabs) return false;
  const int i = NthVisible(FItems, AIndex);
  if (i < 0) return false;
  // Takes the same way as a click, including the transition and OnTabChange; selecting the active
  // tab again also returns true.
  SetActiveTabIndex(i);
  return true;
}
