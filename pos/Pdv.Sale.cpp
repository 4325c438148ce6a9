/*
 * Runs the sales of one point of sale and its cash register against the database: it turns typed
 * or scanned codes into priced lines, takes the payments, closes the sale, and opens, moves cash
 * in and closes the register. The lines live in FItems and are mirrored in venda_item; adding or
 * cancelling one goes through Reprice, which settles prices and line discounts, and then
 * SaveTotals, which writes the sale's header. Updates of lines and totals touch only a sale still
 * 'aberta', so the row count tells when it was ended elsewhere. LoadCaixa or AbrirCaixa sets
 * FCaixaId, which Movimento and FecharCaixa need and which ties a sale's cash to the register.
 */
#include "Pdv.Sale.h"

#include <QVariant>
#include <algorithm>
#include <chrono>
#include <thread>

#include "DocumentNumbers.h"
#include "Erp.Audit.h"
#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "UI.Locale.h"

namespace {

// int64_t may be a plain long, which QVariant has no constructor of its own for, so the value is
// passed as Qt's own 64-bit type. The Money overload lets the parameter lists below read alike for
// ids and amounts.
QVariant V(int64_t v) { return QVariant::fromValue<qint64>(v); }
QVariant V(Money v) { return QVariant::fromValue(v); }

// Raw units in one cent. Dividing by it while rounding and multiplying back leaves a raw value
// that is a whole number of cents.
constexpr int64_t kCent = Money::kScale / 100;

// a x b rounded half-even to cents, from the exact product.
Money MulCents(Money a, Money b) {
  // The product of two raw values carries kScale twice; dividing by kScale x kCent in one step
  // gives whole cents with a single rounding. The product needs 128 bits because two 64-bit raws
  // can overflow 64. Ties go to the even cent: 0.125 x 1.00 gives 0.12, and 1.5 x 0.05 = 0.075
  // gives 0.08.
  return Money::FromRaw(
      Money::DivRound(static_cast<__int128>(a.Raw()) * b.Raw(), static_cast<__int128>(Money::kScale) * kCent,
                      Money::Rounding::HalfEven) *
      kCent);
}

// a x b / c rounded half-even to cents, from the exact quotient.
Money MulDivCents(Money a, Money b, Money c) {
  // One kScale of the product cancels against the one in c, so only kCent is left in the divisor.
  // c must not be zero; Finalizar has already refused a sale without a positive total. 1.00 x
  // 10.00 / 30.00 gives 0.33.
  return Money::FromRaw(Money::DivRound(static_cast<__int128>(a.Raw()) * b.Raw(),
                                        static_cast<__int128>(c.Raw()) * kCent, Money::Rounding::HalfEven) *
                        kCent);
}

// Decides both whether AddCode asks for a weight and whether AddProduto accepts a fraction, so the
// two must keep using the same test. The unit "kg" in any case is enough, even without the
// product's own flag.
bool IsWeighed(bool pesavel, const QString& unidade) {
  return pesavel || unidade.compare(QLatin1String("KG"), Qt::CaseInsensitive) == 0;
}

bool HasFraction(Money q) { return q.Raw() % Money::kScale != 0; }

// The columns every product look-up gives, for the rows of `p` (product),
// `g` (variant, may be null) and `v` (price in force).
const char* const kProdutoColumns =
    "p.id, coalesce(g.id, 0) as grade_id, coalesce(g.ean, p.ean, '') as ean, "
    "p.descricao || case when g.id is not null and coalesce(g.tamanho, '') <> '' and coalesce(g.cor, '') <> '' "
    "then ' ' || g.tamanho || ' ' || g.cor else '' end as descricao, "
    "p.unidade, coalesce(g.preco_venda, v.preco) as preco, "
    "(g.preco_venda is null and v.em_oferta) as em_oferta, "
    "coalesce(g.preco_venda, p.preco_venda) as preco_normal, p.pesavel, "
    "coalesce(g.estoque, p.estoque) as estoque ";

// Reads the current row of a query built on kProdutoColumns, whose aliases it depends on. GradeId
// 0 means no variant. A variant with a sale price of its own takes that price instead of the one
// in force, and EmOferta is then false.
TPdvProduto ReadPdvProduto(const PgDataSet& q) {
  TPdvProduto p;
  p.Id = q.FieldByName(QStringLiteral("id")).AsLargeInt();
  p.GradeId = q.FieldByName(QStringLiteral("grade_id")).AsLargeInt();
  p.Ean = q.FieldByName(QStringLiteral("ean")).AsString();
  p.Descricao = q.FieldByName(QStringLiteral("descricao")).AsString();
  p.Unidade = q.FieldByName(QStringLiteral("unidade")).AsString();
  p.Preco = q.FieldByName(QStringLiteral("preco")).AsMoney();
  p.EmOferta = q.FieldByName(QStringLiteral("em_oferta")).AsBoolean();
  p.PrecoNormal = q.FieldByName(QStringLiteral("preco_normal")).AsMoney();
  p.Pesavel = q.FieldByName(QStringLiteral("pesavel")).AsBoolean();
  // A stock that is not a number (NaN) is shown as unknown; the product still sells.
  const PgField estoque = q.FieldByName(QStringLiteral("estoque"));
  p.EstoqueValido = !estoque.IsNotANumber();
  if (p.EstoqueValido) p.Estoque = estoque.AsMoney();
  return p;
}

}  // namespace

// Rounded once per line, so sums of lines are whole cents and agree with what is stored: 0.335 x
// 9.90 = 3.3165 counts as 3.32.
Money TPdvItem::Bruto() const { return MulCents(Quantidade, PrecoUnit); }

Money PdvRoundCents(Money value) { return value.Round(2, Money::Rounding::HalfEven); }
Money PdvRoundQty(Money value) { return value.Round(3, Money::Rounding::HalfEven); }

// Every instalment but the last is the rounded quotient, and the last takes the difference, so the
// sum is exactly the value: 100.00 in 3 gives 33.33, 33.33 and 33.34, while 200.00 in 3 gives
// 66.67, 66.67 and 66.66. A count below 1 is taken as one instalment.
std::vector<Money> PdvParcelas(Money valor, int parcelas) {
  const int n = std::max(1, parcelas);
  const Money parcela = Money::FromRaw(
      Money::DivRound(valor.Raw(), static_cast<__int128>(n) * kCent, Money::Rounding::HalfEven) * kCent);
  std::vector<Money> out(size_t(n), parcela);
  out.back() = valor - parcela.MulInt(n - 1);
  return out;
}

// Both limits must be reached. Change of 250 on a total of 50 is to be confirmed; 70 on a total of
// 30 is below 200, and 250 on a total of 300 is below the total, so neither is.
bool PdvTrocoAConfirmar(Money troco, Money total) {
  return troco >= total && troco >= Money::FromInt(200);
}

QString PdvParcelasTexto(Money valor, int parcelas) {
  const std::vector<Money> v = PdvParcelas(valor, parcelas);
  const int n = int(v.size());
  // Only the last instalment can differ, so comparing the two ends is enough; with a single
  // instalment both are the same element. 100.00 in 3 takes the other branch: 2 of 33.33 and 1 of
  // 33.34.
  if (v.back() == v.front()) return QStringLiteral("%1 de %2").arg(n).arg(FormatMoney(v.front()));
  return QStringLiteral("%1 de %2 e 1 de %3").arg(n - 1).arg(FormatMoney(v.front()), FormatMoney(v.back()));
}

// One cursor over the sale's receivables runs on from payment to payment, each store credit
// payment taking as many rows as it has instalments. The payments must therefore come in the order
// Finalizar was given them, with Tipo already filled in. If the rows run out, the remaining lists
// stay short or empty; payments of other types are left as they are.
void PdvPreencherVencimentos(int64_t vendaId, std::vector<TPdvPagamento>& pagamentos) {
  const auto q = DbOpen(QStringLiteral("select parcela, vencimento, valor from titulo "
                                       "where tipo = 'R' and origem = 'venda' and origem_id = :v order by id"),
                        {QVariant::fromValue<qint64>(vendaId)});
  for (TPdvPagamento& p : pagamentos) {
    if (p.Tipo != QLatin1String("crediario")) continue;
    p.Vencimentos.clear();
    for (int i = 0; i < std::max(1, p.Parcelas) && !q->Eof(); ++i, q->Next())
      p.Vencimentos.push_back({q->FieldByName(QStringLiteral("parcela")).AsString(),
                               q->FieldByName(QStringLiteral("vencimento")).AsDate(),
                               q->FieldByName(QStringLiteral("valor")).AsMoney()});
  }
}

