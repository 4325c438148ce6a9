-- Demonstration store: a small shop with every module on, its registrations,
-- stock, 60 days of point-of-sale sales, orders, consignments, service orders
-- and receivables/payables. Dates are relative to the day it is loaded.
-- Meant for an empty database (no product yet), right after the migrations.

-- Company -------------------------------------------------------------------

update empresa set
  razao_social  = 'Loja Demonstração Ltda',
  nome_fantasia = 'Lojaflux Demo',
  cnpj          = '11222333000181',
  ie            = '110042490114',
  crt           = 1,
  fone          = '1133334444',
  email         = 'contato@lojaflux-demo.com.br',
  nicho         = 'geral',
  cep           = '01310100',
  logradouro    = 'Avenida Paulista',
  numero        = '1000',
  bairro        = 'Bela Vista',
  cidade        = 'São Paulo',
  uf            = 'SP',
  cod_municipio = 3550308,
  modulos       = '{grade,condicional,troca,balanca,promocao,lote,servicos,crediario}',
  fiscal_modo   = 'simulacao',
  fiscal_ambiente = 2,
  nfse_provedor = 'nacional',
  aliquota_iss  = 2
where id = (select min(id) from empresa);

insert into empresa (razao_social, nome_fantasia, cnpj, uf, cidade, cod_municipio, modulos)
select 'Loja Demonstração Ltda', 'Lojaflux Demo', '11222333000181', 'SP', 'São Paulo', 3550308,
       '{grade,condicional,troca,balanca,promocao,lote,servicos,crediario}'
where not exists (select 1 from empresa);

insert into parametro (chave, valor) values ('balanca_formato', 'preco')
on conflict (chave) do update set valor = excluded.valor;

-- Users: passwords of the demonstration only ("admin123" and "caixa123");
-- the seller has no password and cannot log in.
insert into usuario (nome, login, perfil, senha_hash, comissao_pct) values
  ('Administrador', 'admin', 'admin',
   'pbkdf2-sha256$60000$aab2be5b6279b2e27c10b4d5e312bae5$87d8ef58afcfdfed7284341315dd465693e710d5bfcff5b63fa8ecff10016138', 0),
  ('Carla Caixa', 'caixa', 'caixa',
   'pbkdf2-sha256$60000$8716c0c55024660e99ad5974e5c69609$6005740e08fecec8074f2e11ffc20be69d599ac021bd1fbe4517e962d4deabf6', 0),
  ('Ana Vendedora', 'ana', 'vendedor', null, 3);

-- Registrations -------------------------------------------------------------

insert into categoria (nome, cor) values
  ('Mercearia', '#f59e0b'),
  ('Laticínios', '#3b82f6'),
  ('Bebidas', '#06b6d4'),
  ('Limpeza e higiene', '#8b5cf6'),
  ('Hortifrúti', '#22c55e'),
  ('Padaria e frios', '#eab308'),
  ('Açougue', '#ef4444'),
  ('Roupas', '#ec4899'),
  ('Calçados', '#64748b');

insert into marca (nome) values
  ('Bom Grão'), ('Vale Verde'), ('Fazenda Feliz'), ('Brilho'), ('Urbana Jeans'), ('Passo Leve');

insert into pessoa (tipo, cpf_cnpj, nome, fantasia, email, fone, celular, cep, logradouro, numero, bairro,
                    cidade, uf, cod_municipio, cliente, fornecedor, funcionario, limite_credito, nascimento) values
  ('F', null, 'Consumidor final', null, null, null, null, null, null, null, null,
   'São Paulo', 'SP', 3550308, true, false, false, 0, null),
  ('F', '52998224725', 'Maria Aparecida Souza', null, 'maria.souza@example.com', '1132221100', '11987650001',
   '01001000', 'Praça da Sé', '10', 'Sé', 'São Paulo', 'SP', 3550308, true, false, false, 1500, '1985-04-12'),
  ('F', '11144477735', 'João Pedro Oliveira', null, 'joao.oliveira@example.com', null, '11987650002',
   '04094050', 'Avenida Pedro Álvares Cabral', '200', 'Vila Mariana', 'São Paulo', 'SP', 3550308, true, false, false, 800, '1990-09-30'),
  ('F', '39053344705', 'Fernanda Lima Castro', null, 'fernanda.castro@example.com', null, '11987650003',
   '05407002', 'Rua Cardeal Arcoverde', '1500', 'Pinheiros', 'São Paulo', 'SP', 3550308, true, false, false, 500, '1978-01-22'),
  ('F', '12345678909', 'Ricardo Alves Pereira', null, null, '1140028922', null,
   '02011000', 'Rua Voluntários da Pátria', '55', 'Santana', 'São Paulo', 'SP', 3550308, true, false, false, 0, null),
  ('F', '46411753067', 'Juliana Martins Rocha', null, 'juliana.rocha@example.com', null, '11987650005',
   '03310000', 'Rua Tuiuti', '800', 'Tatuapé', 'São Paulo', 'SP', 3550308, true, false, false, 1000, '1995-07-03'),
  ('J', '45321987000184', 'Distribuidora Alimentos Paulista Ltda', 'Distribuidora Paulista', 'vendas@distpaulista.example.com',
   '1145556666', null, '07042000', 'Rua Harry Simonsen', '300', 'Centro', 'Guarulhos', 'SP', 3518800, false, true, false, 0, null),
  ('J', '33444555000181', 'Laticínios Vale Verde S.A.', 'Vale Verde', 'comercial@valeverde.example.com',
   '3532221234', null, '37550000', 'Rodovia MG 290', 'km 5', 'Zona Rural', 'Pouso Alegre', 'MG', 3152501, false, true, false, 0, null),
  ('J', '61928374000166', 'Confecções Urbana Moda Ltda', 'Urbana Moda', 'pedidos@urbanamoda.example.com',
   '1133445566', null, '01152000', 'Rua Três Rios', '120', 'Bom Retiro', 'São Paulo', 'SP', 3550308, true, true, false, 3000, null),
  ('F', '75830219441', 'Paulo Henrique Santos', null, 'paulo.santos@example.com', null, '11987650010',
   '08010000', 'Rua Pirapora', '45', 'São Miguel Paulista', 'São Paulo', 'SP', 3550308, false, false, true, 0, '1988-11-15');

