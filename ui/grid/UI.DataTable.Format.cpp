// Cell formatting: numbers read and written with separators, column types
// and their settings, conditional rules, colour scales, data bars, badge
// maps, row tints and header bands.
#include <QLocale>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "UI.Contrast.h"
#include "UI.DataTable.h"

namespace {

// Reads numbers typed with locale separators, writes numbers through a picture such as '#,##0.00',
// and turns cell text plus column settings into what a cell shows. Parsing uses the process locale
// from UIProcessFormatSettings, while output uses the column's own settings when it has them.
// Conditional rules and badge maps are tried in the order they were added and the first match
// wins, so the adding order is a priority. A colour of 0 means "not set" for styles and row tints.
// The setters change a column or a list and then call update(); an unknown column ID changes
// nothing.
bool IsBlank(QChar C) { return C == u' ' || C == u'\t' || C == QChar(0x00A0); }

// A separator goes in wherever the number of digits still to come is a multiple of three:
// '1234567' gets one before index 1 (six left) and index 4 (three left). The i > 0 test keeps
// '123' from starting with one. The input must be bare digits, without sign or decimals.
QString GroupThousands(const QString& ADigits, QChar ASep) {
  QString out;
  out.reserve(ADigits.size() + ADigits.size() / 3);
  const qsizetype n = ADigits.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out.append(ASep);
    out.append(ADigits.at(i));
  }
  return out;
}

}  // namespace

// ---- numbers ------------------------------------------------------------------------------

bool UITryStrToFloat(QStringView AText, double& AValue, QChar ADecimal, QChar AThousand) {
  // Blanks are dropped at the two ends only; a space inside the number passes just where it is the
  // thousands separator. AValue is written on success alone, so the caller's value survives a
  // failed read.
  qsizetype b = 0, e = AText.size();
  while (b < e && IsBlank(AText.at(b))) ++b;
  while (e > b && IsBlank(AText.at(e - 1))) --e;
  if (b == e) return false;
  // The limits on o keep all writes inside this buffer: the integer part stops at 100, the
  // fraction at 110, the exponent at 126. Digits past a limit stay unread, so the i != e test
  // refuses the text instead of cutting the number short.
  char buf[128];
  int o = 0;
  qsizetype i = b;
  if (AText.at(i) == u'-' || AText.at(i) == u'+') {
    // A leading plus is skipped rather than copied, because std::from_chars takes a minus sign but
    // no plus.
    if (AText.at(i) == u'-') buf[o++] = '-';
    ++i;
  }
  // Integer digits, with thousands separators only in whole groups of three.
  const bool grouping = AThousand != ADecimal && !AThousand.isNull();
  int digits = 0, groupLen = 0;
  bool grouped = false;
  while (i < e && o < 100) {
    const QChar c = AText.at(i);
    if (c >= u'0' && c <= u'9') {
      buf[o++] = char(c.unicode());
      ++digits;
      ++groupLen;
      ++i;
    } else if (grouping && c == AThousand) {
      // The first group may hold one to three digits, later ones exactly three. With ',' as
      // separator '1,234' passes, '1234,567' fails here on its group of four, and '12,34' fails
      // after the loop on its last group of two.
      if (digits == 0 || (grouped ? groupLen != 3 : groupLen > 3)) return false;
      grouped = true;
      groupLen = 0;
      ++i;
    } else {
      break;
    }
  }
  if (grouped && groupLen != 3) return false;
  if (i < e && AText.at(i) == ADecimal) {
    // std::from_chars expects a point whatever the locale, so the separator is translated here.
    buf[o++] = '.';
    ++i;
    while (i < e && o < 110 && AText.at(i) >= u'0' && AText.at(i) <= u'9') {
      buf[o++] = char(AText.at(i).unicode());
      ++digits;
      ++i;
    }
  }
  // With '.' as decimal separator both '.5' and '5.' have one digit and go on; a lone sign or
  // point stops here.
  if (digits == 0) return false;
  if (i < e && (AText.at(i) == u'e' || AText.at(i) == u'E')) {
    buf[o++] = 'e';
    ++i;
    if (i < e && (AText.at(i) == u'-' || AText.at(i) == u'+')) buf[o++] = char(AText.at(i++).unicode());
    int expDigits = 0;
    while (i < e && o < 126 && AText.at(i) >= u'0' && AText.at(i) <= u'9') {
      buf[o++] = char(AText.at(i++).unicode());
      ++expDigits;
    }
    if (expDigits == 0) return false;
  }
  if (i != e) return false;
  double v = 0;
  const auto r = std::from_chars(buf, buf + o, v);
  // Text of valid form can still overflow a double, as '1e999' does, and is refused too.
  if (r.ec != std::errc() || r.ptr != buf + o || !std::isfinite(v)) return false;
  AValue = v;
  return true;
}

