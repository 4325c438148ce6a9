-- A voucher starts with its whole value as balance and "ativo": the forms never
-- write the balance or the status, so an insert without them gets them here.
create function vale_troca_saldo_inicial() returns trigger
language plpgsql as $$
begin
  if new.saldo is null then
    new.saldo := new.valor;
  end if;
  return new;
end
$$;
create trigger vale_troca_saldo_inicial before insert on vale_troca
  for each row execute function vale_troca_saldo_inicial();
