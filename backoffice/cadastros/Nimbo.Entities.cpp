/*
 * Builds the definitions of the registration screens as TErpEntity objects: a table, a list order
 * and fields with their SQL fragments, limits and defaults. BuildEntities runs the builders and
 * passes their results to Register, which files them in one shared catalogue that EntityById,
 * HasEntity and EntityIds read. The builders ask ModuleEnabled and read the units from the
 * database, so the session's company and a connection have to be ready first. The SQL fragments
 * name the entity's own row by the alias t.
 */
#include "Nimbo.Entities.h"

#include <QCoreApplication>
#include <QHash>
#include <memory>
#include <vector>

#include "Erp.Db.h"
#include "Erp.Fiscal.h"
#include "Erp.Session.h"
#include "Nimbo.Crud.h"

namespace {

// Longest texts the NF-e and NFS-e layouts take for the fields that reach them.
constexpr int kNomeMax = 60, kEnderecoMax = 60, kDescricaoMax = 120;

Money EntityInt(int64_t AValue) { return Money::FromInt(AValue); }

// Owned frees the entities, ById points at them without owning, and Order is there because a QHash
// keeps no order.
struct TCatalogue {
  QHash<QString, TErpEntity*> ById;
  QStringList Order;
  // Definitions replaced by a later build stay here, so a pointer got from EntityById before it
  // still points at a live entity.
  std::vector<std::unique_ptr<TErpEntity>> Owned;
};

// Returned by reference so that BuildEntities can set the pointer and the exit routine can reset
// it. It is null before the first build and after that routine.
TCatalogue*& Catalogue() {
  static TCatalogue* one = nullptr;
  return one;
}

// Takes ownership and needs an existing catalogue. An id registered twice keeps its first place in
// Order, while ById gives the later entity.
void Register(TErpEntity* AEntity) {
  TCatalogue* c = Catalogue();
  c->Owned.emplace_back(AEntity);
  if (!c->ById.contains(AEntity->Id)) c->Order << AEntity->Id;
  c->ById.insert(AEntity->Id, AEntity);
}

}  // namespace

// Becomes a quoted literal in the ncm list subquery, so an apostrophe in this text would break
// that statement.
const QString kFaltaNcm = QStringLiteral("Falta");

void EnderecoFields(TErpEntity* E) {
  const QString s = QStringLiteral("Endereço");
  E->Add(NewField("cep", "CEP", fkCep).Sec(s));
  E->Add(NewField("logradouro", "Logradouro", fkText).Wide(2).Sec(s).MaxLen(kEnderecoMax));
  E->Add(NewField("numero", "Número", fkText).Sec(s).MaxLen(kEnderecoMax));
  E->Add(NewField("complemento", "Complemento", fkText).Sec(s).MaxLen(kEnderecoMax));
  E->Add(NewField("bairro", "Bairro", fkText).Sec(s).MaxLen(kEnderecoMax));
  E->Add(NewField("cidade", "Cidade", fkText).InGrid(150).Sec(s).MaxLen(kEnderecoMax));
  E->Add(NewField("uf", "UF", fkUF).InGrid(50).Sec(s));
  // The range holds exactly the seven-digit numbers: 3550308 passes, while 355030, one digit
  // short, is below the minimum.
  E->Add(NewField("cod_municipio", "Código IBGE", fkInteger)
             .Sec(s)
             .Tip("Usado na nota fiscal")
             .Range(EntityInt(1000000), EntityInt(9999999)));
}

