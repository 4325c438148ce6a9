#pragma once

#include <QChar>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

#include "DocumentNumbers.h"
#include "Money.h"

// Brazilian Portuguese presentation rules: money, quantities, dates, document
// masks, typed-number parsing and the CPF, CNPJ and EAN-13 check digits.
// Pure functions; they never follow the machine's current locale.

struct TFormatSettings {
  QChar DecimalSeparator = u',';
  QChar ThousandSeparator = u'.';
  QChar DateSeparator = u'/';
  QChar TimeSeparator = u':';
  QString ShortDateFormat = QStringLiteral("dd/mm/yyyy");
  QString CurrencyString = QStringLiteral("R$");
  // Month and day names and the like come from here.
  QLocale Locale = QLocale(QLocale::Portuguese, QLocale::Brazil);
};

// A copy of the pt-BR settings, made once.
TFormatSettings PtBrFormat();
// Makes the pt-BR settings the process-wide ones (QLocale's default), so that
// the platform's own number and date conversions use comma decimals and
// day-first dates. Called from each program's start-up.
void InstallPtBrFormat();

// "R$ 1.234,50"; negatives as "-R$ 10,00". Cents rounded half away from zero.
QString FormatMoney(Money value);
// "#,##0." followed by `decimals` zeros, rounded half away from zero.
QString FormatDecimals(Money value, int decimals);
QString FormatDecimals(double value, int decimals);
// "#,##0.000" when the value has a fractional part, otherwise "#,##0".
QString FormatQty(Money value);
QString FormatQty(double value);
// "dd/mm/yyyy" and "dd/mm/yyyy hh:nn"; empty for a null or invalid date.
QString FormatDateBr(const QDate& date);
QString FormatDateBr(const QDateTime& dateTime);
QString FormatDateTimeBr(const QDateTime& dateTime);

// A money or decimal value as users type it ("R$ 1.234,56", "15%", "12.5");
// `def` when nothing usable is left, a letter remains besides "R$", or the text
// does not read as a number.
Money ParseMoney(const QString& text, Money def);
// A whole number as typed: digits with an optional sign, thousands grouped by
// points or not; anything else (letters, "1e2", "1-2", "2.5") is no integer.
std::optional<qlonglong> ParseIntegerText(const QString& AText);

// 999.999.999-99 / 99.999.999/9999-99; any other digit count gives the input as it is.
QString FormatCpfCnpj(const QString& text);
// (99) 9999-9999 / (99) 99999-9999; otherwise the input as it is.
QString FormatPhone(const QString& text);
// 99999-999; otherwise the input as it is.
QString FormatCep(const QString& text);

// Exactly 13 ASCII digits with the right GS1 check digit; nothing is stripped.
bool Ean13Ok(const QString& text);
// The GS1 check digit of exactly 12 ASCII digits (weights 1, 3, 1, 3 ... from the left); -1 otherwise.
int Ean13CheckDigit(const QString& first12);
