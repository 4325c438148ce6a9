#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include "TestSupport.h"
#include "UI.Icon.Motion.h"
#include "UI.Painter.h"
#include "UI.Theme.h"
#include "UI.Toast.h"
#include "UI.UndoStack.h"

namespace {

struct HostToast {
  QWidget top;
  HostToast() {
    top.resize(1000, 700);
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    TUIToastManager::SetHostForm(&top);
    TUIToastManager::SetPosition(TUIToastPosition::tpTopRight);
  }
  ~HostToast() {
    TUIToastManager::DismissAll();
    QTest::qWait(20);  // the free tick
    TUIToastManager::SetHostForm(nullptr);
  }
};

bool WaitSettled() {
  return QTest::qWaitFor([] {
    for (int i = 0; i < TUIToastManager::Count(); ++i)
      if (!TUIToastManager::Item(i)->SlideComplete()) return false;
    return true;
  }, 3000);
}

// The toast's shadow lies just below it on the same window, around it.
bool ShadowUnder(TUIToastItem* t) {
  TUIPopupShadow* sh = t->Shadow();
  if (!sh || !sh->isVisible() || sh->parentWidget() != t->parentWidget()) return false;
  const auto& siblings = t->parentWidget()->children();
  return siblings.indexOf(sh) == siblings.indexOf(t) - 1 && sh->geometry().contains(t->geometry());
}

}  // namespace

TEST(Toast, StacksFiveQueuesTheRestAndBringsThemInAsPlacesFree) {
  HostToast h;
  std::vector<QString> heard;
  int listener = 0;
  TUIToastManager::AddShowListener(&listener, [&](const QString& m, TUIToastTone) { heard.push_back(m); });
  TUIToastManager::SetMaxQueue(2);
  for (int i = 1; i <= 8; ++i) TUIToastManager::Show(QStringLiteral("Aviso %1").arg(i), TUIToastTone::ttInfo, 0);
  EXPECT_EQ(TUIToastManager::Count(), 5);
  EXPECT_EQ(TUIToastManager::QueueCount(), 2);  // the eighth was dropped
  EXPECT_EQ(heard.size(), 8u);                  // but still heard of
  ASSERT_TRUE(WaitSettled());

  // Newest nearest the edge, 72 apart for one-line toasts; none took the focus.
  for (int i = 0; i < 5; ++i) {
    TUIToastItem* t = TUIToastManager::Item(i);
    EXPECT_EQ(t->Message(), QStringLiteral("Aviso %1").arg(5 - i));
    EXPECT_EQ(t->pos(), QPoint(1000 - 336, 16 + 72 * i));
    EXPECT_EQ(t->parentWidget(), &h.top);
    EXPECT_EQ(t->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(t->Progress(), 1.0f);  // sticky: no countdown
    EXPECT_TRUE(ShadowUnder(t));
  }
  // A click dismisses; the sixth comes in, the older ones close up.
  QPointer<TUIToastItem> first = TUIToastManager::Item(0);
  QPointer<TUIPopupShadow> firstShadow = first->Shadow();
  QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(100, 20));
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 3000));
  EXPECT_TRUE(firstShadow.isNull());  // freed with its toast
  EXPECT_EQ(TUIToastManager::Count(), 5);
  EXPECT_EQ(TUIToastManager::QueueCount(), 1);
  EXPECT_EQ(TUIToastManager::Item(0)->Message(), QStringLiteral("Aviso 6"));

  // The window grows: the stack follows within the layout poll.
  h.top.resize(1200, 700);
  EXPECT_TRUE(QTest::qWaitFor([] { return TUIToastManager::Item(1)->x() == 1200 - 336; }, 2000));
  ASSERT_TRUE(WaitSettled());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(ShadowUnder(TUIToastManager::Item(i)));
  TUIToastManager::RemoveShowListener(&listener);
  TUIToastManager::SetMaxQueue(20);
}

