#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <thread>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.Api.h"
#include "Erp.Fiscal.h"
#include "Erp.Fiscal.Local.h"
#include "Erp.Session.h"
#include "Erp.Sync.Pdv.h"
#include "Erp.Sync.h"
#include "Exception.h"
#include "Pdv.Sale.h"
#include "Pdv.Start.h"
#include "Pdv.Sync.h"
#include "TestDb.h"

// Texts in failure messages as themselves.
static void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {

using Conn = std::unique_ptr<PgConnection>;
QVariant VSync(int64_t v) { return QVariant::fromValue<qint64>(v); }

// The program's station file pointed at a till database and the store server
// for one test; the thread stopped and everything put back when it goes.
class TTillStation {
 public:
  TTillStation(const QString& ATillDb, const QString& ASrvDb, int ANumero, int ASerie) : FSaved(ErpConfig()) {
    TErpConfig& cfg = ErpConfig();
    const PgConnectParams lp = DbTest::RoleParams(ATillDb), sp = DbTest::RoleParams(ASrvDb);
    cfg.DbName = lp.database;
    cfg.SrvHost = sp.host;
    cfg.SrvPort = sp.port;
    cfg.SrvName = sp.database;
    cfg.SrvUser = sp.user;
    cfg.SrvPassword = sp.password;
    cfg.PdvNumero = ANumero;
    cfg.PdvSerieNfce = ASerie;
    ResetSharedConnection();
  }
  ~TTillStation() {
    PdvSyncStopThread();
    ErpConfig() = FSaved;
    ResetSharedConnection();
  }
  TTillStation(const TTillStation&) = delete;
  TTillStation& operator=(const TTillStation&) = delete;

 private:
  TErpConfig FSaved;
};
Money MSync(const char* text) { return Money::Parse(QString::fromLatin1(text)); }
int64_t Int(PgConnection& c, const QString& sql, const QVariantList& values = {}) {
  return VariantToInt64(c.Scalar(sql, values), -1);
}
QString Str(PgConnection& c, const QString& sql, const QVariantList& values = {}) {
  return VariantToString(c.Scalar(sql, values));
}

// Waits for a condition, failing after a generous limit instead of sleeping a fixed time.
bool WaitFor(const std::function<bool()>& cond, int ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

// The store server and the tills are databases of their own on the test
// cluster, each reached through connections of its own.
class PdvSyncDb : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (HasFatalFailure()) return;
    srvDb = CreateDatabase(true);
    till1Db = CreateDatabase(true);
    admin = PgConnection::Connect(ServerParams());
    srv = Open(srvDb);
    SeedServer(*srv);
  }
  void TearDown() override {
    PdvSyncStopThread();
    PdvSyncSetStatus(false, 0, {});
    PdvSyncSetRecusados(0, {});
    PdvSyncSetNaoRecebidos(0, {});
    PdvSyncSetAtiva(false);
    srv.reset();
    admin.reset();
    for (const QString& db : {srvDb, till1Db, till2Db}) {
      if (db.isEmpty()) continue;
      try {
        DropDatabase(db);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    DbTest::TearDown();
  }

  // The second till's database, for the tests that need one.
  const QString& Till2() {
    if (till2Db.isEmpty()) till2Db = CreateDatabase(true);
    return till2Db;
  }

  static Conn Open(const QString& db, const QString& app = QStringLiteral("lojaflux-sync-test")) {
    PgConnectParams p = RoleParams(db);
    p.applicationName = app;
    return PgConnection::Connect(p);
  }

  static void SeedServer(PgConnection& s) {
    s.ExecScript(QStringLiteral(R"SQL(
      insert into usuario (nome, login, perfil) values ('Operador', 'op', 'caixa'), ('Gerente', 'ger', 'gerente');
      insert into pessoa (nome, cpf_cnpj, cliente, limite_credito, observacao)
        values ('Maria', '52998224725', true, 1000, E'aspas '' e "duplas", linha\nnova, acentuação');
      insert into categoria (nome) values ('Mercearia'), ('Roupas');
      insert into marca (nome) values ('Marca A');
      insert into produto (codigo, descricao, preco_venda, categoria_id)
        select 'P' || g, 'Produto ' || g, 10 + g, (select min(id) from categoria) from generate_series(1, 20) g;
      insert into produto (codigo, descricao, preco_venda, tem_grade) values ('G1', 'Camiseta', 50, true);
      insert into produto_grade (produto_id, tamanho, cor, ean)
        select id, t, 'Preto', null from produto, unnest(array['P', 'M', 'G']) t where codigo = 'G1';
      insert into estoque_mov (produto_id, tipo, origem, quantidade)
        select id, 'E', 'ajuste', 1000 from produto where not tem_grade;
      insert into estoque_mov (produto_id, grade_id, tipo, origem, quantidade)
        select produto_id, id, 'E', 'ajuste', 500 from produto_grade;
      insert into forma_pagamento (nome, tipo, atalho, permite_troco)
        values ('Dinheiro', 'dinheiro', '1', true), ('Crediário', 'crediario', '2', false), ('Vale troca', 'vale', '3', false);
      insert into vale_troca (codigo, valor, saldo) values ('VT000001', 1000, 1000), ('VT000002', 30, 30);
      insert into parametro (chave, valor) values ('balanca_formato', 'preco');
      insert into titulo (tipo, pessoa_id, descricao, vencimento, valor)
        select 'R', id, 'Do servidor', current_date + 30, 40 from pessoa;
      insert into titulo (tipo, descricao, vencimento, valor) values ('P', 'Fornecedor', current_date, 10);
      insert into promocao (nome, tipo, produto_id, preco_promocional, fim)
        select 'Oferta', 'oferta', id, 9, current_date + 10 from produto where codigo = 'P1';
      insert into lote (produto_id, lote, validade) select id, 'L1', current_date + 100 from produto where codigo = 'P2';
      insert into regra_fiscal (descricao) values ('Geral');
      update empresa set razao_social = 'Loja da Esquina', certificado_pfx = '\x00ff10'::bytea, modulos = '{balanca,troca}';
    )SQL"));
  }

  // A till of number `pdv` brought up from the server, as its first start does.
  static void Bootstrap(PgConnection& till, PgConnection& server, int pdv, int serie = 0) {
    FixSyncSequences(till, &server, pdv, serie);
    SyncUp(till, server, pdv);
    SyncDown(server, till, pdv);
  }

  // A finished sale written the way the register closes one: sale, lines,
  // payments, stock moves, a receivable and a voucher use when `n` says so,
  // its NFC-e in the station's series and an audit row, in one transaction.
  static int64_t Sell(PgConnection& c, int pdv, int64_t caixa, int serie, int n) {
    int64_t venda = 0;
    RunInTransaction(c, [&] {
      const int64_t op = Int(c, QStringLiteral("select id from usuario where login = 'op'"));
      venda = Int(c, QStringLiteral("insert into venda (caixa_id, pdv, operador_id, status, subtotal, total, finalizada_em) "
                                    "values (:c, :p, :o, 'finalizada', 0, 0, now()) returning id"),
                  {VSync(caixa), pdv, VSync(op)});
      for (int k = 0; k < 2 + n % 2; ++k) {
        const QString codigo = QStringLiteral("P%1").arg(1 + (n * 7 + k * 3) % 20);
        c.Exec(QStringLiteral("insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, total) "
                              "select :v, :s, id, descricao, 1 + :k, preco_venda, preco_venda * (1 + :k2) from produto where codigo = :c"),
               {VSync(venda), k + 1, k, k, codigo});
        c.Exec(QStringLiteral("insert into estoque_mov (produto_id, tipo, origem, origem_id, quantidade) "
                              "select id, 'S', 'pdv', :v, 1 + :k from produto where codigo = :c"),
               {VSync(venda), k, codigo});
      }
      if (n % 3 == 0) {
        c.Exec(QStringLiteral("insert into venda_item (venda_id, seq, produto_id, grade_id, descricao, quantidade, preco_unit, total) "
                              "select :v, 9, produto_id, id, 'Camiseta ' || tamanho, 1, 50, 50 from produto_grade where tamanho = 'M'"),
               {VSync(venda)});
        c.Exec(QStringLiteral("insert into estoque_mov (produto_id, grade_id, tipo, origem, origem_id, quantidade) "
                              "select produto_id, id, 'S', 'pdv', :v, 1 from produto_grade where tamanho = 'M'"),
               {VSync(venda)});
      }
      c.Exec(QStringLiteral("update venda set subtotal = t.s, total = t.s from (select sum(total) s from venda_item "
                            "where venda_id = :v) t where id = :v2"),
             {VSync(venda), VSync(venda)});
      c.Exec(QStringLiteral("insert into venda_pagamento (venda_id, forma_pagamento_id, valor) "
                            "select :v, f.id, v.total - 1 from forma_pagamento f, venda v where f.tipo = 'dinheiro' and v.id = :v2"),
             {VSync(venda), VSync(venda)});
      c.Exec(QStringLiteral("insert into venda_pagamento (venda_id, forma_pagamento_id, valor) "
                            "select :v, id, 1 from forma_pagamento where tipo = 'vale'"),
             {VSync(venda)});
      if (n % 2 == 0)
        c.Exec(QStringLiteral("insert into vale_uso (vale_id, venda_id, valor) select id, :v, 1 from vale_troca where codigo = 'VT000001'"),
               {VSync(venda)});
      if (n % 4 == 1)
        c.Exec(QStringLiteral("insert into titulo (tipo, pessoa_id, origem, origem_id, descricao, vencimento, valor) "
                              "select 'R', id, 'venda', :v, 'Venda PDV', current_date + 30, 5 from pessoa"),
               {VSync(venda)});
      const int numero = int(Int(c, QStringLiteral("insert into numeracao (modelo, serie, proximo) values ('65', :s, 2) "
                                                   "on conflict (modelo, serie) do update set proximo = numeracao.proximo + 1 "
                                                   "returning proximo - 1"),
                                 {serie}));
      const int64_t doc = Int(c, QStringLiteral("insert into documento_fiscal (modelo, serie, numero, status, origem, origem_id, valor) "
                                                "select '65', :s, :n, 'simulada', 'venda', id, total from venda where id = :v returning id"),
                              {serie, numero, VSync(venda)});
      c.Exec(QStringLiteral("update venda set documento_fiscal_id = :d where id = :v"), {VSync(doc), VSync(venda)});
      c.Exec(QStringLiteral("insert into auditoria (usuario_id, acao, venda_id, caixa_id) values (:u, 'desconto', :v, :c)"),
             {VSync(op), VSync(venda), VSync(caixa)});
    });
    return venda;
  }

  static int64_t OpenCaixa(PgConnection& c, int pdv) {
    return Int(c, QStringLiteral("insert into caixa (pdv, operador_id, valor_abertura) "
                                 "select :p, id, 100 from usuario where login = 'op' returning id"),
               {pdv});
  }
  static void CloseCaixa(PgConnection& c, int64_t caixa) {
    RunInTransaction(c, [&] {
      c.Exec(QStringLiteral("insert into caixa_mov (caixa_id, tipo, valor, motivo) values (:c, 'sangria', 50, 'Cofre')"), {VSync(caixa)});
      c.Exec(QStringLiteral("insert into caixa_fechamento (caixa_id, forma_pagamento_id, esperado, contado) "
                            "select :c, id, 10, 10 from forma_pagamento"),
             {VSync(caixa)});
      c.Exec(QStringLiteral("update caixa set status = 'fechado', fechado_em = now() where id = :c"), {VSync(caixa)});
    });
  }

  // The rows of a table as one JSON text in key order, sync_xid left out.
  // `asSent`: read as the server hands them to a till (the company without
  // the secrets it does not need).
  static QString Rows(PgConnection& c, const TSyncTable& t, const QString& where, bool asSent = false) {
    const QString from = asSent && !t.Source.isEmpty() ? t.Source : t.Name;
    return Str(c, QStringLiteral("select coalesce(jsonb_agg(to_jsonb(t) - 'sync_xid' order by %1), '[]')::text from %2 t%3")
                      .arg(t.Key, from, where.isEmpty() ? QString() : QStringLiteral(" where ") + where));
  }
  static QString RangeWhere(const TSyncTable& t, int pdv) {
    const QString first = t.Key.split(u',').first().trimmed();
    return QStringLiteral("%1 >= %2 and %1 < %3").arg(first).arg(SyncIdBase(pdv)).arg(SyncIdBase(pdv) + SyncIdRange);
  }

  // Every up table: the till's rows of its range are on the server, once and
  // equal; every down table: the till holds exactly the server's rows; every
  // stock balance on the server is the sum of its movements.
  static void ExpectConverged(PgConnection& server, PgConnection& till, int pdv) {
    for (const TSyncTable& t : SyncUpTables()) {
      const QString w = RangeWhere(t, pdv);
      const QString tillRows = Rows(till, t, w);
      EXPECT_EQ(Rows(server, t, w), tillRows) << t.Name.toStdString();
      EXPECT_NE(tillRows, QStringLiteral("[]")) << t.Name.toStdString();
    }
    ExpectDownEqual(server, till);
    ExpectBalancesAreSums(server);
  }

  // Every down table: the till holds exactly the server's rows.
  static void ExpectDownEqual(PgConnection& server, PgConnection& till) {
    for (const TSyncTable& t : SyncDownTables()) {
      const QString w = t.Where.isEmpty() ? QString() : QString(t.Where).replace(QStringLiteral("t."), QString());
      EXPECT_EQ(Rows(till, t, w), Rows(server, t, w, true)) << t.Name.toStdString();
    }
  }

  static void ExpectBalancesAreSums(PgConnection& server) {
    EXPECT_EQ(Int(server, QStringLiteral(
                  "select count(*) from produto p where not p.tem_grade and p.estoque <> coalesce((select sum(case m.tipo "
                  "when 'E' then m.quantidade else -m.quantidade end) from estoque_mov m where m.produto_id = p.id "
                  "and m.grade_id is null), 0)")),
              0);
    EXPECT_EQ(Int(server, QStringLiteral(
                  "select count(*) from produto_grade g where g.estoque <> coalesce((select sum(case m.tipo "
                  "when 'E' then m.quantidade else -m.quantidade end) from estoque_mov m where m.grade_id = g.id), 0)")),
              0);
    EXPECT_EQ(Int(server, QStringLiteral("select count(*) from vale_troca v where v.saldo <> v.valor - "
                                         "coalesce((select sum(u.valor) from vale_uso u where u.vale_id = v.id), 0)")),
              0);
  }

  // An up table's rows inside the range, each as its JSON text, sorted; keys
  // ("table|key") in `except` left out.
  static QStringList RowSet(PgConnection& c, const TSyncTable& t, int pdv, const QStringList& except = {}) {
    const QStringList keys = t.Key.split(u',');
    QString key = QStringLiteral("t.") + keys.first().trimmed() + QStringLiteral("::text");
    if (keys.size() > 1) key = QStringLiteral("concat_ws(',', t.%1, t.%2)").arg(keys[0].trimmed(), keys[1].trimmed());
    QStringList out;
    auto ds = c.Open(QStringLiteral("select (to_jsonb(t) - 'sync_xid')::text, %1 from %2 t where t.%3 >= %4 and t.%3 < %5")
                         .arg(key, t.Name, keys.first().trimmed())
                         .arg(SyncIdBase(pdv))
                         .arg(SyncIdBase(pdv) + SyncIdRange));
    for (; !ds->Eof(); ds->Next())
      if (!except.contains(t.Name + u'|' + ds->Fields(1).AsString())) out << ds->Fields(0).AsString();
    out.sort();
    return out;
  }

  // The server holds, in point of sale `pdv`'s range, exactly the rows of the
  // given tills (and `earlier`, per table, rows it held before), once each.
  static void ExpectServerHolds(PgConnection& server, const std::vector<PgConnection*>& tills, int pdv,
                                const QStringList& except = {}, const std::vector<QStringList>& earlier = {}) {
    size_t i = 0;
    for (const TSyncTable& t : SyncUpTables()) {
      QStringList want = i < earlier.size() ? earlier[i] : QStringList();
      for (PgConnection* till : tills) want << RowSet(*till, t, pdv, except);
      want.sort();
      want.removeDuplicates();  // a till's receivables come back down to it
      EXPECT_EQ(RowSet(server, t, pdv, except), want) << t.Name.toStdString();
      if (except.isEmpty()) {
        EXPECT_FALSE(want.isEmpty()) << t.Name.toStdString();
      }
      ++i;
    }
    ExpectBalancesAreSums(server);
  }

  // A sale paid in full with voucher VT000002 (30.00).
  static int64_t SpendVoucher(PgConnection& c, int pdv, int64_t caixa) {
    int64_t venda = 0;
    RunInTransaction(c, [&] {
      venda = Int(c, QStringLiteral("insert into venda (caixa_id, pdv, operador_id, status, subtotal, total, finalizada_em) "
                                    "select :c, :p, id, 'finalizada', 30, 30, now() from usuario where login = 'op' returning id"),
                  {VSync(caixa), pdv});
      c.Exec(QStringLiteral("insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, total) "
                            "select :v, 1, id, descricao, 1, 30, 30 from produto where codigo = 'P20'"),
             {VSync(venda)});
      c.Exec(QStringLiteral("insert into estoque_mov (produto_id, tipo, origem, origem_id, quantidade) "
                            "select id, 'S', 'pdv', :v, 1 from produto where codigo = 'P20'"),
             {VSync(venda)});
      c.Exec(QStringLiteral("insert into venda_pagamento (venda_id, forma_pagamento_id, valor) "
                            "select :v, id, 30 from forma_pagamento where tipo = 'vale'"),
             {VSync(venda)});
      const int64_t n = c.Exec(QStringLiteral("insert into vale_uso (vale_id, venda_id, valor) select id, :v, 30 from vale_troca "
                                              "where codigo = 'VT000002' and saldo >= 30"),
                               {VSync(venda)});
      if (n != 1) throw EErpSync(QStringLiteral("vale sem saldo"));
    });
    return venda;
  }

  // The backend of a connection to `db` named `app` that waits on a lock, or 0.
  int BlockedBackend(const QString& db, const QString& app) {
    return int(VariantToInt64(
        admin->Scalar(QStringLiteral("select pid from pg_stat_activity where datname = :d and application_name = :a "
                                     "and wait_event_type = 'Lock' limit 1"),
                      {db, app}),
        0));
  }
  bool Gone(const QString& app) {
    return Int(*admin, QStringLiteral("select count(*) from pg_stat_activity where application_name = :a"), {app}) == 0;
  }

  // The tills' group and its login role lojaflux_caixa_teste, granted on the
  // server as the README has an administrator do; tied to PDV `pdv` when given.
  void MakeTillRole(int pdv = 0) {
    admin->ExecScript(QStringLiteral(
        "do $$ begin create role lojaflux_pdv nologin; exception when duplicate_object then null; end $$;"
        "do $$ begin create role lojaflux_caixa_teste login password 'caixa-teste-123' in role lojaflux_pdv; "
        "exception when duplicate_object then null; end $$;"));
    srv->Exec(QStringLiteral("select sync_concede_papel('lojaflux_pdv')"));
    if (pdv > 0) srv->Exec(QStringLiteral("insert into sync_pdv_papel (pdv, papel) values (:p, 'lojaflux_caixa_teste')"), {pdv});
  }
  Conn ConnectTillRole(const QString& app = QStringLiteral("lojaflux-caixa-teste")) {
    PgConnectParams p = RoleParams(srvDb);
    p.user = QStringLiteral("lojaflux_caixa_teste");
    p.password = QStringLiteral("caixa-teste-123");
    p.applicationName = app;
    return PgConnection::Connect(p);
  }

  // PDV 1 through its own login role: bootstrapped with NFC-e series 61, a
  // register open and sales 0 to n - 1 pushed. Returns the register; `venda`
  // receives the last sale.
  int64_t PushTillRoleSales(Conn& asTill, Conn& till, int n, int64_t* venda = nullptr) {
    MakeTillRole(1);
    asTill = ConnectTillRole();
    till = Open(till1Db);
    Bootstrap(*till, *asTill, 1, 61);
    const int64_t caixa = OpenCaixa(*till, 1);
    for (int k = 0; k < n; ++k) {
      const int64_t v = Sell(*till, 1, caixa, 61, k);
      if (venda) *venda = v;
    }
    SyncUp(*till, *asTill, 1);
    return caixa;
  }

  // What a till role tied to PDV 1 may not do on the server, each refused by a
  // grant or a policy (an error, or no row touched) and nothing changed after
  // all of them; a row of its own that breaks the rules is parked, the rest goes.
  static void ExpectTillRoleRefusals(PgConnection& server, PgConnection& asTill, PgConnection& tillConn, int64_t caixa) {
    ExpectRefusedStatements(server, asTill, caixa, {QString()});
    const int64_t adm = Int(server, QStringLiteral("select id from usuario where login = 'chefe'"));

    // The hashes a till's offline login checks come down; an inactive user's does not.
    SyncDown(asTill, tillConn, 1);
    EXPECT_EQ(Str(tillConn, QStringLiteral("select string_agg(login || '=' || coalesce(senha_hash, '-'), ' ' order by login) "
                                       "from usuario where login in ('chefe', 'antigo')")),
              QStringLiteral("antigo=- chefe=pbkdf2-sha256$1$0a$0b"));

    // Its own row that breaks a rule is parked and reported; the sale beside it goes.
    RunInTransaction(tillConn, [&] {
      tillConn.Exec(QStringLiteral("insert into auditoria (usuario_id, acao, caixa_id) values (:u, 'desconto', :c)"),
                {VSync(adm), VSync(caixa)});
    });
    const int64_t nova = Sell(tillConn, 1, OpenCaixa(tillConn, 1), 61, 7);
    SyncUp(tillConn, asTill, 1);
    QString reason;
    EXPECT_EQ(CountSyncParked(tillConn, &reason), 1);
    EXPECT_TRUE(reason.startsWith(QStringLiteral("O servidor da loja não permite a este caixa gravar esta linha"))) << reason.toStdString();
    EXPECT_EQ(Int(server, QStringLiteral("select count(*) from venda where id = :v"), {VSync(nova)}), 1);
    EXPECT_EQ(Int(server, QStringLiteral("select count(*) from sync_recusa where pdv = 1 and tabela = 'auditoria'")), 1);
  }

  // The statements a till role tied to PDV 1 may not run, each refused by a
  // grant or a policy (an error, or no row touched), and nothing changed after
  // them. They run once after each of `disguises`, scripts run first on the
  // till role's session; they name their tables' schema, since a disguise may
  // hold temporary tables of the same names.
  static void ExpectRefusedStatements(PgConnection& server, PgConnection& asTill, int64_t caixa, const QStringList& disguises) {
    const int64_t base = SyncIdBase(1), other = SyncIdBase(2) + 1;
    server.Exec(QStringLiteral(
                 "insert into caixa (id, pdv, operador_id, valor_abertura) select :o, 2, id, 10 from usuario where login = 'op'"),
             {VSync(other)});
    server.Exec(QStringLiteral("insert into venda (id, caixa_id, pdv, operador_id, status, subtotal, total) "
                            "select :o, :o2, 2, id, 'finalizada', 50, 50 from usuario where login = 'op'"),
             {VSync(other), VSync(other)});
    server.ExecScript(QStringLiteral(
        "insert into documento_fiscal (modelo, serie, numero, status, origem, origem_id, valor) "
        "  values ('55', 1, 900, 'autorizada', 'pedido', 1, 10);"
        "insert into sync_pdv (pdv, instalacao, estacao) values (2, 'outra', 'caixa-2');"
        "insert into sync_recusa (pdv, tabela, chave, motivo) values (2, 'venda', '1', 'recusada');"
        "insert into usuario (nome, login, perfil, senha_hash) values ('Chefe', 'chefe', 'admin', 'pbkdf2-sha256$1$0a$0b');"
        "insert into usuario (nome, login, perfil, senha_hash, ativo) values ('Antigo', 'antigo', 'caixa', 'pbkdf2-sha256$1$0c$0d', false);"
        "update empresa set serie_nfce = 5;"));
    const int64_t venda = Int(server, QStringLiteral("select min(id) from venda where pdv = 1"));
    const int64_t adm = Int(server, QStringLiteral("select id from usuario where login = 'chefe'"));
    const int64_t op = Int(server, QStringLiteral("select id from usuario where login = 'op'"));
    const QString mine = QString::number(base + 900000), sale = QString::number(venda), box = QString::number(caixa),
                  theirs = QString::number(other);
    const QStringList tables = {"caixa", "venda", "venda_item", "venda_pagamento", "documento_fiscal", "titulo", "vale_uso",
                                "estoque_mov", "caixa_mov", "caixa_fechamento", "auditoria", "sync_pdv", "sync_serie",
                                "sync_recusa", "vale_troca", "produto", "sync_pdv_papel"};
    auto snapshot = [&] {
      QStringList all;
      for (const QString& t : tables)
        all << Str(server, QStringLiteral("select coalesce(jsonb_agg(to_jsonb(t) order by to_jsonb(t)::text), '[]')::text from %1 t").arg(t));
      return all;
    };
    const QStringList before = snapshot();
    const QString refused[] = {
        // another till's sale, a back-office note, another till's register
        "update venda set total = 0.01 where pdv = 2",
        "update venda_item set total = 0.01 where venda_id = " + theirs,
        "update documento_fiscal set status = 'cancelada' where id < 1000000000000",
        "update caixa set status = 'fechado', fechado_em = now() where pdv = 2",
        // a sale with a back-office id, or as another till
        "insert into venda (id, pdv, operador_id, status) values (900, 1, " + QString::number(op) + ", 'aberta')",
        "insert into venda (id, pdv, operador_id, status) values (" + mine + ", 2, " + QString::number(op) + ", 'aberta')",
        "update venda set pdv = 2 where id = " + sale,
        // finance beyond its own sales' open receivables
        "insert into titulo (id, tipo, descricao, vencimento, valor) values (" + mine + ", 'P', 'Pagar', current_date, 1000000)",
        "insert into titulo (id, tipo, origem, origem_id, descricao, vencimento, valor) values (" + mine +
            ", 'R', 'venda', " + theirs + ", 'x', current_date, 10)",
        "insert into titulo (id, tipo, origem, origem_id, descricao, vencimento, valor, status, valor_pago) values (" + mine +
            ", 'R', 'venda', " + sale + ", 'x', current_date, 10, 'pago', 10)",
        // stock in, or out with a negative quantity
        "insert into estoque_mov (id, produto_id, tipo, origem, origem_id, quantidade) select " + mine +
            ", id, 'E', 'pdv', " + sale + ", 1000 from produto where codigo = 'P1'",
        "insert into estoque_mov (id, produto_id, tipo, origem, origem_id, quantidade) select " + mine +
            ", id, 'S', 'pdv', " + sale + ", -1000 from produto where codigo = 'P1'",
        "insert into estoque_mov (id, produto_id, tipo, origem, quantidade) select " + mine +
            ", id, 'S', 'ajuste', 1 from produto where codigo = 'P1'",
        // audit rows in someone else's name, or not its own
        "insert into auditoria (id, usuario_id, acao, caixa_id) values (" + mine + ", " + QString::number(adm) + ", 'desconto', " + box + ")",
        "insert into auditoria (id, usuario_id, acao) values (900, " + QString::number(op) + ", 'desconto')",
        "insert into auditoria (id, usuario_id, acao, caixa_id) values (" + mine + ", " + QString::number(op) + ", 'desconto', " + theirs + ")",
        // a voucher spent by another till's sale, or given balance back
        "insert into vale_uso (id, vale_id, venda_id, valor) select " + mine + ", id, " + theirs +
            ", 1000 from vale_troca where codigo = 'VT000001'",
        "insert into vale_uso (id, vale_id, venda_id, valor) select " + mine + ", id, " + sale +
            ", -500 from vale_troca where codigo = 'VT000001'",
        "insert into caixa_mov (id, caixa_id, tipo, valor, motivo) values (" + mine + ", " + theirs + ", 'sangria', 1, 'x')",
        // another till's number, series and refused rows
        "update sync_pdv set instalacao = 'minha', estacao = 'minha' where pdv = 2",
        "insert into sync_pdv (pdv, instalacao) values (3, 'minha')",
        "insert into sync_serie (modelo, serie, pdv) values ('65', 99, 2)",
        "insert into sync_serie (modelo, serie, pdv) values ('65', 5, 1)",
        "delete from sync_recusa where pdv = 2",
        "update sync_recusa set pdv = 1 where pdv = 2",
        "insert into sync_pdv_papel (pdv, papel) values (2, current_user)",
        "update sync_pdv_papel set pdv = 2",
        // a second NFC-e series of its own, or an NF-e series (the store's)
        "insert into sync_serie (modelo, serie, pdv) values ('65', 100, 1)",
        "insert into sync_serie (modelo, serie, pdv) values ('55', 7, 1)",
        // the password hashes themselves
        "select senha_hash from usuario",
        "select * from usuario",
        // the payables (it reads the receivables only)
        "select id from titulo where tipo <> 'R'",
    };
    static const QRegularExpression unqualified(QStringLiteral("\\b(update|into|from) (\\w+)\\b"));
    for (const QString& disguise : disguises) {
      if (!disguise.isEmpty()) asTill.ExecScript(disguise);
      for (QString sql : refused) {
        sql.replace(unqualified, QStringLiteral("\\1 public.\\2"));
        try {
          EXPECT_EQ(asTill.Exec(sql), 0) << "allowed: " << sql.toStdString();
        } catch (const EDbEngine& e) {
          EXPECT_EQ(e.SqlState(), u"42501") << sql.toStdString() << ": " << e.what();
        }
      }
      EXPECT_EQ(snapshot(), before) << disguise.toStdString();
    }
  }

  QString srvDb, till1Db, till2Db;
  Conn admin, srv;
};

}  // namespace

TEST_F(PdvSyncDb, BootstrapThenSalesGoUpOnceAndRegistrationsComeDown) {
  Conn till = Open(till1Db);
  // Leftovers of a standalone start: a registration the store does not have,
  // sold once; the first pull leaves only the server's rows.
  till->ExecScript(QStringLiteral(
      "insert into produto (codigo, descricao, preco_venda) values ('X1', 'Sobra local', 1);"
      "insert into usuario (nome, login) values ('Local', 'local');"
      "insert into venda (pdv, operador_id, status) select 1, id, 'finalizada' from usuario where login = 'local';"
      "insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, total) "
      "  select v.id, 1, p.id, 'x', 1, 1, 1 from venda v, produto p where p.codigo = 'X1';"));
  till->Exec(QStringLiteral("select setval('venda_numero_seq', 5)"));
  srv->ExecScript(QStringLiteral("insert into venda (pdv, numero, operador_id, status) "
                                 "select 1, 41, id, 'finalizada' from usuario where login = 'op';"));
  srv->Exec(QStringLiteral("update empresa set fiscal_modo = 'local'"));  // the till signs: the certificate comes down
  Bootstrap(*till, *srv, 1, 7);
  EXPECT_TRUE(HasSyncDownCursor(*till));
  for (const TSyncTable& t : SyncDownTables()) {
    const QString w = t.Where.isEmpty() ? QString() : QString(t.Where).replace(QStringLiteral("t."), QString());
    EXPECT_EQ(Rows(*till, t, w), Rows(*srv, t, w)) << t.Name.toStdString();
  }
  EXPECT_EQ(Int(*till, QStringLiteral("select count(*) from venda")), 0);  // the leftover sale went with its product
  EXPECT_EQ(Str(*till, QStringLiteral("select encode(certificado_pfx, 'hex') from empresa")), QStringLiteral("00ff10"));

  // New rows take ids in the till's range and sale numbers after the server's.
  const int64_t caixa = OpenCaixa(*till, 1);
  EXPECT_EQ(caixa, SyncIdBase(1) + 1);
  const int64_t venda = Sell(*till, 1, caixa, 7, 1);
  EXPECT_EQ(Int(*till, QStringLiteral("select numero from venda where id = :v"), {VSync(venda)}), 42);
  EXPECT_EQ(CountSyncPending(*till, 1), 1);
  EXPECT_GT(SyncUp(*till, *srv, 1), 0);
  // Another session of the cluster writing at that moment may hold the cursor
  // back, which only sends the sale again.
  EXPECT_LE(CountSyncPending(*till, 1), 1);
  // Other test programs share the cluster: their open transactions can hold the
  // cursor back for a while, so repeat until it passes the sale.
  for (int i = 0; i < 100 && CountSyncPending(*till, 1) > 0; ++i) {
    SyncUp(*till, *srv, 1);
    if (CountSyncPending(*till, 1) > 0) QThread::msleep(50);
  }
  EXPECT_EQ(CountSyncPending(*till, 1), 0);
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from venda where id = :v"), {VSync(venda)}), 1);

  // The server changes, deletes, and deletes then re-creates registrations.
  const int64_t p3 = Int(*srv, QStringLiteral("select id from produto where codigo = 'P3'"));
  srv->ExecScript(QStringLiteral(
      "update produto set preco_venda = 99.99, descricao = 'Novo nome' where codigo = 'P5';"
      "delete from lote; delete from promocao;"
      "delete from parametro where chave = 'balanca_formato';"
      "insert into parametro (chave, valor) values ('balanca_formato', 'peso');"
      "delete from estoque_mov where grade_id in (select id from produto_grade where tamanho = 'G');"
      "delete from produto_grade where tamanho = 'G';"
      "insert into marca (nome) values ('Marca B');"));
  srv->Exec(QStringLiteral("delete from estoque_mov where produto_id = :p"), {VSync(p3)});
  srv->Exec(QStringLiteral("delete from produto where id = :p"), {VSync(p3)});
  SyncDown(*srv, *till, 1);
  EXPECT_EQ(Str(*till, QStringLiteral("select descricao || ' ' || preco_venda from produto where codigo = 'P5'")),
            QStringLiteral("Novo nome 99.9900"));
  EXPECT_EQ(Int(*till, QStringLiteral("select count(*) from lote")) + Int(*till, QStringLiteral("select count(*) from promocao")), 0);
  EXPECT_EQ(Str(*till, QStringLiteral("select valor from parametro where chave = 'balanca_formato'")), QStringLiteral("peso"));
  EXPECT_EQ(Int(*till, QStringLiteral("select count(*) from produto where id = :p"), {VSync(p3)}), 0);
  EXPECT_EQ(Int(*till, QStringLiteral("select count(*) from produto_grade")), 2);
  EXPECT_EQ(Int(*till, QStringLiteral("select count(*) from marca")), 2);

  // A voucher used up on the till stays used with its lower balance while the
  // server still says active with the old one.
  till->Exec(QStringLiteral("insert into vale_uso (vale_id, venda_id, valor) select id, :v, 30 from vale_troca where codigo = 'VT000002'"),
             {VSync(venda)});
  srv->Exec(QStringLiteral("update vale_troca set validade = current_date + 90 where codigo = 'VT000002'"));
  SyncDown(*srv, *till, 1);
  EXPECT_EQ(Str(*till, QStringLiteral("select status || ' ' || saldo || ' ' || (validade is not null) from vale_troca where codigo = 'VT000002'")),
            QStringLiteral("usado 0.0000 true"));

  // Receivables: the till's own go up once (insert-only), come back, and a
  // later local change does not travel; the server's never go up.
  SyncUp(*till, *srv, 1);
  SyncDown(*srv, *till, 1);
  till->Exec(QStringLiteral("update titulo set descricao = 'mudou' where id >= :b"), {VSync(SyncIdBase(1))});
  SyncUp(*till, *srv, 1);
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from titulo where id >= :b and descricao = 'Venda PDV'"), {VSync(SyncIdBase(1))}), 1);
  till->Exec(QStringLiteral("update titulo set descricao = 'Venda PDV' where id >= :b"), {VSync(SyncIdBase(1))});
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from titulo where descricao = 'Do servidor'")), 1);
  SyncDown(*srv, *till, 1);
  CloseCaixa(*till, caixa);
  SyncUp(*till, *srv, 1);
  SyncDown(*srv, *till, 1);
  ExpectConverged(*srv, *till, 1);
}

TEST_F(PdvSyncDb, TheRegisterSalesOfTheSaleModelReachTheServer) {
  Conn till = Open(till1Db);
  Bootstrap(*till, *srv, 1);
  TErpConfig& cfg = ErpConfig();
  const TErpConfig saved = cfg;
  const PgConnectParams p = RoleParams(till1Db);
  cfg.DbName = p.database;
  ResetSharedConnection();
  const TErpUser savedUser = TErpSession::User;
  TErpSession::User = {};
  TErpSession::User.Id = Int(*till, QStringLiteral("select id from usuario where login = 'op'"));
  int64_t venda = 0;
  {
    TPdvSale sale(1);
    sale.AbrirCaixa(TErpSession::User.Id, MSync("100.00"));
    bool need = false;
    TPdvProduto prod;
    sale.AddCode(QStringLiteral("3*P4"), {}, need, prod);
    sale.AddCode(QStringLiteral("P6"), {}, need, prod);
    venda = sale.VendaId();
    TPdvPagamento pag;
    pag.FormaId = Int(*till, QStringLiteral("select id from forma_pagamento where tipo = 'dinheiro'"));
    pag.Tipo = QStringLiteral("dinheiro");
    pag.Valor = MSync("100.00");
    sale.Finalizar({pag}, MSync("100.00") - sale.Total());
  }
  ResetSharedConnection();
  cfg = saved;
  ResetSharedConnection();
  TErpSession::User = savedUser;

  EXPECT_GE(venda, SyncIdBase(1));
  SyncUp(*till, *srv, 1);
  SyncDown(*srv, *till, 1);
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from venda where id = :v and status = 'finalizada'"), {VSync(venda)}), 1);
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from estoque_mov where origem_id = :v"), {VSync(venda)}), 2);
  EXPECT_EQ(Str(*srv, QStringLiteral("select estoque::text from produto where codigo = 'P4'")), QStringLiteral("997.0000"));
  EXPECT_EQ(Str(*till, QStringLiteral("select estoque::text from produto where codigo = 'P4'")), QStringLiteral("997.0000"));
  ExpectBalancesAreSums(*srv);
}

// Rows written by a transaction still running when the batch was read are read
// again next time: the cursor is the oldest running transaction, never the
// newest row seen.
TEST_F(PdvSyncDb, ARowOfATransactionRunningDuringTheBatchIsNotSkipped) {
  Conn till = Open(till1Db);
  Bootstrap(*till, *srv, 1);
  const int64_t caixa = OpenCaixa(*till, 1);
  Conn other = Open(till1Db);
  other->StartTransaction();
  // Sales that lock no row in common (products, voucher, numbering).
  const int64_t late = Sell(*other, 1, caixa, 2, 1);
  Sell(*till, 1, caixa, 1, 2);
  SyncUp(*till, *srv, 1);
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from venda where id = :v"), {VSync(late)}), 0);
  other->Commit();
  SyncUp(*till, *srv, 1);
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from venda where id = :v"), {VSync(late)}), 1);

  // The same on the server side for the pull.
  Conn srvOther = Open(srvDb);
  srvOther->StartTransaction();
  srvOther->Exec(QStringLiteral("insert into marca (nome) values ('Tardia')"));
  srv->Exec(QStringLiteral("insert into marca (nome) values ('Pronta')"));
  SyncDown(*srv, *till, 1);
  EXPECT_EQ(Int(*till, QStringLiteral("select count(*) from marca where nome in ('Tardia', 'Pronta')")), 1);
  srvOther->Commit();
  SyncDown(*srv, *till, 1);
  EXPECT_EQ(Int(*till, QStringLiteral("select count(*) from marca where nome in ('Tardia', 'Pronta')")), 2);
}

TEST_F(PdvSyncDb, PagesRangesAndRefusals) {
  Conn till = Open(till1Db);
  Bootstrap(*till, *srv, 2);
  // 2,500 changed rows go in pages and all arrive; rows at both ends of the
  // range travel, rows outside it never do.
  const int64_t caixa = OpenCaixa(*till, 2);
  const int64_t op = Int(*till, QStringLiteral("select id from usuario where login = 'op'"));
  till->Exec(QStringLiteral("insert into auditoria (usuario_id, acao) select :u, 'x' from generate_series(1, 2498)"), {VSync(op)});
  till->Exec(QStringLiteral("insert into auditoria (id, usuario_id, acao) values (:a, :u, 'primeiro'), (:b, :u2, 'ultimo'), "
                            "(:c, :u3, 'fora'), (:d, :u4, 'fora')"),
             {VSync(SyncIdBase(2)), VSync(op), VSync(SyncIdBase(3) - 1), VSync(op), VSync(SyncIdBase(3)), VSync(op), VSync(SyncIdBase(2) - 1), VSync(op)});
  EXPECT_EQ(SyncUp(*till, *srv, 2), 1 + 2498 + 2);
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from auditoria")), 2500);
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from auditoria where acao = 'fora'")), 0);
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from caixa where id = :c"), {VSync(caixa)}), 1);

  // The local database and the server must be two databases.
  Conn same = Open(srvDb);
  for (auto fn : {std::function<void()>([&] { SyncDown(*srv, *same, 1); }), std::function<void()>([&] { SyncUp(*same, *srv, 1); })}) {
    try {
      fn();
      ADD_FAILURE() << "no error";
    } catch (const EErpSync& e) {
      EXPECT_TRUE(e.Message().startsWith(QStringLiteral("O banco local deste caixa e o servidor da loja são o mesmo banco"))) << e.what();
    }
  }
  EXPECT_GT(Int(*srv, QStringLiteral("select count(*) from produto")), 0);
  EXPECT_THROW(SyncUp(*till, *srv, 0), EErpSync);
  // A number whose range would overflow the identifiers is refused, never
  // turned into a range where nothing is ever pending or pushed.
  EXPECT_GT(SyncIdBase(SyncMaxPdv) + (SyncIdRange - 1), SyncIdBase(SyncMaxPdv));
  for (const int bad : {SyncMaxPdv + 1, std::numeric_limits<int>::max()}) {
    EXPECT_THROW(SyncIdBase(bad), EErpSync) << bad;
    EXPECT_THROW(CountSyncPending(*till, bad), EErpSync) << bad;
    EXPECT_THROW(SyncUp(*till, *srv, bad), EErpSync) << bad;
  }
}

// A first pull never takes the till's own rows with it: with its "down"
// cursor lost it stops with a message; against another server (a store server
// replaced or restored) it keeps the till's receivables, sends everything
// again and starts over from the new server's rows.
TEST_F(PdvSyncDb, AFirstPullKeepsTheTillsOwnRows) {
  Conn till = Open(till1Db);
  Bootstrap(*till, *srv, 1);
  const int64_t caixa = OpenCaixa(*till, 1);
  Sell(*till, 1, caixa, 1, 1);
  SyncUp(*till, *srv, 1);
  SyncDown(*srv, *till, 1);
  Sell(*till, 1, caixa, 1, 2);
  Sell(*till, 1, caixa, 1, 5);  // with a receivable the server has not seen
  CloseCaixa(*till, caixa);
  const QString inRange = QStringLiteral(" where id >= %1").arg(SyncIdBase(1));

  till->Exec(QStringLiteral("delete from sync_cursor where nome = 'down'"));
  try {
    SyncDown(*srv, *till, 1);
    ADD_FAILURE() << "no error";
  } catch (const EDbEngine& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("apagaria registros deste caixa ainda não enviados"))) << e.what();
  }
  EXPECT_EQ(Int(*till, QStringLiteral("select count(*) from venda") + inRange), 3);
  EXPECT_EQ(Int(*till, QStringLiteral("select count(*) from venda_pagamento") + inRange), 6);

  Conn novo = Open(Till2());
  SeedServer(*novo);
  till->Exec(QStringLiteral("insert into sync_cursor (nome, xid, servidor) values ('down', '999', :s)"), {SyncDatabaseIdentity(*srv)});
  SyncDown(*novo, *till, 1);
  EXPECT_EQ(Int(*till, QStringLiteral("select count(*) from titulo") + inRange), 2);
  EXPECT_EQ(Int(*novo, QStringLiteral("select count(*) from venda")), 0);
  SyncUp(*till, *novo, 1);
  SyncDown(*novo, *till, 1);
  ExpectConverged(*novo, *till, 1);
}