-- The usual payment forms, as a new store's first administrator gets them.
do $$ begin perform public.forma_pagamento_usuais(); end $$;

-- Products: codigo, EAN, description, unit, category, brand, supplier (CNPJ),
-- cost, price, minimum, by weight, scale item, shelf life, NCM. The margin is
-- the one price and cost give, so a new cost keeps the price's margin.
insert into produto (codigo, ean, descricao, unidade, categoria_id, marca_id, fornecedor_id, preco_custo, margem,
                     preco_venda, estoque_minimo, pesavel, codigo_balanca, validade_dias, ncm, qtd_atacado, preco_atacado)
select v.codigo, v.ean, v.descricao, v.unidade,
       (select id from categoria where nome = v.categoria),
       (select id from marca where nome = v.marca),
       (select id from pessoa where cpf_cnpj = v.fornecedor),
       v.custo, round((v.preco - v.custo) * 100 / v.custo, 2), v.preco, v.minimo, v.pesavel, v.plu, v.validade, v.ncm, v.qtd_atacado, v.preco_atacado
from (values
  ('1001', '7891000100011', 'Arroz branco tipo 1 5kg', 'UN', 'Mercearia', 'Bom Grão', '45321987000184', 16.50, 22.90, 10, false, null::integer, null::integer, '10063021', 5, 21.50),
  ('1002', '7891000100028', 'Feijão carioca 1kg', 'UN', 'Mercearia', 'Bom Grão', '45321987000184', 5.90, 8.49, 12, false, null, null, '07133319', 10, 7.99),
  ('1003', '7891000100035', 'Açúcar refinado 1kg', 'UN', 'Mercearia', 'Bom Grão', '45321987000184', 3.40, 4.99, 12, false, null, null, '17019900', null, null),
  ('1004', '7891000100042', 'Café torrado e moído 500g', 'UN', 'Mercearia', 'Bom Grão', '45321987000184', 13.20, 18.90, 8, false, null, null, '09012100', null, null),
  ('1005', '7891000100059', 'Óleo de soja 900ml', 'UN', 'Mercearia', null, '45321987000184', 5.30, 7.49, 12, false, null, null, '15079011', null, null),
  ('1006', '7891000100066', 'Macarrão espaguete 500g', 'UN', 'Mercearia', 'Bom Grão', '45321987000184', 2.80, 4.29, 10, false, null, null, '19021900', null, null),
  ('1007', '7891000100073', 'Leite condensado 395g', 'UN', 'Laticínios', 'Vale Verde', '33444555000181', 4.70, 6.99, 6, false, null, null, '04029900', null, null),
  ('1008', '7891000100080', 'Leite em pó integral 400g', 'UN', 'Laticínios', 'Vale Verde', '33444555000181', 14.10, 19.90, 4, false, null, null, '04022110', null, null),
  ('1009', '7891000100097', 'Biscoito recheado chocolate 140g', 'UN', 'Mercearia', null, '45321987000184', 2.10, 3.49, 20, false, null, null, '19053100', null, null),
  ('1010', '7891000100103', 'Leite integral 1L', 'UN', 'Laticínios', 'Vale Verde', '33444555000181', 3.90, 5.49, 24, false, null, null, '04012010', 12, 5.19),
  ('1011', '7891000100110', 'Refrigerante cola 2L', 'UN', 'Bebidas', null, '45321987000184', 6.80, 9.99, 12, false, null, null, '22021000', null, null),
  ('1012', '7891000100127', 'Cerveja pilsen lata 350ml', 'UN', 'Bebidas', null, '45321987000184', 2.90, 4.19, 24, false, null, null, '22030000', 12, 3.89),
  ('1013', '7891000100134', 'Sabão em pó 1kg', 'UN', 'Limpeza e higiene', 'Brilho', '45321987000184', 8.90, 12.90, 6, false, null, null, '34022000', null, null),
  ('1014', '7891000100141', 'Detergente líquido 500ml', 'UN', 'Limpeza e higiene', 'Brilho', '45321987000184', 1.60, 2.79, 12, false, null, null, '34022000', null, null),
  ('1015', '7891000100158', 'Água mineral sem gás 500ml', 'UN', 'Bebidas', null, '45321987000184', 1.10, 2.50, 24, false, null, null, '22011000', null, null),
  ('1016', '7891000100165', 'Iogurte natural 170g', 'UN', 'Laticínios', 'Vale Verde', '33444555000181', 1.80, 2.99, 12, false, null, null, '04031000', null, null),
  ('1017', '7891000100172', 'Papel higiênico folha dupla 12 rolos', 'UN', 'Limpeza e higiene', 'Brilho', '45321987000184', 15.50, 21.90, 6, false, null, null, '48181000', null, null),
  ('2001', null, 'Banana prata', 'KG', 'Hortifrúti', null, null, 3.20, 5.99, 5, true, 1, 5, '08039000', null, null),
  ('2002', null, 'Tomate italiano', 'KG', 'Hortifrúti', null, null, 4.10, 7.49, 5, true, 2, 7, '07020000', null, null),
  ('2003', null, 'Pão francês', 'KG', 'Padaria e frios', null, null, 7.50, 16.90, 3, true, 3, 1, '19059090', null, null),
  ('2004', null, 'Queijo prato fatiado', 'KG', 'Padaria e frios', 'Vale Verde', '33444555000181', 32.00, 54.90, 2, true, 4, 20, '04069090', null, null),
  ('2005', null, 'Presunto cozido fatiado', 'KG', 'Padaria e frios', null, null, 22.00, 39.90, 2, true, 5, 15, '16024900', null, null),
  ('2006', null, 'Alcatra bovina', 'KG', 'Açougue', null, null, 38.00, 59.90, 5, true, 6, 4, '02013000', null, null),
  ('2010', null, 'Picanha bovina', 'KG', 'Açougue', null, null, 62.00, 89.90, 3, true, 10, 4, '02013000', null, null)
) as v(codigo, ean, descricao, unidade, categoria, marca, fornecedor, custo, preco, minimo, pesavel, plu, validade, ncm,
       qtd_atacado, preco_atacado)
