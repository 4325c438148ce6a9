/*
 * Shows popup surfaces as child widgets of a window, with an opening spring, a closing fade, a
 * shadow and automatic closing. ShowInHostForm places the overlay, starts the motion and may
 * register it in a shared list; one application message hook, present only while that list has
 * entries, walks the list and lets the overlays apply their close rules. Opening and closing both
 * run through ApplyReveal, which derives mask, opacity and shadow from a single progress value.
 * The shadow is a sibling widget that watches its target's events, while the anchor tracker polls
 * positions. Self-closing ends in HideAndFree, so owners should expect the overlay to delete
 * itself.
 */
#include "UI.OverlayHost.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <vector>

#include "UI.Animations.h"
#include "UI.Painter.h"
#include "UI.Theme.h"

namespace {

// Open overlays, oldest first, and whether the chain carries the dispatcher.
std::vector<QPointer<TUIOverlayHost>>& OpenList() {
  // The QPointers turn null when an overlay is destroyed, so readers of the list have to expect
  // null entries.
  static std::vector<QPointer<TUIOverlayHost>> list;
  return list;
}
// Its address, not its value, identifies the hook when installing and removing it.
const int kDispatcherTag = 0;

bool InList(const TUIOverlayHost* AOverlay) {
  const auto& l = OpenList();
  return std::any_of(l.begin(), l.end(), [&](const QPointer<TUIOverlayHost>& p) { return p == AOverlay; });
}

// Walks a copy, because a close rule can unregister overlays or open new ones during the loop. The
// InList check then skips an overlay that an earlier one has just closed, and an overlay opened by
// this message does not see it.
void Deliver(TUIAppMsg& AMsg, bool& AHandled) {
  const std::vector<QPointer<TUIOverlayHost>> snapshot = OpenList();
  for (const auto& o : snapshot) {
    if (AHandled) break;
    if (!o || !InList(o)) continue;
    o->ApplyCloseRules(AMsg, AHandled);
  }
}

// Showing a registered overlay again keeps its one entry and its place in the order.
void Register(TUIOverlayHost* AOverlay) {
  auto& l = OpenList();
  if (!InList(AOverlay)) l.emplace_back(AOverlay);
  auto& hook = TUIAppMessages::Current();
  if (!hook.IsInstalled(&kDispatcherTag)) hook.Install(&kDispatcherTag, Deliver, true);
}

void Unregister(TUIOverlayHost* AOverlay) {
  auto& l = OpenList();
  // Null entries go too; otherwise the list might never become empty and the hook would stay
  // installed.
  l.erase(std::remove_if(l.begin(), l.end(),
                         [&](const QPointer<TUIOverlayHost>& p) { return p.isNull() || p == AOverlay; }),
          l.end());
  if (l.empty()) TUIAppMessages::Current().Remove(&kDispatcherTag);
}

bool IsSelfOrDescendant(const QWidget* ARoot, const QWidget* AWidget) {
  // Null on either side counts as outside.
  return ARoot && AWidget && (ARoot == AWidget || ARoot->isAncestorOf(AWidget));
}

QRegion RoundedRegion(int w, int h, int r) {
  if (r <= 0) return QRegion(0, 0, w, h);
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, w, h), r, r);
  // Curve points are rounded to whole pixels, so the clipped corners are stepped, not antialiased.
  return QRegion(path.toFillPolygon().toPolygon());
}

}  // namespace

// ---------------------------------------------------------------------------

void TUIAnchorTracker::Attach(QWidget* APopup, QWidget* AAnchor) {
  FPopup = APopup;
  FAnchor = AAnchor;
  if (!APopup || !AAnchor) {
    Detach();
    return;
  }
  // The offset is taken in global coordinates, so popup and anchor may have different parents.
  // With the popup at (100, 230) and the anchor at (100, 200), it stays (0, 30) from then on.
  FDelta = APopup->mapToGlobal(QPoint(0, 0)) - AAnchor->mapToGlobal(QPoint(0, 0));
  if (!FTicker) {
    FTicker = CreateTicker();
    // Polling, about 30 times a second, also catches moves of an ancestor of the anchor, for which
    // the anchor itself gets no move event.
    FTicker->SetInterval(33);
    FTicker->SetOnTick([this](IUITicker*) { Tick(); });
  }
  FTicker->SetEnabled(true);
}

// Keeps the ticker for a later Attach and may be called repeatedly.
void TUIAnchorTracker::Detach() {
  if (FTicker) FTicker->SetEnabled(false);
  FPopup = nullptr;
  FAnchor = nullptr;
}

