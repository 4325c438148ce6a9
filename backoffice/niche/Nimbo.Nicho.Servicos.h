#pragma once
// Service orders: equipment or jobs received from a customer, followed from
// "aberta" to "entregue" (or "cancelada"), with the services and parts used,
// the parts out of stock when the work is finished, and the NFS-e of the
// services through the company's fiscal issuer (which lets one station at a
// time issue for an order). Main thread only, except the operations on a
// given connection.
#include <QDate>
#include <QString>
#include <cstdint>
#include <vector>

#include "Exception.h"
#include "Money.h"
#include "Nimbo.Nicho.Base.h"

class PgConnection;
class TUITextArea;

// A service order that changed at another station meanwhile, or a step its status does not allow.
LOJAFLUX_DECLARE_EXCEPTION(EOrdemServico, Exception);

// ---- status -------------------------------------------------------------------------

// 0 'aberta', 1 'em_andamento', 2 'concluida', 3 'entregue'; -1 for anything else ('cancelada').
int StatusIndice(const QString& AStatus);
// "Aberta", "Em andamento", "Concluída", "Entregue"; "Cancelada" for anything else.
QString StatusTexto(const QString& AStatus);
// The stored value at an index of the flow; empty outside 0..3.
QString StatusValor(int AIndice);
// The advance button's caption while an order has the status at AIndice; empty when it has no next step.
QString StatusAvancar(int AIndice);

// ---- lines and totals ---------------------------------------------------------------

// One line of an order: a service (ServicoId >= 1) or a part.
struct TOsItem {
  int64_t ServicoId = 0;
  int64_t ProdutoId = 0;
  QString Descricao;
  Money Quantidade;
  Money Preco;
  int64_t GradeId = 0;  // the variant of a part, 0: none
};

// Quantity x unit price, halves to the even cent.
Money TotalItemOs(const TOsItem& AItem);

struct TOsTotais {
  Money Servicos;
  Money Pecas;
  Money Total;  // never below zero, whatever the discount
};
TOsTotais CalcularTotaisOs(const std::vector<TOsItem>& AItens, Money ADesconto);

// ---- operations ---------------------------------------------------------------------

// What the editor holds besides the lines.
struct TOsDados {
  int64_t ClienteId = 0;
  int64_t TecnicoId = 0;  // 0: none
  QDate Previsao;         // invalid: none
  QString Equipamento;
  QString Defeito;
  QString Laudo;
  Money Desconto;
};

// Saves the order and replaces its lines, in one transaction; an id below 1
// inserts a new order. A saved order is written only while it still has
// AStatus (the status the editor read), so a station that opened it before
// another one moved it on cannot rewrite it. With AVersao (the version the
// editor loaded, see VersaoOrdemServico) a saved order is written only while
// it is still that version, else EOrdemServico "Este registro foi alterado por
// outro usuário. Reabra para ver a versão atual."; on success AVersao takes the
// new version. Returns the order's id.
int64_t GravarOrdemServico(PgConnection& AConn, int64_t AId, const QString& AStatus, const TOsDados& ADados,
                           const std::vector<TOsItem>& AItens, QString* AVersao = nullptr);
// A digest of the stored order's header and lines.
QString VersaoOrdemServico(PgConnection& AConn, int64_t AId);
// Moves the order from AStatus to the next status, in one transaction; on the
// step into 'concluida' every part line leaves stock, once, however many
// stations try at the same moment. Returns the new status.
QString AvancarOrdemServico(PgConnection& AConn, int64_t AId, const QString& AStatus, int64_t AUsuarioId);
// Cancels an 'aberta' or 'em_andamento' order that still has AStatus, with its
// audit row "os.cancelar", on the shared connection. No stock moves.
void CancelarOrdemServico(int64_t AId, const QString& AStatus);

// ---- page -------------------------------------------------------------------------

// "ordens-servico": the list of orders and the editor of one.
class TOrdensPage : public TNichoPage {
 public:
  explicit TOrdensPage(QWidget* AOwner);

