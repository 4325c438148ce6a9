// Every export is read back by an independent reader: openpyxl for XLSX,
// Python's csv module for CSV and its html.parser for HTML.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include "Exception.h"
#include "UI.Clipboard.h"
#include "UI.DataTable.h"
#include "UI.Xlsx.h"

namespace {

// Debian's interpreter: the one that sees python3-openpyxl.
QString Python() {
  return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                               : QStringLiteral("python3");
}

// Runs a Python script on a file; the script prints one JSON value.
QJsonValue ReadBack(const char* AScript, const QString& AFile) {
  // The script gets the file path as sys.argv[1]. Failures are reported without ending the test,
  // since gtest's fatal assertions cannot be used in a function that returns a value; the caller
  // then gets a null value that reads as an empty array or object.
  QProcess p;
  p.start(Python(), {QStringLiteral("-c"), QString::fromUtf8(AScript), AFile});
  if (!p.waitForStarted(5000) || !p.waitForFinished(60000)) {
    ADD_FAILURE() << "python3 did not run";
    return {};
  }
  const QByteArray out = p.readAllStandardOutput();
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  QJsonParseError err{};
  // QJsonDocument takes only an array or an object at the top level, so the output is wrapped in
  // brackets and its first element is returned. That lets a script print any kind of JSON value.
  const QJsonDocument doc = QJsonDocument::fromJson("[" + out + "]", &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << out.toStdString();
  return doc.array().at(0);
}

// Gives value, type, number format, boldness and solid fill for every cell of the first sheet.
// Dates become ISO texts because json cannot write a datetime. Row numbers in hidden start at 1 as
// in the sheet, whereas levels is a list whose entry 0 belongs to row 1.
const char* const kXlsxReader = R"PY(
import sys, json, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
rows = []
for row in ws.iter_rows():
    cells = []
    for c in row:
        v = c.value
        if isinstance(v, datetime.datetime):
            v = v.isoformat()
        cells.append({"v": v, "t": c.data_type, "f": c.number_format, "b": bool(c.font.b),
                      "fill": c.fill.fgColor.rgb if c.fill.fill_type == "solid" else ""})
    rows.append(cells)
dims = ws.row_dimensions
print(json.dumps({
    "sheets": wb.sheetnames, "rows": rows, "freeze": ws.freeze_panes or "",
    "filter": ws.auto_filter.ref or "", "merged": sorted(str(r) for r in ws.merged_cells.ranges),
    "hidden": [r for r in range(1, ws.max_row + 1) if dims[r].hidden],
    "levels": [dims[r].outline_level for r in range(1, ws.max_row + 1)],
    "widthA": ws.column_dimensions["A"].width}))
)PY";

// The utf-8-sig codec drops the byte order mark, which would otherwise stick to the first header.
// With newline="" Python leaves CR LF and LF inside quoted values as they were written.
const char* const kCsvReader = R"PY(
import sys, json, csv
with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    print(json.dumps(list(csv.reader(f, delimiter=",", quotechar='"'))))
)PY";

// HTMLParser turns entities back into characters, so a properly escaped text comes out equal to
// the stored one, while an unescaped <b> would be taken as a tag and go missing. Text outside td
// and th is ignored because cell is None there.
const char* const kHtmlReader = R"PY(
import sys, json
from html.parser import HTMLParser
class Reader(HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows, self.row, self.cell, self.styles = [], None, None, []
    def handle_starttag(self, tag, attrs):
        if tag == "tr": self.row = []
        elif tag in ("td", "th"): self.cell = ""
        elif tag == "span": self.styles.append(dict(attrs))
    def handle_endtag(self, tag):
        if tag in ("td", "th"): self.row.append(self.cell); self.cell = None
        elif tag == "tr": self.rows.append(self.row)
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
r = Reader()
with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    r.feed(f.read())
print(json.dumps({"rows": r.rows, "spans": r.styles}))
)PY";

