#pragma once
// Money owed to the shop and by it: the payment of a title (one row of
// `titulo` per instalment), the receivables and payables pages, the cash
// sessions of the points of sale and the store-credit page. The pages run on
// the main thread and the shared connection; the payment routine also runs on
// any connection a caller owns.
#include <QDate>
#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>

#include "Exception.h"
#include "Money.h"
#include "Nimbo.Gestao.Base.h"

class PgConnection;

LOJAFLUX_DECLARE_EXCEPTION(ETitulo, Exception);

// Records a payment of AValor on the title ATituloId, on AConn, in a
// transaction of its own (a savepoint inside the caller's): `valor_pago` grows
// by AValor up to `valor`, the title becomes "pago" once that is reached,
// `pago_em` takes AData and `forma_pagamento_id` AFormaId (0 leaves it empty),
// and an audit row "titulo.baixar" records the amount applied. The row is
// locked first, so of two stations paying the same title at once the second
// sees it already paid. Returns false, recording nothing, when the title is not
// open (paid, cancelled, missing) or, with APagoVisto, when its amount paid is
// no longer the one the caller showed the user. Raises ETitulo for a value not
// above zero or an invalid date; database errors pass to the caller.
bool BaixarTitulo(PgConnection& AConn, int64_t ATituloId, Money AValor, const QDate& AData, int64_t AFormaId,
                  std::optional<Money> APagoVisto = std::nullopt);

// The payment dialog of one open title on the shared connection; true when a
// payment was recorded, false when the title is not open, the dialog was
// cancelled or another station changed the title meanwhile (each with its toast).
bool BaixarTitulo(int64_t ATituloId);

// A manual title as the "Novo título" dialog lays it out.
struct TTituloManual {
  Money Total;         // in cents
  int Parcelas = 1;    // 1 to 120
  int Intervalo = 30;  // days between due dates, 1 to 366
};
// The most one manual entry may be worth.
inline const Money kTituloManualMaximo = Money::FromInt(999999999) + Money::FromScaled(99, 2);
// Checks the typed value, instalments and interval of a manual title whose
// first instalment falls due on APrimeiroVencimento: empty with ATitulo
// filled, or the message that refuses them (a negative value, one above
// kTituloManualMaximo, instalments of less than a cent, an interval that is no
// whole number of days from 1 to 366, a due date more than ten years ahead).
QString ValidarTituloManual(const QString& AValor, const QString& AParcelas, const QString& AIntervalo,
                            const QDate& APrimeiroVencimento, TTituloManual& ATitulo);

// "contas-receber" (kind "R") and "contas-pagar" (kind "P").
class TTitulosPage : public TErpGridPage {
 public:
  TTitulosPage(QWidget* AOwner, const QString& ATipo);

  void NovoClick();
  void BaixarMarcadosClick();
  void PrepareShot() override;
  // Ids of the ticked rows (rows without an id left out).
  QList<int64_t> SelectedIds() const;
  // Re-reads the open balance of the ticked titles into the bulk button's caption.
  void UpdateMarcadosCaption();

  const QString& Tipo() const { return FTipo; }
  TUISelect* Situacao() const { return FSituacao; }
  TUIButton* BtnMarcados() const { return FBtnMarcados; }
  TUIStat* StatVencido() const { return FStatVencido; }
  TUIStat* StatSemana() const { return FStatSemana; }
  TUIStat* StatAberto() const { return FStatAberto; }
  TUIStat* StatMes() const { return FStatMes; }

 protected:
  void BuildSql(QString& ASql) override;
  QVariantList Params() override;
  void AfterLoad(TErpRows& ARows) override;
  void OnAction(int64_t ARowId, int AActionIndex) override;

 private:
  void Estornar(int64_t AId);
  void CancelarTitulo(int64_t AId);
  // Ticks the titles the user ticked that the list still shows, and no other.
  void ReaplicarMarcas();

  QString FTipo;
  TUISelect* FSituacao = nullptr;
  TUIStat* FStatVencido = nullptr;
  TUIStat* FStatSemana = nullptr;
  TUIStat* FStatAberto = nullptr;
  TUIStat* FStatMes = nullptr;
  TUIButton* FBtnMarcados = nullptr;
  std::vector<int> FSelecaoVista;
  QSet<int64_t> FMarcados;
};

// "caixas": the registers of the points of sale opened in a period.
class TCaixasPage : public TErpGridPage {
 public:
  explicit TCaixasPage(QWidget* AOwner);

  TUIInput* De() const { return FDe; }
  TUIInput* Ate() const { return FAte; }
  TUIStat* StatVendas() const { return FStatVendas; }
  TUIStat* StatDiferenca() const { return FStatDiferenca; }
  TUIStat* StatAbertos() const { return FStatAbertos; }
  // Title and text of the last summary shown.
  const QString& ResumoTitulo() const { return FResumoTitulo; }
  const QString& ResumoTexto() const { return FResumoTexto; }

 protected:
  void BuildSql(QString& ASql) override;
  QVariantList Params() override;
  void AfterLoad(TErpRows& ARows) override;
  void OnAction(int64_t ARowId, int AActionIndex) override;
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  int FNarrow = 0;  // columns left out: none, station and closing, also coupons and counted
  TUIInput* FDe = nullptr;
  TUIInput* FAte = nullptr;
  TUIStat* FStatVendas = nullptr;
  TUIStat* FStatDiferenca = nullptr;
  TUIStat* FStatAbertos = nullptr;
  QString FResumoTitulo;
  QString FResumoTexto;
};

// "crediario": customers with open receivables.
class TCrediarioPage : public TErpGridPage {
 public:
  explicit TCrediarioPage(QWidget* AOwner);

  TUIStat* StatAberto() const { return FStatAberto; }
  TUIStat* StatVencido() const { return FStatVencido; }
  TUIStat* StatClientes() const { return FStatClientes; }

 protected:
  void BuildSql(QString& ASql) override;
  void AfterLoad(TErpRows& ARows) override;
  void OnAction(int64_t ARowId, int AActionIndex) override;

 private:
  TUIStat* FStatAberto = nullptr;
  TUIStat* FStatVencido = nullptr;
  TUIStat* FStatClientes = nullptr;
};

// Registers "contas-receber", "contas-pagar", "caixas" and "crediario".
void RegisterFinanceiroPages();
