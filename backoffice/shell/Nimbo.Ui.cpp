/*
 * Gives pages their theme colours, their keyboard order and their common controls, dialogs and
 * table fitting. A page listens to the theme engine from construction to destruction, and
 * recomputes its Tab order from the geometry before each move, so layout changes need no notice.
 * Requests to open a page or record leave through process-wide hooks that do nothing while unset.
 * Stretched tables share one event filter, which keeps its state as properties on each table and
 * refits the columns on resize.
 */
#include "Nimbo.Ui.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>

#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Erp.Theme.h"
#include "UI.Chart.h"
#include "UI.DataTable.h"
#include "UI.Modal.h"
#include "UI.Painter.h"
#include "UI.Panel.h"
#include "UI.Theme.h"
#include "UI.Toast.h"

// While true, ConfirmDialog answers yes and AlertDialog returns at once, so neither waits for a
// click.
bool ScreenTestMode = false;
QString LastErrorText;
std::function<void(const QString&)> OpenPageHook;
std::function<void(const QString&, int64_t)> OpenRecordHook;
std::function<void()> ReloadModulesHook;

namespace {

// Runs as a Qt post routine, while the application object is being destroyed. Whatever the hooks
// captured is released then, not later during static destruction.
void FinalizeNimboUi() {
  OpenPageHook = nullptr;
  OpenRecordHook = nullptr;
  ReloadModulesHook = nullptr;
  LastErrorText.clear();
}

// Confirmed only by the first action.
struct TConfirmHandler {
  // Starts false, so a modal that closes without OkClick counts as a refusal.
  bool Confirmed = false;
  void OkClick(TUIModal* ASender) {
    Confirmed = true;
    ASender->CloseModal();
  }
  void CancelClick(TUIModal* ASender) { ASender->CloseModal(); }
};

QWidget* Host(QWidget* AOwner, QWidget* AParent) { return AParent ? AParent : AOwner; }

}  // namespace

void InstallNimboUi() {
  // The static initialiser runs once, so repeated calls still register a single clean-up.
  static const bool once = [] {
    qAddPostRoutine(FinalizeNimboUi);
    return true;
  }();
  (void)once;
}

// ---- TErpPage ----------------------------------------------------------------

TErpPage::TErpPage(QWidget* AOwner) : QWidget(AOwner) {
  setAutoFillBackground(true);
  // The qualified call names the base version, the only one that can run here: the derived part
  // and its controls do not exist during this constructor. A derived page colours its own parts
  // once it has built them.
  TErpPage::ApplyTheme();
  if (TUIThemeEngine* e = TUIThemeEngine::Current())
    e->AddChangeListener(this, [this](TUIThemeEngine*, TUIThemeMode) {
      if (!FDestroying) ApplyTheme();
    });
}

TErpPage::~TErpPage() {
  // The flag is set first so that a theme change raised during the destruction no longer reaches
  // ApplyTheme. The derived part is already gone here, so the callback may use the pointer to
  // identify the page but not as its derived type.
  FDestroying = true;
  if (FOnPageDestroy) FOnPageDestroy(this);
  if (TUIThemeEngine* e = TUIThemeEngine::Current()) e->RemoveChangeListener(this);
}

void TErpPage::ApplyTheme() {
  TUIThemeEngine* e = TUIThemeEngine::Current();
  // Without a theme engine the page keeps the palette it has.
  if (!e) return;
  QPalette pal = palette();
  pal.setColor(QPalette::Window, AlphaToColor(e->Tokens().Color.BG));
  setPalette(pal);
  update();
}

bool TErpPage::HandleShortcut(int&, Qt::KeyboardModifiers) { return false; }

