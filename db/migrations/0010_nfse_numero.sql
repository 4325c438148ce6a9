-- The NFS-e number the municipality gave, kept apart from the message shown to
-- users: cancellation and the document list read it from here.
alter table documento_fiscal add column numero_nfse text;
