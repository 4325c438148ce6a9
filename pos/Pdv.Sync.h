#pragma once

// The point of sale's replication with the store server: the bootstrap at
// start-up (main thread, shared connection) and the background thread
// "PdvSync", which exchanges rows every 15 seconds or at once when kicked,
// and every fourth cycle also sends offline NFC-e and issues missing ones.
// The thread has its own two connections; it shares only the status record,
// under a lock, with the main window.
//
// Start-up: PdvSyncInit() when ErpConfig().Sincroniza() (it raises with the
// message to show), then PdvSyncStartThread() before the message loop and
// PdvSyncStopThread() after it. PdvSyncKick() after each finished sale.

#include <QDateTime>
#include <QString>

#include "Erp.Sync.Pdv.h"

class PgConnection;

struct TPdvSyncStatus {
  bool Ativa = false;      // configured and bootstrapped
  bool Online = false;     // the last exchange succeeded
  int Pendentes = 0;       // finished sales not yet pushed
  int NotasPendentes = 0;  // sales waiting for their NFC-e plus NFC-e in contingency
  QString Erro;            // last failure, empty after a success
  QDateTime Ultima;        // last successful exchange
  int Recusados = 0;       // rows the server refused, kept on the till and sent again
  QString Recusa;          // the first refused row's reason
  int NaoRecebidos = 0;    // rows of the server this till's database refused, left out and tried again
  QString NaoRecebido;     // the first one's reason
  int Reenviadas = -1;     // sales sent again to a server found restored in the last day; -1 none
};

// The header's station line: "PDV 3 · operador" (the number written as the
// dialogs and the back office write it), then with replication the server
// state, the rows waiting to go up, the NFC-e pending and a server found
// restored (and caught up again); `alert` is set when the line must stand out
// (offline, or rows refused either way).
QString PdvSyncStationLine(int pdv, const TPdvSyncStatus& s, bool& alert);

// Start-up bootstrap on the shared connection. After a first start any
// failure of the server (unreachable, lost midway, a lock held longer than
// PdvSyncStartWaitMs) leaves the till selling offline with the error in the
// status; it raises only on a first start without the server and when the
// server refuses this station's number or series (EErpSyncConflito).
void PdvSyncInit();
// The same on the given local connection, on any thread, telling the pull's
// progress (see SyncDown).
void PdvSyncInit(PgConnection& local, const TSyncProgress& progress);
extern int PdvSyncStartWaitMs;
// Starts the thread when replication is active and none runs.
void PdvSyncStartThread();
// Stops the thread, waiting for a running cycle to finish; no cycle starts after it.
void PdvSyncStopThread();
// Runs a cycle at once (several kicks during a cycle make one more cycle).
void PdvSyncKick();

TPdvSyncStatus PdvSyncStatus();
// pendentes -1 keeps the old count.
void PdvSyncSetStatus(bool online, int pendentes, const QString& erro);
void PdvSyncSetNotas(int count);
void PdvSyncSetRecusados(int count, const QString& reason);
void PdvSyncSetNaoRecebidos(int count, const QString& reason);
// -1: no restored server to tell of.
void PdvSyncSetReenviadas(int vendas);
// Marks replication active or not, as the bootstrap does (for the start-up and its tests).
void PdvSyncSetAtiva(bool ativa);

// Sales of this point of sale finished between 2 minutes and 3 days ago with
// no settled fiscal document; with `retry`, sends contingency NFC-e and issues
// up to 20 of them (lowest ids first, stopping at the first failure). Returns
// those sales plus the NFC-e still in contingency.
int RetryNfce(PgConnection& local, int pdv, bool retry);

// Completed cycles of the running thread (0 when none runs).
int PdvSyncVoltas();