namespace {

// Tests the Tab bit within the policy: StrongFocus and WheelFocus contain it and pass, ClickFocus
// does not.
bool IsTabStop(const QWidget* AWidget) { return (AWidget->focusPolicy() & Qt::TabFocus) && AWidget->isEnabled(); }

// The shown child widgets of AParent that are, or hold, a tab stop.
std::vector<QWidget*> ChildrenWithStops(const QWidget* AParent, const QWidget* ARoot) {
  std::vector<QWidget*> out;
  for (QObject* o : AParent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // Visibility is asked relative to the root, so the order can be worked out while the page
    // itself is still hidden. A hidden or disabled container drops out with everything inside it,
    // and child windows such as popups are left out.
    if (!w || w->isWindow() || !w->isVisibleTo(ARoot) || !w->isEnabled()) continue;
    if (IsTabStop(w) || !ChildrenWithStops(w, ARoot).empty()) out.push_back(w);
  }
  return out;
}

// Siblings as they read: rows of widgets that overlap vertically, each row left to right.
void CollectStops(const QWidget* AParent, const QWidget* ARoot, std::vector<QWidget*>& AOut) {
  std::vector<QWidget*> kids = ChildrenWithStops(AParent, ARoot);
  std::stable_sort(kids.begin(), kids.end(),
                   [](const QWidget* A, const QWidget* B) { return A->geometry().top() < B->geometry().top(); });
  size_t start = 0;
  while (start < kids.size()) {
    size_t end = start + 1;
    int bottom = kids[start]->geometry().bottom();
    while (end < kids.size() && kids[end]->geometry().top() < bottom) {
      // The row keeps its smallest bottom, so overlaps cannot chain rows together. With widgets
      // spanning 0 to 39 and 20 to 59, the bottom stays 39 and a third one starting at 45 opens a
      // new row; keeping the largest, 59, would have pulled it into the first.
      bottom = std::min(bottom, kids[end]->geometry().bottom());
      ++end;
    }
    std::stable_sort(kids.begin() + long(start), kids.begin() + long(end),
                     [](const QWidget* A, const QWidget* B) { return A->geometry().left() < B->geometry().left(); });
    start = end;
  }
  // Depth first: a container's own stop comes before those inside it, and all of them come before
  // its next sibling, so Tab finishes one group before entering another.
  for (QWidget* w : kids) {
    if (IsTabStop(w)) AOut.push_back(w);
    CollectStops(w, ARoot, AOut);
  }
}

}  // namespace

std::vector<QWidget*> TErpPage::TabStops() {
  std::vector<QWidget*> stops;
  CollectStops(this, this, stops);
  return stops;
}

