// The order operations: every one runs in one transaction on the connection it
// is given and, where an order changes status, locks the order row and checks
// the status it finds there, so a second station (or a double click) finds the
// order already closed and changes nothing.
#include <climits>
#include <optional>

#include "DocumentNumbers.h"
#include "Erp.Audit.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Nimbo.Vendas.Pedidos.h"

const QString kPedidoDataInvalida = QStringLiteral("Data inválida");

namespace {

// int64_t is long on some platforms and long long on others; the conversion gives the variant the
// same type on both.
QVariant PedidoId(int64_t AValue) { return QVariant::fromValue<qlonglong>(AValue); }
// The variant holds the Money itself, not a double, so no amount is rounded on its way into a
// parameter.
QVariant PedidoMoney(Money AValue) { return QVariant::fromValue(AValue); }

QVariant PedidoUser() { return PedidoId(TErpSession::User.Id); }

// A table name cannot be a query parameter, so it is put into the SQL text; coming from these two
// constants, it carries nothing a user typed. The strings are static, which keeps the returned
// reference valid.
const QString& PedidoItemTabela(TPedidoKind AKind) {
  static const QString venda = QStringLiteral("pedido_venda_item"), compra = QStringLiteral("pedido_compra_item");
  return AKind == pkVenda ? venda : compra;
}

// The stored order's version: a digest of its header and lines, as the
// registration forms keep one, so that a copy opened before another station
// saved never overwrites that save. Over the row "p" of the order's table.
QString PedidoVersaoSql(TPedidoKind AKind) {
  // The text of the whole row goes in, so a new status or a changed note id gives another version
  // just as an edited line does. Sorting by id makes the digest repeatable, and the coalesce
  // matters for an order without lines: joining null to the header would make the whole digest
  // null.
  return QStringLiteral("md5(p::text || coalesce((select string_agg(i::text, '|' order by i.id) from %1 i "
                        "where i.pedido_id = p.id), ''))")
      .arg(PedidoItemTabela(AKind));
}

const QString kPedidoAlteradoOutro =
    QStringLiteral("Este registro foi alterado por outro usuário. Reabra para ver a versão atual.");

// One stock movement per line of the order whose product controls stock,
// in one statement; receiving records the line's cost. With ASemDevolvido a
// line moves only what the exchanges page has not already brought back.
void PedidoMoverEstoque(PgConnection& AConn, TPedidoKind AKind, int64_t AId, const QString& ATipo,
                        const QString& AOrigem, bool ACusto, bool ASemDevolvido = false) {
  // A line of 5 with 2 already returned moves 3; one returned in full comes to 0 and is dropped by
  // the q > 0 test below. The returns are matched by line id, while the rows written here carry
  // the order id in origem_id.
  const QString qtd = ASemDevolvido ? QStringLiteral("i.quantidade - coalesce((select sum(m.quantidade) from estoque_mov m "
                                                     "where m.origem = 'devolucao-pedido' and m.origem_id = i.id), 0)")
                                    : QStringLiteral("i.quantidade");
  // The %1 to %3 markers are filled with SQL fragments made in this file, while the values travel
  // as parameters in the order :t, :o, :u, :id. A user id of 0 is stored as null.
  AConn.Exec(QStringLiteral("insert into estoque_mov (produto_id, grade_id, tipo, origem, origem_id, quantidade, "
                            "custo_unit, usuario_id) select produto_id, grade_id, :t, :o, pedido_id, q, c, nullif(:u, 0) "
                            "from (select i.id, i.produto_id, i.grade_id, i.pedido_id, %3 as q, %1 as c from %2 i "
                            "join produto p on p.id = i.produto_id where i.pedido_id = :id and p.controla_estoque) x "
                            "where q > 0 order by id")
                 .arg(ACusto ? QStringLiteral("i.custo_unit") : QStringLiteral("null::numeric"),
                      PedidoItemTabela(AKind), qtd),
             {ATipo, AOrigem, PedidoUser(), PedidoId(AId)});
}

// The stored order as the status checks need it; with ALock the row stays
// locked until the caller's transaction ends.
TPedidoResumo PedidoLer(PgConnection& AConn, TPedidoKind AKind, int64_t AId, bool ALock) {
  // Both queries deliver the same column names, so the reading below serves both kinds. A purchase
  // order has no note and is not paid at sight here, hence the fixed 0 and false. For a sale,
  // cash, pix and debit count as paid at sight, which later makes GerarTitulos write one title
  // already settled.
  QString sql = AKind == pkVenda
                    ? QStringLiteral(
                          "select p.numero, p.status, p.total, p.parcelas, coalesce(p.cliente_id, 0) as pessoa, "
                          "coalesce(p.documento_fiscal_id, 0) as doc, exists (select 1 from forma_pagamento f "
                          "where f.id = p.forma_pagamento_id and f.tipo in ('dinheiro', 'pix', 'debito')) as avista "
                          "from pedido_venda p where p.id = :id")
                    : QStringLiteral(
                          "select p.numero, p.status, p.total, p.parcelas, coalesce(p.fornecedor_id, 0) as pessoa, "
                          "0 as doc, false as avista from pedido_compra p where p.id = :id");
  // A second transaction that asks for the same row waits here and, at PostgreSQL's default
  // isolation, then reads the status the first one left. "of p" names the order's row as the one
  // to lock.
  if (ALock) sql += QStringLiteral(" for update of p");
  auto ds = AConn.Open(sql, {PedidoId(AId)});
  if (ds->Eof()) throw EPedido(QStringLiteral("Pedido não encontrado"));
  TPedidoResumo r;
  r.Numero = ds->FieldByName(QStringLiteral("numero")).AsInteger();
  r.Status = ds->FieldByName(QStringLiteral("status")).AsString();
  r.Total = ds->FieldByName(QStringLiteral("total")).AsMoney();
  // A stored 0 counts as one instalment, as GerarTitulos refuses anything below 1.
  r.Parcelas = std::max(1, ds->FieldByName(QStringLiteral("parcelas")).AsInteger());
  r.PessoaId = ds->FieldByName(QStringLiteral("pessoa")).AsLargeInt();
  r.DocId = ds->FieldByName(QStringLiteral("doc")).AsLargeInt();
  r.PagoAVista = ds->FieldByName(QStringLiteral("avista")).AsBoolean();
  return r;
}

// The attribute tells the compiler that control does not come back, so callers go on after their
// test without a return of their own.
[[noreturn]] void PedidoNaoAberto(TPedidoKind AKind, const TPedidoResumo& AResumo) {
  throw EPedido(QStringLiteral("%1 não está mais aberto (situação: %2). Nada foi alterado.")
                    .arg(PedidoTitulo(AKind, AResumo.Status, AResumo.Numero), PedidoStatusTexto(AResumo.Status)));
}

// Needs no database and runs before SalvarPedido opens its transaction; it stops at the first rule
// broken. The status tested at the end is the one in the caller's record, so the stored status is
// tested again under the row lock.
void PedidoValidar(const TPedido& APedido) {
  const bool venda = APedido.Kind == pkVenda;
  if (!venda && APedido.PessoaId <= 0) throw EPedido(QStringLiteral("Escolha o fornecedor"));
  if (APedido.Itens.empty()) throw EPedido(QStringLiteral("Inclua pelo menos um item"));
  if (!APedido.Data.isValid()) throw EPedido(kPedidoDataInvalida);
  // A total of exactly zero is accepted: items of 100 with freight of 10 allow a discount of 110,
  // while 111 is refused.
  if (APedido.Total() < Money()) throw EPedido(QStringLiteral("O desconto passa do valor do pedido"));
  // The editor never hands these over; records built by other units might.
  if (APedido.Parcelas < 1 || APedido.Parcelas > kPedidoMaxParcelas)
    throw EPedido(QStringLiteral("Parcelas: de 1 a %1").arg(kPedidoMaxParcelas));
  if (APedido.Frete < Money() || (venda && APedido.Desconto < Money()))
    throw EPedido(QStringLiteral("Frete e desconto não podem ser negativos"));
  // Items are numbered from 1 in the messages, so index 0 is reported as item 1.
  for (size_t i = 0; i < APedido.Itens.size(); ++i) {
    const TPedidoItem& it = APedido.Itens[i];
    if (it.ProdutoId <= 0) throw EPedido(QStringLiteral("Item %1 sem produto").arg(i + 1));
    if (it.Quantidade <= Money()) throw EPedido(QStringLiteral("Informe a quantidade do item %1").arg(i + 1));
    if (it.Preco < Money() || it.Desconto < Money())
      throw EPedido(QStringLiteral("Preço ou desconto negativo no item %1").arg(i + 1));
  }
  const QString& s = APedido.Status;
  // A quote is a state of sales orders alone; a purchase order can be saved just while it is
  // "aberto".
  if (s != QLatin1String("aberto") && !(venda && s == QLatin1String("orcamento")))
    throw EPedido(QStringLiteral("%1 não pode mais ser alterado.").arg(PedidoTitulo(APedido.Kind, s, APedido.Numero)));
}

// The discount a stored sales order gives (its own and its lines') and what
// it is given on (the lines before their discounts).
struct TPedidoDesconto {
  Money Desconto, Bruto;
};

// The stored subtotal is already net of the line discounts, so adding them back gives the gross.
// Lines of 100 and 50 with 10 off the first store a subtotal of 140; with a further 5 off the
// order the result is a discount of 15 on a gross of 150. An order that does not exist gives zero
// for both.
TPedidoDesconto PedidoDescontoGravado(PgConnection& AConn, int64_t AId) {
  auto ds = AConn.Open(QStringLiteral("select p.desconto + d.itens, p.subtotal + d.itens from pedido_venda p, "
                                      "lateral (select coalesce(sum(i.desconto), 0) as itens from pedido_venda_item i "
                                      "where i.pedido_id = p.id) d where p.id = :id"),
                       {PedidoId(AId)});
  if (ds->Eof()) return {};
  return {ds->Fields(0).AsMoney(), ds->Fields(1).AsMoney()};
}

// Whoever answers for a discount above the limit: the user when a manager or
// an administrator, else the manager who authorised it (0: nobody).
int64_t PedidoQuemAutoriza(int64_t ASupervisorId) {
  return TErpSession::User.IsGerente() ? TErpSession::User.Id : ASupervisorId;
}

// The lines are replaced as a whole, so they get new ids on each save and the order's version
// changes even when nothing was edited. Returns refer to line ids, so this must not run on an
// order that has been invoiced; SalvarPedido keeps to that by accepting editable orders alone.
void PedidoGravarItens(PgConnection& AConn, const TPedido& APedido, int64_t AId) {
  const bool venda = APedido.Kind == pkVenda;
  AConn.Exec(QStringLiteral("delete from %1 where pedido_id = :id").arg(PedidoItemTabela(APedido.Kind)), {PedidoId(AId)});
  if (APedido.Itens.empty()) return;
  // All lines in one statement: the names are made here, the values are parameters.
  QString sql = venda ? QStringLiteral("insert into pedido_venda_item (pedido_id, produto_id, grade_id, descricao, "
                                       "quantidade, preco_unit, desconto, total) values ")
                      : QStringLiteral("insert into pedido_compra_item (pedido_id, produto_id, grade_id, descricao, "
                                       "quantidade, custo_unit, total) values ");
  QVariantList v;
  for (size_t i = 0; i < APedido.Itens.size(); ++i) {
    const TPedidoItem& it = APedido.Itens[i];
    const QString n = QString::number(i);
    if (i > 0) sql += QStringLiteral(", ");
    // The index makes the names unique across the statement: the second line of a sale reads (:p1,
    // :prod1, nullif(:g1, 0), :d1, :q1, :pr1, :ds1, :t1). The values appended below have to keep
    // exactly this order, and a grade id of 0 is stored as null.
    sql += QStringLiteral("(:p%1, :prod%1, nullif(:g%1, 0), :d%1, :q%1, :pr%1, ").arg(n) +
           (venda ? QStringLiteral(":ds%1, :t%1)").arg(n) : QStringLiteral(":t%1)").arg(n));
    v << PedidoId(AId) << PedidoId(it.ProdutoId) << PedidoId(it.GradeId) << it.Descricao << PedidoMoney(it.Quantidade)
      << PedidoMoney(it.Preco);
    // The purchase insert has no discount column, so a value here would shift all the following
    // ones by one place.
    if (venda) v << PedidoMoney(it.Desconto);
    v << PedidoMoney(it.Total());
  }
  AConn.Exec(sql, v);
}

// What the cancel does with the order's return vouchers once none is found spent.
enum class TValesAcao {
  Reter,     // held: the store's rules refuse to spend them while the note is cancelled
  Cancelar,  // cancelled with the order
};

// The vouchers the exchanges page issued for this order's returns, locked
// until the caller's transaction ends, so a till spending one at this moment
// either finishes first (and is seen here) or finds it held or cancelled. One
// already spent, in whole or in part, stops the cancel: its pieces came back
// once and the customer took goods for them, so the order's titles must stay.
// ANotaAgora: this cancel has just cancelled the order's note, so a voucher
// found spent now was spent while the authority answered (a till pushing a
// sale it made offline), and the message says what did change.
QStringList PedidoAcertarVales(PgConnection& AConn, const TPedidoResumo& AResumo, int64_t AId, TValesAcao AAcao,
                               bool ANotaAgora = false) {
  // This loop changes nothing: it collects codes and ids and throws at the first voucher found
  // spent. The updates start once all of them have passed. The "gasto" column is true on any of
  // three signs: the status, a balance below the value, or a recorded use.
  auto ds = AConn.Open(QStringLiteral("select v.id, v.codigo, v.valor, v.saldo, v.status = 'usado' or v.saldo < v.valor "
                                      "or exists (select 1 from vale_uso u where u.vale_id = v.id) as gasto "
                                      "from vale_troca v where v.pedido_venda_id = :id and v.status <> 'cancelado' "
                                      "order by v.id for update of v"),
                       {PedidoId(AId)});
  QStringList codigos;
  QVariantList ids;
  for (; !ds->Eof(); ds->Next()) {
    const Money valor = ds->Fields(2).AsMoney(), saldo = ds->Fields(3).AsMoney();
    if (ds->Fields(4).AsBoolean()) {
      const QString titulo = PedidoTitulo(pkVenda, AResumo.Status, AResumo.Numero), codigo = ds->Fields(1).AsString();
      // The wording depends on whether the order's note is already cancelled, so its stored state
      // is read here. A number of 0 means no cancelled note was found, and then the message may
      // say that nothing was changed.
      const auto nota = AConn.Open(QStringLiteral("select coalesce(numero, 0) from documento_fiscal "
                                                  "where id = :id and status = 'cancelada'"),
                                   {PedidoId(AResumo.DocId)});
      const int cancelada = nota->Eof() ? 0 : nota->Fields(0).AsInteger();
      const QString emitir = QStringLiteral("emita uma nova NF-e para ele (“Emitir NF-e”).");
      if (ANotaAgora)
        throw EPedido(QStringLiteral("A NF-e nº %1 de %2 foi cancelada, mas o pedido continua %3: o vale-troca %4 de "
                                     "uma devolução dele foi usado em %5 de %6 enquanto a nota era cancelada. O estoque "
                                     "e as parcelas ficaram como estavam; %7")
                          .arg(cancelada)
                          .arg(titulo, PedidoStatusTexto(AResumo.Status).toLower(), codigo, FormatMoney(valor - saldo),
                               FormatMoney(valor), emitir));
      // The amount spent is the value less the balance: a voucher of 50 with 20 left is reported
      // as 30 used of 50.
      const QString gasto = QStringLiteral("%1 não pode ser cancelado: o vale-troca %2 de uma devolução dele já foi usado "
                                           "em %3 de %4 (saldo %5).")
                                .arg(titulo, codigo, FormatMoney(valor - saldo), FormatMoney(valor), FormatMoney(saldo));
      if (cancelada > 0)
        throw EPedido(QStringLiteral("%1 A NF-e nº %2 dele já está cancelada: %3").arg(gasto).arg(cancelada).arg(emitir));
      throw EPedido(gasto + QStringLiteral(" Nada foi alterado."));
    }
    codigos << ds->Fields(1).AsString();
    ids << PedidoId(ds->Fields(0).AsLargeInt());
  }
  // A hold notes the order's number and the time and leaves status and balance alone, so it can be
  // lifted again. A cancel empties the balance and clears the hold in the same statement. The two
  // statements take different parameters, one and two, which is why the lists are chosen by the
  // same test.
  for (const QVariant& v : ids)
    AConn.Exec(AAcao == TValesAcao::Cancelar
                   ? QStringLiteral("update vale_troca set status = 'cancelado', saldo = 0, retido_pedido = null, "
                                    "retido_em = null where id = :id")
                   : QStringLiteral("update vale_troca set retido_pedido = :n, retido_em = now() where id = :id"),
               AAcao == TValesAcao::Cancelar ? QVariantList{v} : QVariantList{AResumo.Numero, v});
  return codigos;
}

// The holds of an order's vouchers lifted, when its cancel stops. Best effort:
// a hold left behind lapses on its own.
void PedidoSoltarVales(PgConnection& AConn, int64_t AId) {
  // Runs while CancelarPedidoGravado is handling another exception. An error leaving this method
  // would take the place of the one that explains why the cancel stopped, so it ends here. It
  // needs a transaction of its own because the holds were committed earlier.
  try {
    RunInTransaction(AConn, [&] {
      AConn.Exec(QStringLiteral("update vale_troca set retido_pedido = null, retido_em = null "
                                "where pedido_venda_id = :id and retido_em is not null"),
                 {PedidoId(AId)});
    });
  } catch (const std::exception&) {
  }
}

// The order's note as the cancel needs it.
struct TPedidoNota {
  int Numero = 0;
  QString Status;  // empty: no note
  bool Enviada = false;  // signed and sent, the authority's answer not known
};

// The order's note (ADocId), or else one of its notes that was signed and
// sent without an answer yet: that one may be authorised at the authority.
TPedidoNota PedidoNota(PgConnection& AConn, int64_t AId, int64_t ADocId) {
  // The first query follows the id the order carries and computes whether key and XML are stored.
  // The second runs when the order has no such id, picks the newest pending note made for it and
  // can return a fixed true, since its filter already asks for both. With neither found the result
  // has an empty status, which the callers read as no note.
  TPedidoNota n;
  auto ds = ADocId > 0 ? AConn.Open(QStringLiteral("select coalesce(numero, 0), status, chave is not null and xml is not null "
                                                   "from documento_fiscal where id = :id"),
                                    {PedidoId(ADocId)})
                       : AConn.Open(QStringLiteral("select coalesce(numero, 0), status, true from documento_fiscal "
                                                   "where origem = 'pedido_venda' and origem_id = :id and status = 'pendente' "
                                                   "and chave is not null and xml is not null order by id desc limit 1"),
                                    {PedidoId(AId)});
  if (ds->Eof()) return n;
  n.Numero = ds->Fields(0).AsInteger();
  n.Status = ds->Fields(1).AsString();
  n.Enviada = n.Status == QLatin1String("pendente") && ds->Fields(2).AsBoolean();
  return n;
}

// A simulated note counts like an authorised one, so it too has to be cancelled before its order
// can be.
bool PedidoNotaValida(const QString& AStatus) {
  return AStatus == QLatin1String("autorizada") || AStatus == QLatin1String("simulada");
}

const QString kPedidoJustificativa = QStringLiteral("Cancelamento do pedido de venda a pedido do cliente");

// The sales order's note is cancelled before anything of the order moves;
// raises EPedido, with the reason, when it is not cancelled. True when it
// cancelled one now.
bool PedidoCancelarNotaAntes(PgConnection& AConn, TPedidoKind AKind, int64_t AId, const TPedidoResumo& AResumo) {
  // Three outcomes: an unanswered note stops the cancel, an order with no valid note passes with
  // false, and a valid one goes to the issuer. The text kept in "fica" closes each of the error
  // messages and is true because nothing of the order has been changed yet.
  const TPedidoNota nota = PedidoNota(AConn, AId, AResumo.DocId);
  const QString titulo = PedidoTitulo(AKind, AResumo.Status, AResumo.Numero);
  const QString fica = QStringLiteral("O pedido continua %1; nada foi alterado.").arg(PedidoStatusTexto(AResumo.Status).toLower());
  if (nota.Enviada)
    throw EPedido(QStringLiteral("A NF-e nº %1 de %2 foi enviada e a SEFAZ ainda não respondeu: use “Emitir NF-e” "
                                 "para consultá-la antes de cancelar. %3")
                      .arg(nota.Numero)
                      .arg(titulo, fica));
  // Beyond this test DocId is above zero: without an id PedidoNota finds pending notes alone, and
  // those are not valid ones. Cancelar below therefore gets a real document.
  if (!PedidoNotaValida(nota.Status)) return false;
  TErpFiscalResult r;
  try {
    // A thrown error is turned into a failed result, so a refusal and an exception reach the user
    // through the same message below.
    r = NewFiscal(AConn)->Cancelar(AResumo.DocId, kPedidoJustificativa);
  } catch (const std::exception& e) {
    r.Ok = false;
    r.Mensagem = UserErrorText(e);
  }
  // The issuer's answer is not enough by itself: the stored note is read again and has to say
  // "cancelada" before the order may move.
  if (r.Ok && PedidoNota(AConn, AId, AResumo.DocId).Status == QLatin1String("cancelada")) return true;
  // The message below adds its own full stop after the reason, so trailing ones are cut: "Prazo
  // excedido..." becomes "Prazo excedido". A reason left empty gets a general sentence.
  QString motivo = r.Mensagem.trimmed();
  while (motivo.endsWith(u'.')) motivo.chop(1);
  if (motivo.isEmpty()) motivo = QStringLiteral("o emissor não confirmou o cancelamento");
  throw EPedido(QStringLiteral("A NF-e nº %1 de %2 não foi cancelada: %3. %4").arg(nota.Numero).arg(titulo, motivo, fica));
}

}  // namespace