order by v.codigo;

-- Products with size x colour variants.
insert into produto (codigo, descricao, unidade, categoria_id, marca_id, fornecedor_id, preco_custo, margem,
                     preco_venda, estoque_minimo, tem_grade, colecao, genero, ncm)
select v.codigo, v.descricao, 'UN', (select id from categoria where nome = v.categoria),
       (select id from marca where nome = v.marca), (select id from pessoa where cpf_cnpj = '61928374000166'),
       v.custo, round((v.preco - v.custo) * 100 / v.custo, 2), v.preco, 2, true, v.colecao, v.genero, v.ncm
from (values
  ('3001', 'Camiseta básica algodão', 'Roupas', 'Urbana Jeans', 22.00, 49.90, 'Verão', 'Unissex', '61091000'),
  ('3002', 'Calça jeans slim', 'Roupas', 'Urbana Jeans', 70.00, 139.90, 'Inverno', 'Masculino', '62034200'),
  ('3003', 'Tênis casual couro', 'Calçados', 'Passo Leve', 95.00, 199.90, 'Verão', 'Feminino', '64041900')
) as v(codigo, descricao, categoria, marca, custo, preco, colecao, genero, ncm)
order by v.codigo;

insert into produto_grade (produto_id, tamanho, cor, ean, preco_venda)
select (select id from produto where codigo = v.codigo), v.tamanho, v.cor, v.ean, v.preco
from (values
  ('3001', 'P', 'Preto', '7892000300012', null::numeric),
  ('3001', 'M', 'Preto', '7892000300029', null),
  ('3001', 'G', 'Preto', '7892000300036', null),
  ('3001', 'P', 'Branco', '7892000300043', null),
  ('3001', 'M', 'Branco', '7892000300050', null),
  ('3001', 'G', 'Branco', '7892000300067', 54.90),
  ('3002', '38', 'Azul', '7892000300074', null),
  ('3002', '40', 'Azul', '7892000300081', null),
  ('3002', '42', 'Azul', '7892000300098', null),
  ('3003', '36', 'Branco', '7892000300104', null),
  ('3003', '37', 'Branco', '7892000300111', null),
  ('3003', '38', 'Branco', '7892000300128', null)
) as v(codigo, tamanho, cor, ean, preco)
order by v.codigo, v.ean;

insert into servico (descricao, codigo_lc116, codigo_tributacao, aliquota_iss, preco) values
  ('Ajuste e conserto de roupas', '14.09', '140901', 2, 35.00),
  ('Manutenção de equipamentos', '14.01', '140101', 5, 120.00),
  ('Suporte técnico em informática', '1.07', '010701', 2, 90.00);

insert into promocao (nome, tipo, produto_id, preco_promocional, leve, pague, inicio, fim) values
  ('Semana do café', 'oferta', (select id from produto where codigo = '1004'), 16.90, null, null,
   current_date - 3, current_date + 11),
  ('Leve 3 pague 2 iogurte', 'leve_pague', (select id from produto where codigo = '1016'), null, 3, 2,
   current_date - 10, current_date + 20),
  ('Oferta de picanha', 'oferta', (select id from produto where codigo = '2010'), 79.90, null, null,
   current_date - 40, current_date - 30);

