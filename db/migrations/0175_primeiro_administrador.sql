-- The usual payment forms of a new store, each with its code on the note;
-- made only where there is no form yet. The demonstration store has the same.
create function public.forma_pagamento_usuais()
returns integer
language plpgsql as $$
declare
  n integer;
begin
  if exists (select 1 from public.forma_pagamento) then
    return 0;
  end if;
  insert into public.forma_pagamento (nome, tipo, tpag, atalho, parcelas_max, permite_troco, ativo) values
    ('Dinheiro', 'dinheiro', '01', '1', 1, true, true),
    ('Cartão de débito', 'debito', '04', '2', 1, false, true),
    ('Cartão de crédito', 'credito', '03', '3', 6, false, true),
    ('Pix', 'pix', '17', '4', 1, false, true),
    ('Crediário', 'crediario', '05', '5', 6, false, true),
    ('Vale-troca', 'vale', '99', '6', 1, false, true);
  get diagnostics n = row_count;
  return n;
end
$$;

revoke all on function public.forma_pagamento_usuais() from public;

-- A store database without any user gets its first administrator from the
-- login window, once: two stations doing it at the same moment wait for each
-- other on the lock, and the second finds the first one's user and creates
-- nothing. A store that has no payment form yet starts with the usual ones,
-- in the same transaction. Each statement of the function reads what was
-- committed before it, so the check after the lock sees the other station's row.
create function public.usuario_primeiro_admin(p_nome text, p_login text, p_hash text)
returns bigint
language plpgsql as $$
declare
  novo bigint;
begin
  perform pg_advisory_xact_lock(hashtext('usuario_primeiro_admin'));
  if exists (select 1 from public.usuario) then
    return null;
  end if;
  insert into public.usuario (nome, login, perfil, senha_hash, ativo)
  values (p_nome, p_login, 'admin', p_hash, true)
  returning id into novo;
  perform public.forma_pagamento_usuais();
  return novo;
end
$$;

revoke all on function public.usuario_primeiro_admin(text, text, text) from public;

-- A form saved with the default code went out as 99 "Outros" on every note:
-- cash, cards, Pix and store credit have codes of their own.
update public.forma_pagamento
   set tpag = case tipo when 'dinheiro' then '01' when 'credito' then '03' when 'debito' then '04'
                        when 'pix' then '17' when 'crediario' then '05' end
 where tpag = '99' and tipo in ('dinheiro', 'credito', 'debito', 'pix', 'crediario');
