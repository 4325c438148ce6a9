/*
 * Checks when a card reacts to clicks, how padding shapes its content area, and how its variants
 * paint. Clicks arrive by mouse and by the accessibility action and feed one counter, so the
 * totals prove both routes. The paint test sets the shared theme for each pass and restores light
 * mode at the end.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "TestSupport.h"
#include "UI.Card.h"
#include "UI.Theme.h"

TEST(Card, OnlyAClickableCardClicksAndItsChildrenSitInThePadding) {
  QWidget host;
  host.resize(400, 300);
  auto* card = new TUICard(&host);
  card->setGeometry(20, 20, 300, 200);
  int clicks = 0;
  card->OnClick = [&](QObject*) { ++clicks; };
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(150, 100));
  EXPECT_FALSE(card->AccDoAction(TUIAccAction::aaInvoke, QString()));
  EXPECT_EQ(clicks, 0);
  card->SetClickable(true);
  QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(150, 100));
  EXPECT_TRUE(card->AccDoAction(TUIAccAction::aaInvoke, QString()));
  // The attempts made before SetClickable left the counter at 0, so the 2 is one from the mouse
  // and one from the accessibility action.
  EXPECT_EQ(clicks, 2);
  card->SetDisabled(true);
  EXPECT_FALSE(card->AccDoAction(TUIAccAction::aaInvoke, QString()));

  const int s4 = RoundHalfEven(card->Tokens().Spacing.S4);
  // Padding is taken from both sides: 300 - 2 * s4 wide and 200 - 2 * s4 high, starting at (s4,
  // s4).
  EXPECT_EQ(card->ContentRect(), QRect(s4, s4, 300 - 2 * s4, 200 - 2 * s4));
  card->SetCardPad(TUICardPadding::cpNone);
  EXPECT_EQ(card->ContentRect(), QRect(0, 0, 300, 200));
  card->SetVariant(TUICardVariant::cvOutlined);
  card->SetShadowMargin(true);  // no margin outside the elevated look
  EXPECT_EQ(card->size(), QSize(300, 200));
}

TEST(Card, RendersEachVariantLightAndDark) {
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    TUIThemeEngine::Current()->SetMode(mode);
    QWidget host;
    host.resize(5 * 130 + 20, 140);
    QPalette pal;
    // The window colour is a fixed value that the test knows, so a see-through card can be
    // compared with it exactly.
    pal.setColor(QPalette::Window, mode == TUIThemeMode::tmDark ? QColor(30, 30, 34) : QColor(240, 240, 244));
    host.setPalette(pal);
    host.setAutoFillBackground(true);
    const TUICardVariant variants[] = {TUICardVariant::cvElevated, TUICardVariant::cvOutlined, TUICardVariant::cvFilled,
                                       TUICardVariant::cvGhost, TUICardVariant::cvDash};
    std::vector<TUICard*> cards;
    for (int i = 0; i < 5; ++i) {
      auto* c = new TUICard(&host);
      c->SetVariant(variants[i]);
      // Cards are 110 wide and placed 130 apart, which leaves 20 pixels between them.
      c->setGeometry(10 + i * 130, 20, 110, 100);
      cards.push_back(c);
    }
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QImage shot = host.grab().toImage();
    shot.save(TestOutputDir(QStringLiteral("controls")) +
              (mode == TUIThemeMode::tmDark ? QStringLiteral("/card-dark.png") : QStringLiteral("/card-light.png")));
    // The ghost card is see-through in the middle; the filled one is not.
    const QColor ghost = shot.pixelColor(cards[3]->geometry().center());
    const QColor filled = shot.pixelColor(cards[2]->geometry().center());
    EXPECT_EQ(ghost, pal.color(QPalette::Window)) << int(mode);
    EXPECT_NE(filled, pal.color(QPalette::Window)) << int(mode);
  }
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}
