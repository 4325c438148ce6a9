-- Business audit log: one row per cancellation, reversal, discount, cash
-- movement or authorisation.

create table auditoria (
  id            bigserial primary key,
  data_hora     timestamptz not null default now(),
  usuario_id    bigint references usuario deferrable initially immediate,
  supervisor_id bigint references usuario deferrable initially immediate,
  estacao       text,
  acao          text not null,
  detalhe       text,
  valor         numeric(18,4),
  venda_id      bigint references venda deferrable initially immediate,
  caixa_id      bigint references caixa deferrable initially immediate,
  sync_xid      xid8 not null default pg_current_xact_id()
);
create index auditoria_data_hora on auditoria (data_hora);
create index auditoria_sync_xid on auditoria (sync_xid);

create trigger auditoria_sync_xid before insert or update on auditoria
  for each row execute function sync_xid_atualiza();
create trigger auditoria_sync_exclusao after delete on auditoria
  for each row execute function sync_exclusao_registra('id');
