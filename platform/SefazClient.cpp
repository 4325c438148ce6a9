#include "SefazClient.h"
#include "XmlSafe.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/sha.h>

#include <QMutex>
#include <functional>
#include <QUrl>
#include <mutex>

#include "XmlSigner.h"

namespace {

QMutex g_overrideMutex;
QString g_override;

struct Authority {
  const char* name;
  // Paths per service in the order of SefazService; base URLs per environment.
  const char* prod;
  const char* homolog;
  const char* paths[4];
};

// Addresses of the NF-e 4.00 services. States not listed here use the virtual
// authority their own state named; the ones whose own services are not in
// this table are refused with a clear message instead of guessed.
constexpr Authority kAuthorities[] = {
    {"SP55", "https://nfe.fazenda.sp.gov.br/ws/", "https://homologacao.nfe.fazenda.sp.gov.br/ws/",
     {"nfeautorizacao4.asmx", "nfeconsultaprotocolo4.asmx", "nfestatusservico4.asmx", "nferecepcaoevento4.asmx"}},
    {"SP65", "https://nfce.fazenda.sp.gov.br/ws/", "https://homologacao.nfce.fazenda.sp.gov.br/ws/",
     {"NFeAutorizacao4.asmx", "NFeConsultaProtocolo4.asmx", "NFeStatusServico4.asmx", "NFeRecepcaoEvento4.asmx"}},
    {"MG55", "https://nfe.fazenda.mg.gov.br/nfe2/services/", "https://hnfe.fazenda.mg.gov.br/nfe2/services/",
     {"NFeAutorizacao4", "NFeConsultaProtocolo4", "NFeStatusServico4", "NFeRecepcaoEvento4"}},
    {"MG65", "https://nfce.fazenda.mg.gov.br/nfce/services/", "https://hnfce.fazenda.mg.gov.br/nfce/services/",
     {"NFeAutorizacao4", "NFeConsultaProtocolo4", "NFeStatusServico4", "NFeRecepcaoEvento4"}},
    {"PR55", "https://nfe.sefa.pr.gov.br/nfe/", "https://homologacao.nfe.sefa.pr.gov.br/nfe/",
     {"NFeAutorizacao4", "NFeConsultaProtocolo4", "NFeStatusServico4", "NFeRecepcaoEvento4"}},
    {"PR65", "https://nfce.sefa.pr.gov.br/nfce/", "https://homologacao.nfce.sefa.pr.gov.br/nfce/",
     {"NFeAutorizacao4", "NFeConsultaProtocolo4", "NFeStatusServico4", "NFeRecepcaoEvento4"}},
    {"RS55", "https://nfe.sefazrs.rs.gov.br/ws/", "https://nfe-homologacao.sefazrs.rs.gov.br/ws/",
     {"NfeAutorizacao/NFeAutorizacao4.asmx", "NfeConsulta/NfeConsulta4.asmx", "NfeStatusServico/NfeStatusServico4.asmx",
      "recepcaoevento/recepcaoevento4.asmx"}},
    {"RS65", "https://nfce.sefazrs.rs.gov.br/ws/", "https://nfce-homologacao.sefazrs.rs.gov.br/ws/",
     {"NfeAutorizacao/NFeAutorizacao4.asmx", "NfeConsulta/NfeConsulta4.asmx", "NfeStatusServico/NfeStatusServico4.asmx",
      "recepcaoevento/recepcaoevento4.asmx"}},
    {"SVRS55", "https://nfe.svrs.rs.gov.br/ws/", "https://nfe-homologacao.svrs.rs.gov.br/ws/",
     {"NfeAutorizacao/NFeAutorizacao4.asmx", "NfeConsulta/NfeConsulta4.asmx", "NfeStatusServico/NfeStatusServico4.asmx",
      "recepcaoevento/recepcaoevento4.asmx"}},
    {"SVRS65", "https://nfce.svrs.rs.gov.br/ws/", "https://nfce-homologacao.svrs.rs.gov.br/ws/",
     {"NfeAutorizacao/NFeAutorizacao4.asmx", "NfeConsulta/NfeConsulta4.asmx", "NfeStatusServico/NfeStatusServico4.asmx",
      "recepcaoevento/recepcaoevento4.asmx"}},
    {"SVAN55", "https://www.sefazvirtual.fazenda.gov.br/", "https://hom.sefazvirtual.fazenda.gov.br/",
     {"NFeAutorizacao4/NFeAutorizacao4.asmx", "NFeConsultaProtocolo4/NFeConsultaProtocolo4.asmx",
      "NFeStatusServico4/NFeStatusServico4.asmx", "NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx"}},
};

// Which authority serves a state, per model.
struct StateRoute {
  const char* uf;
  const char* nfe;
  const char* nfce;
};
constexpr StateRoute kRoutes[] = {
    {"SP", "SP55", "SP65"},     {"MG", "MG55", "MG65"},     {"PR", "PR55", "PR65"},     {"RS", "RS55", "RS65"},
    {"MA", "SVAN55", "SVRS65"}, {"AC", "SVRS55", "SVRS65"}, {"AL", "SVRS55", "SVRS65"}, {"AP", "SVRS55", "SVRS65"},
    {"DF", "SVRS55", "SVRS65"}, {"ES", "SVRS55", "SVRS65"}, {"PA", "SVRS55", "SVRS65"}, {"PB", "SVRS55", "SVRS65"},
    {"PI", "SVRS55", "SVRS65"}, {"RJ", "SVRS55", "SVRS65"}, {"RN", "SVRS55", "SVRS65"}, {"RO", "SVRS55", "SVRS65"},
    {"RR", "SVRS55", "SVRS65"}, {"SC", "SVRS55", "SVRS65"}, {"SE", "SVRS55", "SVRS65"}, {"TO", "SVRS55", "SVRS65"},
};

struct QrRoute {
  const char* uf;
  const char* qrProd;
  const char* qrHom;
  const char* consultaProd;
  const char* consultaHom;
};
constexpr QrRoute kQr[] = {
    {"SP", "https://www.nfce.fazenda.sp.gov.br/qrcode", "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode",
     "https://www.nfce.fazenda.sp.gov.br/consulta", "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta"},
    {"MG", "https://portalsped.fazenda.mg.gov.br/portalnfce/sistema/qrcode.xhtml",
     "https://hportalsped.fazenda.mg.gov.br/portalnfce/sistema/qrcode.xhtml", "https://portalsped.fazenda.mg.gov.br/portalnfce",
     "https://hportalsped.fazenda.mg.gov.br/portalnfce"},
    {"PR", "http://www.fazenda.pr.gov.br/nfce/qrcode", "http://www.fazenda.pr.gov.br/nfce/qrcode",
     "http://www.fazenda.pr.gov.br/nfce/consulta", "http://www.fazenda.pr.gov.br/nfce/consulta"},
    {"RS", "https://www.sefaz.rs.gov.br/NFCE/NFCE-COM.aspx", "https://www.sefaz.rs.gov.br/NFCE/NFCE-COM.aspx",
     "http://www.sefaz.rs.gov.br/nfce/consulta", "http://www.sefaz.rs.gov.br/nfce/consulta"},
    {"RJ", "https://consultadfe.fazenda.rj.gov.br/consultaNFCe/QRCode", "https://consultadfe.fazenda.rj.gov.br/consultaNFCe/QRCode",
     "www.fazenda.rj.gov.br/nfce/consulta", "www.fazenda.rj.gov.br/nfce/consulta"},
    {"SC", "https://sat.sef.sc.gov.br/nfce/consulta", "https://hom.sat.sef.sc.gov.br/nfce/consulta",
     "https://sat.sef.sc.gov.br/nfce/consulta", "https://hom.sat.sef.sc.gov.br/nfce/consulta"},
    {"DF", "http://www.fazenda.df.gov.br/nfce/qrcode", "http://www.fazenda.df.gov.br/nfce/qrcode",
     "www.fazenda.df.gov.br/nfce/consulta", "www.fazenda.df.gov.br/nfce/consulta"},
};

const QrRoute* FindQr(const QString& uf) {
  const QString u = uf.trimmed().toUpper();
  for (const auto& r : kQr)
    if (u == QLatin1String(r.uf)) return &r;
  return nullptr;
}

const char* ServiceName(SefazService s) {
  switch (s) {
    case SefazService::Autorizacao: return "NFeAutorizacao4";
    case SefazService::ConsultaProtocolo: return "NFeConsultaProtocolo4";
    case SefazService::StatusServico: return "NFeStatusServico4";
    case SefazService::RecepcaoEvento: return "NFeRecepcaoEvento4";
  }
  return "";
}

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<QByteArray*>(out)->append(data, qsizetype(size * n));
  return size * n;
}

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

