/*
 * Checks passwords against the user table, keeps the logged-in user and company in static members,
 * and answers page permissions from them. Login and CheckCredentials both go through Verify, which
 * tries each active account of that name with PasswordMatches and rewrites an old-form hash once
 * its password is known. Login then fills User and calls LoadEmpresa. CanOpen, Can and CanEdit
 * read only that state, so they follow a company change after LoadEmpresa has run again.
 */
#include "Erp.Session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QCryptographicHash>
#include <QSet>
#include <QVariant>

#include "Erp.Db.h"
#include "Erp.Modules.h"
#include "PgConnection.h"
#include "Exception.h"

namespace {

// Marks the current hash form in stored rows. With another value here, rows already written would
// be taken for the legacy form and stop matching.
const QString kPbkdf2Prefix = QStringLiteral("pbkdf2-sha256");

// Empty on an odd length or a character that is not hexadecimal.
QByteArray HexToBytes(const QString& hex) {
  // An empty result is the failure signal, which PasswordMatches rejects as a missing salt.
  if (hex.size() % 2 != 0) return QByteArray();
  QByteArray out;
  out.reserve(hex.size() / 2);
  auto nibble = [](QChar c) -> int {
    if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
    return -1;
  };
  for (qsizetype i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]);
    const int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return QByteArray();
    // "3f" gives 3 * 16 + 15 = 63.
    out.append(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// The running time depends on the length, not on where the first difference lies. The length may
// end the comparison early because a valid digest is always 64 hex characters. Case counts: a
// digest stored in upper-case hex does not match.
bool ConstantTimeEquals(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.utf16(), b.utf16(), static_cast<size_t>(a.size()) * sizeof(char16_t)) == 0;
}

// Folds A to Z only and leaves accented letters as they are. A Unicode-aware fold would change the
// bytes that LegacyPasswordHash digests, and stored hashes of such logins would stop matching.
QString AsciiLower(const QString& s) {
  QString out = s;
  for (QChar& c : out) {
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
  }
  return out;
}

}  // namespace

