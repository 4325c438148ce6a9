#pragma once

// The fiscal issuer that hands documents to a fiscal API service as JSON over
// HTTP. The local issuer builds each document; this one translates, posts,
// stores the answer in documento_fiscal and downloads XML and PDF. Documents
// it did not issue go to the local issuer.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>

#include "Erp.Fiscal.h"
#include "Money.h"

class PgConnection;
struct TNFeComponent;
struct TNFSeComponent;

// The fiscal API cannot be reached. RequestSent() is false only when the
// request provably never reached it (no connection, connect time-out, TLS
// handshake).
class EApiForaDoAr : public Exception {
 public:
  EApiForaDoAr(QString message, bool requestSent) : Exception(std::move(message)), sent_(requestSent) {}
  QString ClassName() const override { return QStringLiteral("EApiForaDoAr"); }
  bool RequestSent() const { return sent_; }

 private:
  bool sent_;
};

struct TApiResposta {
  int Status = 0;
  QByteArray Corpo;
};

class TErpFiscalApi : public IErpFiscal {
 public:
  explicit TErpFiscalApi(PgConnection& AConn);

  TErpFiscalResult EmitirNFCe(int64_t AVendaId) override;
  TErpFiscalResult EmitirNFe(int APedidoVendaId) override;
  TErpFiscalResult EmitirNFSe(int AOrdemServicoId) override;
  TErpFiscalResult Cancelar(int64_t ADocumentoId, const QString& AJustificativa) override;
  QString GerarPdf(int64_t ADocumentoId) override;
  QString StatusServico() override;
  int TransmitirContingencias() override;

  // Connect time-out and longest silence of each request, in milliseconds.
  static int TimeoutMs;

  // The JSON the service receives for a built document (envelope included).
  QJsonObject NFeToJson(const TNFeComponent& c, const QString& referencia);
  QJsonObject NFSeToJson(const TNFSeComponent& c, const QString& referencia);

 private:
  QString ApiUrl(const QString& kind, const QString& path) const;
  TApiResposta ApiRequest(const QByteArray& method, const QString& url, const QJsonObject* body);
  int EnsureApiCompany();
  QJsonObject ApiEnvelope(const QString& referencia);
  TErpFiscalResult PostApiDocument(const QString& kind, const QString& origem, int64_t origemId, const QJsonObject& doc,
                                   const QString& destinatario, Money valor);
  int64_t IngestApiDocument(const QString& kind, const QString& origem, int64_t origemId, const QJsonObject& answer,
                            const QString& destinatario, Money valor);
  TErpFiscalResult LoadResult(int64_t id);
  bool FindIssued(const QString& origem, int64_t origemId, TErpFiscalResult& r);

  PgConnection& FConn;
  QString FUrlNFe, FUrlNFSe, FToken;
  int FAmbiente = 2;
  bool FSimular = false;
  int FEmpresaApiId = 0;
  bool FPostingDocument = false;  // the document's own POST is under way
};

// The NFS-e base address: the configured one, or the NF-e one with its first
// ":9200" turned into ":9201"; trailing "/" removed from both.
QString ApiNfseBase(const QString& urlNfe, const QString& urlNfse);

// Registers the API issuer's factory (program start-up and test main).
void InstallApiFiscal();
