// The database schema against a real server: the maintenance the database does
// by itself (replication stamps, deletion log, balances), the constraints the
// screens rely on, the demonstration data, and every statement the programs
// send, prepared against the migrated schema.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Migrate.h"
#include "Erp.Session.h"
#include "PgConnection.h"
#include "TestDb.h"

namespace {

// A replicated table as the statement builders below need it. The three values are pasted into SQL
// as text, not bound as parameters, so they must be valid SQL names or name lists.
struct SyncTable {
  const char* name;
  // The primary key as it goes inside "on conflict (...)". A composite key is written with commas,
  // as in "caixa_id, forma_pagamento_id", so code that needs single columns has to split and trim
  // it first.
  const char* key;
  // Makes SyncUpsert end in "do nothing", so a row that already exists on the receiving side stays
  // as it is. The table titulo shows that this depends on the direction: it is overwritten when
  // pulled and insert-only when pushed.
  bool insertOnly;
};

// Tables the point of sale pulls from the store server, in pull order.
const SyncTable kDownTables[] = {
    {"empresa", "id", false},         {"usuario", "id", false},      {"unidade", "sigla", false},
    {"categoria", "id", false},       {"marca", "id", false},        {"pessoa", "id", false},
    {"produto", "id", false},         {"produto_grade", "id", false}, {"regra_fiscal", "id", false},
    {"forma_pagamento", "id", false}, {"promocao", "id", false},     {"lote", "id", false},
    {"vale_troca", "id", false},      {"parametro", "chave", false}, {"titulo", "id", false},
};

// Tables the point of sale pushes to the store server, in push order.
const SyncTable kUpTables[] = {
    {"caixa", "id", false},    {"venda", "id", false},       {"venda_item", "id", false},
    {"venda_pagamento", "id", false}, {"documento_fiscal", "id", false}, {"titulo", "id", true},
    {"vale_uso", "id", true},  {"estoque_mov", "id", true},  {"caixa_mov", "id", true},
    {"caixa_fechamento", "caixa_id, forma_pagamento_id", true}, {"auditoria", "id", true},
};

// Tables that are read by their stamp but have no upsert here. They still need a working sync_xid,
// which is why the stamping test near the end adds them to the two lists above.
const char* const kExportedOnly[] = {"pedido_venda", "pedido_compra"};

// Replaces the plain "column = excluded.column" for two columns of vale_troca. With a local saldo
// of 30 and an incoming 50 the row keeps 30, and a local 'usado' does not go back to 'ativo';
// other incoming statuses win. Without it, a page read before a voucher was spent would give the
// balance back. SyncUpsert finds the overridden columns by searching for the text " name = ", so
// keep that spacing.
const char* const kVoucherOverride =
    "saldo = least(vale_troca.saldo, excluded.saldo), status = case when vale_troca.status = 'usado' and "
    "excluded.status = 'ativo' then vale_troca.status else excluded.status end";

// The tests share one connection, so session state such as an open transaction passes from one
// test to the next. That is why tests that write declare a TransactionGuard.
PgConnection& Db() { return SharedConnection(); }

QVariant Scalar(const QString& sql, const QVariantList& values = {}) { return Db().Scalar(sql, values); }
// A null result converts to 0, so an expected count of 0 says nothing about rows unless the query
// itself is a count or a coalesce.
qlonglong ScalarInt(const QString& sql, const QVariantList& values = {}) { return Scalar(sql, values).toLongLong(); }
// A null result becomes an empty string. The tests use this as their sign for "nothing found", for
// example when no tax rule is in force or when array_agg runs over an empty table.
QString ScalarText(const QString& sql, const QVariantList& values = {}) { return Scalar(sql, values).toString(); }
// For comparisons whose failure messages should be readable.
std::string Text(const QString& sql, const QVariantList& values = {}) { return ScalarText(sql, values).toStdString(); }

// The SQLSTATE of what fn raises, empty when it raises nothing.
std::string SqlStateOf(const std::function<void()>& fn) {
  // Database errors are turned into a value so a test can compare them with EXPECT_EQ; "23503" is
  // a foreign key violation and "23505" a unique violation. Exceptions of other types pass through
  // and fail the test.
  try {
    fn();
  } catch (const EDbEngine& e) {
    return e.SqlState().toStdString();
  }
  return {};
}

// Rolls back whatever the test left open on the shared connection.
struct TransactionGuard {
  // Runs also when an ASSERT leaves the test early, so the next test does not start inside a
  // transaction that was left behind. The exceptions are swallowed because one that escapes a
  // destructor ends the whole test program.
  ~TransactionGuard() {
    try {
      while (Db().InTransaction()) Db().Rollback();
    } catch (...) {
    }
  }
};

// The statement must end in "returning id", since the first value it yields is taken as the key.
// Callers use that key to build the rows that refer to it.
qlonglong NewId(const QString& insertReturningId, const QVariantList& values = {}) {
  return ScalarInt(insertReturningId, values);
}

// The statement the replication engine builds to apply a page of rows.
QString SyncUpsert(const SyncTable& t, const QString& override = {}) {
  // The column list comes from the catalog, so a column added by a migration is replicated without
  // a change here. sync_xid is left out because the receiving database puts its own transaction in
  // it. The names are already quoted and joined with ", ", and the loop below splits on exactly
  // that separator.
  const QString cols = ScalarText(
      "select string_agg(quote_ident(column_name), ', ' order by ordinal_position) from information_schema.columns "
      "where table_schema = current_schema() and table_name = :t and column_name <> 'sync_xid'",
      {QString::fromLatin1(t.name)});
  // jsonb_populate_recordset(null::table, ...) turns the JSON array into rows of the table's own
  // type, so values get the column types without casts. The same column list serves the insert and
  // the select, which keeps the two in the same order. A key missing from the JSON arrives as
  // null.
  QString sql = QStringLiteral("insert into %1 (%2) select %2 from jsonb_populate_recordset(null::%1, :j::jsonb) "
                               "on conflict (%3) do ")
                    .arg(QString::fromLatin1(t.name), cols, QString::fromLatin1(t.key));
  QStringList keys;
  // For caixa_fechamento this gives "caixa_id" and "forma_pagamento_id". Trimming matters because
  // the second name follows a space.
  for (const QString& k : QString::fromLatin1(t.key).split(u',')) keys << k.trimmed().toLower();
  // Returns before the override is looked at, so an override given for an insert-only table has no
  // effect.
  if (t.insertOnly) return sql + QStringLiteral("nothing");
  QStringList sets;
  // The override goes in as one ready piece of text that may hold several assignments. The loop
  // then has to skip the columns it covers.
  if (!override.isEmpty()) sets << override;
  for (const QString& c : cols.split(QStringLiteral(", "))) {
    // Key columns are the ones that matched to raise the conflict, so they already hold the
    // incoming value.
    if (keys.contains(c.trimmed().toLower())) continue;
    // PostgreSQL rejects an update that assigns the same column twice. The space put before both
    // texts makes the match start at a whole name: " status = " is found after the comma in the
    // voucher override, while "vale_troca.status = " does not count because a dot comes before the
    // name.
    if ((u' ' + override).contains(u' ' + c + QStringLiteral(" = "))) continue;
    sets << QStringLiteral("%1 = excluded.%1").arg(c);
  }
  return sql + QStringLiteral("update set ") + sets.join(QStringLiteral(", "));
}

// A fixture type of its own keeps these tests in a suite apart from DemoDataTest, which adds the
// demonstration rows.
class SchemaTest : public DbTest {};

TEST_F(SchemaTest, SyncXidIsTheLastWritingTransaction) {
  TransactionGuard guard;
  const qlonglong id = NewId("insert into categoria (nome) values ('Bebidas') returning id");
  // The stamp is kept as text, the form in which xid8 is read here, and turned into a number only
  // for the comparison. As text, "99" would sort after "100".
  const QString first = ScalarText("select sync_xid::text from categoria where id = :id", {id});

  Db().StartTransaction();
  Db().Exec("update categoria set nome = 'Bebidas geladas' where id = :id", {id});
  // This has to run inside the transaction that did the update. After the commit,
  // pg_current_xact_id() would return the id of the reading statement's own transaction and the
  // comparison would be false.
  EXPECT_TRUE(Scalar("select sync_xid = pg_current_xact_id() from categoria where id = :id", {id}).toBool());
  Db().Commit();
  EXPECT_GT(ScalarText("select sync_xid::text from categoria where id = :id", {id}).toLongLong(), first.toLongLong());

  // A value written explicitly (as a copied row carries) is replaced too.
  Db().StartTransaction();
  const qlonglong other = NewId("insert into marca (nome, sync_xid) values ('Outra', '3') returning id");
  EXPECT_TRUE(Scalar("select sync_xid = pg_current_xact_id() from marca where id = :id", {other}).toBool());
  Db().Commit();
}

// Checks that a delete leaves one row in sync_exclusao with the table, the key as text and the
// deleting transaction. The rows are built from the referenced ones upwards, and the closing row
// is deleted before its caixa, so each statement removes exactly one row itself.
TEST_F(SchemaTest, DeletedKeysAreLogged) {
  TransactionGuard guard;
  const qlonglong usuario = NewId("insert into usuario (nome, login) values ('Log', 'log') returning id");
  const qlonglong caixa =
      NewId("insert into caixa (pdv, operador_id, valor_abertura) values (1, :u, 0) returning id", {usuario});
  const qlonglong forma = NewId("insert into forma_pagamento (nome, tipo) values ('Dinheiro', 'dinheiro') returning id");
  Db().Exec("insert into unidade (sigla, descricao) values ('XX', 'Teste')");
  Db().Exec("insert into parametro (chave, valor) values ('apagar', '1')");
  Db().Exec("insert into caixa_fechamento (caixa_id, forma_pagamento_id, esperado, contado) values (:c, :f, 1, 1)",
            {caixa, forma});

  struct Case {
    QString deleteSql;
    QVariantList values;
    QString table;
    // The expected chave. A composite key is logged as its values joined by a comma without a
    // space, so caixa 5 with payment form 2 gives "5,2".
    QString key;
  } cases[] = {
      {"delete from caixa_fechamento where caixa_id = :c", {caixa}, "caixa_fechamento",
       QStringLiteral("%1,%2").arg(caixa).arg(forma)},
      {"delete from caixa where id = :id", {caixa}, "caixa", QString::number(caixa)},
      {"delete from unidade where sigla = 'XX'", {}, "unidade", "XX"},
      {"delete from parametro where chave = 'apagar'", {}, "parametro", "apagar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table.toStdString());
    // Delete and check share one transaction because the log row is recognised by the current
    // transaction id. A count of 1 also rules out a key that is logged twice.
    Db().StartTransaction();
    EXPECT_EQ(Db().Exec(c.deleteSql, c.values), 1);
    EXPECT_EQ(ScalarInt("select count(*) from sync_exclusao where tabela = :t and chave = :k "
                        "and sync_xid = pg_current_xact_id()",
                        {c.table, c.key}),
              1);
    Db().Commit();
  }
}

TEST_F(SchemaTest, SyncApagaDeletesTheNamedKeys) {
  TransactionGuard guard;
  // The row named 'down' tells sync_apaga that a first pull has already happened. Without it the
  // function also removes rows that refer to the deleted ones, as the next test shows.
  Db().Exec("insert into sync_cursor (nome, xid) values ('down', '1') on conflict (nome) do nothing");
  const qlonglong a = NewId("insert into marca (nome) values ('A') returning id");
  const qlonglong b = NewId("insert into marca (nome) values ('B') returning id");
  const qlonglong c = NewId("insert into marca (nome) values ('C') returning id");
  Db().Exec("insert into unidade (sigla, descricao) values ('YY', 'Apagar'), ('ZZ', 'Fica')");

  // The keys travel as the text of a PostgreSQL array and are cast to text[] in the statement, so
  // one call form serves numeric and text keys. 999999 stands for a key that is no longer there.
  const QString keys = QStringLiteral("{%1,%2,999999}").arg(a).arg(c);
  // The function returns the rows it really deleted: three keys are sent, two exist, so the result
  // is 2. B was not named and is the one row left of the three.
  EXPECT_EQ(ScalarInt("select sync_apaga(:t, :k, :c::text[])", {QString("marca"), QString("id"), keys}), 2);
  EXPECT_EQ(ScalarInt("select count(*) from marca where id in (:a, :b, :c)", {a, b, c}), 1);
  EXPECT_EQ(ScalarInt("select sync_apaga(:t, :k, :c::text[])", {QString("unidade"), QString("sigla"), QString("{YY}")}),
            1);
  EXPECT_EQ(Text("select string_agg(sigla, ',' order by sigla) from unidade where sigla in ('YY', 'ZZ')"),
            "ZZ");
  // Tests that rely on the state before the first pull need this row gone.
  Db().Exec("delete from sync_cursor where nome = 'down'");
}

// Before the first pull the local copy starts over: rows that reference what
// the wipe deletes go with it. Afterwards a deletion only passes when the pull
// brings the row back in the same transaction.
TEST_F(SchemaTest, SyncApagaAndReferencingRows) {
  TransactionGuard guard;
  // Builds a product with one stock movement that refers to it. The movement is what makes
  // deleting the product a question of foreign keys.
  auto produtoComMovimento = [] {
    const qlonglong p = NewId("insert into produto (descricao, preco_venda) values ('Ref', 1) returning id");
    Db().Exec("insert into estoque_mov (produto_id, tipo, origem, quantidade) values (:p, 'E', 'ajuste', 2)", {p});
    return p;
  };
  auto apaga = [](qlonglong id) {
    return ScalarInt("select sync_apaga('produto', 'id', :c::text[])", {QStringLiteral("{%1}").arg(id)});
  };

  // First case, with no 'down' cursor: the deletion takes the movement along, so the commit finds
  // no broken reference and the movement count is 0.
  Db().Exec("delete from sync_cursor where nome = 'down'");
  const qlonglong wiped = produtoComMovimento();
  Db().StartTransaction();
  EXPECT_EQ(apaga(wiped), 1);
  Db().Commit();
  EXPECT_EQ(ScalarInt("select count(*) from estoque_mov where produto_id = :p", {wiped}), 0);

  // Second case, with the cursor present: the product goes but the movement stays, and the
  // reference is checked at commit. Inserting a product with the same id in that transaction makes
  // it valid again, so the count of movements is still 1.
  Db().Exec("insert into sync_cursor (nome, xid) values ('down', '1') on conflict (nome) do nothing");
  const qlonglong kept = produtoComMovimento();
  Db().StartTransaction();
  EXPECT_EQ(apaga(kept), 1);
  Db().Exec("insert into produto (id, descricao, preco_venda) values (:id, 'Ref de novo', 1)", {kept});
  Db().Commit();
  EXPECT_EQ(ScalarInt("select count(*) from estoque_mov where produto_id = :p", {kept}), 1);

  // Third case: the same deletion without the row coming back. The call itself still returns 1;
  // the error 23503 appears only at the commit, and the product is there afterwards because the
  // whole transaction was undone.
  Db().StartTransaction();
  EXPECT_EQ(apaga(kept), 1);
  EXPECT_EQ(SqlStateOf([] { Db().Commit(); }), "23503");
  // Clears the transaction if the connection still counts it as open after the failed commit, so
  // that the following reads run in a usable state.
  if (Db().InTransaction()) Db().Rollback();
  EXPECT_EQ(ScalarInt("select count(*) from produto where id = :p", {kept}), 1);
  Db().Exec("delete from sync_cursor where nome = 'down'");
}

// A movement with a grade_id changes the balance of produto_grade, and one without it changes
// produto. The traces are 10 - 2.5 = 7.5, then 7.5 - 9 = -1.5 for the product, and 4 - 0.125 =
// 3.875 for the variant, with the other balance unmoved.
TEST_F(SchemaTest, StockBalanceCountsEachMovementOnce) {
  TransactionGuard guard;
  const qlonglong p = NewId("insert into produto (descricao, preco_venda) values ('Saldo', 1) returning id");
  const qlonglong g = NewId(
      "insert into produto_grade (produto_id, tamanho, cor) values (:p, 'M', 'Azul') returning id", {p});
  // A grade of 0 is turned into null, which marks a movement of the product itself. With "on
  // conflict do nothing" a repeated id inserts no row, and the balance must not move either.
  const QString insert =
      "insert into estoque_mov (id, produto_id, grade_id, tipo, origem, quantidade) "
      "values (:id, :p, nullif(:g, 0), :t, :o, :q) on conflict (id) do nothing";
  // The steps build on one another: produto and variante are the balances after this step and
  // those before it, so reordering or removing a line changes the expected values that follow.
  // They are compared as text, including the four decimal places.
  struct Case {
    qlonglong id;
    bool grade;
    const char* tipo;
    const char* quantidade;
    const char* produto;
    const char* variante;
  } cases[] = {
      {1000000000001, false, "E", "10", "10.0000", "0.0000"},
      {1000000000001, false, "E", "10", "10.0000", "0.0000"},  // replayed by a push
      {1000000000002, false, "S", "2.5", "7.5000", "0.0000"},
      {1000000000003, false, "S", "9", "-1.5000", "0.0000"},   // may go negative
      {1000000000004, true, "E", "4", "-1.5000", "4.0000"},    // the variant's own balance
      {1000000000005, true, "S", "0.125", "-1.5000", "3.8750"},
      {1000000000005, true, "S", "0.125", "-1.5000", "3.8750"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Db().Exec(insert, {c.id, p, c.grade ? g : 0LL, QString(c.tipo), QString("venda"), QString(c.quantidade)});
    EXPECT_EQ(Text("select estoque::text from produto where id = :p", {p}), c.produto);
    EXPECT_EQ(Text("select estoque::text from produto_grade where id = :g", {g}), c.variante);
  }
}

// Each use recorded in vale_uso lowers the voucher: 50 - 20 = 30 leaves it 'ativo', the same id
// sent again changes nothing, and 30 - 30 = 0 turns it to 'usado'. The steps are cumulative and
// must stay in this order.
TEST_F(SchemaTest, VoucherUseLowersTheBalanceOnce) {
  TransactionGuard guard;
  const qlonglong u = NewId("insert into usuario (nome, login) values ('Vale', 'vale') returning id");
  const qlonglong venda = NewId("insert into venda (pdv, operador_id) values (1, :u) returning id", {u});
  const qlonglong vale =
      NewId("insert into vale_troca (codigo, valor, saldo) values ('VT900001', 50, 50) returning id");
  const QString use =
      "insert into vale_uso (id, vale_id, venda_id, valor) values (:id, :v, :venda, :valor::numeric) "
      "on conflict (id) do nothing";
  struct Case {
    qlonglong id;
    const char* valor;
    const char* saldo;
    const char* status;
  } cases[] = {
      {2000000000001, "20", "30.0000", "ativo"},
      {2000000000001, "20", "30.0000", "ativo"},  // replayed
      {2000000000002, "30", "0.0000", "usado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Db().Exec(use, {c.id, vale, venda, QString(c.valor)});
    // Balance and status are read as one string such as "0.0000 usado", so a failure message shows
    // both together.
    EXPECT_EQ(Text("select saldo::text || ' ' || status from vale_troca where id = :v", {vale}),
              std::string(c.saldo) + ' ' + c.status);
  }
}

// Every numeric column of the schema, those of later migrations too, has a
// check of its own that NaN fails (PostgreSQL's numeric takes it, above every
// number), and infinity as well where the column has no precision to refuse
// it: each single-column check is evaluated with the value in the column's place.
TEST_F(SchemaTest, EveryNumberColumnRefusesNaN) {
  // Returns the qualified column name, whether the column has no declared precision (atttypmod of
  // -1), the bare name, and its checks joined by newlines. Comparing conkey with an array of one
  // attnum keeps only checks on that single column, because a check over several columns cannot be
  // evaluated with one value.
  auto ds = Db().Open(QStringLiteral(
      "select c.relname::text || '.' || a.attname::text, a.atttypmod = -1, a.attname::text, "
      "       coalesce((select string_agg(pg_get_expr(k.conbin, k.conrelid), chr(10)) from pg_constraint k "
      "                  where k.conrelid = c.oid and k.contype = 'c' and k.conkey = array[a.attnum]), '') "
      "  from pg_attribute a join pg_class c on c.oid = a.attrelid "
      " where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'p') and a.attnum > 0 "
      "   and not a.attisdropped and a.atttypid = 'numeric'::regtype order by 1"));
  int columns = 0;
  for (; !ds->Eof(); ds->Next(), ++columns) {
    const QString column = ds->Fields(0).AsString();
    QStringList values{QStringLiteral("NaN")};
    if (ds->Fields(1).AsBoolean()) values << QStringLiteral("Infinity") << QStringLiteral("-Infinity");
    // The word boundaries keep a column named valor from matching inside valor_pago, since the
    // underscore counts as a word character.
    const QRegularExpression name(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(ds->Fields(2).AsString())));
    const QStringList checks = ds->Fields(3).AsString().split(u'\n', Qt::SkipEmptyParts);
    for (const QString& value : values) {
      // A check refuses a row when it is false; null lets it through.
      bool refused = false;
      // The check is taken by copy because replace() edits it in place; the next value needs the
      // expression with the column name still in it.
      for (QString check : checks) {
        // PostgreSQL sorts NaN above other numbers, so a check such as "valor >= 0" becomes
        // "'NaN'::numeric >= 0", which is true and refuses nothing. A column needs an upper bound
        // or an explicit test for NaN to pass here.
        check.replace(name, QStringLiteral("'%1'::numeric").arg(value));
        const QVariant ok = Db().Scalar(QStringLiteral("select ") + check);
        refused = refused || (!ok.isNull() && !ok.toBool());
      }
      EXPECT_TRUE(refused) << column.toStdString() << " takes " << value.toStdString();
    }
  }
  // Keeps the test from passing on an empty result, for instance if the catalog query stopped
  // matching columns.
  EXPECT_GT(columns, 50);
}

TEST_F(SchemaTest, ReferencedRowFailsAtOnceOrWaitsForTheRowToReturn) {
  TransactionGuard guard;
  const qlonglong cat = NewId("insert into categoria (nome) values ('Usada') returning id");
  NewId("insert into produto (descricao, preco_venda, categoria_id) values ('Ref', 1, :c) returning id", {cat});

  // By default the foreign key is checked with the statement, so a screen that deletes a category
  // in use gets the error right away and not at a later commit.
  EXPECT_EQ(SqlStateOf([&] { Db().Exec("delete from categoria where id = :id", {cat}); }), "23503");

  Db().StartTransaction();
  // Moves the check to the commit for this transaction alone. The category can then be deleted and
  // inserted again with the same id while a product refers to it, which is how a replicated row
  // may be replaced.
  Db().Exec("set constraints all deferred");
  EXPECT_EQ(Db().Exec("delete from categoria where id = :id", {cat}), 1);
  Db().Exec("insert into categoria (id, nome) values (:id, 'Usada')", {cat});
  EXPECT_EQ(SqlStateOf([] { Db().Commit(); }), "");
  EXPECT_EQ(ScalarInt("select count(*) from produto where categoria_id = :c", {cat}), 1);
}

// The sale and its fiscal document point at each other, so one of them must be written first with
// a link to a row that does not exist yet. No "set constraints" is issued here: the link from the
// sale has to be deferred by its own declaration.
TEST_F(SchemaTest, SaleDocumentLinkIsCheckedAtCommit) {
  TransactionGuard guard;
  const qlonglong u = NewId("insert into usuario (nome, login) values ('Doc', 'doc') returning id");
  Db().StartTransaction();
  const qlonglong venda = NewId(
      "insert into venda (id, pdv, operador_id, documento_fiscal_id) values (3000000000001, 3, :u, 3000000000009) "
      "returning id",
      {u});
  Db().Exec("insert into documento_fiscal (id, modelo, serie, numero, origem, origem_id) "
            "values (3000000000009, '65', 1, 1, 'venda', :v)",
            {venda});
  EXPECT_EQ(SqlStateOf([] { Db().Commit(); }), "");
}

TEST_F(SchemaTest, LoginsAreUniqueWithoutRegardToCase) {
  TransactionGuard guard;
  Db().Exec("insert into usuario (nome, login) values ('Maria', 'Maria.Silva')");
  // Written out instead of using SqlStateOf because the constraint name is checked too. The name
  // tells which unique rule was broken, so renaming the constraint in a migration breaks this
  // test.
  try {
    Db().Exec("insert into usuario (nome, login) values ('Outra Maria', 'MARIA.SILVA')");
    ADD_FAILURE() << "login repetido aceito";
  } catch (const EDbEngine& e) {
    EXPECT_EQ(e.SqlState().toStdString(), "23505");
    EXPECT_EQ(e.ConstraintName().toStdString(), "usuario_login_key");
  }
}

TEST_F(SchemaTest, TaxRuleInForcePrefersTheClosestKeyThenTheLatestStart) {
  TransactionGuard guard;
  // The rules are replaced inside a transaction that is rolled back at the end, so other tests
  // still see the original ones. Emptying the table first leaves just the listed rules to compete.
  Db().StartTransaction();
  Db().Exec("delete from regra_fiscal");
  Db().Exec(
      "insert into regra_fiscal (descricao, ncm, cest, nbs, vigencia_inicio, vigencia_fim) values "
      "('geral', '', '', '', '2020-01-01', null), "
      "('ncm antiga', '22021000', '', '', '2021-01-01', null), "
      "('ncm nova', '22021000', '', '', '2024-06-01', null), "
      "('ncm vencida', '22021000', '', '', '2019-01-01', '2024-12-31'), "
      "('ncm e cest', '22021000', '0300700', '', '2022-01-01', null), "
      "('futura', '04012010', '', '', '2030-01-01', null)");
  // For 22021000 on 2025-01-01, 'ncm vencida' has ended and 'ncm nova' starts later than 'ncm
  // antiga', so 'ncm nova' wins. On 2024-01-01 it has not started, and 'ncm antiga' (2021) beats
  // 'ncm vencida' (2019). An unknown cest falls back to the rule for the ncm alone, and an ncm
  // without a rule in force falls back to 'geral'. On 2019-06-01 not even 'geral' has begun, so
  // the result is empty.
  struct Case {
    const char* ncm;
    const char* cest;
    const char* data;
    const char* regra;
  } cases[] = {
      {"22021000", "", "2025-01-01", "ncm nova"},
      {"22021000", "", "2024-01-01", "ncm antiga"},
      {"22021000", "0300700", "2025-01-01", "ncm e cest"},
      {"22021000", "9999999", "2025-01-01", "ncm nova"},
      {"04012010", "", "2025-01-01", "geral"},
      {"", "", "2025-01-01", "geral"},
      {"04012010", "", "2019-06-01", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ncm) + " " + c.cest + " " + c.data);
    EXPECT_EQ(Text("select descricao from regra_fiscal_de(:n, :c, :b, :d::date)",
                   {QString(c.ncm), QString(c.cest), QString(), QString(c.data)}),
              c.regra);
  }
  Db().Rollback();
}

// Runs the migrations again over a schema that already has them; the expected 0 means the second
// run finds nothing to do.
TEST_F(SchemaTest, MigratedDatabaseIsCurrent) { EXPECT_EQ(RunMigrations(Db()), 0); }

// The replication statements below reach this sequence both through
// pg_get_serial_sequence('venda', 'numero') and by its literal name, so the two must be the same
// object.
TEST_F(SchemaTest, VendaNumeroHasItsOwnedSequence) {
  EXPECT_EQ(Text("select pg_get_serial_sequence('venda', 'numero')"), "public.venda_numero_seq");
  for (const SyncTable& t : kUpTables) {
    // The composite key of caixa_fechamento has no id column, so there is no sequence to look for.
    if (QString::fromLatin1(t.key) != u"id") continue;
    EXPECT_FALSE(ScalarText("select pg_get_serial_sequence(:t, 'id')", {QString::fromLatin1(t.name)}).isEmpty())
        << t.name;
  }
}

// Every statement the programs send, with the names they use. Statements
// built from pieces are given with typical pieces filled in.
const char* const kStatements[] = {
    // migrations, session, audit
    "select count(*) from produto",
    "select count(*) from schema_migrations where version = :v",
    "insert into schema_migrations (version) values (:v)",
    "select id, login, perfil, senha_hash from usuario where lower(login) = lower(:l) and ativo",
    "update usuario set senha_hash = :h where id = :id",
    "select id, nome, login, perfil from usuario where lower(login) = lower(:l) and ativo",
    "select id, razao_social, nome_fantasia, cnpj, uf, nicho, array_to_string(modulos, ',') as modulos, fiscal_modo, "
    "fiscal_ambiente from empresa order by id limit 1",
    "insert into auditoria (usuario_id, supervisor_id, estacao, acao, detalhe, valor, venda_id, caixa_id) values "
    "(nullif(:u, 0), nullif(:s, 0), :e, :a, nullif(:d, ''), nullif(:v::numeric, 0), nullif(:vd, 0), nullif(:c, 0))",
    // fiscal issuing
    "select fiscal_modo from empresa order by id limit 1",
    "select api_url, api_url_nfse, api_token, fiscal_ambiente, api_simular from empresa order by id limit 1",
    "select * from empresa order by id limit 1",
    "select id from documento_fiscal where api_id = :a and modelo = :m",
    "update documento_fiscal set serie = :s, numero = :n, chave = :c, status = :st, protocolo = :p, motivo = :mo, "
    "xml = :x, emitido_em = now() where id = :id",
    "update venda set documento_fiscal_id = :d where id = :id",
    "update pedido_venda set documento_fiscal_id = :d where id = :id",
    "update ordem_servico set documento_fiscal_id = :d where id = :id",
    "select * from documento_fiscal where id = :id",
    "select id from documento_fiscal where origem = :o and origem_id = :i and status in ('autorizada', 'simulada', "
    "'contingencia') order by id desc limit 1",
    "update pedido_venda set status = 'faturado' where id = :id and status = 'aberto'",
    "select modelo, numero, chave, api_id from documento_fiscal where id = :id",
    "update documento_fiscal set status = 'cancelada', motivo = :m where id = :id",
    "select count(*) from documento_fiscal where modelo = '65' and status = 'contingencia' and api_id is null",
    "select count(*) from empresa where certificado_pfx is not null and coalesce(csc_token, '') <> ''",
    "select cnpj from empresa order by id limit 1",
    "update empresa set certificado_pfx = decode(:p, 'base64'), certificado_senha_cifrada = pgp_sym_encrypt(:s, :k), "
    "certificado_titular = :t, certificado_validade = :v where id = (select min(id) from empresa)",
    "select replace(encode(certificado_pfx, 'base64'), E'\\n', '') as pfx, pgp_sym_decrypt(certificado_senha_cifrada, "
    ":k) as senha from empresa order by id limit 1",
    "select serie_nfce as serie, proximo_nfce as numero from empresa where id = :id",
    "select serie_nfe as serie, proximo_nfe as numero from empresa where id = :id",
    "select serie_rps as serie, proximo_rps as numero from empresa where id = :id",
    "insert into numeracao (modelo, serie, proximo) values (:m, :s, greatest(:piso::integer, (select "
    "coalesce(max(numero), 0) + 1 from documento_fiscal where modelo = :m2 and serie = :s2))) on conflict do nothing",
    "update numeracao set proximo = greatest(proximo, :piso::integer) + 1 where modelo = :m and serie = :s returning "
    "proximo - 1",
    "update empresa set proximo_nfce = :n where id = :id",
    "update empresa set proximo_nfe = :n where id = :id",
    "update empresa set proximo_rps = :n where id = :id",
    "insert into documento_fiscal (modelo, serie, numero, status, ambiente, origem, origem_id, destinatario, valor) "
    "values (:m, :s, :n, 'pendente', :a, :o, :oi, :d, :v) returning id",
    "update documento_fiscal set status = :s, chave = :c, protocolo = :p, motivo = :m, xml = :x, emitido_em = now() "
    "where id = :id",
    "update documento_fiscal set status = 'rejeitada', motivo = :m where id = :id",
    "select modelo, numero, chave, xml from documento_fiscal where id = :id",
    "select xml from documento_fiscal where id = :id",
    "select id, xml from documento_fiscal where modelo = '65' and status = 'contingencia' and api_id is null order by "
    "id",
    "update documento_fiscal set motivo = :m where id = :id",
    "update documento_fiscal set status = 'autorizada', protocolo = :p, motivo = :m, xml = :x where id = :id",
    // export cursor and snapshot
    "select xid from sync_cursor where nome = :n",
    "insert into sync_cursor (nome, xid, erro) values (:n, :x, nullif(:e, '')) on conflict (nome) do update set xid "
    "= excluded.xid, atualizado_em = now(), erro = excluded.erro",
    "insert into sync_cursor (nome, xid, erro) values (:n, '0', :e) on conflict (nome) do update set erro = "
    "excluded.erro",
    "select pg_snapshot_xmin(pg_current_snapshot())::text",
    "select lojaflux_ativo, lojaflux_url, coalesce(lojaflux_chave, '') as chave from empresa order by id limit 1",
    // registration screens and look-ups
    "select a.attname, pg_get_expr(d.adbin, d.adrelid), format_type(a.atttypid, a.atttypmod) from pg_attribute a "
    "join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum where a.attrelid = :t::regclass and "
    "a.attnotnull and not a.attisdropped",
    "select t.id, t.nome from marca t order by t.nome limit 5000",
    "select id, nome from categoria order by nome",
    "select t.id, (select nome from categoria c where c.id = t.categoria_id) from produto t",
    "select id, nome from marca order by nome",
    "select id, coalesce(fantasia, nome) from pessoa where fornecedor and ativo order by 2",
    "select sigla, descricao from unidade order by sigla",
    "select id, descricao || coalesce(' · ' || ean, '') from produto where ativo order by descricao",
    "select t.id, (select descricao from produto p where p.id = t.produto_id) from promocao t",
    "select id, descricao from produto where ativo order by descricao",
    "select t.id, (select descricao from produto p where p.id = t.produto_id) from lote t",
    "select id, nome from pessoa where cliente order by nome",
    "select t.id, (select nome from pessoa p where p.id = t.cliente_id) from vale_troca t",
    "select id, nome from forma_pagamento where ativo order by id",
    "select id, coalesce(nullif(fantasia, ''), nome) || coalesce(' · ' || nullif(cpf_cnpj, ''), '') from pessoa "
    "where ativo and cliente order by 2",
    "select id, nome from usuario where ativo order by nome",
    "select t.id, case when t.ncm = '' then 'Geral' else t.ncm end from regra_fiscal t",
    // orders
    "select 'NF-e ' || numero || ' · ' || status from documento_fiscal where id = :id",
    "delete from pedido_venda_item where pedido_id = :id",
    "delete from pedido_compra_item where pedido_id = :id",
    "select numero from pedido_venda where id = :id",
    "select numero from pedido_compra where id = :id",
    "select count(*) from pedido_venda p join forma_pagamento f on f.id = p.forma_pagamento_id where p.id = :id and "
    "f.tipo in ('dinheiro', 'pix', 'debito')",
    "update pedido_venda set status = 'faturado' where id = :id",
    "select coalesce(documento_fiscal_id, 0) from pedido_venda where id = :id",
    "update pedido_compra set status = 'recebido', recebido_em = now() where id = :id",
    "update pedido_venda set status = 'aberto', data = current_date where id = :id",
    "update titulo set status = 'cancelado' where origem = :o and origem_id = :id and status = 'aberto'",
    "select coalesce(nome_fantasia, razao_social) as nome, razao_social, cnpj, logradouro, numero, bairro, cidade, "
    "uf, fone, email from empresa order by id limit 1",
    "select i.produto_id, coalesce(i.grade_id, 0) as grade_id, p.codigo, i.descricao, i.quantidade, i.preco_unit, "
    "i.desconto from pedido_venda_item i join produto p on p.id = i.produto_id where i.pedido_id = :id order by i.id",
    "select i.produto_id, coalesce(i.grade_id, 0) as grade_id, p.codigo, i.descricao, i.quantidade, i.custo_unit as "
    "preco_unit, 0 as desconto from pedido_compra_item i join produto p on p.id = i.produto_id where i.pedido_id = "
    ":id order by i.id",
    // purchase import
    "select id from pedido_compra where chave_nfe = :c and status <> 'cancelado'",
    "select id from pessoa where cpf_cnpj = :c",
    "update pessoa set fornecedor = true where id = :id",
    "select id from produto_grade where ean = :e limit 1",
    "select id from produto where ean = :e limit 1",
    "select id from produto where codigo = :c and fornecedor_id = :f limit 1",
    // receipts, stock, finance, cash
    "select f.nome, vp.valor, vp.parcelas from venda_pagamento vp join forma_pagamento f on f.id = "
    "vp.forma_pagamento_id where vp.venda_id = :id order by vp.id",
    "select descricao, quantidade, total, cancelado from venda_item where venda_id = :id order by seq",
    "insert into estoque_mov (produto_id, grade_id, tipo, origem, quantidade, custo_unit, observacao, usuario_id) "
    "select :p, :g, :t, :o, :q, preco_custo, :obs, :u from produto where id = :p2",
    "select id, codigo, descricao, unidade, estoque from produto where ativo and controla_estoque and not tem_grade "
    "order by descricao",
    "select estoque from produto where id = :id for update",
    "select id, descricao || coalesce(' · ' || codigo, '') from produto where ativo and not tem_grade order by "
    "descricao",
    "update titulo set valor_pago = 0, pago_em = null, status = 'aberto' where id = :id and status <> 'cancelado'",
    "update titulo set status = 'cancelado' where id = :id",
    "select descricao, coalesce(parcela, '') as parcela, valor - valor_pago as saldo, status from titulo where id = "
    ":id",
    "update titulo set valor_pago = least(valor, valor_pago + :v), pago_em = :d, forma_pagamento_id = :f, status = "
    "case when valor_pago + :v2 >= valor then 'pago' else 'aberto' end where id = :id",
    "select coalesce(sum(valor - valor_pago), 0) from titulo where status = 'aberto' and id in (1, 2)",
    "select count(*) from titulo where status = 'aberto' and id in (1, 2)",
    "update titulo set valor_pago = valor, pago_em = :d, forma_pagamento_id = :f, status = 'pago' where status = "
    "'aberto' and id in (1, 2)",
    "select id, nome from pessoa where cliente and ativo order by nome",
    "select count(*) from titulo where tipo = :t and status = 'aberto'",
    "select f.nome, cf.esperado, cf.contado, cf.contado - cf.esperado from caixa_fechamento cf join forma_pagamento f "
    "on f.id = cf.forma_pagamento_id where cf.caixa_id = :c order by f.id",
    "select id from titulo where tipo = 'R' and status = 'aberto' and pessoa_id = :p order by vencimento limit 1",
    "select status from documento_fiscal where id = :id",
    // tax rules, company, users
    "select codigo, codigo || ' — ' || descricao from classificacao_tributaria order by codigo",
    "select count(*) from regra_fiscal where ncm = :n and cest = :c and nbs = :b and id <> :id and "
    "daterange(vigencia_inicio, vigencia_fim, '[]') && daterange(:i::date, nullif(:f, '')::date, '[]') and not "
    "(:novo::boolean and vigencia_inicio < :i2::date)",
    "select coalesce(max(id), 0) from regra_fiscal",
    "update empresa set modulos = string_to_array(:m, ',') where id = :id",
    // niche modules
    "select coalesce(max(id), 0) + 1 from produto",
    "select count(*) from estoque_mov where grade_id = :g",
    "select id, tamanho, cor, ean, preco_venda, estoque from produto_grade where produto_id = :p order by id",
    "delete from produto_grade where id = :id",
    "select count(*) from produto where ean = :e and id <> :id",
    "select descricao, ncm from regra_fiscal_de(:n, :c, :b, current_date)",
    "select coalesce(min(id), 0) from produto where tem_grade",
    "select p.id, p.descricao, count(g.id), trim(to_char(coalesce(sum(g.estoque), 0), 'FM999G990')) from produto p "
    "join produto_grade g on g.produto_id = p.id where p.ativo group by p.id order by p.descricao",
    "select tamanho, cor, estoque from produto_grade where produto_id = :p order by id",
    "select count(*) from condicional where status = 'aberta' and prazo < current_date",
    "update condicional_item set devolvido = :d where id = :id",
    "update condicional set status = 'fechada', pedido_venda_id = nullif(:p, 0) where id = :id",
    "update condicional set status = 'cancelada' where id = :id",
    "select g.produto_id, g.id, p.descricao || ' ' || g.tamanho || ' ' || g.cor, p.preco_venda from produto_grade g "
    "join produto p on p.id = g.produto_id where g.estoque > 1 order by g.id limit 2",
    "select coalesce(min(id), 0) from condicional where status = 'aberta'",
    "select max(numero) from venda where status = 'finalizada'",
    "select codigo || ' ' || saldo from vale_troca order by id desc limit 1",
    // point of sale
    "select count(*) from venda where caixa_id = :c and status = 'finalizada'",
    "select coalesce(sum(total), 0) from venda where caixa_id = :c and status = 'finalizada'",
    "select g.ean from produto_grade g join produto p on p.id = g.produto_id where p.codigo = '3001' and g.tamanho = "
    "'M' and g.cor = 'Preto'",
    "select v.id from venda v where v.status = 'finalizada' and v.id >= 1000000000000 and v.id < 2000000000000 and "
    "v.finalizada_em < now() - interval '2 minutes' and v.finalizada_em > now() - interval '3 days' and not exists "
    "(select 1 from documento_fiscal d where d.origem = 'venda' and d.origem_id = v.id and d.status <> 'pendente') "
    "order by v.id limit 20",
    // replication
    "select string_agg(quote_ident(column_name), ', ' order by ordinal_position) from information_schema.columns "
    "where table_schema = current_schema() and table_name = :t and column_name <> 'sync_xid'",
    "select sync_apaga(:t, :k, :c::text[])",
    "select count(*) from sync_cursor where nome = :n",
    "select count(*) from venda where sync_xid >= :c::xid8 and status <> 'aberta' and id >= 1000000000000 and id < "
    "2000000000000",
    "select pg_get_serial_sequence(:t, 'id')",
    "select setval('public.venda_id_seq', greatest(1000000000000, (select last_value from public.venda_id_seq)))",
    "select coalesce(max(numero), 0) from venda where pdv = :p",
    "select setval(pg_get_serial_sequence('venda', 'numero'), greatest(17, (select last_value from "
    "venda_numero_seq)))",
};

// Prepares a statement with its named parameters made positional, as the
// engine sends it; the server resolves every name and column then.
QString PrepareError(PgConnection& conn, const QString& sql) {
  try {
    const PgParsedSql parsed = PgRewriteNamedParams(sql);
    // "prepare" makes the server parse and analyse the statement without running it, so inserts,
    // updates and setval calls are checked without changing data. The rewrite has to tell a
    // parameter from a cast, as in ":v::numeric".
    conn.ExecScript(QStringLiteral("prepare lojaflux_check as ") + QString::fromUtf8(parsed.sql));
    // Frees the fixed name, which must be unique within the session. When the prepare fails
    // nothing was created under it, so the error path has nothing to free.
    conn.ExecScript(QStringLiteral("deallocate lojaflux_check"));
  } catch (const EDbEngine& e) {
    return e.Message();
  }
  return {};
}

// Builds the reading side of the replication from the table lists, so a table added there is
// covered without writing its statements by hand. The writing side comes from SyncUpsert.
std::vector<QString> ReplicationStatements() {
  std::vector<QString> out;
  auto reads = [&](const SyncTable& t, const QString& where) {
    const QString name = QString::fromLatin1(t.name);
    // The comparison includes the cursor itself, so rows stamped with exactly that transaction are
    // read as well. Reading a row twice does no harm where the upsert is keyed on the same row.
    QString filter = QStringLiteral("t.sync_xid >= :c::xid8") + where;
    // Tables keyed by id are read in pages: up to 1000 rows in id order, with max(t.id) as the
    // point where the next page starts; "t.id > -1" stands for the first page. Other keys have no
    // such number, so those tables are read whole and a constant 0 keeps the three result columns
    // alike.
    if (QString::fromLatin1(t.key) == u"id") {
      out.push_back(QStringLiteral("select coalesce(jsonb_agg(to_jsonb(t) - 'sync_xid'), '[]')::text, count(*), "
                                   "max(t.id) from (select * from %1 t where %2 and t.id > -1 order by t.id limit "
                                   "1000) t")
                        .arg(name, filter));
    } else {
      out.push_back(QStringLiteral("select coalesce(jsonb_agg(to_jsonb(t) - 'sync_xid'), '[]')::text, count(*), 0 "
                                   "from %1 t where %2")
                        .arg(name, filter));
    }
  };
  for (const SyncTable& t : kDownTables) {
    const QString name = QString::fromLatin1(t.name);
    const QString key = QString::fromLatin1(t.key);
    // Only receivables, the rows with tipo 'R', are pulled from titulo; the remaining tables have
    // no extra condition.
    reads(t, name == u"titulo" ? QStringLiteral(" and t.tipo = 'R'") : QString());
    // Collects the logged deletions since the cursor. A key that exists again is left out,
    // otherwise a row deleted and then inserted anew would be removed on the other side.
    // "distinct" merges a key that was logged more than once.
    out.push_back(QStringLiteral("select array_agg(distinct e.chave)::text from sync_exclusao e where e.tabela = :t "
                                 "and e.sync_xid >= :c::xid8 and not exists (select 1 from %1 x where x.%2::text = "
                                 "e.chave)")
                      .arg(name, key));
    // The full list of keys as array text, the form that sync_apaga takes; the first-pull wipe is
    // fed with it.
    out.push_back(QStringLiteral("select array_agg(%1::text)::text from %2").arg(key, name));
  }
  for (const SyncTable& t : kUpTables) {
    // The range from 1000000000000 up to but not including 2000000000000 limits the push to keys
    // of one block. For caixa_fechamento the first key column, caixa_id, carries that number.
    reads(t, QStringLiteral(" and t.%1 >= 1000000000000 and t.%1 < 2000000000000")
                 .arg(QString::fromLatin1(t.key).split(u',').first().trimmed()));
  }
  for (const char* name : kExportedOnly) {
    out.push_back(QStringLiteral("select count(*) from %1 t where t.sync_xid >= :c::xid8").arg(QString::fromLatin1(name)));
  }
  return out;
}

// Covers the fixed list, the replication reads and the upserts. EXPECT is used instead of ASSERT,
// so one run reports all the statements that fail and not just the first.
TEST_F(SchemaTest, EveryStatementOfTheProgramsPrepares) {
  PgConnection& conn = Db();
  for (const char* sql : kStatements) {
    // Decoded as UTF-8 because some of the statements contain characters such as the middle dot
    // and the long dash.
    const QString error = PrepareError(conn, QString::fromUtf8(sql));
    EXPECT_TRUE(error.isEmpty()) << sql << "\n  -> " << error.toStdString();
  }
  for (const QString& sql : ReplicationStatements()) {
    const QString error = PrepareError(conn, sql);
    EXPECT_TRUE(error.isEmpty()) << sql.toStdString() << "\n  -> " << error.toStdString();
  }
  // titulo is in both lists and so is prepared twice, once with the update form and once with "do
  // nothing".
  std::vector<SyncTable> tables(std::begin(kDownTables), std::end(kDownTables));
  tables.insert(tables.end(), std::begin(kUpTables), std::end(kUpTables));
  for (const SyncTable& t : tables) {
    const QString sql = SyncUpsert(t, QString::fromLatin1(t.name) == u"vale_troca" ? QString(kVoucherOverride) : "");
    const QString error = PrepareError(conn, sql);
    EXPECT_TRUE(error.isEmpty()) << sql.toStdString() << "\n  -> " << error.toStdString();
  }
}

// The demonstration store, loaded after the migrations as the programs load it.
class DemoDataTest : public DbTest {
 protected:
  // This static function hides the one in DbTest, so the base version has to be called explicitly
  // before the data is loaded. The load happens once for the suite, and the tests below therefore
  // roll back what they change.
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    // The text is static and would otherwise survive into a repeated run of the suite in the same
    // process.
    demoError_.clear();
    try {
      LoadDemoData(SharedConnection());
    } catch (const std::exception& e) {
      // The error is kept and not thrown, so that SetUp can report the cause in the tests
      // themselves. For the library's own Exception type its Message() is preferred over what().
      demoError_ = QString::fromUtf8(e.what());
      if (auto* x = dynamic_cast<const Exception*>(&e)) demoError_ = x->Message();
    }
  }
  void SetUp() override {
    DbTest::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs its checks
    // against a half-loaded store.
    if (!demoError_.isEmpty()) GTEST_FAIL() << "demo.sql: " << demoError_.toStdString();
  }
  static QString demoError_;
};
QString DemoDataTest::demoError_;

TEST_F(DemoDataTest, DemoLoginsAndCompany) {
  EXPECT_TRUE(DatabaseHasData(Db()));
  struct Case {
    const char* login;
    const char* senha;
    const char* perfil;
  } cases[] = {{"admin", "admin123", "admin"}, {"caixa", "caixa123", "caixa"}};
  for (const Case& c : cases) {
    auto ds = Db().Open("select login, perfil, senha_hash from usuario where lower(login) = lower(:l) and ativo",
                        {QString(c.login)});
    // ASSERT, because the field reads that follow need a current row.
    ASSERT_FALSE(ds->Eof()) << c.login;
    EXPECT_EQ(ds->FieldByName("perfil").AsString(), QString(c.perfil));
    EXPECT_TRUE(ds->FieldByName("senha_hash").AsString().startsWith(u"pbkdf2-sha256$60000$"));
    // The login passed in is the one stored in the row, not the one typed, because the query
    // matches without regard to case.
    EXPECT_TRUE(TErpSession::PasswordMatches(ds->FieldByName("login").AsString(), c.senha,
                                             ds->FieldByName("senha_hash").AsString()))
        << c.login;
  }
  EXPECT_EQ(Text("select array_to_string(modulos, ',') from empresa order by id limit 1"),
            "grade,condicional,troca,balanca,promocao,lote,servicos,crediario");
  // Simulated NFC-e needs the state and a general tax rule.
  EXPECT_EQ(Text("select uf from empresa order by id limit 1"), "SP");
  // No specific rule is expected for this ncm, so the one row must come from the fallback to the
  // general rule.
  EXPECT_EQ(ScalarInt("select count(*) from regra_fiscal_de('99999999', '', '', current_date)"), 1);
}

TEST_F(DemoDataTest, PointOfSaleTourFindsItsItems) {
  // Each code must join to exactly one row of produto_preco_vigente. A count of 0 would mean no
  // current price, and 2 would mean that the view offers two prices for one product.
  const char* const codes[] = {"1002", "1004", "1012", "1014", "3001"};
  for (const char* code : codes) {
    EXPECT_EQ(ScalarInt("select count(*) from produto p join produto_preco_vigente v on v.produto_id = p.id "
                        "where p.ativo and p.codigo = :c",
                        {QString(code)}),
              1)
        << code;
  }
  EXPECT_EQ(ScalarInt("select count(*) from produto where ean = '7891000100103' and not tem_grade and ativo"), 1);
  const QString ean = ScalarText(
      "select g.ean from produto_grade g join produto p on p.id = g.produto_id where p.codigo = '3001' and "
      "g.tamanho = 'M' and g.cor = 'Preto'");
  EXPECT_TRUE(Ean13Ok(ean)) << ean.toStdString();
  // Scale labels 200010000432x and 200100005278x are price labels of items 1 and 10.
  for (int plu : {1, 10}) {
    // If the item is missing, the result is null and toBool() gives false, so a missing scale code
    // fails in the same way as a price of zero.
    EXPECT_TRUE(Scalar("select v.preco > 0 from produto p join produto_preco_vigente v on v.produto_id = p.id "
                       "where p.ativo and p.pesavel and p.codigo_balanca = :b",
                       {plu})
                    .toBool())
        << plu;
  }
  EXPECT_GE(ScalarInt("select count(*) from produto where descricao ilike '%leite%' and ativo"), 1);
  EXPECT_GE(ScalarInt("select count(*) from produto where descricao ilike '%picanha%' and ativo"), 1);
  EXPECT_GE(ScalarInt("select count(*) from forma_pagamento where ativo"), 4);
  EXPECT_EQ(ScalarInt("select count(distinct tipo) from forma_pagamento where ativo and tipo in ('pix', 'dinheiro')"),
            2);
  EXPECT_EQ(ScalarInt("select count(*) from forma_pagamento where ativo and tipo = 'vale' and nome = 'Vale-troca'"), 1);
  const QString cpf = ScalarText("select cpf_cnpj from pessoa where cliente and ativo and length(cpf_cnpj) = 11 "
                                 "order by id limit 1");
  EXPECT_TRUE(CpfOk(cpf)) << cpf.toStdString();
  // The labels page and the consignment flow.
  EXPECT_EQ(ScalarInt("select count(*) from produto where codigo in ('1004', '1014', '1001', '2006')"), 4);
  // Matches the query among the statements above that picks two variants with a stock above 1 for
  // a consignment.
  EXPECT_GE(ScalarInt("select count(*) from produto_grade where estoque > 1"), 2);
}

// Every demo product's margin is the one its price and cost give: a new cost
// then moves the price by the same margin.
TEST_F(DemoDataTest, MarginsAgreeWithPriceAndCost) {
  EXPECT_GE(ScalarInt("select count(*) from produto where preco_custo > 0"), 27);
  EXPECT_EQ(ScalarInt("select count(*) from produto where preco_custo > 0 and "
                      "(margem <= 0 or round(preco_custo * (1 + margem / 100), 2) <> preco_venda)"),
            0);
}

// Recomputes the balances from the movements, adding 'E' and subtracting the rest. Products with
// variants are left out of the first query because their stock is kept per variant. The coalesce
// matters: without movements the sum is null, and "estoque <> null" would hide a wrong balance.
TEST_F(DemoDataTest, StockBalancesFollowTheMovements) {
  EXPECT_EQ(ScalarInt("select count(*) from produto p where not p.tem_grade and p.estoque <> "
                      "(select coalesce(sum(case when m.tipo = 'E' then m.quantidade else -m.quantidade end), 0) "
                      "from estoque_mov m where m.produto_id = p.id and m.grade_id is null)"),
            0);
  EXPECT_EQ(ScalarInt("select count(*) from produto_grade g where g.estoque <> "
                      "(select coalesce(sum(case when m.tipo = 'E' then m.quantidade else -m.quantidade end), 0) "
                      "from estoque_mov m where m.grade_id = g.id)"),
            0);
  // The sales must carry today's date whenever the data is loaded, so the demonstration data has
  // to compute its dates relative to the load.
  EXPECT_GT(ScalarInt("select count(*) from venda where status = 'finalizada' and finalizada_em::date = "
                      "current_date"),
            0);
  EXPECT_GT(ScalarInt("select count(*) from titulo where status = 'aberto'"), 0);
  EXPECT_EQ(ScalarInt("select count(distinct status) from pedido_venda where status in ('orcamento', 'aberto')"), 2);
}

TEST_F(DemoDataTest, EveryReplicatedTableStampsItsRows) {
  TransactionGuard guard;
  Db().StartTransaction();
  // The loop below demands at least one updated row per table, so the fiscal document table is
  // given one here.
  Db().Exec("insert into documento_fiscal (modelo, serie, numero, origem, origem_id) values ('65', 1, 1, 'venda', 1)");
  std::vector<QString> tables;
  for (const SyncTable& t : kDownTables) tables.push_back(QString::fromLatin1(t.name));
  for (const SyncTable& t : kUpTables) tables.push_back(QString::fromLatin1(t.name));
  for (const char* t : kExportedOnly) tables.push_back(QString::fromLatin1(t));
  for (const QString& t : tables) {
    SCOPED_TRACE(t.toStdString());
    // Writes a false stamp on purpose. The database must replace it with the current transaction
    // id in each row, so the next query, run in the same transaction, has to find no row with
    // another value.
    EXPECT_GT(Db().Exec(QStringLiteral("update %1 set sync_xid = '1'").arg(t)), 0);
    EXPECT_EQ(ScalarInt(QStringLiteral("select count(*) from %1 where sync_xid <> pg_current_xact_id()").arg(t)), 0);
  }
  Db().Rollback();
}

// A page of rows read as the replication reads it, applied back onto the same
// table as it would be applied on the other side: every column survives.
TEST_F(DemoDataTest, RowsSurviveTheReplicationRoundTrip) {
  TransactionGuard guard;
  std::vector<SyncTable> tables(std::begin(kDownTables), std::end(kDownTables));
  tables.insert(tables.end(), std::begin(kUpTables), std::end(kUpTables));
  for (const SyncTable& t : tables) {
    const QString name = QString::fromLatin1(t.name);
    SCOPED_TRACE(name.toStdString());
    const QString page = ScalarText(
        QStringLiteral("select coalesce(jsonb_agg(to_jsonb(t) - 'sync_xid'), '[]')::text from %1 t").arg(name));
    // The rows are compared as sorted JSON text, because an update can change the order in which a
    // table returns its rows. sync_xid is removed since applying the page stamps the rows again.
    const QString read = QStringLiteral("select string_agg(x::text, ',' order by x::text) from "
                                        "(select to_jsonb(t) - 'sync_xid' as x from %1 t) s")
                             .arg(name);
    const QString before = ScalarText(read);
    const qlonglong rows = ScalarInt(QStringLiteral("select count(*) from %1").arg(name));
    Db().StartTransaction();
    // All the rows already exist, so this takes the conflict path: an update for most tables,
    // nothing for the insert-only ones. An unchanged row count shows that the conflict key was
    // recognised and no duplicates were added.
    Db().Exec(SyncUpsert(t, name == u"vale_troca" ? QString(kVoucherOverride) : QString()), {page});
    EXPECT_EQ(ScalarInt(QStringLiteral("select count(*) from %1").arg(name)), rows);
    EXPECT_EQ(Text(read), before.toStdString());
    // Undone per table, so the next one is read from the original data and not from the result of
    // the previous upsert.
    Db().Rollback();
  }
}

// The wipe that precedes a point of sale's first pull empties the pulled
// tables of a database that holds the demonstration store.
TEST_F(DemoDataTest, FirstPullWipeEmptiesThePulledTables) {
  TransactionGuard guard;
  Db().StartTransaction();
  // The pull order puts referenced tables such as categoria before produto, so the wipe goes
  // backwards and removes the referring rows first.
  for (auto t = std::rbegin(kDownTables); t != std::rend(kDownTables); ++t) {
    // The keys are read right before each call because an earlier wipe may already have removed
    // rows here. An empty table gives a null array, which arrives as an empty string and is
    // skipped.
    const QString keys = ScalarText(QStringLiteral("select array_agg(%1::text)::text from %2").arg(t->key, t->name));
    if (keys.isEmpty()) continue;
    EXPECT_GT(ScalarInt("select sync_apaga(:t, :k, :c::text[])",
                        {QString::fromLatin1(t->name), QString::fromLatin1(t->key), keys}),
              0)
        << t->name;
  }
  // The transaction is never committed, so checks deferred to the commit would not run. This
  // forces them now and shows that the wipe leaves no broken reference.
  EXPECT_EQ(SqlStateOf([] { Db().Exec("set constraints all immediate"); }), "");
  for (const SyncTable& t : kDownTables) {
    EXPECT_EQ(ScalarInt(QStringLiteral("select count(*) from %1").arg(t.name)), 0) << t.name;
  }
  Db().Rollback();
}

// Reads one row from each table and view and requires that no field arrives as PgDecimal. The
// table names come from the catalog, so columns added later are covered once the demonstration
// data has a row for them.
TEST_F(DemoDataTest, AmountsReadAsMoney) {
  auto names = Db().Open(
      "select table_name from information_schema.tables where table_schema = current_schema() order by 1");
  for (; !names->Eof(); names->Next()) {
    const QString table = names->Fields(0).AsString();
    auto ds = Db().Open(QStringLiteral("select * from %1 limit 1").arg(table));
    // Without a row there are no values whose type could be looked at, so an empty table is not
    // covered.
    if (ds->Eof()) continue;
    for (int i = 0; i < ds->FieldCount(); ++i) {
      EXPECT_NE(ds->Fields(i).AsVariant().metaType(), QMetaType::fromType<PgDecimal>())
          << table.toStdString() << "." << ds->FieldName(i).toStdString();
    }
  }
}

}  // namespace
