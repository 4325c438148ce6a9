#include "Nimbo.Cadastros.h"

#include "Nimbo.Crud.h"
#include "Nimbo.Entities.h"
#include "Nimbo.Modules.h"

void RegisterCadastroPages() {
  TErpCatalogueHooks& h = CatalogueHooks();
  h.CreateEntityPage = [](const QString& AId, QWidget* AOwner) -> TErpPage* {
    if (!HasEntity(AId)) return nullptr;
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
