/*
 * Common ground for the back office's pages: list pages loaded from SQL in the background, dialogs
 * built control by control, and helpers for tables, badges, labels and export. A list page gathers
 * its columns and filters first. Showing it, activating it again or changing a filter runs Reload,
 * whose worker fetches pages through a cursor and queues them to the main thread, where
 * PageArrived fills the table and then fits the columns. One shared load state tells the current
 * load from superseded ones, and row ids are kept parallel to the table's stored rows. Errors from
 * user actions mostly end as toasts through GuardAction or a similar catch.
 */
#include "Nimbo.Gestao.Base.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QResizeEvent>
#include <QSaveFile>
#include <QThreadPool>
#include <utility>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "Erp.Audit.h"
#include "Erp.Config.h"
#include "Erp.Session.h"
#include "Erp.Db.h"
#include "Erp.Shot.h"
#include "Erp.Format.h"
#include "Erp.Theme.h"
#include "UI.Contrast.h"
#include "UI.DataTable.h"
#include "UI.Modal.h"
#include "UI.Select.h"
#include "UI.Stat.h"
#include "UI.Theme.h"
#include "UI.Toggle.h"
#include "UI.Xlsx.h"

// ---- helpers ------------------------------------------------------------------------

void GuardAction(const std::function<void()>& AAction) {
  // Event handlers run their work through here so that an exception does not travel up into Qt's
  // event loop. Only std::exception and its descendants are caught; anything else passes through.
  try {
    AAction();
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
  }
}

namespace {

// The hook is a child of the widget it watches, so it lives exactly as long as that widget and
// nobody has to delete it.
class TResizeHook : public QObject {
 public:
  TResizeHook(QWidget* AWidget, std::function<void()> AHandler) : QObject(AWidget), FHandler(std::move(AHandler)) {
    AWidget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    // Qt has already stored the new size when the event is delivered, so the handler can read
    // width() and height(), although the widget's own resizeEvent has yet to run.
    if (AEvent->type() == QEvent::Resize && AWatched == parent()) FHandler();
    return false;
  }

 private:
  std::function<void()> FHandler;
};

}  // namespace

// Each call adds another hook and none is ever taken off, so a caller that may come by repeatedly
// has to remember that it hooked, as SetFittedCaption does.
void OnResize(QWidget* AWidget, std::function<void()> AHandler) {
  if (AWidget) new TResizeHook(AWidget, std::move(AHandler));
}

namespace {

// Makes a control deaf to mouse and keyboard without disabling it. The focus policy found at
// construction is what Set(false) gives back, so the filter has to be created while the control
// still has its normal policy.
class TInertFilter : public QObject {
 public:
  explicit TInertFilter(QWidget* AControl) : QObject(AControl), FControl(AControl), FFoco(AControl->focusPolicy()) {
    AControl->installEventFilter(this);
  }
  void Set(bool AOn) {
    FOn = AOn;
    FControl->setFocusPolicy(AOn ? Qt::NoFocus : FFoco);
    // Dropping the policy keeps new focus out but does not take away focus the control already
    // has.
    if (AOn && FControl->hasFocus()) FControl->clearFocus();
  }

 protected:
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (!FOn) return false;
    switch (AEvent->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::InputMethod: return true;
      case QEvent::Wheel:
        // Not the control's: ignored, the wheel goes on to scroll the page it sits on.
        AEvent->ignore();
        return true;
      default: return false;
    }
  }

 private:
  QWidget* FControl;
  Qt::FocusPolicy FFoco;
  bool FOn = false;
};

}  // namespace

// Looks for the filter of an earlier call before making one. A second filter created while the
// control is inert would record NoFocus as the policy to restore, and the control could not be
// focused again.
void SetInert(QWidget* AControl, bool AOn) {
  for (QObject* o : AControl->children())
    if (auto* f = dynamic_cast<TInertFilter*>(o)) return f->Set(AOn);
  (new TInertFilter(AControl))->Set(AOn);
}

// A replaceable function, so the dialog can be swapped for something that answers by itself. An
// empty result means the user cancelled, which ExportClick takes as nothing to do.
std::function<QString(const QString&)> ChooseSaveFile = [](const QString& ADefaultName) {
  return QFileDialog::getSaveFileName(QApplication::activeWindow(), QString(), ADefaultName,
                                      QStringLiteral("Planilha Excel (*.xlsx);;CSV (*.csv)"));
};

namespace {

// Quotes a field only when it holds the separator, a quote or a line break, and doubles the quotes
// inside: 5" tubo;aço becomes "5"" tubo;aço".
QString CsvField(const QString& AText) {
  if (!AText.contains(u';') && !AText.contains(u'"') && !AText.contains(u'\n') && !AText.contains(u'\r'))
    return AText;
  QString t = AText;
  t.replace(u'"', QStringLiteral("\"\""));
  return u'"' + t + u'"';
}

}  // namespace

void ExportTableFile(TUIDataTable* ATable, const QString& AFileName) {
  if (!ATable) return;
  const auto& cols = ATable->Columns();
  std::vector<int> shown;
  for (int i = 0; i < int(cols.size()); ++i)
    if (cols[i].Visible && cols[i].ColType != TUIColType::ctAction) shown.push_back(i);
  if (AFileName.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) {
    QString out;
    QStringList line;
    for (int c : shown) line << CsvField(cols[c].Header);
    out += line.join(u';') + QStringLiteral("\r\n");
    for (int r = 0; r < ATable->MemRowCount(); ++r) {
      line.clear();
      for (int c : shown) line << CsvField(ATable->GetMemCellValue(r, cols[c].DataIndex));
      out += line.join(u';') + QStringLiteral("\r\n");
    }
    // QSaveFile writes to a temporary file and replaces the target in commit, so a failed export
    // leaves an existing file untouched. A failed write also makes commit return false, which is
    // why the result is checked there.
    QSaveFile f(AFileName);
    if (!f.open(QIODevice::WriteOnly)) throw Exception(QStringLiteral("Não foi possível gravar %1.").arg(AFileName));
    // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding; without it
    // accented letters may come out garbled.
    f.write(QByteArray("\xEF\xBB\xBF") + out.toUtf8());
    if (!f.commit()) throw Exception(QStringLiteral("Não foi possível gravar %1.").arg(AFileName));
    return;
  }
  TUIXlsxWorkbook book;
  TUIXlsxSheet* sheet = book.AddSheet(SanitizeSheetName(QFileInfo(AFileName).completeBaseName()));
  int row = sheet->AddRow();
  for (int k = 0; k < int(shown.size()); ++k) sheet->SetCell(row, k, TUIXlsxCell::OfText(cols[shown[k]].Header).Bolded());
  for (int r = 0; r < ATable->MemRowCount(); ++r) {
    row = sheet->AddRow();
    for (int k = 0; k < int(shown.size()); ++k) {
      const TUIColumnDef& col = cols[shown[k]];
      const QString text = ATable->GetMemCellValue(r, col.DataIndex);
      double number = 0;
      // Only right-aligned columns are tried as numbers, so 12,50 becomes the number 12.5 while a
      // left-aligned code such as 00123 stays text with its zeros. Text that does not parse, like
      // the mark for a NaN, is written as text too.
      if (col.Align == TUIColumnAlign::caRight && UITryStrToFloat(text, number, u',', u'.'))
        sheet->SetCell(row, k, TUIXlsxCell::OfNumber(number));
      else
        sheet->SetCell(row, k, TUIXlsxCell::OfText(text));
    }
  }
  book.SaveToFile(AFileName);
}

// Gives an invalid date for a null input, for half-typed text and for days that do not exist, such
// as 31/02/2024. Callers test isValid().
QDate DateOfInput(const TUIInput* AInput) {
  if (!AInput) return {};
  return QDate::fromString(AInput->Value().trimmed(), QStringLiteral("dd/MM/yyyy"));
}

// ---- badge registry ----------------------------------------------------------------------

