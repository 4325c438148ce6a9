-- Replication between the tills and the store server: who owns each
-- point-of-sale number and NFC-e series, the rows the server refused, and
-- vouchers spent twice while tills were offline.

-- The installation behind a till's own database, made on its first start with
-- the store server. Never replicated: a database copied from another till
-- would carry that till's identity.
create table sync_instalacao (
  id        text primary key,
  criada_em timestamptz not null default now()
);

-- On the store server: the installation that owns each point-of-sale number.
-- A push from any other installation is refused, so that a reinstalled till
-- or a second till given the same number never overwrites the first one's rows.
create table sync_pdv (
  pdv           integer primary key,
  instalacao    text not null,
  estacao       text not null default '',
  registrado_em timestamptz not null default now(),
  visto_em      timestamptz not null default now()
);

-- On the store server: the point of sale each NFC-e series belongs to.
create table sync_serie (
  modelo text not null,
  serie  integer not null,
  pdv    integer not null,
  primary key (modelo, serie)
);

-- On a till: rows the store server refused. They are sent again with every
-- push until the server takes them; the others go on meanwhile.
create table sync_parado (
  tabela text not null,
  chave  text not null,
  motivo text not null,
  desde  timestamptz not null default now(),
  primary key (tabela, chave)
);

-- On the store server: the refused rows each till reports, for the back office.
create table sync_recusa (
  pdv    integer not null,
  tabela text not null,
  chave  text not null,
  motivo text not null,
  desde  timestamptz not null default now(),
  primary key (pdv, tabela, chave)
);

-- A voucher spent in full at two tills while both were offline: both uses
-- happened, so the store takes them and flags the voucher for review with its
-- balance below zero. Only a use made at a replicating till (its id inside a
-- till's range) may do that; anywhere else the balance still stops at zero.
alter table vale_troca add column revisar boolean not null default false;
alter table vale_troca drop constraint vale_troca_saldo_valido;
alter table vale_troca
  add constraint vale_troca_saldo_valido check (saldo <= valor and (saldo >= 0 or revisar)) not valid;

create or replace function vale_uso_aplica() returns trigger
language plpgsql as $$
declare
  restante numeric;
begin
  update vale_troca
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
