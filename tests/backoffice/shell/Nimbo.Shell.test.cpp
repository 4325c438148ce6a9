// The shell with real events under the offscreen platform, on a scratch
// database holding the demo store: login, main window, dashboard figures
// against SQL, the palette, tabs, the wheel router, the appearance page and an
// idle main window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QKeyEvent>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <typeinfo>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Migrate.h"
#include "Erp.Session.h"
#include "Erp.Theme.h"
#include "Erp.Wheel.h"
#include "Nimbo.Aparencia.h"
#include "Nimbo.Dashboard.h"
#include "Nimbo.Gestao.Financeiro.h"
#include "Nimbo.Login.h"
#include "Nimbo.Main.h"
#include "Nimbo.Modules.h"
#include "ShellTestSupport.h"
#include "TestDb.h"
#include "UI.Chart.h"
#include "UI.CommandPalette.h"
#include "UI.DataTable.h"
#include "UI.Input.h"
#include "UI.Labels.h"
#include "UI.PageControl.h"
#include "UI.Panel.h"
#include "UI.TextArea.h"
#include "UI.Ticker.Qt.h"
#include "UI.Theme.h"
#include "UI.Toast.h"
#include "MainWindowSupport.h"
#include "SeenToasts.h"

namespace {

const QString kAdminPasswordShell = QStringLiteral("Shell-Teste#42");

void TypeInto(QWidget* AWindow, const QString& AText) {
  for (const QChar c : AText) QTest::keyClick(AWindow->windowHandle(), c.toLatin1());
}

void ClickAt(QWidget* AWidget, QPoint ALocal) {
  QWidget* top = AWidget->window();
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, AWidget->mapTo(top, ALocal));
}

void Click(QWidget* AWidget) { ClickAt(AWidget, AWidget->rect().center()); }

// A wheel turn as the window system delivers it: to the window, at a screen point.
void WheelAt(QWidget* AOver, int ADelta, QPoint ALocal = QPoint(-1, -1)) {
  if (ALocal.x() < 0) ALocal = AOver->rect().center();
  QWidget* top = AOver->window();
  const QPoint inTop = AOver->mapTo(top, ALocal);
  QWheelEvent e(QPointF(inTop), QPointF(top->mapToGlobal(inTop)), QPoint(), QPoint(0, ADelta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  // notify() keeps the event spontaneous, as the window system's own are.
  QSpontaneKeyEvent::setSpontaneous(&e);
  qApp->notify(top->windowHandle(), &e);
}


}  // namespace

class ShellDb : public DbTest {
 protected:
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    LoadDemoStoreForAdmin(kAdminPasswordShell);
    ClearPageRegistry();
    RegisterShellPages();
  }
  static void TearDownTestSuite() {
    ClearPageRegistry();
    ApplyDefaultLook(false);
    DbTest::TearDownTestSuite();
  }
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(TErpSession::Login(QStringLiteral("admin"), kAdminPasswordShell));
  }
  void TearDown() override { TUIToastManager::DismissAll(); }
};

TEST_F(ShellDb, LoginRefusesAWrongPasswordAndAcceptsTheRightOne) {
  TErpSession::User = {};
  TFrmLogin login;
  login.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
  ASSERT_TRUE(QTest::qWaitFor([&] { return login.Connected(); }));
  EXPECT_TRUE(login.LoginBox()->isVisible());
  EXPECT_FALSE(login.DbBox()->isVisible());
  const TErpConfig& c = ErpConfig();
  EXPECT_EQ(login.DbInfoLabel()->Caption(), QStringLiteral("%1:%2 / %3").arg(c.DbHost).arg(c.DbPort).arg(c.DbName));

  Click(login.UserInput());
  TypeInto(&login, QStringLiteral("admin"));
  Click(login.PasswordInput());
  TypeInto(&login, QStringLiteral("nao-e-esta"));
  QTest::keyClick(login.windowHandle(), Qt::Key_Return);
  EXPECT_EQ(login.ErrorLabel()->Caption(), QStringLiteral("Usuário ou senha inválidos"));
  EXPECT_EQ(login.PasswordInput()->Value(), QString());
  EXPECT_TRUE(login.PasswordInput()->hasFocus());
  EXPECT_FALSE(login.LoggedIn());

  TypeInto(&login, kAdminPasswordShell);
  // Enter as the accessibility bridge hands it back: sent again, not spontaneous.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QCoreApplication::sendEvent(login.windowHandle(), &enter);
  EXPECT_TRUE(login.LoggedIn());
  EXPECT_FALSE(login.isVisible());
  EXPECT_EQ(TErpSession::User.Login, QStringLiteral("admin"));
}

TEST_F(ShellDb, LoginWithoutADatabaseShowsTheConnectionBoxAndSavesNothing) {
  IniGuard ini;
  ini.Write("[banco]\r\nhost=exemplo\r\n\r\n[aparencia]\r\ntema=nimbo\r\n");
  const TErpConfig saved = ErpConfig();
  {
    // Before any connection, "Entrar" opens the box.
    TFrmLogin login;
    login.LoginClick();
    EXPECT_TRUE(login.DbBox()->isVisibleTo(&login));
    EXPECT_EQ(login.DbErrorLabel()->Caption(), QStringLiteral("Sem conexão com o banco."));
  }
  ErpConfig().DbPort = 1;  // nobody listens there
  {
    TFrmLogin login;
    login.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return login.DbBox()->isVisible(); }));
    EXPECT_FALSE(login.Connected());
    EXPECT_FALSE(login.DbErrorLabel()->Caption().isEmpty());
    EXPECT_EQ(login.PortInput()->Value(), QStringLiteral("1"));
    EXPECT_FALSE(login.DbErrorLabel()->Caption().contains(saved.DbPassword));
    // A port that is no number is taken as 5432; still no connection, nothing saved.
    login.PortInput()->SetValue(QStringLiteral("abc"));
    login.HostInput()->SetValue(QStringLiteral("127.0.0.1"));
    Click(login.PortInput());
    QTest::keyClick(login.windowHandle(), Qt::Key_Return);
    EXPECT_EQ(ErpConfig().DbPort, 5432);
    EXPECT_FALSE(login.Connected());
  }
  EXPECT_EQ(ini.Read(), QByteArray("[banco]\r\nhost=exemplo\r\n\r\n[aparencia]\r\ntema=nimbo\r\n"));
  ErpConfig() = saved;
  ResetSharedConnection();
}

