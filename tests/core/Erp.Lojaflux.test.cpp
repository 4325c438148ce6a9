#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <thread>

#include "Erp.Db.h"
#include "Erp.Lojaflux.h"
#include "FakeHttpServer.h"
#include "TestDb.h"
#include "TestSupport.h"

// Readable failures for row comparisons.
static void PrintTo(const QJsonObject& o, std::ostream* os) {
  *os << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

using Clock = std::chrono::steady_clock;

struct Page {
  QString kind;
  QJsonArray rows;
};

// The online service as far as the export sees it: answers 201 unless told otherwise.
class FakeLojaflux {
 public:
  std::function<FakeHttpResponse(const FakeHttpRequest&)> answer;

  QString Url() const { return server.BaseUrl(); }

  std::vector<Page> Pages() const {
    std::vector<Page> pages;
    for (const FakeHttpRequest& rq : server.Requests()) {
      const QJsonObject body = QJsonDocument::fromJson(rq.Body).object();
      pages.push_back({body.value("kind").toString(), body.value("rows").toArray()});
    }
    return pages;
  }

  // Rows sent per page of one kind, in order.
  std::vector<int> PageSizes(const QString& kind) const {
    std::vector<int> sizes;
    for (const Page& p : Pages()) {
      if (p.kind == kind) sizes.push_back(static_cast<int>(p.rows.size()));
    }
    return sizes;
  }

  std::vector<QJsonObject> Rows(const QString& kind) const {
    std::vector<QJsonObject> rows;
    for (const Page& p : Pages()) {
      if (p.kind != kind) continue;
      for (const QJsonValue& v : p.rows) rows.push_back(v.toObject());
    }
    return rows;
  }

  FakeHttpServer server{[this](const FakeHttpRequest& rq) {
    if (answer) return answer(rq);
    return FakeHttpResponse::Json(201, R"({"data":{"created":1,"failed":0,"errors":[]}})");
  }};
};

QJsonObject FindRow(const std::vector<QJsonObject>& rows, const QString& externalId) {
  for (const QJsonObject& r : rows) {
    if (r.value("external_id").toString() == externalId) return r;
  }
  return {};
}

class LojafluxExportTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    Db().ExecScript(QStringLiteral(
        "truncate empresa, sync_cursor, pessoa, produto, categoria, estoque_mov, pedido_compra, pedido_venda,"
        " venda, usuario restart identity cascade;"));
    Db().Exec(QStringLiteral("insert into empresa (razao_social, lojaflux_ativo, lojaflux_url, lojaflux_chave)"
                             " values ('Loja Teste', true, :u, 'chave-secreta')"),
              {service.Url() + "/"});
  }

  PgConnection& Db() { return SharedConnection(); }

  QVariant StoredCursor() { return Db().Scalar(QStringLiteral("select xid from sync_cursor where nome = 'lojaflux'")); }
  QString StoredError() {
    return Db().Scalar(QStringLiteral("select coalesce(erro, '') from sync_cursor where nome = 'lojaflux'")).toString();
  }

  void AddPeople(int count) {
    Db().Exec(QStringLiteral("insert into pessoa (nome, cliente) select 'Pessoa ' || g, true from generate_series(1, :n) g"),
              {count});
  }

  FakeLojaflux service;
};

TEST_F(LojafluxExportTest, SwitchedOffSendsNothingAndLeavesTheCursorAlone) {
  AddPeople(3);
  const char* cases[] = {
      "delete from empresa",
      "update empresa set lojaflux_ativo = false",
      "update empresa set lojaflux_chave = null",
      "update empresa set lojaflux_chave = ''",
      "update empresa set lojaflux_url = null",
      "update empresa set lojaflux_url = '   '",
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    Db().ExecScript(QStringLiteral("begin; delete from empresa;"
                                   " insert into empresa (razao_social, lojaflux_ativo, lojaflux_url, lojaflux_chave)"
                                   " values ('Loja', true, '%1', 'k'); commit;")
                        .arg(service.Url()));
    Db().Exec(QString::fromUtf8(sql));
    const TLojafluxResultado r = ExportToLojaflux(Db());
    EXPECT_EQ(r.Enviadas, 0);
    EXPECT_TRUE(RunLojafluxExport(Db()));
    EXPECT_EQ(service.server.RequestCount(), 0u);
    EXPECT_FALSE(StoredCursor().isValid());
  }
}

