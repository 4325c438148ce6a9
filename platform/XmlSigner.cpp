/*
 * Opens PKCS#12 certificates and signs XML with them. Open checks the password, takes out key and
 * certificate, and reads the holder, the CNPJ and the validity dates from the certificate.
 * SignEnveloped parses the document, builds a signature template beside the chosen element, has
 * xmlsec fill it in, and then adds the certificate. Both go through InitXmlSecurity first, which
 * sets up the libraries once per process. Failures surface as exceptions, often with the last
 * reason in OpenSSL's error queue.
 */
#include "XmlSigner.h"
#include "XmlSafe.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <QTimeZone>
#include <mutex>

// Owns one reference to the key and one to the certificate. Both free functions accept null, so a
// certificate that was only partly read is released correctly when Open throws.
struct Pkcs12Certificate::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Impl() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
};

namespace {


// Empties the thread's error queue and keeps the last entry. Callers clear the queue before their
// work, or an older failure could be reported as the reason.
QString OpenSslReason() {
  unsigned long e = ERR_get_error();
  unsigned long last = e;
  while (e) {
    last = e;
    e = ERR_get_error();
  }
  if (!last) return QStringLiteral("erro desconhecido");
  const char* r = ERR_reason_error_string(last);
  return r ? QString::fromUtf8(r) : QStringLiteral("erro %1").arg(last);
}

// Copies the bytes, because the memory belongs to the BIO and goes away with BIO_free.
QByteArray BioBytes(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return QByteArray(data, int(n));
}

QString Asn1Utf8(const ASN1_STRING* s) {
  unsigned char* out = nullptr;
  const int n = ASN1_STRING_to_UTF8(&out, s);
  // A negative length means the conversion failed and nothing was allocated, so there is nothing
  // to free.
  if (n < 0) return {};
  QString r = QString::fromUtf8(reinterpret_cast<const char*>(out), n);
  OPENSSL_free(out);
  return r;
}

QString DigitsOf(const QString& s) {
  QString d;
  for (QChar c : s)
    if (c >= u'0' && c <= u'9') d += c;
  return d;
}

// Whitespace text nodes inside the template would be signed and later refused
// by the authorities, which want no formatting between tags.
void StripBlankText(xmlNode* n) {
  for (xmlNode* c = n->children; c;) {
    // Taken before the node may be freed, since its next pointer dies with it.
    xmlNode* next = c->next;
    if (c->type == XML_TEXT_NODE && xmlIsBlankNode(c)) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    } else if (c->type == XML_ELEMENT_NODE) {
      StripBlankText(c);
    }
    c = next;
  }
}

// Searches depth first in document order, through n, its descendants and its following siblings.
// Names are compared without regard to namespace, and null is returned when nothing matches.
xmlNode* FindElement(xmlNode* n, const char* name) {
  for (; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, XmlChars(name)) == 0) return n;
    if (n->type != XML_ELEMENT_NODE) continue;
    if (xmlNode* f = FindElement(n->children, name)) return f;
  }
  return nullptr;
}

}  // namespace

void InitXmlSecurity() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Loading any provider switches off the implicit default one, so load both.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    // libxml2 must be ready before xmlsec, which is built on it, and the general xmlsec setup must
    // come before its crypto part.
    XmlInitLibrary();
    xmlSecInit();
    xmlSecCryptoAppInit(nullptr);
    xmlSecCryptoInit();
    // Zero turns off line breaks in the base64 that xmlsec writes, so the signature values come
    // out on one line.
    xmlSecBase64SetDefaultLineSize(0);
  });
}

Pkcs12Certificate::Pkcs12Certificate() : d_(std::make_unique<Impl>()) {}
Pkcs12Certificate::Pkcs12Certificate(Pkcs12Certificate&&) noexcept = default;
Pkcs12Certificate& Pkcs12Certificate::operator=(Pkcs12Certificate&&) noexcept = default;
Pkcs12Certificate::~Pkcs12Certificate() = default;

qsizetype Pkcs12Certificate::EncodedSize(const QByteArray& pfx) {
  ERR_clear_error();
  const unsigned char* start = reinterpret_cast<const unsigned char*>(pfx.constData());
  const unsigned char* p = start;
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(pfx.size()));
  if (!p12) return -1;
  PKCS12_free(p12);
  // The decoder moves p past the structure it read, so the distance from the start is its length;
  // bytes that follow it are not counted.
  return qsizetype(p - start);
}