bool Is(const xmlNode* n, const char* name) {
  return n && n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, X(name)) == 0;
}
xmlNode* Find(xmlNode* n, const char* name) {
  for (; n; n = n->next) {
    if (Is(n, name)) return n;
    // Only elements are walked: an entity reference never leads anywhere.
    if (n->type != XML_ELEMENT_NODE) continue;
    if (xmlNode* f = Find(n->children, name)) return f;
  }
  return nullptr;
}
xmlNode* Child(const xmlNode* n, const char* name) {
  if (!n) return nullptr;
  for (xmlNode* c = n->children; c; c = c->next)
    if (Is(c, name)) return c;
  return nullptr;
}
QString Text(const xmlNode* n) {
  if (!n) return {};
  xmlChar* c = xmlNodeGetContent(n);
  QString s = QString::fromUtf8(reinterpret_cast<const char*>(c)).trimmed();
  xmlFree(c);
  return s;
}
QString T(const xmlNode* n, const char* name) { return Text(Child(n, name)); }

bool IsLoopback(const QUrl& u) {
  const QString h = u.host();
  return h == u"127.0.0.1" || h == u"localhost" || h == u"::1";
}

}  // namespace

void SetSefazEndpointOverride(const QString& baseUrl) {
  QMutexLocker lock(&g_overrideMutex);
  g_override = baseUrl;
}