insert into lote (produto_id, lote, fabricacao, validade, quantidade) values
  ((select id from produto where codigo = '1010'), 'VV2411A', current_date - 60, current_date + 10, 48),
  ((select id from produto where codigo = '1016'), 'VV2412C', current_date - 20, current_date + 4, 24),
  ((select id from produto where codigo = '2004'), 'VV2410Q', current_date - 30, current_date + 25, 6),
  ((select id from produto where codigo = '1008'), 'VV2408P', current_date - 120, current_date + 180, 12);

insert into regra_fiscal (descricao, ncm, vigencia_inicio, cfop, csosn, cst_icms, cst_pis, cst_cofins,
                          cclass_trib, aliq_cbs, aliq_ibs_uf, aliq_ibs_mun) values
  ('Regra geral (Simples Nacional)', '', current_date - 400, '5102', '102', '00', '49', '49', '000001', 0.9, 0.1, 0),
  ('Leite (cesta básica)', '04012010', current_date - 400, '5102', '102', '00', '49', '49', '200003', 0.9, 0.1, 0);

-- Stock: opening balances 61 days ago --------------------------------------

insert into estoque_mov (produto_id, tipo, origem, quantidade, custo_unit, observacao, usuario_id, criado_em)
select p.id, 'E', 'inventario',
       case when p.pesavel then 40 else 120 end,
       p.preco_custo, 'Contagem de inventário', (select id from usuario where login = 'admin'),
       current_date - 61 + time '08:00'
from produto p
where not p.tem_grade
order by p.id;

insert into estoque_mov (produto_id, grade_id, tipo, origem, quantidade, custo_unit, observacao, usuario_id, criado_em)
select g.produto_id, g.id, 'E', 'inventario', 12, p.preco_custo, 'Contagem de inventário',
       (select id from usuario where login = 'admin'), current_date - 61 + time '08:00'
from produto_grade g join produto p on p.id = g.produto_id
order by g.id;

-- Sixty days of point-of-sale sales ----------------------------------------

do $$
declare
  v_caixa_user  bigint := (select id from usuario where login = 'caixa');
  v_admin       bigint := (select id from usuario where login = 'admin');
  v_formas      bigint[] := array(select id from forma_pagamento where tipo in ('dinheiro', 'debito', 'credito', 'pix')
                                   order by id);
  v_crediario   bigint := (select id from forma_pagamento where tipo = 'crediario');
  v_clientes    bigint[] := array(select id from pessoa where cliente and cpf_cnpj is not null order by id);
  v_produtos    bigint[] := array(select id from produto where not tem_grade and not pesavel order by codigo);
  v_pesaveis    bigint[] := array(select id from produto where pesavel order by codigo);
  v_grades      bigint[] := array(select id from produto_grade order by id);
  v_caixa       bigint;
  v_venda       bigint;
  v_numero      integer;
  v_quando      timestamptz;
  v_abertura    timestamptz;
  v_itens       integer;
  v_seq         integer;
  v_prod        bigint;
  v_grade       bigint;
  v_qtd         numeric;
  v_preco       numeric;
  v_total       numeric;
  v_sub         numeric;
  v_pago        numeric;
  v_forma       bigint;
  v_cliente     bigint;
  v_vendas      integer;
  n             integer := 0;
