#pragma once
// Automation elements over the accessibility model: provider nodes (the
// control itself, its items, rows and cells), their identity and navigation,
// element properties, control patterns, text ranges, the main-thread rule and
// the events raised from control notifications. Platform neutral: the Qt
// binding turns these answers into Qt accessibility interfaces.
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "UI.Accessibility.h"

// Result codes; the values are those automation clients know.
using TUIAccHResult = std::uint32_t;
constexpr TUIAccHResult AccOk = 0;
constexpr TUIAccHResult AccFail = 0x80004005u;
constexpr TUIAccHResult AccInvalidArg = 0x80070057u;
constexpr TUIAccHResult AccNotEnabled = 0x80040200u;
constexpr TUIAccHResult AccNotAvailable = 0x80040201u;
constexpr TUIAccHResult AccInvalidOperation = 0x80131509u;

// Automation ids used by the providers.
namespace UiaId {
constexpr int InvokePattern = 10000, ValuePattern = 10002, RangeValuePattern = 10003, ScrollPattern = 10004,
              ExpandCollapsePattern = 10005, GridPattern = 10006, GridItemPattern = 10007,
              SelectionItemPattern = 10010, TablePattern = 10012, TableItemPattern = 10013, TextPattern = 10014,
              TogglePattern = 10015, ScrollItemPattern = 10017, ItemContainerPattern = 10019,
              VirtualizedItemPattern = 10020, TextPattern2 = 10024;

constexpr int ControlTypeProperty = 30003, NameProperty = 30005, HasKeyboardFocusProperty = 30008,
              IsKeyboardFocusableProperty = 30009, IsEnabledProperty = 30010, AutomationIdProperty = 30011,
              ClassNameProperty = 30012, HelpTextProperty = 30013, IsControlElementProperty = 30016,
              IsContentElementProperty = 30017, IsPasswordProperty = 30019, IsOffscreenProperty = 30022,
              IsRequiredForFormProperty = 30025,
              FrameworkIdProperty = 30024, ValueValueProperty = 30045, RangeValueValueProperty = 30047,
              ExpandCollapseStateProperty = 30070, SelectionItemIsSelectedProperty = 30079,
              ToggleStateProperty = 30086, LiveSettingProperty = 30135, PositionInSetProperty = 30152,
              SizeOfSetProperty = 30153, LevelProperty = 30154, IsDialogProperty = 30174;

constexpr int FocusChangedEvent = 20005, SelectionItemElementSelectedEvent = 20012,
              TextSelectionChangedEvent = 20014, TextChangedEvent = 20015, LiveRegionChangedEvent = 20024,
              NotificationEvent = 20035;

constexpr int BackgroundColorAttribute = 40001, FontNameAttribute = 40005, FontSizeAttribute = 40006,
              FontWeightAttribute = 40007, ForegroundColorAttribute = 40008, IsItalicAttribute = 40014,
              IsReadOnlyAttribute = 40015, StrikethroughStyleAttribute = 40026, UnderlineStyleAttribute = 40030;
}  // namespace UiaId

inline const QString UIAccFrameworkId = QStringLiteral("Mosaiko");

// Control type of a role.
int AccControlType(TUIAccRole ARole);

class TUIAccNode;
class TUIAccTextRange;
using TUIAccNodePtr = std::shared_ptr<TUIAccNode>;
using TUIAccNodes = std::vector<TUIAccNodePtr>;
using TUIAccRangePtr = std::shared_ptr<TUIAccTextRange>;

enum class TUIAccNavigate { ndParent, ndNextSibling, ndPreviousSibling, ndFirstChild, ndLastChild };

// One automation element: a control (item −1), an item or row, a grid cell
// (column ≥ 0) or a part inside a cell (part ≥ 0). Holds its control weakly:
// once the control is destroyed every member that needs it answers
// AccNotAvailable.
class TUIAccNode : public std::enable_shared_from_this<TUIAccNode> {
 public:
  TUIAccNode(IUIAccessible* AAcc, QObject* ATarget, int AItem, int ACol);
  virtual ~TUIAccNode() = default;

