#pragma once
// The fiscal documents the company issued ("documentos-fiscais"): NF-e, NFC-e
// and NFS-e filtered by model, status and period, each opened as PDF or XML or
// cancelled, and the tax authority's service status on demand. A note's
// change goes through the company's issuer; what it belongs to is cancelled
// with it (a till's sale here, an order through the order's own cancel).
// Main thread only.
#include <QString>
#include <cstdint>

#include "Money.h"
#include "Nimbo.Gestao.Base.h"

class PgConnection;

// What a fiscal document belongs to that still counts: a till's finalised
// sale, or a sales order not cancelled (0 when neither).
struct TNotaDono {
  int64_t VendaId = 0, PedidoId = 0;
  int Numero = 0;      // the sale's or the order's number
  int NotaNumero = 0;
  QString Status;      // the sale's or the order's status
};
TNotaDono DonoDaNota(PgConnection& AConn, int64_t AId);
// A till's finalised sale whose NFC-e was cancelled, cancelled in one
// transaction: its stock moves back ("pdv-cancelada"), its open receivables
// cancelled, status "cancelada", audit row "venda_cancelada". Raises when the
// sale is not finalised (any more), with nothing changed. What the customer
// paid (less the change) becomes a payable to him ("devolucao-venda"), as an
// order's cancel does; returns it.
Money CancelarVendaDaNota(PgConnection& AConn, int64_t AVendaId);
// What a till's sale brought in: its payments but store credit, less the
// change, and what of its store credit was paid since.
Money VendaRecebida(PgConnection& AConn, int64_t AVendaId);

class TDocumentosPage : public TErpGridPage {
 public:
  explicit TDocumentosPage(QWidget* AOwner);

  void AbrirPdf(int64_t AId);
  void VerXml(int64_t AId);
  // Asks the justification, then cancels through the issuer. What the note
  // belongs to goes with it: a till's sale is cancelled after its note; an
  // order's note is cancelled by the order's own cancel, after a confirmation.
  void Cancelar(int64_t AId);
  // The cancellation itself with an already typed justification.
  void CancelarCom(int64_t AId, const QString& AJustificativa);
  void StatusServico();

  // Where "Ver XML" writes the document: a folder private to this user and
  // process, so nobody else can plant or read the file.
  static QString XmlPath(int64_t AId);

  TUISelect* Modelo() const { return FModelo; }
  TUISelect* Status() const { return FStatus; }
  TUIInput* De() const { return FDe; }
  TUIInput* Ate() const { return FAte; }
  TUIStat* StatTotal() const { return FStatTotal; }
  TUIStat* StatAutorizadas() const { return FStatAutorizadas; }
  TUIStat* StatProblemas() const { return FStatProblemas; }
  // The text of the last service status shown.
  const QString& StatusText() const { return FStatusText; }

 protected:
  void BuildSql(QString& ASql) override;
  QVariantList Params() override;
  void AfterLoad(TErpRows& ARows) override;
  void OnAction(int64_t ARowId, int AActionIndex) override;

 private:
  void CancelarVenda(const TNotaDono& ADono);
  void CancelarPedido(const TNotaDono& ADono);

  TUISelect* FModelo = nullptr;
  TUISelect* FStatus = nullptr;
  TUIInput* FDe = nullptr;
  TUIInput* FAte = nullptr;
  TUIStat* FStatTotal = nullptr;
  TUIStat* FStatAutorizadas = nullptr;
  TUIStat* FStatProblemas = nullptr;
  QString FStatusText;
};

// Registers the page id "documentos-fiscais".
void RegisterFiscalPages();