TUIFormatSettings UIProcessFormatSettings() {
  const QLocale loc;
  TUIFormatSettings fs;
  const QString dp = loc.decimalPoint(), gs = loc.groupSeparator();
  // Just the first character of each separator is used. An empty group separator becomes a null
  // QChar, which turns grouping off both in reading and in writing.
  fs.DecimalSeparator = dp.isEmpty() ? QLatin1Char('.') : dp.at(0);
  fs.ThousandSeparator = gs.isEmpty() ? QChar() : gs.at(0);
  fs.CurrencyString = loc.currencySymbol();
  return fs;
}

bool UITryStrToFloat(QStringView AText, double& AValue) {
  const TUIFormatSettings fs = UIProcessFormatSettings();
  return UITryStrToFloat(AText, AValue, fs.DecimalSeparator, fs.ThousandSeparator);
}

double UIStrToFloatDef(QStringView AText, double ADefault) {
  double v = 0;
  return UITryStrToFloat(AText, v) ? v : ADefault;
}

QString UIFormatFloat(const QString& APicture, double AValue, const TUIFormatSettings& ASettings) {
  if (!std::isfinite(AValue)) return std::isnan(AValue) ? QStringLiteral("NAN") : QStringLiteral("INF");
  // The picture: integer part of '#', '0' and ',' (grouping), then '.' and a
  // decimal part of '0' (always shown) followed by '#' (shown when not zero).
  const qsizetype dot = APicture.indexOf(QLatin1Char('.'));
  const QString intPic = dot < 0 ? APicture : APicture.left(dot);
  const QString fracPic = dot < 0 ? QString() : APicture.mid(dot + 1);
  const bool group = intPic.contains(QLatin1Char(','));
  const int minInt = int(intPic.count(QLatin1Char('0')));
  const int minFrac = int(fracPic.count(QLatin1Char('0')));
  const int maxFrac = minFrac + int(fracPic.count(QLatin1Char('#')));

  // Fifteen significant digits, then rounded half away from zero at the last shown decimal.
  char buf[64];
  // Rounding works on this decimal text, not on the binary value. With '0.00', 1.005 prints here
  // as 1.00500000000000 and ends as 1.01, although the stored double lies slightly below 1.005.
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(AValue));
  QString digits;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits.append(QLatin1Char(*p));
  const int exp10 = *p == 'e' ? std::atoi(p + 1) : 0;
  int pointPos = exp10 + 1;  // digits before the decimal point
  // For values below 0.1 the point falls left of the first digit, so zeros are put in front:
  // 0.00123 has exponent -3 and pointPos -2, and becomes '00123...' with the point at 0.
  if (pointPos < 0) {
    digits = QString(-pointPos, QLatin1Char('0')) + digits;
    pointPos = 0;
  }
  int keep = pointPos + maxFrac;
  if (keep < digits.size()) {
    const bool up = digits.at(keep) >= QLatin1Char('5');
    digits.truncate(keep);
    if (up) {
      // Carries the rounding leftwards. 9.995 with '0.00' keeps '999', which rolls over to '000'
      // and runs k below 0, so a 1 goes in front and the point shifts: 10.00. The same path turns
      // 0.5 with picture '0' into 1, starting from no kept digits at all.
      int k = keep - 1;
      for (; k >= 0; --k) {
        if (digits.at(k) == QLatin1Char('9')) {
          digits[k] = QLatin1Char('0');
        } else {
          digits[k] = QChar(digits.at(k).unicode() + 1);
          break;
        }
      }
      if (k < 0) {
        digits.prepend(QLatin1Char('1'));
        ++pointPos;
        ++keep;
      }
    }
  }
  while (digits.size() < keep) digits.append(QLatin1Char('0'));
  QString intDigits = digits.left(pointPos);
  QString fracDigits = digits.mid(pointPos, maxFrac);
  while (fracDigits.size() > minFrac && fracDigits.endsWith(QLatin1Char('0'))) fracDigits.chop(1);
  while (intDigits.size() > 1 && intDigits.startsWith(QLatin1Char('0'))) intDigits.remove(0, 1);
  // A '#' picture hides a zero integer part, so '#.##' shows 0.5 as '.5'. If that leaves nothing
  // at all, as for 0, the last step puts a '0' back.
  if (intDigits == QLatin1String("0") && minInt == 0) intDigits.clear();
  while (intDigits.size() < minInt) intDigits.prepend(QLatin1Char('0'));
  // The sign depends on the digits shown, not on the value: -0.001 with '0.00' reads 0.00, without
  // a minus.
  bool zero = true;
  for (const QChar c : intDigits + fracDigits) zero = zero && c == QLatin1Char('0');
  QString out;
  if (AValue < 0 && !zero) out.append(QLatin1Char('-'));
  out.append(group && !ASettings.ThousandSeparator.isNull() ? GroupThousands(intDigits, ASettings.ThousandSeparator)
                                                            : intDigits);
  if (!fracDigits.isEmpty()) {
    out.append(ASettings.DecimalSeparator);
    out.append(fracDigits);
  }
  if (out.isEmpty() || out == QLatin1String("-")) out = QStringLiteral("0");
  return out;
}

