/*
 * Presents the library's IUIAccessible controls to Qt's accessibility layer. Factory wraps a
 * control's widget in a TUIAccQtControl, which answers queries by asking its TUIAccQtNode, and
 * through that the control, for the present state; items, rows, cells and parts get TUIAccQtItem
 * interfaces that the control creates on demand and deletes with itself. In the other direction, a
 * control's notification reaches RaiseForControl, and RaiseQtEvent turns the resulting events into
 * Qt ones. The last text, description and checked state told are kept on the control's interface,
 * so that a change can be worked out. InstallQtAccessibility connects both directions and has to
 * run before any of this takes effect.
 */
#include "UI.Accessibility.Qt.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <map>
#include <tuple>

#include "UI.Accessibility.Uia.h"

namespace {
// The element of a control itself, measured by its widget. Logical units are
// Qt's device-independent pixels, so mapping to the screen is a translation.
class TUIAccQtNode : public TUIAccNode {
 public:
  // The two -1 values mean no item and no column, so the node stands for the control as a whole.
  // IfaceOf relies on the negative item to map such a node back to the control's own interface.
  TUIAccQtNode(IUIAccessible* AAcc, QWidget* AWidget) : TUIAccNode(AAcc, AWidget, -1, -1) {}
  // The target is cast only after Alive() says the control still exists. The other methods here go
  // through Widget() and give an empty answer on null, because a client may hold a node for longer
  // than its widget lives.
  QWidget* Widget() const { return Alive() ? static_cast<QWidget*>(Target()) : nullptr; }

  TUIAccNodePtr ParentNode() override { return nullptr; }
  TUIAccNodePtr RootProvider() override { return shared_from_this(); }
  std::vector<int> RuntimeIdParts() override { return {}; }
  QRectF ScreenBounds() override {
    QWidget* w = Widget();
    if (!w) return QRectF();
    return QRectF(QPointF(w->mapToGlobal(QPoint(0, 0))), QSizeF(w->size()));
  }
  // A widget counts as off screen when it is not visible or when clipping it by each ancestor in
  // turn leaves nothing. A widget at x 120 inside a parent that covers x 0 to 99 is thus off
  // screen, though Qt still calls it visible.
  bool IsOffscreen() override {
    QWidget* w = Widget();
    if (!w || !w->isVisible()) return true;
    QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
      r &= QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
    return r.isEmpty();
  }
  QRectF ToScreen(const QRectF& ALogical) override {
    QWidget* w = Widget();
    if (!w || ALogical.isEmpty()) return QRectF();
    return ALogical.translated(QPointF(w->mapToGlobal(QPoint(0, 0))));
  }
  bool IsEnabled() override { return Widget() && Widget()->isEnabled(); }
  bool HasFocus() override { return Widget() && Widget()->hasFocus(); }
  // Reports focusable only for widgets reached by Tab, which is narrower than what DoSetFocus
  // accepts: a widget with Qt::ClickFocus answers false here but still takes the focus when asked.
  bool IsFocusable() override {
    QWidget* w = Widget();
    return w && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
  }
  void DoSetFocus() override {
    QWidget* w = Widget();
    if (w && w->isEnabled() && w->focusPolicy() != Qt::NoFocus) w->setFocus(Qt::OtherFocusReason);
  }
  // A name given to the widget itself, else its hover hint.
  QString DefaultName() override {
    QWidget* w = Widget();
    if (!w) return QString();
    return w->accessibleName().isEmpty() ? w->toolTip() : w->accessibleName();
  }
};

QAccessible::Role QtRole(TUIAccRole ARole) {
  using R = QAccessible;
  // Indexed by the numeric value of TUIAccRole, so the order here has to follow that enum. A role
  // inserted in the middle of the enum without an entry here shifts every later one; a value past
  // the end falls back to Client.
  static const QAccessible::Role roles[] = {
      R::Client,       R::PushButton,  R::CheckBox, R::RadioButton, R::EditableText, R::ComboBox,
      R::Slider,       R::ProgressBar, R::SpinBox,  R::PageTabList, R::PageTab,      R::List,
      R::ListItem,     R::Tree,        R::TreeItem, R::Grouping,    R::Dialog,       R::StaticText,
      R::Table,        R::Row,         R::ColumnHeader, R::ColumnHeader, R::MenuItem, R::PopupMenu,
      R::Cell,         R::Graphic,     R::ToolTip,  R::Pane,        R::ToolBar,      R::Document,
      R::Link};
  const unsigned i = unsigned(ARole);
  return i < std::size(roles) ? roles[i] : QAccessible::Client;
}

// Turns flags on and does not clear those already set, so a caller can add to the state Qt worked
// out for the widget. Whatever must override these flags, as the disabled case in
// TUIAccQtControl::state does, has to come after this call.
void AddStates(QAccessible::State& S, const TUIAccInfo& AInfo) {
  const auto& st = AInfo.States;
  const auto& acts = AInfo.Actions;
  if (acts.Has(TUIAccAction::aaToggle) || AInfo.Role == TUIAccRole::arCheckBox ||
      AInfo.Role == TUIAccRole::arRadioButton)
    S.checkable = true;
  // Mixed wins over checked: an element that reports both gets checkStateMixed alone.
  if (st.Has(TUIAccState::asMixed)) S.checkStateMixed = true;
  else if (st.Has(TUIAccState::asChecked)) S.checked = true;
  if (acts.Has(TUIAccAction::aaSelect)) S.selectable = true;
  if (st.Has(TUIAccState::asSelected)) S.selected = true;
  // Expandable is derived from the actions offered, not from a state. An element that offers
  // either action is marked expanded or collapsed, one of the two; without them asExpanded is
  // ignored.
  if (acts.Has(TUIAccAction::aaExpand) || acts.Has(TUIAccAction::aaCollapse)) {
    S.expandable = true;
    if (st.Has(TUIAccState::asExpanded)) S.expanded = true;
    else S.collapsed = true;
  }
  if (st.Has(TUIAccState::asReadOnly)) S.readOnly = true;
  if (st.Has(TUIAccState::asPassword)) S.passwordEdit = true;
  if (st.Has(TUIAccState::asDisabled)) S.disabled = true;
  // What has the keyboard can take it: an element that reports the focus is focusable.
  if (st.Has(TUIAccState::asFocused)) S.focused = true;
  if (S.focused || st.Has(TUIAccState::asFocusable)) S.focusable = true;
  if (AInfo.Role == TUIAccRole::arEdit && !st.Has(TUIAccState::asReadOnly)) S.editable = true;
}

// Qt has no required state: the description carries it, once (an error that
// already says so, "Campo obrigatório", is not followed by it again).
QString DescriptionOf(const TUIAccInfo& AInfo) {
  if (!AInfo.States.Has(TUIAccState::asRequired)) return AInfo.HelpText;
  const QString required = QStringLiteral("obrigatório");
  if (AInfo.HelpText.contains(required, Qt::CaseInsensitive)) return AInfo.HelpText;
  return AInfo.HelpText.isEmpty() ? required : AInfo.HelpText + QStringLiteral(", ") + required;
}

// These three names are both offered by ActionNamesOf and matched by DoNamedAction. Keeping each
// in one function makes sure that the name a client reads is the name it can send back.
QString ExpandActionName() { return QStringLiteral("expand"); }
QString CollapseActionName() { return QStringLiteral("collapse"); }
QString SelectActionName() { return QStringLiteral("select"); }

QStringList ActionNamesOf(const TUIAccInfo& AInfo) {
  QStringList names;
  const auto& acts = AInfo.Actions;
  if (acts.Has(TUIAccAction::aaInvoke)) names << QAccessibleActionInterface::pressAction();
  if (acts.Has(TUIAccAction::aaToggle)) names << QAccessibleActionInterface::toggleAction();
  if (acts.Has(TUIAccAction::aaExpand)) names << ExpandActionName();
  if (acts.Has(TUIAccAction::aaCollapse)) names << CollapseActionName();
  if (acts.Has(TUIAccAction::aaSelect)) names << SelectActionName();
  return names;
}

// Performs a named action on an element; false when the name is not ours.
bool DoNamedAction(const TUIAccNodePtr& ANode, const QString& AName) {
  // The node's own answer is dropped: true means the name was recognised, not that the action
  // succeeded. The callers use it to stop looking for other handlers of the same name.
  if (AName == QAccessibleActionInterface::pressAction()) ANode->Invoke();
  else if (AName == QAccessibleActionInterface::toggleAction()) ANode->Toggle();
  else if (AName == ExpandActionName()) ANode->Expand();
  else if (AName == CollapseActionName()) ANode->Collapse();
  else if (AName == SelectActionName()) ANode->Select();
  else return false;
  return true;
}

// Qt's boundary types as text units.
int UnitOf(QAccessible::TextBoundaryType AType) {
  // Sentences have no unit of their own and are treated as paragraphs. NoBoundary maps to the
  // largest unit, the whole text. The numbers are those AccExpandToUnit and AccPrevBoundary take.
  switch (AType) {
    case QAccessible::CharBoundary: return 0;
    case QAccessible::WordBoundary: return 2;
    case QAccessible::LineBoundary: return 3;
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary: return 4;
    case QAccessible::NoBoundary: return 6;
  }
  return 0;
}

QString RgbText(TAlphaColor C) {
  // The top byte, the alpha, is left out: 0xFF336699 becomes rgb(51,102,153).
  return QStringLiteral("rgb(%1,%2,%3)").arg((C >> 16) & 0xFF).arg((C >> 8) & 0xFF).arg(C & 0xFF);
}

// The child widgets a screen reader may visit: hidden ones (a panel not
// shown yet) are left out until they are shown, and so are other windows.
QList<QWidget*> ShownChildWidgets(const QWidget* AWidget) {
  QList<QWidget*> out;
  if (!AWidget) return out;
  for (QObject* o : AWidget->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // isHidden() is asked rather than isVisible(): a child not hidden itself still counts while an
    // ancestor is hidden, so a container's list of children does not empty just because its window
    // is not on screen.
    if (w && !w->isWindow() && !w->isHidden()) out << w;
  }
  return out;
}

QAccessibleInterface* ShownChild(const QWidget* AWidget, int AIndex) {
  const QList<QWidget*> kids = ShownChildWidgets(AWidget);
  return AIndex >= 0 && AIndex < kids.size() ? QAccessible::queryAccessibleInterface(kids.at(AIndex)) : nullptr;
}

// Gives a position in the same filtered list that ShownChild indexes, so the two agree as long as
// nothing is shown or hidden between the calls. An interface without an object, such as
// TUIAccQtItem, gives -1.
int ShownChildIndex(const QWidget* AWidget, const QAccessibleInterface* AChild) {
  if (!AChild || !AChild->object()) return -1;
  return int(ShownChildWidgets(AWidget).indexOf(qobject_cast<QWidget*>(AChild->object())));
}

// A plain widget that is a window (the main window, the login) is a frame to
// assistive technology, named by its title; a plain container lists only its
// shown children.
class TUIAccQtPlain : public QAccessibleWidget {
 public:
  // The role is settled here, once: a widget that becomes a window after its interface was made
  // keeps the role Client.
  explicit TUIAccQtPlain(QWidget* AWidget)
      : QAccessibleWidget(AWidget, AWidget->isWindow() ? QAccessible::Window : QAccessible::Client) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->isWindow() && widget()->accessibleName().isEmpty())
      return widget()->windowTitle();
    return QAccessibleWidget::text(t);
  }
  int childCount() const override { return int(ShownChildWidgets(widget()).size()); }
  QAccessibleInterface* child(int AIndex) const override { return ShownChild(widget(), AIndex); }
  int indexOfChild(const QAccessibleInterface* AChild) const override { return ShownChildIndex(widget(), AChild); }
};

