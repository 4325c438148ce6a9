/*
 * Runs SQL with named parameters on PostgreSQL through libpq and turns the text results into Qt
 * values. PgRewriteNamedParams turns each statement's :name marks into $n, and PgConnection::Run
 * binds the values in that order, executes, and hands the result to its caller; a PgDataSet then
 * owns it, and PgField reads the dataset's current row, so a field must not outlive its dataset.
 * Connect fixes the session's date and bytea formats, on which the parsers here depend. Failures
 * the server reports go through RaiseFrom and surface as EDbEngine with an SQLSTATE, while
 * unreadable values raise EConvertError. Transactions nest through depth_, with savepoints below
 * the outermost level.
 */
#include "PgConnection.h"

#include <libpq-fe.h>

#include <QFileInfo>
#include <QTime>
#include <QTimeZone>
#include <QVarLengthArray>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <vector>

namespace {

// Type OIDs of the built-in types we bind and read.
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kNumeric = 1700,
};

// Lets a QVariant holding a PgDecimal be read as Money, QString or double. Converters are global
// to the process and Qt refuses a second registration of the same pair, hence the once_flag:
// Connect calls this for every connection.
void RegisterConverters() {
  static std::once_flag once;
  std::call_once(once, [] {
    QMetaType::registerConverter<PgDecimal, Money>([](const PgDecimal& d) { return d.ToMoney(); });
    QMetaType::registerConverter<PgDecimal, QString>([](const PgDecimal& d) { return d.ToString(); });
    QMetaType::registerConverter<PgDecimal, double>([](const PgDecimal& d) { return d.ToDouble(); });
  });
}

// A null pointer becomes a null QString, so error fields that libpq does not supply simply stay
// empty.
QString Utf8(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

// Bytes from 0x80 up count as identifier characters, so accented UTF-8 names are walked over as
// one word. Parameter names are narrower: ASCII letters, digits and underscore only, with no
// dollar sign.
bool IsIdentStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool IsIdentChar(unsigned char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$'; }
bool IsParamStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsParamChar(unsigned char c) { return IsParamStart(c) || (c >= '0' && c <= '9'); }

// The executable's name without its last suffix, taken from the /proc link; where that link cannot
// be read a fixed name is used instead. Connect sends it as application_name when the caller gave
// none.
QString ProgramName() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return QStringLiteral("lojaflux");
  return QFileInfo(QString::fromStdString(exe.filename().string())).completeBaseName();
}

template <typename T>
bool ParseInt(const char* s, int len, T& out) {
  // The whole text must be consumed: "12a" fails, as do an empty text, a leading blank or plus
  // sign, and a number too large for T. On "12a" out has already been set to 12, so use it only
  // when the result is true.
  auto r = std::from_chars(s, s + len, out);
  return r.ec == std::errc() && r.ptr == s + len;
}

// std::from_chars ignores the locale, so the decimal separator is the point whatever the station's
// settings. It also accepts "NaN" and "Infinity", which come out as the matching double values
// rather than as failures.
bool ParseDouble(const char* s, int len, double& out) {
  auto r = std::from_chars(s, s + len, out);
  return r.ec == std::errc() && r.ptr == s + len;
}

// "YYYY-MM-DD"; false for infinity, BC dates and anything odd.
bool ParseIsoDate(const char* s, int len, QDate& out) {
  // Works on fixed positions and ignores what follows the tenth character, which lets
  // ParseTimestamp pass a whole timestamp. A year of five digits fails because s[4] is then a
  // digit and not the dash.
  int y, m, d;
  if (len < 10 || s[4] != '-' || s[7] != '-') return false;
  if (!ParseInt(s, 4, y) || !ParseInt(s + 5, 2, m) || !ParseInt(s + 8, 2, d)) return false;
  out = QDate(y, m, d);
  return out.isValid();
}

// "HH:MM:SS[.ffffff]" at s; returns the characters used, 0 when invalid.
int ParseIsoTime(const char* s, int len, QTime& out) {
  int h, mi, se, ms = 0;
  if (len < 8 || s[2] != ':' || s[5] != ':') return 0;
  if (!ParseInt(s, 2, h) || !ParseInt(s + 3, 2, mi) || !ParseInt(s + 6, 2, se)) return 0;
  int i = 8;
  if (i < len && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < len && s[i] >= '0' && s[i] <= '9') {
      // Only the first three fraction digits count, the rest are read over without rounding:
      // ".123456" gives 123 ms.
      if (digits < 3) ms = ms * 10 + (s[i] - '0');
      ++digits;
      ++i;
    }
    // Pads a short fraction to thousandths, since the server drops trailing zeros: ".5" reads as
    // 5, then becomes 50 and 500 ms.
    for (int k = digits; k < 3; ++k) ms *= 10;
  }
  out = QTime(h, mi, se, ms);
  return out.isValid() ? i : 0;
}

// Timestamp text, with an offset ("+HH", "+HH:MM", "+HH:MM:SS") for timestamptz.
QDateTime ParseTimestamp(const char* s, int len, bool withZone) {
  QDate d;
  QTime t;
  // Nineteen characters are the shortest full form, "2024-01-05 10:20:30". Anything shorter or
  // malformed gives an invalid QDateTime, not an exception.
  if (!ParseIsoDate(s, len, d) || len < 19 || s[10] != ' ') return QDateTime();
  int used = ParseIsoTime(s + 11, len - 11, t);
  if (!used) return QDateTime();
  int i = 11 + used;
  // Without a zone the fields are taken as local time and any text after the time is ignored.
  if (!withZone) return QDateTime(d, t);
  if (i >= len || (s[i] != '+' && s[i] != '-')) return QDateTime();
  int sign = s[i] == '-' ? -1 : 1;
  ++i;
  // Reads up to three pairs of digits, skipping a colon after each; pairs that are absent stay 0.
  // The sign covers the whole offset: "-03:30" gives -(3 * 3600 + 30 * 60) = -12600 seconds.
  int parts[3] = {0, 0, 0};
  for (int k = 0; k < 3 && i + 2 <= len; ++k) {
    if (!ParseInt(s + i, 2, parts[k])) return QDateTime();
    i += 2;
    if (i < len && s[i] == ':') ++i;
  }
  const int offset = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
  return QDateTime(d, t, QTimeZone(offset)).toLocalTime();
}

