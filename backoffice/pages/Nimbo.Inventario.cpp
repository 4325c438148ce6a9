/*
 * Corrects stock balances from a physical count or a single adjustment, and records and lists
 * losses. Neither page writes the new quantity itself: both turn the user's input into stock
 * movements through LancarMovimento, with "E" for entry or "S" for exit and a positive quantity.
 * On the inventory page the typed counts wait in FContado until AplicarClick compares them with
 * the current balances. On the losses page the reason travels inside the movement's note, which
 * the list query splits apart again. Both pages reload after posting, so the grid shows the new
 * state.
 */
#include "Nimbo.Inventario.h"

#include <cmath>

#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Nimbo.Estoque.h"
#include "Nimbo.Modules.h"
#include "UI.DataTable.h"
#include "UI.Locale.h"
#include "UI.Stat.h"

namespace {

// Leaves out products with tem_grade, as the inventory list does. A product without a code shows
// its description alone, because joining the separator to a null gives null and coalesce turns
// that into empty text.
TErpLookup ProdutosSemGrade() {
  return ProdutosLookup(QStringLiteral("t.descricao || coalesce(' · ' || t.codigo, '')"), QStringLiteral("not t.tem_grade"));
}

// The quantity typed into a dialog; 0 when it is not a positive number.
double QtdOf(const TUIInput* AInput) {
  // Text that cannot be parsed falls back to zero, so the dialogs need a single test, above zero,
  // to refuse bad text, zero and negative numbers alike.
  const double q = ParseMoney(AInput->Value(), Money()).ToDouble();
  return std::isfinite(q) && q > 0 ? q : 0;
}

const QString& MsgEscolha() {
  static const QString s = QStringLiteral("Escolha o produto e informe a quantidade");
  return s;
}

}  // namespace

// ---- inventory ----------------------------------------------------------------------

TInventarioPage::TInventarioPage(QWidget* AOwner) : TErpGridPage(AOwner, QStringLiteral("Inventário e ajustes")) {
  SetSubtitle(
      QStringLiteral("Digite a quantidade contada na coluna \"Contado\" (duplo clique ou F2) e aplique os ajustes"));
  AddSearch(300);
  AddAction(QStringLiteral("Aplicar ajustes"), bvPrimary, [this](TUIButton*) { AplicarClick(); }, niCheck, 170);
  AddAction(QStringLiteral("Ajuste avulso"), bvSecondary, [this](TUIButton*) { AvulsoClick(); }, niPencil, 150);

  AddCol(QStringLiteral("codigo"), QStringLiteral("Código"), 80, gkText);
  AddCol(QStringLiteral("descricao"), QStringLiteral("Produto"), 0, gkText);
  AddCol(QStringLiteral("unidade"), QStringLiteral("Un."), 50, gkText);
  AddCol(QStringLiteral("estoque"), QStringLiteral("Sistema"), 100, gkQty);
  // The query in BuildSql returns neither this column nor "diferenca". CellEdited fills both as
  // ready-formatted text, which is why they are text columns and not quantities.
  AddCol(QStringLiteral("contado"), QStringLiteral("Contado"), 110, gkText);
  AddCol(QStringLiteral("diferenca"), QStringLiteral("Diferença"), 110, gkText);

  Table()->SetAllowEdit(true);
  Table()->SetEditableColumns({QStringLiteral("contado")});
  Table()->OnCellEdited = [this](QObject*, int ARow, int ACol, const QString& AOld, const QString& ANew) {
    GuardAction([&] { CellEdited(ARow, ACol, AOld, ANew); });
  };
  ApplyTheme();
}

// Lists active products that have stock control and no tem_grade. The ICU collation sorts accented
// names in Portuguese order, and the id settles equal descriptions so that the order stays the
// same between loads.
void TInventarioPage::BuildSql(QString& ASql) {
  ASql = QStringLiteral(
      "select id, codigo, descricao, unidade, estoque from produto "
      "where ativo and controla_estoque and not tem_grade order by descricao collate \"pt-BR-x-icu\", id");
}