class TUIAccQtItem;

// One object implements all the optional Qt interfaces, whatever the control can do;
// interface_cast decides which of them a client gets to see. Nothing about the control is cached
// except the last values told, so each query describes it anew.
class TUIAccQtControl : public QAccessibleWidget,
                        public QAccessibleValueInterface,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface,
                        public QAccessibleTableInterface {
 public:
  // Takes the present text, description and checked state as already told. Without this starting
  // point the first notification would compare against empty values and report the whole content
  // as new.
  TUIAccQtControl(QWidget* AWidget, std::shared_ptr<TUIAccQtNode> ANode)
      : QAccessibleWidget(AWidget), FNode(std::move(ANode)) {
    if (auto* text = FNode->AccAs<IUIAccessibleText>()) FLastText = text->GetAccText();
    const TUIAccInfo info = Info();
    FLastDescription = DescriptionOf(info);
    FLastChecked = info.States.Has(TUIAccState::asChecked);
  }
  ~TUIAccQtControl() override;

  const std::shared_ptr<TUIAccQtNode>& Node() const { return FNode; }
  QAccessibleInterface* ItemIface(int AItem, int ACol, int APart = -1) const;
  // Translates the model's nodes to Qt interfaces: null stays null, a node without an item is this
  // control, and the rest go through ItemIface, which returns the same object for the same
  // position.
  QAccessibleInterface* IfaceOf(const TUIAccNodePtr& ANode) const {
    if (!ANode) return nullptr;
    if (ANode->Item() < 0) return const_cast<TUIAccQtControl*>(this);
    return ItemIface(ANode->Item(), ANode->Col(), ANode->Part());
  }
  // A pattern counts as offered only when the call succeeds and the flag is set, since a node can
  // answer without error and still have no such pattern.
  bool Offers(int APattern) const {
    bool on = false;
    return FNode->GetPatternProvider(APattern, on) == AccOk && on;
  }
  TUIAccInfo Info() const {
    TUIAccInfo info;
    FNode->Describe(info);
    return info;
  }
  QString& LastText() { return FLastText; }
  QString& LastDescription() { return FLastDescription; }
  bool& LastChecked() { return FLastChecked; }

  bool isValid() const override { return QAccessibleWidget::isValid() && FNode->Alive(); }
  QAccessible::Role role() const override { return QtRole(Info().Role); }
  // Starts from Qt's state for the widget, adds what the control reports, then corrects the
  // result. The order matters: focused implies focusable, but the disabled case comes later and
  // takes both away, so a disabled control does not show as holding the keyboard even if it says
  // so.
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    const TUIAccInfo info = Info();
    AddStates(s, info);
    if (!FNode->IsEnabled()) s.disabled = true;
    if (s.focused) s.focusable = true;
    if (s.disabled) {
      s.focusable = false;  // Qt counts the focus policy alone
      s.focused = false;
    }
    // A dialog holds the keyboard until it closes: nothing behind it is reachable.
    if (info.Role == TUIAccRole::arDialog) s.modal = true;
    // Screen readers read Enter as a line break only in multi-line edits.
    if (info.Role == TUIAccRole::arEdit && (widget()->inputMethodQuery(Qt::ImHints).toInt() & Qt::ImhMultiLine))
      s.multiLine = true;
    return s;
  }
  QString text(QAccessible::Text t) const override {
    const TUIAccInfo info = Info();
    switch (t) {
      case QAccessible::Name: return info.Name.isEmpty() ? FNode->DefaultName() : info.Name;
      case QAccessible::Value: return info.Value;
      case QAccessible::Description:
      case QAccessible::Help: return DescriptionOf(info);
      default: return QString();
    }
  }
  // The value is the one text that can be set; a request to change the name or the description is
  // ignored.
  void setText(QAccessible::Text t, const QString& AText) override {
    if (t == QAccessible::Value) FNode->SetValue(AText);
  }

  // The open pop-up of a control, shown as its last child.
  QAccessibleInterface* PopupIface() const {
    auto* owner = FNode->AccAs<IUIAccessiblePopupOwner>();
    QObject* popup = owner ? owner->AccPopup() : nullptr;
    return popup ? QAccessible::queryAccessibleInterface(popup) : nullptr;
  }
  // A pop-up is placed under the control that opened it, whatever its QWidget parent is. This
  // matches PopupIface, which lists the pop-up as a child of that control, so walking up and
  // walking down the tree agree. With no owner, Qt's own parent is used.
  QAccessibleInterface* parent() const override {
    auto* popup = FNode->AccAs<IUIAccessiblePopup>();
    if (QObject* owner = popup ? popup->AccPopupOwner() : nullptr)
      if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(owner)) return iface;
    return QAccessibleWidget::parent();
  }
  // The children come in three blocks: shown items, shown child widgets, then the open pop-up.
  // With 3 items, 2 widgets and a pop-up the count is 6: items at 0 to 2, widgets at 3 and 4, the
  // pop-up at 5. child() and indexOfChild() have to keep this same order.
  int childCount() const override {
    return int(FNode->ShownItems().size()) + OwnChildCount() + (PopupIface() ? 1 : 0);
  }
  QAccessibleInterface* child(int AIndex) const override {
    const std::vector<int> shown = FNode->ShownItems();
    if (AIndex < 0) return nullptr;
    if (AIndex < int(shown.size())) return ItemIface(shown[size_t(AIndex)], -1);
    const int own = OwnChildCount();
    if (AIndex - int(shown.size()) < own) return ShownChild(widget(), AIndex - int(shown.size()));
    // Only the index straight after the last child widget can be the pop-up. PopupIface() gives
    // null when none is open, so that index is then simply out of range.
    return AIndex - int(shown.size()) == own ? PopupIface() : nullptr;
  }
  int OwnChildCount() const { return int(ShownChildWidgets(widget()).size()); }
  int indexOfChild(const QAccessibleInterface* AChild) const override;
  QAccessibleInterface* childAt(int x, int y) const override {
    if (TUIAccNodePtr item = FNode->ItemAt(QPointF(x, y))) return IfaceOf(item);
    return QAccessibleWidget::childAt(x, y);
  }
  // Looks for the focus from the most specific place outwards: an item of the control, an item in
  // its open pop-up, a child element that reports focus, and last whatever Qt finds.
  QAccessibleInterface* focusChild() const override {
    if (TUIAccNodePtr item = FNode->FocusedItem()) return IfaceOf(item);
    // While its pop-up is open the control keeps the keys; the pop-up's
    // focused item is where the user is.
    if (QAccessibleInterface* popup = PopupIface())
      if (QAccessibleInterface* item = popup->focusChild()) return item;
    // So it does while a child element of its own works for it (a table's
    // cell editor): that child is where the user is.
    if (QAccessibleInterface* child = FocusedOwnChild()) return child;
    return QAccessibleWidget::focusChild();
  }
  QAccessibleInterface* FocusedOwnChild() const {
    // Asks each child's reported state, not QWidget::hasFocus(), because an element that speaks
    // for a box drawn by its owner says it is focused while the real keyboard focus stays with the
    // owner.
    for (QWidget* w : ShownChildWidgets(widget()))
      if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w); iface && iface->state().focused)
        return iface;
    return nullptr;
  }

  // Clients find out what a control can do by which of these casts succeed, so an interface is
  // given only when its pattern is on offer. The table methods in particular assume a control that
  // has a grid.
  void* interface_cast(QAccessible::InterfaceType t) override {
    switch (t) {
      case QAccessible::ActionInterface: return static_cast<QAccessibleActionInterface*>(this);
      case QAccessible::ValueInterface:
        return Offers(UiaId::RangeValuePattern) ? static_cast<QAccessibleValueInterface*>(this) : nullptr;
      case QAccessible::TextInterface:
        return Offers(UiaId::TextPattern) || ValueAsText() ? static_cast<QAccessibleTextInterface*>(this) : nullptr;
      case QAccessible::EditableTextInterface: {
        // Text can be edited only if the control has the text pattern, accepts aaSetValue and is
        // not read-only. A combo box that reads its value as text fails the first test, so it gets
        // TextInterface without the editable one.
        const TUIAccInfo info = Info();
        const bool editable = Offers(UiaId::TextPattern) && info.Actions.Has(TUIAccAction::aaSetValue) &&
                              !info.States.Has(TUIAccState::asReadOnly);
        return editable ? static_cast<QAccessibleEditableTextInterface*>(this) : nullptr;
      }
      case QAccessible::TableInterface:
        return Offers(UiaId::TablePattern) ? static_cast<QAccessibleTableInterface*>(this) : nullptr;
      default: return QAccessibleWidget::interface_cast(t);
    }
  }

  // Actions.
  QStringList actionNames() const override {
    QStringList names = ActionNamesOf(Info());
    if (FNode->AccAs<IUIAccessibleScroll>())
      names << scrollUpAction() << scrollDownAction() << scrollLeftAction() << scrollRightAction();
    // state() has the final word on being disabled, as it joins the widget's own enabled flag with
    // the asDisabled that the control may report; IsFocusable() looks at the widget alone.
    if (FNode->IsFocusable() && !state().disabled) names << setFocusAction();
    return names;
  }
  void doAction(const QString& AName) override {
    if (DoNamedAction(FNode, AName)) return;
    // The arguments are the horizontal and the vertical amount, in UI Automation's numbering: 2
    // leaves an axis alone, 1 is a small step back and 4 a small step forward. Scrolling up is
    // therefore (2, 1) and scrolling right (4, 2).
    if (AName == setFocusAction()) FNode->SetFocus();
    else if (AName == scrollUpAction()) FNode->Scroll(2, 1);
    else if (AName == scrollDownAction()) FNode->Scroll(2, 4);
    else if (AName == scrollLeftAction()) FNode->Scroll(1, 2);
    else if (AName == scrollRightAction()) FNode->Scroll(4, 2);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  // Range value.
  QVariant currentValue() const override { return Info().RangeValue; }
  void setCurrentValue(const QVariant& AValue) override { FNode->SetRangeValue(AValue.toDouble()); }
  QVariant maximumValue() const override { return Info().RangeMax; }
  QVariant minimumValue() const override { return Info().RangeMin; }
  QVariant minimumStepSize() const override {
    // Starts at 1, which is what a client gets if the node does not fill in a step of its own.
    double step = 1;
    FNode->GetRangeSmallChange(step);
    return step;
  }

  // Text.
  IUIAccessibleText* Text() const { return FNode->AccAs<IUIAccessibleText>(); }
  // A combo box without text of its own reads its value as read-only text,
  // the way screen readers read Qt's own combo box.
  bool ValueAsText() const { return !Text() && Info().Role == TUIAccRole::arComboBox; }
  // The one source of text for the boundary, count and editing methods: the control's text where
  // it has one, a combo box's value otherwise, and an empty string for the rest.
  QString AllText() const {
    if (Text()) return Text()->GetAccText();
    return ValueAsText() ? Info().Value : QString();
  }
  std::vector<int> Lines() const {
    auto* layout = FNode->AccAs<IUIAccessibleTextLayout>();
    return layout ? layout->AccLineStarts() : std::vector<int>();
  }
  // Writes 0 and 0 unless index 0 is asked for and something is selected. The end is exclusive:
  // start 2 with length 3 gives 2 and 5.
  void selection(int AIndex, int* AStart, int* AEnd) const override {
    *AStart = *AEnd = 0;
    int s = 0, l = 0;
    if (AIndex != 0 || !Text()) return;
    Text()->GetAccSelection(s, l);
    if (l <= 0) return;
    *AStart = s;
    *AEnd = s + l;
  }
  int selectionCount() const override {
    int s = 0, l = 0;
    if (Text()) Text()->GetAccSelection(s, l);
    return l > 0 ? 1 : 0;
  }
  // There is one selection at most, so adding one replaces the one that was there.
  void addSelection(int AStart, int AEnd) override { setSelection(0, AStart, AEnd); }
  // Removing the selection leaves an empty one at the caret, so the caret does not move.
  void removeSelection(int) override {
    if (Text()) Text()->SetAccSelection(Text()->AccCaret(), 0);
  }
  void setSelection(int, int AStart, int AEnd) override {
    if (!Text()) return;
    // The ends are put in order, so a selection made backwards, 7 to 3, becomes 3 to 7. Equal ends
    // give an empty range, which is how setCursorPosition moves the caret.
    auto range = std::make_shared<TUIAccTextRange>(FNode, std::min(AStart, AEnd), std::max(AStart, AEnd));
    range->Select();
  }
  int cursorPosition() const override { return Text() ? Text()->AccCaret() : 0; }
  void setCursorPosition(int APos) override { setSelection(0, APos, APos); }
  QString text(int AStart, int AEnd) const override {
    if (!Text()) {
      const QString all = AllText();
      // Used for a combo box's value. The ends may come reversed or out of range: with the value
      // "hello", text(4, 1) gives s = 1 and a length of 3, "ell", and an offset past the end is
      // brought back to 5.
      const int s = std::clamp(std::min(AStart, AEnd), 0, int(all.size()));
      return all.mid(s, std::clamp(std::max(AStart, AEnd), s, int(all.size())) - s);
    }
    QString out;
    // A length of -1 asks for the range without a limit.
    std::make_shared<TUIAccTextRange>(FNode, AStart, AEnd)->GetText(-1, out);
    return out;
  }
  int characterCount() const override { return int(AllText().size()); }
  QString textAtOffset(int AOffset, QAccessible::TextBoundaryType AType, int* AStart, int* AEnd) const override {
    const QString all = AllText();
    // Starts from an empty range at the offset, clamped to the text, and lets AccExpandToUnit grow
    // it to the unit around it. Lines() supplies the line starts; it is empty for a control that
    // has no text layout.
    int s = std::clamp(AOffset, 0, int(all.size())), e = s;
    AccExpandToUnit(all, s, e, UnitOf(AType), Lines());
    *AStart = s;
    *AEnd = e;
    return all.mid(s, e - s);
  }
  QString textBeforeOffset(int AOffset, QAccessible::TextBoundaryType AType, int* AStart,
                           int* AEnd) const override {
    const QString all = AllText();
    int s = 0, e = 0;
    textAtOffset(AOffset, AType, &s, &e);
    if (s <= 0) {
      *AStart = *AEnd = 0;
      return QString();
    }
    // Finds the unit that holds the offset, steps back from its start to the boundary before it,
    // and expands from there. A unit that starts at 0 has nothing before it, which is why that
    // case returns first.
    return textAtOffset(AccPrevBoundary(all, s, UnitOf(AType), Lines()), AType, AStart, AEnd);
  }
  QString textAfterOffset(int AOffset, QAccessible::TextBoundaryType AType, int* AStart,
                          int* AEnd) const override {
    const QString all = AllText();
    int s = 0, e = 0;
    textAtOffset(AOffset, AType, &s, &e);
    if (e >= all.size()) {
      *AStart = *AEnd = int(all.size());
      return QString();
    }
    // The end of one unit is the start of the next, so expanding at e gives the unit that follows.
    // At the end of the text there is none, and the empty range at its end is returned.
    return textAtOffset(e, AType, AStart, AEnd);
  }
  QRect characterRect(int AOffset) const override {
    auto* layout = FNode->AccAs<IUIAccessibleTextLayout>();
    if (!layout) return QRect();
    // Asks for a range of one character. An empty answer, for instance for an offset that has no
    // rectangle, gives an empty QRect.
    const std::vector<QRectF> rects = layout->AccRangeRects(AOffset, AOffset + 1);
    return rects.empty() ? QRect() : FNode->ToScreen(rects.front()).toRect();
  }
  // The model has no hit test inside text; the caret stands in.
  int offsetAtPoint(const QPoint&) const override { return cursorPosition(); }
  void scrollToSubstring(int, int) override {}
  QString attributes(int AOffset, int* AStart, int* AEnd) const override;

  // Editing builds the whole new text and sets it as the value.
  void deleteText(int AStart, int AEnd) override { replaceText(AStart, AEnd, QString()); }
  void insertText(int AOffset, const QString& AText) override { replaceText(AOffset, AOffset, AText); }
  void replaceText(int AStart, int AEnd, const QString& AText) override {
    QString all = AllText();
    // The ends are ordered and clamped before the text is rebuilt: replacing 1 to 3 of "hello"
    // with "a" gives "halo", and an insertion at offset 99 is appended. The control then receives
    // the complete text through SetValue and may refuse it; that answer is not passed on.
    const int s = std::clamp(std::min(AStart, AEnd), 0, int(all.size()));
    const int e = std::clamp(std::max(AStart, AEnd), s, int(all.size()));
    all.replace(s, e - s, AText);
    FNode->SetValue(all);
  }

  // Table: rows exclude the header row.
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int ARow, int AColumn) const override {
    // The cell stays null when the node does not find one at this row and column, and IfaceOf
    // turns that into a null interface.
    TUIAccNodePtr cell;
    FNode->GridGetItem(ARow, AColumn, cell);
    return IfaceOf(cell);
  }
  int selectedCellCount() const override { return 0; }
  QList<QAccessibleInterface*> selectedCells() const override { return {}; }
  QString columnDescription(int AColumn) const override {
    TUIAccInfo info;
    // Item 0 is the header row, so the name of its cell in this column describes the column.
    FNode->MakeCell(0, AColumn)->Describe(info);
    return info.Name;
  }
  QString rowDescription(int) const override { return QString(); }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return int(selectedRows().size()); }
  int columnCount() const override {
    int n = 0;
    FNode->GridColumnCount(n);
    return n;
  }
  int rowCount() const override {
    int n = 0;
    FNode->GridRowCount(n);
    return n;
  }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override {
    QList<int> rows;
    // Asks every row in turn, so the cost grows with the number of rows; selectedRowCount() goes
    // through the same loop.
    for (int r = 0; r < rowCount(); ++r)
      if (isRowSelected(r)) rows << r;
    return rows;
  }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int ARow) const override {
    bool selected = false;
    // Qt's row 0 is item 1, because item 0 is the header row. selectRow() adds the same 1 and
    // rowIndex() takes it away; the three have to change together.
    FNode->MakeItem(ARow + 1)->GetIsSelected(selected);
    return selected;
  }
  bool selectRow(int ARow) override { return FNode->MakeItem(ARow + 1)->Select() == AccOk; }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  void modelChange(QAccessibleTableModelChangeEvent*) override {}

 private:
  std::shared_ptr<TUIAccQtNode> FNode;
  // Holds ids rather than pointers, because Qt's accessibility cache owns a registered interface
  // and may have dropped it; the id can be looked up again, while a pointer could be stale.
  // Mutable, as const queries fill it.
  mutable std::map<std::tuple<int, int, int>, QAccessible::Id> FItems;
  QString FLastText;
  QString FLastDescription;
  bool FLastChecked = false;
};

