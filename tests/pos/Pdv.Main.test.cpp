#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>
#include <algorithm>

#include "Erp.Audit.h"
#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.EanInterno.h"
#include "Erp.Format.h"
#include "Erp.Migrate.h"
#include "Erp.Session.h"
#include "Erp.Theme.h"
#include "Pdv.Dialogs.h"
#include "Pdv.Main.h"
#include "Pdv.Sync.h"
#include "Pdv.Ui.h"
#include "ImageProbe.h"
#include "UI.Contrast.h"
#include "UI.Painter.h"
#include "PdvKeys.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "UI.Input.h"

#if __has_include("EscPosReader.h") && __has_include("Pdv.Print.h")
#include "EscPosReader.h"
#define LOJAFLUX_TEST_RECEIPT_CAPTURE 1
#endif

namespace {

QVariant V(int64_t v) { return QVariant::fromValue<qint64>(v); }
Money M(const char* text) { return Money::Parse(QString::fromLatin1(text)); }

// The demonstration store, loaded once per suite; every test starts with no
// register open and no sale left open.
class PdvScreenDb : public DbTest {
 protected:
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    try {
      LoadDemoData(SharedConnection());
    } catch (const std::exception& e) {
      demoError = QString::fromUtf8(e.what());
    }
  }
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(demoError.isEmpty()) << demoError.toStdString();
    DbExec(QStringLiteral("update venda set status = 'cancelada' where status = 'aberta'"));
    DbExec(QStringLiteral("update caixa set status = 'fechado', fechado_em = now() where status = 'aberto'"));
    TErpSession::User = {};
    TErpSession::LoadEmpresa();
    AuditCaixaId = 0;
  }
  void TearDown() override {
    TErpSession::User = {};
    AuditCaixaId = 0;
    DbTest::TearDown();
  }

  // Logs in through the login dialog and opens the register with the float offered.
  static void LogIn(TPdvKeyScript& s, const QString& login, const QString& senha, bool opens = true) {
    s.WaitFor<TPdvLoginDialog>(QStringLiteral("login"))
        .Type(login)
        .Key(Qt::Key_Tab)
        .Type(senha)
        .Key(Qt::Key_Return);
    if (opens) s.WaitFor<TPdvAskDialog>(QStringLiteral("abertura")).Key(Qt::Key_Return);
    s.WaitMain(QStringLiteral("caixa aberto"));
  }
  static void Scan(TPdvKeyScript& s, const QString& code) { s.Type(code).Key(Qt::Key_Return); }

  static inline QString demoError;
};

// An erp.ini beside the program for the length of a test; the one there before comes back.
class StationFileGuard {
 public:
  explicit StationFileGuard(const QByteArray& text) {
    QFile::remove(backup_);
    had_ = QFile::rename(path_, backup_);
    QFile f(path_);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text);
  }
  ~StationFileGuard() {
    QFile::remove(path_);
    if (had_) QFile::rename(backup_, path_);
  }

 private:
  QString path_ = TErpConfig::FileName();
  QString backup_ = TErpConfig::FileName() + QStringLiteral(".pdvtest");
  bool had_ = false;
};

TEST_F(PdvScreenDb, ACashierSellsWithTheKeyboardFromLoginToReceipt) {
  QTemporaryDir capture;
  ASSERT_TRUE(capture.isValid());
  const QString cupom = capture.filePath(QStringLiteral("cupom.bin"));
  // The receipt prints by itself into a capture file.
  StationFileGuard station("[impressora]\nporta=FILE:" + cupom.toUtf8() + "\nautomatica=1\n");
  TPdvMainForm form;
  form.resize(1366, 768);
  TPdvKeyScript s(&form);
  QString notFoundMsg, discountMsg;
  Money totalBeforePay;
  int64_t vendaId = 0;
  const QString label = CompletarEan13(QStringLiteral("200010000432"));  // banana, R$ 4,32 on the label

  LogIn(s, QStringLiteral("caixa"), QStringLiteral("caixa123"));
  s.Do([&] { EXPECT_GT(form.Sale().CaixaId(), 0); });
  Scan(s, QStringLiteral("7891000100103"));  // plain EAN
  Scan(s, QStringLiteral("7892000300029"));  // variant M Preto
  Scan(s, label);
  Scan(s, QStringLiteral("3*7891000100127"));  // quantity prefix
  Scan(s, QStringLiteral("7890000000001"));    // nobody's code
  s.Do([&] {
    notFoundMsg = form.Msg();
    vendaId = form.Sale().VendaId();
  });
  // 10 % is above the cashier's 5 %: the manager authorises.
  s.Key(Qt::Key_F7).WaitFor<TPdvAskDialog>(QStringLiteral("desconto")).Type(QStringLiteral("10%")).Key(Qt::Key_Return);
  s.WaitFor<TPdvSupervisorDialog>(QStringLiteral("gerente"))
      .Type(QStringLiteral("admin"))
      .Key(Qt::Key_Tab)
      .Type(QStringLiteral("admin123"))
      .Key(Qt::Key_Return)
      .WaitMain(QStringLiteral("desconto aplicado"));
  s.Do([&] {
    discountMsg = form.Msg();
    totalBeforePay = form.Sale().Total();
  });
  // Card for 40,00 in one instalment, then cash 30,00 with change.
  s.Key(Qt::Key_F10).WaitFor<TPdvPaymentDialog>(QStringLiteral("pagamento")).Key(Qt::Key_3);
  s.WaitFor<TPdvAskDialog>(QStringLiteral("parcelas")).Key(Qt::Key_Return);
  s.When([&] { return s.Top<TPdvPaymentDialog>() && s.Top<TPdvPaymentDialog>()->Current() == 2; }, [] {},
         QStringLiteral("valor do cartão"))
      .Type(QStringLiteral("4000"))
      .Key(Qt::Key_Return)
      .Key(Qt::Key_1)
      .Type(QStringLiteral("3000"))
      .Key(Qt::Key_Return);
  s.Do([&] {
    auto* pay = s.Top<TPdvPaymentDialog>();
    ASSERT_NE(pay, nullptr);
    EXPECT_EQ(pay->Pagamentos().size(), 2u) << pay->Error().toStdString();
    EXPECT_EQ(pay->Restante(), Money());
  });
  s.Key(Qt::Key_Return).WaitFor<TPdvReceiptDialog>(QStringLiteral("recibo"));
  TPdvReceipt receipt;
  s.Do([&] { receipt = s.Top<TPdvReceiptDialog>()->Receipt(); }).Key(Qt::Key_Return).WaitMain(QStringLiteral("fim"));
  form.show();
  ASSERT_TRUE(s.Run(60000)) << "parou em: " << s.Stuck().toStdString();

  EXPECT_EQ(notFoundMsg, QStringLiteral("Não encontrado: 7890000000001 — F4 para buscar"));
  EXPECT_EQ(discountMsg.left(12), QStringLiteral("Desconto de "));
  ASSERT_GT(vendaId, 0);
  const Money subtotal = M("5.49") + M("49.90") + M("4.32") + M("12.57");
  const Money desconto = M("7.23");  // 10 % of 72,28
  EXPECT_EQ(totalBeforePay, subtotal - desconto);

  const auto venda = DbOpen(QStringLiteral("select status, subtotal, desconto, total, troco from venda where id = :id"),
                            {V(vendaId)});
  ASSERT_FALSE(venda->Eof());
  EXPECT_EQ(venda->FieldByName(QStringLiteral("status")).AsString(), QStringLiteral("finalizada"));
  EXPECT_EQ(venda->FieldByName(QStringLiteral("subtotal")).AsMoney(), subtotal);
  EXPECT_EQ(venda->FieldByName(QStringLiteral("total")).AsMoney(), subtotal - desconto);
  EXPECT_EQ(venda->FieldByName(QStringLiteral("troco")).AsMoney(), M("70") - (subtotal - desconto));
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from venda_item where venda_id = :id and not cancelado"),
                        {V(vendaId)}, -1),
            4);
  const auto pags = DbOpen(QStringLiteral("select f.tipo, p.valor, p.parcelas from venda_pagamento p "
                                          "join forma_pagamento f on f.id = p.forma_pagamento_id "
                                          "where p.venda_id = :id order by p.id"),
                           {V(vendaId)});
  ASSERT_FALSE(pags->Eof());
  EXPECT_EQ(pags->FieldByName(QStringLiteral("tipo")).AsString(), QStringLiteral("credito"));
  EXPECT_EQ(pags->FieldByName(QStringLiteral("valor")).AsMoney(), M("40"));
  pags->Next();
  ASSERT_FALSE(pags->Eof());
  EXPECT_EQ(pags->FieldByName(QStringLiteral("tipo")).AsString(), QStringLiteral("dinheiro"));
  EXPECT_EQ(pags->FieldByName(QStringLiteral("valor")).AsMoney(), M("30"));
  // Stock: one move out per line, with the weight read from the label.
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from estoque_mov where origem = 'pdv' and origem_id = :id "
                                       "and tipo = 'S'"),
                        {V(vendaId)}, -1),
            4);
  EXPECT_EQ(DbScalarCurr(QStringLiteral("select sum(quantidade) from estoque_mov where origem = 'pdv' and "
                                        "origem_id = :id"),
                         {V(vendaId)}),
            M("1") + M("1") + M("0.721") + M("3"));
  // The simulated NFC-e, and the receipt that shows it.
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from documento_fiscal where origem = 'venda' and origem_id = :id "
                                       "and modelo = '65'"),
                        {V(vendaId)}, -1),
            1);
  EXPECT_EQ(receipt.Fiscal.Status, QStringLiteral("simulada"));
  EXPECT_TRUE(receipt.QrCode.startsWith(QStringLiteral("http"))) << receipt.QrCode.toStdString();
  EXPECT_FALSE(receipt.QrCode.contains(QStringLiteral("&amp;")));
  EXPECT_EQ(receipt.Troco, M("70") - (subtotal - desconto));
  EXPECT_EQ(form.Msg(), QStringLiteral("Venda nº %1 concluída. Caixa livre.").arg(receipt.Numero));
  EXPECT_FALSE(form.Sale().HasVenda());
  EXPECT_EQ(form.StatVendas(), 1);
