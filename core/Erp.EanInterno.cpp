/*
 * Builds internal EAN-13 codes; the range check in EanInterno ensures CompletarEan13 gets exactly
 * twelve digits.
 */
#include "Erp.EanInterno.h"

#include "Erp.Format.h"
#include "Exception.h"

QString CompletarEan13(const QString& doze) {
  if (doze.size() != 12) throw EConvertError(QStringLiteral("Código \"%1\" não tem 12 dígitos.").arg(doze));
  const int digit = Ean13CheckDigit(doze);
  // A negative result means a character was not usable as a digit.
  if (digit < 0) throw EConvertError(QStringLiteral("Código \"%1\" não tem 12 dígitos.").arg(doze));
  return doze + QChar(u'0' + digit);
}

QString EanInterno(qint64 n) {
  if (n < 0 || n > Q_INT64_C(9999999999))
    throw EConvertError(QStringLiteral("Número %1 não cabe num EAN interno (até 10 dígitos).").arg(n));
  // Product 1 gives n = 10000, padded to 290000010000, and check digit 8 makes 2900000100008.
  return CompletarEan13(QStringLiteral("29") + QStringLiteral("%1").arg(n, 10, 10, QLatin1Char('0')));
}
