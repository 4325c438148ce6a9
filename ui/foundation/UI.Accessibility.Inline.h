#pragma once
// A text box that its owner draws and keeps the keys for (a table's cell
// editor, a select's search box), spoken for to assistive technology as an
// editable text of its own: an element over the box, drawing nothing, that
// reads the owner's state and tells a screen reader what changed.
#include <QString>
#include <QWidget>
#include <functional>

#include "UI.Accessibility.h"

struct TUIAccInlineState {
  QString Name;  // what the box edits (a column, a select's label)
  QString Text;
  int Caret = 0;
  QString Error;  // why what was typed is refused
  bool Focused = false;  // the keyboard is in the box
};

class TUIAccInlineText : public QWidget, public IUIAccessible, public IUIAccessibleText {
 public:
  explicit TUIAccInlineText(QWidget* AOwner);

  std::function<TUIAccInlineState()> Read;
  // A screen reader types (the whole new text) or moves the caret; false
  // (or unset) refuses.
  std::function<bool(const QString& AText)> OnSetText;
  std::function<void(int APos)> OnSetCaret;

  // The box is open over ARect of the owner (empty: where it was). Shown the
  // first time, it tells the focus when the keyboard is in it; later it tells
  // what changed since the last call: the focus coming back, text, caret, error.
  void Open(const QRect& ARect);
  // The box closed; answers whether it was open.
  bool Close();

  void GetAccInfo(TUIAccInfo& AInfo) override;
  bool AccDoAction(TUIAccAction AAction, const QString& AValue) override;
  int AccItemCount() override { return 0; }
  void GetAccItemInfo(int, TUIAccInfo&) override {}
  bool AccItemDoAction(int, TUIAccAction, const QString&) override { return false; }

  QString GetAccText() override { return Now().Text; }
  int AccCaret() override { return Now().Caret; }
  // A caret and no selection.
  void GetAccSelection(int& AStart, int& ALength) override {
    AStart = Now().Caret;
    ALength = 0;
  }
  void SetAccSelection(int AStart, int ALength) override;

 private:
  TUIAccInlineState Now() const { return Read ? Read() : TUIAccInlineState(); }
  TUIAccInlineState FSaid;  // what the reader was last told
};
