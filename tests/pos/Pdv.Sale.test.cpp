/*
 * Takes a till sale from the typed code to the closed register, against a real test database.
 * ParseCode splits what was typed, AddCode adds a line and reprices the lines it affects,
 * Finalizar writes payments, receivables, voucher uses and stock in one go, and the register's
 * figures are added up from those rows. One fixture empties the tables and replaces the session
 * globals; a second one builds payment forms and a customer on top of it. The tests compare memory
 * with the stored rows, read refusals as message texts, and use a second connection or a second
 * TPdvSale as another station or window.
 */
#include <gtest/gtest.h>

#include <QVariant>
#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

#include "Erp.Audit.h"
#include "Erp.Db.h"
#include "Erp.Session.h"
#include "Exception.h"
#include "Pdv.Sale.h"
#include "TestDb.h"

// Money in failure messages as its decimal text.
static void PrintTo(const Money& m, std::ostream* os) { *os << m.ToPlainString().toStdString(); }

namespace {

Money MSale(const char* text) { return Money::Parse(QString::fromLatin1(text)); }
// int64_t and qint64 can be different C++ types of the same size (long and long long), so the
// value is converted explicitly before it goes into a QVariant.
QVariant VSale(int64_t v) { return QVariant::fromValue<qint64>(v); }

// The message of the EPdv that `fn` raises, or "" when it raises none.
QString PdvError(const std::function<void()>& fn) {
  // Only EPdv is turned into text. A database error or any other exception passes through and
  // fails the test, so it cannot be mistaken for "no refusal".
  try {
    fn();
  } catch (const EPdv& e) {
    return e.Message();
  }
  return {};
}

// Gives each test empty sale tables, an operator of its own and a session with three modules
// switched on. User, company, register id and supervisor wait are process-wide, so they are
// replaced before each test and put back or reset after it.
class PdvSaleDb : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    savedUser = TErpSession::User;
    savedEmpresa = TErpSession::Empresa;
    // The cascade also empties tables that refer to these ones. The users are not in the list,
    // which matters for the login below.
    DbExec(QStringLiteral(
        "truncate auditoria, vale_uso, vale_troca, titulo, estoque_mov, caixa_fechamento, caixa_mov, "
        "venda_pagamento, venda_item, venda, caixa, promocao, produto_grade, produto, pessoa, forma_pagamento, "
        "parametro cascade"));
    // Operators of earlier tests may still be there, so the running counter gives each one a new
    // login: op1, op2 and so on.
    userId = DbScalarInt(QStringLiteral("insert into usuario (nome, login, perfil) values ('Operador', :l, 'caixa') "
                                        "returning id"),
                         {QStringLiteral("op%1").arg(++counter)}, 0);
    TErpSession::User = {};
    TErpSession::User.Id = userId;
    TErpSession::Empresa = {};
    // Scale labels need the first module; the voucher and the store credit are offered as payment
    // forms only while the other two are on.
    TErpSession::Empresa.Modulos = {QStringLiteral("balanca"), QStringLiteral("troca"), QStringLiteral("crediario")};
    AuditCaixaId = 0;
    // The supervisor check's waits are recorded, not slept.
    waits.clear();
    // The hook is a plain function pointer, so the replacement can capture nothing and writes to a
    // static list instead.
    savedWait = PdvSupervisorWait;
    PdvSupervisorWait = [](int ms) { waits.push_back(ms); };
  }
  void TearDown() override {
    TErpSession::User = savedUser;
    TErpSession::Empresa = savedEmpresa;
    AuditCaixaId = 0;
    PdvSupervisorWait = savedWait;
    DbTest::TearDown();
  }

  // An empty EAN and a scale code of 0 are stored as null, meaning "has none". The price travels
  // as text and is cast to numeric in the statement, so it never passes through a binary fraction.
  static int64_t Produto(const QString& codigo, const QString& descricao, const char* preco,
                         const QString& unidade = QStringLiteral("UN"), const QString& ean = {}, bool pesavel = false,
                         int codigoBalanca = 0) {
    return DbScalarInt(QStringLiteral("insert into produto (codigo, ean, descricao, unidade, preco_venda, pesavel, "
                                      "codigo_balanca) values (:c, nullif(:e, ''), :d, :u, :p::numeric, :pes, "
                                      "nullif(:b, 0)) returning id"),
                       {codigo, ean, descricao, unidade, QString::fromLatin1(preco), pesavel, codigoBalanca}, 0);
  }

  static Money Col(const QString& sql, const QVariantList& values = {}) { return DbScalarCurr(sql, values); }
  static int64_t Count(const QString& sql, const QVariantList& values = {}) { return DbScalarInt(sql, values, -1); }

  // The sale's lines in the database agree with the ones in memory, and so do its totals.
  static void ExpectStored(const TPdvSale& sale) {
    // Looks up each line by its own id, cancelled ones included, and then the sale row. Call it
    // after a change to prove that repricing reached the database and did not stay in memory.
    for (const TPdvItem& it : sale.Items()) {
      const auto q = DbOpen(QStringLiteral("select * from venda_item where id = :id"), {VSale(it.Id)});
      // A fatal assertion in a helper leaves only the helper; the test that called it goes on,
      // already marked as failed.
      ASSERT_FALSE(q->Eof()) << it.Seq;
      EXPECT_EQ(q->FieldByName(QStringLiteral("preco_unit")).AsMoney(), it.PrecoUnit) << it.Seq;
      EXPECT_EQ(q->FieldByName(QStringLiteral("desconto")).AsMoney(), it.Desconto) << it.Seq;
      EXPECT_EQ(q->FieldByName(QStringLiteral("total")).AsMoney(), it.Total) << it.Seq;
      EXPECT_EQ(q->FieldByName(QStringLiteral("cancelado")).AsBoolean(), it.Cancelado) << it.Seq;
      EXPECT_EQ(q->FieldByName(QStringLiteral("quantidade")).AsMoney(), it.Quantidade) << it.Seq;
    }
    const auto v = DbOpen(QStringLiteral("select * from venda where id = :id"), {VSale(sale.VendaId())});
    ASSERT_FALSE(v->Eof());
    EXPECT_EQ(v->FieldByName(QStringLiteral("subtotal")).AsMoney(), sale.Subtotal());
    // The sale row holds line discounts and sale discount in one sum. Closing moves the sale
    // discount onto the lines, and this sum stays the same through it.
    EXPECT_EQ(v->FieldByName(QStringLiteral("desconto")).AsMoney(), sale.DescontoItens() + sale.DescontoVenda());
    EXPECT_EQ(v->FieldByName(QStringLiteral("total")).AsMoney(), sale.Total());
  }

  // For codes that need no question: the weight request and the product found are dropped. A
  // product sold by weight needs the weight passed here, otherwise no line is added and the result
  // is -1.
  int Add(TPdvSale& sale, const QString& code, Money weight = {}) {
    bool need = false;
    TPdvProduto p;
    return sale.AddCode(code, weight, need, p);
  }

  // Static, so it keeps counting over the tests of one run.
  static inline int counter = 0;
  static inline std::vector<int> waits;
  void (*savedWait)(int) = nullptr;
  TErpUser savedUser;
  TErpEmpresa savedEmpresa;
  int64_t userId = 0;
};

}  // namespace

TEST(PdvSaleCode, ParsesQuantityPrefixesAndScaleLabels) {
  struct Case {
    const char* text;
    const char* formato;
    const char* codigo;
    const char* qty;  // nullptr: no quantity
    int plu;          // 0: no scale label
    const char* valor;
    const char* peso;
  };
  // In 2004500009875 the digits 0045 after the leading 2 are the scale item, 987 is the amount and
  // the final 5 the EAN check digit. The format setting, read without regard to case, makes 987
  // either 9.87 in money or 0.987 in weight. With any other check digit the text is an ordinary
  // code.
  const Case cases[] = {
      {"3*7890000000017", "preco", "7890000000017", "3", 0, "0", "0"},
      {" 2,5x456 ", "preco", "456", "2.5", 0, "0", "0"},
      {"4 X 789", "preco", "789", "4", 0, "0", "0"},
      {"*456", "preco", "*456", nullptr, 0, "0", "0"},  // a sign in front is part of the code
      // the text before the last sign is read as money; only a quantity
      // above zero splits the code, which otherwise stays whole; letters are
      // never dropped to make a number of what is left
      {"ab12x7", "preco", "ab12x7", nullptr, 0, "0", "0"},
      {"1e9*7", "preco", "1e9*7", nullptr, 0, "0", "0"},
      {"99999999999*1001", "preco", "1001", "99999999999", 0, "0", "0"},
      {"2x1x5", "preco", "2x1x5", nullptr, 0, "0", "0"},
      {"BOX1", "preco", "BOX1", nullptr, 0, "0", "0"},
      {"CX-2x9", "preco", "CX-2x9", nullptr, 0, "0", "0"},
      {"0x12", "preco", "0x12", nullptr, 0, "0", "0"},  // zero is no quantity
      {"2004500009875", "preco", "2004500009875", nullptr, 45, "9.87", "0"},
      {"2004500009875", "PESO", "2004500009875", nullptr, 45, "0", "0.987"},
      {"5*2004500009875", "preco", "2004500009875", "5", 45, "9.87", "0"},
      {"2004500009874", "preco", "2004500009874", nullptr, 0, "0", "0"},  // wrong check digit
      {"20045000098a5", "preco", "20045000098a5", nullptr, 0, "0", "0"},
      {"7891000100103", "preco", "7891000100103", nullptr, 0, "0", "0"},  // a product EAN
      {"200450000987", "preco", "200450000987", nullptr, 0, "0", "0"},    // 12 digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TPdvCode r = TPdvSale::ParseCode(QString::fromLatin1(c.text), QString::fromLatin1(c.formato));
    EXPECT_EQ(r.Codigo, QString::fromLatin1(c.codigo));
    EXPECT_EQ(r.HasQuantidade, c.qty != nullptr);
    // Without a prefix the parser reports no quantity, and the value it leaves in that field is
    // not part of the contract.
    if (c.qty) {
      EXPECT_EQ(r.Quantidade, MSale(c.qty));
    }
    // The label's fields are compared on ordinary codes too: they have to stay zero when the text
    // is no label.
    EXPECT_EQ(r.Balanca, c.plu != 0);
    EXPECT_EQ(r.BalancaCodigo, c.plu);
    EXPECT_EQ(r.BalancaValor, MSale(c.valor));
    EXPECT_EQ(r.BalancaPeso, MSale(c.peso));
  }
}

TEST(PdvSaleCode, RoundsHalfCentsToEvenOnTheExactValue) {
  TPdvItem it;
  struct Case {
    const char* qty;
    const char* price;
    // Exact halves go to the even cent: 1.125 becomes 1.12 and 0.375 becomes 0.38. The last row
    // shows why the product must not be rounded twice: 1.0001 x 1.1249 is 1.12501249, hence 1.13,
    // while a first rounding to 1.1250 would end at 1.12.
    const char* bruto;
  } cases[] = {{"1.5", "0.75", "1.12"},    {"1.5", "0.25", "0.38"},   {"1.015", "1", "1.02"},
               {"0.545", "1", "0.54"},     {"0.396", "24.9", "9.86"}, {"3", "33.3333", "100.00"},
               {"1.0001", "1.1249", "1.13"}};
  // One item serves all rows, because Bruto is worked out from the current quantity and price on
  // each call.
  for (const auto& c : cases) {
    it.Quantidade = MSale(c.qty);
    it.PrecoUnit = MSale(c.price);
    EXPECT_EQ(it.Bruto(), MSale(c.bruto)) << c.qty << " x " << c.price;
  }
}

// Everyday change (a R$ 20 note for R$ 5,49, one R$ 200 note) asks nothing; a
// tender as large again as the sale and past the largest note asks.
TEST(PdvSaleCode, ChangeAsksOnlyWhatLooksMistyped) {
  struct Case {
    const char* total;
    const char* pago;
    // Both conditions have to hold. 500 for 5.49 returns 494.51, above the sale and above 200, so
    // it asks; 500 for 300 returns 200, less than the sale, and passes; 200 for 5.49 returns
    // 194.51, which a single note explains.
    bool pergunta;
  } cases[] = {{"5.49", "20", false},           {"5.49", "200", false},       {"5.49", "500", true},
               {"150", "400", true},            {"300", "500", false},        {"999999.99", "1999999.98", true},
               {"999999.99", "1000000", false}, {"0.01", "200.02", true}};
  for (const auto& c : cases)
    EXPECT_EQ(PdvTrocoAConfirmar(MSale(c.pago) - MSale(c.total), MSale(c.total)), c.pergunta) << c.total << " / " << c.pago;
}

