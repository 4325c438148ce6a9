#pragma once
// Qt accessibility for the framework's controls: every widget that answers
// IUIAccessible with a role other than arNone gets an accessible interface
// (items, rows and cells as children), and control notifications become Qt
// accessibility events. On Linux this reaches screen readers through AT-SPI.
#include <memory>

class QAccessibleEvent;
class QObject;
class TUIAccNode;

// Installs the interface factory, the notify hook and the event sink.
void InstallQtAccessibility();

// The element of a framework control, or null for any other object and for a
// control that describes itself with role arNone.
std::shared_ptr<TUIAccNode> MakeQtAccNode(QObject* AControl);

// Where the binding's events go: QAccessible::updateAccessibility, unless a
// caller (a test: Qt drops events while no platform bridge is active) takes
// them. Null restores the default. Answers the previous handler.
using TUIAccQtEventHandler = void (*)(QAccessibleEvent*);
TUIAccQtEventHandler SetQtAccessibilityEventHandler(TUIAccQtEventHandler AHandler);
