// A store as a busy small shop holds it after five years, grown with
// generate_series on a database the benchmark owns: people, products and
// receivables/payables (GrowRegistrations), then on top of the demo store
// the tills' sales with their items, payments and stock exits, their NFC-e
// and the sales orders (GrowSales). Rows are written in bulk with the triggers
// off (the cluster's superuser connection), each table's ids after its last,
// and the tables vacuumed and analysed as autovacuum leaves them.
#pragma once

#include <QString>

#include "BenchRuns.h"
#include "PgConnection.h"

// Turns a handful of row counts into SQL scripts and runs them over one superuser connection. Fill
// writes the counts into a script's $ tokens, the script inserts everything from generate_series
// with arithmetic on the row number, then SetSequences and Settle finish the tables it touched.
// GrowRegistrations has to run before GrowSales, which finds the generated people and products by
// the patterns of their document numbers and codes and reaches the rest by adding an offset to the
// first id. No random numbers are drawn, so the same sizes on the same starting store and day give
// the same spread.
struct TStoreSize {
  // Sale g = 1 is the newest: its age in days is (g - 1) * Dias / Vendas in integer division, so
  // with 500000 sales the first 274 fall today and g = 275 falls yesterday. Ids grow with g, so
  // among the generated sales a higher id means an older or equally old day.
  int Vendas;    // till sales, three items each
  // Sale and order lines pick a product at offset floor(Produtos * r * r), with r below 1, so the
  // offset stays below Produtos and about half the picks land in the first quarter. For sale 1,
  // item 1, r = 2571 / 10007, which gives offset 1320 of 20000.
  int Produtos;
  // Used as a modulus when sales, orders and titles choose their person, so it must be above zero
  // whenever any of those are grown.
  int Pessoas;
  // Of every twenty orders three are quotes and one is cancelled; one more stays open only among
  // the newest fiftieth (g up to 600 of 30000), and the rest are invoiced.
  int Pedidos;   // sales orders, two lines each
  // Due dates run backwards from 30 days ahead: title 1 is due today + 30, and title 100000 of
  // 100000 is due 1795 days ago.
  int Titulos;   // receivables (85 %) and payables
  // A limit on the sale number, not an exact count of documents: cancelled sales (every 29th) get
  // none, so 200000 yields 193104.
  int Notas;     // NFC-e of the newest sales
  // The divisor for all the date spreads, and the number of days for which registers are
  // considered. The oldest sale is Dias - 1 days old, which matches the oldest register day.
  int Dias = 1826;
};

// The five-year store; a smoke run (BENCH_SMOKE) grows a hundredth of it.
inline TStoreSize FiveYearStore() {
  // The values are positional and must follow the order of the fields. Dias is left out and keeps
  // its default, so the small store covers the same years, only more thinly: about three sales a
  // day instead of 274.
  if (BenchSmoke()) return {5000, 200, 500, 300, 1000, 2000};
  return {500000, 20000, 50000, 30000, 100000, 200000};
}

namespace bigstore {

// Replaces every occurrence of each token in its own copy of the text. The values are plain
// digits, so one replacement can't create another token, and no token is the beginning of another,
// so the order doesn't matter. A new size field needs its own replace here, or its token reaches
// the server as it stands.
inline QString Fill(QString ASql, const TStoreSize& S) {
  return ASql.replace(QStringLiteral("$vendas"), QString::number(S.Vendas))
      .replace(QStringLiteral("$produtos"), QString::number(S.Produtos))
      .replace(QStringLiteral("$pessoas"), QString::number(S.Pessoas))
      .replace(QStringLiteral("$pedidos"), QString::number(S.Pedidos))
      .replace(QStringLiteral("$titulos"), QString::number(S.Titulos))
      .replace(QStringLiteral("$notas"), QString::number(S.Notas))
      .replace(QStringLiteral("$dias"), QString::number(S.Dias));
}

inline void SetSequences(PgConnection& ASuper, const QStringList& ATables) {
  // The scripts write explicit ids, which don't advance the sequence; without this the next insert
  // that takes a default id would collide with a generated row. After setval the next value is
  // max(id) + 1. On an empty table max(id) is null, and setval then leaves the sequence alone.
  for (const QString& t : ATables)
    ASuper.Exec(QStringLiteral("select setval(pg_get_serial_sequence('%1', 'id'), (select max(id) from %1))").arg(t));
}

// Runs one statement per table because PostgreSQL refuses VACUUM inside a transaction block, so
// the connection must not have one open. The names go into the SQL unquoted.
inline void Settle(PgConnection& ASuper, const QStringList& ATables) {
  for (const QString& t : ATables) ASuper.Exec(QStringLiteral("vacuum (analyze) ") + t);
}

}  // namespace bigstore

