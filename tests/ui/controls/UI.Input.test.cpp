/*
 * Drives the text input through real Qt events in a shown window and checks what a user, a data
 * set or a screen reader would get from it. Most tests build a Form, send keys, clicks or composed
 * text to its input, then read the value, caret, messages or painted pixels. Moving the focus to
 * the second input triggers validation and turns pending typing into an undo step. The clipboard,
 * link hook, toast hook and text probes are shared by the process, so tests seed them before use
 * or reset the hooks afterwards.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>

#include "TestSupport.h"
#include "UI.Accessibility.Qt.h"
#include "UI.Accessibility.Uia.h"
#include "UI.Input.h"
#include "UI.Painter.h"
#include "UI.Toggle.h"
#include "UI.Theme.h"
#include "UI.UndoStack.h"

namespace {

// A window with an input and a second control to move the focus to.
struct Form {
  Form() {
    Window.resize(400, 200);
    Input = new TUIInput(&Window);
    Input->move(10, 10);
    // Only the width is set; the control's own height is kept, since it depends on the size and
    // hint settings.
    Input->resize(300, Input->height());
    Other = new TUIInput(&Window);
    Other->move(10, 100);
    Window.show();
    Window.activateWindow();
    // Focus and key handling need an active window. EXPECT is used because ASSERT returns from the
    // function, which a constructor does not allow.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
    Input->setFocus();
  }
  // Takes the focus away from Input as a user would, then runs the events this queued, so the
  // effects of focus loss can be checked right after the call.
  void Leave() {
    Other->setFocus();
    QApplication::processEvents();
  }
  // Window owns both inputs as their Qt parent, so the raw pointers need no delete. A test that
  // deletes one itself is fine, as the child then leaves its parent.
  QWidget Window;
  TUIInput* Input;
  TUIInput* Other;
};

// Delivers text the way an input method does, with no key event, so filters that look at key
// presses alone would miss it. sendEvent is synchronous, which lets the event live on the stack.
void Commit(QWidget* W, const QString& S) {
  QInputMethodEvent E;
  E.setCommitString(S);
  QApplication::sendEvent(W, &E);
}

// A key press carrying text the keyboard layout produced (accents included).
void TypeKey(QWidget* W, const QString& S) {
  // The key code is unknown, so the control has just the event's text to go by.
  QKeyEvent Press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, S);
  QApplication::sendEvent(W, &Press);
  QKeyEvent Release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, S);
  QApplication::sendEvent(W, &Release);
}

}  // namespace

TEST(Input, TypingACpfIntoAMaskedInput) {
  Form F;
  F.Input->SetTextMask(tmkCPF);
  QTest::keyClicks(F.Input, "529x982.24725");
  EXPECT_EQ(F.Input->Value(), "529.982.247-25");
  EXPECT_EQ(F.Input->UnmaskedValue(), "52998224725");
  // Caret positions count from 1: the formatted value has 14 characters, so 15 is the place after
  // the last one.
  EXPECT_EQ(F.Input->Buffer().CursorPos(), 15);
  QTest::keyClick(F.Input, Qt::Key_1);
  EXPECT_EQ(F.Input->Value(), "529.982.247-25") << "a full field refuses more digits";
  QTest::keyClick(F.Input, Qt::Key_Left);
  QTest::keyClick(F.Input, Qt::Key_Left);
  QTest::keyClick(F.Input, Qt::Key_Left);
  QTest::keyClick(F.Input, Qt::Key_Backspace);  // over the dash: deletes the 7
  // Without the 7 the digits are 5299822425, and the mask regroups them: the 2 after 24 moves in
  // front of the dash and the 5 stays behind it.
  EXPECT_EQ(F.Input->Value(), "529.982.242-5");
  F.Input->SetValue("98765431000");
  EXPECT_EQ(F.Input->Value(), "987.654.310-00");
}

TEST(Input, SelectCopyCutPasteAndUndo) {
  Form F;
  F.Input->SetUndoEnabled(true);
  QTest::keyClicks(F.Input, "abc def");
  QTest::keyClick(F.Input, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(F.Input->Buffer().SelectedText(), "def");
  QTest::keyClick(F.Input, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "def");
  QTest::keyClick(F.Input, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(F.Input->Value(), "abc ");
  QTest::keyClick(F.Input, Qt::Key_Home);
  QTest::keyClick(F.Input, Qt::Key_V, Qt::ControlModifier);
  // Cutting left "def" on the clipboard and "abc " in the field; pasting at Home puts it in front
  // and leaves the caret at 4.
  EXPECT_EQ(F.Input->Value(), "defabc ");

  // Leaving the field commits the session. Typing, cut and paste happened in one visit, so
  // together they make a single undo step.
  F.Leave();
  TUIUndoStack* S = UndoStackFor(&F.Window);
  ASSERT_EQ(S->UndoCount(), 1);
  EXPECT_EQ(S->UndoCaption(), "Editar texto");
  // The mouse reason matters: focus given by the program makes typing replace the whole value, and
  // "X" would then not land at position 4.
  F.Input->setFocus(Qt::MouseFocusReason);  // clicked back into, the caret where it was
  QTest::keyClicks(F.Input, "X");
  QTest::keyClick(F.Input, Qt::Key_Z, Qt::ControlModifier);  // commits "X" first, then undoes it
  EXPECT_EQ(F.Input->Value(), "defabc ");
  // "defabc " has 7 characters, so 8 is the end of the restored text rather than the place where
  // "X" was typed.
  EXPECT_EQ(F.Input->Buffer().CursorPos(), 8);
  QTest::keyClick(F.Input, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(F.Input->Value(), "");
  QTest::keyClick(F.Input, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(F.Input->Value(), "defabc ");
  QTest::keyClick(F.Input, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(F.Input->Value(), "defXabc ") << "X went in at the caret, after the pasted text";

  // The stack belongs to the window and outlives the input, so steps that refer to the input must
  // go with it. The pointer is cleared because Form still holds it.
  delete F.Input;
  F.Input = nullptr;
  EXPECT_EQ(S->UndoCount() + S->RedoCount(), 0) << "a destroyed input leaves no steps behind";
}

TEST(Input, EditabilityMatrix) {
  struct Case {
    const char* name;
    std::function<void(TUIInput*)> setup;
  };
  const Case cases[] = {
      {"read-only", [](TUIInput* I) { I->SetReadOnly(true); }},
      {"OnCanEdit refuses", [](TUIInput* I) { I->OnCanEdit = [](TUIInput*, bool& Can) { Can = false; }; }},
  };
  for (const Case& c : cases) {
    Form F;
    F.Input->SetUndoEnabled(true);
    F.Input->SetValue("abc");
    // The restriction is applied after SetValue, so the field already holds "abc" when editing is
    // shut off.
    c.setup(F.Input);
    // Gives the paste below something to insert; with an empty clipboard it would leave the value
    // alone even in an editable field.
    QGuiApplication::clipboard()->setText("zz");
    QTest::keyClick(F.Input, Qt::Key_Backspace);
    QTest::keyClick(F.Input, Qt::Key_Left);
    QTest::keyClick(F.Input, Qt::Key_Delete);
    QTest::keyClicks(F.Input, "q");
    QTest::keyClick(F.Input, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(F.Input, Qt::Key_Z, Qt::ControlModifier);
    Commit(F.Input, "é");
    EXPECT_EQ(F.Input->Value(), "abc") << c.name;
    // The caret starts after the "c" at 4, and the one Left key takes it to 3. A Backspace, Delete
    // or insertion that got through would have changed the value as well.
    EXPECT_EQ(F.Input->Buffer().CursorPos(), 3) << c.name << ": the caret still moves";
    QTest::keyClick(F.Input, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(F.Input, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "abc") << c.name << ": select all and copy still work";
    QTest::keyClick(F.Input, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(F.Input->Value(), "abc") << c.name;
  }
}

TEST(Input, TypeFiltersAndInputMethodText) {
  Form F;
  F.Input->SetInputType(uitNumber);
  QTest::keyClicks(F.Input, "a1,5");
  // The letter is dropped while the decimal comma stays, so the number type filters characters and
  // does not reduce the text to digits.
  EXPECT_EQ(F.Input->Value(), "1,5");
  F.Input->SetValue("");
  F.Input->SetInputType(uitPhone);
  QTest::keyClicks(F.Input, "(11) 3456-7890x");
  EXPECT_EQ(F.Input->Value(), "(11) 3456-7890");

  F.Input->SetInputType(uitText);
  F.Input->SetValue("a");
  // Puts the caret after the "a", so that the composed pieces append: "aç", "açã", then "ação "
  // and finally "ação é".
  F.Input->Buffer().MoveEnd(false);
  // A dead key followed by a vowel reaches the control as composed text.
  Commit(F.Input, QString::fromUtf8("ç"));
  Commit(F.Input, QString::fromUtf8("ã"));
  QTest::keyClicks(F.Input, "o ");
  TypeKey(F.Input, QString::fromUtf8("é"));
  EXPECT_EQ(F.Input->Value(), QString::fromUtf8("ação é"));
  EXPECT_TRUE(F.Input->testAttribute(Qt::WA_InputMethodEnabled));
  EXPECT_TRUE(static_cast<QWidget*>(F.Input)->inputMethodQuery(Qt::ImEnabled).toBool());

  // The value already has 6 characters, accented letters counting as one each, so neither letter
  // of "xy" fits.
  F.Input->SetMaxLength(6);
  Commit(F.Input, "xy");
  EXPECT_EQ(F.Input->Value().size(), 6) << "composed text still obeys the maximum length";
}

TEST(Input, PasswordNeverLeavesThroughTheClipboard) {
  // Both ways of hiding the text are covered: mode 0 sets a mask character, mode 1 uses the eye
  // toggle, whose mask is '*'.
  for (int mode = 0; mode < 2; ++mode) {
    Form F;
    if (mode == 0)
      F.Input->SetPasswordChar(QChar(0x2022));
    else
      F.Input->SetPasswordToggle(true);
    F.Input->SetShowCopyButton(true);
    QTest::keyClicks(F.Input, "segredo");
    EXPECT_EQ(F.Input->DisplayText(), QString(7, mode == 0 ? QChar(0x2022) : QChar('*')));
    // A known text on the clipboard makes a leak visible: copy, cut and the copy button must all
    // leave "antes" there, and the cut must not remove the value either.
    QGuiApplication::clipboard()->setText("antes");
    QTest::keyClick(F.Input, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(F.Input, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(F.Input, Qt::Key_X, Qt::ControlModifier);
    QTest::mouseClick(F.Input, Qt::LeftButton, {}, F.Input->CopyButtonArea().center().toPoint());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "antes") << mode;
    EXPECT_EQ(F.Input->Value(), "segredo") << mode;
    TUIAccInfo Info;
    F.Input->GetAccInfo(Info);
    EXPECT_TRUE(Info.States.Has(TUIAccState::asPassword));
    // Assistive technology gets the masked text too, so the password does not leave by that route.
    EXPECT_EQ(Info.Value, F.Input->DisplayText());
  }
  // The counterpart on a fresh form: once the eye has revealed the text, the display and Ctrl+C
  // both give it out. The clipboard still held "antes", so "abc" proves the copy happened.
  Form F;
  F.Input->SetPasswordToggle(true);
  QTest::keyClicks(F.Input, "abc");
  QTest::mouseClick(F.Input, Qt::LeftButton, {}, F.Input->EyeButtonArea().center().toPoint());
  EXPECT_EQ(F.Input->DisplayText(), "abc") << "the eye reveals";
  QTest::keyClick(F.Input, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(F.Input, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "abc") << "revealed text copies";
}

TEST(Input, HyperlinksOpenOnlyWebMailAndPhone) {
  QStringList Opened;
  // The hook is static and the lambda refers to the local list, so it has to be restored before
  // the test returns. While installed it records addresses and nothing is really opened.
  const auto Saved = TUIInput::OpenUrlHook;
  TUIInput::OpenUrlHook = [&](const QString& U) {
    Opened << U;
    return true;
  };
  struct Case {
    const char* prefix;
    const char* value;
    bool opens;
  };
  for (const Case& c : {Case{"", "https://loja.com.br/x", true}, Case{"mailto:", "ana@loja.com.br", true},
                        Case{"tel:", "+5511987654321", true}, Case{"", "http://", false},
                        Case{"", "file:///etc/passwd", false}, Case{"", "javascript:alert(1)", false},
                        Case{"", "/usr/bin/xterm", false}, Case{"", "smb://servidor/c", false}}) {
    Form F;
    F.Input->SetIsHyperLink(true);
    F.Input->SetLinkPrefix(c.prefix);
    F.Input->SetValue(c.value);
    // Form gives the focus to Input, so it is moved away first; otherwise the check that a click
    // doesn't focus the link would prove nothing.
    F.Other->setFocus();
    Opened.clear();
    QTest::mouseClick(F.Input, Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_EQ(Opened.size(), c.opens ? 1 : 0) << c.value;
    EXPECT_FALSE(F.Input->hasFocus()) << "a link click does not focus the input";
    EXPECT_TRUE(F.Input->ReadOnly());
  }
  TUIInput::OpenUrlHook = Saved;
}

TEST(Input, CaretMovesAreNotChanges) {
  Form F;
  DataSet D({"nome"});
  D.AppendRecord({"Ana"});
  D.Open();
  DataSource Src;
  Src.SetDataSet(&D);
  F.Input->SetDataSource(&Src);
  F.Input->SetDataField("nome");
  // With immediate posting an edit reaches the data set without waiting for focus loss, so a caret
  // move mistaken for an edit would show up in PostCount.
  F.Input->Properties().SetImmediatePost(true);
  EXPECT_EQ(F.Input->Value(), "Ana");
  int Changes = 0;
  F.Input->OnChange = [&](TUIInput*) { ++Changes; };
  QTest::keyClick(F.Input, Qt::Key_Home);
  QTest::keyClick(F.Input, Qt::Key_Right, Qt::ShiftModifier);
  QTest::mouseClick(F.Input, Qt::LeftButton, {}, QPoint(F.Input->TextRect().center().x(), F.Input->TextRect().center().y()));
  EXPECT_EQ(Changes, 0);
  EXPECT_EQ(D.State(), DataSetState::Browse) << "a caret move does not put the record into editing";
  EXPECT_EQ(D.PostCount(), 0);
  QTest::keyClick(F.Input, Qt::Key_End);
  // Two keystrokes give two changes and two posts, turning "Ana" into "Anana".
  QTest::keyClicks(F.Input, "na");
  EXPECT_EQ(Changes, 2);
  EXPECT_EQ(D.PostCount(), 2) << "each edit writes and posts";
  EXPECT_EQ(D.FieldByName("nome")->AsString(), "Anana");
  // The other direction: a value set on the field flows into the input. Counting it as a user
  // change would raise Changes and could write the value straight back.
  D.Edit();
  D.FieldByName("nome")->SetAsString("Bia");
  EXPECT_EQ(F.Input->Value(), "Bia") << "a field change reloads the input";
  EXPECT_EQ(Changes, 2) << "without OnChange";
}

TEST(Input, UnsavedEditsSurviveChangesToOtherFields) {
  Form F;
  DataSet D({"nome", "ativo", "obs"});
  D.AppendRecord({"Ana", false, QVariant()});
  D.Open();
  DataSource Src;
  Src.SetDataSet(&D);
  F.Input->SetDataSource(&Src);
  F.Input->SetDataField("nome");
  TUIToggle Toggle;
  Toggle.SetDataSource(&Src);
  Toggle.SetDataField("ativo");
  QTest::keyClick(F.Input, Qt::Key_End);
  // No immediate posting here, so "Anana" is held by the input while the record still has "Ana".
  QTest::keyClicks(F.Input, "na");
  Toggle.SetChecked(true);
  ASSERT_EQ(D.State(), DataSetState::Edit);

  // Changing a third field notifies the bound controls. Reloading from the record at this point
  // would put "Ana" back and lose the typing.
  D.FieldByName("obs")->SetAsString("cliente novo");
  EXPECT_EQ(F.Input->Value(), "Anana") << "typing not yet written is kept";
  EXPECT_TRUE(Toggle.Checked());
  // Post has to collect the pending text and the toggle's state as well as the field set directly,
  // so all three values are checked in the record.
  D.Post();
  EXPECT_EQ(D.FieldByName("nome")->AsString(), "Anana");
  EXPECT_TRUE(D.FieldByName("ativo")->AsBoolean());
  EXPECT_EQ(D.FieldByName("obs")->AsString(), "cliente novo");
}

TEST(Input, ValidationOnFocusLoss) {
  {
    Form F;
    F.Input->Rules().CPF();
    // The CPF check digits for 123456789 are 09, so the ending 00 fails, while 52998224725 below
    // carries the right ones.
    QTest::keyClicks(F.Input, "12345678900");
    F.Leave();
    EXPECT_EQ(F.Input->ErrorMessage(), "CPF inválido");
    EXPECT_EQ(F.Input->Tone(), itError);
    EXPECT_TRUE(F.Input->RuleFlag());
    F.Input->setFocus();
    // The message goes away on the edit itself, with no second focus loss.
    F.Input->SetValue("52998224725");
    EXPECT_EQ(F.Input->ErrorMessage(), "") << "an edit re-validates while a rule error shows";
    EXPECT_EQ(F.Input->Tone(), itNone);
  }
  {
    Form F;
    F.Input->SetRequired(true);
    F.Leave();
    EXPECT_EQ(F.Input->ErrorMessage(), "Campo obrigatório");
    // RequiredFlag, RuleFlag and TypeFlag tell which check failed; each is tested in the block
    // that provokes it.
    EXPECT_TRUE(F.Input->RequiredFlag());
    F.Input->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(F.Input, "x");
    F.Leave();
    EXPECT_EQ(F.Input->ErrorMessage(), "");
  }
  {
    Form F;
    F.Input->SetInputType(uitEmail);
    QTest::keyClicks(F.Input, "abc");
    F.Leave();
    EXPECT_EQ(F.Input->ErrorMessage(), "Email invalido");
    EXPECT_TRUE(F.Input->TypeFlag());
  }
  {
    Form F;
    // Validation on submit makes focus loss silent. IsValid answers without showing a message, and
    // Validate is the call that puts it on the field.
    F.Input->SetValidateOn(vonSubmit);
    F.Input->Rules().MinLength(3);
    QTest::keyClicks(F.Input, "ab");
    F.Leave();
    EXPECT_EQ(F.Input->ErrorMessage(), "");
    EXPECT_FALSE(F.Input->IsValid());
    EXPECT_EQ(F.Input->ErrorMessage(), "") << "IsValid shows nothing";
    EXPECT_FALSE(F.Input->Validate());
    EXPECT_EQ(F.Input->ErrorMessage(), "Use pelo menos 3 caracteres");
    // Mouse focus keeps "ab", so "c" completes the three characters and clears the error. With the
    // default reason "c" would replace the text and still be too short.
    F.Input->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(F.Input, "c");
    EXPECT_EQ(F.Input->ErrorMessage(), "");
  }
  {
    Form F;
    // The pattern has an unclosed bracket and an unclosed group, so it cannot compile whatever the
    // text is.
    F.Input->Rules().Regex("([a-z");
    QTest::keyClicks(F.Input, "abc");
    F.Leave();  // a broken pattern is reported on the field, never thrown through the event loop
    EXPECT_TRUE(F.Input->ErrorMessage().contains("inválido"));
  }
}

TEST(Input, ClearButtonIsAnUndoableStep) {
  Form F;
  F.Input->SetUndoEnabled(true);
  F.Input->SetShowClearButton(true);
  QStringList Toasts;
  // The hook holds a reference to the local Toasts, which is why it is removed before the test
  // ends.
  SetUndoToastHook([&](const QString& Caption, const QString&, std::function<void()>) { Toasts << Caption; });
  QTest::keyClicks(F.Input, "abc");
  QTest::mouseClick(F.Input, Qt::LeftButton, {}, F.Input->ClearButtonArea().center().toPoint());
  EXPECT_EQ(F.Input->Value(), "");
  EXPECT_EQ(Toasts, QStringList({"Texto apagado"}));
  TUIUndoStack* S = UndoStackFor(&F.Window);
  // The clear button first commits the typed "abc" as its own step and then adds the clearing. A
  // single Undo therefore brings the text back instead of emptying the history of both.
  EXPECT_EQ(S->UndoCount(), 2);
  S->Undo();
  EXPECT_EQ(F.Input->Value(), "abc");
  SetUndoToastHook(nullptr);
}

TEST(Input, GeometryAndScrolling) {
  Form F;
  // The extra 20 is the row under the field for hints and errors. It is reserved by default;
  // without the reservation it is added when there is a hint to show, as the next lines check.
  EXPECT_EQ(F.Input->height(), 20 + InputFieldHeight(TUIThemeEngine::Current()->Tokens(), isMD));
  F.Input->SetReserveHintSpace(false);
  const int Field = F.Input->height();
  F.Input->SetHintText("dica");
  EXPECT_EQ(F.Input->height(), Field + 20);
  F.Input->SetSize(isSM);
  // Taking off the hint row, even the small size keeps a field at least 40 high.
  EXPECT_GE(F.Input->height() - 20, 40);

  F.Input->SetValue("");
  QTest::keyClicks(F.Input, QString(200, 'w'));
  EXPECT_GT(F.Input->TextScrollX(), 0) << "a long text scrolls to keep the caret inside";
  QTest::keyClick(F.Input, Qt::Key_Home);
  EXPECT_EQ(F.Input->TextScrollX(), 0);

  // A click on the left half of a character puts the caret before it.
  const auto W = [](int k) { return 10.0 * k; };
  EXPECT_EQ(InputHitTest("abc", 4, W), 1);
  EXPECT_EQ(InputHitTest("abc", 6, W), 2);
  EXPECT_EQ(InputHitTest("abc", 99, W), 4);
  EXPECT_EQ(InputHitTest("", 5, W), 1);
}

TEST(Input, PaintsLabelTextSelectionAndError) {
  Form F;
  F.Input->SetLabelText("Nome");
  F.Input->SetReserveHintSpace(true);
  QTest::keyClicks(F.Input, "Maria");
  const QRectF TR = F.Input->TextRect();
  // A point just inside the left edge of the text at mid height, which the selection covers once
  // all the text is selected.
  const QPoint Probe(int(TR.left()) + 3, int(TR.center().y()));
  QImage Plain = F.Input->grab().toImage();
  QTest::keyClick(F.Input, Qt::Key_A, Qt::ControlModifier);
  QImage Selected = F.Input->grab().toImage();
  EXPECT_NE(Plain.pixel(Probe), Selected.pixel(Probe)) << "the selection is painted behind the text";

  F.Input->SetErrorMessage("Campo obrigatório");
  EXPECT_EQ(F.Input->Tone(), itError);
  // The error text fades in and the field shakes. Grabbing before both have settled could catch a
  // faint or shifted message, so the test waits up to 3 seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return F.Input->ErrorReveal() >= 0.999f && std::abs(F.Input->ErrorShake()) < 0.1f; }, 3000));
  QImage Err = F.Input->grab().toImage();
  int Reddish = 0;
  // Looks at the bottom 18 rows, inside the hint row. A pixel counts when its red exceeds both
  // green and blue by more than 60, which leaves out greys and the background.
  for (int y = Err.height() - 18; y < Err.height(); ++y)
    for (int x = 0; x < 120; ++x) {
      const QRgb c = Err.pixel(x, y);
      if (qRed(c) > qGreen(c) + 60 && qRed(c) > qBlue(c) + 60) ++Reddish;
    }
  EXPECT_GT(Reddish, 20) << "the error line is drawn in the error colour";
  Err.save(TestOutputDir("input") + "/error.png");
  Selected.save(TestOutputDir("input") + "/selected.png");
}

// A label longer than its field, resting where the value goes or floated
// over one, ends in "…" inside the field and shows whole on hover.
TEST(Input, ALabelLongerThanItsFieldEndsInAnEllipsisWholeOnHover) {
  const QString label = QStringLiteral("Código, EAN ou descrição (Enter adiciona)");
  QStringList overflow, cut;
  SetTextOverflowProbe([&](const QString& AText, const QRectF&, qreal) { overflow << AText; });
  SetTextCutProbe([&](const QString& AText) { cut << AText; });
  // Clears the probes on any way out of the test. Declared after the two lists, it is destroyed
  // before them, so no probe is left pointing at a dead list.
  struct Reset {
    ~Reset() {
      SetTextOverflowProbe({});
      SetTextCutProbe({});
    }
  } reset;
  struct Case {
    const char* what;
    int width;
    const char* value;
    bool icon;
    bool cutExpected;
  } cases[] = {
      {"vazio", 150, "", false, true},
      {"vazio, com ícone", 150, "", true, true},
      {"preenchido", 150, "7891000", false, true},
      {"largo", 420, "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    overflow.clear();
    cut.clear();
    QWidget window;
    auto* input = new TUIInput(&window);
    input->SetLabelText(label);
    if (c.icon) input->SetSuffixIcon(QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'/>"));
    input->SetValue(QString::fromLatin1(c.value));
    input->resize(c.width, input->height());
    window.resize(c.width + 20, 100);
    window.show();
    // Grabbing paints the widget at once, so the probes have run before the lists are read.
    input->grab();
    EXPECT_TRUE(overflow.isEmpty()) << qPrintable(overflow.join(u'\n'));
    EXPECT_EQ(cut.contains(label), c.cutExpected);
    // Compared as std::string so that a failure prints readable text.
    EXPECT_EQ(input->toolTip().toStdString(), (c.cutExpected ? label : QString()).toStdString());
  }
}

TEST(Input, OnlyTheFocusedFieldShowsTheFocusBorder) {
  Form F;
  QTest::keyClicks(F.Input, "Maria");
  // Read without waiting, so the border must have reached its final value by the time the keys are
  // handled.
  EXPECT_EQ(F.Input->BorderProgress(), 1.0f);
  F.Leave();
  QTest::keyClicks(F.Other, "Souza");
  EXPECT_EQ(F.Input->BorderProgress(), 0.0f) << "a field that keeps text loses the focus look";
  EXPECT_EQ(F.Other->BorderProgress(), 1.0f);
  EXPECT_EQ(F.Input->LabelProgress(), 1.0f) << "its label stays up over the text";

  // The look kept while another window had the focus goes once the focus moved
  // in the meantime and the window is active again.
  F.Input->setFocus();
  QApplication::processEvents();
  QWidget away;
  away.show();
  away.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&away));
  // The window is inactive here, so Qt only notes Other as its focus widget and hands over the
  // focus on activation. Input must drop the look it kept meanwhile.
  F.Other->setFocus();
  F.Window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&F.Window));
  QApplication::processEvents();
  EXPECT_TRUE(F.Other->hasFocus());
  EXPECT_EQ(F.Input->BorderProgress(), 0.0f);
  EXPECT_FALSE(F.Input->Focused());
}

TEST(Input, TypingReplacesAPrefilledValueReachedByKeyboardOrProgram) {
  // Reached by Tab, Shift+Tab or by the program (Enter moving on): typing
  // replaces the value. A click puts the caret where it lands instead, and
  // coming back from another window changes nothing.
  struct Case {
    Qt::FocusReason Reason;
    const char* After;
  } cases[] = {{Qt::TabFocusReason, "5"},
               {Qt::BacktabFocusReason, "5"},
               {Qt::OtherFocusReason, "5"},
               {Qt::MouseFocusReason, "15"}};
  for (const Case& c : cases) {
    Form F;
    F.Other->SetValue(QStringLiteral("1"));
    // Form starts with the focus on Input, so this is a real focus change that carries the reason
    // under test.
    F.Other->setFocus(c.Reason);
    QTest::keyClicks(F.Other, "5");
    EXPECT_EQ(F.Other->Value(), QString::fromLatin1(c.After)) << c.Reason;
  }
}

TEST(Input, ARequiredFieldLeftEmptySaysSoOnceAndIsMarkedInvalid) {
  // Needed before the queries below, so that Qt can build an accessible interface for the control.
  InstallQtAccessibility();
  // Left empty, and refused by its rules at a submit: the same words, heard once.
  for (const bool byRule : {false, true}) {
    SCOPED_TRACE(byRule ? "rule" : "required");
    Form F;
    F.Input->SetLabelText(QStringLiteral("Nome"));
    if (byRule) {
      F.Input->Rules().Required();
      F.Input->SetValidateOn(vonSubmit);
      // The submit path: Validate reports the missing value while the focus stays in the field.
      // The other branch reaches the same message by leaving it.
      F.Input->Validate();
    } else {
      F.Input->SetRequired(true);
      F.Leave();
    }
    EXPECT_EQ(F.Input->ErrorMessage(), QStringLiteral("Campo obrigatório"));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(F.Input);
    ASSERT_NE(a, nullptr);
    // The name holds just the label and the error goes in the description, so a screen reader
    // doesn't hear the message in both.
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Nome"));
    EXPECT_EQ(a->text(QAccessible::Description), QStringLiteral("Campo obrigatório"));
    std::shared_ptr<TUIAccNode> node = MakeQtAccNode(F.Input);
    ASSERT_TRUE(node);
    QVariant valid;
    node->GetPropertyValue(UiaId::IsDataValidForFormProperty, valid);
    EXPECT_EQ(valid, QVariant(false));

    F.Input->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(F.Input, "Ana");
    if (byRule) F.Input->Validate();
    else F.Leave();
    EXPECT_EQ(F.Input->ErrorMessage(), QString());
    // Once filled, the field is still described as required, but no longer as failing. The same
    // interface and node are asked again, so they have to read the control's present state rather
    // than a copy.
    EXPECT_EQ(a->text(QAccessible::Description), QStringLiteral("obrigatório"));
    node->GetPropertyValue(UiaId::IsDataValidForFormProperty, valid);
    EXPECT_EQ(valid, QVariant(true));
  }
}
