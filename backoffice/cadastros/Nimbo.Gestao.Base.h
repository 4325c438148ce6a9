#pragma once
// The base of the management and report pages (header with filters and
// actions, stat cards, one data table filled from one query loaded off the
// main thread), the badge registry, the dialog form builder, and the small
// table, layout and document helpers every page folder shares.
#include <QDate>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Erp.Db.h"  // UserErrorText
#include "Money.h"
#include "Nimbo.Busca.h"
#include "Nimbo.Icons.h"
#include "Nimbo.Ui.h"
#include "PgConnection.h"
#include "UI.DataTable.h"

class TUIDataTable;
class TUIStat;
class TUIToggle;
enum class TUISemanticTone;
enum class TUINumberFormatKind;

// ---- helpers ----------------------------------------------------------------------

// Runs AAction; an exception it raises becomes the error toast (user actions
// end here, so none crosses the event loop).
void GuardAction(const std::function<void()>& AAction);
// Runs AHandler after every resize of AWidget (for as long as the widget lives).
void OnResize(QWidget* AWidget, std::function<void()> AHandler);
// While on, AControl ignores clicks and keys, passes the wheel on to the page and takes no
// focus: a control that only shows its value. Disabled instead, its text would be too faint to read.
void SetInert(QWidget* AControl, bool AOn);
// The export file dialog ("Planilha Excel (*.xlsx)|*.xlsx|CSV (*.csv)|*.csv");
// empty when cancelled. Replaceable, so tests never block on a native dialog.
extern std::function<QString(const QString& ADefaultName)> ChooseSaveFile;
// The table's stored rows to a file: ".csv" (any case) as CSV, anything else as XLSX.
void ExportTableFile(TUIDataTable* ATable, const QString& AFileName);

// The input's trimmed text as a pt-BR date; an invalid QDate when it is not one.
QDate DateOfInput(const TUIInput* AInput);

// ---- badge registry ------------------------------------------------------------------

enum TBadgeTone { tnSuccess, tnWarning, tnError, tnInfo, tnPrimary, tnMuted, tnNone };

struct TBadgeEntry {
  QPointer<TUIDataTable> Table;
  QString ColId;
  QString Value;
  TBadgeTone Tone = tnMuted;
};

// Maps a badge value of a table's column to the tone's colours now and after
// every theme change; entries go with their table.
void RegisterBadge(TUIDataTable* ATable, const QString& AColId, const QString& AValue, TBadgeTone ATone);
// Entries currently registered (for tests).
int RegisteredBadgeCount();

// ---- the rows of a load ------------------------------------------------------------

// A query's rows as they arrived, page by page, readable as one result.
class TErpRows {
 public:
  void Append(std::shared_ptr<PgDataSet> APage);
  int RecordCount() const { return FCount; }
  bool IsEmpty() const { return FCount == 0; }
  void First();
  void Next();
  bool Eof() const { return FPage >= int(FPages.size()); }
  int FieldIndex(const QString& AName) const;
  std::optional<PgField> FindField(const QString& AName) const;
  PgField Fields(int ACol) const;

 private:
  void SkipEmpty();
  std::vector<std::shared_ptr<PgDataSet>> FPages;
  int FCount = 0;
  int FPage = 0;
};

// ---- grid page --------------------------------------------------------------------

enum TGridKind { gkText, gkMoney, gkQty, gkDec, gkInt, gkDate, gkDateTime, gkBadge, gkProgress, gkPhone };

struct TGridCol {
  QString Id;
  TGridKind Kind = gkText;
  int Width = 300;
  bool Flex = false;
};

// The cell text of a non-null value by column kind; a number column's NaN
// shows as GridNotANumberText().
QString GridCellText(TGridKind AKind, const PgField& AField);
const QString& GridNotANumberText();

class TErpGridPage : public TErpPage {
 public:
  TErpGridPage(QWidget* AOwner, const QString& ATitle);
  ~TErpGridPage() override;

  void ApplyTheme() override;
  void Activated() override;
  void PrepareShot() override {}

  // Starts a load: the query runs on a connection of its own off the main
  // thread; its first rows show as soon as they arrive, the rest follow page
  // by page. A newer load supersedes a running one.
  virtual void Reload();
  // True while a load runs.
  bool LoadRunning() const { return FLoadRunning; }
  // Waits (pumping events) until no load runs; false after the time-out.
  bool WaitLoaded(int ATimeoutMs = 30000);
  int LoadCount() const { return FLoadCount; }

  int64_t RowIdAt(int AStoredRow) const;
  QDate DateFilterValue(const TUIInput* AInput, const QDate& ADefault) const;
  void ExportClick();

