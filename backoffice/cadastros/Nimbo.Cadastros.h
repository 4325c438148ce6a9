#pragma once
// Puts the generated registration screens behind the page registry: catalogue
// entities open as registration screens, the catalogue is rebuilt with the
// company's modules, and the screen tests reach a screen's test save. Called
// once from the program's start-up (and from tests).
#include <QString>

#include "Nimbo.Crud.h"

void RegisterCadastroPages();

// The NF-e payment code (tPag) of a payment form's type: "01" cash, "03" and
// "04" cards, "17" Pix, "05" store credit, "99" the others.
QString TPagDoTipo(const QString& ATipo);

// The payment forms' screen: the code on the note follows the form's type
// until the user picks another one.
class TFormaPagamentoView : public TErpCrudView {
 public:
  using TErpCrudView::TErpCrudView;

 protected:
  void AfterOpen(int64_t AId) override;
  void FieldChanged(const QString& AFieldName) override;

 private:
  QString FTipo;  // the type the code last followed
};