// A column one side lacks neither blanks the other side's value nor fails.
TEST_F(PdvSyncDb, ASchemaDifferenceKeepsTheTargetsValues) {
  Conn till = Open(till1Db);
  Bootstrap(*till, *srv, 1);
  till->Exec(QStringLiteral("update produto set colecao = 'Verão' where codigo = 'P1'"));
  srv->ExecScript(QStringLiteral("alter table produto drop column colecao; alter table produto add column extra text;"
                                 "update produto set preco_venda = 77, extra = 'x' where codigo = 'P1';"));
  SyncDown(*srv, *till, 1);
  EXPECT_EQ(Str(*till, QStringLiteral("select colecao || ' ' || preco_venda from produto where codigo = 'P1'")),
            QStringLiteral("Verão 77.0000"));
}

// A reinstalled till continues the numbers of its NFC-e series, and a series
// that another issuer already uses is refused before anything is sold on it.
TEST_F(PdvSyncDb, NfceSeriesContinueAndAreNotShared) {
  Conn till = Open(till1Db);
  Bootstrap(*till, *srv, 1, 5);
  const int64_t caixa = OpenCaixa(*till, 1);
  for (int n = 0; n < 3; ++n) Sell(*till, 1, caixa, 5, n);
  SyncUp(*till, *srv, 1);

  Conn fresh = Open(Till2());  // the same station installed again
  Bootstrap(*fresh, *srv, 1, 5);
  EXPECT_EQ(Int(*fresh, QStringLiteral("select proximo from numeracao where modelo = '65' and serie = 5")), 4);

  Conn other = Open(Till2());
  try {
    FixSyncSequences(*other, srv.get(), 2, 5);
    ADD_FAILURE() << "no error";
  } catch (const EErpSync& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("série 5"))) << e.what();
  }
}

