#pragma once

#include <QString>
#include <QStringList>

// Installs the platform bindings (ticker, theme platform, SVG painter, fiscal
// back ends ...) that the programs install at start-up.
void InstallTestBindings();

// A test program's start once its platform is chosen: the application object,
// a fixed locale for numbers, the bindings, a station file of its own, then
// GoogleTest. Answers the program's exit code.
int RunTestProgram(int argc, char** argv);

// A folder under the build tree where tests leave what they render, so a person can look
// (build/test-output/<program>/<sub>; a shard of a test program gets a folder of its own).
QString TestOutputDir(const QString& sub = QString());

// A loopback TCP port that refuses connections for as long as the object
// lives: the socket is bound but never listens, so no other test program
// running at the same time can take the port over.
class TClosedPort {
 public:
  TClosedPort();
  ~TClosedPort();
  TClosedPort(const TClosedPort&) = delete;
  TClosedPort& operator=(const TClosedPort&) = delete;
  int Port() const { return port_; }
  QString Url() const;  // "http://127.0.0.1:<port>"

 private:
  int fd_ = -1;
  int port_ = 0;
};

class TUISelect;
// Types AText into the search of ASelect's list (opened when closed, what was
// typed before taken back) and waits until what it searches for is found;
// answers the texts found, or nothing when the search did not end.
QStringList SearchInSelect(TUISelect* ASelect, const QString& AText);
