#include "UI.TextArea.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <cmath>

#include "UI.Clipboard.h"
#include "UI.Fonts.h"
#include "UI.Input.h"
#include "UI.Painter.h"

namespace {


bool IsWordChar(QChar c) {
  switch (c.category()) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit: return true;
    default: return c == u'_';
  }
}

// Text from outside (clipboard, input method) without what would corrupt the
// stored text: a lone surrogate half, or NUL, which PostgreSQL text refuses.
QString CleanIncoming(const QString& S) {
  QString Out;
  Out.reserve(S.size());
  for (qsizetype i = 0; i < S.size(); ++i) {
    const QChar c = S.at(i);
    if (c.isHighSurrogate() && i + 1 < S.size() && S.at(i + 1).isLowSurrogate()) {
      Out += c;
      Out += S.at(++i);
    } else if (!c.isSurrogate() && c.unicode() != 0) {
      Out += c;
    }
  }
  return Out;
}

bool SameSize(double A, double B) { return std::abs(A - B) <= 1e-4 * std::max(1.0, std::abs(A)); }

}  // namespace

QString TextAreaToLF(const QString& AText) {
  QString S = AText;
  S.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  S.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return S;
}

QString TextAreaToCRLF(const QString& AText) {
  QString S = AText;
  S.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  return S;
}

QStringList TextAreaWrapParagraph(QString P, double AWidth, const std::function<double(const QString&)>& AMeasure) {
  QStringList Out;
  while (AWidth > 0 && AMeasure(P) > AWidth) {
    // The last space whose preceding text fits; the first one when none does.
    qsizetype Break = -1;
    for (qsizetype i = P.indexOf(u' ', 1); i >= 0; i = P.indexOf(u' ', i + 1)) {
      if (AMeasure(P.left(i)) <= AWidth) {
        Break = i;
      } else {
        if (Break < 0) Break = i;
        break;
      }
    }
    if (Break < 0) break;
    Out << P.left(Break);
    P = P.mid(Break + 1);
  }
  Out << P;
  return Out;
}

TUITextArea::TUITextArea(QWidget* AParent) : TUIBaseComponent(AParent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, true);
  setCursor(Qt::IBeamCursor);
  FProperties.OnChange = [this] { update(); };
  FDataLink = std::make_unique<TUIDataLink>();
  FDataLink->OnDataChange = [this](TUIDataLink*) { LoadFromField(); };
  FDataLink->OnUpdateData = [this](TUIDataLink*) { WriteToField(); };
  FCursorTimer = CreateTicker();
  FCursorTimer->SetInterval(530);
  FCursorTimer->SetEnabled(false);
  FCursorTimer->SetOnTick([this](IUITicker*) {
    FCursorVis = !FCursorVis;
    update();
  });
  FScrollTimer = CreateTicker();
  FScrollTimer->SetInterval(50);
  FScrollTimer->SetEnabled(false);
  FScrollTimer->SetOnTick([this](IUITicker* T) {
    bool Repaint = false;
    ScrollBarTick(FScrollBar, T, Repaint);
    if (Repaint) update();
  });
  resize(240, int(std::ceil(RowsHeight())));
}

TUITextArea::~TUITextArea() {
  FCursorTimer->SetOnTick(nullptr);
  FCursorTimer->SetEnabled(false);
  FScrollTimer->SetOnTick(nullptr);
  FScrollTimer->SetEnabled(false);
}

// ---- properties -------------------------------------------------------------

void TUITextArea::SetLabelText(const QString& V) {
  if (FLabel == V) return;
  FLabel = V;
  update();
}

void TUITextArea::SetLabelMode(TUITextAreaLabelMode V) {
  if (FLabelMode == V) return;
  FLabelMode = V;
  update();
}

void TUITextArea::SetHintText(const QString& V) {
  if (FHintText == V) return;
  FHintText = V;
  update();
}

void TUITextArea::SetMaxLength(int V) {
  if (FProperties.MaxLength() == V) return;
  FProperties.SetMaxLength(V);
  update();
}