// ---- the record ---------------------------------------------------------------------

Money TPedidoItem::Total() const {
  // The exact product has eight decimals; one rounding straight to cents.
  const __int128 product = __int128(Quantidade.Raw()) * Preco.Raw();
  // The divisor takes the eight decimals down to two. A quantity of 1.5 at 2.35 is 15000 x 23500 =
  // 352500000, and divided by 1000000 that is 352.5 cents; half-even gives 352, so 3.52. The
  // product is held in 128 bits because two 64-bit values multiplied can overflow 64.
  const int64_t cents = Money::DivRound(product, __int128(Money::kScale) * Money::kScale / 100,
                                        Money::Rounding::HalfEven);
  // The line's discount comes off after the rounding, so it is given to the customer in full and
  // does not influence how the price is rounded.
  return Money::FromScaled(cents, 2) - Desconto;
}

Money TPedido::Subtotal() const {
  Money s;
  for (const TPedidoItem& it : Itens) s += it.Total();
  return s;
}

// Freight is added for both kinds, while the order's own discount counts for sales alone, as in
// DescontoTotal.
Money TPedido::Total() const { return Subtotal() + Frete - (Kind == pkVenda ? Desconto : Money()); }

Money TPedido::DescontoTotal() const {
  Money d = Kind == pkVenda ? Desconto : Money();
  for (const TPedidoItem& it : Itens) d += it.Desconto;
  return d;
}

