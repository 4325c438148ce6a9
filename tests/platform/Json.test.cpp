/*
 * Runs the path readers over one small document: a dot steps into an object, [n] into an array,
 * and a path that cannot be followed or ends on another type counts as absent. TryJsonStr reports
 * that with false, JsonStr with its default and JsonArray with an empty optional.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "Json.h"

TEST(Json, ReadersByPath) {
  const QJsonValue doc = QJsonDocument::fromJson(
      R"({"id":"a","n":5,"z":null,"o":{"nome":"Zé","itens":[{"c":"x"},{"c":7}]},"arr":[1,2],"b":true})").object();
  struct Case { const char* path; bool ok; const char* text; };
  // Numbers are not converted: o.itens[1].c holds 7 and is refused.
  const Case cases[] = {
      {"id", true, "a"},          {"o.nome", true, "Zé"},   {"o.itens[0].c", true, "x"}, {"o.itens[1].c", false, ""},
      {"o.itens[2].c", false, ""}, {"o.itens[-1].c", false, ""}, {"n", false, ""},        {"z", false, ""},
      {"b", false, ""},           {"falta", false, ""},     {"id.x", false, ""},         {"arr[x]", false, ""},
      {"o.itens[0", false, ""},   {"", false, ""},
  };
  for (const auto& c : cases) {
    // Starts filled, so a failed read must clear it.
    QString out = QStringLiteral("previous");
    EXPECT_EQ(TryJsonStr(doc, QString::fromLatin1(c.path), out), c.ok) << c.path;
    EXPECT_EQ(out, QString::fromUtf8(c.text)) << c.path;
    EXPECT_EQ(JsonStr(doc, QString::fromLatin1(c.path), QStringLiteral("def")),
              c.ok ? QString::fromUtf8(c.text) : QStringLiteral("def"))
        << c.path;
  }
  ASSERT_TRUE(JsonArray(doc, QStringLiteral("arr")).has_value());
  EXPECT_EQ(JsonArray(doc, QStringLiteral("arr"))->size(), 2);
  EXPECT_EQ(JsonArray(doc, QStringLiteral("o.itens"))->size(), 2);
  EXPECT_FALSE(JsonArray(doc, QStringLiteral("z")).has_value());
  EXPECT_FALSE(JsonArray(doc, QStringLiteral("o")).has_value());
  EXPECT_FALSE(JsonArray(doc, QStringLiteral("falta")).has_value());
  EXPECT_EQ(JsonStr(QJsonValue(QJsonArray{1}), QStringLiteral("id")), QString());
  // An empty path means the value itself; in the table it fails because the root is an object.
  EXPECT_EQ(JsonStr(QJsonValue(QStringLiteral("só texto")), QString()), QStringLiteral("só texto"));
}