// A store database without any user: the login window offers its first
// administrator, keeps the users page's password rule, logs the new one in,
// and from then on shows the login as always.
TEST_F(ShellDb, AStoreWithoutUsersGetsItsFirstAdministratorFromTheLoginWindow) {
  const TErpConfig saved = ErpConfig();
  const QString db = CreateDatabase(true), db2 = CreateDatabase(true);
  struct Back {
    TErpConfig Config;
    QStringList Dbs;
    ~Back() {
      ErpConfig() = Config;
      ResetSharedConnection();
      for (const QString& d : Dbs) DbTest::DropDatabase(d);
    }
  } back{saved, {db, db2}};
  ErpConfig().DbName = db;
  TErpSession::User = {};
  {
    TFrmLogin login;
    login.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return login.SetupBox()->isVisible(); }));
    EXPECT_FALSE(login.LoginBox()->isVisible());
    EXPECT_TRUE(login.AdminNameInput()->hasFocus());
    const struct {
      const char* Nome;
      const char* Login;
      const char* Senha;
      const char* Confirma;
      TUIInput* Wrong;
      const char* Message;
    } refused[] = {
        {"", "dona", "abcd", "abcd", login.AdminNameInput(), "Campo obrigatório"},
        {"Dona Maria", "dona", "abc", "abc", login.AdminPasswordInput(), "Mínimo de 4 caracteres"},
        {"Dona Maria", "dona", "abcd", "abce", login.AdminConfirmInput(), "As senhas não conferem"},
    };
    for (const auto& c : refused) {
      for (auto [input, text] : {std::pair{login.AdminNameInput(), c.Nome}, std::pair{login.AdminLoginInput(), c.Login},
                                 std::pair{login.AdminPasswordInput(), c.Senha},
                                 std::pair{login.AdminConfirmInput(), c.Confirma}}) {
        Click(input);
        QTest::keyClick(login.windowHandle(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(login.windowHandle(), Qt::Key_Delete);
        TypeInto(&login, QString::fromUtf8(text));
      }
      QTest::keyClick(login.windowHandle(), Qt::Key_Return);
      EXPECT_EQ(c.Wrong->ErrorMessage(), QString::fromUtf8(c.Message)) << c.Message;
      EXPECT_TRUE(c.Wrong->hasFocus()) << c.Message;
      EXPECT_FALSE(TErpSession::HasUsers(SharedConnection())) << c.Message;
    }
    Click(login.AdminConfirmInput());
    QTest::keyClick(login.windowHandle(), Qt::Key_Backspace);
    TypeInto(&login, QStringLiteral("d"));
    Click(login.CreateAdminButton());
    EXPECT_TRUE(login.LoggedIn());
    EXPECT_FALSE(login.isVisible());
  }
  EXPECT_EQ(TErpSession::User.Login, QStringLiteral("dona"));
  EXPECT_EQ(TErpSession::User.Nome, QStringLiteral("Dona Maria"));
  EXPECT_TRUE(TErpSession::User.IsAdmin());
  EXPECT_EQ(DbScalarInt("select count(*) from forma_pagamento where ativo", {}, 0), 6);
  {
    // Once: the next start logs in as always.
    TFrmLogin login;
    login.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return login.LoginBox()->isVisible(); }));
    EXPECT_FALSE(login.SetupBox()->isVisible());
  }
  // Another station made the administrator while this window waited: nothing is made twice.
  ErpConfig().DbName = db2;
  {
    TFrmLogin login;
    login.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return login.SetupBox()->isVisible(); }));
    auto other = PgConnection::Connect(RoleParams(db2));
    ASSERT_GT(TErpSession::CreateFirstAdmin(*other, QStringLiteral("Outra"), QStringLiteral("outra"),
                                            QStringLiteral("wxyz")), 0);
    login.AdminNameInput()->SetValue(QStringLiteral("Dona Maria"));
    login.AdminLoginInput()->SetValue(QStringLiteral("dona"));
    login.AdminPasswordInput()->SetValue(QStringLiteral("abcd"));
    login.AdminConfirmInput()->SetValue(QStringLiteral("abcd"));
    Click(login.CreateAdminButton());
    EXPECT_FALSE(login.LoggedIn());
    EXPECT_TRUE(login.LoginBox()->isVisible());
    EXPECT_EQ(login.ErrorLabel()->Caption(),
              QStringLiteral("Outro computador já criou o administrador. Entre com o login dele."));
    EXPECT_EQ(DbScalarStr("select string_agg(login, ',') from usuario"), QStringLiteral("outra"));
  }
}

