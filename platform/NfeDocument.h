#pragma once

// NF-e / NFC-e layout 4.00: an in-memory note, its XML writer and reader, the
// access key and the text rules of the layout. Knows nothing of the business:
// callers fill the note, this unit only speaks the format.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "Exception.h"
#include "Money.h"

LOJAFLUX_DECLARE_EXCEPTION(ENfeXml, Exception);

namespace nfe {

inline constexpr const char* kNamespace = "http://www.portalfiscal.inf.br/nfe";

struct Address {
  QString xLgr, nro, xCpl, xBairro;
  int cMun = 0;
  QString xMun, UF;
  int CEP = 0;
  int cPais = 1058;
  QString xPais = QStringLiteral("BRASIL");
  QString fone;
};

struct Ide {
  int cUF = 0;
  QString cNF;  // 8 digits; made by NewCodigoNumerico when empty
  QString natOp;
  int mod = 65;
  int serie = 0;
  int nNF = 0;
  QDateTime dhEmi;
  QDateTime dhSaiEnt;  // NF-e only; invalid = absent
  int tpNF = 1;
  int idDest = 1;
  int cMunFG = 0;
  int tpImp = 4;
  int tpEmis = 1;
  int tpAmb = 2;
  int finNFe = 1;
  int indFinal = 1;
  int indPres = 1;
  int procEmi = 0;
  QString verProc;
  QDateTime dhCont;  // contingency only
  QString xJust;
};

struct Emit {
  QString CNPJ, xNome, xFant;
  Address ender;
  QString IE, IM;
  int CRT = 1;
};

struct Dest {
  bool present = false;
  QString CNPJ, CPF, xNome;
  bool hasAddress = false;
  Address ender;
  int indIEDest = 9;
  QString IE, email;
};

struct Icms {
  int orig = 0;
  QString CST;    // regime normal
  QString CSOSN;  // Simples Nacional
  std::optional<int> modBC;
  std::optional<Money> vBC, pRedBC, pICMS, vICMS;
  std::optional<Money> vBCFCP, pFCP, vFCP;
  std::optional<Money> vICMSDeson;
  std::optional<int> motDesICMS;
  std::optional<Money> pRedBCEfet, vBCEfet, pICMSEfet, vICMSEfet;
};

struct PisCofins {
  QString CST;
  std::optional<Money> vBC, p, v;
};

struct IbsCbsRate {
  Money p;
  std::optional<Money> pRedAliq, pAliqEfet;  // the reduction group, when there is one
  Money v;
};

struct IbsCbs {
  bool present = false;
  bool group = true;  // gIBSCBS; CSTs without it (immunity, exemption) carry CST and class only
  QString CST, cClassTrib;
  Money vBC;
  IbsCbsRate uf, mun, cbs;
  Money vIBS;
  bool regular = false;
  Money pRegIBSUF, vRegIBSUF, pRegIBSMun, vRegIBSMun, pRegCBS, vRegCBS;
};

struct CredPresumido {
  QString cCredPresumido;
  Money pCredPresumido, vCredPresumido;
};

struct Item {
  int nItem = 0;
  QString cProd, cEAN, xProd, NCM, CEST, cBenef;
  std::vector<CredPresumido> gCred;
  QString CFOP, uCom;
  Money qCom, vUnCom, vProd;
  QString cEANTrib, uTrib;
  Money qTrib, vUnTrib, vFrete, vDesc, vOutro;
  int indTot = 1;
  Icms icms;
  PisCofins pis, cofins;
  IbsCbs ibscbs;
};

struct Totals {
  Money vBC, vICMS, vICMSDeson, vFCP, vProd, vFrete, vSeg, vDesc, vPIS, vCOFINS, vOutro, vNF;
  bool hasIbsCbs = false;
  Money vBCIBSCBS, vIBSUF, vIBSMun, vIBS, vCBS;
};

struct Payment {
  std::optional<int> indPag;
  QString tPag;  // two digits
  QString xPag;
  Money vPag;
  std::optional<int> tpIntegra;
};

// One instalment to be collected (cobr/dup).
struct Duplicata {
  QString nDup;  // "001", "002"...
  QDate dVenc;
  Money vDup;
};

// The invoice and its instalments (cobr); absent when there is no fat and no dup.
struct Cobranca {
  QString nFat;
  Money vOrig, vDesc, vLiq;
  std::vector<Duplicata> dup;
  bool Present() const { return !nFat.isEmpty() || !dup.empty(); }
};

// The technical responsible for the system (infRespTec), with the CSRT a
// state gave it: idCSRT and its key, which is secret and never written.
struct RespTec {
  QString CNPJ, xContato, email, fone;
  QString idCSRT, csrt;
  bool Present() const { return !CNPJ.isEmpty(); }
};

// The authority's answer for one note (protNFe/infProt).
struct Protocol {
  QString chNFe, dhRecbto, nProt, digVal, xMotivo, verAplic;
  int tpAmb = 0;
  int cStat = 0;
  QByteArray xml;  // the protNFe element as received
};

struct Note {
  Ide ide;
  Emit emitter;
  Dest dest;
  std::vector<Item> items;
  Totals total;
  int modFrete = 9;
  Cobranca cobr;
  std::vector<Payment> pag;
  Money vTroco;
  QString infAdFisco, infCpl;
  RespTec respTec;
  QString qrCode, urlChave;  // NFC-e only
  std::optional<Protocol> prot;
};

// hashCSRT: base 64 of the SHA-1 of the CSRT followed by the access key.
QString HashCsrt(const QString& csrt, const QString& chave);
// The 44-digit access key of the note as it stands (cNF must be set).
QString AccessKey(const Note& note);
// Check digit (mod 11, weights 2..9 from the right) of the first 43 digits.
int KeyCheckDigit(const QString& first43);
// Eight random digits for cNF that are neither the number nor a trivial sequence.
QString NewCodigoNumerico(int nNF);
// IBGE code of a state ("SP" -> 35); 0 when unknown.
int UfCode(const QString& uf);
QString UfFromCode(int code);
// Accented Latin letters become their base letters; anything else outside
// printable ASCII becomes a blank (CR and LF stay).
QString RemoveAccents(const QString& text);
// Two-decimal and four-decimal texts with '.' as the layout wants them.
QString Dec2(Money v);
QString Dec4(Money v);
// Date-time with the local offset, without fractions: 2026-01-31T10:20:30-03:00.
QString DateTimeText(const QDateTime& dt);

// The <NFe> document (UTF-8, with the XML declaration). Sets ide.cNF when empty
// and ide.cDV through the key. infNFeSupl is written when qrCode is not empty.
QByteArray WriteNfe(Note& note);
// Reads an <NFe>, an <nfeProc> or an <enviNFe> holding one note.
Note ReadNfe(const QByteArray& xml);
// <nfeProc> around a signed NFe and the authority's protNFe.
QByteArray MakeNfeProc(const QByteArray& signedNfe, const QByteArray& protNFe);
// Puts <infNFeSupl> right before the Signature of a signed NFe; the signature
// stays valid because it covers only infNFe.
QByteArray InsertSupl(const QByteArray& signedNfe, const QString& qrCode, const QString& urlChave);
// The DigestValue text of the first signature, empty when unsigned.
QString DigestValue(const QByteArray& signedXml);
// The element itself (no declaration), for embedding in a SOAP message.
QByteArray StripDeclaration(const QByteArray& xml);
// Validates against the schema file when it exists; raises ENfeXml with the
// first error. Returns false when there is no schema to validate against.
bool ValidateAgainstSchema(const QByteArray& xml, const QString& xsdFile);
// An unsigned note (a simulated one) with a signature of the layout's shape
// and no meaning put where the real one goes, so that the schema checks
// everything else of it as it checks a signed note. Never sent nor stored.
QByteArray WithPlaceholderSignature(const QByteArray& unsignedNfe);

}  // namespace nfe
