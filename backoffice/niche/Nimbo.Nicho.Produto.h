#pragma once
// The product registration screen of the back office: the generic form plus a
// size × colour variant grid, internal EAN-13 codes, sale price and margin from
// the cost, a stricter barcode check and the tax rule the NCM falls under.
// Main thread only.
#include <QList>
#include <QString>
#include <cstdint>
#include <vector>

#include "Nimbo.Crud.h"

class TFlexTable;

// One variant of the open product, kept in memory until the form is saved.
struct TGradeRow {
  int64_t Id = 0;  // 0 until saved
  QString Tamanho;
  QString Cor;
  QString Ean;
  QString Preco;  // empty: the product's price
  double Estoque = 0;
};

class TErpProdutoView : public TErpCrudView {
 public:
  TErpProdutoView(QWidget* AOwner, TErpEntity* AEntity);
  ~TErpProdutoView() override;

  void PrepareShot() override;
  void ApplyTheme() override;

  // The company has "grade", the entity the field, and the product has it on.
  bool TemGrade() const;
  void GerarVariacoes();
  void GerarEanInterno();
  void RemoverVariacao(int ARow);
  void MostrarRegraFiscal();

  QWidget* GradeBox() const { return FGradeBox; }
  TFlexTable* Grade() const { return FGrade; }
  TUIInput* Sizes() const { return FSizes; }
  TUIInput* Colors() const { return FColors; }
  TUIButton* EanButton() const { return FBtnEan; }
  TUIButton* GerarButton() const { return FBtnGerar; }
  TUIButton* PresetButton(int AIndex) const;
  TUILabel* RegraLabel() const { return FRegra; }
  const std::vector<TGradeRow>& Rows() const { return FRows; }
  const QList<int64_t>& Removed() const { return FRemoved; }

 protected:
  void AddListColumns(TUIDataTable* ATable) override;
  void LayoutExtras(QWidget* AParent, int& ATop, int AWidth) override;
  void AfterOpen(int64_t AId) override;
  void SaveDetails(int64_t AId) override;
  void Validate(QStringList& AMessages) override;
  void FieldChanged(const QString& AFieldName) override;

 private:
  void MontarGrade(QWidget* AParent);
  void PreencherGrade();
  QString FieldText(const QString& AFieldName) const;
  // The margin field from the price and the cost: the margin the price gives.
  void MargemDoPreco();
  // The product id new internal codes are made from: the record's, or the next one.
  int64_t ProdutoIdParaEan();

  bool FUpdating = false;
  TUIButton* FBtnEan = nullptr;
  TUILabel* FRegra = nullptr;
  QWidget* FGradeBox = nullptr;
  TUILabel* FGradeTitle = nullptr;
  TUILabel* FGradeHint = nullptr;
  TUIInput* FSizes = nullptr;
  TUIInput* FColors = nullptr;
  TUIButton* FBtnLetras = nullptr;
  TUIButton* FBtnNumeros = nullptr;
  TUIButton* FBtnCalcados = nullptr;
  TUIButton* FBtnGerar = nullptr;
  TFlexTable* FGrade = nullptr;
  std::vector<TGradeRow> FRows;
  QList<int64_t> FRemoved;
  // The id a new product's internal codes were predicted from (0: none).
  int64_t FPredictedId = 0;
};

// Under the NCM of a product without one, and its hint in the list.
extern const QString kProdutoSemNcm;

// Registers "produtos" with the page registry: the registration screen above.
void RegisterProdutoPages();
