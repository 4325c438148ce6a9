#pragma once
// Quotes, sales orders and purchase orders: the order record and the
// operations that move an order through its statuses (save, instalments into
// titles, invoice, receive, quote to order, cancel, new purchase order), each
// in one transaction on the connection it is given; and the orders page, one
// class for the three page ids, with its list and its editor.
//
// An order is final once "faturado", "recebido" or "cancelado": the operations
// lock the order row and check its status inside their transaction, so two
// stations can never invoice, receive or cancel the same order twice, nor
// rewrite one that another station already closed.
#include <QDate>
#include <QList>
#include <QStringList>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "Erp.Db.h"
#include "Erp.Fiscal.h"
#include "Exception.h"
#include "Money.h"
#include "Nimbo.Busca.h"
#include "Nimbo.Ui.h"

class TUIBadge;
class TUIDataTable;

// A refused order operation; the message is meant for the user.
LOJAFLUX_DECLARE_EXCEPTION(EPedido, Exception);

enum TPedidoKind { pkVenda, pkCompra };

// One order line.
struct TPedidoItem {
  int64_t ProdutoId = 0;
  int64_t GradeId = 0;  // produto_grade id, 0 for none
  QString Codigo;
  QString Descricao;
  Money Quantidade;
  Money Preco;     // unit price (sales) or unit cost (purchases)
  Money Desconto;  // line discount; 0 on purchase lines

  // Quantity × price rounded half-even to cents, minus the discount. Every
  // line total, subtotal, stored item total and printed line uses this.
  Money Total() const;
};

// One order as the editor holds it and as other units hand it over.
struct TPedido {
  TPedidoKind Kind = pkVenda;
  int64_t Id = 0;   // 0 until stored
  int Numero = 0;   // given by the database
  QString Status = QStringLiteral("aberto");
  int64_t PessoaId = 0;    // customer (0 = anonymous) or supplier
  int64_t VendedorId = 0;  // sales only, 0 for none
  int64_t FormaId = 0;     // payment form, sales only, 0 for none
  QDate Data;              // must be valid
  QDate Prazo;             // quote validity / expected delivery; invalid = none
  Money Frete;
  Money Desconto;          // order discount, sales only
  int Parcelas = 1;
  QString Observacao;
  int64_t DocId = 0;       // fiscal document, read only
  QString Versao;          // the stored order's version as loaded or last saved
  std::vector<TPedidoItem> Itens;

  Money Subtotal() const;
  // Subtotal + freight, less the discount on sales orders.
  Money Total() const;
  // The order's discount and its lines' together (sales orders).
  Money DescontoTotal() const;
};

// What the confirmations and callers need to know of a stored order.
struct TPedidoResumo {
  int Numero = 0;
  QString Status;
  Money Total;
  int Parcelas = 1;
  int64_t PessoaId = 0;
  bool PagoAVista = false;  // payment form of type dinheiro, pix or debito
  int64_t DocId = 0;
  QStringList ValesCancelados;  // codes of the vouchers a cancel settled
  bool NotaCancelada = false;   // the cancel cancelled the order's note
  Money ADevolver;              // what the customer had paid: a cancel records it as a payable to him
};

// "pedido_venda" / "pedido_compra": the order table, also the titles' origin.
QString PedidoTabela(TPedidoKind AKind);
// "Orçamento", "Aberto" … ; any other word as stored.
QString PedidoStatusTexto(const QString& AStatus);
// Only quotes and open orders may change.
bool PedidoEditavel(const QString& AStatus);
// "Orçamento nº 7", "Pedido de venda nº 12", "Pedido de compra nº 3".
QString PedidoTitulo(TPedidoKind AKind, const QString& AStatus, int ANumero);
// "3 parcelas de R$ 449,33", split as the titles are; the last one named when
// it takes the cents left over ("… (a última de R$ 449,34)").
QString PedidoParcelasTexto(int AParcelas, Money ATotal);

// The most instalments an order may have.
constexpr int kPedidoMaxParcelas = 120;
// The message of an order date that is not a date (the editor shows it on the field).
extern const QString kPedidoDataInvalida;

