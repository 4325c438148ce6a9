-- Quotes, sales orders and purchase orders. Quotes and sales orders share one
-- table and so one numbering.

create table pedido_venda (
  id                  bigserial primary key,
  numero              serial,
  cliente_id          bigint references pessoa deferrable initially immediate,
  vendedor_id         bigint references usuario deferrable initially immediate,
  data                date not null default current_date,
  validade            date,
  status              text not null default 'aberto',
  subtotal            numeric(18,4) not null default 0,
  desconto            numeric(18,4) not null default 0,
  frete               numeric(18,4) not null default 0,
  total               numeric(18,4) not null default 0,
  forma_pagamento_id  bigint references forma_pagamento deferrable initially immediate,
  parcelas            integer not null default 1,
  observacao          text,
  documento_fiscal_id bigint references documento_fiscal deferrable initially deferred,
  sync_xid            xid8 not null default pg_current_xact_id()
);
create index pedido_venda_status_data on pedido_venda (status, data);
create index pedido_venda_cliente on pedido_venda (cliente_id);
create index pedido_venda_sync_xid on pedido_venda (sync_xid);

create table pedido_venda_item (
  id         bigserial primary key,
  pedido_id  bigint not null references pedido_venda on delete cascade deferrable initially immediate,
  produto_id bigint not null references produto deferrable initially immediate,
  grade_id   bigint references produto_grade deferrable initially immediate,
  descricao  text not null,
  quantidade numeric(18,4) not null,
  preco_unit numeric(18,4) not null,
  desconto   numeric(18,4) not null default 0,
  total      numeric(18,4) not null
);
create index pedido_venda_item_pedido on pedido_venda_item (pedido_id);
create index pedido_venda_item_produto on pedido_venda_item (produto_id);

create table pedido_compra (
  id            bigserial primary key,
  numero        serial,
  fornecedor_id bigint not null references pessoa deferrable initially immediate,
  data          date not null default current_date,
  previsao      date,
  status        text not null default 'aberto',
  subtotal      numeric(18,4) not null default 0,
  desconto      numeric(18,4) not null default 0,
  frete         numeric(18,4) not null default 0,
  total         numeric(18,4) not null default 0,
  parcelas      integer not null default 1,
  observacao    text,
  chave_nfe     text,
  recebido_em   timestamptz,
  sync_xid      xid8 not null default pg_current_xact_id()
);
create index pedido_compra_status_data on pedido_compra (status, data);
create index pedido_compra_chave_nfe on pedido_compra (chave_nfe);
create index pedido_compra_sync_xid on pedido_compra (sync_xid);

create table pedido_compra_item (
  id         bigserial primary key,
  pedido_id  bigint not null references pedido_compra on delete cascade deferrable initially immediate,
  produto_id bigint not null references produto deferrable initially immediate,
  grade_id   bigint references produto_grade deferrable initially immediate,
  descricao  text not null,
  quantidade numeric(18,4) not null,
  custo_unit numeric(18,4) not null,
  total      numeric(18,4) not null
);
create index pedido_compra_item_pedido on pedido_compra_item (pedido_id);
create index pedido_compra_item_produto on pedido_compra_item (produto_id);

-- Both headers are exported; their items are always rewritten together with
-- the header, whose stamp then moves.
create trigger pedido_venda_sync_xid before insert or update on pedido_venda
  for each row execute function sync_xid_atualiza();
create trigger pedido_compra_sync_xid before insert or update on pedido_compra
  for each row execute function sync_xid_atualiza();