#ifdef LOJAFLUX_TEST_RECEIPT_CAPTURE
  QFile f(cupom);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "nada impresso";
  const QStringList printed = ReadEscPos(f.readAll()).Texts();
  const QString all = printed.join(QLatin1Char('\n'));
  EXPECT_TRUE(printed.contains(QStringLiteral("CUPOM SEM VALOR FISCAL"))) << all.toStdString();
  EXPECT_TRUE(all.contains(QStringLiteral("001 Leite integral 1L"))) << all.toStdString();
  EXPECT_TRUE(all.contains(QStringLiteral("002 Camiseta básica algodão M Preto"))) << all.toStdString();
  EXPECT_FALSE(all.contains(QStringLiteral("7890000000001")));
  bool total = false, troco = false;
  for (const QString& l : printed) {
    if (l.startsWith(QStringLiteral("TOTAL R$")) && l.endsWith(FormatDecimals(subtotal - desconto, 2))) total = true;
    if (l.startsWith(QStringLiteral("Troco")) && l.endsWith(QStringLiteral("4,95"))) troco = true;
  }
  EXPECT_TRUE(total) << all.toStdString();
  EXPECT_TRUE(troco) << all.toStdString();
#endif
  // The manager's approval is on record.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select u.login from auditoria a join usuario u on u.id = a.supervisor_id "
                                       "where a.acao = 'desconto' and a.venda_id = :id"),
                        {V(vendaId)}),
            QStringLiteral("admin"));
}

// The child half of the crash test: rings up three codes in the parent's
// database, says so, and waits to be killed.
TEST_F(PdvScreenDb, CrashChild) {
  const QString db = qEnvironmentVariable("LOJAFLUX_PDV_CRASH_DB");
  if (db.isEmpty()) GTEST_SKIP() << "run by PdvScreenDb.AKilledRegisterResumesItsOpenSale";
  TErpConfig& c = ErpConfig();
  c.DbName = db;
  ResetSharedConnection();
  TErpSession::LoadEmpresa();
  TPdvMainForm form;
  form.resize(1366, 768);
  TPdvKeyScript s(&form);
  LogIn(s, QStringLiteral("caixa"), QStringLiteral("caixa123"));
  Scan(s, QStringLiteral("7891000100103"));
  Scan(s, QStringLiteral("2*7891000100028"));
  Scan(s, QStringLiteral("7892000300029"));
  s.Do([&] {
    std::printf("VENDA %lld ITENS %d\n", static_cast<long long>(form.Sale().VendaId()), form.Sale().ItemCount());
    std::fflush(stdout);
  });
  s.When([] { return false; }, [] {}, QStringLiteral("esperando o kill"));
  form.show();
  s.Run(60000);
}

TEST_F(PdvScreenDb, AKilledRegisterResumesItsOpenSale) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LOJAFLUX_PDV_CRASH_DB"), DatabaseName());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=PdvScreenDb.CrashChild")});
  ASSERT_TRUE(child.waitForStarted());
  QByteArray out;
  while (!out.contains("ITENS") && child.state() == QProcess::Running) {
    child.waitForReadyRead(1000);
    out += child.readAllStandardOutput();
  }
  ASSERT_TRUE(out.contains("ITENS 3")) << out.toStdString() << child.readAllStandardError().toStdString();
  child.kill();  // SIGKILL: no clean-up of any kind
  child.waitForFinished();
  const int64_t vendaId = QString::fromLatin1(out.mid(out.indexOf("VENDA ") + 6)).section(QLatin1Char(' '), 0, 0).toLongLong();
  ASSERT_GT(vendaId, 0);
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from venda where id = :id"), {V(vendaId)}),
            QStringLiteral("aberta"));

  TErpSession::LoadEmpresa();
  TPdvMainForm form;
  form.resize(1366, 768);
  TPdvKeyScript s(&form);
  LogIn(s, QStringLiteral("caixa"), QStringLiteral("caixa123"), false);  // the register is still open
  form.show();
  ASSERT_TRUE(s.Run(30000)) << "parou em: " << s.Stuck().toStdString();
  EXPECT_EQ(form.Sale().VendaId(), vendaId);
  ASSERT_EQ(form.Sale().Items().size(), 3u);
  EXPECT_EQ(form.Sale().Items()[0].Descricao, QStringLiteral("Leite integral 1L"));
  EXPECT_EQ(form.Sale().Items()[1].Quantidade, M("2"));
  EXPECT_EQ(form.Sale().Items()[2].Descricao, QStringLiteral("Camiseta básica algodão M Preto"));
  EXPECT_EQ(form.Msg(), QStringLiteral("Venda nº %1 retomada de onde parou.").arg(form.Sale().Numero()));
}

TEST_F(PdvScreenDb, KeysThatNeedASaleOrItemsSayWhy) {
  TPdvMainForm form;
  form.resize(1366, 768);
  TPdvKeyScript s(&form);
  QStringList msgs;
  auto note = [&] { s.Do([&] { msgs << form.Msg(); }); };
  LogIn(s, QStringLiteral("caixa"), QStringLiteral("caixa123"));
  s.Key(Qt::Key_Return);
  note();
  s.Key(Qt::Key_F8);
  note();
  s.Key(Qt::Key_F10);
  note();
  s.Key(Qt::Key_F6);
  note();
  // 3 and an asterisk set the quantity for the next item; the 41st character is dropped.
  s.Type(QStringLiteral("3*")).Key(Qt::Key_Return);
  note();
  s.Type(QString(41, QLatin1Char('9')));
  s.Do([&] { msgs << QString::number(form.Code().size()); });
  s.Key(Qt::Key_Escape).Type(QStringLiteral("1002")).Key(Qt::Key_Return);
  s.Key(Qt::Key_Return);
  note();
  s.Key(Qt::Key_F12);
  note();
  form.show();
  ASSERT_TRUE(s.Run(30000)) << "parou em: " << s.Stuck().toStdString();
  const QStringList expected = {
      QStringLiteral("Passe o produto no leitor ou digite o código."),
      QStringLiteral("Não há venda em andamento."),
      QStringLiteral("Lance os itens antes de receber."),
      QStringLiteral("Não há item para cancelar."),
      QStringLiteral("Quantidade 3 para o próximo item."),
      QStringLiteral("40"),
      QStringLiteral("Passe o próximo produto ou tecle F10 para receber."),
      QStringLiteral("Termine (F10) ou cancele (F8) a venda antes de fechar o caixa."),
  };
  EXPECT_EQ(msgs, expected);
  // Esc dropped the pending quantity: one unit of 1002.
  ASSERT_EQ(form.Sale().Items().size(), 1u);
  EXPECT_EQ(form.Sale().Items()[0].Quantidade, M("1"));
}

TEST_F(PdvScreenDb, AbsurdQuantitiesAndLettersInNumbersAreRefusedWithAMessage) {
  TPdvMainForm form;
  form.resize(1366, 768);
  TPdvKeyScript s(&form);
  QStringList msgs;
  LogIn(s, QStringLiteral("caixa"), QStringLiteral("caixa123"));
  // A refused code stays on the display for the operator to fix; Esc clears it.
  for (const char* typed : {"99999999999*1002", "100000*", "99999999999999999999*", "1e9*", "1e9*1002", "0*", "0*1002"}) {
    s.Type(QString::fromLatin1(typed)).Key(Qt::Key_Return);
    s.Do([&] { msgs << form.Msg(); });
    s.Key(Qt::Key_Escape);
  }
  form.show();
  ASSERT_TRUE(s.Run(30000)) << "parou em: " << s.Stuck().toStdString();
  const QStringList expected = {
      QStringLiteral("Quantidade acima do limite de 99.999 por item."),
      QStringLiteral("Quantidade acima do limite de 99.999 por item."),
      QStringLiteral("Quantidade inválida."),
      QStringLiteral("Não encontrado: 1e9* — F4 para buscar"),
      QStringLiteral("Não encontrado: 1e9*1002 — F4 para buscar"),
      QStringLiteral("Quantidade inválida."),
      QStringLiteral("Quantidade inválida."),
  };
  EXPECT_EQ(msgs, expected);
  EXPECT_EQ(form.Sale().ItemCount(), 0);
  EXPECT_EQ(form.Sale().PendingQty(), Money());
}