TEST_F(ShellDb, DashboardShowsTheFiguresOfTheDemoStore) {
  TErpDashboard::Clock = [] { return QDateTime(QDate(2026, 3, 2), QTime(11, 59)); };
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  auto* d = dynamic_cast<TErpDashboard*>(w.ActivePage());
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->WaitLoaded());
  TErpDashboard::Clock = [] { return QDateTime::currentDateTime(); };
  EXPECT_EQ(d->Greeting()->Caption(), QStringLiteral("Bom dia, Administrador"));
  EXPECT_EQ(d->GreetingSub()->Caption(), QStringLiteral("Aqui está o resumo de hoje em Lojaflux Demo."));

  const bool salesToday = DbScalarInt(
      "select count(*) from venda where status = 'finalizada' and finalizada_em::date = current_date", {}, 0) > 0;
  const Money day = DbScalarCurr(salesToday
      ? "select sum(total) from venda where status = 'finalizada' and finalizada_em::date = current_date"
      : "select sum(total) from venda where status = 'finalizada' and finalizada_em::date ="
        " (select max(finalizada_em::date) from venda where status = 'finalizada')");
  ASSERT_GT(day, Money());
  EXPECT_EQ(d->Stat(0)->CardLabel(), salesToday ? QStringLiteral("Vendas hoje") : QStringLiteral("Vendas (último dia)"));
  EXPECT_NEAR(d->Stat(0)->NumericValue(), day.ToDouble(), 0.005);
  EXPECT_NEAR(d->Stat(2)->NumericValue(),
              DbScalarCurr("select sum(valor - valor_pago) from titulo where tipo = 'R' and status = 'aberto'"
                           " and vencimento between current_date and current_date + 7")
                  .ToDouble(),
              0.005);
  const int64_t low = DbScalarInt(
      "select count(*) from produto where ativo and controla_estoque and not tem_grade and estoque_minimo > 0"
      " and estoque <= estoque_minimo",
      {}, 0);
  EXPECT_EQ(d->Stat(3)->NumericValue(), double(low));
  EXPECT_EQ(d->Stat(3)->SubText(), low == 0 ? QStringLiteral("Tudo em ordem") : QStringLiteral("Veja a sugestão de compra"));

  // 30 days, today last, each the tills' closed sales of that day.
  ASSERT_EQ(d->SalesChart()->Labels().size(), 30);
  EXPECT_EQ(d->SalesChart()->Labels().last(), QDate::currentDate().toString(QStringLiteral("dd/MM")));
  const Money yesterday = DbScalarCurr(
      "select coalesce((select sum(total) from venda where status = 'finalizada'"
      " and finalizada_em::date = current_date - 1), 0)");
  EXPECT_NEAR(d->SalesChart()->Series()[0].Data[28], yesterday.ToDouble(), 0.005);
  EXPECT_EQ(d->PayChart()->Labels().value(0),
            DbScalarStr("select f.nome from venda_pagamento p join venda v on v.id = p.venda_id"
                        " join forma_pagamento f on f.id = p.forma_pagamento_id where v.status = 'finalizada'"
                        " and v.finalizada_em >= current_date - 30 group by f.nome order by sum(p.valor) desc limit 1"));

  ASSERT_GT(d->TopTable()->MemRowCount(), 0);
  EXPECT_EQ(d->TopTable()->GetMemCellValue(0, 0),
            DbScalarStr("select i.descricao from venda_item i join venda v on v.id = i.venda_id"
                        " where not i.cancelado and v.status = 'finalizada'"
                        " and v.finalizada_em >= date_trunc('month', current_date) - interval '30 days'"
                        " group by i.descricao order by sum(i.total) desc, i.descricao limit 1"));

  const int alerts = d->AlertTable()->MemRowCount();
  EXPECT_GT(alerts, 0);
  EXPECT_LE(alerts, 50);
  EXPECT_EQ(d->AlertTitle()->Caption(), QStringLiteral("Atenção  (%1)").arg(alerts));
  const int64_t overdue = DbScalarInt(
      "select count(*) from titulo where status = 'aberto' and vencimento < current_date", {}, 0);
  int overdueRows = 0;
  for (int i = 0; i < alerts; ++i) overdueRows += d->AlertTable()->GetMemCellValue(i, 0) == "Conta vencida";
  EXPECT_EQ(overdueRows, std::min<int64_t>(overdue, 50));
}

TEST_F(ShellDb, DashboardFiguresAgreeWithThePagesTheyOpen) {
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  auto* d = dynamic_cast<TErpDashboard*>(w.ActivePage());
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->WaitLoaded());
  const double vendas = d->Stat(0)->NumericValue(), receber = d->Stat(2)->NumericValue();

  // The sales card is its day's bar of the chart.
  const QDate dia = d->Stat(0)->CardLabel() == QStringLiteral("Vendas hoje")
                        ? QDate::currentDate()
                        : DbScalar("select max(finalizada_em::date) from venda where status = 'finalizada'").toDate();
  const int bar = int(d->SalesChart()->Labels().indexOf(dia.toString(QStringLiteral("dd/MM"))));
  ASSERT_GE(bar, 0) << dia.toString().toStdString();
  EXPECT_NEAR(d->SalesChart()->Series()[0].Data[size_t(bar)], vendas, 0.005);

  // The payment slices add up to the sales they paid: the change handed back
  // over the cash is no payment.
  const QString period = QStringLiteral(" from venda where status = 'finalizada' and finalizada_em >= current_date - 30");
  ASSERT_GT(DbScalarCurr(QStringLiteral("select sum(troco)") + period), Money());
  double pagos = 0;
  for (const double slice : d->PayChart()->Series()[0].Data) pagos += slice;
  EXPECT_NEAR(pagos, DbScalarCurr(QStringLiteral("select sum(total)") + period).ToDouble(), 0.005);

  // The receivables card is the receivables page's "Vence em 7 dias".
  auto titulos = std::make_unique<TTitulosPage>(nullptr, QStringLiteral("R"));
  titulos->resize(1280, 800);
  titulos->show();
  ASSERT_TRUE(titulos->WaitLoaded());
  EXPECT_EQ(titulos->StatSemana()->CardLabel(), QStringLiteral("Vence em 7 dias"));
  EXPECT_GT(receber, 0);
  EXPECT_NEAR(titulos->StatSemana()->NumericValue(), receber, 0.005);
}

