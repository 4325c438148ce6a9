-- A resumed sale is priced again from the price each line was rung up at,
-- not from the wholesale price it may carry now, and keeps the discount the
-- operator gave on the whole sale apart from the line discounts.
alter table venda_item add column preco_tabela numeric(18,4);
alter table venda add column desconto_venda numeric(18,4) not null default 0;
