#pragma once
// Animated page switches: the old content is captured, the real switch
// happens at once underneath, and an overlay animates the captured pictures
// (fade, slide, or the new page growing out of a source rectangle).
#include <QElapsedTimer>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <memory>

#include "UI.Ticker.h"

class QObject;

enum class TUIPageTransitionStyle { ttNone, ttFade, ttSlide, ttSharedElement };
enum class TUIPageTransitionDirection { tdForward, tdBackward };
enum class TUIPageTransitionDuration { pdAuto, pdFast, pdBase, pdModerate, pdSlow, pdSlower };

// One picture of the animation, in host coordinates.
struct TUIPageTransitionFrame {
  QRectF OldRect;
  float OldOpacity = 0;
  bool NewVisible = false;
  QRectF NewRect;
  float NewOpacity = 0;
  bool FillBackground = false;
  bool Morph = false;
  QRectF MorphRect;
  float MorphRadius = 0;
  QRectF SourceRect;
  float SourceOpacity = 0;
};

class IUIPageTransitionHost {
 public:
  virtual ~IUIPageTransitionHost() = default;
  virtual QSizeF Size() = 0;
  // Captures the current content and prepares the overlay.
  virtual bool CaptureOld() = 0;
  // Captures the content after the switch.
  virtual bool CaptureNew() = 0;
  virtual void Render(const TUIPageTransitionFrame& AFrame) = 0;
  // Repaints the real content now.
  virtual void Flush() = 0;
  // Removes the overlay and frees the captures.
  virtual void Hide() = 0;
};
using IUIPageTransitionHostPtr = std::shared_ptr<IUIPageTransitionHost>;

using TUIPageTransitionHostFactory = std::function<IUIPageTransitionHostPtr(QObject* AControl)>;
TUIPageTransitionHostFactory RegisterPageTransitionHostFactory(TUIPageTransitionHostFactory AFactory);

TUIPageTransitionDirection PageTransitionDirection(int AOldIndex, int ANewIndex);

// The idle frame and the frame for progress t of a style.
TUIPageTransitionFrame PageTransitionIdleFrame(QSizeF ASize);
TUIPageTransitionFrame PageTransitionFrame(TUIPageTransitionStyle AStyle, TUIPageTransitionDirection ADirection,
                                           QSizeF ASize, QRectF ASource, float ASourceRadius, double T);

class TUIPageTransition {
 public:
  TUIPageTransition() = default;
  ~TUIPageTransition();
  TUIPageTransition(const TUIPageTransition&) = delete;
  TUIPageTransition& operator=(const TUIPageTransition&) = delete;

  TUIPageTransitionStyle Style() const { return FStyle; }
  void SetStyle(TUIPageTransitionStyle AValue) { FStyle = AValue; }
  TUIPageTransitionDuration Duration() const { return FDuration; }
  void SetDuration(TUIPageTransitionDuration AValue) { FDuration = AValue; }
  bool AutoTick() const { return FAutoTick; }
  void SetAutoTick(bool AValue) { FAutoTick = AValue; }
  bool Active() const { return FActive; }
  TUIPageTransitionStyle ActiveStyle() const { return FActiveStyle; }
  int DurationMs() const { return FDurationMs; }

  // Switches through ASwitch, animated when possible; true when an animation started.
  bool Run(QObject* AHost, TUIPageTransitionStyle AStyle, TUIPageTransitionDirection ADirection, QRectF ASource,
           float ASourceRadius, const std::function<void()>& ASwitch);
  bool Run(QObject* AHost, TUIPageTransitionDirection ADirection, const std::function<void()>& ASwitch);
  void Step(double AElapsedMs);
  void Finish();

 private:
  int ComputeDurationMs(TUIPageTransitionStyle AStyle) const;

  TUIPageTransitionStyle FStyle = TUIPageTransitionStyle::ttNone;
  TUIPageTransitionDuration FDuration = TUIPageTransitionDuration::pdAuto;
  bool FAutoTick = true;
  IUIPageTransitionHostPtr FHost;
  bool FActive = false;
  TUIPageTransitionStyle FActiveStyle = TUIPageTransitionStyle::ttNone;
  TUIPageTransitionDirection FDirection = TUIPageTransitionDirection::tdForward;
  QRectF FSource;
  float FSourceRadius = 0;
  QSizeF FSize;
  int FDurationMs = 0;
  IUITickerPtr FTicker;
  QElapsedTimer FClock;
};