QByteArray DecodeByteaHex(const char* s, int len) {
  // fromRawData wraps the digits without copying them; this is fine because fromHex builds its own
  // array before the source can go away.
  if (len >= 2 && s[0] == '\\' && s[1] == 'x') return QByteArray::fromHex(QByteArray::fromRawData(s + 2, len - 2));
  return QByteArray(s, len);  // escape format is never asked for (bytea_output is hex)
}

// numeric(p,s) with p <= 18 and s <= 4 fits the money type.
bool NumericIsMoney(int typmod) {
  // The server packs numeric(p,s) as ((p << 16) | s) + 4, and gives -1 when no precision was
  // declared. For numeric(18,4) the modifier is 1179656: less 4 it yields precision 18 and scale
  // 4, so the answer is true.
  if (typmod < 4) return false;
  const int precision = ((typmod - 4) >> 16) & 0xffff;
  const int scale = (typmod - 4) & 0xffff;
  return precision <= 18 && scale <= 4;
}

// Being noreturn, it lets the value readers end on an error without a return statement after it.
[[noreturn]] void ConvertError(const QString& what) { throw EConvertError(what); }

// Expects 0 to 99; 7 gives "07". Run uses it for the hours and minutes of a zone offset.
QByteArray TwoDigits(int v) {
  char b[3] = {char('0' + v / 10), char('0' + v % 10), 0};
  return QByteArray(b, 2);
}

QByteArray DateText(QDate d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year(), d.month(), d.day());
  return buf;
}

// Always writes three fraction digits, so a whole second goes out as "09:05:00.000".
QByteArray TimeText(QTime t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", t.hour(), t.minute(), t.second(), t.msec());
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// EDbEngine

static QString ComposeMessage(const EDbEngine::Fields& f) {
  if (f.detail.isEmpty()) return f.primary;
  return f.primary + QLatin1Char('\n') + f.detail;
}

// Errors made here from a bare message carry no SQLSTATE, so GetKind answers Other for them. The
// base class is built first and only then is message moved into f_; the same order lets the next
// constructor compose its text before moving the fields.
EDbEngine::EDbEngine(QString message) : Exception(message) { f_.primary = std::move(message); }

EDbEngine::EDbEngine(Fields fields) : Exception(ComposeMessage(fields)), f_(std::move(fields)) {}

// Compares the five-character SQLSTATE, not the message, whose language depends on the server.
// 40001 (serialization failure) and 40P01 (deadlock) are the two cases where running the whole
// transaction again can succeed. Everything in class 08 counts as a lost connection, including the
// 08001 set by Connect and the 08006 set by RaiseFrom.
EDbEngine::Kind EDbEngine::GetKind() const {
  const QString& s = f_.sqlState;
  if (s == u"23505") return Kind::UniqueViolation;
  if (s == u"23503") return Kind::ForeignKeyViolation;
  if (s == u"23502") return Kind::NotNullViolation;
  if (s == u"23514") return Kind::CheckViolation;
  if (s == u"40001" || s == u"40P01") return Kind::Retryable;
  if (s.startsWith(u"08")) return Kind::ConnectionLost;
  if (s == u"57014") return Kind::Cancelled;
  return Kind::Other;
}

// ---------------------------------------------------------------------------
// PgDecimal

Money PgDecimal::ToMoney() const {
  // Raises EConvertError when the text does not parse as Money, so an out-of-range value is not
  // silently cut.
  auto m = Money::TryParse(text_);
  if (!m) ConvertError(QStringLiteral("Valor %1 fora do intervalo do tipo monetário.").arg(text_));
  return *m;
}

double PgDecimal::ToDouble() const {
  // The stored text is converted only here, so precision beyond a double is lost in the returned
  // value but not in the PgDecimal.
  const QByteArray b = text_.toLatin1();
  double d = 0;
  if (!ParseDouble(b.constData(), int(b.size()), d)) ConvertError(QStringLiteral("Valor decimal inválido: %1.").arg(text_));
  return d;
}

// ---------------------------------------------------------------------------
// Lexer

PgParsedSql PgRewriteNamedParams(const QString& sqlText) {
  // Walks the UTF-8 bytes one token at a time; i is the first byte not yet copied. Everything is
  // copied unchanged except a parameter mark outside quotes and comments. "select :A, :b, :a"
  // becomes "select $1, $2, $1" with names a and b.
  const QByteArray in = sqlText.toUtf8();
  const char* s = in.constData();
  const int n = int(in.size());
  PgParsedSql out;
  out.sql.reserve(n + 8);
  int i = 0;
  // Copies up to end and moves i there. Each branch of the main loop has to advance i, through
  // this or directly, or the loop would not finish.
  const auto copyTo = [&](int end) {
    out.sql.append(s + i, end - i);
    i = end;
  };
  // A quoted run ending at `quote`, with doubled quotes inside; backslash
  // escapes too when `backslash` is set.
  const auto quoted = [&](char quote, bool backslash) {
    // Starts with i on the opening quote. In 'it''s' the doubled quote is stepped over as a pair
    // and only the last one closes. With no closing quote the run extends to the end of the text,
    // leaving the server to report it.
    int j = i + 1;
    while (j < n) {
      if (backslash && s[j] == '\\' && j + 1 < n) {
        j += 2;
        continue;
      }
      if (s[j] == quote) {
        if (j + 1 < n && s[j + 1] == quote) {
          j += 2;
          continue;
        }
        ++j;
        break;
      }
      ++j;
    }
    copyTo(j > n ? n : j);
  };

  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Identifiers are taken whole before the other tests, so the dollar sign in a name such as a$1
    // is not seen as a positional parameter or a dollar quote.
    if (IsIdentStart(c)) {
      int j = i + 1;
      while (j < n && IsIdentChar(static_cast<unsigned char>(s[j]))) ++j;
      // Only a lone e or E directly before the quote starts an escape string; in a longer word
      // ending in e the quote opens an ordinary literal. The difference matters for \' which
      // closes an ordinary literal but not an escape string.
      const bool escapeString = j - i == 1 && (c == 'e' || c == 'E') && j < n && s[j] == '\'';
      copyTo(j);
      if (escapeString) {
        quoted('\'', true);
        // The server joins 'a'<newline>'b' into one literal, and the
        // continuation of an E'' string keeps its backslash escapes.
        for (;;) {
          int k = i;
          bool newline = false;
          while (k < n && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n' || s[k] == '\r' || s[k] == '\f')) {
            if (s[k] == '\n' || s[k] == '\r') newline = true;
            ++k;
          }
          // Without a line break between them, or without a further quote, the literal is over; i
          // has not moved, so the main loop handles the blanks itself.
          if (!newline || k >= n || s[k] != '\'') break;
          copyTo(k);
          quoted('\'', true);
        }
      }
      continue;
    }
    if (c == '\'') {
      quoted('\'', false);
      continue;
    }
    if (c == '"') {
      quoted('"', false);
      continue;
    }
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      int j = i + 2;
      while (j < n && s[j] != '\n' && s[j] != '\r') ++j;  // the server ends it at either
      copyTo(j);
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      int depth = 1, j = i + 2;
      while (j < n && depth > 0) {
        if (s[j] == '/' && j + 1 < n && s[j + 1] == '*') {
          ++depth;
          j += 2;
        } else if (s[j] == '*' && j + 1 < n && s[j + 1] == '/') {
          --depth;
          j += 2;
        } else {
          ++j;
        }
      }
      copyTo(j);
      continue;
    }
    if (c == '$') {
      // Positional marks are refused because the numbers given to named parameters would collide
      // with them.
      if (i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '9') {
        throw EDbEngine(QStringLiteral("O comando usa parâmetros posicionais ($1 …); use parâmetros nomeados (:nome)."));
      }
      // Dollar quote: $$ or $tag$, up to the same delimiter.
      int j = i + 1;
      if (j < n && IsIdentStart(static_cast<unsigned char>(s[j]))) {
        while (j < n && IsIdentChar(static_cast<unsigned char>(s[j])) && s[j] != '$') ++j;
      }
      if (j < n && s[j] == '$') {
        // The tag includes both dollar signs, so $f$ closes only at the next $f$ and a $$ inside
        // it is plain content. Without a closing tag the rest of the text is copied as it is.
        const QByteArray tag(s + i, j - i + 1);
        const int close = int(in.indexOf(tag, j + 1));
        copyTo(close < 0 ? n : close + int(tag.size()));
        continue;
      }
      copyTo(i + 1);
      continue;
    }
    if (c == ':') {
      // Both characters are copied together. Taken singly, the second colon of x::date would be
      // followed by a letter and date would turn into a parameter.
      if (i + 1 < n && (s[i + 1] == ':' || s[i + 1] == '=')) {
        copyTo(i + 2);
        continue;
      }
      // A name never starts right after an identifier character: lo:hi and
      // $q:y are the server's, not parameters.
      const bool afterIdent = i > 0 && IsIdentChar(static_cast<unsigned char>(s[i - 1]));
      if (!afterIdent && i + 1 < n && IsParamStart(static_cast<unsigned char>(s[i + 1]))) {
        int j = i + 2;
        while (j < n && IsParamChar(static_cast<unsigned char>(s[j]))) ++j;
        // Names are folded to lower case, so :Id and :ID are one parameter.
        const QString name = QString::fromLatin1(s + i + 1, j - i - 1).toLower();
        // A repeated name reuses its first number; values are therefore supplied once per distinct
        // name, in order of first appearance.
        qsizetype idx = out.names.indexOf(name);
        if (idx < 0) {
          out.names << name;
          idx = out.names.size() - 1;
        }
        out.sql += '$';
        out.sql += QByteArray::number(idx + 1);
        i = j;
        continue;
      }
    }
    copyTo(i + 1);
  }
  return out;
}

