/*
 * Works out what to buy and turns the ticked rows into purchase orders. Reload reads the candidate
 * products and the sales of the last 30 days in one query, has SugestaoQuantidade size each
 * purchase, and fills FRows and the table side by side, so a data row of the table is also an
 * index into FRows. GerarPedidos relies on that pairing to get from the ticked rows back to
 * products, suppliers and costs. LayoutPage depends on the caption Reload writes, so it runs again
 * after each load as well as on resize.
 */
#include "Nimbo.Compras.Sugestao.h"

#include <QResizeEvent>
#include <cmath>
#include <map>

#include "DocumentNumbers.h"
#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Nimbo.Busca.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Vendas.Pedidos.h"
#include "UI.DataTable.h"
#include "UI.Theme.h"
#include "UI.Locale.h"

// Sold 60, 15 days, minimum 10, stock 12: the larger of 60 × 15 = 900 and 10 × 2 × 30 = 600, less
// 12 × 30 = 360, leaves 540, and 540 / 30 = 18 to buy. With 61 sold the result is 555 / 30 = 18.5:
// 18.5 for "KG", 19 for any other unit.
Money SugestaoQuantidade(Money AVendido30Dias, int ADias, Money AEstoqueMinimo, Money AEstoque,
                         const QString& AUnidade) {
  // Everything times 30, so the daily rate never has to be rounded first.
  const __int128 giro = __int128(AVendido30Dias.Raw()) * ADias;
  // The 2 doubles the minimum; the 30 only brings it to the scale of giro, so the two can be
  // compared and the stock taken off.
  const __int128 minimo = __int128(AEstoqueMinimo.Raw()) * 2 * 30;
  // 128 bits, because raw values multiplied by days and by 30 could pass 64.
  const __int128 falta = std::max(giro, minimo) - __int128(AEstoque.Raw()) * 30;
  if (falta <= 0) return Money();
  const Money q = AUnidade == QLatin1String("KG")
                      ? Money::FromScaled(Money::DivRound(falta, 30 * 1000, Money::Rounding::HalfEven), 1)
                      : Money::FromInt(Money::DivRound(falta, 30 * Money::kScale, Money::Rounding::Up));
  // A shortage of a few hundredths of a "KG" can round to zero here; Reload then drops the
  // product.
  return q > Money() ? q : Money();
}

