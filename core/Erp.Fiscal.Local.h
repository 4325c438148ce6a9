#pragma once

// The local fiscal issuer: builds NF-e and NFC-e from the database, signs them
// with the company's A1 certificate and sends them to the state authority, or
// simulates them offline; numbering, offline contingency and storage in
// documento_fiscal.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>

#include "Erp.Fiscal.h"
#include "Money.h"
#include "NfeDocument.h"
#include "NfseNacional.h"

class PgConnection;
class PgDataSet;
class Pkcs12Certificate;

struct TEmpresaFiscal {
  int64_t Id = 0;
  QString Cnpj, Ie, Im, Razao, Fantasia, Cep, Logradouro, Numero, Complemento, Bairro, Cidade;
  int CodMunicipio = 0;
  QString Uf, Fone, Email;
  int Crt = 1;
  QString Modo;
  int Ambiente = 2;
  QString CscId, CscToken, NfseProvedor;
  Money AliquotaIss;
  // The technical responsible (infRespTec) and the id of its CSRT; the CSRT
  // itself stays encrypted in the database until a note is signed.
  QString RespTecCnpj, RespTecContato, RespTecEmail, RespTecFone, CsrtId;

  bool Simulacao() const;
};

struct TFiscalCertInfo {
  QString Titular;
  QString Cnpj;
  QDate Validade;
  QDateTime ValidoDesde;  // the start of its validity
};

// What the issuer builds, signs and sends: one note with the settings it is
// handled with (the role the fiscal component pack played).
struct TNFeComponent {
  int Modelo = 65;
  QString Uf;
  int Ambiente = 2;  // 1 production, else homologation
  bool Simulacao = true;
  bool Offline = false;  // emission form: offline contingency
  QString CscId, CscToken;
  QString SchemaDir;
  QByteArray Pfx;
  QString PfxPassword;  // secret: never shown, logged or put in a message
  nfe::Note Note;
  QByteArray Xml;  // the XML as held after generating, signing or authorisation
};

// One RPS (the national standard's DPS) with the settings it is handled with.
struct TNFSeComponent {
  int Ambiente = 2;
  bool Simulacao = true;
  QByteArray Pfx;
  QString PfxPassword;  // secret: never shown, logged or put in a message
  nfse::Dps Rps;
  QByteArray Xml;  // RPS XML, or the NFS-e's once authorised
};

class TErpFiscalLocal : public IErpFiscal {
 public:
  // Loads the company's fiscal data (may raise). A build-only issuer
  // (ASoMontagem) always simulates: no certificate, CSC, schemas or network.
  TErpFiscalLocal(PgConnection& AConn, bool ASoMontagem, bool AContingencia);

  TErpFiscalResult EmitirNFCe(int64_t AVendaId) override;
  TErpFiscalResult EmitirNFe(int APedidoVendaId) override;
  TErpFiscalResult EmitirNFSe(int AOrdemServicoId) override;
  TErpFiscalResult Cancelar(int64_t ADocumentoId, const QString& AJustificativa) override;
  QString GerarPdf(int64_t ADocumentoId) override;
  QString StatusServico() override;
  int TransmitirContingencias() override;

  std::unique_ptr<TNFeComponent> MontarNFCe(int64_t AVendaId);
  std::unique_ptr<TNFeComponent> MontarNFe(int APedidoVendaId);
  std::unique_ptr<TNFSeComponent> MontarNFSe(int AOrdemServicoId);

  const TEmpresaFiscal& Empresa() const { return FEmp; }

  // Time-out of each exchange with the authority, in milliseconds.
  static int TimeoutMs;

