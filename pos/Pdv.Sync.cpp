/*
 * Exchanges rows between the till's database and the store server, first in a bootstrap and then
 * in repeated cycles on a thread. Each exchange pushes the till's rows before it pulls the
 * server's, then takes the counts of refused and waiting rows from the local database, so they can
 * be told without a server. Server failures end inside the cycle as an error text, while local
 * ones drop the local connection for the next cycle to reopen. Results reach the window through
 * one status record, written by small setters and read as a copy, all under the same lock.
 */
#include "Pdv.Sync.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.h"
#include "Erp.Sync.Pdv.h"
#include "PgConnection.h"
#include "UI.Locale.h"

namespace {

// Namespace-scope, so that they outlive the finaliser below that stops the thread.
std::mutex g_statusLock;
TPdvSyncStatus g_status;
std::mutex& StatusLock() { return g_statusLock; }
TPdvSyncStatus& StatusRecord() { return g_status; }

QString MessageOf(const std::exception& e) { return UserErrorText(e); }

// Counted from the end of a cycle: one that takes 5 s makes the starts about 20 s apart.
constexpr auto kPeriod = std::chrono::milliseconds(15000);

bool ConnectionLost(const std::exception& e) {
  const auto* x = dynamic_cast<const EDbEngine*>(&e);
  return x && x->GetKind() == EDbEngine::Kind::ConnectionLost;
}

// The store server as the thread uses it: a lock held there delays a cycle a
// minute at most, then the cycle fails and the next one tries again.
std::unique_ptr<PgConnection> NewThreadServerConnection() {
  // SET lasts for the session, so once per connection is enough; a reconnect passes through here
  // again.
  auto c = NewServerConnection();
  c->Exec(QStringLiteral("set lock_timeout = '60s'"));
  return c;
}

void PublishParked(PgConnection& local) {
  QString reason;
  const int n = CountSyncParked(local, &reason);
  PdvSyncSetRecusados(n, reason);
  const int fora = CountSyncLeftOut(local, &reason);
  PdvSyncSetNaoRecebidos(fora, reason);
}

// The connections belong to the running thread and are touched from outside just by the
// destructor, after the join. The wake flags are shared with the callers under FWakeLock, and
// FVolta is atomic because other threads read it.
class TPdvSyncThread {
 public:
  // The thread starts in the body, not in the initialiser list: FThread is declared before the
  // lock, flags and connections that Execute uses, and by now these are built.
  TPdvSyncThread(int pdv, int serie) : FPdv(pdv), FSerie(serie) { FThread = std::thread([this] { Execute(); }); }
  ~TPdvSyncThread() {
    Terminate();
    if (FThread.joinable()) FThread.join();
    FSrv.reset();
    FLocal.reset();
  }

  void Terminate() {
    // Without the lock the flag could change between the waiter's test and its sleep, and the
    // notice would be lost for a whole period.
    std::lock_guard<std::mutex> g(FWakeLock);
    FTerminated = true;
    FWake.notify_all();
  }
  void Kick() {
    std::lock_guard<std::mutex> g(FWakeLock);
    FWakeSet = true;
    FWake.notify_all();
  }
  void WaitFor() {
    if (FThread.joinable()) FThread.join();
  }
  int Voltas() const { return FVolta.load(); }

 private:
  bool Terminated() {
    std::lock_guard<std::mutex> g(FWakeLock);
    return FTerminated;
  }

