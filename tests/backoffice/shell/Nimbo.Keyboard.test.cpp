// The back office at the keyboard and through a screen reader, page by page,
// on the demo store: where the focus lands, the order Tab follows, and what
// assistive technology hears.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "Erp.Config.h"
#include "Erp.Format.h"
#include "Erp.Theme.h"
#include "Nimbo.Aparencia.h"
#include "Nimbo.Configuracoes.h"
#include "Nimbo.Crud.h"
#include "Nimbo.Dashboard.h"
#include "Nimbo.Nicho.Mercado.h"
#include "Nimbo.Relatorios.h"
#include "Nimbo.Vendas.Pedidos.h"
#include "UI.Badge.h"
#include "UI.Chart.h"
#include "UI.Input.h"
#include "UI.Modal.h"
#include "UI.Panel.h"
#include "Erp.Migrate.h"
#include "Erp.Session.h"
#include "Nimbo.Main.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Pages.h"
#include "Nimbo.Recibos.h"
#include "Nimbo.Ui.h"
#include "ShellTestSupport.h"
#include "TestDb.h"
#include "UI.CommandPalette.h"
#include "UI.DataTable.h"
#include "UI.PageControl.h"
#include "UI.Toast.h"
#include "MainWindowSupport.h"
#include "KeysSentAgain.h"
#include "ModalAnswers.h"
#include "Nimbo.Nicho.Moda.h"
#include "SeenToasts.h"
#include "UI.Sidebar.h"

namespace {


// Fixture for the tests below. Both helpers leave ScreenTestMode false, so a page in a test that
// uses them can put up a real question, and the test has to answer it or the key that raised it
// gets no further.
class KeyboardDb : public DemoStorePagesDb {
 protected:
  // The main window shown and active, and the questions its pages ask real.
  static void Show(TFrmMain& AWindow) {
    ScreenTestMode = false;
    // A fatal failure inside ShowMainWindow returns only from that function. The macro makes Show
    // return too, and the callers wrap Show the same way, so no test goes on with a window that
    // never came up.
    ASSERT_NO_FATAL_FAILURE(ShowMainWindow(AWindow, 1440, 900));
    // QApplication::focusWidget() reports the focus of the active window, and nearly all the
    // checks here read it.
    QApplication::setActiveWindow(&AWindow);
  }
  // Closes every page without asking.
  static void CloseAll(TFrmMain& AWindow) {
    // Raised only around the close: a page with unsaved changes would otherwise bring up its
    // question here. The flag then goes to false whatever it was before.
    ScreenTestMode = true;
    AWindow.CloseAllPages();
    ScreenTestMode = false;
  }
};

// What a screen reader calls the widget: its accessible name, else its class.
QString ReaderName(QWidget* AWidget) {
  // focusWidget() is null when nothing has the keyboard, so null is an accepted input and turns up
  // as readable text in a failed comparison.
  if (!AWidget) return QStringLiteral("(nada)");
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(AWidget);
  const QString name = a ? a->text(QAccessible::Name) : QString();
  // A table gives "[lista]" even when it has an accessible name, which lets the expected orders
  // use one word for it. A test about a table's own name must therefore ask its accessible
  // interface directly, as the dashboard test does.
  if (dynamic_cast<TUIDataTable*>(AWidget)) return QStringLiteral("[lista]");
  // An unnamed widget comes out as its class in angle brackets, for example "<QWidget>", so it
  // fails against an expected name and says which widget it was.
  return name.isEmpty() ? QStringLiteral("<%1>").arg(AWidget->metaObject()->className()) : name;
}

// The list of a page that opens its rows: the first such table the keyboard reaches.
TUIDataTable* OpeningList(TErpPage* APage) {
  if (!APage) return nullptr;
  // A table with no row handler or no visible rows is passed over. A page whose only list is empty
  // thus yields null and is left out of the comparison between Enter and double click.
  for (QWidget* x : APage->TabStops())
    if (auto* t = dynamic_cast<TUIDataTable*>(x); t && t->OnRowDblClick() && t->VisibleRowCount() > 0) return t;
  return nullptr;
}

// What the window shows: the page on top and the texts in view on it.
QStringList Shown(TFrmMain& AWindow) {
  TErpPage* page = AWindow.ActivePage();
  // The page's hint goes first, so two different pages never compare equal just because their
  // texts match; with no page on top the result is the single entry "-".
  QStringList out{page ? page->Hint() : QStringLiteral("-")};
  if (!page) return out;
  for (QWidget* x : page->findChildren<QWidget*>()) {
    // findChildren goes down through the whole page, hidden parts included. isVisible() is also
    // false under a hidden parent, so a form or list behind the current view adds nothing. Only
    // labels and inputs are read after this.
    if (!x->isVisible()) continue;
    if (auto* l = dynamic_cast<TUILabel*>(x))
      out << FittedCaption(l);
    else if (auto* i = dynamic_cast<TUIInput*>(x))
      out << i->Value();
  }
  return out;
}

// The keyboard is on a control of the page on top.
bool KeysInPage(TFrmMain& AWindow) {
  QWidget* f = QApplication::focusWidget();
  return f && AWindow.ActivePage() && AWindow.ActivePage()->isAncestorOf(f);
}

}  // namespace