// ---------------------------------------------------------------------------
// PgField

const char* PgField::Raw() const { return PQgetvalue(ds_->res_, ds_->row_, col_); }
// Raw() points into the result and is valid only until the dataset clears it. Run asks for results
// in text format, so both the pointer and the length concern the value's text form.
int PgField::Length() const { return PQgetlength(ds_->res_, ds_->row_, col_); }
// Inside the class this name hides libpq's Oid type, which is why the type numbers are held as
// unsigned in these methods.
unsigned PgField::Oid() const { return PQftype(ds_->res_, col_); }

QString PgField::FieldName() const { return ds_->FieldName(col_); }

// At the end of the dataset a field reads as null, so the typed readers below return their empty
// value instead of asking libpq for a row that does not exist.
bool PgField::IsNull() const {
  if (ds_->Eof()) return true;
  return PQgetisnull(ds_->res_, ds_->row_, col_) != 0;
}

QString PgField::AsString() const {
  if (IsNull()) return QString();
  switch (Oid()) {
    case kBool:
      return Raw()[0] == 't' ? QStringLiteral("True") : QStringLiteral("False");
    case kBytea:
      return QString::fromUtf8(AsBytes());
    default:
      return QString::fromUtf8(Raw(), Length());
  }
}

// Only numeric and float columns can hold these three words as values; a text column containing
// "NaN" answers false.
bool PgField::IsNotANumber() const {
  if (IsNull()) return false;
  switch (Oid()) {
    case kNumeric:
    case kFloat4:
    case kFloat8:
      break;
    default:
      return false;
  }
  const QByteArray s = QByteArray::fromRawData(Raw(), Length());
  return s == "NaN" || s == "Infinity" || s == "-Infinity";
}

// Always throws. It names the record from other columns of the same row, if the query has them:
// descricao "Mesa", codigo 12 and id 7 give "Mesa", código 12, id 7. The field in error is
// skipped, as are null and blank ones, and nome is used only when descricao gave nothing.
void PgField::NotANumberError() const {
  QStringList record;
  for (const char* name : {"descricao", "nome", "codigo", "id"}) {
    const int col = ds_->FieldIndex(QLatin1String(name));
    if (col < 0 || col == col_ || PQgetisnull(ds_->res_, ds_->row_, col)) continue;
    const QString value = QString::fromUtf8(PQgetvalue(ds_->res_, ds_->row_, col)).trimmed();
    if (value.isEmpty()) continue;
    if (qstrcmp(name, "codigo") == 0)
      record << QStringLiteral("código ") + value;
    else if (qstrcmp(name, "id") == 0)
      record << QStringLiteral("id ") + value;
    else if (record.isEmpty())
      record << QLatin1Char('"') + value + QLatin1Char('"');
  }
  ConvertError(QStringLiteral("O campo %1%2 guarda %3, que não é um número: corrija esse registro.")
                   .arg(FieldName(),
                        record.isEmpty() ? QString() : QStringLiteral(" do registro ") + record.join(QStringLiteral(", ")),
                        QString::fromLatin1(Raw(), Length())));
}

