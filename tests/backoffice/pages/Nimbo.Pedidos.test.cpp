// The order operations against the real database: each status change once,
// with its stock moves, titles, fiscal document and audit row, also when a
// second connection tries the same change at the same moment.
#include <gtest/gtest.h>

#include <QDate>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <optional>
#include <thread>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.Local.h"
#include "Erp.Session.h"
#include "FiscalTestSupport.h"
#include "Nimbo.Fiscal.h"
#include "Nimbo.Ui.h"
#include "Nimbo.Vendas.Pedidos.h"
#include "PedidoTestSupport.h"
#include "SefazClient.h"
#include "TestDb.h"
#include "TestSupport.h"

namespace {

// Checks the order operations by calling them directly and then reading the tables with plain SQL,
// so a wrong result cannot hide behind the code that produced it. PedidoOps seeds one simulated
// shop per suite, and its tests build orders with Venda or Compra, which save them and return them
// with their ids filled in. The database and its stock carry over from test to test, so balances
// and audit counts are compared with a value read just before the step under test. PedidoNotaReal
// runs on the same shop but sends its notes to a fake authority, whose handler decides each
// answer. Races are staged with extra connections, one for each station.
QVariant LPed(int64_t v) { return QVariant::fromValue<qlonglong>(v); }

// Expected amounts are parsed from text with a decimal point, so no binary floating point gets
// into a comparison.
Money MPed(const char* ATexto) { return Money::Parse(QString::fromLatin1(ATexto)); }

// A shop in simulation mode: a customer the NF-e accepts, one without a
// document, a supplier, products with and without stock control, a variant,
// and the payment forms of each kind.
class PedidoOps : public DbTest {
 protected:
  // Static because the rows are created once and their ids serve the whole suite; a test must not
  // delete or renumber them.
  static inline int64_t maria = 0, anonimo = 0, fornecedor = 0, camiseta = 0, ajuste = 0, caneca = 0, bone = 0,
                        boneM = 0, pix = 0, crediario = 0, admin = 0;

  // GoogleTest calls this once per suite, and so again for PedidoNotaReal, which inherits it and
  // refills the same static ids. The script does not insert the first customer or the admin user
  // looked up below, so the two calls before it have to come first.
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    PrepararLojaSimulacao();
    ExecScript(SharedConnection(), QStringLiteral(R"SQL(
      insert into pessoa (nome, cliente) values ('Sem Documento', true);
      insert into pessoa (tipo, nome, cpf_cnpj, fornecedor) values ('J', 'Distribuidora Sol', '11222333000181', true);
      insert into produto (codigo, descricao, preco_venda, preco_custo, margem, ncm)
        values ('A1', 'Camiseta', 50, 20, 0, '61091000');
      insert into produto (codigo, descricao, preco_venda, preco_custo, ncm, controla_estoque)
        values ('S1', 'Ajuste de barra', 10, 0, '00000000', false);
      insert into produto (codigo, descricao, preco_venda, preco_custo, margem, ncm)
        values ('C1', 'Caneca', 30, 10, 100, '69120000');
      insert into produto (codigo, descricao, preco_venda, preco_custo, ncm, tem_grade)
        values ('B1', 'Boné', 40, 15, '65050000', true);
      insert into produto_grade (produto_id, tamanho, cor, ean)
        select id, 'M', 'Azul', '7891000100103' from produto where codigo = 'B1';
      insert into forma_pagamento (nome, tipo, tpag) values ('PIX', 'pix', '17');
      insert into forma_pagamento (nome, tipo, tpag) values ('Crediário', 'crediario', '05');
    )SQL"));
    // A lookup that finds nothing falls back to 0 instead of stopping here, so a misspelt name or
    // code shows up later, as an order with id 0 for its product, person or payment form.
    const auto id = [](const char* ASql) { return DbScalarInt(QString::fromUtf8(ASql), {}, 0); };
    maria = id("select id from pessoa where nome = 'Maria Silva'");
    anonimo = id("select id from pessoa where nome = 'Sem Documento'");
    fornecedor = id("select id from pessoa where nome = 'Distribuidora Sol'");
    camiseta = id("select id from produto where codigo = 'A1'");
    ajuste = id("select id from produto where codigo = 'S1'");
    caneca = id("select id from produto where codigo = 'C1'");
    bone = id("select id from produto where codigo = 'B1'");
    boneM = id("select id from produto_grade where ean = '7891000100103'");
    pix = id("select id from forma_pagamento where tipo = 'pix'");
    crediario = id("select id from forma_pagamento where tipo = 'crediario'");
    admin = id("select id from usuario where login = 'admin'");
  }

  // The session user is global to the process. It is cleared before the admin is filled in, so
  // that nothing of a previous test's user stays behind, such as the salesperson profile the
  // discount test sets.
  void SetUp() override {
    DbTest::SetUp();
    TErpSession::User = {};
    TErpSession::User.Id = admin;
    TErpSession::User.Perfil = QStringLiteral("admin");
  }
  void TearDown() override { TErpSession::User = {}; }

  // The product and variant ids say what is sold; code and description are fillers. Quantity is a
  // Money like the price, so it takes fractions too. A grade of 0 means a line without a variant.
  static TPedidoItem Item(int64_t AProduto, const char* AQtd, const char* APreco, const char* ADesc = "0",
                          int64_t AGrade = 0) {
    TPedidoItem it;
    it.ProdutoId = AProduto;
    it.GradeId = AGrade;
    it.Codigo = QStringLiteral("X");
    it.Descricao = QStringLiteral("Linha %1").arg(AProduto);
    it.Quantidade = MPed(AQtd);
    it.Preco = MPed(APreco);
    it.Desconto = MPed(ADesc);
    return it;
  }

  // A stored open sales order: 2 shirts, 1 alteration (no stock), 3 caps of
  // one variant; total 100 + 10 + 120 − 5 = 225.
  static TPedido Venda(int64_t ACliente, int64_t AForma, int AParcelas) {
    // The discount of 5 is about 2.2 % of the 230 the lines add up to, below the 5 % from which a
    // manager is needed, so tests about other things can save and invoice this order under any
    // profile.
    TPedido p;
    p.Kind = pkVenda;
    p.PessoaId = ACliente;
    p.FormaId = AForma;
    p.VendedorId = admin;
    p.Data = QDate::currentDate();
    p.Parcelas = AParcelas;
    p.Desconto = MPed("5");
    p.Itens = {Item(camiseta, "2", "50"), Item(ajuste, "1", "10"), Item(bone, "3", "40", "0", boneM)};
    // Saving fills in the order's id, number and version, and the copy returned carries them.
    // Tests use that copy as an editor that has just opened the order.
    SalvarPedido(SharedConnection(), p);
    return p;
  }

  // A stored open purchase worth 225 + 3 + 48 for the lines plus 12.5 of freight, 288.5 in all,
  // split in two instalments. The alteration is on it to show a line that changes cost and price
  // but moves no stock.
  static TPedido Compra() {
    TPedido p;
    p.Kind = pkCompra;
    p.PessoaId = fornecedor;
    p.Data = QDate::currentDate();
    p.Parcelas = 2;
    p.Frete = MPed("12.5");
    p.Itens = {Item(camiseta, "10", "22.5"), Item(ajuste, "1", "3"), Item(caneca, "4", "12")};
    SalvarPedido(SharedConnection(), p);
    return p;
  }

  // The id is the sole value passed, so the query may have just one placeholder, under whatever
  // name.
  static int64_t Count(const QString& ASql, int64_t AId) { return DbScalarInt(ASql, {LPed(AId)}, 0); }
  // Sales and purchases have ids from separate tables, so the same number can occur in both; the
  // origin tells their movements apart.
  static int64_t Movs(const char* AOrigem, int64_t AId) {
    return DbScalarInt(QStringLiteral("select count(*) from estoque_mov where origem = :o and origem_id = :id"),
                       {QString::fromLatin1(AOrigem), LPed(AId)}, 0);
  }
  // A table name cannot be a bound parameter, so it is put into the text of the query. Callers
  // pass the literals produto or produto_grade, the latter for a variant, which keeps a balance of
  // its own.
  static Money Saldo(const char* ATabela, int64_t AId) {
    return DbScalarCurr(QStringLiteral("select estoque from %1 where id = :id").arg(QLatin1String(ATabela)), {LPed(AId)});
  }
  // The same table name also serves as the origin of an order's titles, which is why the cancel
  // test passes PedidoTabela as a query value.
  static QString Status(TPedidoKind AKind, int64_t AId) {
    return DbScalarStr(QStringLiteral("select status from %1 where id = :id").arg(PedidoTabela(AKind)), {LPed(AId)});
  }
};

}  // namespace

TEST(PedidoItem, LineTotalsRoundHalfEvenToCentsOnceAndSubtractTheDiscount) {
  // The first row tells the rounding modes apart: 3 × 0.335 is exactly 1.005, which half-up would
  // make 1.01 and half-even makes 1.00. In the third, 4.995 lies midway between 4.99 and 5.00 and
  // goes to the even 5.00. The last two take the line's discount off: 39.98 − 1.50 = 38.48, and 10
  // − 10 = 0.
  struct Case {
    const char *qtd, *preco, *desconto, *total;
  } cases[] = {
      {"3", "0.335", "0", "1"},          // 1.005 → 1.00 (even)
      {"3", "0.345", "0", "1.04"},       // 1.035 → 1.04 (even)
      {"1.5", "3.33", "0", "5"},         // 4.995 → 5.00
      {"0.333", "0.015", "0", "0"},      // 0.004995: one rounding, never 0.0050 → 0.01
      {"2", "19.99", "1.5", "38.48"},
      {"1", "10", "10", "0"},
  };
  for (const Case& c : cases) {
    TPedidoItem it;
    it.Quantidade = MPed(c.qtd);
    it.Preco = MPed(c.preco);
    it.Desconto = MPed(c.desconto);
    EXPECT_EQ(it.Total(), MPed(c.total)) << c.qtd << " x " << c.preco;
  }
}

