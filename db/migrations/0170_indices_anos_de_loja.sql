-- A store after years of selling: what the daily screens show is reached
-- through an index, never by reading all of history.

-- Open titles by due date: the dashboard's coming week and overdue list, the
-- open receivables a till pulls and its customers' credit.
create index titulo_aberto_vencimento on titulo (vencimento) where status = 'aberto';

-- The sales-order list, newest first: every order but the quotes, or the
-- orders of one status.
create index pedido_venda_lista on pedido_venda (numero) where status <> 'orcamento';
create index pedido_venda_status_numero on pedido_venda (status, numero);
