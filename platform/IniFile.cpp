/*
 * Keeps an INI file as raw lines, with an index of sections and entries that refer to those lines
 * by number. Reads use only the index; writes edit the raw lines, then join and parse them again
 * so that the index matches. Where a section or key name occurs twice, lookups stop at the first.
 * Nothing reaches the disk until UpdateFile, which puts back the BOM and the line ending noted on
 * loading.
 */
#include "IniFile.h"

#include <QFile>
#include <QStringDecoder>
#include <cstdint>

#include "TextFile.h"

namespace {

QString DecodeLine(const QByteArray& raw) {
  // A U+FEFF inside a line is text (a key may start with it); only the file's own
  // leading BOM, removed in Parse, is not.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString s = utf8(raw);
  // Latin-1 has a character for every byte, so this cannot fail: a lone byte E9, invalid as UTF-8,
  // reads as "é".
  if (utf8.hasError()) return QString::fromLatin1(raw);
  return s;
}

constexpr char kBom[] = "\xEF\xBB\xBF";

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// A line break inside a value would start a new line of the file.
QString OneLine(QString s) {
  s.replace(QLatin1Char('\r'), QLatin1Char(' '));
  s.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return s;
}

}  // namespace

IniFile::IniFile(QString fileName) : fileName_(std::move(fileName)) {
  QByteArray data;
  if (QFile::exists(fileName_)) data = ReadFileBytes(fileName_);
  // Only the file's own first bytes can be its BOM; it is written back, so
  // that a U+FEFF starting the first line stays text.
  if (data.startsWith(kBom)) {
    data.remove(0, 3);
    bom_ = true;
  }
  Parse(data);
}

void IniFile::Parse(const QByteArray& data) {
  lines_.clear();
  const qsizetype firstLf = data.indexOf('\n');
  // The first line break decides the ending used for all lines on saving.
  if (firstLf > 0 && data[firstLf - 1] == '\r') eol_ = "\r\n";
  qsizetype pos = 0;
  while (pos < data.size()) {
    qsizetype lf = data.indexOf('\n', pos);
    if (lf < 0) lf = data.size();
    QByteArray raw = data.mid(pos, lf - pos);
    if (raw.endsWith('\r')) raw.chop(1);
    lines_.push_back({raw});
    pos = lf + 1;
  }

  sections_.clear();
  // Entry 0 collects the lines before the first header. FindSection starts at 1, so keys there are
  // kept in the file but cannot be looked up.
  sections_.push_back({QString(), -1, -1, {}});
  for (int i = 0; i < static_cast<int>(lines_.size()); ++i) {
    const QString text = DecodeLine(lines_[i].raw).trimmed();
    if (text.startsWith(QLatin1Char('['))) {
      qsizetype close = text.indexOf(QLatin1Char(']'));
      // An unclosed header still counts: "[geral" opens the section "geral".
      QString name = (close < 0 ? text.mid(1) : text.mid(1, close - 1)).trimmed();
      sections_.push_back({name, i, i, {}});
      continue;
    }
    Section& cur = sections_.back();
    if (text.isEmpty()) continue;
    // Set after the test for blank lines, so trailing blanks stay outside the section and a new
    // key goes above them. Comments do count.
    cur.lastLine = i;
    if (text.startsWith(QLatin1Char(';')) || text.startsWith(QLatin1Char('#'))) continue;
    // Only the first '=' splits: "a=b=c" is key "a" with value "b=c".
    qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq <= 0) continue;  // not a key=value line: kept, never read
    cur.entries.push_back({i, text.left(eq).trimmed(), text.mid(eq + 1).trimmed()});
  }
}

// The pointer is good only until the next Parse, which rebuilds sections_.
const IniFile::Section* IniFile::FindSection(const QString& name) const {
  for (size_t i = 1; i < sections_.size(); ++i) {
    if (SameName(sections_[i].name, name)) return &sections_[i];
  }
  return nullptr;
}

IniFile::Section* IniFile::FindSection(const QString& name) {
  return const_cast<Section*>(static_cast<const IniFile*>(this)->FindSection(name));
}

const IniFile::Entry* IniFile::FindEntry(const QString& section, const QString& key) const {
  const Section* s = FindSection(section);
  if (!s) return nullptr;
  for (const Entry& e : s->entries) {
    if (SameName(e.key, key)) return &e;
  }
  return nullptr;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
  const Entry* e = FindEntry(section, key);
  return e ? e->value : def;
}

