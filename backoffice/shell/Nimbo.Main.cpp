/*
 * Builds the back office's main window and steers all movement between screens. The menu tree is
 * filtered by the session's permissions into FEntries, which then feeds the sidebar, the palette,
 * the captions and the crumb. The sidebar, the palette and the global hooks all end in NavigateTo,
 * which reuses an open tab or creates a page, records it in FOpen under its id and embeds it in
 * the tab control. FOpen holds plain pointers, so pages report their own destruction through a
 * callback that is cut before the window goes away. The unattended test and screenshot runs drive
 * this same path.
 */
#include "Nimbo.Main.h"

#include <QApplication>
#include <algorithm>
#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>

#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Shot.h"
#include "Erp.Wheel.h"
#include "Nimbo.Aparencia.h"
#include "Nimbo.Dashboard.h"
#include "TextFile.h"
#include "Erp.Session.h"
#include "Erp.Theme.h"
#include "Exception.h"
#include "Nimbo.Icons.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Placeholder.h"
#include "Nimbo.Ui.h"
#include "UI.AppMessages.h"
#include "UI.Modal.h"
#include "UI.OverlayHost.h"
#include "UI.Button.h"
#include "UI.CommandPalette.h"
#include "UI.DataTable.h"
#include "UI.Labels.h"
#include "UI.PageControl.h"
#include "UI.Sidebar.h"
#include "UI.Theme.h"
#include "UI.Toast.h"

namespace {

// The texts are UTF-8 literals. Id is the one key used for the permission check, page creation,
// the tab and the FOpen map.
struct TMenuPage {
  const char* Id;  // nullptr: a separator
  const char* Caption;
};

// Except for "painel", a group's Id opens nothing and only serves as the parent of its pages. A
// new group with no pages would never reach the sidebar, because a group is added together with
// its first permitted page.
struct TMenuGroup {
  const char* Id;
  const char* Caption;
  TNimboIcon Icon;
  std::vector<TMenuPage> Pages;
};

// Built on the first call and kept for the whole run, so the returned reference stays valid. The
// order here is the order of the sidebar, of the palette commands and of the screen test.
const std::vector<TMenuGroup>& MenuTree() {
  static const std::vector<TMenuGroup> tree = {
      {"painel", "Painel", niHome, {}},
      {"vendas",
       "Vendas",
       niCart,
       {{"pedidos-venda", "Pedidos de venda"},
        {"orcamentos", "Orçamentos"},
        {"vendas-pdv", "Vendas do PDV"},
        {"condicionais", "Condicionais"},
        {"trocas", "Trocas e devoluções"},
        {"vales", "Vales-troca"},
        {"ordens-servico", "Ordens de serviço"},
        {nullptr, nullptr},
        {"clientes", "Clientes"}}},
      {"compras",
       "Compras",
       niTruck,
       {{"pedidos-compra", "Pedidos de compra"},
        {"sugestao-compra", "Sugestão de compra"},
        {nullptr, nullptr},
        {"fornecedores", "Fornecedores"}}},
      {"produtos-grupo",
       "Catálogo",
       niCube,
       {{"produtos", "Produtos"},
        {"grades", "Grades de produtos"},
        {"servicos", "Serviços"},
        {"categorias", "Categorias"},
        {"marcas", "Marcas"},
        {"promocoes", "Promoções"},
        {nullptr, nullptr},
        {"etiquetas", "Etiquetas"},
        {"balanca", "Integração com balança"}}},
      {"estoque",
       "Estoque",
       niArchive,
       {{"posicao-estoque", "Posição de estoque"},
        {"movimentacoes", "Movimentações"},
        {"inventario", "Inventário e ajustes"},
        {"lotes", "Lotes e validades"},
        {"perdas", "Perdas e quebras"}}},
      {"financeiro",
       "Financeiro",
       niBanknotes,
       {{"contas-receber", "Contas a receber"},
        {"contas-pagar", "Contas a pagar"},
        {"caixas", "Caixas do PDV"},
        {"crediario", "Crediário"},
        {"formas-pagamento", "Formas de pagamento"}}},
      {"fiscal", "Fiscal", niDocument, {{"documentos-fiscais", "Notas emitidas"}, {"regras-fiscais", "Regras fiscais"}}},
      {"relatorios",
       "Relatórios",
       niChart,
       {{"relatorio-vendas", "Vendas por período"},
        {"curva-abc", "Curva ABC de produtos"},
        {"ranking-clientes", "Ranking de clientes"},
        {"auditoria", "Auditoria"}}},
      {"configuracoes",
       "Configurações",
       niSettings,
       {{"empresa", "Empresa e módulos"},
        {"fiscal-config", "Emissão fiscal"},
        {"aparencia", "Aparência"},
        {"usuarios", "Usuários"}}},
  };
  return tree;
}

// Must equal the first group's Id in the tree: BuildMenu compares against it to treat that group
// as a page of its own.
const QString kPainel = QStringLiteral("painel");

}  // namespace

