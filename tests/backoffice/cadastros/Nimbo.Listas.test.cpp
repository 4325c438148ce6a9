// Lists the database sorts come in pt-BR order on a cluster created with the
// C locale (the test cluster is): accented names among their letters.
#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <utility>
#include <memory>

#include "Erp.Db.h"
#include "Erp.Session.h"
#include "Nimbo.Busca.h"
#include "Nimbo.Cadastros.h"
#include "Nimbo.Crud.h"
#include "Nimbo.Entities.h"
#include "Nimbo.Inventario.h"
#include "Nimbo.Modules.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "UI.DataTable.h"
#include "UI.Modal.h"
#include "UI.Select.h"

namespace {

// Expected order: an accented letter counts as its base letter, so "Óleo" precedes "Ovo" because l
// comes before v. Comparing bytes would put "Água" and "Óleo" after "Presunto".
const QStringList kProdutos{"Abacaxi", "Açúcar", "Água", "Banana", "Óleo", "Ovo", "Pão francês", "Presunto"};
const QStringList kClientes{"Ana", "Ângela", "Antônio", "Beto", "Élio", "Eva", "Zé"};

// Reads a column as the user sees it, top to bottom. Each visible position is turned into its
// stored row first, so a sort or filter applied by the table shows in the result.
QStringList Coluna(TUIDataTable* ATable, const QString& AColumn) {
  QStringList out;
  const int c = ATable->ColumnIndexOf(AColumn);
  for (int r = 0; r < ATable->RowCount(); ++r) out << ATable->MemCellValue(ATable->ActualRowIndex(r), c);
  return out;
}

class OrdemPtBr : public DbTest {
 protected:
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    // Inserted out of order, so neither insertion nor id order passes for sorting.
    for (int i = int(kProdutos.size()) - 1; i >= 0; --i)
      DbExec(QStringLiteral("insert into produto (descricao, preco_venda) values (:d, 1)"), {kProdutos[i]});
    for (int i = int(kClientes.size()) - 1; i >= 0; --i)
      DbExec(QStringLiteral("insert into pessoa (nome, cliente) values (:n, true)"), {kClientes[i]});
    TErpSession::User = {1, "Admin", "admin", "admin"};
    TErpSession::Empresa = {};
    // The tests open pages by id through CreatePage, so the pages are registered before any test
    // runs.
    RegisterCadastroPages();
    RebuildCatalogue();
  }
  static void TearDownTestSuite() {
    // The session is static and would otherwise stay logged in for the suites that follow.
    TErpSession::User = {};
    DbTest::TearDownTestSuite();
  }
};

}  // namespace

TEST_F(OrdemPtBr, AccentedNamesSortAmongTheirLettersWhateverTheClusterLocale) {
  // The fixture shows the fault: the cluster's own order puts them last.
  const QString collate = DbScalarStr(QStringLiteral("select datcollate from pg_database where datname = current_database()"));
  EXPECT_TRUE(collate == QLatin1String("C") || collate == QLatin1String("C.UTF-8") || collate == QLatin1String("POSIX"))
      << collate.toStdString();
  // In UTF-8 "Ó" starts with byte C3, above every ASCII letter, and its second byte 93 is above
  // the 81 of "Á". Descending byte order therefore starts with "Óleo"; a Portuguese order would
  // give "Presunto".
  EXPECT_EQ(DbScalarStr(QStringLiteral("select descricao from produto order by descricao desc limit 1")),
            QStringLiteral("Óleo"));

  struct Case {
    // Each case opens its list in its own way and returns the names shown. A page that cannot be
    // opened or loaded gives an empty list, which fails the comparison instead of crashing the
    // test.
    const char* list;
    std::function<QStringList()> read;
    QStringList expected;
  } cases[] = {
      {"registration list of products",
       [] {
         std::unique_ptr<TErpPage> page(CreatePage(QStringLiteral("produtos"), nullptr));
         auto* crud = dynamic_cast<TErpCrudView*>(page.get());
         if (!crud) return QStringList();
         crud->Reload();
         return Coluna(crud->Table(), QStringLiteral("descricao"));
       },
       kProdutos},
      {"inventory count",
       [] {
         TInventarioPage page(nullptr);
         page.resize(1200, 700);
         // Showing the page starts its load, and the rows can be read only after WaitLoaded.
         page.show();
         if (!page.WaitLoaded()) return QStringList();
         return Coluna(page.Table(), QStringLiteral("descricao"));
       },
       kProdutos},
      {"product picker",
       [] {
         QStringList out;
         // Execute is modal, so the hits are read and the picker closed from this hook, which must
         // be set before the call. It refers to a local list and is cleared before that list is
         // returned.
         TPicker::OnShowing = [&out](TPicker* APicker, TUIModal* AModal) {
           for (const TProdutoHit& h : APicker->Hits()) out << h.Descricao;
           AModal->CloseModal();
         };
         TProdutoHit hit;
         TPicker picker;
         // The empty search text leaves the list unfiltered, so all products are expected.
         picker.Execute(QString(), hit);
         TPicker::OnShowing = nullptr;
         return out;
       },
       kProdutos},
      {"customer select",
       [] {
         QWidget form;
         auto* select = new TUISelect(&form);
         BindLookup(select, PessoasLookup(QStringLiteral("cliente")));
         form.show();
         // Searching for nothing has to offer every customer, in order.
         return SearchInSelect(select, QString());
       },
       kClientes},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(), c.expected) << c.list;
}

