/*
 * Connects the theme engine and the animation flag to the desktop through the session bus and Qt's
 * own events. Installing it first starts the animation listener, then registers a factory for the
 * platform object and a filter for hidden widgets. The platform object reads the dark preference
 * with a short blocking call and reports portal signals and application palette or theme events
 * through one callback. The animation setting is read asynchronously instead, and its signal is
 * told apart from the answer so that the newer value stays.
 */
#include "UI.Theme.Qt.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");

// Only talk to a session bus that exists; never let libdbus try to launch one.
bool SessionBusAvailable() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// The portal answers Read with a variant that itself holds a variant.
QVariant Unwrap(QVariant v) {
  // Loops because the nesting depth may differ: a value that is not wrapped passes through
  // unchanged.
  while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
    v = qvariant_cast<QDBusVariant>(v).variant();
  return v;
}

// Every failure on the way (no bus, no reply, an empty or non-numeric answer) counts as not dark.
bool PortalPrefersDark() {
  if (!SessionBusAvailable()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("Read"));
  call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  // This blocks the calling thread, so the wait is limited to 300 ms.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 300);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  bool ok = false;
  const uint scheme = Unwrap(reply.arguments().constFirst()).toUInt(&ok);
  return ok && scheme == 1;  // 1 prefers dark, 2 prefers light, 0 no preference
}

const QString kInterfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString kAnimationsKey = QStringLiteral("enable-animations");

}  // namespace

TUIQtAnimationSetting::TUIQtAnimationSetting(const QDBusConnection& ABus, QObject* AParent)
    : QObject(AParent), FBus(ABus) {}

// Only a subscription that succeeded is undone.
TUIQtAnimationSetting::~TUIQtAnimationSetting() {
  if (FListening)
    FBus.disconnect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
                    SLOT(PortalSettingChanged(QString, QString, QDBusVariant)));
}

// Calling this again sends a new question but does not subscribe twice. Without a connected bus
// nothing is sent, and Answered() stays false.
void TUIQtAnimationSetting::Start(int ATimeoutMs) {
  if (!FBus.isConnected()) return;
  // Listen before asking, so that no change falls between the answer and the listening.
  if (!FListening)
    FListening = FBus.connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
                              SLOT(PortalSettingChanged(QString, QString, QDBusVariant)));
  // Read rather than ReadOne: older portals know only Read.
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("Read"));
  call << kInterfaceNamespace << kAnimationsKey;
  // The watcher is a child of this object, so destroying the object also drops a question still
  // pending.
  auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call, ATimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    // Set before the early return below, so an answer that is ignored still counts as having
    // arrived.
    FAnswered = true;
    const QDBusMessage reply = w->reply();
    // A change heard meanwhile is newer than this answer.
    if (FChangeHeard) return;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) Apply(reply.arguments().constFirst());
  });
}

void TUIQtAnimationSetting::PortalSettingChanged(const QString& ANamespace, const QString& AKey,
                                                 const QDBusVariant& AValue) {
  // The portal announces all its settings through this one signal, so others are filtered out
  // here.
  if (ANamespace != kInterfaceNamespace || AKey != kAnimationsKey) return;
  // Raised before the value is looked at; from here on a late answer to the question in Start is
  // discarded.
  FChangeHeard = true;
  Apply(AValue.variant());
}

void TUIQtAnimationSetting::Apply(const QVariant& AValue) {
  const QVariant v = Unwrap(AValue);
  // Anything but a boolean says nothing about animations.
  if (v.metaType().id() == QMetaType::Bool) UISystemAnimationOff = !v.toBool();
}

void StartQtAnimationSetting() {
  // The application object owns the setting. The QPointer turns null when that owner deletes it,
  // so a later call sees no dangling pointer and can start afresh.
  static QPointer<TUIQtAnimationSetting> setting;
  if (setting || !SessionBusAvailable()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  setting = new TUIQtAnimationSetting(bus, QCoreApplication::instance());
  setting->Start();
}

bool QtSystemPrefersDark() {
  // Values other than 1 and 0, including an unset variable, fall through to the portal.
  const QByteArray env = qgetenv("LOJAFLUX_DARK").trimmed();
  if (env == "1") return true;
  if (env == "0") return false;
  return PortalPrefersDark();
}

TUIQtThemePlatform::TUIQtThemePlatform() = default;

TUIQtThemePlatform::~TUIQtThemePlatform() { StopWatching(); }

bool TUIQtThemePlatform::IsSystemDarkMode() { return QtSystemPrefersDark(); }

void TUIQtThemePlatform::StartWatching(std::function<void()> AOnChange) {
  // Replaced even when already watching, so a second call changes the callback without installing
  // the filter or the signal twice.
  FOnChange = std::move(AOnChange);
  if (FWatching) return;
  FWatching = true;
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  if (SessionBusAvailable()) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
      FBusConnected = bus.connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
                                  SLOT(PortalSettingChanged(QString, QString, QDBusVariant)));
  }
}

void TUIQtThemePlatform::StopWatching() {
  // Cleared even when not watching, and before disconnecting; Changed() does nothing without a
  // callback.
  FOnChange = nullptr;
  if (!FWatching) return;
  FWatching = false;
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  if (FBusConnected)
    QDBusConnection::sessionBus().disconnect(kPortalService, kPortalPath, kPortalSettings,
                                             QStringLiteral("SettingChanged"), this,
                                             SLOT(PortalSettingChanged(QString, QString, QDBusVariant)));
  FBusConnected = false;
}

bool TUIQtThemePlatform::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // A filter on the application object sees the events of every object in its thread. Only those
  // sent to the application itself count, so one palette change is not reported again for each
  // widget.
  if (AWatched == QCoreApplication::instance() &&
      (AEvent->type() == QEvent::ApplicationPaletteChange || AEvent->type() == QEvent::ThemeChange))
    Changed();
  // Watching only: the event goes on to its receiver.
  return false;
}

void TUIQtThemePlatform::PortalSettingChanged(const QString&, const QString&, const QDBusVariant&) { Changed(); }

void TUIQtThemePlatform::Changed() {
  // Whatever the setting, the engine re-checks what concerns it. No exception
  // may leave a Qt event handler.
  if (!FOnChange) return;
  // The copy keeps the closure alive while it runs, even if it leads to StopWatching, which
  // empties FOnChange.
  std::function<void()> handler = FOnChange;
  try {
    handler();
  } catch (const std::exception& e) {
    qWarning("Falha ao aplicar a mudança de tema do sistema: %s", e.what());
  }
}

void InstallQtThemePlatform() {
  // Started before the factory is registered, and independent of it: the animation setting needs
  // no theme engine.
  StartQtAnimationSetting();
  RegisterThemePlatformFactory([] { return std::make_shared<TUIQtThemePlatform>(); });
  RegisterThemeBroadcastFilter([](QObject* AObject) {
    // isVisible() is already false when any ancestor is hidden.
    auto w = qobject_cast<QWidget*>(AObject);
    // Listeners whose object is not a widget are not skipped, since nothing tells whether they are
    // on screen.
    return w && !w->isVisible();
  });
}
