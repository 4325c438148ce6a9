-- The store keeps at least one active administrator: the last one cannot be
-- deleted, disabled or given another profile. The check takes a lock first,
-- so two stations removing the last two at once cannot both succeed.
-- Replication is left alone: a point of sale's users follow the store server
-- (its copy is replaced by the pulls), and the deletions of the replication
-- routine are the server's own.
create function usuario_admin_resta() returns trigger
language plpgsql as $$
declare
  contexto text;
begin
  if not (old.perfil = 'admin' and old.ativo) then
    return null;
  end if;
  if tg_op = 'UPDATE' and new.perfil = 'admin' and new.ativo then
    return null;
  end if;
  if exists (select 1 from sync_cursor where nome = 'down') then
    return null;
  end if;
  get diagnostics contexto = pg_context;
  if contexto like '%function sync_apaga%' then
    return null;
  end if;
  perform pg_advisory_xact_lock(hashtext('usuario_admin_resta'));
  if not exists (select 1 from usuario where perfil = 'admin' and ativo) then
    raise exception 'É preciso manter pelo menos um administrador ativo: este é o último.'
      using errcode = 'check_violation';
  end if;
  return null;
end
$$;

create trigger usuario_admin_resta after update or delete on usuario
  for each row execute function usuario_admin_resta();
