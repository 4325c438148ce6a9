#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "FiscalTestSupport.h"
#include "Nimbo.Nicho.Mercado.h"
#include "Pdv.Sale.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "TextFile.h"

namespace {

Money MMercado(const char* AText) { return Money::Parse(QString::fromLatin1(AText)); }

// The constant tail of a Toledo record, from position 69 to 114.
const char* const kToledoFim = "000000" "0000" "000000" "1" "1" "0000" "000000000000" "00000000000" "0";

class BalancaArquivo : public DbTest {
 protected:
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    ExecScript(SharedConnection(), QStringLiteral(R"SQL(
      insert into produto (codigo, descricao, unidade, preco_venda, pesavel, codigo_balanca, validade_dias) values
        ('B1', 'Pão de açúcar', 'KG', 12.345, true, 1, 5),
        ('B2', 'Banana prata', 'KG', 5.99, true, 10, null),
        ('B3', 'Cesta de Natal', 'UN', 10000.00, false, 20, 30),
        ('B4', 'Queijo nº 2 Ézio — coalho frescal artesanal premium extra', 'UN', 9999.99, false, 9999, 1000),
        ('B5', 'Peixe do dia', 'KG', 30.00, true, 12345, 2),
        ('B6', 'Arroz 5kg', 'UN', 22.90, false, null, null),
        ('B7', 'Fora de linha', 'KG', 9.90, true, 30, 3);
      update produto set ativo = false where codigo = 'B7';
      insert into promocao (nome, tipo, produto_id, preco_promocional, inicio, fim)
        select 'Banana da semana', 'oferta', id, 4.99, current_date - 1, current_date + 1 from produto where codigo = 'B2';
    )SQL"));
  }
};

}  // namespace

TEST(BalancaCampos, NumbersTextsAndPricesKeepTheirWidth) {
  struct Num {
    int64_t n;
    int w;
    const char* out;
  } nums[] = {{0, 2, "00"}, {7, 3, "007"}, {-5, 3, "000"}, {999999, 6, "999999"}, {1234567, 6, "999999"},
              {1000, 3, "999"}, {12, 1, "9"}};
  for (const Num& c : nums) EXPECT_EQ(NumeroFixo(c.n, c.w), QLatin1String(c.out)) << c.n << " " << c.w;

  struct Txt {
    const char16_t* in;
    int w;
    const char16_t* out;
  } txts[] = {
      {u"Pão de açúcar", 16, u"PAO DE ACUCAR   "},
      {u"ÁÀÂÃÄ éèêë ÍÌÎÏ óòôõö ÚÙÛÜ çñ ÇÑ", 32, u"AAAAA EEEE IIII OOOOO UUUU CN CN"},
      {u"Nº 1 ª ß", 8, u"Nº 1 ª ß"},  // outside the accent table: unchanged
      {u"linha\r\nnova\tx", 13, u"LINHA  NOVA X"},
      {u"maçã 🍎 fim", 10, u"MACA ? FIM"},
      {u"abcdef", 3, u"ABC"},
      {u"", 4, u"    "},
  };
  for (const Txt& c : txts)
    EXPECT_EQ(TextoFixo(QString::fromUtf16(c.in), c.w), QString::fromUtf16(c.out)) << QString::fromUtf16(c.in).toStdString();
  EXPECT_EQ(RemoverAcentos(QStringLiteral("Açaí º")), QStringLiteral("Acai º"));

  struct Cents {
    const char* preco;
    int64_t cents;
  } cents[] = {{"12.345", 1234}, {"12.355", 1236}, {"0.005", 0}, {"0.015", 2}, {"9999.99", 999999}, {"10000", 1000000}};
  for (const Cents& c : cents) EXPECT_EQ(PrecoCentavos(MMercado(c.preco)), c.cents) << c.preco;

  // The department is the record's first field.
  const TBalancaItem item{1, QStringLiteral("X"), true, MMercado("1"), 0};
  struct Dep {
    const char* texto;
    const char* campo;
  } deps[] = {{"01", "01"}, {"", "01"}, {"abc", "01"}, {"0", "00"}, {" 7 ", "07"}, {"150", "99"}, {"-3", "00"}};
  for (const Dep& d : deps) {
    const QString linha = LinhaToledoMgv(item, QString::fromLatin1(d.texto));
    EXPECT_EQ(linha.left(2), QLatin1String(d.campo)) << d.texto;
    EXPECT_EQ(linha.size(), 114);
  }

  // What cannot reach a label faithfully stays out of the file.
  struct Fora {
    int64_t plu;
    const char* preco;
    bool filizola;
    bool fora;
  } foras[] = {{0, "1", false, false},        {9999, "9999.99", false, false}, {10000, "1", false, true},
               {-1, "1", true, true},         {20, "10000", false, true},      {20, "10000", true, false},
               {20, "99999.99", true, false}, {20, "100000", true, true},      {20, "-1", true, true}};
  for (const Fora& f : foras)
    EXPECT_EQ(MotivoForaDoArquivo({f.plu, QStringLiteral("X"), false, MMercado(f.preco), 0}, f.filizola).isEmpty(), !f.fora)
        << f.plu << " " << f.preco << " " << f.filizola;
}

