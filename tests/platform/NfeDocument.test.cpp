/*
 * Checks the invoice document code from single text rules up to whole files: the access key,
 * accent removal, the XML written for models 55 and 65, and the input that must be refused.
 * Several tests take a note from SampleNote, change a few fields, write it with nfe::WriteNfe and
 * query the bytes by XPath. nfe::AccessKey is called on the same note to confirm that the written
 * key agrees. Expected dates carry -03:00, so the process must run in a local zone with that
 * offset.
 */
#include <gtest/gtest.h>

#include "FiscalTestSupport.h"
#include "NfeDocument.h"
#include "NfseNacional.h"
#include "SefazClient.h"
#include "XmlSafe.h"

#include <QRegularExpression>
#include <QTimeZone>

// Weights run 2 to 9 from the rightmost digit and then start over. The first key sums to 656; 656
// mod 11 is 7, so the digit is 11 - 7 = 4. The second sums to 638 = 58 * 11, and remainder 0 gives
// digit 0. The fourth differs from the first in two digits of weight 2, one up by 8 and one down
// by 8, so its sum and digit stay the same.
TEST(NfeDocument, KeyCheckDigitIsMod11FromTheRight) {
  struct Case {
    const char* first43;
    int dv;
  } cases[] = {{"3526121234567800019565001000000123112345678", 4},
               {"4317090099999900019955001000000001100000001", 0},
               {"0000000000000000000000000000000000000000000", 0},
               {"3526121234567800019565001000000123912345670", 4}};
  for (const Case& c : cases) EXPECT_EQ(nfe::KeyCheckDigit(QString::fromLatin1(c.first43)), c.dv) << c.first43;
}

// Letters lose their accents, while º, € and the tab each become one space, which is why three
// spaces follow the 5. CR and LF pass through unchanged.
TEST(NfeDocument, RemovesAccentsAndControlCharacters) {
  struct Case {
    QString in, out;
  } cases[] = {{QStringLiteral("Pão de açúcar"), QStringLiteral("Pao de acucar")},
               {QStringLiteral("ÀÉÎÕÜ ç Ñ"), QStringLiteral("AEIOU c N")},
               {QStringLiteral("Nº 5 €\tx"), QStringLiteral("N  5   x")},
               {QStringLiteral("a\r\nb"), QStringLiteral("a\r\nb")}};
  for (const Case& c : cases) EXPECT_EQ(nfe::RemoveAccents(c.in), c.out) << c.in.toStdString();
}

TEST(NfeDocument, WritesTheNfceLayout) {
  nfe::Note n = SampleNote(65, 3);
  const QByteArray xml = nfe::WriteNfe(n);
  const QString key = nfe::AccessKey(n);
  ASSERT_EQ(key.size(), 44);
  // The prefix is state 35, year and month 2612, the 14-digit CNPJ, model 65, series 001, number
  // 000000123 and emission form 1. The eight digits of cNF and the check digit bring these 35
  // characters to 44.
  EXPECT_TRUE(key.startsWith(QStringLiteral("35261212345678000195650010000001231")));
  EXPECT_EQ(XPathText(xml, QStringLiteral("/n:NFe/n:infNFe/@Id")), QStringLiteral("NFe") + key);
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:ide/n:cDV")), key.right(1));
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:ide/n:cNF")), n.ide.cNF);
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:ide/n:dhEmi")), u"2026-12-17T10:20:30-03:00");
  EXPECT_EQ(XPathCount(xml, QStringLiteral("//n:ide/n:dhSaiEnt")), 0);
  // The ampersand comes back decoded, which works only if the writer escaped it.
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:emit/n:xNome")), u"Loja Acai & Cia Ltda");
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:emit/n:enderEmit/n:CEP")), u"01001000");
  EXPECT_EQ(XPathCount(xml, QStringLiteral("//n:dest")), 0);
  EXPECT_EQ(XPathCount(xml, QStringLiteral("//n:det")), 3);
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:det[@nItem='2']/n:prod/n:qCom")), u"2.0000");
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:det[@nItem='2']/n:prod/n:vProd")), u"21.04");
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:det[1]/n:imposto/n:ICMS/n:ICMS00/n:pICMS")), u"18.0000");
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:det[1]/n:imposto/n:PIS/n:PISAliq/n:vPIS")), u"0.35");
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:det[1]/n:imposto/n:COFINS/n:COFINSNT/n:CST")), u"07");
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:total/n:ICMSTot/n:vNF")), u"63.12");
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:pag/n:vTroco")), u"10.00");
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:infAdic/n:infCpl")), u"Venda 77 - PDV 1");
  // The authorities refuse formatting between tags.
  EXPECT_FALSE(nfe::StripDeclaration(xml).contains('\n'));
}