// Opened without the Text flag, so the byte order mark and the CR LF pairs can be checked byte for
// byte.
QByteArray FileBytes(const QString& AFile) {
  QFile f(AFile);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

QJsonArray Strings(const QStringList& AList) {
  QJsonArray a;
  for (const QString& s : AList) a.append(s);
  return a;
}

// Texts that must come through every export as they are.
const QStringList kNasty = {
    QString::fromUtf8("=1+2"),
    QString::fromUtf8("+55 11 98765-4321"),
    QString::fromUtf8("-abc"),
    QString::fromUtf8("@SUM(A1:A2)"),
    QString::fromUtf8("A\xc3\xa7\xc3\xa3o \"aspas\", v\xc3\xadrgula; <b>&amp;</b>"),
    QString::fromUtf8("linha 1\r\nlinha 2\nlinha 3"),
};

// Runs its tests under Brazilian Portuguese, where a comma marks decimals and a dot groups
// thousands. FSaved is constructed before SetUp runs and thus holds the earlier default locale,
// which TearDown puts back. The temporary directory goes away with the fixture, along with the
// exported files.
class DataTableExport : public ::testing::Test {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    ASSERT_TRUE(FDir.isValid());
  }
  void TearDown() override { QLocale::setDefault(FSaved); }
  QString Path(const QString& AName) const { return FDir.filePath(AName); }

  // name (text), valor (currency R$), data (date), ativo (boolean), qtd
  // (number), a hidden column and an action column; one row per nasty text
  // plus typed rows.
  void Fill(TUIDataTable& T) {
    // The slash is on purpose: the sheet is named after the object, and the character has to be
    // dropped from that name.
    T.setObjectName("Vendas/Março");
    T.AddColumn("nome", "Nome", "nome", 145);
    T.AddColumn("valor", "Valor", "valor", 100);
    T.AddColumn("data", "Data", "data", 100);
    T.AddColumn("ativo", "Ativo", "ativo", 60);
    T.AddColumn("qtd", "Qtd", "qtd", 60);
    T.AddColumn("oculta", "Oculta", "oculta", 60);
    T.AddColumn("acao", "", "acao", 40);
    T.SetColType("valor", TUIColType::ctCurrency);
    T.SetColCurrencySymbol("valor", "R$ ");
    T.SetColType("data", TUIColType::ctDate);
    T.SetColType("ativo", TUIColType::ctBoolean);
    T.SetColType("qtd", TUIColType::ctNumber);
    // The action column is left out of the XLSX only. CSV, HTML and the clipboard text keep it,
    // with an empty header and the value y.
    T.SetColType("acao", TUIColType::ctAction);
    T.ColumnsForEdit()[5].Visible = false;
    T.BeginRowUpdate();
    // Quantities run 0, -1, ..., -5, and abc stands in the currency column to show what becomes of
    // a text that is no number.
    for (int i = 0; i < kNasty.size(); ++i)
      T.AddMemRow({kNasty[i], "abc", "", "", QString::number(-i), "x", "y"});
    // In this locale 1.234 is one thousand two hundred and thirty-four, and 1234,5 has one decimal
    // place.
    T.AddMemRow({"Caf\u00e9", "1234,5", "31/12/2024 14:30", "Yes", "1.234", "x", "y"});
    T.AddMemRow({"Feij\u00e3o", "-2,25", "31/12/2024", "TRUE", "2,5", "x", "y"});
    T.AddMemRow({"Arroz", "", "2024-05-01", "1", "", "x", "y"});
    // Sim is a text the boolean column does not take as true, unlike Yes, TRUE and 1 in the rows
    // above.
    T.AddMemRow({"Sal", "7", "", "Sim", "-7", "x", "y"});
    T.EndRowUpdate();
  }

  QTemporaryDir FDir;
  QLocale FSaved;
};

}  // namespace

