/*
 * Checks IniFile against exact bytes in a temporary erp.ini: values are read through the object
 * and, after UpdateFile, the file is compared byte for byte. Section and key names match without
 * regard to case. A write is visible to reads on the same object at once but reaches the disk with
 * UpdateFile. Saving has to leave what was not written as it was, including comments, blank lines,
 * line endings, a leading byte order mark and bytes that are not UTF-8.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "IniFile.h"
#include "TextFile.h"

namespace {

// Replaces erp.ini on each call. The QFile closes as it leaves scope, so the content is on disk
// before the caller opens the returned path.
QString WriteFile(const QTemporaryDir& dir, const QByteArray& content) {
  const QString path = dir.filePath(QStringLiteral("erp.ini"));
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
  return path;
}

}  // namespace

TEST(IniFile, IntegerAndBooleanReading) {
  struct Case {
    const char* text;
    int value;  // with default 7
  };
  // 7 doubles as the mark for "not a number", so no valid case may parse to it. Both $ and 0x mean
  // hexadecimal. $FFFFFFFF fits 32 bits and reads as -1, while $100000000 needs 33 bits and falls
  // back to the default, as does decimal 2147483648, one past the largest int.
  const Case cases[] = {
      {"1", 1},      {"0", 0},           {"-3", -3},        {"+4", 4},     {"0x10", 16},      {"0X1f", 31},
      {"$10", 16},   {"-$10", -16},      {"$FFFFFFFF", -1}, {" 12 ", 12},  {"2147483647", 2147483647},
      {"true", 7},   {"1.0", 7},         {"", 7},           {"99999999999", 7}, {"2147483648", 7}, {"0x", 7},
      {"1 2", 7},    {"$100000000", 7},  {"abc", 7},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    IniFile ini(WriteFile(dir, QByteArray("[s]\nk=") + c.text + "\n"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QStringLiteral("K"), 7), c.value) << c.text;
    // Booleans are integers, any value but 0 meaning true.
    EXPECT_EQ(ini.ReadBool(QStringLiteral("s"), QStringLiteral("k"), false), c.value == 7 ? false : c.value != 0)
        << c.text;
  }
}

TEST(IniFile, ReadsLikeTheStationFileExpects) {
  QTemporaryDir dir;
  // The lines cover the lenient rules: blanks around names and values are dropped, a key ends at
  // the first "=" so senha keeps "a=b;c", "[pdv" opens a section without its bracket, and the
  // first host wins over the one under the repeated [banco].
  const QString path = WriteFile(dir,
                                 "\xEF\xBB\xBF; station file\r\n"
                                 "orphan=1\r\n"
                                 "[Banco]\r\n"
                                 "Host = db.loja \r\n"
                                 "not a key line\r\n"
                                 "=no name\r\n"
                                 "senha=a=b;c\r\n"
                                 "[pdv\r\n"
                                 "numero=3\r\n"
                                 "[banco]\r\n"
                                 "host=second\r\n"
                                 "[fiscal]\r\n"
                                 "nome=Pe\xE7\xE3o\r\n");  // Latin-1, not UTF-8
  IniFile ini(path);
  EXPECT_EQ(ini.ReadString(QStringLiteral("banco"), QStringLiteral("HOST")), QStringLiteral("db.loja"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("banco"), QStringLiteral("senha")), QStringLiteral("a=b;c"));
  EXPECT_EQ(ini.ReadInteger(QStringLiteral("pdv"), QStringLiteral("numero"), 0), 3);
  EXPECT_EQ(ini.ReadString(QStringLiteral("fiscal"), QStringLiteral("nome")), QStringLiteral("Peção"));
  // A key before the first header belongs to no section, not to one with an empty name.
  EXPECT_FALSE(ini.ValueExists(QString(), QStringLiteral("orphan")));
  EXPECT_FALSE(ini.ValueExists(QStringLiteral("banco"), QStringLiteral("not a key line")));
  EXPECT_EQ(ini.ReadString(QStringLiteral("nada"), QStringLiteral("x"), QStringLiteral("def")), QStringLiteral("def"));
  // Order of first appearance, in the file's own spelling, with the repeated banco listed once.
  EXPECT_EQ(ini.ReadSections(), (QStringList{"Banco", "pdv", "fiscal"}));

  // A missing file reads as an empty one, and opening it must not create it.
  IniFile missing(dir.filePath(QStringLiteral("none.ini")));
  EXPECT_EQ(missing.ReadInteger(QStringLiteral("banco"), QStringLiteral("porta"), 5999), 5999);
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none.ini"))));
}

TEST(IniFile, WritesTouchOnlyTheirKeysAndSaveAtomically) {
  QTemporaryDir dir;
  const QByteArray original =
      "; comentário\r\n"
      "[Banco]\r\n"
      "HOST=old\r\n"
      "# keep me\r\n"
      "\r\n"
      "[aparencia]\r\n"
      "tema=nimbo\r\n"
      "cor=Pe\xE7\r\n";
  const QString path = WriteFile(dir, original);
  ::chmod(QFile::encodeName(path).constData(), 0644);

  IniFile ini(path);
  // Matches the existing HOST line, whose spelling stays: the file ends up with HOST=novo.
  ini.WriteString(QStringLiteral("banco"), QStringLiteral("host"), QStringLiteral("novo"));
  ini.WriteInteger(QStringLiteral("banco"), QStringLiteral("porta"), 5432);
  // A line break in a value would split it into a second line, so it is stored as a blank: "a
  // b=c".
  ini.WriteString(QStringLiteral("fiscal"), QStringLiteral("chave"), QStringLiteral("a\nb=c"));
  ini.WriteBool(QStringLiteral("dev"), QStringLiteral("demo"), true);
  EXPECT_EQ(ini.ReadString(QStringLiteral("BANCO"), QStringLiteral("Host")), QStringLiteral("novo"));
  ini.UpdateFile();

  // The new key porta goes after the section's last line that is not blank, ahead of the
  // separating blank line. New sections follow at the end in the order they were written, each
  // after a blank line, with CRLF like the rest.
  EXPECT_EQ(ReadFileBytes(path),
            QByteArray("; comentário\r\n"
                       "[Banco]\r\n"
                       "HOST=novo\r\n"
                       "# keep me\r\n"
                       "porta=5432\r\n"
                       "\r\n"
                       "[aparencia]\r\n"
                       "tema=nimbo\r\n"
                       "cor=Pe\xE7\r\n"
                       "\r\n"
                       "[fiscal]\r\n"
                       "chave=a b=c\r\n"
                       "\r\n"
                       "[dev]\r\n"
                       "demo=1\r\n"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  // The file was 0644 before; saving leaves it readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"erp.ini"});  // no temporary left

  IniFile reread(path);
  EXPECT_EQ(reread.ReadString(QStringLiteral("fiscal"), QStringLiteral("chave")), QStringLiteral("a b=c"));

  // The directory is not created. WriteString just changes memory, so the error appears in
  // UpdateFile.
  IniFile nowhere(dir.filePath(QStringLiteral("no/such/dir/erp.ini")));
  nowhere.WriteString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
  EXPECT_THROW(nowhere.UpdateFile(), EInOutError);
}

// A key that starts with U+FEFF is written and read back as itself; only the
// file's own leading BOM is dropped.
TEST(IniFile, KeyStartingWithByteOrderMarkRoundTrips) {
  QTemporaryDir dir;
  const QString path = WriteFile(dir, QByteArray("\xEF\xBB\xBF[s]\nk=1\n"));
  const QString key = QString(QChar(0xFEFF)) + QStringLiteral("chave");
  {
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString(QStringLiteral("s"), QStringLiteral("k")), QStringLiteral("1"));
    ini.WriteString(QStringLiteral("s"), key, QStringLiteral("v"));
    ini.UpdateFile();
  }
  IniFile again(path);
  EXPECT_EQ(again.ReadString(QStringLiteral("s"), key), QStringLiteral("v"));
  // The plain name finds nothing, so the mark is part of the key and is not trimmed like a blank.
  EXPECT_EQ(again.ReadString(QStringLiteral("s"), QStringLiteral("chave")), QString());
  EXPECT_EQ(again.ReadString(QStringLiteral("s"), QStringLiteral("k")), QStringLiteral("1"));
}

// A U+FEFF that starts the first line after the file's BOM is text: saving
// keeps the BOM, so the line does not turn into a section header on reading.
TEST(IniFile, SavingKeepsTheByteOrderMarkSoTheFirstLineStaysText) {
  QTemporaryDir dir;
  // The first three bytes are the file's mark; the next three are text, so the first line does not
  // start with "[" and x=1 stays outside any section.
  const QByteArray original("\xEF\xBB\xBF\xEF\xBB\xBF[a]\r\nx=1\r\n[b]\r\ny=2\r\n");
  const QString path = WriteFile(dir, original);
  IniFile ini(path);
  EXPECT_EQ(ini.ReadSections(), QStringList{"b"});
  // Saves with no change made, which must reproduce the file exactly. Had one mark been lost, the
  // next reading would drop the other and see a section [a].
  ini.UpdateFile();
  EXPECT_EQ(ReadFileBytes(path), original);
  ini.WriteString(QStringLiteral("b"), QStringLiteral("z"), QStringLiteral("3"));
  ini.UpdateFile();
  IniFile again(path);
  EXPECT_EQ(again.ReadSections(), QStringList{"b"});
  EXPECT_FALSE(again.ValueExists(QStringLiteral("a"), QStringLiteral("x")));
  EXPECT_EQ(again.ReadString(QStringLiteral("b"), QStringLiteral("z")), QStringLiteral("3"));
  EXPECT_TRUE(ReadFileBytes(path).startsWith("\xEF\xBB\xBF\xEF\xBB\xBF[a]\r\n"));
}

// A section name with blanks or a line break around it is written under the
// section it reads back as, not under a second header that reading never reaches.
TEST(IniFile, WritesUnderTheSectionTheNameReadsAs) {
  QTemporaryDir dir;
  // A lone "[" opens a section whose name is empty, the one that "\n" trims down to.
  const QString path = WriteFile(dir, "[\n[banco]\nhost=a\n");
  IniFile ini(path);
  const struct {
    QString section, key, read;
  } cases[] = {{QStringLiteral(" banco "), QStringLiteral("porta"), QStringLiteral("banco")},
               {QStringLiteral("\n"), QStringLiteral("k"), QString()}};
  for (const auto& c : cases) {
    ini.WriteString(c.section, c.key, QStringLiteral("v"));
    EXPECT_EQ(ini.ReadString(c.read, c.key), QStringLiteral("v")) << c.section.toStdString();
  }
  ini.UpdateFile();
  // k lands under the bare "[" and porta under the existing [banco], with the file's LF endings
  // kept.
  EXPECT_EQ(ReadFileBytes(path), QByteArray("[\nk=v\n[banco]\nhost=a\nporta=v\n"));
}
