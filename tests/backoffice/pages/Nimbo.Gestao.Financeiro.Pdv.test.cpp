// The back office's finance pages over what the point of sale's own code
// wrote to the same database.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <memory>

#include "Erp.Audit.h"
#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Nimbo.Gestao.Financeiro.h"
#include "Pdv.Sale.h"
#include "TestDb.h"
#include "UI.DataTable.h"
#include "UI.Modal.h"
#include "UI.Stat.h"
#include "UI.Toast.h"

namespace {

// Takes amounts with a decimal point, as in "0.5"; text read from the grid, such as "90,00", goes
// through ParseMoney instead.
Money PdvM(const char* AText) { return Money::Parse(QString::fromLatin1(AText)); }
QVariant PdvV(int64_t AId) { return QVariant::fromValue<qlonglong>(AId); }

// The stored row of the grid whose row id is AId; -1 when absent.
int PdvRowOf(const TErpGridPage& APage, int64_t AId) {
  for (int r = 0; r < APage.Table()->MemRowCount(); ++r)
    if (APage.RowIdAt(r) == AId) return r;
  return -1;
}

// Starts each test with empty till tables, a new operator, one product priced at 30 and three
// payment forms: cash, card and store credit. The till and the pages under test share the session
// and the database, so what TPdvSale writes is what the pages read.
class FinanceiroPdv : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Payment forms are cleared too, so the per-form summaries hold just the three created below
    // and the period cards start from nothing.
    DbExec("truncate auditoria, vale_uso, vale_troca, titulo, estoque_mov, caixa_fechamento, caixa_mov, "
           "venda_pagamento, venda_item, venda, caixa, produto, forma_pagamento cascade");
    // The company record is global and is changed on the next line, so TearDown needs the copy to
    // put it back.
    FSavedEmpresa = TErpSession::Empresa;
    TErpSession::Empresa.Modulos = {QStringLiteral("crediario")};
    TErpSession::User = {};
    // usuario is not among the truncated tables, so the counter keeps the login unique. It is
    // raised here first, and the product code below uses the same value.
    FOperador = DbScalarInt("insert into usuario (nome, login, perfil) values ('Carla', :l, 'caixa') returning id",
                            {QStringLiteral("carla%1").arg(++FCount)}, 0);
    TErpSession::User.Id = FOperador;
    TErpSession::User.Perfil = "gerente";
    auto forma = [](const char* ANome, const char* ATipo, bool ATroco) {
      return DbScalarInt("insert into forma_pagamento (nome, tipo, permite_troco, parcelas_max) values (:n, :t, :tr, 12) "
                         "returning id",
                         {QString::fromUtf8(ANome), QString::fromLatin1(ATipo), ATroco}, 0);
    };
    // Cash is the one form that allows change, which the first sale of the cash session test
    // relies on.
    FDinheiro = forma("Dinheiro PDV", "dinheiro", true);
    FCartao = forma("Cartão PDV", "credito", false);
    FCrediario = forma("Crediário PDV", "crediario", false);
    DbExec("insert into produto (codigo, descricao, preco_venda) values (:c, 'Caderno', 30)",
           {QStringLiteral("CAD%1").arg(FCount)});
    FCodigo = QStringLiteral("CAD%1").arg(FCount);
    ScreenTestMode = true;
    // Another global: it is reset on both sides of a test so that the register of one test is not
    // carried into the next.
    AuditCaixaId = 0;
  }
  void TearDown() override {
    TErpDialog::OnShowing = nullptr;
    ScreenTestMode = false;
    AuditCaixaId = 0;
    TErpSession::Empresa = FSavedEmpresa;
    TErpSession::User = {};
    DbTest::TearDown();
  }
  // Opens a new sale and enters the same product AQtd times, so the total is 30 × AQtd;
  // Vende(sale, 3) makes 90. The sale is left unfinished for the caller to finish or cancel.
  void Vende(TPdvSale& ASale, int AQtd) {
    ASale.NovaVenda();
    for (int i = 0; i < AQtd; ++i) {
      bool need = false;
      TPdvProduto p;
      ASale.AddCode(FCodigo, Money(), need, p);
    }
  }
  // ATipo has to agree with the type the form AForma was created with; nothing here looks it up.
  TPdvPagamento Pag(int64_t AForma, const char* ATipo, const char* AValor) const {
    TPdvPagamento p;
    p.FormaId = AForma;
    p.Tipo = QString::fromLatin1(ATipo);
    p.Valor = PdvM(AValor);
    return p;
  }

  int64_t FOperador = 0, FDinheiro = 0, FCartao = 0, FCrediario = 0;
  QString FCodigo;
  TErpEmpresa FSavedEmpresa;
  // Static, so it goes on counting across tests while the other members start over with each
  // fixture.
  static inline int FCount = 0;
};

}  // namespace