void TErpPage::OrderTabsByLayout() {
  const std::vector<QWidget*> stops = TabStops();
  // Linking neighbours pair by pair builds the whole chain; with fewer than two stops there is
  // nothing to link.
  for (size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

namespace {

// A control reached by Tab inside a scrolling panel is brought into view.
void ScrollIntoView(QWidget* AWidget, const QWidget* APage) {
  // Goes from the innermost panel outwards, so a control inside nested scrolling panels is
  // revealed in each of them.
  for (QWidget* p = AWidget->parentWidget(); p && p != APage; p = p->parentWidget()) {
    auto* panel = dynamic_cast<TUIPanel*>(p);
    if (!panel || !panel->ScrollEnabled()) continue;
    const QRect r(AWidget->mapTo(panel->ScrollContent(), QPoint(0, 0)), AWidget->size());
    const int top = panel->ScrollY() - panel->ContentTop(), view = panel->Viewport();
    // The 16 pixels leave a margin beyond the control. With ScrollY 100, ContentTop 0 and a
    // viewport of 300, a control spanning 420 to 449 scrolls to 100 + 49 + 16 = 165, and one
    // starting at 60 scrolls to 100 - 40 - 16 = 44.
    if (r.top() < top) panel->ScrollTo(panel->ScrollY() - (top - r.top()) - 16);
    else if (r.bottom() > top + view) panel->ScrollTo(panel->ScrollY() + (r.bottom() - top - view) + 16);
  }
}

}  // namespace

// Qt calls this for Tab and Backtab, and also when the focused widget is hidden or disabled. The
// order is rebuilt first because both paths below follow the focus chain.
bool TErpPage::focusNextPrevChild(bool ANext) {
  OrderTabsByLayout();
  // A control of the page hidden or disabled while it has the keyboard (a
  // button its own action hides, a list the editor replaces) hands it on
  // inside the page, never out to the menu.
  QWidget* gone = QApplication::focusWidget();
  if (gone && isAncestorOf(gone) && isVisible() && (!gone->isVisible() || !gone->isEnabled())) {
    // The focus chain is a ring through the whole window, so each candidate must prove to be
    // inside this page, and coming back to the start ends the search.
    for (QWidget* w = ANext ? gone->nextInFocusChain() : gone->previousInFocusChain(); w && w != gone;
         w = ANext ? w->nextInFocusChain() : w->previousInFocusChain())
      if (isAncestorOf(w) && w->isVisible() && w->isEnabled() && IsTabStop(w)) {
        w->setFocus(ANext ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
      }
    // Nothing shown yet (an editor about to replace the list): the page holds
    // the keyboard until then, and gives it to its first control unless the
    // editor took it.
    setFocus(Qt::OtherFocusReason);
    // The zero timer fires once control returns to the event loop, after the current action has
    // had its chance to show something. Having the page as context object cancels it if the page
    // is destroyed first.
    QTimer::singleShot(0, this, [this] {
      if (QApplication::focusWidget() == this && isVisible()) FocusFirst();
    });
    return true;
  }
  // The base class may move the focus out of the page, so only a control inside it is scrolled
  // into view.
  const bool moved = QWidget::focusNextPrevChild(ANext);
  if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f)) ScrollIntoView(f, this);
  return moved;
}

void TErpPage::FocusFirst() {
  OrderTabsByLayout();
  const std::vector<QWidget*> stops = TabStops();
  // With no tab stop on the page, the focus stays where it was.
  if (!stops.empty()) stops.front()->setFocus(Qt::TabFocusReason);
}

TUILabel* TErpPage::SectionTitle(QWidget* AParent, const QString& ACaption) {
  return NewLabel(this, AParent, ACaption, 15, true);
}

// ---- toasts ------------------------------------------------------------------

void ToastSuccess(const QString& AMessage) { TUIToastManager::Show(AMessage, TUIToastTone::ttSuccess, 3000); }

void ToastError(const QString& AMessage) {
  LastErrorText = AMessage;
  TUIToastManager::Show(AMessage, TUIToastTone::ttError, 6000);
}

void ToastInfo(const QString& AMessage) { TUIToastManager::Show(AMessage, TUIToastTone::ttInfo, 3500); }

bool RequirePermission(const QString& AAction) {
  // The refusal has already been shown when this returns false, so the caller only has to stop.
  if (TErpSession::Can(AAction)) return true;
  ToastError(QStringLiteral("Só gerente ou administrador pode fazer isto."));
  return false;
}

bool Offered(const QWidget* AControl, const QWidget* APage) {
  // Visibility is relative to the page, so a hidden ancestor of the page does not count against
  // the control. A null control or page means not offered.
  return AControl && APage && AControl->isEnabled() && AControl->isVisibleTo(APage);
}

// ---- dialogs -----------------------------------------------------------------

bool ConfirmDialog(const QString& ATitle, const QString& AMessage, const QString& AActionCaption, bool ADanger,
                   const QString& ACancelCaption) {
  if (ScreenTestMode) return true;
  // Declared before the modal, so it is destroyed after it: the action lambdas hold a raw pointer
  // to this handler.
  auto handler = std::make_unique<TConfirmHandler>();
  // No owner: the modal dims the active window (the main form, or the login window).
  auto modal = std::make_unique<TUIModal>(nullptr);
  modal->SetTitle(ATitle);
  modal->SetMessage_(AMessage);
  modal->SetCardWidth(440);
  TConfirmHandler* h = handler.get();
  modal->AddAction(AActionCaption, ADanger ? QStringLiteral("danger") : QStringLiteral("primary"),
                   [h](TUIModal* m) { h->OkClick(m); });
  modal->AddAction(ACancelCaption, QStringLiteral("secondary"), [h](TUIModal* m) { h->CancelClick(m); });
  // The answer is read on the next line, which relies on ShowModal returning only after the modal
  // has closed.
  modal->ShowModal();
  return handler->Confirmed;
}

void AlertDialog(const QString& ATitle, const QString& AMessage) {
  if (ScreenTestMode) return;
  auto handler = std::make_unique<TConfirmHandler>();
  auto modal = std::make_unique<TUIModal>(nullptr);
  modal->SetTitle(ATitle);
  modal->SetMessage_(AMessage);
  modal->SetCardWidth(460);
  TConfirmHandler* h = handler.get();
  modal->AddAction(QStringLiteral("OK"), QStringLiteral("primary"), [h](TUIModal* m) { h->OkClick(m); });
  modal->ShowModal();
}

bool ConfirmDiscardChanges() {
  return ConfirmDialog(QStringLiteral("Descartar alterações?"),
                       QStringLiteral("O que foi alterado nesta ficha ainda não foi salvo."),
                       QStringLiteral("Descartar"), true);
}

// ---- control factories -------------------------------------------------------

TUILabel* NewLabel(QWidget* AOwner, QWidget* AParent, const QString& ACaption, float AFontSize, bool ABold) {
  auto* l = new TUILabel(Host(AOwner, AParent));
  l->SetCaption(ACaption);
  l->SetFontSize(AFontSize);
  l->SetBold(ABold);
  return l;
}

TUILabel* NewMutedLabel(QWidget* AOwner, QWidget* AParent, const QString& ACaption, float AFontSize) {
  TUILabel* l = NewLabel(AOwner, AParent, ACaption, AFontSize, false);
  l->SetVariant(lvMuted);
  return l;
}

TUIButton* NewButton(QWidget* AOwner, QWidget* AParent, const QString& ACaption, TUIButtonVariant AVariant,
                     TUIButton::TNotify AOnClick, int AWidth) {
  auto* b = new TUIButton(Host(AOwner, AParent));
  b->SetCaption(ACaption);
  b->SetVariant(AVariant);
  b->SetSize(bsSM);
  b->resize(AWidth, 38);
  b->OnClick = std::move(AOnClick);
  return b;
}

TUIButton* NewIconButton(QWidget* AOwner, QWidget* AParent, const QString& ACaption, TUIButtonVariant AVariant,
                         TUIButton::TNotify AOnClick, int AWidth, TNimboIcon AIcon) {
  TUIButton* b = NewButton(AOwner, AParent, ACaption, AVariant, std::move(AOnClick), AWidth);
  b->SetIconSvg(NimboIconSvg(AIcon));
  return b;
}

TUIInput* NewInput(QWidget* AOwner, QWidget* AParent, const QString& ALabelText, TUITextMaskKind AMask) {
  auto* i = new TUIInput(Host(AOwner, AParent));
  i->SetLabelText(ALabelText);
  if (AMask != tmkNone) i->SetTextMask(AMask);
  return i;
}

TUISelect* NewSelect(QWidget* AOwner, QWidget* AParent, const QString& ALabelText, const QStringList& AItems,
                     int AInitialIndex) {
  auto* s = new TUISelect(Host(AOwner, AParent));
  s->SetLabelText(ALabelText);
  s->SetPlaceholder(QStringLiteral("Selecione..."));
  // New items go after any the select already holds, so AInitialIndex counts from the first of
  // those. A negative index leaves the selection untouched.
  QStringList items = s->Items();
  items.append(AItems);
  s->SetItems(items);
  if (AInitialIndex >= 0) s->SetItemIndex(AInitialIndex);
  return s;
}

QWidget* NewPanel(QWidget* AOwner, QWidget* AParent, TUIAlign AAlign, int ASize) {
  // Plain and transparent: the parent's colour shows through.
  auto* p = new QWidget(Host(AOwner, AParent));
  p->setAutoFillBackground(false);
  // ASize is the thickness across the docking edge: a height for top and bottom, a width for left
  // and right. Other alignments ignore it, and zero or less keeps the widget's own size.
  if (ASize > 0) {
    if (AAlign == TUIAlign::alTop || AAlign == TUIAlign::alBottom) p->resize(p->width(), ASize);
    else if (AAlign == TUIAlign::alLeft || AAlign == TUIAlign::alRight) p->resize(ASize, p->height());
  }
  ApplyAlign(p, AAlign);
  return p;
}

int ControlHeight() {
  TUIThemeEngine* e = TUIThemeEngine::Current();
  // Without a theme engine the answer is 0, not a default height.
  return e ? int(std::lround(e->Tokens().Size.FieldBase)) : 0;
}

void FitTitleBeside(TUILabel* ATitle, QWidget* ABox, int AMinWidth) {
  if (!ATitle || !ABox) return;
  const int text = int(std::ceil(MeasureText(ATitle->Caption(), ATitle->LabelFont()))) + 4;
  const int right = ABox->x() + ABox->width();
  // With the title at x 20, text 200 wide and a box from 200 to 600, the box moves to 20 + 200 +
  // 24 = 244 and keeps 356. If the text needs 500 and AMinWidth is 150, the box stops at 450 and
  // the title is cut to 450 - 24 - 20 = 406.
  const int left = std::min(std::max(ABox->x(), ATitle->x() + text + 24), right - AMinWidth);
  if (left != ABox->x()) ABox->setGeometry(left, ABox->y(), right - left, ABox->height());
  ATitle->resize(std::max(0, std::min(text, left - 24 - ATitle->x())), ATitle->height());
}

void SetMoneyColumn(TUIDataTable* ATable, const QString& AColumnId) {
  if (!ATable) return;
  ATable->SetColType(AColumnId, TUIColType::ctCurrency);
  ATable->SetColCurrencySymbol(AColumnId, QStringLiteral("R$ "));
}

void SetMoneyChart(TUIChart* AChart) {
  if (AChart) AChart->OnFormatAccValue = [](TUIChart*, double AValue) { return FormatMoney(Money::FromDouble(AValue)); };
}

// ---- data-table helpers ------------------------------------------------------

namespace {

// The state of a stretched table: which column stretches, the widths the others were given from
// outside, and the widths the last fit wrote. Comparing the last with the current widths tells an
// outside change from the fit's own.
const char* const kStretchProperty = "nimboStretchColumn";
const char* const kStretchDeclared = "nimboStretchDeclared";
const char* const kStretchWritten = "nimboStretchWritten";

// One resize handler for every stretched table; the column id rides on the table.
class TStretcher : public QObject {
 public:
  static TStretcher* Instance() {
    // Created at first use and deleted by a post routine, while the application object is being
    // destroyed.
    static TStretcher* one = [] {
      auto* s = new TStretcher;
      qAddPostRoutine([] { delete Instance(); });
      return s;
    }();
    return one;
  }

  // Works out the declared widths, reserves room for the other visible columns, gives the
  // stretching column the rest and records what it wrote. Starting from declared rather than
  // current widths lets columns squeezed in a narrow table recover when it widens.
  void TableResize(TUIDataTable* ATable) {
    const QString id = ATable->property(kStretchProperty).toString();
    std::vector<TUIColumnDef>& cols = ATable->ColumnsForEdit();
    const int n = int(cols.size());
    // The other columns' widths as declared: a width set since the last fit
    // (by the page or the user; not the figures' floor raising it) is the column's new one.
    QVariantList declared = ATable->property(kStretchDeclared).toList();
    const QVariantList written = ATable->property(kStretchWritten).toList();
    if (declared.size() != n || written.size() != n) declared = QVariantList(n);
    // Without a matching written list, as on the first fit, every current width counts as
    // declared. Later, with 80 written and a FigureWidth of 95, a current width of 95 is the
    // floor's doing and is ignored, while 120 becomes the new declared width.
    for (int i = 0; i < n; ++i)
      if (written.size() != n ||
          (cols[i].Width != written[i].toInt() && cols[i].Width != std::max(written[i].toInt(), cols[i].FigureWidth)))
        declared[i] = cols[i].Width;
    ATable->setProperty(kStretchDeclared, declared);
    int target = -1;
    for (int i = 0; i < n && target < 0; ++i)
      if (cols[i].ID.compare(id, Qt::CaseInsensitive) == 0) target = i;
    // An id that matches no column leaves all widths as they are.
    if (target < 0) return;
    // Never narrower than its title (the room of a sort arrow aside).
    const int least = std::max({100, cols[target].MinWidth, ATable->HeaderFitWidth(cols[target].Header) - 20});
    std::vector<int> width(n, 0), give(n, 0);
    int others = ATable->ShowCheckboxes() ? 36 : 0;
    for (int i = 0; i < n; ++i) {
      // Hidden columns keep their width and take no room from the table.
      if (i == target || !cols[i].Visible) continue;
      width[i] = std::max(declared[i].toInt(), cols[i].FloorWidth());
      // Where the table is narrow the others give up what their title and rows do not need.
      if (cols[i].ColType != TUIColType::ctAction) give[i] = std::max(0, width[i] - ATable->ColumnNeedWidth(i));
      others += width[i];
    }
    // Too narrow for the declared widths: the others take only what they need,
    // the stretching column (names, as a rule) the rest.
    const bool narrow = others + least > ATable->width() - 40;
    // In a table 600 wide, 560 can be shared. Others declared at 200 and 260 with a least of 120
    // make 580, so it is narrow; if they need 150 and 200 they shrink to those, and the stretching
    // column gets 600 - 350 - 40 = 210. Every column gives up all its spare width, not just the 20
    // missing.
    for (int i = 0; i < n; ++i) {
      if (i == target || !cols[i].Visible) continue;
      if (narrow) {
        width[i] -= give[i];
        others -= give[i];
      }
      cols[i].Width = width[i];
    }
    // When even the needed widths do not fit, the least width wins and the columns together exceed
    // the table.
    cols[target].Width = std::max({least, cols[target].FloorWidth(), ATable->width() - others - 40});
    // Recorded before KeepFiguresWhole, so a width that call raises is judged at the next fit by
    // the FigureWidth test above.
    QVariantList now;
    for (const TUIColumnDef& c : cols) now << c.Width;
    ATable->setProperty(kStretchWritten, now);
    ATable->KeepFiguresWhole();
    ATable->update();
  }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    // Also when a column of figures grew to its widest figure.
    if (AEvent->type() == QEvent::Resize || AEvent->type() == TUIDataTable::RefitColumnsEvent())
      if (auto* t = dynamic_cast<TUIDataTable*>(AWatched)) TableResize(t);
    // False lets the table go on to handle the event itself. On a resize its geometry is already
    // the new one when the filter runs.
    return false;
  }
};

}  // namespace

