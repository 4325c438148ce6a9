/*
 * Drives text masks through a real text buffer and also calls the mask routines directly. A
 * keystroke passes a character test, goes into the buffer, and the change callback then lets the
 * edit state rewrite text and caret. The tables compare both the final text and the caret, which
 * counts from 1, so a caret at the end equals the text length plus one. Later tests cover the edit
 * mask strings and the mapping between raw and displayed positions.
 */
#include <gtest/gtest.h>

#include "UI.Mask.Text.h"
#include "UI.TextBuffer.h"

namespace {

// A buffer driven the way the text input drives it: typed characters pass the
// mask's character test, every change runs the edit step.
struct MaskedField {
  // The order matters: the masked text goes in first, Store records it as the starting point, and
  // the callback is attached last so the initial SetText does not run the edit step. The callback
  // captures this, so a copied or moved field would still refer to the old object.
  explicit MaskedField(TUITextMaskKind K, const QString& Initial = QString()) : Kind(K) {
    B.SetText(ApplyTextMask(K, Initial));
    S.Store(B);
    B.OnChanged = [this](TUITextBuffer*) { S.AfterChange(B, Kind); };
  }
  // The test looks at the character alone, not its position, so a letter that is wrong only for
  // its place still reaches the buffer and is left to the edit step.
  void Type(const QString& Keys) {
    for (QChar c : Keys)
      if (IsMaskChar(Kind, c)) B.InsertChar(c);
  }
  TUITextMaskKind Kind;
  TUITextBuffer B;
  TUIMaskEditState S;
};

}  // namespace

TEST(Mask, TypingTable) {
  struct Case {
    TUITextMaskKind kind;
    const char* typed;
    const char* want;
    int caret;
  };
  const Case cases[] = {
      {tmkCPF, "9876", "987.6", 6},
      {tmkCPF, "98765431000", "987.654.310-00", 15},
      {tmkCPF, "987654310001", "987.654.310-00", 15},  // the twelfth digit is refused
      {tmkCPF, "9a8.7", "987", 4},
      {tmkCNPJ, "11222333000181", "11.222.333/0001-81", 19},
      {tmkCpfCnpj, "98765431000", "987.654.310-00", 15},
      {tmkCpfCnpj, "987654310001", "98.765.431/0001", 16},
      {tmkPhone, "1193456789", "(11) 9345-6789", 15},
      {tmkPhone, "11934567890", "(11) 93456-7890", 16},
      {tmkPhone, "1134567890", "(11) 3456-7890", 15},
      {tmkCEP, "01310100", "01310-100", 10},
      {tmkDate, "01022024", "01/02/2024", 11},
      {tmkPlate, "abc1d23", "ABC1D23", 8},
      {tmkPlate, "abc4567", "ABC-4567", 9},
      {tmkPlate, "abcd", "ABC", 4},  // a letter at the fourth place is dropped
      {tmkCurrency, "4", "R$ 0,04", 8},
      {tmkCurrency, "45", "R$ 0,45", 8},
      {tmkCurrency, "456", "R$ 4,56", 8},
      {tmkCurrency, "0", "", 1},
      {tmkCurrency, "98765431", "R$ 987.654,31", 14},
      {tmkCurrency, "1234567890123456", "R$ 1.234.567.890.123,45", 24},  // the sixteenth is refused
  };
  // A fresh field per row keeps the edit state of one case out of the next.
  for (const Case& c : cases) {
    MaskedField F(c.kind);
    F.Type(QString::fromUtf8(c.typed));
    EXPECT_EQ(F.B.Text(), QString::fromUtf8(c.want)) << c.typed;
    EXPECT_EQ(F.B.CursorPos(), c.caret) << c.typed;
  }
}

TEST(Mask, DeletingAndPasting) {
  struct Case {
    const char* name;
    TUITextMaskKind kind;
    const char* start;
    int caret;
    std::function<void(TUITextBuffer&)> op;
    const char* want;
    int wantCaret;
  };
  // Deleting next to a separator must remove the neighbouring digit, or the mask would just put
  // the separator back. In "45678-901", caret 7 is right after the dash: backspace takes the 8,
  // leaving 4567901, shown as "45679-01" with the caret at 5, after the 7. Forward delete from
  // caret 6 takes the 9 instead and the caret stays.
  const Case cases[] = {
      {"currency backspace at end", tmkCurrency, "456", 0, [](auto& b) { b.DeleteBack(); }, "R$ 0,45", 8},
      {"currency backspace over comma", tmkCurrency, "456", 6, [](auto& b) { b.DeleteBack(); }, "R$ 0,56", 6},
      {"CEP backspace over dash", tmkCEP, "45678901", 7, [](auto& b) { b.DeleteBack(); }, "45679-01", 5},
      {"CEP delete over dash", tmkCEP, "45678901", 6, [](auto& b) { b.DeleteForward(); }, "45678-01", 6},
      {"CPF backspace over dot", tmkCPF, "98765431000", 5, [](auto& b) { b.DeleteBack(); }, "986.543.100-0", 3},
      {"CPF middle insert shifts", tmkCPF, "9876543", 1, [](auto& b) { b.InsertChar('1'); }, "198.765.43", 2},
      {"paste punctuated CPF", tmkCPF, "", 0, [](auto& b) { b.InsertText("987.654.310-00"); }, "987.654.310-00", 15},
      {"paste sixteen digits keeps fifteen", tmkCurrency, "", 0, [](auto& b) { b.InsertText("1234567890123456"); },
       "R$ 1.234.567.890.123,45", 24},
      {"paste into a full field is refused", tmkCPF, "98765431000", 0, [](auto& b) { b.InsertText("1"); },
       "987.654.310-00", 15},
      {"select all and delete", tmkCPF, "98765431000", 0, [](auto& b) { b.SelectAll(); b.DeleteBack(); }, "", 1},
  };
  for (const Case& c : cases) {
    MaskedField F(c.kind, QString::fromUtf8(c.start));
    // A caret of 0 means leave it where SetText put it, which the expected results show to be the
    // end of the text.
    if (c.caret > 0) F.B.SetCursorPos(c.caret, false);
    c.op(F.B);
    EXPECT_EQ(F.B.Text(), QString::fromUtf8(c.want)) << c.name;
    EXPECT_EQ(F.B.CursorPos(), c.wantCaret) << c.name;
  }
}

