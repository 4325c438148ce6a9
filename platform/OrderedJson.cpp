/*
 * Turns a JSON text into a tree of OrderedJson nodes by recursive descent. One cursor moves
 * forward through the text: a value's first character picks its reader, containers call back into
 * the value reader one level deeper, and strings and numbers have readers of their own. The first
 * fault throws and ends the parse, so a caller gets a whole tree or none. Blanks are skipped by
 * the document and container code, not by the value reader.
 */
#include "OrderedJson.h"

namespace {
constexpr int MaxDepth = 256;

class Parser {
 public:
  // Keeps a reference to the text, not a copy, so the string must outlive the parser.
  explicit Parser(const QString& AText) : FText(AText) {}

  OrderedJson Document() {
    SkipBlanks();
    OrderedJson v = Value(0);
    SkipBlanks();
    // Without this check a text such as "{} x" would pass as an empty object.
    if (FPos < FText.size()) Fail(QStringLiteral("conteúdo após o fim do documento"));
    return v;
  }

 private:
  [[noreturn]] void Fail(const QString& AWhat) const {
    // The cursor counts from 0 and the message from 1, hence the added one.
    throw EJsonSyntax(QStringLiteral("JSON inválido na posição %1: %2.").arg(FPos + 1).arg(AWhat));
  }
  // Past the end this gives a null QChar, which a NUL inside the text also gives, so callers pair
  // it with AtEnd.
  QChar Peek() const { return FPos < FText.size() ? FText[FPos] : QChar(); }
  bool AtEnd() const { return FPos >= FText.size(); }
  void SkipBlanks() {
    while (!AtEnd()) {
      const char16_t c = FText[FPos].unicode();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++FPos;
    }
  }
  void Expect(char16_t AChar) {
    if (Peek().unicode() != AChar || AtEnd()) Fail(QStringLiteral("esperado '%1'").arg(QChar(AChar)));
    ++FPos;
  }
  void Literal(const char* AWord) {
    const QString word = QString::fromLatin1(AWord);
    // Only the word's own letters are compared: in "truex" the "x" is left for the caller, which
    // then refuses it.
    if (FText.mid(FPos, word.size()) != word) Fail(QStringLiteral("valor desconhecido"));
    FPos += word.size();
  }

