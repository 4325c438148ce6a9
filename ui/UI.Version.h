#pragma once
// Placeholder unit until the framework's first units land.
inline constexpr int kUiFrameworkVersion = 1;
