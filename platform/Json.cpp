/*
 * Walks a QJsonValue along a textual path, one member name or array index at a time. JsonAt does
 * the walking and the other readers only check the type it ends on, so their callers cannot tell a
 * missing step from a wrong type.
 */
#include "Json.h"

#include <QJsonObject>

namespace {

QJsonValue Member(const QJsonValue& v, QStringView name) {
  return v.isObject() ? v.toObject().value(name) : QJsonValue(QJsonValue::Undefined);
}

}  // namespace

QJsonValue JsonAt(const QJsonValue& value, const QString& path) {
  QJsonValue cur = value;
  qsizetype i = 0;
  const qsizetype n = path.size();
  while (i < n) {
    if (path[i] == u'[') {
      const qsizetype close = path.indexOf(u']', i);
      if (close < 0) return QJsonValue::Undefined;
      bool ok = false;
      const qsizetype idx = QStringView(path).mid(i + 1, close - i - 1).toLongLong(&ok);
      // An empty or non-numeric index, as in "a[]" or "a[x]", counts as a missing step.
      if (!ok || idx < 0 || !cur.isArray()) return QJsonValue::Undefined;
      const QJsonArray arr = cur.toArray();
      if (idx >= arr.size()) return QJsonValue::Undefined;
      cur = arr.at(idx);
      i = close + 1;
      if (i < n && path[i] == u'.') ++i;
      continue;
    }
    qsizetype end = i;
    while (end < n && path[end] != u'.' && path[end] != u'[') ++end;
    cur = Member(cur, QStringView(path).mid(i, end - i));
    // Null is not Undefined: a path ending on null returns null, but a further name yields
    // Undefined, as null has no members.
    if (cur.isUndefined()) return cur;
    i = end;
    if (i < n && path[i] == u'.') ++i;
  }
  return cur;
}

QString JsonStr(const QJsonValue& value, const QString& path, const QString& def) {
  const QJsonValue v = JsonAt(value, path);
  return v.isString() ? v.toString() : def;
}

std::optional<QJsonArray> JsonArray(const QJsonValue& value, const QString& path) {
  const QJsonValue v = JsonAt(value, path);
  if (!v.isArray()) return std::nullopt;
  return v.toArray();
}

bool TryJsonStr(const QJsonValue& value, const QString& path, QString& out) {
  const QJsonValue v = JsonAt(value, path);
  out = v.isString() ? v.toString() : QString();
  return v.isString();
}
