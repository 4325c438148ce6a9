#include "Erp.Wheel.h"

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

#include "UI.AppMessages.h"
#include "UI.DataTable.h"
#include "UI.TextArea.h"

namespace {

// The owner of the router's entry in the message chain.
const int kRouterOwner = 0;

bool SendWheel(QWidget* ATarget, int ADelta, Qt::KeyboardModifiers AKeys, const QPoint& AGlobalPos) {
  const QPointF local = ATarget->mapFromGlobal(QPointF(AGlobalPos));
  QWheelEvent e(local, QPointF(AGlobalPos), QPoint(), QPoint(0, ADelta), Qt::NoButton, AKeys, Qt::NoScrollPhase,
                false);
  QApplication::sendEvent(ATarget, &e);
  return e.isAccepted();
}

void AppMessage(TUIAppMsg& AMsg, bool& AHandled) {
  if (AMsg.Kind != TUIAppMsgKind::amWheel) return;
  auto* wheel = dynamic_cast<QWheelEvent*>(AMsg.Event);
  if (!wheel) return;
  QWidget* under = QApplication::widgetAt(AMsg.GlobalPos);
  if (!under) return;  // outside every window of the program: left alone
  AHandled = true;
  RouteWheel(under, wheel->angleDelta().y(), AMsg.Modifiers, AMsg.GlobalPos);
}

}  // namespace

void InstallWheelRouter() {
  if (WheelRouterInstalled()) return;
  TUIAppMessages::Current().Install(&kRouterOwner, AppMessage, false);
}

bool WheelRouterInstalled() { return TUIAppMessages::Current().IsInstalled(&kRouterOwner); }

void UninstallWheelRouter() { TUIAppMessages::Current().Remove(&kRouterOwner); }

void RouteWheel(QWidget* AControl, int ADelta, Qt::KeyboardModifiers AKeys, const QPoint& AGlobalPos) {
  if (!AControl) return;
  for (QWidget* w = AControl; w; w = w->parentWidget())
    if (dynamic_cast<TUIDataTable*>(w) || dynamic_cast<TUITextArea*>(w)) {
      SendWheel(w, ADelta, AKeys, AGlobalPos);
      return;
    }
  // A turn the control leaves unused goes to its parents in turn (Qt does
  // that only for the turns the window system delivers).
  for (QWidget* w = AControl; w; w = w->parentWidget()) {
    // A disabled control (a grey read-only field) drops the turn unread and
    // leaves it marked as taken: the page around it scrolls instead.
    if (w->isEnabled() && SendWheel(w, ADelta, AKeys, AGlobalPos)) return;
    if (w->isWindow() || w->testAttribute(Qt::WA_NoMousePropagation)) return;
  }
}
