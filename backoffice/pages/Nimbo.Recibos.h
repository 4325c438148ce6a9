#pragma once
// The coupons the points of sale finished ("vendas-pdv"): a list of a period's
// finalised sales with a text search, and a detail pane with the chosen
// coupon's items, totals, payments and fiscal state, from which its DANFCE is
// opened or its missing NFC-e issued again. Reads the sale tables only; the
// fiscal work goes through the company's issuer. Main thread only.
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Nimbo.Ui.h"

class TErpListDetail;
class TUIDataTable;

class TErpVendasPdvView : public TErpPage {
 public:
  explicit TErpVendasPdvView(QWidget* AOwner);
  ~TErpVendasPdvView() override;

  void ApplyTheme() override;
  void Activated() override;
  void PrepareShot() override;

  void Reload();
  void FitDocumentColumn(bool ACnpj);
  void LoadDetail(int64_t AVendaId);
  // No coupon chosen: the detail pane goes and the list takes the width.
  void ClearDetail();
  void LayoutDetail();
  void AbrirDanfce();
  void EmitirNfce();

  // Opens a generated document with the desktop. Never called under the
  // screen test, the screenshot run or an offscreen display; tests replace it.
  static std::function<void(const QString& APath)> ShellOpen;

  QWidget* Header() const { return FHeader; }
  TUILabel* TitleLabel() const { return FTitle; }
  TUILabel* CountLabel() const { return FCount; }
  TUIInput* DeInput() const { return FDe; }
  TUIInput* AteInput() const { return FAte; }
  TUIInput* SearchInput() const { return FSearch; }
  TUIDataTable* Table() const { return FTable; }
  QWidget* Detail() const { return FDetail; }
  TUILabel* DetTitle() const { return FDetTitle; }
  TUILabel* DetSub() const { return FDetSub; }
  TUILabel* DetNota() const { return FDetNota; }
  TUIDataTable* DetItems() const { return FDetItems; }
  // The summary line's left text and value.
  QString PayLine(int AIndex, bool AValue) const;
  int PayCount() const { return FPayCount; }
  TUILabel* DetTotalValue() const { return FDetTotalValue; }
  TUIButton* BtnPdf() const { return FBtnPdf; }
  TUIButton* BtnEmitir() const { return FBtnEmitir; }
  const QList<int64_t>& RowIds() const;
  int64_t VendaId() const { return FVendaId; }
  int64_t DocId() const { return FDocId; }

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  void LayoutPage();
  void ClearPayRows();

  QWidget* FHeader = nullptr;
  TUILabel* FTitle = nullptr;
  TUILabel* FCount = nullptr;
  TUIInput* FDe = nullptr;
  TUIInput* FAte = nullptr;
  TUIInput* FSearch = nullptr;
  TUIDataTable* FTable = nullptr;
  QWidget* FDetail = nullptr;
  TUILabel* FDetTitle = nullptr;
  TUILabel* FDetSub = nullptr;
  TUIDataTable* FDetItems = nullptr;
  std::vector<TUILabel*> FPayRows;  // left label, value label, alternately; owned here
  int FPayCount = 0;
  TUILabel* FDetTotal = nullptr;
  TUILabel* FDetTotalValue = nullptr;
  TUILabel* FDetNota = nullptr;
  TUIButton* FBtnPdf = nullptr;
  TUIButton* FBtnEmitir = nullptr;
  std::unique_ptr<TErpListDetail> FLink;
  int64_t FVendaId = 0;
  int64_t FDocId = 0;
};

// Registers the page id "vendas-pdv".
void RegisterRecibosPages();
