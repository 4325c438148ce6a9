#pragma once
// A theme change shown as a circle growing from a point: the old look,
// captured into an overlay, gets a transparent hole that widens until the
// new look underneath is fully uncovered.
#include <QPointF>
#include <QSizeF>
#include <QElapsedTimer>
#include <functional>
#include <memory>

#include "UI.Theme.h"
#include "UI.Ticker.h"

class QObject;

// The platform side of a reveal: a snapshot of the old look in an overlay.
class IUIThemeRevealHost {
 public:
  virtual ~IUIThemeRevealHost() = default;
  // Snapshots the current look and prepares the overlay; false when not possible.
  virtual bool Capture() = 0;
  virtual QSizeF Size() = 0;
  // Centre of the circle in the covered area's coordinates.
  virtual QPointF Origin() = 0;
  // Shows the snapshot with a hole of that radius.
  virtual void Render(float ARadius) = 0;
  // Repaints the real content now, under the overlay.
  virtual void Flush() = 0;
  // Removes the overlay and frees the snapshot.
  virtual void Hide() = 0;
};
using IUIThemeRevealHostPtr = std::shared_ptr<IUIThemeRevealHost>;

// Makes a host for a form (or the active window) and a screen origin; null
// when there is no visible form.
using TUIRevealHostFactory = std::function<IUIThemeRevealHostPtr(QObject* AForm, QPointF AScreenOrigin)>;
TUIRevealHostFactory RegisterRevealHostFactory(TUIRevealHostFactory AFactory);
IUIThemeRevealHostPtr CreateRevealHost(QObject* AForm, QPointF AScreenOrigin);

class TUIThemeRevealCircle : public TUIThemeRevealAnimation {
 public:
  TUIThemeRevealCircle(IUIThemeRevealHostPtr AHost, int ADurationMs);
  ~TUIThemeRevealCircle() override;

  bool Active() const override { return FActive; }
  void Flush() override;
  void Start() override;
  // Shows the whole old snapshot.
  void Cover();
  void Step(double AElapsedMs);
  void Finish();
  float MaxRadius() const { return FMaxRadius; }

 private:
  IUIThemeRevealHostPtr FHost;
  int FDurationMs;
  float FMaxRadius;
  IUITickerPtr FTicker;
  QElapsedTimer FClock;
  bool FActive = false;
};

// Progress of a timed animation: elapsed / duration clamped to 0..1, and 1
// when the duration is 0 or less.
double RevealProgress(double AElapsedMs, int ADurationMs);
// Ease-in-out cubic over t clamped to 0..1.
double EaseInOutCubic(double T);
// Distance from (x, y) to the farthest corner of a W × H area.
double FarthestCornerDistance(QPointF APoint, QSizeF ASize);

// Whether the desktop asks for no animations (its setting as last read).
bool IsSystemAnimationOff();

// The engine's reveal factory: a host that captures, covered with the old look.
void InstallThemeReveal();
