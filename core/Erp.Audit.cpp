/*
 * Writes the business log, puts its action codes into words, and builds the supervisor check on
 * that same log. Every row goes through one insert, which takes the user from TErpSession and the
 * register from AuditCaixaId as they stand at that moment. CheckSupervisor counts this station's
 * recent refusals in the table, waits accordingly, checks the login and adds a row on refusal,
 * which in turn slows later attempts. One caption table feeds both the C++ and the SQL wording.
 */
#include "Erp.Audit.h"

#include <QSysInfo>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <thread>

#include "Erp.Db.h"
#include "Erp.Session.h"

int64_t AuditCaixaId = 0;

void Audit(const QString& acao, const QString& detalhe, Money valor, int64_t vendaId, int64_t supervisorId) {
  Audit(SharedConnection(), acao, detalhe, valor, vendaId, supervisorId);
}

void Audit(PgConnection& conn, const QString& acao, const QString& detalhe, Money valor, int64_t vendaId,
           int64_t supervisorId) {
  // The nullif calls let callers pass plain zeros and empty text; the cast to numeric gives the
  // value a type before it is compared with 0.
  conn.Exec(QStringLiteral(
             "insert into auditoria (usuario_id, supervisor_id, estacao, acao, detalhe, valor, venda_id, caixa_id) "
             "values (nullif(:u, 0), nullif(:s, 0), :e, :a, nullif(:d, ''), nullif(:v::numeric, 0), "
             "nullif(:vd, 0), nullif(:c, 0))"),
         {QVariant::fromValue<qint64>(TErpSession::User.Id), QVariant::fromValue<qint64>(supervisorId),
          StationName(), acao, detalhe, QVariant::fromValue(valor), QVariant::fromValue<qint64>(vendaId),
          QVariant::fromValue<qint64>(AuditCaixaId)});
}

QString StationName() {
  QString name = QSysInfo::machineHostName();
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0) name.truncate(dot);
  return name.left(15);
}

namespace {

struct TAuditCaption {
  const char* Code;
  const char* Caption;
};

// Every action the programs write, with the words the audit page shows.
const TAuditCaption kAuditCaptions[] = {
    {"caixa_abertura", "Abertura de caixa"},
    {"caixa_fechamento", "Fechamento de caixa"},
    {"sangria", "Sangria"},
    {"suprimento", "Suprimento"},
    {"desconto", "Desconto"},
    {"item_cancelado", "Item cancelado"},
    {"venda_cancelada", "Venda cancelada"},
    {"venda_retomada", "Venda retomada"},
    {"crediario_liberado", "Crediário liberado"},
    {"supervisor_recusado", "Supervisor recusou"},
    {"nota.cancelar", "Nota cancelada"},
    {"pedido.cancelar", "Pedido cancelado"},
    {"pedido.desconto", "Desconto em pedido"},
    {"pedido.faturar", "Pedido faturado"},
    {"condicional.cancelar", "Condicional cancelada"},
    {"os.cancelar", "OS cancelada"},
    {"regras_pdv_reaplicadas", "Regras dos caixas reaplicadas"},
};

}  // namespace

QString AuditActionCaption(const QString& acao) {
  for (const TAuditCaption& c : kAuditCaptions)
    if (acao == QLatin1String(c.Code)) return QString::fromUtf8(c.Caption);
  QString t = acao;
  t.replace(u'_', u' ').replace(u'.', u' ');
  if (!t.isEmpty()) t[0] = t[0].toUpper();
  return t;
}

QString AuditActionCaptionSql(const QString& AColumn) {
  // Fixed words of this table only; no text from outside goes into the SQL.
  QString sql = QStringLiteral("case ") + AColumn;
  // Codes and captions go between single quotes as they are, so an entry of kAuditCaptions must
  // not contain an apostrophe.
  for (const TAuditCaption& c : kAuditCaptions)
    sql += QStringLiteral(" when '%1' then '%2'").arg(QLatin1String(c.Code), QString::fromUtf8(c.Caption));
  // The fallback mirrors the one in AuditActionCaption: "os_reaberta" reads "Os reaberta" in both.
  // AColumn ends up in the statement three times, so it should be an expression that can be
  // evaluated repeatedly.
  const QString spaced = QStringLiteral("translate(%1, '_.', '  ')").arg(AColumn);
  return sql + QStringLiteral(" else upper(left(%1, 1)) || substr(%1, 2) end").arg(spaced);
}

void (*PdvSupervisorWait)(int ms) = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };

int PdvSupervisorDelayMs(int64_t failures) {
  if (failures < 3) return 0;
  // Doubles from one second: 3 failures wait 1000 ms, 4 wait 2000, 6 wait 8000, and 7 or more
  // reach 16000 and are cut to 15000. Capping the shift at 4 keeps a large count from overflowing.
  return static_cast<int>(std::min<int64_t>(int64_t(1000) << std::min<int64_t>(failures - 3, 4), 15000));
}

int64_t CheckSupervisor(const QString& login, const QString& password) {
  const QString l = login.trimmed();
  // Guessing at this station gets slower with every recent failure.
  const int64_t failures = DbScalarInt(
      QStringLiteral("select count(*) from auditoria where acao = 'supervisor_recusado' and estacao = :e "
                     "and data_hora > now() - interval '15 minutes'"),
      {StationName()}, 0);
  // The wait comes before the password is looked at, so a correct one is delayed as well.
  if (const int ms = PdvSupervisorDelayMs(failures); ms > 0) PdvSupervisorWait(ms);
  QString perfil;
  if (TErpSession::CheckCredentials(l, password, perfil) &&
      (perfil == QLatin1String("admin") || perfil == QLatin1String("gerente"))) {
    // The session check gives no id, so it is read here, again asking for an active manager; when
    // no row fits, the 0 falls through to the refusal below.
    const int64_t id = DbScalarInt(QStringLiteral("select id from usuario where lower(login) = lower(:l) and ativo "
                                                  "and perfil in ('admin', 'gerente') order by id limit 1"),
                                   {l}, 0);
    if (id > 0) return id;
  }
  // The typed login is kept only when it is one: a password typed in its place is never stored.
  const bool existe = DbScalarInt(QStringLiteral("select count(*) from usuario where lower(login) = lower(:l)"), {l},
                                  0) > 0;
  // The action code must stay the same as in the count at the top, or refusals would stop adding
  // to the delay.
  Audit(QStringLiteral("supervisor_recusado"),
        existe ? QStringLiteral("Autorização recusada para %1").arg(l)
               : QStringLiteral("Autorização recusada para um login inexistente"),
        Money(), 0, 0);
  return 0;
}
