-- Which classifications of the tax reform carry the IBS/CBS group in the note:
-- immunity, no incidence and exemption (CST 400 and 410) carry only CST and
-- class, and the authority refuses a group of zeros for them.
alter table classificacao_tributaria add column grupo_ibscbs boolean not null default true;
update classificacao_tributaria set grupo_ibscbs = false where left(codigo, 3) in ('400', '410');

-- The software house that answers for the notes (infRespTec), and the CSRT a
-- state gives it: the key is a secret, kept encrypted under the station key as
-- the certificate's password is.
alter table empresa add column resp_tec_cnpj text;
alter table empresa add column resp_tec_contato text;
alter table empresa add column resp_tec_email text;
alter table empresa add column resp_tec_fone text;
alter table empresa add column csrt_id text;
alter table empresa add column csrt_chave_cifrada bytea;

-- The till receives the CSRT key only when it may sign notes, as the certificate.
create or replace function sync_empresa() returns setof empresa
language sql stable security definer set search_path from current as $$
  select jsonb_populate_record(
           null::empresa,
           to_jsonb(e) - 'lojaflux_chave'
             - case when lower(e.fiscal_modo) = 'api' then '' else 'api_token' end
             - case when lower(e.fiscal_modo) in ('api', 'local') then array[]::text[]
                    else array['csc_id', 'csc_token', 'certificado_pfx', 'certificado_senha_cifrada',
                               'csrt_chave_cifrada'] end)
    from empresa e
$$;