// 22 per row fits a 14-unit font; a larger theme font must still show every
// row it asks for, or the last one would be clipped.
double TUITextArea::RowsHeight() const {
  return std::max(FRows * 22.0, std::ceil(FRows * LineHeight())) + 34 + CharCountReserve();
}

void TUITextArea::UpdateHeight() { resize(width(), LogicalToPixels(float(RowsHeight()))); }

void TUITextArea::SetShowCharCount(bool V) {
  if (FShowCharCount == V) return;
  FShowCharCount = V;
  UpdateHeight();
  update();
}

void TUITextArea::SetRows(int V) {
  V = std::max(1, V);
  if (FRows == V) return;
  FRows = V;
  UpdateHeight();
  update();
}

void TUITextArea::SetWordWrap(bool V) {
  if (FWordWrap == V) return;
  FWordWrap = V;
  FWrapValid = false;
  FWrapLines.clear();
  FFirstLine = 0;
  update();
}

// ---- geometry and wrapping ---------------------------------------------------

QFont TUITextArea::TextFont() const {
  const TUITokens& T = Tokens();
  return TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.MD.Size, T.Typography.WeightRegular);
}

double TUITextArea::WidthOf(const QString& S) const { return MeasureText(S, TextFont()); }

double TUITextArea::LineHeight() const { return Tokens().Typography.MD.Size * 1.5; }

QRectF TUITextArea::TextRect() const {
  const double W = PixelsToLogical(width()), H = PixelsToLogical(height());
  return QRectF(QPointF(12, 26), QPointF(W - 22, H - 8 - CharCountReserve()));
}

int TUITextArea::VisibleRows() const {
  const double H = PixelsToLogical(height());
  return std::max(1, int(std::floor((H - 26 - 8 - CharCountReserve()) / LineHeight())));
}

const QStringList& TUITextArea::Lines() const {
  if (!FWordWrap) {
    FPlainLines = FText.split(u'\n');
    return FPlainLines;
  }
  const double W = TextRect().width();
  const double Size = Tokens().Typography.MD.Size;
  if (FWrapValid && FWrapText == FText && SameSize(FWrapWidth, W) && SameSize(FWrapSize, Size)) return FWrapLines;
  const QFont F = TextFont();
  const auto Measure = [&F](const QString& S) { return MeasureText(S, F); };
  FWrapLines.clear();
  for (const QString& Para : FText.split(u'\n')) FWrapLines += TextAreaWrapParagraph(Para, W, Measure);
  FWrapText = FText;
  FWrapWidth = W;
  FWrapSize = Size;
  FWrapValid = true;
  return FWrapLines;
}

int TUITextArea::LineStart(int ALine) const {
  const QStringList& L = Lines();
  int S = 1;
  for (int i = 0; i < ALine && i < L.size(); ++i) S += int(L.at(i).size()) + 1;
  return S;
}

void TUITextArea::CaretLineCol(int& ALine, int& ACol) const {
  const QStringList& L = Lines();
  int S = 1;
  for (int i = 0; i < L.size(); ++i) {
    const int Len = int(L.at(i).size());
    if (S + Len >= FCursor) {
      ALine = i;
      ACol = FCursor - S + 1;
      return;
    }
    S += Len + 1;
  }
  ALine = int(L.size()) - 1;
  ACol = int(L.last().size()) + 1;
}

int TUITextArea::PosOfLineCol(int ALine, int ACol) const {
  const QStringList& L = Lines();
  ALine = std::clamp(ALine, 0, int(L.size()) - 1);
  ACol = std::clamp(ACol, 1, int(L.at(ALine).size()) + 1);
  return LineStart(ALine) + ACol - 1;
}

QRectF TUITextArea::ScrollTrack() const {
  const QRectF D(0, 0, PixelsToLogical(width()), PixelsToLogical(height()));
  return ScrollBarTrackRect(D, 26, float(CharCountReserve() + 8), 6, 4);
}

