// The orders page under the offscreen platform: the list with its filters,
// the editor driven by keys and clicks, and the operations behind its buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Erp.Theme.h"
#include "FiscalTestSupport.h"
#include "Nimbo.Compras.Sugestao.h"
#include "Nimbo.Main.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Nicho.Base.h"
#include "Nimbo.Vendas.Pedidos.h"
#include "ModalAnswers.h"
#include "PedidoTestSupport.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "UI.Badge.h"
#include "UI.Contrast.h"
#include "UI.DataTable.h"
#include "UI.Input.h"
#include "UI.Modal.h"
#include "UI.Theme.h"
#include "UI.Toast.h"
#include "MainWindowSupport.h"
#include "KeysSentAgain.h"

namespace {

// Bound parameters need an exact QVariant type: where int64_t is long, building a QVariant from it
// directly is ambiguous, so the value goes in as qlonglong.
QVariant LPag(int64_t v) { return QVariant::fromValue<qlonglong>(v); }

// Lists a column as the user sees it: rows are walked in display order and mapped to the stored
// rows by ActualRowIndex, so filter and sort are reflected. An assertion on it checks order as
// well as content.
QStringList PedidoColumn(TUIDataTable* ATable, const QString& AColumn) {
  QStringList out;
  const int c = ATable->ColumnIndexOf(AColumn);
  for (int r = 0; r < ATable->RowCount(); ++r) out << ATable->MemCellValue(ATable->ActualRowIndex(r), c);
  return out;
}

// The ids are static because the orders are inserted once for the whole suite. Tests that change
// an order insert their own with Order, so the shared ones keep the status and totals that the
// list tests expect.
class PedidoPage : public DbTest {
 protected:
  // Sales orders numbered in the order below, and two purchase orders.
  static inline int64_t quote = 0, aberto = 0, faturado = 0, cancelado = 0, antigo = 0, semDoc = 0;
  static inline int64_t maria = 0, fornecedor = 0, admin = 0;

  static int64_t Order(const char* AStatus, int ADaysAgo, int64_t ACliente, const char* ATotal) {
    // Writes the row directly, skipping the page's checks, so any status and age can be planted. A
    // customer id of 0 becomes null through nullif, which the list shows as "Consumidor final".
    // The subselect allows one crediário form at most: a second one would make this insert fail.
    const int64_t id = DbScalarInt(
        QStringLiteral("insert into pedido_venda (cliente_id, vendedor_id, data, status, subtotal, total, "
                       "forma_pagamento_id, parcelas) select nullif(:c, 0), :v, current_date - :d, :s, :t, :t2, "
                       "(select id from forma_pagamento where tipo = 'crediario'), 2 returning id"),
        {LPag(ACliente), LPag(admin), ADaysAgo, QString::fromLatin1(AStatus), QString::fromLatin1(ATotal),
         QString::fromLatin1(ATotal)},
        0);
    // One line of quantity 1 priced at the order's total, so lines and header agree. It is an
    // insert from a select: without product A1 it would add no line and raise no error, so the
    // products must go in before the first order.
    DbExec(QStringLiteral("insert into pedido_venda_item (pedido_id, produto_id, descricao, quantidade, preco_unit, "
                          "total) select :p, id, descricao, 1, :t, :t2 from produto where codigo = 'A1'"),
           {LPag(id), QString::fromLatin1(ATotal), QString::fromLatin1(ATotal)});
    return id;
  }