TPdvSale::TPdvSale(int pdv) : FPdv(pdv) {}

// ---------------------------------------------------------------------------
// Codes and look-ups

QString TPdvSale::BalancaFormato() {
  // An empty setting counts as "preco", so labels are then read as carrying a price.
  const QString f = DbScalarStr(QStringLiteral("select valor from parametro where chave = 'balanca_formato'"));
  return f.isEmpty() ? QStringLiteral("preco") : f;
}

// Splits "3*7891" into the quantity 3 and the code 7891, then checks whether the code is a scale
// label. It looks nothing up: Balanca only says that the digits have the shape of a label, and
// AddCode decides whether they are one. "3*" leaves an empty code, which AddCode refuses.
TPdvCode TPdvSale::ParseCode(const QString& text, const QString& formato) {
  TPdvCode c;
  QString t = text.trimmed();
  qsizetype sign = -1;
  // Searched from the end, so the last sign separates and the code after it holds none. A sign in
  // the first position has no quantity before it and stays part of the code.
  for (qsizetype i = t.size() - 1; i >= 1; --i) {
    const QChar ch = t.at(i);
    if (ch == u'*' || ch == u'x' || ch == u'X') {
      sign = i;
      break;
    }
  }
  // Only a quantity above zero makes the sign a separator: a code such as
  // "BOX1" is looked up whole instead of ringing up product "1".
  if (sign > 0) {
    const QString before = t.left(sign).trimmed();
    const Money q = ParseMoney(before, Money());
    if (q > Money()) {
      c.Quantidade = q;
      c.HasQuantidade = true;
      t = t.mid(sign + 1).trimmed();
    } else {
      // The two calls differ only in their fallback, so equal answers mean the text was read as a
      // number, here zero or below, and not as words. "0*123" is marked while "BOX1" is not. The
      // code stays whole either way, and AddCode complains about the quantity only when that whole
      // text is no product.
      c.QuantidadeInvalida = ParseMoney(before, Money::FromInt(-1)) == ParseMoney(before, Money::FromInt(-2));
    }
  }
  c.Codigo = t;
  // A label with a wrong check digit was misread or mistyped: its price or
  // weight cannot be trusted, so it is no scale label.
  if (t.size() == 13 && t.at(0) == u'2' && Ean13Ok(t)) {
    c.Balanca = true;
    // After the leading 2 come four digits of product code, one digit that is not read, six digits
    // of value and the check digit. In 2012300012506 the code is 123 and the value 001250, which
    // is 1.250 as a weight or 12.50 as a price.
    c.BalancaCodigo = t.mid(1, 4).toInt();
    const int64_t value = t.mid(6, 6).toLongLong();
    if (formato.compare(QLatin1String("peso"), Qt::CaseInsensitive) == 0)
      c.BalancaPeso = Money::FromScaled(value, 3);
    else
      c.BalancaValor = Money::FromScaled(value, 2);
  }
  return c;
}

// Products sold by variant are left out of the matches by product barcode and internal code, so
// they are found only by a variant's barcode and AddCode can tell the operator to choose one. An
// inactive product, or one without a row in produto_preco_vigente, is not found. produto is left
// untouched when the answer is false.
bool TPdvSale::LookupCodigo(const QString& codigo, TPdvProduto& produto) {
  // The three matches each through their own index (a scan of the whole
  // catalogue would be paid at every beep), in order of priority.
  const auto q = DbOpen(
      QStringLiteral("with k as (select :c::text as c), "
                     "m as (select g.produto_id as pid, g.id as gid, 1 as prio from k join produto_grade g on g.ean = k.c "
                     "union all select p.id, null, 2 from k join produto p on p.ean = k.c and not p.tem_grade "
                     "union all select p.id, null, 3 from k join produto p on p.codigo = k.c and not p.tem_grade) "
                     "select ") +
          QLatin1String(kProdutoColumns) +
          QStringLiteral("from m join produto p on p.id = m.pid "
                         "join produto_preco_vigente v on v.produto_id = p.id "
                         "left join produto_grade g on g.id = m.gid "
                         "where p.ativo order by m.prio, p.id, g.id limit 1"),
      {codigo}, PgPlan::Keep);
  if (q->Eof()) return false;
  produto = ReadPdvProduto(*q);
  return true;
}

// The join on false finds no variant but supplies the alias g that kProdutoColumns refers to, so
// GradeId comes back 0 and the price is the one in force. If products share a scale code, the
// lowest id wins.
bool TPdvSale::LookupBalanca(int plu, TPdvProduto& produto) {
  const auto q = DbOpen(QStringLiteral("select ") + QLatin1String(kProdutoColumns) +
                            QStringLiteral("from produto p join produto_preco_vigente v on v.produto_id = p.id "
                                           "left join produto_grade g on false "
                                           "where p.ativo and p.codigo_balanca = :plu order by p.id limit 1"),
                        {plu});
  if (q->Eof()) return false;
  produto = ReadPdvProduto(*q);
  return true;
}

// Each variant gives a row of its own, so the operator picks the piece and not just the product.
// The description matches on any part, without regard to case, while codes and barcodes must match
// whole. An empty text matches every active product, cut at 60 rows.
std::vector<TPdvProduto> TPdvSale::Search(const QString& text) {
  QString t = text.trimmed();
  // The text is matched as it stands: its own % and _ are no wildcards.
  QString like = t;
  // The backslash has to be doubled first; done later, it would also double the ones just put
  // before % and _. "50%" becomes "50\%" and matches a literal percent sign.
  like.replace(u'\\', QLatin1String("\\\\")).replace(u'%', QLatin1String("\\%")).replace(u'_', QLatin1String("\\_"));
  const auto q = DbOpen(
      QStringLiteral("with k as (select :t::text as t, :l::text as l) select ") + QLatin1String(kProdutoColumns) +
          QStringLiteral("from k cross join produto p "
                         "join produto_preco_vigente v on v.produto_id = p.id "
                         "left join produto_grade g on g.produto_id = p.id and p.tem_grade "
                         "where p.ativo and (k.t = '' or p.descricao ilike '%' || k.l || '%' "
                         "or p.codigo = k.t or p.ean = k.t or g.ean = k.t) "
                         "order by p.descricao collate \"pt-BR-x-icu\", g.tamanho, g.cor, p.id limit 60"),
      {t, like});
  std::vector<TPdvProduto> out;
  for (; !q->Eof(); q->Next()) out.push_back(ReadPdvProduto(*q));
  return out;
}

// ---------------------------------------------------------------------------
// Adding lines