// The order matters: the tab control must exist before anything navigates, the menu before the
// palette, and everything before the first page opens.
TFrmMain::TFrmMain(QWidget* AOwner) : QWidget(AOwner, Qt::Window) {
  setWindowTitle(QStringLiteral("Lojaflux — ") + TErpSession::Empresa.DisplayName());
  resize(1440, 900);
  // Centres the 1440x900 window. On a free area of 1920x1040 the centres are (959,519) and
  // (719,449), so it moves to (240,70). This is the normal geometry that the maximized state below
  // covers.
  if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
  setWindowState(Qt::WindowMaximized);
  setAutoFillBackground(true);

  FSidebar = new TUISidebar(this);
  FSidebar->SetExpandedWidth(256);
  FSidebar->SetCollapsedWidth(60);
  FSidebar->resize(256, height());
  FSidebar->SetShowToggleButton(true);
  FSidebar->SetTitle(QStringLiteral("Lojaflux"));
  FSidebar->SetSubtitle(TErpSession::Empresa.DisplayName());
  FSidebar->SetAvatarInitials(TErpSession::User.Nome.left(1));
  FSidebar->installEventFilter(this);
  // Clicking a group that has pages must not navigate, since its id has no page and would open a
  // placeholder.
  FSidebar->OnItemClick = [this](QObject*) {
    if (FSidebar->ClickedItemHasSubItems()) return;
    NavigateTo(FSidebar->ClickedItemID());
  };

  // Placed by hand in LayoutWindow, because its left edge follows the sidebar's changing width.
  FContent = NewPanel(this, this, TUIAlign::alNone, 0);
  FContent->setAutoFillBackground(true);
  FContent->installEventFilter(this);
  BuildTopBar();

  FPages = new TUIPageControl(FContent);
  FPages->SetShowCloseButton(true);
  FPages->setAccessibleName(QStringLiteral("Telas abertas"));
  FPages->OnTabClose = [this](TUIPageControl*, int AIndex, bool& ACanClose) { TabClose(AIndex, ACanClose); };
  FPages->OnTabChange = [this](TUIPageControl*, int) { TabChange(); };

  InstallNimboUi();
  // These hooks are globals that capture this window, so the destructor has to clear them.
  OpenPageHook = [this](const QString& AId) { NavigateTo(AId); };
  OpenRecordHook = [this](const QString& AId, int64_t ARecordId) {
    NavigateTo(AId);
    TErpPage* page = PageById(AId);
    // Opening may have failed, or the tab may not have become current. The record is shown only on
    // a page that is really in front.
    if (page && page == ActivePage()) page->ShowRecord(ARecordId);
  };
  ReloadModulesHook = [this] { ReloadModules(); };

  // BuildPalette reads the FEntries that BuildMenu fills, so the two calls cannot be swapped.
  BuildMenu();
  BuildPalette();

  TUIToastManager::SetPosition(TUIToastPosition::tpBottomRight);
  TUIToastManager::SetHostForm(this);
  TUIAppMessages::Current().Install(this, [this](TUIAppMsg& AMsg, bool& AHandled) { AppMessage(AMsg, AHandled); });

  if (TUIThemeEngine* e = TUIThemeEngine::Current())
    e->AddChangeListener(this, [this](TUIThemeEngine*, TUIThemeMode) { ApplyTheme(); });
  // Colours the window for the theme already in force; the listener serves the later changes.
  ApplyTheme();
  LayoutWindow();

  NavigateTo(kPainel);
}

// Everything global that points at this window is released before its pages go, so no toast, hook,
// key message or theme change can reach a half-destroyed window.
TFrmMain::~TFrmMain() {
  // The toasts are left alone if another window has become their host in the meantime.
  if (TUIToastManager::ToastHostForm() == this) {
    TUIToastManager::DismissAll();
    TUIToastManager::SetHostForm(nullptr);
  }
  OpenPageHook = nullptr;
  OpenRecordHook = nullptr;
  ReloadModulesHook = nullptr;
  TUIAppMessages::Current().Remove(this);
  if (TUIThemeEngine* e = TUIThemeEngine::Current()) e->RemoveChangeListener(this);
  CloseAllPages();
  // Pages closed by the tab control die later; by then they must not call back.
  for (auto& [id, page] : FOpen)
    if (page) page->FOnPageDestroy = nullptr;
  FOpen.clear();
  FEntries.clear();
}

