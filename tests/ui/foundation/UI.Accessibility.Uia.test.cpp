/*
 * Checks how controls are presented to UI Automation as nodes, patterns, text ranges and events.
 * Fake controls answer from plain fields and log what they are asked to do, while a test root
 * gives their nodes fixed screen geometry, focus and enabled state. The tests set up a fake, call
 * the node methods and compare status codes, out-parameters and logs. Events pass through a
 * globally registered sink into a log. Queued actions and events need the Qt event loop, so the
 * tests pump it by hand before they look at the results.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "UI.Accessibility.Uia.h"

namespace {
// A control described by plain records; items carry their own info.
class FakeControl : public QObject, public IUIAccessible {
 public:
  // Tests change these fields after a root has been made. Nodes must read them afresh through the
  // getters: giving the slider aaSetRange later makes the same root accept SetRangeValue.
  TUIAccInfo Info;
  std::vector<TUIAccInfo> Items;
  std::vector<QString> Log;
  // Answer of both action methods. With false the call is still logged, and the node is expected
  // to turn the refusal into AccInvalidOperation.
  bool Accept = true;

  void GetAccInfo(TUIAccInfo& AInfo) override { AInfo = Info; }
  bool AccDoAction(TUIAccAction AAction, const QString& AValue) override {
    // The action is written as its enum number, so aaSetRange with 1.5 reads "self:6:1.5".
    // Reordering TUIAccAction would break the expected strings.
    Log.push_back(QStringLiteral("self:%1:%2").arg(int(AAction)).arg(AValue));
    return Accept;
  }
  int AccItemCount() override { return int(Items.size()); }
  // The index is not checked here, so a node has to compare it with AccItemCount first.
  // ElementProperties relies on that when it asks for item 5 of 2.
  void GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) override { AInfo = Items[size_t(AIndex)]; }
  bool AccItemDoAction(int AIndex, TUIAccAction AAction, const QString& AValue) override {
    Log.push_back(QStringLiteral("%1:%2:%3").arg(AIndex).arg(int(AAction)).arg(AValue));
    return Accept;
  }
  void SetItems(int ACount, double AHeight = 10) {
    // Replaces all records, so states, names or bounds set earlier are lost; call it before
    // adjusting single items. Items are stacked downwards: item 2 at height 10 covers y 20 to 30.
    Items.assign(size_t(ACount), TUIAccInfo());
    for (int i = 0; i < ACount; ++i) {
      Items[size_t(i)].Role = TUIAccRole::arListItem;
      Items[size_t(i)].Name = QStringLiteral("item %1").arg(i);
      Items[size_t(i)].Bounds = QRectF(0, i * AHeight, 100, AHeight);
    }
  }
};

class FakeList : public FakeControl, public IUIAccessibleList {
 public:
  // Count starts at 0, an empty window, so tests that need shown items set it after SetItems.
  int First = 0, Count = 0;
  std::vector<int> Scrolled;
  void GetAccVisibleItems(int& AFirst, int& ACount) override {
    AFirst = First;
    ACount = Count;
  }
  void AccScrollIntoView(int AIndex) override { Scrolled.push_back(AIndex); }
};

class FakeTreeList : public FakeList, public IUIAccessibleTree {
 public:
  // One parent index for each item, -1 for the top level. The lookup is unchecked, so this must be
  // as long as Items.
  std::vector<int> Parents;
  int AccParentIndex(int AIndex) override { return Parents[size_t(AIndex)]; }
};

class FakeTree : public FakeControl, public IUIAccessibleTree {
 public:
  std::vector<int> Parents;
  int AccParentIndex(int AIndex) override { return Parents[size_t(AIndex)]; }
};

class FakeGridUia : public FakeControl, public IUIAccessibleGrid {
 public:
  // First is 1 because row 0 is the header. Count is larger than the number of rows in any test,
  // so by default the node must stop at the real item count.
  int Columns = 3, First = 1, Count = 100;
  int FocusRow = -1, FocusCol = -1;
  std::vector<int> Scrolled;
  int AccColumnCount() override { return Columns; }
  void GetAccVisibleRows(int& AFirst, int& ACount) override {
    AFirst = First;
    ACount = Count;
  }
  void GetAccCellInfo(int ARow, int ACol, TUIAccInfo& AInfo) override {
    AInfo.Role = ARow == 0 ? TUIAccRole::arHeaderItem : TUIAccRole::arCell;
    AInfo.Name = QStringLiteral("c%1.%2").arg(ARow).arg(ACol);
    // Cell (2, 1) covers x 30 to 55 and y 20 to 30, so a point at x 27 in that row falls in the
    // gap after column 0.
    AInfo.Bounds = QRectF(ACol * 30, ARow * 10, 25, 10);  // gaps of 5 between cells
    // The default of -1 matches no real cell; both fields must be set before a cell reports focus.
    if (ARow == FocusRow && ACol == FocusCol) AInfo.States.Include(TUIAccState::asFocused);
  }
  void AccCellScrollIntoView(int ARow) override { Scrolled.push_back(ARow); }
};

class FakeGridRowHeaders : public FakeGridUia, public IUIAccessibleRowHeaders {
 public:
  // Makes column 0 the row header column, so cell (2, 2) has the header (2, 0) while (2, 0) itself
  // has none.
  int AccRowHeaderCount() override { return 1; }
};

class FakeText : public FakeControl,
                 public IUIAccessibleText,
                 public IUIAccessibleTextLayout,
                 public IUIAccessibleTextFormat {
 public:
  QString Text;
  // Caret and selection are separate here: setting one does not move the other, unlike in a real
  // edit.
  int Caret = 0, SelStart = 0, SelLength = 0;
  TUIAccTextRuns Runs;
  std::vector<QRectF> Rects;
  QString GetAccText() override { return Text; }
  int AccCaret() override { return Caret; }
  void GetAccSelection(int& AStart, int& ALength) override {
    AStart = SelStart;
    ALength = SelLength;
  }
  void SetAccSelection(int AStart, int ALength) override {
    SelStart = AStart;
    SelLength = ALength;
  }
  std::vector<int> AccLineStarts() override { return {}; }
  // The range asked for is ignored. An empty answer for an empty range must therefore come from
  // the text range code, not from this fake.
  std::vector<QRectF> AccRangeRects(int, int) override { return Rects; }
  TUIAccTextRuns AccTextRuns() override { return Runs; }
};

class FakeScroll : public FakeControl, public IUIAccessibleScroll {
 public:
  std::vector<std::pair<double, double>> Percents;
  void GetAccScroll(double& AHorz, double& AVert, double& AHorzView, double& AVertView) override {
    // In UI Automation -1 means that the axis does not scroll, and a view size of 100 goes with it
    // because the whole width is visible.
    AHorz = -1;
    AVert = 25;
    AHorzView = 100;
    AVertView = 40;
  }
  void SetAccScrollPercent(double AHorz, double AVert) override { Percents.emplace_back(AHorz, AVert); }
  // Nothing is recorded, so the Scroll checks rest on the returned status alone.
  void AccScroll(std::uint8_t, std::uint8_t) override {}
};

// The control's own node: client origin at screen (100, 200), scale 1.5.
class TestRoot : public TUIAccNode {
 public:
  bool Enabled = true, Focused = false;
  QString Hint;
  // Item and column -1 mark the control itself, which is why its events show up as "id:-1". The
  // node does not own the control; tests delete it while nodes still exist.
  TestRoot(FakeControl* AControl) : TUIAccNode(AControl, AControl, -1, -1) {}
  TUIAccNodePtr ParentNode() override { return nullptr; }
  // shared_from_this needs a shared_ptr owner, so a root has to be made through RootOf or
  // make_shared. On a plain stack object this would throw.
  TUIAccNodePtr RootProvider() override { return shared_from_this(); }
  std::vector<int> RuntimeIdParts() override { return {}; }
  QRectF ScreenBounds() override { return Alive() ? QRectF(100, 200, 300, 300) : QRectF(); }
  QRectF ToScreen(const QRectF& R) override {
    // An empty rectangle stays empty instead of becoming a zero-sized one at the client origin.
    if (!Alive() || R.isEmpty()) return QRectF();
    return QRectF(100 + R.x() * 1.5, 200 + R.y() * 1.5, R.width() * 1.5, R.height() * 1.5);
  }
  // Like the other overrides that depend on the control, this gives a neutral answer once the
  // control has been deleted.
  bool IsEnabled() override { return Alive() && Enabled; }
  bool HasFocus() override { return Alive() && Focused; }
  bool IsFocusable() override { return Alive(); }
  void DoSetFocus() override { Focused = true; }
  QString DefaultName() override { return Alive() ? Hint : QString(); }
};

// Makes a new root at each call. Tests that compare node pointers keep one root in a variable, and
// nodes made from a temporary root must go on working after the caller's pointer to that root is
// gone.
std::shared_ptr<TestRoot> RootOf(FakeControl& AControl) { return std::make_shared<TestRoot>(&AControl); }

// For cells Item() is the row, so this does not tell the cells of one row apart.
std::vector<int> ItemsOf(const TUIAccNodes& ANodes) {
  std::vector<int> out;
  for (const auto& n : ANodes) out.push_back(n->Item());
  return out;
}

// Collects raised events as "id:item" (plus the value of property changes).
struct EventLog {
  std::vector<QString> Seen;
  explicit EventLog(bool ACanAnnounce = false) {
    TUIAccEventSink sink;
    sink.Listening = [] { return true; };
    // The sink captures this, so the log must stay at its address while registered; copying or
    // moving it would leave the callback writing to the wrong object.
    sink.Raise = [this](const TUIAccEvent& e) {
      QString s = QStringLiteral("%1:%2").arg(e.Id).arg(e.Node->Item());
      // Tests for validity, not for truth, so 0 and false are still written: "30070:-1=0". Text
      // follows a single opening quote with no closing one, as in "20035:-1\"Erro".
      if (e.NewValue.isValid()) s += QLatin1Char('=') + e.NewValue.toString();
      if (!e.Text.isEmpty()) s += QLatin1Char('"') + e.Text;
      Seen.push_back(s);
    };
    sink.CanAnnounce = ACanAnnounce;
    RegisterAccEventSink(sink);
  }
  // Registers an empty sink, not the one that was there before. After a nested log ends, the outer
  // log receives nothing more, so a nested log has to come last in a test.
  ~EventLog() { RegisterAccEventSink(TUIAccEventSink()); }
};

void RaiseWithTestRoot(QObject* ASender, TUIAccNotifyKind AKind, const QString& AText) {
  // The cast is used unchecked. The queue must drop deleted and non-accessible senders before it
  // calls this function, or the next line would dereference a bad pointer.
  auto* control = dynamic_cast<FakeControl*>(ASender);
  RootOf(*control)->RaiseEvent(AKind, AText);
}
}  // namespace

TEST(UIAccessibilityUia, ChildrenFollowTheShownWindow) {
  FakeGridUia grid;  // 3 data rows, rows 2 and 3 shown
  grid.SetItems(4);
  grid.First = 2;
  grid.Count = 2;
  FakeList list;  // items 5 to 9 of 20
  list.SetItems(20);
  list.First = 5;
  list.Count = 5;
  FakeTreeList grouped;  // item 3's parent (1) is scrolled away
  grouped.SetItems(6);
  grouped.Parents = {-1, -1, 1, 1, -1, 4};
  grouped.First = 3;
  grouped.Count = 3;
  FakeControl plain;
  plain.SetItems(3);

  // The grid keeps header row 0 beside its window of 2 and 3. In the grouped list, item 3 moves up
  // to the root because its parent 1 lies outside the window 3 to 5, while item 5 is missing
  // because its parent 4 is shown. The plain control has no window, so all its items count.
  struct Case {
    FakeControl* Control;
    std::vector<int> Children;
  } cases[] = {{&grid, {0, 2, 3}}, {&list, {5, 6, 7, 8, 9}}, {&grouped, {3, 4}}, {&plain, {0, 1, 2}}};
  for (const auto& c : cases) EXPECT_EQ(ItemsOf(RootOf(*c.Control)->TreeChildren()), c.Children);

  auto root = RootOf(list);
  TUIAccNodePtr first, last, next, prev, parent;
  ASSERT_EQ(root->Navigate(TUIAccNavigate::ndFirstChild, first), AccOk);
  ASSERT_EQ(root->Navigate(TUIAccNavigate::ndLastChild, last), AccOk);
  EXPECT_EQ(first->Item(), 5);
  EXPECT_EQ(last->Item(), 9);
  EXPECT_EQ(last->Navigate(TUIAccNavigate::ndNextSibling, next), AccOk);
  // The list has items up to 19, but siblings end with the shown window at 9. The end is reported
  // as AccOk with a null node, not as an error.
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(first->Navigate(TUIAccNavigate::ndPreviousSibling, prev), AccOk);
  EXPECT_EQ(prev, nullptr);
  first->Navigate(TUIAccNavigate::ndNextSibling, next);
  EXPECT_EQ(next->Item(), 6);
  first->Navigate(TUIAccNavigate::ndParent, parent);
  EXPECT_EQ(parent, root);

  // Tree items nest under their shown parent; grid rows hold their cells.
  auto groupedRoot = RootOf(grouped);
  TUIAccNodePtr groupRow, child;
  groupedRoot->Navigate(TUIAccNavigate::ndLastChild, groupRow);
  // The last top-level child is item 4, and item 5 is found below it.
  EXPECT_EQ(ItemsOf(groupRow->TreeChildren()), std::vector<int>{5});
  groupRow->Navigate(TUIAccNavigate::ndFirstChild, child);
  child->Navigate(TUIAccNavigate::ndParent, parent);
  // Compared by key, since navigating back may give another node object for the same item.
  EXPECT_EQ(parent->NodeKey(), groupRow->NodeKey());
  TUIAccNodePtr row;
  RootOf(grid)->Navigate(TUIAccNavigate::ndLastChild, row);
  const TUIAccNodes cells = row->TreeChildren();
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[2]->Col(), 2);
  EXPECT_EQ(cells[2]->Item(), 3);
}

TEST(UIAccessibilityUia, IdentityBoundsAndHitTests) {
  FakeGridUia grid;
  grid.SetItems(4);
  auto root = RootOf(grid);
  std::vector<int> id;
  EXPECT_EQ(root->GetRuntimeId(id), AccOk);
  EXPECT_TRUE(id.empty());
  root->MakeItem(2)->GetRuntimeId(id);
  // An item id is 3 followed by the item index, and a cell adds its column. This keeps row 2 and
  // its cells distinct.
  EXPECT_EQ(id, (std::vector<int>{3, 2}));
  root->MakeCell(2, 1)->GetRuntimeId(id);
  EXPECT_EQ(id, (std::vector<int>{3, 2, 1}));
  // The key must not depend on whether the cell was made from the root or from its row.
  EXPECT_EQ(root->MakeCell(2, 1)->NodeKey(), root->MakeItem(2)->MakeCell(2, 1)->NodeKey());
  EXPECT_NE(root->MakeCell(2, 1)->NodeKey(), root->MakeCell(2, 0)->NodeKey());

  // Logical (10, 10, 20, 20) at scale 1.5 under a client origin of (100, 200).
  FakeList list;
  list.SetItems(1);
  list.Count = 1;
  list.Items[0].Bounds = QRectF(10, 10, 20, 20);
  QRectF r;
  EXPECT_EQ(RootOf(list)->MakeItem(0)->GetBoundingRectangle(r), AccOk);
  // The origin gives 100 + 10 * 1.5 = 115 and 200 + 10 * 1.5 = 215; the size gives 20 * 1.5 = 30.
  EXPECT_EQ(r, QRectF(115, 215, 30, 30));

  FakeTree tree;  // a group row and its child both cover y 0..10
  tree.SetItems(3);
  tree.Parents = {-1, 0, -1};
  tree.Items[1].Bounds = tree.Items[0].Bounds;
  struct Case {
    FakeControl* Control;
    QPointF Logical;
    int Item, Col;  // item −2: nothing there
  } cases[] = {
      {&tree, {5, 5}, 1, -1},    // the later row wins
      {&grid, {35, 25}, 2, 1},   // cell under the point
      {&grid, {27, 25}, 2, -1},  // in the row, between cells
      {&grid, {5, 500}, -2, -1},
  };
  for (const auto& c : cases) {
    // Maps the logical point to the screen by hand, so ItemAt has to undo origin and scale: (35,
    // 25) is passed as (152.5, 237.5).
    auto node = RootOf(*c.Control)->ItemAt(QPointF(100 + c.Logical.x() * 1.5, 200 + c.Logical.y() * 1.5));
    // The marker cannot be -1, because that is the item number of the control itself.
    if (c.Item == -2) {
      EXPECT_EQ(node, nullptr);
      continue;
    }
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Item(), c.Item);
    EXPECT_EQ(node->Col(), c.Col);
  }

  // Both the row and one of its cells are marked as focused, and the deeper node, the cell, must
  // be the answer.
  grid.Items[2].States.Include(TUIAccState::asFocused);
  grid.FocusRow = 2;
  grid.FocusCol = 2;
  auto focused = root->FocusedItem();
  EXPECT_EQ(focused->Item(), 2);
  EXPECT_EQ(focused->Col(), 2);

  // Once the control is gone every node of it says so.
  auto* gone = new FakeList;
  gone->SetItems(3);
  gone->Count = 3;
  auto goneRoot = RootOf(*gone);
  auto item = goneRoot->MakeItem(1);
  // Root and item were made while the control lived. From here they must notice that it is gone
  // before calling into it, or the checks below would touch freed memory.
  delete gone;
  TUIAccNodePtr nav;
  EXPECT_EQ(item->GetBoundingRectangle(r), AccNotAvailable);
  EXPECT_EQ(item->Navigate(TUIAccNavigate::ndParent, nav), AccNotAvailable);
  EXPECT_EQ(item->GetRuntimeId(id), AccNotAvailable);
  EXPECT_EQ(goneRoot->Navigate(TUIAccNavigate::ndFirstChild, nav), AccNotAvailable);
  QVariant v;
  EXPECT_EQ(item->GetPropertyValue(UiaId::NameProperty, v), AccNotAvailable);
}

TEST(UIAccessibilityUia, ElementProperties) {
  FakeControl button;
  button.setObjectName(QStringLiteral("btnSalvar"));
  button.Info.Role = TUIAccRole::arButton;
  // This state alone must make the control report disabled, as the root's Enabled field stays
  // true. Items go by their own state, so item 0 is still expected to be enabled.
  button.Info.States.Include(TUIAccState::asDisabled);
  button.Info.Live = TUIAccLive::alAssertive;
  button.SetItems(2);
  // Item 1 loses its name to show that the root's Hint does not reach the items.
  button.Items[1].Name.clear();
  button.Items[1].Level = 2;
  auto root = RootOf(button);
  root->Hint = QStringLiteral("Salvar a venda");

  struct Case {
    TUIAccNodePtr Node;
    int Property;
    QVariant Expected;  // invalid: left to the default
  } cases[] = {
      {root, UiaId::ControlTypeProperty, 50000},
      {root, UiaId::NameProperty, QStringLiteral("Salvar a venda")},  // empty name → hint
      {root->MakeItem(1), UiaId::NameProperty, QVariant()},          // items have no fallback
      {root->MakeItem(0), UiaId::NameProperty, QStringLiteral("item 0")},
      {root, UiaId::IsEnabledProperty, false},
      {root->MakeItem(0), UiaId::IsEnabledProperty, true},
      {root, UiaId::AutomationIdProperty, QStringLiteral("btnSalvar")},
      {root->MakeItem(0), UiaId::AutomationIdProperty, QVariant()},
      {root, UiaId::FrameworkIdProperty, QStringLiteral("Mosaiko")},
      {root, UiaId::LiveSettingProperty, 2},
      {root->MakeItem(0), UiaId::LiveSettingProperty, QVariant()},
      {root->MakeItem(1), UiaId::LevelProperty, 2},
      {root->MakeItem(0), UiaId::LevelProperty, QVariant()},
      {root, UiaId::IsDialogProperty, QVariant()},
      {root, UiaId::IsOffscreenProperty, false},
      {root->MakeItem(5), UiaId::NameProperty, QVariant()},  // beyond the items: not available
  };
  for (const auto& c : cases) {
    // A fresh variant for each case, so a value left by the previous one cannot pass for an
    // answer.
    QVariant v;
    const TUIAccHResult hr = c.Node->GetPropertyValue(c.Property, v);
    // Item 5 lies beyond the two items and is the one case that must fail; a property left to its
    // default still returns AccOk.
    EXPECT_EQ(hr, c.Node->Item() == 5 ? AccNotAvailable : AccOk);
    EXPECT_EQ(v, c.Expected) << c.Property << " item " << c.Node->Item();
  }
  button.Info.Role = TUIAccRole::arDialog;
  QVariant v;
  root->GetPropertyValue(UiaId::IsDialogProperty, v);
  EXPECT_EQ(v, QVariant(true));
  root->GetPropertyValue(UiaId::ControlTypeProperty, v);
  EXPECT_EQ(v.toInt(), 50032);
  EXPECT_EQ(AccControlType(TUIAccRole::arCell), AccControlType(TUIAccRole::arDataItem));
  EXPECT_EQ(AccControlType(TUIAccRole::arLink), 50005);
}

TEST(UIAccessibilityUia, PatternOffers) {
  FakeControl edit, slider, toggle, plain;
  edit.Info.Role = TUIAccRole::arEdit;
  slider.Info.Role = TUIAccRole::arSlider;
  // Here aaCollapse without aaExpand is enough for the expand and collapse pattern.
  toggle.Info.Actions = {TUIAccAction::aaToggle, TUIAccAction::aaInvoke, TUIAccAction::aaSelect,
                         TUIAccAction::aaCollapse};
  plain.Info.Value = QStringLiteral("3 itens");
  FakeGridUia grid;
  grid.SetItems(3);
  FakeList list;
  list.SetItems(3);
  list.Count = 3;
  // This text control has no edit role and no value, so it is expected to offer the text patterns
  // without ValuePattern.
  FakeText text;
  FakeScroll scroll;
  auto gridRoot = RootOf(grid);

  using namespace UiaId;
  struct Case {
    TUIAccNodePtr Node;
    std::vector<int> Offered;
  } cases[] = {
      {RootOf(edit), {ValuePattern}},
      {RootOf(slider), {RangeValuePattern}},
      {RootOf(toggle), {InvokePattern, ExpandCollapsePattern, SelectionItemPattern, TogglePattern}},
      {RootOf(plain), {ValuePattern}},
      {gridRoot, {GridPattern, TablePattern, ItemContainerPattern}},
      {gridRoot->MakeItem(0), {}},
      {gridRoot->MakeItem(1), {ScrollItemPattern, VirtualizedItemPattern}},
      {gridRoot->MakeCell(0, 1), {}},
      {gridRoot->MakeCell(1, 1), {GridItemPattern, TableItemPattern, ScrollItemPattern, VirtualizedItemPattern}},
      {RootOf(list), {ItemContainerPattern}},
      {RootOf(list)->MakeItem(0), {ScrollItemPattern, VirtualizedItemPattern}},
      {RootOf(text), {TextPattern, TextPattern2}},
      {RootOf(scroll), {ScrollPattern}},
  };
  // Offers are gathered in this order, so the Offered lists must follow it, whatever the order of
  // the actions. Selection (10001) is in no expected list, so offering it anywhere fails the test.
  const int all[] = {InvokePattern, ValuePattern, RangeValuePattern, ScrollPattern, ExpandCollapsePattern,
                     GridPattern, GridItemPattern, SelectionItemPattern, TablePattern, TableItemPattern,
                     TextPattern, TogglePattern, ScrollItemPattern, ItemContainerPattern,
                     VirtualizedItemPattern, TextPattern2, 10001 /* selection */};
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<int> offered;
    for (int p : all) {
      bool on = false;
      // A pattern that is not offered is no error: the call returns AccOk and the flag carries the
      // answer.
      ASSERT_EQ(cases[i].Node->GetPatternProvider(p, on), AccOk);
      if (on) offered.push_back(p);
    }
    EXPECT_EQ(offered, cases[i].Offered) << "case " << i;
  }
}

