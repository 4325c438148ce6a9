#pragma once

#include <QString>
#include <cstdint>

#include "Money.h"

class PgConnection;

// The business log: one row of `auditoria` per traced event.

// The point of sale's open cash register (0 when none); the back office never sets it.
extern int64_t AuditCaixaId;

// Writes one row on the shared connection, inside whatever transaction is open
// there, stamped with the logged user, this station and AuditCaixaId. Zero ids,
// an empty detail and a zero value are stored as NULL. Raises on failure.
void Audit(const QString& acao, const QString& detalhe, Money valor, int64_t vendaId, int64_t supervisorId);
// The same row on the given connection (a routine that works on a caller's connection).
void Audit(PgConnection& conn, const QString& acao, const QString& detalhe, Money valor, int64_t vendaId,
           int64_t supervisorId);

// What a person reads for an action code ("caixa_fechamento" is "Fechamento de
// caixa"); an unknown code reads with blanks for "_" and "." and a capital.
QString AuditActionCaption(const QString& acao);
// The same as an SQL expression over the column or expression given.
QString AuditActionCaptionSql(const QString& AColumn);

// The computer's name up to its first '.', at most 15 characters; empty when unknown.
QString StationName();

// The id of the active manager ("admin" or "gerente") with this login and
// password, or 0: the authorisation the till and the back office ask for.
// Every refusal is audited; after repeated refusals at this station each
// check first waits PdvSupervisorDelayMs of them.
int64_t CheckSupervisor(const QString& login, const QString& password);
int PdvSupervisorDelayMs(int64_t recentFailures);
// How the check waits; tests put a recorder in its place.
extern void (*PdvSupervisorWait)(int ms);
