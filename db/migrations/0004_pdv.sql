-- Point of sale: cash-register sessions, sales with their items and payments,
-- cash movements, closings, and exchange vouchers with their uses.

-- One row per register period of a point of sale.
create table caixa (
  id              bigserial primary key,
  pdv             integer not null,
  operador_id     bigint not null references usuario deferrable initially immediate,
  estacao         text,
  aberto_em       timestamptz not null default now(),
  fechado_em      timestamptz,
  valor_abertura  numeric(18,4) not null default 0,
  valor_informado numeric(18,4),
  status          text not null default 'aberto',
  sync_xid        xid8 not null default pg_current_xact_id()
);
create index caixa_pdv_status on caixa (pdv, status);
create index caixa_sync_xid on caixa (sync_xid);

-- Sale numbers come from venda_numero_seq; every point of sale has its own,
-- so the number is not unique across the store.
create table venda (
  id                  bigserial primary key,
  numero              serial,
  caixa_id            bigint references caixa deferrable initially immediate,
  pdv                 integer not null,
  operador_id         bigint not null references usuario deferrable initially immediate,
  cliente_id          bigint references pessoa deferrable initially immediate,
  cpf_nota            text,
  status              text not null default 'aberta',
  subtotal            numeric(18,4) not null default 0,
  desconto            numeric(18,4) not null default 0,
  total               numeric(18,4) not null default 0,
  troco               numeric(18,4) not null default 0,
  finalizada_em       timestamptz,
  criado_em           timestamptz not null default now(),
  -- Sales travel before their fiscal documents, so the link is checked at
  -- commit.
  documento_fiscal_id bigint references documento_fiscal deferrable initially deferred,
  sync_xid            xid8 not null default pg_current_xact_id()
);
create index venda_pdv_status on venda (pdv, status, id);
create index venda_caixa_status on venda (caixa_id, status);
create index venda_status_finalizada on venda (status, finalizada_em);
create index venda_numero on venda (numero);
create index venda_cliente on venda (cliente_id);
create index venda_sync_xid on venda (sync_xid);

create table venda_item (
  id         bigserial primary key,
  venda_id   bigint not null references venda deferrable initially immediate,
  seq        integer not null,
  produto_id bigint not null references produto deferrable initially immediate,
  grade_id   bigint references produto_grade deferrable initially immediate,
  ean        text,
  descricao  text not null,
  unidade    text not null default 'UN',
  quantidade numeric(18,4) not null,
  preco_unit numeric(18,4) not null,
  desconto   numeric(18,4) not null default 0,
  total      numeric(18,4) not null,
  cancelado  boolean not null default false,
  sync_xid   xid8 not null default pg_current_xact_id()
);
create index venda_item_venda on venda_item (venda_id, seq);
create index venda_item_produto on venda_item (produto_id);
create index venda_item_sync_xid on venda_item (sync_xid);

create table venda_pagamento (
  id                 bigserial primary key,
  venda_id           bigint not null references venda deferrable initially immediate,
  forma_pagamento_id bigint not null references forma_pagamento deferrable initially immediate,
  valor              numeric(18,4) not null,
  parcelas           integer not null default 1,
  sync_xid           xid8 not null default pg_current_xact_id()
);
create index venda_pagamento_venda on venda_pagamento (venda_id);
create index venda_pagamento_sync_xid on venda_pagamento (sync_xid);

-- Withdrawals ("sangria") and reinforcements ("suprimento").
create table caixa_mov (
  id        bigserial primary key,
  caixa_id  bigint not null references caixa deferrable initially immediate,
  tipo      text not null,
  valor     numeric(18,4) not null,
  motivo    text,
  criado_em timestamptz not null default now(),
  sync_xid  xid8 not null default pg_current_xact_id()
);
create index caixa_mov_caixa on caixa_mov (caixa_id);
create index caixa_mov_sync_xid on caixa_mov (sync_xid);