  void Execute() {
    pthread_setname_np(pthread_self(), "PdvSync");
    while (!Terminated()) {
      try {
        SyncRound();
        FiscalRound();
        // Counts cycles that ran through both rounds. SyncRound keeps server errors to itself, so
        // a cycle without a server counts too.
        ++FVolta;
      } catch (const std::exception& e) {
        // What arrives here was not absorbed as a server failure, so the local connection is given
        // up and opened anew next cycle. The -1 leaves the last known count of waiting sales in
        // place.
        FLocal.reset();
        PdvSyncSetStatus(false, -1, MessageOf(e));
      } catch (...) {
        FLocal.reset();
        PdvSyncSetStatus(false, -1, QStringLiteral("Erro desconhecido na sincronização."));
      }
      // Auto-reset event: kicks during the cycle give one more cycle at once.
      std::unique_lock<std::mutex> g(FWakeLock);
      // Returns at once when a kick came during the cycle, since the flag is still set; the
      // predicate also ignores spurious wake-ups.
      FWake.wait_for(g, kPeriod, [this] { return FWakeSet || FTerminated; });
      FWakeSet = false;
    }
  }

  void SyncRound() {
    if (FLocal && !FLocal->IsConnected()) FLocal.reset();
    if (!FLocal) FLocal = NewConfiguredConnection();
    QString erro;
    try {
      if (FSrv && !FSrv->IsConnected()) FSrv.reset();
      if (!FSrv) FSrv = NewThreadServerConnection();
      // A push the server refuses never holds back the pull: prices and
      // registrations keep coming down.
      try {
        TSyncReenvio reenvio;
        SyncUp(*FLocal, *FSrv, FPdv, &reenvio, FSerie);
        PdvSyncSetReenviadas(reenvio.Recente ? reenvio.Vendas : -1);
      } catch (const std::exception& e) {
        // A lost connection goes to the outer handler, as a pull would fail as well. Other push
        // errors are noted and the pull still runs.
        if (ConnectionLost(e) || !FSrv->IsConnected()) throw;
        erro = MessageOf(e);
      }
      SyncDown(*FSrv, *FLocal, FPdv);
    } catch (const std::exception& e) {
      // The server is gone: selling goes on locally and the next cycle
      // reconnects and repeats the batch.
      FSrv.reset();
      // When both directions fail, the push error is the one shown.
      if (erro.isEmpty()) erro = MessageOf(e);
    }
    PublishParked(*FLocal);
    // Online means that no error was noted, so a failed push gives false even if the pull went
    // through.
    PdvSyncSetStatus(erro.isEmpty(), CountSyncPending(*FLocal, FPdv), erro);
  }

  void FiscalRound() {
    int notas;
    try {
      // The counter is read before this cycle adds to it, so 0, 4, 8 retry: the first cycle does,
      // then every fourth. A cycle that fails leaves the counter alone and the retry comes round
      // again.
      notas = RetryNfce(*FLocal, FPdv, FVolta.load() % 4 == 0);
    } catch (const std::exception&) {
      // The retry failed, but the count is still wanted. If this throws too, Execute handles it.
      notas = RetryNfce(*FLocal, FPdv, false);
    }
    PdvSyncSetNotas(notas);
  }

  const int FPdv;
  const int FSerie;  // the station's NFC-e series, claimed again if the server lost it
  std::thread FThread;
  std::mutex FWakeLock;
  std::condition_variable FWake;
  bool FWakeSet = false;
  bool FTerminated = false;
  std::unique_ptr<PgConnection> FLocal;
  std::unique_ptr<PgConnection> FSrv;
  std::atomic<int> FVolta{0};
};

// Owned by the start-up code through the calls below; main thread only.
std::unique_ptr<TPdvSyncThread> g_thread;
std::unique_ptr<TPdvSyncThread>& ThreadSlot() { return g_thread; }

// Stops a thread left running when the program ends without stopping it.
struct TPdvSyncFinalizer {
  ~TPdvSyncFinalizer() { PdvSyncStopThread(); }
};
// Must stay declared after g_thread and the status record: statics of one file are destroyed in
// reverse order, so the thread is stopped while both still exist.
TPdvSyncFinalizer g_finalizer;

}  // namespace

TPdvSyncStatus PdvSyncStatus() {
  std::lock_guard<std::mutex> g(StatusLock());
  return StatusRecord();
}