// Walks a table of pages and the names expected along Tab. The same list serves three purposes:
// the order forward, the order backward, and the number of keys to press. A control added to one
// of these pages needs its name added here at its place on the screen.
TEST_F(KeyboardDb, TabFollowsTheScreenOnTheListPages) {
  // Search and filters first, then the toolbar left to right, then the list, then its detail.
  const std::vector<std::pair<QString, QStringList>> pages = {
      {"posicao-estoque", {"Buscar", "Categoria", "Só abaixo do mínimo", "Exportar", "[lista]"}},
      {"movimentacoes", {"Buscar", "De", "Até", "Tipo", "Exportar", "[lista]"}},
      {"inventario", {"Buscar", "Ajuste avulso", "Aplicar ajustes", "[lista]"}},
      {"perdas", {"De", "Até", "Exportar", "Registrar perda", "[lista]"}},
      {"contas-receber", {"Buscar", "Situação", "Baixar marcados", "Exportar", "Novo título", "[lista]"}},
      {"contas-pagar", {"Buscar", "Situação", "Baixar marcados", "Exportar", "Novo título", "[lista]"}},
      {"caixas", {"De", "Até", "Exportar", "[lista]"}},
      {"crediario", {"Buscar", "Exportar", "[lista]"}},
      {"documentos-fiscais", {"Buscar", "Modelo", "Situação", "De", "Até", "Status SEFAZ", "[lista]"}},
      {"relatorio-vendas", {"De", "Até", "Agrupar por", "Exportar", "Vendas do período por dia", "[lista]"}},
      {"curva-abc", {"Buscar", "De", "Até", "Exportar", "[lista]"}},
      {"ranking-clientes", {"Buscar", "De", "Até", "Exportar", "[lista]"}},
      {"auditoria", {"Buscar", "De", "Até", "Exportar", "[lista]"}},
      {"vendas-pdv", {"Buscar cupom, cliente ou CPF", "De", "Até", "[lista]"}},  // no detail before a receipt
  };
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  QApplication::setActiveWindow(&w);
  // Keys go to the native window, not to a widget, so Qt routes them as it does real ones:
  // shortcuts first, then whichever widget has the focus. The handle exists only once the window
  // has been shown.
  QWindow* win = w.windowHandle();
  for (const auto& [id, expected] : pages) {
    SCOPED_TRACE(id.toStdString());
    w.NavigateTo(id);
    TErpPage* page = w.PageById(id);
    ASSERT_NE(page, nullptr);
    // Pages of other kinds give null here and are not waited for. The pending events are then run
    // so that the focus is read after the page has settled.
    if (auto* grid = dynamic_cast<TErpGridPage*>(page)) grid->WaitLoaded();
    QCoreApplication::processEvents();
    // Opened, the page has the keyboard on its first stop; Tab walks the rest and then leaves it.
    QStringList forward{ReaderName(QApplication::focusWidget())};
    // One key more than the remaining stops needs. With five names the focus starts on the first,
    // four Tabs reach the others, and the fifth must leave the page; if it lands inside, a sixth
    // name is added and the comparison fails.
    for (int i = 0; i < expected.size(); ++i) {
      QTest::keyClick(win, Qt::Key_Tab);
      QWidget* f = QApplication::focusWidget();
      if (!f || !page->isAncestorOf(f)) break;
      forward << ReaderName(f);
    }
    EXPECT_EQ(forward, expected);
    // Shift+Tab walks it back.
    QWidget* last = nullptr;
    // Runs to the end just to keep the last stop, from which the way back begins.
    for (QWidget* x : page->TabStops()) last = x;
    ASSERT_NE(last, nullptr);
    last->setFocus(Qt::TabFocusReason);
    QStringList backward{ReaderName(last)};
    // One key fewer than there are names, as the last stop is already in the list. Prepending
    // turns the backward walk into screen order, so it compares with the same expected list.
    for (int i = 1; i < expected.size(); ++i) {
      QTest::keyClick(win, Qt::Key_Tab, Qt::ShiftModifier);
      backward.prepend(ReaderName(QApplication::focusWidget()));
    }
    EXPECT_EQ(backward, expected);
    // The tab is closed by the active index, which holds because moving the keyboard does not
    // change the page on top. The next page then starts without this one open and without its
    // toasts.
    w.Pages()->RemoveTab(w.Pages()->ActiveTabIndex());
    TUIToastManager::DismissAll();
  }

  // A receipt chosen in the list: its detail comes after the list.
  w.NavigateTo(QStringLiteral("vendas-pdv"));
  auto* recibos = dynamic_cast<TErpVendasPdvView*>(w.ActivePage());
  ASSERT_NE(recibos, nullptr);
  ASSERT_GT(recibos->Table()->VisibleRowCount(), 0);
  recibos->Table()->setFocus(Qt::TabFocusReason);
  // Moving onto a row is enough to choose the receipt; the detail is asserted visible before its
  // stops are looked for.
  QTest::keyClick(win, Qt::Key_Down);
  ASSERT_TRUE(recibos->Detail()->isVisible());
  const std::vector<QWidget*> stops = recibos->TabStops();
  const auto list = std::find(stops.begin(), stops.end(), recibos->Table());
  ASSERT_NE(list, stops.end());
  int detail = 0;
  for (auto it = stops.begin(); it != stops.end(); ++it)
    if (recibos->Detail()->isAncestorOf(*it)) {
      // Vector iterators compare by position, so this says that the stop comes later in the Tab
      // order than the table.
      EXPECT_GT(it, list) << ReaderName(*it).toStdString();
      ++detail;
    }
  // Without the count the loop would pass even if the detail had no stops at all.
  EXPECT_GT(detail, 0);
  w.CloseAllPages();
}

