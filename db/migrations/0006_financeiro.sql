-- Finance: receivables ("R") and payables ("P").

create table titulo (
  id                 bigserial primary key,
  tipo               text not null check (tipo in ('R', 'P')),
  pessoa_id          bigint references pessoa deferrable initially immediate,
  origem             text not null default 'manual',
  origem_id          bigint,
  descricao          text not null,
  parcela            text,
  vencimento         date not null,
  valor              numeric(18,4) not null,
  valor_pago         numeric(18,4) not null default 0,
  pago_em            date,
  forma_pagamento_id bigint references forma_pagamento deferrable initially immediate,
  status             text not null default 'aberto',
  sync_xid           xid8 not null default pg_current_xact_id()
);
create index titulo_tipo_status on titulo (tipo, status, vencimento);
create index titulo_origem on titulo (origem, origem_id);
create index titulo_pessoa on titulo (pessoa_id);
create index titulo_sync_xid on titulo (sync_xid);

create trigger titulo_sync_xid before insert or update on titulo
  for each row execute function sync_xid_atualiza();
create trigger titulo_sync_exclusao after delete on titulo
  for each row execute function sync_exclusao_registra('id');
