// Named-parameter rewriting (":name" to "$n"): the output is the input with
// only parameter names replaced, and nothing inside strings, quoted names,
// comments or dollar-quoted bodies is ever taken for a parameter.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "Exception.h"
#include "FuzzCheck.h"
#include "PgConnection.h"

namespace {

bool ParamStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ParamChar(char c) { return ParamStart(c) || (c >= '0' && c <= '9'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Walks input and output side by side: equal bytes, or ":name" against "$n"
// where n is the name's place in the list.
void Faithful(const QByteArray& in, const PgParsedSql& out) {
  const QByteArray& o = out.sql;
  qsizetype i = 0, j = 0;
  std::vector<bool> used(size_t(out.names.size()), false);
  while (i < in.size() && j < o.size()) {
    if (in[i] == ':' && o[j] == '$' && j + 1 < o.size() && Digit(o[j + 1])) {
      qsizetype k = j + 1;
      int n = 0;
      while (k < o.size() && Digit(o[k]) && n < 100000) n = n * 10 + (o[k++] - '0');
      FUZZ_CHECK(n >= 1 && n <= out.names.size());
      qsizetype e = i + 1;
      while (e < in.size() && ParamChar(in[e])) ++e;
      FUZZ_CHECK(e > i + 1 && ParamStart(in[i + 1]));
      FUZZ_CHECK(QString::fromLatin1(in.mid(i + 1, e - i - 1)).toLower() == out.names[n - 1]);
      used[size_t(n - 1)] = true;
      i = e;
      j = k;
      continue;
    }
    FUZZ_CHECK(in[i] == o[j]);
    ++i;
    ++j;
  }
  FUZZ_CHECK(i == in.size() && j == o.size());
  for (bool u : used) FUZZ_CHECK(u);
  for (qsizetype a = 0; a < out.names.size(); ++a) {
    FUZZ_CHECK(out.names[a] == out.names[a].toLower());
    for (qsizetype b = a + 1; b < out.names.size(); ++b) FUZZ_CHECK(out.names[a] != out.names[b]);
  }
}

// Text that holds no parameter at all.
void NoParams(const QString& sql) {
  try {
    const PgParsedSql out = PgRewriteNamedParams(sql);
    FUZZ_CHECK(out.names.isEmpty());
    FUZZ_CHECK(out.sql == sql.toUtf8());
  } catch (const EDbEngine&) {
    FUZZ_CHECK(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  try {
    const PgParsedSql out = PgRewriteNamedParams(text);
    Faithful(text.toUtf8(), out);
  } catch (const EDbEngine&) {
    // "$1" in the text: refused, which is the rule.
  }

  // The same text inside each kind of quoting.
  QString s = text;
  NoParams(QStringLiteral("select '") + s.replace(u'\'', QStringLiteral("''")) + u'\'');
  s = text;
  NoParams(QStringLiteral("select \"") + s.replace(u'"', QStringLiteral("\"\"")) + u'"');
  s = text;
  s.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
  NoParams(QStringLiteral("select E'") + s + u'\'');
  s = text;
  if (!s.contains(u'\n') && !s.contains(u'\r')) NoParams(QStringLiteral("select 1 -- ") + s + u'\n');
  if (!s.contains(QStringLiteral("*/")) && !s.contains(QStringLiteral("/*")) && !s.endsWith(u'/') && !s.startsWith(u'*'))
    NoParams(QStringLiteral("select 1 /* ") + s + QStringLiteral(" */"));
  if (!s.contains(QStringLiteral("$q$"))) NoParams(QStringLiteral("select $q$") + s + QStringLiteral("$q$"));
  return 0;
}
