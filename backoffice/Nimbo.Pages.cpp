// Every page of the back office, registered under its menu id.
#include "Nimbo.Pages.h"

#include "Nimbo.Cadastros.h"
#include "Nimbo.Compras.Sugestao.h"
#include "Nimbo.Configuracoes.h"
#include "Nimbo.Estoque.h"
#include "Nimbo.Fiscal.h"
#include "Nimbo.Gestao.Financeiro.h"
#include "Nimbo.Gestao.Fiscal.h"
#include "Nimbo.Main.h"
#include "Nimbo.Nicho.Mercado.h"
#include "Nimbo.Nicho.Moda.h"
#include "Nimbo.Nicho.Produto.h"
#include "Nimbo.Nicho.Servicos.h"
#include "Nimbo.Recibos.h"
#include "Nimbo.Relatorios.h"
#include "Nimbo.Vendas.Pedidos.h"

void RegisterBackofficePages() {
  RegisterShellPages();
  // Registration screens: catalogue entities open as generated screens.
  RegisterCadastroPages();
  RegisterEstoquePages();
  RegisterRegrasFiscaisPage();
  RegisterFiscalPages();
  RegisterRecibosPages();
  RegisterRelatoriosPages();
  RegisterFinanceiroPages();
  RegisterConfiguracoesPages();
  RegisterPedidosPages();
  RegisterSugestaoPages();
  // Niche pages; "produtos" replaces the generic product screen.
  RegisterProdutoPages();
  RegisterModaPages();
  RegisterMercadoPages();
  RegisterServicosPages();
}
