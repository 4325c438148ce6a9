/*
 * Turns a Note into the unsigned XML of a Brazilian electronic invoice, layout 4.00, and reads
 * such XML back. WriteNfe settles the numeric code and the access key first, because the Id, the
 * check digit and the hash need them, then builds a libxml2 tree in layout order and serialises
 * it. ReadNfe walks a parsed tree with small null-tolerant readers, so apart from infNFe an absent
 * element becomes an empty or zero field. Other functions work on finished XML: InsertSupl adds
 * the QR code block, MakeNfeProc joins note and protocol, and ValidateAgainstSchema checks a text
 * against an XSD.
 */
#include "NfeDocument.h"
#include "XmlSafe.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>
#include <memory>

namespace nfe {

namespace {

// Lets unique_ptr free the whole tree, so an exception halfway through building or reading does
// not leak the document.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;


// Free text ends up as ASCII with single spaces: "  São   João " becomes "Sao Joao". Line breaks,
// which RemoveAccents keeps, are folded into spaces here by simplified().
QByteArray Clean(const QString& s) { return RemoveAccents(s).simplified().toUtf8(); }

// With a null namespace libxml2 gives the child the namespace of its parent, so what is added
// under the root lands in the root's namespace.
xmlNode* Add(xmlNode* parent, const char* name) { return xmlNewChild(parent, nullptr, XmlChars(name), nullptr); }

// xmlNewTextChild escapes characters such as & in the text, where xmlNewChild would take them as
// the start of an entity. Name and text are copied, so temporaries may be passed.
xmlNode* Add(xmlNode* parent, const char* name, const QByteArray& text) {
  return xmlNewTextChild(parent, nullptr, XmlChars(name), XmlChars(text.constData()));
}
// A blank text still yields an empty element here, while AddOpt leaves the element out.
void AddText(xmlNode* parent, const char* name, const QString& text) { Add(parent, name, Clean(text)); }
void AddOpt(xmlNode* parent, const char* name, const QString& text) {
  const QByteArray c = Clean(text);
  if (!c.isEmpty()) Add(parent, name, c);
}
void AddInt(xmlNode* parent, const char* name, long long v) { Add(parent, name, QByteArray::number(v)); }
// Amounts go out with two decimals; rates, quantities and unit prices use Add4. Both round half to
// even.
void Add2(xmlNode* parent, const char* name, Money v) { Add(parent, name, Dec2(v).toLatin1()); }
void Add4(xmlNode* parent, const char* name, Money v) { Add(parent, name, Dec4(v).toLatin1()); }
// An empty optional writes nothing, unlike a zero, which is written as 0.00.
void Opt2(xmlNode* parent, const char* name, const std::optional<Money>& v) {
  if (v) Add2(parent, name, *v);
}
void Opt4(xmlNode* parent, const char* name, const std::optional<Money>& v) {
  if (v) Add4(parent, name, *v);
}

// The buffer belongs to libxml2, so it is copied and then released with xmlFree. No indentation is
// added to the output.
QByteArray Dump(xmlDoc* doc) {
  XmlInitLibrary();
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &mem, &size, "UTF-8");
  QByteArray out(reinterpret_cast<const char*>(mem), size);
  xmlFree(mem);
  return out;
}

// Gives a non-null tree or raises ENfeXml, so callers do not test the result.
DocPtr Parse(const QByteArray& xml) {
  // No network and no entity expansion: the text comes from outside.
  xmlDoc* d = XmlReadUntrusted(xml, "nfe.xml", XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!d) throw ENfeXml(QStringLiteral("XML da nota inválido."));
  return DocPtr(d);
}

// Compares the local name alone, whatever the namespace or prefix, and accepts a null node.
bool Is(const xmlNode* n, const char* name) {
  return n && n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, XmlChars(name)) == 0;
}

// Looks at direct children and returns the first match. A null parent gives null, which lets calls
// be nested without tests in between, as ReadNfe does for total and ICMSTot.
xmlNode* Child(const xmlNode* n, const char* name) {
  if (!n) return nullptr;
  for (xmlNode* c = n->children; c; c = c->next)
    if (Is(c, name)) return c;
  return nullptr;
}

// Depth-first search in document order over n, its descendants and its following siblings; the
// first match wins. Recursion goes one level down per nesting level, and siblings are handled by
// the loop.
xmlNode* Find(xmlNode* n, const char* name) {
  for (; n; n = n->next) {
    if (Is(n, name)) return n;
    // Only elements are walked: an entity reference never leads anywhere.
    if (n->type != XML_ELEMENT_NODE) continue;
    if (xmlNode* f = Find(n->children, name)) return f;
  }
  return nullptr;
}

// xmlNodeGetContent returns a new string that has to be freed here. A missing node reads as an
// empty string.
QString Text(const xmlNode* n) {
  if (!n) return {};
  xmlChar* c = xmlNodeGetContent(n);
  QString s = QString::fromUtf8(reinterpret_cast<const char*>(c));
  xmlFree(c);
  return s;
}
QString T(const xmlNode* n, const char* name) { return Text(Child(n, name)); }
// Missing or non-numeric text reads as 0, so a caller that must tell absent from 0 tests Child
// first.
int I(const xmlNode* n, const char* name) { return T(n, name).toInt(); }
// A missing or unreadable amount reads as zero, and extra decimals are rounded away: 1.23456 is
// kept as 1.2346.
Money M(const xmlNode* n, const char* name) { return Money::TryParse(T(n, name)).value_or(Money()); }
// Keeps absent apart from zero: no element gives nullopt, while an element whose text does not
// parse gives zero.
std::optional<Money> OM(const xmlNode* n, const char* name) {
  xmlNode* c = Child(n, name);
  if (!c) return std::nullopt;
  return Money::TryParse(Text(c)).value_or(Money());
}
// Missing or malformed text gives an invalid QDateTime, not an error.
QDateTime DT(const xmlNode* n, const char* name) { return QDateTime::fromString(T(n, name), Qt::ISODate); }

