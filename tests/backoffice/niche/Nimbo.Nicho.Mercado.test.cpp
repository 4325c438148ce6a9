/*
 * Checks the two supermarket features, the item file for shop scales and the printed price labels,
 * from single fields up to whole pages. Products flow from the database into fixed-width records,
 * then into Windows-1252 bytes and a file; one record is also turned into a scale barcode and rung
 * up in a sale, to prove that both ends agree. Label rows go through the page's list into a PDF,
 * which is rasterised and read back by external tools (pdftoppm, zbarimg, iconv), so these must be
 * installed. The session, the last error text and the stored barcode format are shared state that
 * the tests set or clear themselves before relying on them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QWindow>
#include <QRegularExpression>

#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "FiscalTestSupport.h"
#include "NichoTestSupport.h"
#include "Nimbo.Nicho.Mercado.h"
#include "Pdv.Sale.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "TextFile.h"
#include "KeysSentAgain.h"

namespace {

// Parsing from text keeps amounts such as 12.345 exact, which the tie-rounding cases depend on; a
// double literal would already be slightly off.
Money MMercado(const char* AText) { return Money::Parse(QString::fromLatin1(AText)); }

// The constant tail of a Toledo record, from position 69 to 114.
const char* const kToledoFim = "000000" "0000" "000000" "1" "1" "0000" "000000000000" "00000000000" "0";

// The products cover one rule or more apiece: B1 a price ending in half a cent, B2 an offer and no
// shelf life, B3 a price too large for one of the formats, B4 a long name with special characters
// and the highest PLU, B5 a code above four digits, B6 no scale code, B7 inactive. Changing a row
// here changes the expected bytes, counts and messages in the tests of both suites that use it.
class BalancaArquivo : public DbTest {
 protected:
  // The base set-up runs first because the script below needs the shared connection. The offer
  // runs from yesterday to tomorrow, so it stays valid if the tests cross midnight.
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
  // A number that does not fit becomes all nines and a negative one becomes zeros. Cutting digits
  // would give a believable but wrong value, and a wider text would shift the fields after it:
  // 1234567 in six places gives 999999, and 12 in one place gives 9.
  struct Num {
    int64_t n;
    int w;
    const char* out;
  } nums[] = {{0, 2, "00"}, {7, 3, "007"}, {-5, 3, "000"}, {999999, 6, "999999"}, {1234567, 6, "999999"},
              {1000, 3, "999"}, {12, 1, "9"}};
  for (const Num& c : nums) EXPECT_EQ(NumeroFixo(c.n, c.w), QLatin1String(c.out)) << c.n << " " << c.w;

  // Text is stripped of accents, put in upper case, then cut or padded with spaces to the exact
  // width. Carriage return, line feed and tab become one space apiece, so a description cannot
  // break the record. The emoji is two UTF-16 units but gives a single "?", which keeps the width
  // at ten.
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

  // Ties go to the even cent, unlike in FormatDecimal2: 12.345 gives 1234 but 12.355 gives 1236,
  // and 0.005 gives 0 while 0.015 gives 2.
  struct Cents {
    const char* preco;
    int64_t cents;
  } cents[] = {{"12.345", 1234}, {"12.355", 1236}, {"0.005", 0}, {"0.015", 2}, {"9999.99", 999999}, {"10000", 1000000}};
  for (const Cents& c : cents) EXPECT_EQ(PrecoCentavos(MMercado(c.preco)), c.cents) << c.preco;

  // The department is the record's first field.
  const TBalancaItem item{1, QStringLiteral("X"), true, MMercado("1"), 0};
  // Text that is empty or no number falls back to department 01, while a typed 0 is kept as 00.
  // Blanks around the digit are ignored, and values out of range are limited as in NumeroFixo: 150
  // gives 99 and -3 gives 00.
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
  // An empty reason means that the item goes into the file.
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
  // The literals are split at the field borders: department 2, kind 1 (0 by weight, 1 by unit),
  // code 6, price in cents 6, shelf life 3, description 50 in two halves of 25, then the
  // 46-character tail, 114 in all. Banana carries its offer price of 4.99 and 000 days for a null
  // shelf life; the 1000 days of the cheese are limited to 999. \xBA and \x97 are the ordinal sign
  // and the long dash in Windows-1252.
  const QByteArray toledoEsperado =
      QByteArray("01" "0" "000001" "001234" "005" "PAO DE ACUCAR            " "                         ") + kToledoFim +
      "\r\n" + QByteArray("01" "0" "000010" "000499" "000" "BANANA PRATA             " "                         ") +
      kToledoFim + "\r\n" +
      QByteArray("01" "1" "009999" "999999" "999" "QUEIJO N\xBA 2 EZIO \x97 COALHO" " FRESCAL ARTESANAL PREMIU") +
      kToledoFim + "\r\n";
  EXPECT_EQ(ArquivoBalanca(toledo), toledoEsperado);

  // The same list of refusals is passed again and ends with one entry, so a call replaces its
  // content and does not add to it. The Christmas basket now fits, since 10000.00 is 1000000 cents
  // in seven digits.
  const QStringList filizola = LinhasBalanca(itens, true, QStringLiteral("01"), fora);
  EXPECT_EQ(fora.size(), 1);
  // Fields here are code 6, P or U for weight or unit, description 22, price 7 and shelf life 3.
  // There is no department and no tail.
  const QByteArray filizolaEsperado = QByteArray(
      "000001" "P" "PAO DE ACUCAR         " "0001234" "005" "\r\n"
      "000010" "P" "BANANA PRATA          " "0000499" "000" "\r\n"
      "000020" "U" "CESTA DE NATAL        " "1000000" "030" "\r\n"
      "009999" "U" "QUEIJO N\xBA 2 EZIO \x97 COA" "0999999" "999" "\r\n");
  EXPECT_EQ(ArquivoBalanca(filizola), filizolaEsperado);

  // Written whole over an older file; an independent decoder reads it as Windows-1252.
  const QString pasta = TestOutputDir(QStringLiteral("balanca")) + QStringLiteral("/saida/nova");
  // Removes what an earlier run left, so the listing of the folder below shows this run's files
  // alone.
  QDir(pasta).removeRecursively();
  QDir().mkpath(pasta);
  // The old file is much longer than the new one, so a write that did not shorten it would leave x
  // bytes at the end.
  WriteFileAtomic(pasta + QStringLiteral("/CADTXT.TXT"), QByteArray(5000, 'x'), 0644);
  const QString path = GravarArquivoBalanca(pasta, QStringLiteral("CADTXT.TXT"), filizola);
  EXPECT_EQ(ReadFileBytes(path), filizolaEsperado);
  // No temporary file may stay beside the result, since the scale's software reads this folder.
  EXPECT_EQ(QDir(pasta).entryList(QDir::Files), QStringList{QStringLiteral("CADTXT.TXT")});
  const ToolResult utf8 = RunTool(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("CP1252"),
                                                             QStringLiteral("-t"), QStringLiteral("UTF-8"), path});
  ASSERT_EQ(utf8.exitCode, 0) << utf8.err.toStdString();
  EXPECT_TRUE(QString::fromUtf8(utf8.out).contains(QStringLiteral("009999UQUEIJO Nº 2 EZIO — COA0999999999\r\n")));

  // Nothing to export: the file is emptied, not left as it was.
  GravarArquivoBalanca(pasta, QStringLiteral("CADTXT.TXT"), {});
  EXPECT_EQ(QFileInfo(path).size(), 0);
  // The folder asked for lies under a regular file and cannot be created, so the call must raise
  // and not return a path.
  EXPECT_ANY_THROW(GravarArquivoBalanca(path + QStringLiteral("/dentro"), QStringLiteral("CADTXT.TXT"), filizola));
}

TEST_F(BalancaArquivo, TheScaleLabelOfAnExportedItemRingsItUpAtThePointOfSale) {
  // Session fields are static and would carry over into later tests, so they are emptied again at
  // the end.
  TErpSession::Empresa.Modulos = {QStringLiteral("balanca")};
  TErpSession::User.Id = DbScalarInt(QStringLiteral("insert into usuario (nome, login) values ('Op', 'op') returning id"), {}, 0);
  const int64_t banana = DbScalarInt(QStringLiteral("select id from produto where codigo = 'B2'"), {}, 0);
  QStringList fora;
  const QStringList linhas = LinhasBalanca(LerItensBalanca(), false, QStringLiteral("01"), fora);
  // The second record is the banana, after PLU 1. The offsets below follow the Toledo layout: the
  // code starts at 3 and the price at 9, so "000010" gives PLU 0010 and "000499" gives 4.99.
  const QString linha = linhas.at(1);
  const QString plu = linha.mid(3, 6).right(4);
  const Money precoKg = Money::FromScaled(linha.mid(9, 6).toLongLong(), 2);
  ASSERT_EQ(precoKg, MMercado("4.99"));

  // What the scale prints for 1.250 kg: "2", four PLU digits, a free digit, six value digits, the check digit.
  auto etiqueta = [&](int64_t AValor) {
    const QString doze = QStringLiteral("2") + plu + QStringLiteral("0") + NumeroFixo(AValor, 6);
    return doze + QString::number(Ean13CheckDigit(doze));
  };
  // The price case encodes 4.99 x 1.25 = 6.2375, rounded to 624 cents.
  struct Caso {
    const char* formato;
    int64_t valor;  // grams, or the label's price in cents
  } casos[] = {{"peso", 1250}, {"preco", PrecoCentavos(precoKg.Mul(MMercado("1.25")))}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.formato);
    // The format is stored before a new sale is created for the case, because the point of sale
    // reads it when it opens and one already open could still use the previous format.
    GravarBalancaFormato(QString::fromLatin1(c.formato));
    TPdvSale venda(1);
    bool peso = false;
    TPdvProduto produto;
    ASSERT_EQ(venda.AddCode(etiqueta(c.valor), Money(), peso, produto), 0);
    ASSERT_EQ(venda.Items().size(), 1u);
    EXPECT_EQ(venda.Items()[0].ProdutoId, banana);
    // A price label carries no weight, so the quantity is worked back as 6.24 / 4.99 = 1.2505 and
    // may differ slightly from 1.25. The total has no such tolerance: both labels must charge
    // exactly 6.24.
    EXPECT_LE((venda.Items()[0].Quantidade - MMercado("1.25")).Abs(), MMercado("0.001"));
    EXPECT_EQ(venda.Items()[0].Total, MMercado("6.24"));
  }
  // The last case stored this value, which shows that the setting went to the database and not
  // just to memory.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select valor from parametro where chave = 'balanca_formato'")), QStringLiteral("preco"));
  TErpSession::Empresa = {};
  TErpSession::User = {};
}

// ---- the pages -------------------------------------------------------------------------

namespace {

// A valid EAN-13 from its first twelve digits.
QString MercadoEan(const char* ADoze) {
  const QString d = QString::fromLatin1(ADoze);
  return d + QString::number(Ean13CheckDigit(d));
}

// Every barcode zbarimg reads in each label cell of the sheet's first page, in cell order.
QStringList MercadoCodigosNasCelulas(const QString& APdf, bool ARoupa, int ACelulas) {
  const QString png = APdf + QStringLiteral("-p1");
  // Renders page 1 alone at 300 dpi. With -singlefile the tool adds just ".png" to the name and no
  // page number, which is the name opened below.
  const ToolResult r = RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"),
                                                             QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                             QStringLiteral("1"), QStringLiteral("-singlefile"), APdf, png});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  const QImage page = QImage(png + QStringLiteral(".png")).convertToFormat(QImage::Format_Grayscale8);
  const TLayoutEtiquetas l = LayoutEtiquetas(ARoupa);
  // Millimetres to pixels at the same 300 dpi given to pdftoppm; the two must change together. A
  // 25.4 mm length is 300 px.
  auto px = [](double AMm) { return int(std::lround(AMm * 300 / 25.4)); };
  QStringList codigos;
  for (int c = 0; c < ACelulas; ++c) {
    // The integer division and remainders pick column and row before the sizes in millimetres are
    // applied. The remainder by Linhas keeps the row within the sheet.
    const double x = l.X0 + (c % l.Colunas) * l.Largura, y = l.Y0 + (c / l.Colunas % l.Linhas) * l.Altura;
    const QString cell = png + QStringLiteral("-c%1.png").arg(c);
    // Inside the cell's border line, which zbarimg would take for a bar.
    page.copy(px(x + 1.5), px(y + 1.5), px(l.Largura - 3), px(l.Altura - 3)).save(cell);
    // The exit code is not checked here: zbarimg reports failure when it finds no barcode, and an
    // empty cell is an expected result.
    const ToolResult z = RunTool(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--raw"), cell});
    codigos << QString::fromLatin1(z.out).trimmed();
  }
  return codigos;
}

// Seeds a product with its own barcode and a product whose barcodes and prices depend on the size,
// with offers on both, plus an open and a received purchase order.
class EtiquetasPagina : public DbTest {
 protected:
  // Filled once for the suite and read by its tests, which therefore must not assume fixed id
  // values.
  static inline int64_t cafe = 0, camiseta = 0, gradeM = 0, gradeG = 0, pedido = 0;

  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    ExecScript(SharedConnection(), QStringLiteral(R"SQL(
      insert into marca (nome) values ('Bom Grão');
      insert into pessoa (nome, fantasia, cpf_cnpj, fornecedor) values ('Distribuidora Alfa Ltda', 'Alfa', '11.222.333/0001-81', true);
    )SQL"));
    cafe = DbScalarInt(QStringLiteral("insert into produto (codigo, ean, descricao, preco_venda, marca_id, qtd_atacado, preco_atacado) "
                                      "values ('1004', :e, 'Café 500g', 18.90, (select id from marca), 10, 17.50) returning id"),
                       {MercadoEan("789100010004")}, 0);
    // The T-shirt has no barcode of its own; its two variants below carry them.
    camiseta = DbScalarInt(QStringLiteral("insert into produto (codigo, descricao, preco_venda, tem_grade) "
                                          "values ('3001', 'Camiseta', 49.90, true) returning id"), {}, 0);
    // Size M has its own price of 59.90. Size G is inserted without one and falls back to the
    // product's 49.90, which decides whether the offer applies.
    gradeM = DbScalarInt(QStringLiteral("insert into produto_grade (produto_id, tamanho, cor, ean, preco_venda) "
                                        "values (:p, 'M', 'Azul', :e, 59.90) returning id"),
                         {QVariant::fromValue<qlonglong>(camiseta), MercadoEan("789200030011")}, 0);
    gradeG = DbScalarInt(QStringLiteral("insert into produto_grade (produto_id, tamanho, cor, ean) "
                                        "values (:p, 'G', 'Azul', :e) returning id"),
                         {QVariant::fromValue<qlonglong>(camiseta), MercadoEan("789200030012")}, 0);
    // Order and reception dates differ on purpose, so the list can be seen to show the reception
    // date. The open order is there to be left out.
    ExecScript(SharedConnection(), QStringLiteral(R"SQL(
      insert into promocao (nome, tipo, produto_id, preco_promocional, inicio, fim)
        select 'Semana', 'oferta', id, case codigo when '1004' then 16.90 else 39.90 end, current_date - 1, current_date + 1
        from produto where codigo in ('1004', '3001');
      insert into pedido_compra (fornecedor_id, status, data) select id, 'aberto', current_date from pessoa where fantasia = 'Alfa';
      insert into pedido_compra (fornecedor_id, status, data, recebido_em)
        select id, 'recebido', date '2026-03-02', timestamptz '2026-03-05 10:00' from pessoa where fantasia = 'Alfa';
    )SQL"));
    // Finds a single row because one order alone has this status.
    pedido = DbScalarInt(QStringLiteral("select id from pedido_compra where status = 'recebido'"), {}, 0);
    // The coffee comes in a fractional quantity to test the rounding to whole labels, and the
    // T-shirt line names a variant.
    DbExec(QStringLiteral("insert into pedido_compra_item (pedido_id, produto_id, grade_id, descricao, quantidade, custo_unit, total) "
                          "values (:o, :c, null, 'Café', 2.5, 10, 25), (:o2, :p, :g, 'Camiseta M', 2, 20, 40)"),
           {QVariant::fromValue<qlonglong>(pedido), QVariant::fromValue<qlonglong>(cafe), QVariant::fromValue<qlonglong>(pedido),
            QVariant::fromValue<qlonglong>(camiseta), QVariant::fromValue<qlonglong>(gradeM)});
  }

  void SetUp() override {
    DbTest::SetUp();
    // The last error is global. Without this, a message from an earlier test could satisfy a check
    // here.
    LastErrorText.clear();
  }
};

// Uses the same products under a suite name of its own; the inherited suite set-up runs for it
// too.
class BalancaPagina : public BalancaArquivo {};

}  // namespace

TEST_F(EtiquetasPagina, LabelDataFollowsOffersAndVariantPrices) {
  TEtiquetasPage page(nullptr);
  // A variant without a price takes the product's normal price and its offer, 49.90 and 39.90. One
  // with its own price keeps 59.90 and ignores the offer. A quantity of zero or less becomes one
  // label, as the second and third cases show.
  struct Caso {
    int64_t produto, grade;
    int qtd;
    const char* preco;
    const char* normal;
    bool oferta;
    const char16_t* variacao;
    QString ean;
    int etiquetas;
  } casos[] = {
      {cafe, 0, 2, "16.90", "18.90", true, u"", MercadoEan("789100010004"), 2},
      {camiseta, gradeM, 0, "59.90", "59.90", false, u"M / Azul", MercadoEan("789200030011"), 1},  // own price: never on offer
      {camiseta, gradeG, -3, "39.90", "49.90", true, u"G / Azul", MercadoEan("789200030012"), 1},
  };
  for (const Caso& c : casos) page.DadosEtiqueta(c.produto, c.grade, c.qtd);
  page.DadosEtiqueta(999999, 0, 1);  // no such product: nothing
  // Stops here on a wrong count, since the loop below indexes three rows.
  ASSERT_EQ(page.Rows().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Caso& c = casos[i];
    const TEtiqueta& e = page.Rows()[i].Etiqueta;
    SCOPED_TRACE(i);
    EXPECT_EQ(page.Rows()[i].GradeId, c.grade);
    EXPECT_EQ(e.Preco, MMercado(c.preco));
    EXPECT_EQ(e.PrecoNormal, MMercado(c.normal));
    EXPECT_EQ(e.EmOferta, c.oferta);
    EXPECT_EQ(e.Variacao, QString::fromUtf16(c.variacao));
    EXPECT_EQ(e.Ean, c.ean);
    EXPECT_EQ(e.Quantidade, c.etiquetas);
  }
  const TEtiqueta& e = page.Rows()[0].Etiqueta;
  EXPECT_EQ(e.Marca, QStringLiteral("Bom Grão"));
  EXPECT_EQ(e.Codigo, QStringLiteral("1004"));
  EXPECT_EQ(e.Unidade, QStringLiteral("UN"));
  EXPECT_EQ(e.PrecoAtacado, MMercado("17.50"));
  EXPECT_DOUBLE_EQ(e.QtdAtacado, 10);
}

TEST_F(EtiquetasPagina, AReceivedOrderGivesOneLabelPerUnitOnASheetThatScans) {
  NichoWindow window;
  NichoToasts toasts;
  TEtiquetasPage page(&window.top);
  page.resize(1200, 700);
  page.show();
  EXPECT_EQ(page.Pedido()->Items(), QStringList{QStringLiteral("Pedido 2 · Alfa · 05/03/2026")});  // the open one is not listed

  // Nothing is preselected even when the list holds a single order, so importing straight away
  // must refuse and add no rows.
  page.ImportarPedido();
  EXPECT_EQ(LastErrorText, QStringLiteral("Escolha o pedido de compra"));
  EXPECT_TRUE(page.Rows().empty());

  page.Pedido()->SetItemIndex(0);
  QTest::mouseClick(page.BtnImportar(), Qt::LeftButton);
  ASSERT_EQ(page.Rows().size(), 2u);
  // Fractions round up, so that the half unit also gets a label.
  EXPECT_EQ(page.Rows()[0].Etiqueta.Quantidade, 3);  // 2.5 units received
  EXPECT_EQ(page.Rows()[1].Etiqueta.Quantidade, 2);
  EXPECT_EQ(page.Items()->MemRowCount(), 2);
  // The list shows the price that will be printed, here the offer and not 18.90.
  EXPECT_EQ(page.Items()->GetMemCellValue(0, 3), QStringLiteral("16,90"));
  EXPECT_EQ(FittedCaption(page.Info()),
            QStringLiteral("5 etiquetas  ·  1 folha A4  ·  duplo clique ou F2 em \"Etiquetas\" para mudar a quantidade"));

  // Model 1 is the clothing layout, matched by the true passed when the cells are read back.
  page.Modelo()->SetItemIndex(1);
  page.GerarPdfClick();
  ASSERT_TRUE(QFileInfo::exists(page.UltimoPdf()));
  EXPECT_TRUE(toasts.Has(QStringLiteral("PDF gerado: ") + QFileInfo(page.UltimoPdf()).fileName(), TUIToastTone::ttSuccess));
  const QString cafeEan = MercadoEan("789100010004"), mEan = MercadoEan("789200030011");
  // Six cells are read for five labels: the sixth must be blank, which shows that nothing extra is
  // printed. The codes follow the order of the list, repeated by quantity.
  EXPECT_EQ(MercadoCodigosNasCelulas(page.UltimoPdf(), true, 6),
            (QStringList{cafeEan, cafeEan, cafeEan, mEan, mEan, QString()}));
}

TEST_F(EtiquetasPagina, TypedQuantitiesSheetCountsAndTheListActions) {
  NichoWindow window;
  NichoToasts toasts;
  TEtiquetasPage page(&window.top);
  page.resize(1200, 700);
  page.show();
  QApplication::setActiveWindow(&window.top);

  page.GerarPdfClick();
  EXPECT_EQ(LastErrorText, QStringLiteral("Nenhuma etiqueta na lista"));

  // What is no whole number of labels from 1 to 1 000 adds nothing ("1e9"
  // was once read digit by digit as 19).
  int enter = Qt::Key_Return;
  for (const char* typed : {"2x", "1e9", "1,5", "-2", "0", "1001", "100000"}) {
    SCOPED_TRACE(typed);
    page.Qtd()->SetValue(QString::fromLatin1(typed));
    page.Codigo()->SetValue(QStringLiteral("1004"));
    // Enter adds a product when the focus is in the code input, so it is put back there in every
    // round. The code itself is valid, which leaves the quantity as the sole reason for the
    // refusal.
    page.Codigo()->setFocus();
    LastErrorText.clear();
    EXPECT_TRUE(page.HandleShortcut(enter, Qt::NoModifier));
    EXPECT_EQ(LastErrorText, QStringLiteral("Etiquetas: informe um número inteiro de 1 a 1.000"));
    EXPECT_EQ(page.Rows().size(), 0u);
    // The refusal shows twice, as a general message and on the input itself; the one on the input
    // must go once a valid number is added.
    EXPECT_EQ(page.Qtd()->ErrorMessage(), QStringLiteral("De 1 a 1.000"));
  }
  // "2" typed before adding gives two labels; Enter in the code input adds.
  page.Codigo()->SetValue(QString());
  page.Qtd()->setFocus();
  // Selects the text already in the input, so the typed 2 replaces it and does not join it.
  QTest::keyClick(page.Qtd(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(page.Qtd(), QStringLiteral("2"));
  EXPECT_EQ(page.Qtd()->Value(), QStringLiteral("2"));
  page.Codigo()->setFocus();
  QTest::keyClicks(page.Codigo(), QStringLiteral("1004"));
  EXPECT_TRUE(page.HandleShortcut(enter, Qt::NoModifier));
  ASSERT_EQ(page.Rows().size(), 1u);
  EXPECT_EQ(page.Qtd()->ErrorMessage(), QString());
  EXPECT_EQ(page.Rows()[0].Etiqueta.Quantidade, 2);
  // After an add the page is ready for the next product: the code is emptied and the quantity
  // returns to 1, so a number typed for one product does not carry over to the next.
  EXPECT_EQ(page.Codigo()->Value(), QString());
  EXPECT_EQ(page.Qtd()->Value(), QStringLiteral("1"));
  page.Qtd()->setFocus();
  // With the focus in the quantity input the key is not taken and the return value says so, which
  // leaves it to other handlers.
  EXPECT_FALSE(page.HandleShortcut(enter, Qt::NoModifier));

  // Only the number of labels is edited in the list, and only to a whole number above zero.
  const QString recusa = QStringLiteral("Só a quantidade de etiquetas é editável (inteiro de 1 a 1.000)");
  // Column 0 is refused with the same text as a bad quantity in column 4, so the message has to
  // explain both.
  EXPECT_EQ(NichoTypeCell(page.Items(), 0, 0, QStringLiteral("Outro")), recusa);
  for (const char* typed : {"0", "1,5", "1e9", "1001"})
    EXPECT_EQ(NichoTypeCell(page.Items(), 0, 4, QString::fromLatin1(typed)), recusa) << typed;
  EXPECT_EQ(page.Rows()[0].Etiqueta.Descricao, QStringLiteral("Café 500g"));

  // The first model holds 24 labels per sheet and the second 40. Both sides of the limits are
  // tried: 24 fits one sheet and 25 needs two, 40 fits one and 41 needs two. One label also checks
  // the singular forms.
  struct Folhas {
    int modelo;
    const char* etiquetas;
    const char* resumo;
  } folhas[] = {{0, "25", "25 etiquetas  ·  2 folhas A4"},
                {0, "24", "24 etiquetas  ·  1 folha A4"},
                {0, "1", "1 etiqueta  ·  1 folha A4"},
                {1, "40", "40 etiquetas  ·  1 folha A4"},
                {1, "41", "41 etiquetas  ·  2 folhas A4"}};
  for (const Folhas& f : folhas) {
    page.Modelo()->SetItemIndex(f.modelo);
    EXPECT_EQ(NichoTypeCell(page.Items(), 0, 4, QString::fromLatin1(f.etiquetas)), QString());
    QTest::qWait(0);  // the summary follows through the main thread's queue
    EXPECT_TRUE(FittedCaption(page.Info()).startsWith(QString::fromUtf8(f.resumo))) << FittedCaption(page.Info()).toStdString();
  }
  EXPECT_EQ(page.Rows()[0].Etiqueta.Quantidade, 41);

  // One PDF holds at most 5 000 labels: six lines of 1 000 are refused, five go.
  const QString antes = page.UltimoPdf();
  // Together with the 41 labels already in the list these make 5,041, just above the limit.
  for (int i = 0; i < 5; ++i) page.DadosEtiqueta(camiseta, gradeG, 1000);
  page.GerarPdfClick();
  EXPECT_TRUE(LastErrorText.startsWith(QStringLiteral("No máximo 5.000 etiquetas por PDF (a lista tem 5"))) << LastErrorText.toStdString();
  // A refused run leaves the path of the last PDF as it was, so it does not point to a file that
  // was not made.
  EXPECT_EQ(page.UltimoPdf(), antes);
  // Removes from the end, so the coffee row at index 0 stays while the indexes shrink.
  for (int i = 0; i < 5; ++i) page.Remover(int(page.Rows().size()) - 1);
  ASSERT_EQ(page.Rows().size(), 1u);

  page.DadosEtiqueta(camiseta, gradeG, 1);
  page.Resumo();
  page.Remover(5);  // outside the list: nothing
  page.Remover(0);
  ASSERT_EQ(page.Rows().size(), 1u);
  // Removing row 0 moves the variant up, which proves that the right row went.
  EXPECT_EQ(page.Rows()[0].GradeId, gradeG);
  page.Limpar();
  EXPECT_EQ(page.Items()->MemRowCount(), 0);
  EXPECT_TRUE(FittedCaption(page.Info()).startsWith(QStringLiteral("0 etiquetas  ·  0 folhas A4")));
}

TEST_F(BalancaPagina, ExportWritesTheFileThenStoresTheLabelLayout) {
  NichoWindow window;
  NichoToasts toasts;
  // Inserts or replaces, so the test does not depend on whether the setting already has a row. The
  // upper case is deliberate: it shows that reading ignores case and later that the text stays
  // untouched until an export.
  DbExec(QStringLiteral("insert into parametro (chave, valor) values ('balanca_formato', 'PESO') "
                        "on conflict (chave) do update set valor = excluded.valor"));
  TBalancaPage page(&window.top);
  page.resize(1300, 700);
  page.show();
  EXPECT_EQ(page.Formato()->ItemIndex(), 1);  // read without regard to case
  // The list shows the five products read, while the file has three lines: refused items stay
  // visible so that they can be corrected.
  EXPECT_EQ(page.Items()->MemRowCount(), 5);
  EXPECT_EQ(page.Lines().size(), 3);
  EXPECT_EQ(page.Items()->GetMemCellValue(1, 2), QStringLiteral("por kg"));
  EXPECT_EQ(page.Items()->GetMemCellValue(1, 3), QStringLiteral("4,99"));
  EXPECT_EQ(page.Items()->GetMemCellValue(1, 4), QStringLiteral("0 dias"));
  EXPECT_EQ(page.PreviewTitle()->Caption(), QStringLiteral("Prévia de ITENSMGV.TXT"));
  EXPECT_EQ(page.Preview()->Lines(), page.Lines());
  EXPECT_TRUE(FittedCaption(page.Info()).startsWith(
      QStringLiteral("3 itens  ·  prévia de ITENSMGV.TXT à direita  ·  o PDV lê o formato do código ao abrir o caixa  ·  "
                     "fora do arquivo: Cesta de Natal (PLU 20)")));

  // The department and the scale rebuild the file at once; the barcode option waits for the export.
  page.Depto()->SetValue(QStringLiteral("abc"));
  // "01" is the fallback department and the 0 after it marks an item sold by weight; with
  // department 7 the record starts with 070.
  EXPECT_TRUE(page.Lines().at(0).startsWith(QStringLiteral("010")));
  page.Depto()->SetValue(QStringLiteral("7"));
  EXPECT_TRUE(page.Lines().at(0).startsWith(QStringLiteral("070")));
  // The second layout is Filizola, whose wider price field lets the basket in, so there are four
  // lines.
  page.Layout()->SetItemIndex(1);
  EXPECT_EQ(page.NomeArquivo(), QStringLiteral("CADTXT.TXT"));
  EXPECT_EQ(page.Lines().size(), 4);
  EXPECT_EQ(page.PreviewTitle()->Caption(), QStringLiteral("Prévia de CADTXT.TXT"));
  // Index 0 means the price format. Choosing it changes the screen alone, and the database still
  // holds the old text.
  page.Formato()->SetItemIndex(0);
  EXPECT_EQ(DbScalarStr(QStringLiteral("select valor from parametro where chave = 'balanca_formato'")), QStringLiteral("PESO"));

  // A folder that cannot be made stops the export before the layout is stored.
  const QString base = TestOutputDir(QStringLiteral("balanca-pagina"));
  QDir(base).removeRecursively();
  QDir().mkpath(base);
  // A regular file on the path makes it impossible to create the folder under it.
  WriteFileAtomic(base + QStringLiteral("/arquivo"), "x", 0644);
  page.Pasta()->SetValue(base + QStringLiteral("/arquivo/balanca"));
  QTest::mouseClick(page.HeaderButtons().at(0), Qt::LeftButton);
  EXPECT_TRUE(LastErrorText.startsWith(QStringLiteral("Não foi possível criar a pasta"))) << LastErrorText.toStdString();
  // The order inside the export matters: the file is written first. Storing the format first would
  // make the point of sale expect labels that the scale is not yet set up to print.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select valor from parametro where chave = 'balanca_formato'")), QStringLiteral("PESO"));

  page.Pasta()->SetValue(base + QStringLiteral("/filizola"));
  QTest::mouseClick(page.HeaderButtons().at(0), Qt::LeftButton);
  const QString path = base + QStringLiteral("/filizola/CADTXT.TXT");
  // This folder did not exist, so the export creates it. The file must hold exactly the lines that
  // the page previews.
  EXPECT_EQ(ReadFileBytes(path), ArquivoBalanca(page.Lines()));
  EXPECT_EQ(DbScalarStr(QStringLiteral("select valor from parametro where chave = 'balanca_formato'")), QStringLiteral("preco"));
  EXPECT_TRUE(toasts.Has(QStringLiteral("4 itens exportados para ") + QDir::toNativeSeparators(path), TUIToastTone::ttSuccess));
  // Success and refusals are reported in separate messages, so an incomplete file does not pass
  // for a full one.
  EXPECT_TRUE(toasts.Has(QStringLiteral("Ficaram fora do arquivo, corrija no cadastro: Peixe do dia (PLU 12345): código na "
                                        "balança 12345 fora de 0 a 9999"),
                         TUIToastTone::ttError));

  // Nothing left to weigh: the file is emptied and the layout still stored.
  DbExec(QStringLiteral("update produto set codigo_balanca = null"));
  page.Formato()->SetItemIndex(1);
  page.Exportar();
  // An emptied file replaces the earlier one; otherwise the scale could load products that are no
  // longer exported.
  EXPECT_EQ(QFileInfo(path).size(), 0);
  EXPECT_EQ(DbScalarStr(QStringLiteral("select valor from parametro where chave = 'balanca_formato'")), QStringLiteral("peso"));
  EXPECT_TRUE(page.Items()->EmptyStateVisible());
  EXPECT_TRUE(toasts.Has(QStringLiteral("0 itens exportados para ") + QDir::toNativeSeparators(path), TUIToastTone::ttSuccess));
}

TEST_F(BalancaPagina, TheListShowsThePriceAndTheDescriptionAsTheFileHoldsThem) {
  // The Polish letter is in neither the accent table nor Windows-1252, so it becomes "?". The
  // price ends in half a cent and goes to the even side, 12,34, where ordinary rounding would show
  // 12,35.
  DbExec(QStringLiteral("insert into produto (descricao, preco_venda, pesavel, codigo_balanca) "
                        "values ('Kiełbasa fina', 12.345, true, 77)"));
  NichoWindow window;
  TBalancaPage page(&window.top);
  page.resize(1300, 700);
  page.show();
  // The row is looked up by its PLU, so the check does not depend on the order of the list; -1
  // means not found and stops the test.
  int row = -1;
  for (int r = 0; r < page.Items()->MemRowCount(); ++r)
    if (page.Items()->GetMemCellValue(r, 0) == QStringLiteral("77")) row = r;
  ASSERT_GE(row, 0);
  EXPECT_EQ(page.Items()->GetMemCellValue(row, 1), QStringLiteral("KIE?BASA FINA"));
  EXPECT_EQ(page.Items()->GetMemCellValue(row, 3), QStringLiteral("12,34"));
  const QByteArray arquivo = ArquivoBalanca(page.Lines());
  EXPECT_TRUE(arquivo.contains("KIE?BASA FINA")) << arquivo.constData();
  EXPECT_TRUE(arquivo.contains("001234")) << arquivo.constData();
}

TEST_F(EtiquetasPagina, TheNumberOfLabelsIsTypedWithKeysAlone) {
  NichoWindow window;
  TEtiquetasPage page(&window.top);
  page.resize(1200, 700);
  page.show();
  QApplication::setActiveWindow(&window.top);
  page.DadosEtiqueta(cafe, 0, 1);
  page.DadosEtiqueta(camiseta, gradeM, 1);
  // DadosEtiqueta adds to the page's rows; the summary is then refreshed before the table is used.
  page.Resumo();
  TUIDataTable* t = page.Items();
  ASSERT_EQ(t->MemRowCount(), 2);
  t->setFocus();
  // Keys are sent to the native window and not to the table, so they travel the real route through
  // the focused widget.
  QWindow* win = window.top.windowHandle();
  // The coffee: a digit typed on its row opens the number of labels.
  QTest::keyClick(win, Qt::Key_Down);
  // The first digit both opens the editor and replaces the old number: the row ends with 3, not
  // 13. The editor opens on the quantity column even though no cell was chosen.
  QTest::keyClick(win, '3');
  ASSERT_TRUE(t->Editing());
  EXPECT_EQ(t->Columns()[size_t(t->EditCol())].ID, "qtd");
  QTest::keyClick(win, Qt::Key_Return);
  // The T-shirt: F2, the old number erased, twelve typed, all handed back by the bridge.
  SendKeyAgain(win, Qt::Key_Down);
  SendKeyAgain(win, Qt::Key_F2);
  // F2 keeps the old number in the editor, unlike typing a digit, so its single "1" has to be
  // erased before 12 is typed.
  SendKeyAgain(win, Qt::Key_Backspace, "\b");
  SendKeyAgain(win, Qt::Key_1, "1");
  SendKeyAgain(win, Qt::Key_2, "2");
  SendKeyAgain(win, Qt::Key_Return, "\r");
  EXPECT_FALSE(t->Editing());
  ASSERT_EQ(page.Rows().size(), 2u);
  EXPECT_EQ(page.Rows()[0].Etiqueta.Quantidade, 3);
  EXPECT_EQ(page.Rows()[1].Etiqueta.Quantidade, 12);
  QTest::qWait(0);  // the summary follows through the main thread's queue
  // Adds up the typed numbers, 3 + 12.
  EXPECT_TRUE(FittedCaption(page.Info()).startsWith(QStringLiteral("15 etiquetas  ·  1 folha A4")));
  // A number refused keeps the editor open with the reason; Esc leaves it as it was.
  SendKeyAgain(win, Qt::Key_0, "0");
  SendKeyAgain(win, Qt::Key_Return, "\r");
  EXPECT_TRUE(t->Editing());
  EXPECT_FALSE(t->EditError().isEmpty());
  SendKeyAgain(win, Qt::Key_Escape, "\x1b");
  EXPECT_FALSE(t->Editing());
  EXPECT_EQ(page.Rows()[1].Etiqueta.Quantidade, 12);
}
