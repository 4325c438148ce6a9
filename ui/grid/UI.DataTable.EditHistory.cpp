/*
 * Keeps undo and redo stacks of cell changes beside a net set of the cells that differ from their
 * starting text. RecordChange feeds both, as a step of its own or through an open group that the
 * outermost EndGroup turns into one step. Undo and Redo move a step between the stacks, adjust the
 * net set and return the step; the caller writes the values into its own data.
 */
#include "UI.DataTable.EditHistory.h"

#include <algorithm>

TUIEditHistory::TUIEditHistory(int AMaxSteps) : FMaxSteps(AMaxSteps <= 0 ? 500 : AMaxSteps) {}

// Keeps the first AFrom as OldValue and moves only NewValue. A to B, then B to C, is held as A to
// C; going back to A removes the entry.
void TUIEditHistory::TrackPending(int ARow, int ACol, const QString& AFrom, const QString& ATo) {
  const std::uint64_t key = CellKey(ARow, ACol);
  auto it = FPending.find(key);
  TUICellChange entry = it != FPending.end() ? it->second : TUICellChange{ARow, ACol, AFrom, QString()};
  entry.NewValue = ATo;
  if (entry.OldValue != ATo)
    FPending[key] = std::move(entry);
  else if (it != FPending.end())
    FPending.erase(it);
}

void TUIEditHistory::PushStep(TUICellChanges AStep) {
  if (AStep.empty()) return;
  FUndo.push_back(std::move(AStep));
  // The oldest steps go first. FPending is left alone, so a trimmed change still counts as
  // modified.
  if (int(FUndo.size()) > FMaxSteps) FUndo.erase(FUndo.begin(), FUndo.begin() + (int(FUndo.size()) - FMaxSteps));
  FRedo.clear();
}

void TUIEditHistory::RecordChange(int ARow, int ACol, const QString& AOld, const QString& ANew) {
  if (AOld == ANew) return;
  TrackPending(ARow, ACol, AOld, ANew);
  TUICellChange c{ARow, ACol, AOld, ANew};
  if (FGroupDepth <= 0)
    PushStep({std::move(c)});
  else
    FGroup.push_back(std::move(c));
}

void TUIEditHistory::BeginGroup() { ++FGroupDepth; }

void TUIEditHistory::EndGroup() {
  if (FGroupDepth <= 0) return;
  // Nested groups join the outermost one. An empty group is ignored by PushStep and so keeps the
  // redo stack.
  if (--FGroupDepth > 0) return;
  TUICellChanges step;
  step.swap(FGroup);
  PushStep(std::move(step));
}

TUICellChanges TUIEditHistory::Undo() {
  if (FUndo.empty()) return {};
  TUICellChanges step = std::move(FUndo.back());
  FUndo.pop_back();
  FRedo.push_back(step);
  // Old and new swap places, because the cell moves back from NewValue to OldValue.
  for (auto it = step.rbegin(); it != step.rend(); ++it) TrackPending(it->Row, it->Col, it->NewValue, it->OldValue);
  return step;
}

TUICellChanges TUIEditHistory::Redo() {
  if (FRedo.empty()) return {};
  TUICellChanges step = std::move(FRedo.back());
  FRedo.pop_back();
  FUndo.push_back(step);  // not trimmed: it came from there
  for (const TUICellChange& c : step) TrackPending(c.Row, c.Col, c.OldValue, c.NewValue);
  return step;
}

void TUIEditHistory::TrackValue(int ARow, int ACol, const QString& AFrom, const QString& ATo) {
  if (AFrom != ATo) TrackPending(ARow, ACol, AFrom, ATo);
}

bool TUIEditHistory::IsModified(int ARow, int ACol) const { return FPending.count(CellKey(ARow, ACol)) != 0; }

QString TUIEditHistory::OriginalValue(int ARow, int ACol) const {
  auto it = FPending.find(CellKey(ARow, ACol));
  return it != FPending.end() ? it->second.OldValue : QString();
}

TUICellChanges TUIEditHistory::PendingChanges() const {
  TUICellChanges out;
  out.reserve(FPending.size());
  for (const auto& kv : FPending) out.push_back(kv.second);
  // The hash map has no useful order of its own.
  std::sort(out.begin(), out.end(), [](const TUICellChange& A, const TUICellChange& B) {
    return A.Row != B.Row ? A.Row < B.Row : A.Col < B.Col;
  });
  return out;
}

void TUIEditHistory::Clear() {
  FUndo.clear();
  FRedo.clear();
  FGroup.clear();
  FGroupDepth = 0;
  FPending.clear();
}