// ---- shared formatting routines ---------------------------------------------------------------

TUIFormatSettings TUIDataTable::ColumnFormatSettings(const TUIColumnDef& AColumn) {
  return AColumn.HasNumberFormat ? AColumn.NumberFormat : UIFormatSettings();
}

QString TUIDataTable::FormatColumnFloat(const TUIColumnDef& AColumn, const QString& AFormat, double AValue) {
  return UIFormatFloat(AFormat, AValue, ColumnFormatSettings(AColumn));
}

// AFraction is a share of one. With no decimals 0.125 becomes 12%, since the exact half goes to
// the even number; with one decimal it is 12.5%. The whole-number path writes plain digits without
// separators, so 12.5 gives 1250%.
QString TUIDataTable::PercentText(const TUIColumnDef& AColumn, double AFraction) {
  if (AColumn.Decimals <= 0) {
    const double v = std::nearbyint(AFraction * 100);  // halves to even
    return QString::number(qint64(v)) + QLatin1Char('%');
  }
  return FormatColumnFloat(AColumn, QStringLiteral("0.") + QString(AColumn.Decimals, QLatin1Char('0')),
                           AFraction * 100) +
         QLatin1Char('%');
}

QString TUIDataTable::CurrencyText(const TUIColumnDef& AColumn, double AValue) {
  // The sign goes before the symbol (-R$ 0,35), and a value that shows as zero has none.
  const QString body = FormatColumnFloat(AColumn, QStringLiteral("#,##0.00"), std::abs(AValue));
  // Comparing with the formatted zero catches amounts that round away: -0.004 has the same body as
  // 0 and loses its minus.
  const bool negative = AValue < 0 && body != FormatColumnFloat(AColumn, QStringLiteral("#,##0.00"), 0);
  return (negative ? QStringLiteral("-") : QString()) + AColumn.CurrencySymbol + body;
}

// The text is read with the process separators but written with the column's. A blank cell stays
// blank, while text that holds no number is shown as zero.
QString TUIDataTable::CurrencyCellText(const TUIColumnDef& AColumn, const QString& AText) {
  return AText.trimmed().isEmpty() ? QString() : CurrencyText(AColumn, UIStrToFloatDef(AText, 0));
}

bool TUIDataTable::EvalCondRule(const TUICondRule& ARule, const QString& AText) {
  const TUIFormatSettings fs = UIProcessFormatSettings();
  // A rule value that cannot be read counts as 0.
  auto num = [&fs](const QString& S) {
    double v = 0;
    return UITryStrToFloat(S, v, fs.DecimalSeparator, fs.ThousandSeparator) ? v : 0.0;
  };
  // A cell that holds no number ("—", empty) is neither less nor more than one.
  double cell = 0;
  const bool numeric = UITryStrToFloat(AText, cell, fs.DecimalSeparator, fs.ThousandSeparator);
  switch (ARule.Operator) {
    case TUICondOp::coGreater:
      return numeric && cell > num(ARule.Value);
    case TUICondOp::coLess:
      return numeric && cell < num(ARule.Value);
    case TUICondOp::coBetween:
      // Both limits belong to the range; limits given in reverse order match no cell.
      return numeric && num(ARule.Value) <= cell && cell <= num(ARule.Value2);
    case TUICondOp::coEquals:
      // Equality compares text, not numbers, so '1.0' does not equal '1'.
      return SameTextAscii(AText, ARule.Value);
    case TUICondOp::coNotEquals:
      return !SameTextAscii(AText, ARule.Value);
    case TUICondOp::coContains:
      return AText.toUpper().contains(ARule.Value.toUpper());
    case TUICondOp::coNotContains:
      return !AText.toUpper().contains(ARule.Value.toUpper());
    // A colour scale applies to whatever the cell holds, so in CondStyleFor it hides later rules
    // for the same field.
    case TUICondOp::coColorScale:
      return true;
  }
  return false;
}

