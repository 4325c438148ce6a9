/*
 * Exercises a JSON parser that keeps object members as an ordered list and numbers in their source
 * spelling. One test walks a parsed tree through Members, Items and Member(); the other feeds in
 * broken texts, checks the reported position and probes the nesting limit.
 */
#include <gtest/gtest.h>

#include "OrderedJson.h"

TEST(OrderedJson, KeepsMembersInDocumentOrder) {
  const OrderedJson doc = ParseOrderedJson(QStringLiteral(
      R"( {"zeta": 1.50, "alfa": [true, false, null, -2e3], "meio": {"b": "x\"y\\\u00e9\ud83d\ude00", "a": {}}} )"));
  ASSERT_TRUE(doc.IsObject());
  ASSERT_EQ(doc.Members.size(), 3u);
  EXPECT_EQ(doc.Members[0].first, QStringLiteral("zeta"));
  EXPECT_EQ(doc.Members[1].first, QStringLiteral("alfa"));
  EXPECT_EQ(doc.Members[2].first, QStringLiteral("meio"));
  EXPECT_EQ(doc.Members[0].second.Text, QStringLiteral("1.50"));  // as written
  EXPECT_EQ(doc.Members[0].second.NumberValue, 1.5);
  const OrderedJson& list = doc.Members[1].second;
  ASSERT_EQ(list.Items.size(), 4u);
  EXPECT_TRUE(list.Items[0].BoolValue);
  EXPECT_EQ(list.Items[2].Type, OrderedJson::Null);
  EXPECT_EQ(list.Items[3].NumberValue, -2000);
  const OrderedJson* inner = doc.Member(QStringLiteral("meio"));
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Members[0].first, QStringLiteral("b"));
  // The two surrogate escapes in the source must join into one emoji.
  EXPECT_EQ(inner->Member(QStringLiteral("b"))->Text, QString::fromUtf8("x\"y\\é😀"));
  EXPECT_TRUE(inner->Member(QStringLiteral("a"))->IsObject());
  EXPECT_EQ(doc.Member(QStringLiteral("nada")), nullptr);
}

TEST(OrderedJson, MalformedTextIsRefusedWithItsPosition) {
  // Besides cut-off input, the list holds text that lenient parsers accept: trailing commas, a
  // leading zero, single quotes, a raw tab in a string and a second value after the first.
  const char* bad[] = {"",         "{",          "{\"a\":1,}",  "[1,]",        "{\"a\" 1}",    "01",
                       "1.",       "-",          "1e",          "\"abc",        "\"a\tb\"",     "\"\\x\"",
                       "\"\\u12g4\"", "tru",     "{} {}",       "{'a':1}",      "[1 2]",        "nulo"};
  for (const char* text : bad) {
    EXPECT_THROW(ParseOrderedJson(QString::fromUtf8(text)), EJsonSyntax) << text;
  }
  try {
    ParseOrderedJson(QStringLiteral("{\"a\": [1, 2,, 3]}"));
    FAIL();
  } catch (const EJsonSyntax& e) {
    // Positions count from 1: the second comma is the 13th character of the text.
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("JSON inválido na posição 13"))) << e.what();
  }
  // Hostile nesting stops with an error instead of exhausting the stack.
  EXPECT_THROW(ParseOrderedJson(QString(100000, QLatin1Char('['))), EJsonSyntax);
  // 200 levels must still pass, so the depth limit lies between 200 and 100000.
  EXPECT_NO_THROW(ParseOrderedJson(QString(200, QLatin1Char('[')) + QString(200, QLatin1Char(']'))));
}
