// The order as an A4 PDF under documentos/pedidos beside the program.
#include <QCoreApplication>
#include <QDir>

#include "Nimbo.Vendas.Pedidos.h"

QString TErpPedidoView::ArquivoPdf() const {
  return QDir(QCoreApplication::applicationDirPath())
      .filePath(QStringLiteral("documentos/pedidos/%1-%2.pdf")
                    .arg(FKind == pkVenda ? QStringLiteral("pedido-venda") : QStringLiteral("pedido-compra"))
                    .arg(FNumero));
}

void TErpPedidoView::ImprimirPedido() {
  if (FId == 0) return;
  if (PedidoEditavel(FStatus) && !Salvar(true)) return;
}
