// Paged loading: the table fetches its rows page by page through a caller's
// fetch function, the first page at once and the next one when fewer than
// ten rows remain below the visible ones. Pages reach the table only while
// the loader that asked for them lives and its request is current.
#include "UI.DataTable.h"
#include "UI.IncrementalLoader.h"

void TUIDataTable::LoadIncremental(TUIRowPageFetch AFetch, int APageSize) {
  FIncLoader.reset();  // its token dies: a page still on its way is dropped
  ClearMemRows();
  auto loader = std::make_shared<TUIIncrementalLoader<QStringList>>(
      std::move(AFetch), APageSize,
      [this](int AStart, const std::vector<QStringList>& AItems) { PageArrived(AStart, AItems); },
      [this] { IncStateChanged(); });
  loader->SetSynchronous(FSynchronousPages);
  FIncLoader = loader;
  loader->Start();
}

bool TUIDataTable::LoadNextPage() { return FIncLoader && FIncLoader->LoadNext(); }

void TUIDataTable::CancelIncremental() {
  if (FIncLoader) FIncLoader->Cancel();
}

bool TUIDataTable::IsLoadingPage() const {
  return FIncLoader && FIncLoader->State() == TUILoaderState::lsLoading;
}

bool TUIDataTable::HasMorePages() const { return FIncLoader && FIncLoader->State() != TUILoaderState::lsDone; }

QString TUIDataTable::PageLoadError() const { return FIncLoader ? FIncLoader->Error() : QString(); }

void TUIDataTable::PageArrived(int AStart, const std::vector<QStringList>& AItems) {
  const int position = ScrollPosition();
  FMemRows.reserve(FMemRows.size() + AItems.size());
  for (const QStringList& row : AItems) StoreForAppend().push_back(row);
  ReloadRows();
  const int p = std::clamp(position, 0, MaxScrollPosition());
  FScrollOffset = p / RowHeight();
  FScrollPixel = p % RowHeight();
  if (OnPageLoaded) OnPageLoaded(this, AStart, int(AItems.size()));
  update();
  AccNotify(TUIAccNotifyKind::anState);
  PrefetchIfNeeded();
}

void TUIDataTable::IncStateChanged() {
  const bool loading = IsLoadingPage();
  if (loading) {
    if (!FSkelAnim) {
      FSkelAnim = std::make_unique<TUIAnimation>(0.0f, 1.0f, 1100, TUIEasing::aeLinear);
      FSkelAnim->SetOnUpdate([this](float AValue) { SetSkeletonPhase(AValue); });
      FSkelAnim->SetOnComplete([this] {
        if (IsLoadingPage()) FSkelAnim->Start();
      });
    }
    if (!FSkelAnim->Running()) FSkelAnim->Start();
  } else if (FSkelAnim) {
    FSkelAnim->Stop();
  }
  SetPagesLoading(loading);
  update();
}

void TUIDataTable::PrefetchIfNeeded() {
  if (!FIncLoader || FIncLoader->State() != TUILoaderState::lsIdle) return;
  const int rowsPerPage = std::max(1, DataAreaHeight() / RowHeight());
  if (rowsPerPage + FScrollOffset + 10 >= VisibleRowCount()) FIncLoader->LoadNext();
}