int TPdvSale::AddCode(const QString& text, Money weight, bool& needWeight, TPdvProduto& produto) {
  // Returns the index of the new line, or -1 with needWeight set: then the product was found and
  // is in produto, but nothing was added, and a pending quantity is still kept. Whatever cannot be
  // sold raises instead, with EPdvNotFound carrying the code so that the caller can go on to a
  // search.
  needWeight = false;
  // The scale's label format is read only for a code that may be a label.
  TPdvCode code = ParseCode(text, QStringLiteral("preco"));
  if (code.Balanca) code = ParseCode(text, BalancaFormato());
  if (code.Codigo.isEmpty()) throw EPdv(QStringLiteral("Informe o código do produto."));

  bool found = false;
  // Without the scale module a label is looked up like any other code.
  if (code.Balanca && TErpSession::Empresa.HasModule(QStringLiteral("balanca"))) {
    // An exact product code wins: internal EANs also start with "2".
    found = LookupCodigo(code.Codigo, produto);
    if (!found && LookupBalanca(code.BalancaCodigo, produto)) {
      // Above zero only when the label was read as a weight. A price label leaves it at zero and
      // the weight is worked out from the price below.
      Money qty = code.BalancaPeso;
      if (qty <= Money()) {
        if (produto.Preco <= Money()) throw EPdv(QStringLiteral("Produto de balança sem preço."));
        // Weight = label price / unit price, rounded to thousandths; both raws carry the same
        // scale, which cancels. A label of 12.50 at 29.90 gives 0.418, and 0.418 x 29.90 comes
        // back to 12.50. The check above keeps the divisor from being zero.
        qty = Money::FromRaw(Money::DivRound(static_cast<__int128>(code.BalancaValor.Raw()) * 1000,
                                             produto.Preco.Raw(), Money::Rounding::HalfEven) *
                             (Money::kScale / 1000));
      }
      // The label brings its own quantity, so neither a typed or pending one nor the weight
      // argument is used on this path. A label of value zero ends in AddProduto's refusal.
      return AddProduto(produto, qty);
    }
  } else {
    found = LookupCodigo(code.Codigo, produto);
  }
  if (!found && code.QuantidadeInvalida) throw EPdv(QStringLiteral("Quantidade inválida."));
  if (!found) {
    // A product with sizes and colours is sold by its variant, so that the
    // variant's stock is the one that moves; its code leads to the search.
    const auto grade = DbOpen(QStringLiteral("select descricao from produto where (codigo = :c or ean = :c) and tem_grade and ativo "
                                             "order by id limit 1"),
                              {code.Codigo});
    if (!grade->Eof())
      throw EPdvNotFound(QStringLiteral("%1 tem tamanho e cor: passe a etiqueta da peça ou tecle F4 para escolher.")
                             .arg(grade->Fields(0).AsString()),
                         code.Codigo);
    throw EPdvNotFound(QStringLiteral("Não encontrado: %1 — F4 para buscar").arg(code.Codigo), code.Codigo);
  }

  // A quantity typed before the code goes ahead of the pending one; zero stands for none given.
  Money typed;
  if (code.HasQuantidade)
    typed = code.Quantidade;
  else if (FPendingQty > Money())
    typed = FPendingQty;
  Money qty;
  // A product sold by unit ignores the scale and defaults to 1. For a weighed one the scale's
  // reading goes ahead of a typed quantity, and with neither the caller is asked for a weight.
  if (!IsWeighed(produto.Pesavel, produto.Unidade)) {
    qty = typed > Money() ? typed : Money::FromInt(1);
  } else if (weight > Money()) {
    qty = weight;
  } else if (typed > Money()) {
    qty = typed;
  } else {
    needWeight = true;
    return -1;
  }
  return AddProduto(produto, qty);
}

QString TPdvSale::QuantidadeAcimaDoLimite() {
  return QStringLiteral("Quantidade acima do limite de %1 por item.").arg(FormatQty(kQuantidadeMaxima));
}

// The common end of AddCode and of a product picked directly. The line is inserted in the database
// first and joins FItems only with an id, so each line in memory has a row behind it; only then
// can Reprice and SaveTotals count it. The result is the index of the line, which is the last one.
int TPdvSale::AddProduto(const TPdvProduto& produto, Money quantidade) {
  if (quantidade <= Money()) throw EPdv(QStringLiteral("Quantidade inválida."));
  if (quantidade > kQuantidadeMaxima) throw EPdv(QuantidadeAcimaDoLimite());
  // A code after the closing starts the next sale: the finished one is never changed again.
  if (FFinalizada) NovaVenda();
  // Whichever way the quantity came (prefix, F3, search), a product sold by
  // unit is never rung up in fractions.
  if (!IsWeighed(produto.Pesavel, produto.Unidade) && HasFraction(quantidade))
    throw EPdv(QStringLiteral("%1 é vendido por unidade: quantidade inteira.").arg(produto.Descricao));
  // Placed after the checks, so that a refused quantity does not leave an empty sale in the
  // database.
  EnsureVenda();

  TPdvItem it;
  // Cancelled lines stay in FItems and are counted here, so a number is not used twice within a
  // sale and CancelItem finds one line by it.
  it.Seq = static_cast<int>(FItems.size()) + 1;
  it.ProdutoId = produto.Id;
  it.GradeId = produto.GradeId;
  it.Ean = produto.Ean;
  it.Descricao = produto.Descricao;
  it.Unidade = produto.Unidade;
  it.Quantidade = quantidade;
  it.PrecoTabela = produto.Preco;
  it.PrecoUnit = produto.Preco;
  it.EmOferta = produto.EmOferta;
  it.Total = it.Bruto();
  // The insert selects from a condition on the sale's status, so a sale ended elsewhere gets no
  // row. The id then falls back to 0, which is how NotOpen is reached, without a separate query
  // that could be out of date by the time of the insert.
  it.Id = DbScalarInt(
      QStringLiteral("insert into venda_item (venda_id, seq, produto_id, grade_id, ean, descricao, unidade, "
                     "quantidade, preco_tabela, preco_unit, desconto, total) "
                     "select :v, :s, :p, nullif(:g, 0), nullif(:e, ''), :d, :u, :q, :pt, :pu, 0, :t "
                     "where exists (select 1 from venda where id = :v2 and status = 'aberta') returning id"),
      {V(FVendaId), it.Seq, V(it.ProdutoId), V(it.GradeId), it.Ean, it.Descricao, it.Unidade, V(it.Quantidade),
       V(it.PrecoTabela), V(it.PrecoUnit), V(it.Total), V(FVendaId)},
      0, PgPlan::Keep);
  if (it.Id <= 0) NotOpen();
  FItems.push_back(it);
  // Used up only once the line is stored; a line refused by the checks above leaves it for the
  // next code.
  FPendingQty = Money();
  Reprice(it.ProdutoId);
  SaveTotals();
  return static_cast<int>(FItems.size()) - 1;
}

// The sale gets its row and number with the first product, so choosing a customer beforehand
// writes nothing; what was chosen is carried in here. Zero ids and an empty document are stored as
// null.
void TPdvSale::EnsureVenda() {
  if (FVendaId > 0) return;
  const auto q = DbOpen(QStringLiteral("insert into venda (caixa_id, pdv, operador_id, cliente_id, cpf_nota) "
                                       "values (nullif(:c, 0), :pdv, :op, nullif(:cli, 0), nullif(:cpf, '')) "
                                       "returning id, numero"),
                        {V(FCaixaId), FPdv, V(TErpSession::User.Id), V(FClienteId), FCpfNota});
  FVendaId = q->FieldByName(QStringLiteral("id")).AsLargeInt();
  FNumero = q->FieldByName(QStringLiteral("numero")).AsInteger();
}

// ---------------------------------------------------------------------------
// Pricing and storing

