// The market and service pages' scripted flows, run by the real Lojaflux in
// its screenshot mode on a copy of the demo store.
#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>

#include "LojafluxStage.h"
#include "NichoTestSupport.h"
#include "PgConnection.h"
#include "TestDb.h"
#include "TestSupport.h"

namespace {

class NichoPrograma : public DbTest {};

}  // namespace

TEST_F(NichoPrograma, TheMarketAndServicePagesRunTheirFlows) {
  const QString db = DemoDatabase();
  LojafluxStage palco;
  // The ini file names the database, so it has to exist before the program starts.
  palco.WriteIni(db);
  // The ids ending in ":fluxo" each add a line to fluxos.txt; all six leave a picture, named with
  // "-" in place of ":".
  const ProgramRun run = palco.Start({QStringLiteral("--shot"), QStringLiteral("fotos"), QStringLiteral("--ids"),
                                      QStringLiteral("etiquetas:fluxo,balanca:fluxo,ordens-servico:fluxo,ordens-servico:lista,"
                                                     "ordens-servico,ordens-servico:novo")});
  ASSERT_EQ(run.Code, 0) << run.Out.toStdString() << palco.Read(QStringLiteral("fotos/erro.txt")).toStdString();

  const QStringList linhas = QString::fromUtf8(palco.Read(QStringLiteral("fotos/fluxos.txt"))).split(QStringLiteral("\r\n"));
  // Three flows give three lines, and the closing line break adds an empty fourth element.
  ASSERT_EQ(linhas.size(), 4) << linhas.join(u'\n').toStdString();
  // Four products six times and two variants three times, as clothing tags: one sheet.
  EXPECT_EQ(linhas[0], QStringLiteral("etiquetas: 6 linhas -> 30 etiquetas  ·  1 folha A4  ·  duplo clique ou F2 em "
                                      "\"Etiquetas\" para mudar a quantidade"));
  EXPECT_EQ(linhas[1], QStringLiteral("balanca: ITENSMGV.TXT com 7 linhas (arquivo existe: True)"));
  // The invoice number is left open as digits; everything else must match exactly.
  static const QRegularExpression os(
      QStringLiteral("^ordens-servico: OS nº 4, 2 itens -> Situação: Entregue  ·  NFS-e simulada nº \\d+  ·  Somente leitura$"));
  EXPECT_TRUE(os.match(linhas[2]).hasMatch()) << linhas[2].toStdString();
  EXPECT_EQ(linhas[3], QString());

  const QByteArray arquivo = palco.Read(QStringLiteral("documentos/balanca/ITENSMGV.TXT"));
  // Seven records of 116 bytes, line break included, make 812 bytes with nothing before or after
  // them.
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
  // The order has two items, yet a single stock movement is expected.
  EXPECT_EQ(conn->Scalar(QStringLiteral("select count(*) from estoque_mov where origem = 'ordem_servico'")).toLongLong(), 1);
  // PostgreSQL refuses to drop a database that still has a connection, so this one is closed
  // first.
  conn.reset();
  DbTest::DropDatabase(db);
}
