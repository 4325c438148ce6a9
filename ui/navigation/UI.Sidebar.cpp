/*
 * Paints and drives a vertical navigation bar whose rows and group headings live in one flat list,
 * so a row's place is always the summed heights of the rows before it. Mouse, keyboard and
 * accessibility input mostly end in ClickItem, which reports the click and then either makes the
 * row active or toggles a flyout with its sub-items. The flyout is a second widget, a sibling of
 * the bar, which may open a child panel for nested entries. A choice in a panel runs back through
 * OnSelect to FlyoutSelect. Handlers may free the widgets, so QPointer guards stand around the
 * callbacks.
 */
#include "UI.Sidebar.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "UI.AppMessages.h"
#include "UI.Containers.h"
#include "UI.Fonts.h"
#include "UI.Material.Qt.h"
#include "UI.Theme.h"

// Stroked in currentColor, so DrawSvg can tint it with the colour it is given. It serves twice: as
// the toggle glyph of a collapsed sidebar and as the mark of flyout entries that have children.
const QString UISidebarChevronSvg = QStringLiteral(
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" "
    "stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"><polyline points=\"9 18 15 12 9 6\"/></svg>");

namespace {

TAlphaColor Alpha(TAlphaColor C, float A) { return ColorWithAlpha(C, A); }

// Baseline that centres a line of the font on cy.
qreal CentredBaseline(const QFont& AFont, qreal ACy) {
  // The glyph box runs from baseline minus ascent to baseline plus descent, so its middle lies
  // (ascent - descent) / 2 above the baseline. With ascent 12, descent 4 and centre 20 the
  // baseline is 24 and the text spans 12 to 28.
  const QFontMetricsF fm(AFont);
  return ACy + (fm.ascent() - fm.descent()) / 2;
}

// Searches depth first through all nesting levels. Separators have an empty ID, so an empty AID
// would match the first of them; HoldsActive therefore tests for an empty active ID before it
// calls this.
bool TreeHolds(const TUISidebarSubItems& AItems, const QString& AID) {
  for (const TUISidebarSubItem& s : AItems)
    if (s.ID == AID || TreeHolds(s.Children, AID)) return true;
  return false;
}

// The painter's state is saved and restored, so the missing pen and the brush set here do not leak
// into the drawing that follows in the same paint pass.
void FillDot(QPainter& p, const QPointF& C, qreal R, TAlphaColor AColor) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(AColor));
  p.drawEllipse(C, R, R);
  p.restore();
}

// Whole notches of 120 out of wheel deltas; small touchpad steps add up.
int TakeNotches(int& ARest, int ADelta) {
  // Integer division cuts toward zero, so the rest keeps the sign of the movement. A rest of 100
  // plus a delta of 50 gives one notch and leaves 30; a total of -130 gives -1 and leaves -10.
  const int total = ARest + ADelta;
  const int notches = total / 120;
  ARest = total - notches * 120;
  return notches;
}

}  // namespace

// =================================================================================
// TUISidebar
// =================================================================================

TUISidebar::TUISidebar(QWidget* AParent) : TUIBaseComponent(AParent) {
  setMouseTracking(true);
  FCollapseAnim = std::make_unique<TUIAnimation>(240.0f, 56.0f, 280, TUIEasing::aeEaseInOutQuad);
  // Each animation step changes the real widget width, which also runs resizeEvent. FWidthValue
  // keeps the unrounded logical width, from which TextFade works out how visible the texts are.
  FCollapseAnim->SetOnUpdate([this](float v) {
    FWidthValue = v;
    resize(LogicalToPixels(v), height());
    update();
  });
  FScrollTimer = CreateTicker();
  // The ticker only serves the fading of the scroll bar. It starts disabled and is handed to
  // ScrollBarShow whenever the bar should appear; a repaint follows only if the tick asks for one.
  FScrollTimer->SetInterval(50);
  FScrollTimer->SetEnabled(false);
  FScrollTimer->SetOnTick([this](IUITicker* t) {
    bool repaint = false;
    ScrollBarTick(FScrollBar, t, repaint);
    if (repaint) update();
  });
  resize(240, height());
  ApplyAlign(this, TUIAlign::alLeft);
}

// The callbacks of the animation and the ticker capture this, so both are dropped here while the
// sidebar is still whole. The flyout is closed before it is deleted, because closing may hand the
// keyboard back to this object.
TUISidebar::~TUISidebar() {
  MaterialDetachSurface(this);
  CloseFlyout();
  // The panel's parent widget is the sidebar's own parent, not the sidebar, so Qt would not delete
  // it together with the sidebar.
  delete FFlyout.data();
  FCollapseAnim.reset();
  if (FScrollTimer) FScrollTimer->SetEnabled(false);
  FScrollTimer.reset();
}

// ---- items -----------------------------------------------------------------------

int TUISidebar::IndexOf(const QString& AID) const {
  // A linear search that returns the first match, or -1. With duplicate IDs the setters that go
  // through here reach only the first row.
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].ID == AID) return static_cast<int>(i);
  return -1;
}

TUISidebarItem TUISidebar::Item(int AIndex) const {
  if (AIndex < 0 || AIndex >= ItemCount()) return {};
  return FItems[AIndex];
}

// A heading is an ordinary entry of FItems without an ID. Membership is by position alone: rows
// added after it belong to it until the next heading, which is how NavigableGroup finds the group
// of a row.
void TUISidebar::AddGroup(const QString& ALabel) {
  TUISidebarItem it;
  it.Label_ = ALabel;
  it.GroupLabel = ALabel;
  it.IsGroup = true;
  FItems.push_back(it);
  update();
}

void TUISidebar::AddItem(const QString& AID, const QString& ALabel, const QString& AIconSvg) {
  TUISidebarItem it;
  it.ID = AID;
  it.Label_ = ALabel;
  it.IconSvg = AIconSvg;
  FItems.push_back(it);
  update();
}

void TUISidebar::AddSubItem(const QString& AParentID, const QString& ASubID, const QString& ASubLabel,
                            const QString& AIconSvg) {
  const int i = IndexOf(AParentID);
  if (i >= 0) {
    TUISidebarSubItem s;
    s.ID = ASubID;
    s.Label_ = ASubLabel;
    s.IconSvg = AIconSvg;
    // ShowItems hands the panel a copy of this list, so a flyout that is already open keeps its
    // old entries and shows the new one when it is next opened.
    FItems[i].SubItems.append(s);
  }
  update();
}

void TUISidebar::AddSubSeparator(const QString& AParentID) {
  const int i = IndexOf(AParentID);
  if (i >= 0) {
    TUISidebarSubItem s;
    s.IsSeparator = true;
    FItems[i].SubItems.append(s);
  }
  update();
}

// Adds a third level under the first sub-item with that ID. An unknown parent or sub-item leaves
// everything unchanged, without a report to the caller.
void TUISidebar::AddNestedSubItem(const QString& AParentID, const QString& ASubID, const QString& ANestedID,
                                  const QString& ANestedLabel, const QString& AIconSvg) {
  const int i = IndexOf(AParentID);
  if (i < 0) return;
  TUISidebarSubItems& subs = FItems[i].SubItems;
  for (TUISidebarSubItem& s : subs) {
    if (s.ID != ASubID) continue;
    TUISidebarSubItem n;
    n.ID = ANestedID;
    n.Label_ = ANestedLabel;
    n.IconSvg = AIconSvg;
    s.Children.append(n);
    return;
  }
}

void TUISidebar::RemoveItem(const QString& AID) {
  // The search runs from the end, so of several rows with the same ID the last one goes. The
  // active ID is cleared below only if it names the row itself, not one of its sub-items.
  int idx = -1;
  for (int i = ItemCount() - 1; i >= 0; --i)
    if (FItems[i].ID == AID) {
      idx = i;
      break;
    }
  if (idx < 0) return;
  FItems.erase(FItems.begin() + idx);
  if (idx == FFlyoutParentIdx) CloseFlyout();
  // Indexes below the removed row keep naming the same rows.
  auto shift = [idx](int& AIndex) {
    if (AIndex == idx)
      AIndex = -1;
    else if (AIndex > idx)
      --AIndex;
  };
  // Both stored indexes are moved after the erase. If row 2 goes, a hover on row 5 becomes 4, a
  // hover on row 2 becomes -1 and one on row 1 stays as it is.
  shift(FFlyoutParentIdx);
  shift(FHoverIndex);
  if (FActiveItemID == AID) FActiveItemID.clear();
  update();
}

