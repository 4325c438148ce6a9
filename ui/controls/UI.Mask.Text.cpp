/*
 * Turns typed text into masked text and back, and moves the caret along with it. A masked edit
 * filters the text down to its raw characters, picks a template (for some kinds by the raw text
 * itself) and rebuilds the display from both; currency is formatted without a template. The later
 * functions work on edit-mask templates, where raw text and display are separate and positions are
 * mapped between them. AfterChange ties the edit step to a text buffer and carries the previous
 * text and caret from one change to the next.
 */
#include "UI.Mask.Text.h"

#include <QStringList>
#include <climits>

#include "UI.TextBuffer.h"

namespace {

bool IsDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }
bool IsLetter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}
QChar UpperAscii(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') ? QChar(char16_t(u - 32)) : c;
}

}  // namespace

// Counts raw characters only, without the literals. INT_MAX stands for no limit.
int MaskMaxRawLength(TUITextMaskKind Kind) {
  switch (Kind) {
    case tmkCPF: return 11;
    case tmkCNPJ: return 14;
    case tmkCpfCnpj: return 14;
    case tmkPhone: return 11;
    case tmkCEP: return 8;
    case tmkPlate: return 7;
    case tmkCurrency: return 15;
    case tmkDate: return 8;
    case tmkNone: break;
  }
  return INT_MAX;
}

bool IsMaskChar(TUITextMaskKind Kind, QChar Ch) {
  if (Kind == tmkNone) return true;
  if (Kind == tmkPlate) return IsDigit(Ch) || IsLetter(Ch);
  return IsDigit(Ch);
}

// RawPos is the 1-based place among the raw characters. A plate takes three letters, a digit, a
// letter or digit, then digits, so both ABC1234 and ABC1D23 pass.
bool MaskAcceptsAt(TUITextMaskKind Kind, int RawPos, QChar Ch) {
  if (Kind == tmkNone) return true;
  if (Kind != tmkPlate) return IsDigit(Ch);
  if (RawPos >= 1 && RawPos <= 3) return IsLetter(Ch);
  if (RawPos == 4) return IsDigit(Ch);
  if (RawPos == 5) return IsLetter(Ch) || IsDigit(Ch);
  return IsDigit(Ch);
}

QString MaskTemplate(TUITextMaskKind Kind, const QString& Raw) {
  switch (Kind) {
    case tmkCPF: return QStringLiteral("999.999.999-99");
    case tmkCNPJ: return QStringLiteral("99.999.999/9999-99");
    case tmkCpfCnpj:
      // The twelfth digit switches the whole text to the longer template, and deleting it switches
      // back.
      return Raw.size() <= 11 ? QStringLiteral("999.999.999-99") : QStringLiteral("99.999.999/9999-99");
    case tmkPhone: return Raw.size() > 10 ? QStringLiteral("(99) 99999-9999") : QStringLiteral("(99) 9999-9999");
    case tmkCEP: return QStringLiteral("99999-999");
    case tmkPlate:
      return (Raw.size() > 4 && IsLetter(Raw.at(4))) ? QStringLiteral("LLL9L99") : QStringLiteral("LLL-9A99");
    case tmkDate: return QStringLiteral("99/99/9999");
    case tmkNone:
    case tmkCurrency: break;
  }
  return QString();
}

// Stops once Raw is used up, so no literal trails the text: "123" under 999.999.999-99 stays
// "123", and "1234" gives "123.4". Raw characters beyond the last slot are dropped.
QString ApplyMaskTemplate(const QString& Template, const QString& Raw) {
  QString Out;
  qsizetype j = 0;
  for (const QChar t : Template) {
    if (j >= Raw.size()) break;
    if (t == u'9' || t == u'A' || t == u'L')
      Out.append(Raw.at(j++));
    else
      Out.append(t);
  }
  return Out;
}

// The last two digits are the cents. "5" is padded to "005" and gives "R$ 0,05"; "1234567" gives
// "R$ 12.345,67". Empty or all-zero input gives an empty string.
QString FormatCurrencyMask(const QString& DigitsIn) {
  qsizetype k = 0;
  while (k < DigitsIn.size() && DigitsIn.at(k) == u'0') ++k;
  QString D = DigitsIn.mid(k);
  if (D.isEmpty()) return QString();
  while (D.size() < 3) D.prepend(QLatin1Char('0'));
  const QString Cents = D.right(2);
  const QString Whole = D.left(D.size() - 2);
  QString Grouped;
  for (qsizetype i = 0; i < Whole.size(); ++i) {
    // A dot goes in where a multiple of three digits remains: for "12345" that is at i = 2, giving
    // "12.345".
    if (i > 0 && (Whole.size() - i) % 3 == 0) Grouped.append(QLatin1Char('.'));
    Grouped.append(Whole.at(i));
  }
  return QStringLiteral("R$ ") + Grouped + QLatin1Char(',') + Cents;
}