void StretchColumn(TUIDataTable* ATable, const QString& AColumnId) {
  if (!ATable) return;
  // The table's own fitting would fight the stretch on every resize.
  ATable->SetColumnAutoWidth(false);
  ATable->setProperty(kStretchProperty, AColumnId);
  // Removing first keeps a single filter when the table is stretched again, perhaps on another
  // column.
  ATable->removeEventFilter(TStretcher::Instance());
  ATable->installEventFilter(TStretcher::Instance());
  // Fits at once, since no resize may follow on a table already laid out.
  TStretcher::Instance()->TableResize(ATable);
}

int WholeValueWidth(TUIDataTable* ATable, const QString& AWidest) {
  if (!ATable) return 0;
  const QFont font = ATable->TableFont();
  return int(std::ceil(MeasureText(WidestDigitShape(AWidest, font), font))) + 24 + 2;  // the cell's padding, and rounding
}

void KeepColumnWhole(TUIDataTable* ATable, const QString& AColumnId, const QString& AWidest) {
  if (!ATable) return;
  const int need = WholeValueWidth(ATable, AWidest);
  for (TUIColumnDef& c : ATable->ColumnsForEdit())
    if (c.ID.compare(AColumnId, Qt::CaseInsensitive) == 0) {
      // Both values are only raised, so of several calls for one column the widest need wins.
      // MinWidth also holds when this is the stretching column, whose Width each fit overwrites.
      c.MinWidth = std::max(c.MinWidth, need);
      c.Width = std::max(c.Width, need);
    }
  ATable->update();
}

void ClearBadgeMaps(TUIDataTable* ATable) {
  if (!ATable) return;
  for (TUIColumnDef& c : ATable->ColumnsForEdit()) c.BadgeMaps.clear();
  ATable->update();
}

void OpenPage(const QString& APageId) {
  // With no hook, as after the clean-up at exit, the request is dropped silently; OpenRecord
  // behaves alike.
  if (OpenPageHook) OpenPageHook(APageId);
}

void OpenRecord(const QString& APageId, int64_t ARecordId) {
  if (OpenRecordHook) OpenRecordHook(APageId, ARecordId);
}