// Pads on the left but does not cut, so a value wider than the field makes the text longer.
QString Pad(long long v, int width) { return QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0')); }

void WriteAddress(xmlNode* e, const Address& a) {
  AddText(e, "xLgr", a.xLgr);
  AddText(e, "nro", a.nro);
  AddOpt(e, "xCpl", a.xCpl);
  AddText(e, "xBairro", a.xBairro);
  AddInt(e, "cMun", a.cMun);
  AddText(e, "xMun", a.xMun);
  AddText(e, "UF", a.UF);
  // CEP is held as a number, so its leading zero has to be put back: 1310100 is written 01310100.
  Add(e, "CEP", Pad(a.CEP, 8).toLatin1());
  AddInt(e, "cPais", a.cPais);
  AddText(e, "xPais", a.xPais);
  AddOpt(e, "fone", a.fone);
}

Address ReadAddress(const xmlNode* e) {
  Address a;
  if (!e) return a;
  a.xLgr = T(e, "xLgr");
  a.nro = T(e, "nro");
  a.xCpl = T(e, "xCpl");
  a.xBairro = T(e, "xBairro");
  a.cMun = I(e, "cMun");
  a.xMun = T(e, "xMun");
  a.UF = T(e, "UF");
  a.CEP = I(e, "CEP");
  a.cPais = I(e, "cPais");
  a.xPais = T(e, "xPais");
  a.fone = T(e, "fone");
  return a;
}

// Writes one group under ICMS. A non-empty CSOSN decides which, and CST is then ignored; otherwise
// CST chooses. The order of calls in each branch is the order of the elements in the XML, so the
// helpers cannot be swapped freely.
void WriteIcms(xmlNode* imposto, const Icms& t) {
  xmlNode* icms = Add(imposto, "ICMS");
  // The FCP fields appear only when the amount is set and not zero. ICMS00 is written without the
  // base field, hence withBase.
  auto fcp = [&](xmlNode* g, bool withBase) {
    if (t.vFCP && !t.vFCP->IsZero()) {
      if (withBase) Opt2(g, "vBCFCP", t.vBCFCP);
      Opt4(g, "pFCP", t.pFCP);
      Opt2(g, "vFCP", t.vFCP);
    }
  };
  // Amount and reason go out together or not at all.
  auto deson = [&](xmlNode* g) {
    if (t.vICMSDeson && t.motDesICMS) {
      Add2(g, "vICMSDeson", *t.vICMSDeson);
      AddInt(g, "motDesICMS", *t.motDesICMS);
    }
  };
  // Unset fields fall back to a default here instead of vanishing from the group; red adds pRedBC,
  // if set, between modBC and vBC.
  auto own = [&](xmlNode* g, bool red) {
    AddInt(g, "modBC", t.modBC.value_or(3));
    if (red) Opt4(g, "pRedBC", t.pRedBC);
    Add2(g, "vBC", t.vBC.value_or(Money()));
    Add4(g, "pICMS", t.pICMS.value_or(Money()));
    Add2(g, "vICMS", t.vICMS.value_or(Money()));
  };
  auto st0 = [&](xmlNode* g) {  // substitution fields the layout demands; this system never computes ST
    AddInt(g, "modBCST", 4);
    Add2(g, "vBCST", Money());
    Add4(g, "pICMSST", Money());
    Add2(g, "vICMSST", Money());
  };
  if (!t.CSOSN.isEmpty()) {
    const QString c = t.CSOSN;
    // Codes not named here share ICMSSN102: CSOSN 400 goes out under that tag with 400 in its
    // CSOSN element.
    const char* tag = c == u"101"                                                 ? "ICMSSN101"
                      : (c == u"201")                                             ? "ICMSSN201"
                      : (c == u"202" || c == u"203")                              ? "ICMSSN202"
                      : (c == u"500")                                             ? "ICMSSN500"
                      : (c == u"900")                                             ? "ICMSSN900"
                                                                                  : "ICMSSN102";
    xmlNode* g = Add(icms, tag);
    AddInt(g, "orig", t.orig);
    Add(g, "CSOSN", c.toLatin1());
    if (c == u"101" || c == u"201") {
      // The substitution fields come before the credit fields, which are written as zero.
      if (c == u"201") st0(g);
      Add4(g, "pCredSN", Money());
      Add2(g, "vCredICMSSN", Money());
    } else if (c == u"202" || c == u"203") {
      st0(g);
    }
    return;
  }
  const QString c = t.CST;
  xmlNode* g = nullptr;
  if (c == u"00") {
    g = Add(icms, "ICMS00");
    AddInt(g, "orig", t.orig);
    Add(g, "CST", "00");
    own(g, false);
    fcp(g, false);
  } else if (c == u"20") {
    g = Add(icms, "ICMS20");
    AddInt(g, "orig", t.orig);
    Add(g, "CST", "20");
    // Unlike own with red, this writes pRedBC even when it is unset, as 0.0000.
    AddInt(g, "modBC", t.modBC.value_or(3));
    Add4(g, "pRedBC", t.pRedBC.value_or(Money()));
    Add2(g, "vBC", t.vBC.value_or(Money()));
    Add4(g, "pICMS", t.pICMS.value_or(Money()));
    Add2(g, "vICMS", t.vICMS.value_or(Money()));
    fcp(g, true);
    deson(g);
  } else if (c == u"40" || c == u"41" || c == u"50") {
    // Three codes share this group, so the CST element is what tells them apart.
    g = Add(icms, "ICMS40");
    AddInt(g, "orig", t.orig);
    Add(g, "CST", c.toLatin1());
    deson(g);
  } else if (c == u"51") {
    g = Add(icms, "ICMS51");
    AddInt(g, "orig", t.orig);
    Add(g, "CST", "51");
    // The calculation is optional in this group, and modBC being set is the sign that there is
    // one.
    if (t.modBC) {
      AddInt(g, "modBC", *t.modBC);
      Opt4(g, "pRedBC", t.pRedBC);
      Opt2(g, "vBC", t.vBC);
      Opt4(g, "pICMS", t.pICMS);
      Opt2(g, "vICMS", t.vICMS);
    }
    fcp(g, true);
  } else if (c == u"60") {
    g = Add(icms, "ICMS60");
    AddInt(g, "orig", t.orig);
    Add(g, "CST", "60");
    // vICMSEfet decides whether the effective-rate fields are considered; each of the others is
    // still left out if unset.
    if (t.vICMSEfet) {
      Opt4(g, "pRedBCEfet", t.pRedBCEfet);
      Opt2(g, "vBCEfet", t.vBCEfet);
      Opt4(g, "pICMSEfet", t.pICMSEfet);
      Opt2(g, "vICMSEfet", t.vICMSEfet);
    }
  } else if (c == u"70") {
    g = Add(icms, "ICMS70");
    AddInt(g, "orig", t.orig);
    Add(g, "CST", "70");
    own(g, true);
    fcp(g, true);
    st0(g);
    deson(g);
  } else if (c == u"10") {
    g = Add(icms, "ICMS10");
    AddInt(g, "orig", t.orig);
    Add(g, "CST", "10");
    own(g, false);
    fcp(g, true);
    st0(g);
  } else {  // 90 and anything unknown
    g = Add(icms, "ICMS90");
    AddInt(g, "orig", t.orig);
    Add(g, "CST", c.isEmpty() ? QByteArray("90") : c.toLatin1());
    // Here vBC comes before pRedBC, the reverse of own, so own cannot be reused.
    if (t.modBC) {
      AddInt(g, "modBC", *t.modBC);
      Opt2(g, "vBC", t.vBC);
      Opt4(g, "pRedBC", t.pRedBC);
      Opt4(g, "pICMS", t.pICMS);
      Opt2(g, "vICMS", t.vICMS);
    }
    fcp(g, true);
    deson(g);
  }
}

// Serves both taxes by building tag names from prefix: "PIS" gives PISAliq, pPIS and vPIS. The CST
// picks the group: 01 and 02 carry base, rate and amount, 04 to 09 carry the code alone, and the
// rest go to Outr with zeros for unset values. An empty CST writes no group.
void WritePisCofins(xmlNode* imposto, const char* group, const char* prefix, const PisCofins& t) {
  if (t.CST.isEmpty()) return;
  xmlNode* grp = Add(imposto, group);
  const QByteArray p(prefix);
  const int cst = t.CST.toInt();
  if (cst == 1 || cst == 2) {
    xmlNode* g = Add(grp, (p + "Aliq").constData());
    Add(g, "CST", t.CST.toLatin1());
    Add2(g, "vBC", t.vBC.value_or(Money()));
    Add4(g, ("p" + p).constData(), t.p.value_or(Money()));
    Add2(g, ("v" + p).constData(), t.v.value_or(Money()));
  } else if (cst >= 4 && cst <= 9) {
    xmlNode* g = Add(grp, (p + "NT").constData());
    Add(g, "CST", t.CST.toLatin1());
  } else {
    xmlNode* g = Add(grp, (p + "Outr").constData());
    Add(g, "CST", t.CST.toLatin1());
    Add2(g, "vBC", t.vBC.value_or(Money()));
    Add4(g, ("p" + p).constData(), t.p.value_or(Money()));
    Add2(g, ("v" + p).constData(), t.v.value_or(Money()));
  }
}

// With a reduction, r.p still goes out under pTag, and gRed with the reduced rate is placed
// between the rate and the amount.
void WriteRate(xmlNode* parent, const char* group, const char* pTag, const char* vTag, const IbsCbsRate& r) {
  xmlNode* g = Add(parent, group);
  Add4(g, pTag, r.p);
  if (r.pRedAliq) {
    xmlNode* red = Add(g, "gRed");
    Add4(red, "pRedAliq", *r.pRedAliq);
    Add4(red, "pAliqEfet", r.pAliqEfet.value_or(Money()));
  }
  Add2(g, vTag, r.v);
}

void WriteIbsCbs(xmlNode* imposto, const IbsCbs& t) {
  if (!t.present) return;
  xmlNode* g = Add(imposto, "IBSCBS");
  Add(g, "CST", t.CST.toLatin1());
  Add(g, "cClassTrib", t.cClassTrib.toLatin1());
  // Without a group, CST and cClassTrib stand alone and no amounts are written.
  if (!t.group) return;
  xmlNode* b = Add(g, "gIBSCBS");
  Add2(b, "vBC", t.vBC);
  WriteRate(b, "gIBSUF", "pIBSUF", "vIBSUF", t.uf);
  WriteRate(b, "gIBSMun", "pIBSMun", "vIBSMun", t.mun);
  // The total follows its state and municipal parts and is written as given, not summed here.
  Add2(b, "vIBS", t.vIBS);
  WriteRate(b, "gCBS", "pCBS", "vCBS", t.cbs);
  if (t.regular) {
    xmlNode* r = Add(b, "gTribRegular");
    Add(r, "CSTReg", t.CST.toLatin1());
    Add(r, "cClassTribReg", t.cClassTrib.toLatin1());
    Add4(r, "pAliqEfetRegIBSUF", t.pRegIBSUF);
    Add2(r, "vTribRegIBSUF", t.vRegIBSUF);
    Add4(r, "pAliqEfetRegIBSMun", t.pRegIBSMun);
    Add2(r, "vTribRegIBSMun", t.vRegIBSMun);
    Add4(r, "pAliqEfetRegCBS", t.pRegCBS);
    Add2(r, "vTribRegCBS", t.vRegCBS);
  }
}

void ReadIcms(const xmlNode* icms, Icms& t) {
  if (!icms) return;
  xmlNode* g = nullptr;
  // The tag of the group depends on the tax code, so it is found by position and not by name.
  // Fields the group lacks stay unset; with several element children the last one would be used.
  for (xmlNode* c = icms->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) g = c;
  if (!g) return;
  t.orig = I(g, "orig");
  t.CST = T(g, "CST");
  t.CSOSN = T(g, "CSOSN");
  if (Child(g, "modBC")) t.modBC = I(g, "modBC");
  t.vBC = OM(g, "vBC");
  t.pRedBC = OM(g, "pRedBC");
  t.pICMS = OM(g, "pICMS");
  t.vICMS = OM(g, "vICMS");
  t.vBCFCP = OM(g, "vBCFCP");
  t.pFCP = OM(g, "pFCP");
  t.vFCP = OM(g, "vFCP");
  t.vICMSDeson = OM(g, "vICMSDeson");
  if (Child(g, "motDesICMS")) t.motDesICMS = I(g, "motDesICMS");
}

void ReadPisCofins(const xmlNode* grp, const char* prefix, PisCofins& t) {
  if (!grp) return;
  // The name of the inner group is not needed, because CST identifies it and WritePisCofins
  // derives the group from CST again.
  for (xmlNode* g = grp->children; g; g = g->next) {
    if (g->type != XML_ELEMENT_NODE) continue;
    t.CST = T(g, "CST");
    t.vBC = OM(g, "vBC");
    t.p = OM(g, (QByteArray("p") + prefix).constData());
    t.v = OM(g, (QByteArray("v") + prefix).constData());
  }
}

}  // namespace

