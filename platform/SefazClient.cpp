/*
 * Composes SOAP requests for the tax authorities' services, sends them with libcurl and turns the
 * XML answers into SefazReply values. Each request method builds a small body, hands it to Post
 * and passes the returned bytes to ParseSefazReply. Post resolves the address through
 * SefazEndpoint at every call, so a changed override also reaches clients that already exist.
 * Failures leave as exceptions: ESefazConfig for an unknown or disallowed address, ESefazTransport
 * for the exchange itself. A cancellation is first built and signed by SignedCancelEvent, then
 * sent with Event. The NFC-e address and QR-code functions need no network.
 */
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

// Guards g_override, which any thread may read through SefazEndpoint while another sets it.
QMutex g_overrideMutex;
QString g_override;

// One authoriser's addresses for one model; name and model together form the lookup key.
struct Authority {
  const char* name;
  int model;
  // Addresses per service, in the order of SefazService.
  const char* prod[4];
  const char* homolog[4];
};

// Which authoriser serves a state, per model, and the contingency service
// (SVC) of its NF-e.
struct StateRoute {
  // Compared with trimmed, upper-cased input, so table entries must be upper case.
  const char* uf;
  // This and the next two fields hold an Authority name, not an address; SefazEndpoint looks that
  // name up in kAuthorities.
  const char* nfe;
  const char* nfce;
  const char* svc;
};

struct QrRoute {
  const char* uf;
  const char* qrProd;
  const char* qrHom;
  const char* consultaProd;
  const char* consultaHom;
};

#include "SefazAddresses.inc"

// Accepts " sp" as "SP"; gives null for a state without an entry, which both callers turn into
// ESefazConfig.
const QrRoute* FindQr(const QString& uf) {
  const QString u = uf.trimmed().toUpper();
  for (const auto& r : kQr)
    if (u == QLatin1String(r.uf)) return &r;
  return nullptr;
}

// The name serves twice: as the last path segment under an override and as the end of the WSDL
// namespace in Post.
const char* ServiceName(SefazService s) {
  switch (s) {
    case SefazService::Autorizacao: return "NFeAutorizacao4";
    case SefazService::ConsultaProtocolo: return "NFeConsultaProtocolo4";
    case SefazService::StatusServico: return "NFeStatusServico4";
    case SefazService::RecepcaoEvento: return "NFeRecepcaoEvento4";
  }
  return "";
}

// libcurl may deliver one reply in many pieces, so each is appended. Returning anything but the
// full byte count would make libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<QByteArray*>(out)->append(data, qsizetype(size * n));
  return size * n;
}


// Compares the local name only, so an element matches whatever its namespace prefix; null is
// simply no match.
bool Is(const xmlNode* n, const char* name) {
  return n && n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, XmlChars(name)) == 0;
}
// Depth-first in document order, starting with n itself and going on to its following siblings, so
// the search is not confined to n's own subtree.
xmlNode* Find(xmlNode* n, const char* name) {
  for (; n; n = n->next) {
    if (Is(n, name)) return n;
    // Only elements are walked: an entity reference never leads anywhere.
    if (n->type != XML_ELEMENT_NODE) continue;
    if (xmlNode* f = Find(n->children, name)) return f;
  }
  return nullptr;
}
// Looks at direct children only, so a field of the same name deeper down is not picked up by
// mistake.
xmlNode* Child(const xmlNode* n, const char* name) {
  if (!n) return nullptr;
  for (xmlNode* c = n->children; c; c = c->next)
    if (Is(c, name)) return c;
  return nullptr;
}
QString Text(const xmlNode* n) {
  if (!n) return {};
  // xmlNodeGetContent returns a newly allocated string that the caller must release with xmlFree.
  xmlChar* c = xmlNodeGetContent(n);
  QString s = QString::fromUtf8(reinterpret_cast<const char*>(c)).trimmed();
  xmlFree(c);
  return s;
}
// A missing parent or child gives empty text, so field reads can be chained without null checks.
QString T(const xmlNode* n, const char* name) { return Text(Child(n, name)); }

bool IsLoopback(const QUrl& u) {
  // QUrl returns an IPv6 host without its brackets, hence the bare "::1".
  const QString h = u.host();
  return h == u"127.0.0.1" || h == u"localhost" || h == u"::1";
}

}  // namespace

void SetSefazEndpointOverride(const QString& baseUrl) {
  QMutexLocker lock(&g_overrideMutex);
  g_override = baseUrl;
}