// On a gross of 100.00 a discount of 5.00 compares 500 with 500 and passes; 5.01 compares 501 with
// 500 and is above the limit. Multiplying both sides avoids a division and its rounding. A
// discount on a gross of zero is above the limit, and no discount at all is not.
bool PedidoDescontoAcimaDoLimite(Money ADesconto, Money ABruto) {
  // desconto x 100 > bruto x 5, exactly, as the till compares.
  return ADesconto > Money() && __int128(ADesconto.Raw()) * 100 > __int128(ABruto.Raw()) * kPedidoDescontoLivre;
}

const QString kPedidoDescontoGerente =
    QStringLiteral("Desconto acima de 5% do subtotal: precisa da senha de um gerente ou administrador.");

// Tells beforehand whether SalvarPedido would demand a manager, without writing anything.
// SalvarPedido decides again inside its transaction, so this answer is for asking the user and
// does not replace that check.
bool PedidoSalvarPedeGerente(PgConnection& AConn, const TPedido& APedido) {
  if (APedido.Kind != pkVenda || TErpSession::User.IsGerente()) return false;
  const Money desconto = APedido.DescontoTotal();
  // The subtotal is net of line discounts, so the gross is the subtotal plus the total discount
  // less the order's own part. A subtotal of 140 with 10 off a line and 5 off the order gives 140
  // + 15 - 5 = 150.
  if (!PedidoDescontoAcimaDoLimite(desconto, APedido.Subtotal() + desconto - APedido.Desconto)) return false;
  // Once authorised, the same discount saved again asks no one.
  return APedido.Id == 0 || PedidoDescontoGravado(AConn, APedido.Id).Desconto != desconto;
}