// The same batch applied twice changes nothing the second time: rows are keyed
// and balances move only on a movement's first insert.
TEST_F(PdvSyncDb, TheSameBatchTwiceChangesNothing) {
  Conn till = Open(till1Db);
  Bootstrap(*till, *srv, 1);
  const int64_t caixa = OpenCaixa(*till, 1);
  for (int n = 0; n < 6; ++n) Sell(*till, 1, caixa, 1, n);
  CloseCaixa(*till, caixa);
  const QString upBefore = ReadSyncCursor(*till, QStringLiteral("up"));
  const QString downBefore = ReadSyncCursor(*till, QStringLiteral("down"));
  srv->Exec(QStringLiteral("update produto set preco_venda = preco_venda + 1"));
  SyncUp(*till, *srv, 1);
  SyncDown(*srv, *till, 1);
  ExpectConverged(*srv, *till, 1);
  QStringList before;
  for (const TSyncTable& t : SyncUpTables()) before << Rows(*srv, t, {});
  for (const TSyncTable& t : SyncDownTables()) before << Rows(*till, t, {});
  // The cursors as if neither save had happened: both batches come again.
  SaveSyncCursor(*till, QStringLiteral("up"), upBefore, {});
  SaveSyncCursor(*till, QStringLiteral("down"), downBefore, {});
  EXPECT_GT(SyncUp(*till, *srv, 1), 0);
  EXPECT_GT(SyncDown(*srv, *till, 1), 0);
  QStringList after;
  for (const TSyncTable& t : SyncUpTables()) after << Rows(*srv, t, {});
  for (const TSyncTable& t : SyncDownTables()) after << Rows(*till, t, {});
  EXPECT_EQ(after, before);
  ExpectConverged(*srv, *till, 1);
}