// The order of the two parts matters. The raw 20-byte SHA-1 digest is encoded, not its hexadecimal
// text, which gives 28 characters.
QString HashCsrt(const QString& csrt, const QString& chave) {
  return QString::fromLatin1(QCryptographicHash::hash((csrt + chave).toUtf8(), QCryptographicHash::Sha1).toBase64());
}

// Modulo 11 with weights 2 to 9 repeating from the rightmost digit. For the short input "43" the
// sum is 3 * 2 + 4 * 3 = 18, the remainder 7 and the digit 4. Remainders 0 and 1 would give 11 and
// 10, which are not single digits, so they become 0. The input must hold digits alone, since
// characters are not checked.
int KeyCheckDigit(const QString& first43) {
  int sum = 0, weight = 2;
  for (qsizetype i = first43.size() - 1; i >= 0; --i) {
    sum += (first43[i].unicode() - u'0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  const int r = sum % 11;
  return r < 2 ? 0 : 11 - r;
}

// Draws a number from 0 to 99999999 and draws again when it equals the invoice number, repeats one
// digit eight times or is one of the listed sequences, as these are easy to guess.
QString NewCodigoNumerico(int nNF) {
  for (;;) {
    const QString c = Pad(QRandomGenerator::system()->bounded(100000000), 8);
    if (c.toInt() == nNF) continue;
    if (c.count(c[0]) == 8) continue;  // 00000000, 11111111 ...
    if (c == u"12345678" || c == u"23456789" || c == u"87654321" || c == u"98765432") continue;
    return c;
  }
}

namespace {
// The date and time as the document shows it: local time at a whole-minute
// offset (the layout's offset has no seconds; old local mean times have them).
QDateTime AsWritten(const QDateTime& dt) {
  QDateTime local = dt.toLocalTime();
  const int off = local.offsetFromUtc();
  // The remainder has the sign of off, so the cut goes toward zero: -11188 s (-03:06:28) leaves
  // -28 and becomes -11160 s, or -03:06. The instant stays the same; the clock reading shifts by
  // those seconds.
  if (off % 60 != 0) local = dt.toOffsetFromUtc(off - off % 60);
  return local;
}
}  // namespace

// Needs cNF to be set already, which WriteNfe sees to; an empty one would be padded to 00000000
// and give a key that matches no written note.
QString AccessKey(const Note& n) {
  // The key's year and month are those of dhEmi as written, whatever offset
  // the note was read with.
  const QDateTime dh = AsWritten(n.ide.dhEmi);
  // The widths 2 + 4 + 14 + 2 + 3 + 9 + 1 + 8 make 43 digits, and the check digit is the 44th. The
  // parts are known by position alone, and Pad does not cut, so each value has to fit its width
  // and tpEmis has to be a single digit.
  const QString first = Pad(n.ide.cUF, 2) + dh.toString(QStringLiteral("yyMM")) + Pad(n.emitter.CNPJ.toLongLong(), 14) +
                        Pad(n.ide.mod, 2) + Pad(n.ide.serie, 3) + Pad(n.ide.nNF, 9) + QString::number(n.ide.tpEmis) +
                        n.ide.cNF.rightJustified(8, QLatin1Char('0'));
  return first + QString::number(KeyCheckDigit(first));
}

namespace {
struct UfEntry {
  const char* uf;
  int code;
};
// Searched from the start by UfCode and UfFromCode, one table for both directions, so an
// abbreviation or code entered twice would hide its later entry.
constexpr UfEntry kUfs[] = {{"RO", 11}, {"AC", 12}, {"AM", 13}, {"RR", 14}, {"PA", 15}, {"AP", 16}, {"TO", 17},
                            {"MA", 21}, {"PI", 22}, {"CE", 23}, {"RN", 24}, {"PB", 25}, {"PE", 26}, {"AL", 27},
                            {"SE", 28}, {"BA", 29}, {"MG", 31}, {"ES", 32}, {"RJ", 33}, {"SP", 35}, {"PR", 41},
                            {"SC", 42}, {"RS", 43}, {"MS", 50}, {"MT", 51}, {"GO", 52}, {"DF", 53}};
}  // namespace

// Case and surrounding spaces do not matter: " sp " gives 35. An unknown abbreviation gives 0,
// which is not a code in the table.
int UfCode(const QString& uf) {
  const QString u = uf.trimmed().toUpper();
  for (const auto& e : kUfs)
    if (u == QLatin1String(e.uf)) return e.code;
  return 0;
}

// An unknown code gives an empty string.
QString UfFromCode(int code) {
  for (const auto& e : kUfs)
    if (e.code == code) return QString::fromLatin1(e.uf);
  return {};
}

// Canonical decomposition splits é into e and a combining accent, and dropping the accent leaves
// the plain letter. What is still outside printable ASCII, such as º or a tab, becomes a space so
// that words do not run together. CR and LF are kept for callers that want the lines.
QString RemoveAccents(const QString& text) {
  const QString d = text.normalized(QString::NormalizationForm_D);
  QString out;
  out.reserve(d.size());
  for (QChar c : d) {
    if (c.category() == QChar::Mark_NonSpacing) continue;
    const char16_t u = c.unicode();
    if (u == u'\r' || u == u'\n' || (u >= 0x20 && u < 0x7f))
      out += c;
    else
      out += QLatin1Char(' ');
  }
  return out;
}

// A tie goes to the even cent: 2.3450 gives 2.34 and 2.3550 gives 2.36.
QString Dec2(Money v) { return v.ToString(2); }
QString Dec4(Money v) { return v.ToString(4); }

QString DateTimeText(const QDateTime& dt) {
  if (!dt.isValid()) throw ENfeXml(QStringLiteral("Data e hora inválida no documento."));
  const QDateTime local = AsWritten(dt);
  const int off = local.offsetFromUtc();
  // The offset is split from its magnitude so that the sign is written once: -10800 s gives 10800
  // and then -03:00, and 19800 s gives +05:30.
  const int a = off < 0 ? -off : off;
  return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (off < 0 ? u'-' : u'+') + Pad(a / 3600, 2) +
         u':' + Pad((a % 3600) / 60, 2);
}

// The note is changed when cNF is empty: the drawn code is stored in it, so writing the same note
// again gives the same key and not a new one.
QByteArray WriteNfe(Note& n) {
  if (n.ide.cNF.isEmpty()) n.ide.cNF = NewCodigoNumerico(n.ide.nNF);
  static const QRegularExpression eightDigits(QStringLiteral("^[0-9]{8}$"));
  // A shorter code would be padded in the key but not in ide, so the two would disagree, and a
  // letter would upset the check digit.
  if (!eightDigits.match(n.ide.cNF).hasMatch())
    throw ENfeXml(QStringLiteral("Código numérico da nota (cNF) inválido: são oito dígitos."));
  // Tested before AccessKey, which takes the year and month from this date without a check of its
  // own.
  if (!n.ide.dhEmi.isValid()) throw ENfeXml(QStringLiteral("Data de emissão da nota (dhEmi) inválida."));
  const QString key = AccessKey(n);

  XmlInitLibrary();
  DocPtr doc(xmlNewDoc(XmlChars("1.0")));
  xmlNode* root = xmlNewNode(nullptr, XmlChars("NFe"));
  // Attaching the root at once puts the tree under the ownership of doc, so an ENfeXml raised
  // further down still frees it. The namespace has to be set before the first Add, because
  // children take it over when they are created.
  xmlDocSetRootElement(doc.get(), root);
  xmlSetNs(root, xmlNewNs(root, XmlChars(kNamespace), nullptr));

  xmlNode* inf = Add(root, "infNFe");
  xmlNewProp(inf, XmlChars("versao"), XmlChars("4.00"));
  // The signature refers to infNFe by this Id. The letters in front are also needed because an XML
  // ID may not start with a digit.
  xmlNewProp(inf, XmlChars("Id"), XmlChars(("NFe" + key).toLatin1().constData()));

  const Ide& i = n.ide;
  // From here on the order of calls is the order of elements, which the schema fixes, so a new
  // field has to go exactly where the layout has it.
  xmlNode* ide = Add(inf, "ide");
  AddInt(ide, "cUF", i.cUF);
  Add(ide, "cNF", i.cNF.toLatin1());
  AddText(ide, "natOp", i.natOp);
  AddInt(ide, "mod", i.mod);
  AddInt(ide, "serie", i.serie);
  AddInt(ide, "nNF", i.nNF);
  Add(ide, "dhEmi", DateTimeText(i.dhEmi).toLatin1());
  // The exit date is left out for other models even if it is set.
  if (i.mod == 55 && i.dhSaiEnt.isValid()) Add(ide, "dhSaiEnt", DateTimeText(i.dhSaiEnt).toLatin1());
  AddInt(ide, "tpNF", i.tpNF);
  AddInt(ide, "idDest", i.idDest);
  AddInt(ide, "cMunFG", i.cMunFG);
  AddInt(ide, "tpImp", i.tpImp);
  AddInt(ide, "tpEmis", i.tpEmis);
  // Taken from the key and not computed again, so the two cannot differ.
  Add(ide, "cDV", key.right(1).toLatin1());
  AddInt(ide, "tpAmb", i.tpAmb);
  AddInt(ide, "finNFe", i.finNFe);
  AddInt(ide, "indFinal", i.indFinal);
  AddInt(ide, "indPres", i.indPres);
  AddInt(ide, "procEmi", i.procEmi);
  AddText(ide, "verProc", i.verProc);
  // The contingency date and its reason go together: without a valid dhCont, xJust is not written
  // either.
  if (i.tpEmis != 1 && i.dhCont.isValid()) {
    Add(ide, "dhCont", DateTimeText(i.dhCont).toLatin1());
    AddText(ide, "xJust", i.xJust);
  }

  xmlNode* emitNode = Add(inf, "emit");
  Add(emitNode, "CNPJ", n.emitter.CNPJ.toLatin1());
  AddText(emitNode, "xNome", n.emitter.xNome);
  AddOpt(emitNode, "xFant", n.emitter.xFant);
  WriteAddress(Add(emitNode, "enderEmit"), n.emitter.ender);
  // The element is not left out when there is no registration; it then says ISENTO.
  Add(emitNode, "IE", n.emitter.IE.isEmpty() ? QByteArray("ISENTO") : n.emitter.IE.toLatin1());
  AddOpt(emitNode, "IM", n.emitter.IM);
  AddInt(emitNode, "CRT", n.emitter.CRT);

  if (n.dest.present) {
    xmlNode* dest = Add(inf, "dest");
    // The recipient is identified by one of the two numbers, and CNPJ wins if both are filled.
    if (!n.dest.CNPJ.isEmpty())
      Add(dest, "CNPJ", n.dest.CNPJ.toLatin1());
    else
      Add(dest, "CPF", n.dest.CPF.toLatin1());
    AddOpt(dest, "xNome", n.dest.xNome);
    if (n.dest.hasAddress) WriteAddress(Add(dest, "enderDest"), n.dest.ender);
    AddInt(dest, "indIEDest", n.dest.indIEDest);
    // For other values of indIEDest the registration is left out even if the note holds one.
    if (n.dest.indIEDest == 1) AddOpt(dest, "IE", n.dest.IE);
    AddOpt(dest, "email", n.dest.email);
  }

  for (const Item& it : n.items) {
    xmlNode* det = Add(inf, "det");
    xmlNewProp(det, XmlChars("nItem"), XmlChars(QByteArray::number(it.nItem).constData()));
    xmlNode* prod = Add(det, "prod");
    AddText(prod, "cProd", it.cProd);
    AddText(prod, "cEAN", it.cEAN);
    AddText(prod, "xProd", it.xProd);
    AddText(prod, "NCM", it.NCM);
    AddOpt(prod, "CEST", it.CEST);
    AddOpt(prod, "cBenef", it.cBenef);
    // The credits have their place between cBenef and CFOP, one gCred per entry; an empty list
    // writes nothing.
    for (const CredPresumido& c : it.gCred) {
      xmlNode* g = Add(prod, "gCred");
      AddText(g, "cCredPresumido", c.cCredPresumido);
      Add4(g, "pCredPresumido", c.pCredPresumido);
      Add2(g, "vCredPresumido", c.vCredPresumido);
    }
    AddText(prod, "CFOP", it.CFOP);
    AddText(prod, "uCom", it.uCom);
    Add4(prod, "qCom", it.qCom);
    Add4(prod, "vUnCom", it.vUnCom);
    Add2(prod, "vProd", it.vProd);
    AddText(prod, "cEANTrib", it.cEANTrib);
    AddText(prod, "uTrib", it.uTrib);
    Add4(prod, "qTrib", it.qTrib);
    Add4(prod, "vUnTrib", it.vUnTrib);
    // Zero freight, discount and other charges are left out of the item, whereas ICMSTot lists
    // them even as 0.00.
    if (!it.vFrete.IsZero()) Add2(prod, "vFrete", it.vFrete);
    if (!it.vDesc.IsZero()) Add2(prod, "vDesc", it.vDesc);
    if (!it.vOutro.IsZero()) Add2(prod, "vOutro", it.vOutro);
    AddInt(prod, "indTot", it.indTot);

    xmlNode* imposto = Add(det, "imposto");
    // WriteIcms adds a group for every item, while the calls after it may add nothing.
    WriteIcms(imposto, it.icms);
    WritePisCofins(imposto, "PIS", "PIS", it.pis);
    WritePisCofins(imposto, "COFINS", "COFINS", it.cofins);
    WriteIbsCbs(imposto, it.ibscbs);
  }

  const Totals& t = n.total;
  xmlNode* total = Add(inf, "total");
  // The totals are copied from n.total and not summed from the items, so the caller must have
  // computed them beforehand. Those passed as Money() have no source in the note and go out as
  // 0.00 to keep the element present.
  xmlNode* it = Add(total, "ICMSTot");
  Add2(it, "vBC", t.vBC);
  Add2(it, "vICMS", t.vICMS);
  Add2(it, "vICMSDeson", t.vICMSDeson);
  Add2(it, "vFCP", t.vFCP);
  Add2(it, "vBCST", Money());
  Add2(it, "vST", Money());
  Add2(it, "vFCPST", Money());
  Add2(it, "vFCPSTRet", Money());
  Add2(it, "vProd", t.vProd);
  Add2(it, "vFrete", t.vFrete);
  Add2(it, "vSeg", t.vSeg);
  Add2(it, "vDesc", t.vDesc);
  Add2(it, "vII", Money());
  Add2(it, "vIPI", Money());
  Add2(it, "vIPIDevol", Money());
  Add2(it, "vPIS", t.vPIS);
  Add2(it, "vCOFINS", t.vCOFINS);
  Add2(it, "vOutro", t.vOutro);
  Add2(it, "vNF", t.vNF);
  // Only the base and the tax amounts come from the note; deferral, refund and presumed credit are
  // written as 0.00.
  if (t.hasIbsCbs) {
    xmlNode* g = Add(total, "IBSCBSTot");
    Add2(g, "vBCIBSCBS", t.vBCIBSCBS);
    xmlNode* ibs = Add(g, "gIBS");
    xmlNode* uf = Add(ibs, "gIBSUF");
    Add2(uf, "vDif", Money());
    Add2(uf, "vDevTrib", Money());
    Add2(uf, "vIBSUF", t.vIBSUF);
    xmlNode* mun = Add(ibs, "gIBSMun");
    Add2(mun, "vDif", Money());
    Add2(mun, "vDevTrib", Money());
    Add2(mun, "vIBSMun", t.vIBSMun);
    Add2(ibs, "vIBS", t.vIBS);
    Add2(ibs, "vCredPres", Money());
    Add2(ibs, "vCredPresCondSus", Money());
    xmlNode* cbs = Add(g, "gCBS");
    Add2(cbs, "vDif", Money());
    Add2(cbs, "vDevTrib", Money());
    Add2(cbs, "vCBS", t.vCBS);
    Add2(cbs, "vCredPres", Money());
    Add2(cbs, "vCredPresCondSus", Money());
  }

  xmlNode* transp = Add(inf, "transp");
  AddInt(transp, "modFrete", n.modFrete);

  if (n.cobr.Present()) {
    xmlNode* cobr = Add(inf, "cobr");
    // The invoice block needs a number, but the instalments below are written with or without it.
    if (!n.cobr.nFat.isEmpty()) {
      xmlNode* fat = Add(cobr, "fat");
      AddText(fat, "nFat", n.cobr.nFat);
      Add2(fat, "vOrig", n.cobr.vOrig);
      Add2(fat, "vDesc", n.cobr.vDesc);
      Add2(fat, "vLiq", n.cobr.vLiq);
    }
    for (const Duplicata& d : n.cobr.dup) {
      xmlNode* dup = Add(cobr, "dup");
      AddText(dup, "nDup", d.nDup);
      // ISO format gives yyyy-MM-dd, the form of an XML Schema date.
      Add(dup, "dVenc", d.dVenc.toString(Qt::ISODate).toLatin1());
      Add2(dup, "vDup", d.vDup);
    }
  }

  xmlNode* pag = Add(inf, "pag");
  for (const Payment& p : n.pag) {
    xmlNode* d = Add(pag, "detPag");
    // The optional is tested and not its value, so an indPag of 0 is written.
    if (p.indPag) AddInt(d, "indPag", *p.indPag);
    Add(d, "tPag", p.tPag.toLatin1());
    // The description accompanies code 99 alone; for other codes it is dropped even if filled.
    if (p.tPag == u"99") AddOpt(d, "xPag", p.xPag);
    Add2(d, "vPag", p.vPag);
    if (p.tpIntegra) {
      xmlNode* card = Add(d, "card");
      AddInt(card, "tpIntegra", *p.tpIntegra);
    }
  }
  // The change belongs after the last detPag, so it is written once the loop is done.
  if (!n.vTroco.IsZero()) Add2(pag, "vTroco", n.vTroco);

  // The element is opened only if one of the texts is not blank, and AddOpt then leaves out the
  // blank one.
  if (!n.infAdFisco.trimmed().isEmpty() || !n.infCpl.trimmed().isEmpty()) {
    xmlNode* ad = Add(inf, "infAdic");
    AddOpt(ad, "infAdFisco", n.infAdFisco);
    AddOpt(ad, "infCpl", n.infCpl);
  }

  if (n.respTec.Present()) {
    const RespTec& r = n.respTec;
    xmlNode* rt = Add(inf, "infRespTec");
    Add(rt, "CNPJ", r.CNPJ.toLatin1());
    AddText(rt, "xContato", r.xContato);
    AddText(rt, "email", r.email);
    Add(rt, "fone", r.fone.toLatin1());
    // The hash needs both values and the final key. The csrt itself is not written, so a note read
    // back has idCSRT without csrt, and writing that note again leaves both fields out.
    if (!r.idCSRT.isEmpty() && !r.csrt.isEmpty()) {
      Add(rt, "idCSRT", r.idCSRT.toLatin1());
      Add(rt, "hashCSRT", HashCsrt(r.csrt, key).toLatin1());
    }
  }

  // Placed beside infNFe, not inside it. The URLs bypass Clean, which could change them; Add still
  // escapes their & characters.
  if (!n.qrCode.isEmpty()) {
    xmlNode* supl = Add(root, "infNFeSupl");
    Add(supl, "qrCode", n.qrCode.toUtf8());
    Add(supl, "urlChave", n.urlChave.toUtf8());
  }
  return Dump(doc.get());
}

// Accepts a bare NFe or one inside an envelope such as nfeProc, and reads the first it finds. A
// missing infNFe is an error, while other gaps give empty texts, zeros or invalid dates. The key
// and its check digit are not read into ide, since AccessKey derives them from the other fields.
Note ReadNfe(const QByteArray& xml) {
  DocPtr doc = Parse(xml);
  xmlNode* root = xmlDocGetRootElement(doc.get());
  xmlNode* nfeNode = Is(root, "NFe") ? root : Find(root, "NFe");
  xmlNode* inf = Child(nfeNode, "infNFe");
  if (!inf) throw ENfeXml(QStringLiteral("O XML não contém uma NF-e (infNFe)."));
  Note n;
  xmlNode* ide = Child(inf, "ide");
  n.ide.cUF = I(ide, "cUF");
  n.ide.cNF = T(ide, "cNF");
  n.ide.natOp = T(ide, "natOp");
  n.ide.mod = I(ide, "mod");
  n.ide.serie = I(ide, "serie");
  n.ide.nNF = I(ide, "nNF");
  n.ide.dhEmi = DT(ide, "dhEmi");
  n.ide.dhSaiEnt = DT(ide, "dhSaiEnt");
  n.ide.tpNF = I(ide, "tpNF");
  n.ide.idDest = I(ide, "idDest");
  n.ide.cMunFG = I(ide, "cMunFG");
  n.ide.tpImp = I(ide, "tpImp");
  n.ide.tpEmis = I(ide, "tpEmis");
  n.ide.tpAmb = I(ide, "tpAmb");
  n.ide.finNFe = I(ide, "finNFe");
  n.ide.indFinal = I(ide, "indFinal");
  n.ide.indPres = I(ide, "indPres");
  n.ide.procEmi = I(ide, "procEmi");
  n.ide.verProc = T(ide, "verProc");
  n.ide.dhCont = DT(ide, "dhCont");
  n.ide.xJust = T(ide, "xJust");

  xmlNode* emitNode = Child(inf, "emit");
  n.emitter.CNPJ = T(emitNode, "CNPJ");
  n.emitter.xNome = T(emitNode, "xNome");
  n.emitter.xFant = T(emitNode, "xFant");
  n.emitter.ender = ReadAddress(Child(emitNode, "enderEmit"));
  n.emitter.IE = T(emitNode, "IE");
  n.emitter.IM = T(emitNode, "IM");
  n.emitter.CRT = I(emitNode, "CRT");

  if (xmlNode* dest = Child(inf, "dest")) {
    n.dest.present = true;
    n.dest.CNPJ = T(dest, "CNPJ");
    n.dest.CPF = T(dest, "CPF");
    n.dest.xNome = T(dest, "xNome");
    if (xmlNode* e = Child(dest, "enderDest")) {
      n.dest.hasAddress = true;
      n.dest.ender = ReadAddress(e);
    }
    n.dest.indIEDest = I(dest, "indIEDest");
    n.dest.IE = T(dest, "IE");
    n.dest.email = T(dest, "email");
  }

  for (xmlNode* det = inf->children; det; det = det->next) {
    if (!Is(det, "det")) continue;
    Item it;
    xmlChar* nItem = xmlGetProp(det, XmlChars("nItem"));
    // xmlGetProp returns a copy that has to be freed after the conversion. Without the attribute
    // the number is 0 and xmlFree gets null, which is harmless.
    it.nItem = nItem ? atoi(reinterpret_cast<const char*>(nItem)) : 0;
    xmlFree(nItem);
    xmlNode* p = Child(det, "prod");
    it.cProd = T(p, "cProd");
    it.cEAN = T(p, "cEAN");
    it.xProd = T(p, "xProd");
    it.NCM = T(p, "NCM");
    it.CEST = T(p, "CEST");
    it.cBenef = T(p, "cBenef");
    it.CFOP = T(p, "CFOP");
    it.uCom = T(p, "uCom");
    it.qCom = M(p, "qCom");
    it.vUnCom = M(p, "vUnCom");
    it.vProd = M(p, "vProd");
    it.cEANTrib = T(p, "cEANTrib");
    it.uTrib = T(p, "uTrib");
    it.qTrib = M(p, "qTrib");
    it.vUnTrib = M(p, "vUnTrib");
    it.vFrete = M(p, "vFrete");
    it.vDesc = M(p, "vDesc");
    it.vOutro = M(p, "vOutro");
    it.indTot = I(p, "indTot");
    xmlNode* imp = Child(det, "imposto");
    // imp may be null here; the readers then get null as well and leave the tax fields at their
    // defaults.
    ReadIcms(Child(imp, "ICMS"), it.icms);
    ReadPisCofins(Child(imp, "PIS"), "PIS", it.pis);
    ReadPisCofins(Child(imp, "COFINS"), "COFINS", it.cofins);
    n.items.push_back(std::move(it));
  }

  xmlNode* tot = Child(Child(inf, "total"), "ICMSTot");
  n.total.vBC = M(tot, "vBC");
  n.total.vICMS = M(tot, "vICMS");
  n.total.vICMSDeson = M(tot, "vICMSDeson");
  n.total.vFCP = M(tot, "vFCP");
  n.total.vProd = M(tot, "vProd");
  n.total.vFrete = M(tot, "vFrete");
  n.total.vSeg = M(tot, "vSeg");
  n.total.vDesc = M(tot, "vDesc");
  n.total.vPIS = M(tot, "vPIS");
  n.total.vCOFINS = M(tot, "vCOFINS");
  n.total.vOutro = M(tot, "vOutro");
  n.total.vNF = M(tot, "vNF");
  // The presence of the element sets the flag, not its amounts, so a block full of zeros is still
  // written again by WriteNfe.
  if (xmlNode* ib = Child(Child(inf, "total"), "IBSCBSTot")) {
    n.total.hasIbsCbs = true;
    n.total.vBCIBSCBS = M(ib, "vBCIBSCBS");
    xmlNode* gibs = Child(ib, "gIBS");
    n.total.vIBSUF = M(Child(gibs, "gIBSUF"), "vIBSUF");
    n.total.vIBSMun = M(Child(gibs, "gIBSMun"), "vIBSMun");
    n.total.vIBS = M(gibs, "vIBS");
    n.total.vCBS = M(Child(ib, "gCBS"), "vCBS");
  }
  n.modFrete = I(Child(inf, "transp"), "modFrete");
  if (xmlNode* cobr = Child(inf, "cobr")) {
    if (xmlNode* fat = Child(cobr, "fat")) {
      n.cobr.nFat = T(fat, "nFat");
      n.cobr.vOrig = M(fat, "vOrig");
      n.cobr.vDesc = M(fat, "vDesc");
      n.cobr.vLiq = M(fat, "vLiq");
    }
    for (xmlNode* d = cobr->children; d; d = d->next) {
      if (!Is(d, "dup")) continue;
      // An instalment with an unreadable date is kept, with an invalid QDate.
      n.cobr.dup.push_back({T(d, "nDup"), QDate::fromString(T(d, "dVenc"), Qt::ISODate), M(d, "vDup")});
    }
  }
  if (xmlNode* pag = Child(inf, "pag")) {
    for (xmlNode* d = pag->children; d; d = d->next) {
      if (!Is(d, "detPag")) continue;
      Payment p;
      // Presence is tested so that an absent indPag is not taken for 0.
      if (Child(d, "indPag")) p.indPag = I(d, "indPag");
      p.tPag = T(d, "tPag");
      p.xPag = T(d, "xPag");
      p.vPag = M(d, "vPag");
      if (xmlNode* card = Child(d, "card")) p.tpIntegra = I(card, "tpIntegra");
      n.pag.push_back(p);
    }
    n.vTroco = M(pag, "vTroco");
  }
  if (xmlNode* ad = Child(inf, "infAdic")) {
    n.infAdFisco = T(ad, "infAdFisco");
    n.infCpl = T(ad, "infCpl");
  }
  if (xmlNode* rt = Child(inf, "infRespTec")) {
    n.respTec.CNPJ = T(rt, "CNPJ");
    n.respTec.xContato = T(rt, "xContato");
    n.respTec.email = T(rt, "email");
    n.respTec.fone = T(rt, "fone");
    n.respTec.idCSRT = T(rt, "idCSRT");
  }
  if (xmlNode* supl = Child(nfeNode, "infNFeSupl")) {
    // Trimmed because line breaks around the text would otherwise become part of the URL.
    n.qrCode = T(supl, "qrCode").trimmed();
    n.urlChave = T(supl, "urlChave").trimmed();
  }
  // The protocol sits beside NFe in the envelope and not inside it, so the search starts at the
  // root. Without a protNFe, n.prot is left untouched.
  if (xmlNode* prot = Find(root, "protNFe")) {
    xmlNode* ip = Child(prot, "infProt");
    Protocol p;
    p.tpAmb = I(ip, "tpAmb");
    p.verAplic = T(ip, "verAplic");
    p.chNFe = T(ip, "chNFe");
    // Kept as text, just as received, and not converted to a QDateTime like the dates in ide.
    p.dhRecbto = T(ip, "dhRecbto");
    p.nProt = T(ip, "nProt");
    p.digVal = T(ip, "digVal");
    p.cStat = I(ip, "cStat");
    p.xMotivo = T(ip, "xMotivo");
    n.prot = p;
  }
  return n;
}

// XML allows a declaration only at the very start of a document, so it has to go before the text
// is put inside another one. Text without a declaration, or with one that does not end, is just
// trimmed.
QByteArray StripDeclaration(const QByteArray& xml) {
  QByteArray s = xml.trimmed();
  if (s.startsWith("<?xml")) {
    const qsizetype e = s.indexOf("?>");
    if (e >= 0) s = s.mid(e + 2).trimmed();
  }
  return s;
}

// Joins the texts as bytes and does not rebuild them through a tree, so re-serialising cannot
// disturb the signed content. Each argument has to be one complete element, with or without a
// declaration.
QByteArray MakeNfeProc(const QByteArray& signedNfe, const QByteArray& protNFe) {
  return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nfeProc xmlns=\"") + kNamespace +
         "\" versao=\"4.00\">" + StripDeclaration(signedNfe) + StripDeclaration(protNFe) + "</nfeProc>\n";
}

// Expects NFe itself as the root, since it looks for the old block and the signature among the
// root's direct children.
QByteArray InsertSupl(const QByteArray& signedNfe, const QString& qrCode, const QString& urlChave) {
  DocPtr doc = Parse(signedNfe);
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (xmlNode* old = Child(root, "infNFeSupl")) {
    // xmlFreeNode does not detach the node, so it is unlinked first; otherwise the root would keep
    // a dangling pointer. Removing the old block makes a second call replace it and not add
    // another.
    xmlUnlinkNode(old);
    xmlFreeNode(old);
  }
  // A node from xmlNewNode has no parent to take a namespace from, so the root's is passed
  // explicitly.
  xmlNode* supl = xmlNewNode(root->ns, XmlChars("infNFeSupl"));
  xmlNewTextChild(supl, root->ns, XmlChars("qrCode"), XmlChars(qrCode.toUtf8().constData()));
  xmlNewTextChild(supl, root->ns, XmlChars("urlChave"), XmlChars(urlChave.toUtf8().constData()));
  // The layout order is infNFe, infNFeSupl, Signature. In a note without a signature the block
  // goes to the end.
  if (xmlNode* sig = Child(root, "Signature"))
    xmlAddPrevSibling(sig, supl);
  else
    xmlAddChild(root, supl);
  return Dump(doc.get());
}

// Gives the first DigestValue in document order, or an empty string if there is none; malformed
// XML raises ENfeXml.
QString DigestValue(const QByteArray& signedXml) {
  DocPtr doc = Parse(signedXml);
  return Text(Find(xmlDocGetRootElement(doc.get()), "DigestValue")).trimmed();
}

// Inserts a Signature element just before the last closing NFe tag, which gives an unsigned note
// the structure of a signed one. Text that already has a signature, or has no closing NFe tag,
// comes back unchanged.
QByteArray WithPlaceholderSignature(const QByteArray& unsignedNfe) {
  const qsizetype end = unsignedNfe.lastIndexOf("</NFe>");
  if (end < 0 || unsignedNfe.contains("<Signature")) return unsignedNfe;
  static const QByteArray signature =
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
      "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
      "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#NFe\"><Transforms>"
      "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
      "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
      "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue>AA==</DigestValue></Reference>"
      "</SignedInfo><SignatureValue>AA==</SignatureValue><KeyInfo><X509Data><X509Certificate>AA==</X509Certificate>"
      "</X509Data></KeyInfo></Signature>";
  QByteArray out = unsignedNfe;
  out.insert(end, signature);
  return out;
}

// Has three outcomes: true when the XML is valid, ENfeXml when the schema cannot be loaded or the
// XML fails it, and false when the schema file does not exist and nothing was checked. A caller
// must not take false for invalid XML.
bool ValidateAgainstSchema(const QByteArray& xml, const QString& xsdFile) {
  if (!QFileInfo::exists(xsdFile)) return false;
  const QByteArray path = QFile::encodeName(xsdFile);
  XmlInitLibrary();
  xmlSchemaParserCtxt* pc = xmlSchemaNewParserCtxt(path.constData());
  xmlSchema* schema = pc ? xmlSchemaParse(pc) : nullptr;
  // The parsed schema stands on its own, so the parser context can go whether or not parsing
  // succeeded.
  if (pc) xmlSchemaFreeParserCtxt(pc);
  if (!schema) throw ENfeXml(QStringLiteral("Schema da NF-e inválido: %1").arg(xsdFile));
  xmlSchemaValidCtxt* vc = xmlSchemaNewValidCtxt(schema);
  QString first;
  // libxml2 takes a plain function pointer, so the lambda captures nothing and reaches first
  // through ctx. Only the first message is kept, as later ones often follow from it.
  xmlSchemaSetValidStructuredErrors(
      vc,
      [](void* ctx, xmlErrorPtr err) {
        auto* f = static_cast<QString*>(ctx);
        if (f->isEmpty() && err && err->message) *f = QString::fromUtf8(err->message).trimmed();
      },
      &first);
  DocPtr doc = Parse(xml);
  // Zero means valid, a positive code a schema violation and a negative one an internal failure;
  // both non-zero cases raise below.
  const int rc = xmlSchemaValidateDoc(vc, doc.get());
  // The validation context refers to the schema, so it is freed first.
  xmlSchemaFreeValidCtxt(vc);
  xmlSchemaFree(schema);
  if (rc != 0)
    throw ENfeXml(QStringLiteral("Falha na validação do XML: %1").arg(first.isEmpty() ? QStringLiteral("erro") : first));
  return true;
}

}  // namespace nfe
