/*
 * Pages are built by id through one map of factories, which registration fills and CreatePage
 * reads, with a shared set of hooks behind it for ids the map cannot serve. Both live in
 * function-local statics, so they exist at first use whatever the order of static initialisation.
 */
#include "Nimbo.Modules.h"

#include <QCoreApplication>
#include <map>

#include "Erp.Modules.h"
#include "Erp.Session.h"
#include "Exception.h"
#include "Nimbo.Ui.h"

namespace {

std::map<QString, TErpPageFactory>& Registry() {
  static std::map<QString, TErpPageFactory> registry;
  return registry;
}

}  // namespace

void RegisterPage(const QString& AId, TErpPageFactory AFactory) { Registry()[AId] = std::move(AFactory); }

bool IsPageRegistered(const QString& AId) { return Registry().count(AId) > 0; }

QStringList RegisteredPageIds() {
  QStringList ids;
  for (const auto& [id, factory] : Registry()) ids << id;
  return ids;
}

void ClearPageRegistry() { Registry().clear(); }

TErpCatalogueHooks& CatalogueHooks() {
  static TErpCatalogueHooks hooks;
  return hooks;
}

void RebuildCatalogue() {
  if (CatalogueHooks().BuildEntities) CatalogueHooks().BuildEntities();
}

TErpPage* CreatePage(const QString& AId, QWidget* AOwner) {
  const QString module = ModuleOfPage(AId);
  // An id without a module skips this gate. A module the catalogue does not list is named in the
  // message by its own id.
  if (!module.isEmpty() && !TErpSession::Empresa.HasModule(module)) {
    const int index = ModuleIndex(module);
    const QString caption = index >= 0 ? ModuleCatalog()[std::size_t(index)].Caption : module;
    throw Exception(QStringLiteral("o módulo \"%1\" está desligado (Configurações > Empresa e módulos)").arg(caption));
  }
  if (!TErpSession::CanOpen(AId)) throw Exception(QStringLiteral("seu perfil não tem acesso a esta tela"));
  auto it = Registry().find(AId);
  // An empty factory falls through to the catalogue, since calling an empty std::function would
  // throw.
  if (it != Registry().end() && it->second) return it->second(AOwner);
  if (CatalogueHooks().CreateEntityPage) return CatalogueHooks().CreateEntityPage(AId, AOwner);
  return nullptr;
}
