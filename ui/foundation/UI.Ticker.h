#pragma once
// Periodic callbacks on the main thread. Every timed behaviour of the
// framework runs on a ticker made by CreateTicker; the platform binding
// registers the factory when the program starts.
#include <functional>
#include <memory>

class IUITicker;
using TUITickEvent = std::function<void(IUITicker* ASender)>;

class IUITicker {
 public:
  virtual ~IUITicker() = default;
  virtual bool Enabled() const = 0;
  virtual int Interval() const = 0;
  virtual void SetEnabled(bool AValue) = 0;
  virtual void SetInterval(int AValue) = 0;
  virtual void SetOnTick(TUITickEvent AHandler) = 0;
};
using IUITickerPtr = std::shared_ptr<IUITicker>;

using TUITickerFactory = std::function<IUITickerPtr()>;

// Stores the factory; returns the one it replaces.
TUITickerFactory RegisterTickerFactory(TUITickerFactory AFactory);

// A new ticker from the registered factory; raises when none is registered.
IUITickerPtr CreateTicker();
