#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

class PgConnection;

// Who is logged in and for which company; password hashes; page permissions.

struct TErpUser {
  int64_t Id = 0;
  QString Nome;
  QString Login;
  QString Perfil;  // "admin", "gerente", "caixa", "vendedor"

  bool IsAdmin() const { return Perfil == QLatin1String("admin"); }
  bool IsGerente() const { return IsAdmin() || Perfil == QLatin1String("gerente"); }
};

struct TErpEmpresa {
  int64_t Id = 0;
  QString RazaoSocial;
  QString NomeFantasia;
  QString Cnpj;
  QString Uf;
  QString Nicho;
  QStringList Modulos;  // expanded module keys
  QString FiscalModo;
  int FiscalAmbiente = 0;

  bool HasModule(const QString& module) const { return Modulos.contains(module, Qt::CaseInsensitive); }
  QString DisplayName() const { return NomeFantasia.isEmpty() ? RazaoSocial : NomeFantasia; }
};

// Class-level state: one user and one company per process, main thread only.
class TErpSession {
 public:
  TErpSession() = delete;

  static inline TErpUser User;
  static inline TErpEmpresa Empresa;

  // Iterations of every new hash.
  static constexpr int kPbkdf2Iterations = 60000;
  // A stored count above this never matches: a corrupt or crafted row must
  // not stall the login.
  static constexpr int kPbkdf2MaxIterations = 10000000;

  // "pbkdf2-sha256$60000$<salt hex>$<hash hex>" with a fresh random salt.
  static QString PasswordHash(const QString& login, const QString& password);
  // Checks a password against a stored hash of either form (current or legacy).
  static bool PasswordMatches(const QString& login, const QString& password, const QString& stored);

  // Checks a login (trimmed, any case) and password against the active users;
  // gives the profile in `perfil` (empty on failure) and stores a legacy hash
  // again in the current form. Leaves the session as it is.
  static bool CheckCredentials(const QString& login, const QString& password, QString& perfil);
  // CheckCredentials, then fills User with the user whose password matched and
  // loads the company. On failure the session is left as it was.
  static bool Login(const QString& login, const QString& password);
  // Every user's password has at least this many characters.
  static constexpr int kMinPasswordLength = 4;
  // Whether the database has any user; a new store's has none.
  static bool HasUsers(PgConnection& conn);
  // Makes the first administrator of a database without users (and the usual
  // payment forms when there are none), once whatever other stations do at the
  // same moment: 0 when a user exists already. Name and login are trimmed; an
  // empty one or a password shorter than kMinPasswordLength raises.
  static int64_t CreateFirstAdmin(PgConnection& conn, const QString& nome, const QString& login,
                                  const QString& password);
  // (Re)loads Empresa from the first `empresa` row; empty when there is none.
  static void LoadEmpresa();

  // Whether the current user may open a back-office page and the company has its module.
  static bool CanOpen(const QString& pageId);
  // Whether the current user may perform a sensitive action (cancel, reverse, delete).
  static bool Can(const QString& acao);
  // Whether the current user may change the records of a registration screen
  // (opening it only lets them read): managers change every screen they open,
  // the other profiles only the customers.
  static bool CanEdit(const QString& pageId);

 private:
  static bool Verify(const QString& login, const QString& password, QString& perfil, int64_t& userId);
};

// PBKDF2-HMAC-SHA256 of the UTF-8 password, one 32-byte block.
QByteArray Pbkdf2Sha256(const QString& password, const QByteArray& salt, int iterations);
// Lower-case hex SHA-256 of the ASCII-lowered login followed by the password.
QString LegacyPasswordHash(const QString& login, const QString& password);
