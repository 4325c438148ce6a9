/*
 * Extends the generic record form for products with internal bar codes, a size and colour grid of
 * variants, a price kept in step with its margin, and a line naming the tax rule. FRows is the
 * working copy of the variants: AfterOpen loads it, generating, editing and removing change it in
 * memory, and SaveDetails writes it. FRemoved holds the ids to delete on that save. For a new
 * product the codes are built on a guessed id kept in FPredictedId, and SaveDetails moves them to
 * the real one.
 */
#include "Nimbo.Nicho.Produto.h"

#include <QRegularExpression>
#include <algorithm>

#include "Erp.Db.h"
#include "Erp.EanInterno.h"
#include "Erp.Fiscal.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Exception.h"
#include "Nimbo.Entities.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Nicho.Base.h"
#include "UI.DataTable.h"
#include "UI.Panel.h"
#include "UI.Theme.h"
#include "UI.Locale.h"

namespace {

// Money rounded to cents, ties to the even cent, from an exact fraction of raw values.
Money ProdutoCents(__int128 ANumerator, __int128 ADenominator) {
  // The fraction must already be in hundredths; multiplying by 100 turns them back into raw units.
  return Money::FromRaw(Money::DivRound(ANumerator, ADenominator, Money::Rounding::HalfEven) * 100);
}

// The position k of an internal code made for product AProduto, or -1.
int ProdutoPosicaoInterna(const QString& AEan, int64_t AProduto) {
  // An internal code is "29", six digits of product id, four of position and the check digit.
  // 2900012300045 carries 0001230004, which is product 123, position 4.
  if (AProduto < 1 || AEan.size() != 13 || !AEan.startsWith(QLatin1String("29")) || !Ean13Ok(AEan)) return -1;
  const qint64 n = AEan.mid(2, 10).toLongLong();
  return n / 10000 == AProduto ? int(n % 10000) : -1;
}

// A code predicted from an id another product took meanwhile follows the id
// the insert gave; any other code stays as typed.
QString ProdutoEanFinal(const QString& AEan, int64_t APredicted, int64_t AId) {
  // Nothing changes when no id was guessed, when the guess was right, or when the id needs more
  // than the six digits the code has for it.
  if (APredicted < 1 || APredicted == AId || AId > 999999) return AEan;
  const int k = ProdutoPosicaoInterna(AEan, APredicted);
  // With 123 guessed and 124 given by the insert, position 4 moves from 1230004 to 1240004. The
  // position stays, so codes that differed before still differ.
  return k < 0 ? AEan : EanInterno(AId * 10000 + k);
}

// cost × (100 + margin) / 100, in cents.
Money ProdutoPrecoDaMargem(Money ACusto, Money AMargem) {
  // A cost of 10.00 with a margin of 35 gives 13.50. The product is taken in 128 bits and rounded
  // once, at the end.
  return ProdutoCents(static_cast<__int128>(ACusto.Raw()) * (100 * Money::kScale + AMargem.Raw()),
                      static_cast<__int128>(100) * Money::kScale * 100);
}

// (price − cost) × 100 / cost, in hundredths; the price at or above a cost above zero.
Money ProdutoMargemDoPreco(Money ACusto, Money APreco) {
  // A cost of 10.00 and a price of 13.50 give 35. The cost is the divisor, so callers check that
  // it is above zero first.
  return ProdutoCents(static_cast<__int128>(APreco.Raw() - ACusto.Raw()) * 100 * 100, ACusto.Raw());
}

QVariant ProdutoPrecoParam(const QString& APreco) {
  // An empty price is stored as null, which means the variant uses the product's price; a typed 0
  // is a price of its own. The null carries the Money type so that it is bound like any other
  // price.
  if (APreco.trimmed().isEmpty()) return QVariant(QMetaType::fromType<Money>());
  return QVariant::fromValue(ParseMoney(APreco, Money()));
}

}  // namespace

// Shown both as the hint on the list's badge and under the NCM field of the form.
const QString kProdutoSemNcm =
    QStringLiteral("Falta o NCM: a nota sairia com 00000000, que não é da tabela. Informe-o antes de emitir nota.");

TErpProdutoView::TErpProdutoView(QWidget* AOwner, TErpEntity* AEntity) : TErpCrudView(AOwner, AEntity) {}

void TErpProdutoView::AddListColumns(TUIDataTable* ATable) {
  TErpCrudView::AddListColumns(ATable);
  // The badge colours ApplyTheme maps to the missing-NCM value need this column to be of badge
  // type.
  if (ATable->ColumnIndexOf(QStringLiteral("ncm")) >= 0)
    ATable->SetColType(QStringLiteral("ncm"), TUIColType::ctBadge);
}

