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
//   tamanho <L>x<A>  the active window, restored, at that size
//   pausa <ms>       waits that long
//   fecha            closes every visible window
// A step that waits more than 30 s, or a script not done in 120 s, ends the
// program with code 3 and the reason on standard error. It links only Qt, so
// it shares no state with the program it drives.
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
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
  // The active window, or between two dialogs the topmost one shown.
  static QWidget* Shown() {
    QWidget* w = QApplication::activeWindow();
    for (QWidget* top : QApplication::topLevelWidgets())
      if (!w && top->isVisible() && !top->windowFlags().testFlag(Qt::ToolTip)) w = top;
    return w;
  }

  void Done(const QString& ALine) {
    std::fprintf(stderr, "roteiro: %s\n", qUtf8Printable(ALine));
    ++FAt;
    FWaitedTicks = 0;
  }

  // A key or a click may open a dialog that runs its own event loop until it
  // closes. Qt never fires a timer again while its own handler runs, so the
  // action runs from a one-shot timer of its own and the ticks inside that
  // loop carry on with the next steps.
  void Act(const QString& ALine, std::function<void()> AAction) {
    Done(ALine);
    QTimer::singleShot(0, this, std::move(AAction));
  }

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
    // A frameless full-screen window may never be given the focus offscreen: keys go to the one shown.
    if (!focus && Shown()) focus = Shown()->windowHandle();
    if (verb == QLatin1String("espera")) {
      if (Shows(arg)) Done(line);
    } else if (verb == QLatin1String("janela")) {
      bool seen = false;
      for (QWindow* w : QGuiApplication::topLevelWindows()) seen = seen || (w->isVisible() && w->title() == arg);
      if (seen) Done(line);
    } else if (verb == QLatin1String("pausa")) {
      if (!FPause.isValid()) FPause.start();
      if (FPause.elapsed() < arg.toInt()) return;
      FPause.invalidate();
      Done(line);
    } else if (verb == QLatin1String("clica")) {
      QWidget* w = ControlNamed(arg);
      if (!w || !w->window()->windowHandle()) return;
      const QPoint at = w->mapTo(w->window(), w->rect().center());
      QPointer<QWindow> win = w->window()->windowHandle();
      Act(line, [win, at] {
        if (win) QTest::mouseClick(win, Qt::LeftButton, Qt::NoModifier, at);
      });
    } else if (verb == QLatin1String("digita")) {
      if (!focus) return;
      Act(line, [win = QPointer<QWindow>(focus), arg] {
        for (const QChar c : arg)
          if (win) QTest::keyClick(win, c.toLatin1());
      });
    } else if (verb == QLatin1String("tecla")) {
      if (!focus) return;
      const QKeyCombination k = QKeySequence(arg)[0];
      Act(line, [win = QPointer<QWindow>(focus), k] {
        if (win) QTest::keyClick(win, k.key(), k.keyboardModifiers());
      });
    } else if (verb == QLatin1String("foto")) {
      QWidget* w = Shown();
      if (!w || !w->grab().save(arg)) Fail(QStringLiteral("foto não gravada: ") + arg);
      Done(line);
    } else if (verb == QLatin1String("tamanho")) {
      QWidget* w = Shown();
      if (!w) return;
      Done(line);
      w->setWindowState(Qt::WindowNoState);
      w->setGeometry(0, 0, arg.section(u'x', 0, 0).toInt(), arg.section(u'x', 1).toInt());
    } else if (verb == QLatin1String("fecha")) {
      Act(line, [] {
        for (QWidget* top : QApplication::topLevelWidgets())
          if (top->isVisible()) top->close();
      });
    } else {
      Fail(QStringLiteral("passo desconhecido: ") + line);
    }
  }

  QStringList FSteps;
  int FAt = 0;
  int FWaitedTicks = 0;
  QTimer FTick;
  QElapsedTimer FPause;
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