TEST_F(PdvSaleDb, AddsCodesAndRefusesBadOnesWithTheirMessages) {
  const int64_t unit = Produto(QStringLiteral("456"), QStringLiteral("Caneta"), "2.00", QStringLiteral("UN"),
                               QStringLiteral("7890000000017"));
  const int64_t queijo = Produto(QStringLiteral("900"), QStringLiteral("Queijo"), "24.90", QStringLiteral("KG"), {},
                                 true, 45);
  Produto(QStringLiteral("901"), QStringLiteral("Pão sem preço"), "0", QStringLiteral("KG"), {}, true, 46);
  // An internal EAN that also reads as a label of scale item 9000.
  const int64_t interno = Produto(QStringLiteral("42"), QStringLiteral("Camiseta"), "39.90", QStringLiteral("UN"),
                                  QStringLiteral("2900004200001"));
  Produto(QStringLiteral("902"), QStringLiteral("Balança 9000"), "10.00", QStringLiteral("KG"), {}, true, 9000);
  // A code that reads like a quantity of zero before a sign is still a code.
  const int64_t fita = Produto(QStringLiteral("0X9"), QStringLiteral("Fita"), "1.00", QStringLiteral("UN"), {});

  // Each row is one typed text with the setting and module it is read under; the product id 0
  // marks a row that must be refused with the given message.
  struct Case {
    const char* code;
    const char* formato;
    bool modulo;
    int64_t produto;    // 0: refused
    const char* qty;
    const char* total;
    const char* error;  // message when refused
  };
  // A label with a price is turned back into a weight: 9.87 / 24.90 gives 0.396 kg, and 0.396 x
  // 24.90 comes to 9.86, one cent below the label. With a weight label 0.987 x 24.90 = 24.5763, so
  // 24.58. A product's own EAN is tried before the label reading, as the shirt's row shows.
  const std::vector<Case> cases = {
      {"3*7890000000017", "preco", true, unit, "3", "6.00", ""},
      {"456", "preco", true, unit, "1", "2.00", ""},
      {"2,5x456", "preco", true, 0, "", "", "Caneta é vendido por unidade: quantidade inteira."},
      {"   ", "preco", true, 0, "", "", "Informe o código do produto."},
      {"999", "preco", true, 0, "", "", "Não encontrado: 999 — F4 para buscar"},
      {"*456", "preco", true, 0, "", "", "Não encontrado: *456 — F4 para buscar"},
      {"0*7890000000017", "preco", true, 0, "", "", "Quantidade inválida."},
      {"-2*456", "preco", true, 0, "", "", "Quantidade inválida."},
      {"0*TES01", "preco", true, 0, "", "", "Quantidade inválida."},
      {"0X9", "preco", true, fita, "1", "1.00", ""},
      {"2004500009875", "preco", true, queijo, "0.396", "9.86", ""},
      {"2004500009875", "peso", true, queijo, "0.987", "24.58", ""},
      {"7*2004500009875", "peso", true, queijo, "0.987", "24.58", ""},  // a prefix on a label is ignored
      {"2004600009874", "preco", true, 0, "", "", "Produto de balança sem preço."},
      {"2004500009875", "preco", false, 0, "", "", "Não encontrado: 2004500009875 — F4 para buscar"},
      {"2004500009874", "preco", true, 0, "", "", "Não encontrado: 2004500009874 — F4 para buscar"},
      {"2900004200001", "preco", true, interno, "1", "39.90", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Inserts the setting or overwrites the one of the previous row, so the order of the rows does
    // not matter.
    DbExec(QStringLiteral("insert into parametro (chave, valor) values ('balanca_formato', :f) "
                          "on conflict (chave) do update set valor = excluded.valor"),
           {QString::fromLatin1(c.formato)});
    TErpSession::Empresa.Modulos = c.modulo ? QStringList{QStringLiteral("balanca")} : QStringList{};
    // A new object starts with no sale. The open sales that earlier rows left in the database do
    // not come back, because ResumeVenda is not called.
    TPdvSale sale(1);
    // Starts as true so that the check below proves AddCode cleared it.
    bool need = true;
    TPdvProduto p;
    // -2 is neither a line index nor the -1 that asks for a weight, so an index that was not
    // assigned is noticed.
    int index = -2;
    const QString err = PdvError([&] { index = sale.AddCode(QString::fromUtf8(c.code), {}, need, p); });
    EXPECT_EQ(err, QString::fromUtf8(c.error));
    // A refused code must leave the sale without lines, so there is nothing more to compare in
    // these rows.
    if (c.produto == 0) {
      EXPECT_TRUE(sale.Items().empty());
      continue;
    }
    EXPECT_FALSE(need);
    ASSERT_EQ(index, 0);
    EXPECT_EQ(sale.Items()[0].ProdutoId, c.produto);
    EXPECT_EQ(sale.Items()[0].Quantidade, MSale(c.qty));
    EXPECT_EQ(sale.Items()[0].Total, MSale(c.total));
    ExpectStored(sale);
  }

  // The code that was not found travels with the exception, for the search.
  TPdvSale sale(1);
  try {
    Add(sale, QStringLiteral("2*abc"));
    ADD_FAILURE();
  } catch (const EPdvNotFound& e) {
    EXPECT_EQ(e.Codigo, QStringLiteral("abc"));
  }
  // The sale row is created together with its first line; a code that is not found must not use up
  // a sale number.
  EXPECT_FALSE(sale.HasVenda());
}

TEST_F(PdvSaleDb, WeighedProductAsksForTheWeightAndPendingQuantityServesOnce) {
  // The product is not marked as weighable; its unit, KG, is enough to make the till ask for a
  // weight.
  Produto(QStringLiteral("700"), QStringLiteral("Banana"), "5.98", QStringLiteral("KG"));
  Produto(QStringLiteral("701"), QStringLiteral("Sabonete"), "1.50");
  TPdvSale sale(1);
  bool need = false;
  TPdvProduto p;
  // This is the first half of a two-step call: -1 with the flag set and the product filled in, so
  // that the window can ask for the weight. No sale exists until the second call brings it.
  EXPECT_EQ(sale.AddCode(QStringLiteral("700"), {}, need, p), -1);
  EXPECT_TRUE(need);
  EXPECT_EQ(p.Descricao, QStringLiteral("Banana"));
  EXPECT_FALSE(sale.HasVenda());
  EXPECT_EQ(sale.AddCode(QStringLiteral("700"), MSale("1.255"), need, p), 0);
  EXPECT_FALSE(need);
  EXPECT_EQ(sale.Items()[0].Total, MSale("7.50"));  // 7.5049 to the cent

  // The pending quantity serves the next line only. The first soap takes 4 and clears it, and the
  // second one is back to 1.
  sale.SetPendingQty(MSale("4"));
  EXPECT_EQ(sale.AddCode(QStringLiteral("701"), {}, need, p), 1);
  EXPECT_EQ(sale.Items()[1].Quantidade, MSale("4"));
  EXPECT_EQ(sale.PendingQty(), Money());
  EXPECT_EQ(sale.AddCode(QStringLiteral("701"), {}, need, p), 2);
  EXPECT_EQ(sale.Items()[2].Quantidade, MSale("1"));
  // The whole-quantity rule also holds for a quantity that comes another way.
  sale.SetPendingQty(MSale("2.5"));
  EXPECT_EQ(PdvError([&] { sale.AddCode(QStringLiteral("701"), {}, need, p); }),
            QStringLiteral("Sabonete é vendido por unidade: quantidade inteira."));
  // AddProduto skips the parsing of a code, so it has to refuse a quantity of zero by itself.
  EXPECT_EQ(PdvError([&] { sale.AddProduto(p, MSale("0")); }), QStringLiteral("Quantidade inválida."));
  // A slip of the keyboard never rings up trillions.
  EXPECT_EQ(PdvError([&] { sale.AddCode(QStringLiteral("99999999999*701"), {}, need, p); }),
            QStringLiteral("Quantidade acima do limite de 99.999 por item."));
  EXPECT_EQ(PdvError([&] { sale.AddCode(QStringLiteral("100000,5*700"), {}, need, p); }),
            QStringLiteral("Quantidade acima do limite de 99.999 por item."));
  EXPECT_EQ(sale.ItemCount(), 3);
  // 7.50 for the bananas, 6.00 for four soaps and 1.50 for one: the four refusals above added
  // nothing.
  EXPECT_EQ(sale.Total(), MSale("15.00"));
  ExpectStored(sale);
}

TEST_F(PdvSaleDb, VariantsOffersAndSearch) {
  // The product has variants, so its own code and EAN must not be sold directly; a line has to
  // name the variant.
  const int64_t camisa = DbScalarInt(
      QStringLiteral("insert into produto (codigo, ean, descricao, preco_venda, tem_grade) "
                     "values ('100', '7890000000024', 'Camisa', 50, true) returning id"),
      {}, 0);
  // The blue variant has no price of its own and takes the product's 50; the black one has 55.
  DbExec(QStringLiteral("insert into produto_grade (produto_id, tamanho, cor, ean, preco_venda) values "
                        "(:p, 'M', 'Azul', '7890000000031', null), (:p2, 'G', 'Preta', '7890000000048', 55)"),
         {VSale(camisa), VSale(camisa)});
  // The offer of 45 is for the whole product. It reaches the blue variant, which sells at the
  // product's price, and leaves the black one at its own.
  DbExec(QStringLiteral("insert into promocao (nome, tipo, produto_id, preco_promocional, inicio, fim) values "
                        "('Oferta', 'oferta', :p, 45, current_date - 1, current_date + 1)"),
         {VSale(camisa)});
  // This product's code equals the blue variant's EAN, which makes the look-up order visible.
  const int64_t outra = Produto(QStringLiteral("7890000000031"), QStringLiteral("Outro"), "1.00");
  Produto(QStringLiteral("101"), QStringLiteral("Camisa 100% algodão"), "30.00");
  DbExec(QStringLiteral("insert into produto (codigo, descricao, preco_venda, ativo) values ('102', 'Camisa velha', 1, "
                        "false)"));

  TPdvSale sale(1);
  Add(sale, QStringLiteral("7890000000031"));  // the variant's EAN wins over another product's code
  Add(sale, QStringLiteral("7890000000048"));
  ASSERT_EQ(sale.Items().size(), 2u);
  // Neither its code nor its own EAN names a variant: the operator is sent to
  // the search, which lists them, so the stock that moves is the variant's.
  for (const QString code : {QStringLiteral("100"), QStringLiteral("7890000000024")}) {
    try {
      Add(sale, code);
      ADD_FAILURE() << qPrintable(code);
    } catch (const EPdvNotFound& e) {
      EXPECT_EQ(e.Message(),
                QStringLiteral("Camisa tem tamanho e cor: passe a etiqueta da peça ou tecle F4 para escolher."));
      EXPECT_EQ(e.Codigo, code);
      int variants = 0;
      // The search with the refused code has to bring both variants, recognised by their grade id;
      // otherwise the message would send the operator to an empty list.
      for (const TPdvProduto& p : sale.Search(code)) variants += p.Id == camisa && p.GradeId != 0;
      EXPECT_EQ(variants, 2);
    }
  }
  EXPECT_EQ(sale.Items().size(), 2u);
  const TPdvItem& azul = sale.Items()[0];
  EXPECT_EQ(azul.ProdutoId, camisa);
  EXPECT_NE(azul.GradeId, 0);
  EXPECT_EQ(azul.Descricao, QStringLiteral("Camisa M Azul"));
  EXPECT_EQ(azul.PrecoUnit, MSale("45"));
  EXPECT_TRUE(azul.EmOferta);
  EXPECT_EQ(azul.Regra, QStringLiteral("Oferta"));
  const TPdvItem& preta = sale.Items()[1];
  EXPECT_EQ(preta.PrecoUnit, MSale("55"));  // its own price, never on offer
  EXPECT_FALSE(preta.EmOferta);
  EXPECT_NE(sale.Items()[0].ProdutoId, outra);
  // The variant has to be stored on the line as well, since the stock to move is the variant's.
  EXPECT_EQ(Col(QStringLiteral("select count(*) from venda_item where grade_id is not null")), MSale("2"));

  auto names = [&](const QString& text) {
    QStringList out;
    for (const TPdvProduto& p : sale.Search(text)) out << p.Descricao;
    return out;
  };
  // A product with variants appears as its variants and not as itself. They come ahead of the
  // other shirt, sorted by size, and the inactive shirt is left out.
  EXPECT_EQ(names(QStringLiteral("camisa")),
            (QStringList{QStringLiteral("Camisa G Preta"), QStringLiteral("Camisa M Azul"),
                         QStringLiteral("Camisa 100% algodão")}));
  // The percent sign is matched as typed. Taken as a wildcard, this search would also bring the
  // shirt whose code is 100.
  EXPECT_EQ(names(QStringLiteral("100%")), QStringList{QStringLiteral("Camisa 100% algodão")});
  EXPECT_EQ(names(QStringLiteral("7890000000048")), QStringList{QStringLiteral("Camisa G Preta")});
  // The text is treated as data only: it finds nothing, and the search after it still reads the
  // product table.
  EXPECT_EQ(names(QStringLiteral("'; drop table produto; --")), QStringList{});
  // An empty search lists what can be sold: two variants and two plain products make four.
  EXPECT_EQ(names(QString()).size(), 4);
}

TEST_F(PdvSaleDb, WholesaleAndTakeThreePayTwo) {
  const int64_t arroz = Produto(QStringLiteral("1"), QStringLiteral("Arroz"), "5.00");
  // The wholesale price counts the product's active units over the whole sale, not line by line.
  DbExec(QStringLiteral("update produto set qtd_atacado = 10, preco_atacado = 4.50 where id = :id"), {VSale(arroz)});
  const int64_t suco = Produto(QStringLiteral("2"), QStringLiteral("Suco"), "5.00");
  // The expired offer would give every second unit free, so it would show at once in the discounts
  // if the dates were ignored. The valid one starts and ends today, so both ends of the period
  // count.
  DbExec(QStringLiteral("insert into promocao (nome, tipo, produto_id, leve, pague, inicio, fim) values "
                        "('Leve 3', 'leve_pague', :p, 3, 2, current_date, current_date), "
                        "('Vencida', 'leve_pague', :p2, 2, 1, current_date - 9, current_date - 1)"),
         {VSale(suco), VSale(suco)});

  TPdvSale sale(1);
  Add(sale, QStringLiteral("6*1"));
  EXPECT_EQ(sale.Items()[0].PrecoUnit, MSale("5.00"));
  // 6 + 4 reaches the ten units, so the line already rung up is repriced too: 10 x 4.50 = 45.00.
  Add(sale, QStringLiteral("4*1"));
  for (int i : {0, 1}) {
    EXPECT_EQ(sale.Items()[i].PrecoUnit, MSale("4.50"));
    EXPECT_EQ(sale.Items()[i].Regra, QStringLiteral("Atacado a partir de 10"));
  }
  EXPECT_EQ(sale.Total(), MSale("45.00"));
  ExpectStored(sale);
  // Lines are cancelled by their printed number, from 1, while Items is indexed from 0. With six
  // units left the normal price returns and the rule's text is cleared: 6 x 5.00 = 30.00.
  sale.CancelItem(2, 0);
  EXPECT_EQ(sale.Items()[0].PrecoUnit, MSale("5.00"));
  EXPECT_EQ(sale.Items()[0].Regra, QString());
  EXPECT_EQ(sale.Total(), MSale("30.00"));
  ExpectStored(sale);

  Add(sale, QStringLiteral("2"));
  Add(sale, QStringLiteral("2"));
  EXPECT_EQ(sale.Items()[3].Desconto, Money());
  Add(sale, QStringLiteral("2"));
  // The free unit falls on the line that completes the set, so the third juice costs nothing and
  // the two before it keep their price.
  EXPECT_EQ(sale.Items()[4].Desconto, MSale("5.00"));
  EXPECT_EQ(sale.Items()[4].Regra, QStringLiteral("Leve 3 pague 2"));
  EXPECT_EQ(sale.Items()[4].Total, Money());
  // Cancelling a line moves the free unit to the line that now completes the set.
  sale.CancelItem(4, 0);
  EXPECT_EQ(sale.Items()[4].Desconto, Money());
  Add(sale, QStringLiteral("7*2"));
  EXPECT_EQ(sale.Items()[5].Desconto, MSale("15.00"));  // 2 + 7 = 9: three sets, all completed on this line
  EXPECT_EQ(sale.DescontoItens(), MSale("15.00"));
  // Rice 30.00 plus nine juices at 5.00 less three free ones: 60.00.
  EXPECT_EQ(sale.Total(), MSale("30.00") + MSale("45.00") - MSale("15.00"));
  ExpectStored(sale);
  EXPECT_EQ(PdvError([&] { sale.CancelItem(4, 0); }), QStringLiteral("O item 4 já está cancelado."));
  EXPECT_EQ(PdvError([&] { sale.CancelItem(9, 0); }), QStringLiteral("Item 9 não existe nesta venda."));
  // Two cancellations succeeded and two were refused; the refused ones must leave no audit row.
  EXPECT_EQ(Count(QStringLiteral("select count(*) from auditoria where acao = 'item_cancelado' and venda_id = :v"),
                  {VSale(sale.VendaId())}),
            2);
  // The audit keeps what the line was worth at the moment of cancelling: 4 x 4.50 = 18.00, before
  // the repricing put the other line back to 5.00.
  EXPECT_EQ(Col(QStringLiteral("select valor from auditoria where detalhe = 'Item 2: Arroz'")), MSale("18.00"));
}

TEST_F(PdvSaleDb, SaleDiscountCustomerAndCancellation) {
  Produto(QStringLiteral("1"), QStringLiteral("Vinho"), "40.00");
  DbExec(QStringLiteral("insert into pessoa (nome, cpf_cnpj) values ('Maria', '52998224725')"));
  const int64_t caixa = DbScalarInt(
      QStringLiteral("insert into caixa (pdv, operador_id) values (1, :u) returning id"), {VSale(userId)}, 0);
  TPdvSale sale(1);

  // With no sale row yet the CPF waits in memory and is written when the first line creates the
  // sale, as the query below shows.
  sale.SetCliente(QStringLiteral("111.444.777-35"));  // valid, nobody registered, no sale yet
  EXPECT_EQ(sale.CpfNota(), QStringLiteral("11144477735"));
  EXPECT_EQ(sale.ClienteId(), 0);
  // The check digits are wrong. The refusal leaves the CPF given before in place, which the first
  // line then stores.
  EXPECT_EQ(PdvError([&] { sale.SetCliente(QStringLiteral("123.456.789-00")); }), QStringLiteral("CPF/CNPJ inválido."));
  Add(sale, QStringLiteral("2*1"));
  EXPECT_EQ(DbScalarStr(QStringLiteral("select cpf_nota from venda where id = :id"), {VSale(sale.VendaId())}),
            QStringLiteral("11144477735"));
  sale.SetCliente(QStringLiteral("529.982.247-25"));
  EXPECT_EQ(sale.ClienteNome(), QStringLiteral("Maria"));
  EXPECT_GT(sale.ClienteId(), 0);
  EXPECT_EQ(Count(QStringLiteral("select cliente_id from venda where id = :id"), {VSale(sale.VendaId())}), sale.ClienteId());
  // An empty text removes the customer and the CPF, in memory and in the row, where both become
  // null and not empty.
  sale.SetCliente(QString());
  EXPECT_EQ(sale.ClienteId(), 0);
  EXPECT_EQ(sale.CpfNota(), QString());
  EXPECT_EQ(Count(QStringLiteral("select count(*) from venda where id = :id and cliente_id is null and cpf_nota is null"),
                  {VSale(sale.VendaId())}),
            1);

  // The total is 80.00 and a discount has to stay below it, so one of exactly 80.00 is refused as
  // well.
  EXPECT_EQ(PdvError([&] { sale.SetDesconto(MSale("80.00"), 0); }), QStringLiteral("Desconto maior que o total da venda."));
  EXPECT_EQ(PdvError([&] { sale.SetDesconto(MSale("-1"), 0); }), QStringLiteral("Desconto maior que o total da venda."));
  // Below the total only before rounding: it would leave nothing to pay.
  EXPECT_EQ(PdvError([&] { sale.SetDesconto(MSale("79.995"), 0); }), QStringLiteral("Desconto maior que o total da venda."));
  // Rounded half to even, 35.125 becomes 35.12, which leaves 44.88 to pay.
  sale.SetDesconto(MSale("35.125"), 0);
  EXPECT_EQ(sale.DescontoVenda(), MSale("35.12"));
  EXPECT_EQ(sale.Total(), MSale("44.88"));
  ExpectStored(sale);
  EXPECT_EQ(Count(QStringLiteral("select count(*) from auditoria where acao = 'desconto'")), 1);
  // The audit holds the rounded discount and the total as it was before it, which can no longer be
  // read off the sale row.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select detalhe from auditoria where acao = 'desconto' and valor = 35.12")),
            QStringLiteral("Venda nº %1, total antes R$ 80,00").arg(sale.Numero()));

  // A cancellation that leaves the net total above the discount keeps it; one that
  // brings the net below drops it.
  Add(sale, QStringLiteral("1"));
  sale.CancelItem(2, 0);
  EXPECT_EQ(sale.DescontoVenda(), MSale("35.12"));
  Add(sale, QStringLiteral("1"));
  sale.SetDesconto(MSale("50.00"), 0);
  // Back to 80.00 net, still above the 50.00, so the discount stays.
  sale.CancelItem(3, 0);
  EXPECT_EQ(sale.DescontoVenda(), MSale("50.00"));
  Add(sale, QStringLiteral("1"));
  // Cancelling the first line takes 80.00 away and leaves 40.00, below the 50.00; the whole
  // discount goes, it is not trimmed to fit.
  sale.CancelItem(1, 0);
  EXPECT_EQ(sale.DescontoVenda(), Money());
  sale.SetDesconto(MSale("39.99"), 0);
  // Zero is the way to remove a discount and is accepted, while a negative one was refused above.
  sale.SetDesconto(MSale("0"), 0);
  EXPECT_EQ(sale.DescontoVenda(), Money());
  ExpectStored(sale);

  // No register was loaded here, so its id is set by hand to see it arrive in the audit row.
  AuditCaixaId = caixa;
  const int64_t venda = sale.VendaId();
  const int numero = sale.Numero();
  sale.CancelVenda(0);
  EXPECT_FALSE(sale.HasVenda());
  EXPECT_TRUE(sale.Items().empty());
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from venda where id = :id"), {VSale(venda)}),
            QStringLiteral("cancelada"));
  // The text counts active lines only: of the four rung up three were cancelled before, hence "1
  // item".
  EXPECT_EQ(DbScalarStr(QStringLiteral("select detalhe from auditoria where acao = 'venda_cancelada' and caixa_id = :c"),
                        {VSale(caixa)}),
            QStringLiteral("Venda nº %1, 1 item").arg(numero));
  // Stock moves when a sale is closed, so a cancelled sale has nothing to give back.
  EXPECT_EQ(Count(QStringLiteral("select count(*) from estoque_mov")), 0);
  // A cancelled sale is not an open one, so there is nothing to resume.
  EXPECT_FALSE(sale.ResumeVenda());
}

