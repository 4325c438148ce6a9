/*
 * Presents a control that implements IUIAccessible as a tree of automation nodes: the control
 * itself, its items or rows, the cells of a grid row and the parts of a cell. A node keeps little
 * more than the control and its indexes, so a query goes to the main thread through UIAccOnMain,
 * has Describe read the control afresh and answers from that one snapshot. Text ranges hold a node
 * and two offsets, which RefreshText fits to the current text before they are used on it. Control
 * notifications run the other way: they are queued to the main thread, turned into events by the
 * Raise methods and handed to the one registered sink, and are dropped until a client has been
 * noted.
 */
#include "UI.Accessibility.Uia.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>

#include "MainThread.h"

namespace {
// Process-wide flag that gates notifications. It starts false, UIAccNoteClientsPresent turns it
// on, and only the testing reset turns it off again.
bool& ClientsPresent() {
  static bool present = false;
  return present;
}

// The one sink of the process. As a function-local static it is built on first use, so a caller
// may register a sink during static initialisation.
TUIAccEventSink& EventSink() {
  static TUIAccEventSink sink;
  return sink;
}

// Does nothing while no sink is registered, so callers need not test for one before each event.
void Emit(TUIAccEvent::TKind AKind, int AId, const TUIAccNodePtr& ANode, const QVariant& AValue = QVariant(),
          const QString& AText = QString()) {
  if (!EventSink().Raise) return;
  TUIAccEvent e;
  e.Kind = AKind;
  e.Id = AId;
  e.NewValue = AValue;
  e.Text = AText;
  e.Node = ANode;
  EventSink().Raise(e);
}

// A choice the user ticks or picks: it reports its checked state itself.
bool IsChoice(const TUIAccInfo& AInfo) {
  return AInfo.Actions.Has(TUIAccAction::aaToggle) || AInfo.Role == TUIAccRole::arCheckBox ||
         AInfo.Role == TUIAccRole::arRadioButton;
}

// Answers 0 for off, 1 for on and 2 for mixed. Mixed is tested first, so an element that carries
// both asMixed and asChecked reports 2.
int ToggleStateOf(const TUIAccInfo& AInfo) {
  if (AInfo.States.Has(TUIAccState::asMixed)) return 2;
  return AInfo.States.Has(TUIAccState::asChecked) ? 1 : 0;
}

// Decides whether the value pattern is offered. Unlike ValueApplies it also accepts an element
// that merely has a value text, so a label with the text "40 %" can be read through the pattern.
bool OffersValue(const TUIAccInfo& AInfo) {
  return AInfo.Actions.Has(TUIAccAction::aaSetValue) || AInfo.Role == TUIAccRole::arEdit ||
         AInfo.Role == TUIAccRole::arComboBox || !AInfo.Value.isEmpty();
}

// Decides whether a state notification reports the value. Text alone is not enough here: an
// element that neither takes a value nor is an edit or combo box raises no value event, even
// though OffersValue lets clients read it.
bool ValueApplies(const TUIAccInfo& AInfo) {
  return AInfo.Actions.Has(TUIAccAction::aaSetValue) || AInfo.Role == TUIAccRole::arEdit ||
         AInfo.Role == TUIAccRole::arComboBox;
}

// The role alone is enough, so a progress bar without aaSetRange still offers its range;
// GetRangeIsReadOnly then answers true for it.
bool RangeApplies(const TUIAccInfo& AInfo) {
  return AInfo.Actions.Has(TUIAccAction::aaSetRange) || AInfo.Role == TUIAccRole::arSlider ||
         AInfo.Role == TUIAccRole::arProgressBar;
}

// ARGB to the 0x00BBGGRR layout of automation colours.
int AutomationColor(TAlphaColor AColor) {
  // Swaps red and blue, keeps green in place and drops alpha: 0xFF112233 becomes 0x00332211.
  return int(((AColor & 0xFFu) << 16) | (AColor & 0xFF00u) | ((AColor >> 16) & 0xFFu));
}

// Text units are the codes 0 to 6. Range methods refuse others with AccInvalidArg before they
// touch the control.
bool ValidUnit(int AUnit) { return AUnit >= 0 && AUnit <= 6; }

// Accepts 0 to 100, and exactly -1 as the marker for an axis that is not to be scrolled. So -1
// passes while -0.5, 100.5 and NaN are refused.
bool ValidScrollPercent(double AValue) {
  if (std::isnan(AValue)) return false;
  return AValue == -1 || (AValue >= 0 && AValue <= 100);
}

template <class F>
TUIAccHResult Main(F&& AFn) {
  // Returns only after the callable has run, which is why the lambdas in this unit may capture
  // locals and out parameters by reference.
  return UIAccOnMain(TUIAccCall(std::forward<F>(AFn)));
}
}  // namespace

int AccControlType(TUIAccRole ARole) {
  // Indexed by the numeric value of TUIAccRole, so the entries must stay in the order of that
  // enumeration: role 1 gives 50000, role 2 gives 50002. A role inserted in the middle needs its
  // entry at the same place, or the roles after it shift.
  static const int types[] = {50025, 50000, 50002, 50013, 50004, 50003, 50015, 50012, 50016, 50018, 50019,
                              50008, 50007, 50023, 50024, 50026, 50032, 50020, 50036, 50029, 50034, 50035,
                              50011, 50009, 50029, 50006, 50022, 50033, 50021, 50030, 50005};
  // The unsigned cast turns a negative role into a huge index, so a single comparison catches both
  // ends. A role beyond the table gets 50025, the same type as role 0.
  const unsigned i = unsigned(ARole);
  return i < std::size(types) ? types[i] : 50025;
}

// ---------------------------------------------------------------------------
// Nodes

TUIAccNode::TUIAccNode(IUIAccessible* AAcc, QObject* ATarget, int AItem, int ACol)
    : FAcc(AAcc), FTarget(ATarget), FTargetAddress(ATarget), FItem(AItem), FCol(ACol) {}

// Uses shared_from_this, so the node must already be owned by a shared_ptr; calling this from a
// constructor would throw.
TUIAccNodePtr TUIAccNode::Root() { return shared_from_this(); }

// Gives the cell a freshly made row node as its parent, so the way up from the cell leads to the
// row and not straight to the control.
TUIAccNodePtr TUIAccNode::MakeCell(int AIndex, int ACol) {
  return std::make_shared<TUIAccItemNode>(Root(), AIndex, ACol, MakeItem(AIndex));
}

// Builds the whole chain: the part gets a cell as its parent, and that cell gets a row.
TUIAccNodePtr TUIAccNode::MakePart(int AIndex, int ACol, int APart) {
  return std::make_shared<TUIAccItemNode>(Root(), AIndex, ACol, Root()->MakeCell(AIndex, ACol), APart);
}

// Lists the children of a control's node only; a node with an item index answers none here. Just
// the shown items get nodes, so a list of many thousand rows yields those in view.
TUIAccNodes TUIAccNode::Children() {
  TUIAccNodes out;
  if (FItem >= 0) return out;
  for (int i : ShownItems()) out.push_back(MakeItem(i));
  return out;
}

bool TUIAccNode::IsOffscreen() { return ScreenBounds().isEmpty(); }

// Passes no parent. The item's ParentNode works it out on demand, because in a tree it depends on
// what is scrolled into view at that time.
TUIAccNodePtr TUIAccNode::MakeItem(int AIndex) {
  return std::make_shared<TUIAccItemNode>(Root(), AIndex, -1, nullptr);
}

// The read that the other methods build on. The indexes pick the level: item -1 is the control,
// item 3 with column -1 is a row, item 3 with column 1 is a cell, and a part index of 0 or more
// narrows that to a part. It calls the control directly, so it has to run on the main thread. The
// info is cleared first, so after a false answer it holds cleared values and nothing stale.
bool TUIAccNode::Describe(TUIAccInfo& AInfo) {
  ClearAccInfo(AInfo);
  IUIAccessible* acc = Acc();
  if (!acc) return false;
  if (FItem < 0) {
    acc->GetAccInfo(AInfo);
    return true;
  }
  // A client may keep a node long after its row was removed, so the indexes are checked against
  // the present counts on each read before the control sees them.
  if (FItem >= acc->AccItemCount()) return false;
  if (FCol < 0) {
    acc->GetAccItemInfo(FItem, AInfo);
    return true;
  }
  auto* grid = dynamic_cast<IUIAccessibleGrid*>(acc);
  if (!grid || FCol >= grid->AccColumnCount()) return false;
  if (FPart >= 0) {
    auto* parts = dynamic_cast<IUIAccessibleCellParts*>(acc);
    // The number of parts is asked for this very cell, since it can differ from cell to cell.
    if (!parts || FPart >= parts->AccCellPartCount(FItem, FCol)) return false;
    parts->GetAccCellPartInfo(FItem, FCol, FPart, AInfo);
    return true;
  }
  grid->GetAccCellInfo(FItem, FCol, AInfo);
  return true;
}

