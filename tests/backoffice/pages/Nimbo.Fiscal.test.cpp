/*
 * Exercises the fiscal documents page against a test database: how it lists, filters and totals
 * documents, cancels them, and exports their XML and PDF. The fixture inserts six documents once
 * for the whole suite and shares their ids through static members, so a test that changes a row's
 * status has to put it back for the others. Before each test a fresh user is signed in and the
 * last error text is cleared. Dialogs are driven through the showing hook, which presses their
 * buttons from inside the modal call, and results are read back from the grid, the cards and the
 * tables.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "Erp.Db.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Nimbo.Fiscal.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Recibos.h"
#include "TestDb.h"
#include "UI.DataTable.h"
#include "UI.Modal.h"
#include "UI.Stat.h"

namespace {

// Wraps an id in a QVariant as qlonglong explicitly, because int64_t can be a plain long, for
// which QVariant has no unambiguous constructor.
QVariant L(int64_t v) { return QVariant::fromValue<qlonglong>(v); }

// A company in simulation mode with documents of every model and state.
class Fiscal : public DbTest {
 protected:
  // Filled once by SetUpTestSuite and read by the tests as the expected row ids. They are static
  // because gtest builds a new fixture object for each test.
  static inline int64_t nfe = 0, nfce = 0, nfse = 0, contingencia = 0, pendente = 0, antiga = 0;

  // Inserts one document and returns its id. ANumero also serves as origem_id and as the tail of
  // chave, so number 10 gives 'CH10' and different numbers keep the keys apart. The values are
  // bound by position, so their order has to follow the placeholders in the SQL. AHoursAgo moves
  // emitido_em back from now, which fixes the order of the list.
  static int64_t Doc(const char* AModelo, int ASerie, int ANumero, const char* AStatus, const QVariant& ADest,
                     const char* AValor, int AHoursAgo, const QVariant& AXml) {
    return DbScalarInt(QStringLiteral("insert into documento_fiscal (modelo, serie, numero, status, origem, origem_id, "
                                      "destinatario, valor, emitido_em, xml, chave) values (:m, :s, :n, :st, 'venda', :o, "
                                      ":d, :v::numeric, now() - make_interval(hours => :h), :x, 'CH' || :n2) "
                                      "returning id"),
                       {QString::fromLatin1(AModelo), ASerie, ANumero, QString::fromLatin1(AStatus), ANumero, ADest,
                        QString::fromLatin1(AValor), AHoursAgo, AXml, ANumero},
                       0);
  }

  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    // Simulation mode is what the service status text in the last test depends on.
    DbExec(QStringLiteral(
        "update empresa set razao_social = 'Loja Teste Ltda', cnpj = '12.345.678/0001-95', uf = 'SP', crt = 3, "
        "fiscal_modo = 'simulacao', fiscal_ambiente = 2"));
    // A null that still carries the string type, for documents without a recipient or without
    // stored XML.
    const QVariant none(QMetaType::fromType<QString>());
    // Ages of 1 to 5 hours make the newest-first order predictable, and 40 * 24 hours puts the
    // last one outside the default period. The recipients cover the display forms: 14 digits, 11
    // digits, a name, null, and a four-digit text that fits no document format.
    nfe = Doc("55", 1, 10, "autorizada", QStringLiteral("12345678000195"), "100", 1, QStringLiteral("<NFe>ação</NFe>"));
    nfce = Doc("65", 2, 20, "simulada", QStringLiteral("52998224725"), "30.5", 2, none);
    nfse = Doc("SE", 3, 30, "rejeitada", QStringLiteral("Maria Silva"), "50", 3, none);
    contingencia = Doc("65", 2, 21, "contingencia", none, "10", 4, none);
    pendente = Doc("65", 2, 22, "pendente", QStringLiteral("1234"), "5", 5, none);
    antiga = Doc("55", 1, 9, "autorizada", none, "40", 40 * 24, none);
  }

  void SetUp() override {
    DbTest::SetUp();
    // The sequence value makes the login unique, so every test gets its own user. Audit counts
    // filtered by this user's id therefore start at zero whatever earlier tests wrote.
    const int64_t u = DbScalarInt(QStringLiteral("insert into usuario (nome, login) values ('Gerente', 'g' || "
                                                 "nextval('usuario_id_seq')) returning id"),
                                  {}, 0);
    TErpSession::User = {u, QStringLiteral("Gerente"), QStringLiteral("gerente"), QStringLiteral("gerente")};
    LastErrorText.clear();
  }
  // The hook has to be dropped here: the lambdas assigned to it capture locals of the test body by
  // reference, and those are gone once the body returns.
  void TearDown() override {
    TErpSession::User = {};
    TErpDialog::OnShowing = nullptr;
    ScreenTestMode = false;
  }

  // Looks the column up by its name, so the tests don't depend on where it stands in the grid.
  static QStringList Column(TUIDataTable* ATable, const QString& AColumn) {
    QStringList out;
    const int c = ATable->ColumnIndexOf(AColumn);
    for (int r = 0; r < ATable->MemRowCount(); ++r) out << ATable->GetMemCellValue(r, c);
    return out;
  }
  // Ids in stored row order, so comparing this list checks the sorting as well as which documents
  // are present.
  static QList<int64_t> Ids(const TDocumentosPage& APage) {
    QList<int64_t> out;
    for (int r = 0; r < APage.Table()->MemRowCount(); ++r) out << APage.RowIdAt(r);
    return out;
  }
  // Reads the table rather than the grid, to show what was really written.
  static QString StatusOf(int64_t AId) {
    return DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :id"), {L(AId)});
  }
};

TEST_F(Fiscal, MenuIdOpensThePage) {
  // The registry is global. It is emptied first so that the page can come from RegisterFiscalPages
  // alone, and emptied again afterwards so that nothing stays registered for other tests.
  ClearPageRegistry();
  RegisterFiscalPages();
  std::unique_ptr<TErpPage> p(CreatePage(QStringLiteral("documentos-fiscais"), nullptr));
  ClearPageRegistry();
  EXPECT_NE(dynamic_cast<TDocumentosPage*>(p.get()), nullptr);
}

TEST_F(Fiscal, ListsTheDocumentsOfThePeriodAndFilters) {
  TDocumentosPage p(nullptr);
  p.resize(1300, 760);
  p.show();
  ASSERT_TRUE(p.WaitLoaded());
  EXPECT_EQ(Ids(p), (QList<int64_t>{nfe, nfce, nfse, contingencia, pendente}));
  EXPECT_EQ(Column(p.Table(), "tipo"), (QStringList{"NF-e", "NFC-e", "NFS-e", "NFC-e", "NFC-e"}));
  EXPECT_EQ(Column(p.Table(), "numero"), (QStringList{"1/10", "2/20", "3/30", "2/21", "2/22"}));
  EXPECT_EQ(Column(p.Table(), "destinatario"),
            (QStringList{"12.345.678/0001-95", "529.982.247-25", "Maria Silva", "Consumidor final", "1234"}));
  EXPECT_EQ(Column(p.Table(), "situacao"),
            (QStringList{"Autorizada", "Simulada", "Rejeitada", "Contingencia", "Pendente"}));
  // Contingency counts in neither card.
  EXPECT_DOUBLE_EQ(p.StatTotal()->NumericValue(), 130.5);
  // Simulated notes count together with authorised ones: nfe and nfce make 2, and their values 100
  // + 30.5 make the 130.5 above.
  EXPECT_DOUBLE_EQ(p.StatAutorizadas()->NumericValue(), 2);
  // The rejected nfse and the pending NFC-e.
  EXPECT_DOUBLE_EQ(p.StatProblemas()->NumericValue(), 2);
  EXPECT_TRUE(p.StatProblemas()->SubText().isEmpty());

  // A sale of the till whose NFC-e never left has no row here: the card counts
  // the notes the list shows and names the sale, and where it is listed.
  DbExec(QStringLiteral("insert into venda (pdv, operador_id, status, finalizada_em) "
                        "values (1, :u, 'finalizada', now() - interval '1 hour')"),
         {QVariant::fromValue(TErpSession::User.Id)});
  p.Reload();
  ASSERT_TRUE(p.WaitLoaded());
  EXPECT_DOUBLE_EQ(p.StatProblemas()->NumericValue(), 2);
  EXPECT_EQ(p.StatProblemas()->SubText(), QStringLiteral("Vendas do PDV: 1 sem NFC-e"));
  p.Modelo()->SetItemIndex(1);  // NF-e only: the sale is none of them
  p.Reload();
  ASSERT_TRUE(p.WaitLoaded());
  EXPECT_DOUBLE_EQ(p.StatProblemas()->NumericValue(), 0);
  EXPECT_TRUE(p.StatProblemas()->SubText().isEmpty());
  // Takes the sale out again so that it can't show up in the cards of later tests.
  DbExec(QStringLiteral("delete from venda where documento_fiscal_id is null"));

  // Indexes into the two combo boxes with the ids they must leave. Model 1 is NF-e, 2 NFC-e and 3
  // NFS-e; status 2 finds the simulated note and 5 the pending one, while status 3 and the pair
  // 2/4 match nothing here. Index -1 means nothing is chosen and has to behave like 0, without a
  // filter.
  struct Case {
    int modelo, status;
    QList<int64_t> ids;
  } cases[] = {{1, 0, {nfe}},       {2, 0, {nfce, contingencia, pendente}}, {3, 0, {nfse}},
               {0, 2, {nfce}},      {0, 5, {pendente}},                     {0, 3, {}},
               {2, 4, {}},          {-1, 0, {nfe, nfce, nfse, contingencia, pendente}}};
  for (const Case& c : cases) {
    p.Modelo()->SetItemIndex(c.modelo);
    p.Status()->SetItemIndex(c.status);
    p.Reload();
    ASSERT_TRUE(p.WaitLoaded());
    EXPECT_EQ(Ids(p), c.ids) << c.modelo << "/" << c.status;
  }
  p.Modelo()->SetItemIndex(0);
  p.Status()->SetItemIndex(0);
  // Starting 50 days back brings in the 40-day-old document: six rows, and 130.5 + 40 = 170.5 in
  // the total.
  p.De()->SetValue(FormatDateBr(QDate::currentDate().addDays(-50)));
  p.Reload();
  ASSERT_TRUE(p.WaitLoaded());
  EXPECT_EQ(Ids(p).size(), 6);
  EXPECT_DOUBLE_EQ(p.StatTotal()->NumericValue(), 170.5);
}

TEST_F(Fiscal, SimulatedDocumentCancelledWithAJustification) {
  TDocumentosPage p(nullptr);
  p.resize(1300, 760);
  p.show();
  ASSERT_TRUE(p.WaitLoaded());

  // States that cannot be cancelled never open the dialog.
  int shown = 0;
  // Counts a dialog that opens by mistake and presses its second button, so the test fails on the
  // count instead of hanging in a modal loop.
  TErpDialog::OnShowing = [&](TUIModal* m) {
    ++shown;
    m->AccItemDoAction(2, TUIAccAction::aaInvoke, {});
  };
  for (int64_t id : {nfse, contingencia, pendente}) p.Cancelar(id);
  EXPECT_EQ(shown, 0);

  // 14 characters after trimming keep the dialog open with the field error; 15 go.
  QString error;
  TErpDialog::OnShowing = [&](TUIModal* m) {
    ++shown;
    TUIInput* just = m->findChild<TUIInput*>();
    // A fatal assertion would return from the hook with the dialog still open, so the failure is
    // recorded and the dialog closed by hand.
    if (!just) {
      ADD_FAILURE() << "no justification input";
      m->CloseModal();
      return;
    }
    just->SetValue(QStringLiteral("  troca de itens  "));
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
    EXPECT_TRUE(m->Showing());
    // Kept now, because the next value is accepted and the input goes away with the dialog.
    error = just->ErrorMessage();
    just->SetValue(QStringLiteral(" troca de itens. "));
    m->AccItemDoAction(1, TUIAccAction::aaInvoke, {});
    if (m->Showing()) m->CloseModal();  // never hang on a failure
  };
  p.Cancelar(nfce);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(error, QStringLiteral("Mínimo de 15 caracteres"));
  EXPECT_EQ(LastErrorText, QString());
  EXPECT_EQ(StatusOf(nfce), QStringLiteral("cancelada"));
  // The stored reason is the trimmed text behind a fixed prefix; the spaces around the typed
  // justification are gone.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select motivo from documento_fiscal where id = :id"), {L(nfce)}),
            QStringLiteral("Cancelada: troca de itens."));
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from auditoria where acao = 'nota.cancelar' and detalhe = :d "
                                       "and usuario_id = :u"),
                        {QStringLiteral("documento %1").arg(nfce), L(TErpSession::User.Id)}, 0),
            1);
  // Cancelling makes the page load again without a call to Reload. Row 1 is still nfce, as its
  // issue time did not change.
  ASSERT_TRUE(p.WaitLoaded());
  EXPECT_EQ(Column(p.Table(), "situacao")[1], QStringLiteral("Cancelada"));
  // nfce is shared by the suite, so its status goes back to the seeded one.
  DbExec(QStringLiteral("update documento_fiscal set status = 'simulada' where id = :id"), {L(nfce)});

  // A justification the issuer refuses comes back with its message.
  p.CancelarCom(nfe, QStringLiteral("curta"));
  // CancelarCom takes the text directly and skips the dialog with its length check. The five
  // characters of "curta" thus reach the issuer, whose own minimum refuses them.
  EXPECT_EQ(LastErrorText,
            QStringLiteral("Cancelamento recusado: A justificativa precisa de pelo menos 15 caracteres."));
  EXPECT_EQ(StatusOf(nfe), QStringLiteral("autorizada"));

  // A profile without the permission is refused before anything else.
  TErpSession::User.Perfil = QStringLiteral("caixa");
  LastErrorText.clear();
  p.Cancelar(nfe);
  // The hook is still installed, so a dialog opened for this profile would have raised the count
  // to 2.
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(LastErrorText.isEmpty());
}

// The note was cancelled at another station while this one typed the
// justification: the page says so and writes no audit row. A refusal of the
// database reads in Portuguese.
TEST_F(Fiscal, ACancellationThatComesSecondOrIsRefusedSaysWhy) {
  TDocumentosPage p(nullptr);
  // Undoes the changes in a destructor so that the shared table and row are restored even if an
  // exception ends the test early. "if exists" covers an exit before the constraint was added.
  struct Restore {
    ~Restore() {
      DbExec(QStringLiteral("alter table documento_fiscal drop constraint if exists teste_sem_cancelar"));
      DbExec(QStringLiteral("update documento_fiscal set status = 'simulada', motivo = null where id = :id"), {L(nfce)});
    }
  } restore;
  const QString just = QStringLiteral("Venda lançada em duplicidade");
  // Plays the other station by writing the cancellation straight into the table.
  DbExec(QStringLiteral("update documento_fiscal set status = 'cancelada', motivo = 'Cancelada: outra estação' where id = :id"),
         {L(nfce)});
  p.CancelarCom(nfce, just);
  EXPECT_EQ(LastErrorText, QStringLiteral("Cancelamento recusado: Esta nota já foi cancelada."));
  // The first station's reason survives the refused second attempt.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select motivo from documento_fiscal where id = :id"), {L(nfce)}),
            QStringLiteral("Cancelada: outra estação"));

  // The note must be open to cancellation again, or the earlier refusal would answer before the
  // database constraint is reached.
  DbExec(QStringLiteral("update documento_fiscal set status = 'simulada' where id = :id"), {L(nfce)});
  // "not valid" skips the check of rows already stored but still applies it to new writes, so the
  // page's own update is what fails.
  DbExec(QStringLiteral("alter table documento_fiscal add constraint teste_sem_cancelar check (status <> 'cancelada') not valid"));
  LastErrorText.clear();
  p.CancelarCom(nfce, just);
  EXPECT_EQ(LastErrorText, QStringLiteral("Um dos valores não é aceito pelas regras do cadastro."));
  EXPECT_EQ(StatusOf(nfce), QStringLiteral("simulada"));
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from auditoria where acao = 'nota.cancelar' and usuario_id = :u"),
                        {L(TErpSession::User.Id)}, -1),
            0);
}

TEST_F(Fiscal, XmlWrittenPrivatelyWithBomAndOpened) {
  QStringList opened;
  // ShellOpen is a static hook; replacing it records the paths instead of starting a desktop
  // program, and the saved one is put back at the end.
  auto saved = TErpVendasPdvView::ShellOpen;
  TErpVendasPdvView::ShellOpen = [&opened](const QString& APath) { opened << APath; };
  TDocumentosPage p(nullptr);

  p.VerXml(nfce);  // nothing stored
  EXPECT_TRUE(opened.isEmpty());
  // The long text is followed by a shorter one under the same file name. If the second write did
  // not truncate the file, the tail of the first would remain and the exact comparison below would
  // fail.
  for (const QString& xml : {QStringLiteral("<NFe>ação longa</NFe>"), QStringLiteral("<NFe/>")}) {
    DbExec(QStringLiteral("update documento_fiscal set xml = :x where id = :id"), {xml, L(nfe)});
    p.VerXml(nfe);
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(QFileInfo(opened.last()).fileName(), QStringLiteral("nimbo-doc-%1.xml").arg(nfe));
    QFile f(opened.last());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The byte order mark comes first, then the stored text in UTF-8, byte for byte.
    EXPECT_EQ(f.readAll(), QByteArray("\xEF\xBB\xBF") + xml.toUtf8());
    // Masking leaves just the bits that must be off, so the owner's permissions play no part in
    // the comparison.
    EXPECT_EQ(f.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
    // The folder is checked as well: other accounts may neither list it nor enter it.
    EXPECT_EQ(QFileInfo(QFileInfo(opened.last()).path()).permissions() & (QFile::ExeOther | QFile::ReadOther),
              QFile::Permissions());
  }
  EXPECT_EQ(opened.size(), 2);
  ScreenTestMode = true;  // the screen test opens nothing with the desktop
  p.VerXml(nfe);
  EXPECT_EQ(opened.size(), 2);
  TErpVendasPdvView::ShellOpen = saved;
}

TEST_F(Fiscal, ServiceStatusAndPdfFailuresReachTheUser) {
  TDocumentosPage p(nullptr);
  ScreenTestMode = true;  // the message dialog answers itself
  p.StatusServico();
  EXPECT_EQ(p.StatusText(), QStringLiteral("Emissão em modo simulação: notas sem valor fiscal, sem certificado nem SEFAZ."));

  // This document was seeded without XML, which is what the PDF needs. The reason has to reach the
  // user together with the general message.
  p.AbrirPdf(pendente);
  EXPECT_EQ(LastErrorText, QStringLiteral("Não foi possível gerar o PDF: Documento sem XML (emissão não concluída)."));
}

}  // namespace