// A line the database refuses reaches the cashier in Portuguese, never in the
// server's own English words; a refusal raised by the system's own database
// functions shows as it stands. The sale goes on.
TEST_F(PdvScreenDb, ADatabaseRefusalReachesTheCashierInPortuguese) {
  struct Case {
    const char* name;
    const char* setup;
    const char* message;
  } cases[] = {
      {"regra do banco", "alter table venda_item add constraint teste_linha_pequena check (quantidade < 3) not valid",
       "Erro: Um dos valores não é aceito pelas regras do cadastro."},
      {"função do sistema",
       "create function teste_linha_bloqueada() returns trigger language plpgsql as $$ begin "
       "raise exception 'Produto bloqueado para venda neste caixa.'; end $$; "
       "create trigger teste_linha_bloqueada before insert on venda_item for each row when (new.quantidade >= 3) "
       "execute function teste_linha_bloqueada();",
       "Erro: Produto bloqueado para venda neste caixa."},
  };
  const QString undo = QStringLiteral(
      "alter table venda_item drop constraint if exists teste_linha_pequena; "
      "drop trigger if exists teste_linha_bloqueada on venda_item; drop function if exists teste_linha_bloqueada();");
  struct Undo {
    QString sql;
    ~Undo() { ExecScript(SharedConnection(), sql); }
  } guard{undo};
  TPdvMainForm form;
  form.resize(1366, 768);
  TPdvKeyScript s(&form);
  QStringList msgs;
  LogIn(s, QStringLiteral("caixa"), QStringLiteral("caixa123"));
  for (const Case& c : cases) {
    s.Do([&] { ExecScript(SharedConnection(), QString::fromUtf8(c.setup)); });
    Scan(s, QStringLiteral("3*1002"));
    s.Do([&] { msgs << form.Msg(); });
    s.Key(Qt::Key_Escape);
    s.Do([&] { ExecScript(SharedConnection(), undo); });
  }
  Scan(s, QStringLiteral("1002"));
  form.show();
  ASSERT_TRUE(s.Run(30000)) << "parou em: " << s.Stuck().toStdString();
  QStringList expected;
  for (const Case& c : cases) expected << QString::fromUtf8(c.message);
  EXPECT_EQ(msgs, expected);
  ASSERT_EQ(form.Sale().Items().size(), 1u);
  EXPECT_EQ(form.Sale().Items()[0].Quantidade, M("1"));
}

TEST_F(PdvScreenDb, DialogsRefuseWhatTheRulesForbid) {
  TPdvMainForm form;
  form.resize(1366, 768);
  TPdvKeyScript s(&form);
  QStringList errors;
  auto err = [&](auto* dlg) { errors << (dlg ? dlg->Error() : QStringLiteral("(sem diálogo)")); };
  LogIn(s, QStringLiteral("caixa"), QStringLiteral("caixa123"));
  Scan(s, QStringLiteral("7891000100103"));
  // A cashier's password does not authorise; the cancellation waits for a manager.
  s.Key(Qt::Key_F6).WaitFor<TPdvAskDialog>().Key(Qt::Key_Return);
  s.WaitFor<TPdvSupervisorDialog>()
      .Type(QStringLiteral("caixa"))
      .Key(Qt::Key_Tab)
      .Type(QStringLiteral("caixa123"))
      .Key(Qt::Key_Return);
  s.Do([&] {
    auto* d = s.Top<TPdvSupervisorDialog>();
    err(d);
    if (d) errors << d->FPass->Value();
  });
  s.Key(Qt::Key_Escape).WaitMain();
  // The debit card gives no change; Enter with money missing names it.
  s.Key(Qt::Key_F10).WaitFor<TPdvPaymentDialog>().Key(Qt::Key_2).Type(QStringLiteral("1000")).Key(Qt::Key_Return);
  s.Do([&] { err(s.Top<TPdvPaymentDialog>()); });
  s.Key(Qt::Key_Escape).Key(Qt::Key_Return);
  s.Do([&] { err(s.Top<TPdvPaymentDialog>()); });
  s.Key(Qt::Key_5);  // store credit without a customer
  s.Do([&] { err(s.Top<TPdvPaymentDialog>()); });
  // Cash with change above the sale's total: the cashier confirms it, Esc goes back to the amount.
  auto question = [&] {
    auto* d = s.Top<TPdvDialog>();
    return d && !dynamic_cast<TPdvPaymentDialog*>(d) ? d : nullptr;
  };
  s.Key(Qt::Key_1).Type(QStringLiteral("50000")).Key(Qt::Key_Return);
  s.When([&] { return question() != nullptr; }, [&] { errors << question()->Subtitle(); }, QStringLiteral("troco"));
  s.Key(Qt::Key_Escape).WaitFor<TPdvPaymentDialog>();
  s.Do([&] {
    err(s.Top<TPdvPaymentDialog>());
    errors << QString::number(s.Top<TPdvPaymentDialog>()->Pagamentos().size());
  });
  s.Key(Qt::Key_Return);
  s.When([&] { return question() != nullptr; }, [] {}, QStringLiteral("troco de novo")).Key(Qt::Key_Return);
  s.WaitFor<TPdvPaymentDialog>().Do([&] {
    auto* pay = s.Top<TPdvPaymentDialog>();
    errors << QStringLiteral("%1 · troco %2").arg(pay->Pagamentos().size()).arg(FormatMoney(pay->Troco()));
  });
  s.Key(Qt::Key_Escape).WaitMain();
  // The cash dialog: Right picks the reinforcement; no value is refused.
  s.Key(Qt::Key_F9).WaitFor<TPdvCashMoveDialog>().Key(Qt::Key_Right).Key(Qt::Key_Return);
  s.Do([&] {
    auto* d = s.Top<TPdvCashMoveDialog>();
    err(d);
    if (d) errors << d->Tipo();
  });
  s.Type(QStringLiteral("5000")).Key(Qt::Key_Return).WaitMain();
  s.Do([&] { errors << form.Msg(); });
  form.show();
  ASSERT_TRUE(s.Run(30000)) << "parou em: " << s.Stuck().toStdString();
  const QStringList expected = {
      QStringLiteral("Usuário ou senha de gerente inválidos"),
      QString(),
      QStringLiteral("Cartão de débito não dá troco: o valor máximo é R$ 5,49."),
      QStringLiteral("Falta R$ 5,49. Escolha a forma de pagamento."),
      QStringLiteral("Crediário só com cliente identificado (F2 na venda)."),
      QStringLiteral("Troco de R$ 494,51 numa venda de R$ 5,49. Recebeu mesmo R$ 500,00?"),
      QStringLiteral("Confira o valor recebido."),
      QStringLiteral("0"),
      QStringLiteral("1 · troco R$ 494,51"),
      QStringLiteral("Informe o valor."),
      QStringLiteral("suprimento"),
      QStringLiteral("Suprimento de R$ 50,00 registrado."),
  };
  EXPECT_EQ(errors, expected);
  EXPECT_FALSE(form.Sale().Items()[0].Cancelado);
  EXPECT_EQ(DbScalarCurr(QStringLiteral("select valor from caixa_mov where caixa_id = :c and tipo = 'suprimento'"),
                         {V(form.Sale().CaixaId())}),
            M("50"));
}

TEST_F(PdvScreenDb, SearchPagesAndClampsAndPriceCheckAddsNothing) {
  TPdvMainForm form;
  form.resize(1366, 768);
  TPdvKeyScript s(&form);
  QList<int> sels;
  LogIn(s, QStringLiteral("caixa"), QStringLiteral("caixa123"));
  s.Key(Qt::Key_F4).WaitFor<TPdvSearchDialog>();
  s.Do([&] { sels << int(s.Top<TPdvSearchDialog>()->Rows().size()); });
  s.Key(Qt::Key_Up).Do([&] { sels << s.Top<TPdvSearchDialog>()->Sel(); });
  s.Key(Qt::Key_PageDown).Do([&] { sels << s.Top<TPdvSearchDialog>()->Sel(); });
  s.Type(QStringLiteral("leite"));
  s.Do([&] { sels << int(s.Top<TPdvSearchDialog>()->Rows().size()) << s.Top<TPdvSearchDialog>()->Sel(); });
  s.Key(Qt::Key_PageDown).Do([&] { sels << s.Top<TPdvSearchDialog>()->Sel(); });
  s.Type(QStringLiteral("zzz")).Key(Qt::Key_Return);
  s.Do([&] { sels << (s.Top<TPdvSearchDialog>()->Error() == QStringLiteral("Nenhum produto encontrado.")); });
  s.Key(Qt::Key_Escape).WaitMain();
  // Price check: Enter does nothing, Esc closes, nothing is added.
  s.Key(Qt::Key_F5).WaitFor<TPdvSearchDialog>().Type(QStringLiteral("picanha")).Key(Qt::Key_Return);
  s.Do([&] { sels << (s.Top<TPdvSearchDialog>() != nullptr); });
  s.Key(Qt::Key_Escape).WaitMain();
  // An unknown code, then F4: the search starts from it; Enter adds the chosen row.
  Scan(s, QStringLiteral("1L"));
  s.Key(Qt::Key_F4).WaitFor<TPdvSearchDialog>();
  s.Do([&] { sels << (s.Top<TPdvSearchDialog>()->Input()->Value() == QStringLiteral("1L")); });
  s.Key(Qt::Key_Return).WaitMain();
  form.show();
  ASSERT_TRUE(s.Run(30000)) << "parou em: " << s.Stuck().toStdString();
  ASSERT_EQ(sels.size(), 9);
  EXPECT_GT(sels[0], 20);  // every active product, one row per variant
  EXPECT_EQ(sels[1], 0);   // Up from the first row stays
  EXPECT_EQ(sels[2], 10);
  EXPECT_EQ(sels[3], 3);  // "leite": integral, condensado, em pó
  EXPECT_EQ(sels[4], 0);
  EXPECT_EQ(sels[5], 2);  // clamped to the last row
  EXPECT_EQ(sels[6], 1);
  EXPECT_EQ(sels[7], 1);
  EXPECT_EQ(sels[8], 1);
  ASSERT_EQ(form.Sale().Items().size(), 1u);
  EXPECT_EQ(form.Sale().Items()[0].Descricao, QStringLiteral("Leite integral 1L"));
}