TEST_F(FinanceiroPdv, AStoreCreditSaleIsPaidOnTheCreditPageAndTheTillSellsOnCreditAgain) {
  // A limit of 100 against a product of 30: three units fit, and a fourth no longer does.
  const int64_t cliente =
      DbScalarInt("insert into pessoa (nome, cpf_cnpj, celular, limite_credito, cliente) "
                  "values ('Maria Souza', '52998224725', '11999990000', 100, true) returning id", {}, 0);
  TPdvSale sale(1);
  sale.AbrirCaixa(FOperador, PdvM("0"));
  Vende(sale, 3);
  // Typed with punctuation, while the row stores bare digits; the till has to match the two.
  sale.SetCliente(QStringLiteral("529.982.247-25"));
  sale.Finalizar({Pag(FCrediario, "crediario", "90")}, Money());
  EXPECT_EQ(DbScalarInt("select count(*) from titulo where origem = 'venda' and tipo = 'R' and status = 'aberto' "
                        "and pessoa_id = :p", {PdvV(cliente)}, -1), 1);

  // The till refuses more credit than the limit leaves.
  Vende(sale, 1);
  sale.SetCliente(QStringLiteral("529.982.247-25"));
  // 100 of limit less the 90 just sold on credit.
  EXPECT_EQ(sale.CreditoDisponivel(), PdvM("10"));
  // The refusal must leave the sale open with its item and customer, because the same sale is
  // finished further down.
  EXPECT_THROW(sale.Finalizar({Pag(FCrediario, "crediario", "30")}, Money()), EPdv);

  TCrediarioPage page(nullptr);
  page.resize(1300, 700);
  page.show();
  ASSERT_TRUE(page.WaitLoaded());
  const int row = PdvRowOf(page, cliente);
  // Fatal, since the row is used as an index below and -1 stands for not found.
  ASSERT_GE(row, 0);
  EXPECT_EQ(page.Table()->GetMemCellValue(row, 3), "90,00");
  EXPECT_EQ(page.Table()->GetMemCellValue(row, 1), "(11) 99999-0000");
  EXPECT_EQ(page.Table()->GetMemCellValue(row, 7), "10,00");
  EXPECT_EQ(page.Table()->GetMemCellValue(row, 8), "Em dia");
  // Paying the oldest instalment with its whole balance, as the dialog offers it.
  TErpDialog::OnShowing = [](TUIModal* m) { m->AccItemDoAction(1, TUIAccAction::aaInvoke, {}); };
  // The click runs the whole payment: the hook accepts the dialog with the 90 it offers, and the
  // page then starts to load again, hence the wait before the grid is read.
  page.Table()->OnActionClick(page.Table(), row, 0);
  ASSERT_TRUE(page.WaitLoaded());
  // A customer who owes nothing drops out of the list.
  EXPECT_EQ(PdvRowOf(page, cliente), -1);
  page.Table()->OnActionClick(page.Table(), 0, 0);  // nothing listed: nothing happens

  // The same sale now goes through on credit.
  EXPECT_EQ(sale.CreditoDisponivel(), PdvM("100"));
  // The payment made on the page freed the whole limit, and the till sees it without a new sale or
  // customer entry; 30 now fits into 100.
  sale.Finalizar({Pag(FCrediario, "crediario", "30")}, Money());
  EXPECT_TRUE(sale.Finalizada());
}

