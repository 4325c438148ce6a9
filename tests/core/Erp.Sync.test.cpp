/*
 * Checks the cursor that lets each sync run read what changed since the last one. A run reads the
 * saved cursor, opens a snapshot that yields the next cursor, reads rows from the old cursor on,
 * ends the snapshot and only then saves the new value.
 */
#include <gtest/gtest.h>

#include "Erp.Db.h"
#include "Erp.Sync.h"
#include "TestDb.h"

namespace {

class SyncCursorTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    SharedConnection().ExecScript(QStringLiteral("delete from sync_cursor; truncate pessoa cascade;"));
  }

  // The comparison includes the cursor itself, so a row may be read twice but not skipped. Sorting
  // by id makes the lists comparable.
  QStringList NamesSince(PgConnection& conn, const QString& cursor) {
    QStringList names;
    auto ds = conn.Open(QStringLiteral("select nome from pessoa where sync_xid >= :c::xid8 order by id"), {cursor});
    for (; !ds->Eof(); ds->Next()) names << ds->Fields(0).AsString();
    return names;
  }
};

TEST_F(SyncCursorTest, CursorStartsAtZeroAndKeepsWhatWasSaved) {
  PgConnection& db = SharedConnection();
  EXPECT_EQ(ReadSyncCursor(db, "lojaflux"), "0");

  struct Step {
    QString xid, error;
    QVariant storedError;  // invalid = NULL
  };
  const Step steps[] = {{"123", "falhou", QStringLiteral("falhou")}, {"130", "", QVariant()}, {"131", "outra", QStringLiteral("outra")}};
  for (const Step& s : steps) {
    SaveSyncCursor(db, "lojaflux", s.xid, s.error);
    EXPECT_EQ(ReadSyncCursor(db, "lojaflux"), s.xid);
    const QVariant erro = db.Scalar(QStringLiteral("select erro from sync_cursor where nome = 'lojaflux'"));
    EXPECT_EQ(erro.isNull(), !s.storedError.isValid()) << s.xid.toStdString();
    if (s.storedError.isValid()) {
      EXPECT_EQ(erro.toString(), s.storedError.toString());
    }
  }
  EXPECT_EQ(ReadSyncCursor(db, "up"), "0");  // cursors are independent
  // An empty xid reads as "0", which starts again from the beginning.
  db.Exec(QStringLiteral("update sync_cursor set xid = '' where nome = 'lojaflux'"));
  EXPECT_EQ(ReadSyncCursor(db, "lojaflux"), "0");
}

TEST_F(SyncCursorTest, ATransactionOpenDuringARunIsReadByTheNextOne) {
  PgConnection& reader = SharedConnection();
  auto writer = NewConnection();

  writer->StartTransaction();
  // This insert takes its transaction id before "antes" does but commits later. If the ids were
  // 100 and 101, a next cursor of 102 would lose "aberta" for good, so it must not pass 100.
  writer->Exec(QStringLiteral("insert into pessoa (nome) values ('aberta')"));
  reader.Exec(QStringLiteral("insert into pessoa (nome) values ('antes')"));

  // First run: a fresh cursor reads everything committed.
  QString cursor = ReadSyncCursor(reader, "teste");
  QString next = BeginSyncSnapshot(reader);
  EXPECT_EQ(NamesSince(reader, cursor), QStringList{"antes"});
  writer->Commit();  // commits while the run is reading
  writer->Exec(QStringLiteral("insert into pessoa (nome) values ('durante')"));
  // Both new rows are committed by now, yet the snapshot still shows the old state.
  EXPECT_EQ(NamesSince(reader, cursor), QStringList{"antes"});
  reader.Exec(QStringLiteral("insert into pessoa (nome) values ('descartada')"));
  EndSyncSnapshot(reader);
  EXPECT_FALSE(reader.InTransaction());
  // Written inside the snapshot: rolled back with it.
  EXPECT_EQ(reader.Scalar(QStringLiteral("select count(*) from pessoa where nome = 'descartada'")).toInt(), 0);
  // Saving has to follow EndSyncSnapshot, whose rollback would undo the cursor too.
  SaveSyncCursor(reader, "teste", next, "");

  reader.Exec(QStringLiteral("insert into pessoa (nome) values ('depois')"));
  cursor = ReadSyncCursor(reader, "teste");
  EXPECT_EQ(cursor, next);
  next = BeginSyncSnapshot(reader);
  const QStringList second = NamesSince(reader, cursor);
  EndSyncSnapshot(reader);
  EXPECT_TRUE(second.contains("aberta")) << second.join(',').toStdString();
  EXPECT_TRUE(second.contains("durante"));
  EXPECT_TRUE(second.contains("depois"));
  EXPECT_GE(next.toULongLong(), cursor.toULongLong());
}

TEST_F(SyncCursorTest, SnapshotNeedsAConnectionOutsideATransaction) {
  PgConnection& db = SharedConnection();
  db.StartTransaction();
  EXPECT_THROW(BeginSyncSnapshot(db), EDbEngine);
  // The refusal leaves the caller's transaction open, for the caller to end.
  EXPECT_EQ(db.TransactionDepth(), 1);
  db.Rollback();
}

}  // namespace
