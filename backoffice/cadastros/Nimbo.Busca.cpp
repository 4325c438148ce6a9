/*
 * Finds products by exact code or through a modal picker, and fills selects from the database.
 * BuscarProduto tries the exact match first and opens the picker when there is none. The picker
 * searches at once on the shared connection or in the background as the user types, with a
 * generation number that lets only the newest result be shown. Selects come in two sorts: short
 * lists read whole, with a parallel list of ids, and bound selects that read one page per search.
 * For these, BindLookup has to come before SetLookupValue or ChooseFirstLookup, which throw on a
 * select without a binding.
 */
#include "Nimbo.Busca.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "DocumentNumbers.h"
#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Ui.h"
#include "PgConnection.h"
#include "UI.DataTable.h"
#include "UI.IncrementalLoader.h"
#include "UI.Input.h"
#include "UI.Modal.h"
#include "UI.Select.h"

namespace {

// Gives one row per variant, or a single row with a null grade_id for a product without variants.
// The inner join drops products that have no row in produto_preco_vigente. Size and colour join
// the description: "Camiseta" with M and Azul reads "Camiseta M / Azul". ACondition and ATail go
// into the statement as they are, so typed text must travel as a parameter.
QString ProdutoRowsSql(const QString& ACondition, const QString& ATail) {
  return QStringLiteral(
             "select p.id as produto_id, g.id as grade_id, p.codigo, "
             "p.descricao || coalesce(' ' || g.tamanho || ' / ' || g.cor, '') as descricao, p.unidade, "
             "coalesce(g.preco_venda, v.preco) as preco, p.preco_custo as custo, "
             "coalesce(g.estoque, p.estoque) as estoque, coalesce(g.ean, p.ean) as ean "
             "from produto p join produto_preco_vigente v on v.produto_id = p.id "
             "left join produto_grade g on g.produto_id = p.id "
             "where p.ativo and ") +
         ACondition + ATail;
}

// The user's text matched literally inside a like pattern.
QString LikeEscaped(const QString& AText) {
  QString t = AText;
  // The backslash is doubled first; done last, it would also double the ones just put before % and
  // _.
  t.replace(u'\\', QStringLiteral("\\\\"));
  t.replace(u'%', QStringLiteral("\\%"));
  t.replace(u'_', QStringLiteral("\\_"));
  return t;
}

// Two decimals with a comma and no currency sign, halves rounded away from zero: 2.345 becomes
// "2,35".
QString PlainMoney(Money AValue) {
  return AValue.Round(2, Money::Rounding::HalfAwayFromZero).ToString(2).replace(u'.', u',');
}

}  // namespace

// Needs the column names that ProdutoRowsSql gives. Stock is turned into a double here, so the
// picker formats its stock cell from the field's Money value instead.
TProdutoHit ReadProdutoHit(const PgDataSet& ADataSet) {
  TProdutoHit h;
  h.ProdutoId = ADataSet.FieldByName(QStringLiteral("produto_id")).AsLargeInt();
  h.GradeId = ADataSet.FieldByName(QStringLiteral("grade_id")).AsLargeInt();
  h.Codigo = ADataSet.FieldByName(QStringLiteral("codigo")).AsString();
  h.Descricao = ADataSet.FieldByName(QStringLiteral("descricao")).AsString();
  h.Unidade = ADataSet.FieldByName(QStringLiteral("unidade")).AsString();
  h.Preco = ADataSet.FieldByName(QStringLiteral("preco")).AsMoney();
  h.Custo = ADataSet.FieldByName(QStringLiteral("custo")).AsMoney();
  h.Estoque = ADataSet.FieldByName(QStringLiteral("estoque")).AsMoney().ToDouble();
  return h;
}

// Matches the whole trimmed text, case included, against a variant's barcode, or against the
// barcode or code of a product without variants. A product that has variants is not found by its
// own code, which does not tell which variant is meant. AHit is written only when a row is found.
bool FindProdutoExato(const QString& AText, TProdutoHit& AHit) {
  const QString c = AText.trimmed();
  if (c.isEmpty()) return false;
  std::unique_ptr<PgDataSet> ds =
      DbOpen(ProdutoRowsSql(QStringLiteral("(g.ean = :c or (g.id is null and (p.ean = :c or p.codigo = :c)))"),
                            QStringLiteral(" limit 1")),
             {c});
  if (ds->IsEmpty()) return false;
  AHit = ReadProdutoHit(*ds);
  return true;
}