// People (clients, some suppliers, a quarter with store credit), products in
// the demo's categories, and receivables/payables over the five years, mostly
// paid, the last month's and about one in a hundred older ones still open.
inline void GrowRegistrations(PgConnection& ASuper, const TStoreSize& S) {
  // The replica role keeps ordinary triggers and foreign key checks from firing, so the script
  // itself must produce valid references. Names and descriptions use the row number as mixed
  // digits: 40 * 25 * 20 gives exactly 20000 different product descriptions, while people's names
  // repeat after 24 * 30 * 30 = 21600. Ids follow the old maximum without gaps, which lets titles
  // reach a person by first id plus (g * 7) % Pessoas. Without categories, greatest() keeps the
  // modulus at 1 and the product's category is null. A title is open if due today or later, or if
  // g is a multiple of 97; otherwise it was paid on its due date.
  ASuper.ExecScript(bigstore::Fill(QStringLiteral(R"SQL(
set session_replication_role = replica;
insert into pessoa (id, tipo, cpf_cnpj, nome, email, celular, cidade, uf, cliente, fornecedor, limite_credito)
select b.p0 + g, 'F', '9' || lpad(g::text, 10, '0'),
       (array['Ana','Bruno','Carla','Daniel','Eduarda','Felipe','Gabriela','Henrique','Isabela','João','Karina','Lucas',
              'Mariana','Nicolas','Olívia','Paulo','Quitéria','Rafael','Sofia','Tiago','Úrsula','Vitor','Yasmin','Zeca'])[1 + g % 24]
       || ' ' || n.s[1 + (g / 24) % 30] || ' ' || n.s[1 + (g / 720) % 30],
       'cliente' || g || '@example.com', '119' || lpad((g % 100000000)::text, 8, '0'),
       (array['São Paulo','Guarulhos','Osasco','Santo André','Campinas','Sorocaba'])[1 + g % 6], 'SP',
       g % 40 <> 0, g % 40 = 0, case when g % 4 = 0 then 300 + (g % 20) * 100 else 0 end
  from generate_series(1, $pessoas) g,
       (select coalesce(max(id), 0) as p0 from pessoa) b,
       (select array['Silva','Santos','Oliveira','Souza','Rodrigues','Ferreira','Alves','Pereira','Lima','Gomes','Costa',
                     'Ribeiro','Martins','Carvalho','Almeida','Lopes','Soares','Fernandes','Vieira','Barbosa','Rocha','Dias',
                     'Nascimento','Andrade','Moreira','Nunes','Marques','Machado','Mendes','Freitas'] as s) n;
insert into produto (id, codigo, ean, descricao, unidade, categoria_id, preco_custo, margem, preco_venda, estoque,
                     estoque_minimo, ncm)
select b.p0 + g, (100000 + g)::text, '789' || lpad(g::text, 10, '0'),
       (array['Arroz','Feijão','Macarrão','Biscoito','Café','Chá','Suco','Refrigerante','Água','Cerveja','Vinho','Leite',
              'Iogurte','Queijo','Manteiga','Sabonete','Shampoo','Detergente','Amaciante','Esponja','Papel toalha','Guardanapo',
              'Molho de tomate','Azeite','Vinagre','Sal','Açúcar','Farinha','Fermento','Chocolate','Bala','Pipoca','Granola',
              'Aveia','Atum','Sardinha','Milho','Ervilha','Palmito','Azeitona'])[1 + g % 40]
       || ' ' || (array['tradicional','integral','light','zero','premium','orgânico','sem lactose','sem glúten','extra',
                        'especial','caseiro','gourmet','temperado','natural','diet','infantil','família','econômico',
                        'importado','artesanal','clássico','suave','forte','picante','frutado'])[1 + (g / 40) % 25]
       || ' ' || (array['100g','200g','500g','1kg','2kg','250ml','500ml','1L','2L','P','M','G','GG','un','cx 12','pct 6',
                        'lata','garrafa','sachê','refil'])[1 + (g / 1000) % 20],
       'UN', c.ids[1 + g % greatest(cardinality(c.ids), 1)], round(1 + (g % 200) * 0.75, 2), 0,
       round((1 + (g % 200) * 0.75) * 1.6, 2), (g * 13) % 97 - 3, case when g % 7 = 0 then 10 else 0 end, '00000000'
  from generate_series(1, $produtos) g,
       (select coalesce(max(id), 0) as p0 from produto) b,
       (select array_agg(id order by id) as ids from categoria) c;
insert into titulo (id, tipo, pessoa_id, origem, descricao, parcela, vencimento, valor, valor_pago, pago_em, status)
select b.t0 + g, case when g % 20 < 17 then 'R' else 'P' end,
       (select min(id) from pessoa where cpf_cnpj like '9%') + (g * 7) % $pessoas, 'manual',
       case when g % 20 < 17 then 'Crediário ' else 'Fornecedor ' end || g, '1/1', x.venc, 50 + g % 500,
       case when x.aberto then 0 else 50 + g % 500 end, case when not x.aberto then x.venc end,
       case when x.aberto then 'aberto' else 'pago' end
  from generate_series(1, $titulos) g,
       (select coalesce(max(id), 0) as t0 from titulo) b,
       lateral (select current_date + 30 - ((g - 1)::bigint * $dias / $titulos)::int as venc) v,
       lateral (select v.venc >= current_date or g % 97 = 0 as aberto, v.venc) x;
reset session_replication_role;
)SQL"),
                                      S));
  // Comes after the script, since it reads the highest ids the script has written.
  bigstore::SetSequences(ASuper, {QStringLiteral("pessoa"), QStringLiteral("produto"), QStringLiteral("titulo")});
  bigstore::Settle(ASuper, {QStringLiteral("pessoa"), QStringLiteral("produto"), QStringLiteral("titulo")});
}

