#pragma once
// The fashion pages of the niche modules: the stock of each product's variants
// as a size × colour matrix ("grades"), consignments of pieces a customer takes
// home to try on ("condicionais"), and exchanges and returns that put pieces
// back into stock and issue a store-credit voucher ("trocas"). Main thread only.
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "Money.h"
#include "Nimbo.Nicho.Base.h"

class TErpListDetail;
class TUIToggle;

// ---- variant stock matrix ------------------------------------------------------------

class TGradesPage : public TNichoPage {
 public:
  explicit TGradesPage(QWidget* AOwner);
  ~TGradesPage() override;

  void ApplyTheme() override;
  void Activated() override;
  void PrepareShot() override;

  void CarregarLista();
  void MostrarMatriz(int64_t AProdutoId);
  // No product chosen: an empty matrix that says so.
  void LimparMatriz();

  TFlexTable* List() const { return FList; }
  const QList<int64_t>& ListIds() const;
  TFlexTable* Matrix() const { return FMatrix; }
  TUILabel* MatrixTitle() const { return FMatrixTitle; }
  TUILabel* MatrixInfo() const { return FMatrixInfo; }
  int64_t CurrentId() const { return FCurrentId; }

 private:
  void LayoutBody();

  TFlexTable* FList = nullptr;
  std::unique_ptr<TErpListDetail> FLink;
  TFlexTable* FMatrix = nullptr;
  TUILabel* FMatrixTitle = nullptr;
  TUILabel* FMatrixInfo = nullptr;
  QWidget* FRight = nullptr;  // the matrix side; hides the header-button offset of the base
  QWidget* FLeft = nullptr;
  int64_t FCurrentId = 0;
};

// ---- consignments ---------------------------------------------------------------------

struct TCondItem {
  int64_t Id = 0;
  int64_t ProdutoId = 0;
  int64_t GradeId = 0;
  QString Descricao;
  Money Quantidade;
  Money Preco;
  Money Devolvido;
};

class TCondicionaisPage : public TNichoPage {
 public:
  explicit TCondicionaisPage(QWidget* AOwner);

  bool HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift) override;
  void Activated() override;
  void PrepareShot() override;
  void BackToList() override;
  void ShowRecord(int64_t ARecordId) override;

  void CarregarLista();
  void AbrirCondicional(int64_t AId);
  void AdicionarPeca();
  void Totais();
  void SaidaClick();
  void FecharClick();
  void CancelarClick();
  void DevolverTudoClick();
  // The kept value: what the customer keeps, at the unit prices.
  Money ValorFica() const;

  TFlexTable* List() const { return FList; }
  const QList<int64_t>& ListIds() const { return FListIds; }
  QWidget* ListPanel() const { return FListPanel; }
  QWidget* EditPanel() const { return FEditPanel; }
  TUISelect* Cliente() const { return FCliente; }
  TUIInput* ClienteNome() const { return FClienteNome; }
  TUIInput* Prazo() const { return FPrazo; }
  TUIInput* Obs() const { return FObs; }
  TUIInput* Codigo() const { return FCodigo; }
  TUIInput* Qtd() const { return FQtd; }
  TFlexTable* Items() const { return FItems; }
  TUILabel* Total() const { return FTotal; }
  TUIButton* BtnNova() const { return FBtnNova; }
  TUIButton* BtnSaida() const { return FBtnSaida; }
  TUIButton* BtnFechar() const { return FBtnFechar; }
  TUIButton* BtnCancelar() const { return FBtnCancelar; }
  TUIButton* BtnDevolverTudo() const { return FBtnDevolverTudo; }
  const std::vector<TCondItem>& Rows() const { return FRows; }
  int64_t EditId() const { return FEditId; }
  const QString& EditStatusText() const { return FEditStatusText; }
  const QString& EditCaption() const { return FEditCaption; }

 private:
  void LayoutBody();
  void LayoutRows();
  void RetornarPecas();
  void SetReturned(int ARow, Money AValue);
  int TargetRow() const;
  bool Aberta() const { return FEditStatusText == QLatin1String("aberta"); }

  QWidget* FListPanel = nullptr;
  QWidget* FEditPanel = nullptr;
  TFlexTable* FList = nullptr;
  QList<int64_t> FListIds;
  TUIButton* FBtnNova = nullptr;
  TUISelect* FCliente = nullptr;
  TUIInput* FClienteNome = nullptr;
  TUIInput* FPrazo = nullptr;
  TUIInput* FObs = nullptr;
  TUIInput* FCodigo = nullptr;
  TUIInput* FQtd = nullptr;
  TUIButton* FBtnAdd = nullptr;
  TFlexTable* FItems = nullptr;
  TUILabel* FTotal = nullptr;
  TUIButton* FBtnSaida = nullptr;
  TUIButton* FBtnFechar = nullptr;
  TUIButton* FBtnCancelar = nullptr;
  TUIButton* FBtnDevolverTudo = nullptr;
  std::vector<TCondItem> FRows;
  int64_t FEditId = 0;
  QString FEditStatusText;
  QString FEditCaption;
  QWidget* FRow1 = nullptr;
  QWidget* FRow2 = nullptr;
  QWidget* FBottom = nullptr;
  QWidget* FItemsBox = nullptr;
};