void TErpProdutoView::ApplyTheme() {
  TErpCrudView::ApplyTheme();
  // The list's NCM column: a product without one stands out before anyone invoices it.
  if (!Table() || Table()->ColumnIndexOf(QStringLiteral("ncm")) < 0) return;
  // The colours are read from the current theme, so the map is set again whenever the theme is
  // applied.
  const TUIColorTokens& c = TUIThemeEngine::Current()->Tokens().Color;
  Table()->AddBadgeMap(QStringLiteral("ncm"), kFaltaNcm, c.WarningSubtle, c.WarningSubtleFG);
  Table()->SetValueHint(QStringLiteral("ncm"), kFaltaNcm, kProdutoSemNcm);
}

TErpProdutoView::~TErpProdutoView() = default;

TUIButton* TErpProdutoView::PresetButton(int AIndex) const {
  // Null for any other index, and also before MontarGrade has made the buttons.
  return AIndex == 0 ? FBtnLetras : AIndex == 1 ? FBtnNumeros : AIndex == 2 ? FBtnCalcados : nullptr;
}

// Reads the form and not the database, so ticking the box counts before the product is saved. An
// empty value counts as no grid.
bool TErpProdutoView::TemGrade() const {
  if (!TErpSession::Empresa.HasModule(QStringLiteral("grade")) || !FEntity->HasField(QStringLiteral("tem_grade")))
    return false;
  const QVariant v = GetValue(QStringLiteral("tem_grade"));
  return v.isValid() && !v.isNull() && v.toBool();
}

// Gives an empty text for a field that has no control or whose control is not a text input, so
// callers need no check of their own.
QString TErpProdutoView::FieldText(const QString& AFieldName) const {
  if (auto* in = dynamic_cast<TUIInput*>(ControlOf(AFieldName))) return in->Value().trimmed();
  return {};
}

// ---- layout -------------------------------------------------------------------------

void TErpProdutoView::LayoutExtras(QWidget* AParent, int& ATop, int AWidth) {
  // The button, the rule line and the grid are each made on the first pass only; later passes just
  // move them.
  if (!FBtnEan) {
    FBtnEan = NewIconButton(this, AParent, QStringLiteral("Gerar EAN interno"), bvLink,
                            [this](TUIButton*) { GuardAction([this] { GerarEanInterno(); }); }, 170, niBarcode);
  }
  if (QWidget* ean = ControlOf(QStringLiteral("ean"))) {
    FBtnEan->setGeometry(ean->x(), ean->y() + ControlHeight() + 2, 170, 24);
    FBtnEan->raise();
  }
  if (!FRegra) {
    FRegra = NewLabel(this, AParent, QString(), 12, false);
    FRegra->SetAutoSize(false);
    // Made once the form is on screen (opened from the list): a new child shows only when told.
    FRegra->show();
  }
  if (QWidget* ncm = ControlOf(QStringLiteral("ncm"))) {
    // Along the NCM's row, up to the next field that writes a hint of its own
    // there (the NBS's); what does not fit ends in "…" and shows whole on hover.
    int right = AWidth;
    // Only a visible input on the same row, to the right of the NCM and with a hint or error of
    // its own limits the line, and the nearest one wins. With such a field at x 400, the line ends
    // at 384.
    for (TUIInput* in : AParent->findChildren<TUIInput*>(Qt::FindDirectChildrenOnly))
      if (in != ncm && in->isVisibleTo(AParent) && in->y() == ncm->y() && in->x() > ncm->x() &&
          (!in->HintText().isEmpty() || !in->ErrorMessage().isEmpty()))
        right = std::min(right, in->x() - 16);
    FRegra->setGeometry(ncm->x(), ncm->y() + ControlHeight() + 2, std::max(0, right - ncm->x()), 18);
    FRegra->raise();
  }
  // Without the module no grid is made and ATop stays as it was, so no empty space is left for it.
  if (!TErpSession::Empresa.HasModule(QStringLiteral("grade"))) return;
  if (!FGradeBox) MontarGrade(AParent);
  const bool show = TemGrade();
  FGradeBox->setVisible(show);
  if (!show) return;
  FGradeHint->resize(AWidth, FGradeHint->height());
  // Two inputs of a quarter of the width each, after 48 px of gaps; the presets and the button
  // share the rest.
  const int w = (AWidth - 48) / 4;
  PlaceControl(FSizes, 0, 64, w);
  PlaceControl(FColors, w + 16, 64, w);
  const int y = CenterButtonTop(64);
  FBtnLetras->setGeometry(2 * w + 32, y, 72, 38);
  FBtnNumeros->setGeometry(2 * w + 108, y, 72, 38);
  FBtnCalcados->setGeometry(2 * w + 184, y, 72, 38);
  // On a narrow form "Gerar variações" goes under the presets rather than over them.
  int gridTop = EntryRowHeight() + 64;
  // The presets end at 2w + 256 and need 16 px before the button, which is 170 wide. At a width of
  // 1000, w is 238 and 748 stays under 830, so all share one row; at 800, w is 188 and 648 passes
  // 630, so the button moves down.
  if (2 * w + 256 + 16 > AWidth - 170) {
    FBtnGerar->setGeometry(AWidth - 170, gridTop, 170, 38);
    gridTop += 46;
  } else {
    FBtnGerar->setGeometry(AWidth - 170, y, 170, 38);
  }
  FGrade->setGeometry(0, gridTop, AWidth, 360);
  const int h = gridTop + 360;
  FGradeBox->setGeometry(0, ATop, AWidth, h);
  // ATop goes back to the caller past the grid, so whatever is placed next starts below it.
  ATop += h + 16;
}

