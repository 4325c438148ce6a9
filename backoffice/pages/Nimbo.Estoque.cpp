/*
 * Writes stock movements and builds two read-only grid pages, the current position and the
 * movement log. On each page BuildSql gives the query text, Params supplies its values in
 * placeholder order, and AfterLoad reads the returned rows to refresh the cards or the subtitle.
 * Column keys, badge texts and select aliases are matched by spelling, so a change to one has to
 * be carried to the others. The position reads the stored stock columns, while the log reads the
 * movement rows themselves.
 */
#include "Nimbo.Estoque.h"

#include <cmath>

#include "Erp.Db.h"
#include "Erp.Session.h"
#include "Nimbo.Inventario.h"
#include "Nimbo.Modules.h"
#include "UI.Stat.h"
#include "UI.Toggle.h"

// Both checks run before the insert, so a refused movement reaches no SQL. To take 3 units out,
// the caller passes "S" with 3, not "E" with -3.
void LancarMovimento(int64_t AProdutoId, std::optional<int64_t> AGradeId, const QString& ATipo,
                     const QString& AOrigem, double AQuantidade, const QString& AObservacao) {
  if (ATipo != QLatin1String("E") && ATipo != QLatin1String("S"))
    throw EEstoque(QStringLiteral("Tipo de movimento de estoque inválido: use E (entrada) ou S (saída)."));
  // The direction is the kind; a negative, zero or NaN quantity would turn an
  // entry into an exit or poison the balance.
  if (!std::isfinite(AQuantidade) || AQuantidade <= 0)
    throw EEstoque(QStringLiteral("A quantidade do movimento de estoque deve ser maior que zero."));
  // A null that still has an integer type, used when there is no variation or no logged-in user.
  const QVariant nullId(QMetaType::fromType<qlonglong>());
  const int64_t user = TErpSession::User.Id;
  // Values are listed in placeholder order, so the product id is given twice, for :p and :p2.
  // Copying preco_custo into the row keeps the cost of that moment even if the product's cost
  // changes later.
  DbExec(QStringLiteral("insert into estoque_mov (produto_id, grade_id, tipo, origem, quantidade, custo_unit, "
                        "observacao, usuario_id) "
                        "select :p, :g, :t, :o, :q, preco_custo, :obs, :u from produto where id = :p2"),
         {qlonglong(AProdutoId), AGradeId ? QVariant(qlonglong(*AGradeId)) : nullId, ATipo, AOrigem, AQuantidade,
          AObservacao, user > 0 ? QVariant(qlonglong(user)) : nullId, qlonglong(AProdutoId)});
}

// ---- position -------------------------------------------------------------------------

TPosicaoPage::TPosicaoPage(QWidget* AOwner) : TErpGridPage(AOwner, QStringLiteral("Posição de estoque")) {
  SetSubtitle(QStringLiteral("Saldo, mínimo e valor em estoque a preço de custo"));

  QStringList cats{QStringLiteral("Todas as categorias")};
  // Parallel to cats: entry i of the select is category FCategoriaIds[i]. Entry 0 holds id 0,
  // which the query treats as no filter, so both lists must grow together in the loop below.
  FCategoriaIds = {0};
  std::unique_ptr<PgDataSet> q =
      DbOpen(QStringLiteral("select id, nome from categoria order by nome collate \"pt-BR-x-icu\", id"));
  for (q->First(); !q->Eof(); q->Next()) {
    FCategoriaIds.append(q->Fields(0).AsLargeInt());
    cats << q->Fields(1).AsString();
  }

  AddSearch(240);
  FCategoria = AddSelectFilter(QStringLiteral("Categoria"), cats, 200);
  FSoBaixo = AddToggleFilter(QStringLiteral("Só abaixo do mínimo"), 200);
  AddAction(QStringLiteral("Exportar"), bvGhost, [this](TUIButton*) { ExportClick(); }, niDownload, 120);

  FStatItens = AddStat(QStringLiteral("Itens em estoque"), TUISemanticTone::stPrimary, niCube,
                       TUINumberFormatKind::nfInteger);
  FStatValor = AddStat(QStringLiteral("Valor em estoque (custo)"), TUISemanticTone::stInfo, niBanknotes,
                       TUINumberFormatKind::nfCurrency);
  FStatBaixo = AddStat(QStringLiteral("Abaixo do mínimo"), TUISemanticTone::stWarning, niWarning,
                       TUINumberFormatKind::nfInteger);
  FStatZerado =
      AddStat(QStringLiteral("Zerados"), TUISemanticTone::stError, niArchive, TUINumberFormatKind::nfInteger);

  AddCol(QStringLiteral("codigo"), QStringLiteral("Código"), 80, gkText);
  AddCol(QStringLiteral("descricao"), QStringLiteral("Produto"), 0, gkText);
  AddCol(QStringLiteral("categoria"), QStringLiteral("Categoria"), 140, gkText);
  AddCol(QStringLiteral("unidade"), QStringLiteral("Un."), 50, gkText);
  AddCol(QStringLiteral("estoque"), QStringLiteral("Saldo"), 90, gkQty);
  AddCol(QStringLiteral("estoque_minimo"), QStringLiteral("Mínimo"), 90, gkQty);
  AddCol(QStringLiteral("preco_custo"), QStringLiteral("Custo"), 100, gkMoney);
  AddCol(QStringLiteral("valor"), QStringLiteral("Valor em estoque"), 130, gkMoney);
  AddCol(QStringLiteral("situacao"), QStringLiteral("Situação"), 110, gkBadge);

  // These texts are the exact results of the case expression in BuildSql.
  AddBadge(QStringLiteral("situacao"), QStringLiteral("OK"), QStringLiteral("success"));
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Baixo"), QStringLiteral("warning"));
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Zerado"), QStringLiteral("error"));
  AddBadge(QStringLiteral("situacao"), QStringLiteral("Negativo"), QStringLiteral("error"));
  ApplyTheme();
}

