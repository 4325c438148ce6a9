-- A till's login role on the store server writes only what a till writes, and
-- only as itself: rows of its own identifier range, for its own number.

-- The point-of-sale number each till login role pushes as. Written by the
-- administrator when a till's role is created (see README); a role of the
-- tills' group with no row here writes nothing.
create table sync_pdv_papel (
  pdv   integer primary key check (pdv >= 1),
  papel name not null unique
);
-- Role names and numbers only: every role reads it, so that the checks below
-- work for any role that reaches the tables.
grant select on sync_pdv_papel to public;

-- The number of the till the current role writes as: null for a role outside
-- the tills' group (the store's own connections), 0 for a till role not yet
-- tied to a number.
create function sync_papel_pdv() returns integer
language sql stable as $$
  select case
           when not exists (select 1 from pg_roles g
                             where g.rolname = 'lojaflux_pdv' and pg_has_role(current_user, g.oid, 'member'))
             or (select r.rolsuper from pg_roles r where r.rolname = current_user) then null
           else coalesce((select p.pdv from sync_pdv_papel p where p.papel = current_user), 0)
         end
$$;

-- The identifier is inside the current till role's range.
create function sync_papel_id(id bigint) returns boolean
language sql stable as $$
  select coalesce(x.p > 0 and $1 >= x.p * 1000000000000 and $1 < (x.p + 1) * 1000000000000, false)
    from (select sync_papel_pdv() as p) x
$$;

-- Every role reads these tables as far as its grants go; the store's own
-- roles write as before; a till role writes through the policies below only.
-- (The table owner, as the back office connects, is not subject to them.)
do $$
declare
  t text;
begin
  foreach t in array array['caixa', 'venda', 'venda_item', 'venda_pagamento', 'documento_fiscal', 'titulo',
                           'vale_uso', 'estoque_mov', 'caixa_mov', 'caixa_fechamento', 'auditoria',
                           'sync_pdv', 'sync_serie', 'sync_recusa'] loop
    execute format('alter table %I enable row level security', t);
    execute format('create policy leitura on %I for select using (true)', t);
    execute format('create policy fora_dos_caixas on %I using (sync_papel_pdv() is null) '
                   'with check (sync_papel_pdv() is null)', t);
  end loop;
end
$$;

-- Its own register sessions, sales and their rows, and notes.
create policy do_caixa_grava on caixa for insert
  with check (sync_papel_id(id) and pdv = sync_papel_pdv());
create policy do_caixa_muda on caixa for update
  using (sync_papel_id(id) and pdv = sync_papel_pdv())
  with check (sync_papel_id(id) and pdv = sync_papel_pdv());

create policy do_caixa_grava on venda for insert
  with check (sync_papel_id(id) and pdv = sync_papel_pdv() and (caixa_id is null or sync_papel_id(caixa_id)));
create policy do_caixa_muda on venda for update
  using (sync_papel_id(id) and pdv = sync_papel_pdv())
  with check (sync_papel_id(id) and pdv = sync_papel_pdv() and (caixa_id is null or sync_papel_id(caixa_id)));

create policy do_caixa_grava on venda_item for insert
  with check (sync_papel_id(id) and sync_papel_id(venda_id));
create policy do_caixa_muda on venda_item for update
  using (sync_papel_id(id)) with check (sync_papel_id(id) and sync_papel_id(venda_id));

create policy do_caixa_grava on venda_pagamento for insert
  with check (sync_papel_id(id) and sync_papel_id(venda_id));
create policy do_caixa_muda on venda_pagamento for update
  using (sync_papel_id(id)) with check (sync_papel_id(id) and sync_papel_id(venda_id));

create policy do_caixa_grava on documento_fiscal for insert
  with check (sync_papel_id(id) and (origem_id is null or sync_papel_id(origem_id)));
create policy do_caixa_muda on documento_fiscal for update
  using (sync_papel_id(id)) with check (sync_papel_id(id) and (origem_id is null or sync_papel_id(origem_id)));

-- Of the finance, only the open receivables of its own sales.
create policy do_caixa_grava on titulo for insert
  with check (sync_papel_id(id) and tipo = 'R' and origem = 'venda' and sync_papel_id(origem_id)
              and status = 'aberto' and valor > 0 and valor_pago = 0);

-- A voucher spent by one of its own sales: the balance moves through the
-- owner's trigger, so the use is what is checked.
create policy do_caixa_grava on vale_uso for insert
  with check (sync_papel_id(id) and sync_papel_id(venda_id) and valor > 0);

-- Stock leaves with its own sales, and only leaves.
create policy do_caixa_grava on estoque_mov for insert
  with check (sync_papel_id(id) and tipo = 'S' and origem = 'pdv' and sync_papel_id(origem_id) and quantidade > 0);

