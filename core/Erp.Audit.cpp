#include "Erp.Audit.h"

#include <QSysInfo>
#include <QVariant>

#include "Erp.Db.h"
#include "Erp.Session.h"

int64_t AuditCaixaId = 0;

void Audit(const QString& acao, const QString& detalhe, Money valor, int64_t vendaId, int64_t supervisorId) {
  Audit(SharedConnection(), acao, detalhe, valor, vendaId, supervisorId);
}

void Audit(PgConnection& conn, const QString& acao, const QString& detalhe, Money valor, int64_t vendaId,
           int64_t supervisorId) {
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