void TUISidebar::ClearItems() {
  FItems.clear();
  // Set here as well, because CloseFlyout returns early when no panel is showing and would then
  // leave the old index standing.
  FFlyoutParentIdx = -1;
  FHoverIndex = -1;
  CloseFlyout();
  update();
}

void TUISidebar::SetItemEnabled(const QString& AID, bool AEnabled) {
  const int i = IndexOf(AID);
  if (i < 0) return;
  FItems[i].Enabled = AEnabled;
  update();
}

void TUISidebar::SetItemVisible(const QString& AID, bool AVisible) {
  const int i = IndexOf(AID);
  if (i < 0) return;
  FItems[i].Visible = AVisible;
  update();
}

void TUISidebar::SetItemBadge(const QString& AID, int ABadge) {
  const int i = IndexOf(AID);
  if (i < 0) return;
  FItems[i].Badge = ABadge;
  update();
}

// ---- queries ---------------------------------------------------------------------

int TUISidebar::NavigableCount() const {
  // Counts disabled rows too, unlike IsNavigable, which the arrow keys use. The three lookups
  // below apply the same filter, so their indexes run from 0 to this count minus 1.
  return static_cast<int>(
      std::count_if(FItems.begin(), FItems.end(), [](const TUISidebarItem& it) { return !it.IsGroup && it.Visible; }));
}

QString TUISidebar::NavigableID(int AIndex) const {
  int k = 0;
  // The counter moves only for rows that pass the first two tests, thanks to the short circuit.
  // For a heading, row A, a hidden row B and row C, index 1 gives the ID of C.
  for (const TUISidebarItem& it : FItems)
    if (!it.IsGroup && it.Visible && k++ == AIndex) return it.ID;
  return {};
}

QString TUISidebar::NavigableLabel(int AIndex) const {
  int k = 0;
  for (const TUISidebarItem& it : FItems)
    if (!it.IsGroup && it.Visible && k++ == AIndex) return it.Label_;
  return {};
}

QString TUISidebar::NavigableGroup(int AIndex) const {
  int k = 0;
  QString group;
  for (const TUISidebarItem& it : FItems) {
    // The heading is remembered whether it is visible or not, so rows under a hidden heading still
    // report its label. Rows before the first heading report an empty group.
    if (it.IsGroup) {
      group = it.GroupLabel;
      continue;
    }
    if (it.Visible && k++ == AIndex) return group;
  }
  return {};
}

QRect TUISidebar::ItemScreenRect(const QString& AID) const {
  const int i = IndexOf(AID);
  if (i < 0 || !FItems[i].Visible) return {};
  // Without a created window there is no screen position to map to, so the answer is an empty
  // rectangle, the same as for an unknown or hidden row.
  if (!window()->testAttribute(Qt::WA_WState_Created)) return {};
  const QRectF r = RowRect(i);
  const QPoint tl = mapToGlobal(QPoint(LogicalToPixels(r.left()), LogicalToPixels(r.top())));
  // Both corners are converted to pixels on their own and the size is their difference, so
  // rounding at fractional scales cannot part the rectangle from the edges of the row.
  const QPoint br = mapToGlobal(QPoint(LogicalToPixels(r.right()), LogicalToPixels(r.bottom())));
  return QRect(tl, QSize(br.x() - tl.x(), br.y() - tl.y()));
}

// True only for a row with the active entry somewhere below it; the row's own ID is not compared.
// Callers that want either case test both.
bool TUISidebar::HoldsActive(const TUISidebarItem& AItem) const {
  return !FActiveItemID.isEmpty() && TreeHolds(AItem.SubItems, FActiveItemID);
}

QString TUISidebar::ActiveParentItemID() const {
  if (FActiveItemID.isEmpty()) return {};
  for (const TUISidebarItem& it : FItems)
    if (!it.IsGroup && HoldsActive(it)) return it.ID;
  return {};
}

// ---- properties ------------------------------------------------------------------

void TUISidebar::SetCollapsed(bool AValue) {
  if (FCollapsed == AValue) return;
  // The state flips at once while the width follows through the animation. During the movement the
  // toggle glyph is therefore already the new one, and the texts still fade with the width.
  FCollapsed = AValue;
  // The flyout is placed against the sidebar's right edge once, when it opens, so it would stay
  // behind when that edge moves.
  CloseFlyout();
  FCollapseAnim->PlayTo(AValue ? FCollapsedWidth : FExpandedWidth);
}

bool TUISidebar::CollapseAnimating() const { return FCollapseAnim && FCollapseAnim->Running(); }

void TUISidebar::SetShowToggleButton(bool AValue) {
  if (FShowToggleButton == AValue) return;
  FShowToggleButton = AValue;
  update();
}

void TUISidebar::SetActiveItemID(const QString& AValue) {
  if (FActiveItemID == AValue) return;
  FActiveItemID = AValue;
  update();
}

void TUISidebar::SetAvatarInitials(const QString& AValue) {
  FAvatarInitials = AValue;
  // The avatar takes 64 units of the scrolled content when there are initials and none otherwise.
  // ItemsTop and ContentHeight both add this value, which keeps drawing, hit tests and scroll
  // range in step.
  FAvatarOffset = AValue.isEmpty() ? 0 : 64;
  update();
}

void TUISidebar::SetAvatarColor(TAlphaColor AValue) {
  if (FAvatarColor == AValue) return;
  FAvatarColor = AValue;
  update();
}

void TUISidebar::SetTitle(const QString& AValue) {
  if (FTitle == AValue) return;
  FTitle = AValue;
  update();
}

void TUISidebar::SetSubtitle(const QString& AValue) {
  if (FSubtitle == AValue) return;
  FSubtitle = AValue;
  update();
}

void TUISidebar::SetUseMaterial(bool AValue) {
  if (FUseMaterial == AValue) return;
  FUseMaterial = AValue;
  MaterialAttachSurface(this, FUseMaterial);
  update();
}

bool TUISidebar::IsOpaque() const { return MaterialSurfaceActive(const_cast<TUISidebar*>(this)); }

void TUISidebar::ThemeChanged() { MaterialAttachSurface(this, FUseMaterial); }

void TUISidebar::resizeEvent(QResizeEvent* AEvent) {
  TUIBaseComponent::resizeEvent(AEvent);
  MaterialAttachSurface(this, FUseMaterial);
}

void TUISidebar::showEvent(QShowEvent* AEvent) {
  TUIBaseComponent::showEvent(AEvent);
  MaterialAttachSurface(this, FUseMaterial);
}

// ---- layout ----------------------------------------------------------------------

int TUISidebar::BandTop() const { return FShowToggleButton ? 48 : 8; }

int TUISidebar::TitleBand() const { return (FTitle.isEmpty() && FSubtitle.isEmpty()) ? 0 : 40; }

int TUISidebar::RowHeight(int AIndex) const {
  const TUISidebarItem& it = FItems[AIndex];
  if (!it.Visible) return 0;
  return it.IsGroup ? 36 : 40;
}

// Everything but the toggle button scrolls. With the button, an avatar and a title the first row
// starts at 48 + 64 + 40 = 152, and at 52 once the list is scrolled by 100.
int TUISidebar::ItemsTop() const { return BandTop() + FAvatarOffset + TitleBand() - FScrollOffset; }

// Must use the same heights and the same start as ItemAtY and DrawComponent, or clicks would land
// on other rows than the painted ones. Headings span the full width; item rows keep 12 units free
// on each side. Hidden or invalid rows give a null rectangle.
QRectF TUISidebar::RowRect(int AIndex) const {
  if (AIndex < 0 || AIndex >= ItemCount() || !FItems[AIndex].Visible) return {};
  int y = ItemsTop();
  for (int i = 0; i < AIndex; ++i) y += RowHeight(i);
  const float w = PixelsToLogical(width());
  if (FItems[AIndex].IsGroup) return QRectF(QPointF(0, y), QPointF(w, y + 36));
  return QRectF(QPointF(12, y), QPointF(w - 12, y + 40));
}

int TUISidebar::ContentHeight() const {
  // The extra 8 units are a margin under the last row. Hidden rows have height 0 and so add
  // nothing to the scroll range.
  int h = BandTop() + FAvatarOffset + TitleBand() + 8;
  for (int i = 0; i < ItemCount(); ++i) h += RowHeight(i);
  return h;
}

int TUISidebar::ViewportHeight() const {
  int px = height();
  // A strip of children docked at the bottom stays out of the scrolled list.
  for (QObject* o : children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // isHidden reports only an explicit hide, so a docked child counts even before the window is
    // first shown.
    if (w && !w->isHidden() && AlignOf(w) == TUIAlign::alBottom) px -= w->height();
  }
  return std::max(0, RoundHalfEven(PixelsToLogical(px)));
}

