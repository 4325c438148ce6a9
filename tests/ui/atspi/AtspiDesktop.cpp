/*
 * Builds a private desktop out of child processes and listens on its accessibility bus. The
 * desktop's constructor starts the X server, then the session bus, then exports their addresses in
 * the environment, and only then starts the accessibility launcher, which needs them; the first
 * failure stores a message and stops. The destructor ends the children in reverse order and
 * removes the folder last. The listener asks the session bus where the accessibility bus is, joins
 * it and stores each signal as an event; the sender and path kept in an event are what later
 * queries are addressed to.
 */
#include "AtspiDesktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

namespace {
// One line a child writes on its standard output (Xvfb's display, the bus's
// address), within the time given; empty when none comes.
QByteArray ReadLine(int AFd, int AMs) {
  // Reads byte by byte until a newline. A timeout, an error or the end of the stream before the
  // newline gives an empty answer, and a partial line is dropped.
  QByteArray line;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < AMs) {
    pollfd p{AFd, POLLIN, 0};
    // The time may run out between the loop's test and this call. A negative timeout would make
    // poll wait without end, so the remainder is kept at 1 ms or more.
    if (::poll(&p, 1, int(std::max<qint64>(1, AMs - clock.elapsed()))) <= 0) break;
    char c = 0;
    if (::read(AFd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return QByteArray();
}

const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
}  // namespace

// An early return still leaves a constructed object, so the destructor runs and ends whatever was
// started before the failure. Callers must look at Error() before using the desktop.
TAtspiDesktop::TAtspiDesktop() {
  // What the started processes start in turn (the accessibility bus, its
  // registry) comes back to this program when they end, to be reaped here.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  QByteArray dir = QDir::tempPath().toLocal8Bit() + "/lojaflux-atspi-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    FError = QStringLiteral("não foi possível criar a pasta do desktop de teste");
    return;
  }
  // Set only once the folder exists, since the destructor deletes whatever this names.
  FRuntimeDir = dir;

  // The X server picks a free display and says which.
  const QByteArray display =
      SpawnForLine({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, 15000);
  if (display.isEmpty()) {
    FError = QStringLiteral("o Xvfb não iniciou (scripts/setup.sh instala o pacote xvfb)");
    return;
  }

  // A session bus on which nothing starts on demand: the test starts what it needs.
  QFile config(QString::fromLocal8Bit(FRuntimeDir) + QStringLiteral("/session.conf"));
  config.open(QIODevice::WriteOnly);
  config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" +
               FRuntimeDir +
               "</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  // Closing writes out the buffered text before the daemon reads the file.
  config.close();
  // The configuration names only a folder, and the daemon picks the socket's name in it, so the
  // full address is known only from what it prints. With --nofork the process keeps the pid held
  // in FChildren, which the destructor signals.
  const QByteArray address = SpawnForLine(
      {"dbus-daemon", "--config-file=" + config.fileName().toLocal8Bit(), "--nofork", "--print-address=1"}, 10000);
  if (address.isEmpty()) {
    FError = QStringLiteral("o dbus-daemon não iniciou (scripts/setup.sh instala o pacote dbus-daemon)");
    return;
  }

  ::setenv("DISPLAY", (":" + display).constData(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
  ::setenv("XDG_RUNTIME_DIR", FRuntimeDir.constData(), 1);
  // The desktop's settings live in memory: what the screen reader turns on is
  // not written to the user's own settings, nor read from them.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("XDG_CONFIG_HOME", (FRuntimeDir + "/config").constData(), 1);
  ::setenv("XDG_CACHE_HOME", (FRuntimeDir + "/cache").constData(), 1);
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);

  // The accessibility bus and its registry, as a desktop session starts them;
  // then a screen reader says it is there, as Orca does when it starts.
  if (::access(kLauncher, X_OK) != 0) {
    FError = QStringLiteral("%1 não encontrado (scripts/setup.sh instala o pacote at-spi2-core)")
                 .arg(QString::fromLatin1(kLauncher));
    return;
  }
  // A child inherits the environment as it is at the fork, so this has to come after the setenv
  // calls; before them the launcher would look for another session bus.
  Spawn({kLauncher, "--launch-immediately"}, -1);
  QElapsedTimer clock;
  clock.start();
  // The launcher takes a while to claim its name on the bus, and until then the call fails. It is
  // repeated every 50 ms; the 10 s limit is tested only after a failed attempt.
  while (!Run({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
               "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:ScreenReaderEnabled",
               "variant:boolean:true"})) {
    if (clock.elapsed() > 10000) {
      FError = QStringLiteral("o barramento de acessibilidade (at-spi-bus-launcher) não respondeu");
      return;
    }
    ::usleep(50 * 1000);
  }
}

TAtspiDesktop::~TAtspiDesktop() {
  // Last started, first ended: the launcher goes before the bus it uses, and the X server goes
  // last. Each has about 2 s (200 waits of 10 ms) to obey SIGTERM before SIGKILL.
  for (auto it = FChildren.rbegin(); it != FChildren.rend(); ++it) {
    ::kill(*it, SIGTERM);
    int status = 0;
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = ::waitpid(*it, &status, WNOHANG) == *it;
      if (!gone) ::usleep(10 * 1000);
    }
    if (!gone) {
      ::kill(*it, SIGKILL);
      ::waitpid(*it, &status, 0);
    }
  }
  // The processes those started end with their buses; whatever is left is ended.
  QElapsedTimer clock;
  clock.start();
  int status = 0;
  // Orphaned grandchildren have become children of this process, so waiting for any child reaps
  // them too. A pid above 0 means one was reaped and the next is tried at once; 0 means some still
  // run.
  while (clock.elapsed() < 2000) {
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid < 0) break;  // none left
    if (pid == 0) ::usleep(10 * 1000);
  }
  QFile children(QStringLiteral("/proc/self/task/%1/children").arg(::getpid()));
  // The list is separated by spaces, and the piece after the last one converts to 0. The test for
  // a number above 0 matters, because kill with pid 0 would signal this program's whole process
  // group.
  if (children.open(QIODevice::ReadOnly))
    for (const QByteArray& pid : children.readAll().split(' '))
      if (pid.trimmed().toInt() > 0) {
        ::kill(pid.trimmed().toInt(), SIGKILL);
        ::waitpid(pid.trimmed().toInt(), &status, 0);
      }
  // Comes last because the bus socket and the settings of the processes live in this folder. The
  // test for empty is needed: QDir takes an empty path as the current directory.
  if (!FRuntimeDir.isEmpty()) QDir(QString::fromLocal8Bit(FRuntimeDir)).removeRecursively();
}

// Answers the child's pid, or -1 when the fork fails. A program that cannot be executed still
// counts as started here; the caller notices by the missing line or by exit code 127. An AStdout
// below 0 sends the output to /dev/null.
pid_t TAtspiDesktop::Spawn(const std::vector<QByteArray>& AArgs, int AStdout) {
  std::vector<char*> argv;
  // The pointers lead into AArgs, which outlives the exec, so nothing is copied.
  for (const QByteArray& a : AArgs) argv.push_back(const_cast<char*>(a.constData()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ends with the test program, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would ever come. A changed
    // parent pid reveals that, and the child leaves at once.
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(AStdout >= 0 ? AStdout : null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid > 0) FChildren.push_back(pid);
  return pid;
}

QByteArray TAtspiDesktop::SpawnForLine(const std::vector<QByteArray>& AArgs, int AMs) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the started program; the copy dup2 makes on
  // descriptor 1 does not carry the flag and stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return QByteArray();
  Spawn(AArgs, fds[1]);
  ::close(fds[1]);
  // The parent has closed its own write end by now, so a child that exits early, or a fork that
  // failed, shows as the end of the stream instead of costing the whole timeout.
  const QByteArray line = ReadLine(fds[0], AMs);
  ::close(fds[0]);
  return line;
}

bool TAtspiDesktop::Run(const std::vector<QByteArray>& AArgs) {
  const pid_t pid = Spawn(AArgs, -1);
  if (pid <= 0) return false;
  // Spawn has just added this pid at the end. It is reaped here, and if it stayed listed the
  // destructor could signal an unrelated process that got the same number.
  FChildren.pop_back();
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------------------

bool TAtspiListener::Start(QString& AError) {
  const QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
  const QDBusMessage address = QDBusConnection::sessionBus().call(ask, QDBus::Block, 5000);
  if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) {
    AError = QStringLiteral("sem o endereço do barramento de acessibilidade: ") + address.errorMessage();
    return false;
  }
  FBus = QDBusConnection::connectToBus(address.arguments().constFirst().toString(), QStringLiteral("atspi-listener"));
  if (!FBus.isConnected()) {
    AError = QStringLiteral("o barramento de acessibilidade recusou a conexão");
    return false;
  }
  // Empty service, path and member let signals through from any object of any application. The
  // slots are connected before the registry is asked, so the first events are not missed.
  for (const char* kind : {"Object", "Focus", "Window"})
    FBus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.") + QLatin1String(kind), QString(), this,
                 SLOT(Heard(QDBusMessage)));
  for (const char* event : {"object:", "focus:", "window:"}) {
    QDBusMessage reg = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
    reg << QString::fromLatin1(event) << QStringList() << QString();
    const QDBusMessage answer = FBus.call(reg, QDBus::Block, 5000);
    if (answer.type() != QDBusMessage::ReplyMessage) {
      AError = QStringLiteral("o registro do AT-SPI não aceitou o ouvinte: ") + answer.errorMessage();
      return false;
    }
  }
  return true;
}

TAtspiListener::~TAtspiListener() {
  // Closes the named connection. FBus starts out unconnected, so a listener that never joined the
  // bus skips this.
  if (FBus.isConnected()) QDBusConnection::disconnectFromBus(FBus.name());
}

void TAtspiListener::Heard(const QDBusMessage& AMessage) {
  TAtspiEvent e;
  // Interface org.a11y.atspi.Event.Object with member StateChanged gives "Object:StateChanged".
  e.Kind = AMessage.interface().section(QLatin1Char('.'), -1) + QLatin1Char(':') + AMessage.member();
  const QVariantList args = AMessage.arguments();
  if (args.size() >= 4) {
    e.Detail = args[0].toString();
    e.Detail1 = args[1].toInt();
    e.Detail2 = args[2].toInt();
    const QVariant data = args[3].value<QDBusVariant>().variant();
    // Only text is kept; for data of another type Data stays empty.
    if (data.metaType() == QMetaType::fromType<QString>()) e.Data = data.toString();
  }
  e.Sender = AMessage.service();
  e.Path = AMessage.path();
  FEvents.push_back(e);
}

// Starts from the oldest stored event on each call, so something heard before an earlier step can
// match. Call Clear() before the step whose effect is awaited.
bool TAtspiListener::WaitFor(const std::function<bool(const TAtspiEvent&)>& AMatch, int AMs) {
  // Each event is looked at once (a look may ask the application over the bus).
  size_t looked = 0;
  return QTest::qWaitFor(
      [&] {
        while (looked < FEvents.size()) {
          // A copy, not a reference: AMatch may query the application, which runs the event loop,
          // and Heard may then grow FEvents and move its elements. The loop compares with the
          // current size each time, so those new events are looked at too.
          const TAtspiEvent e = FEvents[looked++];
          if (AMatch(e)) return true;
        }
        return false;
      },
      AMs);
}

void TAtspiListener::Settle(int AMs) { QTest::qWait(AMs); }

QVariant TAtspiListener::Call(const TAtspiEvent& AFrom, const QString& AInterface, const QString& AMethod,
                              const QVariantList& AArgs) {
  QDBusMessage call = QDBusMessage::createMethodCall(AFrom.Sender, AFrom.Path, AInterface, AMethod);
  call.setArguments(AArgs);
  // The application answers from its own event loop, which runs meanwhile.
  const QDBusMessage answer = FBus.call(call, QDBus::BlockWithGui, 5000);
  // An error, a timeout or an empty reply gives an invalid QVariant, which the methods built on
  // this turn into an empty string or false.
  return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() ? answer.arguments().constFirst()
                                                                                      : QVariant();
}

QString TAtspiListener::RoleName(const TAtspiEvent& AFrom) {
  return Call(AFrom, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName")).toString();
}

QString TAtspiListener::Property(const TAtspiEvent& AFrom, const QString& AName) {
  // Get wraps the value in a D-Bus variant, which has to be opened before it can be read as text.
  return Call(AFrom, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
              {QStringLiteral("org.a11y.atspi.Accessible"), AName})
      .value<QDBusVariant>()
      .variant()
      .toString();
}

QString TAtspiListener::Name(const TAtspiEvent& AFrom) { return Property(AFrom, QStringLiteral("Name")); }

QString TAtspiListener::Description(const TAtspiEvent& AFrom) { return Property(AFrom, QStringLiteral("Description")); }

QString TAtspiListener::Text(const TAtspiEvent& AFrom) {
  // An end offset of -1 asks for the text up to its end.
  return Call(AFrom, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1}).toString();
}

bool TAtspiListener::HasState(const TAtspiEvent& AFrom, int AState) {
  const QVariant states = Call(AFrom, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
  const QList<uint> bits = qdbus_cast<QList<uint>>(states);
  const int word = AState / 32;
  // The states come as 32-bit words: state 12 is bit 12 of word 0, and state 40 would be bit 8 of
  // word 1. After a failed call the list is empty and the size test answers false.
  return word < bits.size() && (bits[word] >> (AState % 32)) & 1u;
}
