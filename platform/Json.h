#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <optional>

// Small readers over QJsonValue. A path is member names separated by '.',
// each optionally followed by array indexes: "itens[0].nome". The empty path
// is the value itself.

// The value at the path; Undefined when any step is missing.
QJsonValue JsonAt(const QJsonValue& value, const QString& path);
// The string at the path, or `def` when it is missing, null or not a string.
QString JsonStr(const QJsonValue& value, const QString& path, const QString& def = QString());
// The array at the path, or none when it is missing, null or not an array.
std::optional<QJsonArray> JsonArray(const QJsonValue& value, const QString& path);
// True with the string at the path; false with an empty `out` otherwise.
bool TryJsonStr(const QJsonValue& value, const QString& path, QString& out);