  IUIAccessible* Acc() const { return FTarget ? FAcc : nullptr; }
  bool Alive() const { return Acc() != nullptr; }
  QObject* Target() const { return FTarget.data(); }
  const void* TargetAddress() const { return FTargetAddress; }
  int Item() const { return FItem; }
  int Col() const { return FCol; }
  int Part() const { return FPart; }
  template <class I>
  I* AccAs() const {
    return dynamic_cast<I*>(Acc());
  }

  virtual TUIAccNodePtr Root();
  virtual TUIAccNodePtr MakeCell(int AIndex, int ACol);
  TUIAccNodePtr MakePart(int AIndex, int ACol, int APart);
  virtual TUIAccNodes Children();
  virtual TUIAccNodePtr ParentNode() = 0;
  virtual TUIAccNodePtr RootProvider() = 0;
  virtual std::vector<int> RuntimeIdParts() = 0;
  // Physical screen pixels.
  virtual QRectF ScreenBounds() = 0;
  virtual bool IsOffscreen();
  // Control-relative logical units to physical screen pixels.
  virtual QRectF ToScreen(const QRectF& ALogical) = 0;
  virtual bool IsEnabled() = 0;
  virtual bool HasFocus() = 0;
  virtual bool IsFocusable() = 0;
  virtual void DoSetFocus() = 0;
  virtual QString DefaultName() = 0;
  virtual TUIAccNodePtr MakeItem(int AIndex);

  bool Describe(TUIAccInfo& AInfo);
  TUIAccHResult ReadInfo(TUIAccInfo& AInfo);
  std::vector<int> ShownItems();
  std::vector<int> TreeChildIndexes(int AParent);
  std::vector<int> FlatShownItems();
  TUIAccNodePtr ItemAt(const QPointF& AScreen);
  TUIAccNodePtr FocusedItem();
  TUIAccHResult ActOnMain(TUIAccAction AAction, const QString& AValue);

  TUIAccNodes TreeChildren();
  QString NodeKey();

  // Fragment.
  TUIAccHResult Navigate(TUIAccNavigate ADirection, TUIAccNodePtr& AResult);
  // Empty for a control itself (its window supplies the id).
  TUIAccHResult GetRuntimeId(std::vector<int>& AId);
  TUIAccHResult GetBoundingRectangle(QRectF& ARect);
  TUIAccHResult SetFocus();
  TUIAccHResult GetPropertyValue(int APropertyId, QVariant& AValue);
  TUIAccHResult GetPatternProvider(int APatternId, bool& AOffered);