  static void SetUpTestSuite() {
    // The order of steps matters: the base prepares the database, the shop data comes next, then
    // the script's people, products and payment form, then the ids, and last the orders, which use
    // the customer, the seller, product A1 and the payment form.
    DbTest::SetUpTestSuite();
    PrepararLojaSimulacao();
    ExecScript(SharedConnection(), QStringLiteral(R"SQL(
      insert into pessoa (nome, cliente) values ('Zé Sem Documento', true);
      insert into pessoa (tipo, nome, fantasia, cpf_cnpj, fornecedor) values ('J', 'Distribuidora Sol Ltda', 'Sol',
        '11222333000181', true);
      insert into produto (codigo, descricao, preco_venda, preco_custo, ncm) values ('A1', 'Camiseta', 50, 20, '61091000');
      insert into produto (codigo, descricao, preco_venda, preco_custo, ncm) values ('C1', 'Caneca', 30, 10, '69120000');
      insert into forma_pagamento (nome, tipo, tpag) values ('Crediário', 'crediario', '05');
    )SQL"));
    // The script above inserts neither Maria Silva nor the admin login, so both must already exist
    // when these lookups run.
    maria = DbScalarInt(QStringLiteral("select id from pessoa where nome = 'Maria Silva'"), {}, 0);
    semDoc = DbScalarInt(QStringLiteral("select id from pessoa where nome = 'Zé Sem Documento'"), {}, 0);
    fornecedor = DbScalarInt(QStringLiteral("select id from pessoa where cpf_cnpj = '11222333000181'"), {}, 0);
    admin = DbScalarInt(QStringLiteral("select id from usuario where login = 'admin'"), {}, 0);
    quote = Order("orcamento", 0, maria, "10");
    aberto = Order("aberto", 0, maria, "20");
    faturado = Order("faturado", 5, 0, "30");
    cancelado = Order("cancelado", 0, maria, "40");
    // Forty days back puts this order outside the list's default period, so it turns up only where
    // a case drops the lower bound.
    antigo = Order("aberto", 40, maria, "50");
  }

  void SetUp() override {
    DbTest::SetUp();
    ApplyDefaultLook(false);
    TErpSession::User = {};
    TErpSession::User.Id = admin;
    TErpSession::User.Nome = QStringLiteral("Admin");
    TErpSession::User.Perfil = QStringLiteral("admin");
    ScreenTestMode = true;  // confirmations answer yes
    // A picker nobody expected would wait for ever.
    TPicker::OnShowing = [](TPicker*, TUIModal* AModal) {
      ADD_FAILURE() << "product picker shown";
      AModal->CloseModal();
    };
  }
  void TearDown() override {
    // Tests replace this hook with lambdas that capture their locals by reference; it must not
    // outlive the test that set it.
    TPicker::OnShowing = nullptr;
    ScreenTestMode = false;
    TErpSession::User = {};
  }

  // The number shown to the user is a column of its own, so tests translate ids to numbers before
  // comparing with the screen.
  static int Numero(int64_t AId) {
    return int(DbScalarInt(QStringLiteral("select numero from pedido_venda where id = :id"), {LPag(AId)}, 0));
  }
  static QStringList Numeros(std::initializer_list<int64_t> AIds) {
    QStringList out;
    for (int64_t id : AIds) out << QString::number(Numero(id));
    return out;
  }

  // Types into the focused control.
  static void Type(TUIInput* AInput, const QString& AText) {
    // The field is emptied first, since typed keys would otherwise add to what it holds. The keys
    // then go straight to the widget, which is why a money field here receives bare digits: "1500"
    // is read as 15,00.
    AInput->SetValue(QString());
    AInput->setFocus();
    QTest::keyClicks(AInput, AText);
  }
  // Hands Return to the page's shortcut handler instead of sending a key event. What it does
  // depends on the focused field, so the focus moves first; the result must be true, meaning that
  // the page took the key.
  static void Enter(TErpPedidoView& APage, QWidget* AFocus) {
    AFocus->setFocus();
    int key = Qt::Key_Return;
    EXPECT_TRUE(APage.HandleShortcut(key, Qt::NoModifier));
  }
  // A new order for the customer, its products typed by code, then "Faturar".
  template <class TView>
  static void FaturarNovoPedido(TView& p, int64_t ACliente, const QStringList& ACodigos) {
    // Each code takes two Enters: the first looks the product up and the second, in the quantity,
    // adds the line with the quantity offered. A customer id of 0 stands for an order without one.
    p.OpenNew();
    TPedidoEditorPanel* e = p.Editor();
    SetLookupValue(e->Pessoa, ACliente);
    for (const QString& codigo : ACodigos) {
      Type(e->Produto, codigo);
      Enter(p, e->Produto);
      Enter(p, e->Quantidade);
    }
    QTest::mouseClick(e->BtnPrincipal, Qt::LeftButton);
  }
};

}  // namespace

// The orders page of sales as a user has it on screen: shown at 1280 × 800.
class TShownPedidoView : public TErpPedidoView {
 public:
  explicit TShownPedidoView(bool AOrcamentos) : TErpPedidoView(nullptr, pkVenda, AOrcamentos) {
    resize(1280, 800);
    show();
  }
};

// Three menu ids share one view class and differ in kind and in the quotes flag, so the cast alone
// would not tell them apart; the fourth must be the suggestion page and not an orders view.
TEST_F(PedidoPage, TheFourMenuIdsOpenRealPages) {
  RegisterPedidosPages();
  RegisterSugestaoPages();
  struct Case {
    const char* id;
    bool pedido;
    TPedidoKind kind;
    bool orcamentos;
  } cases[] = {{"pedidos-venda", true, pkVenda, false},
               {"orcamentos", true, pkVenda, true},
               {"pedidos-compra", true, pkCompra, false},
               {"sugestao-compra", false, pkVenda, false}};
  for (const Case& c : cases) {
    std::unique_ptr<TErpPage> page(CreatePage(QString::fromLatin1(c.id), nullptr));
    ASSERT_NE(page, nullptr) << c.id;
    auto* p = dynamic_cast<TErpPedidoView*>(page.get());
    EXPECT_EQ(p != nullptr, c.pedido) << c.id;
    if (p) {
      EXPECT_EQ(p->Kind(), c.kind);
      EXPECT_EQ(p->Orcamentos(), c.orcamentos);
    } else {
      EXPECT_NE(dynamic_cast<TErpSugestaoView*>(page.get()), nullptr);
    }
  }
}

TEST_F(PedidoPage, ListFiltersByPageStatusAndPeriod) {
  const QString hoje = FormatDateBr(QDate::currentDate());
  struct Case {
    const char* what;
    bool orcamentos;
    int situacao;
    QString de, ate;
    QStringList numeros;
  } cases[] = {
      {"quotes page", true, 0, {}, {}, Numeros({quote})},
      {"all but quotes", false, 0, {}, {}, Numeros({cancelado, faturado, aberto})},
      {"open", false, 1, {}, {}, Numeros({aberto})},
      {"invoiced", false, 2, {}, {}, Numeros({faturado})},
      {"cancelled", false, 3, {}, {}, Numeros({cancelado})},
      {"\"Até\" takes the whole day", false, 0, hoje, hoje, Numeros({cancelado, aberto})},
      {"unreadable \"De\" drops the bound", false, 1, QStringLiteral("xx/yy"), hoje, Numeros({antigo, aberto})},
  };
  // Each case gets a view of its own, so no filter is carried from one to the next.
  for (const Case& c : cases) {
    TErpPedidoView p(nullptr, pkVenda, c.orcamentos);
    p.resize(1280, 800);
    // The status filter can be null on a page, so it is set only where it exists; the quotes case
    // passes 0 in any event.
    if (p.Lista()->Situacao) p.Lista()->Situacao->SetItemIndex(c.situacao);
    // The test is for null, not for empty: a case written with {} leaves the page's own default
    // date in the field.
    if (!c.de.isNull()) p.Lista()->De->SetValue(c.de);
    if (!c.ate.isNull()) p.Lista()->Ate->SetValue(c.ate);
    p.Reload();
    QStringList got = PedidoColumn(p.Lista()->Table, QStringLiteral("numero"));
    // Sorted as numbers, newest first, so that the comparison is about which orders are listed; as
    // text "10" would come before "9".
    std::sort(got.begin(), got.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    EXPECT_EQ(got, c.numeros) << c.what;
  }
  // The footer counts every row and sums all but the cancelled ones.
  TErpPedidoView p(nullptr, pkVenda, false);
  // Three orders fall in the default period: 40 cancelled, 30 invoiced and 20 open. The cancelled
  // one is counted, but the sum is 30 + 20 = 50.
  EXPECT_EQ(p.Lista()->Count->Caption(), QStringLiteral("3 registros  ·  %1").arg(FormatMoney(Money::FromInt(50))));
  // The invoiced order is dated five days before the open one and still stands above it: the rows
  // go by falling number, not by date.
  EXPECT_EQ(PedidoColumn(p.Lista()->Table, QStringLiteral("pessoa")),
            QStringList({"Maria Silva", "Consumidor final", "Maria Silva"}));
  EXPECT_EQ(PedidoColumn(p.Lista()->Table, QStringLiteral("status")),
            QStringList({"Cancelado", "Faturado", "Aberto"}));
}

TEST_F(PedidoPage, DoubleClickOpensTheOrderOfTheRowWhateverTheFilterOrSort) {
  TShownPedidoView p(false);
  TUIDataTable* t = p.Lista()->Table;
  p.Lista()->Search->SetValue(QStringLiteral("Consumidor"));
  ASSERT_EQ(t->RowCount(), 1);
  // With the filter on, the first visible row is not the first stored one. Taking the clicked
  // position as an index into the unfiltered rows would open the cancelled order.
  QTest::mouseDClick(t, Qt::LeftButton, Qt::NoModifier, t->CellRect(0, 2).center().toPoint());
  ASSERT_TRUE(p.EditorShown());
  EXPECT_EQ(p.Id(), faturado);
  EXPECT_EQ(p.Editor()->Title->Caption(), QStringLiteral("Pedido de venda nº %1").arg(Numero(faturado)));

  p.VoltarLista();
  p.Lista()->Search->SetValue(QString());
  t->SortBy(QStringLiteral("total"), TUIColumnSortDir::sdDesc);
  QTest::mouseDClick(t, Qt::LeftButton, Qt::NoModifier, t->CellRect(0, 2).center().toPoint());
  // By falling total the cancelled order's 40 comes first; the older order of 50 is outside the
  // period.
  EXPECT_EQ(p.Id(), cancelado);
}

TEST_F(PedidoPage, ItemEntryLooksUpAddsChangesAndRemovesLines) {
  TShownPedidoView p(false);
  p.OpenNew();
  TPedidoEditorPanel* e = p.Editor();
  EXPECT_EQ(e->Title->Caption(), QStringLiteral("Novo pedido"));
  EXPECT_EQ(e->Badge->Caption(), QStringLiteral("Aberto"));
  EXPECT_EQ(e->Vendedor->ItemIndex(), IndexOfId({admin}, admin));

  // Code and Enter look the product up (a text that is no exact code goes
  // through the picker); Enter in the quantity adds the line.
  int picked = 0;
  TPicker::OnShowing = [&picked](TPicker* APicker, TUIModal*) {
    ++picked;
    // Takes the hit already highlighted, as Enter in the picker would.
    APicker->ChooseSelected();
  };
  Type(e->Produto, QStringLiteral("camis"));
  Enter(p, e->Produto);
  EXPECT_EQ(picked, 1);
  // Pending means looked up and waiting in the entry row: the product is known, but the order has
  // no line until the quantity is confirmed.
  ASSERT_TRUE(p.HasPending());
  EXPECT_EQ(e->Produto->Value(), QStringLiteral("Camiseta"));
  EXPECT_EQ(e->Quantidade->Value(), QStringLiteral("1"));
  Type(e->Quantidade, QStringLiteral("3"));
  Type(e->DescontoItem, QStringLiteral("50000"));  // R$ 500,00, more than the line: cut to its gross value
  Enter(p, e->Quantidade);
  ASSERT_EQ(p.Items().size(), 1u);
  // The gross value is 3 × 50 = 150, so the 500 typed is cut to 150 and the line ends at zero
  // instead of going negative.
  EXPECT_EQ(p.Items()[0].Desconto, Money::FromInt(150));
  EXPECT_EQ(p.Items()[0].Total(), Money());
  EXPECT_FALSE(p.HasPending());
  EXPECT_TRUE(p.Dirty());

  Type(e->Produto, QStringLiteral("C1"));
  Enter(p, e->Produto);
  // A zero quantity is refused on the field and the product stays pending, which is why the valid
  // quantity below needs no second lookup.
  Type(e->Quantidade, QStringLiteral("0"));
  Enter(p, e->Quantidade);
  EXPECT_EQ(e->Quantidade->ErrorMessage(), QStringLiteral("Informe a quantidade"));
  EXPECT_EQ(p.Items().size(), 1u);
  Type(e->Quantidade, QStringLiteral("2,5"));
  QTest::mouseClick(e->BtnAdicionar, Qt::LeftButton);
  ASSERT_EQ(p.Items().size(), 2u);
  // The second line is 2,5 × 30 = 75,00; the first stays at zero because of its discount.
  EXPECT_EQ(PedidoColumn(e->Items, QStringLiteral("total")), QStringList({"0,00", "75,00"}));
  EXPECT_EQ(e->ItensLabel->Caption(), QStringLiteral("2 itens  ·  5,500 unidades"));

  // Selecting a row loads it into the entry row; the button updates it.
  e->Items->SelectRow(0);
  EXPECT_EQ(p.EditIndex(), 0);
  EXPECT_EQ(e->BtnAdicionar->Caption(), QStringLiteral("Atualizar"));
  Type(e->DescontoItem, QStringLiteral("1000"));
  Enter(p, e->DescontoItem);
  // The digits 1000 are 10,00, so the line becomes 150 − 10 = 140. The line was updated in place
  // rather than added again.
  EXPECT_EQ(p.Items()[0].Total(), Money::FromInt(140));
  Type(e->Frete, QStringLiteral("1500"));
  Type(e->Desconto, QStringLiteral("500"));
  // Lines of 140 + 75 make 215; freight adds 15 and the order's discount takes 5, giving 225.
  EXPECT_EQ(p.Total(), Money::FromInt(225));
  EXPECT_EQ(e->TotalValue->Caption(), FormatMoney(Money::FromInt(225)));
  EXPECT_TRUE(e->SubtotalLabel->Caption().contains(QStringLiteral("−  desconto ")));

  // The arguments after the table are the row and the action: this removes the second line and
  // leaves the edited one.
  e->Items->OnActionClick(e->Items, 1, 0);
  EXPECT_EQ(p.Items().size(), 1u);
  EXPECT_EQ(e->Items->MemRowCount(), 1);
}

TEST_F(PedidoPage, SavingChecksTheEditorAndReportsLikeTheUserExpects) {
  TToastLog toasts;
  TErpPedidoView compra(nullptr, pkCompra, false);
  compra.resize(1280, 800);
  compra.OpenNew();
  int ctrlS = Qt::Key_S;
  // The key counts as handled even though the save is refused. The order has no lines either, yet
  // the supplier is the single complaint.
  EXPECT_TRUE(compra.HandleShortcut(ctrlS, Qt::ControlModifier));
  EXPECT_EQ(toasts.Errors, QStringList({"Escolha o fornecedor"}));

  TShownPedidoView p(false);
  p.OpenNew();
  TPedidoEditorPanel* e = p.Editor();
  Type(e->Produto, QStringLiteral("A1"));
  Enter(p, e->Produto);
  Enter(p, e->Quantidade);
  e->Data->SetValue(QStringLiteral("31/02/2026"));
  // An impossible date is said on the field itself; the toast count still stands at the one left
  // by the purchase order.
  EXPECT_FALSE(p.Salvar(false));
  EXPECT_EQ(e->Data->ErrorMessage(), QStringLiteral("Data inválida"));
  EXPECT_EQ(toasts.Errors.size(), 1);
  EXPECT_EQ(p.Id(), 0);

  e->Data->SetValue(FormatDateBr(QDate::currentDate()));
  // No customer was chosen: a sale may be saved without one, unlike the purchase above without its
  // supplier.
  ASSERT_TRUE(p.HandleShortcut(ctrlS, Qt::ControlModifier));
  ASSERT_GT(p.Id(), 0);
  // One toast, and it comes from this save; the refused one announced nothing as saved.
  EXPECT_EQ(toasts.Ok, QStringList({QStringLiteral("Pedido nº %1 salvo").arg(p.Numero())}));
  EXPECT_FALSE(p.Dirty());
  EXPECT_EQ(e->Title->Caption(), QStringLiteral("Pedido de venda nº %1").arg(p.Numero()));
  EXPECT_TRUE(e->BtnCancelar->isVisibleTo(&p));
  EXPECT_TRUE(e->BtnImprimir->isVisibleTo(&p));
}

TEST_F(PedidoPage, InvoicingFromTheEditorLeavesItReadOnlyAndTellsTheNfeOutcome) {
  TToastLog toasts;
  TShownPedidoView p(false);
  p.OpenNew();
  TPedidoEditorPanel* e = p.Editor();
  SetLookupValue(e->Pessoa, maria);
  Type(e->Produto, QStringLiteral("A1"));
  Enter(p, e->Produto);
  Enter(p, e->Quantidade);
  // The order was never saved, so this one click has to store it, invoice it and issue its note;
  // confirmations pass because ScreenTestMode is on.
  QTest::mouseClick(e->BtnPrincipal, Qt::LeftButton);
  EXPECT_EQ(p.Status(), QStringLiteral("faturado"));
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from pedido_venda where id = :id"), {LPag(p.Id())}),
            QStringLiteral("faturado"));
  EXPECT_TRUE(toasts.Errors.isEmpty()) << toasts.Errors.join(u'|').toStdString();
  ASSERT_GT(p.DocId(), 0);
  EXPECT_TRUE(e->Sub->Caption().startsWith(QStringLiteral("NF-e "))) << e->Sub->Caption().toStdString();
  EXPECT_TRUE(e->Sub->Caption().endsWith(QStringLiteral(" · simulada")));
  // Read-only: no save, no entry row, no remove action, fields that only show their values,
  // in the body colour: a disabled select's veil left the customer at 1.23:1.
  EXPECT_FALSE(e->BtnSalvar->isVisibleTo(&p));
  EXPECT_FALSE(e->BtnPrincipal->isVisibleTo(&p));
  EXPECT_FALSE(e->Entry->isVisibleTo(&p));
  EXPECT_EQ(e->Pessoa->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(e->Data->ReadOnly());
  {
    // Alpha is forced to opaque on both sides, here and for the pixels below, since the contrast
    // is worked out on solid colours.
    const TAlphaColor bg = TUIThemeEngine::Current()->Tokens().Color.BG | 0xFF000000u;
    const QImage img = e->Pessoa->grab().toImage();
    // Looks for the strongest contrast of any pixel in the grabbed field, starting from 1, which
    // is two equal colours. Text drawn in the body colour yields at least some pixels near full
    // contrast. The rightmost 40 columns are left out, so whatever is drawn at that edge can't
    // pass for the customer's name.
    float best = 1;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width() - 40; ++x) best = std::max(best, ContrastRatio(img.pixel(x, y) | 0xFF000000u, bg));
    EXPECT_GE(best, 7.0f) << "the chosen customer reads in the body colour";
  }
  EXPECT_FALSE(e->Items->Columns().back().Visible);
  EXPECT_EQ(e->Badge->Caption(), QStringLiteral("Faturado"));
  int ctrlS = Qt::Key_S;
  // Counted beforehand, because invoicing has already shown toasts of its own; what matters is
  // that the shortcut adds none.
  const int toastsBefore = int(toasts.Ok.size());
  EXPECT_TRUE(p.HandleShortcut(ctrlS, Qt::ControlModifier));
  EXPECT_EQ(toasts.Ok.size(), toastsBefore);  // nothing to save, nothing said
}

TEST_F(PedidoPage, InvoicingChecksTheNoteFirstAndMovesNothingWhenItCannotBeIssued) {
  // The customers inserted here have a document and lack just the part of the address that their
  // case is about, so each message names one thing to correct.
  const int64_t semBairro = DbScalarInt(
      QStringLiteral("insert into pessoa (nome, cpf_cnpj, cliente, logradouro, numero, cidade, uf, cod_municipio) "
                     "values ('Rui Sem Bairro', '39053344705', true, 'Rua C', '1', 'Campinas', 'SP', 3509502) "
                     "returning id"),
      {}, 0);
  const int64_t semCidade = DbScalarInt(
      QStringLiteral("insert into pessoa (nome, cpf_cnpj, cliente, logradouro, bairro) "
                     "values ('Lia Sem Cidade', '11144477735', true, 'Rua D', 'Centro') returning id"),
      {}, 0);
  const QString corrija = QStringLiteral(". Corrija e fature de novo.");
  struct Case {
    const char* what;
    int64_t cliente;
    QString erro;
  } cases[] = {
      {"no customer", 0, QStringLiteral("A NF-e não pode ser emitida: o pedido não tem cliente") + corrija},
      {"customer without document", semDoc,
       QStringLiteral("A NF-e não pode ser emitida: o cliente não tem CPF nem CNPJ") + corrija},
      {"no district", semBairro,
       QStringLiteral("A NF-e não pode ser emitida: falta no endereço do cliente: bairro") + corrija},
      {"no city", semCidade,
       QStringLiteral("A NF-e não pode ser emitida: falta no endereço do cliente: cidade e código do município (IBGE)") +
           corrija},
  };
  for (const Case& c : cases) {
    // A fresh log for each case, so the list compared holds this case's refusal alone.
    TToastLog toasts;
    TShownPedidoView p(false);
    FaturarNovoPedido(p, c.cliente, {QStringLiteral("A1")});
    EXPECT_EQ(toasts.Errors, QStringList({c.erro})) << c.what;
    EXPECT_EQ(p.Status(), QStringLiteral("aberto")) << c.what;
    // The refusal comes after the save: the order exists with a real id and stays open, ready to
    // be invoiced once the data is corrected.
    ASSERT_GT(p.Id(), 0) << c.what;
    EXPECT_EQ(DbScalarStr(QStringLiteral("select status from pedido_venda where id = :id"), {LPag(p.Id())}),
              QStringLiteral("aberto"));
    // Receivables and stock movements are added into one figure, so 0 proves that neither was
    // written. The -1 passed last can't be read as success.
    EXPECT_EQ(DbScalarInt(QStringLiteral("select (select count(*) from titulo where origem = 'pedido_venda' and "
                                         "origem_id = :id) + (select count(*) from estoque_mov where origem = 'venda' "
                                         "and origem_id = :id2)"),
                          {LPag(p.Id()), LPag(p.Id())}, -1),
              0)
        << c.what;
  }

  // With someone at the screen the refusal is said once, in a dialog, and no toast repeats it.
  ScreenTestMode = false;
  TToastLog toasts;
  TModalAnswers dialogs;
  TShownPedidoView p(false);
  FaturarNovoPedido(p, 0, {QStringLiteral("A1")});
  ScreenTestMode = true;
  EXPECT_TRUE(toasts.Errors.isEmpty()) << toasts.Errors.join(u'|').toStdString();
  // A single dialog, and it is the refusal: the note is checked before the question whether to
  // invoice is even asked.
  ASSERT_EQ(dialogs.Seen.size(), 1u);
  EXPECT_EQ(dialogs.Seen[0].Message, cases[0].erro);
  EXPECT_EQ(dialogs.Seen[0].Actions, QStringList{QStringLiteral("OK")});
  EXPECT_EQ(p.Status(), QStringLiteral("aberto"));
}

// Products without an NCM do not stop the invoicing, but its confirmation names
// them: their lines would go on the note as 00000000.
TEST_F(PedidoPage, InvoicingNamesTheProductsThatHaveNoNcm) {
  // One product holds eight zeros and the other an empty code; both are to be treated as having no
  // NCM.
  DbExec("insert into produto (codigo, descricao, preco_venda, ncm) values ('N1', 'Vaso', 20, '00000000'), "
         "('N2', 'Toalha', 15, '')");
  const struct {
    // The codes go in as Vaso, Camiseta, Toalha while the expected warning says "Toalha e Vaso":
    // the names are sorted, not listed in line order, and the product with an NCM is left out.
    QStringList Codigos;
    QString Aviso;  // empty: none
  } cases[] = {
      {{"N1", "A1", "N2"}, QStringLiteral("Sem NCM, a nota leva 00000000 para: Toalha e Vaso. "
                                          "Informe o NCM no cadastro do produto.")},
      {{"A1"}, QString()},
  };
  for (const auto& c : cases) {
    ScreenTestMode = false;
    TToastLog toasts;
    TModalAnswers dialogs;
    TShownPedidoView p(false);
    FaturarNovoPedido(p, maria, c.Codigos);
    ScreenTestMode = true;
    ASSERT_GE(dialogs.Seen.size(), 1u) << toasts.Errors.join(u'|').toStdString();
    EXPECT_TRUE(dialogs.Seen[0].Title.startsWith(QStringLiteral("Faturar pedido nº")));
    // The warning is whatever follows the first blank line of the message; with no such part
    // section gives an empty string, which matches the case without a warning.
    EXPECT_EQ(dialogs.Seen[0].Message.section(QStringLiteral("\n\n"), 1), c.Aviso);
    EXPECT_EQ(p.Status(), QStringLiteral("faturado"));
  }
}

// On a 1366×768 screen a sale's fields take two rows, leaving the items four
// rows; at 1024×768 they keep three.
TEST_F(PedidoPage, TheEditorLeavesTheItemsRoomOnALaptopScreen) {
  // Starts from an empty registry, so the window builds its order pages from the registration that
  // follows.
  ClearPageRegistry();
  RegisterPedidosPages();
  for (const QSize size : {QSize(1366, 768), QSize(1024, 768)}) {
    TFrmMain w;
    // A fatal assertion inside the helper returns from the helper alone; the wrapper makes it stop
    // this test too, before an unusable window is measured.
    ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, size.width(), size.height()));
    w.NavigateTo(QStringLiteral("pedidos-venda"));
    auto* p = dynamic_cast<TErpPedidoView*>(w.ActivePage());
    ASSERT_NE(p, nullptr);
    p->OpenNew();
    // Lets the pending layout events run, otherwise the heights and positions read below could be
    // those from before the editor opened.
    QCoreApplication::processEvents();
    TPedidoEditorPanel* e = p->Editor();
    // What is left for rows is the grid's height less its top area, footer and status bar. The
    // division is between integers, so a row cut in half is not counted.
    const int rows = (e->Items->height() - e->Items->TopAreaHeight() - e->Items->FooterHeight() -
                      e->Items->StatusBarHeight()) / e->Items->RowHeight();
    EXPECT_GE(rows, size.width() >= 1366 ? 4 : 3) << size.width();
    // The fields lie side by side, none over another, all inside the page.
    const QList<QWidget*> fields{e->Pessoa, e->Vendedor, e->Data,  e->Forma,     e->Parcelas,
                                 e->Prazo,  e->Frete,    e->Desconto, e->Observacao};
    // Geometry is relative to a widget's parent, so comparing the fields with each other and with
    // the panel's width works because they lie in the same container. Each pair is compared once,
    // as j starts after i.
    for (int i = 0; i < fields.size(); ++i) {
      EXPECT_LE(fields[i]->geometry().right(), e->Fields->width() - 24) << size.width() << " " << i;
      for (int j = i + 1; j < fields.size(); ++j)
        EXPECT_FALSE(fields[i]->geometry().intersects(fields[j]->geometry())) << size.width() << " " << i << "/" << j;
    }
    w.CloseAllPages();
  }
}

