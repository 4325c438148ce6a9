/*
 * Keeps repair and service orders from receipt to delivery: free functions do the status
 * arithmetic, totals and database writes, and TOrdensPage puts a list and an editor on top of
 * them. AbrirOrdem loads an order into the fields, FRows, FStatus and FVersao; edits stay in
 * memory until Save hands them to GravarOrdemServico. Advancing saves first and then moves the
 * status one step, while cancelling changes the status alone. Each status change names the status
 * the caller last saw, so an order moved by another station raises EOrdemServico instead of being
 * changed twice.
 */
#include "Nimbo.Nicho.Servicos.h"

#include <QEvent>
#include <algorithm>
#include <cmath>

#include "DocumentNumbers.h"
#include "Erp.Audit.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Nimbo.Busca.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Nicho.Pdf.h"
#include "UI.TextArea.h"

// ---- status -------------------------------------------------------------------------

namespace {

// One step of the order's life: the text stored in the database, the label on screen, and the
// caption of the button that leads to the next step.
struct TOsStatus {
  const char* Valor;
  const char16_t* Rotulo;
  const char16_t* Avancar;
};

// The order of the entries is the order of the steps: AvancarOrdemServico moves from index i to i
// + 1, and the page compares plain indexes 0 to 3. A cancelled order has no entry, as it belongs
// to no step; the last entry has no caption because nothing follows it.
constexpr TOsStatus kOsStatus[] = {
    {"aberta", u"Aberta", u"Iniciar serviço"},
    {"em_andamento", u"Em andamento", u"Concluir (baixa peças)"},
    {"concluida", u"Concluída", u"Entregar ao cliente"},
    {"entregue", u"Entregue", u""},
};

// Binds ids as 64-bit integers, the same type as the typed null used for optional ids.
QVariant OsId(int64_t AId) { return QVariant::fromValue<qlonglong>(AId); }

// Why a guarded change found no row to change.
[[noreturn]] void OsMudou(PgConnection& AConn, int64_t AId) {
  // Read again after the guarded change failed, to tell a vanished order from one that moved on.
  // Both paths throw, so callers need no return after it.
  const QVariant atual = AConn.Scalar(QStringLiteral("select status from ordem_servico where id = :id"), {OsId(AId)});
  if (!atual.isValid()) throw EOrdemServico(QStringLiteral("A ordem de serviço não existe mais."));
  throw EOrdemServico(QStringLiteral("A ordem de serviço mudou em outra estação (agora: %1). Abra-a de novo.")
                          .arg(StatusTexto(atual.toString())));
}

}  // namespace

// Position in kOsStatus, or -1 for "cancelada" and for any other text the table lacks. Callers
// must test for -1 before using it as a step.
int StatusIndice(const QString& AStatus) {
  for (int i = 0; i < 4; ++i)
    if (AStatus == QLatin1String(kOsStatus[i].Valor)) return i;
  return -1;
}

// Whatever has no step reads as "Cancelada", so a new status value needs an entry in kOsStatus
// before it shows under its own name.
QString StatusTexto(const QString& AStatus) {
  const int i = StatusIndice(AStatus);
  return i < 0 ? QStringLiteral("Cancelada") : QString::fromUtf16(kOsStatus[i].Rotulo);
}

// An index outside 0 to 3 gives an empty string instead of reading past the table.
QString StatusValor(int AIndice) {
  return AIndice >= 0 && AIndice < 4 ? QString::fromLatin1(kOsStatus[AIndice].Valor) : QString();
}

// Takes the -1 of a cancelled order too, which lets AplicarStatus pass the index on unchecked.
QString StatusAvancar(int AIndice) {
  return AIndice >= 0 && AIndice < 4 ? QString::fromUtf16(kOsStatus[AIndice].Avancar) : QString();
}

// ---- lines and totals ---------------------------------------------------------------

Money TotalItemOs(const TOsItem& AItem) {
  // Raw units in one cent. The product of two raw values carries the scale twice, so dividing by
  // kScale × cent leaves whole cents, and multiplying by cent returns to raw units. With a scale
  // of 10000, 1.5 × 3.35 is 15000 × 33500 = 502500000; divided by 1000000 that is 502.5, which
  // half-even rounds to 502 cents, or 5.02.
  constexpr int64_t cent = Money::kScale / 100;
  // The cast comes before the multiplication, so the product of the two raw values is formed in
  // 128 bits and does not overflow 64.
  return Money::FromRaw(Money::DivRound(static_cast<__int128>(AItem.Quantidade.Raw()) * AItem.Preco.Raw(),
                                        static_cast<__int128>(Money::kScale) * cent, Money::Rounding::HalfEven) *
                        cent);
}

// Each line is rounded to cents before it is added, so the totals equal the sum of the line totals
// shown. Both the page and GravarOrdemServico go through here, which keeps the screen and the
// stored figures alike.
TOsTotais CalcularTotaisOs(const std::vector<TOsItem>& AItens, Money ADesconto) {
  TOsTotais t;
  // ServicoId alone decides the kind: a line without one counts as a part.
  for (const TOsItem& i : AItens) (i.ServicoId >= 1 ? t.Servicos : t.Pecas) += TotalItemOs(i);
  t.Total = t.Servicos + t.Pecas - ADesconto;
  // A discount above the sum gives a total of zero, not a negative one: 80 in services and 30 in
  // parts less 150 is 0, while the two partial sums stay 80 and 30.
  if (t.Total < Money()) t.Total = Money();
  return t;
}

// ---- operations ---------------------------------------------------------------------

QString VersaoOrdemServico(PgConnection& AConn, int64_t AId) {
  // Fingerprint of the order's row and its lines, so a change to any column of either shows up as
  // a different value. The lines are joined in id order to make the text repeatable. The coalesce
  // matters for an order without lines: string_agg gives null there, and null would swallow the
  // whole concatenation.
  return VariantToString(AConn.Scalar(
      QStringLiteral("select md5(o::text || coalesce((select string_agg(i::text, '|' order by i.id) "
                     "from ordem_servico_item i where i.ordem_id = o.id), '')) from ordem_servico o where o.id = :id"),
      {OsId(AId)}));
}

