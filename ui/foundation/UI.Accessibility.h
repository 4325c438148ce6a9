#pragma once
// Platform-neutral description of the framework's controls for assistive
// technology: records, interfaces controls answer, the notify hook, text-unit
// navigation and text-run style helpers. Main thread only.
#include <QRectF>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class QObject;

using TAlphaColor = std::uint32_t;

enum class TUIAccRole : std::uint8_t {
  arNone, arButton, arCheckBox, arRadioButton, arEdit, arComboBox, arSlider, arProgressBar, arSpinner, arTab,
  arTabItem, arList, arListItem, arTree, arTreeItem, arGroup, arDialog, arText, arTable, arDataItem, arHeader,
  arHeaderItem, arMenuItem, arMenu, arCell, arImage, arToolTip, arPane, arToolBar, arDocument, arLink
};

// asRequired: the field must be filled in before its form is accepted; asInvalid:
// what it holds was refused (its error is the help text); asFocusable: an item
// the keyboard reaches (a dialog's button) though it is not a widget of its own.
enum class TUIAccState : std::uint8_t {
  asChecked, asMixed, asSelected, asExpanded, asReadOnly, asPassword, asDisabled, asFocused, asRequired, asInvalid,
  asFocusable
};
enum class TUIAccAction : std::uint8_t { aaInvoke, aaToggle, aaSetValue, aaSelect, aaExpand, aaCollapse, aaSetRange };
enum class TUIAccLive : std::uint8_t { alOff, alPolite, alAssertive };
enum class TUIAccNotifyKind : std::uint8_t { anState, anSelection, anFocus, anAnnounce, anText, anTextSelection };

// A set of up to sixteen enumeration values, one bit each.
template <class E>
struct TUIAccSet {
  std::uint16_t Bits = 0;
  TUIAccSet() = default;
  TUIAccSet(std::initializer_list<E> items) {
    for (E e : items) Include(e);
  }
  bool Has(E e) const { return Bits & (1u << unsigned(e)); }
  void Include(E e) { Bits = std::uint16_t(Bits | (1u << unsigned(e))); }
  void Exclude(E e) { Bits = std::uint16_t(Bits & ~(1u << unsigned(e))); }
  bool IsEmpty() const { return Bits == 0; }
  bool operator==(const TUIAccSet&) const = default;
};
using TUIAccStates = TUIAccSet<TUIAccState>;
using TUIAccActions = TUIAccSet<TUIAccAction>;

struct TUIAccInfo {
  TUIAccRole Role = TUIAccRole::arNone;
  QString Name;
  QString Value;
  QString HelpText;
  TUIAccStates States;
  TUIAccActions Actions;
  double RangeMin = 0;
  double RangeMax = 0;
  double RangeValue = 0;
  double RangeStep = 0;
  TUIAccLive Live = TUIAccLive::alOff;
  QRectF Bounds;
  int Level = 0;
  int PositionInSet = 0;
  int SizeOfSet = 0;
};

struct TUIAccTextStyle {
  QString FontName;
  double FontSize = 0;
  int FontWeight = 0;
  bool Italic = false;
  bool Underline = false;
  bool Strikethrough = false;
  TAlphaColor ForeColor = 0;
  TAlphaColor BackColor = 0;
  bool operator==(const TUIAccTextStyle&) const = default;
};

struct TUIAccTextRun {
  int Start = 0;
  int Length = 0;
  TUIAccTextStyle Style;
};
using TUIAccTextRuns = std::vector<TUIAccTextRun>;

// What every framework control answers. Text indices are 0-based.
class IUIAccessible {
 public:
  virtual ~IUIAccessible() = default;
  virtual void GetAccInfo(TUIAccInfo& AInfo) = 0;
  virtual bool AccDoAction(TUIAccAction AAction, const QString& AValue) = 0;
  virtual int AccItemCount() = 0;
  virtual void GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) = 0;
  virtual bool AccItemDoAction(int AIndex, TUIAccAction AAction, const QString& AValue) = 0;
};

class IUIAccessibleText {
 public:
  virtual ~IUIAccessibleText() = default;
  virtual QString GetAccText() = 0;
  virtual int AccCaret() = 0;
  virtual void GetAccSelection(int& AStart, int& ALength) = 0;
  virtual void SetAccSelection(int AStart, int ALength) = 0;
};

class IUIAccessibleTextLayout {
 public:
  virtual ~IUIAccessibleTextLayout() = default;
  virtual std::vector<int> AccLineStarts() = 0;
  virtual std::vector<QRectF> AccRangeRects(int AStart, int AEnd) = 0;
};

class IUIAccessibleTextFormat {
 public:
  virtual ~IUIAccessibleTextFormat() = default;
  virtual TUIAccTextRuns AccTextRuns() = 0;
};

// Items are rows: item 0 the header row, data row r is item r + 1.
class IUIAccessibleGrid {
 public:
  virtual ~IUIAccessibleGrid() = default;
  virtual int AccColumnCount() = 0;
  virtual void GetAccVisibleRows(int& AFirst, int& ACount) = 0;
  virtual void GetAccCellInfo(int ARow, int ACol, TUIAccInfo& AInfo) = 0;
  virtual void AccCellScrollIntoView(int ARow) = 0;
};