// A complete code is settled without a window; anything else opens the picker with the same text
// as its filter.
bool BuscarProduto(const QString& AText, TProdutoHit& AHit) {
  if (FindProdutoExato(AText, AHit)) return true;
  return EscolherProduto(AText, AHit);
}

bool EscolherProduto(const QString& AFilter, TProdutoHit& AHit) {
  TPicker picker;
  return picker.Execute(AFilter, AHit);
}

std::function<void(TPicker*, TUIModal*)> TPicker::OnShowing;

// Hits and Cells run in parallel: entry n of one is the product behind entry n of the other.
struct TPicker::TRows {
  std::vector<TProdutoHit> Hits;
  std::vector<QStringList> Cells;
};

namespace {

// Codes and barcodes compare without regard to case as descriptions do, and
// the user's % and _ match themselves.
void FindRows(PgConnection& AConn, const QString& AText, std::vector<TProdutoHit>& AHits,
              std::vector<QStringList>& ACells) {
  // Only the user's text is escaped; the two outer % stay wildcards, so the text may stand
  // anywhere in a column. Empty text gives "%%", which lists the products up to the limit.
  const QString pattern = u'%' + LikeEscaped(AText.trimmed().toLower()) + u'%';
  std::unique_ptr<PgDataSet> ds = AConn.Open(
      ProdutoRowsSql(QStringLiteral("(lower(p.descricao) like :f or lower(p.codigo) like :f or "
                                    "lower(coalesce(g.ean, p.ean, '')) like :f)"),
                     QStringLiteral(" order by p.descricao collate \"pt-BR-x-icu\", p.id, g.tamanho, g.cor, g.id "
                                    "limit 300")),
      {pattern});
  for (ds->First(); !ds->Eof(); ds->Next()) {
    const TProdutoHit h = ReadProdutoHit(*ds);
    AHits.push_back(h);
    ACells.push_back({h.Codigo, ds->FieldByName(QStringLiteral("ean")).AsString(), h.Descricao, h.Unidade,
                      PlainMoney(h.Preco), FormatQty(ds->FieldByName(QStringLiteral("estoque")).AsMoney())});
  }
}

}  // namespace

TPicker::TPicker() : FLife(NewLoaderLife()) {}

// A background search may outlive the picker. Its callbacks hold a share of this token and look at
// it before they touch a member, so it has to be killed here.
TPicker::~TPicker() { FLife->Kill(); }

// The rows are in the table when this returns, which Execute needs to select the first one before
// the window shows.
void TPicker::Search(const QString& AText) {
  ++FGeneration;  // an older search still running is not shown over this one
  FSearching = false;
  TRows rows;
  FindRows(SharedConnection(), AText, rows.Hits, rows.Cells);
  ShowRows(rows);
}

void TPicker::SearchAsTyped(const QString& AText) {
  // Each search keeps its own number. Typing "ca" and then "cam" gives, say, 4 and 5; if the
  // answer to 4 arrives last, it no longer equals FGeneration and is dropped.
  const int generation = ++FGeneration;
  const IUILoaderLifePtr life = FLife;
  auto rows = std::make_shared<TRows>();
  FSearching = true;
  UIRunInBackground(
      [rows, AText] {
        // The worker holds only the text and the shared rows, never the picker, and leases a
        // connection of its own because the shared one belongs to the main thread.
        TErpDbLease conn;
        FindRows(*conn, AText, rows->Hits, rows->Cells);
      },
      [this, life, generation, rows] {
        // The token is tested first: with the picker gone, even reading FGeneration would touch
        // freed memory.
        if (!life->Alive() || generation != FGeneration) return;
        FSearching = false;
        // Execute clears FTable when the window closes, while the picker itself may live a little
        // longer.
        if (!FTable) return;
        ShowRows(*rows);
        if (FChooseWhenFound) ChooseSelected();
      },
      [this, life, generation](const QString& AMessage) {
        if (!life->Alive() || generation != FGeneration) return;
        FSearching = false;
        // An Enter still waiting for rows is forgotten, so the window stays open for another try.
        FChooseWhenFound = false;
        ToastError(AMessage);
      });
}

