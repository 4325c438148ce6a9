/*
 * Exercises the finance pages and the payment functions beneath them: paying, reversing and
 * cancelling titles, entering them by hand in instalments, and the store credit list. Most tests
 * insert rows directly into titulo, drive a page or a dialog, then check the grid, the toast, the
 * stored row and the audit trail. Dialogs run modally, so the showing hook fills them in and
 * presses their buttons from inside the call; it is also where another station's payment is
 * slipped in. Separate connections play the other stations. The manual title validation is tested
 * without the database.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QAccessible>
#include <QKeyEvent>
#include <QWindow>
#include <QTest>
#include <algorithm>
#include <memory>
#include <thread>

#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Nimbo.Gestao.Financeiro.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Nicho.Base.h"
#include "TestSupport.h"
#include "TestDb.h"
#include "UI.Accessibility.Qt.h"
#include "UI.DataTable.h"
#include "UI.Input.h"
#include "UI.Modal.h"
#include "UI.Select.h"
#include "UI.Stat.h"
#include "UI.Toast.h"
#include "KeysSentAgain.h"

namespace {

// Amounts in test data use a decimal point; text from the screen uses a comma and goes through
// ParseMoney.
Money FinM(const char* AText) { return Money::Parse(QString::fromLatin1(AText)); }
QVariant FinV(int64_t AId) { return QVariant::fromValue<qlonglong>(AId); }
// A null that carries the id type, used for titles without a person.
const QVariant kFinNoId(QMetaType::fromType<qlonglong>());

// A title to be inserted, with defaults for whatever a test doesn't care about: an open receivable
// due today with nothing paid. Designated initialisers have to follow the order of these fields.
struct TFinTitulo {
  const char* Tipo = "R";
  const char* Descricao = "";
  int Vence = 0;  // days from today
  const char* Valor = "0";
  const char* Pago = "0";
  const char* Status = "aberto";
  // Sets pago_em to today, which puts the paid amount into the figure for the current month.
  bool PagoHoje = false;
  QVariant Pessoa = kFinNoId;
};

// Writes the row as given, without the rules of the payment code, so a test can start from any
// state, even a cancelled title with 10 already paid. {.Vence = -5, .Valor = "100"} is an open
// receivable of 100 that fell due five days ago.
int64_t FinTitulo(const TFinTitulo& t) {
  return DbScalarInt(
      "insert into titulo (tipo, pessoa_id, origem, descricao, parcela, vencimento, valor, valor_pago, pago_em, status) "
      "values (:t, :p, 'manual', :d, '1/1', current_date + :v, :val::numeric, :pg::numeric, "
      "case when :hoje then current_date end, :s) returning id",
      {QString::fromLatin1(t.Tipo), t.Pessoa, QString::fromUtf8(t.Descricao), t.Vence, QString::fromLatin1(t.Valor),
       QString::fromLatin1(t.Pago), t.PagoHoje, QString::fromLatin1(t.Status)},
      0);
}

// "valor_pago status" of a title.
QString FinEstado(int64_t AId) {
  // Joins both values in one string, such as "30.00 aberto", so a single comparison shows amount
  // and status together.
  auto q = DbOpen("select valor_pago, status from titulo where id = :id", {FinV(AId)});
  return q->Fields(0).AsMoney().ToString(2) + u' ' + q->Fields(1).AsString();
}

int64_t FinAudits(const char* AAcao) {
  return DbScalarInt("select count(*) from auditoria where acao = :a", {QString::fromLatin1(AAcao)}, -1);
}

// The dialog's own controls, top to bottom.
template <class T>
QList<T*> FinFields(TUIModal* M) {
  // Takes the direct children of type T and sorts them by vertical position, as findChildren does
  // not follow the layout. Index 0 is thus the topmost field, and the tests address the dialog's
  // fields by these indexes.
  QList<T*> out;
  for (QWidget* w : M->ContentControl()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (T* c = dynamic_cast<T*>(w)) out << c;
  std::sort(out.begin(), out.end(), [](T* a, T* b) { return a->y() < b->y(); });
  return out;
}

// Cells of one column, top to bottom as stored.
QStringList FinColumn(TUIDataTable* T, int ACol) {
  QStringList out;
  for (int r = 0; r < T->MemRowCount(); ++r) out << T->GetMemCellValue(r, ACol);
  return out;
}

// Empties the finance tables before each test and signs in a new manager. Toasts are collected
// through a listener, so a test can check the last message shown.
class Financeiro : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The audit table is cleared as well, which lets the tests compare whole counts and sums of
    // audit rows.
    DbExec("truncate titulo, auditoria, venda_pagamento, venda_item, venda, caixa_fechamento, caixa_mov, caixa cascade");
    TErpSession::User = {};
    // Users are not truncated, so the counter gives every login a different name.
    TErpSession::User.Id =
        DbScalarInt("insert into usuario (nome, login, perfil) values ('Gil', :l, 'gerente') returning id",
                    {QStringLiteral("gil%1").arg(++FUsers)}, 0);
    TErpSession::User.Perfil = "gerente";
    // Takes an existing active payment form if there is one and creates one otherwise, so FForma
    // holds a usable id either way.
    FForma = DbScalarInt("select id from forma_pagamento where ativo order by id limit 1", {}, 0);
    if (FForma == 0)
      FForma = DbScalarInt("insert into forma_pagamento (nome, tipo) values ('Dinheiro', 'dinheiro') returning id",
                           {}, 0);
    ScreenTestMode = true;  // confirmations accepted
    LastErrorText.clear();
    Toasts.clear();
    // Registered under this fixture's address; TearDown has to remove it before the fixture goes
    // away, as the lambda writes to its Toasts member.
    TUIToastManager::AddShowListener(this, [this](const QString& m, TUIToastTone) { Toasts << m; });
  }
  void TearDown() override {
    TUIToastManager::RemoveShowListener(this);
    ScreenTestMode = false;
    TErpDialog::OnShowing = nullptr;
    TErpSession::User = {};
    DbTest::TearDown();
  }
  QString LastToast() const { return Toasts.isEmpty() ? QString() : Toasts.last(); }

  QStringList Toasts;
  int64_t FForma = 0;
  static inline int FUsers = 0;
};
// Both subclasses add nothing; they give the payment tests and the page tests suite names of their
// own.
class FinanceiroBaixa : public Financeiro {};
class FinanceiroPaginas : public Financeiro {};

}  // namespace

TEST_F(FinanceiroBaixa, PaymentsMoveBalanceAndStatusAndRefuseWhatIsNotOpen) {
  const QDate hoje = QDate::currentDate();
  struct Case {
    const char* Name;
    TFinTitulo Titulo;
    const char* Valor;
    // The paid amount the caller saw on screen. When given, it must still match the row; nullopt
    // skips that comparison.
    std::optional<Money> Visto;
    bool Recorded;
    const char* Estado;
    const char* Auditado;  // amount of the audit row; "" for none
  };
  // In "acima do saldo" the balance is 100 - 40 = 60, so of the 150 offered just 60 is booked and
  // audited. In the last case the caller saw 0 paid while the row already has 30, so nothing is
  // recorded although 70 would fit the balance.
  const std::vector<Case> cases{
      {"parcial", {.Valor = "100"}, "30", std::nullopt, true, "30.00 aberto", "30"},
      {"parcial sobre parcial", {.Valor = "100", .Pago = "30"}, "50", FinM("30"), true, "80.00 aberto", "50"},
      {"exata", {.Valor = "100", .Pago = "40"}, "60", std::nullopt, true, "100.00 pago", "60"},
      {"acima do saldo", {.Valor = "100", .Pago = "40"}, "150", std::nullopt, true, "100.00 pago", "60"},
      {"já pago", {.Valor = "100", .Pago = "100", .Status = "pago"}, "10", std::nullopt, false, "100.00 pago", ""},
      {"cancelado", {.Valor = "100", .Pago = "10", .Status = "cancelado"}, "10", std::nullopt, false,
       "10.00 cancelado", ""},
      {"pago por outra estação", {.Valor = "100", .Pago = "30"}, "70", FinM("0"), false, "30.00 aberto", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int64_t id = FinTitulo(c.Titulo);
    // The cases share one table, so the audit rows are counted relative to this value.
    const int64_t before = FinAudits("titulo.baixar");
    EXPECT_EQ(BaixarTitulo(SharedConnection(), id, FinM(c.Valor), hoje, FForma, c.Visto), c.Recorded);
    EXPECT_EQ(FinEstado(id), QString::fromLatin1(c.Estado));
    EXPECT_EQ(FinAudits("titulo.baixar"), before + (c.Recorded ? 1 : 0));
    // A refused payment has no payment date, form or new audit row to look at.
    if (!c.Recorded) continue;
    auto q = DbOpen("select pago_em, forma_pagamento_id from titulo where id = :id", {FinV(id)});
    EXPECT_EQ(q->Fields(0).AsDate(), hoje);
    EXPECT_EQ(q->Fields(1).AsLargeInt(), FForma);
    auto a = DbOpen("select detalhe, valor, usuario_id from auditoria where acao = 'titulo.baixar' order by id desc limit 1");
    EXPECT_EQ(a->Fields(0).AsString(), QStringLiteral("título %1").arg(id));
    // The audit row holds the amount applied, which differs from the amount asked for when that
    // exceeded the balance.
    EXPECT_EQ(a->Fields(1).AsMoney(), FinM(c.Auditado));
    EXPECT_EQ(a->Fields(2).AsLargeInt(), TErpSession::User.Id);
  }

  const int64_t id = FinTitulo({.Valor = "10"});
  // An unknown id is answered with false, like a title that is no longer open. A zero or negative
  // amount or an invalid date is a caller's mistake and throws.
  EXPECT_FALSE(BaixarTitulo(SharedConnection(), 999999999, FinM("1"), hoje, FForma));
  EXPECT_THROW(BaixarTitulo(SharedConnection(), id, FinM("0"), hoje, FForma), ETitulo);
  EXPECT_THROW(BaixarTitulo(SharedConnection(), id, FinM("-1"), hoje, FForma), ETitulo);
  EXPECT_THROW(BaixarTitulo(SharedConnection(), id, FinM("1"), QDate(), FForma), ETitulo);
  // Without a payment form the column stays empty.
  EXPECT_TRUE(BaixarTitulo(SharedConnection(), id, FinM("1"), hoje, 0));
  EXPECT_TRUE(DbScalar("select forma_pagamento_id from titulo where id = :id", {FinV(id)}).isNull());
  // Inside a caller's transaction that fails, the payment and its audit row go with it.
  EXPECT_ANY_THROW(DbRunInTransaction([&] {
    // Pays the remaining 9 of 10, which would close the title if it stayed.
    BaixarTitulo(SharedConnection(), id, FinM("9"), hoje, FForma);
    // Division by zero makes the server fail the statement, and with it the surrounding
    // transaction.
    DbExec("select 1 / 0");
  }));
  // The 1.00 paid before the transaction stays; the 9.00 inside it is gone.
  EXPECT_EQ(FinEstado(id), "1.00 aberto");
}

TEST_F(FinanceiroBaixa, TwoStationsPayingOneTitleRecordOnePayment) {
  const int64_t id = FinTitulo({.Valor = "80"});
  // Row locks make one session wait for another, so each station needs a connection of its own.
  std::unique_ptr<PgConnection> a = NewConnection();
  std::unique_ptr<PgConnection> b = NewConnection();
  const QDate hoje = QDate::currentDate();
  // Left open on purpose: until the commit further down, the row paid by the first station stays
  // locked.
  a->StartTransaction();
  ASSERT_TRUE(BaixarTitulo(*a, id, FinM("80"), hoje, FForma));
  // The second station pays while the first has not committed: it waits for the row.
  bool second = true;
  // Runs in a thread because the call blocks. The result starts as true, so the later check for
  // false proves that the call itself answered.
  std::thread t([&] { second = BaixarTitulo(*b, id, FinM("80"), hoje, FForma); });
  QDeadlineTimer deadline(20000);
  // Watches the server until some session in this database waits for a lock, which shows that the
  // second payment has reached the row. The deadline of 20 seconds turns a missing wait into a
  // failed test instead of an endless loop.
  while (DbScalarInt("select count(*) from pg_stat_activity where datname = current_database() "
                     "and wait_event_type = 'Lock'", {}, 0) == 0 &&
         !deadline.hasExpired())
    std::this_thread::yield();
  EXPECT_FALSE(deadline.hasExpired()) << "the second payment never waited for the first";
  // Committed after the wait was seen, so the second station is bound to decide on the row as the
  // first one left it.
  a->Commit();
  t.join();
  EXPECT_FALSE(second);
  EXPECT_EQ(FinEstado(id), "80.00 pago");
  // One audit row for one payment: the station that came second leaves no trace.
  EXPECT_EQ(FinAudits("titulo.baixar"), 1);

  // The dialog of a station that saw the title before another one paid part of
  // it records nothing and says why.
  const int64_t outro = FinTitulo({.Valor = "50"});
  // When the hook runs, the dialog has already read the title with 0 paid. The 20 booked here
  // makes that view stale before the button is pressed.
  TErpDialog::OnShowing = [&](TUIModal* m) {
    BaixarTitulo(*b, outro, FinM("20"), hoje, FForma);
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
  };
  // The overload with just the id opens the dialog; the one with a connection books directly.
  EXPECT_FALSE(BaixarTitulo(outro));
  EXPECT_EQ(FinEstado(outro), "20.00 aberto");
  EXPECT_TRUE(LastErrorText.startsWith("Este título recebeu outro pagamento")) << LastErrorText.toStdString();
  // This time the other station pays the remaining 30, so the title is no longer open at all and
  // the message is a different one.
  TErpDialog::OnShowing = [&](TUIModal* m) {
    BaixarTitulo(*b, outro, FinM("30"), hoje, FForma);
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
  };
  EXPECT_FALSE(BaixarTitulo(outro));
  EXPECT_EQ(LastErrorText, "Este título foi baixado ou cancelado em outra estação. Nada foi registrado.");
  EXPECT_EQ(FinEstado(outro), "50.00 pago");
}

TEST_F(FinanceiroBaixa, PaymentDialogValidatesAndPaysPartOfTheBalance) {
  // 300 with 100 paid leaves the 200 that the dialog has to offer.
  const int64_t id = FinTitulo({.Descricao = "Aluguel", .Valor = "300", .Pago = "100"});
  int refused = 0;
  QString message;
  TErpDialog::OnShowing = [&](TUIModal* m) {
    message = m->Message_();
    QList<TUIInput*> in = FinFields<TUIInput>(m);
    ASSERT_EQ(in.size(), 2);
    EXPECT_EQ(ParseMoney(in[0]->Value(), Money()), FinM("200"));  // the open balance
    for (const char* bad : {"0", "abc"}) {
      // Cleared before each attempt, so a message left from the previous one can't be counted as a
      // new refusal.
      LastErrorText.clear();
      in[0]->SetValue(QString::fromLatin1(bad));
      m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
      if (m->Showing() && LastErrorText == "Informe valor e data válidos") ++refused;
    }
    in[0]->SetValue("75,50");
    // The amount is valid by now, so the 31st of February is the one reason left to refuse. It is
    // the third refusal counted.
    in[1]->SetValue("31/02/2024");
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
    if (m->Showing() && LastErrorText == "Informe valor e data válidos") ++refused;
    // A date in the past is accepted and stored as the payment date, not replaced by today.
    in[1]->SetValue("05/03/2024");
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
  };
  EXPECT_TRUE(BaixarTitulo(id));
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(message, QString::fromUtf8("Aluguel 1/1 — saldo R$ 200,00. Valor menor que o saldo baixa parcialmente."));
  // 100 + 75.50 = 175.50 paid, which leaves the 124.50 named in the toast.
  EXPECT_EQ(FinEstado(id), "175.50 aberto");
  EXPECT_EQ(DbScalar("select pago_em from titulo where id = :id", {FinV(id)}).toDate(), QDate(2024, 3, 5));
  EXPECT_EQ(LastToast(), "Baixa parcial de R$ 75,50; o título segue em aberto com R$ 124,50");

  // Cancelling the dialog records nothing; a title that is not open shows no dialog.
  TErpDialog::OnShowing = [](TUIModal* m) { m->AccItemDoAction(2, TUIAccAction::aaInvoke, {}); };
  // Item 2 is the dialog's cancel button; false tells the caller that nothing changed.
  EXPECT_FALSE(BaixarTitulo(id));
  EXPECT_EQ(FinEstado(id), "175.50 aberto");
  // The balance the dialog offers pays the title off.
  TErpDialog::OnShowing = [](TUIModal* m) { m->AccItemDoAction(1, TUIAccAction::aaInvoke, {}); };
  EXPECT_TRUE(BaixarTitulo(id));
  EXPECT_EQ(FinEstado(id), "300.00 pago");
  EXPECT_EQ(LastToast(), "Título baixado");
  int shown = 0;
  TErpDialog::OnShowing = [&](TUIModal* m) {
    ++shown;
    m->AccItemDoAction(2, TUIAccAction::aaInvoke, {});
  };
  // Changed directly in the table. A cancelled title and an unknown id get the same answer, a
  // toast without a dialog.
  DbExec("update titulo set status = 'cancelado' where id = :id", {FinV(id)});
  EXPECT_FALSE(BaixarTitulo(id));
  EXPECT_FALSE(BaixarTitulo(999999999));
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(LastToast(), "Este título não está em aberto");
}

TEST_F(FinanceiroPaginas, ListSituationsFiltersAndFigureCards) {
  // Both names are filled in, to show that the list prefers fantasia over nome.
  const int64_t cliente = DbScalarInt("insert into pessoa (nome, fantasia) values ('Ana Lima', 'Loja da Ana') returning id", {}, 0);
  FinTitulo({.Descricao = "vencido", .Vence = -5, .Valor = "100", .Pessoa = FinV(cliente)});
  FinTitulo({.Descricao = "hoje", .Vence = 0, .Valor = "50"});
  FinTitulo({.Descricao = "parcial", .Vence = 3, .Valor = "80", .Pago = "20", .PagoHoje = true});
  // Days 7 and 8 stand on either side of the one-week limit used by filter 2 and by the week card.
  FinTitulo({.Descricao = "daqui a 7", .Vence = 7, .Valor = "10"});
  FinTitulo({.Descricao = "daqui a 8", .Vence = 8, .Valor = "40"});
  FinTitulo({.Descricao = "pago", .Vence = 2, .Valor = "30", .Pago = "30", .Status = "pago", .PagoHoje = true});
  FinTitulo({.Descricao = "cancelado", .Vence = 1, .Valor = "60", .Pago = "10", .Status = "cancelado", .PagoHoje = true});
  // A payable, which must stay out of the receivables page and its cards.
  FinTitulo({.Tipo = "P", .Descricao = "fornecedor", .Vence = -1, .Valor = "999"});

  TTitulosPage page(nullptr, "R");
  page.resize(1400, 800);
  page.show();
  ASSERT_TRUE(page.WaitLoaded());
  TUIDataTable* t = page.Table();
  struct Filter {
    int Index;
    QStringList Descricoes;
    QStringList Situacoes;
  };
  // Filter 0 lists open titles, 1 overdue ones, 2 those due from today to day 7, 3 paid ones and 4
  // everything. Under 4 the open titles come first by due date; the cancelled and paid ones follow
  // although they fall due on days 1 and 2.
  const std::vector<Filter> filters{
      {0, {"vencido", "hoje", "parcial", "daqui a 7", "daqui a 8"}, {"Vencido", "Vence hoje", "Parcial", "Aberto", "Aberto"}},
      {1, {"vencido"}, {"Vencido"}},
      {2, {"hoje", "parcial", "daqui a 7"}, {"Vence hoje", "Parcial", "Aberto"}},
      {3, {"pago"}, {"Pago"}},
      {4,
       {"vencido", "hoje", "parcial", "daqui a 7", "daqui a 8", "cancelado", "pago"},
       {"Vencido", "Vence hoje", "Parcial", "Aberto", "Aberto", "Cancelado", "Pago"}},
  };
  for (const Filter& f : filters) {
    SCOPED_TRACE(f.Index);
    // Choosing an item starts the load by itself; the test has just to wait for it.
    page.Situacao()->SetItemIndex(f.Index);
    ASSERT_TRUE(page.WaitLoaded());
    EXPECT_EQ(FinColumn(t, 1), f.Descricoes);
    EXPECT_EQ(FinColumn(t, 7), f.Situacoes);
  }
  // Person, amounts and the balance of a partly paid title; cancelled titles owe nothing.
  EXPECT_EQ(t->GetMemCellValue(0, 2), "Loja da Ana");
  EXPECT_EQ(t->GetMemCellValue(1, 2), "");
  // 80 less the 20 already paid.
  EXPECT_EQ(t->GetMemCellValue(2, 6), "60,00");
  // The cancelled title of 60 with 10 paid shows no balance, not 50.
  EXPECT_EQ(t->GetMemCellValue(5, 6), "0,00");
  EXPECT_EQ(page.StatVencido()->NumericValue(), 100);
  EXPECT_EQ(page.StatVencido()->SubText(), QString::fromUtf8("1 título"));
  // 50 today, the open 60 of the partial title and 10 on day 7. The overdue 100 and the 40 of day
  // 8 are left out.
  EXPECT_EQ(page.StatSemana()->NumericValue(), 120);
  // Overdue, week and later together: 100 + 120 + 40.
  EXPECT_EQ(page.StatAberto()->NumericValue(), 260);
  // 20 of the partial title, 30 of the paid one and 10 of the cancelled one.
  EXPECT_EQ(page.StatMes()->NumericValue(), 60);  // cancelled later, still received this month

  TTitulosPage pagar(nullptr, "P");
  pagar.resize(1400, 800);
  pagar.show();
  ASSERT_TRUE(pagar.WaitLoaded());
  EXPECT_EQ(pagar.Table()->MemRowCount(), 1);
  EXPECT_EQ(pagar.StatMes()->CardLabel(), "Pago no mês");
  EXPECT_EQ(pagar.StatVencido()->NumericValue(), 999);
}

TEST_F(FinanceiroPaginas, TickedTitlesArePaidAtOnceOnlyWhileOpen) {
  // The balances are 75, 40 and 70, and 0 for the paid title below.
  const int64_t a = FinTitulo({.Descricao = "a", .Vence = 1, .Valor = "100", .Pago = "25"});
  const int64_t b = FinTitulo({.Descricao = "b", .Vence = 2, .Valor = "40"});
  const int64_t c = FinTitulo({.Descricao = "c", .Vence = 3, .Valor = "70"});
  const int64_t pago = FinTitulo({.Descricao = "pago", .Vence = 4, .Valor = "30", .Pago = "30", .Status = "pago"});
  TTitulosPage page(nullptr, "R");
  page.resize(1400, 800);
  page.show();
  ASSERT_TRUE(page.WaitLoaded());
  // Filter 4 keeps the paid title in the list, so it can be ticked too.
  page.Situacao()->SetItemIndex(4);
  ASSERT_TRUE(page.WaitLoaded());
  TUIDataTable* t = page.Table();
  ASSERT_EQ(t->MemRowCount(), 4);

  // A tick in the check column is a real click; the caption follows it.
  auto tick = [&](int ARow) {
    // Aims 16 pixels into the check column at half the row's height.
    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(t->CheckColumnLeft() + 16, t->RowTop(ARow) + t->RowHeight() / 2));
    QCoreApplication::processEvents();
  };
  tick(3);  // the paid one
  EXPECT_EQ(page.SelectedIds(), QList<int64_t>{pago});
  EXPECT_EQ(page.BtnMarcados()->Caption(), QString::fromUtf8("Baixar 1 · R$ 0,00"));
  int shown = 0;
  TErpDialog::OnShowing = [&](TUIModal*) { ++shown; };
  // The single ticked title is already paid, so there is nothing to pay and a hint replaces the
  // dialog.
  page.BaixarMarcadosClick();
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(LastToast(), QString::fromUtf8("Marque na caixa à esquerda os títulos em aberto que quer baixar"));

  tick(0);
  tick(1);
  tick(2);
  // The caption counts all four ticks but adds up balances: 75 + 40 + 70 + 0.
  EXPECT_EQ(page.BtnMarcados()->Caption(), QString::fromUtf8("Baixar 4 · R$ 185,00"));
  QString message, confirm;
  TErpDialog::OnShowing = [&](TUIModal* m) {
    message = m->Message_();
    QList<TUIInput*> in = FinFields<TUIInput>(m);
    // An empty date has to keep the dialog open; the date field is the first input here.
    in[0]->SetValue("");
    LastErrorText.clear();
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
    EXPECT_TRUE(m->Showing());
    EXPECT_EQ(LastErrorText, QString::fromUtf8("Informe uma data válida"));
    in[0]->SetValue(QDate::currentDate().toString("dd/MM/yyyy"));
    // Meanwhile another station pays one of them.
    std::unique_ptr<PgConnection> other = NewConnection();
    // Happens after the dialog announced three titles and 185, so the totals reported at the end
    // have to come from the payments made and not from that announcement.
    BaixarTitulo(*other, c, FinM("70"), QDate::currentDate(), FForma);
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
  };
  page.BaixarMarcadosClick();
  EXPECT_EQ(message, QString::fromUtf8("3 títulos em aberto, total R$ 185,00. Cada um é baixado pelo saldo; títulos "
                                       "pagos ou cancelados entre os marcados ficam como estão."));
  // What was really paid here: two titles, 75,00 + 40,00.
  EXPECT_EQ(LastToast(), QString::fromUtf8("2 títulos baixados, total R$ 115,00"));
  for (int64_t id : {a, b, c}) EXPECT_EQ(DbScalarStr("select status from titulo where id = :id", {FinV(id)}), "pago");
  EXPECT_EQ(FinEstado(a), "100.00 pago");
  // Two rows from the page and one from the other station.
  EXPECT_EQ(FinAudits("titulo.baixar"), 3);
  // 75 + 40 from the page and 70 from the other station; no title was booked twice.
  EXPECT_EQ(DbScalarCurr("select sum(valor) from auditoria where acao = 'titulo.baixar'"), FinM("185"));
  EXPECT_EQ(page.BtnMarcados()->Caption(), "Baixar marcados");
  EXPECT_TRUE(page.SelectedIds().isEmpty());
}

TEST_F(FinanceiroPaginas, ReversalAndCancellationNeedTheRightAndLeaveAnAuditRow) {
  const int64_t parcial = FinTitulo({.Descricao = "parcial", .Valor = "100", .Pago = "35", .PagoHoje = true});
  const int64_t cancelado = FinTitulo({.Descricao = "cancelado", .Valor = "60", .Pago = "10", .Status = "cancelado"});
  const int64_t aberto = FinTitulo({.Descricao = "aberto", .Valor = "20"});
  TTitulosPage page(nullptr, "R");
  page.resize(1400, 800);
  page.show();
  ASSERT_TRUE(page.WaitLoaded());
  // Switches to the filter that lists everything, finds the title by id and triggers the given
  // action: 2 reverses a payment, 3 cancels the title. The row is looked up on every call, because
  // an action can change the order.
  auto action = [&](int64_t AId, int AAction) {
    page.Situacao()->SetItemIndex(4);
    ASSERT_TRUE(page.WaitLoaded());
    for (int r = 0; r < page.Table()->MemRowCount(); ++r)
      if (page.RowIdAt(r) == AId) return page.Table()->OnActionClick(page.Table(), r, AAction);
    ADD_FAILURE() << AId;
  };

  // The refusals run first, while the title still has its 35 paid, so the state check after them
  // can show that nothing was touched.
  TErpSession::User.Perfil = "caixa";
  for (int act : {2, 3}) {
    LastErrorText.clear();
    action(parcial, act);
    EXPECT_EQ(LastErrorText, QString::fromUtf8("Só gerente ou administrador pode fazer isto."));
  }
  EXPECT_EQ(FinEstado(parcial), "35.00 aberto");
  TErpSession::User.Perfil = "gerente";

  action(parcial, 2);
  EXPECT_EQ(LastToast(), "Baixa estornada");
  // A reversal sets the paid amount back to zero and clears the payment date; the 35 lives on in
  // the audit row.
  EXPECT_EQ(FinEstado(parcial), "0.00 aberto");
  EXPECT_TRUE(DbScalar("select pago_em from titulo where id = :id", {FinV(parcial)}).isNull());
  EXPECT_EQ(DbScalarCurr("select valor from auditoria where acao = 'titulo.estornar'"), FinM("35"));
  // A cancelled title, or one with nothing paid, has nothing to reverse: no row, no success.
  for (int64_t id : {cancelado, aberto}) {
    // The cancelled title has 10 paid and still can't be reversed, so its status decides before
    // the amount does.
    action(id, 2);
    EXPECT_EQ(LastToast(), QString::fromUtf8("Este título não tem baixa para estornar"));
  }
  EXPECT_EQ(FinEstado(cancelado), "10.00 cancelado");
  EXPECT_EQ(FinAudits("titulo.estornar"), 1);

  action(aberto, 3);
  EXPECT_EQ(LastToast(), QString::fromUtf8("Título cancelado"));
  EXPECT_EQ(FinEstado(aberto), "0.00 cancelado");
  auto a = DbOpen("select detalhe, valor from auditoria where acao = 'titulo.cancelar'");
  ASSERT_EQ(a->RecordCount(), 1);
  EXPECT_EQ(a->Fields(0).AsString(), QStringLiteral("título %1").arg(aberto));
  // Cancelling an unpaid title moves no money, so its audit row has no amount.
  EXPECT_TRUE(a->Fields(1).IsNull());
}

TEST_F(FinanceiroPaginas, ManualTitlesSplitIntoInstalmentsThatAddUpToTheCent) {
  const int64_t fornecedor =
      DbScalarInt("insert into pessoa (nome, fantasia, fornecedor) values ('Atacado Sul Ltda', 'Atacado Sul', true) "
                  "returning id", {}, 0);
  struct Case {
    const char* Tipo;
    const char* Pessoa;  // prefix of the look-up item; "" for none
    const char* Total;
    const char* Parcelas;
    const char* Intervalo;
    QStringList Valores;
    QList<int> Dias;  // due dates after the first
  };
  // Instalments are cut to whole cents and the last one takes the rest: 100,00 in 3 gives 33.33,
  // 33.33 and 33.34, and 10,01 in 2 gives 5.00 and 5.01. The case of 120 has empty lists, so it is
  // checked by count, numbering and sum alone. Spaces around the interval and a currency sign in
  // the total are accepted.
  const std::vector<Case> cases{
      {"P", "Atacado", "100,00", "3", "30", {"33.33", "33.33", "33.34"}, {0, 30, 60}},
      {"R", "", "R$ 10,01", "2", " 30 ", {"5.00", "5.01"}, {0, 30}},
      {"R", "", "50,00", "1", "15", {"50.00"}, {0}},
      {"R", "", "1.200,00", "120", "30", {}, {}},
  };
  // 120 monthly instalments from here stay within ten years.
  const QDate primeiro = QDate::currentDate().addDays(10);
  // The longest case ends 10 + 119 × 30 = 3580 days from today.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Total);
    // The query below reads the whole table, so titles of the previous case have to go first.
    DbExec("delete from titulo");
    TTitulosPage page(nullptr, c.Tipo);
    TErpDialog::OnShowing = [&](TUIModal* m) {
      QList<TUIInput*> in = FinFields<TUIInput>(m);
      QList<TUISelect*> sel = FinFields<TUISelect>(m);
      ASSERT_EQ(in.size(), 5);
      ASSERT_EQ(sel.size(), 1);
      // The same dialog serves both types; the label of the person field follows the type of the
      // page.
      EXPECT_EQ(sel[0]->LabelText(), QString::fromUtf8(*c.Tipo == 'R' ? "Cliente (opcional)" : "Fornecedor (opcional)"));
      if (*c.Pessoa) {
        // Typed into the list, and the first match taken.
        EXPECT_FALSE(SearchInSelect(sel[0], QString::fromUtf8(c.Pessoa)).isEmpty());
        QTest::keyClick(sel[0], Qt::Key_Return);
        EXPECT_TRUE(sel[0]->ChosenText().startsWith(QString::fromUtf8(c.Pessoa)));
      }
      // The inputs from top to bottom are description, total, number of instalments, first due
      // date and interval in days.
      in[0]->SetValue("Compra de estoque");
      in[1]->SetValue(QString::fromUtf8(c.Total));
      in[3]->SetValue(FormatDateBr(primeiro));
      in[4]->SetValue(QString::fromLatin1(c.Intervalo));
      // Tried with the other fields already valid, so the number of instalments alone causes the
      // message. 0 and 121 lie just outside the accepted range.
      for (const char* bad : {"0", "121", "dois"}) {
        in[2]->SetValue(QString::fromLatin1(bad));
        LastErrorText.clear();
        m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
        EXPECT_TRUE(m->Showing());
        EXPECT_EQ(LastErrorText, QString::fromUtf8("Preencha descrição, valor, vencimento e parcelas (1 a 120)"));
      }
      in[2]->SetValue(QString::fromLatin1(c.Parcelas));
      m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
    };
    page.NovoClick();
    // Subtracting the first due date in SQL yields whole days, directly comparable with the
    // expected offsets.
    auto q = DbOpen("select valor, vencimento - :d::date, parcela, tipo, pessoa_id, origem, descricao "
                    "from titulo order by vencimento, id",
                    {primeiro});
    const int n = QString::fromLatin1(c.Parcelas).toInt();
    ASSERT_EQ(q->RecordCount(), n);
    Money soma;
    for (int i = 0; !q->Eof(); q->Next(), ++i) {
      soma += q->Fields(0).AsMoney();
      // The expected lists may be shorter than the result, as in the case of 120, so each lookup
      // is guarded by its size.
      if (i < c.Valores.size()) {
        EXPECT_EQ(q->Fields(0).AsMoney().ToString(2), c.Valores[i]);
      }
      if (i < c.Dias.size()) {
        EXPECT_EQ(q->Fields(1).AsInteger(), c.Dias[i]);
      }
      EXPECT_EQ(q->Fields(2).AsString(), QStringLiteral("%1/%2").arg(i + 1).arg(n));
      EXPECT_EQ(q->Fields(3).AsString(), QString::fromLatin1(c.Tipo));
      EXPECT_EQ(q->Fields(4).IsNull(), !*c.Pessoa);
      if (*c.Pessoa) {
        EXPECT_EQ(q->Fields(4).AsLargeInt(), fornecedor);
      }
      EXPECT_EQ(q->Fields(5).AsString(), "manual");
      EXPECT_EQ(q->Fields(6).AsString(), "Compra de estoque");
    }
    // No cent may be lost or gained by the split.
    EXPECT_EQ(soma, ParseMoney(QString::fromUtf8(c.Total), Money()));
    EXPECT_EQ(LastToast(), QStringLiteral("%1 %2, total %3")
                               .arg(n)
                               .arg(n == 1 ? QStringLiteral("parcela lançada") : QStringLiteral("parcelas lançadas"))
                               .arg(FormatMoney(soma)));
  }
  // One audit row for each entry made in the dialog, not for each instalment: the four cases wrote
  // 3 + 2 + 1 + 120 titles.
  EXPECT_EQ(FinAudits("titulo.lancar"), 4);
}

TEST_F(FinanceiroPaginas, ScreenshotFlowPaysTheFirstThreeRowsAndLogsIt) {
  // Four titles of 10 due on successive days, so "the first three rows" is well defined and one
  // has to be left.
  for (int i = 0; i < 4; ++i) FinTitulo({.Descricao = "parcela", .Vence = i, .Valor = "10"});
  const QString dir = TestOutputDir(QStringLiteral("financeiro-fluxo"));
  // The content is compared as a whole, so a file left from an earlier run must not be there.
  QFile::remove(dir + QStringLiteral("/fluxos.txt"));
  // The list names another page once and this page twice; the last entry is in capitals and must
  // still select the flow.
  ResetShotIds({QStringLiteral("Lojaflux"), QStringLiteral("--shot"), dir, QStringLiteral("--ids"),
                QStringLiteral("contas-pagar:fluxo,contas-receber:lista,contas-receber:FLUXO")});
  TTitulosPage page(nullptr, "R");
  page.resize(1400, 800);
  page.show();
  page.PrepareShot();  // "lista": nothing happens
  EXPECT_EQ(DbScalarInt("select count(*) from titulo where status = 'aberto'", {}, -1), 4);
  // The second call on this page reaches its second entry, the flow.
  page.PrepareShot();
  // Clears the global list again so that other tests don't take screenshot entries from it.
  ResetShotIds();
  QFile f(dir + QStringLiteral("/fluxos.txt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Three titles of 10 make the 30,00 on the button, and one of the four remains open.
  EXPECT_EQ(QString::fromUtf8(f.readAll()),
            QString::fromUtf8("contas-receber: botão \"Baixar 3 · R$ 30,00\"\r\ncontas-receber: em aberto 4 -> 1\r\n"));
}

TEST_F(FinanceiroPaginas, StoreCreditSituationsAndTheOldestInstalmentFirst) {
  auto pessoa = [](const char* ANome, const char* ALimite) {
    return DbScalarInt("insert into pessoa (nome, limite_credito, cliente) values (:n, :l::numeric, true) returning id",
                       {QString::fromUtf8(ANome), QString::fromLatin1(ALimite)}, 0);
  };
  // Three customers for three situations: one with an overdue title well inside a limit of 500,
  // one with no limit at all, and one with nothing overdue inside a limit of 100.
  const int64_t atrasada = pessoa("Atrasada no limite", "500");
  const int64_t semLimite = pessoa("Sem limite", "0");
  const int64_t emDia = pessoa("Em dia", "100");
  FinTitulo({.Descricao = "a1", .Vence = -2, .Valor = "30", .Pessoa = FinV(atrasada)});
  const int64_t velha = FinTitulo({.Descricao = "e1", .Vence = 5, .Valor = "20", .Pago = "5", .Pessoa = FinV(emDia)});
  FinTitulo({.Descricao = "e2", .Vence = 35, .Valor = "20", .Pessoa = FinV(emDia)});
  FinTitulo({.Descricao = "s1", .Vence = 10, .Valor = "15", .Pessoa = FinV(semLimite)});
  // Its paid amount is still 0, so the status alone has to keep it out of the open sums. The
  // payable on the next line must stay out because of its type.
  FinTitulo({.Descricao = "pago", .Vence = -9, .Valor = "99", .Status = "pago", .Pessoa = FinV(emDia)});
  FinTitulo({.Tipo = "P", .Descricao = "pagar", .Vence = -9, .Valor = "99", .Pessoa = FinV(emDia)});

  TCrediarioPage page(nullptr);
  page.resize(1300, 700);
  page.show();
  ASSERT_TRUE(page.WaitLoaded());
  TUIDataTable* t = page.Table();
  // Overdue first, then by open amount.
  EXPECT_EQ(FinColumn(t, 0), (QStringList{"Atrasada no limite", "Em dia", "Sem limite"}));
  EXPECT_EQ(FinColumn(t, 8), (QStringList{"Atrasado", "Em dia", "Sem limite"}));
  // "Em dia" owes 15 of the first instalment and 20 of the second.
  EXPECT_EQ(FinColumn(t, 3), (QStringList{"30,00", "35,00", "15,00"}));
  EXPECT_EQ(FinColumn(t, 4), (QStringList{"30,00", "0,00", "0,00"}));
  EXPECT_EQ(FinColumn(t, 5), (QStringList{"1", "0", "0"}));
  // Limit less open amount: 500 - 30, 100 - 35 and 0 - 15. The last one goes below zero instead of
  // stopping there.
  EXPECT_EQ(FinColumn(t, 7), (QStringList{"470,00", "65,00", "-15,00"}));
  // The next due date is that of the older open instalment, not of the paid title nine days ago.
  EXPECT_EQ(t->GetMemCellValue(1, 6), QDate::currentDate().addDays(5).toString("dd/MM/yyyy"));
  // 30 + 35 + 15, the sum of the three rows.
  EXPECT_EQ(page.StatAberto()->NumericValue(), 80);
  EXPECT_EQ(page.StatVencido()->NumericValue(), 30);
  EXPECT_EQ(page.StatClientes()->NumericValue(), 3);

  // The action pays the instalment due first, here in part.
  TErpDialog::OnShowing = [](TUIModal* m) {
    FinFields<TUIInput>(m)[0]->SetValue("10,00");
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
  };
  t->OnActionClick(t, 1, 0);
  // 5 + 10 = 15 of 20, so it stays open, and the later instalment was not chosen.
  EXPECT_EQ(FinEstado(velha), "15.00 aberto");
  // "Em dia" now owes 25, still more than the 15 of "Sem limite", so that customer keeps row 2 for
  // the next click.
  ASSERT_TRUE(page.WaitLoaded());
  // Paid meanwhile at another station: nothing left for the customer.
  DbExec("update titulo set status = 'pago', valor_pago = valor where pessoa_id = :p", {FinV(semLimite)});
  // The grid still shows the customer, but the action looks for open titles at the moment of the
  // click.
  t->OnActionClick(t, 2, 0);
  EXPECT_EQ(LastToast(), "Nada em aberto para este cliente");
}

TEST_F(FinanceiroPaginas, TwoStationsCancellingOneTitleCancelItOnceWithOneAuditRow) {
  const int64_t id = FinTitulo({.Descricao = "aberto", .Valor = "20"});
  // Both pages show the title open; the second cancels after the first.
  TTitulosPage a(nullptr, "R"), b(nullptr, "R");
  // Opens the list with every situation, finds the title and triggers its cancel action. A
  // cancelled title stays listed under this filter, so the second page still has a row to act on.
  auto cancelar = [&](TTitulosPage& APage) {
    APage.resize(1400, 800);
    APage.show();
    APage.Situacao()->SetItemIndex(4);
    ASSERT_TRUE(APage.WaitLoaded());
    for (int r = 0; r < APage.Table()->MemRowCount(); ++r)
      if (APage.RowIdAt(r) == id) return APage.Table()->OnActionClick(APage.Table(), r, 3);
    ADD_FAILURE() << id;
  };
  a.show();
  b.show();
  cancelar(a);
  EXPECT_EQ(LastToast(), QString::fromUtf8("Título cancelado"));
  cancelar(b);
  // The second page gets its own message, and the audit count below confirms that it wrote
  // nothing.
  EXPECT_EQ(LastToast(), QString::fromUtf8("Este título já estava cancelado"));
  EXPECT_EQ(FinEstado(id), "0.00 cancelado");
  EXPECT_EQ(FinAudits("titulo.cancelar"), 1);
}

// Calls the validation directly, without a fixture, so neither a dialog nor a row is involved.
TEST(TituloManual, WhatCannotBeAManualTitleIsRefusedWithItsReason) {
  const QDate hoje = QDate::currentDate();
  const QString intervalo = QStringLiteral("Intervalo entre parcelas: de 1 a 366 dias");
  const QDate limite = hoje.addYears(10);
  // A refused case gives the exact message, an accepted one the parsed total and interval. The
  // last due date is the first plus (instalments - 1) × interval: ten instalments 366 days apart
  // span 9 × 366 days, so starting at the limit less that span is accepted and one day later is
  // refused. Likewise 1,20 is the least that 120 instalments can share at one cent each.
  struct Case {
    const char* valor;
    const char* parcelas;
    const char* intervalo;
    QString erro;  // empty: accepted
    const char* total;
    int dias;
    QDate primeiro = QDate::currentDate().addDays(30);
  } cases[] = {
      {"100,00", "3", "30", {}, "100", 30},
      {"R$ 1,20", "120", "30", {}, "1.2", 30},
      {"10,00", "2", " 15 ", {}, "10", 15},
      // A slip in the interval is named, never read as the usual 30 days.
      {"10,00", "2", "x", intervalo, "", 0},
      {"10,00", "2", "abc", intervalo, "", 0},
      {"10,00", "2", "30,5", intervalo, "", 0},
      {"10,00", "2", "1e2", intervalo, "", 0},
      {"10,00", "2", "", intervalo, "", 0},
      {"0,01", "120", "30", "Com 120 parcelas o valor precisa ser de pelo menos R$ 1,20 (um centavo por parcela)", "", 0},
      {"0,01", "2", "30", "Com 2 parcelas o valor precisa ser de pelo menos R$ 0,02 (um centavo por parcela)", "", 0},
      {"50,00", "2", "-30", intervalo, "", 0},
      {"50,00", "2", "0", intervalo, "", 0},
      {"50,00", "2", "99999999", intervalo, "", 0},
      // Ten years ahead at most: 120 × 366 days would fall due in the 22nd century.
      {"500,00", "120", "366",
       QStringLiteral("A última parcela vence em %1: nenhum vencimento pode passar de %2 (dez anos a partir de hoje)")
           .arg(FormatDateBr(hoje.addDays(30 + 119 * 366)), FormatDateBr(limite)),
       "", 0},
      {"500,00", "10", "366", {}, "500", 366, limite.addDays(-9 * 366)},
      {"500,00", "10", "366",
       QStringLiteral("A última parcela vence em %1: nenhum vencimento pode passar de %2 (dez anos a partir de hoje)")
           .arg(FormatDateBr(limite.addDays(1)), FormatDateBr(limite)),
       "", 0, limite.addDays(1 - 9 * 366)},
      {"50,00", "1", "30",
       QStringLiteral("O título vence em %1: nenhum vencimento pode passar de %2 (dez anos a partir de hoje)")
           .arg(FormatDateBr(limite.addDays(1)), FormatDateBr(limite)),
       "", 0, limite.addDays(1)},
      {"-50,00", "1", "30", "O valor não pode ser negativo", "", 0},
      {"99.999.999.999.999,99", "1", "30", "O valor passa do limite de R$ 999.999.999,99 por lançamento", "", 0},
      {"1.000.000.000,00", "1", "30", "O valor passa do limite de R$ 999.999.999,99 por lançamento", "", 0},
      {"50,00", "1e2", "30", "Preencha descrição, valor, vencimento e parcelas (1 a 120)", "", 0},
      {"50,00", "2.5", "30", "Preencha descrição, valor, vencimento e parcelas (1 a 120)", "", 0},
      {"0,00", "1", "30", "Preencha descrição, valor, vencimento e parcelas (1 a 120)", "", 0},
  };
  for (const Case& c : cases) {
    // Includes the first due date, because some cases differ in nothing else.
    SCOPED_TRACE(c.valor + std::string(" / ") + c.parcelas + " / " + c.intervalo + " / " +
                 c.primeiro.toString(Qt::ISODate).toStdString());
    TTituloManual t;
    // Returns an empty text on success and the reason otherwise; t receives the parsed values.
    EXPECT_EQ(ValidarTituloManual(QString::fromUtf8(c.valor), QString::fromLatin1(c.parcelas),
                                  QString::fromLatin1(c.intervalo), c.primeiro, t),
              c.erro);
    // The parsed values are compared for accepted input alone, since a refusal promises nothing
    // about them.
    if (c.erro.isEmpty()) {
      EXPECT_EQ(t.Total, Money::Parse(QString::fromLatin1(c.total)));
      EXPECT_EQ(t.Intervalo, c.dias);
    }
  }
}

TEST_F(FinanceiroPaginas, TheManualTitleDialogSeesTheValueAsTyped) {
  for (const char* typed : {"-50,00", "99.999.999.999.999,99"}) {
    SCOPED_TRACE(typed);
    TTitulosPage page(nullptr, "R");
    QString erro;
    bool aberto = false;
    TErpDialog::OnShowing = [&](TUIModal* m) {
      QList<TUIInput*> in = FinFields<TUIInput>(m);
      ASSERT_EQ(in.size(), 5);
      in[0]->SetValue("Aluguel");
      // The text is typed key by key instead of set, so any filtering done by the input while
      // typing takes part. The value must still hold the minus sign and every digit, otherwise the
      // validation would judge another number.
      in[1]->setFocus();
      QTest::keyClicks(in[1], QString::fromUtf8(typed));
      EXPECT_EQ(in[1]->Value(), QString::fromUtf8(typed));
      LastErrorText.clear();
      m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
      // Read before the dialog is closed, together with whether it is still open, and compared
      // after NovoClick has returned.
      erro = LastErrorText;
      aberto = m->Showing();
      // The dialog refused the value and stays open, so it has to be closed here for NovoClick to
      // return.
      m->CloseModal();
    };
    page.NovoClick();
    EXPECT_TRUE(aberto);
    EXPECT_FALSE(erro.isEmpty());
    EXPECT_EQ(DbScalarInt("select count(*) from titulo", {}, -1), 0);
  }
}

namespace {
// The event handler is a plain function and can't capture anything, so the ids it hears are shared
// through this static list.
std::vector<QAccessible::Id>& FinFocused() {
  static std::vector<QAccessible::Id> ids;
  return ids;
}
// Keeps ids rather than interface pointers: an interface may be deleted later, while looking up an
// id that is gone simply gives null.
void FinCapture(QAccessibleEvent* AEvent) {
  if (AEvent->type() == QAccessible::Focus && AEvent->accessibleInterface())
    FinFocused().push_back(QAccessible::uniqueId(AEvent->accessibleInterface()));
}

}  // namespace

// Follows one grid through keyboard, search and screen reader use. The steps build on each other:
// b is ticked early and has to keep or lose its tick by the rules checked along the way.
TEST_F(FinanceiroPaginas, TicksAreTheUsersOwnAndRowActionsAreHeardByName) {
  const int64_t a = FinTitulo({.Descricao = "a", .Vence = 1, .Valor = "10"});
  const int64_t b = FinTitulo({.Descricao = "b", .Vence = 2, .Valor = "19.90"});
  const int64_t c = FinTitulo({.Descricao = "c", .Vence = 3, .Valor = "30"});
  TTitulosPage page(nullptr, "R");
  page.resize(1400, 800);
  page.show();
  // Key events sent to the window reach the focused widget, which needs the window to be active
  // first.
  QApplication::setActiveWindow(&page);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  ASSERT_TRUE(page.WaitLoaded());
  TUIDataTable* t = page.Table();
  ASSERT_EQ(t->MemRowCount(), 3);
  t->setFocus();
  QWindow* win = page.windowHandle();
  // Runs the event loop twice, so events posted while handling the first round are delivered as
  // well.
  const auto settle = [] {
    QApplication::processEvents();
    QApplication::processEvents();
  };
  // Ids in the order the user sees, going from visible row to stored row to id; sorting and
  // searching change the first step.
  const auto shownIds = [&] {
    QList<int64_t> ids;
    for (int v = 0; v < t->VisibleRowCount(); ++v) ids << page.RowIdAt(t->ActualRowIndex(v));
    return ids;
  };
  ASSERT_EQ(shownIds(), (QList<int64_t>{a, b, c}));

  // Switched on before the grid is queried and the keys are sent, and back off at the end, since
  // it applies to the whole application.
  QAccessible::setActive(true);
  const TUIAccQtEventHandler previous = SetQtAccessibilityEventHandler(FinCapture);
  QAccessibleInterface* g = QAccessible::queryAccessibleInterface(t);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->text(QAccessible::Name), "Contas a receber");

  // Moving ticks nothing; Space ticks the row the keyboard is on.
  QTest::keyClick(win, Qt::Key_Down);
  QTest::keyClick(win, Qt::Key_Down);
  // With this third Down and the Up after it, the keyboard ends on the second row, b.
  SendKeyAgain(win, Qt::Key_Down);
  SendKeyAgain(win, Qt::Key_Up);
  settle();
  EXPECT_TRUE(page.SelectedIds().isEmpty());
  EXPECT_EQ(page.BtnMarcados()->Caption(), "Baixar marcados");
  SendKeyAgain(win, Qt::Key_Space, " ");
  settle();
  EXPECT_EQ(page.SelectedIds(), QList<int64_t>{b});
  EXPECT_EQ(page.BtnMarcados()->Caption(), QString::fromUtf8("Baixar 1 · R$ 19,90"));
  // Row 1, column 0: the check box of b, which must be exposed with its own role and state.
  QAccessibleInterface* box = g->tableInterface()->cellAt(1, 0);
  EXPECT_EQ(box->role(), QAccessible::CheckBox);
  EXPECT_TRUE(box->state().checked);
  EXPECT_FALSE(g->tableInterface()->cellAt(0, 0)->state().checked);

  // Title a is paid from the keyboard: Tab along its row to "Baixar", Enter.
  QTest::keyClick(win, Qt::Key_Up);
  // Eight steps lead along the cells of the row to its first action, as the check on the focused
  // action confirms.
  for (int i = 0; i < 8; ++i) QTest::keyClick(win, Qt::Key_Tab);
  settle();
  ASSERT_EQ(t->FocusedAction(), 0);
  ASSERT_FALSE(FinFocused().empty());
  // The last focus event is what a screen reader would announce now.
  QAccessibleInterface* heard = QAccessible::accessibleInterface(FinFocused().back());
  ASSERT_NE(heard, nullptr);
  EXPECT_EQ(heard->role(), QAccessible::PushButton);
  EXPECT_EQ(heard->text(QAccessible::Name), "Baixar");
  QTest::keyClick(win, Qt::Key_Tab);
  settle();
  EXPECT_EQ(QAccessible::accessibleInterface(FinFocused().back())->text(QAccessible::Name), "Estornar baixa");
  // Back to the payment action; Enter on the neighbour would ask for a reversal instead.
  QTest::keyClick(win, Qt::Key_Tab, Qt::ShiftModifier);
  int shown = 0;
  TErpDialog::OnShowing = [&](TUIModal* m) {
    ++shown;
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
  };
  SendKeyAgain(win, Qt::Key_Return, "\r");
  // One key press, one dialog.
  EXPECT_EQ(shown, 1);
  ASSERT_TRUE(page.WaitLoaded());
  settle();
  EXPECT_EQ(FinEstado(a), "10.00 pago");
  // Only what the user ticked stays ticked, wherever it moved to.
  ASSERT_EQ(shownIds(), (QList<int64_t>{b, c}));
  EXPECT_EQ(page.SelectedIds(), QList<int64_t>{b});
  // b moved from row 1 to row 0 when a left the list, so the selection has to follow the id and
  // not the position.
  EXPECT_EQ(t->SelectedRows(), std::vector<int>{0});
  EXPECT_EQ(page.BtnMarcados()->Caption(), QString::fromUtf8("Baixar 1 · R$ 19,90"));
  // A search leaves ticked only ticked titles it still shows: c, now first,
  // does not take b's place.
  page.SearchBox()->SetValue("c");
  ASSERT_EQ(shownIds(), QList<int64_t>{c});
  // b is hidden by the search and loses its tick.
  EXPECT_TRUE(page.SelectedIds().isEmpty());
  page.SearchBox()->SetValue("");
  // Clearing the search shows b again but does not bring the tick back.
  EXPECT_TRUE(page.SelectedIds().isEmpty());
  // The keyboard was left on a row's "Baixar": a key that moves to a row lands
  // on the row, not on its action, and Space ticks rather than pays.
  ASSERT_EQ(t->FocusedAction(), 0);
  QTest::keyClick(win, Qt::Key_Home);
  // -1 means the focus is on the row itself and not on one of its actions.
  ASSERT_EQ(t->FocusedAction(), -1);
  QTest::keyClick(win, Qt::Key_Space);
  settle();
  EXPECT_EQ(page.SelectedIds(), QList<int64_t>{b});

  // A screen reader's "Baixar" is answered before its dialog opens.
  bool answered = false, answeredFirst = false;
  // Notes whether the action call had already returned when the dialog opened. Had the dialog
  // opened inside that call, answered would still be false.
  TErpDialog::OnShowing = [&](TUIModal* m) {
    answeredFirst = answered;
    m->AccItemDoAction(m->AccItemCount() - 1, TUIAccAction::aaInvoke, {});  // "Cancelar"
  };
  QAccessibleInterface* rowC = g->child(2);  // the header, then b and c
  ASSERT_NE(rowC, nullptr);
  rowC->actionInterface()->doAction("Baixar");
  // Reached as soon as doAction returns, before the event loop gets a chance to open the dialog.
  answered = true;
  // The dialog opens later from the event loop, so the test keeps processing events for up to
  // three seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return answeredFirst; }, 3000));
  EXPECT_EQ(FinEstado(c), "0.00 aberto");
  // The action named c, but it neither changed the ticks nor, once cancelled, paid anything.
  EXPECT_EQ(page.SelectedIds(), QList<int64_t>{b});

  // Both settings are global, so the previous handler goes back for the tests that follow.
  SetQtAccessibilityEventHandler(previous);
  QAccessible::setActive(false);
}
