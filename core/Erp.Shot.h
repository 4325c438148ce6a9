#pragma once
// Helpers of the unattended modes: command-line switches, letting the
// interface settle while events keep flowing, a window's picture as PNG, and
// the screenshot run's flow harness: each page takes its own steps from
// "--ids", writes what it observed to "fluxos.txt" beside the pictures, and
// has its confirmations accepted while the run lasts.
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

// The screenshot steps: split at commas and blanks, double quotes grouping.
QStringList SplitShotSteps(const QString& ASteps);
// The image file of a step: its first ':' becomes '-', and nothing in it can
// leave the folder.
QString ShotFileName(const QString& AStep);

// The next instruction of "--ids" for the page AKey ("condicionais:fluxo"
// gives "fluxo" for "condicionais", a bare "trocas" an empty text), consumed
// as it is read; empty when there is none left.
QString NextShotId(const QString& AKey);
// Appends ALine and CR LF to "fluxos.txt" in the "--shot" folder; does nothing
// outside the screenshot run. Raises when the file cannot be written.
void LogShotFlow(const QString& ALine);
// Under "--shot": from now on the newest modal dialog showing has its first
// action pressed within 400 ms. Elsewhere it does nothing.
void EnsureAutoConfirm();
// Forgets the instruction list, stops the auto-confirmer and reads the
// switches from AArguments from now on (the program's own command line when
// empty); for tests.
void ResetShotIds(const QStringList& AArguments = QStringList());