TEST_F(PdvScreenDb, AManagerAuthorisesHimselfAndClosesTheRegisterBlind) {
  TPdvMainForm form;
  form.resize(1366, 768);
  TPdvKeyScript s(&form);
  QStringList seen;
  int closingHeight = 0;
  LogIn(s, QStringLiteral("admin"), QStringLiteral("admin123"));
  Scan(s, QStringLiteral("7891000100103"));
  // 10 % with a manager at the till: no authorisation dialog.
  s.Key(Qt::Key_F7).WaitFor<TPdvAskDialog>().Type(QStringLiteral("10%")).Key(Qt::Key_Return).WaitMain();
  s.Do([&] { seen << form.Msg(); });
  s.Key(Qt::Key_F8).WaitFor<TPdvDialog>().Key(Qt::Key_Return).WaitMain();
  s.Do([&] { seen << form.Msg(); });
  // The blind count: 150,00 of cash counted as 145,00, nothing else.
  s.Key(Qt::Key_F12).WaitFor<TPdvClosingDialog>();
  s.Do([&] {
    auto* d = s.Top<TPdvClosingDialog>();
    closingHeight = d->height();
    seen << QString::number(d->Vendas());
  });
  s.Type(QStringLiteral("14500"));
  s.Do([&] { seen << FormatMoney(s.Top<TPdvClosingDialog>()->Informado()); });
  s.Key(Qt::Key_Return);
  // The till's own dialog says so (a system message box would leave this step waiting),
  // and nobody is logged in behind it any more.
  s.When(
       [&] {
         auto* d = s.Top<TPdvDialog>();
         return d && d->Title() == QStringLiteral("Caixa fechado");
       },
       [&] {
         s.Top<TPdvDialog>()->grab().save(TestOutputDir(QStringLiteral("pdv-dialogos")) +
                                          QStringLiteral("/caixa-fechado.png"));
         seen << s.Top<TPdvDialog>()->Subtitle();
         seen << (TErpSession::User.Id == 0 ? QStringLiteral("sem operador") : TErpSession::User.Nome);
         seen << form.Msg();
       },
       QStringLiteral("caixa fechado"))
      .Key(Qt::Key_Return);
  // Back at the login; Esc there ends the program.
  s.WaitFor<TPdvLoginDialog>(QStringLiteral("login de novo")).Key(Qt::Key_Escape);
  form.show();
  ASSERT_TRUE(s.Run(30000)) << "parou em: " << s.Stuck().toStdString();
  const QStringList expected = {QStringLiteral("Desconto de R$ 0,55 aplicado."), QStringLiteral("Venda cancelada."),
                                QStringLiteral("0"), QStringLiteral("R$ 145,00"),
                                QStringLiteral("PDV 1 · total contado R$ 145,00."), QStringLiteral("sem operador"),
                                QString()};
  EXPECT_EQ(seen, expected);
  // The header is the one of a till nobody has logged in to: no operator, the register closed
  // (the clock and the date at the right end aside).
  {
    TPdvMainForm fresh;
    fresh.resize(form.size());
    const QImage after = form.grab().toImage(), before = fresh.grab().toImage();
    const QRect band(0, 0, form.width() - 220, 76);
    EXPECT_EQ(after.copy(band), before.copy(band));
    after.save(TestOutputDir(QStringLiteral("pdv-dialogos")) + QStringLiteral("/depois-do-fechamento.png"));
  }
  EXPECT_EQ(closingHeight, 74 * 6 + 300);
  EXPECT_FALSE(form.isVisible());
  const int64_t last = DbScalarInt(QStringLiteral("select max(id) from caixa where pdv = 1"), {}, 0);
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from caixa where id = :c"), {V(last)}), QStringLiteral("fechado"));
  EXPECT_EQ(DbScalarCurr(QStringLiteral("select valor_informado from caixa where id = :c"), {V(last)}), M("145"));
  EXPECT_EQ(DbScalarCurr(QStringLiteral("select f.esperado - f.contado from caixa_fechamento f "
                                        "join forma_pagamento p on p.id = f.forma_pagamento_id "
                                        "where f.caixa_id = :c and p.tipo = 'dinheiro'"),
                         {V(last)}),
            M("5"));
  // The manager approved his own discount and cancellation, on record.
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from auditoria a join usuario u on u.id = a.supervisor_id "
                                       "where a.caixa_id = :c and u.login = 'admin' "
                                       "and a.acao in ('desconto', 'venda_cancelada')"),
                        {V(last)}, -1),
            2);
}

TEST(PdvQrCode, TheUrlComesOutOfTheXmlAsItStands) {
  const struct {
    const char* xml;
    const char* url;
  } cases[] = {
      {"<infNFeSupl><qrCode><![CDATA[https://sefaz.example/qr?p=1&amp;v=2]]></qrCode></infNFeSupl>",
       "https://sefaz.example/qr?p=1&v=2"},
      {"<qrCode> https://a.example/?x=1&amp;y=2 </qrCode>", "https://a.example/?x=1&y=2"},
      {"<infNFeSupl><urlChave>x</urlChave></infNFeSupl>", ""},
      {"</qrCode><qrCode>late", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PdvQrCodeOfXml(QString::fromUtf8(c.xml)), QString::fromUtf8(c.url)) << c.xml;
}

// The header's station line tells the replication state, in the error colour
// while the server is away or rows are refused.
TEST_F(PdvScreenDb, TheHeaderShowsTheReplicationState) {
  struct Case {
    const char* name;
    bool ativa, online;
    int pendentes, notas, recusados;
    const char* line;
    bool red;
    int reenviadas = -1;
    int naoRecebidos = 0;
  } cases[] = {
      {"sem replicação", false, false, 3, 0, 0, "PDV 7 · operador", false},
      {"servidor ok", true, true, 0, 0, 0, "PDV 7 · operador · servidor ok", false},
      {"a enviar e notas", true, true, 2, 1, 0, "PDV 7 · operador · servidor ok · 2 a enviar · 1 NFC-e pendente", false},
      {"notas", true, true, 0, 3, 0, "PDV 7 · operador · servidor ok · 3 NFC-e pendentes", false},
      {"sem servidor", true, false, 4, 0, 0, "PDV 7 · operador · sem servidor · 4 a enviar", true},
      {"recusados", true, true, 0, 0, 2, "PDV 7 · operador · servidor ok · 2 recusados pelo servidor", true},
      {"um recusado", true, true, 0, 0, 1, "PDV 7 · operador · servidor ok · 1 recusado pelo servidor", true},
      {"não recebidos", true, true, 0, 0, 0, "PDV 7 · operador · servidor ok · 2 registros não recebidos", true, -1, 2},
      {"um não recebido", true, true, 0, 0, 1, "PDV 7 · operador · servidor ok · 1 recusado pelo servidor · 1 registro não recebido",
       true, -1, 1},
      {"servidor restaurado", true, true, 0, 0, 0, "PDV 7 · operador · servidor ok · servidor restaurado: 3 vendas reenviadas",
       false, 3},
      {"uma venda reenviada", true, true, 0, 0, 0, "PDV 7 · operador · servidor ok · servidor restaurado: 1 venda reenviada",
       false, 1},
      {"sem vendas reenviadas", true, true, 0, 0, 0, "PDV 7 · operador · servidor ok · servidor restaurado: dados reenviados",
       false, 0},
  };
  struct Reset {
    ~Reset() {
      PdvSyncSetAtiva(false);
      PdvSyncSetStatus(false, 0, {});
      PdvSyncSetNotas(0);
      PdvSyncSetRecusados(0, {});
      PdvSyncSetNaoRecebidos(0, {});
      PdvSyncSetReenviadas(-1);
    }
  } reset;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPdvSyncStatus st;
    st.Ativa = c.ativa;
    st.Online = c.online;
    st.Pendentes = c.pendentes;
    st.NotasPendentes = c.notas;
    st.Recusados = c.recusados;
    st.Reenviadas = c.reenviadas;
    st.NaoRecebidos = c.naoRecebidos;
    bool alert = false;
    EXPECT_EQ(PdvSyncStationLine(7, st, alert), QString::fromUtf8(c.line));
    EXPECT_EQ(alert, c.red);
    // As painted: the line in the error colour only when it must stand out.
    PdvSyncSetAtiva(c.ativa);
    PdvSyncSetStatus(c.online, c.pendentes, c.online ? QString() : QStringLiteral("sem rota"));
    PdvSyncSetNotas(c.notas);
    PdvSyncSetRecusados(c.recusados, c.recusados ? QStringLiteral("FK") : QString());
    PdvSyncSetReenviadas(c.reenviadas);
    PdvSyncSetNaoRecebidos(c.naoRecebidos, c.naoRecebidos ? QStringLiteral("NaN") : QString());
    TPdvMainForm form;
    form.resize(1366, 768);
    const QImage img = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor error = ToQColor(PdvTokens().Error);
    EXPECT_EQ(ImageProbe::HasColour(img, QRectF(400, 44, 700, 16), error.rgb(), 24), c.red);
  }
}