QRectF TUITextArea::ScrollThumb() const { return ScrollBarThumbRect(ScrollTrack(), LineCount(), FFirstLine, VisibleRows()); }

void TUITextArea::ScrollCaretIntoView() {
  int L = 0, C = 0;
  CaretLineCol(L, C);
  const int V = VisibleRows();
  if (L < FFirstLine)
    FFirstLine = L;
  else if (L >= FFirstLine + V)
    FFirstLine = L - V + 1;
  FFirstLine = std::max(0, FFirstLine);
}

// ---- caret ------------------------------------------------------------------

int TUITextArea::Snap(int APos, bool AForward) const {
  // Never between the halves of a surrogate pair.
  if (APos >= 2 && APos <= FText.size() && FText.at(APos - 2).isHighSurrogate() && FText.at(APos - 1).isLowSurrogate())
    return AForward ? APos + 1 : APos - 1;
  return APos;
}

void TUITextArea::SetCaret(int APos, bool AExtend) {
  APos = std::clamp(APos, 1, int(FText.size()) + 1);
  APos = Snap(APos, APos > FCursor);
  if (!AExtend)
    FSelAnchor = -1;
  else if (FSelAnchor == -1)
    FSelAnchor = FCursor;
  FCursor = APos;
  ScrollCaretIntoView();
  update();
  UIAccNotify(this, TUIAccNotifyKind::anTextSelection);
}

void TUITextArea::RestartCaret() {
  FCursorVis = true;
  if (hasFocus()) {
    FCursorTimer->SetEnabled(false);
    FCursorTimer->SetEnabled(true);
  }
}

void TUITextArea::MoveWordLeft(bool AExtend) {
  int P = FCursor;
  while (P > 1 && !IsWordChar(FText.at(P - 2))) --P;
  while (P > 1 && IsWordChar(FText.at(P - 2))) --P;
  SetCaret(P, AExtend);
}

void TUITextArea::MoveWordRight(bool AExtend) {
  int P = FCursor;
  const int Len = int(FText.size());
  while (P <= Len && !IsWordChar(FText.at(P - 1))) ++P;
  while (P <= Len && IsWordChar(FText.at(P - 1))) ++P;
  SetCaret(P, AExtend);
}

void TUITextArea::MoveLine(int ADelta, bool AExtend) {
  int L = 0, C = 0;
  CaretLineCol(L, C);
  const int Target = L + ADelta;
  if (Target < 0 || Target >= LineCount()) return;
  SetCaret(PosOfLineCol(Target, C), AExtend);
}

// ---- editing ----------------------------------------------------------------

void TUITextArea::AssignText(const QString& ALF) {
  FText = ALF;
  FCursor = int(FText.size()) + 1;
  FSelAnchor = -1;
  FFirstLine = 0;
  UpdateLabelFloat();
  update();
}

void TUITextArea::SetValue(const QString& V) {
  AssignText(TextAreaToLF(V));
  UIAccNotify(this, TUIAccNotifyKind::anText);
}

bool TUITextArea::DeleteSelection() {
  if (!HasSelection()) {
    FSelAnchor = -1;
    return false;
  }
  const int S = SelStart();
  FText.remove(S - 1, SelLength());
  FCursor = S;
  FSelAnchor = -1;
  return true;
}

void TUITextArea::InsertText(QString S) {
  if (!isEnabled()) return;
  S = CleanIncoming(S);
  const bool Deleted = DeleteSelection();
  const int Max = FProperties.MaxLength();
  if (S.isEmpty() || (Max > 0 && FText.size() + S.size() > Max)) {
    // Refused whole; a selection it replaced is still gone.
    if (Deleted) {
      ScrollCaretIntoView();
      TextChanged();
    }
    return;
  }
  FText.insert(FCursor - 1, S);
  FCursor += int(S.size());
  ScrollCaretIntoView();
  TextChanged();
}