TEST_F(LojafluxExportTest, PeopleGoInPagesOfAThousandWithTheirFields) {
  Db().Exec(QStringLiteral(
      "insert into pessoa (nome, fantasia, tipo, cpf_cnpj, celular, fone, email, cidade, uf, cliente, fornecedor) values"
      " ('Ana Souza', 'Ana', 'F', '52998224725', '', '1133334444', 'ana@x.com', 'São Paulo', 'SP', true, false),"
      " ('Fornecedora', null, 'J', '', '11999990000', '1133330000', null, null, null, false, true)"));
  AddPeople(2498);

  const TLojafluxResultado r = ExportToLojaflux(Db());
  EXPECT_EQ(r.Enviadas, 2500);
  EXPECT_EQ(r.Recusadas, 0);
  EXPECT_EQ(service.PageSizes("people"), (std::vector<int>{1000, 1000, 500}));
  ASSERT_EQ(service.server.RequestCount(), 3u);  // nothing else changed

  const FakeHttpRequest rq = service.server.Requests().at(0);
  EXPECT_EQ(rq.Method, "POST");
  EXPECT_EQ(rq.Target, "/api/v1/imports");
  EXPECT_EQ(rq.Header("X-Api-Key"), "chave-secreta");
  EXPECT_EQ(rq.Header("Content-Type"), "application/json");
  EXPECT_EQ(rq.Header("Accept"), "application/json");
  const QJsonObject body = QJsonDocument::fromJson(rq.Body).object();
  EXPECT_EQ(body.value("kind").toString(), "people");
  EXPECT_EQ(body.value("source").toString(), "nimbo");

  const auto rows = service.Rows("people");
  EXPECT_EQ(FindRow(rows, "1"), QJsonObject({{"external_id", "1"},
                                             {"name", "Ana Souza"},
                                             {"trade_name", "Ana"},
                                             {"kind", "F"},
                                             {"document", "52998224725"},
                                             {"phone", "1133334444"},
                                             {"email", "ana@x.com"},
                                             {"city", "São Paulo"},
                                             {"uf", "SP"},
                                             {"is_customer", "true"},
                                             {"is_supplier", "false"}}));
  const QJsonObject second = FindRow(rows, "2");
  EXPECT_TRUE(second.value("document").isNull());
  EXPECT_TRUE(second.value("trade_name").isNull());
  EXPECT_EQ(second.value("phone").toString(), "11999990000");
  EXPECT_EQ(second.value("is_supplier").toString(), "true");

  EXPECT_TRUE(StoredCursor().isValid());
  EXPECT_NE(StoredCursor().toString(), "0");
  EXPECT_EQ(StoredError(), "");
}

TEST_F(LojafluxExportTest, ProductsAndStockMovements) {
  Db().ExecScript(QStringLiteral(
      "insert into categoria (id, nome) values (1, 'Bebidas');"
      "insert into produto (id, codigo, ean, descricao, unidade, categoria_id, preco_custo, preco_venda,"
      "                     estoque_minimo, controla_estoque, ncm) values"
      " (1, 'REF-1', '7891000100103', 'Café 500g', 'UN', 1, 10.5, 18.9, 2, true, '09012100'),"
      " (2, '', '7891000053508', 'Chá', 'KG', null, 1, 2, 0, true, '09024000'),"
      " (3, '', null, 'Serviço de embrulho', 'UN', null, 0, 5, 0, false, '00000000');"
      "insert into estoque_mov (produto_id, tipo, origem, quantidade, custo_unit, criado_em) values"
      " (1, 'E', 'compra', 12, 10.5, '2026-03-01 01:30:00+00'),"
      " (2, 'S', 'venda', 1.5, null, '2026-03-01 15:00:00+00'),"
      " (3, 'S', 'venda', 1, null, now());"));

  const TLojafluxResultado r = ExportToLojaflux(Db());
  const auto products = service.Rows("products");
  ASSERT_EQ(products.size(), 3u);
  EXPECT_EQ(FindRow(products, "1"), QJsonObject({{"external_id", "1"},
                                                 {"name", "Café 500g"},
                                                 {"sku", "REF-1"},
                                                 {"ean", "7891000100103"},
                                                 {"unit", "un"},
                                                 {"price", "18.9000"},
                                                 {"cost", "10.5000"},
                                                 {"category", "Bebidas"},
                                                 {"track_stock", "true"},
                                                 {"min_stock", "2.0000"},
                                                 {"ncm", "09012100"}}));
  EXPECT_EQ(FindRow(products, "2").value("sku").toString(), "7891000053508");
  EXPECT_EQ(FindRow(products, "2").value("unit").toString(), "kg");
  EXPECT_TRUE(FindRow(products, "2").value("category").isNull());
  EXPECT_EQ(FindRow(products, "3").value("sku").toString(), "nimbo-3");
  EXPECT_TRUE(FindRow(products, "3").value("ean").isNull());

  // The untracked product's movement is counted but not sent.
  const auto stock = service.Rows("stock");
  ASSERT_EQ(stock.size(), 2u);
  EXPECT_EQ(stock[0], QJsonObject({{"external_id", "mov-1"},
                                   {"product_sku", "REF-1"},
                                   {"kind", "entrada"},
                                   {"quantity", "12.0000"},
                                   {"unit_cost", "10.5000"},
                                   {"date", "2026-02-28"}}));
  EXPECT_EQ(stock[1].value("kind").toString(), "saida");
  EXPECT_EQ(stock[1].value("product_sku").toString(), "7891000053508");
  EXPECT_TRUE(stock[1].value("unit_cost").isNull());
  EXPECT_EQ(stock[1].value("date").toString(), "2026-03-01");
  EXPECT_EQ(r.Enviadas, 3 + 3);
}

