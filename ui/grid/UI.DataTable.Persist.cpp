// The user's arrangement of the table as a JSON text: column order, widths,
// pinning and visibility, and the sort keys. Written compact and pure ASCII;
// read leniently, so that a stored text from an older set of columns, or a
// damaged one, applies what it can.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cmath>

#include "Json.h"
#include "UI.DataTable.h"

namespace {

void AppendJsonString(QString& AOut, const QString& AText) {
  static const char kHex[] = "0123456789ABCDEF";
  AOut += QLatin1Char('"');
  for (const QChar ch : AText) {
    const char16_t c = ch.unicode();
    switch (c) {
      case u'\b':
        AOut += QLatin1String("\\b");
        break;
      case u'\t':
        AOut += QLatin1String("\\t");
        break;
      case u'\n':
        AOut += QLatin1String("\\n");
        break;
      case u'\f':
        AOut += QLatin1String("\\f");
        break;
      case u'\r':
        AOut += QLatin1String("\\r");
        break;
      case u'"':
        AOut += QLatin1String("\\\"");
        break;
      case u'\\':
        AOut += QLatin1String("\\\\");
        break;
      default:
        if (c < 32 || c > 127) {
          AOut += QLatin1String("\\u");
          for (int shift = 12; shift >= 0; shift -= 4) AOut += QLatin1Char(kHex[(c >> shift) & 0xF]);
        } else {
          AOut += ch;
        }
    }
  }
  AOut += QLatin1Char('"');
}

// These words are the file format: LoadLayout compares against the same three, so a change here
// must be made there too, or stored pinning is ignored.
const char* FixedName(TUIColumnFixed AFixed) {
  switch (AFixed) {
    case TUIColumnFixed::cfLeft:
      return "left";
    case TUIColumnFixed::cfRight:
      return "right";
    case TUIColumnFixed::cfNone:
      break;
  }
  return "none";
}

// Returns the index of the first matching column, or -1. The index holds only until the columns
// are reordered.
int ColumnByIdAscii(const std::vector<TUIColumnDef>& AColumns, const QString& AID) {
  for (size_t i = 0; i < AColumns.size(); ++i)
    if (SameTextAscii(AColumns[i].ID, AID)) return int(i);
  return -1;
}

}  // namespace

// Builds the text by hand in the current column order; that order is itself the stored
// arrangement, as no position is written.
QString TUIDataTable::SaveLayout() const {
  QString out;
  out.reserve(64 + 64 * int(FColumns.size()));
  out += QLatin1String("{\"version\":1,\"columns\":[");
  for (size_t i = 0; i < FColumns.size(); ++i) {
    const TUIColumnDef& c = FColumns[i];
    if (i > 0) out += QLatin1Char(',');
    out += QLatin1String("{\"id\":");
    AppendJsonString(out, c.ID);
    out += QLatin1String(",\"width\":") + QString::number(c.Width);
    out += QLatin1String(",\"fixed\":\"") + QLatin1String(FixedName(c.Fixed)) + QLatin1Char('"');
    out += QLatin1String(",\"visible\":") + QLatin1String(c.Visible ? "true" : "false") + QLatin1Char('}');
  }
  out += QLatin1String("],\"sort\":[");
  std::vector<TUISortEntry> entries = FSortCols;
  // With no multi-column list, the single sort column stands in as a list of one, so the loader
  // has one form to read.
  if (entries.empty() && !FSortColID.isEmpty()) entries.push_back(TUISortEntry{FSortColID, FSortDir});
  // A flag rather than the index decides on the comma, because entries without a direction are
  // skipped and the first one written may not be entry 0.
  bool first = true;
  for (const TUISortEntry& e : entries) {
    if (e.Dir == TUIColumnSortDir::sdNone) continue;
    if (!first) out += QLatin1Char(',');
    first = false;
    out += QLatin1String("{\"id\":");
    AppendJsonString(out, e.ColID);
    out += QLatin1String(e.Dir == TUIColumnSortDir::sdAsc ? ",\"dir\":\"asc\"}" : ",\"dir\":\"desc\"}");
  }
  out += QLatin1String("]}");
  return out;
}