int TUISidebar::MaxScrollOffset() const { return std::max(0, ContentHeight() - ViewportHeight()); }

// Returns only rows that can be used: headings, disabled rows, gaps and the area covered by docked
// children all give -1. The press and hover handlers rely on this and do not test for disabled
// rows themselves.
int TUISidebar::ItemAtY(float AY) const {
  if (AY >= ViewportHeight()) return -1;
  int y = ItemsTop();
  for (int i = 0; i < ItemCount(); ++i) {
    const int h = RowHeight(i);
    if (h == 0) continue;
    if (AY >= y && AY < y + h) return (FItems[i].IsGroup || !FItems[i].Enabled) ? -1 : i;
    y += h;
  }
  return -1;
}

bool TUISidebar::IsNavigable(int AIndex) const {
  if (AIndex < 0 || AIndex >= ItemCount()) return false;
  const TUISidebarItem& it = FItems[AIndex];
  return !it.IsGroup && it.Visible && it.Enabled;
}

// The index alone is not enough, because the panel can hide itself, for instance on Escape, and
// then FFlyoutParentIdx still names the old row. The visibility test makes such a leftover
// harmless.
bool TUISidebar::IsFlyoutOpenFor(int AIndex) const {
  return AIndex >= 0 && FFlyoutParentIdx == AIndex && FFlyout && !FFlyout->isHidden();
}

float TUISidebar::TextFade() const {
  // Equal widths leave nothing to fade between: texts follow the state.
  if (FExpandedWidth == FCollapsedWidth) return FCollapsed ? 0.0f : 1.0f;
  // Maps the running width to 0..1 and then makes the texts vanish before the bar is fully narrow.
  // Between 56 and 240 a width of 148 gives t = 0.5 and a fade of 0.575; below about t = 0.07 it
  // is 0, above about 0.82 it is 1.
  const float t = (FWidthValue - FCollapsedWidth) / float(FExpandedWidth - FCollapsedWidth);
  return std::clamp(t * 1.35f - 0.1f, 0.0f, 1.0f);
}

// ---- interaction -----------------------------------------------------------------

void TUISidebar::ShowScrollBar() { ScrollBarShow(FScrollBar, FScrollTimer.get()); }

void TUISidebar::ScrollTo(int AOffset) {
  AOffset = std::clamp(AOffset, 0, MaxScrollOffset());
  if (AOffset == FScrollOffset) return;
  FScrollOffset = AOffset;
  update();
}

// The zones are tested from the top layer down: scroll bar, toggle button, avatar, rows. The
// button does not move with the list, so it has to win over rows that are scrolled beneath it.
void TUISidebar::mousePressEvent(QMouseEvent* AEvent) {
  TUIBaseComponent::mousePressEvent(AEvent);
  if (AEvent->button() != Qt::LeftButton) return;
  const float x = AEvent->position().x() / ScaleFactor(), y = AEvent->position().y() / ScaleFactor();
  const float w = PixelsToLogical(width());
  if (Scrollable() && ScrollBarHitTest(RoundHalfEven(w), RoundHalfEven(x), 4, 3)) {
    FScrollBar.Dragging = true;
    FScrollBar.DragStartY = RoundHalfEven(y);
    FScrollBar.DragStartPos = FScrollOffset;
    ShowScrollBar();
    CloseFlyout();
    return;
  }
  if (FShowToggleButton && y >= 0 && y < 40) {
    CloseFlyout();
    SetCollapsed(!FCollapsed);
    return;
  }
  // The avatar scrolls with the rows, so its band is shifted by the offset, unlike the band of the
  // toggle button.
  const int avatarTop = BandTop() - FScrollOffset;
  if (!FAvatarInitials.isEmpty() && y >= avatarTop && y < avatarTop + 52) {
    CloseFlyout();
    if (OnAvatarClick) OnAvatarClick(this);
    return;
  }
  const int i = ItemAtY(y);
  if (i >= 0)
    ClickItem(i);
  else
    CloseFlyout();
}

void TUISidebar::mouseMoveEvent(QMouseEvent* AEvent) {
  TUIBaseComponent::mouseMoveEvent(AEvent);
  const float x = AEvent->position().x() / ScaleFactor(), y = AEvent->position().y() / ScaleFactor();
  if (FScrollBar.Dragging) {
    if (Scrollable()) {
      const int vh = ViewportHeight();
      const double track = vh - 8;
      const double thumb = std::max(32.0, track * vh / std::max(1, ContentHeight()));
      // Pointer travel is scaled by scroll range over free thumb travel, counted from where the
      // drag began, so rounding does not add up. With a viewport of 400 and content of 800 the
      // track is 392 and the thumb 196; moving 49 units scrolls by 49 * 400 / 196 = 100.
      const int pos = FScrollBar.DragStartPos +
                      RoundHalfEven((RoundHalfEven(y) - FScrollBar.DragStartY) * double(MaxScrollOffset()) /
                                    std::max(1.0, track - thumb));
      FScrollOffset = std::clamp(pos, 0, MaxScrollOffset());
      update();
    }
    // While the thumb is dragged the row hover is left alone, even if the pointer strays over the
    // rows.
    return;
  }
  const bool barHover = Scrollable() && x >= PixelsToLogical(width()) - 12;
  bool changed = false;
  if (barHover != FScrollBarHover) {
    FScrollBarHover = barHover;
    if (barHover) ShowScrollBar();
    changed = true;
  }
  const int h = ItemAtY(y);
  if (h != FHoverIndex) {
    FHoverIndex = h;
    changed = true;
  }
  if (changed) update();
}

void TUISidebar::mouseReleaseEvent(QMouseEvent* AEvent) {
  TUIBaseComponent::mouseReleaseEvent(AEvent);
  if (FScrollBar.Dragging) {
    FScrollBar.Dragging = false;
    ShowScrollBar();
  }
}

void TUISidebar::wheelEvent(QWheelEvent* AEvent) {
  if (!Scrollable()) {
    TUIBaseComponent::wheelEvent(AEvent);
    return;
  }
  const int notches = TakeNotches(FWheelRest, AEvent->angleDelta().y());
  // One notch scrolls 36 units and a positive delta moves toward the top: from offset 100 one
  // notch up leads to 64. Partial notches wait in FWheelRest.
  FScrollOffset = std::clamp(FScrollOffset - notches * 36, 0, MaxScrollOffset());
  ShowScrollBar();
  update();
  AEvent->accept();
}

void TUISidebar::keyPressEvent(QKeyEvent* AEvent) {
  const bool onRow = FHoverIndex >= 0 && FHoverIndex < ItemCount();
  // Only a usable row with sub-items counts as a group here; group headings are a different thing
  // and never pass IsNavigable.
  const bool group = onRow && !FItems[FHoverIndex].SubItems.isEmpty() && IsNavigable(FHoverIndex);
  switch (AEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      TUIBaseComponent::keyPressEvent(AEvent);
      // A row with sub-items opens with the keyboard in its first entry.
      if (group)
        EnterFlyout(FHoverIndex);
      else if (onRow)
        ClickItem(FHoverIndex);
      break;
    case Qt::Key_Right:
      if (group) EnterFlyout(FHoverIndex);
      break;
    case Qt::Key_Left:
      if (onRow && IsFlyoutOpenFor(FHoverIndex)) CloseFlyout();
      break;
    case Qt::Key_Up: MoveHover(-1); break;
    case Qt::Key_Down: MoveHover(+1); break;
    case Qt::Key_Home:
      FHoverIndex = -1;
      MoveHover(+1);
      break;
    case Qt::Key_End:
      FHoverIndex = ItemCount();
      MoveHover(-1);
      break;
    default: TUIBaseComponent::keyPressEvent(AEvent); return;
  }
  AEvent->accept();
}

// Moves the keyboard row by one step in the given direction, passing over headings, hidden and
// disabled rows, and stops at the ends without wrapping. When nothing is left in that direction
// the hover stays as it was. The mouse and the keys share FHoverIndex.
void TUISidebar::MoveHover(int ADelta) {
  int h = FHoverIndex;
  if (h >= 0 && h < ItemCount() && !IsNavigable(h)) h = -1;
  const int active = FActiveItemID.isEmpty() ? -1 : IndexOf(FActiveItemID);
  // With no row hovered, a downward move lands on the active row itself, if that is a usable
  // top-level row, instead of searching from the start.
  if (h == -1 && ADelta > 0 && IsNavigable(active)) {
    h = active;
  } else {
    do {
      h += ADelta;
      if (h < 0 || h >= ItemCount()) return;
    } while (!IsNavigable(h));
  }
  FHoverIndex = h;
  const QRectF r = RowRect(h);
  // Scrolls just far enough to show the whole row. A top of -12 lowers the offset by 12; a bottom
  // of 520 in a viewport of 480 raises it by 40.
  if (r.top() < 0)
    FScrollOffset = std::max(0, FScrollOffset + int(std::floor(r.top())));
  else if (r.bottom() > ViewportHeight())
    FScrollOffset = std::min(MaxScrollOffset(), FScrollOffset + int(std::ceil(r.bottom())) - ViewportHeight());
  update();
  UIAccNotify(this, TUIAccNotifyKind::anFocus);
}