begin
  for d in reverse 59 .. 0 loop
    if d = 0 then
      -- today's register opens at most four hours ago and never before midnight,
      -- so that today's sales fall on today's date at any hour
      v_abertura := greatest(now() - interval '4 hours', date_trunc('day', now()));
    else
      v_abertura := current_date - d + time '08:00';
    end if;
    insert into caixa (pdv, operador_id, estacao, aberto_em, valor_abertura, status)
    values (1, v_caixa_user, 'CAIXA-01', v_abertura, 150, 'aberto')
    returning id into v_caixa;
    insert into auditoria (data_hora, usuario_id, estacao, acao, detalhe, valor, caixa_id)
    values (v_abertura, v_caixa_user, 'CAIXA-01', 'caixa_abertura', 'PDV 1', 150, v_caixa);

    v_vendas := 4 + (d * 7) % 6;
    if d = 0 then
      v_vendas := 5;
    end if;
    for k in 1 .. v_vendas loop
      n := n + 1;
      if d = 0 then
        v_quando := v_abertura + (now() - v_abertura) * k / (v_vendas + 2);
      else
        v_quando := v_abertura + interval '1 hour' + k * interval '67 minutes';
      end if;
      v_cliente := case when n % 3 = 0 then v_clientes[1 + n % cardinality(v_clientes)] end;
      insert into venda (caixa_id, pdv, operador_id, cliente_id, cpf_nota, status, criado_em)
      values (v_caixa, 1, v_caixa_user, v_cliente,
              (select cpf_cnpj from pessoa where id = v_cliente), 'aberta', v_quando)
      returning id, numero into v_venda, v_numero;

      v_sub := 0;
      v_itens := 1 + (n * 5) % 4;
      for s in 1 .. v_itens loop
        v_grade := null;
        if (n + s) % 9 = 0 then
          v_prod := v_pesaveis[1 + (n + s) % cardinality(v_pesaveis)];
          v_qtd := 0.250 + ((n * 37 + s * 11) % 900) / 1000.0;
        elsif (n + s) % 11 = 0 then
          v_grade := v_grades[1 + (n + s) % cardinality(v_grades)];
          v_prod := (select produto_id from produto_grade where id = v_grade);
          v_qtd := 1;
        else
          v_prod := v_produtos[1 + (n * 3 + s * 7) % cardinality(v_produtos)];
          v_qtd := 1 + (n + s) % 3;
        end if;
        select coalesce(g.preco_venda, p.preco_venda) into v_preco
          from produto p left join produto_grade g on g.id = v_grade
         where p.id = v_prod;
        v_total := round(v_qtd * v_preco, 2);
        v_sub := v_sub + v_total;
        insert into venda_item (venda_id, seq, produto_id, grade_id, ean, descricao, unidade, quantidade,
                                preco_unit, desconto, total)
        select v_venda, s, p.id, v_grade, coalesce(g.ean, p.ean),
               p.descricao || coalesce(' ' || g.tamanho || ' ' || g.cor, ''), p.unidade, v_qtd, v_preco, 0, v_total
          from produto p left join produto_grade g on g.id = v_grade
         where p.id = v_prod;
        insert into estoque_mov (produto_id, grade_id, tipo, origem, origem_id, quantidade, usuario_id, criado_em)
        values (v_prod, v_grade, 'S', 'pdv', v_venda, v_qtd, v_caixa_user, v_quando);
      end loop;

      if n % 17 = 0 and v_cliente is not null then
        -- Store credit in two instalments.
        insert into venda_pagamento (venda_id, forma_pagamento_id, valor, parcelas)
        values (v_venda, v_crediario, v_sub, 2);
        insert into titulo (tipo, pessoa_id, origem, origem_id, descricao, parcela, vencimento, valor,
                            valor_pago, pago_em, forma_pagamento_id, status)
        select 'R', v_cliente, 'venda', v_venda, 'Venda PDV ' || v_numero, j || '/2',
               (v_quando::date) + 30 * j,
               case when j = 1 then round(v_sub / 2, 2) else v_sub - round(v_sub / 2, 2) end,
               case when (v_quando::date) + 30 * j < current_date
                    then case when j = 1 then round(v_sub / 2, 2) else v_sub - round(v_sub / 2, 2) end
                    else 0 end,
               case when (v_quando::date) + 30 * j < current_date then (v_quando::date) + 30 * j end,
               v_crediario,
               case when (v_quando::date) + 30 * j < current_date then 'pago' else 'aberto' end
          from generate_series(1, 2) j;
        v_pago := v_sub;
      else
        v_forma := v_formas[1 + n % cardinality(v_formas)];
        v_pago := v_sub;
        if (select tipo from forma_pagamento where id = v_forma) = 'dinheiro' then
          v_pago := ceil(v_sub / 10) * 10;
        end if;
        insert into venda_pagamento (venda_id, forma_pagamento_id, valor, parcelas)
        values (v_venda, v_forma, v_pago, 1);
      end if;

      update venda
         set status = case when n % 29 = 0 then 'cancelada' else 'finalizada' end,
             subtotal = v_sub, desconto = 0, total = v_sub, troco = v_pago - v_sub,
             finalizada_em = v_quando + interval '3 minutes'
       where id = v_venda;
      if n % 29 = 0 then
        -- A cancelled sale gives its stock back and leaves no payment behind.
        delete from venda_pagamento where venda_id = v_venda;
        delete from titulo where origem = 'venda' and origem_id = v_venda;
        insert into estoque_mov (produto_id, grade_id, tipo, origem, origem_id, quantidade, usuario_id, criado_em)
        select produto_id, grade_id, 'E', 'pdv', v_venda, quantidade, v_caixa_user, v_quando + interval '4 minutes'
          from venda_item where venda_id = v_venda;
        insert into auditoria (data_hora, usuario_id, supervisor_id, estacao, acao, detalhe, valor, venda_id, caixa_id)
        values (v_quando + interval '4 minutes', v_caixa_user, v_admin, 'CAIXA-01', 'venda_cancelada',
                'Venda ' || v_numero, v_sub, v_venda, v_caixa);
      end if;
    end loop;

    if d % 6 = 2 then
      insert into caixa_mov (caixa_id, tipo, valor, motivo, criado_em)
      values (v_caixa, 'sangria', 100, 'Depósito no banco', v_abertura + interval '6 hours');
      insert into auditoria (data_hora, usuario_id, supervisor_id, estacao, acao, detalhe, valor, caixa_id)
      values (v_abertura + interval '6 hours', v_caixa_user, v_admin, 'CAIXA-01', 'sangria', 'Depósito no banco', 100, v_caixa);
    end if;

    -- Closing: counted as expected, cash short by a few cents now and then.
    insert into caixa_fechamento (caixa_id, forma_pagamento_id, esperado, contado)
    select v_caixa, f.id, e.esperado,
           e.esperado - case when f.tipo = 'dinheiro' and d % 5 = 1 then 0.35 else 0 end
      from forma_pagamento f
      cross join lateral (
        select coalesce((select sum(vp.valor) from venda_pagamento vp join venda v on v.id = vp.venda_id
                          where v.caixa_id = v_caixa and v.status = 'finalizada' and vp.forma_pagamento_id = f.id), 0)
             - case when f.tipo = 'dinheiro'
                    then coalesce((select sum(troco) from venda where caixa_id = v_caixa and status = 'finalizada'), 0)
                         - 150
                         - coalesce((select sum(case when tipo = 'suprimento' then valor else -valor end)
                                       from caixa_mov where caixa_id = v_caixa), 0)
                    else 0 end as esperado) e
     where f.ativo;
    update caixa
       set status = 'fechado',
           fechado_em = case when d = 0 then now() - interval '5 minutes' else v_abertura + interval '12 hours' end,
           valor_informado = (select sum(contado) from caixa_fechamento where caixa_id = v_caixa)
     where id = v_caixa;
    insert into auditoria (data_hora, usuario_id, estacao, acao, detalhe, valor, caixa_id)
    select fechado_em, v_caixa_user, 'CAIXA-01', 'caixa_fechamento',
           'PDV 1, diferença ' || case when d % 5 = 1 then '-R$ 0,35' else 'R$ 0,00' end, valor_informado, v_caixa
      from caixa where id = v_caixa;
  end loop;