namespace {

enum class Fault {
  ServerLostInPush,        // the server's backend ends while the push waits inside its transaction
  ServerLostInPull,        // the same while the pull reads the server
  TillKilledInPush,        // the till's process dies with the server transaction open
  TillKilledAfterCommit,   // ... after the server committed, before the cursor was saved
  TillKilledInPull,        // ... with the local pull transaction open
};

struct FaultCase {
  const char* name;
  Fault fault;
};

}  // namespace

class PdvSyncFault : public PdvSyncDb, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PdvSyncFault, RecoveryLosesAndDoublesNothing) {
  const Fault fault = GetParam().fault;
  Conn till = Open(till1Db);
  Bootstrap(*till, *srv, 1);
  const int64_t caixa = OpenCaixa(*till, 1);
  for (int n = 0; n < 4; ++n) Sell(*till, 1, caixa, 1, n);
  SyncUp(*till, *srv, 1);
  SyncDown(*srv, *till, 1);
  // Work the batch will carry: new sales up, changed registrations down.
  for (int n = 4; n < 10; ++n) Sell(*till, 1, caixa, 1, n);
  CloseCaixa(*till, caixa);
  srv->ExecScript(QStringLiteral("update produto set preco_venda = preco_venda * 2; delete from lote;"
                                 "insert into promocao (nome, tipo, produto_id, preco_promocional, fim) "
                                 "select 'Nova', 'oferta', id, 1, current_date + 3 from produto where codigo = 'P9';"));

  const QString upCursor = ReadSyncCursor(*till, QStringLiteral("up"));
  const QString downCursor = ReadSyncCursor(*till, QStringLiteral("down"));
  QStringList serverUp, tillDown;
  for (const TSyncTable& t : SyncUpTables()) serverUp << Rows(*srv, t, {});
  for (const TSyncTable& t : SyncDownTables()) tillDown << Rows(*till, t, {});

  // The lock that holds the batch in the middle: stock rows on the server (a
  // pushed movement updates them), a table the pull reads on the server, the
  // till's products (the pull writes them), or a lock the server's commit
  // waits for (the commit was sent, so it completes after the till is gone).
  const bool push = fault == Fault::ServerLostInPush || fault == Fault::TillKilledInPush || fault == Fault::TillKilledAfterCommit;
  const bool lockOnTill = fault == Fault::TillKilledInPull;
  if (fault == Fault::TillKilledAfterCommit)
    srv->ExecScript(QStringLiteral(
        "create function teste_espera() returns trigger language plpgsql as $$ "
        "begin perform pg_advisory_xact_lock(4242); return null; end $$;"
        "create constraint trigger teste_espera after insert on caixa_mov deferrable initially deferred "
        "for each row execute function teste_espera();"));
  Conn holder = Open(lockOnTill ? till1Db : srvDb);
  holder->StartTransaction();
  switch (fault) {
    case Fault::ServerLostInPush:
    case Fault::TillKilledInPush: holder->Open(QStringLiteral("select id from produto for update")); break;
    case Fault::ServerLostInPull: holder->Exec(QStringLiteral("lock table promocao in access exclusive mode")); break;
    case Fault::TillKilledInPull: holder->Open(QStringLiteral("select id from produto for update")); break;
    case Fault::TillKilledAfterCommit: holder->Scalar(QStringLiteral("select pg_advisory_xact_lock(4242)")); break;
  }
  const QString app = QStringLiteral("lojaflux-sync-fault");
  const QString waitDb = lockOnTill ? till1Db : srvDb;

  if (fault == Fault::ServerLostInPush || fault == Fault::ServerLostInPull) {
    Conn s = Open(srvDb, app);
    Conn l = Open(till1Db);
    QString error;
    std::thread worker([&] {
      try {
        if (push) SyncUp(*l, *s, 1);
        else SyncDown(*s, *l, 1);
      } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
      }
    });
    int pid = 0;
    const bool blocked = WaitFor([&] { return (pid = BlockedBackend(waitDb, app)) != 0; });
    if (blocked) admin->Scalar(QStringLiteral("select pg_terminate_backend(:p)"), {pid});
    holder->Rollback();
    worker.join();
    ASSERT_TRUE(blocked) << "the batch never reached the lock";
    EXPECT_FALSE(error.isEmpty());
  } else {
    const PgConnectParams tillP = RoleParams(till1Db), srvP = RoleParams(srvDb);
    const pid_t child = fork();
    if (child == 0) {
      // The till's process: its own connections, then the batch; it is killed in the middle.
      try {
        PgConnectParams a = tillP, b = srvP;
        a.applicationName = b.applicationName = app;
        Conn l = PgConnection::Connect(a);
        Conn s = PgConnection::Connect(b);
        if (push) SyncUp(*l, *s, 1);
        else SyncDown(*s, *l, 1);
      } catch (...) {
      }
      _exit(3);
    }
    ASSERT_GT(child, 0);
    const bool blocked = WaitFor([&] { return BlockedBackend(waitDb, app) != 0; });
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    holder->Rollback();
    ASSERT_TRUE(blocked) << "the batch never reached the lock";
    EXPECT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(WaitFor([&] { return Gone(app); })) << "the killed till's sessions are still open";
  }

  if (fault == Fault::TillKilledAfterCommit)
    srv->ExecScript(QStringLiteral("drop trigger teste_espera on caixa_mov; drop function teste_espera();"));

  // Nothing of the broken batch took effect, except a push the server had
  // committed; no cursor moved.
  EXPECT_EQ(ReadSyncCursor(*till, QStringLiteral("up")), upCursor);
  EXPECT_EQ(ReadSyncCursor(*till, QStringLiteral("down")), downCursor);
  QStringList serverUpNow, tillDownNow;
  for (const TSyncTable& t : SyncUpTables()) serverUpNow << Rows(*srv, t, {});
  for (const TSyncTable& t : SyncDownTables()) tillDownNow << Rows(*till, t, {});
  EXPECT_EQ(tillDownNow, tillDown);
  if (fault == Fault::TillKilledAfterCommit) {
    EXPECT_NE(serverUpNow, serverUp);
  } else {
    EXPECT_EQ(serverUpNow, serverUp);
  }

  // The next cycle, on new connections, repeats the batch.
  Conn s = Open(srvDb);
  Conn l = Open(till1Db);
  EXPECT_GT(SyncUp(*l, *s, 1), 0);
  SyncDown(*s, *l, 1);
  ExpectConverged(*srv, *till, 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, PdvSyncFault,
                         ::testing::Values(FaultCase{"ServerLostInPush", Fault::ServerLostInPush},
                                           FaultCase{"ServerLostInPull", Fault::ServerLostInPull},
                                           FaultCase{"TillKilledInPush", Fault::TillKilledInPush},
                                           FaultCase{"TillKilledAfterCommit", Fault::TillKilledAfterCommit},
                                           FaultCase{"TillKilledInPull", Fault::TillKilledInPull}),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

namespace {

enum class Clash {
  ReinstalledTill,       // a till's database installed afresh under the same number
  SameNumberTwice,       // a second till given a number another till uses
  OfflineDoubleSpend,    // one voucher spent in full at two tills while both were offline
  ServerLostMidStartUp,  // the server holds a lock, then goes away, while the till starts
  SameSeriesTwice,       // a second till given the NFC-e series of another
};

struct ClashCase {
  const char* name;
  Clash clash;
};

}  // namespace

class PdvSyncClash : public PdvSyncDb, public ::testing::WithParamInterface<ClashCase> {};

TEST_P(PdvSyncClash, EveryRowArrivesOnceAndNoneIsOverwritten) {
  auto sellSome = [](PgConnection& till, int pdv, int serie, int from, int to) {
    const int64_t caixa = OpenCaixa(till, pdv);
    for (int n = from; n < to; ++n) Sell(till, pdv, caixa, serie, n);
    return caixa;
  };
  switch (GetParam().clash) {
    case Clash::ReinstalledTill: {
      Conn old = Open(till1Db);
      Bootstrap(*old, *srv, 3, 31);
      const int64_t caixa = sellSome(*old, 3, 31, 0, 5);
      CloseCaixa(*old, caixa);
      SyncUp(*old, *srv, 3);
      std::vector<QStringList> before;
      for (const TSyncTable& t : SyncUpTables()) before.push_back(RowSet(*srv, t, 3));
      // The same station with a new database takes its number over: ids,
      // sale numbers and NFC-e numbers go on after the server's.
      Conn fresh = Open(Till2());
      Bootstrap(*fresh, *srv, 3, 31);
      const int64_t caixa2 = sellSome(*fresh, 3, 31, 5, 10);
      CloseCaixa(*fresh, caixa2);
      EXPECT_GT(caixa2, caixa);
      EXPECT_EQ(Str(*fresh, QStringLiteral("select min(numero)::text || '/' || min(id)::text from venda")),
                QStringLiteral("6/%1").arg(SyncIdBase(3) + 6));
      EXPECT_EQ(Int(*fresh, QStringLiteral("select min(numero) from documento_fiscal")), 6);
      SyncUp(*fresh, *srv, 3);
      SyncDown(*srv, *fresh, 3);
      // The old database sells once more with an id the new one already
      // used: its push is refused and overwrites nothing.
      Sell(*old, 3, caixa, 31, 10);
      try {
        SyncUp(*old, *srv, 3);
        ADD_FAILURE() << "the old installation pushed";
      } catch (const EErpSyncConflito& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("PDV 3 em outra instalação"))) << e.what();
      }
      ExpectServerHolds(*srv, {fresh.get()}, 3, {}, before);
      ExpectDownEqual(*srv, *fresh);
      break;
    }
    case Clash::SameNumberTwice: {
      Conn a = Open(till1Db), b = Open(Till2());
      RegisterSyncStation(*a, *srv, 4, QStringLiteral("caixa-a"));
      Bootstrap(*a, *srv, 4);
      const int64_t caixa = sellSome(*a, 4, 1, 0, 3);
      SyncUp(*a, *srv, 4);
      // The second till is refused at start, with the other station named.
      try {
        Bootstrap(*b, *srv, 4);
        ADD_FAILURE() << "a second till took number 4";
      } catch (const EErpSyncConflito& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("O servidor da loja já tem o PDV 4 em outra instalação (estação caixa-a"))) << e.what();
      }
      // Had it sold anyway (its ids are the first one's), its push is refused.
      SyncDown(*srv, *b, 4);
      FixSyncSequences(*b, nullptr, 4);
      const int64_t other = sellSome(*b, 4, 2, 0, 2);
      CloseCaixa(*b, other);
      EXPECT_THROW(SyncUp(*b, *srv, 4), EErpSyncConflito);
      for (int n = 3; n < 6; ++n) Sell(*a, 4, caixa, 1, n);
      CloseCaixa(*a, caixa);
      SyncUp(*a, *srv, 4);
      SyncDown(*srv, *a, 4);
      ExpectServerHolds(*srv, {a.get()}, 4);
      ExpectConverged(*srv, *a, 4);
      break;
    }
    case Clash::OfflineDoubleSpend: {
      Conn t1 = Open(till1Db), t2 = Open(Till2());
      Bootstrap(*t1, *srv, 1, 11);
      Bootstrap(*t2, *srv, 2, 12);
      const int64_t c1 = sellSome(*t1, 1, 11, 0, 5), c2 = sellSome(*t2, 2, 12, 0, 5);
      SpendVoucher(*t1, 1, c1);
      SpendVoucher(*t2, 2, c2);
      CloseCaixa(*t1, c1);
      CloseCaixa(*t2, c2);
      // Both uses reach the store; the voucher is flagged with its balance below zero.
      SyncUp(*t1, *srv, 1);
      SyncUp(*t2, *srv, 2);
      EXPECT_EQ(CountSyncParked(*t2), 0);
      EXPECT_EQ(Str(*srv, QStringLiteral("select saldo || ' ' || status || ' ' || revisar from vale_troca where codigo = 'VT000002'")),
                QStringLiteral("-30.0000 usado true"));
      // Replication goes on both ways.
      srv->Exec(QStringLiteral("update produto set preco_venda = 99 where codigo = 'P3'"));
      SyncDown(*srv, *t1, 1);
      SyncDown(*srv, *t2, 2);
      EXPECT_EQ(Str(*t2, QStringLiteral("select preco_venda::text from produto where codigo = 'P3'")), QStringLiteral("99.0000"));
      EXPECT_EQ(Str(*t1, QStringLiteral("select saldo::text from vale_troca where codigo = 'VT000002'")), QStringLiteral("-30.0000"));
      ExpectConverged(*srv, *t1, 1);
      ExpectConverged(*srv, *t2, 2);
      // Anywhere else a use beyond the balance is still refused, flagged voucher or not.
      for (const char* codigo : {"VT000001", "VT000002"}) {
        try {
          srv->Exec(QStringLiteral("insert into vale_uso (vale_id, venda_id, valor) select v.id, (select min(id) from venda), "
                                   "greatest(v.saldo, 0) + 5 from vale_troca v where v.codigo = :c"),
                    {QString::fromLatin1(codigo)});
          ADD_FAILURE() << codigo;
        } catch (const EDbEngine& e) {
          EXPECT_EQ(e.ConstraintName(), u"vale_troca_saldo_valido") << codigo;
        }
      }
      break;
    }
    case Clash::ServerLostMidStartUp: {
      TTillStation station(till1Db, srvDb, 5, 51);
      struct RestoreWait {
        int w = PdvSyncStartWaitMs;
        ~RestoreWait() { PdvSyncStartWaitMs = w; }
      } restoreWait;
      PdvSyncInit();
      Conn till = Open(till1Db);
      const int64_t caixa = sellSome(*till, 5, 51, 0, 5);
      CloseCaixa(*till, caixa);
      // The server holds the products the push updates: the start waits a
      // bounded time and then sells offline.
      Conn holder = Open(srvDb);
      holder->StartTransaction();
      holder->Open(QStringLiteral("select id from produto for update"));
      PdvSyncStartWaitMs = 300;
      EXPECT_NO_THROW(PdvSyncInit());
      EXPECT_FALSE(PdvSyncStatus().Online);
      EXPECT_FALSE(PdvSyncStatus().Erro.isEmpty());
      // Now the server's session ends while the push waits.
      PdvSyncStartWaitMs = 60000;
      bool blocked = false;
      std::thread killer([&] {
        Conn watch = PgConnection::Connect(ServerParams());
        int pid = 0;
        blocked = WaitFor([&] {
          pid = int(VariantToInt64(watch->Scalar(QStringLiteral("select pid from pg_stat_activity where datname = :d and "
                                                                "wait_event_type = 'Lock' limit 1"),
                                                 {srvDb}),
                                   0));
          return pid != 0;
        });
        if (blocked) watch->Scalar(QStringLiteral("select pg_terminate_backend(:p)"), {pid});
      });
      EXPECT_NO_THROW(PdvSyncInit());
      killer.join();
      holder->Rollback();
      ASSERT_TRUE(blocked);
      EXPECT_FALSE(PdvSyncStatus().Online);
      // The next cycle delivers everything once.
      SyncUp(*till, *srv, 5);
      SyncDown(*srv, *till, 5);
      ExpectServerHolds(*srv, {till.get()}, 5);
      ExpectConverged(*srv, *till, 5);
      break;
    }
    case Clash::SameSeriesTwice: {
      Conn t1 = Open(till1Db), t2 = Open(Till2());
      Bootstrap(*t1, *srv, 1, 41);
      const int64_t c1 = sellSome(*t1, 1, 41, 0, 5);
      CloseCaixa(*t1, c1);
      SyncUp(*t1, *srv, 1);
      try {
        Bootstrap(*t2, *srv, 2, 41);
        ADD_FAILURE() << "a second till took series 41";
      } catch (const EErpSyncConflito& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("A série 41 de NFC-e já é do PDV 1. Cada caixa precisa de uma série própria "
                                              "([pdv] serie_nfce no erp.ini)."));
      }
      // Given series 41 while offline, the second till's notes repeat the
      // first one's numbers: the server refuses those notes and keeps the
      // rest; the till keeps them back and says so.
      Bootstrap(*t2, *srv, 2, 42);
      const int64_t c2 = sellSome(*t2, 2, 41, 0, 5);
      CloseCaixa(*t2, c2);
      QStringList parked;
      for (int round = 0; round < 2; ++round) {
        SyncUp(*t2, *srv, 2);
        QString reason;
        EXPECT_EQ(CountSyncParked(*t2, &reason), 10);  // 5 notes and the 5 sales that point at them
        parked.clear();
        for (auto ds = t2->Open(QStringLiteral("select tabela || '|' || chave from sync_parado")); !ds->Eof(); ds->Next())
          parked << ds->Fields(0).AsString();
        EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from sync_recusa where pdv = 2")), 10);
        EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from sync_recusa where pdv = 2 and tabela = 'documento_fiscal' "
                                           "and motivo like '%documento_fiscal_numero_unico%'")),
                  5);
      }
      EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from venda where pdv = 2 and documento_fiscal_id is null")), 5);
      SyncDown(*srv, *t2, 2);
      SyncDown(*srv, *t1, 1);
      ExpectServerHolds(*srv, {t2.get()}, 2, parked);
      ExpectDownEqual(*srv, *t2);
      ExpectConverged(*srv, *t1, 1);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clashes, PdvSyncClash,
                         ::testing::Values(ClashCase{"ReinstalledTill", Clash::ReinstalledTill},
                                           ClashCase{"SameNumberTwice", Clash::SameNumberTwice},
                                           ClashCase{"OfflineDoubleSpend", Clash::OfflineDoubleSpend},
                                           ClashCase{"ServerLostMidStartUp", Clash::ServerLostMidStartUp},
                                           ClashCase{"SameSeriesTwice", Clash::SameSeriesTwice}),
                         [](const ::testing::TestParamInfo<ClashCase>& i) { return std::string(i.param.name); });