namespace {

// Customers and suppliers are rows of the same table, and one person can be both. AWhere picks the
// rows the list shows; ARelacao decides which flag a new record starts with, so that a person
// added under Clientes has cliente on and meets t.cliente. Turning the flag off takes the person
// out of that list without deleting the row.
TErpEntity* PessoaEntity(const QString& AId, const QString& ATitle, const QString& ASingular, TNimboIcon AIcon,
                         const QString& AWhere, const QString& ARelacao) {
  auto* e = new TErpEntity(AId, "pessoa", ATitle, ASingular, AIcon);
  e->ListWhere = AWhere;
  // The ICU collation sorts accented letters beside their plain ones, so Ávila comes near Avila
  // and not after Z. The id settles equal names.
  e->OrderBy = "t.nome collate \"pt-BR-x-icu\", t.id";
  const QString id = QStringLiteral("Identificação");
  // The value stands before the bar, the label after it. With the default F the form shows rg and
  // nascimento; fantasia and ie appear for J.
  e->Add(NewField("tipo", "Pessoa", fkChoice).Req().Sec(id).Def("F").Opts({"F|Física", "J|Jurídica"}));
  e->Add(NewField("cpf_cnpj", "CPF / CNPJ", fkCpfCnpj).InGrid(150).Sec(id).Tip("CNPJ busca os dados na Receita"));
  e->Add(NewField("nome", "Nome / razão social", fkText).Req().InGrid(280).Wide(2).Sec(id).MaxLen(kNomeMax));
  e->Add(NewField("fantasia", "Nome fantasia", fkText).Wide(2).Sec(id).ShowIf("tipo", "J").MaxLen(kNomeMax));
  e->Add(NewField("ie", "Inscrição estadual", fkText).Sec(id).ShowIf("tipo", "J").MaxLen(14));
  e->Add(NewField("rg", "RG", fkText).Sec(id).ShowIf("tipo", "F").MaxLen(20));
  e->Add(NewField("nascimento", "Nascimento", fkDate).Sec(id).ShowIf("tipo", "F"));
  e->Add(NewField("email", "E-mail", fkEmail).InGrid(220).Wide(2).Sec(id));
  e->Add(NewField("fone", "Telefone", fkPhone).Sec(id));
  e->Add(NewField("celular", "Celular / WhatsApp", fkPhone).InGrid(140).Sec(id));
  EnderecoFields(e);
  const QString rel = QStringLiteral("Relacionamento");
  e->Add(NewField("cliente", "Cliente", fkBool).Sec(rel).Def(ARelacao == "cliente" ? "True" : "False"));
  e->Add(NewField("fornecedor", "Fornecedor", fkBool).Sec(rel).Def(ARelacao == "fornecedor" ? "True" : "False"));
  e->Add(NewField("funcionario", "Funcionário", fkBool).Sec(rel));
  e->Add(NewField("ativo", "Ativo", fkBool).InGrid(70).Sec(rel).Def("true"));
  // Without the module the entity lacks this field altogether, so code that names it has to ask
  // HasField first. With it, changing the limit takes the right crediario.limite on top of the
  // screen's edit right.
  if (ModuleEnabled("crediario"))
    e->Add(NewField("limite_credito", "Limite de crediário", fkMoney)
               .Sec(rel)
               .Tip("Fiado/carnê no PDV e nos pedidos")
               .OnlyWith("crediario.limite"));
  e->Add(NewField("observacao", "Observações", fkMemo).Wide(4).Sec(rel));
  return e;
}

TErpEntity* ProdutoEntity() {
  auto* e = new TErpEntity("produtos", "produto", "Produtos", "Produto", niCube);
  e->OrderBy = "t.descricao collate \"pt-BR-x-icu\", t.id";
  const QString p = QStringLiteral("Produto"), pe = QStringLiteral("Preço e estoque");
  e->Add(NewField("codigo", "Código", fkText).InGrid(80).Sec(p).MaxLen(60));
  // Text, because a barcode can begin with zeros that a number would lose: 00789 would come back
  // as 789.
  e->Add(NewField("ean", "Código de barras", fkText).InGrid(130).Sec(p).MaxLen(14).Digits());
  e->Add(NewField("descricao", "Descrição", fkText).Req().InGrid(300).Wide(2).Sec(p).MaxLen(kDescricaoMax));
  // The units are queried here, while the entity is built, so a unit added afterwards is not
  // offered until the next BuildEntities.
  e->Add(NewField("unidade", "Unidade", fkChoice).Req().InGrid(60).Sec(p).Def("UN").Opts(UnidadeOptions()));
  // The row stores only the category's id. The form takes its choices from the Lookup query, while
  // the list shows the name through the correlated subquery, which yields null for a product
  // without a category.
  e->Add(NewField("categoria_id", "Categoria", fkLookup)
             .InGrid(150)
             .Sec(p)
             .Lookup("select id, nome from categoria order by nome collate \"pt-BR-x-icu\", id")
             .GridAs("select nome from categoria c where c.id = t.categoria_id"));
  e->Add(NewField("marca_id", "Marca", fkLookup)
             .Sec(p)
             .Lookup("select id, nome from marca order by nome collate \"pt-BR-x-icu\", id"));
  e->Add(NewField("fornecedor_id", "Fornecedor principal", fkLookup)
             .Wide(2)
             .Sec(p)
             .Lookup(PessoasLookup(QStringLiteral("fornecedor"))));
  e->Add(NewField("preco_custo", "Custo", fkMoney).Sec(pe));
  e->Add(NewField("margem", "Margem %", fkPercent).Sec(pe).Tip("Preço = custo + margem"));
  e->Add(NewField("preco_venda", "Preço de venda", fkMoney).Req().InGrid(110).Sec(pe));
  // A product with variants holds its stock in them.
  e->Add(NewField("estoque", "Estoque atual", fkQty)
             .InGrid(90)
             .Sec(pe)
             .RO()
             .Tip("Muda só por movimentação")
             .GridAs("select case when t.tem_grade then (select coalesce(sum(g.estoque), 0) from produto_grade g "
                     "where g.produto_id = t.id) else t.estoque end"));
  e->Add(NewField("estoque_minimo", "Estoque mínimo", fkQty).Sec(pe));
  e->Add(NewField("controla_estoque", "Controla estoque", fkBool).Sec(pe).Def("true"));
  e->Add(NewField("ativo", "Ativo", fkBool).Sec(pe).Def("true"));
  if (ModuleEnabled("promocao")) {
    e->Add(NewField("qtd_atacado", "Atacado a partir de", fkQty).Sec(pe).Tip("Quantidade mínima (atacarejo)"));
    e->Add(NewField("preco_atacado", "Preço de atacado", fkMoney).Sec(pe));
  }
  if (ModuleEnabled("balanca")) {
    const QString b = QStringLiteral("Balança");
    e->Add(NewField("pesavel", "Vendido por peso (balança)", fkBool).Wide(2).Sec(b));
    // Can be filled in only while pesavel is True. The upper bound keeps to the four digits of the
    // tip: 9999 passes, 10000 does not.
    e->Add(NewField("codigo_balanca", "Código na balança", fkInteger)
               .Sec(b)
               .Tip("PLU de até 4 dígitos")
               .EnableIf("pesavel", "True")
               .Range(Money(), EntityInt(9999)));
    // The scale files hold three digits of days.
    e->Add(NewField("validade_dias", "Validade (dias)", fkInteger).Sec(b).Range(Money(), EntityInt(999)));
  }
  // Only the form's fields depend on the module. The estoque subquery above reads t.tem_grade and
  // produto_grade in either case, so both must exist in the database with the module off too.
  if (ModuleEnabled("grade")) {
    const QString g = QStringLiteral("Grade e coleção");
    e->Add(NewField("tem_grade", "Tem grade (tamanho × cor)", fkBool).Wide(2).Sec(g));
    e->Add(NewField("colecao", "Coleção", fkText).Sec(g).MaxLen(60));
    e->Add(NewField("genero", "Gênero", fkChoice).Sec(g).Opts({"Feminino", "Masculino", "Unissex", "Infantil"}));
  }
  const QString f = QStringLiteral("Fiscal");
  // The list marks a product without one, whose note would carry 00000000; narrow,
  // so that the description keeps its room.
  e->Add(NewField("ncm", "NCM", fkText)
             .InGrid(72)
             .Sec(f)
             .Def("00000000")
             .MaxLen(8)
             .Digits()
             .GridAs(QStringLiteral("select case when %1 then '%2' else '' end").arg(NcmAusenteSql("t"), kFaltaNcm)));
  e->Add(NewField("cest", "CEST", fkText).Sec(f).MaxLen(7).Digits());
  e->Add(NewField("nbs", "NBS", fkText).Sec(f).MaxLen(9).Digits().Tip("Só para serviços"));
  e->Add(NewField("origem", "Origem", fkChoice)
             .Sec(f)
             .Def("0")
             .Opts({"0|0 — Nacional", "1|1 — Estrangeira (importação direta)", "2|2 — Estrangeira (mercado interno)",
                    "3|3 — Nacional com 40% a 70% importado", "5|5 — Nacional com até 40% importado",
                    "8|8 — Nacional com mais de 70% importado"}));
  return e;
}

TErpEntity* FormasPagamentoEntity() {
  auto* e = new TErpEntity("formas-pagamento", "forma_pagamento", "Formas de pagamento", "Forma de pagamento", niCredit);
  e->Feminine = true;
  // By id and not by name, so renaming a payment method does not move it in the list.
  e->OrderBy = "t.id";
  e->Add(NewField("nome", "Nome", fkText).Req().InGrid(220).Wide(2).MaxLen(kNomeMax));
  e->Add(NewField("tipo", "Tipo", fkChoice)
             .Req()
             .InGrid(140)
             .Opts({"dinheiro|Dinheiro", "debito|Cartão de débito", "credito|Cartão de crédito", "pix|Pix",
                    "crediario|Crediário", "vale|Vale-troca", "outros|Outros"}));
  e->Add(NewField("tpag", "Código na NF (tPag)", fkChoice)
             .Req()
             .InGrid(200)
             .Def("99")
             .Opts({"01|01 — Dinheiro", "02|02 — Cheque", "03|03 — Cartão de crédito", "04|04 — Cartão de débito",
                    "05|05 — Crédito loja", "10|10 — Vale alimentação", "11|11 — Vale refeição", "15|15 — Boleto",
                    "17|17 — Pix", "99|99 — Outros"}));
  e->Add(NewField("atalho", "Tecla no PDV", fkText).InGrid(90).MaxLen(1));
  e->Add(NewField("parcelas_max", "Parcelas (máx.)", fkInteger).InGrid(110).Def("1").Range(EntityInt(1), EntityInt(120)));
  e->Add(NewField("permite_troco", "Permite troco", fkBool).InGrid(110));
  e->Add(NewField("ativo", "Ativa", fkBool).InGrid(80).Def("true"));
  return e;
}

TErpEntity* CategoriasEntity() {
  auto* e = new TErpEntity("categorias", "categoria", "Categorias", "Categoria", niTag);
  e->Feminine = true;
  e->Subtitle = "Departamentos e seções";
  e->OrderBy = "t.nome collate \"pt-BR-x-icu\", t.id";
  e->Add(NewField("nome", "Nome", fkText).Req().InGrid(300).Wide(2).MaxLen(kNomeMax));
  e->Add(NewField("cor", "Cor", fkText).InGrid(100).Wide(2).Tip("Código da cor, ex.: #22c55e").MaxLen(9).ColourSwatch());
  return e;
}

TErpEntity* MarcasEntity() {
  auto* e = new TErpEntity("marcas", "marca", "Marcas", "Marca", niTag);
  e->Feminine = true;
  e->OrderBy = "t.nome collate \"pt-BR-x-icu\", t.id";
  e->Add(NewField("nome", "Nome", fkText).Req().InGrid(300).Wide(2).MaxLen(kNomeMax));
  return e;
}

TErpEntity* ServicosEntity() {
  auto* e = new TErpEntity("servicos", "servico", "Serviços", "Serviço", niWrench);
  e->Subtitle = "Cadastro para NFS-e e ordens de serviço";
  e->OrderBy = "t.descricao collate \"pt-BR-x-icu\", t.id";
  e->Add(NewField("descricao", "Descrição", fkText).Req().InGrid(300).Wide(2).MaxLen(kDescricaoMax));
  // Text, since this is an item number: as decimals, 14.1 and 14.10 would be the same.
  e->Add(NewField("codigo_lc116", "Item LC 116", fkText).Req().InGrid(100).Tip("Ex.: 14.01").MaxLen(7));
  e->Add(NewField("codigo_tributacao", "Código de tributação municipal", fkText)
             .Tip("3 dígitos da prefeitura; 6 dígitos: código nacional")
             .MaxLen(20));
  e->Add(NewField("aliquota_iss", "Alíquota ISS %", fkPercent).InGrid(110).Def("2").Range(Money(), EntityInt(100)));
  e->Add(NewField("preco", "Preço", fkMoney).InGrid(110));
  e->Add(NewField("ativo", "Ativo", fkBool).InGrid(70).Def("true"));
  return e;
}

TErpEntity* PromocoesEntity() {
  auto* e = new TErpEntity("promocoes", "promocao", "Promoções", "Promoção", niTag);
  e->Feminine = true;
  e->Subtitle = "Ofertas por período e leve X pague Y";
  // Latest end first, so promotions running or still to come stand above the ended ones.
  e->OrderBy = "t.fim desc";
  e->Add(NewField("nome", "Nome", fkText).Req().InGrid(180).Wide(2).MaxLen(kNomeMax));
  e->Add(NewField("tipo", "Tipo", fkChoice)
             .Req()
             .InGrid(200)
             .Def("oferta")
             .Opts({"oferta|Oferta (preço promocional)", "leve_pague|Leve X, pague Y"}));
  // The argument is the SQL expression of the label. In SQL, joining text with null gives null, so
  // without the coalesce a product lacking a barcode would have no label at all; with it the label
  // is just the description.
  e->Add(NewField("produto_id", "Produto", fkLookup)
             .Req()
             .InGrid(240)
             .Wide(2)
             .Lookup(ProdutosLookup(QStringLiteral("t.descricao || coalesce(' · ' || t.ean, '')")))
             .GridAs("select descricao from produto p where p.id = t.produto_id"));
  e->Add(NewField("preco_promocional", "Preço promocional", fkMoney).Req().InGrid(110).ShowIf("tipo", "oferta"));
  e->Add(NewField("leve", "Leve", fkInteger).Req().ShowIf("tipo", "leve_pague").Range(EntityInt(1), EntityInt(9999)));
  e->Add(NewField("pague", "Pague", fkInteger).Req().ShowIf("tipo", "leve_pague").Range(Money(), EntityInt(9999)));
  // The definition holds the word and no date, so a catalogue built yesterday does not fix
  // yesterday as the default.
  e->Add(NewField("inicio", "Início", fkDate).Req().InGrid(100).Def("hoje"));
  e->Add(NewField("fim", "Fim", fkDate).Req().InGrid(100));
  // The list says when a promotion still switched on has already ended.
  e->Add(NewField("ativo", "Ativa", fkBool)
             .InGrid(100)
             .Def("true")
             .GridAs("select case when not t.ativo then 'Não' when t.fim < current_date then 'Encerrada' "
                     "else 'Sim' end"));
  return e;
}

TErpEntity* LotesEntity() {
  auto* e = new TErpEntity("lotes", "lote", "Lotes e validades", "Lote", niCalendar);
  e->Subtitle = "Ordenados pelo vencimento mais próximo";
  // Ascending, so batches already past their date come first, then those next to expire.
  e->OrderBy = "t.validade";
  e->Add(NewField("produto_id", "Produto", fkLookup)
             .Req()
             .InGrid(260)
             .Wide(2)
             .Lookup(ProdutosLookup())
             .GridAs("select descricao from produto p where p.id = t.produto_id"));
  e->Add(NewField("lote", "Lote", fkText).Req().InGrid(120).MaxLen(20));  // nLote of the NF-e
  e->Add(NewField("fabricacao", "Fabricação", fkDate).InGrid(100));
  e->Add(NewField("validade", "Validade", fkDate).Req().InGrid(100));
  e->Add(NewField("quantidade", "Quantidade", fkQty).InGrid(100));
  return e;
}

TErpEntity* ValesEntity() {
  auto* e = new TErpEntity("vales", "vale_troca", "Vales-troca", "Vale-troca", niSwap);
  e->Subtitle = "Crédito do cliente gerado em trocas";
  e->OrderBy = "t.id desc";
  // A voucher once used (even in part) keeps the code and value it was used by.
  const QString usado = QStringLiteral("t.status <> 'ativo' or t.saldo < t.valor");
  // The condition is tested on the stored row. A voucher of 50.00 with a balance of 30.00 is
  // locked though its status is still ativo, because 30 < 50; an active one with 50.00 left stays
  // open. The text contains an "or", so it needs brackets wherever it is joined to other
  // conditions.
  e->Add(NewField("codigo", "Código", fkText).Req().InGrid(110).MaxLen(20).LockIf(usado));
  e->Add(NewField("cliente_id", "Cliente", fkLookup)
             .InGrid(220)
             .Wide(2)
             .Lookup(PessoasLookup(QStringLiteral("cliente")))
             .GridAs("select nome from pessoa p where p.id = t.cliente_id"));
  e->Add(NewField("valor", "Valor", fkMoney).Req().InGrid(100).LockIf(usado));
  // Balance and status follow the voucher's uses (and its issue), never a form.
  e->Add(NewField("saldo", "Saldo", fkMoney).Req().InGrid(100).RO());
  e->Add(NewField("emissao", "Emissão", fkDate).InGrid(100).Def("hoje"));
  e->Add(NewField("validade", "Validade", fkDate).InGrid(100));
  e->Add(NewField("origem", "Origem", fkText).Wide(2));
  e->Add(NewField("status", "Situação", fkChoice)
             .InGrid(90)
             .Def("ativo")
             .RO()
             .Opts({"ativo|Ativo", "usado|Usado", "cancelado|Cancelado"}));
  return e;
}

}  // namespace

