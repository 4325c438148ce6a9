-- The functions that run with the owner's rights run only where they were
-- made for. A trigger function checks the table it fires on and the event:
-- hung on a temporary table by a role that may create one, it moves no stock
-- and no voucher. A callable one checks who calls it, since a restore without
-- the privileges (pg_restore -x) gives EXECUTE back to everyone. And EXECUTE
-- goes from PUBLIC: a trigger fires without it, and the tills' group gets
-- what it calls from sync_concede_papel.

-- The stock of a product (or of its variant) as the sum of its movements that
-- are numbers: a balance that is not a number (NaN) is rebuilt from it.
create function public.estoque_saldo_movimentos(produto bigint, grade bigint) returns numeric
language sql stable
set search_path = pg_catalog, public, pg_temp
as $$
  select coalesce(sum(case when m.tipo = 'E' then m.quantidade else -m.quantidade end), 0)
    from public.estoque_mov m
   where (case when $2 is null then m.produto_id = $1 and m.grade_id is null else m.grade_id = $2 end)
     and m.quantidade > '-Infinity' and m.quantidade < 'Infinity'
$$;
revoke execute on function public.estoque_saldo_movimentos(bigint, bigint) from public;

create or replace function public.estoque_mov_aplica() returns trigger
language plpgsql security definer
set search_path = pg_catalog, public, pg_temp
as $$
declare
  delta numeric;
begin
  if tg_relid <> 'public.estoque_mov'::regclass or tg_op <> 'INSERT' or tg_when <> 'AFTER' or tg_level <> 'ROW' then
    raise exception 'estoque_mov_aplica só move o estoque pelas inclusões em public.estoque_mov.'
      using errcode = 'insufficient_privilege';
  end if;
  delta := case when new.tipo = 'E' then new.quantidade else -new.quantidade end;
  if new.grade_id is not null then
    update public.produto_grade
       set estoque = case when estoque > '-Infinity' and estoque < 'Infinity' then estoque + delta
                          else public.estoque_saldo_movimentos(new.produto_id, new.grade_id) end
     where id = new.grade_id;
  else
    update public.produto
       set estoque = case when estoque > '-Infinity' and estoque < 'Infinity' then estoque + delta
                          else public.estoque_saldo_movimentos(new.produto_id, null) end
     where id = new.produto_id;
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
  if tg_relid <> 'public.vale_uso'::regclass or tg_op <> 'INSERT' or tg_when <> 'AFTER' or tg_level <> 'ROW' then
    raise exception 'vale_uso_aplica só move o saldo dos vales pelas inclusões em public.vale_uso.'
      using errcode = 'insufficient_privilege';
  end if;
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

-- Who may call the functions the tills' pull and rules call: the tills' group
-- and the database's owner (the store's own connections).
create function public.sync_chamador_do_caixa() returns boolean
language sql stable
set search_path = pg_catalog, public, pg_temp
as $$
  select exists (select 1 from pg_catalog.pg_roles r where r.rolname = session_user and r.rolsuper)
      or exists (select 1 from pg_catalog.pg_database d
                  where d.datname = current_database() and pg_catalog.pg_has_role(session_user, d.datdba, 'member'))
      or exists (select 1 from pg_catalog.pg_roles g
                  where g.rolname = 'lojaflux_pdv' and pg_catalog.pg_has_role(session_user, g.oid, 'member'))
$$;
revoke execute on function public.sync_chamador_do_caixa() from public;

create or replace function public.sync_empresa() returns setof public.empresa
language plpgsql stable security definer
set search_path = pg_catalog, public, pg_temp
as $$
begin
  if not public.sync_chamador_do_caixa() then
    raise exception 'Só os caixas e o dono do banco da loja leem a empresa por sync_empresa().'
      using errcode = 'insufficient_privilege';
  end if;
  return query
  select r.*
    from public.empresa e,
         jsonb_populate_record(
           null::public.empresa,
           to_jsonb(e) - 'lojaflux_chave'
             - case when lower(e.fiscal_modo) = 'api' then '' else 'api_token' end
             - case when lower(e.fiscal_modo) in ('api', 'local') then array[]::text[]
                    else array['csc_id', 'csc_token', 'certificado_pfx', 'certificado_senha_cifrada',
                               'csrt_chave_cifrada'] end) r;
end
$$;

create or replace function public.sync_usuario() returns setof public.usuario
language plpgsql stable security definer
set search_path = pg_catalog, public, pg_temp
as $$
begin
  if not public.sync_chamador_do_caixa() then
    raise exception 'Só os caixas e o dono do banco da loja leem os usuários por sync_usuario().'
      using errcode = 'insufficient_privilege';
  end if;
  return query
  select r.*
    from public.usuario u,
         jsonb_populate_record(null::public.usuario,
           to_jsonb(u) || case when u.ativo then '{}'::jsonb else '{"senha_hash": null}'::jsonb end) r;
end
$$;

create or replace function public.sync_serie_do_pdv(modelo text, pdv integer) returns boolean
language plpgsql stable security definer
set search_path = pg_catalog, public, pg_temp
as $$
begin
  if not public.sync_chamador_do_caixa() then
    raise exception 'Só os caixas e o dono do banco da loja consultam as séries dos caixas.'
      using errcode = 'insufficient_privilege';
  end if;
  return exists (select 1 from public.sync_serie s where s.modelo = $1 and s.pdv = $2);
end
$$;

revoke execute on function public.estoque_mov_aplica() from public;
revoke execute on function public.vale_uso_aplica() from public;
revoke execute on function public.sync_empresa() from public;
revoke execute on function public.sync_usuario() from public;
revoke execute on function public.sync_serie_do_pdv(text, integer) from public;
revoke execute on function public.sync_concede_papel(text) from public;

-- A till claims NFC-e series only (model 65): the NF-e's are the store's.
alter policy do_caixa_grava on public.sync_serie
  with check (pdv = (select public.sync_papel_pdv()) and do_caixa and modelo = '65'
              and not (serie in (select e.serie_nfce from public.empresa e where e.serie_nfce is not null))
              and not public.sync_serie_do_pdv(modelo, pdv));

-- The grant of 0140, and the series check its rules call.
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
  execute format('grant execute on function public.sync_serie_do_pdv(text, integer) to %I', papel);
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
revoke execute on function public.sync_concede_papel(text) from public;

do $$
begin
  if exists (select 1 from pg_catalog.pg_roles where rolname = 'lojaflux_pdv') then
    perform public.sync_concede_papel('lojaflux_pdv');
  end if;
exception when insufficient_privilege then
  null;
end
$$;
