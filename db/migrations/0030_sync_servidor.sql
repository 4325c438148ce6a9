-- Replication with the store server.

-- The server a point of sale's "down" cursor belongs to (system identifier and
-- database name). A cursor is a transaction id of that server only: against
-- another server, or one restored from a dump, it would skip rows.
alter table sync_cursor add column servidor text;

-- The wipe before a point of sale's first pull takes the local leftovers that
-- reference the wiped registrations with it, but never a row of a point-of-sale
-- range (id from 10^12 up): those are sales, moves and receivables that the
-- store has not seen yet, and losing them is worse than a pull that fails.
create or replace function sync_apaga_dependentes(tabela regclass, coluna text, chaves text[]) returns void
language plpgsql as $$
declare
  fk record;
  alvos text[];
  proprio boolean;
begin
  for fk in
    select c.conrelid::regclass as filha, af.attname as coluna_filha, ap.attname as coluna_pai
      from pg_constraint c
      join pg_attribute af on af.attrelid = c.conrelid and af.attnum = c.conkey[1]
      join pg_attribute ap on ap.attrelid = c.confrelid and ap.attnum = c.confkey[1]
     where c.contype = 'f' and c.confrelid = tabela and cardinality(c.conkey) = 1
  loop
    execute format('select array_agg(%I::text) from %s where %I::text = any($1)',
                   fk.coluna_pai, tabela, coluna)
      into alvos using chaves;
    continue when alvos is null;
    if exists (select 1 from pg_attribute a
                where a.attrelid = fk.filha and a.attname = 'id' and not a.attisdropped) then
      execute format('select exists (select 1 from %s where %I::text = any($1) and id >= 1000000000000)',
                     fk.filha, fk.coluna_filha)
        into proprio using alvos;
      if proprio then
        raise exception 'A primeira carga do servidor apagaria registros deste caixa ainda não enviados (%).', fk.filha
          using errcode = 'P0001';
      end if;
    end if;
    if fk.filha <> tabela then
      perform sync_apaga_dependentes(fk.filha, fk.coluna_filha, alvos);
    end if;
    execute format('delete from %s where %I::text = any($1)', fk.filha, fk.coluna_filha)
      using alvos;
  end loop;
end
$$;