// Describe for callers on any thread. A control that is gone or an index that no longer exists
// becomes AccNotAvailable.
TUIAccHResult TUIAccNode::ReadInfo(TUIAccInfo& AInfo) {
  return Main([&] { return Describe(AInfo) ? AccOk : AccNotAvailable; });
}

// Lists the items whose parent is AParent, with -1 meaning the top level. If the control is also a
// list, only its visible window is considered. With a window of 10 to 14, item 13 under parent 12
// is listed for 12, while item 12 under parent 4 is listed for -1.
std::vector<int> TUIAccNode::TreeChildIndexes(int AParent) {
  std::vector<int> out;
  IUIAccessible* acc = Acc();
  auto* tree = AccAs<IUIAccessibleTree>();
  if (!acc || !tree) return out;
  int first = 0, last = acc->AccItemCount() - 1;
  if (auto* list = AccAs<IUIAccessibleList>()) {
    int f = 0, c = 0;
    list->GetAccVisibleItems(f, c);
    // The end is taken from the raw start before the start is raised to 0. A window starting at -2
    // with 5 items ends at 2, so items 0 to 2 remain.
    last = std::min(last, f + c - 1);
    first = std::max(f, 0);
  }
  for (int i = first; i <= last; ++i) {
    int q = tree->AccParentIndex(i);
    // An item whose parent is outside the window moves to the top level; otherwise it would hang
    // under a node that is not listed and could not be reached. ParentNode of the item node
    // follows the same rule.
    if (q < first || q > last) q = -1;
    if (q == AParent) out.push_back(i);
  }
  return out;
}

// The items that become direct children of the control. Grid is tested before tree and tree before
// list, so a control with several of these interfaces follows the first match; one with none of
// them shows all its items.
std::vector<int> TUIAccNode::ShownItems() {
  std::vector<int> out;
  IUIAccessible* acc = Acc();
  if (!acc) return out;
  const int count = acc->AccItemCount();
  auto* list = AccAs<IUIAccessibleList>();
  auto* tree = AccAs<IUIAccessibleTree>();
  if (auto* grid = AccAs<IUIAccessibleGrid>()) {
    int f = 0, c = 0;
    grid->GetAccVisibleRows(f, c);
    // Item 0 of a grid is its header row and is listed even when scrolled away. With 100 items and
    // a visible window of three rows from 20, the answer is 0, 20, 21, 22.
    if (count > 0) out.push_back(0);
    // Starting at 1 at the least keeps the header from being listed twice when the window begins
    // at 0.
    for (int i = std::max(f, 1); i < std::min(count, f + c); ++i) out.push_back(i);
  } else if (tree) {
    out = TreeChildIndexes(-1);
  } else if (list) {
    int f = 0, c = 0;
    list->GetAccVisibleItems(f, c);
    for (int i = std::max(f, 0); i < std::min(count, f + c); ++i) out.push_back(i);
  } else {
    for (int i = 0; i < count; ++i) out.push_back(i);
  }
  return out;
}

// For a tree, ShownItems holds just the top level. This gives each index in the visible window
// whatever its depth, which hit testing, the focus search and the parent lookup need.
std::vector<int> TUIAccNode::FlatShownItems() {
  IUIAccessible* acc = Acc();
  if (!acc || !AccAs<IUIAccessibleTree>()) return ShownItems();
  int first = 0, last = acc->AccItemCount() - 1;
  if (auto* list = AccAs<IUIAccessibleList>()) {
    int f = 0, c = 0;
    list->GetAccVisibleItems(f, c);
    last = std::min(last, f + c - 1);
    first = std::max(f, 0);
  }
  std::vector<int> out;
  for (int i = first; i <= last; ++i) out.push_back(i);
  return out;
}

namespace {
// Right and bottom edges are excluded, so a point on the border of two neighbours belongs to one
// of them: with rows at 0 to 20 and 20 to 40, y = 20 hits the second. An empty rectangle contains
// no point.
bool Contains(const QRectF& R, const QPointF& P) {
  return P.x() >= R.left() && P.y() >= R.top() && P.x() < R.right() && P.y() < R.bottom();
}
}  // namespace

// Answers the node under a screen point, or null when no shown item covers it. In a grid it goes
// down to the cell and falls back to the row when the point lies between cells. It reads the
// control directly and so belongs on the main thread.
TUIAccNodePtr TUIAccNode::ItemAt(const QPointF& AScreen) {
  IUIAccessible* acc = Acc();
  if (!acc) return nullptr;
  const bool isTree = AccAs<IUIAccessibleTree>() != nullptr;
  auto* grid = AccAs<IUIAccessibleGrid>();
  TUIAccNodePtr answer;
  for (int a : FlatShownItems()) {
    TUIAccInfo info;
    ClearAccInfo(info);
    acc->GetAccItemInfo(a, info);
    if (!Contains(ToScreen(info.Bounds), AScreen)) continue;
    // In a tree the search goes on after a hit and the last match wins, so an item further down
    // beats an earlier one whose bounds also cover the point.
    if (isTree) {
      answer = MakeItem(a);
      continue;
    }
    if (grid) {
      const int cols = grid->AccColumnCount();
      for (int j = 0; j < cols; ++j) {
        TUIAccInfo cell;
        ClearAccInfo(cell);
        grid->GetAccCellInfo(a, j, cell);
        if (Contains(ToScreen(cell.Bounds), AScreen)) return MakeCell(a, j);
      }
    }
    return MakeItem(a);
  }
  return answer;
}

// Finds the deepest focused element: part, then cell, then item. Cells are looked at only in a row
// that itself reports asFocused, so a control must set the state on the row as well. Null means
// that no shown item has the focus; RaiseFocus then uses the control itself.
TUIAccNodePtr TUIAccNode::FocusedItem() {
  IUIAccessible* acc = Acc();
  if (!acc) return nullptr;
  auto* grid = AccAs<IUIAccessibleGrid>();
  for (int a : FlatShownItems()) {
    TUIAccInfo info;
    ClearAccInfo(info);
    acc->GetAccItemInfo(a, info);
    if (!info.States.Has(TUIAccState::asFocused)) continue;
    if (grid) {
      const int cols = grid->AccColumnCount();
      for (int j = 0; j < cols; ++j) {
        TUIAccInfo cell;
        ClearAccInfo(cell);
        grid->GetAccCellInfo(a, j, cell);
        if (!cell.States.Has(TUIAccState::asFocused)) continue;
        // A part of the cell the keyboard is on is the focus itself.
        if (auto* parts = AccAs<IUIAccessibleCellParts>()) {
          const int n = parts->AccCellPartCount(a, j);
          for (int k = 0; k < n; ++k) {
            TUIAccInfo part;
            ClearAccInfo(part);
            parts->GetAccCellPartInfo(a, j, k, part);
            if (part.States.Has(TUIAccState::asFocused)) return MakePart(a, j, k);
          }
        }
        // The cell has the focus but none of its parts does, so the cell is the answer.
        return MakeCell(a, j);
      }
    }
    return MakeItem(a);
  }
  return nullptr;
}

// Shared path of the pattern actions. Describe comes first, as it proves that the control and the
// indexes still exist before an action is sent to them. A disabled control is reported as
// AccNotEnabled, and an action the control declines as AccInvalidOperation.
TUIAccHResult TUIAccNode::ActOnMain(TUIAccAction AAction, const QString& AValue) {
  return Main([&]() -> TUIAccHResult {
    TUIAccInfo info;
    if (!Describe(info)) return AccNotAvailable;
    if (!IsEnabled()) return AccNotEnabled;
    IUIAccessible* acc = Acc();
    bool done = false;
    if (FPart >= 0) {
      auto* parts = AccAs<IUIAccessibleCellParts>();
      // Actions on a part carry no value, so AValue has no effect here.
      done = parts && parts->AccCellPartDoAction(FItem, FCol, FPart, AAction);
    } else {
      done = FItem < 0 ? acc->AccDoAction(AAction, AValue) : acc->AccItemDoAction(FItem, AAction, AValue);
    }
    return done ? AccOk : AccInvalidOperation;
  });
}