TEST_F(BalancaArquivo, BothFormatsByteForByte) {
  const std::vector<TBalancaItem> itens = LerItensBalanca();
  ASSERT_EQ(itens.size(), 5u);  // no scale code, inactive: not read

  QStringList fora;
  const QStringList toledo = LinhasBalanca(itens, false, QStringLiteral("01"), fora);
  EXPECT_EQ(fora, (QStringList{QStringLiteral("Cesta de Natal (PLU 20): preço fora do que a balança aceita (até 9999,99)"),
                               QStringLiteral("Peixe do dia (PLU 12345): código na balança 12345 fora de 0 a 9999")}));
  const QByteArray toledoEsperado =
      QByteArray("01" "0" "000001" "001234" "005" "PAO DE ACUCAR            " "                         ") + kToledoFim +
      "\r\n" + QByteArray("01" "0" "000010" "000499" "000" "BANANA PRATA             " "                         ") +
      kToledoFim + "\r\n" +
      QByteArray("01" "1" "009999" "999999" "999" "QUEIJO N\xBA 2 EZIO \x97 COALHO" " FRESCAL ARTESANAL PREMIU") +
      kToledoFim + "\r\n";
  EXPECT_EQ(ArquivoBalanca(toledo), toledoEsperado);

  const QStringList filizola = LinhasBalanca(itens, true, QStringLiteral("01"), fora);
  EXPECT_EQ(fora.size(), 1);
  const QByteArray filizolaEsperado = QByteArray(
      "000001" "P" "PAO DE ACUCAR         " "0001234" "005" "\r\n"
      "000010" "P" "BANANA PRATA          " "0000499" "000" "\r\n"
      "000020" "U" "CESTA DE NATAL        " "1000000" "030" "\r\n"
      "009999" "U" "QUEIJO N\xBA 2 EZIO \x97 COA" "0999999" "999" "\r\n");
  EXPECT_EQ(ArquivoBalanca(filizola), filizolaEsperado);

  // Written whole over an older file; an independent decoder reads it as Windows-1252.
  const QString pasta = TestOutputDir(QStringLiteral("balanca")) + QStringLiteral("/saida/nova");
  QDir(pasta).removeRecursively();
  QDir().mkpath(pasta);
  WriteFileAtomic(pasta + QStringLiteral("/CADTXT.TXT"), QByteArray(5000, 'x'), 0644);
  const QString path = GravarArquivoBalanca(pasta, QStringLiteral("CADTXT.TXT"), filizola);
  EXPECT_EQ(ReadFileBytes(path), filizolaEsperado);
  EXPECT_EQ(QDir(pasta).entryList(QDir::Files), QStringList{QStringLiteral("CADTXT.TXT")});
  const ToolResult utf8 = RunTool(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("CP1252"),
                                                             QStringLiteral("-t"), QStringLiteral("UTF-8"), path});
  ASSERT_EQ(utf8.exitCode, 0) << utf8.err.toStdString();
  EXPECT_TRUE(QString::fromUtf8(utf8.out).contains(QStringLiteral("009999UQUEIJO Nº 2 EZIO — COA0999999999\r\n")));

  // Nothing to export: the file is emptied, not left as it was.
  GravarArquivoBalanca(pasta, QStringLiteral("CADTXT.TXT"), {});
  EXPECT_EQ(QFileInfo(path).size(), 0);
  EXPECT_ANY_THROW(GravarArquivoBalanca(path + QStringLiteral("/dentro"), QStringLiteral("CADTXT.TXT"), filizola));
}

TEST_F(BalancaArquivo, TheScaleLabelOfAnExportedItemRingsItUpAtThePointOfSale) {
  TErpSession::Empresa.Modulos = {QStringLiteral("balanca")};
  TErpSession::User.Id = DbScalarInt(QStringLiteral("insert into usuario (nome, login) values ('Op', 'op') returning id"), {}, 0);
  const int64_t banana = DbScalarInt(QStringLiteral("select id from produto where codigo = 'B2'"), {}, 0);
  QStringList fora;
  const QStringList linhas = LinhasBalanca(LerItensBalanca(), false, QStringLiteral("01"), fora);
  const QString linha = linhas.at(1);
  const QString plu = linha.mid(3, 6).right(4);
  const Money precoKg = Money::FromScaled(linha.mid(9, 6).toLongLong(), 2);
  ASSERT_EQ(precoKg, MMercado("4.99"));

  // What the scale prints for 1.250 kg: "2", four PLU digits, a free digit, six value digits, the check digit.
  auto etiqueta = [&](int64_t AValor) {
    const QString doze = QStringLiteral("2") + plu + QStringLiteral("0") + NumeroFixo(AValor, 6);
    return doze + QString::number(Ean13CheckDigit(doze));
  };
  struct Caso {
    const char* formato;
    int64_t valor;  // grams, or the label's price in cents
  } casos[] = {{"peso", 1250}, {"preco", PrecoCentavos(precoKg.Mul(MMercado("1.25")))}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.formato);
    GravarBalancaFormato(QString::fromLatin1(c.formato));
    TPdvSale venda(1);
    bool peso = false;
    TPdvProduto produto;
    ASSERT_EQ(venda.AddCode(etiqueta(c.valor), Money(), peso, produto), 0);
    ASSERT_EQ(venda.Items().size(), 1u);
    EXPECT_EQ(venda.Items()[0].ProdutoId, banana);
    EXPECT_LE((venda.Items()[0].Quantidade - MMercado("1.25")).Abs(), MMercado("0.001"));
    EXPECT_EQ(venda.Items()[0].Total, MMercado("6.24"));
  }
  EXPECT_EQ(DbScalarStr(QStringLiteral("select valor from parametro where chave = 'balanca_formato'")), QStringLiteral("preco"));
  TErpSession::Empresa = {};
  TErpSession::User = {};
}