// A trailing '*' makes the pattern a prefix, compared without regard to case: 'done*' fits 'Done
// today'. A lone '*' has an empty prefix and works as a catch-all, so it has to be added after
// more specific maps.
bool TUIDataTable::BadgeMatch(const QString& APattern, const QString& AText) {
  if (APattern.endsWith(QLatin1Char('*')))
    return AText.toUpper().startsWith(APattern.left(APattern.size() - 1).toUpper());
  return SameTextAscii(APattern, AText);
}

TAlphaColor TUIDataTable::CondTextColor(const TUICondStyle& AStyle, const TUIColorTokens& AColors) {
  const TAlphaColor fg = AStyle.FG != 0 ? AStyle.FG : AColors.FG;
  if (AStyle.BG == 0) return fg;
  // The target is whichever theme colour, background or foreground, stands out more against the
  // style's background; a tie picks the foreground.
  const TAlphaColor target =
      ContrastRatio(AColors.BG, AStyle.BG) > ContrastRatio(AColors.FG, AStyle.BG) ? AColors.BG : AColors.FG;
  return EnsureContrast(fg, AStyle.BG, target, 4.5f);
}

TUICondStyle TUIDataTable::CondStyleFor(int ADataRow, int AColumnIndex) const {
  TUICondStyle st;
  if (AColumnIndex < 0 || AColumnIndex >= ColumnCount()) return st;
  const QString text = GetMemCellValue(ADataRow, AColumnIndex);
  const QString& field = FColumns[AColumnIndex].FieldName;
  const TUIFormatSettings fs = UIProcessFormatSettings();
  auto numDef = [&fs](const QString& S, double ADef) {
    double v = 0;
    return UITryStrToFloat(S, v, fs.DecimalSeparator, fs.ThousandSeparator) ? v : ADef;
  };
  for (const TUICondRule& rule : FCondRules) {
    if (rule.FieldName != field || !EvalCondRule(rule, text)) continue;
    if (rule.Operator == TUICondOp::coColorScale) {
      // A cell without a number takes the lower limit and so gets the colour of the low end.
      const double lo = numDef(rule.Value, 0), hi = numDef(rule.Value2, 1), v = numDef(text, lo);
      // Equal or reversed limits give 0 here, which also avoids a division by zero.
      double t = lo < hi ? (v - lo) / (hi - lo) : 0;
      t = std::clamp(t, 0.0, 1.0);
      TAlphaColor c = 0;
      // Blends the four 8-bit channels one by one, from BGColor at the low end to FGColor at the
      // high end. With limits 0 and 200 a cell of 50 gives t = 0.25, and a channel going from 100
      // to 200 becomes 125.
      for (int shift = 0; shift < 32; shift += 8) {
        const int a = int((rule.BGColor >> shift) & 0xFF), b = int((rule.FGColor >> shift) & 0xFF);
        const int ch = int(std::nearbyint(a + (b - a) * t));
        c |= TAlphaColor(std::clamp(ch, 0, 255)) << shift;
      }
      st.BG = c;
    } else {
      st.BG = rule.BGColor;
      st.FG = rule.FGColor;
      st.Bold = rule.Bold;
      if (rule.DataBar) {
        st.HasBar = true;
        // A cell of 30 with a maximum of 120 fills 0.25 of the bar. Values over the maximum stay
        // at 1, and a maximum of 0 or less gives an empty bar.
        st.BarFrac = rule.BarMaxValue > 0 ? std::clamp(numDef(text, 0) / rule.BarMaxValue, 0.0, 1.0) : 0;
      }
    }
    break;
  }
  return st;
}

// The result points into the column's own list, so adding a badge map or changing the columns can
// leave it dangling. Use it at once and do not keep it.
const TUIBadgeMapping* TUIDataTable::BadgeFor(int AColumnIndex, const QString& AText) const {
  if (AColumnIndex < 0 || AColumnIndex >= ColumnCount()) return nullptr;
  for (const TUIBadgeMapping& m : FColumns[AColumnIndex].BadgeMaps)
    if (BadgeMatch(m.Value, AText)) return &m;
  return nullptr;
}

// ---- rules, tints and bands ----------------------------------------------------------------------

void TUIDataTable::AddCondRule(const QString& AFieldName, TUICondOp AOp, const QString& AValue,
                               TAlphaColor ABGColor, TAlphaColor AFGColor, bool ABold) {
  TUICondRule r;
  r.FieldName = AFieldName;
  r.Operator = AOp;
  r.Value = AValue;
  r.BGColor = ABGColor;
  r.FGColor = AFGColor;
  r.Bold = ABold;
  // Added at the end, so it takes effect on cells that no earlier rule for the field has matched.
  FCondRules.push_back(std::move(r));
  update();
}