void TPdvSale::Reprice(int64_t produtoId) {
  // Recomputes every line of one product from its list price, so it can be run again without
  // discounts piling up. It has to run after each addition or cancellation, because the quantity
  // over all the lines decides the wholesale price and the promotion, and a new line can change
  // earlier ones.
  Money qtdAtacado, precoAtacado;
  int64_t leve = 0, pague = 0;
  {
    // Wholesale and promotion in one statement. Overlapping promotions: the
    // oldest one applies.
    const auto q = DbOpen(
        QStringLiteral("select coalesce(p.qtd_atacado, 0) as qa, coalesce(p.preco_atacado, 0) as pa, "
                       "coalesce(pr.leve, 0) as leve, coalesce(pr.pague, 0) as pague from produto p "
                       "left join lateral (select leve, pague from promocao where produto_id = p.id and ativo "
                       "and tipo = 'leve_pague' and current_date between inicio and fim order by id limit 1) pr "
                       "on true where p.id = :id"),
        {V(produtoId)}, PgPlan::Keep);
    if (!q->Eof()) {
      qtdAtacado = q->FieldByName(QStringLiteral("qa")).AsMoney();
      precoAtacado = q->FieldByName(QStringLiteral("pa")).AsMoney();
      leve = q->FieldByName(QStringLiteral("leve")).AsLargeInt();
      pague = q->FieldByName(QStringLiteral("pague")).AsLargeInt();
    }
    // A promotion that would charge more than it gives is no promotion.
    if (pague < 0 || pague >= leve) leve = pague = 0;
  }

  // The wholesale quantity is counted over all active lines: three lines of 4 reach a minimum of
  // 10, and all three get the wholesale price, not only the one that passed it.
  Money totalQty;
  for (const TPdvItem& it : FItems)
    if (it.ProdutoId == produtoId && !it.Cancelado) totalQty += it.Quantidade;

  Money running;
  for (TPdvItem& it : FItems) {
    if (it.ProdutoId != produtoId) continue;
    const TPdvItem old = it;
    it.Regra.clear();
    it.PrecoUnit = it.PrecoTabela;
    if (it.EmOferta) it.Regra = QStringLiteral("Oferta");
    // Wholesale applies only when cheaper than the list price, which may already be an offer: with
    // an offer at 8.50 and wholesale at 9.00 the line stays at 8.50 and keeps its "Oferta" label.
    if (qtdAtacado > Money() && precoAtacado > Money() && totalQty >= qtdAtacado && precoAtacado < it.PrecoTabela &&
        !it.Cancelado) {
      it.PrecoUnit = precoAtacado;
      it.Regra = QStringLiteral("Atacado a partir de %1").arg(FormatQty(qtdAtacado));
    }
    it.Desconto = Money();
    if (leve > 0 && !it.Cancelado) {
      // The units are counted through the lines in order, and the line that completes a set gets
      // its discount. With take 3 pay 2 and lines of 2, 2 and 3 units the count runs 2, 4, 7, so
      // the completed sets per line are 0, 1 and 1. Fractions add up in the count, but only whole
      // units make a set.
      const int64_t before = running.ToInt(Money::Rounding::TowardZero);
      running += it.Quantidade;
      const int64_t sets = running.ToInt(Money::Rounding::TowardZero) / leve - before / leve;
      if (sets > 0) {
        // Taken on the price chosen above, so wholesale and promotion can both apply, while Regra
        // names only the promotion. At 5.00 with take 3 pay 2, one set takes off 5.00.
        it.Desconto = PdvRoundCents(it.PrecoUnit.MulInt((leve - pague) * sets));
        it.Regra = QStringLiteral("Leve %1 pague %2").arg(leve).arg(pague);
      }
    }
    it.Total = it.Bruto() - it.Desconto;
    // Unchanged lines are not written again. A line whose last save failed already holds its new
    // values in memory and would compare equal, so FUnsaved is what gets it written on the next
    // pass.
    if (it.PrecoUnit != old.PrecoUnit || it.Desconto != old.Desconto || it.Total != old.Total ||
        FUnsaved.count(it.Id))
      SaveItem(it);
  }
}

// Writes the priced part of a line, and only while its sale is open. Any failure, the closed sale
// included, notes the id in FUnsaved before passing on, and a later success takes it out.
void TPdvSale::SaveItem(const TPdvItem& item) {
  try {
    const int64_t n = DbExec(
        QStringLiteral("update venda_item i set preco_unit = :pu, desconto = :d, total = :t, cancelado = :c "
                       "from venda v where i.id = :id and v.id = i.venda_id and v.status = 'aberta'"),
        {V(item.PrecoUnit), V(item.Desconto), V(item.Total), item.Cancelado, V(item.Id)}, PgPlan::Keep);
    if (n != 1) NotOpen();
  } catch (...) {
    FUnsaved.insert(item.Id);
    throw;
  }
  FUnsaved.erase(item.Id);
}

// Without a row there is nothing to write, which lets SetCliente work before the first product.
// desconto holds line and sale discounts together; desconto_venda keeps the sale's part apart, and
// ResumeVenda needs it to tell the two again.
void TPdvSale::SaveTotals() {
  if (FVendaId <= 0) return;
  const int64_t n =
      DbExec(QStringLiteral("update venda set subtotal = :s, desconto = :d, desconto_venda = :dv, total = :t, "
                            "cliente_id = nullif(:cli, 0), cpf_nota = nullif(:cpf, '') "
                            "where id = :id and status = 'aberta'"),
             {V(Subtotal()), V(DescontoItens() + FDescontoVenda), V(FDescontoVenda), V(Total()), V(FClienteId),
              FCpfNota, V(FVendaId)},
             PgPlan::Keep);
  if (n != 1) NotOpen();
}

// Marking the sale as finished makes later changes stop at EnsureAberta, and lets the next product
// or customer start a new sale instead of failing again on this one.
void TPdvSale::NotOpen() {
  FFinalizada = true;
  throw EPdv(QStringLiteral("A venda nº %1 já foi finalizada ou cancelada.").arg(FNumero));
}

void TPdvSale::EnsureAberta() {
  if (FFinalizada) throw EPdv(QStringLiteral("A venda nº %1 já foi finalizada ou cancelada.").arg(FNumero));
}

Money TPdvSale::Subtotal() const {
  Money s;
  for (const TPdvItem& it : FItems)
    if (!it.Cancelado) s += it.Bruto();
  return s;
}

Money TPdvSale::DescontoItens() const {
  Money s;
  for (const TPdvItem& it : FItems)
    if (!it.Cancelado) s += it.Desconto;
  return s;
}

// The sale discount is a separate term only until Finalizar spreads it over the lines and zeroes
// it, so the total is the same before and after the closing.
Money TPdvSale::Total() const { return Subtotal() - DescontoItens() - FDescontoVenda; }

int TPdvSale::ItemCount() const {
  return static_cast<int>(std::count_if(FItems.begin(), FItems.end(), [](const TPdvItem& i) { return !i.Cancelado; }));
}

// Index of the last line not cancelled, or -1 when there is none. Finalizar puts the rounding
// remainder of the discount there.
int TPdvSale::LastActive() const {
  for (int i = static_cast<int>(FItems.size()) - 1; i >= 0; --i)
    if (!FItems[i].Cancelado) return i;
  return -1;
}

// ---------------------------------------------------------------------------
// Cancellations, discount, customer

void TPdvSale::CancelItem(int seq, int64_t supervisorId) {
  EnsureAberta();
  auto it = std::find_if(FItems.begin(), FItems.end(), [seq](const TPdvItem& i) { return i.Seq == seq; });
  if (it == FItems.end()) throw EPdv(QStringLiteral("Item %1 não existe nesta venda.").arg(seq));
  if (it->Cancelado) throw EPdv(QStringLiteral("O item %1 já está cancelado.").arg(seq));
  // Kept for the audit before Reprice runs, which sets the cancelled line back to its list price
  // and may change its total.
  const Money before = it->Total;
  const QString descricao = it->Descricao;
  const int64_t produtoId = it->ProdutoId;
  // The change is made on a copy and saved first, so the line stays active in memory if the
  // database refuses it. Reprice follows because the other lines of the product may lose their
  // wholesale price or a completed set.
  TPdvItem changed = *it;
  changed.Cancelado = true;
  changed.Desconto = Money();
  SaveItem(changed);
  *it = changed;
  Reprice(produtoId);
  // A discount larger than what is left would make the total negative. It is dropped whole, not
  // trimmed: with a discount of 10.00 and 8.00 left, the sale goes on without one.
  if (Subtotal() - DescontoItens() < FDescontoVenda) FDescontoVenda = Money();
  SaveTotals();
  Audit(QStringLiteral("item_cancelado"), QStringLiteral("Item %1: %2").arg(seq).arg(descricao), before, FVendaId,
        supervisorId);
}

// The row stays in the database as 'cancelada'; a sale that never got a row is only cleared from
// memory. The audit comes before NovaVenda, which wipes the number and the total it records.
void TPdvSale::CancelVenda(int64_t supervisorId) {
  EnsureAberta();
  if (FVendaId > 0) {
    const int64_t n = DbExec(QStringLiteral("update venda set status = 'cancelada', finalizada_em = now() "
                                            "where id = :id and status = 'aberta'"),
                             {V(FVendaId)});
    if (n != 1) NotOpen();
    Audit(QStringLiteral("venda_cancelada"), QStringLiteral("Venda nº %1, %2").arg(FNumero).arg(UICount(ItemCount(), QStringLiteral("item"), QStringLiteral("itens"))),
          Total(), FVendaId, supervisorId);
  }
  NovaVenda();
}