void TUISidebar::ClickItem(int AIndex) {
  if (AIndex < 0 || AIndex >= ItemCount()) return;
  if (FItems[AIndex].IsGroup) return;
  // A copy, because the handler called below may change FItems and so leave a reference into it
  // dangling.
  const TUISidebarItem it = FItems[AIndex];
  // The clicked fields are filled before OnItemClick, which passes only the sidebar, so the
  // handler reads from them what was clicked.
  FClickedItemID = it.ID;
  FClickedItemLabel = it.Label_;
  FClickedItemHasSubItems = !it.SubItems.isEmpty();
  QPointer<TUISidebar> self(this);
  if (OnItemClick) OnItemClick(this);
  // The handler may rebuild the list or free the sidebar.
  if (!self || AIndex >= ItemCount() || FItems[AIndex].ID != it.ID) return;
  if (it.SubItems.isEmpty()) {
    CloseFlyout();
    // Clicking the row that is already active still raises OnItemClick above, but not OnChange or
    // the selection notice.
    if (it.ID != FActiveItemID) {
      FActiveItemID = it.ID;
      update();
      if (OnChange) OnChange(this);
      if (!self) return;
      UIAccNotify(this, TUIAccNotifyKind::anSelection);
    }
    return;
  }
  // A row with sub-items works as a toggle and never becomes active itself; only its leaves do.
  // Callers that want a definite open or closed state must ask IsFlyoutOpenFor first.
  if (IsFlyoutOpenFor(AIndex))
    CloseFlyout();
  else
    OpenFlyout(AIndex);
}

void TUISidebar::OpenFlyout(int AIndex) {
  QWidget* parent = parentWidget();
  if (!parent) return;
  if (!FFlyout) {
    // Created on first use and then kept for all rows. The callback holds a guarded pointer, since
    // the panel is a separate widget and could outlive the sidebar.
    FFlyout = new TUIFlyoutPanel(this, parent);
    QPointer<TUISidebar> self(this);
    FFlyout->OnSelect = [self](const QString& AID) {
      if (self) self->FlyoutSelect(AID);
    };
  }
  // Needed when the sidebar has been moved to another parent, as positions are given in the
  // parent's coordinates. Qt hides a widget whose parent changes, so the visibility below must be
  // read after this step.
  if (FFlyout->parentWidget() != parent) FFlyout->setParent(parent);
  const TUISidebarSubItems items = FItems[AIndex].SubItems;
  const int h = LogicalToPixels(items.size() * 36 + 16);
  const int x = this->x() + width() + LogicalToPixels(4);
  int y = this->y() + LogicalToPixels(RowRect(AIndex).top());
  // A panel that would run past the bottom of the parent is pushed up, but not above 0. For a
  // parent of 600 pixels, a panel of 200 wanted at 450 ends up at 400.
  if (y + h > parent->height()) y = std::max(0, parent->height() - h);
  // If the panel is already open for another row, the fade is skipped, so it changes its content
  // without blinking.
  const bool shown = !FFlyout->isHidden();
  FFlyout->setGeometry(x, y, 188, h);
  FFlyout->ShowItems(items, FActiveItemID, shown);
  FFlyoutParentIdx = AIndex;
  update();
}

void TUISidebar::EnterFlyout(int AIndex) {
  // ClickItem toggles, so clicking a row whose flyout is already open would close it just when the
  // keyboard should go in.
  if (!IsFlyoutOpenFor(AIndex)) ClickItem(AIndex);
  // The click's handler may have rebuilt the list or freed the sidebar.
  if (IsFlyoutOpenFor(AIndex)) FFlyout->TakeKeys();
}

// Called by the panel while it hides with the keyboard focus. It needs FFlyoutParentIdx still set
// to put the hover back on the row that opened the panel, which is why CloseFlyout clears the
// index only after HideSelf.
void TUISidebar::KeysBackFromFlyout() {
  if (IsNavigable(FFlyoutParentIdx)) FHoverIndex = FFlyoutParentIdx;
  setFocus(Qt::OtherFocusReason);
  update();
  UIAccNotify(this, TUIAccNotifyKind::anFocus);
}

void TUISidebar::CloseFlyout() {
  if (!FFlyout || FFlyout->isHidden()) return;
  FFlyout->HideSelf();
  FFlyoutParentIdx = -1;
  update();
}

void TUISidebar::FlyoutSelect(const QString& ASubID) {
  CloseFlyout();
  // Repeated because CloseFlyout does nothing when the panel has already hidden itself. All state
  // is settled before the handlers run, and the guard between them covers an OnItemClick that
  // frees the sidebar.
  FFlyoutParentIdx = -1;
  FActiveItemID = ASubID;
  FClickedItemID = ASubID;
  FClickedItemLabel.clear();
  FClickedItemHasSubItems = false;
  for (const TUISidebarItem& it : FItems)
    for (const TUISidebarSubItem& s : it.SubItems)
      if (s.ID == ASubID) {
        FClickedItemLabel = s.Label_;
        break;
      }
  update();
  QPointer<TUISidebar> self(this);
  if (OnItemClick) OnItemClick(this);
  if (self && OnChange) OnChange(this);
}

// ---- accessibility ---------------------------------------------------------------

void TUISidebar::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arList;
  AInfo.Name = FTitle;
}

int TUISidebar::AccItemCount() {
  // Accessibility counts every visible row, headings included, so its indexes differ from those of
  // NavigableID. VisibleRow turns them back into positions in FItems.
  return static_cast<int>(
      std::count_if(FItems.begin(), FItems.end(), [](const TUISidebarItem& it) { return it.Visible; }));
}

namespace {
int VisibleRow(const std::vector<TUISidebarItem>& AItems, int AAccIndex) {
  if (AAccIndex < 0) return -1;
  int k = 0;
  for (std::size_t i = 0; i < AItems.size(); ++i)
    if (AItems[i].Visible && k++ == AAccIndex) return static_cast<int>(i);
  return -1;
}
}  // namespace

void TUISidebar::GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) {
  const int i = VisibleRow(FItems, AIndex);
  if (i < 0) return;
  const TUISidebarItem& it = FItems[i];
  AInfo.Name = it.Label_;
  AInfo.Bounds = RowRect(i);
  if (it.IsGroup) {
    AInfo.Role = TUIAccRole::arText;
    return;
  }
  AInfo.Role = TUIAccRole::arListItem;
  if (it.SubItems.isEmpty())
    AInfo.Actions.Include(TUIAccAction::aaSelect);
  else {
    AInfo.Actions.Include(TUIAccAction::aaExpand);
    AInfo.Actions.Include(TUIAccAction::aaCollapse);
  }
  if (IsFlyoutOpenFor(i)) AInfo.States.Include(TUIAccState::asExpanded);
  // A parent row reports itself as selected when the active entry lies in its flyout, in line with
  // the highlight it gets when painted.
  if (!FActiveItemID.isEmpty() && (it.ID == FActiveItemID || HoldsActive(it)))
    AInfo.States.Include(TUIAccState::asSelected);
  if (hasFocus() && i == FHoverIndex) AInfo.States.Include(TUIAccState::asFocused);
  if (!it.Enabled) AInfo.States.Include(TUIAccState::asDisabled);
}

bool TUISidebar::AccItemDoAction(int AIndex, TUIAccAction AAction, const QString&) {
  const int i = VisibleRow(FItems, AIndex);
  if (i < 0 || FItems[i].IsGroup || !FItems[i].Enabled) return false;
  switch (AAction) {
    case TUIAccAction::aaSelect: ClickItem(i); return true;
    case TUIAccAction::aaExpand:
      // The test turns the toggle in ClickItem into a one-way action: asking to expand an open row
      // leaves it open and still reports success. Collapse mirrors this.
      if (!IsFlyoutOpenFor(i)) ClickItem(i);
      return true;
    case TUIAccAction::aaCollapse:
      if (IsFlyoutOpenFor(i)) ClickItem(i);
      return true;
    default: return false;
  }
}

