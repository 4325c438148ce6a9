#pragma once
// Drives the point of sale with real key events, also inside the modal loops
// its dialogs run: each step waits for its condition from the event loop and
// then sends its keys to the focused widget of the topmost window.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>

class TPdvKeyScript {
 public:
  explicit TPdvKeyScript(QWidget* AMain) : FMain(AMain) {}

  // The window keys go to: the topmost modal dialog, else the main window.
  QWidget* Window() const {
    if (QWidget* m = QApplication::activeModalWidget()) return m;
    return FMain;
  }
  QWidget* Target() const {
    QWidget* w = Window();
    QWidget* f = w ? w->focusWidget() : nullptr;
    return f && f->isVisible() ? f : w;
  }

  template <class T>
  T* Top() const {
    return dynamic_cast<T*>(QApplication::activeModalWidget());
  }

  TPdvKeyScript& When(std::function<bool()> ACond, std::function<void()> AAct, QString AWhat = {}) {
    FSteps.push_back({std::move(ACond), std::move(AAct), std::move(AWhat)});
    return *this;
  }
  TPdvKeyScript& Do(std::function<void()> AAct, QString AWhat = {}) {
    return When([] { return true; }, std::move(AAct), std::move(AWhat));
  }
  // Waits until a dialog of type T is on top.
  template <class T>
  TPdvKeyScript& WaitFor(QString AWhat = {}) {
    return When([this] { return Top<T>() != nullptr; }, [] {}, std::move(AWhat));
  }
  // Waits until no dialog is open.
  TPdvKeyScript& WaitMain(QString AWhat = {}) {
    return When([] { return QApplication::activeModalWidget() == nullptr; }, [] {}, std::move(AWhat));
  }
  TPdvKeyScript& Type(const QString& AText) {
    return Do([this, AText] {
      for (QChar c : AText) Press(KeyOf(c), QString(c));
    });
  }
  TPdvKeyScript& Key(int AKey, Qt::KeyboardModifiers AMods = Qt::NoModifier) {
    return Do([this, AKey, AMods] { Press(AKey, QString(), AMods); });
  }

  void Press(int AKey, const QString& AText, Qt::KeyboardModifiers AMods = Qt::NoModifier) const {
    QPointer<QWidget> t = Target();
    QKeyEvent press(QEvent::KeyPress, AKey, AMods, AText);
    QApplication::sendEvent(t, &press);
    if (!t) return;
    QKeyEvent release(QEvent::KeyRelease, AKey, AMods, AText);
    QApplication::sendEvent(t, &release);
  }

  static int KeyOf(QChar c) {
    if (c >= u'a' && c <= u'z') return Qt::Key_A + (c.unicode() - u'a');
    if (c >= u'A' && c <= u'Z') return Qt::Key_A + (c.unicode() - u'A');
    if (c >= u'0' && c <= u'9') return Qt::Key_0 + (c.unicode() - u'0');
    if (c == u'*') return Qt::Key_Asterisk;
    if (c == u',') return Qt::Key_Comma;
    if (c == u'.') return Qt::Key_Period;
    if (c == u'%') return Qt::Key_Percent;
    if (c == u'-') return Qt::Key_Minus;
    return c.unicode();
  }

  // Runs the steps; false with the stuck step's name when one waited past the time-out.
  bool Run(int ATimeoutMs = 30000) {
    FClock.start();
    FTimeout = ATimeoutMs;
    Poll();
    while (!FDone) QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return !FFailed;
  }
  QString Stuck() const { return FStuck; }

 private:
  struct TStep {
    std::function<bool()> Cond;
    std::function<void()> Act;
    QString What;
  };

  void Poll() {
    QTimer::singleShot(3, [this] {
      if (FDone) return;
      if (FClock.elapsed() > FTimeout) {
        FFailed = true;
        if (!FSteps.empty()) FStuck = FSteps.front().What;
        // Unwind every modal loop so the test can report.
        if (QWidget* m = QApplication::activeModalWidget()) {
          m->close();
          Poll();
          return;
        }
        FDone = true;
        return;
      }
      if (FSteps.empty()) {
        FDone = true;
        return;
      }
      if (!FSteps.front().Cond()) {
        Poll();
        return;
      }
      TStep s = std::move(FSteps.front());
      FSteps.pop_front();
      // The next poll is queued first: the action may block in a modal loop.
      Poll();
      s.Act();
    });
  }

  QWidget* FMain;
  std::deque<TStep> FSteps;
  QElapsedTimer FClock;
  int FTimeout = 30000;
  bool FDone = false;
  bool FFailed = false;
  QString FStuck;
};