TEST_F(PedidoOps, SaveStoresHeaderAndLinesAndRefusesWhatCannotBeAnOrder) {
  TPedido p = Venda(maria, crediario, 3);
  ASSERT_GT(p.Id, 0);
  EXPECT_GT(p.Numero, 0);
  auto h = DbOpen(QStringLiteral("select subtotal, desconto, total, status, parcelas from pedido_venda where id = :id"),
                  {LPed(p.Id)});
  // Subtotal is the lines before the order's discount, 100 + 10 + 120; the total of 225 has the 5
  // taken off.
  EXPECT_EQ(h->Fields(0).AsMoney(), MPed("230"));
  EXPECT_EQ(h->Fields(2).AsMoney(), MPed("225"));
  EXPECT_EQ(h->Fields(3).AsString(), QStringLiteral("aberto"));
  EXPECT_EQ(CarregarPedido(SharedConnection(), pkVenda, p.Id).Itens.size(), 3u);

  // Saving again rewrites the lines, never adds to them.
  p.Itens.pop_back();
  SalvarPedido(SharedConnection(), p);
  EXPECT_EQ(Count(QStringLiteral("select count(*) from pedido_venda_item where pedido_id = :id"), p.Id), 2);
  EXPECT_EQ(CarregarPedido(SharedConnection(), pkVenda, p.Id).Itens[0].Quantidade, MPed("2"));

  // Each change breaks one rule on an otherwise valid order, so the message proves which check
  // refused it. A discount of 500 is more than the 230 of the lines, and one instalment over the
  // constant is more than the 120 that the message names.
  struct Case {
    const char* what;
    std::function<void(TPedido&)> change;
    QString message;
  } cases[] = {
      {"purchase without supplier", [](TPedido& x) { x.Kind = pkCompra; x.PessoaId = 0; },
       QStringLiteral("Escolha o fornecedor")},
      {"no lines", [](TPedido& x) { x.Itens.clear(); }, QStringLiteral("Inclua pelo menos um item")},
      {"no date", [](TPedido& x) { x.Data = QDate(); }, kPedidoDataInvalida},
      {"discount above the total", [](TPedido& x) { x.Desconto = MPed("500"); },
       QStringLiteral("O desconto passa do valor do pedido")},
      {"too many instalments", [](TPedido& x) { x.Parcelas = kPedidoMaxParcelas + 1; },
       QStringLiteral("Parcelas: de 1 a 120")},
      {"line without quantity", [](TPedido& x) { x.Itens[0].Quantidade = Money(); },
       QStringLiteral("Informe a quantidade do item 1")},
  };
  const int64_t antes = DbScalarInt(QStringLiteral("select count(*) from pedido_venda"), {}, 0);
  for (const Case& c : cases) {
    // Venda is used to get a complete order, then its row is deleted and the id zeroed, which
    // makes it a new, unsaved order again. That also brings the row count back to the value in
    // antes, so the final comparison shows that no refused order left a header behind.
    TPedido x = Venda(maria, pix, 1);
    DbExec(QStringLiteral("delete from pedido_venda where id = :id"), {LPed(x.Id)});
    x.Id = 0;
    c.change(x);
    try {
      SalvarPedido(SharedConnection(), x);
      ADD_FAILURE() << c.what << ": saved";
    } catch (const EPedido& e) {
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
    // A refused save must leave the id at 0; otherwise the caller would take the order for a
    // stored one and try to update a row that does not exist.
    EXPECT_EQ(x.Id, 0) << c.what;
  }
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from pedido_venda"), {}, 0), antes);
}

TEST_F(PedidoOps, InstalmentsAddUpToTheTotalToTheCent) {
  // The instalment is the total divided by n and rounded to cents, and the last one takes what is
  // left. For 100 in 3 that is 33.33 twice and 100 − 66.66 = 33.34. When the division is exact, as
  // 1347.99 / 3 = 449.33, the text has no part about the last one.
  struct Case {
    const char* total;
    int n;
    QStringList valores;
    const char* texto;  // as the confirmation names them
  } cases[] = {
      {"100", 3, {"33.33", "33.33", "33.34"}, "3 parcelas de R$ 33,33 (a última de R$ 33,34)"},
      {"0.05", 2, {"0.02", "0.03"}, "2 parcelas de R$ 0,02 (a última de R$ 0,03)"},  // 0.025 → 0.02 (even)
      {"10", 1, {"10"}, "1 parcela de R$ 10,00"},
      {"1000.01", 4, {"250", "250", "250", "250.01"}, "4 parcelas de R$ 250,00 (a última de R$ 250,01)"},
      {"1347.99", 3, {"449.33", "449.33", "449.33"}, "3 parcelas de R$ 449,33"},
  };
  // A made-up origin, far above the ids the suite creates. Each case gets its own, so the query by
  // origem_id reads back just that case's titles.
  int64_t origem = 900000;
  for (const Case& c : cases) {
    ++origem;
    // The titles of one sale are written in a single transaction, opened here by the caller, so
    // that a failure midway leaves none of them.
    DbRunInTransaction([&] {
      GerarTitulos(SharedConnection(), QStringLiteral("R"), maria, MPed(c.total), c.n, QStringLiteral("Teste"), false,
                   QStringLiteral("pedido_venda"), origem);
    });
    auto ds = DbOpen(QStringLiteral("select valor, vencimento - current_date, parcela, status, descricao from titulo "
                                    "where origem_id = :o order by id"),
                     {LPed(origem)});
    ASSERT_EQ(ds->RecordCount(), c.n) << c.total;
    // Summed from the stored rows with exact decimals: a cent lost or gained in the split shows
    // here even if each value looks plausible.
    Money soma;
    for (int i = 0; !ds->Eof(); ds->Next(), ++i) {
      EXPECT_EQ(ds->Fields(0).AsMoney(), Money::Parse(c.valores[i])) << c.total << " #" << i;
      EXPECT_EQ(ds->Fields(1).AsInteger(), 30 * (i + 1));
      EXPECT_EQ(ds->Fields(2).AsString(), QStringLiteral("%1/%2").arg(i + 1).arg(c.n));
      EXPECT_EQ(ds->Fields(3).AsString(), QStringLiteral("aberto"));
      EXPECT_EQ(ds->Fields(4).AsString(), QStringLiteral("Teste — parcela %1/%2").arg(i + 1).arg(c.n));
      soma += ds->Fields(0).AsMoney();
    }
    EXPECT_EQ(soma, MPed(c.total));
    EXPECT_EQ(PedidoParcelasTexto(c.n, MPed(c.total)), QString::fromUtf8(c.texto));
  }
}

TEST_F(PedidoOps, InvoicingMovesStockWritesReceivablesAndTheSimulatedNfeOnce) {
  struct Case {
    const char* what;
    int64_t forma;
    int parcelas;
    // The amounts are compared as database text, hence the four decimals. 225 / 3 gives 75 for
    // each instalment; the PIX order asks for 4 instalments but gets one title, already paid,
    // because that form settles at once.
    QStringList titulos;  // "valor status parcela"
  } cases[] = {
      {"crediário in 3", crediario, 3, {"75.0000 aberto 1/3", "75.0000 aberto 2/3", "75.0000 aberto 3/3"}},
      {"PIX, paid at once", pix, 4, {"225.0000 pago 1/1"}},
  };
  for (const Case& c : cases) {
    const TPedido p = Venda(maria, c.forma, c.parcelas);
    // Read again for each case, since the case before has already taken shirts and caps from the
    // same products.
    const Money camisetaAntes = Saldo("produto", camiseta), boneAntes = Saldo("produto_grade", boneM);
    FaturarPedidoVenda(SharedConnection(), p.Id);
    EXPECT_EQ(Status(pkVenda, p.Id), QStringLiteral("faturado")) << c.what;
    // Only the lines whose product controls stock move it; a variant's line moves the variant.
    EXPECT_EQ(Movs("venda", p.Id), 2) << c.what;
    EXPECT_EQ(Saldo("produto", camiseta), camisetaAntes - MPed("2"));
    EXPECT_EQ(Saldo("produto_grade", boneM), boneAntes - MPed("3"));
    auto t = DbOpen(QStringLiteral("select valor::text || ' ' || status || ' ' || parcela, tipo, pessoa_id, "
                                   "coalesce(pago_em, vencimento) - current_date from titulo "
                                   "where origem = 'pedido_venda' and origem_id = :id order by id"),
                    {LPed(p.Id)});
    QStringList titulos;
    for (; !t->Eof(); t->Next()) {
      titulos << t->Fields(0).AsString();
      EXPECT_EQ(t->Fields(1).AsString(), QStringLiteral("R"));
      EXPECT_EQ(t->Fields(2).AsLargeInt(), maria);
    }
    EXPECT_EQ(titulos, c.titulos) << c.what;

    // The note is a second step, asked for once the invoicing is done. With the shop in simulation
    // mode it ends as "simulada" and counts as a success.
    const TErpFiscalResult nfe = EmitirNFePedido(SharedConnection(), p.Id);
    EXPECT_TRUE(nfe.Ok) << nfe.Mensagem.toStdString();
    EXPECT_EQ(nfe.Status, QStringLiteral("simulada"));
    // Follows the link in both directions: the order points at the document, and the document
    // names the order as its origin.
    EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from documento_fiscal d join pedido_venda p "
                                         "on p.documento_fiscal_id = d.id where p.id = :id and d.modelo = '55' "
                                         "and d.status = 'simulada' and d.origem = 'pedido_venda' and d.origem_id = :id2"),
                          {LPed(p.Id), LPed(p.Id)}, 0),
              1);

    // Again: refused, nothing more.
    EXPECT_THROW(FaturarPedidoVenda(SharedConnection(), p.Id), EPedido);
    // The first refusal came over the connection that did the invoicing; this one comes over a
    // fresh connection, as from another station, and must find the stored status.
    auto other = NewConnection();
    try {
      FaturarPedidoVenda(*other, p.Id);
      ADD_FAILURE() << "invoiced twice";
    } catch (const EPedido& e) {
      EXPECT_TRUE(e.Message().contains(QStringLiteral("não está mais aberto (situação: Faturado)")))
          << e.Message().toStdString();
    }
    // The counts are unchanged after two refused attempts: two movements rather than four or six,
    // and the titles of the first invoicing.
    EXPECT_EQ(Movs("venda", p.Id), 2);
    EXPECT_EQ(Count(QStringLiteral("select count(*) from titulo where origem = 'pedido_venda' and origem_id = :id"),
                    p.Id),
              c.titulos.size());
    EXPECT_EQ(Count(QStringLiteral("select count(*) from documento_fiscal where origem_id = :id and modelo = '55'"),
                    p.Id),
              1);
  }
}