QString SefazEndpoint(const QString& uf, int tpAmb, int model, SefazService service) {
  {
    QMutexLocker lock(&g_overrideMutex);
    if (!g_override.isEmpty()) return g_override + u'/' + QLatin1String(ServiceName(service));
  }
  const QString u = uf.trimmed().toUpper();
  for (const auto& r : kRoutes) {
    if (u != QLatin1String(r.uf)) continue;
    const char* name = model == 65 ? r.nfce : r.nfe;
    for (const auto& a : kAuthorities) {
      if (qstrcmp(a.name, name) != 0) continue;
      return QLatin1String(tpAmb == 1 ? a.prod : a.homolog) + QLatin1String(a.paths[int(service)]);
    }
  }
  throw ESefazConfig(QStringLiteral("Endereço do web service da SEFAZ não cadastrado para a UF %1 (modelo %2).")
                         .arg(u.isEmpty() ? QStringLiteral("(vazia)") : u)
                         .arg(model));
}

QString NfceQrCodeUrl(const QString& uf, int tpAmb) {
  const QrRoute* r = FindQr(uf);
  if (!r) throw ESefazConfig(QStringLiteral("Endereço do QR Code da NFC-e não cadastrado para a UF %1.").arg(uf.trimmed().toUpper()));
  return QLatin1String(tpAmb == 1 ? r->qrProd : r->qrHom);
}

QString NfceConsultUrl(const QString& uf, int tpAmb) {
  const QrRoute* r = FindQr(uf);
  if (!r) throw ESefazConfig(QStringLiteral("Endereço de consulta da NFC-e não cadastrado para a UF %1.").arg(uf.trimmed().toUpper()));
  return QLatin1String(tpAmb == 1 ? r->consultaProd : r->consultaHom);
}

QString NfceQrCodeText(const QString& qrUrl, const NfceQrInput& in) {
  QString id = in.cscId.trimmed();
  while (id.size() > 1 && id.startsWith(u'0')) id.remove(0, 1);
  QString p = in.chave + QStringLiteral("|2|") + QString::number(in.tpAmb);
  if (in.offline) {
    const QByteArray digHex = in.digestValue.toLatin1().toHex();
    p += u'|' + in.dhEmi.toString(QStringLiteral("dd")) + u'|' + in.vNF.ToString(2) + u'|' + QString::fromLatin1(digHex);
  }
  p += u'|' + id;
  const QByteArray toHash = (p + in.csc).toUtf8();
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(toHash.constData()), size_t(toHash.size()), md);
  const QString hash = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), SHA_DIGEST_LENGTH).toHex()).toUpper();
  return qrUrl + QStringLiteral("?p=") + p + u'|' + hash;
}

