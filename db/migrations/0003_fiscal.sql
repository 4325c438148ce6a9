-- Fiscal: tax rules, the tax-reform classification table, fiscal documents and
-- their numbering.

-- Classification codes of the tax reform (cClassTrib), with the rate
-- reductions that the note builders apply. Local to every database (not
-- replicated), so it is filled here.
create table classificacao_tributaria (
  codigo    text primary key,
  descricao text not null,
  red_ibs   numeric(9,4) not null default 0,
  red_cbs   numeric(9,4) not null default 0,
  regular   boolean not null default false
);

insert into classificacao_tributaria (codigo, descricao, red_ibs, red_cbs, regular) values
  ('000001', 'Situações tributadas integralmente pelo IBS e CBS', 0, 0, false),
  ('200003', 'Vendas de produtos destinados à alimentação humana relacionados no Anexo I (cesta básica nacional)', 100, 100, false),
  ('200028', 'Fornecimento dos serviços de educação relacionados no Anexo II', 60, 60, false),
  ('200029', 'Fornecimento dos serviços de saúde humana relacionados no Anexo III', 60, 60, false),
  ('200030', 'Vendas dos dispositivos médicos relacionados no Anexo IV', 60, 60, false),
  ('200034', 'Vendas dos alimentos destinados ao consumo humano relacionados no Anexo VII', 60, 60, false),
  ('200035', 'Vendas dos produtos de higiene pessoal e limpeza relacionados no Anexo VIII', 60, 60, false),
  ('410001', 'Fornecimento de bonificações que constem do documento fiscal e não dependam de evento posterior', 0, 0, false),
  ('410999', 'Operações não onerosas sem previsão de tributação, não especificadas anteriormente', 0, 0, false);

-- Tax rules by NCM, CEST and NBS (all empty: the general rule), each valid in
-- a period. Empty key fields are stored as empty text, never null.
create table regra_fiscal (
  id                 bigserial primary key,
  descricao          text not null,
  ncm                text not null default '',
  cest               text not null default '',
  nbs                text not null default '',
  vigencia_inicio    date not null default current_date,
  vigencia_fim       date,
  cfop               text not null default '5102',
  csosn              text not null default '102',
  cst_icms           text not null default '00',
  aliq_icms          numeric(9,4) not null default 0,
  base_icms          numeric(9,4) not null default 100,
  aliq_fcp           numeric(9,4) not null default 0,
  motivo_deson       smallint not null default 0,
  cst_pis            text not null default '07',
  aliq_pis           numeric(9,4) not null default 0,
  base_pis           numeric(9,4) not null default 100,
  cst_cofins         text not null default '07',
  aliq_cofins        numeric(9,4) not null default 0,
  base_cofins        numeric(9,4) not null default 100,
  cclass_trib        text not null default '',
  aliq_cbs           numeric(9,4) not null default 0,
  aliq_ibs_uf        numeric(9,4) not null default 0,
  aliq_ibs_mun       numeric(9,4) not null default 0,
  cbenef             text,
  cred_presumido     text,
  cred_presumido_pct numeric(9,4) not null default 0,
  inf_ad_fisco       text,
  sync_xid           xid8 not null default pg_current_xact_id()
);
create index regra_fiscal_chave on regra_fiscal (ncm, cest, nbs);

-- The rule in force at a date for a product's key: the exact key first, then
-- the NCM alone, then the general rule. A newer rule may start inside an older
-- one, so among the candidates of a level the latest start wins.
create function regra_fiscal_de(ncm text, cest text, nbs text, data date)
returns setof regra_fiscal
language sql stable as $$
  select r.*
    from regra_fiscal r
   where r.vigencia_inicio <= $4
     and (r.vigencia_fim is null or r.vigencia_fim >= $4)
     and ((r.ncm = coalesce($1, '') and r.cest = coalesce($2, '') and r.nbs = coalesce($3, ''))
       or (r.ncm = coalesce($1, '') and r.cest = '' and r.nbs = '')
       or (r.ncm = '' and r.cest = '' and r.nbs = ''))
   order by case
              when r.ncm = coalesce($1, '') and r.cest = coalesce($2, '') and r.nbs = coalesce($3, '') then 0
              when r.ncm = coalesce($1, '') and r.ncm <> '' then 1
              else 2
            end,
            r.vigencia_inicio desc, r.id desc
   limit 1
$$;

-- One row per product with the rule in force today; the rule columns are null
-- when no rule applies.
create view produto_regra_fiscal as
select p.id as produto_id,
       r.id, r.descricao, r.ncm, r.cest, r.nbs, r.vigencia_inicio, r.vigencia_fim,
       r.cfop, r.csosn, r.cst_icms, r.aliq_icms, r.base_icms, r.aliq_fcp, r.motivo_deson,
       r.cst_pis, r.aliq_pis, r.base_pis, r.cst_cofins, r.aliq_cofins, r.base_cofins,
       r.cclass_trib, r.aliq_cbs, r.aliq_ibs_uf, r.aliq_ibs_mun,
       r.cbenef, r.cred_presumido, r.cred_presumido_pct, r.inf_ad_fisco
  from produto p
  left join lateral regra_fiscal_de(p.ncm, p.cest, p.nbs, current_date) r on true;

-- Every NF-e (55), NFC-e (65) and NFS-e (SE). The origin is a sale, an order or
-- a service order, named by table and id.
create table documento_fiscal (
  id           bigserial primary key,
  modelo       text not null,
  serie        integer not null,
  numero       integer not null,
  chave        text,
  status       text not null default 'pendente',
  ambiente     smallint,
  protocolo    text,
  motivo       text,
  origem       text not null,
  origem_id    bigint not null,
  destinatario text,
  valor        numeric(18,4),
  xml          text,
  api_id       bigint,
  emitido_em   timestamptz not null default now(),
  sync_xid     xid8 not null default pg_current_xact_id()
);
create index documento_fiscal_origem on documento_fiscal (origem, origem_id, status);
create index documento_fiscal_pendentes on documento_fiscal (modelo, status) where api_id is null;
create index documento_fiscal_api on documento_fiscal (api_id, modelo);
create index documento_fiscal_serie on documento_fiscal (modelo, serie);
create index documento_fiscal_emitido on documento_fiscal (emitido_em);
create index documento_fiscal_sync_xid on documento_fiscal (sync_xid);

-- Next number per model and series, local to each database.
create table numeracao (
  modelo  text not null,
  serie   integer not null,
  proximo integer not null,
  primary key (modelo, serie)
);

create trigger regra_fiscal_sync_xid before insert or update on regra_fiscal
  for each row execute function sync_xid_atualiza();
create trigger regra_fiscal_sync_exclusao after delete on regra_fiscal
  for each row execute function sync_exclusao_registra('id');
create trigger documento_fiscal_sync_xid before insert or update on documento_fiscal
  for each row execute function sync_xid_atualiza();
create trigger documento_fiscal_sync_exclusao after delete on documento_fiscal
  for each row execute function sync_exclusao_registra('id');
