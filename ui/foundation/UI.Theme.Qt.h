#pragma once
// The theme engine's platform side on Linux desktops: the dark preference of
// the desktop (XDG desktop portal "color-scheme"), its change signal, and the
// filter that lets hidden widgets skip transition frames.
//
// LOJAFLUX_DARK=1 or 0 in the environment overrides the desktop (kiosks, tests).
#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <functional>

#include "UI.Theme.h"

// Registers the platform factory and the broadcast filter with the theme engine.
void InstallQtThemePlatform();

// Reads the desktop's preference: the environment override, else the portal, else light.
bool QtSystemPrefersDark();

// Follows the desktop's "enable-animations" (GNOME's interface setting, as
// the desktop portal gives it) into UISystemAnimationOff. The question is
// asked without waiting: start-up goes on, and the answer, if one comes,
// lands from the event loop; afterwards every change the portal announces
// applies at once. No portal, an error or no answer within the time-out
// leave animations on.
class TUIQtAnimationSetting : public QObject {
  Q_OBJECT
 public:
  explicit TUIQtAnimationSetting(const QDBusConnection& ABus, QObject* AParent = nullptr);
  ~TUIQtAnimationSetting() override;
  void Start(int ATimeoutMs = 1000);
  // Whether the portal's answer (a value or an error) has arrived.
  bool Answered() const { return FAnswered; }
  // Whether the portal's change signal is being listened to.
  bool Listening() const { return FListening; }

 private slots:
  void PortalSettingChanged(const QString& ANamespace, const QString& AKey, const QDBusVariant& AValue);

 private:
  void Apply(const QVariant& AValue);
  QDBusConnection FBus;
  bool FAnswered = false;
  bool FListening = false;
  bool FChangeHeard = false;
};

// Starts following the desktop's animation setting on the session bus, when
// there is one. Called by InstallQtThemePlatform.
void StartQtAnimationSetting();

class TUIQtThemePlatform : public QObject, public IUIThemePlatform {
  Q_OBJECT
 public:
  TUIQtThemePlatform();
  ~TUIQtThemePlatform() override;
  bool IsSystemDarkMode() override;
  void StartWatching(std::function<void()> AOnChange) override;
  void StopWatching() override;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private slots:
  void PortalSettingChanged(const QString& ANamespace, const QString& AKey, const QDBusVariant& AValue);

 private:
  void Changed();
  std::function<void()> FOnChange;
  bool FWatching = false;
  bool FBusConnected = false;
};
