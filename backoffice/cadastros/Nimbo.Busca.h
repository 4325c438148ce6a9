#pragma once
// Finding a product or a product variant (exact look-up by code or barcode,
// and a modal picker), selects filled from small queries with the ids behind
// their items, and selects over long tables that search as the user types.
// Main thread only, on the shared connection, but for the searches as one types.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Money.h"

class IUILoaderLife;
class PgDataSet;
class TUIDataTable;
class TUIInput;
class TUIModal;
class TUISelect;

struct TProdutoHit {
  int64_t ProdutoId = 0;
  int64_t GradeId = 0;
  QString Codigo;
  QString Descricao;
  QString Unidade;
  Money Preco;
  Money Custo;
  double Estoque = 0;
};

TProdutoHit ReadProdutoHit(const PgDataSet& ADataSet);
bool FindProdutoExato(const QString& AText, TProdutoHit& AHit);
bool BuscarProduto(const QString& AText, TProdutoHit& AHit);
bool EscolherProduto(const QString& AFilter, TProdutoHit& AHit);

class TPicker {
 public:
  TPicker();
  ~TPicker();
  bool Execute(const QString& AFilter, TProdutoHit& AHit);
  // The search over active products by description, code or barcode (at most 300 rows).
  void Search(const QString& AText);
  // The same, as the user types: off the window's thread, the newest search
  // winning; a choice asked for meanwhile is made on its rows.
  void SearchAsTyped(const QString& AText);
  bool Searching() const { return FSearching; }

  TUIDataTable* Table() const { return FTable; }
  TUIInput* SearchBox() const { return FSearch; }
  const std::vector<TProdutoHit>& Hits() const { return FHits; }
  // Chooses the selected shown row (the first shown when none is) and closes.
  void ChooseSelected();
  // Told the modal while it is shown (tests drive the picker from here).
  static std::function<void(TPicker*, TUIModal*)> OnShowing;

 private:
  struct TRows;
  void ShowRows(const TRows& ARows);
  TUIDataTable* FTable = nullptr;
  TUIInput* FSearch = nullptr;
  std::vector<TProdutoHit> FHits;
  std::shared_ptr<IUILoaderLife> FLife;
  int FGeneration = 0;
  bool FSearching = false;
  bool FChooseWhenFound = false;
  int FChosen = -1;
  TUIModal* FModal = nullptr;
};

void FillSelect(TUISelect* ASelect, const QString& ASql, QList<int64_t>& AIds);

// A select's options from a table too long to read at once (people,
// products): the rows whose text, or another column named here, holds what is
// typed, in pt-BR order of their text, a page at a time. Active rows only,
// besides the one the record being edited holds, marked "(inativo)" when it is
// no longer active. Expressions read the table as "t"; they are the code's own
// text, never the user's.
struct TErpLookup {
  QString Table;
  QString Text;          // what a row shows
  QString Order;         // what the rows are ordered by (pt-BR); empty: the text
  QString Where;         // which rows are offered; empty: all
  QStringList Matched;   // more columns that what is typed finds (the other name, a code)
  QString Doc;           // a CPF or CNPJ column, shown after the text and found by its digits
  QString First;         // an option of id 0 listed before the rows ("Todos os fornecedores"); empty: none
};

// Customers ("cliente") or suppliers ("fornecedor"): the trade name, else the
// name, and the CPF or CNPJ. Only those two relationships are accepted.
TErpLookup PessoasLookup(const QString& ARelation);
// Products by description, code or barcode; AText is what a row shows.
TErpLookup ProdutosLookup(const QString& AText = QStringLiteral("t.descricao"), const QString& AWhere = QString());
// The options ASelect lists from ALookup, searched as the user types off the
// window's thread on a connection of background work; nothing chosen.
void BindLookup(TUISelect* ASelect, const TErpLookup& ALookup);
// A select bound by BindLookup shows AId as the record holds it (0: none, or
// the First option), read by its id alone; while shown it is also offered.
void SetLookupValue(TUISelect* ASelect, int64_t AId);
// Chooses the first option an empty search lists; false when there is none.
bool ChooseFirstLookup(TUISelect* ASelect);

void FillSelectUsuarios(TUISelect* ASelect, QList<int64_t>& AIds, int64_t AKeep = 0);
void FillSelectFormas(TUISelect* ASelect, QList<int64_t>& AIds, int64_t AKeep = 0);
int IndexOfId(const QList<int64_t>& AIds, int64_t AId);
int64_t IdAt(const QList<int64_t>& AIds, int AIndex);