TEST_F(PedidoOps, TwoStationsInvoicingTheSameOrderAtOnceInvoiceItOnce) {
  const TPedido p = Venda(maria, crediario, 2);
  // One connection for each station, because a database session cannot be in two transactions at
  // once or serve two threads. The watcher needs a third: a is busy in the thread and b has a
  // transaction open.
  auto a = NewConnection();
  auto b = NewConnection();
  auto watcher = NewConnection();
  // Station B is inside its invoice (row locked, not committed) when A starts.
  b->StartTransaction();
  // Runs inside the transaction opened above and so leaves it open, which keeps the order's row
  // locked until b commits.
  FaturarPedidoVenda(*b, p.Id);
  // Atomic because the thread writes it while this one reads it. aMessage is a plain string and is
  // therefore read after the join.
  std::atomic<int> aResult{0};  // 1 invoiced, 2 refused, 3 other error
  QString aMessage;
  // Every exception is caught inside the thread, since one that escaped a std::thread would end
  // the whole process. The codes keep a proper refusal apart from a database error such as a
  // deadlock.
  std::thread stationA([&] {
    try {
      FaturarPedidoVenda(*a, p.Id);
      aResult = 1;
    } catch (const EPedido& e) {
      aMessage = e.Message();
      aResult = 2;
    } catch (...) {
      aResult = 3;
    }
  });
  // A waits on the row lock: look for it instead of sleeping a guessed time.
  QElapsedTimer clock;
  clock.start();
  // Stops at the first session seen waiting on a lock, or after 20 seconds. If A did not block,
  // the loop runs out its time and the check after it reports the result A already has.
  while (VariantToInt64(watcher->Scalar(QStringLiteral("select count(*) from pg_stat_activity where datname = "
                                                       "current_database() and wait_event_type = 'Lock'")),
                        0) == 0 &&
         clock.elapsed() < 20000)
    QThread::yieldCurrentThread();
  EXPECT_EQ(aResult.load(), 0) << "A did not wait for B";
  // Releases the row. A then goes on, reads the status b has just committed and must refuse, which
  // is result 2.
  b->Commit();
  stationA.join();
  EXPECT_EQ(aResult.load(), 2) << aMessage.toStdString();
  // Two movements and two titles, those of station B; a second invoicing would have doubled both.
  EXPECT_EQ(Movs("venda", p.Id), 2);
  EXPECT_EQ(Count(QStringLiteral("select count(*) from titulo where origem = 'pedido_venda' and origem_id = :id"), p.Id),
            2);
}

TEST_F(PedidoOps, AStaleEditorCannotRewriteAnOrderClosedElsewhere) {
  TPedido p = Venda(maria, crediario, 1);
  auto other = NewConnection();
  FaturarPedidoVenda(*other, p.Id);
  // Saving rewrites the lines, so a save that got as far as touching them would leave one line of
  // 99 shirts. The three lines counted below prove it was refused before that, or rolled back.
  p.Itens = {Item(camiseta, "99", "1")};
  EXPECT_THROW(SalvarPedido(SharedConnection(), p), EPedido);
  EXPECT_EQ(Count(QStringLiteral("select count(*) from pedido_venda_item where pedido_id = :id"), p.Id), 3);
  // Turning into an order is for quotes; one already invoiced is refused as well.
  EXPECT_THROW(VirarPedidoVenda(SharedConnection(), p.Id), EPedido);
}

TEST_F(PedidoOps, ReceivingRepricesByMarginAndWritesPayables) {
  // The three products are put back to known costs, margins and prices, because other tests of the
  // suite receive purchases of the same products and change them. Without this the expected prices
  // would depend on the order in which the tests run.
  DbExec(QStringLiteral("update produto set preco_custo = 20, margem = 0, preco_venda = 50 where id = :id"),
         {LPed(camiseta)});
  DbExec(QStringLiteral("update produto set preco_custo = 10, margem = 100, preco_venda = 30 where id = :id"),
         {LPed(caneca)});
  DbExec(QStringLiteral("update produto set preco_custo = 0, margem = 50, preco_venda = 4.5 where id = :id"),
         {LPed(ajuste)});
  const TPedido p = Compra();
  const Money antes = Saldo("produto", camiseta);
  // The result counts products whose sale price changed, not products received: all three get a
  // new cost, and one of them a new price.
  const int reprecificados = ReceberPedidoCompra(SharedConnection(), p.Id);
  // The mug (margin 100: 12 → 24) changes; the alteration (3 × 1.5 = 4.5) is
  // already right; the shirt has no margin.
  EXPECT_EQ(reprecificados, 1);
  auto prod = DbOpen(QStringLiteral("select codigo, preco_custo, preco_venda from produto where id in (:a, :b, :c) "
                                    "order by codigo"),
                     {LPed(camiseta), LPed(ajuste), LPed(caneca)});
  QStringList got;
  for (; !prod->Eof(); prod->Next())
    got << prod->Fields(0).AsString() + ' ' + prod->Fields(1).AsMoney().ToPlainString() + ' ' +
               prod->Fields(2).AsMoney().ToPlainString();
  EXPECT_EQ(got, QStringList({"A1 22.5 50", "C1 12 24", "S1 3 4.5"}));
  EXPECT_EQ(Saldo("produto", camiseta), antes + MPed("10"));
  EXPECT_EQ(Movs("compra", p.Id), 2);  // the alteration controls no stock
  // The movement records the price on the line. The 12.5 of freight is not spread over the unit
  // cost; it shows up in the payables below.
  EXPECT_EQ(DbScalarCurr(QStringLiteral("select custo_unit from estoque_mov where origem = 'compra' and origem_id = :id "
                                        "and produto_id = :p"),
                         {LPed(p.Id), LPed(camiseta)}),
            MPed("22.5"));
  auto t = DbOpen(QStringLiteral("select tipo, valor, pessoa_id from titulo where origem = 'pedido_compra' "
                                 "and origem_id = :id order by id"),
                  {LPed(p.Id)});
  ASSERT_EQ(t->RecordCount(), 2);
  EXPECT_EQ(t->Fields(0).AsString(), QStringLiteral("P"));
  EXPECT_EQ(t->Fields(2).AsLargeInt(), fornecedor);
  EXPECT_EQ(t->Fields(1).AsMoney(), MPed("144.25"));  // (225 + 3 + 48 + 12.5) / 2
  EXPECT_EQ(Status(pkCompra, p.Id), QStringLiteral("recebido"));
  EXPECT_FALSE(DbScalar(QStringLiteral("select recebido_em from pedido_compra where id = :id"), {LPed(p.Id)}).isNull());
  // A second receipt, over another connection, must be refused; otherwise the ten shirts would
  // enter stock twice.
  EXPECT_THROW(ReceberPedidoCompra(*NewConnection(), p.Id), EPedido);
  EXPECT_EQ(Movs("compra", p.Id), 2);
}