// Invoiced while the authority was down (no note on the order), or left
// invoiced with its note cancelled (a return voucher spent while the cancel
// waited for the authority): the editor issues a new note.
TEST_F(PedidoPage, AnInvoicedOrderWithoutItsNoteIssuesItLaterFromTheEditor) {
  // Both states end in the same place, an invoiced order with no valid note, but are reached
  // differently: the first is planted as a row, the second goes through real invoicing and issuing
  // before its note is marked as cancelled.
  for (bool cancelada : {false, true}) {
    SCOPED_TRACE(cancelada);
    const int64_t id = Order(cancelada ? "aberto" : "faturado", 1, maria, "25");
    // Stays 0 when there was no earlier note; in the other case it holds the id that the new note
    // must differ from.
    int64_t antiga = 0;
    if (cancelada) {
      FaturarPedidoVenda(SharedConnection(), id);
      antiga = EmitirNFePedido(SharedConnection(), id).DocumentoId;
      ASSERT_GT(antiga, 0);
      DbExec(QStringLiteral("update documento_fiscal set status = 'cancelada' where id = :id"), {LPag(antiga)});
    }
    TToastLog toasts;
    TShownPedidoView p(false);
    // The row is found by the order's number, because other orders may be listed as well.
    const int row = int(PedidoColumn(p.Lista()->Table, QStringLiteral("numero")).indexOf(QString::number(Numero(id))));
    ASSERT_GE(row, 0);
    if (!cancelada) {
      EXPECT_EQ(PedidoColumn(p.Lista()->Table, QStringLiteral("doc")).value(row), QStringLiteral("Sem NF-e"));
    }

    p.OpenPedido(id);
    TPedidoEditorPanel* e = p.Editor();
    if (cancelada) {
      EXPECT_TRUE(e->Sub->Caption().endsWith(QStringLiteral(" · cancelada — emita uma nova NF-e")));
    }
    ASSERT_TRUE(e->BtnPrincipal->isVisibleTo(&p));
    // The main button changes its meaning with the order's state: for an invoiced order without a
    // valid note it issues one, and it disappears once that is done.
    EXPECT_EQ(e->BtnPrincipal->Caption(), QStringLiteral("Emitir NF-e"));
    QTest::mouseClick(e->BtnPrincipal, Qt::LeftButton);
    EXPECT_TRUE(toasts.Errors.isEmpty()) << toasts.Errors.join(u'|').toStdString();
    ASSERT_GT(p.DocId(), 0);
    EXPECT_NE(p.DocId(), antiga);
    // Checks the link stored on the order itself, not just what the view reports; null is read as
    // 0, which can't equal the new id.
    EXPECT_EQ(DbScalarInt(QStringLiteral("select coalesce(documento_fiscal_id, 0) from pedido_venda where id = :id"),
                          {LPag(id)}, 0),
              p.DocId());
    EXPECT_FALSE(e->BtnPrincipal->isVisibleTo(&p));
    EXPECT_EQ(p.Status(), QStringLiteral("faturado"));
  }
}

