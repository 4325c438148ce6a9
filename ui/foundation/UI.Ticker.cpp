/*
 * Keeps the one registered factory that makes tickers and asks it for each new one, raising an
 * exception if none has been registered.
 */
#include "UI.Ticker.h"

#include "Exception.h"

namespace {
TUITickerFactory& Factory() {
  static TUITickerFactory factory;
  return factory;
}
}  // namespace

TUITickerFactory RegisterTickerFactory(TUITickerFactory AFactory) {
  TUITickerFactory previous = std::move(Factory());
  Factory() = std::move(AFactory);
  return previous;
}

IUITickerPtr CreateTicker() {
  if (!Factory()) throw Exception(QStringLiteral("No UI ticker factory registered for the current platform."));
  return Factory()();
}
