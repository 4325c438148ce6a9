/*
 * Checks field validation rules and the helper functions for Brazilian documents, number text and
 * messages. The first test builds small rule sets and hands each to Expect with a table of inputs,
 * comparing both verdict and message. Later tests cover rule order, change notification and
 * placeholders, then call the formatting, parsing and check-digit functions directly.
 */
#include <gtest/gtest.h>

#include "UI.Validation.h"

namespace {

struct RuleCase {
  const char* value;
  bool ok;
  const char* message;
};

void Expect(const TUIValidationRules& R, std::initializer_list<RuleCase> cases, const QString& field = QString()) {
  for (const RuleCase& c : cases) {
    // Starts as "stale" so that a passing case with an empty expected message proves Validate
    // clears the text instead of leaving the last one.
    QString Msg = "stale";
    EXPECT_EQ(R.Validate(QString::fromUtf8(c.value), field, Msg), c.ok) << c.value;
    EXPECT_EQ(Msg, QString::fromUtf8(c.message)) << c.value;
  }
}

}  // namespace

TEST(Validation, EveryRuleWithItsMessage) {
  {
    TUIValidationRules R;
    R.Required().CPF();
    // Required runs first, so blanks get its message, not the CPF one. 111.111.111-11 is refused
    // for its repeated digit although its check digits add up; 98765431001 fails the sum, since
    // 987654310 gives 5 as first check digit, not 0.
    Expect(R, {{"   ", false, "Campo obrigatório"},
            {"111.111.111-11", false, "CPF inválido"},
            {"529.982.247-25", true, ""},
            {"52998224725", true, ""},
            {"98765431001", false, "CPF inválido"}});
  }
  {
    TUIValidationRules R;
    R.CPF();
    // Without Required a blank value passes: the format rule leaves emptiness to that rule.
    Expect(R, {{"", true, ""}, {"  ", true, ""}});
  }
  {
    TUIValidationRules R;
    R.MinLength(3);
    Expect(R, {{"  ab ", false, "Use pelo menos 3 caracteres"}, {"abc", true, ""}}, "Nome");
  }
  {
    TUIValidationRules R;
    R.MaxLength(1500);
    // One past the limit. The string is a named local because RuleCase keeps only the pointer from
    // c_str().
    const std::string Long(1501, 'x');
    Expect(R, {{Long.c_str(), false, "Use no máximo 1.500 caracteres"}});
  }
  {
    TUIValidationRules R;
    R.Range(1, 1000, "Entre {min} e {max}");
    // The lone dot in 1.500 groups thousands, so it reads as 1500 and is out of range, while 1.5
    // is a decimal. Text that is no number fails with the same message.
    Expect(R, {{"1.500", false, "Entre 1 e 1.000"}, {"1.5", true, ""}, {"R$ 999,99", true, ""}, {"abc", false, "Entre 1 e 1.000"}});
  }
  {
    TUIValidationRules R;
    R.Range(0.5, 2.5);
    Expect(R, {{"3", false, "Informe um valor entre 0,5 e 2,5"}, {"0,5", true, ""}});
  }
  {
    TUIValidationRules R;
    R.Regex("^[A-Z]{3}$");
    Expect(R, {{"ABC", true, ""}, {"AB1", false, "Formato inválido"}});
    TUIValidationRules Digits;
    Digits.Regex("^\\d+$");
    Expect(Digits, {{"123", true, ""}, {"\xD9\xA1\xD9\xA2", false, "Formato inválido"}});  // Arabic-Indic digits
    TUIValidationRules Empty;
    Empty.Regex("x*");
    // The search has to go on past empty matches: x* matches nothing at the start of both texts,
    // yet axc passes for the x at index 1.
    Expect(Empty, {{"abc", false, "Formato inválido"}, {"axc", true, ""}});  // an empty match does not count
  }
  {
    TUIValidationRules R;
    R.Email();
    Expect(R, {{"ana.souza@loja.com.br", true, ""},
            {"ana..souza@loja.com.br", false, "E-mail inválido"},
            {"ana@loja..com", false, "E-mail inválido"},
            {"ana@loja", false, "E-mail inválido"},
            {"ana@-loja.com", false, "E-mail inválido"},
            {" ana@loja.com ", true, ""}});
  }
  {
    TUIValidationRules R;
    R.CNPJ();
    Expect(R, {{"11.222.333/0001-81", true, ""}, {"11.222.333/0001-82", false, "CNPJ inválido"},
            {"00.000.000/0000-00", false, "CNPJ inválido"}});
    TUIValidationRules E;
    E.CpfCnpj();
    Expect(E, {{"11222333000181", true, ""}, {"52998224725", true, ""}, {"1122233300018", false, "CPF ou CNPJ inválido"}});
  }
  {
    TUIValidationRules R;
    R.Phone();
    Expect(R, {{"(11) 98765-4310", true, ""}, {"(11) 88765-4310", false, "Telefone inválido"},
            {"(11) 3456-7890", true, ""}, {"(11) 6456-7890", false, "Telefone inválido"},
            {"(01) 3456-7890", false, "Telefone inválido"}});
  }
  {
    TUIValidationRules R;
    R.CEP();
    Expect(R, {{"01310-100", true, ""}, {"00000-000", false, "CEP inválido"}, {"1310-100", false, "CEP inválido"}});
  }
  {
    TUIValidationRules R;
    R.Date();
    // Day and month need two digits. 1900 divides by 100 but not by 400, so it has no 29 February;
    // 2000 has one.
    Expect(R, {{"29/02/2024", true, ""}, {"29/02/2023", false, "Data inválida"}, {"1/2/2024", false, "Data inválida"},
            {" 01/02/2024 ", true, ""}, {"31/04/2024", false, "Data inválida"}, {"01/01/0000", false, "Data inválida"},
            {"29/02/1900", false, "Data inválida"}, {"29/02/2000", true, ""}});
  }
  {
    TUIValidationRules R;
    R.Custom([](const QString& V, QString& M) {
      M = "Código {valor} já existe";
      return V != "42";
    });
    Expect(R, {{"42", false, "Código 42 já existe"}, {"7", true, ""}});
    TUIValidationRules Plain;
    Plain.Custom(nullptr);
    Expect(Plain, {{"x", true, ""}});
    TUIValidationRules Default;
    Default.Custom([](const QString&, QString&) { return false; });
    Expect(Default, {{"x", false, "Valor inválido"}});
  }
}

