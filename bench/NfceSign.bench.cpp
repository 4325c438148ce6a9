// Building and signing one NFC-e of 50 items, as the point of sale does per sale.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>

#include "FiscalTestSupport.h"
#include "NfeDocument.h"
#include "SefazClient.h"
#include "XmlSigner.h"

static void BM_BuildAndSignNfce50(benchmark::State& state) {
  const TestCertificate t = MakeTestCertificate(QDir::tempPath() + QStringLiteral("/lojaflux-bench-cert"), QStringLiteral("12345678000195"));
  const Pkcs12Certificate cert = Pkcs12Certificate::Open(t.PfxBytes(), t.password);
  const nfe::Note base = SampleNote(65, 50);
  for (auto _ : state) {
    nfe::Note n = base;
    n.ide.cNF.clear();
    const QByteArray signedXml = SignEnveloped(nfe::WriteNfe(n), "infNFe", cert);
    NfceQrInput in;
    in.chave = nfe::AccessKey(n);
    in.cscId = QStringLiteral("1");
    in.csc = QStringLiteral("ABCDEF0123456789");
    const QByteArray done = nfe::InsertSupl(signedXml, NfceQrCodeText(QStringLiteral("https://q"), in), QStringLiteral("https://c"));
    benchmark::DoNotOptimize(done.size());
  }
  state.SetLabel("per document");
}
BENCHMARK(BM_BuildAndSignNfce50)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