// Works on the stored order, not on what an editor shows. Unlike a save, invoicing asks again for
// a discount that was authorised before, because it does not compare with an earlier value.
bool PedidoFaturarPedeGerente(PgConnection& AConn, int64_t AId) {
  if (TErpSession::User.IsGerente()) return false;
  const TPedidoDesconto d = PedidoDescontoGravado(AConn, AId);
  return PedidoDescontoAcimaDoLimite(d.Desconto, d.Bruto);
}

// The name is used in SQL text and also as the origem of the order's titles: CancelarPedidoGravado
// finds them by it, so it has to equal the literals passed to GerarTitulos.
QString PedidoTabela(TPedidoKind AKind) {
  return AKind == pkVenda ? QStringLiteral("pedido_venda") : QStringLiteral("pedido_compra");
}

// A status not listed here is shown as it is stored.
QString PedidoStatusTexto(const QString& AStatus) {
  if (AStatus == QLatin1String("orcamento")) return QStringLiteral("Orçamento");
  if (AStatus == QLatin1String("aberto")) return QStringLiteral("Aberto");
  if (AStatus == QLatin1String("faturado")) return QStringLiteral("Faturado");
  if (AStatus == QLatin1String("recebido")) return QStringLiteral("Recebido");
  if (AStatus == QLatin1String("cancelado")) return QStringLiteral("Cancelado");
  return AStatus;
}

// Takes no account of the kind, so it accepts "orcamento" for a purchase too; SalvarPedido adds
// the stricter test for purchases itself.
bool PedidoEditavel(const QString& AStatus) {
  return AStatus == QLatin1String("orcamento") || AStatus == QLatin1String("aberto");
}

QString PedidoTitulo(TPedidoKind AKind, const QString& AStatus, int ANumero) {
  const QString nome = AStatus == QLatin1String("orcamento") ? QStringLiteral("Orçamento")
                       : AKind == pkVenda                    ? QStringLiteral("Pedido de venda")
                                                             : QStringLiteral("Pedido de compra");
  return QStringLiteral("%1 nº %2").arg(nome).arg(ANumero);
}

// ---- save and load ----------------------------------------------------------------------