TEST_F(PdvSaleDb, ResumesTheOpenSaleAfterAReconnect) {
  const int64_t arroz = Produto(QStringLiteral("1"), QStringLiteral("Arroz"), "5.00");
  DbExec(QStringLiteral("update produto set qtd_atacado = 10, preco_atacado = 4.50 where id = :id"), {VSale(arroz)});
  const int64_t suco = Produto(QStringLiteral("2"), QStringLiteral("Suco"), "3.00");
  DbExec(QStringLiteral("insert into promocao (nome, tipo, produto_id, leve, pague, inicio, fim) values "
                        "('Leve 3', 'leve_pague', :p, 3, 2, current_date, current_date)"),
         {VSale(suco)});
  DbExec(QStringLiteral("insert into pessoa (nome, cpf_cnpj) values ('Maria', '52998224725')"));

  int numero = 0;
  {
    // Both objects go out of scope with their sales open, as when the program stops; only the
    // database rows are left to resume from.
    TPdvSale other(2);  // another point of sale's open sale is not ours
    Add(other, QStringLiteral("1"));
    TPdvSale sale(1);
    sale.SetCliente(QStringLiteral("52998224725"));
    Add(sale, QStringLiteral("6*1"));
    Add(sale, QStringLiteral("3*2"));
    Add(sale, QStringLiteral("4*1"));
    Add(sale, QStringLiteral("2"));
    sale.CancelItem(4, 0);
    sale.SetDesconto(MSale("10.00"), 0);
    numero = sale.Numero();
    // Ten rice at 4.50 are 45.00, three juices for the price of two are 6.00, and the cancelled
    // juice adds nothing: 41.00 after the discount.
    EXPECT_EQ(sale.Total(), MSale("45.00") + MSale("6.00") - MSale("10.00"));
  }

  // The second round resumes the same sale again, to show that resuming alone changes neither the
  // lines nor the totals.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Drops the shared connection, so the sale has to be rebuilt on a new one.
    ResetSharedConnection();
    TPdvSale sale(1);
    ASSERT_TRUE(sale.ResumeVenda());
    EXPECT_EQ(sale.Numero(), numero);
    EXPECT_EQ(sale.ClienteNome(), QStringLiteral("Maria"));
    EXPECT_EQ(sale.CpfNota(), QStringLiteral("52998224725"));
    ASSERT_EQ(sale.Items().size(), 4u);
    // Price, rule and discount have to come back as they were, and the cancelled line with them,
    // because the line numbers count it.
    EXPECT_EQ(sale.Items()[0].PrecoUnit, MSale("4.50"));
    EXPECT_EQ(sale.Items()[0].Regra, QStringLiteral("Atacado a partir de 10"));
    EXPECT_EQ(sale.Items()[1].Desconto, MSale("3.00"));
    EXPECT_TRUE(sale.Items()[3].Cancelado);
    EXPECT_EQ(sale.DescontoVenda(), MSale("10.00"));
    EXPECT_EQ(sale.Total(), MSale("41.00"));
    ExpectStored(sale);
    if (round == 1) {
      // Below the wholesale threshold the line goes back to the price it was rung up at.
      sale.CancelItem(3, 0);
      // Only six rice remain. The 5.00 has to come from what was stored with the line, since the
      // object that rang it up is gone; the total is 30.00 + 6.00 - 10.00 = 26.00.
      EXPECT_EQ(sale.Items()[0].PrecoUnit, MSale("5.00"));
      EXPECT_EQ(sale.Total(), MSale("30.00") + MSale("6.00") - MSale("10.00"));
      ExpectStored(sale);
    }
  }
  // One audit row for each resume, so two after the two rounds.
  EXPECT_EQ(Count(QStringLiteral("select count(*) from auditoria where acao = 'venda_retomada' and detalhe = :d"),
                  {QStringLiteral("Venda nº %1").arg(numero)}),
            2);
}

