/*
 * Pins the module catalogue, the niche presets and the page map as literal values, so a reordered
 * or renamed key fails here. Presets hold comma-separated keys, which must all resolve through
 * ModuleIndex.
 */
#include <gtest/gtest.h>

#include "Erp.Modules.h"

TEST(ErpModules, CatalogueAndPresets) {
  QStringList keys;
  for (const auto& m : ModuleCatalog()) keys << m.Key;
  EXPECT_EQ(keys.join(u','), QStringLiteral("grade,condicional,troca,balanca,promocao,lote,servicos,crediario"));
  EXPECT_EQ(ModuleCatalog()[3].Caption, QStringLiteral("Balança"));
  ASSERT_EQ(NichoPresets().size(), 4u);
  EXPECT_EQ(NichoPresets()[0].Modulos, QStringLiteral("grade,condicional,troca,crediario"));
  // every preset names catalogued modules only
  for (const auto& p : NichoPresets()) {
    for (const QString& k : p.Modulos.split(u',')) EXPECT_GE(ModuleIndex(k), 0) << qPrintable(k);
  }
  EXPECT_EQ(PageModules().size(), 10u);
  // The lookup ignores case but not accents, and gives -1 for unknown or null keys.
  EXPECT_EQ(ModuleIndex(QStringLiteral("CREDIARIO")), 7);
  EXPECT_EQ(ModuleIndex(QStringLiteral("crediário")), -1);
  EXPECT_EQ(ModuleIndex(QString()), -1);
}

TEST(ErpModules, ExpandAndPageGate) {
  struct Case { QStringList in; QStringList out; };
  // ExpandModules trims, drops blanks and removes duplicates regardless of case, keeping the first
  // spelling: "Troca ", "xpto", "troca", "  " gives "Troca", "xpto".
  const Case cases[] = {
      {{QStringLiteral(" grade"), QStringLiteral("GRADE"), QString()}, {QStringLiteral("grade")}},
      {{QStringLiteral("Troca "), QStringLiteral("xpto"), QStringLiteral("troca"), QStringLiteral("  ")},
       {QStringLiteral("Troca"), QStringLiteral("xpto")}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandModules(c.in), c.out) << qPrintable(c.in.join(u'|'));

  struct PageCase { const char* page; const char* module; };
  // Unknown pages and pages without a module give the same empty string.
  const PageCase pages[] = {
      {"VALES", "troca"},        {"vales", "troca"},  {"produtos", ""}, {"ordens-servico", "servicos"},
      {"xpto", ""},              {"", ""},            {"grades", "grade"},
  };
  for (const auto& c : pages) EXPECT_EQ(ModuleOfPage(QString::fromLatin1(c.page)), QString::fromLatin1(c.module)) << c.page;
}