namespace {

// Remembers which badge tones were asked for, because the table itself keeps finished colours that
// are wrong after a theme change. Entries go away with their table.
class TBadgeRegistry : public QObject {
 public:
  TBadgeRegistry() {
    if (TUIThemeEngine* e = TUIThemeEngine::Current())
      e->AddChangeListener(this, [this](TUIThemeEngine*, TUIThemeMode) { ThemeChanged(); });
  }
  ~TBadgeRegistry() override {
    if (TUIThemeEngine* e = TUIThemeEngine::Current()) e->RemoveChangeListener(this);
  }
  static TBadgeRegistry* Instance() {
    static TBadgeRegistry* one = [] {
      auto* r = new TBadgeRegistry;
      // Runs when the application object is torn down, so the registry leaves the theme engine
      // then instead of during static destruction.
      qAddPostRoutine([] { delete Instance(); });
      return r;
    }();
    return one;
  }

  void Add(const TBadgeEntry& AEntry) {
    TUIDataTable* t = AEntry.Table;
    // One destroyed connection per table is enough, however many badges it has.
    if (!FWatched.contains(t)) {
      FWatched.insert(t);
      connect(t, &QObject::destroyed, this, [this, t] {
        FWatched.remove(t);
        // The table is being destroyed at this point, so t serves as an address to compare and is
        // not dereferenced. The null test covers entries whose guarded pointer has already been
        // cleared.
        std::erase_if(FEntries, [t](const TBadgeEntry& e) { return e.Table.isNull() || e.Table == t; });
      });
    }
    FEntries.push_back(AEntry);
    Apply(AEntry);
  }
  int Count() const { return int(FEntries.size()); }

 private:
  static void Apply(const TBadgeEntry& AEntry) {
    if (!AEntry.Table) return;
    // Column ids compare without regard to case here; the table wants its own spelling.
    QString colId = AEntry.ColId;
    for (const TUIColumnDef& c : AEntry.Table->Columns())
      if (c.ID.compare(AEntry.ColId, Qt::CaseInsensitive) == 0) {
        colId = c.ID;
        break;
      }
    // tnNone registers the value with both colours 0 and stops before the theme tokens are read.
    if (AEntry.Tone == tnNone) {
      AEntry.Table->AddBadgeMap(colId, AEntry.Value, 0, 0);
      return;
    }
    const TUIColorTokens& c = TUIThemeEngine::Current()->Tokens().Color;
    TAlphaColor bg = 0, fg = 0;
    switch (AEntry.Tone) {
      case tnSuccess: bg = c.SuccessSubtle, fg = c.SuccessSubtleFG; break;
      case tnWarning: bg = c.WarningSubtle, fg = c.WarningSubtleFG; break;
      case tnError: bg = c.ErrorSubtle, fg = c.ErrorSubtleFG; break;
      case tnInfo: bg = c.InfoSubtle, fg = c.InfoSubtleFG; break;
      case tnPrimary: bg = c.PrimarySubtle, fg = c.PrimarySubtleFG; break;
      default: bg = c.BGMuted, fg = c.FGMuted; break;
    }
    AEntry.Table->AddBadgeMap(colId, AEntry.Value, bg, EnsureContrast(fg, bg, c.FG, 4.5));
  }
  // Clears all the affected columns first and adds the badges in a second pass. In a single pass,
  // the second badge of a column would wipe the first one just added. Since the clearing takes
  // every badge map of such a column, a badge has to come through RegisterBadge to be there after
  // a theme change.
  void ThemeChanged() {
    for (const TBadgeEntry& e : FEntries) {
      if (!e.Table) continue;
      for (TUIColumnDef& col : e.Table->ColumnsForEdit())
        if (col.ID.compare(e.ColId, Qt::CaseInsensitive) == 0) col.BadgeMaps.clear();
    }
    for (const TBadgeEntry& e : FEntries) Apply(e);
    for (TUIDataTable* t : std::as_const(FWatched)) t->update();
  }

  std::vector<TBadgeEntry> FEntries;
  QSet<TUIDataTable*> FWatched;
};

}  // namespace

void RegisterBadge(TUIDataTable* ATable, const QString& AColId, const QString& AValue, TBadgeTone ATone) {
  if (!ATable) return;
  TBadgeRegistry::Instance()->Add({ATable, AColId, AValue, ATone});
}

int RegisteredBadgeCount() { return TBadgeRegistry::Instance()->Count(); }

// ---- rows ------------------------------------------------------------------------------------

void TErpRows::Append(std::shared_ptr<PgDataSet> APage) {
  // A null page is ignored. Adding a page rewinds the whole set, so whoever is reading must not
  // expect to keep its place across an Append.
  if (!APage) return;
  FCount += APage->RecordCount();
  FPages.push_back(std::move(APage));
  First();
}

// Keeps the rule the readers rely on: FPage stands on a page with a current row, or equals the
// number of pages at the end. An empty page is normal: 200 rows fetched 200 at a time give a full
// page and then one with none. The next page is rewound because it may have been read before.
void TErpRows::SkipEmpty() {
  while (FPage < int(FPages.size()) && FPages[FPage]->Eof()) {
    ++FPage;
    if (FPage < int(FPages.size())) FPages[FPage]->First();
  }
}

void TErpRows::First() {
  FPage = 0;
  if (!FPages.empty()) FPages[0]->First();
  SkipEmpty();
}

void TErpRows::Next() {
  if (Eof()) return;
  FPages[FPage]->Next();
  SkipEmpty();
}

// The first page answers for them all, so appended pages must share the same columns, as the
// fetches of one cursor do. Returns -1 while there are no pages.
int TErpRows::FieldIndex(const QString& AName) const {
  return FPages.empty() ? -1 : FPages.front()->FieldIndex(AName);
}

// Past the last row this answers with nothing, while Fields throws for the same state.
std::optional<PgField> TErpRows::FindField(const QString& AName) const {
  if (Eof()) return std::nullopt;
  return FPages[FPage]->FindField(AName);
}

PgField TErpRows::Fields(int ACol) const {
  if (Eof()) throw EDbEngine(QStringLiteral("Fim dos registros."));
  return FPages[FPage]->Fields(ACol);
}

const QString& GridNotANumberText() {
  static const QString s = QStringLiteral("inválido");
  return s;
}

// ---- grid page ---------------------------------------------------------------------------------

int TErpGridPage::FirstPageRows = 200;
// Size of every fetch after the first one. The small first page puts rows on screen early, the
// larger ones save round trips. Reload copies both values, so a change counts from the next load.
int TErpGridPage::PageRows = 5000;

// The text a cell shows, which is also what the table's search and export work on. Null gives an
// empty cell, and the NaN test comes before any conversion to Money. Money is rounded half away
// from zero with no thousands separator: 1234.565 becomes 1234,57. A progress of 62.5 becomes 63.
// Kinds without a case show the field's own text.
QString GridCellText(TGridKind AKind, const PgField& AField) {
  if (AField.IsNull()) return {};
  // A NaN written before the columns refused it: the rest of the list still
  // shows, and the row can be put right (a stock by the inventory count).
  if (AField.IsNotANumber()) return GridNotANumberText();
  switch (AKind) {
    case gkMoney:
      return AField.AsMoney().Round(2, Money::Rounding::HalfAwayFromZero).ToString(2).replace(u'.', u',');
    case gkQty: return FormatQty(AField.AsMoney());
    case gkDec: return FormatDecimals(AField.AsMoney(), 2);
    case gkDate: return FormatDateBr(AField.AsDate());
    case gkDateTime: return FormatDateTimeBr(AField.AsDateTime());
    case gkProgress: return AField.AsMoney().Round(0, Money::Rounding::HalfAwayFromZero).ToString(0);
    case gkPhone: return FormatPhone(AField.AsString());
    default: return AField.AsString();
  }
}

// One load: the worker's cancel flag and what it hands back.
struct TErpGridPage::TLoadState {
  // The one member both threads touch: the main thread sets it and the worker reads it between
  // fetches. Rows and First belong to the main thread.
  std::atomic<bool> Cancelled{false};
  TErpRows Rows;
  bool First = true;
};

namespace {
// Where a header filter stands in the row of filters.
const char* const kFilterOrder = "nimboFilterOrder";
}  // namespace