TEST(UIAccessibilityUia, PatternMembers) {
  // Value, range value, toggle and expand answers.
  FakeControl edit;
  edit.Info.Role = TUIAccRole::arEdit;
  edit.Info.Value = QStringLiteral("123");
  // Starts as false so that the true below must come from the call. Without aaSetValue the edit
  // counts as read-only.
  bool readOnly = false;
  EXPECT_EQ(RootOf(edit)->GetValueIsReadOnly(readOnly), AccOk);
  EXPECT_TRUE(readOnly);
  FakeControl slider;
  slider.Info.Role = TUIAccRole::arSlider;
  double small = 0, large = 0;
  auto sliderRoot = RootOf(slider);
  sliderRoot->GetRangeIsReadOnly(readOnly);
  sliderRoot->GetRangeSmallChange(small);
  sliderRoot->GetRangeLargeChange(large);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(small, 1);
  EXPECT_EQ(large, 10);
  slider.Info.Actions = {TUIAccAction::aaSetRange};
  EXPECT_EQ(sliderRoot->SetRangeValue(1.5), AccOk);
  EXPECT_EQ(slider.Log.back(), QStringLiteral("self:6:1.5"));
  slider.Accept = false;
  EXPECT_EQ(sliderRoot->SetRangeValue(2), AccInvalidOperation);
  int state = -1;
  // With both states set, mixed wins over checked and gives toggle state 2.
  slider.Info.States = {TUIAccState::asChecked, TUIAccState::asMixed};
  sliderRoot->GetToggleState(state);
  EXPECT_EQ(state, 2);

  // Invoke answers before the action runs; a disabled control queues nothing.
  FakeControl button;
  button.Info.Actions = {TUIAccAction::aaInvoke};
  auto buttonRoot = RootOf(button);
  buttonRoot->Enabled = false;
  EXPECT_EQ(buttonRoot->Invoke(), AccNotEnabled);
  buttonRoot->Enabled = true;
  EXPECT_EQ(buttonRoot->Invoke(), AccOk);
  EXPECT_TRUE(button.Log.empty());
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  // Exactly one entry: had the refused Invoke queued something as well, there would be two.
  EXPECT_EQ(button.Log, std::vector<QString>{QStringLiteral("self:0:")});
  buttonRoot->Enabled = false;
  QCoreApplication::processEvents();
  EXPECT_EQ(button.Log.size(), 1u);

  // Single selection; an item acts through its index.
  FakeList list;
  list.SetItems(3);
  list.Count = 3;
  list.Items[1].States.Include(TUIAccState::asSelected);
  auto listRoot = RootOf(list);
  // Item 1 is selected. Adding item 0 would make a second selection and removing item 1 would
  // leave none, so both are refused. Removing the unselected item 0 or adding item 1 again changes
  // nothing and succeeds.
  EXPECT_EQ(listRoot->MakeItem(0)->AddToSelection(), AccInvalidOperation);
  EXPECT_EQ(listRoot->MakeItem(0)->RemoveFromSelection(), AccOk);
  EXPECT_EQ(listRoot->MakeItem(1)->AddToSelection(), AccOk);
  EXPECT_EQ(listRoot->MakeItem(1)->RemoveFromSelection(), AccInvalidOperation);
  EXPECT_EQ(listRoot->MakeItem(2)->Select(), AccOk);
  // Item 2, action number 3, empty value. The fake logs the action without moving the selection,
  // so item 1 is still the selected one in the search further down.
  EXPECT_EQ(list.Log.back(), QStringLiteral("2:3:"));
  listRoot->MakeItem(2)->ScrollIntoView();
  EXPECT_EQ(list.Scrolled, std::vector<int>{2});
  TUIAccNodePtr container;
  listRoot->MakeItem(2)->GetSelectionContainer(container);
  EXPECT_EQ(container, listRoot);

  // Grid coordinates skip the header row.
  FakeGridRowHeaders grid;
  grid.SetItems(3);  // header + 2 data rows
  auto gridRoot = RootOf(grid);
  TUIAccNodePtr cell;
  // Grid row 0 is item 1. Three items leave two data rows, so row 2 is out of range, as is column
  // 3 of three.
  EXPECT_EQ(gridRoot->GridGetItem(0, 0, cell), AccOk);
  EXPECT_EQ(cell->Item(), 1);
  EXPECT_EQ(cell->GridItemRow(), 0);
  EXPECT_EQ(gridRoot->GridGetItem(2, 0, cell), AccInvalidArg);
  EXPECT_EQ(gridRoot->GridGetItem(0, 3, cell), AccInvalidArg);
  EXPECT_EQ(gridRoot->GridGetItem(-1, 0, cell), AccInvalidArg);
  TUIAccNodes headers;
  gridRoot->TableGetColumnHeaders(headers);
  EXPECT_EQ(headers.size(), 3u);
  gridRoot->TableGetRowHeaders(headers);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[1]->Item(), 2);
  EXPECT_EQ(headers[1]->Col(), 0);
  gridRoot->MakeCell(2, 2)->TableItemRowHeaderItems(headers);
  ASSERT_EQ(headers.size(), 1u);
  // The vector still holds one header from the call before, so an empty result also shows that the
  // call clears its output.
  gridRoot->MakeCell(2, 0)->TableItemRowHeaderItems(headers);
  EXPECT_TRUE(headers.empty());
  gridRoot->MakeCell(2, 2)->ScrollIntoView();
  // Scrolling uses the item index with the header counted, not the grid row, which would be 1.
  EXPECT_EQ(grid.Scrolled, std::vector<int>{2});
  TUIAccNodePtr found;
  // Property 0 sets no condition, so the first data row is found and the header is skipped.
  EXPECT_EQ(gridRoot->FindItemByProperty(nullptr, 0, QVariant(), found), AccOk);
  EXPECT_EQ(found->Item(), 1);
  // Continues after the node passed in, so the search moves from item 1 to item 2.
  EXPECT_EQ(gridRoot->FindItemByProperty(found, UiaId::NameProperty, QStringLiteral("item 2"), found), AccOk);
  EXPECT_EQ(found->Item(), 2);
  EXPECT_EQ(gridRoot->FindItemByProperty(nullptr, UiaId::HelpTextProperty, QVariant(), found), AccInvalidArg);
  EXPECT_EQ(gridRoot->MakeItem(1)->FindItemByProperty(nullptr, 0, QVariant(), found), AccNotAvailable);
  EXPECT_EQ(listRoot->FindItemByProperty(nullptr, UiaId::SelectionItemIsSelectedProperty, true, found), AccOk);
  EXPECT_EQ(found->Item(), 1);
  int rows = -1;
  FakeGridUia headerOnly;
  headerOnly.SetItems(1);
  RootOf(headerOnly)->GridRowCount(rows);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(listRoot->GridColumnCount(rows), AccNotAvailable);

  // Scroll arguments.
  FakeScroll scroll;
  auto scrollRoot = RootOf(scroll);
  // A percentage must lie in 0 to 100, or be exactly -1 to leave that axis alone, so -0.5 is
  // refused. NaN needs care because comparisons with it are false: a check for below 0 or above
  // 100 would let it through.
  struct ScrollCase {
    double H, V;
    TUIAccHResult Hr;
  } scrolls[] = {{-1, 50, AccOk}, {101, 0, AccInvalidArg}, {0, 100, AccOk}, {std::nan(""), 0, AccInvalidArg},
                 {-0.5, 0, AccInvalidArg}};
  for (const auto& c : scrolls) EXPECT_EQ(scrollRoot->SetScrollPercent(c.H, c.V), c.Hr) << c.H;
  // Of the five cases, (-1, 50) and (0, 100) reach the control.
  EXPECT_EQ(scroll.Percents.size(), 2u);
  EXPECT_EQ(scrollRoot->Scroll(2, 5), AccInvalidArg);
  EXPECT_EQ(scrollRoot->Scroll(4, 0), AccOk);
  EXPECT_EQ(RootOf(edit)->Scroll(4, 0), AccNotAvailable);
  double h = 0, v = 0, hv = 0, vv = 0;
  EXPECT_EQ(RootOf(edit)->ReadScroll(h, v, hv, vv), AccNotAvailable);
  // Even when the call is refused, the output is set to -1 instead of keeping the 0 it started
  // with.
  EXPECT_EQ(h, -1);
  scrollRoot->ReadScroll(h, v, hv, vv);
  EXPECT_EQ(v, 25);
}