// The controls get provisional positions here and their real ones from LayoutPage.
TErpSugestaoView::TErpSugestaoView(QWidget* AOwner) : TErpPage(AOwner) {
  FHeader = NewPanel(this, this, TUIAlign::alNone, 0);
  FTitle = NewLabel(this, FHeader, QStringLiteral("Sugestão de compra"), 20, true);
  FTitle->setGeometry(24, 20, 400, 30);
  FInfo = NewMutedLabel(this, FHeader, QString(), 13);
  FInfo->SetAutoSize(false);
  FInfo->setGeometry(24, 52, 700, 20);
  FBtnGerar = NewIconButton(this, FHeader, QStringLiteral("Gerar pedido de compra"), bvPrimary,
                            [this](TUIButton*) { GuardAction([this] { GerarPedidos(); }); }, 220, niTruck);
  FBtnCalcular = NewIconButton(this, FHeader, QStringLiteral("Calcular"), bvOutline,
                               [this](TUIButton*) { GuardAction([this] { Reload(); }); }, 110, niRefresh);
  FDias = NewInput(this, FHeader, QStringLiteral("Cobrir (dias)"));
  FDias->SetReserveHintSpace(false);
  // The same 15 that Reload falls back to when the box holds no usable number.
  FDias->SetValue(QStringLiteral("15"));
  FFornecedor = NewSelect(this, FHeader, QStringLiteral("Fornecedor"), {}, -1);
  TErpLookup fornecedores = PessoasLookup(QStringLiteral("fornecedor"));
  fornecedores.First = QStringLiteral("Todos os fornecedores");
  BindLookup(FFornecedor, fornecedores);
  SetLookupValue(FFornecedor, 0);

  FTable = new TUIDataTable(this);
  FTable->setAccessibleName(QStringLiteral("Sugestão de compra"));
  FTable->SetDensity(TUITableDensity::tdCompact);
  FTable->SetShowStripes(true);
  FTable->SetSelectionMode(TUITableSelMode::tsmMultiple);
  FTable->SetShowCheckboxes(true);
  FTable->SetEmptyStateText(QStringLiteral("Nada a comprar: o estoque cobre o período escolhido."));
  const auto col = [this](const char* AId, const QString& AHeader, int AWidth, TUIColumnAlign AAlign) {
    FTable->AddColumn(QLatin1String(AId), AHeader, QLatin1String(AId), AWidth, true, AAlign);
  };
  // The order of these columns is the order of the values in Reload's AddMemRow, and the id
  // "cobertura" is the one ApplyTheme's colour rule names; change them together.
  col("produto", QStringLiteral("Produto"), 200, TUIColumnAlign::caLeft);
  col("fornecedor", QStringLiteral("Fornecedor"), 140, TUIColumnAlign::caLeft);
  col("estoque", QStringLiteral("Estoque"), 80, TUIColumnAlign::caRight);
  col("minimo", QStringLiteral("Mínimo"), 80, TUIColumnAlign::caRight);
  col("giro", QStringLiteral("Venda/dia"), 90, TUIColumnAlign::caRight);
  col("cobertura", QStringLiteral("Cobre (dias)"), 100, TUIColumnAlign::caRight);
  col("sugerido", QStringLiteral("Comprar"), 90, TUIColumnAlign::caRight);
  col("custo", QStringLiteral("Custo"), 100, TUIColumnAlign::caRight);
  col("total", QStringLiteral("Total"), 120, TUIColumnAlign::caRight);
  SetMoneyColumn(FTable, QStringLiteral("custo"));
  SetMoneyColumn(FTable, QStringLiteral("total"));
  StretchColumn(FTable, QStringLiteral("produto"));

  // The order matters: LayoutPage and ApplyTheme use the header and the table, so both must exist
  // by now, and Reload ends with a second layout once the count is known.
  LayoutPage();
  ApplyTheme();
  Reload();
}

void TErpSugestaoView::ApplyTheme() {
  TErpPage::ApplyTheme();
  TUIThemeEngine* e = TUIThemeEngine::Current();
  if (!e || !FHeader) return;
  FHeader->setAutoFillBackground(true);
  QPalette pal = FHeader->palette();
  pal.setColor(QPalette::Window, palette().color(QPalette::Window));
  FHeader->setPalette(pal);
  const TUIColorTokens& c = e->Tokens().Color;
  // The rule holds colours of the current theme, so each call replaces it; without the clearing, a
  // theme change would pile a second rule on the old one. A cover of less than 3 days is marked.
  FTable->ClearCondRules();
  FTable->AddCondRule(QStringLiteral("cobertura"), TUICondOp::coLess, QStringLiteral("3"), c.ErrorSubtle,
                      c.ErrorSubtleFG, true);
}

// Coming back to the page reads stock and sales again, as other pages may have changed them.
void TErpSugestaoView::Activated() { GuardAction([this] { Reload(); }); }

void TErpSugestaoView::resizeEvent(QResizeEvent* AEvent) {
  TErpPage::resizeEvent(AEvent);
  LayoutPage();
}

