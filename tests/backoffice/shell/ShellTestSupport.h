// What the shell's tests share: the demonstration store with the administrator's
// password set to one the test knows, a fixture over every page, the station file kept.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QLocale>
#include <QString>
#include <exception>

#include "Erp.Config.h"
#include "Erp.Format.h"
#include "Erp.Migrate.h"
#include "Erp.Session.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Pages.h"
#include "TestDb.h"
#include "UI.Toast.h"

inline void LoadDemoStoreForAdmin(const QString& APassword) {
  try {
    LoadDemoData(SharedConnection());
    DbExec(QStringLiteral("update usuario set senha_hash = :h where login = 'admin'"),
           {TErpSession::PasswordHash(QStringLiteral("admin"), APassword)});
  } catch (const std::exception&) {
    // DbTest::SetUp reports the missing server.
  }
}

// Every back-office page over the demo store: all modules on, the
// administrator logged in, numbers read and written in pt-BR as the program does.
class DemoStorePagesDb : public DbTest {
 protected:
  static inline const QString kPassword = QStringLiteral("LojaDemo#41");
  static inline QLocale Locale;

  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    LoadDemoStoreForAdmin(kPassword);
    ClearPageRegistry();
    RegisterBackofficePages();
    Locale = QLocale();
    InstallPtBrFormat();
  }
  static void TearDownTestSuite() {
    QLocale::setDefault(Locale);
    ClearPageRegistry();
    CatalogueHooks() = {};
    TErpSession::User = {};
    TErpSession::Empresa = {};
    DbTest::TearDownTestSuite();
  }
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(TErpSession::Login(QStringLiteral("admin"), kPassword));
    TErpSession::Empresa.Modulos = {"grade", "condicional", "troca", "balanca", "promocao", "lote", "servicos",
                                    "crediario"};
    RebuildCatalogue();
  }
  void TearDown() override { TUIToastManager::DismissAll(); }
};

// erp.ini beside the test program, put back as it was after the test.
struct IniGuard {
  QString Path = TErpConfig::FileName();
  bool Existed = QFile::exists(Path);
  QByteArray Saved;
  IniGuard() {
    QFile f(Path);
    if (Existed && f.open(QIODevice::ReadOnly)) Saved = f.readAll();
  }
  ~IniGuard() {
    QFile::remove(Path);
    if (Existed) {
      QFile f(Path);
      if (f.open(QIODevice::WriteOnly)) f.write(Saved);
    }
  }
  void Write(const QByteArray& AData) {
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(AData);
  }
  QByteArray Read() const {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};