TEST(NfeDocument, WritesTaxReformGroupsAndContingency) {
  nfe::Note n = SampleNote(55, 1);
  nfe::Item& it = n.items[0];
  it.ibscbs.present = true;
  it.ibscbs.CST = QStringLiteral("000");
  it.ibscbs.cClassTrib = QStringLiteral("000001");
  it.ibscbs.vBC = Money::FromInt(100);
  // Values go in by position: rate 0.10, reduction 60, effective rate 0.04 (40% of 0.10) and tax
  // 0.04 (0.04% of 100). The CBS line leaves the middle two empty, so its gRed element must be
  // absent, not written with zeros.
  it.ibscbs.uf = {Money::FromScaled(10, 2), Money::FromInt(60), Money::FromScaled(4, 2), Money::FromScaled(4, 2)};
  it.ibscbs.cbs = {Money::FromScaled(90, 2), std::nullopt, std::nullopt, Money::FromScaled(90, 2)};
  n.total.hasIbsCbs = true;
  n.total.vCBS = Money::FromScaled(90, 2);
  n.ide.tpEmis = 9;
  n.ide.dhCont = n.ide.dhEmi;
  n.ide.xJust = QStringLiteral("SEFAZ sem resposta no momento da venda");
  const QByteArray xml = nfe::WriteNfe(n);
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:IBSCBS/n:gIBSCBS/n:gIBSUF/n:gRed/n:pAliqEfet")), u"0.0400");
  EXPECT_EQ(XPathCount(xml, QStringLiteral("//n:IBSCBS/n:gIBSCBS/n:gCBS/n:gRed")), 0);
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:IBSCBSTot/n:gCBS/n:vCBS")), u"0.90");
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:ide/n:xJust")), u"SEFAZ sem resposta no momento da venda");
  EXPECT_EQ(nfe::AccessKey(n).mid(34, 1), u"9");  // the emission form is part of the key
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:dest/n:CNPJ")), u"11222333000181");
}

TEST(NfeDocument, ReadsBackWhatItWrites) {
  nfe::Note n = SampleNote(55, 4);
  const QByteArray xml = nfe::WriteNfe(n);
  const nfe::Note r = nfe::ReadNfe(xml);
  EXPECT_EQ(nfe::AccessKey(r), nfe::AccessKey(n));
  EXPECT_EQ(r.total.vNF, n.total.vNF);
  EXPECT_EQ(r.total.vICMS, n.total.vICMS);
  // ASSERT stops the test on a wrong count, since items[3] below would read out of bounds.
  ASSERT_EQ(r.items.size(), 4u);
  EXPECT_EQ(r.items[3].vUnCom, n.items[3].vUnCom);
  EXPECT_EQ(r.items[3].icms.CST, u"00");
  EXPECT_EQ(r.dest.ender.xMun, u"Rio de Janeiro");
  ASSERT_EQ(r.pag.size(), 1u);
  EXPECT_EQ(r.vTroco, Money::FromInt(10));
  // Well-formed XML with the wrong root and cut-off XML raise the same exception type.
  EXPECT_THROW(nfe::ReadNfe("<nada/>"), ENfeXml);
  EXPECT_THROW(nfe::ReadNfe("<NFe><infNFe"), ENfeXml);
}

