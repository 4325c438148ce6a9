#pragma once
// The read-only report pages: sales by period, the ABC curve of products, the
// customer ranking and the audit log. Each is a grid page over one query.
#include <QDate>
#include <QVariantList>

#include "Nimbo.Gestao.Base.h"

class TUIChart;

// The period of a report as (de, ate + 1, de, ate + 1) at midnight, for :de,
// :ate, :de2 and :ate2. An empty or unreadable "De" is today - ADias, an empty
// or unreadable "Até" today.
QVariantList PeriodoParams(const TUIInput* ADe, const TUIInput* AAte, int ADias);

class TRelVendasPage : public TErpGridPage {
 public:
  explicit TRelVendasPage(QWidget* AOwner);
  void ApplyTheme() override;

  TUIInput* De() const { return FDe; }
  TUIInput* Ate() const { return FAte; }
  TUISelect* Grupo() const { return FGrupo; }
  TUIStat* StatTotal() const { return FStatTotal; }
  TUIStat* StatQtd() const { return FStatQtd; }
  TUIStat* StatTicket() const { return FStatTicket; }
  QWidget* ChartPanel() const { return FChartPanel; }
  TUIChart* Chart() const { return FChart; }

 protected:
  void BuildSql(QString& ASql) override;
  QVariantList Params() override;
  void AfterLoad(TErpRows& ARows) override;

 private:
  int GroupIndex() const;

  TUIInput* FDe = nullptr;
  TUIInput* FAte = nullptr;
  TUISelect* FGrupo = nullptr;
  TUIStat* FStatTotal = nullptr;
  TUIStat* FStatQtd = nullptr;
  TUIStat* FStatTicket = nullptr;
  QWidget* FChartPanel = nullptr;
  TUIChart* FChart = nullptr;
};

class TCurvaAbcPage : public TErpGridPage {
 public:
  explicit TCurvaAbcPage(QWidget* AOwner);

  TUIInput* De() const { return FDe; }
  TUIInput* Ate() const { return FAte; }

 protected:
  void BuildSql(QString& ASql) override;
  QVariantList Params() override;
  void AfterLoad(TErpRows& ARows) override;

 private:
  TUIInput* FDe = nullptr;
  TUIInput* FAte = nullptr;
};

class TRankingPage : public TErpGridPage {
 public:
  explicit TRankingPage(QWidget* AOwner);

  TUIInput* De() const { return FDe; }
  TUIInput* Ate() const { return FAte; }

 protected:
  void BuildSql(QString& ASql) override;
  QVariantList Params() override;

 private:
  TUIInput* FDe = nullptr;
  TUIInput* FAte = nullptr;
};

class TAuditoriaPage : public TErpGridPage {
 public:
  explicit TAuditoriaPage(QWidget* AOwner);

  TUIInput* De() const { return FDe; }
  TUIInput* Ate() const { return FAte; }

 protected:
  void BuildSql(QString& ASql) override;
  QVariantList Params() override;

 private:
  TUIInput* FDe = nullptr;
  TUIInput* FAte = nullptr;
};

// Registers "relatorio-vendas", "curva-abc", "ranking-clientes" and "auditoria".
void RegisterRelatoriosPages();
