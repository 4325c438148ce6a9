-- What the point of sale checks before a closing also holds for any other
-- program writing these tables. Rows written before are left as they are
-- (not valid): only new and changed rows are checked.

alter table venda_pagamento
  add constraint venda_pagamento_valor_positivo check (valor > 0) not valid,
  add constraint venda_pagamento_parcelas_validas check (parcelas >= 1) not valid;

alter table vale_uso
  add constraint vale_uso_valor_positivo check (valor > 0) not valid;

-- A voucher's balance only goes down, from its value to zero.
alter table vale_troca
  add constraint vale_troca_saldo_valido check (saldo >= 0 and saldo <= valor) not valid;

alter table titulo
  add constraint titulo_valores_validos check (valor >= 0 and valor_pago >= 0) not valid;

alter table pessoa
  add constraint pessoa_limite_credito_valido check (limite_credito >= 0) not valid;

alter table forma_pagamento
  add constraint forma_pagamento_parcelas_max_valida check (parcelas_max >= 0) not valid;

alter table venda
  add constraint venda_troco_valido check (troco >= 0) not valid;

alter table caixa
  add constraint caixa_valor_abertura_valido check (valor_abertura >= 0) not valid;

alter table caixa_mov
  add constraint caixa_mov_valor_positivo check (valor > 0) not valid,
  add constraint caixa_mov_tipo_valido check (tipo in ('sangria', 'suprimento')) not valid;

-- One open register per point of sale. Where an older database holds more,
-- the oldest stays open (the one the point of sale has been loading) and the
-- others are closed, without counted amounts.
update caixa c
   set status = 'fechado', fechado_em = coalesce(c.fechado_em, now())
 where c.status = 'aberto'
   and exists (select 1 from caixa o where o.pdv = c.pdv and o.status = 'aberto' and o.id < c.id);
create unique index caixa_um_aberto_por_pdv on caixa (pdv) where status = 'aberto';