// Returns false, with nothing changed, only when the text doesn't parse or its root isn't an
// object. Past that point bad items are skipped one by one and the result is true. The version
// number is not consulted.
bool TUIDataTable::LoadLayout(const QString& AJson) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(AJson.toUtf8(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) return false;
  const QJsonObject root = doc.object();

  // Columns: the named ones first, in the text's order, the others after them.
  std::vector<int> order;
  // Marks columns already placed, so order ends up holding each index exactly once.
  std::vector<char> taken(FColumns.size(), 0);
  const QJsonValue columns = root.value(QStringLiteral("columns"));
  if (columns.isArray()) {
    for (const QJsonValue& item : columns.toArray()) {
      if (!item.isObject()) continue;
      QString id;
      if (!TryJsonStr(item, QStringLiteral("id"), id)) continue;
      const int i = ColumnByIdAscii(FColumns, id);
      // Unknown columns are dropped, and for a repeated one the first mention wins, its later
      // settings included.
      if (i < 0 || taken[i]) continue;
      taken[i] = 1;
      order.push_back(i);
      const QJsonObject o = item.toObject();
      TUIColumnDef& c = FColumns[i];
      const QJsonValue width = o.value(QStringLiteral("width"));
      if (width.isDouble()) {
        // Any JSON number: kept within what the geometry can add up.
        const double w = std::clamp(std::round(width.toDouble()), 0.0, 100000.0);
        // Clamping before the cast keeps a huge number from overflowing int. The column's own
        // floor comes last: 120.6 gives 121, while -5 gives 0 and then at least FloorWidth().
        c.Width = std::max(int(w), c.FloorWidth());
      }
      const QJsonValue fixed = o.value(QStringLiteral("fixed"));
      if (fixed.isString()) {
        const QString f = fixed.toString();
        if (SameTextAscii(f, QStringLiteral("none")))
          c.Fixed = TUIColumnFixed::cfNone;
        else if (SameTextAscii(f, QStringLiteral("left")))
          c.Fixed = TUIColumnFixed::cfLeft;
        else if (SameTextAscii(f, QStringLiteral("right")))
          c.Fixed = TUIColumnFixed::cfRight;
      }
      const QJsonValue visible = o.value(QStringLiteral("visible"));
      if (visible.isBool()) c.Visible = visible.toBool();
    }
  }
  // With columns A, B, C, D and a text naming C, A, C, order is 2, 0 and then gains 1, 3. Without
  // a columns array it is simply the present order.
  for (size_t i = 0; i < FColumns.size(); ++i)
    if (!taken[i]) order.push_back(int(i));
  ApplyColumnOrder(order);
  NormalizeFixedOrder();

  // Sort keys, each under its column's own ID.
  const QJsonValue sort = root.value(QStringLiteral("sort"));
  // A missing or malformed sort leaves the current sorting alone, whereas an empty array clears
  // it.
  if (sort.isArray()) {
    std::vector<TUISortEntry> entries;
    for (const QJsonValue& item : sort.toArray()) {
      if (!item.isObject()) continue;
      QString id, dir;
      if (!TryJsonStr(item, QStringLiteral("id"), id) || !TryJsonStr(item, QStringLiteral("dir"), dir)) continue;
      // Looked up afresh, since the indexes collected above predate the reordering.
      const int i = ColumnByIdAscii(FColumns, id);
      if (i < 0) continue;
      TUIColumnSortDir d = TUIColumnSortDir::sdNone;
      if (SameTextAscii(dir, QStringLiteral("asc")))
        d = TUIColumnSortDir::sdAsc;
      else if (SameTextAscii(dir, QStringLiteral("desc")))
        d = TUIColumnSortDir::sdDesc;
      if (d != TUIColumnSortDir::sdNone) entries.push_back(TUISortEntry{FColumns[i].ID, d});
    }
    ClearSorting();
    if (!entries.empty()) {
      SetSortColumns(entries);
      ApplySort();
    }
  }

  // New widths and visibility can change how far the table scrolls, so the old offset is brought
  // back into range before repainting.
  FScrollX = std::clamp(FScrollX, 0, MaxScrollX());
  FFooterDirty = true;
  update();
  return true;
}