void TPicker::ShowRows(const TRows& ARows) {
  FTable->BeginRowUpdate();
  FTable->ClearMemRows();
  // The table's rows and FHits are replaced together and in the same order, so the index of an
  // added row is also an index into FHits.
  FHits = ARows.Hits;
  for (const QStringList& cells : ARows.Cells) FTable->AddMemRow(cells);
  FTable->EndRowUpdate();
}

void TPicker::ChooseSelected() {
  // Enter typed before the rows of what was typed came: chosen among those.
  FChooseWhenFound = FSearching;
  if (FSearching) return;
  // With no rows the window still closes, and Execute returns false because nothing was chosen.
  if (FTable->VisibleRowCount() > 0) {
    int view = FTable->SelectedRow();
    // A view index of -1 means that no row is selected, so the first one shown is taken. FHits
    // follows the order in which rows were added, hence the step from the position shown to the
    // actual row.
    if (view < 0) view = 0;
    FChosen = FTable->ActualRowIndex(view);
  }
  if (FModal) FModal->CloseModal();
}

bool TPicker::Execute(const QString& AFilter, TProdutoHit& AHit) {
  FChosen = -1;
  FChooseWhenFound = false;
  auto modal = std::make_unique<TUIModal>(nullptr);
  FModal = modal.get();
  modal->SetTitle(QStringLiteral("Escolher produto"));
  modal->SetCardWidth(868);
  modal->SetMaxCardHeight(620);
  auto panel = std::make_unique<QWidget>();
  panel->resize(820, 460);
  FSearch = NewInput(panel.get(), panel.get(), QStringLiteral("Código, EAN ou descrição"));
  FSearch->SetPrefixIcon(NimboIconSvg(niSearch));
  const int sh = FSearch->height();
  FSearch->setGeometry(0, 0, 820, sh);
  FTable = new TUIDataTable(panel.get());
  FTable->setAccessibleName(QStringLiteral("Produtos"));
  FTable->setGeometry(0, sh + 4, 820, 456 - sh);
  FTable->SetDensity(TUITableDensity::tdCompact);
  FTable->SetSelectionMode(TUITableSelMode::tsmSingle);
  FTable->SetShowStripes(true);
  FTable->SetEmptyStateText(QStringLiteral("Nenhum produto encontrado. Tente parte do nome ou o código."));
  FTable->AddColumn(QStringLiteral("codigo"), QStringLiteral("Código"), QStringLiteral("codigo"), 90);
  FTable->AddColumn(QStringLiteral("ean"), QStringLiteral("EAN"), QStringLiteral("ean"), 130);
  FTable->AddColumn(QStringLiteral("descricao"), QStringLiteral("Descrição"), QStringLiteral("descricao"), 300);
  FTable->AddColumn(QStringLiteral("un"), QStringLiteral("Un."), QStringLiteral("un"), 50);
  FTable->AddColumn(QStringLiteral("preco"), QStringLiteral("Preço"), QStringLiteral("preco"), 100, true,
                    TUIColumnAlign::caRight);
  SetMoneyColumn(FTable, QStringLiteral("preco"));
  FTable->AddColumn(QStringLiteral("estoque"), QStringLiteral("Estoque"), QStringLiteral("estoque"), 90, true,
                    TUIColumnAlign::caRight);
  StretchColumn(FTable, QStringLiteral("descricao"));
  FTable->SetOnRowDblClick([this](QObject*, int ARow) {
    FChosen = ARow;
    if (FModal) FModal->CloseModal();
  });
  // Down from the search box moves into the list (where Enter picks the row, as a double click).
  FSearch->OnKeyDown = [this](TUIInput*, int& AKey, Qt::KeyboardModifiers AShift) {
    if (AKey != Qt::Key_Down || AShift != Qt::NoModifier || FTable->VisibleRowCount() == 0) return;
    AKey = 0;
    FTable->setFocus(Qt::TabFocusReason);
    FTable->MoveFocusTo(std::max(0, FTable->SelectedRow()));
  };
  // The list is one stop: Tab goes on to "Escolher", "Cancelar" and the close
  // button, and the row the keyboard is on is the one shown chosen and heard.
  struct TListStop : QObject {
    TPicker* Picker;
    TListStop(TPicker* APicker, QObject* AParent) : QObject(AParent), Picker(APicker) {}
    // On focus the table gets a current row, at least row 0. Tab and Shift+Tab go to the modal
    // instead of the table; with Ctrl or Alt they are left alone, as are other keys.
    bool eventFilter(QObject*, QEvent* AEvent) override {
      TUIDataTable* t = Picker->FTable;
      if (AEvent->type() == QEvent::FocusIn && t && t->VisibleRowCount() > 0) {
        t->MoveFocusTo(std::max(0, t->FocusedRow()));
      } else if (AEvent->type() == QEvent::KeyPress && Picker->FModal) {
        auto* k = static_cast<QKeyEvent*>(AEvent);
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
            !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
          QCoreApplication::sendEvent(Picker->FModal, AEvent);
          return true;
        }
      }
      return false;
    }
  };
  FTable->installEventFilter(new TListStop(this, FTable));
  // The text is set before OnChange is attached, so it does not also start a background search.
  FSearch->SetValue(AFilter);
  FSearch->OnChange = [this](TUIInput* i) { SearchAsTyped(i->Value()); };
  Search(AFilter);
  if (FTable->VisibleRowCount() > 0) FTable->SelectRow(0);
  modal->SetContentControl(panel.get());
  modal->AddAction(QStringLiteral("Escolher"), QStringLiteral("primary"), [this](TUIModal*) { ChooseSelected(); });
  modal->AddAction(QStringLiteral("Cancelar"), QStringLiteral("secondary"), [](TUIModal* m) { m->CloseModal(); });
  if (OnShowing) {
    TUIModal* m = modal.get();
    // ShowModal does not return until the window closes, so the hook is queued to run inside its
    // event loop. With the modal as context, the call is dropped if the modal goes first.
    QTimer::singleShot(0, m, [this, m] {
      if (OnShowing) OnShowing(this, m);
    });
  }
  modal->ShowModal();
  // The panel belongs to the unique_ptr here, so the modal lets go of it first. The pointers are
  // cleared before the widgets are deleted, and a late search result then finds FTable null.
  modal->SetContentControl(nullptr);
  FModal = nullptr;
  FTable = nullptr;
  FSearch = nullptr;
  panel.reset();
  modal.reset();
  if (FChosen >= 0 && FChosen < int(FHits.size())) {
    AHit = FHits[FChosen];
    return true;
  }
  return false;
}