Pkcs12Certificate Pkcs12Certificate::Open(const QByteArray& pfx, const QString& password) {
  InitXmlSecurity();
  ERR_clear_error();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pfx.constData());
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(pfx.size()));
  if (!p12) throw ECertificate(QStringLiteral("arquivo PKCS#12 inválido (%1)").arg(OpenSslReason()));
  Pkcs12Certificate c;
  STACK_OF(X509)* ca = nullptr;
  const QByteArray pass = password.toUtf8();
  // An empty password may have been applied as none at all, as PKCS12_parse also tries.
  if (PKCS12_mac_present(p12) && !PKCS12_verify_mac(p12, pass.constData(), int(pass.size())) &&
      !(pass.isEmpty() && PKCS12_verify_mac(p12, nullptr, 0))) {
    PKCS12_free(p12);
    ERR_clear_error();
    throw ECertificatePassword(QStringLiteral("senha do certificado incorreta"));
  }
  // Fills the key and certificate straight into the Impl, which frees them if the check below
  // throws. The extra certificates in ca are not kept.
  const int ok = PKCS12_parse(p12, pass.constData(), &c.d_->key, &c.d_->cert, &ca);
  PKCS12_free(p12);
  sk_X509_pop_free(ca, X509_free);
  if (!ok || !c.d_->key || !c.d_->cert)
    throw ECertificate(QStringLiteral("não foi possível ler o PKCS#12 (%1)").arg(OpenSslReason()));

  QString cn;
  X509_NAME* subject = X509_get_subject_name(c.d_->cert);
  const int idx = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (idx >= 0) cn = Asn1Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, idx)));
  const qsizetype colon = cn.indexOf(u':');
  // A CN of "LOJA EXEMPLO:123" gives the holder "LOJA EXEMPLO" and, unless the otherName supplies
  // digits, the CNPJ "123". Without a colon the whole CN is the holder.
  c.holder_ = colon >= 0 ? cn.left(colon).trimmed() : cn.trimmed();

  // ICP-Brasil keeps the company's CNPJ in the otherName 2.16.76.1.3.3.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(c.d_->cert, NID_subject_alt_name, nullptr, nullptr));
  if (names) {
    ASN1_OBJECT* cnpjOid = OBJ_txt2obj("2.16.76.1.3.3", 1);
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
      if (g->type != GEN_OTHERNAME || OBJ_cmp(g->d.otherName->type_id, cnpjOid) != 0) continue;
      const ASN1_TYPE* v = g->d.otherName->value;
      // Null, boolean and object values are not held as a string in the ASN1_TYPE union, so
      // reading asn1_string from them would be wrong.
      if (v && v->type != V_ASN1_NULL && v->type != V_ASN1_BOOLEAN && v->type != V_ASN1_OBJECT) {
        const ASN1_STRING* s = v->value.asn1_string;
        c.cnpj_ = DigitsOf(QString::fromLatin1(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                               ASN1_STRING_length(s)));
      }
    }
    ASN1_OBJECT_free(cnpjOid);
    GENERAL_NAMES_free(names);
  }
  // The otherName wins; the CN serves only when it gave no digits.
  if (c.cnpj_.isEmpty() && colon >= 0) c.cnpj_ = DigitsOf(cn.mid(colon + 1));

  // struct tm counts years from 1900 and months from 0, so tm_year 126 with tm_mon 0 becomes
  // January 2026. A time that cannot be converted gives an invalid QDateTime.
  auto utc = [](const ASN1_TIME* t) {
    struct tm tm {};
    if (ASN1_TIME_to_tm(t, &tm) != 1) return QDateTime();
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                     Qt::UTC);
  };
  c.notAfter_ = utc(X509_get0_notAfter(c.d_->cert));
  c.notBefore_ = utc(X509_get0_notBefore(c.d_->cert));
  return c;
}

QByteArray Pkcs12Certificate::CertificateDer() const {
  unsigned char* out = nullptr;
  // With a null output pointer OpenSSL allocates the buffer, which is why it is released with
  // OPENSSL_free after the copy.
  const int n = i2d_X509(d_->cert, &out);
  if (n <= 0) return {};
  QByteArray r(reinterpret_cast<const char*>(out), n);
  OPENSSL_free(out);
  return r;
}