// Builds the frame and queries nothing. The first load waits for showEvent, by which time the
// columns and filters have been added.
TErpGridPage::TErpGridPage(QWidget* AOwner, const QString& ATitle) : TErpPage(AOwner) {
  FHeader = NewPanel(this, this, TUIAlign::alNone, 0);
  FHeader->setGeometry(0, 0, width(), 84);
  FTitle = NewLabel(this, FHeader, ATitle, 20, true);
  FTitle->setGeometry(24, 18, 700, 30);
  FSubtitle = NewMutedLabel(this, FHeader, QString(), 13);
  FSubtitle->setGeometry(24, 50, 900, 20);
  FCount = NewMutedLabel(this, FHeader, QString(), 13);
  FCount->SetAutoSize(false);
  FCount->SetTextAlign(TUITextAlign::taRight);
  FCount->setGeometry(width() - 324, 26, 300, 20);

  FTable = new TUIDataTable(this);
  FTable->setAccessibleName(ATitle);
  FTable->SetDensity(TUITableDensity::tdCompact);
  FTable->SetShowStripes(true);
  FTable->SetSelectionMode(TUITableSelMode::tsmSingle);
  FTable->SetEmptyStateText(QStringLiteral("Nada por aqui com esses filtros"));
  FTable->OnActionClick = [this](QObject*, int ARow, int AAction) {
    // An id of 0 stands for a row without a record, and clicks on it do nothing.
    const int64_t id = RowIdAt(ARow);
    if (id == 0) return;
    try {
      OnAction(id, AAction);
    } catch (const std::exception& e) {
      ToastError(UserErrorText(e));
    }
  };
  // A column of figures that grew to its widest one takes its room from the others at once.
  FTable->installEventFilter(this);
  // Comes last because LayoutHeader goes on to LayoutBody, which places FTable.
  LayoutHeader();
}

TErpGridPage::~TErpGridPage() {
  // The worker shares ownership of the state and may outlive the page. The flag makes it stop
  // before its next fetch.
  if (FLoad) FLoad->Cancelled = true;
}

void TErpGridPage::ApplyTheme() {
  TErpPage::ApplyTheme();
  LayoutHeader();
}

void TErpGridPage::Activated() {
  // Before the first showing this does nothing, since showEvent will load anyway and the query
  // would run twice.
  if (FLoaded) GuardAction([this] { Reload(); });
}

void TErpGridPage::showEvent(QShowEvent* AEvent) {
  TErpPage::showEvent(AEvent);
  if (!FLoaded) {
    // Set before the load, so it means that a first load was attempted, not that rows arrived.
    // After a failure, showing the page again does not retry; activating it or changing a filter
    // does.
    FLoaded = true;
    GuardAction([this] { Reload(); });
  }
}

void TErpGridPage::resizeEvent(QResizeEvent* AEvent) {
  TErpPage::resizeEvent(AEvent);
  // The header comes first: it sets the table's new width, which FitColumns then divides.
  LayoutHeader();
  FitColumns();
}

bool TErpGridPage::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FTable && AEvent->type() == TUIDataTable::RefitColumnsEvent()) FitColumns();
  return TErpPage::eventFilter(AWatched, AEvent);
}

void TErpGridPage::SetSubtitle(const QString& AText) { FSubtitle->SetCaption(AText); }

// The id is both the column's id and the name of the query field that fills it. A width of 0 marks
// a flexible column, entered at 300 until FitColumns shares out the room. FCols[i] has to describe
// table column i, so AddActions belongs after the last AddCol.
void TErpGridPage::AddCol(const QString& AId, const QString& AHeader, int AWidth, TGridKind AKind) {
  const bool right = AKind == gkMoney || AKind == gkQty || AKind == gkDec || AKind == gkInt;
  FTable->AddColumn(AId, AHeader, AId, AWidth == 0 ? 300 : AWidth, true,
                    right ? TUIColumnAlign::caRight : TUIColumnAlign::caLeft);
  if (AKind == gkMoney) SetMoneyColumn(FTable, AId);
  if (AKind == gkBadge) FTable->SetColType(AId, TUIColType::ctBadge);
  if (AKind == gkProgress) FTable->SetColType(AId, TUIColType::ctProgress, 100);
  // A declared width is at least as wide as the table made the column for its header.
  FCols.push_back({AId, AKind, AWidth == 0 ? 300 : FTable->Columns().back().Width, AWidth == 0});
}

// Applies to the column of the latest AddCol. The widened size is copied back to FCols, since
// FitColumns works from there and would otherwise shrink the column again.
void TErpGridPage::KeepLastColWhole(const QString& AWidest) {
  if (FCols.empty()) return;
  KeepColumnWhole(FTable, FCols.back().Id, AWidest);
  FCols.back().Width = std::max(FCols.back().Width, FTable->Columns()[FCols.size() - 1].Width);
}

void TErpGridPage::AddActions(const QList<TNimboIcon>& AIcons, const QStringList& AHints) {
  const int n = int(AIcons.size());
  // Three icons give 2 * 28 + 56 = 112 pixels. The column has no entry in FCols; FitColumns
  // recognises it by its id and sets its width aside.
  FTable->AddColumn(QStringLiteral("_acoes"), QString(), QStringLiteral("_acoes"), (n - 1) * 28 + 56, false);
  FTable->SetColType(QStringLiteral("_acoes"), TUIColType::ctAction);
  const TUIColorTokens& c = TUIThemeEngine::Current()->Tokens().Color;
  TUIColumnDef& col = FTable->ColumnsForEdit().back();
  for (int i = 0; i < n; ++i) {
    const QString hint = i < AHints.size() ? AHints[i] : QString();
    // An empty hint leaves a blank picture in the slot instead of skipping it, so the icons after
    // it keep the index that OnAction receives.
    if (hint.isEmpty())
      col.Actions.push_back({QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\"/>"),
                             QString(), 0});
    else
      col.Actions.push_back({NimboIconSvg(AIcons[i]), hint,
                             AIcons[i] == niTrash || AIcons[i] == niClose ? c.Error : c.Primary});
  }
  // A page with row actions opens a row (a double click, Enter, a screen
  // reader's default action); a list without them opens nothing.
  FTable->SetOnRowDblClick([this](QObject*, int ARow) {
    const int64_t id = RowIdAt(ARow);
    if (id == 0) return;
    try {
      OnOpen(id);
    } catch (const std::exception& e) {
      ToastError(UserErrorText(e));
    }
  });
}

void TErpGridPage::AddBadge(const QString& AColId, const QString& AValue, const QString& AToneName) {
  // Names are matched exactly, and an unknown one falls back to the muted tone.
  TBadgeTone tone = tnMuted;
  if (AToneName == QLatin1String("success")) tone = tnSuccess;
  else if (AToneName == QLatin1String("warning")) tone = tnWarning;
  else if (AToneName == QLatin1String("error")) tone = tnError;
  else if (AToneName == QLatin1String("info")) tone = tnInfo;
  else if (AToneName == QLatin1String("primary")) tone = tnPrimary;
  RegisterBadge(FTable, AColId, AValue, tone);
}

TUISelect* TErpGridPage::AddSelectFilter(const QString& ALabel, const QStringList& AItems, int AWidth) {
  TUISelect* s = NewSelect(this, FHeader, ALabel, AItems, AItems.isEmpty() ? -1 : 0);
  s->setGeometry(FFilterLeft, 84, AWidth, ControlHeight());
  // FFilterLeft grows with every filter, so its value at this moment works as a sort key: 24 for
  // the first, 236 for the next after one 200 wide. The real position is worked out in
  // LayoutHeader.
  s->setProperty(kFilterOrder, FFilterLeft);
  s->OnChange = [this](QObject*) { FilterChanged(); };
  FFilterLeft += AWidth + 12;
  LayoutHeader();
  return s;
}

TUIInput* TErpGridPage::AddDateFilter(const QString& ALabel, const QDate& ADate) {
  TUIInput* i = NewInput(this, FHeader, ALabel, tmkDate);
  i->SetReserveHintSpace(false);
  i->SetSuffixIcon(NimboIconSvg(niCalendar));
  // The value goes in before OnChange is attached, so the starting date does not count as a change
  // by the user.
  i->SetValue(FormatDateBr(ADate));
  i->setGeometry(FFilterLeft, 84, 168, ControlHeight());
  i->setProperty(kFilterOrder, FFilterLeft);
  i->OnChange = [this](TUIInput* s) {
    const QString t = s->Value().trimmed();
    // Reloads for an empty field or a complete date. While someone is still typing 12/0 the list
    // stays as it is.
    if (t.isEmpty() || DateOfInput(s).isValid()) FilterChanged();
  };
  FFilterLeft += 180;
  LayoutHeader();
  return i;
}