// Two tills sell and exchange with the server at the same time, each in its
// own range and NFC-e series.
TEST_F(PdvSyncDb, TwoTillsSellingAtOnce) {
  {
    Conn t1 = Open(till1Db), t2 = Open(Till2());
    Bootstrap(*t1, *srv, 1, 11);
    Bootstrap(*t2, *srv, 2, 12);
  }
  auto run = [&](const QString& db, int pdv, QString& error) {
    try {
      Conn till = Open(db);
      Conn server = Open(srvDb);
      const int64_t caixa = OpenCaixa(*till, pdv);
      for (int n = 0; n < 40; ++n) {
        Sell(*till, pdv, caixa, 10 + pdv, n);
        if (n % 5 == 4) {
          // A deadlock with the other till's push on the same stock rows
          // only postpones this batch to the next cycle.
          try {
            SyncUp(*till, *server, pdv);
            SyncDown(*server, *till, pdv);
          } catch (const EDbEngine& e) {
            if (e.GetKind() != EDbEngine::Kind::Retryable) throw;
          }
        }
      }
      CloseCaixa(*till, caixa);
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
  };
  QString e1, e2;
  std::thread a([&] { run(till1Db, 1, e1); });
  std::thread b([&] { run(Till2(), 2, e2); });
  a.join();
  b.join();
  EXPECT_EQ(e1, QString());
  EXPECT_EQ(e2, QString());

  Conn t1 = Open(till1Db), t2 = Open(Till2());
  for (int round = 0; round < 2; ++round) {
    SyncUp(*t1, *srv, 1);
    SyncUp(*t2, *srv, 2);
    SyncDown(*srv, *t1, 1);
    SyncDown(*srv, *t2, 2);
  }
  ExpectConverged(*srv, *t1, 1);
  ExpectConverged(*srv, *t2, 2);
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from venda")), 80);
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from (select 1 from documento_fiscal group by modelo, serie, numero "
                                     "having count(*) > 1) d")),
            0);
  EXPECT_EQ(Str(*srv, QStringLiteral("select string_agg(distinct serie::text, ',' order by serie::text) from documento_fiscal")),
            QStringLiteral("11,12"));
  // Each till sees the other's stock moves in its balances.
  EXPECT_EQ(Rows(*t1, SyncDownTables()[6], {}), Rows(*t2, SyncDownTables()[6], {}));
}

// The thread: bootstrap through the start-up calls, a kick sends a sale at
// once, the server going away leaves selling alone and shows offline with the
// pending count, and its return delivers everything once.
TEST_F(PdvSyncDb, TheThreadKeepsSellingWhileTheServerIsDown) {
  TTillStation station(till1Db, srvDb, 3, 0);
  TErpConfig& cfg = ErpConfig();
  const PgConnectParams sp = RoleParams(srvDb);

  // Unreachable server on a first start: the start-up message.
  cfg.SrvPort = 1;
  try {
    PdvSyncInit();
    ADD_FAILURE() << "no error";
  } catch (const EErpSync& e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("A primeira abertura deste caixa precisa do servidor da loja"))) << e.what();
  }
  cfg.SrvPort = sp.port;
  PdvSyncInit();
  EXPECT_TRUE(PdvSyncStatus().Online);
  PdvSyncStartThread();
  ASSERT_TRUE(WaitFor([] { return PdvSyncVoltas() >= 1; }));

  Conn till = Open(till1Db);
  const int64_t caixa = OpenCaixa(*till, 3);
  const int64_t v1 = Sell(*till, 3, caixa, 3, 0);
  PdvSyncKick();
  EXPECT_TRUE(WaitFor([&] { return Int(*srv, QStringLiteral("select count(*) from venda where id = :v"), {VSync(v1)}) == 1; }, 10000));

  // The server goes away: its sessions end and it takes no new ones.
  admin->ExecScript(QStringLiteral("alter database %1 allow_connections false").arg(srvDb));
  admin->Scalar(QStringLiteral("select count(pg_terminate_backend(pid)) from pg_stat_activity where datname = :d and pid <> "
                               "pg_backend_pid() and application_name <> 'lojaflux-sync-test'"),
                {srvDb});
  for (int n = 1; n <= 3; ++n) {
    Sell(*till, 3, caixa, 3, n);
    const int before = PdvSyncVoltas();
    PdvSyncKick();
    // A cycle already running when the sale was made may end first; the kick
    // guarantees one more after it.
    ASSERT_TRUE(WaitFor([&] { return PdvSyncVoltas() > before && PdvSyncStatus().Pendentes >= n; }));
    const TPdvSyncStatus st = PdvSyncStatus();
    EXPECT_FALSE(st.Online);
    EXPECT_FALSE(st.Erro.isEmpty());
    EXPECT_GE(st.Pendentes, n);  // one more when another session held the last cursor back
    EXPECT_LE(st.Pendentes, n + 1);
  }
  admin->ExecScript(QStringLiteral("alter database %1 allow_connections true").arg(srvDb));
  const int before = PdvSyncVoltas();
  PdvSyncKick();
  ASSERT_TRUE(WaitFor([&] { return PdvSyncVoltas() > before && PdvSyncStatus().Online; }));
  // Open transactions of other test programs may hold the cursor back: kick
  // again until it passes the sales.
  for (int i = 0; i < 100 && PdvSyncStatus().Pendentes > 1; ++i) {
    const int again = PdvSyncVoltas();
    PdvSyncKick();
    WaitFor([&] { return PdvSyncVoltas() > again; });
    QThread::msleep(50);
  }
  EXPECT_LE(PdvSyncStatus().Pendentes, 1);
  EXPECT_EQ(PdvSyncStatus().Erro, QString());
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from venda where pdv = 3")), 4);
  PdvSyncStopThread();
  EXPECT_EQ(PdvSyncVoltas(), 0);

  // A later start with the server down works offline with the pending count.
  Sell(*till, 3, caixa, 3, 9);
  cfg.SrvPort = 1;
  PdvSyncInit();
  EXPECT_FALSE(PdvSyncStatus().Online);
  EXPECT_GE(PdvSyncStatus().Pendentes, 1);
  CloseCaixa(*till, caixa);
  cfg.SrvPort = sp.port;
  SyncUp(*till, *srv, 3);
  SyncDown(*srv, *till, 3);
  ExpectConverged(*srv, *till, 3);
}

// A till's first pull brings the receivables still open, not the paid ones,
// telling each table's progress up to its whole count; what the store pays or
// reopens later reaches the till with the next pull, so the open balance the
// till sells on credit against stays the store's.
TEST_F(PdvSyncDb, AFirstPullBringsTheOpenReceivablesAndLaterChangesFollow) {
  srv->ExecScript(QStringLiteral(
      "insert into titulo (tipo, pessoa_id, descricao, vencimento, valor, valor_pago, pago_em, status) "
      "select 'R', id, 'Pago ' || g, current_date - 400 + g, 100, 100, current_date - 300, 'pago' "
      "from pessoa, generate_series(1, 3) g"));
  Conn till = Open(till1Db);
  FixSyncSequences(*till, srv.get(), 1);
  std::map<QString, std::pair<int64_t, int64_t>> told;
  bool backwards = false;
  SyncDown(*srv, *till, 1, [&](const QString& ATable, int64_t ADone, int64_t ATotal) {
    auto& t = told[ATable];
    backwards = backwards || ADone < t.first;
    t = {ADone, ATotal};
  });
  EXPECT_FALSE(backwards);
  for (const TSyncTable& t : SyncDownTables()) {
    ASSERT_EQ(told.count(t.Name), 1u) << t.Name.toStdString();
    EXPECT_EQ(told[t.Name].first, told[t.Name].second) << t.Name.toStdString();
    EXPECT_EQ(told[t.Name].second, Int(*till, QStringLiteral("select count(*) from ") + t.Name)) << t.Name.toStdString();
  }
  EXPECT_EQ(told["produto"].second, 21);

  const QString owed = QStringLiteral(
      "select coalesce(sum(valor - valor_pago), 0)::text || ' ' || count(*) from titulo "
      "where tipo = 'R' and status = 'aberto' and pessoa_id = (select id from pessoa where cpf_cnpj = '52998224725')");
  const QString kept = QStringLiteral("select string_agg(descricao || ':' || status, ',' order by descricao) from titulo");
  EXPECT_EQ(Str(*till, kept), QStringLiteral("Do servidor:aberto"));
  EXPECT_EQ(Str(*till, owed), Str(*srv, owed));

  srv->ExecScript(QStringLiteral(
      "update titulo set valor_pago = valor, pago_em = current_date, status = 'pago' where descricao = 'Do servidor';"
      "update titulo set valor_pago = 0, pago_em = null, status = 'aberto' where descricao = 'Pago 2';"));
  SyncDown(*srv, *till, 1);
  // Another open transaction on the server holds the cursor back, so a paid
  // title of the first pull's window may come again too: only the changed ones count.
  EXPECT_EQ(Str(*till, kept + QStringLiteral(" where descricao in ('Do servidor', 'Pago 2')")),
            QStringLiteral("Do servidor:pago,Pago 2:aberto"));
  EXPECT_EQ(Str(*till, owed), Str(*srv, owed));
  EXPECT_EQ(Str(*till, owed), QStringLiteral("100.0000 1"));
}

// The start with a server runs off the window's thread: the till's start
// window tells which registrations are coming, and answers while the pull
// waits on the server; a first start without the server still stops with its
// message.
TEST_F(PdvSyncDb, TheFirstStartShowsItsProgressInTheTillsOwnWindow) {
  TTillStation station(till1Db, srvDb, 4, 0);
  TErpConfig& cfg = ErpConfig();
  const int port = cfg.SrvPort;
  cfg.SrvPort = 1;
  try {
    PdvSyncStart(0);
    ADD_FAILURE() << "no error";
  } catch (const EErpSync& e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("A primeira abertura deste caixa precisa do servidor da loja"))) << e.what();
  }
  cfg.SrvPort = port;

  // The variants wait behind a lock: the products are in by then.
  Conn locker = Open(srvDb);
  locker->StartTransaction();
  locker->Exec(QStringLiteral("lock table produto_grade in access exclusive mode"));
  QStringList seen;
  bool shownWhileWaiting = false;
  PdvStartShowing = [&](TPdvStartWindow* AWindow) {
    seen << AWindow->Text();
    if (AWindow->Text() == QStringLiteral("Recebendo cadastros da loja: 21 de 21 produtos") && locker->InTransaction()) {
      shownWhileWaiting = AWindow->isVisible() && AWindow->accessibleDescription() == AWindow->Text();
      locker->Commit();
    }
  };
  struct TForget {
    ~TForget() { PdvStartShowing = nullptr; }
  } forget;
  PdvSyncStart(0);
  EXPECT_TRUE(shownWhileWaiting) << seen.join(u'\n').toStdString();
  EXPECT_FALSE(locker->InTransaction());
  EXPECT_TRUE(PdvSyncStatus().Online);
  EXPECT_TRUE(HasSyncDownCursor(*Open(till1Db)));
  EXPECT_EQ(Int(*Open(till1Db), QStringLiteral("select count(*) from produto")), 21);

  struct TCase {
    const char* Table;
    int64_t Done, Total;
    const char* Text;
  };
  for (const TCase& c : {TCase{"produto", 12000, 20000, "Recebendo cadastros da loja: 12.000 de 20.000 produtos"},
                         TCase{"pessoa", 0, 1, "Recebendo cadastros da loja: 0 de 1 cliente ou fornecedor"},
                         TCase{"titulo", 2, 3, "Recebendo cadastros da loja: 2 de 3 contas a receber"}})
    EXPECT_EQ(PdvStartProgressText(QString::fromLatin1(c.Table), c.Done, c.Total), QString::fromUtf8(c.Text));
}