TEST(UIAccessibilityUia, TextRanges) {
  FakeText input;
  input.Info.Role = TUIAccRole::arEdit;
  input.Info.Actions = {TUIAccAction::aaSetValue};
  input.Text = QStringLiteral("0123456789");
  auto root = RootOf(input);
  auto range = [&](int s, int e) { return std::make_shared<TUIAccTextRange>(root, s, e); };

  int moved = 0;
  auto r = range(2, 4);
  // Moves the start from 2 by five to 7. That passes the end at 4, so the end is pulled along and
  // the range becomes empty at 7.
  EXPECT_EQ(r->MoveEndpointByUnit(0, 0, 5, moved), AccOk);
  EXPECT_EQ(moved, 5);
  EXPECT_EQ(std::make_pair(r->Start(), r->End()), std::make_pair(7, 7));
  EXPECT_EQ(r->MoveEndpointByUnit(0, 7, 1, moved), AccInvalidArg);
  r = range(0, 0);
  EXPECT_EQ(r->Move(2, -1, moved), AccOk);
  // Already at the start of the text, the range cannot move back; that is a success with 0 units
  // moved.
  EXPECT_EQ(moved, 0);
  int diff = 0;
  EXPECT_EQ(range(3, 5)->CompareEndpoints(0, range(8, 9), 0, diff), AccOk);
  // The result is the distance between the two starts, 3 - 8.
  EXPECT_EQ(diff, -5);
  EXPECT_TRUE(range(3, 5)->Compare(range(3, 5)));
  FakeText other;
  // The offsets equal those of the first range, but the range belongs to another control, so it is
  // neither equal nor comparable.
  auto foreign = std::make_shared<TUIAccTextRange>(RootOf(other), 3, 5);
  EXPECT_FALSE(range(3, 5)->Compare(foreign));
  EXPECT_EQ(range(3, 5)->CompareEndpoints(0, foreign, 0, diff), AccInvalidArg);
  EXPECT_EQ(range(3, 5)->MoveEndpointByRange(1, foreign, 0), AccInvalidArg);
  r = range(3, 5);
  r->MoveEndpointByRange(1, range(1, 1), 0);  // end before start drags the start along
  EXPECT_EQ(std::make_pair(r->Start(), r->End()), std::make_pair(1, 1));

  QString text;
  r = range(2, 9);
  // -1 means no limit, 0 gives an empty text and 3 cuts after three characters.
  r->GetText(-1, text);
  EXPECT_EQ(text, QStringLiteral("2345678"));
  r->GetText(0, text);
  EXPECT_EQ(text, QString());
  r->GetText(3, text);
  EXPECT_EQ(text, QStringLiteral("234"));
  input.Text = QStringLiteral("01234");  // the user deleted behind the range
  EXPECT_EQ(r->GetText(-1, text), AccOk);
  // The range 2 to 9 is cut to the new length 5, which leaves characters 2 to 4, and End() then
  // reports 5.
  EXPECT_EQ(text, QStringLiteral("234"));
  EXPECT_EQ(r->End(), 5);

  input.Text = QStringLiteral("aabc");
  TUIAccRangePtr hit;
  EXPECT_EQ(range(0, 4)->FindText(QString(), false, false, hit), AccOk);
  EXPECT_EQ(hit, nullptr);
  range(0, 4)->FindText(QStringLiteral("ABC"), false, true, hit);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(std::make_pair(hit->Start(), hit->End()), std::make_pair(1, 4));
  range(0, 4)->FindText(QStringLiteral("ABC"), false, false, hit);
  EXPECT_EQ(hit, nullptr);
  // Searches backwards within the range, so the "a" at index 0, outside it, must not be found.
  range(1, 4)->FindText(QStringLiteral("a"), true, false, hit);
  EXPECT_EQ(hit->Start(), 1);
  // A search text whose lower case is longer does not shift the hit.
  input.Text = QStringLiteral("x\u0130y");
  // Lower-casing U+0130 can give two characters, which would put "y" at index 3 of a lowered copy;
  // the hit must be index 2 of the real text.
  range(0, 3)->FindText(QStringLiteral("y"), false, true, hit);
  EXPECT_EQ(hit->Start(), 2);

  // Formatting runs: regular [0, 3), bold [3, 6).
  input.Text = QStringLiteral("abcdef");
  const TUIAccTextStyle regular = MakeAccTextStyle(QStringLiteral("Inter"), 10, false, false, 0xFF112233, 0);
  TUIAccTextStyle bold = regular;
  bold.FontWeight = 700;
  // The second number is a length, not an end: {3, 3} covers positions 3 to 5.
  input.Runs = {{0, 3, regular}, {3, 3, bold}};
  // The range 1 to 5 crosses both runs, so the weight is mixed while the shared font name is still
  // a plain value. The empty range at 4 takes the style of the run around it, bold. The color
  // changes byte order: 0xFF112233 loses its alpha and becomes 0x332211.
  struct AttrCase {
    int S, E, Attr;
    TUIAccAttrValue::TKind Kind;
    QVariant Value;
  } attrs[] = {
      {1, 5, UiaId::FontWeightAttribute, TUIAccAttrValue::avMixed, QVariant()},
      {4, 4, UiaId::FontWeightAttribute, TUIAccAttrValue::avValue, 700},
      {1, 5, UiaId::FontNameAttribute, TUIAccAttrValue::avValue, QStringLiteral("Inter")},
      {0, 2, UiaId::ForegroundColorAttribute, TUIAccAttrValue::avValue, 0x332211},
      {0, 2, UiaId::IsReadOnlyAttribute, TUIAccAttrValue::avValue, false},
      {0, 2, 40002 /* animation style */, TUIAccAttrValue::avNotSupported, QVariant()},
  };
  for (const auto& c : attrs) {
    TUIAccAttrValue v;
    EXPECT_EQ(range(c.S, c.E)->GetAttributeValue(c.Attr, v), AccOk);
    EXPECT_EQ(v.Kind, c.Kind) << c.Attr;
    EXPECT_EQ(v.Value, c.Value) << c.Attr;
  }
  input.Runs.clear();
  TUIAccAttrValue none;
  range(0, 2)->GetAttributeValue(UiaId::FontWeightAttribute, none);
  EXPECT_EQ(none.Kind, TUIAccAttrValue::avNotSupported);

  std::vector<QRectF> rects;
  input.Rects = {QRectF(0, 0, 10, 10)};
  EXPECT_EQ(range(2, 2)->GetBoundingRectangles(rects), AccOk);
  EXPECT_TRUE(rects.empty());
  range(1, 3)->GetBoundingRectangles(rects);
  EXPECT_EQ(rects, std::vector<QRectF>{QRectF(100, 200, 15, 15)});
  input.Rects.clear();  // scrolled out of view: nothing, not the control
  range(1, 3)->GetBoundingRectangles(rects);
  EXPECT_TRUE(rects.empty());

  input.Caret = 4;
  // Starts as true, so the false expected below must be written by the call; the root has no focus
  // here.
  bool active = true;
  TUIAccRangePtr caret;
  EXPECT_EQ(root->GetCaretRange(active, caret), AccOk);
  EXPECT_FALSE(active);
  EXPECT_EQ(std::make_pair(caret->Start(), caret->End()), std::make_pair(4, 4));
  input.SelStart = 1;
  input.SelLength = 2;
  std::vector<TUIAccRangePtr> sel;
  root->GetTextSelection(sel);
  ASSERT_EQ(sel.size(), 1u);
  // Start 1 plus length 2 gives the end 3. Select goes the other way and turns 2 to 5 into start 2
  // and length 3.
  EXPECT_EQ(sel[0]->End(), 3);
  range(2, 5)->Select();
  EXPECT_EQ(std::make_pair(input.SelStart, input.SelLength), std::make_pair(2, 3));
  r = range(2, 3);
  r->ExpandToEnclosingUnit(6);
  EXPECT_EQ(std::make_pair(r->Start(), r->End()), std::make_pair(0, 6));
  EXPECT_EQ(root->RangeFromChild(caret), AccInvalidArg);

  // A control without text, and a text control that is gone.
  FakeControl button;
  EXPECT_EQ(RootOf(button)->GetDocumentRange(caret), AccNotAvailable);
  auto* gone = new FakeText;
  gone->Text = QStringLiteral("abc");
  auto goneRange = std::make_shared<TUIAccTextRange>(RootOf(*gone), 0, 2);
  delete gone;
  EXPECT_EQ(goneRange->GetText(-1, text), AccNotAvailable);
  // Comparing needs no text, so it must still work after the control is gone.
  EXPECT_TRUE(goneRange->Compare(goneRange->Clone()));
}