TEST_F(DataTableExport, XlsxHoldsTypedCellsAndTextNeverBecomesAFormula) {
  TUIDataTable t;
  Fill(t);
  t.ColumnsForEdit()[0].Fixed = TUIColumnFixed::cfLeft;
  t.ExportToXLSX(Path("v.xlsx"));
  const QJsonObject book = ReadBack(kXlsxReader, Path("v.xlsx")).toObject();
  EXPECT_EQ(book["sheets"].toArray(), QJsonArray({"VendasMarço"}));
  EXPECT_EQ(book["freeze"].toString(), "B2") << "below the header, right of the pinned column";
  // Five exported columns give A to E; one header, six texts and four typed rows give row 11.
  EXPECT_EQ(book["filter"].toString(), "A1:E11") << "from the header row down";
  EXPECT_NEAR(book["widthA"].toDouble(), 20, 0.01) << "(145 - 5) / 7";
  const QJsonArray rows = book["rows"].toArray();
  ASSERT_EQ(rows.size(), 1 + kNasty.size() + 4);

  // Counts rows and columns from 0, with the header as row 0, so cell(1, 0) is A2 in the sheet.
  // Columns are those written to the file: quantity is 4, as nothing before it is left out.
  auto cell = [&](int r, int c) { return rows[r].toArray()[c].toObject(); };
  QStringList header;
  for (const QJsonValue& c : rows[0].toArray()) header << c.toObject()["v"].toString();
  EXPECT_EQ(header, QStringList({"Nome", "Valor", "Data", "Ativo", "Qtd"})) << "no hidden nor action column";
  EXPECT_TRUE(cell(0, 0)["b"].toBool());
  EXPECT_EQ(cell(0, 0)["fill"].toString(), "FFE5E7EB");

  for (int i = 0; i < kNasty.size(); ++i) {
    SCOPED_TRACE(kNasty[i].toStdString());
    EXPECT_EQ(cell(1 + i, 0)["t"].toString(), "s") << "a text cell, not a formula";
    // XML reads a CR LF inside a text as one line feed.
    EXPECT_EQ(cell(1 + i, 0)["v"].toString(), QString(kNasty[i]).replace("\r\n", "\n"));
    EXPECT_EQ(cell(1 + i, 1)["t"].toString(), "s") << "abc in a currency column is text";
  }
  struct Typed {
    int Row, Col;
    QJsonValue Value;
    const char* Type;
    const char* Format;
  };
  // Index of the first typed row, 7: the header and the six texts come before it.
  const int b = 1 + int(kNasty.size());
  const Typed typed[] = {
      {b, 1, 1234.5, "n", "\"R$ \"#,##0.00"},
      {b, 2, "2024-12-31T14:30:00", "d", "dd/mm/yyyy hh:mm"},
      {b, 3, true, "b", "General"},
      {b, 4, 1234, "n", "#,##0"},
      {b + 1, 1, -2.25, "n", "\"R$ \"#,##0.00"},
      {b + 1, 2, "2024-12-31T00:00:00", "d", "dd/mm/yyyy"},
      {b + 1, 3, true, "b", "General"},
      {b + 1, 4, 2.5, "n", "#,##0.00"},
      {b + 2, 1, QJsonValue::Null, "n", "General"},
      {b + 2, 2, "2024-05-01T00:00:00", "d", "dd/mm/yyyy"},
      {b + 2, 3, true, "b", "General"},
      {b + 3, 3, false, "b", "General"},
      {b + 3, 4, -7, "n", "#,##0"},
  };
  // The format follows the value as well as the column type: 31/12/2024 14:30 gets a format with
  // the time and the bare date one without, while 1234 shows no decimals and 2,5 shows two. An
  // empty currency text leaves an empty cell in the General format.
  for (const Typed& x : typed) {
    SCOPED_TRACE(testing::Message() << "row " << x.Row << " column " << x.Col);
    const QJsonObject c = cell(x.Row, x.Col);
    EXPECT_EQ(c["v"], x.Value);
    EXPECT_EQ(c["t"].toString(), x.Type);
    EXPECT_EQ(c["f"].toString(), x.Format);
  }
}

TEST_F(DataTableExport, XlsxRowsFollowTheViewAndItsGroups) {
  TUIDataTable t;
  Fill(t);
  t.ColFilter(4, "-");  // the negative quantities: -1 .. -5 and -7
  t.SortBy("qtd", TUIColumnSortDir::sdAsc);
  t.SetShowFooter(true);
  t.SetColFooterFn("qtd", TUIFooterFn::ffSum);
  t.SetColFooterFn("valor", TUIFooterFn::ffAvg);
  t.SetColFooterFn("ativo", TUIFooterFn::ffCount);
  TUIXlsxWorkbook book;
  t.ExportToXlsxSheet(*book.AddSheet("Filtrada"));
  book.SaveToFile(Path("f.xlsx"));
  QJsonObject read = ReadBack(kXlsxReader, Path("f.xlsx")).toObject();
  QJsonArray rows = read["rows"].toArray();
  QJsonArray qtd;
  // Starts after the header and stops before the last row, which is the footer.
  for (int r = 1; r < rows.size() - 1; ++r) qtd.append(rows[r].toArray()[4].toObject()["v"]);
  EXPECT_EQ(qtd, QJsonArray({-7, -5, -4, -3, -2, -1})) << "only the filtered rows, in view order";
  const QJsonArray footer = rows.last().toArray();
  EXPECT_EQ(footer[0].toObject()["v"].toString(), "Total");
  // The sum covers the filtered rows only: -7 - 5 - 4 - 3 - 2 - 1 = -22.
  EXPECT_EQ(footer[4].toObject()["v"].toInt(), -22);
  // Five of the six filtered rows hold abc, which is skipped and not counted as 0; with zeros the
  // result would be 7 / 6.
  EXPECT_EQ(footer[1].toObject()["v"], QJsonValue(7)) << "the average over the one number";
  EXPECT_EQ(footer[3].toObject()["v"], QJsonValue(1)) << "a count of the non-empty texts: Sim";
  EXPECT_EQ(footer[3].toObject()["f"].toString(), "#,##0");

  // Grouped by the boolean column, groups collapsed: group rows at level 0
  // visible, their rows at level 1 hidden, no auto-filter.
  TUIDataTable g;
  Fill(g);
  // Set before GroupBy, so that the groups are collapsed from the moment they are made.
  g.SetGroupStartCollapsed(true);
  g.GroupBy("ativo");
  g.ExportToXLSX(Path("g.xlsx"));
  read = ReadBack(kXlsxReader, Path("g.xlsx")).toObject();
  rows = read["rows"].toArray();
  EXPECT_EQ(read["filter"].toString(), "");
  QStringList groups;
  // The header row is at level 0 too, so row 0 is passed over.
  for (int r = 0; r < rows.size(); ++r)
    if (read["levels"].toArray()[r].toInt() == 0 && r > 0) groups << rows[r].toArray()[0].toObject()["v"].toString();
  // Grouping goes by the stored text, not by its boolean meaning: Yes, TRUE and 1 make three
  // groups. They come in the order in which the texts first appear, starting with the six rows
  // whose text is empty.
  EXPECT_EQ(groups, QStringList({"Ativo:  (6)", "Ativo: Yes (1)", "Ativo: TRUE (1)", "Ativo: 1 (1)", "Ativo: Sim (1)"}));
  QJsonArray hidden;
  for (int r = 1; r <= rows.size(); ++r)
    if (read["levels"].toArray()[r - 1].toInt() == 1) hidden.append(r);
  // The list was built with sheet row numbers from 1, as the reader reports them, so this says
  // that exactly the level 1 rows are hidden.
  EXPECT_EQ(read["hidden"].toArray(), hidden);
  // All ten data rows are written even though their groups are collapsed: 6 + 1 + 1 + 1 + 1.
  EXPECT_EQ(hidden.size(), 10);
}