TEST_F(LojafluxExportTest, PurchasesAndSalesGoAsItemsOfWholeDocuments) {
  Db().ExecScript(QStringLiteral(
      "insert into usuario (id, nome, login) values (1, 'Caixa', 'caixa');"
      "insert into pessoa (id, nome, fantasia, cpf_cnpj) values (1, 'Distribuidora Ltda', 'Distrib', '11222333000181'),"
      " (2, 'Atacado Sem Nome Fantasia', '', ''), (3, 'Bruno Cliente', null, '39053344705');"
      "insert into produto (id, codigo, descricao, preco_venda) values (1, 'P1', 'Produto um', 10), (2, 'P2', 'Produto dois', 20);"
      // 1: 1500 items, goes alone; 2 and 3 share the next page; 4 is not received.
      "insert into pedido_compra (id, fornecedor_id, data, status) values"
      " (1, 1, '2026-02-10', 'recebido'), (2, 2, '2026-02-11', 'recebido'),"
      " (3, 1, '2026-02-12', 'recebido'), (4, 1, '2026-02-12', 'aberto');"
      "insert into pedido_compra_item (pedido_id, produto_id, descricao, quantidade, custo_unit, total)"
      " select 1, 1, 'Produto um', 1, 5, 5 from generate_series(1, 1500);"
      "insert into pedido_compra_item (pedido_id, produto_id, descricao, quantidade, custo_unit, total) values"
      " (2, 2, 'Item A', 3, 7.25, 21.75), (2, 1, 'Item B', 1, 1, 1), (2, 1, 'Item C', 1, 1, 1),"
      " (3, 1, 'Item D', 1, 1, 1), (3, 2, 'Item E', 1, 1, 1), (4, 1, 'Nunca', 1, 1, 1);"
      // Orders: the order's own discount beyond its items' lands on the last item.
      "insert into pedido_venda (id, cliente_id, data, status, desconto) values"
      " (1, 3, '2026-02-20', 'aberto', 10), (2, null, '2026-02-21', 'faturado', 0),"
      " (3, null, '2026-02-21', 'cancelado', 0), (4, null, '2026-02-21', 'orcamento', 0);"
      "insert into pedido_venda_item (id, pedido_id, produto_id, descricao, quantidade, preco_unit, desconto, total) values"
      " (1, 1, 1, 'Produto um', 2, 10, 3, 17), (2, 1, 2, 'Produto dois', 1, 20, 2, 18),"
      " (3, 2, 1, 'Produto um', 1, 10, 0, 10), (4, 3, 1, 'Produto um', 1, 10, 0, 10), (5, 4, 1, 'Produto um', 1, 10, 0, 10);"
      // Point-of-sale sales: cancelled items are neither sent nor counted.
      "insert into venda (id, pdv, operador_id, cliente_id, cpf_nota, status, desconto, finalizada_em, criado_em) values"
      " (1, 1, 1, null, '12345678909', 'finalizada', 4, '2026-03-01 02:00:00+00', '2026-03-01 01:50:00+00'),"
      " (2, 1, 1, 3, null, 'cancelada', 0, null, '2026-03-02 12:00:00+00'),"
      " (3, 1, 1, null, null, 'aberta', 0, null, now());"
      "insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, desconto, total, cancelado) values"
      " (1, 1, 1, 'Produto um', 1, 10, 1, 9, false), (1, 2, 2, 'Produto dois', 1, 20, 0, 20, true),"
      " (1, 3, 2, 'Produto dois', 1, 20, 0, 20, false), (2, 1, 1, 'Produto um', 1, 10, 0, 10, false),"
      " (3, 1, 1, 'Produto um', 1, 10, 0, 10, false);"));

  const TLojafluxResultado r = ExportToLojaflux(Db());
  EXPECT_EQ(service.PageSizes("purchases"), (std::vector<int>{1500, 5}));
  const auto purchases = service.Rows("purchases");
  EXPECT_EQ(purchases[1500], QJsonObject({{"external_id", "compra-2"},
                                          {"date", "2026-02-11"},
                                          {"person_document", QJsonValue::Null},
                                          {"person_name", "Atacado Sem Nome Fantasia"},
                                          {"product_sku", "P2"},
                                          {"product_name", "Item A"},
                                          {"quantity", "3.0000"},
                                          {"unit_price", "7.2500"},
                                          {"discount", "0"},
                                          {"status", QJsonValue::Null}}));
  EXPECT_EQ(purchases[1503].value("person_name").toString(), "Distrib");
  EXPECT_EQ(purchases[1503].value("person_document").toString(), "11222333000181");

  const auto sales = service.Rows("sales");
  ASSERT_EQ(sales.size(), 4u + 3u);
  EXPECT_EQ(sales[0], QJsonObject({{"external_id", "pedido-1"},
                                   {"date", "2026-02-20"},
                                   {"person_document", "39053344705"},
                                   {"person_name", "Bruno Cliente"},
                                   {"product_sku", "P1"},
                                   {"product_name", "Produto um"},
                                   {"quantity", "2.0000"},
                                   {"unit_price", "10.0000"},
                                   {"discount", "3.0000"},
                                   {"status", "confirmed"}}));
  EXPECT_EQ(sales[1].value("discount").toString(), "7.0000");
  EXPECT_EQ(sales[2].value("status").toString(), "delivered");
  EXPECT_EQ(sales[2].value("person_name").toString(), "Consumidor final");
  EXPECT_TRUE(sales[2].value("person_document").isNull());
  EXPECT_EQ(sales[3].value("status").toString(), "cancelled");

  EXPECT_EQ(sales[4], QJsonObject({{"external_id", "pdv-1"},
                                   {"date", "2026-02-28"},
                                   {"person_document", "12345678909"},
                                   {"person_name", "Consumidor final"},
                                   {"product_sku", "P1"},
                                   {"product_name", "Produto um"},
                                   {"quantity", "1.0000"},
                                   {"unit_price", "10.0000"},
                                   {"discount", "1.0000"},
                                   {"status", "delivered"}}));
  EXPECT_EQ(sales[5].value("discount").toString(), "3.0000");  // 0 + (4 - 1), on seq 3
  EXPECT_EQ(sales[6].value("external_id").toString(), "pdv-2");
  EXPECT_EQ(sales[6].value("status").toString(), "cancelled");
  EXPECT_EQ(sales[6].value("person_document").toString(), "39053344705");
  EXPECT_EQ(sales[6].value("date").toString(), "2026-03-02");

  // Documents, not items: 3 purchases, 3 orders, 2 sales; plus people and products.
  EXPECT_EQ(r.Enviadas, 3 + 3 + 2 + 3 + 2);
}

