/*
 * Tests the spreadsheet writer at two levels: the helpers and the sheet model are called directly,
 * while whole workbooks are saved to a temporary folder and taken apart again by external
 * programs. Run starts such a program; Entries and Part fetch names and contents from the archive,
 * and XPath and Count query a part that is handed over on standard input. CheckPackage goes first
 * in the tests that inspect a saved package, so later queries work on parts known to be
 * well-formed. The programs unzip, zipinfo and xmllint must be installed, since one that does not
 * start is a test failure and not a skip.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <limits>

#include "TestSupport.h"
#include "UI.OpenXml.h"
#include "UI.Xlsx.h"

// The package is read back with independent tools: unzip for the container,
// xmllint for well-formedness and for the values inside the parts.
namespace {
// Answers the standard output. Without AExit a non-zero exit code fails the test and shows the
// program's error output; with AExit the caller judges the code itself. If the program does not
// start, AExit stays untouched, which is why callers preset it to -1.
QByteArray Run(const QString& AProgram, const QStringList& AArgs, const QByteArray& AInput = {},
               int* AExit = nullptr) {
  QProcess p;
  p.start(AProgram, AArgs);
  if (!p.waitForStarted(5000)) {
    ADD_FAILURE() << "cannot start " << AProgram.toStdString();
    return {};
  }
  if (!AInput.isEmpty()) p.write(AInput);
  // A program reading "-" waits for the end of its input; without this it would sit there until
  // the 20-second limit.
  p.closeWriteChannel();
  p.waitForFinished(20000);
  if (AExit)
    *AExit = p.exitCode();
  else
    EXPECT_EQ(p.exitCode(), 0) << AProgram.toStdString() << " " << AArgs.join(u' ').toStdString() << "\n"
                               << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput();
}

// One name per line in archive order, so the order of the entries can be compared as well.
QStringList Entries(const QString& AFile) {
  return QString::fromUtf8(Run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), AFile})).split(u'\n', Qt::SkipEmptyParts);
}

QByteArray Part(const QString& AFile, QString AName) {
  // unzip takes names as patterns in which square brackets form a character class, so
  // "[Content_Types].xml" is found only with its brackets escaped.
  AName.replace(u'[', QStringLiteral("\\[")).replace(u']', QStringLiteral("\\]"));
  return Run(QStringLiteral("unzip"), {QStringLiteral("-p"), AFile, AName});
}

// Taking the exit code keeps Run from reporting a malformed part itself; the caller can then show
// the part's name and text.
bool WellFormed(const QByteArray& AXml) {
  int exit = -1;
  Run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("-")}, AXml, &exit);
  return exit == 0;
}

// XPath over a part; elements are named without their namespace: //c[@r='A1']/v
QString XPath(const QByteArray& AXml, QString AExpr) {
  static const QRegularExpression name(QStringLiteral(R"((/+)([A-Za-z]+))"));
  AExpr.replace(name, QStringLiteral("\\1*[local-name()='\\2']"));
  int exit = -1;
  // string() takes the first matching node and gives an empty text when there is none. An empty
  // answer thus does not tell a missing node from an empty one; the tests use Count where that
  // matters.
  QByteArray out = Run(QStringLiteral("xmllint"),
                       {QStringLiteral("--xpath"), QStringLiteral("string(%1)").arg(AExpr), QStringLiteral("-")}, AXml, &exit);
  // Only one break is cut, not all white space, because some expected values end in blanks of
  // their own.
  if (out.endsWith('\n')) out.chop(1);  // xmllint ends the result with a line break
  return QString::fromUtf8(out);
}

// Same rewriting of names as in XPath, but it answers the number of nodes, as text. Trimming does
// no harm to a number.
QString Count(const QByteArray& AXml, const QString& AExpr) {
  static const QRegularExpression name(QStringLiteral(R"((/+)([A-Za-z]+))"));
  QString e = AExpr;
  e.replace(name, QStringLiteral("\\1*[local-name()='\\2']"));
  int exit = -1;
  return QString::fromUtf8(Run(QStringLiteral("xmllint"),
                               {QStringLiteral("--xpath"), QStringLiteral("count(%1)").arg(e), QStringLiteral("-")}, AXml,
                               &exit))
      .trimmed();
}

// The only line break allowed in a part is the one that ends this declaration; CheckPackage skips
// its length before looking for others.
const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

// Checks the container and every part of a saved package; answers the entries.
QStringList CheckPackage(const QString& AFile, int ASheets) {
  // Tests the checksums of all entries; damage shows as a non-zero exit code, which Run reports.
  Run(QStringLiteral("unzip"), {QStringLiteral("-tq"), AFile});
  QStringList expected = {QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"),
                          QStringLiteral("xl/workbook.xml"), QStringLiteral("xl/_rels/workbook.xml.rels")};
  // Sheets are numbered from 1 and stand between the workbook's relationships and the shared
  // strings.
  for (int i = 1; i <= ASheets; ++i) expected << QStringLiteral("xl/worksheets/sheet%1.xml").arg(i);
  expected << QStringLiteral("xl/sharedStrings.xml") << QStringLiteral("xl/styles.xml");
  const QStringList entries = Entries(AFile);
  EXPECT_EQ(entries, expected);
  // zipinfo marks deflated entries "defN".
  const QStringList listing = QString::fromUtf8(Run(QStringLiteral("zipinfo"), {QStringLiteral("-s"), AFile})).split(u'\n');
  int deflated = 0;
  for (const QString& l : listing)
    if (l.contains(QStringLiteral(" defN "))) ++deflated;
  // As many deflated entries as expected parts means that none was stored uncompressed.
  EXPECT_EQ(deflated, expected.size());
  for (const QString& e : entries) {
    const QByteArray xml = Part(AFile, e);
    EXPECT_TRUE(xml.startsWith(kDecl)) << e.toStdString();
    EXPECT_FALSE(xml.mid(int(strlen(kDecl))).contains('\n')) << e.toStdString();
    EXPECT_TRUE(WellFormed(xml)) << e.toStdString() << "\n" << xml.toStdString();
  }
  return entries;
}

// Switches the default locale for one scope. The setting is process-wide, so without the restore
// in the destructor later tests would run under it too. FSaved is filled in the initializer list,
// before the body changes the default.
struct DefaultLocale {
  explicit DefaultLocale(const QLocale& ALocale) : FSaved(QLocale()) { QLocale::setDefault(ALocale); }
  ~DefaultLocale() { QLocale::setDefault(FSaved); }
  QLocale FSaved;
};
}  // namespace

TEST(UIXlsxHelpers, LettersNamesAndNumbers) {
  // Column letters count from index 0 and have no zero digit: after Z (25) comes AA (26), after ZZ
  // (701) comes AAA (702). 16383, XFD, is the last column of the format.
  const std::vector<std::pair<int, QString>> letters = {
      {0, "A"}, {25, "Z"}, {26, "AA"}, {51, "AZ"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const auto& [i, s] : letters) EXPECT_EQ(ColumnLetters(i), s) << i;
  EXPECT_EQ(CellRef(0, 0), "A1");
  // Row first, then column, both from 0: column 27 is AB and row 9 is written as 10.
  EXPECT_EQ(CellRef(9, 27), "AB10");

  const QString forty(40, u'x');
  // The limit is 31 UTF-16 units. Thirty letters and a character of two units make 32, and a plain
  // cut at 31 would keep half of the pair, so the whole character goes.
  const QString emojiAtCut = QString(30, u'a') + QStringLiteral("\U0001F600");
  // Characters that a sheet name may not hold are removed, then blanks and apostrophes at the
  // ends; an inner apostrophe stays. If nothing is left, or the name is the reserved "history",
  // the result is "Sheet1". In the last case the cut at 31 leaves a blank and an apostrophe at the
  // end, which go too, down to 29 letters.
  const std::vector<std::pair<QString, QString>> names = {
      {"Pedidos: 2024/05*", "Pedidos 202405"},
      {forty, forty.left(31)},
      {"*?/[]\\:", "Sheet1"},
      {"   ", "Sheet1"},
      {"", "Sheet1"},
      {"'Vendas'", "Vendas"},
      {" ' Caixa ' ", "Caixa"},
      {"history", "Sheet1"},
      {"Histórico", "Histórico"},
      {"D'Ávila", "D'Ávila"},
      {emojiAtCut, QString(30, u'a')},  // never half a character
      {QString(29, u'a') + " 'bcd", QString(29, u'a')},  // nor an apostrophe or a blank at the cut
  };
  for (const auto& [in, out] : names) EXPECT_EQ(SanitizeSheetName(in), out) << in.toStdString();
  EXPECT_EQ(TUIXlsxSheet("Pedidos: 2024/05*").Name(), "Pedidos 202405");

  // What XML 1.0 forbids is dropped rather than replaced: control characters except tab, line feed
  // and carriage return, U+FFFE, U+FFFF and unpaired surrogates. The explicit length 7 is needed
  // because the literal contains a zero, which would otherwise end the string.
  const std::vector<std::pair<QString, QString>> escapes = {
      {"a<b & c>d", "a&lt;b &amp; c&gt;d"},
      {"\"aspas\" e 'apóstrofo'", "&quot;aspas&quot; e 'apóstrofo'"},
      {QString::fromUtf16(u"x\vy\0z\x1F\f", 7), "xyz"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
      {QString::fromUtf16(u"a\uFFFFb\uFFFEc"), "abc"},
      {QString(QChar(0xD800)) + "x" + QChar(0xDC00), "x"},  // unpaired halves
      {QStringLiteral("ok \U0001F600"), QStringLiteral("ok \U0001F600")},
  };
  for (const auto& [in, out] : escapes) EXPECT_EQ(XmlEscape(in), out) << out.toStdString();

  // Numbers carry at most 15 significant digits, which hides binary noise: 0.1 + 0.2 gives "0.3".
  // Negative zero loses its sign, and exponents have neither a plus sign nor leading zeros.
  const std::vector<std::pair<double, QString>> floats = {
      {0, "0"},        {-0.0, "0"},          {1.5, "1.5"},      {-1234.25, "-1234.25"}, {0.1 + 0.2, "0.3"},
      {1e20, "1E20"},  {1.5e-7, "1.5E-7"},   {45412.5, "45412.5"}, {123456789012345678.0, "1.23456789012346E17"},
      {100, "100"},
  };
  for (const auto& [v, s] : floats) EXPECT_EQ(XlsxFloatStr(v), s) << v;

  // The symbol goes into quotes so that its letters are not read as format codes, with one blank
  // before the number. A quote inside the symbol would end that literal early and is removed; a
  // blank symbol leaves the bare number format.
  EXPECT_EQ(XlsxCurrencyFormat("R$ "), "\"R$ \"#,##0.00");
  EXPECT_EQ(XlsxCurrencyFormat("  "), "#,##0.00");
  EXPECT_EQ(XlsxCurrencyFormat("U\"S$"), "\"US$ \"#,##0.00");

  // The pairs fit (pixels - 5) / 7, rounded to two decimals and never below 1: 75 gives 10, 100
  // gives 95 / 7 = 13.57, and 12 gives exactly 1.
  const std::vector<std::pair<int, double>> widths = {{0, 1}, {12, 1}, {13, 1.14}, {75, 10}, {100, 13.57}, {-50, 1}};
  for (const auto& [px, w] : widths) EXPECT_DOUBLE_EQ(PixelsToColumnWidth(px), w) << px;
}

TEST(UIXlsxHelpers, NumbersAndDatesFromCellTexts) {
  // With this locale the comma is the decimal sign and the point separates thousands, and dates
  // are written day first.
  DefaultLocale pt(QLocale(QLocale::Portuguese, QLocale::Brazil));
  struct Num {
    QString Text;
    bool Ok;
    double Value;
  };
  // "1.234,56" is read with the point as separator. "12.5" cannot be a group of thousands and
  // still counts as 12.5. "inf" and "nan" are refused, although they are common spellings of
  // floating-point values.
  const std::vector<Num> numbers = {
      {"1234,5", true, 1234.5}, {" -2,25 ", true, -2.25},  {"1.234,56", true, 1234.56}, {"12.5", true, 12.5},
      {"42", true, 42},          {"", false, 0},           {"   ", false, 0},          {"abc", false, 0},
      {"12abc", false, 0},       {"inf", false, 0},        {"nan", false, 0},
  };
  for (const auto& n : numbers) {
    double v = -999;
    // On failure only the answer is checked; what v holds then is left open.
    EXPECT_EQ(XlsxTryParseNumber(n.Text, v), n.Ok) << n.Text.toStdString();
    if (n.Ok) {
      EXPECT_DOUBLE_EQ(v, n.Value) << n.Text.toStdString();
    }
  }

  // 01/05/2024 is serial 45413; the wall-clock time is kept as written, an
  // offset does not move it.
  struct Date {
    QString Text;
    bool Ok;
    double Value;
  };
  // The whole part counts days from 30/12/1899, which is 0, and the fraction is the time of day:
  // 18:00 is 0.75. Impossible dates such as 31/02 are refused instead of rolling over, and a wrong
  // time makes the whole text fail.
  const std::vector<Date> dates = {
      {"01/05/2024", true, 45413},
      {"1/5/2024 12:00", true, 45413.5},
      {"01/05/2024 18:00:00", true, 45413.75},
      {"2024-05-01", true, 45413},
      {"2024-05-01T06:00:00Z", true, 45413.25},
      {"2024-05-01T06:00:00-03:00", true, 45413.25},
      {"30/12/1899", true, 0},
      {"31/02/2024", false, 0},
      {"01/05/2024 25:00", false, 0},
      {"amanhã", false, 0},
      {"", false, 0},
  };
  for (const auto& d : dates) {
    double v = -999;
    EXPECT_EQ(XlsxTryParseDate(d.Text, v), d.Ok) << d.Text.toStdString();
    if (d.Ok) {
      EXPECT_NEAR(v, d.Value, 1e-9) << d.Text.toStdString();
    }
  }
}

TEST(UIXlsxSheet, CellsRowsAndRanges) {
  TUIXlsxSheet s("Dados");
  s.SetCell(5, 0, TUIXlsxCell::OfText("x"));
  EXPECT_EQ(s.RowCount(), 6);  // rows 0..5 appear
  EXPECT_EQ(s.Cell(5, 0).Text, "x");
  // Reading outside the stored cells answers an empty cell, also for negative positions, whereas
  // GetRow below raises for a row that does not exist.
  EXPECT_EQ(s.Cell(5, 3).Kind, TUIXlsxCellKind::xckEmpty);
  EXPECT_EQ(s.Cell(99, 0).Kind, TUIXlsxCellKind::xckEmpty);
  EXPECT_EQ(s.Cell(-1, -1).Kind, TUIXlsxCellKind::xckEmpty);
  // A row grows only as far as its last written cell: column 3 gives row 2 four cells, and the
  // others keep theirs.
  s.SetCell(2, 3, TUIXlsxCell::OfNumber(1));
  EXPECT_EQ(s.GetRow(2).Cells.size(), 4u);
  EXPECT_EQ(s.ColCount(), 4);
  // A width counts as use of the column even when it is 0, so column 6 makes seven columns.
  s.SetColWidth(6, 0);
  EXPECT_EQ(s.ColCount(), 7);
  EXPECT_EQ(s.GetColWidth(6), 0);
  // A column without a width reads as 0, the same as one set to 0.
  EXPECT_EQ(s.GetColWidth(60), 0);

  // Valid columns are 0 to 16383, so these are the nearest values outside on either side.
  for (int col : {16384, -1}) {
    try {
      s.SetCell(0, col, TUIXlsxCell::OfText("y"));
      ADD_FAILURE() << "no exception for column " << col;
    } catch (const EUIXlsx& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("Coluna fora da planilha: %1").arg(col));
    }
  }
  EXPECT_EQ(s.RowCount(), 6);
  EXPECT_THROW(s.SetCell(-1, 0, TUIXlsxCell::OfText("y")), EUIXlsx);
  EXPECT_THROW(s.SetCell(1048576, 0, TUIXlsxCell::OfText("y")), EUIXlsx);  // beyond any spreadsheet
  EXPECT_THROW(s.GetRow(6), EUIXlsx);
  EXPECT_THROW(s.SetRowHidden(-1, true), EUIXlsx);
  EXPECT_THROW(s.SetColWidth(-1, 3), EUIXlsx);
  s.SetCell(0, 16383, TUIXlsxCell::OfText("last"));

  // AddRow answers the index of the new row. The outline level is clamped to 0 to 7, so 9 becomes
  // 7 and -2 becomes 0.
  EXPECT_EQ(s.AddRow(9), 6);
  EXPECT_EQ(s.GetRow(6).OutlineLevel, 7);
  EXPECT_EQ(s.GetRow(s.AddRow(-2)).OutlineLevel, 0);

  // The arguments are row, column, number of rows and number of columns. One cell alone or a span
  // of zero rows is no merge and is ignored; (0, 2, 1, 3) covers three columns from C in the first
  // row, C1:E1.
  s.Merge(0, 0, 1, 1);
  s.Merge(0, 0, 0, 3);
  s.Merge(0, 2, 1, 3);
  s.Merge(1, 1, 2, 2);
  EXPECT_EQ(s.Merges(), QStringList({"C1:E1", "B2:C3"}));

  s.Freeze(-1, 2);
  EXPECT_EQ(s.FreezeRows(), 0);
  EXPECT_EQ(s.FreezeCols(), 2);

  TUIXlsxWorkbook book;
  EXPECT_THROW(book.GetSheet(0), EUIXlsx);
  EXPECT_EQ(book.AddSheet("a")->Name(), "a");
  EXPECT_EQ(book.AddSheet("a")->Name(), "a");
  EXPECT_EQ(book.SheetCount(), 2);

  // Builders chain into copies.
  const TUIXlsxCell c = TUIXlsxCell::OfText("t").Bolded().Filled(0xFFE5E7EB).Aligned(TUIXlsxAlign::xaRight);
  EXPECT_TRUE(c.Bold);
  EXPECT_EQ(c.Fill, 0xFFE5E7EBu);
  EXPECT_EQ(c.Align, TUIXlsxAlign::xaRight);
  // A boolean is kept in the numeric field, as 1 for true.
  EXPECT_EQ(TUIXlsxCell::OfBoolean(true).Number, 1);
}

TEST(UIXlsxPackage, EmptyWorkbookGetsOneEmptySheet) {
  QTemporaryDir dir;
  const QString file = dir.filePath("vazio.xlsx");
  TUIXlsxWorkbook book;
  book.SaveToFile(file);
  // Saving adds the missing sheet to the workbook object itself, not only to the file, because a
  // workbook file needs at least one sheet.
  EXPECT_EQ(book.SheetCount(), 1);
  CheckPackage(file, 1);

  const QByteArray sheet = Part(file, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(QString::fromUtf8(sheet),
            QString::fromLatin1(kDecl) +
                "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                "<dimension ref=\"A1:A1\"/><sheetViews><sheetView workbookViewId=\"0\"></sheetView></sheetViews>"
                "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData></sheetData></worksheet>");
  const QByteArray sst = Part(file, "xl/sharedStrings.xml");
  EXPECT_EQ(XPath(sst, "/sst/@count"), "0");
  EXPECT_EQ(XPath(sst, "/sst/@uniqueCount"), "0");
  const QByteArray styles = Part(file, "xl/styles.xml");
  // One cell format remains, the default with index 0 that cells without a style refer to.
  EXPECT_EQ(XPath(styles, "//cellXfs/@count"), "1");
  EXPECT_EQ(Count(styles, "//numFmts"), "0");
  // The format reserves the first two fills, so fills of one's own begin at index 2.
  EXPECT_EQ(XPath(styles, "//fills/@count"), "2");
  const QByteArray wb = Part(file, "xl/workbook.xml");
  EXPECT_EQ(XPath(wb, "//sheet/@name"), "Sheet1");
  EXPECT_EQ(Count(wb, "//definedNames"), "0");
  const QByteArray rels = Part(file, "xl/_rels/workbook.xml.rels");
  // Relationship numbers go to the sheets first, then to the shared strings and the styles. One
  // sheet puts the styles at rId3, two sheets move them to rId4.
  EXPECT_EQ(XPath(rels, "//Relationship[@Id='rId3']/@Target"), "styles.xml");
  EXPECT_EQ(XPath(Part(file, "_rels/.rels"), "//Relationship/@Target"), "xl/workbook.xml");
}

TEST(UIXlsxPackage, CellsStringsStylesAndSheetLayout) {
  TUIXlsxWorkbook book;
  TUIXlsxSheet* s = book.AddSheet("D'Ávila & <Filhos>");
  // The length 19 counts the embedded zero, which would end the string without it. The text mixes
  // markup that has to be escaped with characters that have to vanish.
  const QString evil = QString::fromUtf16(u"<b>\"R&D\"</b>\v\0\uFFFF fim", 19);
  s->SetCell(0, 0, TUIXlsxCell::OfText("Total").Bolded().Filled(0xFFE5E7EB));
  s->SetCell(0, 1, TUIXlsxCell::OfText("Total"));
  s->SetCell(0, 2, TUIXlsxCell::OfText("total"));
  // Begins with an equals sign after two blanks; it must arrive as plain text, with the blanks on
  // both sides kept.
  s->SetCell(0, 3, TUIXlsxCell::OfText("  =HYPERLINK(\"x\")  "));
  s->SetCell(1, 0, TUIXlsxCell::OfNumber(1234.5, XlsxCurrencyFormat("R$ ")).Aligned(TUIXlsxAlign::xaRight));
  s->SetCell(1, 1, TUIXlsxCell::OfDate(45413.5, "dd/mm/yyyy hh:mm"));
  s->SetCell(1, 2, TUIXlsxCell::OfBoolean(true));
  s->SetCell(1, 3, TUIXlsxCell::OfBoolean(false));
  s->SetCell(2, 0, TUIXlsxCell::OfNumber(std::numeric_limits<double>::quiet_NaN(), "#,##0.00"));
  s->SetCell(2, 1, TUIXlsxCell::OfNumber(std::numeric_limits<double>::infinity()));
  s->SetCell(2, 2, TUIXlsxCell::Empty().Filled(0xFFF3F4F6));
  s->SetCell(2, 3, TUIXlsxCell::OfText(evil));
  // Column F holds nothing but this empty cell. It writes no c element, yet it widens the sheet's
  // range to F, as the dimension and the filter range show.
  s->SetCell(2, 5, TUIXlsxCell::Empty());
  s->SetColWidth(0, 12.5);
  s->SetColWidth(2, 0);
  s->Freeze(1, 0);
  s->SetAutoFilter(0);
  // Row index 3 lies below the last row, so the merge becomes A4:B4 without creating a row.
  s->Merge(3, 0, 1, 2);

  TUIXlsxSheet* g = book.AddSheet("Grupos");
  g->AddRow(0);
  // Strings and styles belong to the workbook, not the sheet: this cell must end up with the same
  // string index 0 and style 1 as A1 of the first sheet.
  g->SetCell(0, 0, TUIXlsxCell::OfText("Total").Bolded().Filled(0xFFE5E7EB));  // same style, same string
  g->AddRow(1);
  g->SetRowHidden(g->AddRow(2), true);
  g->SetColWidth(3, 0);
  g->Freeze(0, 2);

  QTemporaryDir dir;
  const QString file = dir.filePath("dados.xlsx");
  book.SaveToFile(file);
  CheckPackage(file, 2);

  const QByteArray wb = Part(file, "xl/workbook.xml");
  EXPECT_EQ(XPath(wb, "//sheet[1]/@name"), "D'Ávila & <Filhos>");
  EXPECT_EQ(XPath(wb, "//sheet[2]/@*[local-name()='id']"), "rId2");
  EXPECT_EQ(Count(wb, "//definedName"), "1");
  EXPECT_EQ(XPath(wb, "//definedName/@localSheetId"), "0");
  // An apostrophe inside a quoted sheet name is doubled. The range is absolute and covers all used
  // rows, although only the header row was given to SetAutoFilter.
  EXPECT_EQ(XPath(wb, "//definedName"), "'D''Ávila & <Filhos>'!$A$1:$F$3");

  const QByteArray ct = Part(file, "[Content_Types].xml");
  // Five overrides are the workbook, two sheets, the shared strings and the styles.
  EXPECT_EQ(Count(ct, "//Override"), "5");
  EXPECT_EQ(XPath(ct, "//Override[contains(@PartName,'sheet2')]/@ContentType"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
  const QByteArray rels = Part(file, "xl/_rels/workbook.xml.rels");
  EXPECT_EQ(XPath(rels, "//Relationship[@Id='rId3']/@Target"), "sharedStrings.xml");
  EXPECT_EQ(XPath(rels, "//Relationship[@Id='rId4']/@Target"), "styles.xml");

  // Shared strings: first use order, exact matches only, escaped, invalid
  // characters dropped.
  const QByteArray sst = Part(file, "xl/sharedStrings.xml");
  EXPECT_EQ(XPath(sst, "/sst/@count"), "4");
  EXPECT_EQ(XPath(sst, "/sst/@uniqueCount"), "4");
  EXPECT_EQ(XPath(sst, "//si[1]/t"), "Total");
  EXPECT_EQ(XPath(sst, "//si[2]/t"), "total");
  EXPECT_EQ(XPath(sst, "//si[3]/t"), "  =HYPERLINK(\"x\")  ");
  EXPECT_EQ(XPath(sst, "//si[4]/t"), "<b>\"R&D\"</b> fim");
  // Looks at the raw bytes, because xmllint resolves the entities and so cannot show that the text
  // was escaped.
  EXPECT_TRUE(sst.contains("&lt;b&gt;&quot;R&amp;D&quot;&lt;/b&gt; fim"));

  const QByteArray s1 = Part(file, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(XPath(s1, "//dimension/@ref"), "A1:F3");
  EXPECT_EQ(XPath(s1, "//c[@r='A1']/@t"), "s");
  // For a cell of type "s" the value is an index into the shared strings, from 0: both "Total"
  // cells hold 0 and "total" holds 1.
  EXPECT_EQ(XPath(s1, "//c[@r='A1']/v"), "0");
  EXPECT_EQ(XPath(s1, "//c[@r='B1']/v"), "0");
  EXPECT_EQ(XPath(s1, "//c[@r='C1']/v"), "1");
  EXPECT_EQ(XPath(s1, "//c[@r='A1']/@s"), "1");
  // The default style is not written, so a missing s attribute means style 0.
  EXPECT_EQ(Count(s1, "//c[@r='B1']/@s"), "0");
  EXPECT_EQ(XPath(s1, "//c[@r='A2']/v"), "1234.5");
  // Without a type attribute a cell is a number, which also holds for the date in B2; only its
  // style makes it a date.
  EXPECT_EQ(Count(s1, "//c[@r='A2']/@t"), "0");
  EXPECT_EQ(XPath(s1, "//c[@r='B2']/v"), "45413.5");
  EXPECT_EQ(XPath(s1, "//c[@r='C2']/@t"), "b");
  EXPECT_EQ(XPath(s1, "//c[@r='C2']/v"), "1");
  EXPECT_EQ(XPath(s1, "//c[@r='D2']/v"), "0");
  // Not-a-number: an empty cell that keeps its style; without a style it
  // is still an empty c element.
  EXPECT_EQ(Count(s1, "//c[@r='A3']/*"), "0");
  EXPECT_NE(XPath(s1, "//c[@r='A3']/@s"), "");
  EXPECT_EQ(Count(s1, "//c[@r='B3']"), "1");
  EXPECT_EQ(Count(s1, "//c[@r='B3']/@s"), "0");
  EXPECT_EQ(Count(s1, "//c[@r='C3']"), "1");  // styled empty cell
  EXPECT_EQ(Count(s1, "//c[@r='F3']"), "0");  // plain empty cell: nothing
  EXPECT_EQ(Count(s1, "//row"), "3");  // a merge adds no row
  // Freezing one row splits vertically alone: the scrolling part starts at A2 and is the
  // bottom-left pane. The second sheet shows the counterpart with two columns, C1 and top-right.
  EXPECT_EQ(XPath(s1, "//pane/@ySplit"), "1");
  EXPECT_EQ(Count(s1, "//pane/@xSplit"), "0");
  EXPECT_EQ(XPath(s1, "//pane/@topLeftCell"), "A2");
  EXPECT_EQ(XPath(s1, "//pane/@activePane"), "bottomLeft");
  EXPECT_EQ(XPath(s1, "//pane/@state"), "frozen");
  // Column C has a width of 0, which writes no col element, so only A's is there.
  EXPECT_EQ(Count(s1, "//col"), "1");
  EXPECT_EQ(XPath(s1, "//col/@width"), "12.5");
  EXPECT_EQ(XPath(s1, "//autoFilter/@ref"), "A1:F3");
  EXPECT_EQ(XPath(s1, "//mergeCells/@count"), "1");
  EXPECT_EQ(XPath(s1, "//mergeCell/@ref"), "A4:B4");
  EXPECT_EQ(Count(s1, "//sheetPr"), "0");

  const QByteArray s2 = Part(file, "xl/worksheets/sheet2.xml");
  // Tells the spreadsheet program that the summary row stands above its group. The first sheet has
  // no outline levels and therefore no sheetPr.
  EXPECT_TRUE(s2.contains("<sheetPr><outlinePr summaryBelow=\"0\"/></sheetPr>"));
  // The deepest level among the rows, here that of the third.
  EXPECT_EQ(XPath(s2, "//sheetFormatPr/@outlineLevelRow"), "2");
  EXPECT_EQ(XPath(s2, "//row[@r='3']/@outlineLevel"), "2");
  EXPECT_EQ(XPath(s2, "//row[@r='3']/@hidden"), "1");
  EXPECT_EQ(Count(s2, "//row[@r='2']/@hidden"), "0");
  EXPECT_EQ(XPath(s2, "//c[@r='A1']/@s"), "1");
  EXPECT_EQ(XPath(s2, "//c[@r='A1']/v"), "0");
  EXPECT_EQ(Count(s2, "//cols"), "0");  // widths of 0 only
  EXPECT_EQ(XPath(s2, "//pane/@xSplit"), "2");
  EXPECT_EQ(XPath(s2, "//pane/@topLeftCell"), "C1");
  EXPECT_EQ(XPath(s2, "//pane/@activePane"), "topRight");
  EXPECT_EQ(Count(s2, "//autoFilter"), "0");
  EXPECT_EQ(Count(s2, "//mergeCells"), "0");

  // Styles: keys in first-use order; the bold filled cell without a format
  // comes first, as 0|1|2|0.
  const QByteArray st = Part(file, "xl/styles.xml");
  EXPECT_EQ(XPath(st, "//numFmts/@count"), "3");
  // Numbers below 164 are reserved for built-in formats, so the workbook's own start there, in
  // order of first use.
  EXPECT_EQ(XPath(st, "//numFmt[1]/@numFmtId"), "164");
  EXPECT_EQ(XPath(st, "//numFmt[1]/@formatCode"), "\"R$ \"#,##0.00");
  EXPECT_EQ(XPath(st, "//numFmt[2]/@formatCode"), "dd/mm/yyyy hh:mm");
  EXPECT_EQ(XPath(st, "//numFmt[3]/@formatCode"), "#,##0.00");
  // Two reserved fills and two colours. XPath counts from 1, so fill[3] is the one with index 2 in
  // the table below.
  EXPECT_EQ(XPath(st, "//fills/@count"), "4");
  EXPECT_EQ(XPath(st, "//fill[3]//fgColor/@rgb"), "FFE5E7EB");
  EXPECT_EQ(XPath(st, "//fill[4]//fgColor/@rgb"), "FFF3F4F6");
  EXPECT_EQ(XPath(st, "//cellXfs/@count"), "6");
  // An empty text stands for an attribute that must be missing: the apply flags are written only
  // where the style departs from the default.
  const std::vector<std::vector<QString>> xfs = {
      // numFmtId, fontId, fillId, applyNumberFormat, applyFont, applyFill, horizontal
      {"0", "1", "2", "", "1", "1", ""},
      {"164", "0", "0", "1", "", "", "right"},
      {"165", "0", "0", "1", "", "", ""},
      {"166", "0", "0", "1", "", "", ""},
      {"0", "0", "3", "", "", "1", ""},
  };
  for (size_t i = 0; i < xfs.size(); ++i) {
    // XPath counts from 1 and the first entry is the default format, so row 0 of the table is
    // xf[2]. With the default these five make the count of 6.
    const QString xf = QStringLiteral("//cellXfs/xf[%1]").arg(i + 2);
    const auto& e = xfs[i];
    EXPECT_EQ(XPath(st, xf + "/@numFmtId"), e[0]) << i;
    EXPECT_EQ(XPath(st, xf + "/@fontId"), e[1]) << i;
    EXPECT_EQ(XPath(st, xf + "/@fillId"), e[2]) << i;
    EXPECT_EQ(XPath(st, xf + "/@applyNumberFormat"), e[3]) << i;
    EXPECT_EQ(XPath(st, xf + "/@applyFont"), e[4]) << i;
    EXPECT_EQ(XPath(st, xf + "/@applyFill"), e[5]) << i;
    EXPECT_EQ(XPath(st, xf + "/alignment/@horizontal"), e[6]) << i;
  }
  EXPECT_EQ(XPath(st, "//cellXfs/xf[3]/alignment/@vertical"), "center");
  EXPECT_EQ(XPath(st, "//cellXfs/xf[3]/@applyAlignment"), "1");
  EXPECT_EQ(XPath(st, "//cellStyle/@name"), "Normal");

  // A second save writes the same parts.
  const QString again = dir.filePath("de-novo.xlsx");
  book.SaveToFile(again);
  // Compares the contents of the parts and not the two archives, whose headers may carry different
  // times. Leftovers of the first save, such as strings or styles added twice, would show up here.
  for (const QString& e : Entries(file)) EXPECT_EQ(Part(again, e), Part(file, e)) << e.toStdString();
}

TEST(UIXlsxPackage, SaveFailuresRaise) {
  QTemporaryDir dir;
  TUIXlsxWorkbook book;
  book.AddSheet("A")->SetCell(0, 0, TUIXlsxCell::OfText("x"));
  try {
    // The folders are not there and are not created, so the save must raise, with the path in the
    // message.
    book.SaveToFile(dir.filePath("nao/existe/a.xlsx"));
    ADD_FAILURE() << "no exception";
  } catch (const EUIXlsx& e) {
    EXPECT_TRUE(e.Message().contains("nao/existe/a.xlsx")) << e.Message().toStdString();
  }

  // A stream that refuses the bytes is an error, not a silent empty file.
  const QString file = dir.filePath("ok.xlsx");
  // The file has to exist first, since opening for reading alone does not create it.
  book.SaveToFile(file);
  QFile readOnly(file);
  ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
  EXPECT_THROW(book.SaveToStream(readOnly), EUIXlsx);
}