TUIToggle* TErpGridPage::AddToggleFilter(const QString& ACaption, int AWidth) {
  auto* t = new TUIToggle(FHeader);
  t->SetCaption(ACaption);
  t->setGeometry(FFilterLeft, 84, AWidth, 32);
  t->setProperty(kFilterOrder, FFilterLeft);
  t->OnChange = [this](TUIToggle*) { FilterChanged(); };
  FFilterLeft += AWidth + 12;
  LayoutHeader();
  return t;
}

void TErpGridPage::AddSearch(int AWidth) {
  FSearch = NewInput(this, FHeader, QStringLiteral("Buscar"));
  FSearch->SetReserveHintSpace(false);
  FSearch->SetPrefixIcon(NimboIconSvg(niSearch));
  FSearch->setGeometry(FFilterLeft, 84, AWidth, ControlHeight());
  FSearch->setProperty(kFilterOrder, FFilterLeft);
  // Searching filters the rows already in the table and runs no query, unlike the other filters.
  FSearch->OnChange = [this](TUIInput* s) {
    FTable->SetFilterText(s->Value());
    UpdateCount();
  };
  FFilterLeft += AWidth + 12;
  LayoutHeader();
}

QWidget* TErpGridPage::AddAction(const QString& ACaption, TUIButtonVariant AVariant, TUIButton::TNotify AOnClick,
                                 TNimboIcon AIcon, int AWidth) {
  TUIButton* b = NewIconButton(this, FHeader, ACaption, AVariant, std::move(AOnClick), AWidth, AIcon);
  // The property holds the distance from the header's right edge to the button's left edge, so the
  // button can follow a resize. Starting at 24, a button 120 wide gets 144 and the next one begins
  // at 152: buttons pile up from right to left.
  b->setProperty("nimboRight", FActionRight + AWidth);
  b->setGeometry(FHeader->width() - FActionRight - AWidth, 84, AWidth, 38);
  FActionRight += AWidth + 8;
  LayoutHeader();
  return b;
}

TUIStat* TErpGridPage::AddStat(const QString& ALabel, TUISemanticTone ATone, TNimboIcon AIcon,
                               TUINumberFormatKind AFormat) {
  // The panel is made with the first card, so pages without cards give it no room in LayoutBody.
  if (!FStatPanel) FStatPanel = NewPanel(this, this, TUIAlign::alNone, 0);
  auto* s = new TUIStat(FStatPanel);
  s->SetCardLabel(ALabel);
  s->SetTone(ATone);
  s->SetIconSvg(NimboIconSvg(AIcon));
  s->SetValueFormat(AFormat);
  // A longer figure may take the cards onto another row.
  s->OnValueChange = [this](TUIStat*) { LayoutBody(); };
  FStats.push_back(s);
  LayoutBody();
  return s;
}

void TErpGridPage::SetBodyPanel(QWidget* APanel, int AHeight) {
  // The parent is not changed here and LayoutBody places the panel in page coordinates, so it must
  // already be a child of the page.
  FBodyPanel = APanel;
  FBodyPanelHeight = AHeight;
  LayoutBody();
}

void TErpGridPage::LayoutStats() { LayoutBody(); }