// An override wins before state, model or contingency are looked at. Otherwise the state gives an
// authoriser name, and name plus model give the address. Contingency with model 65 skips the
// tables and ends in the exception, as does a state or authoriser that is not listed.
QString SefazEndpoint(const QString& uf, int tpAmb, int model, SefazService service, bool contingencySvc) {
  {
    QMutexLocker lock(&g_overrideMutex);
    if (!g_override.isEmpty()) return g_override + u'/' + QLatin1String(ServiceName(service));
  }
  const QString u = uf.trimmed().toUpper();
  // The contingency services take NF-e only.
  if (!(contingencySvc && model == 65)) {
    for (const auto& r : kRoutes) {
      if (u != QLatin1String(r.uf)) continue;
      const char* name = contingencySvc ? r.svc : model == 65 ? r.nfce : r.nfe;
      // Contingency addresses are filed under model 55.
      const int m = contingencySvc ? 55 : model;
      for (const auto& a : kAuthorities) {
        if (a.model != m || qstrcmp(a.name, name) != 0) continue;
        // The enum value is the array index, so StatusServico reads element 2; reordering
        // SefazService without the tables would send requests to the wrong service.
        return QLatin1String(tpAmb == 1 ? a.prod[int(service)] : a.homolog[int(service)]);
      }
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
  // At least one character stays: "000001" becomes "1" and "000" becomes "0".
  QString id = in.cscId.trimmed();
  while (id.size() > 1 && id.startsWith(u'0')) id.remove(0, 1);
  // Online the text is chave|2|tpAmb|id|hash; offline, the day, value and digest go between tpAmb
  // and id.
  QString p = in.chave + QStringLiteral("|2|") + QString::number(in.tpAmb);
  if (in.offline) {
    // Hex of the characters of the digest text, not of the bytes it encodes: a leading "A" becomes
    // "41".
    const QByteArray digHex = in.digestValue.toLatin1().toHex();
    p += u'|' + in.dhEmi.toString(QStringLiteral("dd")) + u'|' + in.vNF.ToString(2) + u'|' + QString::fromLatin1(digHex);
  }
  p += u'|' + id;
  // The CSC is joined directly after the id, without a separator, and enters only the hash; it
  // must not appear in the returned address.
  const QByteArray toHash = (p + in.csc).toUtf8();
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(toHash.constData()), size_t(toHash.size()), md);
  const QString hash = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), SHA_DIGEST_LENGTH).toHex()).toUpper();
  return qrUrl + QStringLiteral("?p=") + p + u'|' + hash;
}

SefazReply ParseSefazReply(const QByteArray& body) {
  xmlDoc* doc = XmlReadUntrusted(body, "reply.xml", XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) throw ESefazTransport(QStringLiteral("Resposta da SEFAZ ilegível."), true);
  // Frees the document on every way out, including the throws below; node pointers are valid only
  // while it lives.
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> guard(doc, xmlFreeDoc);
  xmlNode* root = xmlDocGetRootElement(doc);
  // Checked first, since a fault carries no cStat and would otherwise be reported as a missing
  // status. SOAP 1.2 puts the reason in Text, SOAP 1.1 in faultstring.
  if (xmlNode* fault = Find(root, "Fault")) {
    QString reason = Text(Find(fault, "Text"));
    if (reason.isEmpty()) reason = Text(Find(fault, "faultstring"));
    throw ESefazTransport(QStringLiteral("SEFAZ devolveu erro SOAP: %1").arg(reason), true);
  }
  SefazReply r;
  r.body = body;
  // The answer's own status comes before the note's protocol in document order.
  xmlNode* prot = Find(root, "protNFe");
  // Walks like Find but steps over the protNFe subtree. With cStat 104 on the answer and 100
  // inside protNFe, r.cStat is 104 and r.prot's cStat is 100; a cStat found only inside protNFe
  // counts as none.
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
  // Read beside the chosen cStat, so code and reason come from the same element.
  r.xMotivo = T(stat->parent, "xMotivo");
  if (prot) {
    // Without infProt the protocol is still set, with empty texts and zero codes.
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
    // A node dump leaves out namespaces declared on an ancestor, so the default one is added to
    // let the fragment stand on its own.
    if (!x.contains("xmlns=")) x.replace("<protNFe", QByteArray("<protNFe xmlns=\"") + nfe::kNamespace + "\"");
    p.xml = x;
    r.prot = p;
  }
  // The event's result is kept apart from r.cStat, because a batch can be accepted while its event
  // is refused.
  if (xmlNode* ev = Find(root, "retEvento")) {
    xmlNode* ie = Child(ev, "infEvento");
    r.eventStat = T(ie, "cStat").toInt();
    r.eventMotivo = T(ie, "xMotivo");
    r.eventProt = T(ie, "nProt");
  }
  return r;
}