// ---- top bar -----------------------------------------------------------------

void TFrmMain::BuildTopBar() {
  // The bar and its controls have no automatic alignment. LayoutTopBar places them at the end of
  // this method and again on each resize of the bar.
  FTopBar = NewPanel(this, FContent, TUIAlign::alNone, 0);
  FTopBar->setAutoFillBackground(true);
  FTopBar->installEventFilter(this);

  FCrumb = NewMutedLabel(this, FTopBar, QString(), 13);
  // Its width is the room before the search box: a longer path ends in "…", whole on hover.
  FCrumb->SetAutoSize(false);
  FCrumb->setGeometry(24, 18, 600, 20);

  FBtnLogout = NewIconButton(this, FTopBar, QString(), bvGhost, [this](TUIButton*) { LogoutClick(); }, 40, niLogout);
  FBtnLogout->setToolTip(QStringLiteral("Sair (") + TErpSession::User.Nome + QLatin1Char(')'));

  FUserLabel = NewLabel(this, FTopBar, TErpSession::User.Nome, 13, true);
  FUserLabel->SetAutoSize(false);
  FUserLabel->SetTextAlign(TUITextAlign::taRight);

  FRoleLabel = NewLabel(this, FTopBar, TErpSession::User.Perfil, 12, false);
  FRoleLabel->SetVariant(lvMuted);
  FRoleLabel->SetAutoSize(false);
  FRoleLabel->SetTextAlign(TUITextAlign::taRight);

  FBtnTheme = NewIconButton(
      this, FTopBar, QString(), bvGhost,
      [](TUIButton*) {
        // The switch stands outside the try block: if saving fails, the new look stays on screen
        // and only a toast tells that it was not stored.
        ToggleDarkLook();
        try {
          CurrentLook().Save();
        } catch (const std::exception& e) {
          ToastError(UserErrorText(e));
        }
      },
      40, niMoon);
  FBtnTheme->setToolTip(QStringLiteral("Tema claro/escuro"));

  FBtnSearch = NewIconButton(this, FTopBar, QStringLiteral("Buscar telas…   Ctrl+K"), bvSecondary,
                             [this](TUIButton*) {
                               // Reads FPalette at click time, because ReloadModules replaces the
                               // object.
                               if (FPalette) FPalette->Open();
                             },
                             250, niSearch);
  LayoutTopBar();
}

// Places the controls from the right edge inwards. With w = 1184, log-out starts at 1120, the
// names at 932, the theme button at 876 and the search box at 1184 - 320 - 250 = 614. The crumb
// starts at 24 and gets 614 - 16 - 24 = 574 pixels.
void TFrmMain::LayoutTopBar() {
  // The search button is the last control created, so once it exists all the others used below do
  // too. Earlier resize events end here.
  if (!FTopBar || !FBtnSearch) return;
  const int w = FTopBar->width();
  FBtnLogout->setGeometry(w - 64, 9, 40, 38);
  FUserLabel->setGeometry(w - 252, 8, 180, 20);
  FRoleLabel->setGeometry(w - 252, 28, 180, 18);
  FBtnTheme->setGeometry(w - 308, 9, 40, 38);
  // A narrow window gives the search box less width; the page's name ends
  // where the search box begins, never under it.
  const int search = w >= 1000 ? 250 : 200;
  FBtnSearch->setGeometry(w - 320 - search, 9, search, 38);
  FCrumb->resize(std::max(0, FBtnSearch->x() - 16 - FCrumb->x()), FCrumb->height());
}

// Only reacts to sizes and never swallows an event. A sidebar change runs LayoutWindow, which
// resizes the content panel, which resizes the top bar, which runs LayoutTopBar.
bool TFrmMain::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::Resize) {
    if (AWatched == FTopBar)
      LayoutTopBar();
    else if (AWatched == FSidebar)
      LayoutWindow();  // the sidebar collapses and expands by itself
    else if (AWatched == FContent && FPages) {
      // The bar takes the top 56 pixels and the tabs the rest. The lower bound of zero covers a
      // panel shorter than the bar.
      FTopBar->setGeometry(0, 0, FContent->width(), 56);
      FPages->setGeometry(0, 56, FContent->width(), std::max(0, FContent->height() - 56));
    }
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

void TFrmMain::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  LayoutWindow();
}

// Takes the sidebar's width as given and fits the content to it: in a 1440 wide window, 256 leaves
// 1184 and a collapsed 60 leaves 1380.
void TFrmMain::LayoutWindow() {
  if (!FSidebar || !FContent) return;
  const int sw = FSidebar->width();
  // Resizing the sidebar comes back here through the event filter. The height test makes that
  // second pass skip this step, which ends the recursion.
  if (FSidebar->height() != height()) FSidebar->setGeometry(0, 0, sw, height());
  FContent->setGeometry(sw, 0, std::max(0, width() - sw), height());
}