// What the tills leave for the store to look at: a voucher spent twice while
// they were offline, a row the store's database keeps refusing and one a
// till's database refuses, and the sales a till sent again to a database
// restored from a backup (for a week).
TEST_F(ShellDb, DashboardListsVouchersSpentTwiceAndRefusedRows) {
  DbExec("update vale_troca set revisar = true, saldo = -30 where id = (select min(id) from vale_troca)");
  DbExec("insert into sync_recusa (pdv, sentido, tabela, chave, motivo) values (3, 'up', 'venda_item', '3000000000007', "
         "'O servidor não tem um registro a que esta linha se refere (venda_item_produto_id_fkey).'), "
         "(3, 'down', 'titulo', '12', 'O campo valor guarda um valor que não é um número; corrija esse registro no servidor "
         "da loja.')");
  DbExec("insert into sync_pdv (pdv, instalacao, restaurado_em, reenviadas) values (3, 'a', now() - interval '1 hour', 3), "
         "(4, 'b', now() - interval '8 days', 2), (5, 'c', now(), 1), (6, 'd', null, 0)");
  // The tills' rules put back on the restored database: twice this week, once long ago.
  DbExec("insert into auditoria (acao, data_hora) values ('regras_pdv_reaplicadas', now() - interval '2 days'), "
         "('regras_pdv_reaplicadas', now() - interval '1 hour'), ('regras_pdv_reaplicadas', now() - interval '9 days')");
  struct Undo {
    ~Undo() {
      DbExec("update vale_troca set revisar = false, saldo = valor - coalesce((select sum(u.valor) from vale_uso u "
             "where u.vale_id = vale_troca.id), 0) where id = (select min(id) from vale_troca)");
      DbExec("delete from sync_recusa");
      DbExec("delete from sync_pdv where pdv between 3 and 6");
      DbExec("delete from auditoria where acao = 'regras_pdv_reaplicadas'");
    }
  } undo;
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  auto* d = dynamic_cast<TErpDashboard*>(w.ActivePage());
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->WaitLoaded());
  QStringList rows;
  for (int i = 0; i < d->AlertTable()->MemRowCount(); ++i)
    rows << d->AlertTable()->GetMemCellValue(i, 0) + u'|' + d->AlertTable()->GetMemCellValue(i, 1) + u'|' +
                d->AlertTable()->GetMemCellValue(i, 2);
  const QString vale = DbScalarStr("select codigo from vale_troca order by id limit 1");
  const QStringList flagged = rows.filter(QStringLiteral("Vale negativo|Vale ") + vale);
  ASSERT_EQ(flagged.size(), 1) << rows.join(u'\n').toStdString();
  EXPECT_TRUE(flagged[0].endsWith(QStringLiteral(": usado além do saldo em caixas sem conexão|saldo -R$ 30,00"))) << flagged[0].toStdString();
  EXPECT_EQ(rows.filter(QStringLiteral("Envio recusado|PDV 3 · venda_item 3000000000007: O servidor não tem")).size(), 1)
      << rows.join(u'\n').toStdString();
  EXPECT_EQ(rows.filter(QStringLiteral("Não recebido|PDV 3 · titulo 12: O campo valor guarda um valor que não é um número")).size(), 1)
      << rows.join(u'\n').toStdString();
  EXPECT_EQ(rows.filter(QStringLiteral("Restauração|O banco da loja voltou de um backup e as regras dos caixas foram "
                                      "aplicadas de novo|em ")).size(),
            1)
      << rows.join(u'\n').toStdString();
  const QStringList restored = rows.filter(QStringLiteral("Restauração|PDV"));
  ASSERT_EQ(restored.size(), 2) << rows.join(u'\n').toStdString();
  EXPECT_TRUE(restored[0].startsWith(QStringLiteral("Restauração|PDV 3 reenviou 3 vendas ao servidor restaurado e está em dia|em ")))
      << restored[0].toStdString();
  EXPECT_TRUE(restored[1].startsWith(QStringLiteral("Restauração|PDV 5 reenviou 1 venda ao servidor restaurado e está em dia|em ")))
      << restored[1].toStdString();
}

// What a store still lacks to sell and to issue its notes, each row with the
// page that mends it; the demo store lacks none of them.
TEST_F(ShellDb, DashboardSaysWhatTheStoreStillLacksToSellAndInvoice) {
  const QStringList kinds{"Pagamento", "Regra fiscal", "Série NFC-e", "Certificado", "Empresa", "Sem NCM"};
  auto rowsOf = [&](TErpDashboard* d) {
    QStringList rows;
    for (int i = 0; i < d->AlertTable()->MemRowCount(); ++i)
      if (kinds.contains(d->AlertTable()->GetMemCellValue(i, 0)))
        rows << d->AlertTable()->GetMemCellValue(i, 0) + u'|' + d->AlertTable()->GetMemCellValue(i, 1) + u'|' +
                    d->AlertTable()->GetMemCellValue(i, 2) + u'|' + d->AlertPages().value(i);
    return rows;
  };
  {
    TFrmMain w;
    ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
    auto* d = dynamic_cast<TErpDashboard*>(w.ActivePage());
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->WaitLoaded());
    EXPECT_EQ(rowsOf(d), QStringList()) << rowsOf(d).join(u'\n').toStdString();
  }
  const qlonglong produto =
      DbScalarInt("select min(id) from produto where ativo and ncm <> '04012010'", {}, 0);
  struct Undo {
    qlonglong Produto;
    QString Ncm = DbScalarStr("select ncm from produto where id = :id", {Produto});
    QString Modo = DbScalarStr("select fiscal_modo from empresa order by id limit 1");
    qlonglong Serie = DbScalarInt("select serie_nfce from empresa order by id limit 1", {}, 1);
    QString Ie = DbScalarStr("select ie from empresa order by id limit 1");
    QString Uf = DbScalarStr("select uf from empresa order by id limit 1");
    ~Undo() {
      DbExec("update empresa set ie = :i, uf = :u", {Ie, Uf});
      DbExec("update forma_pagamento set ativo = true");
      DbExec("update regra_fiscal set vigencia_fim = null where ncm = ''");
      DbExec("update empresa set fiscal_modo = :m, serie_nfce = :s", {Modo, Serie});
      DbExec("update produto set ncm = :n where id = :id", {Ncm, Produto});
      DbExec("delete from sync_pdv where pdv = 7");
    }
  } undo{produto};
  DbExec("update forma_pagamento set ativo = false");
  DbExec("update regra_fiscal set vigencia_fim = current_date - 1 where ncm = ''");
  DbExec("update empresa set fiscal_modo = 'local', serie_nfce = 0, ie = ' ', uf = null");
  DbExec("update produto set ncm = '00000000' where id = :id", {produto});
  DbExec("insert into sync_pdv (pdv, instalacao) values (7, 'x')");
  // Counted here through the products' view of their rule, not as the dashboard counts.
  const qlonglong semRegra = DbScalarInt(
      "select count(*) from produto p join produto_regra_fiscal r on r.produto_id = p.id where p.ativo and r.id is null",
      {}, 0);
  const qlonglong ncms = DbScalarInt(
      "select count(distinct coalesce(p.ncm, '')) from produto p join produto_regra_fiscal r on r.produto_id = p.id "
      "where p.ativo and r.id is null",
      {}, 0);
  const qlonglong semNcm =
      DbScalarInt("select count(*) from produto where ativo and coalesce(ncm, '') in ('', '00000000')", {}, 0);
  ASSERT_GT(semRegra, 1);
  ASSERT_GT(ncms, 1);
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  auto* d = dynamic_cast<TErpDashboard*>(w.ActivePage());
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->WaitLoaded());
  const QString hoje = QDate::currentDate().toString(QStringLiteral("dd/MM"));
  const QStringList expected{
      "Certificado|Sem certificado digital A1: fora da simulação as notas não saem||fiscal-config",
      "Empresa|Cadastro da empresa incompleto: as notas não saem|falta: IE, UF|empresa",
      "Pagamento|Nenhuma forma de pagamento ativa: o PDV não tem como receber||formas-pagamento",
      QStringLiteral("Regra fiscal|%1 produtos sem regra fiscal vigente para o NCM: a nota não sai|%2 NCMs|regras-fiscais")
          .arg(semRegra)
          .arg(ncms),
      QStringLiteral("Sem NCM|%1 sem NCM: a nota leva 00000000, que não é da tabela||produtos")
          .arg(semNcm == 1 ? QStringLiteral("1 produto") : QStringLiteral("%1 produtos").arg(semNcm)),
      "Série NFC-e|A empresa não tem série de NFC-e||fiscal-config",
      "Série NFC-e|PDV 7 sem série própria de NFC-e: suas notas não saem|visto em " + hoje + "|fiscal-config",
  };
  // Before any other row: the list's end never hides them.
  EXPECT_EQ(d->AlertTable()->GetMemCellValue(0, 0), QStringLiteral("Certificado"));
  EXPECT_EQ(rowsOf(d), expected) << rowsOf(d).join(u'\n').toStdString();
}

