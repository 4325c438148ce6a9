-- Niche modules: consignments and service orders.

create table condicional (
  id              bigserial primary key,
  numero          serial,
  cliente_id      bigint not null references pessoa deferrable initially immediate,
  vendedor_id     bigint references usuario deferrable initially immediate,
  saida           date not null default current_date,
  prazo           date not null,
  status          text not null default 'aberta',
  observacao      text,
  pedido_venda_id bigint references pedido_venda deferrable initially immediate
);
create index condicional_status_prazo on condicional (status, prazo);

create table condicional_item (
  id             bigserial primary key,
  condicional_id bigint not null references condicional on delete cascade deferrable initially immediate,
  produto_id     bigint not null references produto deferrable initially immediate,
  grade_id       bigint references produto_grade deferrable initially immediate,
  descricao      text not null,
  quantidade     numeric(18,4) not null,
  preco_unit     numeric(18,4) not null,
  devolvido      numeric(18,4) not null default 0
);
create index condicional_item_condicional on condicional_item (condicional_id);

create table ordem_servico (
  id                  bigserial primary key,
  numero              serial,
  cliente_id          bigint not null references pessoa deferrable initially immediate,
  tecnico_id          bigint references usuario deferrable initially immediate,
  abertura            timestamptz not null default now(),
  previsao            date,
  equipamento         text,
  defeito             text,
  laudo               text,
  valor_servicos      numeric(18,4) not null default 0,
  valor_pecas         numeric(18,4) not null default 0,
  desconto            numeric(18,4) not null default 0,
  total               numeric(18,4) not null default 0,
  status              text not null default 'aberta',
  documento_fiscal_id bigint references documento_fiscal deferrable initially deferred
);
create index ordem_servico_status on ordem_servico (status);

create table ordem_servico_item (
  id         bigserial primary key,
  ordem_id   bigint not null references ordem_servico on delete cascade deferrable initially immediate,
  servico_id bigint references servico deferrable initially immediate,
  produto_id bigint references produto deferrable initially immediate,
  descricao  text not null,
  quantidade numeric(18,4) not null,
  preco_unit numeric(18,4) not null,
  total      numeric(18,4) not null
);
create index ordem_servico_item_ordem on ordem_servico_item (ordem_id);