// Drops the counts not yet applied together with the rows that showed them; otherwise AplicarClick
// would post counts the user can no longer see. If the base Reload raises, the clear is not
// reached and the counts stay.
void TInventarioPage::Reload() {
  TErpGridPage::Reload();
  FContado.clear();
}

// Takes one typed count, keeps it in FContado under the product id, which does not depend on the
// row's position, and shows the difference. Nothing reaches the database here.
void TInventarioPage::CellEdited(int ARow, int ACol, const QString& AOld, const QString& ANew) {
  TUIDataTable* t = Table();
  const int cContado = t->ColumnIndexOf(QStringLiteral("contado"));
  const int cDif = t->ColumnIndexOf(QStringLiteral("diferenca"));
  const int cEstoque = t->ColumnIndexOf(QStringLiteral("estoque"));
  if (ACol != cContado) {
    // Only the count is typed here; anything else goes back as it was.
    t->SetMemCellValue(ARow, ACol, AOld);
    return;
  }
  const int64_t id = RowIdAt(ARow);
  // A row without a product id has nothing to file the count under.
  if (id == 0) return;
  // Clearing the cell withdraws the count, so the product is left alone when the adjustments are
  // applied. Typing 0 is different: it is a count of nothing on the shelf and brings the balance
  // to zero.
  if (ANew.trimmed().isEmpty()) {
    FContado.remove(id);
    t->SetMemCellValue(ARow, cDif, QString());
    return;
  }
  // The fallback of -1 makes unreadable text fail the same test as a negative number. Zero passes.
  const Money value = ParseMoney(ANew, Money::FromInt(-1));
  if (value < Money()) {
    // FContado is not touched, so the earlier count that returns to the cell is still the one to
    // be applied.
    t->SetMemCellValue(ARow, ACol, AOld);
    ToastError(QStringLiteral("Quantidade inválida"));
    return;
  }
  FContado.insert(id, value.ToDouble());
  t->SetMemCellValue(ARow, ACol, FormatQty(value));
  // A balance that is not a number has no difference to show: the count sets it.
  if (t->GetMemCellValue(ARow, cEstoque) == GridNotANumberText()) {
    t->SetMemCellValue(ARow, cDif, QStringLiteral("—"));
    return;
  }
  // Counted minus system: 15 against 12 shows "+3", 12 against 15 shows a negative 3. This is a
  // preview against the balance as loaded; AplicarClick reads the balance again and may post
  // another amount.
  const Money dif = value - ParseMoney(t->GetMemCellValue(ARow, cEstoque), Money());
  t->SetMemCellValue(ARow, cDif, dif > Money() ? QStringLiteral("+") + FormatQty(dif) : FormatQty(dif));
}

