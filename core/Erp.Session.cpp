#include "Erp.Session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QCryptographicHash>
#include <QSet>

#include "Erp.Modules.h"
#include "Exception.h"

namespace {

const QString kPbkdf2Prefix = QStringLiteral("pbkdf2-sha256");

// Empty on an odd length or a character that is not hexadecimal.
QByteArray HexToBytes(const QString& hex) {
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
    out.append(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

bool ConstantTimeEquals(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.utf16(), b.utf16(), static_cast<size_t>(a.size()) * sizeof(char16_t)) == 0;
}

QString AsciiLower(const QString& s) {
  QString out = s;
  for (QChar& c : out) {
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
  }
  return out;
}

}  // namespace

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

QString LegacyPasswordHash(const QString& login, const QString& password) {
  return QString::fromLatin1(
      QCryptographicHash::hash((AsciiLower(login) + password).toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString TErpSession::PasswordHash(const QString& /*login*/, const QString& password) {
  QByteArray salt(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) {
    throw Exception(QStringLiteral("Falha ao gerar o sal da senha."));
  }
  const QByteArray hash = Pbkdf2Sha256(password, salt, kPbkdf2Iterations);
  return QStringLiteral("%1$%2$%3$%4")
      .arg(kPbkdf2Prefix)
      .arg(kPbkdf2Iterations)
      .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(hash.toHex()));
}

bool TErpSession::PasswordMatches(const QString& login, const QString& password, const QString& stored) {
  const QStringList parts = stored.split(u'$');
  if (parts.size() == 4 && parts[0] == kPbkdf2Prefix) {
    const QByteArray salt = HexToBytes(parts[2]);
    bool ok = false;
    int count = parts[1].toInt(&ok);
    if (!ok) count = 0;
    if (salt.isEmpty() || count <= 0 || count > kPbkdf2MaxIterations) return false;
    return ConstantTimeEquals(QString::fromLatin1(Pbkdf2Sha256(password, salt, count).toHex()), parts[3]);
  }
  if (stored.isEmpty()) return false;
  return ConstantTimeEquals(LegacyPasswordHash(login, password), stored);
}

bool TErpSession::CanOpen(const QString& pageId) {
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
  if (!module.isEmpty() && !Empresa.HasModule(module)) return false;
  const QString& perfil = User.Perfil;
  if (perfil == QLatin1String("admin")) return true;
  if (perfil == QLatin1String("gerente")) return !deniedToManager.contains(pageId);
  if (basic.contains(pageId)) return true;
  return perfil == QLatin1String("caixa") && cashier.contains(pageId);
}

bool TErpSession::Can(const QString& /*acao*/) { return User.IsGerente(); }