// Recomputes every position from the current width, so it can be called at any time and as often
// as needed. It ends in LayoutBody because a header of another height moves everything below it.
void TErpGridPage::LayoutHeader() {
  const int h = ControlHeight();
  const int W = width();
  // The filters flow left to right and take another row where the page ends;
  // the action buttons stay right of the last filter when they fit there,
  // else they get a row of their own below.
  std::vector<QWidget*> filters;
  for (QWidget* c : FHeader->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (c->property(kFilterOrder).isValid()) filters.push_back(c);
  // The order of a widget's children changes with raise() and lower(), so the stored key decides
  // instead.
  std::sort(filters.begin(), filters.end(), [](QWidget* A, QWidget* B) {
    return A->property(kFilterOrder).toInt() < B->property(kFilterOrder).toInt();
  });
  int x = 24, y = 84;
  for (QWidget* c : filters) {
    // With a width of 800 the row ends at 776: a filter 200 wide that would start at 600 moves
    // down. The x > 24 test keeps a filter wider than the page on its own row instead of leaving
    // an empty one above it.
    if (x > 24 && x + c->width() > W - 24) {
      x = 24;
      y += h + 12;
    }
    const int ch = dynamic_cast<TUIToggle*>(c) ? 32 : h;
    c->setGeometry(x, y + (h - ch) / 2, c->width(), ch);
    x += c->width() + 12;
  }
  const int actions = FActionRight - 24;  // their widths and the gaps between them
  // Both x and actions include a trailing gap, which the 12 makes up for. With W = 1000 and
  // buttons of 120 and 100, actions is 236 and the leftmost button starts at 748. They stay on the
  // row up to x = 752, where the last filter ends at 740, leaving 8 pixels between them.
  const bool actionsBelow = actions > 0 && !filters.empty() && x + actions > W - 24 + 12;
  const int actionsTop = actionsBelow ? y + h + 12 : y + (h - 38) / 2;
  // Whatever else sits directly in the header is lined up here. A button without the nimboRight
  // property keeps its own x.
  for (QWidget* c : FHeader->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (c == FTitle || c == FSubtitle || c == FCount || c->property(kFilterOrder).isValid()) continue;
    if (dynamic_cast<TUIButton*>(c)) {
      const QVariant r = c->property("nimboRight");
      c->setGeometry(r.isValid() ? W - r.toInt() : c->x(), actionsTop, c->width(), 38);
    } else if (dynamic_cast<TUIToggle*>(c)) {
      c->setGeometry(c->x(), (h - 32) / 2 + 84, c->width(), 32);
    } else {
      c->setGeometry(c->x(), 84, c->width(), h);
    }
  }
  // The count takes the title row's room right of the title, never over it.
  FCount->setGeometry(W - 324, 26, 300, 20);
  FitTitleBeside(FTitle, FCount, 120);
  // Both counters still at their starting 24 means no filter and no action was added, and the
  // header is just the title rows.
  const bool bare = FFilterLeft == 24 && FActionRight == 24;
  FHeader->setGeometry(0, 0, W, bare ? 84 : (actionsBelow ? actionsTop + 38 + 16 : y + h + 16));
  LayoutBody();
}

// Stacks the cards, the extra panel and the table below the header; the table takes what is left.
// The max calls keep sizes from going negative on a very small page.
void TErpGridPage::LayoutBody() {
  int top = FHeader->height();
  if (FStatPanel) {
    const int h = LayoutStatCards(FStats, QRect(24, 0, std::max(0, width() - 48), 112), 16) + 16;
    FStatPanel->setGeometry(0, top, width(), h);
    top += h;
  }
  if (FBodyPanel) {
    FBodyPanel->setGeometry(0, top, width(), FBodyPanelHeight);
    top += FBodyPanelHeight;
  }
  FTable->setGeometry(24, top, std::max(0, width() - 48), std::max(0, height() - top - 24));
}

// Shares the table's width among the columns in one of three ways: flexible columns take the free
// room; if that leaves them under 120 each, every column gives up what it can spare; without
// flexible columns all are scaled together. It runs after resizes, after a finished load and when
// the table asks for it.
void TErpGridPage::FitColumns() {
  if (!FTable || FCols.empty() || FTable->width() <= 0) return;
  // A is the width left for columns once the table's own margin, larger with checkboxes, is taken
  // off.
  const int A = FTable->width() - (FTable->ShowCheckboxes() ? 50 : 14);
  int K = 0;
  for (const TUIColumnDef& c : FTable->Columns())
    if (c.ID == QLatin1String("_acoes")) K += c.Width;
  std::vector<TUIColumnDef>& cols = FTable->ColumnsForEdit();
  // A column the user hid (or hidden by default) takes no room.
  const auto shown = [&](int i) { return i >= int(cols.size()) || cols[size_t(i)].Visible; };
  // A column of figures is never declared narrower than its widest one.
  const auto declared = [&](int i) {
    return i < int(cols.size()) ? std::max(FCols[size_t(i)].Width, cols[size_t(i)].FigureWidth) : FCols[size_t(i)].Width;
  };
  // D is the sum of all declared widths, X that of the fixed columns alone, F the number of
  // flexible ones. Hidden columns count in none of them.
  int D = 0, F = 0, X = 0;
  for (int i = 0; i < int(FCols.size()); ++i) {
    const TGridCol& c = FCols[size_t(i)];
    if (!shown(i)) continue;
    D += declared(i);
    if (c.Flex) ++F;
    else X += declared(i);
  }
  // The integer division makes this true from 120 pixels per flexible column upwards. With A =
  // 1000, K = 84, X = 400 and two of them, 516 / 2 = 258 passes.
  if (F > 0 && (A - K - X) / F > 119) {
    // The flexible columns share the free width by what their rows on screen
    // need: a long description next to short names gets the room they leave.
    const int free = A - K - X;
    const int n = std::min(int(FCols.size()), int(cols.size()));
    std::vector<int> need(size_t(n), 0);
    int needed = 0;
    for (int i = 0; i < n; ++i)
      if (FCols[size_t(i)].Flex && shown(i)) needed += need[size_t(i)] = std::max(120, FTable->ColumnFitWidth(i));
    int sum = 0, first = -1;
    for (int i = 0; i < n; ++i) {
      if (!FCols[size_t(i)].Flex) {
        cols[i].Width = declared(i);
        continue;
      }
      if (!shown(i)) continue;
      // Short of room, each keeps 120 and the rest goes by what each needs beyond that.
      const int w = needed <= free ? need[size_t(i)] + (free - needed) / F
                                   : 120 + int(qint64(free - 120 * F) * (need[size_t(i)] - 120) /
                                               std::max(1, needed - 120 * F));
      // With 516 free and needs of 400 and 200, the 276 beyond the two minimums are split 280 to
      // 80: 120 + 214 = 334 and 120 + 61 = 181. The missing pixel then makes the first 335. With
      // needs of 300 and 120 there are 96 to spare, 48 for each. A floor width may push the sum
      // past the free room, and then nothing is added.
      cols[i].Width = std::max(w, cols[i].FloorWidth());
      sum += cols[i].Width;
      if (first < 0) first = i;
    }
    // The rounding's few pixels go to the first flexible column.
    if (first >= 0 && sum < free) cols[first].Width += free - sum;
    FTable->update();
    return;
  }
  if (F > 0) {
    // Too narrow for the flexible columns: every column gives up what its
    // header and the rows on screen do not need, in proportion; past that the
    // table scrolls sideways rather than cut headers and amounts.
    const int n = std::min(int(FCols.size()), int(cols.size()));
    std::vector<int> base(n), need(n);
    int total = 0, needed = 0;
    for (int i = 0; i < n; ++i) {
      if (!shown(i)) continue;
      // A column of identifiers or figures never goes below what keeps them whole.
      base[i] = std::max(FCols[i].Flex ? 120 : declared(i), cols[i].FloorWidth());
      // Kept between the floor and the base, so the column's slack, base minus need, is never
      // negative.
      need[i] = std::max(cols[i].FloorWidth(), std::min(base[i], FTable->ColumnNeedWidth(i)));
      total += base[i];
      needed += need[i];
    }
    // over is how much the base widths exceed the room, slack how much the columns can give up in
    // total.
    const int over = total - (A - K), slack = total - needed;
    int sum = 0;
    for (int i = 0; i < n; ++i) {
      if (!shown(i)) continue;
      // With over 100 and slack 200, a column of base 300 and need 200 gives up half of its 100
      // and gets 250. Once over reaches slack, all are at their need.
      cols[i].Width = over >= slack ? need[i] : base[i] - int(qint64(base[i] - need[i]) * over / std::max(1, slack));
      sum += cols[i].Width;
    }
    // The rounding's few pixels go to the first flexible column.
    if (over < slack)
      for (int i = 0; i < n; ++i)
        if (FCols[i].Flex && shown(i)) {
          cols[i].Width += (A - K) - sum;
          break;
        }
    FTable->update();
    return;
  }
  // Scales while at least 70% of the declared total is available. For D = 1000, a room of 700
  // still scales; at 690 the widths stay as they were and the table scrolls.
  if (D > 0 && (A - K) * 10 >= D * 7) {
    int last = -1, sum = 0;
    for (int i = 0; i < int(cols.size()); ++i) {
      if (cols[i].ID == QLatin1String("_acoes") || !cols[i].Visible) continue;
      const int want = i < int(FCols.size()) ? declared(i) : 0;
      cols[i].Width = std::max(cols[i].FloorWidth(), want * (A - K) / D);
      sum += cols[i].Width;
      last = i;
    }
    // The last visible column absorbs the rounding: three columns of 300 in a room of 1000 become
    // 333, 333 and 334.
    if (last >= 0) cols[last].Width += (A - K) - sum;
    FTable->update();
  }
}

int64_t TErpGridPage::RowIdAt(int AStoredRow) const {
  // FRowIds runs parallel to the stored rows. 0 means out of range, or a query without an id
  // field.
  return AStoredRow >= 0 && AStoredRow < FRowIds.size() ? FRowIds[AStoredRow] : 0;
}

QDate TErpGridPage::DateFilterValue(const TUIInput* AInput, const QDate& ADefault) const {
  const QDate d = DateOfInput(AInput);
  return d.isValid() ? d : ADefault;
}

void TErpGridPage::FilterChanged() {
  // Filters set while the page is being built trigger nothing; the first load reads their values.
  if (FLoaded) GuardAction([this] { Reload(); });
}

void TErpGridPage::UpdateCount() {
  // Counts the rows received so far, so the figure grows while later pages arrive.
  const int n = FLoadedRows;
  FCount->SetCaption(n == 0 ? QString() : n == 1 ? QStringLiteral("1 registro") : QStringLiteral("%1 registros").arg(n));
}

void TErpGridPage::ExportClick() {
  try {
    // The page title is the suggested name. Cancelling leaves without a message.
    const QString file = ChooseSaveFile ? ChooseSaveFile(FTitle->Caption() + QStringLiteral(".xlsx")) : QString();
    if (file.isEmpty()) return;
    ExportTableFile(FTable, file);
    ToastSuccess(QStringLiteral("Exportado para ") + QFileInfo(file).fileName());
  } catch (const std::exception& e) {
    ToastError(UserErrorText(e));
  }
}

// Starts a new load and returns at once; rows arrive later through PageArrived. The SQL and
// parameters are gathered first, on the main thread, because they read the filter controls. If
// that throws, a load already running goes on undisturbed.
void TErpGridPage::Reload() {
  QString sql;
  BuildSql(sql);
  const QVariantList params = Params();
  // Pages of the old load still waiting in the event queue are dropped by this flag, so they
  // cannot mix with the new rows.
  if (FLoad) FLoad->Cancelled = true;
  auto state = std::make_shared<TLoadState>();
  FLoad = state;
  FLoadRunning = true;
  QPointer<TErpGridPage> self(this);
  const int first = FirstPageRows, rest = PageRows;
  // Hands a page to the main thread; dropped when the page or the load is gone.
  auto post = [self, state](std::function<void(TErpGridPage*)> AFn) {
    QMetaObject::invokeMethod(
        qApp,
        [self, state, AFn] {
          if (self && !state->Cancelled) AFn(self.data());
        },
        Qt::QueuedConnection);
  };
  QThreadPool::globalInstance()->start([sql, params, state, post, first, rest] {
    try {
      TErpDbLease conn;
      conn->StartTransaction();
      // PostgreSQL keeps such a cursor only inside a transaction, and all its fetches see the same
      // snapshot: rows changed meanwhile cannot appear twice or go missing between pages.
      conn->Exec(QStringLiteral("declare nimbo_grid no scroll cursor for ") + sql, params);
      int size = first;
      for (;;) {
        // Looked at before each fetch; a fetch already under way is not interrupted.
        if (state->Cancelled) break;
        std::shared_ptr<PgDataSet> page = conn->Open(QStringLiteral("fetch %1 from nimbo_grid").arg(size));
        // A page shorter than requested is the last. 5300 rows take fetches of 200, 5000 and 100,
        // while exactly 200 rows need a second, empty fetch to find the end.
        const bool last = page->RecordCount() < size;
        post([state, page, last](TErpGridPage* p) { p->PageArrived(state, page, last); });
        if (last) break;
        size = rest;
      }
      // Nothing was written, so a rollback is enough to end the transaction, and the cursor goes
      // with it.
      conn->Rollback();
    } catch (const std::exception& e) {
      const QString msg = UserErrorText(e);
      post([state, msg](TErpGridPage* p) { p->LoadFailed(state, msg); });
    }
  });
}

void TErpGridPage::PageArrived(const std::shared_ptr<TLoadState>& AState, std::shared_ptr<PgDataSet> APage,
                               bool ALast) {
  // Lets through only pages of the current load. It also drops the remaining pages of a load that
  // failed below, since FLoad is empty then.
  if (AState != FLoad) return;
  try {
    FTable->BeginRowUpdate();
    try {
      if (AState->First) {
        // The previous rows stay until the new ones are there.
        FTable->ClearMemRows();
        FRowIds.clear();
        FLoadedRows = 0;
        AState->First = false;
      }
      const int idCol = APage->FieldIndex(QStringLiteral("id"));
      std::vector<int> map;
      // Fields are matched by name, so the query may return them in any order. A column without a
      // field maps to -1 and its cells stay empty.
      for (const TGridCol& c : FCols) map.push_back(APage->FieldIndex(c.Id));
      const int cols = FTable->ColumnCount();
      for (APage->First(); !APage->Eof(); APage->Next()) {
        QStringList cells;
        cells.reserve(cols);
        // Every row gets a cell for every table column, the action column included, though that
        // one has no field.
        for (int i = 0; i < cols; ++i) cells.append(QString());
        for (int i = 0; i < int(FCols.size()) && i < cols; ++i)
          if (map[i] >= 0) cells[i] = GridCellText(FCols[i].Kind, APage->Fields(map[i]));
        FTable->AddMemRow(cells);
        // Appended together with the row: RowIdAt depends on both lists having the same length and
        // order.
        FRowIds.append(idCol >= 0 ? APage->Fields(idCol).AsLargeInt() : 0);
      }
      FLoadedRows += APage->RecordCount();
    } catch (...) {
      // The update has to be closed on failure too, before the error goes on to the outer catch.
      FTable->EndRowUpdate();
      throw;
    }
    FTable->EndRowUpdate();
    AState->Rows.Append(APage);
    UpdateCount();
    if (!ALast) return;
    // Cleared before AfterLoad so that the page already counts as loaded there. AfterLoad gets the
    // rows of all pages, rewound to the first.
    FLoadRunning = false;
    ++FLoadCount;
    FitColumns();
    AState->Rows.First();
    AfterLoad(AState->Rows);
    FLoad.reset();
  } catch (const std::exception& e) {
    FLoadRunning = false;
    FLoad.reset();
    ToastError(UserErrorText(e));
  }
}

// If the query fails before its first page, the previous rows are still on screen, since they are
// cleared only when a page arrives. FLoadCount goes up here as well.
void TErpGridPage::LoadFailed(const std::shared_ptr<TLoadState>& AState, const QString& AMessage) {
  if (AState != FLoad) return;
  FLoad.reset();
  FLoadRunning = false;
  ++FLoadCount;
  ToastError(AMessage);
}

// Pages come in through the event queue of this same thread, so waiting has to process events;
// merely sleeping would block the load it waits for. Returns true when no load is running, also
// after a failed one, and false on timeout, with the load still going.
bool TErpGridPage::WaitLoaded(int ATimeoutMs) {
  QDeadlineTimer deadline(ATimeoutMs);
  while (FLoadRunning && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (FLoadRunning) QThread::msleep(1);
  }
  return !FLoadRunning;
}

// ---- dialog form builder -------------------------------------------------------------------

std::function<void(TUIModal*)> TErpDialog::OnShowing;

// The panel has no parent and belongs to this object, not to the modal that shows it. Controls are
// stacked on it from FTop downwards, before Execute.
TErpDialog::TErpDialog(const QString& ATitle, const QString& AMessage, int AWidth)
    : FPanel(new QWidget), FTitle(ATitle), FMessage(AMessage), FWidth(AWidth) {
  FPanel->setAutoFillBackground(true);
  QPalette pal = FPanel->palette();
  pal.setColor(QPalette::Window, AlphaToColor(TUIThemeEngine::Current()->Tokens().Color.BG));
  FPanel->setPalette(pal);
  FPanel->resize(AWidth - 48, FTop);
}

TErpDialog::~TErpDialog() { delete FPanel; }

void TErpDialog::Stack(QWidget* AControl, int AHeight, int AGap) {
  AControl->setParent(FPanel);
  AControl->setGeometry(0, FTop, FPanel->width(), AHeight);
  // FTop is the place of the next control and at the same time the panel's height, so the panel
  // grows with its content.
  FTop += AHeight + AGap;
  FPanel->resize(FPanel->width(), FTop);
}

TUIInput* TErpDialog::AddInput(const QString& ACaption, TUITextMaskKind AMask, const QString& AValue) {
  TUIInput* i = NewInput(FPanel, FPanel, ACaption, AMask);
  Stack(i, i->height(), 4);
  i->SetValue(AValue);
  return i;
}

TUISelect* TErpDialog::AddSelect(const QString& ACaption, const QStringList& AItems, int AIndex) {
  TUISelect* s = NewSelect(FPanel, FPanel, ACaption, AItems, AIndex);
  Stack(s, ControlHeight(), 24);
  return s;
}

// Reads the whole list at once. The query must give the id in its first column and the text in its
// second.
TUISelect* TErpDialog::AddLookup(const QString& ACaption, const QString& ASql) {
  std::unique_ptr<PgDataSet> ds = DbOpen(ASql);
  QStringList items;
  QList<int64_t> ids;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    items << ds->Fields(1).AsString();
    ids << ds->Fields(0).AsLargeInt();
  }
  TUISelect* s = NewSelect(FPanel, FPanel, ACaption, items, -1);
  s->SetSearchable(true);
  Stack(s, ControlHeight(), 24);
  // The ids stand in the order of the items, which is how LookupId gets from an item index to a
  // record.
  FLookups.insert(s, ids);
  return s;
}