SefazReply ParseSefazReply(const QByteArray& body) {
  xmlDoc* doc = XmlReadUntrusted(body, "reply.xml", XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) throw ESefazTransport(QStringLiteral("Resposta da SEFAZ ilegível."), true);
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> guard(doc, xmlFreeDoc);
  xmlNode* root = xmlDocGetRootElement(doc);
  if (xmlNode* fault = Find(root, "Fault")) {
    QString reason = Text(Find(fault, "Text"));
    if (reason.isEmpty()) reason = Text(Find(fault, "faultstring"));
    throw ESefazTransport(QStringLiteral("SEFAZ devolveu erro SOAP: %1").arg(reason), true);
  }
  SefazReply r;
  r.body = body;
  // The answer's own status comes before the note's protocol in document order.
  xmlNode* prot = Find(root, "protNFe");
  std::function<xmlNode*(xmlNode*)> firstStat = [&](xmlNode* n) -> xmlNode* {
    for (; n; n = n->next) {
      if (n == prot) continue;
      if (Is(n, "cStat")) return n;
      if (n->type != XML_ELEMENT_NODE) continue;
      if (xmlNode* f = firstStat(n->children)) return f;
    }
    return nullptr;
  };
  xmlNode* stat = firstStat(root);
  if (!stat) throw ESefazTransport(QStringLiteral("Resposta da SEFAZ sem código de status."), true);
  r.cStat = Text(stat).toInt();
  r.xMotivo = T(stat->parent, "xMotivo");
  if (prot) {
    xmlNode* ip = Child(prot, "infProt");
    nfe::Protocol p;
    p.tpAmb = T(ip, "tpAmb").toInt();
    p.verAplic = T(ip, "verAplic");
    p.chNFe = T(ip, "chNFe");
    p.dhRecbto = T(ip, "dhRecbto");
    p.nProt = T(ip, "nProt");
    p.digVal = T(ip, "digVal");
    p.cStat = T(ip, "cStat").toInt();
    p.xMotivo = T(ip, "xMotivo");
    xmlBuffer* buf = xmlBufferCreate();
    xmlNodeDump(buf, doc, prot, 0, 0);
    QByteArray x(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
    xmlBufferFree(buf);
    if (!x.contains("xmlns=")) x.replace("<protNFe", QByteArray("<protNFe xmlns=\"") + nfe::kNamespace + "\"");
    p.xml = x;
    r.prot = p;
  }
  if (xmlNode* ev = Find(root, "retEvento")) {
    xmlNode* ie = Child(ev, "infEvento");
    r.eventStat = T(ie, "cStat").toInt();
    r.eventMotivo = T(ie, "xMotivo");
    r.eventProt = T(ie, "nProt");
  }
  return r;
}

SefazClient::SefazClient(QString uf, int tpAmb, int model, const Pkcs12Certificate* cert, int timeoutMs)
    : uf_(std::move(uf)), tpAmb_(tpAmb), model_(model), cert_(cert), timeoutMs_(timeoutMs) {}

QByteArray SefazClient::Post(SefazService service, const QByteArray& action, const QByteArray& body) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const QString url = SefazEndpoint(uf_, tpAmb_, model_, service);
  const QUrl parsed(url);
  if (parsed.scheme() != u"https" && !(parsed.scheme() == u"http" && IsLoopback(parsed)))
    throw ESefazConfig(QStringLiteral("Endereço da SEFAZ precisa ser HTTPS: %1").arg(url));

  const QByteArray ns = QByteArray("http://www.portalfiscal.inf.br/nfe/wsdl/") + ServiceName(service);
  const QByteArray envelope =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
      "<soap12:Body><nfeDadosMsg xmlns=\"" + ns + "\">" + body + "</nfeDadosMsg></soap12:Body></soap12:Envelope>";

  CURL* c = curl_easy_init();
  if (!c) throw ESefazTransport(QStringLiteral("Falha ao iniciar a conexão com a SEFAZ."), false);
  std::unique_ptr<CURL, void (*)(CURL*)> guard(c, curl_easy_cleanup);
  QByteArray reply;
  char err[CURL_ERROR_SIZE] = {0};
  const QByteArray u = url.toUtf8();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Content-Type: application/soap+xml; charset=utf-8; action=\"" + ns + "/" + action + "\"").constData());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> hguard(headers, curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_URL, u.constData());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, envelope.constData());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(envelope.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(timeoutMs_));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeoutMs_));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  QByteArray certPem, keyPem;
  if (cert_) {
    certPem = cert_->CertificatePem();
    keyPem = cert_->PrivateKeyPem();
    curl_blob cb{certPem.data(), size_t(certPem.size()), CURL_BLOB_COPY};
    curl_blob kb{keyPem.data(), size_t(keyPem.size()), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &cb);
    curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &kb);
    curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
  }
  const CURLcode rc = curl_easy_perform(c);
  keyPem.fill('\0');
  if (rc != CURLE_OK) {
    curl_off_t uploaded = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    bool sent = uploaded > 0;
    switch (rc) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CACERT_BADFILE:
        sent = false;
        break;
      default:
        break;
    }
    const QString detail = err[0] ? QString::fromUtf8(err) : QString::fromUtf8(curl_easy_strerror(rc));
    throw ESefazTransport(QStringLiteral("Sem comunicação com a SEFAZ (%1).").arg(detail), sent);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (reply.trimmed().isEmpty())
    throw ESefazTransport(QStringLiteral("SEFAZ respondeu HTTP %1 sem conteúdo.").arg(status), true);
  return reply;
}

