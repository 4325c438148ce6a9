/*
 * Runs the administrator's pages for company, fiscal settings and users as real widgets against
 * the test database, and checks both what they show and what they store. A shared fixture signs in
 * an administrator, records toasts and puts back the process-wide configuration and session, which
 * the tests change freely. Most tests follow one path: set columns by SQL, open a page, act on it,
 * then read the table, the session or the last error. Some bring in outside parts: a local HTTP
 * server for the export, a local authority for a signed note, and a second connection for a race
 * between stations. The last two build the pages through the global page registry, which they
 * clear before and after.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTest>
#include <QFile>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.Local.h"
#include "Erp.Lojaflux.h"
#include "Erp.Session.h"
#include "FakeHttpServer.h"
#include "FiscalTestSupport.h"
#include "Nimbo.Configuracoes.h"
#include "Nimbo.Gestao.Financeiro.h"
#include "Nimbo.Gestao.Fiscal.h"
#include "Nimbo.Dashboard.h"
#include "Nimbo.Main.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Placeholder.h"
#include "SefazClient.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "UI.CommandPalette.h"
#include "UI.Input.h"
#include "UI.Stat.h"
#include "UI.Labels.h"
#include "UI.Select.h"
#include "UI.Sidebar.h"
#include "UI.Toast.h"
#include "UI.Toggle.h"

namespace {

// Gives bound ids the qlonglong type explicitly, since int64_t is long on LP64 platforms and
// QVariant tells the two apart.
QVariant CfgV(int64_t AId) { return QVariant::fromValue<qlonglong>(AId); }

// Tests may overwrite ErpConfig() and the session company without cleaning up, because both are
// copied in SetUp and written back in TearDown. Changes to database rows are not covered by that,
// so tests reset the columns that matter to others themselves.
class Configuracoes : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The copies have to be taken before anything in the test body runs, as both sources are
    // single objects shared by the whole process.
    FSavedConfig = ErpConfig();
    FSavedEmpresa = TErpSession::Empresa;
    TErpSession::User = {};
    // Takes the first active administrator by id. The fallback 0 means there is none, and then one
    // is inserted, so the session user is a real row that sales and the user page can refer to.
    TErpSession::User.Id = DbScalarInt("select id from usuario where perfil = 'admin' and ativo order by id limit 1", {}, 0);
    if (TErpSession::User.Id == 0)
      TErpSession::User.Id = DbScalarInt(
          "insert into usuario (nome, login, perfil) values ('Dona', 'dona', 'admin') returning id", {}, 0);
    TErpSession::User.Perfil = "admin";
    ScreenTestMode = true;  // confirmations and message dialogs answer themselves
    LastErrorText.clear();
    Toasts.clear();
    // The listener is registered under the fixture's address and captures it, so TearDown removes
    // it before the object goes away.
    TUIToastManager::AddShowListener(this, [this](const QString& m, TUIToastTone) { Toasts << m; });
  }
  void TearDown() override {
    TUIToastManager::RemoveShowListener(this);
    ScreenTestMode = false;
    ReloadModulesHook = nullptr;
    ErpConfig() = FSavedConfig;
    TErpSession::Empresa = FSavedEmpresa;
    TErpSession::User = {};
    DbTest::TearDown();
  }
  template <class T>
  static std::unique_ptr<T> Shown(T* APage) {
    // Takes ownership of the page and runs the pending events, so that work queued by showing it
    // is done before the test looks at it. The fixed size gives the layout the same room in each
    // test.
    std::unique_ptr<T> p(APage);
    p->resize(1200, 800);
    p->show();
    QCoreApplication::processEvents();
    return p;
  }

  QStringList Toasts;
  TErpConfig FSavedConfig;
  TErpEmpresa FSavedEmpresa;
};
// The three empty classes give each page its own suite name, so one area can be run by filter,
// while the setup stays the same.
class ConfigEmpresa : public Configuracoes {};
class ConfigFiscal : public Configuracoes {};
class ConfigUsuarios : public Configuracoes {};

}  // namespace

TEST_F(ConfigEmpresa, ModulesAreReadWithDelimitersPresetsWaitForTheSaveAndTheSaveReloadsEverything) {
  // "grade_extra" is not "grade": only whole keys switch a toggle on.
  DbExec("update empresa set modulos = '{grade_extra,lote,crediario}', nicho = 'geral'");
  int reloads = 0;
  // Counts the reloads in place of the real one. TearDown clears the hook, which holds a reference
  // to this local.
  ReloadModulesHook = [&] { ++reloads; };
  auto page = Shown(TEmpresaFicha::CreateFicha<TEmpresaPage>(nullptr, EmpresaEntity()));
  ASSERT_TRUE(page->Editing());
  EXPECT_EQ(page->ModulosMarcados(), "lote,crediario");
  EXPECT_FALSE(page->Dirty());

  page->AplicarPreset(1);  // Supermercado
  // The marks are replaced, not added to: crediario was on and is off after the preset. The list
  // follows the order of the toggles, so it can be compared as one string.
  EXPECT_EQ(page->ModulosMarcados(), "balanca,promocao,lote");
  EXPECT_EQ(page->GetValue("nicho").toString(), "supermercado");
  EXPECT_TRUE(page->Dirty());
  EXPECT_EQ(Toasts.last(), QString::fromUtf8("Supermercado: módulos ajustados. Salve para aplicar."));
  // The table still holds the old list, including the unknown key grade_extra, because the preset
  // changes the form alone until Save.
  EXPECT_EQ(DbScalarStr("select array_to_string(modulos, ',') from empresa"), "grade_extra,lote,crediario");

  // A tab activation while unsaved keeps the edits.
  page->Activated();
  EXPECT_EQ(page->ModulosMarcados(), "balanca,promocao,lote");

  page->SetValue("razao_social", QStringLiteral("Mercadinho Bom Preço Ltda"));
  ASSERT_TRUE(page->Save());
  // The save writes the list shown by the toggles, so grade_extra, which has no toggle, is gone
  // from the column.
  EXPECT_EQ(DbScalarStr("select array_to_string(modulos, ',') || '/' || nicho from empresa"),
            "balanca,promocao,lote/supermercado");
  EXPECT_EQ(TErpSession::Empresa.RazaoSocial, QString::fromUtf8("Mercadinho Bom Preço Ltda"));
  EXPECT_TRUE(TErpSession::Empresa.HasModule("balanca"));
  EXPECT_TRUE(Toasts.contains(QString::fromUtf8("Módulos aplicados.")));
  EXPECT_EQ(reloads, 0);  // queued: after the save's own handling
  QCoreApplication::processEvents();
  EXPECT_EQ(reloads, 1);

  // Every toggle off stores an empty list.
  for (int i = 0; i < 8; ++i) page->Toggle(i)->SetChecked(false);
  ASSERT_TRUE(page->Save());
  // cardinality() gives 0 for an empty array, and the fallback -1 keeps a missing row from passing
  // for one.
  EXPECT_EQ(DbScalarInt("select cardinality(modulos) from empresa", {}, -1), 0);
  EXPECT_TRUE(TErpSession::Empresa.Modulos.isEmpty());
}

// A new store names itself on the company page: the window and the side menu
// say the new name as soon as it is saved, not at the next login.
TEST_F(ConfigEmpresa, SavingTheCompanyRenamesTheWindowAndTheSideMenuAtOnce) {
  // The registry is global, so it is emptied before the shell and settings pages are registered,
  // and again at the end for the next test.
  ClearPageRegistry();
  RegisterShellPages();
  RegisterConfiguracoesPages();
  DbExec("update empresa set razao_social = 'Minha empresa', nome_fantasia = null");
  // The company was changed by plain SQL, which the session does not notice. Without loading it
  // again the window would open with the old name.
  TErpSession::LoadEmpresa();
  {
    // The window lives in an inner block so that it and its pages are destroyed before the
    // registry is cleared.
    TFrmMain w;
    w.resize(1366, 768);
    w.show();
    // With no trade name the title falls back to the legal name. Once nome_fantasia is filled
    // below, it takes precedence over razao_social in both title and side menu.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Lojaflux — Minha empresa"));
    w.NavigateTo(QStringLiteral("empresa"));
    auto* page = dynamic_cast<TEmpresaPage*>(w.ActivePage());
    ASSERT_NE(page, nullptr);
    page->SetValue("razao_social", QStringLiteral("Rosa Aviamentos Ltda"));
    page->SetValue("nome_fantasia", QStringLiteral("Armarinho da Rosa"));
    int ctrlS = Qt::Key_S;
    // Saving goes through the shortcut here and not through Save(), so the key handling of the
    // page is covered too.
    EXPECT_TRUE(page->HandleShortcut(ctrlS, Qt::ControlModifier));
    // Work that the save leaves in the event queue has to run before the title and the menu are
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Lojaflux — Armarinho da Rosa"));
    EXPECT_EQ(w.Sidebar()->Subtitle(), QStringLiteral("Armarinho da Rosa"));
  }
  ClearPageRegistry();
}

TEST_F(ConfigEmpresa, OtherComputersLineShowsTheCodeMaskedOnlyOnTheDatabaseComputerAndTheExportStatus) {
  const QString secret = QStringLiteral("senha-do-banco-8472");
  // The installation code shown on the page is the database password, which is why the test looks
  // for it in the caption and in the input separately.
  ErpConfig().DbPassword = secret;
  DbExec("delete from sync_cursor where nome = 'lojaflux'");
  DbExec("insert into sync_cursor (nome, erro) values ('lojaflux', 'chave recusada (401)')");
  struct Case {
    const char* Host;
    bool Shown;
  };
  for (const Case& c : {Case{"LocalHost", true}, Case{"127.0.0.1", true}, Case{"10.0.0.5", false}, Case{"127.0.0.2", false}}) {
    SCOPED_TRACE(c.Host);
    ErpConfig().DbHost = QString::fromLatin1(c.Host);
    // A new page is built for each host, so that none carries over what it showed for the host
    // before.
    auto page = Shown(TEmpresaFicha::CreateFicha<TEmpresaPage>(nullptr, EmpresaEntity()));
    // isVisibleTo asks whether the widget would show if the page did, so the answer does not
    // depend on the state of the window around the page.
    EXPECT_EQ(page->InstalarLine()->isVisibleTo(page.get()), c.Shown);
    EXPECT_EQ(page->InstalarCodigo()->isVisibleTo(page.get()), c.Shown);
    EXPECT_FALSE(page->InstalarLine()->Caption().contains(secret));
    EXPECT_TRUE(page->InstalarLine()->Caption().startsWith(
        QString::fromUtf8("Outros computadores da loja: rode o instalador neles e escolha Caixa ou Retaguarda.")));
    // The code is there to reveal, hidden until asked.
    EXPECT_EQ(page->InstalarCodigo()->Value(), secret);
    EXPECT_TRUE(page->InstalarCodigo()->TextHidden());
    EXPECT_EQ(page->ExportStatus()->Caption(), "Lojaflux: chave recusada (401)");
  }
  DbExec("update sync_cursor set erro = null, atualizado_em = '2026-03-04 15:07' where nome = 'lojaflux'");
  auto page = Shown(TEmpresaFicha::CreateFicha<TEmpresaPage>(nullptr, EmpresaEntity()));
  // With erro null the line turns from the failure text to the time of the last export, written
  // day first.
  EXPECT_EQ(page->ExportStatus()->Caption(), QString::fromUtf8("Lojaflux: enviado até 04/03/2026 15:07"));
  DbExec("delete from sync_cursor where nome = 'lojaflux'");
}

TEST_F(ConfigEmpresa, SavingWakesTheExportAtOnce) {
  // Answers each request as a successful creation, so the export counts its rows as delivered and
  // can store its cursor.
  FakeHttpServer service([](const FakeHttpRequest&) {
    return FakeHttpResponse::Json(201, R"({"data":{"created":1,"failed":0,"errors":[]}})");
  });
  // The cursor row must be absent at the start, because its appearance is the signal that the
  // first run has finished.
  DbExec("delete from sync_cursor where nome = 'lojaflux'");
  DbExec("update empresa set lojaflux_ativo = true, lojaflux_url = :u, lojaflux_chave = 'chave-de-teste'",
         {service.BaseUrl() + "/"});
  // Searches the bodies received so far for a name, so the test does not depend on how the export
  // groups rows into requests.
  auto sentSoFar = [&](const QByteArray& AName) {
    for (const FakeHttpRequest& r : service.Requests())
      if (r.Body.contains(AName)) return true;
    return false;
  };
  DbExec("insert into pessoa (nome, cliente) values ('Cliente Antes Do Salvar', true)");
  // Stopping first makes sure that the thread started next is a new one, which reads the address
  // and key just stored.
  StopLojafluxThread();
  StartLojafluxThread();
  // A shared_ptr calls its deleter even for a null pointer, so this stops the thread on any way
  // out, including a failed ASSERT. It is declared after the server and therefore destroyed first,
  // which keeps the thread from calling a server that is gone.
  const std::shared_ptr<void> stop(nullptr, [](void*) { StopLojafluxThread(); });
  // Its first run ends with the cursor stored; then it sleeps for minutes.
  QDeadlineTimer first(30000);
  // The subselect is null while there is no cursor row, and coalesce turns that into '0'. The loop
  // ends when a stored xid replaces it or after 30 seconds.
  while (DbScalarStr("select coalesce((select xid::text from sync_cursor where nome = 'lojaflux'), '0')") == "0" &&
         !first.hasExpired())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(first.hasExpired()) << "the export never ran";

  // This row is added after the first run, while the thread sleeps. It can reach the server within
  // the 30 seconds below only if the save wakes the thread.
  DbExec("insert into pessoa (nome, cliente) values ('Cliente Depois Do Salvar', true)");
  auto page = Shown(TEmpresaFicha::CreateFicha<TEmpresaPage>(nullptr, EmpresaEntity()));
  page->SetValue("razao_social", QStringLiteral("Loja Que Exporta Ltda"));
  ASSERT_TRUE(page->Save());
  QDeadlineTimer deadline(30000);
  while (!sentSoFar("Cliente Depois Do Salvar") && !deadline.hasExpired())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(sentSoFar("Cliente Depois Do Salvar")) << "the save did not wake the export";
  DbExec("update empresa set lojaflux_ativo = false");
  DbExec("delete from sync_cursor where nome = 'lojaflux'");
}

namespace {

// Authorises whatever note arrives: it takes the access key from the request body and returns it
// with status 100, so the reply refers to the note that was sent.
FakeAuthority::Reply CfgAutoriza(const FakeAuthority::Request& r) {
  return {200, FakeAuthority::Autorizacao(FakeAuthority::KeyOf(r.body), 100, QStringLiteral("Autorizado o uso da NF-e"),
                                          QStringLiteral("135000000000042"))};
}

// A certificate without its private key: the same certificate exported alone.
QString CfgSemChave(const TestCertificate& ACert) {
  const QString path = ACert.dir + QStringLiteral("/sem-chave.pfx");
  // With -nokeys openssl writes a valid PKCS#12 file that holds the certificate alone. It opens
  // with the right password, so the refusal comes from the missing key and not from a wrong
  // password.
  const ToolResult r = RunTool(QStringLiteral("openssl"),
                               {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-nokeys"),
                                QStringLiteral("-in"), ACert.certPem, QStringLiteral("-out"), path,
                                QStringLiteral("-passout"), QStringLiteral("pass:") + ACert.password});
  // This has to be EXPECT, as ASSERT returns without a value and does not compile in a function
  // that returns a string.
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  return path;
}

}  // namespace

TEST_F(ConfigFiscal, CertificateImportGivesEachRefusalItsMessageAndAValidOneSignsNotes) {
  // Fills the company data used when the note is issued later on, and clears the three certificate
  // columns so that the refusals can be checked against null.
  DbExec("update empresa set cnpj = '12345678000195', ie = '111222333444', uf = 'SP', cidade = 'São Paulo', "
         "cod_municipio = 3550308, logradouro = 'Rua A', numero = '10', bairro = 'Centro', cep = '01001000', "
         "crt = 1, fiscal_modo = 'simulacao', fiscal_ambiente = 2, csc_id = '000001', "
         "csc_token = 'CSC-DE-TESTE-0123456789', certificado_pfx = null, certificado_titular = null, "
         "certificado_validade = null");
  ErpConfig().FiscalChave = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  const QString dir = TestOutputDir(QStringLiteral("config-certificados"));
  const TestCertificate valido = MakeTestCertificate(dir + QStringLiteral("/valido"), QStringLiteral("12345678000195"));
  // The argument -3 gives a certificate that has already expired. In the next one the last
  // argument, 10, moves the start of validity ten days ahead, which the expected message repeats
  // as today plus 10.
  const TestCertificate vencido =
      MakeTestCertificate(dir + QStringLiteral("/vencido"), QStringLiteral("12345678000195"), -3);
  const TestCertificate futuro = MakeTestCertificate(dir + QStringLiteral("/futuro"), QStringLiteral("12345678000195"),
                                                     400, false, QStringLiteral("EMPRESA TESTE LTDA"), 10);
  const TestCertificate outra = MakeTestCertificate(dir + QStringLiteral("/outra"), QStringLiteral("11222333000181"));
  const TestCertificate semCnpj = MakeTestCertificate(dir + QStringLiteral("/sem-cnpj"), QString());

  auto page = Shown(TEmpresaFicha::CreateFicha<TFiscalConfigPage>(nullptr, FiscalConfigEntity()));
  QString chosen;
  int dialogs = 0;
  // Stands in for the file dialog: it returns whatever the test put in chosen, with an empty
  // string for a cancelled dialog, and counts how often it was asked.
  TFiscalConfigPage::ChooseCertificateFile = [&] {
    ++dialogs;
    return chosen;
  };
  struct Case {
    const char* Name;
    QString File;
    QString Senha;
    QString Erro;  // the start of the error toast; empty: imported
  };
  const QString abrir = QString::fromUtf8("Não foi possível abrir o certificado (arquivo inválido): ");
  // Each file is refused for one reason, and the CNPJ cases differ on purpose: one certificate
  // names another company, the other names none and gets its own message.
  const std::vector<Case> cases{
      {"sem senha", valido.pfxPath, QString(), QStringLiteral("Informe a senha do certificado")},
      {"senha errada", valido.pfxPath, QStringLiteral("senha-errada-Xq9"),
       QString::fromUtf8("A senha do certificado não confere. Digite de novo a senha do arquivo .pfx.")},
      {"sem chave privada", CfgSemChave(valido), valido.password, abrir},
      {"vencido", vencido.pfxPath, vencido.password, QStringLiteral("O certificado venceu em ")},
      {"ainda não vale", futuro.pfxPath, futuro.password,
       QString::fromUtf8("O certificado só vale a partir de ") +
           QDate::currentDate().addDays(10).toString(QStringLiteral("dd/MM/yyyy"))},
      {"outra empresa", outra.pfxPath, outra.password,
       QString::fromUtf8("O certificado é do CNPJ 11.222.333/0001-81 e a empresa é 12.345.678/0001-95.")},
      {"sem CNPJ", semCnpj.pfxPath, semCnpj.password,
       QString::fromUtf8("O certificado não traz um CNPJ: use o certificado A1 (e-CNPJ) da empresa 12.345.678/0001-95.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    chosen = c.File;
    dialogs = 0;
    // Cleared before each attempt, so that a message left by the previous case cannot satisfy this
    // one.
    LastErrorText.clear();
    page->CertSenha()->SetValue(c.Senha);
    page->ImportarCertificado();
    EXPECT_TRUE(LastErrorText.startsWith(c.Erro)) << LastErrorText.toStdString();
    // The password is checked before a file is asked for. Without one the dialog must not open at
    // all; in the other cases it opens exactly once.
    EXPECT_EQ(dialogs, c.Senha.isEmpty() ? 0 : 1);
    // A refusal leaves both the table and the form as they were. Each case repeats the check, so a
    // partial import is tied to the file that caused it.
    EXPECT_TRUE(DbScalar("select certificado_pfx from empresa").isNull());
    EXPECT_EQ(page->GetValue("certificado_titular").toString(), QString());
  }
  // Cancelling the file dialog does nothing.
  chosen.clear();
  page->CertSenha()->SetValue(valido.password);
  LastErrorText.clear();
  page->ImportarCertificado();
  EXPECT_EQ(LastErrorText, QString());
  // After a cancelled dialog the typed password is still there, so the user can try again without
  // typing it. A successful import empties it.
  EXPECT_EQ(page->CertSenha()->Value(), valido.password);

  // A valid one: the two fields change at once, what else was typed stays unsaved on the form.
  page->SetValue("csc_id", QStringLiteral("000002"));
  chosen = valido.pfxPath;
  page->ImportarCertificado();
  EXPECT_EQ(LastErrorText, QString());
  EXPECT_EQ(page->CertSenha()->Value(), QString());
  EXPECT_EQ(page->GetValue("certificado_titular").toString(), "EMPRESA TESTE LTDA");
  // 365 days is what the certificate helper gives when no validity is passed.
  EXPECT_EQ(page->GetValue("certificado_validade").toDate(), QDate::currentDate().addDays(365));
  // The import writes straight to the table, yet the CSC id typed before it is neither lost nor
  // saved: the form keeps it and stays dirty until Save.
  EXPECT_EQ(page->GetValue("csc_id").toString(), "000002");
  EXPECT_TRUE(page->Dirty());
  EXPECT_EQ(page->AlertTitle(), "Certificado importado");
  EXPECT_TRUE(page->AlertText().startsWith(QString::fromUtf8(
      "Titular: EMPRESA TESTE LTDA\r\nCNPJ: 12.345.678/0001-95\r\nVálido até: ")));
  EXPECT_TRUE(page->AlertText().endsWith(
      QString::fromUtf8("copie a seção [fiscal] do erp.ini deste computador para o erp.ini de cada caixa:\r\n") +
      QDir::toNativeSeparators(TErpConfig::FileName())));
  EXPECT_EQ(DbScalarStr("select certificado_titular from empresa"), "EMPRESA TESTE LTDA");
  // The password is nowhere to be read: not in a toast, a message, the form or the table.
  for (const QString& secret : {valido.password, QStringLiteral("senha-errada-Xq9")}) {
    for (const QString& t : Toasts) EXPECT_FALSE(t.contains(secret)) << t.toStdString();
    EXPECT_FALSE(page->AlertText().contains(secret));
    EXPECT_FALSE(DbScalarStr("select row(e.*)::text from empresa e").contains(secret));
  }
  // Stores the pending CSC id, so that the note below is issued with the form's values in the
  // table.
  ASSERT_TRUE(page->Save());

  // With simulation off, an NFC-e is signed with it and authorised by the (local) authority.
  FakeAuthority fake(CfgAutoriza);
  // Sends the fiscal requests to the local authority. The override is global, so it is taken back
  // as soon as the note has been issued.
  SetSefazEndpointOverride(fake.BaseUrl());
  DbExec("update empresa set fiscal_modo = 'local'");
  const int64_t operador = TErpSession::User.Id;
  const int64_t produto = DbScalarInt(
      "insert into produto (codigo, descricao, preco_venda, ncm) values ('CFG1', 'Caneca', 25, '69120000') returning id",
      {}, 0);
  // A rule with an empty ncm is the general one. It is added only if none exists, so that rules
  // from elsewhere are not doubled.
  DbExec("insert into regra_fiscal (descricao, cfop, cst_icms, cst_pis, cst_cofins) "
         "select 'Geral', '5102', '00', '07', '07' where not exists (select 1 from regra_fiscal where ncm = '')");
  const int64_t forma = DbScalarInt("insert into forma_pagamento (nome, tipo, tpag) values ('Dinheiro', 'dinheiro', '01') "
                                    "returning id", {}, 0);
  // The sale is written directly, and its figures have to agree: one item of 1 × 25 = 25, a total
  // of 25 and a payment of 25.
  const int64_t venda = DbScalarInt("insert into venda (pdv, operador_id, status, total) values (1, :u, 'finalizada', 25) "
                                    "returning id", {CfgV(operador)}, 0);
  DbExec("insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, total) "
         "values (:v, 1, :p, 'Caneca', 1, 25, 25)", {CfgV(venda), CfgV(produto)});
  DbExec("insert into venda_pagamento (venda_id, forma_pagamento_id, valor) values (:v, :f, 25)",
         {CfgV(venda), CfgV(forma)});
  const TErpFiscalResult r = NewFiscal(SharedConnection())->EmitirNFCe(venda);
  // Endpoint and mode are put back before the ASSERT below, which would leave the test early on a
  // failure and let both settings leak into the next one.
  SetSefazEndpointOverride(QString());
  DbExec("update empresa set fiscal_modo = 'simulacao'");
  ASSERT_TRUE(r.Ok) << r.Mensagem.toStdString();
  EXPECT_EQ(r.Status, "autorizada");
  const QByteArray xml =
      DbScalarStr("select xml from documento_fiscal where id = :i", {CfgV(r.DocumentoId)}).toUtf8();
  const QString signedXml = WriteTestFile(dir, QStringLiteral("nfce-assinada.xml"), xml);
  // An outside tool checks the signature against the certificate's public key, so the code that
  // signed is not its own judge. The id-attr option declares Id on infNFe as an XML ID; without a
  // schema xmlsec1 could not resolve the signature's reference to it.
  const ToolResult check =
      RunTool(QStringLiteral("xmlsec1"), {QStringLiteral("--verify"), QStringLiteral("--pubkey-cert-pem"), valido.certPem,
                                          QStringLiteral("--id-attr:Id"), QStringLiteral("infNFe"), signedXml});
  EXPECT_EQ(check.exitCode, 0) << check.err.toStdString();
  for (const auto& req : fake.Requests()) EXPECT_FALSE(req.body.contains(valido.password.toUtf8()));
}

TEST_F(ConfigFiscal, ServiceTestShowsTheIssuersStatusOrWhatFailed) {
  DbExec("update empresa set fiscal_modo = 'simulacao', uf = 'SP'");
  auto page = Shown(TEmpresaFicha::CreateFicha<TFiscalConfigPage>(nullptr, FiscalConfigEntity()));
  page->TestarServico();
  EXPECT_EQ(page->AlertTitle(), QString::fromUtf8("Status do serviço"));
  // The expected text comes from the service itself, so the test holds whatever the simulated
  // status says. The check for "Falhou" makes sure that the two do not merely agree on an error.
  EXPECT_EQ(page->AlertText(), NewFiscal(SharedConnection())->StatusServico());
  EXPECT_FALSE(page->AlertText().startsWith("Falhou"));
  // Without a UF the status query fails. The page then shows the reason in the same alert with
  // "Falhou: " in front.
  DbExec("update empresa set uf = null");
  page->TestarServico();
  EXPECT_EQ(page->AlertText(), QString::fromUtf8("Falhou: Informe a UF da empresa antes de emitir documentos fiscais."));
  DbExec("update empresa set uf = 'SP'");
  // The secrets of the form are password inputs with their reveal toggle.
  for (const char* f : {"csc_token", "api_token"}) {
    // The cast gives null if the field is missing or is another kind of control, and the ASSERT
    // stops before it is used.
    auto* in = dynamic_cast<TUIInput*>(page->ControlOf(QString::fromLatin1(f)));
    ASSERT_NE(in, nullptr) << f;
    EXPECT_TRUE(in->PasswordToggle()) << f;
  }
  EXPECT_TRUE(page->CertSenha()->PasswordToggle());
}

// The technical responsible is saved with the form; the CSRT, a secret, is
// typed in a password input, kept encrypted under the station key and never shown again.
TEST_F(ConfigFiscal, TheTechnicalResponsibleIsSavedAndTheCsrtKeptEncrypted) {
  ErpConfig().FiscalChave = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  auto page = Shown(TEmpresaFicha::CreateFicha<TFiscalConfigPage>(nullptr, FiscalConfigEntity()));
  page->SetValue("resp_tec_cnpj", QStringLiteral("11222333000181"));
  page->SetValue("resp_tec_contato", QStringLiteral("Suporte"));
  page->SetValue("resp_tec_email", QStringLiteral("suporte@loja.com.br"));
  page->SetValue("resp_tec_fone", QStringLiteral("1133334444"));
  page->SetValue("csrt_id", QStringLiteral("01"));
  // Save covers the ordinary fields. The CSRT is not among them and has a button of its own, used
  // below.
  ASSERT_TRUE(page->Save()) << LastErrorText.toStdString();
  EXPECT_EQ(DbScalarStr("select resp_tec_contato || '|' || csrt_id from empresa"), QStringLiteral("Suporte|01"));
  EXPECT_TRUE(page->Csrt()->PasswordToggle());
  const QString csrt = QStringLiteral("G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO");
  page->Csrt()->SetValue(csrt);
  LastErrorText.clear();
  // A real click on the button also tests that it is connected; the removal further down calls
  // GravarCsrt directly.
  QTest::mouseClick(page->BtnCsrt(), Qt::LeftButton, {}, page->BtnCsrt()->rect().center());
  EXPECT_EQ(LastErrorText, QString());
  EXPECT_EQ(page->Csrt()->Value(), QString());
  // encode() turns the encrypted bytes into text, so that the plain code can be searched for in
  // them. The next check decrypts the column with the station key, which proves that the value is
  // kept and under which key.
  EXPECT_FALSE(DbScalarStr("select encode(csrt_chave_cifrada, 'escape') from empresa").contains(csrt));
  EXPECT_EQ(DbScalarStr("select pgp_sym_decrypt(csrt_chave_cifrada, :k) from empresa", {ErpConfig().FiscalChave}), csrt);
  // Saved empty, it is gone.
  page->Csrt()->SetValue(QString());
  page->GravarCsrt();
  EXPECT_TRUE(DbScalar("select csrt_chave_cifrada from empresa").isNull());
}

TEST_F(ConfigUsuarios, PasswordsAreHashedAsTheLoginChecksThemAndTheRuleOfFourCharacters) {
  std::unique_ptr<TUsuariosPage> page(TUsuariosPage::CreatePage(nullptr));
  page->resize(1200, 800);
  page->show();
  page->OpenNew();
  EXPECT_EQ(page->GetValue("perfil").toString(), "vendedor");
  // A new user has no password to keep.
  EXPECT_EQ(page->Senha()->LabelText(), "Senha");
  EXPECT_EQ(page->Senha()->HintText(), "Mínimo de 4 caracteres");
  page->SetValue("nome", QStringLiteral("Bruno Vendas"));
  page->SetValue("login", QStringLiteral("bruno"));
  // Three characters are one too few. For a new user this gets the same message as no password,
  // and the count below confirms that the user was not stored without one.
  page->Senha()->SetValue("abc");
  EXPECT_FALSE(page->Save());
  EXPECT_EQ(LastErrorText, QString::fromUtf8("Senha: obrigatória para usuário novo"));
  EXPECT_EQ(page->Senha()->ErrorMessage(), QString::fromUtf8("Informe a senha (mínimo 4 caracteres)"));
  EXPECT_EQ(DbScalarInt("select count(*) from usuario where login = 'bruno'", {}, -1), 0);
  // In UTF-8 this word takes 6 bytes for its 4 characters, so a rule that counted bytes would also
  // let some shorter words pass.
  page->Senha()->SetValue(QString::fromUtf8("ação"));  // four characters, not four bytes
  ASSERT_TRUE(page->Save());
  const int64_t id = DbScalarInt("select id from usuario where login = 'bruno'", {}, 0);
  const QString hash = DbScalarStr("select senha_hash from usuario where id = :id", {CfgV(id)});
  EXPECT_TRUE(hash.startsWith("pbkdf2-sha256$"));
  QString perfil;
  // The login is found regardless of case, while the password has to match exactly: the same word
  // without its accents is refused two lines down.
  EXPECT_TRUE(TErpSession::CheckCredentials("BRUNO", QString::fromUtf8("ação"), perfil));
  EXPECT_EQ(perfil, "vendedor");
  EXPECT_FALSE(TErpSession::CheckCredentials("bruno", "acao", perfil));

  // Editing: an empty password keeps the hash, a short one is refused, a new one replaces it.
  page->OpenRecord(id);
  EXPECT_EQ(page->Senha()->Value(), QString());
  EXPECT_EQ(page->Senha()->LabelText(), "Nova senha");
  EXPECT_EQ(page->Senha()->HintText(), "Em branco mantém a senha atual");
  page->SetValue("nome", QStringLiteral("Bruno Souza"));
  ASSERT_TRUE(page->Save());
  // The hash is compared as text. Hashing again, even from the same password, would normally give
  // another salt and so another string.
  EXPECT_EQ(DbScalarStr("select senha_hash from usuario where id = :id", {CfgV(id)}), hash);
  page->OpenRecord(id);
  page->Senha()->SetValue("xyz");
  EXPECT_FALSE(page->Save());
  EXPECT_EQ(LastErrorText, "Senha: muito curta");
  EXPECT_EQ(page->Senha()->ErrorMessage(), QString::fromUtf8("Mínimo de 4 caracteres"));
  page->Senha()->SetValue("nova-senha");
  ASSERT_TRUE(page->Save());
  EXPECT_TRUE(TErpSession::CheckCredentials("bruno", "nova-senha", perfil));
  EXPECT_FALSE(TErpSession::CheckCredentials("bruno", QString::fromUtf8("ação"), perfil));

  // The hash goes with the row: a save the database refuses writes neither.
  page->OpenNew();
  page->SetValue("nome", QStringLiteral("Outro Bruno"));
  // Differs from the stored login in case alone, which is enough for the database to refuse the
  // row.
  page->SetValue("login", QStringLiteral("Bruno"));
  page->Senha()->SetValue("1234");
  EXPECT_FALSE(page->Save());
  EXPECT_EQ(DbScalarInt("select count(*) from usuario where lower(login) = 'bruno'", {}, -1), 1);
  // The old password still opens the account, so the refused save did not put its hash on the
  // existing user.
  EXPECT_TRUE(TErpSession::CheckCredentials("bruno", "nova-senha", perfil));
}

TEST_F(ConfigUsuarios, TheLastActiveAdministratorStays) {
  // Demotes the other administrators, which leaves the session user as the last one. The rest of
  // the test depends on that.
  DbExec("update usuario set perfil = 'gerente' where perfil = 'admin' and id <> :id", {CfgV(TErpSession::User.Id)});
  const int64_t admin = TErpSession::User.Id;
  std::unique_ptr<TUsuariosPage> page(TUsuariosPage::CreatePage(nullptr));
  page->resize(1200, 800);
  page->show();
  const QString last = QString::fromUtf8("É preciso manter pelo menos um administrador ativo: este é o último.");
  struct Change {
    const char* Name;
    const char* Perfil;
    bool Ativo;
  };
  for (const Change& c : {Change{"rebaixado", "gerente", true}, Change{"desativado", "admin", false}}) {
    SCOPED_TRACE(c.Name);
    // Opening the record again discards the refused edits, so the second case changes the active
    // flag alone and not the profile as well.
    page->OpenRecord(admin);
    page->SetValue("perfil", QString::fromLatin1(c.Perfil));
    page->SetValue("ativo", c.Ativo);
    EXPECT_FALSE(page->Save());
    EXPECT_EQ(LastErrorText, last);
  }
  // Deleting it, or its fallback to inactivation, is refused by the database.
  ScreenTestMode = true;
  LastErrorText.clear();
  page->DeleteRecord(admin);
  // The text is searched for and not compared whole, because the message may carry more around
  // what the database raised.
  EXPECT_TRUE(LastErrorText.contains(last)) << LastErrorText.toStdString();
  EXPECT_EQ(DbScalarInt("select count(*) from usuario where id = :id and perfil = 'admin' and ativo", {CfgV(admin)}, 0), 1);

  // With a second administrator one of them may go; two stations removing one each leave one.
  const int64_t outro = DbScalarInt(
      "insert into usuario (nome, login, perfil) values ('Segunda', :l, 'admin') returning id",
      {QStringLiteral("segunda%1").arg(admin)}, 0);
  std::unique_ptr<PgConnection> a = NewConnection();
  std::unique_ptr<PgConnection> b = NewConnection();
  // Both transactions are open at once. The first demotes the second administrator without
  // committing, and the other then tries to deactivate the remaining one. Judged by committed rows
  // alone, each change would look allowed.
  a->StartTransaction();
  b->StartTransaction();
  a->Exec("update usuario set perfil = 'gerente' where id = :id", {CfgV(outro)});
  bool refused = false;
  // The update runs in a thread because it blocks until the first transaction ends. The refusal
  // may come from the update or from the commit, so both are inside the try. An exception leaving
  // the thread would end the process.
  std::thread t([&] {
    try {
      b->Exec("update usuario set ativo = false where id = :id", {CfgV(admin)});
      b->Commit();
    } catch (const EDbEngine& e) {
      refused = e.Message().contains(last);
      b->Rollback();
    }
  });
  // Waits until some session is held by a lock, so that the first commit really happens while the
  // second station is waiting. The time limit keeps the test from hanging if no wait occurs.
  QDeadlineTimer deadline(20000);
  while (DbScalarInt("select count(*) from pg_stat_activity where datname = current_database() "
                     "and wait_event_type = 'Lock'", {}, 0) == 0 &&
         !deadline.hasExpired())
    std::this_thread::yield();
  a->Commit();
  t.join();
  // The flag is written in the thread and read only after the join, so it needs no lock of its
  // own.
  EXPECT_TRUE(refused);
  EXPECT_EQ(DbScalarInt("select count(*) from usuario where perfil = 'admin' and ativo", {}, -1), 1);
  DbExec("delete from usuario where id = :id", {CfgV(outro)});
}

TEST_F(ConfigUsuarios, MenuIdsBuildTheSettingsFinanceAndTaxRulePages) {
  ClearPageRegistry();
  RegisterConfiguracoesPages();
  RegisterFinanceiroPages();
  RegisterRegrasFiscaisPage();
  // Switches the crediario module on in the session, for the page of that name in the list below.
  TErpSession::Empresa.Modulos = {QStringLiteral("crediario")};
  struct Page {
    const char* Id;
    std::function<bool(TErpPage*)> Is;
  };
  // Each id is paired with a check of the class it must build. Receivables and payables share
  // TTitulosPage, so this test cannot tell them apart; the next one does so by their hint.
  const std::vector<Page> pages{
      {"empresa", [](TErpPage* p) { return dynamic_cast<TEmpresaPage*>(p) != nullptr; }},
      {"fiscal-config", [](TErpPage* p) { return dynamic_cast<TFiscalConfigPage*>(p) != nullptr; }},
      {"usuarios", [](TErpPage* p) { return dynamic_cast<TUsuariosPage*>(p) != nullptr; }},
      {"regras-fiscais", [](TErpPage* p) { return dynamic_cast<TRegrasFiscaisPage*>(p) != nullptr; }},
      {"contas-receber", [](TErpPage* p) { return dynamic_cast<TTitulosPage*>(p) != nullptr; }},
      {"contas-pagar", [](TErpPage* p) { return dynamic_cast<TTitulosPage*>(p) != nullptr; }},
      {"caixas", [](TErpPage* p) { return dynamic_cast<TCaixasPage*>(p) != nullptr; }},
      {"crediario", [](TErpPage* p) { return dynamic_cast<TCrediarioPage*>(p) != nullptr; }},
  };
  for (const Page& p : pages) {
    std::unique_ptr<TErpPage> page(CreatePage(QString::fromLatin1(p.Id), nullptr));
    EXPECT_TRUE(p.Is(page.get())) << p.Id;
  }
  // The settings are an administrator's only.
  TErpSession::User.Perfil = "gerente";
  // The deletes matter only if a page is built against expectation: it is then freed, and the
  // missing exception is reported.
  for (const char* id : {"empresa", "fiscal-config", "usuarios"}) EXPECT_ANY_THROW(delete CreatePage(id, nullptr)) << id;
  ClearPageRegistry();
}

TEST_F(ConfigUsuarios, MenuPaletteAndDashboardCardOpenTheseScreens) {
  ClearPageRegistry();
  RegisterShellPages();
  RegisterConfiguracoesPages();
  RegisterFinanceiroPages();
  RegisterRegrasFiscaisPage();
  TErpSession::User.Nome = QStringLiteral("Dona");
  TErpSession::Empresa.Modulos = {QStringLiteral("crediario")};
  TErpSession::Empresa.RazaoSocial = QStringLiteral("Loja Teste");
  const QStringList ids{"contas-receber", "contas-pagar", "caixas", "crediario", "regras-fiscais",
                        "empresa", "fiscal-config", "usuarios"};
  {
    // The inner block destroys the window and the pages it holds before the registry is cleared.
    TFrmMain w;
    w.resize(1366, 768);
    w.show();
    // The menu: every id has its entry, and opening it builds the page itself.
    for (const QString& id : ids) {
      SCOPED_TRACE(id.toStdString());
      bool listed = false;
      for (const TMenuEntry& e : w.Entries()) listed |= e.Id == id;
      EXPECT_TRUE(listed);
      w.NavigateTo(id);
      ASSERT_NE(w.ActivePage(), nullptr);
      EXPECT_EQ(w.ActivePage()->Hint(), id);
      // The cast must fail: a placeholder would mean that the menu entry exists but its page was
      // not registered.
      EXPECT_EQ(dynamic_cast<TErpPlaceholderPage*>(w.ActivePage()), nullptr);
    }
    // The palette reaches them too.
    int found = 0;
    for (int i = 0; i < w.Palette()->ItemCount(); ++i) {
      const TUICommandItem& it = w.Palette()->Item(i);
      // Going back to the dashboard first makes each palette item start from a page outside the
      // list. An item that opens nothing leaves the dashboard active and is not counted for the
      // page opened before it.
      w.NavigateTo(QStringLiteral("painel"));
      it.Handler();
      if (ids.contains(w.ActivePage()->Hint())) ++found;
    }
    // Equality also rules out two palette items leading to the same page: eight ids must give
    // exactly eight hits.
    EXPECT_EQ(found, ids.size());
    // The dashboard's receivables card opens the receivables.
    w.NavigateTo(QStringLiteral("painel"));
    auto* painel = dynamic_cast<TErpDashboard*>(w.ActivePage());
    ASSERT_NE(painel, nullptr);
    TUIStat* card = painel->Stat(2);
    // The card is found by position, so its label is confirmed before the click. If the cards are
    // reordered, the test stops here and does not click another one.
    ASSERT_EQ(card->CardLabel(), "A receber (7 dias)");
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    EXPECT_NE(dynamic_cast<TTitulosPage*>(w.ActivePage()), nullptr);
    EXPECT_EQ(w.ActivePage()->Hint(), "contas-receber");
  }
  ClearPageRegistry();
}