-- Expected and counted amount per payment form at a register's closing.
create table caixa_fechamento (
  caixa_id           bigint not null references caixa deferrable initially immediate,
  forma_pagamento_id bigint not null references forma_pagamento deferrable initially immediate,
  esperado           numeric(18,4) not null,
  contado            numeric(18,4) not null,
  sync_xid           xid8 not null default pg_current_xact_id(),
  primary key (caixa_id, forma_pagamento_id)
);
create index caixa_fechamento_sync_xid on caixa_fechamento (sync_xid);

-- Store-credit vouchers. The balance is only ever lowered by vale_uso rows.
create table vale_troca (
  id         bigserial primary key,
  codigo     text not null constraint vale_troca_codigo_key unique,
  cliente_id bigint references pessoa deferrable initially immediate,
  valor      numeric(18,4) not null,
  saldo      numeric(18,4) not null,
  emissao    date not null default current_date,
  validade   date,
  origem     text,
  status     text not null default 'ativo',
  sync_xid   xid8 not null default pg_current_xact_id()
);
create index vale_troca_codigo_upper on vale_troca (upper(codigo));

create table vale_uso (
  id       bigserial primary key,
  vale_id  bigint not null references vale_troca deferrable initially immediate,
  venda_id bigint not null references venda deferrable initially immediate,
  valor    numeric(18,4) not null,
  sync_xid xid8 not null default pg_current_xact_id()
);
create index vale_uso_vale on vale_uso (vale_id);
create index vale_uso_sync_xid on vale_uso (sync_xid);

-- Each use lowers the voucher's balance once; a voucher without balance left
-- is used up. Only inserts count, so a use replayed with "on conflict do
-- nothing" is not subtracted again.
create function vale_uso_aplica() returns trigger
language plpgsql as $$
begin
  update vale_troca
     set saldo = saldo - new.valor,
         status = case when saldo - new.valor <= 0 then 'usado' else status end
   where id = new.vale_id;
  return null;
end
$$;
create trigger vale_uso_aplica after insert on vale_uso
  for each row execute function vale_uso_aplica();

create trigger caixa_sync_xid before insert or update on caixa
  for each row execute function sync_xid_atualiza();
create trigger caixa_sync_exclusao after delete on caixa
  for each row execute function sync_exclusao_registra('id');
create trigger venda_sync_xid before insert or update on venda
  for each row execute function sync_xid_atualiza();
create trigger venda_sync_exclusao after delete on venda
  for each row execute function sync_exclusao_registra('id');
create trigger venda_item_sync_xid before insert or update on venda_item
  for each row execute function sync_xid_atualiza();
create trigger venda_item_sync_exclusao after delete on venda_item
  for each row execute function sync_exclusao_registra('id');
create trigger venda_pagamento_sync_xid before insert or update on venda_pagamento
  for each row execute function sync_xid_atualiza();
create trigger venda_pagamento_sync_exclusao after delete on venda_pagamento
  for each row execute function sync_exclusao_registra('id');
create trigger caixa_mov_sync_xid before insert or update on caixa_mov
  for each row execute function sync_xid_atualiza();
create trigger caixa_mov_sync_exclusao after delete on caixa_mov
  for each row execute function sync_exclusao_registra('id');
create trigger caixa_fechamento_sync_xid before insert or update on caixa_fechamento
  for each row execute function sync_xid_atualiza();
create trigger caixa_fechamento_sync_exclusao after delete on caixa_fechamento
  for each row execute function sync_exclusao_registra('caixa_id', 'forma_pagamento_id');
create trigger vale_troca_sync_xid before insert or update on vale_troca
  for each row execute function sync_xid_atualiza();
create trigger vale_troca_sync_exclusao after delete on vale_troca
  for each row execute function sync_exclusao_registra('id');
create trigger vale_uso_sync_xid before insert or update on vale_uso
  for each row execute function sync_xid_atualiza();
create trigger vale_uso_sync_exclusao after delete on vale_uso
  for each row execute function sync_exclusao_registra('id');
