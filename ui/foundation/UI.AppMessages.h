#pragma once
// The application's message handler: one chain of handlers that sees every
// input event once, at window level, before any widget does. Components
// (overlays, drop-downs, flyouts, the wheel router) put a handler in front
// and take it out again; taking out only ever removes the caller's own entry.
#include <QPoint>
#include <Qt>
#include <functional>
#include <vector>

class QEvent;
class QObject;
class QWidget;

enum class TUIAppMsgKind { amKeyDown, amSysKeyDown, amLButtonDown, amRButtonDown, amMButtonDown, amWheel, amAppDeactivate };

struct TUIAppMsg {
  TUIAppMsgKind Kind = TUIAppMsgKind::amKeyDown;
  int Key = 0;  // Qt::Key of a key-down
  Qt::KeyboardModifiers Modifiers;
  bool AutoRepeat = false;
  QPoint GlobalPos;           // presses and wheel
  QWidget* Target = nullptr;  // deepest widget under a press, focus widget of a key
  QEvent* Event = nullptr;    // the Qt event behind it; none for synthetic messages
};

// Sets AHandled to swallow the message.
using TUIAppMessageHandler = std::function<void(TUIAppMsg& AMsg, bool& AHandled)>;

class TUIAppMessages {
 public:
  static TUIAppMessages& Current();

  // Puts AHandler in front. A chaining handler runs the handlers below it
  // first (as a handler that calls the one it saved); a replacing one hides
  // them while it is on top. One that owns the keys (a dialog) hides them from
  // key messages only, so nothing behind it acts on a key while it is open.
  // An owner already installed is moved to the front.
  void Install(const void* AOwner, TUIAppMessageHandler AHandler, bool AChains = true, bool AOwnsKeys = false);
  // Removes the owner's entry, wherever it is; the others keep their order.
  void Remove(const void* AOwner);
  bool IsInstalled(const void* AOwner) const;
  // Owner of the front entry, or none.
  const void* Front() const;
  int Count() const { return static_cast<int>(FEntries.size()); }

  // Runs the chain over one message; returns AHandled.
  bool Deliver(TUIAppMsg& AMsg);
  // Runs the handlers below the owner's entry over one message, as a replacing
  // handler calls the one it hides for a message it leaves to it.
  void DeliverBelow(const void* AOwner, TUIAppMsg& AMsg, bool& AHandled);

 private:
  TUIAppMessages() = default;
  struct Entry {
    const void* Owner;
    TUIAppMessageHandler Handler;
    bool Chains;
    bool OwnsKeys;
    unsigned Serial;
  };
  void Run(std::size_t AIndex, const std::vector<Entry>& AChain, TUIAppMsg& AMsg, bool& AHandled);
  void EnsureFilter();

  std::vector<Entry> FEntries;
  unsigned FSerial = 0;
  QObject* FFilter = nullptr;
};

// Translates a Qt event seen by the application filter; false when it is not
// one the chain cares about: window-level input from the window system, and
// key presses a window gets sent again (the accessibility bridge holds every
// key back and hands it to the window as a non-spontaneous event).
bool TranslateAppMessage(QObject* AReceiver, QEvent* AEvent, TUIAppMsg& AMsg);