TEST(UIAccessibilityUia, OnMainAndQueuedEvents) {
  // From another thread a call runs on the main thread and its exception is E_FAIL.
  bool ranOnMain = false;
  TUIAccHResult hr = AccOk, failed = AccOk;
  // Shared between two threads, hence atomic. The other results are plain variables and are read
  // after join.
  std::atomic<bool> done{false};
  // The worker waits in UIAccOnMain until the main thread runs its call. The main thread must
  // therefore pump events before it joins; joining first would block both.
  std::thread worker([&] {
    hr = UIAccOnMain([&] {
      ranOnMain = QThread::currentThread() == qApp->thread();
      return AccInvalidArg;
    });
    failed = UIAccOnMain([]() -> TUIAccHResult { throw std::runtime_error("x"); });
    done = true;
  });
  while (!done) QCoreApplication::processEvents();
  worker.join();
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(hr, AccInvalidArg);
  EXPECT_EQ(failed, AccFail);

  EventLog log;
  FakeControl toggle;
  toggle.Info.Role = TUIAccRole::arCheckBox;
  UIAccTesting::ResetClientsPresent();
  // Whether clients are present counts at the moment of queueing. Noting a client afterwards,
  // before the loop runs, must not bring this event back.
  UIAccQueueRaise(&toggle, TUIAccNotifyKind::anState, QString(), RaiseWithTestRoot);
  UIAccNoteClientsPresent();
  QCoreApplication::processEvents();
  EXPECT_TRUE(log.Seen.empty());  // sent before any client asked

  // Raised in order, only once the loop runs; a toggle without aaToggle
  // reports no toggle state; an edit reports its value.
  FakeText edit;
  edit.Info.Role = TUIAccRole::arEdit;
  edit.Info.Value = QStringLiteral("abc");
  UIAccQueueRaise(&toggle, TUIAccNotifyKind::anState, QString(), RaiseWithTestRoot);
  UIAccQueueRaise(&edit, TUIAccNotifyKind::anText, QString(), RaiseWithTestRoot);
  UIAccQueueRaise(&edit, TUIAccNotifyKind::anTextSelection, QString(), RaiseWithTestRoot);
  EXPECT_TRUE(log.Seen.empty());
  QCoreApplication::processEvents();
  // The toggle adds nothing. The edit's anText gives two events, the text change and then the
  // value change with "abc"; anTextSelection gives the last one.
  EXPECT_EQ(log.Seen, (std::vector<QString>{"20015:-1", "30045:-1=abc", "20014:-1"}));

  log.Seen.clear();
  toggle.Info.Actions = {TUIAccAction::aaToggle, TUIAccAction::aaExpand, TUIAccAction::aaSelect};
  toggle.Info.States = {TUIAccState::asChecked};
  toggle.SetItems(3);
  toggle.Items[2].States.Include(TUIAccState::asSelected);
  toggle.Items[1].States.Include(TUIAccState::asFocused);
  for (auto kind : {TUIAccNotifyKind::anState, TUIAccNotifyKind::anSelection, TUIAccNotifyKind::anFocus})
    UIAccQueueRaise(&toggle, kind, QString(), RaiseWithTestRoot);
  UIAccQueueRaise(&toggle, TUIAccNotifyKind::anAnnounce, QStringLiteral("Venda gravada"), RaiseWithTestRoot);
  UIAccQueueRaise(&toggle, TUIAccNotifyKind::anText, QString(), RaiseWithTestRoot);  // no text interface
  auto* gone = new FakeControl;
  UIAccQueueRaise(gone, TUIAccNotifyKind::anFocus, QString(), RaiseWithTestRoot);
  // Deleted while its event is still queued, so the queue must notice this when the loop runs and
  // skip the event.
  delete gone;
  QObject notAccessible;
  UIAccQueueRaise(&notAccessible, TUIAccNotifyKind::anFocus, QString(), RaiseWithTestRoot);
  QCoreApplication::processEvents();
  // anState gives three property changes, one for each offered pattern: toggle 1, expand 0 and
  // selected false. Selection and focus are reported on the marked items, 2 and 1, not on the
  // control. The last three queued calls add nothing.
  EXPECT_EQ(log.Seen, (std::vector<QString>{"30086:-1=1", "30070:-1=0", "30079:-1=false", "20012:2", "20005:1",
                                           "20024:-1\"Venda gravada"}));
  {
    // With CanAnnounce set, the same kind of message goes out as 20035 instead of 20024.
    // RaiseEvent is called directly, so the event loop need not run.
    EventLog announcing(true);
    RootOf(toggle)->RaiseEvent(TUIAccNotifyKind::anAnnounce, QStringLiteral("Erro"));
    EXPECT_EQ(announcing.Seen, std::vector<QString>{"20035:-1\"Erro"});
  }
}