// Children reads the control and therefore has to run on the main thread; this is the form for
// callers on other threads. The result code is dropped, so a failed read looks like a node without
// children.
TUIAccNodes TUIAccNode::TreeChildren() {
  TUIAccNodes out;
  Main([&] {
    out = Children();
    return AccOk;
  });
  return out;
}

// Nodes are made anew for each query, so two objects can stand for one element and pointers cannot
// be compared; equal keys mean the same element. For a control at 0x1F40 that adds no id parts of
// its own, the cell in item 3, column 1 has the key 0000000000001F40.3.1#3.
QString TUIAccNode::NodeKey() {
  // Upper-casing is applied to the padded address only. The address serves as an identity and is
  // not followed.
  QString key = QStringLiteral("%1").arg(quintptr(FTargetAddress), 16, 16, QLatin1Char('0')).toUpper();
  for (int part : RuntimeIdParts()) key += QLatin1Char('.') + QString::number(part);
  key += QLatin1Char('#') + QString::number(FItem);
  return key;
}

// AccOk with a null result means that there is no neighbour in that direction, which is different
// from AccNotAvailable for a control that is gone.
TUIAccHResult TUIAccNode::Navigate(TUIAccNavigate ADirection, TUIAccNodePtr& AResult) {
  AResult = nullptr;
  return Main([&]() -> TUIAccHResult {
    if (!Alive()) return AccNotAvailable;
    switch (ADirection) {
      case TUIAccNavigate::ndParent:
        AResult = ParentNode();
        break;
      case TUIAccNavigate::ndNextSibling:
      case TUIAccNavigate::ndPreviousSibling: {
        TUIAccNodePtr parent = ParentNode();
        if (!parent) break;
        // Siblings come from listing the parent's children again and finding this node by its key.
        // A node that has scrolled out of the shown items is not found and so has no siblings.
        const TUIAccNodes siblings = parent->Children();
        const QString key = NodeKey();
        for (size_t i = 0; i < siblings.size(); ++i) {
          if (siblings[i]->NodeKey() != key) continue;
          if (ADirection == TUIAccNavigate::ndNextSibling) {
            if (i + 1 < siblings.size()) AResult = siblings[i + 1];
          } else if (i > 0) {
            AResult = siblings[i - 1];
          }
          break;
        }
        break;
      }
      case TUIAccNavigate::ndFirstChild:
      case TUIAccNavigate::ndLastChild: {
        const TUIAccNodes children = Children();
        if (!children.empty())
          AResult = ADirection == TUIAccNavigate::ndFirstChild ? children.front() : children.back();
        break;
      }
    }
    return AccOk;
  });
}

// Item 5 gets the id 3, 5 and its cell in column 2 gets 3, 5, 2.
TUIAccHResult TUIAccNode::GetRuntimeId(std::vector<int>& AId) {
  AId.clear();
  if (!Alive()) return AccNotAvailable;
  const std::vector<int> parts = RuntimeIdParts();
  // A control without id parts of its own answers an empty id together with AccOk.
  if (parts.empty() && FItem < 0) return AccOk;
  AId.push_back(3);
  AId.insert(AId.end(), parts.begin(), parts.end());
  return AccOk;
}

TUIAccHResult TUIAccNode::GetBoundingRectangle(QRectF& ARect) {
  ARect = QRectF();
  return Main([&]() -> TUIAccHResult {
    if (!Alive()) return AccNotAvailable;
    const QRectF r = ScreenBounds();
    // An empty rectangle is answered as a default QRectF, so the position of a zero-sized element
    // does not leak out.
    if (!r.isEmpty()) ARect = r;
    return AccOk;
  });
}

TUIAccHResult TUIAccNode::SetFocus() {
  return Main([&]() -> TUIAccHResult {
    if (!Alive()) return AccNotAvailable;
    DoSetFocus();
    return AccOk;
  });
}

// A property that does not apply, or is not known here, leaves AValue invalid and still answers
// AccOk, so the caller must test the variant and not just the result code.
TUIAccHResult TUIAccNode::GetPropertyValue(int APropertyId, QVariant& AValue) {
  AValue = QVariant();
  return Main([&]() -> TUIAccHResult {
    TUIAccInfo info;
    if (!Describe(info)) return AccNotAvailable;
    // Default name, automation id and class name belong to the control. Items leave them unset, as
    // they would otherwise all repeat the identity of their control.
    const bool self = FItem < 0;
    switch (APropertyId) {
      case UiaId::ControlTypeProperty:
        AValue = AccControlType(info.Role);
        break;
      case UiaId::NameProperty: {
        QString name = info.Name;
        if (name.isEmpty() && self) name = DefaultName();
        if (!name.isEmpty()) AValue = name;
        break;
      }
      case UiaId::HasKeyboardFocusProperty:
        // Focus may be real keyboard focus or a focus the control draws itself on an item, which
        // shows only in the described states.
        AValue = HasFocus() || info.States.Has(TUIAccState::asFocused);
        break;
      case UiaId::IsKeyboardFocusableProperty:
        // A disabled element takes no focus, whatever its control's tab stop says.
        AValue = (IsFocusable() || info.States.Has(TUIAccState::asFocusable) ||
                  info.States.Has(TUIAccState::asFocused)) &&
                 !info.States.Has(TUIAccState::asDisabled);
        break;
      case UiaId::IsRequiredForFormProperty:
        AValue = info.States.Has(TUIAccState::asRequired);
        break;
      case UiaId::IsDataValidForFormProperty:
        AValue = !info.States.Has(TUIAccState::asInvalid);
        break;
      case UiaId::IsEnabledProperty:
        AValue = IsEnabled() && !info.States.Has(TUIAccState::asDisabled);
        break;
      case UiaId::AutomationIdProperty:
        if (self && Target() && !Target()->objectName().isEmpty()) AValue = Target()->objectName();
        break;
      case UiaId::ClassNameProperty:
        if (self && Target()) AValue = QString::fromLatin1(Target()->metaObject()->className());
        break;
      case UiaId::HelpTextProperty:
        if (!info.HelpText.isEmpty()) AValue = info.HelpText;
        break;
      case UiaId::IsControlElementProperty:
      case UiaId::IsContentElementProperty:
        AValue = true;
        break;
      case UiaId::IsPasswordProperty:
        AValue = info.States.Has(TUIAccState::asPassword);
        break;
      case UiaId::IsOffscreenProperty:
        AValue = IsOffscreen();
        break;
      case UiaId::FrameworkIdProperty:
        AValue = UIAccFrameworkId;
        break;
      case UiaId::LiveSettingProperty:
        if (info.Live != TUIAccLive::alOff) AValue = int(info.Live);
        break;
      case UiaId::PositionInSetProperty:
        // Zero or less counts as not given, so no false position is reported; size and level below
        // work the same way.
        if (info.PositionInSet > 0) AValue = info.PositionInSet;
        break;
      case UiaId::SizeOfSetProperty:
        if (info.SizeOfSet > 0) AValue = info.SizeOfSet;
        break;
      case UiaId::LevelProperty:
        if (info.Level > 0) AValue = info.Level;
        break;
      case UiaId::IsDialogProperty:
        if (info.Role == TUIAccRole::arDialog) AValue = true;
        break;
      default:
        break;
    }
    return AccOk;
  });
}