// A push the server refuses (here: the number was given to another
// installation meanwhile) shows in the status and never holds back the pull.
TEST_F(PdvSyncDb, ARefusedPushNeverHoldsBackThePull) {
  TTillStation station(till1Db, srvDb, 6, 0);
  PdvSyncInit();
  Conn till = Open(till1Db);
  Sell(*till, 6, OpenCaixa(*till, 6), 1, 1);
  srv->Exec(QStringLiteral("update sync_pdv set instalacao = 'outra', estacao = 'caixa-novo' where pdv = 6"));
  srv->Exec(QStringLiteral("update produto set preco_venda = 77 where codigo = 'P2'"));
  PdvSyncStartThread();
  ASSERT_TRUE(WaitFor([] { return PdvSyncVoltas() >= 1; }));
  const TPdvSyncStatus st = PdvSyncStatus();
  EXPECT_FALSE(st.Online);
  EXPECT_TRUE(st.Erro.contains(QStringLiteral("estação caixa-novo"))) << st.Erro.toStdString();
  EXPECT_GE(st.Pendentes, 1);
  EXPECT_EQ(Str(*till, QStringLiteral("select preco_venda::text from produto where codigo = 'P2'")), QStringLiteral("77.0000"));
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from venda where pdv = 6")), 0);
  PdvSyncStopThread();
  // And a start with the number taken stops with the reason.
  EXPECT_THROW(PdvSyncInit(), EErpSyncConflito);
}

// A till reaches the store server through a login role of the group the
// migrations grant: it reads what comes down (the company without the secrets
// it does not need), writes what goes up, and nothing else.
TEST_F(PdvSyncDb, TheTillsRoleReadsAndWritesOnlyWhatItNeeds) {
  MakeTillRole();
  srv->Exec(QStringLiteral("update empresa set lojaflux_chave = 'chave-do-site', api_token = 'token-da-api', csc_id = '1', "
                           "csc_token = 'csc-da-loja', certificado_senha_cifrada = '\\x01'::bytea, fiscal_modo = 'simulacao'"));
  Conn asTill = ConnectTillRole();
  Conn till = Open(till1Db);
  // A till role writes only as the number the administrator tied it to.
  for (const int pdv : {1, 2}) {
    try {
      Bootstrap(*till, *asTill, 1, 61);
      ADD_FAILURE() << "started untied to PDV 1";
    } catch (const EErpSyncConflito& e) {
      EXPECT_TRUE(e.Message().contains(pdv == 1 ? QStringLiteral("não está vinculado a nenhum PDV")
                                                : QStringLiteral("é o do PDV 2, não o do PDV 1")))
          << e.Message().toStdString();
    }
    srv->Exec(QStringLiteral("delete from sync_pdv_papel"));
    srv->Exec(QStringLiteral("insert into sync_pdv_papel (pdv, papel) values (:p, 'lojaflux_caixa_teste')"), {pdv + 1});
  }
  srv->Exec(QStringLiteral("update sync_pdv_papel set pdv = 1"));
  Bootstrap(*till, *asTill, 1, 61);
  const QString secrets = QStringLiteral("select concat_ws('/', lojaflux_chave, api_token, csc_token, encode(certificado_pfx, 'hex'), "
                                         "encode(certificado_senha_cifrada, 'hex')) from empresa");
  EXPECT_EQ(Str(*till, secrets), QString());  // simulation: no secret at all
  const int64_t caixa = OpenCaixa(*till, 1);
  for (int n = 0; n < 5; ++n) Sell(*till, 1, caixa, 61, n);
  CloseCaixa(*till, caixa);
  srv->Exec(QStringLiteral("update empresa set fiscal_modo = 'api'"));
  SyncUp(*till, *asTill, 1);
  SyncDown(*asTill, *till, 1);
  EXPECT_EQ(CountSyncParked(*till), 0);
  ExpectConverged(*srv, *till, 1);
  // Issuing through the API (and offline when it is out of reach) needs the token, the CSC and the certificate.
  EXPECT_EQ(Str(*till, secrets), QStringLiteral("token-da-api/csc-da-loja/00ff10/01"));
  const char* refused[] = {"select lojaflux_chave from empresa", "select * from empresa",
                           "update produto set preco_venda = 1", "delete from venda", "update vale_troca set saldo = 0",
                           "insert into usuario (nome, login, perfil) values ('x', 'x', 'admin')",
                           "select quantidade from estoque_mov", "update sync_cursor set xid = '0'"};
  for (const char* sql : refused) {
    try {
      asTill->Exec(QString::fromLatin1(sql));
      ADD_FAILURE() << "allowed: " << sql;
    } catch (const EDbEngine& e) {
      EXPECT_EQ(e.SqlState(), u"42501") << sql << ": " << e.what();
    }
  }
  ExpectTillRoleRefusals(*srv, *asTill, *till, caixa);

  // Its audit rows carry its number whatever they say, even in the name of
  // someone it claims closed a register of its own.
  EXPECT_GT(Int(*srv, QStringLiteral("select count(*) from auditoria where pdv = 1")), 0);
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from auditoria where id >= :b and pdv is distinct from 1"),
                {VSync(SyncIdBase(1))}),
            0);
  const QString mine = QString::number(SyncIdBase(1) + 950000);
  asTill->ExecScript(QStringLiteral(
                         "insert into caixa (id, pdv, operador_id, status, fechado_em) select %1, 1, id, 'fechado', now() "
                         "  from usuario where login = 'chefe';"
                         "insert into auditoria (id, usuario_id, acao, caixa_id, estacao, pdv) select %1, id, 'sangria', %1, "
                         "  'ESCRITORIO', null from usuario where login = 'chefe';")
                         .arg(mine));
  EXPECT_EQ(Str(*srv, QStringLiteral("select pdv::text from auditoria where id = %1").arg(mine)), QStringLiteral("1"));

  // One NFC-e series per till: another one is the administrator's to give.
  try {
    FixSyncSequences(*till, asTill.get(), 1, 62);
    ADD_FAILURE() << "a second series claimed";
  } catch (const EErpSyncConflito& e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("O PDV 1 já tem a série 61 de NFC-e no servidor da loja"))) << e.what();
  }
  EXPECT_EQ(Str(*srv, QStringLiteral("select string_agg(serie::text, ',' order by serie) from sync_serie where pdv = 1")),
            QStringLiteral("61"));
}

// A till role makes no temporary objects on the server; and were it given
// the privilege, tables of its session named after every table and catalogue
// view the rules read would change none of them, nor where balances move.
TEST_F(PdvSyncDb, TemporaryTablesOfATillRoleFoolNoRule) {
  Conn asTill, till;
  const int64_t caixa = PushTillRoleSales(asTill, till, 3);
  ASSERT_EQ(CountSyncParked(*till), 0);

  try {
    asTill->Exec(QStringLiteral("create temp table rascunho (n integer)"));
    ADD_FAILURE() << "a till role made a temporary table";
  } catch (const EDbEngine& e) {
    EXPECT_EQ(e.SqlState(), u"42501") << e.what();
  }

  admin->ExecScript(QStringLiteral("grant temporary on database %1 to lojaflux_caixa_teste").arg(srvDb));
  // Copies of the tables (an update meant for the real ones would land in
  // them), and no tills' group in the roles.
  QString disguise = QStringLiteral(
      "create temp table pg_roles (rolname name, oid oid, rolsuper boolean);"
      "create temp table pg_auth_members (roleid oid, member oid, grantor oid, admin_option boolean);"
      "create temp table pg_database as select * from pg_catalog.pg_database;"
      "create temp table pg_namespace as select * from pg_catalog.pg_namespace;"
      "create temp table sync_pdv_papel (pdv integer, papel name);"
      "create temp table empresa (id bigint, serie_nfce integer);"
      "create temp table usuario (id bigint, login text, senha_hash text);");
  for (const char* t : {"caixa", "venda", "produto", "produto_grade", "vale_troca", "sync_serie", "sync_exclusao"})
    disguise += QStringLiteral("create temp table %1 as select * from public.%1 where false;").arg(QLatin1String(t));
  disguise += QStringLiteral("insert into pg_temp.vale_troca select * from public.vale_troca;"
                             "insert into pg_temp.produto select * from public.produto;"
                             "grant all on pg_temp.vale_troca, pg_temp.produto, pg_temp.produto_grade to public;");
  asTill->ExecScript(disguise);

  // A sale of its own spends R$ 60 of a voucher and takes stock: the store's balances move.
  const QString mine = QString::number(SyncIdBase(1) + 800000);
  asTill->ExecScript(QStringLiteral(
                         "insert into public.venda (id, numero, caixa_id, pdv, operador_id, status, subtotal, total) "
                         "  select %1, 900, %2, 1, id, 'finalizada', 60, 60 from public.usuario where login = 'op';"
                         "insert into public.vale_uso (id, vale_id, venda_id, valor) "
                         "  select %1, id, %1, 60 from public.vale_troca where codigo = 'VT000001';"
                         "insert into public.estoque_mov (id, produto_id, tipo, origem, origem_id, quantidade) "
                         "  select %1, id, 'S', 'pdv', %1, 3 from public.produto where codigo = 'P1';")
                         .arg(mine)
                         .arg(caixa));
  EXPECT_EQ(Str(*srv, QStringLiteral("select saldo::text from vale_troca where codigo = 'VT000001'")),
            Str(*srv, QStringLiteral("select (1000 - sum(u.valor))::text from vale_uso u join vale_troca v on v.id = u.vale_id "
                                     "where v.codigo = 'VT000001'")));
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from vale_uso where id = %1").arg(mine)), 1);
  ExpectBalancesAreSums(*srv);

  // Each refused statement stays refused: as a role outside the tills' group,
  // then as another till's.
  ExpectRefusedStatements(*srv, *asTill, caixa,
                          {QString(), QStringLiteral("drop table pg_temp.pg_roles;"
                                                     "insert into pg_temp.sync_pdv_papel values (2, current_user);")});
}

// Two connections of one till role claiming a series each at once: one wins,
// the till keeps one series.
TEST_F(PdvSyncDb, ATillRoleClaimsOneSeriesEvenFromTwoConnectionsAtOnce) {
  MakeTillRole(1);
  Conn a = ConnectTillRole(), b = ConnectTillRole(QStringLiteral("lojaflux-caixa-teste-b"));
  a->StartTransaction();
  a->Exec(QStringLiteral("insert into sync_serie (modelo, serie, pdv) values ('65', 70, 1)"));
  QString state;
  std::thread second([&] {
    try {
      b->Exec(QStringLiteral("insert into sync_serie (modelo, serie, pdv) values ('65', 71, 1)"));
    } catch (const EDbEngine& e) {
      state = e.SqlState();
    }
  });
  EXPECT_TRUE(WaitFor([&] { return BlockedBackend(srvDb, QStringLiteral("lojaflux-caixa-teste-b")) != 0; }));
  a->Commit();
  second.join();
  EXPECT_EQ(state, QStringLiteral("23505"));
  EXPECT_EQ(Str(*srv, QStringLiteral("select string_agg(serie::text, ',') from sync_serie where pdv = 1")), QStringLiteral("70"));
}

// No number column a till's role writes takes NaN (numeric takes it, and it
// passes "quantidade > 0"), nor does the owner's: each statement below would
// be a row of its own the rules let through but for its NaN.
TEST_F(PdvSyncDb, NoNumberColumnTakesNaNFromATillOrTheOwner) {
  Conn asTill, till;
  int64_t venda = 0;
  const int64_t caixa = PushTillRoleSales(asTill, till, 1, &venda);
  ASSERT_EQ(CountSyncParked(*till), 0);
  const QString stock = QStringLiteral("select string_agg(codigo || '=' || estoque, ',' order by codigo) from produto");
  const QString balance = QStringLiteral("select string_agg(codigo || '=' || saldo, ',' order by codigo) from vale_troca");
  const QString estoqueAntes = Str(*srv, stock), saldoAntes = Str(*srv, balance);

  struct Case {
    const char* what;
    const char* sql;  // {id}: an id of its own, {venda}: its sale, {caixa}: its register; run as the till's role when `till`
    bool till;
  };
  const Case cases[] = {
      {"estoque_mov.quantidade", "insert into estoque_mov (id, produto_id, tipo, origem, origem_id, quantidade) "
                                 "select {id}, id, 'S', 'pdv', {venda}, 'NaN' from produto where codigo = 'P1'", true},
      {"venda_item.quantidade", "insert into venda_item (id, venda_id, seq, produto_id, descricao, quantidade, preco_unit, total) "
                                "select {id}, {venda}, 50, id, descricao, 'NaN', 1, 1 from produto where codigo = 'P1'", true},
      {"venda_item.total", "insert into venda_item (id, venda_id, seq, produto_id, descricao, quantidade, preco_unit, total) "
                           "select {id}, {venda}, 51, id, descricao, 1, 1, 'NaN' from produto where codigo = 'P1'", true},
      {"venda_pagamento.valor", "insert into venda_pagamento (id, venda_id, forma_pagamento_id, valor) "
                                "select {id}, {venda}, id, 'NaN' from forma_pagamento where tipo = 'dinheiro'", true},
      {"venda.total", "update venda set total = 'NaN' where id = {venda}", true},
      {"titulo.valor", "insert into titulo (id, tipo, origem, origem_id, descricao, vencimento, valor) "
                       "values ({id}, 'R', 'venda', {venda}, 'Venda', current_date, 'NaN')", true},
      {"caixa.valor_abertura", "insert into caixa (id, pdv, operador_id, valor_abertura) "
                               "select {id}, 1, id, 'NaN' from usuario where login = 'op'", true},
      {"caixa_mov.valor", "insert into caixa_mov (id, caixa_id, tipo, valor, motivo) values ({id}, {caixa}, 'sangria', 'NaN', 'x')", true},
      {"caixa_fechamento.contado", "insert into caixa_fechamento (caixa_id, forma_pagamento_id, esperado, contado) "
                                   "select {caixa}, id, 10, 'NaN' from forma_pagamento where tipo = 'dinheiro'", true},
      {"vale_uso.valor", "insert into vale_uso (id, vale_id, venda_id, valor) "
                         "select {id}, id, {venda}, 'NaN' from vale_troca where codigo = 'VT000001'", true},
      {"documento_fiscal.valor", "insert into documento_fiscal (id, modelo, serie, numero, status, origem, origem_id, valor) "
                                 "values ({id}, '65', 61, 9000, 'simulada', 'venda', {venda}, 'NaN')", true},
      {"auditoria.valor", "insert into auditoria (id, acao, venda_id, valor) values ({id}, 'desconto', {venda}, 'NaN')", true},
      {"dono: estoque_mov.quantidade", "insert into estoque_mov (produto_id, tipo, origem, quantidade) "
                                       "select id, 'E', 'ajuste', 'NaN' from produto where codigo = 'P2'", false},
      {"dono: produto.estoque", "update produto set estoque = 'NaN' where codigo = 'P2'", false},
      {"dono: produto.preco_venda", "update produto set preco_venda = 'NaN' where codigo = 'P2'", false},
      {"dono: vale_troca.saldo", "update vale_troca set saldo = 'NaN' where codigo = 'VT000002'", false},
      {"dono: titulo.valor_pago", "update titulo set valor_pago = 'NaN' where tipo = 'R'", false},
  };
  int64_t id = SyncIdBase(1) + 700000;
  for (const Case& c : cases) {
    const QString sql = QString::fromUtf8(c.sql)
                            .replace(QStringLiteral("{id}"), QString::number(++id))
                            .replace(QStringLiteral("{venda}"), QString::number(venda))
                            .replace(QStringLiteral("{caixa}"), QString::number(caixa));
    try {
      (c.till ? *asTill : *srv).Exec(sql);
      ADD_FAILURE() << "took NaN: " << c.what;
    } catch (const EDbEngine& e) {
      EXPECT_EQ(e.SqlState(), u"23514") << c.what << ": " << e.what();
      EXPECT_TRUE(e.ConstraintName().endsWith(QStringLiteral("_finito"))) << c.what << ": " << e.what();
    }
  }
  EXPECT_EQ(Str(*srv, stock), estoqueAntes);
  EXPECT_EQ(Str(*srv, balance), saldoAntes);
}