TEST_F(PdvSaleDb, ALineWhoseWriteFailedIsWrittenAgainLater) {
  Produto(QStringLiteral("1"), QStringLiteral("Arroz"), "5.00");
  // The third unit changes the price of the line already stored, which forces the update that is
  // made to fail below.
  DbExec(QStringLiteral("update produto set qtd_atacado = 3, preco_atacado = 4.00"));
  // The trigger fails only while the session setting says so. Its second argument makes
  // current_setting return null when nothing was set, so ordinary updates pass.
  DbExec(QStringLiteral("create or replace function pdv_test_falha() returns trigger language plpgsql as $$ "
                        "begin if current_setting('pdv.falha', true) = 'sim' then raise exception 'falha'; end if; "
                        "return new; end $$"));
  // Fires on updates only: inserting a new line works, rewriting an earlier one does not.
  DbExec(QStringLiteral("create trigger pdv_test_falha before update on venda_item "
                        "for each row execute function pdv_test_falha()"));
  TPdvSale sale(1);
  Add(sale, QStringLiteral("2*1"));
  DbExec(QStringLiteral("set pdv.falha = 'sim'"));
  EXPECT_THROW(Add(sale, QStringLiteral("1")), Exception);  // the first line's new price is not written
  DbExec(QStringLiteral("set pdv.falha = 'nao'"));
  // With the first two units this call reaches three whether or not the failed one was kept, so
  // the first line must be at 4.00.
  Add(sale, QStringLiteral("1"));
  // The first line's update failed earlier. Had it been taken as written, the row would still show
  // 5.00 here and differ from memory.
  ExpectStored(sale);
  EXPECT_EQ(sale.Items()[0].PrecoUnit, MSale("4.00"));
  // The trigger would otherwise stay on the table for later tests; the function it called does no
  // harm alone and is replaced on the next run.
  DbExec(QStringLiteral("drop trigger pdv_test_falha on venda_item"));
}

namespace {

// Adds what closing a sale needs: four payment forms and a customer with a credit limit of 500.
// Only the cash form gives change, which the refusal tests rely on.
class PdvCaixaDb : public PdvSaleDb {
 protected:
  void SetUp() override {
    // The base has to run first, since it empties the payment forms and the customers that are
    // created here.
    PdvSaleDb::SetUp();
    dinheiro = Forma(QStringLiteral("Dinheiro"), QStringLiteral("dinheiro"), QStringLiteral("1"), true);
    crediario = Forma(QStringLiteral("Crediário"), QStringLiteral("crediario"), QStringLiteral("5"), false);
    vale = Forma(QStringLiteral("Vale troca"), QStringLiteral("vale"), QStringLiteral("6"), false);
    cartao = Forma(QStringLiteral("Cartão"), QStringLiteral("credito"), QStringLiteral("3"), false);
    cliente = DbScalarInt(QStringLiteral("insert into pessoa (nome, cpf_cnpj, limite_credito) "
                                         "values ('Maria', '52998224725', 500) returning id"),
                          {}, 0);
  }

  // An empty shortcut is stored as null. Each form takes up to 12 instalments, the bound that a
  // later test exceeds.
  static int64_t Forma(const QString& nome, const QString& tipo, const QString& atalho, bool troco) {
    return DbScalarInt(QStringLiteral("insert into forma_pagamento (nome, tipo, atalho, permite_troco, parcelas_max) "
                                      "values (:n, :t, nullif(:a, ''), :tr, 12) returning id"),
                       {nome, tipo, atalho, troco}, 0);
  }

  static TPdvPagamento Pag(int64_t forma, const QString& tipo, const char* valor, int parcelas = 1,
                           const QString& vale = {}) {
    // The form's name is left empty on purpose: refusals that name the form have to take it from
    // the database.
    TPdvPagamento p;
    p.FormaId = forma;
    p.Tipo = tipo;
    p.Valor = MSale(valor);
    p.Parcelas = parcelas;
    p.ValeCodigo = vale;
    return p;
  }

  // Rows the closing of `venda` wrote, besides the sale row itself.
  static int64_t ClosingRows(int64_t venda) {
    // One sum over payments, receivables, voucher uses and stock movements. Zero proves that a
    // refused closing left nothing behind in any of them.
    return DbScalarInt(QStringLiteral("select (select count(*) from venda_pagamento where venda_id = :a) + "
                                      "(select count(*) from titulo where origem = 'venda' and origem_id = :b) + "
                                      "(select count(*) from vale_uso where venda_id = :c) + "
                                      "(select count(*) from estoque_mov where origem = 'pdv' and origem_id = :d)"),
                       {VSale(venda), VSale(venda), VSale(venda), VSale(venda)}, -1);
  }

  int64_t dinheiro = 0, crediario = 0, vale = 0, cartao = 0, cliente = 0;
};

}  // namespace

// A stock of NaN (written before the number columns refused it; planted here
// with the guard set aside) reads as unknown: the search lists every product
// and the till sells that one and the others, its balance a number again.
TEST_F(PdvCaixaDb, AStockThatIsNotANumberStopsNoSale) {
  Produto(QStringLiteral("1"), QStringLiteral("Arroz"), "5.00");
  Produto(QStringLiteral("2"), QStringLiteral("Feijão"), "7.00");
  DbExec(QStringLiteral("update produto set estoque = 10"));
  // The guard has to go for a moment, because it refuses the very value this test plants.
  DbExec(QStringLiteral("alter table produto drop constraint produto_estoque_finito"));
  DbExec(QStringLiteral("update produto set estoque = 'NaN' where codigo = '1'"));
  // PostgreSQL sorts NaN above Infinity, so the upper bound is what refuses it. "not valid" skips
  // the rows already there, which lets the planted one stay while new writes are checked again.
  DbExec(QStringLiteral("alter table produto add constraint produto_estoque_finito "
                        "check (estoque > '-Infinity' and estoque < 'Infinity') not valid"));
  TPdvSale sale(1);
  QStringList found;
  // The validity flag has to be asked before the stock is read; an unknown stock is shown as a
  // question mark.
  for (const TPdvProduto& p : sale.Search(QString()))
    found << p.Descricao + u'=' + (p.EstoqueValido ? p.Estoque.ToPlainString() : QStringLiteral("?"));
  EXPECT_EQ(found, (QStringList{QStringLiteral("Arroz=?"), QStringLiteral("Feijão=10")}));
  Add(sale, QStringLiteral("2"));
  Add(sale, QStringLiteral("1"));
  // 12.00 covers one unit of each product, 5.00 + 7.00, with no change.
  sale.Finalizar({Pag(dinheiro, QStringLiteral("dinheiro"), "12")}, {});
  // The unreadable balance restarts from the till's own movement and ends at -1, while the other
  // goes from 10 to 9.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select string_agg(codigo || '=' || estoque, ',' order by codigo) from produto")),
            QStringLiteral("1=-1.0000,2=9.0000"));  // the till's own movements
}

