#pragma once
// The framework's multi-line text field: its own text (line breaks LF inside,
// CR LF outside), caret and selection, paragraphs wrapped at spaces to the
// width, scrolling by whole lines with the overlay scroll bar.
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "UI.Accessibility.h"
#include "UI.Core.h"
#include "UI.DataLink.h"
#include "UI.Editor.Properties.h"
#include "UI.ScrollBar.h"
#include "UI.Ticker.h"


enum TUITextAreaLabelMode { talmFloat, talmBorder };

// CR LF, then any CR left, become LF.
QString TextAreaToLF(const QString& AText);
// LF becomes CR LF.
QString TextAreaToCRLF(const QString& AText);
// One paragraph cut at spaces into lines no wider than AWidth where a space
// allows it; the space at each break is dropped, words are never split.
QStringList TextAreaWrapParagraph(QString AParagraph, double AWidth,
                                  const std::function<double(const QString&)>& AMeasure);

class TUITextArea : public TUIBaseComponent,
                    public IUIAccessibleText,
                    public IUIAccessibleTextLayout,
                    public IUIAccessibleTextFormat {
  Q_OBJECT
 public:
  using TNotify = std::function<void(TUITextArea*)>;

  explicit TUITextArea(QWidget* AParent = nullptr);
  ~TUITextArea() override;

  // The text with CR LF line breaks; assigning normalises them to LF.
  QString Value() const { return TextAreaToCRLF(FText); }
  void SetValue(const QString& V);
  // The text as held, LF line breaks.
  const QString& Text() const { return FText; }

  const QString& LabelText() const { return FLabel; }
  void SetLabelText(const QString& V);
  TUITextAreaLabelMode LabelMode() const { return FLabelMode; }
  void SetLabelMode(TUITextAreaLabelMode V);
  const QString& HintText() const { return FHintText; }
  void SetHintText(const QString& V);
  int MaxLength() const { return FProperties.MaxLength(); }
  void SetMaxLength(int V);
  TUIEditProperties& Properties() { return FProperties; }
  bool ShowCharCount() const { return FShowCharCount; }
  void SetShowCharCount(bool V);
  int Rows() const { return FRows; }
  void SetRows(int V);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool V);
  ::DataSource* GetDataSource() const { return FDataLink->GetDataSource(); }
  void SetDataSource(::DataSource* V);
  const QString& DataField() const { return FDataField; }
  void SetDataField(const QString& V);

  // Caret and selection, 1-based positions in Text().
  int CursorPos() const { return FCursor; }
  int SelAnchor() const { return FSelAnchor; }
  bool HasSelection() const { return FSelAnchor >= 0 && FSelAnchor != FCursor; }
  int SelStart() const { return HasSelection() ? std::min(FSelAnchor, FCursor) : FCursor; }
  int SelLength() const { return HasSelection() ? std::abs(FSelAnchor - FCursor) : 0; }
  QString SelectedText() const { return FText.mid(SelStart() - 1, SelLength()); }
  void SetCaret(int APos, bool AExtend);

  // Layout, logical units.
  const QStringList& Lines() const;
  int LineCount() const { return int(Lines().size()); }
  int FirstLine() const { return FFirstLine; }
  int VisibleRows() const;
  double LineHeight() const;
  QRectF TextRect() const;
  int CharCountReserve() const { return FShowCharCount ? 20 : 0; }
  // Wrapped line and 1-based column of the caret, and the reverse.
  void CaretLineCol(int& ALine, int& ACol) const;
  int PosOfLineCol(int ALine, int ACol) const;
  QRectF ScrollTrack() const;
  QRectF ScrollThumb() const;
  const TUIScrollBarState& ScrollBar() const { return FScrollBar; }
  bool CaretVisible() const { return FCursorVis; }
  bool LabelFloated() const { return FLabelFloated; }

  TNotify OnChange, OnFocus, OnBlur;

  // IUIAccessibleText and friends (0-based).
  QString GetAccText() override { return FText; }
  int AccCaret() override { return FCursor - 1; }
  void GetAccSelection(int& AStart, int& ALength) override;
  void SetAccSelection(int AStart, int ALength) override;
  std::vector<int> AccLineStarts() override;
  std::vector<QRectF> AccRangeRects(int AStart, int AEnd) override;
  TUIAccTextRuns AccTextRuns() override;

  void GetAccInfo(TUIAccInfo& AInfo) override;
  bool AccDoAction(TUIAccAction AAction, const QString& AValue) override;

 protected:
  void DrawComponent(QPainter& P, const QRectF& ADest, float AOpacity) override;
  void EnabledChanged() override { update(); }
  void ThemeChanged() override { update(); }
  void keyPressEvent(QKeyEvent* E) override;
  void inputMethodEvent(QInputMethodEvent* E) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery Q) const override;
  void mousePressEvent(QMouseEvent* E) override;
  void mouseMoveEvent(QMouseEvent* E) override;
  void mouseReleaseEvent(QMouseEvent* E) override;
  void wheelEvent(QWheelEvent* E) override;
  void focusInEvent(QFocusEvent* E) override;
  void focusOutEvent(QFocusEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;

 private:
  QFont TextFont() const;
  double WidthOf(const QString& S) const;
  int LineStart(int ALine) const;
  bool Scrollable() const { return LineCount() > VisibleRows(); }
  void UpdateHeight();
  void UpdateLabelFloat() { FLabelFloated = hasFocus() || !FText.isEmpty(); }
  int Snap(int APos, bool AForward) const;
  void AssignText(const QString& ALF);
  void InsertText(QString S);
  bool DeleteSelection();
  void DeleteBack();
  void DeleteForward();
  void TextChanged();
  void ScrollCaretIntoView();
  void RestartCaret();
  void MoveWordLeft(bool AExtend);
  void MoveWordRight(bool AExtend);
  void MoveLine(int ADelta, bool AExtend);
  void CopySelection();
  void CutSelection();
  void Paste();
  void SelectAll();
  double RowsHeight() const;
  ::DataField* BoundField() const;
  void LoadFromField();
  void WriteToField();

  QString FText;
  int FCursor = 1;
  int FSelAnchor = -1;
  TUIEditProperties FProperties;
  int FFirstLine = 0;
  bool FWordWrap = true;
  mutable QString FWrapText;
  mutable double FWrapWidth = -1;
  mutable double FWrapSize = 0;
  mutable QStringList FWrapLines;
  mutable bool FWrapValid = false;
  mutable QStringList FPlainLines;
  IUITickerPtr FCursorTimer;
  bool FCursorVis = false;
  TUIScrollBarState FScrollBar;
  IUITickerPtr FScrollTimer;
  int FWheelRest = 0;
  QString FLabel, FHintText;
  bool FShowCharCount = false;
  int FRows = 4;
  TUITextAreaLabelMode FLabelMode = talmFloat;
  bool FLabelFloated = false;
  std::unique_ptr<TUIDataLink> FDataLink;
  QString FDataField;
};