end
$$;

-- Purchase orders ------------------------------------------------------------

insert into pedido_compra (fornecedor_id, data, previsao, status, subtotal, total, parcelas, observacao, recebido_em)
values
  ((select id from pessoa where cpf_cnpj = '45321987000184'), current_date - 25, current_date - 20, 'recebido',
   0, 0, 2, 'Reposição de mercearia', current_date - 20 + time '10:00'),
  ((select id from pessoa where cpf_cnpj = '33444555000181'), current_date - 2, current_date + 5, 'aberto',
   0, 0, 1, 'Laticínios da semana', null);

insert into pedido_compra_item (pedido_id, produto_id, descricao, quantidade, custo_unit, total)
select pc.id, p.id, p.descricao, v.qtd, p.preco_custo, v.qtd * p.preco_custo
from (values (1, '1001', 30), (1, '1002', 48), (1, '1004', 24), (1, '1011', 36),
             (2, '1010', 60), (2, '1016', 48), (2, '1007', 24)) as v(pedido, codigo, qtd)
join produto p on p.codigo = v.codigo
join lateral (select id from pedido_compra order by id offset v.pedido - 1 limit 1) pc on true;

update pedido_compra pc
   set subtotal = s.total, total = s.total
  from (select pedido_id, sum(total) as total from pedido_compra_item group by pedido_id) s
 where s.pedido_id = pc.id;

insert into estoque_mov (produto_id, grade_id, tipo, origem, origem_id, quantidade, custo_unit, usuario_id, criado_em)
select i.produto_id, i.grade_id, 'E', 'compra', pc.id, i.quantidade, i.custo_unit,
       (select id from usuario where login = 'admin'), pc.recebido_em
from pedido_compra pc join pedido_compra_item i on i.pedido_id = pc.id
where pc.status = 'recebido'
order by i.id;

insert into titulo (tipo, pessoa_id, origem, origem_id, descricao, parcela, vencimento, valor, valor_pago, pago_em,
                    forma_pagamento_id, status)
select 'P', pc.fornecedor_id, 'pedido_compra', pc.id,
       'Pedido de compra ' || pc.numero, j || '/2',
       current_date - 20 + 15 * j,
       case when j = 1 then round(pc.total / 2, 2) else pc.total - round(pc.total / 2, 2) end,
       case when j = 1 then round(pc.total / 2, 2) else 0 end,
       case when j = 1 then current_date - 5 end,
       case when j = 1 then (select id from forma_pagamento where tipo = 'pix') end,
       case when j = 1 then 'pago' else 'aberto' end
from pedido_compra pc cross join generate_series(1, 2) j
where pc.status = 'recebido';

-- Quotes and sales orders ----------------------------------------------------

insert into pedido_venda (cliente_id, vendedor_id, data, validade, status, forma_pagamento_id, parcelas, observacao)
values
  ((select id from pessoa where cpf_cnpj = '52998224725'), (select id from usuario where login = 'ana'),
   current_date - 1, current_date + 14, 'orcamento', (select id from forma_pagamento where tipo = 'credito'), 3,
   'Orçamento para a festa de aniversário'),
  ((select id from pessoa where cpf_cnpj = '61928374000166'), (select id from usuario where login = 'ana'),
   current_date, current_date + 3, 'aberto', (select id from forma_pagamento where tipo = 'crediario'), 3,
   'Entregar na loja do cliente'),
  ((select id from pessoa where cpf_cnpj = '11144477735'), (select id from usuario where login = 'ana'),
   current_date - 12, null, 'faturado', (select id from forma_pagamento where tipo = 'crediario'), 3, null),
  ((select id from pessoa where cpf_cnpj = '39053344705'), (select id from usuario where login = 'ana'),
   current_date - 8, null, 'cancelado', (select id from forma_pagamento where tipo = 'pix'), 1,
   'Cliente desistiu'),
  (null, (select id from usuario where login = 'ana'),
   current_date - 30, current_date - 15, 'orcamento', (select id from forma_pagamento where tipo = 'dinheiro'), 1, null);