void TUITextArea::DeleteBack() {
  if (!DeleteSelection()) {
    if (FCursor <= 1) return;
    const int From = Snap(FCursor - 1, false);
    FText.remove(From - 1, FCursor - From);
    FCursor = From;
  }
  ScrollCaretIntoView();
  TextChanged();
}

void TUITextArea::DeleteForward() {
  if (!DeleteSelection()) {
    if (FCursor > FText.size()) return;
    const int To = Snap(FCursor + 1, true);
    FText.remove(FCursor - 1, To - FCursor);
  }
  ScrollCaretIntoView();
  TextChanged();
}

void TUITextArea::TextChanged() {
  UpdateLabelFloat();
  if (!FDataField.isEmpty() && FDataLink->GetDataSource()) FDataLink->SetModified();
  if (OnChange) OnChange(this);
  NotifyEditValueChanged(&FProperties, this, FDataLink.get());
  update();
  UIAccNotify(this, TUIAccNotifyKind::anText);
  UIAccNotify(this, TUIAccNotifyKind::anTextSelection);
}

void TUITextArea::SelectAll() {
  FSelAnchor = 1;
  FCursor = int(FText.size()) + 1;
  ScrollCaretIntoView();
  update();
  UIAccNotify(this, TUIAccNotifyKind::anTextSelection);
}

void TUITextArea::CopySelection() {
  if (HasSelection()) ClipboardSetText(SelectedText());
}

void TUITextArea::CutSelection() {
  if (!isEnabled() || !HasSelection()) return;
  // The same line breaks as a copy: a cut and a copy of one text paste alike.
  ClipboardSetText(SelectedText());
  DeleteSelection();
  ScrollCaretIntoView();
  TextChanged();
}

void TUITextArea::Paste() {
  const QString S = TextAreaToLF(ClipboardGetText());
  if (!S.isEmpty()) InsertText(S);
}

// ---- data link --------------------------------------------------------------

void TUITextArea::SetDataSource(::DataSource* V) {
  if (FDataLink->GetDataSource() == V) return;
  FDataLink->SetDataSource(V);
  LoadFromField();
  update();
}

void TUITextArea::SetDataField(const QString& V) {
  if (FDataField == V) return;
  FDataField = V;
  FDataLink->SetFieldName(V);
  LoadFromField();
}

::DataField* TUITextArea::BoundField() const {
  if (FDataField.isEmpty()) return nullptr;
  ::DataSet* D = FDataLink->GetDataSet();
  return D ? D->FindField(FDataField) : nullptr;
}

void TUITextArea::LoadFromField() {
  ::DataField* F = BoundField();
  if (!F) return;
  const QString T = TextAreaToLF(F->AsString());
  // Our own write coming back (immediate post) must not move the caret.
  if (T == FText) return;
  AssignText(T);
}

void TUITextArea::WriteToField() {
  if (::DataField* F = BoundField()) F->SetAsString(TextAreaToCRLF(FText));
}

// ---- accessibility ----------------------------------------------------------

void TUITextArea::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arEdit;
  AInfo.Name = FLabel.isEmpty() ? FHintText : FLabel;
  if (!FLabel.isEmpty()) AInfo.HelpText = FHintText;
  AInfo.Value = Value();
  AInfo.Actions = {TUIAccAction::aaSetValue};
}

bool TUITextArea::AccDoAction(TUIAccAction AAction, const QString& AValue) {
  if (AAction != TUIAccAction::aaSetValue || !isEnabled()) return false;
  SetValue(AValue);
  return true;
}

void TUITextArea::GetAccSelection(int& AStart, int& ALength) {
  ALength = SelLength();
  AStart = SelStart() - 1;
}

void TUITextArea::SetAccSelection(int AStart, int ALength) {
  SetCaret(AStart + 1, false);
  if (ALength > 0) SetCaret(AStart + ALength + 1, true);
}

std::vector<int> TUITextArea::AccLineStarts() {
  if (!FWordWrap) return {};
  std::vector<int> Out;
  int S = 0;
  for (const QString& L : Lines()) {
    Out.push_back(S);
    S += int(L.size()) + 1;
  }
  return Out;
}

