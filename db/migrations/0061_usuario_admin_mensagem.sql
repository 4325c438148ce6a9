-- The refusal to remove the last administrator is the system's own message,
-- shown to the user as it stands.
create or replace function usuario_admin_resta() returns trigger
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
    raise exception 'É preciso manter pelo menos um administrador ativo: este é o último.';
  end if;
  return null;
end
$$;
