#pragma once

// Named cursors and consistent snapshots for features that copy changed rows
// elsewhere in repeated runs. Every copied table carries a sync_xid (xid8)
// stamped by the database with the writing transaction; a run reads the rows
// whose sync_xid is at least the stored cursor, inside a snapshot whose lowest
// active transaction becomes the next cursor. Each routine works on the
// connection it is given, on whichever thread owns it.

#include <QString>

class PgConnection;

// The stored cursor, "0" when there is none yet (read everything).
QString ReadSyncCursor(PgConnection& conn, const QString& name);

// Stores the cursor and the run's error text; an empty error clears the stored one.
void SaveSyncCursor(PgConnection& conn, const QString& name, const QString& xid, const QString& error);

// Starts a repeatable-read transaction and returns the lowest transaction id
// still running in its snapshot: the next run's cursor. The connection must
// not be inside a transaction.
QString BeginSyncSnapshot(PgConnection& conn);

// Ends the snapshot by rolling its transaction back.
void EndSyncSnapshot(PgConnection& conn);