TEST(Mask, Routines) {
  EXPECT_EQ(ApplyTextMask(tmkCPF, "98765431000"), "987.654.310-00");
  EXPECT_EQ(UnmaskText(tmkCPF, "987.654.310-00"), "98765431000");
  EXPECT_EQ(ApplyTextMask(tmkCurrency, "R$ 0,00"), "");
  EXPECT_EQ(ApplyTextMask(tmkNone, " x "), " x ");
  EXPECT_EQ(FormatCurrencyMask("5"), "R$ 0,05");
  EXPECT_EQ(FormatCurrencyMask("98765"), "R$ 987,65");
  EXPECT_EQ(FormatCurrencyMask("987654310"), "R$ 9.876.543,10");
  // Five from the right would be 8 - 5 = 3, inside the "R$ " prefix; the result stops at 4, just
  // before the first digit.
  EXPECT_EQ(CaretFromRight("R$ 0,05", 5), 4);
  EXPECT_EQ(CaretFromRight("R$ 0,05", 0), 8);
  // A separator appears only once a character follows it, so three digits get no dot and the
  // fourth brings it.
  EXPECT_EQ(ApplyMaskTemplate("999.999.999-99", "987"), "987");
  EXPECT_EQ(ApplyMaskTemplate("999.999.999-99", "9876"), "987.6");
  EXPECT_EQ(MaskMaxRawLength(tmkPlate), 7);
  EXPECT_FALSE(IsMaskChar(tmkCPF, QChar(0x0663))) << "only ASCII digits";
  EXPECT_FALSE(IsMaskChar(tmkPlate, QChar(0x00E7)));
}

TEST(Mask, EditMaskStrings) {
  const TUIEditMask M = ParseEditMask("99/99;0");
  EXPECT_EQ(M.Template, "99/99");
  EXPECT_FALSE(M.StoreLiterals);
  EXPECT_EQ(TemplateSlotCount(M.Template), 4);
  // The second argument counts slots from 1 and skips literals: "99/99" has four slots, so 5 is
  // past the end.
  EXPECT_FALSE(TemplateAcceptsAt(M.Template, 1, 'a'));
  EXPECT_TRUE(TemplateAcceptsAt(M.Template, 1, '7'));
  EXPECT_FALSE(TemplateAcceptsAt(M.Template, 5, '7')) << "past the last slot";
  EXPECT_TRUE(TemplateAcceptsAt("LA*C", 1, 'x'));
  EXPECT_FALSE(TemplateAcceptsAt("LA*C", 1, '1'));
  EXPECT_TRUE(TemplateAcceptsAt("LA*C", 2, '1'));
  EXPECT_TRUE(TemplateAcceptsAt("LA*C", 3, '#'));
  EXPECT_EQ(FormatWithTemplate(M.Template, "987"), "98/7");
  EXPECT_EQ(FormatWithTemplate(M.Template, "98"), "98");
  EXPECT_EQ(FormatWithTemplate(M.Template, ""), "");

  const TUIEditMask S = ParseEditMask("99/99");
  EXPECT_TRUE(S.StoreLiterals);
  EXPECT_TRUE(ParseEditMask("99/99;1;_").StoreLiterals);
  EXPECT_EQ(FormatWithTemplate(S.Template, "9876"), "98/76");
  EXPECT_EQ(StripTemplateLiterals(S.Template, "98/76"), "9876");
  // Text that already lacks the literals must come through unchanged.
  EXPECT_EQ(StripTemplateLiterals(S.Template, "9876"), "9876");

  // Buffer positions against the displayed text "98/76".
  const int want[] = {1, 2, 4, 5, 6};
  // Raw position 3 sits before the 7, which the slash pushes to display position 4; raw 5, the
  // end, becomes 6.
  for (int p = 1; p <= 5; ++p) EXPECT_EQ(TemplateDisplayPos("99/99", "9876", p), want[p - 1]) << p;
  EXPECT_EQ(TemplateRawPos("99/99", "9876", 3), 3);
  // Display positions 3 and 4, either side of the slash, both map to raw 3, so the way back is not
  // one to one.
  EXPECT_EQ(TemplateRawPos("99/99", "9876", 4), 3);
  EXPECT_EQ(TemplateRawPos("99/99", "9876", 6), 5);
}
