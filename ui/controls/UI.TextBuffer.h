#pragma once

#include <QString>
#include <functional>

// Text, caret and selection of a single-line editor. Positions are 1-based
// caret positions in UTF-16 units: position p lies before character p.
// Caret moves, deletions and insertions never leave half of a surrogate pair.
class TUITextBuffer {
 public:
  using TNotify = std::function<void(TUITextBuffer*)>;

  TUITextBuffer() = default;

  const QString& Text() const { return FText; }
  void SetText(const QString& S);
  int CursorPos() const { return FCursor; }
  int SelAnchor() const { return FSelAnchor; }
  int SelectionStart() const;
  int SelectionLength() const;
  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int V) { FMaxLength = V; }
  bool TextChanged() const { return FTextChanged; }

  TNotify OnChanged;

  void InsertChar(QChar Ch);
  void InsertText(const QString& S);
  void ReplaceSelection(const QString& S);
  void DeleteBack();
  void DeleteForward();
  void MoveLeft(bool Extend);
  void MoveRight(bool Extend);
  void MoveHome(bool Extend);
  void MoveEnd(bool Extend);
  void MoveWordLeft(bool Extend);
  void MoveWordRight(bool Extend);
  void SetCursorPos(int APos, bool Extend);
  void SelectRange(int AStart, int ALength);
  void SelectAll();
  void ClearSelection() { FSelAnchor = -1; }
  bool HasSelection() const { return FSelAnchor >= 0 && FSelAnchor != FCursor; }
  QString SelectedText() const;
  void Cut();
  void CopyToClipboard();
  void Paste();

  static bool IsWordChar(QChar Ch);
  // The clipboard form of a text for a single line: line breaks become spaces.
  static QString SingleLine(const QString& S);

 private:
  void DoChanged();
  void AnchorForMove(bool Extend);
  bool DeleteSelection();
  // Moves P off the middle of a surrogate pair (to the pair's start).
  int Snap(int P) const;

  QString FText;
  int FCursor = 1;
  int FSelAnchor = -1;
  int FMaxLength = 0;
  QString FNotifiedText;
  bool FTextChanged = false;
};
