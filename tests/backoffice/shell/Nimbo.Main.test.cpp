/*
 * Drives the main window, its menu, tabs and command palette, and the page registry under several
 * profiles and module lists, then checks which pages open and who receives each key. Tests first
 * register stub pages and fill the static session, because the window builds its menu from that
 * session. Navigation then creates pages through the registry, and the stubs count activations or
 * record keys. Later tests put a dialog or a cell editor over a page and send keys to the native
 * window. Registry, session, hooks and toast listeners are shared by the whole process, so helpers
 * and test endings reset what would outlive them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "Erp.Db.h"
#include "Erp.Migrate.h"
#include "Erp.Session.h"
#include "Exception.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Main.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Placeholder.h"
#include "Nimbo.Ui.h"
#include "TestDb.h"
#include "UI.CommandPalette.h"
#include "UI.DataTable.h"
#include "UI.Button.h"
#include "UI.EmptyState.h"
#include "UI.Input.h"
#include "UI.Modal.h"
#include "UI.Labels.h"
#include "UI.PageControl.h"
#include "UI.Sidebar.h"
#include "UI.Toast.h"
#include "MainWindowSupport.h"
#include "KeysSentAgain.h"

namespace {

TErpEmpresa Company(const QStringList& AModules) {
  TErpEmpresa e;
  e.Id = 1;
  e.RazaoSocial = QStringLiteral("Loja Teste Ltda");
  e.NomeFantasia = QStringLiteral("Loja Teste");
  e.Modulos = AModules;
  return e;
}

// Replaces the whole session, which is static and still holds the values of the previous test. A
// window that already exists keeps its old menu until BuildMenu or a reload runs.
void SetSession(const QString& APerfil, const QStringList& AModules) {
  TErpSession::User = {};
  TErpSession::User.Id = 7;
  TErpSession::User.Nome = QStringLiteral("Maria da Silva");
  TErpSession::User.Login = QStringLiteral("maria");
  TErpSession::User.Perfil = APerfil;
  TErpSession::Empresa = Company(AModules);
}

// Used where no page should be refused because of its module, so that the profile alone decides.
const QStringList kAllModules = {"grade", "condicional", "troca", "balanca", "promocao", "lote", "servicos", "crediario"};

// A page that counts its activations and may refuse to leave.
class CountingPage : public TErpPage {
 public:
  using TErpPage::TErpPage;
  void Activated() override { ++Activations; }
  // Setting Leave to false makes the page veto the closing of its tab.
  bool CanLeave() override { return Leave; }
  int Activations = 0;
  bool Leave = true;
};

// Declare it before the window: locals die in reverse order, so the window goes first and the
// registry is emptied after it. Ids left out on purpose, such as "curva-abc", exercise the path
// with no factory.
struct Registered {
  Registered() {
    ClearPageRegistry();
    RegisterPage(QStringLiteral("contas-pagar"), [](QWidget* o) { return new CountingPage(o); });
    RegisterPage(QStringLiteral("painel"), [](QWidget* o) { return new CountingPage(o); });
    RegisterPage(QStringLiteral("balanca"), [](QWidget* o) { return new CountingPage(o); });
  }
  ~Registered() { ClearPageRegistry(); }
};

// Collects the error toasts shown during its lifetime. The listener captures this, so the
// destructor has to remove it before Errors dies; dismissing the toasts keeps them out of the next
// test.
struct Toasts {
  QStringList Errors;
  Toasts() {
    TUIToastManager::AddShowListener(this, [this](const QString& m, TUIToastTone t) {
      if (t == TUIToastTone::ttError) Errors << m;
    });
  }
  ~Toasts() {
    TUIToastManager::RemoveShowListener(this);
    TUIToastManager::DismissAll();
  }
};

// Folds the three outcomes of CreatePage into one comparable string: "page" for a built page,
// "nil" for a null result, and the exception's message for a refusal. The page itself is deleted
// on return.
QString CreateError(const QString& AId) {
  try {
    std::unique_ptr<TErpPage> page(CreatePage(AId, nullptr));
    return page ? QStringLiteral("page") : QStringLiteral("nil");
  } catch (const Exception& e) {
    return e.Message();
  }
}

}  // namespace

// A refusal must be an exception even though a factory exists, while an id without a factory gives
// null and no exception. That difference is what lets the window choose between an error toast and
// the placeholder.
TEST(NimboModules, GatesComeBeforeFactoriesAndUnknownIdsGiveNothing) {
  Registered reg;
  RegisterPage(QStringLiteral("usuarios"), [](QWidget* o) { return new CountingPage(o); });
  struct Case {
    QString Perfil;
    QStringList Modules;
    QString Id;
    QString Expected;
  };
  // "balanca" has a factory in each row, so with an empty module list only the module gate can
  // stop it, for admin as well. "usuarios" is refused to gerente with all modules on, so there the
  // profile is the cause.
  const std::vector<Case> cases = {
      {"admin", {}, "balanca", "o módulo \"Balança\" está desligado (Configurações > Empresa e módulos)"},
      {"caixa", {}, "balanca", "o módulo \"Balança\" está desligado (Configurações > Empresa e módulos)"},
      {"admin", kAllModules, "balanca", "page"},
      {"gerente", kAllModules, "usuarios", "seu perfil não tem acesso a esta tela"},
      {"admin", kAllModules, "usuarios", "page"},
      {"caixa", kAllModules, "contas-pagar", "seu perfil não tem acesso a esta tela"},
      {"admin", kAllModules, "relatorio-vendas", "nil"},
      {"admin", kAllModules, "Painel", "nil"},  // ids are exact
      {"admin", kAllModules, "painel", "page"},
  };
  for (const Case& c : cases) {
    SetSession(c.Perfil, c.Modules);
    EXPECT_EQ(CreateError(c.Id), c.Expected) << qPrintable(c.Perfil + " " + c.Id);
  }
}

TEST(NimboModules, ALaterRegistrationReplacesAndTheCatalogueComesLast) {
  Registered reg;
  SetSession(QStringLiteral("admin"), kAllModules);
  int fromCatalogue = 0;
  // The hook would also answer for "painel", so a count of zero after creating that page proves
  // that the registry was asked first.
  CatalogueHooks().CreateEntityPage = [&](const QString& AId, QWidget* o) -> TErpPage* {
    ++fromCatalogue;
    return AId == QLatin1String("marcas") || AId == QLatin1String("painel") ? new TErpPage(o) : nullptr;
  };
  // Registered already gave "painel" a factory; the object name shows that this second one won.
  RegisterPage(QStringLiteral("painel"), [](QWidget* o) {
    auto* p = new TErpPage(o);
    p->setObjectName(QStringLiteral("segunda"));
    return p;
  });
  std::unique_ptr<TErpPage> painel(CreatePage(QStringLiteral("painel"), nullptr));
  EXPECT_EQ(painel->objectName(), QStringLiteral("segunda"));
  EXPECT_EQ(fromCatalogue, 0);
  std::unique_ptr<TErpPage> marcas(CreatePage(QStringLiteral("marcas"), nullptr));
  EXPECT_NE(marcas, nullptr);
  EXPECT_EQ(CreatePage(QStringLiteral("nada-disso"), nullptr), nullptr);
  // One call for "marcas" and one for "nada-disso": the hook is asked for an unregistered id even
  // when it ends up with nothing to give.
  EXPECT_EQ(fromCatalogue, 2);
  // The hook captures a local by reference, so it must be gone before this test returns.
  CatalogueHooks() = {};
}

TEST(NimboModules, PlaceholderPage) {
  std::unique_ptr<TErpPlaceholderPage> p(TErpPlaceholderPage::CreateFor(nullptr, QStringLiteral("Curva ABC")));
  ASSERT_NE(p->EmptyState(), nullptr);
  EXPECT_EQ(p->EmptyState()->Title(), QStringLiteral("Curva ABC"));
  EXPECT_EQ(p->EmptyState()->Description(), QStringLiteral("Esta tela está sendo preparada."));
  EXPECT_EQ(p->EmptyState()->Illustration(), TUIEmptyIllustration::eiFirstUse);
}

// ---- main window -------------------------------------------------------------

namespace {

// Keeps the order of Entries, so comparing the ids checks the menu order as well.
std::vector<TMenuEntry> Flyout(const TFrmMain& w, const QString& AGroup) {
  std::vector<TMenuEntry> out;
  for (const TMenuEntry& e : w.Entries())
    if (e.Parent == AGroup) out.push_back(e);
  return out;
}

// Looks for the group's own entry, the one without a parent. Children alone would not count as a
// group.
bool HasGroup(const TFrmMain& w, const QString& AGroup) {
  for (const TMenuEntry& e : w.Entries())
    if (e.Id == AGroup && e.Parent.isEmpty()) return true;
  return false;
}

// Reads the sidebar and not Entries, since separators are checked as the user sees them. A result
// of -1 means the group is absent, which differs from 0, a group without separators.
int SeparatorsOf(const TUISidebar* s, const QString& AGroup) {
  for (int i = 0; i < s->ItemCount(); ++i)
    if (s->Item(i).ID == AGroup) {
      int n = 0;
      for (const TUISidebarSubItem& sub : s->Item(i).SubItems) n += sub.IsSeparator ? 1 : 0;
      return n;
    }
  return -1;
}

}  // namespace

TEST(NimboMain, MenuFollowsProfileAndModules) {
  Registered reg;
  // Only one module is on, so what is missing below may come from the profile or from the modules.
  SetSession(QStringLiteral("caixa"), {QStringLiteral("troca")});
  TFrmMain w;
  EXPECT_TRUE(HasGroup(w, "painel"));
  QStringList vendas;
  for (const TMenuEntry& e : Flyout(w, "vendas")) vendas << e.Id;
  EXPECT_EQ(vendas, QStringList({"pedidos-venda", "orcamentos", "vendas-pdv", "trocas", "vales", "clientes"}));
  EXPECT_EQ(SeparatorsOf(w.Sidebar(), "vendas"), 1);
  EXPECT_FALSE(HasGroup(w, "compras"));
  EXPECT_FALSE(HasGroup(w, "fiscal"));
  EXPECT_FALSE(HasGroup(w, "relatorios"));
  // The size is asserted first because the next line indexes the list, which would be undefined on
  // an empty one.
  ASSERT_EQ(Flyout(w, "configuracoes").size(), 1u);
  EXPECT_EQ(Flyout(w, "configuracoes")[0].Caption, QStringLiteral("Aparência"));
  // Catalogue for a cashier: "etiquetas" comes only after the separator, which is dropped.
  QStringList catalogo;
  for (const TMenuEntry& e : Flyout(w, "produtos-grupo")) catalogo << e.Id;
  EXPECT_EQ(catalogo, QStringList({"produtos", "etiquetas"}));
  EXPECT_EQ(SeparatorsOf(w.Sidebar(), "produtos-grupo"), 1);

  // Estoque for a cashier: only "posicao-estoque"; Compras has none before its separator.
  SetSession(QStringLiteral("vendedor"), {});
  // The window was built for the cashier; the new session shows in the menu only after this call.
  w.BuildMenu();
  EXPECT_FALSE(HasGroup(w, "compras"));
  EXPECT_EQ(SeparatorsOf(w.Sidebar(), "compras"), -1);
}

TEST(NimboMain, NavigateReusesTabsAndTheLastClosedTabBringsThePanelBack) {
  Registered reg;
  SetSession(QStringLiteral("admin"), kAllModules);
  Toasts toasts;
  TFrmMain w;
  // An ASSERT inside a helper only leaves the helper. This wrapper stops the test too, so it does
  // not go on with a window that failed to show.
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  // Showing the window opens the panel by itself, before any navigation.
  ASSERT_EQ(w.Pages()->TabCount(), 1);
  EXPECT_EQ(w.ActivePage()->Hint(), QStringLiteral("painel"));
  EXPECT_TRUE(w.Crumb()->Caption().startsWith(QStringLiteral("Loja Teste  ·  ")));

  w.NavigateTo(QStringLiteral("contas-pagar"));
  auto* cp = dynamic_cast<CountingPage*>(w.PageById(QStringLiteral("contas-pagar")));
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(cp->Activations, 1);
  EXPECT_EQ(w.Crumb()->Caption(), QStringLiteral("Financeiro  ›  Contas a pagar"));
  EXPECT_EQ(w.Sidebar()->ActiveItemID(), QStringLiteral("contas-pagar"));
  w.NavigateTo(QStringLiteral("contas-pagar"));
  EXPECT_EQ(w.Pages()->TabCount(), 2);
  // Navigating to the page that is already active neither adds a tab nor activates it a second
  // time.
  EXPECT_EQ(cp->Activations, 1);

  // A page nothing builds yet opens the placeholder with its menu caption.
  w.NavigateTo(QStringLiteral("curva-abc"));
  auto* ph = dynamic_cast<TErpPlaceholderPage*>(w.ActivePage());
  ASSERT_NE(ph, nullptr);
  EXPECT_EQ(ph->EmptyState()->Title(), QStringLiteral("Curva ABC de produtos"));
  EXPECT_TRUE(toasts.Errors.isEmpty()) << toasts.Errors.join(" | ").toStdString();

  // A refusal shows the toast and opens nothing.
  SetSession(QStringLiteral("gerente"), kAllModules);
  w.NavigateTo(QStringLiteral("usuarios"));
  EXPECT_EQ(toasts.Errors, QStringList({"Não foi possível abrir: seu perfil não tem acesso a esta tela"}));
  // The panel, "contas-pagar" and the placeholder; the refused page added no tab, and the active
  // one did not change.
  EXPECT_EQ(w.Pages()->TabCount(), 3);
  EXPECT_EQ(w.ActivePage()->Hint(), QStringLiteral("curva-abc"));

  // Back to the first page: activated again.
  w.NavigateTo(QStringLiteral("contas-pagar"));
  EXPECT_EQ(cp->Activations, 2);

  // A page that refuses to leave keeps its tab.
  cp->Leave = false;
  // RemoveTab asks CanLeave, so the count stays at 3.
  w.Pages()->RemoveTab(w.Pages()->FindTabByID(QStringLiteral("contas-pagar")));
  EXPECT_EQ(w.Pages()->TabCount(), 3);
  cp->Leave = true;

  // The guarded pointer turns null when the page is destroyed; cp would dangle and must not be
  // used after the loop.
  QPointer<TErpPage> gone(cp);
  while (w.Pages()->TabCount() > 0) w.Pages()->RemoveTab(0);
  // The panel returns from the event loop and not inside RemoveTab. If it came back at once, the
  // loop above would never reach zero tabs.
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.Pages()->TabCount() == 1; }));
  EXPECT_EQ(w.ActivePage()->Hint(), QStringLiteral("painel"));
  // Closing a tab only schedules the page's deletion, so its end has to be waited for too.
  EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }));
  EXPECT_EQ(w.PageById(QStringLiteral("contas-pagar")), nullptr);
}

// A tab closed and opened again before its old page died: the old page, deleted
// after the window is gone (as at log-out), must not call back into it.
TEST(NimboMain, APageReopenedBeforeTheOldOneDiedOutlivesItsWindow) {
  Registered reg;
  SetSession(QStringLiteral("admin"), kAllModules);
  QPointer<TErpPage> old;
  {
    TFrmMain w;
    ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
    w.NavigateTo(QStringLiteral("contas-pagar"));
    old = w.PageById(QStringLiteral("contas-pagar"));
    ASSERT_FALSE(old.isNull());
    w.Pages()->RemoveTab(w.Pages()->FindTabByID(QStringLiteral("contas-pagar")));
    w.NavigateTo(QStringLiteral("contas-pagar"));
    ASSERT_FALSE(old.isNull());  // waiting for its deferred delete
    // The old page is still alive here, so its address cannot have been reused and the two
    // pointers can be compared.
    ASSERT_NE(w.PageById(QStringLiteral("contas-pagar")), old.data());
    // The callback into the window must already be cleared, because this page can no longer be
    // found by its id when the window goes away.
    EXPECT_FALSE(old->FOnPageDestroy);
  }
  // Deferred deletes wait for an event loop and none is running here, so they are delivered by
  // hand, after the window's scope has ended.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
}

TEST(NimboMain, PaletteCommandsOpenTheirOwnPages) {
  Registered reg;
  SetSession(QStringLiteral("admin"), kAllModules);
  TFrmMain w;
  TUICommandPalette* pal = w.Palette();
  ASSERT_NE(pal, nullptr);
  int expected = 0;
  // Each flyout entry gives one command, and so does the panel, the one top-level entry counted.
  // Group headers open nothing and give none.
  for (const TMenuEntry& e : w.Entries()) expected += (!e.Parent.isEmpty() || e.Id == "painel") ? 1 : 0;
  ASSERT_EQ(pal->ItemCount(), expected);
  // Matches on category and label together and calls the handler directly, without opening the
  // palette. It returns false when no command has that path.
  auto run = [&](const QString& APath) {
    for (int i = 0; i < pal->ItemCount(); ++i) {
      const TUICommandItem& it = pal->Item(i);
      if (it.Category + " / " + it.Label_ == APath) {
        it.Handler();
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(run("Financeiro / Contas a pagar"));
  EXPECT_EQ(w.ActivePage()->Hint(), QStringLiteral("contas-pagar"));
  ASSERT_TRUE(run("Lojaflux / Painel"));
  EXPECT_EQ(w.ActivePage()->Hint(), QStringLiteral("painel"));
  ASSERT_TRUE(run("Configurações / Aparência"));
  EXPECT_EQ(w.ActivePage()->Hint(), QStringLiteral("aparencia"));
}

// A page that writes down the shortcuts it gets, with a button that opens dialogs.
class KeyPage : public CountingPage {
 public:
  explicit KeyPage(QWidget* AOwner) : CountingPage(AOwner) {
    Opener = NewButton(this, this, QStringLiteral("Abrir"), bvSecondary, nullptr, 120);
    Opener->setGeometry(20, 20, 120, 38);
  }
  bool HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift) override {
    // Pressing Ctrl+S also sends a press of Ctrl itself. Leaving bare modifiers out keeps the list
    // to one item per shortcut.
    if (AKey == Qt::Key_Control || AKey == Qt::Key_Shift || AKey == Qt::Key_Alt) return false;
    Keys << QKeySequence(QKeyCombination(AShift, Qt::Key(AKey))).toString();
    return true;
  }
  QStringList Keys;
  TUIButton* Opener = nullptr;
};

// The dialog shown over the window, the last one shown when several are.
TUIModal* ShowingModal(QWidget* AWindow) {
  // Dialogs can be stacked, and child order does not tell which is on top; the highest serial
  // belongs to the one shown last.
  TUIModal* top = nullptr;
  for (QWidget* w : AWindow->findChildren<QWidget*>())
    if (auto* m = dynamic_cast<TUIModal*>(w); m && m->Showing() && (!top || m->ShowSerial() > top->ShowSerial())) top = m;
  return top;
}


// Keys arrive by two routes, QTest for the window system and SendKeyAgain for the bridge. Both
// must obey the same owner, whether page, palette or dialog, and neither may deliver a key twice.
TEST(NimboMain, ADialogOverAPageOwnsTheKeysAndThePageTakesKeysSentAgain) {
  Registered reg;
  RegisterPage(QStringLiteral("contas-pagar"), [](QWidget* o) { return new KeyPage(o); });
  SetSession(QStringLiteral("admin"), kAllModules);
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1280, 800));
  QApplication::setActiveWindow(&w);
  w.NavigateTo(QStringLiteral("contas-pagar"));
  auto* page = dynamic_cast<KeyPage*>(w.ActivePage());
  ASSERT_NE(page, nullptr);
  // The native window exists only once shown. Sending keys to it, and not to a widget, exercises
  // the whole routing under test.
  QWindow* win = w.windowHandle();

  // From the window system and from the accessibility bridge alike, once each.
  QTest::keyClick(win, Qt::Key_S, Qt::ControlModifier);
  SendKeyAgain(win, Qt::Key_F2);
  SendKeyAgain(win, Qt::Key_Escape);
  SendKeyAgain(win, Qt::Key_K, {}, Qt::ControlModifier);  // the palette's, not the page's
  EXPECT_TRUE(w.Palette()->IsOpen());
  // Keys typed into the palette are its own.
  QTest::keyClick(win, Qt::Key_F2);
  QTest::keyClick(win, Qt::Key_S, Qt::ControlModifier);
  SendKeyAgain(win, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Palette()->IsOpen(); }));
  // Of the seven presses above only the first three reach the page: Ctrl+K went to the palette,
  // and the second F2, Ctrl+S and Esc were pressed while it was open.
  EXPECT_EQ(page->Keys, QStringList({"Ctrl+S", "F2", "Esc"}));
  page->Keys.clear();

  // "Descartar alterações?" over the page: nothing reaches the page or the
  // palette; the first Tab is on the safe choice; Esc cancels and the focus
  // goes back to the button that opened it.
  page->Opener->setFocus(Qt::TabFocusReason);
  bool focused = false, palette = false;
  int firstTab = -1, shown = 0;
  // ConfirmDiscardChanges blocks until the dialog closes, so the checks are queued beforehand and
  // run inside the dialog's own event loop. Results go into locals that start at failing values
  // where it matters, so a dialog that never showed fails the checks.
  QTimer::singleShot(0, [&] {
    TUIModal* m = ShowingModal(&w);
    if (!m) return;
    // Counts visible dialogs, to catch one opened twice.
    for (QWidget* x : w.findChildren<QWidget*>()) shown += dynamic_cast<TUIModal*>(x) && x->isVisible() ? 1 : 0;
    focused = QApplication::focusWidget() == m;
    QTest::keyClick(win, Qt::Key_Tab);
    firstTab = m->FocusedButton();
    QTest::keyClick(win, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(win, Qt::Key_F2);
    QTest::keyClick(win, Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(win, Qt::Key_K, Qt::ControlModifier);
    SendKeyAgain(win, Qt::Key_S, {}, Qt::ControlModifier);
    SendKeyAgain(win, Qt::Key_F2);
    palette = w.Palette()->IsOpen();
    // Ends the blocking call; as a cancel, it makes ConfirmDiscardChanges return false.
    QTest::keyClick(win, Qt::Key_Escape);
  });
  EXPECT_FALSE(ConfirmDiscardChanges());
  EXPECT_TRUE(focused);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(firstTab, 2);  // "Cancelar"
  EXPECT_FALSE(palette);
  EXPECT_TRUE(page->Keys.isEmpty()) << page->Keys.join(u' ').toStdString();
  EXPECT_EQ(QApplication::focusWidget(), page->Opener);

  // A form dialog: its first field has the focus with its text selected, Tab
  // and Shift+Tab stay inside, Enter (sent again, as by the bridge) runs the
  // default action.
  TErpDialog d(QStringLiteral("Renomear"), QString(), 420);
  TUIInput* nome = d.AddInput(QStringLiteral("Nome"), tmkNone, QStringLiteral("Caixa 1"));
  TUIInput* obs = d.AddInput(QStringLiteral("Observação"), tmkNone, QString());
  QStringList path;
  bool selected = false;
  TErpDialog::OnShowing = [&](TUIModal* m) {
    const auto where = [&] {
      QWidget* f = QApplication::focusWidget();
      // Button focus is not a widget's focus: the dialog holds it and tells the button by index.
      // "fora" marks focus that escaped from the dialog.
      path << (f == nome ? "nome" : f == obs ? "obs" : f == m ? QString::number(m->FocusedButton()) : "fora");
    };
    where();
    selected = nome->Buffer().SelectedText() == QStringLiteral("Caixa 1");
    for (int i = 0; i < 5; ++i) {
      QTest::keyClick(win, Qt::Key_Tab);
      where();
    }
    QTest::keyClick(win, Qt::Key_Tab, Qt::ShiftModifier);
    where();
    QTest::keyClick(win, Qt::Key_Tab);
    where();
    SendKeyAgain(win, Qt::Key_Return);
    // The dialog is the timer's context, so the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, m, [m] { m->ForceClose(); });  // never left hanging
  };
  page->Opener->setFocus(Qt::TabFocusReason);
  const bool ok = d.Execute(QStringLiteral("Salvar"), false);
  // The hook is static and captures locals of this test by reference, so it is cleared as soon as
  // the dialog has run.
  TErpDialog::OnShowing = nullptr;
  EXPECT_TRUE(ok);
  EXPECT_TRUE(selected);
  // Starts on "nome"; five Tabs give "obs", buttons 1, 2 and 0, then wrap to "nome"; Shift+Tab
  // wraps back to button 0 and the last Tab returns to "nome".
  EXPECT_EQ(path, QStringList({"nome", "obs", "1", "2", "0", "nome", "0", "nome"}));
  EXPECT_TRUE(page->Keys.isEmpty()) << page->Keys.join(u' ').toStdString();
  EXPECT_EQ(QApplication::focusWidget(), page->Opener);

  // Esc in a field cancels the dialog and goes no further.
  bool escClosed = false;
  TErpDialog::OnShowing = [&](TUIModal* m) {
    m->OnHide = [&](TUIModal*) { escClosed = true; };
    QTest::keyClick(win, Qt::Key_Escape);
    // Cleared before the queued ForceClose can run, so escClosed is true only if Esc itself closed
    // the dialog, and did so at once.
    m->OnHide = nullptr;
    QTimer::singleShot(0, m, [m] { m->ForceClose(); });
  };
  page->Opener->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(d.Execute(QStringLiteral("Salvar"), false));
  TErpDialog::OnShowing = nullptr;
  EXPECT_TRUE(escClosed);
  EXPECT_TRUE(page->Keys.isEmpty()) << page->Keys.join(u' ').toStdString();
  EXPECT_EQ(QApplication::focusWidget(), page->Opener);
}

class NimboMainDb : public DbTest {};

TEST_F(NimboMainDb, ModuleReloadDropsMenuEntriesAndClosesRefusedPages) {
  Registered reg;
  DbExec("update empresa set modulos = '{grade,balanca}'", {});
  // The module list has to come from the database here, because the reload below reads it from
  // there again.
  TErpSession::LoadEmpresa();
  TErpSession::User = {};
  TErpSession::User.Nome = QStringLiteral("Admin");
  TErpSession::User.Perfil = QStringLiteral("admin");
  int rebuilds = 0;
  CatalogueHooks().BuildEntities = [&] { ++rebuilds; };
  TFrmMain w;
  w.NavigateTo(QStringLiteral("balanca"));
  ASSERT_NE(w.PageById(QStringLiteral("balanca")), nullptr);
  auto* page = dynamic_cast<CountingPage*>(w.PageById(QStringLiteral("balanca")));

  // The company switches the module off; a page that will not leave stays.
  DbExec("update empresa set modulos = '{grade}'", {});
  // The refusing page is tried first: its module is off, yet the reload has to respect CanLeave
  // and leave the tab open.
  page->Leave = false;
  ReloadModulesHook();
  // Checked before the second reload, which may run the hook again.
  EXPECT_EQ(rebuilds, 1);
  EXPECT_NE(w.Pages()->FindTabByID(QStringLiteral("balanca")), -1);
  page->Leave = true;
  // Nothing changed in the database since the last reload; the page closes now only because it
  // agrees to leave.
  w.ReloadModules();
  CatalogueHooks() = {};
  bool inMenu = false;
  for (const TMenuEntry& e : w.Entries()) inMenu |= e.Id == "balanca";
  EXPECT_FALSE(inMenu);
  // The palette has its own list of commands, so it must be checked apart from the menu.
  for (int i = 0; i < w.Palette()->ItemCount(); ++i)
    EXPECT_NE(w.Palette()->Item(i).Label_, QStringLiteral("Integração com balança"));
  EXPECT_EQ(w.Pages()->FindTabByID(QStringLiteral("balanca")), -1);
}

namespace {
// A page with a table whose counts are typed in place; like a form, it takes
// Enter, Esc and Ctrl+S as its own shortcuts.
class CountTablePage : public CountingPage {
 public:
  explicit CountTablePage(QWidget* AOwner) : CountingPage(AOwner) {
    Table = new TUIDataTable(this);
    Table->setGeometry(20, 20, 500, 300);
    Table->AddColumn("nome", "Nome", "nome", 200);
    Table->AddColumn("qtd", "Qtd", "qtd", 100);
    Table->AddMemRow({"Arroz", "1"});
    Table->SetAllowEdit(true);
    Table->SetEditableColumns({"qtd"});
  }
  bool HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift) override {
    // Only the key is tested, not its modifiers. Digits and arrows return false and so go on to
    // the table.
    if (AKey != Qt::Key_Return && AKey != Qt::Key_Escape && AKey != Qt::Key_S) return false;
    Keys << QKeySequence(QKeyCombination(AShift, Qt::Key(AKey))).toString();
    return true;
  }
  QStringList Keys;
  TUIDataTable* Table = nullptr;
};
}  // namespace

// While a cell is being edited, Enter and Esc belong to the editor although the page claims them
// too; Ctrl+S still passes through to the page.
TEST(NimboMain, AnOpenCellEditorKeepsItsKeysFromThePage) {
  Registered reg;
  RegisterPage(QStringLiteral("contas-pagar"), [](QWidget* o) { return new CountTablePage(o); });
  SetSession(QStringLiteral("admin"), kAllModules);
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1280, 800));
  QApplication::setActiveWindow(&w);
  w.NavigateTo(QStringLiteral("contas-pagar"));
  auto* page = dynamic_cast<CountTablePage*>(w.ActivePage());
  ASSERT_NE(page, nullptr);
  page->Table->setFocus();
  QWindow* win = w.windowHandle();

  QTest::keyClick(win, Qt::Key_Down);
  // Typing a digit on the current row opens the editor in the only editable column, with no Enter
  // or click first.
  QTest::keyClick(win, '5');
  ASSERT_TRUE(page->Table->Editing());
  SendKeyAgain(win, Qt::Key_Escape);  // the editor's: what was typed is dropped
  EXPECT_FALSE(page->Table->Editing());
  // Column 1 is "qtd": the typed 5 was discarded and the original 1 remains.
  EXPECT_EQ(page->Table->GetMemCellValue(0, 1), "1");
  // The row is still current after Esc, so typing opens the editor again without another Down.
  QTest::keyClick(win, '7');
  QTest::keyClick(win, Qt::Key_S, Qt::ControlModifier);  // a Ctrl shortcut is still the page's
  SendKeyAgain(win, Qt::Key_Return);
  EXPECT_FALSE(page->Table->Editing());
  EXPECT_EQ(page->Table->GetMemCellValue(0, 1), "7");
  // With the editor closed the page has its keys again.
  QTest::keyClick(win, Qt::Key_Escape);
  // The first Esc and the Enter are absent because the editor consumed them; the Esc listed is the
  // one pressed after it closed.
  EXPECT_EQ(page->Keys, QStringList({"Ctrl+S", "Esc"}));
}
