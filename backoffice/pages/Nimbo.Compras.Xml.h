#pragma once
// A supplier's NF-e XML file turned into an open purchase order: the supplier
// found or registered, each item matched to a product (by EAN, then by the
// supplier's code), unmatched items linked by the user or registered as new
// products, and the order created with the note's access key, so a note is
// imported once. The file comes from outside: it is read without DTD,
// entities or network, with a size cap, and refused whole when it is not a
// note this import can use.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "Exception.h"
#include "Money.h"

class TUIDataTable;
class TUIModal;

// A file that cannot be imported; the message says why (without the prefix
// the import shows before it).
LOJAFLUX_DECLARE_EXCEPTION(ENotaXml, Exception);
// A well-formed file that holds no note.
LOJAFLUX_DECLARE_EXCEPTION(ENotaXmlVazia, ENotaXml);

struct TXmlItem {
  QString Codigo;     // the supplier's code (cProd)
  QString Ean;        // cEAN when all digits, else empty
  QString Descricao;  // xProd
  QString Unidade;    // uCom
  QString Ncm;
  Money Quantidade;   // qCom
  Money Custo;        // vUnCom, four decimals
  int64_t ProdutoId = 0;
  int64_t GradeId = 0;
  QString Vinculo;  // what the item is linked to, as the link dialog shows it
};

struct TXmlEmitente {
  QString Documento;  // CNPJ or CPF digits
  QString Nome, Fantasia, Ie;
  QString Logradouro, Numero, Bairro, Cidade, Uf;
  QString Cep;  // eight digits, empty when the note has none
  int CodMunicipio = 0;
};

// What the import reads of the first note of a file.
struct TXmlNota {
  QString Chave;  // the 44 digits of infNFe/@Id
  int Numero = 0;
  TXmlEmitente Emitente;
  std::vector<TXmlItem> Itens;
  int Parcelas = 1;  // dup entries of cobr, at least 1
  QString Destinatario;  // digits of dest's CNPJ or CPF; empty when the note has none
};

// Largest file the import reads.
constexpr qsizetype kNotaXmlMaxBytes = 4 * 1024 * 1024;
// The most items (det) an NF-e may have.
constexpr int kNotaXmlMaxItens = 990;

// Reads the note; raises ENotaXmlVazia when the document has no NFe element
// and ENotaXml for anything else it cannot use (malformed, too large, a
// DOCTYPE, another namespace, a member the import needs missing or invalid,
// more than kNotaXmlMaxItens items, a text longer than the layout allows).
TXmlNota LerNotaXml(const QByteArray& AXml);

// Imports the file (chosen in an open-file dialog when APath is empty, with
// the link dialog for unmatched items; read directly otherwise, unmatched
// items becoming new products). Returns the new order's id, the id of the
// order that already holds this note, or 0 when nothing was imported.
int64_t ImportarXml(const QString& APath);

int64_t GarantirFornecedor(const TXmlEmitente& AEmitente);
void CasarItemXml(TXmlItem& AItem, int64_t AFornecedorId);
int64_t CriarProdutoXml(const TXmlItem& AItem, int64_t AFornecedorId);

// The open-file dialog of the import; empty when cancelled. Replaceable, so
// tests never block on a native dialog.
extern std::function<QString()> ChooseXmlFile;

// The modal that links the items without a product to existing products.
class TVinculoDialog {
 public:
  // True when no item lacks a product (nothing shown) or when "Importar" was
  // pressed (the items then carry the links chosen); false otherwise, the
  // items unchanged.
  bool Execute(std::vector<TXmlItem>& AItems);
  // Double-click on a row: the product picker, filtered by the note's text.
  void Vincular(int ADataRow);

  TUIDataTable* Table() const { return FTable; }
  const std::vector<TXmlItem>& Items() const { return FItems; }
  // Told the modal while it is shown (tests drive the dialog from here).
  static std::function<void(TVinculoDialog*, TUIModal*)> OnShowing;

 private:
  void Refill();

  std::vector<TXmlItem> FItems;
  std::vector<int> FPending;
  TUIDataTable* FTable = nullptr;
  bool FOk = false;
};