// Inserts when AId is below 1, otherwise updates, and returns the id in both cases. The order and
// its lines are written in one transaction. AVersao carries the fingerprint the editor loaded and
// comes back with the new one; passing null skips that comparison and leaves only the status
// guard.
int64_t GravarOrdemServico(PgConnection& AConn, int64_t AId, const QString& AStatus, const TOsDados& ADados,
                           const std::vector<TOsItem>& AItens, QString* AVersao) {
  if (ADados.ClienteId < 1) throw EOrdemServico(QStringLiteral("Escolha o cliente"));
  // Worked out here from the lines, so what is stored does not depend on totals calculated by the
  // caller.
  const TOsTotais t = CalcularTotaisOs(AItens, ADados.Desconto);
  // A null that still carries the 64-bit integer type, bound where an optional id is absent. Zero
  // would be stored as a real reference.
  const QVariant nullId(QMetaType::fromType<qlonglong>());
  // The values stand in the order of the placeholders, :c to :tt, which the insert and the update
  // share. A new column has to go into this list and both statements at the same place.
  const QVariantList campos{OsId(ADados.ClienteId),
                            ADados.TecnicoId > 0 ? OsId(ADados.TecnicoId) : nullId,
                            QVariant(ADados.Previsao),
                            ADados.Equipamento,
                            ADados.Defeito,
                            ADados.Laudo,
                            QVariant::fromValue(t.Servicos),
                            QVariant::fromValue(t.Pecas),
                            QVariant::fromValue(ADados.Desconto),
                            QVariant::fromValue(t.Total)};
  int64_t id = AId;
  RunInTransaction(AConn, [&] {
    // The insert names neither status nor number, so the database supplies both and AStatus plays
    // no part for a new order.
    if (id < 1) {
      id = VariantToInt64(
          AConn.Scalar(QStringLiteral("insert into ordem_servico (cliente_id, tecnico_id, previsao, equipamento, defeito, "
                                      "laudo, valor_servicos, valor_pecas, desconto, total) "
                                      "values (:c, :t, :p, :e, :d, :l, :vs, :vp, :ds, :tt) returning id"),
                       campos),
          0);
    } else {
      // The comparison is needed besides the status guard below, because two stations can edit the
      // same order without either moving its status.
      if (AVersao) {
        // Locked, then compared with what the editor loaded: a stale copy never overwrites another station.
        const QVariant atual = AConn.Scalar(QStringLiteral("select status from ordem_servico where id = :id for update"),
                                            {OsId(id)});
        // Status is checked before the fingerprint, so an order that moved on gets the message
        // naming its present status and not the general one. A deleted order gives an invalid
        // value and ends here too.
        if (!atual.isValid() || atual.toString() != AStatus) OsMudou(AConn, id);
        if (VersaoOrdemServico(AConn, id) != *AVersao)
          throw EOrdemServico(
              QStringLiteral("Este registro foi alterado por outro usuário. Reabra para ver a versão atual."));
      }
      // The id and the expected status follow the shared fields, matching :id and :st at the end
      // of the update.
      QVariantList v = campos;
      v << OsId(id) << AStatus;
      if (AConn.Exec(QStringLiteral("update ordem_servico set cliente_id = :c, tecnico_id = :t, previsao = :p, "
                                    "equipamento = :e, defeito = :d, laudo = :l, valor_servicos = :vs, "
                                    "valor_pecas = :vp, desconto = :ds, total = :tt "
                                    "where id = :id and status = :st"),
                     v) != 1)
        OsMudou(AConn, id);
    }
    // The lines are replaced as a whole, so their ids do not survive a save and nothing should
    // hold on to them. For a new order this deletes nothing.
    AConn.Exec(QStringLiteral("delete from ordem_servico_item where ordem_id = :o"), {OsId(id)});
    // Inserted in list order, which AbrirOrdem relies on when it reads them back by id. An absent
    // service or product becomes null, and a variant is stored only beside a product.
    for (const TOsItem& i : AItens)
      AConn.Exec(QStringLiteral("insert into ordem_servico_item (ordem_id, servico_id, produto_id, grade_id, descricao, "
                                "quantidade, preco_unit, total) values (:o, :s, :p, :g, :d, :q, :pu, :t)"),
                 {OsId(id), i.ServicoId > 0 ? OsId(i.ServicoId) : nullId, i.ProdutoId > 0 ? OsId(i.ProdutoId) : nullId,
                  i.ProdutoId > 0 && i.GradeId > 0 ? OsId(i.GradeId) : nullId, i.Descricao,
                  QVariant::fromValue(i.Quantidade), QVariant::fromValue(i.Preco), QVariant::fromValue(TotalItemOs(i))},
                 PgPlan::Keep);
    // Taken after the lines are written, so the caller can save again without reopening the order.
    if (AVersao) *AVersao = VersaoOrdemServico(AConn, id);
  });
  return id;
}

// Moves the order exactly one step: "em_andamento" is index 1, so it becomes "concluida" at index
// 2. A delivered order (3) and a cancelled one (-1) throw before the database is touched. Returns
// the new status.
QString AvancarOrdemServico(PgConnection& AConn, int64_t AId, const QString& AStatus, int64_t AUsuarioId) {
  const int i = StatusIndice(AStatus);
  if (i < 0 || i > 2) throw EOrdemServico(QStringLiteral("Esta ordem de serviço não tem próxima etapa."));
  const QString novo = StatusValor(i + 1);
  RunInTransaction(AConn, [&] {
    // The row lock of this update makes a second station wait, then find the status changed.
    if (AConn.Exec(QStringLiteral("update ordem_servico set status = :novo where id = :id and status = :st"),
                   {novo, OsId(AId), AStatus}) != 1)
      OsMudou(AConn, AId);
    // Parts leave stock on this step only, in the same transaction as the status change, so the
    // guard above also keeps them from leaving twice. The join drops service lines, which have no
    // product, and lines without a positive quantity are skipped. The cost is the product's cost
    // at this moment; user id 0 is stored as null.
    if (novo == QLatin1String("concluida"))
      AConn.Exec(QStringLiteral("insert into estoque_mov (produto_id, grade_id, tipo, origem, origem_id, quantidade, "
                                "custo_unit, observacao, usuario_id) "
                                "select i.produto_id, i.grade_id, 'S', 'ordem_servico', i.ordem_id, i.quantidade, "
                                "p.preco_custo, "
                                "'Peça usada na OS', nullif(:u, 0) "
                                "from ordem_servico_item i join produto p on p.id = i.produto_id "
                                "where i.ordem_id = :o and i.quantidade > 0 order by i.id"),
                 {OsId(AUsuarioId), OsId(AId)});
  });
  return novo;
}

