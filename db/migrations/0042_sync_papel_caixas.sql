-- What the tills may do on the store server, and what the company row they
-- pull holds.

-- The company row as a till receives it: never the online sales service's
-- key, the fiscal API's token only when the notes go through the API, and the
-- CSC and the certificate only when the till may sign notes (locally, or
-- offline when the API is out of reach).
create function sync_empresa() returns setof empresa
language sql stable security definer set search_path from current as $$
  select jsonb_populate_record(
           null::empresa,
           to_jsonb(e) - 'lojaflux_chave'
             - case when lower(e.fiscal_modo) = 'api' then '' else 'api_token' end
             - case when lower(e.fiscal_modo) in ('api', 'local') then array[]::text[]
                    else array['csc_id', 'csc_token', 'certificado_pfx', 'certificado_senha_cifrada'] end)
    from empresa e
$$;

-- Stock balances and voucher balances move through these triggers whoever
-- inserts the movement: a till's replication role writes movements and uses,
-- never products or vouchers themselves.
alter function estoque_mov_aplica() security definer set search_path from current;
alter function vale_uso_aplica() security definer set search_path from current;

-- The least a till needs on the store server, granted to a role (a group the
-- tills' login roles belong to): read what comes down, write what goes up,
-- keep its registration. Run again after migrations that add tables.
create function sync_concede_papel(papel text) returns void
language plpgsql as $$
declare
  t text;
begin
  execute format('grant usage on schema %I to %I', current_schema(), papel);
  foreach t in array array['usuario', 'unidade', 'categoria', 'marca', 'pessoa', 'produto', 'produto_grade',
                           'regra_fiscal', 'forma_pagamento', 'promocao', 'lote', 'vale_troca', 'parametro',
                           'titulo', 'sync_exclusao', 'sync_pdv', 'sync_serie', 'sync_recusa'] loop
    execute format('grant select on %I to %I', t, papel);
  end loop;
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

-- The tills' group role, where this database's owner may create roles; where
-- it may not, an administrator creates it and runs the grant (see README).
do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'lojaflux_pdv') then
    begin
      create role lojaflux_pdv nologin;
    exception when insufficient_privilege then
      return;
    end;
  end if;
  perform sync_concede_papel('lojaflux_pdv');
exception when insufficient_privilege then
  null;
end
$$;

-- The tills drop the secrets they already hold at their next pull.
update empresa set id = id;
