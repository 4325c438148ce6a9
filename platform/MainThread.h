#pragma once

#include <functional>

// Hands work to the thread that owns the application object (the one that
// owns every widget). Both rely on the Qt event loop of that thread running.

// Runs fn later on the main thread, also when called from the main thread.
// An exception escaping fn is caught there and reported as a warning.
void QueueOnMainThread(std::function<void()> fn);

// Runs fn on the main thread and waits for it; on the main thread it runs at
// once. An exception thrown by fn reaches the caller.
void RunOnMainThreadSync(const std::function<void()>& fn);

bool IsMainThread();
