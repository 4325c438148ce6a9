#include "Nimbo.Nicho.Servicos.h"

#include "Erp.Audit.h"
#include "Erp.Db.h"

// ---- status -------------------------------------------------------------------------

namespace {

struct TOsStatus {
  const char* Valor;
  const char16_t* Rotulo;
  const char16_t* Avancar;
};

constexpr TOsStatus kOsStatus[] = {
    {"aberta", u"Aberta", u"Iniciar serviço"},
    {"em_andamento", u"Em andamento", u"Concluir (baixa peças)"},
    {"concluida", u"Concluída", u"Entregar ao cliente"},
    {"entregue", u"Entregue", u""},
};

QVariant OsId(int64_t AId) { return QVariant::fromValue<qlonglong>(AId); }

// Why a guarded change found no row to change.
[[noreturn]] void OsMudou(PgConnection& AConn, int64_t AId) {
  const QVariant atual = AConn.Scalar(QStringLiteral("select status from ordem_servico where id = :id"), {OsId(AId)});
  if (!atual.isValid()) throw EOrdemServico(QStringLiteral("A ordem de serviço não existe mais."));
  throw EOrdemServico(QStringLiteral("A ordem de serviço mudou em outra estação (agora: %1). Abra-a de novo.")
                          .arg(StatusTexto(atual.toString())));
}

}  // namespace

int StatusIndice(const QString& AStatus) {
  for (int i = 0; i < 4; ++i)
    if (AStatus == QLatin1String(kOsStatus[i].Valor)) return i;
  return -1;
}

QString StatusTexto(const QString& AStatus) {
  const int i = StatusIndice(AStatus);
  return i < 0 ? QStringLiteral("Cancelada") : QString::fromUtf16(kOsStatus[i].Rotulo);
}

QString StatusValor(int AIndice) {
  return AIndice >= 0 && AIndice < 4 ? QString::fromLatin1(kOsStatus[AIndice].Valor) : QString();
}

QString StatusAvancar(int AIndice) {
  return AIndice >= 0 && AIndice < 4 ? QString::fromUtf16(kOsStatus[AIndice].Avancar) : QString();
}

// ---- lines and totals ---------------------------------------------------------------

Money TotalItemOs(const TOsItem& AItem) {
  constexpr int64_t cent = Money::kScale / 100;
  return Money::FromRaw(Money::DivRound(static_cast<__int128>(AItem.Quantidade.Raw()) * AItem.Preco.Raw(),
                                        static_cast<__int128>(Money::kScale) * cent, Money::Rounding::HalfEven) *
                        cent);
}

TOsTotais CalcularTotaisOs(const std::vector<TOsItem>& AItens, Money ADesconto) {
  TOsTotais t;
  for (const TOsItem& i : AItens) (i.ServicoId >= 1 ? t.Servicos : t.Pecas) += TotalItemOs(i);
  t.Total = t.Servicos + t.Pecas - ADesconto;
  if (t.Total < Money()) t.Total = Money();
  return t;
}

// ---- operations ---------------------------------------------------------------------