std::optional<int> IniFile::ParseInteger(QStringView text) {
  QStringView t = text.trimmed();
  bool neg = false;
  if (!t.isEmpty() && (t[0] == u'-' || t[0] == u'+')) {
    neg = t[0] == u'-';
    t = t.mid(1);
  }
  int base = 10;
  if (t.startsWith(u'$')) {
    base = 16;
    t = t.mid(1);
  } else if (t.startsWith(u"0x", Qt::CaseInsensitive)) {
    base = 16;
    t = t.mid(2);
  }
  if (t.isEmpty()) return std::nullopt;
  int64_t v = 0;
  for (QChar c : t) {
    int d;
    if (c >= u'0' && c <= u'9') d = c.unicode() - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c.unicode() - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c.unicode() - u'A' + 10;
    else return std::nullopt;
    v = v * base + d;
    // Checking after each digit keeps v far from overflowing 64 bits, however long the text is.
    if (v > 0xFFFFFFFFLL) return std::nullopt;
  }
  // Hexadecimal is read as a 32-bit pattern before the sign applies, so "-$FFFFFFFF" gives 1.
  // Decimal does not wrap: 4294967295 passes the loop but fails the range check below.
  if (base == 16) v = static_cast<int32_t>(static_cast<uint32_t>(v));  // "$FFFFFFFF" is -1
  if (neg) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const {
  const Entry* e = FindEntry(section, key);
  if (!e) return def;
  return ParseInteger(e->value).value_or(def);
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const {
  // The default travels as 1 or 0, and also comes back for text that is not an integer, such as
  // "true".
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::SectionExists(const QString& section) const { return FindSection(section) != nullptr; }

bool IniFile::ValueExists(const QString& section, const QString& key) const {
  return FindEntry(section, key) != nullptr;
}

QStringList IniFile::ReadSections() const {
  QStringList out;
  for (size_t i = 1; i < sections_.size(); ++i) {
    bool seen = false;
    // Repeated names are listed once, in the spelling of the first, which is the one lookups
    // reach.
    for (const QString& n : out) seen = seen || SameName(n, sections_[i].name);
    if (!seen) out << sections_[i].name;
  }
  return out;
}

QStringList IniFile::ReadSection(const QString& section) const {
  QStringList out;
  if (const Section* s = FindSection(section)) {
    for (const Entry& e : s->entries) {
      bool seen = false;
      for (const QString& n : out) seen = seen || SameName(n, e.key);
      if (!seen) out << e.key;
    }
  }
  return out;
}

void IniFile::InsertLine(int at, QByteArray raw) {
  lines_.insert(lines_.begin() + at, Line{std::move(raw)});
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  // Looked up by the names as they will read back, so that " x " finds [x]
  // instead of adding a second [x] that reading would never reach.
  const QString sec = OneLine(section).trimmed();
  const QString k = OneLine(key).trimmed();
  const QString v = OneLine(value);
  if (const Entry* e = FindEntry(sec, k)) {
    // The key keeps the file's spelling, but spaces around '=' are lost.
    lines_[e->line].raw = (e->key + QLatin1Char('=') + v).toUtf8();
  } else if (const Section* s = FindSection(sec)) {
    InsertLine(s->lastLine + 1, (k + QLatin1Char('=') + v).toUtf8());
  } else {
    // Sets a new section off with one blank line, unless the file is empty or already ends in one.
    if (!lines_.empty() && !lines_.back().raw.trimmed().isEmpty()) lines_.push_back({QByteArray()});
    lines_.push_back({(QLatin1Char('[') + sec + QLatin1Char(']')).toUtf8()});
    lines_.push_back({(k + QLatin1Char('=') + v).toUtf8()});
  }
  QByteArray joined;
  for (const Line& l : lines_) joined += l.raw + '\n';
  // The lines are joined with a bare LF, which says nothing about the file's own ending, so the
  // known one is kept across Parse.
  const QByteArray eol = eol_;
  Parse(joined);
  eol_ = eol;
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value) {
  WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::DeleteKey(const QString& section, const QString& key) {
  const Entry* e = FindEntry(section, key);
  if (!e) return;
  // A missing key has already returned, leaving all as it was. Removing a line shifts the numbers
  // after it, hence the new Parse.
  lines_.erase(lines_.begin() + e->line);
  QByteArray joined;
  for (const Line& l : lines_) joined += l.raw + '\n';
  const QByteArray eol = eol_;
  Parse(joined);
  eol_ = eol;
}

// Each line gets an ending, so the saved file ends with a line break even if the one read did not.
void IniFile::UpdateFile() const {
  QByteArray data = bom_ ? QByteArray(kBom) : QByteArray();
  for (const Line& l : lines_) data += l.raw + eol_;
  WriteFileAtomic(fileName_, data, 0600);
}