// Only says whether the pattern applies. The choice follows the actions and interfaces the element
// has now, so the answer can change during the life of a node.
TUIAccHResult TUIAccNode::GetPatternProvider(int APatternId, bool& AOffered) {
  AOffered = false;
  return Main([&]() -> TUIAccHResult {
    TUIAccInfo info;
    if (!Describe(info)) return AccNotAvailable;
    const bool self = FItem < 0;
    const bool grid = AccAs<IUIAccessibleGrid>() != nullptr;
    const bool list = AccAs<IUIAccessibleList>() != nullptr;
    // Row 0 is the header, so data rows start at 1. This is also true for the cells and parts of
    // such a row, because they share its item index.
    const bool dataRow = grid && FItem >= 1;
    // Parts carry the row and column of their cell, so they are excluded explicitly; otherwise
    // each part would pose as a grid cell too.
    const bool gridCell = dataRow && FCol >= 0 && FPart < 0;
    // Any item of a list can be scrolled to, including item 0, whereas a grid without the list
    // interface leaves out its header row.
    const bool scrollItem = dataRow || (list && FItem >= 0);
    const bool text = self && AccAs<IUIAccessibleText>() != nullptr;
    const auto& acts = info.Actions;
    switch (APatternId) {
      case UiaId::InvokePattern: AOffered = acts.Has(TUIAccAction::aaInvoke); break;
      case UiaId::ValuePattern: AOffered = OffersValue(info); break;
      case UiaId::RangeValuePattern: AOffered = RangeApplies(info); break;
      case UiaId::ScrollPattern: AOffered = self && AccAs<IUIAccessibleScroll>() != nullptr; break;
      case UiaId::ExpandCollapsePattern:
        AOffered = acts.Has(TUIAccAction::aaExpand) || acts.Has(TUIAccAction::aaCollapse);
        break;
      case UiaId::GridPattern:
      case UiaId::TablePattern: AOffered = self && grid; break;
      case UiaId::GridItemPattern:
      case UiaId::TableItemPattern: AOffered = gridCell; break;
      case UiaId::SelectionItemPattern: AOffered = acts.Has(TUIAccAction::aaSelect); break;
      case UiaId::TextPattern:
      case UiaId::TextPattern2: AOffered = text; break;
      case UiaId::TogglePattern: AOffered = acts.Has(TUIAccAction::aaToggle); break;
      case UiaId::ScrollItemPattern:
      case UiaId::VirtualizedItemPattern: AOffered = scrollItem; break;
      case UiaId::ItemContainerPattern: AOffered = self && (grid || list); break;
      default: break;
    }
    return AccOk;
  });
}

// ---------------------------------------------------------------------------
// Patterns

TUIAccHResult TUIAccNode::Invoke() {
  return Main([&]() -> TUIAccHResult {
    TUIAccInfo info;
    if (!Describe(info)) return AccNotAvailable;
    if (!IsEnabled()) return AccNotEnabled;
    // Answered before the action runs, so an action that opens a modal
    // dialog does not hold the client.
    TUIAccNodePtr self = shared_from_this();
    // The captured pointer keeps the node alive until the queued call runs. By then the control
    // may be gone or disabled, so ActOnMain repeats the checks. Its result reaches nobody: the
    // client has been told AccOk even if the action is declined later.
    QueueOnMainThread([self] {
      try {
        self->ActOnMain(TUIAccAction::aaInvoke, QString());
      } catch (...) {
      }
    });
    return AccOk;
  });
}

// Runs to its end before answering, unlike Invoke, so the caller waits for whatever the control
// does while toggling.
TUIAccHResult TUIAccNode::Toggle() { return ActOnMain(TUIAccAction::aaToggle, QString()); }

// The out value is written even when the read fails, so callers must check the result before using
// it. The other getters built on ReadInfo behave the same way.
TUIAccHResult TUIAccNode::GetToggleState(int& AState) {
  TUIAccInfo info;
  const TUIAccHResult hr = ReadInfo(info);
  AState = ToggleStateOf(info);
  return hr;
}

TUIAccHResult TUIAccNode::SetValue(const QString& AValue) { return ActOnMain(TUIAccAction::aaSetValue, AValue); }

TUIAccHResult TUIAccNode::GetValue(QString& AValue) {
  TUIAccInfo info;
  const TUIAccHResult hr = ReadInfo(info);
  AValue = info.Value;
  return hr;
}

TUIAccHResult TUIAccNode::GetValueIsReadOnly(bool& AReadOnly) {
  TUIAccInfo info;
  const TUIAccHResult hr = ReadInfo(info);
  // Either sign is enough: the element says it is read-only, or it offers no action that sets the
  // value.
  AReadOnly = info.States.Has(TUIAccState::asReadOnly) || !info.Actions.Has(TUIAccAction::aaSetValue);
  return hr;
}

TUIAccHResult TUIAccNode::SetRangeValue(double AValue) {
  // The action interface carries its argument as a string, so the number travels as text.
  return ActOnMain(TUIAccAction::aaSetRange, AccInvariantFloat(AValue));
}

TUIAccHResult TUIAccNode::GetRangeValue(double& AValue) {
  TUIAccInfo info;
  const TUIAccHResult hr = ReadInfo(info);
  AValue = info.RangeValue;
  return hr;
}

TUIAccHResult TUIAccNode::GetRangeIsReadOnly(bool& AReadOnly) {
  TUIAccInfo info;
  const TUIAccHResult hr = ReadInfo(info);
  AReadOnly = !info.Actions.Has(TUIAccAction::aaSetRange);
  return hr;
}

TUIAccHResult TUIAccNode::GetRangeMinimum(double& AValue) {
  TUIAccInfo info;
  const TUIAccHResult hr = ReadInfo(info);
  AValue = info.RangeMin;
  return hr;
}

TUIAccHResult TUIAccNode::GetRangeMaximum(double& AValue) {
  TUIAccInfo info;
  const TUIAccHResult hr = ReadInfo(info);
  AValue = info.RangeMax;
  return hr;
}

TUIAccHResult TUIAccNode::GetRangeSmallChange(double& AValue) {
  TUIAccInfo info;
  const TUIAccHResult hr = ReadInfo(info);
  // A step of zero or less counts as not given and becomes 1, so a client does not get a change
  // that moves nothing.
  AValue = info.RangeStep > 0 ? info.RangeStep : 1;
  return hr;
}

// Ten small steps: a step of 0.5 gives 5, and a control without a step gives 10.
TUIAccHResult TUIAccNode::GetRangeLargeChange(double& AValue) {
  const TUIAccHResult hr = GetRangeSmallChange(AValue);
  AValue *= 10;
  return hr;
}

TUIAccHResult TUIAccNode::Select() { return ActOnMain(TUIAccAction::aaSelect, QString()); }

// The selection cannot be extended through this call. It succeeds only when the item is already
// selected, where nothing has to change; otherwise the client gets AccInvalidOperation and has to
// use Select.
TUIAccHResult TUIAccNode::AddToSelection() {
  TUIAccInfo info;
  const TUIAccHResult hr = ReadInfo(info);
  if (hr != AccOk) return hr;
  return info.States.Has(TUIAccState::asSelected) ? AccOk : AccInvalidOperation;
}

// The mirror of AddToSelection: removing succeeds just for an item that is not selected.
TUIAccHResult TUIAccNode::RemoveFromSelection() {
  TUIAccInfo info;
  const TUIAccHResult hr = ReadInfo(info);
  if (hr != AccOk) return hr;
  return info.States.Has(TUIAccState::asSelected) ? AccInvalidOperation : AccOk;
}

TUIAccHResult TUIAccNode::GetIsSelected(bool& ASelected) {
  TUIAccInfo info;
  const TUIAccHResult hr = ReadInfo(info);
  ASelected = info.States.Has(TUIAccState::asSelected);
  return hr;
}

TUIAccHResult TUIAccNode::GetSelectionContainer(TUIAccNodePtr& AContainer) {
  AContainer = nullptr;
  return Main([&]() -> TUIAccHResult {
    if (!Alive()) return AccNotAvailable;
    // The control's own node has no container, so it answers null with AccOk.
    if (FItem >= 0) AContainer = ParentNode();
    return AccOk;
  });
}

TUIAccHResult TUIAccNode::Expand() { return ActOnMain(TUIAccAction::aaExpand, QString()); }
TUIAccHResult TUIAccNode::Collapse() { return ActOnMain(TUIAccAction::aaCollapse, QString()); }

TUIAccHResult TUIAccNode::GetExpandCollapseState(int& AState) {
  TUIAccInfo info;
  const TUIAccHResult hr = ReadInfo(info);
  // Two states only, 1 for expanded and 0 for everything else.
  AState = info.States.Has(TUIAccState::asExpanded) ? 1 : 0;
  return hr;
}

