-- The rules a till's login role meets on the store server name every table and
-- catalogue view with its schema, so that nothing of the session (a temporary
-- table above all, since pg_temp is searched first) can stand in for them; the
-- till's number is worked out once per statement, not once per row; and a till
-- role may not create temporary objects at all.

-- The number of the till the current role writes as: null for a role outside
-- the tills' group (the store's own connections), 0 for a till role not yet
-- tied to a number. Policies read it as "(select public.sync_papel_pdv())", a
-- sub-select the planner runs once per statement.
create or replace function public.sync_papel_pdv() returns integer
language sql stable
set search_path = pg_catalog, public, pg_temp
as $$
  select case
           when not exists (select 1 from pg_catalog.pg_roles g
                             where g.rolname = 'lojaflux_pdv'
                               and pg_catalog.pg_has_role(current_user, g.oid, 'member'))
             or (select r.rolsuper from pg_catalog.pg_roles r where r.rolname = current_user) then null
           else coalesce((select p.pdv from public.sync_pdv_papel p where p.papel = current_user), 0)
         end
$$;

-- The identifier is inside the current till role's range. The policies below
-- test the range themselves; this stays for any other caller.
create or replace function public.sync_papel_id(id bigint) returns boolean
language sql stable
set search_path = pg_catalog, public, pg_temp
as $$
  select coalesce($1 / 1000000000000 = nullif(public.sync_papel_pdv(), 0), false)
$$;

-- Balances move through these whoever inserts the movement, as the owner.
create or replace function public.estoque_mov_aplica() returns trigger
language plpgsql security definer
set search_path = pg_catalog, public, pg_temp
as $$
declare
  delta numeric := case when new.tipo = 'E' then new.quantidade else -new.quantidade end;
begin
  if new.grade_id is not null then
    update public.produto_grade set estoque = estoque + delta where id = new.grade_id;
  else
    update public.produto set estoque = estoque + delta where id = new.produto_id;
  end if;
  return null;
end
$$;

create or replace function public.vale_uso_aplica() returns trigger
language plpgsql security definer
set search_path = pg_catalog, public, pg_temp
as $$
declare
  restante numeric;
begin
  update public.vale_troca
     set saldo = saldo - new.valor,
         status = case when saldo - new.valor <= 0 then 'usado' else status end,
         revisar = revisar or (saldo - new.valor < 0 and new.id >= 1000000000000)
   where id = new.vale_id
  returning saldo into restante;
  if restante < 0 and new.id < 1000000000000 then
    raise exception 'O vale não tem saldo para este uso.'
      using errcode = 'check_violation', constraint = 'vale_troca_saldo_valido';
  end if;
  return null;
end
$$;

create or replace function public.sync_exclusao_registra() returns trigger
language plpgsql as $$
declare
  linha jsonb := to_jsonb(old);
  chave text := '';
  i integer;
begin
  for i in 0 .. tg_nargs - 1 loop
    if i > 0 then
      chave := chave || ',';
    end if;
    chave := chave || coalesce(linha ->> tg_argv[i], '');
  end loop;
  insert into public.sync_exclusao (tabela, chave) values (tg_table_name, chave);
  return null;
end
$$;

-- The company and the users as a till receives them.
create or replace function public.sync_empresa() returns setof public.empresa
language sql stable security definer
set search_path = pg_catalog, public, pg_temp
as $$
  select jsonb_populate_record(
           null::public.empresa,
           to_jsonb(e) - 'lojaflux_chave'
             - case when lower(e.fiscal_modo) = 'api' then '' else 'api_token' end
             - case when lower(e.fiscal_modo) in ('api', 'local') then array[]::text[]
                    else array['csc_id', 'csc_token', 'certificado_pfx', 'certificado_senha_cifrada',
                               'csrt_chave_cifrada'] end)
    from public.empresa e
$$;

create or replace function public.sync_usuario() returns setof public.usuario
language sql stable security definer
set search_path = pg_catalog, public, pg_temp
as $$
  select jsonb_populate_record(null::public.usuario,
           to_jsonb(u) || case when u.ativo then '{}'::jsonb else '{"senha_hash": null}'::jsonb end)
    from public.usuario u
$$;

-- Audit rows carry the number of the till they were written at (the range of
-- their id), whatever the row says, so the back office tells a till's rows
-- from its own.
alter table public.auditoria add column pdv integer;

create function public.auditoria_pdv() returns trigger
language plpgsql as $$
begin
  new.pdv := case when new.id >= 1000000000000 then (new.id / 1000000000000)::integer end;
  return new;
