#pragma once

#include <QString>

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
// For the unattended modes that write test rows (AMode: "--testar-telas",
// "--shot"): a scratch database passes; an empty one gets the demo store and
// the mark; a database with data (a shop's) raises Exception, naming ABanco,
// and nothing is written into it.
void RequireScratchDatabase(PgConnection& conn, const QString& AMode, const QString& ABanco);

// Runs db/demo.sql in one transaction.
void LoadDemoData(PgConnection& conn);
void LoadDemoData(PgConnection& conn, const QString& root);
