-- Stock: movements are the only way a balance changes.

create table estoque_mov (
  id          bigserial primary key,
  produto_id  bigint not null references produto deferrable initially immediate,
  grade_id    bigint references produto_grade deferrable initially immediate,
  tipo        text not null check (tipo in ('E', 'S')),
  origem      text not null,
  origem_id   bigint,
  quantidade  numeric(18,4) not null,
  custo_unit  numeric(18,4),
  observacao  text,
  usuario_id  bigint references usuario deferrable initially immediate,
  criado_em   timestamptz not null default now(),
  sync_xid    xid8 not null default pg_current_xact_id()
);
create index estoque_mov_origem on estoque_mov (origem, origem_id);
create index estoque_mov_produto on estoque_mov (produto_id);
create index estoque_mov_grade on estoque_mov (grade_id);
create index estoque_mov_criado on estoque_mov (criado_em);
create index estoque_mov_sync_xid on estoque_mov (sync_xid);

-- An entry adds to the balance, an exit takes from it: the variant's when the
-- movement names one, else the product's. Balances may go negative. Only
-- inserts count, so a movement replayed with "on conflict do nothing" is not
-- applied twice.
create function estoque_mov_aplica() returns trigger
language plpgsql as $$
declare
  delta numeric := case when new.tipo = 'E' then new.quantidade else -new.quantidade end;
begin
  if new.grade_id is not null then
    update produto_grade set estoque = estoque + delta where id = new.grade_id;
  else
    update produto set estoque = estoque + delta where id = new.produto_id;
  end if;
  return null;
end
$$;
create trigger estoque_mov_aplica after insert on estoque_mov
  for each row execute function estoque_mov_aplica();

create trigger estoque_mov_sync_xid before insert or update on estoque_mov
  for each row execute function sync_xid_atualiza();
create trigger estoque_mov_sync_exclusao after delete on estoque_mov
  for each row execute function sync_exclusao_registra('id');
