#pragma once
// Finding a product or a product variant (exact look-up by code or barcode,
// and a modal picker), and selects filled from small queries with the ids
// behind their items. Main thread only, on the shared connection.
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "Money.h"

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
  TPicker() = default;
  bool Execute(const QString& AFilter, TProdutoHit& AHit);
  // The search over active products by description, code or barcode (at most 300 rows).
  void Search(const QString& AText);

  TUIDataTable* Table() const { return FTable; }
  TUIInput* SearchBox() const { return FSearch; }
  const std::vector<TProdutoHit>& Hits() const { return FHits; }
  // Chooses the selected shown row (the first shown when none is) and closes.
  void ChooseSelected();
  // Told the modal while it is shown (tests drive the picker from here).
  static std::function<void(TPicker*, TUIModal*)> OnShowing;

 private:
  TUIDataTable* FTable = nullptr;
  TUIInput* FSearch = nullptr;
  std::vector<TProdutoHit> FHits;
  int FChosen = -1;
  TUIModal* FModal = nullptr;
};

void FillSelect(TUISelect* ASelect, const QString& ASql, QList<int64_t>& AIds);
// The active records only, besides the one of id AKeep (what the record being
// edited already holds), which is marked "(inativo)" when it is no longer active.
// The condition names the relationship column; only "cliente" and "fornecedor" are accepted.
void FillSelectPessoas(TUISelect* ASelect, const QString& ACondition, QList<int64_t>& AIds, int64_t AKeep = 0);
void FillSelectUsuarios(TUISelect* ASelect, QList<int64_t>& AIds, int64_t AKeep = 0);
void FillSelectFormas(TUISelect* ASelect, QList<int64_t>& AIds, int64_t AKeep = 0);
int IndexOfId(const QList<int64_t>& AIds, int64_t AId);
int64_t IdAt(const QList<int64_t>& AIds, int AIndex);
