-- The sales order whose returned pieces a voucher pays for: cancelling the
-- order settles the voucher instead of crediting the same pieces twice. No
-- foreign key: the tills keep the vouchers but not the orders.
alter table vale_troca add column pedido_venda_id bigint;
create index vale_troca_pedido_venda on vale_troca (pedido_venda_id) where pedido_venda_id is not null;