TEST_F(DataTableExport, CsvIsEveryStoredRowQuotedAndGuardedAgainstFormulas) {
  TUIDataTable t;
  Fill(t);
  // The filter and the sort are there to be ignored: with them the view has a single row, yet the
  // file must hold all ten.
  t.SetFilterText("Caf");
  t.SortBy("nome", TUIColumnSortDir::sdDesc);
  t.ExportToCSV(Path("v.csv"));
  const QByteArray bytes = FileBytes(Path("v.csv"));
  ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
  EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF\"Nome\",\"Valor\",\"Data\",\"Ativo\",\"Qtd\",\"\"\r\n"));
  // Twelve in all: the header, ten rows and the one pair inside the last nasty text. Its other
  // break is a bare LF and is not counted.
  EXPECT_EQ(bytes.count("\r\n"), 1 + kNasty.size() + 4 + 1) << "one line per row; one CR LF inside a value";

  QJsonArray expected;
  expected.append(Strings({"Nome", "Valor", "Data", "Ativo", "Qtd", ""}));
  // An apostrophe goes in front of texts starting with =, +, - or @, unless the text is a number.
  // The last two start with a letter and need only quoting.
  const QStringList guarded = {"'=1+2", "'+55 11 98765-4321", "'-abc", "'@SUM(A1:A2)", kNasty[4], kNasty[5]};
  for (int i = 0; i < kNasty.size(); ++i)
    expected.append(Strings({guarded[i], "abc", "", "", QString::number(-i), "y"}));
  expected.append(Strings({"Caf\u00e9", "1234,5", "31/12/2024 14:30", "Yes", "1.234", "y"}));
  expected.append(Strings({"Feij\u00e3o", "-2,25", "31/12/2024", "TRUE", "2,5", "y"}));
  expected.append(Strings({"Arroz", "", "2024-05-01", "1", "", "y"}));
  expected.append(Strings({"Sal", "7", "", "Sim", "-7", "y"}));
  EXPECT_EQ(ReadBack(kCsvReader, Path("v.csv")).toArray(), expected)
      << "all stored rows in storage order; numbers like -7 and -2,25 stay numbers";
}

