/*
 * Describes the tax-rule table as a set of form and grid fields, builds the page over that
 * description and checks what the user entered. RegrasFiscaisEntity creates the fields with their
 * choices, CreatePage hands that entity to a new page, and Validate reads values back by the same
 * field names, so a renamed field must change in both places. Validate looks at the typed values
 * first and asks the database about overlapping periods only when there is no message yet.
 */
#include "Nimbo.Gestao.Fiscal.h"

#include <QDate>

#include "Erp.Db.h"
#include "Nimbo.Modules.h"

TErpEntity* RegrasFiscaisEntity() {
  auto* e = new TErpEntity(QStringLiteral("regras-fiscais"), QStringLiteral("regra_fiscal"),
                           QStringLiteral("Regras fiscais"), QStringLiteral("Regra fiscal"), niDocument);
  e->Feminine = true;
  e->Subtitle = QStringLiteral("Impostos por NCM, CEST e NBS");
  // An empty NCM sorts before any code, so the general rules head the list; within one key the
  // period that starts last comes first.
  e->OrderBy = QStringLiteral("t.ncm, t.cest, t.nbs, t.vigencia_inicio desc");

  const QStringList csosn{"101|101 — Com crédito",          "102|102 — Sem crédito",
                          "103|103 — Isento (faixa)",        "201|201 — Com crédito e ST",
                          "202|202 — Sem crédito e com ST",  "300|300 — Imune",
                          "400|400 — Não tributada",         "500|500 — ST cobrada anteriormente",
                          "900|900 — Outros"};
  const QStringList cstIcms{"00|00 — Tributada integralmente", "20|20 — Com redução de base", "40|40 — Isenta",
                            "41|41 — Não tributada",           "51|51 — Diferimento",
                            "60|60 — ST cobrada anteriormente", "90|90 — Outras"};
  const QStringList deson{"0|Nenhuma",
                          "3|3 — Produtor agropecuário",
                          "7|7 — SUFRAMA",
                          "8|8 — Venda a órgão público",
                          "9|9 — Outros",
                          "12|12 — Órgão de fomento agropecuário",
                          "90|90 — Solicitado pelo fisco"};
  // Used for both PIS and COFINS below, so a code added or removed here changes both fields.
  const QStringList cstPis{"01|01 — Tributável (alíquota básica)",
                           "02|02 — Tributável (alíquota diferenciada)",
                           "04|04 — Monofásica (revenda a alíquota zero)",
                           "05|05 — Substituição tributária",
                           "06|06 — Alíquota zero",
                           "07|07 — Isenta",
                           "08|08 — Sem incidência",
                           "09|09 — Com suspensão",
                           "49|49 — Outras operações de saída",
                           "99|99 — Outras operações"};
  // Each choice is the stored code, a bar and the label: codigo 000001 becomes "000001|000001 — "
  // plus its description. The first entry has nothing before the bar, which lets a rule carry no
  // classification. The table is read while the entity is built, so a page already open does not
  // pick up later additions.
  QStringList classes{QStringLiteral("|Sem IBS/CBS na nota")};
  std::unique_ptr<PgDataSet> ds = DbOpen(QStringLiteral(
      "select codigo, codigo || ' — ' || descricao from classificacao_tributaria order by codigo"));
  for (ds->First(); !ds->Eof(); ds->Next()) classes << ds->Fields(0).AsString() + u'|' + ds->Fields(1).AsString();

  const QString chave = QStringLiteral("Chave e vigência");
  e->Add(NewField("descricao", "Descrição", fkText).Req().InGrid(240).Wide(2).Sec(chave));
  // The grid shows "Geral" for an empty NCM, but the stored value stays empty and Validate tests
  // for that. The length limits of 8, 7 and 9 on NCM, CEST and NBS match the digit counts Validate
  // demands.
  e->Add(NewField("ncm", "NCM", fkText)
             .InGrid(90)
             .GridAs(QStringLiteral("case when t.ncm = '' then 'Geral' else t.ncm end"))
             .MaxLen(8)
             .Tip("Vazio = regra geral (vale para o resto)")
             .Sec(chave));
  e->Add(NewField("cest", "CEST", fkText).InGrid(80).MaxLen(7).Sec(chave));
  e->Add(NewField("nbs", "NBS", fkText).MaxLen(9).Tip("Serviços").Sec(chave));
  e->Add(NewField("vigencia_inicio", "Vale a partir de", fkDate).Req().InGrid(110).Def("hoje").Sec(chave));
  e->Add(NewField("vigencia_fim", "Vale até", fkDate).InGrid(100).Tip("Vazio = sem fim").Sec(chave));
  e->Add(NewField("cfop", "CFOP", fkText).Req().InGrid(70).Def("5102").MaxLen(4).Tip("Outro estado: 5 vira 6").Sec(chave));

  const QString icms = QStringLiteral("ICMS");
  e->Add(NewField("csosn", "CSOSN (Simples)", fkChoice).Opts(csosn).Req().InGrid(220).Wide(2).Def("102").Sec(icms));
  e->Add(NewField("cst_icms", "CST (regime normal)", fkChoice).Opts(cstIcms).Req().Wide(2).Def("00").Sec(icms));
  e->Add(NewField("aliq_icms", "Alíquota ICMS %", fkPercent).Def("0").Sec(icms));
  e->Add(NewField("base_icms", "Base tributada %", fkPercent)
             .Def("100")
             .Tip("100 = sem redução; 60 = redução de 40%")
             .Sec(icms));
  e->Add(NewField("aliq_fcp", "FCP %", fkPercent).Def("0").Tip("Fundo de combate à pobreza").Sec(icms));
  e->Add(NewField("motivo_deson", "Desoneração", fkChoice).Opts(deson).Def("0").Tip("CST 20, 40, 41 e 70").Sec(icms));

  const QString pis = QStringLiteral("PIS e COFINS");
  e->Add(NewField("cst_pis", "CST PIS", fkChoice).Opts(cstPis).Req().Wide(2).Def("07").Sec(pis));
  e->Add(NewField("aliq_pis", "Alíquota PIS %", fkPercent).Def("0").Sec(pis));
  e->Add(NewField("base_pis", "Base PIS %", fkPercent).Def("100").Sec(pis));
  e->Add(NewField("cst_cofins", "CST COFINS", fkChoice).Opts(cstPis).Req().Wide(2).Def("07").Sec(pis));
  e->Add(NewField("aliq_cofins", "Alíquota COFINS %", fkPercent).Def("0").Sec(pis));
  e->Add(NewField("base_cofins", "Base COFINS %", fkPercent).Def("100").Sec(pis));

  const QString reforma = QStringLiteral("Reforma tributária (IBS e CBS)");
  e->Add(NewField("cclass_trib", "cClassTrib", fkChoice)
             .Opts(classes)
             .Wide(4)
             .Tip("O CST são os 3 primeiros dígitos; a redução da alíquota vem da tabela oficial")
             .Sec(reforma));
  e->Add(NewField("aliq_cbs", "CBS %", fkPercent).Dec(4).Def("0").Tip("2026: 0,9").Sec(reforma));
  e->Add(NewField("aliq_ibs_uf", "IBS estadual %", fkPercent).Dec(4).Def("0").Tip("2026: 0,1").Sec(reforma));
  e->Add(NewField("aliq_ibs_mun", "IBS municipal %", fkPercent).Dec(4).Def("0").Tip("2026: 0").Sec(reforma));

  const QString beneficio = QStringLiteral("Benefícios e texto ao fisco");
  // Ten characters leave room for the longest code Validate accepts and for the words SEM CBENEF,
  // which are also ten long.
  e->Add(NewField("cbenef", "cBenef", fkText).MaxLen(10).Tip("Benefício fiscal da UF, quando houver").Sec(beneficio));
  e->Add(NewField("cred_presumido", "Crédito presumido (código)", fkText).MaxLen(10).Sec(beneficio));
  e->Add(NewField("cred_presumido_pct", "Crédito presumido %", fkPercent).Def("0").Sec(beneficio));
  e->Add(NewField("inf_ad_fisco", "Texto ao fisco", fkMemo)
             .Wide(4)
             .Tip("Vai nas informações ao fisco da nota, sem repetir")
             .Sec(beneficio));
  return e;
}

