/*
 * Drives the fiscal issuer through a real database and a local HTTP server whose answers each test
 * scripts, then compares the returned result, the stored documento_fiscal row and the requests
 * received. The fixture inserts the company, customer, product and service order once, and before
 * each test points the company row at that test's server. A test usually picks the answers,
 * creates a sale and calls a fresh issuer from NewFiscal. The company row, ErpConfig() and
 * TErpFiscalApi::TimeoutMs are shared state, so tests that change them depend on SetUp and
 * TearDown to start from known values.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <thread>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.Api.h"
#include "Erp.Fiscal.Local.h"
#include "FakeHttpServer.h"
#include "FiscalTestSupport.h"
#include "TestDb.h"
#include "TestSupport.h"

namespace {

// int64_t is long on 64-bit Linux, a type QVariant has no constructor for, so ids are wrapped
// explicitly as qlonglong before they are bound.
QVariant L(int64_t v) { return QVariant::fromValue<qlonglong>(v); }

// Quoted by the scripted answers and expected back both in the result and in the name of the PDF
// file.
const QByteArray kChave = "35261212345678000195650010000000421000000420";

// Sends the body exactly as given, so a case can also answer with HTML, XML or broken JSON. A
// delay above the client's timeout makes the request arrive while its answer comes too late.
FakeHttpResponse Raw(int status, const QByteArray& body, int delayMs = 0) {
  FakeHttpResponse r = FakeHttpResponse::Json(status, body);
  r.DelayMs = delayMs;
  return r;
}

// A fiscal API that registers the company as 7 and serves XML and PDF; the
// document's own answer (and the others) come from the case.
struct FakeApi {
  // A test that forgets to set doc gets an HTTP 500 for its note, not an accidental success.
  FakeHttpResponse doc = Raw(500, "{}");
  FakeHttpResponse registration = Raw(201, R"({"id":7})");
  int xmlStatus = 200;
  FakeHttpResponse cancel = Raw(200, R"({"status":"cancelada"})");
  FakeHttpResponse status = Raw(200, R"({"uf":"SP","motivo":"Servico em Operacao"})");

  FakeHttpServer::Handler Handler() const {
    // The handler owns a copy of the answers. It therefore outlives the FakeApi local to a loop
    // pass, and changing a field after Handler() has no effect until the handler is set again.
    FakeApi s = *this;
    return [s](const FakeHttpRequest& r) {
      if (r.Path == "/api/v1/empresas") return s.registration;
      // The suffix tests come before the fallback because XML, PDF and cancellation paths carry a
      // document id. Whatever matches nothing, such as the posts to /api/v1/nfce and /api/v1/nfse,
      // gets doc.
      if (r.Path.endsWith("/xml")) return Raw(s.xmlStatus, "<nfeProc>da api</nfeProc>");
      if (r.Path.endsWith("/pdf")) return Raw(200, "%PDF-1.4 da api");
      if (r.Path.endsWith("/cancelar")) return s.cancel;
      if (r.Path == "/api/v1/sefaz/status") return s.status;
      return s.doc;
    };
  }
};

// A port that takes no connection: its backlog is full and nobody accepts, so
// a new connection attempt is never answered.
class BlackHole {
 public:
  BlackHole() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port stays zero from the initialiser, so the system picks a free one; getsockname reads
    // it back for Url() and for the filler connections.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Fills the accept queue. The sockets are non-blocking because the connects that find the
    // queue full would otherwise hang the constructor.
    for (int i = 0; i < 8; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      // Kept open until the destructor, so the fillers go on occupying the queue for as long as
      // the object lives.
      fillers_.push_back(fd);
    }
  }
  ~BlackHole() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_);
  }
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

 private:
  int listen_ = -1, port_ = 0;
  std::vector<int> fillers_;
};

// Fixture for every test that needs the database. Ids belong to the suite and are filled once; the
// server and the saved configuration belong to one test, since gtest builds a new fixture object
// for each.
class FiscalApi : public DbTest {
 protected:
  static inline int64_t user = 0, prod = 0, cash = 0, customer = 0;
  static inline int ordem = 0;
  static inline TestCertificate cert;

  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    // Several values are chosen for later checks: punctuated documents must be sent as bare
    // digits, accents and the euro sign must be turned into ASCII, and the service's rate of 0
    // must give way to the company's 3.
    ExecScript(SharedConnection(), QStringLiteral(R"SQL(
      update empresa set razao_social = 'Loja Açaí Ltda', nome_fantasia = 'Açaí', cnpj = '12.345.678/0001-95',
        ie = '111.222.333.444', im = '12.345-6', uf = 'SP', cidade = 'São Paulo', cod_municipio = 3550308,
        logradouro = 'Rua A', numero = '10', bairro = 'Centro', cep = '01001-000', crt = 3, fiscal_modo = 'api',
        fiscal_ambiente = 2, csc_id = '000001', csc_token = 'CSC-DE-TESTE-0123456789', aliquota_iss = 3,
        nfse_provedor = 'nacional';
      insert into usuario (nome, login) values ('Caixa', 'caixa');
      insert into pessoa (nome, cpf_cnpj, cliente, logradouro, numero, bairro, cidade, uf, cod_municipio, cep, email)
        values ('Maria Silva', '529.982.247-25', true, 'Rua B', '5', 'Vila', 'São Paulo', 'SP', 3550308, '01002-000',
                'maria@example.com');
      insert into regra_fiscal (descricao, cfop, cst_icms, aliq_icms, base_icms, cst_pis, aliq_pis, cst_cofins, aliq_cofins)
        values ('Geral', '5102', '00', 18, 100, '01', 1.65, '01', 7.6);
      insert into produto (codigo, descricao, preco_venda, ncm) values ('P1', 'Pão de açúcar €', 10, '19059090');
      insert into forma_pagamento (nome, tipo, tpag) values ('Dinheiro', 'dinheiro', '01');
      insert into servico (descricao, codigo_lc116, aliquota_iss) values ('Conserto', '14.01', 0);
    )SQL"));
    // Yields 0 when the query finds nothing, so a failed insert shows up later as a bad reference.
    auto id = [](const QString& sql) { return DbScalarInt(sql, {}, 0); };
    user = id(QStringLiteral("select id from usuario where login = 'caixa'"));
    prod = id(QStringLiteral("select id from produto where codigo = 'P1'"));
    cash = id(QStringLiteral("select id from forma_pagamento where tpag = '01'"));
    customer = id(QStringLiteral("select id from pessoa where nome = 'Maria Silva'"));
    // The discount of 10 against the single item of 110 makes 100 the net value that the NFS-e
    // test expects.
    ordem = int(id(QStringLiteral("insert into ordem_servico (cliente_id, equipamento, desconto) values ((select id from pessoa "
                                  "limit 1), 'Notebook', 10) returning id")));
    DbExec(QStringLiteral("insert into ordem_servico_item (ordem_id, servico_id, descricao, quantidade, preco_unit, total) "
                          "select :o, id, 'Troca de tela', 1, 110, 110 from servico"),
           {ordem});
    // Issued for the same CNPJ digits as the company row, for use when a note is produced locally.
    cert = MakeTestCertificate(TestOutputDir(QStringLiteral("fiscal-api-cert")), QStringLiteral("12345678000195"));
  }

  void SetUp() override {
    DbTest::SetUp();
    // Copied before the test runs because AllowFallback writes to the global configuration;
    // TearDown puts the copy back.
    saved = ErpConfig();
    // Short enough that an answer delayed by 4000 ms counts as a timeout, which keeps those cases
    // quick.
    TErpFiscalApi::TimeoutMs = 1500;
    QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/schemas/NFe"));
    // Restores the columns that tests overwrite. The trailing slash is deliberate input: the
    // request paths compared later must still come out with a single slash.
    DbExec(QStringLiteral("update empresa set api_url = :u, api_url_nfse = null, api_token = 'tok-123', api_simular = false"),
           {server.BaseUrl() + QStringLiteral("/")});
  }
  void TearDown() override {
    ErpConfig() = saved;
    TErpFiscalApi::TimeoutMs = 60000;
  }

  // Local offline contingency possible: station series, key, certificate and CSC.
  void AllowFallback(bool allow) {
    // The station series is the only thing that varies: 0 means no series of its own. The key and
    // the certificate are set in both cases, so a refusal to fall back comes from the series
    // alone.
    ErpConfig().PdvSerieNfce = allow ? 5 : 0;
    ErpConfig().FiscalChave = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    ImportCertificate(SharedConnection(), cert.pfxPath, cert.password);
  }

  // Creates a finished sale with a known customer and returns its id. Each call gives a new
  // origin, which matters because a sale already issued returns its existing note instead of
  // sending another.
  static int64_t Sale() {
    const int64_t v = DbScalarInt(QStringLiteral("insert into venda (pdv, operador_id, cliente_id, status, total) "
                                                 "values (1, :u, :c, 'finalizada', 20) returning id"),
                                  {L(user), L(customer)}, 0);
    // Two units at 10 make the 20 that the sale total and the payment also carry; the three must
    // stay equal if one is changed.
    DbExec(QStringLiteral("insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, total) "
                          "select :v, 1, id, descricao, 2, 10, 20 from produto where id = :p"),
           {L(v), L(prod)});
    DbExec(QStringLiteral("insert into venda_pagamento (venda_id, forma_pagamento_id, valor) values (:v, :f, 20)"), {L(v), L(cash)});
    return v;
  }

  // Counts notes of any status for the sale, so 0 proves that nothing was recorded, not even a
  // rejection.
  static int Rows(int64_t venda) {
    return int(DbScalarInt(QStringLiteral("select count(*) from documento_fiscal where origem = 'venda' and origem_id = :v"),
                           {L(venda)}, -1));
  }

  // Scans the log in order and stops at the first request with this path, so a test that posts to
  // it several times should clear the log before the one it wants. No match, or a body that is not
  // a JSON object, gives an empty object.
  static QJsonObject LastBody(const FakeHttpServer& s, const QByteArray& path) {
    for (auto& r : s.Requests())
      if (r.Path == path) return QJsonDocument::fromJson(r.Body).object();
    return {};
  }

  FakeHttpServer server;
  TErpConfig saved;
};

}  // namespace

// An explicit NFS-e address wins and only loses its trailing slash. A blank one is derived from
// the NF-e address: port 9200 becomes 9201, the same digits inside the path stay, and an address
// without a port is used unchanged.
TEST(FiscalApiUrl, NfseBaseFollowsThePortRule) {
  struct Case {
    const char* nfe;
    const char* nfse;
    const char* expected;
  } cases[] = {
      {"https://api.loja:9200/", "", "https://api.loja:9201"},
      {"https://api.loja:9200//", "https://nfse.loja/base/", "https://nfse.loja/base"},
      {"https://api.loja:9200/x:9200", "", "https://api.loja:9201/x:9200"},
      {"https://api.loja/", "  ", "https://api.loja"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ApiNfseBase(QString::fromLatin1(c.nfe), QString::fromLatin1(c.nfse)), QLatin1String(c.expected)) << c.nfe;
}

// The id decides whether a row exists: any answer carrying one is recorded, even a 422, while an
// answer without one leaves the sale pending. A "denegada" is stored as "rejeitada", and an id
// sent as a string is accepted like a number.
TEST_F(FiscalApi, EveryAnswerOfTheServiceEndsInTheRightRow) {
  struct Case {
    const char* name;
    FakeHttpResponse answer;
    // Status for the XML download alone. With 404 the note still counts as issued and its xml
    // column is empty.
    int xmlStatus;
    bool ok;
    const char* status;   // row status; empty: no row
    const char* message;  // result message
  } cases[] = {
      {"201 autorizada", Raw(201, R"({"id":501,"status":"autorizada","serie":3,"numero":42,"chave":")" + kChave +
                                      R"(","protocolo":"135260000000001","ambiente":2,"motivo":"Autorizado o uso da NF-e"})"),
       200, true, "autorizada", "Autorizado o uso da NF-e"},
      {"200 simulada sem XML", Raw(200, R"({"id":"502","status":"simulada","motivo":"Simulada"})"), 404, true, "simulada", "Simulada"},
      {"201 rejeitada", Raw(201, R"({"id":503,"status":"rejeitada","motivo":"Rejeicao 539"})"), 200, false, "rejeitada", "Rejeicao 539"},
      {"422 denegada com id", Raw(422, R"({"id":504,"status":"denegada","motivo":"Uso Denegado"})"), 200, false, "rejeitada",
       "Uso Denegado"},
      {"422 sem id", Raw(422, R"({"erro":"CPF do destinatario invalido"})"), 200, false, "", "CPF do destinatario invalido"},
      {"500 com erro", Raw(500, R"({"erro":"Falha interna"})"), 200, false, "", "API fiscal (HTTP 500): Falha interna"},
      {"201 sem id", Raw(201, R"({"motivo":"Fila cheia"})"), 200, false, "", "API fiscal (HTTP 201): Fila cheia"},
      {"JSON inválido", Raw(200, "<html>proxy</html>"), 200, false, "", "Resposta inválida da API fiscal (HTTP 200)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApi api;
    api.doc = c.answer;
    api.xmlStatus = c.xmlStatus;
    server.SetHandler(api.Handler());
    // A new sale per case, otherwise the note authorised in an earlier case would be returned.
    const int64_t v = Sale();
    const TErpFiscalResult r = NewFiscal(SharedConnection())->EmitirNFCe(v);
    EXPECT_EQ(r.Ok, c.ok);
    EXPECT_EQ(r.Mensagem, QString::fromUtf8(c.message));
    const QString status = QString::fromLatin1(c.status);
    // Without a row there is nothing more to compare, so the case ends here.
    if (status.isEmpty()) {
      EXPECT_EQ(Rows(v), 0);
      EXPECT_EQ(r.Status, u"pendente");
      continue;
    }
    ASSERT_EQ(Rows(v), 1);
    auto row = DbOpen(QStringLiteral("select * from documento_fiscal where origem = 'venda' and origem_id = :v"), {L(v)});
    EXPECT_EQ(row->FieldByName(QStringLiteral("status")).AsString(), status);
    EXPECT_EQ(row->FieldByName(QStringLiteral("modelo")).AsString(), u"65");
    EXPECT_EQ(row->FieldByName(QStringLiteral("destinatario")).AsString(), u"Maria Silva");
    EXPECT_EQ(row->FieldByName(QStringLiteral("valor")).AsMoney(), Money::FromInt(20));
    // Only an issued note is linked to the sale and gets a PDF. A rejected one keeps its row, but
    // the sale's documento_fiscal_id stays empty.
    const bool issued = c.ok;
    EXPECT_EQ(DbScalarInt(QStringLiteral("select coalesce(documento_fiscal_id, 0) from venda where id = :v"), {L(v)}, -1),
              issued ? r.DocumentoId : 0);
    EXPECT_EQ(r.PdfPath.isEmpty(), !issued);
    if (issued) {
      QFile pdf(r.PdfPath);
      ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
      EXPECT_EQ(pdf.readAll(), QByteArray("%PDF-1.4 da api"));
      EXPECT_EQ(row->FieldByName(QStringLiteral("xml")).AsString(), c.xmlStatus == 200 ? QStringLiteral("<nfeProc>da api</nfeProc>") : QString());
    }
    // Just this case has a series, number, key and protocol in its answer, so the exact values are
    // checked here.
    if (QLatin1String(c.name) == QLatin1String("201 autorizada")) {
      EXPECT_EQ(r.Serie, 3);
      EXPECT_EQ(r.Numero, 42);
      EXPECT_EQ(r.Chave, QString::fromLatin1(kChave));
      EXPECT_EQ(r.Protocolo, u"135260000000001");
      EXPECT_TRUE(r.PdfPath.endsWith(QStringLiteral("/documentos/65/") + QString::fromLatin1(kChave) + QStringLiteral(".pdf")));
      // Issuing the same sale again returns it and posts nothing.
      const size_t before = server.RequestCount();
      const TErpFiscalResult again = NewFiscal(SharedConnection())->EmitirNFCe(v);
      EXPECT_EQ(again.DocumentoId, r.DocumentoId);
      EXPECT_EQ(again.Mensagem, u"Documento já emitido para esta origem.");
      // Looks only at requests added since the count was taken, and only for the note's path,
      // because other calls to the service would not break the rule.
      for (size_t i = before; i < server.Requests().size(); ++i) EXPECT_NE(server.Requests()[i].Path, QByteArray("/api/v1/nfce"));
    }
  }
}

// The outcome hangs on whether the note itself may have reached the service. If it may have,
// issuing a local one could duplicate it, so the error is raised instead. A timeout while
// registering the company still allows contingency, although that request was sent, because no
// note had left yet.
TEST_F(FiscalApi, FallsBackToContingencyOnlyWhenTheDocumentNeverLeft) {
  struct Case {
    const char* name;
    // Changes the answers or the address before the handler is set and the company row updated; it
    // runs once per case.
    std::function<void(FakeApi&, QString& url)> arrange;
    bool fallback;      // station able to issue offline
    bool contingency;   // a local contingency NFC-e is the outcome
    bool sent;          // otherwise: EApiForaDoAr, and whether the request may have arrived
  } cases[] = {
      {"conexão recusada", [](FakeApi&, QString& url) {
         // Destroyed when the lambda returns, which leaves an address where nobody listens any
         // more.
         FakeHttpServer gone;
         url = gone.BaseUrl();
       }, true, true, false},
      {"conexão recusada sem série própria", [](FakeApi&, QString& url) {
         FakeHttpServer gone;
         url = gone.BaseUrl();
       }, false, false, false},
      {"TLS com servidor sem TLS", [this](FakeApi&, QString& url) { url = server.BaseUrl().replace(QStringLiteral("http:"), QStringLiteral("https:")); }, true, true,
       false},
      {"tempo esgotado antes de enviar", [](FakeApi&, QString& url) { url = QStringLiteral("blackhole"); }, true, true, false},
      {"tempo esgotado no cadastro da empresa", [](FakeApi& a, QString&) { a.registration.DelayMs = 4000; }, true, true, true},
      {"tempo esgotado depois de enviar a nota", [](FakeApi& a, QString&) { a.doc = Raw(201, R"({"id":9})", 4000); }, true, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApi api;
    QString url = server.BaseUrl();
    c.arrange(api, url);
    // The lambda can only leave a marker in url: the BlackHole has to stay alive during
    // EmitirNFCe, so it is created here and dies with the loop pass.
    std::unique_ptr<BlackHole> hole;
    if (url == u"blackhole") {
      hole = std::make_unique<BlackHole>();
      url = hole->Url();
    }
    server.SetHandler(api.Handler());
    DbExec(QStringLiteral("update empresa set api_url = :u"), {url});
    AllowFallback(c.fallback);
    const int64_t v = Sale();
    try {
      const TErpFiscalResult r = NewFiscal(SharedConnection())->EmitirNFCe(v);
      // Reached only when no exception was thrown, so a case that expects an error fails here.
      EXPECT_TRUE(c.contingency);
      EXPECT_TRUE(r.Ok) << r.Mensagem.toStdString();
      EXPECT_EQ(r.Status, u"contingencia");
      // Series 5 is the one set by AllowFallback, and the null api_id below shows that the note
      // was made without the service.
      EXPECT_EQ(r.Serie, 5);
      EXPECT_EQ(DbScalarStr(QStringLiteral("select status from documento_fiscal where origem = 'venda' and origem_id = :v and "
                                           "api_id is null"),
                            {L(v)}),
                u"contingencia");
    } catch (const EApiForaDoAr& e) {
      EXPECT_FALSE(c.contingency) << e.Message().toStdString();
      // Tells the caller whether retrying is harmless: false when the connection failed, true when
      // the note was posted and its answer, due after 4000 ms, missed the 1500 ms limit.
      EXPECT_EQ(e.RequestSent(), c.sent);
      EXPECT_TRUE(e.Message().startsWith(QStringLiteral("API fiscal fora do ar (") + url)) << e.Message().toStdString();
      // The message is meant for display, so it names the address but must not leak the token.
      EXPECT_FALSE(e.Message().contains(u"tok-123"));
      // Even an uncertain sending leaves no row behind.
      EXPECT_EQ(Rows(v), 0);
    }
  }
  // An NF-e or NFS-e never falls back.
  FakeHttpServer gone;
  // Read while the server is still up; Stop then closes the port, so the connection is refused.
  const QString url = gone.BaseUrl();
  gone.Stop();
  DbExec(QStringLiteral("update empresa set api_url = :u, api_url_nfse = :u2"), {url, url});
  // With everything for contingency in place, the exception can only come from the kind of
  // document.
  AllowFallback(true);
  EXPECT_THROW(NewFiscal(SharedConnection())->EmitirNFSe(ordem), EApiForaDoAr);
}

TEST_F(FiscalApi, RequestsCarryPlainAsciiAndTheTokenOnlyWhereSafe) {
  FakeApi api;
  api.doc = Raw(201, R"({"id":601,"status":"autorizada","chave":")" + kChave + R"("})");
  server.SetHandler(api.Handler());
  // One issuer serves both calls below on purpose; a new object per call would register the
  // company again and break the count of 1.
  auto fiscal = NewFiscal(SharedConnection());
  ASSERT_TRUE(fiscal->EmitirNFCe(Sale()).Ok);
  EXPECT_EQ(fiscal->StatusServico(), u"SEFAZ SP: Servico em Operacao");
  const auto reqs = server.Requests();
  int registrations = 0;
  for (const auto& r : reqs) {
    registrations += r.Path == "/api/v1/empresas";
    EXPECT_EQ(r.Header("Authorization"), QByteArray("Bearer tok-123"));
    EXPECT_EQ(r.Header("Accept"), QByteArray("application/json"));
    // A GET has no body and must not announce a type for one.
    EXPECT_EQ(r.HasHeader("Content-Type"), r.Method == "POST") << r.Target.toStdString();
    // Accepts line breaks and printable ASCII only, so a single accented letter left in any body
    // fails the test.
    for (char ch : r.Body) EXPECT_TRUE(ch == '\n' || ch == '\r' || (ch >= 0x20 && ch < 0x7f)) << r.Path.toStdString();
  }
  EXPECT_EQ(registrations, 1);  // once per issuer object
  const QJsonObject company = LastBody(server, "/api/v1/empresas");
  EXPECT_EQ(company.value(QStringLiteral("cnpj")).toString(), u"12345678000195");
  EXPECT_EQ(company.value(QStringLiteral("razao_social")).toString(), u"Loja Acai Ltda");
  EXPECT_EQ(company.value(QStringLiteral("im")).toString(), u"123456");
  EXPECT_EQ(company.value(QStringLiteral("endereco")).toObject().value(QStringLiteral("cod_municipio")).toInt(), 3550308);
  EXPECT_EQ(company.value(QStringLiteral("nfce")).toObject().value(QStringLiteral("csc_id")).toString(), u"000001");
  EXPECT_EQ(company.value(QStringLiteral("nfse")).toObject().value(QStringLiteral("aliquota_iss")).toDouble(), 3.0);
  const QJsonObject note = LastBody(server, "/api/v1/nfce");
  EXPECT_EQ(note.value(QStringLiteral("empresa_id")).toInt(), 7);
  EXPECT_EQ(note.value(QStringLiteral("ambiente")).toString(), u"homologacao");
  EXPECT_TRUE(note.value(QStringLiteral("referencia")).toString().startsWith(u"venda-"));
  EXPECT_FALSE(note.contains(QStringLiteral("consumidor_final")));
  const QJsonObject item = note.value(QStringLiteral("itens")).toArray().at(0).toObject();
  // Accented letters lose their accents, while the euro sign has no ASCII letter and becomes a
  // space. With the space already before it, the text ends in two.
  EXPECT_EQ(item.value(QStringLiteral("descricao")).toString(), u"Pao de acucar  ");
  EXPECT_EQ(item.value(QStringLiteral("quantidade")).toDouble(), 2.0);
  // The product was inserted without an EAN, and the field is left out instead of being sent
  // empty.
  EXPECT_FALSE(item.contains(QStringLiteral("ean")));
  // The rule's 18% on the full base of 20 gives 3.6.
  EXPECT_EQ(item.value(QStringLiteral("icms")).toObject().value(QStringLiteral("valor")).toDouble(), 3.6);
  EXPECT_EQ(note.value(QStringLiteral("destinatario")).toObject().value(QStringLiteral("cpf_cnpj")).toString(), u"52998224725");
  EXPECT_EQ(note.value(QStringLiteral("pagamentos")).toArray().at(0).toObject().value(QStringLiteral("forma")).toString(), u"01");
  EXPECT_EQ(note.value(QStringLiteral("valor_total")).toDouble(), 20.0);

  // Without a token no authorisation header; with one, never to a plain address elsewhere.
  DbExec(QStringLiteral("update empresa set api_token = ''"));
  // Drops the earlier requests, which did carry the header, so the loop sees only the call made
  // without a token.
  server.ClearRequests();
  NewFiscal(SharedConnection())->StatusServico();
  for (const auto& r : server.Requests()) EXPECT_FALSE(r.HasHeader("Authorization"));
  // The .invalid domain is reserved and does not resolve, so the test cannot reach a real host.
  // The fixture's own server also speaks plain HTTP, yet does get the token, because it is on the
  // loopback address.
  DbExec(QStringLiteral("update empresa set api_token = 'tok-123', api_url = 'http://fiscal.example.invalid:9200'"));
  try {
    // Must fail before any connection is tried. EApiForaDoAr would mean that one was attempted,
    // hence its separate catch.
    NewFiscal(SharedConnection())->EmitirNFCe(Sale());
    ADD_FAILURE();
  } catch (const EApiForaDoAr&) {
    ADD_FAILURE() << "the token must not leave over plain HTTP";
  } catch (const EErpFiscal& e) {
    EXPECT_TRUE(e.Message().contains(u"HTTPS")) << e.Message().toStdString();
    EXPECT_FALSE(e.Message().contains(u"tok-123"));
  }

  // A refused registration names the service's reason or the status.
  DbExec(QStringLiteral("update empresa set api_url = :u"), {server.BaseUrl()});
  // An "erro" in the answer is quoted as the reason; a body that is not JSON leaves only the
  // status to report. Either way the sale's note is not sent, since there is no company id to put
  // in it.
  struct Reg {
    FakeHttpResponse answer;
    const char* message;
  } regs[] = {{Raw(400, R"({"erro":"CNPJ invalido"})"), "API fiscal recusou a empresa: CNPJ invalido"},
              {Raw(500, "Internal Server Error"), "API fiscal recusou a empresa (HTTP 500)."}};
  for (const Reg& g : regs) {
    FakeApi refusing;
    refusing.registration = g.answer;
    server.SetHandler(refusing.Handler());
    try {
      NewFiscal(SharedConnection())->EmitirNFCe(Sale());
      ADD_FAILURE();
    } catch (const EErpFiscal& e) {
      EXPECT_EQ(e.Message(), QString::fromUtf8(g.message));
    }
  }
}

// Two stations issuing one sale through the service at the same moment (the
// till and the back office's reissue): one request, one note, the same for both.
TEST_F(FiscalApi, TwoStationsIssuingOneSaleSendItOnce) {
  // Atomic because the handler runs outside the test's own flow of control while both stations are
  // sending.
  std::atomic<int> sent{0};
  const FakeHttpServer::Handler others = FakeApi().Handler();
  server.SetHandler([&sent, others](const FakeHttpRequest& r) {
    if (r.Path != "/api/v1/nfce") return others(r);
    // Each post received gets a new id and number, 701, 702 and so on, so a second sending would
    // show up as a different note and not pass for the first.
    const int n = 700 + ++sent;
    // The 50 ms delay keeps the first request open long enough for the other station to arrive in
    // the middle of it.
    return Raw(201, QStringLiteral(R"({"id":%1,"status":"autorizada","serie":77,"numero":%1,"chave":"%2","protocolo":"1",)"
                                   R"("ambiente":2,"motivo":"Autorizado o uso da NF-e"})")
                        .arg(n)
                        .arg(QString::fromLatin1(kChave))
                        .toUtf8(),
               50);
  });
  // Two database sessions, as two stations would have. Sharing one connection would test nothing
  // about concurrency between them.
  auto a = NewConnection(), b = NewConnection();
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE(trial);
    const int64_t v = Sale();
    TErpFiscalResult ra, rb;
    std::atomic<int> ready{0};
    auto run = [&](PgConnection& c, TErpFiscalResult& r) {
      // Each side reports in and spins until the other has too, so that both calls start as close
      // together as possible.
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      try {
        r = NewFiscal(c)->EmitirNFCe(v);
      } catch (const std::exception& e) {
        // An exception escaping a std::thread would end the whole program, so its text is kept for
        // the assertion after the join.
        r.Mensagem = ExceptionText(e);
      }
    };
    std::thread t([&] { run(*b, rb); });
    run(*a, ra);
    // rb is written by the other thread and may only be read after this.
    t.join();
    ASSERT_TRUE(ra.Ok && rb.Ok) << ra.Mensagem.toStdString() << " / " << rb.Mensagem.toStdString();
    EXPECT_EQ(ra.DocumentoId, rb.DocumentoId);
    EXPECT_EQ(Rows(v), 1);
  }
  // Ten sales, ten posts: the loser of each race must have picked up the winner's note.
  EXPECT_EQ(sent.load(), 10);
}

TEST_F(FiscalApi, CancellationStatusAndNfse) {
  // Each case a note of its own: one live note per origin, one per number.
  int seq = 0;
  // Inserts a note directly, without issuing it. The negated sequence serves as origin id, so it
  // cannot coincide with a real sale, and a null apiId marks a note the service does not know.
  auto doc = [&seq](const char* status, QVariant apiId) {
    ++seq;
    return DbScalarInt(QStringLiteral("insert into documento_fiscal (modelo, serie, numero, chave, status, origem, origem_id, api_id, "
                                      "xml) values ('65', 1, :n, '', :s, 'venda', -:o, :a, '') returning id"),
                       {seq, QString::fromLatin1(status), seq, apiId}, 0);
  };
  // The outer spaces must be gone both from the request and from the message.
  const QString just = QStringLiteral("  Cliente desistiu da compra  ");
  struct Case {
    const char* name;
    FakeHttpResponse answer;
    bool local;
    bool ok;
    const char* message;
  } cases[] = {
      {"cancelada", Raw(200, R"({"status":"cancelada"})"), false, true, "Cancelada: Cliente desistiu da compra"},
      {"recusada", Raw(400, R"({"erro":"Prazo de cancelamento esgotado"})"), false, false, "Prazo de cancelamento esgotado"},
      {"status diferente", Raw(200, R"({"status":"autorizada","motivo":"Evento em processamento"})"), false, false,
       "Evento em processamento"},
      {"JSON inválido", Raw(200, "ok"), false, false, "Resposta inválida da API fiscal (HTTP 200)."},
      {"sem api_id vai ao emissor local", Raw(500, "{}"), true, true, "Cancelada: Cliente desistiu da compra"},
  };
  // Only an explicit "cancelada" from the service changes the row. A refusal, another status or
  // unreadable JSON, even with HTTP 200, leaves the note "autorizada".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApi api;
    api.cancel = c.answer;
    server.SetHandler(api.Handler());
    server.ClearRequests();
    const int64_t id = c.local ? doc("simulada", QVariant()) : doc("autorizada", L(8000 + server.Port() % 100));
    const TErpFiscalResult r = NewFiscal(SharedConnection())->Cancelar(id, just);
    EXPECT_EQ(r.Ok, c.ok);
    EXPECT_EQ(r.Mensagem, QString::fromUtf8(c.message));
    EXPECT_EQ(DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :i"), {L(id)}),
              c.ok ? QStringLiteral("cancelada") : QStringLiteral("autorizada"));
    // The local case must not contact the service at all, which is why its scripted 500 does no
    // harm. The others make exactly one request, so cancelling does not register the company
    // first.
    EXPECT_EQ(server.RequestCount(), c.local ? 0u : 1u);
    if (!c.local) {
      EXPECT_EQ(LastBody(server, server.Requests().back().Path).value(QStringLiteral("justificativa")).toString(),
                u"Cliente desistiu da compra");
    }
    if (c.ok) {
      // Never cancelled twice.
      server.ClearRequests();
      const TErpFiscalResult again = NewFiscal(SharedConnection())->Cancelar(id, just);
      EXPECT_FALSE(again.Ok);
      EXPECT_EQ(again.Mensagem, u"Esta nota já foi cancelada.");
      EXPECT_EQ(server.RequestCount(), 0u);
    }
  }

  // The service's own reason is preferred, then the bare HTTP status when the body is not JSON. In
  // simulation mode the text is fixed, and the scripted 500 has no influence on it.
  struct Status {
    FakeHttpResponse answer;
    bool simular;
    const char* text;
  } statuses[] = {
      {Raw(200, R"({"uf":"SP","motivo":"Servico em Operacao"})"), false, "SEFAZ SP: Servico em Operacao"},
      {Raw(503, R"({"erro":"SEFAZ SP em manutencao"})"), false, "SEFAZ indisponível: SEFAZ SP em manutencao"},
      {Raw(502, "<html>Bad gateway</html>"), false, "API fiscal respondeu HTTP 502."},
      {Raw(500, "{}"), true, "API fiscal em modo simulação: notas sem valor fiscal, sem certificado nem SEFAZ."},
  };
  for (const Status& s : statuses) {
    FakeApi api;
    api.status = s.answer;
    server.SetHandler(api.Handler());
    DbExec(QStringLiteral("update empresa set api_simular = :s"), {s.simular});
    EXPECT_EQ(NewFiscal(SharedConnection())->StatusServico(), QString::fromUtf8(s.text));
  }
  // The last case left simulation on, which would affect the checks that follow.
  DbExec(QStringLiteral("update empresa set api_simular = false"));
  {
    FakeHttpServer gone;
    const QString url = gone.BaseUrl();
    gone.Stop();
    DbExec(QStringLiteral("update empresa set api_url = :u"), {url});
    // Unlike issuing, asking for the status reports an unreachable service as text and does not
    // throw.
    EXPECT_TRUE(NewFiscal(SharedConnection())->StatusServico().startsWith(QStringLiteral("API fiscal fora do ar (") + url));
  }

  // NFS-e at its own address, its number kept apart from the message.
  FakeHttpServer nfse;
  FakeApi api;
  // The answer has no key, and two different numbers: numero names the PDF, giving rps-5, while
  // numero_nfse goes to its own column and to the front of the message.
  api.doc = Raw(201, R"({"id":901,"status":"autorizada","numero":5,"numero_nfse":"2026123","motivo":"Autorizada"})");
  nfse.SetHandler(api.Handler());
  // Both addresses lead to the second server, so the registration and the note are answered by the
  // same handler.
  DbExec(QStringLiteral("update empresa set api_url = :u, api_url_nfse = :n"), {nfse.BaseUrl(), nfse.BaseUrl() + u'/'});
  const TErpFiscalResult r = NewFiscal(SharedConnection())->EmitirNFSe(ordem);
  ASSERT_TRUE(r.Ok) << r.Mensagem.toStdString();
  EXPECT_EQ(r.Modelo, u"SE");
  EXPECT_EQ(r.Mensagem, u"NFS-e 2026123 Autorizada");
  EXPECT_TRUE(r.PdfPath.endsWith(u"/documentos/SE/rps-5.pdf")) << r.PdfPath.toStdString();
  EXPECT_EQ(DbScalarStr(QStringLiteral("select numero_nfse from documento_fiscal where id = :i"), {L(r.DocumentoId)}), u"2026123");
  // The stored value is net of the discount, 110 − 10, shown with the column's four decimals.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select valor::text from documento_fiscal where id = :i"), {L(r.DocumentoId)}), u"100.0000");
  const QJsonObject body = LastBody(nfse, "/api/v1/nfse");
  EXPECT_EQ(body.value(QStringLiteral("referencia")).toString(), QStringLiteral("os-%1").arg(ordem));
  const QJsonObject serv = body.value(QStringLiteral("servico")).toObject();
  EXPECT_EQ(serv.value(QStringLiteral("item_lista_servico")).toString(), u"14.01");
  // The digits of 14.01 followed by 01.
  EXPECT_EQ(serv.value(QStringLiteral("codigo_tributacao_nacional")).toString(), u"140101");
  const QJsonObject val = serv.value(QStringLiteral("valores")).toObject();
  // The gross value and the discount travel separately, and the tax applies to the difference: 3%
  // of 110 − 10 is 3.00.
  EXPECT_EQ(val.value(QStringLiteral("servicos")).toDouble(), 110.0);
  EXPECT_EQ(val.value(QStringLiteral("desconto_incondicionado")).toDouble(), 10.0);
  EXPECT_EQ(val.value(QStringLiteral("aliquota")).toDouble(), 3.0);  // the service's 0 becomes the company's rate
  EXPECT_EQ(val.value(QStringLiteral("iss")).toDouble(), 3.0);
  EXPECT_EQ(body.value(QStringLiteral("tomador")).toObject().value(QStringLiteral("cpf_cnpj")).toString(), u"52998224725");
}