// The inner union gives one row per product without variations and one per variation of the
// others, so a product with three variations yields three rows with the same id. Variations get a
// minimum of 0, which keeps them out of Baixo. The case tests the balance first: with a minimum of
// 5, a stock of 3 is Baixo, 0 is Zerado and -2 is Negativo. A negative balance is worth 0 in
// valor, so it does not reduce the total.
void TPosicaoPage::BuildSql(QString& ASql) {
  ASql = QStringLiteral(
      "select b.id, b.codigo, b.descricao, "
      "(select c.nome from categoria c where c.id = b.categoria_id) as categoria, "
      "b.unidade, b.estoque, b.estoque_minimo, b.preco_custo, "
      "greatest(b.estoque, 0) * b.preco_custo as valor, "
      "case when b.estoque < 0 then 'Negativo' when b.estoque = 0 then 'Zerado' "
      "when b.estoque_minimo > 0 and b.estoque <= b.estoque_minimo then 'Baixo' else 'OK' end as situacao "
      "from ("
      "select p.id, p.codigo, p.descricao, p.categoria_id, p.unidade, p.estoque, p.estoque_minimo, p.preco_custo "
      "from produto p where p.ativo and p.controla_estoque and not p.tem_grade "
      "union all "
      "select p.id, p.codigo, p.descricao || ' — ' || g.tamanho || ' / ' || g.cor, p.categoria_id, p.unidade, "
      "g.estoque, 0, p.preco_custo "
      "from produto_grade g join produto p on p.id = g.produto_id where p.ativo"
      ") b "
      "where (:cat = 0 or b.categoria_id = :cat2) "
      "and (not :baixo or (b.estoque_minimo > 0 and b.estoque <= b.estoque_minimo) or b.estoque <= 0) "
      "order by b.descricao collate \"pt-BR-x-icu\"");
}

QVariantList TPosicaoPage::Params() {
  const int i = FCategoria->ItemIndex();
  // Index 0, a negative index or one past the id list becomes 0, no filter; index 2 gives the
  // second category read from the table.
  const qlonglong cat = i >= 1 && i < FCategoriaIds.size() ? FCategoriaIds[i] : 0;
  return {cat, cat, FSoBaixo->Checked()};
}

// The cards are recomputed from the rows just loaded, so they follow the category and low-stock
// filters.
void TPosicaoPage::AfterLoad(TErpRows& ARows) {
  const int fValor = ARows.FieldIndex(QStringLiteral("valor"));
  const int fSit = ARows.FieldIndex(QStringLiteral("situacao"));
  Money valor;
  int baixo = 0, zerado = 0;
  for (ARows.First(); !ARows.Eof(); ARows.Next()) {
    if (!ARows.Fields(fValor).IsNull()) valor += ARows.Fields(fValor).AsMoney();
    const QString s = ARows.Fields(fSit).AsString();
    // The else branch takes Zerado and Negativo together. A row at zero with a minimum of 5 is
    // counted there and not as low, because the query gives it a single situation.
    if (s == QLatin1String("Baixo")) ++baixo;
    else if (s != QLatin1String("OK")) ++zerado;
  }
  FStatItens->SetNumericValue(ARows.RecordCount());
  FStatValor->SetNumericValue(valor.ToDouble());
  FStatBaixo->SetNumericValue(baixo);
  FStatZerado->SetNumericValue(zerado);
}

// ---- movements ------------------------------------------------------------------------

namespace {
// Shared by the constructor and AfterLoad, which puts this text back once the limit notice no
// longer applies.
const QString& MovSubtitle() {
  static const QString s = QStringLiteral("Toda entrada e saída: compras, vendas, PDV, ajustes e perdas");
  return s;
}
}  // namespace