void TUIDataTable::AddCondRuleColorScale(const QString& AFieldName, TAlphaColor ABGMin, TAlphaColor ABGMax,
                                         double AMinVal, double AMaxVal) {
  const TUIFormatSettings fs = UIProcessFormatSettings();
  // The limits are kept as text and read back with the process separators, so the decimal
  // separator must match: where a comma is used, 0.5 has to be stored as '0,5'.
  auto text = [&fs](double V) {
    QString s = QString::number(V, 'g', 15);
    s.replace(QLatin1Char('.'), fs.DecimalSeparator);
    return s;
  };
  TUICondRule r;
  r.FieldName = AFieldName;
  r.Operator = TUICondOp::coColorScale;
  r.Value = text(AMinVal);
  r.Value2 = text(AMaxVal);
  r.BGColor = ABGMin;
  r.FGColor = ABGMax;
  FCondRules.push_back(std::move(r));
  update();
}

void TUIDataTable::AddDataBarRule(const QString& AFieldName, TAlphaColor AColor, double AMaxValue) {
  TUICondRule r;
  r.FieldName = AFieldName;
  // The condition 'greater than 0' leaves zero, negative and non-numeric cells without a bar; they
  // go on to later rules.
  r.Operator = TUICondOp::coGreater;
  r.Value = QStringLiteral("0");
  r.DataBar = true;
  r.BarColor = AColor;
  r.BarMaxValue = AMaxValue;
  FCondRules.push_back(std::move(r));
  update();
}

void TUIDataTable::ClearCondRules() {
  FCondRules.clear();
  update();
}

// ADataIdx is the stored row, not its place in the view. DropDraggedRow renumbers these keys when
// a row is moved.
void TUIDataTable::SetRowTint(int ADataIdx, TAlphaColor AColor) {
  if (AColor == 0)
    FRowTints.remove(ADataIdx);
  else
    FRowTints.insert(ADataIdx, AColor);
  update();
}

void TUIDataTable::ClearRowTints() {
  FRowTints.clear();
  update();
}

void TUIDataTable::AddBand(const QString& ACaption, const QStringList& AColIDs, TAlphaColor AColor) {
  FBands.push_back(TUIColumnBand{ACaption, AColIDs, AColor});
  update();
}

void TUIDataTable::ClearBands() {
  FBands.clear();
  update();
}

// ---- per-column settings ---------------------------------------------------------------------------

void TUIDataTable::SetColType(const QString& AColID, TUIColType AColType, double AMaxValue) {
  TUIColumnDef* c = ColumnByID(AColID);
  if (!c) return;
  c->ColType = AColType;
  c->MaxValue = AMaxValue;
  update();
}

void TUIDataTable::SetColCurrencySymbol(const QString& AColID, const QString& ASymbol) {
  TUIColumnDef* c = ColumnByID(AColID);
  if (!c) return;
  c->CurrencySymbol = ASymbol;
  update();
}

void TUIDataTable::SetColDecimals(const QString& AColID, int ADecimals) {
  TUIColumnDef* c = ColumnByID(AColID);
  if (!c) return;
  // PercentText treats 0 as its whole-number case, so negative counts are folded into it.
  c->Decimals = std::max(0, ADecimals);
  update();
}

void TUIDataTable::SetColFormatSettings(const QString& AColID, const TUIFormatSettings& AFormat) {
  TUIColumnDef* c = ColumnByID(AColID);
  if (!c) return;
  c->NumberFormat = AFormat;
  c->HasNumberFormat = true;
  update();
}

void TUIDataTable::ClearColFormatSettings(const QString& AColID) {
  TUIColumnDef* c = ColumnByID(AColID);
  if (!c) return;
  // Dropping the flag is enough: ColumnFormatSettings then falls back to the general settings, and
  // the old ones stay stored but unread.
  c->HasNumberFormat = false;
  update();
}

void TUIDataTable::SetColDateFormat(const QString& AColID, const QString& AFormat) {
  TUIColumnDef* c = ColumnByID(AColID);
  if (!c) return;
  c->DateFormat = AFormat;
  update();
}

void TUIDataTable::AddBadgeMap(const QString& AColID, const QString& AValue, TAlphaColor ABgColor,
                               TAlphaColor ATextColor) {
  TUIColumnDef* c = ColumnByID(AColID);
  if (!c) return;
  c->BadgeMaps.push_back(TUIBadgeMapping{AValue, ABgColor, ATextColor});
  update();
}
