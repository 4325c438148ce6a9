// English and Spanish texts of the framework's own vocabulary, keyed by the
// Portuguese text.
#include "UI.Locale.h"

namespace {
const TUIBuiltInText kTexts[] = {
    {"Hoje", "Today", "Hoy"},
    {"Fechar", "Close", "Cerrar"},
    {"Cancelar", "Cancel", "Cancelar"},
    {"Confirmar", "Confirm", "Confirmar"},
    {"Desfazer", "Undo", "Deshacer"},
    {"Refazer", "Redo", "Rehacer"},
    {"Salvar", "Save", "Guardar"},
    {"Pesquisar...", "Search...", "Buscar..."},
};
}  // namespace

const std::vector<TUIBuiltInText>& UIBuiltInTexts() {
  static const std::vector<TUIBuiltInText> table(std::begin(kTexts), std::end(kTexts));
  return table;
}
