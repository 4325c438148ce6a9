/*
 * Parses XML under a size limit and refuses documents that declare a type. XmlReadUntrusted
 * replaces the parser's two subset callbacks with RefuseSubset, which leaves a mark in the parser
 * context and stops the parse. The mark is read back before the context is freed, and it decides
 * which reason the caller gets.
 */
#include "XmlSafe.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlschemastypes.h>

#include <mutex>

namespace {

void RefuseSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* c = static_cast<xmlParserCtxtPtr>(ctx);
  // Any non-null value serves as the mark; it is never dereferenced.
  c->_private = reinterpret_cast<void*>(1);
  xmlStopParser(c);
}

}  // namespace

void XmlInitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSchemaInitTypes();
  });
}

_xmlDoc* XmlReadUntrusted(const QByteArray& xml, const char* name, int options, QString* why) {
  const auto fail = [&](const QString& reason) -> _xmlDoc* {
    if (why) *why = reason;
    return nullptr;
  };
  // Besides bounding the work, this keeps the size within int for the cast below.
  if (xml.size() > kXmlMaxBytes) return fail(QStringLiteral("XML grande demais (%1 bytes).").arg(xml.size()));
  XmlInitLibrary();
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return fail(QStringLiteral("Sem memória para ler o XML."));
  ctxt->_private = nullptr;
  ctxt->sax->internalSubset = RefuseSubset;
  ctxt->sax->externalSubset = RefuseSubset;
  // Never substitute entities, never load anything.
  options &= ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE);
  options |= XML_PARSE_NONET;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, xml.constData(), int(xml.size()), name, nullptr, options);
  const bool doctype = ctxt->_private != nullptr;
  xmlFreeParserCtxt(ctxt);
  // A document may have been built although a type was declared, so it is freed here before the
  // refusal.
  if (doc && (doctype || doc->intSubset || doc->extSubset)) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  if (doctype) return fail(QStringLiteral("XML com declaração de tipo (DOCTYPE) não é aceito."));
  if (!doc) return fail(QStringLiteral("XML malformado."));
  return doc;
}

bool XmlHasDoctype(const QByteArray& xml) { return xml.contains("<!DOCTYPE") || xml.contains("<!doctype"); }