TEST_F(PedidoPage, ACustomerSellerAndPaymentMadeInactiveStayOnTheOrderThroughSaveInvoiceAndReceivables) {
  // She has a document and a complete address, because the order is invoiced further down and the
  // note would be refused otherwise.
  const int64_t joana = DbScalarInt(
      QStringLiteral("insert into pessoa (nome, cpf_cnpj, cliente, logradouro, numero, bairro, cidade, uf, "
                     "cod_municipio) values ('Joana Prado', '15350946056', true, 'Rua E', '9', 'Centro', 'São Paulo', "
                     "'SP', 3550308) returning id"),
      {}, 0);
  const int64_t bia = DbScalarInt(
      QStringLiteral("insert into usuario (nome, login, perfil) values ('Bia Vendas', 'bia', 'vendedor') returning id"),
      {}, 0);
  const int64_t boleto = DbScalarInt(
      QStringLiteral("insert into forma_pagamento (nome, tipo, tpag) values ('Boleto', 'outros', '15') returning id"),
      {}, 0);
  TShownPedidoView p(false);
  p.OpenNew();
  TPedidoEditorPanel* e = p.Editor();
  SetLookupValue(e->Pessoa, joana);
  // The select works by position, so the id is first turned into its index in the list of ids that
  // runs parallel to the items.
  e->Vendedor->SetItemIndex(IndexOfId(p.VendedorIds(), bia));
  e->Forma->SetItemIndex(IndexOfId(p.FormaIds(), boleto));
  e->Parcelas->SetValue(QStringLiteral("2"));
  Type(e->Produto, QStringLiteral("A1"));
  Enter(p, e->Produto);
  Enter(p, e->Quantidade);
  // This first save happens while the three records are still active; the later ones must accept
  // them because the order already holds them.
  ASSERT_TRUE(p.Salvar(true));
  const int64_t id = p.Id();

  // Another station makes all three inactive while the editor is open.
  std::unique_ptr<PgConnection> outra = NewConnection();
  // These go through another connection, so the open editor gets no word of them from its own
  // actions.
  outra->Exec(QStringLiteral("update pessoa set ativo = false where id = :id"), {LPag(joana)});
  outra->Exec(QStringLiteral("update usuario set ativo = false where id = :id"), {LPag(bia)});
  outra->Exec(QStringLiteral("update forma_pagamento set ativo = false where id = :id"), {LPag(boleto)});
  e->Observacao->SetValue(QStringLiteral("Entregar à tarde"));
  ASSERT_TRUE(p.Salvar(true));
  // In SQL a null makes the whole concatenation null, so losing just one of the three links is
  // enough to fail the comparison.
  const auto guardado = [id] {
    return DbScalarStr(QStringLiteral("select cliente_id || '/' || vendedor_id || '/' || forma_pagamento_id "
                                      "from pedido_venda where id = :id"),
                       {LPag(id)});
  };
  const QString esperado = QStringLiteral("%1/%2/%3").arg(joana).arg(bia).arg(boleto);
  EXPECT_EQ(guardado(), esperado);

  // Opened again: each shown as the order holds it, marked inactive; saving keeps them.
  p.OpenPedido(id);
  // An index below 0 means nothing is selected; it becomes an empty text instead of an access
  // outside the list.
  const auto mostrado = [](TUISelect* ASelect) {
    return ASelect->ItemIndex() < 0 ? QString() : ASelect->Items().at(ASelect->ItemIndex());
  };
  EXPECT_EQ(e->Pessoa->ChosenText(), QStringLiteral("Joana Prado · 153.509.460-56 (inativo)"));
  EXPECT_EQ(mostrado(e->Vendedor), QStringLiteral("Bia Vendas (inativo)"));
  EXPECT_EQ(mostrado(e->Forma), QStringLiteral("Boleto (inativo)"));
  e->Observacao->SetValue(QStringLiteral("Entregar de manhã"));
  ASSERT_TRUE(p.Salvar(true));
  EXPECT_EQ(guardado(), esperado);

  // Invoiced: the note goes out for her and the receivables carry her.
  TToastLog toasts;
  QTest::mouseClick(e->BtnPrincipal, Qt::LeftButton);
  EXPECT_TRUE(toasts.Errors.isEmpty()) << toasts.Errors.join(u'|').toStdString();
  EXPECT_EQ(p.Status(), QStringLiteral("faturado"));
  EXPECT_GT(p.DocId(), 0);
  EXPECT_EQ(guardado(), esperado);
  // Two instalments should carry the same person, so the distinct list collapses to one id. A
  // receivable without a person shows up as "nenhuma"; string_agg would have skipped a bare null
  // and hidden it.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select string_agg(distinct coalesce(pessoa_id::text, 'nenhuma'), ',') "
                                       "from titulo where origem = 'pedido_venda' and origem_id = :id"),
                        {LPag(id)}),
            QString::number(joana));

  // New choices list active records only.
  p.OpenNew();
  // A new order searches afresh, so someone kept on an old order because she was already there
  // must not be offered here.
  EXPECT_EQ(SearchInSelect(e->Pessoa, QStringLiteral("Joana")), QStringList());
  EXPECT_EQ(IndexOfId(p.VendedorIds(), bia), -1);
  EXPECT_EQ(IndexOfId(p.FormaIds(), boleto), -1);
}

