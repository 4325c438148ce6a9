// The header sort on a pool task: a snapshot taken on the main thread, a
// cancel flag per sort, and a hand-back that runs only while the sort's life
// token lives (a newer sort, a rebuilt view or the destructor kills it).
#include <future>

#include "UI.DataTable.h"
#include "UI.IncrementalLoader.h"

void TUIDataTable::DoSortAsync(const QString& AColID, TUIColumnSortDir ADir) {
  if (!FAsyncEnabled) {
    ApplySort();
    return;
  }
  StopBackgroundSort(false);
  IUILoaderLifePtr life = NewLoaderLife();
  FSortLife = life;
  FPendingSort = TUISortEntry{AColID, ADir};
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  FSortCancelled = cancel;

  const std::vector<TUISortEntry> entries =
      FSortCols.size() >= 2 ? FSortCols : std::vector<TUISortEntry>{TUISortEntry{AColID, ADir}};
  auto snap = std::make_shared<TSortSnapshot>(TakeSortSnapshot(entries));
  const bool whole = FFilterText.isEmpty() && FFilteredRows.size() >= FMemRows.size();
  if (!whole) {
    snap->Rows = FFilteredRows;
  } else {
    snap->Rows.resize(FMemRows.size());
    for (size_t i = 0; i < snap->Rows.size(); ++i) snap->Rows[i] = int(i);
  }

  auto result = std::make_shared<std::vector<int>>();
  auto ok = std::make_shared<bool>(false);
  auto done = std::make_shared<std::promise<void>>();
  FSortTask = done->get_future().share();
  UIRunInBackground(
      [snap, cancel, result, ok, done] {
        try {
          if (snap->Rows.size() >= 2) {
            *ok = ComputeSortedRows(*snap, cancel.get(), *result);
          } else {
            *result = snap->Rows;
            *ok = true;
          }
        } catch (...) {
          *ok = false;
        }
        done->set_value();
      },
      [this, life, result, ok, snap, entries, whole] {
        if (!life->Alive() || !*ok) return;
        FSortLife.reset();
        // The worker is done with the snapshot: the order of the whole store serves the next filter run.
        if (whole) KeepSortOrder(entries, std::move(*snap), *result);
        ApplySortedRows(std::move(*result));
        update();
      });
}

bool TUIDataTable::SortRunning() const { return FSortLife != nullptr; }

void TUIDataTable::StopBackgroundSort(bool AWait) {
  if (FSortLife) FSortLife->Kill();
  FSortLife.reset();
  if (FSortCancelled) FSortCancelled->store(true);
  if (AWait && FSortTask.valid()) FSortTask.wait();
}
