#pragma once
// A screen reader's desktop for tests: an X server, a session bus and the
// accessibility bus with its registry (at-spi2-core), all of the test
// program's own, and a listener on that bus that hears what the application
// sends and asks it what a screen reader asks.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <sys/types.h>
#include <vector>

// Started before the application object, which then runs on it (Qt's xcb
// platform with its AT-SPI bridge, told that a screen reader is on). The
// processes it starts end with it, and with the test program if it dies.
class TAtspiDesktop {
 public:
  TAtspiDesktop();
  ~TAtspiDesktop();
  TAtspiDesktop(const TAtspiDesktop&) = delete;
  TAtspiDesktop& operator=(const TAtspiDesktop&) = delete;
  // Empty once everything runs; otherwise what failed.
  const QString& Error() const { return FError; }

 private:
  pid_t Spawn(const std::vector<QByteArray>& AArgs, int AStdout);
  // Starts a process and answers the first line it writes (empty after AMs).
  QByteArray SpawnForLine(const std::vector<QByteArray>& AArgs, int AMs);
  // Runs a process to its end; true when it succeeded.
  bool Run(const std::vector<QByteArray>& AArgs);
  QString FError;
  QByteArray FRuntimeDir;
  std::vector<pid_t> FChildren;
};

// One event as the bus carried it: "Object:StateChanged" with its detail
// ("showing"), its two numbers and its data, from an object (sender and path).
struct TAtspiEvent {
  QString Kind;
  QString Detail;
  int Detail1 = 0;
  int Detail2 = 0;
  QString Data;
  QString Sender;
  QString Path;
};

class TAtspiListener : public QObject {
  Q_OBJECT

 public:
  // Joins the accessibility bus and asks the registry for every object,
  // focus and window event, as a screen reader does. False (and AError) when
  // the bus cannot be reached.
  bool Start(QString& AError);
  ~TAtspiListener() override;

  const std::vector<TAtspiEvent>& Events() const { return FEvents; }
  void Clear() { FEvents.clear(); }
  // Runs the event loop until an event heard from now on, or already heard,
  // matches; false after AMs.
  bool WaitFor(const std::function<bool(const TAtspiEvent&)>& AMatch, int AMs = 5000);
  // Lets the event loop run for a while, collecting what comes.
  void Settle(int AMs = 300);

  // What a screen reader asks of the object an event came from.
  QString RoleName(const TAtspiEvent& AFrom);
  QString Name(const TAtspiEvent& AFrom);
  QString Description(const TAtspiEvent& AFrom);
  QString Text(const TAtspiEvent& AFrom);
  // AT-SPI states by their number (ATSPI_STATE_FOCUSED is 12, ...).
  bool HasState(const TAtspiEvent& AFrom, int AState);
  static constexpr int StateChecked = 4, StateEditable = 7, StateFocusable = 11, StateFocused = 12;

 private slots:
  void Heard(const QDBusMessage& AMessage);

 private:
  QVariant Call(const TAtspiEvent& AFrom, const QString& AInterface, const QString& AMethod,
                const QVariantList& AArgs = {});
  QString Property(const TAtspiEvent& AFrom, const QString& AName);
  QDBusConnection FBus{QString()};
  std::vector<TAtspiEvent> FEvents;
};