// ---- painting --------------------------------------------------------------------

void TUISidebar::DrawComponent(QPainter& p, const QRectF& R, float AOpacity) {
  const TUITokens t = Tokens();
  const TUIColorTokens& c = t.Color;
  const TUITypographyTokens& ty = t.Typography;
  const float W = R.width(), H = R.height();
  const int S = FScrollOffset;
  // The fade follows the animated width; below 0.01 the texts are skipped altogether instead of
  // being drawn practically transparent.
  const float f = TextFade();
  const bool texts = f > 0.01f;
  p.setRenderHint(QPainter::Antialiasing, true);

  FillRoundRect(p, R, 0, MaterialSurfaceColor(this, c.BGSubtle));
  FillRoundRect(p, QRectF(QPointF(W - 1, 0), QPointF(W, H)), 0, c.Border);

  if (FShowToggleButton) {
    const float cx = W / 2;
    if (!FCollapsed) {
      for (float y : {15.0f, 20.0f, 25.0f}) StrokeLine(p, QPointF(cx - 8, y), QPointF(cx + 8, y), c.FGSubtle, 1.8f, true);
    } else {
      DrawSvg(p, UISidebarChevronSvg, QRectF(QPointF(cx - 8, 11), QPointF(cx + 8, 29)), AOpacity, c.FGSubtle);
    }
  }

  const int B = BandTop();
  if (!FAvatarInitials.isEmpty()) {
    const TAlphaColor a = FAvatarColor ? FAvatarColor : c.Primary;
    const QRectF box(QPointF(W / 2 - 20, B - S + 4), QPointF(W / 2 + 20, B - S + 44));
    FillRoundRect(p, box, t.Radius.Full, Alpha(a, 0.15f));
    const QFont font = TUIFontManager::GetFont(ty.FamilyPrimary, ty.MD.Size, ty.WeightSemiBold);
    DrawTextInRect(p, FAvatarInitials.left(2), box, font, a, TUITextAlign::taCenter, true);
  }

  if ((!FTitle.isEmpty() || !FSubtitle.isEmpty()) && texts) {
    const float T = B + FAvatarOffset - S;
    const QFont titleFont = TUIFontManager::GetFont(ty.FamilyPrimary, ty.MD.Size, ty.WeightSemiBold);
    const QFont subFont = TUIFontManager::GetFont(ty.FamilyPrimary, ty.XS.Size, 400);
    const QRectF titleRect = FSubtitle.isEmpty() ? QRectF(QPointF(16, T), QPointF(W - 12, T + 40))
                                                 : QRectF(QPointF(16, T), QPointF(W - 12, T + 18));
    if (!FTitle.isEmpty()) DrawTextInRect(p, FTitle, titleRect, titleFont, Alpha(c.FG, f), TUITextAlign::taLeft, true);
    if (!FSubtitle.isEmpty())
      DrawTextInRect(p, FSubtitle, QRectF(QPointF(16, T + 17), QPointF(W - 12, T + 40)), subFont, Alpha(c.FGMuted, f),
                     TUITextAlign::taLeft, true);
  }

  const int VH = ViewportHeight();
  const QFont itemFont = TUIFontManager::GetFont(ty.FamilyPrimary, ty.MD.Size, 400);
  const QFont groupFont = TUIFontManager::GetFont(ty.FamilyPrimary, ty.XS.Size, 400);
  const QFont badgeFont = TUIFontManager::GetFont(ty.FamilyPrimary, ty.XS.Size, ty.WeightSemiBold);
  const QFontMetricsF gm(groupFont);
  // True when a flyout is open for whichever row. The highlight then moves to the row that owns
  // the flyout, if that row is active or holds the active entry, and the active row elsewhere
  // loses its mark meanwhile.
  const bool otherFlyout = IsFlyoutOpenFor(FFlyoutParentIdx);
  static const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);

  p.save();
  // The clip keeps rows off the 9 units at the right where the scroll bar runs, and off the
  // children docked at the bottom.
  p.setClipRect(QRectF(0, 0, W - 9, VH));
  bool firstGroup = true;
  float y = ItemsTop();
  // The focus ring goes round the row the keys are on (else the active one), never round the whole bar.
  QRectF focusRow;
  for (int i = 0; i < ItemCount(); ++i) {
    const TUISidebarItem& it = FItems[i];
    const int rh = RowHeight(i);
    if (rh == 0) continue;
    const QRectF r = it.IsGroup ? QRectF(QPointF(0, y), QPointF(W, y + 36)) : QRectF(QPointF(12, y), QPointF(W - 12, y + 40));
    y += rh;
    // Recorded before the visibility tests below, and y is advanced before them too, so rows that
    // are scrolled out still take their place in the layout.
    if (!it.IsGroup && (FHoverIndex >= 0 ? i == FHoverIndex : !FActiveItemID.isEmpty() && (it.ID == FActiveItemID || HoldsActive(it))))
      focusRow = r;
    if (r.bottom() < 0) continue;
    if (r.top() > H) break;
    const float e = it.Enabled ? 1.0f : 0.38f;
    if (it.IsGroup) {
      if (!firstGroup && texts)
        StrokeLine(p, QPointF(16, r.top() - 1), QPointF(W - 19, r.top() - 1), Alpha(c.Border, 0.7f * f), 1, false);
      firstGroup = false;
      if (texts) {
        const qreal baseline = r.top() + (36 - (gm.descent() + gm.ascent())) / 2 + gm.ascent();
        DrawTextRuns(p, ptBR.toUpper(it.Label_), 16, baseline, groupFont, Alpha(c.FGMuted, f * e));
      }
      continue;
    }
    const bool active = !FActiveItemID.isEmpty() && it.ID == FActiveItemID;
    const bool activeParent = HoldsActive(it);
    const bool open = IsFlyoutOpenFor(i);
    const bool hover = i == FHoverIndex;
    const bool highlighted = (active || activeParent) && (!otherFlyout || FFlyoutParentIdx == i);
    if (highlighted)
      FillRoundRect(p, r, t.Radius.MD, Alpha(c.PrimarySubtle, e));
    else if (open)
      FillRoundRect(p, r, t.Radius.MD, Alpha(c.PrimarySubtle, 0.55f * e));
    else if (hover)
      FillRoundRect(p, r, t.Radius.MD, Alpha(c.FGSubtle, 0.06f * e));
    if (highlighted || open)
      FillRoundRect(p, QRectF(QPointF(0, r.top() + 6), QPointF(3, r.bottom() - 6)), 1.5f,
                    Alpha(c.Primary, highlighted ? 1.0f : 0.45f));
    const float x0 = r.left() + 8, cy = r.center().y();
    const TAlphaColor tint = highlighted ? Alpha(c.Primary, e) : open ? Alpha(c.Primary, 0.65f * e) : Alpha(c.FGSubtle, e);
    if (!it.IconSvg.isEmpty())
      DrawSvg(p, it.IconSvg, QRectF(QPointF(x0, cy - 9), QPointF(x0 + 18, cy + 9)), AOpacity * e, tint);
    else
      FillDot(p, QPointF(x0 + 9, cy), 4, tint);
    if (it.Badge != 0) {
      const QPointF bc(x0 + 16, cy - 7);
      // A badge of 0 draws nothing and -1 draws a plain dot. Counts stop at 99, so 150 shows as
      // 99; one digit gets a pill 16 wide and two digits one of 7 * 2 + 4 = 18.
      if (it.Badge == -1) {
        FillDot(p, bc, 4, c.Primary);
      } else {
        const QString text = QString::number(std::min(it.Badge, 99));
        const float bw = std::max(16, 7 * int(text.size()) + 4);
        const QRectF pill(bc.x() - bw / 2, bc.y() - 7, bw, 14);
        FillRoundRect(p, pill, 7, c.Primary);
        DrawTextInRect(p, text, pill, badgeFont, c.BG, TUITextAlign::taCenter, true);
      }
    }
    if (texts) {
      const TAlphaColor tc = highlighted ? Alpha(c.PrimarySubtleFG, f * e)
                             : open      ? Alpha(c.PrimarySubtleFG, 0.65f * f * e)
                                         : Alpha(c.FG, f * e);
      // The label ends 8 units before the row's right edge, or 28 where the chevron needs room. In
      // a bar of 240 the row spans 12 to 228 and the text starts at 44, leaving 176 or 156 units
      // before it is elided.
      const qreal room = r.right() - (it.SubItems.isEmpty() ? 8 : 28) - (x0 + 24);
      DrawTextRuns(p, ElideText(it.Label_, room, itemFont), x0 + 24, CentredBaseline(itemFont, cy), itemFont, tc);
      if (!it.SubItems.isEmpty()) {
        const float cx = r.right() - 18;
        const TAlphaColor cc = highlighted ? Alpha(c.Primary, f) : open ? Alpha(c.Primary, 0.65f * f) : Alpha(c.FGSubtle, f);
        StrokeLine(p, QPointF(cx - 3, cy - 5), QPointF(cx + 3, cy), cc, 2, true);
        StrokeLine(p, QPointF(cx + 3, cy), QPointF(cx - 3, cy + 5), cc, 2, true);
      }
    }
  }
  p.restore();

  const int CH = ContentHeight();
  if (CH > VH && FScrollBar.Opacity > 0) {
    const int M = CH - VH;
    const QRectF track(QPointF(W - 7, 4), QPointF(W - 3, VH - 4));
    // The thumb takes the visible share of the content but at least 32 units, so it can still be
    // grabbed in a long list. With a viewport of 400, content of 800 and an offset of 200 it is
    // 200 long and starts at 4 + 96 = 100.
    const int L = std::max(32, RoundHalfEven(double(VH) * VH / CH));
    const float top = track.top() + RoundHalfEven(double(S) / M * (track.height() - L));
    ScrollBarPaint(p, track, QRectF(QPointF(W - 7, top), QPointF(W - 3, top + L)), FScrollBar, t);
  }

  // Drawn after the clip has been lifted, so that the ring is not cut off at the edges of the list
  // area.
  if (!focusRow.isNull() && focusRow.bottom() > 0 && focusRow.top() < VH) PaintFocusRing(p, focusRow, t.Radius.MD);
}

