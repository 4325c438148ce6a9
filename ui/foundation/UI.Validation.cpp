/*
 * Checks form field texts against a list of rules and builds the message for the first one that
 * fails. TUIValidationRules collects rules through chained calls; Validate walks them in order and
 * hands them to TUIValidationRule::Check, which picks the test for the rule's kind. On failure
 * Check takes the rule's own message or the translated default and lets FormatValidationMessage
 * fill in the placeholders. Numbers are read by TryParseMoney and written back with dots for
 * thousands and a comma for decimals.
 */
#include "UI.Validation.h"

#include <QDate>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>

#include "DocumentNumbers.h"
#include "UI.Locale.h"

// Moves an index in from each end. For a blank text b reaches e, the second loop stops at once and
// the result is empty.
QString TrimBlanks(const QString& S) {
  qsizetype b = 0, e = S.size();
  while (b < e && S.at(b).unicode() <= 32) ++b;
  while (e > b && S.at(e - 1).unicode() <= 32) --e;
  return S.mid(b, e - b);
}

QString DigitsOf(const QString& S) { return OnlyDigits(S); }

bool IsValidCpf(const QString& S) { return CpfOk(S); }

bool IsValidCnpj(const QString& S) { return CnpjOk(S); }

bool PatternMatches(const QString& Pattern, const QString& S) {
  // The search is not anchored, so a pattern that must cover the whole text needs its own ^ and $.
  const QRegularExpression Re(Pattern);
  if (!Re.isValid())
    throw EUIValidationPattern(QStringLiteral("Padrão de validação inválido (%1): %2")
                                   .arg(Pattern, Re.errorString()));
  // After an empty match the iterator retries at the same place asking for a
  // non-empty one, so any non-empty match anywhere is found.
  auto It = Re.globalMatch(S);
  while (It.hasNext())
    if (It.next().capturedLength() > 0) return true;
  return false;
}

bool IsValidEmail(const QString& S) {
  static const QString Re = QStringLiteral(
      "^[A-Za-z0-9._%+\\-]+@[A-Za-z0-9](?:[A-Za-z0-9\\-]*[A-Za-z0-9])?"
      "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9\\-]*[A-Za-z0-9])?)*\\.[A-Za-z]{2,}$");
  // The part before the @ may hold dots freely, so the pattern alone would accept a..b there; the
  // second test rejects double dots.
  return PatternMatches(Re, TrimBlanks(S)) && !S.contains(QLatin1String(".."));
}

// Judges by the digits alone: neither of the first two may be 0, and the third decides the rest.
// With 11 digits it must be 9; with 10 it must lie from 2 to 5.
bool IsValidPhone(const QString& S) {
  const QString D = DigitsOf(S);
  if (D.size() != 10 && D.size() != 11) return false;
  if (D.at(0) == u'0' || D.at(1) == u'0') return false;
  if (D.size() == 11) return D.at(2) == u'9';
  const char16_t t = D.at(2).unicode();
  return t >= u'2' && t <= u'5';
}

bool IsValidCep(const QString& S) {
  const QString D = DigitsOf(S);
  // Eight digits fit an int, and the comparison rejects 00000000.
  return D.size() == 8 && D.toInt() > 0;
}

bool IsValidDate(const QString& S) {
  const QString T = TrimBlanks(S);
  if (T.size() != 10 || !PatternMatches(QStringLiteral("^\\d{2}/\\d{2}/\\d{4}$"), T)) return false;
  // The pattern has fixed the layout, so these offsets hold. It still lets 31/02/2024 through,
  // which QDate::isValid rejects.
  const int d = T.mid(0, 2).toInt(), m = T.mid(3, 2).toInt(), y = T.mid(6, 4).toInt();
  return y >= 1 && y <= 9999 && QDate::isValid(y, m, d);
}

