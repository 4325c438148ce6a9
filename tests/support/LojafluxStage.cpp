/*
 * Builds a folder holding a copy of the program under test, then runs that copy as a child process
 * and collects its exit code and output. The constructor fills the folder, WriteIni and UseScript
 * add the files a run reads, and Start and StartPdv both go through StageRun, which prepares the
 * environment. Dir and Env are the state these steps share, so whatever is added to Env affects
 * every later run of the same stage.
 */
#include "LojafluxStage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "Erp.Migrate.h"
#include "Erp.Session.h"
#include "PgConnection.h"
#include "TestDb.h"

const QString kStageAdminPassword = QStringLiteral("Teste-Adm!2026");

namespace {

// Calls itself for each subfolder. QFile::copy does not overwrite, so a file already present at
// the target stays as it was.
void StageCopyTree(const QString& from, const QString& to) {
  QDir().mkpath(to);
  for (const QFileInfo& fi : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (fi.isDir())
      StageCopyTree(fi.filePath(), to + QLatin1Char('/') + fi.fileName());
    else
      QFile::copy(fi.filePath(), to + QLatin1Char('/') + fi.fileName());
  }
}

}  // namespace

LojafluxStage::LojafluxStage() {
  const QString bin = QCoreApplication::applicationDirPath();
  Dir = Tmp.path();
  QFile::copy(bin + QStringLiteral("/Lojaflux"), Dir + QStringLiteral("/Lojaflux"));
  QFile(Dir + QStringLiteral("/Lojaflux")).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner);
  StageCopyTree(bin + QStringLiteral("/db"), Dir + QStringLiteral("/db"));
}

void LojafluxStage::WriteIni(const QString& db, bool reachable) {
  // The role's password is known only after a database has been created in this process, so create
  // one before writing the ini.
  const PgConnectParams p = DbTest::RoleParams(db);
  QFile f(Dir + QStringLiteral("/erp.ini"));
  if (!f.open(QIODevice::WriteOnly)) {
    ADD_FAILURE() << "erp.ini not written in " << qPrintable(Dir);
    return;
  }
  f.write(QStringLiteral("[banco]\nhost=%1\nporta=%2\nbanco=%3\nusuario=%4\nsenha=%5\n")
              .arg(p.host)
              .arg(reachable ? p.port : 1)
              .arg(p.database, p.user, p.password)
              .toUtf8());
}

namespace {

ProgramRun StageRun(const QString& ADir, const QString& AProgram, const QStringList& AArgs, const QString& APassword,
                    const QStringList& AEnv) {
  QProcess proc;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // Null and empty differ here: null removes a variable inherited from the test's own environment,
  // empty sets it to an empty value.
  if (APassword.isNull())
    env.remove(QStringLiteral("LOJAFLUX_ADMIN_PASSWORD"));
  else
    env.insert(QStringLiteral("LOJAFLUX_ADMIN_PASSWORD"), APassword);
  // Applied last, so an entry can override the values above. Only the first "=" splits: "A=b=c"
  // sets A to "b=c".
  for (const QString& e : AEnv) env.insert(e.section(u'=', 0, 0), e.section(u'=', 1));
  proc.setProcessEnvironment(env);
  proc.setWorkingDirectory(ADir);
  proc.setProcessChannelMode(QProcess::MergedChannels);
  proc.start(ADir + QLatin1Char('/') + AProgram, AArgs);
  ProgramRun r;
  // When this wait fails, Code keeps its initial -1. A crash gives -2, so neither looks like a
  // normal exit code.
  if (!proc.waitForFinished(240000)) {
    proc.kill();
    // Reaps the killed child before the QProcess is destroyed.
    proc.waitForFinished();
    r.Out = QStringLiteral("(tempo esgotado)");
    return r;
  }
  r.Code = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -2;
  r.Out = QString::fromUtf8(proc.readAll());
  return r;
}

}  // namespace

ProgramRun LojafluxStage::Start(const QStringList& args, const QString& password) {
  return StageRun(Dir, QStringLiteral("Lojaflux"), args, password, Env);
}

ProgramRun LojafluxStage::StartPdv(const QStringList& args) {
  const QString pdv = Dir + QStringLiteral("/LojafluxPdv");
  if (!QFile::exists(pdv)) {
    QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/LojafluxPdv"), pdv);
    QFile(pdv).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  return StageRun(Dir, QStringLiteral("LojafluxPdv"), args, kStageAdminPassword, Env);
}

QByteArray LojafluxStage::Read(const QString& rel) const {
  // A file that cannot be opened and an empty file both give an empty array.
  QFile f(Dir + QLatin1Char('/') + rel);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void LojafluxStage::UseScript(const QString& script) {
  QFile f(Dir + QStringLiteral("/roteiro.txt"));
  if (!f.open(QIODevice::WriteOnly)) {
    ADD_FAILURE() << "roteiro.txt not written in " << qPrintable(Dir);
    return;
  }
  f.write(script.toUtf8());
  // Closing flushes the script to disk before a child process reads it; fileName() still works
  // afterwards.
  f.close();
  Env << QStringLiteral("QT_PLUGIN_PATH=") + QCoreApplication::applicationDirPath() + QStringLiteral("/testplugins")
      << QStringLiteral("QT_QPA_GENERIC_PLUGINS=lojafluxroteiro:") + f.fileName();
}

QString DemoDatabase() {
  const QString db = DbTest::CreateDatabase(true);
  // Must follow CreateDatabase, which sets the password RoleParams hands out.
  auto conn = PgConnection::Connect(DbTest::RoleParams(db));
  LoadDemoData(*conn);
  MarkScratchDatabase(*conn);
  conn->Exec(QStringLiteral("update usuario set senha_hash = :h where login = 'admin'"),
             {TErpSession::PasswordHash(QStringLiteral("admin"), kStageAdminPassword)});
  return db;
}