void TErpSugestaoView::LayoutPage() {
  const int w = width(), h = height();
  const int ch = ControlHeight();
  // The title and the count on the left, the filters and buttons on their
  // right; a page too narrow for both puts the filters and buttons on a row below.
  const auto textWidth = [](const QString& AText, const TUILabel* ALabel) {
    return int(std::ceil(MeasureText(AText, ALabel->LabelFont()))) + 4;
  };
  // The width the left side needs: margin, the wider of the two texts, and a gap. The texts are
  // measured, not taken from the labels, whose widths this method itself changes.
  const int texts = 24 + std::max(textWidth(FTitle->Caption(), FTitle), textWidth(FittedCaption(FInfo), FInfo)) + 16;
  // With buttons 220 and 110 wide this is 766. If the texts need 340, a page 1106 wide keeps one
  // row, and one of 1100 moves the controls below.
  const int controls = FBtnGerar->width() + 16 + FBtnCalcular->width() + 8 + 120 + 8 + 260 + 24;
  const bool below = w - controls < texts;
  const int row = below ? 84 : 20;
  const int top = below ? row + ch + 16 : 96;
  FHeader->setGeometry(0, 0, w, top);
  const int by = (ch - 38) / 2 + row;
  FBtnGerar->move(w - 24 - FBtnGerar->width(), by);
  FBtnCalcular->move(FBtnGerar->x() - 16 - FBtnCalcular->width(), by);
  FDias->setGeometry(FBtnCalcular->x() - 8 - 120, row, 120, ch);
  // On its own row the supplier box stretches from the left margin to the days box; beside the
  // title it keeps 260.
  const int fx = below ? 24 : FDias->x() - 8 - 260;
  FFornecedor->setGeometry(fx, row, FDias->x() - 8 - fx, FFornecedor->height());
  const int textRoom = below ? w - 48 : FFornecedor->x() - 16 - 24;
  // The bounds keep a very narrow page from giving a negative width.
  FTitle->resize(std::max(0, std::min(400, textRoom)), FTitle->height());
  FInfo->resize(std::max(0, std::min(700, textRoom)), 20);
  FTable->setGeometry(24, top, std::max(0, w - 48), std::max(0, h - top - 24));
}

// The query decides which products are due, SugestaoQuantidade how much to buy. Due means stock at
// or below the minimum, or sales whose cover, stock × 30 / sold, is under the chosen days. So a
// product without sales, with stock 15 and minimum 10, is not listed, though twice its minimum
// exceeds its stock. Products without sales sort with a cover of 0.
void TErpSugestaoView::Reload() {
  bool ok = false;
  // Signs and letters are dropped, so "-5" counts as 5. An empty box or a number too large for int
  // gives 15, and 0 becomes 1. The box itself is not rewritten.
  int dias = OnlyDigits(FDias->Value()).toInt(&ok);
  if (!ok) dias = 15;
  if (dias == 0) dias = 1;
  const int64_t forn = FFornecedor->ChosenKey();
  // One statement: the 30-day sales of both sources once per product.
  auto ds = DbOpen(
      QStringLiteral(
          "with vendido as ("
          " select produto_id, sum(q) as q from ("
          "  select i.produto_id, i.quantidade as q from venda_item i join venda v on v.id = i.venda_id"
          "  where v.status = 'finalizada' and v.finalizada_em >= current_date - 30 and not i.cancelado"
          "  union all"
          "  select i.produto_id, i.quantidade from pedido_venda_item i join pedido_venda p on p.id = i.pedido_id"
          "  where p.status = 'faturado' and p.data >= current_date - 30"
          " ) s group by produto_id) "
          "select p.id, p.codigo, p.descricao, coalesce(p.fornecedor_id, 0) as fornecedor_id, "
          "coalesce(nullif(f.fantasia, ''), nullif(f.nome, ''), '—') as fornecedor, p.estoque, p.estoque_minimo, "
          "p.preco_custo, p.unidade, coalesce(v.q, 0) as vendido "
          "from produto p left join vendido v on v.produto_id = p.id left join pessoa f on f.id = p.fornecedor_id "
          "where p.ativo and p.controla_estoque and not p.tem_grade and (:f = 0 or p.fornecedor_id = :f2) "
          "and (p.estoque <= p.estoque_minimo or (coalesce(v.q, 0) > 0 and p.estoque * 30 / v.q < :d)) "
          "order by case when coalesce(v.q, 0) > 0 then p.estoque * 30 / v.q else 0 end, "
          "p.descricao collate \"pt-BR-x-icu\", p.id"),
      {QVariant::fromValue<qlonglong>(forn), QVariant::fromValue<qlonglong>(forn), dias});
  // Cleared only after the query has run: if it throws, FRows and the table both keep the previous
  // result and still match.
  FRows.clear();
  Money custoTotal;
  FTable->BeginRowUpdate();
  FTable->ClearMemRows();
  for (; !ds->Eof(); ds->Next()) {
    const auto f = [&ds](const char* AName) { return ds->FieldByName(QLatin1String(AName)); };
    const Money vendido = f("vendido").AsMoney();
    const Money estoque = f("estoque").AsMoney();
    const Money minimo = f("estoque_minimo").AsMoney();
    const Money sugerido = SugestaoQuantidade(vendido, dias, minimo, estoque, f("unidade").AsString());
    // Skips before either list is touched, so FRows and the table stay in step.
    if (sugerido <= Money()) continue;
    TSugestao s;
    s.ProdutoId = f("id").AsLargeInt();
    s.FornecedorId = f("fornecedor_id").AsLargeInt();
    s.Codigo = f("codigo").AsString();
    s.Descricao = f("descricao").AsString();
    s.Sugerido = sugerido;
    s.Custo = f("preco_custo").AsMoney();
    FRows.push_back(s);
    const Money giro = vendido.DivInt(30);
    // Stock 12 with 60 sold gives 12 × 30 / 60 = 6.0 days. Without sales there is nothing to
    // divide by, hence the dash.
    const QString cobertura =
        vendido > Money() ? FormatDecimals(estoque.MulInt(30).Div(vendido), 1) : QStringLiteral("—");
    const Money total = s.Custo.Mul(sugerido);
    custoTotal += total;
    FTable->AddMemRow({s.Descricao, f("fornecedor").AsString(), FormatQty(estoque), FormatQty(minimo),
                       FormatDecimals(giro, 1), cobertura, FormatQty(sugerido),
                       FormatDecimal2(s.Custo), FormatDecimal2(total)});
  }
  FTable->EndRowUpdate();
  SetFittedCaption(FInfo, QStringLiteral("%1 a repor  ·  custo estimado %2")
                              .arg(UICount(FRows.size(), QStringLiteral("produto"), QStringLiteral("produtos")))
                              .arg(FormatMoney(custoTotal)));
  // A longer count may take the filters down a row.
  LayoutPage();
}