void SalvarPedido(PgConnection& AConn, TPedido& APedido, int64_t ASupervisorId) {
  // Everything that can be refused from the record alone is refused before the database is
  // touched. ASupervisorId is the manager who authorised the discount, with 0 for none, and it
  // matters just when the user is not a manager.
  PedidoValidar(APedido);
  const bool venda = APedido.Kind == pkVenda;
  // An invalid date becomes a null variant that still has the date type, so the column is stored
  // as null.
  const QVariant prazo = APedido.Prazo.isValid() ? QVariant(APedido.Prazo) : QVariant(QMetaType::fromType<QDate>());
  int64_t id = APedido.Id;
  int numero = 0;
  // The header statement gives back the id and the number the database gave;
  // an update of an order no longer editable gives back nothing.
  QString sql;
  QVariantList v;
  if (venda) {
    // One list serves both the insert and the update, so the placeholders of the two statements
    // have to stay in the same order. A customer, seller or payment form of 0 is stored as null by
    // the nullif around it.
    v = {PedidoId(APedido.PessoaId), PedidoId(APedido.VendedorId), APedido.Data, prazo, PedidoMoney(APedido.Subtotal()),
         PedidoMoney(APedido.Desconto), PedidoMoney(APedido.Frete), PedidoMoney(APedido.Total()),
         PedidoId(APedido.FormaId), APedido.Parcelas, APedido.Observacao};
    sql = id == 0 ? QStringLiteral("insert into pedido_venda (cliente_id, vendedor_id, data, validade, subtotal, "
                                   "desconto, frete, total, forma_pagamento_id, parcelas, observacao, status) values "
                                   "(nullif(:c, 0), nullif(:v, 0), :d, :val, :s, :ds, :f, :t, nullif(:fp, 0), :n, :o, "
                                   ":st) returning id, numero")
                  : QStringLiteral("update pedido_venda set cliente_id = nullif(:c, 0), vendedor_id = nullif(:v, 0), "
                                   "data = :d, validade = :val, subtotal = :s, desconto = :ds, frete = :f, total = :t, "
                                   "forma_pagamento_id = nullif(:fp, 0), parcelas = :n, observacao = :o where id = :id "
                                   "and status in ('orcamento', 'aberto') returning id, numero");
  } else {
    v = {PedidoId(APedido.PessoaId), APedido.Data, prazo, PedidoMoney(APedido.Subtotal()), PedidoMoney(APedido.Frete),
         PedidoMoney(APedido.Total()), APedido.Parcelas, APedido.Observacao};
    sql = id == 0 ? QStringLiteral("insert into pedido_compra (fornecedor_id, data, previsao, subtotal, frete, total, "
                                   "parcelas, observacao, status) values (:f, :d, :p, :s, :fr, :t, :n, :o, :st) "
                                   "returning id, numero")
                  : QStringLiteral("update pedido_compra set fornecedor_id = :f, data = :d, previsao = :p, "
                                   "subtotal = :s, frete = :fr, total = :t, parcelas = :n, observacao = :o "
                                   "where id = :id and status = 'aberto' returning id, numero");
  }
  // The last placeholder differs: the insert ends with the status, the update with the id in its
  // where clause. An update thus leaves the stored status as it is.
  v << (id == 0 ? QVariant(APedido.Status) : PedidoId(id));
  QString versao;
  RunInTransaction(AConn, [&] {
    // A discount above the limit, new or changed, answers to a manager.
    const bool autorizar = venda && PedidoDescontoAcimaDoLimite(APedido.DescontoTotal(),
                                                                APedido.Subtotal() + APedido.DescontoTotal() - APedido.Desconto);
    Money antes;
    if (id != 0) {
      // The stored order locked, still editable and still the one the editor loaded.
      const TPedidoResumo atual = PedidoLer(AConn, APedido.Kind, id, true);
      // The second half is needed because PedidoEditavel also accepts "orcamento", which the
      // purchase update further down would not match.
      if (!PedidoEditavel(atual.Status) || (!venda && atual.Status != QLatin1String("aberto")))
        PedidoNaoAberto(APedido.Kind, atual);
      // Compared after the row has been locked, so another save cannot slip in between this test
      // and the update. An editor holding a copy from before someone else's save stops here.
      if (PedidoVersao(AConn, APedido.Kind, id) != APedido.Versao) throw EPedido(kPedidoAlteradoOutro);
      if (venda) antes = PedidoDescontoGravado(AConn, id).Desconto;
    }
    // If 12.00 was authorised and saved, saving 12.00 again asks no one and writes no audit entry.
    // A change to 13.00 does both, and so does a lower amount that is still above the limit.
    const bool novoDesconto = autorizar && (id == 0 || antes != APedido.DescontoTotal());
    if (novoDesconto && PedidoQuemAutoriza(ASupervisorId) <= 0) throw EPedido(kPedidoDescontoGerente);
    auto h = AConn.Open(sql, v);
    // The update returns no row when its status condition fails. The order is then read again,
    // without a lock, just to name its present status in the message.
    if (h->Eof()) PedidoNaoAberto(APedido.Kind, PedidoLer(AConn, APedido.Kind, id, false));
    id = h->Fields(0).AsLargeInt();
    numero = h->Fields(1).AsInteger();
    PedidoGravarItens(AConn, APedido, id);
    // Read after the new lines are written and inside the transaction, so it describes exactly
    // this save and lets the same editor save again.
    versao = PedidoVersao(AConn, APedido.Kind, id);
    if (novoDesconto)
      Audit(AConn, QStringLiteral("pedido.desconto"),
            QStringLiteral("%1: desconto sobre %2")
                .arg(PedidoTitulo(APedido.Kind, APedido.Status, numero),
                     FormatMoney(APedido.Subtotal() + APedido.DescontoTotal() - APedido.Desconto)),
            APedido.DescontoTotal(), 0, PedidoQuemAutoriza(ASupervisorId));
  });
  // Written once the transaction has succeeded. A save that throws leaves the caller's record with
  // its old id and version, so a failed insert is still a new order at the next try.
  APedido.Id = id;
  APedido.Numero = numero;
  APedido.Versao = versao;
}

QString PedidoVersao(PgConnection& AConn, TPedidoKind AKind, int64_t AId) {
  return VariantToString(AConn.Scalar(
      QStringLiteral("select %1 from %2 p where p.id = :id").arg(PedidoVersaoSql(AKind), PedidoTabela(AKind)),
      {PedidoId(AId)}));
}

TPedido CarregarPedido(PgConnection& AConn, TPedidoKind AKind, int64_t AId) {
  const bool venda = AKind == pkVenda;
  // Both statements use the same aliases, so the reading below works for either kind: a purchase's
  // supplier comes out as pessoa and its expected date as prazo, with 0 for the seller, payment
  // form and note it does not have.
  auto h = AConn.Open(
      venda ? QStringLiteral("select numero, status, coalesce(cliente_id, 0) as pessoa, coalesce(vendedor_id, 0) as "
                             "vendedor, coalesce(forma_pagamento_id, 0) as forma, data, validade as prazo, frete, "
                             "desconto, parcelas, coalesce(observacao, '') as observacao, "
                             "coalesce(documento_fiscal_id, 0) as doc from pedido_venda where id = :id")
            : QStringLiteral("select numero, status, fornecedor_id as pessoa, 0 as vendedor, 0 as forma, data, "
                             "previsao as prazo, frete, desconto, parcelas, coalesce(observacao, '') as observacao, "
                             "0 as doc from pedido_compra where id = :id"),
      {PedidoId(AId)});
  if (h->Eof()) throw EPedido(QStringLiteral("Pedido não encontrado"));
  const auto f = [&h](const char* AName) { return h->FieldByName(QLatin1String(AName)); };
  TPedido p;
  p.Kind = AKind;
  p.Id = AId;
  p.Numero = f("numero").AsInteger();
  p.Status = f("status").AsString();
  p.PessoaId = f("pessoa").AsLargeInt();
  p.VendedorId = f("vendedor").AsLargeInt();
  p.FormaId = f("forma").AsLargeInt();
  p.Data = f("data").AsDate();
  // The reverse of what SalvarPedido does: a null column becomes an invalid date, and that is
  // stored as null again.
  p.Prazo = f("prazo").IsNull() ? QDate() : f("prazo").AsDate();
  p.Frete = f("frete").AsMoney();
  p.Desconto = f("desconto").AsMoney();
  p.Parcelas = f("parcelas").AsInteger();
  p.Observacao = f("observacao").AsString();
  p.DocId = f("doc").AsLargeInt();
  p.Versao = PedidoVersao(AConn, AKind, AId);
  // Fields are read by position, so the purchase query fills the places of price and discount with
  // the cost and a 0. The description is the one saved on the line, while the code comes from the
  // product as it is now. Sorting by line id gives back the order in which the lines were saved.
  auto i = AConn.Open(QStringLiteral("select i.produto_id, coalesce(i.grade_id, 0) as grade_id, p.codigo, i.descricao, "
                                     "i.quantidade, %1 from %2 i join produto p on p.id = i.produto_id "
                                     "where i.pedido_id = :id order by i.id")
                          .arg(venda ? QStringLiteral("i.preco_unit, i.desconto")
                                     : QStringLiteral("i.custo_unit as preco_unit, 0 as desconto"),
                               PedidoItemTabela(AKind)),
                      {PedidoId(AId)});
  for (; !i->Eof(); i->Next()) {
    TPedidoItem it;
    it.ProdutoId = i->Fields(0).AsLargeInt();
    it.GradeId = i->Fields(1).AsLargeInt();
    it.Codigo = i->Fields(2).AsString();
    it.Descricao = i->Fields(3).AsString();
    it.Quantidade = i->Fields(4).AsMoney();
    it.Preco = i->Fields(5).AsMoney();
    it.Desconto = i->Fields(6).AsMoney();
    p.Itens.push_back(it);
  }
  return p;
}

