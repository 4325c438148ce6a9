#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <memory>

#include "PgConnection.h"

// Fixture of the tests that talk to PostgreSQL. Each suite gets a scratch
// database cloned from a template that has every migration of the build's db/
// applied (built once per test cluster by whichever test program comes first);
// inside the tests SharedConnection() and ErpConfig() point at it. Without
// LOJAFLUX_TEST_PG every test of the suite fails with a message saying so.
class DbTest : public ::testing::Test {
 public:
  // Another connection to the suite's scratch database.
  static std::unique_ptr<PgConnection> NewConnection();
  static QString DatabaseName();
  // Points ErpConfig() (section banco) at database `db` through the test role
  // and drops the shared connection, as the suite's set-up does for its own.
  static void UseDatabase(const QString& db);

  // The cluster's superuser, as given by LOJAFLUX_TEST_PG.
  static PgConnectParams ServerParams();
  // The unprivileged role that owns the test databases, on database `db`.
  static PgConnectParams RoleParams(const QString& db);
  // A database of its own for a test (empty, or cloned from the migrated
  // template), owned by the test role; drop it with DropDatabase.
  static QString CreateDatabase(bool migrated);
  static void DropDatabase(const QString& name);

 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
};
