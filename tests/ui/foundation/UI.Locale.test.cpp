/*
 * Checks translation, number formats, plurals and the released state of the shared TUILocale. The
 * Portuguese source text is itself the lookup key, so a missing entry comes back unchanged. Free
 * functions such as UITranslate and UIFormat follow the current language, which is why the first
 * test ends on pt-BR: the formatting tests expect its separators.
 */
#include <gtest/gtest.h>

#include "UI.Locale.h"

TEST(Locale, TranslationAndLanguages) {
  TUILocale* l = TUILocale::Current();
  int notified = 0;
  // The address of the counter identifies the listener. It must be removed before the test
  // returns, because the lambda holds a reference to that local.
  l->AddChangeListener(&notified, [&](TUILocale*) { ++notified; });
  EXPECT_EQ(UITranslate(QStringLiteral("Cancelar")), "Cancelar");
  l->SetLanguage(QStringLiteral("EN"));
  EXPECT_EQ(l->Language(), "en");
  EXPECT_EQ(notified, 1);
  l->SetLanguage(QStringLiteral("en"));
  // "EN" was stored as "en", so this second call changes nothing and sends no notice.
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(UITranslate(QStringLiteral("Cancelar")), "Cancel");
  EXPECT_EQ(UITranslate(QStringLiteral("Texto que não está na tabela")), "Texto que não está na tabela");
  EXPECT_EQ(UITranslateFmt(QStringLiteral("+%d mais"), {7}), "+7 more");
  EXPECT_EQ(UICurrencySymbol(), "$");
  l->SetLanguage(QStringLiteral("es"));
  EXPECT_EQ(UITranslate(QStringLiteral("Cancelar")), "Cancelar");
  // "Cancelar" is the same word in Spanish and Portuguese, so this text is what shows that the
  // Spanish table is in use.
  EXPECT_EQ(UITranslate(QStringLiteral("Hoje")), "Hoy");
  EXPECT_EQ(UIFormatSettings().CurrencyString, "$");
  l->SetLanguage(QStringLiteral("pt-BR"));
  EXPECT_EQ(notified, 3);
  l->RemoveChangeListener(&notified);

  // Asking for the format of an unregistered language falls back to pt-BR, whereas selecting that
  // language throws.
  EXPECT_EQ(l->NumberFormatOf(QStringLiteral("fr")), l->NumberFormatOf(QStringLiteral("pt-BR")));
  EXPECT_EQ(UICurrencySymbol(), "R$ ");
  // TranslateTo looks in the named language while the current one stays pt-BR.
  EXPECT_EQ(l->TranslateTo(QStringLiteral("en"), QStringLiteral("Campo obrigatorio")), "Required field");
  EXPECT_EQ(l->TranslateTo(QStringLiteral("es"), QStringLiteral("agora")), "ahora");
  // An exact count, so adding or removing a built-in text means updating this number.
  EXPECT_EQ(UIBuiltInTexts().size(), 422u);
  try {
    l->RegisterLanguage(QStringLiteral(" "), QStringLiteral("Nada"), false);
    ADD_FAILURE();
  } catch (const EUILocale& e) {
    EXPECT_EQ(e.Message(), "Codigo de idioma vazio");
  }
  EXPECT_THROW(l->SetLanguage(QStringLiteral("fr")), EUILocale);
  EXPECT_THROW(l->RegisterText(QStringLiteral("fr"), QStringLiteral("a"), QStringLiteral("b")), EUILocale);
}

TEST(Locale, Formatting) {
  struct Case { const char* format; QVariantList args; const char* want; };
  const Case cases[] = {
      {"%d de %d", {3, 10}, "3 de 10"},
      {"%d%% visível", {40}, "40% visível"},
      {"Passo %d de %d: %s. %s", {1, 3, "Dados", "Fim"}, "Passo 1 de 3: Dados. Fim"},
      {"%.1f|%5d|%-3s|", {2.26, 42, "a"}, "2,3|   42|a  |"},
      {"%n|%.0n|%f", {-1234567.891, 999.6, 3}, "-1.234.567,89|1.000|3,00"},
  };
  // Floats round to the given digits, 2.26 to 2,3 and 999.6 to 1.000, and take two decimals by
  // default. Width 5 pads on the left and -3 on the right.
  for (const Case& c : cases) EXPECT_EQ(UIFormat(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.want));
}

// Only 1 and -1 take the singular in pt-BR; zero and fractions of nothing are plural.
TEST(Locale, CountsAgreeWithTheirNoun) {
  const struct {
    qint64 Count;
    const char *Singular, *Plural, *Want;
  } cases[] = {
      {0, "item", "itens", "0 itens"},
      {1, "item", "itens", "1 item"},
      {2, "item", "itens", "2 itens"},
      {-1, "dia", "dias", "-1 dia"},
      {-2, "dia", "dias", "-2 dias"},
      {1, "peça", "peças", "1 peça"},
      {1, "condicional", "condicionais", "1 condicional"},
      {1, "cor", "cores", "1 cor"},
      {3, "tamanho", "tamanhos", "3 tamanhos"},
      {1, "folha", "folhas", "1 folha"},
      {1234, "etiqueta", "etiquetas", "1.234 etiquetas"},
      {1000000, "parcela", "parcelas", "1.000.000 parcelas"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UICount(c.Count, QString::fromUtf8(c.Singular), QString::fromUtf8(c.Plural)), QString::fromUtf8(c.Want))
        << c.Count << ' ' << c.Plural;

  // The bar separates singular from plural. Text without a bar serves for both counts, and an
  // empty left side is a valid, empty singular.
  const struct {
    const char* Forms;
    qint64 Count;
    const char* Want;
  } forms[] = {
      {"título baixado|títulos baixados", 1, "título baixado"},
      {"título baixado|títulos baixados", 0, "títulos baixados"},
      {"título baixado|títulos baixados", 5, "títulos baixados"},
      {"título baixado|títulos baixados", -1, "título baixado"},
      {"sem barra", 1, "sem barra"},
      {"sem barra", 7, "sem barra"},
      {"|vazio no singular", 1, ""},
  };
  for (const auto& f : forms)
    EXPECT_EQ(UIPluralForm(QString::fromUtf8(f.Forms), f.Count), QString::fromUtf8(f.Want)) << f.Forms << ' ' << f.Count;
}

TEST(LocaleDeathTest, ReleasedLocaleAnswersWithoutRaising) {
  // This style runs the test again in a fresh process, so releasing the locale does not touch the
  // one used by the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child can answer only through its exit code, so the results are gathered into one flag.
  // English is selected before the release to make the fallback visible: afterwards the text must
  // stay "Cancelar" and the currency must be "R$ ", not the English values.
  EXPECT_EXIT(
      {
        TUILocale::Current()->SetLanguage(QStringLiteral("en"));
        TUILocale::Release();
        bool raised = false;
        try {
          TUILocale::Current();
        } catch (const EUILocale& e) {
          raised = e.Message() == "TUILocale ja foi finalizado";
        }
        const bool ok = raised && UITranslate(QStringLiteral("Cancelar")) == "Cancelar" && !UIRightToLeft() &&
                        UINumberFormat().CurrencySymbol == "R$ ";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