int64_t GravarOrdemServico(PgConnection& AConn, int64_t AId, const QString& AStatus, const TOsDados& ADados,
                           const std::vector<TOsItem>& AItens) {
  if (ADados.ClienteId < 1) throw EOrdemServico(QStringLiteral("Escolha o cliente"));
  const TOsTotais t = CalcularTotaisOs(AItens, ADados.Desconto);
  const QVariant nullId(QMetaType::fromType<qlonglong>());
  const QVariantList campos{OsId(ADados.ClienteId),
                            ADados.TecnicoId > 0 ? OsId(ADados.TecnicoId) : nullId,
                            QVariant(ADados.Previsao),
                            ADados.Equipamento,
                            ADados.Defeito,
                            ADados.Laudo,
                            QVariant::fromValue(t.Servicos),
                            QVariant::fromValue(t.Pecas),
                            QVariant::fromValue(ADados.Desconto),
                            QVariant::fromValue(t.Total)};
  int64_t id = AId;
  RunInTransaction(AConn, [&] {
    if (id < 1) {
      id = VariantToInt64(
          AConn.Scalar(QStringLiteral("insert into ordem_servico (cliente_id, tecnico_id, previsao, equipamento, defeito, "
                                      "laudo, valor_servicos, valor_pecas, desconto, total) "
                                      "values (:c, :t, :p, :e, :d, :l, :vs, :vp, :ds, :tt) returning id"),
                       campos),
          0);
    } else {
      QVariantList v = campos;
      v << OsId(id) << AStatus;
      if (AConn.Exec(QStringLiteral("update ordem_servico set cliente_id = :c, tecnico_id = :t, previsao = :p, "
                                    "equipamento = :e, defeito = :d, laudo = :l, valor_servicos = :vs, "
                                    "valor_pecas = :vp, desconto = :ds, total = :tt "
                                    "where id = :id and status = :st"),
                     v) != 1)
        OsMudou(AConn, id);
    }
    AConn.Exec(QStringLiteral("delete from ordem_servico_item where ordem_id = :o"), {OsId(id)});
    for (const TOsItem& i : AItens)
      AConn.Exec(QStringLiteral("insert into ordem_servico_item (ordem_id, servico_id, produto_id, descricao, quantidade, "
                                "preco_unit, total) values (:o, :s, :p, :d, :q, :pu, :t)"),
                 {OsId(id), i.ServicoId > 0 ? OsId(i.ServicoId) : nullId, i.ProdutoId > 0 ? OsId(i.ProdutoId) : nullId,
                  i.Descricao, QVariant::fromValue(i.Quantidade), QVariant::fromValue(i.Preco),
                  QVariant::fromValue(TotalItemOs(i))},
                 PgPlan::Keep);
  });
  return id;
}

QString AvancarOrdemServico(PgConnection& AConn, int64_t AId, const QString& AStatus, int64_t AUsuarioId) {
  const int i = StatusIndice(AStatus);
  if (i < 0 || i > 2) throw EOrdemServico(QStringLiteral("Esta ordem de serviço não tem próxima etapa."));
  const QString novo = StatusValor(i + 1);
  RunInTransaction(AConn, [&] {
    // The row lock of this update makes a second station wait, then find the status changed.
    if (AConn.Exec(QStringLiteral("update ordem_servico set status = :novo where id = :id and status = :st"),
                   {novo, OsId(AId), AStatus}) != 1)
      OsMudou(AConn, AId);
    if (novo == QLatin1String("concluida"))
      AConn.Exec(QStringLiteral("insert into estoque_mov (produto_id, tipo, origem, origem_id, quantidade, custo_unit, "
                                "observacao, usuario_id) "
                                "select i.produto_id, 'S', 'ordem_servico', i.ordem_id, i.quantidade, p.preco_custo, "
                                "'Peça usada na OS', nullif(:u, 0) "
                                "from ordem_servico_item i join produto p on p.id = i.produto_id "
                                "where i.ordem_id = :o and i.quantidade > 0 order by i.id"),
                 {OsId(AUsuarioId), OsId(AId)});
  });
  return novo;
}

void CancelarOrdemServico(int64_t AId, const QString& AStatus) {
  const int i = StatusIndice(AStatus);
  if (i < 0 || i > 1) throw EOrdemServico(QStringLiteral("Só uma ordem de serviço aberta ou em andamento pode ser cancelada."));
  DbRunInTransaction([&] {
    if (DbExec(QStringLiteral("update ordem_servico set status = 'cancelada' where id = :id and status = :st"),
               {OsId(AId), AStatus}) != 1)
      OsMudou(SharedConnection(), AId);
    Audit(QStringLiteral("os.cancelar"), QString(), Money(), 0, 0);
  });
}

TErpFiscalResult EmitirNfseOrdemServico(PgConnection& AConn, int64_t AId) {
  const QVariantList chave{QStringLiteral("ordem_servico.nfse"), OsId(AId)};
  // A session lock: it goes with the connection if the program dies while issuing.
  if (!AConn.Scalar(QStringLiteral("select pg_try_advisory_lock(hashtext(:k), :id::integer)"), chave).toBool())
    throw EOrdemServico(QStringLiteral("A NFS-e desta ordem de serviço está sendo emitida em outra estação. "
                                       "Aguarde e abra a OS de novo."));
  struct TUnlock {
    PgConnection& Conn;
    const QVariantList& Chave;
    ~TUnlock() {
      try {
        Conn.Scalar(QStringLiteral("select pg_advisory_unlock(hashtext(:k), :id::integer)"), Chave);
      } catch (...) {
      }
    }
  } unlock{AConn, chave};
  return NewFiscal(AConn)->EmitirNFSe(int(AId));
}
