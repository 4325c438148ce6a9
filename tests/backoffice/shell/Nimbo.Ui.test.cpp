/*
 * Drives the back-office UI helpers through live Qt widgets and checks what the user would see:
 * toasts, dialogs, permission refusals, themed pages, control factories and table columns. Dialog
 * tests queue a script before the blocking call, so that it runs inside the dialog's own event
 * loop and ends the dialog with real mouse or key events. Toast host, last error, test mode,
 * current user, theme and page hook are process-wide state. Tests that change them reset them at
 * the start, put them back at the end, or use helper objects that do so on destruction.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "Erp.Db.h"
#include "Erp.Session.h"
#include "Erp.Theme.h"
#include "Nimbo.Ui.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "UI.DataTable.h"
#include "UI.Modal.h"
#include "UI.Painter.h"
#include "UI.Theme.h"
#include "UI.Toast.h"

namespace {

// Collects the toasts shown during its lifetime. The object's address is both the registration key
// and what the lambda captures, so an instance must stay where it was built. Declare it after
// Window: it is then destroyed first, and the toasts are dismissed while their host still exists.
struct Heard {
  struct Toast {
    QString Message;
    TUIToastTone Tone;
  };
  std::vector<Toast> Toasts;
  Heard() {
    TUIToastManager::AddShowListener(this, [this](const QString& m, TUIToastTone t) { Toasts.push_back({m, t}); });
  }
  ~Heard() {
    // Unregister before anything else is torn down, because the lambda writes into this object.
    TUIToastManager::RemoveShowListener(this);
    TUIToastManager::DismissAll();
  }
};

// A shown back-office window the dialogs dim and the toasts sit on.
struct Window {
  // The destructor body runs before this member is destroyed, so the toast manager lets go of the
  // host while the widget is still alive.
  QWidget top;
  Window() {
    top.resize(900, 640);
    top.show();
    // Not an ASSERT: the fatal form returns from the function, which C++ does not allow in a
    // constructor.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    QApplication::setActiveWindow(&top);
    TUIToastManager::SetHostForm(&top);
  }
  ~Window() { TUIToastManager::SetHostForm(nullptr); }
  // Searches the children of the top window, so it finds a dialog only while that dialog is
  // parented there; null means none is open.
  TUIModal* Modal() const { return top.findChild<TUIModal*>(); }
};

// Snapshot of a dialog taken while it is open. The tests compare it afterwards, when the dialog
// itself is already gone.
struct SeenDialog {
  QString Title, Message;
  QStringList Actions;
  int CardWidth = 0;
  QColor FirstActionFill;
};

// Runs AShow while a script, started inside the dialog's loop, records the
// dialog and then acts on it with real input.
template <class F>
auto WithDialog(Window& w, SeenDialog& seen, std::function<void(TUIModal*)> act, F show) {
  // Queued before show() is called, so it fires once the dialog starts its event loop. The
  // references stay valid because show() blocks until the dialog closes; act is copied into the
  // lambda.
  QTimer::singleShot(0, [&w, &seen, act] {
    QTest::qWait(300);  // past the first mouse-ups a dialog ignores
    TUIModal* m = w.Modal();
    // Without a dialog nothing is recorded, so seen keeps its empty values and the caller's
    // comparisons fail instead of a null pointer being used.
    if (!m) return;
    seen.Title = m->Title();
    seen.Message = m->Message_();
    seen.CardWidth = m->CardWidth();
    // Starts at 1 because item 0 is not an action; from there on the names are the button captions
    // in order, such as "Descartar", "Cancelar".
    for (int i = 1; i < m->AccItemCount(); ++i) {
      TUIAccInfo info;
      m->GetAccItemInfo(i, info);
      seen.Actions << info.Name;
    }
    const QRectF b = m->ActionButtonRect(0, m->CardRect());
    // Samples 6 px inside the left edge at mid height, to hit the button's fill rather than its
    // centred caption. The grab is of the whole window, so the dialog's coordinates are used as
    // window coordinates.
    seen.FirstActionFill = w.top.grab().toImage().pixelColor(QPoint(int(b.left()) + 6, int(b.center().y())));
    act(m);
  });
  // Blocks here while the script runs, then passes on the dialog's own answer.
  return show();
}

void ClickUi(Window& w, TUIModal* m, int action) {
  // Sent to the native window rather than to the dialog, so Qt finds the target under the pointer
  // as it does for a user's click.
  QTest::mouseClick(w.top.windowHandle(), Qt::LeftButton, {},
                    m->ActionButtonRect(action, m->CardRect()).center().toPoint());
}

}  // namespace

TEST(NimboUi, ToastsKeepTheirToneAndDuration) {
  Window w;
  Heard heard;
  // The last error is global and may still hold text from an earlier test.
  LastErrorText.clear();
  struct Case {
    void (*Fn)(const QString&);
    QString Text;
    TUIToastTone Tone;
    int Duration;
  } cases[] = {{ToastSuccess, QStringLiteral("Pedido salvo."), TUIToastTone::ttSuccess, 3000},
               {ToastInfo, QStringLiteral("Nada a exportar."), TUIToastTone::ttInfo, 3500},
               {ToastError, QStringLiteral("Falha ao salvar."), TUIToastTone::ttError, 6000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text.toStdString());
    c.Fn(c.Text);
    // Fatal, because back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(heard.Toasts.empty());
    EXPECT_EQ(heard.Toasts.back().Message, c.Text);
    EXPECT_EQ(heard.Toasts.back().Tone, c.Tone);
    ASSERT_GT(TUIToastManager::Count(), 0);
    // The manager has its newest toast at index 0, while the listener's vector has it at the back.
    EXPECT_EQ(TUIToastManager::Item(0)->Message(), c.Text);
    EXPECT_EQ(TUIToastManager::Item(0)->DurationMs(), c.Duration);
  }
  // Only the error toast is kept as the last error.
  EXPECT_EQ(LastErrorText, QStringLiteral("Falha ao salvar."));
}

TEST(NimboUi, ConfirmDialogsByRealInput) {
  Window w;
  // In test mode the dialogs answer without opening, so the scripted input would have nothing to
  // act on.
  ASSERT_FALSE(ScreenTestMode);
  SeenDialog seen;

  // The first action confirms: the discard dialog with its texts, in the danger colour.
  EXPECT_TRUE(WithDialog(w, seen, [&](TUIModal* m) { ClickUi(w, m, 0); }, [] { return ConfirmDiscardChanges(); }));
  EXPECT_EQ(seen.Title, QStringLiteral("Descartar alterações?"));
  EXPECT_EQ(seen.Message, QStringLiteral("O que foi alterado nesta ficha ainda não foi salvo."));
  EXPECT_EQ(seen.Actions, (QStringList{QStringLiteral("Descartar"), QStringLiteral("Cancelar")}));
  EXPECT_EQ(seen.CardWidth, 440);
  const QColor danger = AlphaToColor(TUIThemeEngine::Current()->Tokens().Color.Error);
  // Adds up the differences of the three channels and allows less than 60, so slight shading
  // passes: 10 off in each gives 30, while 25 off in each gives 75 and fails.
  EXPECT_LT(std::abs(seen.FirstActionFill.red() - danger.red()) + std::abs(seen.FirstActionFill.green() - danger.green()) +
                std::abs(seen.FirstActionFill.blue() - danger.blue()),
            60);
  EXPECT_EQ(w.Modal(), nullptr);  // freed when the dialog returned

  // Every other way out refuses: "Cancelar", Esc, the close button.
  const std::function<void(TUIModal*)> refusals[] = {
      [&](TUIModal* m) { ClickUi(w, m, 1); },
      [&](TUIModal*) { QTest::keyClick(w.top.windowHandle(), Qt::Key_Escape); },
      [&](TUIModal* m) {
        QTest::mouseClick(w.top.windowHandle(), Qt::LeftButton, {},
                          m->CloseButtonRect(m->CardRect()).center().toPoint());
      }};
  for (const auto& act : refusals) {
    // Clears the previous round's record, so a dialog that failed to open cannot pass on old data.
    seen = {};
    EXPECT_FALSE(WithDialog(w, seen, act, [] {
      return ConfirmDialog(QStringLiteral("Cancelar pedido?"), QStringLiteral("O pedido 12 será cancelado."),
                           QStringLiteral("Cancelar pedido"), false);
    }));
    EXPECT_EQ(seen.Actions, (QStringList{QStringLiteral("Cancelar pedido"), QStringLiteral("Cancelar")}));
  }
  // seen still holds the last refusal dialog. It was opened with false as its last argument, and
  // its first button is expected in the primary colour instead of the danger one.
  const QColor primary = AlphaToColor(TUIThemeEngine::Current()->Tokens().Color.Primary);
  EXPECT_LT(std::abs(seen.FirstActionFill.red() - primary.red()) + std::abs(seen.FirstActionFill.green() - primary.green()) +
                std::abs(seen.FirstActionFill.blue() - primary.blue()),
            60);

  // The message dialog: one "OK", returns when it is pressed.
  seen = {};
  // AlertDialog gives no answer to check, so the lambda returns a dummy 0 and the result is
  // dropped.
  WithDialog(w, seen, [&](TUIModal* m) { ClickUi(w, m, 0); }, [] {
    AlertDialog(QStringLiteral("Caixa fechado"), QStringLiteral("Diferença de R$ 0,00."));
    return 0;
  });
  EXPECT_EQ(seen.Title, QStringLiteral("Caixa fechado"));
  EXPECT_EQ(seen.Actions, QStringList{QStringLiteral("OK")});
  EXPECT_EQ(seen.CardWidth, 460);
}

TEST(NimboUi, ScreenTestModeAnswersWithoutAWindow) {
  Window w;
  int shown = 0;
  QTimer probe;
  // Ticks every millisecond while events are processed and counts the ticks that find a dialog.
  // Had either call below entered an event loop with its dialog open, shown would rise above 0.
  QObject::connect(&probe, &QTimer::timeout, [&] { shown += w.Modal() != nullptr; });
  probe.start(1);
  ScreenTestMode = true;
  EXPECT_TRUE(ConfirmDiscardChanges());
  AlertDialog(QStringLiteral("Aviso"), QStringLiteral("Texto"));
  // The timer needs a running event loop. This wait gives it one, so a dialog left open without
  // blocking would be counted too.
  QTest::qWait(20);
  // Restored before the check, since the flag is global and the real-input dialog test requires it
  // to be off.
  ScreenTestMode = false;
  EXPECT_EQ(shown, 0);
}

// Needs its own suite name: GoogleTest does not let TEST and TEST_F tests with different fixture
// classes share one.
class NimboUiDb : public DbTest {};

// The profile comes from a real login; only managers and administrators pass.
TEST_F(NimboUiDb, RequirePermissionFollowsTheLoggedInProfile) {
  Window w;
  const QString perfis[] = {QStringLiteral("admin"), QStringLiteral("gerente"), QStringLiteral("caixa"),
                            QStringLiteral("vendedor")};
  for (const QString& perfil : perfis) {
    const QString login = QStringLiteral("teste_") + perfil;
    // The hash takes the login as well as the password, so the login stored must be the same
    // string used to sign in later: "caixa" is stored and signs in as "teste_caixa".
    DbExec(QStringLiteral("insert into usuario (nome, login, perfil, senha_hash) values (:n, :l, :p, :h)"),
           {perfil, login, perfil, TErpSession::PasswordHash(login, QStringLiteral("senha-boa-123"))});
  }
  for (const QString& perfil : perfis) {
    SCOPED_TRACE(perfil.toStdString());
    // Fatal, because after a failed login the permission check would be answered for the wrong
    // user.
    ASSERT_TRUE(TErpSession::Login(QStringLiteral("teste_") + perfil, QStringLiteral("senha-boa-123")));
    ASSERT_EQ(TErpSession::User.Perfil, perfil);
    // A new listener for each profile, so that exactly one toast can be expected from the single
    // call below.
    Heard heard;
    LastErrorText.clear();
    const bool allowed = perfil == QLatin1String("admin") || perfil == QLatin1String("gerente");
    EXPECT_EQ(RequirePermission(QStringLiteral("pedido.cancelar")), allowed);
    if (allowed) {
      EXPECT_TRUE(heard.Toasts.empty());
      EXPECT_TRUE(LastErrorText.isEmpty());
    } else {
      // A refusal must be visible: one error toast, with the same text kept as the last error. The
      // size check is fatal because element 0 is read next.
      ASSERT_EQ(heard.Toasts.size(), 1u);
      EXPECT_EQ(heard.Toasts[0].Message, QStringLiteral("Só gerente ou administrador pode fazer isto."));
      EXPECT_EQ(heard.Toasts[0].Tone, TUIToastTone::ttError);
      EXPECT_EQ(LastErrorText, heard.Toasts[0].Message);
    }
  }
  // The session user is static and would otherwise stay logged in for later tests.
  TErpSession::User = {};
}

namespace {

// Counts theme applications. While the base constructor runs, virtual calls do not reach this
// override, so only those made after construction are counted.
class CountingPageUi : public TErpPage {
 public:
  using TErpPage::TErpPage;
  int Themes = 0;
  void ApplyTheme() override {
    TErpPage::ApplyTheme();
    ++Themes;
  }
};

}  // namespace

TEST(NimboUi, PageFollowsTheThemeAndTellsItsDestruction) {
  // Starts from a known look, so that the switch below is a real change.
  ApplyDefaultLook(false);
  auto* page = new CountingPageUi;
  page->SetHint(QStringLiteral("contas-receber"));
  page->resize(200, 100);
  EXPECT_EQ(page->palette().color(QPalette::Window), AlphaToColor(TUIThemeEngine::Current()->Tokens().Color.BG));

  ApplyDefaultLook(true);
  // At least one, not exactly one: a single look change may notify the page more than once.
  EXPECT_GE(page->Themes, 1);
  const QColor darkBg = AlphaToColor(TUIThemeEngine::Current()->Tokens().Color.BG);
  EXPECT_EQ(page->palette().color(QPalette::Window), darkBg);
  // Reads the centre of the 200 by 100 page, to prove the colour is painted and not only set in
  // the palette.
  EXPECT_EQ(page->grab().toImage().pixelColor(100, 50), darkBg);
  ApplyDefaultLook(false);

  int key = Qt::Key_F5;
  // The defaults of a page that overrides neither method: it leaves F5 unhandled and does not
  // object to being left.
  EXPECT_FALSE(page->HandleShortcut(key, Qt::NoModifier));
  EXPECT_TRUE(page->CanLeave());

  const int before = TUIThemeEngine::Current()->ListenerCount();
  // No real count is -1, so this value surviving would show that the callback never ran.
  int listenersAtDestroy = -1;
  QString idAtDestroy;
  // The callback must run while the TErpPage part still exists, because it casts the sender back
  // and reads its hint.
  page->FOnPageDestroy = [&](QObject* sender) {
    listenersAtDestroy = TUIThemeEngine::Current()->ListenerCount();
    idAtDestroy = static_cast<TErpPage*>(sender)->Hint();
  };
  delete page;
  EXPECT_EQ(listenersAtDestroy, before);  // told before the listener goes
  EXPECT_EQ(idAtDestroy, QStringLiteral("contas-receber"));
  // The page holds a single listener: the count is still n inside the callback and n - 1 after the
  // delete.
  EXPECT_EQ(TUIThemeEngine::Current()->ListenerCount(), before - 1);
}

TEST(NimboUi, ControlFactories) {
  QWidget owner;
  owner.resize(600, 400);
  int clicks = 0;
  TUIButton* b = NewIconButton(&owner, nullptr, QStringLiteral("Novo"), bvPrimary,
                               [&](TUIButton*) { ++clicks; }, 120, niPlus);
  EXPECT_EQ(b->parentWidget(), &owner);
  EXPECT_EQ(b->size(), QSize(120, 38));
  EXPECT_EQ(b->IconSvg(), NimboIconSvg(niPlus));
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  // The middle of the 120 by 38 button.
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(60, 19));
  EXPECT_EQ(clicks, 1);

  // Index -1 leaves nothing selected, so the placeholder shows; index 0 selects the first item.
  TUISelect* none = NewSelect(&owner, &owner, QStringLiteral("Forma"), {QStringLiteral("Dinheiro"), QStringLiteral("Pix")}, -1);
  TUISelect* first = NewSelect(&owner, &owner, QStringLiteral("Forma"), {QStringLiteral("Dinheiro"), QStringLiteral("Pix")}, 0);
  EXPECT_EQ(none->ItemIndex(), -1);
  EXPECT_EQ(none->Placeholder(), QStringLiteral("Selecione..."));
  EXPECT_EQ(first->ItemIndex(), 0);
  EXPECT_EQ(first->Items(), (QStringList{QStringLiteral("Dinheiro"), QStringLiteral("Pix")}));

  TUIInput* cep = NewInput(&owner, &owner, QStringLiteral("CEP"), tmkCEP);
  TUIInput* plain = NewInput(&owner, &owner, QStringLiteral("Nome"));
  EXPECT_EQ(cep->TextMask(), tmkCEP);
  EXPECT_EQ(plain->TextMask(), tmkNone);
  EXPECT_EQ(cep->LabelText(), QStringLiteral("CEP"));

  TUILabel* muted = NewMutedLabel(&owner, &owner, QStringLiteral("Total"), 12);
  EXPECT_EQ(muted->Variant(), lvMuted);
  EXPECT_FALSE(muted->Bold());

  // Panel sizes: by alignment, ignored for client, default at 0.
  const QSize defaultSize = (new QWidget(&owner))->size();
  // The one size argument means height for alTop (600 by 50) and width for alLeft (70 by 400).
  // Each panel is fitted to the owner alone: the left one still starts at y 0 and is 400 high
  // although the top one is there.
  QWidget* top = NewPanel(&owner, &owner, TUIAlign::alTop, 50);
  QWidget* left = NewPanel(&owner, &owner, TUIAlign::alLeft, 70);
  QWidget* client = NewPanel(&owner, &owner, TUIAlign::alClient, 50);
  QWidget* none0 = NewPanel(&owner, &owner, TUIAlign::alNone, 0);
  EXPECT_EQ(top->geometry(), QRect(0, 0, 600, 50));
  EXPECT_EQ(left->geometry(), QRect(0, 0, 70, 400));
  EXPECT_EQ(client->geometry(), QRect(0, 0, 600, 400));
  EXPECT_EQ(none0->size(), defaultSize);

  EXPECT_EQ(ControlHeight(), int(std::lround(TUIThemeEngine::Current()->Tokens().Size.FieldBase)));
  EXPECT_GT(ControlHeight(), 0);
}

TEST(NimboUi, OpenPageGoesThroughTheHookOnly) {
  // With no hook set, opening a page must do nothing rather than call an empty function.
  OpenPageHook = nullptr;
  EXPECT_NO_THROW(OpenPage(QStringLiteral("painel")));
  QStringList opened;
  OpenPageHook = [&](const QString& id) { opened << id; };
  OpenPage(QStringLiteral("contas-pagar"));
  // The hook refers to the local list, so it has to be removed before the test returns.
  OpenPageHook = nullptr;
  EXPECT_EQ(opened, QStringList{QStringLiteral("contas-pagar")});
}

namespace {

// The index is used unchecked, so id must name an existing column.
int WidthOf(const TUIDataTable& t, const QString& id) { return t.Columns()[t.ColumnIndexOf(id)].Width; }

}  // namespace

// The stretched column takes what the others leave, less 40 (and 36 more for
// check boxes), never under 100; it follows the table's later resizes.
TEST(NimboUiTable, StretchColumn) {
  // Worked out for a 900 px table: 900 - 40 - 200 - 300 = 360, and 36 less with check boxes = 324.
  struct Case {
    int Other1, Other2;
    bool Checkboxes;
    int Expected;
  } cases[] = {{200, 300, false, 360}, {200, 300, true, 324}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expected);
    TUIDataTable t;
    t.resize(900, 300);
    t.AddColumn(QStringLiteral("codigo"), QStringLiteral("Código"), QStringLiteral("codigo"), c.Other1);
    t.AddColumn(QStringLiteral("descricao"), QStringLiteral("Descrição"), QStringLiteral("descricao"), 0);
    t.AddColumn(QStringLiteral("preco"), QStringLiteral("Preço"), QStringLiteral("preco"), c.Other2);
    t.AddColumn(QStringLiteral("oculta"), QStringLiteral("Oculta"), QStringLiteral("oculta"), 500);
    // A hidden column must not take space. If its 500 were counted, 900 - 40 - 200 - 300 - 500
    // would be negative and the result would be the minimum of 100.
    t.ColumnsForEdit()[3].Visible = false;
    t.SetShowCheckboxes(c.Checkboxes);
    // Upper case on purpose: the column is found regardless of the case of its id.
    StretchColumn(&t, QStringLiteral("DESCRICAO"));
    EXPECT_EQ(WidthOf(t, QStringLiteral("descricao")), c.Expected);
    EXPECT_EQ(WidthOf(t, QStringLiteral("codigo")), c.Other1);
  }

  // Too narrow for the declared widths: the others keep only what their title
  // and their rows need (an amount whole), the stretched column takes the rest;
  // wide again, the declared widths come back.
  {
    TUIDataTable t;
    t.resize(900, 300);
    // Two declared widths of 400 leave 900 - 40 - 800 = 60, below the minimum of 100, which is
    // what forces the other columns to shrink.
    t.AddColumn(QStringLiteral("codigo"), QStringLiteral("Código"), QStringLiteral("codigo"), 400);
    t.AddColumn(QStringLiteral("descricao"), QStringLiteral("Descrição"), QStringLiteral("descricao"), 0);
    t.AddColumn(QStringLiteral("preco"), QStringLiteral("Preço"), QStringLiteral("preco"), 400, true,
                TUIColumnAlign::caRight);
    SetMoneyColumn(&t, QStringLiteral("preco"));
    // Added before stretching, so that the needed widths are measured with this row's long code
    // and amount present.
    t.AddMemRow({QStringLiteral("7891000100103"), QStringLiteral("Arroz"), QStringLiteral("1234567,89")});
    StretchColumn(&t, QStringLiteral("descricao"));
    const int codigo = WidthOf(t, QStringLiteral("codigo")), preco = WidthOf(t, QStringLiteral("preco"));
    EXPECT_EQ(codigo, t.ColumnNeedWidth(0));
    EXPECT_GE(codigo, MeasureText(QStringLiteral("7891000100103"), t.TableFont()) + 24) << "the code whole";
    EXPECT_EQ(preco, t.ColumnNeedWidth(2));
    EXPECT_GE(preco, t.Columns()[2].FigureWidth);
    EXPECT_EQ(WidthOf(t, QStringLiteral("descricao")), 900 - 40 - codigo - preco);
    t.show();  // resize events reach shown widgets only
    // Now 1400 - 40 - 800 = 560 is left, well above the minimum, so both declared widths of 400
    // fit again.
    t.resize(1400, 300);
    QApplication::processEvents();
    EXPECT_EQ(WidthOf(t, QStringLiteral("codigo")), 400);
    EXPECT_EQ(WidthOf(t, QStringLiteral("descricao")), 1400 - 40 - 800);
  }

  // Two tables share the one handler, each with its own column; resizes follow.
  TUIDataTable a, b;
  for (TUIDataTable* t : {&a, &b}) {
    t->resize(900, 300);
    t->AddColumn(QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("x"), 100);
    t->AddColumn(QStringLiteral("y"), QStringLiteral("Y"), QStringLiteral("y"), 100);
  }
  StretchColumn(&a, QStringLiteral("x"));
  StretchColumn(&b, QStringLiteral("y"));
  // 900 - 40 - 100 = 760 for whichever column is stretched.
  EXPECT_EQ(WidthOf(a, QStringLiteral("x")), 760);
  EXPECT_EQ(WidthOf(b, QStringLiteral("y")), 760);
  // Resized while still hidden; the event arrives once the table is shown. Only this table
  // recalculates, to 700 - 40 - 100 = 560, and the other keeps its 760.
  a.resize(700, 300);
  a.show();
  QApplication::processEvents();
  EXPECT_EQ(WidthOf(a, QStringLiteral("x")), 560);
  EXPECT_EQ(WidthOf(b, QStringLiteral("y")), 760);

  // A table that fitted its columns by itself stops doing so once stretched.
  TUIDataTable f;
  f.resize(900, 300);
  f.AddColumn(QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("x"), 100);
  f.AddColumn(QStringLiteral("y"), QStringLiteral("Y"), QStringLiteral("y"), 100);
  f.SetColumnAutoWidth(true);
  StretchColumn(&f, QStringLiteral("y"));
  EXPECT_FALSE(f.ColumnAutoWidth());
  // Read back rather than assumed to be 100, because automatic fitting may already have changed
  // it.
  const int xw = WidthOf(f, QStringLiteral("x"));
  f.resize(800, 300);
  f.show();
  QApplication::processEvents();
  // Automatic fitting would share the new width among the columns; here x must stay as it was and
  // y alone absorb the change.
  EXPECT_EQ(WidthOf(f, QStringLiteral("x")), xw);
  EXPECT_EQ(WidthOf(f, QStringLiteral("y")), 800 - 40 - xw);

  // No such column: nothing changes.
  StretchColumn(&b, QStringLiteral("nenhuma"));
  EXPECT_EQ(WidthOf(b, QStringLiteral("x")), 100);
  EXPECT_EQ(WidthOf(b, QStringLiteral("y")), 760);
}

TEST(NimboUiTable, MoneyColumnAndBadgeMaps) {
  TUIDataTable t;
  t.AddColumn(QStringLiteral("total"), QStringLiteral("Total"), QStringLiteral("total"), 120);
  t.AddColumn(QStringLiteral("status"), QStringLiteral("Situação"), QStringLiteral("status"), 120);
  t.AddColumn(QStringLiteral("tipo"), QStringLiteral("Tipo"), QStringLiteral("tipo"), 120);
  SetMoneyColumn(&t, QStringLiteral("total"));
  EXPECT_EQ(t.Columns()[0].ColType, TUIColType::ctCurrency);
  EXPECT_EQ(t.Columns()[0].CurrencySymbol, QStringLiteral("R$ "));

  // Two maps on one column, one on another and none on the first, so clearing has to empty whole
  // lists and visit more than one column.
  t.AddBadgeMap(QStringLiteral("status"), QStringLiteral("aberto"), 0xFF000001, 0xFF000002);
  t.AddBadgeMap(QStringLiteral("status"), QStringLiteral("pago"), 0xFF000003, 0xFF000004);
  t.AddBadgeMap(QStringLiteral("tipo"), QStringLiteral("R"), 0xFF000005, 0xFF000006);
  ClearBadgeMaps(&t);
  for (const TUIColumnDef& c : t.Columns()) EXPECT_TRUE(c.BadgeMaps.empty()) << c.ID.toStdString();
}
