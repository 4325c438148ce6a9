/*
 * Holds an editable line of text with a caret and an optional selection, counted in UTF-16 units
 * from 1, so the caret runs from 1 to the text size plus 1. An anchor of -1 means no selection;
 * otherwise the selection lies between anchor and caret, in either order. Typing and pasting go
 * through InsertText, which removes the selection first. Edits and caret moves end in DoChanged,
 * which tidies the anchor and notifies the owner, while SetText replaces everything silently.
 * Caret steps treat a surrogate pair as one character.
 */
#include "UI.TextBuffer.h"

#include "UI.Clipboard.h"

namespace {

// Drops surrogate halves that have no partner, so no edit can create one.
QString WithoutLoneSurrogates(const QString& S) {
  QString Out;
  Out.reserve(S.size());
  for (qsizetype i = 0; i < S.size(); ++i) {
    const QChar c = S.at(i);
    if (c.isHighSurrogate()) {
      if (i + 1 < S.size() && S.at(i + 1).isLowSurrogate()) {
        Out.append(c);
        Out.append(S.at(i + 1));
        ++i;
      }
    } else if (!c.isLowSurrogate()) {
      Out.append(c);
    }
  }
  return Out;
}

}  // namespace

// Surrogate halves fall under none of these categories, so a character outside the 16-bit range
// counts as a word break and word moves skip both of its halves together.
bool TUITextBuffer::IsWordChar(QChar Ch) {
  if (Ch.unicode() == u'_') return true;
  switch (Ch.category()) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
      return true;
    default:
      return false;
  }
}

QString TUITextBuffer::SingleLine(const QString& S) {
  QString R = S;
  // CR LF goes first so that it yields one space; the single replacements below would turn it into
  // two.
  R.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  R.replace(QLatin1Char('\n'), QLatin1Char(' '));
  R.replace(QLatin1Char('\r'), QLatin1Char(' '));
  return R;
}

// Rounds towards the start: with a pair in units 1 and 2, position 2 becomes 1, while 1 and 3
// stay.
int TUITextBuffer::Snap(int P) const {
  // P lies between units P-1 and P (1-based); inside a pair when unit P-1 is a
  // high surrogate followed by a low one.
  if (P > 1 && P <= FText.size() && FText.at(P - 2).isHighSurrogate() && FText.at(P - 1).isLowSurrogate())
    return P - 1;
  return P;
}

void TUITextBuffer::SetText(const QString& S) {
  FText = S;
  // Makes the loaded text the baseline, so a caret move right after loading isn't reported as a
  // text change.
  FNotifiedText = S;
  FCursor = int(FText.size()) + 1;
  FSelAnchor = -1;
}

int TUITextBuffer::SelectionStart() const {
  if (FSelAnchor < 0) return FCursor;
  return std::min(FSelAnchor, FCursor);
}

int TUITextBuffer::SelectionLength() const {
  if (!HasSelection()) return 0;
  return std::abs(FSelAnchor - FCursor);
}

QString TUITextBuffer::SelectedText() const {
  if (!HasSelection()) return QString();
  return FText.mid(SelectionStart() - 1, SelectionLength());
}

// Runs after caret moves as well as edits; FTextChanged, set before the callback, lets the handler
// tell them apart.
void TUITextBuffer::DoChanged() {
  // An empty selection keeps no anchor: a later edit would otherwise see a
  // selection that was never made.
  if (FSelAnchor == FCursor) FSelAnchor = -1;
  FTextChanged = FText != FNotifiedText;
  FNotifiedText = FText;
  if (OnChanged) OnChanged(this);
}

// Must run before the caret moves, because the old caret position becomes the anchor. An existing
// anchor is kept, so repeated extending moves grow or shrink the same selection.
void TUITextBuffer::AnchorForMove(bool Extend) {
  if (!Extend)
    FSelAnchor = -1;
  else if (FSelAnchor == -1)
    FSelAnchor = FCursor;
}

// Doesn't notify; a caller that gets true has to call DoChanged itself.
bool TUITextBuffer::DeleteSelection() {
  if (!HasSelection()) {
    FSelAnchor = -1;
    return false;
  }
  const int S = SelectionStart();
  FText.remove(S - 1, SelectionLength());
  FCursor = Snap(S);  // a high and a low half left alone may now meet
  FSelAnchor = -1;
  return true;
}

void TUITextBuffer::InsertChar(QChar Ch) {
  // Drops control characters such as tab and line breaks; InsertText has no such filter.
  if (Ch.unicode() < 32) return;
  InsertText(QString(Ch));
}

void TUITextBuffer::InsertText(const QString& Raw) {
  const QString S = WithoutLoneSurrogates(Raw);
  const bool Removed = DeleteSelection();
  // Text that doesn't fit is refused whole, not cut short. With a limit of 5, "abcde" with two
  // units selected and three inserted gives 3 + 3 = 6, so nothing goes in, yet the selection stays
  // deleted and is reported. A limit of 0 or less means none.
  if (S.isEmpty() || (FMaxLength > 0 && FText.size() + S.size() > FMaxLength)) {
    if (Removed) DoChanged();
    return;
  }
  FText.insert(FCursor - 1, S);
  FCursor += int(S.size());
  DoChanged();
}

