/*
 * Drives the clothing-store pages (variant stock matrix, exchanges, consignments) and the
 * cancelling of orders against a PostgreSQL test database, then checks both what the widgets show
 * and what the tables hold. The fixtures share one base that opens a manager session for the suite
 * and switches test mode on around each test; their helpers insert products, variants and signed
 * stock movements and read the balances back. Tests act through the pages' own handlers: find or
 * open, edit a cell, let the event loop turn with a short wait, then click. Rivalry between
 * stations is staged with a second page holding older rows, or with a second connection whose open
 * transaction makes the other side wait on a row lock.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QFileInfo>
#include <QTest>
#include <chrono>
#include <memory>
#include <thread>

#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Erp.Theme.h"
#include "ImageProbe.h"
#include "NichoTestSupport.h"
#include "Nimbo.Busca.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Nicho.Moda.h"
#include "Nimbo.Vendas.Pedidos.h"
#include "Pdv.Sale.h"
#include "TableClicks.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "UI.Theme.h"
#include "UI.Toggle.h"

namespace {

// Money carries piece counts as well as prices here, so "5", "0.5" and "59.9" all go through this
// helper. The input uses a decimal point, unlike the "59,80" the pages display.
Money MModa(const char* AText) { return Money::Parse(QString::fromLatin1(AText)); }

// The session and company name last for the whole suite, while test mode and the error text are
// set anew for each test. Whatever a test changes in the session therefore stays for the next one
// unless the test puts it back.
class ModaDb : public DbTest {
 protected:
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    NichoSessao("bia", "gerente", {"grade", "condicional", "troca"});
    TErpSession::Empresa.RazaoSocial = "Moda Bela Ltda";
  }
  static void TearDownTestSuite() {
    NichoSemSessao();
    DbTest::TearDownTestSuite();
  }
  void SetUp() override {
    DbTest::SetUp();
    // LastErrorText is global, and several tests compare it after a refused action. Text left by
    // an earlier test could make such a check pass without a new refusal.
    LastErrorText.clear();
    ScreenTestMode = true;  // confirmations and alerts answer yes
  }
  void TearDown() override {
    ScreenTestMode = false;
    DbTest::TearDown();
  }

  // Marks the product as having variants, which the matrix page lists, and returns its id. The
  // price travels as text and is cast to numeric in SQL. With AAtivo false it makes a product that
  // the list has to leave out.
  static int64_t ProdutoModa(const QString& ADescricao, const char* APreco, bool AAtivo = true) {
    return DbScalarInt("insert into produto (descricao, preco_venda, tem_grade, ativo) values (:d, :p::numeric, true, :a) "
                       "returning id",
                       {ADescricao, QString::fromLatin1(APreco), AAtivo}, 0);
  }
  // An empty barcode is stored as NULL, so variants made without one do not share the same empty
  // text. The consignment tests pass real barcodes because they find the pieces by them.
  static int64_t Variante(int64_t AProduto, const QString& ATamanho, const QString& ACor, const QString& AEan = {}) {
    return DbScalarInt("insert into produto_grade (produto_id, tamanho, cor, ean) values (:p, :t, :c, nullif(:e, '')) "
                       "returning id",
                       {qlonglong(AProduto), ATamanho, ACor, AEan}, 0);
  }
  // Stock moved only by movements: entries and exits that add up to ASaldo.
  static void Movimentos(int64_t AProduto, int64_t AGrade, std::initializer_list<const char*> AMovs) {
    // The sign picks the movement type and the stored quantity is always positive: "5" becomes an
    // entry (E) of 5 and "-2" an exit (S) of 2, which together leave a balance of 3.
    for (const char* m : AMovs) {
      const Money q = MModa(m);
      DbExec("insert into estoque_mov (produto_id, grade_id, tipo, origem, quantidade) values (:p, :g, :t, 'ajuste', :q)",
             {qlonglong(AProduto), qlonglong(AGrade), q < Money() ? "S" : "E", QVariant::fromValue(q.Abs())});
    }
  }
  // Reads the balance column of the variant. No statement in these tests writes that column
  // directly; they insert movements, or let the pages do it, and expect the column to follow.
  static Money Saldo(int64_t AGrade) {
    return DbScalarCurr("select estoque from produto_grade where id = :g", {qlonglong(AGrade)});
  }
};

// ARow counts rows as they are held in memory, the same index that ListIds uses. It is not the
// position on screen after a sort; for that the tests go through ViewRowOf.
QStringList ModaRow(TUIDataTable* T, int ARow) {
  QStringList r;
  for (int c = 0; c < T->ColumnCount(); ++c) r << T->GetMemCellValue(ARow, c);
  return r;
}

}  // namespace

// ---- variant stock matrix -----------------------------------------------------------------

class GradesPage : public ModaDb {};

// Blusa has four variants: P/Preto 5 - 2 = 3, P/Azul 4 + 1 = 5, m/Azul 1 - 2 = -1 and M/Preto with
// no movement, 0. They add up to the 7 in the list. Preto was created before Azul, so the header
// order shows first appearance and not the alphabet, and "M" and "m" stay separate sizes.
TEST_F(GradesPage, EachCellIsTheSumOfItsMovementsInTheOrderOfFirstAppearance) {
  const int64_t blusa = ProdutoModa("Blusa", "59.9");
  const int64_t pPreto = Variante(blusa, "P", "Preto"), mPreto = Variante(blusa, "M", "Preto"),
                pAzul = Variante(blusa, "P", "Azul"), mMin = Variante(blusa, "m", "Azul");
  Movimentos(blusa, pPreto, {"5", "-2"});
  Movimentos(blusa, pAzul, {"4", "1"});
  Movimentos(blusa, mMin, {"1", "-2"});  // negative: counted as zeroed
  (void)mPreto;
  const int64_t vestido = ProdutoModa("Vestido", "120");
  Movimentos(vestido, Variante(vestido, "U", "Vermelho"), {"0.5"});
  // The inactive product gets a variant too, so its absence from the list can come only from being
  // inactive and not from having nothing to show.
  ProdutoModa("Saia inativa", "10", false);
  // The highest id is that of the product inserted just above, whose returned id was not kept.
  Variante(DbScalarInt("select max(id) from produto", {}, 0), "P", "Preto");

  TGradesPage page(nullptr);
  page.resize(1280, 720);
  page.show();
  EXPECT_EQ(page.ListIds(), QList<int64_t>({blusa, vestido}));
  EXPECT_EQ(ModaRow(page.List(), 0), QStringList({"Blusa", "4", "7"}));
  EXPECT_EQ(page.SubtitleLabel()->Caption(), "2 produtos com grade  ·  saldo por tamanho e cor");

  page.List()->SelectRow(0);  // the selection shows the product's matrix
  ASSERT_EQ(page.CurrentId(), blusa);
  TUIDataTable* m = page.Matrix();
  EXPECT_EQ(FittedCaption(page.MatrixTitle()), "Blusa");
  QStringList headers;
  for (const TUIColumnDef& c : m->Columns()) headers << c.Header;
  EXPECT_EQ(headers, QStringList({"Tamanho", "Preto", "Azul", "Total"}));
  ASSERT_EQ(m->MemRowCount(), 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 1; c <= 2; ++c) {
      // The expected text is worked out again from the movements for each size and colour, so the
      // matrix is compared with the source rows and not just with the typed rows further down.
      const QString size = m->GetMemCellValue(r, 0), color = headers[c];
      const QVariant sum = DbScalar("select sum(case when e.tipo = 'E' then e.quantidade else -e.quantidade end) "
                                    "from estoque_mov e join produto_grade g on g.id = e.grade_id "
                                    "where g.produto_id = :p and g.tamanho = :t and g.cor = :c",
                                    {qlonglong(blusa), size, color});
      // A variant without movements and a combination that was never created both give a NULL sum.
      // The count tells them apart: M/Preto exists and must read "0", while M/Azul does not and
      // must read "—".
      const bool exists = DbScalarInt("select count(*) from produto_grade where produto_id = :p and tamanho = :t "
                                      "and cor = :c",
                                      {qlonglong(blusa), size, color}, 0) > 0;
      EXPECT_EQ(m->GetMemCellValue(r, c), exists ? FormatQty(VariantToMoney(sum)) : "—") << size.toStdString();
    }
  EXPECT_EQ(ModaRow(m, 0), QStringList({"P", "3", "5", "8"}));
  EXPECT_EQ(ModaRow(m, 1), QStringList({"M", "0", "—", "0"}));
  EXPECT_EQ(ModaRow(m, 2), QStringList({"m", "—", "-1", "-1"}));
  // The two zeroed variants are M/Preto at 0 and m/Azul at -1. The combinations that do not exist,
  // M/Azul and m/Preto, are not counted, although "3 × 2" describes the full grid.
  EXPECT_EQ(FittedCaption(page.MatrixInfo()), "3 tamanhos × 2 cores  ·  2 variações zeradas: hora de repor");
  // The colour scale runs from 0 to the largest balance.
  ASSERT_GE(m->CondRules().size(), 2u);
  EXPECT_EQ(m->CondRules()[1].Value2, "5");

  // A product whose balances all stay below 1 still scales up to 1.
  page.MostrarMatriz(vestido);
  EXPECT_EQ(ModaRow(m, 0), QStringList({"U", "0,500", "0,500"}));
  EXPECT_EQ(m->CondRules()[1].Value2, "1");
  EXPECT_EQ(FittedCaption(page.MatrixInfo()), "1 tamanho × 1 cor  ·  todas as variações com saldo");

  // The pieces are written here, not by the server's locale (the test cluster's is C).
  const int64_t casaco = ProdutoModa("Casaco", "300");
  Movimentos(casaco, Variante(casaco, "G", "Cinza"), {"1230"});
  page.CarregarLista();
  ASSERT_EQ(page.ListIds().size(), 3);
  // Whole quantities show no decimals and a point for thousands, 1230 as "1.230"; fractional ones
  // show three decimals after a comma, 0.5 as "0,500". The new coat lands between the other two
  // because the list goes by description.
  EXPECT_EQ(ModaRow(page.List(), 1), QStringList({"Casaco", "1", "1.230"}));
  EXPECT_EQ(ModaRow(page.List(), 2), QStringList({"Vestido", "1", "0,500"}));
}

// The matrix is always the highlighted product's: through a refresh that lists a
// new product above it, a header sort, and a refresh once it left the list.
TEST_F(GradesPage, TheMatrixFollowsTheHighlightedProductAndGoesWithIt) {
  const int64_t saia = ProdutoModa("Saia plissada", "89.9");
  Variante(saia, "P", "Verde");
  TGradesPage page(nullptr);
  page.resize(1280, 720);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  TUIDataTable* t = page.List();
  // Takes the id from the table's own highlight, so it can be compared with CurrentId. The two
  // could drift apart if a refresh kept the row position and not the product.
  const auto highlighted = [&] { return HighlightedId(t, page.ListIds()); };
  // ListIds gives the in-memory row and the click needs the row on screen, hence the conversion.
  const int row = t->ViewRowOf(int(page.ListIds().indexOf(saia)));
  ASSERT_GE(row, 0);
  ClickTableRow(t, row);
  ASSERT_EQ(page.CurrentId(), saia);

  const int64_t anel = ProdutoModa("Anel de prata", "30");  // listed before it
  Variante(anel, "U", "Prata");
  // Activated reloads the list. "Anel de prata" comes before "Saia plissada", so the chosen
  // product moves down one row and the highlight has to move with it instead of staying on the old
  // position.
  page.Activated();
  EXPECT_EQ(t->ViewRowOf(int(page.ListIds().indexOf(saia))), row + 1);
  EXPECT_EQ(highlighted(), saia);
  EXPECT_EQ(FittedCaption(page.MatrixTitle()), "Saia plissada");

  // Sorting changes the order on screen, and the highlight must still resolve to the same product
  // id afterwards.
  ClickTableHeader(t, t->ColumnIndexOf(QStringLiteral("saldo")));
  ASSERT_FALSE(t->SortColID().isEmpty());
  EXPECT_EQ(highlighted(), saia);
  EXPECT_EQ(page.CurrentId(), saia);

  // Deactivating the product takes it out of the next load. The page must then drop the selection,
  // return CurrentId to 0 and empty the matrix, rather than go on showing a product that is no
  // longer listed.
  DbExec("update produto set ativo = false where id = :p", {qlonglong(saia)});
  page.Activated();
  EXPECT_EQ(t->SelectedCount(), 0);
  EXPECT_EQ(page.CurrentId(), 0);
  EXPECT_EQ(FittedCaption(page.MatrixTitle()), "Escolha um produto");
  EXPECT_EQ(page.Matrix()->MemRowCount(), 0);
}

class GradesPaint : public ModaDb {};

// The variant M/Preto has no movement, so in-memory row 1, column 1 is the zeroed cell. It is
// sampled in both themes to show that the colours follow the theme and are not fixed when the page
// is built.
TEST_F(GradesPaint, ZeroedCellsStandOutAndAThemeChangeRepaintsThem) {
  const int64_t p = ProdutoModa("Camiseta", "49.9");
  Movimentos(p, Variante(p, "P", "Preto"), {"9"});
  Variante(p, "M", "Preto");
  TGradesPage page(nullptr);
  page.resize(1280, 720);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  page.PrepareShot();
  ASSERT_EQ(page.CurrentId(), p);
  // Samples a point 6 pixels inside the left edge at mid height, to read the cell's fill. The row
  // goes through ViewRowOf because CellRect works with rows on screen.
  auto zeroCell = [&](const QImage& AImg) {
    const TUIDataTable* m = page.Matrix();
    const QRectF r = m->CellRect(m->ViewRowOf(1), 1);
    return AImg.pixel(QPoint(int(r.left()) + 6, int(r.center().y())));
  };
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    TUIThemeEngine::Current()->SetMode(mode);
    // The grab is converted to RGB32 so that the pixel has a fixed format to compare with the
    // token, whose alpha is first flattened into a plain colour. The check then allows a distance
    // of up to 6.
    const QImage img = page.Matrix()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    img.save(TestOutputDir("niche") + (mode == TUIThemeMode::tmDark ? "/matriz-escura.png" : "/matriz.png"));
    const TUIColorTokens& c = TUIThemeEngine::Current()->Tokens().Color;
    EXPECT_LE(ImageProbe::Distance(zeroCell(img), AlphaToColor(c.ErrorSubtle).rgb()), 6);
    // The rule holds a concrete colour and not a reference to the theme, so this passes only if
    // the rules are built again after SetMode.
    EXPECT_EQ(page.Matrix()->CondRules()[1].BGColor, c.BG);
  }
  // The theme engine is shared by the whole process, so light mode is put back for the tests that
  // follow.
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}

// ---- exchanges and returns ------------------------------------------------------------------

class TrocasPage : public ModaDb {
 protected:
  // A finished coupon: lines of (product, variant, quantity, total), at PDV APdv.
  static int64_t Cupom(int ANumero, const std::vector<std::tuple<int64_t, int64_t, const char*, const char*>>& AItens,
                       int64_t ACliente = 0, int APdv = 1) {
    // The sale starts with total 0 because its lines need its id first; the total is summed from
    // them afterwards. A customer of 0 becomes NULL, which the page shows as "Consumidor final".
    // No stock movement is made here, so the balances in the coupon tests start at 0 and not below
    // it.
    const int64_t v = DbScalarInt(
        "insert into venda (numero, pdv, operador_id, cliente_id, status, finalizada_em, total) "
        "values (:n, :pdv, :u, nullif(:c, 0), 'finalizada', now(), 0) returning id",
        {ANumero, APdv, qlonglong(TErpSession::User.Id), qlonglong(ACliente)}, 0);
    int seq = 0;
    // The line total is the given value and the unit price is derived from it: 89.70 for 3 gives
    // 29.90. With 10.00 for 3 the price does not divide evenly, which is what the rounding checks
    // rely on. Values are bound in order of appearance, so one used twice needs two names, such as
    // :q and :q2.
    for (const auto& [produto, grade, qtd, total] : AItens)
      DbExec("insert into venda_item (venda_id, seq, produto_id, grade_id, descricao, quantidade, preco_unit, total) "
             "values (:v, :s, :p, nullif(:g, 0), (select descricao from produto where id = :p2), :q::numeric, "
             ":t::numeric / :q2::numeric, :t2::numeric)",
             {qlonglong(v), ++seq, qlonglong(produto), qlonglong(grade), qlonglong(produto), QString::fromLatin1(qtd),
              QString::fromLatin1(total), QString::fromLatin1(qtd), QString::fromLatin1(total)});
    DbExec("update venda set total = (select sum(total) from venda_item where venda_id = :v) where id = :v2",
           {qlonglong(v), qlonglong(v)});
    return v;
  }
  // Counts entries whose origin begins with "devolucao", and gives 0 when there are none. This
  // isolates what came back through returns from the other movements of the variant.
  static Money Voltou(int64_t AGrade) {
    return DbScalarCurr("select coalesce(sum(quantidade), 0) from estoque_mov where grade_id = :g and tipo = 'E' "
                        "and origem like 'devolucao%'",
                        {qlonglong(AGrade)});
  }
};

class TrocasVale : public TrocasPage {};
class TrocasLimite : public TrocasPage {};
class TrocasBusca : public TrocasPage {};

TEST_F(TrocasVale, TwoPiecesComeBackOnceAndTheirVoucherPaysASaleOnce) {
  const int64_t cliente = DbScalarInt("insert into pessoa (nome, cliente) values ('Maria Souza', true) returning id", {}, 0);
  const int64_t camisa = ProdutoModa("Camisa linho", "29.9");
  const int64_t g = Variante(camisa, "M", "Branco");
  const int64_t calca = ProdutoModa("Calça", "100");
  const int64_t c = Variante(calca, "40", "Azul");
  Cupom(15, {{camisa, g, "3", "89.70"}, {calca, c, "1", "100"}}, cliente);

  NichoWindow w;
  TTrocasPage page(&w.top);
  page.setGeometry(w.top.rect());
  page.show();
  page.Numero()->SetValue("15");
  // Enter searches because the number field has the focus; the same key does something else when
  // the focus is on the items table.
  page.Numero()->setFocus();
  int enter = Qt::Key_Return;
  EXPECT_TRUE(page.HandleShortcut(enter, Qt::NoModifier));  // Enter in the number searches
  ASSERT_EQ(page.Rows().size(), 2u);
  EXPECT_TRUE(FittedCaption(page.Info()).startsWith("Maria Souza  ·  "));
  // The columns are description, sold, already returned, unit price, quantity to return now and
  // its value. Column 4 is the one that can be edited, which is why the edits on this page address
  // it.
  EXPECT_EQ(ModaRow(page.Items(), 0), QStringList({"Camisa linho", "3", "0", "29,90", "0", "0,00"}));
  EXPECT_FALSE(page.BtnDevolver()->isEnabled());

  // Two pieces of the shirt; more than was sold is refused with its reason.
  EXPECT_EQ(NichoTypeCell(page.Items(), 0, 4, "4"), "Até o que foi vendido e ainda não devolvido");
  EXPECT_EQ(NichoTypeCell(page.Items(), 0, 1, "1"), "Só a coluna \"Devolver agora\" é editável");
  // NichoTypeCell gives back the refusal text, and an empty text means the value was accepted. The
  // 4 above was over the 3 sold, while 2 is within it.
  EXPECT_EQ(NichoTypeCell(page.Items(), 0, 4, "2"), "");
  QTest::qWait(1);  // the refresh after the edit
  // Two of three pieces sold for 89.70 are worth 89.70 × 2 / 3 = 59.80.
  EXPECT_EQ(page.Credito(), MModa("59.80"));
  EXPECT_EQ(FittedCaption(page.TotalLabel()), "Crédito: R$ 59,80");
  page.Motivo()->SetValue("Tamanho");
  page.DevolverClick();

  EXPECT_EQ(Voltou(g), MModa("2"));
  EXPECT_EQ(Saldo(g), MModa("2"));
  auto v = DbOpen("select codigo, valor, saldo, cliente_id, validade, origem from vale_troca");
  ASSERT_EQ(v->RecordCount(), 1);
  const QString codigo = v->Fields(0).AsString();
  // The code is "VT" plus the row id padded with zeros to six digits, so id 7 would give VT000007.
  EXPECT_EQ(codigo, QStringLiteral("VT%1").arg(DbScalarInt("select id from vale_troca", {}, 0), 6, 10, QChar(u'0')));
  EXPECT_EQ(v->Fields(1).AsMoney(), MModa("59.80"));
  EXPECT_EQ(v->Fields(2).AsMoney(), MModa("59.80"));
  EXPECT_EQ(v->Fields(3).AsLargeInt(), cliente);
  // The voucher is valid for 90 days counted from today, and its origin text below joins the sale
  // number and the chosen reason.
  EXPECT_EQ(v->Fields(4).AsDate(), QDate::currentDate().addDays(90));
  EXPECT_EQ(v->Fields(5).AsString(), "Troca 15 — Tamanho");
  EXPECT_TRUE(QFileInfo(page.UltimoValePdf()).fileName() == codigo + ".pdf");
  // The sale is loaded again: one piece left to return, the reason cleared.
  EXPECT_EQ(ModaRow(page.Items(), 0).mid(0, 3), QStringList({"Camisa linho", "3", "2"}));
  EXPECT_EQ(page.Motivo()->Value(), "");

  // The same click again credits nothing: nothing is chosen any more.
  page.DevolverClick();
  EXPECT_EQ(Voltou(g), MModa("2"));
  EXPECT_EQ(DbScalarInt("select count(*) from vale_troca", {}, 0), 1);

  // The voucher pays a sale at the point of sale once; the second time it is refused.
  const int64_t vale = DbScalarInt("insert into forma_pagamento (nome, tipo, atalho) values ('Vale-troca', 'vale', '6') "
                                   "returning id",
                                   {}, 0);
  // Sells one R$ 50 item at till 1, paid entirely with the voucher, and returns the refusal text,
  // or an empty text when the sale went through. Each call makes a new sale, so the only thing
  // carried from one call to the next is the voucher's balance.
  auto pagar = [&]() -> QString {
    TPdvSale sale(1);
    sale.AddProduto([&] {
      TPdvProduto p;
      p.Id = calca;
      p.Descricao = "Calça";
      p.Unidade = "UN";
      p.Preco = MModa("50");
      return p;
    }(), Money::FromInt(1));
    TPdvPagamento pay;
    pay.FormaId = vale;
    pay.Tipo = "vale";
    pay.Valor = MModa("50");
    // The code is given in lower case to show that the voucher is found regardless of case; the
    // refusal message quotes it as it was typed.
    pay.ValeCodigo = codigo.toLower();
    try {
      sale.Finalizar({pay}, {});
    } catch (const EPdv& e) {
      return e.Message();
    }
    return {};
  };
  EXPECT_EQ(pagar(), "");
  // 59.80 - 50.00 leaves 9.80. The second sale needs 50.00 again, so it is refused and the 9.80
  // must stay untouched.
  EXPECT_EQ(DbScalarCurr("select saldo from vale_troca"), MModa("9.80"));
  EXPECT_EQ(pagar(), QStringLiteral("Vale %1 sem saldo para R$ 50,00 (pode ter sido usado em outro caixa). Escolha "
                                    "outra forma.")
                         .arg(codigo.toLower()));
  EXPECT_EQ(DbScalarCurr("select saldo from vale_troca"), MModa("9.80"));
}

TEST_F(TrocasLimite, ReturnsNeverExceedWhatWasSoldAcrossVisitsAndStations) {
  const int64_t p = ProdutoModa("Meia", "10");
  const int64_t g = Variante(p, "U", "Preta");
  Cupom(21, {{p, g, "3", "10.00"}});
  NichoWindow w;
  // Both pages load the coupon before anything is returned. Page b therefore keeps showing 0
  // returned after a has stored its return, as a second station would.
  TTrocasPage a(&w.top), b(&w.top);
  for (TTrocasPage* page : {&a, &b}) {
    page->setGeometry(w.top.rect());
    page->show();
    // With the toggle off the pieces go back to stock without a voucher, which the last check of
    // this test confirms.
    page->GerarVale()->SetChecked(false);
    page->Numero()->SetValue("21");
    page->BuscarClick();
    ASSERT_EQ(page->Rows().size(), 1u);
  }
  // Space returns all that is left, Space again none, "+" and "-" one at a time within the limits.
  a.Items()->setFocus();
  a.Items()->FocusRow(0);
  // Each key starts from the quantity the previous one left: 3, 0, still 0 because minus stops at
  // zero, 1, 2, and then Enter takes it back to 0. Enter acts on the line here because the table
  // has the focus.
  struct Key {
    int Code;
    Qt::KeyboardModifiers Mods;
    const char* Devolver;
  } keys[] = {{Qt::Key_Space, {}, "3"},           {Qt::Key_Space, {}, "0"},
              {Qt::Key_Minus, Qt::KeypadModifier, "0"}, {Qt::Key_Plus, {}, "1"},
              {Qt::Key_Plus, Qt::KeypadModifier, "2"},  {Qt::Key_Return, {}, "0"}};
  for (const Key& k : keys) {
    int code = k.Code;
    EXPECT_TRUE(a.HandleShortcut(code, k.Mods));
    EXPECT_EQ(a.Rows()[0].Devolver, MModa(k.Devolver)) << k.Devolver;
  }
  // One piece at a time: 3.33 for the first, and the last ones make up the item's total exactly.
  a.Items()->EditCell(0, 4, "1");
  QTest::qWait(1);
  // 10.00 / 3 rounds to 3.33. The return that follows reloads the page, so a then shows 1 as
  // already returned.
  EXPECT_EQ(a.Credito(), MModa("3.33"));
  a.DevolverClick();
  EXPECT_EQ(a.Rows()[0].JaDevolvido, MModa("1"));
  // Station B still shows nothing returned and tries all three: refused, nothing stored.
  b.Items()->EditCell(0, 4, "3");
  QTest::qWait(1);
  // The page's own limit accepts 3, since its rows still say nothing was returned. The refusal has
  // to come from comparing with the stored returns at the moment of saving, and it must leave no
  // partial movement behind.
  GuardAction([&] { b.DevolverClick(); });  // as the button does
  EXPECT_EQ(LastErrorText, "Meia: já foram devolvidas 1 de 3 peças (talvez em outra estação). Busque a venda de novo.");
  EXPECT_EQ(Voltou(g), MModa("1"));
  // Reloaded, it may return the two left, for the rest of the item's total.
  b.BuscarClick();
  b.Items()->EditCell(0, 4, "2");
  QTest::qWait(1);
  // The last two pieces earn 10.00 - 3.33 = 6.67 and not 2 × 3.33 = 6.66, so the two returns
  // together give back exactly the item's total.
  EXPECT_EQ(b.Credito(), MModa("6.67"));
  b.DevolverClick();
  EXPECT_EQ(Voltou(g), MModa("3"));
  EXPECT_EQ(b.Rows()[0].Vendido - b.Rows()[0].JaDevolvido, Money());
  EXPECT_EQ(DbScalarInt("select count(*) from vale_troca", {}, 0), 0);  // the toggle was off
}

TEST_F(TrocasBusca, OnlyFinishedCouponsAndInvoicedOrdersAreFound) {
  const int64_t p = ProdutoModa("Bolsa", "80");
  const int64_t g = Variante(p, "U", "Caramelo");
  Cupom(30, {{p, g, "1", "80"}});
  Cupom(31, {{p, g, "1", "80"}}, 0, 1);
  Cupom(31, {{p, g, "1", "80"}}, 0, 2);  // coupon numbers repeat across tills
  // The coupon is created as finished and cancelled afterwards, so its status is the only reason
  // for it not to be found.
  DbExec("update venda set status = 'cancelada' where numero = 30");
  const int64_t pedido = DbScalarInt("insert into pedido_venda (status, total) values ('faturado', 80) returning id", {}, 0);
  // The order number is assigned by the database and is read back, because the page searches by
  // number and not by id.
  const int numero = DbScalarInt("select numero from pedido_venda where id = :id", {qlonglong(pedido)}, 0);
  DbExec("insert into pedido_venda_item (pedido_id, produto_id, grade_id, descricao, quantidade, preco_unit, total) "
         "values (:p, :pr, :g, 'Bolsa U Caramelo', 1, 80, 80)",
         {qlonglong(pedido), qlonglong(p), qlonglong(g)});
  const int aberto = DbScalarInt("insert into pedido_venda (status) values ('aberto') returning numero", {}, 0);

  TTrocasPage page(nullptr);
  page.resize(1280, 720);
  page.show();
  const QString notFound = "Venda não encontrada (só vendas finalizadas / pedidos faturados).";
  // Coupon 31 exists at tills 1 and 2, so the bare number loads nothing and asks for the till,
  // while "2-31" picks one. "12a" is not a number. The till prefix belongs to coupons: the same
  // form with a valid order number finds nothing.
  struct Case {
    bool Cupom;
    QString Numero;
    QString Info;  // start of the text shown
    int Rows;
  } cases[] = {
      {true, "30", notFound, 0},
      {true, "12a", notFound, 0},
      {true, "31", "Há 2 cupons nº 31 (PDVs 1, 2). Digite o PDV e o número, como 1-31.", 0},
      {true, "2-31", "Consumidor final  ·  ", 1},
      {false, QString::number(numero), "Consumidor final  ·  ", 1},
      {false, QString::number(aberto), notFound, 0},
      {false, "1-" + QString::number(numero), notFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Numero.toStdString());
    // Index 0 searches coupons and index 1 orders. It is set before the search because the same
    // number can exist in both.
    page.Origem()->SetItemIndex(c.Cupom ? 0 : 1);
    page.Numero()->SetValue(c.Numero);
    page.BuscarClick();
    // Only the start is compared, since a found sale shows more details after the customer's name.
    EXPECT_TRUE(FittedCaption(page.Info()).startsWith(c.Info)) << FittedCaption(page.Info()).toStdString();
    EXPECT_EQ(int(page.Rows().size()), c.Rows);
  }
  // An invoiced order's return is an order return.
  page.Numero()->SetValue(QString::number(numero));
  page.BuscarClick();
  ASSERT_EQ(page.Rows().size(), 1u);
  page.Items()->EditCell(0, 4, "1");
  page.GerarVale()->SetChecked(false);
  QTest::qWait(1);
  page.DevolverClick();
  EXPECT_EQ(DbScalarStr("select origem from estoque_mov where tipo = 'E'"), "devolucao-pedido");
}

// The credit is the returned share of the line total: 89.70 × 2 / 3 = 59.80, and for fractional
// quantities 7.5 × 0.5 / 2.5 = 1.50. Returning 1 and then 2 of 3 gives 3.33 + 6.67 = 10.00. A sold
// quantity of 0 gives 0 instead of dividing by it. No database is needed, hence the plain TEST.
TEST(TrocaCredito, ProportionalToTheItemTotal) {
  struct Case {
    const char *Total, *Sold, *Already, *Qtd, *Credit;
  } cases[] = {{"89.70", "3", "0", "2", "59.80"}, {"10.00", "3", "0", "3", "10.00"}, {"10.00", "3", "1", "2", "6.67"},
               {"10.00", "3", "0", "1", "3.33"},  {"0", "2", "0", "1", "0"},         {"50", "0", "0", "1", "0"},
               {"19.99", "1", "0", "1", "19.99"}, {"7.5", "2.5", "0", "0.5", "1.50"}};
  for (const Case& c : cases)
    EXPECT_EQ(TrocaCredito(MModa(c.Total), MModa(c.Sold), MModa(c.Already), MModa(c.Qtd)), MModa(c.Credit))
        << c.Total << " " << c.Qtd;
}

// ---- consignments -----------------------------------------------------------------------------

namespace {

class CondicionaisPage : public ModaDb {
 protected:
  // Each test starts with one customer and five variants with 4 pieces each, 20 in stock. The
  // stock totals in the tests below are all counted from that 20.
  void SetUp() override {
    ModaDb::SetUp();
    cliente = DbScalarInt("insert into pessoa (nome, cliente) values ('Joana Lima', true) returning id", {}, 0);
    produto = ProdutoModa("Vestido midi", "50");
    for (int i = 1; i <= 5; ++i) {
      // Builds a valid 13-digit barcode: "29", ten digits holding the product id × 10000 + i, and
      // the check digit. Product 7 with i = 3 gives 290000070003 before the check digit. The
      // product id keeps codes of different products apart.
      const QString ean = QStringLiteral("29%1").arg(produto * 10000 + i, 10, 10, QChar(u'0'));
      grades.push_back(Variante(produto, QStringLiteral("T%1").arg(i), "Verde", ean + QString::number(Ean13CheckDigit(ean))));
      Movimentos(produto, grades.back(), {"4"});
    }
  }
  // A saved open consignment of one piece of each of the first ACount variants.
  int64_t Saida(TCondicionaisPage& APage, int ACount) {
    // Id 0 opens a blank consignment. Pieces are added through the code field, as a barcode reader
    // would do, with one piece for each read. EditId is filled by the save, so the tests check
    // that the result is above 0.
    APage.AbrirCondicional(0);
    SetLookupValue(APage.Cliente(), cliente);
    for (int i = 0; i < ACount; ++i) {
      APage.Codigo()->SetValue(DbScalarStr("select ean from produto_grade where id = :g", {qlonglong(grades[size_t(i)])}));
      APage.AdicionarPeca();
    }
    APage.SaidaClick();
    return APage.EditId();
  }
  static Money SaldoTotal(const std::vector<int64_t>& AGrades) {
    Money s;
    for (int64_t g : AGrades) s += Saldo(g);
    return s;
  }
  int64_t cliente = 0, produto = 0;
  std::vector<int64_t> grades;
};

class CondicionaisSaida : public CondicionaisPage {};
class CondicionaisFechar : public CondicionaisPage {};
class CondicionaisCancelar : public CondicionaisPage {};

}  // namespace

TEST_F(CondicionaisSaida, PiecesLeaveStockOnlyWithACustomerAValidDateAndPieces) {
  NichoWindow w;
  NichoToasts toasts;
  TCondicionaisPage page(&w.top);
  page.setGeometry(w.top.rect());
  page.show();
  page.AbrirCondicional(0);
  EXPECT_EQ(FittedCaption(page.TitleLabel()), "Nova condicional");
  // The suggested return date is three days from today.
  EXPECT_EQ(page.Prazo()->Value(), FormatDateBr(QDate::currentDate().addDays(3)));
  // There is nothing to close until the consignment has been stored; the button appears after the
  // departure.
  EXPECT_FALSE(page.BtnFechar()->isVisible());

  // Enter in the code field adds the piece; the quantity is reset to 1, a zero quantity counts as 1.
  page.Codigo()->setFocus();
  page.Codigo()->SetValue(DbScalarStr("select ean from produto_grade where id = :g", {qlonglong(grades[0])}));
  page.Qtd()->SetValue("0");
  int enter = Qt::Key_Return;
  EXPECT_TRUE(page.HandleShortcut(enter, Qt::NoModifier));
  ASSERT_EQ(page.Rows().size(), 1u);
  EXPECT_EQ(page.Rows()[0].GradeId, grades[0]);
  EXPECT_EQ(page.Rows()[0].Quantidade, MModa("1"));
  EXPECT_EQ(page.Qtd()->Value(), "1");
  EXPECT_TRUE(page.Dirty());

  // Each row breaks one condition and expects its own message, with nothing stored. The row
  // without pieces comes last because it deletes the only line, which the earlier rows still need.
  // Yesterday and the impossible 31/02 are both refused as dates.
  struct Step {
    int Cliente;  // -1: none chosen
    QString Prazo;
    bool Pecas;
    const char* Erro;
  } steps[] = {
      {-1, FormatDateBr(QDate::currentDate()), true, "Escolha o cliente"},
      {0, FormatDateBr(QDate::currentDate().addDays(-1)), true, "Prazo de devolução inválido"},
      {0, "31/02/2026", true, "Prazo de devolução inválido"},
      {0, FormatDateBr(QDate::currentDate()), false, "Leia ao menos uma peça"},
  };
  const std::vector<TCondItem> pecas = page.Rows();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.Erro);
    SetLookupValue(page.Cliente(), s.Cliente < 0 ? 0 : cliente);
    page.Prazo()->SetValue(s.Prazo);
    if (!s.Pecas) page.Items()->OnActionClick(page.Items(), 0, 0);  // the trash of the only line
    page.SaidaClick();
    EXPECT_EQ(toasts.Last(), QString::fromUtf8(s.Erro));
    // The fallback is -1, so a query that yields no value cannot pass for the expected 0.
    EXPECT_EQ(DbScalarInt("select count(*) from condicional", {}, -1), 0);
  }
  // Today is a valid date; the same piece twice is two lines.
  for (int i = 0; i < 2; ++i) {
    page.Codigo()->SetValue(DbScalarStr("select ean from produto_grade where id = :g", {qlonglong(grades[1])}));
    page.AdicionarPeca();
  }
  page.Obs()->SetValue("Vai provar no fim de semana");
  page.SaidaClick();
  EXPECT_EQ(toasts.Last(), "Condicional registrada; as peças saíram do estoque");
  const int64_t id = page.EditId();
  ASSERT_GT(id, 0);
  EXPECT_EQ(page.EditStatusText(), "aberta");
  EXPECT_FALSE(page.Dirty());
  EXPECT_TRUE(page.BtnFechar()->isVisible());
  EXPECT_FALSE(page.Codigo()->isVisible());
  EXPECT_TRUE(page.Prazo()->ReadOnly() && page.Obs()->ReadOnly());  // stored with the departure only
  // Two lines of one piece each take the balance from 4 to 2, and the two movements below show
  // that equal pieces are not merged into one.
  EXPECT_EQ(Saldo(grades[1]), MModa("2"));
  auto movs = DbOpen("select tipo, origem, origem_id, quantidade, observacao, usuario_id from estoque_mov "
                     "where origem = 'condicional' order by id");
  ASSERT_EQ(movs->RecordCount(), 2);
  EXPECT_EQ(movs->Fields(0).AsString() + movs->Fields(1).AsString(), "Scondicional");
  EXPECT_EQ(movs->Fields(2).AsLargeInt(), id);
  EXPECT_EQ(movs->Fields(4).AsString(), "Saída em condicional");
  EXPECT_EQ(movs->Fields(5).AsLargeInt(), TErpSession::User.Id);
  EXPECT_EQ(DbScalarStr("select observacao || ' / ' || status from condicional where id = :i", {qlonglong(id)}),
            "Vai provar no fim de semana / aberta");

  // Back to the list: an overdue consignment is flagged and counted.
  DbExec("update condicional set prazo = current_date - 1 where id = :i", {qlonglong(id)});
  page.GoBack();
  EXPECT_FALSE(page.InDetail());
  ASSERT_EQ(page.List()->MemRowCount(), 1);
  // The first column is left out of the comparison. "Atrasada" comes from the due date alone,
  // since the stored status is still "aberta", and 100,00 is the two pieces at 50.
  EXPECT_EQ(ModaRow(page.List(), 0).mid(1), QStringList({"Joana Lima", FormatDateBr(QDate::currentDate()),
                                                         FormatDateBr(QDate::currentDate().addDays(-1)), "Atrasada",
                                                         "2", "100,00"}));
  EXPECT_EQ(FittedCaption(page.SubtitleLabel()), "1 condicional com prazo vencido: ligue para quem levou");
}

TEST_F(CondicionaisFechar, KeptPiecesBecomeOneOpenOrderOnceEvenFromTwoStations) {
  NichoWindow w;
  NichoToasts toasts;
  TCondicionaisPage page(&w.top);
  page.setGeometry(w.top.rect());
  page.show();
  const int64_t id = Saida(page, 5);
  ASSERT_GT(id, 0);
  EXPECT_EQ(SaldoTotal(grades), MModa("15"));

  // Keys on the focused line: Space all or none, "+" and "-" one at a time within what she took.
  page.Items()->setFocus();
  page.Items()->FocusRow(0);
  struct Key {
    int Code;
    Qt::KeyboardModifiers Mods;
    const char* Devolvido;
  } keys[] = {{Qt::Key_Space, {}, "1"}, {Qt::Key_Plus, Qt::KeypadModifier, "1"}, {Qt::Key_Space, {}, "0"},
              {Qt::Key_Minus, {}, "0"}, {Qt::Key_Plus, {}, "1"}};
  for (const Key& k : keys) {
    int code = k.Code;
    EXPECT_TRUE(page.HandleShortcut(code, k.Mods));
    EXPECT_EQ(page.Rows()[0].Devolvido, MModa(k.Devolvido)) << k.Devolvido;
  }
  EXPECT_EQ(NichoTypeCell(page.Items(), 1, 3, "4"), "Entre 0 e a quantidade que levou");
  EXPECT_EQ(NichoTypeCell(page.Items(), 1, 1, "2"), "Só a coluna \"Devolveu\" é editável");
  EXPECT_EQ(NichoTypeCell(page.Items(), 1, 3, "1"), "");
  QTest::qWait(1);
  EXPECT_EQ(FittedCaption(page.Total()), "5 peças  ·  fica com R$ 150,00");

  // Another station opened the same consignment before this one closes it.
  TCondicionaisPage stale(&w.top);
  // Opened while the consignment is still open, so this page keeps offering the closing after the
  // other one has done it.
  stale.AbrirCondicional(id);
  // While a third station holds the row in its own closing, this one waits;
  // that one gives up, so this closing goes through.
  auto other = DbTest::NewConnection();
  // An uncommitted update on a separate connection holds the row lock. The count of 1 confirms
  // that the row was still open and is now held.
  other->StartTransaction();
  EXPECT_EQ(other->Exec("update condicional set status = 'fechada' where id = :id and status = 'aberta'",
                        {qlonglong(id)}),
            1);
  // The rollback has to come from another thread, because FecharClick blocks this one while it
  // waits for the row. After the rollback the row is open again, so the waiting closing can go on.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other->Rollback();
  });
  page.FecharClick();
  later.join();
  EXPECT_EQ(toasts.Last(), QStringLiteral("Condicional fechada; pedido de venda nº %1 criado")
                               .arg(DbScalarInt("select numero from pedido_venda", {}, 0)));
  EXPECT_EQ(DbScalarInt("select count(*) from pedido_venda", {}, -1), 1);
  const int64_t pedido = DbScalarInt("select id from pedido_venda", {}, 0);
  EXPECT_EQ(DbScalarInt("select pedido_venda_id from condicional where id = :i", {qlonglong(id)}, 0), pedido);
  auto itens = DbOpen("select grade_id, quantidade, preco_unit, total from pedido_venda_item where pedido_id = :p "
                      "order by grade_id",
                      {qlonglong(pedido)});
  ASSERT_EQ(itens->RecordCount(), 3);
  // Variants 2 to 4 are the kept ones. They were created in ascending id order, so the query's
  // order by grade_id matches the vector, and the loop advances both together.
  for (int i = 2; i < 5; ++i, itens->Next()) {
    EXPECT_EQ(itens->Fields(0).AsLargeInt(), grades[size_t(i)]);
    EXPECT_EQ(itens->Fields(1).AsMoney(), MModa("1"));
    EXPECT_EQ(itens->Fields(3).AsMoney(), MModa("50"));
  }
  EXPECT_EQ(DbScalarStr("select status || ' / ' || observacao from pedido_venda"),
            "aberto / Gerado da condicional " + page.EditCaption());
  EXPECT_EQ(DbScalarCurr("select total from pedido_venda"), MModa("150"));
  // Every piece came back at the closing; the kept ones leave when the order is invoiced.
  EXPECT_EQ(SaldoTotal(grades), MModa("20"));
  EXPECT_EQ(FittedCaption(page.SubtitleLabel()),
            QStringLiteral("Fechada · virou o pedido %1").arg(DbScalarInt("select numero from pedido_venda", {}, 0)));
  EXPECT_FALSE(page.BtnFechar()->isVisible());

  // Invoicing the order takes the three kept pieces out: five left, two came back.
  FaturarPedidoVenda(SharedConnection(), pedido);
  EXPECT_EQ(SaldoTotal(grades), MModa("17"));

  // The station that still shows it open is refused: one order, the stock moved once.
  LastErrorText.clear();
  // The stale page still shows the consignment as open, so the refusal must come from the stored
  // status. The order count and the stock prove that nothing was written a second time.
  GuardAction([&] { stale.FecharClick(); });
  const QString refused = "Esta condicional já foi fechada ou cancelada (talvez em outra estação). Abra-a de novo "
                          "para ver como ficou.";
  EXPECT_EQ(LastErrorText, refused);
  EXPECT_EQ(DbScalarInt("select count(*) from pedido_venda", {}, -1), 1);
  EXPECT_EQ(SaldoTotal(grades), MModa("17"));

  // And when the other station's closing commits while this one waits, this one is refused.
  const int64_t id2 = Saida(page, 5);
  // The same wait with the opposite ending: the other connection commits, so when the lock is
  // released the row is no longer open and the closing must be refused.
  other->StartTransaction();
  EXPECT_EQ(other->Exec("update condicional set status = 'cancelada' where id = :id and status = 'aberta'",
                        {qlonglong(id2)}),
            1);
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other->Commit();
  });
  LastErrorText.clear();
  GuardAction([&] { page.FecharClick(); });
  commit.join();
  EXPECT_EQ(LastErrorText, refused);
  EXPECT_EQ(DbScalarInt("select count(*) from pedido_venda", {}, -1), 1);
  // The other connection changed the status alone and moved no stock, so an entry here could come
  // only from the refused closing.
  EXPECT_EQ(DbScalarInt("select count(*) from estoque_mov where origem = 'condicional' and origem_id = :c and tipo = 'E'",
                        {qlonglong(id2)}, -1),
            0);
}

TEST_F(CondicionaisFechar, AllReturnedClosesWithoutAnOrder) {
  NichoToasts toasts;
  TCondicionaisPage page(nullptr);
  page.resize(1280, 720);
  page.show();
  const int64_t id = Saida(page, 2);
  page.DevolverTudoClick();
  // With everything returned nothing stays with the customer, so the closing creates no order and
  // the link to one remains NULL.
  EXPECT_EQ(page.ValorFica(), Money());
  page.FecharClick();
  EXPECT_EQ(toasts.Last(), "Condicional fechada; tudo devolvido");
  EXPECT_TRUE(DbScalar("select pedido_venda_id from condicional where id = :i", {qlonglong(id)}).isNull());
  // Both values are the same, so the aggregation needs no order; the text shows the four decimals
  // the column keeps.
  EXPECT_EQ(DbScalarStr("select string_agg(devolvido::text, ',') from condicional_item where condicional_id = :i",
                        {qlonglong(id)}),
            "1.0000,1.0000");
}

TEST_F(CondicionaisCancelar, OnlyAManagerCancelsAndEveryPieceComesBack) {
  NichoToasts toasts;
  TCondicionaisPage page(nullptr);
  page.resize(1280, 720);
  page.show();
  const int64_t id = Saida(page, 5);
  EXPECT_EQ(SaldoTotal(grades), MModa("15"));
  // The profile is changed after the page was built, so the check has to read the session at the
  // time of the click.
  TErpSession::User.Perfil = "vendedor";
  page.CancelarClick();
  EXPECT_EQ(toasts.Last(), "Só gerente ou administrador pode fazer isto.");
  EXPECT_EQ(DbScalarStr("select status from condicional where id = :i", {qlonglong(id)}), "aberta");
  // Needed for the second attempt, and also because the session is shared by the suite and later
  // tests expect a manager.
  TErpSession::User.Perfil = "gerente";
  page.CancelarClick();
  EXPECT_EQ(toasts.Last(), "Condicional cancelada");
  EXPECT_EQ(DbScalarStr("select status from condicional where id = :i", {qlonglong(id)}), "cancelada");
  EXPECT_EQ(SaldoTotal(grades), MModa("20"));
  // One audit row: the accepted cancel is recorded and the refused attempt left nothing.
  EXPECT_EQ(DbScalarInt("select count(*) from auditoria where acao = 'condicional.cancelar'", {}, -1), 1);
  EXPECT_EQ(FittedCaption(page.SubtitleLabel()), "Cancelada: as peças voltaram ao estoque");
  EXPECT_FALSE(page.BtnCancelar()->isVisible());
}

// ---- returns of an order and its cancellation ---------------------------------------------------

namespace {

class TrocasPedido : public TrocasPage {
 protected:
  // An invoiced order of two dresses from a stock of 55.
  struct Pedido {
    int64_t Id = 0, Grade = 0;
    int Numero = 0;
  };
  // The order is saved and invoiced through the real functions instead of raw inserts, so its
  // stock exit and instalments come from them. From 55 pieces, 2 leave, giving a balance of 53 and
  // a total of 2 × 22.90 = 45.80. Each call makes its own product, so repeated cases do not share
  // stock.
  static Pedido Faturado(int AParcelas = 1) {
    Pedido r;
    const int64_t p = ProdutoModa("Vestido", "22.9");
    r.Grade = Variante(p, "M", "Verde");
    Movimentos(p, r.Grade, {"55"});
    TPedido pv;
    pv.Data = QDate::currentDate();
    TPedidoItem it;
    it.ProdutoId = p;
    it.GradeId = r.Grade;
    it.Descricao = QStringLiteral("Vestido M Verde");
    it.Quantidade = MModa("2");
    it.Preco = MModa("22.9");
    pv.Itens = {it};
    pv.Parcelas = AParcelas;
    // Saving fills in the id and number of pv, which the invoicing and the returned struct depend
    // on.
    SalvarPedido(SharedConnection(), pv);
    FaturarPedidoVenda(SharedConnection(), pv.Id);
    r.Id = pv.Id;
    r.Numero = pv.Numero;
    return r;
  }
  // Finds the order and types the quantity to return, stopping short of the click so that a test
  // can let something happen in between. A failed ASSERT_EQ leaves this helper alone and the
  // calling test goes on.
  static void Escolher(TTrocasPage& APage, const Pedido& APedido, const char* AQtd, bool AVale) {
    APage.Origem()->SetItemIndex(1);
    APage.Numero()->SetValue(QString::number(APedido.Numero));
    APage.BuscarClick();
    ASSERT_EQ(APage.Rows().size(), 1u);
    APage.GerarVale()->SetChecked(AVale);
    APage.Items()->EditCell(0, 4, QString::fromLatin1(AQtd));
    QTest::qWait(1);
  }
  // Joins value, balance and status of each voucher of the order, as in "45.8000 35.8000 ativo".
  // Without vouchers the aggregate is NULL and the text comes back empty.
  static QString Vales(int64_t APedido) {
    return DbScalarStr("select string_agg(valor::text || ' ' || saldo::text || ' ' || status, ',' order by id) "
                       "from vale_troca where pedido_venda_id = :p",
                       {qlonglong(APedido)});
  }
};

}  // namespace

TEST_F(TrocasPedido, AReturnAndThenACancelCountTheGoodsOnceAndSettleTheVoucher) {
  // The first case returns 2 and the cancel has no goods left to bring back; the second returns 1
  // and the cancel brings back the other. Both end at 55. In the third, 45.80 - 10 leaves 35.80 on
  // the voucher, so the cancel is refused and the voucher keeps its state.
  struct Case {
    const char* what;
    const char* devolver;
    bool vale;
    const char* usado;  // spent of the voucher before the cancel
    bool cancela;
    const char* vales;  // after the cancel (or its refusal)
  } cases[] = {
      {"both back, voucher untouched", "2", true, "0", true, "45.8000 0.0000 cancelado"},
      {"one back, no voucher", "1", false, "0", true, ""},
      {"voucher spent in part", "2", true, "10", false, "45.8000 35.8000 ativo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Pedido p = Faturado();
    EXPECT_EQ(Saldo(p.Grade), MModa("53"));
    TTrocasPage page(nullptr);
    page.resize(1280, 720);
    page.show();
    Escolher(page, p, c.devolver, c.vale);
    page.DevolverClick();
    EXPECT_EQ(Saldo(p.Grade), MModa("53") + MModa(c.devolver));
    // Stands in for a till's spend by lowering the balance directly. The test looks at the first
    // character, so "0" skips it.
    if (*c.usado != '0')
      DbExec("update vale_troca set saldo = saldo - :u::numeric where pedido_venda_id = :p",
             {QString::fromLatin1(c.usado), qlonglong(p.Id)});
    if (c.cancela) {
      const TPedidoResumo r = CancelarPedidoGravado(SharedConnection(), pkVenda, p.Id);
      EXPECT_EQ(r.ValesCancelados.size(), c.vale ? 1 : 0);
      EXPECT_EQ(Saldo(p.Grade), MModa("55"));  // what was sold, returned and cancelled agree
    } else {
      // Reaching the line after the call means that no exception came, which counts as a failure
      // here.
      try {
        CancelarPedidoGravado(SharedConnection(), pkVenda, p.Id);
        ADD_FAILURE() << "cancelled with a voucher spent in part";
      } catch (const EPedido& e) {
        EXPECT_TRUE(e.Message().contains("já foi usado em R$ 10,00 de R$ 45,80 (saldo R$ 35,80). Nada foi alterado."))
            << e.Message().toStdString();
      }
      EXPECT_EQ(DbScalarStr("select status from pedido_venda where id = :id", {qlonglong(p.Id)}), "faturado");
      // The 55 comes from the return alone, 53 + 2; the refused cancel added nothing.
      EXPECT_EQ(Saldo(p.Grade), MModa("55"));
    }
    EXPECT_EQ(Vales(p.Id), QString::fromLatin1(c.vales));
  }
}

// Both pieces back as a voucher of R$ 45,80, spent whole at a till: the
// customer took goods for them, so the order (and its three instalments)
// stays. The till's spend and the back office's cancel meet on the voucher
// row: a till still finishing holds the cancel until it commits; a till that
// comes after the cancel finds the voucher cancelled.
TEST_F(TrocasPedido, AVoucherSpentAtATillStopsTheCancelOfItsOrder) {
  const int64_t forma = DbScalarInt("insert into forma_pagamento (nome, tipo, atalho) values ('Vale da troca', 'vale', '7') "
                                    "returning id",
                                    {}, 0);
  const int64_t saia = ProdutoModa("Saia", "45.8");
  // The sale is worth exactly the voucher, 45.80, so a successful payment leaves it at 0. The
  // result is the refusal text, or an empty text on success.
  const auto pagar = [&](const QString& ACodigo) -> QString {
    TPdvSale sale(1);
    TPdvProduto p;
    p.Id = saia;
    p.Descricao = "Saia";
    p.Unidade = "UN";
    p.Preco = MModa("45.8");
    sale.AddProduto(p, Money::FromInt(1));
    TPdvPagamento pay;
    pay.FormaId = forma;
    pay.Tipo = "vale";
    pay.Valor = MModa("45.8");
    pay.ValeCodigo = ACodigo;
    try {
      sale.Finalizar({pay}, {});
    } catch (const EPdv& e) {
      return e.Message();
    }
    return {};
  };
  // A separate connection, since the shared one is inside an open transaction, and the other one
  // blocked, when the waiting has to be observed.
  auto watcher = NewConnection();
  for (const char* quando : {"gasto antes", "gasto ao mesmo tempo", "gasto depois"}) {
    SCOPED_TRACE(quando);
    const QString q = QString::fromLatin1(quando);
    const Pedido p = Faturado(3);
    TTrocasPage page(nullptr);
    page.resize(1280, 720);
    page.show();
    Escolher(page, p, "2", true);
    page.DevolverClick();
    const QString codigo = DbScalarStr("select codigo from vale_troca where pedido_venda_id = :p", {qlonglong(p.Id)});
    ASSERT_FALSE(codigo.isEmpty());
    QString erro;
    // Here the cancel comes first and succeeds, so the till is the one refused. The checks at the
    // end of the loop describe a refused cancel, which is why this case leaves early.
    if (q == "gasto depois") {
      CancelarPedidoGravado(SharedConnection(), pkVenda, p.Id);
      EXPECT_EQ(pagar(codigo), QStringLiteral("Vale %1 sem saldo para R$ 45,80 (pode ter sido usado em outro caixa). "
                                              "Escolha outra forma.")
                                   .arg(codigo));
      EXPECT_EQ(Vales(p.Id), "45.8000 0.0000 cancelado");
      EXPECT_EQ(DbScalarStr("select status from pedido_venda where id = :id", {qlonglong(p.Id)}), "cancelado");
      continue;
    }
    if (q == "gasto antes") {
      EXPECT_EQ(pagar(codigo), QString());
      try {
        CancelarPedidoGravado(*NewConnection(), pkVenda, p.Id);
      } catch (const EPedido& e) {
        erro = e.Message();
      }
    } else {
      // The till's sale is still open on its voucher when the back office cancels.
      SharedConnection().StartTransaction();
      EXPECT_EQ(pagar(codigo), QString());
      auto b = NewConnection();
      // The cancel blocks, so it runs in its own thread and on its own connection. The exception
      // is caught inside, because one that escaped a thread would end the process, and erro is
      // read only after the join.
      std::thread backOffice([&] {
        try {
          CancelarPedidoGravado(*b, pkVenda, p.Id);
        } catch (const EPedido& e) {
          erro = e.Message();
        }
      });
      // Polls until some session in this database is waiting on a lock, for up to 4000 × 5 ms,
      // about 20 seconds. Committing without that proof could let the sale end before the cancel
      // began, which would only repeat the first case.
      bool esperou = false;
      for (int i = 0; i < 4000 && !esperou; ++i) {
        esperou = VariantToInt64(watcher->Scalar("select count(*) from pg_stat_activity where datname = "
                                                 "current_database() and wait_event_type = 'Lock'"),
                                 0) > 0;
        if (!esperou) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(esperou) << "the cancel did not wait for the till";
      // The commit must come before the join: the cancel waits for this transaction, so joining
      // first would never return.
      SharedConnection().Commit();
      backOffice.join();
    }
    EXPECT_EQ(erro, QStringLiteral("Pedido de venda nº %1 não pode ser cancelado: o vale-troca %2 de uma devolução dele "
                                   "já foi usado em R$ 45,80 de R$ 45,80 (saldo R$ 0,00). Nada foi alterado.")
                        .arg(p.Numero)
                        .arg(codigo));
    EXPECT_EQ(DbScalarStr("select status from pedido_venda where id = :id", {qlonglong(p.Id)}), "faturado");
    // The order was invoiced in three instalments, and a refused cancel must leave the three of
    // them open.
    EXPECT_EQ(DbScalarInt("select count(*) from titulo where origem = 'pedido_venda' and origem_id = :id "
                          "and status = 'aberto'",
                          {qlonglong(p.Id)}, 0),
              3);
    EXPECT_EQ(Vales(p.Id), "45.8000 0.0000 usado");
    EXPECT_EQ(Saldo(p.Grade), MModa("55"));
  }
}

TEST_F(TrocasPedido, AReturnOnAPageOpenedBeforeAnotherStationCancelledReturnsNothing) {
  auto watcher = NewConnection();
  // B cancelled after A found the order; then B cancelling while A returns.
  for (bool aoMesmoTempo : {false, true}) {
    SCOPED_TRACE(aoMesmoTempo);
    const Pedido p = Faturado();
    TTrocasPage a(nullptr);
    a.resize(1280, 720);
    a.show();
    // The order is found while it is still invoiced, so page a goes on offering the return
    // whatever b does next.
    Escolher(a, p, "2", true);
    auto b = NewConnection();
    std::thread commit;
    if (aoMesmoTempo) {
      // The cancel is done but not committed, so b holds the order while a tries the return. The
      // helper thread commits once it sees a session waiting on a lock, or after about 20 seconds
      // in any case, so that a cannot stay blocked for good.
      b->StartTransaction();
      CancelarPedidoGravado(*b, pkVenda, p.Id);
      commit = std::thread([&] {
        // A's return waits on the order B holds; then B commits.
        for (int i = 0; i < 4000; ++i) {
          if (VariantToInt64(watcher->Scalar("select count(*) from pg_stat_activity where datname = current_database() "
                                             "and wait_event_type = 'Lock'"),
                             0) > 0)
            break;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        b->Commit();
      });
    } else {
      CancelarPedidoGravado(*b, pkVenda, p.Id);
    }
    LastErrorText.clear();
    GuardAction([&] { a.DevolverClick(); });  // as the button does
    // The thread is started in the second case only. It has to be joined before it goes out of
    // scope, since destroying a running std::thread ends the program.
    if (commit.joinable()) commit.join();
    EXPECT_EQ(LastErrorText, "Este pedido não está mais faturado (talvez cancelado em outra estação). Nada foi devolvido.");
    // The 55 is 53 plus the 2 brought back by the cancel. Had the return gone through as well, the
    // stock would read 57.
    EXPECT_EQ(Saldo(p.Grade), MModa("55"));
    EXPECT_EQ(Vales(p.Id), QString());
    EXPECT_EQ(DbScalarInt("select count(*) from estoque_mov where origem = 'devolucao-pedido' and grade_id = :g",
                          {qlonglong(p.Grade)}, 0),
              0);
  }
}