// Uses the quantities and costs of the last Reload; a new value in the days or supplier box counts
// only after the next one.
void TErpSugestaoView::GerarPedidos() {
  const std::vector<int> marcadas = FTable->SelectedRows();
  if (marcadas.empty()) {
    ToastInfo(QStringLiteral("Marque os produtos que quer comprar"));
    return;
  }
  std::map<int64_t, std::vector<TPedidoItem>> porFornecedor;
  int semFornecedor = 0;
  for (int view : marcadas) {
    // The selection counts rows as displayed, and sorting changes that order; FRows follows the
    // data order, so the index is translated first.
    const int row = FTable->ActualRowIndex(view);
    if (row < 0 || row >= int(FRows.size())) continue;
    const TSugestao& s = FRows[size_t(row)];
    // An order needs a supplier, so these products are left out and only counted for the closing
    // message.
    if (s.FornecedorId == 0) {
      ++semFornecedor;
      continue;
    }
    TPedidoItem it;
    it.ProdutoId = s.ProdutoId;
    it.Codigo = s.Codigo;
    it.Descricao = s.Descricao;
    it.Quantidade = s.Sugerido;
    it.Preco = s.Custo;
    porFornecedor[s.FornecedorId].push_back(it);
  }
  int criados = 0;
  for (const auto& [fornecedor, linhas] : porFornecedor) {
    // The empty text stands where the XML import passes a note's access key, and the 1 where it
    // passes the number of instalments.
    CriarPedidoCompra(fornecedor, linhas, QString(), QStringLiteral("Gerado pela sugestão de compra"), 1);
    ++criados;
  }
  if (criados > 0)
    ToastSuccess(
        QStringLiteral("%1. Veja em Compras › Pedidos de compra.")
            .arg(UICount(criados, QStringLiteral("pedido de compra criado"), QStringLiteral("pedidos de compra criados"))));
  if (semFornecedor > 0)
    ToastInfo(UICount(semFornecedor, QStringLiteral("produto sem fornecedor principal ficou de fora."),
                      QStringLiteral("produtos sem fornecedor principal ficaram de fora.")));
}

void RegisterSugestaoPages() {
  // The page is built only when the function is called, so registering runs no query, while the
  // constructor does through Reload.
  RegisterPage(QStringLiteral("sugestao-compra"),
               [](QWidget* AOwner) -> TErpPage* { return new TErpSugestaoView(AOwner); });
}
