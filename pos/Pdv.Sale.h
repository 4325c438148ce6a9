#pragma once

#include <QDate>
#include <QString>
#include <cstdint>
#include <set>
#include <vector>

#include "Erp.Audit.h"
#include "Erp.Fiscal.h"
#include "Exception.h"
#include "Money.h"

// The point of sale's sale engine: the open register, the sale being rung up
// (written to the database line by line so that it survives a restart), its
// closing in one transaction, and the register's movements and closing.
// Quantities are fixed point like money.

struct TPdvItem {
  int64_t Id = 0;
  int Seq = 0;
  int64_t ProdutoId = 0;
  int64_t GradeId = 0;
  QString Ean;
  QString Descricao;
  QString Unidade;
  Money Quantidade;
  Money PrecoTabela;
  Money PrecoUnit;
  Money Desconto;
  Money Total;
  bool Cancelado = false;
  bool EmOferta = false;
  QString Regra;  // shown on screen, never stored

  // Quantidade x PrecoUnit rounded to cents.
  Money Bruto() const;
};

struct TPdvCode {
  Money Quantidade;
  bool HasQuantidade = false;
  // A number of zero or less before the sign ("0*CODE"): refused as a
  // quantity unless the whole text is a product code.
  bool QuantidadeInvalida = false;
  QString Codigo;
  bool Balanca = false;
  int BalancaCodigo = 0;
  Money BalancaValor;
  Money BalancaPeso;
};

struct TPdvProduto {
  int64_t Id = 0;
  int64_t GradeId = 0;
  QString Ean;
  QString Descricao;
  QString Unidade;
  Money Preco;
  bool EmOferta = false;
  Money PrecoNormal;
  bool Pesavel = false;
  Money Estoque;
  bool EstoqueValido = true;  // false: the stock read was NaN
};

// One instalment of a store-credit payment, as the closing wrote its title.
struct TPdvVencimento {
  QString Parcela;  // "1/3"
  QDate Data;
  Money Valor;
};

struct TPdvPagamento {
  int64_t FormaId = 0;
  QString Nome;
  QString Tipo;
  Money Valor;
  int Parcelas = 1;
  QString ValeCodigo;
  // Store credit ("crediario") once the sale is closed: its instalments.
  std::vector<TPdvVencimento> Vencimentos;
};

struct TPdvForma {
  int64_t Id = 0;
  QString Nome;
  QString Tipo;
  QString Atalho;
  bool PermiteTroco = false;
  int ParcelasMax = 1;
};

struct TPdvFechamentoLinha {
  int64_t FormaId = 0;
  QString Nome;
  QString Tipo;
  Money Esperado;
  Money Contado;
};

struct TPdvReceipt {
  int Numero = 0;
  std::vector<TPdvItem> Items;
  Money Subtotal;
  Money Desconto;
  Money Total;
  Money Troco;
  std::vector<TPdvPagamento> Pagamentos;
  QString CpfNota;
  QString ClienteNome;
  TErpFiscalResult Fiscal;
  QString FiscalErro;
  QString QrCode;
  QString Loja;
  QString Cnpj;
};

// A rule the operator broke; its message is shown as it stands.
LOJAFLUX_DECLARE_EXCEPTION(EPdv, Exception);

class EPdvNotFound : public EPdv {
 public:
  EPdvNotFound(QString message, QString codigo) : EPdv(std::move(message)), Codigo(std::move(codigo)) {}
  QString ClassName() const override { return QStringLiteral("EPdvNotFound"); }
  QString Codigo;
};

// Half-even rounding to cents and to three decimals, on the exact value.
Money PdvRoundCents(Money value);
Money PdvRoundQty(Money value);

// An amount in instalments as the sale writes its receivables: each one the
// amount divided, half-even to cents, and the last one what is left.
std::vector<Money> PdvParcelas(Money valor, int parcelas);
// The instalments in words, as they are written: "3 de R$ 30,00", or
// "2 de R$ 30,57 e 1 de R$ 30,56" when the last one differs.
QString PdvParcelasTexto(Money valor, int parcelas);
// The instalments the closing of a sale wrote for its store-credit payments,
// handed to those payments in their order.
void PdvPreencherVencimentos(int64_t vendaId, std::vector<TPdvPagamento>& pagamentos);
// Change as large as the sale and beyond what the largest banknote (R$ 200)
// leaves is most often an amount typed twice or with a zero too many; a R$ 20
// note for a R$ 5,49 sale is everyday change and asks nothing.
bool PdvTrocoAConfirmar(Money troco, Money total);


