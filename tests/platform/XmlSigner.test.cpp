#include <gtest/gtest.h>

#include <QDir>

#include "FiscalTestSupport.h"
#include "NfeDocument.h"
#include "TestSupport.h"
#include "XmlSigner.h"

namespace {

const TestCertificate& Cert(bool legacy) {
  static const TestCertificate modern =
      MakeTestCertificate(TestOutputDir(QStringLiteral("cert-modern")), QStringLiteral("12345678000195"), 400);
  static const TestCertificate old =
      MakeTestCertificate(TestOutputDir(QStringLiteral("cert-legacy")), QStringLiteral("98765432000110"), 30, true);
  return legacy ? old : modern;
}

ToolResult Verify(const QByteArray& xml, const QString& name) {
  const QString path = WriteTestFile(TestOutputDir(QStringLiteral("signed")), name, xml);
  return RunTool(QStringLiteral("xmlsec1"), {QStringLiteral("--verify"), QStringLiteral("--pubkey-cert-pem"), Cert(false).certPem,
                                             QStringLiteral("--id-attr:Id"), QStringLiteral("infNFe"), path});
}

}  // namespace

TEST(XmlSigner, OpensModernAndLegacyPfx) {
  struct Case {
    bool legacy;
    const char* cnpj;
    int days;
  } cases[] = {{false, "12345678000195", 400}, {true, "98765432000110", 30}};
  for (const Case& c : cases) {
    const TestCertificate& t = Cert(c.legacy);
    const Pkcs12Certificate cert = Pkcs12Certificate::Open(t.PfxBytes(), t.password);
    EXPECT_EQ(cert.Holder(), u"EMPRESA TESTE LTDA");
    EXPECT_EQ(cert.Cnpj(), QLatin1String(c.cnpj));
    EXPECT_EQ(cert.NotAfter().toLocalTime().date(), QDate::currentDate().addDays(c.days));
    EXPECT_TRUE(cert.PrivateKeyPem().startsWith("-----BEGIN PRIVATE KEY-----"));
  }
}

TEST(XmlSigner, WrongPasswordOrFileFailsWithoutShowingThePassword) {
  const TestCertificate& t = Cert(false);
  const QString wrong = QStringLiteral("senha-secreta-errada");
  try {
    Pkcs12Certificate::Open(t.PfxBytes(), wrong);
    FAIL() << "opened with a wrong password";
  } catch (const ECertificate& e) {
    EXPECT_FALSE(e.Message().contains(wrong));
  }
  EXPECT_THROW(Pkcs12Certificate::Open(QByteArray("not a pfx"), t.password), ECertificate);
}

TEST(XmlSigner, SignatureVerifiesWithXmlsecAndTamperingBreaksIt) {
  const TestCertificate& t = Cert(false);
  const Pkcs12Certificate cert = Pkcs12Certificate::Open(t.PfxBytes(), t.password);
  nfe::Note n = SampleNote(65, 3);
  const QByteArray signedXml = SignEnveloped(nfe::WriteNfe(n), "infNFe", cert);

  EXPECT_EQ(XPathText(signedXml, QStringLiteral("/n:NFe/ds:Signature/ds:SignedInfo/ds:Reference/@URI")),
            QStringLiteral("#NFe") + nfe::AccessKey(n));
  EXPECT_EQ(XPathCount(signedXml, QStringLiteral("//ds:X509Certificate")), 1);
  EXPECT_EQ(XPathText(signedXml, QStringLiteral("//ds:SignatureMethod/@Algorithm")), u"http://www.w3.org/2000/09/xmldsig#rsa-sha1");
  EXPECT_FALSE(nfe::StripDeclaration(signedXml).contains('\n'));
  ToolResult r = Verify(signedXml, QStringLiteral("ok.xml"));
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

  // The QR-code block goes in after signing, before Signature, and keeps it valid.
  const QByteArray withSupl = nfe::InsertSupl(signedXml, QStringLiteral("https://x/qrcode?p=1"), QStringLiteral("https://x/consulta"));
  EXPECT_EQ(XPathCount(withSupl, QStringLiteral("/n:NFe/n:infNFeSupl/following-sibling::ds:Signature")), 1);
  r = Verify(withSupl, QStringLiteral("supl.xml"));
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(nfe::DigestValue(withSupl), nfe::DigestValue(signedXml));
  EXPECT_FALSE(nfe::DigestValue(signedXml).isEmpty());

  QByteArray tampered = withSupl;
  tampered.replace("<vNF>63.12</vNF>", "<vNF>6.31</vNF>");
  ASSERT_NE(tampered, withSupl);
  r = Verify(tampered, QStringLiteral("tampered.xml"));
  EXPECT_NE(r.exitCode, 0);
}