void PdvSyncSetStatus(bool online, int pendentes, const QString& erro) {
  std::lock_guard<std::mutex> g(StatusLock());
  TPdvSyncStatus& s = StatusRecord();
  s.Online = online;
  if (pendentes >= 0) s.Pendentes = pendentes;
  s.Erro = erro;
  // Left alone on a failure, so it keeps the time of the last good exchange.
  if (online) s.Ultima = QDateTime::currentDateTime();
}

void PdvSyncSetNotas(int count) {
  std::lock_guard<std::mutex> g(StatusLock());
  StatusRecord().NotasPendentes = count;
}

void PdvSyncSetRecusados(int count, const QString& reason) {
  // Count and reason change under one lock, so a reader does not get one without the other.
  std::lock_guard<std::mutex> g(StatusLock());
  StatusRecord().Recusados = count;
  StatusRecord().Recusa = reason;
}

void PdvSyncSetNaoRecebidos(int count, const QString& reason) {
  std::lock_guard<std::mutex> g(StatusLock());
  StatusRecord().NaoRecebidos = count;
  StatusRecord().NaoRecebido = reason;
}

void PdvSyncSetReenviadas(int vendas) {
  std::lock_guard<std::mutex> g(StatusLock());
  StatusRecord().Reenviadas = vendas;
}

void PdvSyncSetAtiva(bool ativa) {
  std::lock_guard<std::mutex> g(StatusLock());
  StatusRecord().Ativa = ativa;
}

// Builds the line from left to right, leaving out what is zero. Till 3, active and online with 2
// sales waiting, gives "PDV 3 · operador · servidor ok · 2 a enviar" and no alert, because waiting
// sales alone do not raise it.
QString PdvSyncStationLine(int pdv, const TPdvSyncStatus& s, bool& alert) {
  QString line = QStringLiteral("PDV %1 · operador").arg(pdv);
  alert = false;
  if (!s.Ativa) return line;
  line += s.Online ? QStringLiteral(" · servidor ok") : QStringLiteral(" · sem servidor");
  if (s.Pendentes > 0) line += QStringLiteral(" · %1 a enviar").arg(s.Pendentes);
  if (s.NotasPendentes > 0)
    line += QStringLiteral(" · ") + UICount(s.NotasPendentes, QStringLiteral("NFC-e pendente"), QStringLiteral("NFC-e pendentes"));
  if (s.Recusados > 0)
    line += QStringLiteral(" · ") + UICount(s.Recusados, QStringLiteral("recusado pelo servidor"), QStringLiteral("recusados pelo servidor"));
  if (s.NaoRecebidos > 0)
    line += QStringLiteral(" · ") + UICount(s.NaoRecebidos, QStringLiteral("registro não recebido"), QStringLiteral("registros não recebidos"));
  // The server went back to a backup and got this till's rows again.
  if (s.Reenviadas == 0) line += QStringLiteral(" · servidor restaurado: dados reenviados");
  if (s.Reenviadas > 0)
    line += QStringLiteral(" · servidor restaurado: ") +
            UICount(s.Reenviadas, QStringLiteral("venda reenviada"), QStringLiteral("vendas reenviadas"));
  alert = !s.Online || s.Recusados > 0 || s.NaoRecebidos > 0;
  return line;
}

int PdvSyncStartWaitMs = 30000;

void PdvSyncInit() { PdvSyncInit(SharedConnection(), {}); }