// Called once, from LayoutExtras, and only when the company has the grid module. Until then
// FGradeBox is null, which the other methods take as "no variants here".
void TErpProdutoView::MontarGrade(QWidget* AParent) {
  FGradeBox = NewPanel(this, AParent, TUIAlign::alNone, 0);
  FGradeTitle = SectionTitle(FGradeBox, QStringLiteral("Grade (tamanho × cor)"));
  FGradeTitle->SetAutoSize(false);
  FGradeTitle->setGeometry(0, 8, 400, 24);
  FGradeHint = NewMutedLabel(this, FGradeBox, QString(), 12);
  FGradeHint->setGeometry(0, 34, 800, 20);
  SetFittedCaption(FGradeHint, QStringLiteral("Duplo clique ou F2 no EAN ou no preço para editar. Preço vazio usa o "
                                              "do produto; o saldo muda só por movimentação."));
  FSizes = NewInput(this, FGradeBox, QStringLiteral("Tamanhos (separados por vírgula)"));
  FSizes->SetValue(QStringLiteral("P, M, G, GG"));
  FColors = NewInput(this, FGradeBox, QStringLiteral("Cores (separadas por vírgula)"));
  FColors->SetValue(QStringLiteral("Preto, Branco"));
  auto preset = [this](const QString& ACaption, const QString& ASizes) {
    // The sizes are captured by value because the click comes long after this call. A preset only
    // fills the input; the variants still wait for the generate button.
    return NewButton(this, FGradeBox, ACaption, bvGhost, [this, ASizes](TUIButton*) { FSizes->SetValue(ASizes); },
                     72);
  };
  FBtnLetras = preset(QStringLiteral("P–GG"), QStringLiteral("P, M, G, GG"));
  FBtnNumeros = preset(QStringLiteral("34–46"), QStringLiteral("34, 36, 38, 40, 42, 44, 46"));
  FBtnCalcados = preset(QStringLiteral("36–44"), QStringLiteral("36, 37, 38, 39, 40, 41, 42, 43, 44"));
  FBtnGerar = NewIconButton(this, FGradeBox, QStringLiteral("Gerar variações"), bvSoft,
                            [this](TUIButton*) { GuardAction([this] { GerarVariacoes(); }); }, 170, niSwap);

  FGrade = new TFlexTable(FGradeBox);
  FGrade->setAccessibleName(QStringLiteral("Grade (tamanho × cor)"));
  FGrade->SetDensity(TUITableDensity::tdCompact);
  FGrade->SetShowStripes(true);
  FGrade->SetAllowEdit(true);
  FGrade->SetAllowColumnMove(false);
  SetEmptyState(FGrade, QStringLiteral("Sem variações"), QStringLiteral("Informe tamanhos e cores e clique em Gerar variações."));
  // The column order is a contract: the handlers below know EAN as column 2 and price as column 3,
  // and PreencherGrade lists its cells in this same order.
  FGrade->AddColumn(QStringLiteral("tamanho"), QStringLiteral("Tamanho"), QStringLiteral("tamanho"), 90);
  FGrade->AddColumn(QStringLiteral("cor"), QStringLiteral("Cor"), QStringLiteral("cor"), 0);
  FGrade->AddColumn(QStringLiteral("ean"), QStringLiteral("EAN"), QStringLiteral("ean"), 160);
  FGrade->AddColumn(QStringLiteral("preco"), QStringLiteral("Preço próprio"), QStringLiteral("preco"), 130, true,
                    TUIColumnAlign::caRight);
  FGrade->AddColumn(QStringLiteral("estoque"), QStringLiteral("Saldo"), QStringLiteral("estoque"), 90, true,
                    TUIColumnAlign::caRight);
  AddTrashColumn(FGrade, QStringLiteral("_acoes"), 60, QStringLiteral("Remover variação"));
  FGrade->SetEditableColumns({QStringLiteral("ean"), QStringLiteral("preco")});
  FGrade->OnActionClick = [this](QObject*, int ARow, int) { GuardAction([this, ARow] { RemoverVariacao(ARow); }); };
  FGrade->OnValidate = [](QObject*, int, int ACol, const QString& AValue, bool& AValid, QString& AMessage) {
    if (ACol == 2) {
      AValid = AValue.trimmed().isEmpty() || Ean13Ok(AValue.trimmed());
      AMessage = QStringLiteral("EAN-13 inválido");
    } else if (ACol == 3) {
      // An empty price passes, since the variant then takes the product's. The fallback of -1
      // makes text that is no amount fail the test, while a typed 0 still passes.
      AValid = AValue.trimmed().isEmpty() || ParseMoney(AValue, Money::FromInt(-1)) >= Money();
      AMessage = QStringLiteral("Preço inválido");
    } else {
      AValid = false;
      AMessage = QStringLiteral("Só EAN e preço são editáveis");
    }
  };
  // A table row and its FRows entry share the same index, so an edit goes straight to the working
  // copy and reaches the database only on save.
  FGrade->OnCellEdited = [this](QObject*, int ARow, int ACol, const QString&, const QString& ANew) {
    if (ARow < 0 || ARow >= int(FRows.size())) return;
    if (ACol == 2) FRows[size_t(ARow)].Ean = ANew.trimmed();
    else if (ACol == 3) FRows[size_t(ARow)].Preco = ANew.trimmed();
  };
}