void TUIAnchorTracker::Tick() {
  if (!FPopup || !FAnchor || !FPopup->isVisible()) return;
  // An anchor that is hidden or has no parent counts as lost.
  if (FAnchor->parentWidget() && FAnchor->isVisible()) {
    QWidget* form = FPopup->window();
    // A popup that is its own window has no parent to map into. Past this check parentWidget() is
    // not null.
    if (!form || form == FPopup) return;
    const QPoint target = FPopup->parentWidget()->mapFromGlobal(FAnchor->mapToGlobal(QPoint(0, 0)) + FDelta);
    if (target != FPopup->pos()) FPopup->move(target);
    return;
  }
  if (OnAnchorLost) OnAnchorLost(this);
  Detach();
}

// ---------------------------------------------------------------------------

TUIPopupShadow::TUIPopupShadow(QWidget* ATarget)
    : QWidget(ATarget && ATarget->parentWidget() ? ATarget->parentWidget() : ATarget), FTarget(ATarget) {
  // The shadow lives in the target's parent, since a child would be clipped to the target. For a
  // target without a parent it starts as a child, and Sync moves it once there is a parent.
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  hide();
  if (!ATarget) return;
  ATarget->installEventFilter(this);
  // A sibling is not owned by its target: it goes when the target goes.
  connect(ATarget, &QObject::destroyed, this, [this] { delete this; });
}

TUIPopupShadow::~TUIPopupShadow() = default;

void TUIPopupShadow::HideShadow() {
  if (!isHidden()) hide();
}

void TUIPopupShadow::Sync(const QRectF& ASurface, float ARadius, int ALevel, float AOpacity) {
  // The arguments are stored before any early return, so that the event filter can apply them
  // again when a hidden target is shown.
  FHasLast = true;
  FLastSurface = ASurface;
  FLastRadius = ARadius;
  FLastLevel = ALevel;
  FLastOpacity = AOpacity;
  QWidget* parent = FTarget ? FTarget->parentWidget() : nullptr;
  const TUIElevationDef& def = TUIThemeEngine::Current()->Tokens().Elevation.Get(ALevel);
  if (!parent || FTarget->isHidden() || AOpacity <= 0 || ASurface.isEmpty() || def.IsFlat()) {
    HideShadow();
    return;
  }
  // Moving and restacking the shadow can raise events on the target; the flag keeps eventFilter
  // from entering Sync again.
  FSyncing = true;
  const QRectF outer = ElevationInsets(def).Inflate(ASurface);
  // Rounds outwards so that no part of the halo is cut: an outer rectangle from -7.5 to 107.5
  // becomes -8 to 108, 116 units wide.
  const QPoint tl(static_cast<int>(std::floor(outer.left())), static_cast<int>(std::floor(outer.top())));
  const QPoint br(static_cast<int>(std::ceil(outer.right())), static_cast<int>(std::ceil(outer.bottom())));
  const QRect px(tl, QSize(br.x() - tl.x(), br.y() - tl.y()));
  if (parentWidget() != parent) setParent(parent);
  // Rendering uses the shadow's own coordinates. With tl at -8, a surface starting at 0 is drawn
  // at 8.
  if (!Render(ASurface.translated(-tl.x(), -tl.y()), ARadius, ALevel, px.size(), FTarget->devicePixelRatioF())) {
    HideShadow();
    FSyncing = false;
    return;
  }
  // Opacity is applied when painting, so a fade repaints the finished image without rendering it
  // again. An opacity of 0.5 gives 128.
  const int alpha = static_cast<int>(std::lround(std::clamp(AOpacity, 0.0f, 1.0f) * 255));
  if (alpha != FAlpha) {
    FAlpha = alpha;
    update();
  }
  setGeometry(QRect(FTarget->pos() + px.topLeft(), px.size()));
  if (isHidden()) show();
  // setParent puts a widget on top of its siblings, so the stacking has to be set after it.
  stackUnder(FTarget);
  FSyncing = false;
}