void TFrmMain::ApplyTheme() {
  TUIThemeEngine* e = TUIThemeEngine::Current();
  if (!e) return;
  const QColor bg = AlphaToColor(e->Tokens().Color.BG);
  // The palette colour shows because these three widgets fill their own background.
  for (QWidget* w : {static_cast<QWidget*>(this), FContent, FTopBar}) {
    if (!w) continue;
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, bg);
    w->setPalette(pal);
    w->update();
  }
  // The button shows the theme a click leads to: a sun while dark, a moon while light.
  if (FBtnTheme) {
    const bool dark = e->IsDark();
    FBtnTheme->SetIconSvg(NimboIconSvg(dark ? niSun : niMoon));
    FBtnTheme->setToolTip(dark ? QStringLiteral("Tema claro") : QStringLiteral("Tema escuro"));
  }
}

// ---- pages -------------------------------------------------------------------

void TFrmMain::NavigateTo(const QString& AId) {
  // An id has at most one tab, so a second request returns to the same page with its state intact.
  const int existing = FPages->FindTabByID(AId);
  if (existing >= 0) {
    FPages->SetActiveTabIndex(existing);
    UpdateCrumb();
    FocusPage(PageById(AId), false);
    return;
  }
  // Override cursors stack, so this needs exactly one restore on each way out, including the
  // failure path.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TErpPage* page = nullptr;
  try {
    page = CreatePage(AId, this);
    if (!page) page = TErpPlaceholderPage::CreateFor(this, CaptionOf(AId));
  } catch (const std::exception& e) {
    QApplication::restoreOverrideCursor();
    ToastError(QStringLiteral("Não foi possível abrir: ") + UserErrorText(e));
    return;
  }
  QApplication::restoreOverrideCursor();
  // The hint carries the page's id. PageDestroyed, UpdateCrumb and BuildMenu read it back to find
  // the page's entry, so it must stay equal to the FOpen key.
  page->SetHint(AId);
  page->FOnPageDestroy = [this](QObject* ASender) { PageDestroyed(ASender); };
  // A closed page of the same id still waiting to die leaves the map: it must
  // not call back into a window that may be gone by then.
  if (auto old = FOpen.find(AId); old != FOpen.end() && old->second && old->second != page)
    old->second->FOnPageDestroy = nullptr;
  // Entered before embedding, because a tab change raised while embedding looks the page up here
  // to activate it.
  FOpen[AId] = page;
  const int index = FPages->EmbedControl(AId, CaptionOf(AId), page);
  if (FPages->ActiveTabIndex() != index)
    FPages->SetActiveTabIndex(index);
  else
    ActivatePage(page);  // the first tab became active without a tab change
  UpdateCrumb();
  FocusPage(page, true);
}

void TFrmMain::FocusPage(TErpPage* APage, bool AOpened) {
  // The first page, opened before the window shows, leaves the keyboard where showing puts it.
  if (!isVisible() || !APage || FPages->ActiveTabIndex() < 0 || ActivePage() != APage) return;
  // A page visited before gets back the control it was left on.
  QWidget* last = AOpened ? nullptr : APage->focusWidget();
  // The remembered control is used only if it can still take the keyboard by Tab. One that is now
  // hidden within the page, disabled or click-only falls through to FocusFirst.
  if (last && last != APage && APage->isAncestorOf(last) && last->isVisibleTo(APage) && last->isEnabled() &&
      (last->focusPolicy() & Qt::TabFocus)) {
    APage->OrderTabsByLayout();
    last->setFocus(Qt::OtherFocusReason);
    return;
  }
  APage->FocusFirst();
}

// Uses find rather than the index operator, which would add a null entry for each unknown id.
TErpPage* TFrmMain::PageById(const QString& AId) const {
  auto it = FOpen.find(AId);
  return it == FOpen.end() ? nullptr : it->second;
}

// Goes from the current tab's ID to the map, so it returns null when no tab is active and also
// when the tab's page is no longer recorded.
TErpPage* TFrmMain::ActivePage() const {
  const int index = FPages ? FPages->ActiveTabIndex() : -1;
  if (index < 0) return nullptr;
  return PageById(FPages->Tab(index).ID);
}

// A page opened by id but absent from the user's menu is titled with the bare id.
QString TFrmMain::CaptionOf(const QString& AId) const {
  for (const TMenuEntry& e : FEntries)
    if (e.Id == AId) return e.Caption;
  return AId;
}