// Null gives 0. Fractions are cut toward zero for floats and decimals alike: 12.90 gives 12 and
// -12.90 gives -12. A value that cannot be held breaks out of the switch to the errors at the end.
int64_t PgField::AsLargeInt() const {
  if (IsNull()) return 0;
  const char* s = Raw();
  const int len = Length();
  int64_t v = 0;
  switch (Oid()) {
    case kBool:
      return s[0] == 't' ? 1 : 0;
    case kFloat4:
    case kFloat8: {
      double d = AsFloat();
      // The bound is 2^63. It is excluded above, because the largest int64_t is one less, but
      // allowed below, where -2^63 fits exactly; casting a double outside this range is undefined.
      if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18) break;
      return static_cast<int64_t>(d);
    }
    default:
      // Exact integer text is tried first; going through Money serves texts with decimals, such as
      // "12.90".
      if (ParseInt(s, len, v)) return v;
      if (auto m = Money::TryParse(QString::fromUtf8(s, len))) return m->ToInt(Money::Rounding::TowardZero);
  }
  if (IsNotANumber()) NotANumberError();
  ConvertError(QStringLiteral("O valor do campo %1 não é um número inteiro válido.").arg(FieldName()));
}

int PgField::AsInteger() const {
  int64_t v = AsLargeInt();
  // The value is read in 64 bits first, so 3000000000 raises an error instead of wrapping to a
  // negative int.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    ConvertError(QStringLiteral("O valor do campo %1 não cabe em um inteiro.").arg(FieldName()));
  }
  return static_cast<int>(v);
}

// Unlike AsMoney and AsLargeInt, this returns NaN and infinities as they are, so callers doing
// arithmetic must expect them.
double PgField::AsFloat() const {
  if (IsNull()) return 0;
  if (Oid() == kBool) return Raw()[0] == 't' ? 1 : 0;
  double d = 0;
  if (!ParseDouble(Raw(), Length(), d)) {
    ConvertError(QStringLiteral("O valor do campo %1 não é um número válido.").arg(FieldName()));
  }
  return d;
}

Money PgField::AsMoney() const {
  if (IsNull()) return Money();
  // Has to come before the conversions, so that a stored NaN is reported with its record rather
  // than reaching FromDouble.
  if (IsNotANumber()) NotANumberError();
  switch (Oid()) {
    case kFloat4:
    case kFloat8:
      return Money::FromDouble(AsFloat());
    case kBool:
      return Money::FromInt(Raw()[0] == 't' ? 1 : 0);
    default:
      if (auto m = Money::TryParse(QString::fromUtf8(Raw(), Length()))) return *m;
  }
  ConvertError(QStringLiteral("O valor do campo %1 não é um valor monetário válido.").arg(FieldName()));
}

// Null and blank text are false. Types other than bool and the integers are compared as words, so
// a numeric column showing "1.00" raises an error whereas "1" is true.
bool PgField::AsBoolean() const {
  if (IsNull()) return false;
  const char* s = Raw();
  switch (Oid()) {
    case kBool:
      return s[0] == 't';
    case kInt2:
    case kInt4:
    case kInt8:
      return AsLargeInt() != 0;
    default:
      break;
  }
  const QString t = QString::fromUtf8(s, Length()).trimmed().toLower();
  if (t == u"t" || t == u"true" || t == u"1" || t == u"y" || t == u"yes" || t == u"on" || t == u"s") return true;
  if (t == u"f" || t == u"false" || t == u"0" || t == u"n" || t == u"no" || t == u"off" || t.isEmpty()) return false;
  ConvertError(QStringLiteral("O valor do campo %1 não é um valor lógico válido.").arg(FieldName()));
}

// A timestamptz is first moved to local time, so the day is the station's: 2024-03-01 01:00:00+00
// at three hours behind UTC gives 29 February. Text that is not a date yields an invalid QDate
// without raising.
QDate PgField::AsDate() const {
  if (IsNull()) return QDate();
  switch (Oid()) {
    case kTimestamp:
    case kTimestampTz:
      return AsDateTime().date();
    default: {
      QDate d;
      ParseIsoDate(Raw(), Length(), d);
      return d;
    }
  }
}

QDateTime PgField::AsDateTime() const {
  if (IsNull()) return QDateTime();
  switch (Oid()) {
    case kTimestamp:
      return ParseTimestamp(Raw(), Length(), false);
    case kTimestampTz:
      return ParseTimestamp(Raw(), Length(), true);
    // startOfDay is used rather than 00:00 because in some zones a daylight-saving change skips
    // midnight, and that time would not exist.
    case kDate: {
      QDate d;
      return ParseIsoDate(Raw(), Length(), d) ? d.startOfDay() : QDateTime();
    }
    default: {
      // Text: accept both forms.
      QDateTime dt = ParseTimestamp(Raw(), Length(), true);
      // The form with an offset must be tried first: the form without one ignores trailing text
      // and would drop the offset unnoticed.
      return dt.isValid() ? dt : ParseTimestamp(Raw(), Length(), false);
    }
  }
}

QByteArray PgField::AsBytes() const {
  if (IsNull()) return QByteArray();
  if (Oid() == kBytea) return DecodeByteaHex(Raw(), Length());
  return QByteArray(Raw(), Length());
}