TEST_F(PedidoPage, AQuoteBecomesAnOrderAndACopyStoresNothingUntilSaved) {
  TToastLog toasts;
  TShownPedidoView p(true);
  p.OpenNew();
  TPedidoEditorPanel* e = p.Editor();
  EXPECT_EQ(e->Title->Caption(), QStringLiteral("Novo orçamento"));
  EXPECT_EQ(e->Prazo->LabelText(), QStringLiteral("Validade do orçamento"));
  EXPECT_TRUE(e->BtnVirar->isVisibleTo(&p));
  EXPECT_FALSE(e->BtnPrincipal->isVisibleTo(&p));
  Type(e->Produto, QStringLiteral("C1"));
  Enter(p, e->Produto);
  Enter(p, e->Quantidade);
  // The quote had not been saved, so turning it into an order also stores it; that is where the
  // number in the toast comes from.
  QTest::mouseClick(e->BtnVirar, Qt::LeftButton);
  const int numero = p.Numero();
  EXPECT_EQ(toasts.Ok, QStringList({QStringLiteral("Orçamento virou o pedido nº %1").arg(numero)}));
  EXPECT_EQ(p.Status(), QStringLiteral("aberto"));
  // The field is the same one: its label follows the status, from the quote's validity to the
  // expected delivery.
  EXPECT_EQ(e->Prazo->LabelText(), QStringLiteral("Entrega prevista"));
  EXPECT_TRUE(e->BtnPrincipal->isVisibleTo(&p));

  const int64_t antes = DbScalarInt(QStringLiteral("select count(*) from pedido_venda"), {}, 0);
  QTest::mouseClick(e->BtnDuplicar, Qt::LeftButton);
  EXPECT_EQ(p.Id(), 0);
  // The source has already become an order, but its copy on the quotes page starts as a quote
  // again, with id 0 until it is saved.
  EXPECT_EQ(p.Status(), QStringLiteral("orcamento"));
  EXPECT_EQ(e->Sub->Caption(), QStringLiteral("Cópia do nº %1 — ainda não salva").arg(numero));
  EXPECT_EQ(toasts.Infos, QStringList({"Cópia criada. Revise e salve."}));
  // An untouched copy counts as unchanged, so leaving it asks nothing, even with real dialogs
  // switched on below.
  EXPECT_FALSE(p.Dirty());
  ScreenTestMode = false;  // a question now would block the test
  EXPECT_TRUE(p.CanLeave());
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from pedido_venda"), {}, 0), antes);
}

TEST_F(PedidoPage, CancellingAsksForTheRightAndReversesTheOrder) {
  TToastLog toasts;
  TErpPedidoView p(nullptr, pkVenda, false);
  p.resize(1280, 800);
  const int64_t id = Order("aberto", 1, maria, "12");
  p.OpenPedido(id);
  // The profile changes with the editor already open: the right is checked when cancelling, not
  // when the page is built. The same view then accepts the manager.
  TErpSession::User.Perfil = QStringLiteral("vendedor");
  p.CancelarPedido();
  EXPECT_EQ(toasts.Errors, QStringList({"Só gerente ou administrador pode fazer isto."}));
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from pedido_venda where id = :id"), {LPag(id)}),
            QStringLiteral("aberto"));
  TErpSession::User.Perfil = QStringLiteral("gerente");
  p.CancelarPedido();
  EXPECT_EQ(toasts.Ok, QStringList({"Pedido cancelado"}));
  EXPECT_EQ(p.Status(), QStringLiteral("cancelado"));
  EXPECT_FALSE(p.Editor()->BtnCancelar->isVisibleTo(&p));
  // Takes the newest audit row for this action, so cancels recorded earlier do not matter.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select detalhe from auditoria where acao = 'pedido.cancelar' "
                                       "order by id desc limit 1"),
                        {}),
            QStringLiteral("Pedido de venda nº %1").arg(p.Numero()));

  // A second log, so the missing order's message is not mixed with the refusal recorded in the
  // first one.
  TToastLog missing;
  p.OpenPedido(987654321);
  EXPECT_EQ(missing.Errors, QStringList({"Pedido não encontrado"}));
}

// An order cancelled before its note went first, its note still valid: the
// editor says so and offers to cancel the note.
TEST_F(PedidoPage, AnOrderLeftCancelledWithAValidNoteOffersToCancelTheNote) {
  TToastLog toasts;
  const int64_t id = Order("aberto", 0, maria, "15");
  // Invoice and note are made by the real operations, so the note is a genuine simulated one. The
  // order's status is then changed directly, which leaves the note as it was.
  FaturarPedidoVenda(SharedConnection(), id);
  const TErpFiscalResult nota = EmitirNFePedido(SharedConnection(), id);
  ASSERT_EQ(nota.Status, QStringLiteral("simulada")) << nota.Mensagem.toStdString();
  DbExec(QStringLiteral("update pedido_venda set status = 'cancelado' where id = :id"), {LPag(id)});
  TShownPedidoView p(false);
  p.OpenPedido(id);
  TPedidoEditorPanel* e = p.Editor();
  EXPECT_EQ(e->Sub->Caption(), QStringLiteral("NF-e %1 · simulada — a nota ainda vale").arg(nota.Numero));
  // An ordinary cancelled order hides this button; here it stays, with another caption, because
  // there is still something to cancel.
  ASSERT_TRUE(e->BtnCancelar->isVisibleTo(&p));
  EXPECT_EQ(e->BtnCancelar->Caption(), QStringLiteral("Cancelar NF-e"));
  TErpSession::User.Perfil = QStringLiteral("vendedor");
  // Without the right, the click leaves the note's row untouched; the manager's click below is the
  // one that changes it.
  QTest::mouseClick(e->BtnCancelar, Qt::LeftButton);
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :id"), {LPag(nota.DocumentoId)}),
            QStringLiteral("simulada"));
  TErpSession::User.Perfil = QStringLiteral("gerente");
  QTest::mouseClick(e->BtnCancelar, Qt::LeftButton);
  EXPECT_EQ(toasts.Ok, QStringList({"NF-e cancelada"}));
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :id"), {LPag(nota.DocumentoId)}),
            QStringLiteral("cancelada"));
  EXPECT_EQ(e->Sub->Caption(), QStringLiteral("NF-e %1 · cancelada").arg(nota.Numero));
  EXPECT_FALSE(e->BtnCancelar->isVisibleTo(&p));
  // Cancelling the note must not bring the order back to another status.
  EXPECT_EQ(p.Status(), QStringLiteral("cancelado"));
}

// From the editor the note goes first: cancelled with it, the toast says so.
TEST_F(PedidoPage, CancellingAnInvoicedOrderCancelsItsNoteFirst) {
  TToastLog toasts;
  const int64_t id = Order("aberto", 0, maria, "16");
  FaturarPedidoVenda(SharedConnection(), id);
  const TErpFiscalResult nota = EmitirNFePedido(SharedConnection(), id);
  ASSERT_TRUE(nota.Ok) << nota.Mensagem.toStdString();
  TShownPedidoView p(false);
  p.OpenPedido(id);
  // With the order still invoiced the button cancels the order; "Cancelar NF-e" is kept for a note
  // that outlived its order.
  EXPECT_EQ(p.Editor()->BtnCancelar->Caption(), QStringLiteral("Cancelar"));
  p.CancelarPedido();
  EXPECT_EQ(toasts.Errors, QStringList());
  // One toast covers both results, so the user is not told of the note and the order separately.
  EXPECT_EQ(toasts.Ok, QStringList({"Pedido cancelado com a NF-e"}));
  EXPECT_EQ(p.Status(), QStringLiteral("cancelado"));
  EXPECT_EQ(p.Editor()->Sub->Caption(), QStringLiteral("NF-e %1 · cancelada").arg(nota.Numero));
  EXPECT_FALSE(p.Editor()->BtnCancelar->isVisibleTo(&p));
}

// A salesperson's discount above the till's 5 %: saving asks a manager's
// login and password, as the till does (a wrong one is said on the field and
// typed again); the invoicing that follows takes the same authorisation, and
// both audit rows name the manager. Closing the dialog saves nothing.
TEST_F(PedidoPage, ADiscountAboveFivePercentAsksAManagerOnceToSaveAndInvoice) {
  TToastLog toasts;
  // The hash is made from the login and the password together, so the login given to PasswordHash
  // must be the one stored in the row.
  const int64_t chefe = DbScalarInt(QStringLiteral("insert into usuario (nome, login, perfil, senha_hash) values "
                                                   "('Chefe', 'chefe.loja', 'gerente', :h) returning id"),
                                    {TErpSession::PasswordHash(QStringLiteral("chefe.loja"), QStringLiteral("Chefe-2026"))},
                                    0);
  // This fixture's TearDown does not clear the dialog hook, and the lambda set below refers to
  // variables of the loop body. The guard removes it however the test ends.
  struct Reset {
    ~Reset() { TErpDialog::OnShowing = nullptr; }
  } reset;
  TErpSession::User.Perfil = QStringLiteral("vendedor");
  for (bool autoriza : {false, true}) {
    SCOPED_TRACE(autoriza);
    // The log lives across both passes, so the first pass's refusal is removed before the second
    // is judged.
    toasts.Errors.clear();
    const int64_t id = Order("aberto", 0, maria, "70");
    TShownPedidoView p(false);
    p.OpenPedido(id);
    TPedidoEditorPanel* e = p.Editor();
    // 63 off an order of 70 is 90 %, far above the limit, so the salesperson can't save it alone.
    Type(e->Desconto, QStringLiteral("63,00"));
    int shown = 0;
    QString recusa;
    TErpDialog::OnShowing = [&](TUIModal* m) {
      ++shown;
      const QList<TUIInput*> campos = m->findChildren<TUIInput*>();
      // The authorisation dialog is known by its two inputs, login and password. Anything else is
      // closed at once, as is the dialog itself in the pass without authorisation.
      if (campos.size() != 2 || !autoriza) {
        m->CloseModal();
        return;
      }
      campos[0]->SetValue(QStringLiteral("chefe.loja"));
      campos[1]->SetValue(QStringLiteral("errada"));
      m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
      // Read before the right password is typed: the wrong one must leave the dialog open with its
      // message on the password field.
      recusa = campos[1]->ErrorMessage();
      campos[1]->SetValue(QStringLiteral("Chefe-2026"));
      m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
      if (m->Showing()) m->CloseModal();  // never hang on a failure
    };
    QTest::mouseClick(e->BtnPrincipal, Qt::LeftButton);
    // Saving and invoicing both need the manager, yet a single dialog may appear: the
    // authorisation given for the save is carried on to the invoicing.
    EXPECT_EQ(shown, 1);
    const auto stored = [&] {
      return DbScalarStr(QStringLiteral("select status || ' ' || desconto from pedido_venda where id = :id"), {LPag(id)});
    };
    const auto audit = [&](const char* AAcao) {
      return DbScalarInt(QStringLiteral("select count(*) from auditoria where acao = :a and supervisor_id = :s "
                                        "and detalhe like :d"),
                         {QString::fromLatin1(AAcao), LPag(chefe), QStringLiteral("Pedido de venda nº %1%").arg(Numero(id))},
                         -1);
    };
    if (!autoriza) {
      EXPECT_EQ(toasts.Errors, QStringList({kPedidoDescontoGerente}));
      // The discount in the database is still zero: refusing the authorisation stops the save, not
      // just the invoicing.
      EXPECT_EQ(stored(), QStringLiteral("aberto 0.0000"));
      continue;
    }
    EXPECT_EQ(recusa, QStringLiteral("Usuário ou senha de gerente inválidos"));
    EXPECT_EQ(stored(), QStringLiteral("faturado 63.0000"));
    // One audit row for the discount and one for the invoicing, each carrying the manager's id as
    // supervisor although the salesperson is the one signed in.
    EXPECT_EQ(audit("pedido.desconto"), 1);
    EXPECT_EQ(audit("pedido.faturar"), 1);
  }
}

