#include "Erp.Fiscal.h"

#include "Erp.Db.h"
#include "PgConnection.h"

namespace {
TErpFiscalFactory& LocalSlot() {
  static TErpFiscalFactory f;
  return f;
}
TErpFiscalFactory& ApiSlot() {
  static TErpFiscalFactory f;
  return f;
}
}  // namespace

void RegisterLocalFiscal(TErpFiscalFactory factory) { LocalSlot() = std::move(factory); }
void RegisterApiFiscal(TErpFiscalFactory factory) { ApiSlot() = std::move(factory); }

std::shared_ptr<IErpFiscal> NewFiscal(PgConnection& AConn) {
  const QString modo = VariantToString(AConn.Scalar(QStringLiteral("select fiscal_modo from empresa order by id limit 1")));
  if (modo.compare(QLatin1String("api"), Qt::CaseInsensitive) == 0) {
    if (!ApiSlot()) throw EErpFiscal(QStringLiteral("Emissão pela API não está disponível neste programa."));
    return ApiSlot()(AConn);
  }
  if (!LocalSlot()) throw EErpFiscal(QStringLiteral("Emissão local (ACBr) não está disponível neste programa."));
  return LocalSlot()(AConn);
}

QString FiscalOriginTable(const QString& origem) {
  if (origem == u"venda" || origem == u"pedido_venda" || origem == u"ordem_servico") return origem;
  throw EErpFiscal(QStringLiteral("Origem de documento fiscal desconhecida: %1").arg(origem));
}
