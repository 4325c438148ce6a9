#pragma once
// Tickers on Qt timers of the main thread.
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>

#include "UI.Ticker.h"

// Registers the Qt ticker factory.
void InstallQtTicker();

// Frees the timer host at program end; tickers released later skip unregistering.
void ReleaseQtTickerHost();

// Receives a failure of a tick handler. The first failure of a run of failing
// ticks of one ticker is reported; the ticker keeps running.
using TUITickErrorHandler = std::function<void(IUITicker* ASender, const QString& AMessage)>;
TUITickErrorHandler SetTickErrorHandler(TUITickErrorHandler AHandler);

// Timer id of a Qt ticker (0 until first enabled); for diagnostics and tests.
std::uint64_t QtTickerId(const IUITicker* ATicker);
// Whether a platform timer currently runs for the ticker.
bool QtTickerTimerActive(const IUITicker* ATicker);
// How many tickers have a platform timer running now; 0 once every
// animation, tween and blink has stopped.
int QtRunningTickerCount();