// An order the customer paid at once (PIX): the confirmation says what was
// received, and the cancel leaves it as a payable to him and says so.
TEST_F(PedidoPage, CancellingAPaidOrderSaysWhatWasReceivedAndRecordsItAsOwed) {
  TToastLog toasts;
  const int64_t id = Order("aberto", 0, maria, "20");
  // Inserted only when missing: the update below takes the form through a subselect, which would
  // fail if it found two.
  DbExec(QStringLiteral("insert into forma_pagamento (nome, tipo, tpag) select 'PIX', 'pix', '17' "
                        "where not exists (select 1 from forma_pagamento where tipo = 'pix')"));
  DbExec(QStringLiteral("update pedido_venda set forma_pagamento_id = (select id from forma_pagamento where tipo = 'pix') "
                        "where id = :id"),
         {LPag(id)});
  // The payment form has to be changed before this call, since invoicing is what turns it into a
  // payment received at once.
  FaturarPedidoVenda(SharedConnection(), id);
  TShownPedidoView p(false);
  p.OpenPedido(id);
  // Dialogs are real just around the cancel, because the text of the confirmation is what has to
  // be read.
  ScreenTestMode = false;
  TModalAnswers dialogs;
  p.CancelarPedido();
  ScreenTestMode = true;
  ASSERT_EQ(dialogs.Seen.size(), 1u);
  EXPECT_TRUE(dialogs.Seen[0].Message.endsWith(
      QStringLiteral("O cliente já pagou R$ 20,00 deste pedido: esse valor vai para contas a pagar, como devolução ao "
                     "cliente.")))
      << dialogs.Seen[0].Message.toStdString();
  EXPECT_EQ(toasts.Ok, QStringList({"Pedido cancelado; R$ 20,00 a devolver ao cliente, lançado em contas a pagar"}));
  // The 20 received becomes an open payable of its own, tied to the order by origem_id, so the
  // money owed to the customer can still be followed after the cancel.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select valor || ' ' || status || ' ' || descricao from titulo "
                                       "where tipo = 'P' and origem = 'devolucao-pedido' and origem_id = :id"),
                        {LPag(id)}),
            QStringLiteral("20.0000 aberto Devolução ao cliente — Pedido de venda nº %1").arg(Numero(id)));
}

TEST_F(PedidoPage, LongTextsEndInAnEllipsisAndTheTotalStaysReadable) {
  TErpPedidoView p(nullptr, pkVenda, false);
  // The width is kept small so that the buttons leave the title little room.
  p.resize(900, 700);
  p.show();
  p.OpenPedido(aberto);
  TUILabel* title = p.Editor()->Title;
  SetFittedCaption(title, QStringLiteral("Um título comprido demais para o espaço que sobra ao lado dos botões do editor"));
  EXPECT_TRUE(title->Caption().endsWith(QStringLiteral("…")));
  EXPECT_FALSE(title->toolTip().isEmpty());
  // Measured with the label's own font: ending in an ellipsis is not enough, the shortened text
  // must also fit the width. The tooltip checked above must not be empty, as the caption alone no
  // longer tells the whole text.
  EXPECT_LE(QFontMetricsF(title->LabelFont()).horizontalAdvance(title->Caption()), title->width());

  // Toasts come up at the bottom right, where the total is: they stack above it.
  {
    // The toast position and host are shared by the whole program, so the old position is kept
    // here and put back at the end of the block.
    const TUIToastPosition was = TUIToastManager::Position();
    TUIToastManager::SetPosition(TUIToastPosition::tpBottomRight);
    TUIToastManager::SetHostForm(&p);
    TUIToastManager::DismissAll();
    ToastError(QStringLiteral("Uma mensagem sobre o pedido"));
    ASSERT_GT(TUIToastManager::Count(), 0);
    // Called directly so the toast has its final place before it is measured.
    TUIToastManager::LayoutToasts();
    const QWidget* toast = TUIToastManager::Item(0);
    const QWidget* totals = p.Editor()->Totals;
    ASSERT_TRUE(totals->isVisible());
    // Toast and totals need not share a parent, so both rectangles are moved to screen coordinates
    // before they are compared.
    EXPECT_FALSE(QRect(toast->mapToGlobal(QPoint(0, 0)), toast->size())
                     .intersects(QRect(totals->mapToGlobal(QPoint(0, 0)), totals->size())));
    TUIToastManager::DismissAll();
    TUIToastManager::SetHostForm(nullptr);
    TUIToastManager::SetPosition(was);
  }

  for (bool dark : {false, true}) {
    // The view is already open when the look changes, so this also checks that its labels take up
    // the new colours rather than keep those they were built with.
    ApplyDefaultLook(dark);
    const TUIColorTokens& c = TUIThemeEngine::Current()->Tokens().Color;
    const QColor back = p.Editor()->Totals->palette().color(QPalette::Window);
    // Packs the panel's palette colour into the same ARGB layout as the theme's tokens, with full
    // alpha, so that the two can be compared and used for contrast.
    const TAlphaColor bg = 0xFF000000u | (uint32_t(back.red()) << 16) | (uint32_t(back.green()) << 8) | back.blue();
    EXPECT_EQ(bg, c.BGSubtle | 0xFF000000u);
    for (TUILabel* l : {p.Editor()->TotalValue, p.Editor()->ItensLabel, p.Editor()->SubtotalLabel,
                        p.Editor()->TotalCaption})
      EXPECT_GE(ContrastRatio(l->TextColor(), bg), 4.5f) << (dark ? "dark " : "light ") << l->Caption().toStdString();
    for (TUILabel* l : {p.Editor()->Sub, p.Lista()->Count})
      EXPECT_GE(ContrastRatio(l->TextColor(), c.BG), 4.5f) << (dark ? "dark " : "light ") << l->Caption().toStdString();
  }
  // Puts the light look back, as the loop ends in the dark one.
  ApplyDefaultLook(false);
}

TEST_F(PedidoPage, ThePdfHoldsWhatTheEditorShows) {
  const auto texto = [](const QString& APath) {
    // The last argument sends the text to standard output. Layout mode keeps a line's cells
    // together, and simplified then reduces the runs of blanks to one, which is why the expected
    // texts are written with single spaces.
    const ToolResult r = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), APath, QStringLiteral("-")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return QString::fromUtf8(r.out).simplified();
  };
  TShownPedidoView p(true);
  p.OpenNew();
  p.ImprimirPedido();  // never saved: nothing printed
  TPedidoEditorPanel* e = p.Editor();
  SetLookupValue(e->Pessoa, maria);
  Type(e->Produto, QStringLiteral("A1"));
  Enter(p, e->Produto);
  Type(e->Quantidade, QStringLiteral("3"));
  Enter(p, e->Quantidade);
  Type(e->Produto, QStringLiteral("C1"));
  Enter(p, e->Produto);
  Enter(p, e->Quantidade);
  e->Desconto->SetValue(FormatMoney(Money::FromInt(5)));
  e->Observacao->SetValue(QStringLiteral("Entregar pela manhã"));
  ASSERT_TRUE(p.Salvar(true));
  const QString path = p.ArquivoPdf();
  // Removes any file left at this path, so finding one afterwards proves that this print wrote it.
  QFile::remove(path);
  // A later change is saved before printing, so paper and database agree.
  e->Frete->SetValue(FormatMoney(Money::FromInt(12)));
  p.ImprimirPedido();
  ASSERT_TRUE(QFile::exists(path));
  // The freight was typed but not saved by hand, so finding 12 in the database shows that printing
  // saved it first.
  EXPECT_EQ(DbScalarCurr(QStringLiteral("select frete from pedido_venda where id = :id"), {LPag(p.Id())}),
            Money::FromInt(12));
  QString t = texto(path);
  // The figures follow from the two lines: 3 × 50 + 30 = 180, less 5, plus 12, is 187. The spaces
  // between them come from the extraction above, not from the layout of the page.
  for (const QString& s : {QStringLiteral("Loja Teste"), QStringLiteral("ORÇAMENTO nº %1").arg(p.Numero()),
                           QStringLiteral("CNPJ 12.345.678/0001-95"), QStringLiteral("Cliente: Maria Silva"),
                           QStringLiteral("Camiseta 3 R$ 50,00 R$ 150,00"), QStringLiteral("Subtotal R$ 180,00"),
                           QStringLiteral("Desconto - R$ 5,00"), QStringLiteral("Frete R$ 12,00"),
                           QStringLiteral("TOTAL R$ 187,00"), QStringLiteral("Pagamento: Crediário em 1 parcela"),
                           QStringLiteral("Orçamento válido até ") + e->Prazo->Value(),
                           QStringLiteral("Observação: Entregar pela manhã")})
    EXPECT_TRUE(t.contains(s)) << s.toStdString() << "\n" << t.toStdString();
  const ToolResult info = RunTool(QStringLiteral("pdfinfo"), {path});
  EXPECT_TRUE(QString::fromUtf8(info.out).contains(QStringLiteral("(A4)"))) << info.out.constData();

  // Turned into an order, the same number prints its new title into the same file.
  p.VirarPedido();
  p.ImprimirPedido();
  // Read from the same path as before, so the print has to replace the quote rather than leave it
  // there; the validity line must go with it.
  t = texto(path);
  EXPECT_TRUE(t.contains(QStringLiteral("PEDIDO DE VENDA nº %1").arg(p.Numero())));
  EXPECT_FALSE(t.contains(QStringLiteral("válido até")));

  // All lines removed: the save refuses and no file is written.
  QFile::remove(path);
  // The last line is removed first; taking row 0 first would move the other up and leave no row 1.
  e->Items->OnActionClick(e->Items, 1, 0);
  e->Items->OnActionClick(e->Items, 0, 0);
  p.ImprimirPedido();
  EXPECT_FALSE(QFile::exists(path));

  // A purchase order: costs, no payment line; a long description is cut.
  DbExec(QStringLiteral("update produto set descricao = :d where codigo = 'C1'"),
         {QStringLiteral("Caneca de porcelana esmaltada com alça reforçada e tampa de bambu natural, cor areia")});
  TErpPedidoView c(nullptr, pkCompra, false);
  c.resize(1280, 800);
  c.show();
  c.OpenNew();
  SetLookupValue(c.Editor()->Pessoa, fornecedor);
  Type(c.Editor()->Produto, QStringLiteral("C1"));
  Enter(c, c.Editor()->Produto);
  Enter(c, c.Editor()->Quantidade);
  ASSERT_TRUE(c.Salvar(true));
  c.ImprimirPedido();
  t = texto(c.ArquivoPdf());
  EXPECT_TRUE(t.contains(QStringLiteral("PEDIDO DE COMPRA nº %1").arg(c.Numero())));
  // The trade name is printed, not the registered "Distribuidora Sol Ltda".
  EXPECT_TRUE(t.contains(QStringLiteral("Fornecedor: Sol")));
  EXPECT_TRUE(t.contains(QStringLiteral("Custo")));
  EXPECT_FALSE(t.contains(QStringLiteral("Pagamento:")));
  // The start of the description must be there and its end must not, so the text was shortened
  // rather than dropped or let run over.
  EXPECT_FALSE(t.contains(QStringLiteral("bambu natural")));
  EXPECT_TRUE(t.contains(QStringLiteral("Caneca de porcelana")));
}

