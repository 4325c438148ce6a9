/*
 * Checks the statistic card TUIStat: a figure that counts to its value, a trend line, an icon and
 * the layout of a row of cards. Value() gives the final text at once while DisplayValue() gives
 * what is on screen during the count, and the first tests compare the two at chosen clock values.
 * The later tests paint real widgets and read pixels, hover hints and cut texts. The theme engine,
 * the ticker and the text cut probe are shared, so a test that changes the theme or sets the probe
 * puts it back.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "TestSupport.h"
#include "UI.Fonts.h"
#include "UI.Painter.h"
#include "UI.Stat.h"
#include "UI.Theme.h"

namespace {

// Steps the shared ticker to a clock value the test picks, so a count can be examined midway
// without waiting for real time.
void TickAt(std::int64_t AClock) { TUIAnimationTicker::Current()->Tick(AClock); }

}  // namespace

TEST(Stat, CountsToEachNewValueAndEndsExactlyOnItsText) {
  TUIStat s;
  s.SetValueFormat(TUINumberFormatKind::nfCurrency);
  // Read before the count starts, so t0 cannot lie after the start.
  const std::int64_t t0 = UIAnimClockMs();
  s.SetNumericValue(1234.5);
  EXPECT_TRUE(s.ValueAnimating());
  EXPECT_EQ(s.Value(), QStringLiteral("R$ 1.234,50"));
  EXPECT_EQ(s.DisplayValue(), QStringLiteral("R$ 0,00"));
  TickAt(t0 + 300);
  const double shown = s.Tween().Current();
  EXPECT_GT(shown, 900);  // eased out: well past half way at half the time
  EXPECT_LT(shown, 1234.5);
  // The screen shows the tween's current number in the tween's own format.
  EXPECT_EQ(s.DisplayValue(), FormatNumber(shown, s.Tween().Format()));

  s.SetNumericValue(2000);  // continues from the value on screen
  // Beginning again at zero or at 1234.5 would make the figure jump.
  EXPECT_DOUBLE_EQ(s.Tween().From(), shown);
  EXPECT_EQ(s.DisplayValue(), FormatNumber(shown, s.Tween().Format()));
  TickAt(t0 + 400);
  const float progress = s.Tween().Progress();
  EXPECT_GT(progress, 0.5f);
  EXPECT_LT(progress, 1);
  // The factor gives about 2000.00000000002, a different double, so a plain equality test in the
  // setter would restart the count and the progress would fall back.
  s.SetNumericValue(2000 * (1 + 1e-14));  // the same value: the count goes on
  EXPECT_EQ(s.Tween().Progress(), progress);
  // The clock is read again because the second count began later than t0; 700 past now is beyond
  // its end.
  TickAt(UIAnimClockMs() + 700);
  EXPECT_FALSE(s.ValueAnimating());
  // Compared exactly, without a tolerance: the count has to land on 2000 itself, and the nearly
  // equal value passed above has not become the target.
  EXPECT_EQ(s.Tween().Current(), 2000);
  EXPECT_EQ(s.DisplayValue(), QStringLiteral("R$ 2.000,00"));

  // Only the suffix changes, yet the text is built anew from the number still held.
  s.SetValueSuffix(QStringLiteral(" / dia"));
  EXPECT_EQ(s.Value(), QStringLiteral("R$ 2.000,00 / dia"));
}

TEST(Stat, WithoutMotionOrAsTextTheFinalTextShowsAtOnce) {
  TUIThemeEngine* engine = TUIThemeEngine::Current();
  // Way 0 turns the count off on the card, way 1 asks the card for reduced motion and way 2 asks
  // the shared engine for it.
  for (int way = 0; way < 3; ++way) {
    TUIStat s;
    s.SetValueFormat(TUINumberFormatKind::nfPercent);
    s.SetValueDecimals(1);
    if (way == 0) s.SetAnimateValue(false);
    if (way == 1) s.SetReducedMotion(true);
    if (way == 2) engine->SetReducedMotion(true);
    s.SetNumericValue(12.5);
    // The engine is shared, so its flag goes back before the checks. They then also show that
    // lifting the flag does not start a count afterwards.
    engine->SetReducedMotion(false);
    EXPECT_FALSE(s.ValueAnimating()) << way;
    // The number is taken as a percentage already: 12.5 gives 12,5%, with no factor of 100.
    EXPECT_EQ(s.DisplayValue(), QStringLiteral("12,5%")) << way;
  }

  TUIStat s;
  s.SetNumericValue(80);
  s.SetReducedMotion(true);  // stops a running count
  EXPECT_FALSE(s.ValueAnimating());
  EXPECT_EQ(s.DisplayValue(), QStringLiteral("80"));
  s.SetReducedMotion(false);
  s.SetNumericValue(90);
  ASSERT_TRUE(s.ValueAnimating());
  s.SetValue(QStringLiteral("Sem dados"));  // text mode: the count stops, the text shows verbatim
  EXPECT_FALSE(s.ValueAnimating());
  EXPECT_FALSE(s.HasNumericValue());
  EXPECT_EQ(s.DisplayValue(), QStringLiteral("Sem dados"));
  // Decimals apply to numbers, so changing them must leave a plain text as it is.
  s.SetValueDecimals(4);
  EXPECT_EQ(s.Value(), QStringLiteral("Sem dados"));
  // The number before the text was 90 too, so a shortcut for an unchanged value must not apply
  // here. The four decimals set above do not show in the format a card starts with, hence "90".
  s.SetNumericValue(90);  // numeric again, even for the value it had
  EXPECT_TRUE(s.HasNumericValue());
  EXPECT_EQ(s.Value(), QStringLiteral("90"));
}

TEST(Stat, TrendColourGlyphLayoutAndDescription) {
  TUIStat s;
  const TUIColorTokens& c = s.Tokens().Color;
  struct Case {
    TUIStatTrend trend;
    // Swaps the success and error colours of up and down, for figures where a rise is bad. The
    // neutral trend stays muted even with it set.
    bool upIsBad;
    TAlphaColor colour;
    const char* glyph;
  } cases[] = {
      {TUIStatTrend::trUp, false, c.SuccessSubtleFG, "↑"}, {TUIStatTrend::trUp, true, c.ErrorSubtleFG, "↑"},
      {TUIStatTrend::trDown, false, c.ErrorSubtleFG, "↓"}, {TUIStatTrend::trDown, true, c.SuccessSubtleFG, "↓"},
      {TUIStatTrend::trNeutral, true, c.FGMuted, "•"},
  };
  for (const Case& k : cases) {
    s.SetTrend(k.trend);
    s.SetTrendUpIsBad(k.upIsBad);
    EXPECT_EQ(s.TrendColor(), k.colour) << k.glyph << k.upIsBad;
    EXPECT_EQ(s.TrendGlyph(), QString::fromUtf8(k.glyph));
  }

  TUIStat::TLayout L = s.Layout();
  // The card spans 3 to 257 across and 2 to 107 down. With 16 of padding the content runs from 19
  // to 241, so the row is 222 wide and ends at 91.
  EXPECT_EQ(L.Card, QRectF(3, 2, 254, 105));
  EXPECT_EQ(L.Label.left(), 19);  // 16 in from the card
  EXPECT_EQ(L.Value.left(), 19);
  EXPECT_EQ(L.Row, QRectF(19, 75, 222, 16));
  s.SetTone(TUISemanticTone::stWarning);
  s.SetIconSvg(QStringLiteral("<svg/>"));
  L = s.Layout();
  // With tone and icon set, the text starts 4 further in than before, and the label stops at 197
  // to leave 36 for the icon and 8 between them.
  EXPECT_EQ(L.Label.left(), 23);
  EXPECT_EQ(L.Label.right(), 257 - 16 - 44);
  EXPECT_EQ(L.Icon, QRectF(257 - 16 - 36, 18, 36, 36));
  // The icon takes no room from the trend row, which still reaches 241.
  EXPECT_EQ(L.Row.right(), 257 - 16);

  s.SetCardLabel(QStringLiteral("Vendas hoje"));
  s.SetTrendText(QStringLiteral("+12%"));
  TUIAccInfo info;
  // No value has been set yet, so the name is the label alone, without a colon.
  s.GetAccInfo(info);
  EXPECT_EQ(info.Role, TUIAccRole::arText);
  EXPECT_EQ(info.Name, QStringLiteral("Vendas hoje"));
  EXPECT_EQ(info.HelpText, QStringLiteral("+12%"));
  s.SetValue(QStringLiteral("R$ 240,29"));
  s.GetAccInfo(info);
  EXPECT_EQ(info.Name, QStringLiteral("Vendas hoje: R$ 240,29")) << "heard with its figure";
  EXPECT_EQ(info.Value, QStringLiteral("R$ 240,29"));
  s.SetSubText(QStringLiteral("vs. ontem"));
  s.GetAccInfo(info);
  EXPECT_EQ(info.HelpText, QStringLiteral("+12% vs. ontem"));
}

TEST(Stat, RendersLightAndDark) {
  const QString icon = QStringLiteral(
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path d='M3 17l6-6 4 4 8-8' fill='none' "
      "stroke='black' stroke-width='2'/></svg>");
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    TUIThemeEngine::Current()->SetMode(mode);
    QWidget host;
    host.resize(560, 130);
    std::vector<TUIStat*> cards;
    for (int i = 0; i < 2; ++i) {
      // The host owns the cards and deletes them at the end of the pass; the vector only borrows
      // them.
      auto* s = new TUIStat(&host);
      s->move(10 + i * 280, 10);
      // Without the count the picture holds the final figures whenever it is taken.
      s->SetAnimateValue(false);
      cards.push_back(s);
    }
    cards[0]->SetCardLabel(QStringLiteral("Faturamento do mês"));
    cards[0]->SetValueFormat(TUINumberFormatKind::nfCurrency);
    cards[0]->SetNumericValue(48250.9);
    cards[0]->SetTone(TUISemanticTone::stSuccess);
    cards[0]->SetIconSvg(icon);
    cards[0]->SetTrend(TUIStatTrend::trUp);
    cards[0]->SetTrendText(QStringLiteral("+12,4%"));
    cards[0]->SetSubText(QStringLiteral("vs. mês anterior"));
    cards[1]->SetCardLabel(QStringLiteral("Ticket médio"));
    cards[1]->SetValueFormat(TUINumberFormatKind::nfDecimal);
    cards[1]->SetNumericValue(87.3);
    cards[1]->SetTrend(TUIStatTrend::trDown);
    cards[1]->SetTrendText(QStringLiteral("-3,1%"));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QImage shot = host.grab().toImage();
    shot.save(TestOutputDir(QStringLiteral("controls")) +
              (mode == TUIThemeMode::tmDark ? QStringLiteral("/stat-dark.png") : QStringLiteral("/stat-light.png")));
    // The trend line is drawn in the trend's colour: count its pixels in the row.
    for (TUIStat* s : cards) {
      const QColor want = QColor::fromRgba(s->TrendColor());
      // The layout is in the card's own coordinates and the picture in the host's, so the row is
      // moved by the card's position and widened to whole pixels.
      const QRect row = s->Layout().Row.translated(s->pos()).toAlignedRect();
      int hits = 0;
      for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x) {
          // The saturation bound leaves out greys, whose hue says nothing. Letter edges are
          // blended with the background, so the hue may be off by up to 19 degrees.
          const QColor px = shot.pixelColor(x, y);
          if (px.hsvSaturation() > 90 && std::abs(px.hue() - want.hue()) < 20) ++hits;
        }
      EXPECT_GT(hits, 10) << int(mode) << " " << int(s->Trend());
    }
    // The tone bar along the left edge of the first card.
    const TUIStat* toned = cards[0];
    // One pixel inside the card's left edge at 3, and about halfway down its height of 105.
    const QColor bar = shot.pixelColor(toned->pos() + QPoint(4, 55));
    EXPECT_LT(std::abs(bar.hue() - QColor::fromRgba(toned->ToneColor()).hue()), 15) << int(mode);
    // What fits has no hint; a cut trend line shows whole as the hint.
    EXPECT_TRUE(cards[1]->toolTip().isEmpty());
    cards[1]->SetSubText(QStringLiteral("vs. mesmo dia da semana passada, às mesmas horas"));
    // The card is painted again so that the hint is read for the new text.
    cards[1]->grab();
    EXPECT_EQ(cards[1]->toolTip(), QStringLiteral("-3,1% vs. mesmo dia da semana passada, às mesmas horas"));
  }
  // The engine outlives this test, so the light theme is put back for whatever runs next.
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}

// A row of cards keeps every figure whole: the type shrinks to a floor (the
// same on every card of the row), then the icons give way, then the cards take
// two rows. Whatever the card still has to cut shows whole, with its figure, on hover.
TEST(Stat, ARowOfCardsKeepsEveryFigureWhole) {
  const QString icon = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'/>");
  struct Case {
    // Three gaps of 16 leave four equal cards 272 each out of 1136 but only 168 each out of 720,
    // whereas two equal cards side by side in 720 get 352.
    int Width;
    double Big;
    int Rows;
    bool Icons;
    bool Shrunk;
  } cases[] = {
      {1136, 74.90, 1, true, false},         // 1440 with the menu open
      {1136, 1000620.5, 1, true, true},      // a seven-digit day at 1440
      {720, 240.29, 1, false, true},         // 1024: the icons give way
      {720, 9999999.99, 2, true, false},     // 1024, the largest figure: two rows
      {1078, 999999.99, 1, true, true},      // 1366
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Big);
    QWidget host;
    host.resize(c.Width, 400);
    std::vector<TUIStat*> cards;
    for (int i = 0; i < 4; ++i) {
      auto* s = new TUIStat(&host);
      s->SetAnimateValue(false);
      s->SetIconSvg(icon);
      s->SetTone(TUISemanticTone::stInfo);
      s->SetCardLabel(QStringLiteral("Vendas hoje"));
      s->SetValueFormat(i == 3 ? TUINumberFormatKind::nfInteger : TUINumberFormatKind::nfCurrency);
      // Only the first card has the large figure. The others would fit at full size, so a smaller
      // type on them comes from the size shared by the row.
      s->SetNumericValue(i == 0 ? c.Big : i == 3 ? 2 : 0.01);
      cards.push_back(s);
    }
    const int h = LayoutStatCards(cards, QRect(0, 0, c.Width, 112), 16);
    // One row is 112 high, two are 2 * 112 + 16 = 240, and the second row then starts at 128.
    EXPECT_EQ(h, c.Rows * 112 + (c.Rows - 1) * 16);
    EXPECT_EQ(cards[3]->y(), c.Rows == 1 ? 0 : 128);
    for (TUIStat* s : cards) {
      EXPECT_EQ(s->IconShown(), c.Icons);
      EXPECT_EQ(s->ValueSize(), cards[0]->ValueSize()) << "one size for the row";
      EXPECT_TRUE(TextFits(s->Value(), s->Layout().Value.width(), TUIFontManager::GetFont(
                                                                    s->Tokens().Typography.FamilyPrimary,
                                                                    s->ValueSize(), s->Tokens().Typography.WeightBold)))
          << s->Value().toStdString();
    }
    EXPECT_GE(cards[0]->ValueSize(), TUIStat::kValueFloor);
    EXPECT_EQ(cards[0]->ValueSize() < TUIStat::kValueSize, c.Shrunk);
  }

  // A longer figure tells its row, which lays the cards out again; the same text does not.
  TUIStat s;
  s.SetAnimateValue(false);
  s.SetValueFormat(TUINumberFormatKind::nfCurrency);
  int told = 0;
  s.OnValueChange = [&](TUIStat*) { ++told; };
  s.SetNumericValue(10);
  s.SetNumericValue(10);
  s.SetNumericValue(1234567.89);
  // Three assignments, two calls: the second 10 is not reported.
  EXPECT_EQ(told, 2);

  // While it counts to a longer figure, the figures on the way are whole too.
  {
    QWidget host;
    host.resize(240, 130);
    auto* c = new TUIStat(&host);
    c->SetValueFormat(TUINumberFormatKind::nfCurrency);
    // With animation off the card takes 12295.64 at once, so the count switched on below starts
    // there and not at zero.
    c->SetAnimateValue(false);
    c->SetNumericValue(12295.64);
    c->SetAnimateValue(true);
    const std::int64_t t0 = UIAnimClockMs();
    c->SetNumericValue(9911388.14);
    // The row is laid out while the screen still shows the short figure, so the size has to be
    // chosen for the longer one to come.
    LayoutStatCards({c}, QRect(0, 0, 220, 112), 16);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QStringList cut;
    SetTextCutProbe([&](const QString& AText) { cut << AText; });
    // Fifteen frames from t0 to t0 + 700; each grab paints the figure of that moment and gives the
    // probe a chance to see a cut.
    for (int ms = 0; ms <= 700; ms += 50) {
      TickAt(t0 + ms);
      c->grab();
    }
    // The probe holds a reference to the local list, so it has to go before the list does.
    SetTextCutProbe({});
    EXPECT_TRUE(cut.isEmpty()) << cut.join(u'|').toStdString();
  }

  // Too narrow even alone: the figure ends in "…" and the hover shows it with its label.
  QWidget host;
  auto* narrow = new TUIStat(&host);
  narrow->SetAnimateValue(false);
  narrow->SetCardLabel(QStringLiteral("Valor em estoque (custo)"));
  narrow->SetValueFormat(TUINumberFormatKind::nfCurrency);
  narrow->SetNumericValue(9999999.99);
  // A single card has no second row to move to, so the height stays 112 and the figure is cut
  // instead.
  EXPECT_EQ(LayoutStatCards({narrow}, QRect(0, 0, 120, 112), 16), 112);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  narrow->grab();
  EXPECT_EQ(narrow->toolTip(), QStringLiteral("Valor em estoque (custo): R$ 9.999.999,99"));
}
