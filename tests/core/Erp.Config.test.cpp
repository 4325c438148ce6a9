/*
 * Checks how the station settings are read from an ini file and written back. Load must fall back
 * to a default for anything absent or unreadable, and the save methods must leave alone whatever
 * they do not own. The tests pass their own path in a temporary directory and their own argument
 * list, so neither the real erp.ini nor the test runner's switches affect the results. Saves are
 * judged by loading the file again, not by the object in memory.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "Erp.Config.h"
#include "IniFile.h"
#include "TextFile.h"

namespace {

QString Write(const QTemporaryDir& dir, const QByteArray& content) {
  const QString path = dir.filePath(QStringLiteral("erp.ini"));
  QFile f(path);
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. The
  // file is flushed and closed when f goes out of scope, before the caller loads it.
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
  return path;
}

// The first entry is the program name, which the switch search skips, so with this list DevDemo
// depends on the file alone.
const QStringList kNoArgs{QStringLiteral("Lojaflux")};

}  // namespace

TEST(ErpConfig, MissingFileGivesTheDefaults) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("erp.ini"));
  const TErpConfig c = TErpConfig::Load(path, kNoArgs);
  EXPECT_EQ(c.DbHost, QStringLiteral("localhost"));
  EXPECT_EQ(c.DbPort, 5999);
  EXPECT_EQ(c.DbName, QStringLiteral("erp"));
  EXPECT_EQ(c.DbUser, QStringLiteral("erp"));
  EXPECT_EQ(c.DbPassword, QStringLiteral(LOJAFLUX_DEFAULT_DB_PASSWORD));
  EXPECT_EQ(c.SrvPassword, QStringLiteral(LOJAFLUX_DEFAULT_DB_PASSWORD));
  EXPECT_EQ(c.PdvNumero, 1);
  EXPECT_EQ(c.PdvSerieNfce, 0);
  EXPECT_FALSE(c.Sincroniza());
  EXPECT_TRUE(c.FiscalChave.isEmpty());
  EXPECT_FALSE(c.DevDemo);
  EXPECT_FALSE(QFile::exists(path));  // reading writes nothing
  // A directory with the file's name exists but cannot be opened for reading, and that too must
  // end in defaults, not in an error.
  ASSERT_TRUE(QDir().mkdir(path));     // unreadable as a file
  EXPECT_EQ(TErpConfig::Load(path, kNoArgs).DbName, QStringLiteral("erp"));

  // The switches count in any letter case and at any place after the program name. The path is
  // still a directory here, so DevDemo can only come from the arguments.
  for (const char* sw : {"--SHOT", "--Testar-Telas"}) {
    EXPECT_TRUE(TErpConfig::Load(path, {QStringLiteral("Lojaflux"), QStringLiteral("x"), QString::fromLatin1(sw)}).DevDemo);
  }
  EXPECT_FALSE(IsScreenRunSwitch({QStringLiteral("--shot")}));  // the program name does not count
  EXPECT_TRUE(TErpConfig::FileName().endsWith(QStringLiteral("/erp.ini")));
}

TEST(ErpConfig, ReadsSectionsWithDefaultsForBadOrMissingValues) {
  QTemporaryDir dir;
  const QString path = Write(dir,
                             "[BANCO]\n"
                             "Host=10.0.0.5\n"
                             "porta=abc\n"
                             "this line is broken\n"
                             "[servidor]\n"
                             "host=loja-central\n"
                             "[pdv]\n"
                             "numero=0x0A\n"
                             "serie_nfce=2\n"
                             "[dev]\n"
                             "demo=true\n");
  // Section and key names match in any letter case, and the broken line spoils neither its section
  // nor those after it. The port abc falls back to 5999, while 0x0A is read as hexadecimal and
  // gives 10.
  const TErpConfig c = TErpConfig::Load(path, kNoArgs);
  EXPECT_EQ(c.DbHost, QStringLiteral("10.0.0.5"));
  EXPECT_EQ(c.DbPort, 5999);
  EXPECT_EQ(c.PdvNumero, 10);
  EXPECT_EQ(c.PdvSerieNfce, 2);
  // A server host is enough to turn synchronisation on; the other server values then come from the
  // defaults.
  EXPECT_TRUE(c.Sincroniza());
  EXPECT_EQ(c.SrvHost, QStringLiteral("loja-central"));
  EXPECT_EQ(c.SrvPort, 5999);
  EXPECT_EQ(c.SrvName, QStringLiteral("erp"));
  EXPECT_EQ(c.SrvUser, QStringLiteral("erp"));
  EXPECT_FALSE(c.DevDemo);  // "true" is not an integer
}

TEST(ErpConfig, SavesWriteOnlyTheirKeys) {
  QTemporaryDir dir;
  // Mixes keys that Save writes with foreign sections, a foreign key inside the database section,
  // and that section spelled [Banco].
  const QByteArray before =
      "[servidor]\nhost=central\n\n[fiscal]\nchave=abc\n\n[aparencia]\ntema=Nimbo\n\n[impressora]\nporta=/dev/usb/lp0\n"
      "\n[Banco]\nhost=old\nextra=keep\n";
  const QString path = Write(dir, before);
  TErpConfig c = TErpConfig::Load(path, kNoArgs);
  c.DbHost = QStringLiteral("novo");
  c.DbPassword = QStringLiteral("s3nh@ com espaço");
  c.PdvNumero = 4;
  c.PdvSerieNfce = 9;   // not saved
  c.SrvHost = QString();  // not saved
  c.Save(path);

  const TErpConfig r = TErpConfig::Load(path, kNoArgs);
  EXPECT_EQ(r.DbHost, QStringLiteral("novo"));
  EXPECT_EQ(r.DbPassword, QStringLiteral("s3nh@ com espaço"));
  EXPECT_EQ(r.PdvNumero, 4);
  EXPECT_EQ(r.PdvSerieNfce, 0);
  // Emptying SrvHost in memory does not erase the key: the file still says central.
  EXPECT_EQ(r.SrvHost, QStringLiteral("central"));
  EXPECT_EQ(r.FiscalChave, QStringLiteral("abc"));
  const IniFile ini(path);
  EXPECT_EQ(ini.ReadString(QStringLiteral("aparencia"), QStringLiteral("tema")), QStringLiteral("Nimbo"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("impressora"), QStringLiteral("porta")), QStringLiteral("/dev/usb/lp0"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("banco"), QStringLiteral("extra")), QStringLiteral("keep"));
  // The existing [Banco] is reused in its own spelling and place, and the missing pdv section is
  // added at the end.
  EXPECT_EQ(ini.ReadSections(), (QStringList{"servidor", "fiscal", "aparencia", "impressora", "Banco", "pdv"}));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  // The file holds passwords, so only its owner may read or write it. The mask drops the file type
  // bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The station key: made once from the random source, saved alone.
  const QString key = TErpConfig::NewFiscalChave();
  // 64 lowercase hexadecimal digits, which is 32 bytes.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(key).hasMatch()) << key.toStdString();
  EXPECT_NE(key, TErpConfig::NewFiscalChave());
  TErpConfig k = r;
  k.FiscalChave = key;
  // Changed only in memory, to show that SaveFiscalChave writes the key and no other field.
  k.DbHost = QStringLiteral("not saved");
  k.SaveFiscalChave(path);
  const TErpConfig again = TErpConfig::Load(path, kNoArgs);
  EXPECT_EQ(again.FiscalChave, key);
  EXPECT_EQ(again.DbHost, QStringLiteral("novo"));
}
