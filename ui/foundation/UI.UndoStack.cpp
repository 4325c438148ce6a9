/*
 * Keeps undo and redo histories made of closure pairs. A pushed edit becomes a command that joins
 * the open group or goes through Commit onto the undo list; Apply then carries commands between
 * the undo and redo lists. One global registry maps each root object to its stack, lists the live
 * stacks and remembers which command the latest toast offers to undo. After FinalizeUndoRegistry
 * the lookups return null.
 */
#include "UI.UndoStack.h"

#include <QObject>
#include <QVariant>
#include <QWidget>
#include <algorithm>

#include "UI.Locale.h"

namespace {

std::unique_ptr<TUIUndoRegistry> gRegistry;
bool gFinalized = false;
TUIUndoToastHook gToastHook;
const char* const kFormProperty = "uiUndoForm";

}  // namespace

TUIUndoCommand::TUIUndoCommand(const QString& ACaption, TProc AUndo, TProc ARedo, const void* AOwner,
                               bool ADestructive)
    : FCaption(ACaption), FUndoProc(std::move(AUndo)), FRedoProc(std::move(ARedo)), FOwner(AOwner),
      FDestructive(ADestructive) {}

// Children are undone newest first and the own closure last, the mirror of Redo: with children A
// and B, Redo runs own, A, B and Undo runs B, A, own.
void TUIUndoCommand::Undo() {
  for (auto It = FChildren.rbegin(); It != FChildren.rend(); ++It) (*It)->Undo();
  if (FUndoProc) FUndoProc();
}

void TUIUndoCommand::Redo() {
  if (FRedoProc) FRedoProc();
  for (auto& C : FChildren) C->Redo();
}

// A null owner matches nothing, so commands pushed without one survive RemoveOwner. A group
// matches as soon as one child does and is then removed whole.
bool TUIUndoCommand::BelongsTo(const void* AOwner) const {
  if (!AOwner) return false;
  if (FOwner == AOwner) return true;
  return std::any_of(FChildren.begin(), FChildren.end(), [&](const auto& C) { return C->BelongsTo(AOwner); });
}

TUIUndoStack::TUIUndoStack() {
  if (TUIUndoRegistry* R = UndoRegistry()) R->FAlive.push_back(this);
}

TUIUndoStack::~TUIUndoStack() {
  if (gRegistry) {
    auto& A = gRegistry->FAlive;
    A.erase(std::remove(A.begin(), A.end(), this), A.end());
    if (gRegistry->FToastStack == this) {
      gRegistry->FToastStack = nullptr;
      gRegistry->FToastCommand = nullptr;
    }
  }
}

void TUIUndoStack::Push(const QString& ACaption, TProc AUndo, TProc ARedo, const void* AOwner, bool ADestructive) {
  // Edits that a closure makes while Apply runs it are a replay, not new steps, so they are not
  // recorded.
  if (FApplying) return;
  auto C = std::make_unique<TUIUndoCommand>(ACaption, std::move(AUndo), std::move(ARedo), AOwner, ADestructive);
  if (FGroup)
    FGroup->AddChild(std::move(C));
  else
    Commit(std::move(C));
}

void TUIUndoStack::BeginGroup(const QString& ACaption, bool ADestructive) {
  if (FApplying) return;
  // Only the outermost call creates the group; captions and destructive flags of nested calls are
  // ignored.
  if (FGroupDepth++ == 0) FGroup = std::make_unique<TUIUndoCommand>(ACaption, nullptr, nullptr, nullptr, ADestructive);
}

void TUIUndoStack::EndGroup() {
  if (FApplying || FGroupDepth == 0) return;
  if (--FGroupDepth > 0) return;
  auto G = std::move(FGroup);
  // An empty group is dropped without reaching Commit, so the redo list survives it.
  if (G && G->ChildCount() > 0) Commit(std::move(G));
}

void TUIUndoStack::Commit(std::unique_ptr<TUIUndoCommand> C) {
  TUIUndoCommand* Raw = C.get();
  FUndo.push_back(std::move(C));
  FRedo.clear();
  Trim();
  Changed();
  if (!Raw->Destructive() || !FUndoToast || !gToastHook || !gRegistry) return;
  // The command may have been trimmed away already when the limit is 1.
  if (FUndo.empty() || FUndo.back().get() != Raw) return;
  gRegistry->FToastStack = this;
  gRegistry->FToastCommand = Raw;
  TUIUndoRegistry* Reg = gRegistry.get();
  // The action compares the registry's address before using it, so a click after shutdown does
  // nothing.
  gToastHook(UITranslate(Raw->Caption()), UITranslate(QStringLiteral("Desfazer")), [Reg] {
    if (gRegistry.get() == Reg) Reg->ToastClicked();
  });
}

void TUIUndoStack::Trim() {
  while (int(FUndo.size()) > FLimit) {
    if (gRegistry && gRegistry->FToastCommand == FUndo.front().get()) gRegistry->FToastCommand = nullptr;
    FUndo.erase(FUndo.begin());
  }
}

void TUIUndoStack::SetLimit(int V) {
  FLimit = std::max(V, 1);
  Trim();
}