end
$$;
create trigger auditoria_pdv before insert or update on public.auditoria
  for each row execute function public.auditoria_pdv();

-- The rows already there, without stamping them as changed: they need not travel again.
alter table public.auditoria disable trigger auditoria_sync_xid;
update public.auditoria set pdv = pdv where id >= 1000000000000;
alter table public.auditoria enable trigger auditoria_sync_xid;

-- A till holds one NFC-e series of its own. Its role's claims are marked, and
-- two claims of one till made at once meet in this index.
alter table public.sync_serie add column do_caixa boolean not null default (public.sync_papel_pdv() is not null);
create unique index sync_serie_uma_por_caixa on public.sync_serie (modelo, pdv) where do_caixa;

-- Whether point of sale `pdv` already holds a series of the model, read as
-- the owner (a policy of sync_serie may not read sync_serie itself).
create function public.sync_serie_do_pdv(modelo text, pdv integer) returns boolean
language sql stable security definer
set search_path = pg_catalog, public, pg_temp
as $$
  select exists (select 1 from public.sync_serie s where s.modelo = $1 and s.pdv = $2)
$$;

-- The policies again, with the till's number read once per statement. "n"
-- below is the till role's number, null for an untied one; an identifier is
-- its own when id / 10^12 equals it.
do $$
declare
  t text;
begin
  foreach t in array array['caixa', 'venda', 'venda_item', 'venda_pagamento', 'documento_fiscal', 'titulo',
                           'vale_uso', 'estoque_mov', 'caixa_mov', 'caixa_fechamento', 'auditoria',
                           'sync_pdv', 'sync_serie', 'sync_recusa'] loop
    execute format('alter policy fora_dos_caixas on public.%I using ((select public.sync_papel_pdv()) is null) '
                   'with check ((select public.sync_papel_pdv()) is null)', t);
  end loop;
end
$$;

-- Of the finance, a till reads the receivables only.
alter policy leitura on public.titulo using ((select public.sync_papel_pdv()) is null or tipo = 'R');

alter policy do_caixa_grava on public.caixa
  with check (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and pdv = (select public.sync_papel_pdv()));
alter policy do_caixa_muda on public.caixa
  using (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)) and pdv = (select public.sync_papel_pdv()))
  with check (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and pdv = (select public.sync_papel_pdv()));

alter policy do_caixa_grava on public.venda
  with check (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and pdv = (select public.sync_papel_pdv())
              and (caixa_id is null or caixa_id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))));
alter policy do_caixa_muda on public.venda
  using (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)) and pdv = (select public.sync_papel_pdv()))
  with check (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and pdv = (select public.sync_papel_pdv())
              and (caixa_id is null or caixa_id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))));

alter policy do_caixa_grava on public.venda_item
  with check (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and venda_id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)));
alter policy do_caixa_muda on public.venda_item
  using (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)))
  with check (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and venda_id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)));

alter policy do_caixa_grava on public.venda_pagamento
  with check (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and venda_id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)));
alter policy do_caixa_muda on public.venda_pagamento
  using (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)))
  with check (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and venda_id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)));

alter policy do_caixa_grava on public.documento_fiscal
  with check (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and (origem_id is null or origem_id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))));
alter policy do_caixa_muda on public.documento_fiscal
  using (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)))
  with check (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and (origem_id is null or origem_id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))));

alter policy do_caixa_grava on public.titulo
  with check (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and tipo = 'R' and origem = 'venda'
              and origem_id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and status = 'aberto' and valor > 0 and valor_pago = 0);

alter policy do_caixa_grava on public.vale_uso
  with check (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and venda_id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)) and valor > 0);

alter policy do_caixa_grava on public.estoque_mov
  with check (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and tipo = 'S' and origem = 'pdv'
              and origem_id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)) and quantidade > 0);

alter policy do_caixa_grava on public.caixa_mov
  with check (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and caixa_id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)));

alter policy do_caixa_grava on public.caixa_fechamento
  with check (caixa_id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)));

alter policy do_caixa_grava on public.auditoria
  with check (id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0))
              and (caixa_id is null or caixa_id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)))
              and (venda_id is null or venda_id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)))
              and (usuario_id is null
                   or exists (select 1 from public.caixa c
                               where c.operador_id = auditoria.usuario_id
                                 and c.pdv = (select public.sync_papel_pdv())
                                 and c.id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)))
                   or exists (select 1 from public.venda v
                               where v.operador_id = auditoria.usuario_id
                                 and v.pdv = (select public.sync_papel_pdv())
                                 and v.id / 1000000000000 = (select nullif(public.sync_papel_pdv(), 0)))));

