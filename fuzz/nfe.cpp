// NF-e reader and writer: whatever reads and writes must read again, and the
// second writing must equal the first (nothing lost or changed on the way).
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Exception.h"
#include "FuzzCheck.h"
#include "NfeDocument.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "America/Sao_Paulo", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const QByteArray xml(reinterpret_cast<const char*>(data), qsizetype(size));
  nfe::Note first;
  try {
    first = nfe::ReadNfe(xml);
  } catch (const ENfeXml&) {
    return 0;
  }
  QByteArray written;
  try {
    written = nfe::WriteNfe(first);
  } catch (const ENfeXml&) {
    return 0;  // a note the writer refuses (no cNF, no date)
  }
  nfe::Note second;
  try {
    second = nfe::ReadNfe(written);
  } catch (const Exception& e) {
    std::fprintf(stderr, "own output unreadable: %s\n", e.what());
    FUZZ_CHECK(false);
  }
  QByteArray again;
  try {
    again = nfe::WriteNfe(second);
  } catch (const Exception& e) {
    std::fprintf(stderr, "re-read note refused: %s\n", e.what());
    FUZZ_CHECK(false);
  }
  if (again != written) {
    std::fprintf(stderr, "first:\n%s\nsecond:\n%s\n", written.constData(), again.constData());
    FUZZ_CHECK(again == written);
  }
  FUZZ_CHECK(nfe::AccessKey(second) == nfe::AccessKey(first));
  nfe::StripDeclaration(xml);
  nfe::DigestValue(xml);
  return 0;
}