// The statement gives the id in its first column and the text in its second. AIds ends up in the
// order of the items, for IndexOfId and IdAt; with a null ASelect only the ids are read.
void FillSelect(TUISelect* ASelect, const QString& ASql, QList<int64_t>& AIds) {
  AIds.clear();
  QStringList items;
  std::unique_ptr<PgDataSet> ds = DbOpen(ASql);
  for (ds->First(); !ds->Eof(); ds->Next()) {
    items << ds->Fields(1).AsString();
    AIds << ds->Fields(0).AsLargeInt();
  }
  if (ASelect) {
    ASelect->SetItemIndex(-1);
    ASelect->SetItems(items);
  }
}

namespace {

// Fills from rows of (id, text, active): a row no longer active is the one the
// record already holds, shown as such.
void FillSelectKept(TUISelect* ASelect, const QString& ASql, const QVariantList& AValues, QList<int64_t>& AIds) {
  AIds.clear();
  QStringList items;
  std::unique_ptr<PgDataSet> ds = DbOpen(ASql, AValues);
  for (ds->First(); !ds->Eof(); ds->Next()) {
    items << ds->Fields(1).AsString() + (ds->Fields(2).AsBoolean() ? QString() : QStringLiteral(" (inativo)"));
    AIds << ds->Fields(0).AsLargeInt();
  }
  if (ASelect) {
    ASelect->SetItemIndex(-1);
    ASelect->SetItems(items);
  }
}

QString LookupTextSql(const TErpLookup& L) { return u'(' + L.Text + u')'; }

// Without a document column an empty text takes its place, so LookupOptionText can count on text,
// document and active flag standing side by side.
QString LookupDocSql(const TErpLookup& L) {
  return L.Doc.isEmpty() ? QStringLiteral("''") : QStringLiteral("coalesce(%1, '')").arg(L.Doc);
}

// What a row shows: its text, its CPF or CNPJ written as on every other screen, and whether it is no longer active.
QString LookupOptionText(const PgDataSet& ADataSet, int AText) {
  const QString doc = ADataSet.Fields(AText + 1).AsString();
  return ADataSet.Fields(AText).AsString() + (doc.isEmpty() ? QString() : QStringLiteral(" · ") + FormatCpfCnpj(doc)) +
         (ADataSet.Fields(AText + 2).AsBoolean() ? QString() : QStringLiteral(" (inativo)"));
}

// One page of what the select finds for ASearch, as (id, text): an empty
// search lists every row offered, in order; the First option leads it.
QList<std::pair<int64_t, QString>> FindLookup(PgConnection& AConn, const TErpLookup& L, const QString& ASearch,
                                              int AOffset, int ACount, int64_t AKeep) {
  QList<std::pair<int64_t, QString>> out;
  int offset = AOffset, count = ACount;
  // The First option takes one place in the paging. With pages of 20, the first page is that
  // option and table rows 0 to 18; the second asks for offset 20 and reads the table from row 19.
  if (!L.First.isEmpty() && ASearch.isEmpty()) {
    if (offset == 0) {
      out.append({0, L.First});
      --count;
    } else {
      --offset;
    }
  }
  if (count <= 0) return out;
  const QString text = LookupTextSql(L);
  QString found = QStringLiteral("strpos(lower(%1), lower(:busca)) > 0").arg(text);
  for (const QString& m : L.Matched) found += QStringLiteral(" or strpos(lower(coalesce(%1, '')), lower(:busca)) > 0").arg(m);
  if (!L.Doc.isEmpty()) found += QStringLiteral(" or (:digitos <> '' and strpos(%1, :digitos) > 0)").arg(LookupDocSql(L));
  const QString sql =
      QStringLiteral("select t.id, %1, %2, t.ativo from %3 t where (t.ativo or t.id = :keep)%4 "
                     "and (:busca = '' or %5) order by %6 collate \"pt-BR-x-icu\", t.id offset :o limit :n")
          .arg(text, LookupDocSql(L), L.Table,
               L.Where.isEmpty() ? QString() : QStringLiteral(" and (%1)").arg(L.Where), found,
               L.Order.isEmpty() ? text : u'(' + L.Order + u')');
  // Digits count as a CPF or CNPJ only when nothing else was typed: "Loja 2" is a name.
  bool letters = false;
  for (QChar c : ASearch) letters = letters || c.isLetter();
  // The values follow the order in which the names first appear in the statement: keep, busca,
  // digitos, o, n. The name :digitos is there only when the lookup has a document column, so its
  // value is left out together with it.
  QVariantList values{IdParam(AKeep), ASearch};
  if (!L.Doc.isEmpty()) values << (letters ? QString() : OnlyDigits(ASearch));
  values << offset << count;
  std::unique_ptr<PgDataSet> ds = AConn.Open(sql, values);
  for (ds->First(); !ds->Eof(); ds->Next()) out.append({ds->Fields(0).AsLargeInt(), LookupOptionText(*ds, 1)});
  return out;
}

// What a bound select searches, and the record's own value, offered though no longer active.
class TLookupBinding : public QObject {
 public:
  TLookupBinding(TUISelect* ASelect, TErpLookup ALookup) : QObject(ASelect), Lookup(std::move(ALookup)) {}
  const TErpLookup Lookup;
  // Shared and atomic because the main thread stores it while a search reads it on another thread;
  // the search's own share keeps it valid if the select goes first.
  const std::shared_ptr<std::atomic<int64_t>> Keep = std::make_shared<std::atomic<int64_t>>(0);
};

TLookupBinding* BindingOf(TUISelect* ASelect) {
  for (QObject* c : ASelect->children())
    if (auto* b = dynamic_cast<TLookupBinding*>(c)) return b;
  throw Exception(QStringLiteral("A lista não está ligada a uma busca."));
}

}  // namespace