// Follows the keyboard through three round trips: from the palette into a page, from a customer's
// row into the form and back, and from an order's row into its editor and back. Each return must
// give the focus to the list and leave it on the row it started from.
TEST_F(KeyboardDb, APageOpenedByThePaletteHasTheKeysAndAnEditorHandsThemBackToItsRow) {
  ScreenTestMode = false;  // the real "Descartar alterações?"
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  QApplication::setActiveWindow(&w);
  QWindow* win = w.windowHandle();

  QTest::keyClick(win, Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(w.Palette()->IsOpen());
  for (const char c : QByteArray("posi")) QTest::keyClick(win, c);
  SendKeyAgain(win, Qt::Key_Return);
  ASSERT_NE(w.ActivePage(), nullptr);
  EXPECT_EQ(w.ActivePage()->Hint(), QStringLiteral("posicao-estoque"));
  QWidget* f = QApplication::focusWidget();
  EXPECT_TRUE(f && w.ActivePage()->isAncestorOf(f));
  EXPECT_EQ(ReaderName(f), QStringLiteral("Buscar"));

  // A registration screen: from a row into its form and back, by Esc and by "Descartar".
  w.NavigateTo(QStringLiteral("clientes"));
  auto* crud = dynamic_cast<TErpCrudView*>(w.ActivePage());
  ASSERT_NE(crud, nullptr);
  EXPECT_EQ(ReaderName(QApplication::focusWidget()), QStringLiteral("Buscar em clientes"));
  TUIDataTable* list = crud->Table();
  ASSERT_GE(list->VisibleRowCount(), 2);
  // The number of Tabs is fixed to the toolbar as it stands. One more button there and the focus
  // stops short of the list, which the next assertion catches.
  for (int i = 0; i < 3; ++i) QTest::keyClick(win, Qt::Key_Tab);  // "Exportar", "Novo cliente", the list
  ASSERT_TRUE(list->hasFocus());
  QTest::keyClick(win, Qt::Key_Down);
  QTest::keyClick(win, Qt::Key_Down);
  // Read from the table, not assumed, since both returns from the form are compared with it.
  const int row = list->FocusedRow();
  ASSERT_GE(row, 0);
  SendKeyAgain(win, Qt::Key_Return);
  ASSERT_TRUE(crud->Editing());
  // Nothing has been changed in the form yet, so this Esc must close it with no question; the
  // second visit covers the case with changes.
  SendKeyAgain(win, Qt::Key_Escape);
  ASSERT_FALSE(crud->Editing());
  EXPECT_TRUE(list->hasFocus());
  EXPECT_EQ(list->FocusedRow(), row);

  SendKeyAgain(win, Qt::Key_Return);
  ASSERT_TRUE(crud->Editing());
  QWidget* field = QApplication::focusWidget();
  ASSERT_TRUE(field && crud->FormPage()->isAncestorOf(field));
  // The first input that can be written in. A read-only one would ignore the digit typed next, the
  // form would stay clean and Esc would never ask.
  for (QWidget* x : crud->TabStops())
    if (auto* in = dynamic_cast<TUIInput*>(x); in && !in->ReadOnly()) {
      in->setFocus(Qt::TabFocusReason);
      break;
    }
  QTest::keyClick(win, Qt::Key_5);  // something to throw away
  ASSERT_TRUE(crud->Dirty()) << ReaderName(QApplication::focusWidget()).toStdString();
  QString asked;
  // Queued before the Esc that raises the question. The key click does not return while the
  // question is up, so the answer has to come from a timer that fires in the event loop running
  // meanwhile. If no question appears, "asked" stays empty and the title check fails.
  QTimer::singleShot(0, [&] {
    for (QWidget* x : w.findChildren<QWidget*>())
      if (auto* m = dynamic_cast<TUIModal*>(x); m && m->Showing()) {
        asked = m->Title();
        QTest::keyClick(win, Qt::Key_Tab);                    // "Cancelar"
        QTest::keyClick(win, Qt::Key_Tab, Qt::ShiftModifier);  // "Descartar"
        QTest::keyClick(win, Qt::Key_Return);
        // A way out for the case where the keys did not close the dialog: without it the test
        // would hang in the question instead of failing.
        if (m->Showing()) m->ForceClose();
      }
  });
  QTest::keyClick(win, Qt::Key_Escape);
  EXPECT_EQ(asked, QStringLiteral("Descartar alterações?"));
  EXPECT_FALSE(crud->Editing());
  EXPECT_TRUE(list->hasFocus());
  EXPECT_EQ(list->FocusedRow(), row);

  // The orders editor hands the keys back to the order's row as well.
  w.NavigateTo(QStringLiteral("pedidos-venda"));
  auto* pedidos = dynamic_cast<TErpPedidoView*>(w.ActivePage());
  ASSERT_NE(pedidos, nullptr);
  TUIDataTable* orders = pedidos->Lista()->Table;
  ASSERT_GE(orders->VisibleRowCount(), 2);
  orders->setFocus(Qt::TabFocusReason);
  orders->MoveFocusTo(1);
  // The handler is called directly with the index of the data row. MoveFocusTo takes the row as
  // displayed, and ActualRowIndex translates between the two, which can differ once a list is
  // sorted or filtered.
  orders->OnRowDblClick()(orders, orders->ActualRowIndex(1));
  ASSERT_TRUE(pedidos->EditorShown());
  // The order's status is shown, not a stop of its own.
  for (QWidget* x : pedidos->TabStops()) EXPECT_EQ(dynamic_cast<TUIBadge*>(x), nullptr);
  SendKeyAgain(win, Qt::Key_Escape);
  ASSERT_FALSE(pedidos->EditorShown());
  EXPECT_TRUE(orders->hasFocus());
  EXPECT_EQ(orders->FocusedRow(), 1);
  // The flag is switched by hand here because this test does not use the fixture's helpers.
  ScreenTestMode = true;  // the window closes its pages without asking
  w.CloseAllPages();
  ScreenTestMode = false;
}

// Goes down the appearance page with the keyboard alone. After each choice it checks two things:
// that the look in force has changed and that the accessible state agrees with it, with the chosen
// item checked and its neighbour not.
TEST_F(KeyboardDb, TheLookIsChosenByKeysAndEveryChoiceSaysWhetherItIsOn) {
  IniGuard ini;
  // The indexes below count from this starting point: theme 0 is in use, so one Right reaches
  // theme 1.
  ApplyLook(TNimboLook::Default());
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  QApplication::setActiveWindow(&w);
  QWindow* win = w.windowHandle();
  w.NavigateTo(QStringLiteral("aparencia"));
  auto* page = dynamic_cast<TAparenciaPage*>(w.ActivePage());
  ASSERT_NE(page, nullptr);
  // With an index it looks at that child of a group, with -1 at the widget itself. A missing
  // interface or an item that is not checkable also gives false, so a false result means something
  // only next to a true one from the same group.
  const auto checked = [](QWidget* AWidget, int AItem) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(AWidget);
    QAccessibleInterface* item = a && AItem >= 0 ? a->child(AItem) : a;
    return item && item->state().checkable && item->state().checked;
  };

  // The theme gallery: a named group of radio buttons, the theme in use checked.
  ASSERT_EQ(QApplication::focusWidget(), page->Themes());
  QAccessibleInterface* themes = QAccessible::queryAccessibleInterface(page->Themes());
  ASSERT_NE(themes, nullptr);
  EXPECT_EQ(themes->text(QAccessible::Name), QStringLiteral("Tema"));
  ASSERT_EQ(themes->childCount(), int(page->Entries().size()));
  EXPECT_EQ(themes->child(1)->role(), QAccessible::RadioButton);
  EXPECT_EQ(themes->child(1)->text(QAccessible::Name), QStringLiteral("Padrão escuro"));
  EXPECT_TRUE(checked(page->Themes(), 0));
  // The arrow is checked for moving the focus, Return for making the choice.
  QTest::keyClick(win, Qt::Key_Right);
  EXPECT_TRUE(themes->child(1)->state().focused);
  QTest::keyClick(win, Qt::Key_Return);
  EXPECT_EQ(page->CurrentEntry(), 1);
  EXPECT_TRUE(CurrentLook().Dark);
  EXPECT_TRUE(checked(page->Themes(), 1));
  EXPECT_FALSE(checked(page->Themes(), 0));

  // The colours, the same way.
  QTest::keyClick(win, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), page->SwatchBox());
  // Reached below the fold, it is scrolled into view.
  const QRect shown(page->SwatchBox()->mapTo(page->Scroll(), QPoint(0, 0)), page->SwatchBox()->size());
  EXPECT_TRUE(page->Scroll()->rect().contains(shown));
  EXPECT_EQ(ReaderName(page->SwatchBox()), QStringLiteral("Cor principal"));
  // Two steps from item 0 reach item 2, which Space then chooses.
  QTest::keyClick(win, Qt::Key_Right);
  QTest::keyClick(win, Qt::Key_Right);
  QTest::keyClick(win, Qt::Key_Space);
  EXPECT_EQ(page->CurrentSwatch(), 2);
  // The group has one item ahead of the listed colours, so its child numbers run one higher: child
  // 2 carries the name at index 1 of Swatches().
  EXPECT_EQ(QAccessible::queryAccessibleInterface(page->SwatchBox())->child(2)->text(QAccessible::Name),
            TAparenciaPage::Swatches()[1].Name);
  EXPECT_TRUE(checked(page->SwatchBox(), 2));

  // Corners, fields and text: each a radio button, the one on checked.
  for (int i = 0; i < 3; ++i) QTest::keyClick(win, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), page->RadiusButton(2));
  SendKeyAgain(win, Qt::Key_Return);
  // A button's index is also the numeric value of the enum it sets, here and for the density
  // below. Reordering either one alone breaks the match.
  EXPECT_EQ(CurrentLook().Radius, TNimboRadius(2));
  QAccessibleInterface* round = QAccessible::queryAccessibleInterface(page->RadiusButton(2));
  EXPECT_EQ(round->role(), QAccessible::RadioButton);
  EXPECT_EQ(round->text(QAccessible::Name), QStringLiteral("Arredondados"));
  EXPECT_TRUE(checked(page->RadiusButton(2), -1));
  EXPECT_FALSE(checked(page->RadiusButton(1), -1));
  QTest::keyClick(win, Qt::Key_Tab);
  QTest::keyClick(win, Qt::Key_Return);
  EXPECT_EQ(CurrentLook().Density, TNimboDensity(0));
  EXPECT_TRUE(checked(page->DensityButton(0), -1));
  EXPECT_FALSE(checked(page->DensityButton(1), -1));
  // The text size was not touched, so its starting choice must still be on after the other
  // changes.
  EXPECT_TRUE(checked(page->TextButton(1), -1));
  // The look belongs to the whole process, not to this window; left dark, it would carry over into
  // the tests that run afterwards.
  ApplyDefaultLook(false);
}

