/*
 * Checks service orders from the functions that store them to the page that edits them: status
 * flow, totals, parts leaving the stock, clashes between stations and the issue of the service
 * note (NFS-e). Two tests need no database; the others run on the company, customer, services and
 * parts that OsDb inserts. NovaOs creates an order, which then moves on through
 * AvancarOrdemServico, through the page's buttons, or by a plain SQL update that moves no parts.
 * Status, Movs and Saldo read the outcome from the tables. Balances carry over between the tests
 * of a suite, so expected stock figures depend on what ran before.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.Local.h"
#include "Erp.Session.h"
#include "FakeHttpServer.h"
#include "FiscalTestSupport.h"
#include "NfeDocument.h"
#include "NfseNacional.h"
#include "NichoTestSupport.h"
#include "Nimbo.Busca.h"
#include "Nimbo.Nicho.Servicos.h"
#include "UI.TextArea.h"
#include "UI.Theme.h"
#include "TestDb.h"
#include "TestSupport.h"

namespace {

Money MOs(const char* AText) { return Money::Parse(QString::fromLatin1(AText)); }
// The cast names the type for QVariant: where int64_t is a long, as on 64-bit Linux, QVariant has
// no matching constructor and the call would be ambiguous.
QVariant IdOs(int64_t AId) { return QVariant::fromValue<qlonglong>(AId); }

// The message of the EOrdemServico that AFn raises; empty when none.
QString OsErro(const std::function<void()>& AFn) {
  try {
    // Only EOrdemServico counts as a refusal. An exception of another type passes through and
    // fails the test instead of being taken for one.
    AFn();
  } catch (const EOrdemServico& e) {
    return e.Message();
  }
  return QString();
}

// A repair shop in São Paulo: a customer, two services, two parts in stock and one without stock control.
class OsDb : public DbTest {
 protected:
  // These ids belong to OsDb and so are shared by the suites derived from it. SetUpTestSuite fills
  // them again for each suite, since each starts with its own database.
  static inline int64_t usuario = 0, cliente = 0, conserto = 0, formatacao = 0, tela = 0, cabo = 0;

  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    // The company is in simulation mode, so a note can be issued without a server; the test of the
    // national service switches that and puts it back. Both parts start with a balance of 10, the
    // figure from which the Saldo checks count down.
    ExecScript(SharedConnection(), QStringLiteral(R"SQL(
      update empresa set razao_social = 'Assistência Teste Ltda', nome_fantasia = 'Assistência Teste',
        cnpj = '12.345.678/0001-95', ie = '111.222.333.444', im = '12345', uf = 'SP', cidade = 'São Paulo',
        cod_municipio = 3550308, logradouro = 'Rua A', numero = '10', bairro = 'Centro', cep = '01001-000', crt = 1,
        fiscal_modo = 'simulacao', fiscal_ambiente = 2, aliquota_iss = 2.5, nfse_provedor = 'Nacional',
        serie_rps = '1', proximo_rps = 1;
      insert into usuario (nome, login, perfil) values ('Téc', 'tec', 'gerente'), ('Zé', 'ze', 'vendedor');
      insert into pessoa (nome, cpf_cnpj, cliente) values ('Maria Silva', '529.982.247-25', true);
      insert into servico (descricao, codigo_lc116, aliquota_iss, preco) values ('Conserto', '14.01', 0, 80);
      insert into servico (descricao, codigo_lc116, aliquota_iss, preco) values ('Formatação', '1.07', 2, 50);
      insert into produto (codigo, descricao, preco_venda, preco_custo, estoque) values ('P1', 'Tela 14"', 300, 180, 10);
      insert into produto (codigo, descricao, preco_venda, preco_custo, estoque) values ('P2', 'Cabo', 12.5, 4, 10);
    )SQL"));
    auto id = [](const char* ASql) { return DbScalarInt(QString::fromLatin1(ASql), {}, 0); };
    usuario = id("select id from usuario where login = 'tec'");
    cliente = id("select id from pessoa where nome = 'Maria Silva'");
    conserto = id("select id from servico where descricao = 'Conserto'");
    formatacao = id("select id from servico where codigo_lc116 = '1.07'");
    tela = id("select id from produto where codigo = 'P1'");
    cabo = id("select id from produto where codigo = 'P2'");
  }

  void SetUp() override {
    DbTest::SetUp();
    // The whole user is reset before the fields are set, so a profile changed by one test does not
    // reach the next. The manager profile is needed because the page refuses to cancel for a
    // caixa.
    TErpSession::User = {};
    TErpSession::User.Id = usuario;
    TErpSession::User.Perfil = QStringLiteral("gerente");
  }
  void TearDown() override {
    TErpSession::User = {};
    DbTest::TearDown();
  }

  // One service and two parts: a service line has the first id and 0 in the second, a part line
  // the reverse. The sum is 80 + 300 + 2 × 12,50 = 405, which later totals rely on.
  static std::vector<TOsItem> Itens() {
    return {{conserto, 0, QStringLiteral("Conserto"), MOs("1"), MOs("80")},
            {0, tela, QStringLiteral("Tela 14\""), MOs("1"), MOs("300")},
            {0, cabo, QStringLiteral("Cabo"), MOs("2"), MOs("12.5")}};
  }
  // Id 0 with an empty expected status means a new order. The default for AItens is evaluated at
  // each call, so it sees the ids that the suite setup filled in.
  static int64_t NovaOs(const std::vector<TOsItem>& AItens = Itens(), const char* ADesconto = "0") {
    TOsDados d;
    d.ClienteId = cliente;
    d.Equipamento = QStringLiteral("Notebook");
    d.Desconto = MOs(ADesconto);
    return GravarOrdemServico(SharedConnection(), 0, QString(), d, AItens);
  }
  static QString Status(int64_t AId) {
    return DbScalarStr(QStringLiteral("select status from ordem_servico where id = :id"), {IdOs(AId)});
  }
  // Counts movement rows, not pieces: the line with two cables adds one. The default lines
  // therefore give 2 for a finished order.
  static int64_t Movs(int64_t AId) {
    return DbScalarInt(QStringLiteral("select count(*) from estoque_mov where origem = 'ordem_servico' and origem_id = :o"),
                       {IdOs(AId)}, -1);
  }
  static Money Saldo(int64_t AProduto) {
    return DbScalarCurr(QStringLiteral("select estoque from produto where id = :id"), {IdOs(AProduto)});
  }
};
// One database per suite: stock balances start at 10 in each.
class OsFluxo : public OsDb {};
class OsConcorrencia : public OsDb {};

// The page on a shown window, a manager logged in, toasts and dialogs recorded.
class OsPagina : public OsDb {
 protected:
  // Toasts are recorded before the page exists and until after it is gone, so none of its notices
  // is missed.
  void SetUp() override {
    OsDb::SetUp();
    LastErrorText.clear();
    window = std::make_unique<NichoWindow>();
    toasts = std::make_unique<NichoToasts>();
    page = new TOrdensPage(&window->top);
    page->resize(1240, 760);
    page->show();
  }
  void TearDown() override {
    // The page goes first although the window is its ancestor: a deleted QObject leaves its
    // parent's list, so the window does not delete it a second time. After it the recorder and
    // then the window can go.
    delete page;
    toasts.reset();
    window.reset();
    OsDb::TearDown();
  }
  // A click on a hidden button would prove nothing, so visibility is checked first and the caption
  // names the button. As an ASSERT in a helper, it does not stop the calling test.
  void Click(TUIButton* AButton) {
    ASSERT_TRUE(AButton->isVisible()) << AButton->Caption().toStdString();
    QTest::mouseClick(AButton, Qt::LeftButton);
  }
  // Sets the status straight in the table. The order counts as concluded for issuing a note, but
  // its parts stay in stock and no movement is written.
  static void Concluida(int64_t AId) {
    DbExec(QStringLiteral("update ordem_servico set status = 'concluida' where id = :id"), {IdOs(AId)});
  }

  std::unique_ptr<NichoWindow> window;
  std::unique_ptr<NichoToasts> toasts;
  TOrdensPage* page = nullptr;
};
// The suites of their own give the list and the note tests a database without orders left over
// from OsPagina, which their exact counts need.
class OsLista : public OsPagina {};
class OsNfse : public OsPagina {};

}  // namespace

// Index -1 stands for a status outside the flow. Besides cancelada it covers unknown text, so a
// value in capitals or an empty one is also labelled Cancelada and offers no next step.
TEST(OsStatus, TheFixedFlowAndItsLabels) {
  struct Caso {
    const char* valor;
    int indice;
    const char16_t* rotulo;
    const char16_t* avancar;
  } casos[] = {{"aberta", 0, u"Aberta", u"Iniciar serviço"},
               {"em_andamento", 1, u"Em andamento", u"Concluir (baixa peças)"},
               {"concluida", 2, u"Concluída", u"Entregar ao cliente"},
               {"entregue", 3, u"Entregue", u""},
               {"cancelada", -1, u"Cancelada", u""},
               {"ABERTA", -1, u"Cancelada", u""},
               {"", -1, u"Cancelada", u""}};
  for (const Caso& c : casos) {
    const QString v = QString::fromLatin1(c.valor);
    EXPECT_EQ(StatusIndice(v), c.indice) << c.valor;
    EXPECT_EQ(StatusTexto(v), QString::fromUtf16(c.rotulo)) << c.valor;
    EXPECT_EQ(StatusAvancar(c.indice), QString::fromUtf16(c.avancar)) << c.valor;
    // Only the four steps of the flow can be turned back into their stored value; for -1 the
    // original text is lost.
    if (c.indice >= 0) {
      EXPECT_EQ(StatusValor(c.indice), v);
    }
  }
  // One past the last index gives an empty text, not the value of some other status.
  EXPECT_EQ(StatusValor(4), QString());
}

// Each line is rounded before it is added, and services and parts are summed apart. The discount
// comes off the sum of both, with zero as the floor.
TEST(OsTotais, LinesRoundToTheEvenCentAndTheDiscountNeverMakesItNegative) {
  struct Caso {
    std::vector<TOsItem> itens;
    const char* desconto;
    const char* servicos;
    const char* pecas;
    const char* total;
  } casos[] = {
      {{{1, 0, "", MOs("3"), MOs("0.125")}, {0, 9, "", MOs("1"), MOs("0.125")}}, "0", "0.38", "0.12", "0.50"},
      {{{1, 0, "", MOs("1.5"), MOs("33.333")}, {0, 9, "", MOs("2"), MOs("10")}}, "5", "50.00", "20.00", "65.00"},
      {{{1, 0, "", MOs("1"), MOs("80")}}, "100", "80.00", "0", "0"},
      {{}, "0", "0", "0", "0"},
  };
  // First case: 3 × 0,125 = 0,375 goes to 0,38 and 0,125 goes to 0,12, both to the even cent, so
  // the total is 0,50. Second case: 1,5 × 33,333 = 49,9995 becomes 50,00, and with parts of 20
  // less a discount of 5 it gives 65. In the third a discount of 100 on 80 stops at 0.
  for (const Caso& c : casos) {
    const TOsTotais t = CalcularTotaisOs(c.itens, MOs(c.desconto));
    EXPECT_EQ(t.Servicos, MOs(c.servicos)) << c.total;
    EXPECT_EQ(t.Pecas, MOs(c.pecas)) << c.total;
    EXPECT_EQ(t.Total, MOs(c.total)) << c.total;
  }
}

// Covers what a first save stores, how a second one replaces the lines, and the three refusals:
// the status changed meanwhile, the order does not exist, no customer was chosen.
TEST_F(OsFluxo, SavingReplacesTheLinesAndAStaleEditorIsRefused) {
  // A discount of 500 is more than the 405 of the lines, so the total must be zero while the
  // discount itself stays 500.
  const int64_t os = NovaOs(Itens(), "500");
  const auto q = DbOpen(QStringLiteral("select numero, status, abertura is not null as aberta, valor_servicos, valor_pecas, "
                                       "desconto, total, previsao is null as sem_previsao, tecnico_id is null as sem_tecnico "
                                       "from ordem_servico where id = :id"),
                        {IdOs(os)});
  EXPECT_GT(q->FieldByName(QStringLiteral("numero")).AsInteger(), 0);
  EXPECT_EQ(q->FieldByName(QStringLiteral("status")).AsString(), QStringLiteral("aberta"));
  EXPECT_TRUE(q->FieldByName(QStringLiteral("aberta")).AsBoolean());
  EXPECT_EQ(q->FieldByName(QStringLiteral("valor_servicos")).AsMoney(), MOs("80"));
  EXPECT_EQ(q->FieldByName(QStringLiteral("valor_pecas")).AsMoney(), MOs("325"));
  EXPECT_EQ(q->FieldByName(QStringLiteral("desconto")).AsMoney(), MOs("500"));  // kept as typed
  EXPECT_EQ(q->FieldByName(QStringLiteral("total")).AsMoney(), Money());
  EXPECT_TRUE(q->FieldByName(QStringLiteral("sem_previsao")).AsBoolean());
  EXPECT_TRUE(q->FieldByName(QStringLiteral("sem_tecnico")).AsBoolean());

  TOsDados d;
  d.ClienteId = cliente;
  d.TecnicoId = usuario;
  d.Previsao = QDate(2030, 1, 31);
  // The second save passes two of the three lines in reverse order. The stored lines must be
  // exactly these, in the order given, with 2 × 12,50 = 25 for the cable.
  EXPECT_EQ(GravarOrdemServico(SharedConnection(), os, QStringLiteral("aberta"), d, {Itens()[2], Itens()[0]}), os);
  EXPECT_EQ(DbScalarStr(QStringLiteral("select string_agg(descricao || '=' || total::text, ',' order by id) "
                                       "from ordem_servico_item where ordem_id = :o"),
                        {IdOs(os)}),
            QStringLiteral("Cabo=25.0000,Conserto=80.0000"));
  EXPECT_EQ(DbScalarStr(QStringLiteral("select to_char(previsao, 'DD/MM/YYYY') from ordem_servico where id = :o"), {IdOs(os)}),
            QStringLiteral("31/01/2030"));

  // Another station started the work: this editor still thinks it is open.
  DbExec(QStringLiteral("update ordem_servico set status = 'em_andamento' where id = :id"), {IdOs(os)});
  // The stale save brings an empty list of lines. Had it deleted them before checking the status,
  // the count below would be 0 and not 2.
  EXPECT_EQ(OsErro([&] { GravarOrdemServico(SharedConnection(), os, QStringLiteral("aberta"), d, {}); }),
            QStringLiteral("A ordem de serviço mudou em outra estação (agora: Em andamento). Abra-a de novo."));
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from ordem_servico_item where ordem_id = :o"), {IdOs(os)}, -1), 2);
  EXPECT_EQ(OsErro([&] { GravarOrdemServico(SharedConnection(), 999999, QStringLiteral("aberta"), d, {}); }),
            QStringLiteral("A ordem de serviço não existe mais."));
  // Without a customer a new order is refused as well, so the rule holds in the storing function
  // and not only on the page.
  d.ClienteId = 0;
  EXPECT_EQ(OsErro([&] { GravarOrdemServico(SharedConnection(), 0, QString(), d, {}); }), QStringLiteral("Escolha o cliente"));
}

// Walks one order through the flow and then tries to cancel an order in each of the five statuses.
TEST_F(OsFluxo, EveryStepMovesPartsOnlyIntoConcluida) {
  const int64_t os = NovaOs();
  struct Passo {
    const char* de;
    const char* para;  // nullptr: refused
    int movs;
  } passos[] = {{"aberta", "em_andamento", 0},
                {"em_andamento", "concluida", 2},
                {"concluida", "entregue", 2},
                {"entregue", nullptr, 2}};
  // The movement count is cumulative: 0 on starting, 2 on finishing, one for each part line, and
  // still 2 on delivery. The fourth step has nowhere to go and must throw, leaving the status at
  // entregue.
  for (const Passo& p : passos) {
    SCOPED_TRACE(p.de);
    const QString erro = OsErro([&] {
      EXPECT_EQ(AvancarOrdemServico(SharedConnection(), os, QString::fromLatin1(p.de), usuario), QString::fromLatin1(p.para));
    });
    EXPECT_EQ(erro.isEmpty(), p.para != nullptr) << erro.toStdString();
    EXPECT_EQ(Status(os), QString::fromLatin1(p.para ? p.para : p.de));
    EXPECT_EQ(Movs(os), p.movs);
  }
  // concat_ws leaves out nulls, so a movement without a variant has no field between the product
  // and the S. The unit cost is the product's cost, 180 and 4, not the sale price of the line.
  EXPECT_EQ(DbScalarStr(QStringLiteral(
                "select string_agg(concat_ws('|', produto_id, grade_id, tipo, quantidade, custo_unit, observacao, usuario_id), "
                "',' order by id) from estoque_mov where origem = 'ordem_servico' and origem_id = :o"),
                        {IdOs(os)}),
            QStringLiteral("%1|S|1.0000|180.0000|Peça usada na OS|%3,%2|S|2.0000|4.0000|Peça usada na OS|%3")
                .arg(tela)
                .arg(cabo)
                .arg(usuario));
  // 10 less one screen and 10 less two cables.
  EXPECT_EQ(Saldo(tela), MOs("9"));
  EXPECT_EQ(Saldo(cabo), MOs("8"));

  // Cancelling: only an open or started order, with its audit row, and never a stock movement.
  struct Cancela {
    const char* status;
    bool aceita;
  } cancelas[] = {{"aberta", true}, {"em_andamento", true}, {"concluida", false}, {"entregue", false}, {"cancelada", false}};
  for (const Cancela& c : cancelas) {
    SCOPED_TRACE(c.status);
    const int64_t o = NovaOs();
    // The status is forced by SQL, so even the concluded order starts without movements, and the
    // check for 0 at the end of the loop shows that cancelling added none.
    DbExec(QStringLiteral("update ordem_servico set status = :s where id = :id"), {QString::fromLatin1(c.status), IdOs(o)});
    // Taken before the attempt, because accepted cancellations of earlier rounds have already left
    // their rows. An accepted one must add exactly one, a refused one none.
    const int64_t audits = DbScalarInt(QStringLiteral("select count(*) from auditoria where acao = 'os.cancelar'"), {}, -1);
    const QString erro = OsErro([&] { CancelarOrdemServico(o, QString::fromLatin1(c.status)); });
    EXPECT_EQ(erro.isEmpty(), c.aceita) << erro.toStdString();
    EXPECT_EQ(Status(o), c.aceita ? QStringLiteral("cancelada") : QString::fromLatin1(c.status));
    EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from auditoria where acao = 'os.cancelar' and usuario_id = :u "
                                         "and detalhe is null and valor is null"),
                          {IdOs(usuario)}, -1),
              audits + (c.aceita ? 1 : 0));
    EXPECT_EQ(Movs(o), 0);
  }
  EXPECT_FALSE(OsErro([&] { AvancarOrdemServico(SharedConnection(), os, QStringLiteral("cancelada"), usuario); }).isEmpty());
}

// Checks that finishing is safe against a second station, first with a known order of events and
// then with two threads racing.
TEST_F(OsConcorrencia, TwoStationsFinishingTheSameOrderMoveItsPartsOnce) {
  const int64_t os = NovaOs();
  AvancarOrdemServico(SharedConnection(), os, QStringLiteral("aberta"), usuario);

  // The other station finishes it inside a transaction it keeps open a moment.
  auto outra = NewConnection();
  outra->StartTransaction();
  // The new status and the movements are written but not committed, so other connections still see
  // the order as started.
  EXPECT_EQ(AvancarOrdemServico(*outra, os, QStringLiteral("em_andamento"), usuario), QStringLiteral("concluida"));
  // The commit has to come from another thread, because the main one is held up inside its own
  // attempt until the row is free. The pause gives that attempt time to begin.
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    outra->Commit();
  });
  // Expects em_andamento, which was true when the call began. The message names Concluída, so the
  // status must have been read after the other station's commit and not before.
  const QString erro = OsErro([&] { AvancarOrdemServico(SharedConnection(), os, QStringLiteral("em_andamento"), usuario); });
  // The join comes before the counts and before the connection used by the thread goes out of
  // scope.
  commit.join();
  EXPECT_EQ(erro, QStringLiteral("A ordem de serviço mudou em outra estação (agora: Concluída). Abra-a de novo."));
  EXPECT_EQ(Movs(os), 2);
  EXPECT_EQ(Saldo(tela), MOs("9"));
  EXPECT_EQ(Saldo(cabo), MOs("8"));

  // Two stations at the very same moment: one wins, the other is told.
  const int64_t os2 = NovaOs();
  AvancarOrdemServico(SharedConnection(), os2, QStringLiteral("aberta"), usuario);
  std::atomic<int> ok{0}, recusadas{0};
  std::vector<std::thread> estacoes;
  for (int i = 0; i < 2; ++i)
    estacoes.emplace_back([&] {
      // A connection per thread, so that the two attempts are separate sessions for the database
      // and neither touches the shared one.
      auto conn = NewConnection();
      // Only the expected refusal is caught. An exception of another type leaving the thread would
      // end the whole test program.
      try {
        AvancarOrdemServico(*conn, os2, QStringLiteral("em_andamento"), usuario);
        ++ok;
      } catch (const EOrdemServico&) {
        ++recusadas;
      }
    });
  for (std::thread& t : estacoes) t.join();
  // Which station wins is open, so the checks only ask for one success and one refusal.
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(recusadas.load(), 1);
  EXPECT_EQ(Movs(os2), 2);
  // The first order took the balance from 10 to 9 and this one takes it to 8; a double booking
  // would show 7.
  EXPECT_EQ(Saldo(tela), MOs("8"));
}


// One table states what the page offers in each status: buttons, lines, header fields and
// subtitle. A concluded order is the mixed case: its parts have left the stock, so lines and
// discount are locked while the text fields stay open.
TEST_F(OsPagina, TheEditorFollowsTheOrdersStatus) {
  struct Caso {
    const char* status;  // nullptr: a new order
    // An order that already has a note must not offer the button again, which is why concluida
    // appears twice.
    bool documento;
    const char16_t* avancar;  // empty: hidden
    bool cancelar, salvar, nfse, linhas, campos;
    const char16_t* subtitulo;
  } casos[] = {
      {nullptr, false, u"Iniciar serviço", false, true, false, true, true,
       u"Preencha o atendimento, adicione serviços e peças e salve"},
      {"aberta", false, u"Iniciar serviço", true, true, false, true, true, u"Situação: Aberta"},
      {"em_andamento", false, u"Concluir (baixa peças)", true, true, false, true, true, u"Situação: Em andamento"},
      {"concluida", false, u"Entregar ao cliente", false, true, true, false, true, u"Situação: Concluída"},
      {"concluida", true, u"Entregar ao cliente", false, true, false, false, true,
       u"Situação: Concluída  ·  NFS-e simulada nº 7"},
      {"entregue", false, u"", false, false, true, false, false, u"Situação: Entregue  ·  Somente leitura"},
      {"cancelada", false, u"", false, false, false, false, false, u"Situação: Cancelada  ·  Somente leitura"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.status ? c.status : "nova");
    // Id 0 stays for the row without a status and opens the editor on a new order.
    int64_t id = 0;
    if (c.status) {
      id = NovaOs();
      DbExec(QStringLiteral("update ordem_servico set status = :s where id = :id"), {QString::fromLatin1(c.status), IdOs(id)});
      // One statement inserts the document and links the order to it, so the new id need not be
      // read back in between.
      if (c.documento)
        DbExec(QStringLiteral("with d as (insert into documento_fiscal (modelo, serie, numero, status, origem, origem_id) "
                              "values ('SE', 1, 7, 'simulada', 'ordem_servico', :o) returning id) "
                              "update ordem_servico set documento_fiscal_id = (select id from d) where id = :id"),
               {IdOs(id), IdOs(id)});
    }
    page->AbrirOrdem(id);
    EXPECT_TRUE(page->EditorVisible());
    EXPECT_EQ(page->BtnAvancar()->isVisible(), c.avancar[0] != 0);
    if (c.avancar[0]) {
      EXPECT_EQ(page->BtnAvancar()->Caption(), QString::fromUtf16(c.avancar));
    }
    EXPECT_EQ(page->BtnCancelar()->isVisible(), c.cancelar);
    EXPECT_EQ(page->BtnSalvar()->isVisible(), c.salvar);
    EXPECT_EQ(page->BtnNfse()->isVisible(), c.nfse);
    EXPECT_EQ(page->EntryRow()->isVisible(), c.linhas);
    EXPECT_EQ(page->Desconto()->ReadOnly(), !c.linhas);
    EXPECT_EQ(page->Lines()->Columns().back().Visible, c.linhas);
    // An empty list of lines invites to add some only where lines can be added.
    EXPECT_EQ(page->Lines()->EmptyState().Description().isEmpty(), !c.linhas);
    EXPECT_EQ(page->Equipamento()->ReadOnly(), !c.campos);
    // Fields that only show their value look it, as on the product form: on a
    // muted field, with text that stays readable, ignoring the keyboard.
    EXPECT_EQ(page->Tecnico()->ReadOnly(), !c.campos);
    for (QWidget* f : std::initializer_list<QWidget*>{page->Equipamento(), page->Laudo(), page->Tecnico()}) {
      const QImage img = f->grab().toImage();
      const TUIColorTokens& tc = TUIThemeEngine::Current()->Tokens().Color;
      // Samples the background near the right edge and a little below the middle, away from the
      // short text. The mask in the comparison drops the alpha byte, so only the colour itself
      // counts.
      const QRgb fill = img.pixel(img.width() - 40, img.height() / 2 + 6);
      EXPECT_EQ(fill & 0xFFFFFFu, (c.campos ? tc.BG : tc.BGMuted) & 0xFFFFFFu) << f->accessibleName().toStdString();
    }
    // The values are noted before any key is sent. Down in the technician list and text in the
    // report must change them when the fields are open and leave them as they were otherwise.
    const int tecnico = page->Tecnico()->ItemIndex();
    const QString laudo = page->Laudo()->Value();
    page->Tecnico()->setFocus();
    QTest::keyClick(page->Tecnico(), Qt::Key_Down);
    page->Laudo()->setFocus();
    QTest::keyClicks(page->Laudo(), QStringLiteral("ok"));
    EXPECT_EQ(page->Tecnico()->ItemIndex() != tecnico, c.campos) << page->Tecnico()->ItemIndex();
    EXPECT_EQ(page->Laudo()->Value() != laudo, c.campos);
    EXPECT_EQ(FittedCaption(page->SubtitleLabel()), QString::fromUtf16(c.subtitulo));
    // Ctrl+S does only what the screen offers: no "Salvar", nothing written.
    if (!c.salvar) {
      const size_t seen = toasts->Seen.size();
      // xmin is PostgreSQL's id of the transaction that wrote a row version. Comparing it reveals
      // a rewrite even when the lines come back with the same contents, which comparing values
      // would miss.
      const QString linhas = QStringLiteral("select coalesce(string_agg(xmin::text, ','), '') from ordem_servico_item where ordem_id = :id");
      const QString antes = DbScalarStr(linhas, {IdOs(id)});
      int ctrlS = Qt::Key_S;
      page->HandleShortcut(ctrlS, Qt::ControlModifier);
      EXPECT_EQ(toasts->Seen.size(), seen);
      EXPECT_EQ(DbScalarStr(linhas, {IdOs(id)}), antes);
    }
    EXPECT_EQ(FittedCaption(page->TitleLabel()),
              c.status ? QStringLiteral("OS nº %1").arg(DbScalarInt(QStringLiteral("select numero from ordem_servico where id = :id"),
                                                                    {IdOs(id)}, 0))
                       : QStringLiteral("Nova ordem de serviço"));
  }
}

// Goes the whole way through the page: defaults, a save without a customer, lines, discount, save,
// three steps forward and back to the list.
TEST_F(OsPagina, ANewOrderFromTheEditorToDelivery) {
  int tecla = Qt::Key_N;
  EXPECT_TRUE(page->HandleShortcut(tecla, Qt::ControlModifier));
  ASSERT_TRUE(page->EditorVisible());
  // A new order suggests the logged-in user as technician and a date three days ahead, but no
  // customer, since that choice has to be made.
  EXPECT_EQ(page->Tecnico()->ItemIndex(), IndexOfId(page->TecnicoIds(), usuario));
  EXPECT_EQ(page->Previsao()->Value(), FormatDateBr(QDate::currentDate().addDays(3)));
  EXPECT_FALSE(page->Cliente()->HasChoice());

  // Without a customer neither saving nor advancing goes anywhere.
  const int64_t antes = DbScalarInt(QStringLiteral("select count(*) from ordem_servico"), {}, -1);
  // Advancing saves first, so a missing customer stops it with the same message as a save and no
  // order is created.
  Click(page->BtnAvancar());
  EXPECT_EQ(LastErrorText, QStringLiteral("Escolha o cliente"));
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from ordem_servico"), {}, -1), antes);

  SetLookupValue(page->Cliente(), cliente);
  page->Equipamento()->setFocus();
  QTest::keyClicks(page->Equipamento(), QStringLiteral("Notebook Dell"));
  EXPECT_TRUE(page->Dirty());
  page->Servico()->SetItemIndex(IndexOfId(page->ServicoIds(), conserto));
  EXPECT_EQ(page->Servico()->Items().at(page->Servico()->ItemIndex()), QStringLiteral("Conserto · 80,00"));
  Click(page->BtnServico());
  page->Peca()->setFocus();
  QTest::keyClicks(page->Peca(), QStringLiteral("P2"));
  tecla = Qt::Key_Return;
  // Return in the part field looks up the typed code and adds the line. The field is then empty,
  // ready for the next code.
  EXPECT_TRUE(page->HandleShortcut(tecla, Qt::NoModifier));
  EXPECT_EQ(page->Peca()->Value(), QString());
  ASSERT_EQ(page->Rows().size(), 2u);
  EXPECT_EQ(page->Lines()->GetMemCellValue(1, 0), QStringLiteral("Peça"));
  EXPECT_EQ(page->Lines()->GetMemCellValue(1, 4), QStringLiteral("12,50"));

  // A discount above everything leaves the total at zero and is kept as typed.
  page->Desconto()->setFocus();
  // Digits fill in from the cents, so 20000 means 200,00. The lines come to 80 + 12,50 = 92,50,
  // and the total stops at zero.
  QTest::keyClicks(page->Desconto(), QStringLiteral("20000"));
  EXPECT_EQ(FittedCaption(page->TotalLabel()), QStringLiteral("Total R$ 0,00"));
  EXPECT_EQ(FittedCaption(page->SubTotalLabel()), QStringLiteral("serviços R$ 80,00 · peças R$ 12,50"));

  tecla = Qt::Key_S;
  EXPECT_TRUE(page->HandleShortcut(tecla, Qt::ControlModifier));
  EXPECT_TRUE(toasts->Has(QStringLiteral("Ordem de serviço salva"), TUIToastTone::ttSuccess));
  // Saving gives the editor the new id, so the next steps work on this order and do not create a
  // second one.
  const int64_t os = page->EditId();
  ASSERT_GT(os, 0);
  EXPECT_FALSE(page->Dirty());
  EXPECT_EQ(page->Desconto()->Value(), QStringLiteral("R$ 200,00"));
  EXPECT_EQ(DbScalarCurr(QStringLiteral("select desconto from ordem_servico where id = :id"), {IdOs(os)}), MOs("200"));
  EXPECT_EQ(DbScalarCurr(QStringLiteral("select total from ordem_servico where id = :id"), {IdOs(os)}), Money());
  EXPECT_TRUE(FittedCaption(page->TitleLabel()).startsWith(QStringLiteral("OS nº ")));

  struct Passo {
    const char16_t* toast;
    const char* status;
    int movs;
  } passos[] = {{u"OS: Em andamento", "em_andamento", 0}, {u"OS: Concluída", "concluida", 1}, {u"OS: Entregue", "entregue", 1}};
  // Finishing adds one movement for the single part line; the service adds none. Only the delivery
  // asks for confirmation, so only the last round has a refusal first.
  for (const Passo& p : passos) {
    if (QLatin1String(p.status) == QLatin1String("entregue")) {
      // Delivering is asked first; "Voltar" leaves the order as it was.
      NichoDialogs recusa(*window, false);
      Click(page->BtnAvancar());
      ASSERT_EQ(recusa.Titles, QStringList{QStringLiteral("Entregar ao cliente")});
      EXPECT_EQ(recusa.Actions.value(0), (QStringList{QStringLiteral("Entregar"), QStringLiteral("Voltar")}));
      EXPECT_EQ(Status(os), QStringLiteral("concluida"));
    }
    NichoDialogs aceita(*window, true);
    Click(page->BtnAvancar());
    EXPECT_EQ(aceita.Seen, QLatin1String(p.status) == QLatin1String("entregue") ? 1 : 0) << p.status;
    EXPECT_EQ(toasts->Last(), QString::fromUtf16(p.toast));
    EXPECT_EQ(Status(os), QLatin1String(p.status));
    EXPECT_EQ(Movs(os), p.movs);
  }
  // 10 less one cable. The test before this one set its statuses by SQL, so it took nothing from
  // the balance.
  EXPECT_EQ(Saldo(cabo), MOs("9"));
  page->RemoverItem(0);  // a delivered order keeps its lines
  EXPECT_EQ(page->Rows().size(), 2u);

  tecla = Qt::Key_Escape;
  EXPECT_TRUE(page->HandleShortcut(tecla, Qt::NoModifier));
  EXPECT_FALSE(page->EditorVisible());
  // The position is -1 when the order is not in the list; the check after it keeps that from being
  // used as a row.
  const int linha = int(page->ListIds().indexOf(os));
  ASSERT_GE(linha, 0);
  EXPECT_EQ(page->List()->GetMemCellValue(linha, 2), QStringLiteral("Notebook Dell"));
  EXPECT_EQ(page->List()->GetMemCellValue(linha, 5), QStringLiteral("Entregue"));
}

// The profile is refused first, then the dialog is answered no, and only the third attempt
// cancels. The status is read after each attempt.
TEST_F(OsPagina, CancellingNeedsAManagerAndAConfirmation) {
  const int64_t os = NovaOs();
  page->AbrirOrdem(os);
  // Changed after the order was opened, with the button already showing, so the permission has to
  // be checked at the click as well.
  TErpSession::User.Perfil = QStringLiteral("caixa");
  Click(page->BtnCancelar());
  EXPECT_FALSE(LastErrorText.isEmpty());
  EXPECT_EQ(Status(os), QStringLiteral("aberta"));

  TErpSession::User.Perfil = QStringLiteral("gerente");
  {
    // The block ends this recorder before the accepting one is created, so only one of them
    // answers a dialog.
    NichoDialogs recusa(*window, false);
    Click(page->BtnCancelar());
    EXPECT_EQ(recusa.Titles, QStringList{QStringLiteral("Cancelar OS")});
    EXPECT_EQ(recusa.Messages, QStringList{QStringLiteral("A ordem de serviço será cancelada.")});
    // The way out is not a second "Cancelar" beside "Cancelar OS".
    EXPECT_EQ(recusa.Actions.value(0), (QStringList{QStringLiteral("Cancelar OS"), QStringLiteral("Voltar")}));
  }
  EXPECT_EQ(Status(os), QStringLiteral("aberta"));
  {
    NichoDialogs aceita(*window, true);
    Click(page->BtnCancelar());
  }
  EXPECT_EQ(Status(os), QStringLiteral("cancelada"));
  EXPECT_TRUE(toasts->Has(QStringLiteral("OS cancelada"), TUIToastTone::ttSuccess));
  EXPECT_EQ(FittedCaption(page->SubtitleLabel()), QStringLiteral("Situação: Cancelada  ·  Somente leitura"));
  EXPECT_FALSE(page->BtnCancelar()->isVisible());
  EXPECT_EQ(Movs(os), 0);
}

// The variant must survive four stages: reading the code, saving, loading again and taking the
// piece from stock. On the way a date that does not exist has to stop the save.
TEST_F(OsPagina, APartReadByAVariantsCodeKeepsItsVariantAndAMistypedDateIsSaid) {
  const int64_t bota = DbScalarInt(QStringLiteral("insert into produto (codigo, descricao, preco_venda, preco_custo, "
                                                  "tem_grade) values ('B9', 'Bota', 200, 90, true) returning id"),
                                   {}, 0);
  const int64_t bota40 = DbScalarInt(QStringLiteral("insert into produto_grade (produto_id, tamanho, cor, ean) "
                                                    "values (:p, '40', 'Preto', '7891000100110') returning id"),
                                     {IdOs(bota)}, 0);
  // An entry of five pieces for this variant gives the balance from which the finished order takes
  // one.
  DbExec(QStringLiteral("insert into estoque_mov (produto_id, grade_id, tipo, origem, quantidade) "
                        "values (:p, :g, 'E', 'ajuste', 5)"),
         {IdOs(bota), IdOs(bota40)});
  int tecla = Qt::Key_N;
  ASSERT_TRUE(page->HandleShortcut(tecla, Qt::ControlModifier));
  SetLookupValue(page->Cliente(), cliente);
  page->Peca()->setFocus();
  QTest::keyClicks(page->Peca(), QStringLiteral("7891000100110"));
  tecla = Qt::Key_Return;
  EXPECT_TRUE(page->HandleShortcut(tecla, Qt::NoModifier));
  ASSERT_EQ(page->Rows().size(), 1u);
  EXPECT_EQ(page->Rows()[0].GradeId, bota40);

  // A date typed wrong stops the save and says so.
  page->Previsao()->SetValue(QStringLiteral("31/02/2027"));
  tecla = Qt::Key_S;
  EXPECT_TRUE(page->HandleShortcut(tecla, Qt::ControlModifier));
  EXPECT_EQ(page->EditId(), 0);
  EXPECT_EQ(LastErrorText, QStringLiteral("Previsão: data inválida"));
  EXPECT_EQ(page->Previsao()->ErrorMessage(), QStringLiteral("Data inválida"));

  page->Previsao()->SetValue(FormatDateBr(QDate::currentDate().addDays(2)));
  // The key variable still holds S, so this is the same save again, now with a valid date, and it
  // must clear the error on the field.
  EXPECT_TRUE(page->HandleShortcut(tecla, Qt::ControlModifier));
  const int64_t os = page->EditId();
  ASSERT_GT(os, 0);
  EXPECT_EQ(page->Previsao()->ErrorMessage(), QString());
  // Stored and read back with the variant; finishing takes the piece from it.
  page->AbrirOrdem(os);
  ASSERT_EQ(page->Rows().size(), 1u);
  EXPECT_EQ(page->Rows()[0].GradeId, bota40);
  // Two clicks take the order from open to started to concluded; neither of these steps asks a
  // question.
  Click(page->BtnAvancar());
  Click(page->BtnAvancar());
  EXPECT_EQ(Status(os), QStringLiteral("concluida"));
  // 5 less 1, taken from the variant's own balance.
  EXPECT_EQ(DbScalarCurr(QStringLiteral("select estoque from produto_grade where id = :g"), {IdOs(bota40)}), MOs("4"));
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from estoque_mov where origem = 'ordem_servico' "
                                       "and origem_id = :o and grade_id = :g"),
                        {IdOs(os), IdOs(bota40)}, -1),
            1);
}

// Needs a database without earlier orders, since the counts in the subtitle and the whole order of
// the list are compared exactly.
TEST_F(OsLista, OpenOrdersFirstWithTheirCountAndNotes) {
  EXPECT_EQ(page->ListSubtitle(), QStringLiteral("0 ordens em aberto  ·  do recebimento à entrega, com NFS-e"));
  const int64_t a = NovaOs();
  page->CarregarLista();
  EXPECT_EQ(page->ListSubtitle(), QStringLiteral("1 ordem em aberto  ·  do recebimento à entrega, com NFS-e"));

  struct Nota {
    const char* status;
    const char* nfse;
  } notas[] = {{"autorizada", "Nº 11"}, {"simulada", "Simulada 12"}, {"rejeitada", "Rejeitada"}};
  std::vector<int64_t> ids;
  for (const Nota& n : notas) {
    const int64_t o = NovaOs();
    // The number is 10 plus the position counted from 1, so the notes are 11, 12 and 13. The
    // rejected one must not show its 13. The orders are set as delivered to keep them out of the
    // open count.
    DbExec(QStringLiteral("with d as (insert into documento_fiscal (modelo, serie, numero, status, origem, origem_id) "
                          "values ('SE', 1, 10 + :k, :s, 'ordem_servico', :o) returning id) "
                          "update ordem_servico set status = 'entregue', documento_fiscal_id = (select id from d) where id = :id"),
           {int(ids.size()) + 1, QString::fromLatin1(n.status), IdOs(o), IdOs(o)});
    ids.push_back(o);
  }
  const int64_t b = NovaOs();
  Concluida(b);
  page->CarregarLista();
  EXPECT_EQ(page->ListSubtitle(), QStringLiteral("2 ordens em aberto  ·  do recebimento à entrega, com NFS-e"));
  // A concluded order still counts as open until it is delivered, so b and a come first. Within
  // each group the newest is on top.
  EXPECT_EQ(page->ListIds(), (QList<int64_t>{b, a, ids[2], ids[1], ids[0]}));
  EXPECT_EQ(page->List()->GetMemCellValue(0, 5), QStringLiteral("Concluída"));
  EXPECT_EQ(page->List()->GetMemCellValue(0, 6), QStringLiteral("405,00"));
  EXPECT_EQ(page->List()->GetMemCellValue(0, 3), QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
  EXPECT_EQ(page->List()->GetMemCellValue(0, 4), QString());
  // ids[0] is in row 4, ids[1] in row 3 and ids[2] in row 2, hence 4 - i for the note of entry i.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(page->List()->GetMemCellValue(int(4 - i), 7), QString::fromUtf8(notas[i].nfse));

  // A double click opens the order, also when its customer was made inactive since.
  DbExec(QStringLiteral("update pessoa set ativo = false where id = :id"), {IdOs(cliente)});
  // Calls the grid's handler directly with row 1, which holds order a.
  page->List()->OnRowDblClick()(page->List(), 1);
  ASSERT_TRUE(page->EditorVisible());
  EXPECT_EQ(page->EditId(), a);
  EXPECT_EQ(page->Cliente()->ChosenText(), QStringLiteral("Maria Silva · 529.982.247-25 (inativo)"));
  EXPECT_EQ(page->Cliente()->ChosenKey(), cliente);
  // The customer is shared by the suite, so it is made active again.
  DbExec(QStringLiteral("update pessoa set ativo = true where id = :id"), {IdOs(cliente)});

  // Back from the editor, the keyboard is on the order's row again.
  page->GoBack();
  ASSERT_FALSE(page->EditorVisible());
  EXPECT_TRUE(page->List()->hasFocus());
  // ListIds follows the rows in memory while the focus counts rows as displayed, so the index has
  // to be converted before the two are compared.
  EXPECT_EQ(page->List()->FocusedRow(), page->List()->ViewRowOf(int(page->ListIds().indexOf(a))));
}

// Three attempts: one while another station holds the lock, one that succeeds in simulation, and
// one on an order without services.
TEST_F(OsNfse, IssuedFromTheEditorOnceAndNeverWhileAnotherStationIssues) {
  const int64_t os = NovaOs();
  Concluida(os);
  page->AbrirOrdem(os);

  // Another station is issuing this order's note right now.
  {
    auto outra = NewConnection();
    const int espera = TFiscalLock::WaitMs;
    // The wait is shortened so that the blocked click gives up after 200 ms. It is a static
    // setting, so the old value goes back straight after the click.
    TFiscalLock::WaitMs = 200;
    // Holds the lock for this one order through a second connection. It ends with the block,
    // before the connection declared above it, which frees the order for the next attempt.
    TFiscalLock ocupada(*outra, QStringLiteral("ordem_servico"), os);
    Click(page->BtnNfse());
    TFiscalLock::WaitMs = espera;
    EXPECT_TRUE(LastErrorText.startsWith(QStringLiteral("NFS-e: Outra estação está emitindo a nota"))) << LastErrorText.toStdString();
    // The button must leave its busy state after a refusal too, or the user could not try again.
    EXPECT_FALSE(page->BtnNfse()->Loading());
  }
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from documento_fiscal where origem = 'ordem_servico'"), {}, -1), 0);

  {
    NichoDialogs ok(*window, true);
    Click(page->BtnNfse());
    EXPECT_EQ(ok.Titles, QStringList{QStringLiteral("NFS-e simulada")});
    EXPECT_EQ(ok.Messages, QStringList{QStringLiteral("RPS/NFS-e nº 1 (série 1). Simulação: RPS gerado, não enviado à prefeitura.")});
  }
  EXPECT_GT(page->DocId(), 0);
  EXPECT_FALSE(page->BtnNfse()->isVisible());
  EXPECT_EQ(FittedCaption(page->SubtitleLabel()), QStringLiteral("Situação: Concluída  ·  NFS-e simulada nº 1"));
  // The order in the table must point to the same document that the page shows.
  EXPECT_EQ(DbScalarInt(QStringLiteral("select documento_fiscal_id from ordem_servico where id = :id"), {IdOs(os)}, 0), page->DocId());

  // An order of parts only is refused by the issuer, before any number is spent.
  const int64_t pecas = NovaOs({Itens()[1]});
  Concluida(pecas);
  page->AbrirOrdem(pecas);
  Click(page->BtnNfse());
  EXPECT_EQ(LastErrorText, QStringLiteral("NFS-e: A ordem de serviço não tem serviços (peças vão em NF-e)."));
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from documento_fiscal where origem = 'ordem_servico'"), {}, -1), 1);
}

// Issues a note in local mode against a fake server that first refuses and then authorises, so
// both answers go through the real path of request, reply and dialog.
TEST_F(OsNfse, ThroughTheNationalServiceRefusedThenAuthorised) {
  // The certificate is made for the CNPJ that the seeded company has, written without its
  // punctuation.
  const TestCertificate cert = MakeTestCertificate(TestOutputDir(QStringLiteral("os-cert")), QStringLiteral("12345678000195"));
  // A copy of the whole configuration, put back at the end, because the lines below change the
  // global one.
  const TErpConfig salvo = ErpConfig();
  ErpConfig().FiscalChave = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  TErpFiscalLocal::TimeoutMs = 3000;
  QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/schemas/NFe"));
  ImportCertificate(SharedConnection(), cert.pfxPath, cert.password);
  DbExec(QStringLiteral("update empresa set fiscal_modo = 'local'"));

  const QString chave = QStringLiteral("35503082212345678000195000000000007726120000000011");
  // Switches the server's answer between the two clicks. It is atomic because the handler may read
  // it on a thread other than the test's.
  std::atomic<bool> recusar{true};
  FakeHttpServer nacional([&](const FakeHttpRequest& r) {
    FakeHttpResponse foraDoSchema;
    // A request that breaks the schema gets its refusal before anything else, so the two prepared
    // answers are given only to requests that pass this check.
    if (NationalSchemaRefusal(r, foraDoSchema)) return foraDoSchema;
    if (recusar) return FakeHttpResponse::Json(400, R"({"erros":[{"Codigo":"E0312","Descricao":"Tomador inexistente"}]})");
    // The request carries the declaration as gzip in base64 inside JSON. It is unpacked here and
    // placed in the returned note, so the reply holds what the program really sent. Its XML
    // declaration is removed because one may stand only at the start of a document.
    const QByteArray dps = nfse::GunzipBase64(
        QJsonDocument::fromJson(r.Body).object().value(QStringLiteral("dpsXmlGZipB64")).toString().toLatin1());
    const QByteArray nota = "<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\"><infNFSe Id=\"NFS" + chave.toLatin1() +
                            "\"><nNFSe>77</nNFSe><nDFSe>990001</nDFSe><cStat>100</cStat>" + nfe::StripDeclaration(dps) +
                            "</infNFSe></NFSe>";
    return FakeHttpResponse::Json(201, R"({"chaveAcesso":")" + chave.toLatin1() + R"(","nfseXmlGZipB64":")" +
                                           nfse::GzipBase64(nota) + "\"}");
  });
  // From here on calls to the national service go to the fake server; the empty override at the
  // end of the test takes this back.
  nfse::SetEndpointOverride(nacional.BaseUrl());

  const int64_t os = NovaOs();
  Concluida(os);
  page->AbrirOrdem(os);
  {
    NichoDialogs recusada(*window, true);
    Click(page->BtnNfse());
    EXPECT_EQ(recusada.Titles, QStringList{QStringLiteral("NFS-e não emitida")});
    EXPECT_EQ(recusada.Messages, QStringList{QStringLiteral("E0312 - Tomador inexistente")});
  }
  // Refused: the order stays concluded with no note, ready to try again.
  EXPECT_EQ(Status(os), QStringLiteral("concluida"));
  // No document stays linked to the order. Otherwise the button would be hidden and the second
  // attempt impossible.
  EXPECT_EQ(page->DocId(), 0);
  EXPECT_TRUE(page->BtnNfse()->isVisible());

  recusar = false;
  {
    NichoDialogs autorizada(*window, true);
    Click(page->BtnNfse());
    EXPECT_EQ(autorizada.Titles, QStringList{QStringLiteral("NFS-e autorizada")});
    ASSERT_EQ(autorizada.Messages.size(), 1);
    EXPECT_TRUE(autorizada.Messages[0].endsWith(QStringLiteral("NFS-e 77"))) << autorizada.Messages[0].toStdString();
  }
  EXPECT_GT(page->DocId(), 0);
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :id"), {IdOs(page->DocId())}),
            QStringLiteral("autorizada"));
  // One request for each click: neither the refusal nor the success led to a further call.
  EXPECT_EQ(nacional.RequestCount(), 2u);

  // Endpoint, configuration and company mode outlive the test, so they are put back for whatever
  // runs next.
  nfse::SetEndpointOverride(QString());
  ErpConfig() = salvo;
  DbExec(QStringLiteral("update empresa set fiscal_modo = 'simulacao'"));
}

// Both stations work on an order that stays open, so comparing the status would notice nothing.
// The version read on opening is what tells the page that its copy is old.
TEST_F(OsPagina, AnEditorOpenedBeforeAnotherStationSavedKeepsItsTextAndChangesNothing) {
  const int64_t os = NovaOs();
  page->AbrirOrdem(os);
  // Station B: a discount and one line fewer.
  {
    auto b = NewConnection();
    TOsDados d;
    d.ClienteId = cliente;
    d.Equipamento = QStringLiteral("Notebook");
    d.Desconto = MOs("15");
    // Reads the current version on the second connection and passes it to the save, as a station
    // would that has just opened the order.
    QString versao = VersaoOrdemServico(*b, os);
    GravarOrdemServico(*b, os, QStringLiteral("aberta"), d, {Itens()[0], Itens()[1]}, &versao);
  }
  // Total and number of lines in one text: 80 + 300 - 15 = 365 with two lines. An overwrite by the
  // old editor would bring back 405 and three.
  const QString antes = DbScalarStr(QStringLiteral("select total::text || ' ' || (select count(*) from ordem_servico_item "
                                                   "where ordem_id = :o) from ordem_servico where id = :o2"),
                                    {IdOs(os), IdOs(os)});
  page->Equipamento()->SetValue(QStringLiteral("Notebook Dell, com fonte"));
  Click(page->BtnSalvar());
  EXPECT_EQ(LastErrorText, QStringLiteral("Este registro foi alterado por outro usuário. Reabra para ver a versão atual."));
  // The refused text stays on screen, so the user can copy it before opening the order again.
  EXPECT_EQ(page->Equipamento()->Value(), QStringLiteral("Notebook Dell, com fonte"));
  EXPECT_EQ(DbScalarStr(QStringLiteral("select total::text || ' ' || (select count(*) from ordem_servico_item "
                                       "where ordem_id = :o) from ordem_servico where id = :o2"),
                        {IdOs(os), IdOs(os)}),
            antes);
  // Advancing saves first: refused the same way, the order stays open.
  LastErrorText.clear();
  Click(page->BtnAvancar());
  EXPECT_EQ(LastErrorText, QStringLiteral("Este registro foi alterado por outro usuário. Reabra para ver a versão atual."));
  EXPECT_EQ(Status(os), QStringLiteral("aberta"));
  // Reopened it saves, and saves again without reopening.
  page->AbrirOrdem(os);
  page->Equipamento()->SetValue(QStringLiteral("Notebook Dell, com fonte"));
  // The first save changes the order's version, and the page must take over the new one. If it did
  // not, the second save would be refused as if another station had written in between.
  EXPECT_TRUE(page->Save());
  page->Equipamento()->SetValue(QStringLiteral("Notebook Dell"));
  EXPECT_TRUE(page->Save());
  EXPECT_EQ(DbScalarStr(QStringLiteral("select equipamento from ordem_servico where id = :o"), {IdOs(os)}),
            QStringLiteral("Notebook Dell"));
}
