// Shared main of the test programs: Qt's offscreen platform, then the
// programs' common start (TestSupport.h).
#include <QByteArray>

#include "TestSupport.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return RunTestProgram(argc, argv);
}