// ---- exchanges and returns ------------------------------------------------------------

struct TTrocaItem {
  int64_t ItemId = 0;
  int64_t ProdutoId = 0;
  int64_t GradeId = 0;
  QString Descricao;
  Money Vendido;
  Money JaDevolvido;
  Money Preco;  // the unit price charged, as shown
  Money Devolver;
  Money Total;  // the item's total, which the credit of its last pieces completes
};

class TTrocasPage : public TNichoPage {
 public:
  explicit TTrocasPage(QWidget* AOwner);

  bool HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift) override;
  void PrepareShot() override;

  void BuscarVenda(bool ACupom, const QString& ANumero);
  void BuscarClick();
  void Refresh();
  void DevolverClick();
  // The credit of the quantities chosen now.
  Money Credito() const;

  TUISelect* Origem() const { return FOrigem; }
  TUIInput* Numero() const { return FNumero; }
  TUIButton* BtnBuscar() const { return FBtnBuscar; }
  TUILabel* Info() const { return FInfo; }
  TFlexTable* Items() const { return FItems; }
  TUIInput* Motivo() const { return FMotivo; }
  TUIToggle* GerarVale() const { return FGerarVale; }
  TUILabel* TotalLabel() const { return FTotal; }
  TUIButton* BtnDevolver() const { return FBtnDevolver; }
  const std::vector<TTrocaItem>& Rows() const { return FRows; }
  int64_t VendaId() const { return FVendaId; }
  int64_t ClienteId() const { return FClienteId; }
  // The path of the last voucher PDF made (tests).
  const QString& UltimoValePdf() const { return FUltimoValePdf; }

 private:
  void LayoutBody();
  void SetDevolver(int ARow, Money AValue);
  bool Cupom() const;

  TUISelect* FOrigem = nullptr;
  TUIInput* FNumero = nullptr;
  TUIButton* FBtnBuscar = nullptr;
  TUILabel* FInfo = nullptr;
  TFlexTable* FItems = nullptr;
  TUIInput* FMotivo = nullptr;
  TUIToggle* FGerarVale = nullptr;
  TUILabel* FTotal = nullptr;
  TUIButton* FBtnDevolver = nullptr;
  std::vector<TTrocaItem> FRows;
  int64_t FVendaId = 0;
  int64_t FClienteId = 0;
  bool FVendaCupom = true;
  QWidget* FTop = nullptr;
  QWidget* FBottom = nullptr;
  QWidget* FItemsBox = nullptr;
  QString FUltimoValePdf;
};

// The unit price a return credits, and the credit of returning AQtd more pieces
// of an item of ATotal for ASold pieces of which AAlready came back before:
// proportional to the item's total, so that all its pieces credit exactly it.
Money TrocaCredito(Money ATotal, Money ASold, Money AAlready, Money AQtd);

// Registers "grades", "condicionais" and "trocas" with the page registry.
void RegisterModaPages();
