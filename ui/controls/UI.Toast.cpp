/*
 * Shows toasts on a host window and holds back the surplus. Show tells the listeners, then either
 * builds an item, puts it at the front of the visible list and slides it in, or queues it. An item
 * whose countdown ends, or that is pressed or dismissed, leaves through RemoveItem, which frees it
 * later from a ticker, closes the gap and brings up the next queued toast. The manager's state
 * lives in one static object, and a second ticker lays the stack out again when the host's size
 * changes.
 */
#include "UI.Toast.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "UI.Animations.h"
#include "UI.Fonts.h"
#include "UI.Icon.Motion.h"
#include "UI.OverlayHost.h"
#include "UI.Painter.h"
#include "UI.Theme.h"
#include "UI.UndoStack.h"

namespace {

// Visible holds plain pointers, which works because an item takes itself out in its destructor.
// PendingFree uses QPointer, so an item that its parent deletes first turns null there and is not
// deleted twice.
struct ManagerState {
  std::vector<TUIToastItem*> Visible;  // newest first
  std::vector<QPointer<TUIToastItem>> PendingFree;
  std::deque<TUIToastManager::TQueuedToast> Queue;
  std::vector<std::pair<const void*, TUIToastShowEvent>> Listeners;
  IUITickerPtr FreeTicker, LayoutTicker;
  TUIToastPosition Position = TUIToastPosition::tpTopRight;
  int MaxVisible = 5, MaxQueue = 20, EdgeOffset = 0, ShadowLevel = 2;
  QSize LastHostSize;
  QPointer<QWidget> Host;
  QPointer<QWidget> Placed;  // the window the visible toasts sit on
  std::vector<QPointer<QWidget>> KeepClear;
};

// Built on first use, so it does not depend on the initialisation order of other statics.
ManagerState& S() {
  static ManagerState s;
  return s;
}


QFont MessageFont() {
  const auto& ty = CurrentTokens().Typography;
  return TUIFontManager::GetFont(ty.FamilyPrimary, ty.MD.Size, ty.WeightRegular);
}

bool HasIcon(TUIToastTone ATone) { return ATone == TUIToastTone::ttSuccess || ATone == TUIToastTone::ttError; }

// Creates whichever ticker is missing, so it can be called before every use, also after Finalize
// has released both.
void EnsureTickers() {
  auto& s = S();
  if (!s.FreeTicker) {
    s.FreeTicker = CreateTicker();
    s.FreeTicker->SetInterval(1);
    s.FreeTicker->SetOnTick([](IUITicker* t) {
      // Switching itself off makes this a one-shot. The list is moved out before anything is
      // deleted, so items added meanwhile wait for another tick.
      t->SetEnabled(false);
      auto pending = std::move(S().PendingFree);
      S().PendingFree.clear();
      for (auto& p : pending) delete p.data();
    });
  }
  if (!s.LayoutTicker) {
    s.LayoutTicker = CreateTicker();
    s.LayoutTicker->SetInterval(100);
    // Compares the host's size on each tick, and only a difference leads to a new layout.
    s.LayoutTicker->SetOnTick([](IUITicker*) {
      auto& st = S();
      if (!st.Placed) return;
      if (st.Placed->size() != st.LastHostSize) {
        st.LastHostSize = st.Placed->size();
        TUIToastManager::LayoutToasts();
      }
    });
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void TUIToastManager::Show(const QString& AMessage, TUIToastTone ATone, int ADurationMs, const QString& AActionLabel,
                           TUIToastNotify AOnAction) {
  // A copy, so that a listener may add or remove listeners while it is being called.
  const auto listeners = S().Listeners;
  for (const auto& l : listeners)
    if (l.second) l.second(AMessage, ATone);
  ShowOrQueueToast({AMessage, ATone, ADurationMs, AActionLabel, std::move(AOnAction)});
}

// One listener per owner: a second one for the same owner is ignored and the first stays.
void TUIToastManager::AddShowListener(const void* AOwner, TUIToastShowEvent AListener) {
  for (const auto& l : S().Listeners)
    if (l.first == AOwner) return;
  S().Listeners.emplace_back(AOwner, std::move(AListener));
}

void TUIToastManager::RemoveShowListener(const void* AOwner) {
  auto& l = S().Listeners;
  l.erase(std::remove_if(l.begin(), l.end(), [&](const auto& e) { return e.first == AOwner; }), l.end());
}

void TUIToastManager::SetHostForm(QWidget* AForm) { S().Host = AForm; }

// Host turns null when that window is destroyed, and the active window takes over. The result can
// be null when no window is active.
QWidget* TUIToastManager::ToastHostForm() {
  if (S().Host) return S().Host;
  return QApplication::activeWindow();
}

TUIToastPosition TUIToastManager::Position() { return S().Position; }
// Only stored: visible toasts move at the next layout.
void TUIToastManager::SetPosition(TUIToastPosition AValue) { S().Position = AValue; }
int TUIToastManager::MaxVisible() { return S().MaxVisible; }
// Lowering the limit dismisses nothing; it is applied when the next toast is about to be shown.
void TUIToastManager::SetMaxVisible(int AValue) { S().MaxVisible = AValue; }
int TUIToastManager::MaxQueue() { return S().MaxQueue; }
void TUIToastManager::SetMaxQueue(int AValue) { S().MaxQueue = AValue; }
int TUIToastManager::EdgeOffset() { return S().EdgeOffset; }
void TUIToastManager::SetEdgeOffset(int AValue) { S().EdgeOffset = AValue; }

// Each call first drops the entries of destroyed widgets. Null and widgets already listed are not
// added.
void TUIToastManager::KeepClear(QWidget* AWidget) {
  auto& keep = S().KeepClear;
  keep.erase(std::remove_if(keep.begin(), keep.end(), [](const QPointer<QWidget>& w) { return w.isNull(); }),
             keep.end());
  if (AWidget && std::find(keep.begin(), keep.end(), AWidget) == keep.end()) keep.emplace_back(AWidget);
}

// Grows the offset until the first toast ends 8 units short of the widget. In a host 600 high with
// a widget whose top is at 540, the offset becomes 52, and with the 16 margin the lowest toast
// ends at 532.
int TUIToastManager::EffectiveEdgeOffset(const QWidget* AHost) {
  const auto& s = S();
  int offset = s.EdgeOffset;
  if (!AHost) return offset;
  const int h = AHost->height(), x0 = ToastX(s.Position, AHost->width(), 1.0), x1 = x0 + kToastWidth;
  const bool top = ToastAtTop(s.Position);
  for (const QPointer<QWidget>& w : s.KeepClear) {
    // Hidden widgets and those of other windows do not count, so the stack falls back to the plain
    // offset at the next layout after such a widget is hidden.
    if (!w || !w->isVisible() || w->window() != AHost->window()) continue;
    // Mapped through global coordinates because the widget may be nested at any depth in the
    // window.
    const QRect r(AHost->mapFromGlobal(w->mapToGlobal(QPoint(0, 0))), w->size());
    if (r.right() < x0 || r.left() >= x1) continue;
    // Only what lies in the half of the window the toasts come up in.
    if (!top && r.top() > h / 2) offset = std::max(offset, h - r.top() - 8);
    // QRect's bottom is the last row inside, hence the + 1: a widget ending at row 59 gives 52,
    // and the first toast starts at 68.
    if (top && r.bottom() < h / 2) offset = std::max(offset, r.bottom() + 1 - 8);
  }
  return offset;
}
int TUIToastManager::ShadowLevel() { return S().ShadowLevel; }
void TUIToastManager::SetShadowLevel(int AValue) { S().ShadowLevel = AValue; }
int TUIToastManager::Count() { return static_cast<int>(S().Visible.size()); }
int TUIToastManager::QueueCount() { return static_cast<int>(S().Queue.size()); }
void TUIToastManager::ClearQueue() { S().Queue.clear(); }

TUIToastItem* TUIToastManager::Item(int AIndex) {
  auto& v = S().Visible;
  return AIndex >= 0 && AIndex < static_cast<int>(v.size()) ? v[AIndex] : nullptr;
}

void TUIToastManager::ShowOrQueueToast(const TQueuedToast& AToast) {
  auto& s = S();
  QWidget* host = ToastHostForm();
  // Without a window the toast is dropped, not queued.
  if (!host) return;
  if (static_cast<int>(s.Visible.size()) < s.MaxVisible) {
    EnsureTickers();
    auto* item = new TUIToastItem(AToast.Message, AToast.Tone, AToast.DurationMs, AToast.ActionLabel, AToast.OnAction);
    item->setParent(host);
    // Stays hidden until SlideUpdate gets its first value above 0.
    item->hide();
    // The front is slot 0, nearest the edge. The item must be in the list before LayoutToasts
    // runs, so that the older toasts make room for it.
    s.Visible.insert(s.Visible.begin(), item);
    s.Placed = host;
    s.LastHostSize = host->size();
    s.LayoutTicker->SetEnabled(true);
    item->PlaceAndSlideIn(s.Position, 0, host->width(), host->height());
    LayoutToasts();
    return;
  }
  // A full queue drops the new toast and keeps the waiting ones. A limit of 0 or less means no
  // limit.
  if (s.MaxQueue > 0 && static_cast<int>(s.Queue.size()) >= s.MaxQueue) return;
  s.Queue.push_back(AToast);
}

// Called after a removal. The free slot is checked here first, so ShowOrQueueToast cannot put the
// toast back at the end of the queue.
void TUIToastManager::ShowNextQueuedToast() {
  auto& s = S();
  if (s.Queue.empty() || static_cast<int>(s.Visible.size()) >= s.MaxVisible) return;
  TQueuedToast next = s.Queue.front();
  s.Queue.pop_front();
  ShowOrQueueToast(next);
}

// Gives every toast that is not leaving its place again. The scale is 1.0 because widget
// coordinates and the logical heights are used as the same unit.
void TUIToastManager::LayoutToasts() {
  auto& s = S();
  if (s.Visible.empty() || !s.Placed) return;
  std::vector<float> heights;
  std::vector<bool> dismissing;
  for (TUIToastItem* t : s.Visible) {
    heights.push_back(t->LogicalHeight());
    dismissing.push_back(t->Dismissing());
  }
  const auto places = ToastStackPlaces(s.Position, s.Placed->width(), s.Placed->height(), 1.0,
                                       EffectiveEdgeOffset(s.Placed), heights, dismissing);
  // Skipping the dismissing ones also keeps their (-1, -1) placeholders away from SetFinal, so
  // they slide out where they are.
  for (std::size_t i = 0; i < s.Visible.size(); ++i)
    if (!dismissing[i]) s.Visible[i]->SetFinal(places[i].x(), places[i].y());
}

// An item that is not in the list is ignored, so a second call for the same item does nothing.
void TUIToastManager::RemoveItem(TUIToastItem* AItem) {
  auto& s = S();
  auto it = std::find(s.Visible.begin(), s.Visible.end(), AItem);
  if (it == s.Visible.end()) return;
  s.Visible.erase(it);
  // Not deleted here, because the call comes from the item's own Dismiss or SlideDone, which is
  // still running.
  s.PendingFree.emplace_back(AItem);
  EnsureTickers();
  // The tick disables itself, so every removal has to switch it on again.
  s.FreeTicker->SetEnabled(false);
  s.FreeTicker->SetEnabled(true);
  // Must come before ShowNextQueuedToast, which switches the ticker on again if it shows a toast.
  if (s.Visible.empty()) s.LayoutTicker->SetEnabled(false);
  LayoutToasts();
  ShowNextQueuedToast();
}

void TUIToastManager::DismissAll() {
  // The queue goes first; otherwise each removal below would bring up a waiting toast.
  S().Queue.clear();
  // A copy, because Dismiss(false) erases the item from the visible list during the loop. The
  // oldest goes first.
  const auto visible = S().Visible;
  for (auto it = visible.rbegin(); it != visible.rend(); ++it) (*it)->Dismiss(false);
}

void TUIToastManager::InstallUndoToastHook() {
  SetUndoToastHook([](const QString& ACaption, const QString& AActionLabel, std::function<void()> AOnAction) {
    // The wrapper drops the sender, which the undo action does not take. An empty action leaves a
    // toast whose label only dismisses it.
    Show(ACaption, TUIToastTone::ttDefault, 5000, AActionLabel, [AOnAction](QObject*) {
      if (AOnAction) AOnAction();
    });
  });
}

void TUIToastManager::Finalize() {
  // Has to run before the tickers are reset, since RemoveItem creates them when missing. The items
  // it moves to PendingFree are deleted right below instead of waiting for a tick.
  DismissAll();
  auto& s = S();
  for (auto& p : s.PendingFree) delete p.data();
  s.PendingFree.clear();
  s.Listeners.clear();
  s.FreeTicker.reset();
  s.LayoutTicker.reset();
}

// ---------------------------------------------------------------------------

TUIToastItem::TUIToastItem(const QString& AMessage, TUIToastTone ATone, int ADurationMs, const QString& AActionLabel,
                           TUIToastNotify AOnAction)
    : FMessage(AMessage),
      FTone(ATone),
      FDurationMs(std::max(0, ADurationMs)),
      FActionLabel(AActionLabel),
      FOnAction(std::move(AOnAction)) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_NoSystemBackground);
  // The height is fixed here from the wrapped lines, so this width and font must match those in
  // paintEvent. An empty message still counts as one line.
  const int textWidth = ToastTextWidth(HasIcon(ATone), !AActionLabel.isEmpty());
  const QFont f = MessageFont();
  const int lines = std::max(1, static_cast<int>(WrapText(AMessage, textWidth, f).size()));
  FLogicalHeight = ToastHeight(lines, CurrentTokens().Typography.MD.Size);
  resize(kToastWidth, static_cast<int>(std::ceil(FLogicalHeight)));
  // Created here but started only by PlaceAndSlideIn; the same animation later runs back to 0 to
  // slide the toast out.
  FSlideAnim = std::make_unique<TUIAnimation>(0.0f, 1.0f, 300, TUIEasing::aeEaseOutCubic);
  FSlideAnim->SetOnUpdate([this](float t) { SlideUpdate(t); });
  FSlideAnim->SetOnComplete([this] { SlideDone(); });
  // With a duration of 0, or a negative one clamped to 0, there is no countdown and the toast
  // stays until it is dismissed.
  if (FDurationMs > 0) {
    // Both the timer and the bar that is drawn. SlideDone starts it, so a 3000 ms toast stays
    // about 3300 ms, slide-in included, before it begins to leave.
    FProgressAnim = std::make_unique<TUIAnimation>(1.0f, 0.0f, FDurationMs, TUIEasing::aeLinear);
    FProgressAnim->SetOnUpdate([this](float v) {
      FProgress = v;
      update();
    });
    FProgressAnim->SetOnComplete([this] { Dismiss(true); });
  }
  if (HasIcon(ATone)) {
    FIconMotion = std::make_unique<TUIIconMotion>();
    FIconMotion->OnUpdate = [this](TUIIconMotion*) { update(); };
    FIconMotion->Play(imDraw);
  }
}

// Also covers a host that is destroyed with its toasts still showing: the list then keeps no
// dangling pointer. The shadow's pointer is null if the shadow is already gone, and deleting null
// does nothing.
TUIToastItem::~TUIToastItem() {
  auto& s = S();
  s.Visible.erase(std::remove(s.Visible.begin(), s.Visible.end(), this), s.Visible.end());
  delete FShadow.data();
  FSlideAnim.reset();
  FProgressAnim.reset();
  FIconMotion.reset();
}

// Moves the widget at once. Sliding is only an offset used in painting, so a layout in the middle
// of a slide does not disturb the animation.
void TUIToastItem::SetFinal(int AX, int AY) {
  FFinalX = AX;
  FFinalY = AY;
  move(AX, AY);
}

// The item needs its parent by now: without one, the widgets to keep clear are not considered. The
// position is kept because it decides the direction of the slide.
void TUIToastItem::PlaceAndSlideIn(TUIToastPosition APosition, int AIndex, int AParentW, int AParentH) {
  FPosition = APosition;
  const QPoint first = ToastFirstPlace(APosition, AIndex, AParentW, AParentH, 1.0,
                                       TUIToastManager::EffectiveEdgeOffset(parentWidget()), FLogicalHeight);
  FFinalX = first.x();
  FFinalY = first.y();
  move(first);
  raise();
  FSlideAnim->SetEasing(TUIEasing::aeEaseOutCubic);
  FSlideAnim->Start();
  UIAccNotify(this, TUIAccNotifyKind::anAnnounce, FMessage);
}

void TUIToastItem::Dismiss(bool AAnimate) {
  // The first dismissal wins, so a press during the slide-out neither restarts it nor removes the
  // item twice.
  if (FDismissing) return;
  FDismissing = true;
  // Stopped so that the countdown does not run on while the toast leaves.
  if (FProgressAnim) FProgressAnim->Stop();
  if (AAnimate && !UIMotionReduced()) {
    FSlideAnim->SetEasing(TUIEasing::aeEaseInCubic);
    FSlideAnim->SetDuration(200);
    // SlideDone removes the item when this run ends.
    FSlideAnim->PlayTo(0);
  } else {
    // No slide runs on this path, so the removal is done here.
    FSlideAnim->Stop();
    hide();
    TUIToastManager::RemoveItem(this);
  }
}

void TUIToastItem::SlideUpdate(float t) {
  FSlideValue = t;
  // At under 2% the toast counts as gone and is hidden a little early; SlideDone still removes it.
  if (FDismissing && t < 0.02f) {
    hide();
    if (FShadow) FShadow->HideShadow();
    return;
  }
  // The first value above 0 shows the widget, so it does not flash up before the slide has begun.
  if (!isVisible() && t > 0) {
    raise();
    show();
  }
  SyncShadow();
  update();
}

// Creates the shadow on first need and follows the toast's offset and opacity. A hidden or
// parentless toast hides its shadow instead.
void TUIToastItem::SyncShadow() {
  if (isHidden() || !parentWidget()) {
    if (FShadow) FShadow->HideShadow();
    return;
  }
  if (!FShadow) {
    FShadow = new TUIPopupShadow(this);
    FShadow->OnTargetChanged = [this] { SyncShadow(); };
  }
  // The body is drawn shifted while it slides; the shadow goes with it.
  FShadow->Sync(QRectF(0, 0, width(), height()).translated(SlideOffset()), CurrentTokens().Radius.LG,
                TUIToastManager::ShadowLevel(), std::clamp(FSlideValue, 0.0f, 1.0f));
}

// Ends both directions of the slide; FDismissing tells them apart. Only an arrival starts the
// countdown.
void TUIToastItem::SlideDone() {
  if (FDismissing) {
    hide();
    TUIToastManager::RemoveItem(this);
    return;
  }
  FSlideComplete = true;
  if (FProgressAnim) FProgressAnim->Start();
}

// The distance shrinks from 20 to 0: at a slide value of 0.25 it is 15, to the left for left
// positions, to the right for right ones and upwards for centred ones.
QPointF TUIToastItem::SlideOffset() const {
  const float d = (1 - FSlideValue) * 20;
  switch (FPosition) {
    case TUIToastPosition::tpTopLeft:
    case TUIToastPosition::tpBottomLeft: return QPointF(-d, 0);
    case TUIToastPosition::tpTopCenter:
    case TUIToastPosition::tpBottomCenter: return QPointF(0, -d);
    default: return QPointF(d, 0);
  }
}

void TUIToastItem::paintEvent(QPaintEvent*) {
  const float opacity = std::clamp(FSlideValue, 0.0f, 1.0f);
  // Skips all the drawing when the opacity would round to 0 of 255.
  if (std::lround(opacity * 255) == 0) return;
  const TUITokens& t = CurrentTokens();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setOpacity(opacity);
  p.translate(SlideOffset());
  const QRectF R(0, 0, width(), height());
  TAlphaColor fill, accent;
  switch (FTone) {
    case TUIToastTone::ttSuccess: fill = t.Color.SuccessSubtle; accent = t.Color.Success; break;
    case TUIToastTone::ttError: fill = t.Color.ErrorSubtle; accent = t.Color.Error; break;
    case TUIToastTone::ttWarning: fill = t.Color.WarningSubtle; accent = t.Color.Warning; break;
    case TUIToastTone::ttInfo: fill = t.Color.InfoSubtle; accent = t.Color.Info; break;
    case TUIToastTone::ttLoading: fill = t.Color.BGSubtle; accent = t.Color.Primary; break;
    default: fill = t.Color.BGSubtle; accent = t.Color.FGSubtle;
  }
  const float r = t.Radius.LG;
  QPainterPath body;
  // Half a pixel in on each side, so the 1 wide outline lies wholly inside the widget.
  body.addRoundedRect(R.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  p.fillPath(body, ToQColor(fill));
  p.setPen(QPen(ToQColor(t.Color.Border), 1));
  p.drawPath(body);
  QPainterPath bar;
  bar.addRoundedRect(QRectF(QPointF(R.left() + 2, R.top() + 8), QPointF(R.left() + 6, R.bottom() - 8)), 2, 2);
  p.fillPath(bar, ToQColor(accent));
  float x = R.left() + 16;
  if (HasIcon(FTone)) {
    PaintIconGlyph(p, FIconMotion.get(), FTone == TUIToastTone::ttSuccess ? igCheck : igX, ToastIconRect(R), accent, 1);
    // 18 for the icon and 8 for the gap, the same 26 by which ToastTextWidth narrows the message.
    x += 26;
  }
  const QFont mf = MessageFont();
  const float textWidth = ToastTextWidth(HasIcon(FTone), !FActionLabel.isEmpty());
  const qreal th = WrappedTextHeight(FMessage, textWidth, mf, 4);
  DrawWrappedText(p, FMessage, QRectF(x, R.center().y() - th / 2, textWidth, th + 2), mf, t.Color.FG, 4);
  if (!FActionLabel.isEmpty()) {
    const QFont af = TUIFontManager::GetFont(t.Typography.FamilyPrimary, t.Typography.SM.Size, t.Typography.WeightMedium);
    DrawTextInRect(p, FActionLabel, QRectF(R.right() - 90, R.top(), 80, R.height()), af, accent, TUITextAlign::taLeft,
                   true);
  }
  if (FDurationMs > 0 && !FDismissing) {
    QPainterPath cd;
    // Shrinks towards the left: at half time it is 160 of 320 wide.
    cd.addRoundedRect(QRectF(R.left(), R.bottom() - 3, R.width() * FProgress, 3), 1.5, 1.5);
    p.fillPath(cd, ToQColor(accent));
  }
}

void TUIToastItem::mousePressEvent(QMouseEvent* AEvent) {
  AEvent->accept();
  if (FDismissing) return;
  // The label is drawn from 90 before the right edge, which is 230 in a toast 320 wide, so the
  // whole strip to its right triggers the action. A press elsewhere only dismisses.
  if (!FActionLabel.isEmpty() && AEvent->position().x() > 230 && FOnAction) FOnAction(this);
  Dismiss(true);
}

void TUIToastItem::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arText;
  AInfo.Name = FMessage;
  // Errors and warnings are marked assertive, the other tones polite.
  AInfo.Live = (FTone == TUIToastTone::ttError || FTone == TUIToastTone::ttWarning) ? TUIAccLive::alAssertive
                                                                                   : TUIAccLive::alPolite;
  if (!FActionLabel.isEmpty()) {
    AInfo.HelpText = FActionLabel;
    AInfo.Actions = {TUIAccAction::aaInvoke};
  }
}

// Does what a press on the label does. It refuses when there is no label or the toast is already
// leaving, so the action cannot run again during the slide-out.
bool TUIToastItem::AccDoAction(TUIAccAction AAction, const QString&) {
  if (AAction != TUIAccAction::aaInvoke || FActionLabel.isEmpty() || FDismissing) return false;
  if (FOnAction) FOnAction(this);
  Dismiss(true);
  return true;
}