bool TUIPopupShadow::Render(const QRectF& ASurface, float ARadius, int ALevel, const QSize& ASize, qreal AScale) {
  const TUIElevationDef& def = TUIThemeEngine::Current()->Tokens().Elevation.Get(ALevel);
  const QSize pixels(static_cast<int>(std::ceil(ASize.width() * AScale)),
                     static_cast<int>(std::ceil(ASize.height() * AScale)));
  if (pixels.isEmpty()) return false;
  // Fractional geometry is compared with a small tolerance; the cached image is reused while size,
  // surface, radius, level, color and scale match.
  auto same = [](qreal a, qreal b) { return std::abs(a - b) <= 1e-4; };
  if (FRendered && FBuffer.size() == pixels && same(FKeySurface.left(), ASurface.left()) &&
      same(FKeySurface.top(), ASurface.top()) && same(FKeySurface.width(), ASurface.width()) &&
      same(FKeySurface.height(), ASurface.height()) && same(FKeyRadius, ARadius) && FKeyLevel == ALevel &&
      FKeyColor == def.Color && same(FKeyScale, AScale))
    return true;
  if (FBuffer.size() != pixels) {
    FBuffer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    if (FBuffer.isNull()) {
      FRendered = false;
      return false;
    }
  }
  // The painter below scales by itself, so the image must have ratio 1 while it is drawn on; with
  // AScale set, the scale would apply twice. The ratio is restored afterwards so that paintEvent
  // draws the image at its logical size.
  FBuffer.setDevicePixelRatio(1);
  FBuffer.fill(Qt::transparent);
  {
    QPainter p(&FBuffer);
    p.scale(AScale, AScale);
    DrawElevationHalo(p, ASurface, ARadius, def);
  }
  FBuffer.setDevicePixelRatio(AScale);
  FKeySurface = ASurface;
  FKeyRadius = ARadius;
  FKeyLevel = ALevel;
  FKeyColor = def.Color;
  FKeyScale = AScale;
  FRendered = true;
  update();
  return true;
}

void TUIPopupShadow::paintEvent(QPaintEvent*) {
  if (!FRendered || FAlpha <= 0) return;
  QPainter p(this);
  p.setOpacity(FAlpha / 255.0);
  p.drawImage(QPointF(0, 0), FBuffer);
}

bool TUIPopupShadow::eventFilter(QObject* AObject, QEvent* AEvent) {
  // Returns false on every path, so the target still handles its own events.
  if (AObject != FTarget || FSyncing) return false;
  switch (AEvent->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::ZOrderChange:
      // The callback comes first because its owner can compute a new surface, where the stored one
      // may be outdated after a resize.
      if (OnTargetChanged)
        OnTargetChanged();
      else if (FHasLast)
        Sync(FLastSurface, FLastRadius, FLastLevel, FLastOpacity);
      break;
    case QEvent::Hide:
    case QEvent::ParentChange: HideShadow(); break;
    default: break;
  }
  return false;
}

// ---------------------------------------------------------------------------

TUIOverlayHost::TUIOverlayHost(QWidget* AParent) : QWidget(AParent) {
  // Clicking or tabbing does not move the keyboard focus to the overlay itself.
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_NoSystemBackground);
  hide();
}

TUIOverlayHost::~TUIOverlayHost() {
  // The shadow is normally a sibling, so destroying this widget's children would not remove it.
  delete FShadow.data();
  // The animations and the tracker hold callbacks that capture this, so they go before the members
  // they use.
  FCloseAnim.reset();
  FOpenSpring.reset();
  FTracker.reset();
  Unregister(this);
}

int TUIOverlayHost::OpenCount() {
  auto& l = OpenList();
  return static_cast<int>(std::count_if(l.begin(), l.end(), [](const auto& p) { return !p.isNull(); }));
}

void TUIOverlayHost::SetCornerRadius(int AValue) {
  if (FCornerRadius == AValue) return;
  FCornerRadius = AValue;
  UpdateRegion();
}

void TUIOverlayHost::SetElevation(int AValue) {
  if (FElevation == AValue) return;
  FElevation = AValue;
  UpdateShadow();
}

void TUIOverlayHost::UpdateShadow() {
  if (FElevation <= 0 || isHidden() || !parentWidget()) {
    if (FShadow) FShadow->HideShadow();
    return;
  }
  if (!FShadow) {
    FShadow = new TUIPopupShadow(this);
    // Target events come back here instead of replaying the last Sync, so the shadow follows the
    // current size and reveal scale.
    FShadow->OnTargetChanged = [this] { UpdateShadow(); };
  }
  // Under a circular reveal the square shadow would show outside the circle.
  if (FRevealOrigin.x() >= 0 && FRevealRaw < 0.98f) {
    FShadow->HideShadow();
    return;
  }
  const QRectF s = SurfaceRect();
  // Scales from the top left corner, as the mask in UpdateRegion does: 200 x 100 at 0.95 gives 190
  // x 95.
  const QRectF scaled(s.left() * FRevealScale, s.top() * FRevealScale, s.width() * FRevealScale,
                      s.height() * FRevealScale);
  FShadow->Sync(scaled, FShadowRadius, FElevation, FOpenOpacity);
}

