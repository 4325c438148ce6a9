// Start-up of LojafluxPdv.
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::fprintf(stdout, "LojafluxPdv: ainda sem telas.\n");
  return 0;
}