void TFrmMain::CloseAllPages() {
  if (!FPages) return;
  // The pages agreed already (close query); a page that refuses now is closed anyway.
  FClosingAll = true;
  // Removes from the front until no tab is left. FClosingAll makes TabClose skip both the question
  // to the page and the reopening of "painel", which would otherwise refill the tabs.
  while (FPages->TabCount() > 0) {
    const int before = FPages->TabCount();
    FPages->SetTabPinned(0, false);
    FPages->RemoveTab(0);
    // A removal that leaves the count unchanged would loop forever.
    if (FPages->TabCount() == before) break;
  }
  FClosingAll = false;
  for (auto& [id, page] : FOpen)
    if (page) page->FOnPageDestroy = nullptr;
  FOpen.clear();
}

void TFrmMain::RemoveTabOf(const QString& AId) {
  const int index = FPages->FindTabByID(AId);
  if (index >= 0) FPages->RemoveTab(index);
}

// Works from the data outwards: company, window texts, catalogue, menu, palette, and last the open
// pages, which are checked against the new permissions.
void TFrmMain::ReloadModules() {
  // Copied before LoadEmpresa, which may overwrite the list that a screen test run has to put
  // back.
  const QStringList forced = TErpSession::Empresa.Modulos;
  TErpSession::LoadEmpresa();
  // The screen test runs with every module whatever the saved company says.
  if (ScreenTestMode) TErpSession::Empresa.Modulos = forced;
  // The company's name may have changed with the same save.
  setWindowTitle(QStringLiteral("Lojaflux — ") + TErpSession::Empresa.DisplayName());
  FSidebar->SetSubtitle(TErpSession::Empresa.DisplayName());
  RebuildCatalogue();
  BuildMenu();
  // The palette's commands come from the old entries, so it is replaced whole. The pointer is
  // cleared so that it never refers to the deleted object.
  delete FPalette;
  FPalette = nullptr;
  BuildPalette();
  // The ids are copied first because removing a tab can erase entries from FOpen while it is being
  // walked.
  std::vector<QString> ids;
  for (const auto& [id, page] : FOpen) ids.push_back(id);
  for (const QString& id : ids) {
    if (TErpSession::CanOpen(id)) continue;
    TErpPage* page = PageById(id);
    // A page that refuses to leave stays open, although the menu and the palette no longer list
    // it.
    if (page && page->CanLeave()) RemoveTabOf(id);
  }
  UpdateCrumb();
}

// With no page recorded for the tab, or while all are closing, ACanClose keeps the value it came
// with.
void TFrmMain::TabClose(int AIndex, bool& ACanClose) {
  TErpPage* page = PageById(FPages->Tab(AIndex).ID);
  if (page && !FClosingAll) ACanClose = page->CanLeave();
  // A count of 1 means the last tab is about to go. The check is delayed until the removal is over
  // and counts again, since another page may have opened by then. The timer is tied to this window
  // and dies with it.
  if (ACanClose && FPages->TabCount() == 1 && !FClosingAll)
    QTimer::singleShot(0, this, [this] {
      if (FPages->TabCount() == 0) NavigateTo(kPainel);
    });
}

void TFrmMain::TabChange() {
  UpdateCrumb();
  if (TErpPage* page = ActivePage()) ActivatePage(page);
}

// Keeps a page's exception from passing into the tab control. The text is also stored, because
// that is how RunScreenTests learns of a failure that was only shown as a toast.
void TFrmMain::ActivatePage(TErpPage* APage) {
  try {
    APage->Activated();
  } catch (const std::exception& e) {
    FActivationError = UserErrorText(e);
    ToastError(FActivationError);
  }
}

void TFrmMain::PageDestroyed(QObject* ASender) {
  // The cast and the Hint call need the TErpPage part still alive, so this callback cannot be
  // replaced by the QObject destroyed signal, which comes after that part is gone.
  auto* page = static_cast<TErpPage*>(ASender);
  auto it = FOpen.find(page->Hint());
  // A page reopened under the same id before the old one died keeps its entry.
  if (it != FOpen.end() && it->second == page) FOpen.erase(it);
}

// ---- menu, palette, crumb ----------------------------------------------------