namespace {

// Sales the tests add (point of sale 77) go with their items and payments;
// sales a test set aside (a negative point of sale) come back finished.
struct TDashboardSalesUndo {
  ~TDashboardSalesUndo() {
    DbExec("update venda set pdv = -pdv, status = 'finalizada' where pdv < 0");
    DbExec("delete from venda_pagamento where venda_id in (select id from venda where pdv = 77)");
    DbExec("delete from venda_item where venda_id in (select id from venda where pdv = 77)");
    DbExec("delete from venda where pdv = 77");
  }
};

// Finished sales of point of sale 77 closed at the given instants (SQL
// expressions), of 100000 + n each, with one item "Limite n" and one Pix payment.
void AddDashboardSales(const QStringList& AInstants) {
  QStringList rows;
  for (int n = 0; n < AInstants.size(); ++n) rows << QStringLiteral("(%1, %2)").arg(AInstants[n]).arg(n + 1);
  DbExec(QStringLiteral(
             "with b(q, n) as (values %1),"
             " v as (insert into venda (pdv, operador_id, status, subtotal, total, finalizada_em, criado_em)"
             "       select 77, (select min(id) from usuario), 'finalizada', 100000 + n, 100000 + n, q, q from b"
             "       returning id, total),"
             " i as (insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, total)"
             "       select id, 1, (select min(id) from produto), 'Limite ' || (total - 100000)::int, 1, total, total"
             "         from v)"
             "insert into venda_pagamento (venda_id, forma_pagamento_id, valor)"
             "select id, (select id from forma_pagamento where tipo = 'pix'), total from v")
             .arg(rows.join(QStringLiteral(", "))));
}

// The chart shows the rows of (category, total), in their order.
void ExpectChartRows(TUIChart* AChart, PgDataSet& ARows) {
  QStringList labels;
  std::vector<double> values;
  for (; !ARows.Eof(); ARows.Next()) {
    labels << ARows.Fields(0).AsString();
    values.push_back(ARows.Fields(1).AsMoney().RoundCents().ToDouble());
  }
  EXPECT_EQ(AChart->Labels(), labels);
  ASSERT_EQ(AChart->Series().size(), 1u);
  EXPECT_EQ(AChart->Series()[0].Data, values);
}

}  // namespace

