/*
 * Routes failures of event handlers to one replaceable reporter and paints the transparent host
 * widget. A handler body runs inside UIGuarded, whose catch blocks call UIReportHandlerException;
 * that drops repeats of the same object and handler and passes the first one to the reporter.
 * TUIApplication::notify does the same for what gets past a widget's own guards. The widget's
 * paintEvent either draws straight to the screen or, when partly transparent, through an
 * off-screen layer, and both ways end in the subclass's Draw.
 */
#include "UI.Core.Qt.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QWheelEvent>

#include "Exception.h"

namespace {

// The static is built on first use, so a failure during start-up already finds a working reporter.
// Until another is set, failures go to Qt's warning log.
TUIExceptionReporter& Reporter() {
  static TUIExceptionReporter reporter = [](QObject*, const QString& handler, const QString& message) {
    qWarning("Falha em %s: %s", qPrintable(handler), qPrintable(message));
  };
  return reporter;
}

// (object, handler) pairs already reported; an object's entries leave with it.
QSet<QPair<const QObject*, QString>>& Reported() {
  static QSet<QPair<const QObject*, QString>> reported;
  return reported;
}

}  // namespace

// Hands back the previous reporter so that a caller can restore it. An empty function is accepted
// and silences reports, since UIReportHandlerException tests for it.
TUIExceptionReporter SetUIExceptionReporter(TUIExceptionReporter AReporter) {
  TUIExceptionReporter old = std::move(Reporter());
  Reporter() = std::move(AReporter);
  return old;
}

void UIReportHandlerException(QObject* ASource, const char* AHandler, const std::exception* AError) {
  const QString handler = QString::fromLatin1(AHandler);
  // Without a source there is no key, so such failures are reported each time.
  if (ASource) {
    const QPair<const QObject*, QString> key(ASource, handler);
    if (Reported().contains(key)) return;
    // The pair is stored before the reporter runs, so a reporter that makes the same handler fail
    // again does not recurse.
    Reported().insert(key);
    // A later object may get the same address; without this removal its first failure would pass
    // for a repeat. The key is captured by value because the object is already being destroyed
    // when the lambda runs.
    QObject::connect(ASource, &QObject::destroyed, [key] { Reported().remove(key); });
  }
  QString message;
  if (const auto* ex = dynamic_cast<const Exception*>(AError))
    message = ex->Message();
  else if (AError)
    message = QString::fromUtf8(AError->what());
  else
    message = QStringLiteral("Erro desconhecido.");
  if (Reporter()) {
    // UIGuarded is noexcept, so an exception leaving here would end the program.
    try {
      Reporter()(ASource, handler, message);
    } catch (...) {
      // A failing reporter must not undo the guard.
    }
  }
}

void InstallMessageBoxExceptionReporter() {
  SetUIExceptionReporter([](QObject* source, const QString&, const QString& message) {
    QPointer<QWidget> owner = qobject_cast<QWidget*>(source);
    // By the time the queued call runs the widget may be gone; the QPointer is then null and the
    // box opens without a parent, as it does for a source that is no widget.
    QMetaObject::invokeMethod(
        qApp,
        [owner, message] {
          QMessageBox::critical(owner ? owner->window() : nullptr, QStringLiteral("Erro"), message);
        },
        Qt::QueuedConnection);
  });
}

TUIApplication::TUIApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TUIApplication::notify(QObject* AReceiver, QEvent* AEvent) {
  try {
    return QApplication::notify(AReceiver, AEvent);
  } catch (const std::exception& e) {
    UIReportHandlerException(AReceiver, "event", &e);
  } catch (...) {
    UIReportHandlerException(AReceiver, "event", nullptr);
  }
  // A failed event counts as not handled.
  return false;
}

TUIBasePlatformControl::TUIBasePlatformControl(QWidget* AParent) : QWidget(AParent) {}

// FComposeParent starts out false, so a control composes over its parent only after this call;
// TUIBaseComponent makes it in its constructor.
void TUIBasePlatformControl::InitializePlatformDefaults() {
  // Never a native child window: it would stop composition over the parent.
  setAttribute(Qt::WA_NativeWindow, false);
  setAutoFillBackground(false);
  FComposeParent = true;
  ApplyOpaqueAttribute();
}

void TUIBasePlatformControl::SetComposesParent(bool AValue) {
  if (FComposeParent == AValue) return;
  FComposeParent = AValue;
  ApplyOpaqueAttribute();
  update();
}

void TUIBasePlatformControl::SetOpacity(int AValue) {
  // Clamping comes before the comparison: 300 on a control already at 255 causes no repaint.
  AValue = std::clamp(AValue, 0, 255);
  if (FOpacity == AValue) return;
  FOpacity = AValue;
  update();
}

void TUIBasePlatformControl::ApplyOpaqueAttribute() {
  // The attribute promises Qt that paintEvent covers every pixel, so Qt leaves out what lies
  // beneath. It holds when paintEvent clears the area itself or the control paints an opaque
  // background.
  setAttribute(Qt::WA_OpaquePaintEvent, !FComposeParent || IsOpaque());
}

// Always passes full opacity: paintEvent applies FOpacity to the finished layer, and passing it on
// here would apply it twice.
void TUIBasePlatformControl::RenderContent(QPainter& p, const QRectF& ADest) { Draw(p, ADest, 1.0f); }

bool TUIBasePlatformControl::event(QEvent* AEvent) {
  // IsOpaque is virtual: settle the attribute once the object is complete.
  if (AEvent->type() == QEvent::Polish) ApplyOpaqueAttribute();
  bool handled = false;
  UIGuarded(this, "event", [&] { handled = QWidget::event(AEvent); });
  return handled;
}

void TUIBasePlatformControl::paintEvent(QPaintEvent* AEvent) {
  UIGuarded(this, "paint", [&] {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF dest(0, 0, width(), height());
    if (!FComposeParent) {
      // Source mode replaces pixels, alpha included; in the usual SourceOver mode a transparent
      // fill would change nothing.
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.fillRect(AEvent->rect(), Qt::transparent);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (FOpacity >= 255) {
      RenderContent(p, dest);
      return;
    }
    if (FOpacity <= 0) return;
    // One layer for the whole content, so overlapping shapes do not blend twice.
    const QRect area = AEvent->rect();
    const qreal dpr = devicePixelRatioF();
    // The layer covers just the area to repaint, in device pixels: 100 x 40 at a ratio of 1.5
    // gives 150 x 60.
    QImage layer(area.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
      QPainter lp(&layer);
      lp.setRenderHint(QPainter::Antialiasing);
      lp.setRenderHint(QPainter::TextAntialiasing);
      // Content keeps its widget coordinates: with an area starting at (20, 10), the point (20,
      // 10) lands on the layer's origin, and drawImage below puts it back. The inner painter ends
      // with this block, before the layer is read.
      lp.translate(-area.topLeft());
      RenderContent(lp, dest);
    }
    p.setOpacity(FOpacity / 255.0);
    p.drawImage(area.topLeft(), layer);
  });
}

void TUIBasePlatformControl::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  update();
}

void TUIBasePlatformControl::wheelEvent(QWheelEvent* AEvent) {
  // Unhandled wheel steps go on to the parent, as to an enclosing scroll area.
  AEvent->ignore();
}