insert into pedido_venda_item (pedido_id, produto_id, grade_id, descricao, quantidade, preco_unit, desconto, total)
select pv.id, p.id, g.id, p.descricao || coalesce(' ' || g.tamanho || ' ' || g.cor, ''), v.qtd,
       coalesce(g.preco_venda, p.preco_venda), v.desconto,
       v.qtd * coalesce(g.preco_venda, p.preco_venda) - v.desconto
from (values (1, '1011', null, null, 12, 0), (1, '1012', null, null, 48, 10), (1, '1009', null, null, 20, 0),
             (2, '3001', 'M', 'Preto', 10, 0), (2, '3001', 'G', 'Branco', 6, 0), (2, '3002', '40', 'Azul', 4, 20),
             (3, '1001', null, null, 2, 0), (3, '1013', null, null, 3, 0), (3, '1017', null, null, 2, 0),
             (4, '1008', null, null, 5, 0),
             (5, '2010', null, null, 3, 0)) as v(pedido, codigo, tamanho, cor, qtd, desconto)
join produto p on p.codigo = v.codigo
left join produto_grade g on g.produto_id = p.id and g.tamanho = v.tamanho and g.cor = v.cor
join lateral (select id from pedido_venda order by id offset v.pedido - 1 limit 1) pv on true;

-- The lines' discounts are already in their totals: the order's own discount
-- (on the whole) stays zero, as the editor saves it.
update pedido_venda pv
   set subtotal = s.total, desconto = 0, total = s.total
  from (select pedido_id, sum(total) as total from pedido_venda_item group by pedido_id) s
 where s.pedido_id = pv.id;

insert into estoque_mov (produto_id, grade_id, tipo, origem, origem_id, quantidade, usuario_id, criado_em)
select i.produto_id, i.grade_id, 'S', 'venda', pv.id, i.quantidade, (select id from usuario where login = 'admin'),
       pv.data + time '15:00'
from pedido_venda pv join pedido_venda_item i on i.pedido_id = pv.id join produto p on p.id = i.produto_id
where pv.status = 'faturado' and p.controla_estoque
order by i.id;

insert into titulo (tipo, pessoa_id, origem, origem_id, descricao, parcela, vencimento, valor, valor_pago, pago_em,
                    forma_pagamento_id, status)
select 'R', pv.cliente_id, 'pedido_venda', pv.id,
       'Pedido de venda ' || pv.numero || ' — parcela ' || j || '/3', j || '/3',
       pv.data + 30 * j,
       case when j < 3 then round(pv.total / 3, 2) else pv.total - 2 * round(pv.total / 3, 2) end,
       0, null, pv.forma_pagamento_id, 'aberto'
from pedido_venda pv cross join generate_series(1, 3) j
where pv.status = 'faturado';

-- Other receivables and payables --------------------------------------------

insert into titulo (tipo, pessoa_id, origem, descricao, parcela, vencimento, valor, valor_pago, pago_em,
                    forma_pagamento_id, status) values
  ('P', null, 'manual', 'Aluguel da loja', '1/1', current_date + 5, 3200, 0, null, null, 'aberto'),
  ('P', null, 'manual', 'Energia elétrica', '1/1', current_date - 3, 487.36, 0, null, null, 'aberto'),
  ('P', null, 'manual', 'Internet e telefone', '1/1', current_date - 12, 189.90, 189.90, current_date - 12,
   (select id from forma_pagamento where tipo = 'pix'), 'pago'),
  ('P', (select id from pessoa where cpf_cnpj = '33444555000181'), 'manual', 'Boleto laticínios', '1/1',
   current_date + 12, 1260.00, 0, null, null, 'aberto'),
  ('R', (select id from pessoa where cpf_cnpj = '12345678909'), 'manual', 'Conta do cliente (fiado)', '1/2',
   current_date - 10, 150.00, 0, null, null, 'aberto'),
  ('R', (select id from pessoa where cpf_cnpj = '12345678909'), 'manual', 'Conta do cliente (fiado)', '2/2',
   current_date + 20, 150.00, 0, null, null, 'aberto'),
  ('R', (select id from pessoa where cpf_cnpj = '46411753067'), 'manual', 'Encomenda de bolo', '1/1',
   current_date + 2, 95.00, 40.00, current_date - 1, (select id from forma_pagamento where tipo = 'dinheiro'), 'aberto');

-- Consignments -----------------------------------------------------------------

insert into condicional (cliente_id, vendedor_id, saida, prazo, status, observacao) values
  ((select id from pessoa where cpf_cnpj = '39053344705'), (select id from usuario where login = 'ana'),
   current_date - 1, current_date + 3, 'aberta', 'Levou para provar em casa'),
  ((select id from pessoa where cpf_cnpj = '52998224725'), (select id from usuario where login = 'ana'),
   current_date - 6, current_date - 2, 'aberta', null);