namespace {

// sign? digits* ("." digits*)? (("e"|"E") sign? digits+)? with at least one
// mantissa digit; nothing else (no "inf", no "nan", no blanks).
bool ParseInvariant(const QString& S, double& V) {
  qsizetype i = 0;
  const qsizetype n = S.size();
  auto digit = [&](qsizetype k) { return k < n && S.at(k).unicode() >= u'0' && S.at(k).unicode() <= u'9'; };
  if (i < n && (S.at(i) == u'+' || S.at(i) == u'-')) ++i;
  int Mantissa = 0;
  while (digit(i)) ++i, ++Mantissa;
  if (i < n && S.at(i) == u'.') {
    ++i;
    while (digit(i)) ++i, ++Mantissa;
  }
  // Both "1." and ".5" pass, but a lone "." does not.
  if (Mantissa == 0) return false;
  if (i < n && (S.at(i) == u'e' || S.at(i) == u'E')) {
    ++i;
    if (i < n && (S.at(i) == u'+' || S.at(i) == u'-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i != n) return false;
  bool Ok = false;
  V = S.toDouble(&Ok);
  // Too large an exponent, as in 1e999, passes the grammar but fails here. V has been written by
  // then, so callers may use it only on true.
  return Ok && std::isfinite(V);
}

}  // namespace

// Reads both 1.234,56 and 1,234.56 by taking whichever separator comes last as the decimal one.
// "R$ 1.234,56" loses its prefix, then its dot, and reaches ParseInvariant as 1234.56.
bool TryParseMoney(const QString& In, double& V) {
  QString S = TrimBlanks(In);
  if (S.startsWith(QLatin1String("R$"), Qt::CaseInsensitive)) S = TrimBlanks(S.mid(2));
  S.remove(QChar(u' '));
  // TrimBlanks leaves the no-break space, so it is removed here.
  S.remove(QChar(0x00A0));
  if (S.isEmpty()) return false;
  const qsizetype d = S.lastIndexOf(u'.');
  const qsizetype c = S.lastIndexOf(u',');
  if (d >= 0 && c >= 0) {
    if (c > d) {
      S.remove(QChar(u'.'));
      S.replace(S.indexOf(u','), 1, QChar(u'.'));
    } else {
      S.remove(QChar(u','));
    }
  } else if (c >= 0) {
    // Only the first comma becomes a point; a second one, as in 1,2,3, stays and makes
    // ParseInvariant refuse the text.
    S.replace(S.indexOf(u','), 1, QChar(u'.'));
  } else if (d >= 0) {
    if (S.count(u'.') == 1) {
      // A lone dot with three digits after it groups thousands, except after a
      // zero (or nothing) before it, where it can only be a decimal point.
      const QString Whole = S.left(d);
      const bool ZeroWhole = Whole.isEmpty() || Whole == QLatin1String("0") || Whole == QLatin1String("-0") ||
                             Whole == QLatin1String("+0") || Whole == QLatin1String("-") || Whole == QLatin1String("+");
      // 1.234 becomes 1234, while 0.125 and 1.5 keep their point.
      if (S.size() - d - 1 == 3 && !ZeroWhole) S.remove(d, 1);
    } else {
      // Several dots are read as grouping: 1.234.567 becomes 1234567.
      S.remove(QChar(u'.'));
    }
  }
  return ParseInvariant(S, V);
}

QString FormatValidationNumber(double V) {
  // "#,##0.##": two decimals at most, rounded half away from zero on the
  // value's 15-significant-digit decimal form.
  if (!std::isfinite(V)) return QString();
  const bool Neg = V < 0;
  char Buf[64];
  // Rounding works on these digits. 1234.565 gives the digits 123456500000000 with exponent 3, so
  // IntLen is 4; Kept is 123456, the next digit 5 rounds it to 123457, and the result is 1.234,57.
  std::snprintf(Buf, sizeof Buf, "%.14e", std::fabs(V));
  // Buf: d.dddddddddddddde[+-]xx
  QString Digits;
  const char* p = Buf;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') Digits.append(QLatin1Char(*p));
  const int Exp = std::atoi(p + 1);
  // Value = 0.Digits * 10^(Exp+1); integer part has Exp+1 digits.
  int IntLen = Exp + 1;
  // A value below 0.1 needs leading zeros: 0.05 has IntLen -1, gets one zero and keeps 05 as its
  // decimals.
  if (IntLen <= 0) {
    Digits = QString(-IntLen, QLatin1Char('0')) + Digits;
    IntLen = 0;
  }
  while (Digits.size() < IntLen + 3) Digits.append(QLatin1Char('0'));
  QString Kept = Digits.left(IntLen + 2);
  if (Digits.at(IntLen + 2).unicode() >= u'5') {
    int k = int(Kept.size()) - 1;
    while (k >= 0) {
      if (Kept.at(k) == u'9') {
        Kept[k] = QLatin1Char('0');
        --k;
      } else {
        Kept[k] = QChar(char16_t(Kept.at(k).unicode() + 1));
        break;
      }
    }
    // The carry ran past the first digit: 9.999 keeps 999, which turns into 000 and then 1000 with
    // IntLen 2, so the result is 10.
    if (k < 0) {
      Kept.prepend(QLatin1Char('1'));
      ++IntLen;
    }
  }
  QString Whole = Kept.left(IntLen);
  QString Frac = Kept.mid(IntLen);
  while (Whole.size() > 1 && Whole.at(0) == u'0') Whole.remove(0, 1);
  if (Whole.isEmpty()) Whole = QStringLiteral("0");
  while (!Frac.isEmpty() && Frac.endsWith(QLatin1Char('0'))) Frac.chop(1);
  QString Grouped;
  for (qsizetype i = 0; i < Whole.size(); ++i) {
    // A dot goes in wherever a multiple of three digits remains: 1234567 gets one with six digits
    // left and one with three.
    if (i > 0 && (Whole.size() - i) % 3 == 0) Grouped.append(QLatin1Char('.'));
    Grouped.append(Whole.at(i));
  }
  QString R = Grouped;
  if (!Frac.isEmpty()) R += QLatin1Char(',') + Frac;
  // A value such as -0.001 rounds to 0 and must not read as -0.
  if (Neg && R != QLatin1String("0")) R.prepend(QLatin1Char('-'));
  return R;
}

QString DefaultValidationMessage(TUIValidationKind Kind) {
  const char* M = "Valor inválido";
  switch (Kind) {
    case vkRequired: M = "Campo obrigatório"; break;
    case vkMinLength: M = "Use pelo menos {min} caracteres"; break;
    case vkMaxLength: M = "Use no máximo {max} caracteres"; break;
    case vkRange: M = "Informe um valor entre {min} e {max}"; break;
    case vkRegex: M = "Formato inválido"; break;
    case vkEmail: M = "E-mail inválido"; break;
    case vkCPF: M = "CPF inválido"; break;
    case vkCNPJ: M = "CNPJ inválido"; break;
    case vkCpfCnpj: M = "CPF ou CNPJ inválido"; break;
    case vkPhone: M = "Telefone inválido"; break;
    case vkCEP: M = "CEP inválido"; break;
    case vkDate: M = "Data inválida"; break;
    case vkCustom: M = "Valor inválido"; break;
  }
  // Translated with the placeholders still in it; FormatValidationMessage fills them afterwards.
  return UITranslate(QString::fromUtf8(M));
}

QString FormatValidationMessage(const QString& Template, const QString& FieldName, double Min, double Max,
                                const QString& Value) {
  QString R = Template;
  const QString Field = FieldName.isEmpty() ? UITranslate(QStringLiteral("Campo")) : FieldName;
  // Replace in one pass so a substituted value is never scanned again.
  struct P { QLatin1String Key; QString With; };
  const P Ps[] = {{QLatin1String("{campo}"), Field},
                  {QLatin1String("{min}"), FormatValidationNumber(Min)},
                  {QLatin1String("{max}"), FormatValidationNumber(Max)},
                  {QLatin1String("{valor}"), Value}};
  QString Out;
  qsizetype i = 0;
  while (i < R.size()) {
    bool Hit = false;
    for (const P& p : Ps) {
      // The case of a placeholder does not matter. An unknown one such as {x} matches no key and
      // is copied character by character.
      if (QStringView(R).mid(i).startsWith(p.Key, Qt::CaseInsensitive)) {
        Out += p.With;
        i += p.Key.size();
        Hit = true;
        break;
      }
    }
    if (!Hit) Out += R.at(i++);
  }
  return Out;
}

bool TUIValidationRule::Check(const QString& AValue, const QString& AFieldName, QString& AMessage) const {
  // A copy, because a custom function may rewrite the template; the rule's own Message stays
  // unchanged.
  QString Template = Message.isEmpty() ? DefaultValidationMessage(FKind) : Message;
  const QString T = TrimBlanks(AValue);
  bool Ok = true;
  switch (FKind) {
    case vkRequired: Ok = !T.isEmpty(); break;
    // Lengths are measured on the trimmed text, so blanks at the ends do not count.
    case vkMinLength: Ok = T.size() >= Min; break;
    case vkMaxLength: Ok = T.size() <= Max; break;
    case vkRange: {
      double V = 0;
      // Both bounds are included, and a text that is not a number fails.
      Ok = TryParseMoney(AValue, V) && Min <= V && V <= Max;
      break;
    }
    case vkRegex: Ok = PatternMatches(Pattern, AValue); break;
    case vkEmail: Ok = IsValidEmail(AValue); break;
    case vkCPF: Ok = IsValidCpf(AValue); break;
    case vkCNPJ: Ok = IsValidCnpj(AValue); break;
    // Fourteen digits select the CNPJ test; any other count goes to the CPF test.
    case vkCpfCnpj: Ok = DigitsOf(AValue).size() == 14 ? IsValidCnpj(AValue) : IsValidCpf(AValue); break;
    case vkPhone: Ok = IsValidPhone(AValue); break;
    case vkCEP: Ok = IsValidCep(AValue); break;
    case vkDate: Ok = IsValidDate(AValue); break;
    // A rule without a function passes.
    case vkCustom: Ok = !Func || Func(AValue, Template); break;
  }
  if (Ok) {
    AMessage.clear();
    return true;
  }
  AMessage = FormatValidationMessage(Template, AFieldName, Min, Max, AValue);
  return false;
}

// The builder methods end here, so each added rule fires OnChange once. They must set Min, Max,
// Pattern or Func before the call, since the handler can already see the rule.
TUIValidationRules& TUIValidationRules::Add(std::unique_ptr<TUIValidationRule> R) {
  FItems.push_back(std::move(R));
  if (OnChange) OnChange(this);
  return *this;
}

namespace {
// An empty Msg makes Check fall back to the default message of the kind.
std::unique_ptr<TUIValidationRule> Make(TUIValidationKind K, const QString& Msg) {
  auto R = std::make_unique<TUIValidationRule>(K);
  R->Message = Msg;
  return R;
}
}  // namespace

TUIValidationRules& TUIValidationRules::Required(const QString& M) { return Add(Make(vkRequired, M)); }
TUIValidationRules& TUIValidationRules::MinLength(int L, const QString& M) {
  auto R = Make(vkMinLength, M);
  R->Min = L;
  return Add(std::move(R));
}
TUIValidationRules& TUIValidationRules::MaxLength(int L, const QString& M) {
  auto R = Make(vkMaxLength, M);
  R->Max = L;
  return Add(std::move(R));
}
TUIValidationRules& TUIValidationRules::Range(double AMin, double AMax, const QString& M) {
  auto R = Make(vkRange, M);
  R->Min = AMin;
  R->Max = AMax;
  return Add(std::move(R));
}
TUIValidationRules& TUIValidationRules::Regex(const QString& P, const QString& M) {
  auto R = Make(vkRegex, M);
  R->Pattern = P;
  return Add(std::move(R));
}
TUIValidationRules& TUIValidationRules::Email(const QString& M) { return Add(Make(vkEmail, M)); }
TUIValidationRules& TUIValidationRules::CPF(const QString& M) { return Add(Make(vkCPF, M)); }
TUIValidationRules& TUIValidationRules::CNPJ(const QString& M) { return Add(Make(vkCNPJ, M)); }
TUIValidationRules& TUIValidationRules::CpfCnpj(const QString& M) { return Add(Make(vkCpfCnpj, M)); }
TUIValidationRules& TUIValidationRules::Phone(const QString& M) { return Add(Make(vkPhone, M)); }
TUIValidationRules& TUIValidationRules::CEP(const QString& M) { return Add(Make(vkCEP, M)); }
TUIValidationRules& TUIValidationRules::Date(const QString& M) { return Add(Make(vkDate, M)); }
TUIValidationRules& TUIValidationRules::Custom(TUIValidateFunc F, const QString& M) {
  auto R = Make(vkCustom, M);
  R->Func = std::move(F);
  return Add(std::move(R));
}

void TUIValidationRules::Clear() {
  FItems.clear();
  if (OnChange) OnChange(this);
}

bool TUIValidationRules::HasRequired() const {
  for (const auto& R : FItems)
    if (R->Kind() == vkRequired) return true;
  return false;
}

bool TUIValidationRules::Validate(const QString& AValue, const QString& AFieldName, QString& AMessage) const {
  AMessage.clear();
  const bool Blank = TrimBlanks(AValue).isEmpty();
  for (const auto& R : FItems) {
    // A blank value is tested only by a required rule, so an optional field left empty is valid
    // and a custom function is not called for it.
    if (Blank && R->Kind() != vkRequired) continue;
    if (!R->Check(AValue, AFieldName, AMessage)) return false;
  }
  AMessage.clear();
  return true;
}
