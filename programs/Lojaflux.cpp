// Start-up of Lojaflux.
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::fprintf(stdout, "Lojaflux: ainda sem telas.\n");
  return 0;
}
