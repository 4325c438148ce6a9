#pragma once
// The cell edit history of one data table: undo and redo steps, an optional
// group that makes several changes one step, and the pending set that keeps,
// for every cell whose text differs from before its first change, that
// earlier text. Cells are plain (row, column) pairs; main thread only.
#include <QString>
#include <cstdint>
#include <unordered_map>
#include <vector>

struct TUICellChange {
  int Row = 0;
  int Col = 0;
  QString OldValue;
  QString NewValue;
};
using TUICellChanges = std::vector<TUICellChange>;

class TUIEditHistory {
 public:
  // A limit of 0 or below keeps 500 steps.
  explicit TUIEditHistory(int AMaxSteps = 0);

  void BeginGroup();
  void EndGroup();
  void RecordChange(int ARow, int ACol, const QString& AOld, const QString& ANew);
  TUICellChanges Undo();
  TUICellChanges Redo();
  // Moves the pending set only; adds no step.
  void TrackValue(int ARow, int ACol, const QString& AFrom, const QString& ATo);
  bool IsModified(int ARow, int ACol) const;
  QString OriginalValue(int ARow, int ACol) const;
  // Sorted by row, then column.
  TUICellChanges PendingChanges() const;
  void AcceptPending() { FPending.clear(); }
  void Clear();

  bool CanUndo() const { return !FUndo.empty(); }
  bool CanRedo() const { return !FRedo.empty(); }
  int PendingCount() const { return int(FPending.size()); }
  int MaxSteps() const { return FMaxSteps; }
  int UndoCount() const { return int(FUndo.size()); }
  int RedoCount() const { return int(FRedo.size()); }

  static std::uint64_t CellKey(int ARow, int ACol) {
    return (std::uint64_t(std::uint32_t(ARow)) << 32) | std::uint32_t(ACol);
  }

 private:
  void TrackPending(int ARow, int ACol, const QString& AFrom, const QString& ATo);
  void PushStep(TUICellChanges AStep);

  std::vector<TUICellChanges> FUndo;
  std::vector<TUICellChanges> FRedo;
  TUICellChanges FGroup;
  int FGroupDepth = 0;
  std::unordered_map<std::uint64_t, TUICellChange> FPending;
  int FMaxSteps;
};