SefazReply SefazClient::Authorize(const QByteArray& signedNfe, qint64 idLote) {
  const QByteArray body = QByteArray("<enviNFe xmlns=\"") + nfe::kNamespace + "\" versao=\"4.00\"><idLote>" +
                          QByteArray::number(idLote) + "</idLote><indSinc>1</indSinc>" + nfe::StripDeclaration(signedNfe) +
                          "</enviNFe>";
  return ParseSefazReply(Post(SefazService::Autorizacao, "nfeAutorizacaoLote", body));
}

SefazReply SefazClient::Consult(const QString& chave) {
  const QByteArray body = QByteArray("<consSitNFe xmlns=\"") + nfe::kNamespace + "\" versao=\"4.00\"><tpAmb>" +
                          QByteArray::number(tpAmb_ == 1 ? 1 : 2) + "</tpAmb><xServ>CONSULTAR</xServ><chNFe>" +
                          chave.toLatin1() + "</chNFe></consSitNFe>";
  return ParseSefazReply(Post(SefazService::ConsultaProtocolo, "nfeConsultaNF", body));
}

SefazReply SefazClient::Event(const QByteArray& signedEnvEvento) {
  return ParseSefazReply(Post(SefazService::RecepcaoEvento, "nfeRecepcaoEvento", nfe::StripDeclaration(signedEnvEvento)));
}

QByteArray SignedCancelEvent(const CancelEventInput& in, const Pkcs12Certificate& cert) {
  const QString chave = in.chave.trimmed();
  const int cUF = chave.left(2).toInt();
  auto esc = [](const QString& s) { return nfe::RemoveAccents(s).simplified().toHtmlEscaped().toUtf8(); };
  const QByteArray xml = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><envEvento xmlns=\"") + nfe::kNamespace +
                         "\" versao=\"1.00\"><idLote>1</idLote><evento versao=\"1.00\"><infEvento Id=\"ID110111" +
                         chave.toLatin1() + "01\"><cOrgao>" + QByteArray::number(cUF) + "</cOrgao><tpAmb>" +
                         QByteArray::number(in.tpAmb == 1 ? 1 : 2) + "</tpAmb><CNPJ>" + in.cnpj.toLatin1() + "</CNPJ><chNFe>" +
                         chave.toLatin1() + "</chNFe><dhEvento>" + nfe::DateTimeText(in.dhEvento).toLatin1() +
                         "</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento>"
                         "<detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento><nProt>" + esc(in.nProt) +
                         "</nProt><xJust>" + esc(in.xJust) + "</xJust></detEvento></infEvento></evento></envEvento>";
  return SignEnveloped(xml, "infEvento", cert);
}

SefazReply SefazClient::Status() {
  const QByteArray body = QByteArray("<consStatServ xmlns=\"") + nfe::kNamespace + "\" versao=\"4.00\"><tpAmb>" +
                          QByteArray::number(tpAmb_ == 1 ? 1 : 2) + "</tpAmb><cUF>" +
                          QByteArray::number(nfe::UfCode(uf_)) + "</cUF><xServ>STATUS</xServ></consStatServ>";
  return ParseSefazReply(Post(SefazService::StatusServico, "nfeStatusServicoNF", body));
}