// The dashboard reads ranges of the sales' stored time; its figures are those
// of the queries that cast every sale's time to its day, also for sales a
// microsecond either side of the local midnights (America/Sao_Paulo) where
// each figure's period starts and ends, with and without sales today.
TEST_F(ShellDb, DashboardFiguresAreThoseOfTheDayByDayQueriesAtLocalMidnights) {
  TDashboardSalesUndo undo;
  const QString us = QStringLiteral(" - interval '1 microsecond'");
  const QString firstOfPeriod = QStringLiteral("(date_trunc('month', current_date) - interval '30 days')");
  AddDashboardSales({"current_date::timestamptz", "current_date::timestamptz" + us,
                     "(current_date - 7)::timestamptz", "(current_date - 6)::timestamptz" + us,
                     "(current_date - 7)::timestamptz" + us, "(current_date - 29)::timestamptz",
                     "(current_date - 29)::timestamptz" + us, "(current_date - 30)::timestamptz",
                     "(current_date - 30)::timestamptz" + us, firstOfPeriod, firstOfPeriod + us});
  ASSERT_EQ(SharedConnection().Scalar("show timezone").toString(), QStringLiteral("America/Sao_Paulo"));

  TErpDashboard d(nullptr);
  struct TPhase {
    const char* Name;
    const char* Before;  // what the phase changes first
  };
  for (const TPhase& phase : {TPhase{"com vendas hoje", ""},
                              TPhase{"sem vendas hoje",
                                     "update venda set pdv = -pdv, status = 'cancelada' where status = 'finalizada' "
                                     "and finalizada_em >= current_date and pdv > 0"}}) {
    SCOPED_TRACE(phase.Name);
    if (*phase.Before) DbExec(QString::fromUtf8(phase.Before));
    d.Refresh();
    ASSERT_TRUE(d.WaitLoaded());
    // The charts move from the old figures to the new.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.SalesChart()->TweenActive() && !d.PayChart()->TweenActive(); }));

    // Cards, as the day-by-day queries give them.
    auto q = DbOpen(
        "select coalesce(sum(total) filter (where finalizada_em::date = current_date), 0) as dia_total,"
        "       count(*) filter (where finalizada_em::date = current_date) as dia_qtd,"
        "       coalesce(sum(total) filter (where finalizada_em::date = current_date - 7"
        "                                     and finalizada_em::time <= localtime), 0) as ref_total"
        "  from venda where status = 'finalizada' and finalizada_em >= current_date - 8");
    Money total = q->FieldByName("dia_total").AsMoney();
    Money ref = q->FieldByName("ref_total").AsMoney();
    const bool today = q->FieldByName("dia_qtd").AsLargeInt() > 0;
    EXPECT_EQ(today, !*phase.Before);
    if (!today) {
      total = DbScalarCurr(
          "select coalesce(sum(v.total), 0) from venda v where v.status = 'finalizada' and v.finalizada_em::date ="
          "       (select max(finalizada_em::date) from venda where status = 'finalizada')");
      ref = Money();
    }
    EXPECT_EQ(d.Stat(0)->CardLabel(), today ? QStringLiteral("Vendas hoje") : QStringLiteral("Vendas (último dia)"));
    EXPECT_NEAR(d.Stat(0)->NumericValue(), total.ToDouble(), 0.005);
    QString trendText;
    TUIStatTrend trend;
    TErpDashboard::TrendOf(total.ToDouble(), ref.ToDouble(), QDate::currentDate().dayOfWeek(), trendText, trend);
    EXPECT_EQ(d.Stat(0)->TrendText(), trendText);
    EXPECT_NEAR(d.Stat(2)->NumericValue(),
                DbScalarCurr("select coalesce(sum(valor - valor_pago), 0) from titulo where tipo = 'R' and "
                             "status = 'aberto' and vencimento between current_date and current_date + 7")
                    .ToDouble(),
                0.005);

    // The 30 bars.
    auto s = DbOpen(
        "select to_char(d, 'DD/MM') as dia,"
        "       coalesce((select sum(v.total) from venda v"
        "                  where v.status = 'finalizada' and v.finalizada_em::date = d), 0) as total"
        "  from (select current_date - 29 + i as d from generate_series(0, 29) i) g order by d");
    ExpectChartRows(d.SalesChart(), *s);

    // The payment forms, the change off each sale's last cash payment.
    auto p = DbOpen(
        "select f.nome, sum(p.valor - case when p.id = (select p2.id from venda_pagamento p2"
        "                                                 join forma_pagamento f2 on f2.id = p2.forma_pagamento_id"
        "                                                where p2.venda_id = v.id"
        "                                                order by (f2.tipo = 'dinheiro') desc, p2.id desc limit 1)"
        "                                  then v.troco else 0 end) as total"
        "  from venda_pagamento p join venda v on v.id = p.venda_id"
        "  join forma_pagamento f on f.id = p.forma_pagamento_id"
        " where v.status = 'finalizada' and v.finalizada_em >= current_date - 30"
        " group by f.nome order by 2 desc, f.nome collate \"pt-BR-x-icu\"");
    ExpectChartRows(d.PayChart(), *p);

    // The best sellers: the boundary sales lead, those of the period only.
    auto t = DbOpen(
        "select i.descricao, sum(i.total) as total from venda_item i join venda v on v.id = i.venda_id"
        " where not i.cancelado and v.status = 'finalizada'"
        "   and v.finalizada_em >= date_trunc('month', current_date) - interval '30 days'"
        " group by i.descricao order by 2 desc, i.descricao collate \"pt-BR-x-icu\" limit 10");
    QStringList expected, shown;
    for (; !t->Eof(); t->Next()) expected << t->Fields(0).AsString() + u'|' + FormatDecimal2(t->Fields(1).AsMoney());
    for (int r = 0; r < d.TopTable()->MemRowCount(); ++r)
      shown << d.TopTable()->GetMemCellValue(r, 0) + u'|' + d.TopTable()->GetMemCellValue(r, 2);
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(shown.value(0).startsWith(QStringLiteral("Limite "))) << shown.join(u'\n').toStdString();
  }
}

// The figures come off the window's thread: the window is up before they
// arrive. Coming back to the tab shows them and reads again only when the last
// reading is a minute old, or at once on F5; a refresh that fails says so once.
TEST_F(ShellDb, DashboardReadsInTheBackgroundAtMostOnceAMinuteUnlessAsked) {
  QDateTime now = QDateTime::currentDateTime();
  TErpDashboard::Clock = [&now] { return now; };
  struct TRestore {
    TErpConfig Config = ErpConfig();
    ~TRestore() {
      TErpDashboard::Clock = [] { return QDateTime::currentDateTime(); };
      ErpConfig() = Config;
    }
  } restore;
  TDashboardSalesUndo undo;
  TFrmMain w;
  auto* d = dynamic_cast<TErpDashboard*>(w.ActivePage());
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->Loading());
  EXPECT_EQ(d->RefreshCount(), 1);  // built and activated: one reading
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  ASSERT_TRUE(d->WaitLoaded());
  const double before = d->Stat(0)->NumericValue();
  AddDashboardSales({"now()"});

  struct TStep {
    int Seconds;  // on the page's clock since it was built
    bool F5;      // F5 on the page instead of coming back to its tab
    int Readings;
  };
  QApplication::setActiveWindow(&w);
  const QDateTime start = now;
  for (const TStep& s : {TStep{30, false, 1}, TStep{59, false, 1}, TStep{61, false, 2}, TStep{90, false, 2},
                         TStep{91, true, 3}}) {
    SCOPED_TRACE(s.Seconds);
    now = start.addSecs(s.Seconds);
    if (s.F5) {
      QTest::keyClick(w.windowHandle(), Qt::Key_F5);
    } else {
      w.NavigateTo(QStringLiteral("aparencia"));
      w.NavigateTo(QStringLiteral("painel"));
    }
    ASSERT_TRUE(d->WaitLoaded());
    EXPECT_EQ(d->RefreshCount(), s.Readings);
    // The sale closed after the first reading shows from the second on.
    EXPECT_NEAR(d->Stat(0)->NumericValue(), before + (s.Readings > 1 ? 100001 : 0), 0.005);
  }

  // Every part fails to connect: one error, not one per part.
  TSeenToasts toasts;
  ErpConfig().DbName = QStringLiteral("lojaflux_nao_existe");
  QTest::keyClick(w.windowHandle(), Qt::Key_F5);
  ASSERT_TRUE(d->WaitLoaded());
  int errors = 0;
  for (const auto& t : toasts.Seen) errors += t.second == TUIToastTone::ttError;
  EXPECT_EQ(errors, 1) << toasts.Last().toStdString();
  EXPECT_EQ(d->RefreshCount(), 4);
}

