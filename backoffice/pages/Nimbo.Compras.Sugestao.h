#pragma once
// "sugestao-compra": which stock-controlled products to buy, from the sales
// of the last 30 days (point of sale and invoiced orders) and the days the
// stock has to cover; the ticked rows become purchase orders, one per main
// supplier. Main thread only, on the shared connection.
#include <QList>
#include <QString>
#include <cstdint>
#include <vector>

#include "Money.h"
#include "Nimbo.Ui.h"

class TUIDataTable;

struct TSugestao {
  int64_t ProdutoId = 0;
  int64_t FornecedorId = 0;  // the product's main supplier, 0 for none
  QString Codigo;
  QString Descricao;
  Money Sugerido;  // the quantity to buy
  Money Custo;     // the product's current cost
};

// The quantity to buy: max(sold × days / 30, 2 × minimum) − stock, worked
// out exactly; rounded half-even to one decimal for unit "KG", else up to a
// whole number. Zero or less means nothing to buy.
Money SugestaoQuantidade(Money AVendido30Dias, int ADias, Money AEstoqueMinimo, Money AEstoque, const QString& AUnidade);

class TErpSugestaoView : public TErpPage {
 public:
  explicit TErpSugestaoView(QWidget* AOwner);

  void ApplyTheme() override;
  void Activated() override;

  void Reload();
  void GerarPedidos();

  const std::vector<TSugestao>& Rows() const { return FRows; }
  TUIDataTable* Table() const { return FTable; }
  TUILabel* Info() const { return FInfo; }
  TUISelect* Fornecedor() const { return FFornecedor; }
  TUIInput* Dias() const { return FDias; }

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  void LayoutPage();

  std::vector<TSugestao> FRows;
  bool FNarrow = false;
  QWidget* FHeader = nullptr;
  TUILabel* FTitle = nullptr;
  TUILabel* FInfo = nullptr;
  TUISelect* FFornecedor = nullptr;
  TUIInput* FDias = nullptr;
  TUIButton* FBtnCalcular = nullptr;
  TUIButton* FBtnGerar = nullptr;
  TUIDataTable* FTable = nullptr;
};

// Registers "sugestao-compra".
void RegisterSugestaoPages();
