/*
 * Holds three fixed tables for the retail modules (the catalogue, the niche presets and the page
 * gates) and answers lookups on them. The tables are linked only by module key, so a key must be
 * spelled alike in all three. ExpandModules turns a stored key list into a normalised one through
 * Add, which finds each key's row with ModuleIndex and recurses into its requirements. TErpSession
 * uses that list together with ModuleOfPage to decide which pages open.
 */
#include "Erp.Modules.h"

#include <array>

namespace {

// Row order is the display order and also the index that ModuleIndex returns. The array length
// must follow the number of rows: too many fail to compile, too few leave blank entries at the
// end.
const std::array<TErpModuleInfo, 8>& Catalog() {
  static const std::array<TErpModuleInfo, 8> rows{{
      {QStringLiteral("grade"), QStringLiteral("Grade de produtos"),
       QStringLiteral("Tamanho × cor com código de barras por variação, coleção e mapa de estoque."), QString()},
      {QStringLiteral("condicional"), QStringLiteral("Condicional"),
       QStringLiteral("O cliente leva peças para provar e devolve o que não quiser; o resto vira venda."), QString()},
      {QStringLiteral("troca"), QStringLiteral("Trocas e vales-troca"),
       QStringLiteral("Devolução de peças, vale-troca com saldo e validade, aceito no PDV."), QString()},
      {QStringLiteral("balanca"), QStringLiteral("Balança"),
       QStringLiteral("Produtos por peso, exportação para balança Toledo/Filizola e etiqueta lida no PDV."), QString()},
      {QStringLiteral("promocao"), QStringLiteral("Promoções e atacado"),
       QStringLiteral("Ofertas por período, leve X pague Y e preço de atacado por quantidade."), QString()},
      {QStringLiteral("lote"), QStringLiteral("Lotes e validade"),
       QStringLiteral("Lote, fabricação e validade por produto, com alerta de vencimento."), QString()},
      {QStringLiteral("servicos"), QStringLiteral("Serviços e OS"),
       QStringLiteral("Cadastro de serviços (LC 116), ordem de serviço com peças e NFS-e."), QString()},
      {QStringLiteral("crediario"), QStringLiteral("Crediário"),
       QStringLiteral("Venda a prazo com limite por cliente, parcelas no financeiro e bloqueio por atraso."), QString()},
  }};
  return rows;
}

const std::array<TErpNichoPreset, 4>& Presets() {
  static const std::array<TErpNichoPreset, 4> rows{{
      {QStringLiteral("moda"), QStringLiteral("Loja de roupas"), QStringLiteral("grade,condicional,troca,crediario")},
      {QStringLiteral("supermercado"), QStringLiteral("Supermercado"), QStringLiteral("balanca,promocao,lote")},
      {QStringLiteral("geral"), QStringLiteral("Loja de variedades"), QStringLiteral("crediario")},
      {QStringLiteral("servicos"), QStringLiteral("Serviços"), QStringLiteral("servicos")},
  }};
  return rows;
}

// A page has one gate, since ModuleOfPage stops at the first match. Two pages may share a module,
// as "trocas" and "vales" do.
const std::array<TErpPageModule, 10>& Pages() {
  static const std::array<TErpPageModule, 10> rows{{
      {QStringLiteral("grades"), QStringLiteral("grade")},
      {QStringLiteral("condicionais"), QStringLiteral("condicional")},
      {QStringLiteral("trocas"), QStringLiteral("troca")},
      {QStringLiteral("vales"), QStringLiteral("troca")},
      {QStringLiteral("balanca"), QStringLiteral("balanca")},
      {QStringLiteral("promocoes"), QStringLiteral("promocao")},
      {QStringLiteral("lotes"), QStringLiteral("lote")},
      {QStringLiteral("ordens-servico"), QStringLiteral("servicos")},
      {QStringLiteral("servicos"), QStringLiteral("servicos")},
      {QStringLiteral("crediario"), QStringLiteral("crediario")},
  }};
  return rows;
}

// Depth first; the duplicate check also ends any cycle of requirements.
void Add(QStringList& result, const QString& raw) {
  const QString key = raw.trimmed();
  if (key.isEmpty() || result.contains(key, Qt::CaseInsensitive)) return;
  // Appended before the requirements are visited, so that a requirement leading back to this key
  // finds it already present.
  result.append(key);
  const int idx = ModuleIndex(key);
  // A key without a catalogue row has no known requirements but stays in the result.
  if (idx < 0) return;
  // An empty Requires splits into one empty string, which the nested call drops at its isEmpty
  // test.
  for (const QString& req : Catalog()[idx].Requires.split(u',')) Add(result, req);
}

}  // namespace

// The spans view function-level statics, so they stay valid until the program ends.
std::span<const TErpModuleInfo> ModuleCatalog() { return Catalog(); }
std::span<const TErpNichoPreset> NichoPresets() { return Presets(); }
std::span<const TErpPageModule> PageModules() { return Pages(); }

int ModuleIndex(const QString& key) {
  const auto& rows = Catalog();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].Key.compare(key, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  }
  return -1;
}

QStringList ExpandModules(const QStringList& keys) {
  QStringList result;
  for (const QString& k : keys) Add(result, k);
  return result;
}

QString ModuleOfPage(const QString& pageId) {
  for (const auto& row : Pages()) {
    if (row.Page.compare(pageId, Qt::CaseInsensitive) == 0) return row.Module;
  }
  // CanOpen reads the empty result as a page that needs no module.
  return QString();
}