create policy do_caixa_grava on caixa_mov for insert
  with check (sync_papel_id(id) and sync_papel_id(caixa_id));

create policy do_caixa_grava on caixa_fechamento for insert
  with check (sync_papel_id(caixa_id));

-- Its own audit rows, in the name of someone who worked at it (opened one of
-- its registers or made one of its sales).
create policy do_caixa_grava on auditoria for insert
  with check (sync_papel_id(id) and (caixa_id is null or sync_papel_id(caixa_id))
              and (venda_id is null or sync_papel_id(venda_id))
              and (usuario_id is null
                   or exists (select 1 from caixa c where c.operador_id = auditoria.usuario_id
                                 and c.pdv = sync_papel_pdv() and sync_papel_id(c.id))
                   or exists (select 1 from venda v where v.operador_id = auditoria.usuario_id
                                 and v.pdv = sync_papel_pdv() and sync_papel_id(v.id))));

-- Its own number, series and refused-row records.
create policy do_caixa_grava on sync_pdv for insert with check (pdv = sync_papel_pdv());
create policy do_caixa_muda on sync_pdv for update using (pdv = sync_papel_pdv()) with check (pdv = sync_papel_pdv());

create policy do_caixa_grava on sync_serie for insert
  with check (pdv = sync_papel_pdv()
              and not (modelo = '65' and serie in (select e.serie_nfce from empresa e where e.serie_nfce is not null)));

create policy do_caixa_grava on sync_recusa for insert with check (pdv = sync_papel_pdv());
create policy do_caixa_muda on sync_recusa for update using (pdv = sync_papel_pdv()) with check (pdv = sync_papel_pdv());
create policy do_caixa_apaga on sync_recusa for delete using (pdv = sync_papel_pdv());

-- The users as a till receives them: the password hash of an inactive user
-- never leaves the server (no till logs anyone in with it). The hashes of the
-- others are what a till's offline login checks against.
create function sync_usuario() returns setof usuario
language sql stable security definer set search_path from current as $$
  select jsonb_populate_record(null::usuario,
           to_jsonb(u) || case when u.ativo then '{}'::jsonb else '{"senha_hash": null}'::jsonb end)
    from usuario u
$$;
revoke execute on function sync_usuario() from public;

-- The grant of 0042, but the users' password hashes are read only through
-- sync_usuario().
create or replace function sync_concede_papel(papel text) returns void
language plpgsql as $$
declare
  t text;
  colunas text;
begin
  execute format('grant usage on schema %I to %I', current_schema(), papel);
  foreach t in array array['unidade', 'categoria', 'marca', 'pessoa', 'produto', 'produto_grade',
                           'regra_fiscal', 'forma_pagamento', 'promocao', 'lote', 'vale_troca', 'parametro',
                           'titulo', 'sync_exclusao', 'sync_pdv', 'sync_serie', 'sync_recusa'] loop
    execute format('grant select on %I to %I', t, papel);
  end loop;
  execute format('revoke select on usuario from %I', papel);
  select string_agg(quote_ident(a.attname), ', ' order by a.attnum) into colunas
    from pg_attribute a
   where a.attrelid = 'usuario'::regclass and a.attnum > 0 and not a.attisdropped and a.attname <> 'senha_hash';
  execute format('grant select (%s) on usuario to %I', colunas, papel);
  execute format('grant execute on function sync_usuario() to %I', papel);
  execute format('grant select (id, serie_nfce) on empresa to %I', papel);
  execute format('grant execute on function sync_empresa() to %I', papel);
  -- An upsert reads the columns it takes from "excluded" as the table's own.
  foreach t in array array['caixa', 'venda', 'venda_item', 'venda_pagamento', 'documento_fiscal'] loop
    execute format('grant select, insert, update on %I to %I', t, papel);
  end loop;
  foreach t in array array['titulo', 'vale_uso', 'estoque_mov', 'caixa_mov', 'caixa_fechamento', 'auditoria'] loop
    execute format('grant insert on %I to %I', t, papel);
  end loop;
  foreach t in array array['vale_uso', 'estoque_mov', 'caixa_mov', 'auditoria'] loop
    execute format('grant select (id) on %I to %I', t, papel);
  end loop;
  execute format('grant select (caixa_id, forma_pagamento_id) on caixa_fechamento to %I', papel);
  execute format('grant insert, update on sync_pdv to %I', papel);
  execute format('grant insert on sync_serie to %I', papel);
  execute format('grant insert, update, delete on sync_recusa to %I', papel);
end
$$;

do $$
begin
  if exists (select 1 from pg_roles where rolname = 'lojaflux_pdv') then
    perform sync_concede_papel('lojaflux_pdv');
  end if;
exception when insufficient_privilege then
  null;
end
$$;