std::vector<QRectF> TUITextArea::AccRangeRects(int AStart, int AEnd) {
  std::vector<QRectF> Out;
  const QStringList& L = Lines();
  const QRectF T = TextRect();
  const double LH = LineHeight();
  const int Last = std::min(FFirstLine + VisibleRows(), int(L.size()) - 1);
  int S = LineStart(FFirstLine) - 1;
  for (int i = FFirstLine; i <= Last; ++i) {
    const QString& Line = L.at(i);
    const int A = std::max(AStart, S), B = std::min(AEnd, S + int(Line.size()));
    if (B > A) {
      const double Y = T.top() + (i - FFirstLine) * LH;
      const QRectF R(QPointF(T.left() + WidthOf(Line.left(A - S)), Y),
                     QPointF(std::min(T.left() + WidthOf(Line.left(B - S)), T.right()), std::min(Y + LH, T.bottom())));
      if (R.width() > 0 && R.height() > 0) Out.push_back(R);
    }
    S += int(Line.size()) + 1;
  }
  return Out;
}

TUIAccTextRuns TUITextArea::AccTextRuns() {
  const TUITokens& T = Tokens();
  return SingleAccTextRun(int(FText.size()),
                          MakeAccTextStyle(T.Typography.FamilyPrimary, T.Typography.MD.Size * 0.75, false, false,
                                           T.Color.FG, isEnabled() ? T.Color.BG : T.Color.BGMuted));
}

// ---- keyboard and input method ----------------------------------------------

void TUITextArea::keyPressEvent(QKeyEvent* E) {
  const Qt::KeyboardModifiers Mods = E->modifiers();
  const bool Shift = Mods & Qt::ShiftModifier;
  const bool Ctrl = Mods & Qt::ControlModifier;
  const bool Alt = Mods & Qt::AltModifier;
  const int Key = E->key();
  bool Handled = true;
  UIGuarded(this, "key", [&] {
    if (Ctrl && !Alt) {
      switch (Key) {
        case Qt::Key_A: SelectAll(); return;
        case Qt::Key_C: CopySelection(); return;
        case Qt::Key_V:
          if (isEnabled()) Paste();
          return;
        case Qt::Key_X: CutSelection(); return;
        default: break;
      }
    }
    switch (Key) {
      case Qt::Key_Backspace:
        if (isEnabled()) DeleteBack();
        return;
      case Qt::Key_Delete:
        if (isEnabled()) DeleteForward();
        return;
      case Qt::Key_Left:
        if (Ctrl)
          MoveWordLeft(Shift);
        else if (HasSelection() && !Shift)
          SetCaret(SelStart(), false);
        else
          SetCaret(FCursor - 1, Shift);
        return;
      case Qt::Key_Right:
        if (Ctrl)
          MoveWordRight(Shift);
        else if (HasSelection() && !Shift)
          SetCaret(SelStart() + SelLength(), false);
        else
          SetCaret(FCursor + 1, Shift);
        return;
      case Qt::Key_Up: MoveLine(-1, Shift); return;
      case Qt::Key_Down: MoveLine(1, Shift); return;
      case Qt::Key_Home: {
        int L = 0, C = 0;
        CaretLineCol(L, C);
        SetCaret(Ctrl ? 1 : PosOfLineCol(L, 1), Shift);
        return;
      }
      case Qt::Key_End: {
        int L = 0, C = 0;
        CaretLineCol(L, C);
        SetCaret(Ctrl ? int(FText.size()) + 1 : PosOfLineCol(L, int(Lines().at(L).size()) + 1), Shift);
        return;
      }
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (!Ctrl && !Alt) {
          InsertText(QStringLiteral("\n"));
          return;
        }
        break;
      default: break;
    }
    const QString Text = E->text();
    if (!Ctrl && !Alt && !Text.isEmpty() && Text.at(0).unicode() >= 32 && Text.at(0).unicode() != 127) {
      InsertText(Text);
      return;
    }
    Handled = false;
  });
  if (!Handled) {
    // Not the base's activation keys: Ctrl+Enter and the like go on to the form.
    TUIBasePlatformControl::keyPressEvent(E);
    return;
  }
  E->accept();
  RestartCaret();
  update();
}