TEST_F(PdvScreenDb, TheTourWritesItsScreens) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  qputenv("LOJAFLUX_PDV_TOUR_SENHA_CAIXA", "caixa123");
  TPdvMainForm form;
  form.setGeometry(0, 0, 1366, 768);
  const QString folder = dir.path() + QLatin1Char('/');
  ApplyDefaultLook(true);  // as the program starts
  struct LightAgain {
    ~LightAgain() { ApplyDefaultLook(false); }
  } lightAgain;
  ASSERT_NO_THROW(form.RunShots(folder));
  const struct {
    const char* name;
    int w, h;
  } shots[] = {{"login", 920, 540},          {"abertura", 560, 330},   {"caixa-livre", 1366, 768},
               {"venda", 1366, 768},         {"venda-claro", 1366, 768}, {"busca", 1080, 700},
               {"consulta-preco", 1080, 700}, {"pagamento", 1040, 680}, {"recibo", 980, 740},
               {"sangria", 600, 470},        {"fechamento", 820, 74 * 6 + 300}, {"caixa-livre-depois", 1366, 768}};
  for (const auto& sh : shots) {
    const QImage img(folder + QString::fromLatin1(sh.name) + QStringLiteral(".png"));
    ASSERT_FALSE(img.isNull()) << sh.name;
    EXPECT_EQ(img.size(), QSize(sh.w, sh.h)) << sh.name;
  }
  // The dark sale screen and its light twin differ where the cards are.
  const QImage dark(folder + QStringLiteral("venda.png")), light(folder + QStringLiteral("venda-claro.png"));
  EXPECT_LT(qGray(dark.pixel(40, 300)), qGray(light.pixel(40, 300)));
  // A second run cancels the sale the first left open and reuses the register.
  const int64_t caixa = form.Sale().CaixaId();
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from venda where caixa_id = :c and status = 'finalizada'"),
                        {V(caixa)}, -1),
            1);
  const QString keep = TestOutputDir(QStringLiteral("pdv-tour"));
  for (const auto& sh : shots) {
    QFile::remove(keep + QLatin1Char('/') + QString::fromLatin1(sh.name) + QStringLiteral(".png"));
    QFile::copy(folder + QString::fromLatin1(sh.name) + QStringLiteral(".png"),
                keep + QLatin1Char('/') + QString::fromLatin1(sh.name) + QStringLiteral(".png"));
  }
}

}  // namespace

TEST_F(PdvScreenDb, TheLoginSaysAWrongPasswordOnceAndDialogsSitMidScreen) {
  QWidget owner;
  owner.setGeometry(100, 50, 1366, 768);
  owner.show();
  TPdvLoginDialog dlg(&owner, QStringLiteral("Loja"), QStringLiteral("caixa"));
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  EXPECT_LE((dlg.geometry().center() - owner.geometry().center()).manhattanLength(), 2) << "over its full-screen owner";
  const QImage before = dlg.grab().toImage();
  dlg.Confirm();  // no password: refused
  EXPECT_EQ(dlg.Error(), QStringLiteral("Usuário ou senha inválidos"));
  const QImage after = dlg.grab().toImage();
  // The message shows in the form; the frame's banner strip stays unpainted.
  const QRect strip(420, dlg.height() - 116, dlg.width() - 460, 34);
  for (int x = strip.left(); x <= strip.right(); x += 13)
    EXPECT_EQ(after.pixel(x, strip.center().y()), before.pixel(x, strip.center().y())) << x;
  EXPECT_NE(after.pixel(600, 382), before.pixel(600, 382)) << "the message box under the fields";

  // An owner that is not shown (or smaller than the dialog) gives the screen's middle.
  QWidget hidden;
  TPdvAskDialog ask(&hidden, 560, 330, QStringLiteral("Abertura de caixa"), QString());
  ask.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&ask));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_LE(std::abs(ask.geometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(ask.geometry().center().y() - screen.center().y()), 1);
}

// The till on the screens shops have: at 1024×768, 1366×768 and 1920×1080 no
// text is drawn wider than the box laid out for it (the back office's text-fit
// check), the F-key bar is whole on screen, and the station line keeps its
// alert however little room the header leaves it.
TEST_F(PdvScreenDb, TheTillFitsFrom1024x768Up) {
  TPdvMainForm form;
  form.resize(1024, 768);
  TPdvKeyScript s(&form);
  LogIn(s, QStringLiteral("caixa"), QStringLiteral("caixa123"));
  Scan(s, QStringLiteral("7891000100103"));
  Scan(s, QStringLiteral("7892000300029"));  // "Camiseta básica algodão M Preto"
  Scan(s, QStringLiteral("3*7891000100127"));
  form.show();
  ASSERT_TRUE(s.Run(30000)) << "parou em: " << s.Stuck().toStdString();

  struct Reset {
    ~Reset() {
      SetTextOverflowProbe({});
      PdvSyncSetAtiva(false);
      PdvSyncSetStatus(false, 0, {});
      PdvSyncSetRecusados(0, {});
      PdvSyncSetReenviadas(-1);
    }
  } reset;
  // The longest station line there is: no server, things to send, notes pending and records refused.
  PdvSyncSetAtiva(true);
  PdvSyncSetStatus(false, 12, QStringLiteral("sem rota"));
  PdvSyncSetNotas(3);
  PdvSyncSetRecusados(2, QStringLiteral("FK"));
  QString where;
  QStringList overflows, drawn;
  SetTextOverflowProbe([&](const QString& AText, const QRectF& ABox, qreal AWidth) {
    overflows << QStringLiteral("%1: \"%2\" %3 px em %4 px").arg(where, AText).arg(AWidth, 0, 'f', 1).arg(ABox.width(), 0, 'f', 1);
  });
  for (const QSize size : {QSize(1024, 768), QSize(1366, 768), QSize(1920, 1080)}) {
    where = QStringLiteral("%1×%2").arg(size.width()).arg(size.height());
    SCOPED_TRACE(where.toStdString());
    form.resize(size);
    QCoreApplication::processEvents();
    const QImage img = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    img.save(TestOutputDir(QStringLiteral("pdv-sizes")) + QStringLiteral("/venda-%1x%2.png").arg(size.width()).arg(size.height()));
    int rows = 0;
    const auto keys = TPdvMainForm::KeyBarLayout(size.width(), rows);
    ASSERT_EQ(keys.size(), 11u);
    EXPECT_EQ(keys.back().Key, QStringLiteral("Ctrl+T"));
    for (const auto& k : keys) {
      EXPECT_GE(k.Rect.left(), 0) << k.Key.toStdString();
      EXPECT_LE(k.Rect.right(), size.width() - 16) << k.Key.toStdString();
      EXPECT_LE(k.Rect.bottom(), TPdvMainForm::KeyBarHeight(size.width())) << k.Key.toStdString();
    }
    if (size.width() >= 1920) {
      EXPECT_EQ(rows, 1);
    }
    // The refusal is the alert the line must keep; it is drawn in the error colour.
    EXPECT_TRUE(ImageProbe::HasColour(img, QRectF(0, 40, size.width(), 22), ToQColor(PdvTokens().Error).rgb(), 24));
  }
  EXPECT_TRUE(overflows.isEmpty()) << qPrintable(overflows.join(QLatin1Char('\n')));
}

