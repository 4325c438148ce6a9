-- One live fiscal document per origin, and one document per number of a
-- series. The issuers already look before they act, under a lock of the
-- origin; these indexes are the last word when two stations (or a till and
-- the back office) act at once.
--
-- Older databases may already hold such doubles. They are fiscal records and
-- stay as they are: the first of each group is kept in the index, the others
-- are left out of it by id, so the migration never fails on them.
do $$
declare
  fora bigint[];
begin
  select array_agg(id order by id) into fora
    from (select id, row_number() over (
                 partition by modelo, origem, origem_id
                 order by case status when 'autorizada' then 0 when 'contingencia' then 1
                                      when 'simulada' then 2 else 3 end, id) as n
            from documento_fiscal
           where status in ('pendente', 'autorizada', 'simulada', 'contingencia')) d
   where n > 1;
  execute format('create unique index documento_fiscal_origem_viva on documento_fiscal (modelo, origem, origem_id) '
                 'where status in (''pendente'', ''autorizada'', ''simulada'', ''contingencia'')%s',
                 case when fora is null then '' else format(' and id <> all (%L::bigint[])', fora) end);

  -- A refused note's number may be taken again by a fiscal API; a document
  -- still without its number (numero 0) waits for the service to give one.
  select array_agg(id order by id) into fora
    from (select id, row_number() over (partition by modelo, serie, numero order by id) as n
            from documento_fiscal
           where numero > 0 and status <> 'rejeitada') d
   where n > 1;
  execute format('create unique index documento_fiscal_numero_unico on documento_fiscal (modelo, serie, numero) '
                 'where numero > 0 and status <> ''rejeitada''%s',
                 case when fora is null then '' else format(' and id <> all (%L::bigint[])', fora) end);
end
$$;