TEST_F(LojafluxExportTest, ServiceFailuresKeepTheCursorAndStoreTheMessage) {
  AddPeople(2);
  Db().Exec(QStringLiteral("insert into sync_cursor (nome, xid) values ('lojaflux', '1')"));
  const QByteArray longBody = "x" + QByteArray(299, 'y') + "TAIL";
  struct Case {
    const char* name;
    FakeHttpResponse answer;
    QString url;  // empty: the fake service
    QString message;
  };
  const TClosedPort closedPort;
  const QString closed = closedPort.Url();
  const Case cases[] = {
      {"401", FakeHttpResponse::Json(401, "{}"), "", "Chave de integração do Lojaflux recusada (revogada ou errada)."},
      {"403", FakeHttpResponse::Json(403, "{}"), "", "A chave do Lojaflux não tem o escopo imports:write."},
      {"200 is not 201", FakeHttpResponse::Json(200, "{\"ok\":true}"), "",
       "Lojaflux respondeu HTTP 200 ao importar people: {\"ok\":true}"},
      {"500 long body", FakeHttpResponse::Json(500, longBody), "",
       "Lojaflux respondeu HTTP 500 ao importar people: x" + QString(299, 'y')},
      {"service down", {}, closed, "Lojaflux fora do ar (" + closed + "): "},
      {"key over plain http", {}, "http://192.0.2.10", "O endereço do Lojaflux (http://192.0.2.10) precisa começar com https://"},
      // Credentials written into the address are never stored with the error.
      {"service down, address with credentials", {}, QString(closed).replace("://", "://loja:s3cret@"),
       "Lojaflux fora do ar (" + closed + "): "},
      {"plain http with credentials", {}, "http://loja:s3cret@192.0.2.10/?token=s3cret",
       "O endereço do Lojaflux (http://192.0.2.10/) precisa começar com https://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.server.ClearRequests();
    service.answer = [&](const FakeHttpRequest&) { return c.answer; };
    Db().Exec(QStringLiteral("update empresa set lojaflux_url = :u"), {c.url.isEmpty() ? service.Url() : c.url});
    EXPECT_FALSE(RunLojafluxExport(Db()));
    EXPECT_EQ(StoredCursor().toString(), "1");
    EXPECT_TRUE(StoredError().startsWith(c.message)) << StoredError().toStdString();
    EXPECT_FALSE(StoredError().contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(Db().InTransaction());
    EXPECT_EQ(service.server.RequestCount(), c.url.isEmpty() ? 1u : 0u);
  }
  EXPECT_EQ(RunLojafluxSyncMode(Db(), QString()), 1);

  service.answer = {};
  Db().Exec(QStringLiteral("update empresa set lojaflux_url = :u"), {service.Url()});
  EXPECT_EQ(RunLojafluxSyncMode(Db(), QString()), 0);
  EXPECT_NE(StoredCursor().toString(), "1");
  EXPECT_EQ(StoredError(), "");
}

TEST_F(LojafluxExportTest, AFailedRunIsSentAgainByTheNextOne) {
  AddPeople(1500);
  service.answer = [&](const FakeHttpRequest&) {
    // The first page gets in, the second fails.
    return service.server.RequestCount() == 1 ? FakeHttpResponse::Json(201, R"({"data":{"failed":0}})")
                                              : FakeHttpResponse::Json(500, "indisponível");
  };
  EXPECT_FALSE(RunLojafluxExport(Db()));
  EXPECT_EQ(StoredCursor().toString(), "0");  // a first failure creates the cursor at the beginning
  EXPECT_EQ(StoredError(), "Lojaflux respondeu HTTP 500 ao importar people: indisponível");

  service.server.ClearRequests();
  service.answer = {};
  EXPECT_TRUE(RunLojafluxExport(Db()));
  EXPECT_EQ(service.PageSizes("people"), (std::vector<int>{1000, 500}));
  EXPECT_NE(StoredCursor().toString(), "0");
  EXPECT_EQ(StoredError(), "");
}

TEST_F(LojafluxExportTest, RowsRefusedByTheServiceAreCountedAndTheFirstErrorKept) {
  AddPeople(3);
  Db().Exec(QStringLiteral("insert into produto (descricao, preco_venda) values ('X', 1)"));
  service.answer = [](const FakeHttpRequest& rq) {
    if (rq.Body.contains("\"kind\":\"people\"")) {
      return FakeHttpResponse::Json(
          201, R"({"data":{"created":1,"failed":2,"errors":[{"external_id":"2","message":"CPF inválido"},{"external_id":"3"}]}})");
    }
    return FakeHttpResponse::Json(201, R"({"data":{"failed":1,"errors":[{"external_id":"1"}]}})");
  };
  const TLojafluxResultado r = ExportToLojaflux(Db());
  EXPECT_EQ(r.Recusadas, 3);
  const QString first = "people: {\"external_id\":\"2\",\"message\":\"CPF inválido\"}";
  EXPECT_EQ(r.Erro, first);
  EXPECT_EQ(StoredError(), first);
  EXPECT_NE(StoredCursor().toString(), "0");  // the run completed: the cursor moves on
}

TEST(LojafluxAnswer, FailedCountAndFirstErrorOf201Answers) {
  struct Case {
    QByteArray body;
    int failed;
    QString error;
  };
  const Case cases[] = {
      {R"({"data":{"failed":2,"errors":[{"a":1},{"b":2}]}})", 2, R"(people: {"a":1})"},
      {R"({"data":{"failed":0,"errors":[]}})", 0, ""},
      {R"({"data":{"errors":["sem sku"]}})", 0, R"(people: "sem sku")"},
      {R"({"data":{"failed":"2"}})", 0, ""},
      {R"({"data":{"failed":1.5}})", 0, ""},
      {R"({"data":[1]})", 0, ""},
      {R"({"failed":3})", 0, ""},
      {"não é json", 0, ""},
      {"", 0, ""},
  };
  FakeHttpServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.constData());
    server.SetHandler([&](const FakeHttpRequest&) { return FakeHttpResponse::Json(201, c.body); });
    QString error;
    EXPECT_EQ(PostLojafluxImport(server.BaseUrl() + "//", "k", "people", "[{}]", error), c.failed);
    EXPECT_EQ(error, c.error);
  }
  const FakeHttpRequest rq = server.Requests().at(0);
  EXPECT_EQ(rq.Target, "/api/v1/imports");
  EXPECT_EQ(rq.Body, R"({"kind":"people","source":"nimbo","rows":[{}]})");
}