// Items with actions of their own besides the standard ones, named as the
// screen shows them (a row's "Editar", "Excluir"); column -1 is the whole item.
class IUIAccessibleItemActions {
 public:
  virtual ~IUIAccessibleItemActions() = default;
  virtual QStringList AccItemActionNames(int AIndex, int ACol) = 0;
  virtual bool AccItemDoNamedAction(int AIndex, int ACol, const QString& AName) = 0;
};

// Elements inside a grid cell that take the keyboard focus one by one (a
// row's action buttons): each is its own element under its cell, so a screen
// reader hears the one the user is on. Rows and columns as IUIAccessibleGrid's.
class IUIAccessibleCellParts {
 public:
  virtual ~IUIAccessibleCellParts() = default;
  virtual int AccCellPartCount(int ARow, int ACol) = 0;
  virtual void GetAccCellPartInfo(int ARow, int ACol, int APart, TUIAccInfo& AInfo) = 0;
  virtual bool AccCellPartDoAction(int ARow, int ACol, int APart, TUIAccAction AAction) = 0;
};

class IUIAccessibleList {
 public:
  virtual ~IUIAccessibleList() = default;
  virtual void GetAccVisibleItems(int& AFirst, int& ACount) = 0;
  virtual void AccScrollIntoView(int AIndex) = 0;
};

class IUIAccessibleTree {
 public:
  virtual ~IUIAccessibleTree() = default;
  virtual int AccParentIndex(int AIndex) = 0;
};

class IUIAccessibleScroll {
 public:
  virtual ~IUIAccessibleScroll() = default;
  virtual void GetAccScroll(double& AHorz, double& AVert, double& AHorzView, double& AVertView) = 0;
  virtual void SetAccScrollPercent(double AHorz, double AVert) = 0;
  virtual void AccScroll(std::uint8_t AHorzAmount, std::uint8_t AVertAmount) = 0;
};

class IUIAccessibleRowHeaders {
 public:
  virtual ~IUIAccessibleRowHeaders() = default;
  virtual int AccRowHeaderCount() = 0;
};

// A control whose pop-up lives beside it in its window (the select and its
// drop-down): clients see the open pop-up as the control's child, as they
// see a combo box's list.
class IUIAccessiblePopupOwner {
 public:
  virtual ~IUIAccessiblePopupOwner() = default;
  // The open pop-up, or null while closed.
  virtual QObject* AccPopup() = 0;
};

class IUIAccessiblePopup {
 public:
  virtual ~IUIAccessiblePopup() = default;
  // The control that opened it, or null once it is detached.
  virtual QObject* AccPopupOwner() = 0;
};

using TUIAccNotifyProc = std::function<void(QObject* ASender, TUIAccNotifyKind AKind, const QString& AText)>;

void RegisterAccNotifyHook(TUIAccNotifyProc AProc);
// Calls the hook on the main thread; from another thread the call is queued
// there. Does nothing while no hook is set.
void UIAccNotify(QObject* ASender, TUIAccNotifyKind AKind, const QString& AText = QString());

void ClearAccInfo(TUIAccInfo& AInfo);
TUIAccTextStyle MakeAccTextStyle(const QString& AFontName, double AFontSize, bool ABold, bool AItalic,
                                 TAlphaColor AFore, TAlphaColor ABack);
TUIAccTextRuns SingleAccTextRun(int ALength, const TUIAccTextStyle& AStyle);
std::uint8_t AccTextStyleDiff(const TUIAccTextStyle& A, const TUIAccTextStyle& B);
bool AccStyleAt(const TUIAccTextRuns& ARuns, int APos, TUIAccTextStyle& AStyle);
bool AccStyleOfRange(const TUIAccTextRuns& ARuns, int AStart, int AEnd, TUIAccTextStyle& AStyle,
                     std::uint8_t& AMixed);

QString AccInvariantFloat(double AValue);
QString AccFormatNumber(double AValue);
QString AccChartSummary(const QString& AName, const std::vector<double>& AValues);

// Text units: 0 character, 1 format, 2 word, 3 line, 4 paragraph, 5 page, 6 document.
bool AccIsWordChar(QChar C);
bool AccIsUnitBoundary(const QString& AText, int AIndex, int AUnit, const std::vector<int>& ALines);
int AccNextBoundary(const QString& AText, int APos, int AUnit, const std::vector<int>& ALines);
int AccPrevBoundary(const QString& AText, int APos, int AUnit, const std::vector<int>& ALines);
void AccExpandToUnit(const QString& AText, int& AStart, int& AEnd, int AUnit, const std::vector<int>& ALines);
int AccMoveBoundary(const QString& AText, int& APos, int AUnit, int ACount, const std::vector<int>& ALines);
int AccMoveRange(const QString& AText, int& AStart, int& AEnd, int AUnit, int ACount, const std::vector<int>& ALines);
