#pragma once

// The national standard NFS-e: the DPS (the service provider's declaration
// that the national environment turns into an NFS-e), its XML, the
// cancellation event, the REST exchange with the national service (client
// certificate, XML gzipped and in base 64 inside JSON) and a DANFSE PDF.
// Knows nothing of the business: callers fill the DPS.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <vector>

#include "Exception.h"
#include "Money.h"

class Pkcs12Certificate;

LOJAFLUX_DECLARE_EXCEPTION(ENfseXml, Exception);

namespace nfse {

inline constexpr const char* kNamespace = "http://www.sped.fazenda.gov.br/nfse";

struct Party {
  QString doc;  // CNPJ (14) or CPF (11) digits
  QString im, nome, fantasia;
  QString xLgr, nro, xCpl, xBairro;
  QString cMun;  // IBGE code as text
  QString xMun, UF, CEP, fone, email;
};

struct Dps {
  int tpAmb = 2;
  QDateTime dhEmi;
  QString verAplic;
  QString serie;
  int nDPS = 0;
  QDate dCompet;
  QString cLocEmi;
  Party prest, toma;
  bool simplesNacional = false;
  QString itemListaServico;  // LC 116 item as stored ("14.01")
  QString cTribMun;          // the municipality's own three-digit code; empty leaves it out
  QString cTribNac;          // item, subitem and national breakdown: six digits
  QString xDescServ;
  QString cLocPrestacao;
  Money vServ, vDescIncond, vBC, pAliq, vISSQN, vLiq;
  bool issRetido = false;
};

// "DPS" + municipality (7) + kind of registration (1 CPF, 2 CNPJ) + its
// digits (14) + series (5) + number (15).
QString DpsId(const Dps& d);
QByteArray WriteDps(const Dps& d);
// Reads a DPS, or the DPS inside an NFS-e document.
Dps ReadDps(const QByteArray& xml);

// What the national NFS-e document says about itself.
struct NfseInfo {
  QString chave;   // 50-digit access key
  QString nNFSe;   // the NFS-e number
  QString nDFSe;   // number of the document at the national environment
  QString cStat;
};
NfseInfo ReadNfseInfo(const QByteArray& nfseXml);

// The cancellation event (101101) for the key, unsigned.
struct CancelEvent {
  QString chave, cnpjAutor, xMotivo, verAplic;
  int cMotivo = 1;
  int tpAmb = 2;
  QDateTime dhEvento;
};
QByteArray WriteCancelEvent(const CancelEvent& e);

// The national schema package's folder beside the program.
QString SchemaDir();
// Validates a DPS (DPS_v1.00.xsd) or a cancellation event (pedRegEvento_v1.00.xsd)
// against the package in `schemaDir`; raises ENfseXml naming the first field the
// schema refuses, in Portuguese. A missing package raises too.
void ValidateDps(const QByteArray& xml, const QString& schemaDir);
void ValidateEvent(const QByteArray& xml, const QString& schemaDir);

QByteArray GzipBase64(const QByteArray& data);
QByteArray GunzipBase64(const QByteArray& b64);

// The national service's answer: success with the NFS-e, or its errors.
struct Reply {
  int httpStatus = 0;
  bool ok = false;
  QString chave;
  QByteArray nfseXml;  // the NFS-e document (emission) or the event (cancellation)
  struct Error {
    QString codigo, descricao;
  };
  std::vector<Error> erros;
};

// Every request of the national service goes to `baseUrl` (tests, proxies);
// empty restores the official addresses.
void SetEndpointOverride(const QString& baseUrl);
QString Endpoint(int tpAmb);

class NationalClient {
 public:
  // `cert` may be null only for plain HTTP to this machine (tests).
  NationalClient(int tpAmb, const Pkcs12Certificate* cert, int timeoutMs);
  // POST /nfse with the signed DPS.
  Reply Emit(const QByteArray& signedDps);
  // POST /nfse/{chave}/eventos with the signed cancellation event.
  Reply Cancel(const QString& chave, const QByteArray& signedEvent);
  // The NFS-e made from a DPS, when the service has one (GET /dps/{id}, then
  // GET /nfse/{chave}); not ok with status 404 when it has none.
  Reply Find(const QString& dpsId);

 private:
  Reply Post(const QString& path, const QByteArray& jsonBody);
  Reply Send(const QByteArray& method, const QString& path, const QByteArray& jsonBody);
  int tpAmb_;
  const Pkcs12Certificate* cert_;
  int timeoutMs_;
};

struct DanfseOptions {
  QString systemName;
  QString notice;  // a line in evidence (simulation); empty for none
  QString numeroNfse, chave;
};
// DANFSE (A4) of a DPS as PDF bytes.
QByteArray DanfsePdf(const Dps& d, const DanfseOptions& options);

}  // namespace nfse
