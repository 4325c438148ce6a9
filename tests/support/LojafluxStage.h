#pragma once
// The real Lojaflux program run in a folder of its own (a copy of the program,
// db/ and an erp.ini that points at a database of the test cluster), for the
// tests of its unattended modes.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The administrator password the staged runs log in with.
extern const QString kStageAdminPassword;

struct ProgramRun {
  int Code = -1;
  QString Out;
};

class LojafluxStage {
 public:
  LojafluxStage();

  // [banco] pointing at `db` on the test cluster, or at a port nobody listens on.
  void WriteIni(const QString& db, bool reachable = true);
  // Runs the program with the arguments (offscreen, the given admin password
  // in the environment; a null password leaves it unset); at most 4 minutes.
  ProgramRun Start(const QStringList& args, const QString& password = kStageAdminPassword);
  // The point of sale, copied beside the back office on first use, run the same way.
  ProgramRun StartPdv(const QStringList& args);
  QByteArray Read(const QString& rel) const;
  // Plays the script (one step a line, see tests/roteiro/Roteiro.cpp) in the
  // next runs' interactive windows, with real clicks and keys.
  void UseScript(const QString& script);

  // Environment entries ("NAME=value") of the next runs besides the usual ones.
  QStringList Env;

  QTemporaryDir Tmp;
  QString Dir;
};

// A fresh migrated database with the demo store and kStageAdminPassword for
// "admin", marked as a scratch database.
QString DemoDatabase();
