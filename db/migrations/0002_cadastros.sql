-- Registrations: people, products and their variants, categories, brands,
-- payment forms, promotions, lots and services.
--
-- Foreign keys are deferrable (initially immediate): a deletion the user makes
-- fails at once, while a replication pull may delete and re-insert a row in
-- one transaction.

create table pessoa (
  id             bigserial primary key,
  tipo           text not null default 'F',
  cpf_cnpj       text constraint pessoa_cpf_cnpj_key unique,
  nome           text not null,
  fantasia       text,
  ie             text,
  rg             text,
  nascimento     date,
  email          text,
  fone           text,
  celular        text,
  cep            text,
  logradouro     text,
  numero         text,
  complemento    text,
  bairro         text,
  cidade         text,
  uf             text,
  cod_municipio  integer,
  cliente        boolean not null default false,
  fornecedor     boolean not null default false,
  funcionario    boolean not null default false,
  ativo          boolean not null default true,
  limite_credito numeric(18,4) not null default 0,
  observacao     text,
  sync_xid       xid8 not null default pg_current_xact_id()
);
create index pessoa_nome on pessoa (nome);
create index pessoa_sync_xid on pessoa (sync_xid);

create table categoria (
  id       bigserial primary key,
  nome     text not null,
  cor      text,
  sync_xid xid8 not null default pg_current_xact_id()
);

create table marca (
  id       bigserial primary key,
  nome     text not null,
  sync_xid xid8 not null default pg_current_xact_id()
);

-- Codes of products created without one.
create sequence produto_codigo_seq start with 10001;

create table produto (
  id               bigserial primary key,
  codigo           text not null default nextval('produto_codigo_seq')::text,
  ean              text,
  descricao        text not null,
  unidade          text not null default 'UN'
                   references unidade (sigla) deferrable initially immediate,
  categoria_id     bigint references categoria deferrable initially immediate,
  marca_id         bigint references marca deferrable initially immediate,
  fornecedor_id    bigint references pessoa deferrable initially immediate,
  preco_custo      numeric(18,4) not null default 0,
  margem           numeric(9,4) not null default 0,
  preco_venda      numeric(18,4) not null,
  estoque          numeric(18,4) not null default 0,
  estoque_minimo   numeric(18,4) not null default 0,
  controla_estoque boolean not null default true,
  ativo            boolean not null default true,
  qtd_atacado      numeric(18,4),
  preco_atacado    numeric(18,4),
  pesavel          boolean not null default false,
  codigo_balanca   integer,
  validade_dias    integer,
  tem_grade        boolean not null default false,
  colecao          text,
  genero           text,
  ncm              text not null default '00000000',
  cest             text not null default '',
  nbs              text not null default '',
  origem           smallint not null default 0,
  atualizado_em    timestamptz default now(),
  sync_xid         xid8 not null default pg_current_xact_id()
);
alter sequence produto_codigo_seq owned by produto.codigo;
create index produto_codigo on produto (codigo);
create index produto_ean on produto (ean);
create index produto_descricao on produto (descricao);
create index produto_codigo_balanca on produto (codigo_balanca);
create index produto_sync_xid on produto (sync_xid);

-- Variants (size x colour).
create table produto_grade (
  id          bigserial primary key,
  produto_id  bigint not null references produto deferrable initially immediate,
  tamanho     text not null,
  cor         text not null,
  ean         text,
  preco_venda numeric(18,4),
  estoque     numeric(18,4) not null default 0,
  sync_xid    xid8 not null default pg_current_xact_id()
);
create index produto_grade_produto on produto_grade (produto_id);
create unique index produto_grade_ean_key on produto_grade (ean) where ean is not null;

create table forma_pagamento (
  id            bigserial primary key,
  nome          text not null,
  tipo          text not null,
  tpag          text not null default '99',
  atalho        varchar(1),
  parcelas_max  integer not null default 1,
  permite_troco boolean not null default false,
  ativo         boolean not null default true,
  sync_xid      xid8 not null default pg_current_xact_id()
);

create table promocao (
  id                bigserial primary key,
  nome              text not null,
  tipo              text not null default 'oferta',
  produto_id        bigint not null references produto deferrable initially immediate,
  preco_promocional numeric(18,4),
  leve              integer,
  pague             integer,
  inicio            date not null default current_date,
  fim               date not null,
  ativo             boolean not null default true,
  sync_xid          xid8 not null default pg_current_xact_id()
);
create index promocao_produto on promocao (produto_id);

create table lote (
  id         bigserial primary key,
  produto_id bigint not null references produto deferrable initially immediate,
  lote       text not null,
  fabricacao date,
  validade   date not null,
  quantidade numeric(18,4) not null default 0,
  sync_xid   xid8 not null default pg_current_xact_id()
);
create index lote_validade on lote (validade);

create table servico (
  id                bigserial primary key,
  descricao         text not null,
  codigo_lc116      text not null,
  codigo_tributacao text,
  aliquota_iss      numeric(9,4) not null default 2,
  preco             numeric(18,4) not null default 0,
  ativo             boolean not null default true
);

-- One row per product with the price in force today: the lowest running offer,
-- else the product's own price.
create view produto_preco_vigente as
select p.id as produto_id,
       coalesce(o.preco_promocional, p.preco_venda) as preco,
       o.preco_promocional is not null as em_oferta
  from produto p
  left join lateral (
         select pr.preco_promocional
           from promocao pr
          where pr.produto_id = p.id
            and pr.ativo
            and pr.tipo = 'oferta'
            and pr.preco_promocional is not null
            and current_date between pr.inicio and pr.fim
          order by pr.preco_promocional, pr.id
          limit 1) o on true;

create trigger pessoa_sync_xid before insert or update on pessoa
  for each row execute function sync_xid_atualiza();
create trigger pessoa_sync_exclusao after delete on pessoa
  for each row execute function sync_exclusao_registra('id');
create trigger categoria_sync_xid before insert or update on categoria
  for each row execute function sync_xid_atualiza();
create trigger categoria_sync_exclusao after delete on categoria
  for each row execute function sync_exclusao_registra('id');
create trigger marca_sync_xid before insert or update on marca
  for each row execute function sync_xid_atualiza();
create trigger marca_sync_exclusao after delete on marca
  for each row execute function sync_exclusao_registra('id');
create trigger produto_sync_xid before insert or update on produto
  for each row execute function sync_xid_atualiza();
create trigger produto_sync_exclusao after delete on produto
  for each row execute function sync_exclusao_registra('id');
create trigger produto_grade_sync_xid before insert or update on produto_grade
  for each row execute function sync_xid_atualiza();
create trigger produto_grade_sync_exclusao after delete on produto_grade
  for each row execute function sync_exclusao_registra('id');
create trigger forma_pagamento_sync_xid before insert or update on forma_pagamento
  for each row execute function sync_xid_atualiza();
create trigger forma_pagamento_sync_exclusao after delete on forma_pagamento
  for each row execute function sync_exclusao_registra('id');
create trigger promocao_sync_xid before insert or update on promocao
  for each row execute function sync_xid_atualiza();
create trigger promocao_sync_exclusao after delete on promocao
  for each row execute function sync_exclusao_registra('id');
create trigger lote_sync_xid before insert or update on lote
  for each row execute function sync_xid_atualiza();
create trigger lote_sync_exclusao after delete on lote
  for each row execute function sync_exclusao_registra('id');
