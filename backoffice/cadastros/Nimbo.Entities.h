#pragma once
// The catalogue of the back office's generated registration screens: six
// entities always, four more with their company modules. Main thread only.
#include <QString>
#include <QStringList>

class TErpEntity;

// (Re)builds the catalogue for the current company. Entities built earlier
// stay alive, so a screen opened before a rebuild keeps its entity.
void BuildEntities();
// Raises "Cadastro \"id\" não definido" for an id the catalogue does not hold.
TErpEntity* EntityById(const QString& AId);
bool HasEntity(const QString& AId);
// The ids of the catalogue, in build order.
QStringList EntityIds();
// TErpEmpresa::HasModule of the session's company.
bool ModuleEnabled(const QString& AModule);
// The address group of a registration (CEP, street ... state, IBGE code) in section "Endereço".
void EnderecoFields(TErpEntity* E);
// The products list's NCM cell of a product without one (the others' is empty).
extern const QString kFaltaNcm;
// The units table as options "sigla|sigla — descricao".
QStringList UnidadeOptions();
