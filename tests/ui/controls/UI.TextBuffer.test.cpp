/*
 * Checks a one-line text buffer's caret moves, selection, editing and clipboard work through its
 * public calls. Most behaviour sits in a table: a helper builds a buffer in the row's starting
 * state and attaches a counting handler last, then the row's operation runs and text, caret,
 * anchor and notifications are compared. The remaining tests cover sequences that one row can't
 * show, such as comparing text between notifications, clipboard traffic, and anchors or surrogate
 * halves left over by an earlier step. Positions are 1-based and count UTF-16 units, so the end of
 * "abc" is 4.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "UI.TextBuffer.h"

namespace {

using Op = std::function<void(TUITextBuffer&)>;

// One row: a starting state, one operation and the state wanted after it. The caret stands before
// the unit it numbers, and an anchor of -1 means no selection. A maxLen of 0 sets no limit, as the
// replace selection row shows by inserting with it.
struct Case {
  const char* name;
  QString text;
  int caret;   // 0: leave at the end
  int anchor;  // -1: none
  int maxLen;
  Op op;
  QString wantText;
  int wantCaret;
  int wantAnchor;
  int wantNotifies;
  bool wantTextChanged;
};

// Builds the row's buffer in an order that matters: text first, then caret and selection, which
// need text to land in. Notifies is captured by reference, so the caller's counter must outlive
// the returned buffer.
TUITextBuffer Make(const Case& c, int& Notifies) {
  TUITextBuffer B;
  B.SetText(c.text);
  B.SetMaxLength(c.maxLen);
  if (c.caret > 0) B.SetCursorPos(c.caret, false);
  if (c.anchor >= 0) B.SelectRange(std::min(c.anchor, c.caret), std::abs(c.anchor - c.caret));
  if (c.anchor >= 0 && c.anchor > c.caret) {
    // SelectRange leaves the caret at the far end; put it back where the case says.
    B.SetCursorPos(c.anchor, false);
    // Extending from the plain move above makes that position the anchor. For caret 3 and anchor
    // 5, the caret goes to 5 without a selection, then back to 3 with 5 held.
    B.SetCursorPos(c.caret, true);
  }
  // Attached last, so the setup calls above don't count towards wantNotifies.
  B.OnChanged = [&Notifies](TUITextBuffer*) { ++Notifies; };
  return B;
}

// Takes two positions: in "a" + Emoji + "b" the pair fills 2 and 3, b is at 4 and the end is 5.
// Position 3 is inside the pair and must never hold the caret.
const QString Emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one pair of surrogates

}  // namespace

TEST(TextBuffer, OperationTable) {
  const QString E = Emoji;
  // Moves notify even when the caret stays put, while a deletion or insertion that does nothing
  // stays silent. A refused insertion still removes the selection first: "abcde" loses "bc", and
  // "ade" plus "xyz" would be 6 units against a limit of 5, so "ade" remains with one
  // notification. A word move right stops at the end of the word, not at the start of the next. In
  // the row where a range snaps out of a pair, start 3 becomes 2 and the length of 2 counts from
  // there, giving caret 4.
  const Case cases[] = {
      // Empty text: nothing moves, nothing is deleted.
      {"left on empty", "", 1, -1, 0, [](auto& b) { b.MoveLeft(false); }, "", 1, -1, 1, false},
      {"right on empty", "", 1, -1, 0, [](auto& b) { b.MoveRight(false); }, "", 1, -1, 1, false},
      {"back on empty", "", 1, -1, 0, [](auto& b) { b.DeleteBack(); }, "", 1, -1, 0, false},
      {"forward on empty", "", 1, -1, 0, [](auto& b) { b.DeleteForward(); }, "", 1, -1, 0, false},
      {"select all on empty", "", 1, -1, 0, [](auto& b) { b.SelectAll(); }, "", 1, -1, 1, false},
      // Control characters are ignored.
      {"tab ignored", "ab", 3, -1, 0, [](auto& b) { b.InsertChar(QChar(9)); }, "ab", 3, -1, 0, false},
      {"cr ignored", "ab", 3, -1, 0, [](auto& b) { b.InsertChar(QChar(13)); }, "ab", 3, -1, 0, false},
      // MaxLength refuses the whole insertion.
      {"over max", "abcd", 5, -1, 5, [](auto& b) { b.InsertText("ef"); }, "abcd", 5, -1, 0, false},
      {"up to max", "abcd", 5, -1, 5, [](auto& b) { b.InsertText("e"); }, "abcde", 6, -1, 1, true},
      {"refused after removing selection", "abcde", 4, 2, 5, [](auto& b) { b.InsertText("xyz"); }, "ade", 2, -1, 1,
       true},
      {"replace selection", "abcdef", 5, 3, 0, [](auto& b) { b.ReplaceSelection("X"); }, "abXef", 4, -1, 1, true},
      // Word moves.
      {"word left from end", "abc def", 8, -1, 0, [](auto& b) { b.MoveWordLeft(false); }, "abc def", 5, -1, 1, false},
      {"word left twice", "abc def", 8, -1, 0, [](auto& b) { b.MoveWordLeft(false); b.MoveWordLeft(false); },
       "abc def", 1, -1, 2, false},
      {"word left single letter", "ab x", 5, -1, 0, [](auto& b) { b.MoveWordLeft(false); }, "ab x", 4, -1, 1, false},
      {"word left inside word", "abc def", 6, -1, 0, [](auto& b) { b.MoveWordLeft(false); }, "abc def", 5, -1, 1,
       false},
      {"word right", "abc def", 1, -1, 0, [](auto& b) { b.MoveWordRight(false); }, "abc def", 4, -1, 1, false},
      {"word right twice", "abc def", 1, -1, 0, [](auto& b) { b.MoveWordRight(false); b.MoveWordRight(false); },
       "abc def", 8, -1, 2, false},
      {"underscore and digit join", "foo_bar9 x", 1, -1, 0, [](auto& b) { b.MoveWordRight(false); }, "foo_bar9 x", 9,
       -1, 1, false},
      {"hyphen splits", "foo-bar", 1, -1, 0, [](auto& b) { b.MoveWordRight(false); }, "foo-bar", 4, -1, 1, false},
      {"accented letters are word chars", "ação já", 1, -1, 0, [](auto& b) { b.MoveWordRight(false); }, "ação já", 5,
       -1, 1, false},
      {"word right extends", "abc def", 1, -1, 0, [](auto& b) { b.MoveWordRight(true); }, "abc def", 4, 1, 1, false},
      // Selection collapse and extension.
      {"left collapses", "abcdef", 5, 3, 0, [](auto& b) { b.MoveLeft(false); }, "abcdef", 3, -1, 1, false},
      {"right collapses", "abcdef", 3, 5, 0, [](auto& b) { b.MoveRight(false); }, "abcdef", 5, -1, 1, false},
      {"shift left", "abcdef", 5, -1, 0, [](auto& b) { b.MoveLeft(true); }, "abcdef", 4, 5, 1, false},
      {"shift home", "abcdef", 4, -1, 0, [](auto& b) { b.MoveHome(true); }, "abcdef", 1, 4, 1, false},
      {"end drops anchor", "abcdef", 4, 2, 0, [](auto& b) { b.MoveEnd(false); }, "abcdef", 7, -1, 1, false},
      {"set cursor clamps", "abc", 1, -1, 0, [](auto& b) { b.SetCursorPos(99, false); }, "abc", 4, -1, 1, false},
      {"set cursor clamps low", "abc", 3, -1, 0, [](auto& b) { b.SetCursorPos(-5, false); }, "abc", 1, -1, 1, false},
      // SelectRange.
      {"range", "abcdef", 1, -1, 0, [](auto& b) { b.SelectRange(3, 2); }, "abcdef", 5, 3, 1, false},
      {"range empty", "abcdef", 1, -1, 0, [](auto& b) { b.SelectRange(3, 0); }, "abcdef", 3, -1, 1, false},
      {"range negative", "abcdef", 1, -1, 0, [](auto& b) { b.SelectRange(3, -2); }, "abcdef", 3, -1, 1, false},
      {"range past end", "abcdef", 1, -1, 0, [](auto& b) { b.SelectRange(10, 2); }, "abcdef", 7, -1, 1, false},
      // Deleting.
      {"back deletes", "abc", 3, -1, 0, [](auto& b) { b.DeleteBack(); }, "ac", 2, -1, 1, true},
      {"forward deletes", "abc", 2, -1, 0, [](auto& b) { b.DeleteForward(); }, "ac", 2, -1, 1, true},
      {"forward at end", "abc", 4, -1, 0, [](auto& b) { b.DeleteForward(); }, "abc", 4, -1, 0, false},
      {"back removes selection", "abcdef", 5, 2, 0, [](auto& b) { b.DeleteBack(); }, "aef", 2, -1, 1, true},
      // Surrogate pairs move and delete as one character.
      {"left over pair", "a" + E + "b", 4, -1, 0, [](auto& b) { b.MoveLeft(false); }, "a" + E + "b", 2, -1, 1, false},
      {"right over pair", "a" + E + "b", 2, -1, 0, [](auto& b) { b.MoveRight(false); }, "a" + E + "b", 4, -1, 1,
       false},
      {"back over pair", "a" + E, 4, -1, 0, [](auto& b) { b.DeleteBack(); }, "a", 2, -1, 1, true},
      {"forward over pair", E + "b", 1, -1, 0, [](auto& b) { b.DeleteForward(); }, "b", 1, -1, 1, true},
      {"shift right over pair", E, 1, -1, 0, [](auto& b) { b.MoveRight(true); }, E, 3, 1, 1, false},
      {"caret snaps out of pair", "a" + E, 1, -1, 0, [](auto& b) { b.SetCursorPos(3, false); }, "a" + E, 2, -1, 1,
       false},
      {"range snaps out of pair", "a" + E + "b", 1, -1, 0, [](auto& b) { b.SelectRange(3, 2); }, "a" + E + "b", 4, 2,
       1, false},
      {"word left over pair", "ab " + E, 6, -1, 0, [](auto& b) { b.MoveWordLeft(false); }, "ab " + E, 1, -1, 1,
       false},
      {"lone surrogate not inserted", "a", 2, -1, 0, [](auto& b) { b.InsertChar(QChar(0xD83D)); }, "a", 2, -1, 0,
       false},
      {"pair inserted whole", "a", 2, -1, 0, [E](auto& b) { b.InsertText(E); }, "a" + E, 4, -1, 1, true},
  };
  for (const Case& c : cases) {
    int N = 0;
    TUITextBuffer B = Make(c, N);
    c.op(B);
    EXPECT_EQ(B.Text(), c.wantText) << c.name;
    EXPECT_EQ(B.CursorPos(), c.wantCaret) << c.name;
    EXPECT_EQ(B.SelAnchor(), c.wantAnchor) << c.name;
    EXPECT_EQ(N, c.wantNotifies) << c.name;
    // Without a notification there is nothing for TextChanged to describe, so wantTextChanged is
    // ignored in rows that want none.
    if (N > 0) {
      EXPECT_EQ(B.TextChanged(), c.wantTextChanged) << c.name;
    }
  }
}

TEST(TextBuffer, SelectionQueries) {
  TUITextBuffer B;
  B.SetText("abcdef");
  B.SelectRange(3, 2);
  EXPECT_EQ(B.SelectedText(), "cd");
  EXPECT_EQ(B.SelectionStart(), 3);
  EXPECT_EQ(B.SelectionLength(), 2);
  // A plain move to the caret's own position still drops the selection, so the shifted move starts
  // a new one: anchor 5, caret 4, holding only "d".
  B.SetCursorPos(5, false);
  B.MoveLeft(true);
  EXPECT_EQ(B.SelectedText(), "d");
  B.ClearSelection();
  EXPECT_FALSE(B.HasSelection());
  // With nothing selected, SelectionStart falls back to the caret, which clearing left at 4.
  EXPECT_EQ(B.SelectionStart(), 4);
}

// Each notification makes its text the one the next is compared with. Typing x turns "abc" into
// "abxc" and reads as a change; the move home that follows sees "abxc" again and doesn't. No
// handler is attached, so the comparison can't depend on one.
TEST(TextBuffer, TextChangedComparesWithLastNotification) {
  TUITextBuffer B;
  B.SetText("abc");
  B.MoveLeft(false);
  EXPECT_FALSE(B.TextChanged());
  B.InsertChar('x');
  EXPECT_TRUE(B.TextChanged());
  B.MoveHome(false);
  EXPECT_FALSE(B.TextChanged());
  B.SetText("zzz");
  B.MoveEnd(false);
  EXPECT_FALSE(B.TextChanged()) << "SetText stores the text compared against";
}

class TextBufferClipboard : public ::testing::Test {
 protected:
  // The clipboard is shared between tests, so a known text is put there first; otherwise a call
  // that should write nothing could not be told from one that did.
  void SetUp() override {
    QGuiApplication::clipboard()->setText("sentinel");
  }
};

TEST_F(TextBufferClipboard, CutCopyPaste) {
  TUITextBuffer B;
  int N = 0;
  B.OnChanged = [&](TUITextBuffer*) { ++N; };
  B.SetText("hello world");
  B.Cut();
  // The handler was attached before SetText, so zero also shows that loading text doesn't notify.
  EXPECT_EQ(N, 0);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "sentinel") << "cut without selection writes nothing";
  B.CopyToClipboard();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "sentinel");

  B.SelectRange(1, 5);
  // SelectRange has just notified; resetting leaves only the copy and the cut to be counted.
  N = 0;
  B.CopyToClipboard();
  EXPECT_EQ(N, 0);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello");
  B.Cut();
  EXPECT_EQ(B.Text(), " world");
  EXPECT_EQ(N, 1);

  QGuiApplication::clipboard()->setText(QString("a\r\nb\nc\rd"));
  // The cut left the caret at the front, so it must move for the paste to append. Each line break
  // becomes one space, with \r\n counted as a single break.
  B.MoveEnd(false);
  B.Paste();
  EXPECT_EQ(B.Text(), " worlda b c d");

  // The text has 13 units, so three more would make 16, one over the limit.
  B.SetMaxLength(15);
  QGuiApplication::clipboard()->setText("123");
  B.Paste();
  EXPECT_EQ(B.Text(), " worlda b c d") << "a paste over MaxLength is refused whole";
}

// An empty selection leaves no anchor behind: later typing or deleting must
// not act on a selection the user never made.
TEST(TextBuffer, EmptySelectionDropsItsAnchor) {
  {
    // The caret goes from 4 to 3 and back, meeting its anchor. Were the anchor kept at 4, the
    // typed x would become selected and y would replace it, giving "abcy".
    TUITextBuffer B;
    B.SetText(QStringLiteral("abc"));
    B.MoveLeft(true);
    B.MoveRight(true);
    B.InsertChar(QLatin1Char('x'));
    B.InsertChar(QLatin1Char('y'));
    EXPECT_EQ(B.Text(), QStringLiteral("abcxy"));
    EXPECT_FALSE(B.HasSelection());
  }
  {
    // Shift+click at the caret, Backspace, Right, then a character.
    TUITextBuffer B;
    B.SetText(QStringLiteral("abc"));
    // Anchor and caret would both be 4 here. After c is deleted the text ends at 3, so a kept
    // anchor would lie past the end and the move right could collapse onto it.
    B.SetCursorPos(B.CursorPos(), true);
    B.DeleteBack();
    B.MoveRight(false);
    EXPECT_EQ(B.CursorPos(), 3);
    B.InsertChar(QLatin1Char('z'));
    EXPECT_EQ(B.Text(), QStringLiteral("abz"));
  }
}

// Deleting what stood between a lone high and a lone low surrogate half joins
// them into one pair; the caret goes before the pair, never inside it.
TEST(TextBuffer, DeletionThatJoinsLoneHalvesLeavesTheCaretBeforeThePair) {
  const QChar H(char16_t(0xD83D)), L(char16_t(0xDE00));
  // Three units, with the caret running from 1 to 4. SetText must keep the lone halves as they
  // are. Removing "=" at position 2 would leave the caret at 2, now between the joined halves, so
  // it has to step back to 1.
  const QString text = QString(H) + QStringLiteral("=") + QString(L);
  const struct {
    const char* name;
    std::function<void(TUITextBuffer&)> op;
  } cases[] = {
      {"back", [](TUITextBuffer& b) { b.SetCursorPos(3, false); b.DeleteBack(); }},
      {"forward", [](TUITextBuffer& b) { b.SetCursorPos(2, false); b.DeleteForward(); }},
      {"selection", [](TUITextBuffer& b) { b.SelectRange(2, 1); b.DeleteBack(); }},
  };
  for (const auto& c : cases) {
    TUITextBuffer B;
    B.SetText(text);
    c.op(B);
    EXPECT_EQ(B.Text(), QString(H) + QString(L)) << c.name;
    EXPECT_EQ(B.CursorPos(), 1) << c.name;
    // Typing proves where the caret really is: from inside the pair, x would split it again.
    B.InsertChar(QLatin1Char('x'));
    EXPECT_EQ(B.Text(), QStringLiteral("x") + QString(H) + QString(L)) << c.name;
  }
}
