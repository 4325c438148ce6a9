/*
 * Holds sheets of cells in memory and turns them into the XML parts of an XLSX package. Callers
 * fill the sheets; saving creates a package writer that walks the workbook and adds each part to a
 * zip. While the sheet parts are built, texts and styles go into registries and the cells carry
 * only their index, so the shared strings and styles have to be written after the sheets. An index
 * is a position in a registry, which is why entries are only appended. Rows and columns are
 * 0-based in the calls and 1-based in the XML. The free functions at the end convert names,
 * numbers, dates and widths.
 */
#include "UI.Xlsx.h"

#include <QDateTime>
#include <QFile>
#include <QIODevice>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "UI.OpenXml.h"
#include "ZipWriter.h"

namespace {
// Both limits are 0-based: column 16383 is the 16384th and row 1048575 the 1048576th.
constexpr int kMaxCol = 16383;
constexpr int kMaxRow = 1048575;  // the last row a spreadsheet can hold

const QString kXmlDecl = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n");
const QString kMainNs = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
const QString kDocRelNs = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString kPkgRelNs = QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships");
const QString kContentTypesNs = QStringLiteral("http://schemas.openxmlformats.org/package/2006/content-types");
// A prefix that ends in a dot; its users append the rest, such as "styles+xml".
const QString kSheetMlType = QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.");

[[noreturn]] void OutOfRange(int AIndex) {
  throw EUIXlsxRange(QStringLiteral("Índice fora do intervalo: %1").arg(AIndex));
}

// Quotes without escaping, so it only suits values free of markup characters, such as numbers,
// cell references and fixed words.
QString Attr(const QString& AValue) { return u'"' + AValue + u'"'; }
}  // namespace

// ---- cells ----

TUIXlsxCell TUIXlsxCell::OfText(const QString& AText) {
  TUIXlsxCell c;
  c.Kind = TUIXlsxCellKind::xckText;
  c.Text = AText;
  return c;
}

// An empty format ends up as number format id 0 in the style sheet.
TUIXlsxCell TUIXlsxCell::OfNumber(double AValue, const QString& AFormat) {
  TUIXlsxCell c;
  c.Kind = TUIXlsxCellKind::xckNumber;
  c.Number = AValue;
  c.NumberFormat = AFormat;
  return c;
}

// CellXml stores dates exactly like numbers, so the format alone makes the serial show as a date.
TUIXlsxCell TUIXlsxCell::OfDate(double AValue, const QString& AFormat) {
  TUIXlsxCell c;
  c.Kind = TUIXlsxCellKind::xckDate;
  c.Number = AValue;
  c.NumberFormat = AFormat;
  return c;
}

// The flag is kept in Number as 1 or 0, and CellXml tests it against zero.
TUIXlsxCell TUIXlsxCell::OfBoolean(bool AValue) {
  TUIXlsxCell c;
  c.Kind = TUIXlsxCellKind::xckBoolean;
  c.Number = AValue ? 1 : 0;
  return c;
}

// Changes a copy and returns it, so calls can be chained, as in OfText(t).Bolded().Filled(c),
// while the source cell keeps its look.
TUIXlsxCell TUIXlsxCell::Bolded() const {
  TUIXlsxCell c = *this;
  c.Bold = true;
  return c;
}

TUIXlsxCell TUIXlsxCell::Filled(std::uint32_t AColor) const {
  TUIXlsxCell c = *this;
  c.Fill = AColor;
  return c;
}

TUIXlsxCell TUIXlsxCell::Aligned(TUIXlsxAlign AAlign) const {
  TUIXlsxCell c = *this;
  c.Align = AAlign;
  return c;
}

// ---- sheet ----

TUIXlsxSheet::TUIXlsxSheet(const QString& AName) : FName(SanitizeSheetName(AName)) {}

// Rows can differ in length, so the longest one counts, and a column that only has a width set
// counts too. Each call walks all rows; keep the result instead of calling it in a loop.
int TUIXlsxSheet::ColCount() const {
  size_t n = FWidths.size();
  for (const auto& r : FRows) n = std::max(n, r.Cells.size());
  return static_cast<int>(n);
}

// The level is clamped, so 9 becomes 7. Returns the 0-based index of the new row.
int TUIXlsxSheet::AddRow(int AOutlineLevel) {
  TUIXlsxRow r;
  r.OutlineLevel = std::clamp(AOutlineLevel, 0, 7);
  FRows.push_back(std::move(r));
  return RowCount() - 1;
}