TEST(Validation, OrderPlaceholdersAndList) {
  TUIValidationRules R;
  int Changes = 0;
  R.OnChange = [&](TUIValidationRules*) { ++Changes; };
  // MinLength stands first, so " ab " stops there, while abcdef, with 6 characters, gets through
  // to the custom rule.
  R.MinLength(5, "{CAMPO} curto: '{valor}'").Custom([](const QString&, QString&) { return false; }, "nunca");
  EXPECT_EQ(Changes, 2);
  EXPECT_EQ(R.Count(), 2);
  EXPECT_FALSE(R.HasRequired());
  QString M;
  EXPECT_FALSE(R.Validate(" ab ", "Nome", M));
  EXPECT_EQ(M, "Nome curto: ' ab '") << "first failure wins, {valor} untrimmed";
  EXPECT_FALSE(R.Validate("abcdef", "", M));
  EXPECT_EQ(M, "nunca");
  EXPECT_EQ(FormatValidationMessage("{campo}", "", 0, 0, ""), "Campo");
  EXPECT_EQ(FormatValidationMessage("{valor}", "", 0, 0, "{min}"), "{min}") << "a value is not scanned again";
  EXPECT_THROW(R.GetItem(2), std::out_of_range);
  R.Clear();
  EXPECT_EQ(Changes, 3);
  EXPECT_TRUE(R.Validate("", "", M));
}

TEST(Validation, BadPatternRaisesWhenTheRuleRuns) {
  TUIValidationRules R;
  R.Regex("([a-z");
  QString M;
  EXPECT_THROW(R.Validate("abc", "", M), EUIValidationPattern);
  EXPECT_TRUE(R.Validate("", "", M)) << "blank values skip the rule";
}

TEST(Validation, NumberFormatAndMoneyParser) {
  struct F { double v; const char* s; };
  // At most two decimals, trailing zeros dropped. Rounding follows the decimal text: as a double
  // 2.675 lies slightly below that value, yet must give 2,68. A carry can add a group, as in
  // 999.999, and -0.004 loses its sign along with its digits.
  for (const F& f : {F{8, "8"}, F{1500, "1.500"}, F{2.5, "2,5"}, F{0, "0"}, F{1234567.891, "1.234.567,89"},
                     F{2.675, "2,68"}, F{1.005, "1,01"}, F{0.125, "0,13"}, F{-0.004, "0"}, F{-1500.5, "-1.500,5"},
                     F{999.999, "1.000"}, F{0.001, "0"}})
    EXPECT_EQ(FormatValidationNumber(f.v), QString::fromUtf8(f.s)) << f.v;

  struct P { const char* s; bool ok; double v; };
  // With both separators present the last one is the decimal mark. A repeated dot groups thousands
  // in 4.567.890, but 1,2,3 is refused. 0.125 stays a decimal although three digits follow its
  // dot. The literal is split after \xA0 because the hex escape would otherwise take in the digits
  // 234.
  for (const P& p : {P{"4.567,89", true, 4567.89}, P{"4,567.89", true, 4567.89}, P{"4.567", true, 4567},
                     P{"1.5", true, 1.5}, P{"4.567.890", true, 4567890}, P{"R$ 1.234,56", true, 1234.56},
                     P{"r$1,5", true, 1.5}, P{"1\xC2\xA0" "234,5", true, 1234.5}, P{"0.125", true, 0.125},
                     P{".125", true, 0.125}, P{"-3,5", true, -3.5}, P{"1e3", true, 1000}, P{"1.", true, 1},
                     P{"", false, 0}, P{"R$", false, 0}, P{"abc", false, 0}, P{"inf", false, 0}, P{"nan", false, 0},
                     P{"1,2,3", false, 0}, P{"--1", false, 0}}) {
    double V = -99;
    EXPECT_EQ(TryParseMoney(QString::fromUtf8(p.s), V), p.ok) << p.s;
    if (p.ok) {
      EXPECT_DOUBLE_EQ(V, p.v) << p.s;
    }
  }
}

TEST(Validation, DocumentChecks) {
  EXPECT_EQ(DigitsOf("a1b2-3"), "123");
  // Control characters, space and tab are trimmed, but the no-break space stays, unlike with
  // QString::trimmed.
  EXPECT_EQ(TrimBlanks(QString("\x01 x\xC2\xA0").append(QChar(9))), QString::fromUtf8("x\xC2\xA0"));
  EXPECT_TRUE(IsValidCpf("529.982.247-25"));
  EXPECT_FALSE(IsValidCpf("529.982.247-2"));
  EXPECT_FALSE(IsValidCpf("000.000.000-00"));
  EXPECT_TRUE(IsValidCnpj("04.252.011/0001-10"));
  EXPECT_FALSE(IsValidCnpj("04.252.011/0001-11"));
}