TEST_F(PedidoOps, CancellingReversesStockAndOpenTitlesOnceWithItsAuditRow) {
  // One row per starting point: make builds the order and returns its id, and the remaining fields
  // say what the cancel has to undo. E stands for movements back into stock and S for movements
  // out again, so a sale is reversed with E and a purchase with S.
  struct Case {
    const char* what;
    TPedidoKind kind;
    std::function<int64_t()> make;
    const char* tipoVolta;  // kind of the reversal rows, "" for none
    int titulosCancelados;
  } cases[] = {
      {"invoiced sale",
       pkVenda,
       [] {
         // Two instalments of 112.50, of which the first is marked paid straight in the table. The
         // cancel may then touch one title, hence the 1 in this row.
         const TPedido p = Venda(maria, crediario, 2);
         FaturarPedidoVenda(SharedConnection(), p.Id);
         // One instalment already paid stays paid.
         DbExec(QStringLiteral("update titulo set status = 'pago' where id = (select min(id) from titulo "
                               "where origem = 'pedido_venda' and origem_id = :id)"),
                {LPed(p.Id)});
         return p.Id;
       },
       "E", 1},
      {"open sale", pkVenda, [] { return Venda(maria, pix, 1).Id; }, "", 0},
      {"received purchase",
       pkCompra,
       [] {
         const TPedido p = Compra();
         ReceberPedidoCompra(SharedConnection(), p.Id);
         return p.Id;
       },
       "S", 2},
  };
  for (const Case& c : cases) {
    const int64_t id = c.make();
    // Read after make, when the stock has already moved, so the difference checked below comes
    // from the cancel alone.
    const Money antes = Saldo("produto", camiseta);
    const int64_t audit = DbScalarInt(QStringLiteral("select count(*) from auditoria where acao = 'pedido.cancelar'"), {}, 0);
    const TPedidoResumo r = CancelarPedidoGravado(SharedConnection(), c.kind, id);
    // The summary returned describes the order as it was before the cancel, so a caller can still
    // tell what was undone.
    EXPECT_NE(r.Status, QStringLiteral("cancelado"));
    EXPECT_EQ(Status(c.kind, id), QStringLiteral("cancelado")) << c.what;
    const int64_t voltas = DbScalarInt(QStringLiteral("select count(*) from estoque_mov where origem = 'devolucao' "
                                                      "and origem_id = :id and tipo = :t"),
                                       {LPed(id), QString::fromLatin1(c.tipoVolta)}, 0);
    // An empty tipoVolta starts with the terminating zero, which counts as false, so the open sale
    // expects no reversal rows. The other two expect 2, one for each line that controls stock:
    // shirt and cap for the sale, shirt and mug for the purchase.
    EXPECT_EQ(voltas, *c.tipoVolta ? 2 : 0) << c.what;
    // The sale brings its 2 shirts back, and the purchase takes its 10 out again; an open order
    // had moved nothing.
    const Money volta = *c.tipoVolta == 'E' ? MPed("2") : *c.tipoVolta == 'S' ? MPed("-10") : Money();
    EXPECT_EQ(Saldo("produto", camiseta), antes + volta) << c.what;
    EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from titulo where origem = :o and origem_id = :id "
                                         "and status = 'cancelado'"),
                          {PedidoTabela(c.kind), LPed(id)}, 0),
              c.titulosCancelados)
        << c.what;
    EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from titulo where origem = :o and origem_id = :id "
                                         "and status = 'aberto'"),
                          {PedidoTabela(c.kind), LPed(id)}, 0),
              0);
    // The audit table is shared by the whole suite, so the check is for one row more than before
    // and not for a total.
    EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from auditoria where acao = 'pedido.cancelar'"), {}, 0),
              audit + 1);
    // A second cancel, from another station, is refused and reverses nothing.
    EXPECT_THROW(CancelarPedidoGravado(*NewConnection(), c.kind, id), EPedido);
    EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from estoque_mov where origem = 'devolucao' and origem_id = :id"),
                          {LPed(id)}, 0),
              voltas);
    EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from auditoria where acao = 'pedido.cancelar'"), {}, 0),
              audit + 1);
  }
}

TEST_F(PedidoOps, AQuoteTurnsIntoAnOrderKeepingItsNumberAndLines) {
  TPedido q;
  q.Kind = pkVenda;
  q.Status = QStringLiteral("orcamento");
  // Dated in the past on purpose: the order must take today's date when the quote is turned, and
  // with a quote of today that would not show. The quote also has no customer, and it is still
  // accepted.
  q.Data = QDate::currentDate().addDays(-5);
  q.Itens = {Item(camiseta, "1", "50")};
  SalvarPedido(SharedConnection(), q);
  VirarPedidoVenda(SharedConnection(), q.Id);
  const TPedido p = CarregarPedido(SharedConnection(), pkVenda, q.Id);
  EXPECT_EQ(p.Status, QStringLiteral("aberto"));
  // The number stays because the quote's own row becomes the order; nothing is copied to a new
  // one.
  EXPECT_EQ(p.Numero, q.Numero);
  EXPECT_EQ(p.Data, QDate::currentDate());
  EXPECT_EQ(p.Itens.size(), 1u);
  EXPECT_THROW(VirarPedidoVenda(SharedConnection(), q.Id), EPedido);
}

TEST_F(PedidoOps, CriarPedidoCompraStoresAllOrNothing) {
  // Worth 2 × 1.25 + 1 × 3 = 5.5. Date, delivery forecast and number of instalments are not
  // passed, so the checks below pin the defaults: today, seven days later, and one.
  const int64_t id = CriarPedidoCompra(fornecedor, {Item(camiseta, "2", "1.25"), Item(caneca, "1", "3")},
                                       QStringLiteral("35260112345678000195550010000000011000000011"),
                                       QStringLiteral("Obs"), 0);
  auto h = DbOpen(QStringLiteral("select status, parcelas, subtotal, total, previsao - data, data = current_date, "
                                 "chave_nfe, frete from pedido_compra where id = :id"),
                  {LPed(id)});
  EXPECT_EQ(h->Fields(0).AsString(), QStringLiteral("aberto"));
  EXPECT_EQ(h->Fields(1).AsInteger(), 1);
  EXPECT_EQ(h->Fields(2).AsMoney(), MPed("5.5"));
  EXPECT_EQ(h->Fields(3).AsMoney(), MPed("5.5"));
  EXPECT_EQ(h->Fields(4).AsInteger(), 7);
  EXPECT_TRUE(h->Fields(5).AsBoolean());
  EXPECT_EQ(h->Fields(7).AsMoney(), Money());
  EXPECT_EQ(Count(QStringLiteral("select count(*) from pedido_compra_item where pedido_id = :id"), id), 2);

  // A line whose product does not exist: the engine's error, and no order.
  const int64_t antes = DbScalarInt(QStringLiteral("select count(*) from pedido_compra"), {}, 0);
  // The first line is valid and the second is not, so the failure comes after part of the order
  // could have been written. The exception is the engine's and not EPedido, as no rule of the
  // order code catches an unknown product id.
  EXPECT_THROW(CriarPedidoCompra(fornecedor, {Item(camiseta, "1", "1"), Item(987654321, "1", "1")}, QString(),
                                 QString(), 1),
               EDbEngine);
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from pedido_compra"), {}, 0), antes);
  // The same key twice while the first order stands: refused by the database.
  EXPECT_THROW(CriarPedidoCompra(fornecedor, {Item(camiseta, "1", "1")},
                                 QStringLiteral("35260112345678000195550010000000011000000011"), QString(), 1),
               EDbEngine);
}

namespace {

// Waits until some session of the test database waits on a lock (a row lock
// or an advisory lock) instead of sleeping a guessed time.
bool SomeoneWaitsOnALock(PgConnection& AWatcher) {
  // Any waiting session of this database counts, so a caller must make sure that the station it
  // watches is the one that can be blocked at that moment. False means that 20 seconds went by
  // with no waiter.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 20000) {
    if (VariantToInt64(AWatcher.Scalar(QStringLiteral("select count(*) from pg_stat_activity where datname = "
                                                      "current_database() and wait_event_type = 'Lock'")),
                       0) > 0)
      return true;
    // A short pause between polls, so that the server is not flooded with queries while the other
    // session gets to its lock.
    QThread::msleep(5);
  }
  return false;
}

}  // namespace

TEST_F(PedidoOps, ANoteIsNeverIssuedForAnOrderAnotherStationCancelled) {
  // Station A is issuing (it holds the order's note lock, as during the
  // authority's round trip) when station B cancels: B waits, then finds the
  // note and cancels it too.
  {
    const TPedido p = Venda(maria, crediario, 2);
    auto a = NewConnection();
    auto b = NewConnection();
    auto watcher = NewConnection();
    FaturarPedidoVenda(*a, p.Id);
    // Taken after the invoicing and before the cancel, so the two shirts that come back can be
    // seen as a difference of exactly +2.
    const Money antes = Saldo("produto", camiseta);
    // Held in an optional so that the lock can be given back at a chosen line, before the end of
    // the block. It has to be gone before the join: B waits for it, and the join waits for B.
    std::optional<TFiscalLock> emitindo;
    emitindo.emplace(*a, QStringLiteral("pedido_venda"), p.Id);
    std::atomic<bool> done{false};
    TPedidoResumo cancelado;
    QString erro;
    // Exceptions become text here, because one leaving the thread would end the process. The
    // summary and the text are read after the join; the flag, which is read while the thread runs,
    // is atomic.
    std::thread stationB([&] {
      try {
        cancelado = CancelarPedidoGravado(*b, pkVenda, p.Id);
      } catch (const std::exception& e) {
        erro = UserErrorText(e);
      }
      done = true;
    });
    EXPECT_TRUE(SomeoneWaitsOnALock(*watcher));
    EXPECT_FALSE(done.load()) << "B did not wait for the note";
    // Issued over the connection that holds the lock, so it can go through while B, on its own
    // connection, is kept out.
    const TErpFiscalResult nfe = EmitirNFePedido(*a, p.Id);
    emitindo.reset();
    stationB.join();
    // The ASSERTs come after the join for a reason: they return from the function on failure, and
    // destroying a thread that has not been joined ends the process.
    ASSERT_TRUE(nfe.Ok) << nfe.Mensagem.toStdString();
    ASSERT_TRUE(erro.isEmpty()) << erro.toStdString();
    EXPECT_EQ(Status(pkVenda, p.Id), QStringLiteral("cancelado"));
    EXPECT_EQ(Saldo("produto", camiseta), antes + MPed("2"));
    // B must have seen the note that was issued while it waited. Its document id in the summary is
    // what the next step needs, as in this mode the order's cancel leaves the note to a separate
    // call, which returns an empty text on success.
    ASSERT_EQ(cancelado.DocId, nfe.DocumentoId);
    EXPECT_EQ(CancelarNotaPedido(*b, cancelado.DocId), QString());
    EXPECT_EQ(DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :id"), {LPed(nfe.DocumentoId)}),
              QStringLiteral("cancelada"));
  }
  // B cancelled first (A was waiting for the numbering or had not started):
  // A issues nothing.
  {
    const TPedido p = Venda(maria, crediario, 2);
    auto a = NewConnection();
    FaturarPedidoVenda(*a, p.Id);
    CancelarPedidoGravado(*NewConnection(), pkVenda, p.Id);
    // The issuing reads the order's state again and does not rely on the earlier invoicing. The
    // refusal comes as a result with Ok false and a message, not as an exception, and no document
    // row is left that would use up a number.
    const TErpFiscalResult nfe = EmitirNFePedido(*a, p.Id);
    EXPECT_FALSE(nfe.Ok);
    EXPECT_EQ(nfe.Mensagem, QStringLiteral("O pedido foi cancelado (talvez em outra estação): nenhuma NF-e foi emitida."));
    EXPECT_EQ(Count(QStringLiteral("select count(*) from documento_fiscal where origem = 'pedido_venda' and "
                                   "origem_id = :id"),
                    p.Id),
              0);
  }
}

