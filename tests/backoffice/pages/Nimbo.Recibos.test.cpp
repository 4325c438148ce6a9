/*
 * Checks the page that lists finalised point-of-sale coupons, with its detail panel and its NFC-e
 * actions, against a real test database. One set of sales is written once for the suite, and the
 * tests reach those rows through static ids. They drive the page by direct calls such as Reload,
 * LoadDetail and EmitirNfce as well as by simulated clicks and keys, then read back captions,
 * cells and positions. The fiscal issuer and the function that opens files are process-wide hooks,
 * so a test that replaces one puts it back at its end.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTest>

#include "Erp.Db.h"
#include "Erp.Fiscal.Local.h"
#include "Erp.Format.h"
#include "Erp.Shot.h"
#include "Money.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Recibos.h"
#include "TableClicks.h"
#include "TestDb.h"
#include "UI.DataTable.h"

namespace {

// Spells the type out as qlonglong because int64_t is a plain long on some platforms, and QVariant
// has no constructor for long.
QVariant LRecibos(int64_t v) { return QVariant::fromValue<qlonglong>(v); }

// A shop in simulation mode with coupons of every fiscal state.
class Recibos : public DbTest {
 protected:
  // Coupons in the default period (newest first: pendente, contingencia, rejeitada),
  // one 20 days old and one never finalised.
  static inline int64_t pendente = 0, contingencia = 0, rejeitada = 0, antiga = 0, aberta = 0;

  // Inserts one sale dated AHoursAgo before now and returns its id. The subtotal is fixed at 31
  // and the total is 31 minus ADesconto, so a discount of 1 gives 30. A client of 0 or an empty
  // CPF is stored as null.
  static int64_t Sale(int AHoursAgo, const char* AStatus, const char* ADesconto, const char* ATroco, int64_t ACliente,
                      const QString& ACpf) {
    // The row is selected from the user 'caixa', so that user must exist before the first call.
    // The discount is bound twice, as :d and :d2, because it feeds both its own column and the
    // total. finalizada_em is filled whatever the status, so an open sale can be told apart by its
    // status alone.
    return DbScalarInt(QStringLiteral(
                           "insert into venda (pdv, operador_id, cliente_id, cpf_nota, status, subtotal, desconto, total, "
                           "troco, finalizada_em) select 3, u.id, nullif(:c, 0), nullif(:cpf, ''), :s, 31, :d::numeric, "
                           "31 - :d2::numeric, :t::numeric, now() - make_interval(hours => :h) from usuario u "
                           "where u.login = 'caixa' returning id"),
                       {LRecibos(ACliente), ACpf, QString::fromLatin1(AStatus), QString::fromLatin1(ADesconto),
                        QString::fromLatin1(ADesconto), QString::fromLatin1(ATroco), AHoursAgo},
                       0);
  }
  // Gives a sale three lines and two payments. The lines that count add up to 20 + 11 = 31, the
  // subtotal written by Sale; the cancelled one of 10 stays outside that sum.
  static void Lines(int64_t AVenda) {
    DbExec(QStringLiteral("insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, total, "
                          "cancelado) select :v, s.seq, p.id, p.descricao, s.q, 10, s.t, s.c from produto p, "
                          "(values (1, 2.0, 20.0, false), (2, 1.0, 10.0, true), (3, 1.0, 11.0, false)) "
                          "s(seq, q, t, c) where p.codigo = 'A1'"),
           {LRecibos(AVenda)});
    // The join on the name means a payment form missing from the fixture would silently drop its
    // payment. 10 in cash plus 20.5 on credit is 30.5, which for the pending sale is its total of
    // 30 plus 0.5 of change.
    DbExec(QStringLiteral("insert into venda_pagamento (venda_id, forma_pagamento_id, valor, parcelas) "
                          "select :v, f.id, x.valor, x.parcelas from forma_pagamento f join "
                          "(values ('Dinheiro', 10.0, 1), ('Crédito', 20.5, 3)) x(nome, valor, parcelas) on x.nome = f.nome"),
           {LRecibos(AVenda)});
  }
  // Creates a fiscal document and links the sale to it in one statement. The update takes the new
  // id from the CTE's returning clause, since a statement does not see rows that its own CTE
  // inserted into the table.
  static void Document(int64_t AVenda, int ANumero, const char* AStatus) {
    DbExec(QStringLiteral("with d as (insert into documento_fiscal (modelo, serie, numero, status, origem, origem_id) "
                          "values ('65', 1, :n, :s, 'venda', :v) returning id) "
                          "update venda set documento_fiscal_id = (select id from d) where id = :v2"),
           {ANumero, QString::fromLatin1(AStatus), LRecibos(AVenda), LRecibos(AVenda)});
  }

  // The order matters: the base class prepares the database, the script adds the user, product and
  // payment forms, and only then can Sale, Lines and Document select from them.
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    ExecScript(SharedConnection(), QStringLiteral(R"SQL(
      update empresa set razao_social = 'Loja Teste Ltda', nome_fantasia = 'Loja Teste', cnpj = '12.345.678/0001-95',
        ie = '111.222.333.444', uf = 'SP', cidade = 'São Paulo', cod_municipio = 3550308, logradouro = 'Rua A',
        numero = '10', bairro = 'Centro', cep = '01001-000', crt = 3, fiscal_modo = 'simulacao', fiscal_ambiente = 2,
        csc_id = '000001', csc_token = 'CSC-DE-TESTE-0123456789';
      insert into usuario (nome, login) values ('Ana Caixa', 'caixa');
      insert into pessoa (nome, cpf_cnpj, cliente) values ('Maria Silva', '529.982.247-25', true);
      insert into regra_fiscal (descricao, cfop, cst_icms, aliq_icms, base_icms, cst_pis, aliq_pis, cst_cofins, aliq_cofins)
        values ('Geral', '5102', '00', 18, 100, '01', 1.65, '01', 7.6);
      insert into produto (codigo, descricao, preco_venda, ncm, ean) values ('A1', 'Camiseta', 10, '61091000', '7891000315507');
      insert into forma_pagamento (nome, tipo, tpag) values ('Dinheiro', 'dinheiro', '01');
      insert into forma_pagamento (nome, tipo, tpag) values ('Crédito', 'credito', '03');
    )SQL"));
    const int64_t maria = DbScalarInt(QStringLiteral("select id from pessoa where nome = 'Maria Silva'"), {}, 0);
    pendente = Sale(1, "finalizada", "1", "0.5", maria, QStringLiteral("52998224725"));
    contingencia = Sale(2, "finalizada", "0", "0", 0, QString());
    rejeitada = Sale(3, "finalizada", "0", "0", 0, QString());
    // 20 * 24 = 480 hours, well outside the page's default period of 7 days.
    antiga = Sale(20 * 24, "finalizada", "0", "0", 0, QString());
    aberta = Sale(1, "aberta", "0", "0", 0, QString());
    for (int64_t v : {pendente, contingencia, rejeitada, antiga, aberta}) Lines(v);
    // Only these two sales get a document. The pending one has none, which is what the page shows
    // as "Pendente".
    Document(contingencia, 41, "contingencia");
    Document(rejeitada, 42, "rejeitada");
  }

  // Reads a column in the order shown on screen: ActualRowIndex turns each view row into its
  // stored row, so filters and sorting are reflected in the result.
  static QStringList Column(TUIDataTable* ATable, const QString& AColumn) {
    QStringList out;
    const int c = ATable->ColumnIndexOf(AColumn);
    for (int r = 0; r < ATable->RowCount(); ++r) out << ATable->MemCellValue(ATable->ActualRowIndex(r), c);
    return out;
  }
};

TEST_F(Recibos, PageIsRegisteredUnderItsMenuId) {
  RegisterRecibosPages();
  ASSERT_TRUE(IsPageRegistered(QStringLiteral("vendas-pdv")));
}

TEST_F(Recibos, ListsTheFinalisedCouponsOfThePeriodAndFilters) {
  TErpVendasPdvView p(nullptr);
  p.resize(1200, 760);
  p.show();  // laid out at its size
  // The 20-day-old sale is left out by its date and the open one by its status, although the
  // latter is only an hour old.
  EXPECT_EQ(p.RowIds(), (QList<int64_t>{pendente, contingencia, rejeitada}));
  EXPECT_EQ(Column(p.Table(), "nota"), (QStringList{"Pendente", "Contingencia", "Rejeitada"}));
  // The CPF in a column of its own, the name beside it.
  EXPECT_EQ(Column(p.Table(), "documento").first(), QStringLiteral("529.982.247-25"));
  EXPECT_EQ(Column(p.Table(), "cliente").first(), QStringLiteral("Maria Silva"));
  // Until a coupon is chosen the list has the whole width, with no empty detail beside it.
  EXPECT_FALSE(p.Detail()->isVisibleTo(&p));
  EXPECT_EQ(p.Table()->width(), 1200 - 48);
  // The forms come out in alphabetical order, not in the order in which the fixture created them.
  EXPECT_EQ(Column(p.Table(), "formas").first(), QStringLiteral("Crédito, Dinheiro"));
  EXPECT_EQ(Column(p.Table(), "total").first(), QStringLiteral("30,00"));
  // 30 + 31 + 31 = 92 over three coupons, an average of 30.6667 before formatting.
  EXPECT_EQ(p.CountLabel()->Caption(),
            QStringLiteral("3 cupons  ·  %1  ·  ticket médio %2")
                .arg(FormatMoney(Money::Parse(u"92")), FormatMoney(Money::Parse(u"30.6667"))));

  // A wider period reaches the old coupon; an invalid "De" falls back to the last 7 days.
  struct Case {
    QString de;
    int rows;
  } cases[] = {{FormatDateBr(QDate::currentDate().addDays(-30)), 4}, {QStringLiteral("xx/13/20"), 3}};
  for (const Case& c : cases) {
    p.DeInput()->SetValue(c.de);
    p.Reload();
    EXPECT_EQ(p.RowIds().size(), c.rows) << c.de.toStdString();
  }
  // "De" still holds the invalid text of the last case and so means 7 days ago; an end 10 days ago
  // lies before it, and the period is empty.
  p.AteInput()->SetValue(FormatDateBr(QDate::currentDate().addDays(-10)));
  p.Reload();
  EXPECT_TRUE(p.RowIds().isEmpty());
  EXPECT_EQ(p.CountLabel()->Caption(), QStringLiteral("Nenhum cupom no período"));
  p.AteInput()->SetValue(FormatDateBr(QDate::currentDate()));
  p.Reload();

  // Searching and sorting never change which coupon a row stands for.
  p.SearchInput()->SetValue(QStringLiteral("rejeit"));
  // The search matches the text of the fiscal state. The view's row 0 is then the third loaded
  // coupon, so taking the view index as an index into RowIds would choose the wrong sale.
  ASSERT_EQ(p.Table()->RowCount(), 1);
  p.Table()->SelectRow(0);
  EXPECT_EQ(p.VendaId(), rejeitada);
  EXPECT_TRUE(p.Detail()->isVisibleTo(&p));
  // QRect::right() is left + width - 1, hence the + 1 to reach the table's real edge; the detail
  // starts 12 pixels after it.
  EXPECT_EQ(p.Table()->geometry().right() + 1 + 12, p.Detail()->x());
  p.SearchInput()->SetValue(QString());
  p.Table()->SortBy(QStringLiteral("numero"), TUIColumnSortDir::sdAsc);
  p.Table()->SelectRow(0);
  EXPECT_EQ(p.VendaId(), pendente);
}

// The detail is always the highlighted coupon's: through a click, a refresh that
// brings newer coupons, a header sort, the keyboard and a search that finds nothing.
TEST_F(Recibos, TheDetailFollowsTheHighlightedCouponAndGoesWithIt) {
  TErpVendasPdvView p(nullptr);
  p.resize(1200, 760);
  p.show();
  // The simulated clicks and the keyboard focus below need a window that is really on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
  TUIDataTable* t = p.Table();
  // Asks for RowIds on each call, because a refresh replaces the list and a copy taken here would
  // name the wrong coupons.
  const auto highlighted = [&] { return HighlightedId(t, p.RowIds()); };
  ClickTableRow(t, 1);
  ASSERT_EQ(p.VendaId(), contingencia);
  EXPECT_EQ(p.DetTitle()->Caption(), QStringLiteral("Cupom %1").arg(DbScalarInt(
                                         QStringLiteral("select numero from venda where id = :v"), {LRecibos(contingencia)}, 0)));

  // A newer coupon comes in and the page is refreshed: the highlight stays on the coupon shown.
  const int64_t nova = Sale(0, "finalizada", "0", "0", 0, QString());
  // Removes the extra sale even when an ASSERT leaves the test early; the suite's rows are written
  // once, and other tests compare exact lists. No lines or payments are added to it, so deleting
  // the sale is enough.
  struct Drop {
    int64_t id;
    ~Drop() { DbExec(QStringLiteral("delete from venda where id = :v"), {LRecibos(id)}); }
  } drop{nova};
  p.Activated();
  // The list is now nova, pendente, contingencia, rejeitada: the coupon shown has moved from row 1
  // to row 2, and a highlight kept by position would sit on pendente.
  ASSERT_EQ(p.RowIds().first(), nova);
  EXPECT_EQ(highlighted(), contingencia);
  EXPECT_EQ(p.VendaId(), contingencia);
  // The keyboard goes on from there.
  t->setFocus();
  // From row 2 the key reaches rejeitada. Had the keyboard's current row stayed at 1, it would
  // have landed on contingencia.
  QTest::keyClick(t, Qt::Key_Down);
  EXPECT_EQ(highlighted(), rejeitada);
  EXPECT_EQ(p.VendaId(), rejeitada);

  // Sorting by a header moves the highlight with the coupon.
  ClickTableHeader(t, t->ColumnIndexOf(QStringLiteral("numero")));
  ASSERT_FALSE(t->SortColID().isEmpty());
  EXPECT_EQ(highlighted(), rejeitada);
  EXPECT_EQ(p.VendaId(), rejeitada);

  // A search that finds nothing takes the detail away; cleared, nothing is highlighted.
  p.SearchInput()->setFocus();
  QTest::keyClicks(p.SearchInput(), QStringLiteral("zzzz"));
  ASSERT_EQ(t->RowCount(), 0);
  EXPECT_FALSE(p.Detail()->isVisibleTo(&p));
  EXPECT_EQ(p.VendaId(), 0);
  EXPECT_FALSE(p.BtnPdf()->isVisibleTo(&p));
  EXPECT_EQ(p.Table()->width(), 1200 - 48);
  // One Backspace for each of the four letters typed, which empties the search through the same
  // key path.
  for (int i = 0; i < 4; ++i) QTest::keyClick(p.SearchInput(), Qt::Key_Backspace);
  // The three coupons of the default period plus the one added above.
  ASSERT_EQ(t->RowCount(), 4);
  EXPECT_EQ(t->SelectedCount(), 0);
  EXPECT_EQ(p.VendaId(), 0);

  // A search that keeps the coupon keeps its detail, on the row that now shows it.
  ClickTableRow(t, t->ViewRowOf(int(p.RowIds().indexOf(pendente))));
  ASSERT_EQ(p.VendaId(), pendente);
  // Only the pending sale has a customer, so the name leaves a single row.
  QTest::keyClicks(p.SearchInput(), QStringLiteral("Maria"));
  ASSERT_EQ(t->RowCount(), 1);
  EXPECT_EQ(t->SelectedRow(), 0);
  EXPECT_EQ(highlighted(), pendente);
  EXPECT_EQ(p.VendaId(), pendente);
  EXPECT_TRUE(p.Detail()->isVisibleTo(&p));
}

// The page is never shown here. LoadDetail fills the panel directly, and isVisibleTo tells whether
// a control would appear if the page were on screen.
TEST_F(Recibos, DetailShowsLinesPaymentsAndTheFiscalActions) {
  TErpVendasPdvView p(nullptr);
  p.resize(1200, 760);
  p.LoadDetail(pendente);
  EXPECT_EQ(Column(p.DetItems(), "descricao"),
            (QStringList{"Camiseta", "(cancelado) Camiseta", "Camiseta"}));
  EXPECT_EQ(Column(p.DetItems(), "qtd"), (QStringList{"2", "1", "1"}));
  EXPECT_EQ(p.DetNota()->Caption(), QStringLiteral("NFC-e pendente"));
  EXPECT_EQ(p.DetTotalValue()->Caption(), FormatMoney(Money::Parse(u"30")));
  // The lines run from subtotal and discount through the payments to the change; the credit
  // payment carries its number of instalments. The amounts in the list below stand at the same
  // indexes.
  const QStringList left{"Subtotal", "Desconto", "Dinheiro", "Crédito (3x)", "Troco"};
  const QStringList right{FormatMoney(Money::Parse(u"31")), QStringLiteral("\u2212 ") + FormatMoney(Money::Parse(u"1")),
                          FormatMoney(Money::Parse(u"10")), FormatMoney(Money::Parse(u"20.5")),
                          FormatMoney(Money::Parse(u"0.5"))};
  // Has to be an ASSERT, since the loop reads PayLine by index.
  ASSERT_EQ(p.PayCount(), left.size());
  for (int i = 0; i < left.size(); ++i) {
    EXPECT_EQ(p.PayLine(i, false), left[i]);
    EXPECT_EQ(p.PayLine(i, true), right[i]);
  }

  // Which fiscal actions each state offers, and where the issue button sits.
  struct Case {
    int64_t venda;
    bool pdf, emitir;
    // The issue button sits at 20 when it is alone and at 200 when the PDF button is beside it.
    // For a coupon that offers no issue button the value is not compared.
    int emitirX;
    // The pending sale has subtotal, discount, two payments and change, 5 lines; the others have
    // subtotal and two payments, 3 lines.
    int lines;
  } cases[] = {{pendente, false, true, 20, 5}, {contingencia, true, false, 0, 3}, {rejeitada, true, true, 200, 3}};
  for (const Case& c : cases) {
    p.LoadDetail(c.venda);
    EXPECT_EQ(p.BtnPdf()->isVisibleTo(&p), c.pdf) << c.venda;
    EXPECT_EQ(p.BtnEmitir()->isVisibleTo(&p), c.emitir) << c.venda;
    if (c.emitir) {
      EXPECT_EQ(p.BtnEmitir()->x(), c.emitirX) << c.venda;
    }
    EXPECT_EQ(p.PayCount(), c.lines) << c.venda;  // no discount nor change line without them
  }
  // The last case of the loop leaves rejeitada loaded, whose document was created with number 42.
  EXPECT_EQ(p.DetNota()->Caption(), QStringLiteral("NFC-e 42  ·  rejeitada"));
}

TEST_F(Recibos, PendingCouponIssuedAgainInSimulationAndItsDanfceOpened) {
  QStringList opened;
  // ShellOpen is static and shared by every instance of the page, so it is kept here and restored
  // at the end. The replacement only records the path and starts no viewer.
  auto saved = TErpVendasPdvView::ShellOpen;
  TErpVendasPdvView::ShellOpen = [&opened](const QString& APath) { opened << APath; };
  TErpVendasPdvView p(nullptr);
  p.resize(1200, 760);
  p.Table()->SelectRow(0);
  ASSERT_EQ(p.VendaId(), pendente);
  // LastErrorText is global and may still hold a message from earlier, so it is cleared before the
  // call under test.
  LastErrorText.clear();
  p.EmitirNfce();
  EXPECT_EQ(LastErrorText, QString());
  // Reads the status through the sale's own link, which proves both that a document was created
  // and that the sale points to it.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select d.status from venda v join documento_fiscal d on d.id = v.documento_fiscal_id "
                                       "where v.id = :v"),
                        {LRecibos(pendente)}),
            QStringLiteral("simulada"));
  EXPECT_GT(p.DocId(), 0);
  EXPECT_TRUE(p.DetNota()->Caption().endsWith(QStringLiteral("  ·  simulada")));
  EXPECT_EQ(Column(p.Table(), "nota").first(), QStringLiteral("Simulada"));
  EXPECT_TRUE(p.BtnPdf()->isVisibleTo(&p));
  EXPECT_FALSE(p.BtnEmitir()->isVisibleTo(&p));
  EXPECT_FALSE(p.BtnEmitir()->Loading());

  p.AbrirDanfce();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(QFileInfo::exists(opened.first()));
  ScreenTestMode = true;  // the screen test opens nothing with the desktop
  p.AbrirDanfce();
  ScreenTestMode = false;
  EXPECT_EQ(opened.size(), 1);
  TErpVendasPdvView::ShellOpen = saved;
}

// An issuer that refuses or raises, as a tax authority or a broken setting would.
class TRefusingFiscal : public IErpFiscal {
 public:
  explicit TRefusingFiscal(bool ARaise) : FRaise(ARaise) {}
  // Covers the two ways an issue can fail: an exception, or a result that carries just a message
  // and is otherwise left at its defaults. The page has to show the text in both cases.
  TErpFiscalResult EmitirNFCe(int64_t) override {
    if (FRaise) throw EErpFiscal(QStringLiteral("Certificado vencido"));
    TErpFiscalResult r;
    r.Mensagem = QStringLiteral("Rejeição 225: falha no schema");
    return r;
  }
  TErpFiscalResult EmitirNFe(int) override { return {}; }
  TErpFiscalResult EmitirNFSe(int) override { return {}; }
  TErpFiscalResult Cancelar(int64_t, const QString&) override { return {}; }
  // Returns a path without raising, whatever FRaise says, so the caller finds out about the
  // failure only by looking for the file.
  QString GerarPdf(int64_t) override { return QStringLiteral("/nao/existe.pdf"); }
  QString StatusServico() override { return {}; }
  int TransmitirContingencias() override { return 0; }

 private:
  bool FRaise;
};

// Closing the window takes the focus from a date input while the page is
// being destroyed; its blur must not reload the half-destroyed page.
TEST_F(Recibos, DestroyedWhileShownWithTheFocusInADateInput) {
  // Held by pointer so that the destruction happens at reset(), inside the test, with the focus
  // still in the input.
  auto p = std::make_unique<TErpVendasPdvView>(nullptr);
  p->resize(1200, 700);
  p->show();
  p->DeInput()->setFocus();
  p->LoadDetail(pendente);
  // Lets the event loop deliver the show and focus events; without it the input might not have the
  // focus when the page goes.
  WaitPumping(100);
  p.reset();
  SUCCEED();
}

TEST_F(Recibos, FailedIssueOrMissingPdfEndsInAnErrorToast) {
  // Puts the usual issuer back when the test ends, early exits included. It is declared before the
  // page and so runs after the page is destroyed.
  struct Restore {
    ~Restore() { InstallLocalFiscal(); }
  } restore;
  TErpVendasPdvView p(nullptr);
  p.resize(1200, 760);
  struct Case {
    bool raise;
    QString message;
  } cases[] = {{false, QStringLiteral("Rejeição 225: falha no schema")}, {true, QStringLiteral("Certificado vencido")}};
  for (const Case& c : cases) {
    // The flag is copied into the lambda, so the factory does not depend on the loop variable's
    // lifetime.
    RegisterLocalFiscal([raise = c.raise](PgConnection&) { return std::make_shared<TRefusingFiscal>(raise); });
    p.LoadDetail(rejeitada);
    LastErrorText.clear();
    p.EmitirNfce();
    EXPECT_EQ(LastErrorText, c.message);
    EXPECT_FALSE(p.BtnEmitir()->Loading());
    // A failed issue must leave the button usable, so that the operator can try again.
    EXPECT_TRUE(p.BtnEmitir()->isVisibleTo(&p));
  }
  LastErrorText.clear();
  // The raising issuer of the last case is still registered, but its GerarPdf returns a path to no
  // file, and that is what triggers the message.
  p.AbrirDanfce();
  EXPECT_EQ(LastErrorText, QStringLiteral("PDF não gerado"));
}

}  // namespace