TPedidoResumo ResumoPedido(PgConnection& AConn, TPedidoKind AKind, int64_t AId) {
  // Takes no lock, so the status may change right after the read. The operations that depend on it
  // read the order again under a lock.
  return PedidoLer(AConn, AKind, AId, false);
}

// ---- titles ---------------------------------------------------------------------------

void GerarTitulos(PgConnection& AConn, const QString& ATipo, int64_t APessoaId, Money ATotal, int AParcelas,
                  const QString& ADescricao, bool APagoAVista, const QString& AOrigem, int64_t AOrigemId) {
  // Paid at sight makes one title, due and paid today for the full amount, whatever AParcelas
  // says. The amount goes in twice because the value and the paid value have separate
  // placeholders.
  if (APagoAVista) {
    AConn.Exec(QStringLiteral("insert into titulo (tipo, pessoa_id, origem, origem_id, descricao, parcela, vencimento, "
                              "valor, valor_pago, pago_em, status) values (:t, nullif(:p, 0), :o, :oid, :d, '1/1', "
                              "current_date, :v, :v2, current_date, 'pago')"),
               {ATipo, PedidoId(APessoaId), AOrigem, PedidoId(AOrigemId), ADescricao, PedidoMoney(ATotal),
                PedidoMoney(ATotal)});
    return;
  }
  const int n = AParcelas;
  // Also protects the division below, which would fail with n = 0.
  if (n < 1 || n > kPedidoMaxParcelas) throw EPedido(QStringLiteral("Parcelas: de 1 a %1").arg(kPedidoMaxParcelas));
  // Each instalment rounded half-even to cents; the last takes what is left.
  const Money each = Money::FromScaled(Money::DivRound(ATotal.Raw(), __int128(n) * 100, Money::Rounding::HalfEven), 2);
  QString sql = QStringLiteral("insert into titulo (tipo, pessoa_id, origem, origem_id, descricao, parcela, vencimento, "
                               "valor) values ");
  QVariantList v;
  // 100.00 in 3 gives 33.33, 33.33 and 33.34, due in 30, 60 and 90 days. Since the last one is the
  // total less the others, the instalments add up to the total whichever way the rounding went.
  // The values pushed here follow the order of the placeholders in the line's text.
  for (int i = 1; i <= n; ++i) {
    if (i > 1) sql += QStringLiteral(", ");
    sql += QStringLiteral("(:t%1, nullif(:p%1, 0), :o%1, :oid%1, :d%1, :parc%1, current_date + :dias%1::int, :v%1)")
               .arg(i);
    v << ATipo << PedidoId(APessoaId) << AOrigem << PedidoId(AOrigemId)
      << QStringLiteral("%1 — parcela %2/%3").arg(ADescricao, QString::number(i), QString::number(n)) << QStringLiteral("%1/%2").arg(i).arg(n)
      << 30 * i << PedidoMoney(i < n ? each : ATotal - each.MulInt(n - 1));
  }
  AConn.Exec(sql, v);
}

// ---- status changes ----------------------------------------------------------------------

TPedidoResumo FaturarPedidoVenda(PgConnection& AConn, int64_t AId, const QString& AVersao, int64_t ASupervisorId) {
  TPedidoResumo r;
  // Audit entry, stock, titles and status go through together or not at all. The row lock comes
  // first, so a second attempt waits, then finds "faturado" and stops before it moves stock again.
  RunInTransaction(AConn, [&] {
    r = PedidoLer(AConn, pkVenda, AId, true);
    if (r.Status != QLatin1String("aberto")) PedidoNaoAberto(pkVenda, r);
    // An editor invoices only the order it shows.
    if (!AVersao.isEmpty() && PedidoVersao(AConn, pkVenda, AId) != AVersao) throw EPedido(kPedidoAlteradoOutro);
    // Taken from the stored rows, not from the caller, so the limit is tested on exactly what is
    // being invoiced. A manager is needed here even when the same discount was authorised on
    // saving.
    const TPedidoDesconto d = PedidoDescontoGravado(AConn, AId);
    const bool autorizar = PedidoDescontoAcimaDoLimite(d.Desconto, d.Bruto);
    if (autorizar && PedidoQuemAutoriza(ASupervisorId) <= 0) throw EPedido(kPedidoDescontoGerente);
    Audit(AConn, QStringLiteral("pedido.faturar"), PedidoTitulo(pkVenda, r.Status, r.Numero), r.Total, 0,
          autorizar ? PedidoQuemAutoriza(ASupervisorId) : 0);
    // "S" takes the pieces out of stock; CancelarPedidoGravado brings them back with "E". No cost
    // is recorded for a sale.
    PedidoMoverEstoque(AConn, pkVenda, AId, QStringLiteral("S"), QStringLiteral("venda"), false);
    GerarTitulos(AConn, QStringLiteral("R"), r.PessoaId, r.Total, r.Parcelas,
                 QStringLiteral("Pedido de venda %1").arg(r.Numero), r.PagoAVista, QStringLiteral("pedido_venda"), AId);
    AConn.Exec(QStringLiteral("update pedido_venda set status = 'faturado' where id = :id"), {PedidoId(AId)});
  });
  // The summary was read while the order was still open. It gets the new status after the
  // transaction has succeeded, since a failure would have thrown before this line.
  r.Status = QStringLiteral("faturado");
  return r;
}

TErpFiscalResult EmitirNFePedido(PgConnection& AConn, int64_t AId) {
  TErpFiscalResult r;
  try {
    // The issuer takes an int, and a larger id cut down to that size would name a different order.
    // The exception is caught just below, so the caller gets it as a failed result like an error
    // from the issuer.
    if (AId <= 0 || AId > INT_MAX) throw EPedido(QStringLiteral("Pedido %1 fora da faixa da NF-e").arg(AId));
    r = NewFiscal(AConn)->EmitirNFe(int(AId));
  } catch (const std::exception& e) {
    r.Ok = false;
    r.Mensagem = UserErrorText(e);
  }
  return r;
}

// The steps build on each other: the stock comes in with its cost, the product takes that cost,
// and the sale price is then worked out from it. Returns how many products got a new sale price.
int ReceberPedidoCompra(PgConnection& AConn, int64_t AId) {
  int reprecificados = 0;
  RunInTransaction(AConn, [&] {
    const TPedidoResumo r = PedidoLer(AConn, pkCompra, AId, true);
    if (r.Status != QLatin1String("aberto")) PedidoNaoAberto(pkCompra, r);
    const QVariant id = PedidoId(AId);
    PedidoMoverEstoque(AConn, pkCompra, AId, QStringLiteral("E"), QStringLiteral("compra"), true);
    // A product on several lines takes the cost of its last line.
    AConn.Exec(QStringLiteral("update produto p set preco_custo = c.custo_unit, atualizado_em = now() from "
                              "(select distinct on (produto_id) produto_id, custo_unit from pedido_compra_item "
                              "where pedido_id = :id order by produto_id, id desc) c where p.id = c.produto_id"),
               {id});
    // A cost of 10.00 with a margin of 35 gives 13.50. It has to run after the cost update,
    // because it reads preco_custo from the product. Products without a margin keep their price,
    // and those whose price is already right are filtered out, so the row count is the number of
    // prices that really changed.
    reprecificados = int(AConn.Exec(
        QStringLiteral("update produto p set preco_venda = round(p.preco_custo * (1 + p.margem / 100), 2) "
                       "where p.id in (select produto_id from pedido_compra_item where pedido_id = :id) "
                       "and p.margem > 0 and p.preco_venda <> round(p.preco_custo * (1 + p.margem / 100), 2)"),
        {id}));
    // The false marks a purchase as not yet paid, so its instalments are written as open payables.
    GerarTitulos(AConn, QStringLiteral("P"), r.PessoaId, r.Total, r.Parcelas,
                 QStringLiteral("Pedido de compra %1").arg(r.Numero), false, QStringLiteral("pedido_compra"), AId);
    AConn.Exec(QStringLiteral("update pedido_compra set status = 'recebido', recebido_em = now() where id = :id"), {id});
  });
  return reprecificados;
}

