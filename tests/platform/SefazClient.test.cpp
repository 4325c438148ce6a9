/*
 * Checks the client for the tax authority's web services: the NFC-e QR text, the lookup from
 * state, environment and model to an address, and how answers and failures are told apart. The
 * network test runs against FakeAuthority, whose handler picks a reply by request path, with an
 * endpoint override pointing the client at it. The override lives outside the client and takes
 * effect on its next call, so a test that sets it must clear it again.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "FiscalTestSupport.h"
#include "NfeDocument.h"
#include "SefazClient.h"

namespace {
// Clears the override on every return from a test, including an early one from ASSERT or FAIL; a
// leftover would redirect clients in later tests.
struct OverrideGuard {
  explicit OverrideGuard(const QString& url) { SetSefazEndpointOverride(url); }
  ~OverrideGuard() { SetSefazEndpointOverride(QString()); }
};
const QString kKey = QStringLiteral("35261212345678000195650010000001231123456784");
}  // namespace

TEST(SefazClient, QrCodeTextFollowsVersion2) {
  NfceQrInput in;
  in.chave = kKey;
  in.tpAmb = 2;
  // Leading zeros are dropped in the QR text, where 000001 appears as 1. The csc enters the hash
  // but not the text.
  in.cscId = QStringLiteral("000001");
  in.csc = QStringLiteral("ABCDEF0123456789");
  // SHA-1 of "<key>|2|2|1ABCDEF0123456789", computed apart.
  EXPECT_EQ(NfceQrCodeText(QStringLiteral("https://q"), in),
            QStringLiteral("https://q?p=") + kKey + QStringLiteral("|2|2|1|8FAA5637D50941E30D402FDAD1E6AC0AC93E63BA"));
  in.offline = true;
  in.dhEmi = QDateTime(QDate(2026, 12, 7), QTime(9, 0));
  in.vNF = Money::FromScaled(6312, 2);
  in.digestValue = QStringLiteral("AB=");
  const QString off = NfceQrCodeText(QStringLiteral("https://q"), in);
  // The offline text adds the day of issue (07), the total, and the digest spelled in hex
  // character by character: A, B and = become 41, 42 and 3d. The last field is a SHA-1 hash of 40
  // hex digits.
  EXPECT_TRUE(off.startsWith(QStringLiteral("https://q?p=") + kKey + QStringLiteral("|2|2|07|63.12|41423d|1|"))) << off.toStdString();
  EXPECT_EQ(off.section(u'|', -1).size(), 40);
}

TEST(SefazClient, EndpointsAreDataAndRequireHttps) {
  EXPECT_EQ(SefazEndpoint(QStringLiteral("sp"), 2, 65, SefazService::Autorizacao),
            u"https://homologacao.nfce.fazenda.sp.gov.br/ws/NFeAutorizacao4.asmx");
  EXPECT_EQ(SefazEndpoint(QStringLiteral("SC"), 1, 55, SefazService::ConsultaProtocolo),
            u"https://nfe.svrs.rs.gov.br/ws/NfeConsulta/NfeConsulta4.asmx");
  EXPECT_THROW(SefazEndpoint(QStringLiteral("XX"), 1, 55, SefazService::Autorizacao), ESefazConfig);
  // Plain HTTP is refused as a configuration error when the client makes a call, not when the
  // override is set.
  OverrideGuard g(QStringLiteral("http://example.com/ws"));
  SefazClient c(QStringLiteral("SP"), 2, 65, nullptr, 1000);
  EXPECT_THROW(c.Status(), ESefazConfig);
}

TEST(SefazClient, ReadsAnswersAndTellsTransportFailuresApart) {
  // Authorisation and consultation get proper answers; other paths, here the one Status uses, get
  // HTTP 500 with a SOAP fault.
  FakeAuthority fake([](const FakeAuthority::Request& r) {
    const QString key = FakeAuthority::KeyOf(r.body);
    if (r.path.endsWith("NFeAutorizacao4")) return FakeAuthority::Reply{200, FakeAuthority::Autorizacao(key, 100, QStringLiteral("Autorizado o uso da NF-e"), QStringLiteral("135260000000001"))};
    if (r.path.endsWith("NFeConsultaProtocolo4")) return FakeAuthority::Reply{200, FakeAuthority::Consulta(key, 217, QStringLiteral("NF-e não consta na base de dados da SEFAZ"))};
    return FakeAuthority::Reply{500, FakeAuthority::Soap("<soap:Fault><soap:Reason><soap:Text>Servico indisponivel</soap:Text></soap:Reason></soap:Fault>")};
  });
  OverrideGuard g(fake.BaseUrl());
  SefazClient c(QStringLiteral("SP"), 2, 65, nullptr, 1500);

  nfe::Note n = SampleNote(65, 1);
  const QByteArray xml = nfe::WithPlaceholderSignature(nfe::WriteNfe(n));
  // The authority refuses what its schema refuses (here, a note without its signature) before anything else.
  const SefazReply refused = c.Authorize(nfe::WriteNfe(n), 6);
  EXPECT_EQ(refused.cStat, 225);
  EXPECT_FALSE(refused.prot.has_value());
  const SefazReply a = c.Authorize(xml, 7);
  // 104 is the result for the batch, and 100 inside the protocol is the one for the note, so both
  // levels have to be read.
  EXPECT_EQ(a.cStat, 104);
  ASSERT_TRUE(a.prot.has_value());
  EXPECT_EQ(a.prot->cStat, 100);
  EXPECT_EQ(a.prot->nProt, u"135260000000001");
  EXPECT_EQ(a.prot->chNFe, nfe::AccessKey(n));
  EXPECT_TRUE(a.prot->xml.startsWith("<protNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\""));
  const auto req = fake.Requests().back();
  EXPECT_TRUE(req.headers.contains("action=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4/nfeAutorizacaoLote\""));
  EXPECT_TRUE(req.body.contains("<idLote>7</idLote><indSinc>1</indSinc><NFe"));

  // 217 says that the note is unknown. That is a valid answer, so it arrives as a reply without a
  // protocol and not as an exception.
  const SefazReply q = c.Consult(kKey);
  EXPECT_EQ(q.cStat, 217);
  EXPECT_FALSE(q.prot.has_value());

  try {
    c.Status();
    FAIL();
  } catch (const ESefazTransport& e) {
    // Sent() tells whether the request may have reached the authority. When it is true, a caller
    // cannot conclude from the exception that nothing was processed.
    EXPECT_TRUE(e.Sent());
    EXPECT_TRUE(e.Message().contains(QStringLiteral("Servico indisponivel")));
  }

  fake.SetHandler([](const FakeAuthority::Request&) { return FakeAuthority::Reply{200, {}, 5000, false}; });
  QElapsedTimer t;
  t.start();
  try {
    c.Status();
    FAIL();
  } catch (const ESefazTransport& e) {
    EXPECT_TRUE(e.Sent());  // the request went out; only the answer is missing
  }
  // The client's limit is 1500 ms and the reply is held for 5000, so staying under 4000 shows that
  // the client gave up by itself.
  EXPECT_LT(t.elapsed(), 4000);

  const int port = fake.Port();
  {
    // Leaving the block destroys this server but keeps its address as the override, so the
    // connection itself fails and nothing is sent. The guard g still clears the override at the
    // end.
    FakeAuthority gone([](const FakeAuthority::Request&) { return FakeAuthority::Reply{}; });
    SetSefazEndpointOverride(gone.BaseUrl());
  }
  (void)port;
  try {
    c.Status();
    FAIL();
  } catch (const ESefazTransport& e) {
    EXPECT_FALSE(e.Sent());
  }
}

// Every state issues both models in both environments: its authoriser's
// services, its NF-e contingency service, and its NFC-e QR and consultation
// addresses all resolve.
TEST(SefazClient, EveryStateResolves) {
  const char* ufs[] = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
                       "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};
  const SefazService services[] = {SefazService::Autorizacao, SefazService::ConsultaProtocolo,
                                   SefazService::StatusServico, SefazService::RecepcaoEvento};
  for (const char* uf : ufs) {
    for (int amb : {1, 2}) {
      for (int model : {55, 65}) {
        for (SefazService s : services) {
          const QString url = SefazEndpoint(QLatin1String(uf), amb, model, s);
          EXPECT_TRUE(url.startsWith(QStringLiteral("https://"))) << uf << " " << model << " " << url.toStdString();
        }
      }
      // The last argument asks for the contingency service, which is refused for model 65, as the
      // final check shows for SP.
      EXPECT_TRUE(SefazEndpoint(QLatin1String(uf), amb, 55, SefazService::Autorizacao, true).startsWith(u"https://")) << uf;
      EXPECT_FALSE(NfceQrCodeUrl(QLatin1String(uf), amb).isEmpty()) << uf;
      EXPECT_FALSE(NfceConsultUrl(QLatin1String(uf), amb).isEmpty()) << uf;
    }
  }
  // Production and homologation differ; the routes follow each state's authoriser.
  EXPECT_EQ(SefazEndpoint(QStringLiteral("BA"), 1, 55, SefazService::StatusServico).contains(u"sefaz.ba.gov.br"), true);
  // BA has its own service for model 55 but uses svrs for 65, so the route depends on the model as
  // well as the state.
  EXPECT_TRUE(SefazEndpoint(QStringLiteral("BA"), 1, 65, SefazService::StatusServico).contains(u"svrs"));
  EXPECT_TRUE(SefazEndpoint(QStringLiteral("MA"), 1, 55, SefazService::StatusServico).contains(u"sefazvirtual"));
  EXPECT_NE(SefazEndpoint(QStringLiteral("GO"), 1, 55, SefazService::Autorizacao),
            SefazEndpoint(QStringLiteral("GO"), 2, 55, SefazService::Autorizacao));
  EXPECT_THROW(SefazEndpoint(QStringLiteral("SP"), 1, 65, SefazService::Autorizacao, true), ESefazConfig);
}