// Rebuilds the table from FRows, in order. Whatever adds, removes or recodes a variant must call
// it, since the trash and edit handlers find the variant by row number. Without the module there
// is no table and nothing to do.
void TErpProdutoView::PreencherGrade() {
  if (!FGrade) return;
  FGrade->BeginRowUpdate();
  FGrade->ClearMemRows();
  for (const TGradeRow& r : FRows)
    FGrade->AddMemRow({r.Tamanho, r.Cor, r.Ean, r.Preco, FormatQty(r.Estoque), QString()});
  FGrade->EndRowUpdate();
}

// ---- variants --------------------------------------------------------------------------

int64_t TErpProdutoView::ProdutoIdParaEan() {
  // A stored product uses its own id and leaves FPredictedId at the 0 set by AfterOpen, so the
  // save does not touch its codes.
  if (EditId() >= 1) return EditId();
  // A guess: another product saved before this one takes the id; the save
  // then moves the codes made from the guess to the id it got.
  FPredictedId = DbScalarInt(QStringLiteral("select coalesce(max(id), 0) + 1 from produto"), {}, 1);
  return FPredictedId;
}

// Crosses each size with each colour and adds only the missing pairs. With P/Preto already there,
// "P, M" and "Preto, Branco" add three variants. Blank entries, as after a trailing comma, are
// skipped, and existing rows keep their codes and prices.
void TErpProdutoView::GerarVariacoes() {
  if (!FGradeBox) return;
  static const QRegularExpression sep(QStringLiteral("[,;]"));
  const QStringList sizes = FSizes->Value().split(sep);
  const QStringList colors = FColors->Value().split(sep);
  const int64_t p = ProdutoIdParaEan();
  // The work is done on a copy, so an error halfway leaves FRows and the table as they were.
  std::vector<TGradeRow> rows = FRows;
  int count = 0;
  for (const QString& s : sizes) {
    const QString size = s.trimmed();
    if (size.isEmpty()) continue;
    for (const QString& c : colors) {
      const QString color = c.trimmed();
      if (color.isEmpty()) continue;
      // Case is ignored, as in the insert of SaveDetails, which would turn down "preto" beside
      // "Preto". Rows added in this same run are searched too, so a size typed twice gives one
      // variant.
      const bool exists = std::any_of(rows.begin(), rows.end(), [&](const TGradeRow& r) {
        return r.Tamanho.compare(size, Qt::CaseInsensitive) == 0 && r.Cor.compare(color, Qt::CaseInsensitive) == 0;
      });
      if (exists) continue;
      // The position is the row count plus one; after a removal that code can
      // still be on a row, so the next free position is taken instead.
      int64_t k = int64_t(rows.size()) + 1;
      QString ean = EanInterno(p * 10000 + k);
      // With positions 1, 2 and 3 in use and the first removed, two rows remain; the count gives
      // 3, which is taken, so the new variant gets 4.
      while (std::any_of(rows.begin(), rows.end(), [&](const TGradeRow& r) { return r.Ean == ean; }))
        ean = EanInterno(p * 10000 + ++k);
      TGradeRow row;
      row.Tamanho = size;
      row.Cor = color;
      row.Ean = ean;
      rows.push_back(row);
      ++count;
    }
  }
  FRows = std::move(rows);
  PreencherGrade();
  ToastInfo(UICount(count, QStringLiteral("variação nova (gravada ao salvar)"),
                    QStringLiteral("variações novas (gravadas ao salvar)")));
}