  // Patterns.
  TUIAccHResult Invoke();
  TUIAccHResult Toggle();
  TUIAccHResult GetToggleState(int& AState);
  TUIAccHResult SetValue(const QString& AValue);
  TUIAccHResult GetValue(QString& AValue);
  TUIAccHResult GetValueIsReadOnly(bool& AReadOnly);
  TUIAccHResult SetRangeValue(double AValue);
  TUIAccHResult GetRangeValue(double& AValue);
  TUIAccHResult GetRangeIsReadOnly(bool& AReadOnly);
  TUIAccHResult GetRangeMinimum(double& AValue);
  TUIAccHResult GetRangeMaximum(double& AValue);
  TUIAccHResult GetRangeSmallChange(double& AValue);
  TUIAccHResult GetRangeLargeChange(double& AValue);
  TUIAccHResult Select();
  TUIAccHResult AddToSelection();
  TUIAccHResult RemoveFromSelection();
  TUIAccHResult GetIsSelected(bool& ASelected);
  TUIAccHResult GetSelectionContainer(TUIAccNodePtr& AContainer);
  TUIAccHResult Expand();
  TUIAccHResult Collapse();
  TUIAccHResult GetExpandCollapseState(int& AState);
  TUIAccHResult GridGetItem(int ARow, int AColumn, TUIAccNodePtr& AItem);
  TUIAccHResult GridRowCount(int& ACount);
  TUIAccHResult GridColumnCount(int& ACount);
  int GridItemRow() const { return FItem - 1; }
  int GridItemColumn() const { return FCol; }
  TUIAccNodePtr GridItemContainingGrid() { return Root(); }
  TUIAccHResult TableGetRowHeaders(TUIAccNodes& AHeaders);
  TUIAccHResult TableGetColumnHeaders(TUIAccNodes& AHeaders);
  TUIAccHResult TableItemRowHeaderItems(TUIAccNodes& AHeaders);
  TUIAccHResult TableItemColumnHeaderItems(TUIAccNodes& AHeaders);
  TUIAccHResult ScrollIntoView();
  TUIAccHResult Realize() { return ScrollIntoView(); }
  TUIAccHResult FindItemByProperty(const TUIAccNodePtr& AStartAfter, int APropertyId, const QVariant& AValue,
                                   TUIAccNodePtr& AFound);
  TUIAccHResult Scroll(int AHorzAmount, int AVertAmount);
  TUIAccHResult SetScrollPercent(double AHorz, double AVert);
  // Horizontal and vertical percent (−1: cannot scroll) and view sizes.
  TUIAccHResult ReadScroll(double& AHorz, double& AVert, double& AHorzView, double& AVertView);

  // Text provider of a control that answers IUIAccessibleText.
  TUIAccHResult GetTextSelection(std::vector<TUIAccRangePtr>& ARanges);
  TUIAccHResult GetVisibleRanges(std::vector<TUIAccRangePtr>& ARanges);
  TUIAccHResult RangeFromChild(TUIAccRangePtr& ARange);
  TUIAccHResult RangeFromPoint(const QPointF& APoint, TUIAccRangePtr& ARange);
  TUIAccHResult GetDocumentRange(TUIAccRangePtr& ARange);
  TUIAccHResult RangeFromAnnotation(TUIAccRangePtr& ARange);
  TUIAccHResult GetCaretRange(bool& AIsActive, TUIAccRangePtr& ARange);
  static constexpr int SupportedTextSelection = 1;  // single selection

  // Raises the events of one notification (a control's own node only).
  void RaiseEvent(TUIAccNotifyKind AKind, const QString& AText);

 protected:
  IUIAccessible* FAcc;
  QPointer<QObject> FTarget;
  const void* FTargetAddress;
  int FItem;
  int FCol;
  int FPart = -1;

 private:
  void RaiseStateChanges();
  void RaiseSelection();
  void RaiseFocus();
  void RaiseAnnouncement(const QString& AText);
  void RaiseTextEvent(TUIAccNotifyKind AKind);
};

// One item, row, cell or part of a control; keeps the control's own node alive.
class TUIAccItemNode : public TUIAccNode {
 public:
  TUIAccItemNode(const TUIAccNodePtr& AOwner, int AIndex, int ACol, const TUIAccNodePtr& AParent,
                 int APart = -1);
  TUIAccNodePtr Root() override { return FOwner; }
  TUIAccNodePtr MakeCell(int AIndex, int ACol) override;
  TUIAccNodes Children() override;
  TUIAccNodePtr ParentNode() override;
  TUIAccNodePtr RootProvider() override { return FOwner->RootProvider(); }
  std::vector<int> RuntimeIdParts() override;
  QRectF ScreenBounds() override;
  bool IsOffscreen() override;
  QRectF ToScreen(const QRectF& ALogical) override { return FOwner->ToScreen(ALogical); }
  bool IsEnabled() override { return FOwner->IsEnabled(); }
  bool HasFocus() override { return false; }
  bool IsFocusable() override { return false; }
  void DoSetFocus() override { FOwner->DoSetFocus(); }
  QString DefaultName() override { return QString(); }

 private:
  TUIAccNodePtr FOwner;
  TUIAccNodePtr FParent;
};