// Grows the sheet as needed: writing to row 4 of an empty sheet creates five rows, and the cells
// skipped to the left are empty ones. The range checks come before any growth, so a rejected call
// leaves the sheet as it was.
void TUIXlsxSheet::SetCell(int ARow, int ACol, const TUIXlsxCell& ACell) {
  if (ACol < 0 || ACol > kMaxCol) throw EUIXlsxRange(QStringLiteral("Coluna fora da planilha: %1").arg(ACol));
  if (ARow < 0) OutOfRange(ARow);
  if (ARow > kMaxRow) throw EUIXlsxRange(QStringLiteral("Linha fora da planilha: %1").arg(ARow));
  while (RowCount() <= ARow) AddRow(0);
  // Taken only once the rows exist, because growing FRows can move them and would leave this
  // reference dangling.
  auto& cells = FRows[static_cast<size_t>(ARow)].Cells;
  if (static_cast<int>(cells.size()) <= ACol) cells.resize(static_cast<size_t>(ACol) + 1);
  cells[static_cast<size_t>(ACol)] = ACell;
}

// Reading is lenient where SetCell throws: a position outside the stored cells gives an empty
// cell. Short rows need this, as they hold no entries for their later columns.
TUIXlsxCell TUIXlsxSheet::Cell(int ARow, int ACol) const {
  if (ARow < 0 || ARow >= RowCount() || ACol < 0) return {};
  const auto& cells = FRows[static_cast<size_t>(ARow)].Cells;
  if (ACol >= static_cast<int>(cells.size())) return {};
  return cells[static_cast<size_t>(ACol)];
}

// Returns a copy of the row with its cells; changing it does not change the sheet.
TUIXlsxRow TUIXlsxSheet::GetRow(int AIndex) const {
  if (AIndex < 0 || AIndex >= RowCount()) OutOfRange(AIndex);
  return FRows[static_cast<size_t>(AIndex)];
}

// Unlike SetCell this adds no rows, so the row has to exist already.
void TUIXlsxSheet::SetRowHidden(int ARow, bool AHidden) {
  if (ARow < 0 || ARow >= RowCount()) OutOfRange(ARow);
  FRows[static_cast<size_t>(ARow)].Hidden = AHidden;
}

void TUIXlsxSheet::SetColWidth(int ACol, double AWidth) {
  if (ACol < 0) OutOfRange(ACol);
  if (ACol > kMaxCol) throw EUIXlsxRange(QStringLiteral("Coluna fora da planilha: %1").arg(ACol));
  // Columns skipped here get width 0, which stands for "not set": SheetXml writes no col element
  // for them.
  if (static_cast<int>(FWidths.size()) <= ACol) FWidths.resize(static_cast<size_t>(ACol) + 1, 0.0);
  FWidths[static_cast<size_t>(ACol)] = AWidth;
}

double TUIXlsxSheet::GetColWidth(int ACol) const {
  if (ACol < 0 || ACol >= static_cast<int>(FWidths.size())) return 0;
  return FWidths[static_cast<size_t>(ACol)];
}

// The spans include the first cell: row 0, column 0 with spans 2 and 3 gives A1:C2. A span below
// one, or a single cell, is ignored since there is nothing to merge.
void TUIXlsxSheet::Merge(int ARow, int ACol, int ARowSpan, int AColSpan) {
  if (ARowSpan < 1 || AColSpan < 1 || (ARowSpan == 1 && AColSpan == 1)) return;
  FMerges << CellRef(ARow, ACol) + u':' + CellRef(ARow + ARowSpan - 1, ACol + AColSpan - 1);
}

// Counts from the top and the left edge; a negative count becomes 0, which freezes nothing in that
// direction.
void TUIXlsxSheet::Freeze(int ARows, int ACols) {
  FFreezeRows = std::max(ARows, 0);
  FFreezeCols = std::max(ACols, 0);
}

// ---- workbook ----

TUIXlsxSheet* TUIXlsxWorkbook::AddSheet(const QString& AName) {
  // The sheet lives behind a unique_ptr, so the pointer returned here stays valid when later calls
  // make the vector move its elements.
  FSheets.push_back(std::make_unique<TUIXlsxSheet>(AName));
  return FSheets.back().get();
}

TUIXlsxSheet* TUIXlsxWorkbook::GetSheet(int AIndex) const {
  if (AIndex < 0 || AIndex >= SheetCount()) OutOfRange(AIndex);
  return FSheets[static_cast<size_t>(AIndex)].get();
}

void TUIXlsxWorkbook::SaveToStream(QIODevice& AStream) {
  // Spreadsheet programs expect at least one sheet. The one added here stays in the workbook after
  // the save.
  if (FSheets.empty()) AddSheet(QStringLiteral("Sheet1"));
  ZipWriter zip;
  {
    // The string and style registries live in the writer and start out empty; a reused writer
    // would carry entries of an earlier save into this one.
    TXlsxPackageWriter writer(this);
    writer.Write(zip);
  }
  // The archive is complete in memory before the first byte goes out. A short write counts as a
  // failure just like an error result.
  const QByteArray bytes = zip.Finish();
  if (AStream.write(bytes) != bytes.size())
    throw EUIXlsx(QStringLiteral("Erro ao gravar a planilha: %1").arg(AStream.errorString()));
}

