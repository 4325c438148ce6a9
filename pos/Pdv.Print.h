#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "EscPos.h"
#include "Pdv.Sale.h"

// Receipts of the point of sale on the register's thermal printer: the DANFE
// of an authorised NFC-e, otherwise a receipt without fiscal value.

// The section "impressora" of the station file.
struct TPdvPrinterConfig {
  QString Modelo = QStringLiteral("EscPosEpson");
  QString Porta;
  int Colunas = 48;
  bool Automatica = false;

  static TPdvPrinterConfig Load();  // from TErpConfig::FileName()
  static TPdvPrinterConfig Load(const QString& fileName);
  bool Configurada() const { return !Porta.trimmed().isEmpty(); }
};

// An empty text when printed, otherwise the text to show. Only a failure to
// read the NFC-e's XML from the database raises.
QString PrintReceipt(const TPdvReceipt& receipt);
QString PrintReceiptWith(const TPdvReceipt& receipt, const TPdvPrinterConfig& config);

// What a payment is paid in, for the lines under it on a receipt, each a
// left and a right text: a card's instalments ("    3x de", "50,00"; a last
// one that differs on a line of its own) or one line per instalment of store
// credit ("    1/3 vence 15/03/2027", its value); none for a payment at once.
// Free text, not escaped.
std::vector<std::pair<QString, QString>> ReceiptInstalments(const TPdvPagamento& pagamento);

// The receipt without fiscal value as tagged text, lines ended by CR LF.
QString BuildCupom(const TPdvReceipt& receipt, int colunas);
// left, spaces and right filling `colunas` characters; the left text is cut
// so that one space stays before the right one.
QString PadLine(const QString& left, const QString& right, int colunas);
// Every "<" becomes "(", so that free text never forms a printer tag.
QString EscapeTags(const QString& text);
QByteArray ToCp850(const QString& text);

// A printer set up from the settings; every model prints with the Epson
// ESC/POS commands.
std::unique_ptr<EscPosPrinter> NewPosPrinter(const TPdvPrinterConfig& config);
// Lays out and sends the DANFE NFC-e of the document's XML; raises on an
// unreadable XML or a printer failure.
// `extra`, tagged text, goes after the contributor's messages, before the cut.
void PrintDanfeNfce(EscPosPrinter& printer, const QByteArray& xml, const QString& extra = {});
