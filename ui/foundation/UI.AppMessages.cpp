/*
 * Turns window-level Qt events into messages and runs them through a chain of handlers, of which
 * the last installed is the front. Installing a handler also puts one filter on the application;
 * the filter translates each event it cares about, delivers it, and returns the handled flag to
 * Qt, where true stops the event. Delivery walks a copy of the chain but checks each entry against
 * the live list, so handlers may install and remove entries while a message is under way. The
 * filter also remembers the last unhandled key, so that a resent copy is not delivered twice.
 */
#include "UI.AppMessages.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

class AppMessageFilter final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* AReceiver, QEvent* AEvent) override {
    auto& hook = TUIAppMessages::Current();
    if (hook.Count() == 0) return false;
    if (AEvent->type() == QEvent::KeyPress && !AReceiver->isWindowType()) {
      // The window passed the key on to a widget: nobody held it back.
      FHeld = {};
      return false;
    }
    TUIAppMsg msg;
    if (!TranslateAppMessage(AReceiver, AEvent, msg)) return false;
    if (AEvent->type() == QEvent::KeyPress) {
      const auto* k = static_cast<const QKeyEvent*>(AEvent);
      const Held key{AReceiver, k->key(), k->modifiers(), k->text(), true};
      // Example: a spontaneous Escape that no handler takes is remembered. If the same window then
      // gets a non-spontaneous Escape with equal modifiers and text, it passes on without running
      // the chain again. Clearing the record means a further identical key counts as new.
      if (!AEvent->spontaneous() && FHeld.Valid && FHeld == key) {
        // The same key handed back after another filter held it: seen already.
        FHeld = {};
        return false;
      }
      const bool handled = hook.Deliver(msg);
      // Only a key from the window system that was left unhandled can come back as a copy to skip;
      // any other delivered key clears the record.
      FHeld = AEvent->spontaneous() && !handled ? key : Held{};
      return handled;
    }
    return hook.Deliver(msg);
  }

 private:
  struct Held {
    QObject* Receiver = nullptr;
    int Key = 0;
    Qt::KeyboardModifiers Modifiers;
    QString Text;
    bool Valid = false;
    // Valid is left out of the comparison, so the caller has to test it first. The receiver is
    // compared by address and not dereferenced.
    bool operator==(const Held& A) const {
      return Receiver == A.Receiver && Key == A.Key && Modifiers == A.Modifiers && Text == A.Text;
    }
  };
  Held FHeld;  // the last spontaneous key left to the window, until a widget gets it
};

// Gives null when the window belongs to no top-level widget; the message then keeps a null Target
// unless a mouse grabber supplies one.
QWidget* WidgetOfWindow(QObject* AWindow) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowHandle() == AWindow) return w;
  return nullptr;
}

}  // namespace

TUIAppMessages& TUIAppMessages::Current() {
  static TUIAppMessages instance;
  return instance;
}

void TUIAppMessages::EnsureFilter() {
  // Without an application object the entry is still kept, and the next Install tries again to add
  // the filter.
  if (FFilter || !qApp) return;
  FFilter = new AppMessageFilter(qApp);
  qApp->installEventFilter(FFilter);
}

void TUIAppMessages::Install(const void* AOwner, TUIAppMessageHandler AHandler, bool AChains, bool AOwnsKeys) {
  // Removing first keeps one entry per owner. The new entry gets a fresh serial, so a delivery
  // already walking an older copy skips the replaced handler: its copy says 3, say, while the live
  // entry says 4.
  Remove(AOwner);
  FEntries.push_back({AOwner, std::move(AHandler), AChains, AOwnsKeys, ++FSerial});
  EnsureFilter();
}

void TUIAppMessages::Remove(const void* AOwner) {
  FEntries.erase(std::remove_if(FEntries.begin(), FEntries.end(), [&](const Entry& e) { return e.Owner == AOwner; }),
                 FEntries.end());
}

bool TUIAppMessages::IsInstalled(const void* AOwner) const {
  return std::any_of(FEntries.begin(), FEntries.end(), [&](const Entry& e) { return e.Owner == AOwner; });
}

const void* TUIAppMessages::Front() const { return FEntries.empty() ? nullptr : FEntries.back().Owner; }

bool TUIAppMessages::Deliver(TUIAppMsg& AMsg) {
  bool handled = false;
  // The empty case must leave here, because size() - 1 would wrap around to a huge index.
  if (FEntries.empty()) return false;
  // Handlers close overlays and so change the chain while it runs: walk a copy.
  const std::vector<Entry> chain = FEntries;
  Run(chain.size() - 1, chain, AMsg, handled);
  return handled;
}