bool TUIUndoStack::Apply(bool IsUndo) {
  auto& From = IsUndo ? FUndo : FRedo;
  auto& To = IsUndo ? FRedo : FUndo;
  if (From.empty() || FApplying) return false;
  std::unique_ptr<TUIUndoCommand> C = std::move(From.back());
  From.pop_back();
  if (gRegistry && gRegistry->FToastCommand == C.get() && IsUndo) gRegistry->FToastCommand = nullptr;
  // Resets the flag even when a closure throws; otherwise Push and Apply would refuse all later
  // work.
  struct Guard {
    bool& F;
    ~Guard() { F = false; }
  } G{FApplying};
  FApplying = true;
  // A closure that throws leaves its command in neither list; unique_ptr frees it.
  if (IsUndo)
    C->Undo();
  else
    C->Redo();
  To.push_back(std::move(C));
  // Cleared before Changed() so that an OnChange handler may already push or undo.
  FApplying = false;
  Changed();
  return true;
}

bool TUIUndoStack::Undo() { return Apply(true); }
bool TUIUndoStack::Redo() { return Apply(false); }

void TUIUndoStack::Clear() {
  if (gRegistry && gRegistry->FToastStack == this) gRegistry->FToastCommand = nullptr;
  FUndo.clear();
  FRedo.clear();
  Changed();
}

void TUIUndoStack::RemoveOwner(const void* AOwner) {
  bool Removed = false;
  auto Sweep = [&](std::vector<std::unique_ptr<TUIUndoCommand>>& L) {
    for (auto It = L.end(); It != L.begin();) {
      --It;
      if ((*It)->BelongsTo(AOwner)) {
        if (gRegistry && gRegistry->FToastCommand == It->get()) gRegistry->FToastCommand = nullptr;
        // erase returns the element after the removed one, which was already checked; the next
        // --It moves to the unchecked one before it.
        It = L.erase(It);
        Removed = true;
      }
    }
  };
  Sweep(FUndo);
  Sweep(FRedo);
  if (Removed) Changed();
}

TUIUndoRegistry::~TUIUndoRegistry() {
  // The handlers capture this registry, so they must be cut before it goes away.
  for (auto& [Root, E] : FStacks) QObject::disconnect(E.Watch);
  // The stacks leave the live list while it still exists.
  FStacks.clear();
}

TUIUndoStack* TUIUndoRegistry::StackFor(QObject* ARoot) {
  if (!ARoot) return nullptr;
  auto It = FStacks.find(ARoot);
  if (It != FStacks.end()) return It->second.Stack.get();
  Entry E;
  E.Stack = std::make_unique<TUIUndoStack>();
  E.Watch = QObject::connect(ARoot, &QObject::destroyed, [this, ARoot] {
    auto F = FStacks.find(ARoot);
    if (F == FStacks.end()) return;
    // The stack is moved out and its entry erased first, so the commands are freed when the map is
    // consistent again.
    auto Dying = std::move(F->second.Stack);
    FStacks.erase(F);
  });
  TUIUndoStack* S = E.Stack.get();
  FStacks.emplace(ARoot, std::move(E));
  return S;
}

bool TUIUndoRegistry::RunToastAction() {
  if (!FToastStack || !FToastCommand) return false;
  if (std::find(FAlive.begin(), FAlive.end(), FToastStack) == FAlive.end()) return false;
  // Undo only while the offered command is still on top; otherwise the click would revert a newer
  // edit.
  if (FToastStack->TopCommand() != FToastCommand) return false;
  FToastCommand = nullptr;
  return FToastStack->Undo();
}

TUIUndoRegistry* UndoRegistry() {
  if (!gRegistry && !gFinalized) gRegistry = std::make_unique<TUIUndoRegistry>();
  return gRegistry.get();
}

void FinalizeUndoRegistry() {
  // Set before the reset so that code run by the teardown cannot create a second registry.
  gFinalized = true;
  gRegistry.reset();
}

TUIUndoStack* UndoStackFor(QObject* ARoot) {
  if (!ARoot) return nullptr;
  TUIUndoRegistry* R = UndoRegistry();
  return R ? R->StackFor(ARoot) : nullptr;
}

void UndoRemoveOwner(const void* AOwner) {
  if (!AOwner || !gRegistry) return;
  // RemoveOwner fires OnChange, whose handler may create or destroy stacks, so the loop walks a
  // copy and checks each pointer against the live list before use.
  const std::vector<TUIUndoStack*> Snapshot = gRegistry->FAlive;
  for (TUIUndoStack* S : Snapshot) {
    if (gRegistry && std::find(gRegistry->FAlive.begin(), gRegistry->FAlive.end(), S) != gRegistry->FAlive.end())
      S->RemoveOwner(AOwner);
  }
}

void SetUndoToastHook(TUIUndoToastHook AHook) { gToastHook = std::move(AHook); }

void MarkUndoForm(QWidget* AForm) {
  if (AForm) AForm->setProperty(kFormProperty, true);
}

QWidget* UndoFormOf(QWidget* AControl) {
  // The search starts at the parent, so a control that is itself marked still records into the
  // form around it.
  for (QWidget* W = AControl ? AControl->parentWidget() : nullptr; W; W = W->parentWidget()) {
    if (W->property(kFormProperty).toBool() || W->isWindow()) return W;
  }
  return AControl ? AControl->window() : nullptr;
}
