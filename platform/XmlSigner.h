#pragma once

// A1 certificates (PKCS#12) and enveloped XML signatures (XMLDSig, C14N 1.0,
// RSA-SHA1, as the fiscal layouts require), over OpenSSL and xmlsec1.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>

#include "Exception.h"

LOJAFLUX_DECLARE_EXCEPTION(ECertificate, Exception);
// The password does not open the PFX (its integrity check fails).
LOJAFLUX_DECLARE_EXCEPTION(ECertificatePassword, ECertificate);
LOJAFLUX_DECLARE_EXCEPTION(EXmlSignature, Exception);

// Initialises libxml2, xmlsec and OpenSSL (with the legacy provider, so that
// older PFX files open) once per process. Call on the main thread before any
// other thread signs; every routine here also calls it.
void InitXmlSecurity();

class Pkcs12Certificate {
 public:
  // Opens the PFX bytes with the password. Raises ECertificate with OpenSSL's
  // reason; the password never appears in the message.
  static Pkcs12Certificate Open(const QByteArray& pfx, const QString& password);
  // How many leading bytes of `pfx` the PKCS#12 structure takes (no password
  // needed); -1 when they are no PKCS#12.
  static qsizetype EncodedSize(const QByteArray& pfx);

  Pkcs12Certificate(Pkcs12Certificate&&) noexcept;
  Pkcs12Certificate& operator=(Pkcs12Certificate&&) noexcept;
  ~Pkcs12Certificate();

  // Holder name: the subject's CN up to a ':' (ICP-Brasil puts the CNPJ after it).
  QString Holder() const { return holder_; }
  // CNPJ digits from the ICP-Brasil otherName, else from the CN after ':'.
  QString Cnpj() const { return cnpj_; }
  QDateTime NotAfter() const { return notAfter_; }
  QDateTime NotBefore() const { return notBefore_; }
  QByteArray CertificateDer() const;
  // Client certificate and key in PEM for TLS; kept in memory only.
  QByteArray CertificatePem() const;
  QByteArray PrivateKeyPem() const;

  struct Impl;

 private:
  Pkcs12Certificate();
  std::unique_ptr<Impl> d_;
  QString holder_, cnpj_;
  QDateTime notAfter_, notBefore_;
  friend QByteArray SignEnveloped(const QByteArray&, const char*, const Pkcs12Certificate&);
};

// Signs the first element named `element` (it must carry an Id attribute):
// Signature is appended to that element's parent, references "#<Id>" with the
// enveloped and C14N transforms, and carries the signer's certificate.
QByteArray SignEnveloped(const QByteArray& xml, const char* element, const Pkcs12Certificate& cert);