// Clears memory only and writes nothing, so a sale still open in the database would stay open
// there and be found by ResumeVenda. The register's fields are kept, as the register outlives its
// sales.
void TPdvSale::NovaVenda() {
  FVendaId = 0;
  FNumero = 0;
  FItems.clear();
  FUnsaved.clear();
  FClienteId = 0;
  FClienteNome.clear();
  FCpfNota.clear();
  FDescontoVenda = Money();
  FPendingQty = Money();
  FFinalizada = false;
}

void TPdvSale::SetDesconto(Money value, int64_t supervisorId) {
  EnsureAberta();
  // The net is taken before any sale discount, so a new value replaces the previous one and is not
  // added to it. With a net of 10.00, a value of 9.996 is below it but rounds to 10.00 and is
  // refused.
  const Money net = Subtotal() - DescontoItens();
  // Checked again after rounding: a discount that rounds up to the whole
  // total would leave a sale that can never be closed.
  const Money rounded = PdvRoundCents(value);
  if (value < Money() || value >= net || rounded >= net)
    throw EPdv(QStringLiteral("Desconto maior que o total da venda."));
  FDescontoVenda = rounded;
  SaveTotals();
  if (FDescontoVenda > Money())
    Audit(QStringLiteral("desconto"), QStringLiteral("Venda nº %1, total antes %2").arg(FNumero).arg(FormatMoney(net)),
          FDescontoVenda, FVendaId, supervisorId);
}

// Only the digits count, so text without any clears the customer. A valid document is kept for the
// receipt even when no active person has it; FClienteId is then 0 and Finalizar refuses store
// credit. The check comes before NovaVenda, so an invalid document does not wipe the finished sale
// from memory.
void TPdvSale::SetCliente(const QString& text) {
  const QString digits = OnlyDigits(text);
  if (!digits.isEmpty() && !CpfOk(digits) && !CnpjOk(digits)) throw EPdv(QStringLiteral("CPF/CNPJ inválido."));
  // A customer named after the closing is the next sale's.
  if (FFinalizada) NovaVenda();
  if (digits.isEmpty()) {
    FCpfNota.clear();
    FClienteId = 0;
    FClienteNome.clear();
    SaveTotals();
    return;
  }
  FCpfNota = digits;
  FClienteId = 0;
  FClienteNome.clear();
  const auto q = DbOpen(
      QStringLiteral("select id, nome from pessoa where cpf_cnpj = :d and ativo order by id limit 1"), {digits});
  if (!q->Eof()) {
    FClienteId = q->FieldByName(QStringLiteral("id")).AsLargeInt();
    FClienteNome = q->FieldByName(QStringLiteral("nome")).AsString();
  }
  SaveTotals();
}

// ---------------------------------------------------------------------------
// Resuming

bool TPdvSale::ResumeVenda() {
  // Picks up the newest open sale of this point of sale. When there is none, the state in memory
  // is left as it was.
  const auto q = DbOpen(QStringLiteral("select v.id, v.numero, coalesce(v.cliente_id, 0) as cliente_id, "
                                       "coalesce(v.cpf_nota, '') as cpf_nota, v.desconto_venda, "
                                       "coalesce(p.nome, '') as nome "
                                       "from venda v left join pessoa p on p.id = v.cliente_id "
                                       "where v.pdv = :pdv and v.status = 'aberta' order by v.id desc limit 1"),
                        {FPdv});
  if (q->Eof()) return false;
  NovaVenda();
  FVendaId = q->FieldByName(QStringLiteral("id")).AsLargeInt();
  FNumero = q->FieldByName(QStringLiteral("numero")).AsInteger();
  FClienteId = q->FieldByName(QStringLiteral("cliente_id")).AsLargeInt();
  FClienteNome = q->FieldByName(QStringLiteral("nome")).AsString();
  FCpfNota = q->FieldByName(QStringLiteral("cpf_nota")).AsString();
  // The sale discount the operator gave is kept apart from the line
  // discounts, so that re-pricing never turns into a different discount.
  FDescontoVenda = q->FieldByName(QStringLiteral("desconto_venda")).AsMoney();
  // The sale may have been started under an earlier register; it is moved to the present one,
  // whose figures will count it. This works only if the register was loaded before.
  if (FCaixaId > 0)
    DbExec(QStringLiteral("update venda set caixa_id = :c where id = :id"), {V(FCaixaId), V(FVendaId)});
  LoadItems();
  // Repricing in LoadItems may have lowered the lines below the stored discount. Equality counts
  // too, since a total of zero could not be closed.
  if (Subtotal() - DescontoItens() <= FDescontoVenda) FDescontoVenda = Money();
  SaveTotals();
  Audit(QStringLiteral("venda_retomada"), QStringLiteral("Venda nº %1").arg(FNumero), Total(), FVendaId, 0);
  return true;
}

// Cancelled lines are loaded as well, to keep the numbering going. The list price is the one
// stored with the line, so a later price change does not reach a resumed sale, while Reprice reads
// wholesale and promotion anew.
void TPdvSale::LoadItems() {
  FItems.clear();
  FUnsaved.clear();
  const auto q = DbOpen(
      QStringLiteral("select i.id, i.seq, i.produto_id, coalesce(i.grade_id, 0) as grade_id, "
                     "coalesce(i.ean, '') as ean, i.descricao, i.unidade, i.quantidade, "
                     "coalesce(i.preco_tabela, i.preco_unit) as preco_tabela, i.preco_unit, i.desconto, i.total, "
                     "i.cancelado, coalesce(pv.em_oferta, false) as em_oferta "
                     "from venda_item i left join produto_preco_vigente pv on pv.produto_id = i.produto_id "
                     "where i.venda_id = :id order by i.seq"),
      {V(FVendaId)});
  for (; !q->Eof(); q->Next()) {
    TPdvItem it;
    it.Id = q->FieldByName(QStringLiteral("id")).AsLargeInt();
    it.Seq = q->FieldByName(QStringLiteral("seq")).AsInteger();
    it.ProdutoId = q->FieldByName(QStringLiteral("produto_id")).AsLargeInt();
    it.GradeId = q->FieldByName(QStringLiteral("grade_id")).AsLargeInt();
    it.Ean = q->FieldByName(QStringLiteral("ean")).AsString();
    it.Descricao = q->FieldByName(QStringLiteral("descricao")).AsString();
    it.Unidade = q->FieldByName(QStringLiteral("unidade")).AsString();
    it.Quantidade = q->FieldByName(QStringLiteral("quantidade")).AsMoney();
    it.PrecoTabela = q->FieldByName(QStringLiteral("preco_tabela")).AsMoney();
    it.PrecoUnit = q->FieldByName(QStringLiteral("preco_unit")).AsMoney();
    it.Desconto = q->FieldByName(QStringLiteral("desconto")).AsMoney();
    it.Total = q->FieldByName(QStringLiteral("total")).AsMoney();
    it.Cancelado = q->FieldByName(QStringLiteral("cancelado")).AsBoolean();
    it.EmOferta = q->FieldByName(QStringLiteral("em_oferta")).AsBoolean();
    FItems.push_back(it);
  }
  // Reprice handles every line of a product at once, so each product is done only at its first
  // line.
  std::vector<int64_t> done;
  for (size_t i = 0; i < FItems.size(); ++i) {
    const int64_t p = FItems[i].ProdutoId;
    if (std::find(done.begin(), done.end(), p) != done.end()) continue;
    done.push_back(p);
    Reprice(p);
  }
}

// ---------------------------------------------------------------------------
// Payment forms, credit, vouchers

