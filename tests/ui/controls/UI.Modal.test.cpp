/*
 * Exercises a modal dialog drawn inside its owner's window: card layout, the result of each way to
 * close it, focus, accessibility, theme colours and key handling. ShowModal blocks in its own
 * event loop, so a zero-delay timer queues the script that then clicks, types and inspects from
 * within that loop. Each script has to end the dialog, or the test would hang. Geometry tests skip
 * the loop and only resize the dialog. Several tests run one dialog repeatedly, which also checks
 * that nothing carries over from the previous run.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "UI.AppMessages.h"
#include "UI.Modal.h"
#include "UI.Fonts.h"
#include "UI.Painter.h"
#include "UI.Theme.h"

namespace {

// Stands in for an input control. Enter is consumed only when OnEnter is set; otherwise QWidget's
// handler ignores the key, so it can travel on to the parent. Presses counts the mouse presses
// that get through to it.
class Field : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void()> OnEnter;
  int Presses = 0;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && OnEnter) OnEnter();
    else QWidget::keyPressEvent(e);
  }
  void mousePressEvent(QMouseEvent*) override { ++Presses; }
};

// An exposed, active window with a focused field, so a test can tell whether focus returns there
// after the dialog. The field is a child of top and is deleted with it. Declare the Owner before
// the dialog: the dialog is a stack object parented to top and must be destroyed first, or top
// would try to delete it.
struct Owner {
  QWidget top;
  Field* field;
  Owner() {
    top.resize(800, 600);
    field = new Field(&top);
    field->setFocusPolicy(Qt::StrongFocus);
    field->setGeometry(10, 10, 100, 30);
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    QApplication::setActiveWindow(&top);
    field->setFocus();
  }
};

// Runs the dialog with a script started inside its loop.
TModalResult RunDialog(TUIModal& m, std::function<void()> script) {
  // The timer can fire only once an event loop runs, which here is the one inside ShowModal; the
  // script is captured by value because it runs later.
  QTimer::singleShot(0, [script] {
    QTest::qWait(300);  // past the first 250 ms, in which mouse-ups are ignored
    script();
  });
  return m.ShowModal();
}

QPoint Center(const QRectF& r) { return r.center().toPoint(); }

}  // namespace

TEST(Modal, CardGeometry) {
  QWidget host;
  TUIModal m(&host);
  m.resize(800, 500);
  // Centred: (800 - 480) / 2 = 160 across and (500 - 100) / 2 = 200 down.
  EXPECT_EQ(m.CardRect(), QRectF(160, 200, 480, 100));  // empty dialog
  m.SetTitle(QStringLiteral("Excluir"));
  auto* tall = new QWidget;
  tall->resize(300, 700);
  m.SetContentControl(tall);
  EXPECT_EQ(m.CardRect().height(), 452);  // capped at the window less 48
  // Zero lifts the cap, so the height grows past the 500 pixel window to 48 + 36 + 708 = 792.
  m.SetMaxCardHeight(0);
  EXPECT_EQ(m.CardRect().height(), 48 + 36 + 708);
  // Detaching the control leaves it alive and in the test's hands, hence the delete at the end.
  m.SetContentControl(nullptr);
  EXPECT_EQ(m.ContentContainer(), nullptr);
  m.SetPlacement(TUIModalPlacement::mpBottom);
  m.AddAction(QStringLiteral("Sim"), QStringLiteral("primary"), nullptr);
  m.AddAction(QStringLiteral("Não"), QStringLiteral("secondary"), nullptr);
  m.AddAction(QStringLiteral("Talvez"), QStringLiteral("primary"), nullptr);
  // The third action is refused: a dialog holds at most two.
  EXPECT_EQ(m.ActionCount(), 2);
  const QRectF c = m.CardRect();
  // At the bottom the card keeps 24 pixels below it: its top is 500 - 144 - 24 = 332. The 144 is
  // 48 + 36 for the title + 60 for the buttons.
  EXPECT_EQ(c, QRectF(160, 500 - 144 - 24, 480, 144));
  // With the card's right edge at 640, the last action spans 516 to 616 and the first 408 to 508,
  // leaving a gap of 8 and a margin of 24.
  EXPECT_EQ(m.ActionButtonRect(1, c), QRectF(c.right() - 124, c.bottom() - 60, 100, 36));
  EXPECT_EQ(m.ActionButtonRect(0, c), QRectF(c.right() - 232, c.bottom() - 60, 100, 36));
  EXPECT_EQ(m.CloseButtonRect(c), QRectF(c.right() - 48, c.top() + 24, 24, 24));
  delete tall;
}

// A caption longer than the button's 100 pixels widens its button, so it is
// read whole; the buttons stay right-aligned 8 apart.
TEST(Modal, ALongActionCaptionWidensItsButton) {
  QWidget host;
  TUIModal m(&host);
  m.resize(1000, 700);
  m.SetCardWidth(440);
  m.AddAction(QStringLiteral("Receber mercadoria"), QStringLiteral("primary"), nullptr);
  m.AddAction(QStringLiteral("Cancelar"), QStringLiteral("secondary"), nullptr);
  const QRectF c = m.CardRect();
  const auto& ty = CurrentTokens().Typography;
  const QFont f = TUIFontManager::GetFont(ty.FamilyPrimary, ty.SM.Size, ty.WeightMedium);
  // Buttons are laid out from the right, so the last action keeps its place and the wider first
  // one grows to the left, still inside the 24 pixel margin.
  const QRectF cancel = m.ActionButtonRect(1, c), receive = m.ActionButtonRect(0, c);
  EXPECT_EQ(cancel, QRectF(c.right() - 124, c.bottom() - 60, 100, 36));
  EXPECT_GE(receive.width(), MeasureText(QStringLiteral("Receber mercadoria"), f) + 32);
  EXPECT_EQ(receive.right(), cancel.left() - 8);
  EXPECT_GE(receive.left(), c.left() + 24);
}

TEST(Modal, EveryLineOfAMessageHasRoomInTheCard) {
  QWidget host;
  TUIModal m(&host);
  m.resize(1000, 800);
  m.SetCardWidth(460);
  m.SetTitle(QStringLiteral("Caixa nº 7 — vendas por forma"));
  m.AddAction(QStringLiteral("OK"), QStringLiteral("primary"), nullptr);
  const float line = CurrentTokens().Typography.Base.LineHeight + 4;
  struct Case {
    const char* Message;
    int Lines;
  };
  // A "\r\n" pair counts as one break and the empty line still takes a row, so the second message
  // has five lines, not four or nine.
  for (const Case& c : {Case{"Deseja finalizar a venda?", 1},
                        Case{"Dinheiro: R$ 10,00\r\nPIX: R$ 0,00\r\n\r\nTroco dado: R$ 2,00\r\nSangrias: R$ 0,00", 5}}) {
    SCOPED_TRACE(c.Message);
    m.SetMessage_(QString::fromUtf8(c.Message));
    // The 48, 36, 12 and 60 are fixed parts of the height; only the message share grows with the
    // line count.
    EXPECT_FLOAT_EQ(m.CardRect().height(), 48 + 36 + c.Lines * line + 12 + 60);
  }
}

TEST(Modal, ReturnsWhatKeyboardAndMouseChoose) {
  Owner o;
  // Input goes to the owner's native window, since the dialog is a child widget there. Card
  // coordinates serve directly as window positions because the dialog shares the window's origin.
  QWindow* win = o.top.windowHandle();
  TUIModal m(&o.top);
  m.SetTitle(QStringLiteral("Confirmar venda"));
  m.SetMessage_(QStringLiteral("Deseja finalizar a venda?"));
  m.AddAction(QStringLiteral("Cancelar"), QStringLiteral("secondary"), [](TUIModal* s) { s->SetModalResult(mrNo); });
  m.AddAction(QStringLiteral("Finalizar"), QStringLiteral("primary"), [](TUIModal* s) { s->SetModalResult(mrYes); });
  int hides = 0;
  m.OnHide = [&](TUIModal*) { ++hides; };

  // Esc.
  EXPECT_EQ(RunDialog(m, [&] { QTest::keyClick(win, Qt::Key_Escape); }), mrCancel);
  EXPECT_EQ(QApplication::focusWidget(), o.field);  // focus back where it was
  EXPECT_FALSE(m.isVisible());

  // Mouse on the second action; the dialog dims its own window.
  bool dimmed = false;
  EXPECT_EQ(RunDialog(m,
                [&] {
                  const QImage shot = o.top.grab().toImage();
                  // The pixel near the bottom left corner lies outside the card, so it shows the
                  // backdrop.
                  dimmed = shot.pixelColor(5, 590).lightness() < 250;
                  QTest::mouseClick(win, Qt::LeftButton, {}, Center(m.ActionButtonRect(1, m.CardRect())));
                }),
            mrYes);
  EXPECT_TRUE(dimmed);
  // The close button and a click on the bare backdrop both cancel.
  EXPECT_EQ(RunDialog(m, [&] { QTest::mouseClick(win, Qt::LeftButton, {}, Center(m.CloseButtonRect(m.CardRect()))); }),
            mrCancel);
  EXPECT_EQ(RunDialog(m, [&] { QTest::mouseClick(win, Qt::LeftButton, {}, QPoint(5, 5)); }), mrCancel);
  // Four runs so far: Esc, the second action, the close button and the backdrop.
  EXPECT_EQ(hides, 4);  // once per close, whatever the path

  // A form inside: Enter in its field confirms; a backdrop click is ignored and
  // another window gets no input while the dialog runs.
  QWidget otherWindow;
  otherWindow.resize(200, 100);
  auto* otherField = new Field(&otherWindow);
  otherField->setGeometry(0, 0, 200, 100);
  otherWindow.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&otherWindow));
  auto* form = new Field;
  form->setFocusPolicy(Qt::StrongFocus);
  form->resize(300, 80);
  // The form ends the dialog by setting the result itself; no action button is involved.
  form->OnEnter = [&] { m.SetModalResult(mrOk); };
  m.SetContentControl(form);
  bool stayedOpen = false;
  EXPECT_EQ(RunDialog(m,
                [&] {
                  QTest::mouseClick(win, Qt::LeftButton, {}, QPoint(5, 5));
                  QTest::mouseClick(otherWindow.windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
                  // The result must still be unset here, although earlier runs of the same dialog
                  // left one behind, so ShowModal has to clear it on entry.
                  stayedOpen = m.isVisible() && !m.ModalResult();
                  QTest::keyClick(win, Qt::Key_Return);  // the form has the focus from the start
                }),
            mrOk);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(otherField->Presses, 0);
  // The application-wide handler list must be empty again once the dialog is closed; a leftover
  // entry would go on receiving keys.
  EXPECT_EQ(TUIAppMessages::Current().Count(), 0);
}

TEST(Modal, EarlyClicksAndEarlyCloseDoNotLinger) {
  Owner o;
  TUIModal m(&o.top);
  int hides = 0;
  m.OnHide = [&](TUIModal*) { ++hides; };
  // A click in the first 250 ms (the mouse-up of the opening click) does nothing;
  // a Close before the dialog shows closes at once.
  QTimer::singleShot(0, [&] {
    QTest::mouseClick(o.top.windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(m.isVisible());
    m.Close();
  });
  // The early click must neither set a result nor cause a second hide; Close alone ends the
  // dialog, as a cancel.
  EXPECT_EQ(m.ShowModal(), mrCancel);
  EXPECT_EQ(hides, 1);
}

TEST(Modal, RendersLightAndDark) {
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    // The theme is set before the window and dialog are built, so both start out in the mode being
    // tested.
    TUIThemeEngine::Current()->SetMode(mode);
    Owner o;
    TUIModal m(&o.top);
    m.SetTitle(QStringLiteral("Excluir cliente"));
    m.SetMessage_(QStringLiteral("O cliente e o histórico de compras serão removidos. Esta ação não pode ser desfeita."));
    m.AddAction(QStringLiteral("Cancelar"), QStringLiteral("secondary"), nullptr);
    m.AddAction(QStringLiteral("Excluir"), QStringLiteral("danger"), nullptr);
    QImage shot;
    QTimer::singleShot(0, [&] {
      QTest::qWait(300);
      shot = o.top.grab().toImage();
      // The actions have no handlers, so the script closes the dialog itself, after taking the
      // shot.
      m.ForceClose();
    });
    m.ShowModal();
    const QString name = mode == TUIThemeMode::tmDark ? QStringLiteral("modal-dark.png") : QStringLiteral("modal-light.png");
    shot.save(TestOutputDir(QStringLiteral("controls")) + QLatin1Char('/') + name);
    const QRectF c = m.CardRect();
    // 12 pixels in from the left falls within the card's 24 pixel margin, so the sample hits plain
    // background and not text.
    const QColor card = shot.pixelColor(QPointF(c.left() + 12, c.center().y()).toPoint());
    const QColor backdrop = shot.pixelColor(5, 5);
    // 6 pixels inside the left edge of the danger button is fill colour, clear of the centred
    // caption.
    const QColor danger = shot.pixelColor(QPointF(m.ActionButtonRect(1, c).left() + 6, m.ActionButtonRect(1, c).center().y()).toPoint());
    const TAlphaColor bg = TUIThemeEngine::Current()->Tokens().Color.BG;
    // The theme colour is packed with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7;
    // alpha is left out of the comparison.
    EXPECT_EQ(card, QColor((bg >> 16) & 0xFF, (bg >> 8) & 0xFF, bg & 0xFF)) << name.toStdString();
    EXPECT_LT(backdrop.lightness(), o.top.palette().color(QPalette::Window).lightness() - 40) << name.toStdString();
    EXPECT_GT(danger.red(), danger.blue() + 40) << name.toStdString();
  }
  // The theme engine is shared by the whole process, so the light mode is put back for the tests
  // that follow.
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}

TEST(Modal, TabReachesTheButtonsAndEnterOrSpacePressesThem) {
  Owner o;
  QWindow* win = o.top.windowHandle();
  TUIModal m(&o.top);
  m.SetTitle(QStringLiteral("Excluir cliente"));
  m.AddAction(QStringLiteral("Cancelar"), QStringLiteral("secondary"), [](TUIModal* s) { s->SetModalResult(mrNo); });
  m.AddAction(QStringLiteral("Excluir"), QStringLiteral("danger"), [](TUIModal* s) { s->SetModalResult(mrYes); });
  auto* reason = new Field;
  reason->setFocusPolicy(Qt::StrongFocus);
  reason->resize(300, 40);
  m.SetContentControl(reason);

  std::vector<int> order;
  std::vector<int> accFocus;
  bool ringShows = false, ringFollows = false, pressAction = false, inField = false;
  int focusableButtons = 0;
  // Presses Tab or Shift+Tab and records where focus went, from two sides. In order, -2 is the
  // content field, 0 the close button, and 1 and 2 the actions; accFocus holds the index of the
  // focused accessible child, or -1 if no button has the focus. Both use the same button
  // numbering, so the two lists can be compared with each other.
  const auto tab = [&](bool AForward) {
    QTest::keyClick(win, Qt::Key_Tab, AForward ? Qt::NoModifier : Qt::ShiftModifier);
    order.push_back(QApplication::focusWidget() == reason ? -2 : m.FocusedButton());
    // The focused element clients see: one of the dialog's buttons.
    QAccessibleInterface* d = QAccessible::queryAccessibleInterface(&m);
    int focused = -1;
    for (int i = 0; i < d->childCount(); ++i)
      if (d->child(i)->role() == QAccessible::PushButton && d->child(i)->state().focused) focused = i;
    accFocus.push_back(focused);
  };
  EXPECT_EQ(RunDialog(m,
                [&] {
                  QAccessibleInterface* d = QAccessible::queryAccessibleInterface(&m);
                  EXPECT_NE(d, nullptr);
                  // Without the interface the calls below would dereference null, and a plain
                  // return would leave ShowModal running, so the dialog is closed first.
                  if (!d) return m.ForceClose();
                  EXPECT_EQ(d->role(), QAccessible::Dialog);
                  EXPECT_TRUE(d->state().modal);  // nothing behind it is reachable while it is open
                  EXPECT_EQ(d->child(1)->role(), QAccessible::PushButton);
                  EXPECT_EQ(d->child(1)->text(QAccessible::Name), QStringLiteral("Cancelar"));
                  pressAction = d->child(2)->actionInterface()->actionNames().contains(
                      QAccessibleActionInterface::pressAction());
                  // Every button is a Tab stop, and says so before the keys reach it.
                  for (int i = 0; i < d->childCount(); ++i)
                    if (d->child(i)->role() == QAccessible::PushButton && d->child(i)->state().focusable)
                      ++focusableButtons;
                  const QRectF c = m.CardRect();
                  const QRectF cancel = m.ActionButtonRect(0, c);
                  // Three pixels left of the button is outside its fill, where only the focus ring
                  // can change the colour.
                  const QPoint ringPoint(int(cancel.left()) - 3, int(cancel.center().y()));
                  const QColor before = o.top.grab().toImage().pixelColor(ringPoint);
                  inField = QApplication::focusWidget() == reason;  // the first field takes the focus
                  tab(true);   // Cancelar
                  const QColor primary = ToQColor(TUIThemeEngine::Current()->Tokens().Color.Primary);
                  const QColor ring = o.top.grab().toImage().pixelColor(ringPoint);
                  // Hue is compared with a tolerance of 20, not the exact colour, so a ring
                  // blended with the card still matches.
                  ringShows = ring != before && std::abs(ring.hue() - primary.hue()) < 20;
                  tab(true);   // Excluir
                  // Once focus moves on, the pixel must return to its earlier colour, so the ring
                  // is erased from the button it left.
                  ringFollows = o.top.grab().toImage().pixelColor(ringPoint) == before;
                  tab(true);   // the close button
                  tab(true);   // back into the field
                  tab(false);  // the close button again
                  tab(false);  // Excluir
                  QTest::keyClick(win, Qt::Key_Space);
                }),
            mrYes);
  EXPECT_TRUE(inField);
  // Forward: Cancelar 1, Excluir 2, close button 0, then the field -2. Backward: 0, then 2, where
  // Space presses Excluir and gives mrYes.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0, -2, 0, 2}));
  EXPECT_EQ(accFocus, (std::vector<int>{1, 2, 0, -1, 0, 2}));
  EXPECT_TRUE(ringShows);
  EXPECT_TRUE(ringFollows);
  EXPECT_TRUE(pressAction);
  // The close button and the two actions.
  EXPECT_EQ(focusableButtons, 3);

  // Enter on the close button cancels; without a button under the keys it
  // runs the default action, never the danger one.
  EXPECT_EQ(RunDialog(m,
                [&] {
                  QTest::keyClick(win, Qt::Key_Tab, Qt::ShiftModifier);  // backwards from the first field: the last stop
                  EXPECT_EQ(m.FocusedButton(), 0);
                  QTest::keyClick(win, Qt::Key_Return);
                }),
            mrCancel);
  // Excluir is at 2 but is a danger action, so the default falls to Cancelar at 1.
  EXPECT_EQ(m.DefaultButton(), 1);
  EXPECT_EQ(RunDialog(m,
                [&] {
                  // Focus has to leave the content field first, or the field would be the one to
                  // receive Enter.
                  m.setFocus();
                  QTest::mouseClick(win, Qt::LeftButton, {}, QPoint(int(m.CardRect().left()) + 10,
                                                                     int(m.CardRect().top()) + 10));
                  EXPECT_EQ(m.FocusedButton(), -1);  // a click takes the ring away
                  QTest::keyClick(win, Qt::Key_Return);
                }),
            mrNo);
}

TEST(Modal, OwnsTheKeysWhileOpenAndKeepsEnterOffADangerAction) {
  Owner o;
  QWindow* win = o.top.windowHandle();
  // What stands for the page's shortcuts: a handler put in before the dialog.
  auto& hook = TUIAppMessages::Current();
  int behind = 0;
  // The address of behind is the key that Remove needs later. The handler writes to that local by
  // reference, so it must be removed before the test returns.
  hook.Install(&behind, [&](TUIAppMsg& AMsg, bool&) {
    if (AMsg.Kind == TUIAppMsgKind::amKeyDown || AMsg.Kind == TUIAppMsgKind::amSysKeyDown) ++behind;
  });
  TUIModal m(&o.top);
  m.SetTitle(QStringLiteral("Descartar alterações?"));
  m.AddAction(QStringLiteral("Descartar"), QStringLiteral("danger"), [](TUIModal* s) { s->SetModalResult(mrYes); });
  m.AddAction(QStringLiteral("Cancelar"), QStringLiteral("secondary"), [](TUIModal* s) { s->SetModalResult(mrNo); });
  int firstTab = -1;
  bool focused = false;
  EXPECT_EQ(RunDialog(m,
                [&] {
                  // With no content control to focus, the dialog itself takes the focus and thus
                  // receives the keys.
                  focused = QApplication::focusWidget() == &m;
                  QTest::keyClick(win, Qt::Key_S, Qt::ControlModifier);
                  QTest::keyClick(win, Qt::Key_F2);
                  QTest::keyClick(win, Qt::Key_N, Qt::ControlModifier);
                  QTest::keyClick(win, Qt::Key_X, Qt::AltModifier);
                  // Sends a key event straight to the window instead of simulating a click, so
                  // this path must be held back from the page too.
                  QKeyEvent resent(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier);
                  QCoreApplication::sendEvent(win, &resent);
                  QTest::keyClick(win, Qt::Key_Tab);
                  firstTab = m.FocusedButton();
                  QTest::keyClick(win, Qt::Key_Return);
                }),
            mrNo);
  EXPECT_TRUE(focused);
  // The first Tab lands on Cancelar at 2, passing over the danger action at 1, so the Enter that
  // follows gives mrNo.
  EXPECT_EQ(firstTab, 2);
  EXPECT_EQ(behind, 0);
  EXPECT_EQ(o.field->Presses, 0);
  EXPECT_EQ(QApplication::focusWidget(), o.field);
  // Without a choice under the keys Enter takes the safe one too.
  EXPECT_EQ(RunDialog(m, [&] { QTest::keyClick(win, Qt::Key_Enter, Qt::KeypadModifier); }), mrNo);
  // Closed, the keys reach the handler behind again.
  QTest::keyClick(win, Qt::Key_F2);
  // One click is a press and a release, but the handler counts only key-down kinds, so it adds
  // exactly one.
  EXPECT_EQ(behind, 1);
  hook.Remove(&behind);
}
