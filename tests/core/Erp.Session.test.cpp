#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cstring>

#include "Erp.Db.h"
#include "Erp.Session.h"
#include "TestDb.h"

namespace {

QString SSession(const char* s) { return QString::fromUtf8(s); }

struct SessionGuard {
  TErpUser user = TErpSession::User;
  TErpEmpresa empresa = TErpSession::Empresa;
  ~SessionGuard() {
    TErpSession::User = user;
    TErpSession::Empresa = empresa;
  }
};

}  // namespace

TEST(ErpSession, HashKnownAnswers) {
  struct Case { const char* password; QByteArray salt; int iterations; const char* hex; };
  const Case cases[] = {
      {"passwd", "salt", 1, "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
      {"Password", "NaCl", 80000, "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
      {"Senha@123", QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"), 60000,
       "396fc6e1ad6412aab866ddb1612a6dccbc2e5c0bd847d81c527b270a826f292d"},
      {"ção", QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"), 60000,
       "76c3f32974ded20043eddb05f058983a855c7d60c3245d21342358494b648959"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pbkdf2Sha256(SSession(c.password), c.salt, c.iterations).toHex(), QByteArray(c.hex)) << c.password;
  }
  // legacy: SHA-256 of the login lowered in ASCII only, then the password
  EXPECT_EQ(LegacyPasswordHash(SSession("ADMIN"), SSession("admin123")),
            SSession("1eb1afa20dc454d6ef3b6dc6abcbd7dca7e519b698fdf073f4625ded09d74807"));
  EXPECT_EQ(LegacyPasswordHash(SSession("JOÃO"), SSession("Senha")),
            SSession("32cbda0fef9f4cc13e7538a96adc0bd8a9a24c44d3afbe213a4297bf13ea4e74"));
}

TEST(ErpSession, PasswordMatches) {
  const QString h = TErpSession::PasswordHash(SSession("ignored"), SSession("Segredo!1"));
  EXPECT_TRUE(QRegularExpression(SSession("^pbkdf2-sha256\\$60000\\$[0-9a-f]{32}\\$[0-9a-f]{64}$")).match(h).hasMatch()) << qPrintable(h);
  EXPECT_NE(TErpSession::PasswordHash(SSession("x"), SSession("Segredo!1")), h);  // fresh salt each time

  const QString salt = SSession("000102030405060708090a0b0c0d0e0f");
  const QString good = SSession("396fc6e1ad6412aab866ddb1612a6dccbc2e5c0bd847d81c527b270a826f292d");
  const QString legacy = SSession("1eb1afa20dc454d6ef3b6dc6abcbd7dca7e519b698fdf073f4625ded09d74807");
  struct Case { const char* login; const char* password; QString stored; bool ok; };
  const Case cases[] = {
      {"x", "Segredo!1", h, true},
      {"x", "segredo!1", h, false},
      {"any", "Senha@123", SSession("pbkdf2-sha256$60000$") + salt + u'$' + good, true},
      {"any", "Senha@123", SSession("pbkdf2-sha256$60000$") + salt.toUpper() + u'$' + good, true},  // salt is hex either case
      {"any", "Senha@123", SSession("pbkdf2-sha256$60000$") + salt + u'$' + good.toUpper(), false},
      {"any", "Senha@123", SSession("pbkdf2-sha256$0$") + salt + u'$' + good, false},
      {"any", "Senha@123", SSession("pbkdf2-sha256$-5$") + salt + u'$' + good, false},
      {"any", "Senha@123", SSession("pbkdf2-sha256$abc$") + salt + u'$' + good, false},
      {"any", "Senha@123", SSession("pbkdf2-sha256$2147483647$") + salt + u'$' + good, false},  // above the ceiling
      {"any", "Senha@123", SSession("pbkdf2-sha256$99999999999$") + salt + u'$' + good, false},
      {"any", "Senha@123", SSession("pbkdf2-sha256$60000$") + salt.left(31) + u'$' + good, false},  // odd salt
      {"any", "Senha@123", SSession("pbkdf2-sha256$60000$") + SSession("zz") + salt.mid(2) + u'$' + good, false},
      {"any", "Senha@123", SSession("pbkdf2-sha256$60000$$") + good, false},
      {"any", "Senha@123", SSession("PBKDF2-SHA256$60000$") + salt + u'$' + good, false},
      {"any", "Senha@123", SSession("pbkdf2-sha256$60000$") + salt + u'$' + good + SSession("$x"), false},
      {"Admin", "admin123", legacy, true},
      {"admin", "ADMIN123", legacy, false},
      {"admin", "admin123", legacy.toUpper(), false},
      {"admin", "admin123", QString(), false},
      {"", "", QString(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TErpSession::PasswordMatches(SSession(c.login), SSession(c.password), c.stored), c.ok) << qPrintable(c.stored);
  }
}

TEST(ErpSession, CanOpenMatrix) {
  SessionGuard guard;
  const QStringList all{SSession("grade"), SSession("condicional"), SSession("troca"), SSession("balanca"),
                        SSession("promocao"), SSession("lote"), SSession("servicos"), SSession("crediario")};
  // page, then admin / gerente / caixa / vendedor / unknown profile, with every module on
  struct Case { const char* page; const char* allowed; };
  const Case cases[] = {
      {"painel", "AGCVU"},         {"usuarios", "A"},           {"empresa", "A"},          {"fiscal-config", "A"},
      {"caixas", "AGC"},           {"vendas-pdv", "AGC"},       {"contas-receber", "AGC"}, {"crediario", "AGC"},
      {"trocas", "AGCVU"},         {"VALES", "AG"},             {"relatorios", "AG"},      {"grades", "AG"},
      {"painel,clientes", "AG"},   {"", "AG"},                  {"aparencia", "AGCVU"},    {"ordens-servico", "AGCVU"},
  };
  const struct { char code; const char* perfil; } profiles[] = {
      {'A', "admin"}, {'G', "gerente"}, {'C', "caixa"}, {'V', "vendedor"}, {'U', "Admin"}};
  TErpSession::Empresa.Modulos = all;
  for (const auto& c : cases) {
    for (const auto& p : profiles) {
      TErpSession::User.Perfil = SSession(p.perfil);
      EXPECT_EQ(TErpSession::CanOpen(SSession(c.page)), std::strchr(c.allowed, p.code) != nullptr)
          << c.page << " as " << p.perfil;
    }
  }
  // the module gate refuses whatever the profile
  const struct { const char* page; const char* missing; } gated[] = {
      {"grades", "grade"}, {"vales", "troca"}, {"crediario", "crediario"}, {"ordens-servico", "servicos"}};
  for (const auto& g : gated) {
    TErpSession::Empresa.Modulos = all;
    TErpSession::Empresa.Modulos.removeAll(SSession(g.missing));
    for (const auto& p : profiles) {
      TErpSession::User.Perfil = SSession(p.perfil);
      EXPECT_FALSE(TErpSession::CanOpen(SSession(g.page))) << g.page << " as " << p.perfil;
    }
  }
  TErpSession::Empresa.Modulos = {SSession("GRADE")};
  TErpSession::User.Perfil = SSession("admin");
  EXPECT_TRUE(TErpSession::CanOpen(SSession("grades")));

  TErpSession::User.Perfil = SSession("gerente");
  EXPECT_TRUE(TErpSession::Can(SSession("qualquer")));
  TErpSession::User.Perfil = SSession("caixa");
  EXPECT_FALSE(TErpSession::Can(SSession("cancelar")));
}

TEST(ErpSession, EditingARegistrationIsARightOfItsOwn) {
  SessionGuard guard;
  TErpSession::Empresa.Modulos = {SSession("troca"), SSession("servicos")};
  // page, then the profiles that may change its records (A G C V U as above)
  struct Case { const char* page; const char* allowed; };
  const Case cases[] = {
      {"clientes", "AGCVU"}, {"produtos", "AG"},    {"vales", "AG"},     {"fornecedores", "AG"},
      {"servicos", "AG"},   {"promocoes", ""},      {"usuarios", "A"},   {"Clientes", "AG"},
  };
  const struct { char code; const char* perfil; } profiles[] = {
      {'A', "admin"}, {'G', "gerente"}, {'C', "caixa"}, {'V', "vendedor"}, {'U', "Admin"}};
  for (const auto& c : cases)
    for (const auto& p : profiles) {
      TErpSession::User.Perfil = SSession(p.perfil);
      EXPECT_EQ(TErpSession::CanEdit(SSession(c.page)), std::strchr(c.allowed, p.code) != nullptr)
          << c.page << " as " << p.perfil;
    }
}

namespace {

class ErpSessionDb : public DbTest {
 protected:
  SessionGuard guard;

  int64_t AddUser(const QString& login, const QString& hash, const QString& perfil, bool ativo = true) {
    return DbScalarInt(QStringLiteral("insert into usuario (nome, login, perfil, senha_hash, ativo) "
                                      "values (:n, :l, :p, :h, :a) returning id"),
                       {QStringLiteral("Nome de ") + login, login, perfil, hash, ativo}, 0);
  }
  QString StoredHash(int64_t id) {
    return DbScalarStr(QStringLiteral("select senha_hash from usuario where id = :id"), {QVariant::fromValue<qint64>(id)});
  }
};

}  // namespace

TEST_F(ErpSessionDb, LegacyHashIsUpgradedAtFirstLogin) {
  DbExec(QStringLiteral("delete from empresa"));
  DbExec(QStringLiteral("insert into empresa (razao_social, nome_fantasia, nicho, modulos) "
                        "values ('Razão', 'Loja X', 'moda', array[' grade', 'GRADE', 'troca', ''])"));
  const int64_t id = AddUser(QStringLiteral("Marta"), LegacyPasswordHash(SSession("marta"), SSession("Abc123")), SSession("gerente"));
  TErpSession::User = {};
  TErpSession::Empresa = {};

  ASSERT_TRUE(TErpSession::Login(SSession("  MARTA "), SSession("Abc123")));
  EXPECT_EQ(TErpSession::User.Id, id);
  EXPECT_EQ(TErpSession::User.Login, SSession("Marta"));
  EXPECT_EQ(TErpSession::User.Nome, SSession("Nome de Marta"));
  EXPECT_TRUE(TErpSession::User.IsGerente());
  EXPECT_EQ(TErpSession::Empresa.DisplayName(), SSession("Loja X"));
  EXPECT_EQ(TErpSession::Empresa.Nicho, SSession("moda"));
  EXPECT_EQ(TErpSession::Empresa.Modulos, QStringList({SSession("grade"), SSession("troca")}));
  EXPECT_EQ(TErpSession::Empresa.FiscalModo, SSession("simulacao"));
  EXPECT_EQ(TErpSession::Empresa.FiscalAmbiente, 2);

  const QString upgraded = StoredHash(id);
  EXPECT_TRUE(upgraded.startsWith(SSession("pbkdf2-sha256$60000$"))) << qPrintable(upgraded);
  QString perfil;
  EXPECT_TRUE(TErpSession::CheckCredentials(SSession("marta"), SSession("Abc123"), perfil));
  EXPECT_EQ(perfil, SSession("gerente"));
  EXPECT_EQ(StoredHash(id), upgraded);  // the current form is kept as it is
  EXPECT_FALSE(TErpSession::CheckCredentials(SSession("marta"), SSession("abc123"), perfil));
  EXPECT_EQ(perfil, QString());
}

TEST_F(ErpSessionDb, RefusedLoginsLeaveTheSessionAlone) {
  AddUser(SSession("caixa1"), TErpSession::PasswordHash(SSession("caixa1"), SSession("Certa#1")), SSession("caixa"));
  AddUser(SSession("antigo"), TErpSession::PasswordHash(SSession("antigo"), SSession("Certa#1")), SSession("admin"), false);
  AddUser(SSession("semsenha"), QString(), SSession("admin"));
  AddUser(SSession("bomba"), SSession("pbkdf2-sha256$2000000000$00112233445566778899aabbccddeeff$00"), SSession("admin"));
  TErpSession::User = {};
  TErpSession::User.Nome = SSession("anterior");

  struct Case { const char* login; const char* password; };
  const Case refused[] = {
      {"caixa1", "certa#1"}, {"caixa1", ""},   {"antigo", "Certa#1"}, {"ninguem", "Certa#1"},
      {"semsenha", ""},      {"", ""},         {"bomba", "x"},        {"caixa1 x", "Certa#1"},
  };
  for (const auto& c : refused) {
    QString perfil = SSession("sujo");
    EXPECT_FALSE(TErpSession::CheckCredentials(SSession(c.login), SSession(c.password), perfil)) << c.login;
    EXPECT_EQ(perfil, QString()) << c.login;
    EXPECT_FALSE(TErpSession::Login(SSession(c.login), SSession(c.password))) << c.login;
    EXPECT_EQ(TErpSession::User.Nome, SSession("anterior")) << c.login;
  }
  QString perfil;
  EXPECT_TRUE(TErpSession::CheckCredentials(SSession("Caixa1"), SSession("Certa#1"), perfil));
  EXPECT_EQ(perfil, SSession("caixa"));
  EXPECT_EQ(TErpSession::User.Nome, SSession("anterior"));  // a supervisor check changes nobody's session
}

TEST_F(ErpSessionDb, EmptyCompanyTable) {
  DbExec(QStringLiteral("delete from empresa"));
  TErpSession::Empresa.Id = 99;
  TErpSession::Empresa.Modulos = {SSession("grade")};
  TErpSession::LoadEmpresa();
  EXPECT_EQ(TErpSession::Empresa.Id, 0);
  EXPECT_TRUE(TErpSession::Empresa.Modulos.isEmpty());
  EXPECT_EQ(TErpSession::Empresa.DisplayName(), QString());
}