TEST_F(PdvCaixaDb, ClosingSpreadsTheDiscountAndWritesPaymentsReceivablesAndStock) {
  const int64_t a = Produto(QStringLiteral("1"), QStringLiteral("A"), "33.33");
  Produto(QStringLiteral("2"), QStringLiteral("B"), "33.34");
  Produto(QStringLiteral("3"), QStringLiteral("C"), "7.00");
  DbExec(QStringLiteral("update produto set estoque = 10"));
  TPdvSale sale(1);
  // Nothing has been rung up yet, so there is no sale row either; the refusal must come before any
  // of it is needed.
  EXPECT_EQ(PdvError([&] { sale.Finalizar({Pag(dinheiro, QStringLiteral("dinheiro"), "10")}, {}); }),
            QStringLiteral("Venda sem itens."));
  Add(sale, QStringLiteral("1"));
  Add(sale, QStringLiteral("1"));
  Add(sale, QStringLiteral("2"));
  Add(sale, QStringLiteral("3"));
  sale.CancelItem(4, 0);  // the last line in the list is cancelled: the last active one takes the rest
  sale.SetDesconto(MSale("10.00"), 0);
  // 33.33 twice and 33.34 make 100.00; the cancelled 7.00 is out, and the discount leaves 90.00.
  EXPECT_EQ(sale.Total(), MSale("90.00"));

  // What counts is the payment less the change: 95.00 - 5.01 = 89.99, one cent short.
  EXPECT_EQ(PdvError([&] { sale.Finalizar({Pag(dinheiro, QStringLiteral("dinheiro"), "95")}, MSale("5.01")); }),
            QStringLiteral("Pagamento não cobre o total."));
  EXPECT_EQ(PdvError([&] { sale.Finalizar({Pag(crediario, QStringLiteral("crediario"), "90", 3)}, {}); }),
            QStringLiteral("Identifique o cliente para vender no crediário."));
  // Both refusals came before anything was written, and the same sale can still be closed.
  EXPECT_EQ(ClosingRows(sale.VendaId()), 0);

  sale.SetCliente(QStringLiteral("529.982.247-25"));
  const int64_t venda = sale.VendaId();
  const int numero = sale.Numero();
  // 80.00 in 3, 5.00 with no instalments, 15.00 cash for 5.00 with 10.00 change.
  sale.Finalizar({Pag(crediario, QStringLiteral("crediario"), "80", 3),
                  Pag(crediario, QStringLiteral("crediario"), "5", 0),
                  Pag(dinheiro, QStringLiteral("dinheiro"), "15", 0)},
                 MSale("10.00"));

  // Each active line takes its share rounded to the cent: 33.33 of 100.00 gives 3.33 twice, and
  // the last active line takes the remaining 3.34 so that the sum is exactly 10.00. The cancelled
  // line gets none.
  const Money shares[] = {MSale("3.33"), MSale("3.33"), MSale("3.34"), Money()};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sale.Items()[i].Desconto, shares[i]) << i;
  // The sale discount has moved onto the lines. Leaving it here as well would take it off the
  // total twice.
  EXPECT_EQ(sale.DescontoVenda(), Money());
  EXPECT_EQ(sale.Total(), MSale("90.00"));
  ExpectStored(sale);
  const auto v = DbOpen(QStringLiteral("select * from venda where id = :id"), {VSale(venda)});
  EXPECT_EQ(v->FieldByName(QStringLiteral("status")).AsString(), QStringLiteral("finalizada"));
  EXPECT_FALSE(v->FieldByName(QStringLiteral("finalizada_em")).IsNull());
  // Subtotal and discount on the row are the same as before the spreading; only the place of the
  // discount changed.
  EXPECT_EQ(v->FieldByName(QStringLiteral("subtotal")).AsMoney(), MSale("100.00"));
  EXPECT_EQ(v->FieldByName(QStringLiteral("desconto")).AsMoney(), MSale("10.00"));
  EXPECT_EQ(v->FieldByName(QStringLiteral("total")).AsMoney(), MSale("90.00"));
  // The change is stored on the sale, while the cash payment below keeps the full 15.00 that was
  // handed over.
  EXPECT_EQ(v->FieldByName(QStringLiteral("troco")).AsMoney(), MSale("10.00"));
  EXPECT_EQ(v->FieldByName(QStringLiteral("cliente_id")).AsLargeInt(), cliente);
  EXPECT_EQ(Col(QStringLiteral("select sum(total) from venda_item where venda_id = :v and not cancelado"), {VSale(venda)}),
            MSale("90.00"));

  const auto pg = DbOpen(QStringLiteral("select forma_pagamento_id, valor, parcelas from venda_pagamento "
                                        "where venda_id = :v order by id"),
                         {VSale(venda)});
  QStringList pagamentos;
  for (; !pg->Eof(); pg->Next())
    pagamentos << QStringLiteral("%1 %2 %3")
                      .arg(pg->Fields(0).AsLargeInt() == dinheiro ? QStringLiteral("dinheiro") : QStringLiteral("cred"))
                      .arg(pg->Fields(1).AsMoney().ToPlainString())
                      .arg(pg->Fields(2).AsInteger());
  // A payment given with 0 instalments is stored as 1; the rows keep the order in which the
  // payments were passed.
  EXPECT_EQ(pagamentos, (QStringList{QStringLiteral("cred 80 3"), QStringLiteral("cred 5 1"),
                                     QStringLiteral("dinheiro 15 1")}));

  const auto t = DbOpen(QStringLiteral("select parcela, valor, vencimento - current_date as dias, descricao, pessoa_id, "
                                       "tipo, status, forma_pagamento_id from titulo where origem_id = :v order by id"),
                        {VSale(venda)});
  QStringList titulos;
  for (; !t->Eof(); t->Next()) {
    EXPECT_EQ(t->FieldByName(QStringLiteral("descricao")).AsString(), QStringLiteral("Venda PDV %1").arg(numero));
    EXPECT_EQ(t->FieldByName(QStringLiteral("pessoa_id")).AsLargeInt(), cliente);
    EXPECT_EQ(t->FieldByName(QStringLiteral("tipo")).AsString(), QStringLiteral("R"));
    EXPECT_EQ(t->FieldByName(QStringLiteral("forma_pagamento_id")).AsLargeInt(), crediario);
    titulos << QStringLiteral("%1 %2 +%3")
                   .arg(t->Fields(0).AsString(), t->Fields(1).AsMoney().ToString(2))
                   .arg(t->Fields(2).AsInteger());
  }
  // 80.00 in three: 26.67 twice leaves 26.66 for the last, so the parts add up exactly. Due dates
  // fall 30 days apart, counted from today, and each payment starts its own numbering.
  EXPECT_EQ(titulos, (QStringList{QStringLiteral("1/3 26.67 +30"), QStringLiteral("2/3 26.67 +60"),
                                  QStringLiteral("3/3 26.66 +90"), QStringLiteral("1/1 5.00 +30")}));
  // The receipt hands each store-credit payment the instalments written for it.
  std::vector<TPdvPagamento> recibo{Pag(crediario, QStringLiteral("crediario"), "80", 3),
                                    Pag(crediario, QStringLiteral("crediario"), "5", 0),
                                    Pag(dinheiro, QStringLiteral("dinheiro"), "15", 0)};
  // Two payments use the same form here, so the instalments cannot be matched by form alone: the
  // first has to receive its three and the second its one. Cash keeps an empty list.
  PdvPreencherVencimentos(venda, recibo);
  QStringList vencimentos;
  for (const TPdvPagamento& p : recibo) {
    QStringList um;
    for (const TPdvVencimento& x : p.Vencimentos)
      um << QStringLiteral("%1 %2 +%3").arg(x.Parcela, x.Valor.ToString(2)).arg(QDate::currentDate().daysTo(x.Data));
    vencimentos << um.join(u',');
  }
  EXPECT_EQ(vencimentos, (QStringList{QStringLiteral("1/3 26.67 +30,2/3 26.67 +60,3/3 26.66 +90"),
                                      QStringLiteral("1/1 5.00 +30"), QString()}));
  // Receivables for 85.00 leave 415.00 of the customer's limit, none overdue yet.
  EXPECT_EQ(sale.CreditoDisponivel(), MSale("415.00"));
  EXPECT_EQ(sale.ClienteVencido(), Money());

  // One exit for each active line and none for the cancelled one, recorded under the operator of
  // the session.
  EXPECT_EQ(Count(QStringLiteral("select count(*) from estoque_mov where origem_id = :v and tipo = 'S' "
                                 "and usuario_id = :u and grade_id is null"),
                  {VSale(venda), VSale(userId)}),
            3);
  // Two lines of one unit each take 10 down to 8; the product of the cancelled line stays at 10.
  EXPECT_EQ(Col(QStringLiteral("select estoque from produto where id = :id"), {VSale(a)}), MSale("8"));
  EXPECT_EQ(Col(QStringLiteral("select estoque from produto where codigo = '3'")), MSale("10"));

  // Closed once only.
  EXPECT_EQ(PdvError([&] { sale.Finalizar({Pag(dinheiro, QStringLiteral("dinheiro"), "90")}, {}); }),
            QStringLiteral("A venda nº %1 já foi finalizada ou cancelada.").arg(numero));
  // Four receivables, three payments and three stock movements: the refused second closing added
  // nothing.
  EXPECT_EQ(ClosingRows(venda), 4 + 3 + 3);
}

TEST_F(PdvCaixaDb, AFailedClosingWritesNothingAndCanBeRetried) {
  Produto(QStringLiteral("1"), QStringLiteral("A"), "30.00");
  Produto(QStringLiteral("2"), QStringLiteral("B"), "25.00");
  DbExec(QStringLiteral("insert into vale_troca (codigo, valor, saldo) values ('VT77', 50, 50)"));
  // The voucher still has its full balance but expired yesterday, so only the date can refuse it.
  DbExec(QStringLiteral("insert into vale_troca (codigo, valor, saldo, validade) values ('VT78', 50, 50, "
                        "current_date - 1)"));
  TPdvSale sale(1);
  // The code is taken without regard to surrounding blanks or case, as it may be typed by hand.
  EXPECT_EQ(sale.ValeSaldo(QStringLiteral(" vt77 ")), MSale("50"));
  EXPECT_EQ(sale.ValeSaldo(QStringLiteral("VT78")), Money());  // expired
  sale.SetCliente(QStringLiteral("52998224725"));
  Add(sale, QStringLiteral("1"));
  Add(sale, QStringLiteral("2"));
  sale.SetDesconto(MSale("5.00"), 0);
  const int64_t venda = sale.VendaId();

  // Another station spends 20.00 of the voucher first.
  {
    auto other = NewConnection();
    TPdvSale outra(2);
    Add(outra, QStringLiteral("2"));
    // Only the use is inserted; the voucher's balance falls from 50 to 30 by itself, so the
    // statement must not lower it as well.
    other->Exec(QStringLiteral("insert into vale_uso (vale_id, venda_id, valor) "
                               "select id, :v, 20 from vale_troca where codigo = 'VT77'"),
                {VSale(outra.VendaId())});
  }
  EXPECT_EQ(sale.ValeSaldo(QStringLiteral("VT77")), MSale("30"));

  // In the first case a valid store credit payment comes before the voucher, so rows written for
  // it would have to be undone when the voucher fails. Both cases cover the total of 50.00, so the
  // voucher alone is the reason to refuse.
  const std::vector<std::pair<QString, std::vector<TPdvPagamento>>> failing = {
      {QStringLiteral("Vale vt77 sem saldo para R$ 40,00 (pode ter sido usado em outro caixa). Escolha outra forma."),
       {Pag(crediario, QStringLiteral("crediario"), "10", 2),
        Pag(vale, QStringLiteral("vale"), "40", 1, QStringLiteral("vt77"))}},
      {QStringLiteral("Vale VT78 sem saldo para R$ 50,00 (pode ter sido usado em outro caixa). Escolha outra forma."),
       {Pag(vale, QStringLiteral("vale"), "50", 1, QStringLiteral("VT78"))}},
  };
  for (const auto& [message, pagamentos] : failing) {
    SCOPED_TRACE(message.toStdString());
    const auto& pags = pagamentos;  // clang 14 cannot capture a structured binding
    EXPECT_EQ(PdvError([&] { sale.Finalizar(pags, {}); }), message);
    EXPECT_EQ(ClosingRows(venda), 0);
    EXPECT_EQ(DbScalarStr(QStringLiteral("select status from venda where id = :id"), {VSale(venda)}),
              QStringLiteral("aberta"));
    // The discount had to be spread over the lines for the closing; after the failure the lines
    // must show none of it.
    EXPECT_EQ(Col(QStringLiteral("select sum(desconto) from venda_item where venda_id = :v"), {VSale(venda)}), Money());
    EXPECT_EQ(sale.DescontoVenda(), MSale("5.00"));  // memory as before the attempt
    EXPECT_EQ(sale.Items()[0].Desconto, Money());
    EXPECT_EQ(Col(QStringLiteral("select saldo from vale_troca where codigo = 'VT77'")), MSale("30"));
    ExpectStored(sale);
  }

  // A database failure after the payments rolls back everything as well.
  DbExec(QStringLiteral("create or replace function pdv_test_falha() returns trigger language plpgsql as $$ "
                        "begin raise exception 'disco cheio'; end $$"));
  // The trigger stands on the stock table, so vouchers and payments have been handled by the time
  // it fails.
  DbExec(QStringLiteral("create trigger pdv_test_falha before insert on estoque_mov "
                        "for each row execute function pdv_test_falha()"));
  // A database failure comes out as a general Exception, unlike the refusals above, which are EPdv
  // texts for the cashier.
  EXPECT_THROW(sale.Finalizar({Pag(vale, QStringLiteral("vale"), "30", 1, QStringLiteral("VT77")),
                               Pag(dinheiro, QStringLiteral("dinheiro"), "20")},
                              {}),
               Exception);
  DbExec(QStringLiteral("drop trigger pdv_test_falha on estoque_mov"));
  EXPECT_EQ(ClosingRows(venda), 0);
  EXPECT_EQ(Col(QStringLiteral("select saldo from vale_troca where codigo = 'VT77'")), MSale("30"));
  EXPECT_EQ(sale.DescontoVenda(), MSale("5.00"));

  // The same object closes the same sale once the cause is gone, with no need to resume or rebuild
  // it: 30.00 + 20.00 covers the 50.00.
  sale.Finalizar({Pag(vale, QStringLiteral("vale"), "30", 1, QStringLiteral("VT77")),
                  Pag(dinheiro, QStringLiteral("dinheiro"), "20")},
                 {});
  EXPECT_EQ(Col(QStringLiteral("select saldo from vale_troca where codigo = 'VT77'")), Money());
  // Spending the last of the balance also changes the voucher's status.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from vale_troca where codigo = 'VT77'")), QStringLiteral("usado"));
  EXPECT_EQ(Col(QStringLiteral("select total from venda where id = :id"), {VSale(venda)}), MSale("50.00"));
  EXPECT_EQ(Col(QStringLiteral("select sum(total) from venda_item where venda_id = :v"), {VSale(venda)}), MSale("50.00"));
  // The shares of the discount must add up to exactly 5.00, however the two lines were rounded.
  EXPECT_EQ(Col(QStringLiteral("select sum(desconto) from venda_item where venda_id = :v"), {VSale(venda)}), MSale("5.00"));
  // Two payments, one voucher use and two stock movements.
  EXPECT_EQ(ClosingRows(venda), 2 + 1 + 2);
}

