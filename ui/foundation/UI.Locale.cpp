/*
 * Holds the process-wide locale and the text and number helpers built on it. TUILocale::Current
 * creates the single instance on first use, and Release ends it for good. Texts and number formats
 * are looked up by lower-case language code, with fallbacks when an entry is absent. UIFormat
 * expands the format strings and takes its separators from the current language through
 * UIFormatSettings.
 */
#include "UI.Locale.h"

namespace {
TUILocale* gLocale = nullptr;
bool gFinalized = false;

bool SameCode(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// A fixed-point number with the locale's separators, grouped in thousands when asked.
QString FormatFixed(double AValue, int APrecision, bool AGroups) {
  const TUIFormatSettings fs = UIFormatSettings();
  QString text = QString::number(AValue, 'f', APrecision);
  const bool negative = text.startsWith(QLatin1Char('-'));
  // The sign is set aside so that grouping counts digits only; otherwise "-123" would become
  // "-.123". In pt-BR, -1234.5 with two decimals and groups splits into "1234" and "50" and ends
  // as "-1.234,50".
  if (negative) text.remove(0, 1);
  const qsizetype dot = text.indexOf(QLatin1Char('.'));
  QString whole = dot < 0 ? text : text.left(dot);
  const QString fraction = dot < 0 ? QString() : text.mid(dot + 1);
  if (AGroups)
    for (qsizetype i = whole.size() - 3; i > 0; i -= 3) whole.insert(i, fs.ThousandSeparator);
  QString out = negative ? QStringLiteral("-") + whole : whole;
  if (!fraction.isEmpty()) out += fs.DecimalSeparator + fraction;
  return out;
}
}  // namespace

TUILocale::TUILocale() {
  // Languages come first, because RegisterNumberFormat throws for a code that is not registered.
  RegisterLanguage(QStringLiteral("pt-BR"), QStringLiteral("Português (Brasil)"), false);
  RegisterLanguage(QStringLiteral("en"), QStringLiteral("English"), false);
  RegisterLanguage(QStringLiteral("es"), QStringLiteral("Español"), false);
  RegisterNumberFormat(QStringLiteral("pt-BR"), QLatin1Char(','), QLatin1Char('.'), QStringLiteral("R$ "));
  RegisterNumberFormat(QStringLiteral("en"), QLatin1Char('.'), QLatin1Char(','), QStringLiteral("$"));
  RegisterNumberFormat(QStringLiteral("es"), QLatin1Char(','), QLatin1Char('.'), QStringLiteral("$ "));
  // Both references stay valid while the map grows, since std::unordered_map does not move its
  // elements on a rehash.
  auto& en = FTexts[QStringLiteral("en")];
  auto& es = FTexts[QStringLiteral("es")];
  for (const TUIBuiltInText& t : UIBuiltInTexts()) {
    const QString source = QString::fromUtf8(t.Source);
    en[source] = QString::fromUtf8(t.En);
    es[source] = QString::fromUtf8(t.Es);
  }
}

TUILocale* TUILocale::Current() {
  // Once released, the locale is not created again; code that may run that late must check
  // Finalized or use helpers such as UITranslate, which do not throw.
  if (gFinalized) throw EUILocale(QStringLiteral("TUILocale ja foi finalizado"));
  if (!gLocale) gLocale = new TUILocale;
  return gLocale;
}

bool TUILocale::Finalized() { return gFinalized; }

void TUILocale::Release() {
  TUILocale* l = gLocale;
  // The pointer is cleared and the flag set before the delete, so nothing called during
  // destruction can reach the dying object.
  gLocale = nullptr;
  gFinalized = true;
  delete l;
}

int TUILocale::LanguageIndex(const QString& ACode) const {
  for (size_t i = 0; i < FLanguages.size(); ++i)
    if (SameCode(FLanguages[i].Code, ACode)) return static_cast<int>(i);
  return -1;
}

void TUILocale::RegisterLanguage(const QString& ACode, const QString& AName, bool ARightToLeft) {
  if (ACode.trimmed().isEmpty()) throw EUILocale(QStringLiteral("Codigo de idioma vazio"));
  const int i = LanguageIndex(ACode);
  // Registering a known code replaces its entry in place. If it is the current language, a new
  // direction takes effect only at the next SetLanguage.
  if (i >= 0)
    FLanguages[static_cast<size_t>(i)] = {ACode, AName, ARightToLeft};
  else
    FLanguages.push_back({ACode, AName, ARightToLeft});
}

void TUILocale::RegisterText(const QString& ACode, const QString& ASource, const QString& ATranslation) {
  if (!HasLanguage(ACode)) throw EUILocale(QStringLiteral("Idioma nao registrado: %1").arg(ACode));
  FTexts[ACode.toLower()][ASource] = ATranslation;
}

void TUILocale::RegisterNumberFormat(const QString& ACode, QChar ADecimal, QChar AThousand, const QString& ACurrency) {
  if (!HasLanguage(ACode)) throw EUILocale(QStringLiteral("Idioma nao registrado: %1").arg(ACode));
  FNumberFormats[ACode.toLower()] = {ADecimal, AThousand, ACurrency};
}

// Falls back from the language's own format to the pt-BR one, then to the struct's defaults.
TUINumberFormatInfo TUILocale::NumberFormatOf(const QString& ACode) const {
  auto it = FNumberFormats.find(ACode.toLower());
  if (it != FNumberFormats.end()) return it->second;
  it = FNumberFormats.find(QStringLiteral("pt-br"));
  if (it != FNumberFormats.end()) return it->second;
  return TUINumberFormatInfo{};
}

bool TUILocale::HasLanguage(const QString& ACode) const { return LanguageIndex(ACode) >= 0; }

QString TUILocale::Translate(const QString& ASource) const { return TranslateTo(FLanguage, ASource); }

QString TUILocale::TranslateTo(const QString& ACode, const QString& ASource) const {
  if (ASource.isEmpty() || SameCode(ACode, QStringLiteral("pt-BR"))) return ASource;
  auto lang = FTexts.find(ACode.toLower());
  if (lang == FTexts.end()) return ASource;
  auto it = lang->second.find(ASource);
  return it == lang->second.end() ? ASource : it->second;
}

void TUILocale::SetLanguage(const QString& ACode) {
  const int i = LanguageIndex(ACode);
  if (i < 0) throw EUILocale(QStringLiteral("Idioma nao registrado: %1").arg(ACode));
  const TUILanguageInfo& info = FLanguages[static_cast<size_t>(i)];
  // Choosing the current language again still goes on if SetRightToLeft had changed the direction,
  // which then returns to the language's own.
  if (SameCode(FLanguage, ACode) && info.RightToLeft == FRightToLeft) return;
  FLanguage = info.Code;
  FRightToLeft = info.RightToLeft;
  Notify();
}

void TUILocale::SetRightToLeft(bool AValue) {
  if (AValue == FRightToLeft) return;
  FRightToLeft = AValue;
  Notify();
}

void TUILocale::AddChangeListener(const void* AObject, TUILocaleChangeEvent AHandler, const void* ATag) {
  // A second registration with the same object and tag is ignored, and the first handler stays.
  for (const Listener& l : FListeners)
    if (l.Object == AObject && l.Tag == ATag) return;
  FListeners.push_back({AObject, ATag, std::move(AHandler)});
}

void TUILocale::RemoveChangeListener(const void* AObject, const void* ATag) {
  for (auto it = FListeners.begin(); it != FListeners.end(); ++it)
    if (it->Object == AObject && it->Tag == ATag) {
      FListeners.erase(it);
      return;
    }
}

void TUILocale::Notify() {
  // Handlers may add or remove listeners, which would invalidate iterators into FListeners; such
  // changes count from the next Notify.
  const std::vector<Listener> snapshot = FListeners;
  for (const Listener& l : snapshot)
    if (l.Handler) l.Handler(this);
}

TUILocale* CurrentLocale() { return TUILocale::Current(); }

QString UITranslate(const QString& AText) {
  if (gFinalized) return AText;
  return TUILocale::Current()->Translate(AText);
}

QString UIPluralForm(const QString& AForms, qint64 ACount) {
  const qsizetype bar = AForms.indexOf(QLatin1Char('|'));
  if (bar < 0) return AForms;
  // With "venda|vendas", a count of 1 gives "venda" and 0 gives "vendas".
  return ACount == 1 || ACount == -1 ? AForms.left(bar) : AForms.mid(bar + 1);
}

QString UICount(qint64 ACount, const QString& ASingular, const QString& APlural) {
  return UIFormat(QStringLiteral("%.0n"), {double(ACount)}) + QLatin1Char(' ') + (ACount == 1 || ACount == -1 ? ASingular : APlural);
}

// Copies plain text and replaces each specifier with the next argument in turn. In pt-BR, "%-5d|"
// with 42 gives "42   |", and "%8.2n" with 1234.5 gives "1.234,50".
QString UIFormat(const QString& AFormat, const QVariantList& AArgs) {
  QString out;
  out.reserve(AFormat.size() + 16);
  int next = 0;
  for (qsizetype i = 0; i < AFormat.size(); ++i) {
    const QChar c = AFormat[i];
    if (c != QLatin1Char('%')) {
      out += c;
      continue;
    }
    if (i + 1 < AFormat.size() && AFormat[i + 1] == QLatin1Char('%')) {
      out += QLatin1Char('%');
      ++i;
      continue;
    }
    // %[-][width][.prec]type
    qsizetype j = i + 1;
    bool left = false;
    if (j < AFormat.size() && AFormat[j] == QLatin1Char('-')) { left = true; ++j; }
    int width = 0;
    while (j < AFormat.size() && AFormat[j].isDigit()) width = width * 10 + AFormat[j++].digitValue();
    int prec = -1;
    if (j < AFormat.size() && AFormat[j] == QLatin1Char('.')) {
      ++j;
      prec = 0;
      while (j < AFormat.size() && AFormat[j].isDigit()) prec = prec * 10 + AFormat[j++].digitValue();
    }
    // The text ended before a type letter, so the unfinished specifier is copied as it stands.
    if (j >= AFormat.size()) {
      out += AFormat.mid(i);
      break;
    }
    const QChar type = AFormat[j].toLower();
    // A missing argument becomes an invalid QVariant, which reads as 0 or as an empty string.
    const QVariant arg = next < AArgs.size() ? AArgs[next] : QVariant();
    QString piece;
    switch (type.unicode()) {
      case 'd': case 'u': piece = QString::number(arg.toLongLong()); break;
      // For a string, the precision is a maximum length.
      case 's': piece = arg.toString(); if (prec >= 0) piece.truncate(prec); break;
      case 'f': piece = FormatFixed(arg.toDouble(), prec < 0 ? 2 : prec, false); break;
      case 'n': piece = FormatFixed(arg.toDouble(), prec < 0 ? 2 : prec, true); break;
      case 'x': piece = QString::number(arg.toLongLong(), 16).toUpper(); break;
      // An unknown type is copied literally and uses up no argument, because continue skips the
      // increment below.
      default: out += AFormat.mid(i, j - i + 1); i = j; continue;
    }
    ++next;
    if (piece.size() < width) piece = left ? piece.leftJustified(width) : piece.rightJustified(width);
    out += piece;
    i = j;
  }
  return out;
}

QString UITranslateFmt(const QString& AFormat, const QVariantList& AArgs) { return UIFormat(UITranslate(AFormat), AArgs); }

// Reads the pointer directly, so asking for the direction does not create the locale; before that
// the answer is false.
bool UIRightToLeft() { return !gFinalized && gLocale && gLocale->RightToLeft(); }

TUINumberFormatInfo UINumberFormat() {
  if (gFinalized) return TUINumberFormatInfo{};
  TUILocale* l = TUILocale::Current();
  return l->NumberFormatOf(l->Language());
}

TUIFormatSettings UIFormatSettings() {
  const TUINumberFormatInfo n = UINumberFormat();
  // The blank that separates symbol and amount is trimmed here, "R$ " to "R$", while
  // UICurrencySymbol keeps it.
  return {n.DecimalSeparator, n.ThousandSeparator, n.CurrencySymbol.trimmed()};
}

QString UICurrencySymbol() { return UINumberFormat().CurrencySymbol; }