TEST(Toast, ExpiresOnTheTickerAndRunsItsActionFromTheRightPart) {
  HostToast h;
  TUIToastManager::SetPosition(TUIToastPosition::tpBottomRight);
  TUIToastManager::Show(QStringLiteral("Salvo"), TUIToastTone::ttSuccess, 150);
  EXPECT_EQ(TUIToastManager::Count(), 1);
  EXPECT_EQ(TUIToastManager::Item(0)->pos(), QPoint(1000 - 336, 700 - 80));
  EXPECT_TRUE(QTest::qWaitFor([] { return TUIToastManager::Count() == 0; }, 3000));

  int undone = 0;
  for (int x : {100, 260}) {
    TUIToastManager::Show(QStringLiteral("Cliente excluído"), TUIToastTone::ttDefault, 5000, QStringLiteral("Desfazer"),
                          [&](QObject*) { ++undone; });
    TUIToastItem* t = TUIToastManager::Item(0);
    ASSERT_TRUE(WaitSettled());
    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(x, 20));
    EXPECT_TRUE(t->Dismissing());
    EXPECT_TRUE(QTest::qWaitFor([] { return TUIToastManager::Count() == 0; }, 3000));
  }
  EXPECT_EQ(undone, 1);  // only the press on the action part ran it
}

TEST(Toast, LongMessageGrowsAndRendersLightAndDark) {
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    TUIThemeEngine::Current()->SetMode(mode);
    HostToast h;
    TUIToastManager::Show(QStringLiteral("Erro"), TUIToastTone::ttError, 0);
    TUIToastManager::Show(QStringLiteral("A nota fiscal foi transmitida em contingência e será reenviada assim que a "
                                         "conexão com a SEFAZ voltar."),
                          TUIToastTone::ttWarning, 0, QStringLiteral("Detalhes"));
    ASSERT_TRUE(WaitSettled());
    TUIToastItem* longOne = TUIToastManager::Item(0);
    TUIToastItem* shortOne = TUIToastManager::Item(1);
    EXPECT_GT(longOne->LogicalHeight(), 64);
    EXPECT_EQ(shortOne->y(), 16 + static_cast<int>(longOne->LogicalHeight()) + 8);
    const QImage shot = h.top.grab().toImage();
    shot.save(TestOutputDir(QStringLiteral("controls")) +
              (mode == TUIThemeMode::tmDark ? QStringLiteral("/toast-dark.png") : QStringLiteral("/toast-light.png")));
    // The error toast's accent bar is red, its body a pale or deep red tint.
    const QColor bar = shot.pixelColor(shortOne->x() + 4, shortOne->y() + 32);
    EXPECT_GT(bar.red(), bar.green() + 60);
    // Its shadow darkens the window just under it, and fades out further down.
    const int x = shortOne->x() + 160, bottom = shortOne->geometry().bottom();
    EXPECT_LT(qGray(shot.pixel(x, bottom + 3)), qGray(shot.pixel(x, bottom + 30)));
    EXPECT_EQ(shot.pixel(x, bottom + 30), shot.pixel(20, 600));
  }
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}

TEST(Toast, UndoToastOfADestructiveCommandUndoesIt) {
  HostToast h;
  TUIToastManager::InstallUndoToastHook();  // other suites may have put their own hook in
  QString text = QStringLiteral("cliente");
  TUIUndoStack* stack = UndoStackFor(&h.top);
  ASSERT_NE(stack, nullptr);
  text.clear();
  stack->Push(QStringLiteral("Excluir cliente"), [&] { text = QStringLiteral("cliente"); }, [&] { text.clear(); }, nullptr,
              true);
  ASSERT_EQ(TUIToastManager::Count(), 1);
  TUIToastItem* t = TUIToastManager::Item(0);
  EXPECT_EQ(t->Message(), QStringLiteral("Excluir cliente"));
  ASSERT_TRUE(WaitSettled());
  QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(280, 20));
  EXPECT_EQ(text, QStringLiteral("cliente"));
}

namespace {

// How far a pixel is from a colour, summed over the channels.
int Distance(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Whether the icon's stroke covers the glyph point (x, y) of its 24-unit box:
// some pixel around it is nearer the accent than the toast's fill.
bool StrokeAt(const QImage& AShot, const QRectF& AIcon, QPointF AGlyphPoint, QColor AAccent, QColor AFill) {
  const double s = AIcon.width() / 24;
  const QPoint c = (AIcon.topLeft() + AGlyphPoint * s).toPoint();
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const QColor px = AShot.pixelColor(c.x() + dx, c.y() + dy);
      if (Distance(px, AAccent) < Distance(px, AFill)) return true;
    }
  return false;
}

struct MotionSettings {
  bool Look, Desktop;
  MotionSettings(bool ALook, bool ADesktop) : Look(UIReducedMotion), Desktop(UISystemAnimationOff) {
    TUIThemeEngine::Current()->SetReducedMotion(ALook);
    UISystemAnimationOff = ADesktop;
  }
  ~MotionSettings() {
    TUIThemeEngine::Current()->SetReducedMotion(Look);
    UISystemAnimationOff = Desktop;
  }
};

}  // namespace