TEST_F(PdvCaixaDb, RegisterOpensMovesAndClosesWithItsFigures) {
  // A second form of the cash type. The opening float and the cash movements belong to the drawer
  // and must be counted on one of the two, not on both; without a shortcut this one sorts last.
  const int64_t cheque = Forma(QStringLiteral("Dinheiro 2"), QStringLiteral("dinheiro"), QString(), true);
  Produto(QStringLiteral("1"), QStringLiteral("A"), "480.00");
  TPdvSale sale(1);
  // No open register for this till is an ordinary answer, false, and not an error.
  EXPECT_FALSE(sale.LoadCaixa());
  sale.AbrirCaixa(userId, MSale("150.00"));
  const int64_t caixa = sale.CaixaId();
  ASSERT_GT(caixa, 0);
  // Opening also sets the process-wide id that audit rows are stamped with.
  EXPECT_EQ(AuditCaixaId, caixa);
  EXPECT_EQ(DbScalarStr(QStringLiteral("select estacao from caixa where id = :id"), {VSale(caixa)}), StationName());
  EXPECT_EQ(Count(QStringLiteral("select count(*) from auditoria where acao = 'caixa_abertura' and detalhe = 'PDV 1' "
                                 "and valor = 150 and caixa_id = :c"),
                  {VSale(caixa)}),
            1);

  Add(sale, QStringLiteral("1"));
  sale.Finalizar({Pag(dinheiro, QStringLiteral("dinheiro"), "500")}, MSale("20.00"));
  // The sale's id can still be read after the closing, until NovaVenda clears the object for the
  // next one.
  EXPECT_EQ(Count(QStringLiteral("select caixa_id from venda where id = :id"), {VSale(sale.VendaId())}), caixa);
  sale.NovaVenda();
  EXPECT_EQ(PdvError([&] { sale.Movimento(QStringLiteral("sangria"), Money(), QStringLiteral("x"), 0); }),
            QStringLiteral("Informe um valor maior que zero."));
  sale.Movimento(QStringLiteral("suprimento"), MSale("50.00"), QStringLiteral("Troco"), 0);
  const int64_t chefe = DbScalarInt(
      QStringLiteral("insert into usuario (nome, login, perfil) values ('Chefe', 'chefe', 'gerente') returning id"), {},
      0);
  sale.Movimento(QStringLiteral("sangria"), MSale("100.00"), QStringLiteral("Cofre"), chefe);
  // The last argument of Movimento is the supervisor who allowed it, and it has to arrive in the
  // audit next to the register.
  EXPECT_EQ(Count(QStringLiteral("select count(*) from auditoria where acao = 'sangria' and detalhe = 'Cofre' "
                                 "and supervisor_id = :s and caixa_id = :c"),
                  {VSale(chefe), VSale(caixa)}),
            1);
  // Never more than the drawer holds (the 580 counted below), named in the refusal; nothing written.
  EXPECT_EQ(sale.DinheiroNaGaveta(), MSale("580.00"));
  // One cent above the drawer is enough to refuse, so the limit is the exact balance.
  EXPECT_EQ(PdvError([&] { sale.Movimento(QStringLiteral("sangria"), MSale("580.01"), QStringLiteral("Cofre"), chefe); }),
            QStringLiteral("Sangria de R$ 580,01 recusada: a gaveta tem R$ 580,00 em dinheiro."));
  // The accepted deposit and the accepted withdrawal; the two refused ones left no row.
  EXPECT_EQ(Count(QStringLiteral("select count(*) from caixa_mov where caixa_id = :c"), {VSale(caixa)}), 2);

  const std::vector<TPdvFechamentoLinha> linhas = sale.Fechamento();
  QStringList esperado;
  for (const auto& l : linhas) esperado << l.Nome + QLatin1Char(' ') + l.Esperado.ToString(2);
  // Cash: 500 received - 20 change + 150 float + 50 - 100 = 580, counted once.
  EXPECT_EQ(esperado, (QStringList{QStringLiteral("Dinheiro 580.00"), QStringLiteral("Cartão 0.00"),
                                   QStringLiteral("Crediário 0.00"), QStringLiteral("Vale troca 0.00"),
                                   QStringLiteral("Dinheiro 2 0.00")}));

  Add(sale, QStringLiteral("1"));
  // The second sale is still open. It is cancelled next, since the register can only close with
  // nothing under way.
  EXPECT_EQ(PdvError([&] { sale.FecharCaixa({}); }),
            QStringLiteral("Termine ou cancele a venda em andamento antes de fechar o caixa."));
  sale.CancelVenda(0);

  // Only the form and the counted amount, the last field, matter when closing; the expected
  // figures are worked out again and not taken from the caller.
  TPdvFechamentoLinha c1{dinheiro, {}, {}, {}, MSale("1.00")};
  TPdvFechamentoLinha c2{dinheiro, {}, {}, {}, MSale("575.00")};  // the last line of a form counts
  TPdvFechamentoLinha c3{999999, {}, {}, {}, MSale("9.00")};     // no such form: ignored
  TPdvFechamentoLinha c4{cheque, {}, {}, {}, MSale("2.50")};
  sale.FecharCaixa({c1, c2, c3, c4});
  EXPECT_EQ(sale.CaixaId(), 0);
  // Later audit rows must not be stamped with a register that is closed.
  EXPECT_EQ(AuditCaixaId, 0);
  const auto cx = DbOpen(QStringLiteral("select status, fechado_em, valor_informado from caixa where id = :id"),
                         {VSale(caixa)});
  EXPECT_EQ(cx->FieldByName(QStringLiteral("status")).AsString(), QStringLiteral("fechado"));
  EXPECT_FALSE(cx->FieldByName(QStringLiteral("fechado_em")).IsNull());
  // 575.00 for the cash form plus 2.50 for the second one. The 1.00 was replaced and the unknown
  // form's 9.00 left out.
  EXPECT_EQ(cx->FieldByName(QStringLiteral("valor_informado")).AsMoney(), MSale("577.50"));
  // Every form offered gets its row, also those nobody counted, which are stored with a count of
  // zero as the card shows below.
  EXPECT_EQ(Count(QStringLiteral("select count(*) from caixa_fechamento where caixa_id = :c"), {VSale(caixa)}), 5);
  EXPECT_EQ(Col(QStringLiteral("select contado from caixa_fechamento where caixa_id = :c and forma_pagamento_id = :f"),
                {VSale(caixa), VSale(dinheiro)}),
            MSale("575.00"));
  EXPECT_EQ(Col(QStringLiteral("select esperado from caixa_fechamento where caixa_id = :c and forma_pagamento_id = :f"),
                {VSale(caixa), VSale(dinheiro)}),
            MSale("580.00"));
  EXPECT_EQ(Col(QStringLiteral("select contado from caixa_fechamento where caixa_id = :c and forma_pagamento_id = :f"),
                {VSale(caixa), VSale(cartao)}),
            Money());
  // Counted 577.50 against 580.00 expected, so the difference is negative: 2.50 missing.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select detalhe from auditoria where acao = 'caixa_fechamento' and caixa_id = :c "
                                       "and valor = 577.50"),
                        {VSale(caixa)}),
            QStringLiteral("PDV 1, diferença -R$ 2,50"));
  EXPECT_FALSE(sale.LoadCaixa());
}

TEST_F(PdvCaixaDb, LoadingTheRegisterClaimsAFreeRowAndRefusesAnotherStations) {
  // No station is named on this register, so the first station to load it may take it.
  const int64_t livre = DbScalarInt(QStringLiteral("insert into caixa (pdv, operador_id, valor_abertura) "
                                                   "values (1, :u, 80) returning id"),
                                    {VSale(userId)}, 0);
  DbExec(QStringLiteral("insert into caixa (pdv, operador_id, estacao) values (2, :u, 'OUTRA-MAQUINA')"), {VSale(userId)});
  TPdvSale sale(1);
  ASSERT_TRUE(sale.LoadCaixa());
  EXPECT_EQ(sale.CaixaId(), livre);
  EXPECT_EQ(sale.ValorAbertura(), MSale("80"));
  EXPECT_EQ(AuditCaixaId, livre);
  // Loading is not a mere read: it writes this station's name on the free row, so that no other
  // station can take it afterwards.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select estacao from caixa where id = :id"), {VSale(livre)}), StationName());

  TPdvSale dois(2);
  EXPECT_EQ(PdvError([&] { dois.LoadCaixa(); }),
            QStringLiteral("O caixa do PDV 2 está aberto na estação OUTRA-MAQUINA. Feche-o lá, ou configure outro "
                           "número de PDV nesta máquina (erp.ini, seção pdv)."));
  // After the refusal the object holds no register, so nothing can be booked on the other
  // station's by mistake.
  EXPECT_EQ(dois.CaixaId(), 0);

  // An open sale left under an earlier register moves to the one loaded now.
  DbExec(QStringLiteral("update caixa set status = 'fechado' where id = :id"), {VSale(livre)});
  // The old one has to be closed first, since a till can have only one open register.
  const int64_t novo = DbScalarInt(QStringLiteral("insert into caixa (pdv, operador_id) values (1, :u) returning id"),
                                   {VSale(userId)}, 0);
  Produto(QStringLiteral("1"), QStringLiteral("A"), "3.00");
  // This object still holds the register closed just above, so the sale is stored under the old
  // id.
  Add(sale, QStringLiteral("1"));
  ResetSharedConnection();
  TPdvSale depois(1);
  ASSERT_TRUE(depois.LoadCaixa());
  EXPECT_EQ(depois.CaixaId(), novo);
  ASSERT_TRUE(depois.ResumeVenda());
  // Resuming rewrites the register on the sale row; otherwise the sale would be counted in a
  // register that is already closed.
  EXPECT_EQ(Count(QStringLiteral("select caixa_id from venda where id = :id"), {VSale(depois.VendaId())}), novo);
  // The audit row of the resume is stamped with the new register too.
  EXPECT_EQ(Count(QStringLiteral("select caixa_id from auditoria where acao = 'venda_retomada'")), novo);
}

TEST_F(PdvCaixaDb, PaymentFormsCreditAndSupervisor) {
  DbExec(QStringLiteral("insert into forma_pagamento (nome, tipo, ativo) values ('Velha', 'pix', false), "
                        "('Pix', 'pix', true)"));
  TPdvSale sale(1);
  // Asks for the list on each call, so that the second use sees the modules as changed in between.
  auto names = [&] {
    QStringList out;
    for (const TPdvForma& f : sale.Formas()) out << f.Nome + QLatin1Char(':') + f.Atalho;
    return out;
  };
  // Sorted by shortcut, with the form that has none at the end. The inactive form is missing.
  EXPECT_EQ(names(), (QStringList{QStringLiteral("Dinheiro:1"), QStringLiteral("Cartão:3"),
                                  QStringLiteral("Crediário:5"), QStringLiteral("Vale troca:6"),
                                  QStringLiteral("Pix:")}));
  TErpSession::Empresa.Modulos = {};
  // Store credit and voucher belong to modules; with those off their forms are not offered, though
  // the rows stay active.
  EXPECT_EQ(names(), (QStringList{QStringLiteral("Dinheiro:1"), QStringLiteral("Cartão:3"), QStringLiteral("Pix:")}));

  // One row for each way a title may count: overdue and partly paid, due today, already paid, and
  // payable instead of receivable.
  DbExec(QStringLiteral("insert into titulo (tipo, pessoa_id, descricao, vencimento, valor, valor_pago, status) values "
                        "('R', :a, 'vencido', current_date - 1, 100, 30, 'aberto'), "
                        "('R', :b, 'a vencer', current_date, 50, 0, 'aberto'), "
                        "('R', :c, 'pago', current_date - 9, 70, 70, 'pago'), "
                        "('P', :d, 'a pagar', current_date - 9, 40, 0, 'aberto')"),
         {VSale(cliente), VSale(cliente), VSale(cliente), VSale(cliente)});
  EXPECT_EQ(sale.CreditoDisponivel(), Money());  // no customer
  sale.SetCliente(QStringLiteral("52998224725"));
  // The open part counts against the limit: 500 - (100 - 30) - 50 = 380. The paid one and the
  // payable one do not.
  EXPECT_EQ(sale.CreditoDisponivel(), MSale("380.00"));
  // Only the 70.00 left of yesterday's title is overdue; one that is due today is not late yet.
  EXPECT_EQ(sale.ClienteVencido(), MSale("70.00"));

  struct User {
    const char* login;
    const char* perfil;
    bool ativo;
  } users[] = {{"gerente1", "gerente", true}, {"Admin1", "admin", true}, {"caixa1", "caixa", true},
               {"vendedor1", "vendedor", true}, {"antigo", "gerente", false}};
  for (const User& u : users) {
    const QString login = QString::fromLatin1(u.login);
    // The hash is made from login and password together, so each user's has to be computed with
    // his own login.
    DbExec(QStringLiteral("insert into usuario (nome, login, perfil, senha_hash, ativo) values (:n, :l, :p, :h, :a)"),
           {login, login, QString::fromLatin1(u.perfil), TErpSession::PasswordHash(login, QStringLiteral("s3nha")),
            u.ativo});
  }
  auto id = [](const char* login) {
    return DbScalarInt(QStringLiteral("select id from usuario where login = :l"), {QString::fromLatin1(login)}, -1);
  };
  // Blanks around the login and its case are ignored, and the result is the supervisor's id.
  EXPECT_EQ(CheckSupervisor(QStringLiteral(" GERENTE1 "), QStringLiteral("s3nha")), id("gerente1"));
  // Here the stored login has the capital and the typed one does not, the reverse of the line
  // above.
  EXPECT_EQ(CheckSupervisor(QStringLiteral("admin1"), QStringLiteral("s3nha")), id("Admin1"));
  EXPECT_EQ(CheckSupervisor(QStringLiteral("gerente1"), QStringLiteral("errada")), 0);
  // The password is right in this and the next two checks: what refuses is the cashier's profile,
  // the seller's profile, and the inactive user.
  EXPECT_EQ(CheckSupervisor(QStringLiteral("caixa1"), QStringLiteral("s3nha")), 0);
  EXPECT_EQ(CheckSupervisor(QStringLiteral("vendedor1"), QStringLiteral("s3nha")), 0);
  EXPECT_EQ(CheckSupervisor(QStringLiteral("antigo"), QStringLiteral("s3nha")), 0);
}