void TErpProdutoView::GerarEanInterno() {
  // The till reads a product with variants by its variants' codes only: the
  // codes go on the variants that have none.
  if (TemGrade()) {
    const int64_t p = ProdutoIdParaEan();
    int geradas = 0;
    for (TGradeRow& r : FRows) {
      // Codes already there, typed or generated, are kept.
      if (!r.Ean.trimmed().isEmpty()) continue;
      // Each variant takes the lowest free position. A code given earlier in the loop is already
      // in FRows, so the next variant finds it taken.
      int64_t k = 1;
      QString ean = EanInterno(p * 10000 + k);
      while (std::any_of(FRows.begin(), FRows.end(), [&](const TGradeRow& o) { return o.Ean == ean; }))
        ean = EanInterno(p * 10000 + ++k);
      r.Ean = ean;
      ++geradas;
    }
    PreencherGrade();
    if (FRows.empty())
      ToastInfo(QStringLiteral("Produto com grade: o código de barras fica em cada variação. Gere as variações."));
    else if (geradas == 0)
      ToastInfo(QStringLiteral("Produto com grade: o código de barras fica em cada variação, e todas já têm um."));
    else
      ToastInfo(geradas == 1
                    ? QStringLiteral("Produto com grade: 1 variação recebeu EAN interno (gravado ao salvar).")
                    : QStringLiteral("Produto com grade: %1 variações receberam EAN interno (gravados ao salvar).")
                          .arg(geradas));
    return;
  }
  // The product itself uses position 0 and variants start at 1, so their codes cannot meet.
  SetValue(QStringLiteral("ean"), EanInterno(ProdutoIdParaEan() * 10000));
  ToastInfo(QStringLiteral("EAN interno gerado; confira antes de imprimir etiquetas."));
}

void TErpProdutoView::RemoverVariacao(int ARow) {
  if (ARow < 0 || ARow >= int(FRows.size())) return;
  const TGradeRow& r = FRows[size_t(ARow)];
  // A variant that was never saved has no id and simply leaves the list. A stored one is checked
  // for stock movements first.
  if (r.Id > 0) {
    if (DbScalarInt(QStringLiteral("select count(*) from estoque_mov where grade_id = :g"), {qlonglong(r.Id)}, 0) >
        0) {
      ToastError(QStringLiteral("Esta variação tem movimentação de estoque e não pode ser removida."));
      return;
    }
    // Only noted here; the row is deleted in SaveDetails, so closing the form without saving keeps
    // the variant.
    FRemoved << r.Id;
  }
  // r refers into FRows and must not be used past this point.
  FRows.erase(FRows.begin() + ARow);
  PreencherGrade();
}

// ---- open, save, validate ------------------------------------------------------------------

