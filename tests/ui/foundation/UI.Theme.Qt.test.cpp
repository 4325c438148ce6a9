/*
 * Exercises the reading of the desktop's animation setting over D-Bus, on a private dbus-daemon in
 * place of the user's session bus. TUIQtAnimationSetting asks through a client connection, a fake
 * portal on a second connection answers or announces changes, and the result lands in the global
 * UISystemAnimationOff, which UIMotionReduced reflects. Replies and signals arrive through the
 * event loop, so tests must let it run with qWaitFor or qWait before they check. Each test guards
 * the global with KeepFlag before changing it.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "UI.Theme.Qt.h"
#include "UI.ThemeReveal.Qt.h"
#include "UI.ThemeReveal.h"
#include "UI.Tokens.h"

namespace {

// The fake has to register under these exact names for the client's call to reach it.
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");

// A bus of the test's own, with nobody on it.
struct PrivateBus {
  // Members are destroyed in reverse order, so the folder with the configuration outlasts the
  // process that was given it.
  QTemporaryDir Dir;
  QProcess Daemon;
  // Stays empty when the daemon could not be started. ASSERT macros cannot be used in a
  // constructor, so failures are only recorded there and each test asserts on this field before
  // going on.
  QString Address;
  PrivateBus() {
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (exe.isEmpty()) {
      ADD_FAILURE() << "dbus-daemon não encontrado (scripts/setup.sh instala o pacote dbus-daemon)";
      return;
    }
    // No service directories: nothing on this bus is ever started on demand.
    QFile config(Dir.filePath(QStringLiteral("bus.conf")));
    config.open(QIODevice::WriteOnly);
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // Closed before the start, so the whole configuration is on disk when the daemon reads it.
    config.close();
    // Without a fork the daemon stays this QProcess's own child, so kill() reaches it. The
    // configuration names only a folder for the socket, so the full address has to come from the
    // daemon's output.
    Daemon.start(exe, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address")});
    if (!Daemon.waitForStarted(5000) || !Daemon.waitForReadyRead(5000)) {
      ADD_FAILURE() << "dbus-daemon não iniciou";
      return;
    }
    // One line holds the address; trimming removes its line break.
    Address = QString::fromUtf8(Daemon.readLine()).trimmed();
  }
  ~PrivateBus() {
    Daemon.kill();
    // Waits for the exit so that the QProcess is not destroyed while its program still runs.
    Daemon.waitForFinished(5000);
  }
  // Qt keeps connections by name for the whole process: each needs a name of its own, and it stays
  // registered until disconnectFromBus is called with that name.
  QDBusConnection Connect(const QString& AName) const { return QDBusConnection::connectToBus(Address, AName); }
};

// The portal's settings, answering one key.
class FakePortal : public QDBusVirtualObject {
 public:
  QVariant Animations;  // invalid: the key is unknown
  int Reads = 0;
  QString introspect(const QString&) const override { return QString(); }
  // Returning false leaves a message unhandled for Qt to deal with. A Read returns true even for
  // an unknown key, because an error reply has been sent, and it is counted in Reads either way.
  bool handleMessage(const QDBusMessage& AMessage, const QDBusConnection& ABus) override {
    if (AMessage.interface() != kSettings || AMessage.member() != QLatin1String("Read")) return false;
    ++Reads;
    const QList<QVariant> args = AMessage.arguments();
    // The value goes out inside two nested variants, the form in which the portal's Read method
    // answers.
    if (args.size() == 2 && args[0].toString() == QLatin1String("org.gnome.desktop.interface") &&
        args[1].toString() == QLatin1String("enable-animations") && Animations.isValid())
      ABus.send(AMessage.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(Animations))))));
    else
      ABus.send(AMessage.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                          QStringLiteral("Requested setting not found")));
    return true;
  }
};

// Restores the process-wide flag on every way out of the test, also the early return of a failed
// ASSERT, so one test's answer does not reduce motion in the next. It must be declared before the
// flag is changed.
struct KeepFlag {
  bool Saved = UISystemAnimationOff;
  ~KeepFlag() { UISystemAnimationOff = Saved; }
};

}  // namespace

TEST(AnimationSetting, WithoutAnAnswerAnimationsStayOn) {
  KeepFlag keep;
  UISystemAnimationOff = false;
  // No bus at all: nothing is asked, nothing waits.
  {
    QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/lojaflux-bus"),
                                                         QStringLiteral("lojaflux-no-bus"));
    EXPECT_FALSE(none.isConnected());
    TUIQtAnimationSetting setting(none);
    setting.Start();
    // Runs the event loop for a moment, so an unexpected late answer would have the chance to
    // show.
    QTest::qWait(50);
    EXPECT_FALSE(setting.Answered());
    EXPECT_FALSE(UISystemAnimationOff);
    QDBusConnection::disconnectFromBus(QStringLiteral("lojaflux-no-bus"));
  }
  // A bus where no portal runs: the refusal comes back and changes nothing.
  PrivateBus bus;
  ASSERT_FALSE(bus.Address.isEmpty());
  {
    QDBusConnection client = bus.Connect(QStringLiteral("lojaflux-client-1"));
    ASSERT_TRUE(client.isConnected());
    TUIQtAnimationSetting setting(client);
    setting.Start();
    EXPECT_FALSE(setting.Answered());  // asked, not waited for
    // Nobody owns the portal's name here, so what arrives is an error. It counts as an answer all
    // the same, though the flag keeps its value.
    EXPECT_TRUE(QTest::qWaitFor([&] { return setting.Answered(); }, 5000));
    EXPECT_FALSE(UISystemAnimationOff);
    EXPECT_FALSE(UIMotionReduced());
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("lojaflux-client-1"));
}

TEST(AnimationSetting, ReadsThePortal) {
  KeepFlag keep;
  UISystemAnimationOff = false;
  PrivateBus bus;
  ASSERT_FALSE(bus.Address.isEmpty());
  FakePortal portal;
  {
    QDBusConnection desktop = bus.Connect(QStringLiteral("lojaflux-desktop"));
    ASSERT_TRUE(desktop.registerService(kService));
    ASSERT_TRUE(desktop.registerVirtualObject(kPath, &portal));
    QDBusConnection client = bus.Connect(QStringLiteral("lojaflux-client-2"));

    // A portal that does not know the key leaves animations on.
    {
      TUIQtAnimationSetting setting(client);
      setting.Start();
      EXPECT_TRUE(QTest::qWaitFor([&] { return setting.Answered(); }, 5000));
      EXPECT_FALSE(UISystemAnimationOff);
    }
    // Animations switched off on the desktop: motion is reduced.
    portal.Animations = false;
    // A new object asks again; the one above has had its answer and is gone.
    TUIQtAnimationSetting setting(client);
    setting.Start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return setting.Answered(); }, 5000));
    EXPECT_TRUE(UISystemAnimationOff);
    EXPECT_TRUE(UIMotionReduced());
    // One Read from each of the two setting objects.
    EXPECT_EQ(portal.Reads, 2);
    // The connection refers to the portal object, so the tie is cut while both still exist.
    desktop.unregisterObject(kPath);
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("lojaflux-desktop"));
  QDBusConnection::disconnectFromBus(QStringLiteral("lojaflux-client-2"));
}

TEST(AnimationSetting, FollowsThePortalsChanges) {
  KeepFlag keep;
  UISystemAnimationOff = false;
  PrivateBus bus;
  ASSERT_FALSE(bus.Address.isEmpty());
  FakePortal portal;
  portal.Animations = true;
  InstallQtThemeReveal();
  QWidget form;
  form.resize(200, 100);
  form.show();
  TUIThemeEngine engine;
  engine.SetTheme(QStringLiteral("light"));
  // Whether switching to the other look now plays the reveal.
  auto reveals = [&] {
    // Takes the opposite of the current look, so repeated calls alternate and each one is a real
    // change.
    const QString theme =
        engine.CurrentThemeName() == QLatin1String("dark") ? QStringLiteral("light") : QStringLiteral("dark");
    engine.SetThemeReveal(theme, QPointF(form.mapToGlobal(QPoint(10, 10))), &form);
    // An animation present right after the call means the reveal is playing; null means the look
    // changed at once.
    const bool played = engine.RevealAnimation() != nullptr;
    engine.SetTheme(theme);  // ends it
    return played;
  };
  {
    QDBusConnection desktop = bus.Connect(QStringLiteral("lojaflux-desktop-3"));
    ASSERT_TRUE(desktop.registerService(kService));
    ASSERT_TRUE(desktop.registerVirtualObject(kPath, &portal));
    QDBusConnection client = bus.Connect(QStringLiteral("lojaflux-client-3"));
    TUIQtAnimationSetting setting(client);
    setting.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return setting.Answered(); }, 5000));
    // Fatal because without the subscription the signals below would go unheard and each wait
    // would run its full five seconds.
    ASSERT_TRUE(setting.Listening());
    EXPECT_FALSE(UIMotionReduced());
    EXPECT_TRUE(reveals());

    auto announce = [&](const QString& ANamespace, const QString& AKey, const QVariant& AValue) {
      QDBusMessage signal = QDBusMessage::createSignal(kPath, kSettings, QStringLiteral("SettingChanged"));
      // The signal wraps the value in one variant, against two in the reply to Read.
      signal << ANamespace << AKey << QVariant::fromValue(QDBusVariant(AValue));
      // Inside a lambda a failed ASSERT leaves only the lambda, not the test.
      ASSERT_TRUE(desktop.send(signal));
    };
    const QString ns = QStringLiteral("org.gnome.desktop.interface");
    const QString key = QStringLiteral("enable-animations");
    // The second round shows that switching off still works after motion has been off and on once.
    for (int round = 0; round < 2; ++round) {
      // Switched off on the desktop: the next change of look jumps, page transitions and toast icons too.
      announce(ns, key, false);
      EXPECT_TRUE(QTest::qWaitFor([] { return UIMotionReduced(); }, 5000)) << round;
      EXPECT_TRUE(IsSystemAnimationOff());
      EXPECT_FALSE(reveals());
      // Other settings, or a value that is not a boolean, change nothing.
      announce(ns, QStringLiteral("gtk-theme"), true);
      // This signal and the one before it carry true, which would switch motion back on if only
      // the key or only the namespace were compared.
      announce(QStringLiteral("org.freedesktop.appearance"), key, true);
      announce(ns, key, QStringLiteral("sim"));
      // An ignored signal leaves nothing to wait for, so a fixed pause gives all three time to
      // arrive before the flag is checked.
      QTest::qWait(100);
      EXPECT_TRUE(UISystemAnimationOff);
      // And on again.
      announce(ns, key, true);
      EXPECT_TRUE(QTest::qWaitFor([] { return !UIMotionReduced(); }, 5000)) << round;
      EXPECT_TRUE(reveals());
    }
    EXPECT_EQ(portal.Reads, 1);  // changes come by signal, nothing is asked again
    desktop.unregisterObject(kPath);
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("lojaflux-desktop-3"));
  QDBusConnection::disconnectFromBus(QStringLiteral("lojaflux-client-3"));
}