// Every dialog of the till on a 1024×768 and a 1366×768 screen: it lies inside
// the window, and no text in it is drawn wider than its box.
TEST_F(PdvScreenDb, TheTillsDialogsFitFrom1024x768Up) {
  TPdvMainForm form;
  form.resize(1024, 768);
  TPdvKeyScript s(&form);
  struct Reset {
    ~Reset() { SetTextOverflowProbe({}); }
  } reset;
  QString where;
  QStringList overflows, outside, seen;
  SetTextOverflowProbe([&](const QString& AText, const QRectF& ABox, qreal AWidth) {
    overflows << QStringLiteral("%1: \"%2\" %3 px em %4 px").arg(where, AText).arg(AWidth, 0, 'f', 1).arg(ABox.width(), 0, 'f', 1);
  });
  const QString dir = TestOutputDir(QStringLiteral("pdv-sizes"));
  auto look = [&](const QString& name) {
    s.Do([&, name] {
      auto* d = s.Top<TPdvDialog>();
      where = QStringLiteral("%1 em %2×%3").arg(name).arg(form.width()).arg(form.height());
      if (!d) {
        outside << where + QStringLiteral(": não abriu");
        return;
      }
      seen << where;
      if (!form.geometry().contains(d->geometry()))
        outside << QStringLiteral("%1: %2,%3 %4×%5").arg(where).arg(d->x()).arg(d->y()).arg(d->width()).arg(d->height());
      const QImage img = d->grab().toImage();
      if (form.width() == 1024) img.save(dir + QStringLiteral("/dialogo-%1.png").arg(name));
    });
  };
  const QSize sizes[] = {QSize(1366, 768), QSize(1024, 768)};
  s.WaitFor<TPdvLoginDialog>();
  look(QStringLiteral("login"));
  LogIn(s, QStringLiteral("caixa"), QStringLiteral("caixa123"));
  for (const QSize size : sizes) {
    s.Do([&form, size] { form.resize(size); });
    s.Key(Qt::Key_F12).WaitFor<TPdvClosingDialog>();
    look(QStringLiteral("fechamento"));
    s.Key(Qt::Key_Escape).WaitMain();
  }
  Scan(s, QStringLiteral("7892000300029"));  // "Camiseta básica algodão M Preto"
  Scan(s, QStringLiteral("3*7891000100127"));
  for (const QSize size : sizes) {
    s.Do([&form, size] { form.resize(size); });
    s.Key(Qt::Key_F4).WaitFor<TPdvSearchDialog>().Type(QStringLiteral("camiseta"));
    look(QStringLiteral("busca"));
    s.Key(Qt::Key_Escape).WaitMain();
    s.Key(Qt::Key_F5).WaitFor<TPdvSearchDialog>();
    look(QStringLiteral("consulta-preco"));
    s.Key(Qt::Key_Escape).WaitMain();
    const struct {
      int key;
      const char* name;
    } asks[] = {{Qt::Key_F2, "cpf"}, {Qt::Key_F3, "quantidade"}, {Qt::Key_F7, "desconto"}};
    for (const auto& a : asks) {
      s.Key(a.key).WaitFor<TPdvAskDialog>();
      look(QString::fromLatin1(a.name));
      s.Key(Qt::Key_Escape).WaitMain();
    }
    s.Key(Qt::Key_F6).WaitFor<TPdvAskDialog>();
    look(QStringLiteral("cancelar-item"));
    s.Key(Qt::Key_Return).WaitFor<TPdvSupervisorDialog>();
    look(QStringLiteral("gerente"));
    s.Key(Qt::Key_Escape).WaitMain();
    s.Key(Qt::Key_F8).WaitFor<TPdvDialog>();
    look(QStringLiteral("cancelar-venda"));
    s.Key(Qt::Key_Escape).WaitMain();
    s.Key(Qt::Key_F9).WaitFor<TPdvCashMoveDialog>();
    look(QStringLiteral("sangria"));
    s.Key(Qt::Key_Escape).WaitMain();
    s.Key(Qt::Key_F10).WaitFor<TPdvPaymentDialog>();
    look(QStringLiteral("pagamento"));
    s.Key(Qt::Key_1);
    look(QStringLiteral("pagamento-valor"));
    s.Key(Qt::Key_Escape).Key(Qt::Key_Escape).WaitMain();
  }
  // Paid in cash at 1024×768: the receipt.
  s.Key(Qt::Key_F10).WaitFor<TPdvPaymentDialog>().Key(Qt::Key_1).Key(Qt::Key_Return).Key(Qt::Key_Return);
  s.WaitFor<TPdvReceiptDialog>();
  look(QStringLiteral("recibo"));
  s.Key(Qt::Key_Return).WaitMain();
  form.show();
  ASSERT_TRUE(s.Run(60000)) << "parou em: " << s.Stuck().toStdString();
  EXPECT_EQ(seen.size(), 1 + 2 * 12 + 1) << qPrintable(seen.join(QLatin1Char('\n')));
  EXPECT_TRUE(outside.isEmpty()) << qPrintable(outside.join(QLatin1Char('\n')));
  EXPECT_TRUE(overflows.isEmpty()) << qPrintable(overflows.join(QLatin1Char('\n')));
}

TEST(PdvStationLine, TheAlertIsNeverThePartThatGoes) {
  TPdvSyncStatus st;
  st.Ativa = true;
  st.Online = true;
  st.Pendentes = 12;
  st.NotasPendentes = 3;
  st.Recusados = 2;
  bool alert = false;
  const QString full = PdvSyncStationLine(7, st, alert);
  const QString refusal = full.section(QStringLiteral(" · "), -1);
  const QFont font = PdvFont(13, 500);
  for (qreal width : {2000.0, 420.0, 300.0, 240.0}) {
    SCOPED_TRACE(width);
    const QString shown = PdvFitStationLine(7, st, alert, font, width);
    EXPECT_TRUE(alert);
    EXPECT_LE(MeasureText(shown, font), width);
    if (MeasureText(refusal, font) <= width) {
      EXPECT_TRUE(shown.endsWith(refusal)) << shown.toStdString();
    }
    if (width == 2000.0) {
      EXPECT_EQ(shown, full);
    }
    EXPECT_FALSE(shown.endsWith(QStringLiteral("…")) && MeasureText(refusal, font) <= width);
  }
  // Offline: "no server" stays, the quiet parts go first.
  st.Online = false;
  st.Recusados = 0;
  const QString offline = PdvSyncStationLine(7, st, alert).section(QStringLiteral(" · "), 2, 2);
  const QString shown = PdvFitStationLine(7, st, alert, font, 200);
  EXPECT_TRUE(shown.contains(offline)) << shown.toStdString();
  // A restored server caught up again is told before the quiet parts too.
  st.Online = true;
  st.Reenviadas = 3;
  const QString restored = PdvSyncStationLine(7, st, alert).section(QStringLiteral(" · "), -1);
  EXPECT_EQ(restored, QStringLiteral("servidor restaurado: 3 vendas reenviadas"));
  EXPECT_TRUE(PdvFitStationLine(7, st, alert, font, 300).endsWith(restored));
  EXPECT_FALSE(alert);
}

namespace {

// The contrast of the text drawn in ABox, read from the pixels: the background
// along the box's top and bottom rows, the text as the pixel that stands out
// most from it; the worst pairing of the two.
float TextContrastIn(const QImage& AImage, const QRectF& ABox) {
  const QRect box = ABox.toAlignedRect().intersected(AImage.rect());
  std::vector<QRgb> back;
  for (int x = box.left(); x <= box.right(); ++x) {
    back.push_back(AImage.pixel(x, box.top()) | 0xFF000000u);
    back.push_back(AImage.pixel(x, box.bottom()) | 0xFF000000u);
  }
  if (back.empty()) return 0;
  std::sort(back.begin(), back.end(), [](QRgb a, QRgb b) { return qGray(a) < qGray(b); });
  const QRgb ref = back[back.size() / 2];
  QRgb text = ref;
  float best = 1;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) {
      const QRgb c = AImage.pixel(x, y) | 0xFF000000u;
      if (const float r = ContrastRatio(c, ref); r > best) {
        best = r;
        text = c;
      }
    }
  float worst = 21;
  for (QRgb b : back) worst = std::min(worst, ContrastRatio(text, b));
  return worst;
}

// Products priced for the largest amounts a shop types: 9 × R$ 100.000,00 and one
// of R$ 99.999,99 make R$ 999.999,99; 60 × R$ 21,50 make R$ 1.290,00.
void AddPricedProducts() {
  DbExec(QStringLiteral("insert into produto (codigo, descricao, unidade, preco_venda, controla_estoque) "
                        "select v.codigo, v.descricao, 'UN', v.preco, false from (values "
                        "('990001', 'Gerador industrial trifásico', 100000.00), "
                        "('990002', 'Painel solar completo', 99999.99), "
                        "('990003', 'Fardo de água mineral', 21.50)) v (codigo, descricao, preco) "
                        "where not exists (select 1 from produto p where p.codigo = v.codigo)"));
}

void Ring(TPdvSale& ASale, const QString& ACode) {
  bool needWeight = false;
  TPdvProduto prod;
  ASale.AddCode(ACode, Money(), needWeight, prod);
}

struct LookBack {
  ~LookBack() {
    ApplyDefaultLook(false);
    SetTextOverflowProbe({});
  }
};

}  // namespace

