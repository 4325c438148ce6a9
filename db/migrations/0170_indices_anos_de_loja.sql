-- A store after years of selling: what the daily screens show is reached
-- through an index, never by reading all of history.

-- Open titles by due date: the dashboard's coming week and its list of
-- overdue ones.
create index titulo_aberto_vencimento on titulo (vencimento) where status = 'aberto';

-- The sales-order list, newest first: every order but the quotes, or the
-- orders of one status.
create index pedido_venda_lista on pedido_venda (numero) where status <> 'orcamento';
create index pedido_venda_status_numero on pedido_venda (status, numero);

-- The product picker in its order (pt-BR): the first rows of a short or
-- empty search without sorting every product.
create index produto_descricao_ptbr on produto (descricao collate "pt-BR-x-icu", id);
