#pragma once
// The documents the niche modules generate: the label sheets and the
// store-credit voucher (where documents go and how they open: the pages' base).
#include <QDate>
#include <QString>
#include <vector>

#include "Money.h"
#include "Nimbo.Gestao.Base.h"  // PastaDocumentos, AbrirDocumento

// ---- label sheets and the store-credit voucher ----------------------------------------

class TPdfDocument;

// The data of one label.
struct TEtiqueta {
  QString Descricao;
  QString Variacao;  // size and colour; may be empty
  QString Marca;     // may be empty
  QString Codigo;    // the product's internal code
  QString Ean;       // of the product or the variant; may be empty
  QString Unidade;   // "UN", "KG" …
  Money Preco;       // printed (the offer price during an offer)
  Money PrecoNormal; // printed after "de " during an offer
  bool EmOferta = false;
  Money PrecoAtacado;  // 0: none
  double QtdAtacado = 0;
  int Quantidade = 1;  // copies; fewer than one print once
};

// Where the labels of a sheet sit, in millimetres: clothing tags 4 × 10,
// shelf labels 3 × 8, both from (6, 8) over the A4 page.
struct TLayoutEtiquetas {
  int Colunas = 0;
  int Linhas = 0;
  double X0 = 6;
  double Y0 = 8;
  double Largura = 0;
  double Altura = 0;
};
TLayoutEtiquetas LayoutEtiquetas(bool ARoupa);

// An A4 sheet (or more) of labels, each printed Quantidade times, filling the
// cells row by row; saved under "documentos/etiquetas/"; returns its path.
QString GerarEtiquetas(const std::vector<TEtiqueta>& AEtiquetas, bool ARoupa);
// The 80 × 110 mm voucher, saved as "documentos/vales/<code>.pdf" (a voucher
// printed again replaces its file); returns its path.
QString GerarValeTrocaPdf(const QString& ACodigo, const QString& ACliente, Money AValor, const QDate& AValidade);

// AText shortened one character at a time, ending in "…", until it fits
// AMaxWidth in the document's current font; texts under 4 characters stay.
QString TruncarTexto(const TPdfDocument& ADoc, const QString& AText, double AMaxWidth);