// The salt goes in as raw bytes, not as the hex text of the stored form. The buffer's size is the
// length requested from OpenSSL, so the two cannot drift apart.
QByteArray Pbkdf2Sha256(const QString& password, const QByteArray& salt, int iterations) {
  const QByteArray pass = password.toUtf8();
  QByteArray out(32, '\0');
  if (PKCS5_PBKDF2_HMAC(pass.constData(), static_cast<int>(pass.size()),
                        reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    throw Exception(QStringLiteral("Falha ao calcular o hash da senha."));
  }
  return out;
}

// The login is part of the digest, so renaming a user whose hash still has this form makes the
// password stop matching.
QString LegacyPasswordHash(const QString& login, const QString& password) {
  return QString::fromLatin1(
      QCryptographicHash::hash((AsciiLower(login) + password).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The login plays no part in the current form, so a renamed user keeps the password. The same
// password gives a different text on each call, so stored hashes can be checked only through
// PasswordMatches.
QString TErpSession::PasswordHash(const QString& /*login*/, const QString& password) {
  QByteArray salt(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) {
    throw Exception(QStringLiteral("Falha ao gerar o sal da senha."));
  }
  const QByteArray hash = Pbkdf2Sha256(password, salt, kPbkdf2Iterations);
  // The separator occurs in neither the prefix, the decimal count nor the hex, so splitting gives
  // back exactly four parts. With a 16-byte salt the text has 13 + 1 + 5 + 1 + 32 + 1 + 64 = 117
  // characters.
  return QStringLiteral("%1$%2$%3$%4")
      .arg(kPbkdf2Prefix)
      .arg(kPbkdf2Iterations)
      .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(hash.toHex()));
}

bool TErpSession::PasswordMatches(const QString& login, const QString& password, const QString& stored) {
  const QStringList parts = stored.split(u'$');
  // Four parts with the prefix select the current form; anything else is compared as a legacy
  // digest. A row that has the prefix but a bad salt or count is refused and does not fall back to
  // legacy.
  if (parts.size() == 4 && parts[0] == kPbkdf2Prefix) {
    const QByteArray salt = HexToBytes(parts[2]);
    bool ok = false;
    // The count comes from the row, not from kPbkdf2Iterations, so raising the constant leaves
    // older hashes usable.
    int count = parts[1].toInt(&ok);
    if (!ok) count = 0;
    if (salt.isEmpty() || count <= 0 || count > kPbkdf2MaxIterations) return false;
    return ConstantTimeEquals(QString::fromLatin1(Pbkdf2Sha256(password, salt, count).toHex()), parts[3]);
  }
  if (stored.isEmpty()) return false;
  return ConstantTimeEquals(LegacyPasswordHash(login, password), stored);
}

bool TErpSession::Verify(const QString& login, const QString& password, QString& perfil, int64_t& userId) {
  // Cleared first, so that each failing return leaves an empty profile and id 0.
  perfil.clear();
  userId = 0;
  // Logins that differ only in case are told apart by their passwords, the
  // oldest account first; the one that matched is the one that logs in.
  const auto rows = DbOpen(QStringLiteral("select id, login, perfil, senha_hash from usuario "
                                          "where lower(login) = lower(:l) and ativo order by id"),
                           {login.trimmed()});
  // Stays false when no row carries the current prefix, which covers both an unknown login and one
  // with only legacy rows.
  bool derived = false;
  for (; !rows->Eof(); rows->Next()) {
    const QString stored = rows->FieldByName(QStringLiteral("senha_hash")).AsString();
    derived = derived || stored.startsWith(kPbkdf2Prefix + u'$');
    // The row's own login is passed, not the typed one: the database's lower() may equate
    // spellings that AsciiLower keeps apart, and a legacy digest depends on them.
    if (!PasswordMatches(rows->FieldByName(QStringLiteral("login")).AsString(), password, stored)) continue;
    userId = rows->FieldByName(QStringLiteral("id")).AsLargeInt();
    perfil = rows->FieldByName(QStringLiteral("perfil")).AsString();
    // The upgrade can happen only here, where the plain password is known to be right. It also
    // runs for CheckCredentials, which therefore may write to the database.
    if (!stored.startsWith(kPbkdf2Prefix + u'$')) {
      DbExec(QStringLiteral("update usuario set senha_hash = :h where id = :id"),
             {PasswordHash(login, password), QVariant::fromValue<qint64>(userId)});
    }
    return true;
  }
  // A login that does not exist costs what a wrong password costs, so that
  // the time of the answer does not tell which logins exist.
  if (!derived) Pbkdf2Sha256(password, QByteArray(16, '\x5a'), kPbkdf2Iterations);
  return false;
}

bool TErpSession::CheckCredentials(const QString& login, const QString& password, QString& perfil) {
  int64_t id = 0;
  return Verify(login, password, perfil, id);
}

bool TErpSession::Login(const QString& login, const QString& password) {
  QString perfil;
  int64_t id = 0;
  if (!Verify(login, password, perfil, id)) return false;
  const auto row = DbOpen(QStringLiteral("select id, nome, login, perfil from usuario where id = :id"),
                          {QVariant::fromValue<qint64>(id)});
  // The account may have been deleted since Verify read it; User is still untouched here.
  if (row->Eof()) return false;
  // Filled apart and assigned whole, so an error while reading a field does not leave User half
  // changed.
  TErpUser user;
  user.Id = row->FieldByName(QStringLiteral("id")).AsLargeInt();
  user.Nome = row->FieldByName(QStringLiteral("nome")).AsString();
  user.Login = row->FieldByName(QStringLiteral("login")).AsString();
  user.Perfil = row->FieldByName(QStringLiteral("perfil")).AsString();
  User = user;
  LoadEmpresa();
  return true;
}

bool TErpSession::HasUsers(PgConnection& conn) {
  // Inactive users count too, although Verify would not let them in.
  return conn.Scalar(QStringLiteral("select exists (select 1 from usuario)")).toBool();
}

int64_t TErpSession::CreateFirstAdmin(PgConnection& conn, const QString& nome, const QString& login,
                                      const QString& password) {
  // The password is not trimmed: spaces in it count towards the length and are part of what is
  // hashed.
  const QString n = nome.trimmed(), l = login.trimmed();
  if (n.isEmpty() || l.isEmpty()) throw Exception(QStringLiteral("Informe o nome e o login do administrador."));
  if (password.size() < kMinPasswordLength)
    throw Exception(QStringLiteral("A senha precisa de pelo menos %1 caracteres.").arg(kMinPasswordLength));
  // The check and the insert are the database's: two stations make one administrator.
  return conn.Scalar(QStringLiteral("select coalesce(usuario_primeiro_admin(:n, :l, :h), 0)"),
                     {n, l, PasswordHash(l, password)})
      .toLongLong();
}

void TErpSession::LoadEmpresa() {
  const auto row = DbOpen(QStringLiteral(
      "select id, razao_social, nome_fantasia, cnpj, uf, nicho, array_to_string(modulos, ',') as modulos, "
      "fiscal_modo, fiscal_ambiente from empresa order by id limit 1"), {});
  // Without a row the defaults replace the previous company, which closes every page that needs a
  // module.
  TErpEmpresa e;
  if (!row->Eof()) {
    e.Id = row->FieldByName(QStringLiteral("id")).AsLargeInt();
    e.RazaoSocial = row->FieldByName(QStringLiteral("razao_social")).AsString();
    e.NomeFantasia = row->FieldByName(QStringLiteral("nome_fantasia")).AsString();
    e.Cnpj = row->FieldByName(QStringLiteral("cnpj")).AsString();
    e.Uf = row->FieldByName(QStringLiteral("uf")).AsString();
    e.Nicho = row->FieldByName(QStringLiteral("nicho")).AsString();
    // The stored list "grade,Grade,troca" becomes "grade", "troca". An empty one splits into a
    // single empty string, which ExpandModules drops.
    e.Modulos = ExpandModules(row->FieldByName(QStringLiteral("modulos")).AsString().split(u','));
    e.FiscalModo = row->FieldByName(QStringLiteral("fiscal_modo")).AsString();
    e.FiscalAmbiente = static_cast<int>(row->FieldByName(QStringLiteral("fiscal_ambiente")).AsInteger());
  }
  Empresa = e;
}

bool TErpSession::CanOpen(const QString& pageId) {
  // These sets compare the page id with exact case, unlike ModuleOfPage, so an id must be spelled
  // as it is here.
  static const QSet<QString> basic{
      QStringLiteral("painel"),          QStringLiteral("pedidos-venda"), QStringLiteral("orcamentos"),
      QStringLiteral("condicionais"),    QStringLiteral("ordens-servico"), QStringLiteral("clientes"),
      QStringLiteral("produtos"),        QStringLiteral("posicao-estoque"), QStringLiteral("trocas"),
      QStringLiteral("vales"),           QStringLiteral("etiquetas"),     QStringLiteral("aparencia")};
  static const QSet<QString> cashier{QStringLiteral("vendas-pdv"), QStringLiteral("caixas"),
                                     QStringLiteral("contas-receber"), QStringLiteral("crediario")};
  static const QSet<QString> deniedToManager{QStringLiteral("usuarios"), QStringLiteral("empresa"),
                                             QStringLiteral("fiscal-config")};

  const QString module = ModuleOfPage(pageId);
  // Tested before the profile, so even an administrator cannot open a page whose module the
  // company lacks.
  if (!module.isEmpty() && !Empresa.HasModule(module)) return false;
  const QString& perfil = User.Perfil;
  if (perfil == QLatin1String("admin")) return true;
  // Managers are limited by a deny list: a new page is open to them unless it is added there. For
  // the profiles below, a new page stays closed until it is listed.
  if (perfil == QLatin1String("gerente")) return !deniedToManager.contains(pageId);
  if (basic.contains(pageId)) return true;
  // With the module enabled, "crediario" opens for "caixa" but not for "vendedor".
  return perfil == QLatin1String("caixa") && cashier.contains(pageId);
}

// The action does not affect the answer: administrators and managers may do all of them, other
// profiles none.
bool TErpSession::Can(const QString& /*acao*/) { return User.IsGerente(); }

bool TErpSession::CanEdit(const QString& pageId) {
  // Editing never exceeds opening, so a manager is refused here on the pages denied to managers.
  if (!CanOpen(pageId)) return false;
  // A seller or cashier registers the customer at the counter; prices, vouchers
  // and the other registrations are the managers'.
  return User.IsGerente() || pageId == QLatin1String("clientes");
}
