/*
 * Reads the station's settings from an ini file into a TErpConfig and writes chosen parts of them
 * back. FileName picks the file, either the override or erp.ini beside the executable, and Load
 * fills every field from it or from a default. ErpConfig keeps one loaded copy for the process, so
 * an override has to be set before its first call. The two save routines cover separate keys, and
 * what neither writes is changed only in the file itself.
 */
#include "Erp.Config.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <filesystem>
#include <optional>
#include <openssl/rand.h>

#include "Exception.h"
#include "IniFile.h"
#include "TextFile.h"

namespace {

QString DefaultPassword() { return QStringLiteral(LOJAFLUX_DEFAULT_DB_PASSWORD); }

// The /proc link gives the real path of the binary without needing a QCoreApplication, so the
// settings can be found before one exists; Qt's answer is only the fallback.
QString ExecutableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return QFileInfo(QString::fromStdString(exe.string())).absolutePath();
  return QCoreApplication::applicationDirPath();
}

QString& ConfigFileOverride() {
  static QString name;
  return name;
}

}  // namespace

QString TErpConfig::FileName() {
  const QString& other = ConfigFileOverride();
  return other.isEmpty() ? ExecutableDir() + QStringLiteral("/erp.ini") : other;
}

void TErpConfig::UseFileName(const QString& fileName) { ConfigFileOverride() = fileName; }

// Built from FileName, so UseFileName moves the documents folder along with the settings.
QString TErpConfig::DocumentsDir() { return QFileInfo(FileName()).absolutePath() + QStringLiteral("/documentos"); }

TErpConfig TErpConfig::Load() {
  // QCoreApplication::arguments needs an application object; without one the switches count as not
  // given.
  return Load(FileName(), QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList());
}

TErpConfig TErpConfig::Load(const QString& fileName, const QStringList& arguments) {
  // A file that cannot be read reads as a missing one, as every key gets its default.
  std::optional<IniFile> file;
  try {
    file.emplace(fileName);
  } catch (const EInOutError&) {
    // An empty name stands for an ini without keys, so the reads below need no separate path for
    // the failure.
    file.emplace(QString());
  }
  const IniFile& ini = *file;
  TErpConfig c;
  c.DbHost = ini.ReadString(QStringLiteral("banco"), QStringLiteral("host"), QStringLiteral("localhost"));
  c.DbPort = ini.ReadInteger(QStringLiteral("banco"), QStringLiteral("porta"), 5999);
  c.DbName = ini.ReadString(QStringLiteral("banco"), QStringLiteral("banco"), QStringLiteral("erp"));
  c.DbUser = ini.ReadString(QStringLiteral("banco"), QStringLiteral("usuario"), QStringLiteral("erp"));
  c.DbPassword = ini.ReadString(QStringLiteral("banco"), QStringLiteral("senha"), DefaultPassword());
  c.PdvNumero = ini.ReadInteger(QStringLiteral("pdv"), QStringLiteral("numero"), 1);
  c.PdvSerieNfce = ini.ReadInteger(QStringLiteral("pdv"), QStringLiteral("serie_nfce"), 0);
  c.SrvHost = ini.ReadString(QStringLiteral("servidor"), QStringLiteral("host"), QString());
  c.SrvPort = ini.ReadInteger(QStringLiteral("servidor"), QStringLiteral("porta"), 5999);
  c.SrvName = ini.ReadString(QStringLiteral("servidor"), QStringLiteral("banco"), QStringLiteral("erp"));
  c.SrvUser = ini.ReadString(QStringLiteral("servidor"), QStringLiteral("usuario"), QStringLiteral("erp"));
  c.SrvPassword = ini.ReadString(QStringLiteral("servidor"), QStringLiteral("senha"), DefaultPassword());
  c.FiscalChave = ini.ReadString(QStringLiteral("fiscal"), QStringLiteral("chave"), QString());
  c.RespTecCnpj = ini.ReadString(QStringLiteral("fiscal"), QStringLiteral("resp_tec_cnpj"), QString());
  c.RespTecContato = ini.ReadString(QStringLiteral("fiscal"), QStringLiteral("resp_tec_contato"), QString());
  c.RespTecEmail = ini.ReadString(QStringLiteral("fiscal"), QStringLiteral("resp_tec_email"), QString());
  c.RespTecFone = ini.ReadString(QStringLiteral("fiscal"), QStringLiteral("resp_tec_fone"), QString());
  c.CsrtId = ini.ReadString(QStringLiteral("fiscal"), QStringLiteral("csrt_id"), QString());
  // Either the key or a screen-run switch is enough; demo=0 in the file does not turn it off when
  // the switch is present.
  c.DevDemo = ini.ReadBool(QStringLiteral("dev"), QStringLiteral("demo"), false) || IsScreenRunSwitch(arguments);
  return c;
}

void TErpConfig::Save() const { Save(FileName()); }

// Changes made in memory to PdvSerieNfce, the servidor fields or the resp_tec fields are not kept
// by this call.
void TErpConfig::Save(const QString& fileName) const {
  IniFile ini(fileName);
  ini.WriteString(QStringLiteral("banco"), QStringLiteral("host"), DbHost);
  ini.WriteInteger(QStringLiteral("banco"), QStringLiteral("porta"), DbPort);
  ini.WriteString(QStringLiteral("banco"), QStringLiteral("banco"), DbName);
  ini.WriteString(QStringLiteral("banco"), QStringLiteral("usuario"), DbUser);
  ini.WriteString(QStringLiteral("banco"), QStringLiteral("senha"), DbPassword);
  ini.WriteInteger(QStringLiteral("pdv"), QStringLiteral("numero"), PdvNumero);
  ini.UpdateFile();
}

void TErpConfig::SaveFiscalChave() const { SaveFiscalChave(FileName()); }

// Kept apart from Save so that storing a key does not also write the database settings held in
// memory.
void TErpConfig::SaveFiscalChave(const QString& fileName) const {
  IniFile ini(fileName);
  ini.WriteString(QStringLiteral("fiscal"), QStringLiteral("chave"), FiscalChave);
  ini.UpdateFile();
}

QString TErpConfig::NewFiscalChave() {
  unsigned char bytes[32];
  // RAND_bytes returns 1 only on success; anything else must stop here, or the key would be made
  // from an unfilled buffer. The new key is only returned: the caller has to put it in FiscalChave
  // and call SaveFiscalChave.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw Exception(QStringLiteral("Não foi possível gerar a chave fiscal da estação."));
  }
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

// Callers get a reference to the one copy, so a change made through it is seen at once by the code
// that opens connections. The file is not read again after the first successful load.
TErpConfig& ErpConfig() {
  static TErpConfig config = TErpConfig::Load();
  return config;
}

bool IsScreenRunSwitch() {
  return IsScreenRunSwitch(QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList());
}

bool IsScreenRunSwitch(const QStringList& arguments) {
  // Starts at 1 because the first argument is the program name.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i].compare(u"--shot", Qt::CaseInsensitive) == 0 ||
        arguments[i].compare(u"--testar-telas", Qt::CaseInsensitive) == 0) {
      return true;
    }
  }
  return false;
}
