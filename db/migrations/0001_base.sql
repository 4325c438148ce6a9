-- Base: extensions, replication bookkeeping, company, settings, users, units.

create extension if not exists pgcrypto;

-- Export and replication cursors (one row per direction or destination).
create table sync_cursor (
  nome          text primary key,
  xid           text not null default '0',
  atualizado_em timestamptz not null default now(),
  erro          text
);

-- Keys deleted from replicated tables, read by the pull to delete them remotely.
create table sync_exclusao (
  id          bigserial primary key,
  tabela      text not null,
  chave       text not null,
  sync_xid    xid8 not null default pg_current_xact_id(),
  excluido_em timestamptz not null default now()
);
create index sync_exclusao_tabela_xid on sync_exclusao (tabela, sync_xid);

-- Stamps every written row with its transaction, so that readers can ask for
-- "everything written since" a snapshot.
create function sync_xid_atualiza() returns trigger
language plpgsql as $$
begin
  new.sync_xid := pg_current_xact_id();
  return new;
end
$$;

-- Logs the deleted row's key; the arguments name the key columns (joined by
-- commas when there are several).
create function sync_exclusao_registra() returns trigger
language plpgsql as $$
declare
  linha jsonb := to_jsonb(old);
  chave text := '';
  i integer;
begin
  for i in 0 .. tg_nargs - 1 loop
    if i > 0 then
      chave := chave || ',';
    end if;
    chave := chave || coalesce(linha ->> tg_argv[i], '');
  end loop;
  insert into sync_exclusao (tabela, chave) values (tg_table_name, chave);
  return null;
end
$$;

-- Deletes the rows that reference the rows of "tabela" whose "coluna" is in
-- "chaves", and theirs in turn. Only used before a first pull, when the local
-- copy starts over from the server's rows.
create function sync_apaga_dependentes(tabela regclass, coluna text, chaves text[]) returns void
language plpgsql as $$
declare
  fk record;
  alvos text[];
begin
  for fk in
    select c.conrelid::regclass as filha, af.attname as coluna_filha, ap.attname as coluna_pai
      from pg_constraint c
      join pg_attribute af on af.attrelid = c.conrelid and af.attnum = c.conkey[1]
      join pg_attribute ap on ap.attrelid = c.confrelid and ap.attnum = c.confkey[1]
     where c.contype = 'f' and c.confrelid = tabela and cardinality(c.conkey) = 1
  loop
    execute format('select array_agg(%I::text) from %s where %I::text = any($1)',
                   fk.coluna_pai, tabela, coluna)
      into alvos using chaves;
    continue when alvos is null;
    if fk.filha <> tabela then
      perform sync_apaga_dependentes(fk.filha, fk.coluna_filha, alvos);
    end if;
    execute format('delete from %s where %I::text = any($1)', fk.filha, fk.coluna_filha)
      using alvos;
  end loop;
end
$$;

-- Deletes the rows of a replicated table whose key, as text, is in "chaves".
-- Foreign keys are deferred to the end of the caller's transaction, so that a
-- pull may delete a row and bring it back in the same transaction. Before the
-- first pull has completed the local copy is being wiped: rows that still
-- reference the deleted ones locally go with them.
create function sync_apaga(tabela text, coluna text, chaves text[]) returns integer
language plpgsql as $$
declare
  n integer;
begin
  set constraints all deferred;
  if chaves is null or cardinality(chaves) = 0 then
    return 0;
  end if;
  if not exists (select 1 from sync_cursor where nome = 'down') then
    perform sync_apaga_dependentes(tabela::regclass, coluna, chaves);
  end if;
  execute format('delete from %I where %I::text = any($1)', tabela, coluna) using chaves;
  get diagnostics n = row_count;
  return n;
end
$$;

-- The company: the first row by id.
create table empresa (
  id                        bigserial primary key,
  razao_social              text not null,
  nome_fantasia             text,
  cnpj                      text,
  ie                        text,
  im                        text,
  crt                       smallint not null default 1,
  fone                      text,
  email                     text,
  nicho                     text not null default 'geral',
  cep                       text,
  logradouro                text,
  numero                    text,
  complemento               text,
  bairro                    text,
  cidade                    text,
  uf                        text,
  cod_municipio             integer,
  modulos                   text[] not null default '{}',
  lojaflux_ativo            boolean not null default false,
  lojaflux_url              text,
  lojaflux_chave            text,
  fiscal_modo               text not null default 'simulacao',
  fiscal_ambiente           smallint not null default 2,
  certificado_pfx           bytea,
  certificado_senha_cifrada bytea,
  certificado_titular       text,
  certificado_validade      date,
  csc_id                    text,
  csc_token                 text,
  serie_nfce                integer not null default 1,
  proximo_nfce              integer not null default 1,
  serie_nfe                 integer not null default 1,
  proximo_nfe               integer not null default 1,
  nfse_provedor             text,
  serie_rps                 text default '1',
  proximo_rps               integer not null default 1,
  aliquota_iss              numeric(9,4) not null default 0,
  api_url                   text,
  api_url_nfse              text,
  api_token                 text,
  api_simular               boolean not null default false,
  sync_xid                  xid8 not null default pg_current_xact_id()
);

-- A fresh database has its company row, so the single-record company screen
-- has something to edit.
insert into empresa (razao_social) values ('Minha empresa');

-- Company settings as key and value.
create table parametro (
  chave    text primary key,
  valor    text,
  sync_xid xid8 not null default pg_current_xact_id()
);

create table usuario (
  id           bigserial primary key,
  nome         text not null,
  login        text not null,
  perfil       text not null default 'vendedor',
  senha_hash   text,
  comissao_pct numeric(9,4) default 0,
  ativo        boolean not null default true,
  sync_xid     xid8 not null default pg_current_xact_id()
);
-- Logins are matched without regard to case, so they are unique that way too.
create unique index usuario_login_key on usuario (lower(login));

create table unidade (
  sigla     text primary key,
  descricao text not null,
  sync_xid  xid8 not null default pg_current_xact_id()
);

insert into unidade (sigla, descricao) values
  ('UN', 'Unidade'),
  ('KG', 'Quilograma'),
  ('G', 'Grama'),
  ('L', 'Litro'),
  ('ML', 'Mililitro'),
  ('M', 'Metro'),
  ('M2', 'Metro quadrado'),
  ('CX', 'Caixa'),
  ('PC', 'Peça'),
  ('PCT', 'Pacote'),
  ('PAR', 'Par'),
  ('DZ', 'Dúzia'),
  ('FD', 'Fardo'),
  ('KIT', 'Kit');

create trigger empresa_sync_xid before insert or update on empresa
  for each row execute function sync_xid_atualiza();
create trigger empresa_sync_exclusao after delete on empresa
  for each row execute function sync_exclusao_registra('id');
create trigger parametro_sync_xid before insert or update on parametro
  for each row execute function sync_xid_atualiza();
create trigger parametro_sync_exclusao after delete on parametro
  for each row execute function sync_exclusao_registra('chave');
create trigger usuario_sync_xid before insert or update on usuario
  for each row execute function sync_xid_atualiza();
create trigger usuario_sync_exclusao after delete on usuario
  for each row execute function sync_exclusao_registra('id');
create trigger unidade_sync_xid before insert or update on unidade
  for each row execute function sync_xid_atualiza();
create trigger unidade_sync_exclusao after delete on unidade
  for each row execute function sync_exclusao_registra('sigla');