void TFrmMain::AddMenuPage(const QString& AParent, const QString& AId, const QString& ACaption) {
  // Adds a page only if the user may open it, and adds its waiting group just before the first
  // such page. With only "clientes" permitted in "vendas", the seven pages before it are refused,
  // the separator is skipped, then "Vendas" and "Clientes" are added together. A group with no
  // permitted page never appears.
  if (!TErpSession::CanOpen(AId)) return;
  if (!FPendingGroup.Id.isEmpty()) {
    FSidebar->AddItem(FPendingGroup.Id, FPendingGroup.Caption, FPendingIcon);
    FEntries.push_back(FPendingGroup);
    FPendingGroup = TMenuEntry();
    FPendingIcon.clear();
  }
  // "painel" comes with an empty parent: adding the group above was already all it needed.
  if (!AParent.isEmpty()) {
    FSidebar->AddSubItem(AParent, AId, ACaption);
    FEntries.push_back({AId, ACaption, AParent});
  }
}

// Starts from nothing each time, so it can be called again after the permissions change.
void TFrmMain::BuildMenu() {
  FSidebar->ClearItems();
  FEntries.clear();
  FPendingGroup = TMenuEntry();
  FPendingIcon.clear();
  for (const TMenuGroup& g : MenuTree()) {
    const QString groupId = QString::fromUtf8(g.Id);
    // The group waits here, not yet shown, until AddMenuPage finds a page that the user may open.
    // An Id still set means the group is not in the sidebar.
    FPendingGroup = {groupId, QString::fromUtf8(g.Caption), QString()};
    FPendingIcon = NimboIconSvg(g.Icon);
    // The caption passed is a field of the pending group, which AddMenuPage clears. It may only be
    // read there before that point or not at all, as happens with an empty parent.
    if (groupId == kPainel) AddMenuPage(QString(), groupId, FPendingGroup.Caption);
    for (const TMenuPage& p : g.Pages) {
      if (!p.Id) {
        // Only after the group has been shown: never a leading separator.
        if (FPendingGroup.Id.isEmpty()) FSidebar->AddSubSeparator(groupId);
        continue;
      }
      AddMenuPage(groupId, QString::fromUtf8(p.Id), QString::fromUtf8(p.Caption));
    }
    FPendingGroup = TMenuEntry();
    FPendingIcon.clear();
  }
  // Clearing the items also dropped the highlighted one. In the constructor no page is open yet
  // and this does nothing.
  if (TErpPage* page = ActivePage()) FSidebar->SetActiveItemID(page->Hint());
}

void TFrmMain::BuildPalette() {
  FPalette = new TUICommandPalette(this);
  FPalette->SetShortcut(QStringLiteral("Ctrl+K"));
  FPalette->SetPlaceholder(QStringLiteral("Ir para uma tela..."));
  FPalette->SetCommandsCaption(QStringLiteral("Telas"));
  FPalette->SetNoResultsCaption(QStringLiteral("Nada encontrado"));
  // Captions of the groups by id, gathered first so that each page below can be prefixed with its
  // group.
  std::map<QString, QString> groups;
  for (const TMenuEntry& e : FEntries)
    if (e.Parent.isEmpty()) groups[e.Id] = e.Caption;
  for (const TMenuEntry& e : FEntries) {
    // Group headings are not destinations and get no command; "painel" has no parent either but is
    // a page.
    if (e.Parent.isEmpty() && e.Id != kPainel) continue;
    // Gives texts such as "Vendas / Clientes", or "Lojaflux / Painel" for the one page without a
    // group.
    const QString group = e.Parent.isEmpty() ? QStringLiteral("Lojaflux") : groups[e.Parent];
    // The command keeps its own copy of the id, because the entries are rebuilt with the menu.
    const QString id = e.Id;
    FPalette->AddCommand(group + QStringLiteral(" / ") + e.Caption, [this, id] { NavigateTo(id); });
  }
}

// With no active page, the previous text and the sidebar mark stay as they are.
void TFrmMain::UpdateCrumb() {
  TErpPage* page = ActivePage();
  if (!page) return;
  const QString id = page->Hint();
  QString text;
  for (const TMenuEntry& e : FEntries)
    if (e.Id == id && !e.Parent.isEmpty()) {
      text = CaptionOf(e.Parent) + QStringLiteral("  ›  ") + e.Caption;
      break;
    }
  // "painel" and pages outside the user's menu have no path, so they show the company and today's
  // date. The quotes around 'de' keep its d from being read as a day field.
  if (text.isEmpty())
    text = TErpSession::Empresa.DisplayName() + QStringLiteral("  ·  ") +
           PtBrFormat().Locale.toString(QDate::currentDate(), QStringLiteral("dddd, d 'de' MMMM"));
  FCrumb->SetCaption(text);
  FSidebar->SetActiveItemID(id);
}

// ---- window ------------------------------------------------------------------