  bool HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift) override;
  void Activated() override;
  void PrepareShot() override;
  void BackToList() override;

  void CarregarLista();
  // 0 opens a new order.
  void AbrirOrdem(int64_t AId);
  // Services and parts by the lines; the total after the typed discount.
  Money CalcularTotais(Money& AServicos, Money& APecas);
  void Totais();
  void AplicarStatus(const QString& AStatus);
  bool Save();
  void SalvarClick();
  void AvancarClick();
  void CancelarOrdem();
  void EmitirNfse();
  void AdicionarServico();
  void AdicionarPeca();
  void RemoverItem(int ARow);

  bool EditorVisible() const;
  int64_t EditId() const { return FEditId; }
  int64_t DocId() const { return FDocId; }
  const QString& Status() const { return FStatus; }
  const QString& EditCaption() const { return FEditCaption; }
  const std::vector<TOsItem>& Rows() const { return FRows; }
  const QList<int64_t>& ListIds() const { return FListIds; }
  const QList<int64_t>& TecnicoIds() const { return FTecnicoIds; }
  const QList<int64_t>& ServicoIds() const { return FServicoIds; }
  TFlexTable* List() const { return FList; }
  TFlexTable* Lines() const { return FLines; }
  TUISelect* Cliente() const { return FCliente; }
  TUISelect* Tecnico() const { return FTecnico; }
  TUIInput* Previsao() const { return FPrevisao; }
  TUIInput* Equipamento() const { return FEquipamento; }
  TUIInput* Defeito() const { return FDefeito; }
  TUITextArea* Laudo() const { return FLaudo; }
  TUISelect* Servico() const { return FServico; }
  TUIInput* Peca() const { return FPeca; }
  TUIButton* BtnServico() const { return FBtnServico; }
  TUIButton* BtnPeca() const { return FBtnPeca; }
  TUIInput* Desconto() const { return FDesconto; }
  QWidget* EntryRow() const { return FEntry; }
  TUILabel* TotalLabel() const { return FTotal; }
  TUILabel* SubTotalLabel() const { return FSubTotal; }
  TUIButton* BtnAvancar() const { return FBtnAvancar; }
  TUIButton* BtnSalvar() const { return FBtnSalvar; }
  TUIButton* BtnNfse() const { return FBtnNfse; }
  TUIButton* BtnCancelar() const { return FBtnCancelar; }

 private:
  void LayoutEditor();

  std::vector<TOsItem> FRows;
  QList<int64_t> FListIds;
  int64_t FEditId = 0;
  int64_t FDocId = 0;
  QString FStatus;
  QString FVersao;  // the stored order's version the editor shows
  QString FEditCaption;
  QList<int64_t> FTecnicoIds, FServicoIds;

  QWidget* FListPanel = nullptr;
  TFlexTable* FList = nullptr;
  QWidget* FEditor = nullptr;
  QWidget* FHead = nullptr;
  TUISelect* FCliente = nullptr;
  TUISelect* FTecnico = nullptr;
  TUIInput* FPrevisao = nullptr;
  TUIInput* FEquipamento = nullptr;
  TUIInput* FDefeito = nullptr;
  TUITextArea* FLaudo = nullptr;
  QWidget* FEntry = nullptr;
  TUISelect* FServico = nullptr;
  TUIButton* FBtnNova = nullptr;
  TUIButton* FBtnServico = nullptr;
  TUIInput* FPeca = nullptr;
  TUIButton* FBtnPeca = nullptr;
  QWidget* FBottom = nullptr;
  TUIInput* FDesconto = nullptr;
  TUILabel* FTotal = nullptr;
  TUILabel* FSubTotal = nullptr;
  TUIButton* FBtnAvancar = nullptr;
  TUIButton* FBtnSalvar = nullptr;
  TUIButton* FBtnNfse = nullptr;
  TUIButton* FBtnCancelar = nullptr;
  TFlexTable* FLines = nullptr;
  // True while the editor is being filled: its change handlers set no dirty flag.
  bool FLoading = false;
};

// Registers "ordens-servico" with the page registry.
void RegisterServicosPages();