void TUITextArea::inputMethodEvent(QInputMethodEvent* E) {
  // Dead keys and compose sequences arrive here already composed.
  UIGuarded(this, "input method", [&] {
    const QString S = E->commitString();
    if (!S.isEmpty() && S.at(0).unicode() >= 32) InsertText(S);
  });
  E->accept();
  RestartCaret();
  update();
}

QVariant TUITextArea::inputMethodQuery(Qt::InputMethodQuery Q) const {
  switch (Q) {
    case Qt::ImEnabled: return isEnabled();
    case Qt::ImCursorRectangle: {
      int L = 0, C = 0;
      CaretLineCol(L, C);
      const QRectF T = TextRect();
      const double X = T.left() + WidthOf(Lines().at(L).left(C - 1));
      const double Y = T.top() + (L - FFirstLine) * LineHeight();
      return QRectF(X, Y, 1, LineHeight()).toAlignedRect();
    }
    case Qt::ImSurroundingText: return FText;
    case Qt::ImCursorPosition: return FCursor - 1;
    case Qt::ImAnchorPosition: return (FSelAnchor >= 0 ? FSelAnchor : FCursor) - 1;
    case Qt::ImCurrentSelection: return SelectedText();
    case Qt::ImMaximumTextLength:
      return FProperties.MaxLength() > 0 ? QVariant(FProperties.MaxLength()) : QVariant();
    case Qt::ImHints: return int(Qt::ImhMultiLine);
    default: return TUIBaseComponent::inputMethodQuery(Q);
  }
}

// ---- mouse and wheel --------------------------------------------------------

void TUITextArea::mousePressEvent(QMouseEvent* E) {
  TUIBaseComponent::mousePressEvent(E);
  if (!isEnabled()) return;
  setFocus(Qt::MouseFocusReason);
  if (E->button() != Qt::LeftButton) return;
  const QPointF Pt(PixelsToLogical(int(E->position().x())), PixelsToLogical(int(E->position().y())));
  UIGuarded(this, "mouse", [&] {
    const int N = LineCount(), V = VisibleRows();
    if (N > V && ScrollBarHitTest(int(PixelsToLogical(width())), int(Pt.x()), 6, 4)) {
      const double H = PixelsToLogical(height());
      const double e = H - CharCountReserve() - 38;
      const double t = std::max(double(RoundHalfEven(e * V / N)), 20.0);
      const double o = RoundHalfEven(double(FFirstLine) / std::max(N - V, 1) * (e - t));
      if (Pt.y() < o + 28) {
        FFirstLine = std::max(0, FFirstLine - V);
      } else if (Pt.y() <= o + t + 28) {
        FScrollBar.Dragging = true;
        FScrollBar.DragStartY = int(Pt.y());
        FScrollBar.DragStartPos = FFirstLine;
      } else {
        FFirstLine = std::min(FFirstLine + V, N - V);
      }
      ScrollBarShow(FScrollBar, FScrollTimer.get());
      update();
      return;
    }
    const QRectF T = TextRect();
    if (!T.contains(Pt)) return;
    const QStringList& L = Lines();
    const int Row = int(std::floor((Pt.y() - T.top()) / LineHeight()));
    const int Line = std::min(FFirstLine + Row, int(L.size()) - 1);
    const QString& S = L.at(Line);
    const int Col = InputHitTest(S, Pt.x() - T.left(), [&](int k) { return WidthOf(S.left(k)); });
    SetCaret(PosOfLineCol(Line, Col), E->modifiers() & Qt::ShiftModifier);
    RestartCaret();
  });
}