// Clients count data rows from 0 while item 0 is the header, so client row 0 is item 1. With 11
// items the valid rows are 0 to 9: for row 10 the test compares 11 with 11 and refuses it. The row
// need not be in view.
TUIAccHResult TUIAccNode::GridGetItem(int ARow, int AColumn, TUIAccNodePtr& AItem) {
  AItem = nullptr;
  return Main([&]() -> TUIAccHResult {
    auto* grid = AccAs<IUIAccessibleGrid>();
    if (!grid) return AccNotAvailable;
    if (ARow < 0 || ARow + 1 >= Acc()->AccItemCount() || AColumn < 0 || AColumn >= grid->AccColumnCount())
      return AccInvalidArg;
    AItem = Root()->MakeCell(ARow + 1, AColumn);
    return AccOk;
  });
}

TUIAccHResult TUIAccNode::GridRowCount(int& ACount) {
  ACount = 0;
  return Main([&]() -> TUIAccHResult {
    if (!Alive()) return AccNotAvailable;
    // The header does not count as a row. The lower limit of 0 keeps a grid without any items from
    // answering -1.
    ACount = std::max(Acc()->AccItemCount() - 1, 0);
    return AccOk;
  });
}

TUIAccHResult TUIAccNode::GridColumnCount(int& ACount) {
  ACount = 0;
  return Main([&]() -> TUIAccHResult {
    auto* grid = AccAs<IUIAccessibleGrid>();
    if (!grid) return AccNotAvailable;
    ACount = grid->AccColumnCount();
    return AccOk;
  });
}

// Row headers are the leading columns of a grid. Only shown rows are listed and the header row is
// skipped; a grid that names no row headers gives an empty list with AccOk.
TUIAccHResult TUIAccNode::TableGetRowHeaders(TUIAccNodes& AHeaders) {
  AHeaders.clear();
  return Main([&]() -> TUIAccHResult {
    auto* grid = AccAs<IUIAccessibleGrid>();
    if (!grid) return AccNotAvailable;
    auto* rowHeaders = AccAs<IUIAccessibleRowHeaders>();
    if (!rowHeaders) return AccOk;
    // Limited by the column count, so a grid that claims more header columns than it has gets no
    // cells outside it.
    const int n = std::min(rowHeaders->AccRowHeaderCount(), grid->AccColumnCount());
    TUIAccNodePtr root = Root();
    for (int a : root->ShownItems()) {
      if (a < 1) continue;
      for (int c = 0; c < n; ++c) AHeaders.push_back(root->MakeCell(a, c));
    }
    return AccOk;
  });
}

TUIAccHResult TUIAccNode::TableGetColumnHeaders(TUIAccNodes& AHeaders) {
  AHeaders.clear();
  return Main([&]() -> TUIAccHResult {
    auto* grid = AccAs<IUIAccessibleGrid>();
    if (!grid) return AccNotAvailable;
    TUIAccNodePtr root = Root();
    const int cols = grid->AccColumnCount();
    // The column headers are the cells of item 0.
    for (int c = 0; c < cols; ++c) AHeaders.push_back(root->MakeCell(0, c));
    return AccOk;
  });
}

TUIAccHResult TUIAccNode::TableItemRowHeaderItems(TUIAccNodes& AHeaders) {
  AHeaders.clear();
  return Main([&]() -> TUIAccHResult {
    if (!Alive()) return AccNotAvailable;
    auto* rowHeaders = AccAs<IUIAccessibleRowHeaders>();
    if (!rowHeaders || !AccAs<IUIAccessibleGrid>() || FItem < 1 || FCol < 0) return AccOk;
    const int n = rowHeaders->AccRowHeaderCount();
    // A cell that lies in a header column is a header itself and has none. With one header column,
    // the cell in column 0 answers nothing and the cell in column 3 answers column 0 of its row.
    if (FCol < n) return AccOk;
    for (int c = 0; c < n; ++c) AHeaders.push_back(Root()->MakeCell(FItem, c));
    return AccOk;
  });
}

TUIAccHResult TUIAccNode::TableItemColumnHeaderItems(TUIAccNodes& AHeaders) {
  AHeaders.clear();
  return Main([&]() -> TUIAccHResult {
    if (!Alive()) return AccNotAvailable;
    // The header of a cell is the cell of row 0 in the same column. This relies on FCol being a
    // real column, which holds for the data cells that GetPatternProvider offers the table item
    // pattern to.
    AHeaders.push_back(Root()->MakeCell(0, FCol));
    return AccOk;
  });
}

// Brings the whole row into view: a cell or part passes just its row index on. The grid interface
// is preferred for data rows; other items go through the list interface if there is one.
TUIAccHResult TUIAccNode::ScrollIntoView() {
  return Main([&]() -> TUIAccHResult {
    if (!Alive()) return AccNotAvailable;
    auto* grid = AccAs<IUIAccessibleGrid>();
    if (grid && FItem >= 1) {
      grid->AccCellScrollIntoView(FItem);
    } else if (auto* list = AccAs<IUIAccessibleList>(); list && FItem >= 0) {
      list->AccScrollIntoView(FItem);
    }
    return AccOk;
  });
}

// Searches all items and not just the shown ones, so a client can reach an item that is scrolled
// away and has no node yet. Property 0 matches the very next item, so passing each result back as
// AStartAfter walks the whole control. Null with AccOk means that nothing further matches.
TUIAccHResult TUIAccNode::FindItemByProperty(const TUIAccNodePtr& AStartAfter, int APropertyId,
                                             const QVariant& AValue, TUIAccNodePtr& AFound) {
  AFound = nullptr;
  return Main([&]() -> TUIAccHResult {
    const bool grid = AccAs<IUIAccessibleGrid>() != nullptr;
    if (FItem >= 0 || !(grid || AccAs<IUIAccessibleList>())) return AccNotAvailable;
    // Only name and selection can be searched for. Others are refused, so that a client does not
    // mistake an unsupported search for one without a match.
    if (APropertyId != 0 && APropertyId != UiaId::NameProperty &&
        APropertyId != UiaId::SelectionItemIsSelectedProperty)
      return AccInvalidArg;
    IUIAccessible* acc = Acc();
    // Without a start node a grid begins at 1, which leaves out the header row.
    int i = AStartAfter ? AStartAfter->Item() + 1 : (grid ? 1 : 0);
    for (; i < acc->AccItemCount(); ++i) {
      TUIAccInfo info;
      ClearAccInfo(info);
      acc->GetAccItemInfo(i, info);
      bool match = APropertyId == 0;
      // The whole name must match, including upper and lower case.
      if (APropertyId == UiaId::NameProperty) match = info.Name == AValue.toString();
      if (APropertyId == UiaId::SelectionItemIsSelectedProperty)
        match = info.States.Has(TUIAccState::asSelected) == AValue.toBool();
      if (match) {
        AFound = MakeItem(i);
        break;
      }
    }
    return AccOk;
  });
}

TUIAccHResult TUIAccNode::Scroll(int AHorzAmount, int AVertAmount) {
  // Checked before the amounts are narrowed to one byte, where 256 would turn into a valid 0.
  if (AHorzAmount < 0 || AHorzAmount > 4 || AVertAmount < 0 || AVertAmount > 4) return AccInvalidArg;
  return Main([&]() -> TUIAccHResult {
    auto* scroll = AccAs<IUIAccessibleScroll>();
    if (!scroll) return AccNotAvailable;
    scroll->AccScroll(std::uint8_t(AHorzAmount), std::uint8_t(AVertAmount));
    return AccOk;
  });
}

TUIAccHResult TUIAccNode::SetScrollPercent(double AHorz, double AVert) {
  if (!ValidScrollPercent(AHorz) || !ValidScrollPercent(AVert)) return AccInvalidArg;
  return Main([&]() -> TUIAccHResult {
    auto* scroll = AccAs<IUIAccessibleScroll>();
    if (!scroll) return AccNotAvailable;
    scroll->SetAccScrollPercent(AHorz, AVert);
    return AccOk;
  });
}

TUIAccHResult TUIAccNode::ReadScroll(double& AHorz, double& AVert, double& AHorzView, double& AVertView) {
  // These values stay if the control has no scroll interface: -1 for both positions and 0 for both
  // view sizes.
  AHorz = -1;
  AVert = -1;
  AHorzView = 0;
  AVertView = 0;
  return Main([&]() -> TUIAccHResult {
    auto* scroll = AccAs<IUIAccessibleScroll>();
    if (!scroll) return AccNotAvailable;
    scroll->GetAccScroll(AHorz, AVert, AHorzView, AVertView);
    return AccOk;
  });
}

// ---------------------------------------------------------------------------
// Text provider

