/*
 * Declares an undo history kept per form: commands that hold undo and redo closures, the stack
 * that runs them, and the registry that owns one stack per root object. Callers get a stack from
 * UndoStackFor, push steps or bracket them with BeginGroup and EndGroup, and call Undo or Redo.
 * UndoRemoveOwner drops the commands tagged with a given owner from the live stacks.
 */
#pragma once

#include <QMetaObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QObject;
class QWidget;

// One undo/redo history per form, shared by the form's editing controls.
using TProc = std::function<void()>;

// A leaf carries closures; a group made by BeginGroup carries null closures and runs its children.
// Undo and Redo treat both alike.
class TUIUndoCommand {
 public:
  TUIUndoCommand(const QString& ACaption, TProc AUndo, TProc ARedo, const void* AOwner, bool ADestructive);
  const QString& Caption() const { return FCaption; }
  const void* Owner() const { return FOwner; }
  bool Destructive() const { return FDestructive; }
  int ChildCount() const { return int(FChildren.size()); }
  void AddChild(std::unique_ptr<TUIUndoCommand> C) { FChildren.push_back(std::move(C)); }
  void Undo();
  void Redo();
  bool BelongsTo(const void* AOwner) const;

 private:
  QString FCaption;
  TProc FUndoProc, FRedoProc;
  // An identity to compare by address, not an object to call.
  const void* FOwner;
  bool FDestructive;
  std::vector<std::unique_ptr<TUIUndoCommand>> FChildren;
};

class TUIUndoStack {
 public:
  TUIUndoStack();
  ~TUIUndoStack();
  // Copying is barred, and with it moving, because the registry's live list holds the stack's
  // address.
  TUIUndoStack(const TUIUndoStack&) = delete;
  TUIUndoStack& operator=(const TUIUndoStack&) = delete;

  void Push(const QString& ACaption, TProc AUndo, TProc ARedo, const void* AOwner = nullptr, bool ADestructive = false);
  void BeginGroup(const QString& ACaption, bool ADestructive = false);
  void EndGroup();
  bool Undo();
  bool Redo();
  bool CanUndo() const { return !FUndo.empty(); }
  bool CanRedo() const { return !FRedo.empty(); }
  TUIUndoCommand* TopCommand() const { return FUndo.empty() ? nullptr : FUndo.back().get(); }
  void Clear();
  void RemoveOwner(const void* AOwner);

  int Limit() const { return FLimit; }
  void SetLimit(int V);
  bool UndoToast() const { return FUndoToast; }
  void SetUndoToast(bool V) { FUndoToast = V; }
  bool Applying() const { return FApplying; }
  QString UndoCaption() const { return FUndo.empty() ? QString() : FUndo.back()->Caption(); }
  QString RedoCaption() const { return FRedo.empty() ? QString() : FRedo.back()->Caption(); }
  int UndoCount() const { return int(FUndo.size()); }
  int RedoCount() const { return int(FRedo.size()); }

  // Called after a commit, an undo or redo, Clear, and an owner removal that dropped something.
  std::function<void(TUIUndoStack*)> OnChange;

 private:
  void Commit(std::unique_ptr<TUIUndoCommand> C);
  void Trim();
  void Changed() {
    if (OnChange) OnChange(this);
  }
  bool Apply(bool IsUndo);

  std::vector<std::unique_ptr<TUIUndoCommand>> FUndo, FRedo;
  std::unique_ptr<TUIUndoCommand> FGroup;
  // FGroup exists exactly while this is above zero.
  int FGroupDepth = 0;
  bool FApplying = false;
  int FLimit = 100;
  bool FUndoToast = true;
};

class TUIUndoRegistry {
 public:
  TUIUndoRegistry() = default;
  ~TUIUndoRegistry();
  TUIUndoStack* StackFor(QObject* ARoot);
  bool RunToastAction();
  void ToastClicked() { RunToastAction(); }

 private:
  friend class TUIUndoStack;
  friend void UndoRemoveOwner(const void* AOwner);
  struct Entry {
    std::unique_ptr<TUIUndoStack> Stack;
    QMetaObject::Connection Watch;
  };
  std::map<QObject*, Entry> FStacks;
  // Filled by the stack's own constructor, so stacks made outside StackFor are listed too.
  std::vector<TUIUndoStack*> FAlive;
  TUIUndoStack* FToastStack = nullptr;
  // Points at a command in FToastStack without owning it; reset to null when that command is
  // undone, trimmed or removed.
  TUIUndoCommand* FToastCommand = nullptr;
};

using TUIUndoToastHook =
    std::function<void(const QString& ACaption, const QString& AActionLabel, std::function<void()> AOnAction)>;

TUIUndoRegistry* UndoRegistry();
// Frees the registry and its stacks (program end); afterwards none is made again.
void FinalizeUndoRegistry();
// Returns null for a null root or after FinalizeUndoRegistry, so callers must check.
TUIUndoStack* UndoStackFor(QObject* ARoot);
void UndoRemoveOwner(const void* AOwner);
void SetUndoToastHook(TUIUndoToastHook AHook);

// The form whose history a control records into: the nearest ancestor marked
// as a form (pages embedded in a window keep their own history), else the window.
QWidget* UndoFormOf(QWidget* AControl);
void MarkUndoForm(QWidget* AForm);
