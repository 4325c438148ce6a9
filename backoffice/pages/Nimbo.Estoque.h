#pragma once
// Stock: the one routine through which the stock pages write a movement, and
// the read-only position and movement-log pages. Balances are kept by the
// database from the movement rows; nothing here touches a balance column.
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

#include "Exception.h"
#include "Nimbo.Gestao.Base.h"

LOJAFLUX_DECLARE_EXCEPTION(EEstoque, Exception);

// Inserts one estoque_mov row on the shared connection, inside whatever
// transaction the caller has open, with the product's cost read in the same
// statement and the session's user. A product id that does not exist inserts
// nothing. Database errors reach the caller. Raises EEstoque for a kind other
// than "E"/"S" or a quantity that is not a positive number.
void LancarMovimento(int64_t AProdutoId, std::optional<int64_t> AGradeId, const QString& ATipo,
                     const QString& AOrigem, double AQuantidade, const QString& AObservacao);

class TPosicaoPage : public TErpGridPage {
 public:
  explicit TPosicaoPage(QWidget* AOwner);

  TUISelect* Categoria() const { return FCategoria; }
  TUIToggle* SoBaixo() const { return FSoBaixo; }
  TUIStat* StatItens() const { return FStatItens; }
  TUIStat* StatValor() const { return FStatValor; }
  TUIStat* StatBaixo() const { return FStatBaixo; }
  TUIStat* StatZerado() const { return FStatZerado; }

 protected:
  void BuildSql(QString& ASql) override;
  QVariantList Params() override;
  void AfterLoad(TErpRows& ARows) override;

 private:
  TUISelect* FCategoria = nullptr;
  QList<int64_t> FCategoriaIds;
  TUIToggle* FSoBaixo = nullptr;
  TUIStat* FStatItens = nullptr;
  TUIStat* FStatValor = nullptr;
  TUIStat* FStatBaixo = nullptr;
  TUIStat* FStatZerado = nullptr;
};

class TMovPage : public TErpGridPage {
 public:
  explicit TMovPage(QWidget* AOwner);

  // Rows one load shows at most, newest first.
  static constexpr int Limite = 5000;

  TUIInput* De() const { return FDe; }
  TUIInput* Ate() const { return FAte; }
  TUISelect* Tipo() const { return FTipo; }

 protected:
  void BuildSql(QString& ASql) override;
  QVariantList Params() override;
  void AfterLoad(TErpRows& ARows) override;

 private:
  TUIInput* FDe = nullptr;
  TUIInput* FAte = nullptr;
  TUISelect* FTipo = nullptr;
};

// Registers "posicao-estoque", "movimentacoes", "inventario" and "perdas" with the page registry.
void RegisterEstoquePages();
