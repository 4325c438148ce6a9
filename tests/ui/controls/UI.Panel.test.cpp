/*
 * Drives a scrolling panel with synthetic wheel and mouse events and checks the offset after each
 * step. Content height less panel height gives the range, here 1000 - 200 = 800, and the offset
 * stays within it when the content shrinks. With smooth scrolling off the offset is read right
 * after the event; with it on, the test waits for it.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>

#include "TestSupport.h"
#include "UI.Panel.h"
#include "UI.Theme.h"

namespace {
// Fills only the angle delta, where 120 is one notch; sendEvent delivers synchronously, so callers
// can check the result at once.
void Wheel(QWidget* w, int delta) {
  const QPointF pos(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                false);
  QApplication::sendEvent(w, &e);
}
}  // namespace

TEST(Panel, ScrollsItsContentByWheelAndClampsEverywhere) {
  QWidget host;
  host.resize(300, 300);
  auto* panel = new TUIPanel(&host);
  panel->setGeometry(0, 0, 200, 200);
  panel->SetScrollEnabled(true);
  panel->SetContentHeight(1000);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  EXPECT_EQ(panel->ScrollContent()->width(), 190);  // 10 units left for the bar
  EXPECT_EQ(panel->MaxScroll(), 800);

  Wheel(panel, -120);
  EXPECT_EQ(panel->ScrollY(), 40);
  EXPECT_EQ(panel->ScrollContent()->y(), -40);
  EXPECT_EQ(panel->ScrollBar().Opacity, 180);
  for (int i = 0; i < 3; ++i) Wheel(panel, -40);  // touchpad steps add up to one notch
  EXPECT_EQ(panel->ScrollY(), 80);
  // A part of a notch scrolls in proportion: 40 * 15 / 120 = 5.
  Wheel(panel, -15);
  EXPECT_EQ(panel->ScrollY(), 85);

  panel->ScrollTo(5000);
  EXPECT_EQ(panel->ScrollY(), 800);
  panel->SetContentHeight(500);  // shrinking at the bottom follows the new end
  EXPECT_EQ(panel->ScrollY(), 300);
  panel->ScrollTo(-7);
  EXPECT_EQ(panel->ScrollY(), 0);
  // Content shorter than the 200-unit panel leaves no range, so the wheel must not move it.
  panel->SetContentHeight(100);
  Wheel(panel, -120);
  EXPECT_EQ(panel->ScrollY(), 0);

  panel->SetContentHeight(1000);
  panel->ScrollTo(300);
  panel->SetScrollEnabled(false);
  EXPECT_EQ(panel->ScrollY(), 0);
  EXPECT_EQ(panel->ScrollContent()->width(), 200);
  panel->SetElevation(9);
  EXPECT_EQ(panel->Elevation(), 5);
  panel->SetElevation(-1);
  EXPECT_EQ(panel->Elevation(), 0);
}

TEST(Panel, ThumbDragAndSmoothWheel) {
  QWidget host;
  host.resize(300, 300);
  auto* panel = new TUIPanel(&host);
  panel->setGeometry(0, 0, 200, 200);
  panel->SetScrollEnabled(true);
  panel->SetContentHeight(800);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  // Track 196 high, thumb 49: 147 units of travel for 600 of content.
  QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(193, 20));
  // The pointer travels 36 units, and 36 * 600 / 147 = 146.9 rounds to 147.
  QTest::mouseMove(panel, QPoint(193, 56));
  EXPECT_EQ(panel->ScrollY(), 147);
  QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(193, 56));

  panel->ScrollTo(0);
  panel->SetSmoothScroll(true);
  Wheel(panel, -120);
  EXPECT_TRUE(QTest::qWaitFor([&] { return panel->ScrollY() == 40; }, 2000));
}