// A store server written with NaN before its columns refused it keeps the
// value (its column's guard holds only for new rows), which a till's own
// database refuses. The pull, through the till's login role, goes on without
// that row: the rest arrives, the till keeps the copy it had, names the row
// and shows it in red, and the push tells the back office. Once the server's
// row is mended the next pull brings it, and with it the rows that waited for
// it (a variant of a product left out), unchanged on the server since.
TEST_F(PdvSyncDb, AServerRowTheTillRefusesIsLeftOutUntilItIsMended) {
  MakeTillRole(1);
  Conn asTill = ConnectTillRole();
  Conn till = Open(till1Db);
  Bootstrap(*till, *asTill, 1);
  const QString titulo = Str(*srv, QStringLiteral("select id::text from titulo where tipo = 'R'"));
  srv->ExecScript(QStringLiteral(R"SQL(
    alter table titulo drop constraint titulo_valor_finito;
    alter table produto drop constraint produto_preco_venda_finito;
    update titulo set valor = 'NaN' where tipo = 'R';
    insert into produto (codigo, descricao, preco_venda, tem_grade) values ('PN', 'Bermuda', 'NaN', true);
    insert into produto_grade (produto_id, tamanho, cor) select id, 'M', 'Azul' from produto where codigo = 'PN';
    alter table titulo add constraint titulo_valor_finito check (valor > '-Infinity' and valor < 'Infinity') not valid;
    alter table produto add constraint produto_preco_venda_finito
      check (preco_venda > '-Infinity' and preco_venda < 'Infinity') not valid;
    update produto set preco_venda = 33 where codigo = 'P3';
    insert into pessoa (nome) values ('Joana');
  )SQL"));
  const QString produto = Str(*srv, QStringLiteral("select id::text from produto where codigo = 'PN'"));
  const QString grade = Str(*srv, QStringLiteral("select g.id::text from produto_grade g join produto p on p.id = g.produto_id "
                                                 "where p.codigo = 'PN'"));
  const QString before = Str(*till, QStringLiteral("select xid from sync_cursor where nome = 'down'"));
  const QString leftOut = QStringLiteral("select coalesce(string_agg(tabela || ' ' || chave || ': ' || motivo, E'\\n' "
                                         "order by tabela), '') from sync_parado where sentido = 'down'");
  const QString reported = QStringLiteral("select coalesce(string_agg(sentido || ' ' || tabela || ' ' || chave, ', ' "
                                          "order by tabela), '') from sync_recusa where pdv = 1");
  const QString nan = QStringLiteral(" guarda um valor que não é um número; corrija esse registro no servidor da loja.");

  {  // as the program starts: its pull through the till's role, then the header
    TTillStation station(till1Db, srvDb, 1, 0);
    ErpConfig().SrvUser = QStringLiteral("lojaflux_caixa_teste");
    ErpConfig().SrvPassword = QStringLiteral("caixa-teste-123");
    ASSERT_NO_THROW(PdvSyncInit());
  }
  EXPECT_EQ(Str(*till, QStringLiteral("select preco_venda::text from produto where codigo = 'P3'")), QStringLiteral("33.0000"));
  EXPECT_EQ(Int(*till, QStringLiteral("select count(*) from pessoa where nome = 'Joana'")), 1);
  EXPECT_EQ(Str(*till, QStringLiteral("select valor::text from titulo where id = ") + titulo), QStringLiteral("40.0000"));
  EXPECT_EQ(Int(*till, QStringLiteral("select count(*) from produto where codigo = 'PN'")), 0);
  // Never back; it may stay where it was while a transaction of another test on
  // the same cluster holds the server's snapshot back (the rows above came all the same).
  EXPECT_GE(Str(*till, QStringLiteral("select xid from sync_cursor where nome = 'down'")).toULongLong(), before.toULongLong());
  EXPECT_EQ(Str(*till, leftOut),
            QStringLiteral("produto %1: O campo preco_venda%2\n"
                           "produto_grade %3: Este caixa não tem um registro a que esta linha se refere (produto_grade_produto_id_fkey).\n"
                           "titulo %4: O campo valor%2")
                .arg(produto, nan, grade, titulo));
  const TPdvSyncStatus st = PdvSyncStatus();
  EXPECT_TRUE(st.Online) << st.Erro.toStdString();
  EXPECT_EQ(st.NaoRecebidos, 3);
  EXPECT_EQ(st.Recusados, 0);
  bool alert = false;
  EXPECT_TRUE(PdvSyncStationLine(1, st, alert).endsWith(QStringLiteral(" · 3 registros não recebidos")));
  EXPECT_TRUE(alert);
  SyncUp(*till, *asTill, 1);
  EXPECT_EQ(Str(*srv, reported), QStringLiteral("down produto %1, down produto_grade %2, down titulo %3").arg(produto, grade, titulo));

  // The product mended: it comes with its variant; the receivable, tried
  // again, is still left out.
  srv->Exec(QStringLiteral("update produto set preco_venda = 12 where codigo = 'PN'"));
  SyncDown(*asTill, *till, 1);
  EXPECT_EQ(Str(*till, QStringLiteral("select p.preco_venda::text || ' ' || g.cor from produto p join produto_grade g "
                                      "on g.produto_id = p.id where p.codigo = 'PN'")),
            QStringLiteral("12.0000 Azul"));
  EXPECT_EQ(Str(*till, leftOut), QStringLiteral("titulo %1: O campo valor%2").arg(titulo, nan));

  srv->Exec(QStringLiteral("update titulo set valor = 45 where id = ") + titulo);
  SyncDown(*asTill, *till, 1);
  EXPECT_EQ(CountSyncLeftOut(*till), 0);
  ExpectDownEqual(*srv, *till);
  SyncUp(*till, *asTill, 1);
  EXPECT_EQ(Str(*srv, reported), QString());
}

// Every function of the schema that runs with the owner's rights, as the
// catalogue lists them (a new one is tried too), tried by a till's role and by
// a store role outside the tills, both given TEMPORARY: hung on a temporary
// copy of the table it serves, or called directly; and by the owner on its own
// table for another event. Nothing moves, and nothing moves either once
// EXECUTE is given back to everyone (a restore without privileges).
TEST_F(PdvSyncDb, TheOwnersFunctionsRunOnlyWhereTheyBelong) {
  Conn asTill, till;
  const int64_t caixa = PushTillRoleSales(asTill, till, 1);  // a stock movement and a voucher use to copy
  admin->ExecScript(QStringLiteral(
      "do $$ begin create role lojaflux_relatorio_teste login password 'relatorio-teste-123'; "
      "exception when duplicate_object then null; end $$;"
      "grant temporary on database %1 to lojaflux_caixa_teste, lojaflux_relatorio_teste;")
                        .arg(srvDb));
  srv->Exec(QStringLiteral("grant usage on schema public to lojaflux_relatorio_teste"));
  PgConnectParams rp = RoleParams(srvDb);
  rp.user = QStringLiteral("lojaflux_relatorio_teste");
  rp.password = QStringLiteral("relatorio-teste-123");
  Conn outsider = PgConnection::Connect(rp);

  struct Fn {
    QString Name, Call;
    QStringList Tables;  // where it fires, for a trigger function
  };
  std::vector<Fn> fns;
  for (auto ds = srv->Open(QStringLiteral(
           "select 'public.' || quote_ident(p.proname), p.prorettype = 'trigger'::regtype, "
           "       'select public.' || quote_ident(p.proname) || '(' || "
           "         coalesce((select string_agg('null', ', ') from generate_series(1, p.pronargs)), '') || ')', "
           "       coalesce((select string_agg(distinct t.tgrelid::regclass::text, ',') from pg_trigger t "
           "                  where t.tgfoid = p.oid), '') "
           "  from pg_proc p where p.pronamespace = 'public'::regnamespace and p.prosecdef order by 1"));
       !ds->Eof(); ds->Next()) {
    const bool trigger = ds->Fields(1).AsBoolean();
    fns.push_back({ds->Fields(0).AsString(), trigger ? QString() : ds->Fields(2).AsString(),
                   ds->Fields(3).AsString().split(u',', Qt::SkipEmptyParts)});
    if (trigger) {
      EXPECT_FALSE(fns.back().Tables.isEmpty()) << fns.back().Name.toStdString();
    }
  }
  ASSERT_GE(fns.size(), 5u);

  auto snapshot = [&] {
    QStringList all;
    for (auto ds = srv->Open(QStringLiteral("select quote_ident(relname) from pg_class where relnamespace = 'public'::regnamespace "
                                            "and relkind = 'r' order by 1"));
         !ds->Eof(); ds->Next())
      all << ds->Fields(0).AsString() + u'=' +
                 Str(*srv, QStringLiteral("select md5(coalesce(string_agg(t::text, '|' order by t::text), '')) from public.%1 t")
                               .arg(ds->Fields(0).AsString()));
    return all;
  };
  auto refused = [](PgConnection& who, const QString& sql, const std::string& what) {
    try {
      who.ExecScript(sql);
      ADD_FAILURE() << "ran: " << what;
    } catch (const EDbEngine& e) {
      EXPECT_EQ(e.SqlState(), u"42501") << what << ": " << e.what();
    }
  };
  const QStringList before = snapshot();
  for (const bool everyone : {false, true}) {
    if (everyone) srv->Exec(QStringLiteral("grant execute on all functions in schema public to public"));
    for (const Fn& f : fns) {
      const std::string name = f.Name.toStdString() + (everyone ? " (EXECUTE to PUBLIC)" : "");
      if (!f.Call.isEmpty()) {
        refused(*outsider, f.Call, name + " called outside the tills");
        try {
          asTill->Exec(f.Call);  // the tills' own to call, or not: nothing moves either way
        } catch (const EDbEngine&) {
        }
        continue;
      }
      for (const QString& table : f.Tables) {
        // A copy built column by column (a till reads no stock movement), and one of the table's rows.
        const QString columns = Str(*srv, QStringLiteral("select string_agg(quote_ident(attname) || ' ' || "
                                                         "format_type(atttypid, atttypmod), ', ' order by attnum) "
                                                         "from pg_attribute where attrelid = :t::regclass and attnum > 0 "
                                                         "and not attisdropped"),
                                    {table});
        const QString row = Str(*srv, QStringLiteral("select to_jsonb(t)::text from %1 t limit 1").arg(table));
        ASSERT_FALSE(row.isEmpty()) << table.toStdString();
        for (PgConnection* who : {asTill.get(), outsider.get(), srv.get()}) {
          who->ExecScript(QStringLiteral("drop table if exists pg_temp.copia; create temp table copia (%1)").arg(columns));
          refused(*who,
                  QStringLiteral("create trigger copia_aplica after insert on pg_temp.copia for each row execute function %1();"
                                 "insert into pg_temp.copia select * from jsonb_populate_record(null::pg_temp.copia, %2::jsonb)")
                      .arg(f.Name, QStringLiteral("'%1'").arg(QString(row).replace(u'\'', QStringLiteral("''")))),
                  name + " on a temporary table of " + std::string(who == srv.get() ? "the owner" : "another role"));
        }
        // The owner's own table, on an event it was not made for.
        srv->ExecScript(QStringLiteral("create trigger outro_evento after update on %1 for each row execute function %2()")
                            .arg(table, f.Name));
        refused(*srv, QStringLiteral("update %1 t set id = t.id where t.ctid = (select ctid from %1 limit 1)").arg(table),
                name + " after an update of " + table.toStdString());
        srv->ExecScript(QStringLiteral("drop trigger outro_evento on %1").arg(table));
      }
    }
  }
  EXPECT_EQ(snapshot(), before);
  // The tills' role still does all it did.
  Sell(*till, 1, caixa, 61, 1);
  CloseCaixa(*till, caixa);
  SyncUp(*till, *asTill, 1);
  SyncDown(*asTill, *till, 1);
  EXPECT_EQ(CountSyncParked(*till), 0);
  ExpectConverged(*srv, *till, 1);
}

namespace {

// An issuer that only records what it is asked to do.
class TFakeFiscal : public IErpFiscal {
 public:
  std::vector<int64_t> Emitidas;
  int Contingencias = 0;
  int64_t FalhaEm = 0;
  TErpFiscalResult EmitirNFCe(int64_t venda) override {
    Emitidas.push_back(venda);
    TErpFiscalResult r;
    r.Ok = venda != FalhaEm;
    return r;
  }
  TErpFiscalResult EmitirNFe(int) override { return {}; }
  TErpFiscalResult EmitirNFSe(int) override { return {}; }
  TErpFiscalResult Cancelar(int64_t, const QString&) override { return {}; }
  QString GerarPdf(int64_t) override { return {}; }
  QString StatusServico() override { return {}; }
  int TransmitirContingencias() override { return ++Contingencias; }
};

}  // namespace

// Missing NFC-e are retried for this till's sales finished between 2 minutes
// and 3 days ago, at most 20 a cycle, lowest ids first, stopping at the first
// failure; the count adds the notes still in contingency.
TEST_F(PdvSyncDb, RetryNfceWindowsLimitAndCount) {
  Conn till = Open(till1Db);
  Bootstrap(*till, *srv, 1);
  auto fake = std::make_shared<TFakeFiscal>();
  RegisterApiFiscal([fake](PgConnection&) -> std::shared_ptr<IErpFiscal> { return fake; });
  struct Restore {
    ~Restore() { InstallApiFiscal(); }
  } restore;
  till->Exec(QStringLiteral("update empresa set fiscal_modo = 'api'"));
  const int64_t caixa = OpenCaixa(*till, 1);
  auto venda = [&](const QString& age) {
    return Int(*till, QStringLiteral("insert into venda (caixa_id, pdv, operador_id, status, finalizada_em) "
                                     "select :c, 1, id, 'finalizada', now() - :a::interval from usuario where login = 'op' returning id"),
               {VSync(caixa), age});
  };
  std::vector<int64_t> esperando;
  for (int n = 0; n < 25; ++n) esperando.push_back(venda(QStringLiteral("10 minutes")));
  venda(QStringLiteral("1 minute"));
  const int64_t velha = venda(QStringLiteral("4 days"));
  const int64_t autorizada = venda(QStringLiteral("1 hour"));
  const int64_t pendente = venda(QStringLiteral("2 days"));
  esperando.push_back(pendente);
  till->Exec(QStringLiteral("insert into documento_fiscal (modelo, serie, numero, status, origem, origem_id) values "
                            "('65', 1, 1, 'autorizada', 'venda', :a), ('65', 1, 2, 'pendente', 'venda', :p), "
                            "('65', 1, 3, 'contingencia', 'venda', :c)"),
             {VSync(autorizada), VSync(pendente), VSync(velha)});
  till->Exec(QStringLiteral("insert into venda (id, pdv, operador_id, status, finalizada_em) "
                            "select 5, 1, id, 'finalizada', now() - interval '10 minutes' from usuario where login = 'op'"));

  EXPECT_EQ(RetryNfce(*till, 1, false), 26 + 1);
  EXPECT_TRUE(fake->Emitidas.empty());
  EXPECT_EQ(fake->Contingencias, 0);

  EXPECT_EQ(RetryNfce(*till, 1, true), 27);
  EXPECT_EQ(fake->Contingencias, 1);
  EXPECT_EQ(fake->Emitidas, std::vector<int64_t>(esperando.begin(), esperando.begin() + 20));

  fake->Emitidas.clear();
  fake->FalhaEm = esperando[2];
  RetryNfce(*till, 1, true);
  EXPECT_EQ(fake->Emitidas, std::vector<int64_t>(esperando.begin(), esperando.begin() + 3));
}

// A till's sale reaches the server before its NFC-e: the back office's
// reissue waits for the till's own attempt, so the server ends with the till's
// one note; once the till's note came up refused the back office may issue.
TEST_F(PdvSyncDb, TheBackOfficeLeavesATillsNoteToTheTill) {
  // A company whose simulated notes the NF-e package accepts.
  srv->Exec(QStringLiteral("update empresa set uf = 'SP', cidade = 'São Paulo', cod_municipio = 3550308, "
                           "cnpj = '12345678000195', ie = '111222333444', logradouro = 'Rua A', numero = '10', "
                           "bairro = 'Centro', cep = '01001000'"));
  Conn till = Open(till1Db);
  Bootstrap(*till, *srv, 1, 21);
  const int64_t caixa = OpenCaixa(*till, 1);
  auto sale = [&] {
    const int64_t v = Int(*till, QStringLiteral("insert into venda (caixa_id, pdv, operador_id, status, subtotal, total, finalizada_em) "
                                                "select :c, 1, id, 'finalizada', 11, 11, now() from usuario where login = 'op' returning id"),
                          {VSync(caixa)});
    till->Exec(QStringLiteral("insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, total) "
                              "select :v, 1, id, descricao, 1, preco_venda, preco_venda from produto where codigo = 'P1'"),
               {VSync(v)});
    return v;
  };
  const int64_t v = sale();
  SyncUp(*till, *srv, 1);
  try {
    NewFiscalLocal(*srv, false)->EmitirNFCe(v);
    ADD_FAILURE() << "the back office issued a till's note";
  } catch (const EErpFiscal& e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("A NFC-e desta venda é emitida pelo PDV 1"))) << e.what();
  }
  EXPECT_TRUE(NewFiscalLocal(*till, false)->EmitirNFCe(v).Ok);
  SyncUp(*till, *srv, 1);
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from documento_fiscal where origem = 'venda' and origem_id = :v"), {VSync(v)}), 1);
  EXPECT_EQ(Int(*srv, QStringLiteral("select documento_fiscal_id from venda where id = :v"), {VSync(v)}),
            Int(*srv, QStringLiteral("select id from documento_fiscal where origem_id = :v"), {VSync(v)}));

  const int64_t w = sale();
  till->Exec(QStringLiteral("insert into documento_fiscal (modelo, serie, numero, status, origem, origem_id, motivo) "
                            "values ('65', 21, 900, 'rejeitada', 'venda', :v, 'Rejeição 539')"),
             {VSync(w)});
  SyncUp(*till, *srv, 1);
  const TErpFiscalResult r = NewFiscalLocal(*srv, false)->EmitirNFCe(w);
  EXPECT_TRUE(r.Ok) << r.Mensagem.toStdString();
  EXPECT_LT(r.DocumentoId, SyncIdRange);
}