std::vector<TPdvForma> TPdvSale::Formas() {
  // Forms without a shortcut sort as if theirs were '9', then by id. Vouchers and store credit are
  // listed only with their modules.
  const auto q = DbOpen(QStringLiteral("select id, nome, tipo, coalesce(atalho, '') as atalho, permite_troco, "
                                       "parcelas_max from forma_pagamento where ativo "
                                       "order by coalesce(atalho, '9'), id"));
  const bool troca = TErpSession::Empresa.HasModule(QStringLiteral("troca"));
  const bool crediario = TErpSession::Empresa.HasModule(QStringLiteral("crediario"));
  std::vector<TPdvForma> out;
  for (; !q->Eof(); q->Next()) {
    TPdvForma f;
    f.Id = q->FieldByName(QStringLiteral("id")).AsLargeInt();
    f.Nome = q->FieldByName(QStringLiteral("nome")).AsString();
    f.Tipo = q->FieldByName(QStringLiteral("tipo")).AsString();
    f.Atalho = q->FieldByName(QStringLiteral("atalho")).AsString();
    f.PermiteTroco = q->FieldByName(QStringLiteral("permite_troco")).AsBoolean();
    f.ParcelasMax = q->FieldByName(QStringLiteral("parcelas_max")).AsInteger();
    if (f.Tipo == QLatin1String("vale") && !troca) continue;
    if (f.Tipo == QLatin1String("crediario") && !crediario) continue;
    out.push_back(f);
  }
  return out;
}

// What the customer still owes on open receivables. With onlyOverdue false the date condition is
// switched off; with true, a title due today does not yet count as overdue.
Money TPdvSale::OpenBalance(bool onlyOverdue) {
  return DbScalarCurr(QStringLiteral("select coalesce(sum(valor - valor_pago), 0) from titulo "
                                     "where pessoa_id = :p and tipo = 'R' and status = 'aberto' "
                                     "and (not :vencidos or vencimento < current_date)"),
                      {V(FClienteId), onlyOverdue});
}

// Negative when the customer owes more than the limit, and zero when no customer is set. The
// figure can be out of date by the closing, so Finalizar works it out again with the customer's
// row locked.
Money TPdvSale::CreditoDisponivel() {
  if (FClienteId == 0) return {};
  const Money limite = DbScalarCurr(QStringLiteral("select limite_credito from pessoa where id = :id"), {V(FClienteId)});
  return limite - OpenBalance(false);
}

Money TPdvSale::ClienteVencido() {
  if (FClienteId == 0) return {};
  return OpenBalance(true);
}

// A look without a lock: Finalizar checks the voucher again when it uses it. Case and outer spaces
// do not matter, a voucher is still good on its last day, and one without a date does not expire.
Money TPdvSale::ValeSaldo(const QString& codigo) {
  return DbScalarCurr(QStringLiteral("select saldo from vale_troca where upper(codigo) = upper(:c) "
                                     "and status = 'ativo' and (validade is null or validade >= current_date) "
                                     "order by id limit 1"),
                      {codigo.trimmed()});
}

// ---------------------------------------------------------------------------
// Closing the sale

void TPdvSale::Finalizar(const std::vector<TPdvPagamento>& pagamentos, Money troco) {
  // Works in three stages: the payments are checked and the discount spread on copies, everything
  // is then written in one transaction, and only after it do FItems and the flags change. A
  // refusal at any point must raise, since leaving the transaction by an exception is what keeps a
  // half-closed sale from being stored.
  EnsureAberta();
  if (FVendaId <= 0 || Total() <= Money()) throw EPdv(QStringLiteral("Venda sem itens."));
  Money pago;
  for (const TPdvPagamento& p : pagamentos) pago += p.Valor;
  if (pago - troco < Total()) throw EPdv(QStringLiteral("Pagamento não cobre o total."));

  // Each payment is checked against its form as the database holds it, not
  // as the caller described it: no negative amounts, change only where the
  // form gives change, no more instalments than the form allows.
  std::vector<TPdvPagamento> pags = pagamentos;
  Money restante = Total();
  Money crediario;
  for (TPdvPagamento& p : pags) {
    const auto f = DbOpen(QStringLiteral("select nome, tipo, permite_troco, parcelas_max from forma_pagamento "
                                         "where id = :id and ativo"),
                          {V(p.FormaId)});
    if (f->Eof()) throw EPdv(QStringLiteral("Forma de pagamento inexistente ou inativa."));
    const QString nome = f->FieldByName(QStringLiteral("nome")).AsString();
    p.Tipo = f->FieldByName(QStringLiteral("tipo")).AsString();
    if (p.Valor <= Money()) throw EPdv(QStringLiteral("%1: informe um valor maior que zero.").arg(nome));
    // What is left after the payments before this one, so their order matters. On a total of
    // 80.00, after 50.00 in cash a form without change takes at most 30.00; once cash has covered
    // the total, the maximum is zero and such a form is refused.
    const Money maximo = std::max(restante, Money());
    if (!f->FieldByName(QStringLiteral("permite_troco")).AsBoolean() && p.Valor > maximo)
      throw EPdv(QStringLiteral("%1 não dá troco: o valor máximo é %2.").arg(nome, FormatMoney(maximo)));
    const int parcelasMax = std::max(1, f->FieldByName(QStringLiteral("parcelas_max")).AsInteger());
    if (p.Parcelas > parcelasMax) throw EPdv(QStringLiteral("%1: informe de 1 a %2 parcelas.").arg(nome).arg(parcelasMax));
    if (p.Tipo == QLatin1String("crediario")) {
      if (FClienteId == 0) throw EPdv(QStringLiteral("Identifique o cliente para vender no crediário."));
      crediario += p.Valor;
    }
    restante -= p.Valor;
  }
  if (troco < Money()) throw EPdv(QStringLiteral("Troco inválido."));

  // The discount is spread over a copy: the lines in memory change only once
  // the closing is committed, so that a failed closing can be retried as it was.
  std::vector<TPdvItem> items = FItems;
  std::vector<bool> changed(items.size(), false);
  if (FDescontoVenda > Money()) {
    const Money base = Subtotal() - DescontoItens();
    Money remainder = FDescontoVenda;
    const int last = LastActive();
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
      TPdvItem& it = items[i];
      if (it.Cancelado) continue;
      // Each line bears its part of the discount in proportion to its total, and the last active
      // line takes what remains, so the parts add up to the cent: 10.00 over three lines of 10.00
      // gives 3.33, 3.33 and 3.34. Cancelled lines bear nothing.
      const Money share = i == last ? remainder : MulDivCents(FDescontoVenda, it.Total, base);
      remainder -= share;
      it.Desconto += share;
      it.Total = it.Bruto() - it.Desconto;
      changed[i] = true;
    }
  }
  // Summed again from the copy, so that the header's discount equals the sum of the line
  // discounts, now including the sale's part.
  Money subtotal, desconto;
  for (const TPdvItem& it : items) {
    if (it.Cancelado) continue;
    subtotal += it.Bruto();
    desconto += it.Desconto;
  }
  const Money total = subtotal - desconto;

  // The shared lock on the register lets several sales close on it together, but makes Movimento
  // and FecharCaixa, which lock the row for update, wait for them. With no register loaded the
  // check is passed over and the sale is stored without one.
  DbRunInTransaction([&] {
    // The register must still be open; the lock keeps it so until the commit.
    if (FCaixaId > 0 &&
        DbScalarInt(QStringLiteral("select id from caixa where id = :c and status = 'aberto' for share"),
                    {V(FCaixaId)}, 0) == 0)
      throw EPdv(QStringLiteral("Este caixa já foi fechado. Abra o caixa de novo para finalizar a venda."));
    // Store credit within the customer's limit, with his row locked so that
    // two stations cannot both spend the same credit.
    if (crediario > Money()) {
      const Money limite = DbScalarCurr(
          QStringLiteral("select limite_credito from pessoa where id = :id for update"), {V(FClienteId)});
      // Read after the lock, so it includes titles another station committed while this one
      // waited. With a limit of 500 and 420 open, 80 is available and 100 on credit is refused;
      // several credit payments in one sale count together.
      const Money disponivel = limite - OpenBalance(false);
      if (crediario > disponivel)
        throw EPdv(QStringLiteral("Acima do crédito disponível (%1).").arg(FormatMoney(std::max(disponivel, Money()))));
    }
    for (size_t i = 0; i < items.size(); ++i)
      if (changed[i]) SaveItem(items[i]);
    // Only an open sale is closed: the same sale is never closed twice.
    const int64_t n = DbExec(
        QStringLiteral("update venda set status = 'finalizada', finalizada_em = now(), subtotal = :s, "
                       "desconto = :d, total = :t, troco = :tr, caixa_id = nullif(:c, 0), "
                       "cliente_id = nullif(:cli, 0), cpf_nota = nullif(:cpf, '') "
                       "where id = :id and status = 'aberta'"),
        {V(subtotal), V(desconto), V(total), V(troco), V(FCaixaId), V(FClienteId), FCpfNota, V(FVendaId)});
    if (n != 1) throw EPdv(QStringLiteral("A venda nº %1 já foi finalizada ou cancelada.").arg(FNumero));

    for (const TPdvPagamento& p : pags) {
      const int parcelas = std::max(1, p.Parcelas);
      DbExec(QStringLiteral("insert into venda_pagamento (venda_id, forma_pagamento_id, valor, parcelas) "
                            "values (:v, :f, :valor, :n)"),
             {V(FVendaId), V(p.FormaId), V(p.Valor), parcelas});
      if (p.Tipo == QLatin1String("crediario")) {
        // One title per instalment, due every 30 days and not on the same day of each month:
        // 100.00 in 3 becomes 33.33, 33.33 and 33.34 due in 30, 60 and 90 days.
        // PdvPreencherVencimentos relies on this order of insertion.
        const std::vector<Money> valores = PdvParcelas(p.Valor, parcelas);
        for (int j = 1; j <= parcelas; ++j) {
          const Money valor = valores[size_t(j - 1)];
          DbExec(QStringLiteral("insert into titulo (tipo, pessoa_id, origem, origem_id, descricao, parcela, "
                                "vencimento, valor, forma_pagamento_id) "
                                "values ('R', :p, 'venda', :o, :d, :parc, current_date + :dias::integer, :v, :f)"),
                 {V(FClienteId), V(FVendaId), QStringLiteral("Venda PDV %1").arg(FNumero),
                  QStringLiteral("%1/%2").arg(j).arg(parcelas), 30 * j, V(valor), V(p.FormaId)});
        }
      } else if (p.Tipo == QLatin1String("vale")) {
        // The voucher row stays locked until the commit: a second station
        // waits here and then sees the balance that is left.
        const int64_t n2 = DbExec(
            QStringLiteral("insert into vale_uso (vale_id, venda_id, valor) "
                           "select id, :venda, :valor::numeric from vale_troca "
                           "where upper(codigo) = upper(:c) and status = 'ativo' and saldo >= :valor2::numeric "
                           "and (validade is null or validade >= current_date) "
                           "order by id limit 1 for update"),
            {V(FVendaId), V(p.Valor), p.ValeCodigo.trimmed(), V(p.Valor)});
        // No row means the voucher is unknown, inactive, expired or short of balance; the insert
        // does not tell which. Raising here undoes the sale's closing and the payments already
        // inserted.
        if (n2 != 1)
          throw EPdv(QStringLiteral("Vale %1 sem saldo para %2 (pode ter sido usado em outro caixa). "
                                    "Escolha outra forma.")
                         .arg(p.ValeCodigo, FormatMoney(p.Valor)));
      }
    }
    // One outgoing movement per active line, under the variant if there is one, in the same
    // transaction, so stock does not move for a sale that fails to close.
    for (const TPdvItem& it : items) {
      if (it.Cancelado) continue;
      DbExec(QStringLiteral("insert into estoque_mov (produto_id, grade_id, tipo, origem, origem_id, quantidade, "
                            "usuario_id) values (:p, nullif(:g, 0), 'S', 'pdv', :o, :q, nullif(:u, 0))"),
             {V(it.ProdutoId), V(it.GradeId), V(FVendaId), V(it.Quantidade), V(TErpSession::User.Id)});
    }
  });
  // These lines already carry their parts of the discount, so the sale's own must go to zero or
  // Total would subtract it twice. The finished sale stays readable in memory until NovaVenda.
  FItems = std::move(items);
  FDescontoVenda = Money();
  FFinalizada = true;
}

