#pragma once

// The state tax authorities' NF-e 4.00 web services (SOAP 1.2 over HTTPS with
// the company's client certificate) and the NFC-e consultation addresses and
// QR-code text. Addresses are data (per state, environment and model); a
// process-wide override points every service at one address (a local test
// endpoint, a proxy).

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

#include "Exception.h"
#include "Money.h"
#include "NfeDocument.h"

class Pkcs12Certificate;

LOJAFLUX_DECLARE_EXCEPTION(ESefazConfig, Exception);

// A failure below the authority's answer. Sent() tells whether the request may
// have reached the authority (a time-out or a lost reply after sending) or
// certainly did not (name resolution, refused connection, TLS handshake).
class ESefazTransport : public Exception {
 public:
  ESefazTransport(QString message, bool sent) : Exception(std::move(message)), sent_(sent) {}
  QString ClassName() const override { return QStringLiteral("ESefazTransport"); }
  bool Sent() const { return sent_; }

 private:
  bool sent_;
};

enum class SefazService { Autorizacao, ConsultaProtocolo, StatusServico, RecepcaoEvento };

// The address of a service for a state ("SP"), environment (1 production,
// else homologation) and model (55, 65); with contingencySvc, the state's
// contingency service (SVC-AN or SVC-RS, NF-e only). Raises ESefazConfig when
// unknown.
QString SefazEndpoint(const QString& uf, int tpAmb, int model, SefazService service, bool contingencySvc = false);
// Every service at `baseUrl` + "/" + the service name; empty restores the table.
void SetSefazEndpointOverride(const QString& baseUrl);

// NFC-e: the QR-code address and the consultation address printed on the DANFE.
QString NfceQrCodeUrl(const QString& uf, int tpAmb);
QString NfceConsultUrl(const QString& uf, int tpAmb);

struct NfceQrInput {
  QString chave;
  int tpAmb = 2;
  QString cscId;  // written without leading zeros
  QString csc;
  // Offline contingency only (tpEmis 9):
  bool offline = false;
  QDateTime dhEmi;
  Money vNF;
  QString digestValue;  // DigestValue text of the signature
};
// QR code version 2 text: address "?p=" parameters and the SHA-1 hash with the CSC.
QString NfceQrCodeText(const QString& qrUrl, const NfceQrInput& in);

struct SefazReply {
  int cStat = 0;  // the batch's or service's status
  QString xMotivo;
  std::optional<nfe::Protocol> prot;  // the note's protocol, when there is one
  // An event batch's answer (retEvento): the event's own status and protocol.
  int eventStat = 0;
  QString eventMotivo, eventProt;
  QByteArray body;
};

// A signed NF-e/NFC-e cancellation event (110111, sequence 1) for the key,
// inside its envEvento batch.
struct CancelEventInput {
  QString chave, cnpj, nProt, xJust;
  int tpAmb = 2;
  QDateTime dhEvento;
};
QByteArray SignedCancelEvent(const CancelEventInput& in, const Pkcs12Certificate& cert);

class SefazClient {
 public:
  // `cert` may be null (plain HTTP to a loopback address in tests); the
  // time-out covers connect and the whole exchange.
  SefazClient(QString uf, int tpAmb, int model, const Pkcs12Certificate* cert, int timeoutMs);

  // NFeAutorizacao4, synchronous batch of one signed note.
  SefazReply Authorize(const QByteArray& signedNfe, qint64 idLote);
  // NFeConsultaProtocolo4 for a key.
  SefazReply Consult(const QString& chave);
  // NFeStatusServico4.
  SefazReply Status();
  // NFeRecepcaoEvento4 with an envEvento batch.
  SefazReply Event(const QByteArray& signedEnvEvento);

 private:
  QByteArray Post(SefazService service, const QByteArray& action, const QByteArray& body);
  QString uf_;
  int tpAmb_, model_;
  const Pkcs12Certificate* cert_;
  int timeoutMs_;
};

// Reads a SOAP answer: the first cStat/xMotivo of the answer element and the
// protNFe when present. Raises ESefazTransport(sent=true) for a SOAP fault or
// a body without status.
SefazReply ParseSefazReply(const QByteArray& body);
