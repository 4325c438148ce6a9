// A Qt generic plugin that drives a real program with real input, for the tests
// that run Lojaflux itself: loaded through the environment
//   QT_PLUGIN_PATH=<folder holding generic/>  QT_QPA_GENERIC_PLUGINS=lojafluxroteiro:<script>
// it reads the script and plays it step by step, finding controls as a screen
// reader does (by their accessible names) and typing and clicking through the
// window system's own entry points. One step a line:
//   espera <texto>   until a visible control's name, value or description holds the text
//   janela <título>  until a visible window has that title
//   clica <nome>     a mouse click in the middle of the visible control of that name
//   digita <texto>   keys typed into the focused window
//   tecla <tecla>    one key or combination ("Return", "Tab", "Ctrl+A")
//   foto <arquivo>   a PNG of the active window
//   fecha            closes every visible window
// A step that waits more than 30 s, or a script not done in 120 s, ends the
// program with code 3 and the reason on standard error. It links only Qt, so
// it shares no state with the program it drives.
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QGenericPlugin>
#include <QKeySequence>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

[[noreturn]] void Fail(const QString& AWhy) {
  std::fprintf(stderr, "roteiro: %s\n", qUtf8Printable(AWhy));
  std::fflush(stderr);
  std::_Exit(3);
}

// Depth-first over the accessible tree of the visible windows; stops when the
// visitor returns true.
bool Walk(QAccessibleInterface* AIface, const std::function<bool(QAccessibleInterface*)>& AVisit, int ADepth = 0) {
  if (!AIface || ADepth > 60) return false;
  if (auto* w = qobject_cast<QWidget*>(AIface->object()); w && !w->isVisible()) return false;
  if (AVisit(AIface)) return true;
  for (int i = 0; i < AIface->childCount(); ++i)
    if (Walk(AIface->child(i), AVisit, ADepth + 1)) return true;
  return false;
}

bool WalkAll(const std::function<bool(QAccessibleInterface*)>& AVisit) {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && Walk(QAccessible::queryAccessibleInterface(top), AVisit)) return true;
  return false;
}

QWidget* ControlNamed(const QString& AName) {
  QWidget* found = nullptr;
  WalkAll([&](QAccessibleInterface* i) {
    auto* w = qobject_cast<QWidget*>(i->object());
    if (!w || i->text(QAccessible::Name) != AName) return false;
    found = w;
    return true;
  });
  return found;
}

bool Shows(const QString& AText) {
  return WalkAll([&](QAccessibleInterface* i) {
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Value, QAccessible::Description})
      if (i->text(t).contains(AText)) return true;
    return false;
  });
}

class TRoteiro : public QObject {
 public:
  explicit TRoteiro(const QString& AScript) {
    QFile f(AScript);
    if (!f.open(QIODevice::ReadOnly)) Fail(QStringLiteral("roteiro ilegível: ") + AScript);
    for (const QString& l : QString::fromUtf8(f.readAll()).split(u'\n'))
      if (!l.trimmed().isEmpty()) FSteps << l.trimmed();
    QTimer::singleShot(120000, this, [this] { Fail(QStringLiteral("roteiro inacabado no passo: ") + FSteps.value(FAt)); });
    connect(&FTick, &QTimer::timeout, this, [this] { Step(); });
    FTick.start(50);
  }

 private:
  void Step() {
    if (FAt >= FSteps.size()) {
      FTick.stop();
      return;
    }
    const QString line = FSteps[FAt];
    const qsizetype sp = line.indexOf(u' ');
    const QString verb = sp < 0 ? line : line.left(sp), arg = sp < 0 ? QString() : line.mid(sp + 1);
    if (FWaitedTicks++ > 600) Fail(QStringLiteral("esperou demais: ") + line);
    QWindow* focus = QGuiApplication::focusWindow();
    if (verb == QLatin1String("espera")) {
      if (!Shows(arg)) return;
    } else if (verb == QLatin1String("janela")) {
      bool seen = false;
      for (QWindow* w : QGuiApplication::topLevelWindows()) seen = seen || (w->isVisible() && w->title() == arg);
      if (!seen) return;
    } else if (verb == QLatin1String("clica")) {
      QWidget* w = ControlNamed(arg);
      if (!w || !w->window()->windowHandle()) return;
      QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                        w->mapTo(w->window(), w->rect().center()));
    } else if (verb == QLatin1String("digita")) {
      if (!focus) return;
      for (const QChar c : arg) QTest::keyClick(focus, c.toLatin1());
    } else if (verb == QLatin1String("tecla")) {
      if (!focus) return;
      const QKeyCombination k = QKeySequence(arg)[0];
      QTest::keyClick(focus, k.key(), k.keyboardModifiers());
    } else if (verb == QLatin1String("foto")) {
      QWidget* w = QApplication::activeWindow();
      if (!w || !w->grab().save(arg)) Fail(QStringLiteral("foto não gravada: ") + arg);
    } else if (verb == QLatin1String("fecha")) {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible()) top->close();
    } else {
      Fail(QStringLiteral("passo desconhecido: ") + line);
    }
    std::fprintf(stderr, "roteiro: %s\n", qUtf8Printable(line));
    ++FAt;
    FWaitedTicks = 0;
  }

  QStringList FSteps;
  int FAt = 0;
  int FWaitedTicks = 0;
  QTimer FTick;
};

}  // namespace

class TRoteiroPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "roteiro.json")

 public:
  QObject* create(const QString& AKey, const QString& ASpec) override {
    if (AKey.compare(QLatin1String("lojafluxroteiro"), Qt::CaseInsensitive) != 0) return nullptr;
    return new TRoteiro(ASpec);
  }
};

#include "Roteiro.moc"