// Answers for the session's company at the moment of the call. The builders keep that answer in
// the entities, so a change of modules shows only after another BuildEntities.
bool ModuleEnabled(const QString& AModule) { return TErpSession::Empresa.HasModule(AModule); }

// Puts the units into the "value|label" form of Opts: sigla UN with description Unidade gives
// "UN|UN — Unidade". An empty table gives an empty list.
QStringList UnidadeOptions() {
  QStringList out;
  std::unique_ptr<PgDataSet> ds = DbOpen(QStringLiteral("select sigla, descricao from unidade order by sigla"));
  for (ds->First(); !ds->Eof(); ds->Next()) {
    const QString sigla = ds->Fields(0).AsString();
    out << sigla + u'|' + sigla + QStringLiteral(" — ") + ds->Fields(1).AsString();
  }
  return out;
}

// May run again, for instance after the company changes; a screen opened earlier then goes on with
// its old definition. The order of the Register calls is the order EntityIds returns.
void BuildEntities() {
  TCatalogue*& c = Catalogue();
  if (!c) {
    c = new TCatalogue;
    // Added only when a catalogue is created, so repeated builds do not pile up routines. Qt runs
    // it as the application object is destroyed; the reset to null makes later look-ups find no
    // catalogue instead of freed memory.
    qAddPostRoutine([] {
      delete Catalogue();
      Catalogue() = nullptr;
    });
  }
  // Without this, the entity of a module switched off since the last build could still be found.
  c->ById.clear();
  c->Order.clear();
  Register(PessoaEntity("clientes", "Clientes", "Cliente", niUsers, "t.cliente", "cliente"));
  Register(PessoaEntity("fornecedores", "Fornecedores", "Fornecedor", niTruck, "t.fornecedor", "fornecedor"));
  Register(ProdutoEntity());
  Register(FormasPagamentoEntity());
  Register(CategoriasEntity());
  Register(MarcasEntity());
  if (ModuleEnabled("servicos")) Register(ServicosEntity());
  if (ModuleEnabled("promocao")) Register(PromocoesEntity());
  if (ModuleEnabled("lote")) Register(LotesEntity());
  if (ModuleEnabled("troca")) Register(ValesEntity());
}

// Throws for an id that is not registered: misspelt, of a module switched off, or asked for before
// the first build. The catalogue keeps ownership, so the result must not go to a TErpEntityOwner,
// which would delete it a second time.
TErpEntity* EntityById(const QString& AId) {
  TCatalogue* c = Catalogue();
  TErpEntity* e = c ? c->ById.value(AId) : nullptr;
  if (!e) throw Exception(QStringLiteral("Cadastro \"%1\" não definido").arg(AId));
  return e;
}

// The check to make before EntityById for ids that depend on a module, such as lotes: it answers
// false where EntityById throws.
bool HasEntity(const QString& AId) {
  TCatalogue* c = Catalogue();
  return c && c->ById.contains(AId);
}

// Returns a copy, which a later build does not change; empty before the first build.
QStringList EntityIds() {
  TCatalogue* c = Catalogue();
  return c ? c->Order : QStringList();
}