// Checks and stores the order in one transaction: a new order (Id 0) is
// inserted with its Status ("orcamento" or "aberto"); a stored one has its
// header and lines rewritten, only while it is still a quote or open and its
// version is still APedido.Versao (else EPedido "Este registro foi alterado por
// outro usuário. Reabra para ver a versão atual."). Sets Id, Numero and Versao on success and leaves the record untouched on failure. Raises
// EPedido for a refused order ("Escolha o fornecedor", "Inclua pelo menos um
// item", kPedidoDataInvalida, "O desconto passa do valor do pedido" …) and the
// engine's error otherwise.
// A sales order whose discount (its own and its lines') passes
// kPedidoDescontoLivre % of the lines before their discounts needs, when the
// discount is new or changed, a manager: the user, or ASupervisorId (the
// manager CheckSupervisor accepted); else EPedido kPedidoDescontoGerente and
// nothing is stored. Such a discount writes its audit row "pedido.desconto".
void SalvarPedido(PgConnection& AConn, TPedido& APedido, int64_t ASupervisorId = 0);

// The discount a salesperson or a cashier may give without a manager, in
// percent, as at the till.
constexpr int kPedidoDescontoLivre = 5;
extern const QString kPedidoDescontoGerente;
// ADesconto passes kPedidoDescontoLivre % of ABruto.
bool PedidoDescontoAcimaDoLimite(Money ADesconto, Money ABruto);
// Saving APedido (invoicing the stored order AId) needs a manager's password
// from the logged user.
bool PedidoSalvarPedeGerente(PgConnection& AConn, const TPedido& APedido);
bool PedidoFaturarPedeGerente(PgConnection& AConn, int64_t AId);

// The digest of the stored order's header and lines that SalvarPedido and
// FaturarPedidoVenda compare with the one an editor loaded.
QString PedidoVersao(PgConnection& AConn, TPedidoKind AKind, int64_t AId);

// Reads the stored order back (header and lines); raises EPedido "Pedido não
// encontrado" when there is none.
TPedido CarregarPedido(PgConnection& AConn, TPedidoKind AKind, int64_t AId);
TPedidoResumo ResumoPedido(PgConnection& AConn, TPedidoKind AKind, int64_t AId);

// Inserts the titles of an order inside the caller's transaction: one title
// paid today when APagoAVista, else AParcelas open titles 30 days apart whose
// values add up to ATotal to the cent.
void GerarTitulos(PgConnection& AConn, const QString& ATipo, int64_t APessoaId, Money ATotal, int AParcelas,
                  const QString& ADescricao, bool APagoAVista, const QString& AOrigem, int64_t AOrigemId);

// Invoices an open sales order in one transaction: stock out for the lines
// whose product controls stock, the receivables, status "faturado". The NF-e
// is a separate step (EmitirNFePedido). Raises EPedido when the order is not
// open (any more) or, with AVersao, when it is no longer that version, and
// when its discount passes the limit with no manager (the user, or
// ASupervisorId) to answer for it. Writes the audit row "pedido.faturar".
TPedidoResumo FaturarPedidoVenda(PgConnection& AConn, int64_t AId, const QString& AVersao = {},
                                 int64_t ASupervisorId = 0);
// The NF-e of an invoiced order through the company's issuer; an exception of
// the issuer comes back as a result that is not Ok, with its message.
TErpFiscalResult EmitirNFePedido(PgConnection& AConn, int64_t AId);
// Why the NF-e of a sales order cannot be issued as its customer stands (no
// customer, no CPF/CNPJ, an address the note needs missing); empty when it can.
QString PendenciaNFePedido(PgConnection& AConn, int64_t AId);
// The order's products without an NCM, whose lines the NF-e carries as
// 00000000 ("Sem NCM, a nota leva 00000000 para: Caneca e Vaso"); empty when
// every product has one. A warning: the note still goes.
QString AvisoNcmPedido(PgConnection& AConn, int64_t AId);

// Receives an open purchase order in one transaction: stock in at the line
// costs, the products' costs, the sale price of products with a margin,
// payables, status "recebido". Returns how many sale prices changed.
int ReceberPedidoCompra(PgConnection& AConn, int64_t AId);

// Turns a stored quote into an open order dated today and returns its new
// version; raises EPedido when it is not a quote (any more).
QString VirarPedidoVenda(PgConnection& AConn, int64_t AId);