// ---------------------------------------------------------------------------
// The register

namespace {

// Marked as not returning because the callers go on as if the case were settled: AbrirCaixa would
// otherwise take 0 as the id of its register.
[[noreturn]] void OutraEstacao(int pdv, const QString& estacao) {
  throw EPdv(QStringLiteral("O caixa do PDV %1 está aberto na estação %2. Feche-o lá, ou configure outro número "
                            "de PDV nesta máquina (erp.ini, seção pdv).")
                 .arg(pdv)
                 .arg(estacao));
}

}  // namespace

// True when this station holds the open register of its point of sale, false when none is open; a
// register held by another station raises. A register without a station is claimed, and one
// already ours is simply taken up again, as after a restart.
bool TPdvSale::LoadCaixa() {
  const QString aqui = StationName();
  // Two tries: the row read can be claimed or closed by another station
  // between the read and the claim.
  for (int tentativa = 0; tentativa < 2; ++tentativa) {
    const auto q = DbOpen(QStringLiteral("select id, coalesce(estacao, '') as estacao from caixa "
                                         "where pdv = :pdv and status = 'aberto' order by id limit 1"),
                          {FPdv});
    if (q->Eof()) return false;
    const int64_t id = q->FieldByName(QStringLiteral("id")).AsLargeInt();
    const QString estacao = q->FieldByName(QStringLiteral("estacao")).AsString();
    if (!estacao.isEmpty() && estacao.compare(aqui, Qt::CaseInsensitive) != 0) OutraEstacao(FPdv, estacao);
    // The claim takes only a row still open and free or already ours; the
    // register is this station's only when it took.
    const auto c = DbOpen(QStringLiteral("update caixa set estacao = coalesce(estacao, :e) where id = :id "
                                         "and status = 'aberto' and (estacao is null or lower(estacao) = lower(:e2)) "
                                         "returning valor_abertura"),
                          {aqui, V(id), aqui});
    // No row means the register was closed or claimed since the read, so the next try reads again
    // what is there now.
    if (c->Eof()) continue;
    FCaixaId = id;
    FValorAbertura = c->FieldByName(QStringLiteral("valor_abertura")).AsMoney();
    AuditCaixaId = FCaixaId;
    return true;
  }
  // Both tries lost the race. If a station holds the register by now it is named; otherwise the
  // answer is the same as for no open register.
  const QString outra = DbScalarStr(QStringLiteral("select coalesce(estacao, '') from caixa where pdv = :pdv "
                                                   "and status = 'aberto' order by id limit 1"),
                                    {FPdv});
  if (!outra.isEmpty()) OutraEstacao(FPdv, outra);
  return false;
}

// An opening float of zero is accepted. There is no query for an open register beforehand: the
// insert relies on the database's unique rule, so of two stations opening at once one gets the
// violation. The fields are set only after the insert has succeeded.
void TPdvSale::AbrirCaixa(int64_t operadorId, Money valorAbertura) {
  if (valorAbertura < Money()) throw EPdv(QStringLiteral("Informe um valor maior ou igual a zero."));
  int64_t id = 0;
  try {
    id = DbScalarInt(QStringLiteral("insert into caixa (pdv, operador_id, valor_abertura, estacao) "
                                    "values (:pdv, :op, :v, :e) returning id"),
                     {FPdv, V(operadorId), V(valorAbertura), StationName()}, 0);
  } catch (const EDbEngine& e) {
    // Another station opened this point of sale's register meanwhile.
    if (e.GetKind() != EDbEngine::Kind::UniqueViolation) throw;
    const QString outra = DbScalarStr(QStringLiteral("select coalesce(estacao, '') from caixa where pdv = :pdv "
                                                     "and status = 'aberto'"),
                                      {FPdv});
    OutraEstacao(FPdv, outra.isEmpty() ? QStringLiteral("desconhecida") : outra);
  }
  FCaixaId = id;
  FValorAbertura = valorAbertura;
  AuditCaixaId = id;
  Audit(QStringLiteral("caixa_abertura"), QStringLiteral("PDV %1").arg(FPdv), valorAbertura, 0, 0);
}

