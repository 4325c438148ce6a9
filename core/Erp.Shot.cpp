/*
 * Supports unattended screenshot runs: reads switches, waits while the interface keeps working,
 * renders a window to PNG and logs flows. The argument list and the remaining --ids entries live
 * in one function-level static, which ResetShotIds replaces and NextShotId consumes. A second
 * static holds the timer that accepts modals, started by EnsureAutoConfirm only when --shot is
 * present.
 */
#include "Erp.Shot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <QApplication>
#include <QFile>
#include <memory>

#include "UI.Accessibility.h"
#include "UI.Modal.h"

// Starts at 1 because element 0 is the program's name; a list built by hand needs a placeholder
// there.
bool HasParam(const QStringList& AArgs, const QString& ASwitch) {
  for (int i = 1; i < AArgs.size(); ++i)
    if (AArgs[i].compare(ASwitch, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// The first occurrence wins, and the next argument is taken as the value even if it looks like a
// switch. A switch in last place gives an empty string, as an absent one does; HasParam tells them
// apart.
QString ParamValue(const QStringList& AArgs, const QString& ASwitch) {
  for (int i = 1; i < AArgs.size(); ++i)
    if (AArgs[i].compare(ASwitch, Qt::CaseInsensitive) == 0) return i + 1 < AArgs.size() ? AArgs[i + 1] : QString();
  return QString();
}

bool HasParam(const QString& ASwitch) { return HasParam(QCoreApplication::arguments(), ASwitch); }
QString ParamValue(const QString& ASwitch) { return ParamValue(QCoreApplication::arguments(), ASwitch); }

// Events are dispatched during the wait, so timers, paints and other handlers can run before it
// returns.
void WaitPumping(int AMs) {
  if (AMs <= 0) return;
  QElapsedTimer clock;
  clock.start();
  // A 5 ms heartbeat keeps the wait below from blocking past the deadline.
  QTimer beat;
  beat.setTimerType(Qt::PreciseTimer);
  beat.start(5);
  while (clock.elapsed() < AMs) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void SaveControlPng(QWidget* AWindow, const QString& AFileName) {
  if (!AWindow) throw EErpShot(QStringLiteral("Nenhuma janela para gravar em %1.").arg(AFileName));
  const QString folder = QFileInfo(AFileName).absolutePath();
  if (!QDir().mkpath(folder))
    throw EErpShot(QStringLiteral("Não foi possível criar a pasta %1.").arg(QDir::toNativeSeparators(folder)));
  // Sized in logical pixels with a ratio of 1, so the picture's dimensions do not depend on the
  // screen's scaling.
  QImage image(AWindow->size(), QImage::Format_RGB32);
  image.setDevicePixelRatio(1);
  // A new QImage holds uninitialised pixels, which would show wherever the window paints nothing.
  image.fill(AWindow->palette().window().color());
  AWindow->render(&image, QPoint(0, 0), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  if (!image.convertToFormat(QImage::Format_RGB888).save(AFileName, "PNG"))
    throw EErpShot(QStringLiteral("Não foi possível gravar o arquivo %1.").arg(QDir::toNativeSeparators(AFileName)));
}

QStringList SplitShotSteps(const QString& ASteps) {
  QStringList steps;
  QString current;
  bool quoted = false;
  for (const QChar c : ASteps) {
    // Quotes are dropped and only switch the mode, even inside an entry: a:"b c",d gives "a:b c"
    // and "d". An unclosed quote runs to the end of the text.
    if (c == QLatin1Char('"')) {
      quoted = !quoted;
    } else if (!quoted && (c == QLatin1Char(',') || c.isSpace())) {
      if (!current.isEmpty()) steps << current;
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.isEmpty()) steps << current;
  return steps;
}

// "venda:12/3" becomes "venda-12-3.png". Different steps may share a name, as "a:b" and "a-b" do,
// and the later picture then replaces the earlier.
QString ShotFileName(const QString& AStep) {
  QString name = AStep;
  const int colon = name.indexOf(QLatin1Char(':'));
  if (colon >= 0) name[colon] = QLatin1Char('-');
  // Only a file in the folder: no separators or other path syntax.
  for (QChar& c : name)
    if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_') && c != QLatin1Char('.'))
      c = QLatin1Char('-');
  if (name.startsWith(QLatin1Char('.'))) name.prepend(QLatin1Char('_'));
  return name + QStringLiteral(".png");
}

namespace {

struct TShotIds {
  // Tells a list not yet parsed from one already used up; without it, consumed entries would come
  // back.
  bool Loaded = false;
  QStringList Entries;
  QStringList Arguments;  // empty: the program's command line
};

TShotIds& ShotIds() {
  static TShotIds ids;
  return ids;
}

// Presses the first action of the newest modal showing, as a user accepting it would.
class TAutoConfirm : public QObject {
 public:
  TAutoConfirm() {
    FTimer.setInterval(400);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
    FTimer.start();
  }

 private:
  void Tick() {
    // Accepts at most one modal per tick. The highest ShowSerial wins, so of stacked modals the
    // one shown last is answered first.
    TUIModal* newest = nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
      auto* modal = dynamic_cast<TUIModal*>(w);
      if (modal && modal->Showing() && modal->ActionCount() > 0 && (!newest || modal->ShowSerial() > newest->ShowSerial()))
        newest = modal;
    }
    // Item 0 is the close button; item 1 the first action.
    if (newest) static_cast<IUIAccessible*>(newest)->AccItemDoAction(1, TUIAccAction::aaInvoke, QString());
  }

  QTimer FTimer;
};

QStringList ShotArguments() {
  const QStringList& own = ShotIds().Arguments;
  return own.isEmpty() ? QCoreApplication::arguments() : own;
}

// An empty pointer means that automatic confirmation is off.
std::unique_ptr<TAutoConfirm>& AutoConfirm() {
  static std::unique_ptr<TAutoConfirm> confirm;
  return confirm;
}

}  // namespace

// Each call uses up one entry. With --ids "cliente:7,produto:3,cliente:9", the key "cliente" gives
// "7", then "9", then an empty string.
QString NextShotId(const QString& AKey) {
  TShotIds& ids = ShotIds();
  if (!ids.Loaded) {
    ids.Entries = SplitShotSteps(ParamValue(ShotArguments(), QStringLiteral("--ids")));
    ids.Loaded = true;
  }
  // The colon belongs to the prefix, so the key "item" does not take an entry such as "items:4".
  const QString prefix = AKey + QLatin1Char(':');
  for (qsizetype i = 0; i < ids.Entries.size(); ++i) {
    const QString& entry = ids.Entries[i];
    if (entry.compare(AKey, Qt::CaseInsensitive) == 0 || entry.startsWith(prefix, Qt::CaseInsensitive)) {
      // The value is copied out before removeAt, because entry refers into the list being changed.
      // An entry without a colon gives an empty value but is still consumed.
      const QString value = entry.size() > AKey.size() ? entry.mid(prefix.size()) : QString();
      ids.Entries.removeAt(i);
      return value;
    }
  }
  return QString();
}

// The entries are parsed again from the new arguments at the next NextShotId, and confirmation
// stays off until EnsureAutoConfirm is called again.
void ResetShotIds(const QStringList& AArguments) {
  AutoConfirm().reset();
  ShotIds() = TShotIds();
  ShotIds().Arguments = AArguments;
}

void LogShotFlow(const QString& ALine) {
  const QStringList args = ShotArguments();
  if (!HasParam(args, QStringLiteral("--shot"))) return;
  const QString folder = ParamValue(args, QStringLiteral("--shot"));
  const QString path = QDir(folder).filePath(QStringLiteral("fluxos.txt"));
  // A flow may log before the run has saved its first picture into the folder.
  QDir().mkpath(folder);
  QFile file(path);
  // Encoded before writing because write counts bytes: an accented letter takes more than one, and
  // the comparison must use the same unit.
  const QByteArray line = (ALine + QStringLiteral("\r\n")).toUtf8();
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size())
    throw Exception(QStringLiteral("Não foi possível gravar \"%1\": %2").arg(path, file.errorString()));
}

void EnsureAutoConfirm() {
  // Repeated calls keep the running timer. It ticks only while events are being processed, as in
  // WaitPumping.
  if (!HasParam(ShotArguments(), QStringLiteral("--shot")) || AutoConfirm()) return;
  AutoConfirm() = std::make_unique<TAutoConfirm>();
  // Stopped with the application, before the widgets it looks at go away.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { AutoConfirm().reset(); });
}