TEST_F(FinanceiroPdv, CashSessionFiguresEqualTheSumsOfWhatTheTillWrote) {
  TPdvSale sale(7);
  sale.AbrirCaixa(FOperador, PdvM("100"));
  const int64_t caixa = sale.CaixaId();
  Vende(sale, 1);
  sale.Finalizar({Pag(FDinheiro, "dinheiro", "50")}, PdvM("20"));  // 20,00 change
  Vende(sale, 2);
  // Two units paid by card: 60 that must not reach the drawer's expected cash.
  sale.Finalizar({Pag(FCartao, "credito", "60")}, Money());
  Vende(sale, 1);
  sale.CancelVenda(FOperador);  // counts nowhere
  Vende(sale, 1);
  // One sale split over two forms. Cash taken becomes 50 + 10 = 60, card 60 + 20 = 80, and the
  // finished sales 30 + 60 + 30 = 120.
  sale.Finalizar({Pag(FDinheiro, "dinheiro", "10"), Pag(FCartao, "credito", "20")}, Money());
  sale.NovaVenda();
  // A sangria takes cash out of the drawer and a suprimento puts cash in, so they enter the
  // expected sum with opposite signs.
  sale.Movimento(QStringLiteral("sangria"), PdvM("40"), QStringLiteral("Depósito"), FOperador);
  sale.Movimento(QStringLiteral("suprimento"), PdvM("15"), QStringLiteral("Moedas"), 0);

  // What the drawer should hold, summed here on its own.
  auto sum = [&](const char* ASql) { return DbScalarCurr(QString::fromLatin1(ASql), {PdvV(caixa)}); };
  // Payments store what was handed over, not what was kept: the first sale has 50 for a total of
  // 30. The change therefore has to be subtracted, or the drawer would seem to hold 20 too much.
  const Money esperado =
      sum("select valor_abertura from caixa where id = :c") +
      sum("select coalesce(sum(p.valor), 0) from venda_pagamento p join venda v on v.id = p.venda_id "
          "join forma_pagamento f on f.id = p.forma_pagamento_id "
          "where v.caixa_id = :c and v.status = 'finalizada' and f.tipo = 'dinheiro'") -
      sum("select coalesce(sum(troco), 0) from venda where caixa_id = :c and status = 'finalizada'") +
      sum("select coalesce(sum(valor), 0) from caixa_mov where caixa_id = :c and tipo = 'suprimento'") -
      sum("select coalesce(sum(valor), 0) from caixa_mov where caixa_id = :c and tipo = 'sangria'");
  const Money vendas = sum("select coalesce(sum(total), 0) from venda where caixa_id = :c and status = 'finalizada'");
  EXPECT_EQ(esperado, PdvM("115"));  // 100 + 60 - 20 + 15 - 40

  TCaixasPage page(nullptr);
  page.resize(1500, 700);
  page.show();
  ASSERT_TRUE(page.WaitLoaded());
  int row = PdvRowOf(page, caixa);
  ASSERT_GE(row, 0);
  TUIDataTable* t = page.Table();
  EXPECT_EQ(t->GetMemCellValue(row, 0), "7");
  EXPECT_EQ(t->GetMemCellValue(row, 1), "Carla");
  // Finished sales; the cancelled one is left out.
  EXPECT_EQ(t->GetMemCellValue(row, 5), "3");
  EXPECT_EQ(ParseMoney(t->GetMemCellValue(row, 6), Money()), vendas);
  EXPECT_EQ(ParseMoney(t->GetMemCellValue(row, 7), Money()), esperado);
  // Counted amount and difference stay blank while the register is open, so it can't be mistaken
  // for one counted at zero.
  EXPECT_EQ(t->GetMemCellValue(row, 8), "");
  EXPECT_EQ(t->GetMemCellValue(row, 9), "");
  EXPECT_EQ(t->GetMemCellValue(row, 10), "Aberto");
  EXPECT_EQ(page.StatAbertos()->NumericValue(), 1);
  // An open register: what each form took (also nothing), then the change and the movements.
  t->OnActionClick(t, row, 0);
  EXPECT_EQ(page.ResumoTitulo(), QStringLiteral("Caixa nº %1 — vendas por forma").arg(caixa));
  // The cash line shows the 60 handed over, with the change apart in a block of its own after an
  // empty line. A form that took nothing is still listed.
  for (const QString& line : {QStringLiteral("Dinheiro PDV: R$ 60,00"), QStringLiteral("Cartão PDV: R$ 80,00"),
                              QStringLiteral("Crediário PDV: R$ 0,00"), QStringLiteral("\r\n\r\nTroco dado: R$ 20,00"),
                              QStringLiteral("Sangrias: R$ 40,00"), QStringLiteral("Suprimentos: R$ 15,00")})
    EXPECT_TRUE(page.ResumoTexto().contains(line)) << line.toStdString();

  // Closed with 0,50 less cash than expected; the card slips as the till says.
  std::vector<TPdvFechamentoLinha> contados = sale.Fechamento();
  // The cash line gets 115 - 0.50 = 114.50; the other forms are counted exactly as expected, so
  // the whole difference comes from cash.
  for (TPdvFechamentoLinha& l : contados) l.Contado = l.FormaId == FDinheiro ? l.Esperado - PdvM("0.5") : l.Esperado;
  sale.FecharCaixa(contados);
  page.Reload();
  ASSERT_TRUE(page.WaitLoaded());
  // Looked up again, because a reload may place the register on another row.
  row = PdvRowOf(page, caixa);
  EXPECT_EQ(ParseMoney(t->GetMemCellValue(row, 8), Money()), esperado - PdvM("0.5"));
  // The difference is counted less expected, so missing cash is negative and the state reads
  // "Falta".
  EXPECT_EQ(t->GetMemCellValue(row, 9), "-0,50");
  EXPECT_EQ(t->GetMemCellValue(row, 10), "Falta");
  EXPECT_EQ(page.StatDiferenca()->NumericValue(), -0.5);
  EXPECT_EQ(page.StatDiferenca()->SubText(), QString::fromUtf8("Falta no período"));
  // The same action as before: on a closed register it shows the count by form in place of the
  // sales by form.
  t->OnActionClick(t, row, 0);
  EXPECT_EQ(page.ResumoTitulo(), QStringLiteral("Caixa nº %1 — conferência por forma").arg(caixa));
  EXPECT_TRUE(page.ResumoTexto().contains(QString::fromUtf8("Dinheiro PDV: esperado R$ 115,00 · contado R$ 114,50 · "
                                                            "diferença -R$ 0,50")))
      << page.ResumoTexto().toStdString();

  // A second register counted to the cent, and one closed without a count.
  TPdvSale outra(8);
  // Expected cash here is 20 + 30 = 50, and the count below repeats the expected amounts, so no
  // difference is left.
  outra.AbrirCaixa(FOperador, PdvM("20"));
  const int64_t conferido = outra.CaixaId();
  Vende(outra, 1);
  outra.Finalizar({Pag(FDinheiro, "dinheiro", "30")}, Money());
  outra.NovaVenda();
  contados = outra.Fechamento();
  for (TPdvFechamentoLinha& l : contados) l.Contado = l.Esperado;
  outra.FecharCaixa(contados);
  // Inserted directly with status 'fechado' and no closing lines. It must read as not counted
  // rather than as counted without a difference.
  const int64_t semContagem = DbScalarInt(
      "insert into caixa (pdv, operador_id, status, fechado_em) values (9, :o, 'fechado', now()) returning id",
      {PdvV(FOperador)}, 0);
  page.Reload();
  ASSERT_TRUE(page.WaitLoaded());
  EXPECT_EQ(t->GetMemCellValue(PdvRowOf(page, conferido), 10), "Conferido");
  EXPECT_EQ(t->GetMemCellValue(PdvRowOf(page, semContagem), 10), QString::fromUtf8("Sem conferência"));
  EXPECT_EQ(page.StatAbertos()->NumericValue(), 0);
  // 120 from the first register and 30 from the second; the third sold nothing.
  EXPECT_EQ(page.StatVendas()->NumericValue(), 120 + 30);
}
