#include "Nimbo.Nicho.Base.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "Erp.Shot.h"
#include "Nimbo.Main.h"
#include "UI.Accessibility.h"
#include "UI.Modal.h"

namespace {

struct TShotIds {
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

std::unique_ptr<TAutoConfirm>& AutoConfirm() {
  static std::unique_ptr<TAutoConfirm> confirm;
  return confirm;
}

}  // namespace

QString NextShotId(const QString& AKey) {
  TShotIds& ids = ShotIds();
  if (!ids.Loaded) {
    ids.Entries = SplitShotSteps(ParamValue(ShotArguments(), QStringLiteral("--ids")));
    ids.Loaded = true;
  }
  const QString prefix = AKey + QLatin1Char(':');
  for (qsizetype i = 0; i < ids.Entries.size(); ++i) {
    const QString& entry = ids.Entries[i];
    if (entry.compare(AKey, Qt::CaseInsensitive) == 0 || entry.startsWith(prefix, Qt::CaseInsensitive)) {
      const QString value = entry.size() > AKey.size() ? entry.mid(prefix.size()) : QString();
      ids.Entries.removeAt(i);
      return value;
    }
  }
  return QString();
}

void ResetShotIds(const QStringList& AArguments) {
  AutoConfirm().reset();
  ShotIds() = TShotIds();
  ShotIds().Arguments = AArguments;
}

void LogShotFlow(const QString& ALine) {
  const QStringList args = ShotArguments();
  if (!HasParam(args, QStringLiteral("--shot"))) return;
  const QString path = QDir(ParamValue(args, QStringLiteral("--shot"))).filePath(QStringLiteral("fluxos.txt"));
  QFile file(path);
  const QByteArray line = (ALine + QStringLiteral("\r\n")).toUtf8();
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size())
    throw Exception(QStringLiteral("Não foi possível gravar \"%1\": %2").arg(path, file.errorString()));
}

void EnsureAutoConfirm() {
  if (!HasParam(ShotArguments(), QStringLiteral("--shot")) || AutoConfirm()) return;
  AutoConfirm() = std::make_unique<TAutoConfirm>();
  // Stopped with the application, before the widgets it looks at go away.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { AutoConfirm().reset(); });
}
