/*
 * Tests the generic registration screen, TErpCrudView, against a real database, together with the
 * entity descriptions that drive it. A table of cases takes each entity through create, reopen,
 * edit, refusal and delete, and the later tests look closer at lists, layout, rights, concurrent
 * changes, limits, search and export. Most tests open a screen for an entity id, put values
 * through the form, save, and then compare the stored row, the last error text and the toasts. The
 * session's profile and modules, the entity catalogue and the screen-test flag are global, so a
 * test that changes one puts it back before it ends. Rows stay in the database between tests,
 * which is why counts are taken relative to an earlier count or after a delete.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include "DocumentNumbers.h"
#include "Erp.Db.h"
#include "Erp.Session.h"
#include "Nimbo.Crud.h"
#include "Nimbo.Entities.h"
#include "Nimbo.Gestao.Base.h"
#include "ImageProbe.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "UI.Contrast.h"
#include "UI.DataTable.h"
#include "UI.Input.h"
#include "UI.Labels.h"
#include "UI.Panel.h"
#include "UI.Select.h"
#include "UI.TextArea.h"
#include "SeenToasts.h"
#include "UI.Toast.h"
#include "UI.Toggle.h"

namespace {

const QStringList kAllModules = {"grade", "condicional", "troca", "balanca", "promocao", "lote", "servicos", "crediario"};

using Toasts = TSeenToasts;

// Wraps the amount as a Money inside the QVariant, the type that Canon looks for, so typed and
// stored amounts compare as the same kind of value.
QVariant M(const char* AText) { return QVariant::fromValue(Money::Parse(QString::fromLatin1(AText))); }

// A value as the form gives it back, in one comparable text.
QString Canon(const QVariant& v) {
  // Null gets a text of its own, so a field that came back empty is not taken for one holding an
  // empty string.
  if (!v.isValid() || v.isNull()) return QStringLiteral("<null>");
  // Must come before the plain toString at the end: QVariant gives an empty text for a custom type
  // without a registered converter, and two different amounts would then compare equal. The plain
  // form also drops the scale, so a stored 12.00 reads "12".
  if (v.metaType() == QMetaType::fromType<Money>()) return v.value<Money>().ToPlainString();
  if (v.metaType().id() == QMetaType::QDate) return v.toDate().toString(Qt::ISODate);
  if (v.metaType().id() == QMetaType::Bool) return v.toBool() ? "true" : "false";
  return v.toString();
}

// The -1 passed along is a value no count can have, so it can't be confused with an empty table.
int64_t Count(const QString& ATable) { return DbScalarInt("select count(*) from " + ATable, {}, -1); }

// Whether clicks and keys leave a field as it was: inputs are disabled, selects
// and toggles ignore them (drawn readable, not faded).
bool Unchangeable(TErpCrudView& AView, const QString& AField) {
  QWidget* w = AView.ControlOf(AField);
  // Text controls are judged by their enabled state alone; no keys are sent to them.
  if (dynamic_cast<TUIInput*>(w) || dynamic_cast<TUITextArea*>(w)) return !w->isEnabled();
  // A disabled select or toggle fails the check, because these must stay enabled to be drawn
  // readable and ignore input instead.
  if (!w->isEnabled()) return false;
  const QString before = Canon(AView.GetValue(AField));
  // Clicks near the lower left corner, on the control itself and not on its caption, then tries
  // Down and Space, the keys that would move a select or flip a toggle.
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(12, w->height() - 12));
  QTest::keyClick(w, Qt::Key_Down);
  QTest::keyClick(w, Qt::Key_Space);
  // The form must be clean when this is called: a form already dirty gives false even if the field
  // held its value. Checking Dirty also catches a change that was made and undone.
  return Canon(AView.GetValue(AField)) == before && !AView.Dirty();
}

class CrudDb : public DbTest {
 protected:
  // Ids of the base rows, set once per suite. Fill uses them for the look-up fields and some tests
  // read or edit these rows directly.
  static inline int64_t Cliente = 0, Produto = 0;

  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    TErpSession::User = {1, "Admin", "admin", "admin"};
    TErpSession::Empresa = {};
    TErpSession::Empresa.Modulos = kAllModules;
    // Rows the look-ups of the forms offer.
    Cliente = DbScalarInt("insert into pessoa (nome, cliente) values ('Cliente base', true) returning id", {}, 0);
    Produto = DbScalarInt("insert into produto (descricao, preco_venda) values ('Produto base', 5) returning id", {}, 0);
    // The sales that tests insert take their operator from this table with "select ... from
    // usuario limit 1"; with no row there they would insert nothing.
    DbExec("insert into usuario (nome, login, perfil) values ('Op', 'op', 'caixa')");
    // Comes after the modules are set, because the catalogue is built from the modules of that
    // moment and does not follow later changes until it is built again.
    BuildEntities();
    ScreenTestMode = true;  // confirmations answer yes
  }
  static void TearDownTestSuite() {
    // The flag is global: left on, confirmations in suites run later would be answered without
    // asking.
    ScreenTestMode = false;
    TErpSession::User = {};
    TErpSession::Empresa = {};
    DbTest::TearDownTestSuite();
  }

  // Gives a shown, parentless screen that the caller owns. It has to be shown and sized for
  // layout, clicks, focus and screen grabs to mean anything. The entity is looked up at this
  // moment, so a screen opened after BuildEntities uses the new catalogue.
  std::unique_ptr<TErpCrudView> Screen(const QString& AId) {
    std::unique_ptr<TErpCrudView> v(TErpCrudView::Create(nullptr, EntityById(AId)));
    v->resize(1200, 800);
    v->show();
    return v;
  }
};

// A value the form must refuse, with the whole message expected in LastErrorText, caption
// included.
struct BadValue {
  QString Field;
  QVariant Value;
  QString Message;
};

// One entity's trip through the big test below. Valid must be enough for a save to succeed, since
// the refusal steps fill it in first and then spoil one field.
struct EntityCase {
  QString Id;
  QString Table;
  std::vector<std::pair<QString, QVariant>> Valid;  // put through the form, in order
  QString EditField;
  QVariant EditValue;
  QString RequiredField;  // left empty: refused with "<caption>: campo obrigatório"
  std::vector<BadValue> Bad;
  QString ReferenceSql;  // makes another row refer to the row %1; empty when nothing can
  // True when a row in use is switched off through "ativo" instead of being deleted; false when
  // the database's refusal is what the user gets.
  bool Inactivates = false;
};

std::vector<EntityCase> Cases() {
  const QString today = QDate::currentDate().toString("dd/MM/yyyy");
  // Shared by customers and suppliers, which live in the same table. The first has wrong check
  // digits; the second passes the check-digit sum but is eleven equal digits; the third is the
  // valid supplier number with 81 turned into 00. The date is given as text because a QDate can't
  // hold 31 February.
  const std::vector<BadValue> pessoaBad = {
      {"cpf_cnpj", "12345678900", "CPF / CNPJ: inválido"},
      {"cpf_cnpj", "111.111.111-11", "CPF / CNPJ: inválido"},
      {"cpf_cnpj", "11.222.333/0001-00", "CPF / CNPJ: inválido"},
      {"email", "ana@", "E-mail: e-mail inválido"},
      {"nascimento", "31/02/1990", "Nascimento: data inválida"},
  };
  // The %1 is filled with the row's id just before the statement runs, as in the other reference
  // statements of the table.
  const QString tituloPessoa =
      "insert into titulo (tipo, pessoa_id, descricao, vencimento, valor) values ('R', %1, 'x', current_date, 1)";
  // An empty QVariant in the valid values marks a look-up whose id is not known here; Fill
  // replaces it with a base row, and the comparison after reopening skips it.
  return {
      {"clientes", "pessoa",
       {{"tipo", "F"}, {"cpf_cnpj", "529.982.247-25"}, {"nome", "Ana Souza"}, {"rg", "12345"},
        {"nascimento", QDate(1990, 5, 17)}, {"email", "ana@example.com"}, {"celular", "11988887777"},
        {"cep", "01310100"}, {"cidade", "São Paulo"}, {"uf", "SP"}, {"cod_municipio", qlonglong(3550308)},
        {"limite_credito", M("150.50")}, {"observacao", "Cliente antiga"}},
       "nome", "Ana Souza Lima", "nome", pessoaBad, tituloPessoa, true},
      {"fornecedores", "pessoa",
       {{"tipo", "J"}, {"cpf_cnpj", "11.222.333/0001-81"}, {"nome", "Distribuidora Sul"}, {"fantasia", "Sul"},
        {"ie", "123"}, {"fone", "1133334444"}},
       "fantasia", "Sul Distribuição", "nome", pessoaBad, tituloPessoa, true},
      {"produtos", "produto",
       {{"codigo", "A-77"}, {"descricao", "Caneta azul"}, {"unidade", "CX"}, {"preco_custo", M("1.20")},
        {"margem", M("50")}, {"preco_venda", M("2.90")}, {"estoque_minimo", M("3.5")}, {"pesavel", true},
        {"codigo_balanca", qlonglong(1234)}, {"genero", "Unissex"}, {"ncm", "96081000"}, {"origem", "2"}},
       "preco_venda", M("3.10"), "descricao", {},
       "insert into lote (produto_id, lote, validade) values (%1, 'L1', current_date)", true},
      {"formas-pagamento", "forma_pagamento",
       {{"nome", "Cartão Elo"}, {"tipo", "credito"}, {"tpag", "03"}, {"atalho", "E"}, {"parcelas_max", qlonglong(6)},
        {"permite_troco", false}},
       "parcelas_max", qlonglong(10), "nome", {},
       "insert into titulo (tipo, descricao, vencimento, valor, forma_pagamento_id) values ('P', 'x', current_date, 1, %1)",
       true},
      {"categorias", "categoria", {{"nome", "Papelaria"}, {"cor", "#22c55e"}}, "cor", "#000000", "nome", {},
       "insert into produto (descricao, preco_venda, categoria_id) values ('x', 1, %1)", false},
      {"marcas", "marca", {{"nome", "Bic"}}, "nome", "BIC", "nome", {},
       "insert into produto (descricao, preco_venda, marca_id) values ('x', 1, %1)", false},
      {"servicos", "servico",
       {{"descricao", "Conserto"}, {"codigo_lc116", "14.01"}, {"aliquota_iss", M("3.5")}, {"preco", M("80")}},
       "preco", M("95"), "codigo_lc116", {},
       "with o as (insert into ordem_servico (cliente_id) select id from pessoa order by id limit 1 returning id) "
       "insert into ordem_servico_item (ordem_id, servico_id, descricao, quantidade, preco_unit, total) "
       "select o.id, %1, 'x', 1, 1, 1 from o",
       true},
      {"promocoes", "promocao",
       {{"nome", "Leve 3"}, {"tipo", "leve_pague"}, {"produto_id", QVariant()}, {"leve", qlonglong(3)},
        {"pague", qlonglong(2)}, {"inicio", QDate(2026, 1, 1)}, {"fim", QDate(2026, 1, 31)}},
       "fim", QDate(2026, 2, 28), "nome",
       {{"fim", "32/01/2026", "Fim: data inválida"}}, "", false},
      {"lotes", "lote",
       {{"produto_id", QVariant()}, {"lote", "L-2026"}, {"fabricacao", QDate(2026, 1, 2)},
        {"validade", QDate(2026, 6, 30)}, {"quantidade", M("12.5")}},
       "quantidade", M("7"), "lote", {{"validade", "30/13/2026", "Validade: data inválida"}}, "", false},
      {"vales", "vale_troca",
       {{"codigo", "VT-1"}, {"cliente_id", QVariant()}, {"valor", M("50")}, {"saldo", M("50")},
        {"validade", QDate(2026, 12, 31)}, {"origem", "Troca"}},
       "origem", "Troca de tamanho", "codigo", {{"emissao", "00/00/0000", "Emissão: data inválida"}},
       "with v as (insert into venda (pdv, operador_id) select 1, id from usuario order by id limit 1 returning id) "
       "insert into vale_uso (vale_id, venda_id, valor) select %1, v.id, 1 from v",
       false},
  };
  (void)today;
}

// Fills the form field by field, the way a user would, with look-ups taking
// the suite's base rows.
void Fill(TErpCrudView& v, const EntityCase& c, int64_t ACliente, int64_t AProduto) {
  // Order matters, since one field can change another: "pesavel" comes before "codigo_balanca"
  // because the scale code is disabled until the product is sold by weight.
  for (const auto& [field, value] : c.Valid) {
    QVariant x = value;
    // Just these two look-ups are replaced. An empty value for another field goes to the form as
    // it is, which clears that field.
    if (!x.isValid() && field == "produto_id") x = qlonglong(AProduto);
    if (!x.isValid() && field == "cliente_id") x = qlonglong(ACliente);
    v.SetValue(field, x);
  }
}

}  // namespace

TEST_F(CrudDb, EveryCatalogueEntityListsCreatesEditsValidatesAndDeletes) {
  for (const EntityCase& c : Cases()) {
    SCOPED_TRACE(c.Id.toStdString());
    auto v = Screen(c.Id);
    const TErpEntity* e = v->Entity();
    // Counts are compared with this one, because rows from earlier cases and tests are still in
    // the table: "pessoa" is used by two of the cases.
    const int64_t before = Count(c.Table);

    // Create.
    v->OpenNew();
    EXPECT_TRUE(v->Editing());
    EXPECT_EQ(v->FormTitle()->Caption(), e->NewCaption());
    Fill(*v, c, Cliente, Produto);
    EXPECT_TRUE(v->Dirty());
    ASSERT_TRUE(v->Save()) << LastErrorText.toStdString();
    EXPECT_FALSE(v->Editing());
    // A save closes the form but keeps the id of the row it wrote, which is how a new row's id is
    // found here.
    const int64_t id = v->EditId();
    ASSERT_GT(id, 0);
    EXPECT_EQ(Count(c.Table), before + 1);
    bool listed = false;
    // The row has to be in the table without a call to Reload, so the save itself must refresh the
    // list.
    for (int r = 0; r < v->Table()->MemRowCount(); ++r) listed |= v->RowIdAt(r) == id;
    EXPECT_TRUE(listed);

    // Reopen and compare what was typed with what came back.
    v->OpenRecord(id);
    // Loading values into the controls must not count as typing, or a form just opened would ask
    // before it closes.
    EXPECT_FALSE(v->Dirty());
    EXPECT_EQ(v->FormTitle()->Caption(), "Editar " + e->Singular.toLower());
    for (const auto& [field, value] : c.Valid) {
      if (!value.isValid()) continue;
      QVariant typed = value;
      // Texts typed into a masked input come back as their digits.
      const int fi = e->IndexOf(field);
      const TErpFieldKind k = e->Fields[fi].Kind;
      // For example "529.982.247-25" comes back as "52998224725", so the expected value is reduced
      // the same way.
      if (k == fkCpfCnpj || k == fkPhone || k == fkCep) typed = OnlyDigits(value.toString());
      EXPECT_EQ(Canon(v->GetValue(field)), Canon(typed)) << field.toStdString();
    }

    // Edit, save, reopen.
    v->SetValue(c.EditField, c.EditValue);
    EXPECT_TRUE(v->Dirty());
    ASSERT_TRUE(v->Save()) << LastErrorText.toStdString();
    // Opened again because the save closed the form; the value compared is then the one read from
    // the database, not the one left in the control.
    v->OpenRecord(id);
    EXPECT_EQ(Canon(v->GetValue(c.EditField)), Canon(c.EditValue));
    // Still one more than at the start: an edit must update the row and not insert a second one.
    EXPECT_EQ(Count(c.Table), before + 1);

    // Refusals: nothing written, the first message in the error toast.
    struct Refusal {
      QString Field;
      QVariant Value;
      QString Message;
    };
    std::vector<Refusal> refusals;
    // The message is built from the entity's own caption, so renaming a field's caption needs no
    // change here.
    refusals.push_back({c.RequiredField, QVariant(),
                        e->Fields[e->IndexOf(c.RequiredField)].Caption + ": campo obrigatório"});
    for (const BadValue& b : c.Bad) refusals.push_back({b.Field, b.Value, b.Message});
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(r.Message.toStdString());
      v->OpenNew();
      // Fills the form with good values first, so the one spoiled field is the sole cause of the
      // refusal and its message is the one reported.
      Fill(*v, c, Cliente, Produto);
      v->SetValue(r.Field, r.Value);
      LastErrorText.clear();
      EXPECT_FALSE(v->Save());
      EXPECT_EQ(LastErrorText, r.Message);
      EXPECT_TRUE(v->Editing());
      EXPECT_EQ(Count(c.Table), before + 1);
      // The same refusal on the record being edited leaves the stored row as it was.
      v->OpenRecord(id);
      v->SetValue(r.Field, r.Value);
      EXPECT_FALSE(v->Save());
      // Closes the refused edit so that the next round, or the check after the loop, starts from a
      // fresh load.
      v->CloseForm();
    }
    v->OpenRecord(id);
    // The row still holds the last good edit after all the refused saves on it.
    EXPECT_EQ(Canon(v->GetValue(c.EditField)), Canon(c.EditValue));
    v->CloseForm();

    // Delete: an unreferenced row goes (made here by the screen test's save);
    // a referenced one is inactivated, or kept with the database's refusal
    // when the table has no "ativo".
    Toasts toasts;
    // An empty text means that the save worked. The spare row is needed because the first one gets
    // a reference below and can't serve for a plain delete.
    ASSERT_EQ(v->TestSave(true), "");
    const int64_t spare = v->EditId();
    ASSERT_NE(spare, id);
    // The created row and the spare one.
    EXPECT_EQ(Count(c.Table), before + 2);
    v->DeleteRecord(spare);
    EXPECT_EQ(DbScalarInt("select count(*) from " + c.Table + " where id = :id", {qlonglong(spare)}, -1), 0);
    EXPECT_TRUE(toasts.Has(e->Singular + (e->Feminine ? " excluída" : " excluído"), TUIToastTone::ttSuccess));
    // Promotions and lots have no statement that refers to them, so their case ends with the plain
    // delete.
    if (c.ReferenceSql.isEmpty()) continue;
    DbExec(c.ReferenceSql.arg(id));
    // Cleared so that what is read afterwards belongs to this delete. An inactivation must leave
    // it empty, while a refusal must fill it.
    LastErrorText.clear();
    v->DeleteRecord(id);
    // In both outcomes the row has to survive; what differs is whether "ativo" was switched off.
    EXPECT_EQ(DbScalarInt("select count(*) from " + c.Table + " where id = :id", {qlonglong(id)}, -1), 1);
    if (c.Inactivates) {
      EXPECT_FALSE(DbScalar("select ativo from " + c.Table + " where id = :id", {qlonglong(id)}).toBool());
      EXPECT_TRUE(toasts.Has(e->Feminine ? "Tem movimentações: foi inativada em vez de excluída."
                                         : "Tem movimentações: foi inativado em vez de excluído.",
                             TUIToastTone::ttInfo));
      EXPECT_TRUE(LastErrorText.isEmpty());
    } else {
      EXPECT_FALSE(LastErrorText.isEmpty());
    }
    // A refused delete must not leave its transaction open, or the following statements on the
    // shared connection would run inside it.
    EXPECT_FALSE(SharedConnection().InTransaction());
  }
}

// The save and delete toasts agree with the entity's gender.
TEST_F(CrudDb, SaveAndDeleteToastsAgreeWithTheEntity) {
  // Two feminine entities and one masculine, with whole texts, because both the participle and its
  // ending change: "salva" and "excluída" against "salvo" and "excluído".
  const struct {
    QString Id;
    std::vector<std::pair<QString, QVariant>> Values;
    QString Saved, Deleted;
  } cases[] = {
      {"categorias", {{"nome", "Bazar"}}, "Categoria salva", "Categoria excluída"},
      {"marcas", {{"nome", "Tilibra"}}, "Marca salva", "Marca excluída"},
      {"servicos", {{"descricao", "Limpeza"}, {"codigo_lc116", "14.01"}}, "Serviço salvo", "Serviço excluído"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id.toStdString());
    auto v = Screen(c.Id);
    // Made before the save, so that the toasts raised from here on are seen.
    Toasts toasts;
    v->OpenNew();
    for (const auto& [field, value] : c.Values) v->SetValue(field, value);
    ASSERT_TRUE(v->Save()) << LastErrorText.toStdString();
    EXPECT_TRUE(toasts.Has(c.Saved, TUIToastTone::ttSuccess)) << toasts.Last().toStdString();
    v->DeleteRecord(v->EditId());
    EXPECT_TRUE(toasts.Has(c.Deleted, TUIToastTone::ttSuccess)) << toasts.Last().toStdString();
  }
}

// A voucher used even in part keeps its code and value and shows its balance,
// zero included; a till using it while the form is open makes the save fail.
TEST_F(CrudDb, AUsedVoucherShowsItsBalanceAndKeepsItsCodeAndValue) {
  // The insert gives no balance, so the "R$ 30,00" seen in the form below does not come from the
  // test.
  const int64_t vale =
      DbScalarInt("insert into vale_troca (codigo, valor, origem) values ('VT-USO', 30, 'Troca') returning id", {}, 0);
  // Records a sale and a use of the voucher in one statement, as a till would. Nothing here
  // touches the balance, yet the form then shows it reduced, so that is the database's work.
  const auto use = [&](const char* AValor) {
    DbExec(QStringLiteral("with v as (insert into venda (pdv, operador_id) select 1, id from usuario order by id "
                          "limit 1 returning id) insert into vale_uso (vale_id, venda_id, valor) select :id, v.id, %1 "
                          "from v")
               .arg(QString::fromLatin1(AValor)),
           {qlonglong(vale)});
  };
  // Reads the three fields as one text, so a single comparison shows that none of them changed in
  // a refused save.
  const auto stored = [&] {
    return DbScalarStr("select codigo || ' ' || valor::numeric(18,2) || ' ' || origem from vale_troca where id = :id",
                       {qlonglong(vale)});
  };
  auto v = Screen("vales");
  const auto input = [&](const char* AField) { return dynamic_cast<TUIInput*>(v->ControlOf(AField)); };
  // Both conditions are asked for: the field must refuse edits and also be drawn as disabled.
  const auto locked = [&](const char* AField) { return input(AField)->ReadOnly() && !input(AField)->isEnabled(); };

  v->OpenRecord(vale);
  EXPECT_FALSE(locked("codigo"));
  EXPECT_FALSE(locked("valor"));
  EXPECT_EQ(input("saldo")->Value(), "R$ 30,00");
  v->SetValue("valor", M("40"));
  // The use lands between the load of the form and its save. The form was opened while the value
  // could still be edited, so the lock can't help, and the save itself has to notice.
  use("10");
  LastErrorText.clear();
  EXPECT_FALSE(v->Save());
  EXPECT_EQ(LastErrorText, "Este registro foi alterado por outro usuário. Reabra para ver a versão atual.");
  EXPECT_EQ(stored(), "VT-USO 30.00 Troca");

  // Reopened after the use: code and value locked, the rest still saves.
  v->OpenRecord(vale);
  EXPECT_TRUE(locked("codigo"));
  EXPECT_TRUE(locked("valor"));
  EXPECT_EQ(input("valor")->Value(), "R$ 30,00");
  EXPECT_EQ(input("saldo")->Value(), "R$ 20,00");
  // The origin is neither code nor value, so it stays editable on a used voucher and its save must
  // leave the other two alone.
  v->SetValue("origem", QStringLiteral("Troca de cor"));
  ASSERT_TRUE(v->Save()) << LastErrorText.toStdString();
  EXPECT_EQ(stored(), "VT-USO 30.00 Troca de cor");

  // Uses up the rest: 30 - 10 - 20 = 0. The field must read "R$ 0,00" and not go blank.
  use("20");
  v->OpenRecord(vale);
  EXPECT_EQ(input("saldo")->Value(), "R$ 0,00");
  EXPECT_EQ(v->GetValue("status").toString(), "usado");
  EXPECT_TRUE(locked("valor"));

  // A new voucher is typed in full again.
  v->OpenNew();
  EXPECT_FALSE(locked("codigo"));
  EXPECT_FALSE(locked("valor"));
}

// Needs no database and no session: it checks the field and entity builders and the test CPF
// generator by themselves.
TEST(CrudMeta, BuildersOptionsAndCaptions) {
  const TErpField q = NewField("q", "Q", fkQty);
  EXPECT_EQ(q.Decimals, 3);
  EXPECT_EQ(q.Cols, 1);
  EXPECT_EQ(NewField("m", "M", fkMoney).Decimals, 2);

  // An option is split at its first bar: "J|Jurídica|PJ" gives the value J and the label
  // "Jurídica|PJ". Without a bar, the text serves as both value and label.
  const TErpField f = NewField("tipo", "Tipo", fkChoice).Opts({"F|Física", "Feminino", "J|Jurídica|PJ"});
  EXPECT_EQ(f.OptionValue(0), "F");
  EXPECT_EQ(f.OptionLabel(0), "Física");
  EXPECT_EQ(f.OptionValue(1), "Feminino");
  EXPECT_EQ(f.OptionLabel(1), "Feminino");
  EXPECT_EQ(f.OptionValue(2), "J");
  EXPECT_EQ(f.OptionLabel(2), "Jurídica|PJ");
  // The search for an option ignores case, and a value outside the list gives -1, not the first
  // option.
  EXPECT_EQ(f.OptionIndex("j"), 2);
  EXPECT_EQ(f.OptionIndex("x"), -1);

  TErpEntity e("formas", "forma_pagamento", "Formas de pagamento", "Forma de pagamento", niCredit);
  e.Feminine = true;
  EXPECT_EQ(e.NewCaption(), "Nova forma de pagamento");
  // An entity given just a table lists from it under the alias t, newest id first, until it is
  // told otherwise.
  EXPECT_EQ(e.ListFrom, "forma_pagamento t");
  EXPECT_EQ(e.OrderBy, "t.id desc");
  TErpEntity c("clientes", "pessoa", "Clientes", "Cliente", niUsers);
  EXPECT_EQ(c.NewCaption(), "Novo cliente");

  TErpField nome = NewField("nome", "Nome", fkText);
  c.Add(nome);
  // The entity took a copy when the field was added, so these changes reach the local variable and
  // not the list. A field has to be complete before it is added.
  nome = nome.Req().InGrid(150).Sec("Identificação");
  EXPECT_FALSE(c.Fields[0].Required);
  EXPECT_EQ(c.Fields[0].GridWidth, 0);
  EXPECT_TRUE(nome.Required);
  // Field names are found whatever their case, and an unknown name gives -1, so a caller must
  // check before using the result as an index.
  EXPECT_EQ(c.IndexOf("NOME"), 0);
  EXPECT_EQ(c.IndexOf("outro"), -1);
  EXPECT_FALSE(c.HasField("outro"));

  // Nine zeros are the awkward seed: their check digits would be 0 and 0, giving eleven equal
  // digits, the kind of number refused in the bad values above. The single digit checks that a
  // short seed is filled up.
  for (const char* seed : {"091530123", "000000000", "235959999", "1"}) {
    const QString cpf = MakeTestCpf(seed);
    EXPECT_EQ(cpf.size(), 11);
    EXPECT_TRUE(CpfOk(cpf)) << cpf.toStdString();
  }
  EXPECT_TRUE(MakeTestCpf("091530123").startsWith("091530123"));
  // A short seed is completed to nine digits with 1, 2, 3 and so on: "12" becomes "121234567", and
  // two check digits follow.
  EXPECT_TRUE(MakeTestCpf("12").startsWith("121234567"));
}

TEST_F(CrudDb, CatalogueFollowsTheCompanyModules) {
  // The modules alone change nothing; the catalogue has to be built again for them to count.
  TErpSession::Empresa.Modulos = {};
  BuildEntities();
  // The six entities that need no module, in catalogue order. The other four of the ten appear
  // with their modules.
  EXPECT_EQ(EntityIds(), QStringList({"clientes", "fornecedores", "produtos", "formas-pagamento", "categorias", "marcas"}));
  EXPECT_FALSE(HasEntity("vales"));
  // Written as a try block, not EXPECT_THROW, because the text of the message is checked too.
  try {
    EntityById("vales");
    ADD_FAILURE();
  } catch (const Exception& ex) {
    EXPECT_EQ(ex.Message(), "Cadastro \"vales\" não definido");
  }
  TErpEntity* semGrade = EntityById("produtos");
  EXPECT_FALSE(semGrade->HasField("colecao"));
  // A module can add a field to an entity that is present without it, so the credit limit is
  // missing here though customers are not.
  EXPECT_FALSE(EntityById("clientes")->HasField("limite_credito"));

  TErpSession::Empresa.Modulos = {"grade"};
  BuildEntities();
  // Asked for again after the rebuild; the pointer taken above belongs to the earlier catalogue.
  TErpEntity* comGrade = EntityById("produtos");
  EXPECT_TRUE(comGrade->HasField("tem_grade"));
  EXPECT_EQ(comGrade->Fields[comGrade->IndexOf("genero")].Section, "Grade e coleção");
  const QStringList units = comGrade->Fields[comGrade->IndexOf("unidade")].Options;
  EXPECT_TRUE(units.contains("UN|UN — Unidade"));
  EXPECT_TRUE(units.contains("KG|KG — Quilograma"));
  auto opened = Screen("produtos");  // opened while "grade" is on
  TErpSession::Empresa.Modulos = {};
  BuildEntities();
  EXPECT_FALSE(EntityById("produtos")->HasField("tem_grade"));
  // The form is laid out from the entity the screen was opened with, so it still has a control for
  // a field that the current catalogue no longer knows.
  opened->OpenNew();  // the earlier screen keeps its entity
  EXPECT_NE(opened->ControlOf("tem_grade"), nullptr);
  EXPECT_EQ(opened->GetValue("unidade").toString(), "UN");

  TErpSession::Empresa.Modulos = kAllModules;
  // Both the modules and the catalogue go back, because later tests open screens for vouchers,
  // promotions and services.
  BuildEntities();
  EXPECT_EQ(EntityIds().size(), 10);
}

TEST_F(CrudDb, ListQueryCountsAndCells) {
  auto marcas = Screen("marcas");
  TErpCrudView* m = marcas.get();
  struct Probe : TErpCrudView {
    using TErpCrudView::ListSql;
  };
  // The id after the name keeps rows with equal names in a fixed order, the collation sorts
  // accented letters the Portuguese way, and 5000 is the load limit that the search test below
  // goes past.
  EXPECT_EQ(static_cast<Probe*>(m)->ListSql(),
            "select t.id, t.nome from marca t order by t.nome collate \"pt-BR-x-icu\", t.id limit 5000");
  // Products go first, since a brand they refer to can't be deleted. Earlier tests leave both
  // kinds behind.
  DbExec("delete from produto where marca_id is not null");
  DbExec("delete from marca");
  // The rows were changed past the screen, so it has to be told to read them again.
  m->Reload();
  EXPECT_EQ(m->CountLabel()->Caption(), "0 registros");
  EXPECT_EQ(m->Table()->EmptyStateText(), "Nenhum registro em marcas");
  DbExec("insert into marca (nome) values ('Única')");
  m->Reload();
  EXPECT_EQ(m->CountLabel()->Caption(), "1 registro");

  DbExec("delete from produto where categoria_id is not null");
  DbExec("delete from categoria");
  DbExec("insert into categoria (nome, cor) values ('A', null), ('B', '#fff'), ('C', null)");
  auto cats = Screen("categorias");
  // An entity with a hint puts it before the count, with a dot between; brands, which have none,
  // show the count alone.
  EXPECT_EQ(cats->CountLabel()->Caption(), "Departamentos e seções  ·  3 registros");
  // A null colour gives an empty cell, not a name or the word null.
  EXPECT_EQ(cats->Table()->GetMemCellValue(0, 1), "");

  // Cells by kind: money with a comma, a choice value that matches no option as stored, Sim/Não badges.
  DbExec("insert into forma_pagamento (nome, tipo, tpag, permite_troco) values ('Estranha', 'escambo', '17', true), "
         "('Débito X', 'debito', '04', false), ('Crédito X', 'credito', '03', false), ('Vale X', 'outros', '10', false)");
  auto formas = Screen("formas-pagamento");
  // Card and voucher codes list with their names, as cash does.
  int named = 0;
  for (const auto& [nome, tpag] : std::vector<std::pair<const char*, const char*>>{
           {"Débito X", "04 — Cartão de débito"}, {"Crédito X", "03 — Cartão de crédito"},
           {"Vale X", "10 — Vale alimentação"}})
    for (int r = 0; r < formas->Table()->MemRowCount(); ++r)
      if (formas->Table()->GetMemCellValue(r, 0) == QString::fromUtf8(nome)) {
        EXPECT_EQ(formas->Table()->GetMemCellValue(r, 2), QString::fromUtf8(tpag));
        ++named;
      }
  EXPECT_EQ(named, 3);
  int row = -1;
  for (int r = 0; r < formas->Table()->MemRowCount(); ++r)
    if (formas->Table()->GetMemCellValue(r, 0) == "Estranha") row = r;
  ASSERT_GE(row, 0);
  // The stored type matches none of the options and is shown as it is, so the user can still see
  // what the row holds.
  EXPECT_EQ(formas->Table()->GetMemCellValue(row, 1), "escambo");
  // The code's label depends on the code alone: this row's type is not pix.
  EXPECT_EQ(formas->Table()->GetMemCellValue(row, 2), "17 — Pix");
  EXPECT_EQ(formas->Table()->GetMemCellValue(row, 5), "Sim");
  EXPECT_EQ(formas->Table()->Columns().back().ID, "_acoes");
  EXPECT_EQ(formas->Table()->Columns().back().Actions.size(), 2u);
  EXPECT_FALSE(formas->Table()->Columns()[5].BadgeMaps.empty());
  EXPECT_EQ(CrudListCell(NewField("v", "V", fkMoney), QVariant::fromValue(Money::Parse(u"1234.5"))), "1234,50");
  // A colour lists by its name, as a swatch of itself, the code as its hint.
  for (const auto& [hex, name] : std::vector<std::pair<const char*, const char*>>{
           {"#ef4444", "Vermelho"}, {"#f59e0b", "Âmbar"}, {"#eab308", "Amarelo"}, {"#22c55e", "Verde"},
           {"#06b6d4", "Ciano"}, {"#3b82f6", "Azul"}, {"#8b5cf6", "Violeta"}, {"#ec4899", "Rosa"},
           {"#64748b", "Cinza"}, {"#111111", "Preto"}, {"verde", "verde"}})
    EXPECT_EQ(ColourName(QString::fromUtf8(hex)), QString::fromUtf8(name)) << hex;
  DbExec("insert into categoria (nome, cor) values ('Frios', '#3b82f6')");
  auto categorias = Screen("categorias");
  const int cor = categorias->Table()->ColumnIndexOf("cor");
  int frios = -1;
  for (int r = 0; r < categorias->Table()->MemRowCount(); ++r)
    if (categorias->Table()->GetMemCellValue(r, 0) == "Frios") frios = r;
  ASSERT_GE(frios, 0);
  EXPECT_EQ(categorias->Table()->GetMemCellValue(frios, cor), "Azul");
  // The form names the code as the list does.
  EXPECT_EQ(categorias->Table()->Columns()[size_t(cor)].Header, "Cor");
  categorias->OpenRecord(categorias->RowIdAt(frios));
  // Chosen by the names the list shows; the code only for a colour of one's own.
  QWidget* corField = categorias->ControlOf("cor");
  ASSERT_TRUE(corField);
  TUISelect* corName = nullptr;
  TUIInput* corInput = nullptr;
  // The colour field is a container with two controls, a select for the name and an input for the
  // code, so both are looked for among its children.
  for (QObject* o : corField->children()) {
    if (auto* s = dynamic_cast<TUISelect*>(o)) corName = s;
    if (auto* i = dynamic_cast<TUIInput*>(o)) corInput = i;
  }
  ASSERT_TRUE(corName && corInput);
  EXPECT_EQ(corName->LabelText(), "Cor");
  QStringList names;
  for (const TNamedColour& c : NamedColours()) {
    EXPECT_EQ(ColourName(c.Hex), c.Name) << c.Hex.toStdString();
    names << c.Name;
  }
  // The names in their own order with one more entry at the end, for a colour that is not among
  // them.
  EXPECT_EQ(corName->Items(), names + QStringList{"Personalizada…"});
  EXPECT_EQ(corName->Items().value(corName->ItemIndex()), "Azul");
  // Each name beside its swatch: the chosen one's in the field, every one's in the open list.
  const QImage field = corName->grab().toImage();
  // Looks just at the left 40 pixels, where the swatch is, for the stored #3b82f6, with a
  // tolerance of 8 for each channel.
  EXPECT_TRUE(ImageProbe::HasColour(field, QRectF(0, 0, 40, field.height()), qRgb(0x3b, 0x82, 0xf6), 8));
  QTest::mouseClick(corName, Qt::LeftButton);
  ASSERT_TRUE(corName->ActiveDropdown());
  TUIDropList* list = corName->ActiveDropdown()->List();
  const QImage rows = list->grab().toImage();
  for (int i = 0; i < int(NamedColours().size()); ++i) {
    const int top = list->ListTop() + i * kSelectRowHeight;
    // The open list may be shorter than its contents. Rows that don't fit whole in the grab are
    // left out of the check, as their swatch could be cut.
    if (top + kSelectRowHeight > list->height()) break;
    const QColor colour = QColor::fromString(NamedColours()[size_t(i)].Hex);
    EXPECT_TRUE(ImageProbe::HasColour(rows, QRectF(36, top + 8, 24, 20), colour.rgb(), 8))
        << NamedColours()[size_t(i)].Name.toStdString();
  }
  QTest::keyClick(corName, Qt::Key_Escape);
  EXPECT_FALSE(corName->ActiveDropdown());
  // A named colour needs no code from the user, so the input stays hidden, though it still carries
  // the hint with the name.
  EXPECT_TRUE(corInput->isHidden());
  EXPECT_EQ(corInput->HintText(), "Aparece na lista como Azul");
  struct ColourCase {
    QString Pick, Typed, Stored, Listed;
    // The three cases run in order on the same record. The last picks the custom entry and types
    // nothing, so it must keep the #7f1d1d stored by the case before.
    bool CodeShown;
  } colourCases[] = {{"Verde", "", "#22c55e", "Verde", false},
                     {"Personalizada…", "#7f1d1d", "#7f1d1d", "Vermelho", true},
                     {"Personalizada…", "", "#7f1d1d", "Vermelho", true}};
  for (const ColourCase& c : colourCases) {
    SCOPED_TRACE(c.Pick.toStdString() + " " + c.Typed.toStdString());
    // Goes through the select the form already had: these controls are used across saves and
    // reopenings, so the form must keep them and not build new ones.
    corName->SetItemIndex(int(corName->Items().indexOf(c.Pick)));
    EXPECT_EQ(!corInput->isHidden(), c.CodeShown);
    if (!c.Typed.isEmpty()) corInput->SetValue(c.Typed);
    EXPECT_TRUE(categorias->Save());
    EXPECT_EQ(DbScalarStr("select cor from categoria where nome = 'Frios'"), c.Stored);
    // Opened again: the name for a named code, "Personalizada…" and the code for another.
    categorias->OpenRecord(categorias->EditId());
    // The name "Vermelho" alone would not do for #7f1d1d, because it also stands for #ef4444. The
    // form therefore shows the custom entry with the code, while the list still gives the name.
    EXPECT_EQ(corName->Items().value(corName->ItemIndex()), c.CodeShown ? "Personalizada…" : c.Pick);
    EXPECT_EQ(!corInput->isHidden(), c.CodeShown);
    EXPECT_EQ(corInput->HintText(), "Aparece na lista como " + c.Listed);
  }
  categorias->SetValue("cor", QString());
  // No colour is no selection at all, which is different from the custom entry, and the hint goes
  // back to an example of a code.
  EXPECT_EQ(corName->ItemIndex(), -1);
  EXPECT_EQ(corInput->HintText(), "Código da cor, ex.: #22c55e");
  // Puts blue back and saves it, because the badge check below looks for "Azul" in the reloaded
  // list.
  categorias->SetValue("cor", QStringLiteral("#3b82f6"));
  EXPECT_TRUE(categorias->Save());
  categorias->CloseForm();
  EXPECT_EQ(categorias->Table()->Columns()[size_t(cor)].ColType, TUIColType::ctBadge);
  TAlphaColor swatch = 0;
  for (const TUIBadgeMapping& m : categorias->Table()->Columns()[size_t(cor)].BadgeMaps)
    if (m.Value == "Azul") swatch = m.BgColor;
  // The badge's background is the colour itself with full opacity: FF in front of 3B82F6.
  EXPECT_EQ(swatch, 0xFF3B82F6u);

  // A label too wide for its column lists as its short form, one that fits as it is.
  const QStringList units{"UN|UN — Unidade", "KG|KG — Quilograma"};
  // The column's width decides: at 60 the long label doesn't fit and the value KG stands in for
  // it, while at 200 the label is used.
  EXPECT_EQ(CrudListCell(NewField("u", "Unidade", fkChoice).InGrid(60).Opts(units), QString("KG")), "KG");
  EXPECT_EQ(CrudListCell(NewField("u", "Unidade", fkChoice).InGrid(200).Opts(units), QString("KG")),
            "KG — Quilograma");

  // A profile without the delete right sees only "Editar" and no delete button.
  TErpSession::User.Perfil = "vendedor";
  // A new screen is opened after the profile changes, as the columns and buttons are checked on a
  // screen made for that profile.
  auto restrito = Screen("marcas");
  EXPECT_EQ(restrito->Table()->Columns().back().Actions.size(), 1u);
  restrito->OpenRecord(restrito->SelectedIdOrFirst());
  EXPECT_TRUE(restrito->DeleteButton()->isHidden());
  Toasts toasts;
  // Called directly, past the hidden button: the right has to be checked in the delete itself. The
  // one brand left, "Única", must still be there.
  restrito->DeleteRecord(restrito->EditId());
  EXPECT_EQ(Count("marca"), 1);
  EXPECT_TRUE(toasts.Has("Só gerente ou administrador pode fazer isto.", TUIToastTone::ttError));
  TErpSession::User.Perfil = "admin";
}

TEST_F(CrudDb, FormLayoutDependenciesDefaultsAndDirtyFlag) {
  auto v = Screen("clientes");
  v->resize(1148, 900);
  v->OpenNew();
  EXPECT_EQ(v->FormPage()->width(), 1148);
  // Four columns of 263 with 16 between them.
  EXPECT_EQ(v->ControlOf("nome")->width(), 2 * 263 + 16);
  // A column and its gap take 263 + 16 = 279, so the name starts at the third column.
  EXPECT_EQ(v->ControlOf("nome")->x(), 279 * 2);
  EXPECT_EQ(v->ControlOf("tipo")->x(), 0);
  EXPECT_EQ(v->ControlOf("observacao")->height(), 110);
  EXPECT_EQ(v->ControlOf("cliente")->y() - 14, v->ControlOf("fornecedor")->y() - 14);
  // A new customer: "tipo" F shows rg and nascimento, hides fantasia and ie.
  EXPECT_EQ(v->GetValue("tipo").toString(), "F");
  EXPECT_TRUE(v->GetValue("cliente").toBool());
  EXPECT_FALSE(v->GetValue("fornecedor").toBool());
  EXPECT_TRUE(v->GetValue("ativo").toBool());
  EXPECT_TRUE(v->ControlOf("fantasia")->isHidden());
  EXPECT_FALSE(v->ControlOf("rg")->isHidden());
  EXPECT_FALSE(v->Dirty());
  // Kept to prove the reflow: after the switch to J, "fantasia" has to start at this same height
  // and the e-mail has to move down.
  const int emailTopF = v->ControlOf("email")->y();
  v->SetValue("tipo", "J");
  EXPECT_TRUE(v->Dirty());
  EXPECT_FALSE(v->ControlOf("fantasia")->isHidden());
  EXPECT_TRUE(v->ControlOf("rg")->isHidden());
  EXPECT_TRUE(v->ControlOf("nascimento")->isHidden());
  // No gap: fantasia and ie take the row that rg and nascimento left.
  EXPECT_EQ(v->ControlOf("fantasia")->y(), emailTopF);
  EXPECT_EQ(v->ControlOf("fantasia")->x(), 0);
  EXPECT_EQ(v->ControlOf("ie")->x(), 2 * 279);
  EXPECT_GT(v->ControlOf("email")->y(), emailTopF);
  // Leaving a dirty form asks; under the screen test the answer is yes.
  EXPECT_TRUE(v->CanLeave());
  EXPECT_FALSE(v->Dirty());

  auto s = Screen("fornecedores");
  s->OpenNew();
  // Customers and suppliers share a table; what tells the two forms apart on a new record is which
  // of the two switches starts on.
  EXPECT_FALSE(s->GetValue("cliente").toBool());
  EXPECT_TRUE(s->GetValue("fornecedor").toBool());
  EXPECT_THROW(s->GetValue("nao_existe"), Exception);

  auto p = Screen("produtos");
  p->OpenNew();
  EXPECT_EQ(p->GetValue("unidade").toString(), "UN");
  EXPECT_EQ(p->GetValue("origem").toString(), "0");
  // The eight zeros are the column's default, which the new form shows before anything is typed.
  EXPECT_EQ(p->GetValue("ncm").toString(), "00000000");
  EXPECT_FALSE(p->ControlOf("codigo_balanca")->isEnabled());
  EXPECT_FALSE(p->ControlOf("estoque")->isEnabled());
  p->SetValue("pesavel", true);
  EXPECT_TRUE(p->ControlOf("codigo_balanca")->isEnabled());
  // The stock is read-only for its own reason, so turning on the field that enables the scale code
  // must not enable it too.
  EXPECT_FALSE(p->ControlOf("estoque")->isEnabled());

  auto promo = Screen("promocoes");
  promo->OpenNew();
  EXPECT_EQ(promo->GetValue("inicio").toDate(), QDate::currentDate());
  // A look-up row registered elsewhere shows at the next open.
  const int before = p->LookupIds("categoria_id").size();
  DbExec("insert into categoria (nome) values ('Recém-chegada')");
  // The screen was built before the category existed. Opening a form reads the look-ups again, so
  // no rebuild of the screen is needed.
  p->OpenNew();
  EXPECT_EQ(p->LookupIds("categoria_id").size(), before + 1);

  // Opening an id that no longer exists leaves the fields empty under the edit title.
  auto m = Screen("marcas");
  // An id with no row does not fail at the open; it is the save that finds out, through the update
  // that touches nothing.
  m->OpenRecord(987654321);
  EXPECT_EQ(m->FormTitle()->Caption(), "Editar marca");
  // A form without section titles starts its fields as far down as a section's title.
  EXPECT_EQ(m->ControlOf("nome")->y(), 24);
  EXPECT_TRUE(m->GetValue("nome").isNull());
  // And saving it is refused instead of reported as done.
  m->SetValue("nome", "Fantasma");
  LastErrorText.clear();
  EXPECT_FALSE(m->Save());
  EXPECT_EQ(LastErrorText, "O registro não existe mais.");
}

// A promotion past its end reads as ended in the list, whatever its switch says.
TEST_F(CrudDb, AnEndedPromotionReadsAsEnded) {
  const qlonglong carne =
      DbScalarInt("insert into produto (descricao, preco_venda) values ('Picanha', 80) returning id", {}, 0);
  struct Case {
    const char* nome;
    // Days counted from today, so the cases keep their meaning whatever day the test runs: the
    // second ended 30 days ago with its switch still on.
    int inicio, fim;
    bool ativo;
    const char* lista;
  } cases[] = {{"Vigente", -3, 3, true, "Sim"}, {"Acabou", -40, -30, true, "Encerrada"}, {"Desligada", -3, 3, false, "Não"}};
  for (const Case& c : cases)
    DbExec("insert into promocao (nome, tipo, produto_id, preco_promocional, inicio, fim, ativo) values "
           "(:n, 'oferta', :p, 70, current_date + :i, current_date + :f, :a)",
           {c.nome, carne, c.inicio, c.fim, c.ativo});
  auto v = Screen("promocoes");
  TUIDataTable* t = v->Table();
  for (const Case& c : cases) {
    // Rows are found by name, since the position depends on the list's order and on promotions
    // that other tests left.
    int row = -1;
    for (int r = 0; r < t->MemRowCount(); ++r)
      if (t->GetMemCellValue(r, t->ColumnIndexOf("nome")) == c.nome) row = r;
    ASSERT_GE(row, 0) << c.nome;
    EXPECT_EQ(t->GetMemCellValue(row, t->ColumnIndexOf("ativo")), c.lista) << c.nome;
  }
  DbExec("delete from promocao where produto_id = :p", {carne});
}

namespace {

// A subclass whose detail write fails after the row's own statement ran.
class TFailingDetails : public TErpCrudView {
 public:
  using TErpCrudView::TErpCrudView;
  // Counts the calls, to show that one save asks for validation once.
  int Validated = 0;
  // Three outcomes: -1 when the hook did not run, 0 when it ran before EditId was the saved row's,
  // and the id when both agree.
  int64_t SeenAfterSave = -1;
  bool Fail = true;

 protected:
  void Validate(QStringList& AMessages) override {
    ++Validated;
    // A message added here is enough to refuse the save, before any statement runs.
    if (GetValue("nome").toString() == "Proibida") AMessages << "Nome proibido";
  }
  void SaveDetails(int64_t AId) override {
    // Writes a child row first and fails after it, so the rollback has to undo two inserts: the
    // brand and its product.
    DbExec("insert into produto (descricao, preco_venda, marca_id) values ('filho', 1, :m)", {qlonglong(AId)});
    if (Fail) throw Exception("detalhe falhou");
  }
  void AfterSave(int64_t AId) override { SeenAfterSave = EditId() == AId ? AId : 0; }
};

}  // namespace

TEST_F(CrudDb, SaveRunsTheSubclassHooksInOneTransactionAndMapsUniqueKeys) {
  auto v = std::make_unique<TFailingDetails>(nullptr, EntityById("marcas"));
  // Made by hand because Screen would create the catalogue's own view and not this subclass, so
  // the build step has to be called here.
  v->Build();
  v->resize(1000, 700);
  v->show();
  const int64_t marcas = Count("marca"), produtos = Count("produto");
  v->OpenNew();
  v->SetValue("nome", "Proibida");
  LastErrorText.clear();
  EXPECT_FALSE(v->Save());
  EXPECT_EQ(v->Validated, 1);
  EXPECT_EQ(LastErrorText, "Nome proibido");
  v->SetValue("nome", "Com detalhe");
  EXPECT_FALSE(v->Save());
  EXPECT_EQ(LastErrorText, "detalhe falhou");
  // Neither table grew: the brand's row and the detail written after it were undone together.
  EXPECT_EQ(Count("marca"), marcas);
  EXPECT_EQ(Count("produto"), produtos);
  EXPECT_TRUE(v->Editing());
  // The failed save must forget the id of the row it had inserted. Otherwise the next save would
  // try to update a brand that the rollback removed.
  EXPECT_EQ(v->EditId(), 0);
  v->Fail = false;
  ASSERT_TRUE(v->Save());
  EXPECT_GT(v->SeenAfterSave, 0);
  EXPECT_EQ(Count("produto"), produtos + 1);

  // A CPF already registered: the error under the field and the toast naming its caption.
  auto c = Screen("clientes");
  // Both rounds use the same CPF. The first is stored and the second refused, and the error text
  // is cleared in each, so what is checked after the loop comes from the second.
  for (const char* nome : {"Primeiro", "Segundo"}) {
    c->OpenNew();
    c->SetValue("nome", nome);
    c->SetValue("cpf_cnpj", "390.533.447-05");
    LastErrorText.clear();
    c->Save();
  }
  EXPECT_EQ(LastErrorText, "Já existe outro cadastro com este valor em \"CPF / CNPJ\".");
  EXPECT_EQ(dynamic_cast<TUIInput*>(c->ControlOf("cpf_cnpj"))->ErrorMessage(), "Já usado em outro cadastro");
  EXPECT_TRUE(c->Editing());

  // A required amount left empty is refused like any other required field, and the
  // form brings it up with the focus.
  // A short window: the field starts below the place of the toast that names it.
  auto p = Screen("produtos");
  p->resize(1200, 420);
  p->show();
  // Toasts are placed on the host form, so it has to be this window for the positions compared
  // below to mean anything.
  TUIToastManager::SetHostForm(p.get());
  TUIToastManager::DismissAll();
  p->OpenNew();
  p->SetValue("descricao", "Sem preço");
  LastErrorText.clear();
  EXPECT_FALSE(p->Save());
  EXPECT_EQ(LastErrorText, "Preço de venda: campo obrigatório");
  auto* preco = dynamic_cast<TUIInput*>(p->ControlOf("preco_venda"));
  ASSERT_NE(preco, nullptr);
  EXPECT_EQ(preco->ErrorMessage(), "Campo obrigatório");
  EXPECT_EQ(p->focusWidget(), preco) << "the field at fault has the focus";
  ASSERT_GT(TUIToastManager::Count(), 0);
  const QWidget* toast = TUIToastManager::Item(0);
  // Field, toast and window have different parents, so all the rectangles are taken in screen
  // coordinates before they are compared.
  const QRect field(preco->mapToGlobal(QPoint(0, 0)), preco->size());
  const QRect shown = field.intersected(QRect(p->mapToGlobal(QPoint(0, 0)), p->size()));
  // Cutting the field to the window must leave its height whole; a field half scrolled out would
  // come out shorter.
  EXPECT_EQ(shown.height(), field.height()) << "the field is in sight";
  EXPECT_FALSE(field.intersects(QRect(toast->mapToGlobal(QPoint(0, 0)), toast->size()))) << "and clear of the toast";
  // Its section's heading comes along whole, not cut at the top of the form.
  const QWidget* viewport = nullptr;
  // Climbs from the field to the first panel whose scrolled content holds it: that panel's area is
  // what the user can see of the form.
  for (QWidget* w = preco->parentWidget(); w && !viewport; w = w->parentWidget())
    if (auto* panel = dynamic_cast<TUIPanel*>(w); panel && panel->ScrollContent()->isAncestorOf(preco)) viewport = panel;
  ASSERT_NE(viewport, nullptr);
  const QRect seen(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
  // The heading is searched by its text, so without this flag a renamed section would skip the
  // check and pass.
  bool headingSeen = false;
  for (const TUILabel* l : p->findChildren<TUILabel*>())
    if (l->Caption() == QStringLiteral("Preço e estoque") && l->isVisibleTo(p.get())) {
      const QRect heading(l->mapToGlobal(QPoint(0, 0)), l->size());
      EXPECT_EQ(heading.intersected(seen), heading) << "the heading in sight";
      headingSeen = true;
    }
  EXPECT_TRUE(headingSeen);
  TUIToastManager::DismissAll();
  // The manager is global and the form is destroyed at the end of this test, so it must let go of
  // the form here.
  TUIToastManager::SetHostForm(nullptr);
  p->hide();

  // An empty optional field of a NOT NULL column with a default stores the default, on insert and update.
  p->OpenNew();
  p->SetValue("descricao", "Sem código");
  p->SetValue("preco_venda", M("2"));
  p->SetValue("ncm", QVariant());
  p->SetValue("origem", QVariant());
  ASSERT_TRUE(p->Save()) << LastErrorText.toStdString();
  const int64_t id = p->EditId();
  // No code was typed for the product, so the text found comes from the column's default.
  EXPECT_FALSE(DbScalarStr("select codigo from produto where id = :id", {qlonglong(id)}).isEmpty());
  EXPECT_EQ(DbScalarStr("select ncm from produto where id = :id", {qlonglong(id)}), "00000000");
  // The read-only stock is never written.
  DbExec("update produto set estoque = 42 where id = :id", {qlonglong(id)});
  p->OpenRecord(id);
  // Set through the form and accepted by the control, but the 42 written directly to the table
  // must survive the save.
  p->SetValue("estoque", M("1"));
  // The update's side of the rule: the code above was emptied on an insert, this one on a row that
  // exists.
  p->SetValue("cest", QVariant());
  ASSERT_TRUE(p->Save());
  EXPECT_EQ(DbScalarCurr("select estoque from produto where id = :id", {qlonglong(id)}), Money::FromInt(42));
  EXPECT_EQ(DbScalarStr("select cest from produto where id = :id", {qlonglong(id)}), "");
}

TEST_F(CrudDb, ExportByExtensionAndListShortcuts) {
  auto v = Screen("formas-pagamento");
  const QString dir = TestOutputDir("crud-export");
  QString asked;
  // Stands in for the file dialog. It holds references to variables of this test, so it has to be
  // replaced before they go; the cancelling one set below captures nothing.
  TErpCrudView::ChooseExportFile = [&](const QString& ADefault) {
    asked = ADefault;
    // Upper case on purpose: the extension picks the format whatever its case.
    return dir + "/formas.CSV";
  };
  Toasts toasts;
  v->ExportButton()->OnClick(v->ExportButton());
  EXPECT_EQ(asked, "Formas de pagamento.xlsx");
  QFile csv(dir + "/formas.CSV");
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(csv.readAll());
  EXPECT_TRUE(text.contains("Nome;Tipo;Código na NF (tPag)"));
  EXPECT_TRUE(toasts.Has("Exportado para formas.CSV", TUIToastTone::ttSuccess));
  v->ExportTo(dir + "/formas.planilha");
  QFile xlsx(dir + "/formas.planilha");
  ASSERT_TRUE(xlsx.open(QIODevice::ReadOnly));
  // An extension that is not known gives a spreadsheet. An xlsx file is a zip archive, and those
  // start with the letters PK.
  EXPECT_EQ(xlsx.read(2), "PK");
  TErpCrudView::ChooseExportFile = [](const QString&) { return QString(); };
  // An empty name is how the dialog reports a cancel.
  v->ExportButton()->OnClick(v->ExportButton());  // cancelled: nothing

  // Enter is no page shortcut: the table opens its row as a double click does. Ctrl+N opens a blank form.
  v->Table()->SelectRow(0);
  // With the focus in the search box, Enter must not open the selected row behind the user's back.
  v->SearchBox()->setFocus();
  int key = Qt::Key_Return;
  EXPECT_FALSE(v->HandleShortcut(key, Qt::NoModifier));
  EXPECT_FALSE(v->Editing());
  QTest::keyClick(v->Table(), Qt::Key_Return);
  EXPECT_EQ(v->EditId(), v->SelectedId());
  key = Qt::Key_Escape;
  EXPECT_TRUE(v->HandleShortcut(key, Qt::NoModifier));
  EXPECT_FALSE(v->Editing());
  key = Qt::Key_N;
  EXPECT_TRUE(v->HandleShortcut(key, Qt::ControlModifier));
  EXPECT_TRUE(v->Editing());
  // Zero marks a new record, even though a row was selected and had been open a moment before.
  EXPECT_EQ(v->EditId(), 0);
  v->SetValue("nome", "Por atalho");
  v->SetValue("tipo", "pix");
  key = Qt::Key_S;
  EXPECT_TRUE(v->HandleShortcut(key, Qt::ControlModifier));
  EXPECT_FALSE(v->Editing());
  // The plain screen used here leaves the code at its default although the type is pix. Moving the
  // code with the type belongs to TFormaPagamentoView.
  EXPECT_EQ(DbScalarStr("select tpag from forma_pagamento where nome = 'Por atalho'"), "99");
}

TEST_F(CrudDb, AFormThatWentStaleNeverOverwritesAnotherUsersChange) {
  const QString conflict = "Este registro foi alterado por outro usuário. Reabra para ver a versão atual.";
  // A separate connection, so its changes are committed apart from the one the screen uses, as at
  // another till.
  auto other = NewConnection();  // another station
  const QVariantList id{qlonglong(DbScalarInt(
      "insert into produto (descricao, preco_venda, estoque) values ('Caderno', 10, 3) returning id", {}, 0))};
  auto p = Screen("produtos");

  // Another user sets the price while this form is open: the save is refused and writes nothing.
  p->OpenRecord(id[0].toLongLong());
  other->Exec("update produto set preco_venda = 12 where id = :id", id);
  // Edits a different column from the one changed elsewhere. The save is refused all the same, as
  // the row is no longer the one the form was loaded from.
  p->SetValue("descricao", "Caderno 96 folhas");
  LastErrorText.clear();
  EXPECT_FALSE(p->Save());
  EXPECT_EQ(LastErrorText, conflict);
  EXPECT_TRUE(p->Editing());
  // The form stays open with what was typed, so the user doesn't lose it to the refusal.
  EXPECT_EQ(Canon(p->GetValue("descricao")), "Caderno 96 folhas");
  EXPECT_EQ(DbScalarStr("select descricao || ' ' || preco_venda::numeric(9,2) from produto where id = :id", id),
            "Caderno 12.00");
  EXPECT_FALSE(SharedConnection().InTransaction());

  // Reopened, the form shows the current price and saves; stock moving meanwhile (a column the
  // form never writes) is no conflict and keeps its value.
  p->OpenRecord(id[0].toLongLong());
  EXPECT_EQ(Canon(p->GetValue("preco_venda")), "12");
  // The movement alone is inserted; the stock follows in the database, 3 + 5 = 8, and that 8 has
  // to be there after the save.
  other->Exec("insert into estoque_mov (produto_id, tipo, quantidade, origem) values (:id, 'E', 5, 'ajuste')", id);
  p->SetValue("descricao", "Caderno 96 folhas");
  ASSERT_TRUE(p->Save()) << LastErrorText.toStdString();
  EXPECT_EQ(DbScalarStr("select descricao || ' ' || preco_venda::numeric(9,2) || ' ' || estoque::numeric(9,0) "
                        "from produto where id = :id", id),
            "Caderno 96 folhas 12.00 8");

  // A customer deactivated elsewhere, with a new e-mail, is not brought back by a stale copy.
  const QVariantList cli{qlonglong(DbScalarInt(
      "insert into pessoa (nome, cliente, email) values ('Bia', true, 'bia@example.com') returning id", {}, 0))};
  auto c = Screen("clientes");
  c->OpenRecord(cli[0].toLongLong());
  // Two columns change here, and a save of the whole stale form would have switched the customer
  // on again with the old address.
  other->Exec("update pessoa set ativo = false, email = 'bia@example.org' where id = :id", cli);
  c->SetValue("nome", "Beatriz");
  LastErrorText.clear();
  EXPECT_FALSE(c->Save());
  EXPECT_EQ(LastErrorText, conflict);
  EXPECT_EQ(DbScalarStr("select nome || ' ' || ativo || ' ' || email from pessoa where id = :id", cli),
            "Bia false bia@example.org");
  // A row deleted meanwhile is still told apart.
  c->OpenRecord(cli[0].toLongLong());
  // The form was reopened first, so the delete is the one thing that changed since, and the
  // message must say so and not speak of another user's edit.
  other->Exec("delete from pessoa where id = :id", cli);
  c->SetValue("nome", "Beatriz");
  EXPECT_FALSE(c->Save());
  EXPECT_EQ(LastErrorText, "O registro não existe mais.");
}

TEST_F(CrudDb, VoucherBalanceAndStatusAreNeverWrittenFromTheForm) {
  auto other = NewConnection();
  auto v = Screen("vales");
  v->OpenNew();
  // Asked before any field is filled, because the check needs a clean form.
  EXPECT_TRUE(Unchangeable(*v, "saldo"));
  EXPECT_TRUE(Unchangeable(*v, "status"));
  v->SetValue("codigo", "VT-F1");
  v->SetValue("valor", M("50"));
  v->SetValue("saldo", M("900"));  // not the form's to write
  ASSERT_TRUE(v->Save()) << LastErrorText.toStdString();
  const QVariantList id{qlonglong(v->EditId())};
  // The balance starts equal to the value, 50, and not at the 900 put into the control.
  EXPECT_EQ(DbScalarStr("select saldo::numeric(9,2) || ' ' || status from vale_troca where id = :id", id), "50.00 ativo");

  // Spent in full at a till while a copy is open here; saving that copy keeps it spent.
  v->OpenRecord(id[0].toLongLong());
  other->Exec("with s as (insert into venda (pdv, operador_id) select 1, id from usuario order by id limit 1 "
              "returning id) insert into vale_uso (vale_id, venda_id, valor) select :id, s.id, 50 from s",
              id);
  // Changes the expiry alone. That save is accepted even though the voucher was used meanwhile,
  // unlike the one above that changed its value, and it must leave balance and status as the till
  // set them.
  v->SetValue("validade", QDate(2031, 1, 31));
  ASSERT_TRUE(v->Save()) << LastErrorText.toStdString();
  EXPECT_EQ(DbScalarStr("select saldo::numeric(9,2) || ' ' || status || ' ' || validade from vale_troca where id = :id",
                        id),
            "0.00 usado 2031-01-31");
}

TEST_F(CrudDb, ProfilesWithoutTheEditRightOnlyReadTheForm) {
  const QVariantList id{qlonglong(Produto)};
  const Money price = DbScalarCurr("select preco_venda from produto where id = :id", id);
  TErpSession::User.Perfil = "caixa";
  {
    auto p = Screen("produtos");
    EXPECT_TRUE(p->NewButton_()->isHidden());
    // The list's one action is now to view; the save button and the edit action go by the same
    // right.
    ASSERT_EQ(p->Table()->Columns().back().Actions.size(), 1u);
    EXPECT_EQ(p->Table()->Columns().back().Actions[0].Tooltip, "Ver");
    p->OpenRecord(Produto);
    EXPECT_TRUE(p->SaveButton()->isHidden());
    EXPECT_TRUE(p->FormSubtitle()->Caption().endsWith("somente consulta"));
    // Goes through all the fields of the entity, so a field added later is covered without
    // touching this test.
    for (const TErpField& f : p->Entity()->Fields) EXPECT_TRUE(Unchangeable(*p, f.Name)) << f.Name.toStdString();
    // Shown, not hidden: values and captions still read at 4.5:1 (the darkest
    // pixel of the text against the commonest one around it).
    const QImage img = ImageProbe::Shot(*p, "crud-readonly", "produto");
    auto contrast = [&](const QString& AField, QRect AText) {
      QWidget* w = p->ControlOf(AField);
      // For an input the rectangle comes from the control; for a select or a toggle the caller
      // gives one, in the control's own coordinates.
      if (auto* in = dynamic_cast<TUIInput*>(w)) AText = in->TextRect().toAlignedRect();
      // The image is of the whole screen, so the rectangle is moved from the control's coordinates
      // to the screen's.
      AText.translate(w->mapTo(p.get(), QPoint(0, 0)));
      QHash<QRgb, int> seen;
      QRgb darkest = qRgb(255, 255, 255), back = 0;
      for (int y = AText.top(); y <= AText.bottom(); ++y)
        for (int x = AText.left(); x <= AText.right(); ++x) {
          const QRgb c = img.pixel(x, y);
          // Keeps the commonest colour while counting: a pixel's colour takes over when its count
          // passes that of the current one. Text covers less area than what is behind it, so this
          // ends as the background.
          if (++seen[c] > seen.value(back)) back = c;
          if (qGray(c) < qGray(darkest)) darkest = c;
        }
      // The pixels are compared as opaque colours, so the alpha byte is set in both.
      return ContrastRatio(0xFF000000u | darkest, 0xFF000000u | back);
    };
    QWidget* unidade = p->ControlOf("unidade");
    QWidget* ativo = p->ControlOf("ativo");
    // 4.5:1 is the WCAG minimum for normal text.
    EXPECT_GE(contrast("descricao", {}), 4.5f);
    EXPECT_GE(contrast("unidade", QRect(8, unidade->height() / 2, 100, unidade->height() / 2 - 8)), 4.5f);
    EXPECT_GE(contrast("ativo", QRect(52, 4, 60, ativo->height() - 8)), 4.5f);
    // Neither the shortcut nor a direct save writes.
    p->SetValue("preco_venda", M("0.01"));
    int key = Qt::Key_S;
    // The shortcut is reported as handled, so the key goes no further, but nothing may be written.
    EXPECT_TRUE(p->HandleShortcut(key, Qt::ControlModifier));
    EXPECT_FALSE(p->Save());
    EXPECT_EQ(LastErrorText, "Seu perfil só pode consultar este cadastro.");
    EXPECT_EQ(DbScalarCurr("select preco_venda from produto where id = :id", id), price);
    p->CloseForm();
    p->OpenNew();
    // Opening a blank form is refused outright to a profile that can't save it.
    EXPECT_FALSE(p->Editing());
  }
  {
    // Cashiers register customers, but the credit limit is a manager's decision.
    auto c = Screen("clientes");
    EXPECT_FALSE(c->NewButton_()->isHidden());
    c->OpenNew();
    EXPECT_TRUE(Unchangeable(*c, "limite_credito"));
    c->SetValue("nome", "Cliente do balcão");
    // The limit is put in from code. The save works for the rest of the customer, and the limit is
    // stored as zero.
    c->SetValue("limite_credito", M("5000"));
    ASSERT_TRUE(c->Save()) << LastErrorText.toStdString();
    EXPECT_EQ(DbScalarCurr("select limite_credito from pessoa where id = :id", {qlonglong(c->EditId())}), Money());
  }
  TErpSession::User.Perfil = "gerente";
  {
    auto c = Screen("clientes");
    c->OpenRecord(Cliente);
    EXPECT_TRUE(c->ControlOf("limite_credito")->isEnabled());
    c->SetValue("limite_credito", M("300"));
    ASSERT_TRUE(c->Save()) << LastErrorText.toStdString();
    EXPECT_EQ(DbScalarCurr("select limite_credito from pessoa where id = :id", {qlonglong(Cliente)}), Money::FromInt(300));
  }
  // Other tests expect the administrator's rights, so the profile goes back.
  TErpSession::User.Perfil = "admin";
}

TEST_F(CrudDb, EveryFieldHasALengthAndARangeAndTextIsNeverDroppedFromNumbers) {
  const QString longText(10000, u'x');
  struct Case {
    QString Entity;
    QString Field;
    QString Typed;  // as it reaches the control (typed, pasted or filled in)
    QString Message;
  };
  // Several values sit just past a limit: 2001 characters for 2000, and 121 instalments for 120.
  // "1-2" and "9608ab00" check that stray characters are refused and not skipped, which would turn
  // the first into 12.
  const std::vector<Case> cases = {
      {"produtos", "descricao", longText, "Descrição: no máximo 120 caracteres"},
      {"produtos", "descricao", "Caneta\nazul", "Descrição: texto em uma linha só"},
      {"produtos", "codigo", QString("A-7") + QChar(0), "Código: caractere inválido"},
      {"produtos", "ncm", "9608ab00", "NCM: só números"},
      {"produtos", "margem", "1e5", "Margem %: valor inválido"},
      {"produtos", "margem", "-5", "Margem %: não pode ser negativo"},
      {"produtos", "estoque_minimo", "-1", "Estoque mínimo: não pode ser negativo"},
      {"produtos", "codigo_balanca", "-7", "Código na balança: não pode ser negativo"},
      {"produtos", "codigo_balanca", "12345", "Código na balança: use um valor entre 0 e 9999"},
      {"formas-pagamento", "parcelas_max", "abc", "Parcelas (máx.): valor inválido"},
      {"formas-pagamento", "parcelas_max", "1-2", "Parcelas (máx.): valor inválido"},
      {"formas-pagamento", "parcelas_max", "121", "Parcelas (máx.): use um valor entre 1 e 120"},
      {"servicos", "aliquota_iss", "101", "Alíquota ISS %: use um valor entre 0,00 e 100,00"},
      {"clientes", "nascimento", "01/01/0001", "Nascimento: use uma data entre 1900 e 2099"},
      {"promocoes", "fim", "31/12/9999", "Fim: use uma data entre 1900 e 2099"},
      {"clientes", "nome", "Ana\tSouza", "Nome / razão social: caractere inválido"},
      {"clientes", "observacao", QString(2001, u'o'), "Observações: no máximo 2000 caracteres"},
      {"clientes", "cod_municipio", "355030", "Código IBGE: use um valor entre 1000000 e 9999999"},
  };
  // The least each entity needs for a save, so that the value under test is the one thing wrong
  // with the form.
  const std::vector<std::pair<QString, std::vector<std::pair<QString, QVariant>>>> valid = {
      {"produtos", {{"descricao", "Régua"}, {"preco_venda", M("3")}, {"pesavel", true}}},
      {"formas-pagamento", {{"nome", "Boleto"}, {"tipo", "outros"}}},
      {"servicos", {{"descricao", "Reparo"}, {"codigo_lc116", "14.01"}}},
      {"clientes", {{"nome", "Carla"}}},
      {"promocoes", {{"nome", "Oferta"}, {"produto_id", qlonglong(Produto)}, {"preco_promocional", M("4")},
                     {"fim", QDate(2030, 1, 1)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message.toStdString());
    auto v = Screen(c.Entity);
    v->OpenNew();
    for (const auto& [entity, fields] : valid)
      if (entity == c.Entity)
        for (const auto& [name, value] : fields) v->SetValue(name, value);
    const QString table = v->Entity()->Table;
    const int64_t before = Count(table);
    QWidget* control = v->ControlOf(c.Field);
    // Goes to the control and not through the form's SetValue, so the raw text arrives as if typed
    // or pasted.
    if (auto* in = dynamic_cast<TUIInput*>(control)) in->SetValue(c.Typed);
    else if (auto* memo = dynamic_cast<TUITextArea*>(control)) memo->SetValue(c.Typed);
    else FAIL() << "no text control";
    LastErrorText.clear();
    EXPECT_FALSE(v->Save());
    EXPECT_EQ(LastErrorText, c.Message);
    EXPECT_EQ(Count(table), before);
  }

  // Text that fits goes through: a memo keeps its line breaks, a grouped integer reads whole.
  auto c = Screen("clientes");
  c->OpenNew();
  c->SetValue("nome", QString(60, u'n'));
  dynamic_cast<TUITextArea*>(c->ControlOf("observacao"))->SetValue("linha 1\nlinha 2");
  // The dots are the grouping of thousands and are read away: the stored number is 3550308.
  dynamic_cast<TUIInput*>(c->ControlOf("cod_municipio"))->SetValue("3.550.308");
  ASSERT_TRUE(c->Save()) << LastErrorText.toStdString();
  EXPECT_EQ(DbScalarStr("select cod_municipio || ' ' || length(nome) || ' ' || (observacao like 'linha 1%linha 2') "
                        "from pessoa where id = :id",
                        {qlonglong(c->EditId())}),
            "3550308 60 true");
}

TEST_F(CrudDb, DatabaseRefusalsReachTheUserInPortuguese) {
  // The category chosen in an open form is deleted at another station before the save.
  auto other = NewConnection();
  const qlonglong cat = DbScalarInt("insert into categoria (nome) values ('Some já') returning id", {}, 0);
  auto p = Screen("produtos");
  p->OpenNew();
  p->SetValue("descricao", "Órfão");
  p->SetValue("preco_venda", M("1"));
  // Chosen while the category still exists; the delete that follows leaves the form holding an id
  // without a row.
  p->SetValue("categoria_id", cat);
  other->Exec("delete from categoria where id = :id", {cat});
  LastErrorText.clear();
  EXPECT_FALSE(p->Save());
  EXPECT_EQ(LastErrorText, "O item escolhido em \"Categoria\" não existe mais.");
  // The message names the category, so no other field may be marked as the one at fault.
  EXPECT_EQ(dynamic_cast<TUIInput*>(p->ControlOf("descricao"))->ErrorMessage(), "");

  // A brand that products use cannot go, and the message says why in Portuguese.
  const qlonglong marca = DbScalarInt("insert into marca (nome) values ('Usada') returning id", {}, 0);
  DbExec("insert into produto (descricao, preco_venda, marca_id) values ('Com marca', 1, :m)", {marca});
  auto m = Screen("marcas");
  LastErrorText.clear();
  m->DeleteRecord(marca);
  EXPECT_EQ(LastErrorText, "Não pode ser excluído: há outros registros ligados a este.");
}

TEST_F(CrudDb, ListsPastTheLoadLimitSayThatTheyArePartialAndSearchEveryRow) {
  // Removes the pause between typing and query, so the searches below run at once. It is static
  // and goes back to 300 at the end.
  TErpCrudView::SearchDelayMs = 0;
  DbExec("delete from produto where categoria_id is not null");
  DbExec("delete from categoria");
  // 5001 numbered rows and the one added below make 5002, two more than a list loads. The zeros in
  // front keep the names in numeric order.
  DbExec("insert into categoria (nome) select 'Seção ' || lpad(g::text, 5, '0') from generate_series(1, 5001) g");
  DbExec("insert into categoria (nome) values ('Zona 100% O''Brien')");
  auto v = Screen("categorias");
  EXPECT_TRUE(v->ListPartial());
  EXPECT_EQ(v->Table()->MemRowCount(), 5000);
  const QString whole = "Departamentos e seções  ·  5000 de 5002 registros (a busca procura em todos)";
  EXPECT_EQ(v->CountText(), whole);
  EXPECT_EQ(v->CountLabel()->Caption(), whole);
  // On a page too narrow for it the label shows what fits, the whole text as its hint.
  v->resize(440, 600);
  // The label cuts the text to its width, so CountText and the hint are where the whole sentence
  // can still be read.
  EXPECT_TRUE(v->CountLabel()->Caption().endsWith(u'…'));
  EXPECT_EQ(v->CountLabel()->toolTip(), whole);

  auto search = [&](const QString& AText) {
    v->SearchBox()->setFocus();
    v->SearchBox()->SetValue(QString());
    // Typed key by key, so the search starts from the box as it would for a user, not from a
    // direct call.
    QTest::keyClicks(v->SearchBox(), AText);
    // The search runs later, on a timer, so the table is read after DbSearch shows the new text;
    // before that it would hold the previous result.
    EXPECT_TRUE(QTest::qWaitFor([&] { return v->DbSearch() == AText.trimmed(); }, 5000));
  };
  // A row the first page left out is found, typed the way the list shows it.
  search("o'brien");
  ASSERT_EQ(v->Table()->MemRowCount(), 1);
  EXPECT_EQ(v->Table()->GetMemCellValue(0, 0), "Zona 100% O'Brien");
  EXPECT_EQ(v->CountText(), "Departamentos e seções  ·  1 encontrado");
  // Wildcards are plain text.
  search("100%");
  EXPECT_EQ(v->Table()->MemRowCount(), 1);
  // As a wildcard the underscore would match the apostrophe, and as an escape the backslash would
  // turn \% into a plain percent sign. Both searches would then find the row, so they must find
  // none.
  for (const char* none : {"o_brien", "100\\%"}) {
    search(none);
    EXPECT_EQ(v->Table()->MemRowCount(), 0) << none;
  }
  // A search that matches more than a page says so too.
  search("o 0");
  EXPECT_EQ(v->Table()->MemRowCount(), 5000);
  EXPECT_EQ(v->CountText(), "Departamentos e seções  ·  5000 de 5001 encontrados");
  search("");
  EXPECT_EQ(v->Table()->MemRowCount(), 5000);
  EXPECT_TRUE(v->ListPartial());

  // People are found by the digits of a CPF typed with its mask, and by a choice's label.
  DbExec("insert into pessoa (nome, cpf_cnpj, cliente) values ('Dona Cida', '11144477735', true)");
  // 5000 rows on top of those already there push the list past the limit, so the person has to be
  // found by the database and not among the loaded rows.
  DbExec("insert into pessoa (nome, cliente) select 'Fila ' || g, true from generate_series(1, 5000) g");
  auto c = Screen("clientes");
  ASSERT_TRUE(c->ListPartial());
  c->SearchBox()->setFocus();
  // Nine digits with dots, against a column that stores bare digits: the mask has to be dropped
  // before the comparison.
  QTest::keyClicks(c->SearchBox(), "111.444.777");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !c->DbSearch().isEmpty(); }, 5000));
  ASSERT_EQ(c->Table()->MemRowCount(), 1);
  EXPECT_EQ(c->Table()->GetMemCellValue(0, 1), "Dona Cida");

  // Removed so that later tests on people and categories don't start with lists past the limit.
  DbExec("delete from pessoa where nome like 'Fila %'");
  DbExec("delete from categoria");
  TErpCrudView::SearchDelayMs = 300;
}

TEST(CrudReadOnly, AnInertFieldPassesTheWheelOnToThePage) {
  TUISelect select;
  select.SetItems({QStringLiteral("Um"), QStringLiteral("Dois")});
  select.SetItemIndex(0);
  SetInert(&select, true);
  const QPointF at(select.width() / 2.0, select.height() / 2.0);
  // One notch down, which on a live select would move to the second item.
  QWheelEvent wheel(at, select.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&select, &wheel);
  // The event is sent directly and handled at once, so its accepted flag can be read as soon as
  // the call returns.
  EXPECT_FALSE(wheel.isAccepted()) << "ignored, so the platform hands it to the scrolling page";
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(&select, &down);
  EXPECT_EQ(select.ItemIndex(), 0) << "and the value stays";
}

// A CPF/CNPJ or an e-mail refused by a save loses its red message as soon as
// the typing makes it valid, without waiting for another field or a save.
TEST_F(CrudDb, AFieldsErrorGoesAsSoonAsItsValueIsValid) {
  auto v = Screen("fornecedores");
  v->OpenNew();
  const struct {
    const char* Field;
    const char* Wrong;
    const char* Message;
    const char* TypedRight;  // keys typed over the wrong value
  } cases[] = {
      {"cpf_cnpj", "11.222.333/0001-00", "CPF/CNPJ inválido", "11222333000181"},
      {"email", "compras@", "E-mail inválido", "compras@sul.com.br"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Field);
    v->SetValue("nome", QStringLiteral("Distribuidora Sul"));
    // A value set from code and refused by the save puts the message under the field, which the
    // keys typed below then have to clear.
    v->SetValue(c.Field, QString::fromUtf8(c.Wrong));
    EXPECT_FALSE(v->Save());
    auto* in = dynamic_cast<TUIInput*>(v->ControlOf(c.Field));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->ErrorMessage(), QString::fromUtf8(c.Message));
    QTest::mouseClick(in, Qt::LeftButton, {}, in->rect().center());
    // Selects the text and deletes it, so that the right value is typed from nothing and passes
    // through every incomplete stage.
    QTest::keyClick(in, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(in, Qt::Key_Delete);
    const QString right = QString::fromUtf8(c.TypedRight);
    for (int i = 0; i < right.size(); ++i) {
      // One key at a time, with the message read in between: after "112" or "com" the value is
      // still wrong, so the error has to stay.
      QTest::keyClick(in, right[i].toLatin1());
      // Still wrong with its first keys: the message stays until the value is valid.
      if (i < 3) {
        EXPECT_EQ(in->ErrorMessage(), QString::fromUtf8(c.Message)) << i;
      }
    }
    EXPECT_EQ(in->ErrorMessage(), QString());
    // Emptied so that the next case's save is refused for its own field and not for this one.
    v->SetValue(c.Field, QVariant());
  }
}
