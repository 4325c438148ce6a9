/*
 * Turns a Dps into the XML of the national NFS-e layout and back, checks it against the XSD,
 * exchanges it with the national service and draws the printed DANFSE. WriteDps and
 * WriteCancelEvent produce unsigned XML; Emit and Cancel take bytes that are already signed, pack
 * them as gzip in base 64 inside JSON and pass through Send, which unpacks the answer. Reader
 * holds the parsing shared by ReadDps and ReadNfseInfo. Local failures raise ENfseXml, while
 * refusals by the service come back in Reply. The endpoint override is the one piece of mutable
 * state shared by the process, and a mutex guards it.
 */
#include "NfseNacional.h"
#include "XmlSafe.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <QBuffer>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "HttpClient.h"
#include "XmlSigner.h"

namespace nfse {

namespace {

// Guards g_override, which one thread may set while a client on another thread is building its
// URL.
QMutex g_overrideMutex;
QString g_override;

// Rounds before formatting, so that the text always carries exactly two decimals with '.' as the
// separator.
QString Dec2(Money v) { return v.Round(2).ToString(2); }

// Fills with zeros on the left and keeps the rightmost digits when the text is too long: width 5
// turns "123" into "00123" and "1234567" into "34567". The result therefore has a fixed width for
// whatever input.
QString Pad(const QString& digits, int width) { return digits.rightJustified(width, u'0').right(width); }

// Writes the local time followed by its UTC offset, without fractions. The sign is taken out first
// so that the division works on a positive number: an offset of -10800 seconds gives 180 minutes,
// written "-03:00".
QString DateTimeText(const QDateTime& dt) {
  const int off = dt.offsetFromUtc();
  const QChar sign = off < 0 ? u'-' : u'+';
  const int a = std::abs(off) / 60;
  return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + sign +
         QStringLiteral("%1:%2").arg(a / 60, 2, 10, QLatin1Char('0')).arg(a % 60, 2, 10, QLatin1Char('0'));
}

// Trims the text in both uses. A blank optional element is left out altogether, while a blank
// mandatory one is still written empty, which leaves it to the schema check to complain about the
// field by name.
void El(QXmlStreamWriter& w, const char* name, const QString& text, bool optional = false) {
  if (optional && text.trimmed().isEmpty()) return;
  w.writeTextElement(QString::fromLatin1(name), text.trimmed());
}

// The length alone decides the tag: 11 characters make a CPF, anything else goes out as CNPJ, even
// an empty text. Callers for whom the document may be missing must test that first, as the toma
// block does.
void WriteDoc(QXmlStreamWriter& w, const QString& doc) {
  El(w, doc.size() == 11 ? "CPF" : "CNPJ", doc);
}

}  // namespace

// Builds the fixed-width Id of 45 characters: "DPS", 7 of city, 1 for the kind of document (1 for
// CPF, 2 otherwise), 14 of document, 5 of series and 15 of number. Series "1" and number 42 end it
// with "00001" and "000000000000042". Find looks a note up by an Id of this kind, so the same Dps
// must always give the same text.
QString DpsId(const Dps& d) {
  const QString insc = d.prest.doc;
  return QStringLiteral("DPS") + Pad(d.cLocEmi, 7) + (insc.size() == 11 ? u'1' : u'2') + Pad(insc, 14) +
         Pad(d.serie.trimmed(), 5) + Pad(QString::number(d.nDPS), 15);
}

// Elements come out in the order of these calls, and the schema refuses one that is out of place,
// so a new field has to be inserted at its position and not merely appended. ReadDps looks the
// values up by the same nesting; a renamed or moved element must change in both.
QByteArray WriteDps(const Dps& d) {
  QByteArray out;
  QXmlStreamWriter w(&out);
  w.writeStartDocument(QStringLiteral("1.0"));
  // Declared before the root is opened, so it lands on DPS and the unprefixed children inherit it.
  w.writeDefaultNamespace(QString::fromLatin1(kNamespace));
  w.writeStartElement(QStringLiteral("DPS"));
  w.writeAttribute(QStringLiteral("versao"), QStringLiteral("1.00"));
  w.writeStartElement(QStringLiteral("infDPS"));
  w.writeAttribute(QStringLiteral("Id"), DpsId(d));
  // Any value other than 1 is written as 2, the same split Endpoint makes, so an unset environment
  // does not become a production document.
  El(w, "tpAmb", QString::number(d.tpAmb == 1 ? 1 : 2));
  El(w, "dhEmi", DateTimeText(d.dhEmi));
  El(w, "verAplic", d.verAplic);
  El(w, "serie", d.serie);
  El(w, "nDPS", QString::number(d.nDPS));
  El(w, "dCompet", d.dCompet.toString(Qt::ISODate));
  El(w, "tpEmit", QStringLiteral("1"));
  El(w, "cLocEmi", d.cLocEmi);

  w.writeStartElement(QStringLiteral("prest"));
  WriteDoc(w, d.prest.doc);
  El(w, "IM", d.prest.im, true);
  El(w, "xNome", d.prest.nome, true);
  El(w, "fone", d.prest.fone, true);
  El(w, "email", d.prest.email, true);
  w.writeStartElement(QStringLiteral("regTrib"));
  // ReadDps recovers the flag by comparing with "3", so these two codes are tied to that test.
  El(w, "opSimpNac", d.simplesNacional ? QStringLiteral("3") : QStringLiteral("1"));
  El(w, "regEspTrib", QStringLiteral("0"));
  w.writeEndElement();
  w.writeEndElement();

  w.writeStartElement(QStringLiteral("toma"));
  // A customer without a document is allowed; the tag is skipped here because WriteDoc would write
  // an empty CNPJ.
  if (!d.toma.doc.isEmpty()) WriteDoc(w, d.toma.doc);
  El(w, "xNome", d.toma.nome);
  // The address hangs on the city code: when it is blank or "0" the whole group is dropped, street
  // included, since the code is written without the optional flag.
  if (!d.toma.cMun.trimmed().isEmpty() && d.toma.cMun.trimmed() != u"0") {
    w.writeStartElement(QStringLiteral("end"));
    w.writeStartElement(QStringLiteral("endNac"));
    El(w, "cMun", d.toma.cMun);
    El(w, "CEP", d.toma.CEP, true);
    w.writeEndElement();
    El(w, "xLgr", d.toma.xLgr);
    // A blank house number goes out as "S/N", and that is also what ReadDps will bring back.
    El(w, "nro", d.toma.nro.trimmed().isEmpty() ? QStringLiteral("S/N") : d.toma.nro);
    El(w, "xCpl", d.toma.xCpl, true);
    El(w, "xBairro", d.toma.xBairro);
    w.writeEndElement();
  }
  El(w, "fone", d.toma.fone, true);
  El(w, "email", d.toma.email, true);
  w.writeEndElement();

  w.writeStartElement(QStringLiteral("serv"));
  w.writeStartElement(QStringLiteral("locPrest"));
  El(w, "cLocPrestacao", d.cLocPrestacao);
  w.writeEndElement();
  w.writeStartElement(QStringLiteral("cServ"));
  El(w, "cTribNac", d.cTribNac);
  El(w, "cTribMun", d.cTribMun, true);
  El(w, "xDescServ", d.xDescServ);
  w.writeEndElement();
  w.writeEndElement();

  w.writeStartElement(QStringLiteral("valores"));
  w.writeStartElement(QStringLiteral("vServPrest"));
  El(w, "vServ", Dec2(d.vServ));
  w.writeEndElement();
  // The discount group exists only for a non-zero discount. ReadDps gets zero for the missing
  // element, so both forms read back alike.
  if (!d.vDescIncond.IsZero()) {
    w.writeStartElement(QStringLiteral("vDescCondIncond"));
    El(w, "vDescIncond", Dec2(d.vDescIncond));
    w.writeEndElement();
  }
  w.writeStartElement(QStringLiteral("trib"));
  w.writeStartElement(QStringLiteral("tribMun"));
  El(w, "tribISSQN", QStringLiteral("1"));
  // Withheld ISS is "2" and ISS not withheld is "1"; ReadDps tests for "2".
  El(w, "tpRetISSQN", d.issRetido ? QStringLiteral("2") : QStringLiteral("1"));
  El(w, "pAliq", Dec2(d.pAliq));
  w.writeEndElement();
  w.writeStartElement(QStringLiteral("totTrib"));
  El(w, "indTotTrib", QStringLiteral("0"));
  w.writeEndElement();
  w.writeEndElement();
  w.writeEndElement();

  w.writeEndElement();  // infDPS
  w.writeEndElement();  // DPS
  w.writeEndDocument();
  return out;
}

namespace {

// Reads the DPS's elements by their path inside infDPS.
struct Reader {
  // Keys are of two kinds: paths relative to infDPS, such as "serv/cServ/cTribNac", and names
  // prefixed with '@' for what belongs to the note around it. The prefix keeps the two from
  // colliding.
  QHash<QString, QString> values;
  // Walks the XML once, keeping the open elements in path. It accepts a bare DPS as well as an
  // NFS-e that embeds one, because only the infDPS element switches the path collection on. Names
  // are compared without their namespace prefix.
  explicit Reader(const QByteArray& xml) {
    // Checked before parsing, so an oversized answer costs no parsing work.
    if (xml.size() > kXmlMaxBytes) throw ENfseXml(QStringLiteral("XML de NFS-e grande demais."));
    QXmlStreamReader r(xml);
    QStringList path;
    bool inDps = false;
    while (!r.atEnd()) {
      r.readNext();
      // Entities declared in a DTD could expand without bound.
      if (r.tokenType() == QXmlStreamReader::DTD) throw ENfseXml(QStringLiteral("XML de NFS-e com DOCTYPE não é aceito."));
      if (r.isStartElement()) {
        const QString n = r.name().toString();
        if (n == u"infDPS") {
          inDps = true;
          // Paths start below infDPS, so the lookups are the same whatever wraps the DPS.
          path.clear();
          continue;
        }
        // Inside the DPS every element goes on the path; the note's own fields are looked for only
        // outside it. readElementText consumes the end tag too, which is harmless there because
        // the path is not in use.
        if (inDps) path << n;
        else if (n == u"chNFSe" || n == u"nNFSe" || n == u"nDFSe" || n == u"cStat")
          values.insert(u'@' + n, r.readElementText());
        else if (n == u"infNFSe")
          values.insert(QStringLiteral("@Id"), r.attributes().value(QStringLiteral("Id")).toString());
      } else if (r.isEndElement()) {
        // Leaving infDPS stops the collection, so a signature that follows it adds nothing to the
        // values.
        if (r.name() == u"infDPS") inDps = false;
        else if (inDps && !path.isEmpty()) path.removeLast();
      } else if (r.isCharacters() && inDps && !r.isWhitespace() && !path.isEmpty()) {
        // Appends because the reader may deliver one element's text in several pieces. As a
        // consequence, a path that occurs twice ends up with both texts joined.
        values[path.join(u'/')] += r.text().toString();
      }
    }
    // The loop also ends on malformed or truncated XML, so this test is what keeps a half-read
    // document from passing as a complete one.
    if (r.hasError()) throw ENfseXml(QStringLiteral("XML de NFS-e inválido: %1").arg(r.errorString()));
  }
  QString S(const char* p) const { return values.value(QString::fromLatin1(p)); }
  // An absent or unreadable amount counts as zero; a caller that must tell the cases apart has to
  // look at S.
  Money M(const char* p) const { return Money::TryParse(S(p)).value_or(Money()); }
};

}  // namespace

// Rebuilds a Dps from a DPS or from an NFS-e containing one, including amounts WriteDps does not
// write: base, ISS and net value are computed here. The city name and state are not among the
// elements read, so DanfsePdf prints them only if the caller fills them in afterwards.
Dps ReadDps(const QByteArray& xml) {
  const Reader r(xml);
  // The series stands for the presence of a DPS: an NFS-e without one can still have filled the
  // '@' keys, so an empty map alone would not reveal it.
  if (r.values.isEmpty() || r.S("serie").isEmpty()) throw ENfseXml(QStringLiteral("XML sem DPS."));
  Dps d;
  d.tpAmb = r.S("tpAmb").toInt();
  d.dhEmi = QDateTime::fromString(r.S("dhEmi"), Qt::ISODate);
  d.verAplic = r.S("verAplic");
  d.serie = r.S("serie");
  d.nDPS = r.S("nDPS").toInt();
  d.dCompet = QDate::fromString(r.S("dCompet"), Qt::ISODate);
  d.cLocEmi = r.S("cLocEmi");
  // At most one of the two tags is expected, so joining them yields whichever is there; the length
  // then tells CPF from CNPJ again.
  d.prest.doc = r.S("prest/CNPJ") + r.S("prest/CPF");
  d.prest.im = r.S("prest/IM");
  d.prest.nome = r.S("prest/xNome");
  d.prest.fone = r.S("prest/fone");
  d.prest.email = r.S("prest/email");
  d.simplesNacional = r.S("prest/regTrib/opSimpNac") == u"3";
  d.toma.doc = r.S("toma/CNPJ") + r.S("toma/CPF");
  d.toma.nome = r.S("toma/xNome");
  d.toma.cMun = r.S("toma/end/endNac/cMun");
  d.toma.CEP = r.S("toma/end/endNac/CEP");
  d.toma.xLgr = r.S("toma/end/xLgr");
  d.toma.nro = r.S("toma/end/nro");
  d.toma.xCpl = r.S("toma/end/xCpl");
  d.toma.xBairro = r.S("toma/end/xBairro");
  d.toma.fone = r.S("toma/fone");
  d.toma.email = r.S("toma/email");
  d.cLocPrestacao = r.S("serv/locPrest/cLocPrestacao");
  d.cTribNac = r.S("serv/cServ/cTribNac");
  d.cTribMun = r.S("serv/cServ/cTribMun");
  // The list item is the first four of the six digits, without the leading zero: "140101" gives
  // "14.01" and "010701" gives "1.07". With another length the item is left unset.
  if (d.cTribNac.size() == 6)
    d.itemListaServico = QString::number(d.cTribNac.left(2).toInt()) + u'.' + d.cTribNac.mid(2, 2);
  d.xDescServ = r.S("serv/cServ/xDescServ");
  d.vServ = r.M("valores/vServPrest/vServ");
  d.vDescIncond = r.M("valores/vDescCondIncond/vDescIncond");
  d.pAliq = r.M("valores/trib/tribMun/pAliq");
  d.issRetido = r.S("valores/trib/tribMun/tpRetISSQN") == u"2";
  // The base is the service value less the unconditional discount: 200.00 less 50.00 gives 150.00.
  d.vBC = d.vServ - d.vDescIncond;
  // Rounds the tax to cents, half to even, in 128 bits because the product of two raw values can
  // outgrow 64. With a raw scale of 10000, 150.00 at 5% is 1500000 x 50000 / 100000000 = 750
  // cents, and the final 100 brings it back to raw 75000, or 7.50. A base of 10.50 gives 52.5
  // cents, which becomes 52.
  d.vISSQN = Money::FromRaw(Money::DivRound(static_cast<__int128>(d.vBC.Raw()) * d.pAliq.Raw(),
                                            static_cast<__int128>(Money::kScale) * 100 * 100, Money::Rounding::HalfEven) *
                            100);
  d.vLiq = d.vBC;
  return d;
}

// Takes the identification of the issued note from outside its DPS. Nothing is raised for a
// missing field, so callers must be ready for empty texts, although malformed XML still throws
// from Reader.
NfseInfo ReadNfseInfo(const QByteArray& nfseXml) {
  const Reader r(nfseXml);
  NfseInfo i;
  i.chave = r.values.value(QStringLiteral("@chNFSe"));
  if (i.chave.isEmpty()) {
    const QString id = r.values.value(QStringLiteral("@Id"));
    // Without a chNFSe element the key is taken from the infNFSe Id, which carries it after the
    // three letters "NFS".
    if (id.startsWith(u"NFS")) i.chave = id.mid(3);
  }
  i.nNFSe = r.values.value(QStringLiteral("@nNFSe"));
  i.nDFSe = r.values.value(QStringLiteral("@nDFSe"));
  i.cStat = r.values.value(QStringLiteral("@cStat"));
  return i;
}

// Builds the unsigned cancellation request; it has to be signed before it goes to Cancel.
QByteArray WriteCancelEvent(const CancelEvent& e) {
  QByteArray out;
  QXmlStreamWriter w(&out);
  w.writeStartDocument(QStringLiteral("1.0"));
  w.writeDefaultNamespace(QString::fromLatin1(kNamespace));
  w.writeStartElement(QStringLiteral("pedRegEvento"));
  w.writeAttribute(QStringLiteral("versao"), QStringLiteral("1.00"));
  w.writeStartElement(QStringLiteral("infPedReg"));
  // The 101101 in the Id is the event code that also names the e101101 element below; the two must
  // change together.
  w.writeAttribute(QStringLiteral("Id"), QStringLiteral("PRE") + e.chave + QStringLiteral("101101001"));
  El(w, "tpAmb", QString::number(e.tpAmb == 1 ? 1 : 2));
  El(w, "verAplic", e.verAplic);
  El(w, "dhEvento", DateTimeText(e.dhEvento));
  El(w, e.cnpjAutor.size() == 11 ? "CPFAutor" : "CNPJAutor", e.cnpjAutor);
  El(w, "chNFSe", e.chave);
  El(w, "nPedRegEvento", QStringLiteral("1"));
  w.writeStartElement(QStringLiteral("e101101"));
  El(w, "xDesc", QStringLiteral("Cancelamento de NFS-e"));
  El(w, "cMotivo", QString::number(e.cMotivo));
  El(w, "xMotivo", e.xMotivo);
  w.writeEndElement();
  w.writeEndElement();
  w.writeEndElement();
  w.writeEndDocument();
  return out;
}

// ---- schema validation ---------------------------------------------------------

namespace {

// The element's path from inside the document's main group ("serv/cServ/cTribMun").
QString NodePath(const xmlNode* n) {
  QStringList parts;
  for (; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(n->name));
    if (name == u"infDPS" || name == u"infPedReg" || name == u"DPS" || name == u"pedRegEvento") break;
    parts.prepend(name);
  }
  return parts.join(u'/');
}

// Gives the value to quote in an error message, only for elements without child elements, since a
// group would quote the text of all its fields run together. Texts over 60 characters are cut to
// 57 plus the dots.
QString ElementText(const xmlNode* n) {
  if (!n || n->type != XML_ELEMENT_NODE) return {};
  for (const xmlNode* c = n->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return {};
  // libxml2 hands over a fresh copy, which must be released with xmlFree after the conversion.
  xmlChar* t = xmlNodeGetContent(n);
  QString s = QString::fromUtf8(reinterpret_cast<const char*>(t));
  xmlFree(t);
  return s.size() > 60 ? s.left(57) + QStringLiteral("...") : s;
}

// Carries the first message out of libxml2's C callback through its void pointer.
struct SchemaError {
  QString text;
};

// libxml2's first complaint, told in Portuguese with the field it concerns.
QString Explain(const xmlError* err) {
  const QString msg = err && err->message ? QString::fromUtf8(err->message).trimmed() : QString();
  const auto* node = err ? static_cast<const xmlNode*>(err->node) : nullptr;
  QString field = NodePath(node);
  // The path is empty when the complaint is about the main group itself, so its plain name is
  // used, and failing that the name quoted in the message.
  if (field.isEmpty() && node && node->type == XML_ELEMENT_NODE) field = QString::fromUtf8(reinterpret_cast<const char*>(node->name));
  if (field.isEmpty()) {
    static const QRegularExpression el(QStringLiteral("Element '(?:\\{[^}]*\\})?([^']+)'"));
    field = el.match(msg).captured(1);
  }
  // Pulls out what the schema wanted: from "Expected is ( {namespace}cServ )." it leaves "cServ"
  // once the namespace and the extra blanks are gone.
  static const QRegularExpression expected(QStringLiteral("Expected is(?: one of)? \\((.*)\\)"));
  QString names = expected.match(msg).captured(1);
  names.remove(QRegularExpression(QStringLiteral("\\{[^}]*\\}")));
  names = names.simplified();
  // The cases are told apart by libxml2's English wording, from the most specific to the general.
  // A missing child is reported on its parent, hence "falta o campo cServ em serv".
  if (msg.contains(QLatin1String("Missing child element")))
    return QStringLiteral("falta o campo %1 em %2").arg(names, field);
  if (msg.contains(QLatin1String("This element is not expected")))
    return names.isEmpty() ? QStringLiteral("o campo %1 não é aceito nessa posição").arg(field)
                           : QStringLiteral("o campo %1 não é aceito nessa posição (esperado: %2)").arg(field, names);
  if (msg.contains(QLatin1String("length")))
    return QStringLiteral("o campo %1 tem tamanho fora do permitido (\"%2\")").arg(field, ElementText(node));
  // What is left, such as a pattern or an enumeration, is reported as a bad format. The raw
  // message is the last resort, when no field could be found.
  if (!field.isEmpty()) return QStringLiteral("o campo %1 tem valor fora do formato (\"%2\")").arg(field, ElementText(node));
  return msg;
}

// Parses the schema anew on each call and raises ENfseXml with the first complaint; returning
// normally means the document conforms. A missing schema file is an error, not a reason to skip
// the check.
void Validate(const QByteArray& xml, const QString& xsdFile, const QString& what) {
  if (!QFileInfo::exists(xsdFile))
    throw ENfseXml(QStringLiteral("Schema nacional da NFS-e não encontrado em %1. Ele acompanha o Lojaflux: reinstale o "
                                  "programa.")
                       .arg(xsdFile));
  const QByteArray path = QFile::encodeName(xsdFile);
  XmlInitLibrary();
  xmlSchemaParserCtxt* pc = xmlSchemaNewParserCtxt(path.constData());
  xmlSchema* schema = pc ? xmlSchemaParse(pc) : nullptr;
  if (pc) xmlSchemaFreeParserCtxt(pc);
  if (!schema) throw ENfseXml(QStringLiteral("Schema nacional da NFS-e inválido: %1").arg(xsdFile));
  xmlSchemaValidCtxt* vc = xmlSchemaNewValidCtxt(schema);
  SchemaError first;
  // The lambda captures nothing because libxml2 needs a plain C function pointer; first reaches it
  // as ctx. Only the first complaint is kept, as later ones are often consequences of it.
  xmlSchemaSetValidStructuredErrors(
      vc,
      [](void* ctx, xmlErrorPtr err) {
        auto* f = static_cast<SchemaError*>(ctx);
        if (f->text.isEmpty() && err) f->text = Explain(err);
      },
      &first);
  QString why;
  // The flags keep libxml2 from printing parse errors by itself; the reason arrives in why.
  xmlDoc* doc = XmlReadUntrusted(xml, "nfse.xml", XML_PARSE_NOERROR | XML_PARSE_NOWARNING, &why);
  int rc = -1;
  if (doc) {
    rc = xmlSchemaValidateDoc(vc, doc);
    // The document can go now: Explain ran during the validation and copied the texts it needed
    // from the nodes.
    xmlFreeDoc(doc);
  }
  // The validation context refers to the schema, so it is freed first. Both are released before
  // any of the throws below.
  xmlSchemaFreeValidCtxt(vc);
  xmlSchemaFree(schema);
  if (!doc) throw ENfseXml(QStringLiteral("XML inválido (%1): %2").arg(what, why));
  // Covers both a document that does not conform and an internal failure of libxml2, which may
  // leave no message; hence the generic text.
  if (rc != 0)
    throw ENfseXml(QStringLiteral("%1 fora do schema nacional da NFS-e: %2.")
                       .arg(what, first.text.isEmpty() ? QStringLiteral("erro de estrutura") : first.text));
}

}  // namespace

QString SchemaDir() { return QCoreApplication::applicationDirPath() + QStringLiteral("/schemas/NFSe"); }

void ValidateDps(const QByteArray& xml, const QString& schemaDir) {
  Validate(xml, schemaDir + QStringLiteral("/DPS_v1.00.xsd"), QStringLiteral("DPS"));
}

void ValidateEvent(const QByteArray& xml, const QString& schemaDir) {
  Validate(xml, schemaDir + QStringLiteral("/pedRegEvento_v1.00.xsd"), QStringLiteral("Pedido de cancelamento da NFS-e"));
}

QByteArray GzipBase64(const QByteArray& data) {
  z_stream z{};
  // Adding 16 to the window bits asks zlib for a gzip wrapper instead of its own header.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw ENfseXml(QStringLiteral("Falha ao compactar o XML."));
  // With room for the worst case, a single deflate call with Z_FINISH completes the stream; any
  // result other than Z_STREAM_END is therefore a failure.
  QByteArray out(int(deflateBound(&z, uLong(data.size()))) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // Read before deflateEnd, while the stream still holds its counters.
  const qsizetype n = qsizetype(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw ENfseXml(QStringLiteral("Falha ao compactar o XML."));
  out.truncate(n);
  return out.toBase64();
}

// Reverses GzipBase64 and raises ENfseXml unless the stream reaches its proper end. Empty or
// truncated input makes inflate stop with an error, so partial XML is never returned.
QByteArray GunzipBase64(const QByteArray& b64) {
  const QByteArray in = QByteArray::fromBase64(b64);
  z_stream z{};
  // Adding 32 to the window bits lets zlib detect a gzip or a zlib header by itself.
  if (inflateInit2(&z, 15 + 32) != Z_OK) throw ENfseXml(QStringLiteral("Falha ao descompactar o XML."));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
  z.avail_in = uInt(in.size());
  QByteArray out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, qsizetype(sizeof buf - z.avail_out));
    // Caps the expanded size at 64 MiB, since a small compressed answer can grow enormously;
    // replacing rc ends the loop and leads to the exception below.
    if (out.size() > 64 * 1024 * 1024) rc = Z_MEM_ERROR;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) throw ENfseXml(QStringLiteral("XML compactado inválido na resposta."));
  return out;
}

// Replaces the service address for the whole process, whatever the environment; an empty text
// brings the built-in addresses back. The paths appended to it begin with a slash, so the base
// should not end with one.
void SetEndpointOverride(const QString& baseUrl) {
  QMutexLocker lock(&g_overrideMutex);
  g_override = baseUrl;
}

QString Endpoint(int tpAmb) {
  {
    // The inner block holds the lock only while the override is read.
    QMutexLocker lock(&g_overrideMutex);
    if (!g_override.isEmpty()) return g_override;
  }
  return tpAmb == 1 ? QStringLiteral("https://sefin.nfse.gov.br/SefinNacional")
                    : QStringLiteral("https://sefin.producaorestrita.nfse.gov.br/SefinNacional");
}

// Send reads the certificate at each request, so it must stay alive while the client is in use. A
// null one means requests without a client certificate.
NationalClient::NationalClient(int tpAmb, const Pkcs12Certificate* cert, int timeoutMs)
    : tpAmb_(tpAmb), cert_(cert), timeoutMs_(timeoutMs) {}

// Packs the signed bytes exactly as received, because writing the XML again could invalidate the
// signature.
Reply NationalClient::Emit(const QByteArray& signedDps) {
  QJsonObject o{{QStringLiteral("dpsXmlGZipB64"), QString::fromLatin1(GzipBase64(signedDps))}};
  return Post(QStringLiteral("/nfse"), QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The registered event comes back in the reply's nfseXml field, which here holds an event and not
// a note.
Reply NationalClient::Cancel(const QString& chave, const QByteArray& signedEvent) {
  QJsonObject o{{QStringLiteral("pedidoRegistroEventoXmlGZipB64"), QString::fromLatin1(GzipBase64(signedEvent))}};
  return Post(QStringLiteral("/nfse/%1/eventos").arg(chave), QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Asks in two steps: the DPS Id gives the access key, and the key gives the note. A first answer
// that failed or brought no key is returned as it is.
Reply NationalClient::Find(const QString& dpsId) {
  Reply r = Send("GET", QStringLiteral("/dps/") + dpsId, QByteArray());
  if (!r.ok || r.chave.isEmpty()) return r;
  Reply n = Send("GET", QStringLiteral("/nfse/") + r.chave, QByteArray());
  // Keeps the key even when the second request fails, so the caller still learns that the note
  // exists.
  if (n.chave.isEmpty()) n.chave = r.chave;
  return n;
}

Reply NationalClient::Post(const QString& path, const QByteArray& jsonBody) { return Send("POST", path, jsonBody); }

// The single way out to the service. An HTTP error status or a body that is not JSON leaves ok
// false, without an exception from this method.
Reply NationalClient::Send(const QByteArray& method, const QString& path, const QByteArray& jsonBody) {
  HttpRequest req;
  req.Method = method;
  req.Url = Endpoint(tpAmb_) + path;
  // Tested on the final URL, because an override may have replaced the address, and before the key
  // is put into the request.
  if (!HttpUrlIsSecureOrLocal(req.Url))
    throw ENfseXml(QStringLiteral("Endereço do serviço da NFS-e precisa ser HTTPS: %1").arg(req.Url));
  req.Body = jsonBody;
  if (method == "POST") req.SetHeader("Content-Type", "application/json");
  req.SetHeader("Accept", "application/json");
  req.ConnectTimeoutMs = timeoutMs_;
  req.ResponseTimeoutMs = timeoutMs_;
  if (cert_) {
    req.ClientCertPem = cert_->CertificatePem();
    req.ClientKeyPem = cert_->PrivateKeyPem();
  }
  const HttpResponse resp = HttpSend(req);
  // Zeroes the request's private key bytes as soon as they are no longer needed; from here on req
  // cannot be sent again.
  req.ClientKeyPem.fill('\0');
  Reply r;
  r.httpStatus = resp.Status;
  QJsonParseError pe{};
  const QJsonDocument doc = QJsonDocument::fromJson(resp.Body, &pe);
  const QJsonObject o = doc.object();
  for (const QJsonValue& e : o.value(QStringLiteral("erros")).toArray()) {
    const QJsonObject eo = e.toObject();
    QString desc = eo.value(QStringLiteral("Descricao")).toString();
    const QString extra = eo.value(QStringLiteral("Complemento")).toString();
    if (!extra.isEmpty()) desc += QStringLiteral(" (") + extra + u')';
    r.erros.push_back({eo.value(QStringLiteral("Codigo")).toString(), desc});
  }
  r.chave = o.value(QStringLiteral("chaveAcesso")).toString();
  // A note and an event come under different names, and whichever is present is unpacked. A
  // corrupt one raises ENfseXml from GunzipBase64.
  QString packed = o.value(QStringLiteral("nfseXmlGZipB64")).toString();
  if (packed.isEmpty()) packed = o.value(QStringLiteral("eventoXmlGZipB64")).toString();
  if (!packed.isEmpty()) r.nfseXml = GunzipBase64(packed.toLatin1());
  // Success takes all three: status 200 or 201, no listed error and a body that parsed as JSON.
  r.ok = (resp.Status == 200 || resp.Status == 201) && r.erros.empty() && !doc.isNull();
  // When the answer carries the note but no key of its own, the key is taken from the XML.
  if (r.ok && r.chave.isEmpty() && !r.nfseXml.isEmpty()) r.chave = ReadNfseInfo(r.nfseXml).chave;
  return r;
}

// ---- DANFSE ------------------------------------------------------------------

namespace {

// Points per millimetre. The PDF is set to 72 dots per inch, so one drawing unit is one point.
constexpr double kPt = 72.0 / 25.4;
double Mm(double v) { return v * kPt; }

// Formats in the Brazilian way, with the dots inserted from right to left: 1234567.80 becomes
// "1.234.567,80". It works on the absolute value so that the minus sign is not counted as a digit.
QString Br(Money v) {
  QString s = v.Abs().Round(2).ToString(2);
  const qsizetype dot = s.indexOf(u'.');
  QString i = s.left(dot);
  for (qsizetype k = i.size() - 3; k > 0; k -= 3) i.insert(k, u'.');
  return (v.IsNegative() ? QStringLiteral("-") : QString()) + i + u',' + s.mid(dot + 1);
}

// The length chooses the mask: 14 characters give 11.222.333/0001-44, 11 give 111.222.333-44, and
// any other text is returned untouched.
QString DocText(const QString& d) {
  if (d.size() == 14) return d.left(2) + u'.' + d.mid(2, 3) + u'.' + d.mid(5, 3) + u'/' + d.mid(8, 4) + u'-' + d.mid(12);
  if (d.size() == 11) return d.left(3) + u'.' + d.mid(3, 3) + u'.' + d.mid(6, 3) + u'-' + d.mid(9);
  return d;
}

}  // namespace

// Draws the Dps from top to bottom with y as the cursor. Amounts are printed as they stand, with
// nothing recalculated, so a Dps not built by ReadDps needs its base, ISS and net value set
// beforehand.
QByteArray DanfsePdf(const Dps& d, const DanfseOptions& opt) {
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  {
    // This block ends before buf is closed: the painter and then the writer are destroyed here,
    // which finishes the PDF in the buffer.
    QPdfWriter pdf(&buf);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setResolution(72);
    pdf.setCreator(opt.systemName);
    pdf.setTitle(QStringLiteral("DANFSE"));
    QPainter p(&pdf);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleStrategy(QFont::PreferNoShaping);
    // A 12 mm margin on each side of the 186 mm column fills the 210 mm width of A4.
    const double left = Mm(12), width = Mm(186);
    double y = Mm(12);
    // Draws wrapped text and moves y by the height it really took plus a gap in millimetres, so
    // long texts push down what follows. Size and weight are set at each call because f is shared
    // between them.
    auto line = [&](const QString& text, double size, bool bold = false, double gap = 1.6) {
      f.setPointSizeF(size);
      f.setBold(bold);
      p.setFont(f);
      const QRectF r(left, y, width, Mm(200));
      QRectF used;
      p.drawText(r, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text, &used);
      y += used.height() + Mm(gap);
    };
    auto rule = [&] {
      p.drawLine(QPointF(left, y), QPointF(left + width, y));
      y += Mm(2);
    };
    line(QStringLiteral("DANFSE - Documento Auxiliar da NFS-e"), 14, true, 3);
    if (!opt.notice.isEmpty()) line(opt.notice, 11, true, 3);
    if (!opt.numeroNfse.isEmpty()) line(QStringLiteral("Número da NFS-e: ") + opt.numeroNfse, 10, true);
    if (!opt.chave.isEmpty()) line(QStringLiteral("Chave de acesso: ") + opt.chave, 9);
    line(QStringLiteral("RPS/DPS série %1 número %2 - competência %3 - emissão %4")
             .arg(d.serie)
             .arg(d.nDPS)
             .arg(d.dCompet.toString(QStringLiteral("dd/MM/yyyy")), d.dhEmi.toString(QStringLiteral("dd/MM/yyyy HH:mm"))),
         9, false, 3);
    rule();
    // Labels go out with their values only: "Inscrição municipal" with nothing after it says nothing.
    auto joined = [](const QStringList& parts) {
      QStringList kept;
      for (const QString& t : parts)
        if (!t.trimmed().isEmpty()) kept << t.trimmed();
      return kept.join(QStringLiteral(" - "));
    };
    auto labelled = [](const QString& label, const QString& value) {
      return value.trimmed().isEmpty() ? QString() : label + u' ' + value.trimmed();
    };
    auto city = [](const Party& x) {
      if (x.xMun.trimmed().isEmpty()) return QString();
      return x.UF.trimmed().isEmpty() ? x.xMun.trimmed() : x.xMun.trimmed() + u'/' + x.UF.trimmed().toUpper();
    };
    line(QStringLiteral("PRESTADOR DE SERVIÇOS"), 9, true);
    line(joined({d.prest.nome, labelled(QStringLiteral("CNPJ/CPF"), DocText(d.prest.doc)),
                 labelled(QStringLiteral("Inscrição municipal"), d.prest.im)}),
         9);
    const QString prestLine = joined({labelled(QStringLiteral("Município"), city(d.prest)), d.prest.email});
    if (!prestLine.isEmpty()) line(prestLine, 9, false, 3);
    rule();
    line(QStringLiteral("TOMADOR DE SERVIÇOS"), 9, true);
    line(joined({d.toma.nome, labelled(QStringLiteral("CNPJ/CPF"), DocText(d.toma.doc))}), 9);
    if (!d.toma.xLgr.isEmpty()) {
      // Joins the non-blank parts and turns the separator into commas, as in "Rua A, 10, Sala 2";
      // the outer join then sets district and city apart with dashes.
      const QString street = joined({d.toma.xLgr, d.toma.nro, d.toma.xCpl}).replace(QStringLiteral(" - "), QStringLiteral(", "));
      line(joined({street, d.toma.xBairro, city(d.toma)}), 9);
    } else if (!city(d.toma).isEmpty()) {
      line(labelled(QStringLiteral("Município"), city(d.toma)), 9);
    }
    y += Mm(2);
    rule();
    line(QStringLiteral("DISCRIMINAÇÃO DOS SERVIÇOS"), 9, true);
    line(joined({labelled(QStringLiteral("Item da lista:"), d.itemListaServico),
                 labelled(QStringLiteral("Código de tributação nacional:"), d.cTribNac),
                 labelled(QStringLiteral("Código de tributação municipal:"), d.cTribMun)}),
         9);
    line(d.xDescServ, 9, false, 3);
    rule();
    line(QStringLiteral("VALORES"), 9, true);
    line(QStringLiteral("Valor dos serviços: R$ %1").arg(Br(d.vServ)), 9);
    line(QStringLiteral("Desconto incondicionado: R$ %1").arg(Br(d.vDescIncond)), 9);
    line(QStringLiteral("Base de cálculo: R$ %1").arg(Br(d.vBC)), 9);
    line(QStringLiteral("Alíquota: %1% - ISS: R$ %2%3").arg(Br(d.pAliq), Br(d.vISSQN), d.issRetido ? QStringLiteral(" (retido)") : QString()), 9);
    line(QStringLiteral("Valor líquido: R$ %1").arg(Br(d.vLiq)), 10, true, 6);
    line(opt.systemName, 7);
  }
  buf.close();
  return bytes;
}

}  // namespace nfse
