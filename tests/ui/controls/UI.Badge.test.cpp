/*
 * Exercises the badge widget for its size arithmetic and for its painting. The first test moves
 * one badge through caption, pulse and variant changes and compares the size after each step. The
 * second paints a row of badges in both themes, saves the image and samples one pixel. The theme
 * engine is shared by the whole process, so the mode set here must be put back.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "TestSupport.h"
#include "UI.Badge.h"
#include "UI.Theme.h"

TEST(Badge, SizesToItsCaptionAndGrowsForThePulse) {
  QWidget host;
  TUIBadge b(&host);
  EXPECT_EQ(b.size(), QSize(52, 20));  // nothing measured until a setter runs
  b.SetCaption(QStringLiteral("1"));
  EXPECT_EQ(b.size(), QSize(20, 20));  // never narrower than high
  b.SetCaption(QStringLiteral("Pendente de aprovação"));
  const QSize natural = b.size();
  EXPECT_GT(natural.width(), 100);
  b.SetPulse(true);
  // Pulsing makes room for 1.6 times the natural size on both axes: the height goes from 20 to 32,
  // since 20 * 1.6 = 32.
  EXPECT_EQ(b.size(), QSize(RoundHalfEven(natural.width() * 1.6), 32));
  b.SetPulse(false);
  EXPECT_EQ(b.size(), natural);
  b.SetVariant(TUIBadgeVariant::bvDot);
  b.SetPulse(true);
  EXPECT_EQ(b.size(), natural);  // a dot keeps its size
  EXPECT_TRUE(QTest::qWaitFor([&] { return b.PulseValue() > 0.3f; }, 2000));
}

TEST(Badge, RendersEveryVariantLightAndDark) {
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    TUIThemeEngine::Current()->SetMode(mode);
    QWidget host;
    host.resize(560, 60);
    const TUIBadgeVariant variants[] = {TUIBadgeVariant::bvFilled, TUIBadgeVariant::bvBorder, TUIBadgeVariant::bvDot,
                                        TUIBadgeVariant::bvDash, TUIBadgeVariant::bvSoft};
    std::vector<TUIBadge*> badges;
    int x = 10;
    for (TUIBadgeVariant v : variants) {
      auto* b = new TUIBadge(&host);
      b->SetTone(TUIBadgeTone::btError);
      b->SetVariant(v);
      b->SetSize(TUIBadgeSize::bsLG);
      b->SetCaption(QStringLiteral("Cancelado"));
      b->move(x, 16);
      // The next position depends on this width, so the caption and size must be set before it is
      // read.
      x += b->width() + 12;
      badges.push_back(b);
    }
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QImage shot = host.grab().toImage();
    shot.save(TestOutputDir(QStringLiteral("controls")) +
              (mode == TUIThemeMode::tmDark ? QStringLiteral("/badge-dark.png") : QStringLiteral("/badge-light.png")));
    // The soft variant is the saturated one: its middle-left is clearly red.
    const TUIBadge* soft = badges[4];
    const QColor c = shot.pixelColor(soft->x() + 4, soft->y() + soft->height() / 2);
    EXPECT_GT(c.red(), c.green() + 60) << int(mode);
  }
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}