QString VirarPedidoVenda(PgConnection& AConn, int64_t AId) {
  // Testing and changing the status in one statement means that of two stations converting the
  // same quote, one gets a row and the other none. RETURNING sees the row as changed, so the
  // version handed back belongs to the open order and can be passed on to FaturarPedidoVenda. The
  // order's date becomes today's.
  auto ds = AConn.Open(QStringLiteral("update pedido_venda p set status = 'aberto', data = current_date "
                                      "where p.id = :id and p.status = 'orcamento' returning %1")
                           .arg(PedidoVersaoSql(pkVenda)),
                       {PedidoId(AId)});
  // No row means the order is missing or no longer a quote. PedidoLer throws for the first case,
  // and the message below covers the second.
  if (ds->Eof()) {
    const TPedidoResumo r = PedidoLer(AConn, pkVenda, AId, false);
    throw EPedido(QStringLiteral("O pedido nº %1 não é mais um orçamento (situação: %2).")
                      .arg(r.Numero)
                      .arg(PedidoStatusTexto(r.Status)));
  }
  return ds->Fields(0).AsString();
}

TPedidoResumo CancelarPedidoGravado(PgConnection& AConn, TPedidoKind AKind, int64_t AId) {
  // A sale is cancelled in three steps: a short transaction checks the order and holds its
  // vouchers, the issuer cancels the note, and a second transaction closes the order. The note
  // cannot be rolled back with the database, so everything that can refuse the cancel is tested
  // before it and again after it. A purchase has neither note nor vouchers and goes straight to
  // the closing step.
  TPedidoResumo r;
  // A sale's note being issued at another station is waited for, and none
  // is issued while this cancel runs: the order's note lock is held to the end.
  std::optional<TFiscalLock> nota;
  if (AKind == pkVenda) nota.emplace(AConn, QStringLiteral("pedido_venda"), AId);
  // Used in both transactions, because the order's row is unlocked between them and another
  // station may have cancelled it meanwhile.
  const auto naoCancelado = [&](const TPedidoResumo& AAtual) {
    if (AAtual.Status == QLatin1String("cancelado"))
      throw EPedido(QStringLiteral("%1 já está cancelado.").arg(PedidoTitulo(AKind, AAtual.Status, AAtual.Numero)));
  };
  // The order itself, in one transaction, once its note no longer stands.
  const auto fechar = [&] {
    RunInTransaction(AConn, [&] {
      // PedidoLer returns a fresh summary in which this flag is unset, so it is carried across the
      // read. Without that, the voucher message and the caller would not learn that the note has
      // just been cancelled.
      const bool notaAntes = r.NotaCancelada;
      r = PedidoLer(AConn, AKind, AId, true);
      r.NotaCancelada = notaAntes;
      naoCancelado(r);
      const QVariant id = PedidoId(AId);
      if (AKind == pkVenda) {
        // Read again under the order's lock, since the note may have changed since the first step.
        // A note that was sent and not answered blocks the cancel as a valid one does, because it
        // may yet turn out authorised.
        const TPedidoNota n = PedidoNota(AConn, AId, r.DocId);
        if (PedidoNotaValida(n.Status) || n.Enviada)
          throw EPedido(QStringLiteral("A NF-e nº %1 de %2 ainda vale: o pedido não foi cancelado.")
                            .arg(n.Numero)
                            .arg(PedidoTitulo(AKind, r.Status, r.Numero)));
        // The flag picks the message for a voucher spent while the note was being cancelled. In
        // that case the exception undoes this transaction, yet the note stays cancelled.
        r.ValesCancelados = PedidoAcertarVales(AConn, r, AId, TValesAcao::Cancelar, r.NotaCancelada);
      }
      // What came in goes out again and the other way round; what the exchanges
      // page already brought back is not brought back twice.
      if (AKind == pkVenda && r.Status == QLatin1String("faturado"))
        PedidoMoverEstoque(AConn, pkVenda, AId, QStringLiteral("E"), QStringLiteral("devolucao"), false, true);
      // An order never received brought no stock in, so there is nothing to take out; the same
      // goes for a sale that was not invoiced.
      if (AKind == pkCompra && r.Status == QLatin1String("recebido"))
        PedidoMoverEstoque(AConn, pkCompra, AId, QStringLiteral("S"), QStringLiteral("devolucao"), false);
      // Settled titles keep their status, as they record money that did come in.
      AConn.Exec(QStringLiteral("update titulo set status = 'cancelado' where origem = :o and origem_id = :id "
                                "and status = 'aberto'"),
                 {PedidoTabela(AKind), id});
      // What the customer paid goes back to him: a payable to him, so the money is not forgotten.
      if (AKind == pkVenda) {
        // Sums the paid amounts whatever the status of their titles, so the update just above does
        // not affect it. One title with 50 paid and another with 20 paid give one payable of 70 to
        // the customer.
        r.ADevolver = PedidoRecebido(AConn, AId);
        if (r.ADevolver > Money())
          AConn.Exec(QStringLiteral("insert into titulo (tipo, pessoa_id, origem, origem_id, descricao, parcela, "
                                    "vencimento, valor) values ('P', nullif(:p, 0), 'devolucao-pedido', :id, :d, '1/1', "
                                    "current_date, :v)"),
                     {PedidoId(r.PessoaId), id,
                      QStringLiteral("Devolução ao cliente — %1").arg(PedidoTitulo(AKind, r.Status, r.Numero)),
                      PedidoMoney(r.ADevolver)});
      }
      AConn.Exec(QStringLiteral("update %1 set status = 'cancelado' where id = :id").arg(PedidoTabela(AKind)), {id});
      // The amount logged is what goes back to the customer, not the total of the order; for a
      // purchase it is left at its initial value.
      Audit(AConn, QStringLiteral("pedido.cancelar"), PedidoTitulo(AKind, r.Status, r.Numero), r.ADevolver, 0, 0);
    });
  };
  if (AKind != pkVenda) {
    fechar();
    return r;
  }
  // What stops the order is found before its note is cancelled, and its
  // vouchers are held until the order is settled.
  RunInTransaction(AConn, [&] {
    // This transaction ends before the issuer is called, so no row lock lasts while the authority
    // answers. What remains in force is the hold written on the vouchers, together with the
    // order's note lock taken above.
    r = PedidoLer(AConn, pkVenda, AId, true);
    naoCancelado(r);
    PedidoAcertarVales(AConn, r, AId, TValesAcao::Reter);
  });
  try {
    // Assigned just when the call returns; if it throws, the note was not confirmed as cancelled
    // and the closing step is skipped.
    r.NotaCancelada = PedidoCancelarNotaAntes(AConn, AKind, AId, r);
    fechar();
  } catch (...) {
    // A failed closing step rolls back to the vouchers as held, so the holds have to be lifted
    // separately for the customer to spend them. The bare throw then passes on the original
    // exception with its own message.
    PedidoSoltarVales(AConn, AId);
    throw;
  }
  return r;
}