  OrderedJson Value(int ADepth) {
    // The bound keeps hostile or broken nesting from exhausting the call stack. The root has depth
    // 0, so a value inside 256 containers is still read and one inside 257 raises.
    if (ADepth > MaxDepth) Fail(QStringLiteral("aninhamento profundo demais"));
    if (AtEnd()) Fail(QStringLiteral("fim inesperado do texto"));
    OrderedJson v;
    const char16_t c = Peek().unicode();
    if (c == '{') {
      v.Type = OrderedJson::Object;
      ++FPos;
      SkipBlanks();
      if (Peek() == QLatin1Char('}') && !AtEnd()) {
        ++FPos;
        return v;
      }
      for (;;) {
        SkipBlanks();
        if (Peek() != QLatin1Char('"') || AtEnd()) Fail(QStringLiteral("esperado nome de membro"));
        QString name = StringText();
        SkipBlanks();
        Expect(':');
        SkipBlanks();
        // Members are appended as they come, duplicates included, which is what keeps the document
        // order.
        v.Members.push_back({std::move(name), Value(ADepth + 1)});
        SkipBlanks();
        if (Peek() == QLatin1Char(',') && !AtEnd()) {
          ++FPos;
          // After a comma the loop demands another member, so a trailing comma as in {"a":1,} is
          // refused.
          continue;
        }
        Expect('}');
        return v;
      }
    }
    if (c == '[') {
      v.Type = OrderedJson::Array;
      ++FPos;
      SkipBlanks();
      if (Peek() == QLatin1Char(']') && !AtEnd()) {
        ++FPos;
        return v;
      }
      for (;;) {
        SkipBlanks();
        v.Items.push_back(Value(ADepth + 1));
        SkipBlanks();
        if (Peek() == QLatin1Char(',') && !AtEnd()) {
          ++FPos;
          continue;
        }
        Expect(']');
        return v;
      }
    }
    if (c == '"') {
      v.Type = OrderedJson::String;
      v.Text = StringText();
      return v;
    }
    if (c == 't') {
      Literal("true");
      v.Type = OrderedJson::Bool;
      v.BoolValue = true;
      return v;
    }
    if (c == 'f') {
      Literal("false");
      v.Type = OrderedJson::Bool;
      return v;
    }
    if (c == 'n') {
      Literal("null");
      // Type stays at its default, Null.
      return v;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return NumberValue();
    Fail(QStringLiteral("valor inesperado"));
  }

  static bool IsDigit(QChar C) { return C.unicode() >= '0' && C.unicode() <= '9'; }

  OrderedJson NumberValue() {
    const qsizetype start = FPos;
    if (Peek() == QLatin1Char('-')) ++FPos;
    // A leading zero must stand alone: "01" ends here as 0, and the "1" left over fails in the
    // caller.
    if (Peek() == QLatin1Char('0') && !AtEnd()) {
      ++FPos;
    } else {
      if (AtEnd() || !IsDigit(Peek())) Fail(QStringLiteral("número malformado"));
      while (!AtEnd() && IsDigit(Peek())) ++FPos;
    }
    if (!AtEnd() && Peek() == QLatin1Char('.')) {
      ++FPos;
      if (AtEnd() || !IsDigit(Peek())) Fail(QStringLiteral("número malformado"));
      while (!AtEnd() && IsDigit(Peek())) ++FPos;
    }
    if (!AtEnd() && (Peek() == QLatin1Char('e') || Peek() == QLatin1Char('E'))) {
      ++FPos;
      if (!AtEnd() && (Peek() == QLatin1Char('+') || Peek() == QLatin1Char('-'))) ++FPos;
      if (AtEnd() || !IsDigit(Peek())) Fail(QStringLiteral("número malformado"));
      while (!AtEnd() && IsDigit(Peek())) ++FPos;
    }
    OrderedJson v;
    v.Type = OrderedJson::Number;
    // The slice keeps what the double loses: "1.10" stays "1.10" here while NumberValue becomes
    // 1.1.
    v.Text = FText.mid(start, FPos - start);
    v.NumberValue = v.Text.toDouble();
    return v;
  }

  // Builds one UTF-16 unit from four hex digits, the first being the highest: "00e9" gives 14 * 16
  // + 9 = 233.
  int Hex4() {
    int code = 0;
    for (int i = 0; i < 4; ++i) {
      if (AtEnd()) Fail(QStringLiteral("escape \\u incompleto"));
      const char16_t c = FText[FPos].unicode();
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) Fail(QStringLiteral("escape \\u malformado"));
      code = code * 16 + d;
      ++FPos;
    }
    return code;
  }

  // Must be called with the cursor on the opening quote, which it skips unchecked; it returns with
  // the cursor just past the closing one.
  QString StringText() {
    ++FPos;  // opening quote
    QString out;
    for (;;) {
      if (AtEnd()) Fail(QStringLiteral("texto sem aspas de fechamento"));
      const QChar c = FText[FPos++];
      if (c == QLatin1Char('"')) return out;
      if (c.unicode() < 0x20) Fail(QStringLiteral("caractere de controle dentro de texto"));
      if (c != QLatin1Char('\\')) {
        out += c;
        continue;
      }
      if (AtEnd()) Fail(QStringLiteral("escape incompleto"));
      const char16_t e = FText[FPos++].unicode();
      switch (e) {
        case '"': out += QLatin1Char('"'); break;
        case '\\': out += QLatin1Char('\\'); break;
        case '/': out += QLatin1Char('/'); break;
        case 'b': out += QChar(0x08); break;
        case 'f': out += QChar(0x0C); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'u': out += QChar(char16_t(Hex4())); break;
        // Steps back so that the reported position is that of the unknown letter.
        default: --FPos; Fail(QStringLiteral("escape desconhecido"));
      }
    }
  }

  const QString& FText;
  qsizetype FPos = 0;
};
}  // namespace

// The pointer leads into Members and holds only while that vector is unchanged.
const OrderedJson* OrderedJson::Member(const QString& AName) const {
  for (const auto& [name, value] : Members)
    if (name == AName) return &value;
  return nullptr;
}

OrderedJson ParseOrderedJson(const QString& AText) { return Parser(AText).Document(); }
