/*
 * Moves and fades keyed items with one spring that runs from 0, the old layout, to 1, the new one.
 * Play compares the captured snapshots with the placed rects and keeps an entry for each item that
 * has something to animate. Offset, Opacity and Leaving then derive what to draw from those
 * entries and the spring's value. While the spring rests they report no offset, full opacity and
 * no leaving items.
 */
#include "UI.LayoutAnimation.h"

#include <algorithm>
#include <cmath>

#include "UI.Theme.h"

TUILayoutAnimation::TUILayoutAnimation() {
  TUISpringParams params{170, 26, 1};
  if (TUIThemeEngine* e = TUIThemeEngine::Current()) params = e->Tokens().Animation.SpringDefault;
  // Starts at 1, the resting state, so nothing animates before the first Play.
  FSpring = std::make_unique<TUISpring>(params, 1.0f);
  FSpring->SetRestDelta(0.001f);
  FSpring->SetRestSpeed(0.01f);
  AttachSpring();
  FSpring->SetOnComplete([this] {
    // Entries go first, so the handler sees a finished animation and may start another.
    FEntries.clear();
    if (FOnComplete) FOnComplete(this);
  });
}

TUILayoutAnimation::~TUILayoutAnimation() { FSpring.reset(); }

void TUILayoutAnimation::AttachSpring() {
  FSpring->SetOnUpdate([this](float) {
    if (FOnUpdate) FOnUpdate(this);
  });
}

void TUILayoutAnimation::BeginCapture() {
  FCaptured.clear();
  FPlaced.clear();
  FPlacedOrder.clear();
}

void TUILayoutAnimation::Capture(const QString& AKey, const QRectF& ALayoutRect) {
  // Records where the item is seen, not where its layout puts it, so an interrupted glide
  // continues without a jump. With layout left 100, FromOffset -40 and progress 0.5, the
  // snapshot's left is 80.
  FCaptured.insert(AKey, TSnapshot{ALayoutRect.translated(Offset(AKey)), Opacity(AKey)});
}

void TUILayoutAnimation::Place(const QString& AKey, const QRectF& ALayoutRect) {
  if (!FPlaced.contains(AKey)) FPlacedOrder.push_back(AKey);
  FPlaced.insert(AKey, ALayoutRect);
}

void TUILayoutAnimation::Play() {
  QHash<QString, TEntry> next;
  const bool running = FSpring->Running();
  for (const QString& key : FPlacedOrder) {
    const QRectF rect = FPlaced.value(key);
    TEntry e;
    e.FromOpacity = 0;
    e.ToOpacity = 1;
    e.Rect = rect;
    if (auto c = FCaptured.constFind(key); c != FCaptured.constEnd()) {
      // Old minus new: from left 10 to left 110 the offset starts at -100 and shrinks to 0.
      e.FromOffset = QPointF(c->Rect.left() - rect.left(), c->Rect.top() - rect.top());
      e.FromOpacity = c->Opacity;
    } else if (auto cur = FEntries.constFind(key); FFadeInOut && running && cur != FEntries.constEnd() && cur->Leaving) {
      // Back while fading out: glide from where it is seen.
      e.FromOffset = QPointF(cur->Rect.left() - rect.left(), cur->Rect.top() - rect.top());
      e.FromOpacity = OpacityOf(*cur);
    } else if (FFadeInOut) {
      e.FromOpacity = 0;
    } else {
      continue;
    }
    // Items that moved less than half a pixel and are fully opaque need no entry.
    if (std::abs(e.FromOffset.x()) >= 0.5 || std::abs(e.FromOffset.y()) >= 0.5 || e.FromOpacity < 1)
      next.insert(key, e);
  }
  if (FFadeInOut) {
    for (auto c = FCaptured.cbegin(); c != FCaptured.cend(); ++c) {
      if (FPlaced.contains(c.key()) || !(c->Opacity > 0)) continue;
      next.insert(c.key(), TEntry{QPointF(), c->Opacity, 0, c->Rect, true});
    }
    if (running)
      for (auto cur = FEntries.cbegin(); cur != FEntries.cend(); ++cur) {
        if (!cur->Leaving || next.contains(cur.key()) || FCaptured.contains(cur.key())) continue;
        TEntry e = *cur;
        // The spring restarts at 0, so the fade must start from the opacity reached. A fade from 1
        // to 0 at progress 0.25 goes on from 0.75.
        e.FromOpacity = OpacityOf(*cur);
        if (e.FromOpacity > 0) next.insert(cur.key(), e);
      }
  }
  FEntries.clear();
  FCaptured.clear();
  FPlaced.clear();
  FPlacedOrder.clear();

  if (UIReducedMotion || next.isEmpty()) {
    FSpring->SnapTo(1);
    return;
  }
  FEntries = next;
  // The listener is detached during the jump to 0, then told once below, when entries and target
  // are both in place.
  FSpring->SetOnUpdate(nullptr);
  FSpring->SnapTo(0);
  AttachSpring();
  FSpring->SetTarget(1);
  if (FOnUpdate) FOnUpdate(this);
}

void TUILayoutAnimation::Cancel() {
  FSpring->SetOnUpdate(nullptr);
  FSpring->SnapTo(1);
  AttachSpring();
  FEntries.clear();
  FCaptured.clear();
  FPlaced.clear();
  FPlacedOrder.clear();
}

bool TUILayoutAnimation::Advance(double ADtSeconds) { return FSpring->Advance(ADtSeconds); }

bool TUILayoutAnimation::IsAnimating(const QString& AKey) const {
  return FSpring->Running() && FEntries.contains(AKey);
}

QPointF TUILayoutAnimation::Offset(const QString& AKey) const {
  if (!FSpring->Running()) return {};
  auto it = FEntries.constFind(AKey);
  if (it == FEntries.constEnd() || it->Leaving) return {};
  // The spring's value is not clamped here, so an overshoot to 1.1 carries an item that came from
  // -100 to +10; OpacityOf clamps instead.
  return it->FromOffset * (1 - FSpring->Value());
}

float TUILayoutAnimation::OpacityOf(const TEntry& E) const {
  const float p = std::clamp(FSpring->Value(), 0.0f, 1.0f);
  return std::clamp(E.FromOpacity + (E.ToOpacity - E.FromOpacity) * p, 0.0f, 1.0f);
}

float TUILayoutAnimation::Opacity(const QString& AKey) const {
  if (!FSpring->Running()) return 1;
  auto it = FEntries.constFind(AKey);
  return it == FEntries.constEnd() ? 1.0f : OpacityOf(*it);
}

std::vector<TUILayoutLeavingItem> TUILayoutAnimation::Leaving() const {
  std::vector<TUILayoutLeavingItem> out;
  if (!FSpring->Running()) return out;
  for (auto it = FEntries.cbegin(); it != FEntries.cend(); ++it)
    if (it->Leaving) out.push_back({it.key(), it->Rect, OpacityOf(*it)});
  return out;
}
