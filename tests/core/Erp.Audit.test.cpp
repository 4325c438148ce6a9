/*
 * Checks what the audit trail stores: a call to Audit adds one row to auditoria, with zero ids,
 * empty text and zero money kept as null. The row belongs to the caller's transaction and vanishes
 * with it. Audit takes the user from TErpSession::User and the cash register from the global
 * AuditCaixaId, not from its arguments, so the fixture sets both up and puts them back. The last
 * test holds the C++ and SQL forms of an action's caption to the same words.
 */
#include <gtest/gtest.h>

#include <QSysInfo>

#include "Erp.Audit.h"
#include "Erp.Db.h"
#include "Erp.Session.h"
#include "Exception.h"
#include "TestDb.h"

namespace {

class ErpAuditDb : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    savedUser = TErpSession::User;
    // The counter gives each test its own login (op1, op2 and so on), so a user left by an earlier
    // test cannot clash.
    userId = DbScalarInt(QStringLiteral("insert into usuario (nome, login, perfil) values ('Operador', :l, 'caixa') "
                                        "returning id"),
                         {QStringLiteral("op%1").arg(++counter)}, 0);
    // Clearing the whole user first leaves the id as the only thing known about who is logged in.
    TErpSession::User = {};
    TErpSession::User.Id = userId;
    // The tests count and read the whole table, so it must start empty.
    DbExec(QStringLiteral("delete from auditoria"));
  }
  void TearDown() override {
    TErpSession::User = savedUser;
    AuditCaixaId = 0;
    DbTest::TearDown();
  }

  static inline int counter = 0;
  TErpUser savedUser;
  int64_t userId = 0;
};

}  // namespace

TEST_F(ErpAuditDb, ZeroIdsEmptyDetailAndZeroValueAreNull) {
  const int64_t supervisor = DbScalarInt(
      QStringLiteral("insert into usuario (nome, login, perfil) values ('Chefe', 'chefe', 'gerente') returning id"), {}, 0);
  const int64_t caixa = DbScalarInt(
      QStringLiteral("insert into caixa (pdv, operador_id) values (1, :o) returning id"), {QVariant::fromValue<qint64>(userId)}, 0);
  const int64_t venda = DbScalarInt(
      QStringLiteral("insert into venda (caixa_id, pdv, operador_id) values (:c, 1, :o) returning id"),
      {QVariant::fromValue<qint64>(caixa), QVariant::fromValue<qint64>(userId)}, 0);

  // Has to run while AuditCaixaId is still 0, as its row is the one expected to have a null
  // caixa_id.
  Audit(QStringLiteral("desconto"), QString(), Money(), 0, 0);
  AuditCaixaId = caixa;
  Audit(QStringLiteral("item_cancelado"), QStringLiteral("Item 3: café"), Money::Parse(u"-12.345"), venda, supervisor);

  const auto rows = DbOpen(QStringLiteral(
      "select usuario_id, supervisor_id, estacao, acao, detalhe, valor, venda_id, caixa_id, data_hora "
      "from auditoria order by id"));
  ASSERT_EQ(rows->RecordCount(), 2);
  // Reads from whichever row is current, so the same helper serves the first row and, after Next,
  // the second.
  auto f = [&](const char* name) { return rows->FieldByName(QString::fromLatin1(name)); };
  EXPECT_EQ(f("usuario_id").AsLargeInt(), userId);
  EXPECT_EQ(f("estacao").AsString(), StationName());
  EXPECT_EQ(f("acao").AsString(), QStringLiteral("desconto"));
  EXPECT_FALSE(f("data_hora").IsNull());
  for (const char* col : {"supervisor_id", "detalhe", "valor", "venda_id", "caixa_id"}) {
    EXPECT_TRUE(f(col).IsNull()) << col;
  }
  rows->Next();
  EXPECT_EQ(f("supervisor_id").AsLargeInt(), supervisor);
  EXPECT_EQ(f("detalhe").AsString(), QStringLiteral("Item 3: café"));
  // Three decimals and the minus sign must survive storage; a column with two decimals would fail
  // here.
  EXPECT_EQ(f("valor").AsMoney(), Money::Parse(u"-12.345"));
  EXPECT_EQ(f("venda_id").AsLargeInt(), venda);
  EXPECT_EQ(f("caixa_id").AsLargeInt(), caixa);
}

TEST_F(ErpAuditDb, RowFollowsTheCallersTransaction) {
  EXPECT_THROW(DbRunInTransaction([] {
                 Audit(QStringLiteral("pedido.cancelar"), QStringLiteral("Pedido 7"), Money(), 0, 0);
                 throw Exception(QStringLiteral("falhou depois"));
               }),
               Exception);
  // The -1 default cannot be mistaken for a real count, so 0 means the query ran and found
  // nothing.
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from auditoria"), {}, -1), 0);

  TErpSession::User.Id = 0;  // nobody logged in: no user, still a row
  DbRunInTransaction([] { Audit(QStringLiteral("titulo.estornar"), QString(), Money::FromInt(5), 0, 0); });
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from auditoria where usuario_id is null and valor = 5"), {}, -1), 1);
}

TEST(ErpAudit, StationName) {
  const QString name = StationName();
  // A host called caixa-01.loja would pass as caixa-01: at most 15 characters, no domain part, and
  // still the start of the machine's name.
  EXPECT_LE(name.size(), 15);
  EXPECT_FALSE(name.contains(u'.'));
  EXPECT_TRUE(QSysInfo::machineHostName().startsWith(name));
}

TEST_F(ErpAuditDb, ActionsReadInWordsInCodeAndInSql) {
  const struct {
    const char* Code;
    const char* Caption;
  } cases[] = {{"caixa_fechamento", "Fechamento de caixa"},
               {"pedido.cancelar", "Pedido cancelado"},
               {"estorno_parcial", "Estorno parcial"},  // unknown: blanks and a capital
               {"", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(AuditActionCaption(QString::fromUtf8(c.Code)), QString::fromUtf8(c.Caption)) << c.Code;
    // The function wraps any SQL text expression in the caption logic; here that is a bound
    // parameter cast to text in place of a column.
    const QString sql = QStringLiteral("select ") + AuditActionCaptionSql(QStringLiteral("(:c)::text"));
    EXPECT_EQ(DbScalarStr(sql, {QString::fromUtf8(c.Code)}), QString::fromUtf8(c.Caption)) << c.Code;
  }
}