  TUIDataTable* Table() const { return FTable; }
  QWidget* Header() const { return FHeader; }
  QWidget* StatPanel() const { return FStatPanel; }
  const std::vector<TUIStat*>& Stats() const { return FStats; }
  TUILabel* TitleLabel() const { return FTitle; }
  TUILabel* SubtitleLabel() const { return FSubtitle; }
  TUILabel* CountLabel() const { return FCount; }
  TUIInput* SearchBox() const { return FSearch; }
  const std::vector<TGridCol>& Cols() const { return FCols; }
  // Runs the column fit now (it also runs after every load and resize).
  void FitColumns();
  // Lays the figure cards out again (as every resize and every new figure does).
  void LayoutStats();
  // Rows of the first page of a load; the later pages are larger.
  static int FirstPageRows;
  static int PageRows;

 protected:
  // ---- the contract of the pages ----
  virtual void BuildSql(QString& ASql) = 0;
  virtual QVariantList Params() { return {}; }
  virtual void AfterLoad(TErpRows& ARows) { (void)ARows; }
  virtual void OnAction(int64_t ARowId, int AActionIndex) {
    (void)ARowId;
    (void)AActionIndex;
  }
  virtual void OnOpen(int64_t ARowId) { OnAction(ARowId, 0); }

  void SetSubtitle(const QString& AText);
  void AddCol(const QString& AId, const QString& AHeader, int AWidth, TGridKind AKind);
  // The last column added holds identifiers as wide as AWidest (see KeepColumnWhole).
  void KeepLastColWhole(const QString& AWidest);
  // The row actions' column; a row then opens (OnOpen) on a double click and on Enter.
  void AddActions(const QList<TNimboIcon>& AIcons, const QStringList& AHints);
  void AddBadge(const QString& AColId, const QString& AValue, const QString& AToneName);
  TUISelect* AddSelectFilter(const QString& ALabel, const QStringList& AItems, int AWidth);
  TUIInput* AddDateFilter(const QString& ALabel, const QDate& ADate);
  TUIToggle* AddToggleFilter(const QString& ACaption, int AWidth);
  void AddSearch(int AWidth);
  QWidget* AddAction(const QString& ACaption, TUIButtonVariant AVariant, TUIButton::TNotify AOnClick,
                     TNimboIcon AIcon, int AWidth);
  TUIStat* AddStat(const QString& ALabel, TUISemanticTone ATone, TNimboIcon AIcon, TUINumberFormatKind AFormat);
  // A panel of the page's own (a chart, say) between the stat strip and the table.
  void SetBodyPanel(QWidget* APanel, int AHeight);

  void showEvent(QShowEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

  bool FLoaded = false;

 private:
  struct TLoadState;
  void LayoutHeader();
  void LayoutBody();
  void FilterChanged();
  void PageArrived(const std::shared_ptr<TLoadState>& AState, std::shared_ptr<PgDataSet> APage, bool ALast);
  void LoadFailed(const std::shared_ptr<TLoadState>& AState, const QString& AMessage);
  void UpdateCount();

  QWidget* FHeader = nullptr;
  TUILabel* FTitle = nullptr;
  TUILabel* FSubtitle = nullptr;
  TUILabel* FCount = nullptr;
  int FFilterLeft = 24;
  int FActionRight = 24;
  QWidget* FStatPanel = nullptr;
  std::vector<TUIStat*> FStats;
  QWidget* FBodyPanel = nullptr;
  int FBodyPanelHeight = 0;
  std::vector<TGridCol> FCols;
  QList<int64_t> FRowIds;
  TUIInput* FSearch = nullptr;
  TUIDataTable* FTable = nullptr;
  std::shared_ptr<TLoadState> FLoad;
  bool FLoadRunning = false;
  int FLoadCount = 0;
  int FLoadedRows = 0;
};

// ---- dialog form builder -------------------------------------------------------------

class TErpDialog {
 public:
  TErpDialog(const QString& ATitle, const QString& AMessage, int AWidth);
  ~TErpDialog();
  TErpDialog(const TErpDialog&) = delete;
  TErpDialog& operator=(const TErpDialog&) = delete;

  TUIInput* AddInput(const QString& ACaption, TUITextMaskKind AMask, const QString& AValue);
  TUISelect* AddSelect(const QString& ACaption, const QStringList& AItems, int AIndex);
  TUISelect* AddLookup(const QString& ACaption, const QString& ASql);
  // Over a long table: searched as the user types (BindLookup).
  TUISelect* AddLookup(const QString& ACaption, const TErpLookup& ALookup);
  TUIToggle* AddToggle(const QString& ACaption, bool AOn);
  int64_t LookupId(TUISelect* ASelect) const;
  bool Execute(const QString& AConfirmCaption, bool ADanger);

  QWidget* Panel() const { return FPanel; }
  int Top() const { return FTop; }
  std::function<bool()> OnValidate;
  // Told the modal while it is shown (tests drive it from here).
  static std::function<void(class TUIModal*)> OnShowing;

 private:
  void Stack(QWidget* AControl, int AHeight, int AGap);

