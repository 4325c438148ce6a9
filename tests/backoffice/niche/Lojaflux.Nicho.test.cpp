// The market and service pages' scripted flows, run by the real Lojaflux in
// its screenshot mode on a copy of the demo store.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "Erp.Migrate.h"
#include "Erp.Session.h"
#include "NichoTestSupport.h"
#include "PgConnection.h"
#include "TestDb.h"
#include "TestSupport.h"

namespace {

const QString kNichoSenha = QStringLiteral("Nicho-Teste!2026");

// The program, its db/ folder and an erp.ini that points at ADatabase, in a folder of their own.
class NichoPalco {
 public:
  explicit NichoPalco(const QString& ADatabase) {
    const QString bin = QCoreApplication::applicationDirPath();
    Dir = FTmp.path();
    QFile::copy(bin + QStringLiteral("/Lojaflux"), Dir + QStringLiteral("/Lojaflux"));
    QFile(Dir + QStringLiteral("/Lojaflux")).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Copiar(bin + QStringLiteral("/db"), Dir + QStringLiteral("/db"));
    const PgConnectParams p = DbTest::RoleParams(ADatabase);
    QFile ini(Dir + QStringLiteral("/erp.ini"));
    EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[banco]\nhost=%1\nporta=%2\nbanco=%3\nusuario=%4\nsenha=%5\n")
                  .arg(p.host)
                  .arg(p.port)
                  .arg(p.database, p.user, p.password)
                  .toUtf8());
  }

  // Exit code, or -1 when it did not end in time; the output goes to AOut.
  int Rodar(const QStringList& AArgs, QString& AOut) {
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LOJAFLUX_ADMIN_PASSWORD"), kNichoSenha);
    proc.setProcessEnvironment(env);
    proc.setWorkingDirectory(Dir);
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(Dir + QStringLiteral("/Lojaflux"), AArgs);
    if (!proc.waitForFinished(240000)) {
      proc.kill();
      proc.waitForFinished();
      return -1;
    }
    AOut = QString::fromUtf8(proc.readAll());
    return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -2;
  }

  QByteArray Ler(const QString& ARel) const {
    QFile f(Dir + QLatin1Char('/') + ARel);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QString Dir;

 private:
  static void Copiar(const QString& AFrom, const QString& ATo) {
    QDir().mkpath(ATo);
    for (const QFileInfo& fi : QDir(AFrom).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
      if (fi.isDir())
        Copiar(fi.filePath(), ATo + QLatin1Char('/') + fi.fileName());
      else
        QFile::copy(fi.filePath(), ATo + QLatin1Char('/') + fi.fileName());
    }
  }
  QTemporaryDir FTmp;
};

class NichoPrograma : public DbTest {};

}  // namespace

TEST_F(NichoPrograma, TheMarketAndServicePagesRunTheirFlows) {
  const QString db = DbTest::CreateDatabase(true);
  {
    auto conn = PgConnection::Connect(DbTest::RoleParams(db));
    LoadDemoData(*conn);
    conn->Exec(QStringLiteral("update usuario set senha_hash = :h where login = 'admin'"),
               {TErpSession::PasswordHash(QStringLiteral("admin"), kNichoSenha)});
  }
  NichoPalco palco(db);
  QString saida;
  ASSERT_EQ(palco.Rodar({QStringLiteral("--shot"), QStringLiteral("fotos"), QStringLiteral("--ids"),
                         QStringLiteral("etiquetas:fluxo,balanca:fluxo,ordens-servico:fluxo,ordens-servico:lista,ordens-servico,ordens-servico:novo")},
                        saida),
            0)
      << saida.toStdString() << palco.Ler(QStringLiteral("fotos/erro.txt")).toStdString();

  const QStringList linhas = QString::fromUtf8(palco.Ler(QStringLiteral("fotos/fluxos.txt"))).split(QStringLiteral("\r\n"));
  ASSERT_EQ(linhas.size(), 4) << linhas.join(u'\n').toStdString();
  // Four products six times and two variants three times, as clothing tags: one sheet.
  EXPECT_EQ(linhas[0], QStringLiteral("etiquetas: 6 linhas -> 30 etiquetas  ·  1 folha(s) A4  ·  duplo clique em \"Etiquetas\" "
                                      "para mudar a quantidade"));
  EXPECT_EQ(linhas[1], QStringLiteral("balanca: ITENSMGV.TXT com 7 linhas (arquivo existe: True)"));
  static const QRegularExpression os(
      QStringLiteral("^ordens-servico: OS nº 4, 2 itens -> Situação: Entregue  ·  NFS-e simulada nº \\d+$"));
  EXPECT_TRUE(os.match(linhas[2]).hasMatch()) << linhas[2].toStdString();
  EXPECT_EQ(linhas[3], QString());

  const QByteArray arquivo = palco.Ler(QStringLiteral("documentos/balanca/ITENSMGV.TXT"));
  EXPECT_EQ(arquivo.count("\r\n"), 7);
  EXPECT_EQ(arquivo.size(), 7 * 116);
  for (const char* foto : {"etiquetas-fluxo", "balanca-fluxo", "ordens-servico-fluxo", "ordens-servico-lista", "ordens-servico", "ordens-servico-novo"}) {
    const QImage img(palco.Dir + QStringLiteral("/fotos/%1.png").arg(QLatin1String(foto)));
    EXPECT_FALSE(img.isNull()) << foto;
    img.save(TestOutputDir(QStringLiteral("nicho-telas")) + QStringLiteral("/%1.png").arg(QLatin1String(foto)));
  }

  auto conn = PgConnection::Connect(DbTest::RoleParams(db));
  EXPECT_EQ(conn->Scalar(QStringLiteral("select valor from parametro where chave = 'balanca_formato'")).toString(),
            QStringLiteral("preco"));
  EXPECT_EQ(conn->Scalar(QStringLiteral("select count(*) from estoque_mov where origem = 'ordem_servico'")).toLongLong(), 1);
  conn.reset();
  DbTest::DropDatabase(db);
}
