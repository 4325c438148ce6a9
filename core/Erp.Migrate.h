#pragma once
#include <QString>
#include <QStringList>

#include "Erp.Db.h"

// The folder "db" beside the program, or else in the program folder's parent.
// Raises EErpDb when neither exists.
QString MigrationsRoot();
QString MigrationsRoot(const QString& programDir);

// Applies, in file-name order, every db/migrations/*.sql not yet recorded in
// schema_migrations, each in its own transaction with its record; returns how
// many were applied. Stations starting together wait for each other.
int RunMigrations(PgConnection& conn);
int RunMigrations(PgConnection& conn, const QString& root);

// True when the table produto has rows.
bool DatabaseHasData(PgConnection& conn);

// A database marked as a scratch copy for test runs, which may write test rows into it.
bool IsScratchDatabase(PgConnection& conn);
void MarkScratchDatabase(PgConnection& conn);
// The tables that hold more than the migrations wrote (a user, the company
// record filled in, a certificate, any row since), judged by content: a table
// the migrations seed is compared with the digest recorded with them while
// the database held nothing else, any other table must be empty. Empty for a
// database that holds only what the migrations write, however restored.
QStringList TablesWrittenBeyondMigrations(PgConnection& conn);
// For the unattended modes that write test rows (AMode: "--testar-telas",
// "--shot"): a scratch database passes; an empty one (only what the
// migrations write) gets the demo store and the mark; any other (a shop's,
// even one set up without products yet) raises Exception, naming ABanco and
// the tables, and nothing is written into it. Judged, filled and marked in
// one transaction.
void RequireScratchDatabase(PgConnection& conn, const QString& AMode, const QString& ABanco);

// Runs db/demo.sql in one transaction.
void LoadDemoData(PgConnection& conn);
void LoadDemoData(PgConnection& conn, const QString& root);
