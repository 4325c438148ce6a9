#include <gtest/gtest.h>

#include <QTest>

#include "TestSupport.h"
#include "UI.Stat.h"
#include "UI.Theme.h"

namespace {

void TickAt(std::int64_t AClock) { TUIAnimationTicker::Current()->Tick(AClock); }

}  // namespace

TEST(Stat, CountsToEachNewValueAndEndsExactlyOnItsText) {
  TUIStat s;
  s.SetValueFormat(TUINumberFormatKind::nfCurrency);
  const std::int64_t t0 = UIAnimClockMs();
  s.SetNumericValue(1234.5);
  EXPECT_TRUE(s.ValueAnimating());
  EXPECT_EQ(s.Value(), QStringLiteral("R$ 1.234,50"));
  EXPECT_EQ(s.DisplayValue(), QStringLiteral("R$ 0,00"));
  TickAt(t0 + 300);
  const double shown = s.Tween().Current();
  EXPECT_GT(shown, 900);  // eased out: well past half way at half the time
  EXPECT_LT(shown, 1234.5);
  EXPECT_EQ(s.DisplayValue(), FormatNumber(shown, s.Tween().Format()));

  s.SetNumericValue(2000);  // continues from the value on screen
  EXPECT_DOUBLE_EQ(s.Tween().From(), shown);
  EXPECT_EQ(s.DisplayValue(), FormatNumber(shown, s.Tween().Format()));
  TickAt(t0 + 400);
  const float progress = s.Tween().Progress();
  EXPECT_GT(progress, 0.5f);
  EXPECT_LT(progress, 1);
  s.SetNumericValue(2000 * (1 + 1e-14));  // the same value: the count goes on
  EXPECT_EQ(s.Tween().Progress(), progress);
  TickAt(UIAnimClockMs() + 700);
  EXPECT_FALSE(s.ValueAnimating());
  EXPECT_EQ(s.Tween().Current(), 2000);
  EXPECT_EQ(s.DisplayValue(), QStringLiteral("R$ 2.000,00"));

  s.SetValueSuffix(QStringLiteral(" / dia"));
  EXPECT_EQ(s.Value(), QStringLiteral("R$ 2.000,00 / dia"));
}

TEST(Stat, WithoutMotionOrAsTextTheFinalTextShowsAtOnce) {
  TUIThemeEngine* engine = TUIThemeEngine::Current();
  for (int way = 0; way < 3; ++way) {
    TUIStat s;
    s.SetValueFormat(TUINumberFormatKind::nfPercent);
    s.SetValueDecimals(1);
    if (way == 0) s.SetAnimateValue(false);
    if (way == 1) s.SetReducedMotion(true);
    if (way == 2) engine->SetReducedMotion(true);
    s.SetNumericValue(12.5);
    engine->SetReducedMotion(false);
    EXPECT_FALSE(s.ValueAnimating()) << way;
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
  s.SetValueDecimals(4);
  EXPECT_EQ(s.Value(), QStringLiteral("Sem dados"));
  s.SetNumericValue(90);  // numeric again, even for the value it had
  EXPECT_TRUE(s.HasNumericValue());
  EXPECT_EQ(s.Value(), QStringLiteral("90"));
}

TEST(Stat, TrendColourGlyphLayoutAndDescription) {
  TUIStat s;
  const TUIColorTokens& c = s.Tokens().Color;
  struct Case {
    TUIStatTrend trend;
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
  EXPECT_EQ(L.Card, QRectF(3, 2, 254, 105));
  EXPECT_EQ(L.Label.left(), 19);  // 16 in from the card
  EXPECT_EQ(L.Value.left(), 19);
  EXPECT_EQ(L.Row, QRectF(19, 75, 222, 16));
  s.SetTone(TUISemanticTone::stWarning);
  s.SetIconSvg(QStringLiteral("<svg/>"));
  L = s.Layout();
  EXPECT_EQ(L.Label.left(), 23);
  EXPECT_EQ(L.Label.right(), 257 - 16 - 44);
  EXPECT_EQ(L.Icon, QRectF(257 - 16 - 36, 18, 36, 36));
  EXPECT_EQ(L.Row.right(), 257 - 16);

  s.SetCardLabel(QStringLiteral("Vendas hoje"));
  s.SetTrendText(QStringLiteral("+12%"));
  TUIAccInfo info;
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
      auto* s = new TUIStat(&host);
      s->move(10 + i * 280, 10);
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
      const QRect row = s->Layout().Row.translated(s->pos()).toAlignedRect();
      int hits = 0;
      for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x) {
          const QColor px = shot.pixelColor(x, y);
          if (px.hsvSaturation() > 90 && std::abs(px.hue() - want.hue()) < 20) ++hits;
        }
      EXPECT_GT(hits, 10) << int(mode) << " " << int(s->Trend());
    }
    // The tone bar along the left edge of the first card.
    const TUIStat* toned = cards[0];
    const QColor bar = shot.pixelColor(toned->pos() + QPoint(4, 55));
    EXPECT_LT(std::abs(bar.hue() - QColor::fromRgba(toned->ToneColor()).hue()), 15) << int(mode);
    // What fits has no hint; a cut trend line shows whole as the hint.
    EXPECT_TRUE(cards[1]->toolTip().isEmpty());
    cards[1]->SetSubText(QStringLiteral("vs. mesmo dia da semana passada, às mesmas horas"));
    cards[1]->grab();
    EXPECT_EQ(cards[1]->toolTip(), QStringLiteral("-3,1% vs. mesmo dia da semana passada, às mesmas horas"));
  }
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}