 private:
  void LoadEmpresaFiscal();
  std::unique_ptr<TNFeComponent> NewAcbrNFe(int AModelo);
  std::unique_ptr<TNFSeComponent> NewAcbrNFSe();
  QString SaveRpsPdf(const TNFSeComponent& c, int numero, const QString& status, const QString& numeroNfse, const QString& chave);
  TErpFiscalResult CancelAtAuthority(const TErpFiscalResult& r, const QString& justificativa);
  void ApplyCertificate(TNFeComponent& c);
  void FillIdentification(nfe::Note& n, int AModelo);
  void FillEmitter(nfe::Note& n);
  void FillRespTec(nfe::Note& n);
  void FillCobranca(nfe::Note& n, int APedidoVendaId, const QString& numero);
  void FillItems(nfe::Note& n, PgDataSet& items, Money T, Money F, bool interstate);
  void FillTaxes(nfe::Note& n, nfe::Item& it, PgDataSet& rule, Money V);

  bool FindIssued(const QString& origem, int64_t origemId, TErpFiscalResult& r);
  bool ResolvePending(const QString& origem, int64_t origemId, TErpFiscalResult& r);
  bool ResolvePendingNfse(int64_t origemId, TErpFiscalResult& r);
  struct Reserva {
    int64_t Id = 0;
    int Serie = 0;
    int Numero = 0;
  };
  Reserva ReserveNumber(const QString& modelo, const QString& origem, int64_t origemId, const QString& destinatario, Money valor);
  bool ReuseStalePending(const QString& modelo, const QString& origem, int64_t origemId, const QString& destinatario, Money valor,
                         Reserva& res);
  TErpFiscalResult IssueBuilt(std::unique_ptr<TNFeComponent> c, const QString& modelo, const QString& origem, int64_t origemId);
  TErpFiscalResult TransmitNFe(TNFeComponent& c, const Reserva& res, const QString& origem, int64_t origemId);
  TErpFiscalResult SignOffline(TNFeComponent& c, const Reserva& res, const QString& origem, int64_t origemId,
                               const Pkcs12Certificate& cert);
  TErpFiscalResult Issued(TNFeComponent& c, int64_t id, const QString& status, const QString& protocolo,
                          const QString& mensagem, const QString& origem, int64_t origemId);
  void SaveEmission(int64_t id, const QString& status, const QString& chave, const QString& protocolo, const QString& mensagem,
                    const QByteArray& xml, const QString& origem, int64_t origemId);
  TErpFiscalResult RejectDocument(int64_t id, const QString& mensagem);
  TErpFiscalResult LoadResult(int64_t id);
  QString SaveDanfePdf(const nfe::Note& note, const QString& chave, const QString& modelo, const QString& status);
  void SetQrCode(TNFeComponent& c, const QString& digest);

  PgConnection& FConn;
  TEmpresaFiscal FEmp;
  bool FContingencia;
};

// Registers the local issuer's factory (program start-up and test main).
void InstallLocalFiscal();

std::shared_ptr<IErpFiscal> NewFiscalLocal(PgConnection& AConn, bool AContingencia);
std::unique_ptr<TNFeComponent> BuildNFCe(PgConnection& AConn, int64_t AVendaId);
std::unique_ptr<TNFeComponent> BuildNFe(PgConnection& AConn, int APedidoVendaId);
std::unique_ptr<TNFSeComponent> BuildNFSe(PgConnection& AConn, int AOrdemServicoId);

TFiscalCertInfo ReadCertificate(const QByteArray& pfx, const QString& password);
TFiscalCertInfo ImportCertificate(PgConnection& AConn, const QString& fileName, const QString& password);
bool CanIssueOfflineLocally(PgConnection& AConn);
// Keeps the CSRT a state gave the technical responsible, encrypted under the
// station key (made when missing, as for the certificate); empty removes it.
void SaveCsrt(PgConnection& AConn, const QString& csrt);

// The folder "documentos/<sub>" beside the station file, created when missing;
// both folders are the station user's only.
QString DocumentFolder(const QString& sub);
// Writes a document there, readable by the station user only (EErpFiscal on failure).
void SaveDocumentFile(const QString& path, const QByteArray& bytes);