Money PedidoRecebido(PgConnection& AConn, int64_t AId) {
  // Counts what was actually paid, not what was due, and has no filter on status, so cancelled
  // titles with a payment are included. An order without titles gives zero.
  return VariantToMoney(AConn.Scalar(QStringLiteral("select coalesce(sum(valor_pago), 0) from titulo where tipo = 'R' "
                                                    "and origem = 'pedido_venda' and origem_id = :id"),
                                     {PedidoId(AId)}));
}

QString CancelarNotaPedido(PgConnection& AConn, int64_t ADocId) {
  // An empty result means that there was nothing to cancel or that the cancel succeeded; otherwise
  // it is the reason, errors included. The order itself is not touched.
  if (ADocId <= 0) return {};
  try {
    if (!NotaPedidoValida(AConn, ADocId)) return {};
    const TErpFiscalResult r = NewFiscal(AConn)->Cancelar(ADocId, kPedidoJustificativa);
    return r.Ok ? QString() : r.Mensagem;
  } catch (const std::exception& e) {
    return UserErrorText(e);
  }
}

bool NotaPedidoValida(PgConnection& AConn, int64_t ADocId) {
  // PedidoNota uses the order id just when the document id is not positive. The first test rules
  // that out, so the 0 passed for the order has no effect.
  return ADocId > 0 && PedidoNotaValida(PedidoNota(AConn, 0, ADocId).Status);
}

// ---- new purchase orders ---------------------------------------------------------------

int64_t CriarPedidoCompra(int64_t AFornecedorId, const std::vector<TPedidoItem>& AItens, const QString& AChave,
                          const QString& AObservacao, int AParcelas, PgConnection& AConn) {
  if (AFornecedorId <= 0) throw EPedido(QStringLiteral("Escolha o fornecedor"));
  // This record exists for its Subtotal and for PedidoGravarItens, which needs the kind and the
  // lines. The header is inserted here directly, because SalvarPedido does not write the chave_nfe
  // column.
  TPedido p;
  p.Kind = pkCompra;
  p.Itens = AItens;
  // Brings an out-of-range number to the nearest bound instead of refusing it: 0 becomes 1.
  // ReceberPedidoCompra later uses the stored value to split the payables.
  const int parcelas = std::clamp(AParcelas, 1, kPedidoMaxParcelas);
  int64_t id = 0;
  RunInTransaction(AConn, [&] {
    // The subtotal also goes in as the total, since an order made this way has no freight.
    // Delivery is expected in 7 days, and an empty AChave is stored as null.
    id = VariantToInt64(
        AConn.Scalar(QStringLiteral("insert into pedido_compra (fornecedor_id, data, previsao, status, subtotal, total, "
                                    "parcelas, chave_nfe, observacao) values (:f, current_date, current_date + 7, "
                                    "'aberto', :s, :t, :n, nullif(:c, ''), :o) returning id"),
                     {PedidoId(AFornecedorId), PedidoMoney(p.Subtotal()), PedidoMoney(p.Subtotal()), parcelas, AChave,
                      AObservacao}),
        0);
    // In the same transaction as the header, so a failure here leaves no order without its lines.
    PedidoGravarItens(AConn, p, id);
  });
  return id;
}

QString AvisoNcmPedido(PgConnection& AConn, int64_t AId) {
  // The subselect names each product once, even when it stands on several lines of the order.
  std::unique_ptr<PgDataSet> ds = AConn.Open(
      QStringLiteral("select p.descricao from produto p where p.id in (select i.produto_id from pedido_venda_item i "
                     "where i.pedido_id = :id) and %1 order by p.descricao collate \"pt-BR-x-icu\", p.id")
          .arg(NcmAusenteSql(QStringLiteral("p"))),
      {PedidoId(AId)});
  QStringList nomes;
  for (; !ds->Eof(); ds->Next()) nomes << ds->Fields(0).AsString();
  if (nomes.isEmpty()) return {};
  // Takes the last name off before joining the rest, so three products read "A, B e C", two read
  // "A e B" and a single one stands alone.
  QString lista = nomes.takeLast();
  if (!nomes.isEmpty()) lista = nomes.join(QStringLiteral(", ")) + QStringLiteral(" e ") + lista;
  return QStringLiteral("Sem NCM, a nota leva 00000000 para: %1. Informe o NCM no cadastro do produto.").arg(lista);
}

QString PendenciaNFePedido(PgConnection& AConn, int64_t AId) {
  // The left join returns a row for an order without a customer too, with "tem" false. That way a
  // missing customer and a missing order can be told apart below.
  std::unique_ptr<PgDataSet> ds = AConn.Open(
      QStringLiteral("select c.id is not null as tem, coalesce(c.cpf_cnpj, '') as doc, coalesce(c.logradouro, '') as lgr, "
                     "coalesce(c.bairro, '') as bairro, coalesce(c.cidade, '') as cidade, "
                     "coalesce(c.cod_municipio, 0) as cmun, "
                     "(select coalesce(e.cidade, '') from empresa e order by e.id limit 1) as emp_cidade, "
                     "(select coalesce(e.cod_municipio, 0) from empresa e order by e.id limit 1) as emp_cmun "
                     "from pedido_venda pv left join pessoa c on c.id = pv.cliente_id where pv.id = :id"),
      {PedidoId(AId)});
  if (ds->Eof()) return QStringLiteral("o pedido não existe mais");
  const auto f = [&ds](const char* AName) { return ds->FieldByName(QLatin1String(AName)); };
  if (!f("tem").AsBoolean()) return QStringLiteral("o pedido não tem cliente");
  // Punctuation is dropped before counting: 11 digits make a CPF and 14 a CNPJ. Just the length is
  // looked at here, not the check digits.
  const QString doc = OnlyDigits(f("doc").AsString());
  if (doc.size() != 11 && doc.size() != 14) return QStringLiteral("o cliente não tem CPF nem CNPJ");
  // The issuer takes the company's municipality for a customer in the same city.
  const QString cidade = f("cidade").AsString().trimmed();
  // The city is compared without regard to case but with its accents. The test for an empty city
  // matters: with both cities blank, two empty strings would otherwise count as the same place.
  // The company's data is that of the row with the lowest id.
  const bool municipio = f("cmun").AsLargeInt() > 0 ||
                         (f("emp_cmun").AsLargeInt() > 0 && !cidade.isEmpty() &&
                          cidade.compare(f("emp_cidade").AsString().trimmed(), Qt::CaseInsensitive) == 0);
  // All the gaps are gathered so that the user can fill them in one go. A customer with just the
  // district filled in gives "logradouro, cidade e código do município (IBGE)".
  QStringList faltam;
  if (f("lgr").AsString().trimmed().isEmpty()) faltam << QStringLiteral("logradouro");
  if (f("bairro").AsString().trimmed().isEmpty()) faltam << QStringLiteral("bairro");
  if (cidade.isEmpty()) faltam << QStringLiteral("cidade");
  if (!municipio) faltam << QStringLiteral("código do município (IBGE)");
  // An empty text is the sign that nothing stands in the way of the note. The other results are
  // fragments in lower case, fit to follow an introduction by the caller.
  if (faltam.isEmpty()) return QString();
  QString lista = faltam.takeLast();
  if (!faltam.isEmpty()) lista = faltam.join(QStringLiteral(", ")) + QStringLiteral(" e ") + lista;
  return QStringLiteral("falta no endereço do cliente: ") + lista;
}