TEST_F(PdvCaixaDb, TwoStationsOnOneVoucherAreServedOneAfterTheOther) {
  Produto(QStringLiteral("1"), QStringLiteral("A"), "40.00");
  DbExec(QStringLiteral("insert into vale_troca (codigo, valor, saldo) values ('VT90', 50, 50)"));
  TPdvSale sale(1);
  Add(sale, QStringLiteral("1"));
  TPdvSale outra(2);
  Add(outra, QStringLiteral("1"));

  // The other station's closing holds the voucher while our closing starts.
  auto other = NewConnection();
  // The transaction stays open, so the lock on the voucher's row is held until the thread commits.
  other->StartTransaction();
  other->Exec(QStringLiteral("insert into vale_uso (vale_id, venda_id, valor) "
                             "select id, :v, 40 from vale_troca where codigo = 'VT90' for update"),
              {VSale(outra.VendaId())});
  // The commit comes 300 ms later from a thread, because this thread is meanwhile waiting inside
  // Finalizar for the row.
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other->Commit();
  });
  // The balance has to be read after the wait. Read before it, the voucher would still show 50 and
  // cover the 40 a second time.
  const QString err = PdvError(
      [&] { sale.Finalizar({Pag(vale, QStringLiteral("vale"), "40", 1, QStringLiteral("VT90"))}, {}); });
  // The connection must not be used by two threads and a running thread must not be destroyed, so
  // it is joined before going on.
  commit.join();
  EXPECT_EQ(err, QStringLiteral("Vale VT90 sem saldo para R$ 40,00 (pode ter sido usado em outro caixa). "
                                "Escolha outra forma."));
  EXPECT_EQ(ClosingRows(sale.VendaId()), 0);
  // Only the other station's 40 was taken from the 50.
  EXPECT_EQ(Col(QStringLiteral("select saldo from vale_troca where codigo = 'VT90'")), MSale("10"));
}

TEST_F(PdvCaixaDb, AFinishedSaleIsNeverChangedAgain) {
  Produto(QStringLiteral("1"), QStringLiteral("A"), "10.00");
  Produto(QStringLiteral("2"), QStringLiteral("B"), "4.00");
  TPdvSale sale(1);
  Add(sale, QStringLiteral("1"));
  const int64_t venda = sale.VendaId();
  const int numero = sale.Numero();
  sale.Finalizar({Pag(dinheiro, QStringLiteral("dinheiro"), "10")}, {});
  EXPECT_TRUE(sale.Finalizada());
  EXPECT_EQ(sale.Total(), MSale("10.00"));  // kept for the receipt

  // Changes to the finished sale are refused, in memory and in the database.
  const QString closed = QStringLiteral("A venda nº %1 já foi finalizada ou cancelada.").arg(numero);
  // Each entry runs one kind of change on the same finished sale; the lambdas refer to it, so they
  // see it as the previous one left it.
  const std::pair<const char*, std::function<void()>> refused[] = {
      {"desconto", [&] { sale.SetDesconto(MSale("1.00"), 0); }},
      {"cancelar item", [&] { sale.CancelItem(1, 0); }},
      {"cancelar venda", [&] { sale.CancelVenda(0); }},
      {"finalizar de novo", [&] { sale.Finalizar({Pag(dinheiro, QStringLiteral("dinheiro"), "10")}, {}); }},
  };
  for (const auto& [what, fn] : refused) {
    SCOPED_TRACE(what);
    EXPECT_EQ(PdvError(fn), closed);
  }
  // A refused change must leave no trace that reads as if it had taken place.
  EXPECT_EQ(Count(QStringLiteral("select count(*) from auditoria where acao in ('venda_cancelada', 'desconto', "
                                 "'item_cancelado')")),
            0);

  // The next code starts the next sale.
  const int i = Add(sale, QStringLiteral("2"));
  EXPECT_EQ(i, 0);
  EXPECT_FALSE(sale.Finalizada());
  EXPECT_NE(sale.VendaId(), venda);
  EXPECT_EQ(sale.Items().size(), 1u);
  EXPECT_EQ(sale.Total(), MSale("4.00"));
  ExpectStored(sale);
  // The earlier sale keeps its single line, its total and its status after the new code.
  const auto v = DbOpen(QStringLiteral("select status, total, (select count(*) from venda_item where venda_id = v.id) "
                                       "as itens from venda v where id = :id"),
                        {VSale(venda)});
  EXPECT_EQ(v->FieldByName(QStringLiteral("status")).AsString(), QStringLiteral("finalizada"));
  EXPECT_EQ(v->FieldByName(QStringLiteral("total")).AsMoney(), MSale("10.00"));
  EXPECT_EQ(v->FieldByName(QStringLiteral("itens")).AsInteger(), 1);

  // So does a customer named after the closing.
  sale.Finalizar({Pag(dinheiro, QStringLiteral("dinheiro"), "4")}, {});
  const int64_t segunda = sale.VendaId();
  sale.SetCliente(QStringLiteral("52998224725"));
  // Naming a customer leaves the closed sale and prepares the next; its row is created only with
  // the first code, so there is no id yet.
  EXPECT_EQ(sale.VendaId(), 0);
  EXPECT_EQ(sale.ClienteId(), cliente);
  // The customer belongs to the next sale, so the closed one must still have none.
  EXPECT_EQ(Count(QStringLiteral("select count(*) from venda where id = :id and cliente_id is null"), {VSale(segunda)}), 1);

  // The statements themselves write only to an open sale: a sale another
  // program closed under this one takes no line and no totals.
  Add(sale, QStringLiteral("1"));
  const int64_t terceira = sale.VendaId();
  // Closed by a plain statement behind the object's back: in memory the sale still looks open, so
  // only the database can refuse the next line.
  DbExec(QStringLiteral("update venda set status = 'cancelada' where id = :id"), {VSale(terceira)});
  EXPECT_EQ(PdvError([&] { Add(sale, QStringLiteral("2")); }),
            QStringLiteral("A venda nº %1 já foi finalizada ou cancelada.").arg(sale.Numero()));
  // The line that was refused must not be stored, and the total must not move with it.
  EXPECT_EQ(Count(QStringLiteral("select count(*) from venda_item where venda_id = :id"), {VSale(terceira)}), 1);
  EXPECT_EQ(Col(QStringLiteral("select total from venda where id = :id"), {VSale(terceira)}), MSale("10.00"));
  // The sale that found its row closed is finished: the next code starts another.
  Add(sale, QStringLiteral("2"));
  EXPECT_NE(sale.VendaId(), terceira);
}