TEST_F(PedidoOps, AStaleCopyOfAnOpenOrderIsNeitherSavedNorInvoiced) {
  TPedido a = Venda(maria, crediario, 1);  // station A's editor, opened now
  auto b = NewConnection();
  TPedido outra = CarregarPedido(*b, pkVenda, a.Id);
  // Both stations start from the same version. Whichever saves first changes it, and the other's
  // copy is then out of date.
  ASSERT_EQ(outra.Versao, a.Versao);
  // Station B: quantity 5, one more line and a discount.
  outra.Itens[0].Quantidade = MPed("5");
  outra.Itens.push_back(Item(caneca, "1", "30"));
  outra.Desconto = MPed("10");
  SalvarPedido(*b, outra);
  const Money total = DbScalarCurr(QStringLiteral("select total from pedido_venda where id = :id"), {LPed(a.Id)});

  // A harmless change, and in a field B did not touch. It must still be refused, since saving
  // rewrites the whole order and would bring back the old quantity, lines and discount.
  a.Observacao = QStringLiteral("Entregar à tarde");
  try {
    SalvarPedido(SharedConnection(), a);
    ADD_FAILURE() << "a stale copy was saved";
  } catch (const EPedido& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Este registro foi alterado por outro usuário. Reabra para ver a versão atual."));
  }
  // Four lines are B's order: the three of Venda and the added mug. The total is 250 + 10 + 120 +
  // 30 less the discount of 10, which makes 400.
  EXPECT_EQ(Count(QStringLiteral("select count(*) from pedido_venda_item where pedido_id = :id"), a.Id), 4);
  EXPECT_EQ(DbScalarCurr(QStringLiteral("select total from pedido_venda where id = :id"), {LPed(a.Id)}), total);
  EXPECT_EQ(DbScalarStr(QStringLiteral("select coalesce(observacao, '') from pedido_venda where id = :id"), {LPed(a.Id)}),
            QString());
  // Nor is the stale copy invoiced; the current one is.
  EXPECT_THROW(FaturarPedidoVenda(SharedConnection(), a.Id, a.Versao), EPedido);
  EXPECT_EQ(Status(pkVenda, a.Id), QStringLiteral("aberto"));
  // Loading again gives the current version, with which the same call now succeeds. The version
  // passed to the invoicing ties it to what the user saw on screen, so nobody invoices 225 while
  // the stored order says 400.
  const TPedido atual = CarregarPedido(SharedConnection(), pkVenda, a.Id);
  EXPECT_EQ(FaturarPedidoVenda(SharedConnection(), a.Id, atual.Versao).Total, total);
  // A quote turned into an order hands back its new version, which saves.
  TPedido q;
  q.Status = QStringLiteral("orcamento");
  q.Data = QDate::currentDate();
  q.Itens = {Item(camiseta, "1", "50")};
  SalvarPedido(SharedConnection(), q);
  // Turning the quote changes its stored version, so the copy in memory has to take over the one
  // returned. Its status is set by hand as well, to agree with the row, before the save below.
  q.Versao = VirarPedidoVenda(SharedConnection(), q.Id);
  q.Status = QStringLiteral("aberto");
  q.Observacao = QStringLiteral("ok");
  EXPECT_NO_THROW(SalvarPedido(SharedConnection(), q));
}

namespace {

// Builds the authority's answer to a cancel event. The outer code 128 says that the batch was
// processed; ACode goes into the inner event and is the one that decides: 135 for a registered
// cancel, 501 for a refusal in the tests below.
QByteArray PedEvento(int ACode, const char* AMotivo) {
  return FakeAuthority::Soap(
      "<retEnvEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><idLote>1</idLote><tpAmb>2</tpAmb>"
      "<verAplic>FAKE</verAplic><cOrgao>35</cOrgao><cStat>128</cStat><xMotivo>Lote de evento processado</xMotivo>"
      "<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><cStat>" +
      QByteArray::number(ACode) + "</cStat><xMotivo>" + QByteArray(AMotivo) +
      "</xMotivo><tpEvento>110111</tpEvento><nProt>135000000009999</nProt></infEvento></retEvento></retEnvEvento>");
}

// The shop issuing for real against a fake authority on this machine, with
// a throw-away certificate; back to simulation afterwards.
class PedidoNotaReal : public PedidoOps {
 protected:
  // The configuration and the timeout are global to the process, so both are saved before they are
  // changed. The endpoint override sends the program's calls to the fake server of this test.
  void SetUp() override {
    PedidoOps::SetUp();
    salvo = ErpConfig();
    tempo = TErpFiscalLocal::TimeoutMs;
    // Short enough for the case without an answer to fail quickly: the fake authority holds that
    // reply for 2000 ms, well past these 800.
    TErpFiscalLocal::TimeoutMs = 800;
    ErpConfig().FiscalChave = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    // Static, so the certificate is made for the first test and used again by the later ones,
    // while its import is repeated for each.
    static const TestCertificate cert =
        MakeTestCertificate(TestOutputDir(QStringLiteral("pedido-cert")), QStringLiteral("12345678000195"));
    ImportCertificate(SharedConnection(), cert.pfxPath, cert.password);
    DbExec(QStringLiteral("update empresa set fiscal_modo = 'local'"));
    SetSefazEndpointOverride(fake.BaseUrl());
  }
  // Undoes SetUp roughly backwards and leaves the base class for last. The mode is a row in the
  // database the suite shares, so it has to be set back explicitly.
  void TearDown() override {
    SetSefazEndpointOverride(QString());
    DbExec(QStringLiteral("update empresa set fiscal_modo = 'simulacao'"));
    TErpFiscalLocal::TimeoutMs = tempo;
    ErpConfig() = salvo;
    PedidoOps::TearDown();
  }

  // Approves whatever it is sent. The access key is taken from the request, because the answer
  // must name the very note that was submitted.
  static FakeAuthority::Reply Autoriza(const FakeAuthority::Request& r) {
    return {200, FakeAuthority::Autorizacao(FakeAuthority::KeyOf(r.body), 100, QStringLiteral("Autorizado o uso da NF-e"),
                                            QStringLiteral("135000000000001"))};
  }

  // An order of 3 instalments, invoiced with its NF-e authorised.
  TPedido Faturado(TErpFiscalResult& ANota) {
    // Set again on each call, since an earlier round of the caller's loop may have left a handler
    // that answers cancel events. A caller therefore installs its own handler after this method,
    // not before.
    fake.SetHandler(Autoriza);
    const TPedido p = Venda(maria, crediario, 3);
    FaturarPedidoVenda(SharedConnection(), p.Id);
    ANota = EmitirNFePedido(SharedConnection(), p.Id);
    // EXPECT and not ASSERT, because an ASSERT needs a function that returns void.
    EXPECT_EQ(ANota.Status, QStringLiteral("autorizada")) << ANota.Mensagem.toStdString();
    return p;
  }

  static QString NotaStatus(int64_t ADoc) {
    return DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :id"), {LPed(ADoc)});
  }
  static int64_t Abertos(int64_t AId) {
    return Count(QStringLiteral("select count(*) from titulo where origem = 'pedido_venda' and origem_id = :id "
                                "and status = 'aberto'"),
                 AId);
  }

  TErpConfig salvo;
  int tempo = 0;
  // GoogleTest makes a new fixture object for each test, so each gets its own server with an empty
  // list of requests. It starts with the approving handler and must be running before SetUp asks
  // for its address.
  FakeAuthority fake{Autoriza};
};

}  // namespace

