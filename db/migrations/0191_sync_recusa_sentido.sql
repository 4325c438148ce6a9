-- A till also leaves out a row of the store server that its own database
-- refuses (a value that is not a number, written before the server refused
-- them): the pull goes on without it, tries it again with every pull and
-- reports it like the rows the server refuses from the till. "up": a row of
-- the till the server refused; "down": a row of the server the till refused.
alter table public.sync_parado
  add column sentido text not null default 'up' constraint sync_parado_sentido check (sentido in ('up', 'down')),
  drop constraint sync_parado_pkey,
  add primary key (sentido, tabela, chave);

alter table public.sync_recusa
  add column sentido text not null default 'up' constraint sync_recusa_sentido check (sentido in ('up', 'down')),
  drop constraint sync_recusa_pkey,
  add primary key (pdv, sentido, tabela, chave);