// The dashboard is the page the window starts on, so the list is taken from the active page
// without navigating. Its rows must have loaded before Enter can have something to open.
TEST_F(KeyboardDb, EnterOnTheDashboardsAttentionListOpensTheRelatedPage) {
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  QApplication::setActiveWindow(&w);
  QWindow* win = w.windowHandle();
  auto* painel = dynamic_cast<TErpDashboard*>(w.ActivePage());
  ASSERT_NE(painel, nullptr);
  ASSERT_TRUE(painel->WaitLoaded());
  TUIDataTable* alerts = painel->AlertTable();
  ASSERT_GT(alerts->VisibleRowCount(), 0);
  // Asked directly, because ReaderName would answer "[lista]" for a table.
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(alerts);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Atenção"));
  // Reached by Tab from the page's first stop.
  w.NavigateTo(QStringLiteral("painel"));
  // Stops at the list as soon as it is reached. The limit of eight keeps a list that Tab never
  // reaches from looping forever and leaves the failure to the assertion.
  for (int i = 0; i < 8 && !alerts->hasFocus(); ++i) QTest::keyClick(win, Qt::Key_Tab);
  ASSERT_TRUE(alerts->hasFocus());
  QTest::keyClick(win, Qt::Key_Down);
  SendKeyAgain(win, Qt::Key_Return);
  ASSERT_NE(w.ActivePage(), painel);
  QWidget* f = QApplication::focusWidget();
  EXPECT_TRUE(f && w.ActivePage()->isAncestorOf(f));
  // The dashboard and the page opened from the row make two tabs.
  EXPECT_EQ(w.Pages()->TabCount(), 2);  // opened once
  w.CloseAllPages();
}

