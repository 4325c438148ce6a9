#pragma once

#include <QString>

// Brazilian document numbers: digit extraction and the CPF and CNPJ check
// digits, shared by the business formats and the input validation rules.

// The ASCII decimal digits of the text, in order.
QString OnlyDigits(const QString& text);
// Modulo-11 check digit: weights start at `firstWeight`, fall by one and wrap
// to `wrapWeight` below 2; 11 - (sum mod 11), or 0 when that is 10 or 11.
int Mod11CheckDigit(const QString& digits, int firstWeight, int wrapWeight);
// True when every character equals the first (also for the empty text).
bool AllSameChar(const QString& text);
// Any punctuation is ignored; 11 (CPF) or 14 (CNPJ) digits with both check
// digits right, not all the same digit.
bool CpfOk(const QString& text);
bool CnpjOk(const QString& text);