// Allowed only at steps 0 and 1. From "concluida" on the parts have already left stock, and
// nothing here brings them back.
void CancelarOrdemServico(int64_t AId, const QString& AStatus) {
  const int i = StatusIndice(AStatus);
  if (i < 0 || i > 1) throw EOrdemServico(QStringLiteral("Só uma ordem de serviço aberta ou em andamento pode ser cancelada."));
  DbRunInTransaction([&] {
    if (DbExec(QStringLiteral("update ordem_servico set status = 'cancelada' where id = :id and status = :st"),
               {OsId(AId), AStatus}) != 1)
      OsMudou(SharedConnection(), AId);
    // Reached only when the update changed the row, and run inside the same transaction block.
    Audit(QStringLiteral("os.cancelar"), QString(), Money(), 0, 0);
  });
}


// ---- page -------------------------------------------------------------------------

namespace {

// Money with two decimals and a comma, computed by the database.
const char* const kOsValorSql = "replace(to_char(round(%1, 2), 'FM999999999990.00'), '.', ',')";

// Builds the SQL expression for one column, so 1234.5 comes out as "1234,50", without thousands
// separators. The name is pasted into the statement as it is, not bound: pass column names written
// in code, not user text.
QString OsValorSql(const char* AColuna) { return QString::fromLatin1(kOsValorSql).arg(QLatin1String(AColuna)); }

// Clears a flag when it goes out of scope.
struct TOsCarregando {
  // A reference to the caller's own flag. Clearing it in the destructor also covers a query that
  // throws halfway through AbrirOrdem; a flag left set would stop later edits from marking the
  // order as changed.
  bool& Flag;
  explicit TOsCarregando(bool& AFlag) : Flag(AFlag) { Flag = true; }
  ~TOsCarregando() { Flag = false; }
};

}  // namespace