void TUITextBuffer::ReplaceSelection(const QString& S) {
  // InsertText deletes the selection first; a refused insertion still
  // reports the removal.
  InsertText(S);
}

void TUITextBuffer::DeleteBack() {
  if (DeleteSelection()) {
    DoChanged();
    return;
  }
  if (FCursor <= 1) return;
  int N = 1;
  // Takes a whole pair: with "a" and a pair before caret 4, units 2 and 3 go and the caret lands
  // on 2.
  if (FCursor > 2 && FText.at(FCursor - 2).isLowSurrogate() && FText.at(FCursor - 3).isHighSurrogate()) N = 2;
  FText.remove(FCursor - 1 - N, N);
  FCursor = Snap(FCursor - N);
  DoChanged();
}

void TUITextBuffer::DeleteForward() {
  if (DeleteSelection()) {
    DoChanged();
    return;
  }
  if (FCursor > FText.size()) return;
  int N = 1;
  if (FCursor < FText.size() && FText.at(FCursor - 1).isHighSurrogate() && FText.at(FCursor).isLowSurrogate()) N = 2;
  FText.remove(FCursor - 1, N);
  FCursor = Snap(FCursor);
  DoChanged();
}

void TUITextBuffer::MoveLeft(bool Extend) {
  if (Extend) {
    if (FSelAnchor == -1) FSelAnchor = FCursor;
  } else {
    // Without extending, the first press only collapses the selection to its left edge; MoveRight
    // does the same to the right edge.
    if (HasSelection()) {
      FCursor = SelectionStart();
      FSelAnchor = -1;
      DoChanged();
      return;
    }
    FSelAnchor = -1;
  }
  if (FCursor > 1) FCursor = Snap(FCursor - 1);
  DoChanged();
}

void TUITextBuffer::MoveRight(bool Extend) {
  if (Extend) {
    if (FSelAnchor == -1) FSelAnchor = FCursor;
  } else {
    if (HasSelection()) {
      FCursor = SelectionStart() + SelectionLength();
      FSelAnchor = -1;
      DoChanged();
      return;
    }
    FSelAnchor = -1;
  }
  if (FCursor <= FText.size()) {
    ++FCursor;
    // The step landed between two halves, so it goes one further; Snap would send the caret back
    // to where it started.
    if (FCursor <= FText.size() && FText.at(FCursor - 2).isHighSurrogate() && FText.at(FCursor - 1).isLowSurrogate())
      ++FCursor;
  }
  DoChanged();
}

void TUITextBuffer::MoveHome(bool Extend) {
  AnchorForMove(Extend);
  FCursor = 1;
  DoChanged();
}

void TUITextBuffer::MoveEnd(bool Extend) {
  AnchorForMove(Extend);
  FCursor = int(FText.size()) + 1;
  DoChanged();
}

void TUITextBuffer::MoveWordLeft(bool Extend) {
  AnchorForMove(Extend);
  int P = FCursor;
  while (P > 1 && !IsWordChar(FText.at(P - 2))) --P;
  while (P > 1 && IsWordChar(FText.at(P - 2))) --P;
  FCursor = std::max(P, 1);
  DoChanged();
}

void TUITextBuffer::MoveWordRight(bool Extend) {
  AnchorForMove(Extend);
  int P = FCursor;
  const int L = int(FText.size());
  while (P <= L && !IsWordChar(FText.at(P - 1))) ++P;
  while (P <= L && IsWordChar(FText.at(P - 1))) ++P;
  FCursor = P;
  DoChanged();
}

void TUITextBuffer::SetCursorPos(int APos, bool Extend) {
  const int L = int(FText.size());
  APos = Snap(std::clamp(APos, 1, L + 1));
  AnchorForMove(Extend);
  FCursor = APos;
  DoChanged();
}

void TUITextBuffer::SelectRange(int AStart, int ALength) {
  const int L = int(FText.size());
  AStart = Snap(std::clamp(AStart, 1, L + 1));
  // Summed in 64 bits so that a huge length can't overflow. In a text of 5 units, start 3 and
  // length 10 give min(13, 6) = 6, selecting units 3 to 5.
  const long long End = std::min<long long>(static_cast<long long>(AStart) + ALength, L + 1);
  FCursor = Snap(int(std::max<long long>(End, 1)));
  // A zero or negative length leaves just a caret at the start.
  if (AStart < FCursor) {
    FSelAnchor = AStart;
  } else {
    FCursor = AStart;
    FSelAnchor = -1;
  }
  DoChanged();
}

void TUITextBuffer::SelectAll() {
  // In an empty text anchor and caret are both 1, and DoChanged clears the anchor again.
  FSelAnchor = 1;
  FCursor = int(FText.size()) + 1;
  DoChanged();
}

void TUITextBuffer::Cut() {
  if (!HasSelection()) return;
  // The copy has to come before the deletion, which clears the selection it reads.
  ClipboardSetText(SelectedText());
  DeleteSelection();
  DoChanged();
}

void TUITextBuffer::CopyToClipboard() {
  if (!HasSelection()) return;
  ClipboardSetText(SelectedText());
}

// Line breaks become spaces here, since InsertText would keep them.
void TUITextBuffer::Paste() { ReplaceSelection(SingleLine(ClipboardGetText())); }
