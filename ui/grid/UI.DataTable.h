#pragma once
// The framework's grid. Rows live in memory as arrays of strings that the
// caller copies in from its own query; the table shows them through a view of
// filter, grouping and sort, formats cells by column type and resolves
// conditional styles. Stored rows are indexes into the row store; view rows
// are positions in the current view; a column index is a display position and
// a column's DataIndex names its cell inside a stored row. Main thread only,
// except the worker of a header sort, which reads nothing but its snapshot.
#include <QEvent>
#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "DataSet.h"
#include "UI.Core.h"
#include "UI.DataTable.EditHistory.h"
#include "UI.EmptyState.Art.h"
#include "UI.LayoutAnimation.h"
#include "UI.Locale.h"
#include "UI.SmoothScroll.h"

// Column ids, rule values and flags compare without regard to ASCII case only.
bool SameTextAscii(const QString& A, const QString& B);


class TUIUndoStack;
class TUIAccInlineText;
class IUILoaderLife;
class TUIXlsxSheet;
struct TUIXlsxCell;
template <typename T>
class TUIIncrementalLoader;

enum class TUITableDensity { tdDense, tdCompact, tdStandard, tdComfortable };
enum class TUITableSelMode { tsmNone, tsmSingle, tsmMultiple };
enum class TUIColumnAlign { caLeft, caCenter, caRight };
enum class TUIColumnSortDir { sdNone, sdAsc, sdDesc };
enum class TUIFooterFn { ffNone, ffSum, ffCount, ffMin, ffMax, ffAvg };
enum class TUITableViewMode { tvTable, tvCards, tvTiles };
enum class TUIColumnFixed { cfNone, cfLeft, cfRight };
enum class TUIColType : std::uint8_t {
  ctText,
  ctNumber,
  ctCurrency,
  ctDate,
  ctBoolean,
  ctBadge,
  ctProgress,
  ctRating,
  ctSparkline,
  ctAction,
  ctTags,
  ctLink,
  ctRowNumber
};
enum class TUICondOp : std::uint8_t {
  coGreater,
  coLess,
  coEquals,
  coNotEquals,
  coContains,
  coNotContains,
  coBetween,
  coColorScale
};
enum class TUISparklineKind { slLine, slBar, slArea, slWinLoss };

struct TUIBadgeMapping {
  QString Value;  // a trailing "*" makes it a prefix
  TAlphaColor BgColor = 0;
  TAlphaColor TextColor = 0;
};

struct TUIActionDef {
  QString Icon;
  QString Tooltip;
  TAlphaColor Color = 0;
};

struct TUIColumnDef {
  QString ID;
  QString Header;
  QString FieldName;
  int Width = 0;
  int MinWidth = 40;
  // What the widest amount, quantity or count among the stored rows needs: the
  // table keeps it for columns of figures, and no fit goes below it.
  int FigureWidth = 0;
  int FloorWidth() const { return std::max(MinWidth, FigureWidth); }
  TUIColumnAlign Align = TUIColumnAlign::caLeft;
  bool Sortable = false;
  bool Resizable = true;
  TUIColumnSortDir SortDir = TUIColumnSortDir::sdNone;
  bool Visible = true;
  bool VisibleForCustomization = true;
  TUIFooterFn FooterFn = TUIFooterFn::ffNone;
  TUIColType ColType = TUIColType::ctText;
  QString CurrencySymbol = QStringLiteral("$");
  QString DateFormat;
  std::vector<TUIBadgeMapping> BadgeMaps;
  double MaxValue = 0;
  TUISparklineKind SparklineKind = TUISparklineKind::slLine;
  TAlphaColor SparklineColor = 0;
  std::vector<std::vector<double>> SparklineData;
  std::vector<TUIActionDef> Actions;
  QString LinkField;
  bool Required = false;
  int MinLength = 0;
  int MaxLength = 0;
  QString Pattern;
  TUIColumnFixed Fixed = TUIColumnFixed::cfNone;
  int DataIndex = 0;
  // Not typed into in place, though the table allows editing.
  bool ReadOnly = false;
  bool HasNumberFormat = false;
  TUIFormatSettings NumberFormat;
  int Decimals = 0;
};

struct TUICondRule {
  QString FieldName;
  QString Value;
  QString Value2;
  TUICondOp Operator = TUICondOp::coGreater;
  TAlphaColor BGColor = 0;  // colour scale: the colour at the minimum
  TAlphaColor FGColor = 0;  // colour scale: the colour at the maximum
  bool Bold = false;
  bool DataBar = false;
  TAlphaColor BarColor = 0;
  double BarMaxValue = 0;
};

struct TUICondStyle {
  TAlphaColor BG = 0;
  TAlphaColor FG = 0;
  bool Bold = false;
  bool HasBar = false;
  double BarFrac = 0;
};

struct TUIColumnBand {
  QString Caption;
  QStringList ColIDs;
  TAlphaColor Color = 0;
};

struct TUISortEntry {
  QString ColID;
  TUIColumnSortDir Dir = TUIColumnSortDir::sdNone;
};

struct TUIFooterAcc {
  double Sum = 0;
  qint64 Count = 0;
  double Min = 0;
  double Max = 0;
  bool Valid = false;
};

struct TGroupHeaderRec {
  QString GroupKey;
  QString ExpandKey;
  int StartRow = 0;
  int Count = 0;
  bool Expanded = true;
  int Level = 0;
  double SummaryVal = 0;
  QString SummaryText;
  QStringList Totals;
};

struct TUIDetailTable {
  QStringList Headers;
  std::vector<QStringList> Rows;
};

// Cell texts read as numbers with the process-wide settings (QLocale's default:
// pt-BR after start-up). Blanks around, a sign, digits with thousands
// separators in groups of three, a decimal part and an exponent are accepted.
bool UITryStrToFloat(QStringView AText, double& AValue, QChar ADecimal, QChar AThousand);
bool UITryStrToFloat(QStringView AText, double& AValue);
double UIStrToFloatDef(QStringView AText, double ADefault = 0);
// The process-wide number settings as the number formatters take them.
TUIFormatSettings UIProcessFormatSettings();
// A number as text after a picture such as "#,##0.00", "#,##0.##" or "0.0":
// digits rounded half away from zero (after the value is taken to 15 digits).
QString UIFormatFloat(const QString& APicture, double AValue, const TUIFormatSettings& ASettings);

// Columns whose cell, shown only in part at the scrolling edge, is fitted to
// the part in view: texts, dates, links and badges not kept whole by a raised minimum width.
bool PartialCellElides(const TUIColumnDef& ACol);