// A null still carries the column's type, so a variant read here and bound again by Run is sent as
// a NULL of that type.
QVariant PgField::AsVariant() const {
  const unsigned oid = Oid();
  const bool null = IsNull();
  switch (oid) {
    case kBool:
      return null ? QVariant(QMetaType::fromType<bool>()) : QVariant(AsBoolean());
    case kInt2:
    case kInt4:
      return null ? QVariant(QMetaType::fromType<int>()) : QVariant(AsInteger());
    case kInt8:
    case kOid:
      return null ? QVariant(QMetaType::fromType<qlonglong>()) : QVariant(qlonglong(AsLargeInt()));
    case kFloat4:
    case kFloat8:
      return null ? QVariant(QMetaType::fromType<double>()) : QVariant(AsFloat());
    case kNumeric:
      // Columns whose declared precision and scale fit become Money. Others, including numeric
      // without a declared size as sum() returns, stay as PgDecimal with the server's exact text.
      if (NumericIsMoney(PQfmod(ds_->res_, col_))) {
        return null ? QVariant(QMetaType::fromType<Money>()) : QVariant::fromValue(AsMoney());
      }
      return null ? QVariant(QMetaType::fromType<PgDecimal>())
                  : QVariant::fromValue(PgDecimal(QString::fromLatin1(Raw(), Length())));
    case kDate:
      return null ? QVariant(QMetaType::fromType<QDate>()) : QVariant(AsDate());
    case kTimestamp:
    case kTimestampTz:
      return null ? QVariant(QMetaType::fromType<QDateTime>()) : QVariant(AsDateTime());
    case kTime: {
      if (null) return QVariant(QMetaType::fromType<QTime>());
      QTime t;
      ParseIsoTime(Raw(), Length(), t);
      return QVariant(t);
    }
    case kBytea:
      return null ? QVariant(QMetaType::fromType<QByteArray>()) : QVariant(AsBytes());
    default:
      return null ? QVariant(QMetaType::fromType<QString>()) : QVariant(AsString());
  }
}

// ---------------------------------------------------------------------------
// PgDataSet

PgDataSet::PgDataSet(pg_result* res) : res_(res) {
  // The dataset takes over the result and clears it in its destructor. Column names are copied
  // once, as lookups by name go through all of them.
  if (res_) {
    rows_ = PQntuples(res_);
    cols_ = PQnfields(res_);
    names_.reserve(cols_);
    for (int c = 0; c < cols_; ++c) names_ << Utf8(PQfname(res_, c));
  }
}

PgDataSet::~PgDataSet() { PQclear(res_); }

QString PgDataSet::FieldName(int col) const { return col >= 0 && col < cols_ ? names_[col] : QString(); }

// Case is ignored and the first match wins, so when a join returns two columns called id the
// second can be reached only by its index.
int PgDataSet::FieldIndex(const QString& name) const {
  for (int c = 0; c < cols_; ++c) {
    if (names_[c].compare(name, Qt::CaseInsensitive) == 0) return c;
  }
  return -1;
}

PgField PgDataSet::Fields(int col) const {
  if (col < 0 || col >= cols_) throw EDbEngine(QStringLiteral("Campo de índice %1 inexistente na consulta.").arg(col));
  return PgField(this, col);
}

// Raises on an unknown name; FindField is the form for columns that a query may lack.
PgField PgDataSet::FieldByName(const QString& name) const {
  const int c = FieldIndex(name);
  if (c < 0) throw EDbEngine(QStringLiteral("Campo \"%1\" não encontrado na consulta.").arg(name));
  return PgField(this, c);
}

std::optional<PgField> PgDataSet::FindField(const QString& name) const {
  const int c = FieldIndex(name);
  if (c < 0) return std::nullopt;
  return PgField(this, c);
}

// ---------------------------------------------------------------------------
// PgConnectParams

PgConnectParams PgConnectParams::FromConnInfo(const QString& connInfo) {
  // Both the message and the option array are allocated by libpq and must be released with its own
  // functions. err can stay null when memory runs out, which Utf8 accepts.
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(connInfo.toUtf8().constData(), &err);
  if (!opts) {
    QString msg = Utf8(err).trimmed();
    PQfreemem(err);
    throw EDbEngine(QStringLiteral("Texto de conexão inválido: %1").arg(msg));
  }
  PgConnectParams p;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    // Options absent from the text have a null value and leave the defaults of PgConnectParams in
    // place.
    if (!o->val) continue;
    const QString v = Utf8(o->val);
    const QByteArray k(o->keyword);
    // hostaddr is used only while host is empty, and a host that comes later in the list replaces
    // it.
    if (k == "host" || (k == "hostaddr" && p.host.isEmpty())) p.host = v;
    else if (k == "port") p.port = v.toInt();
    else if (k == "dbname") p.database = v;
    else if (k == "user") p.user = v;
    else if (k == "password") p.password = v;
  }
  PQconninfoFree(opts);
  return p;
}

// ---------------------------------------------------------------------------
// PgConnection

PgConnection::PgConnection(pg_conn* conn, QString database) : conn_(conn), database_(std::move(database)) {}

PgConnection::~PgConnection() { PQfinish(conn_); }

std::unique_ptr<PgConnection> PgConnection::Connect(const PgConnectParams& p) {
  RegisterConverters();
  // These arrays must remain in scope until PQconnectdbParams returns, because values below holds
  // bare pointers into them.
  const QByteArray host = p.host.toUtf8();
  const QByteArray port = QByteArray::number(p.port);
  const QByteArray db = p.database.toUtf8();
  const QByteArray user = p.user.toUtf8();
  const QByteArray password = p.password.toUtf8();
  const QByteArray app = (p.applicationName.isEmpty() ? ProgramName() : p.applicationName).toUtf8();
  const QByteArray timeout = QByteArray::number(p.connectTimeout);
  const char* keys[] = {"host",           "port",
                        "dbname",         "user",
                        "password",       "connect_timeout",
                        "client_encoding", "application_name",
                        "options",        nullptr};
  // Kept in step with keys, position by position, both ended by a null. The options entry sets the
  // ISO dates and hex bytea that ParseIsoDate and DecodeByteaHex expect, and enough float digits
  // to read a double back exactly.
  const char* values[] = {host.constData(),
                          port.constData(),
                          db.constData(),
                          user.constData(),
                          password.constData(),
                          timeout.constData(),
                          "UTF8",
                          app.constData(),
                          "-c DateStyle=ISO,YMD -c IntervalStyle=postgres -c extra_float_digits=3 -c bytea_output=hex",
                          nullptr};
  // The last argument, 0, keeps a database name that contains an equals sign from being expanded
  // as a connection string.
  pg_conn* conn = PQconnectdbParams(keys, values, 0);
  // A null conn means libpq could not allocate it. After a failed attempt the object still exists:
  // its message has to be read before PQfinish, which also accepts null.
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    EDbEngine::Fields f;
    f.sqlState = QStringLiteral("08001");
    f.primary = QStringLiteral("Não foi possível conectar ao banco de dados \"%1\" em %2:%3: %4")
                    .arg(p.database, p.host, QString::number(p.port),
                         conn ? Utf8(PQerrorMessage(conn)).trimmed() : QStringLiteral("sem memória"));
    PQfinish(conn);
    throw EDbEngine(std::move(f));
  }
  // Without a processor of its own, libpq would print the server's notices to stderr.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  // From here the object owns the connection, so an exception further down closes it.
  std::unique_ptr<PgConnection> c(new PgConnection(conn, p.database));
  // The session follows the station's time zone so that current_date and
  // timestamptz text agree with the local clock; a zone the server does not
  // know leaves the server's own.
  const QByteArray zone = QTimeZone::systemTimeZoneId();
  if (!zone.isEmpty()) {
    const char* params[] = {zone.constData()};
    // set_config is used because SET takes no bound parameters; false keeps the setting for the
    // session rather than only the current transaction.
    PGresult* r = PQexecParams(conn, "select set_config('TimeZone', $1, false)", 1, nullptr, params, nullptr,
                               nullptr, 0);
    PQclear(r);
  }
  return c;
}