void TErpProdutoView::AfterOpen(int64_t AId) {
  MostrarRegraFiscal();
  // A margin stored apart from the price (an import, a record made elsewhere)
  // would turn the next cost into a price the shop never chose: the form shows
  // the margin its price gives.
  const Money cost = ParseMoney(FieldText(QStringLiteral("preco_custo")), Money());
  const Money price = ParseMoney(FieldText(QStringLiteral("preco_venda")), Money());
  // A cost of 10.00, a stored margin of 50 and a price of 12.00 do not agree, since the margin
  // gives 15.00; the form then shows a margin of 20. The price is left alone, and without a cost
  // there is nothing to compare.
  if (AId > 0 && cost > Money() &&
      ProdutoPrecoDaMargem(cost, ParseMoney(FieldText(QStringLiteral("margem")), Money())) != price)
    MargemDoPreco();
  // Cleared for every record opened, new ones included, so that ids to delete or a guessed id from
  // the previous product cannot reach the next save.
  FRows.clear();
  FRemoved.clear();
  FPredictedId = 0;
  Money soma;
  if (FGradeBox && AId > 0) {
    std::unique_ptr<PgDataSet> q =
        DbOpen(QStringLiteral("select id, tamanho, cor, ean, preco_venda, estoque from produto_grade "
                              "where produto_id = :p order by id"),
               {qlonglong(AId)});
    for (q->First(); !q->Eof(); q->Next()) {
      soma += q->Fields(5).AsMoney();
      TGradeRow r;
      r.Id = q->Fields(0).AsLargeInt();
      r.Tamanho = q->Fields(1).AsString();
      r.Cor = q->Fields(2).AsString();
      r.Ean = q->Fields(3).AsString();
      // Null and empty text stand for each other here and in ProdutoPrecoParam, so a variant
      // without its own price comes through open and save unchanged.
      r.Preco = q->Fields(4).IsNull() ? QString() : FormatDecimals(q->Fields(4).AsMoney(), 2);
      r.Estoque = q->Fields(5).AsMoney().ToDouble();
      FRows.push_back(r);
    }
  }
  PreencherGrade();
  // A product with variants keeps its stock in them: the form shows their sum,
  // as the list does.
  if (auto* in = dynamic_cast<TUIInput*>(ControlOf(QStringLiteral("estoque")))) {
    const bool variantes = FGradeBox && AId > 0 && TemGrade();
    if (variantes) SetValue(QStringLiteral("estoque"), QVariant::fromValue(soma));
    // The same input serves one product after another, so the entity's own hint is put back when
    // the product has no variants.
    const int i = Entity()->IndexOf(QStringLiteral("estoque"));
    in->SetHintText(variantes ? QStringLiteral("Soma do saldo das variações da grade")
                              : i >= 0 ? Entity()->Fields[i].Hint : QString());
  }
  const bool edit = CanEditForm();
  if (FBtnEan) FBtnEan->setVisible(edit);
  if (FGradeBox) {
    FGradeBox->setVisible(TemGrade());
    // A form that is only for looking shows the variants, and nothing to change them with.
    for (QWidget* w : {static_cast<QWidget*>(FSizes), static_cast<QWidget*>(FColors),
                       static_cast<QWidget*>(FBtnLetras), static_cast<QWidget*>(FBtnNumeros),
                       static_cast<QWidget*>(FBtnCalcados), static_cast<QWidget*>(FBtnGerar)})
      w->setEnabled(edit);
    FGrade->SetAllowEdit(edit);
    SetColumnVisible(FGrade, QStringLiteral("_acoes"), edit);
  }
}

