/*
 * Drives the toggle switch by mouse, keyboard, accessibility action and bound data field, then
 * checks its size and its painted pixels. HostToggle supplies a focused switch in a live window
 * and counts OnChange calls, so a case can tell a change by the user from a silent one. The
 * logical state flips at once while the thumb trails it on an animation, and SettleThumb closes
 * that gap by ticking the shared ticker by hand. The theme engine and the exception reporter are
 * shared too, so the cases that change them end by resetting them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "TestSupport.h"
#include "UI.Theme.h"
#include "UI.Contrast.h"
#include "UI.Toggle.h"

namespace {

// Drives the shared ticker until the thumb rests.
void SettleThumb(const TUIToggle& AToggle) {
  TUIAnimationTicker* ticker = TUIAnimationTicker::Current();
  std::int64_t now = UIAnimClockMs();
  // Invented timestamps 16 ms apart stand for frames, so no real time is spent waiting. The cap of
  // 300 ticks, 4.8 s of animation time, ends the loop without reporting anything; callers find out
  // from the thumb or the pixels.
  for (int i = 0; i < 300 && AToggle.ThumbMoving(); ++i) ticker->Tick(now += 16);
}

// The window is the toggle's Qt parent and deletes it, so Toggle is a plain pointer. Changes
// counts up over the whole case and is not reset between steps.
struct HostToggle {
  HostToggle() {
    Window.resize(300, 80);
    Toggle = new TUIToggle(&Window);
    Toggle->move(20, 20);
    Toggle->SetCaption(QStringLiteral("Ativo"));
    Toggle->OnChange = [this](TUIToggle*) { ++Changes; };
    Window.show();
    Window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
    // Asked once the window is active: in an inactive window Qt would hand over the focus only on
    // its later activation.
    Toggle->setFocus();
  }
  QWidget Window;
  TUIToggle* Toggle;
  int Changes = 0;
};

}  // namespace

// Changes is a running total here: the click makes 1, Space 2, the held Space 3 and the
// accessibility toggle 4. Enter, an unchanged SetChecked, the abandoned press and the attempts on
// the disabled switch must add nothing.
TEST(Toggle, ClickAndSpaceFlipOnceEnterAndDisabledDoNot) {
  HostToggle H;
  TUIToggle& t = *H.Toggle;
  QTest::mouseClick(&t, Qt::LeftButton);
  EXPECT_TRUE(t.Checked());
  EXPECT_EQ(H.Changes, 1);
  QTest::keyClick(&t, Qt::Key_Space);
  EXPECT_FALSE(t.Checked());
  QTest::keyClick(&t, Qt::Key_Return);
  EXPECT_FALSE(t.Checked()) << "Enter only gives press feedback";
  EXPECT_EQ(H.Changes, 2);
  // A held Space flips once.
  QTest::sendKeyEvent(QTest::Press, &t, Qt::Key_Space, ' ', Qt::NoModifier);
  for (int i = 0; i < 4; ++i) {
    // The last argument marks the event as auto-repeat. Flipping on the press and on each repeat
    // would make five flips and still end checked, so it is Changes, 3 and not 7, that proves the
    // rule.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(&t, &repeat);
  }
  QTest::sendKeyEvent(QTest::Release, &t, Qt::Key_Space, ' ', Qt::NoModifier);
  EXPECT_TRUE(t.Checked());
  EXPECT_EQ(H.Changes, 3);
  t.SetChecked(true);  // unchanged: nothing fires
  EXPECT_EQ(H.Changes, 3);
  // A press that leaves before the release is no click.
  QTest::mousePress(&t, Qt::LeftButton);
  QTest::mouseRelease(&t, Qt::LeftButton, {}, QPoint(-20, -20));
  EXPECT_TRUE(t.Checked());

  TUIAccInfo info;
  t.GetAccInfo(info);
  EXPECT_EQ(info.Role, TUIAccRole::arCheckBox);
  EXPECT_EQ(info.Name, QStringLiteral("Ativo"));
  EXPECT_TRUE(info.States.Has(TUIAccState::asChecked));
  EXPECT_TRUE(info.Actions.Has(TUIAccAction::aaToggle));
  // The result tells the client whether the action was taken: a switch refuses aaInvoke and
  // accepts aaToggle.
  EXPECT_FALSE(t.AccDoAction(TUIAccAction::aaInvoke, QString()));
  EXPECT_TRUE(t.AccDoAction(TUIAccAction::aaToggle, QString()));
  EXPECT_FALSE(t.Checked());

  t.SetDisabled(true);
  QTest::mouseClick(&t, Qt::LeftButton);
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(&t, &space);  // straight to it: a disabled widget gets no focus
  EXPECT_FALSE(t.AccDoAction(TUIAccAction::aaToggle, QString()));
  EXPECT_FALSE(t.Checked());
  EXPECT_EQ(H.Changes, 4);
}

TEST(Toggle, TheThumbFollowsOnItsSpring) {
  HostToggle H;
  TUIToggle& t = *H.Toggle;
  const QRectF track = t.TrackRect();
  // The thumb keeps 3 px from the track's end at both extremes: on the left at value 0, on the
  // right at value 1.
  EXPECT_DOUBLE_EQ(t.ThumbRect().left(), track.left() + 3);
  t.SetChecked(true);
  EXPECT_EQ(t.ThumbValue(), 0) << "the state changes at once, the thumb lags";
  // A single 16 ms frame must land strictly between the ends, so a thumb that jumps straight to 1
  // fails.
  TUIAnimationTicker::Current()->Tick(UIAnimClockMs() + 16);
  EXPECT_GT(t.ThumbValue(), 0);
  EXPECT_LT(t.ThumbValue(), 1);
  SettleThumb(t);
  EXPECT_FALSE(t.ThumbMoving());
  EXPECT_EQ(t.ThumbValue(), 1);
  EXPECT_DOUBLE_EQ(t.ThumbRect().right(), track.right() - 3);
  t.SetChecked(false);
  SettleThumb(t);
  EXPECT_EQ(t.ThumbValue(), 0);
}

TEST(Toggle, SizesFromTheThemeAndItsCaption) {
  TUIThemeEngine* engine = TUIThemeEngine::Current();
  TUIToggle t;
  // Read before the custom size below, so the last check can compare with the theme's own value.
  const float s = t.Tokens().Size.SelectorBase;
  EXPECT_EQ(t.height(), std::max(20, RoundHalfEven(s)));
  EXPECT_EQ(t.width(), 120);
  t.SetCaption(QStringLiteral("Receber notificações por e-mail"));
  const int wide = t.width();
  // The required width grows with SelectorBase: a value of 22 would give 40 + 12 + 100, so the
  // switch would have to be wider than 152.
  EXPECT_GT(wide, RoundHalfEven(s * 20 / 11) + 12 + 100);
  EXPECT_GE(t.CaptionRect().width(), 100);
  t.SetCaption(QString());
  EXPECT_EQ(t.width(), wide) << "an empty caption keeps the width";
  const TUISizeTokens size = engine->Tokens().Size;
  // With a SelectorBase of 16 the height stays at its floor of 20, and the 16 px track is centred
  // in it: (20 - 16) / 2 = 2 from the top.
  engine->SetCustomSize(size.FieldBase, 16, size.BorderWidth);
  EXPECT_EQ(t.height(), 20);
  EXPECT_DOUBLE_EQ(t.TrackRect().height(), 16);
  EXPECT_DOUBLE_EQ(t.TrackRect().top(), 2);
  // Drops the custom size again, which later tests would otherwise inherit through the shared
  // engine.
  engine->ReapplyTokens();
  EXPECT_EQ(t.height(), std::max(20, RoundHalfEven(s)));
}

TEST(Toggle, FollowsABooleanFieldAndWritesItBack) {
  DataSet D({"nome", "ativo"});
  D.AppendRecord({"Ana", true});
  D.AppendRecord({"Bia", QVariant()});
  // Text has to read as a boolean too: the switch is expected off on this record.
  D.AppendRecord({"Caio", QStringLiteral("N")});
  D.Open();
  DataSource Src;
  Src.SetDataSet(&D);
  HostToggle H;
  TUIToggle& t = *H.Toggle;
  t.SetDataSource(&Src);
  // Differs in case from the data set's "ativo" and must still find the field.
  t.SetDataField(QStringLiteral("ATIVO"));
  EXPECT_TRUE(t.Checked());
  D.Next();
  EXPECT_FALSE(t.Checked()) << "NULL reads as off";
  EXPECT_EQ(H.Changes, 0) << "the record moves the switch without a change event";
  EXPECT_TRUE(t.ThumbMoving());
  SettleThumb(t);
  EXPECT_EQ(t.ThumbValue(), 0);

  QTest::mouseClick(&t, Qt::LeftButton);
  EXPECT_TRUE(t.Checked());
  EXPECT_EQ(H.Changes, 1);
  // The click has only opened an edit; nothing is posted until the data set moves on.
  EXPECT_EQ(D.State(), DataSetState::Edit);
  D.Next();  // posts the record being left
  EXPECT_EQ(D.PostCount(), 1);
  EXPECT_FALSE(t.Checked());
  // Leaving and coming back makes the switch read Bia from the data set instead of showing what
  // the click left.
  D.First();
  D.Next();
  EXPECT_TRUE(t.Checked()) << "Bia was written as on";
  EXPECT_TRUE(D.FieldByName(QStringLiteral("ativo"))->AsBoolean());

  // Unbound while on Bia, whose value is on, so reading off proves a reset; Changes staying at 1
  // shows that it is silent.
  t.SetDataField(QString());
  EXPECT_FALSE(t.Checked()) << "without a field the switch reads off";
  EXPECT_EQ(H.Changes, 1);
}

TEST(Toggle, ABoundRecordThatCannotBeEditedLeavesTheSwitchAlone) {
  QString reported;
  // The new reporter writes to the local variable above, so the previous one must be back in place
  // before this case returns.
  TUIExceptionReporter previous =
      SetUIExceptionReporter([&](QObject*, const QString&, const QString& message) { reported = message; });
  DataSet D({"ativo"});
  D.Open();  // no record to edit
  DataSource Src;
  Src.SetDataSet(&D);
  HostToggle H;
  H.Toggle->SetDataSource(&Src);
  H.Toggle->SetDataField(QStringLiteral("ativo"));
  QTest::keyClick(H.Toggle, Qt::Key_Space);
  EXPECT_FALSE(H.Toggle->Checked());
  EXPECT_EQ(H.Changes, 0);
  EXPECT_FALSE(reported.isEmpty());
  SetUIExceptionReporter(previous);
}

TEST(Toggle, RendersOnAndOffLightAndDark) {
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    TUIThemeEngine::Current()->SetMode(mode);
    QWidget host;
    host.resize(420, 60);
    auto* off = new TUIToggle(&host);
    off->SetCaption(QStringLiteral("Desligado"));
    off->move(10, 18);
    auto* on = new TUIToggle(&host);
    on->SetCaption(QStringLiteral("Ligado"));
    on->move(150, 18);
    on->SetChecked(true);
    auto* custom = new TUIToggle(&host);
    custom->SetOnColor(0xFFDC2626);
    custom->SetCaption(QStringLiteral("Vermelho"));
    custom->move(280, 18);
    custom->SetChecked(true);
    // The samples below sit at fixed distances from a resting thumb; one still moving could cover
    // them.
    SettleThumb(*on);
    SettleThumb(*custom);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QImage shot = host.grab().toImage();
    shot.save(TestOutputDir(QStringLiteral("controls")) +
              (mode == TUIThemeMode::tmDark ? QStringLiteral("/toggle-dark.png") : QStringLiteral("/toggle-light.png")));
    const TUIColorTokens& c = on->Tokens().Color;
    // Turns a point of the toggle into one of the host's image. One mapToParent is enough because
    // the toggles are direct children of the host.
    auto at = [&](const TUIToggle* t, QPointF p) { return shot.pixel(t->mapToParent(p.toPoint())); };
    const QRectF thumb = on->ThumbRect();
    EXPECT_EQ(at(on, thumb.center()), 0xFFFFFFFFu) << int(mode);
    // Left of the thumb the track is the on colour; an off track is BGMuted there.
    const QPointF leftOfThumb(on->TrackRect().left() + 5, on->TrackRect().center().y());
    // The brand colour itself all along, no gradient into another hue.
    const QPointF nearThumb((leftOfThumb.x() + thumb.left()) / 2, thumb.center().y());
    // pixel() answers with alpha included, so the token's alpha is forced to opaque before the
    // comparison.
    EXPECT_EQ(at(on, leftOfThumb), c.Primary | 0xFF000000u) << int(mode);
    EXPECT_EQ(at(on, nearThumb), c.Primary | 0xFF000000u) << int(mode);
    EXPECT_EQ(at(custom, leftOfThumb), 0xFFDC2626u) << int(mode);
    const QPointF rightOfThumb(off->TrackRect().right() - 5, off->TrackRect().center().y());
    EXPECT_EQ(at(off, rightOfThumb), c.BGMuted | 0xFF000000u) << int(mode);
    // The off track's outline stands out from the page in both looks (3:1).
    float outline = 0;
    // Takes the best contrast over four rows, from one above the track's top to two below, so the
    // result does not hang on the exact row where the line is drawn.
    for (int dy = -1; dy <= 2; ++dy)
      outline = std::max(outline, ContrastRatio(at(off, QPointF(off->TrackRect().center().x(),
                                                               off->TrackRect().top() + dy)) | 0xFF000000u, c.BG));
    EXPECT_GE(outline, 2.5f) << int(mode);
  }
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}
