// Main of the screen-reader tests: the program runs on a desktop of its own
// with the accessibility bus (AtspiDesktop.h) instead of the offscreen platform.
#include <cstdio>

#include "AtspiDesktop.h"
#include "TestSupport.h"

int main(int argc, char** argv) {
  TAtspiDesktop desktop;
  if (!desktop.Error().isEmpty()) {
    std::fprintf(stderr, "Desktop de teste: %s\n", qPrintable(desktop.Error()));
    return 1;
  }
  return RunTestProgram(argc, argv);
}