// Turns the typed counts into movements after the permission check and the confirmation. The
// difference on screen is not used: each balance is read again under a lock.
void TInventarioPage::AplicarClick() {
  GuardAction([this] {
    if (!RequirePermission(QStringLiteral("estoque.ajustar"))) return;
    if (FContado.isEmpty()) {
      ToastInfo(QStringLiteral("Nenhuma contagem digitada"));
      return;
    }
    if (!ConfirmDialog(QStringLiteral("Aplicar inventário"),
                       QStringLiteral("Ajustar o saldo de %1 para a quantidade contada?")
                           .arg(UICount(qint64(FContado.size()), QStringLiteral("produto"), QStringLiteral("produtos"))),
                       QStringLiteral("Aplicar"), false))
      return;
    int LCount = 0;
    // One transaction covers all the counts, so an error on one product does not leave the
    // inventory half applied.
    DbRunInTransaction([&] {
      // PostgreSQL orders NaN above every other number, so the "less than Infinity" test is false
      // for it and the update below picks that row. Products with a finite balance are not touched
      // by it.
      for (auto it = FContado.constBegin(); it != FContado.constEnd(); ++it) {
        // A balance that is not a number (NaN) is first rebuilt from the
        // movements, and the count applies to that.
        DbExec(QStringLiteral("update produto set estoque = estoque_saldo_movimentos(id, null) "
                              "where id = :id and not (estoque > '-Infinity' and estoque < 'Infinity')"),
               {qlonglong(it.key())});
        // Locked until the commit: a sale on the same product waits, or is
        // already in the balance read here.
        std::unique_ptr<PgDataSet> q = DbOpen(
            QStringLiteral("select estoque from produto where id = :id for update"), {qlonglong(it.key())});
        if (q->RecordCount() == 0) continue;  // the product is gone
        q->First();
        const double current = q->Fields(0).AsMoney().ToDouble();
        const double counted = it.value();
        // Both values are doubles, so they are compared with a tolerance of half a thousandth. A
        // gap of 0.0004 posts nothing, a gap of 0.001 does.
        if (std::fabs(counted - current) < 0.0005) continue;
        // The letter gives the direction and the amount stays positive: balance 12 and count 15
        // post an "E" of 3, balance 15 and count 12 an "S" of 3.
        if (current < counted)
          LancarMovimento(it.key(), std::nullopt, QStringLiteral("E"), QStringLiteral("inventario"),
                          counted - current, QStringLiteral("Contagem de inventário"));
        else
          LancarMovimento(it.key(), std::nullopt, QStringLiteral("S"), QStringLiteral("inventario"),
                          current - counted, QStringLiteral("Contagem de inventário"));
        ++LCount;
      }
    });
    // May be lower than the number confirmed, since products that are gone or already match are
    // not counted.
    ToastSuccess(UICount(LCount, QStringLiteral("ajuste lançado"), QStringLiteral("ajustes lançados")));
    Reload();
  });
}

// Posts one movement of origin "ajuste" for a chosen product, without going through FContado. The
// reload at the end therefore also discards counts typed in the grid and not yet applied.
void TInventarioPage::AvulsoClick() {
  GuardAction([this] {
    if (!RequirePermission(QStringLiteral("estoque.ajustar"))) return;
    TErpDialog LDialog(QStringLiteral("Ajuste de estoque"), QStringLiteral("Entrada ou saída avulsa, com motivo."),
                       480);
    TUISelect* LProduto = LDialog.AddLookup(QStringLiteral("Produto"), ProdutosSemGrade());
    TUISelect* tipo = LDialog.AddSelect(
        QStringLiteral("Tipo"), {QStringLiteral("Entrada (soma ao saldo)"), QStringLiteral("Saída (tira do saldo)")},
        0);
    TUIInput* LQtd = LDialog.AddInput(QStringLiteral("Quantidade"), tmkNone, QString());
    TUIInput* motivo = LDialog.AddInput(QStringLiteral("Motivo"), tmkNone, QString());
    // Both checks are needed before Execute can succeed, because the posting below uses the
    // product id and the quantity without testing them again.
    LDialog.OnValidate = [&] {
      if (LDialog.LookupId(LProduto) > 0 && QtdOf(LQtd) > 0) return true;
      ToastError(MsgEscolha());
      return false;
    };
    if (!LDialog.Execute(QStringLiteral("Lançar"), false)) return;
    // Index 0 is the entry option, so the order of the two texts given to AddSelect must stay as
    // it is.
    LancarMovimento(LDialog.LookupId(LProduto), std::nullopt,
                    tipo->ItemIndex() == 0 ? QStringLiteral("E") : QStringLiteral("S"), QStringLiteral("ajuste"),
                    QtdOf(LQtd), motivo->Value());
    ToastSuccess(QStringLiteral("Ajuste lançado"));
    Reload();
  });
}

// ---- losses -------------------------------------------------------------------------