class TUIDataTable : public TUIBaseComponent,
                     public IUIAccessibleGrid,
                     public IUIAccessibleItemActions,
                     public IUIAccessibleCellParts {
 public:
  using TNotifyEvent = std::function<void(QObject* Sender)>;
  using TUITableSortEvent = std::function<void(QObject* Sender, const QString& AColumnID, TUIColumnSortDir ADir)>;
  using TUITableSelectEvent = std::function<void(QObject* Sender, int ARowIndex)>;
  using TUIGetDetailEvent = std::function<void(QObject* Sender, int ARowIndex, QString& ADetail)>;
  using TUICellEditedEvent =
      std::function<void(QObject* Sender, int ARowIdx, int AColIdx, const QString& AOld, const QString& ANew)>;
  using TUIActionClickEvent = std::function<void(QObject* Sender, int ARowIdx, int AActionIdx)>;
  using TUILinkClickEvent = std::function<void(QObject* Sender, int ARowIdx, const QString& AValue)>;
  using TUIRowMovedEvent = std::function<void(QObject* Sender, int AOldIdx, int ANewIdx)>;
  using TUIValidateEvent = std::function<void(QObject* Sender, int ARowIdx, int AColIdx, const QString& AValue,
                                              bool& AIsValid, QString& AMessage)>;
  using TUIRowDblClickEvent = std::function<void(QObject* Sender, int ARowIdx)>;
  using TUIColumnResizedEvent = std::function<void(QObject* Sender, const QString& AColumnID, int AWidth)>;
  using TUIColumnMovedEvent =
      std::function<void(QObject* Sender, const QString& AColumnID, int AFromIndex, int AToIndex)>;
  using TUIGetDetailTableEvent = std::function<void(QObject* Sender, int ARowIndex, TUIDetailTable& ADetail)>;
  using TUIBatchApplyEvent = std::function<void(QObject* Sender, const TUICellChanges& AChanges)>;
  using TUIPageLoadedEvent = std::function<void(QObject* Sender, int AStart, int ACount)>;
  using TUITableRowFilter = std::shared_ptr<std::function<bool(int ARow)>>;

  explicit TUIDataTable(QWidget* AParent = nullptr);
  ~TUIDataTable() override;

  // ---- columns ----
  const std::vector<TUIColumnDef>& Columns() const { return FColumns; }
  // Pages write widths, visibility and badge maps back here, then repaint.
  std::vector<TUIColumnDef>& ColumnsForEdit() { return FColumns; }
  int ColumnCount() const { return int(FColumns.size()); }
  void AddColumn(const QString& AID, const QString& AHeader, const QString& AFieldName, int AWidth,
                 bool ASortable = true, TUIColumnAlign AAlign = TUIColumnAlign::caLeft);
  void ClearColumns();
  bool HasColumn(const QString& AIdOrHeader) const;
  int ColumnDataIndex(int ACol) const;
  // First column whose ID equals exactly; -1 for none.
  int ColumnIndexOf(const QString& AID) const;

  // ---- row store (stored rows) ----
  void AddMemRow(const QStringList& AValues);
  void BeginRowUpdate();
  void EndRowUpdate();
  void ClearMemRows();
  int MemRowCount() const { return int(FMemRows.size()); }
  QString GetMemCellValue(int ARowIdx, int AColIdx) const;
  QString MemCellValue(int ARowIdx, int AColIdx) const { return GetMemCellValue(ARowIdx, AColIdx); }
  void SetMemCellValue(int ARowIdx, int AColIdx, const QString& AValue);
  void InsertMemRow(int ARowIdx, const QStringList& AValues);
  void DeleteMemRow(int ARowIdx);
  int UpdateCount() const { return FUpdateCount; }
  TUIEditHistory* History() const { return FHistory.get(); }

  // ---- undo integration ----
  TUIUndoStack* ActiveUndoStack() const;
  void UndoRecordCell(int ADataIdx, int AColIdx, const QString& AOld, const QString& ANew);
  bool UndoRedoThroughStack(bool ARedo);
  bool EditOrFilterActive() const { return FEditRow >= 0 || FActiveFilterCol >= 0; }
  // Something open in the table (a cell editor, a filter, its menu or column
  // chooser) is on top: Esc and Enter are its own, not the window's.
  bool HoldsKeys() const { return EditOrFilterActive() || FCtxMenuOpen || FChooserOpen; }

  // ---- selection and focus (view rows) ----
  void SelectRow(int AVisibleRow);
  void AddToSelection(int AVisibleRow);
  void ClearSelection();
  std::vector<int> SelectedRows() const { return FSelectedRows; }
  int SelectedRow() const { return FSelectedRows.empty() ? -1 : FSelectedRows.front(); }
  int SelectedCount() const { return int(FSelectedRows.size()); }
  bool IsRowSelected(int AVisibleRow) const { return FSelectedSet.contains(AVisibleRow); }
  int FocusedRow() const { return FFocusRow >= 0 ? FFocusRow : SelectedRow(); }
  void FocusRow(int AVisibleRow);
  void MoveFocusTo(int ARow);
  int FocusCol() const { return FFocusCol; }
  // The row action the keyboard is on (Tab walks through a row's action
  // buttons; Enter or Space runs it), -1 for none.
  int FocusedAction() const;
  // Runs the focused row's action the keyboard is on; false when there is none.
  bool RunFocusedAction();

  // ---- empty state and loading ----
  bool EmptyStateVisible() const;
  bool EmptyStateFiltered() const;
  TUIEmptyContent EmptyStateContent() const;
  TUIEmptyButton EmptyStateButtonAt(float AX, float AY) const;
  TUIEmptyStateOptions& EmptyState() { return *FEmptyState; }
  void SetEmptyState(const TUIEmptyStateOptions& AValue) { FEmptyState->Assign(AValue); }
  QString EmptyStateText() const { return FEmptyState->Title(); }
  void SetEmptyStateText(const QString& AValue) { FEmptyState->SetTitle(AValue); }
  bool Loading() const { return FLoading; }
  void SetLoading(bool AValue);
  float LoadAngle() const { return FLoadAngle; }

  // ---- view (row pipeline) ----
  int VisibleRowCount() const { return DoVisibleRowCount(); }
  int RowCount() const { return DoVisibleRowCount(); }
  int ActualRowIndex(int AVisibleRow) const { return DoActualRowIndex(AVisibleRow); }
  // The view row that shows a stored row, -1 when it is not in view.
  int ViewRowOf(int ADataRow) const;
  const QString& FilterText() const { return FFilterText; }
  void SetFilterText(const QString& AValue);
  void ColFilter(int AColIdx, const QString& AText);
  QString ColFilterText(int AColIdx) const;
  void ClearColFilters();
  void SetRowFilter(TUITableRowFilter AFilter);
  void SetRowFilter(std::function<bool(int)> AFilter);
  virtual void ClearAllFilters();
  virtual void ApplyFilter();
  virtual void ApplySort();
  void SortBy(const QString& AColumnID, TUIColumnSortDir ADir);
  void ClearSorting();
  void SetSortColumns(const std::vector<TUISortEntry>& AEntries);
  // The header click's sort: on a pool task while AsyncSort is on. The keys
  // (sort columns and arrows) are already stored by the caller.
  void DoSortAsync(const QString& AColID, TUIColumnSortDir ADir);
  bool SortRunning() const;
  const QString& SortColID() const { return FSortColID; }
  TUIColumnSortDir SortDir() const { return FSortDir; }
  const std::vector<TUISortEntry>& SortCols() const { return FSortCols; }
  void GroupBy(const QString& AColID);
  void ClearGroups();
  void ExpandAllGroups();
  void CollapseAllGroups();
  void BuildGroups();
  // Flips one group's stored state (what a click on its header does).
  void ToggleGroup(int AHeaderIndex);
  const QStringList& GroupByCols() const { return FGroupByCols; }
  const std::vector<TGroupHeaderRec>& GroupHeaders() const { return FGroupHeaders; }
  void ReloadRows();
  double FooterValue(const QString& AColID);
  void SetColFooterFn(const QString& AColID, TUIFooterFn AFn);
  void RecomputeFooter();
  bool FooterDirty() const { return FFooterDirty; }
  const std::vector<TUIFooterAcc>& FooterAcc() const { return FFooterAcc; }
  int ReloadCount() const { return FReloadCount; }

  // ---- cell formatting and conditional styles ----
  void AddCondRule(const QString& AFieldName, TUICondOp AOp, const QString& AValue, TAlphaColor ABGColor,
                   TAlphaColor AFGColor, bool ABold = false);
  void AddCondRuleColorScale(const QString& AFieldName, TAlphaColor ABGMin, TAlphaColor ABGMax, double AMinVal,
                             double AMaxVal);
  void AddDataBarRule(const QString& AFieldName, TAlphaColor AColor, double AMaxValue);
  void ClearCondRules();
  const std::vector<TUICondRule>& CondRules() const { return FCondRules; }
  void SetRowTint(int ADataIdx, TAlphaColor AColor);
  TAlphaColor RowTint(int ADataIdx) const { return FRowTints.value(ADataIdx, 0); }
  void ClearRowTints();
  int RowTintCount() const { return int(FRowTints.size()); }
  void AddBand(const QString& ACaption, const QStringList& AColIDs, TAlphaColor AColor = 0);
  void ClearBands();
  const std::vector<TUIColumnBand>& Bands() const { return FBands; }
  void SetColType(const QString& AColID, TUIColType AColType, double AMaxValue = 0);
  void SetColCurrencySymbol(const QString& AColID, const QString& ASymbol);
  void SetColDecimals(const QString& AColID, int ADecimals);
  void SetColFormatSettings(const QString& AColID, const TUIFormatSettings& AFormat);
  void ClearColFormatSettings(const QString& AColID);
  void SetColDateFormat(const QString& AColID, const QString& AFormat);
  void AddBadgeMap(const QString& AColID, const QString& AValue, TAlphaColor ABgColor, TAlphaColor ATextColor);
  static TAlphaColor CondTextColor(const TUICondStyle& AStyle, const TUIColorTokens& AColors);
  static TUIFormatSettings ColumnFormatSettings(const TUIColumnDef& AColumn);
  static QString FormatColumnFloat(const TUIColumnDef& AColumn, const QString& AFormat, double AValue);
  static QString PercentText(const TUIColumnDef& AColumn, double AFraction);
  static QString CurrencyText(const TUIColumnDef& AColumn, double AValue);
  // A currency cell as shown: empty when the stored text is (no amount, not zero).
  static QString CurrencyCellText(const TUIColumnDef& AColumn, const QString& AText);
  static bool EvalCondRule(const TUICondRule& ARule, const QString& AText);
  static bool BadgeMatch(const QString& APattern, const QString& AText);
  TUICondStyle CondStyleFor(int ADataRow, int AColumnIndex) const;
  // The first badge map of the column that matches the text, or none.
  const TUIBadgeMapping* BadgeFor(int AColumnIndex, const QString& AText) const;

  // ---- vertical scroll (the part the row store and the view need) ----
  int RowHeight() const;
  int HeaderHeight() const;
  int TopAreaHeight() const;
  int FooterHeight() const { return FShowFooter ? 36 : 0; }
  int DataAreaHeight() const;
  int MaxScrollPosition() const;
  int ScrollOffset() const { return FScrollOffset; }
  void SetScrollOffset(int AValue);
  int ScrollPosition() const { return FScrollOffset * RowHeight() + FScrollPixel; }
  void SetScrollPosition(int AValue);
  void ScrollRowIntoView(int ARow);
  TUILayoutAnimation* LayoutAnimation() const { return FRowFlip.get(); }

  // ---- layout: region metrics, column geometry, hit tests, scrolling (UI.DataTable.Layout.cpp) ----
  // Everything is computed on demand in logical pixels from the control's left
  // and top edges; nothing is cached, so no layout can go stale.
  int FilterRowHeight() const;
  int GroupPanelHeight() const { return FShowGroupPanel ? 36 : 0; }
  int BandRowHeight() const { return FBands.empty() ? 0 : 28; }
  int HeaderTop() const { return GroupPanelHeight() + BandRowHeight(); }
  int StatusBarHeight() const { return FShowStatusBar ? 24 : 0; }
  int RowNumberWidth() const { return FShowRowNumbers ? 48 : 0; }
  int ExpandColumnWidth() const { return FShowRowExpand ? 24 : 0; }
  bool ShowsCheckColumn() const;
  int CheckColumnLeft() const { return RowNumberWidth() + ExpandColumnWidth(); }
  int LeftGutterWidth() const { return CheckColumnLeft() + (ShowsCheckColumn() ? 32 : 0); }
  int ScrollBarWidth() const { return FScrollBarWidth; }
  // Regions of the control: header, filter row, rows, footer, status bar.
  QRectF GroupPanelRect() const;
  QRectF HeaderRect() const;
  QRectF FilterRowRect() const;
  QRectF DataAreaRect() const;
  QRectF FooterRect() const;
  QRectF StatusBarRect() const;
  int VisibleColumnCount() const;
  int FixedColumnsWidth(TUIColumnFixed AKind) const;
  // First and last column index of a pinning kind, visible or not; (-1, -1) for none.
  std::pair<int, int> FixedColumnRange(TUIColumnFixed AKind) const;
  int ScrollAreaLeft() const;
  int ScrollAreaRight() const;
  int RightFixedLeft() const;
  int MaxScrollX() const;
  int ColumnX(int AIndex) const;
  int ColumnAtX(int AX) const;
  // View row under a y, -1 above the rows or past the last one.
  int RowAtY(int AY) const;
  int RowAtUnit(int AUnit) const;
  // Top of a view row on screen (row details not counted).
  int RowTop(int AViewRow) const;
  // Cell, header cell and filter cell of a column; empty for a hidden or unknown one.
  QRectF CellRect(int AViewRow, int ACol) const;
  QRectF HeaderCellRect(int ACol) const;
  QRectF FilterCellRect(int ACol) const;
  int DetailRowSpan(int ADataIdx) const;
  int ScrollRowTotal() const { return VisibleRowCount() + SkeletonRowsShown(); }
  int SkeletonRowsShown() const { return FPagesLoading ? std::max(0, FSkeletonRows) : 0; }
  bool PagesLoading() const { return FPagesLoading; }
  void SetPagesLoading(bool AValue) { SetRepaint(FPagesLoading, AValue); }
  void ScrollRows(int ADelta);
  void ScrollFocusIntoView() { ScrollRowIntoView(FFocusRow); }
  // Pixels of one wheel notch in the table view.
  int WheelStep() const { return 3 * RowHeight(); }
  void WheelScroll(int AWheelDelta);
  TUISmoothScroll* SmoothScroller() const { return FSmoothScroll.get(); }
  int ScrollX() const { return FScrollX; }
  void SetScrollX(int AValue);
  void ScrollXBy(int ADelta) { SetScrollX(FScrollX + ADelta); }
  void ScrollColumnIntoView(int AIndex);
  struct TScrollBarRects {
    QRectF Track;
    QRectF Thumb;
  };
  TScrollBarRects VScrollBarRects(const QRectF& R) const;
  TScrollBarRects HScrollBarRects(const QRectF& R) const;
  // 16 x 16 check box centred in R: 0 unchecked, 1 checked, 2 indeterminate.
  static void PaintCheckGlyph(QPainter& p, const QRectF& R, int AState, const TUIColorTokens& AColors);

  // ---- column widths, pinning and order (UI.DataTable.Layout.cpp) ----
  void FitColumnsToWidth(int AAvailableWidth);
  bool ColumnAutoWidth() const { return FColumnAutoWidth; }
  void SetColumnAutoWidth(bool AValue);
  void ResizeColumn(int AIndex, int AWidth);
  int ColumnFitWidth(int AIndex) const;
  // What a column needs so that none of it is cut: its title (with room for
  // the sort arrow only where it shows) and the rows in view whole, and never
  // less than its floor.
  int ColumnNeedWidth(int AIndex) const;
  // The width a header needs to show whole, with the sort arrow beside it.
  int HeaderFitWidth(const QString& AHeader) const;
  // Run after a fit of the columns: a column of figures the view's right edge
  // would cut comes whole into view as the text columns before it give way
  // (down to their titles and a useful width), or else starts just past the
  // edge, so no part of an amount shows alone.
  void KeepFiguresWhole();
  QRectF HeaderTextRoom(int ACol, const QRectF& ACell) const;
  void AutoFitColumn(int AIndex);
  // Brings the figure columns' FigureWidth up to date with the stored rows
  // (done after every change of the rows, at the latest before painting) and
  // widens a column narrower than its figures; then the table sends itself
  // RefitColumnsEvent(), for whatever fits its columns to fit them again.
  void UpdateFigureWidths();
  static QEvent::Type RefitColumnsEvent();
  void SetColumnFixed(int AIndex, TUIColumnFixed AKind);
  // For each new position the old column index; the cells keep their DataIndex.
  void ApplyColumnOrder(const std::vector<int>& AOrder);
  // Moves a column inside its pinning group; returns the index reached, -1 for no column.
  int MoveColumn(int AFrom, int ATo);
  bool CanMoveColumn(int AFrom, int ATo) const;
  int ColumnDropIndex(int AFrom, int AX) const;
  int FocusedColumn() const { return FFocusCol; }
  void FocusColumn(int AIndex);
  bool MoveFocusedColumn(int ADelta);
  bool ChooserOpen() const { return FChooserOpen; }
  void SetChooserOpen(bool AValue);
  static TUIDataTable* OpenChooserTable();

  // ---- cell painters (UI.DataTable.Cells.cpp) ----
  // Draws what a cell of the column's type shows inside C (already clipped).
  void PaintCell(QPainter& p, const QRectF& C, const QString& AText, const TUIColumnDef& ACol, const QFont& AFont,
                 int ADataRow, bool AHovered, const TUIColorTokens& AColors);
  // The text cut with "…" to fit AWidth (unchanged when it fits or AWidth <= 0).
  static QString FitCellText(const QString& AText, const QFont& AFont, double AWidth);
  // Draws a text with its baseline at (AX, ABaseline), shaping it only the first time.
  static void DrawCellText(QPainter& p, const QString& AText, double AX, double ABaseline, const QFont& AFont,
                           TAlphaColor AColor);
  static bool CellTruthy(const QString& AText);
  static int RatingStars(double AValue);
  static const QString& ActionGlyphSvg(const QString& AIcon);

  // ---- painting (UI.DataTable.Paint.cpp) ----
  QFont TableFont() const;
  static QString GroupRowText(const TGroupHeaderRec& AGroup);
  // Header check box: 0 nothing selected, 1 every view row, 2 some.
  int HeaderCheckState() const;
  static void PaintSortArrow(QPainter& p, double AX, double AY, TUIColumnSortDir ADir, TAlphaColor AColor);
  QString FooterText(int ACol) const;
  int ShownDataRowCount() const;
  QString StatusBarText() const;
  static int CardsPerLine(double ABodyWidth);
  static int TilesPerLine(double ABodyWidth);
  struct TChooserGrid {
    int Rows = 0;
    int Columns = 0;
  };
  // Rows and columns of the chooser panel for the listed columns in a control this high.
  TChooserGrid ChooserGrid(int AListed, double AHeight) const;
  // Rectangles the last paint left for the pointer.
  const QRectF& ChooserRect() const { return FChooserRect; }
  const std::vector<QRectF>& ChooserItemRects() const { return FChooserItemRects; }
  const std::vector<QRectF>& GroupChipCloseRects() const { return FGroupChipCloseRects; }
  const TUIEmptyLayout& EmptyLayout() const { return FEmptyLayout; }
  // The context panel: item texts at a point; painted over everything while open.
  void OpenContextMenu(const QPointF& APos, const QStringList& AItems);
  void CloseContextMenu();
  bool ContextMenuOpen() const { return FCtxMenuOpen; }
  const QStringList& ContextMenuItems() const { return FCtxMenuItems; }
  QRectF ContextMenuRect(const QRectF& R) const;
  const std::vector<QRectF>& ContextMenuItemRects() const { return FCtxMenuRects; }
  // Shimmer phase of the skeleton rows, 0..1.
  double SkeletonPhase() const { return FSkelPhase; }
  void SetSkeletonPhase(double AValue) { SetRepaint(FSkelPhase, AValue); }

  // ---- properties ----
  DataSource* GetDataSource() const { return FDataSource; }
  void SetDataSource(DataSource* AValue);
  TUITableDensity Density() const { return FDensity; }
  void SetDensity(TUITableDensity AValue);
  TUITableSelMode SelectionMode() const { return FSelectionMode; }
  void SetSelectionMode(TUITableSelMode AValue) { FSelectionMode = AValue; }
  bool ShowCheckboxes() const { return FShowCheckboxes; }
  void SetShowCheckboxes(bool AValue) { FShowCheckboxes = AValue; }
  bool StickyHeader() const { return FStickyHeader; }
  void SetStickyHeader(bool AValue) { FStickyHeader = AValue; }
  bool ShowStripes() const { return FShowStripes; }
  void SetShowStripes(bool AValue) { FShowStripes = AValue; }
  bool ShowColumnLines() const { return FShowColLines; }
  void SetShowColumnLines(bool AValue) { SetRepaint(FShowColLines, AValue); }
  bool ShowRowActions() const { return FShowRowActions; }
  void SetShowRowActions(bool AValue) { SetRepaint(FShowRowActions, AValue); }
  bool ShowFooter() const { return FShowFooter; }
  void SetShowFooter(bool AValue) { SetRepaint(FShowFooter, AValue); }
  TUITableViewMode ViewMode() const { return FViewMode; }
  void SetViewMode(TUITableViewMode AValue);
  bool SmoothScroll() const { return FSmoothScroll->Smooth(); }
  void SetSmoothScroll(bool AValue) { FSmoothScroll->SetSmooth(AValue); }
  bool ShowStatusBar() const { return FShowStatusBar; }
  void SetShowStatusBar(bool AValue) { SetRepaint(FShowStatusBar, AValue); }
  bool ShowRowNumbers() const { return FShowRowNumbers; }
  void SetShowRowNumbers(bool AValue) { SetRepaint(FShowRowNumbers, AValue); }
  bool ShowRowExpand() const { return FShowRowExpand; }
  void SetShowRowExpand(bool AValue) { SetRepaint(FShowRowExpand, AValue); }
  bool ShowGroupTotals() const { return FShowGroupTotals; }
  void SetShowGroupTotals(bool AValue);
  bool GroupHideEmpty() const { return FGroupHideEmpty; }
  void SetGroupHideEmpty(bool AValue) { FGroupHideEmpty = AValue; }
  bool GroupStartCollapsed() const { return FGroupStartCollapsed; }
  void SetGroupStartCollapsed(bool AValue) { FGroupStartCollapsed = AValue; }
  int SkeletonRowCount() const { return FSkeletonRows; }
  void SetSkeletonRowCount(int AValue) { FSkeletonRows = AValue; }
  bool SynchronousPages() const { return FSynchronousPages; }
  void SetSynchronousPages(bool AValue) { FSynchronousPages = AValue; }
  bool ShowFilterRow() const { return FShowFilterRow; }
  void SetShowFilterRow(bool AValue) { SetRepaint(FShowFilterRow, AValue); }
  int FixedColCount() const { return FFixedColCount; }
  void SetFixedColCount(int AValue);
  bool AllowEdit() const { return FAllowEdit; }
  void SetAllowEdit(bool AValue) { FAllowEdit = AValue; }
  bool UndoEnabled() const { return FUndoEnabled; }
  void SetUndoEnabled(bool AValue) { FUndoEnabled = AValue; }
  TUIUndoStack* UndoStack() const { return FUndoStack; }
  void SetUndoStack(TUIUndoStack* AValue) { FUndoStack = AValue; }
  bool ShowGroupPanel() const { return FShowGroupPanel; }
  void SetShowGroupPanel(bool AValue) { SetRepaint(FShowGroupPanel, AValue); }
  const QString& GroupSummaryColID() const { return FGroupSummaryColID; }
  void SetGroupSummaryColID(const QString& AValue) { FGroupSummaryColID = AValue; }
  TUIFooterFn GroupSummaryFn() const { return FGroupSummaryFn; }
  void SetGroupSummaryFn(TUIFooterFn AValue) { FGroupSummaryFn = AValue; }
  bool AsyncSort() const { return FAsyncEnabled; }
  void SetAsyncSort(bool AValue) { FAsyncEnabled = AValue; }
  bool AllowColumnResize() const { return FAllowColumnResize; }
  void SetAllowColumnResize(bool AValue) { FAllowColumnResize = AValue; }
  bool AllowColumnMove() const { return FAllowColumnMove; }
  void SetAllowColumnMove(bool AValue) { FAllowColumnMove = AValue; }
  const QString& KeyFieldNames() const { return FKeyFieldNames; }
  void SetKeyFieldNames(const QString& AValue) { FKeyFieldNames = AValue; }
  bool SummaryOverSelectionOnly() const { return FSummarySelOnly; }
  void SetSummaryOverSelectionOnly(bool AValue);
  const TUIRowDblClickEvent& OnRowDblClick() const { return FOnRowDblClick; }
  // Also what Enter on the focused row and the row's accessible default action do.
  void SetOnRowDblClick(TUIRowDblClickEvent AValue);
  // Opens the row the keyboard is on as a double click would; false when no
  // row handler is set or the keyboard is on no data row.
  bool OpenFocusedRow();

  TNotifyEvent OnFilterCleared;
  TNotifyEvent OnColumnsChanged;
  // Raised once the view rows were laid out anew (filter, sort, grouping,
  // reload): a view row kept from before may now show another stored row.
  TNotifyEvent OnViewChanged;
  TUITableSortEvent OnSort;
  TUITableSelectEvent OnRowSelect;
  TUIGetDetailEvent OnGetRowDetail;
  TUICellEditedEvent OnCellEdited;
  TUIBatchApplyEvent OnBatchApply;
  TUIGetDetailTableEvent OnGetRowDetailTable;
  TUIPageLoadedEvent OnPageLoaded;
  TUIActionClickEvent OnActionClick;
  TUILinkClickEvent OnLinkClick;
  TUIRowMovedEvent OnRowMoved;
  TUIValidateEvent OnValidate;
  TUIColumnResizedEvent OnColumnResized;
  TUIColumnMovedEvent OnColumnMoved;

  // ---- input, inline editing and accessibility (UI.DataTable.Input/Edit/Access.cpp) ----
  using TUIKeyDownEvent = std::function<void(QObject* Sender, int AKey, Qt::KeyboardModifiers AShift)>;
  TUIKeyDownEvent OnKeyDown;  // keys the table saw while neither editor nor filter cell was active
  TNotifyEvent OnDblClick;
  // Opens the editor on a stored cell, as a double click does (nothing for a missing row or column).
  void BeginEdit(int ADataIdx, int AColIdx);
  void CommitEdit();
  void CancelEdit();
  void EditCell(int ADataIdx, int AColIdx, const QString& AValue);
  bool Undo();
  bool Redo();
  bool CanUndo() const { return FHistory->CanUndo(); }
  bool CanRedo() const { return FHistory->CanRedo(); }
  bool IsCellModified(int ADataIdx, int AColIdx) const;
  int ModifiedCellCount() const { return FHistory->PendingCount(); }
  TUICellChanges PendingEdits() const;
  void ApplyBatchEdits();
  void CancelBatchEdits();
  bool BatchEdit() const { return FBatchEdit; }
  void SetBatchEdit(bool AValue) { SetRepaint(FBatchEdit, AValue); }
  void SetColValidation(const QString& AColID, bool ARequired, int AMinLen, int AMaxLen, const QString& APattern);
  // Only these columns are typed into in place; every other one is read-only.
  void SetEditableColumns(const QStringList& AColIDs);
  // Whether the editor opens on this column (editing allowed, a visible
  // column that is not read-only and holds text rather than buttons).
  bool CanEditColumn(int AColIdx) const;
  QString ValidateCell(int ARowIdx, int AColIdx, const QString& AValue);
  void AddActionToCol(const QString& AColID, const QString& AIcon, const QString& ATooltip, TAlphaColor AColor);
  bool Editing() const { return FEditRow >= 0; }
  int EditRow() const { return FEditRow; }
  int EditCol() const { return FEditCol; }
  const QString& EditValue() const { return FEditValue; }
  int EditCursor() const { return FEditCursor; }
  // Why the last commit was refused; empty once the editor closes or the text changes.
  const QString& EditError() const { return FEditError; }
  virtual bool DoKeyPress(QChar AKey);
  virtual bool DoKeyDown(int AKey, Qt::KeyboardModifiers AShift);
  void ToggleSortFromHeader(int AColIdx, Qt::KeyboardModifiers AShift);
  void SetColLink(const QString& AColID, TUILinkClickEvent AOnClick);
  bool AllowRowDrag() const { return FAllowRowDrag; }
  void SetAllowRowDrag(bool AValue) { SetRepaint(FAllowRowDrag, AValue); }
  int ActiveFilterCol() const { return FActiveFilterCol; }
  int HoverRow() const { return FHoverRow; }
  int HoverCol() const { return FHoverCol; }
  bool HoverChooser() const { return FHoverChooser; }
  int ResizingColumn() const { return FResizeCol; }
  int DraggedColumn() const { return FDragColIdx; }
  int DragCurrentX() const { return FDragCurrentX; }
  int DragGrabOffset() const { return FDragGrabOffset; }
  int DropIndex() const { return FDropIndex; }
  bool DragOverGroupPanel() const { return FDragOverGroupPanel; }
  int DraggedRow() const { return FDragRow; }
  int DropTargetRow() const { return FDropTargetRow; }
  // Hover hints: per column header, and per cell value of badge and tag columns.
  void SetColumnHint(const QString& AColID, const QString& AHint);
  void SetValueHint(const QString& AColID, const QString& AValue, const QString& AHint);
  bool ContextMenuOnCell() const { return FCtxMenuCellMode; }
  int ContextMenuColumn() const { return FCtxMenuColIdx; }
  // Screen-reader answers: rows on screen, a cell's rectangle (column -1: the
  // whole row; row 0: the header) and the text a cell is read as.
  int AccRowCount() const;
  QRectF AccCellRect(int ARow, int ACol) const;
  QString AccCellText(int ADataRow, int ACol) const;
  void GetAccInfo(TUIAccInfo& AInfo) override;
  int AccItemCount() override;
  void GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) override;
  bool AccItemDoAction(int AIndex, TUIAccAction AAction, const QString& AValue) override;
  int AccColumnCount() override;
  void GetAccVisibleRows(int& AFirst, int& ACount) override;
  void GetAccCellInfo(int ARow, int ACol, TUIAccInfo& AInfo) override;
  void AccCellScrollIntoView(int ARow) override;
  QStringList AccItemActionNames(int AIndex, int ACol) override;
  bool AccItemDoNamedAction(int AIndex, int ACol, const QString& AName) override;
  // The named actions of a row's action cell, each its own element.
  int AccCellPartCount(int ARow, int ACol) override;
  void GetAccCellPartInfo(int ARow, int ACol, int APart, TUIAccInfo& AInfo) override;
  bool AccCellPartDoAction(int ARow, int ACol, int APart, TUIAccAction AAction) override;
  // The column shown at a screen reader's column (visible ones, after the
  // check column when it shows); -1 for the check column, -2 for none.
  int AccColumnAt(int AAccCol) const;

  // ---- layout persistence, copy and paste of rows, exports
  //      (UI.DataTable.Persist.cpp, UI.DataTable.Clipboard.cpp, UI.DataTable.Export.cpp) ----
  // Column order, widths, pinning and visibility, and the sort keys, as compact ASCII JSON.
  QString SaveLayout() const;
  // Applies what it can of a stored layout; false (and nothing changed) for text that is no JSON object.
  bool LoadLayout(const QString& AJson);
  // The selected rows, or all stored rows, as tab-separated text with a header line.
  void CopySelectedRows();
  // Tab-separated text, or one value, into the editable cells from the focus cell on.
  void PasteText(const QString& AText);
  void ExportToCSV(const QString& AFileName) const;
  void ExportToClipboard() const;
  void ExportToXlsxSheet(TUIXlsxSheet& ASheet) const;
  void ExportToXLSX(const QString& AFileName) const;
  void ExportToHTML(const QString& AFileName) const;
  QString CsvText() const;
  QString HtmlText() const;
  static TUIXlsxCell XlsxCellFromText(const TUIColumnDef& AColumn, const QString& AText);
  // False when the function gives no value for these rows (no number for min, max or average).
  bool GroupAggregate(TUIFooterFn AFn, int ACol, const std::vector<int>& ARows, double& AValue) const;
  // ---- end of persistence, copy and paste, exports ----

  // ---- column extras, group totals and row detail (UI.DataTable.Extras.cpp) ----
  // Gives the first column with exactly this ID a series per stored row for its sparkline cells.
  void SetSparklineData(const QString& AColID, TUISparklineKind AKind,
                        const std::vector<std::vector<double>>& ARowData, TAlphaColor AColor);
  // Widens or narrows a column to its header and every stored cell (no minimum, no event).
  void AutoSizeColumn(int AColIdx);
  void AutoSizeAllColumns();
  int GroupHeaderCount() const { return int(FGroupHeaders.size()); }
  QString GroupHeaderKey(int AGroupIdx) const;
  QString GroupTotalText(int AGroupIdx, const QString& AColID) const;
  // One text per column index: the aggregate of the column's footer function over these stored rows.
  QStringList GroupTotalsFor(const std::vector<int>& ARows) const;
  void PaintGroupTotals(QPainter& p, const QRectF& AClip, const QRectF& ARow, const TGroupHeaderRec& AGroup,
                        double ALabelRight, const QFont& AFont, const TUIColorTokens& AColors) const;
  bool IsRowDetailExpanded(int ADataIdx) const { return FExpandedRows.contains(ADataIdx); }
  void SetRowDetailExpanded(int ADataIdx, bool AExpanded);
  TUIDetailTable GetRowDetailTable(int ADataIdx) const;
  static void PaintDetailTable(QPainter& p, const QRectF& R, const TUIDetailTable& ADetail, const QFont& AFont,
                               const TUIColorTokens& AColors);
  // ---- end of column extras ----

  // ---- paged loading (UI.DataTable.Paging.cpp) ----
  using TUIRowPageFetch = std::function<std::vector<QStringList>(int AStart, int ACount)>;
  // Starts over with empty rows and asks for the first page at once (a page size <= 0 means 100).
  void LoadIncremental(TUIRowPageFetch AFetch, int APageSize);
  bool LoadNextPage();
  void CancelIncremental();
  bool IsLoadingPage() const;
  bool HasMorePages() const;
  QString PageLoadError() const;
  // Asks for the next page once fewer than ten rows remain below the visible ones.
  void PrefetchIfNeeded();
  // ---- end of paged loading ----

  // ---- virtual operations a subclass may change ----
  virtual bool HasMemRows() const { return !FMemRows.empty(); }
  virtual float CellIndent(int ADataRow, int AColIdx) const;
  virtual void PaintCellIndent(QPainter& p, const QRectF& ACell, int ADataRow, const TUIColorTokens& AColors,
                               const TUITokens& ATokens);

 protected:
  // ---- input (UI.DataTable.Input.cpp) ----
  bool event(QEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  void leaveEvent(QEvent* AEvent) override;

  virtual int DoVisibleRowCount() const;
  virtual int DoActualRowIndex(int AVisibleRow) const;
  void DrawComponent(QPainter& p, const QRectF& ADest, float AOpacity) override;
  bool AnimatesHover() const override { return false; }
  void resizeEvent(QResizeEvent* AEvent) override;
  void customEvent(QEvent* AEvent) override;

 private:
  // The widest of the rows in view as the column shows them, with its padding; 0 for none.
  double RowsFitWidth(int AIndex) const;
  // What a sort needs, copied on the main thread so that a worker reads nothing else.
  struct TSortSnapshot {
    // Every stored row's place among the distinct values of a key, ascending
    // (equal values share a place): sorting on the key is then sorting integers.
    struct TRanks {
      std::vector<int> Of;  // by stored row
      int Count = 0;        // distinct values
    };
    struct TKey {
      QString ColID;
      int Cell = -1;  // the column's place in a stored row
      TUIColumnSortDir Dir = TUIColumnSortDir::sdAsc;
      TUIColType Type = TUIColType::ctText;
      std::shared_ptr<const std::vector<QString>> Cells;  // raw stored text by stored row
      // Made once by a sort of the whole store on this key first, and kept
      // with the cells while they are unchanged.
      std::shared_ptr<const TRanks> Ranks;
    };
    std::vector<int> Rows;
    std::vector<TKey> Keys;
    quint64 Stamp = 0;  // of the store when the cells were taken
    QChar Decimal = QLatin1Char('.');
    QChar Thousand = QLatin1Char(',');
  };
  TSortSnapshot TakeSortSnapshot(const std::vector<TUISortEntry>& AEntries) const;
  // Sorts the snapshot's rows by its keys, rows with equal keys keeping their
  // order. False when the cancel flag stopped it. May leave the first key's
  // ranks in the snapshot for later sorts.
  static bool ComputeSortedRows(TSortSnapshot& ASnap, const std::atomic<bool>* ACancel,
                                std::vector<int>& ARowsOut);
  // The cells of a stored column as a sort snapshot holds them, shared with
  // the kept sort's key when none of them changed since.
  TSortSnapshot::TKey SortKeyCells(int ACol) const;
  // ---- the whole store's sorted order, kept for the next filter run (UI.DataTable.Pipeline.cpp) ----
  struct TSortCache;
  bool SortCacheValid(const std::vector<TUISortEntry>& AEntries) const;
  std::vector<int> FullSortedOrder();
  void KeepSortOrder(const std::vector<TUISortEntry>& AEntries, TSortSnapshot ASnap, const std::vector<int>& AOrder);
  void DropSortOrder();
  std::shared_ptr<const TSortCache> FSortCache;
  bool FViewInStorageOrder = false;
  // ---- end of the kept sorted order ----
  // ---- helpers of copy and paste and of the exports ----
  int NextVisibleColumn(int ACol) const;
  void PasteApplyCell(int ARow, int ACol, const QString& AValue, bool& AChanged);
  static QString CellForTsv(const QString& AText);
  QString RowsAsTsv(const std::vector<int>& ADataRows) const;
  std::vector<int> StoredRowsInOrder() const;
  void WriteAggregateCells(TUIXlsxSheet& ASheet, int ARow, const std::vector<int>& ACols,
                           const std::vector<int>& ARows, std::uint32_t AFill) const;
  void WriteGroupRows(TUIXlsxSheet& ASheet, const std::vector<int>& ACols, const std::vector<int>& ARows, int ALevel,
                      bool AHidden) const;
  // ---- end of the helpers of copy and paste and of the exports ----
  // ---- paged loading ----
  void PageArrived(int AStart, const std::vector<QStringList>& AItems);
  void IncStateChanged();
  std::shared_ptr<TUIIncrementalLoader<QStringList>> FIncLoader;
  std::unique_ptr<TUIAnimation> FSkelAnim;
  // ---- end of paged loading ----
  template <class T>
  void SetRepaint(T& AField, const T& AValue) {
    if (AField == AValue) return;
    AField = AValue;
    update();
  }
  TUIColumnDef* ColumnByID(const QString& AID);
  // Writes one stored cell by its index inside the row; a missing cell is not created.
  void SetCellValue(int ARowIdx, int ACell, const QString& AValue);
  int ColumnByIdOrHeader(const QString& AText) const;
  void NormalizeFixedOrder();
  bool ViewListInForce() const;
  bool RowPassesFilter(int ARow, const QString& AFilterUpper, const QStringList& AColUpper) const;
  std::vector<TUISortEntry> SortEntries() const;
  void SortRowList(std::vector<int>& ARows) const;
  void ApplySortedRows(std::vector<int> ARows);
  void BuildGroupLevel(const std::vector<int>& ARows, int ALevel, std::vector<int>& AOut,
                       std::vector<TGroupHeaderRec>& AHeaders);
  void StopBackgroundSort(bool AWait);
  bool CanRowFlip() const;
  void BeginRowFlip();
  void EndRowFlip();
  void ViewChanged();
  void CaptureRowPositions(bool ACapture);
  void SelectionChanged();
  void SetSelection(std::vector<int> ARows);
  // Ticks or unticks a view row in the check column.
  void ToggleTick(int AViewRow);
  // Opens the editor by key on the focus row: on the focus column when it
  // can be edited, else on the row's first column that can. The text starts
  // with AFirst when given, else it is the cell's.
  bool BeginEditByKey(QChar AFirst);
  void AccNotify(TUIAccNotifyKind AKind);
  // The open editor as screen readers follow it: an editable text over the
  // cell, told as it opens, changes, is refused and closes.
  void SyncEditorAcc();
  TUIAccInlineText* FEditorAcc = nullptr;

  std::vector<TUIColumnDef> FColumns;
  QPointer<DataSource> FDataSource;
  TUITableDensity FDensity = TUITableDensity::tdStandard;
  TUITableSelMode FSelectionMode = TUITableSelMode::tsmNone;
  bool FShowCheckboxes = false;
  bool FStickyHeader = true;
  std::unique_ptr<TUIEmptyStateOptions> FEmptyState;
  TUIEmptyLayout FEmptyLayout;
  TUIEmptyButton FEmptyHot = TUIEmptyButton::ebNone;
  bool FLoading = false;
  bool FShowRowActions = false;
  bool FShowStripes = false;
  bool FShowColLines = false;
  QString FSortColID;
  TUIColumnSortDir FSortDir = TUIColumnSortDir::sdNone;
  int FHoverRow = -1;
  std::vector<int> FSelectedRows;
  QSet<int> FSelectedSet;  // beside the ordered list, for membership tests
  QString FKeyFieldNames;
  bool FSummarySelOnly = false;
  float FLoadAngle = 0;
  std::unique_ptr<TUIAnimation> FLoadAnim;
  int FResizeCol = -1;
  int FLastClickRow = -1;
  int FScrollOffset = 0;
  int FScrollPixel = 0;
  std::unique_ptr<TUISmoothScroll> FSmoothScroll;
  int FScrollBarWidth = 10;
  std::vector<QStringList> FMemRows;
  // Every write to the store goes through here, so that what was derived
  // from the stored cells (a sort's keys) can tell that it still holds.
  std::vector<QStringList>& StoreForWrite() {
    ++FStoreStamp;
    FFigureScans.clear();  // rows changed in place: the figures are measured again
    return FMemRows;
  }
  // Rows added at the end: the figures measured so far still hold.
  std::vector<QStringList>& StoreForAppend() {
    ++FStoreStamp;
    return FMemRows;
  }
  quint64 FStoreStamp = 0;
  quint64 FFigureStamp = ~quint64(0);  // the store as the figure widths were measured on
  // What the figure widths were measured on, per column: only rows added since are measured next.
  struct TFigureScan {
    QString Key;  // the column's kind, cell and font; another one starts over
    size_t Rows = 0;
    qsizetype Longest = 0;
    qreal Width = 0;
    int Figures = 0;
    QSet<quint64> Shapes;
  };
  std::vector<TFigureScan> FFigureScans;
  int FUpdateCount = 0;
  QString FFilterText;
  TUITableRowFilter FRowFilter;
  bool FShowFooter = false;
  TUITableViewMode FViewMode = TUITableViewMode::tvTable;
  int FScrollX = 0;
  int FDragColIdx = -1;
  std::vector<int> FFilteredRows;
  std::vector<TUICondRule> FCondRules;
  QHash<int, TAlphaColor> FRowTints;
  std::vector<TUIColumnBand> FBands;
  bool FShowStatusBar = false;
  bool FShowRowNumbers = false;
  bool FShowRowExpand = false;
  QSet<int> FExpandedRows;
  bool FShowFilterRow = false;
  QStringList FColFilters;
  int FActiveFilterCol = -1;
  int FFixedColCount = 0;
  bool FAllowEdit = false;
  int FEditRow = -1;
  int FEditCol = -1;
  bool FShowGroupPanel = false;
  QStringList FGroupByCols;
  QHash<QString, bool> FGroupExpanded;
  bool FGroupHideEmpty = false;
  bool FGroupStartCollapsed = false;
  std::vector<TGroupHeaderRec> FGroupHeaders;
  std::vector<int> FGroupedDataIdx;
  int FCtxMenuColIdx = -1;
  bool FUndoEnabled = false;
  TUIUndoStack* FUndoStack = nullptr;
  std::unique_ptr<TUIEditHistory> FHistory;
  bool FShowGroupTotals = false;
  int FSkeletonRows = 6;
  bool FSynchronousPages = false;
  std::vector<TUISortEntry> FSortCols;
  int FFocusRow = -1;
  int FFocusCol = -1;
  int FFocusAction = -1;
  // The keyboard went to a cell of its own (Tab, or the editor by key): the
  // cell, not the row, is where the user is.
  bool FCellFocus = false;
  int FHoverCol = -1;
  QString FGroupSummaryColID;
  TUIFooterFn FGroupSummaryFn = TUIFooterFn::ffNone;
  // Background sort: a cancel flag and a done signal per sort, and the life
  // token its hand-back tests on the main thread.
  std::shared_ptr<std::atomic<bool>> FSortCancelled;
  std::shared_future<void> FSortTask;
  std::shared_ptr<IUILoaderLife> FSortLife;
  TUISortEntry FPendingSort;
  bool FAsyncEnabled = true;
  TUIRowDblClickEvent FOnRowDblClick;
  bool FFooterDirty = true;
  std::vector<TUIFooterAcc> FFooterAcc;
  std::unique_ptr<TUILayoutAnimation> FRowFlip;
  int FRowFlipDepth = 0;
  int FRowFlipMuted = 0;
  bool FRowFlipActive = false;
  bool FAllowColumnResize = true;
  bool FAllowColumnMove = true;
  int FHeaderPressCol = -1;
  int FDropIndex = -1;
  bool FDestroying = false;
  int FReloadCount = 0;

  // Layout and painting.
  void SetChooserHook(bool AValue);
  void PaintSparkline(QPainter& p, const QRectF& C, const TUIColumnDef& ACol, int ADataRow,
                      const TUIColorTokens& AColors, const QFont& AFont);
  void PaintTags(QPainter& p, const QRectF& C, const QString& AText, const TUIColumnDef& ACol, const QFont& AFont,
                 const TUIColorTokens& AColors);
  void PaintGroupPanel(QPainter& p, const QRectF& R, const QFont& AFont);
  void PaintBandRow(QPainter& p, const QRectF& R, const QFont& AFont);
  void PaintHeader(QPainter& p, const QRectF& R, const QFont& AFont);
  void PaintFilterRow(QPainter& p, const QRectF& R, const QFont& AFont);
  void PaintBody(QPainter& p, const QRectF& B, const QFont& AFont);
  void PaintRow(QPainter& p, const QRectF& B, int AView, int ASlot, int ADataRow, double AY, const QFont& AFont);
  void PaintGroupRow(QPainter& p, const QRectF& AClip, const QRectF& R, int AGroup, const QFont& AFont);
  void PaintRowDetail(QPainter& p, const QRectF& R, int ADataRow, const QFont& AFont, const TUIColorTokens& AColors);
  void PaintScrollBars(QPainter& p, const QRectF& B, bool AHorizontal);
  void PaintFixedShadows(QPainter& p, double ATop, double ABottom);
  void PaintDragFeedback(QPainter& p, double ATop, double ABottom, const QFont& AFont);
  void PaintFooter(QPainter& p, const QRectF& R, const QFont& AFont);
  void PaintStatusBar(QPainter& p, const QRectF& R, const QFont& AFont);
  void PaintLoading(QPainter& p, const QRectF& B);
  void PaintSkeletonRows(QPainter& p, const QRectF& AClip, double ATop);
  void PaintEmptyStateIn(QPainter& p, const QRectF& B);
  void PaintCards(QPainter& p, const QRectF& B, const QFont& AFont);
  void PaintTiles(QPainter& p, const QRectF& B, const QFont& AFont);
  void PaintChooser(QPainter& p, const QRectF& R, const QFont& AFont);
  void PaintContextMenu(QPainter& p, const QRectF& R, const QFont& AFont);
  std::vector<QRectF> FGroupChipCloseRects;
  bool FCtxMenuOpen = false;
  QPointF FCtxMenuPos;
  QStringList FCtxMenuItems;
  QRectF FCtxMenuRect;
  std::vector<QRectF> FCtxMenuRects;
  double FSkelPhase = 0;
  // Editing, hover and drag state that the input code sets and the painter shows.
  QString FEditValue;
  int FEditCursor = 0;
  bool FBatchEdit = false;
  bool FHoverChooser = false;
  int FDragCurrentX = 0;
  int FDragGrabOffset = 0;
  bool FDragOverGroupPanel = false;
  bool FColumnAutoWidth = false;
  bool FChooserOpen = false;
  bool FPagesLoading = false;
  QRectF FChooserRect;
  std::vector<QRectF> FChooserItemRects;

  // ---- input and editing state (UI.DataTable.Input/Edit.cpp) ----
  void MouseDown(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, int AX, int AY, bool ADouble);
  void MouseMove(Qt::KeyboardModifiers AShift, int AX, int AY);
  void MouseUp(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, int AX, int AY);
  void DblClick();
  void ClickRow(int ARow, int AX, Qt::KeyboardModifiers AShift);
  void OpenTableMenu(int AX, int AY);
  void RunMenuItem(int AIndex);
  void UpdateHoverHint(int ARow, int ACol, int AY);
  bool FCtxMenuCellMode = false;
  int FCtxMenuCellRow = -1;
  std::unique_ptr<QHash<QString, QString>> FHeaderHints;
  std::unique_ptr<QHash<QString, QString>> FValueHints;
  void DropDraggedRow();
  void CloseEditor();
  void AfterCellChange();
  void ApplyHistoryValue(int ADataIdx, int ACell, const QString& AValue);
  int ColumnOfCell(int ACell) const;
  QString FEditError;
  bool FAllowRowDrag = false;
  int FDragRow = -1;
  int FDragRowY = 0;
  int FDropTargetRow = -1;
  int FRowPressRow = -1;
  int FRowPressY = 0;
  QPointF FLastMouseLocal;
  int FResizeStartX = 0;
  int FResizeStartW = 0;
  bool FScrollDragging = false;
  int FScrollDragStartOffset = 0;
  bool FHScrollDragging = false;
  int FHScrollDragX = 0;
  int FHeaderPressX = 0;
  int FHeaderPressY = 0;
  Qt::KeyboardModifiers FHeaderPressShift;
  int FDragStartX = 0;
};
