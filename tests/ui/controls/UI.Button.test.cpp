/*
 * Drives a real button in a shown window with synthetic mouse and key events, then checks its
 * colours, widths and pixels. A small fixture owns the window and counts clicks, so a test reads
 * one running total after several inputs. Colour resolution and badge sizing are called as free
 * functions and need no widget, while the paint test grabs the widget into an image.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "TestSupport.h"
#include "UI.Button.h"
#include "UI.Fonts.h"
#include "UI.Theme.h"

namespace {

// The window is a member and the parent of the button, so the button is destroyed with it and must
// not be deleted by hand. OnClick captures this, so a Host has to stay where it was built.
struct Host {
  Host() {
    Window.resize(300, 120);
    Button = new TUIButton(&Window);
    Button->move(20, 20);
    Button->SetCaption("Salvar");
    Button->OnClick = [this](TUIButton*) { ++Clicks; };
    Window.show();
    Window.activateWindow();
    // Key focus needs an active window, so activation is awaited before setFocus.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
    Button->setFocus();
  }
  QWidget Window;
  TUIButton* Button;
  int Clicks = 0;
};

}  // namespace

TEST(Button, ClickAndKeysFireOnce) {
  Host H;
  QTest::mouseClick(H.Button, Qt::LeftButton);
  EXPECT_EQ(H.Clicks, 1);
  QTest::mouseClick(H.Button, Qt::RightButton);
  EXPECT_EQ(H.Clicks, 1);
  QTest::keyClick(H.Button, Qt::Key_Return);
  EXPECT_EQ(H.Clicks, 2);
  // Shift does not stop a key from clicking, but Control does: the count goes to 3 here and stays
  // there.
  QTest::keyClick(H.Button, Qt::Key_Space, Qt::ShiftModifier);
  EXPECT_EQ(H.Clicks, 3);
  QTest::keyClick(H.Button, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(H.Clicks, 3);
  // Holding Enter: the first press clicks, the repeats do not.
  QTest::sendKeyEvent(QTest::Press, H.Button, Qt::Key_Return, '\r', Qt::NoModifier);
  for (int i = 0; i < 5; ++i) {
    // The last argument marks the event as an auto-repeat, which is how a held key differs from a
    // new press.
    QKeyEvent Repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
    QApplication::sendEvent(H.Button, &Repeat);
  }
  QTest::sendKeyEvent(QTest::Release, H.Button, Qt::Key_Return, '\r', Qt::NoModifier);
  EXPECT_EQ(H.Clicks, 4);
  // A press that leaves the button before the release is no click.
  QTest::mousePress(H.Button, Qt::LeftButton);
  // Local coordinates (-30, -30) lie outside the button, so the release ends the press without a
  // click.
  QTest::mouseRelease(H.Button, Qt::LeftButton, {}, QPoint(-30, -30));
  EXPECT_EQ(H.Clicks, 4);
}

TEST(Button, LoadingAndDisabledRefuseClicks) {
  Host H;
  H.Button->SetLoading(true);
  QTest::mouseClick(H.Button, Qt::LeftButton);
  QTest::keyClick(H.Button, Qt::Key_Return);
  QTest::keyClick(H.Button, Qt::Key_Space);
  EXPECT_FALSE(H.Button->AccDoAction(TUIAccAction::aaInvoke, QString()));
  EXPECT_EQ(H.Clicks, 0);
  H.Button->SetLoading(false);
  H.Button->SetDisabled(true);
  QTest::mouseClick(H.Button, Qt::LeftButton);
  EXPECT_FALSE(H.Button->AccDoAction(TUIAccAction::aaInvoke, QString()));
  EXPECT_EQ(H.Clicks, 0);
  H.Button->SetDisabled(false);
  EXPECT_TRUE(H.Button->AccDoAction(TUIAccAction::aaInvoke, QString()));
  EXPECT_EQ(H.Clicks, 1);
}

TEST(Button, LoadingEndsInAResultThenReturns) {
  Host H;
  H.Button->FinishLoading(true);
  EXPECT_FALSE(H.Button->ShowingResult()) << "not loading: ignored";
  H.Button->SetLoading(true);
  EXPECT_FALSE(H.Button->ShowingResult());
  H.Button->FinishLoading(true);
  EXPECT_TRUE(H.Button->ShowingResult());
  H.Button->FinishLoading(false);  // a second one while the glyph shows: ignored
  H.Button->SetLoading(false);
  EXPECT_FALSE(H.Button->ShowingResult()) << "clearing Loading during the result shows the caption at once";

  // This round lets the result run out by itself, so Loading drops without a SetLoading(false)
  // call. The 5000 ms limit leaves ample room over the 900 ms hold.
  H.Button->SetLoading(true);
  H.Button->FinishLoading(false);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !H.Button->Loading(); }, 5000))
      << "the result glyph draws, holds 900 ms, then the button returns";
  EXPECT_FALSE(H.Button->ShowingResult());
}

TEST(Button, ColoursByVariantAndTone) {
  const TUIColorTokens& C = TUIThemeEngine::Current()->Tokens().Color;
  using T = TUISemanticTone;
  struct Case {
    TUIButtonVariant v;
    T tone;
    TAlphaColor custom, customFG;
    TAlphaColor b0, b1, text;
    bool solid;
  };
  // Each row gives variant, tone, the two custom colours, then the expected B0, B1, text and solid
  // flag. A custom colour of 0 means none is set. A tone turns a secondary or ghost button solid,
  // while outline, dash and soft keep their look and take only the tone's colours. In the last row
  // the custom colour makes even an outline button solid, and B1 is that colour moved a tenth of
  // the way to black.
  const Case cases[] = {
      {bvPrimary, T::stNone, 0, 0, C.Primary, C.PrimaryHover, C.PrimaryFG, true},
      {bvSecondary, T::stNone, 0, 0, C.BGSubtle, C.BGMuted, C.FG, false},
      {bvDanger, T::stNone, 0, 0, C.Error, C.ErrorHover, C.ErrorFG, true},
      {bvLink, T::stNone, 0, 0, ColorWithAlpha(C.FGSubtle, 0.07f), C.BGSubtle, C.Primary, false},
      {bvSecondary, T::stSuccess, 0, 0, C.Success, C.SuccessHover, C.SuccessFG, true},
      {bvGhost, T::stLoading, 0, 0, C.Primary, C.PrimaryHover, C.PrimaryFG, true},
      {bvOutline, T::stNone, 0, 0, 0, C.PrimarySubtle, C.Primary, false},
      {bvOutline, T::stWarning, 0, 0, 0, C.WarningSubtle, C.Warning, false},
      {bvDash, T::stInfo, 0, 0, 0, ColorWithAlpha(C.InfoSubtle, 0.6f), C.Info, false},
      {bvSoft, T::stError, 0, 0, C.ErrorSubtle, LerpColor(C.ErrorSubtle, C.Error, 0.15f), C.ErrorSubtleFG, false},
      {bvSoft, T::stLoading, 0, 0, C.BGSubtle, C.BGMuted, C.FG, false},
      {bvOutline, T::stNone, 0xFF123456u, 0xFFFEDCBAu, 0xFF123456u, LerpColor(0xFF123456u, 0xFF000000u, 0.1f),
       0xFFFEDCBAu, true},
  };
  for (const Case& c : cases) {
    const TUIButtonColors R = ResolveButtonColors(C, c.v, c.tone, c.custom, c.customFG);
    EXPECT_EQ(R.B0, c.b0) << int(c.v) << "/" << int(c.tone);
    EXPECT_EQ(R.B1, c.b1) << int(c.v) << "/" << int(c.tone);
    EXPECT_EQ(R.Text, c.text) << int(c.v) << "/" << int(c.tone);
    EXPECT_EQ(R.Solid, c.solid) << int(c.v) << "/" << int(c.tone);
  }
}

TEST(Button, WidthsAndBadges) {
  Host H;
  H.Button->SetCaption("");
  const int Before = H.Button->width();
  // With no text the caption width is 32, and the icon adds 16 to make 48.
  EXPECT_EQ(H.Button->CaptionWidth(), 32);
  H.Button->SetIconSvg("<svg viewBox=\"0 0 24 24\"><circle cx=\"12\" cy=\"12\" r=\"9\"/></svg>");
  EXPECT_EQ(H.Button->CaptionWidth(), 48);
  EXPECT_EQ(H.Button->width(), Before) << "an empty caption leaves the width alone";

  H.Button->SetIconSvg("");
  H.Button->SetSize(bsXL);
  H.Button->SetAutoWidth(true);
  H.Button->SetCaption("Confirmar pagamento");
  const TUITokens& T = TUIThemeEngine::Current()->Tokens();
  const QFont F = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.LG.Size, T.Typography.WeightSemiBold);
  // The automatic width is the measured text plus 56. The text must be measured in the font the
  // button uses at bsXL, or the sum is off.
  EXPECT_EQ(H.Button->width(), RoundHalfEven(MeasureText("Confirmar pagamento", F)) + 56);

  H.Button->SetAutoWidth(false);
  H.Button->SetCaption("");
  H.Button->SetIconSvg("<svg viewBox=\"0 0 24 24\"><circle cx=\"12\" cy=\"12\" r=\"9\"/></svg>");
  H.Button->SetSize(bsMD);
  H.Button->resize(44, H.Button->height());
  H.Button->SetSize(bsIcon);
  EXPECT_EQ(H.Button->height(), H.Button->width()) << "an icon button is square";

  EXPECT_EQ(ButtonBadgeWidth(9, 99), 20);
  EXPECT_EQ(ButtonBadgeWidth(42, 99), 24);
  // Width grows with the characters shown: 20 for 9, 24 for 42, and 30 for 150, which is shown as
  // 99+.
  EXPECT_EQ(ButtonBadgeWidth(150, 99), 30);
  EXPECT_EQ(ButtonBadgeText(150, 99), "99+");
  EXPECT_EQ(ButtonBadgeText(7, 99), "7");
}

TEST(Button, PaintsItsVariant) {
  Host H;
  const TUIColorTokens& C = TUIThemeEngine::Current()->Tokens().Color;
  H.Button->clearFocus();
  H.Button->SetCaption("");
  H.Button->resize(100, 40);
  QImage Img = H.Button->grab().toImage();
  // At 100 by 40 the centre is (50, 20), and the empty caption leaves no text over it. The mask
  // drops the alpha byte, so only the RGB parts are compared.
  EXPECT_EQ(Img.pixel(50, 20) & 0xFFFFFF, C.Primary & 0xFFFFFF) << "a primary body is filled";
  H.Button->SetVariant(bvOutline);
  Img = H.Button->grab().toImage();
  EXPECT_EQ(Img.pixel(50, 20) & 0xFFFFFF, C.BG & 0xFFFFFF) << "an outline button at rest paints only its border";
  const QRgb Edge = Img.pixel(50, 0);
  EXPECT_NE(Edge & 0xFFFFFF, C.BG & 0xFFFFFF);
  H.Button->SetBadgeCount(150);
  Img = H.Button->grab().toImage();
  EXPECT_EQ(Img.pixel(85, 2) & 0xFFFFFF, C.Error & 0xFFFFFF) << "the badge sits in the top-right corner";
  Img.save(TestOutputDir("button") + "/outline-badge.png");
}