TEST(NimboDashboard, GreetingAndTrendRules) {
  struct G {
    int Hour;
    const char* Name;
    const char* Expected;
  };
  for (const G& g : {G{11, "Ana Maria Souza", "Bom dia, Ana"}, G{12, "Ana", "Boa tarde, Ana"},
                     G{17, "Ana", "Boa tarde, Ana"}, G{18, "Ana", "Boa noite, Ana"}, G{0, "", "Bom dia, "}})
    EXPECT_EQ(TErpDashboard::GreetingText(g.Hour, QString::fromUtf8(g.Name)), QString::fromUtf8(g.Expected)) << g.Hour;
  struct T {
    double Value, Reference;
    int Day;
    const char* Text;
    TUIStatTrend Trend;
  };
  // Named by the weekday, short enough for the card, in the day's gender.
  for (const T& t : {T{1200, 1000, 5, "+20,0% vs. sexta passada", TUIStatTrend::trUp},
                     T{800, 1000, 6, "-20,0% vs. sábado passado", TUIStatTrend::trDown},
                     T{1000, 1000, 1, "+0,0% vs. segunda passada", TUIStatTrend::trUp},
                     T{1769, 1000, 7, "+76,9% vs. domingo passado", TUIStatTrend::trUp},
                     T{500, 0, 3, "", TUIStatTrend::trNeutral}}) {
    QString text;
    TUIStatTrend trend;
    TErpDashboard::TrendOf(t.Value, t.Reference, t.Day, text, trend);
    EXPECT_EQ(text, QString::fromUtf8(t.Text));
    EXPECT_EQ(trend, t.Trend);
  }
}

TEST_F(ShellDb, PaletteTabsAndTheLastTabByRealInput) {
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  QApplication::setActiveWindow(&w);

  QTest::keyClick(w.windowHandle(), Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(w.Palette()->IsOpen());
  TypeInto(&w, QStringLiteral("aparen"));
  QTest::keyClick(w.windowHandle(), Qt::Key_Return);
  ASSERT_NE(w.ActivePage(), nullptr);
  EXPECT_EQ(w.ActivePage()->Hint(), QStringLiteral("aparencia"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Palette()->IsOpen(); }));
  EXPECT_EQ(w.Crumb()->Caption(), QStringLiteral("Configurações  ›  Aparência"));

  // Again through the search button: the same tab comes back.
  w.NavigateTo(QStringLiteral("painel"));
  Click(w.SearchButton());
  ASSERT_TRUE(w.Palette()->IsOpen());
  TypeInto(&w, QStringLiteral("aparen"));
  QTest::keyClick(w.windowHandle(), Qt::Key_Return);
  EXPECT_EQ(w.Pages()->TabCount(), 2);
  EXPECT_EQ(w.ActivePage()->Hint(), QStringLiteral("aparencia"));

  // Closing every tab with its close button brings the dashboard back.
  for (int guard = 0; guard < 5 && w.Pages()->TabCount() > 0 &&
                      !(w.Pages()->TabCount() == 1 && w.ActivePage() && w.ActivePage()->Hint() == "painel" && guard > 0);
       ++guard) {
    const QRectF r = w.Pages()->CloseButtonRect(0);
    ClickAt(w.Pages(), r.center().toPoint());
    QTest::qWait(20);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.Pages()->TabCount() == 1 && w.ActivePage(); }));
  EXPECT_NE(dynamic_cast<TErpDashboard*>(w.ActivePage()), nullptr);
  EXPECT_TRUE(w.Crumb()->Caption().startsWith(QStringLiteral("Lojaflux Demo  ·  ")));
}

TEST(NimboWheel, TheTurnGoesUnderThePointerAndTablesAndTextAreasComeFirst) {
  InstallWheelRouter();
  QWidget top;
  top.resize(800, 600);
  auto* focused = new TUIInput(&top);
  focused->setGeometry(420, 10, 300, focused->height());
  auto* panel = new TUIPanel(&top);
  panel->setGeometry(10, 10, 380, 300);
  panel->SetScrollEnabled(true);
  panel->SetSmoothScroll(false);
  panel->SetContentHeight(2000);
  auto* field = new TUIInput(panel->ScrollContent());
  field->setGeometry(10, 10, 300, field->height());
  auto* area = new TUITextArea(panel->ScrollContent());
  area->setGeometry(10, 120, 300, 120);
  QStringList lines;
  for (int i = 0; i < 60; ++i) lines << QStringLiteral("linha %1").arg(i);
  area->SetValue(lines.join(QLatin1Char('\n')));
  top.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  focused->setFocus();

  WheelAt(area, 120 * 30);  // the text area first, not the panel around it
  EXPECT_EQ(panel->ScrollY(), 0);
  EXPECT_EQ(area->FirstLine(), 0);
  WheelAt(area, -120);
  EXPECT_EQ(area->FirstLine(), 3);
  WheelAt(area, 120);  // the sign arrives as it was sent
  EXPECT_EQ(area->FirstLine(), 0);
  // Even a control inside the text area that would take the turn itself.
  struct Eater : QWidget {
    using QWidget::QWidget;
    int Count = 0;
    void wheelEvent(QWheelEvent* e) override {
      ++Count;
      e->accept();
    }
  };
  auto* eater = new Eater(area);
  eater->setGeometry(0, 0, 60, 40);
  eater->show();
  WheelAt(eater, -120);
  EXPECT_EQ(area->FirstLine(), 3);
  EXPECT_EQ(eater->Count, 0);
  WheelAt(area, 120);
  EXPECT_EQ(panel->ScrollY(), 0);

  WheelAt(field, -240);  // over a field inside the scrolling panel
  EXPECT_GT(panel->ScrollY(), 0);
  EXPECT_EQ(area->FirstLine(), 0);
  EXPECT_TRUE(focused->hasFocus());
  const int y = panel->ScrollY();
  // Routed directly, as the screenshot run does.
  RouteWheel(field, 240, Qt::NoModifier, field->mapToGlobal(field->rect().center()));
  EXPECT_LT(panel->ScrollY(), y);

  // Over a grey read-only field, as the forms show one, and over a child of it.
  auto* readOnly = new TUIInput(panel->ScrollContent());
  readOnly->setGeometry(10, 60, 300, readOnly->height());
  readOnly->SetReadOnly(true);
  readOnly->setEnabled(false);
  readOnly->show();
  panel->ScrollTo(0);
  WheelAt(readOnly, -240);
  EXPECT_GT(panel->ScrollY(), 0);
  auto* inner = new QWidget(readOnly);
  inner->setGeometry(0, 0, 40, 20);
  inner->show();
  const int before = panel->ScrollY();
  RouteWheel(inner, -120, Qt::NoModifier, inner->mapToGlobal(inner->rect().center()));
  EXPECT_GT(panel->ScrollY(), before);
  EXPECT_TRUE(WheelRouterInstalled());
}

