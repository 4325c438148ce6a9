// The demonstration store for the shell's tests, with the administrator's
// password set to one the test knows.
#pragma once

#include <QString>
#include <exception>

#include "Erp.Migrate.h"
#include "Erp.Session.h"
#include "TestDb.h"

inline void LoadDemoStoreForAdmin(const QString& APassword) {
  try {
    LoadDemoData(SharedConnection());
    DbExec(QStringLiteral("update usuario set senha_hash = :h where login = 'admin'"),
           {TErpSession::PasswordHash(QStringLiteral("admin"), APassword)});
  } catch (const std::exception&) {
    // DbTest::SetUp reports the missing server.
  }
}