// Runs with the id the product was saved under. The order is the product's own code, then the
// removed variants, then the remaining ones, with each failure turned into a message the user can
// act on.
void TErpProdutoView::SaveDetails(int64_t AId) {
  const QString ean = FieldText(QStringLiteral("ean"));
  // On a new product the code may rest on a guessed id; the row is updated only when the code
  // really moves.
  const QString eanFinal = ProdutoEanFinal(ean, FPredictedId, AId);
  if (eanFinal != ean)
    DbExec(QStringLiteral("update produto set ean = :e where id = :id"), {eanFinal, qlonglong(AId)});
  if (!FGradeBox) return;
  // Deletions come first: a variant removed and made again with the same size and colour would
  // otherwise be blocked by its old row, and so would its bar code.
  for (const int64_t id : std::as_const(FRemoved)) {
    try {
      DbExec(QStringLiteral("delete from produto_grade where id = :id"), {qlonglong(id)});
    } catch (const EDbEngine& e) {
      // RemoverVariacao looks only at stock movements, so a variant used elsewhere is found out
      // here by the foreign key. Other database errors pass on as they are.
      if (e.GetKind() != EDbEngine::Kind::ForeignKeyViolation) throw;
      throw Exception(QStringLiteral("Uma variação removida já foi usada em vendas, pedidos ou estoque e não pode ser "
                                     "excluída."));
    }
  }
  for (const TGradeRow& r : FRows) {
    // Only new variants can carry a code made from the guess. It is worked out before the try so
    // that the error message below can name it.
    const QString e = r.Id < 1 ? ProdutoEanFinal(r.Ean, FPredictedId, AId) : r.Ean;
    try {
      // Another station may have saved the same product meanwhile: a size and
      // colour are never stored twice, and a variant removed there is not
      // silently written to.
      const int64_t n =
          r.Id < 1
              ? DbExec(QStringLiteral("insert into produto_grade (produto_id, tamanho, cor, ean, preco_venda) "
                                      "select :p, :t, :c, nullif(:e, ''), :pv where not exists (select 1 from "
                                      "produto_grade g where g.produto_id = :p2 and lower(g.tamanho) = lower(:t2) "
                                      "and lower(g.cor) = lower(:c2))"),
                       {qlonglong(AId), r.Tamanho, r.Cor, e, ProdutoPrecoParam(r.Preco), qlonglong(AId), r.Tamanho,
                        r.Cor})
              : DbExec(QStringLiteral("update produto_grade set ean = nullif(:e, ''), preco_venda = :pv where id = :id"),
                       {e, ProdutoPrecoParam(r.Preco), qlonglong(r.Id)});
      // The row count tells what happened: an insert that touches no row found the size and colour
      // already stored, and an update that touches none found the variant gone.
      if (n != 1)
        throw Exception(r.Id < 1 ? QStringLiteral("A variação %1 / %2 já existe (salva em outra estação?). Reabra o "
                                                  "produto.")
                                       .arg(r.Tamanho, r.Cor)
                                 : QStringLiteral("A variação %1 / %2 não existe mais (removida em outra estação?). "
                                                  "Reabra o produto.")
                                       .arg(r.Tamanho, r.Cor));
    } catch (const EDbEngine& ex) {
      // A unique violation is reported as a bar code in use, with the variant it belongs to.
      if (ex.GetKind() != EDbEngine::Kind::UniqueViolation) throw;
      throw Exception(QStringLiteral("O EAN %1 da variação %2 / %3 já é usado em outra variação.").arg(e, r.Tamanho, r.Cor));
    }
  }
}

// Marks the fields in error and adds to AMessages instead of throwing, so one attempt to save can
// report several problems at once. An empty NCM passes here; MostrarRegraFiscal is what warns
// about it.
void TErpProdutoView::Validate(QStringList& AMessages) {
  // The notes carry the NCM as it stands: eight digits, or "00" where the
  // layout takes no classification.
  const QString ncm = FieldText(QStringLiteral("ncm"));
  static const QRegularExpression ncmOk(QStringLiteral("^([0-9]{8}|00)$"));
  if (!ncm.isEmpty() && !ncmOk.match(ncm).hasMatch()) {
    SetFieldError(QStringLiteral("ncm"), QStringLiteral("O NCM tem 8 dígitos (ou 00)"));
    AMessages << QStringLiteral("NCM: informe os 8 dígitos (ou 00, quando não se aplica)");
  }
  const QString ean = FieldText(QStringLiteral("ean"));
  // A product may have no bar code, and empty ones must not be compared with each other as
  // duplicates.
  if (ean.isEmpty()) return;
  static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
  // Codes of 8, 12 or 14 digits are accepted by length and digits alone; the check digit is
  // verified only for EAN-13.
  const bool other = (ean.size() == 8 || ean.size() == 12 || ean.size() == 14) && digits.match(ean).hasMatch();
  if (!Ean13Ok(ean) && !other) {
    SetFieldError(QStringLiteral("ean"), QStringLiteral("Código de barras inválido (dígito verificador)"));
    AMessages << QStringLiteral("EAN: dígito verificador não confere");
  }
  // The product's own row is left out, otherwise saving it again would report its own code as
  // taken.
  if (DbScalarInt(QStringLiteral("select count(*) from produto where ean = :e and id <> :id"),
                  {ean, qlonglong(EditId())}, 0) > 0) {
    SetFieldError(QStringLiteral("ean"), QStringLiteral("Já usado em outro produto"));
    AMessages << QStringLiteral("EAN já usado em outro produto");
  }
}

// ---- reacting to the form ----------------------------------------------------------------