// Cancels a stored order: an invoiced or received order's stock goes back,
// its open titles are cancelled, status "cancelado", audit row
// "pedido.cancelar". Paid titles stay. A sales order holds its note lock
// throughout (a note being issued is waited for, none is issued meanwhile);
// its authorised or simulated note is cancelled first, and the order moves,
// in one transaction, only once its note is cancelled or when it has none, so
// a note refused, unanswered or left cancelled by a station that died is
// finished on the next attempt. The pieces the exchanges page brought back
// are not brought back again and the vouchers issued for them are cancelled;
// one already spent, in whole or in part, stops the cancel before the note;
// until the note is cancelled they are held, and the store's voucher rules
// refuse to spend them. What the customer had paid (PedidoRecebido) becomes a
// payable to him, origin "devolucao-pedido".
// Raises EPedido, with the reason, when nothing of the order moved. Returns
// the order as it was before.
TPedidoResumo CancelarPedidoGravado(PgConnection& AConn, TPedidoKind AKind, int64_t AId);
// What the customer has paid of a sales order's receivables.
Money PedidoRecebido(PgConnection& AConn, int64_t AId);
// Cancels the order's fiscal document when it is authorised or simulated;
// empty when done or nothing to do, else the issuer's message. For an order
// left cancelled with its note still valid.
QString CancelarNotaPedido(PgConnection& AConn, int64_t ADocId);
// The fiscal document is authorised or simulated (still valid).
bool NotaPedidoValida(PgConnection& AConn, int64_t ADocId);

// A new open purchase order from the given lines (dated today, expected in 7
// days) in one transaction; returns its id. AChave is a NF-e access key or
// empty; only one order that is not cancelled may hold a key. Database errors
// reach the caller with nothing stored.
int64_t CriarPedidoCompra(int64_t AFornecedorId, const std::vector<TPedidoItem>& AItens, const QString& AChave,
                          const QString& AObservacao, int AParcelas, PgConnection& AConn = SharedConnection());

// ---- the page --------------------------------------------------------------------

// The list: header with title, count, buttons and filters, and the table.
class TPedidoListaPanel : public QWidget {
 public:
  TPedidoListaPanel(QWidget* AOwner, TPedidoKind AKind, bool AOrcamentos);
  void Layout();

  QWidget* Header = nullptr;
  TUILabel* Title = nullptr;
  TUILabel* Count = nullptr;
  TUIButton* BtnNovo = nullptr;
  TUIButton* BtnXml = nullptr;  // purchase page only
  TUIInput* Search = nullptr;
  TUISelect* Situacao = nullptr;  // not on the quotes page
  TUIInput* De = nullptr;
  TUIInput* Ate = nullptr;
  TUIDataTable* Table = nullptr;

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;
};

// The editor: header with its actions, fields, item entry, items and totals.
class TPedidoEditorPanel : public QWidget {
 public:
  TPedidoEditorPanel(QWidget* AOwner, TPedidoKind AKind);
  void Layout();
  void LayoutButtons();
  void LayoutTotals();
  // The row pitch of the fields panel.
  int Pitch() const;

  QWidget* Header = nullptr;
  TUIButton* BtnVoltar = nullptr;
  TUILabel* Title = nullptr;
  TUIBadge* Badge = nullptr;
  TUILabel* Sub = nullptr;
  TUIButton* BtnPrincipal = nullptr;  // "Faturar" or "Receber"
  TUIButton* BtnVirar = nullptr;
  TUIButton* BtnSalvar = nullptr;
  TUIButton* BtnImprimir = nullptr;
  TUIButton* BtnDuplicar = nullptr;
  TUIButton* BtnCancelar = nullptr;

  QWidget* Fields = nullptr;
  TUISelect* Pessoa = nullptr;
  TUISelect* Vendedor = nullptr;  // sales only
  TUIInput* Data = nullptr;
  TUIInput* Prazo = nullptr;
  TUISelect* Forma = nullptr;  // sales only
  TUIInput* Parcelas = nullptr;
  TUIInput* Frete = nullptr;
  TUIInput* Desconto = nullptr;  // sales only
  TUIInput* Observacao = nullptr;

  QWidget* Entry = nullptr;
  TUIInput* Produto = nullptr;
  TUIInput* Quantidade = nullptr;
  TUIInput* Preco = nullptr;
  TUIInput* DescontoItem = nullptr;  // sales only
  TUIButton* BtnAdicionar = nullptr;

  TUIDataTable* Items = nullptr;

  QWidget* Totals = nullptr;
  TUILabel* ItensLabel = nullptr;
  TUILabel* SubtotalLabel = nullptr;
  TUILabel* TotalCaption = nullptr;
  TUILabel* TotalValue = nullptr;

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  TPedidoKind FKind;
  bool FCompact = false;  // a short page: the totals on one line, tighter margins
};

