-- Every number column refuses NaN and infinity. PostgreSQL's numeric takes
-- 'NaN', greater than every number, so "quantidade > 0" let it through (and a
-- column without precision takes 'Infinity' too): one NaN stock movement made
-- a product's stock, and every total over it, NaN. This runs after every
-- other migration and guards each numeric column there is, as
-- "<table>_<column>_finito".

-- Stock balances are the sum of their movements: one that is not a number is
-- rebuilt from the movements that are. (A voucher's balance cannot be: its
-- own check keeps it within its value.)
update public.produto p set estoque = public.estoque_saldo_movimentos(p.id, null)
 where not (p.estoque > '-Infinity' and p.estoque < 'Infinity');
update public.produto_grade g set estoque = public.estoque_saldo_movimentos(g.produto_id, g.id)
 where not (g.estoque > '-Infinity' and g.estoque < 'Infinity');

-- Any other value that is not a number stays as it is (a movement, a sale or
-- a receivable written so is the record of what happened): its column's
-- guard is added without checking the rows already there, and holds for
-- every row written from now on. The other columns are checked at once.
do $$
declare
  t record;
  colunas text[];
  sujas boolean[];
  partes text[];
  i integer;
begin
  for t in
    select c.oid, c.relname from pg_catalog.pg_class c
     where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'p') and not c.relispartition
     order by c.relname
  loop
    select array_agg(a.attname::text order by a.attnum) into colunas
      from pg_catalog.pg_attribute a
     where a.attrelid = t.oid and a.attnum > 0 and not a.attisdropped and a.atttypid = 'numeric'::regtype
       and not exists (select 1 from pg_catalog.pg_constraint k
                        where k.conrelid = t.oid and k.conname = left(t.relname || '_' || a.attname || '_finito', 63));
    continue when colunas is null;
    execute format('select array[%s] from public.%I',
                   (select string_agg(format('coalesce(bool_or(not (%1$I > ''-Infinity'' and %1$I < ''Infinity'')), false)', c),
                                      ', ')
                      from unnest(colunas) c),
                   t.relname)
       into sujas;
    partes := array[]::text[];
    for i in 1 .. array_length(colunas, 1) loop
      partes := partes || format('add constraint %I check (%I > ''-Infinity'' and %I < ''Infinity'')%s',
                                 left(t.relname || '_' || colunas[i] || '_finito', 63), colunas[i], colunas[i],
                                 case when sujas[i] then ' not valid' else '' end);
    end loop;
    execute format('alter table public.%I %s', t.relname, array_to_string(partes, ', '));
  end loop;
end
$$;