// =================================================================================
// TUIFlyoutPanel
// =================================================================================

TUIFlyoutPanel::TUIFlyoutPanel(TUISidebar* AOwner, QWidget* AParent) : TUIBaseComponent(AParent), FOwner(AOwner) {
  // Hidden from the start, as a child widget would otherwise appear together with its parent.
  // Without a focus policy neither a click nor Tab gives it the keyboard; that happens only
  // through setFocus.
  hide();
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  FFadeAnim = std::make_unique<TUIAnimation>(0.0f, 1.0f, 120, TUIEasing::aeEaseOutCubic);
  FFadeAnim->SetOnUpdate([this](float v) {
    FFadeAlpha = v;
    update();
  });
  FScrollTimer = CreateTicker();
  FScrollTimer->SetInterval(50);
  FScrollTimer->SetEnabled(false);
  FScrollTimer->SetOnTick([this](IUITicker* t) {
    bool repaint = false;
    ScrollBarTick(FScrollBar, t, repaint);
    if (repaint) update();
  });
}

TUIFlyoutPanel::~TUIFlyoutPanel() {
  // Gone by whatever path: only this panel's own entry leaves the chain.
  TUIAppMessages::Current().Remove(this);
  // The child panel was created with the same parent widget as this one, so it is not a Qt child
  // of this panel and has to be deleted by hand.
  delete FChildFlyout.data();
  if (FScrollTimer) FScrollTimer->SetEnabled(false);
  FScrollTimer.reset();
  FFadeAnim.reset();
}

bool TUIFlyoutPanel::HandlerInstalled() const { return TUIAppMessages::Current().IsInstalled(this); }

// Every position in the panel builds on these two heights. Three entries and one separator, with 8
// units of padding above and below, give 3 * 36 + 16 + 16 = 140.
int TUIFlyoutPanel::RowHeight(int AIndex) const { return FSubItems.at(AIndex).IsSeparator ? 16 : 36; }

int TUIFlyoutPanel::ContentHeight() const {
  int h = 16;
  for (int i = 0; i < FSubItems.size(); ++i) h += RowHeight(i);
  return h;
}

float TUIFlyoutPanel::RowTop(int AIndex) const {
  float y = 8 - FScrollOffset;
  for (int i = 0; i < AIndex && i < FSubItems.size(); ++i) y += RowHeight(i);
  return y;
}

// Returns -1 over a separator, in the padding and below the last entry, so callers can use the
// result directly as an entry to open or choose.
int TUIFlyoutPanel::EntryAtY(float AY) const {
  float y = 8 - FScrollOffset;
  for (int i = 0; i < FSubItems.size(); ++i) {
    const int h = RowHeight(i);
    if (AY >= y && AY < y + h) return FSubItems.at(i).IsSeparator ? -1 : i;
    y += h;
  }
  return -1;
}

// Accessibility indexes leave out separators. For entry, separator, entry the index 1 leads to
// position 2.
int TUIFlyoutPanel::EntryIndex(int AAccIndex) const {
  if (AAccIndex < 0) return -1;
  int k = 0;
  for (int i = 0; i < FSubItems.size(); ++i)
    if (!FSubItems.at(i).IsSeparator && k++ == AAccIndex) return i;
  return -1;
}

void TUIFlyoutPanel::ShowItems(const TUISidebarSubItems& AItems, const QString& AActiveID, bool ASkipFade) {
  // Everything left from an earlier use is reset, since one panel serves many rows: an old hover
  // or scroll offset could point past the end of a shorter list.
  FSubItems = AItems;
  FActiveID = AActiveID;
  FHoverIdx = -1;
  FScrollOffset = 0;
  FScrollBar = TUIScrollBarState();
  if (ASkipFade) {
    FFadeAnim->Stop();
    FFadeAlpha = 1;
  } else {
    // Set by hand before the animation starts, so a paint that comes first does not show the panel
    // at its old opacity.
    FFadeAlpha = 0;
    FFadeAnim->SetFromValue(0);
    FFadeAnim->SetToValue(1);
    FFadeAnim->Restart();
  }
  const TUITypographyTokens& ty = Tokens().Typography;
  const QFont font = TUIFontManager::GetFont(ty.FamilyPrimary, ty.SM.Size, 400);
  int w = 188;
  for (const TUISidebarSubItem& s : std::as_const(FSubItems)) {
    if (s.IsSeparator) continue;
    // The 64 units leave room for icon and margins, and 16 more for the chevron. A label 150 wide
    // gives 214, or 230 with children; the result stays between 188 and 340.
    w = std::max(w, int(std::ceil(MeasureText(s.Label_, font))) + 64 + (s.Children.isEmpty() ? 0 : 16));
  }
  FFlyoutWidth = std::min(w, 340);
  // Overrides the provisional size from the caller's setGeometry. Twelve entries need 448 units,
  // so the panel stops at 420 and the other 28 are reached by scrolling.
  resize(LogicalToPixels(FFlyoutWidth), LogicalToPixels(std::clamp(ContentHeight(), 64, 420)));
  // Replaces whatever handler is in front while shown; nothing below runs meanwhile.
  if (!HandlerInstalled()) {
    QPointer<TUIFlyoutPanel> self(this);
    TUIAppMessages::Current().Install(
        this,
        [self](TUIAppMsg& m, bool& h) {
          if (self) self->AppMessage(m, h);
        },
        false);
  }
  show();
  raise();
  update();
}

void TUIFlyoutPanel::HideSelf() {
  if (isHidden()) return;
  // The child goes first: if it has the keyboard it passes it to this panel, and the test below
  // then passes it on to the sidebar. In the other order the focus would be left in the child.
  HideChild();
  // Given back before hiding, so that the window does not pass it on as Tab would.
  if (hasFocus()) {
    if (FParentFlyout && !FParentFlyout->isHidden())
      FParentFlyout->setFocus(Qt::OtherFocusReason);
    else if (FOwner)
      FOwner->KeysBackFromFlyout();
  }
  hide();
  FFadeAnim->Stop();
  if (FOwner) FOwner->update();
  // Every hide through this method must give up the message entry, because while it is installed
  // the handlers beneath it are held back.
  TUIAppMessages::Current().Remove(this);
}

void TUIFlyoutPanel::HideChild() {
  if (FChildFlyout && !FChildFlyout->isHidden()) FChildFlyout->HideSelf();
}

namespace {
// The keys a flyout with the keyboard moves and chooses with.
bool IsMenuKey(const TUIAppMsg& AMsg) {
  // Combinations with Ctrl or Alt are left to the shortcuts of others. Shift is not excluded, so
  // stepping back with Backtab still counts as a menu key.
  if (AMsg.Kind != TUIAppMsgKind::amKeyDown || (AMsg.Modifiers & (Qt::ControlModifier | Qt::AltModifier))) return false;
  switch (AMsg.Key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return true;
    default: return false;
  }
}
}  // namespace