void TUIOverlayHost::ShowInHostForm(QWidget* AHostForm, const QRect& ABounds, QWidget* AOwner) {
  FOwner = AOwner;
  setGeometry(ABounds);
  if (AHostForm && parentWidget() != AHostForm) {
    setParent(AHostForm);
    // setParent moves the widget to (0, 0) of its new parent, so the bounds are set again.
    setGeometry(ABounds);
  }
  // An overlay closed with HideOverlay still exists and can be shown again; clearing the flags
  // lets it close and report OnHide once more.
  FClosing = false;
  FFreeing = false;
  FHideFired = false;
  // Runs before show(), so the first painted frame already has the starting opacity.
  StartOpenMotion();
  show();
  raise();
  UpdateShadow();
  if (FCloseOnOutsideClick || FCloseOnEsc) Register(this);
}

// Call this after the overlay has been placed, since Attach records the current offset to the
// control. Null ends the following; losing the anchor closes the overlay.
void TUIOverlayHost::AnchorTo(QWidget* AControl) {
  FAnchor = AControl;
  if (!AControl) {
    if (FTracker) FTracker->Detach();
    return;
  }
  if (!FTracker) {
    FTracker = std::make_unique<TUIAnchorTracker>();
    FTracker->OnAnchorLost = [this](TUIAnchorTracker*) { HideAndFree(); };
  }
  FTracker->Attach(this, AControl);
}

void TUIOverlayHost::StartOpenMotion() {
  if (FAnimateOpen && !UIReducedMotion) {
    SetOpacity(0);
    if (!FOpenSpring) {
      const auto& anim = TUIThemeEngine::Current()->Tokens().Animation;
      // The preset is picked once, when the spring is created, so the reveal origin has to be set
      // before the first animated showing.
      FOpenSpring = std::make_unique<TUISpring>(FRevealOrigin.x() < 0 ? anim.SpringSnappy : anim.SpringDefault, 0.0f);
      FOpenSpring->SetOnUpdate([this](float t) { ApplyReveal(t); });
    }
    FOpenSpring->SnapTo(0);
    FOpenSpring->SetTarget(1);
  } else {
    if (FOpenSpring) FOpenSpring->Stop();
    ApplyReveal(1);
  }
}

void TUIOverlayHost::SetOpacity(float AValue) {
  FOpenOpacity = std::clamp(AValue, 0.0f, 1.0f);
  // The effect renders through an offscreen layer: only while it is needed.
  if (FOpenOpacity >= 1) {
    if (FEffect) {
      // The widget owns its effect and deletes it here, so FEffect must be cleared with it.
      setGraphicsEffect(nullptr);
      FEffect = nullptr;
    }
    return;
  }
  if (!FEffect) {
    FEffect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(FEffect);
  }
  FEffect->setOpacity(FOpenOpacity);
}

void TUIOverlayHost::ApplyReveal(float t) {
  // Scale and raw progress come first because mask and shadow read them, and opacity is set before
  // the shadow that copies it.
  FRevealScale = EnterScale(t);
  FRevealRaw = t;
  UpdateRegion();
  SetOpacity(t);
  UpdateShadow();
}

void TUIOverlayHost::UpdateRegion() {
  const int W = width(), H = height(), r = FCornerRadius;
  if (W <= 0 || H <= 0) return;
  if (FRevealOrigin.x() >= 0 && FRevealRaw < 1) {
    // The full radius reaches the farthest corner, so the circle covers the whole surface at the
    // end. For 200 x 100 with the origin at (0, 0) that is 224, and at progress 0.5 the radius is
    // 112.
    double far = 0;
    for (QPoint c : {QPoint(0, 0), QPoint(W, 0), QPoint(0, H), QPoint(W, H)})
      far = std::max(far, std::ceil(std::hypot(double(c.x() - FRevealOrigin.x()), double(c.y() - FRevealOrigin.y()))));
    const int radius = std::max(1, static_cast<int>(std::nearbyint(far * std::max(0.0f, FRevealRaw))));
    const QRegion circle(FRevealOrigin.x() - radius, FRevealOrigin.y() - radius, 2 * radius, 2 * radius, QRegion::Ellipse);
    setMask(circle.intersected(RoundedRegion(W + 1, H + 1, r)));
  } else if (FRevealScale < 1) {
    const int w = static_cast<int>(std::nearbyint(W * FRevealScale));
    const int h = static_cast<int>(std::nearbyint(H * FRevealScale));
    setMask(r > 0 ? RoundedRegion(w + 1, h + 1, r) : QRegion(0, 0, w, h));
  } else if (r > 0) {
    setMask(RoundedRegion(W + 1, H + 1, r));
  } else {
    clearMask();
  }
}

