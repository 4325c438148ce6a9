-- A sales order's return vouchers are held while its NF-e is being cancelled:
-- the authority may take seconds to answer, and a voucher spent in that window
-- would leave the note cancelled with the order still standing. The hold names
-- the order (its number: a till reads vouchers but not orders) and lapses on
-- its own, so a station that dies mid-cancel does not keep a customer's
-- voucher from being spent for good.
alter table public.vale_troca
  add column retido_pedido integer,
  add column retido_em timestamptz,
  add constraint vale_troca_retido_completo check ((retido_pedido is null) = (retido_em is null));

-- Refuses a use of a held voucher. A till's push of a use already made offline
-- is a fact, not a request, so it is taken; the order's cancel sees it and
-- stops. Reads only the voucher's own row.
create function public.vale_uso_retido() returns trigger
language plpgsql
set search_path = pg_catalog, public, pg_temp
as $$
declare
  v record;
begin
  select t.codigo, t.retido_pedido into v
    from public.vale_troca t
   where t.id = new.vale_id and t.retido_em > pg_catalog.now() - interval '10 minutes';
  if not found then
    return new;
  end if;
  if new.id >= 1000000000000 and public.sync_papel_pdv() is not null then
    return new;
  end if;
  raise exception 'O vale-troca % está retido: o pedido de venda nº % está sendo cancelado. Use outra forma de pagamento.',
    v.codigo, v.retido_pedido;
end
$$;

create trigger vale_uso_retido before insert on public.vale_uso
  for each row execute function public.vale_uso_retido();