TUIAccHResult TUIAccNode::GetTextSelection(std::vector<TUIAccRangePtr>& ARanges) {
  ARanges.clear();
  return Main([&]() -> TUIAccHResult {
    auto* text = FItem < 0 ? AccAs<IUIAccessibleText>() : nullptr;
    if (!text) return AccNotAvailable;
    int s = 0, l = 0;
    text->GetAccSelection(s, l);
    // The control gives start and length while a range holds start and end, so a selection of 3
    // characters at 4 becomes 4 to 7. A bare caret gives one empty range, not an empty list.
    ARanges.push_back(std::make_shared<TUIAccTextRange>(shared_from_this(), s, s + l));
    return AccOk;
  });
}

// The whole document counts as visible. If the control has no text, no range is added and the
// error of GetDocumentRange is passed on.
TUIAccHResult TUIAccNode::GetVisibleRanges(std::vector<TUIAccRangePtr>& ARanges) {
  ARanges.clear();
  TUIAccRangePtr all;
  const TUIAccHResult hr = GetDocumentRange(all);
  if (all) ARanges.push_back(all);
  return hr;
}

TUIAccHResult TUIAccNode::RangeFromChild(TUIAccRangePtr& ARange) {
  ARange = nullptr;
  return AccInvalidArg;
}

TUIAccHResult TUIAccNode::RangeFromPoint(const QPointF&, TUIAccRangePtr& ARange) {
  bool active = false;
  return GetCaretRange(active, ARange);
}

TUIAccHResult TUIAccNode::GetDocumentRange(TUIAccRangePtr& ARange) {
  ARange = nullptr;
  return Main([&]() -> TUIAccHResult {
    auto* text = FItem < 0 ? AccAs<IUIAccessibleText>() : nullptr;
    if (!text) return AccNotAvailable;
    // The end is the text length at this moment. If the text shrinks later, RefreshText cuts the
    // range down to it.
    ARange = std::make_shared<TUIAccTextRange>(shared_from_this(), 0, int(text->GetAccText().size()));
    return AccOk;
  });
}

TUIAccHResult TUIAccNode::RangeFromAnnotation(TUIAccRangePtr& ARange) {
  ARange = nullptr;
  return AccInvalidArg;
}

// Answers an empty range at the caret. AIsActive is true only while the control has the keyboard
// focus.
TUIAccHResult TUIAccNode::GetCaretRange(bool& AIsActive, TUIAccRangePtr& ARange) {
  ARange = nullptr;
  AIsActive = false;
  return Main([&]() -> TUIAccHResult {
    auto* text = FItem < 0 ? AccAs<IUIAccessibleText>() : nullptr;
    if (!text) return AccNotAvailable;
    const int caret = text->AccCaret();
    ARange = std::make_shared<TUIAccTextRange>(shared_from_this(), caret, caret);
    AIsActive = HasFocus();
    return AccOk;
  });
}

// ---------------------------------------------------------------------------
// Item nodes

TUIAccItemNode::TUIAccItemNode(const TUIAccNodePtr& AOwner, int AIndex, int ACol, const TUIAccNodePtr& AParent,
                               int APart)
    : TUIAccNode(AOwner->Alive() ? AOwner->Acc() : nullptr, AOwner->Target(), AIndex, ACol),
      FOwner(AOwner),
      FParent(AParent) {
  // Taken from the owner's stored address, because Target() may already be null for a control that
  // is gone, and the key and the range comparisons still need the identity.
  FTargetAddress = AOwner->TargetAddress();
  // A part exists only inside a cell, so without a column the part index is forced to -1.
  FPart = ACol >= 0 ? APart : -1;
}

// A row asked for one of its own cells makes itself the parent, so no second node for the same row
// is created. Any other request goes to the control's node.
TUIAccNodePtr TUIAccItemNode::MakeCell(int AIndex, int ACol) {
  if (AIndex == FItem && FCol < 0) return std::make_shared<TUIAccItemNode>(FOwner, AIndex, ACol, shared_from_this());
  return FOwner->MakeCell(AIndex, ACol);
}

// Parts have no children, cells have their parts, and a row has its tree children or its grid
// cells. Tree is tested first, so the rows of a control that is both answer sub-items and not
// cells.
TUIAccNodes TUIAccItemNode::Children() {
  TUIAccNodes out;
  if (FPart >= 0 || !Alive()) return out;
  if (FCol >= 0) {
    auto* parts = AccAs<IUIAccessibleCellParts>();
    const int n = parts ? parts->AccCellPartCount(FItem, FCol) : 0;
    for (int k = 0; k < n; ++k)
      out.push_back(std::make_shared<TUIAccItemNode>(FOwner, FItem, FCol, shared_from_this(), k));
    return out;
  }
  if (AccAs<IUIAccessibleTree>()) {
    for (int i : TreeChildIndexes(FItem))
      out.push_back(std::make_shared<TUIAccItemNode>(FOwner, i, -1, shared_from_this()));
  } else if (auto* grid = AccAs<IUIAccessibleGrid>()) {
    const int cols = grid->AccColumnCount();
    for (int c = 0; c < cols; ++c) out.push_back(MakeCell(FItem, c));
  }
  return out;
}

// The parent given at creation wins. Without one, a part finds its cell, a tree item its parent
// item, and anything else belongs to the control.
TUIAccNodePtr TUIAccItemNode::ParentNode() {
  if (FParent) return FParent;
  if (FPart >= 0) return FOwner->MakeCell(FItem, FCol);
  if (FCol < 0) {
    if (auto* tree = AccAs<IUIAccessibleTree>()) {
      const int p = tree->AccParentIndex(FItem);
      if (p >= 0) {
        // A tree parent counts only while it is shown. With a window of 10 to 14, item 12 under
        // item 4 answers the control, which matches TreeChildIndexes listing it at the top level,
        // so moving up and down agree.
        const std::vector<int> flat = FOwner->FlatShownItems();
        if (std::find(flat.begin(), flat.end(), p) != flat.end()) return FOwner->MakeItem(p);
      }
    }
  }
  return FOwner;
}

// Extends the control's parts by item, column and part where they are set, which makes the id
// unique among the nodes of a control.
std::vector<int> TUIAccItemNode::RuntimeIdParts() {
  std::vector<int> parts = FOwner->RuntimeIdParts();
  parts.push_back(FItem);
  if (FCol >= 0) parts.push_back(FCol);
  if (FPart >= 0) parts.push_back(FPart);
  return parts;
}

QRectF TUIAccItemNode::ScreenBounds() {
  TUIAccInfo info;
  if (!Describe(info)) return QRectF();
  // Item bounds are relative to the control, so the owner converts them to the screen.
  return FOwner->ToScreen(info.Bounds);
}

// An item of a control that is itself off screen counts as off screen, whatever bounds it
// describes.
bool TUIAccItemNode::IsOffscreen() { return FOwner->IsOffscreen() || ScreenBounds().isEmpty(); }

// ---------------------------------------------------------------------------
// Text ranges

TUIAccTextRange::TUIAccTextRange(const TUIAccNodePtr& ANode, int AStart, int AEnd)
    : FNode(ANode), FStart(AStart), FEnd(AEnd) {}

// Two ranges match when they are on the same control. Addresses are compared because each range
// may hold a different node object for it. A null range never matches.
bool TUIAccTextRange::BelongsWith(const TUIAccRangePtr& AOther) const {
  return AOther && AOther->FNode->TargetAddress() == FNode->TargetAddress();
}

TUIAccRangePtr TUIAccTextRange::Clone() const { return std::make_shared<TUIAccTextRange>(FNode, FStart, FEnd); }

bool TUIAccTextRange::Compare(const TUIAccRangePtr& AOther) const {
  return BelongsWith(AOther) && AOther->FStart == FStart && AOther->FEnd == FEnd;
}

TUIAccHResult TUIAccTextRange::CompareEndpoints(int AEndpoint, const TUIAccRangePtr& AOther, int AOtherEndpoint,
                                                int& AResult) const {
  AResult = 0;
  if (!BelongsWith(AOther)) return AccInvalidArg;
  // Endpoint 0 is the start and any other value the end. A negative result means that this
  // endpoint comes first: 3 compared with 8 gives -5.
  AResult = RangeEndpoint(AEndpoint) - AOther->RangeEndpoint(AOtherEndpoint);
  return AccOk;
}

