-- A supplier's NF-e becomes one purchase order: two stations importing the
-- same note at once cannot both store it. A cancelled order frees its key.
create unique index pedido_compra_chave_nfe_unica on pedido_compra (chave_nfe)
  where chave_nfe is not null and chave_nfe <> '' and status <> 'cancelado';
