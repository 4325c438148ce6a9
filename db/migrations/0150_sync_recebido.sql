-- How far the store server has received each till's rows: the till's own "up"
-- cursor, written in the transaction of each push. A server brought back from
-- a backup holds the point of that backup (or no point at all), below the
-- till's cursor, and the till sends again from there. The row-level rules on
-- sync_pdv let a till's role write its own row only.
alter table public.sync_pdv
  add column recebido xid8,
  -- The last time a till found the server behind and sent again, and how many
  -- finished sales it sent again then (the back office shows it).
  add column restaurado_em timestamptz,
  add column reenviadas integer not null default 0;
