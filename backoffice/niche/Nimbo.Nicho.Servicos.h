#pragma once
// Service orders: equipment or jobs received from a customer, followed from
// "aberta" to "entregue" (or "cancelada"), with the services and parts used,
// the parts out of stock when the work is finished, and the NFS-e of the
// services through the company's fiscal issuer. Main thread only, except the
// operations on a given connection.
#include <QDate>
#include <QString>
#include <cstdint>
#include <vector>

#include "Erp.Fiscal.h"
#include "Exception.h"
#include "Money.h"

class PgConnection;

// A service order that changed at another station meanwhile, or a step its status does not allow.
LOJAFLUX_DECLARE_EXCEPTION(EOrdemServico, Exception);

// ---- status -------------------------------------------------------------------------

// 0 'aberta', 1 'em_andamento', 2 'concluida', 3 'entregue'; -1 for anything else ('cancelada').
int StatusIndice(const QString& AStatus);
// "Aberta", "Em andamento", "Concluída", "Entregue"; "Cancelada" for anything else.
QString StatusTexto(const QString& AStatus);
// The stored value at an index of the flow; empty outside 0..3.
QString StatusValor(int AIndice);
// The advance button's caption while an order has the status at AIndice; empty when it has no next step.
QString StatusAvancar(int AIndice);

// ---- lines and totals ---------------------------------------------------------------

// One line of an order: a service (ServicoId >= 1) or a part.
struct TOsItem {
  int64_t ServicoId = 0;
  int64_t ProdutoId = 0;
  QString Descricao;
  Money Quantidade;
  Money Preco;
};

// Quantity x unit price, halves to the even cent.
Money TotalItemOs(const TOsItem& AItem);

struct TOsTotais {
  Money Servicos;
  Money Pecas;
  Money Total;  // never below zero, whatever the discount
};
TOsTotais CalcularTotaisOs(const std::vector<TOsItem>& AItens, Money ADesconto);

// ---- operations ---------------------------------------------------------------------

// What the editor holds besides the lines.
struct TOsDados {
  int64_t ClienteId = 0;
  int64_t TecnicoId = 0;  // 0: none
  QDate Previsao;         // invalid: none
  QString Equipamento;
  QString Defeito;
  QString Laudo;
  Money Desconto;
};

// Saves the order and replaces its lines, in one transaction; an id below 1
// inserts a new order. A saved order is written only while it still has
// AStatus (the status the editor read), so a station that opened it before
// another one moved it on cannot rewrite it. Returns the order's id.
int64_t GravarOrdemServico(PgConnection& AConn, int64_t AId, const QString& AStatus, const TOsDados& ADados,
                           const std::vector<TOsItem>& AItens);
// Moves the order from AStatus to the next status, in one transaction; on the
// step into 'concluida' every part line leaves stock, once, however many
// stations try at the same moment. Returns the new status.
QString AvancarOrdemServico(PgConnection& AConn, int64_t AId, const QString& AStatus, int64_t AUsuarioId);
// Cancels an 'aberta' or 'em_andamento' order that still has AStatus, with its
// audit row "os.cancelar", on the shared connection. No stock moves.
void CancelarOrdemServico(int64_t AId, const QString& AStatus);
// The NFS-e of the order through the company's issuer on AConn. While another
// station issues for the same order this one is refused, so one order never
// gets two notes.
TErpFiscalResult EmitirNfseOrdemServico(PgConnection& AConn, int64_t AId);
