#pragma once

#include <QString>
#include <QStringList>

// The station's settings from erp.ini beside the program.
struct TErpConfig {
  QString DbHost;
  int DbPort = 5999;
  QString DbName;
  QString DbUser;
  QString DbPassword;
  int PdvNumero = 1;
  int PdvSerieNfce = 0;
  QString SrvHost;
  int SrvPort = 5999;
  QString SrvName;
  QString SrvUser;
  QString SrvPassword;
  QString FiscalChave;
  // The technical responsible of [fiscal] (resp_tec_cnpj, resp_tec_contato, resp_tec_email,
  // resp_tec_fone, csrt_id): when given they stand over the company's fiscal settings.
  QString RespTecCnpj, RespTecContato, RespTecEmail, RespTecFone, CsrtId;
  bool DevDemo = false;

  // The folder of the running executable, with its trailing separator, and "erp.ini".
  static QString FileName();
  // Another station file for this process (empty: the one beside the executable again). The test
  // programs share one folder and run at once, so each keeps its own.
  static void UseFileName(const QString& fileName);
  // The "documentos" folder beside the station file: the program's own, or a test program's.
  static QString DocumentsDir();
  // Every key with its default; a missing file or key, or a bad integer, gives the default.
  static TErpConfig Load();
  static TErpConfig Load(const QString& fileName, const QStringList& arguments);

  // Writes the section banco and pdv/numero, nothing else. Raises EInOutError.
  void Save() const;
  void Save(const QString& fileName) const;
  // Writes fiscal/chave, nothing else. Raises EInOutError.
  void SaveFiscalChave() const;
  void SaveFiscalChave(const QString& fileName) const;

  bool Sincroniza() const { return !SrvHost.isEmpty(); }

  // A new station key: 64 lower-case hexadecimal characters from the system's random source.
  static QString NewFiscalChave();
};

// The one loaded copy, read from FileName() on first use.
TErpConfig& ErpConfig();

// True when a command-line argument (the program name excluded) is "--shot"
// or "--testar-telas", in any letter case.
bool IsScreenRunSwitch();
bool IsScreenRunSwitch(const QStringList& arguments);
