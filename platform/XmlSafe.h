#pragma once

// Parsing of XML that comes from outside (tax-authority replies, stored
// documents, files): no network, no DTD, bounded size.

#include <QByteArray>
#include <QString>

struct _xmlDoc;
typedef unsigned char xmlChar;  // as libxml2 declares it

// A C string as libxml2's character type.
inline const xmlChar* XmlChars(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Sets up libxml2's process-wide state (dictionaries, encodings, built-in
// schema types) once. The library does part of it lazily and without a lock:
// two threads using it for the first time at once can hang for ever or build
// the schema types twice. Every entry point into libxml2 calls this first.
void XmlInitLibrary();

// Largest document the suite reads.
constexpr qsizetype kXmlMaxBytes = 16 * 1024 * 1024;

// Parses xml with libxml2 and the given extra XML_PARSE_* options. Returns
// nullptr, with the reason in *why when given, for malformed documents,
// documents larger than kXmlMaxBytes and documents with a DOCTYPE (whose
// entities could expand without bound). Free the result with xmlFreeDoc.
_xmlDoc* XmlReadUntrusted(const QByteArray& xml, const char* name, int options, QString* why = nullptr);

// True when the text holds a document type declaration; for readers other
// than libxml2 (QXmlStreamReader).
bool XmlHasDoctype(const QByteArray& xml);
