#pragma once
// What the niche pages share. The screenshot run's flow harness: each page
// takes its own steps from "--ids", writes what it observed to "fluxos.txt"
// beside the pictures, and has its confirmations accepted while the run lasts.
// Main thread only.
#include <QString>
#include <QStringList>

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