// The big amounts of the sale screen, light and dark, on the screens shops have:
// the total to pay and the last item's total keep every digit inside their cards
// (the type gives way), the last item's quantity line and its total never meet,
// and every one of them reads at 4.5:1 on what is behind it.
TEST_F(PdvScreenDb, TheBigAmountsFitTheirCardsAndRead) {
  AddPricedProducts();
  ASSERT_TRUE(TErpSession::Login(QStringLiteral("caixa"), QStringLiteral("caixa123")));
  LookBack lookBack;
  TPdvMainForm form;
  form.resize(1024, 768);
  TPdvSale& sale = form.Sale();
  if (!sale.LoadCaixa()) sale.AbrirCaixa(TErpSession::User.Id, M("150"));
  sale.NovaVenda();
  QString where;
  QStringList overflows, faults;
  SetTextOverflowProbe([&](const QString& AText, const QRectF& ABox, qreal AWidth) {
    overflows << QStringLiteral("%1: \"%2\" %3 px em %4 px").arg(where, AText).arg(AWidth, 0, 'f', 1).arg(ABox.width(), 0, 'f', 1);
  });
  const struct {
    const char* name;
    std::vector<const char*> codes;
    const char* total;
    const char* line;
  } sales[] = {
      {"60x21,50", {"60*990003"}, "R$ 1.290,00", "R$ 1.290,00"},
      {"999.999,99", {"9*990001", "990002"}, "R$ 999.999,99", "R$ 99.999,99"},
  };
  const QSize sizes[] = {QSize(1024, 768), QSize(1366, 768), QSize(1440, 900)};
  for (const auto& v : sales) {
    if (sale.HasVenda()) sale.CancelVenda(0);
    sale.NovaVenda();
    for (const char* code : v.codes) Ring(sale, QString::fromLatin1(code));
    ASSERT_EQ(FormatMoney(sale.Total()), QString::fromUtf8(v.total));
    ASSERT_EQ(FormatMoney(sale.Items().back().Total), QString::fromUtf8(v.line));
    for (const bool dark : {false, true}) {
      ApplyDefaultLook(dark);
      for (const QSize size : sizes) {
        where = QStringLiteral("%1 %2×%3 %4").arg(QString::fromLatin1(v.name)).arg(size.width()).arg(size.height())
                    .arg(dark ? QStringLiteral("escuro") : QStringLiteral("claro"));
        form.resize(size);
        // Rendered without showing: a shown window would start its login.
        const QImage img = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
        img.save(TestOutputDir(QStringLiteral("pdv-valores")) + u'/' + QString(where).replace(u' ', u'-') +
                 QStringLiteral(".png"));
        const TPdvMainForm::TLayout l = form.Layout(form.size());
        // The total to pay, in the card's text box.
        const QRectF totalBox(QPointF(l.Total.left() + 26, l.Total.top() + 44),
                              QPointF(l.Total.right() - 26, l.Total.bottom() - 12));
        if (const float r = TextContrastIn(img, totalBox); r < 4.5f)
          faults << QStringLiteral("%1: total a pagar a %2:1").arg(where).arg(r, 0, 'f', 2);
        // The last item's bottom line, as painted.
        const TPdvItem& it = sale.Items().back();
        const QRectF row = PdvLastItemRow(l.LastItem);
        const TPdvAmountLine line = PdvLastItemLine(
            FormatQty(it.Quantidade) + QLatin1Char(' ') + it.Unidade + QStringLiteral("  ×  ") + FormatMoney(it.PrecoUnit),
            FormatMoney(it.Total), row);
        if (line.QtyBox.intersects(line.TotalBox) || !l.LastItem.contains(line.TotalBox) ||
            !l.LastItem.contains(line.QtyBox))
          faults << QStringLiteral("%1: quantidade e total do último item se tocam").arg(where);
        if (line.QtyText.endsWith(QStringLiteral("…")))
          faults << QStringLiteral("%1: \"%2\" cortado").arg(where, line.QtyText);
        for (const QRectF& b : {line.QtyBox, line.TotalBox})
          if (const float r = TextContrastIn(img, b); r < 4.5f)
            faults << QStringLiteral("%1: último item a %2:1").arg(where).arg(r, 0, 'f', 2);
      }
    }
  }
  EXPECT_TRUE(overflows.isEmpty()) << qPrintable(overflows.join(QLatin1Char('\n')));
  EXPECT_TRUE(faults.isEmpty()) << qPrintable(faults.join(QLatin1Char('\n')));
  sale.CancelVenda(0);
}

// F7's instruction names the total; F12 during a sale says what to do first.
// Neither is cut at 1024, 1366 or 1440 wide, even with a total of R$ 999.999,99,
// and neither is the closing count that F12 opens once the sale is gone.
TEST_F(PdvScreenDb, TheDiscountAndClosingTextsAreWholeOnEveryScreen) {
  AddPricedProducts();
  TPdvMainForm form;
  form.resize(1024, 768);
  TPdvKeyScript s(&form);
  LookBack lookBack;
  QString where;
  QStringList overflows, faults;
  SetTextOverflowProbe([&](const QString& AText, const QRectF& ABox, qreal AWidth) {
    overflows << QStringLiteral("%1: \"%2\" %3 px em %4 px").arg(where, AText).arg(AWidth, 0, 'f', 1).arg(ABox.width(), 0, 'f', 1);
  });
  const QString dir = TestOutputDir(QStringLiteral("pdv-dialogos"));
  auto look = [&](const QString& name) {
    s.Do([&, name] {
      where = QStringLiteral("%1 em %2×%3").arg(name).arg(form.width()).arg(form.height());
      auto* d = s.Top<TPdvDialog>();
      if (!d) {
        faults << where + QStringLiteral(": não abriu");
        return;
      }
      const QImage img = d->grab().toImage();
      img.save(dir + QStringLiteral("/%1-%2.png").arg(name).arg(form.width()));
      if (!d->CutTexts().isEmpty()) faults << where + QStringLiteral(": cortou ") + d->CutTexts().join(QStringLiteral(" | "));
      if (!form.geometry().contains(d->geometry())) faults << where + QStringLiteral(": fora da janela");
      // Nothing of the frame runs into the first field.
      if (auto* in = d->FirstInput(); in && in->y() < 60 + 22 * (d->FlowTop() > 104 ? 2 : 1))
        faults << where + QStringLiteral(": campo sobre o subtítulo");
    });
  };
  const QSize sizes[] = {QSize(1024, 768), QSize(1366, 768), QSize(1440, 900)};
  LogIn(s, QStringLiteral("admin"), QStringLiteral("admin123"));
  Scan(s, QStringLiteral("9*990001"));
  Scan(s, QStringLiteral("990002"));
  for (const QSize size : sizes) {
    s.Do([&form, size] { form.resize(size); });
    s.Key(Qt::Key_F7).WaitFor<TPdvAskDialog>();
    look(QStringLiteral("desconto"));
    s.Key(Qt::Key_Escape).WaitMain();
    s.Key(Qt::Key_F12);
    s.Do([&, size] {
      where = QStringLiteral("aviso do F12 em %1×%2").arg(size.width()).arg(size.height());
      const QString warning = QStringLiteral("Termine (F10) ou cancele (F8) a venda antes de fechar o caixa.");
      if (form.Msg() != warning) faults << where + QStringLiteral(": ") + form.Msg();
      const QStringList lines = TPdvMainForm::MsgLines(form.Msg(), form.Layout(form.size()).Code.width() - 44);
      if (lines.join(QLatin1Char(' ')) != warning) faults << where + QStringLiteral(": ") + lines.join(QLatin1Char('|'));
      const QImage img = form.grab().toImage();
      img.save(dir + QStringLiteral("/aviso-f12-%1.png").arg(size.width()));
    });
  }
  // The sale goes (a manager at the till authorises himself); F12 opens the count.
  s.Key(Qt::Key_F8).WaitFor<TPdvDialog>().Key(Qt::Key_Return).WaitMain();
  for (const QSize size : sizes) {
    s.Do([&form, size] { form.resize(size); });
    s.Key(Qt::Key_F12).WaitFor<TPdvClosingDialog>();
    look(QStringLiteral("fechamento"));
    s.Key(Qt::Key_Escape).WaitMain();
  }
  form.show();
  ASSERT_TRUE(s.Run(60000)) << "parou em: " << s.Stuck().toStdString();
  EXPECT_TRUE(overflows.isEmpty()) << qPrintable(overflows.join(QLatin1Char('\n')));
  EXPECT_TRUE(faults.isEmpty()) << qPrintable(faults.join(QLatin1Char('\n')));
}

// Instalments read as the sale writes its receivables: equal ones as one group,
// a different last one named on its own; one instalment says nothing.
TEST(PdvParcelas, TheInstalmentsReadAsTheyAreWritten) {
  const struct {
    const char* valor;
    int parcelas;
    const char* texto;
    const char* linha;
  } cases[] = {
      {"90.00", 3, "3 de R$ 30,00", "Cartão de crédito · 3 de R$ 30,00"},
      {"91.70", 3, "2 de R$ 30,57 e 1 de R$ 30,56", "Cartão de crédito · 2 de R$ 30,57 e 1 de R$ 30,56"},
      {"80.00", 3, "2 de R$ 26,67 e 1 de R$ 26,66", "Cartão de crédito · 2 de R$ 26,67 e 1 de R$ 26,66"},
      {"100.01", 2, "1 de R$ 50,00 e 1 de R$ 50,01", "Cartão de crédito · 1 de R$ 50,00 e 1 de R$ 50,01"},
      {"0.02", 3, "2 de R$ 0,01 e 1 de R$ 0,00", "Cartão de crédito · 2 de R$ 0,01 e 1 de R$ 0,00"},
      {"91.70", 1, "1 de R$ 91,70", "Cartão de crédito"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.valor) + " em " + std::to_string(c.parcelas));
    const Money valor = M(c.valor);
    const std::vector<Money> parcelas = PdvParcelas(valor, c.parcelas);
    ASSERT_EQ(int(parcelas.size()), c.parcelas);
    Money soma;
    for (Money p : parcelas) soma += p;
    EXPECT_EQ(soma, valor);
    EXPECT_EQ(PdvParcelasTexto(valor, c.parcelas), QString::fromUtf8(c.texto));
    TPdvPagamento pg;
    pg.Nome = QStringLiteral("Cartão de crédito");
    pg.Valor = valor;
    pg.Parcelas = c.parcelas;
    EXPECT_EQ(TPdvPaymentDialog::PagamentoTexto(pg), QString::fromUtf8(c.linha));
  }
  TPdvPagamento vale;
  vale.Nome = QStringLiteral("Vale-troca");
  vale.Valor = M("30");
  vale.ValeCodigo = QStringLiteral("VT-0001");
  EXPECT_EQ(TPdvPaymentDialog::PagamentoTexto(vale), QStringLiteral("Vale-troca · VT-0001"));
}