void TUIAppMessages::DeliverBelow(const void* AOwner, TUIAppMsg& AMsg, bool& AHandled) {
  const std::vector<Entry> chain = FEntries;
  // The test runs before the decrement, so with three entries i takes 2 and then 1. Entry 0 is not
  // looked at since nothing lies below it. An owner that is not found leaves AHandled unchanged.
  for (std::size_t i = chain.size(); i-- > 1;)
    if (chain[i].Owner == AOwner) {
      Run(i - 1, chain, AMsg, AHandled);
      return;
    }
}

// Recurses downward before calling its own handler, so lower handlers run first. With entries 0, 1
// and 2, where 1 replaces and 2 chains, the order is 1, then 2, and 0 is skipped. AHandled does
// not end the walk: later handlers still run and see the flag as set so far.
void TUIAppMessages::Run(std::size_t AIndex, const std::vector<Entry>& AChain, TUIAppMsg& AMsg, bool& AHandled) {
  const Entry& e = AChain[AIndex];
  const bool key = AMsg.Kind == TUIAppMsgKind::amKeyDown || AMsg.Kind == TUIAppMsgKind::amSysKeyDown;
  if (e.Chains && !(e.OwnsKeys && key) && AIndex > 0) Run(AIndex - 1, AChain, AMsg, AHandled);
  const unsigned serial = e.Serial;
  // Checked after the recursion, since a lower handler may have removed this entry. The call uses
  // the handler in the copied chain, so a handler that removes itself does not destroy the
  // function it is running in.
  const bool live = std::any_of(FEntries.begin(), FEntries.end(), [&](const Entry& x) { return x.Serial == serial; });
  if (live && e.Handler) e.Handler(AMsg, AHandled);
}

bool TranslateAppMessage(QObject* AReceiver, QEvent* AEvent, TUIAppMsg& AMsg) {
  AMsg.Event = AEvent;
  const QEvent::Type type = AEvent->type();
  if (type == QEvent::ApplicationDeactivate) {
    if (AReceiver != qApp) return false;
    AMsg.Kind = TUIAppMsgKind::amAppDeactivate;
    return true;
  }
  // Qt passes the same input on from window to widgets; taking it only at the window keeps one
  // press from being delivered several times.
  if (!AReceiver->isWindowType()) return false;
  if (!AEvent->spontaneous() && type != QEvent::KeyPress) return false;
  switch (type) {
    case QEvent::KeyPress: {
      auto* k = static_cast<QKeyEvent*>(AEvent);
      AMsg.Key = k->key();
      AMsg.Modifiers = k->modifiers();
      AMsg.AutoRepeat = k->isAutoRepeat();
      // Alt with any key counts as a system key, and so does F10 alone. Shift+F10 stays an
      // ordinary key-down.
      const bool sys = (k->modifiers() & Qt::AltModifier) || (k->key() == Qt::Key_F10 && k->modifiers() == Qt::NoModifier);
      AMsg.Kind = sys ? TUIAppMsgKind::amSysKeyDown : TUIAppMsgKind::amKeyDown;
      AMsg.Target = QApplication::focusWidget();
      return true;
    }
    case QEvent::MouseButtonPress:
    // A double click gets the same kind as a press; a handler that must tell them apart has to
    // look at Event.
    case QEvent::MouseButtonDblClick: {
      auto* m = static_cast<QMouseEvent*>(AEvent);
      if (m->button() == Qt::LeftButton)
        AMsg.Kind = TUIAppMsgKind::amLButtonDown;
      else if (m->button() == Qt::RightButton)
        AMsg.Kind = TUIAppMsgKind::amRButtonDown;
      else if (m->button() == Qt::MiddleButton)
        AMsg.Kind = TUIAppMsgKind::amMButtonDown;
      else
        return false;
      AMsg.GlobalPos = m->globalPosition().toPoint();
      AMsg.Modifiers = m->modifiers();
      // A widget that grabbed the mouse receives the press wherever the pointer is, so it wins
      // over the widget under the pointer.
      if (QWidget* grabber = QWidget::mouseGrabber()) {
        AMsg.Target = grabber;
      } else if (QWidget* top = WidgetOfWindow(AReceiver)) {
        const QPoint local = top->mapFromGlobal(AMsg.GlobalPos);
        QWidget* child = top->childAt(local);
        // childAt gives null over bare window area, where the top-level widget itself is the
        // target.
        AMsg.Target = child ? child : top;
      }
      return true;
    }
    case QEvent::Wheel: {
      auto* w = static_cast<QWheelEvent*>(AEvent);
      AMsg.Kind = TUIAppMsgKind::amWheel;
      AMsg.GlobalPos = w->globalPosition().toPoint();
      AMsg.Modifiers = w->modifiers();
      if (QWidget* top = WidgetOfWindow(AReceiver)) {
        QWidget* child = top->childAt(top->mapFromGlobal(AMsg.GlobalPos));
        AMsg.Target = child ? child : top;
      }
      return true;
    }
    default:
      return false;
  }
}