// RawCaret is the number of raw characters before the 1-based Caret. A Caret past the end, or 0,
// matches no index and yields the full raw length.
TUIMaskRaw FilterMaskRaw(TUITextMaskKind Kind, const QString& Text, int Caret) {
  TUIMaskRaw R;
  R.RawCaret = -1;
  const int M = MaskMaxRawLength(Kind);
  for (qsizetype i = 0; i < Text.size(); ++i) {
    if (i + 1 == Caret) R.RawCaret = int(R.Raw.size());
    const QChar c = Text.at(i);
    bool IsRaw;
    // Leading zeros are not raw, so the padding added by FormatCurrencyMask drops out again: "R$
    // 0,05" filters to "5".
    if (Kind == tmkCurrency)
      IsRaw = IsDigit(c) && !(c == u'0' && R.Raw.isEmpty());
    else
      IsRaw = MaskAcceptsAt(Kind, int(R.Raw.size()) + 1, c);
    if (!IsRaw) continue;
    // Only characters the mask would have taken count as overflow; literals and rejected
    // characters were skipped above.
    if (R.Raw.size() < M)
      R.Raw.append(UpperAscii(c));
    else
      R.Overflow = true;
  }
  if (R.RawCaret == -1) R.RawCaret = int(R.Raw.size());
  return R;
}

QString UnmaskText(TUITextMaskKind Kind, const QString& Text) {
  if (Kind == tmkNone) return Text;
  return FilterMaskRaw(Kind, Text, 0).Raw;
}

QString ApplyTextMask(TUITextMaskKind Kind, const QString& Text) {
  if (Kind == tmkNone) return Text;
  const QString Raw = UnmaskText(Kind, Text);
  if (Kind == tmkCurrency) return FormatCurrencyMask(Raw);
  return ApplyMaskTemplate(MaskTemplate(Kind, Raw), Raw);
}

// Returns the position just after the RawCount-th raw character: for "123.45" and 4 that is 6,
// before the "5". With 3 it is 4, still before the dot.
int CaretFromRaw(TUITextMaskKind Kind, const QString& Masked, int RawCount) {
  if (RawCount <= 0) return 1;
  int Count = 0;
  for (qsizetype i = 0; i < Masked.size(); ++i) {
    if (IsMaskChar(Kind, Masked.at(i)) && ++Count == RawCount) return int(i) + 2;
  }
  return int(Masked.size()) + 1;
}

// Finds the caret that leaves DigitsAfter digits to its right: in "R$ 12,34" with 2 it is 7,
// before the "3". The fallback 4 is the place right after "R$ ".
int CaretFromRight(const QString& Masked, int DigitsAfter) {
  if (DigitsAfter <= 0) return int(Masked.size()) + 1;
  int Count = 0;
  for (qsizetype i = Masked.size() - 1; i >= 0; --i) {
    if (IsDigit(Masked.at(i)) && ++Count == DigitsAfter) return int(i) + 1;
  }
  return 4;
}

// P and pc are the text and caret before the edit, N and nc those after it.
TUITextMaskEdit MaskEditStep(TUITextMaskKind Kind, const QString& P, int pc, const QString& N, int nc) {
  if (Kind == tmkNone) return {N, nc};
  TUIMaskRaw RN = FilterMaskRaw(Kind, N, nc);
  const TUIMaskRaw RP = FilterMaskRaw(Kind, P, pc);
  // The mask was already full and the edit adds more, so the edit is refused and the previous text
  // comes back.
  if (RN.Overflow && RP.Raw.size() >= MaskMaxRawLength(Kind)) {
    const QString T = ApplyTextMask(Kind, P);
    return {T, std::min(pc, int(T.size()) + 1)};
  }
  QString RawN = RN.Raw;
  int rcN = std::min(RN.RawCaret, int(RawN.size()));
  // The text got shorter but the raw part did not, so only a literal was deleted. The mask would
  // put it right back, so the neighbouring raw character goes instead. Backspace after the dot of
  // "123.4" leaves "1234" with caret 4; the "3" is removed and the result is "124" with caret 3.
  if (RawN == RP.Raw && N.size() < P.size()) {
    if (nc >= pc) {
      if (rcN < RawN.size()) RawN.remove(rcN, 1);
    } else if (rcN > 0) {
      RawN.remove(rcN - 1, 1);
      --rcN;
    }
    // A removal shifts later characters to places that may not accept them, or exposes a leading
    // zero in a currency, so the raw text is filtered once more. The + 1 turns a count into a
    // 1-based caret.
    const TUIMaskRaw Again = FilterMaskRaw(Kind, RawN, rcN + 1);
    RawN = Again.Raw;
    rcN = Again.RawCaret;
  }
  TUITextMaskEdit E;
  // Currency grows from the right, with padding and dots changing on the left, so the caret is
  // kept by the digits after it.
  if (Kind == tmkCurrency) {
    E.Text = FormatCurrencyMask(RawN);
    E.Cursor = CaretFromRight(E.Text, int(RawN.size()) - rcN);
  } else {
    E.Text = ApplyMaskTemplate(MaskTemplate(Kind, RawN), RawN);
    E.Cursor = CaretFromRaw(Kind, E.Text, rcN);
  }
  if (E.Text.isEmpty()) E.Cursor = 1;
  return E;
}

