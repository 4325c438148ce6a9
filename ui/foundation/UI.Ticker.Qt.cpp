/*
 * Runs tickers on Qt timers that all belong to one QObject. A ticker registers with this host when
 * it is first enabled, and later changes to its state, interval or handler make the host stop or
 * restart its timer. A timer event leads from the Qt timer id to the ticker id and from there to a
 * weak reference, which is locked for the call. The host is created on demand but not again after
 * its release, so tickers may outlive it.
 */
#include "UI.Ticker.Qt.h"

#include <QObject>
#include <QTimerEvent>
#include <QtGlobal>
#include <unordered_map>

#include "Exception.h"

namespace {

class TUIQtTicker;

// One QObject owns every timer; tickers are looked up by id on each tick.
class TUIQtTickerHost : public QObject {
 public:
  // Named, so that a timer seen from outside tells whose it is.
  TUIQtTickerHost() { setObjectName(QStringLiteral("UITickers")); }
  std::uint64_t Register(const std::shared_ptr<TUIQtTicker>& ATicker) {
    const std::uint64_t id = ++FNextId;
    // The reference is weak, so registration does not keep a ticker alive; its destructor removes
    // the entry.
    FTickers[id] = Entry{ATicker, 0};
    return id;
  }
  void Unregister(std::uint64_t AId) {
    auto it = FTickers.find(AId);
    if (it == FTickers.end()) return;
    StopTimer(it->second);
    FTickers.erase(it);
  }
  void Apply(std::uint64_t AId, bool ARun, int AInterval) {
    auto it = FTickers.find(AId);
    if (it == FTickers.end()) return;
    // Stopping first leaves a ticker with at most one timer, and the new interval counts from now.
    StopTimer(it->second);
    if (ARun) {
      it->second.QtTimer = startTimer(AInterval, Qt::PreciseTimer);
      // startTimer returns 0 on failure; the entry then stays registered without a timer.
      if (it->second.QtTimer) FByQtTimer[it->second.QtTimer] = AId;
    }
  }
  bool TimerActive(std::uint64_t AId) const {
    auto it = FTickers.find(AId);
    return it != FTickers.end() && it->second.QtTimer != 0;
  }
  int RunningCount() const { return int(FByQtTimer.size()); }

 protected:
  void timerEvent(QTimerEvent* AEvent) override;

 private:
  struct Entry {
    std::weak_ptr<TUIQtTicker> Ticker;
    int QtTimer = 0;
  };
  void StopTimer(Entry& AEntry) {
    if (!AEntry.QtTimer) return;
    killTimer(AEntry.QtTimer);
    FByQtTimer.erase(AEntry.QtTimer);
    AEntry.QtTimer = 0;
  }
  std::uint64_t FNextId = 0;
  std::unordered_map<std::uint64_t, Entry> FTickers;
  std::unordered_map<int, std::uint64_t> FByQtTimer;
};

TUIQtTickerHost* gHost = nullptr;
bool gHostReleased = false;

TUITickErrorHandler& ErrorHandler() {
  static TUITickErrorHandler handler;
  return handler;
}

class TUIQtTicker : public IUITicker, public std::enable_shared_from_this<TUIQtTicker> {
 public:
  ~TUIQtTicker() override {
    if (FId && gHost) gHost->Unregister(FId);
  }
  bool Enabled() const override { return FEnabled; }
  int Interval() const override { return FInterval; }
  void SetEnabled(bool AValue) override {
    // Enabling a ticker that is already enabled must not restart its current wait.
    if (AValue == FEnabled) return;
    FEnabled = AValue;
    Apply();
  }
  void SetInterval(int AValue) override {
    if (AValue == FInterval) return;
    FInterval = AValue;
    if (FId) Apply();
  }
  void SetOnTick(TUITickEvent AHandler) override {
    FOnTick = std::move(AHandler);
    if (FId) Apply();
  }

  // Runs the handler; the handler may release the last reference to this
  // ticker, so nothing here touches the ticker after the call.
  void Tick() {
    if (!FEnabled || !FOnTick) return;
    // The handler may replace or clear FOnTick while it runs, so a copy is called to keep the
    // callable alive.
    TUITickEvent handler = FOnTick;
    bool failed = false;
    QString message;
    try {
      handler(this);
    } catch (const Exception& e) {
      failed = true;
      message = e.Message();
    } catch (const std::exception& e) {
      failed = true;
      message = QString::fromUtf8(e.what());
    } catch (...) {
      failed = true;
      message = QStringLiteral("Erro desconhecido");
    }
    if (!failed) {
      // A good tick ends the run of failures: fail, fail, success, fail gives two reports.
      FFailing = false;
      return;
    }
    if (FFailing) return;  // one report per run of failures, not one per tick
    FFailing = true;
    if (ErrorHandler())
      ErrorHandler()(this, message);
    else
      qWarning("Falha num tick: %s", qUtf8Printable(message));
  }

  std::uint64_t Id() const { return FId; }

 private:
  void Apply() {
    if (FId == 0) {
      // Until the first enable, interval and handler are only stored, and no host is needed.
      if (!FEnabled || gHostReleased) return;
      if (!gHost) gHost = new TUIQtTickerHost;
      // shared_from_this needs a shared_ptr owner, which the factory's make_shared provides.
      FId = gHost->Register(shared_from_this());
    }
    if (!gHost) return;
    // An interval of 0 or less, or a missing handler, stops the timer even while Enabled() is
    // true.
    gHost->Apply(FId, FEnabled && FInterval > 0 && FOnTick, FInterval);
  }

  std::uint64_t FId = 0;
  bool FEnabled = false;
  int FInterval = 1000;
  TUITickEvent FOnTick;
  bool FFailing = false;
};

void TUIQtTickerHost::timerEvent(QTimerEvent* AEvent) {
  auto byTimer = FByQtTimer.find(AEvent->timerId());
  if (byTimer == FByQtTimer.end()) return;
  auto it = FTickers.find(byTimer->second);
  if (it == FTickers.end()) return;
  // Held for the duration of the tick so that a release inside it is safe.
  std::shared_ptr<TUIQtTicker> ticker = it->second.Ticker.lock();
  if (ticker) ticker->Tick();
}

}  // namespace

void InstallQtTicker() {
  RegisterTickerFactory([] { return std::make_shared<TUIQtTicker>(); });
}

void ReleaseQtTickerHost() {
  delete gHost;
  gHost = nullptr;
  // Keeps a ticker that is first enabled after this point from creating a second host.
  gHostReleased = true;
}

TUITickErrorHandler SetTickErrorHandler(TUITickErrorHandler AHandler) {
  TUITickErrorHandler previous = std::move(ErrorHandler());
  ErrorHandler() = std::move(AHandler);
  return previous;
}

std::uint64_t QtTickerId(const IUITicker* ATicker) {
  // A null pointer or a ticker of another class yields null here and so id 0.
  auto t = dynamic_cast<const TUIQtTicker*>(ATicker);
  return t ? t->Id() : 0;
}

bool QtTickerTimerActive(const IUITicker* ATicker) {
  auto t = dynamic_cast<const TUIQtTicker*>(ATicker);
  return t && t->Id() && gHost && gHost->TimerActive(t->Id());
}

int QtRunningTickerCount() { return gHost ? gHost->RunningCount() : 0; }