QByteArray Pkcs12Certificate::CertificatePem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, d_->cert);
  QByteArray r = BioBytes(bio);
  BIO_free(bio);
  return r;
}

QByteArray Pkcs12Certificate::PrivateKeyPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, d_->key, nullptr, nullptr, 0, nullptr, nullptr);
  QByteArray r = BioBytes(bio);
  BIO_free(bio);
  return r;
}

QByteArray SignEnveloped(const QByteArray& xml, const char* element, const Pkcs12Certificate& cert) {
  InitXmlSecurity();
  xmlDoc* doc = XmlReadUntrusted(xml, "doc.xml", XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) throw EXmlSignature(QStringLiteral("XML a assinar inválido."));
  // Frees the document on every way out, including the throws below.
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> guard(doc, xmlFreeDoc);

  xmlNode* target = FindElement(xmlDocGetRootElement(doc), element);
  if (!target) throw EXmlSignature(QStringLiteral("Elemento %1 não encontrado no XML a assinar.").arg(QLatin1String(element)));
  xmlChar* id = xmlGetProp(target, XmlChars("Id"));
  if (!id) throw EXmlSignature(QStringLiteral("Elemento %1 sem atributo Id.").arg(QLatin1String(element)));
  const QByteArray uri = QByteArray("#") + reinterpret_cast<const char*>(id);
  xmlFree(id);
  const xmlChar* ids[] = {XmlChars("Id"), nullptr};
  // Without a DTD nothing says that "Id" is an identifier. Registering it lets xmlsec resolve the
  // "#<Id>" reference to the target element.
  xmlSecAddIDs(doc, xmlDocGetRootElement(doc), ids);

  xmlNode* sig = xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, nullptr);
  if (!sig) throw EXmlSignature(QStringLiteral("Falha ao montar a assinatura."));
  xmlAddChild(target->parent, sig);
  xmlNode* ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha1Id, nullptr, XmlChars(uri.constData()), nullptr);
  xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId);
  xmlSecTmplReferenceAddTransform(ref, xmlSecTransformInclC14NId);
  StripBlankText(sig);

  // The adopted key data takes over one reference, while the certificate must keep its own. The
  // extra reference is given back by hand if adoption fails.
  EVP_PKEY_up_ref(cert.d_->key);
  xmlSecKeyData* data = xmlSecOpenSSLEvpKeyAdopt(cert.d_->key);
  if (!data) {
    EVP_PKEY_free(cert.d_->key);
    throw EXmlSignature(QStringLiteral("Chave privada do certificado não suportada."));
  }
  xmlSecKey* key = xmlSecKeyCreate();
  if (!key || xmlSecKeySetValue(key, data) < 0) {
    // Until the key has accepted the data the two are separate objects, so each is destroyed on
    // its own.
    xmlSecKeyDataDestroy(data);
    if (key) xmlSecKeyDestroy(key);
    throw EXmlSignature(QStringLiteral("Falha ao preparar a chave de assinatura."));
  }
  xmlSecDSigCtx* ctx = xmlSecDSigCtxCreate(nullptr);
  ctx->signKey = key;  // owned by the context from here
  const int rc = xmlSecDSigCtxSign(ctx, sig);
  xmlSecDSigCtxDestroy(ctx);
  if (rc < 0) throw EXmlSignature(QStringLiteral("Falha ao assinar o XML (%1).").arg(OpenSslReason()));

  // KeyInfo lies outside SignedInfo: only the signer's certificate, as the layouts ask.
  xmlNs* ns = sig->ns;
  // Added after signing: the digest covers the target element and the signature value covers
  // SignedInfo, so this leaves both valid.
  xmlNode* keyInfo = xmlNewChild(sig, ns, XmlChars("KeyInfo"), nullptr);
  xmlNode* x509 = xmlNewChild(keyInfo, ns, XmlChars("X509Data"), nullptr);
  xmlNewChild(x509, ns, XmlChars("X509Certificate"), XmlChars(cert.CertificateDer().toBase64().constData()));

  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &mem, &size, "UTF-8");
  // Copied before xmlFree, as the dump buffer belongs to libxml2.
  QByteArray out(reinterpret_cast<const char*>(mem), size);
  xmlFree(mem);
  return out;
}