TEST_F(PedidoPage, TheEditorAtTheKeyboardWithItsDialogsOnTop) {
  ClearPageRegistry();
  RegisterPedidosPages();
  ScreenTestMode = false;  // the real "Descartar alterações?"
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1280, 800));
  QApplication::setActiveWindow(&w);
  w.NavigateTo(QStringLiteral("pedidos-venda"));
  auto* p = dynamic_cast<TErpPedidoView*>(w.ActivePage());
  ASSERT_NE(p, nullptr);
  QWindow* win = w.windowHandle();
  // Ctrl+N as the accessibility bridge hands it back.
  QKeyEvent ctrlN(QEvent::KeyPress, Qt::Key_N, Qt::ControlModifier, QStringLiteral("\x0e"));
  // sendEvent returns after the event has been handled, so the editor can be checked on the next
  // line without waiting.
  QCoreApplication::sendEvent(win, &ctrlN);
  ASSERT_TRUE(p->EditorShown());
  TPedidoEditorPanel* e = p->Editor();
  e->Produto->setFocus(Qt::TabFocusReason);
  // "ca" is no product's exact code but begins both Camiseta and Caneca, so the picker has several
  // rows to move between.
  QTest::keyClick(win, Qt::Key_C);
  QTest::keyClick(win, Qt::Key_A);

  // The picker: the order's keys stay in it, and it picks by keyboard alone.
  int picks = 0;
  bool searchFocused = false, stayed = false;
  QString chosen;
  // Runs inside the Return pressed below, while the picker is up. Results are stored in locals and
  // checked afterwards, so the hook always gets as far as closing the dialog.
  TPicker::OnShowing = [&](TPicker* APicker, TUIModal* AModal) {
    ++picks;
    searchFocused = QApplication::focusWidget() == APicker->SearchBox();
    QTest::keyClick(win, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(win, Qt::Key_F2);
    QTest::keyClick(win, Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(win, Qt::Key_Tab);
    QTest::keyClick(win, Qt::Key_Tab, Qt::ShiftModifier);
    // After the order's shortcuts, one Tab forward and one back, the picker must still be open
    // with the focus where it began.
    stayed = AModal->Showing() && QApplication::focusWidget() == APicker->SearchBox();
    QTest::keyClick(win, Qt::Key_Down);  // into the list, on its first row
    QTest::keyClick(win, Qt::Key_Down);
    // Remembered before Return, because the picker closes with the choice. The second visible row
    // is mapped to its hit through ActualRowIndex, since the grid's order may differ from that of
    // the hits.
    if (APicker->Table()->VisibleRowCount() > 1)
      chosen = APicker->Hits()[size_t(APicker->Table()->ActualRowIndex(1))].Descricao;
    QTest::keyClick(win, Qt::Key_Return);
    // If Return did not choose anything, the dialog would stay open and the test would hang;
    // closing it lets the checks below fail instead.
    if (AModal->Showing()) AModal->ForceClose();
  };
  QTest::keyClick(win, Qt::Key_Return);
  EXPECT_EQ(picks, 1);
  EXPECT_TRUE(searchFocused);
  EXPECT_TRUE(stayed);
  ASSERT_FALSE(chosen.isEmpty());
  EXPECT_EQ(e->Produto->Value(), chosen);
  EXPECT_EQ(p->Id(), 0);  // Ctrl+S never reached the order
  EXPECT_TRUE(p->EditorShown());

  // The quantity "1" takes the focus selected: typing 5 gives 5, not 15.
  EXPECT_TRUE(e->Quantidade->hasFocus());
  QTest::keyClick(win, Qt::Key_5);
  EXPECT_EQ(e->Quantidade->Value(), QStringLiteral("5"));
  QTest::keyClick(win, Qt::Key_Return);
  ASSERT_EQ(p->Items().size(), 1u);
  EXPECT_EQ(p->Items()[0].Quantidade, Money::FromInt(5));

  // Esc asks once; the dialog has the focus, its first Tab is "Cancelar",
  // further Esc presses do not stack dialogs, and the focus comes back.
  QWidget* before = QApplication::focusWidget();
  int shown = 0, firstTab = -1;
  bool dialogFocused = false;
  // Queued beforehand, because the Esc pressed below does not return until the dialog is closed.
  // The callback runs in the dialog's own event loop, looks at it, and closes it with a second
  // Esc.
  QTimer::singleShot(0, [&] {
    TUIModal* m = nullptr;
    // Counts the dialogs showing instead of stopping at the first, so two stacked questions would
    // be noticed. With none found it returns, and the count of 0 fails below.
    for (QWidget* x : w.findChildren<QWidget*>())
      if (auto* d = dynamic_cast<TUIModal*>(x); d && d->Showing()) {
        ++shown;
        m = d;
      }
    if (!m) return;
    dialogFocused = QApplication::focusWidget() == m;
    QTest::keyClick(win, Qt::Key_Tab);
    firstTab = m->FocusedButton();
    QTest::keyClick(win, Qt::Key_Escape);
  });
  QTest::keyClick(win, Qt::Key_Escape);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(dialogFocused);
  EXPECT_EQ(firstTab, 2);
  // Esc in the question means staying: the editor is still open with the order's changes.
  EXPECT_TRUE(p->EditorShown());
  EXPECT_EQ(QApplication::focusWidget(), before);

  // F2 sent again as by the bridge reaches the order: the product field.
  QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  QCoreApplication::sendEvent(win, &f2);
  EXPECT_TRUE(e->Produto->hasFocus());
  ScreenTestMode = true;  // the window closes its pages without asking
}

TEST_F(PedidoPage, AnEditorOpenedBeforeAnotherStationSavedKeepsItsTextAndChangesNothing) {
  const int64_t id = Order("aberto", 0, maria, "25");
  TToastLog toasts;
  TShownPedidoView p(false);
  p.OpenPedido(id);
  TPedidoEditorPanel* e = p.Editor();
  // Station B changes the lines and the discount meanwhile.
  {
    auto b = NewConnection();
    // The other station loads and saves through the ordinary operations, not with a bare update,
    // so the order changes just as it would from a second editor.
    TPedido outra = CarregarPedido(*b, pkVenda, id);
    outra.Itens[0].Quantidade = Money::FromInt(5);
    outra.Desconto = Money::FromInt(3);
    SalvarPedido(*b, outra);
  }
  // Total and quantities in one text serve as the fingerprint of B's version; the same query is
  // run again after both refused attempts.
  const QString antes = DbScalarStr(QStringLiteral("select total::text || ' ' || (select string_agg(quantidade::text, ',') "
                                                   "from pedido_venda_item where pedido_id = :id) from pedido_venda "
                                                   "where id = :id2"),
                                    {LPag(id), LPag(id)});
  e->Observacao->SetValue(QStringLiteral("Cliente retira na loja"));
  EXPECT_FALSE(p.Salvar(false));
  const QString alterado = QStringLiteral("Este registro foi alterado por outro usuário. Reabra para ver a versão atual.");
  EXPECT_EQ(toasts.Errors, QStringList({alterado}));
  // The refusal must not cost the user what was typed: the note stays in the field.
  EXPECT_EQ(e->Observacao->Value(), QStringLiteral("Cliente retira na loja"));
  // Invoicing saves first: the stale copy is neither saved nor invoiced.
  QTest::mouseClick(e->BtnPrincipal, Qt::LeftButton);
  // The same message a second time: invoicing tried to save, was refused, and stopped there.
  EXPECT_EQ(toasts.Errors, QStringList({alterado, alterado}));
  EXPECT_EQ(p.Status(), QStringLiteral("aberto"));
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from pedido_venda where id = :id"), {LPag(id)}),
            QStringLiteral("aberto"));
  EXPECT_EQ(DbScalarStr(QStringLiteral("select total::text || ' ' || (select string_agg(quantidade::text, ',') "
                                       "from pedido_venda_item where pedido_id = :id) from pedido_venda where id = :id2"),
                        {LPag(id), LPag(id)}),
            antes);
  // Reopened, it shows B's order and saves.
  p.OpenPedido(id);
  // Typed again because reopening loads the stored order over the editor's fields. The save now
  // starts from B's version and is accepted.
  e->Observacao->SetValue(QStringLiteral("Cliente retira na loja"));
  EXPECT_TRUE(p.Salvar(true));
}