TEST_F(PdvCaixaDb, PaymentsTheirFormsDoNotAllowAreRefused) {
  Produto(QStringLiteral("1"), QStringLiteral("A"), "100.00");
  DbExec(QStringLiteral("insert into vale_troca (codigo, valor, saldo) values ('VT5', 100, 100)"));
  // Half of the sale's 100.00, so store credit for the whole of it has to be refused.
  DbExec(QStringLiteral("update pessoa set limite_credito = 50 where id = :id"), {VSale(cliente)});
  const int64_t inativa = DbScalarInt(
      QStringLiteral("insert into forma_pagamento (nome, tipo, ativo) values ('Cheque', 'outros', false) returning id"),
      {}, 0);
  TPdvSale sale(1);
  // The float of 10.00 gives the drawer a known figure, which is compared after the refusals.
  sale.AbrirCaixa(userId, MSale("10.00"));
  sale.SetCliente(QStringLiteral("52998224725"));
  Add(sale, QStringLiteral("1"));
  const int64_t venda = sale.VendaId();
  struct Case {
    const char* what;
    std::vector<TPdvPagamento> pagamentos;
    const char* troco;
    QString message;
  };
  // In each case the payments less the change cover the 100.00, so "does not cover the total"
  // cannot be the reason and only the rule named in the row is left. After 60.00 in cash a card
  // may take at most 40.00.
  const Case cases[] = {
      {"vale negativo",
       {Pag(vale, QStringLiteral("vale"), "-50", 1, QStringLiteral("VT5")), Pag(dinheiro, QStringLiteral("dinheiro"), "150")},
       "0", QStringLiteral("Vale troca: informe um valor maior que zero.")},
      {"pagamento zero",
       {Pag(dinheiro, QStringLiteral("dinheiro"), "0"), Pag(cartao, QStringLiteral("credito"), "100")},
       "0", QStringLiteral("Dinheiro: informe um valor maior que zero.")},
      // change taken from a card: the drawer would owe 400.00
      {"troco no cartão", {Pag(cartao, QStringLiteral("credito"), "500")}, "400",
       QStringLiteral("Cartão não dá troco: o valor máximo é R$ 100,00.")},
      {"troco no cartão depois do dinheiro",
       {Pag(dinheiro, QStringLiteral("dinheiro"), "60"), Pag(cartao, QStringLiteral("credito"), "60")}, "20",
       QStringLiteral("Cartão não dá troco: o valor máximo é R$ 40,00.")},
      // the caller's type does not count: the form in the database is a card
      {"tipo trocado", {Pag(cartao, QStringLiteral("dinheiro"), "150")}, "50",
       QStringLiteral("Cartão não dá troco: o valor máximo é R$ 100,00.")},
      {"crediário acima do limite", {Pag(crediario, QStringLiteral("crediario"), "100", 1)}, "0",
       QStringLiteral("Acima do crédito disponível (R$ 50,00).")},
      {"parcelas demais",
       {Pag(crediario, QStringLiteral("crediario"), "30", 240), Pag(dinheiro, QStringLiteral("dinheiro"), "70")}, "0",
       QStringLiteral("Crediário: informe de 1 a 12 parcelas.")},
      {"forma inativa", {Pag(inativa, QStringLiteral("outros"), "100")}, "0",
       QStringLiteral("Forma de pagamento inexistente ou inativa.")},
      {"troco negativo", {Pag(dinheiro, QStringLiteral("dinheiro"), "100")}, "-5", QStringLiteral("Troco inválido.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same open sale is offered again each time, so a refusal has to leave it able to be
    // closed.
    EXPECT_EQ(PdvError([&] { sale.Finalizar(c.pagamentos, MSale(c.troco)); }), c.message);
    EXPECT_EQ(ClosingRows(venda), 0);
    EXPECT_EQ(DbScalarStr(QStringLiteral("select status from venda where id = :id"), {VSale(venda)}),
              QStringLiteral("aberta"));
  }
  EXPECT_EQ(Col(QStringLiteral("select saldo from vale_troca where codigo = 'VT5'")), MSale("100"));
  // The cash form comes first in the list and shows the float alone: no refused payment or change
  // reached the drawer.
  EXPECT_EQ(sale.Fechamento()[0].Esperado, MSale("10.00"));

  // Within the limit, the instalments and the change rules, it closes.
  sale.Finalizar({Pag(crediario, QStringLiteral("crediario"), "50", 12), Pag(dinheiro, QStringLiteral("dinheiro"), "60")},
                 MSale("10.00"));
  EXPECT_EQ(sale.CreditoDisponivel(), Money());

  // Another program writing the tables meets the same limits in the database.
  auto other = NewConnection();
  // Each statement is paired with the constraint that must stop it. A voucher's balance has two
  // bounds: a use of 100.01 would take it below zero, and 150 lies above the 100 it was issued
  // for.
  const std::pair<const char*, QString> checks[] = {
      {"venda_pagamento_valor_positivo",
       QStringLiteral("insert into venda_pagamento (venda_id, forma_pagamento_id, valor) values (%1, %2, -50)")
           .arg(venda)
           .arg(vale)},
      {"venda_pagamento_parcelas_validas",
       QStringLiteral("insert into venda_pagamento (venda_id, forma_pagamento_id, valor, parcelas) "
                      "values (%1, %2, 5, 0)")
           .arg(venda)
           .arg(dinheiro)},
      {"vale_uso_valor_positivo",
       QStringLiteral("insert into vale_uso (vale_id, venda_id, valor) select id, %1, -50 from vale_troca").arg(venda)},
      {"vale_troca_saldo_valido",
       QStringLiteral("insert into vale_uso (vale_id, venda_id, valor) select id, %1, 100.01 from vale_troca")
           .arg(venda)},
      {"vale_troca_saldo_valido", QStringLiteral("update vale_troca set saldo = 150")},
      {"pessoa_limite_credito_valido", QStringLiteral("update pessoa set limite_credito = -1")},
      {"titulo_valores_validos", QStringLiteral("update titulo set valor = -1")},
      {"forma_pagamento_parcelas_max_valida", QStringLiteral("update forma_pagamento set parcelas_max = -1")},
      {"venda_troco_valido", QStringLiteral("update venda set troco = -400")},
      {"caixa_mov_valor_positivo",
       QStringLiteral("insert into caixa_mov (caixa_id, tipo, valor) values (%1, 'sangria', -10)").arg(sale.CaixaId())},
      {"caixa_mov_tipo_valido",
       QStringLiteral("insert into caixa_mov (caixa_id, tipo, valor) values (%1, 'saque', 10)").arg(sale.CaixaId())},
  };
  for (const auto& [constraint, sql] : checks) {
    SCOPED_TRACE(constraint);
    // Kind and constraint name are both compared, so a statement that fails for some other reason
    // does not pass. Each one runs outside a transaction, so the failure leaves the connection
    // usable for the next.
    try {
      other->Exec(sql);
      ADD_FAILURE() << "accepted: " << sql.toStdString();
    } catch (const EDbEngine& e) {
      EXPECT_EQ(e.GetKind(), EDbEngine::Kind::CheckViolation) << e.Message().toStdString();
      EXPECT_EQ(e.ConstraintName(), QString::fromLatin1(constraint));
    }
  }
  // Neither the inserted uses nor the direct update changed the voucher.
  EXPECT_EQ(Col(QStringLiteral("select saldo from vale_troca where codigo = 'VT5'")), MSale("100"));
}

TEST_F(PdvCaixaDb, RegistersStayOnePerTillAcrossStations) {
  Produto(QStringLiteral("1"), QStringLiteral("A"), "10.00");
  auto other = NewConnection();  // the other station's statements

  // One open register per till: the other station's opening is refused by
  // the database, and ours names the station that holds it.
  other->Exec(QStringLiteral("insert into caixa (pdv, operador_id, estacao) values (1, :u, 'CAIXA-2')"), {VSale(userId)});
  // The database itself keeps the rule of one open register per till, so it also holds for
  // statements that do not go through TPdvSale.
  try {
    other->Exec(QStringLiteral("insert into caixa (pdv, operador_id, estacao) values (1, :u, 'CAIXA-3')"),
                {VSale(userId)});
    ADD_FAILURE() << "two open registers";
  } catch (const EDbEngine& e) {
    EXPECT_EQ(e.GetKind(), EDbEngine::Kind::UniqueViolation);
  }
  TPdvSale sale(1);
  const QString held = QStringLiteral("O caixa do PDV 1 está aberto na estação CAIXA-2. Feche-o lá, ou configure outro "
                                      "número de PDV nesta máquina (erp.ini, seção pdv).");
  // The same refusal by the database has to reach the cashier as the name of the station to go to,
  // not as a duplicate-key error.
  EXPECT_EQ(PdvError([&] { sale.AbrirCaixa(userId, MSale("50")); }), held);
  EXPECT_EQ(sale.CaixaId(), 0);
  // Frees the till for the next part.
  other->Exec(QStringLiteral("update caixa set status = 'fechado' where pdv = 1"));

  // Claiming a free register: the other station claims it between our read
  // and our claim, so ours does not take and we are told who holds it.
  const int64_t livre = DbScalarInt(
      QStringLiteral("insert into caixa (pdv, operador_id) values (1, :u) returning id"), {VSale(userId)}, 0);
  // The uncommitted update keeps the row locked. Our read still sees a free register, and our
  // claim waits for the commit.
  other->StartTransaction();
  other->Exec(QStringLiteral("update caixa set estacao = 'CAIXA-2' where id = :id"), {VSale(livre)});
  std::thread claim([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other->Commit();
  });
  const QString err = PdvError([&] { sale.LoadCaixa(); });
  claim.join();
  // After the wait the row is no longer free, so the claim changes nothing and the message has to
  // name the station that won.
  EXPECT_EQ(err, held);
  EXPECT_EQ(sale.CaixaId(), 0);
  EXPECT_EQ(DbScalarStr(QStringLiteral("select estacao from caixa where id = :id"), {VSale(livre)}),
            QStringLiteral("CAIXA-2"));
  // Releases the register, and the same object can claim it now.
  other->Exec(QStringLiteral("update caixa set estacao = null where id = :id"), {VSale(livre)});
  ASSERT_TRUE(sale.LoadCaixa());
  EXPECT_EQ(sale.CaixaId(), livre);

  // A sale is never finished into a register another station closed, even
  // when that closing is still under way as ours starts.
  Add(sale, QStringLiteral("1"));
  const int64_t venda = sale.VendaId();
  // Locks the register's row first and then closes it, leaving the transaction open while our
  // closing starts.
  other->StartTransaction();
  other->Exec(QStringLiteral("select id from caixa where id = :id for update"), {VSale(livre)});
  other->Exec(QStringLiteral("update caixa set status = 'fechado', fechado_em = now() where id = :id"), {VSale(livre)});
  std::thread close([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other->Commit();
  });
  // Has to wait for the register's row and look at its status again afterwards; the status seen
  // before the wait was still open.
  const QString fin = PdvError([&] { sale.Finalizar({Pag(dinheiro, QStringLiteral("dinheiro"), "10")}, {}); });
  close.join();
  EXPECT_EQ(fin, QStringLiteral("Este caixa já foi fechado. Abra o caixa de novo para finalizar a venda."));
  EXPECT_EQ(ClosingRows(venda), 0);
  // The sale stays open and can be finished once a register is open again.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from venda where id = :id"), {VSale(venda)}), QStringLiteral("aberta"));
  EXPECT_EQ(PdvError([&] { sale.Movimento(QStringLiteral("suprimento"), MSale("5"), QStringLiteral("x"), 0); }),
            QStringLiteral("Este caixa já foi fechado."));

  // Closing it here as well says so, with no duplicate-key error, and the
  // station holds no register any more.
  sale.CancelVenda(0);
  EXPECT_EQ(PdvError([&] { sale.FecharCaixa({}); }), QStringLiteral("Este caixa já foi fechado."));
  // Although refused, the closing makes the object let go of the register, which allows a new one
  // to be opened below.
  EXPECT_EQ(sale.CaixaId(), 0);
  EXPECT_EQ(AuditCaixaId, 0);
  // The statement that closed it wrote no figures, and the late attempt must not add any.
  EXPECT_EQ(Count(QStringLiteral("select count(*) from caixa_fechamento where caixa_id = :c"), {VSale(livre)}), 0);

  // And a register closed twice from this station: the second time, the same message.
  sale.AbrirCaixa(userId, MSale("0"));
  const int64_t novo = sale.CaixaId();
  // A second object for the same till and station loads the same open register, like a second
  // window of the program.
  TPdvSale mesma(1);
  ASSERT_TRUE(mesma.LoadCaixa());
  sale.FecharCaixa({});
  EXPECT_EQ(PdvError([&] { mesma.FecharCaixa({}); }), QStringLiteral("Este caixa já foi fechado."));
  // Four rows, one per payment form, all from the first closing.
  EXPECT_EQ(Count(QStringLiteral("select count(*) from caixa_fechamento where caixa_id = :c"), {VSale(novo)}), 4);
}

// A second window of the same station (the program started twice) cannot
// close the register while the first has a sale under way.
TEST_F(PdvCaixaDb, TheRegisterIsNotClosedUnderASaleOfAnotherWindow) {
  Produto(QStringLiteral("1"), QStringLiteral("A"), "10.00");
  TPdvSale primeira(1);
  primeira.AbrirCaixa(userId, MSale("0"));
  Add(primeira, QStringLiteral("1"));
  // The second window has no sale of its own, so it can only learn of the first one's from the
  // database.
  TPdvSale segunda(1);
  ASSERT_TRUE(segunda.LoadCaixa());
  ASSERT_EQ(segunda.CaixaId(), primeira.CaixaId());
  EXPECT_EQ(PdvError([&] { segunda.FecharCaixa({}); }),
            QStringLiteral("A venda nº %1 está em andamento neste PDV (em outra janela do programa). Termine ou cancele "
                           "essa venda antes de fechar o caixa.")
                .arg(primeira.Numero()));
  // The refusal must leave the register open and without closing figures, or the first window
  // could not finish its sale.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from caixa where id = :c"), {VSale(primeira.CaixaId())}),
            QStringLiteral("aberto"));
  EXPECT_EQ(Count(QStringLiteral("select count(*) from caixa_fechamento where caixa_id = :c"), {VSale(primeira.CaixaId())}), 0);
  // Once that sale is finished nothing is under way any more, and the same second window may close
  // the register.
  primeira.Finalizar({Pag(dinheiro, QStringLiteral("dinheiro"), "10")}, {});
  segunda.FecharCaixa({});
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from caixa where id = :c"), {VSale(primeira.CaixaId())}),
            QStringLiteral("fechado"));
}

TEST_F(PdvCaixaDb, SupervisorRefusalsAreAuditedAndSlowedDown) {
  // A manager and a cashier with the same password, so that a refusal of the cashier is due to the
  // profile.
  DbExec(QStringLiteral("insert into usuario (nome, login, perfil, senha_hash) values ('Chefe', 'chefe7', 'gerente', "
                        ":h), ('Caixa', 'caixa7', 'caixa', :h2)"),
         {TErpSession::PasswordHash(QStringLiteral("chefe7"), QStringLiteral("s3nha")),
          TErpSession::PasswordHash(QStringLiteral("caixa7"), QStringLiteral("s3nha"))});
  const int64_t chefe = DbScalarInt(QStringLiteral("select id from usuario where login = 'chefe7'"), {}, 0);
  EXPECT_EQ(CheckSupervisor(QStringLiteral("chefe7"), QStringLiteral("s3nha")), chefe);
  // An accepted check with no refusals before it does not wait.
  EXPECT_TRUE(waits.empty());

  // Nine refusals over several logins: wrong password, wrong profile and unknown names. They are
  // counted together, so changing the login does not start the count again.
  const std::pair<const char*, const char*> tries[] = {
      {"chefe7", "errada"}, {"caixa7", "s3nha"}, {"ninguem", "s3nha"}, {"minhasenha123", ""},
      {"chefe7", "1234"},   {"chefe7", "4321"},  {"chefe7", "0000"},   {"chefe7", "9999"}, {"chefe7", "1111"}};
  for (const auto& [login, senha] : tries)
    EXPECT_EQ(CheckSupervisor(QString::fromLatin1(login), QString::fromLatin1(senha)), 0) << login;
  // Three free tries, then each one waits twice as long, up to 15 s.
  EXPECT_EQ(waits, (std::vector<int>{1000, 2000, 4000, 8000, 15000, 15000}));
  // With so many doublings the result has to stay at the limit and not run over the range of an
  // int.
  EXPECT_EQ(PdvSupervisorDelayMs(40), 15000);

  // Every refusal is in the audit, at this station; a typed text that is no
  // login (a password in the wrong field) is not written down.
  const auto a = DbOpen(QStringLiteral("select detalhe, estacao from auditoria where acao = 'supervisor_recusado' "
                                       "order by id"));
  QStringList detalhes;
  for (; !a->Eof(); a->Next()) {
    EXPECT_EQ(a->FieldByName(QStringLiteral("estacao")).AsString(), StationName());
    detalhes << a->FieldByName(QStringLiteral("detalhe")).AsString();
  }
  // The waits do not replace the record: each of the nine tries has its row.
  EXPECT_EQ(detalhes.size(), 9);
  // A login that exists is written out, also when the profile was the reason; one that does not
  // exist gets a fixed text without what was typed.
  EXPECT_EQ(detalhes.mid(0, 4), (QStringList{QStringLiteral("Autorização recusada para chefe7"),
                                             QStringLiteral("Autorização recusada para caixa7"),
                                             QStringLiteral("Autorização recusada para um login inexistente"),
                                             QStringLiteral("Autorização recusada para um login inexistente")}));
  // The right password still works, after its wait.
  EXPECT_EQ(CheckSupervisor(QStringLiteral("chefe7"), QStringLiteral("s3nha")), chefe);
  // The wait is served before the answer is known, so a right password after many refusals is held
  // up as well.
  EXPECT_EQ(waits.back(), 15000);

  // A login that does not exist takes the work of a wrong password: its
  // answer no longer tells which logins exist.
  using Clock = std::chrono::steady_clock;
  // Takes the shortest of three runs, the one least disturbed by whatever else the machine was
  // doing.
  auto fastest = [](const QString& login) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = Clock::now();
      QString perfil;
      // Calls the credential check directly and so leaves out the supervisor's waits, which would
      // hide the difference.
      TErpSession::CheckCredentials(login, QStringLiteral("errada"), perfil);
      best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
  };
  const double wrong = fastest(QStringLiteral("chefe7")), unknown = fastest(QStringLiteral("ninguem"));
  // The bound is wide on purpose: timings vary, but an answer that skipped the hashing would take
  // far less than 30 % of the time of a wrong password.
  EXPECT_GT(unknown, wrong * 0.3) << unknown << " s against " << wrong << " s";
}