// Spot checks of widgets whose accessible name has to say what they hold: the page tabs, a chart,
// an installation code and a file preview. An unnamed one would come back as its class.
TEST_F(KeyboardDb, WhatAScreenReaderReachesIsNamed) {
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  QApplication::setActiveWindow(&w);
  EXPECT_EQ(ReaderName(w.Pages()), QStringLiteral("Telas abertas"));
  w.NavigateTo(QStringLiteral("relatorio-vendas"));
  auto* vendas = dynamic_cast<TRelVendasPage*>(w.ActivePage());
  ASSERT_NE(vendas, nullptr);
  vendas->WaitLoaded();
  EXPECT_EQ(ReaderName(vendas->Chart()), QStringLiteral("Vendas do período por dia"));
  w.NavigateTo(QStringLiteral("empresa"));
  auto* empresa = dynamic_cast<TEmpresaPage*>(w.ActivePage());
  ASSERT_NE(empresa, nullptr);
  ASSERT_NE(empresa->InstalarCodigo(), nullptr);
  EXPECT_EQ(ReaderName(empresa->InstalarCodigo()), QStringLiteral("Código de instalação"));
  w.NavigateTo(QStringLiteral("balanca"));
  auto* balanca = dynamic_cast<TBalancaPage*>(w.ActivePage());
  ASSERT_NE(balanca, nullptr);
  // No null check is needed first: a missing preview reads as "(nada)" and fails the comparison.
  EXPECT_EQ(ReaderName(balanca->Preview()), QStringLiteral("Prévia do arquivo da balança"));
  w.CloseAllPages();
}