// Builds the list and the editor once, both filling the body; from then on one is hidden while the
// other shows. Field positions are left to LayoutEditor, and visibility and captions that depend
// on the status to AplicarStatus.
TOrdensPage::TOrdensPage(QWidget* AOwner)
    : TNichoPage(AOwner, QStringLiteral("Ordens de serviço"),
                 QStringLiteral("Consertos e serviços: do recebimento à entrega, com NFS-e")) {
  FBtnNova = AddHeaderButton(QStringLiteral("Nova OS"), bvPrimary, niPlus, [this](TUIButton*) { GuardAction([this] { AbrirOrdem(0); }); },
                  140);

  // The list.
  FListPanel = NewPanel(this, FBody, TUIAlign::alClient, 0);
  FList = NewFlexTable(this, FListPanel);
  FList->setAccessibleName(QStringLiteral("Ordens de serviço"));
  // The columns follow the select in CarregarLista one for one, after its leading id. Adding or
  // moving one means changing both.
  FList->AddColumn(QStringLiteral("numero"), QStringLiteral("Nº"), QStringLiteral("numero"), 70, false, TUIColumnAlign::caRight);
  FList->AddColumn(QStringLiteral("cliente"), QStringLiteral("Cliente"), QStringLiteral("cliente"), 0, false);
  FList->AddColumn(QStringLiteral("equip"), QStringLiteral("Equipamento"), QStringLiteral("equip"), 200, false);
  FList->AddColumn(QStringLiteral("abertura"), QStringLiteral("Abertura"), QStringLiteral("abertura"), 100, false);
  FList->AddColumn(QStringLiteral("previsao"), QStringLiteral("Previsão"), QStringLiteral("previsao"), 100, false);
  FList->AddColumn(QStringLiteral("status"), QStringLiteral("Situação"), QStringLiteral("status"), 130, false);
  FList->SetColType(QStringLiteral("status"), TUIColType::ctBadge);
  FList->AddColumn(QStringLiteral("total"), QStringLiteral("Total"), QStringLiteral("total"), 110, false, TUIColumnAlign::caRight);
  SetMoneyColumn(FList, QStringLiteral("total"));
  FList->AddColumn(QStringLiteral("nfse"), QStringLiteral("NFS-e"), QStringLiteral("nfse"), 110, false);
  // The badges are matched on the label, not on the stored value, so these texts must equal those
  // produced by the case expression in CarregarLista.
  RegisterBadge(FList, QStringLiteral("status"), QStringLiteral("Aberta"), tnInfo);
  RegisterBadge(FList, QStringLiteral("status"), QStringLiteral("Em andamento"), tnWarning);
  RegisterBadge(FList, QStringLiteral("status"), QStringLiteral("Concluída"), tnPrimary);
  RegisterBadge(FList, QStringLiteral("status"), QStringLiteral("Entregue"), tnSuccess);
  RegisterBadge(FList, QStringLiteral("status"), QStringLiteral("Cancelada"), tnMuted);
  SetEmptyState(FList, QStringLiteral("Nenhuma ordem de serviço"),
                QStringLiteral("Clique em Nova OS para registrar um equipamento recebido."));
  FList->SetOnRowDblClick([this](QObject*, int ARow) {
    GuardAction([this, ARow] {
      // FListIds runs parallel to the rows, hence the bounds test before the row number is used as
      // an index.
      if (ARow >= 0 && ARow < FListIds.size()) AbrirOrdem(FListIds[ARow]);
    });
  });

  // The editor.
  FEditor = NewPanel(this, FBody, TUIAlign::alClient, 0);
  FEditor->hide();
  // While AbrirOrdem fills the fields FLoading is set, and changes made then do not count as edits
  // by the user.
  auto dirty = [this] {
    if (!FLoading) SetDirty(nullptr);
  };
  FHead = NewPanel(this, FEditor, TUIAlign::alNone, 0);
  FCliente = AddSelect(FHead, QStringLiteral("Cliente"));
  BindLookup(FCliente, PessoasLookup(QStringLiteral("cliente")));
  FTecnico = AddSelect(FHead, QStringLiteral("Técnico"));
  FPrevisao = NewInput(this, FHead, QStringLiteral("Previsão"), tmkDate);
  FPrevisao->SetPrefixIcon(NimboIconSvg(niCalendar));
  FEquipamento = AddInput(FHead, QStringLiteral("Equipamento / objeto"));
  FDefeito = AddInput(FHead, QStringLiteral("Defeito relatado"));
  // The discount sits with the order's data, so that the totals share a row with the buttons.
  FDesconto = NewInput(this, FHead, QStringLiteral("Desconto"), tmkCurrency);
  FLaudo = new TUITextArea(FHead);
  FLaudo->SetLabelText(QStringLiteral("Laudo técnico"));
  FLaudo->SetRows(4);
  FCliente->OnChange = [dirty](QObject*) { dirty(); };
  FTecnico->OnChange = [dirty](QObject*) { dirty(); };
  // The discount is left out of this loop because its own handler, further down, must also
  // recompute the totals.
  for (TUIInput* i : {FPrevisao, FEquipamento, FDefeito}) i->OnChange = [dirty](TUIInput*) { dirty(); };
  FLaudo->OnChange = [dirty](TUITextArea*) { dirty(); };

  FEntry = NewPanel(this, FEditor, TUIAlign::alNone, 0);
  FServico = AddSelect(FEntry, QStringLiteral("Serviço"));
  FServico->SetSearchable(true);
  FBtnServico = NewIconButton(this, FEntry, QStringLiteral("Serviço"), bvSoft,
                              [this](TUIButton*) { GuardAction([this] { AdicionarServico(); }); }, 120, niPlus);
  FPeca = NewInput(this, FEntry, QStringLiteral("Peça: código ou EAN"));
  FPeca->SetPrefixIcon(NimboIconSvg(niBarcode));
  FPeca->SetReserveHintSpace(false);  // a code not found is told by a toast
  FBtnPeca = NewIconButton(this, FEntry, QStringLiteral("Peça"), bvSoft,
                           [this](TUIButton*) { GuardAction([this] { AdicionarPeca(); }); }, 110, niPlus);

  FBottom = NewPanel(this, FEditor, TUIAlign::alNone, 0);
  FDesconto->OnChange = [this, dirty](TUIInput*) {
    dirty();
    GuardAction([this] { Totais(); });
  };
  FTotal = NewLabel(this, FBottom, QString(), 15, true);
  FSubTotal = NewMutedLabel(this, FBottom, QString(), 12);
  // Created without a caption: AplicarStatus names it after the next step of the open order.
  FBtnAvancar = NewIconButton(this, FBottom, QString(), bvPrimary,
                              [this](TUIButton*) { GuardAction([this] { AvancarClick(); }); }, 220, niBolt);
  FBtnSalvar = NewIconButton(this, FBottom, QStringLiteral("Salvar"), bvSecondary,
                             [this](TUIButton*) { GuardAction([this] { SalvarClick(); }); }, 110, niCheck);
  FBtnNfse = NewIconButton(this, FBottom, QStringLiteral("Emitir NFS-e"), bvSoft,
                           [this](TUIButton*) { GuardAction([this] { EmitirNfse(); }); }, 150, niDocument);
  FBtnCancelar = NewIconButton(this, FBottom, QStringLiteral("Cancelar OS"), bvGhost,
                               [this](TUIButton*) { GuardAction([this] { CancelarOrdem(); }); }, 140, niClose);

  FLines = NewFlexTable(this, FEditor);
  FLines->setAccessibleName(QStringLiteral("Itens da ordem"));
  ApplyAlign(FLines, TUIAlign::alNone);
  FLines->AddColumn(QStringLiteral("tipo"), QStringLiteral("Tipo"), QStringLiteral("tipo"), 90, false);
  FLines->SetColType(QStringLiteral("tipo"), TUIColType::ctBadge);
  FLines->AddColumn(QStringLiteral("descricao"), QStringLiteral("Descrição"), QStringLiteral("descricao"), 0, false);
  FLines->AddColumn(QStringLiteral("qtd"), QStringLiteral("Qtd."), QStringLiteral("qtd"), 80, false, TUIColumnAlign::caRight);
  FLines->AddColumn(QStringLiteral("preco"), QStringLiteral("Unitário"), QStringLiteral("preco"), 110, false,
                    TUIColumnAlign::caRight);
  SetMoneyColumn(FLines, QStringLiteral("preco"));
  FLines->AddColumn(QStringLiteral("total"), QStringLiteral("Total"), QStringLiteral("total"), 110, false,
                    TUIColumnAlign::caRight);
  SetMoneyColumn(FLines, QStringLiteral("total"));
  // AplicarStatus hides this column by its name, "_acoes", once the lines are fixed.
  AddTrashColumn(FLines, QStringLiteral("_acoes"), 50, QStringLiteral("Remover"));
  FLines->SetSelectionMode(TUITableSelMode::tsmNone);
  RegisterBadge(FLines, QStringLiteral("tipo"), QStringLiteral("Serviço"), tnInfo);
  RegisterBadge(FLines, QStringLiteral("tipo"), QStringLiteral("Peça"), tnWarning);
  SetEmptyState(FLines, QStringLiteral("Nenhum item"), QStringLiteral("Escolha um serviço ou leia o código de uma peça."));
  FLines->OnActionClick = [this](QObject*, int ARow, int) { GuardAction([this, ARow] { RemoverItem(ARow); }); };

  OnResize(FEditor, [this] { LayoutEditor(); });
  CarregarLista();
}

// Asks whether the editor itself was hidden, not whether it is on screen, so the answer also holds
// while the whole page is out of sight.
bool TOrdensPage::EditorVisible() const { return !FEditor->isHidden(); }