insert into condicional_item (condicional_id, produto_id, grade_id, descricao, quantidade, preco_unit, devolvido)
select c.id, g.produto_id, g.id, p.descricao || ' ' || g.tamanho || ' ' || g.cor, v.qtd,
       coalesce(g.preco_venda, p.preco_venda), 0
from (values (1, '7892000300029', 2), (1, '7892000300050', 1), (1, '7892000300081', 1),
             (2, '7892000300111', 1)) as v(cond, ean, qtd)
join produto_grade g on g.ean = v.ean
join produto p on p.id = g.produto_id
join lateral (select id from condicional order by id offset v.cond - 1 limit 1) c on true;

insert into estoque_mov (produto_id, grade_id, tipo, origem, origem_id, quantidade, observacao, usuario_id, criado_em)
select i.produto_id, i.grade_id, 'S', 'condicional', c.id, i.quantidade, 'Saída em condicional',
       (select id from usuario where login = 'admin'), c.saida + time '11:00'
from condicional c join condicional_item i on i.condicional_id = c.id
order by i.id;

-- Service orders ---------------------------------------------------------------

insert into ordem_servico (cliente_id, tecnico_id, abertura, previsao, equipamento, defeito, laudo,
                           valor_servicos, valor_pecas, desconto, total, status) values
  ((select id from pessoa where cpf_cnpj = '11144477735'), (select id from usuario where login = 'admin'),
   now() - interval '2 days', current_date + 2, 'Notebook 14"', 'Não liga', null, 0, 0, 0, 0, 'aberta'),
  ((select id from pessoa where cpf_cnpj = '46411753067'), (select id from usuario where login = 'admin'),
   now() - interval '9 days', current_date - 5, 'Vestido de festa', 'Ajustar a barra e a cintura',
   'Ajuste feito', 35.00, 0, 0, 35.00, 'concluida'),
  ((select id from pessoa where cpf_cnpj = '52998224725'), (select id from usuario where login = 'admin'),
   now() - interval '5 days', current_date + 1, 'Impressora térmica', 'Papel enroscando', 'Trocar rolete',
   120.00, 0, 0, 120.00, 'em_andamento');

insert into ordem_servico_item (ordem_id, servico_id, produto_id, descricao, quantidade, preco_unit, total)
select o.id, s.id, null, s.descricao, 1, s.preco, s.preco
from (values (2, 'Ajuste e conserto de roupas'), (3, 'Manutenção de equipamentos')) as v(ordem, servico)
join servico s on s.descricao = v.servico
join lateral (select id from ordem_servico order by id offset v.ordem - 1 limit 1) o on true;

-- Exchange vouchers --------------------------------------------------------------

insert into vale_troca (codigo, cliente_id, valor, saldo, emissao, validade, origem, status) values
  ('VT000001', (select id from pessoa where cpf_cnpj = '39053344705'), 80.00, 80.00, current_date - 4,
   current_date + 86, 'Troca de camiseta — tamanho', 'ativo'),
  ('VT000002', (select id from pessoa where cpf_cnpj = '52998224725'), 49.90, 49.90, current_date - 40,
   current_date + 50, 'Troca de calça — defeito', 'ativo');

-- The second voucher was spent on a sale.
insert into venda_pagamento (venda_id, forma_pagamento_id, valor, parcelas)
select v.id, (select id from forma_pagamento where tipo = 'vale'), 49.90, 1
from venda v where v.status = 'finalizada' and v.total >= 60 and v.finalizada_em >= current_date - 30 order by v.id limit 1;
update venda_pagamento vp set valor = vp.valor - 49.90
 where vp.id = (select min(p.id) from venda_pagamento p
                 where p.venda_id = (select v.id from venda v where v.status = 'finalizada' and v.total >= 60 and v.finalizada_em >= current_date - 30
                                      order by v.id limit 1)
                   and p.forma_pagamento_id <> (select id from forma_pagamento where tipo = 'vale'));
insert into vale_uso (vale_id, venda_id, valor)
select (select id from vale_troca where codigo = 'VT000002'), v.id, 49.90
from venda v where v.status = 'finalizada' and v.total >= 60 and v.finalizada_em >= current_date - 30 order by v.id limit 1;
-- That register's closing counted the voucher, not the form it replaced.
with v as (select id, caixa_id from venda where status = 'finalizada' and total >= 60
             and finalizada_em >= current_date - 30 order by id limit 1),
     p as (select vp.forma_pagamento_id as forma from venda_pagamento vp, v
            where vp.venda_id = v.id and vp.forma_pagamento_id <> (select id from forma_pagamento where tipo = 'vale')
            order by vp.id limit 1)
update caixa_fechamento cf
   set esperado = cf.esperado + case when cf.forma_pagamento_id = p.forma then -49.90 else 49.90 end,
       contado = cf.contado + case when cf.forma_pagamento_id = p.forma then -49.90 else 49.90 end
  from v, p
 where cf.caixa_id = v.caixa_id
   and (cf.forma_pagamento_id = p.forma or cf.forma_pagamento_id = (select id from forma_pagamento where tipo = 'vale'));