// Takes every page of the menu that has a list with rows and opens its first row twice, by Enter
// and by double click, from the same starting state. What can be observed afterwards is gathered
// as a list of texts, and the two lists must be equal, so the test needs no knowledge of what a
// given page opens.
TEST_F(KeyboardDb, EnterOnAListRowOpensWhatADoubleClickOpensOnEveryPage) {
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(Show(w));  // the dialogs a row opens are real
  QWindow* win = w.windowHandle();
  QStringList files;
  const auto shellOpen = TErpVendasPdvView::ShellOpen;
  // Files are noted instead of being handed to the system. Only the name is kept, so the folder
  // plays no part in the comparison.
  TErpVendasPdvView::ShellOpen = [&files](const QString& APath) { files << QFileInfo(APath).fileName(); };
  const auto reset = [&] {
    CloseAll(w);
    TUIToastManager::DismissAll();
    QCoreApplication::processEvents();
  };
  // Gives null both for a page that did not open and for one without a list that opens rows.
  const auto open = [&](const QString& AId) {
    w.NavigateTo(AId);
    if (auto* g = dynamic_cast<TErpGridPage*>(w.PageById(AId))) g->WaitLoaded();
    QCoreApplication::processEvents();
    return OpeningList(w.PageById(AId));
  };
  // What opening a row did: the screen, the dialogs asked (answered with their way out), toasts and files.
  const auto opening = [&](const std::function<void()>& AOpen) {
    // The dialog and toast recorders live for one call only, so the run by key and the run by
    // mouse each report just their own.
    TModalAnswers asked;
    asked.Answer = [](const TModalAnswers::TSeen& ASeen) {
      // Tried in this order, so a dialog with both "Cancelar" and "OK" is cancelled. The answer
      // counts from 1: among "Descartar" and "Cancelar" the latter is at index 1, so 2 is
      // returned. With none of the three captions the answer is 0.
      for (const char* out : {"Cancelar", "Fechar", "OK"})
        if (ASeen.Actions.contains(QString::fromUtf8(out))) return int(ASeen.Actions.indexOf(QString::fromUtf8(out))) + 1;
      return 0;
    };
    TSeenToasts toasts;
    files.clear();
    AOpen();
    QCoreApplication::processEvents();
    QStringList what = Shown(w);
    // The prefixes keep a dialog, a toast and a file apart from the texts of the screen, even when
    // their wording is the same.
    for (const auto& d : asked.Seen) what << QStringLiteral("diálogo: ") + d.Title + QStringLiteral(" | ") + d.Message;
    for (const auto& t : toasts.Seen) what << QStringLiteral("aviso: ") + t.first;
    for (const QString& f : files) what << QStringLiteral("arquivo: ") + f;
    return what;
  };

  QStringList ids{QStringLiteral("painel")}, checked;
  // Entries without a parent are skipped, which is why the dashboard is put in by hand.
  for (const TMenuEntry& e : w.Entries())
    if (!e.Parent.isEmpty()) ids << e.Id;
  for (const QString& id : ids) {
    SCOPED_TRACE(id.toStdString());
    reset();
    TUIDataTable* list = open(id);
    if (!list) continue;
    checked << id;
    const QStringList before = Shown(w);
    // Enter on the first row, the keyboard on the list.
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(win, Qt::Key_Home);
    const QStringList byKey = opening([&] { QTest::keyClick(win, Qt::Key_Return); });
    EXPECT_TRUE(KeysInPage(w)) << ReaderName(QApplication::focusWidget()).toStdString();
    // A double click on the same row of the page opened afresh.
    reset();
    // The reset closed the page the earlier pointer came from, so the list has to be fetched
    // again.
    list = open(id);
    ASSERT_NE(list, nullptr);
    int col = 0;
    // Finds a cell that belongs to the row itself: hidden columns have nothing to click on, and an
    // action cell has a use of its own. With column 0 hidden and column 1 an action, column 2 is
    // used.
    while (col < list->ColumnCount() && (!list->Columns()[size_t(col)].Visible ||
                                         list->Columns()[size_t(col)].ColType == TUIColType::ctAction))
      ++col;
    // In this call the first data row is number 1, the same row that Home put the focus on.
    const QPoint at = list->AccCellRect(1, col).center().toPoint();
    const QStringList byMouse = opening([&] { QTest::mouseDClick(list, Qt::LeftButton, {}, at); });
    // Without this, a row that opens nothing either way would count as a match.
    EXPECT_NE(byMouse, before) << "the double click opens something";
    EXPECT_EQ(byKey, byMouse);
  }
  // Pages without a usable list are skipped silently above, so these are named to prove that the
  // loop really went through them.
  for (const char* id : {"pedidos-venda", "orcamentos", "pedidos-compra", "condicionais", "ordens-servico", "clientes"})
    EXPECT_TRUE(checked.contains(QString::fromLatin1(id))) << id << " in " << checked.join(' ').toStdString();
  TErpVendasPdvView::ShellOpen = shellOpen;
  reset();
}