// This kind gets its items through BindLookup and has no entry in FLookups; LookupId asks the
// control itself for the key.
TUISelect* TErpDialog::AddLookup(const QString& ACaption, const TErpLookup& ALookup) {
  TUISelect* s = NewSelect(FPanel, FPanel, ACaption, {}, -1);
  BindLookup(s, ALookup);
  Stack(s, ControlHeight(), 24);
  return s;
}

TUIToggle* TErpDialog::AddToggle(const QString& ACaption, bool AOn) {
  auto* t = new TUIToggle(FPanel);
  t->SetCaption(ACaption);
  Stack(t, 32, 16);
  t->SetChecked(AOn);
  return t;
}

// Covers both kinds of lookup. 0 means nothing chosen, or a select that did not come from
// AddLookup.
int64_t TErpDialog::LookupId(TUISelect* ASelect) const {
  if (ASelect && ASelect->SearchesAsTyped()) return ASelect->ChosenKey();
  auto it = FLookups.constFind(ASelect);
  if (it == FLookups.constEnd() || !ASelect) return 0;
  const int i = ASelect->ItemIndex();
  return i >= 0 && i < it->size() ? (*it)[i] : 0;
}

// Blocks until the modal closes and returns true only if the confirm button passed validation.
// When OnValidate returns false or throws, the dialog stays open with what was typed.
bool TErpDialog::Execute(const QString& AConfirmCaption, bool ADanger) {
  FOk = false;
  auto modal = std::make_unique<TUIModal>(nullptr);
  modal->SetTitle(FTitle);
  modal->SetMessage_(FMessage);
  modal->SetCardWidth(FWidth);
  modal->SetMaxCardHeight(760);
  modal->SetContentControl(FPanel);
  modal->AddAction(AConfirmCaption, ADanger ? QStringLiteral("danger") : QStringLiteral("primary"),
                   [this](TUIModal* m) {
                     try {
                       if (!OnValidate || OnValidate()) {
                         FOk = true;
                         m->CloseModal();
                       }
                     } catch (const std::exception& e) {
                       ToastError(UserErrorText(e));
                     }
                   });
  modal->AddAction(QStringLiteral("Cancelar"), QStringLiteral("secondary"), [](TUIModal* m) { m->CloseModal(); });
  if (OnShowing) {
    TUIModal* m = modal.get();
    // The zero timer fires once the modal's event loop is running. Having m as its context cancels
    // it if the modal goes first, and OnShowing is tested again because it may have been unset in
    // between.
    QTimer::singleShot(0, m, [m] {
      if (OnShowing) OnShowing(m);
    });
  }
  modal->ShowModal();
  // Takes the panel back before the modal is destroyed at the end of this function. Callers read
  // the controls after Execute, and the destructor deletes the panel.
  modal->SetContentControl(nullptr);
  FPanel->setParent(nullptr);
  return FOk;
}