// A note read with a foreign offset is written in local time; the key's
// year and month follow the date as written, so reading and writing again
// gives the same document.
TEST(NfeDocument, KeyMonthFollowsTheIssueDateAsWritten) {
  nfe::Note n = SampleNote(55, 1);
  n.ide.cNF = QStringLiteral("12345678");
  // 05:00 at +14:00 is 15:00 UTC on the day before, so 12:00 on 31 January at -03:00. Taking the
  // month from the date as given would put 2602 in the key.
  n.ide.dhEmi = QDateTime::fromString(QStringLiteral("2026-02-01T05:00:00+14:00"), Qt::ISODate);
  const QByteArray xml = nfe::WriteNfe(n);
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:ide/n:dhEmi")), u"2026-01-31T12:00:00-03:00");
  EXPECT_EQ(nfe::AccessKey(n).mid(2, 4), u"2601");
  EXPECT_EQ(XPathText(xml, QStringLiteral("/n:NFe/n:infNFe/@Id")), QStringLiteral("NFe") + nfe::AccessKey(n));
  nfe::Note again = nfe::ReadNfe(xml);
  EXPECT_EQ(nfe::WriteNfe(again), xml);
}

// Documents from outside with a DTD are refused before any entity is looked
// at: nested entities once overflowed the stack and expanded without bound.
TEST(NfeDocument, DocumentsWithADoctypeAreRefused) {
  const QByteArray nested = "<!DOCTYPE x[<!ENTITY a \"1\"><!ENTITY b \"&a;\">]><x>&b;</x>";
  QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE NFe [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaa\">";
  // Each entity repeats the one before it 20 times, so &a7; would expand to 20^8 characters, about
  // 25.6 billion, from less than a kilobyte of text.
  for (int i = 1; i < 8; ++i)
    laughs += "<!ENTITY a" + QByteArray::number(i) + " \"" + QByteArray("&a").append(i > 1 ? QByteArray::number(i - 1) : "").append(';').repeated(20) + "\">";
  laughs += "]><NFe><infNFe><ide><cNF>&a7;</cNF></ide></infNFe></NFe>";
  for (const QByteArray& xml : {nested, laughs, QByteArray("<!DOCTYPE NFe SYSTEM \"http://192.0.2.1/x.dtd\"><NFe/>")}) {
    EXPECT_THROW(nfe::ReadNfe(xml), ENfeXml);
    EXPECT_THROW(ParseSefazReply(xml), Exception);
    EXPECT_THROW(nfse::ReadDps(xml), ENfseXml);
  }
  EXPECT_THROW(nfe::ReadNfe(QByteArray(kXmlMaxBytes + 1, ' ')), ENfeXml);
}

TEST(NfeDocument, WritesOnlyAnEightDigitCodeAndARealIssueDate) {
  // One case for each way to fail: not a digit, too short, too long, and the right length with a
  // letter in it.
  for (const char* bad : {"é", "123", "123456789", "1234567a"}) {
    nfe::Note n = SampleNote(65, 1);
    n.ide.cNF = QString::fromUtf8(bad);
    EXPECT_THROW(nfe::WriteNfe(n), ENfeXml) << bad;
  }
  nfe::Note n = SampleNote(65, 1);
  n.ide.dhEmi = QDateTime();
  EXPECT_THROW(nfe::WriteNfe(n), ENfeXml);

  // Before 1914 São Paulo's offset was -03:06:28: the instant is written exactly.
  const QDateTime old(QDate(1900, 1, 1), QTime(12, 0, 0), QTimeZone("America/Sao_Paulo"));
  // The format has no place for offset seconds, so the clock time must absorb them: noon at
  // -03:06:28 is 15:06:28 UTC, the same instant as 12:00:28-03:06.
  const QString text = nfe::DateTimeText(old);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$")).match(text).hasMatch())
      << text.toStdString();
  EXPECT_EQ(QDateTime::fromString(text, Qt::ISODate).toSecsSinceEpoch(), old.toSecsSinceEpoch()) << text.toStdString();
  const QDateTime now(QDate(2026, 3, 2), QTime(10, 30, 0), QTimeZone("America/Sao_Paulo"));
  EXPECT_EQ(nfe::DateTimeText(now), QStringLiteral("2026-03-02T10:30:00-03:00"));
}
