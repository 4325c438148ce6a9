/*
 * The caller runs BeginCapture, Capture for each old rect, Place for each new rect, then Play, and
 * must draw each item at its layout rect plus Offset with Opacity. Items in Leaving are no longer
 * in the layout, so the caller draws them from the rect given there.
 */
#pragma once
// Animates keyed items from their old places to their new ones after a layout
// change (capture, place, play): moved items glide, new items fade in, removed
// items fade out where they were. One spring drives every item.
#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "UI.Animations.h"

struct TUILayoutLeavingItem {
  QString Key;
  QRectF Rect;
  float Opacity = 0;
};

class TUILayoutAnimation {
 public:
  // One item's path: the offset goes from FromOffset to zero and the opacity from FromOpacity to
  // ToOpacity. A leaving item stays at Rect, its last seen place.
  struct TEntry {
    QPointF FromOffset;
    float FromOpacity = 1;
    float ToOpacity = 1;
    QRectF Rect;
    bool Leaving = false;
  };
  struct TSnapshot {
    QRectF Rect;
    float Opacity = 1;
  };
  using TNotify = std::function<void(TUILayoutAnimation* ASender)>;

  TUILayoutAnimation();
  ~TUILayoutAnimation();
  // Not copyable, because the spring's callbacks hold this object's address.
  TUILayoutAnimation(const TUILayoutAnimation&) = delete;
  TUILayoutAnimation& operator=(const TUILayoutAnimation&) = delete;

  void BeginCapture();
  void Capture(const QString& AKey, const QRectF& ALayoutRect);
  void Place(const QString& AKey, const QRectF& ALayoutRect);
  void Play();
  void Cancel();
  bool Advance(double ADtSeconds);

  bool IsAnimating(const QString& AKey) const;
  QPointF Offset(const QString& AKey) const;
  float Opacity(const QString& AKey) const;
  std::vector<TUILayoutLeavingItem> Leaving() const;

  bool Running() const { return FSpring->Running(); }
  float Progress() const { return FSpring->Value(); }
  // Counts the entries of the current run, leaving items included; it is 0 once the run completes.
  int Count() const { return FEntries.size(); }
  bool AutoTick() const { return FSpring->AutoTick(); }
  void SetAutoTick(bool AValue) { FSpring->SetAutoTick(AValue); }
  bool FadeInOut() const { return FFadeInOut; }
  void SetFadeInOut(bool AValue) { FFadeInOut = AValue; }
  void SetOnUpdate(TNotify AProc) { FOnUpdate = std::move(AProc); }
  void SetOnComplete(TNotify AProc) { FOnComplete = std::move(AProc); }

 private:
  void AttachSpring();
  float OpacityOf(const TEntry& E) const;

  std::unique_ptr<TUISpring> FSpring;
  QHash<QString, TEntry> FEntries;
  QHash<QString, TSnapshot> FCaptured;
  QHash<QString, QRectF> FPlaced;
  // Keys in the order of their first Place, each once, even if placed again with another rect.
  std::vector<QString> FPlacedOrder;
  bool FFadeInOut = true;
  TNotify FOnUpdate;
  TNotify FOnComplete;
};
