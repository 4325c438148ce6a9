#pragma once
// The theme engine's platform side on Linux desktops: the dark preference of
// the desktop (XDG desktop portal "color-scheme"), its change signal, and the
// filter that lets hidden widgets skip transition frames.
//
// LOJAFLUX_DARK=1 or 0 in the environment overrides the desktop (kiosks, tests).
#include <QDBusVariant>
#include <QObject>
#include <functional>

#include "UI.Theme.h"

// Registers the platform factory and the broadcast filter with the theme engine.
void InstallQtThemePlatform();

// Reads the desktop's preference: the environment override, else the portal, else light.
bool QtSystemPrefersDark();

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