void PdvSyncInit(PgConnection& local, const TSyncProgress& progress) {
  // Set before anything can fail: PdvSyncStartThread does nothing without it, and an offline start
  // needs the thread to catch up.
  PdvSyncSetAtiva(true);
  const TErpConfig& cfg = ErpConfig();
  SyncIdBase(cfg.PdvNumero);  // a number whose range does not fit stops here
  // Read before the exchange, so that a first pull broken off midway still counts as a first start
  // below.
  const bool known = HasSyncDownCursor(local);
  try {
    std::unique_ptr<PgConnection> srv = NewServerConnection();
    // A server that holds a lock or stalls delays the start a bounded time.
    srv->Exec(QStringLiteral("select set_config('statement_timeout', :t, false), set_config('lock_timeout', :t2, false)"),
              {QStringLiteral("%1ms").arg(PdvSyncStartWaitMs), QStringLiteral("%1ms").arg(PdvSyncStartWaitMs)});
    FixSyncSequences(local, srv.get(), cfg.PdvNumero, cfg.PdvSerieNfce);
    TSyncReenvio reenvio;
    SyncUp(local, *srv, cfg.PdvNumero, &reenvio, cfg.PdvSerieNfce);
    PdvSyncSetReenviadas(reenvio.Recente ? reenvio.Vendas : -1);
    SyncDown(*srv, local, cfg.PdvNumero, progress);
  } catch (const EErpSyncConflito&) {
    // Kept apart from the general handler, where a till known from before would go on offline in
    // spite of the conflict.
    throw;
  } catch (const std::exception& e) {
    if (!known)
      throw EErpSync(QStringLiteral("A primeira abertura deste caixa precisa do servidor da loja para trazer produtos, "
                                    "usuários e configuração.\r\n\r\n") +
                     MessageOf(e));
    // Sold here before: the till goes on offline and the thread catches up.
    FixSyncSequences(local, nullptr, cfg.PdvNumero, cfg.PdvSerieNfce);
    PublishParked(local);
    PdvSyncSetStatus(false, CountSyncPending(local, cfg.PdvNumero), MessageOf(e));
    return;
  }
  PublishParked(local);
  PdvSyncSetStatus(true, CountSyncPending(local, cfg.PdvNumero), {});
}

void PdvSyncStartThread() {
  if (!PdvSyncStatus().Ativa || ThreadSlot()) return;
  ThreadSlot() = std::make_unique<TPdvSyncThread>(ErpConfig().PdvNumero, ErpConfig().PdvSerieNfce);
}

// Does nothing on an empty slot, so the finaliser can call it after an ordinary stop. The slot is
// emptied after the wait, when the destructor finds nothing left to join.
void PdvSyncStopThread() {
  auto& t = ThreadSlot();
  if (!t) return;
  t->Terminate();
  t->Kick();
  t->WaitFor();
  t.reset();
}

void PdvSyncKick() {
  if (auto& t = ThreadSlot()) t->Kick();
}

int PdvSyncVoltas() {
  const auto& t = ThreadSlot();
  return t ? t->Voltas() : 0;
}

int RetryNfce(PgConnection& local, int pdv, bool retry) {
  const int64_t base = SyncIdBase(pdv);
  // Ids run from base up to, but not including, base + SyncIdRange, which keeps to this till's
  // sales. A sale with no document or with nothing but 'pendente' ones qualifies; one document in
  // another state takes it out.
  const QString pendentes =
      QStringLiteral("from venda v where v.status = 'finalizada' and v.id >= %1 and v.id < %2 "
                     "and v.finalizada_em < now() - interval '2 minutes' and v.finalizada_em > now() - interval '3 days' "
                     "and not exists (select 1 from documento_fiscal d where d.origem = 'venda' and d.origem_id = v.id "
                     "and d.status <> 'pendente')")
          .arg(base)
          .arg(base + SyncIdRange);
  if (retry) {
    auto fiscal = NewFiscal(local);
    fiscal->TransmitirContingencias();
    auto ds = local.Open(QStringLiteral("select v.id ") + pendentes + QStringLiteral(" order by v.id limit 20"));
    for (; !ds->Eof(); ds->Next())
      if (!fiscal->EmitirNFCe(ds->Fields(0).AsLargeInt()).Ok) break;
  }
  // Counted after the retry, so what was just settled is no longer included. The contingency part
  // has no limit of id or age.
  return int(VariantToInt64(local.Scalar(QStringLiteral("select (select count(*) ") + pendentes +
                                         QStringLiteral(") + (select count(*) from documento_fiscal where modelo = '65' "
                                                        "and status = 'contingencia')")),
                            0));
}