// The instalment prompt opens over the payment: the payment darkens behind it, and
// its total stays in view. Paid in full, the remaining amount turns to the paid colour.
TEST_F(PdvScreenDb, TheInstalmentPromptDimsThePaymentAndLeavesItsTotalInView) {
  LookBack lookBack;
  TPdvMainForm form;
  form.resize(1024, 768);
  TPdvKeyScript s(&form);
  QStringList faults;
  QString linha;
  const QString dir = TestOutputDir(QStringLiteral("pdv-dialogos"));
  LogIn(s, QStringLiteral("caixa"), QStringLiteral("caixa123"));
  Scan(s, QStringLiteral("7891000100103"));  // 5,49
  Scan(s, QStringLiteral("7892000300029"));  // 49,90: 55,39 in all
  auto restRow = [](TPdvPaymentDialog* pay) {
    const QRectF panel = pay->TotalPanel();
    return QRectF(QPointF(panel.left(), panel.top() + 178), QPointF(panel.right(), panel.top() + 218));
  };
  const QSize sizes[] = {QSize(1024, 768), QSize(1366, 768)};
  for (const QSize size : sizes) {
    s.Do([&form, size] { form.resize(size); });
    s.Key(Qt::Key_F10).WaitFor<TPdvPaymentDialog>();
    s.Do([&] {
      auto* pay = s.Top<TPdvPaymentDialog>();
      const QImage img = pay->grab().toImage();
      if (!ImageProbe::HasColour(img, restRow(pay), ToQColor(PdvTokens().Warning).rgb(), 24))
        faults << QStringLiteral("restante em aberto sem a cor de alerta");
    });
    s.Key(Qt::Key_3).WaitFor<TPdvAskDialog>(QStringLiteral("parcelas"));  // the credit card asks for its instalments
    s.Do([&, size] {
      const QString where = QStringLiteral("%1×%2: ").arg(size.width()).arg(size.height());
      auto* ask = s.Top<TPdvAskDialog>();
      auto* pay = dynamic_cast<TPdvPaymentDialog*>(ask->Beneath());
      if (!pay) {
        faults << where + QStringLiteral("parcelas fora do pagamento");
        return;
      }
      if (!pay->Dimmed()) faults << where + QStringLiteral("pagamento sem escurecer");
      if (!form.Dim()) faults << where + QStringLiteral("venda sem escurecer");
      if (ask->geometry().intersects(pay->KeepVisible()))
        faults << where + QStringLiteral("parcelas sobre o total do pagamento");
      if (!form.geometry().contains(ask->geometry())) faults << where + QStringLiteral("parcelas fora da janela");
      // As painted: the total panel darkened under the veil, the input under it too.
      const QImage img = pay->grab().toImage();
      img.save(dir + QStringLiteral("/pagamento-sob-parcelas-%1.png").arg(size.width()));
      const QRgb veiled = ImageProbe::Over(PdvTokens().Primary, 0xFF000000u, 166 / 255.0);
      const QRectF panel = pay->TotalPanel().adjusted(20, 4, -20, -4);
      if (!ImageProbe::HasColour(img, panel, veiled, 6) || ImageProbe::HasColour(img, panel, ToQColor(PdvTokens().Primary).rgb(), 6))
        faults << where + QStringLiteral("total do pagamento sem o véu");
    });
    s.Type(QStringLiteral("3")).Key(Qt::Key_Return);
    s.When([&] { return s.Top<TPdvPaymentDialog>() && s.Top<TPdvPaymentDialog>()->Current() == 2; }, [] {},
           QStringLiteral("valor do cartão"));
    s.Do([&] {
      if (s.Top<TPdvPaymentDialog>()->Dimmed()) faults << QStringLiteral("pagamento ainda escuro");
    });
    s.Key(Qt::Key_Return);
    s.Do([&, size] {
      auto* pay = s.Top<TPdvPaymentDialog>();
      if (pay->Pagamentos().size() != 1 || pay->Restante() != Money()) {
        faults << QStringLiteral("pagamento não lançado: ") + pay->Error();
        return;
      }
      linha = TPdvPaymentDialog::PagamentoTexto(pay->Pagamentos()[0]);
      const QImage img = pay->grab().toImage();
      img.save(dir + QStringLiteral("/pagamento-pago-%1.png").arg(size.width()));
      const TUIColorTokens c = PdvTokens();
      if (!ImageProbe::HasColour(img, restRow(pay), ToQColor(c.Success).rgb(), 24) ||
          ImageProbe::HasColour(img, restRow(pay), ToQColor(c.Warning).rgb(), 24))
        faults << QStringLiteral("restante pago sem a cor de pago");
      if (const float r = TextContrastIn(img, restRow(pay)); r < 4.5f)
        faults << QStringLiteral("restante pago a %1:1").arg(r, 0, 'f', 2);
    });
    s.Key(Qt::Key_Escape).WaitMain();
  }
  form.show();
  ASSERT_TRUE(s.Run(60000)) << "parou em: " << s.Stuck().toStdString();
  EXPECT_TRUE(faults.isEmpty()) << qPrintable(faults.join(QLatin1Char('\n')));
  EXPECT_EQ(linha, QStringLiteral("Cartão de crédito · 2 de R$ 18,46 e 1 de R$ 18,47"));
}

// The manager's authorisation shows its keys and no more room than its fields,
// the refusal banner and the keys need.
TEST_F(PdvScreenDb, TheManagersAuthorisationIsCompactAndShowsItsKeys) {
  TPdvMainForm form;
  form.resize(1366, 768);
  TPdvKeyScript s(&form);
  QStringList faults;
  LogIn(s, QStringLiteral("caixa"), QStringLiteral("caixa123"));
  Scan(s, QStringLiteral("7891000100103"));
  s.Key(Qt::Key_F6).WaitFor<TPdvAskDialog>().Key(Qt::Key_Return);
  s.WaitFor<TPdvSupervisorDialog>().Type(QStringLiteral("admin")).Key(Qt::Key_Tab).Type(QStringLiteral("errada"));
  s.Key(Qt::Key_Return);
  s.Do([&] {
    auto* d = s.Top<TPdvSupervisorDialog>();
    const QImage img = d->grab().toImage();
    img.save(TestOutputDir(QStringLiteral("pdv-dialogos")) + QStringLiteral("/gerente.png"));
    const int h = d->height(), fieldsEnd = d->FPass->geometry().bottom() + 1;
    const QRectF banner(QPointF(28, h - 118), QPointF(d->width() - 28, h - 80));
    const QRectF hints(28, h - 56, 240, 28);
    if (d->Error().isEmpty()) faults << QStringLiteral("recusa sem mensagem");
    if (banner.top() < fieldsEnd + 14) faults << QStringLiteral("faixa de erro sobre a senha");
    // From the password field to the keys: the banner and its margins, no more.
    if (hints.top() - fieldsEnd > 38 + 2 * 28) faults << QStringLiteral("vão de %1 px").arg(hints.top() - fieldsEnd);
    const TUIColorTokens c = PdvTokens();
    if (!ImageProbe::HasColour(img, hints, ToQColor(c.Primary).rgb(), 6))
      faults << QStringLiteral("sem a tecla Enter");
    if (!ImageProbe::HasColour(img, hints.adjusted(110, 0, 0, 0), ToQColor(c.BGMuted).rgb(), 6))
      faults << QStringLiteral("sem a tecla Esc");
  });
  s.Key(Qt::Key_Escape).WaitMain();
  form.show();
  ASSERT_TRUE(s.Run(30000)) << "parou em: " << s.Stuck().toStdString();
  EXPECT_TRUE(faults.isEmpty()) << qPrintable(faults.join(QLatin1Char('\n')));
}

// A salesperson is turned away by the till's own dialog, and is not left
// logged in behind it: the login comes back for somebody else.
TEST_F(PdvScreenDb, ASalespersonIsTurnedAwayByTheTillsOwnDialog) {
  DbExec(QStringLiteral("update usuario set senha_hash = :h where login = 'ana'"),
         {TErpSession::PasswordHash(QStringLiteral("ana"), QStringLiteral("ana-vende1"))});
  TPdvMainForm form;
  form.resize(1024, 768);
  TPdvKeyScript s(&form);
  QStringList seen;
  s.WaitFor<TPdvLoginDialog>(QStringLiteral("login"))
      .Type(QStringLiteral("ana"))
      .Key(Qt::Key_Tab)
      .Type(QStringLiteral("ana-vende1"))
      .Key(Qt::Key_Return);
  s.When(
       [&] {
         auto* d = s.Top<TPdvDialog>();
         return d && !dynamic_cast<TPdvLoginDialog*>(d);
       },
       [&] {
         auto* d = s.Top<TPdvDialog>();
         seen << d->Title() << d->Subtitle() << QString::number(TErpSession::User.Id);
         if (!d->CutTexts().isEmpty()) seen << QStringLiteral("cortado");
       },
       QStringLiteral("recusa"))
      .Key(Qt::Key_Return);
  s.WaitFor<TPdvLoginDialog>(QStringLiteral("login de novo")).Key(Qt::Key_Escape);
  form.show();
  ASSERT_TRUE(s.Run(30000)) << "parou em: " << s.Stuck().toStdString();
  EXPECT_EQ(seen, (QStringList{QStringLiteral("Este usuário não opera o caixa"),
                               QStringLiteral("Entre com um operador de caixa ou gerente."), QStringLiteral("0")}));
  EXPECT_FALSE(form.isVisible());
}
