/*
 * Checks a label's automatic size, font and colour fallbacks, its link to a data column, and the
 * tool tip that stands in for a cut caption. Expected sizes are computed from the current theme's
 * tokens and the label's own font, so they follow the theme. The data test moves a DataSet cursor
 * and reads the result back through Caption(). The tool tip test needs an exposed window and a
 * fresh grab() after each resize.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <cmath>

#include "UI.Fonts.h"
#include "UI.Labels.h"
#include "UI.Theme.h"

TEST(Label, SizesToItsCaption) {
  TUILabel L;
  EXPECT_EQ(L.size(), QSize(60, 22)) << "nothing measured without a caption";
  L.SetCaption("Total do dia");
  const TUITokens& T = TUIThemeEngine::Current()->Tokens();
  // The expected width is the measured text rounded up, plus 4.
  EXPECT_EQ(L.width(), int(std::ceil(MeasureText("Total do dia", L.LabelFont()))) + 4);
  EXPECT_EQ(L.height(), int(std::ceil(T.Typography.Base.Size * 1.5)) + 4);
  const QSize Was = L.size();
  L.SetCaption("");
  EXPECT_EQ(L.size(), Was) << "an emptied caption keeps the size";
  L.SetFontSize(-3);
  TUILabel Plain;
  EXPECT_TRUE(L.LabelFont() == Plain.LabelFont()) << "a non-positive size falls back to the theme's";
  L.SetVariant(lvMuted);
  EXPECT_EQ(L.TextColor(), T.Color.FGSubtle);
  L.SetColor(0xFF112233u);
  EXPECT_EQ(L.TextColor(), 0xFF112233u);
}

TEST(Label, ShowsADataField) {
  TUILabel L;
  auto* Src = new DataSource;
  DataSet D({"nome", "cidade"});
  D.AppendRecord({"Ana", "Recife"});
  D.AppendRecord({"Bia", "Natal"});
  D.Open();
  Src->SetDataSet(&D);
  L.SetDataSource(Src);
  L.SetDataField("cidade");
  EXPECT_EQ(L.Caption(), "Recife");
  D.Next();
  EXPECT_EQ(L.Caption(), "Natal");
  L.SetDataField("bairro");
  EXPECT_EQ(L.Caption(), "") << "a missing column empties the caption";
  // The label must drop its pointer when the source dies first, or it would be left dangling.
  delete Src;
  EXPECT_EQ(L.GetDataSource(), nullptr);
}

TEST(Label, ACaptionCutToItsWidthIsTheHintUnlessTheProgramSetOne) {
  QWidget host;
  auto* l = new TUILabel(&host);
  l->SetAutoSize(false);
  l->SetCaption(QStringLiteral("Vendas do PDV nos últimos trinta dias, por forma de pagamento"));
  l->setGeometry(0, 0, 120, 20);
  host.resize(200, 40);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  l->grab();
  EXPECT_EQ(l->toolTip(), l->Caption());
  l->setGeometry(0, 0, 900, 20);
  l->grab();
  EXPECT_TRUE(l->toolTip().isEmpty()) << "whole again: no hint";
  l->setToolTip(QStringLiteral("Dica do programa"));
  l->setGeometry(0, 0, 120, 20);
  l->grab();
  EXPECT_EQ(l->toolTip(), QStringLiteral("Dica do programa"));
}