void TUIFlyoutPanel::AppMessage(TUIAppMsg& AMsg, bool& AHandled) {
  // Covers a panel that was hidden by some other way than HideSelf, such as a change of parent,
  // and whose entry is still installed.
  if (isHidden()) {
    TUIAppMessages::Current().Remove(this);
    return;
  }
  // Closes this panel together with its child, but not the panel it was opened from, so Escape
  // steps back one level at a time.
  if (AMsg.Kind == TUIAppMsgKind::amKeyDown && AMsg.Key == Qt::Key_Escape) {
    HideSelf();
    AHandled = true;
    return;
  }
  if (AMsg.Kind == TUIAppMsgKind::amKeyDown || AMsg.Kind == TUIAppMsgKind::amSysKeyDown) {
    // The keys that move in the menu are the panel's while it has the
    // keyboard; the others (the palette's shortcut, a page's) reach the
    // handlers below, and one they take closes the menu.
    if (hasFocus() && IsMenuKey(AMsg)) return;
    // A handler further down may free this panel, so it is touched again only after the check.
    QPointer<TUIFlyoutPanel> self(this);
    TUIAppMessages::Current().DeliverBelow(this, AMsg, AHandled);
    if (self && AHandled) HideSelf();
    return;
  }
  if (AMsg.Kind != TUIAppMsgKind::amLButtonDown && AMsg.Kind != TUIAppMsgKind::amRButtonDown) return;
  QWidget* target = AMsg.Target;
  if (target == this) return;
  // A press on the sidebar is left to its own handler. If the panel closed here first, ClickItem
  // would find the flyout shut and open it again instead of toggling it closed.
  if (FOwner && target == FOwner.data()) return;
  if (FChildFlyout && !FChildFlyout->isHidden() && target == FChildFlyout.data()) return;
  HideSelf();  // the press still reaches its target
}

void TUIFlyoutPanel::OpenChild(int AIndex) {
  // Also the way to close the child: hovering an entry without children lands here and hides the
  // one opened for its neighbour.
  if (AIndex < 0 || AIndex >= FSubItems.size() || FSubItems.at(AIndex).Children.isEmpty()) {
    HideChild();
    return;
  }
  QWidget* parent = parentWidget();
  if (!FChildFlyout) FChildFlyout = new TUIFlyoutPanel(FOwner, parent);
  if (FChildFlyout->parentWidget() != parent) FChildFlyout->setParent(parent);
  // The child gets the same callback, so a choice at any depth goes straight to the sidebar, and a
  // link back here so that it can return the keyboard.
  FChildFlyout->OnSelect = OnSelect;
  FChildFlyout->FParentFlyout = this;
  const TUISidebarSubItems children = FSubItems.at(AIndex).Children;
  const int h = LogicalToPixels(std::clamp(int(children.size()) * 36 + 16, 64, 420));
  // Overlaps this panel by 4 units, so the pointer meets no gap on its way across.
  const int x = this->x() + width() - LogicalToPixels(4);
  // A row scrolled partly out at the top would put the child above the panel's padding, so the row
  // position is not taken below 8.
  int y = this->y() + LogicalToPixels(std::max(RowTop(AIndex), 8.0f));
  if (parent && y + h > parent->height()) y = std::max(0, parent->height() - h);
  FChildFlyout->setGeometry(x, y, 188, h);
  FChildFlyout->ShowItems(children, FActiveID, false);
}

// Called once the panel is visible; it puts the keyboard on the first entry that is not a
// separator by stepping down from -1.
void TUIFlyoutPanel::TakeKeys() {
  if (isHidden()) return;
  FHoverIdx = -1;
  setFocus(Qt::OtherFocusReason);
  MoveHover(+1);
}

void TUIFlyoutPanel::MoveHover(int ADelta) {
  int i = FHoverIdx;
  do {
    // Steps over separators and leaves the hover untouched at either end, since FHoverIdx is
    // written only after an entry has been found.
    i += ADelta;
    if (i < 0 || i >= FSubItems.size()) return;
  } while (FSubItems.at(i).IsSeparator);
  FHoverIdx = i;
  // Scrolled into view.
  const int H = RoundHalfEven(PixelsToLogical(height()));
  const float top = RowTop(i);
  if (top < 8)
    FScrollOffset = std::max(0, FScrollOffset - int(std::ceil(8 - top)));
  else if (top + 36 > H - 8)
    FScrollOffset = std::min(std::max(0, ContentHeight() - H), FScrollOffset + int(std::ceil(top + 36 - (H - 8))));
  // Only a child opened by keys stays: hovering by keys opens none.
  HideChild();
  update();
  UIAccNotify(this, TUIAccNotifyKind::anFocus);
}

void TUIFlyoutPanel::OpenHovered(bool AChoose) {
  if (FHoverIdx < 0 || FHoverIdx >= FSubItems.size() || FSubItems.at(FHoverIdx).IsSeparator) return;
  if (FSubItems.at(FHoverIdx).Children.isEmpty()) {
    // Enter and Space choose a leaf, whereas Right passes false and only ever opens a child.
    if (AChoose) Choose(FHoverIdx);
    return;
  }
  OpenChild(FHoverIdx);
  if (FChildFlyout && !FChildFlyout->isHidden()) FChildFlyout->TakeKeys();
}

void TUIFlyoutPanel::keyPressEvent(QKeyEvent* AEvent) {
  AEvent->accept();
  switch (AEvent->key()) {
    case Qt::Key_Down: MoveHover(+1); return;
    case Qt::Key_Up: MoveHover(-1); return;
    case Qt::Key_Home:
      FHoverIdx = -1;
      MoveHover(+1);
      return;
    case Qt::Key_End:
      FHoverIdx = int(FSubItems.size());
      MoveHover(-1);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // A held Enter that opened the flyout from the sidebar keeps repeating into this panel once
      // it has the focus; ignoring repeats stops it from choosing the first entry at once.
      if (!AEvent->isAutoRepeat()) OpenHovered(true);
      return;
    case Qt::Key_Right: OpenHovered(false); return;
    case Qt::Key_Left: HideSelf(); return;
    default: TUIBaseComponent::keyPressEvent(AEvent); return;
  }
}

bool TUIFlyoutPanel::focusNextPrevChild(bool ANext) {
  // Tab leaves the menu: the keyboard goes back to the sidebar and on from there.
  QPointer<TUISidebar> owner = FOwner;
  if (!owner || isHidden() || !hasFocus()) return TUIBaseComponent::focusNextPrevChild(ANext);
  // Closing moves the focus through any nested panels to the sidebar, so the step to the next
  // widget starts from the sidebar's place in the tab order.
  owner->CloseFlyout();
  return owner && owner->focusNextPrevChild(ANext);
}

void TUIFlyoutPanel::Choose(int AIndex) {
  // Copied before the callback, which may replace the entries or free the panel. The sidebar's
  // handler normally closes the flyout itself, and HideSelf then finds it hidden and does nothing.
  const QString id = FSubItems.at(AIndex).ID;
  QPointer<TUIFlyoutPanel> self(this);
  if (OnSelect) OnSelect(id);
  if (self) HideSelf();
}

void TUIFlyoutPanel::mouseMoveEvent(QMouseEvent* AEvent) {
  TUIBaseComponent::mouseMoveEvent(AEvent);
  const float x = AEvent->position().x() / ScaleFactor(), y = AEvent->position().y() / ScaleFactor();
  const float W = PixelsToLogical(width()), H = PixelsToLogical(height());
  FScrollBarHover = ScrollBarHitTest(RoundHalfEven(W), RoundHalfEven(x), 4, 3);
  if (FScrollBarHover) ScrollBarShow(FScrollBar, FScrollTimer.get());
  const int CH = ContentHeight();
  if (FScrollBar.Dragging && CH > H) {
    const QRectF track = ScrollBarTrackRect(QRectF(0, 0, W, H), 6, 6, 4, 3);
    const double thumb = std::max(20.0, track.height() * H / CH);
    if (track.height() - thumb > 0) {
      const int maxS = CH - RoundHalfEven(H);
      FScrollOffset = std::clamp(
          FScrollBar.DragStartPos + RoundHalfEven((y - FScrollBar.DragStartY) * maxS / (track.height() - thumb)), 0,
          maxS);
      update();
    }
  }
  const int r = EntryAtY(y);
  if (r != FHoverIdx) {
    FHoverIdx = r;
    // Hovering with the mouse opens children at once, in contrast to moving with the keys, which
    // closes an open child.
    if (r >= 0)
      OpenChild(r);
    else
      HideChild();
    update();
  }
}

