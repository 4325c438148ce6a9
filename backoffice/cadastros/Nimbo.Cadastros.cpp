/*
 * Connects the registration screens to the page catalogue through hooks, and keeps a payment
 * form's code in step with its type. The hooks create a screen by entity id, or cast a given page
 * to TErpCrudView before acting on it; a page of another type gets "-", false or no action.
 * TFormaPagamentoView notes the type in FTipo when a record opens, which FieldChanged needs to
 * tell a code that followed the type from one the user picked.
 */
#include "Nimbo.Cadastros.h"

#include <QHash>

#include "Nimbo.Crud.h"
#include "Nimbo.Entities.h"
#include "Nimbo.Modules.h"

QString TPagDoTipo(const QString& ATipo) {
  static const QHash<QString, QString> codes{{QStringLiteral("dinheiro"), QStringLiteral("01")},
                                             {QStringLiteral("credito"), QStringLiteral("03")},
                                             {QStringLiteral("debito"), QStringLiteral("04")},
                                             {QStringLiteral("crediario"), QStringLiteral("05")},
                                             {QStringLiteral("pix"), QStringLiteral("17")}};
  return codes.value(ATipo, QStringLiteral("99"));
}

void TFormaPagamentoView::AfterOpen(int64_t) { FTipo = GetValue(QStringLiteral("tipo")).toString(); }

void TFormaPagamentoView::FieldChanged(const QString& AFieldName) {
  if (AFieldName != QLatin1String("tipo")) return;
  const QString tipo = GetValue(QStringLiteral("tipo")).toString();
  const QString tpag = GetValue(QStringLiteral("tpag")).toString();
  // The default and the previous type's own code were never the user's choice.
  if (tpag.isEmpty() || tpag == QLatin1String("99") || tpag == TPagDoTipo(FTipo))
    SetValue(QStringLiteral("tpag"), TPagDoTipo(tipo));
  // Kept for the next change. From "dinheiro" to "pix", the code "01" equals that of the old type
  // and becomes "17"; a "05" picked by hand matches neither test and stays.
  FTipo = tipo;
}

void RegisterCadastroPages() {
  TErpCatalogueHooks& h = CatalogueHooks();
  h.CreateEntityPage = [](const QString& AId, QWidget* AOwner) -> TErpPage* {
    if (!HasEntity(AId)) return nullptr;
    if (AId == QLatin1String("formas-pagamento"))
      return TErpCrudView::CreateAs<TFormaPagamentoView>(AOwner, EntityById(AId));
    return TErpCrudView::Create(AOwner, EntityById(AId));
  };
  h.BuildEntities = [] { BuildEntities(); };
  h.IsRegistrationScreen = [](TErpPage* APage) { return dynamic_cast<TErpCrudView*>(APage) != nullptr; };
  h.TestSave = [](TErpPage* APage, bool ANew) -> QString {
    auto* v = dynamic_cast<TErpCrudView*>(APage);
    return v ? v->TestSave(ANew) : QStringLiteral("-");
  };
  h.OpenFirstRecord = [](TErpPage* APage) {
    if (auto* v = dynamic_cast<TErpCrudView*>(APage)) {
      const int64_t id = v->SelectedIdOrFirst();
      if (id != 0) v->OpenRecord(id);
    }
  };
  h.OpenNew = [](TErpPage* APage) {
    if (auto* v = dynamic_cast<TErpCrudView*>(APage)) v->OpenNew();
  };
}