TEST_F(ShellDb, AppearanceAppliesTheLookAndWritesOnlyItsSection) {
  IniGuard ini;
  const QByteArray others = "[banco]\r\nhost=servidor-da-loja\r\nporta=5432\r\n\r\n[dev]\r\ndemo=1\r\n";
  ini.Write(others);
  ApplyLook(TNimboLook::Default());
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  w.NavigateTo(QStringLiteral("aparencia"));
  auto* page = dynamic_cast<TAparenciaPage*>(w.ActivePage());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->CurrentEntry(), 0);
  EXPECT_EQ(page->ColorName()->Caption(), QStringLiteral("Do tema"));

  // The "Padrão escuro" card: second card of the first row.
  ClickAt(page->Themes(), QPoint(184 + 86, 46));
  EXPECT_TRUE(TUIThemeEngine::Current()->IsDark());
  EXPECT_EQ(page->CurrentEntry(), 1);
  // Swatch 2, "Azul", once the page has scrolled it into sight.
  page->PrepareShot();
  ClickAt(page->SwatchBox(), QPoint(48 * 2 + 21, 21));
  EXPECT_EQ(CurrentLook().Primary, 0xFF2563EBu);
  EXPECT_EQ(page->ColorName()->Caption(), QStringLiteral("Azul"));
  page->Scroll()->ScrollTo(page->TextButton(2)->y() - 300);
  Click(page->TextButton(2));
  EXPECT_EQ(CurrentLook().TextSize, TNimboTextSize::ntLarge);
  EXPECT_EQ(page->TextButton(2)->Variant(), bvPrimary);
  EXPECT_EQ(page->TextButton(1)->Variant(), bvOutline);

  const QString text = QString::fromUtf8(ini.Read());
  EXPECT_TRUE(text.startsWith(QString::fromUtf8(others).trimmed())) << qPrintable(text);
  EXPECT_TRUE(text.contains(QStringLiteral("[aparencia]")));
  EXPECT_EQ(TNimboLook::Load(ini.Path), CurrentLook());

  page->Scroll()->ScrollTo(page->ResetButton()->y() - 300);
  Click(page->ResetButton());
  EXPECT_EQ(CurrentLook(), TNimboLook::Default());
  EXPECT_FALSE(TUIThemeEngine::Current()->IsDark());
  EXPECT_EQ(page->CurrentEntry(), 0);
  EXPECT_EQ(page->CurrentSwatch(), 0);
  EXPECT_EQ(TNimboLook::Load(ini.Path), TNimboLook::Default());
}

TEST(NimboAparencia, LayoutFollowsTheWidth) {
  ApplyLook(TNimboLook::Default());
  TAparenciaPage page(nullptr);
  struct C {
    int Width, Body, Cols;
  };
  for (const C& c : {C{1200, 1100, 6}, C{500, 560, 3}}) {
    page.resize(c.Width, 800);
    page.Layout();
    EXPECT_EQ(page.Body()->width(), c.Body) << c.Width;
    EXPECT_EQ(page.ThemeCols(), c.Cols) << c.Width;
  }
  // A custom colour that is no swatch: "Do tema" and no ring.
  TNimboLook look = TNimboLook::Default();
  look.Primary = 0xFF123456;
  ApplyLook(look);
  page.RefreshChoices();
  EXPECT_EQ(page.CurrentSwatch(), -1);
  EXPECT_EQ(page.ColorName()->Caption(), QStringLiteral("Do tema"));
  ApplyLook(TNimboLook::Default());
  // Every look is named in Portuguese.
  QStringList captions;
  for (const TThemeEntry& e : page.Entries()) captions << e.Caption;
  for (const char* name : {"Padrão claro", "Escuro", "Inverno", "Penumbra", "Nórdico", "Pôr do sol", "Seda"})
    EXPECT_TRUE(captions.contains(QString::fromUtf8(name))) << name;
  for (const char* english : {"Winter", "Dim", "Nord", "Sunset", "Silk", "Dark", "Light"})
    EXPECT_FALSE(captions.contains(QString::fromUtf8(english))) << english;
}

namespace {

class TimerCounter : public QObject {
 public:
  int Count = 0;
  QStringList Receivers;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() != QEvent::Timer) return false;
    // The class as C++ knows it: helpers without their own meta-object all read "QObject".
    const QByteArray type = typeid(*AWatched).name();
    // Qt's font cache trims itself every ten seconds while it holds more text
    // than its floor, whatever the windows do: Qt's timer, not the window's.
    if (type.contains("QFontCache")) return false;
    ++Count;
    if (Receivers.size() < 10)
      Receivers << QStringLiteral("%1(%2)#%3")
                       .arg(QString::fromLatin1(type), AWatched->objectName())
                       .arg(static_cast<QTimerEvent*>(AEvent)->timerId());
    return false;
  }
};

// Waits until no ticker runs through a few rounds of the event queue in a row
// (a paint still queued may start a chart's entrance). A chart's value tween
// runs a fixed count of ticks, so on a loaded machine it lasts as long as the
// machine makes it; a ticker that never stops times out.
bool WaitTickersStopped(int ATimeoutMs) {
  QDeadlineTimer deadline(ATimeoutMs);
  for (int quiet = 0; quiet < 3;) {
    if (deadline.hasExpired()) return false;
    if (QtRunningTickerCount() > 0) {
      quiet = 0;
      QTest::qWait(20);
      continue;
    }
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    if (QtRunningTickerCount() == 0) ++quiet;
  }
  return true;
}

}  // namespace

TEST_F(ShellDb, AnIdleMainWindowFiresNoTimer) {
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  // The dashboard's figures arrive from the background and start their charts' entrance.
  auto* d = dynamic_cast<TErpDashboard*>(w.ActivePage());
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->WaitLoaded());
  ASSERT_TRUE(WaitTickersStopped(30000)) << QtRunningTickerCount() << " tickers still running";
  TimerCounter counter;
  qApp->installEventFilter(&counter);
  QTest::qWait(2000);
  qApp->removeEventFilter(&counter);
  EXPECT_EQ(counter.Count, 0) << qPrintable(counter.Receivers.join(QLatin1Char(' ')));
}
