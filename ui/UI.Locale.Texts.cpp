// English and Spanish texts of the framework's own vocabulary, keyed by the
// Portuguese text.
#include "UI.Locale.h"

namespace {
// The three texts of a row carry the same placeholders in the same order, and a new row must too.
// The space that ends the days text is part of it.
const TUIBuiltInText kTexts[] = {
    {"Hoje", "Today", "Hoy"},
    {"Fechar", "Close", "Cerrar"},
    {"Cancelar", "Cancel", "Cancelar"},
    {"Confirmar", "Confirm", "Confirmar"},
    {"Desfazer", "Undo", "Deshacer"},
    {"Refazer", "Redo", "Rehacer"},
    {"Salvar", "Save", "Guardar"},
    {"Pesquisar...", "Search...", "Buscar..."},
    {"+%d mais", "+%d more", "+%d más"},
    {"%d de %d", "%d of %d", "%d de %d"},
    {"Passo %d de %d: %s. %s", "Step %d of %d: %s. %s", "Paso %d de %d: %s. %s"},
    {"%d dias ", "%d days ", "%d días "},
    {"%d horas %d min %d seg", "%d hours %d min %d sec", "%d horas %d min %d seg"},
    {"Campo obrigatório", "Required field", "Campo obligatorio"},
    {"Campo obrigatorio", "Required field", "Campo obligatorio"},
};
}  // namespace

// The vector is filled once, on the first call, and callers share that one instance by reference.
const std::vector<TUIBuiltInText>& UIBuiltInTexts() {
  static const std::vector<TUIBuiltInText> table(std::begin(kTexts), std::end(kTexts));
  return table;
}