void TUIXlsxWorkbook::SaveToFile(const QString& AFileName) {
  // QSaveFile collects the data in a temporary file and drops it in its destructor unless commit()
  // was reached, which also covers an exception thrown by SaveToStream.
  QSaveFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly))
    throw EUIXlsx(QStringLiteral("Não foi possível criar o arquivo \"%1\": %2").arg(AFileName, file.errorString()));
  SaveToStream(file);  // on error the file is discarded, an old one stays
  if (!file.commit())
    throw EUIXlsx(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2").arg(AFileName, file.errorString()));
}

// ---- package writer ----

TXlsxPackageWriter::TXlsxPackageWriter(const TUIXlsxWorkbook* ABook) : FBook(ABook) {
  // Slot 0 is the default style. Its empty key cannot clash with a key from StyleIndex, which
  // contains separators; StylesXml writes this entry by hand and starts its loop at 1.
  FStyleKeys << QString();
  FStyleIndex.insert(QString(), 0);
}

// The part names used here have to agree with the overrides in ContentTypesXml and the targets in
// WorkbookRelsXml. The parts ahead of the sheets depend only on sheet data that is known
// beforehand, not on the registries.
void TXlsxPackageWriter::Write(ZipWriter& AZip) {
  AddUtf8Part(AZip, QStringLiteral("[Content_Types].xml"), ContentTypesXml());
  AddUtf8Part(AZip, QStringLiteral("_rels/.rels"),
              kXmlDecl + QStringLiteral("<Relationships xmlns=\"") + kPkgRelNs +
                  QStringLiteral("\"><Relationship Id=\"rId1\" Type=\"") + kDocRelNs +
                  QStringLiteral("/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"));
  AddUtf8Part(AZip, QStringLiteral("xl/workbook.xml"), WorkbookXml());
  AddUtf8Part(AZip, QStringLiteral("xl/_rels/workbook.xml.rels"), WorkbookRelsXml());
  for (int i = 0; i < FBook->SheetCount(); ++i)
    AddUtf8Part(AZip, QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1), SheetXml(*FBook->GetSheet(i)));
  // Written last: the cells fill these registries.
  AddUtf8Part(AZip, QStringLiteral("xl/sharedStrings.xml"), SharedStringsXml());
  AddUtf8Part(AZip, QStringLiteral("xl/styles.xml"), StylesXml());
}

