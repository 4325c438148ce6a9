/*
 * Checks the multi-line edit control TUITextArea, from its wrapping rule to the painted picture.
 * Keys, clicks, wheel turns and input method events go to a shown window, and the tests then read
 * text, caret, selection and scroll position. Two conventions matter throughout: Text() separates
 * lines with LF while Value() and the bound field use CR LF, and caret positions count UTF-16
 * units from 1 whereas the accessibility calls count from 0. Calls of OnChange are counted to tell
 * user edits from assignments, reloads and mere caret moves.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>
#include <QWheelEvent>

#include "TestSupport.h"
#include "UI.TextArea.h"
#include "UI.Theme.h"

namespace {

// A window with a text area and a second control to move the focus to.
struct FormTextArea {
  // The window has to be shown and active before setFocus, or the area would not get the keyboard
  // focus the tests rely on. A failure is noted with EXPECT because ASSERT returns from the
  // function, which gtest does not allow in a constructor.
  FormTextArea() {
    Window.resize(420, 320);
    Area = new TUITextArea(&Window);
    Area->move(10, 10);
    Area->resize(300, Area->height());
    Other = new TUITextArea(&Window);
    Other->move(10, 180);
    Window.show();
    Window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
    Area->setFocus();
  }
  // Pending events are processed so that the effects of losing the focus are complete before the
  // caller checks them.
  void Leave() {
    Other->setFocus();
    QApplication::processEvents();
  }
  // Owns both areas as its children, so they go with it and the pointers below need no delete.
  QWidget Window;
  TUITextArea* Area;
  TUITextArea* Other;
};

// A wheel turn as the platform delivers it; returns whether the area took it.
bool WheelTextArea(QWidget* W, int ADelta) {
  const QPointF Pos(W->width() / 2.0, W->height() / 2.0);
  // Only the angle delta is filled. In Qt 120 stands for one notch of a common wheel, and a
  // negative value scrolls towards the end of the text.
  QWheelEvent E(Pos, W->mapToGlobal(Pos), QPoint(), QPoint(0, ADelta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  // sendEvent delivers at once, so the accepted flag already holds the answer when it is read.
  QApplication::sendEvent(W, &E);
  return E.isAccepted();
}

// Lines "l00" .. "l<n-1>" separated by LF.
QString NumberedLines(int n) {
  QStringList L;
  for (int i = 0; i < n; ++i) L << QStringLiteral("l%1").arg(i, 2, 10, QLatin1Char('0'));
  return L.join(u'\n');
}

// Turns UTF-8 into UTF-16, where a character of four UTF-8 bytes takes two units and thus two
// caret positions.
QString Surrogates(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

TEST(TextArea, WrapsParagraphsAtSpaces) {
  // Each character is 10 wide, so a width of 50 holds five of them and the expected breaks can be
  // counted by hand.
  const auto W = [](const QString& s) { return 10.0 * s.size(); };
  struct Case {
    const char* text;
    double width;
    QStringList lines;
  };
  // At 70 seven characters of "aa bb cc dd" fit, "aa bb c", so the break falls on the second
  // space. At 25 "aa  bb" loses the first of its two spaces and leaves " bb", which is 30 wide and
  // still too wide, but its only space is a leading one.
  const Case cases[] = {
      {"", 50, {""}},
      {"abc", 50, {"abc"}},
      {"aaa bbb", 50, {"aaa", "bbb"}},                          // the break's space is dropped
      {"aa bb cc dd", 70, {"aa bb", "cc dd"}},                  // the last space that still fits
      {"abcdefghij", 50, {"abcdefghij"}},                       // a wide word is never split
      {"abcdefgh xy", 50, {"abcdefgh", "xy"}},                  // too wide before the first space: break there
      {"aa  bb", 25, {"aa", " bb"}},                            // only one space goes
      {" aaaaaa", 30, {" aaaaaa"}},                             // a leading space is no break
      {"aaa bbb", 0, {"aaa bbb"}},                              // no width: no wrapping
  };
  for (const Case& c : cases) EXPECT_EQ(TextAreaWrapParagraph(c.text, c.width, W), c.lines) << c.text;

  // CR LF has to become one line break, not two, while a lone CR still counts as one.
  EXPECT_EQ(TextAreaToLF("a\r\nb\rc\nd"), "a\nb\nc\nd");
  EXPECT_EQ(TextAreaToCRLF("a\nb\n"), "a\r\nb\r\n");
}

TEST(TextArea, TypingLineBreaksAndValueExchange) {
  FormTextArea F;
  TUITextArea* A = F.Area;
  // Started at -1 so that a call that sets nothing would fail the checks. The line counts from 0,
  // the column from 1.
  int L = -1, C = -1;
  A->CaretLineCol(L, C);
  EXPECT_EQ(A->LineCount(), 1);
  EXPECT_EQ(L, 0);
  EXPECT_EQ(C, 1);
  int Changes = 0;
  A->OnChange = [&](TUITextArea*) { ++Changes; };
  QTest::keyClicks(A, "ab");
  QTest::keyClick(A, Qt::Key_Return);
  QTest::keyClicks(A, "c d");
  EXPECT_EQ(A->Text(), "ab\nc d");
  EXPECT_EQ(A->Value(), "ab\r\nc d");
  // Two letters, the line break, then c, the space and d: six keys, six calls.
  EXPECT_EQ(Changes, 6);
  QTest::keyClick(A, Qt::Key_Tab);  // focus moves on, nothing typed
  EXPECT_EQ(A->Text(), "ab\nc d");

  A->SetValue("a\r\nb\rc");
  EXPECT_EQ(A->Text(), "a\nb\nc");
  EXPECT_EQ(A->Value(), "a\r\nb\r\nc");
  // Five characters with LF breaks, so the position after the last one is 6.
  EXPECT_EQ(A->CursorPos(), 6) << "an assignment puts the caret at the end";
  EXPECT_EQ(Changes, 6) << "an assignment is not an edit";

  // Composed text from the input method, and the label float.
  A->SetValue("");
  A->SetLabelText("Laudo");
  // The area is empty and now has no focus either, so nothing keeps the label up; the focus alone
  // then raises it.
  F.Leave();
  EXPECT_FALSE(A->LabelFloated());
  A->setFocus();
  EXPECT_TRUE(A->LabelFloated());
  // Text from an input method arrives as a commit string and not as key presses, so it takes its
  // own way into the area.
  QInputMethodEvent E;
  E.setCommitString(QString::fromUtf8("ação"));
  QApplication::sendEvent(A, &E);
  EXPECT_EQ(A->Text(), QString::fromUtf8("ação"));
  EXPECT_TRUE(A->testAttribute(Qt::WA_InputMethodEnabled));
}

TEST(TextArea, CaretMovesByKeys) {
  FormTextArea F;
  TUITextArea* A = F.Area;
  // Long enough to wrap at a space in a 300 wide area.
  const QString Long = QStringLiteral("primeira linha bem comprida que quebra aqui no meio");
  struct Case {
    const char* name;
    QString text;
    // Counted from 1: position 1 is before the first character, length + 1 after the last.
    int caret;
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    // The position after the keys. -2 is no position but marks the case whose answer depends on
    // the font; the loop handles it apart.
    int expect;
    // -1 means there is no selection.
    int anchor;
  };
  const Qt::KeyboardModifiers No = Qt::NoModifier, Ctl = Qt::ControlModifier, Sh = Qt::ShiftModifier;
  // In "abcd\nxy\nabcd" position 12 is column 4 of the last line. One Up meets the shorter line
  // and stops at its end, 8; the next lands on 3, because column 3 is now kept and not the
  // original 4. In "ab, cd" two Ctrl+Right reach the end at 7, so the comma is no stop of its own.
  const Case cases[] = {
      {"ctrl+left before the last word", "ab x", 5, {{Qt::Key_Left, Ctl}}, 4, -1},
      {"ctrl+left twice", "ab x", 5, {{Qt::Key_Left, Ctl}, {Qt::Key_Left, Ctl}}, 1, -1},
      {"ctrl+right over punctuation", "ab, cd", 1, {{Qt::Key_Right, Ctl}, {Qt::Key_Right, Ctl}}, 7, -1},
      {"up keeps the column", "abcd\nxy\nabcd", 12, {{Qt::Key_Up, No}}, 8, -1},
      {"up then up keeps the clamped column", "abcd\nxy\nabcd", 12, {{Qt::Key_Up, No}, {Qt::Key_Up, No}}, 3, -1},
      {"up on the first line stays", "abcd\nxy", 3, {{Qt::Key_Up, No}}, 3, -1},
      {"down with shift selects", "abcd\nxyz", 2, {{Qt::Key_Down, Sh}}, 7, 2},
      {"home and end of the line", "abcd\nxyz", 7, {{Qt::Key_Home, No}}, 6, -1},
      {"end of the line", "abcd\nxyz", 2, {{Qt::Key_End, No}}, 5, -1},
      {"ctrl+home", "abcd\nxyz", 7, {{Qt::Key_Home, Ctl}}, 1, -1},
      {"ctrl+end", "abcd\nxyz", 2, {{Qt::Key_End, Ctl}}, 9, -1},
      {"left with a selection goes to its start", "abcd", 2, {{Qt::Key_Right, Sh}, {Qt::Key_Right, Sh}, {Qt::Key_Left, No}}, 2, -1},
      {"right with a selection goes to its end", "abcd", 4, {{Qt::Key_Left, Sh}, {Qt::Key_Left, Sh}, {Qt::Key_Right, No}}, 4, -1},
      {"left steps over a surrogate pair", Surrogates("a\xF0\x9F\x98\x80"), 4, {{Qt::Key_Left, No}}, 2, -1},
      {"right steps over a surrogate pair", Surrogates("\xF0\x9F\x98\x80z"), 1, {{Qt::Key_Right, No}}, 3, -1},
      {"end of a wrapped line", Long, 1, {{Qt::Key_End, No}}, -2, -1},
  };
  for (const Case& c : cases) {
    A->SetValue(c.text);
    // Placing the caret without extending leaves no selection over from the case before.
    A->SetCaret(c.caret, false);
    for (const auto& [k, m] : c.keys) QTest::keyClick(A, k, m);
    if (c.expect == -2) {
      ASSERT_GE(A->LineCount(), 2) << c.name;
      // End stops after the last character of the first visible line, in front of the space
      // dropped at the wrap.
      EXPECT_EQ(A->CursorPos(), A->Lines().at(0).size() + 1) << c.name;
      // Down has to reach the second visible line although both lines belong to one paragraph.
      QTest::keyClick(A, Qt::Key_Down);
      int L = 0, C = 0;
      A->CaretLineCol(L, C);
      EXPECT_EQ(L, 1) << c.name;
      continue;
    }
    EXPECT_EQ(A->CursorPos(), c.expect) << c.name;
    EXPECT_EQ(A->SelAnchor(), c.anchor) << c.name;
  }
}

TEST(TextArea, EditingKeepsSurrogatePairsAndCaretMovesAreNotChanges) {
  FormTextArea F;
  TUITextArea* A = F.Area;
  DataSet D({"laudo"});
  D.AppendRecord({"linha 1\r\nlinha 2"});
  D.Open();
  DataSource Src;
  Src.SetDataSet(&D);
  A->SetDataSource(&Src);
  A->SetDataField("laudo");
  // With immediate post an edit is written and posted at once, so the data set is back in Browse
  // after it.
  A->Properties().SetImmediatePost(true);
  EXPECT_EQ(A->Text(), "linha 1\nlinha 2") << "the field's CR LF is stored as LF";
  int Changes = 0;
  A->OnChange = [&](TUITextArea*) { ++Changes; };

  // Pure caret and selection moves, by keyboard and by mouse.
  QTest::keyClick(A, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(A, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(A->SelectedText(), "linha 1\n");
  EXPECT_EQ(Changes, 0);
  EXPECT_EQ(D.State(), DataSetState::Browse) << "a caret move does not put the record into editing";
  QTest::keyClick(A, Qt::Key_Backspace, Qt::NoModifier);
  EXPECT_EQ(A->Text(), "linha 2");
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(D.PostCount(), 1) << "each edit writes and posts";
  const int Before = Changes;
  // The click may move the caret but must not count as a change; End then brings the caret to a
  // known place.
  QTest::mouseClick(A, Qt::LeftButton, {}, A->TextRect().center().toPoint());
  QTest::keyClick(A, Qt::Key_End);
  QTest::keyClick(A, Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(A, Qt::Key_Delete, Qt::NoModifier);  // with a selection: an edit
  QTest::keyClick(A, Qt::Key_Delete, Qt::NoModifier);  // at the end: nothing
  QTest::keyClick(A, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(A, Qt::Key_Backspace, Qt::NoModifier);  // at the start: nothing
  // Of the keys above only the Delete with a selection changes the text.
  EXPECT_EQ(Changes, Before + 1);
  EXPECT_EQ(D.State(), DataSetState::Browse);

  // Our own write coming back through the field does not move the caret.
  A->SetValue("");
  QTest::keyClicks(A, "ab");
  QTest::keyClick(A, Qt::Key_Return);
  QTest::keyClicks(A, "cd");
  QTest::keyClick(A, Qt::Key_Left);
  QTest::keyClicks(A, "X");
  EXPECT_EQ(A->Text(), "ab\ncXd");
  EXPECT_EQ(D.FieldByName("laudo")->AsString(), "ab\r\ncXd") << "written back with CR LF";
  // Position 6 is right after the X. Loading the field's text back like an assignment would have
  // put the caret at the end, 7.
  EXPECT_EQ(A->CursorPos(), 6);

  // Emoji: one Backspace or Delete removes the whole pair, typed pairs stay whole.
  const QString Smile = Surrogates("\xF0\x9F\x98\x80");
  A->SetValue("a" + Smile + "b");
  // The letter and the two units of the pair come to three, so position 4 is just behind the pair.
  A->SetCaret(4, false);
  QTest::keyClick(A, Qt::Key_Backspace);
  EXPECT_EQ(A->Text(), "ab");
  A->SetValue(Smile + "b");
  A->SetCaret(1, false);
  QTest::keyClick(A, Qt::Key_Delete);
  EXPECT_EQ(A->Text(), "b");
  A->SetValue(Smile);
  // Position 2 lies between the two halves, so the caret goes to the front of the pair instead.
  A->SetCaret(2, false);
  EXPECT_EQ(A->CursorPos(), 1) << "the caret never sits inside a pair";
  QInputMethodEvent Ime;
  // Half a pair, then x, then NUL: only the x is inserted, in front of the whole pair, where the
  // caret stands.
  Ime.setCommitString(QString(QChar(0xD83D)) + "x" + QChar(0));
  QApplication::sendEvent(A, &Ime);
  EXPECT_EQ(A->Text(), "x" + Smile) << "a lone surrogate and NUL never get in";

  // A field change from elsewhere reloads the text without OnChange.
  const int Now = Changes;
  // The field is written directly here, past the area, so the change reaches the area only through
  // its data source.
  D.Edit();
  D.FieldByName("laudo")->SetAsString("outro\rtexto");
  EXPECT_EQ(A->Text(), "outro\ntexto");
  EXPECT_EQ(Changes, Now);
  D.Cancel();
}

TEST(TextArea, SelectionClipboardAndMaxLength) {
  FormTextArea F;
  TUITextArea* A = F.Area;
  QTest::keyClicks(A, "um");
  QTest::keyClick(A, Qt::Key_Return);
  QTest::keyClicks(A, "dois");
  QTest::keyClick(A, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(A->SelectedText(), "um\ndois");
  QTest::keyClick(A, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "um\ndois");
  QTest::keyClick(A, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "um\ndois") << "cut and copy give the same line breaks";
  EXPECT_EQ(A->Text(), "");
  // Mixed line breaks from elsewhere are brought to LF on the way in.
  QGuiApplication::clipboard()->setText("x\r\ny\rz");
  QTest::keyClick(A, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(A->Text(), "x\ny\nz");

  QTest::keyClick(A, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(A->Text(), "x\ny\nz") << "the area keeps no undo history";

  // MaxLength refuses the whole insertion; a replaced selection is still gone.
  struct Case {
    const char* name;
    std::function<void(TUITextArea*)> act;
    QString expect;
  };
  // A line break takes one place like any character, so Return is refused in a full area too.
  const Case cases[] = {
      {"typing", [](TUITextArea* T) { QTest::keyClicks(T, "k"); }, "0123456789"},
      {"enter counts", [](TUITextArea* T) { QTest::keyClick(T, Qt::Key_Return); }, "0123456789"},
      {"paste", [](TUITextArea* T) {
         QGuiApplication::clipboard()->setText("zz");
         QTest::keyClick(T, Qt::Key_V, Qt::ControlModifier);
       }, "0123456789"},
      {"paste over a selection", [](TUITextArea* T) {
         QGuiApplication::clipboard()->setText("abc");
         // Positions 9 to 11 select "89". Without them 8 characters are left, and "abc" would make
         // 11, over the limit of 10. None of it goes in, not even the two characters that would
         // fit.
         T->SetCaret(9, false);
         T->SetCaret(11, true);
         QTest::keyClick(T, Qt::Key_V, Qt::ControlModifier);
       }, "01234567"},
  };
  for (const Case& c : cases) {
    // One area serves all the cases, so text, limit and counter are set again for each.
    TUITextArea* B = F.Other;
    B->setFocus();
    B->SetMaxLength(10);
    B->SetValue("0123456789");
    int Changes = 0;
    B->OnChange = [&](TUITextArea*) { ++Changes; };
    c.act(B);
    EXPECT_EQ(B->Text(), c.expect) << c.name;
    // A refused insertion leaves ten characters and reports nothing. Where a selection was
    // removed, that removal is the one change.
    EXPECT_EQ(Changes, B->Text().size() == 10 ? 0 : 1) << c.name;
  }
}

TEST(TextArea, ScrollsByWheelAndFollowsTheCaret) {
  QWidget Outer;
  Outer.resize(420, 320);
  int OuterWheels = 0;
  // Watches the parent: a wheel turn the area did not accept would be passed up to it and counted.
  // Returning false lets the event go on as usual.
  struct Catcher : QObject {
    int* Count;
    bool eventFilter(QObject*, QEvent* E) override {
      if (E->type() == QEvent::Wheel) ++*Count;
      return false;
    }
  } Catch;
  Catch.Count = &OuterWheels;
  Outer.installEventFilter(&Catch);
  auto* A = new TUITextArea(&Outer);
  A->move(10, 10);
  Outer.show();
  Outer.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Outer));
  const int V = A->VisibleRows();

  A->SetValue("a\nb");
  EXPECT_TRUE(WheelTextArea(A, -120));
  EXPECT_EQ(A->FirstLine(), 0) << "fewer lines than rows: nothing scrolls";
  EXPECT_EQ(OuterWheels, 0) << "the turn is the area's, even when it cannot scroll";

  A->SetValue(NumberedLines(20));
  EXPECT_EQ(A->LineCount(), 20);
  struct Step {
    int delta;
    int first;
  };
  // One notch scrolls three lines. Smaller turns add up: -40 three times moves 9 to 12. The -30
  // after that is dropped when the direction changes, since 60 and 60 then make a full notch and
  // give 9; with it kept, only 90 would be reached. The long turns stop at the last page, 20 - V,
  // and at 0.
  const Step steps[] = {{-120, 3},  {-120, 6},  {120, 3},   {-240, 9},   {-40, 9},  {-40, 9}, {-40, 12},
                        {-30, 12},  {60, 12},   {60, 9},    {-1200, 20 - V}, {1200, 0}};
  for (const Step& s : steps) {
    WheelTextArea(A, s.delta);
    EXPECT_EQ(A->FirstLine(), s.first) << s.delta;
  }
  EXPECT_EQ(A->ScrollBar().Opacity, 180) << "the bar shows on wheel turns";

  // Keyboard moves out of view bring the caret back into view.
  A->setFocus();
  // The wheel left the view at the top while the caret stayed at the end, so the key has to scroll
  // even though the caret is already there.
  QTest::keyClick(A, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(A->FirstLine(), 20 - V);
  QTest::keyClick(A, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(A->FirstLine(), 0);
  for (int i = 0; i < V; ++i) QTest::keyClick(A, Qt::Key_Down);
  EXPECT_EQ(A->FirstLine(), 1);
  WheelTextArea(A, -1200);
  // The caret is still on line V, above a view that starts at 20 - V. The view goes back just far
  // enough to make that line its first row.
  QTest::keyClicks(A, "x");
  EXPECT_EQ(A->FirstLine(), V) << "typing scrolls back to the caret";
  A->SetValue("");
  // V + 2 line breaks make V + 3 lines; the last one is the bottom row when the first visible line
  // is 3.
  for (int i = 0; i < V + 2; ++i) QTest::keyClick(A, Qt::Key_Return);
  EXPECT_EQ(A->FirstLine(), 3);

  // The scroll bar: track clicks page by V lines, the thumb drags.
  A->SetValue(NumberedLines(40));
  // Four notches in one event scroll 4 * 3 = 12 lines.
  WheelTextArea(A, -120 * 4);
  EXPECT_EQ(A->FirstLine(), 12);
  const QRectF Thumb = A->ScrollThumb();
  const int X = A->width() - 6;
  // Two pixels above the thumb is track, so the view goes back one page. The click near the
  // bottom, below the thumb, brings it forward again.
  QTest::mouseClick(A, Qt::LeftButton, {}, QPoint(X, int(Thumb.top()) - 2));
  EXPECT_EQ(A->FirstLine(), 12 - V);
  QTest::mouseClick(A, Qt::LeftButton, {}, QPoint(X, A->height() - 12));
  EXPECT_EQ(A->FirstLine(), 12);
  // Paging has moved the thumb, so its place is read again before it is pressed.
  const QRectF T2 = A->ScrollThumb();
  QTest::mousePress(A, Qt::LeftButton, {}, T2.center().toPoint());
  // Built by hand so that the move reports the left button as held, which marks it as a drag.
  QMouseEvent Move(QEvent::MouseMove, QPointF(X, T2.center().y() + 200), A->mapToGlobal(QPointF(X, T2.center().y() + 200)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(A, &Move);
  EXPECT_EQ(A->FirstLine(), 40 - V) << "dragging past the end stops at the last page";
  QTest::mouseRelease(A, Qt::LeftButton, {}, QPoint(X, int(T2.center().y()) + 200));
  EXPECT_FALSE(A->ScrollBar().Dragging);
}

TEST(TextArea, GeometryWrapCacheAndClicks) {
  FormTextArea F;
  TUITextArea* A = F.Area;
  A->resize(240, A->height());
  // Every row asked for is shown whole, whatever the theme's font size.
  for (bool Count : {false, true}) {
    A->SetShowCharCount(Count);
    for (int R : {1, 4, 9}) {
      A->SetRows(R);
      // A row takes at least 22, with 34 around the rows and 20 for the counter: four rows with
      // the counter need 88 + 34 + 20 = 142. It is a lower bound, since a larger font needs more.
      EXPECT_GE(A->height(), R * 22 + 34 + (Count ? 20 : 0));
      EXPECT_EQ(A->VisibleRows(), R) << R << " rows, count " << Count;
    }
  }
  // An area needs a line to type on, so zero rows are raised to 1.
  A->SetRows(0);
  EXPECT_EQ(A->Rows(), 1);
  A->SetRows(6);
  // The text keeps 12 from the left edge, 10 from the right, 26 from the top and 2 from the
  // bottom.
  EXPECT_EQ(A->TextRect(), QRectF(QPointF(12, 26), QPointF(240 - 22, A->height() - 28)));

  // Wrapping follows the width; without word wrap the paragraphs are the lines.
  A->SetValue("uma frase comprida o bastante para quebrar em mais de uma linha");
  // The exact count depends on the font, so it is remembered and compared after the width has gone
  // out and back.
  const int Narrow = A->LineCount();
  EXPECT_GT(Narrow, 1);
  // The space at a break belongs to neither line, so with single spaces in the text no line begins
  // with one.
  for (const QString& L : A->Lines()) EXPECT_FALSE(L.startsWith(' '));
  A->resize(900, A->height());
  EXPECT_EQ(A->LineCount(), 1) << "the cache follows the width";
  A->resize(240, A->height());
  EXPECT_EQ(A->LineCount(), Narrow);
  EXPECT_FALSE(A->AccLineStarts().empty());
  A->SetWordWrap(false);
  EXPECT_EQ(A->LineCount(), 1);
  // Line starts are reported while word wrap is on and left empty without it.
  EXPECT_TRUE(A->AccLineStarts().empty());
  A->SetWordWrap(true);

  // A click puts the caret on the clicked line; Shift extends.
  A->SetValue("abc\ndefgh\nij");
  const QRectF T = A->TextRect();
  const double LH = A->LineHeight();
  // The middle of the second row, one pixel in: three letters and an LF come before it, so the
  // caret goes to 5.
  QTest::mouseClick(A, Qt::LeftButton, {}, QPoint(int(T.left()) + 1, int(T.top() + LH * 1.5)));
  EXPECT_EQ(A->CursorPos(), 5);
  // Right of the short third line the caret goes to its end, after 12 characters, so to 13. The
  // selection starts where the first click put the caret.
  QTest::mouseClick(A, Qt::LeftButton, Qt::ShiftModifier, QPoint(int(T.right()) - 2, int(T.top() + LH * 2.5)));
  EXPECT_EQ(A->CursorPos(), 13);
  EXPECT_EQ(A->SelectedText(), "defgh\nij");
  F.Leave();
  EXPECT_FALSE(A->HasSelection()) << "leaving drops the selection";
}

TEST(TextArea, AccessibilityAnswers) {
  FormTextArea F;
  TUITextArea* A = F.Area;
  A->SetLabelText("Laudo técnico");
  A->SetHintText("Descreva o serviço");
  A->SetValue("ab\ncd");
  TUIAccInfo I;
  A->GetAccInfo(I);
  EXPECT_EQ(I.Role, TUIAccRole::arEdit);
  EXPECT_EQ(I.Name, "Laudo técnico");
  EXPECT_EQ(I.HelpText, "Descreva o serviço");
  EXPECT_EQ(I.Value, "ab\r\ncd");
  EXPECT_TRUE(I.Actions.Has(TUIAccAction::aaSetValue));
  EXPECT_EQ(A->GetAccText(), "ab\ncd");
  // Offsets from 0 into the LF text: two letters and one LF put the second line at 3. In the CR LF
  // form of the value it would be 4.
  EXPECT_EQ(A->AccLineStarts(), (std::vector<int>{0, 3}));
  QAccessibleInterface* Iface = QAccessible::queryAccessibleInterface(A);
  ASSERT_NE(Iface, nullptr);
  EXPECT_TRUE(Iface->state().multiLine && Iface->state().editable);

  EXPECT_TRUE(A->AccDoAction(TUIAccAction::aaSetValue, "x\r\ny"));
  EXPECT_EQ(A->Text(), "x\ny");
  // Takes a start and a length: 0 and 3 cover x, LF and y and leave the caret at offset 3.
  A->SetAccSelection(0, 3);
  int S = -1, L = -1;
  A->GetAccSelection(S, L);
  EXPECT_EQ(S, 0);
  EXPECT_EQ(L, 3);
  EXPECT_EQ(A->AccCaret(), 3);
  // A length of 0 places the caret without selecting.
  A->SetAccSelection(1, 0);
  A->GetAccSelection(S, L);
  EXPECT_EQ(S, 1);
  EXPECT_EQ(L, 0);

  // One rect per visible line the range touches, on the line's row.
  const std::vector<QRectF> R = A->AccRangeRects(0, 3);
  ASSERT_EQ(R.size(), 2u);
  EXPECT_DOUBLE_EQ(R[0].left(), A->TextRect().left());
  EXPECT_DOUBLE_EQ(R[1].top() - R[0].top(), A->LineHeight());
  EXPECT_TRUE(A->AccRangeRects(1, 2).empty()) << "the LF itself has no rect";
  EXPECT_EQ(A->AccTextRuns().size(), 1u);
  EXPECT_EQ(A->AccTextRuns()[0].Length, 3);

  // A disabled area refuses a new value, says so with false and keeps its text.
  A->SetDisabled(true);
  EXPECT_FALSE(A->AccDoAction(TUIAccAction::aaSetValue, "z"));
  EXPECT_EQ(A->Text(), "x\ny");
}

TEST(TextArea, RendersLightAndDark) {
  for (TUIThemeMode Mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    TUIThemeEngine::Current()->SetMode(Mode);
    QWidget Host;
    Host.resize(600, 200);
    QPalette Pal;
    Pal.setColor(QPalette::Window, Mode == TUIThemeMode::tmDark ? QColor(30, 30, 34) : QColor(240, 240, 244));
    Host.setPalette(Pal);
    Host.setAutoFillBackground(true);
    auto* A = new TUITextArea(&Host);
    // Only place and width are chosen here; the height stays the one the area has from its rows.
    A->setGeometry(10, 10, 280, A->height());
    A->SetLabelText("Laudo técnico");
    A->SetShowCharCount(true);
    A->SetMaxLength(500);
    // The second paragraph is too long for the width and wraps, so there is more text than fits
    // and the scroll bar has something to show.
    A->SetValue(QStringLiteral("Equipamento chegou sem fonte.\nTroca do capacitor C12 e limpeza geral da placa, "
                               "teste de 2 horas sem falhas.\nLinha 3\nLinha 4\nLinha 5"));
    auto* B = new TUITextArea(&Host);
    B->setGeometry(310, 10, 280, B->height());
    B->SetLabelText("Observações");
    B->SetLabelMode(talmBorder);
    B->SetHintText("Nada a observar");
    Host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Host));
    A->setFocus();
    WheelTextArea(A, -120);
    // The start is searched for in the LF text, and 7 is the length of "Linha 3".
    A->SetAccSelection(int(A->Text().indexOf("Linha 3")), 7);
    const QImage Shot = Host.grab().toImage();
    Shot.save(TestOutputDir(QStringLiteral("controls")) +
              (Mode == TUIThemeMode::tmDark ? QStringLiteral("/textarea-dark.png") : QStringLiteral("/textarea-light.png")));
    const QRectF TR = A->TextRect();
    // Text is drawn inside the text rect; the area behind it is the theme's background.
    const QColor Bg = QColor::fromRgba(A->Tokens().Color.BG);
    // The rect is in the area's coordinates and the picture in the window's, hence the added x()
    // and y(). Whatever differs from the background counts as ink, the selection included.
    int Ink = 0;
    for (int y = int(TR.top()); y < int(TR.bottom()); ++y)
      for (int x = int(TR.left()); x < int(TR.right()); ++x)
        if (Shot.pixelColor(A->x() + x, A->y() + y) != Bg) ++Ink;
    EXPECT_GT(Ink, 200) << int(Mode);
    // The scroll bar shows after the wheel turn, right of the text.
    const QRectF Thumb = A->ScrollThumb();
    EXPECT_FALSE(Thumb.isEmpty());
    EXPECT_NE(Shot.pixelColor(A->x() + int(Thumb.center().x()), A->y() + int(Thumb.center().y())), Bg) << int(Mode);
    // The hint shows in the empty area's first row.
    int HintInk = 0;
    const QRectF BT = B->TextRect();
    const QColor BBg = QColor::fromRgba(B->Tokens().Color.BG);
    // One row of pixels through the middle of the first line is enough to cross the letters of the
    // hint.
    for (int x = int(BT.left()); x < int(BT.left()) + 80; ++x)
      if (Shot.pixelColor(B->x() + x, B->y() + int(BT.top() + B->LineHeight() / 2)) != BBg) ++HintInk;
    EXPECT_GT(HintInk, 3) << int(Mode);
  }
  // The theme engine is shared, so the dark mode of the last pass must not stay on.
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}