QRectF TUIOverlayHost::SurfaceRect() const { return QRectF(0, 0, width(), height()); }

void TUIOverlayHost::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  UpdateRegion();
}

// Adds only the child's own position, so AChild has to be a direct child. A rectangle at (5, 5) in
// a child at (10, 20) ends up at (15, 25).
QRectF TUIOverlayHost::ChildRectToHost(QWidget* AChild, const QRectF& ARect) const {
  if (!AChild || ARect.isEmpty()) return ARect;
  return ARect.translated(AChild->x(), AChild->y());
}

void TUIOverlayHost::HideOverlay() {
  if (FOpenSpring) FOpenSpring->Stop();
  hide();
  if (FShadow) FShadow->HideShadow();
  Unregister(this);
  if (!FHideFired) {
    // Set before the call, so a handler that hides the overlay again does not run twice. The
    // handler may delete the overlay, so no member is touched after it.
    FHideFired = true;
    if (OnHide) OnHide(this);
  }
}

void TUIOverlayHost::HideAndFree() {
  if (FFreeing) return;
  FFreeing = true;
  if (FTracker) FTracker->Detach();
  QPointer<TUIOverlayHost> self(this);
  HideOverlay();
  if (!self) return;  // the hide handler freed it
  if (FFocusOwnerOnClose && FOwner) FOwner->setFocus(Qt::OtherFocusReason);
  // Deletion waits for the event loop because the caller may be the close animation's or the
  // tracker's own callback.
  deleteLater();
}

void TUIOverlayHost::HideAnimated() {
  if (!isVisible() || UIReducedMotion) {
    HideAndFree();
    return;
  }
  // A repeated call lets the running fade go on. The overlay stays registered meanwhile, so Esc or
  // an outside press can still end it at once.
  if (FCloseAnim && FCloseAnim->Running()) return;
  if (FOpenSpring) FOpenSpring->Stop();
  FClosing = true;
  if (!FCloseAnim) {
    FCloseAnim = std::make_unique<TUIAnimation>(1.0f, 0.0f, 180, TUIEasing::aeEaseInCubic);
    FCloseAnim->SetOnUpdate([this](float t) { ApplyReveal(t); });
    FCloseAnim->SetOnComplete([this] { HideAndFree(); });
  }
  // Starts from the current progress: closing at 0.4 fades from 0.4 to 0 without a jump. The limit
  // cuts off a spring value above 1.
  FCloseAnim->SetFromValue(std::min(1.0f, FRevealRaw));
  FCloseAnim->Start();
}

// Esc is marked as handled, so one key press closes one overlay. Deactivation and outside presses
// are left unhandled and go on to the other overlays.
void TUIOverlayHost::ApplyCloseRules(TUIAppMsg& AMsg, bool& AHandled) {
  if (AHandled || !isVisible()) return;
  if (FCloseOnEsc && AMsg.Kind == TUIAppMsgKind::amKeyDown && AMsg.Key == Qt::Key_Escape) {
    AHandled = true;
    HideAndFree();
    return;
  }
  if (FCloseOnAppDeactivate && AMsg.Kind == TUIAppMsgKind::amAppDeactivate) {
    HideAndFree();
    return;
  }
  if (!FCloseOnOutsideClick) return;
  if (AMsg.Kind != TUIAppMsgKind::amLButtonDown && AMsg.Kind != TUIAppMsgKind::amRButtonDown) return;
  const QRect mine(mapToGlobal(QPoint(0, 0)), size());
  // Both tests are needed: a press within the rectangle but on a widget stacked above the overlay
  // counts as outside.
  if (mine.contains(AMsg.GlobalPos) && IsSelfOrDescendant(this, AMsg.Target)) return;
  // Matches the owner widget itself, not its children.
  if (FIgnoreOwnerClick && FOwner && AMsg.Target == FOwner) return;
  if (LinkedOverlay && IsSelfOrDescendant(LinkedOverlay, AMsg.Target)) return;
  HideAndFree();
}

void TryFocusControl(QWidget* AControl) {
  if (AControl && AControl->focusPolicy() != Qt::NoFocus && AControl->isEnabled() && AControl->isVisible())
    AControl->setFocus(Qt::OtherFocusReason);
}
