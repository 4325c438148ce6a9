#pragma once

// Export of the store's data to the online sales service: people, products,
// stock movements, purchases, sales orders and point-of-sale sales, sent as
// JSON pages to the service's import API. Each run sends what changed since
// the last complete run (cursor "lojaflux"); a background thread runs it at
// start, every five minutes and when kicked. Back office only.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Exception.h"

class PgConnection;

LOJAFLUX_DECLARE_EXCEPTION(ELojaflux, Exception);

struct TLojafluxLote {
  QString Kind;  // the JSON "kind" of the batch
  QString Sql;   // the paging query: parameters :c (cursor) and :u (last id)
};

struct TLojafluxResultado {
  int Enviadas = 0;   // rows (documents, for purchases and sales) offered to the service
  int Recusadas = 0;  // rows the service reported as failed
  QString Erro;       // the first error the service reported, empty when none
};

// Polled while waiting for the service; true abandons the run (the cursor stays).
using LojafluxAbort = std::function<bool()>;

// The six batches in the order they are sent.
std::vector<TLojafluxLote> LojafluxBatches();

// One run without error recording. Does nothing (zero result, cursor
// untouched) unless the company has the export switched on with an address
// and a key. The connection must not be inside a transaction.
TLojafluxResultado ExportToLojaflux(PgConnection& conn, const LojafluxAbort& abort = {});

// One run that records any failure in the cursor's error and keeps the
// cursor; true when it ended without an exception.
bool RunLojafluxExport(PgConnection& conn, const LojafluxAbort& abort = {});

// Sends one page; returns the number of rows the service reports as failed
// and puts the first reported error in `error` ("kind: <json>").
int PostLojafluxImport(const QString& baseUrl, const QString& key, const QString& kind, const QByteArray& rowsJson,
                       QString& error, const LojafluxAbort& abort = {});

// The command-line export mode ("--sincronizar [loop]"): brings the schema up
// to date, then runs one export, or one every five minutes when the switch's
// value is "loop" in any letter case (then it never returns). The result is
// the exit code of the run: 0 on success, 1 on failure.
int RunLojafluxSyncMode(PgConnection& conn, const QString& switchValue);

// The background export thread. Starts at once; each run uses a connection of
// its own from the factory (the station's settings by default).
class TLojafluxThread {
 public:
  using ConnectionFactory = std::function<std::unique_ptr<PgConnection>()>;

  explicit TLojafluxThread(ConnectionFactory connect = {});
  // Terminates, wakes and waits for the thread.
  ~TLojafluxThread();
  TLojafluxThread(const TLojafluxThread&) = delete;
  TLojafluxThread& operator=(const TLojafluxThread&) = delete;

  // Asks for a run now; a kick during a run makes the next one follow at once.
  void Kick();
  // Asks the thread to end; a transfer under way is abandoned.
  void Terminate();
  void WaitFor();
  bool Terminated() const { return terminated_; }

  static constexpr int kIntervalMs = 300000;

 private:
  void Execute();

  ConnectionFactory connect_;
  std::mutex mutex_;
  std::condition_variable wakeCv_;
  bool wake_ = false;  // auto-reset: consumed by the wait that sees it
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

// The back office's one export thread.
void StartLojafluxThread();
void StopLojafluxThread();
void KickLojafluxThread();