// The certificate is not owned and must outlive the client.
SefazClient::SefazClient(QString uf, int tpAmb, int model, const Pkcs12Certificate* cert, int timeoutMs)
    : uf_(std::move(uf)), tpAmb_(tpAmb), model_(model), cert_(cert), timeoutMs_(timeoutMs) {}

QByteArray SefazClient::Post(SefazService service, const QByteArray& action, const QByteArray& body) {
  static std::once_flag once;
  // Global initialisation must happen once, before the first handle, even when several threads
  // post at the same time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // The contingency argument keeps its default of false, so requests go to the state's regular
  // authoriser.
  const QString url = SefazEndpoint(uf_, tpAmb_, model_, service);
  const QUrl parsed(url);
  // Plain HTTP passes only for a loopback host; the check precedes any use of the certificate.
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
  // libcurl keeps this pointer without copying, so envelope must live until the transfer ends. The
  // header list has the same requirement.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, envelope.constData());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(envelope.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  // Keeps libcurl from using signals for time-outs, which would be unsuitable in a threaded
  // program.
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
    // CURL_BLOB_COPY makes libcurl take its own copy, as these structs end with the block.
    curl_blob cb{certPem.data(), size_t(certPem.size()), CURL_BLOB_COPY};
    curl_blob kb{keyPem.data(), size_t(keyPem.size()), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &cb);
    curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &kb);
    curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
  }
  const CURLcode rc = curl_easy_perform(c);
  // Overwrites this buffer's key text before any of the throws below.
  keyPem.fill('\0');
  if (rc != CURLE_OK) {
    curl_off_t uploaded = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    // Body bytes uploaded mean the authority may have processed the request. The listed errors
    // happen before a request can go out, so they force false; a time-out with nothing uploaded
    // also gives false.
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
  // The HTTP status matters only for an empty body. An error status with content is returned, so
  // that ParseSefazReply can read the SOAP fault in it.
  if (reply.trimmed().isEmpty())
    throw ESefazTransport(QStringLiteral("SEFAZ respondeu HTTP %1 sem conteúdo.").arg(status), true);
  return reply;
}

SefazReply SefazClient::Authorize(const QByteArray& signedNfe, qint64 idLote) {
  // The note's XML declaration has to go, because one is not allowed inside another element.
  const QByteArray body = QByteArray("<enviNFe xmlns=\"") + nfe::kNamespace + "\" versao=\"4.00\"><idLote>" +
                          QByteArray::number(idLote) + "</idLote><indSinc>1</indSinc>" + nfe::StripDeclaration(signedNfe) +
                          "</enviNFe>";
  return ParseSefazReply(Post(SefazService::Autorizacao, "nfeAutorizacaoLote", body));
}

SefazReply SefazClient::Consult(const QString& chave) {
  // Any tpAmb other than 1 is sent as 2, matching the address choice in SefazEndpoint.
  const QByteArray body = QByteArray("<consSitNFe xmlns=\"") + nfe::kNamespace + "\" versao=\"4.00\"><tpAmb>" +
                          QByteArray::number(tpAmb_ == 1 ? 1 : 2) + "</tpAmb><xServ>CONSULTAR</xServ><chNFe>" +
                          chave.toLatin1() + "</chNFe></consSitNFe>";
  return ParseSefazReply(Post(SefazService::ConsultaProtocolo, "nfeConsultaNF", body));
}

SefazReply SefazClient::Event(const QByteArray& signedEnvEvento) {
  return ParseSefazReply(Post(SefazService::RecepcaoEvento, "nfeRecepcaoEvento", nfe::StripDeclaration(signedEnvEvento)));
}

// The Id joins "ID", the event type 110111, the key and the sequence 01, so it must change
// together with tpEvento and nSeqEvento. The signature is made last, over the finished text.
QByteArray SignedCancelEvent(const CancelEventInput& in, const Pkcs12Certificate& cert) {
  const QString chave = in.chave.trimmed();
  // The key starts with the state code: a key beginning "35" gives cOrgao 35.
  const int cUF = chave.left(2).toInt();
  // Escaping comes after accents and extra spaces are removed, so "A  & B" becomes "A &amp; B".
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
  // Asks about the state's service as a whole, so it carries the numeric state code and no key.
  const QByteArray body = QByteArray("<consStatServ xmlns=\"") + nfe::kNamespace + "\" versao=\"4.00\"><tpAmb>" +
                          QByteArray::number(tpAmb_ == 1 ? 1 : 2) + "</tpAmb><cUF>" +
                          QByteArray::number(nfe::UfCode(uf_)) + "</cUF><xServ>STATUS</xServ></consStatServ>";
  return ParseSefazReply(Post(SefazService::StatusServico, "nfeStatusServicoNF", body));
}