// Has to come first in each operation that uses the offsets on text, since the text may have
// changed since the range was made. A range of 5 to 12 becomes 5 to 8 when the text shrinks to 8
// characters, and 3 to 3 when it shrinks to 3. Line starts are read again too and stay empty for a
// control without layout.
TUIAccHResult TUIAccTextRange::RefreshText(QString& AText) {
  FLines.clear();
  auto* text = FNode->Item() < 0 ? FNode->AccAs<IUIAccessibleText>() : nullptr;
  if (!text) return AccNotAvailable;
  AText = text->GetAccText();
  if (auto* layout = FNode->AccAs<IUIAccessibleTextLayout>()) FLines = layout->AccLineStarts();
  const int len = int(AText.size());
  // The start goes first, because the end is then limited by the new start; the range cannot end
  // up reversed.
  FStart = std::clamp(FStart, 0, len);
  FEnd = std::clamp(FEnd, FStart, len);
  return AccOk;
}

// Keeps start at or before end: an endpoint moved past the other one takes it along. Moving the
// start of 4 to 9 to 12 gives the empty range 12 to 12.
void TUIAccTextRange::SetRangeEndpoint(int AEndpoint, int APos) {
  if (AEndpoint != 0) {
    FEnd = APos;
    if (APos < FStart) FStart = APos;
  } else {
    FStart = APos;
    if (APos > FEnd) FEnd = APos;
  }
}

TUIAccHResult TUIAccTextRange::ExpandToEnclosingUnit(int AUnit) {
  if (!ValidUnit(AUnit)) return AccInvalidArg;
  return Main([&]() -> TUIAccHResult {
    QString text;
    if (TUIAccHResult hr = RefreshText(text); hr != AccOk) return hr;
    AccExpandToUnit(text, FStart, FEnd, AUnit, FLines);
    return AccOk;
  });
}

TUIAccHResult TUIAccTextRange::FindAttribute(TUIAccRangePtr& AFound) const {
  AFound = nullptr;
  return AccOk;
}

TUIAccHResult TUIAccTextRange::FindText(const QString& AText, bool ABackward, bool AIgnoreCase,
                                        TUIAccRangePtr& AFound) {
  AFound = nullptr;
  return Main([&]() -> TUIAccHResult {
    QString text;
    if (TUIAccHResult hr = RefreshText(text); hr != AccOk) return hr;
    // An empty search text would match at once at any place, so it is answered as not found.
    if (AText.isEmpty()) return AccOk;
    // Compared without changing lengths, so a hit maps back exactly.
    const QString own = text.mid(FStart, FEnd - FStart);
    const Qt::CaseSensitivity cs = AIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const qsizetype hit = ABackward ? own.lastIndexOf(AText, -1, cs) : own.indexOf(AText, 0, cs);
    // The hit is relative to the start of the range. In a range from 10, a hit at 3 for a text of
    // 4 characters becomes 13 to 17.
    if (hit >= 0)
      AFound = std::make_shared<TUIAccTextRange>(FNode, FStart + int(hit), FStart + int(hit + AText.size()));
    return AccOk;
  });
}

TUIAccHResult TUIAccTextRange::GetAttributeValue(int AAttributeId, TUIAccAttrValue& AValue) {
  AValue = TUIAccAttrValue();
  return Main([&]() -> TUIAccHResult {
    TUIAccInfo info;
    if (!FNode->Describe(info)) return AccNotAvailable;
    // Answered from the element's description before any format is looked for, so it works for
    // controls without text formatting too.
    if (AAttributeId == UiaId::IsReadOnlyAttribute) {
      AValue.Kind = TUIAccAttrValue::avValue;
      AValue.Value = info.States.Has(TUIAccState::asReadOnly) || !info.Actions.Has(TUIAccAction::aaSetValue);
      return AccOk;
    }
    // Pairs each attribute with a number that serves twice: as its bit in the mixed mask and as
    // its case in the switch below. All three have to change together.
    static const int bits[][2] = {{UiaId::FontNameAttribute, 0},
                                  {UiaId::FontSizeAttribute, 1},
                                  {UiaId::FontWeightAttribute, 2},
                                  {UiaId::IsItalicAttribute, 3},
                                  {UiaId::UnderlineStyleAttribute, 4},
                                  {UiaId::StrikethroughStyleAttribute, 5},
                                  {UiaId::ForegroundColorAttribute, 6},
                                  {UiaId::BackgroundColorAttribute, 7}};
    int bit = -1;
    for (const auto& b : bits)
      if (b[0] == AAttributeId) bit = b[1];
    auto* format = FNode->AccAs<IUIAccessibleTextFormat>();
    // An attribute not in the table, or a control without format information, leaves the value at
    // its default and still answers AccOk.
    if (bit < 0 || !format || !FNode->AccAs<IUIAccessibleText>()) return AccOk;
    QString text;
    if (TUIAccHResult hr = RefreshText(text); hr != AccOk) return hr;
    TUIAccTextStyle style;
    std::uint8_t mixed = 0;
    if (!AccStyleOfRange(format->AccTextRuns(), FStart, FEnd, style, mixed)) return AccOk;
    // The range covers runs that differ in this attribute, so no single value would be true. For
    // the font weight, number 2, the mask tested is 4.
    if (mixed & (1u << bit)) {
      AValue.Kind = TUIAccAttrValue::avMixed;
      return AccOk;
    }
    AValue.Kind = TUIAccAttrValue::avValue;
    switch (bit) {
      case 0: AValue.Value = style.FontName; break;
      case 1: AValue.Value = style.FontSize; break;
      case 2: AValue.Value = style.FontWeight; break;
      case 3: AValue.Value = style.Italic; break;
      case 4: AValue.Value = style.Underline ? 1 : 0; break;
      case 5: AValue.Value = style.Strikethrough ? 1 : 0; break;
      case 6: AValue.Value = AutomationColor(style.ForeColor); break;
      default: AValue.Value = AutomationColor(style.BackColor); break;
    }
    return AccOk;
  });
}

// An empty range has no rectangles. A control with text layout gives its own rectangles for the
// range; without it the bounds of the whole element stand in. Rectangles that are empty on screen
// are left out.
TUIAccHResult TUIAccTextRange::GetBoundingRectangles(std::vector<QRectF>& ARects) {
  ARects.clear();
  return Main([&]() -> TUIAccHResult {
    QString text;
    if (TUIAccHResult hr = RefreshText(text); hr != AccOk) return hr;
    if (FStart >= FEnd) return AccOk;
    if (auto* layout = FNode->AccAs<IUIAccessibleTextLayout>()) {
      for (const QRectF& r : layout->AccRangeRects(FStart, FEnd)) {
        const QRectF s = FNode->ToScreen(r);
        if (!s.isEmpty()) ARects.push_back(s);
      }
    } else {
      const QRectF s = FNode->ScreenBounds();
      if (!s.isEmpty()) ARects.push_back(s);
    }
    return AccOk;
  });
}

TUIAccHResult TUIAccTextRange::GetText(int AMaxLength, QString& AText) {
  AText.clear();
  return Main([&]() -> TUIAccHResult {
    QString text;
    if (TUIAccHResult hr = RefreshText(text); hr != AccOk) return hr;
    AText = text.mid(FStart, FEnd - FStart);
    // A negative maximum means no limit, and 0 gives an empty text.
    if (AMaxLength >= 0 && AText.size() > AMaxLength) AText.truncate(AMaxLength);
    return AccOk;
  });
}

TUIAccHResult TUIAccTextRange::Move(int AUnit, int ACount, int& AMoved) {
  AMoved = 0;
  if (!ValidUnit(AUnit)) return AccInvalidArg;
  return Main([&]() -> TUIAccHResult {
    QString text;
    if (TUIAccHResult hr = RefreshText(text); hr != AccOk) return hr;
    AMoved = AccMoveRange(text, FStart, FEnd, AUnit, ACount, FLines);
    return AccOk;
  });
}

TUIAccHResult TUIAccTextRange::MoveEndpointByUnit(int AEndpoint, int AUnit, int ACount, int& AMoved) {
  AMoved = 0;
  if (!ValidUnit(AUnit)) return AccInvalidArg;
  return Main([&]() -> TUIAccHResult {
    QString text;
    if (TUIAccHResult hr = RefreshText(text); hr != AccOk) return hr;
    // The boundary is moved on a copy and stored through SetRangeEndpoint, so passing the other
    // endpoint takes that one along.
    int p = RangeEndpoint(AEndpoint);
    AMoved = AccMoveBoundary(text, p, AUnit, ACount, FLines);
    SetRangeEndpoint(AEndpoint, p);
    return AccOk;
  });
}