void TUITextArea::mouseMoveEvent(QMouseEvent* E) {
  TUIBaseComponent::mouseMoveEvent(E);
  if (!FScrollBar.Dragging || !Scrollable()) return;
  const int N = LineCount(), V = VisibleRows();
  const double e = PixelsToLogical(height()) - CharCountReserve() - 38;
  const double t = std::max(double(RoundHalfEven(e * V / N)), 20.0);
  const int Y = int(PixelsToLogical(int(E->position().y())));
  const int First = ScrollBarDragOffset(FScrollBar, Y, N, V, e, t);
  if (First == FFirstLine) return;
  FFirstLine = First;
  update();
}

void TUITextArea::mouseReleaseEvent(QMouseEvent* E) {
  TUIBaseComponent::mouseReleaseEvent(E);
  FScrollBar.Dragging = false;
}

void TUITextArea::wheelEvent(QWheelEvent* E) {
  const int Dy = E->angleDelta().y();
  if (Dy == 0) {
    E->ignore();
    return;
  }
  // Small steps (touchpads, fine wheels) add up; three lines per notch of 120.
  if ((FWheelRest > 0 && Dy < 0) || (FWheelRest < 0 && Dy > 0)) FWheelRest = 0;
  FWheelRest += Dy;
  const int Notches = FWheelRest / 120;
  FWheelRest -= Notches * 120;
  const int N = LineCount(), V = VisibleRows();
  if (Notches != 0) FFirstLine = std::clamp(FFirstLine - Notches * 3, 0, std::max(0, N - V));
  if (N > V) ScrollBarShow(FScrollBar, FScrollTimer.get());
  update();
  E->accept();
}

// ---- focus and size ----------------------------------------------------------

void TUITextArea::focusInEvent(QFocusEvent* E) {
  TUIBaseComponent::focusInEvent(E);
  SetFocusVisual(true);
  RestartCaret();
  UpdateLabelFloat();
  if (OnFocus) OnFocus(this);
  update();
}

void TUITextArea::focusOutEvent(QFocusEvent* E) {
  TUIBaseComponent::focusOutEvent(E);
  // Focus leaving for another program keeps the focus look.
  const bool ToOtherProgram = E->reason() == Qt::ActiveWindowFocusReason && !QApplication::activeWindow();
  if (!ToOtherProgram) SetFocusVisual(false);
  FCursorTimer->SetEnabled(false);
  FCursorVis = false;
  FSelAnchor = -1;
  UpdateLabelFloat();
  if (OnBlur) OnBlur(this);
  update();
}

void TUITextArea::resizeEvent(QResizeEvent* E) {
  TUIBaseComponent::resizeEvent(E);
  // A wider area has fewer lines: no empty rows left below the last one.
  FFirstLine = std::min(FFirstLine, std::max(0, LineCount() - VisibleRows()));
  if (hasFocus()) ScrollCaretIntoView();
  update();
}

// ---- painting ---------------------------------------------------------------