// An item, row, cell or part of a cell; one interface per (item, column,
// part) for the control's life, so clients keep stable ids.
class TUIAccQtItem : public QAccessibleInterface,
                     public QAccessibleActionInterface,
                     public QAccessibleTableCellInterface {
 public:
  TUIAccQtItem(TUIAccQtControl* AControl, int AItem, int ACol, int APart)
      : FControl(AControl),
        FWidget(static_cast<QWidget*>(AControl->object())),
        FItem(AItem),
        FCol(ACol),
        FPart(ACol >= 0 ? APart : -1) {}

  // The node is built again on each call from the stored position; a part comes before a cell, and
  // a cell before a row. The interface therefore stands for a position, not for a piece of data:
  // after a sort it describes whatever is now there.
  TUIAccNodePtr Node() const {
    const auto& root = FControl->Node();
    if (FPart >= 0) return root->MakePart(FItem, FCol, FPart);
    return FCol < 0 ? root->MakeItem(FItem) : root->MakeCell(FItem, FCol);
  }
  TUIAccInfo Info() const {
    TUIAccInfo info;
    Node()->Describe(info);
    return info;
  }

  // A client can keep an item after the list behind it has shrunk. Describe fails for a position
  // that no longer exists, and that is how such an item reports itself invalid.
  bool isValid() const override {
    TUIAccInfo info;
    return FWidget && Node()->Describe(info);
  }
  // An item has no QObject behind it. Qt therefore reaches it by the id it was registered under,
  // and code that looks at object(), as ShownChildIndex does, has to expect null.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return FWidget ? FControl->window() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    if (!FWidget) return nullptr;
    return FControl->IfaceOf(Node()->ParentNode());
  }
  QAccessibleInterface* child(int AIndex) const override {
    if (!FWidget) return nullptr;
    const TUIAccNodes children = Node()->Children();
    if (AIndex < 0 || AIndex >= int(children.size())) return nullptr;
    return FControl->IfaceOf(children[size_t(AIndex)]);
  }
  int childCount() const override { return FWidget ? int(Node()->Children().size()) : 0; }
  int indexOfChild(const QAccessibleInterface* AChild) const override {
    // Children are compared by position, not by pointer, as the nodes in Children() are built
    // separately from the interfaces. An interface of another kind gives -1.
    auto* item = dynamic_cast<const TUIAccQtItem*>(AChild);
    if (!item || !FWidget) return -1;
    const TUIAccNodes children = Node()->Children();
    for (size_t i = 0; i < children.size(); ++i)
      if (children[i]->Item() == item->FItem && children[i]->Col() == item->FCol &&
          children[i]->Part() == item->FPart)
        return int(i);
    return -1;
  }
  QString text(QAccessible::Text t) const override {
    const TUIAccInfo info = Info();
    switch (t) {
      case QAccessible::Name: return info.Name;
      case QAccessible::Value: return info.Value;
      case QAccessible::Description:
      case QAccessible::Help: return DescriptionOf(info);
      default: return QString();
    }
  }
  void setText(QAccessible::Text t, const QString& AText) override {
    if (t == QAccessible::Value) Node()->SetValue(AText);
  }
  QRect rect() const override { return FWidget ? Node()->ScreenBounds().toRect() : QRect(); }
  QAccessible::Role role() const override {
    const TUIAccInfo info = Info();
    // The header row of a grid is a row of column headers.
    if (FItem == 0 && FCol < 0 && FControl->Node()->AccAs<IUIAccessibleGrid>()) return QAccessible::Row;
    return QtRole(info.Role);
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    // Once the widget is gone the control must not be asked for anything, so the item only says
    // that it is invalid.
    if (!FWidget) {
      s.invalid = true;
      return s;
    }
    const TUIAccNodePtr node = Node();
    TUIAccInfo info;
    node->Describe(info);
    AddStates(s, info);
    if (!node->IsEnabled()) s.disabled = true;
    if (node->IsOffscreen()) s.offscreen = true;
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    // Only a whole cell is a table cell: a row has no column, and a part belongs to a cell that
    // already answers for the position.
    if (t == QAccessible::TableCellInterface && FCol >= 0 && FPart < 0)
      return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
  }

  QStringList actionNames() const override {
    if (!FWidget) return QStringList();
    QStringList names = ActionNamesOf(Info());
    // The owner's named actions are asked for by item and column, with no place for a part, so a
    // part offers its standard actions alone. doAction() stops at the same point.
    if (FPart >= 0) return names;
    if (auto* own = FControl->Node()->AccAs<IUIAccessibleItemActions>()) names << own->AccItemActionNames(FItem, FCol);
    return names;
  }
  void doAction(const QString& AName) override {
    if (!FWidget || DoNamedAction(Node(), AName) || FPart >= 0) return;
    if (auto* own = FControl->Node()->AccAs<IUIAccessibleItemActions>()) own->AccItemDoNamedAction(FItem, FCol, AName);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  bool isSelected() const override { return Info().States.Has(TUIAccState::asSelected); }
  QList<QAccessibleInterface*> columnHeaderCells() const override {
    TUIAccNodes headers;
    Node()->TableItemColumnHeaderItems(headers);
    QList<QAccessibleInterface*> out;
    for (const auto& h : headers) out << FControl->IfaceOf(h);
    return out;
  }
  QList<QAccessibleInterface*> rowHeaderCells() const override {
    TUIAccNodes headers;
    Node()->TableItemRowHeaderItems(headers);
    QList<QAccessibleInterface*> out;
    for (const auto& h : headers) out << FControl->IfaceOf(h);
    return out;
  }
  int columnIndex() const override { return FCol; }
  // Undoes the offset of the header row: item 1 is row 0, and a cell of the header itself gives
  // -1.
  int rowIndex() const override { return FItem - 1; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return FWidget ? FControl : nullptr; }

  int Item() const { return FItem; }
  int Col() const { return FCol; }

 private:
  // Not owned. The control's destructor deletes the items it registered, and FWidget turns null
  // when the widget is destroyed, which is what the methods above test before they use the
  // control.
  TUIAccQtControl* FControl;
  QPointer<QWidget> FWidget;
  int FItem;
  int FCol;
  int FPart;
};