// Places the editor from top to bottom: fields, entry row, lines, then totals and buttons. The
// bottom row is held to the lower edge and the lines take what remains. It must run again after
// anything that changes a button's visibility or the length of the totals.
void TOrdensPage::LayoutEditor() {
  const int w = FEditor->width(), h = FEditor->height();
  const int row = EntryRowHeight();
  // Three columns with two gaps of 16. The third takes the remainder, so no pixel is lost to the
  // division: at width 1000 the first two get 322 and the third starts at 676 with 324.
  const int e = (w - 32) / 3;
  // The buttons shown, packed from the right, share the bottom row with the
  // totals; on a page too narrow for both the buttons take a row below.
  int buttons = 0;
  for (TUIButton* b : {FBtnAvancar, FBtnSalvar, FBtnNfse, FBtnCancelar})
    if (b->isVisibleTo(this)) buttons += b->width() + 8;
  const auto textWidth = [](const TUILabel* ALabel) {
    return int(std::ceil(MeasureText(FittedCaption(ALabel), ALabel->LabelFont()))) + 6;
  };
  // Room left for the totals beside the buttons. With buttons of 220, 110 and 140 showing, buttons
  // is 494, and a width of 1000 leaves 498.
  const int totals = std::max(0, w - buttons - 8);
  // Only the main total forces a second row; the split by kind can give way to a tooltip instead.
  const bool twoRows = totals < textWidth(FTotal);
  const int bottom = twoRows ? 8 + 42 + 8 + 38 : 8 + 46;
  const int entry = FEntry->isHidden() ? 0 : ControlHeight() + 8;
  // The report on four lines where the items keep three rows beside it, else on two.
  const int itemRows = FLines->TopAreaHeight() + 3 * FLines->RowHeight() + 2;
  // Each pass starts again from four lines, so a page that has grown gets them back. The heights
  // below are read after this call because they depend on it.
  FLaudo->SetRows(4);
  if (h - (2 * row + FLaudo->height() + 8) - entry - 8 - bottom - 8 < itemRows) FLaudo->SetRows(2);
  FHead->setGeometry(0, 0, w, 2 * row + FLaudo->height() + 8);
  PlaceControl(FCliente, 0, 0, e);
  PlaceControl(FTecnico, e + 16, 0, e);
  PlaceControl(FPrevisao, 2 * (e + 16), 0, std::max(0, w - 2 * (e + 16)));
  PlaceControl(FEquipamento, 0, row, e);
  PlaceControl(FDefeito, e + 16, row, e);
  PlaceControl(FDesconto, 2 * (e + 16), row, std::max(0, w - 2 * (e + 16)));
  FLaudo->setGeometry(0, 2 * row, w, FLaudo->height());
  int y = FHead->height();
  if (entry > 0) {
    // 278 is what the entry row needs besides its two fields: buttons of 120 and 110 and three
    // gaps of 16. The fields share the rest, and the part field ends at w - 126, one gap before
    // its button.
    const int m = (w - 278) / 2;
    FEntry->setGeometry(0, y, w, entry);
    PlaceControl(FServico, 0, 0, std::max(0, m));
    FBtnServico->setGeometry(m + 16, CenterButtonTop(0), 120, 38);
    PlaceControl(FPeca, m + 152, 0, std::max(0, w - m - 278));
    FBtnPeca->setGeometry(w - 110, CenterButtonTop(0), 110, 38);
    y += entry;
  }
  // On a very low page the bottom row stops under the entry row instead of covering it.
  FBottom->setGeometry(0, std::max(y, h - bottom), w, bottom);
  // The total always whole; its split by kind under it where it fits whole, else on hover.
  const int room = twoRows ? w : totals;
  const bool split = textWidth(FSubTotal) <= room;
  FTotal->setGeometry(0, 8, std::min(room, std::max(300, textWidth(FTotal))), 24);
  FSubTotal->setGeometry(0, 32, std::min(room, std::max(300, textWidth(FSubTotal))), 18);
  FSubTotal->setVisible(split);
  FBottom->setToolTip(split ? QString() : FittedCaption(FSubTotal));
  // On a shared row the 38-high buttons are centred in 42, giving 10; on their own row they start
  // at 58, below the totals.
  const int by = twoRows ? 8 + 42 + 8 : 8 + (42 - 38) / 2;
  int right = w;
  // The list runs from right to left, so the button for the next step sits in the corner, and
  // hidden buttons leave no gap.
  for (TUIButton* b : {FBtnAvancar, FBtnSalvar, FBtnNfse, FBtnCancelar}) {
    if (!b->isVisibleTo(this)) continue;
    b->move(right - b->width(), by);
    right = b->x() - 8;
  }
  FLines->setGeometry(0, y + 8, w, std::max(0, FBottom->y() - y - 16));
}

// Returns true when the key was used. The list knows only Ctrl+N; the editor takes Enter in the
// part field, Ctrl+S and Escape.
bool TOrdensPage::HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift) {
  const bool ctrl = AShift & Qt::ControlModifier;
  if (!EditorVisible()) {
    if (!ctrl || AKey != Qt::Key_N || !Offered(FBtnNova, this)) return false;
    GuardAction([this] { AbrirOrdem(0); });
    return true;
  }
  // Lets a barcode reader that ends its code with Enter add part after part without the mouse.
  if ((AKey == Qt::Key_Return || AKey == Qt::Key_Enter) && FPeca->hasFocus() && Offered(FEntry, this)) {
    GuardAction([this] { AdicionarPeca(); });
    return true;
  }
  if (ctrl && AKey == Qt::Key_S) {
    // Delivered and cancelled orders offer no "Salvar": their lines stay as they are.
    if (Offered(FBtnSalvar, this)) GuardAction([this] { SalvarClick(); });
    // Ctrl+S counts as handled even when there is nothing to save, so it does not travel on to
    // another handler.
    return true;
  }
  if (AKey == Qt::Key_Escape && Offered(BackButton(), this)) {
    GuardAction([this] { GoBack(); });
    return true;
  }
  return false;
}

// Coming back to the page refreshes the list only; an order open in the editor keeps its unsaved
// edits.
void TOrdensPage::Activated() {
  if (!EditorVisible()) GuardAction([this] { CarregarLista(); });
}

void TOrdensPage::BackToList() {
  TNichoPage::BackToList();
  FEditor->hide();
  FListPanel->show();
  CarregarLista();  // Back on the row the editor was opened from.
  // Looked up after the reload, since the rows may have moved. A new order that was never saved
  // has id 0 and gives -1.
  FocusTableRow(FList, int(FListIds.indexOf(FEditId)));
}

