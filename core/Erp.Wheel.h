#pragma once
// Mouse-wheel routing for the whole application: a turn goes to the control
// under the pointer, not to the one with the keyboard focus, and a data table
// or text area under the pointer scrolls before any panel that holds it.
#include <QPoint>
#include <Qt>

class QWidget;

// Makes the router the application's base message handler (once); overlays
// and flyouts put their own handlers in front of it and take them out again.
void InstallWheelRouter();
bool WheelRouterInstalled();
// Takes the router out again (tests).
void UninstallWheelRouter();

// Delivers one wheel turn (120 per notch, negative towards the user) that
// happened at AGlobalPos over AControl.
void RouteWheel(QWidget* AControl, int ADelta, Qt::KeyboardModifiers AKeys, const QPoint& AGlobalPos);
