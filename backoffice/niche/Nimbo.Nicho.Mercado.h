#pragma once
// The market niche: shelf and clothing label sheets of chosen products or of a
// received purchase order, and the item file of a label-printing scale (Toledo
// MGV "ITENSMGV.TXT" or Filizola "CADTXT.TXT") with the barcode layout the
// point of sale reads from the scale's labels. Main thread only.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "Money.h"

// ---- scale item files ------------------------------------------------------------

// n in decimal with leading zeros to AWidth digits; a negative n gives zeros
// and one too wide gives AWidth nines.
QString NumeroFixo(int64_t ANumero, int AWidth);
// The 48 accented Latin letters to their base letter, in the same case.
QString RemoverAcentos(const QString& AText);
// RemoverAcentos, a-z in upper case, padded with blanks or cut to AWidth.
// Control characters become blanks (a line break would split the record) and
// characters outside the basic plane "?", so every character is one byte in
// the file.
QString TextoFixo(const QString& AText, int AWidth);
// The price in cents, halves to the even cent.
int64_t PrecoCentavos(Money APreco);

struct TBalancaItem {
  int64_t Plu = 0;
  QString Descricao;
  bool Pesavel = false;
  Money Preco;
  int64_t ValidadeDias = 0;
};

// One record of each format, without its line end: 114 and 39 characters.
QString LinhaToledoMgv(const TBalancaItem& AItem, const QString& ADepartamento);
QString LinhaFilizola(const TBalancaItem& AItem);

// The largest price in cents each format's price field holds.
constexpr int64_t MaxCentavosToledo = 999999;
constexpr int64_t MaxCentavosFilizola = 9999999;
// The label's barcode (2 PLU X VVVVVV D) carries four PLU digits.
constexpr int64_t MaxPluEtiqueta = 9999;

// Why an item cannot go to the scale file faithfully (a PLU the label cannot
// carry, a price its field cannot hold); empty when it can.
QString MotivoForaDoArquivo(const TBalancaItem& AItem, bool AFilizola);

// The file's lines of the items, in their order, in the Filizola format or
// the Toledo one with the department text; an item that cannot go to the file
// is left out and named in AForaDoArquivo ("description (PLU n): reason").
QStringList LinhasBalanca(const std::vector<TBalancaItem>& AItens, bool AFilizola, const QString& ADepartamento,
                          QStringList& AForaDoArquivo);
// Active products with a scale code and a current price, by scale code.
std::vector<TBalancaItem> LerItensBalanca();
// The file's bytes: every line and CR LF, in Windows-1252, no byte-order mark.
QByteArray ArquivoBalanca(const QStringList& ALinhas);
// Creates the folder with its missing parents and replaces the file in it
// whole (a scale program reading it meanwhile sees the old file or the new
// one, never half of one). Returns the file's path. Raises on failure.
QString GravarArquivoBalanca(const QString& APasta, const QString& ANome, const QStringList& ALinhas);
// Upserts the parameter "balanca_formato" ('preco' or 'peso').
void GravarBalancaFormato(const QString& AFormato);