// Reports the state libpq last saw and sends nothing, so a link cut since the last command still
// counts as connected.
bool PgConnection::IsConnected() const { return PQstatus(conn_) == CONNECTION_OK; }

// Always throws and takes over res, which may be null. The diagnostic fields live inside the
// result, so they are copied before PQclear.
void PgConnection::RaiseFrom(pg_result* res) {
  EDbEngine::Fields f;
  if (res) {
    f.sqlState = Utf8(PQresultErrorField(res, PG_DIAG_SQLSTATE));
    f.primary = Utf8(PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY));
    f.detail = Utf8(PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL));
    f.hint = Utf8(PQresultErrorField(res, PG_DIAG_MESSAGE_HINT));
    f.constraint = Utf8(PQresultErrorField(res, PG_DIAG_CONSTRAINT_NAME));
    f.table = Utf8(PQresultErrorField(res, PG_DIAG_TABLE_NAME));
    f.column = Utf8(PQresultErrorField(res, PG_DIAG_COLUMN_NAME));
    PQclear(res);
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The server drops the open transaction along with the session, so no level is left to close;
    // a later Commit or Rollback raises that no transaction is open.
    depth_ = 0;
    if (f.sqlState.isEmpty()) f.sqlState = QStringLiteral("08006");
    f.primary = QStringLiteral("Conexão com o banco de dados perdida: %1")
                    .arg(f.primary.isEmpty() ? Utf8(PQerrorMessage(conn_)).trimmed() : f.primary);
  } else if (f.primary.isEmpty()) {
    // Reached with a null result or one without a primary text; the connection then holds the only
    // explanation.
    f.primary = Utf8(PQerrorMessage(conn_)).trimmed();
  }
  throw EDbEngine(std::move(f));
}