// The tills' sales over the five years (today's up to now), three items each
// with a skew towards the popular products, one payment (store credit for
// some identified customers), a stock exit per item, an NFC-e for the newest
// ones; a register a day; and the sales orders of the same years with their
// lines, in every status. Needs the demo store (its users, payment forms and
// categories) and GrowRegistrations before it.
inline void GrowSales(PgConnection& ASuper, const TStoreSize& S) {
  // Table k records the highest ids before anything is inserted, so a sale and its fiscal document
  // can each compute the other's id, whichever goes in first. Item ids are i0 + (g - 1) * 3 + s:
  // sale 2, item 1 gets i0 + 4. Products are multiplied as bigint because 500000 * 7919 overflows
  // an int. Today's sales lie between 1 % and 97 % of the time since midnight, never ahead of now;
  // older ones fall from 08:00 to 19:59, within register hours. Sorting by g descending writes the
  // oldest rows first. The temp tables outlive the script, so run it once per connection.
  ASuper.ExecScript(bigstore::Fill(QStringLiteral(R"SQL(
set session_replication_role = replica;
set work_mem = '256MB';
create temp table k as select
  (select coalesce(max(id), 0) from venda) as v0,
  (select coalesce(max(id), 0) from venda_item) as i0,
  (select coalesce(max(id), 0) from venda_pagamento) as vp0,
  (select coalesce(max(id), 0) from estoque_mov) as m0,
  (select coalesce(max(id), 0) from documento_fiscal) as d0,
  (select coalesce(max(id), 0) from pedido_venda) as pv0,
  (select coalesce(max(id), 0) from pedido_venda_item) as pi0,
  (select min(id) from pessoa where cpf_cnpj like '9%') as p0,
  (select min(id) from produto where codigo ~ '^1[0-9]{5}$' and ean like '789%' and length(codigo) = 6) as pr0,
  (select id from usuario where login = 'caixa') as operador,
  (select id from usuario where login = 'ana') as vendedor,
  (select array_agg(id order by id) from forma_pagamento where tipo in ('dinheiro', 'debito', 'credito', 'pix')) as formas,
  (select id from forma_pagamento where tipo = 'crediario') as crediario;

insert into caixa (pdv, operador_id, estacao, aberto_em, fechado_em, valor_abertura, valor_informado, status)
select 1, k.operador, 'CAIXA-01', current_date - d + time '08:00', current_date - d + time '20:00', 150, 150, 'fechado'
  from generate_series($dias - 1, 1, -1) d, k
 where current_date - d < (select min(aberto_em)::date from caixa);
create temp table gc as
select distinct on (aberto_em::date) aberto_em::date as dia, id from caixa where pdv = 1 order by aberto_em::date, id;

create temp table gv as
select g, case when s.d = 0 then now() - (now() - current_date::timestamptz) * ((g % 97 + 1) / 100.0)
               else (current_date - s.d) + time '08:00' + ((g * 37) % 720) * interval '1 minute' end as quando,
       case when g % 3 = 0 then k.p0 + (g / 3) % $pessoas end as cliente_id,
       g % 29 = 0 as cancelada
  from (select g, ((g - 1)::bigint * $dias / $vendas)::int as d from generate_series(1, $vendas) g) s, k;
create temp table gi as
select v.g, s, p.id as produto_id, p.descricao, p.ean, (1 + (v.g + s) % 3)::numeric as q, p.preco_venda as preco
  from gv v cross join generate_series(1, 3) s
  join produto p on p.id = (select pr0 from k) + floor($produtos * power(((v.g::bigint * 7919 + s * 104729) % 10007) / 10007.0, 2))::int;
create temp table gt as select g, sum(round(q * preco, 2)) as total from gi group by g;

insert into documento_fiscal (id, modelo, serie, numero, chave, status, ambiente, protocolo, motivo, origem, origem_id,
                              valor, xml, emitido_em)
select k.d0 + v.g, '65', 1, 1000000 + v.g, lpad((v.g)::text, 44, '3'), 'autorizada', 2, '135' || lpad(v.g::text, 12, '0'),
       'Autorizado o uso da NFC-e', 'venda', k.v0 + v.g, t.total,
       '<nfeProc versao="4.00"><NFe><infNFe Id="NFe' || lpad((v.g)::text, 44, '3') || '"><total><vNF>' || t.total ||
       '</vNF></total></infNFe></NFe></nfeProc>', v.quando
  from gv v join gt t on t.g = v.g, k
 where not v.cancelada and v.g <= $notas;

insert into venda (id, caixa_id, pdv, operador_id, cliente_id, status, subtotal, desconto, total, troco, finalizada_em,
                   criado_em, documento_fiscal_id)
select k.v0 + v.g, c.id, 1, k.operador, v.cliente_id, case when v.cancelada then 'cancelada' else 'finalizada' end,
       t.total, 0, t.total, 0, v.quando, v.quando - interval '3 minutes',
       case when not v.cancelada and v.g <= $notas then k.d0 + v.g end
  from gv v join gt t on t.g = v.g cross join k left join gc c on c.dia = v.quando::date
 order by v.g desc;
insert into venda_item (id, venda_id, seq, produto_id, ean, descricao, unidade, quantidade, preco_unit, desconto, total)
select k.i0 + (i.g - 1) * 3 + i.s, k.v0 + i.g, i.s, i.produto_id, i.ean, i.descricao, 'UN', i.q, i.preco, 0,
       round(i.q * i.preco, 2)
  from gi i, k order by i.g desc, i.s;
insert into venda_pagamento (id, venda_id, forma_pagamento_id, valor, parcelas)
select k.vp0 + v.g, k.v0 + v.g,
       case when v.cliente_id is not null and v.g % 12 = 0 then k.crediario else k.formas[1 + v.g % 4] end, t.total,
       case when v.cliente_id is not null and v.g % 12 = 0 then 2 else 1 end
  from gv v join gt t on t.g = v.g, k
 where not v.cancelada order by v.g desc;
insert into estoque_mov (id, produto_id, tipo, origem, origem_id, quantidade, usuario_id, criado_em)
select k.m0 + (i.g - 1) * 3 + i.s, i.produto_id, 'S', 'pdv', k.v0 + i.g, i.q, k.operador, v.quando
  from gi i join gv v on v.g = i.g, k order by i.g desc, i.s;

create temp table gp as
select g, current_date - ((g - 1)::bigint * $dias / $pedidos)::int as data,
       case when g % 20 < 3 then 'orcamento' when g % 20 = 3 then 'cancelado'
            when g % 20 = 4 and g <= $pedidos / 50 then 'aberto' else 'faturado' end as status
  from generate_series(1, $pedidos) g;
create temp table gpi as
select o.g, s, p.id as produto_id, p.descricao, (1 + (o.g + s) % 5)::numeric as q, p.preco_venda as preco
  from gp o cross join generate_series(1, 2) s
  join produto p on p.id = (select pr0 from k) + floor($produtos * power(((o.g::bigint * 104729 + s * 7919) % 10007) / 10007.0, 2))::int;
insert into pedido_venda (id, cliente_id, vendedor_id, data, validade, status, subtotal, desconto, total,
                          forma_pagamento_id, parcelas)
select k.pv0 + o.g, k.p0 + (o.g * 17) % $pessoas, k.vendedor, o.data,
       case when o.status = 'orcamento' then o.data + 15 end, o.status, t.total, 0, t.total, k.formas[1 + o.g % 4], 1
  from gp o join (select g, sum(round(q * preco, 2)) as total from gpi group by g) t on t.g = o.g, k
 order by o.g desc;
insert into pedido_venda_item (id, pedido_id, produto_id, descricao, quantidade, preco_unit, desconto, total)
select k.pi0 + (i.g - 1) * 2 + i.s, k.pv0 + i.g, i.produto_id, i.descricao, i.q, i.preco, 0, round(i.q * i.preco, 2)
  from gpi i, k order by i.g desc, i.s;
reset session_replication_role;
)SQL"),
                                      S));
  // Lists the permanent tables the script fills; one added there belongs here too. Registers are
  // the exception in taking default ids, so resetting their sequence changes nothing that matters.
  const QStringList tables{QStringLiteral("caixa"),           QStringLiteral("venda"),
                           QStringLiteral("venda_item"),      QStringLiteral("venda_pagamento"),
                           QStringLiteral("estoque_mov"),     QStringLiteral("documento_fiscal"),
                           QStringLiteral("pedido_venda"),    QStringLiteral("pedido_venda_item")};
  bigstore::SetSequences(ASuper, tables);
  // Done last, so that the planner's statistics and the visibility map describe the full tables
  // before anything is measured.
  bigstore::Settle(ASuper, tables);
}