// Leaves one consignment with unsaved changes and then asks for another from the dashboard three
// times: refused, accepted, and repeated once it is already shown. The id in the editor and its
// dirty state tell which record survived.
TEST_F(KeyboardDb, ARowAboutARecordOpensThatRecordAskingBeforeChangesAreLost) {
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(Show(w));
  QWindow* win = w.windowHandle();
  // The last argument is the value for a query that finds nothing, so a demo store lacking either
  // consignment fails the check on both ids.
  const int64_t um = DbScalarInt(QStringLiteral("select id from condicional where numero = 1"), {}, 0);
  const int64_t dois = DbScalarInt(QStringLiteral("select id from condicional where numero = 2"), {}, 0);
  ASSERT_TRUE(um > 0 && dois > 0);
  // Consignment nº 2 open in its editor, a piece marked returned and not saved.
  w.NavigateTo(QStringLiteral("condicionais"));
  auto* cond = dynamic_cast<TCondicionaisPage*>(w.ActivePage());
  ASSERT_NE(cond, nullptr);
  cond->AbrirCondicional(dois);
  // The key below goes to whatever has the focus, so the items must already have it for Space to
  // mark a piece.
  ASSERT_TRUE(cond->Items()->hasFocus());
  QTest::keyClick(win, Qt::Key_Space);
  ASSERT_TRUE(cond->Dirty());

  // From the dashboard, Enter on "Condicional Nº 1 …".
  const auto enterOnNumberOne = [&](int AAnswer) {
    w.NavigateTo(QStringLiteral("painel"));
    auto* painel = dynamic_cast<TErpDashboard*>(w.ActivePage());
    if (painel) {
      EXPECT_TRUE(painel->WaitLoaded());
    }
    TUIDataTable* alerts = painel ? painel->AlertTable() : nullptr;
    int row = -1;
    for (int r = 0; alerts && r < alerts->VisibleRowCount() && row < 0; ++r) {
      const int data = alerts->ActualRowIndex(r);
      if (alerts->GetMemCellValue(data, 0) == QStringLiteral("Condicional") &&
          alerts->GetMemCellValue(data, 1).startsWith(QStringLiteral("Nº 1 ")))
        row = r;
    }
    TModalAnswers asked;
    asked.Answer = [AAnswer](const TModalAnswers::TSeen&) { return AAnswer; };
    if (row < 0) {
      ADD_FAILURE() << "no row for nº 1 on the dashboard";
      return asked.Seen;
    }
    alerts->setFocus(Qt::TabFocusReason);
    alerts->MoveFocusTo(row);
    QTest::keyClick(win, Qt::Key_Return);
    return asked.Seen;
  };
  auto asked = enterOnNumberOne(2);  // "Cancelar": the changes stay
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Title, QStringLiteral("Descartar alterações?"));
  // After the refusal the consignments page is on top, but still with number 2 and its changes.
  EXPECT_EQ(w.ActivePage(), cond);
  EXPECT_EQ(cond->EditId(), dois);
  EXPECT_TRUE(cond->Dirty());
  asked = enterOnNumberOne(1);  // "Descartar"
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(cond->EditId(), um);
  EXPECT_EQ(cond->EditCaption(), QStringLiteral("Condicional nº 1"));
  EXPECT_FALSE(cond->Dirty());
  EXPECT_TRUE(KeysInPage(w));
  // Once shown, the same row asks nothing.
  asked = enterOnNumberOne(2);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(cond->EditId(), um);
  CloseAll(w);
}

// Drives the group's flyout from the side menu: opening it, choosing from it, closing it by two
// keys, and interrupting it with the palette's shortcut.
TEST_F(KeyboardDb, TheSideMenuByKeysLeavesTheShortcutsWorking) {
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(Show(w));
  QWindow* win = w.windowHandle();
  TUISidebar* bar = w.Sidebar();
  // Home first, so the group is reached from a known item wherever the menu was left by the step
  // before.
  const auto toVendas = [&] {
    bar->setFocus(Qt::TabFocusReason);
    QTest::keyClick(win, Qt::Key_Home);  // "Painel", the page shown
    QTest::keyClick(win, Qt::Key_Down);  // "Vendas"
  };
  // Right opens the group with the keys on "Pedidos de venda"; Down, Enter open "Vendas do PDV".
  toVendas();
  QTest::keyClick(win, Qt::Key_Right);
  // Fetched once, after the first opening, and used for the rest of the test, which relies on the
  // menu keeping the same panel.
  TUIFlyoutPanel* fly = bar->Flyout();
  ASSERT_TRUE(fly && fly->hasFocus());
  EXPECT_EQ(fly->SubItems().at(fly->HoverIndex()).Label_, QStringLiteral("Pedidos de venda"));
  QTest::keyClick(win, Qt::Key_Down);
  QTest::keyClick(win, Qt::Key_Down);
  QTest::keyClick(win, Qt::Key_Return);
  EXPECT_TRUE(fly->isHidden());
  ASSERT_NE(w.ActivePage(), nullptr);
  EXPECT_EQ(w.ActivePage()->Hint(), QStringLiteral("vendas-pdv"));
  EXPECT_TRUE(KeysInPage(w));
  // Esc and Left close it back onto the group.
  for (const Qt::Key back : {Qt::Key_Escape, Qt::Key_Left}) {
    toVendas();
    // Return opens the group just as Right did above.
    QTest::keyClick(win, Qt::Key_Return);
    ASSERT_TRUE(fly->hasFocus());
    QTest::keyClick(win, back);
    EXPECT_TRUE(fly->isHidden());
    EXPECT_TRUE(bar->hasFocus());
    EXPECT_EQ(bar->Item(bar->HoverIndex()).ID, QStringLiteral("vendas"));
  }
  // The palette's shortcut while it is open.
  toVendas();
  QTest::keyClick(win, Qt::Key_Right);
  ASSERT_TRUE(fly->hasFocus());
  // Pressed while the flyout has the keyboard: the shortcut must still reach the window, and the
  // flyout must give way to the palette.
  QTest::keyClick(win, Qt::Key_K, Qt::ControlModifier);
  EXPECT_TRUE(w.Palette()->IsOpen());
  EXPECT_TRUE(fly->isHidden());
  QTest::keyClick(win, Qt::Key_Escape);
  EXPECT_FALSE(w.Palette()->IsOpen());
  w.CloseAllPages();
}

