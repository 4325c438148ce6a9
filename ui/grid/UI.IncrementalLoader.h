#pragma once
// Work off the main thread: a pool task whose follow-up runs on the main
// thread, a liveness token that such a follow-up tests before touching its
// owner, and a loader that fetches items page by page.
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class IUILoaderLife {
 public:
  virtual ~IUILoaderLife() = default;
  virtual bool Alive() const = 0;
  virtual void Kill() = 0;
};
using IUILoaderLifePtr = std::shared_ptr<IUILoaderLife>;

// Alive from construction until Kill. Tested and killed on the main thread;
// atomic so that a worker holding a copy may look too.
class TUILoaderLife : public IUILoaderLife {
 public:
  bool Alive() const override { return FAlive.load(std::memory_order_acquire); }
  void Kill() override { FAlive.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> FAlive{true};
};

inline IUILoaderLifePtr NewLoaderLife() { return std::make_shared<TUILoaderLife>(); }

using TUIBackgroundError = std::function<void(const QString& AMessage)>;

// Runs AWork on a pool thread, then AThen on the main thread. When AWork
// raises, AThen does not run; the error is handed to AOnError on the main
// thread, or logged as a warning when no handler is given. Both closures are
// released on the main thread after the follow-up ran.
void UIRunInBackground(std::function<void()> AWork, std::function<void()> AThen,
                       TUIBackgroundError AOnError = {});

// The message of a caught exception, never empty.
QString UIExceptionMessage(std::exception_ptr AError);

enum class TUILoaderState { lsIdle, lsLoading, lsDone, lsError };

template <typename T>
using TUIPageFetch = std::function<std::vector<T>(int AStart, int ACount)>;
template <typename T>
using TUIPageReady = std::function<void(int AStart, const std::vector<T>& AItems)>;

// Fetches items page by page, on a pool thread unless Synchronous, and hands
// each page to the main thread. A page of a superseded request (Start or
// Cancel since) or of a destroyed loader is dropped.
template <typename T>
class TUIIncrementalLoader {
 public:
  TUIIncrementalLoader(TUIPageFetch<T> AFetch, int APageSize, TUIPageReady<T> AOnPage,
                       std::function<void()> AOnStateChange)
      : FFetch(std::move(AFetch)),
        FOnPage(std::move(AOnPage)),
        FOnStateChange(std::move(AOnStateChange)),
        FPageSize(APageSize > 0 ? APageSize : 100),
        FLife(NewLoaderLife()) {}
  ~TUIIncrementalLoader() { FLife->Kill(); }
  TUIIncrementalLoader(const TUIIncrementalLoader&) = delete;
  TUIIncrementalLoader& operator=(const TUIIncrementalLoader&) = delete;

  TUILoaderState State() const { return FState; }
  int Loaded() const { return FLoaded; }
  int PageSize() const { return FPageSize; }
  const QString& Error() const { return FError; }
  bool HasMore() const { return FState != TUILoaderState::lsDone; }
  bool Synchronous() const { return FSynchronous; }
  void SetSynchronous(bool AValue) { FSynchronous = AValue; }

  void Start() {
    ++FGeneration;
    FLoaded = 0;
    FError.clear();
    FState = TUILoaderState::lsIdle;
    LoadNext();
  }

  bool LoadNext() {
    if ((FState != TUILoaderState::lsIdle && FState != TUILoaderState::lsError) || !FFetch) return false;
    FError.clear();
    const IUILoaderLifePtr life = FLife;
    SetLoaderState(TUILoaderState::lsLoading);
    if (!life->Alive()) return true;  // the state handler freed the loader
    const int generation = FGeneration;
    const int start = FLoaded;
    const int count = FPageSize;
    if (FSynchronous) {
      std::vector<T> items;
      const QString error = FetchPage(FFetch, start, count, items);
      DeliverPage(generation, start, items, error);
      return true;
    }
    auto items = std::make_shared<std::vector<T>>();
    auto error = std::make_shared<QString>();
    UIRunInBackground(
        [fetch = FFetch, start, count, items, error] { *error = FetchPage(fetch, start, count, *items); },
        [this, life, generation, start, items, error] {
          if (life->Alive()) DeliverPage(generation, start, *items, *error);
        });
    return true;
  }

  void Cancel() {
    ++FGeneration;
    if (FState == TUILoaderState::lsLoading) SetLoaderState(TUILoaderState::lsIdle);
  }

 private:
  // Any exception of the fetch becomes an error text, never an empty one,
  // so a failed fetch is never taken for the last page.
  static QString FetchPage(const TUIPageFetch<T>& AFetch, int AStart, int ACount, std::vector<T>& AItems) {
    try {
      AItems = AFetch(AStart, ACount);
      return {};
    } catch (...) {
      AItems.clear();
      return UIExceptionMessage(std::current_exception());
    }
  }

  void SetLoaderState(TUILoaderState AState) {
    if (AState == FState) return;
    FState = AState;
    if (FOnStateChange) {
      auto handler = FOnStateChange;  // the handler may free the loader
      handler();
    }
  }

  void DeliverPage(int AGeneration, int AStart, const std::vector<T>& AItems, const QString& AError) {
    if (AGeneration != FGeneration) return;
    if (!AError.isEmpty()) {
      FError = AError;
      SetLoaderState(TUILoaderState::lsError);
      return;
    }
    FLoaded += static_cast<int>(AItems.size());
    FState = static_cast<int>(AItems.size()) < FPageSize ? TUILoaderState::lsDone : TUILoaderState::lsIdle;
    // Copies: either handler may free the loader or load again.
    const IUILoaderLifePtr life = FLife;
    auto onPage = FOnPage;
    auto onState = FOnStateChange;
    if (onPage) onPage(AStart, AItems);
    if (onState && life->Alive()) onState();
  }

  TUIPageFetch<T> FFetch;
  TUIPageReady<T> FOnPage;
  std::function<void()> FOnStateChange;
  int FPageSize;
  int FLoaded = 0;
  TUILoaderState FState = TUILoaderState::lsIdle;
  QString FError;
  int FGeneration = 0;
  IUILoaderLifePtr FLife;
  bool FSynchronous = false;
};
