#pragma once
// Page ids to page factories, and the checks made before a page is built: the
// company's modules first, then the user's profile. A page no unit builds yet
// is not an error: CreatePage answers nullptr and the main window shows the
// placeholder page.
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;
class TErpPage;

// Returns a new page owned by AOwner.
using TErpPageFactory = std::function<TErpPage*(QWidget* AOwner)>;

// Adds or replaces the factory of an id (ids are compared exactly). Page units
// call it from their Register...Pages() routine, which start-up calls.
void RegisterPage(const QString& AId, TErpPageFactory AFactory);
bool IsPageRegistered(const QString& AId);
QStringList RegisteredPageIds();
// Forgets every factory (tests).
void ClearPageRegistry();

// The entity catalogue's part: the generic registration screen of a catalogue
// entity (nullptr when the catalogue lacks the id), and the rebuild of the
// catalogue for the current company. The registration-screen unit installs
// both at start-up; unset, CreatePage skips the catalogue and RebuildCatalogue
// does nothing.
//
// The screen test and the screenshot run drive registration screens through
// the other four: whether a page is one, its test save ("" saved, "-" not
// applicable, else the failure), and opening its first record or a blank form.
struct TErpCatalogueHooks {
  std::function<TErpPage*(const QString& AId, QWidget* AOwner)> CreateEntityPage;
  std::function<void()> BuildEntities;
  std::function<bool(TErpPage* APage)> IsRegistrationScreen;
  std::function<QString(TErpPage* APage, bool ANew)> TestSave;
  std::function<void(TErpPage* APage)> OpenFirstRecord;
  std::function<void(TErpPage* APage)> OpenNew;
};
TErpCatalogueHooks& CatalogueHooks();
void RebuildCatalogue();

// Module gate, profile gate (both raise Exception with a lower-case message,
// shown after "Não foi possível abrir: "), then the registered factory, then
// the catalogue; nullptr when nothing builds the id.
TErpPage* CreatePage(const QString& AId, QWidget* AOwner);