TEST_F(DataTableExport, HtmlShowsTheViewEscapedWithCurrencyChecksAndBadges) {
  TUIDataTable t;
  Fill(t);
  t.SetColType("nome", TUIColType::ctBadge);
  // Both colours are ARGB, background first and text second; the style in the page has only the
  // RGB part, so 0xFF102030 becomes #102030.
  t.AddBadgeMap("nome", "Fei*", 0xFF102030, 0xFFA0B0C0);
  // As text the quantities sort 2,5 then 1.234 then 0, next -7 down to -1, and the empty one last.
  // As numbers 1.234 would come first.
  t.SetColType("qtd", TUIColType::ctText);
  t.SortBy("qtd", TUIColumnSortDir::sdDesc);
  t.ExportToHTML(Path("v.html"));
  const QByteArray bytes = FileBytes(Path("v.html"));
  ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF<!DOCTYPE html><html><head><meta charset=\"UTF-8\">\r\n<style>\r\n"));
  EXPECT_TRUE(bytes.endsWith("</tr>\r\n</tbody></table></body></html>\r\n"));
  const QJsonObject read = ReadBack(kHtmlReader, Path("v.html")).toObject();
  const QJsonArray rows = read["rows"].toArray();
  ASSERT_EQ(rows.size(), 1 + kNasty.size() + 4);
  EXPECT_EQ(rows[0].toArray(), Strings({"Nome", "Valor", "Data", "Ativo", "Qtd", ""}));
  QStringList names;
  for (int r = 1; r < rows.size(); ++r) names << rows[r].toArray()[0].toString();
  // The sorted view: quantities descending as text.
  EXPECT_EQ(names, QStringList({"Feij\u00e3o", "Caf\u00e9", kNasty[0], "Sal", kNasty[5], kNasty[4], kNasty[3],
                                kNasty[2], kNasty[1], "Arroz"}));
  const QJsonArray feijao = rows[1].toArray(), cafe = rows[2].toArray(), sal = rows[4].toArray();
  EXPECT_EQ(cafe[1].toString(), "R$ 1.234,50");
  // The minus sign stands before the currency symbol, not between it and the number.
  EXPECT_EQ(feijao[1].toString(), "-R$ 2,25");
  EXPECT_EQ(sal[1].toString(), "R$ 7,00");
  // Row 3 is the first nasty text. Here abc is formatted as an amount, whereas the XLSX export
  // keeps it as text.
  EXPECT_EQ(rows[3].toArray()[1].toString(), "R$ 0,00") << "abc counts as 0";
  EXPECT_EQ(cafe[3].toString(), "\u2713") << "Yes";
  EXPECT_EQ(feijao[3].toString(), "\u2713") << "TRUE";
  EXPECT_EQ(sal[3].toString(), "\u2717") << "Sim";
  EXPECT_EQ(rows[10].toArray()[3].toString(), "\u2713") << "1";
  const QJsonArray spans = read["spans"].toArray();
  // One badge for every data row of the name column; the header has none. A name that matches no
  // pattern gets the default grey, as the second span shows.
  ASSERT_EQ(spans.size(), 10);
  EXPECT_EQ(spans[0].toObject()["style"].toString(), "background:#102030;color:#A0B0C0") << "Fei* matches Feij\u00e3o";
  EXPECT_EQ(spans[0].toObject()["class"].toString(), "badge");
  EXPECT_EQ(spans[1].toObject()["style"].toString(), "background:#e5e7eb;color:#374151");
}

TEST_F(DataTableExport, ClipboardAndFilesReplacedOnlyWhenComplete) {
  TUIDataTable t;
  Fill(t);
  t.ExportToClipboard();
  const QStringList lines = ClipboardGetText().split("\r\n");
  // Header, ten rows and the empty piece after the final CR LF. Breaks inside cells are replaced
  // by spaces, so they add no lines.
  ASSERT_EQ(lines.size(), 1 + kNasty.size() + 4 + 1);
  EXPECT_EQ(lines[0], "Nome\tValor\tData\tAtivo\tQtd\t");
  // No apostrophe is added here, unlike in the CSV.
  EXPECT_EQ(lines[1], "=1+2\tabc\t\t\t0\ty") << "a paste back into the grid keeps the text";
  EXPECT_EQ(lines[6], "linha 1  linha 2 linha 3\tabc\t\t\t-5\ty");

  // An existing file is replaced whole; a file that cannot be written raises
  // and leaves nothing behind.
  QFile old(Path("v.csv"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  // Much longer than the export, so a file overwritten only from its start would still end in x's.
  old.write(QByteArray(200000, 'x'));
  old.close();
  t.ExportToCSV(Path("v.csv"));
  EXPECT_FALSE(FileBytes(Path("v.csv")).contains("xxx"));
  // The target directory does not exist and is not created by the export, as the last check
  // confirms.
  EXPECT_THROW(t.ExportToCSV(Path("missing/v.csv")), Exception);
  EXPECT_THROW(t.ExportToHTML(Path("missing/v.html")), Exception);
  EXPECT_THROW(t.ExportToXLSX(Path("missing/v.xlsx")), Exception);
  EXPECT_FALSE(QDir(Path("missing")).exists());
}