void TUIFlyoutPanel::mousePressEvent(QMouseEvent* AEvent) {
  TUIBaseComponent::mousePressEvent(AEvent);
  if (AEvent->button() != Qt::LeftButton) return;
  const QPointF pos = AEvent->position() / ScaleFactor();
  const float W = PixelsToLogical(width()), H = PixelsToLogical(height());
  const QRectF track = ScrollBarTrackRect(QRectF(0, 0, W, H), 6, 6, 4, 3);
  const QRectF thumb = ScrollBarThumbRect(track, ContentHeight(), FScrollOffset, RoundHalfEven(H));
  if (!thumb.isEmpty() && thumb.contains(pos)) {
    FScrollBar.Dragging = true;
    FScrollBar.DragStartY = RoundHalfEven(pos.y());
    FScrollBar.DragStartPos = FScrollOffset;
    ScrollBarShow(FScrollBar, FScrollTimer.get());
    update();
    return;
  }
  const int r = EntryAtY(pos.y());
  // Presses on separators and padding do nothing and leave the panel open.
  if (r < 0) return;
  if (FSubItems.at(r).Children.isEmpty())
    Choose(r);
  else
    OpenChild(r);
}

void TUIFlyoutPanel::mouseReleaseEvent(QMouseEvent* AEvent) {
  TUIBaseComponent::mouseReleaseEvent(AEvent);
  if (FScrollBar.Dragging) {
    FScrollBar.Dragging = false;
    ScrollBarShow(FScrollBar, FScrollTimer.get());
  }
}

void TUIFlyoutPanel::leaveEvent(QEvent* AEvent) {
  FScrollBarHover = false;
  // The hover mark goes, but an open child stays, since the pointer usually leaves this panel in
  // order to reach it.
  if (FHoverIdx >= 0) {
    FHoverIdx = -1;
    update();
  }
  TUIBaseComponent::leaveEvent(AEvent);
}

void TUIFlyoutPanel::wheelEvent(QWheelEvent* AEvent) {
  AEvent->accept();  // consumed even when nothing scrolls
  const float H = PixelsToLogical(height());
  const int CH = ContentHeight();
  if (CH <= H) return;
  const int notches = TakeNotches(FWheelRest, AEvent->angleDelta().y());
  if (notches == 0) return;
  FScrollOffset = std::clamp(FScrollOffset - notches * 32, 0, CH - RoundHalfEven(H));
  // The rows have moved under a pointer that stands still, so the hovered entry is looked up again
  // from its position.
  FHoverIdx = EntryAtY(AEvent->position().y() / ScaleFactor());
  update();
}

// ---- accessibility ---------------------------------------------------------------

void TUIFlyoutPanel::GetAccInfo(TUIAccInfo& AInfo) { AInfo.Role = TUIAccRole::arList; }

int TUIFlyoutPanel::AccItemCount() {
  return static_cast<int>(
      std::count_if(FSubItems.cbegin(), FSubItems.cend(), [](const TUISidebarSubItem& s) { return !s.IsSeparator; }));
}

void TUIFlyoutPanel::GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) {
  const int i = EntryIndex(AIndex);
  if (i < 0) return;
  const TUISidebarSubItem& s = FSubItems.at(i);
  const float W = PixelsToLogical(width()), H = PixelsToLogical(height());
  AInfo.Role = TUIAccRole::arListItem;
  AInfo.Name = s.Label_;
  // The bounds are cut to the visible part between the paddings. An entry scrolled out of view has
  // no such part and reports no bounds.
  const float top = std::max(RowTop(i), 8.0f), bottom = std::min(RowTop(i) + 36, H - 8);
  if (bottom > top) AInfo.Bounds = QRectF(QPointF(8, top), QPointF(W - 8, bottom));
  // Offers just what AccItemDoAction accepts: leaves can only be selected and entries with
  // children only expanded.
  if (s.Children.isEmpty())
    AInfo.Actions.Include(TUIAccAction::aaSelect);
  else
    AInfo.Actions.Include(TUIAccAction::aaExpand);
  if (s.ID == FActiveID) AInfo.States.Include(TUIAccState::asSelected);
  if (i == FHoverIdx) AInfo.States.Include(TUIAccState::asFocused);
}

bool TUIFlyoutPanel::AccItemDoAction(int AIndex, TUIAccAction AAction, const QString&) {
  const int i = EntryIndex(AIndex);
  if (i < 0) return false;
  const bool children = !FSubItems.at(i).Children.isEmpty();
  if (AAction == TUIAccAction::aaExpand && children) {
    OpenChild(i);
    return true;
  }
  if (AAction == TUIAccAction::aaSelect && !children) {
    Choose(i);
    return true;
  }
  return false;
}

// ---- painting --------------------------------------------------------------------

void TUIFlyoutPanel::DrawComponent(QPainter& p, const QRectF& R, float AOpacity) {
  const TUITokens t = Tokens();
  const TUIColorTokens& c = t.Color;
  const float a = FFadeAlpha * AOpacity;
  const float W = R.width(), H = R.height();
  p.setRenderHint(QPainter::Antialiasing, true);
  DrawShadow(p, R, t.Radius.LG, t.Shadow.MD);
  FillRoundRect(p, R, t.Radius.LG, Alpha(c.BGSubtle, a));
  DrawRoundBorder(p, R.adjusted(0.5, 0.5, -0.5, -0.5), t.Radius.LG, Alpha(c.Border, a), 1);
  const QFont font = TUIFontManager::GetFont(t.Typography.FamilyPrimary, t.Typography.SM.Size, 400);

  const int CH = ContentHeight();
  const bool scrollable = CH > RoundHalfEven(H);
  if (scrollable)
    FScrollOffset = std::clamp(FScrollOffset, 0, CH - RoundHalfEven(H));
  else
    FScrollOffset = 0;
  // With a scroll bar the rows give up 8 units on the right, so that the chevrons do not lie under
  // it.
  const float k = scrollable ? 8 : 0;

  p.save();
  p.setClipRect(QRectF(QPointF(0, 8), QPointF(W, H - 8)));
  QRectF focusRow;  // the entry the keys are on, ringed while the panel has the keyboard
  for (int i = 0; i < FSubItems.size(); ++i) {
    const TUISidebarSubItem& s = FSubItems.at(i);
    const float top = RowTop(i);
    if (s.IsSeparator) {
      StrokeLine(p, QPointF(16, top + 8), QPointF(R.right() - 16 - k, top + 8), Alpha(c.Border, 0.8f * a), 1, false);
      continue;
    }
    if (top > H || top + 36 < 0) continue;
    const QRectF r(QPointF(8, top), QPointF(R.right() - 8 - k, top + 36));
    if (i == FHoverIdx && hasFocus()) focusRow = r;
    const float cy = r.center().y();
    TAlphaColor tc;
    if (!s.ID.isEmpty() && s.ID == FActiveID) {
      FillRoundRect(p, r, t.Radius.MD, Alpha(c.PrimarySubtle, a));
      FillRoundRect(p, QRectF(QPointF(r.left(), top + 5), QPointF(r.left() + 3, top + 31)), 1.5f, Alpha(c.Primary, a));
      tc = Alpha(c.Primary, a);
    } else {
      if (i == FHoverIdx) FillRoundRect(p, r, t.Radius.MD, Alpha(c.FGSubtle, 0.06f * a));
      tc = Alpha(c.FG, a);
    }
    float labelX = r.left() + 10;
    if (!s.IconSvg.isEmpty()) {
      DrawSvg(p, s.IconSvg, QRectF(QPointF(r.left() + 8, cy - 8), QPointF(r.left() + 24, cy + 8)), a, tc);
      labelX = r.left() + 30;
    }
    if (!s.Children.isEmpty())
      DrawSvg(p, UISidebarChevronSvg, QRectF(QPointF(r.right() - 18, cy - 6), QPointF(r.right() - 6, cy + 6)), 0.5f * a,
              tc);
    DrawTextRuns(p, s.Label_, labelX, CentredBaseline(font, cy), font, tc);
  }
  p.restore();
  // The ring is cut to the area between the paddings, so an entry that is half scrolled out is not
  // ringed across the panel's border.
  if (!focusRow.isNull()) PaintFocusRing(p, focusRow.intersected(QRectF(0, 8, W, H - 16)), t.Radius.MD);

  if (scrollable) {
    const QRectF track = ScrollBarTrackRect(QRectF(0, 0, W, H), 6, 6, 4, 3);
    ScrollBarPaint(p, track, ScrollBarThumbRect(track, CH, FScrollOffset, RoundHalfEven(H)), FScrollBar, t);
  }
}
