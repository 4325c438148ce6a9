#pragma once
// The host of every framework control on Qt: an alien QWidget that paints in
// logical units over whatever its parent and earlier siblings drew (Qt's
// backing store composes transparent children bottom-up), with the guards that
// keep exceptions out of Qt's event loop.
#include <QApplication>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>

class QPainter;

// Where failures of event handlers go: the handler's name and the message.
using TUIExceptionReporter = std::function<void(QObject* ASource, const QString& AHandler, const QString& AMessage)>;
TUIExceptionReporter SetUIExceptionReporter(TUIExceptionReporter AReporter);
// Reports a failure of a handler once per object and handler; later failures
// of the same pair are dropped so a repainting control does not flood the user.
void UIReportHandlerException(QObject* ASource, const char* AHandler, const std::exception* AError);
// The default reporter: a message box shown from the event loop, never from
// inside the failing handler.
void InstallMessageBoxExceptionReporter();

// Runs a handler body; nothing it throws leaves.
template <class F>
void UIGuarded(QObject* ASource, const char* AHandler, F&& ABody) noexcept {
  try {
    ABody();
  } catch (const std::exception& e) {
    UIReportHandlerException(ASource, AHandler, &e);
  } catch (...) {
    UIReportHandlerException(ASource, AHandler, nullptr);
  }
}

// The application object of both programs: a last-resort guard for anything
// an event handler let through.
class TUIApplication : public QApplication {
  Q_OBJECT
 public:
  TUIApplication(int& argc, char** argv);
  bool notify(QObject* AReceiver, QEvent* AEvent) override;
};

class TUIBasePlatformControl : public QWidget {
  Q_OBJECT
 public:
  explicit TUIBasePlatformControl(QWidget* AParent = nullptr);

  // Compose over the parent and earlier siblings (the default); a control that
  // paints its whole area itself switches it off.
  bool ComposesParent() const { return FComposeParent; }
  void SetComposesParent(bool AValue);
  // A control that paints its whole background opaquely.
  virtual bool IsOpaque() const { return false; }

  // Opacity of the whole control, 255 = opaque; below that the content is
  // drawn through one layer.
  int Opacity() const { return FOpacity; }
  void SetOpacity(int AValue);

  // Logical units per Qt unit: Qt already lays out in device-independent
  // pixels, so this is 1 and the device pixel ratio is Qt's business.
  float ScaleFactor() const { return 1.0f; }

  void InitializePlatformDefaults();

 protected:
  // Draws the content into dest (logical units) at an opacity.
  virtual void Draw(QPainter& p, const QRectF& ADest, float AOpacity) = 0;
  void RenderContent(QPainter& p, const QRectF& ADest);

  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  bool event(QEvent* AEvent) override;

 private:
  void ApplyOpaqueAttribute();
  bool FComposeParent = false;
  int FOpacity = 255;
};