// An attribute answer: a value, or one of the two reserved markers.
struct TUIAccAttrValue {
  enum TKind { avValue, avMixed, avNotSupported } Kind = avNotSupported;
  QVariant Value;
};

// A stretch of a text control's text; reads the text afresh on every
// operation, so it survives edits (its ends are clamped).
class TUIAccTextRange : public std::enable_shared_from_this<TUIAccTextRange> {
 public:
  TUIAccTextRange(const TUIAccNodePtr& ANode, int AStart, int AEnd);
  int Start() const { return FStart; }
  int End() const { return FEnd; }
  const TUIAccNodePtr& Node() const { return FNode; }
  // 0 the start endpoint, otherwise the end.
  int RangeEndpoint(int AEnd) const { return AEnd != 0 ? FEnd : FStart; }
  bool BelongsWith(const TUIAccRangePtr& AOther) const;

  TUIAccRangePtr Clone() const;
  bool Compare(const TUIAccRangePtr& AOther) const;
  TUIAccHResult CompareEndpoints(int AEndpoint, const TUIAccRangePtr& AOther, int AOtherEndpoint, int& AResult) const;
  TUIAccHResult ExpandToEnclosingUnit(int AUnit);
  TUIAccHResult FindAttribute(TUIAccRangePtr& AFound) const;
  TUIAccHResult FindText(const QString& AText, bool ABackward, bool AIgnoreCase, TUIAccRangePtr& AFound);
  TUIAccHResult GetAttributeValue(int AAttributeId, TUIAccAttrValue& AValue);
  TUIAccHResult GetBoundingRectangles(std::vector<QRectF>& ARects);
  TUIAccNodePtr GetEnclosingElement() const { return FNode; }
  TUIAccHResult GetText(int AMaxLength, QString& AText);
  TUIAccHResult Move(int AUnit, int ACount, int& AMoved);
  TUIAccHResult MoveEndpointByUnit(int AEndpoint, int AUnit, int ACount, int& AMoved);
  TUIAccHResult MoveEndpointByRange(int AEndpoint, const TUIAccRangePtr& AOther, int AOtherEndpoint);
  TUIAccHResult Select();
  TUIAccHResult AddToSelection() { return AccInvalidOperation; }
  TUIAccHResult RemoveFromSelection() { return AccInvalidOperation; }
  TUIAccHResult ScrollIntoView() { return AccOk; }
  std::vector<TUIAccNodePtr> GetChildren() const { return {}; }

 private:
  TUIAccHResult RefreshText(QString& AText);
  void SetRangeEndpoint(int AEndpoint, int APos);

  TUIAccNodePtr FNode;
  int FStart;
  int FEnd;
  std::vector<int> FLines;
};

// Threads and events.
using TUIAccCall = std::function<TUIAccHResult()>;
using TUIAccRaiseProc = TUIAccNotifyProc;

// Runs ACall on the main thread and waits for it; an exception gives AccFail.
TUIAccHResult UIAccOnMain(const TUIAccCall& ACall);

// One event for automation clients.
struct TUIAccEvent {
  enum TKind { ekProperty, ekAutomation, ekNotification } Kind = ekAutomation;
  int Id = 0;               // property or event id
  QVariant NewValue;        // property changes
  QString Text;             // notifications
  TUIAccNodePtr Node;
};

// Where raised events go; the platform binding fills it in at start-up.
struct TUIAccEventSink {
  std::function<bool()> Listening;  // whether anyone listens now
  std::function<void(const TUIAccEvent&)> Raise;
  bool CanAnnounce = false;  // false: announcements become live-region changes
};
void RegisterAccEventSink(TUIAccEventSink ASink);

// Set the first time a provider is handed to a client; never cleared.
void UIAccNoteClientsPresent();
bool UIAccClientsListening();
void UIAccQueueRaise(QObject* ASender, TUIAccNotifyKind AKind, const QString& AText, TUIAccRaiseProc ARaise);

namespace UIAccTesting {
// Puts the process back in its start state (no client has asked yet).
void ResetClientsPresent();
}
