// The table's exports: a CSV file, tab-separated clipboard text, a worksheet
// of the XLSX model (and from it an XLSX file) and a styled HTML file. Files
// are written whole or not at all: an existing file is replaced only once the
// new one is complete.
#include <QHash>
#include <QSaveFile>
#include <cmath>

#include "Exception.h"
#include "UI.Clipboard.h"
#include "UI.DataTable.h"
#include "UI.Xlsx.h"

namespace {

const std::uint32_t kBandFill = 0xFFDBEAFE;
const std::uint32_t kHeaderFill = 0xFFE5E7EB;
const std::uint32_t kGroupFill = 0xFFF3F4F6;

// Decides the columns of the worksheet only. The CSV, tab-separated and HTML exports test Visible
// alone, so their columns can differ from the worksheet's.
bool IsExportColumn(const TUIColumnDef& C) {
  return C.Visible && C.ColType != TUIColType::ctSparkline && C.ColType != TUIColType::ctAction;
}

// Accepts "1", and "true" or "yes" in any letter case. Other texts, the empty one included, read
// as false.
bool TextTrue(const QString& S) {
  return S == QLatin1String("1") || S.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
         S.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

QString AutoNumberFormat(double V) {
  // Whole numbers show no decimals: 3 takes "#,##0" and 2.5 takes "#,##0.00". Infinities and NaN
  // are caught first and take the format with decimals.
  return !std::isfinite(V) || V != std::trunc(V) ? QStringLiteral("#,##0.00") : QStringLiteral("#,##0");
}

// A spreadsheet opening the file reads a field that starts with one of these
// as a formula; a leading apostrophe keeps it text. Plain numbers such as
// "-5" or "+1,50" stay as they are.
bool NeedsFormulaGuard(const QString& S) {
  if (S.isEmpty()) return false;
  const char16_t c = S.at(0).unicode();
  if (c != u'=' && c != u'+' && c != u'-' && c != u'@' && c != u'\t' && c != u'\r') return false;
  double v = 0;
  // The first character alone does not decide: a text such as "-5+A1" starts like a number but
  // does not parse as one, so it is guarded.
  return !XlsxTryParseNumber(S, v);
}

// The apostrophe is added before quoting so that it becomes the first character inside the quotes:
// =A1 is written as "'=A1". Every field is quoted, so commas and line breaks in it need no case of
// their own, and an inner quote is doubled.
QString CsvField(const QString& S) {
  QString f = NeedsFormulaGuard(S) ? QLatin1Char('\'') + S : S;
  f.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + f + QLatin1Char('"');
}

QString HtmlEscape(const QString& S) {
  QString r = S;
  // The ampersand must go first; otherwise the ampersands of the entities inserted by the next two
  // lines would be escaped a second time. Quotes are left alone, so the result fits element text
  // but not attribute values.
  r.replace(QLatin1Char('&'), QLatin1String("&amp;"));
  r.replace(QLatin1Char('<'), QLatin1String("&lt;"));
  r.replace(QLatin1Char('>'), QLatin1String("&gt;"));
  return r;
}

QString HtmlColor(TAlphaColor C) {
  // The mask drops the alpha byte, and the padding keeps six digits for dark colours: 0xFF00000A
  // becomes #00000A.
  return QLatin1Char('#') + QStringLiteral("%1").arg(C & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

// QSaveFile collects the data in a temporary file that takes the target's name on commit. An
// exception thrown before that leaves the old file as it was.
void WriteWhole(const QString& AFileName, const QString& AText) {
  QSaveFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly))
    throw Exception(QStringLiteral("Não foi possível criar o arquivo \"%1\": %2").arg(AFileName, file.errorString()));
  // The text starts with the UTF-8 byte order mark, by which spreadsheet programs recognise the
  // encoding. Without it, accented letters in a CSV file may be read in a local code page.
  const QByteArray bytes = QByteArrayLiteral("\xEF\xBB\xBF") + AText.toUtf8();
  // A short write skips commit, and the destructor of QSaveFile then discards what was written.
  if (file.write(bytes) != bytes.size() || !file.commit())
    throw Exception(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2").arg(AFileName, file.errorString()));
}

}  // namespace

// ---- rows as tab-separated text ------------------------------------------------------------

QString TUIDataTable::CellForTsv(const QString& AText) {
  // A TAB or line break inside a cell would move the rest of the row into
  // other columns or rows of whatever receives the text.
  QString s = AText;
  // Each character is replaced by one space, so the length stays the same and a CR LF pair leaves
  // two spaces.
  for (QChar& c : s)
    if (c == u'\t' || c == u'\r' || c == u'\n') c = QLatin1Char(' ');
  return s;
}

// ADataRows holds stored row indexes, not view positions, and its order is the order of the
// output. The header line is written even when the list is empty, and the last line ends with a
// line break too.
QString TUIDataTable::RowsAsTsv(const std::vector<int>& ADataRows) const {
  QString out;
  bool first = true;
  for (const TUIColumnDef& c : FColumns) {
    if (!c.Visible) continue;
    // The flag marks the first visible column. Testing for column 0 instead would leave a stray
    // tab in front when that column is hidden.
    if (!first) out += QLatin1Char('\t');
    first = false;
    out += CellForTsv(c.Header);
  }
  out += QLatin1String("\r\n");
  for (int r : ADataRows) {
    first = true;
    for (int c = 0; c < ColumnCount(); ++c) {
      if (!FColumns[c].Visible) continue;
      if (!first) out += QLatin1Char('\t');
      first = false;
      out += CellForTsv(GetMemCellValue(r, c));
    }
    out += QLatin1String("\r\n");
  }
  return out;
}

// Gives 0 to n - 1, so exports that may also run over FFilteredRows need only one kind of row
// loop.
std::vector<int> TUIDataTable::StoredRowsInOrder() const {
  std::vector<int> rows(FMemRows.size());
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = int(i);
  return rows;
}

void TUIDataTable::ExportToClipboard() const { ClipboardSetText(RowsAsTsv(StoredRowsInOrder())); }

// ---- CSV -----------------------------------------------------------------------------------

QString TUIDataTable::CsvText() const {
  QString out;
  out.reserve(int(FMemRows.size()) * 16 * std::max(1, ColumnCount()) + 64);
  // AText maps a column index to its text. Headers and data go through the same lambda, so they
  // cannot differ in which columns they write or how they separate them.
  auto line = [this, &out](auto AText) {
    bool first = true;
    for (int c = 0; c < ColumnCount(); ++c) {
      if (!FColumns[c].Visible) continue;
      if (!first) out += QLatin1Char(',');
      first = false;
      out += CsvField(AText(c));
    }
    out += QLatin1String("\r\n");
  };
  line([this](int c) { return FColumns[c].Header; });
  for (int r = 0; r < MemRowCount(); ++r) line([this, r](int c) { return GetMemCellValue(r, c); });
  return out;
}

void TUIDataTable::ExportToCSV(const QString& AFileName) const { WriteWhole(AFileName, CsvText()); }

// ---- worksheet -----------------------------------------------------------------------------

TUIXlsxCell TUIDataTable::XlsxCellFromText(const TUIColumnDef& AColumn, const QString& AText) {
  // Leaves before the type is looked at, so an empty boolean cell stays empty instead of becoming
  // false.
  if (AText.isEmpty()) return TUIXlsxCell::Empty();
  double v = 0;
  switch (AColumn.ColType) {
    case TUIColType::ctNumber:
    case TUIColType::ctProgress:
    case TUIColType::ctRating:
    case TUIColType::ctRowNumber:
      // A text that does not parse falls through to OfText at the end, so "n/a" in a number column
      // is kept as written. The currency and date cases do the same.
      if (XlsxTryParseNumber(AText, v)) return TUIXlsxCell::OfNumber(v, AutoNumberFormat(v));
      break;
    case TUIColType::ctCurrency:
      if (XlsxTryParseNumber(AText, v)) return TUIXlsxCell::OfNumber(v, XlsxCurrencyFormat(AColumn.CurrencySymbol));
      break;
    case TUIColType::ctDate:
      if (XlsxTryParseDate(AText, v)) {
        QString fmt = AColumn.DateFormat;
        // The column's own format wins. Otherwise the fraction decides, since a spreadsheet date
        // holds the time of day there: 45000.5 shows hours and minutes, 45000 only the date.
        if (fmt.isEmpty())
          fmt = v != std::floor(v) ? QStringLiteral("dd/mm/yyyy hh:mm") : QStringLiteral("dd/mm/yyyy");
        return TUIXlsxCell::OfDate(v, fmt);
      }
      break;
    case TUIColType::ctBoolean:
      return TUIXlsxCell::OfBoolean(TextTrue(AText));
    default:
      break;
  }
  return TUIXlsxCell::OfText(AText);
}

// False means there is nothing to show. Sum and count succeed even without rows and give 0, while
// minimum, maximum and average need at least one number. For the texts 4, x and 10 the count is 3,
// because it takes any text that is not empty, but the sum is 14 and the average 7, over the two
// numbers.
bool TUIDataTable::GroupAggregate(TUIFooterFn AFn, int ACol, const std::vector<int>& ARows, double& AValue) const {
  double sum = 0, mn = 0, mx = 0;
  qint64 numbers = 0, texts = 0;
  for (int r : ARows) {
    const QString s = GetMemCellValue(r, ACol);
    if (!s.isEmpty()) ++texts;
    double v = 0;
    if (!XlsxTryParseNumber(s, v)) continue;
    sum += v;
    // The first number seeds both limits. Starting from the initial 0 would give 5 and 8 a minimum
    // of 0.
    mn = numbers == 0 ? v : std::min(mn, v);
    mx = numbers == 0 ? v : std::max(mx, v);
    ++numbers;
  }
  switch (AFn) {
    case TUIFooterFn::ffSum:
      AValue = sum;
      return true;
    case TUIFooterFn::ffCount:
      AValue = double(texts);
      return true;
    case TUIFooterFn::ffMin:
      AValue = mn;
      return numbers > 0;
    case TUIFooterFn::ffMax:
      AValue = mx;
      return numbers > 0;
    case TUIFooterFn::ffAvg:
      AValue = numbers > 0 ? sum / double(numbers) : 0;
      return numbers > 0;
    case TUIFooterFn::ffNone:
      break;
  }
  return false;
}

void TUIDataTable::WriteAggregateCells(TUIXlsxSheet& ASheet, int ARow, const std::vector<int>& ACols,
                                       const std::vector<int>& ARows, std::uint32_t AFill) const {
  // Starts at 1 because sheet column 0 holds the row's label, either the group caption or "Total".
  for (size_t k = 1; k < ACols.size(); ++k) {
    const TUIColumnDef& col = FColumns[ACols[k]];
    TUIFooterFn fn = col.FooterFn;
    // The column's own footer function comes first. The group summary only fills in for the one
    // column it names, and only if that column has no function.
    if (fn == TUIFooterFn::ffNone && FGroupSummaryFn != TUIFooterFn::ffNone &&
        SameTextAscii(col.ID, FGroupSummaryColID))
      fn = FGroupSummaryFn;
    double v = 0;
    if (fn == TUIFooterFn::ffNone || !GroupAggregate(fn, ACols[k], ARows, v)) continue;
    // The count is tested first: counting the cells of a currency column must not yield an amount
    // of money.
    const QString fmt = fn == TUIFooterFn::ffCount                  ? QStringLiteral("#,##0")
                        : col.ColType == TUIColType::ctCurrency ? XlsxCurrencyFormat(col.CurrencySymbol)
                                                                 : AutoNumberFormat(v);
    ASheet.SetCell(ARow, int(k), TUIXlsxCell::OfNumber(v, fmt).Bolded().Filled(AFill));
  }
}

// Each call handles one grouping level, and the call past the last level writes the data rows.
// ARows holds the stored rows of the enclosing group. AHidden, once true, is handed down, so
// everything under a collapsed group is hidden even if an inner group is expanded.
void TUIDataTable::WriteGroupRows(TUIXlsxSheet& ASheet, const std::vector<int>& ACols, const std::vector<int>& ARows,
                                  int ALevel, bool AHidden) const {
  const int levels = int(FGroupByCols.size());
  if (ALevel >= levels) {
    // A worksheet knows outline levels only up to 7, so with nine grouping columns the data rows
    // still get 7.
    const int outline = std::min(levels, 7);
    for (int r : ARows) {
      const int row = ASheet.AddRow(outline);
      if (AHidden) ASheet.SetRowHidden(row, true);
      for (size_t k = 0; k < ACols.size(); ++k) {
        const TUIXlsxCell cell = XlsxCellFromText(FColumns[ACols[k]], GetMemCellValue(r, ACols[k]));
        if (cell.Kind != TUIXlsxCellKind::xckEmpty) ASheet.SetCell(row, int(k), cell);
      }
    }
    return;
  }
  const QString& colID = FGroupByCols.at(ALevel);
  const int col = ColumnIndexOf(colID);
  // A grouping ID that matches no column gets no header row, and its rows pass on to the next
  // level unsplit.
  if (col < 0) {
    WriteGroupRows(ASheet, ACols, ARows, ALevel + 1, AHidden);
    return;
  }
  // The hash only finds a group's number; values and groups keep the order of first appearance,
  // which a QHash would not. Rows with b, a, b give group 0 for b with the first and third row,
  // and group 1 for a.
  QHash<QString, int> index;
  std::vector<QString> values;
  std::vector<std::vector<int>> groups;
  for (int r : ARows) {
    const QString v = GetMemCellValue(r, col);
    auto it = index.constFind(v);
    if (it == index.constEnd()) {
      it = index.insert(v, int(values.size()));
      values.push_back(v);
      groups.emplace_back();
    }
    groups[*it].push_back(r);
  }
  for (size_t g = 0; g < values.size(); ++g) {
    const int row = ASheet.AddRow(std::min(ALevel, 7));
    if (AHidden) ASheet.SetRowHidden(row, true);
    // The fill goes in first and WriteAggregateCells then replaces some of these cells. The other
    // way round would wipe the totals.
    for (size_t k = 1; k < ACols.size(); ++k) ASheet.SetCell(row, int(k), TUIXlsxCell::Empty().Filled(kGroupFill));
    ASheet.SetCell(row, 0,
                   TUIXlsxCell::OfText(QStringLiteral("%1: %2 (%3)")
                                           .arg(FColumns[col].Header, values[g], QString::number(groups[g].size())))
                       .Bolded()
                       .Filled(kGroupFill));
    WriteAggregateCells(ASheet, row, ACols, groups[g], kGroupFill);
    // Joins level, column ID and value, for example 0:city:Rome, so equal values at different
    // levels keep separate states. A group without a stored state follows FGroupStartCollapsed.
    const QString key = QString::number(ALevel) + QLatin1Char(':') + colID + QLatin1Char(':') + values[g];
    auto st = FGroupExpanded.constFind(key);
    const bool expanded = st != FGroupExpanded.constEnd() ? *st : !FGroupStartCollapsed;
    // The rows of a collapsed group are still written, only hidden, so they can be unfolded in the
    // spreadsheet.
    WriteGroupRows(ASheet, ACols, groups[g], ALevel + 1, AHidden || !expanded);
  }
}

void TUIDataTable::ExportToXlsxSheet(TUIXlsxSheet& ASheet) const {
  std::vector<int> cols;
  for (int c = 0; c < ColumnCount(); ++c)
    if (IsExportColumn(FColumns[c])) cols.push_back(c);
  if (cols.empty()) return;
  // A view list in force is used even when it is empty; the sheet then has its headings but no
  // data rows.
  const std::vector<int> rows = ViewListInForce() ? FFilteredRows : StoredRowsInOrder();

  if (!FBands.empty()) {
    const int row = ASheet.AddRow(0);
    // The first band that lists the column gives the caption; a column in no band gets an empty
    // one.
    auto captionOf = [this](const TUIColumnDef& C) {
      for (const TUIColumnBand& b : FBands)
        for (const QString& id : b.ColIDs)
          if (SameTextAscii(id, C.ID)) return b.Caption;
      return QString();
    };
    // Joins neighbouring columns with equal captions. For the captions X, X, none, X the first two
    // are merged, the third stays blank and the fourth gets a cell of its own, because a merge
    // cannot skip a column. Setting k to end moves on to the next run.
    for (size_t k = 0; k < cols.size();) {
      const QString caption = captionOf(FColumns[cols[k]]);
      size_t end = k + 1;
      while (end < cols.size() && captionOf(FColumns[cols[end]]) == caption) ++end;
      if (!caption.isEmpty()) {
        ASheet.SetCell(row, int(k),
                       TUIXlsxCell::OfText(caption).Bolded().Filled(kBandFill).Aligned(TUIXlsxAlign::xaCenter));
        if (end - k > 1) ASheet.Merge(row, int(k), 1, int(end - k));
      }
      k = end;
    }
  }

  const int header = ASheet.AddRow(0);
  for (size_t k = 0; k < cols.size(); ++k) {
    const TUIColumnDef& c = FColumns[cols[k]];
    ASheet.SetCell(header, int(k), TUIXlsxCell::OfText(c.Header).Bolded().Filled(kHeaderFill));
    ASheet.SetColWidth(int(k), PixelsToColumnWidth(c.Width));
  }
  // Only the unbroken run of left-fixed columns at the front counts, since a freeze always covers
  // a leading block.
  int frozenCols = 0;
  while (frozenCols < int(cols.size()) && FColumns[cols[frozenCols]].Fixed == TUIColumnFixed::cfLeft) ++frozenCols;
  // The + 1 takes the header row itself into the frozen part, together with a band row above it.
  ASheet.Freeze(header + 1, frozenCols);
  // Left out for grouped tables, where group header rows stand between the data rows and would be
  // sorted and filtered along with them.
  if (FGroupByCols.isEmpty()) ASheet.SetAutoFilter(header);

  // Without grouping columns, level 0 is already past the last level, so the rows are written flat
  // with outline 0.
  WriteGroupRows(ASheet, cols, rows, 0, false);

  if (FShowFooter) {
    const int row = ASheet.AddRow(0);
    for (size_t k = 1; k < cols.size(); ++k) ASheet.SetCell(row, int(k), TUIXlsxCell::Empty().Filled(kHeaderFill));
    ASheet.SetCell(row, 0, TUIXlsxCell::OfText(QStringLiteral("Total")).Bolded().Filled(kHeaderFill));
    // Works over the same rows as the body, so the totals follow the filter.
    WriteAggregateCells(ASheet, row, cols, rows, kHeaderFill);
  }
}

void TUIDataTable::ExportToXLSX(const QString& AFileName) const {
  TUIXlsxWorkbook book;
  TUIXlsxSheet* sheet = book.AddSheet(SanitizeSheetName(objectName()));
  ExportToXlsxSheet(*sheet);
  book.SaveToFile(AFileName);
}

// ---- HTML ----------------------------------------------------------------------------------

QString TUIDataTable::HtmlText() const {
  QString out;
  auto line = [&out](const QString& s) { out += s + QLatin1String("\r\n"); };
  for (const char* head :
       {"<!DOCTYPE html><html><head><meta charset=\"UTF-8\">", "<style>",
        "body{font-family:Arial,sans-serif;font-size:13px;margin:16px}", "table{border-collapse:collapse;width:100%}",
        "th{background:#1e40af;color:white;padding:8px 12px;text-align:left}",
        "td{padding:6px 12px;border-bottom:1px solid #e5e7eb}", "tr:nth-child(even){background:#f9fafb}",
        ".badge{border-radius:9999px;padding:2px 8px;font-size:11px;display:inline-block}",
        "</style></head><body>", "<table>", "<thead><tr>"})
    line(QLatin1String(head));
  for (const TUIColumnDef& c : FColumns)
    if (c.Visible) line(QLatin1String("<th>") + HtmlEscape(c.Header) + QLatin1String("</th>"));
  line(QStringLiteral("</tr></thead>"));
  line(QStringLiteral("<tbody>"));
  // The rows the view shows; all stored rows when that is none.
  std::vector<int> rows = ViewListInForce() ? FFilteredRows : std::vector<int>();
  if (rows.empty()) rows = StoredRowsInOrder();
  // Fetched once before the loop, so all amounts are parsed with the same separators.
  const TUIFormatSettings fs = UIProcessFormatSettings();
  for (int r : rows) {
    line(QStringLiteral("<tr>"));
    for (int c = 0; c < ColumnCount(); ++c) {
      const TUIColumnDef& col = FColumns[c];
      if (!col.Visible) continue;
      const QString text = GetMemCellValue(r, c);
      QString content;
      switch (col.ColType) {
        case TUIColType::ctCurrency: {
          double v = 0;
          if (!UITryStrToFloat(text, v, fs.DecimalSeparator, fs.ThousandSeparator)) v = 0;
          // An empty cell (no amount yet) stays empty rather than reading as zero.
          content = text.trimmed().isEmpty() ? QString() : HtmlEscape(CurrencyText(col, v));
          break;
        }
        case TUIColType::ctBoolean:
          content = TextTrue(text) ? QStringLiteral("&#10003;") : QStringLiteral("&#10007;");
          break;
        case TUIColType::ctBadge: {
          QString bg = QStringLiteral("#e5e7eb"), fg = QStringLiteral("#374151");
          // The first mapping that matches wins; the grey pair set above remains when none does.
          for (const TUIBadgeMapping& m : col.BadgeMaps)
            if (BadgeMatch(m.Value, text)) {
              bg = HtmlColor(m.BgColor);
              fg = HtmlColor(m.TextColor);
              break;
            }
          // The three texts are passed in one arg call, which replaces all places in a single
          // pass. With chained calls, a "%1" inside the cell text could be taken for a
          // placeholder.
          content = QStringLiteral("<span class=\"badge\" style=\"background:%1;color:%2\">%3</span>")
                        .arg(bg, fg, HtmlEscape(text));
          break;
        }
        default:
          content = HtmlEscape(text);
      }
      line(QLatin1String("<td>") + content + QLatin1String("</td>"));
    }
    line(QStringLiteral("</tr>"));
  }
  line(QStringLiteral("</tbody></table></body></html>"));
  return out;
}

void TUIDataTable::ExportToHTML(const QString& AFileName) const { WriteWhole(AFileName, HtmlText()); }