// Orders still in progress come first, because false sorts before true, and within each group the
// highest number leads. The last column shows the number of an authorised or simulated document
// and otherwise its status with a capital first letter.
void TOrdensPage::CarregarLista() {
  const auto q = DbOpen(
      QStringLiteral("select o.id, o.numero::text, p.nome, coalesce(o.equipamento, ''), to_char(o.abertura, 'DD/MM/YYYY'), "
                     "coalesce(to_char(o.previsao, 'DD/MM/YYYY'), ''), "
                     "case o.status when 'aberta' then 'Aberta' when 'em_andamento' then 'Em andamento' "
                     "when 'concluida' then 'Concluída' when 'entregue' then 'Entregue' else 'Cancelada' end, ") +
          OsValorSql("o.total") +
          QStringLiteral(", case when d.id is null then '' when d.status = 'autorizada' then 'Nº ' || d.numero "
                         "when d.status = 'simulada' then 'Simulada ' || d.numero "
                         "else upper(left(d.status, 1)) || substr(d.status, 2) end "
                         "from ordem_servico o join pessoa p on p.id = o.cliente_id "
                         "left join documento_fiscal d on d.id = o.documento_fiscal_id "
                         "order by o.status in ('entregue', 'cancelada'), o.numero desc"));
  // The first column, the id, is kept in FListIds and not shown.
  FListIds = FillTableFromQuery(FList, *q, 1);
  // A finished order counts as open until it is delivered.
  const int64_t abertas = DbScalarInt(
      QStringLiteral("select count(*) from ordem_servico where status in ('aberta', 'em_andamento', 'concluida')"), {}, 0);
  SetListSubtitle(abertas == 1 ? QStringLiteral("1 ordem em aberto  ·  do recebimento à entrega, com NFS-e")
                               : QStringLiteral("%1 ordens em aberto  ·  do recebimento à entrega, com NFS-e").arg(abertas));
}

// Opens an order, or a blank one for 0. It is also the way to refresh the editor after saving,
// advancing, cancelling or issuing, as everything is read again from the database.
void TOrdensPage::AbrirOrdem(int64_t AId) {
  // The order is fetched before any field is touched, so one that no longer exists throws with the
  // page still as it was.
  std::unique_ptr<PgDataSet> ordem;
  if (AId >= 1) {
    ordem = DbOpen(QStringLiteral("select o.numero, o.cliente_id, p.nome, coalesce(o.tecnico_id, 0) as tecnico_id, o.previsao, "
                                  "coalesce(o.equipamento, '') as equipamento, coalesce(o.defeito, '') as defeito, "
                                  "coalesce(o.laudo, '') as laudo, o.desconto, o.status, "
                                  "coalesce(o.documento_fiscal_id, 0) as doc "
                                  "from ordem_servico o join pessoa p on p.id = o.cliente_id where o.id = :id"),
                   {IdParam(AId)});
    if (ordem->Eof()) throw EOrdemServico(QStringLiteral("A ordem de serviço não existe mais."));
  }
  {
    TOsCarregando carregando(FLoading);
    FEditId = std::max<int64_t>(AId, 0);
    FDocId = 0;
    FVersao.clear();
    FRows.clear();
    // What the order holds stays on it though made inactive since.
    SetLookupValue(FCliente, ordem ? ordem->FieldByName(QStringLiteral("cliente_id")).AsLargeInt() : 0);
    FillSelectUsuarios(FTecnico, FTecnicoIds,
                       ordem ? ordem->FieldByName(QStringLiteral("tecnico_id")).AsLargeInt() : 0);
    FillSelect(FServico,
               QStringLiteral("select id, descricao || ' · ' || ") + OsValorSql("preco") +
                   QStringLiteral(" from servico where ativo order by descricao collate \"pt-BR-x-icu\", id"),
               FServicoIds);
    FTecnico->SetItemIndex(IndexOfId(FTecnicoIds, TErpSession::User.Id));
    // The forecast proposed for a new order lies three days ahead: one opened on 30 January
    // proposes 2 February.
    FPrevisao->SetValue(FormatDateBr(QDate::currentDate().addDays(3)));
    FEquipamento->SetValue(QString());
    FDefeito->SetValue(QString());
    FLaudo->SetValue(QString());
    FDesconto->SetValue(QString());
    FPeca->SetValue(QString());
    FStatus = QStringLiteral("aberta");
    FEditCaption = QStringLiteral("Nova ordem de serviço");
    if (ordem) {
      const PgDataSet& o = *ordem;
      FEditCaption = QStringLiteral("OS nº ") + o.FieldByName(QStringLiteral("numero")).AsString();
      FTecnico->SetItemIndex(IndexOfId(FTecnicoIds, o.FieldByName(QStringLiteral("tecnico_id")).AsLargeInt()));
      if (!o.FieldByName(QStringLiteral("previsao")).IsNull())
        FPrevisao->SetValue(FormatDateBr(o.FieldByName(QStringLiteral("previsao")).AsDate()));
      FEquipamento->SetValue(o.FieldByName(QStringLiteral("equipamento")).AsString());
      FDefeito->SetValue(o.FieldByName(QStringLiteral("defeito")).AsString());
      FLaudo->SetValue(o.FieldByName(QStringLiteral("laudo")).AsString());
      const Money desconto = o.FieldByName(QStringLiteral("desconto")).AsMoney();
      // A zero discount leaves the field blank.
      if (desconto > Money()) FDesconto->SetValue(FormatMoney(desconto));
      FStatus = o.FieldByName(QStringLiteral("status")).AsString();
      FDocId = o.FieldByName(QStringLiteral("doc")).AsLargeInt();
      // The fingerprint that the next save compares, so it has to be renewed whenever the order is
      // loaded.
      FVersao = VersaoOrdemServico(SharedConnection(), AId);
      const auto itens = DbOpen(QStringLiteral("select coalesce(servico_id, 0), coalesce(produto_id, 0), descricao, quantidade, "
                                               "preco_unit, coalesce(grade_id, 0) from ordem_servico_item "
                                               "where ordem_id = :o order by id"),
                                {IdParam(AId)});
      // Filled by position: the select lists its columns in the order of the fields of TOsItem,
      // the variant last.
      for (; !itens->Eof(); itens->Next())
        FRows.push_back({itens->Fields(0).AsLargeInt(), itens->Fields(1).AsLargeInt(), itens->Fields(2).AsString(),
                         itens->Fields(3).AsMoney(), itens->Fields(4).AsMoney(), itens->Fields(5).AsLargeInt()});
    }
  }
  // Needs FEditId, FDocId and FEditCaption already set, since it derives buttons and subtitle from
  // them as well as from the status.
  AplicarStatus(FStatus);
  Totais();
  FListPanel->hide();
  FEditor->show();
  // The two calls above skip the layout while the editor is hidden, so it is done here once the
  // editor is shown.
  LayoutEditor();
  // Comes last, so that nothing done while opening leaves the order marked as changed.
  FDirty = false;
}