void TErpProdutoView::FieldChanged(const QString& AFieldName) {
  // Setting the price or margin from here can call this method again, and the flag ends that at
  // once. Without it a typed margin could be overwritten by rounding: a cost of 0.10 and margin 33
  // give 0.13, which would turn the margin into 30.
  if (FUpdating) return;
  FUpdating = true;
  try {
    auto is = [&](const char* AName) { return AFieldName.compare(QLatin1String(AName), Qt::CaseInsensitive) == 0; };
    if (is("ncm") || is("cest") || is("nbs")) {
      MostrarRegraFiscal();
    } else if (is("tem_grade")) {
      if (FGradeBox) {
        FGradeBox->setVisible(TemGrade());
        // The whole form is laid out again, because showing or hiding the grid changes the height
        // the form needs.
        LayoutForm();
      }
    } else {
      const Money cost = ParseMoney(FieldText(QStringLiteral("preco_custo")), Money());
      // Without a cost, price and margin have no relation, and each stays as typed.
      if (cost > Money()) {
        // A new cost keeps the margin and moves the price; a new price keeps the cost and moves
        // the margin.
        if (is("preco_custo") || is("margem")) {
          const Money margin = ParseMoney(FieldText(QStringLiteral("margem")), Money());
          SetValue(QStringLiteral("preco_venda"), QVariant::fromValue(ProdutoPrecoDaMargem(cost, margin)));
        } else if (is("preco_venda")) {
          MargemDoPreco();
        }
      }
    }
  } catch (...) {
    // Left set, the flag would silence every later change on the form.
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TErpProdutoView::MargemDoPreco() {
  const Money cost = ParseMoney(FieldText(QStringLiteral("preco_custo")), Money());
  const Money price = ParseMoney(FieldText(QStringLiteral("preco_venda")), Money());
  // A missing cost or price says nothing about the margin, so the one on the form stays.
  if (cost <= Money() || price <= Money()) return;
  if (price >= cost)
    SetValue(QStringLiteral("margem"), QVariant::fromValue(ProdutoMargemDoPreco(cost, price)));
  else
    // Selling below cost is allowed; a negative margin is not a margin to keep.
    SetValue(QStringLiteral("margem"), QVariant());
}

void TErpProdutoView::MostrarRegraFiscal() {
  // The line is made by LayoutExtras, so a call that comes earlier has nowhere to write.
  if (!FRegra) return;
  // Without an NCM the line shows the warning and the database is not asked.
  if (NcmAusente(FieldText(QStringLiteral("ncm")))) {
    FRegra->SetVariant(lvDefault);
    SetFittedCaption(FRegra, kProdutoSemNcm);
    return;
  }
  std::unique_ptr<PgDataSet> q =
      DbOpen(QStringLiteral("select descricao, ncm from regra_fiscal_de(:n, :c, :b, current_date)"),
             {FieldText(QStringLiteral("ncm")), FieldText(QStringLiteral("cest")), FieldText(QStringLiteral("nbs"))});
  // No matching rule gets the default style, so it stands out from the muted line shown when a
  // rule is found.
  if (q->IsEmpty()) {
    FRegra->SetVariant(lvDefault);
    SetFittedCaption(FRegra, QStringLiteral("Sem regra fiscal para este NCM: a nota não sai. Cadastre em Fiscal > "
                                            "Regras fiscais."));
  } else {
    QString text = QStringLiteral("Regra fiscal: ") + q->Fields(0).AsString();
    // A rule with no NCM of its own applies more widely, and the text says so.
    if (q->Fields(1).AsString().isEmpty()) text += QStringLiteral(" (sem regra própria para o NCM)");
    FRegra->SetVariant(lvMuted);
    SetFittedCaption(FRegra, text);
  }
}

// ---- screenshot ----------------------------------------------------------------------------

void TErpProdutoView::PrepareShot() {
  // Id 0 stands for "no product with a grid", and a blank form is opened then.
  const int64_t id = DbScalarInt(QStringLiteral("select coalesce(min(id), 0) from produto where tem_grade"), {}, 0);
  if (id > 0) OpenRecord(id);
  else OpenNew();
  if (!FGradeBox || FGradeBox->isHidden()) return;
  // Climbs to the nearest enclosing panel and scrolls it so that the grid starts about 200 px
  // below the top, never to a negative position.
  for (QWidget* w = FGradeBox->parentWidget(); w; w = w->parentWidget())
    if (auto* scroll = dynamic_cast<TUIPanel*>(w)) {
      scroll->ScrollTo(std::max(0, FGradeBox->y() - 200));
      break;
    }
}

// CreateAs puts this view in place of the generic one for the "produtos" entity, which is how the
// overrides above come into use.
void RegisterProdutoPages() {
  RegisterPage(QStringLiteral("produtos"), [](QWidget* AOwner) -> TErpPage* {
    return TErpCrudView::CreateAs<TErpProdutoView>(AOwner, EntityById(QStringLiteral("produtos")));
  });
}