TEST_F(OrdemPtBr, TheProductsListShowsTheStockOfAProductWithVariantsAsTheSumOfItsVariants) {
  const auto produto = [](const char* ADescricao, bool AGrade) {
    return DbScalarInt(QStringLiteral("insert into produto (descricao, preco_venda, tem_grade) values (:d, 1, :g) "
                                      "returning id"),
                       {QString::fromUtf8(ADescricao), AGrade}, 0);
  };
  // A variant id of 0 stands for none: nullif stores it as null, as a product without variants
  // needs.
  const auto entrada = [](int64_t AProduto, int64_t AGrade, int AQtd) {
    DbExec(QStringLiteral("insert into estoque_mov (produto_id, grade_id, tipo, origem, quantidade) "
                          "values (:p, nullif(:g, 0), 'E', 'ajuste', :q)"),
           {qlonglong(AProduto), qlonglong(AGrade), AQtd});
  };
  const int64_t camiseta = produto("Camiseta lisa", true);
  // 12 + 18 = 30, the same quantity the product without variants receives below, so both stock
  // cells must read alike.
  const std::pair<const char*, int> variacoes[] = {{"P", 12}, {"M", 18}};
  // The variant is inserted while the arguments are evaluated, so its id exists when the stock
  // movement refers to it.
  for (const auto& [tamanho, qtd] : variacoes)
    entrada(camiseta,
            DbScalarInt(QStringLiteral("insert into produto_grade (produto_id, tamanho, cor) values (:p, :t, 'Azul') "
                                       "returning id"),
                        {qlonglong(camiseta), QString::fromLatin1(tamanho)}, 0),
            qtd);
  entrada(produto("Camiseta sem grade", false), 0, 30);

  std::unique_ptr<TErpPage> page(CreatePage(QStringLiteral("produtos"), nullptr));
  auto* crud = dynamic_cast<TErpCrudView*>(page.get());
  ASSERT_NE(crud, nullptr);
  crud->Reload();
  const QStringList nomes = Coluna(crud->Table(), QStringLiteral("descricao"));
  const QStringList estoques = Coluna(crud->Table(), QStringLiteral("estoque"));
  // A product missing from the list gives index -1, for which value() returns an empty string.
  const QString grade = estoques.value(int(nomes.indexOf(QStringLiteral("Camiseta lisa"))));
  const QString simples = estoques.value(int(nomes.indexOf(QStringLiteral("Camiseta sem grade"))));
  // Without this check two missing products would compare equal on the next line.
  EXPECT_FALSE(simples.isEmpty());
  EXPECT_EQ(grade, simples) << grade.toStdString() << " / " << simples.toStdString();
  // The cell uses a decimal comma, which becomes a point before parsing. The replacement works on
  // a copy because it changes the string in place.
  EXPECT_EQ(Money::Parse(QString(simples).replace(u',', u'.')), Money::FromInt(30));
}

TEST_F(OrdemPtBr, ARegistrationFormKeepsALookUpMadeInactiveAndOffersOnlyActiveOnes) {
  // This supplier has a "fantasia" and is inactive; the next has neither trait. The label is
  // expected to use "fantasia" where there is one and "nome" otherwise.
  const int64_t sol = DbScalarInt(
      QStringLiteral("insert into pessoa (nome, fantasia, fornecedor, ativo) values ('Sol Ltda', 'Sol', true, false) "
                     "returning id"),
      {}, 0);
  const int64_t lua = DbScalarInt(
      QStringLiteral("insert into pessoa (nome, fornecedor) values ('Lua Ltda', true) returning id"), {}, 0);
  const int64_t id = DbScalarInt(
      QStringLiteral("insert into produto (descricao, preco_venda, fornecedor_id) values ('Vela', 5, :f) returning id"),
      {qlonglong(sol)}, 0);
  std::unique_ptr<TErpPage> page(CreatePage(QStringLiteral("produtos"), nullptr));
  auto* crud = dynamic_cast<TErpCrudView*>(page.get());
  ASSERT_NE(crud, nullptr);
  crud->resize(1280, 800);
  crud->OpenRecord(id);
  auto* select = dynamic_cast<TUISelect*>(crud->ControlOf(QStringLiteral("fornecedor_id")));
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->ChosenText(), QStringLiteral("Sol (inativo)"));
  // Changing another field makes the save a real one, and the inactive supplier must still be
  // there afterwards.
  crud->SetValue(QStringLiteral("descricao"), QStringLiteral("Vela aromática"));
  ASSERT_TRUE(crud->Save());
  EXPECT_EQ(DbScalarInt(QStringLiteral("select fornecedor_id from produto where id = :id"), {qlonglong(id)}, 0), sol);

  // The form keeps its controls between records, so the same select is checked again. For a new
  // record it holds no choice and offers just the active supplier.
  crud->OpenNew();
  crud->show();
  EXPECT_FALSE(select->HasChoice());
  EXPECT_EQ(SearchInSelect(select, QString()), QStringList({QStringLiteral("Lua Ltda")}));
  EXPECT_EQ(select->ItemKeys(), QList<qint64>({lua}));
}