const QStringList& TPerdasPage::Motivos() {
  // These words are stored in front of the colon in each loss note and matched by the badges in
  // the constructor. A new or renamed reason needs its badge too, rows already saved keep the old
  // word, and no reason may contain a colon, since the query cuts at the first one.
  static const QStringList s{QStringLiteral("Quebra"), QStringLiteral("Vencimento"), QStringLiteral("Avaria"),
                             QStringLiteral("Furto"), QStringLiteral("Outro")};
  return s;
}

TPerdasPage::TPerdasPage(QWidget* AOwner) : TErpGridPage(AOwner, QStringLiteral("Perdas e quebras")) {
  SetSubtitle(QStringLiteral("Quebra, vencimento, avaria e furto saem do estoque com motivo"));
  const QDate today = QDate::currentDate();
  // The period starts as the current month up to today. Params repeats these defaults and has to
  // change with them.
  FDe = AddDateFilter(QStringLiteral("De"), QDate(today.year(), today.month(), 1));
  FAte = AddDateFilter(QStringLiteral("Até"), today);
  AddAction(QStringLiteral("Registrar perda"), bvPrimary, [this](TUIButton*) { NovaClick(); }, niPlus, 170);
  AddAction(QStringLiteral("Exportar"), bvGhost, [this](TUIButton*) { ExportClick(); }, niDownload, 120);

  FStatValor = AddStat(QStringLiteral("Valor perdido no período"), TUISemanticTone::stError, niBanknotes,
                       TUINumberFormatKind::nfCurrency);
  FStatQtd = AddStat(QStringLiteral("Ocorrências"), TUISemanticTone::stWarning, niWarning,
                     TUINumberFormatKind::nfInteger);
  FStatTop = AddStat(QStringLiteral("Maior perda (produto)"), TUISemanticTone::stInfo, niCube,
                     TUINumberFormatKind::nfCurrency);

  AddCol(QStringLiteral("criado_em"), QStringLiteral("Data"), 150, gkDateTime);
  AddCol(QStringLiteral("produto"), QStringLiteral("Produto"), 0, gkText);
  AddCol(QStringLiteral("motivo"), QStringLiteral("Motivo"), 140, gkBadge);
  AddCol(QStringLiteral("quantidade"), QStringLiteral("Qtd."), 90, gkQty);
  AddCol(QStringLiteral("custo_unit"), QStringLiteral("Custo"), 100, gkMoney);
  AddCol(QStringLiteral("valor"), QStringLiteral("Valor"), 110, gkMoney);
  AddCol(QStringLiteral("usuario"), QStringLiteral("Registrado por"), 140, gkText);

  AddBadge(QStringLiteral("motivo"), QStringLiteral("Quebra"), QStringLiteral("warning"));
  AddBadge(QStringLiteral("motivo"), QStringLiteral("Vencimento"), QStringLiteral("error"));
  AddBadge(QStringLiteral("motivo"), QStringLiteral("Avaria"), QStringLiteral("warning"));
  AddBadge(QStringLiteral("motivo"), QStringLiteral("Furto"), QStringLiteral("error"));
  AddBadge(QStringLiteral("motivo"), QStringLiteral("Outro"), QStringLiteral("neutral"));
  ApplyTheme();
}

// The reason is the note up to the first colon: "Quebra: caiu" gives "Quebra", and a note without
// a colon is taken whole. A missing cost makes the value zero instead of null, and the left join
// keeps losses that have no user.
void TPerdasPage::BuildSql(QString& ASql) {
  // A loss without a reason in front (empty or missing text) counts as "Outro".
  ASql = QStringLiteral(
      "select m.id, m.criado_em, p.descricao as produto, "
      "coalesce(nullif(split_part(m.observacao, ':', 1), ''), 'Outro') as motivo, "
      "m.quantidade, m.custo_unit, m.quantidade * coalesce(m.custo_unit, 0) as valor, u.nome as usuario "
      "from estoque_mov m join produto p on p.id = m.produto_id "
      "left join usuario u on u.id = m.usuario_id "
      "where m.origem = 'perda' and m.criado_em >= :de and m.criado_em < :ate "
      "order by m.criado_em desc, m.id desc");
}