// Returns the id of the manager who answers for the action: the session's user without any
// question if that is a manager, otherwise whoever signs in here. 0 means the dialog was
// cancelled, so callers must not go on with it.
int64_t AutorizacaoGerente(const QString& AMotivo) {
  if (TErpSession::User.IsGerente()) return TErpSession::User.Id;
  TErpDialog d(QStringLiteral("Autorização do gerente"), AMotivo, 440);
  TUIInput* login = d.AddInput(QStringLiteral("Usuário do gerente"), tmkNone, QString());
  TUIInput* senha = d.AddInput(QStringLiteral("Senha"), tmkNone, QString());
  senha->SetPasswordChar(QChar(0x2022));
  int64_t id = 0;
  d.OnValidate = [&] {
    id = CheckSupervisor(login->Value(), senha->Value());
    if (id > 0) return true;
    // After a wrong sign-in the user name stays, the password is emptied and has the focus, and
    // the dialog remains open for another try.
    senha->SetValue(QString());
    senha->SetErrorMessage(QStringLiteral("Usuário ou senha de gerente inválidos"));
    senha->setFocus();
    return false;
  };
  return d.Execute(QStringLiteral("Autorizar"), false) ? id : 0;
}

// Active payment methods in id order, as two parallel lists: AIds[i] belongs to ANames[i]. Both
// are emptied before the query, so a failure does not leave old entries behind.
void ListFormasPagamento(QStringList& ANames, QList<int64_t>& AIds) {
  ANames.clear();
  AIds.clear();
  std::unique_ptr<PgDataSet> ds = DbOpen(QStringLiteral("select id, nome from forma_pagamento where ativo order by id"));
  for (ds->First(); !ds->Eof(); ds->Next()) {
    AIds << ds->Fields(0).AsLargeInt();
    ANames << ds->Fields(1).AsString();
  }
}

// ---- table and layout helpers of the pages ---------------------------------------

namespace {

// The labels carry their state as dynamic properties, so any TUILabel can be fitted without a
// class of its own.
const char* const kFittedFullText = "fittedFullText";
const char* const kFittedHooked = "fittedHooked";
const char* const kFittedTwoLines = "fittedTwoLines";

// Shows as much of the full text as the current width allows: on one line, on two if permitted and
// sufficient, else shortened with the full text as tooltip. It starts from the stored text,
// because the caption may already be cut and could not grow back.
void RefitCaption(TUILabel* ALabel) {
  const QString full = ALabel->property(kFittedFullText).toString();
  // A little room for the label's own edges.
  const int room = std::max(0, ALabel->width() - 4);
  // A label that may take two lines (a page's instructions) wraps rather than cut.
  const bool twoLines = ALabel->property(kFittedTwoLines).toBool();
  const bool wrap = twoLines && !TextFits(full, room, ALabel->LabelFont()) &&
                    WrapText(full, room, ALabel->LabelFont()).size() <= 2;
  ALabel->SetWordWrap(wrap);
  // This can raise a resize event and bring the hook back in here. The width is unchanged, so the
  // second pass arrives at the same height and it ends there.
  if (twoLines) ALabel->resize(ALabel->width(), wrap ? 36 : 20);
  if (wrap) {
    ALabel->SetCaption(full);
    ALabel->setToolTip(QString());
    return;
  }
  const QString shown = ElideText(full, room, ALabel->LabelFont());
  ALabel->SetCaption(shown);
  ALabel->setToolTip(shown == full ? QString() : full);
}

}  // namespace

void SetFittedCaption(TUILabel* ALabel, const QString& AText) {
  if (!ALabel) return;
  // A label sizing itself to its text would have no fixed width to fit into.
  ALabel->SetAutoSize(false);
  ALabel->setProperty(kFittedFullText, AText);
  if (!ALabel->property(kFittedHooked).toBool()) {
    ALabel->setProperty(kFittedHooked, true);
    OnResize(ALabel, [ALabel] { RefitCaption(ALabel); });
  }
  RefitCaption(ALabel);
}

void AllowTwoLines(TUILabel* ALabel) {
  if (!ALabel) return;
  ALabel->setProperty(kFittedTwoLines, true);
  // Works in either order with SetFittedCaption: a label not fitted yet just keeps the permission
  // for later.
  if (ALabel->property(kFittedHooked).toBool()) RefitCaption(ALabel);
}

// The complete text even while the label shows a shortened one, so code that compares or copies a
// caption should read it here.
QString FittedCaption(const TUILabel* ALabel) {
  if (!ALabel) return {};
  const QVariant full = ALabel->property(kFittedFullText);
  return full.isValid() ? full.toString() : ALabel->Caption();
}

TFlexTable::TFlexTable(QWidget* AParent) : TUIDataTable(AParent) {}

void TFlexTable::resizeEvent(QResizeEvent* AEvent) {
  TUIDataTable::resizeEvent(AEvent);
  FitColumns();
}

void TFlexTable::customEvent(QEvent* AEvent) {
  TUIDataTable::customEvent(AEvent);
  if (AEvent->type() == RefitColumnsEvent()) FitColumns();
}

// Gives each flexible column an equal share of what the fixed ones leave.
void TFlexTable::FitColumns() {
  std::vector<TUIColumnDef>& cols = ColumnsForEdit();
  // Declared widths are taken once per column count: flexible columns are
  // those added with width 0, whatever width a fit gave them since.
  if (FBase.size() != cols.size()) {
    // Because this happens only when the number of columns changes, a declared width altered later
    // on an existing column is not noticed.
    FBase.resize(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) FBase[i] = cols[i].Width;
  }
  // A column of figures is never narrower than its widest one.
  const auto fixedWidth = [&](size_t i) { return std::max(FBase[i], cols[i].FloorWidth()); };
  int fixed = 0, flexible = 0;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (!cols[i].Visible) continue;
    if (FBase[i] > 0) fixed += fixedWidth(i);
    else ++flexible;
  }
  // A logical width of 1000 with 500 fixed leaves 456, so two flexible columns get 228 each. Under
  // 160 each they stay at 160 and the table becomes wider than its room.
  const int available = int(std::lround(PixelsToLogical(width()))) - fixed - 44;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (FBase[i] > 0) cols[i].Width = fixedWidth(i);
    else if (flexible > 0) cols[i].Width = std::max(available / flexible, 160);
  }
  update();
}

TFlexTable* NewFlexTable(QWidget* AOwner, QWidget* AParent) {
  auto* t = new TFlexTable(AParent ? AParent : AOwner);
  ApplyAlign(t, TUIAlign::alClient);
  t->SetDensity(TUITableDensity::tdCompact);
  t->SetShowStripes(true);
  t->SetSelectionMode(TUITableSelMode::tsmSingle);
  t->SetAllowColumnMove(false);
  return t;
}

void SetColumnVisible(TUIDataTable* ATable, const QString& AColumnId, bool AVisible) {
  if (!ATable) return;
  for (TUIColumnDef& c : ATable->ColumnsForEdit())
    if (c.ID == AColumnId) c.Visible = AVisible;
  // The other columns take over or give back the room at once. Tables of other classes keep their
  // widths here.
  if (auto* flex = dynamic_cast<TFlexTable*>(ATable)) flex->FitColumns();
  ATable->update();
}

namespace {
// Only the address matters: together with the table it identifies the listener that AddTrashColumn
// registers, so removing that one leaves the table's other listeners alone.
const char kTrashTag = 0;

void RecolorTrash(TUIDataTable* ATable, const QString& AColumnId) {
  TUIThemeEngine* e = TUIThemeEngine::Current();
  if (!e) return;
  for (TUIColumnDef& c : ATable->ColumnsForEdit())
    if (c.ID == AColumnId)
      for (TUIActionDef& a : c.Actions) a.Color = e->Tokens().Color.Error;
  ATable->update();
}
}  // namespace