// Reads the discount from the field as typed, with zero as the fallback, so the totals follow
// unsaved input.
Money TOrdensPage::CalcularTotais(Money& AServicos, Money& APecas) {
  const TOsTotais t = CalcularTotaisOs(FRows, ParseMoney(FDesconto->Value(), Money()));
  AServicos = t.Servicos;
  APecas = t.Pecas;
  return t.Total;
}

// Rebuilds the line table from FRows, row for row; RemoverItem depends on that match to turn a
// clicked row into an index. The empty last cell belongs to the trash column.
void TOrdensPage::Totais() {
  std::vector<QStringList> linhas;
  for (const TOsItem& i : FRows)
    linhas.push_back({i.ServicoId >= 1 ? QStringLiteral("Serviço") : QStringLiteral("Peça"), i.Descricao,
                      FormatQty(i.Quantidade), FormatDecimal2(i.Preco), FormatDecimal2(TotalItemOs(i)), QString()});
  SetTableRows(FLines, linhas);
  Money servicos, pecas;
  const Money total = CalcularTotais(servicos, pecas);
  SetFittedCaption(FTotal, QStringLiteral("Total ") + FormatMoney(total));
  SetFittedCaption(FSubTotal, QStringLiteral("serviços %1 · peças %2").arg(FormatMoney(servicos), FormatMoney(pecas)));
  // Longer figures may need another arrangement of the bottom row.
  if (EditorVisible()) LayoutEditor();
}

// Turns the status into what may still be changed. Steps 0 and 1 allow everything; at step 2 the
// parts have left stock, so lines and discount are fixed while customer, technician, dates and
// texts stay open; delivered and cancelled orders allow nothing.
void TOrdensPage::AplicarStatus(const QString& AStatus) {
  const int i = StatusIndice(AStatus);
  const bool linhas = i == 0 || i == 1;
  const bool campos = i >= 0 && i <= 2;
  FBtnAvancar->setVisible(campos);
  FBtnAvancar->SetCaption(StatusAvancar(i));
  FBtnCancelar->setVisible(FEditId > 0 && linhas);
  FBtnSalvar->setVisible(campos);  // a cancelled order (no step) has nothing left to save
  // Offered from "concluida" on, delivered orders included, as long as no fiscal document is
  // linked. The -1 of a cancelled order fails the first test.
  FBtnNfse->setVisible(i >= 2 && FDocId == 0);
  FEntry->setVisible(linhas);
  // What no longer changes looks read-only, as on the product form: a muted field.
  FDesconto->SetReadOnly(!linhas);
  FDesconto->setEnabled(linhas);
  SetColumnVisible(FLines, QStringLiteral("_acoes"), linhas);
  SetEmptyState(FLines, QStringLiteral("Nenhum item"),
                linhas ? QStringLiteral("Escolha um serviço ou leia o código de uma peça.") : QString());
  for (QWidget* c : std::initializer_list<QWidget*>{FCliente, FTecnico, FLaudo}) SetInert(c, !campos);
  for (TUISelect* c : {FCliente, FTecnico}) c->SetReadOnly(!campos);
  FLaudo->setEnabled(campos);
  for (TUIInput* c : {FPrevisao, FEquipamento, FDefeito}) {
    c->SetReadOnly(!campos);
    c->setEnabled(campos);
  }

  QString subtitulo;
  if (FEditId < 1) {
    subtitulo = QStringLiteral("Preencha o atendimento, adicione serviços e peças e salve");
  } else {
    subtitulo = QStringLiteral("Situação: ") + StatusTexto(AStatus);
    if (FDocId > 0)
      subtitulo += QStringLiteral("  ·  NFS-e ") +
                   DbScalarStr(QStringLiteral("select status || ' nº ' || numero from documento_fiscal where id = :id"),
                               {IdParam(FDocId)});
    // Delivered or cancelled: nothing on it changes any more.
    if (i < 0 || i == 3) subtitulo += QStringLiteral("  ·  Somente leitura");
  }
  ShowDetail(FEditCaption, subtitulo);
  if (EditorVisible()) LayoutEditor();
}

// Returns false after telling the user about a missing customer or a bad date, so callers stop
// there. A stale order is different: it throws from GravarOrdemServico and leaves the edits on
// screen.
bool TOrdensPage::Save() {
  TOsDados d;
  d.ClienteId = FCliente->ChosenKey();
  if (d.ClienteId < 1) {
    ToastError(QStringLiteral("Escolha o cliente"));
    return false;
  }
  d.TecnicoId = IdAt(FTecnicoIds, FTecnico->ItemIndex());
  d.Previsao = DateOfInput(FPrevisao);
  // A date typed wrong is said so, never stored as none.
  FPrevisao->SetErrorMessage(QString());
  // A field without digits is a missing forecast and is accepted; digits that form no date are
  // refused.
  if (!d.Previsao.isValid() && !OnlyDigits(FPrevisao->Value()).isEmpty()) {
    FPrevisao->SetErrorMessage(QStringLiteral("Data inválida"));
    ToastError(QStringLiteral("Previsão: data inválida"));
    return false;
  }
  d.Equipamento = FEquipamento->Value();
  d.Defeito = FDefeito->Value();
  d.Laudo = FLaudo->Value();
  d.Desconto = ParseMoney(FDesconto->Value(), Money());
  // Keeping the returned id turns a new order into an existing one, so a second save updates it
  // instead of inserting another. FVersao is renewed by the same call.
  FEditId = GravarOrdemServico(SharedConnection(), FEditId, FStatus, d, FRows, &FVersao);
  FDirty = false;
  return true;
}

void TOrdensPage::SalvarClick() {
  if (!Save()) return;
  ToastSuccess(QStringLiteral("Ordem de serviço salva"));
  AbrirOrdem(FEditId);
}