alter policy do_caixa_grava on public.sync_pdv with check (pdv = (select public.sync_papel_pdv()));
alter policy do_caixa_muda on public.sync_pdv
  using (pdv = (select public.sync_papel_pdv())) with check (pdv = (select public.sync_papel_pdv()));

-- Its one series: none of the company's, and none while it holds another.
alter policy do_caixa_grava on public.sync_serie
  with check (pdv = (select public.sync_papel_pdv()) and do_caixa
              and not (modelo = '65' and serie in (select e.serie_nfce from public.empresa e
                                                    where e.serie_nfce is not null))
              and not public.sync_serie_do_pdv(modelo, pdv));

alter policy do_caixa_grava on public.sync_recusa with check (pdv = (select public.sync_papel_pdv()));
alter policy do_caixa_muda on public.sync_recusa
  using (pdv = (select public.sync_papel_pdv())) with check (pdv = (select public.sync_papel_pdv()));
alter policy do_caixa_apaga on public.sync_recusa using (pdv = (select public.sync_papel_pdv()));

-- The grant of 0120, and no temporary objects for the tills: temporary
-- tables are reached before the schema's own, so the privilege goes from
-- PUBLIC (the owner keeps it) and from the group and each of its members.
create or replace function public.sync_concede_papel(papel text) returns void
language plpgsql
set search_path = pg_catalog, public, pg_temp
as $$
declare
  t text;
  colunas text;
  membro text;
begin
  execute format('grant usage on schema public to %I', papel);
  foreach t in array array['unidade', 'categoria', 'marca', 'pessoa', 'produto', 'produto_grade',
                           'regra_fiscal', 'forma_pagamento', 'promocao', 'lote', 'vale_troca', 'parametro',
                           'titulo', 'sync_exclusao', 'sync_pdv', 'sync_serie', 'sync_recusa'] loop
    execute format('grant select on public.%I to %I', t, papel);
  end loop;
  execute format('revoke select on public.usuario from %I', papel);
  select string_agg(quote_ident(a.attname), ', ' order by a.attnum) into colunas
    from pg_catalog.pg_attribute a
   where a.attrelid = 'public.usuario'::regclass and a.attnum > 0 and not a.attisdropped
     and a.attname <> 'senha_hash';
  execute format('grant select (%s) on public.usuario to %I', colunas, papel);
  execute format('grant execute on function public.sync_usuario() to %I', papel);
  execute format('grant select (id, serie_nfce) on public.empresa to %I', papel);
  execute format('grant execute on function public.sync_empresa() to %I', papel);
  -- An upsert reads the columns it takes from "excluded" as the table's own.
  foreach t in array array['caixa', 'venda', 'venda_item', 'venda_pagamento', 'documento_fiscal'] loop
    execute format('grant select, insert, update on public.%I to %I', t, papel);
  end loop;
  foreach t in array array['titulo', 'vale_uso', 'estoque_mov', 'caixa_mov', 'caixa_fechamento', 'auditoria'] loop
    execute format('grant insert on public.%I to %I', t, papel);
  end loop;
  foreach t in array array['vale_uso', 'estoque_mov', 'caixa_mov', 'auditoria'] loop
    execute format('grant select (id) on public.%I to %I', t, papel);
  end loop;
  execute format('grant select (caixa_id, forma_pagamento_id) on public.caixa_fechamento to %I', papel);
  execute format('grant insert, update on public.sync_pdv to %I', papel);
  execute format('grant insert on public.sync_serie to %I', papel);
  execute format('grant insert, update, delete on public.sync_recusa to %I', papel);

  execute format('revoke temporary on database %I from public', current_database());
  for membro in
    select r.rolname from pg_catalog.pg_roles r
     where pg_catalog.pg_has_role(r.oid, papel, 'member') and not r.rolsuper
       and r.oid <> (select d.datdba from pg_catalog.pg_database d where d.datname = current_database())
  loop
    execute format('revoke temporary on database %I from %I', current_database(), membro);
  end loop;
end
$$;

do $$
begin
  execute format('revoke temporary on database %I from public', current_database());
  if exists (select 1 from pg_catalog.pg_roles where rolname = 'lojaflux_pdv') then
    perform public.sync_concede_papel('lojaflux_pdv');
  end if;
exception when insufficient_privilege then
  null;
end
$$;