TEST_F(LojafluxExportTest, ATransactionOpenDuringARunIsExportedByTheNext) {
  auto writer = NewConnection();
  writer->StartTransaction();
  writer->Exec(QStringLiteral("insert into pessoa (nome) values ('Tardia')"));
  AddPeople(1);

  EXPECT_TRUE(RunLojafluxExport(Db()));
  auto names = [&] {
    QStringList n;
    for (const QJsonObject& r : service.Rows("people")) n << r.value("name").toString();
    return n;
  };
  EXPECT_EQ(names(), QStringList{"Pessoa 1"});

  writer->Commit();
  service.server.ClearRequests();
  EXPECT_TRUE(RunLojafluxExport(Db()));
  EXPECT_TRUE(names().contains("Tardia")) << names().join(',').toStdString();
}

TEST_F(LojafluxExportTest, ThreadRunsAtStartAndAgainWhenKickedDuringARun) {
  AddPeople(1);
  service.answer = [](const FakeHttpRequest&) {
    FakeHttpResponse r = FakeHttpResponse::Json(201, R"({"data":{"failed":0}})");
    r.DelayMs = 300;
    return r;
  };
  TLojafluxThread thread([] { return NewConnection(); });
  ASSERT_TRUE(service.server.WaitForRequests(1, 10000));
  // Written after the first run took its snapshot, so only a second run sends it.
  Db().Exec(QStringLiteral("insert into pessoa (nome) values ('Nova')"));
  thread.Kick();
  bool sent = false;
  for (int i = 0; i < 100 && !sent; ++i) {
    for (const QJsonObject& r : service.Rows("people")) sent = sent || r.value("name").toString() == "Nova";
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(sent);
}

TEST_F(LojafluxExportTest, StoppingTheThreadDuringASlowAnswerReturnsPromptly) {
  AddPeople(1);
  service.answer = [](const FakeHttpRequest&) {
    FakeHttpResponse r = FakeHttpResponse::Json(201, R"({"data":{"failed":0}})");
    r.DelayMs = 30000;
    return r;
  };
  auto thread = std::make_unique<TLojafluxThread>([] { return NewConnection(); });
  ASSERT_TRUE(service.server.WaitForRequests(1, 10000));
  const auto started = Clock::now();
  thread.reset();
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
  // Abandoned, so the cursor stays at the beginning for the next run.
  EXPECT_EQ(StoredCursor().toString(), "0");
  EXPECT_EQ(StoredError(), "Exportação ao Lojaflux interrompida.");
}

TEST_F(LojafluxExportTest, TheProgramsThreadStartsOnceAndStopsWhenAsked) {
  AddPeople(1);
  KickLojafluxThread();  // none yet: nothing happens
  StopLojafluxThread();
  StartLojafluxThread();  // on the station's settings, which point at this database
  StartLojafluxThread();  // still one thread
  // Stopping in the middle would abandon the run: wait until it saved its cursor.
  for (int i = 0; i < 100 && (!StoredCursor().isValid() || StoredCursor().toString() == "0"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  StopLojafluxThread();
  StopLojafluxThread();
  EXPECT_EQ(service.Rows("people").size(), 1u);
  EXPECT_NE(StoredCursor().toString(), "0");
  EXPECT_EQ(StoredError(), "");
}

}  // namespace