namespace {

// How the store server went back in time between two pushes of a till.
enum class Volta {
  RestoredInPlace,     // dumped, dropped and restored under the same name (pg_dump, pg_restore)
  RestoredElsewhere,   // restored into another database, as on a new disk, and the till pointed at it
  BackupBeforeRecord,  // restored from a backup taken before the till's first push
  CounterBehind,       // brought back from a copy of its files: its transactions behind the till's pull cursor
};

struct VoltaCase {
  const char* name;
  Volta volta;
};
void PrintTo(const VoltaCase& c, std::ostream* os) { *os << c.name; }

// Runs pg_dump or pg_restore of the PostgreSQL the test cluster runs as the given role.
void PgTool(const QString& tool, const PgConnectParams& p, const QStringList& args) {
  const QString bin = qEnvironmentVariable("PG_BIN", QStringLiteral("/usr/lib/postgresql/15/bin"));
  QProcess proc;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PGPASSWORD"), p.password);
  proc.setProcessEnvironment(env);
  proc.start(bin + u'/' + tool, QStringList{QStringLiteral("--no-password"), QStringLiteral("-h"), p.host, QStringLiteral("-p"),
                                            QString::number(p.port), QStringLiteral("-U"), p.user} +
                                    args);
  ASSERT_TRUE(proc.waitForFinished(60000)) << tool.toStdString() << " did not finish";
  ASSERT_EQ(proc.exitStatus(), QProcess::NormalExit) << tool.toStdString();
  ASSERT_EQ(proc.exitCode(), 0) << tool.toStdString() << ": " << proc.readAllStandardError().toStdString();
}

}  // namespace

class PdvSyncRestore : public PdvSyncDb, public ::testing::WithParamInterface<VoltaCase> {
 protected:
  void TearDown() override {
    PdvSyncDb::TearDown();
    if (!elsewhere.isEmpty()) DropDatabase(elsewhere);
  }

  // The till's login role on the store database `db`, tied to PDV 1.
  void TieTillRole() {
    admin->ExecScript(QStringLiteral(
        "do $$ begin create role lojaflux_pdv nologin; exception when duplicate_object then null; end $$;"
        "do $$ begin create role lojaflux_caixa_teste login password 'caixa-teste-123' in role lojaflux_pdv; "
        "exception when duplicate_object then null; end $$;"));
    srv->Exec(QStringLiteral("select sync_concede_papel('lojaflux_pdv')"));
    srv->Exec(QStringLiteral("insert into sync_pdv_papel (pdv, papel) values (1, 'lojaflux_caixa_teste')"));
  }
  static Conn AsTill(const QString& db) {
    PgConnectParams p = RoleParams(db);
    p.user = QStringLiteral("lojaflux_caixa_teste");
    p.password = QStringLiteral("caixa-teste-123");
    return PgConnection::Connect(p);
  }

  QString elsewhere;
};

// A till pushed 3 sales, then the store server went back in time: the till's
// next cycle finds the server behind what it had confirmed, sends everything
// from the server's point once more (sales, payments, stock moves, notes,
// audit rows, each once) and pulls every registration again; the server
// says, for the dashboard and the till's header, how many sales came again.
TEST_P(PdvSyncRestore, TheServerGetsEveryRowBack) {
  const Volta volta = GetParam().volta;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString dump = dir.filePath(QStringLiteral("loja.dump"));
  auto backup = [&] { PgTool(QStringLiteral("pg_dump"), RoleParams(srvDb), {QStringLiteral("-Fc"), QStringLiteral("-f"), dump, srvDb}); };

  TieTillRole();
  if (volta == Volta::BackupBeforeRecord) {
    ASSERT_NO_FATAL_FAILURE(backup());
  }
  Conn till = Open(till1Db);
  Conn asTill = AsTill(srvDb);
  Bootstrap(*till, *asTill, 1, 61);
  // What the backup says the server had from the till.
  uint64_t recebidoNoBackup = 0;
  if (volta == Volta::RestoredInPlace || volta == Volta::RestoredElsewhere) {
    ASSERT_NO_FATAL_FAILURE(backup());
    recebidoNoBackup = Str(*srv, QStringLiteral("select recebido::text from sync_pdv where pdv = 1")).toULongLong();
  }
  const QString precoAntes = Str(*srv, QStringLiteral("select preco_venda::text from produto where codigo = 'P3'"));
  // A transaction left open on the till's cluster holds its snapshots' start
  // back across the sales and the push.
  Conn holder = Open(till1Db);
  holder->StartTransaction();
  holder->Scalar(QStringLiteral("select pg_current_xact_id()"));
  const int64_t caixa = OpenCaixa(*till, 1);
  for (int n = 0; n < 3; ++n) Sell(*till, 1, caixa, 61, n);
  srv->Exec(QStringLiteral("update produto set preco_venda = 99 where codigo = 'P3'"));
  SyncUp(*till, *asTill, 1);
  SyncDown(*asTill, *till, 1);
  holder->Rollback();
  ASSERT_EQ(Int(*srv, QStringLiteral("select count(*) from venda where pdv = 1")), 3);
  // A transaction of another test on the same cluster may still hold every
  // snapshot's start where the backup left it; the till pushes on, as its
  // cycle does, until its cursor has passed that point.
  for (int i = 0; i < 150 && recebidoNoBackup > 0 &&
                  Str(*till, QStringLiteral("select xid::text from sync_cursor where nome = 'up'")).toULongLong() <=
                      recebidoNoBackup;
       ++i) {
    QThread::msleep(200);
    SyncUp(*till, *asTill, 1);
  }

  QString target = srvDb;
  asTill.reset();
  if (volta == Volta::CounterBehind) {
    // The till's pull cursor ahead of every transaction the server will run for a long time.
    const QString ahead = Str(*srv, QStringLiteral("select (pg_snapshot_xmax(pg_current_snapshot())::text::bigint + 1000000)::text"));
    till->Exec(QStringLiteral("update sync_cursor set xid = :x where nome = 'down'"), {ahead});
  } else {
    srv.reset();
    if (volta == Volta::RestoredElsewhere) {
      target = elsewhere = CreateDatabase(false);
    } else {
      DropDatabase(srvDb);
      admin->ExecScript(QStringLiteral("create database %1 owner %2 template template0").arg(srvDb, RoleParams(srvDb).user));
    }
    ASSERT_NO_FATAL_FAILURE(PgTool(QStringLiteral("pg_restore"), RoleParams(target), {QStringLiteral("--exit-on-error"),
                                                                                       QStringLiteral("-d"), target, dump}));
    srv = Open(target);
    EXPECT_EQ(Str(*srv, QStringLiteral("select preco_venda::text from produto where codigo = 'P3'")), precoAntes);
    EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from venda where pdv = 1")), 0);
  }
  // The store goes on after the restore, and so does the till.
  srv->Exec(QStringLiteral("update produto set preco_venda = 55 where codigo = 'P4'"));
  Sell(*till, 1, caixa, 61, 3);
  CloseCaixa(*till, caixa);
  asTill = AsTill(target);
  TSyncReenvio reenvio;
  SyncUp(*till, *asTill, 1, &reenvio, 61);
  // Its NFC-e series is the till's again, lost with the backup or not.
  EXPECT_EQ(Str(*srv, QStringLiteral("select string_agg(modelo || '/' || serie, ',') from sync_serie where pdv = 1")),
            QStringLiteral("65/61"));
  SyncDown(*asTill, *till, 1);
  EXPECT_EQ(CountSyncParked(*till), 0);
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from venda where pdv = 1")), 4);
  ExpectConverged(*srv, *till, 1);
  EXPECT_EQ(Str(*till, QStringLiteral("select preco_venda::text from produto where codigo = 'P4'")), QStringLiteral("55.0000"));

  const bool restored = volta != Volta::CounterBehind;
  EXPECT_EQ(reenvio.Recente, restored);
  EXPECT_EQ(reenvio.Vendas, restored ? 3 : 0);
  EXPECT_EQ(Int(*srv, QStringLiteral("select count(*) from sync_pdv where pdv = 1 and restaurado_em is not null and reenviadas = 3")),
            restored ? 1 : 0);

  // Caught up: the next cycle finds the server where the till left it.
  QStringList before;
  for (const TSyncTable& t : SyncUpTables()) before << Rows(*srv, t, {});
  SyncUp(*till, *asTill, 1, &reenvio);
  SyncDown(*asTill, *till, 1);
  QStringList after;
  for (const TSyncTable& t : SyncUpTables()) after << Rows(*srv, t, {});
  EXPECT_EQ(after, before);
  EXPECT_EQ(Str(*srv, QStringLiteral("select recebido::text from sync_pdv where pdv = 1")), ReadSyncCursor(*till, QStringLiteral("up")));
}

INSTANTIATE_TEST_SUITE_P(Restores, PdvSyncRestore,
                         ::testing::Values(VoltaCase{"RestoredInPlace", Volta::RestoredInPlace},
                                           VoltaCase{"RestoredElsewhere", Volta::RestoredElsewhere},
                                           VoltaCase{"BackupBeforeRecord", Volta::BackupBeforeRecord},
                                           VoltaCase{"CounterBehind", Volta::CounterBehind}),
                         [](const ::testing::TestParamInfo<VoltaCase>& i) { return std::string(i.param.name); });

// A store database restored from a dump lets everyone make temporary tables
// again (a dump holds no privileges of the database itself): the back office,
// connecting as the owner, puts the tills' rules back, once, and leaves an
// audit row for the dashboard; the tills' group given TEMPORARY is found too.
TEST_F(PdvSyncDb, TheBackOfficePutsTheTillRulesBackOnARestoredStore) {
  MakeTillRole(1);
  EXPECT_FALSE(ReapplySyncTillRules(*srv));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString dump = dir.filePath(QStringLiteral("loja.dump"));
  ASSERT_NO_FATAL_FAILURE(PgTool(QStringLiteral("pg_dump"), RoleParams(srvDb), {QStringLiteral("-Fc"), QStringLiteral("-f"), dump, srvDb}));
  const QString restored = CreateDatabase(false);
  struct Drop {
    QString db;
    ~Drop() { DbTest::DropDatabase(db); }
  } drop{restored};
  ASSERT_NO_FATAL_FAILURE(PgTool(QStringLiteral("pg_restore"), RoleParams(restored),
                                 {QStringLiteral("--exit-on-error"), QStringLiteral("-d"), restored, dump}));
  PgConnectParams tp = RoleParams(restored);
  tp.user = QStringLiteral("lojaflux_caixa_teste");
  tp.password = QStringLiteral("caixa-teste-123");
  auto tempTable = [&] {
    try {
      PgConnection::Connect(tp)->Exec(QStringLiteral("create temp table rascunho (n integer)"));
      return true;
    } catch (const EDbEngine& e) {
      EXPECT_EQ(e.SqlState(), u"42501") << e.what();
      return false;
    }
  };
  ASSERT_TRUE(tempTable());

  Conn owner = Open(restored);
  EXPECT_TRUE(ReapplySyncTillRules(*owner));
  EXPECT_FALSE(tempTable());
  EXPECT_FALSE(ReapplySyncTillRules(*owner));
  admin->ExecScript(QStringLiteral("grant temporary on database %1 to lojaflux_pdv").arg(restored));
  EXPECT_TRUE(ReapplySyncTillRules(*owner));
  EXPECT_FALSE(tempTable());
  EXPECT_EQ(Int(*owner, QStringLiteral("select count(*) from auditoria where acao = 'regras_pdv_reaplicadas'")), 2);
  // Only the owner puts them back.
  admin->ExecScript(QStringLiteral("grant temporary on database %1 to public").arg(restored));
  EXPECT_FALSE(ReapplySyncTillRules(*PgConnection::Connect(tp)));
}