TMovPage::TMovPage(QWidget* AOwner) : TErpGridPage(AOwner, QStringLiteral("Movimentações de estoque")) {
  SetSubtitle(MovSubtitle());
  const QDate today = QDate::currentDate();
  AddSearch(240);
  // Params repeats these defaults as its fallback dates, so the two places have to stay equal.
  FDe = AddDateFilter(QStringLiteral("De"), today.addDays(-30));
  FAte = AddDateFilter(QStringLiteral("Até"), today);
  // The order is fixed by Params, which reads index 1 as entries and index 2 as exits.
  FTipo = AddSelectFilter(QStringLiteral("Tipo"),
                          {QStringLiteral("Entradas e saídas"), QStringLiteral("Só entradas"),
                           QStringLiteral("Só saídas")},
                          170);
  AddAction(QStringLiteral("Exportar"), bvGhost, [this](TUIButton*) { ExportClick(); }, niDownload, 120);

  AddCol(QStringLiteral("criado_em"), QStringLiteral("Data"), 150, gkDateTime);
  AddCol(QStringLiteral("produto"), QStringLiteral("Produto"), 0, gkText);
  AddCol(QStringLiteral("tipo"), QStringLiteral("Tipo"), 90, gkBadge);
  AddCol(QStringLiteral("origem"), QStringLiteral("Origem"), 110, gkBadge);
  AddCol(QStringLiteral("quantidade"), QStringLiteral("Qtd."), 90, gkQty);
  AddCol(QStringLiteral("custo_unit"), QStringLiteral("Custo"), 100, gkMoney);
  AddCol(QStringLiteral("observacao"), QStringLiteral("Observação"), 0, gkText);
  AddCol(QStringLiteral("usuario"), QStringLiteral("Usuário"), 120, gkText);

  AddBadge(QStringLiteral("tipo"), QStringLiteral("Entrada"), QStringLiteral("success"));
  AddBadge(QStringLiteral("tipo"), QStringLiteral("Saída"), QStringLiteral("error"));
  // Origins are matched after BuildSql has converted them: 'compra' arrives as Compra through
  // initcap, while 'pdv' and 'inventario' have their own branches because initcap would give Pdv
  // and an unaccented Inventario.
  AddBadge(QStringLiteral("origem"), QStringLiteral("Compra"), QStringLiteral("info"));
  AddBadge(QStringLiteral("origem"), QStringLiteral("PDV"), QStringLiteral("primary"));
  AddBadge(QStringLiteral("origem"), QStringLiteral("Venda"), QStringLiteral("primary"));
  AddBadge(QStringLiteral("origem"), QStringLiteral("Perda"), QStringLiteral("error"));
  AddBadge(QStringLiteral("origem"), QStringLiteral("Inventário"), QStringLiteral("warning"));
  AddBadge(QStringLiteral("origem"), QStringLiteral("Ajuste"), QStringLiteral("warning"));
  ApplyTheme();
}

// The outer joins keep a movement that has no variation or no user. Joining text with null gives
// null, so coalesce drops the whole variation suffix when there is none. A movement without its
// own cost shows the product's present cost. The descending order makes the limit cut off the
// oldest rows.
void TMovPage::BuildSql(QString& ASql) {
  ASql = QStringLiteral(
             "select m.id, m.criado_em, "
             "p.descricao || coalesce(' — ' || g.tamanho || ' / ' || g.cor, '') as produto, "
             "case when m.tipo = 'E' then 'Entrada' else 'Saída' end as tipo, "
             "case m.origem when 'pdv' then 'PDV' when 'inventario' then 'Inventário' "
             "else initcap(m.origem) end as origem, "
             "m.quantidade, coalesce(m.custo_unit, p.preco_custo) as custo_unit, m.observacao, "
             "u.nome as usuario "
             "from estoque_mov m join produto p on p.id = m.produto_id "
             "left join produto_grade g on g.id = m.grade_id "
             "left join usuario u on u.id = m.usuario_id "
             "where m.criado_em >= :de and m.criado_em < :ate and (:tipo = '' or m.tipo = :tipo2) "
             "order by m.criado_em desc limit ") +
         QString::number(Limite);
}

QVariantList TMovPage::Params() {
  const QDate today = QDate::currentDate();
  const QDate de = DateFilterValue(FDe, today.addDays(-30));
  // The upper bound is exclusive, so a day is added: an end date of 10 March becomes criado_em <
  // 11 March and takes in the whole of the 10th.
  const QDate ate = DateFilterValue(FAte, today).addDays(1);
  const int i = FTipo->ItemIndex();
  const QString tipo = i == 1 ? QStringLiteral("E") : i == 2 ? QStringLiteral("S") : QString(QLatin1String(""));
  return {de, ate, tipo, tipo};
}

// A count equal to Limite is treated as cut off, since the query cannot return more: 5000 rows
// show the notice, 4999 the normal subtitle.
void TMovPage::AfterLoad(TErpRows& ARows) {
  SetSubtitle(ARows.RecordCount() >= Limite
                  ? QStringLiteral("Mostrando as %1 mais recentes; diminua o período para ver o resto").arg(Limite)
                  : MovSubtitle());
}

void RegisterEstoquePages() {
  // The registry receives factories, so a page and its category query are built when the factory
  // runs, not at registration.
  RegisterPage(QStringLiteral("posicao-estoque"),
               [](QWidget* AOwner) -> TErpPage* { return new TPosicaoPage(AOwner); });
  RegisterPage(QStringLiteral("movimentacoes"), [](QWidget* AOwner) -> TErpPage* { return new TMovPage(AOwner); });
  RegisterInventarioPages();
}