pg_result* PgConnection::Run(const QString& sql, const QVariantList& values, PgPlan plan) {
  // Rewriting is cached by the exact SQL text. At 512 entries the whole cache is emptied, which
  // bounds memory when texts are built on the fly and costs only a new parse.
  auto it = parsed_.constFind(sql);
  if (it == parsed_.constEnd()) {
    if (parsed_.size() >= 512) parsed_.clear();
    it = parsed_.insert(sql, PgRewriteNamedParams(sql));
  }
  const PgParsedSql& parsed = *it;
  const int count = int(parsed.names.size());
  // Counts distinct names: "a = :x or b = :x" takes one value, not two.
  if (count != values.size()) {
    throw EDbEngine(QStringLiteral("O comando tem %1 %2 e recebeu %3 %4.")
                        .arg(count)
                        .arg(count == 1 ? QStringLiteral("parâmetro") : QStringLiteral("parâmetros"))
                        .arg(values.size())
                        .arg(values.size() == 1 ? QStringLiteral("valor") : QStringLiteral("valores")));
  }

  // Small statements keep their parameters on the stack.
  constexpr int kInline = 16;
  Oid typesInline[kInline];
  const char* valuesInline[kInline];
  int lengthsInline[kInline];
  int formatsInline[kInline];
  std::vector<Oid> typesHeap;
  std::vector<const char*> valuesHeap;
  std::vector<int> lengthsHeap, formatsHeap;
  Oid* types = typesInline;
  const char** pvalues = valuesInline;
  int* lengths = lengthsInline;
  int* formats = formatsInline;
  // Above 16 parameters the four arrays move to the heap together; the pointers hide which storage
  // is in use from the code below.
  if (count > kInline) {
    typesHeap.resize(count);
    valuesHeap.resize(count);
    lengthsHeap.resize(count);
    formatsHeap.resize(count);
    types = typesHeap.data();
    pvalues = valuesHeap.data();
    lengths = lengthsHeap.data();
    formats = formatsHeap.data();
  }
  // Owns the encoded bytes that pvalues points to, so it must not be resized or destroyed before
  // the statement has run.
  QVarLengthArray<QByteArray, kInline> text(count);

  for (int k = 0; k < count; ++k) {
    const QVariant& v = values[k];
    QByteArray& t = text[k];
    // Type 0 leaves the choice to the server. Strings keep it, so a text can be bound where a date
    // or a number is expected.
    Oid oid = 0;
    int format = 0;
    const int id = v.metaType().id();
    switch (id) {
      case QMetaType::Bool:
        oid = kBool;
        t = v.toBool() ? "t" : "f";
        break;
      case QMetaType::Int:
      case QMetaType::Short:
      case QMetaType::UShort:
      case QMetaType::SChar:
      case QMetaType::UChar:
      case QMetaType::Char:
        oid = kInt4;
        t = QByteArray::number(v.toInt());
        break;
      // An unsigned 32-bit value can reach 4294967295, beyond int4, hence the wider type.
      case QMetaType::UInt:
      case QMetaType::LongLong:
      case QMetaType::Long:
        oid = kInt8;
        t = QByteArray::number(v.toLongLong());
        break;
      case QMetaType::ULongLong:
      case QMetaType::ULong:
        // From 9223372036854775808 upward the value no longer fits int8 and is sent as numeric.
        if (v.toULongLong() > uint64_t(std::numeric_limits<int64_t>::max())) {
          oid = kNumeric;
          t = QByteArray::number(v.toULongLong());
        } else {
          oid = kInt8;
          t = QByteArray::number(v.toLongLong());
        }
        break;
      case QMetaType::Double:
      case QMetaType::Float: {
        oid = kFloat8;
        const double d = v.toDouble();
        if (std::isnan(d)) t = "NaN";
        else if (std::isinf(d)) t = d > 0 ? "Infinity" : "-Infinity";
        else {
          char buf[64];
          // Gives the shortest text that reads back as the same double, so 0.1 is sent as "0.1".
          auto r = std::to_chars(buf, buf + sizeof buf, d);
          t = QByteArray(buf, r.ptr - buf);
        }
        break;
      }
      case QMetaType::QString: {
        const QString str = v.toString();
        // libpq takes text up to its first NUL: refuse rather than store a cut value.
        if (str.contains(QChar(0)))
          throw EDbEngine(QStringLiteral("O texto do parâmetro :%1 contém o caractere nulo (NUL), que o banco de "
                                         "dados não aceita.")
                              .arg(parsed.names[k]));
        t = str.toUtf8();
        break;
      }
      case QMetaType::QByteArray:
        oid = kBytea;
        // Binary format sends the raw bytes with their length, so zero bytes pass through; the
        // other types go as text.
        format = 1;
        t = v.toByteArray();
        break;
      case QMetaType::QDate: {
        oid = kDate;
        const QDate d = v.toDate();
        // An invalid date leaves t null, which the test after the switch turns into a NULL of type
        // date. Times work the same way.
        if (d.isValid()) t = DateText(d);
        break;
      }
      case QMetaType::QTime: {
        oid = kTime;
        const QTime tm = v.toTime();
        if (tm.isValid()) t = TimeText(tm);
        break;
      }
      case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        if (!dt.isValid()) {
          oid = kTimestamp;
          break;
        }
        t = DateText(dt.date()) + ' ' + TimeText(dt.time());
        // Local times go without an offset, and the server reads them in the session zone that
        // Connect set to the station's. Other time specs carry their offset: -12600 seconds
        // becomes "-03:30", from 12600 / 3600 = 3 and 12600 / 60 % 60 = 30.
        if (dt.timeSpec() == Qt::LocalTime) {
          oid = kTimestamp;
        } else {
          oid = kTimestampTz;
          int off = dt.offsetFromUtc();
          t += off < 0 ? '-' : '+';
          off = off < 0 ? -off : off;
          t += TwoDigits(off / 3600) + ':' + TwoDigits(off / 60 % 60);
        }
        break;
      }
      // Money and PgDecimal ids are assigned at run time, so they cannot be case labels. An
      // invalid or null variant passes through here without error and is sent as an untyped NULL.
      default:
        if (id == QMetaType::fromType<Money>().id()) {
          oid = kNumeric;
          t = v.value<Money>().ToString().toLatin1();
        } else if (id == QMetaType::fromType<PgDecimal>().id()) {
          oid = kNumeric;
          t = v.value<PgDecimal>().ToString().toLatin1();
        } else if (v.isValid() && !v.isNull()) {
          throw EDbEngine(QStringLiteral("Tipo de valor não suportado no parâmetro :%1 (%2).")
                              .arg(parsed.names[k], QString::fromLatin1(v.metaType().name())));
        }
    }
    types[k] = oid;
    formats[k] = format;
    // NULL comes from an invalid variant, a typed null, or a date or time that produced no text.
    // Strings and byte arrays are left out of the last test: a null QString held in a variant is
    // sent as empty text.
    const bool null = !v.isValid() || v.isNull() || (t.isNull() && id != QMetaType::QString && id != QMetaType::QByteArray);
    if (null) {
      pvalues[k] = nullptr;
      lengths[k] = 0;
    } else {
      if (t.isNull()) t = QByteArray("");  // empty text, not NULL
      pvalues[k] = t.constData();
      lengths[k] = int(t.size());
    }
  }

  pg_result* res = nullptr;
  if (plan == PgPlan::Keep) {
    // The statement is named by its text and parameter types: a NULL sent
    // untyped is another statement than one sent as text.
    QByteArray key = parsed.sql;
    // The zero byte separates the SQL from the raw type numbers, so the same text bound as int4
    // and as int8 gets two prepared statements.
    key.append('\0').append(reinterpret_cast<const char*>(types), qsizetype(sizeof(Oid)) * count);
    auto found = prepared_.constFind(key);
    if (found == prepared_.constEnd()) {
      // The counter only grows, so a statement prepared again after its entry was removed gets a
      // new name and cannot clash with the earlier one in the session.
      const QByteArray name = "lf_k" + QByteArray::number(++preparedCount_);
      pg_result* prep = PQprepare(conn_, name.constData(), parsed.sql.constData(), count, types);
      // RaiseFrom releases prep. The name is entered in prepared_ only after success, so a failed
      // statement is prepared again at the next run.
      if (PQresultStatus(prep) != PGRES_COMMAND_OK) RaiseFrom(prep);
      PQclear(prep);
      found = prepared_.insert(key, name);
    }
    res = PQexecPrepared(conn_, found->constData(), count, pvalues, lengths, formats, 0);
    // A plan the server can no longer use (its tables changed shape) is
    // prepared afresh at the next run.
    if (PQresultStatus(res) == PGRES_FATAL_ERROR &&
        qstrcmp(PQresultErrorField(res, PG_DIAG_SQLSTATE), "0A000") == 0)
      prepared_.remove(key);
  } else {
    res = PQexecParams(conn_, parsed.sql.constData(), count, types, pvalues, lengths, formats, 0);
  }
  switch (PQresultStatus(res)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    // An empty text counts as success: Exec then gives 0 and Scalar an invalid QVariant.
    case PGRES_EMPTY_QUERY:
      return res;
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
      PQclear(res);
      PQputCopyEnd(conn_, "COPY não é permitido.");
      while (PGresult* r = PQgetResult(conn_)) PQclear(r);
      throw EDbEngine(QStringLiteral("COPY não é permitido nos comandos do sistema."));
    default:
      // A null result also lands here, since PQresultStatus reports it as a fatal error.
      RaiseFrom(res);
  }
}