void TFrmMain::AppMessage(TUIAppMsg& AMsg, bool& AHandled) {
  // Passes a key press to the active page only after ruling out other owners: a message already
  // handled, another window, something lying over the page, or an open table editor or list.
  if (AHandled || AMsg.Kind != TUIAppMsgKind::amKeyDown) return;
  if (!AMsg.Target || AMsg.Target->window() != this) return;
  // Keys typed into what lies over the page (the palette, a drop-down, a
  // dialog) are theirs, not the page's.
  for (QWidget* w = AMsg.Target; w && w != this; w = w->parentWidget())
    if (dynamic_cast<TUIOverlayHost*>(w) || dynamic_cast<TUIModal*>(w)) return;
  // Keys typed into what a table or a select has open (a cell editor, a menu,
  // a list: Enter, Esc, arrows, the text) are theirs; Ctrl shortcuts still reach the page.
  const bool ctrl = AMsg.Modifiers & Qt::ControlModifier;
  if (auto* table = dynamic_cast<TUIDataTable*>(AMsg.Target); table && table->HoldsKeys() && !ctrl) return;
  if (auto* select = dynamic_cast<TUISelect*>(AMsg.Target); select && select->ActiveDropdown() && !ctrl) return;
  TErpPage* page = ActivePage();
  if (!page) return;
  int key = AMsg.Key;
  try {
    if (page->HandleShortcut(key, AMsg.Modifiers)) AHandled = true;
  } catch (const std::exception& e) {
    // A shortcut that failed still counts as handled, so the same key does not go on to do
    // something else.
    AHandled = true;
    ToastError(UserErrorText(e));
  }
}

// The first page opened while the window was still hidden, when FocusPage does nothing, so the
// keyboard starts on the tabs.
void TFrmMain::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  if (FPages && FPages->focusPolicy() != Qt::NoFocus) FPages->setFocus();
}

void TFrmMain::closeEvent(QCloseEvent* AEvent) {
  // Every page is asked before any is closed: one refusal cancels the close with all tabs still in
  // place.
  for (const auto& [id, page] : FOpen)
    if (page && !page->CanLeave()) {
      AEvent->ignore();
      return;
    }
  CloseAllPages();
  AEvent->accept();
  // Runs only after the close was accepted, never after a refusal.
  if (OnClosed) OnClosed();
}

void TFrmMain::LogoutClick() {
  if (!ConfirmDialog(QStringLiteral("Sair"), QStringLiteral("Encerrar a sessão de ") + TErpSession::User.Nome + '?',
                     QStringLiteral("Sair"), false))
    return;
  // Set before close(), because OnClosed runs inside that call and its receiver may already ask
  // LoggingOut.
  FLoggingOut = true;
  // A page that refuses to leave keeps the session: no restart on a later close.
  if (!close()) FLoggingOut = false;
}

// ---- screen test and screenshot run ----------------------------------------

int TFrmMain::RunScreenTests(const QString& AReportPath) {
  // A copy, so the loop stays valid if the menu is rebuilt while a page is being tested.
  const std::vector<TMenuEntry> entries = FEntries;
  const TErpCatalogueHooks& crud = CatalogueHooks();
  QStringList lines;
  QString without;
  int failures = 0;
  for (const TMenuEntry& e : entries) {
    if (e.Parent.isEmpty()) continue;
    // ActivatePage catches its exceptions and leaves their text here. Without clearing it, one
    // page's error would be counted against the next.
    FActivationError.clear();
    try {
      NavigateTo(e.Id);
    } catch (const std::exception& ex) {
      FActivationError = UserErrorText(ex);
    }
    if (!FActivationError.isEmpty()) {
      lines << QStringLiteral("FALHOU %1 abrir: %2").arg(e.Id, FActivationError);
      ++failures;
      continue;
    }
    WaitPumping(150);
    TErpPage* page = PageById(e.Id);
    if (!page || !crud.IsRegistrationScreen || !crud.IsRegistrationScreen(page)) {
      without += QLatin1Char(' ') + e.Id;
      continue;
    }
    // Each registration screen is tested twice, first on an existing record and then on a new one;
    // the label also selects the mode passed to TestSave.
    for (const QString& label : {QStringLiteral("editar"), QStringLiteral("novo")}) {
      QString result;
      try {
        result = crud.TestSave ? crud.TestSave(page, label == QLatin1String("novo")) : QStringLiteral("-");
      } catch (const std::exception& ex) {
        result = DescribeException(ex);
      }
      WaitPumping(100);
      // A dash means there was nothing to test and counts neither way. An empty result is a
      // success and other text is the reason for the failure.
      if (result == QLatin1String("-")) continue;
      if (result.isEmpty()) {
        lines << QStringLiteral("ok     %1 %2").arg(e.Id, label);
      } else {
        lines << QStringLiteral("FALHOU %1 %2: %3").arg(e.Id, label, result);
        ++failures;
      }
      // The save and the pumped events may have closed the page, so the old pointer is not used
      // again.
      page = PageById(e.Id);
      if (!page) break;
    }
    if (e.Id != kPainel) RemoveTabOf(e.Id);
  }
  lines << QString() << QStringLiteral("Sem cadastro para testar (relatórios e telas próprias):") + without;
  lines << (failures > 0 ? QStringLiteral("%1 FALHA(S)").arg(failures) : QStringLiteral("TUDO OK"));
  QByteArray data("\xEF\xBB\xBF");
  for (const QString& l : lines) data += l.toUtf8() + "\r\n";
  // Written once at the end, so a run that is cut short writes no report.
  WriteFileAtomic(AReportPath, data, 0644);
  return failures;
}