QVariantList TPerdasPage::Params() {
  const QDate today = QDate::currentDate();
  const QDate de = DateFilterValue(FDe, QDate(today.year(), today.month(), 1));
  // The query uses "before" for the end, so one day is added to include the whole last day: with
  // an end of 31 March the limit is 1 April, and a loss at 23:50 on the 31st is listed.
  const QDate ate = DateFilterValue(FAte, today).addDays(1);
  return {de, ate};
}

// Computes the three figures from the rows just loaded, so they follow the chosen period. The
// largest loss is a single row, not a sum per product: two losses of 30 on one product and one of
// 40 on another show 40 and the second product.
void TPerdasPage::AfterLoad(TErpRows& ARows) {
  const int fValor = ARows.FieldIndex(QStringLiteral("valor"));
  const int fProd = ARows.FieldIndex(QStringLiteral("produto"));
  Money total, maior;
  QString produto;
  for (ARows.First(); !ARows.Eof(); ARows.Next()) {
    const Money v = ARows.Fields(fValor).IsNull() ? Money() : ARows.Fields(fValor).AsMoney();
    total += v;
    // Strictly greater: on a tie the newest stays, and losses worth nothing never count.
    if (v > maior) {
      maior = v;
      produto = ARows.Fields(fProd).AsString();
    }
  }
  FStatValor->SetNumericValue(total.ToDouble());
  FStatQtd->SetNumericValue(ARows.RecordCount());
  FStatTop->SetNumericValue(maior.ToDouble());
  FStatTop->SetSubText(produto.isEmpty() ? QStringLiteral("Nenhuma perda no período") : produto);
}

// Posts an exit of origin "perda", the origin BuildSql filters on, so the new loss appears after
// the reload if today lies within the chosen period.
void TPerdasPage::NovaClick() {
  GuardAction([this] {
    TErpDialog LDialog(QStringLiteral("Registrar perda"), QStringLiteral("A quantidade sai do estoque pelo custo atual."),
                       480);
    TUISelect* LProduto = LDialog.AddLookup(QStringLiteral("Produto"), ProdutosSemGrade());
    TUISelect* motivo = LDialog.AddSelect(QStringLiteral("Motivo"), Motivos(), 0);
    TUIInput* LQtd = LDialog.AddInput(QStringLiteral("Quantidade"), tmkNone, QString());
    TUIInput* detalhe = LDialog.AddInput(QStringLiteral("Detalhe (opcional)"), tmkNone, QString());
    LDialog.OnValidate = [&] {
      if (LDialog.LookupId(LProduto) > 0 && QtdOf(LQtd) > 0) return true;
      ToastError(MsgEscolha());
      return false;
    };
    if (!LDialog.Execute(QStringLiteral("Registrar"), true)) return;
    const int i = motivo->ItemIndex();
    // An index outside the list falls back to the first reason, so the note never starts without
    // one.
    const QString reason = i >= 0 && i < Motivos().size() ? Motivos()[i] : Motivos().first();
    // The colon is written even when the detail is empty: "Quebra: " still splits into "Quebra".
    LancarMovimento(LDialog.LookupId(LProduto), std::nullopt, QStringLiteral("S"), QStringLiteral("perda"),
                    QtdOf(LQtd), reason + QStringLiteral(": ") + detalhe->Value().trimmed());
    ToastSuccess(QStringLiteral("Perda registrada"));
    Reload();
  });
}

void RegisterInventarioPages() {
  RegisterPage(QStringLiteral("inventario"),
               [](QWidget* AOwner) -> TErpPage* { return new TInventarioPage(AOwner); });
  RegisterPage(QStringLiteral("perdas"), [](QWidget* AOwner) -> TErpPage* { return new TPerdasPage(AOwner); });
}
