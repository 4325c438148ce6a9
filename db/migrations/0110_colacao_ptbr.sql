-- Lists sort by the pt-BR collation the queries name, whatever locale the
-- cluster was created with. initdb imports it from ICU; a server without it
-- gets one of the same name (from the system's pt_BR locale when there is no
-- ICU, so the queries still run).
do $$
begin
  if not exists (select 1 from pg_collation where collname = 'pt-BR-x-icu') then
    begin
      create collation "pt-BR-x-icu" (provider = icu, locale = 'pt-BR');
    exception when others then
      begin
        create collation "pt-BR-x-icu" (provider = libc, locale = 'pt_BR.UTF-8');
      exception when others then
        create collation "pt-BR-x-icu" from "C";
      end;
    end;
  end if;
end
$$;