  QWidget* FPanel;
  int FTop = 4;
  bool FOk = false;
  QString FTitle;
  QString FMessage;
  int FWidth;
  QHash<TUISelect*, QList<int64_t>> FLookups;
};

// A manager's authorisation, as the till asks it: the logged user when a
// manager or an administrator; else the login and password of one, typed in a
// dialog that names AMotivo and checked by CheckSupervisor (a refusal is said
// on the password, which may be typed again). The manager's id; 0 when the
// dialog was closed without one.
int64_t AutorizacaoGerente(const QString& AMotivo);

// Active payment forms by id: their names and ids in the same order.
void ListFormasPagamento(QStringList& ANames, QList<int64_t>& AIds);

// ---- table and layout helpers of the pages ---------------------------------------

// The grid of the niche pages: a column declared with width 0 is flexible and
// shares the free width with the other flexible ones, never below 160 px.
class TFlexTable : public TUIDataTable {
 public:
  explicit TFlexTable(QWidget* AParent = nullptr);
  void FitColumns();
  // Declared widths, as captured on the first fit after the column count changed.
  const std::vector<int>& BaseWidths() const { return FBase; }

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;
  void customEvent(QEvent* AEvent) override;

 private:
  std::vector<int> FBase;
};

TFlexTable* NewFlexTable(QWidget* AOwner, QWidget* AParent);
void SetColumnVisible(TUIDataTable* ATable, const QString& AColumnId, bool AVisible);
// An action column of one trash icon with its hint, in the theme's error
// colour also after theme changes.
void AddTrashColumn(TUIDataTable* ATable, const QString& AColumnId, int AWidth, const QString& AHint);
void SetEmptyState(TUIDataTable* ATable, const QString& ATitle, const QString& ADescription);
// Puts the keyboard on the table, on the row that shows stored row AStoredRow
// (the row it was on when that one is not shown): back from an editor, the
// user is where they left the list.
void FocusTableRow(TUIDataTable* ATable, int AStoredRow);
// Where a list meets the detail of its chosen row (a coupon beside the till's
// sales, a product's stock grid): the detail always belongs to the highlighted
// row. The link knows the rows by their records' ids. When the list is filled
// again, searched or sorted, the highlight follows the chosen record (a refill
// reads its detail again); once its row is gone, highlight and detail are cleared.
class TErpListDetail {
 public:
  TErpListDetail(TUIDataTable* ATable, std::function<void(int64_t AId)> AShow, std::function<void()> AClear);
  ~TErpListDetail();
  TErpListDetail(const TErpListDetail&) = delete;
  TErpListDetail& operator=(const TErpListDetail&) = delete;

  // Around a refill: the rows added between the two stand for AIds, in order.
  void BeginFill();
  void EndFill(QList<int64_t> AIds);
  // Highlights the record's row and shows its detail (nothing when it is not in view).
  void Choose(int64_t AId);
  // The record whose detail is shown; 0 for none.
  int64_t Chosen() const { return FChosen; }
  const QList<int64_t>& Ids() const { return FIds; }

 private:
  void Follow(bool ARefilled);

  QPointer<TUIDataTable> FTable;
  std::function<void(int64_t)> FShow;
  std::function<void()> FClear;
  QList<int64_t> FIds;
  int64_t FChosen = 0;
  bool FFilling = false;
};
// Replaces the table's rows by ARows in one update.
void SetTableRows(TUIDataTable* ATable, const std::vector<QStringList>& ARows);
// Replaces the table's rows by the query's, cells from the field AFirstField on;
// returns the first field of each row (its record id) in row order.
QList<int64_t> FillTableFromQuery(TUIDataTable* ATable, PgDataSet& AQuery, int AFirstField);
// "0.00" with a comma, no thousands separator.
QString FormatDecimal2(double AValue);
QString FormatDecimal2(Money AValue);
// Shows AText in the label without automatic sizing; a text wider than the
// label ends in "…" and is shown whole as the hover hint, also after resizes.
void SetFittedCaption(TUILabel* ALabel, const QString& AText);
// A fitted label that, where one line is too short, wraps onto a second (36 px tall) before it cuts.
void AllowTwoLines(TUILabel* ALabel);
// The whole text given to SetFittedCaption (the caption for any other label).
QString FittedCaption(const TUILabel* ALabel);
// The height of a row of labelled inputs.
int EntryRowHeight();
// Bounds with the control's own height for an input, ControlHeight for anything else.
void PlaceControl(QWidget* AControl, int AX, int AY, int AWidth);
// The top of a 38-px button centred on an input row that starts at AY.
int CenterButtonTop(int AY);

// The folder "documentos/<ASub>/" beside the station file, with every missing
// parent created ("pedidos", "etiquetas", "vales", "balanca").
QString PastaDocumentos(const QString& ASub);
// Opens a generated file with the desktop's viewer, unless the screenshot run
// is on ("--shot") or the file does not exist.
void AbrirDocumento(const QString& APath);
