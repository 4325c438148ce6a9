// The demonstration store for the shell's tests, with the administrator's
// password set to one the test knows.
#pragma once

#include <QLocale>
#include <QString>
#include <exception>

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