// Returns the number of rows the server reports. Commands without a count, such as CREATE TABLE,
// give an empty text and so 0. The text belongs to res, hence the parse before PQclear.
int64_t PgConnection::Exec(const QString& sql, const QVariantList& values, PgPlan plan) {
  pg_result* res = Run(sql, values, plan);
  const char* tuples = PQcmdTuples(res);
  int64_t n = 0;
  if (tuples && *tuples) ParseInt(tuples, int(std::strlen(tuples)), n);
  PQclear(res);
  return n;
}

std::unique_ptr<PgDataSet> PgConnection::Open(const QString& sql, const QVariantList& values, PgPlan plan) {
  return std::make_unique<PgDataSet>(Run(sql, values, plan));
}

// No row gives an invalid QVariant, while a row holding NULL gives a valid but null one of the
// column's type; isValid tells them apart. The value is built before the local dataset releases
// the result.
QVariant PgConnection::Scalar(const QString& sql, const QVariantList& values, PgPlan plan) {
  PgDataSet ds(Run(sql, values, plan));
  if (ds.IsEmpty() || ds.FieldCount() == 0) return QVariant();
  return ds.Fields(0).AsVariant();
}

// Sends the text as it is, so several statements may be given but :name marks are not rewritten.
// The server runs them as one transaction unless the script has its own BEGIN and COMMIT, and
// stops at the first error.
void PgConnection::ExecScript(const QString& text) {
  if (!PQsendQuery(conn_, text.toUtf8().constData())) RaiseFrom(nullptr);
  pg_result* error = nullptr;
  bool copy = false;
  // Results have to be fetched until null, even after an error, or the connection would refuse the
  // next command as still busy.
  while (pg_result* r = PQgetResult(conn_)) {
    switch (PQresultStatus(r)) {
      case PGRES_COPY_IN:
        copy = true;
        // Ending the copy with a message makes the server fail the statement with it, and that
        // failure arrives as a later result.
        PQputCopyEnd(conn_, "COPY não é permitido em scripts.");
        break;
      case PGRES_COPY_OUT: {
        copy = true;
        char* buf = nullptr;
        while (PQgetCopyData(conn_, &buf, 0) > 0) PQfreemem(buf);
        break;
      }
      case PGRES_FATAL_ERROR:
        if (!error) {
          error = r;
          // Skips the PQclear below, because the first error is kept until RaiseFrom has read and
          // released it.
          continue;
        }
        break;
      default:
        break;
    }
    PQclear(r);
  }
  if (copy && !error) throw EDbEngine(QStringLiteral("COPY não é permitido em scripts; use INSERT."));
  // Also covers a connection that dropped without an error result; RaiseFrom accepts the null.
  if (error || PQstatus(conn_) != CONNECTION_OK) RaiseFrom(error);
}

// Takes fixed text without parameters. PQexec allows several statements separated by semicolons
// and returns the last result, or the first failure, which the savepoint rollbacks rely on.
void PgConnection::RunCommand(const char* command) {
  pg_result* res = PQexec(conn_, command);
  if (PQresultStatus(res) != PGRES_COMMAND_OK) RaiseFrom(res);
  PQclear(res);
}

void PgConnection::StartTransaction() {
  if (depth_ == 0) {
    RunCommand("BEGIN");
  } else {
    // The savepoint takes the depth before it is raised: the second level creates lf_sp1, and
    // Commit or Rollback lowers depth_ from 2 to 1 before building the same name.
    RunCommand(("SAVEPOINT lf_sp" + std::to_string(depth_)).c_str());
  }
  // Raised only after the command succeeded, so a failed BEGIN leaves no level to close.
  ++depth_;
}

void PgConnection::Commit() {
  if (depth_ <= 0) throw EDbEngine(QStringLiteral("Não há transação aberta para confirmar."));
  // Lowered before anything is sent, so the level is closed even if Commit throws; for example, a
  // deferred constraint can fail at COMMIT, which ends the transaction on the server. The caller
  // must not follow a failed Commit with Rollback for the same level.
  --depth_;
  if (depth_ == 0) {
    // A COMMIT after an error silently rolls back; report it as the failure it is.
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
      // Leaves the aborted state first, so the connection accepts new commands once the exception
      // has been thrown.
      RunCommand("ROLLBACK");
      EDbEngine::Fields f;
      f.sqlState = QStringLiteral("25P02");
      f.primary = QStringLiteral("A transação foi desfeita por um erro anterior e não foi confirmada.");
      throw EDbEngine(std::move(f));
    }
    RunCommand("COMMIT");
  } else {
    // A statement of this level failed and its error was swallowed: undo the
    // level and say so, leaving the outer transaction usable.
    const std::string sp = "lf_sp" + std::to_string(depth_);
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
      // ROLLBACK TO keeps the savepoint itself alive, so it is released as well; the next level
      // opened at this depth then starts with the name free.
      RunCommand(("ROLLBACK TO SAVEPOINT " + sp + "; RELEASE SAVEPOINT " + sp).c_str());
      EDbEngine::Fields f;
      f.sqlState = QStringLiteral("25P02");
      f.primary = QStringLiteral("A operação foi desfeita por um erro anterior e não foi confirmada.");
      throw EDbEngine(std::move(f));
    }
    RunCommand(("RELEASE SAVEPOINT " + sp).c_str());
  }
}

// Undoes only the innermost level. With depth_ at 2 the work since lf_sp1 is dropped and the outer
// transaction remains open, even if a statement in the inner level had failed.
void PgConnection::Rollback() {
  if (depth_ <= 0) throw EDbEngine(QStringLiteral("Não há transação aberta para desfazer."));
  --depth_;
  if (depth_ == 0) {
    RunCommand("ROLLBACK");
  } else {
    const std::string sp = "lf_sp" + std::to_string(depth_);
    RunCommand(("ROLLBACK TO SAVEPOINT " + sp + "; RELEASE SAVEPOINT " + sp).c_str());
  }
}
