/*
 * Checks the circular reveal that uncovers a new theme, from pure geometry up to real Qt widgets.
 * The first test drives the animation by hand through a fake host, so radii depend only on the
 * times passed in. The second works a real overlay in its required order: capture the old look,
 * change the form, then render growing radii and hide. The last lets the theme engine run the
 * whole sequence on the event loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "UI.ThemeReveal.Qt.h"
#include "UI.ThemeReveal.h"

namespace {
// Stands in for a window: it keeps the radii it is given and counts flushes and hides, so the
// animation can be checked without painting.
struct FakeRevealHost : IUIThemeRevealHost {
  QSizeF Area{1000, 600};
  QPointF Centre{0, 0};
  std::vector<float> Radii;
  int Hides = 0, Flushes = 0;
  bool Capture() override { return true; }
  QSizeF Size() override { return Area; }
  QPointF Origin() override { return Centre; }
  void Render(float ARadius) override { Radii.push_back(ARadius); }
  void Flush() override { ++Flushes; }
  void Hide() override { ++Hides; }
};

// The filled background makes the palette colour show up in grabbed pixels. The caller owns the
// returned form.
QWidget* ColouredForm(QColor AColor) {
  auto* form = new QWidget;
  form->setAutoFillBackground(true);
  QPalette pal = form->palette();
  pal.setColor(QPalette::Window, AColor);
  form->setPalette(pal);
  form->resize(200, 100);
  return form;
}

void PaintThemeReveal(QWidget* AForm, QColor AColor) {
  QPalette pal = AForm->palette();
  pal.setColor(QPalette::Window, AColor);
  AForm->setPalette(pal);
}
}  // namespace

TEST(UIThemeReveal, GeometryAndTiming) {
  EXPECT_NEAR(FarthestCornerDistance({0, 0}, {1000, 600}) + 1, 1167.2, 0.05);
  EXPECT_NEAR(FarthestCornerDistance({500, 300}, {1000, 600}) + 1, 584.1, 0.05);
  EXPECT_EQ(EaseInOutCubic(0.25), 0.0625);
  EXPECT_EQ(EaseInOutCubic(0.5), 0.5);
  // A zero duration counts as already finished.
  EXPECT_EQ(RevealProgress(10, 0), 1);

  auto host = std::make_shared<FakeRevealHost>();
  TUIThemeRevealCircle reveal(host, 400);
  const float max = reveal.MaxRadius();
  EXPECT_NEAR(max, 1167.2, 0.05);
  reveal.Cover();
  EXPECT_TRUE(reveal.Active());
  reveal.Step(100);
  reveal.Step(200);
  // Cover draws radius 0. With a duration of 400, time 100 is a quarter, eased to 4 × 0.25³ =
  // 0.0625, and time 200 is half, eased to 0.5.
  EXPECT_EQ(host->Radii, (std::vector<float>{0, float(0.0625 * max), float(0.5 * max)}));
  // Reaching the full duration hides the overlay without rendering a last radius, so the list
  // stays at three entries.
  reveal.Step(400);
  EXPECT_FALSE(reveal.Active());
  EXPECT_EQ(host->Hides, 1);
  reveal.Step(300);  // after the end nothing happens
  EXPECT_EQ(host->Radii.size(), 3u);
  EXPECT_EQ(host->Hides, 1);
}

TEST(UIThemeReveal, OverlayUncoversTheNewLook) {
  InstallQtThemeReveal();
  std::unique_ptr<QWidget> form(ColouredForm(Qt::red));
  form->show();
  const QPoint screen = form->mapToGlobal(QPoint(0, 0));
  // An origin left of the form is clamped to its edge.
  IUIThemeRevealHostPtr host = CreateRevealHost(form.get(), QPointF(screen.x() - 50, screen.y() + 50));
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->Origin(), QPointF(0, 50));
  ASSERT_TRUE(host->Capture());
  // The colour changes only after Capture, otherwise the overlay would hold the new look and hide
  // nothing.
  PaintThemeReveal(form.get(), Qt::blue);
  host->Render(0);
  host->Flush();
  EXPECT_EQ(form->grab().toImage().pixelColor(5, 50), QColor(Qt::red));  // covered by the old look
  // The circle is centred on (0, 50): (5, 50) lies 5 pixels away, while (190, 90) is about 194
  // away.
  host->Render(40);
  QImage shot = form->grab().toImage();
  EXPECT_EQ(shot.pixelColor(5, 50), QColor(Qt::blue));     // inside the circle
  EXPECT_EQ(shot.pixelColor(190, 90), QColor(Qt::red));    // still covered
  host->Hide();
  EXPECT_EQ(form->grab().toImage().pixelColor(190, 90), QColor(Qt::blue));
  EXPECT_TRUE(form->findChildren<QWidget*>().isEmpty());

  form->hide();  // a hidden form gets no reveal
  EXPECT_EQ(CreateRevealHost(form.get(), QPointF(0, 0)), nullptr);
}

TEST(UIThemeReveal, EngineRevealsAndEnds) {
  InstallQtThemeReveal();
  std::unique_ptr<QWidget> form(ColouredForm(Qt::white));
  form->show();
  TUIThemeEngine engine;
  engine.SetTheme(QStringLiteral("light"));
  engine.SetThemeReveal(QStringLiteral("dark"), QPointF(form->mapToGlobal(QPoint(10, 10))), form.get());
  ASSERT_NE(engine.RevealAnimation(), nullptr);
  EXPECT_TRUE(engine.RevealAnimation()->Active());
  EXPECT_EQ(form->findChildren<QWidget*>().size(), 1);  // the overlay
  // The engine may either drop the finished animation or keep it inactive, so both count as the
  // end.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !engine.RevealAnimation() || !engine.RevealAnimation()->Active(); }, 3000));
  EXPECT_TRUE(form->findChildren<QWidget*>().isEmpty());
  EXPECT_EQ(engine.CurrentThemeName(), QStringLiteral("dark"));
}
