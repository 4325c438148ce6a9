#pragma once
// A small in-memory workbook (sheets of rows of typed cells) and the writer
// that stores it as an XLSX package: a zip of SpreadsheetML parts with a
// shared-string table and a style sheet built from the styles in use.
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "Exception.h"

class QDateTime;
class QIODevice;
class ZipWriter;

LOJAFLUX_DECLARE_EXCEPTION(EUIXlsx, Exception);
LOJAFLUX_DECLARE_EXCEPTION(EUIXlsxRange, EUIXlsx);

enum class TUIXlsxCellKind : std::uint8_t { xckEmpty, xckText, xckNumber, xckDate, xckBoolean };
enum class TUIXlsxAlign : std::uint8_t { xaDefault, xaLeft, xaCenter, xaRight };

struct TUIXlsxCell {
  TUIXlsxCellKind Kind = TUIXlsxCellKind::xckEmpty;
  QString Text;
  double Number = 0;  // dates: days since 30/12/1899, time of day as the fraction
  QString NumberFormat;
  bool Bold = false;
  std::uint32_t Fill = 0;  // ARGB; 0 = no fill
  TUIXlsxAlign Align = TUIXlsxAlign::xaDefault;

  static TUIXlsxCell Empty() { return {}; }
  static TUIXlsxCell OfText(const QString& AText);
  static TUIXlsxCell OfNumber(double AValue, const QString& AFormat = QString());
  static TUIXlsxCell OfDate(double AValue, const QString& AFormat);
  static TUIXlsxCell OfBoolean(bool AValue);
  TUIXlsxCell Bolded() const;
  TUIXlsxCell Filled(std::uint32_t AColor) const;
  TUIXlsxCell Aligned(TUIXlsxAlign AAlign) const;
};

struct TUIXlsxRow {
  std::vector<TUIXlsxCell> Cells;
  int OutlineLevel = 0;  // 0..7
  bool Hidden = false;
};

class TUIXlsxSheet {
 public:
  explicit TUIXlsxSheet(const QString& AName);

  const QString& Name() const { return FName; }
  int RowCount() const { return static_cast<int>(FRows.size()); }
  int ColCount() const;
  int FreezeRows() const { return FFreezeRows; }
  int FreezeCols() const { return FFreezeCols; }
  int AutoFilterRow() const { return FAutoFilterRow; }
  const QStringList& Merges() const { return FMerges; }
  const std::vector<double>& Widths() const { return FWidths; }

  int AddRow(int AOutlineLevel = 0);
  void SetCell(int ARow, int ACol, const TUIXlsxCell& ACell);
  TUIXlsxCell Cell(int ARow, int ACol) const;
  TUIXlsxRow GetRow(int AIndex) const;
  void SetRowHidden(int ARow, bool AHidden);
  void SetColWidth(int ACol, double AWidth);
  double GetColWidth(int ACol) const;
  void Merge(int ARow, int ACol, int ARowSpan, int AColSpan);
  void Freeze(int ARows, int ACols);
  void SetAutoFilter(int ARow) { FAutoFilterRow = ARow; }

 private:
  friend class TXlsxPackageWriter;
  QString FName;
  std::vector<TUIXlsxRow> FRows;
  std::vector<double> FWidths;
  QStringList FMerges;
  int FFreezeRows = 0;
  int FFreezeCols = 0;
  int FAutoFilterRow = -1;
};

class TUIXlsxWorkbook {
 public:
  TUIXlsxWorkbook() = default;
  TUIXlsxWorkbook(const TUIXlsxWorkbook&) = delete;
  TUIXlsxWorkbook& operator=(const TUIXlsxWorkbook&) = delete;

  int SheetCount() const { return static_cast<int>(FSheets.size()); }
  // The workbook owns the sheet. Duplicate names are kept as they are.
  TUIXlsxSheet* AddSheet(const QString& AName);
  TUIXlsxSheet* GetSheet(int AIndex) const;

  // A workbook without sheets gets an empty "Sheet1" first.
  void SaveToStream(QIODevice& AStream);
  // Written whole or not at all: an existing file is replaced only once the
  // new one is complete.
  void SaveToFile(const QString& AFileName);

 private:
  std::vector<std::unique_ptr<TUIXlsxSheet>> FSheets;
};

// Serialises one workbook into an archive; one writer per save.
class TXlsxPackageWriter {
 public:
  explicit TXlsxPackageWriter(const TUIXlsxWorkbook* ABook);
  void Write(ZipWriter& AZip);

 private:
  QString ContentTypesXml() const;
  QString WorkbookXml() const;
  QString WorkbookRelsXml() const;
  QString SheetXml(const TUIXlsxSheet& ASheet);
  void CellXml(QString& AOut, int ARow, int ACol, const TUIXlsxCell& ACell);
  QString SharedStringsXml() const;
  QString StylesXml() const;
  int SharedStringIndex(const QString& AText);
  int NumberFormatId(const QString& ACode);
  int FillId(std::uint32_t AColor);
  int StyleIndex(const TUIXlsxCell& ACell);

  const TUIXlsxWorkbook* FBook;
  QStringList FStrings;
  QHash<QString, int> FStringIndex;
  QStringList FFormats;
  std::vector<std::uint32_t> FFills;
  QStringList FStyleKeys;
  QHash<QString, int> FStyleIndex;
};

// 0 -> A, 25 -> Z, 26 -> AA, 16383 -> XFD.
QString ColumnLetters(int AIndex);
// A1 reference of a 0-based row and column.
QString CellRef(int ARow, int ACol);
// Without * / : ? [ \ ], trimmed of blanks and apostrophes, at most 31
// characters (never half a surrogate pair); "Sheet1" when nothing usable is
// left or for Excel's reserved name "History".
QString SanitizeSheetName(const QString& AName);
// Up to 15 significant digits, '.' as decimal point, "1E20" style exponents.
QString XlsxFloatStr(double AValue);

// Reads a number with the process-wide format settings, then the invariant
// ones; an empty text fails.
bool XlsxTryParseNumber(const QString& AText, double& AValue);
// Reads a date-time with the process-wide format settings, then as ISO 8601;
// the wall-clock time is kept as written. The value is a spreadsheet serial.
bool XlsxTryParseDate(const QString& AText, double& AValue);
// Days since 30/12/1899 with the time of day as the fraction.
double XlsxDateSerial(const QDateTime& AValue);
// "#,##0.00" behind the quoted symbol and a blank: "R$ " gives "R$ "#,##0.00.
QString XlsxCurrencyFormat(const QString& ASymbol);
// (pixels - 5) / 7 to two decimals, at least 1.
double PixelsToColumnWidth(int APixels);