// "99/99;0" gives the template "99/99" without stored literals. A missing second part means they
// are stored; a third part is not read.
TUIEditMask ParseEditMask(const QString& Mask) {
  const QStringList Parts = Mask.split(QLatin1Char(';'));
  TUIEditMask M;
  M.Template = Parts.value(0);
  M.StoreLiterals = Parts.size() < 2 || Parts.at(1) == QLatin1String("1");
  return M;
}

bool IsTemplateSlot(QChar Ch) {
  const char16_t u = Ch.unicode();
  return u == u'*' || u == u'9' || u == u'A' || u == u'C' || u == u'L';
}

int TemplateSlotCount(const QString& Template) {
  int N = 0;
  for (const QChar c : Template)
    if (IsTemplateSlot(c)) ++N;
  return N;
}

// Caret counts slots, not display positions: under "99/99" caret 3 is the slot after the slash.
// Past the last slot nothing is accepted.
bool TemplateAcceptsAt(const QString& Template, int Caret, QChar Ch) {
  int Index = 0;
  for (const QChar t : Template) {
    if (!IsTemplateSlot(t)) continue;
    if (Index == Caret - 1) {
      switch (t.unicode()) {
        case u'*':
        case u'C': return true;
        case u'9': return IsDigit(Ch);
        case u'L': return IsLetter(Ch);
        case u'A': return IsLetter(Ch) || IsDigit(Ch);
        default: return false;
      }
    }
    ++Index;
  }
  return false;
}

QString FormatWithTemplate(const QString& Template, const QString& Raw) {
  if (Raw.isEmpty() || Template.isEmpty()) return Raw;
  QString Out;
  qsizetype i = 0;
  for (const QChar t : Template) {
    if (IsTemplateSlot(t)) {
      if (i >= Raw.size()) break;
      Out.append(Raw.at(i++));
    } else if (i < Raw.size()) {
      // A literal is shown only while raw characters remain after it: "12" under "99/99" stays
      // "12", and "123" becomes "12/3".
      Out.append(t);
    }
  }
  return Out;
}

// Literals may be absent from Value: under "99/99" both "12/34" and "1234" give "1234".
QString StripTemplateLiterals(const QString& Template, const QString& Value) {
  QString Out;
  qsizetype i = 0;
  for (const QChar t : Template) {
    if (i >= Value.size()) break;
    if (IsTemplateSlot(t))
      Out.append(Value.at(i++));
    else if (Value.at(i) == t)
      ++i;
  }
  return Out;
}

int TemplateDisplayPos(const QString& Template, const QString& Raw, int Pos) {
  // Walks the display form; literals before the Pos-th raw character count.
  if (Template.isEmpty() || Raw.isEmpty()) return Pos;
  int Disp = 1;
  int Consumed = 0;
  for (const QChar t : Template) {
    if (IsTemplateSlot(t)) {
      // Stopping at the slot, not before it, counts the literals ahead of it: for "99/99", raw
      // "1234" and Pos 3 the result is 4, after the slash.
      if (Consumed >= Raw.size() || Consumed + 1 >= Pos) break;
      ++Consumed;
      ++Disp;
    } else {
      if (Consumed >= Raw.size()) break;
      ++Disp;
    }
  }
  // Positions beyond the characters walked are carried over one for one.
  if (Pos > Consumed + 1) Disp += Pos - Consumed - 1;
  return Disp;
}

int TemplateRawPos(const QString& Template, const QString& Raw, int DisplayPos) {
  if (Template.isEmpty() || Raw.isEmpty()) return DisplayPos;
  // The first buffer position shown at or after the display position: a
  // caret placed before a literal belongs after it, where typing continues.
  for (int p = 1; p <= Raw.size(); ++p)
    if (TemplateDisplayPos(Template, Raw, p) >= DisplayPos) return p;
  return int(Raw.size()) + 1;
}

void TUIMaskEditState::Store(const TUITextBuffer& B) {
  PrevText = B.Text();
  PrevCursor = B.CursorPos();
}

bool TUIMaskEditState::AfterChange(TUITextBuffer& B, TUITextMaskKind Kind) {
  // SetText below may notify again; that nested call must not run the edit step or overwrite the
  // stored state.
  if (Applying) return false;
  bool Changed = B.TextChanged();
  if (Changed && Kind != tmkNone) {
    const TUITextMaskEdit E = MaskEditStep(Kind, PrevText, PrevCursor, B.Text(), B.CursorPos());
    if (E.Text != B.Text() || E.Cursor != B.CursorPos()) {
      struct Guard {
        bool& F;
        ~Guard() { F = false; }
      } G{Applying};
      Applying = true;
      B.SetText(E.Text);
      B.SetCursorPos(E.Cursor, false);
    }
    // Has to be compared before Store replaces PrevText; a refused keystroke thus reports no
    // change.
    Changed = B.Text() != PrevText;
  }
  Store(B);
  return Changed;
}
