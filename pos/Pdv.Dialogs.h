#pragma once
// The point of sale's dialogs: prompt, confirmation, manager authorisation,
// login, product search, payment, cash movement, register closing and receipt.
#include <QPointer>
#include <cstdint>
#include <vector>

#include "Pdv.Sale.h"
#include "Pdv.Ui.h"

class TUIDataTable;
class TUIQRCode;

// The window that owns the dialogs (the main window), set by it.
extern QPointer<QWidget> PdvOwnerForm;
// The manager who gave the last authorisation; 0 when none.
extern int64_t PdvSupervisorId;

using TPdvValidate = std::function<QString(const QString& AText)>;

class TPdvAskDialog : public TPdvDialog {
 public:
  using TPdvDialog::TPdvDialog;
  TUIInput* Input() const { return FInput; }
  TUIInput* FInput = nullptr;
  TPdvValidate FValidate;
  void Confirm() override;
};

// One value; `AValue` takes the text as typed when confirmed.
bool PdvAsk(const QString& ATitle, const QString& ASubtitle, const QString& ALabel, TUITextMaskKind AMask,
            QString& AValue, const TPdvValidate& AValidate = nullptr);
bool PdvConfirm(const QString& ATitle, const QString& ASubtitle);
// A message the operator acknowledges with Enter (or Esc).
void PdvMessage(const QString& ATitle, const QString& AText);
// A manager's authorisation: at once for a manager operator, else a login dialog.
bool PdvSupervisor(const QString& AReason);

class TPdvSupervisorDialog : public TPdvDialog {
 public:
  using TPdvDialog::TPdvDialog;
  TUIInput* FUser = nullptr;
  TUIInput* FPass = nullptr;
  void Confirm() override;
};

class TPdvLoginDialog : public TPdvDialog {
 public:
  TPdvLoginDialog(QWidget* AOwner, const QString& ALoja, const QString& ALogin);
  TUIInput* UserInput() const { return FUser; }
  TUIInput* PassInput() const { return FPass; }
  void Confirm() override;

 private:
  void PaintBody(QPainter& p, const QRectF& R);
  TUIInput* FUser = nullptr;
  TUIInput* FPass = nullptr;
  QString FLoja;
};

class TPdvSearchDialog : public TPdvDialog {
 public:
  TPdvSearchDialog(QWidget* AOwner, TPdvSale* ASale, bool APriceOnly, const QString& AStart);
  void Refresh();
  void SelectRow(int ARow);
  bool Selected(TPdvProduto& AProduto) const;
  int Sel() const { return FSel; }
  const std::vector<TPdvProduto>& Rows() const { return FRows; }
  TUIInput* Input() const { return FInput; }
  TUIDataTable* Table() const { return FTable; }
  void HandleKey(int& AKey, Qt::KeyboardModifiers AShift) override;
  void Confirm() override;

 private:
  void PaintBody(QPainter& p, const QRectF& R);
  TPdvSale* FSale;
  TUIInput* FInput = nullptr;
  TUIDataTable* FTable = nullptr;
  std::vector<TPdvProduto> FRows;
  int FSel = -1;
  bool FPriceOnly;
};

class TPdvPaymentDialog : public TPdvDialog {
 public:
  TPdvPaymentDialog(QWidget* AOwner, TPdvSale* ASale);
  const std::vector<TPdvPagamento>& Pagamentos() const { return FPagamentos; }
  const std::vector<TPdvForma>& Formas() const { return FFormas; }
  int Current() const { return FCurrent; }
  TUIInput* Input() const { return FInput; }
  Money Pago() const;
  Money Restante() const;
  Money Troco() const;
  void ChooseForma(int AIndex);
  void ShowValueFor(int AIndex);
  void AddPagamento(int AIndex, Money AValor);
  void ConfirmValue();
  void CancelValue();
  void HandleKey(int& AKey, Qt::KeyboardModifiers AShift) override;
  void Confirm() override;
  // The total panel stays in view under the instalment, voucher and manager prompts.
  QRect KeepVisible() const override;
  QRectF TotalPanel() const;
  // A payment's line in the list: its form, its instalments as they are
  // written, its voucher code.
  static QString PagamentoTexto(const TPdvPagamento& APagamento);

 private:
  void EnterValue(int AIndex, Money AProposed);
  // The width of the payment-form cards; the totals panel and the value field take the rest.
  qreal CardWidth() const;
  void PaintBody(QPainter& p, const QRectF& R);
  TPdvSale* FSale;
  std::vector<TPdvForma> FFormas;
  std::vector<TPdvPagamento> FPagamentos;
  int FCurrent = -1;
  int FParcelas = 1;
  QString FValeCodigo;
  TUIInput* FInput = nullptr;
};

class TPdvCashMoveDialog : public TPdvDialog {
 public:
  explicit TPdvCashMoveDialog(QWidget* AOwner);
  QString Tipo() const;
  Money Valor() const;
  QString Motivo() const;
  bool Suprimento() const { return FSuprimento; }
  TUIInput* ValorInput() const { return FValor; }
  TUIInput* MotivoInput() const { return FMotivo; }
  void HandleKey(int& AKey, Qt::KeyboardModifiers AShift) override;
  void Confirm() override;

 private:
  void PaintBody(QPainter& p, const QRectF& R);
  bool FSuprimento = false;
  int FKindTop = 0;
  TUIInput* FValor = nullptr;
  TUIInput* FMotivo = nullptr;
};

class TPdvClosingDialog : public TPdvDialog {
 public:
  TPdvClosingDialog(QWidget* AOwner, TPdvSale* ASale);
  const std::vector<TUIInput*>& Inputs() const { return FInputs; }
  std::vector<TPdvFechamentoLinha> Contado() const;
  Money Informado() const;
  int Vendas() const { return FVendas; }

 private:
  void PaintBody(QPainter& p, const QRectF& R);
  std::vector<TPdvFechamentoLinha> FLinhas;
  std::vector<TUIInput*> FInputs;
  int FVendas = 0;
};

class TPdvReceiptDialog : public TPdvDialog {
 public:
  TPdvReceiptDialog(QWidget* AOwner, const TPdvReceipt& AReceipt);
  void Print();
  const QString& PrintMsg() const { return FPrintMsg; }
  const TPdvReceipt& Receipt() const { return FReceipt; }
  TUIQRCode* Qr() const { return FQr; }
  float PaperHeight() const { return FPaperHeight; }
  void HandleKey(int& AKey, Qt::KeyboardModifiers AShift) override;

 private:
  void PaintBody(QPainter& p, const QRectF& R);
  TPdvReceipt FReceipt;
  TUIQRCode* FQr = nullptr;
  float FPaperHeight = 0;
  QString FPrintMsg;
};

// Receipt printing as the receipt dialog and the main window reach it: the
// printer layer's entry when it is linked in.
QString PdvPrintReceipt(const TPdvReceipt& AReceipt);
bool PdvAutoPrint();
