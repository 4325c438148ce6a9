#pragma once
// Helpers of the unattended modes: command-line switches, letting the
// interface settle while events keep flowing, and a window's picture as PNG.
#include <QString>
#include <QStringList>

#include "Exception.h"

class QWidget;

LOJAFLUX_DECLARE_EXCEPTION(EErpShot, Exception);

// Switches are compared as whole texts without regard to case; the program's
// own path (the first argument) is never a switch.
bool HasParam(const QString& ASwitch);
QString ParamValue(const QString& ASwitch);
bool HasParam(const QStringList& AArgs, const QString& ASwitch);
QString ParamValue(const QStringList& AArgs, const QString& ASwitch);

// Returns after AMs milliseconds during which events, timers and animation
// ticks keep being handled.
void WaitPumping(int AMs);

// Writes the window's client area (with its children) as a PNG of exactly its
// size in logical pixels, creating the folder; raises EErpShot on failure.
void SaveControlPng(QWidget* AWindow, const QString& AFileName);
