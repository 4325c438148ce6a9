/*
 * Drives the customer form against a local HTTP server that plays the postal code and company
 * registry services. Each look-up test sets the server's answer, leaves an input as a user would,
 * and then checks the request made and the fields filled. The look-up has finished when the exit
 * handler returns, so the fields are read straight away. The base addresses are static settings:
 * the fixture points them at its server before the form is created and resets them when the suite
 * ends. The last test reads those settings from an ini file.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <memory>

#include "Erp.Session.h"
#include "FakeHttpServer.h"
#include "Nimbo.Crud.h"
#include "Nimbo.Entities.h"
#include "Nimbo.Lookups.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "UI.Input.h"
#include "UI.Toast.h"

namespace {

// Leaving an input runs its exit handler exactly as a focus change does.
void Leave(TErpCrudView& v, const QString& AField, const QString& AText) {
  // A failed ASSERT only leaves this helper; the calling test goes on.
  auto* in = dynamic_cast<TUIInput*>(v.ControlOf(AField));
  ASSERT_NE(in, nullptr);
  in->SetValue(AText);
  ASSERT_TRUE(in->OnBlur);
  in->OnBlur(in);
}

class LookupDb : public DbTest {
 protected:
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    TErpSession::User = {1, "Admin", "admin", "admin"};
    TErpSession::Empresa = {};
    // EntityById("clientes") in SetUp depends on the entities having been built.
    BuildEntities();
  }
  static void TearDownTestSuite() {
    TErpSession::User = {};
    TLookupSettings::Current() = {};
    DbTest::TearDownTestSuite();
  }

  // Declared before the form, so it is destroyed after it.
  FakeHttpServer server;
  std::unique_ptr<TErpCrudView> v;
  std::vector<QString> toasts;

  void SetUp() override {
    DbTest::SetUp();
    // One address ends in a slash and the other does not; the request paths the tests expect are
    // the same in form either way.
    TLookupSettings::Current() = {server.BaseUrl(), server.BaseUrl() + "/"};
    v.reset(TErpCrudView::Create(nullptr, EntityById("clientes")));
    v->resize(1200, 800);
    v->show();
    v->OpenNew();
    // Keyed by the fixture, and removed in TearDown before the fixture and its list are gone.
    TUIToastManager::AddShowListener(this, [this](const QString& m, TUIToastTone) { toasts.push_back(m); });
  }
  void TearDown() override {
    TUIToastManager::RemoveShowListener(this);
    TUIToastManager::DismissAll();
    v.reset();
  }
  // Null and empty text both read as an empty string, so the expectations need not tell them
  // apart.
  QString Text(const QString& AField) {
    const QVariant x = v->GetValue(AField);
    return x.isNull() ? QString() : x.toString();
  }
};

const QByteArray kCep = R"({"cep":"01310-100","logradouro":"Avenida Paulista","bairro":"Bela Vista",
  "localidade":"São Paulo","uf":"SP","ibge":"3550308"})";
const QByteArray kCnpj = R"({"razao_social":"ACME COMERCIO LTDA","nome_fantasia":"ACME","cep":"01310100",
  "logradouro":"AV PAULISTA","numero":"1000","bairro":"BELA VISTA","municipio":"SAO PAULO","uf":"SP"})";

}  // namespace

TEST_F(LookupDb, PostalCodeAnswersFillTheAddressOrLeaveItAlone) {
  struct Case {
    const char* Name;
    FakeHttpResponse Answer;
    bool Fills;
    QString Bairro;  // after the look-up
  };
  FakeHttpResponse slow = FakeHttpResponse::Json(200, kCep);
  // This answer comes after 3.6 s and the case expects nothing filled, so the look-up has to give
  // up sooner.
  slow.DelayMs = 3600;
  QByteArray noBairro = kCep;
  // With the member missing from a good answer, the old "Antigo" is expected to be cleared, not
  // kept.
  noBairro.replace("\"bairro\":\"Bela Vista\",", "");
  const std::vector<Case> cases = {
      {"valid", FakeHttpResponse::Json(200, kCep), true, "Bela Vista"},
      {"erro", FakeHttpResponse::Json(200, R"({"erro": true})"), false, "Antigo"},
      {"not json", FakeHttpResponse::Json(200, "<html>oops</html>"), false, "Antigo"},
      {"500", FakeHttpResponse::Json(500, kCep), false, "Antigo"},
      {"slower than the time-out", slow, false, "Antigo"},
      {"missing member", FakeHttpResponse::Json(200, noBairro), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new record for each case, so that values filled by the previous one cannot pass for this
    // one's.
    v->OpenNew();
    v->SetValue("bairro", "Antigo");
    v->SetValue("logradouro", "Rua Velha");
    server.SetHandler([&c](const FakeHttpRequest&) { return c.Answer; });
    server.ClearRequests();
    QElapsedTimer t;
    t.start();
    Leave(*v, "cep", "01310-100");
    EXPECT_LT(t.elapsed(), 3000 + 2500);
    ASSERT_EQ(server.RequestCount(), 1u);
    // The mask is dropped: 01310-100 is asked for as 01310100.
    EXPECT_EQ(server.Requests()[0].Path, "/ws/01310100/json/");
    EXPECT_EQ(Text("bairro"), c.Bairro);
    EXPECT_EQ(Text("logradouro"), c.Fills ? "Avenida Paulista" : "Rua Velha");
    EXPECT_EQ(Text("cidade"), c.Fills ? "São Paulo" : "");
    EXPECT_EQ(Text("uf"), c.Fills ? "SP" : "");
    EXPECT_EQ(v->GetValue("cod_municipio").toLongLong(), c.Fills ? 3550308 : 0);
  }
  // An incomplete postal code asks nothing.
  server.ClearRequests();
  // Seven digits instead of eight.
  Leave(*v, "cep", "01310-10");
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(LookupDb, CompanyRegistryFillsAnEmptyNameOnlyForAValidCnpj) {
  server.SetHandler([](const FakeHttpRequest&) { return FakeHttpResponse::Json(200, kCnpj); });
  // No request: a CPF, an invalid CNPJ, a name already typed.
  struct Quiet {
    const char* Typed;
    QString Nome;
  };
  for (const Quiet& q : {Quiet{"529.982.247-25", ""}, Quiet{"11.222.333/0001-80", ""},
                         Quiet{"11.222.333/0001-81", "Já tenho nome"}}) {
    SCOPED_TRACE(q.Typed);
    v->OpenNew();
    v->SetValue("nome", q.Nome);
    Leave(*v, "cpf_cnpj", q.Typed);
    // The count is not cleared between rounds, so zero here covers the rounds before as well.
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_EQ(Text("nome"), q.Nome);
  }

  v->OpenNew();
  // A new record starts as "F" with "fantasia" hidden. The registry answer turns it into "J",
  // which brings the field into view.
  EXPECT_EQ(Text("tipo"), "F");
  EXPECT_TRUE(v->ControlOf("fantasia")->isHidden());
  Leave(*v, "cpf_cnpj", "11.222.333/0001-81");
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].Path, "/api/cnpj/v1/11222333000181");
  EXPECT_EQ(Text("nome"), "ACME COMERCIO LTDA");
  EXPECT_EQ(Text("fantasia"), "ACME");
  EXPECT_EQ(Text("tipo"), "J");
  EXPECT_FALSE(v->ControlOf("fantasia")->isHidden());
  // The address comes from the registry answer itself. The single request counted above shows that
  // filling "cep" started no postal code look-up.
  EXPECT_EQ(Text("cep"), "01310100");
  EXPECT_EQ(Text("cidade"), "SAO PAULO");
  EXPECT_EQ(Text("numero"), "1000");
  EXPECT_TRUE(v->Dirty());
  EXPECT_EQ(std::count(toasts.begin(), toasts.end(), QString("Dados do CNPJ preenchidos pela Receita")), 1);

  // Failures stay silent and change nothing.
  FakeHttpResponse slow = FakeHttpResponse::Json(200, kCnpj);
  // Longer than the postal code delay, and again expected to be given up.
  slow.DelayMs = 4600;
  for (const FakeHttpResponse& r :
       {FakeHttpResponse::Json(500, kCnpj), FakeHttpResponse::Json(200, "no"),
        FakeHttpResponse::Json(200, R"({"message":"CNPJ não encontrado"})"), slow}) {
    v->OpenNew();
    toasts.clear();
    server.SetHandler([r](const FakeHttpRequest&) { return r; });
    Leave(*v, "cpf_cnpj", "11.222.333/0001-81");
    EXPECT_EQ(Text("nome"), "");
    EXPECT_EQ(Text("tipo"), "F");
    EXPECT_TRUE(toasts.empty());
  }
}

TEST(LookupSettings, BaseAddressesComeFromErpIniWithPublicDefaults) {
  const QString dir = TestOutputDir("lookup-settings");
  const QString file = dir + "/erp.ini";
  // With no file present, Load has to fall back on the public addresses.
  QFile::remove(file);
  TLookupSettings d = TLookupSettings::Load(file);
  EXPECT_EQ(d.CepBaseUrl, "https://viacep.com.br");
  EXPECT_EQ(d.CnpjBaseUrl, "https://brasilapi.com.br");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The keys differ in case, "CEP" and "cnpj", and both must be found, after a section that has
  // nothing to do with them.
  f.write("[banco]\r\nhost=x\r\n[Consultas]\r\nCEP=http://127.0.0.1:1/cep\r\ncnpj=http://127.0.0.1:2\r\n");
  f.close();
  TLookupSettings s = TLookupSettings::Load(file);
  EXPECT_EQ(s.CepBaseUrl, "http://127.0.0.1:1/cep");
  EXPECT_EQ(s.CnpjBaseUrl, "http://127.0.0.1:2");
}