// With a float of 100.00, 80.00 received in cash, 5.00 of change, a reinforcement of 50.00 and a
// withdrawal of 30.00 the drawer holds 195.00. Change counts whatever form the sale was paid in,
// and any movement that is not a 'suprimento' is subtracted.
Money TPdvSale::DinheiroNaGaveta() {
  // The float, the cash taken less the change given, the reinforcements less the withdrawals.
  return DbScalarCurr(
      QStringLiteral("select c.valor_abertura + coalesce((select sum(vp.valor) from venda_pagamento vp "
                     "join venda v on v.id = vp.venda_id join forma_pagamento f on f.id = vp.forma_pagamento_id "
                     "where v.caixa_id = c.id and v.status = 'finalizada' and f.tipo = 'dinheiro'), 0) "
                     "- coalesce((select sum(v.troco) from venda v where v.caixa_id = c.id and v.status = 'finalizada'), 0) "
                     "+ coalesce((select sum(case when m.tipo = 'suprimento' then m.valor else -m.valor end) "
                     "from caixa_mov m where m.caixa_id = c.id), 0) from caixa c where c.id = :c"),
      {V(FCaixaId)});
}

// Taking out exactly what the drawer holds is allowed. The answer holds only while the register's
// row is locked, so it is called inside Movimento's transaction.
void TPdvSale::ConferirSangria(Money valor) {
  const Money gaveta = DinheiroNaGaveta();
  if (valor > gaveta)
    throw EPdv(QStringLiteral("Sangria de %1 recusada: a gaveta tem %2 em dinheiro.")
                   .arg(FormatMoney(valor), FormatMoney(std::max(gaveta, Money()))));
}

// Only a 'sangria' is checked against the drawer. The amount is positive for every type; the sign
// comes from tipo when the movements are summed, so a negative amount would turn a withdrawal into
// a reinforcement.
void TPdvSale::Movimento(const QString& tipo, Money valor, const QString& motivo, int64_t supervisorId) {
  if (valor <= Money()) throw EPdv(QStringLiteral("Informe um valor maior que zero."));
  if (FCaixaId <= 0) throw EPdv(QStringLiteral("Nenhum caixa aberto neste PDV."));
  DbRunInTransaction([&] {
    // The register's row locked: a sale finishing on it is waited for, so the
    // drawer's cash below is what it holds.
    if (DbScalarStr(QStringLiteral("select status from caixa where id = :c for update"), {V(FCaixaId)}) !=
        QLatin1String("aberto"))
      throw EPdv(QStringLiteral("Este caixa já foi fechado."));
    if (tipo == QLatin1String("sangria")) ConferirSangria(valor);
    DbExec(QStringLiteral("insert into caixa_mov (caixa_id, tipo, valor, motivo) values (:c, :t, :v, :m)"),
           {V(FCaixaId), tipo, V(valor), motivo});
    Audit(tipo, motivo, valor, 0, supervisorId);
  });
}

// Gives what each active form should hold, including forms with nothing received, which come out
// as zero. FecharCaixa calls it again under its lock, so the figures shown before the count may
// differ from those stored.
std::vector<TPdvFechamentoLinha> TPdvSale::Fechamento() {
  const auto q = DbOpen(
      QStringLiteral("select f.id, f.nome, f.tipo, coalesce((select sum(vp.valor) from venda_pagamento vp "
                     "join venda v on v.id = vp.venda_id where v.caixa_id = :c and v.status = 'finalizada' "
                     "and vp.forma_pagamento_id = f.id), 0) as recebido "
                     "from forma_pagamento f where f.ativo order by coalesce(f.atalho, '9'), f.id"),
      {V(FCaixaId)});
  const Money troco = DbScalarCurr(
      QStringLiteral("select coalesce(sum(troco), 0) from venda where caixa_id = :c and status = 'finalizada'"),
      {V(FCaixaId)});
  const Money movimentos = DbScalarCurr(
      QStringLiteral("select coalesce(sum(case when tipo = 'suprimento' then valor else -valor end), 0) "
                     "from caixa_mov where caixa_id = :c"),
      {V(FCaixaId)});
  std::vector<TPdvFechamentoLinha> out;
  bool drawer = false;
  for (; !q->Eof(); q->Next()) {
    TPdvFechamentoLinha l;
    l.FormaId = q->FieldByName(QStringLiteral("id")).AsLargeInt();
    l.Nome = q->FieldByName(QStringLiteral("nome")).AsString();
    l.Tipo = q->FieldByName(QStringLiteral("tipo")).AsString();
    l.Esperado = q->FieldByName(QStringLiteral("recebido")).AsMoney();
    // There is one drawer: the change, the float and the movements go to the
    // first cash form only, never once per cash form.
    if (l.Tipo == QLatin1String("dinheiro") && !drawer) {
      drawer = true;
      // The float comes from memory, as LoadCaixa or AbrirCaixa set it. With 80.00 received, 5.00
      // of change, a float of 100.00 and movements of 20.00 net, 195.00 is expected. A second cash
      // form shows just its own receipts.
      l.Esperado = l.Esperado - troco + FValorAbertura + movimentos;
    }
    out.push_back(l);
  }
  return out;
}

// A finished sale still in memory does not stand in the way and is cleared; one under way does.
// Expected amounts are computed here and not taken from contados, of which only the form and the
// counted amount are read.
void TPdvSale::FecharCaixa(const std::vector<TPdvFechamentoLinha>& contados) {
  if (FFinalizada) NovaVenda();
  if (FVendaId > 0)
    throw EPdv(QStringLiteral("Termine ou cancele a venda em andamento antes de fechar o caixa."));
  if (FCaixaId <= 0) throw EPdv(QStringLiteral("Nenhum caixa aberto neste PDV."));
  // Tells the one failure after which this station must let go of the register from all others,
  // after which it keeps it so that the closing can be tried again.
  bool jaFechado = false;
  try {
    DbRunInTransaction([&] {
      // The register's row is locked first: a second closing stops here with
      // its message, and a sale still finishing on it is waited for, so that
      // the figures below are final.
      if (DbScalarStr(QStringLiteral("select status from caixa where id = :id for update"), {V(FCaixaId)}) !=
          QLatin1String("aberto")) {
        jaFechado = true;
        throw EPdv(QStringLiteral("Este caixa já foi fechado."));
      }
      // Another window of this point of sale may have a sale under way: it
      // would be left on a closed register, out of the figures below.
      const int64_t aberta = DbScalarInt(QStringLiteral("select numero from venda where pdv = :p and status = 'aberta' "
                                                        "order by id limit 1"),
                                         {FPdv}, 0);
      if (aberta > 0)
        throw EPdv(QStringLiteral("A venda nº %1 está em andamento neste PDV (em outra janela do programa). Termine ou "
                                  "cancele essa venda antes de fechar o caixa.")
                       .arg(aberta));
      Money esperadoTotal, contadoSoma;
      for (const TPdvFechamentoLinha& e : Fechamento()) {
        // A form missing from contados is stored as counted zero; if one is listed twice, the
        // later entry counts.
        Money contado;
        for (const TPdvFechamentoLinha& c : contados)
          if (c.FormaId == e.FormaId) contado = c.Contado;
        DbExec(QStringLiteral("insert into caixa_fechamento (caixa_id, forma_pagamento_id, esperado, contado) "
                              "values (:c, :f, :e, :n)"),
               {V(FCaixaId), V(e.FormaId), V(e.Esperado), V(contado)});
        esperadoTotal += e.Esperado;
        contadoSoma += contado;
      }
      DbExec(QStringLiteral("update caixa set status = 'fechado', fechado_em = now(), valor_informado = :v "
                            "where id = :id"),
             {V(contadoSoma), V(FCaixaId)});
      // The difference is counted less expected, so a shortage is negative: 190.00 counted against
      // 195.00 expected gives -5.00.
      Audit(QStringLiteral("caixa_fechamento"),
            QStringLiteral("PDV %1, diferença %2").arg(FPdv).arg(FormatMoney(contadoSoma - esperadoTotal)),
            contadoSoma, 0, 0);
    });
  } catch (...) {
    // Closed at another station: this one holds no register any more.
    if (jaFechado) {
      FCaixaId = 0;
      FValorAbertura = Money();
      AuditCaixaId = 0;
    }
    throw;
  }
  // Let go only after the transaction has ended, so that a closing that was rolled back leaves the
  // register in hand.
  FCaixaId = 0;
  FValorAbertura = Money();
  AuditCaixaId = 0;
}