namespace {

// The deepest enabled child under a screen point, one level at a time.
QWidget* DeepestChildAt(QWidget* AFrom, const QPoint& AGlobal) {
  // Goes down into the first child found at each level and never backtracks; with no child under
  // the point it returns the starting widget itself.
  QWidget* w = AFrom;
  for (;;) {
    QWidget* next = nullptr;
    const QObjectList& kids = w->children();
    // Walked from the end, because Qt keeps later siblings on top and the topmost one should be
    // found.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      auto* c = qobject_cast<QWidget*>(*it);
      if (!c || c->isWindow() || !c->isVisible() || !c->isEnabled()) continue;
      if (c->rect().contains(c->mapFromGlobal(AGlobal))) {
        next = c;
        break;
      }
    }
    if (!next) return w;
    w = next;
  }
}

}  // namespace

void TFrmMain::RunShots(const QString& AFolder, const QString& ASteps) {
  const TErpCatalogueHooks& crud = CatalogueHooks();
  // A step is a key with an optional suffix: "clientes:ficha" splits into "clientes" and "ficha",
  // while "clientes" alone has an empty suffix. Keywords ignore case, but a page id must match
  // exactly.
  for (const QString& step : SplitShotSteps(ASteps)) {
    const int colon = step.indexOf(QLatin1Char(':'));
    const QString key = colon >= 0 ? step.left(colon) : step;
    const QString suffix = colon >= 0 ? step.mid(colon + 1) : QString();
    auto is = [](const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; };
    if (is(key, "tema-escuro")) {
      ApplyDefaultLook(true);
      continue;
    }
    if (is(key, "tema-claro")) {
      ApplyDefaultLook(false);
      continue;
    }
    if (is(key, "recarregar-modulos")) {
      ReloadModules();
      continue;
    }
    if (is(key, "compacto") || is(key, "texto-grande")) {
      // Starts from the current look, so "compacto" followed by "texto-grande" leaves both in
      // force.
      TNimboLook look = CurrentLook();
      if (is(key, "compacto"))
        look.Density = TNimboDensity::ndCompact;
      else
        look.TextSize = TNimboTextSize::ntLarge;
      ApplyLook(look);
      continue;
    }
    NavigateTo(key);
    if (TErpPage* page = PageById(key)) {
      // The catalogue's functions may be unset, so each is tested before use. Whatever does not
      // fit falls to the page's own PrepareShot, including "roda".
      const bool isCrud = crud.IsRegistrationScreen && crud.IsRegistrationScreen(page);
      if (isCrud && is(suffix, "ficha") && crud.OpenFirstRecord)
        crud.OpenFirstRecord(page);
      else if (isCrud && is(suffix, "novo") && crud.OpenNew)
        crud.OpenNew(page);
      else
        page->PrepareShot();
      if (is(suffix, "roda")) {
        WaitPumping(900);
        // Looked up again because the page may have closed while events were being processed.
        if ((page = PageById(key))) {
          const QPoint centre = page->mapToGlobal(QPoint(page->width() / 2, page->height() / 2));
          // The wheel goes to the innermost widget at the page's centre, as if the pointer rested
          // there.
          RouteWheel(DeepestChildAt(page, centre), -600, Qt::NoModifier, centre);
        }
      }
    }
    WaitPumping(900);
    SaveControlPng(this, QDir(AFolder).filePath(ShotFileName(step)));
    // Closing the page gives a later step with the same id a fresh one, unaffected by this step;
    // "painel" stays open.
    if (key != kPainel) RemoveTabOf(key);
  }
}

// Has to run before the main window is constructed: its constructor opens "painel" at once and
// would otherwise get a placeholder.
void RegisterShellPages() {
  RegisterPage(kPainel, [](QWidget* AOwner) { return new TErpDashboard(AOwner); });
  RegisterPage(QStringLiteral("aparencia"), [](QWidget* AOwner) { return new TAparenciaPage(AOwner); });
}