// A part added to Write needs an Override here as well; otherwise it falls under the generic
// application/xml default.
QString TXlsxPackageWriter::ContentTypesXml() const {
  QString s = kXmlDecl;
  s += QStringLiteral("<Types xmlns=\"") + kContentTypesNs + QStringLiteral("\">");
  s += QStringLiteral(
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>");
  for (int n = 1; n <= FBook->SheetCount(); ++n)
    s += QStringLiteral("<Override PartName=\"/xl/worksheets/sheet%1.xml\" ContentType=\"%2worksheet+xml\"/>")
             .arg(n)
             .arg(kSheetMlType);
  s += QStringLiteral("<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"") + kSheetMlType +
       QStringLiteral("sharedStrings+xml\"/>");
  s += QStringLiteral("<Override PartName=\"/xl/styles.xml\" ContentType=\"") + kSheetMlType +
       QStringLiteral("styles+xml\"/>");
  s += QStringLiteral("</Types>");
  return s;
}

QString TXlsxPackageWriter::WorkbookXml() const {
  QString s = kXmlDecl;
  s += QStringLiteral("<workbook xmlns=\"") + kMainNs + QStringLiteral("\" xmlns:r=\"") + kDocRelNs +
       QStringLiteral("\"><sheets>");
  for (int i = 0; i < FBook->SheetCount(); ++i)
    s += QStringLiteral("<sheet name=\"%1\" sheetId=\"%2\" r:id=\"rId%3\"/>")
             .arg(XmlEscape(FBook->GetSheet(i)->Name()))
             .arg(i + 1)
             .arg(i + 1);
  s += QStringLiteral("</sheets>");
  // An auto filter is also recorded as a hidden defined name. Its localSheetId is the 0-based
  // position of the sheet, not the 1-based sheetId used above.
  QString names;
  for (int i = 0; i < FBook->SheetCount(); ++i) {
    const TUIXlsxSheet& sh = *FBook->GetSheet(i);
    if (sh.AutoFilterRow() < 0) continue;
    // In a reference the sheet name stands between apostrophes, so one inside the name has to be
    // doubled: D'Or becomes 'D''Or'. XmlEscape leaves apostrophes alone.
    QString quoted = sh.Name();
    quoted.replace(u'\'', QStringLiteral("''"));
    // The range runs from the filter row to the last row: filter row 0 with 5 rows and 3 columns
    // gives $A$1:$C$5. The max calls keep it at one cell or more when the sheet is empty or the
    // filter row lies below the last row.
    names += QStringLiteral("<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"%1\" hidden=\"1\">")
                 .arg(i) +
             u'\'' + XmlEscape(quoted) + QStringLiteral("'!$A$") + QString::number(sh.AutoFilterRow() + 1) +
             QStringLiteral(":$") + ColumnLetters(std::max(sh.ColCount() - 1, 0)) + u'$' +
             QString::number(std::max(sh.RowCount() - 1, sh.AutoFilterRow()) + 1) +
             QStringLiteral("</definedName>");
  }
  if (!names.isEmpty()) s += QStringLiteral("<definedNames>") + names + QStringLiteral("</definedNames>");
  s += QStringLiteral("</workbook>");
  return s;
}

QString TXlsxPackageWriter::WorkbookRelsXml() const {
  QString s = kXmlDecl;
  s += QStringLiteral("<Relationships xmlns=\"") + kPkgRelNs + QStringLiteral("\">");
  // Ids are shared with WorkbookXml, where the sheet at position i refers to rId i + 1. Strings
  // and styles take the two ids after the sheets: with 3 sheets they are rId4 and rId5.
  const int count = FBook->SheetCount();
  for (int n = 1; n <= count; ++n)
    s += QStringLiteral("<Relationship Id=\"rId%1\" Type=\"%2/worksheet\" Target=\"worksheets/sheet%1.xml\"/>")
             .arg(n)
             .arg(kDocRelNs);
  s += QStringLiteral("<Relationship Id=\"rId%1\" Type=\"%2/sharedStrings\" Target=\"sharedStrings.xml\"/>")
           .arg(count + 1)
           .arg(kDocRelNs);
  s += QStringLiteral("<Relationship Id=\"rId%1\" Type=\"%2/styles\" Target=\"styles.xml\"/>")
           .arg(count + 2)
           .arg(kDocRelNs);
  s += QStringLiteral("</Relationships>");
  return s;
}

// Builds one worksheet part. The schema fixes the order of the blocks (sheetPr, dimension,
// sheetViews, sheetFormatPr, cols, sheetData, autoFilter, mergeCells), so a new element has to go
// into its proper place. Not const, because the cells register their texts and styles on the way.
QString TXlsxPackageWriter::SheetXml(const TUIXlsxSheet& ASheet) {
  // At least one column, so that an empty sheet still gets a valid range, A1:A1.
  const int c = std::max(ASheet.ColCount(), 1);
  int level = 0;
  for (const auto& r : ASheet.FRows) level = std::max(level, r.OutlineLevel);
  QString s = kXmlDecl;
  s.reserve(4096);
  s += QStringLiteral("<worksheet xmlns=\"") + kMainNs + QStringLiteral("\" xmlns:r=\"") + kDocRelNs +
       QStringLiteral("\">");
  // The default puts summary rows below their details; this tells the program that the group's
  // heading row comes first.
  if (level > 0) s += QStringLiteral("<sheetPr><outlinePr summaryBelow=\"0\"/></sheetPr>");
  s += QStringLiteral("<dimension ref=\"A1:") + CellRef(std::max(ASheet.RowCount() - 1, 0), c - 1) +
       QStringLiteral("\"/>");
  s += QStringLiteral("<sheetViews><sheetView workbookViewId=\"0\">");
  const int fr = ASheet.FreezeRows(), fc = ASheet.FreezeCols();
  if (fr >= 1 || fc >= 1) {
    s += QStringLiteral("<pane");
    if (fc >= 1) s += QStringLiteral(" xSplit=") + Attr(QString::number(fc));
    if (fr >= 1) s += QStringLiteral(" ySplit=") + Attr(QString::number(fr));
    // The first cell that scrolls is the one just past the frozen area: 1 row and 2 columns give
    // ySplit 1, xSplit 2 and C2. The pane holding that cell becomes the active one.
    s += QStringLiteral(" topLeftCell=") + Attr(CellRef(fr, fc));
    const QString pane = fr >= 1 && fc >= 1 ? QStringLiteral("bottomRight")
                         : fc >= 1          ? QStringLiteral("topRight")
                                            : QStringLiteral("bottomLeft");
    s += QStringLiteral(" activePane=") + Attr(pane) + QStringLiteral(" state=\"frozen\"/>");
  }
  s += QStringLiteral("</sheetView></sheetViews>");
  s += QStringLiteral("<sheetFormatPr defaultRowHeight=\"15\"");
  if (level > 0) s += QStringLiteral(" outlineLevelRow=") + Attr(QString::number(level));
  s += QStringLiteral("/>");
  QString cols;
  for (size_t j = 0; j < ASheet.FWidths.size(); ++j) {
    // The negated test also skips NaN, which a plain "<= 0" would let through.
    if (!(ASheet.FWidths[j] > 0)) continue;
    const QString n = QString::number(j + 1);
    cols += QStringLiteral("<col min=\"") + n + QStringLiteral("\" max=\"") + n + QStringLiteral("\" width=\"") +
            XlsxFloatStr(ASheet.FWidths[j]) + QStringLiteral("\" customWidth=\"1\"/>");
  }
  // The schema demands at least one col inside cols, so the element is left out when no width is
  // set.
  if (!cols.isEmpty()) s += QStringLiteral("<cols>") + cols + QStringLiteral("</cols>");
  s += QStringLiteral("<sheetData>");
  for (int i = 0; i < ASheet.RowCount(); ++i) {
    const TUIXlsxRow& row = ASheet.FRows[static_cast<size_t>(i)];
    s += QStringLiteral("<row r=\"") + QString::number(i + 1) + u'"';
    if (row.OutlineLevel > 0) s += QStringLiteral(" outlineLevel=") + Attr(QString::number(row.OutlineLevel));
    if (row.Hidden) s += QStringLiteral(" hidden=\"1\"");
    s += u'>';
    for (size_t j = 0; j < row.Cells.size(); ++j) CellXml(s, i, static_cast<int>(j), row.Cells[j]);
    s += QStringLiteral("</row>");
  }
  s += QStringLiteral("</sheetData>");
  // Has to cover the same range as the hidden name in WorkbookXml; both take the last row and
  // column the same way.
  if (ASheet.AutoFilterRow() >= 0)
    s += QStringLiteral("<autoFilter ref=\"") + CellRef(ASheet.AutoFilterRow(), 0) + u':' +
         CellRef(std::max(ASheet.RowCount() - 1, ASheet.AutoFilterRow()), c - 1) + QStringLiteral("\"/>");
  if (!ASheet.Merges().isEmpty()) {
    s += QStringLiteral("<mergeCells count=\"") + QString::number(ASheet.Merges().size()) + QStringLiteral("\">");
    for (const QString& m : ASheet.Merges()) s += QStringLiteral("<mergeCell ref=\"") + m + QStringLiteral("\"/>");
    s += QStringLiteral("</mergeCells>");
  }
  s += QStringLiteral("</worksheet>");
  return s;
}

void TXlsxPackageWriter::CellXml(QString& AOut, int ARow, int ACol, const TUIXlsxCell& ACell) {
  // Looked up before the kind is checked, because an empty cell still has to be written when it
  // carries a style, such as a fill.
  const int style = StyleIndex(ACell);
  if (ACell.Kind == TUIXlsxCellKind::xckEmpty && style == 0) return;
  AOut += QStringLiteral("<c r=\"") + CellRef(ARow, ACol) + u'"';
  if (style > 0) AOut += QStringLiteral(" s=\"") + QString::number(style) + u'"';
  switch (ACell.Kind) {
    // With t="s" the value is a position in the shared strings, not the text itself.
    case TUIXlsxCellKind::xckText:
      AOut += QStringLiteral(" t=\"s\"><v>") + QString::number(SharedStringIndex(ACell.Text)) +
              QStringLiteral("</v></c>");
      break;
    case TUIXlsxCellKind::xckNumber:
    case TUIXlsxCellKind::xckDate:
      // Infinity and NaN have no numeric form in the file. The cell stays blank but keeps its
      // style, whereas XlsxFloatStr would turn them into 0.
      if (!std::isfinite(ACell.Number))
        AOut += QStringLiteral("></c>");
      else
        AOut += QStringLiteral("><v>") + XlsxFloatStr(ACell.Number) + QStringLiteral("</v></c>");
      break;
    case TUIXlsxCellKind::xckBoolean:
      AOut += QStringLiteral(" t=\"b\"><v>") + (ACell.Number != 0 ? u'1' : u'0') + QStringLiteral("</v></c>");
      break;
    case TUIXlsxCellKind::xckEmpty:
      AOut += QStringLiteral("></c>");
      break;
  }
}

QString TXlsxPackageWriter::SharedStringsXml() const {
  QString s = kXmlDecl;
  const QString n = QString::number(FStrings.size());
  s += QStringLiteral("<sst xmlns=\"") + kMainNs + QStringLiteral("\" count=\"") + n +
       QStringLiteral("\" uniqueCount=\"") + n + QStringLiteral("\">");
  // Written in list order, as the cells already refer to these positions. The xml:space attribute
  // preserves blanks at either end of a text.
  for (const QString& t : FStrings)
    s += QStringLiteral("<si><t xml:space=\"preserve\">") + XmlEscape(t) + QStringLiteral("</t></si>");
  s += QStringLiteral("</sst>");
  return s;
}

QString TXlsxPackageWriter::StylesXml() const {
  QString s = kXmlDecl;
  s += QStringLiteral("<styleSheet xmlns=\"") + kMainNs + QStringLiteral("\">");
  if (!FFormats.isEmpty()) {
    s += QStringLiteral("<numFmts count=\"") + QString::number(FFormats.size()) + QStringLiteral("\">");
    // Ids below 164 are left to the built-in formats. The numbering has to match NumberFormatId:
    // the second code in the list is 165 in both places.
    for (int i = 0; i < FFormats.size(); ++i)
      s += QStringLiteral("<numFmt numFmtId=\"") + QString::number(164 + i) + QStringLiteral("\" formatCode=\"") +
           XmlEscape(FFormats[i]) + QStringLiteral("\"/>");
    s += QStringLiteral("</numFmts>");
  }
  s += QStringLiteral(
      "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
      "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>");
  // Spreadsheet programs reserve the first two fills for "none" and "gray125", so the registered
  // colours start at 2, as FillId assumes.
  s += QStringLiteral("<fills count=\"") + QString::number(FFills.size() + 2) +
       QStringLiteral("\"><fill><patternFill patternType=\"none\"/></fill>"
                      "<fill><patternFill patternType=\"gray125\"/></fill>");
  // Eight hex digits with leading zeros kept: 0x00FFCC00 is written as 00FFCC00.
  for (std::uint32_t color : FFills)
    s += QStringLiteral("<fill><patternFill patternType=\"solid\"><fgColor rgb=\"") +
         QStringLiteral("%1").arg(color, 8, 16, QLatin1Char('0')).toUpper() +
         QStringLiteral("\"/><bgColor indexed=\"64\"/></patternFill></fill>");
  s += QStringLiteral("</fills>");
  s += QStringLiteral(
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>");
  s += QStringLiteral("<cellXfs count=\"") + QString::number(FStyleKeys.size()) +
       QStringLiteral("\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>");
  for (int i = 1; i < FStyleKeys.size(); ++i) {
    // Takes apart the key made by StyleIndex: number format id, bold flag, fill id, alignment.
    // "0|1|2|2" is a bold cell with the first registered colour, centred.
    const QStringList p = FStyleKeys[i].split(u'|');
    const QString& fmt = p[0];
    const bool bold = p[1] == u"1";
    const QString& fill = p[2];
    const int align = p[3].toInt();
    s += QStringLiteral("<xf numFmtId=\"") + fmt + QStringLiteral("\" fontId=\"") + (bold ? u'1' : u'0') +
         QStringLiteral("\" fillId=\"") + fill + QStringLiteral("\" borderId=\"0\" xfId=\"0\"");
    if (fmt != u"0") s += QStringLiteral(" applyNumberFormat=\"1\"");
    if (bold) s += QStringLiteral(" applyFont=\"1\"");
    if (fill != u"0") s += QStringLiteral(" applyFill=\"1\"");
    // The array follows the order of TUIXlsxAlign from xaLeft on, so a change to the enum has to
    // be repeated here. The default, 0, writes no alignment, while a chosen one also centres the
    // cell vertically.
    if (align >= 1 && align <= 3) {
      static const char16_t* const names[] = {u"left", u"center", u"right"};
      s += QStringLiteral(" applyAlignment=\"1\"><alignment horizontal=\"") +
           QString::fromUtf16(names[align - 1]) + QStringLiteral("\" vertical=\"center\"/></xf>");
    } else {
      s += QStringLiteral("/>");
    }
  }
  s += QStringLiteral("</cellXfs>");
  s += QStringLiteral(
      "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>");
  s += QStringLiteral("</styleSheet>");
  return s;
}

// Equal texts share one entry, numbered by first use. The hash spares a search through the list;
// both have to grow together or the indexes drift apart.
int TXlsxPackageWriter::SharedStringIndex(const QString& AText) {
  auto it = FStringIndex.constFind(AText);
  if (it != FStringIndex.constEnd()) return it.value();
  const int index = static_cast<int>(FStrings.size());
  FStrings << AText;
  FStringIndex.insert(AText, index);
  return index;
}

// Id 0 is the built-in General format. Other codes are numbered by first use, and a code seen
// before gets its old id back.
int TXlsxPackageWriter::NumberFormatId(const QString& ACode) {
  if (ACode.isEmpty()) return 0;
  qsizetype i = FFormats.indexOf(ACode);
  if (i < 0) {
    i = FFormats.size();
    FFormats << ACode;
  }
  return 164 + static_cast<int>(i);
}

// Colour 0 means no fill and maps to the reserved fill 0. Both other returns are 2 plus the
// position: after push_back the size is already one higher, so the first colour gives 1 + 1 = 2.
int TXlsxPackageWriter::FillId(std::uint32_t AColor) {
  if (AColor == 0) return 0;
  auto it = std::find(FFills.begin(), FFills.end(), AColor);
  if (it != FFills.end()) return 2 + static_cast<int>(it - FFills.begin());
  FFills.push_back(AColor);
  return 1 + static_cast<int>(FFills.size());
}

// Returns the position of the cell's style in cellXfs, adding it when new. A cell without any
// formatting goes straight to slot 0 and registers nothing.
int TXlsxPackageWriter::StyleIndex(const TUIXlsxCell& ACell) {
  if (ACell.NumberFormat.isEmpty() && !ACell.Bold && ACell.Fill == 0 && ACell.Align == TUIXlsxAlign::xaDefault)
    return 0;
  // Building the key also registers a new format or colour. It holds ids instead of the format
  // code, because a "|" within a code would upset the split in StylesXml. A bold cell with the
  // first custom format gives "164|1|0|0".
  const QString key = QStringLiteral("%1|%2|%3|%4")
                          .arg(NumberFormatId(ACell.NumberFormat))
                          .arg(ACell.Bold ? 1 : 0)
                          .arg(FillId(ACell.Fill))
                          .arg(static_cast<int>(ACell.Align));
  auto it = FStyleIndex.constFind(key);
  if (it != FStyleIndex.constEnd()) return it.value();
  const int index = static_cast<int>(FStyleKeys.size());
  FStyleKeys << key;
  FStyleIndex.insert(key, index);
  return index;
}

// ---- helpers ----

QString ColumnLetters(int AIndex) {
  QString s;
  // These letters have no zero digit, hence the 1 taken off before each division. Index 27 starts
  // as n = 28: remainder 1 gives B, n becomes 1, remainder 0 gives A, so the result is AB. A
  // negative index counts as 0.
  int n = std::max(AIndex, 0) + 1;
  while (n > 0) {
    const int r = (n - 1) % 26;
    s.prepend(QChar(u'A' + r));
    n = (n - 1) / 26;
  }
  return s;
}

QString CellRef(int ARow, int ACol) { return ColumnLetters(ACol) + QString::number(ARow + 1); }

namespace {
// A name may neither start nor end with a blank or an apostrophe.
void TrimSheetName(QString& AName) {
  // One pass is not enough, as removing an apostrophe can uncover a blank and the blank another
  // apostrophe: "' 'A" becomes " 'A" in the first pass and "A" in the second.
  for (;;) {
    const QString before = AName;
    AName = AName.trimmed();
    while (AName.startsWith(u'\'')) AName.remove(0, 1);
    while (AName.endsWith(u'\'')) AName.chop(1);
    if (AName == before) break;
  }
}
}  // namespace

QString SanitizeSheetName(const QString& AName) {
  static const QString forbidden = QStringLiteral("*/:?[\\]");
  QString s;
  s.reserve(AName.size());
  for (QChar ch : AName)
    if (!forbidden.contains(ch)) s.append(ch);
  // Comes after the filter, because a dropped character can expose a blank, as in "/ Sales".
  TrimSheetName(s);
  if (s.size() > 31) {
    qsizetype cut = 31;
    // If the last unit kept is the first half of a pair, the cut moves back to 30 and the pair
    // goes as a whole.
    if (s.at(cut - 1).isHighSurrogate()) --cut;
    s.truncate(cut);
    TrimSheetName(s);  // the cut may end on a blank or an apostrophe
  }
  if (s.isEmpty() || s.compare(u"History", Qt::CaseInsensitive) == 0) return QStringLiteral("Sheet1");
  return s;
}

QString XlsxFloatStr(double AValue) {
  // The format below would print these as INF or NAN, which is no number in the XML.
  if (!std::isfinite(AValue)) return QStringLiteral("0");
  if (AValue == 0) return QStringLiteral("0");  // also -0
  char buf[64];
  // Fifteen digits hide the binary rounding noise that seventeen would show, as in the sum of 0.1
  // and 0.2.
  std::snprintf(buf, sizeof buf, "%.15G", AValue);
  QString s = QString::fromLatin1(buf);
  const qsizetype e = s.indexOf(u'E');
  // %G writes a plus sign and at least two exponent digits. The sign and the padding are removed:
  // 1E+20 becomes 1E20 and 1E-07 becomes 1E-7.
  if (e >= 0) {
    QString mant = s.left(e);
    QString exp = s.mid(e + 1);
    bool negative = exp.startsWith(u'-');
    if (exp.startsWith(u'+') || negative) exp.remove(0, 1);
    while (exp.size() > 1 && exp.startsWith(u'0')) exp.remove(0, 1);
    s = mant + u'E' + (negative ? QStringLiteral("-") : QString()) + exp;
  }
  return s;
}

bool XlsxTryParseNumber(const QString& AText, double& AValue) {
  const QString t = AText.trimmed();
  if (t.isEmpty()) return false;
  bool ok = false;
  // The order settles ambiguous texts: where the dot groups thousands, "1.234" is read as 1234,
  // and the C locale is tried only if the first reading fails.
  double v = QLocale().toDouble(t, &ok);
  if (!ok) v = QLocale::c().toDouble(t, &ok);
  // "inf" or "nan" are no numbers for a spreadsheet.
  if (!ok || !std::isfinite(v)) return false;
  // Assigned only on success, so the caller's value survives a failed parse.
  AValue = v;
  return true;
}

double XlsxDateSerial(const QDateTime& AValue) {
  // With this start date the serials agree with spreadsheets from 1 March 1900 on, because those
  // count a 29 February 1900 that did not exist. That March day is 61, and noon on it 61.5.
  static const QDate epoch(1899, 12, 30);
  return static_cast<double>(epoch.daysTo(AValue.date())) + AValue.time().msecsSinceStartOfDay() / 86400000.0;
}

namespace {
// Day, month and year in the order of the process-wide short date format.
bool ParseLocaleDateTime(const QString& AText, QDateTime& AValue) {
  // The pattern only finds three numbers and an optional time. The first and the third may have
  // four digits, since the year can stand at either end.
  static const QRegularExpression re(QStringLiteral(
      R"(^(\d{1,4})[/.\-](\d{1,2})[/.\-](\d{1,4})(?:[ T]+(\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,3}))?)?)?$)"));
  const auto m = re.match(AText);
  if (!m.hasMatch()) return false;
  const QString fmt = QLocale().dateFormat(QLocale::ShortFormat);
  const qsizetype pd = fmt.indexOf(u'd'), pm = fmt.indexOf(u'M'), py = fmt.indexOf(u'y');
  if (pd < 0 || pm < 0 || py < 0) return false;
  // Sorting the positions of d, M and y in the format gives the field order; the second value is
  // the slot in parts. "dd/MM/yyyy" has them at 0, 3 and 6, so the text is read as day, month,
  // year.
  std::vector<std::pair<qsizetype, int>> order = {{pd, 0}, {pm, 1}, {py, 2}};
  std::sort(order.begin(), order.end());
  int parts[3] = {0, 0, 0};
  int yearWidth = 0;
  for (int i = 0; i < 3; ++i) {
    parts[order[static_cast<size_t>(i)].second] = m.captured(i + 1).toInt();
    if (order[static_cast<size_t>(i)].second == 2) yearWidth = static_cast<int>(m.captured(i + 1).size());
  }
  int year = parts[2];
  // The number of digits decides, not the value: "24" becomes 2024 while "0024" stays year 24.
  // Three digits are refused.
  if (yearWidth <= 2) year += 2000;
  else if (yearWidth != 4) return false;
  const QDate date(year, parts[1], parts[0]);
  if (!date.isValid()) return false;
  QTime time(0, 0);
  if (m.capturedLength(4) > 0) {
    // Missing seconds or milliseconds are empty captures and count as 0. The fraction is padded on
    // the right, so ".5" means 500 ms and not 5.
    time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                 m.captured(7).leftJustified(3, u'0').toInt());
    if (!time.isValid()) return false;
  }
  AValue = QDateTime(date, time);
  return true;
}
}  // namespace

bool XlsxTryParseDate(const QString& AText, double& AValue) {
  const QString t = AText.trimmed();
  if (t.isEmpty()) return false;
  QDateTime dt;
  // ISO texts can fail here first and then pass below: with day-first settings "2024-05-17" would
  // need a day 2024, so the date is invalid and the ISO reading takes over.
  if (!ParseLocaleDateTime(t, dt)) {
    dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid()) return false;
  }
  // The wall-clock time as written: no zone conversion.
  AValue = XlsxDateSerial(dt);
  return true;
}

QString XlsxCurrencyFormat(const QString& ASymbol) {
  QString symbol = ASymbol.trimmed();
  if (symbol.isEmpty()) return QStringLiteral("#,##0.00");
  // A quote inside the symbol would end the quoted literal of the format code too early.
  symbol.remove(u'"');
  return u'"' + symbol + QStringLiteral(" \"#,##0.00");
}

double PixelsToColumnWidth(int APixels) {
  // Hundredths in integers: (p - 5) * 100 / 7 never ends in an exact half.
  const long long n = (static_cast<long long>(APixels) - 5) * 100;
  // For 64 pixels n is 5900: q = 842 and r = 6, which rounds up to 843, a width of 8.43.
  long long q = n / 7, r = n % 7;
  // Division truncates towards zero, so below 5 pixels the remainder can be negative. This turns
  // it into a floor with r in 0..6, as the rounding test expects.
  if (r < 0) {
    r += 7;
    --q;
  }
  if (2 * r > 7) ++q;
  return std::max(static_cast<double>(q) / 100.0, 1.0);
}