// Three cases where something lies over a page: a dropdown, a context menu and a confirmation. In
// the first two, one Esc may take away only the top layer, so the form or editor beneath is
// checked as still open before the second Esc.
TEST_F(KeyboardDb, EscClosesWhatIsOnTopAndTheKeyboardStaysInThePage) {
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(Show(w));
  QWindow* win = w.windowHandle();
  TModalAnswers asked;  // "Fechar" when asked to close the consignment; nothing else is expected

  // The customer's form: Esc on the open "Pessoa" list closes the list, the next Esc the form.
  w.NavigateTo(QStringLiteral("clientes"));
  auto* crud = dynamic_cast<TErpCrudView*>(w.ActivePage());
  ASSERT_NE(crud, nullptr);
  crud->Table()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(win, Qt::Key_Home);
  QTest::keyClick(win, Qt::Key_Return);
  ASSERT_TRUE(crud->Editing());
  TUISelect* pessoa = nullptr;
  // Picked by its label, since the form may have other selects among its stops.
  for (QWidget* x : crud->TabStops())
    if (auto* s = dynamic_cast<TUISelect*>(x); s && s->LabelText() == QStringLiteral("Pessoa")) pessoa = s;
  ASSERT_NE(pessoa, nullptr);
  pessoa->setFocus(Qt::TabFocusReason);
  QTest::keyClick(win, Qt::Key_Space);
  ASSERT_NE(pessoa->ActiveDropdown(), nullptr);
  QTest::keyClick(win, Qt::Key_Escape);
  EXPECT_EQ(pessoa->ActiveDropdown(), nullptr);
  EXPECT_TRUE(crud->Editing());
  EXPECT_TRUE(pessoa->hasFocus());
  QTest::keyClick(win, Qt::Key_Escape);
  EXPECT_FALSE(crud->Editing());

  // An order's lines: Esc on the menu a right click opened closes the menu, the next Esc the order.
  w.NavigateTo(QStringLiteral("pedidos-venda"));
  auto* pedidos = dynamic_cast<TErpPedidoView*>(w.ActivePage());
  ASSERT_NE(pedidos, nullptr);
  pedidos->Lista()->Table->setFocus(Qt::TabFocusReason);
  QTest::keyClick(win, Qt::Key_Home);
  QTest::keyClick(win, Qt::Key_Return);
  ASSERT_TRUE(pedidos->EditorShown());
  TUIDataTable* lines = pedidos->Editor()->Items;
  ASSERT_GT(lines->VisibleRowCount(), 0);
  // A point in the table's own coordinates, 10 pixels into the first column and halfway down the
  // first row: with a row top of 40 and a height of 32, y is 56.
  QTest::mouseClick(lines, Qt::RightButton, {}, QPoint(lines->ColumnX(0) + 10, lines->RowTop(0) + lines->RowHeight() / 2));
  ASSERT_TRUE(lines->ContextMenuOpen());
  QTest::keyClick(win, Qt::Key_Escape);
  EXPECT_FALSE(lines->ContextMenuOpen());
  EXPECT_TRUE(pedidos->EditorShown());
  QTest::keyClick(win, Qt::Key_Escape);
  EXPECT_FALSE(pedidos->EditorShown());

  // "Fechar condicional": the buttons it used go, the keyboard stays in the page.
  const int64_t cliente = DbScalarInt(QStringLiteral("select min(id) from pessoa where cliente"), {}, 0);
  // Written straight to the database, so the test has an open consignment of its own, due in three
  // days, whatever the demo store holds.
  const int64_t id = DbScalarInt(
      QStringLiteral("insert into condicional (cliente_id, prazo, status) values (:c, current_date + 3, 'aberta') "
                     "returning id"),
      {QVariant::fromValue<qlonglong>(cliente)}, 0);
  // One piece taken and one returned, so nothing is still out with the customer when it is closed.
  // Ordering by id makes the choice of product the same on each run.
  DbExec(QStringLiteral("insert into condicional_item (condicional_id, produto_id, descricao, quantidade, preco_unit, "
                        "devolvido) select :c, id, descricao, 1, preco_venda, 1 from produto order by id limit 1"),
         {QVariant::fromValue<qlonglong>(id)});
  w.NavigateTo(QStringLiteral("condicionais"));
  auto* cond = dynamic_cast<TCondicionaisPage*>(w.ActivePage());
  ASSERT_NE(cond, nullptr);
  cond->AbrirCondicional(id);
  cond->BtnFechar()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(win, Qt::Key_Return);
  // The recorder has been on since the start of the test, so a count of one also shows that none
  // of the Esc steps above raised a question.
  ASSERT_EQ(asked.Seen.size(), 1u);
  EXPECT_EQ(asked.Seen[0].Title, QStringLiteral("Fechar condicional"));
  EXPECT_TRUE(cond->BtnFechar()->isHidden());
  // The focused button has just been hidden, so pending events are run before looking at where the
  // focus ended up.
  QCoreApplication::processEvents();
  EXPECT_TRUE(KeysInPage(w)) << ReaderName(QApplication::focusWidget()).toStdString();
  CloseAll(w);
}