TEST_F(PedidoPage, InstalmentsThatAreNoWholeNumberAreRefusedNotReadDigitByDigit) {
  TErpPedidoView p(nullptr, pkVenda, false);
  p.resize(1280, 800);
  p.OpenNew();
  struct Case {
    const char* typed;
    // An empty field counts as one instalment and blanks around a number are ignored. Gathering
    // digits would turn "1e2" into 12 and "2.5" into 25, so such texts become 0, as do values
    // outside 1 to 120.
    int parcelas;  // 0: refused on save
  } cases[] = {{"3", 3}, {"", 1}, {" 12 ", 12}, {"1e2", 0}, {"2.5", 0}, {"2,5", 0}, {"-2", 0}, {"121", 0}, {"0", 0}};
  for (const Case& c : cases) {
    p.Editor()->Parcelas->SetValue(QString::fromLatin1(c.typed));
    // Reading the editor refuses nothing by itself: it hands on 0, and the save is what rejects
    // it, as checked below.
    const TPedido pedido = p.PedidoDoEditor();
    EXPECT_EQ(pedido.Parcelas, c.parcelas) << c.typed;
  }
  // Refused with the order's own message, nothing stored.
  TToastLog toasts;
  TPedidoEditorPanel* e = p.Editor();
  SetLookupValue(e->Pessoa, maria);
  Type(e->Produto, QStringLiteral("A1"));
  Enter(p, e->Produto);
  Enter(p, e->Quantidade);
  e->Parcelas->SetValue(QStringLiteral("1e2"));
  EXPECT_FALSE(p.Salvar(false));
  EXPECT_EQ(toasts.Errors, QStringList({QStringLiteral("Parcelas: de 1 a 120")}));
  // The customer and the line were in order, so the instalments alone kept the order from being
  // stored.
  EXPECT_EQ(p.Id(), 0);
}

TEST_F(PedidoPage, NothingTypedInTheEntryIsDroppedAndAFilteredSelectPicksOnEnter) {
  ClearPageRegistry();
  RegisterPedidosPages();
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1280, 800));
  QApplication::setActiveWindow(&w);
  w.NavigateTo(QStringLiteral("pedidos-venda"));
  auto* p = dynamic_cast<TErpPedidoView*>(w.ActivePage());
  ASSERT_NE(p, nullptr);
  QWindow* win = w.windowHandle();
  QTest::keyClick(win, Qt::Key_N, Qt::ControlModifier);
  ASSERT_TRUE(p->EditorShown());
  TPedidoEditorPanel* e = p->Editor();
  // Collects the informative toasts. The listener is registered under this object's address and
  // captures it, so the destructor must remove it before the object is gone.
  struct Infos {
    QStringList Texts;
    Infos() {
      TUIToastManager::AddShowListener(this, [this](const QString& AText, TUIToastTone ATone) {
        if (ATone == TUIToastTone::ttInfo) Texts << AText;
      });
    }
    ~Infos() { TUIToastManager::RemoveShowListener(this); }
  } shown;
  // The list grows through the whole test: it has to be empty until a product is replaced and to
  // hold exactly that one message afterwards.
  QStringList& infos = shown.Texts;
  const auto typeCode = [win](const char* ACode) {
    for (const char* c = ACode; *c; ++c) QTest::keyClick(win, *c);
    QTest::keyClick(win, Qt::Key_Return);
  };
  const auto codigos = [p] {
    QStringList out;
    for (const TPedidoItem& it : p->Items()) out << it.Codigo;
    return out;
  };
  const auto descricao = [](const char* ACodigo) {
    return DbScalarStr(QStringLiteral("select descricao from produto where codigo = :c"), {QString::fromLatin1(ACodigo)});
  };
  e->Produto->setFocus(Qt::TabFocusReason);
  typeCode("A1");
  QTest::keyClick(win, Qt::Key_Return);  // the quantity 1: the line goes in
  typeCode("C1");
  QTest::keyClick(win, Qt::Key_Return);
  ASSERT_EQ(codigos(), QStringList({"A1", "C1"}));

  // The arrow keys on the first line: the entry row edits it.
  e->Items->setFocus(Qt::TabFocusReason);
  QTest::keyClick(win, Qt::Key_Home);
  // Moving to a row by keyboard is enough to load it into the entry row; no Enter is needed.
  ASSERT_EQ(p->EditIndex(), 0);
  EXPECT_EQ(e->BtnAdicionar->Caption(), QStringLiteral("Atualizar"));

  // F2 starts a new line: the code typed goes in as one, the edited line stays as it was,
  // and a quantity typed there but not confirmed is the new line's.
  e->Quantidade->setFocus(Qt::TabFocusReason);
  QTest::keyClick(win, Qt::Key_5);
  SendKeyAgain(win, Qt::Key_F2);
  EXPECT_TRUE(e->Produto->hasFocus());
  // An index of -1 means that the entry row is making a new line and no longer edits one.
  EXPECT_EQ(p->EditIndex(), -1);
  EXPECT_EQ(e->BtnAdicionar->Caption(), QStringLiteral("Adicionar"));
  EXPECT_EQ(e->Quantidade->Value(), QStringLiteral("5"));
  typeCode("A1");
  SendKeyAgain(win, Qt::Key_Return);
  EXPECT_EQ(codigos(), QStringList({"A1", "C1", "A1"}));
  EXPECT_EQ(p->Items()[0].Quantidade, Money::FromInt(1));
  EXPECT_EQ(p->Items()[2].Quantidade, Money::FromInt(5));
  EXPECT_TRUE(infos.isEmpty()) << infos.join(u'\n').toStdString();

  // A code typed over the line being edited replaces its product, and says so; a
  // quantity typed for the line and not yet confirmed waits in the entry still.
  e->Items->setFocus(Qt::TabFocusReason);
  QTest::keyClick(win, Qt::Key_Home);
  ASSERT_EQ(p->EditIndex(), 0);
  e->Quantidade->setFocus(Qt::TabFocusReason);
  QTest::keyClick(win, Qt::Key_4);
  e->Produto->setFocus(Qt::TabFocusReason);
  typeCode("C1");
  EXPECT_EQ(codigos(), QStringList({"C1", "C1", "A1"}));
  // The price comes with the new product, C1's 30 in place of A1's 50; the product changes as soon
  // as its code is entered, without waiting for "Atualizar".
  EXPECT_EQ(p->Items()[0].Preco, Money::FromInt(30));
  EXPECT_EQ(infos, QStringList({QStringLiteral("Item 1: %1 no lugar de %2").arg(descricao("C1"), descricao("A1"))}));
  EXPECT_TRUE(e->Quantidade->hasFocus());
  EXPECT_EQ(e->Quantidade->Value(), QStringLiteral("4"));
  QTest::keyClick(win, Qt::Key_Return);  // "Atualizar"
  // The 4 reaches the line only with this second Enter, and the line is updated in place, so there
  // are still three.
  EXPECT_EQ(p->Items()[0].Quantidade, Money::FromInt(4));
  EXPECT_EQ(p->Items().size(), 3u);

  // Esc on the open list closes the list only, though the order has changes to lose.
  e->Pessoa->setFocus(Qt::TabFocusReason);
  QTest::keyClick(win, Qt::Key_Return);
  ASSERT_NE(e->Pessoa->ActiveDropdown(), nullptr);
  {
    TModalAnswers asked;
    // If the question did appear this answer would keep the editor open, so the test would fail on
    // the record of it rather than on a closed page.
    asked.Answer = [](const TModalAnswers::TSeen&) { return 2; };  // "Cancelar", were it asked
    QTest::keyClick(win, Qt::Key_Escape);
    // The text after << is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(asked.Seen.empty()) << asked.Seen.front().Title.toStdString();
  }
  EXPECT_EQ(e->Pessoa->ActiveDropdown(), nullptr);
  EXPECT_TRUE(p->EditorShown());
  EXPECT_TRUE(e->Pessoa->hasFocus());

  // The customer by typing part of the name and Enter; with no match the list stays open.
  QTest::keyClick(win, Qt::Key_Return);
  ASSERT_NE(e->Pessoa->ActiveDropdown(), nullptr);
  // Looping over a QByteArray leaves out the terminating zero that looping over the literal itself
  // would send as a key.
  for (const char c : QByteArray("xyz")) QTest::keyClick(win, c);
  SendKeyAgain(win, Qt::Key_Return);
  // The search finishes later than the key, so the test waits for it; the list being open
  // beforehand would prove nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !e->Pessoa->Searching(); }, 10000));
  EXPECT_NE(e->Pessoa->ActiveDropdown(), nullptr);
  EXPECT_FALSE(e->Pessoa->HasChoice());
  // Three presses, one for each letter of the text that matched nothing, so the next search starts
  // from an empty box.
  for (int i = 0; i < 3; ++i) QTest::keyClick(win, Qt::Key_Backspace);
  for (const char c : QByteArray("mari")) QTest::keyClick(win, c);
  SendKeyAgain(win, Qt::Key_Return);
  // Enter was sent without waiting for the results, so the choice may be made only when they
  // arrive. The closing of the list is the sign that it was.
  EXPECT_TRUE(QTest::qWaitFor([&] { return e->Pessoa->ActiveDropdown() == nullptr; }, 10000));
  EXPECT_TRUE(e->Pessoa->ChosenText().startsWith(QStringLiteral("Maria Silva")));
  EXPECT_TRUE(e->Pessoa->hasFocus());

  QTest::keyClick(win, Qt::Key_S, Qt::ControlModifier);
  ASSERT_GT(p->Id(), 0) << LastErrorText.toStdString();
  // The lines are joined by rising id, so this checks their order as well: the replaced first line
  // stays first and the line added last, with its 5, stays last.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select string_agg(p.codigo || ' x' || i.quantidade::int, ', ' order by i.id) "
                                       "from pedido_venda_item i join produto p on p.id = i.produto_id "
                                       "where i.pedido_id = :p"),
                        {LPag(p->Id())}),
            QStringLiteral("C1 x4, C1 x1, A1 x5"));
  EXPECT_EQ(DbScalarInt(QStringLiteral("select cliente_id from pedido_venda where id = :p"), {LPag(p->Id())}, 0),
            maria);
  ScreenTestMode = true;  // the window closes its pages without asking
}