TUIAccQtControl::~TUIAccQtControl() {
  // Items point back at this control, so they are unregistered and deleted here, before it goes.
  for (const auto& [key, id] : FItems) QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface* TUIAccQtControl::ItemIface(int AItem, int ACol, int APart) const {
  const auto key = std::make_tuple(AItem, ACol, ACol >= 0 ? APart : -1);
  if (auto it = FItems.find(key); it != FItems.end()) {
    // The lookup by id gives null if Qt has already deleted the interface; a new one is then made
    // and its id replaces the old entry. Registering hands the new item to Qt's cache, which
    // deletes it through deleteAccessibleInterface.
    if (QAccessibleInterface* iface = QAccessible::accessibleInterface(it->second)) return iface;
  }
  auto* item = new TUIAccQtItem(const_cast<TUIAccQtControl*>(this), AItem, ACol, APart);
  FItems[key] = QAccessible::registerAccessibleInterface(item);
  return item;
}

int TUIAccQtControl::indexOfChild(const QAccessibleInterface* AChild) const {
  const std::vector<int> shown = FNode->ShownItems();
  if (auto* item = dynamic_cast<const TUIAccQtItem*>(AChild)) {
    // A cell or part is a child of its row, not of the control, so just whole items have an index
    // here.
    if (item->Col() >= 0) return -1;
    auto it = std::find(shown.begin(), shown.end(), item->Item());
    return it == shown.end() ? -1 : int(it - shown.begin());
  }
  // The pop-up is tested before the child widgets and comes after all of them, at the position
  // where child() returns it.
  if (AChild && AChild == PopupIface()) return int(shown.size()) + OwnChildCount();
  const int i = ShownChildIndex(widget(), AChild);
  return i < 0 ? -1 : i + int(shown.size());
}

QString TUIAccQtControl::attributes(int AOffset, int* AStart, int* AEnd) const {
  *AStart = *AEnd = AOffset;
  auto* format = FNode->AccAs<IUIAccessibleTextFormat>();
  if (!format) return QString();
  // The style at the offset comes from AccStyleAt, and the bounds from the run that contains the
  // offset. A run that starts at 5 with length 3 covers 5, 6 and 7, so offset 7 reports 5 to 8.
  // Without a style the range stays empty at the offset.
  const TUIAccTextRuns runs = format->AccTextRuns();
  TUIAccTextStyle style;
  if (!AccStyleAt(runs, AOffset, style)) return QString();
  for (const auto& run : runs) {
    if (run.Start <= AOffset && AOffset < run.Start + run.Length) {
      *AStart = run.Start;
      *AEnd = run.Start + run.Length;
      break;
    }
  }
  QStringList parts;
  // Only attributes that are set are listed, as name:value pairs joined by semicolons in the
  // IAccessible2 manner that Qt expects. A colour of 0 counts as not set.
  if (!style.FontName.isEmpty()) parts << QStringLiteral("font-family:\"%1\"").arg(style.FontName);
  if (style.FontSize > 0) parts << QStringLiteral("font-size:%1pt").arg(AccInvariantFloat(style.FontSize));
  if (style.FontWeight > 0) parts << QStringLiteral("font-weight:%1").arg(style.FontWeight);
  if (style.Italic) parts << QStringLiteral("font-style:italic");
  if (style.Underline) parts << QStringLiteral("text-underline-type:single");
  if (style.Strikethrough) parts << QStringLiteral("text-line-through-type:single");
  if (style.ForeColor) parts << QStringLiteral("color:%1").arg(RgbText(style.ForeColor));
  if (style.BackColor) parts << QStringLiteral("background-color:%1").arg(RgbText(style.BackColor));
  return parts.join(QLatin1Char(';'));
}

// ---------------------------------------------------------------------------

// Spoken announcements. Qt 6.4 has no announcement event and its AT-SPI bridge
// drops alerts; what it carries is an object of the notification role that
// appears ("showing") with the text as its name, which screen readers read out.
// Each announcement is such an object in the window of the control that speaks,
// kept for a while (a reader asks for the name after the event) and then gone.
class TUIAccAnnouncement : public QWidget {
 public:
  TUIAccAnnouncement(QWidget* AWindow, const QString& AText) : QWidget(AWindow), FText(AText) {
    setObjectName(QStringLiteral("UIAccAnnouncement"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);  // draws nothing
    // The widget itself is the timer's context, so if its window is destroyed first the call is
    // cancelled along with it.
    QTimer::singleShot(kShownMs, this, &QObject::deleteLater);
  }
  const QString& Text() const { return FText; }
  static constexpr int kShownMs = 6000;

 private:
  QString FText;
};

class TUIAccQtAnnouncement : public QAccessibleWidget {
 public:
  explicit TUIAccQtAnnouncement(TUIAccAnnouncement* AWidget) : QAccessibleWidget(AWidget, QAccessible::Notification) {}
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? static_cast<const TUIAccAnnouncement*>(object())->Text() : QString();
  }
};

std::shared_ptr<TUIAccQtNode> MakeNodeFor(QObject* AControl) {
  auto* widget = qobject_cast<QWidget*>(AControl);
  auto* acc = dynamic_cast<IUIAccessible*>(AControl);
  if (!widget || !acc) return nullptr;
  TUIAccInfo info;
  // Clears the record first, so that a control that leaves the role alone is not judged by
  // leftover data. One that reports arNone is treated as having no element of its own, and both
  // Factory and RaiseForControl pass it by.
  ClearAccInfo(info);
  acc->GetAccInfo(info);
  if (info.Role == TUIAccRole::arNone) return nullptr;
  return std::make_shared<TUIAccQtNode>(acc, widget);
}

QAccessibleInterface* Factory(const QString& AClassName, QObject* AObject) {
  // Announcements are tested first because they are plain QWidgets without IUIAccessible and would
  // otherwise end up as ordinary containers.
  if (auto* announcement = dynamic_cast<TUIAccAnnouncement*>(AObject)) return new TUIAccQtAnnouncement(announcement);
  auto node = MakeNodeFor(AObject);
  if (!node) {
    // Asked by class, most derived first: a widget that reaches "QWidget" is
    // a plain one; Qt's own widgets (dialogs, line edits …) were answered before.
    auto* w = qobject_cast<QWidget*>(AObject);
    // An IUIAccessible that declined an element through arNone is kept out of the plain case too;
    // null leaves it to Qt's own default.
    const bool plain = w && AClassName == QLatin1String("QWidget") && !dynamic_cast<IUIAccessible*>(AObject);
    return plain ? new TUIAccQtPlain(w) : nullptr;
  }
  UIAccNoteClientsPresent();
  return new TUIAccQtControl(static_cast<QWidget*>(AObject), std::move(node));
}

TUIAccQtControl* ControlIface(QObject* AObject) {
  // Creates the interface through Factory if there is none yet. The cast gives null for plain
  // widgets and for Qt's own, so callers have to test the result.
  return dynamic_cast<TUIAccQtControl*>(QAccessible::queryAccessibleInterface(AObject));
}

// Every event leaves through this one function pointer. It is returned by reference so that
// SetQtAccessibilityEventHandler can put another handler in place.
TUIAccQtEventHandler& EventHandler() {
  static TUIAccQtEventHandler handler = QAccessible::updateAccessibility;
  return handler;
}

void Update(QAccessibleEvent& AEvent) { EventHandler()(&AEvent); }

void RaiseTextChange(TUIAccQtControl* AControl) {
  auto* text = AControl->Node()->AccAs<IUIAccessibleText>();
  if (!text) return;
  const QString now = text->GetAccText();
  QString& before = AControl->LastText();
  if (now == before) return;
  // A control gone from the screen (an editor closed before its change was
  // told) has nothing more to say; the next one shown starts from here.
  if (!AControl->object() || !static_cast<QWidget*>(AControl->object())->isVisible()) {
    // The new text is still recorded, so the change is not told late when the control is next
    // shown.
    before = now;
    return;
  }
  // Offsets from the common head and tail, as screen readers want them.
  int head = 0;
  // Neither scan may run past the shorter text. From "cat" to "cot" the head is 1 and the tail 1,
  // which leaves "a" removed and "o" inserted at offset 1.
  const int shorter = int(std::min(now.size(), before.size()));
  while (head < shorter && now[head] == before[head]) ++head;
  // The tail may not overlap the head. From "aa" to "aaa" the head takes 2, so the tail is held at
  // 0 and one "a" is inserted at offset 2; counted freely, the tail would reach 2 as well and the
  // length of the insertion would come out negative.
  int tail = 0;
  while (tail < shorter - head && now[now.size() - 1 - tail] == before[before.size() - 1 - tail]) ++tail;
  const QString removed = before.mid(head, before.size() - head - tail);
  const QString inserted = now.mid(head, now.size() - head - tail);
  // Stored before the event is sent, so a handler that causes another check finds nothing new. The
  // two pieces were copied out first because before is a reference to the stored text.
  before = now;
  // Typing is an insertion and Backspace a removal: screen readers echo each
  // as such; only a replacement is an update.
  if (removed.isEmpty()) {
    QAccessibleTextInsertEvent ev(AControl, head, inserted);
    Update(ev);
  } else if (inserted.isEmpty()) {
    QAccessibleTextRemoveEvent ev(AControl, head, removed);
    Update(ev);
  } else {
    QAccessibleTextUpdateEvent ev(AControl, head, removed, inserted);
    Update(ev);
  }
}

// A control's description carries its error ("CPF inválido"): a new one is
// told, so screen readers (and their caches) do not keep the old one.
void RaiseDescriptionChange(TUIAccQtControl* AControl) {
  const QString now = AControl->text(QAccessible::Description);
  if (now == AControl->LastDescription()) return;
  // Recorded before the visibility test: a change made while the control is hidden counts as known
  // and is not told when it appears.
  AControl->LastDescription() = now;
  if (!static_cast<QWidget*>(AControl->object())->isVisible()) return;
  QAccessibleEvent ev(AControl, QAccessible::DescriptionChanged);
  Update(ev);
}

// A choice that is no toggle (a radio-like button) tells its new checked state
// on itself; a toggle tells it as its toggle state.
void RaiseCheckedChange(TUIAccQtControl* AControl) {
  const TUIAccInfo info = AControl->Info();
  const bool checked = info.States.Has(TUIAccState::asChecked);
  if (checked == AControl->LastChecked()) return;
  // Updated even when no event follows, so the record stays right for a control whose set of
  // actions changes later.
  AControl->LastChecked() = checked;
  if (info.Actions.Has(TUIAccAction::aaToggle) || !AControl->state().checkable) return;
  // Qt's state-change event carries the flags that changed, not their new values; the listener
  // reads those from the interface. Setting checked here says that it changed, even when the
  // control has just been unchecked.
  QAccessible::State changed;
  changed.checked = true;
  QAccessibleStateChangeEvent ev(AControl, changed);
  Update(ev);
}

void Announce(QWidget* ASpeaker, const QString& AText) {
  QWidget* window = ASpeaker ? ASpeaker->window() : nullptr;
  // The new widget belongs to the window, not to the speaker, so the message outlives a control
  // that is removed while it is being read. An empty text makes no widget.
  if (!window || AText.isEmpty()) return;
  (new TUIAccAnnouncement(window, AText))->show();
}

// A control the reader arrives at is read whole: later text changes are told
// from what it holds now.
void RaiseFocusOn(TUIAccQtControl* AControl) {
  if (auto* text = AControl->Node()->AccAs<IUIAccessibleText>()) AControl->LastText() = text->GetAccText();
  AControl->LastDescription() = AControl->text(QAccessible::Description);
  QAccessibleEvent ev(AControl, QAccessible::Focus);
  Update(ev);
}

void RaiseQtEvent(const TUIAccEvent& AEvent) {
  if (!AEvent.Node) return;
  // The event names a node, which may be an item. The control's interface is fetched first, and
  // IfaceOf then leads to the element itself, so that events carry the same interface that clients
  // have already met.
  TUIAccQtControl* control = ControlIface(AEvent.Node->Target());
  if (!control) return;
  QAccessibleInterface* target = control->IfaceOf(AEvent.Node);
  switch (AEvent.Kind) {
    case TUIAccEvent::ekProperty: {
      // Serves as a mask of the flags that changed. The first three cases fill it in and share the
      // event after the switch; the value cases send their own and return.
      QAccessible::State changed;
      switch (AEvent.Id) {
        case UiaId::ToggleStateProperty:
          changed.checked = true;
          changed.checkStateMixed = true;
          break;
        case UiaId::ExpandCollapseStateProperty:
          changed.expanded = true;
          changed.collapsed = true;
          break;
        case UiaId::SelectionItemIsSelectedProperty:
          changed.selected = true;
          break;
        case UiaId::ValueValueProperty:
          // Qt carries a value change only for a value interface or a combo
          // box; an edit's new text goes as its text change.
          if (target->valueInterface() || target->role() == QAccessible::ComboBox) {
            QAccessibleValueChangeEvent ev(target, AEvent.NewValue);
            Update(ev);
          } else if (target == control && target->textInterface()) {
            // Text is compared only for the control itself, because the last text told is kept
            // once per control and not per item.
            RaiseTextChange(control);
          }
          return;
        default: {
          // Other properties matter to Qt only when the element has a value interface; for the
          // rest they are dropped.
          if (!target->valueInterface()) return;
          QAccessibleValueChangeEvent ev(target, AEvent.NewValue);
          Update(ev);
          return;
        }
      }
      QAccessibleStateChangeEvent ev(target, changed);
      Update(ev);
      return;
    }
    case TUIAccEvent::ekAutomation:
      switch (AEvent.Id) {
        case UiaId::SelectionItemElementSelectedEvent: {
          QAccessibleEvent ev(target, QAccessible::Selection);
          Update(ev);
          return;
        }
        case UiaId::FocusChangedEvent: {
          // Qt reports the widget's own focus changes; item focus is ours, and so
          // is the focus handed back to a control that kept it all along (a
          // select whose list closed: the reader leaves the list for the select),
          // or held for it by an element of its own (a table's cell editor).
          const bool self = target == control;
          if (self && control->Node()->HasFocus())
            if (QAccessibleInterface* child = control->FocusedOwnChild()) {
              if (auto* inner = dynamic_cast<TUIAccQtControl*>(child)) {
                // RaiseFocusOn also resets the inner control's record, so that its later edits are
                // told against what the reader has just heard. A child of another kind has no such
                // record and gets the bare event.
                RaiseFocusOn(inner);
              } else {
                QAccessibleEvent ev(child, QAccessible::Focus);
                Update(ev);
              }
              return;
            }
          // An item's focus is always told. The control's own is told if its widget has the
          // keyboard or if it reports itself focused, as an element does that speaks for a box
          // whose owner keeps the keys; otherwise the event is dropped.
          if (!self || control->Node()->HasFocus() || control->state().focused) {
            if (self) RaiseFocusOn(control);
            else {
              QAccessibleEvent ev(target, QAccessible::Focus);
              Update(ev);
            }
          }
          return;
        }
        case UiaId::TextChangedEvent:
          RaiseTextChange(control);
          return;
        case UiaId::TextSelectionChangedEvent: {
          auto* text = control->Node()->AccAs<IUIAccessibleText>();
          int s = 0, l = 0;
          text->GetAccSelection(s, l);
          // A selection and a bare caret are different events in Qt. Start 2 and length 3 are told
          // as a selection from 2 to 5; with nothing selected the caret's position is told
          // instead.
          if (l > 0) {
            QAccessibleTextSelectionEvent ev(control, s, s + l);
            Update(ev);
          } else {
            QAccessibleTextCursorEvent ev(control, text->AccCaret());
            Update(ev);
          }
          return;
        }
        case UiaId::LiveRegionChangedEvent: {
          QAccessibleEvent ev(target, QAccessible::Alert);
          Update(ev);
          return;
        }
        default: return;
      }
    case TUIAccEvent::ekNotification:
      // The announcement appears in the window of the control that raised it, so a control whose
      // interface cannot be found announces nothing.
      if (AEvent.Id == UiaId::NotificationEvent) Announce(qobject_cast<QWidget*>(control->object()), AEvent.Text);
      return;
  }
}

// Follows the activation Qt announces (a screen reader arriving, or a test).
struct TUIAccActivation : QAccessible::ActivationObserver {
  bool Active = false;
  void accessibilityActiveChanged(bool AActive) override { Active = AActive; }
};

TUIAccActivation& Activation() {
  static TUIAccActivation observer;
  return observer;
}

void RaiseForControl(QObject* ASender, TUIAccNotifyKind AKind, const QString& AText) {
  auto node = MakeNodeFor(ASender);
  if (!node) return;
  // RaiseEvent covers what the event model knows. The description and the checked state of
  // non-toggles are compared afterwards, and only for the two kinds of notice that can change them
  // and with a client listening, so no interface is created just for this.
  node->RaiseEvent(AKind, AText);
  if ((AKind != TUIAccNotifyKind::anState && AKind != TUIAccNotifyKind::anText) || !UIAccClientsListening()) return;
  if (TUIAccQtControl* control = ControlIface(ASender)) {
    RaiseDescriptionChange(control);
    if (AKind == TUIAccNotifyKind::anState) RaiseCheckedChange(control);
  }
}
}  // namespace