class TPdvSale {
 public:
  explicit TPdvSale(int pdv);

  int Pdv() const { return FPdv; }
  int64_t CaixaId() const { return FCaixaId; }
  Money ValorAbertura() const { return FValorAbertura; }
  int64_t VendaId() const { return FVendaId; }
  int Numero() const { return FNumero; }
  const std::vector<TPdvItem>& Items() const { return FItems; }
  int64_t ClienteId() const { return FClienteId; }
  const QString& ClienteNome() const { return FClienteNome; }
  const QString& CpfNota() const { return FCpfNota; }
  Money DescontoVenda() const { return FDescontoVenda; }
  Money PendingQty() const { return FPendingQty; }
  void SetPendingQty(Money qty) { FPendingQty = qty; }

  // The most one line takes (units or kg): anything more is a typing slip.
  static constexpr Money kQuantidadeMaxima = Money::FromRaw(99999 * Money::kScale);
  // "Quantidade acima do limite de 99.999 por item."
  static QString QuantidadeAcimaDoLimite();

  // The scale label format, "preco" unless the back office set another.
  static QString BalancaFormato();
  static TPdvCode ParseCode(const QString& text, const QString& formato);

  // The index of the added line, or -1 with needWeight set when the product
  // is sold by weight and none was given.
  int AddCode(const QString& text, Money weight, bool& needWeight, TPdvProduto& produto);
  int AddProduto(const TPdvProduto& produto, Money quantidade);
  std::vector<TPdvProduto> Search(const QString& text);

  void CancelItem(int seq, int64_t supervisorId);
  void CancelVenda(int64_t supervisorId);
  void NovaVenda();
  void SetDesconto(Money value, int64_t supervisorId);
  void SetCliente(const QString& text);
  bool ResumeVenda();

  Money Subtotal() const;
  Money DescontoItens() const;
  Money Total() const;
  int ItemCount() const;
  int LastActive() const;
  bool HasVenda() const { return FVendaId > 0; }
  // True once Finalizar committed, until the next sale starts.
  bool Finalizada() const { return FFinalizada; }

  // Payment, credit and voucher queries of the payment dialog.
  std::vector<TPdvForma> Formas();
  Money CreditoDisponivel();
  Money ClienteVencido();
  Money ValeSaldo(const QString& codigo);

  // Closes the sale with its payments in one transaction; on failure nothing
  // is written and the sale in memory is as it was.
  void Finalizar(const std::vector<TPdvPagamento>& pagamentos, Money troco);

  bool LoadCaixa();
  void AbrirCaixa(int64_t operadorId, Money valorAbertura);
  // A withdrawal ("sangria") above the cash the drawer holds is refused, naming it.
  void Movimento(const QString& tipo, Money valor, const QString& motivo, int64_t supervisorId);
  // The cash the open register's drawer should hold now.
  Money DinheiroNaGaveta();
  // Raises EPdv when a withdrawal of `valor` is more than the drawer holds.
  void ConferirSangria(Money valor);
  std::vector<TPdvFechamentoLinha> Fechamento();
  void FecharCaixa(const std::vector<TPdvFechamentoLinha>& contados);

 private:
  bool LookupCodigo(const QString& codigo, TPdvProduto& produto);
  bool LookupBalanca(int plu, TPdvProduto& produto);
  void EnsureVenda();
  void Reprice(int64_t produtoId);
  void SaveItem(const TPdvItem& item);
  void SaveTotals();
  void LoadItems();
  Money OpenBalance(bool onlyOverdue);
  // The sale row is no longer open: the sale in memory is finished for good.
  [[noreturn]] void NotOpen();
  void EnsureAberta();

  int FPdv = 0;
  int64_t FCaixaId = 0;
  Money FValorAbertura;
  int64_t FVendaId = 0;
  int FNumero = 0;
  std::vector<TPdvItem> FItems;
  int64_t FClienteId = 0;
  QString FClienteNome;
  QString FCpfNota;
  Money FDescontoVenda;
  Money FPendingQty;
  bool FFinalizada = false;
  // Lines whose last write failed: written again at the next re-pricing even
  // when their values did not change since.
  std::set<int64_t> FUnsaved;
};