TErpLookup PessoasLookup(const QString& ARelation) {
  // The relationship is spliced into the statement, so only the two columns pass.
  if (ARelation != QLatin1String("cliente") && ARelation != QLatin1String("fornecedor"))
    throw Exception(QStringLiteral("Condição de pessoas inválida: %1").arg(ARelation));
  // A person shown by the trade name is still found by the other name, through Matched.
  TErpLookup l;
  l.Table = QStringLiteral("pessoa");
  l.Text = QStringLiteral("coalesce(nullif(t.fantasia, ''), t.nome)");
  l.Where = QStringLiteral("t.") + ARelation;
  l.Matched = {QStringLiteral("t.nome")};
  l.Doc = QStringLiteral("t.cpf_cnpj");
  return l;
}

TErpLookup ProdutosLookup(const QString& AText, const QString& AWhere) {
  TErpLookup l;
  l.Table = QStringLiteral("produto");
  l.Text = AText;
  l.Order = QStringLiteral("t.descricao");
  l.Where = AWhere;
  l.Matched = {QStringLiteral("t.codigo"), QStringLiteral("t.ean")};
  return l;
}

void BindLookup(TUISelect* ASelect, const TErpLookup& ALookup) {
  for (QObject* c : ASelect->children())
    if (dynamic_cast<TLookupBinding*>(c)) delete c;
  auto* binding = new TLookupBinding(ASelect, ALookup);
  // The callback runs off the window's thread, so it carries its own copy of the lookup and a
  // share of Keep, and does not touch the select or the binding.
  ASelect->SetSearch([lookup = binding->Lookup, keep = binding->Keep](const QString& ASearch, int AOffset, int ACount) {
    TUISelectOptions out;
    try {
      TErpDbLease conn;
      for (const auto& [id, text] : FindLookup(*conn, lookup, ASearch, AOffset, ACount, keep->load()))
        out.append({id, text});
    } catch (const std::exception& e) {
      throw Exception(UserErrorText(e));
    }
    return out;
  });
  ASelect->OnSearchError = [](TUISelect*, const QString& AMessage) { ToastError(AMessage); };
  // Where the box is narrow the name gives way, the CPF or CNPJ never.
  if (!ALookup.Doc.isEmpty()) ASelect->SetKeepTailAfter(QStringLiteral(" · "));
}

