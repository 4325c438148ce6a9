/*
 * Checks password hashing, the access rules by profile and module, login against a real database,
 * and the creation of the first administrator. The hash tests fix exact digests, and
 * PasswordMatches and the login tests then build on the same stored forms. The signed-in user and
 * the company are static members of TErpSession, so a test that changes them holds a SessionGuard.
 * The database tests plant users with a chosen hash and then go through CheckCredentials or Login.
 * The last two work in a database of their own, because they need one without users.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <cstring>
#include <thread>

#include "Erp.Db.h"
#include "Erp.Session.h"
#include "TestDb.h"

namespace {

QString SSession(const char* s) { return QString::fromUtf8(s); }

// Copies the static user and company when it is built and puts them back in its destructor, so the
// state returns even when an ASSERT leaves the test early. Declare it before the first change to
// TErpSession, or it saves the changed values.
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
  // The last two rows share salt and rounds and differ only in the password. "ção" has letters
  // outside ASCII, so its digest also fixes the byte encoding of the password; another encoding
  // would make stored hashes stop matching.
  const Case cases[] = {
      {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
      {"Password", "NaCl", 80000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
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
  // By that rule "JOÃO" becomes "joÃo", with the capital Ã left alone. Lowering it the Unicode way
  // to "joão" would give another digest, and users with accented logins could no longer sign in
  // with their old hashes.
  EXPECT_EQ(LegacyPasswordHash(SSession("JOÃO"), SSession("Senha")),
            SSession("32cbda0fef9f4cc13e7538a96adc0bd8a9a24c44d3afbe213a4297bf13ea4e74"));
}

TEST(ErpSession, PasswordMatches) {
  const QString h = TErpSession::PasswordHash(SSession("ignored"), SSession("Segredo!1"));
  // Four fields split by $: scheme, rounds, a 16-byte salt as 32 hex digits and a 32-byte digest
  // as 64 hex digits. PasswordMatches reads the rounds and the salt back from this text, so hashes
  // made with another count can still be checked.
  EXPECT_TRUE(QRegularExpression(SSession("^pbkdf2-sha256\\$60000\\$[0-9a-f]{32}\\$[0-9a-f]{64}$")).match(h).hasMatch()) << qPrintable(h);
  EXPECT_NE(TErpSession::PasswordHash(SSession("x"), SSession("Segredo!1")), h);  // fresh salt each time

  const QString salt = SSession("000102030405060708090a0b0c0d0e0f");
  // This is the digest that HashKnownAnswers expects for "Senha@123" with the same salt and 60000
  // rounds; the legacy value below is likewise the one for "admin" and "admin123".
  const QString good = SSession("396fc6e1ad6412aab866ddb1612a6dccbc2e5c0bd847d81c527b270a826f292d");
  const QString legacy = SSession("1eb1afa20dc454d6ef3b6dc6abcbd7dca7e519b698fdf073f4625ded09d74807");
  struct Case { const char* login; const char* password; QString stored; bool ok; };
  // The first row checks with login "x" a hash made for "ignored", since the login plays no part
  // in this form; in the legacy form it does. The "Senha@123" rows alter one piece of a valid
  // string at a time, and a malformed one must give false, not an exception. The digest is
  // compared as lower-case text, so its upper-case form fails although the salt may be in either
  // case. An empty stored hash matches nothing, not even an empty password.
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
  // Each letter in the second column is a profile that may open the page. The name is matched
  // whole: "painel,clientes" does not count as "painel" and falls, like the empty name, to admin
  // and gerente only.
  const Case cases[] = {
      {"painel", "AGCVU"},         {"usuarios", "A"},           {"empresa", "A"},          {"fiscal-config", "A"},
      {"caixas", "AGC"},           {"vendas-pdv", "AGC"},       {"contas-receber", "AGC"}, {"crediario", "AGC"},
      {"trocas", "AGCVU"},         {"VALES", "AG"},             {"relatorios", "AG"},      {"grades", "AG"},
      {"painel,clientes", "AG"},   {"", "AG"},                  {"aparencia", "AGCVU"},    {"ordens-servico", "AGCVU"},
  };
  // "Admin" stands for the unknown profile because profile names are case-sensitive. It may open
  // "painel" but not "usuarios", which lower-case "admin" can.
  const struct { char code; const char* perfil; } profiles[] = {
      {'A', "admin"}, {'G', "gerente"}, {'C', "caixa"}, {'V', "vendedor"}, {'U', "Admin"}};
  TErpSession::Empresa.Modulos = all;
  for (const auto& c : cases) {
    for (const auto& p : profiles) {
      TErpSession::User.Perfil = SSession(p.perfil);
      // strchr finds the profile's letter among the allowed ones, and an empty list gives false
      // for all five. A code of '\0' would match the string's terminator and count as allowed, so
      // each profile needs a real letter.
      EXPECT_EQ(TErpSession::CanOpen(SSession(c.page)), std::strchr(c.allowed, p.code) != nullptr)
          << c.page << " as " << p.perfil;
    }
  }
  // the module gate refuses whatever the profile
  const struct { const char* page; const char* missing; } gated[] = {
      {"grades", "grade"}, {"vales", "troca"}, {"crediario", "crediario"}, {"ordens-servico", "servicos"}};
  for (const auto& g : gated) {
    // The list is filled again on each round, because the round before took a module out. With
    // just one module absent, a refusal to admin can only come from the gate under test.
    TErpSession::Empresa.Modulos = all;
    TErpSession::Empresa.Modulos.removeAll(SSession(g.missing));
    for (const auto& p : profiles) {
      TErpSession::User.Perfil = SSession(p.perfil);
      EXPECT_FALSE(TErpSession::CanOpen(SSession(g.page))) << g.page << " as " << p.perfil;
    }
  }
  // Module keys are compared without regard to case, so a company row holding "GRADE" still opens
  // "grades".
  TErpSession::Empresa.Modulos = {SSession("GRADE")};
  TErpSession::User.Perfil = SSession("admin");
  EXPECT_TRUE(TErpSession::CanOpen(SSession("grades")));

  TErpSession::User.Perfil = SSession("gerente");
  // Can takes an action, not a page. A gerente is granted even a made-up action name, while a
  // caixa is refused "cancelar".
  EXPECT_TRUE(TErpSession::Can(SSession("qualquer")));
  TErpSession::User.Perfil = SSession("caixa");
  EXPECT_FALSE(TErpSession::Can(SSession("cancelar")));
}

TEST(ErpSession, EditingARegistrationIsARightOfItsOwn) {
  SessionGuard guard;
  TErpSession::Empresa.Modulos = {SSession("troca"), SSession("servicos")};
  // page, then the profiles that may change its records (A G C V U as above)
  struct Case { const char* page; const char* allowed; };
  // "promocoes" is refused even to admin while only troca and servicos are switched on, so the
  // module gate also covers editing. "Clientes" with a capital misses the rule that opens
  // "clientes" to every profile and falls back to admin and gerente.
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

// GoogleTest builds a new fixture for each test, so the guard member saves the session before the
// test body and restores it when the fixture is destroyed.
class ErpSessionDb : public DbTest {
 protected:
  SessionGuard guard;

  // Stores the hash exactly as given, which lets a test plant a legacy, empty or malformed one.
  // The values must follow the order of the placeholders.
  int64_t AddUser(const QString& login, const QString& hash, const QString& perfil, bool ativo = true) {
    return DbScalarInt(QStringLiteral("insert into usuario (nome, login, perfil, senha_hash, ativo) "
                                      "values (:n, :l, :p, :h, :a) returning id"),
                       {QStringLiteral("Nome de ") + login, login, perfil, hash, ativo}, 0);
  }
  QString StoredHash(int64_t id) {
    // int64_t is long on some platforms, a type QVariant has no constructor for, so the id is
    // passed explicitly as qint64.
    return DbScalarStr(QStringLiteral("select senha_hash from usuario where id = :id"), {QVariant::fromValue<qint64>(id)});
  }
};

}  // namespace

TEST_F(ErpSessionDb, LegacyHashIsUpgradedAtFirstLogin) {
  DbExec(QStringLiteral("delete from empresa"));
  DbExec(QStringLiteral("insert into empresa (razao_social, nome_fantasia, nicho, modulos) "
                        "values ('Razão', 'Loja X', 'moda', array[' grade', 'GRADE', 'troca', ''])"));
  // The hash is made for "marta" while the stored login is "Marta"; both lower to the same text,
  // so the legacy digest still fits.
  const int64_t id = AddUser(QStringLiteral("Marta"), LegacyPasswordHash(SSession("marta"), SSession("Abc123")), SSession("gerente"));
  TErpSession::User = {};
  TErpSession::Empresa = {};

  // Login trims the typed name and ignores its case, yet the session takes the spelling stored in
  // the table. It also loads the company, whose four raw module entries shrink to "grade" and
  // "troca".
  ASSERT_TRUE(TErpSession::Login(SSession("  MARTA "), SSession("Abc123")));
  EXPECT_EQ(TErpSession::User.Id, id);
  EXPECT_EQ(TErpSession::User.Login, SSession("Marta"));
  EXPECT_EQ(TErpSession::User.Nome, SSession("Nome de Marta"));
  EXPECT_TRUE(TErpSession::User.IsGerente());
  EXPECT_EQ(TErpSession::Empresa.DisplayName(), SSession("Loja X"));
  EXPECT_EQ(TErpSession::Empresa.Nicho, SSession("moda"));
  EXPECT_EQ(TErpSession::Empresa.Modulos, QStringList({SSession("grade"), SSession("troca")}));
  // The insert above names no fiscal column, so these two values are defaults.
  EXPECT_EQ(TErpSession::Empresa.FiscalModo, SSession("simulacao"));
  EXPECT_EQ(TErpSession::Empresa.FiscalAmbiente, 2);

  // A successful login replaced the legacy digest with the salted form. This can only happen at
  // login, when the plain password is at hand.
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
  // Deriving two billion rounds would block the login for a very long time, so such a row has to
  // be refused like a wrong password.
  AddUser(SSession("bomba"), SSession("pbkdf2-sha256$2000000000$00112233445566778899aabbccddeeff$00"), SSession("admin"));
  TErpSession::User = {};
  TErpSession::User.Nome = SSession("anterior");

  struct Case { const char* login; const char* password; };
  // "antigo" has the right password but is inactive, and "semsenha" has an empty hash that an
  // empty password must not open. "caixa1 x" shows that the login must match as a whole.
  const Case refused[] = {
      {"caixa1", "certa#1"}, {"caixa1", ""},   {"antigo", "Certa#1"}, {"ninguem", "Certa#1"},
      {"semsenha", ""},      {"", ""},         {"bomba", "x"},        {"caixa1 x", "Certa#1"},
  };
  for (const auto& c : refused) {
    // Filled beforehand so that the empty result proves CheckCredentials clears the output on
    // refusal. A caller reusing the variable would otherwise keep the profile from an earlier
    // check.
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
  // Leftovers of an earlier company: with no row to read, LoadEmpresa must reset the whole record
  // instead of leaving the old modules switched on.
  TErpSession::Empresa.Id = 99;
  TErpSession::Empresa.Modulos = {SSession("grade")};
  TErpSession::LoadEmpresa();
  EXPECT_EQ(TErpSession::Empresa.Id, 0);
  EXPECT_TRUE(TErpSession::Empresa.Modulos.isEmpty());
  EXPECT_EQ(TErpSession::Empresa.DisplayName(), QString());
}

// A store database without users: its first administrator comes with the usual
// payment forms, once, whatever a second station does at the same moment.
TEST_F(ErpSessionDb, TheFirstAdministratorIsMadeOnceEvenByTwoStationsAtOnce) {
  const QString db = CreateDatabase(true);
  auto a = PgConnection::Connect(RoleParams(db));
  auto b = PgConnection::Connect(RoleParams(db));
  EXPECT_FALSE(TErpSession::HasUsers(*a));
  // The outer transaction keeps the new user uncommitted after CreateFirstAdmin returns, which
  // holds open the moment in which both stations could see an empty table.
  a->StartTransaction();
  const int64_t first = TErpSession::CreateFirstAdmin(*a, SSession(" Dona Maria "), SSession(" maria "), SSession("abcd"));
  EXPECT_GT(first, 0);
  // The second station asks while the first has not committed: it waits, then finds the first one's user.
  int64_t second = -1;
  // The thread uses only connection b while this one uses a. It writes "second", which is read
  // only after join.
  std::thread t([&] { second = TErpSession::CreateFirstAdmin(*b, SSession("Outro"), SSession("outro"), SSession("wxyz")); });
  QDeadlineTimer deadline(20000);
  // Polls until a session in this database is stopped on a lock, so the commit surely comes while
  // the other station waits. After 20 seconds the loop gives up, but the commit and join still run
  // and the thread can end.
  while (a->Scalar(QStringLiteral("select count(*) from pg_stat_activity where datname = current_database() "
                                  "and wait_event_type = 'Lock'")).toLongLong() == 0 &&
         !deadline.hasExpired())
    std::this_thread::yield();
  EXPECT_FALSE(deadline.hasExpired()) << "the second station never waited for the first";
  a->Commit();
  t.join();
  // Zero means that a user already existed and nothing was created; a real id is above zero.
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(TErpSession::HasUsers(*b));
  auto users = a->Open(QStringLiteral("select id, nome, login, perfil, ativo, senha_hash from usuario"));
  ASSERT_EQ(users->RecordCount(), 1);
  EXPECT_EQ(users->FieldByName(QStringLiteral("id")).AsLargeInt(), first);
  EXPECT_EQ(users->FieldByName(QStringLiteral("nome")).AsString(), SSession("Dona Maria"));
  EXPECT_EQ(users->FieldByName(QStringLiteral("login")).AsString(), SSession("maria"));
  EXPECT_EQ(users->FieldByName(QStringLiteral("perfil")).AsString(), SSession("admin"));
  EXPECT_TRUE(users->FieldByName(QStringLiteral("ativo")).AsBoolean());
  EXPECT_TRUE(TErpSession::PasswordMatches(SSession("maria"), SSession("abcd"),
                                           users->FieldByName(QStringLiteral("senha_hash")).AsString()));
  QStringList formas;
  // Joins each row into one text, in shortcut order, so a single comparison covers values, order
  // and count. The boolean turns into "true" in the concatenation.
  for (auto f = a->Open(QStringLiteral("select nome || '|' || tipo || '|' || tpag || '|' || atalho || '|' || ativo "
                                       "from forma_pagamento order by atalho"));
       !f->Eof(); f->Next())
    formas << f->Fields(0).AsString();
  EXPECT_EQ(formas, QStringList({SSession("Dinheiro|dinheiro|01|1|true"), SSession("Cartão de débito|debito|04|2|true"),
                                 SSession("Cartão de crédito|credito|03|3|true"), SSession("Pix|pix|17|4|true"),
                                 SSession("Crediário|crediario|05|5|true"), SSession("Vale-troca|vale|99|6|true")}));
  // Both connections are closed first, since PostgreSQL normally refuses to drop a database that
  // is still in use.
  a.reset();
  b.reset();
  DropDatabase(db);
}

TEST_F(ErpSessionDb, TheFirstAdministratorKeepsTheRulesAndTheStoresOwnForms) {
  const QString db = CreateDatabase(true);
  auto c = PgConnection::Connect(RoleParams(db));
  struct Bad { const char* nome; const char* login; const char* senha; };
  // A blank name or login is refused, and three characters are too short for a password where four
  // pass. Each refusal throws and must leave no user behind, or the later valid call would return
  // 0.
  for (const Bad& x : {Bad{"", "maria", "abcd"}, Bad{"Maria", "  ", "abcd"}, Bad{"Maria", "maria", "abc"}})
    EXPECT_THROW(TErpSession::CreateFirstAdmin(*c, SSession(x.nome), SSession(x.login), SSession(x.senha)), Exception)
        << x.nome << "/" << x.login << "/" << x.senha;
  EXPECT_FALSE(TErpSession::HasUsers(*c));
  // A store that registered its own form before keeps it alone.
  c->Exec(QStringLiteral("insert into forma_pagamento (nome, tipo, tpag) values ('Só Pix', 'pix', '17')"));
  // The usual forms are added only when the table has none. With one row, string_agg gives just
  // its name, so an added form would show up after a comma.
  EXPECT_GT(TErpSession::CreateFirstAdmin(*c, SSession("Maria"), SSession("maria"), SSession("abcd")), 0);
  EXPECT_EQ(c->Scalar(QStringLiteral("select string_agg(nome, ',') from forma_pagamento")).toString(), SSession("Só Pix"));
  EXPECT_EQ(TErpSession::CreateFirstAdmin(*c, SSession("Outra"), SSession("outra"), SSession("abcd")), 0);
  EXPECT_EQ(c->Scalar(QStringLiteral("select count(*) from usuario")).toLongLong(), 1);
  c.reset();
  DropDatabase(db);
}
