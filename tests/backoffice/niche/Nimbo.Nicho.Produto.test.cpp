/*
 * Drives the product form on a test database: variants by size and colour, their internal bar
 * codes, price against margin, the tax classification and entry by keyboard. The fixture sets up a
 * session with its modules, builds the entities and gives a test a shown form. A test fills it by
 * setters, clicks or keys, and where it saves, reads the tables back with SQL. Variants live in
 * the form's memory until Save, so Rows() and GradeRows() can differ on purpose. Refusals are read
 * from LastErrorText, notices from the toast recorder.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <QKeyEvent>
#include <QTest>
#include <QWindow>
#include <memory>

#include "Erp.Db.h"
#include "Erp.EanInterno.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Nimbo.Entities.h"
#include "Nimbo.Nicho.Base.h"
#include "Nimbo.Nicho.Produto.h"
#include "NichoTestSupport.h"
#include "Pdv.Sale.h"
#include "TestDb.h"
#include "UI.DataTable.h"
#include "UI.Toggle.h"
#include "KeysSentAgain.h"

namespace {

const QStringList kProdutoModulos = {"grade", "condicional", "troca", "balanca", "promocao", "lote", "servicos",
                                     "crediario"};

// Amounts are written as text, so no floating point literal gets into an expected value.
Money MProd(const char* AText) { return Money::Parse(QString::fromLatin1(AText)); }

class ProdutoForm : public DbTest {
 protected:
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    // The session comes before BuildEntities because the entities depend on its modules;
    // ProdutoSemGrade builds them a second time for that reason after it changes the list.
    NichoSessao("ana", "admin", kProdutoModulos);
    BuildEntities();
  }
  static void TearDownTestSuite() {
    NichoSemSessao();
    DbTest::TearDownTestSuite();
  }
  void SetUp() override {
    DbTest::SetUp();
    // The text is global and outlives a test. A message left by an earlier one could otherwise
    // satisfy a check here.
    LastErrorText.clear();
  }

  // The caller owns the form. It is shown because Qt reports a child widget as not visible while
  // its window is hidden, and both Click and the visibility checks rely on that answer.
  std::unique_ptr<TErpProdutoView> Form() {
    auto v = std::make_unique<TErpProdutoView>(nullptr, EntityById("produtos"));
    v->Build();
    v->resize(1280, 900);
    v->show();
    return v;
  }

  // Inserts a product priced 50 and returns its id. With AId 0 the nullif gives null and the
  // sequence supplies the id; with 42 the row gets id 42, which lets a test spell out the codes
  // derived from it.
  static int64_t NovoProduto(const QString& ADescricao, bool AGrade, int64_t AId = 0) {
    const int64_t id = DbScalarInt(
        "insert into produto (id, descricao, preco_venda, tem_grade) "
        "values (coalesce(nullif(:i, 0), nextval('produto_id_seq')), :d, 50, :g) returning id",
        {qlonglong(AId), ADescricao, AGrade}, 0);
    // An explicit id does not advance the sequence. Moving it to the highest id means that after
    // 42 the next insert gets 43 instead of running into a row already there.
    DbExec("select setval('produto_id_seq', greatest((select max(id) from produto), 1))");
    return id;
  }

  // The ASSERT returns from this helper only: a missing or hidden button is recorded as a failure,
  // but the calling test carries on.
  static void Click(TUIButton* AButton) {
    ASSERT_TRUE(AButton && AButton->isVisible());
    QTest::mouseClick(AButton, Qt::LeftButton, {}, AButton->rect().center());
  }
};

// Gives one text per stored variant as size/colour/code/price, in id order, for instance
// 38/Preto/-/99.0000. The coalesce calls are needed because joining a null with || would turn the
// whole text into null; a dash therefore means that nothing is stored.
QStringList GradeRows(int64_t AProduto) {
  QStringList out;
  auto q = DbOpen("select tamanho || '/' || cor || '/' || coalesce(ean, '-') || '/' || coalesce(preco_venda::text, '-') "
                  "from produto_grade where produto_id = :p order by id",
                  {qlonglong(AProduto)});
  for (; !q->Eof(); q->Next()) out << q->Fields(0).AsString();
  return out;
}

}  // namespace

// Follows variants from generation through cell edits and saving to a sale. Three sizes by two
// colours make six rows, and the lists may be separated by commas or semicolons.
TEST_F(ProdutoForm, SixVariantsGetTheirOwnCodesAndEachSellsAtThePointOfSale) {
  NichoToasts toasts;
  auto f = Form();
  f->OpenNew();
  f->SetValue("descricao", "Camiseta básica");
  f->SetValue("preco_venda", QVariant::fromValue(MProd("50")));
  ASSERT_FALSE(f->GradeBox()->isVisible());
  f->SetValue("tem_grade", true);
  ASSERT_TRUE(f->GradeBox()->isVisible());
  f->Sizes()->SetValue("P, M, G");
  f->Colors()->SetValue("Preto; Branco");
  Click(f->GerarButton());
  EXPECT_EQ(toasts.Last(), "6 variações novas (gravadas ao salvar)");
  ASSERT_EQ(f->Rows().size(), 6u);
  EXPECT_EQ(f->Grade()->MemRowCount(), 6);
  // An own price typed into the grid for M/Branco; a bad one is refused with its reason.
  EXPECT_EQ(NichoTypeCell(f->Grade(), 3, 3, "abc"), "Preço inválido");
  EXPECT_EQ(NichoTypeCell(f->Grade(), 3, 3, "59,90"), "");
  // The helper returns the reason for a refusal, or an empty text when the cell took the value.
  // Row 3 is M/Branco because sizes run in the outer loop and colours in the inner one.
  EXPECT_EQ(NichoTypeCell(f->Grade(), 3, 2, "123"), "EAN-13 inválido");
  EXPECT_EQ(NichoTypeCell(f->Grade(), 3, 0, "GG"), "Só EAN e preço são editáveis");
  EXPECT_EQ(f->Rows()[3].Preco, "59,90");
  ASSERT_TRUE(f->Save()) << LastErrorText.toStdString();

  const int64_t id = DbScalarInt("select id from produto where descricao = 'Camiseta básica'", {}, 0);
  QStringList expected;
  const char* combos[] = {"P/Preto", "P/Branco", "M/Preto", "M/Branco", "G/Preto", "G/Branco"};
  // Codes are built from the product id times 10000 plus the variant's position counted from 1, so
  // product 42 gives 420001 to 420006. Position 4 is M/Branco, the one row with its own price; the
  // others store null and fall back to the product's price.
  for (int k = 1; k <= 6; ++k)
    expected << QString::fromLatin1(combos[k - 1]) + "/" + EanInterno(id * 10000 + k) + "/" +
                    (k == 4 ? "59.9000" : "-");
  EXPECT_EQ(GradeRows(id), expected);
  QSet<QString> codes;
  for (int k = 1; k <= 6; ++k) {
    const QString ean = EanInterno(id * 10000 + k);
    EXPECT_TRUE(Ean13Ok(ean)) << ean.toStdString();
    codes << ean;
  }
  EXPECT_EQ(codes.size(), 6);

  // Each variant's code rings up that variant at its price, and its sale moves only its stock.
  const int64_t dinheiro = DbScalarInt("insert into forma_pagamento (nome, tipo, atalho, permite_troco) "
                                       "values ('Dinheiro', 'dinheiro', '1', true) returning id",
                                       {}, 0);
  // One variant without a price of its own, which must sell at the product's 50, and one with
  // 59,90.
  struct Sold {
    int K;
    const char* Combo;
    const char* Price;
  } sales[] = {{2, "P/Branco", "50"}, {4, "M/Branco", "59.9"}};
  for (const Sold& s : sales) {
    SCOPED_TRACE(s.Combo);
    // A new sale for each code keeps the item list at one entry, so Items()[0] is the line just
    // rung up.
    TPdvSale sale(1);
    bool need = false;
    TPdvProduto p;
    sale.AddCode(EanInterno(id * 10000 + s.K), {}, need, p);
    ASSERT_EQ(sale.Items().size(), 1u);
    const int64_t grade =
        DbScalarInt("select id from produto_grade where ean = :e", {EanInterno(id * 10000 + s.K)}, 0);
    EXPECT_EQ(sale.Items()[0].GradeId, grade);
    EXPECT_EQ(sale.Items()[0].PrecoUnit, MProd(s.Price));
    TPdvPagamento pay;
    pay.FormaId = dinheiro;
    pay.Tipo = "dinheiro";
    pay.Valor = MProd(s.Price);
    pay.Parcelas = 1;
    sale.Finalizar({pay}, {});
    // The variant had no stock entry, so selling one piece takes its balance from 0 to -1.
    EXPECT_EQ(DbScalarCurr("select estoque from produto_grade where id = :g", {qlonglong(grade)}), MProd("-1"));
  }
  // Two of the six balances changed, which shows that the other four variants were left alone.
  EXPECT_EQ(DbScalarInt("select count(*) from produto_grade where produto_id = :p and estoque <> 0", {qlonglong(id)},
                        -1),
            2);
  // The product's own balance stays at zero: the sale of a variant is booked on the variant alone.
  EXPECT_EQ(DbScalarCurr("select estoque from produto where id = :p", {qlonglong(id)}), Money());
}

// Covers how codes are numbered, how the typed lists are split and how combinations that already
// exist are recognised.
TEST_F(ProdutoForm, InternalCodesAndGenerationSkipEmptyPartsAndRowsAlreadyThere) {
  NichoToasts toasts;
  const int64_t p42 = NovoProduto("Blusa", true, 42);
  auto f = Form();
  f->OpenRecord(p42);
  // With variants the till reads their codes only: none goes on the product.
  Click(f->EanButton());
  EXPECT_EQ(f->GetValue("ean").toString(), "");
  EXPECT_EQ(toasts.Last(), "Produto com grade: o código de barras fica em cada variação. Gere as variações.");
  f->Sizes()->SetValue("P");
  f->Colors()->SetValue("Preto, Azul");
  f->GerarVariacoes();
  ASSERT_EQ(f->Rows().size(), 2u);
  // With product 42 the number is 420001. The expected text is 29, that number padded to ten
  // digits and the EAN-13 check digit: 2 + 27 + 4 + 6 + 3 = 42, and 8 completes 50. For position 2
  // the sum is 45, hence the final 5.
  EXPECT_EQ(f->Rows()[0].Ean, "2900004200018");
  EXPECT_EQ(f->Rows()[1].Ean, "2900004200025");

  const int64_t p43 = NovoProduto("Saia", true, 43);
  // The existing row has a lower-case colour and no code, so it tests the comparison of names and
  // later stays out of the count of codes.
  DbExec("insert into produto_grade (produto_id, tamanho, cor) values (:p, 'G', 'preto')", {qlonglong(p43)});
  f->OpenRecord(p43);
  ASSERT_EQ(f->Rows().size(), 1u);
  // The empty part between the two commas is dropped and the blanks are trimmed, leaving P, M, g
  // by Preto, Azul. Of the six pairs, g/Preto equals the stored G/preto when case is ignored, so
  // five are new. A new row keeps the spelling that was typed, as g/Azul shows.
  f->Sizes()->SetValue("P; M,  g");
  f->Colors()->SetValue("Preto,,Azul");
  f->GerarVariacoes();
  EXPECT_EQ(toasts.Last(), "5 variações novas (gravadas ao salvar)");
  QStringList made;
  for (const TGradeRow& r : f->Rows()) made << r.Tamanho + "/" + r.Cor;
  EXPECT_EQ(made, QStringList({"G/preto", "P/Preto", "P/Azul", "M/Preto", "M/Azul", "g/Azul"}));
  // Nothing is written before the form is saved.
  EXPECT_EQ(GradeRows(p43).size(), 1);

  // Presets replace the sizes text only.
  Click(f->PresetButton(1));
  EXPECT_EQ(f->Sizes()->Value(), "34, 36, 38, 40, 42, 44, 46");
  Click(f->PresetButton(2));
  EXPECT_EQ(f->Sizes()->Value(), "36, 37, 38, 39, 40, 41, 42, 43, 44");
  EXPECT_EQ(f->Rows().size(), 6u);

  // After a removal the next position's code may still be on a row: the next free one is taken.
  f->RemoverVariacao(1);
  f->Sizes()->SetValue("GG");
  f->Colors()->SetValue("Verde");
  f->GerarVariacoes();
  QSet<QString> codes;
  for (const TGradeRow& r : f->Rows())
    if (!r.Ean.isEmpty()) codes << r.Ean;
  EXPECT_EQ(codes.size(), 5);  // the four generated ones left and the new one, all distinct
  // The generated rows took positions 2 to 6 behind the stored one. With row 1 gone there are five
  // rows left, the next position is 6, g/Azul still holds that code, and so the new row gets 7.
  EXPECT_EQ(f->Rows().back().Ean, EanInterno(p43 * 10000 + 7));
}

// Codes shown before the first save rest on a guessed id. Saving must rebuild them from the id
// that the insert really returned, on the product as well as on its variants.
TEST_F(ProdutoForm, NewProductCodesFollowTheIdTheInsertGave) {
  auto f = Form();
  f->OpenNew();
  f->SetValue("descricao", "Bermuda");
  f->SetValue("preco_venda", QVariant::fromValue(MProd("80")));
  const int64_t predicted = DbScalarInt("select coalesce(max(id), 0) + 1 from produto", {}, 0);
  // Called while tem_grade is still off, so the code goes on the product itself. It uses position
  // 0, the id times 10000, which cannot clash with variants counted from 1.
  f->GerarEanInterno();
  f->SetValue("tem_grade", true);
  f->Sizes()->SetValue("M");
  f->Colors()->SetValue("Jeans");
  f->GerarVariacoes();
  EXPECT_EQ(f->Rows()[0].Ean, EanInterno(predicted * 10000 + 1));
  // Another station saves a product meanwhile and takes the predicted id.
  NovoProduto("Outro", false);
  ASSERT_TRUE(f->Save()) << LastErrorText.toStdString();
  const int64_t id = DbScalarInt("select id from produto where descricao = 'Bermuda'", {}, 0);
  // Guards the premise of the test: had the product received the predicted id, the checks below
  // would pass without a single code being rewritten.
  ASSERT_NE(id, predicted);
  EXPECT_EQ(DbScalarStr("select ean from produto where id = :i", {qlonglong(id)}), EanInterno(id * 10000));
  EXPECT_EQ(GradeRows(id), QStringList({"M/Jeans/" + EanInterno(id * 10000 + 1) + "/-"}));
}

// With variants switched on, asking for an internal code fills the rows that have none and leaves
// the product's own code empty. The sale at the end proves that the till finds the product through
// the variant.
TEST_F(ProdutoForm, TheInternalCodeOfAProductWithVariantsGoesOnTheVariantsTheTillReads) {
  NichoToasts toasts;
  auto f = Form();
  f->OpenNew();
  f->SetValue("descricao", "Meia");
  f->SetValue("preco_venda", QVariant::fromValue(MProd("15")));
  f->SetValue("tem_grade", true);
  f->Sizes()->SetValue("U");
  f->Colors()->SetValue("Branca");
  f->GerarVariacoes();
  EXPECT_EQ(NichoTypeCell(f->Grade(), 0, 2, ""), "");  // a variant without a code
  f->GerarEanInterno();
  EXPECT_EQ(toasts.Last(), "Produto com grade: 1 variação recebeu EAN interno (gravado ao salvar).");
  const QString ean = f->Rows()[0].Ean;
  EXPECT_TRUE(Ean13Ok(ean)) << ean.toStdString();
  ASSERT_TRUE(f->Save()) << LastErrorText.toStdString();
  const int64_t id = DbScalarInt("select id from produto where descricao = 'Meia'", {}, 0);
  // The coalesce makes null and empty text equal here; either means that the product has no code
  // of its own.
  EXPECT_EQ(DbScalarStr("select coalesce(ean, '') from produto where id = :i", {qlonglong(id)}), QString());

  TPdvSale sale(1);
  bool need = false;
  TPdvProduto p;
  sale.AddCode(DbScalarStr("select ean from produto_grade where produto_id = :p", {qlonglong(id)}), {}, need, p);
  ASSERT_EQ(sale.Items().size(), 1u);
  EXPECT_EQ(sale.Items()[0].ProdutoId, id);
  EXPECT_GT(sale.Items()[0].GradeId, 0);
}

// The product starts with two stored variants, one with a stock movement and one without. Another
// product already holds the code that will cause the clash.
TEST_F(ProdutoForm, RemovingVariantsAndSavingAllOrNothing) {
  NichoToasts toasts;
  const int64_t outro = NovoProduto("Vestido", true);
  DbExec("insert into produto_grade (produto_id, tamanho, cor, ean) values (:p, 'U', 'Azul', '7891234567895')",
         {qlonglong(outro)});
  const int64_t id = NovoProduto("Calça", true);
  const int64_t movida =
      DbScalarInt("insert into produto_grade (produto_id, tamanho, cor, preco_venda) values (:p, '38', 'Preto', 99) "
                  "returning id",
                  {qlonglong(id)}, 0);
  const int64_t livre = DbScalarInt(
      "insert into produto_grade (produto_id, tamanho, cor) values (:p, '40', 'Preto') returning id", {qlonglong(id)}, 0);
  DbExec("insert into estoque_mov (produto_id, grade_id, tipo, origem, quantidade) values (:p, :g, 'E', 'compra', 2)",
         {qlonglong(id), qlonglong(movida)});

  auto f = Form();
  f->OpenRecord(id);
  ASSERT_EQ(f->Rows().size(), 2u);
  EXPECT_EQ(f->Rows()[0].Preco, "99,00");
  EXPECT_EQ(f->Grade()->GetMemCellValue(0, 4), "2");
  // A variant with stock movements stays.
  f->RemoverVariacao(0);
  EXPECT_EQ(toasts.Last(), "Esta variação tem movimentação de estoque e não pode ser removida.");
  EXPECT_EQ(f->Rows().size(), 2u);
  // An unsaved row goes without trace; a saved one is remembered for the save.
  f->Sizes()->SetValue("42");
  // Rows are now 38/Preto, 40/Preto, 42/Preto and 42/Cinza. Removing index 3 drops an unsaved row,
  // and removing index 1 drops the stored 40/Preto, whose id has to be kept for the delete at save
  // time.
  f->Colors()->SetValue("Preto, Cinza");
  f->GerarVariacoes();
  ASSERT_EQ(f->Rows().size(), 4u);
  f->RemoverVariacao(3);
  EXPECT_TRUE(f->Removed().isEmpty());
  f->RemoverVariacao(1);
  EXPECT_EQ(f->Removed(), QList<int64_t>({livre}));
  ASSERT_EQ(f->Rows().size(), 2u);

  // The new variant takes another product's variant code: nothing at all is saved.
  f->SetValue("descricao", "Calça reta");
  EXPECT_EQ(NichoTypeCell(f->Grade(), 0, 3, " "), "");  // own price cleared: the product's price
  EXPECT_EQ(NichoTypeCell(f->Grade(), 1, 2, "7891234567895"), "");
  // Four changes are pending: the description, a cleared price, a removal and a new row. The
  // refused code must hold back all of them, which the next two reads confirm.
  EXPECT_FALSE(f->Save());
  EXPECT_EQ(LastErrorText, "O EAN 7891234567895 da variação 42 / Preto já é usado em outra variação.");
  EXPECT_EQ(DbScalarStr("select descricao from produto where id = :i", {qlonglong(id)}), "Calça");
  EXPECT_EQ(GradeRows(id), QStringList({"38/Preto/-/99.0000", "40/Preto/-/-"}));
  ASSERT_EQ(f->Rows().size(), 2u);  // memory as it was: correct and save again
  EXPECT_EQ(f->Removed(), QList<int64_t>({livre}));

  // An emptied code is stored as null, so variants without a code do not clash with one another.
  EXPECT_EQ(NichoTypeCell(f->Grade(), 1, 2, ""), "");
  ASSERT_TRUE(f->Save()) << LastErrorText.toStdString();
  EXPECT_EQ(DbScalarStr("select descricao from produto where id = :i", {qlonglong(id)}), "Calça reta");
  EXPECT_EQ(GradeRows(id), QStringList({"38/Preto/-/-", "42/Preto/-/-"}));
}

// The steps depend on their order, since each starts from the values the previous one left. Cost
// 10 at 35 % gives 13,50; price 12 over cost 10 gives 20 %; 12,5 % on 10 gives 11,25; cost 3 at
// 12,5 % gives 3,375, rounded to 3,38.
TEST_F(ProdutoForm, PriceAndMarginFollowTheCost) {
  auto f = Form();
  f->OpenNew();
  // Reads the text on screen and not the field's value, so formatting and blank fields are checked
  // too. The field must be a TUIInput, because the cast result is used without a test.
  auto text = [&](const char* AField) { return dynamic_cast<TUIInput*>(f->ControlOf(AField))->Value(); };
  struct Step {
    const char* Field;
    const char* Value;
    const char* Preco;
    const char* Margem;
  } steps[] = {
      {"preco_custo", "10", "R$ 13,50", "35,00"},  // after the margin below is typed first
      {"preco_venda", "12", "R$ 12,00", "20,00"},
      {"margem", "12.5", "R$ 11,25", "12,50"},
      {"preco_custo", "3", "R$ 3,38", "12,50"},  // 3.375: the even cent
  };
  f->SetValue("margem", QVariant::fromValue(MProd("35")));  // no cost yet: nothing changes
  EXPECT_EQ(text("preco_venda"), "");
  for (const Step& s : steps) {
    SCOPED_TRACE(s.Field);
    f->SetValue(s.Field, QVariant::fromValue(MProd(s.Value)));
    EXPECT_EQ(text("preco_venda"), s.Preco);
    EXPECT_EQ(text("margem"), s.Margem);
  }
  f->SetValue("preco_venda", QVariant::fromValue(MProd("2")));
  EXPECT_EQ(text("margem"), "") << "below cost: no negative margin for the save to refuse";
  f->SetValue("margem", QVariant::fromValue(MProd("12.5")));
  // With the cost at zero no margin can be worked out from a price, so the last margin typed
  // stays.
  f->SetValue("preco_custo", QVariant::fromValue(Money()));
  f->SetValue("preco_venda", QVariant::fromValue(MProd("20")));
  EXPECT_EQ(text("margem"), "12,50");

  // Opened, a product shows the margin its price gives, whatever was stored
  // (0 here), so a new cost keeps the price's margin instead of selling at cost.
  struct Stored {
    const char* custo;
    const char* margem;
    const char* preco;
    const char* shown;
  } stored[] = {{"3.20", "0", "5.99", "87,19"}, {"10", "50", "15", "50,00"}, {"10", "50", "8", ""}};
  // 5.99 / 3.20 is 1.871875, shown as 87,19 whatever was stored. A price of 8 on a cost of 10
  // would give a negative margin, so the field stays blank.
  for (const Stored& c : stored) {
    SCOPED_TRACE(c.preco);
    const int64_t id = DbScalarInt("insert into produto (descricao, preco_custo, margem, preco_venda) "
                                   "values ('Banana prata', :c::numeric, :m::numeric, :p::numeric) returning id",
                                   {c.custo, c.margem, c.preco}, 0);
    f->OpenRecord(id);
    EXPECT_EQ(text("margem"), c.shown);
    EXPECT_FALSE(f->Dirty()) << "nothing was typed yet";
  }
  // The lowest id is the first of the three products, cost 3,20 and price 5,99.
  f->OpenRecord(DbScalarInt("select min(id) from produto where descricao = 'Banana prata'", {}, 0));
  auto* custo = dynamic_cast<TUIInput*>(f->ControlOf("preco_custo"));
  custo->setFocus();
  custo->Buffer().SelectAll();
  // Digits fill in from the cents, so the cost passes through 0,03 and 0,33 before 3,30. The
  // margin must survive that: taken again from the rounded 0,06 over 0,03 it would jump to 100.
  // The final price is 3,30 times 1,8719, or 6,18.
  QTest::keyClicks(custo, "330");
  EXPECT_EQ(text("preco_custo"), "R$ 3,30");
  EXPECT_EQ(text("preco_venda"), "R$ 6,18");
  EXPECT_EQ(text("margem"), "87,19");
}

TEST_F(ProdutoForm, BarcodeCheckAndTaxRuleHint) {
  NovoProduto("Com EAN", false);
  DbExec("update produto set ean = '7891000315507' where descricao = 'Com EAN'");
  auto f = Form();
  struct Case {
    const char* Ean;
    const char* Error;
  } cases[] = {
      {"12345678", ""},
      {"012345678905", ""},
      {"17891000315504", ""},
      {"1234567890", "EAN: dígito verificador não confere"},
      {"7891000315508", "EAN: dígito verificador não confere"},
      {"7891000315507", "EAN já usado em outro produto"},
  };
  int n = 0;
  // 7891000315507 has the right check digit: 7 + 24 + 9 + 3 + 9 + 1 + 15 + 5 = 73, and 7 completes
  // 80. The same digits ending in 8 are refused, and the right ones are refused too because the
  // product created above holds them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ean);
    f->OpenNew();
    f->SetValue("descricao", QStringLiteral("Produto %1").arg(++n));
    f->SetValue("preco_venda", QVariant::fromValue(MProd("5")));
    f->SetValue("ean", QString::fromLatin1(c.Ean));
    LastErrorText.clear();
    EXPECT_EQ(f->Save(), QString::fromUtf8(c.Error).isEmpty());
    EXPECT_EQ(LastErrorText, QString::fromUtf8(c.Error));
  }

  // A new product has no NCM yet: its note would carry 00000000.
  f->OpenNew();
  EXPECT_EQ(f->RegraLabel()->Caption(), kProdutoSemNcm);
  EXPECT_EQ(f->RegraLabel()->Variant(), lvDefault);
  f->SetValue("ncm", "12345678");
  // Only the first 30 characters are compared, exactly this sentence, so what follows it on the
  // label may change.
  EXPECT_EQ(f->RegraLabel()->Caption().left(30), "Sem regra fiscal para este NCM");
  EXPECT_EQ(f->RegraLabel()->Variant(), lvDefault);
  // A rule stored without an NCM is the general one. The label prefers a rule for the exact NCM
  // and falls back to the general one, saying so.
  DbExec("insert into regra_fiscal (descricao) values ('Geral do Simples')");
  DbExec("insert into regra_fiscal (descricao, ncm) values ('Camisetas de malha', '61091000')");
  f->SetValue("ncm", "61091000");
  EXPECT_EQ(f->RegraLabel()->Caption(), "Regra fiscal: Camisetas de malha");
  EXPECT_EQ(f->RegraLabel()->Variant(), lvMuted);
  f->SetValue("ncm", "62034200");
  EXPECT_EQ(f->RegraLabel()->Caption(), "Regra fiscal: Geral do Simples (sem regra própria para o NCM)");
  for (const char* ausente : {"00000000", ""}) {
    f->SetValue("ncm", QString::fromLatin1(ausente));
    EXPECT_EQ(f->RegraLabel()->Caption(), kProdutoSemNcm) << ausente;
  }
  f->SetValue("ncm", "00");  // no classification applies: an NCM of its own
  EXPECT_EQ(f->RegraLabel()->Caption(), "Regra fiscal: Geral do Simples (sem regra própria para o NCM)");
}

// The list names the products whose notes would carry 00000000.
TEST_F(ProdutoForm, TheListShowsTheProductsThatStillNeedAnNcm) {
  // Two products lack an NCM, one by eight zeros and one by empty text. The 00 product does not
  // count as lacking one, so its cell stays blank.
  DbExec("insert into produto (descricao, preco_venda, ncm) values ('Zq Caneca', 5, '69120000'), "
         "('Zq Vaso', 5, '00000000'), ('Zq Serviço avulso', 5, '00'), ('Zq Toalha', 5, '')");
  auto f = Form();
  f->Reload();
  TUIDataTable* t = f->Table();
  const int col = t->ColumnIndexOf("ncm");
  ASSERT_GE(col, 0);
  EXPECT_EQ(t->Columns()[size_t(col)].ColType, TUIColType::ctBadge);
  QStringList cells;
  // Filtering on the prefix keeps products of other tests out. The expected order is by
  // description, not by insertion.
  for (int r = 0; r < t->MemRowCount(); ++r)
    if (t->GetMemCellValue(r, 2).startsWith("Zq ")) cells << t->GetMemCellValue(r, 2) + u'=' + t->GetMemCellValue(r, col);
  EXPECT_EQ(cells, QStringList({"Zq Caneca=", "Zq Serviço avulso=", "Zq Toalha=Falta", "Zq Vaso=Falta"}));
  bool mapped = false;
  for (const TUIBadgeMapping& m : t->Columns()[size_t(col)].BadgeMaps) mapped = mapped || m.Value == kFaltaNcm;
  EXPECT_TRUE(mapped);
  DbExec("delete from produto where descricao like 'Zq %'");
}

// The NCM goes on every note as typed: eight digits, or "00" where no
// classification applies; anything shorter is refused on the form.
TEST_F(ProdutoForm, TheNcmIsEightDigitsOrTwoZeros) {
  auto f = Form();
  const QString erro = QStringLiteral("NCM: informe os 8 dígitos (ou 00, quando não se aplica)");
  struct Case {
    const char* Ncm;
    bool Ok;
  } cases[] = {{"61091000", true}, {"00", true}, {"123", false}, {"1234567", false}, {"0", false}, {"10", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ncm);
    f->OpenNew();
    f->SetValue("descricao", QStringLiteral("Produto NCM %1").arg(++n));
    f->SetValue("preco_venda", QVariant::fromValue(MProd("5")));
    f->SetValue("ncm", QString::fromLatin1(c.Ncm));
    LastErrorText.clear();
    EXPECT_EQ(f->Save(), c.Ok);
    EXPECT_EQ(LastErrorText, c.Ok ? QString() : erro);
    // A refused product must leave no row. The accepted codes expect exactly one, so no other
    // product in the table may carry 61091000 or 00.
    EXPECT_EQ(DbScalarInt("select count(*) from produto where ncm = :n", {QString::fromLatin1(c.Ncm)}, 0), c.Ok ? 1 : 0);
  }
}

// Both forms load the product before either saves, so each believes the two variants are new. The
// second save has to be refused instead of storing them again.
TEST_F(ProdutoForm, TwoStationsNeverStoreOneVariantTwiceAndLookersCannotChangeThem) {
  const int64_t id = NovoProduto("Regata", true);
  auto a = Form();
  auto b = Form();
  for (auto* f : {a.get(), b.get()}) {
    f->OpenRecord(id);
    f->Sizes()->SetValue("P, M");
    f->Colors()->SetValue("Azul");
    f->GerarVariacoes();
  }
  ASSERT_TRUE(a->Save()) << LastErrorText.toStdString();
  EXPECT_FALSE(b->Save());
  EXPECT_EQ(LastErrorText, "A variação P / Azul já existe (salva em outra estação?). Reabra o produto.");
  EXPECT_EQ(GradeRows(id).size(), 2);

  // A profile that may only look: the variants are shown, nothing changes them.
  TErpSession::User.Perfil = "caixa";
  auto c = Form();
  c->OpenRecord(id);
  EXPECT_EQ(c->Rows().size(), 2u);
  EXPECT_FALSE(c->GerarButton()->isEnabled());
  EXPECT_FALSE(c->Grade()->AllowEdit());
  EXPECT_FALSE(c->Grade()->Columns().back().Visible);
  EXPECT_FALSE(c->EanButton()->isVisible());
  // The profile is shared by the whole program and must go back for later tests. Only EXPECT
  // checks stand between the change and this line, so a failed one does not skip it.
  TErpSession::User.Perfil = "admin";
}

// A suite of its own, because the module list has to change before the entities are built and must
// hold for the whole suite.
class ProdutoSemGrade : public ProdutoForm {
 protected:
  static void SetUpTestSuite() {
    ProdutoForm::SetUpTestSuite();
    TErpSession::Empresa.Modulos = {"troca"};
    BuildEntities();
  }
};

// The stored product has tem_grade set, yet without the module the form has no variant box and
// reports no variants. Saving must not read that absence as a request to delete the rows.
TEST_F(ProdutoSemGrade, WithoutTheModuleNoVariantSectionAndVariantsStayUntouched) {
  const int64_t id = NovoProduto("Tênis", true);
  DbExec("insert into produto_grade (produto_id, tamanho, cor) values (:p, '40', 'Branco')", {qlonglong(id)});
  auto f = Form();
  f->OpenRecord(id);
  EXPECT_EQ(f->GradeBox(), nullptr);
  EXPECT_FALSE(f->TemGrade());
  f->SetValue("descricao", "Tênis de corrida");
  ASSERT_TRUE(f->Save()) << LastErrorText.toStdString();
  EXPECT_EQ(GradeRows(id), QStringList({"40/Branco/-/-"}));
}

TEST_F(ProdutoForm, AVariantsCodeAndPriceAreTypedWithKeysAlone) {
  auto f = Form();
  f->OpenNew();
  f->SetValue("descricao", "Bermuda");
  f->SetValue("tem_grade", true);
  f->Sizes()->SetValue("P, M");
  f->Colors()->SetValue("Azul");
  Click(f->GerarButton());
  ASSERT_EQ(f->Rows().size(), 2u);
  // Keys are sent to the window and not to the grid, so they reach whichever widget has the focus.
  // That works only once the window is active.
  QApplication::setActiveWindow(f.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
  TUIDataTable* t = f->Grade();
  t->setFocus();
  QWindow* win = f->windowHandle();
  // P/Azul: Tab along to "Preço próprio" and type the price.
  QTest::keyClick(win, Qt::Key_Down);
  for (int i = 0; i < 3; ++i) QTest::keyClick(win, Qt::Key_Tab);
  ASSERT_EQ(t->Columns()[size_t(t->FocusCol())].ID, "preco");
  for (char c : std::string("59,90")) QTest::keyClick(win, c);
  QTest::keyClick(win, Qt::Key_Return);
  EXPECT_EQ(f->Rows()[0].Preco, "59,90");
  // M/Azul through the bridge: F2 on its own price, a bad one refused, then a good one.
  SendKeyAgain(win, Qt::Key_Down);
  SendKeyAgain(win, Qt::Key_F2);
  SendKeyAgain(win, Qt::Key_X, "x");
  SendKeyAgain(win, Qt::Key_Return, "\r");
  EXPECT_EQ(t->EditError(), QString::fromUtf8("Preço inválido"));
  // The refused text is still in the open editor; Backspace removes the x before a good price is
  // typed.
  SendKeyAgain(win, Qt::Key_Backspace, "\b");
  for (QChar c : QStringLiteral("64,5")) SendKeyAgain(win, c.isDigit() ? Qt::Key_0 + c.digitValue() : Qt::Key_Comma, QString(c));
  SendKeyAgain(win, Qt::Key_Return, "\r");
  EXPECT_FALSE(t->Editing());
  EXPECT_EQ(f->Rows()[1].Preco, "64,5");
  // On "Tamanho" a typed character goes to the first column that takes text: the code.
  SendKeyAgain(win, Qt::Key_Home);
  for (int i = 0; i < 3; ++i) QTest::keyClick(win, Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_EQ(t->Columns()[size_t(t->FocusCol())].ID, "tamanho");
  SendKeyAgain(win, Qt::Key_7, "7");
  ASSERT_TRUE(t->Editing());
  EXPECT_EQ(t->Columns()[size_t(t->EditCol())].ID, "ean");
  SendKeyAgain(win, Qt::Key_Escape, "\x1b");
  EXPECT_FALSE(t->Editing());
}
