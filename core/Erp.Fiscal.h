#pragma once

// One interface for every fiscal document (NFC-e, NF-e, NFS-e), whichever back
// end issues it; callers get the company's issuer from NewFiscal.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "Exception.h"

class PgConnection;

LOJAFLUX_DECLARE_EXCEPTION(EErpFiscal, Exception);

struct TErpFiscalResult {
  bool Ok = false;
  int64_t DocumentoId = 0;
  QString Modelo;
  int Serie = 0;
  int Numero = 0;
  QString Chave;
  QString Status;
  QString Protocolo;
  QString Mensagem;
  QString PdfPath;
};

class IErpFiscal {
 public:
  virtual ~IErpFiscal() = default;
  virtual TErpFiscalResult EmitirNFCe(int64_t AVendaId) = 0;
  virtual TErpFiscalResult EmitirNFe(int APedidoVendaId) = 0;
  virtual TErpFiscalResult EmitirNFSe(int AOrdemServicoId) = 0;
  virtual TErpFiscalResult Cancelar(int64_t ADocumentoId, const QString& AJustificativa) = 0;
  virtual QString GerarPdf(int64_t ADocumentoId) = 0;
  virtual QString StatusServico() = 0;
  virtual int TransmitirContingencias() = 0;
};

// Makes an issuer that works on the given connection.
using TErpFiscalFactory = std::function<std::shared_ptr<IErpFiscal>(PgConnection&)>;

// Called once at start-up by each program (and by the test main), never later.
void RegisterLocalFiscal(TErpFiscalFactory factory);
void RegisterApiFiscal(TErpFiscalFactory factory);

// The issuer for the company's fiscal mode, read from the database at each call.
std::shared_ptr<IErpFiscal> NewFiscal(PgConnection& AConn);

// A product without an NCM (empty, or the field's default 00000000) goes on a
// note as 00000000, which is no code of the table: the screens ask for one
// before a note. "00" (no classification applies) is an NCM of its own.
bool NcmAusente(const QString& ANcm);
// The same test in SQL for the product alias given ("p" → a condition on p.ncm).
QString NcmAusenteSql(const QString& AAlias);

// The table an origin names ("venda", "pedido_venda", "ordem_servico");
// any other origin raises EErpFiscal.
QString FiscalOriginTable(const QString& origem);

// Holds the database-wide lock of one origin ("venda", id) or document
// ("documento_fiscal", id) while it lives: issuing and cancelling take it
// before they look at what exists, so that two stations acting on the same
// sale or note act one after the other. A lock held elsewhere is waited for
// at most WaitMs; then EErpFiscal. The lock is the session's, so a crashed
// holder releases it with its connection.
class TFiscalLock {
 public:
  TFiscalLock(PgConnection& AConn, const QString& AKind, int64_t AId);
  ~TFiscalLock();
  TFiscalLock(const TFiscalLock&) = delete;
  TFiscalLock& operator=(const TFiscalLock&) = delete;

  static int WaitMs;

 private:
  PgConnection& FConn;
  QString FKey;
};

// A sale of a point of sale that replicates (an id inside a till's range) has
// its NFC-e issued by that till, which retries on its own while the note is
// missing or pending. On any other database than the till's own (the store
// server's, where the back office works) issuing it is refused until the
// till's attempt settled: its note came up refused, or the sale left the
// till's retry window. Raises EErpFiscal with the reason.
void RequireTillSettled(PgConnection& AConn, int64_t AVendaId);
// Called under the order's TFiscalLock before its NF-e is built: raises
// EErpFiscal when the sales order was cancelled (a cancel holds the same lock,
// so none can slip in between this check and the note).
void RequirePedidoNaoCancelado(PgConnection& AConn, int64_t APedidoVendaId);
