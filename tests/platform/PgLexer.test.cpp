/*
 * Checks PgRewriteNamedParams without a database: named parameters become $1, $2 in order of first
 * use, and the names come back as a list that tells which value goes where. Colons in literals,
 * quoted names, comments, casts and array slices must stay as they are.
 */
#include <gtest/gtest.h>

#include "PgConnection.h"

TEST(PgLexer, NamedParametersBecomePositional) {
  struct Case {
    const char* in;
    const char* out;
    QStringList names;
  };
  // A repeated name shares one number, and names are folded to lower case, so :X and :x are both
  // $1. In a$b the dollar belongs to the name and opens no quote. A literal continued after a
  // newline keeps the backslash rules of its E prefix; with only spaces between, the second
  // literal is a plain one.
  const Case cases[] = {
      {"select :a, :b, :a", "select $1, $2, $1", {"a", "b"}},
      {"nullif(:v::numeric, 0)", "nullif($1::numeric, 0)", {"v"}},
      {"x::text = :X and :x > 0", "x::text = $1 and $1 > 0", {"x"}},
      {"select 'a:b' || \"c:d\" || $$ :e $$ || $t$ :f $$ $t$ || E'\\' :g' || :h",
       "select 'a:b' || \"c:d\" || $$ :e $$ || $t$ :f $$ $t$ || E'\\' :g' || $1", {"h"}},
      {"select 'it''s :a' || \"q\"\":b\" || U&':c' || :d", "select 'it''s :a' || \"q\"\":b\" || U&':c' || $1", {"d"}},
      {"-- :a\n/* :b /* :c */ :e */ :d", "-- :a\n/* :b /* :c */ :e */ $1", {"d"}},
      {"select arr[1:2], a := 1", "select arr[1:2], a := 1", {}},
      {"select e'x\\' :a' || date':b' || :z1_", "select e'x\\' :a' || date':b' || $1", {"z1_"}},
      {"select a$b, :c, $$", "select a$b, $1, $$", {"c"}},
      {"select :c::text[], :t::regclass", "select $1::text[], $2::regclass", {"c", "t"}},
      {"select 'ação', :ç_não", "select 'ação', :ç_não", {}},
      {"select 'unterminated :a", "select 'unterminated :a", {}},
      // Where the server's own lexer reads it otherwise.
      {"select arr[lo:hi], x[1:n], :p", "select arr[lo:hi], x[1:n], $1", {"p"}},
      {"select $q:y, :p", "select $q:y, $1", {"p"}},
      {"select 1 -- :a\r:b", "select 1 -- :a\r$1", {"b"}},
      {"select E'x'\n' :a\\' :b' || :c", "select E'x'\n' :a\\' :b' || $1", {"c"}},
      {"select E'x'  ' :a' || :c", "select E'x'  ' :a' || $1", {"c"}},
  };
  for (const auto& c : cases) {
    const PgParsedSql p = PgRewriteNamedParams(QString::fromUtf8(c.in));
    EXPECT_EQ(p.sql, QByteArray(c.out)) << c.in;
    EXPECT_EQ(p.names, c.names) << c.in;
  }
  // Hand-written positions would clash with the numbers assigned here, so they are refused outside
  // literals and quoted names.
  EXPECT_THROW(PgRewriteNamedParams(QStringLiteral("select $1")), EDbEngine);
  EXPECT_THROW(PgRewriteNamedParams(QStringLiteral("select :a + $2")), EDbEngine);
  EXPECT_NO_THROW(PgRewriteNamedParams(QStringLiteral("select '$1', \"$2\", $x$ $3 $x$")));
}