TEST(Toast, SuccessIconDrawsItselfOn) {
  MotionSettings motion(false, false);
  HostToast h;
  TUIToastManager::Show(QStringLiteral("Venda gravada"), TUIToastTone::ttSuccess, 0);
  TUIToastItem* t = TUIToastManager::Item(0);
  TUIIconMotion* icon = t->IconMotion();
  ASSERT_NE(icon, nullptr);
  icon->SetAutoTick(false);  // the test drives the motion's clock
  ASSERT_TRUE(WaitSettled());
  const auto& c = TUIThemeEngine::Current()->Tokens().Color;
  const QColor accent = ToQColor(c.Success), fill = ToQColor(c.SuccessSubtle);
  const QRectF iconRect = ToastIconRect(QRectF(0, 0, t->width(), t->height()));
  // The check runs (5, 12.5) - (9.5, 17) - (19, 7): start, bend and far end.
  const QPointF start(5.5, 13), bend(9.5, 17), end(18.5, 7.5);

  EXPECT_LT(icon->DrawProgress(), 0.01);  // at most the frame of its start
  QImage shot = t->grab().toImage();
  EXPECT_FALSE(StrokeAt(shot, iconRect, bend, accent, fill));

  icon->Advance(0.15);  // a third of the way: about 70 % of the length
  EXPECT_GT(icon->DrawProgress(), 0.5);
  EXPECT_LT(icon->DrawProgress(), 0.9);
  shot = t->grab().toImage();
  EXPECT_TRUE(StrokeAt(shot, iconRect, start, accent, fill));
  EXPECT_TRUE(StrokeAt(shot, iconRect, bend, accent, fill));
  EXPECT_FALSE(StrokeAt(shot, iconRect, end, accent, fill));

  icon->Advance(0.25);
  icon->Advance(0.25);
  EXPECT_FALSE(icon->Running());
  EXPECT_EQ(icon->DrawProgress(), 1);
  shot = t->grab().toImage();
  EXPECT_TRUE(StrokeAt(shot, iconRect, end, accent, fill));
  EXPECT_EQ(TUIToastManager::Item(0)->IconMotion(), icon);
  TUIToastManager::Show(QStringLiteral("Aviso"), TUIToastTone::ttWarning, 0);
  EXPECT_EQ(TUIToastManager::Item(0)->IconMotion(), nullptr);  // only success and error have an icon
}

TEST(Toast, ReducedMotionDrawsTheIconWholeAtOnce) {
  // Either the look's own setting or the desktop's.
  for (const auto& [look, desktop] : {std::pair{true, false}, std::pair{false, true}}) {
    MotionSettings motion(look, desktop);
    HostToast h;
    TUIToastManager::Show(QStringLiteral("Falha ao gravar"), TUIToastTone::ttError, 0);
    TUIToastItem* t = TUIToastManager::Item(0);
    ASSERT_NE(t->IconMotion(), nullptr);
    EXPECT_FALSE(t->IconMotion()->Running());
    EXPECT_EQ(t->IconMotion()->DrawProgress(), 1);
    ASSERT_TRUE(WaitSettled());
    const auto& c = TUIThemeEngine::Current()->Tokens().Color;
    const QImage shot = t->grab().toImage();
    const QRectF iconRect = ToastIconRect(QRectF(0, 0, t->width(), t->height()));
    // Both strokes of the cross, end to end.
    for (QPointF p : {QPointF(6.5, 6.5), QPointF(17.5, 17.5), QPointF(17.5, 6.5), QPointF(6.5, 17.5)})
      EXPECT_TRUE(StrokeAt(shot, iconRect, p, ToQColor(c.Error), ToQColor(c.ErrorSubtle))) << look << desktop;
  }
}
