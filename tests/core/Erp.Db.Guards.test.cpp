/*
 * Checks two refusals of the database layer: text holding a NUL is rejected whole, not cut short,
 * and a transaction level in which a statement failed cannot be committed, even when the code
 * inside hid the error. After each refusal the shared connection must still work, with no
 * transaction left open. The fixture builds tst_guard anew for each test, so row counts start from
 * zero.
 */
#include <gtest/gtest.h>

#include <QVariant>

#include "Erp.Db.h"
#include "TestDb.h"

namespace {

class ErpDbGuards : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    DbExec(QStringLiteral("drop table if exists tst_guard"));
    DbExec(QStringLiteral("create table tst_guard (id int primary key, t text)"));
  }
  static int64_t Rows() { return DbScalarInt(QStringLiteral("select count(*) from tst_guard"), {}, -1); }
};

}  // namespace

TEST_F(ErpDbGuards, TextWithANulCharacterIsRefusedNeverCut) {
  // Seven characters with the NUL in fourth place; handled as a C string it would end at abc and
  // lose the rest unnoticed.
  const QString withNul = QStringLiteral("abc") + QChar(0) + QStringLiteral("def");
  try {
    DbExec(QStringLiteral("insert into tst_guard (id, t) values (1, :texto)"), {withNul});
    FAIL() << "accepted";
  } catch (const EDbEngine& e) {
    // The message names the parameter as the statement spells it, so the user can tell which value
    // was refused.
    EXPECT_EQ(e.Message(), QStringLiteral("O texto do parâmetro :texto contém o caractere nulo (NUL), que o banco de "
                                          "dados não aceita."));
  }
  EXPECT_EQ(Rows(), 0);
  // The connection stays usable, and text without NUL goes through whole.
  DbExec(QStringLiteral("insert into tst_guard (id, t) values (2, :t)"), {QStringLiteral("abc def")});
  EXPECT_EQ(DbScalarStr(QStringLiteral("select t from tst_guard where id = 2")), QStringLiteral("abc def"));
}

TEST_F(ErpDbGuards, ANestedLevelThatSwallowedAnErrorIsUndoneAndTheOuterGoesOn) {
  bool nestedFailed = false;
  DbRunInTransaction([&] {
    DbExec(QStringLiteral("insert into tst_guard values (1, 'fora')"));
    try {
      DbRunInTransaction([&] {
        DbExec(QStringLiteral("insert into tst_guard values (2, 'dentro')"));
        try {
          DbExec(QStringLiteral("insert into tst_guard values (1, 'repetido')"));  // duplicate key
        } catch (const EDbEngine&) {
          // swallowed: the level can no longer be committed
        }
      });
    } catch (const EDbEngine& e) {
      nestedFailed = true;
      // 25P02 is PostgreSQL's state for a transaction already aborted. It is not the duplicate
      // key's own code, so this error arose when the level tried to finish, not from the swallowed
      // insert.
      EXPECT_EQ(e.SqlState(), QStringLiteral("25P02"));
    }
    // the outer transaction is usable again
    DbExec(QStringLiteral("insert into tst_guard values (3, 'fora')"));
  });
  // Without this flag the test would pass even if the nested level raised nothing, as the check in
  // the handler would not run.
  EXPECT_TRUE(nestedFailed);
  EXPECT_EQ(DbScalarStr(QStringLiteral("select string_agg(id::text || t, ',' order by id) from tst_guard")),
            QStringLiteral("1fora,3fora"));
  EXPECT_EQ(SharedConnection().TransactionDepth(), 0);

  // Not caught outside either: the whole transaction fails loudly.
  EXPECT_THROW(DbRunInTransaction([&] {
                 DbExec(QStringLiteral("insert into tst_guard values (4, 'x')"));
                 DbRunInTransaction([&] {
                   try {
                     // A failed select writes nothing, yet it aborts the transaction just as a
                     // failed insert does.
                     DbExec(QStringLiteral("select 1 / 0"));
                   } catch (const EDbEngine&) {
                   }
                 });
               }),
               EDbEngine);
  // Rows 1 and 3 from the first part remain; row 4 was undone with the outer level.
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(SharedConnection().TransactionDepth(), 0);
}