std::shared_ptr<TUIAccNode> MakeQtAccNode(QObject* AControl) { return MakeNodeFor(AControl); }

TUIAccQtEventHandler SetQtAccessibilityEventHandler(TUIAccQtEventHandler AHandler) {
  TUIAccQtEventHandler previous = EventHandler();
  // A null handler restores Qt's own updateAccessibility, so Update can call the pointer without a
  // test. The previous handler is returned for a caller that wants to put it back.
  EventHandler() = AHandler ? AHandler : QAccessible::updateAccessibility;
  return previous;
}

void InstallQtAccessibility() {
  QAccessible::installFactory(Factory);
  QAccessible::installActivationObserver(&Activation());
  TUIAccEventSink sink;
  // Either sign is enough: the observer is told of changes from its installation on, while
  // isActive() also covers accessibility that was already on by then.
  sink.Listening = [] { return Activation().Active || QAccessible::isActive(); };
  sink.Raise = RaiseQtEvent;
  // Announcements appear as notifications (Qt 6.8 brings an announcement event).
  sink.CanAnnounce = true;
  RegisterAccEventSink(sink);
  // Notices are not raised on the spot but handed to UIAccQueueRaise, with RaiseForControl as the
  // function that will do it.
  RegisterAccNotifyHook([](QObject* ASender, TUIAccNotifyKind AKind, const QString& AText) {
    UIAccQueueRaise(ASender, AKind, AText, RaiseForControl);
  });
}