// The note goes first: when the authority refuses its cancel (past the
// deadline), does not answer in time or cannot be reached, nothing of the
// order moves and the message says why.
TEST_F(PedidoNotaReal, ANoteThatCannotBeCancelledLeavesTheOrderAsItWas) {
  // Three ways for the cancel to fail: a clear refusal, a reply held for 2000 ms and an address
  // that does not answer. The last two end in the same message, as the station cannot know in
  // either case what became of its request.
  struct Case {
    const char* what;
    FakeAuthority::Reply reply;
    bool alcancavel;
    const char* motivo;
  } cases[] = {
      {"fora do prazo", {200, PedEvento(501, "Rejeicao: Prazo de cancelamento superior ao previsto na Legislacao")}, true,
       "Cancelamento recusado (501): Rejeicao: Prazo de cancelamento superior ao previsto na Legislacao"},
      {"sem resposta a tempo", {200, PedEvento(135, "Evento registrado"), 2000}, true, "Sem comunicação com a SEFAZ"},
      {"fora do ar", {}, false, "Sem comunicação com a SEFAZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TErpFiscalResult nota;
    const TPedido p = Faturado(nota);
    const Money estoque = Saldo("produto", camiseta);
    const int64_t audit = DbScalarInt(QStringLiteral("select count(*) from auditoria where acao = 'pedido.cancelar'"), {}, 0);
    // Captures the case by reference, which is fine because the next round replaces the handler,
    // in Faturado, before it sends anything.
    fake.SetHandler([&](const FakeAuthority::Request&) { return c.reply; });
    // Port 1 of this machine, where nothing is expected to listen, so the connection fails at once
    // instead of running into the timeout.
    if (!c.alcancavel) SetSefazEndpointOverride(QStringLiteral("http://127.0.0.1:1/ws"));
    QString erro;
    try {
      CancelarPedidoGravado(*NewConnection(), pkVenda, p.Id);
    } catch (const EPedido& e) {
      erro = e.Message();
    }
    // Put back before the checks, because the next round begins by authorising a new note and
    // needs the fake authority again.
    SetSefazEndpointOverride(fake.BaseUrl());
    // The start and the end of the message are compared separately, which leaves room between them
    // for details of the failed connection.
    const QString inicio = QStringLiteral("A NF-e nº %1 de Pedido de venda nº %2 não foi cancelada: %3")
                               .arg(nota.Numero)
                               .arg(p.Numero)
                               .arg(QString::fromUtf8(c.motivo));
    EXPECT_TRUE(erro.startsWith(inicio)) << erro.toStdString();
    EXPECT_TRUE(erro.endsWith(QStringLiteral(". O pedido continua faturado; nada foi alterado."))) << erro.toStdString();
    EXPECT_EQ(Status(pkVenda, p.Id), QStringLiteral("faturado"));
    EXPECT_EQ(NotaStatus(nota.DocumentoId), QStringLiteral("autorizada"));
    EXPECT_EQ(Saldo("produto", camiseta), estoque);
    // Three open instalments, a status still invoiced and no reversal movements: the attempt
    // stopped before the first change to the order.
    EXPECT_EQ(Abertos(p.Id), 3);
    EXPECT_EQ(Movs("devolucao", p.Id), 0);
    EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from auditoria where acao = 'pedido.cancelar'"), {}, 0), audit);
  }
}

// Accepted: the note and then the order. A station that died between the
// two leaves the note cancelled and the order invoiced; the next attempt, at
// any station, finishes the order without asking the authority again.
TEST_F(PedidoNotaReal, TheOrderMovesOnlyOnceItsNoteIsCancelled) {
  {
    TErpFiscalResult nota;
    const TPedido p = Faturado(nota);
    const Money estoque = Saldo("produto", camiseta);
    fake.SetHandler([](const FakeAuthority::Request&) {
      return FakeAuthority::Reply{200, PedEvento(135, "Evento registrado e vinculado a NF-e")};
    });
    // Counted after Faturado, whose authorisation has already used the server. One request more
    // means that the cancel event was sent once and not repeated.
    const size_t antes = fake.Requests().size();
    const TPedidoResumo r = CancelarPedidoGravado(*NewConnection(), pkVenda, p.Id);
    EXPECT_TRUE(r.NotaCancelada);
    EXPECT_EQ(fake.Requests().size(), antes + 1);
    EXPECT_EQ(NotaStatus(nota.DocumentoId), QStringLiteral("cancelada"));
    EXPECT_EQ(Status(pkVenda, p.Id), QStringLiteral("cancelado"));
    EXPECT_EQ(Saldo("produto", camiseta), estoque + MPed("2"));
    EXPECT_EQ(Abertos(p.Id), 0);
  }
  {
    TErpFiscalResult nota;
    const TPedido p = Faturado(nota);
    const Money estoque = Saldo("produto", camiseta);
    fake.SetHandler([](const FakeAuthority::Request&) {
      return FakeAuthority::Reply{200, PedEvento(135, "Evento registrado e vinculado a NF-e")};
    });
    {
      // The station that died: its note's cancel went through, then nothing.
      auto morta = NewConnection();
      // Cancels the note through the fiscal layer directly and so skips the order, which is the
      // state a station leaves when it stops between the two steps. The connection closes at the
      // end of the block, as that station's would.
      ASSERT_TRUE(NewFiscal(*morta)->Cancelar(nota.DocumentoId, QStringLiteral("Cancelamento do pedido de venda")).Ok);
    }
    EXPECT_EQ(Status(pkVenda, p.Id), QStringLiteral("faturado"));
    const size_t antes = fake.Requests().size();
    const TPedidoResumo r = CancelarPedidoGravado(*NewConnection(), pkVenda, p.Id);
    // NotaCancelada tells whether this call cancelled the note, not whether the note is cancelled.
    // Here it had been done before, so the flag is false and the request count stays the same.
    EXPECT_FALSE(r.NotaCancelada);
    EXPECT_EQ(fake.Requests().size(), antes);
    EXPECT_EQ(Status(pkVenda, p.Id), QStringLiteral("cancelado"));
    EXPECT_EQ(Saldo("produto", camiseta), estoque + MPed("2"));
    EXPECT_EQ(Abertos(p.Id), 0);
  }
}

namespace {

// The order's return voucher of R$ 45,80, as the exchanges page issues it.
QString ValeDoPedido(int64_t APedido) {
  // Built from the order's id, so each order of the suite gets a voucher code of its own.
  const QString codigo = QStringLiteral("VTP%1").arg(APedido);
  // The balance is not set here and is left to the database; GastarNaLoja depends on it being at
  // least the 45.8 of the voucher.
  DbExec(QStringLiteral("insert into vale_troca (codigo, valor, pedido_venda_id, origem) values (:c, 45.8, :p, 'troca')"),
         {codigo, LPed(APedido)});
  return codigo;
}

// A till working on the store database spends the voucher whole, as its
// closing does; the refusal's text, or empty.
QString GastarNaLoja(PgConnection& AConn, const QString& ACodigo) {
  try {
    // Sale and voucher use share one transaction. When the second insert finds no active voucher
    // with enough balance it affects no row, and the exception then takes the sale back too, so a
    // failed spend leaves no sale without payment.
    RunInTransaction(AConn, [&] {
      const QVariant venda = AConn.Scalar(QStringLiteral("insert into venda (pdv, operador_id, status, total) select 0, id, "
                                                         "'finalizada', 45.8 from usuario where login = 'admin' returning id"));
      if (AConn.Exec(QStringLiteral("insert into vale_uso (vale_id, venda_id, valor) select id, :v, 45.8 from vale_troca "
                                    "where codigo = :c and status = 'ativo' and saldo >= 45.8 for update"),
                     {venda, ACodigo}) != 1)
        throw EPedido(QStringLiteral("sem saldo"));
    });
  } catch (const std::exception& e) {
    // Covers both kinds of refusal, the "sem saldo" thrown above and an error raised by the
    // database, such as the one for a held voucher.
    return UserErrorText(e);
  }
  return {};
}

}  // namespace

// The authority takes its time over the note's cancel and the order's return
// voucher is spent meanwhile. A spend that comes first stops the cancel with
// nothing asked; once the cancel holds the voucher, a till on the store
// database is refused with the order named; a till pushing a sale it made
// offline is a fact: it lands, the note is gone, and the order stays invoiced
// with a way forward (a new NF-e). An authority that refuses lifts the hold.
TEST_F(PedidoNotaReal, AVoucherSpentWhileTheNoteIsCancelledIsHeldOrToldTheTruth) {
  {
    // Roles belong to the whole server and outlive the test database, so a role left by an earlier
    // run is accepted instead of failing.
    auto su = PgConnection::Connect(ServerParams());
    su->ExecScript(QStringLiteral(
        "do $$ begin create role lojaflux_pdv nologin; exception when duplicate_object then null; end $$;"
        "do $$ begin create role lojaflux_caixa_pedido login password 'caixa-pedido-123' in role lojaflux_pdv; "
        "exception when duplicate_object then null; end $$;"));
  }
  DbExec(QStringLiteral("select sync_concede_papel('lojaflux_pdv')"));
  // Ties till 1 to the login created above. The offline sale below is pushed under that login and
  // carries the same till number.
  DbExec(QStringLiteral("insert into sync_pdv_papel (pdv, papel) values (1, 'lojaflux_caixa_pedido') on conflict do nothing"));
  PgConnectParams tp = RoleParams(DatabaseName());
  tp.user = QStringLiteral("lojaflux_caixa_pedido");
  tp.password = QStringLiteral("caixa-pedido-123");
  auto caixa = PgConnection::Connect(tp);
  // The store's till has its own connection, because the spend happens while the cancel is still
  // busy on another one.
  auto loja = NewConnection();
  // Raised before each offline sale, which brings its own id instead of letting the database
  // assign one.
  int64_t push = 1000000000000 + 500;

  // Says who spends the voucher and when: before the cancel, from the store's till during it, or
  // from an offline till during it. In the last case the store's till tries during a cancel that
  // the authority then refuses.
  enum Quem { Antes, Loja, CaixaOffline, Recusa };
  struct Case {
    const char* what;
    Quem quem;
  } cases[] = {{"gasto antes", Antes}, {"caixa da loja durante", Loja}, {"caixa offline durante", CaixaOffline},
               {"SEFAZ recusa", Recusa}};
  const auto aceita = [](const FakeAuthority::Request&) {
    return FakeAuthority::Reply{200, PedEvento(135, "Evento registrado e vinculado a NF-e")};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TErpFiscalResult nota;
    const TPedido p = Faturado(nota);
    const QString codigo = ValeDoPedido(p.Id);
    const Money estoque = Saldo("produto", camiseta);
    const QString retido = QStringLiteral("O vale-troca %1 está retido: o pedido de venda nº %2 está sendo cancelado. "
                                          "Use outra forma de pagamento.")
                               .arg(codigo)
                               .arg(p.Numero);
    // The dash means that no spend was tried. An empty text would mean one that succeeded, so
    // without this a handler that was not called would pass for a successful spend.
    QString durante = QStringLiteral("-");
    if (c.quem == Antes) {
      ASSERT_EQ(GastarNaLoja(*loja, codigo), QString());
    }
    // Taken after the note was authorised, so that an unchanged count proves the cancel stopped
    // before it asked the authority.
    const size_t pedidos = fake.Requests().size();
    // The handler is the window between asking and being answered: the cancel cannot go on until
    // it returns. Spending here sets the order of events without sleeps, and the reply is chosen
    // afterwards.
    fake.SetHandler([&](const FakeAuthority::Request& ARequest) {
      // The spend, on connections of their own, while the authority answers.
      if (c.quem == CaixaOffline) {
        ++push;
        // The sale is put in place first over the store's connection, as the voucher use pushed
        // next refers to it by id.
        loja->Exec(QStringLiteral("insert into venda (id, pdv, operador_id, status, total) select :id, 1, id, "
                                  "'finalizada', 45.8 from usuario where login = 'admin'"),
                   {LPed(push)});
        try {
          // Unlike the store's till, this insert does not ask for an active voucher or a
          // sufficient balance: the goods have already left, so it reports a use and does not
          // request one.
          caixa->Exec(QStringLiteral("insert into public.vale_uso (id, vale_id, venda_id, valor) select :id, id, :id2, "
                                     "45.8 from public.vale_troca where codigo = :c"),
                      {LPed(push), LPed(push), codigo});
          durante.clear();
        } catch (const std::exception& e) {
          durante = UserErrorText(e);
        }
      } else if (c.quem != Antes) {
        durante = GastarNaLoja(*loja, codigo);
      }
      return c.quem == Recusa
                 ? FakeAuthority::Reply{200, PedEvento(501, "Rejeicao: Prazo de cancelamento superior ao previsto")}
                 : aceita(ARequest);
    });
    QString erro;
    try {
      CancelarPedidoGravado(*NewConnection(), pkVenda, p.Id);
    } catch (const EPedido& e) {
      erro = e.Message();
    }
    // Status, balance and whether the hold is gone, in one text. Each case below ends in "true",
    // so no outcome leaves the voucher held.
    const QString vale = DbScalarStr(QStringLiteral("select status || ' ' || saldo || ' ' || (retido_em is null) "
                                                    "from vale_troca where codigo = :c"),
                                     {codigo});
    switch (c.quem) {
      case Antes:
        EXPECT_EQ(fake.Requests().size(), pedidos);  // the authority was not asked
        EXPECT_TRUE(erro.endsWith(QStringLiteral("já foi usado em R$ 45,80 de R$ 45,80 (saldo R$ 0,00). Nada foi alterado.")))
            << erro.toStdString();
        EXPECT_EQ(NotaStatus(nota.DocumentoId), QStringLiteral("autorizada"));
        EXPECT_EQ(Status(pkVenda, p.Id), QStringLiteral("faturado"));
        EXPECT_EQ(vale, QStringLiteral("usado 0.0000 true"));
        break;
      case Loja:
        // The store's till was refused with the message that names the order, so the cancel could
        // finish and take the voucher with it.
        EXPECT_EQ(durante, retido);
        EXPECT_EQ(erro, QString());
        EXPECT_EQ(NotaStatus(nota.DocumentoId), QStringLiteral("cancelada"));
        EXPECT_EQ(Status(pkVenda, p.Id), QStringLiteral("cancelado"));
        EXPECT_EQ(Saldo("produto", camiseta), estoque + MPed("2"));
        EXPECT_EQ(vale, QStringLiteral("cancelado 0.0000 true"));
        break;
      case CaixaOffline: {
        // The push was accepted despite the hold. The authority had by then cancelled the note,
        // which cannot be taken back, so the order keeps its stock movements and its three open
        // instalments, and the error tells the user what to do next.
        EXPECT_EQ(durante, QString());
        EXPECT_EQ(erro, QStringLiteral("A NF-e nº %1 de Pedido de venda nº %2 foi cancelada, mas o pedido continua "
                                       "faturado: o vale-troca %3 de uma devolução dele foi usado em R$ 45,80 de R$ 45,80 "
                                       "enquanto a nota era cancelada. O estoque e as parcelas ficaram como estavam; "
                                       "emita uma nova NF-e para ele (“Emitir NF-e”).")
                            .arg(nota.Numero)
                            .arg(p.Numero)
                            .arg(codigo));
        EXPECT_EQ(NotaStatus(nota.DocumentoId), QStringLiteral("cancelada"));
        EXPECT_EQ(Status(pkVenda, p.Id), QStringLiteral("faturado"));
        EXPECT_EQ(Abertos(p.Id), 3);
        EXPECT_EQ(Saldo("produto", camiseta), estoque);
        EXPECT_EQ(vale, QStringLiteral("usado 0.0000 true"));
        // Cancelling again says so; the way forward is a new note for the order.
        try {
          CancelarPedidoGravado(*NewConnection(), pkVenda, p.Id);
        } catch (const EPedido& e) {
          erro = e.Message();
        }
        // If the second cancel did not throw, erro would still hold the first message, which lacks
        // this sentence, and the check would fail.
        EXPECT_TRUE(erro.endsWith(QStringLiteral("A NF-e nº %1 dele já está cancelada: emita uma nova NF-e para ele "
                                                 "(“Emitir NF-e”).")
                                      .arg(nota.Numero)))
            << erro.toStdString();
        // The handler in place would spend the voucher again and answer with an event reply, so
        // the approving one has to return before a new note is sent.
        fake.SetHandler(Autoriza);
        const TErpFiscalResult nova = EmitirNFePedido(SharedConnection(), p.Id);
        EXPECT_EQ(nova.Status, QStringLiteral("autorizada")) << nova.Mensagem.toStdString();
        // A cancelled number is not used again; the order gets a new note and points at it from
        // then on.
        EXPECT_NE(nova.Numero, nota.Numero);
        EXPECT_EQ(ResumoPedido(SharedConnection(), pkVenda, p.Id).DocId, nova.DocumentoId);
        break;
      }
      case Recusa:
        EXPECT_EQ(durante, retido);
        EXPECT_TRUE(erro.contains(QStringLiteral("não foi cancelada"))) << erro.toStdString();
        EXPECT_EQ(NotaStatus(nota.DocumentoId), QStringLiteral("autorizada"));
        EXPECT_EQ(Status(pkVenda, p.Id), QStringLiteral("faturado"));
        EXPECT_EQ(vale, QStringLiteral("ativo 45.8000 true"));
        // Proved by a real spend and not just by the empty hold column: the same till that was
        // refused a moment ago now gets the voucher's 45.80.
        EXPECT_EQ(GastarNaLoja(*loja, codigo), QString());  // the hold was lifted
        break;
    }
  }
}

// A discount above the till's 5 % of the lines before their discounts needs
// a manager when a salesperson saves it (once: the same discount saved again
// asks no one) and when the order is invoiced; the lines' discounts count
// with the order's own. Each writes its audit row with the manager.
TEST_F(PedidoOps, ADiscountAboveFivePercentAnswersToAManagerOnSavingAndInvoicing) {
  // Exactly 5 % is still allowed: of 230 that is 11.50, and one cent more is above it. With a
  // gross of zero no discount passes, but any discount at all is above the limit.
  struct Limite {
    const char *desconto, *bruto;
    bool acima;
  } limites[] = {{"11.50", "230", false}, {"11.51", "230", true}, {"0", "0", false}, {"0.01", "0", true}};
  for (const Limite& l : limites)
    EXPECT_EQ(PedidoDescontoAcimaDoLimite(MPed(l.desconto), MPed(l.bruto)), l.acima) << l.desconto << " " << l.bruto;

  const int64_t gerente = DbScalarInt(
      QStringLiteral("insert into usuario (nome, login, perfil) values ('Gerente', 'gerente.desconto', 'gerente') "
                     "returning id"),
      {}, 0);
  // Looks for the order's text either alone or followed by a colon, so number 1 does not also
  // match number 12. The rows come back joined in order of id as "manager value", which shows a
  // second row for the same order at once.
  const auto auditoria = [](const char* AAcao, int ANumero) {
    return DbScalarStr(QStringLiteral("select string_agg(coalesce(supervisor_id, 0) || ' ' || coalesce(valor, 0), ',' "
                                      "order by id) from auditoria where acao = :a and (detalhe = :d or detalhe like :d2)"),
                       {QString::fromLatin1(AAcao), QStringLiteral("Pedido de venda nº %1").arg(ANumero),
                        QStringLiteral("Pedido de venda nº %1:%").arg(ANumero)});
  };
  TPedido p = Venda(maria, crediario, 1);  // 230 before discounts, 5 off
  // Changed after Venda has stored the order as admin; from here on the saves are a salesperson's.
  TErpSession::User.Perfil = QStringLiteral("vendedor");
  p.Desconto = MPed("11.50");
  EXPECT_FALSE(PedidoSalvarPedeGerente(SharedConnection(), p));
  SalvarPedido(SharedConnection(), p);
  // Above the limit: by the order's discount, or by a line's.
  for (const char* linha : {"0", "20"}) {
    SCOPED_TRACE(linha);
    // Each round works on a copy, so p keeps its own discount and a version that can still be
    // saved once the refusals are done.
    TPedido q = p;
    // The round with "0" puts 11.51 on the order itself. The round with "20" clears the order's
    // discount and gives 20 on the shirts' line, which is above the limit of 11.50 on its own.
    q.Desconto = *linha == '0' ? MPed("11.51") : Money();
    q.Itens[0].Desconto = MPed(linha);
    EXPECT_TRUE(PedidoSalvarPedeGerente(SharedConnection(), q));
    try {
      SalvarPedido(SharedConnection(), q);
      ADD_FAILURE() << "saved without a manager";
    } catch (const EPedido& e) {
      EXPECT_EQ(e.Message(), kPedidoDescontoGerente);
    }
    EXPECT_EQ(CarregarPedido(SharedConnection(), pkVenda, p.Id).Desconto, MPed("11.50"));
  }
  p.Desconto = MPed("11.51");
  // The manager's id comes as an argument while the session stays the salesperson's. The audit row
  // records that id and the discount of 11.51.
  SalvarPedido(SharedConnection(), p, gerente);
  EXPECT_EQ(auditoria("pedido.desconto", p.Numero), QStringLiteral("%1 11.5100").arg(gerente));
  p.Observacao = QStringLiteral("entregar de manhã");
  // The stored order already has this discount, so changing the note asks for nobody, and the
  // audit text below still shows the single row from before.
  EXPECT_FALSE(PedidoSalvarPedeGerente(SharedConnection(), p));
  SalvarPedido(SharedConnection(), p);
  EXPECT_EQ(auditoria("pedido.desconto", p.Numero), QStringLiteral("%1 11.5100").arg(gerente));

  // Approval given on saving does not carry over to the invoicing, which asks again. The refused
  // attempt must leave the order open and its stock untouched.
  EXPECT_TRUE(PedidoFaturarPedeGerente(SharedConnection(), p.Id));
  EXPECT_THROW(FaturarPedidoVenda(SharedConnection(), p.Id), EPedido);
  EXPECT_EQ(Status(pkVenda, p.Id), QStringLiteral("aberto"));
  EXPECT_EQ(Movs("venda", p.Id), 0);
  FaturarPedidoVenda(SharedConnection(), p.Id, {}, gerente);
  EXPECT_EQ(Status(pkVenda, p.Id), QStringLiteral("faturado"));
  // This audit row carries the order's total, 230 − 11.51 = 218.49, where the one for the save
  // carries the discount.
  EXPECT_EQ(auditoria("pedido.faturar", p.Numero), QStringLiteral("%1 218.4900").arg(gerente));

  // A manager answers for himself.
  TErpSession::User.Perfil = QStringLiteral("gerente");
  TErpSession::User.Id = gerente;
  TPedido g = Venda(maria, crediario, 1);
  g.Desconto = MPed("100");
  EXPECT_FALSE(PedidoSalvarPedeGerente(SharedConnection(), g));
  SalvarPedido(SharedConnection(), g);
  // No manager was passed, yet the row names one: the logged-in manager is recorded as his own
  // supervisor. The earlier save with a discount of 5 was below the limit and wrote no row.
  EXPECT_EQ(auditoria("pedido.desconto", g.Numero), QStringLiteral("%1 100.0000").arg(gerente));
}

// Cancelling a note from "Notas emitidas" takes what it belongs to along: an
// order's note goes through the order's own cancel (stock back, what the
// customer paid recorded as owed to him); a till's sale is cancelled after
// its NFC-e (stock back, its receivables cancelled), also when its note was
// cancelled earlier and the sale was left behind.
TEST_F(PedidoOps, CancellingANoteFromTheNotesPageCancelsWhatItBelongsTo) {
  ScreenTestMode = true;  // confirmations answer yes
  // The flag is global, so a destructor turns it off again even when an ASSERT leaves the test
  // early.
  struct Reset {
    ~Reset() { ScreenTestMode = false; }
  } reset;
  TToastLog toasts;
  TDocumentosPage page(nullptr);

  const TPedido p = Venda(maria, pix, 1);  // paid at once: R$ 225,00
  FaturarPedidoVenda(SharedConnection(), p.Id);
  const TErpFiscalResult nfe = EmitirNFePedido(SharedConnection(), p.Id);
  ASSERT_TRUE(nfe.Ok) << nfe.Mensagem.toStdString();
  const Money estoque = Saldo("produto", camiseta);
  // The page starts from the document's id and has to find out by itself that an order stands
  // behind it.
  page.Cancelar(nfe.DocumentoId);
  EXPECT_EQ(toasts.Errors, QStringList());
  // value(0) gives an empty text when no message was logged, so a missing toast fails the
  // comparison instead of reading past the end.
  EXPECT_EQ(toasts.Ok.value(0), QStringLiteral("Pedido nº %1 cancelado com a NF-e; R$ 225,00 a devolver ao cliente, "
                                               "lançado em contas a pagar")
                                    .arg(p.Numero));
  EXPECT_EQ(Status(pkVenda, p.Id), QStringLiteral("cancelado"));
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :id"), {LPed(nfe.DocumentoId)}),
            QStringLiteral("cancelada"));
  EXPECT_EQ(Saldo("produto", camiseta), estoque + MPed("2"));
  // What was paid becomes a payable of its own, with a separate origin, so the paid title of the
  // sale stays as a record of the money received.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select tipo || ' ' || valor || ' ' || status || ' ' || pessoa_id from titulo "
                                       "where origem = 'devolucao-pedido' and origem_id = :id"),
                        {LPed(p.Id)}),
            QStringLiteral("P 225.0000 aberto %1").arg(maria));

  for (bool notaAntes : {false, true}) {
    SCOPED_TRACE(notaAntes);
    toasts.Ok.clear();
    // The second sale was paid R$ 150,00 in Pix with R$ 20,00 of change, the rest on credit of which R$ 30,00
    // was paid since: R$ 160,00 goes back.
    const int64_t venda = DbScalarInt(QStringLiteral("insert into venda (pdv, operador_id, status, total, cliente_id, troco) "
                                                     "values (1, :u, 'finalizada', 100, :c, :t) returning id"),
                                      {LPed(admin), LPed(maria), notaAntes ? 20 : 0}, 0);
    // Money back is the Pix payment less the change, 150 − 20 = 130, plus the 30 paid since on the
    // second instalment, which makes 160. What is still owed on credit was not received and is not
    // returned.
    if (notaAntes)
      DbExec(QStringLiteral("insert into venda_pagamento (venda_id, forma_pagamento_id, valor) "
                            "select :v, f.id, case f.tipo when 'pix' then 150 else 100 end "
                            "from forma_pagamento f where f.id in (:pix, :cred)"),
             {LPed(venda), LPed(pix), LPed(crediario)});
    DbExec(QStringLiteral("insert into estoque_mov (produto_id, tipo, origem, origem_id, quantidade) "
                          "values (:p, 'S', 'pdv', :v, 2)"),
           {LPed(camiseta), LPed(venda)});
    DbExec(QStringLiteral("insert into titulo (tipo, pessoa_id, origem, origem_id, descricao, parcela, vencimento, valor, "
                          "valor_pago) values ('R', :c, 'venda', :v, 'Venda PDV', '1/2', current_date + 30, 50, 0), "
                          "('R', :c, 'venda', :v, 'Venda PDV', '2/2', current_date + 60, 50, :pago)"),
           {LPed(maria), LPed(venda), notaAntes ? 30 : 0});
    // The number depends on the round, 700 and then 701, so the two documents of the same model
    // and series do not collide.
    const int64_t doc = DbScalarInt(
        QStringLiteral("insert into documento_fiscal (modelo, serie, numero, status, origem, origem_id, valor) "
                       "values ('65', 1, 700 + :n, :s, 'venda', :v, 100) returning id"),
        {notaAntes ? 1 : 0, notaAntes ? QStringLiteral("cancelada") : QStringLiteral("simulada"), LPed(venda)}, 0);
    // Read after the sale's movement was inserted, so the +2 below is what the cancel gives back.
    const Money antes = Saldo("produto", camiseta);
    // A note that is already cancelled goes through Cancelar, which then has just the sale left to
    // finish; a valid one goes through CancelarCom, which takes the reason as text.
    if (notaAntes) page.Cancelar(doc);
    else page.CancelarCom(doc, QStringLiteral("Cliente desistiu da compra"));
    EXPECT_EQ(toasts.Errors, QStringList());
    EXPECT_EQ(toasts.Ok.value(0), QStringLiteral("NFC-e e venda nº %1 canceladas; a mercadoria voltou ao estoque%2")
                                      .arg(DbScalarInt(QStringLiteral("select numero from venda where id = :v"),
                                                       {LPed(venda)}, 0))
                                      .arg(notaAntes ? QStringLiteral("; R$ 160,00 a devolver ao cliente, lançado em "
                                                                      "contas a pagar")
                                                     : QString()));
    // In the first round nothing had been paid, so there is no such title: string_agg over no rows
    // gives null, which is read as an empty text.
    EXPECT_EQ(DbScalarStr(QStringLiteral("select string_agg(tipo || ' ' || valor || ' ' || status || ' ' || pessoa_id, "
                                         "',') from titulo where origem = 'devolucao-venda' and origem_id = :id"),
                          {LPed(venda)}),
              notaAntes ? QStringLiteral("P 160.0000 aberto %1").arg(maria) : QString());
    EXPECT_EQ(DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :id"), {LPed(doc)}),
              QStringLiteral("cancelada"));
    EXPECT_EQ(DbScalarStr(QStringLiteral("select status from venda where id = :v"), {LPed(venda)}),
              QStringLiteral("cancelada"));
    EXPECT_EQ(Saldo("produto", camiseta), antes + MPed("2"));
    EXPECT_EQ(DbScalarStr(QStringLiteral("select status from titulo where origem = 'venda' and origem_id = :v "
                                         "and parcela = '1/2'"),
                          {LPed(venda)}),
              QStringLiteral("cancelado"));
    // Once: the sale is cancelled, a second attempt changes nothing.
    EXPECT_THROW(CancelarVendaDaNota(SharedConnection(), venda), Exception);
    // The refused repeat must not put the two shirts back a second time.
    EXPECT_EQ(Saldo("produto", camiseta), antes + MPed("2"));
  }
}