// The icon's colour is stored in the action itself, so a listener sets it again whenever the theme
// changes.
void AddTrashColumn(TUIDataTable* ATable, const QString& AColumnId, int AWidth, const QString& AHint) {
  if (!ATable) return;
  ATable->AddColumn(AColumnId, QString(), AColumnId, AWidth, false);
  ATable->SetColType(AColumnId, TUIColType::ctAction);
  ATable->AddActionToCol(AColumnId, NimboIconSvg(niTrash), AHint, 0);
  RecolorTrash(ATable, AColumnId);
  TUIThemeEngine* e = TUIThemeEngine::Current();
  if (!e) return;
  e->AddChangeListener(
      ATable, [ATable, AColumnId](TUIThemeEngine*, TUIThemeMode) { RecolorTrash(ATable, AColumnId); },
      &kTrashTag);
  // The theme engine can outlive the table, and its listener holds a bare pointer to it, so the
  // listener must go when the table does.
  QObject::connect(ATable, &QObject::destroyed, [ATable] {
    if (TUIThemeEngine* t = TUIThemeEngine::Current()) t->RemoveChangeListener(ATable, &kTrashTag);
  });
}

void FocusTableRow(TUIDataTable* ATable, int AStoredRow) {
  if (!ATable || !ATable->isVisible() || !ATable->isEnabled()) return;
  ATable->setFocus(Qt::OtherFocusReason);
  // A stored row that a search hides has no view row. The focus then stays on the row it had, or
  // goes to the first one.
  const int view = ATable->ViewRowOf(AStoredRow);
  if (view >= 0) ATable->MoveFocusTo(view);
  else if (ATable->VisibleRowCount() > 0) ATable->MoveFocusTo(std::max(0, ATable->FocusedRow()));
}

// Ties a list to a detail view. FChosen holds the record on display, 0 for none, and FIds maps
// stored rows to records; both change only through selection and the fill methods.
TErpListDetail::TErpListDetail(TUIDataTable* ATable, std::function<void(int64_t)> AShow, std::function<void()> AClear)
    : FTable(ATable), FShow(std::move(AShow)), FClear(std::move(AClear)) {
  // The events give stored rows, so a search or a sort never changes which record a row stands for.
  ATable->OnRowSelect = [this](QObject*, int ADataRow) {
    if (ADataRow < 0 || ADataRow >= FIds.size()) return;
    FChosen = FIds[ADataRow];
    const int64_t id = FChosen;
    GuardAction([this, id] { FShow(id); });
  };
  ATable->OnViewChanged = [this](QObject*) { Follow(false); };
}

TErpListDetail::~TErpListDetail() {
  if (!FTable) return;
  // Both handlers capture this object, so they must not stay on a table that outlives it.
  FTable->OnRowSelect = nullptr;
  FTable->OnViewChanged = nullptr;
}

// Opens a refill that EndFill must close. Until then FFilling keeps Follow from matching new rows
// against the old ids and dropping the chosen record.
void TErpListDetail::BeginFill() {
  FFilling = true;
  FTable->BeginRowUpdate();
  FTable->ClearMemRows();
}

void TErpListDetail::EndFill(QList<int64_t> AIds) {
  // The ids, in the order the rows were added, are in place before the update closes, as closing
  // it may already raise events that look them up. FFilling drops after that, so Follow runs once
  // over the finished list.
  FIds = std::move(AIds);
  FTable->EndRowUpdate();
  FFilling = false;
  Follow(true);
}

void TErpListDetail::Choose(int64_t AId) {
  const int view = FTable->ViewRowOf(int(FIds.indexOf(AId)));
  // A record hidden by the current search cannot be chosen, and the selection stays as it was.
  if (view < 0) return;
  FTable->SelectRow(view);
  FTable->ScrollRowIntoView(view);
}

// The view rows were laid out anew: the highlight goes where the chosen
// record's row now is, or away with its detail.
void TErpListDetail::Follow(bool ARefilled) {
  if (FFilling || !FTable) return;
  const int view = FChosen != 0 ? FTable->ViewRowOf(int(FIds.indexOf(FChosen))) : -1;
  if (view < 0) {
    const bool shown = FChosen != 0;
    // Cleared before FClear runs, and FClear runs only if a record was on display, so repeated
    // view changes do not empty the detail again and again.
    FChosen = 0;
    FTable->ClearSelection();
    if (shown) GuardAction(FClear);
    return;
  }
  if (ARefilled) {
    // The record may have changed meanwhile: its detail is read again.
    FTable->SelectRow(view);
  } else if (FTable->SelectedCount() != 1 || FTable->SelectedRow() != view) {
    // Moves just the highlight: after a sort or search the record is the same and its detail need
    // not be read again.
    FTable->ClearSelection();
    FTable->AddToSelection(view);
  }
  FTable->FocusRow(view);
}

void SetEmptyState(TUIDataTable* ATable, const QString& ATitle, const QString& ADescription) {
  if (!ATable) return;
  ATable->EmptyState().SetTitle(ATitle);
  ATable->EmptyState().SetDescription(ADescription);
  ATable->update();
}

void SetTableRows(TUIDataTable* ATable, const std::vector<QStringList>& ARows) {
  ATable->BeginRowUpdate();
  ATable->ClearMemRows();
  for (const QStringList& r : ARows) ATable->AddMemRow(r);
  ATable->EndRowUpdate();
}

// Field 0 must be the record id; the cells come from AFirstField onwards, so with 1 the first
// column shows field 1. Columns beyond the query's fields stay empty. The ids returned are in
// stored-row order, as TErpListDetail::EndFill expects them.
QList<int64_t> FillTableFromQuery(TUIDataTable* ATable, PgDataSet& AQuery, int AFirstField) {
  QList<int64_t> ids;
  const int columns = ATable->ColumnCount();
  ATable->BeginRowUpdate();
  try {
    ATable->ClearMemRows();
    for (AQuery.First(); !AQuery.Eof(); AQuery.Next()) {
      QStringList row;
      row.reserve(columns);
      for (int c = 0; c < columns; ++c) {
        const int f = AFirstField + c;
        row << (f < AQuery.FieldCount() ? AQuery.Fields(f).AsString() : QString());
      }
      ATable->AddMemRow(row);
      ids << AQuery.Fields(0).AsLargeInt();
    }
  } catch (...) {
    // Without this an error in the query would leave the table inside an open update.
    ATable->EndRowUpdate();
    throw;
  }
  ATable->EndRowUpdate();
  return ids;
}

QString FormatDecimal2(Money AValue) {
  QString t = AValue.Round(2, Money::Rounding::HalfAwayFromZero).ToString(2);
  t.replace(u'.', u',');
  return t;
}

QString FormatDecimal2(double AValue) { return FormatDecimal2(Money::FromDouble(AValue)); }

int EntryRowHeight() { return ControlHeight() + 28; }

void PlaceControl(QWidget* AControl, int AX, int AY, int AWidth) {
  if (!AControl) return;
  // An input keeps the height it already has; any other control gets the common one.
  const int h = dynamic_cast<TUIInput*>(AControl) ? AControl->height() : ControlHeight();
  AControl->setGeometry(AX, AY, AWidth, h);
}

// Centres a button 38 high on a row of controls: with a control height of 44 it starts 3 pixels
// lower.
int CenterButtonTop(int AY) { return AY + (ControlHeight() - 38) / 2; }

QString PastaDocumentos(const QString& ASub) {
  const QString dir = QDir(TErpConfig::DocumentsDir()).filePath(ASub);
  // mkpath creates missing parent folders and also succeeds when the folder exists. The result
  // ends in a slash, so callers can append a file name directly.
  if (!QDir().mkpath(dir)) throw Exception(QStringLiteral("Não foi possível criar a pasta \"%1\".").arg(dir));
  return dir + QLatin1Char('/');
}

void AbrirDocumento(const QString& APath) {
  // Does nothing in a --shot run or when the file does not exist, so callers get no sign that
  // nothing was opened.
  if (HasParam(QStringLiteral("--shot")) || !QFileInfo::exists(APath)) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(APath).absoluteFilePath()));
}