// TErpEntityOwner is the first base in the class declaration, so it takes the entity before the
// view is constructed and gives it up only after the view is destroyed. Swapping the bases would
// break that order.
TRegrasFiscaisPage::TRegrasFiscaisPage(QWidget* AOwner, TErpEntity* AEntity)
    : TErpEntityOwner(AEntity), TErpCrudView(AOwner, AEntity) {}

TRegrasFiscaisPage* TRegrasFiscaisPage::CreatePage(QWidget* AOwner) {
  return CreateAs<TRegrasFiscaisPage>(AOwner, RegrasFiscaisEntity());
}

namespace {

// Accepts only the ASCII digits 0 to 9, not digits of other scripts, and needs the exact length:
// with 8, "12345678" passes while "1234567" and "1234 678" do not.
bool RegraAllDigits(const QString& AText, int ALength) {
  if (AText.size() != ALength) return false;
  for (QChar c : AText)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Missing and null values come back as empty text, and trimming makes a field holding only spaces
// count as empty too.
QString RegraText(const TErpCrudView& AView, const QString& AField) {
  const QVariant v = AView.GetValue(AField);
  if (!v.isValid() || v.isNull()) return {};
  if (v.metaType().id() == QMetaType::QDate) return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
  return v.toString().trimmed();
}

}  // namespace

// Each failed check goes through the fail lambda, which marks the field and adds the message. The
// format checks do not stop at the first failure, so one pass can report several fields.
void TRegrasFiscaisPage::Validate(QStringList& AMessages) {
  const bool hadMessages = !AMessages.isEmpty();
  auto fail = [&](const QString& AField, const QString& AText) {
    SetFieldError(AField, AText);
    AMessages << AText;
  };
  const QString ncm = RegraText(*this, QStringLiteral("ncm"));
  const QString cest = RegraText(*this, QStringLiteral("cest"));
  const QString nbs = RegraText(*this, QStringLiteral("nbs"));
  if (!ncm.isEmpty() && !RegraAllDigits(ncm, 8)) fail(QStringLiteral("ncm"), QStringLiteral("NCM tem 8 dígitos"));
  if (!cest.isEmpty() && !RegraAllDigits(cest, 7)) fail(QStringLiteral("cest"), QStringLiteral("CEST tem 7 dígitos"));
  if (!nbs.isEmpty() && !RegraAllDigits(nbs, 9)) fail(QStringLiteral("nbs"), QStringLiteral("NBS tem 9 dígitos"));
  // The general rule is the one with an empty NCM, so a CEST or NBS on its own would be a key that
  // is neither general nor tied to a product code.
  if (ncm.isEmpty() && (!cest.isEmpty() || !nbs.isEmpty()))
    fail(QStringLiteral("ncm"), QStringLiteral("A regra geral não tem CEST nem NBS: informe o NCM"));
  const QString cbenef = RegraText(*this, QStringLiteral("cbenef"));
  if (!cbenef.isEmpty() && cbenef.toUpper() != QLatin1String("SEM CBENEF") && cbenef.size() != 8 && cbenef.size() != 10)
    fail(QStringLiteral("cbenef"), QStringLiteral("cBenef tem 8 ou 10 caracteres (ou SEM CBENEF)"));
  int digits = 0;
  // Counts digits instead of comparing the length; an empty CFOP counts 0 and is refused here as
  // well.
  for (QChar c : RegraText(*this, QStringLiteral("cfop")))
    if (c >= u'0' && c <= u'9') ++digits;
  if (digits != 4) fail(QStringLiteral("cfop"), QStringLiteral("CFOP tem 4 dígitos"));

  const QVariant inicio = GetValue(QStringLiteral("vigencia_inicio"));
  // Without a start date there is no period to compare, so the end date and the overlap are not
  // checked.
  if (!inicio.isValid() || inicio.isNull()) return;
  const QDate i = inicio.toDate();
  const QVariant fimValue = GetValue(QStringLiteral("vigencia_fim"));
  QString fim;
  if (fimValue.isValid() && !fimValue.isNull()) {
    // Equal dates pass: both ends belong to the period, so such a rule is valid for one day.
    if (fimValue.toDate() < i) fail(QStringLiteral("vigencia_fim"), QStringLiteral("Termina antes de começar"));
    fim = fimValue.toDate().toString(QStringLiteral("yyyy-MM-dd"));
  }
  // Also keeps an inverted period away from the query, where PostgreSQL's daterange raises an
  // error if the start is after the end.
  if (hadMessages || !AMessages.isEmpty()) return;

  const QString inicioText = i.toString(QStringLiteral("yyyy-MM-dd"));
  // Id 0 stands for a new rule. Both ends are inclusive and an empty end means no limit. With a
  // rule running from 2026-01-01 without end, a new one from 2026-03-01 is accepted because the
  // existing one starts earlier; a new one from 2026-01-01, or from 2025-12-01 without end, is
  // refused. An edited rule is compared with the others but not with itself.
  const int64_t id = EditId() > 0 ? EditId() : 0;
  // A new rule may start inside an older one of its key (the older one then
  // gives way from that date); an edited rule may overlap none.
  const int64_t n = DbScalarInt(
      QStringLiteral("select count(*) from regra_fiscal where ncm = :n and cest = :c and nbs = :b and id <> :id "
                     "and daterange(vigencia_inicio, vigencia_fim, '[]') && daterange(:i::date, nullif(:f, '')::date, "
                     "'[]') and not (:novo::boolean and vigencia_inicio < :i2::date)"),
      {ncm, cest, nbs, qlonglong(id), inicioText, fim, id == 0 ? QStringLiteral("True") : QStringLiteral("False"),
       inicioText},
      0);
  if (n > 0)
    fail(QStringLiteral("vigencia_inicio"), QStringLiteral("Já há regra para esta chave nesse período: ajuste a vigência dela"));
}

// Opens the rule with the highest id; with an empty table the id passed is 0.
void TRegrasFiscaisPage::PrepareShot() {
  OpenRecord(DbScalarInt(QStringLiteral("select coalesce(max(id), 0) from regra_fiscal"), {}, 0));
}

// The factory goes through CreatePage instead of calling the constructor, so each page gets an
// entity of its own and is built.
void RegisterRegrasFiscaisPage() {
  RegisterPage(QStringLiteral("regras-fiscais"),
               [](QWidget* AOwner) -> TErpPage* { return TRegrasFiscaisPage::CreatePage(AOwner); });
}