void SetLookupValue(TUISelect* ASelect, int64_t AId) {
  TLookupBinding* b = BindingOf(ASelect);
  const TErpLookup& L = b->Lookup;
  b->Keep->store(std::max<int64_t>(AId, 0));
  if (AId <= 0) {
    if (L.First.isEmpty())
      ASelect->SetItemIndex(-1);
    else
      ASelect->SetChosen(0, L.First);
    return;
  }
  // This read has neither the active test nor Where, so a record that no longer fits the list is
  // still shown. One that is gone leaves nothing chosen.
  std::unique_ptr<PgDataSet> ds =
      DbOpen(QStringLiteral("select t.id, %1, %2, t.ativo from %3 t where t.id = :id")
                 .arg(LookupTextSql(L), LookupDocSql(L), L.Table),
             {IdParam(AId)});
  if (ds->IsEmpty())
    ASelect->SetItemIndex(-1);
  else
    ASelect->SetChosen(AId, LookupOptionText(*ds, 1));
}

bool ChooseFirstLookup(TUISelect* ASelect) {
  TLookupBinding* b = BindingOf(ASelect);
  // When the lookup has a First option, that one fills the single place asked for, with id 0, and
  // no query runs.
  const auto first = FindLookup(SharedConnection(), b->Lookup, QString(), 0, 1, 0);
  if (first.isEmpty()) return false;
  ASelect->SetChosen(first[0].first, first[0].second);
  return true;
}

void FillSelectUsuarios(TUISelect* ASelect, QList<int64_t>& AIds, int64_t AKeep) {
  FillSelectKept(ASelect,
                 QStringLiteral("select id, nome, ativo from usuario where ativo or id = :keep "
                                "order by nome collate \"pt-BR-x-icu\", id"),
                 {IdParam(AKeep)}, AIds);
}

void FillSelectFormas(TUISelect* ASelect, QList<int64_t>& AIds, int64_t AKeep) {
  FillSelectKept(ASelect,
                 QStringLiteral("select id, nome, ativo from forma_pagamento where ativo or id = :keep order by id"),
                 {IdParam(AKeep)}, AIds);
}

int IndexOfId(const QList<int64_t>& AIds, int64_t AId) { return int(AIds.indexOf(AId)); }

// An index outside the list, -1 included, gives 0, the value for no choice.
int64_t IdAt(const QList<int64_t>& AIds, int AIndex) {
  return AIndex >= 0 && AIndex < AIds.size() ? AIds[AIndex] : 0;
}