// Saves before advancing, so the parts taken from stock are the ones on screen. The two are
// separate transactions: if the step fails, the saved edits remain.
void TOrdensPage::AvancarClick() {
  const int i = StatusIndice(FStatus);
  if (i < 0 || i > 2) return;
  // Once delivered the order can no longer be changed: asked first.
  if (i == 2 && !ConfirmDialog(QStringLiteral("Entregar ao cliente"),
                               QStringLiteral("%1 passa a entregue e não poderá mais ser alterada.").arg(FEditCaption),
                               QStringLiteral("Entregar"), false, QStringLiteral("Voltar")))
    return;
  if (!Save()) return;
  const QString novo = AvancarOrdemServico(SharedConnection(), FEditId, FStatus, TErpSession::User.Id);
  ToastSuccess(QStringLiteral("OS: ") + StatusTexto(novo));
  AbrirOrdem(FEditId);
}

// Does not save first: edits not yet saved are dropped when the order is opened again.
void TOrdensPage::CancelarOrdem() {
  if (!RequirePermission(QStringLiteral("pedido.cancelar"))) return;
  if (!ConfirmDialog(QStringLiteral("Cancelar OS"), QStringLiteral("A ordem de serviço será cancelada."),
                     QStringLiteral("Cancelar OS"), true, QStringLiteral("Voltar")))
    return;
  CancelarOrdemServico(FEditId, FStatus);
  ToastSuccess(QStringLiteral("OS cancelada"));
  AbrirOrdem(FEditId);
}

// Saves first so the document is issued from what the screen shows. The button's loading state is
// cleared on the failure path as well, which returns without reopening the order.
void TOrdensPage::EmitirNfse() {
  if (!Save()) return;
  FBtnNfse->SetLoading(true);
  TErpFiscalResult r;
  try {
    r = NewFiscal(SharedConnection())->EmitirNFSe(int(FEditId));
  } catch (const std::exception& e) {
    FBtnNfse->SetLoading(false);
    ToastError(QStringLiteral("NFS-e: ") + UserErrorText(e));
    return;
  }
  FBtnNfse->SetLoading(false);
  if (r.Ok) {
    AlertDialog(QStringLiteral("NFS-e ") + r.Status,
                QStringLiteral("RPS/NFS-e nº %1 (série %2). %3").arg(r.Numero).arg(r.Serie).arg(r.Mensagem));
    if (!r.PdfPath.isEmpty()) AbrirDocumento(r.PdfPath);
  } else {
    AlertDialog(QStringLiteral("NFS-e não emitida"), r.Mensagem);
  }
  // Runs for a refused document too, so that FDocId and the button reflect what the database now
  // holds.
  AbrirOrdem(FEditId);
}

// Description and price are read now and copied into the line, so a later change to the service
// does not alter this order. The quantity starts at 1, and a service deleted meanwhile adds
// nothing.
void TOrdensPage::AdicionarServico() {
  const int64_t id = IdAt(FServicoIds, FServico->ItemIndex());
  if (id < 1) return;
  const auto q = DbOpen(QStringLiteral("select descricao, preco from servico where id = :id"), {IdParam(id)});
  if (q->Eof()) return;
  FRows.push_back({id, 0, q->Fields(0).AsString(), Money::FromInt(1), q->Fields(1).AsMoney(), 0});
  SetDirty(nullptr);
  Totais();
}

void TOrdensPage::AdicionarPeca() {
  const QString texto = FPeca->Value().trimmed();
  if (texto.isEmpty()) return;
  TProdutoHit hit;
  // When no product is found the typed code stays in the field to be corrected; it is cleared only
  // after a line was added. Reading the same code twice gives two lines.
  if (!BuscarProduto(texto, hit)) return;
  FRows.push_back({0, hit.ProdutoId, hit.Descricao, Money::FromInt(1), hit.Preco, hit.GradeId});
  FPeca->SetValue(QString());
  SetDirty(nullptr);
  Totais();
}

// Removes the line from memory only; the database follows at the next save. Finished and delivered
// orders are refused, as their parts have already left stock.
void TOrdensPage::RemoverItem(int ARow) {
  if (StatusIndice(FStatus) > 1 || ARow < 0 || ARow >= int(FRows.size())) return;
  FRows.erase(FRows.begin() + ARow);
  SetDirty(nullptr);
  Totais();
}

// Brings the page to a named state for a screenshot. "fluxo" does real work on the connected
// database: it saves an order, takes a part from stock and issues a document.
void TOrdensPage::PrepareShot() {
  const QString passo = NextShotId(QStringLiteral("ordens-servico")).toLower();
  if (passo == QLatin1String("lista")) return;
  if (passo == QLatin1String("novo")) {
    AbrirOrdem(0);
    return;
  }
  if (passo != QLatin1String("fluxo")) {
    if (!FListIds.isEmpty()) AbrirOrdem(FListIds.first());
    return;
  }
  AbrirOrdem(0);
  ChooseFirstLookup(FCliente);
  FEquipamento->SetValue(QStringLiteral("Furadeira 500W"));
  FDefeito->SetValue(QStringLiteral("Não gira"));
  FServico->SetItemIndex(0);
  AdicionarServico();
  // A product without variants, since the line is added with no variant id, and under stock
  // control, so that finishing the order has stock to move.
  const auto peca = DbOpen(QStringLiteral("select id, descricao, preco_venda from produto "
                                          "where ativo and not tem_grade and controla_estoque order by id limit 1"));
  if (!peca->Eof()) {
    FRows.push_back(
        {0, peca->Fields(0).AsLargeInt(), peca->Fields(1).AsString(), Money::FromInt(1), peca->Fields(2).AsMoney(), 0});
    Totais();
  }
  SalvarClick();
  // The first call reaches "em_andamento" and the second "concluida", the earliest step at which
  // the page offers the document. Automatic confirmation comes before the dialogs of EmitirNfse
  // and before the last step, which asks before delivering.
  AvancarClick();
  AvancarClick();
  EnsureAutoConfirm();
  EmitirNfse();
  AvancarClick();
  LogShotFlow(QStringLiteral("ordens-servico: %1, %2 itens -> %3")
                  .arg(FEditCaption)
                  .arg(FRows.size())
                  .arg(FittedCaption(SubtitleLabel())));
}

void RegisterServicosPages() {
  // The page is created when the registry calls this function, not at registration, and gets the
  // caller's widget as its owner.
  RegisterPage(QStringLiteral("ordens-servico"), [](QWidget* AOwner) -> TErpPage* { return new TOrdensPage(AOwner); });
}