// Works on stored offsets only and so needs no main thread. The other range may be older than the
// present text; the next RefreshText brings the result back within it.
TUIAccHResult TUIAccTextRange::MoveEndpointByRange(int AEndpoint, const TUIAccRangePtr& AOther, int AOtherEndpoint) {
  if (!BelongsWith(AOther)) return AccInvalidArg;
  SetRangeEndpoint(AEndpoint, AOther->RangeEndpoint(AOtherEndpoint));
  return AccOk;
}

TUIAccHResult TUIAccTextRange::Select() {
  return Main([&]() -> TUIAccHResult {
    QString text;
    if (TUIAccHResult hr = RefreshText(text); hr != AccOk) return hr;
    // The pointer needs no test, as RefreshText has just succeeded and does so only when the text
    // interface is there. The control expects a length, not an end offset.
    FNode->AccAs<IUIAccessibleText>()->SetAccSelection(FStart, FEnd - FStart);
    return AccOk;
  });
}

// ---------------------------------------------------------------------------
// Threads and events

TUIAccHResult UIAccOnMain(const TUIAccCall& ACall) {
  // Turns any exception into AccFail, so none escapes into the caller or unwinds through the main
  // thread's queue.
  auto guarded = [&ACall]() -> TUIAccHResult {
    try {
      return ACall();
    } catch (...) {
      return AccFail;
    }
  };
  // A caller already on the main thread runs the call directly, as it would otherwise wait for
  // itself.
  if (IsMainThread()) return guarded();
  // Starts as a failure, so a call that never gets to run is not taken for a success.
  TUIAccHResult result = AccFail;
  RunOnMainThreadSync([&] { result = guarded(); });
  return result;
}

// Replaces the previous sink as a whole; an empty one switches events off.
void RegisterAccEventSink(TUIAccEventSink ASink) { EventSink() = std::move(ASink); }

void UIAccNoteClientsPresent() { ClientsPresent() = true; }

bool UIAccClientsListening() {
  if (!ClientsPresent() || !EventSink().Raise) return false;
  // The listening test is optional: a sink without one counts as listening whenever clients are
  // present.
  return !EventSink().Listening || EventSink().Listening();
}

// Called by controls when something changes. Without clients it returns before anything is queued,
// which keeps notifications cheap. The event is raised later from the queue, so it describes the
// control as it is then and not as it was at the call.
void UIAccQueueRaise(QObject* ASender, TUIAccNotifyKind AKind, const QString& AText, TUIAccRaiseProc ARaise) {
  if (!ClientsPresent() || !dynamic_cast<IUIAccessible*>(ASender)) return;
  // The control may be destroyed before the queued call runs; the weak pointer is then null and
  // the notification is dropped.
  QPointer<QObject> weak(ASender);
  QueueOnMainThread([weak, AKind, AText, ARaise = std::move(ARaise)] {
    if (!weak || !ARaise) return;
    ARaise(weak.data(), AKind, AText);
  });
}

void UIAccTesting::ResetClientsPresent() { ClientsPresent() = false; }

void TUIAccNode::RaiseEvent(TUIAccNotifyKind AKind, const QString& AText) {
  switch (AKind) {
    case TUIAccNotifyKind::anState: RaiseStateChanges(); break;
    case TUIAccNotifyKind::anSelection: RaiseSelection(); break;
    case TUIAccNotifyKind::anFocus: RaiseFocus(); break;
    case TUIAccNotifyKind::anAnnounce: RaiseAnnouncement(AText); break;
    case TUIAccNotifyKind::anText:
    case TUIAccNotifyKind::anTextSelection: RaiseTextEvent(AKind); break;
  }
}

// The notification does not say which state changed, so each state that applies is reported with
// its current value. A combo box that can expand raises both an expand and a value event.
void TUIAccNode::RaiseStateChanges() {
  if (!UIAccClientsListening()) return;
  TUIAccInfo info;
  if (!Describe(info)) return;
  TUIAccNodePtr self = shared_from_this();
  const auto& acts = info.Actions;
  if (acts.Has(TUIAccAction::aaToggle)) Emit(TUIAccEvent::ekProperty, UiaId::ToggleStateProperty, self, ToggleStateOf(info));
  if (acts.Has(TUIAccAction::aaExpand) || acts.Has(TUIAccAction::aaCollapse))
    Emit(TUIAccEvent::ekProperty, UiaId::ExpandCollapseStateProperty, self,
         info.States.Has(TUIAccState::asExpanded) ? 1 : 0);
  if (ValueApplies(info)) Emit(TUIAccEvent::ekProperty, UiaId::ValueValueProperty, self, info.Value);
  if (RangeApplies(info)) Emit(TUIAccEvent::ekProperty, UiaId::RangeValueValueProperty, self, info.RangeValue);
  if (acts.Has(TUIAccAction::aaSelect))
    Emit(TUIAccEvent::ekProperty, UiaId::SelectionItemIsSelectedProperty, self,
         info.States.Has(TUIAccState::asSelected));
}

void TUIAccNode::RaiseSelection() {
  if (!UIAccClientsListening() || !Alive()) return;
  IUIAccessible* acc = Acc();
  // The item the keyboard is on may be one that is ticked or picked by
  // selecting it: the item and the choices of its row (a table's tick box)
  // report their checked state, each on itself.
  if (TUIAccNodePtr focused = FocusedItem()) {
    // If the focus is on a cell or a part, the row is taken, so that the choices of the entire row
    // are covered.
    const TUIAccNodePtr item = focused->Col() >= 0 ? MakeItem(focused->Item()) : focused;
    TUIAccNodes choices{item};
    // The header row is left out, so its cells report no checked state.
    if (auto* grid = AccAs<IUIAccessibleGrid>(); grid && item->Item() > 0)
      for (int j = 0; j < grid->AccColumnCount(); ++j) choices.push_back(MakeCell(item->Item(), j));
    for (const TUIAccNodePtr& choice : choices) {
      TUIAccInfo info;
      if (choice->Describe(info) && IsChoice(info))
        Emit(TUIAccEvent::ekProperty, UiaId::ToggleStateProperty, choice, ToggleStateOf(info));
    }
  }
  for (int a : ShownItems()) {
    TUIAccInfo info;
    ClearAccInfo(info);
    acc->GetAccItemInfo(a, info);
    if (info.States.Has(TUIAccState::asSelected)) {
      Emit(TUIAccEvent::ekAutomation, UiaId::SelectionItemElementSelectedEvent, MakeItem(a));
      // One selection event is enough: the first selected item among the shown ones is reported
      // and the search ends.
      return;
    }
  }
}

void TUIAccNode::RaiseFocus() {
  if (!UIAccClientsListening()) return;
  TUIAccNodePtr focused = FocusedItem();
  // Names the focused item, cell or part where there is one, so that a client follows the keyboard
  // inside the control.
  Emit(TUIAccEvent::ekAutomation, UiaId::FocusChangedEvent, focused ? focused : shared_from_this());
}

void TUIAccNode::RaiseAnnouncement(const QString& AText) {
  if (!UIAccClientsListening()) return;
  // A sink that cannot announce gets a live region change instead, with the same text attached.
  if (EventSink().CanAnnounce)
    Emit(TUIAccEvent::ekNotification, UiaId::NotificationEvent, shared_from_this(), QVariant(), AText);
  else
    Emit(TUIAccEvent::ekAutomation, UiaId::LiveRegionChangedEvent, shared_from_this(), QVariant(), AText);
}

void TUIAccNode::RaiseTextEvent(TUIAccNotifyKind AKind) {
  if (!UIAccClientsListening() || !AccAs<IUIAccessibleText>()) return;
  if (AKind == TUIAccNotifyKind::anText) {
    Emit(TUIAccEvent::ekAutomation, UiaId::TextChangedEvent, shared_from_this());
    // A text change usually changes the value as well, so the states follow the text event. A
    // moved selection leaves the value alone and raises just its own event.
    RaiseStateChanges();
  } else {
    Emit(TUIAccEvent::ekAutomation, UiaId::TextSelectionChangedEvent, shared_from_this());
  }
}