class TErpPedidoView : public TErpPage {
 public:
  static TErpPedidoView* CreateKind(QWidget* AOwner, TPedidoKind AKind, bool AOrcamentos);
  TErpPedidoView(QWidget* AOwner, TPedidoKind AKind, bool AOrcamentos);
  ~TErpPedidoView() override;

  void ApplyTheme() override;
  bool HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift) override;
  void Activated() override;
  void PrepareShot() override;
  bool CanLeave() override;
  void ShowRecord(int64_t ARecordId) override;

  void Reload();
  void OpenNew();
  void OpenPedido(int64_t AId);
  void VoltarLista();

  // The operations behind the editor's buttons.
  bool Salvar(bool ASilent);
  void GerarTitulos(const QString& ATipo, int64_t APessoaId, Money ATotal, int AParcelas, const QString& ADescricao,
                    bool APagoAVista);
  void FaturarPedido();
  // Issues the NF-e of an invoiced order that has none.
  void EmitirNota(bool AAoFaturar = false);
  bool BtnEmitirVisivel() const {
    return FKind == pkVenda && FStatus == QLatin1String("faturado") && (FDocId == 0 || FNotaCancelada) && FId > 0;
  }
  void ReceberPedido();
  void VirarPedido();
  void CancelarPedido();
  // A cancelled order whose note still stands: the note alone.
  void CancelarNotaDoCancelado();
  void DuplicarPedido();
  void ImprimirPedido();

  // Item entry.
  void BuscarItem();
  // The line being edited takes the product of ACodigo (found or picked), and says so.
  void TrocarProdutoDoItem(const QString& ACodigo);
  void AdicionarItem();
  void EditarItem(int AIndex);
  void RemoverItem(int AIndex);

  // The order as the editor holds it.
  TPedido PedidoDoEditor() const;
  Money Subtotal() const;
  Money Total() const;

  // The path ImprimirPedido writes for the order in the editor.
  QString ArquivoPdf() const;

  TPedidoKind Kind() const { return FKind; }
  bool Orcamentos() const { return FOrcamentos; }
  TPedidoListaPanel* Lista() const { return FLista; }
  TPedidoEditorPanel* Editor() const { return FEditor; }
  bool EditorShown() const;
  const QList<int64_t>& RowIds() const { return FRowIds; }
  const std::vector<TPedidoItem>& Items() const { return FItems; }
  int EditIndex() const { return FEditIndex; }
  bool HasPending() const { return FHasPending; }
  int64_t Id() const { return FId; }
  int Numero() const { return FNumero; }
  const QString& Status() const { return FStatus; }
  int64_t DocId() const { return FDocId; }
  bool Dirty() const { return FDirty; }
  const QList<int64_t>& VendedorIds() const { return FVendedorIds; }
  const QList<int64_t>& FormaIds() const { return FFormaIds; }

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  void Build();
  void ShowEditor();
  void RefreshHeader();
  void RefillItems();
  void RefreshTotals();
  void ClearEntry();
  // The quantity in the entry when it was typed there (not the line's own); empty otherwise.
  QString TypedQuantity() const;
  void ClearEditor();
  void FillSelects(int64_t APessoa = 0, int64_t AVendedor = 0, int64_t AForma = 0);
  void SetEditable(bool AEditable);
  void MarkDirty();
  void RunPrincipal();
  bool Confirmar(const QString& ATitle, const QString& AText, const QString& AAction, bool ADanger);
  void AbrirArquivo(const QString& APath);

  TPedidoKind FKind;
  bool FOrcamentos;
  TPedidoListaPanel* FLista = nullptr;
  TPedidoEditorPanel* FEditor = nullptr;
  QList<int64_t> FRowIds;
  std::vector<TPedidoItem> FItems;
  TProdutoHit FPending;
  bool FHasPending = false;
  int FEditIndex = -1;
  int64_t FId = 0;
  int FNumero = 0;
  QString FStatus;
  int64_t FDocId = 0;
  bool FNotaValida = false;  // FDocId authorised or simulated
  bool FNotaCancelada = false;  // FDocId cancelled
  int64_t FSupervisor = 0;       // the manager who authorised the discount in this action
  QList<int64_t> FVendedorIds, FFormaIds;
  bool FLoading = false;
  bool FDirty = false;
  QString FVersao;  // the stored order's version the editor shows
  int FCopiaDe = 0;  // number of the order a copy was made from, until it is saved
};

// Registers "pedidos-venda", "orcamentos" and "pedidos-compra".
void RegisterPedidosPages();