void TUITextArea::DrawComponent(QPainter& P, const QRectF& D, float) {
  const TUITokens& T = Tokens();
  const TUIColorTokens& C = T.Color;
  const bool Dis = !isEnabled();
  const bool Foc = hasFocus();
  const float r = T.Radius.MD;
  const QFont LF = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size, T.Typography.WeightRegular);
  const double XS = T.Typography.XS.Size;
  const double lx = D.left() + 12;
  const bool BorderLabel = FLabelMode == talmBorder && !FLabel.isEmpty();
  // A border label sits on the top edge, so the body starts half a label lower.
  const QRectF Body = BorderLabel ? D.adjusted(0, 8, 0, 0) : D;

  FillRoundRect(P, Body, r, Dis ? C.BGMuted : C.BG);

  float bw;
  TAlphaColor BC;
  if (Foc) {
    bw = 2;
    BC = C.BorderFocus;
  } else {
    bw = 1.5f;
    BC = Hovered() ? LerpColor(C.BorderInput, C.Primary, HoverValue() * 0.5f) : C.BorderInput;
  }
  const TAlphaColor LC = Foc && !Dis ? C.Primary : C.FGMuted;

  if (BorderLabel) {
    const double tw = MeasureText(FLabel, LF);
    P.save();
    QPainterPath Clip;
    Clip.addRect(D);
    QPainterPath Gap;
    Gap.addRect(QRectF(QPointF(lx - 4, D.top()), QPointF(lx + tw + 4, Body.top() + bw + 1)));
    P.setClipPath(Clip.subtracted(Gap));
    DrawRoundBorder(P, Body, r, BC, bw);
    P.restore();
    DrawTextInRect(P, FLabel, QRectF(QPointF(lx, D.top()), QPointF(lx + tw + 8, Body.top() * 2)), LF, LC,
                   TUITextAlign::taLeft, false);
  } else {
    DrawRoundBorder(P, Body, r, BC, bw);
    if (!FLabel.isEmpty()) {
      const double y = D.top() + (FLabelFloated ? 11 : 20);
      DrawTextInRect(P, FLabel, QRectF(QPointF(lx, y - XS), QPointF(D.right() - 12, y + 4)), LF, LC,
                     TUITextAlign::taLeft, false);
    }
  }

  const QRectF TR = TextRect();
  const QFont F = TextFont();
  const double LH = LineHeight();
  const QStringList& L = Lines();
  const int V = VisibleRows();
  const int Last = std::min(FFirstLine + V, int(L.size()) - 1);
  int CL = 0, CC = 0;
  CaretLineCol(CL, CC);
  const int SA = SelStart() - 1, SB = SA + SelLength();
  P.save();
  P.setClipRect(TR, Qt::IntersectClip);
  if (FText.isEmpty() && !FHintText.isEmpty())
    DrawTextInRect(P, FHintText, QRectF(TR.left(), TR.top(), TR.width(), LH), TUIFontManager::Italic(F), C.FGMuted,
                   TUITextAlign::taLeft, false);
  int S = LineStart(FFirstLine) - 1;
  for (int i = FFirstLine; i <= Last; ++i) {
    const QString& Line = L.at(i);
    const double y = TR.top() + (i - FFirstLine) * LH;
    const int A = std::max(SA, S), B = std::min(SB, S + int(Line.size()));
    if (B > A)
      P.fillRect(QRectF(QPointF(TR.left() + MeasureText(Line.left(A - S), F), y + 1),
                        QPointF(TR.left() + MeasureText(Line.left(B - S), F), y + LH - 1)),
                 ToQColor(ColorWithAlpha(C.Primary, 0x55 / 255.0f)));
    DrawTextInRect(P, Line, QRectF(TR.left(), y, TR.width(), LH), F, C.FG, TUITextAlign::taLeft, false);
    if (Foc && FCursorVis && i == CL) {
      const double X = TR.left() + MeasureText(Line.left(CC - 1), F);
      P.setRenderHint(QPainter::Antialiasing, true);
      P.setPen(QPen(ToQColor(C.FG), 1.5));
      P.drawLine(QPointF(X, y + 1), QPointF(X, y + LH - 1));
    }
    S += int(Line.size()) + 1;
  }
  P.restore();

  if (FShowCharCount) {
    QString Count = QString::number(FText.size());
    if (FProperties.MaxLength() > 0) Count += QStringLiteral(" / ") + QString::number(FProperties.MaxLength());
    DrawTextInRect(P, Count, QRectF(QPointF(D.left() + 4, D.bottom() - 20), QPointF(D.right() - 12, D.bottom() - 2)),
                   TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size, 400), C.FGMuted,
                   TUITextAlign::taRight, false);
  }

  if (FScrollBar.Opacity != 0 && Scrollable()) {
    const QRectF Track = ScrollTrack();
    ScrollBarPaint(P, Track, ScrollBarThumbRect(Track, int(L.size()), FFirstLine, V), FScrollBar, T);
  }

  PaintFocusRing(P, Body, r);
}
