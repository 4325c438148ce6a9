#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "Nimbo.Nicho.Base.h"
#include "Nimbo.Nicho.Pdf.h"
#include "Nimbo.Ui.h"

namespace {

QStringList ShotArgs(const QString& AFolder, const QString& AIds) {
  return {QStringLiteral("Lojaflux"), QStringLiteral("--shot"), AFolder, QStringLiteral("--ids"), AIds};
}

}  // namespace

TEST(NichoShotHarness, InstructionsAreTakenPerPageInOrder) {
  ResetShotIds(ShotArgs(QStringLiteral("/tmp"), QStringLiteral("condicionais:novo,painel,CONDICIONAIS:Fluxo trocas \"etiquetas:a b\"")));
  EXPECT_EQ(NextShotId(QStringLiteral("condicionais")), QStringLiteral("novo"));
  EXPECT_EQ(NextShotId(QStringLiteral("condicionais")), QStringLiteral("Fluxo"));
  EXPECT_EQ(NextShotId(QStringLiteral("condicionais")), QString());
  EXPECT_EQ(NextShotId(QStringLiteral("trocas")), QString()) << "a bare key gives an empty text";
  EXPECT_EQ(NextShotId(QStringLiteral("etiquetas")), QStringLiteral("a b")) << "quotes group an entry";
  EXPECT_EQ(NextShotId(QStringLiteral("cond")), QString()) << "a prefix of another key is no match";
  EXPECT_EQ(NextShotId(QStringLiteral("painel")), QString());
  ResetShotIds();
}

TEST(NichoShotHarness, FlowLogAppendsLinesOnlyUnderTheScreenshotRun) {
  QTemporaryDir dir;
  ResetShotIds({QStringLiteral("Lojaflux")});
  LogShotFlow(QStringLiteral("nada"));
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("fluxos.txt"))));

  ResetShotIds(ShotArgs(dir.path(), QString()));
  LogShotFlow(QStringLiteral("condicional 1: saída de 5 peças"));
  ResetShotIds(ShotArgs(dir.path(), QString()));
  LogShotFlow(QStringLiteral("devolução: 2"));
  QFile f(dir.filePath(QStringLiteral("fluxos.txt")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("condicional 1: sa\xc3\xad" "da de 5 pe\xc3\xa7" "as\r\ndevolu\xc3\xa7\xc3\xa3o: 2\r\n"));

  ResetShotIds(ShotArgs(QStringLiteral("/nao-existe/pasta"), QString()));
  EXPECT_ANY_THROW(LogShotFlow(QStringLiteral("x")));
  ResetShotIds();
}

TEST(NichoShotHarness, TheNewestConfirmationIsAcceptedFirst) {
  QTemporaryDir dir;
  ResetShotIds(ShotArgs(dir.path(), QString()));
  EnsureAutoConfirm();
  QStringList order;
  bool inner = false;
  QTimer::singleShot(50, [&] {
    inner = ConfirmDialog(QStringLiteral("Segunda"), QStringLiteral("?"), QStringLiteral("Devolver"), false);
    order << QStringLiteral("segunda");
  });
  const bool outer = ConfirmDialog(QStringLiteral("Primeira"), QStringLiteral("?"), QStringLiteral("Fechar"), false);
  order << QStringLiteral("primeira");
  EXPECT_TRUE(outer);
  EXPECT_TRUE(inner);
  EXPECT_EQ(order, (QStringList{QStringLiteral("segunda"), QStringLiteral("primeira")}));
  ResetShotIds();
}

TEST(NichoDocumentos, FoldersAreCreatedBesideTheProgram) {
  const QString dir = PastaDocumentos(QStringLiteral("etiquetas"));
  EXPECT_TRUE(dir.endsWith(QStringLiteral("/documentos/etiquetas/")));
  EXPECT_TRUE(QDir(dir).exists());
  AbrirDocumento(dir + QStringLiteral("nao-existe.pdf"));  // nothing to open, nothing happens
}
