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

// A report over a period: the "De" and "Até" filters (after the search, when
// the page has one) and the period as the query's parameters.
class TRelPeriodoPage : public TErpGridPage {
 public:
  TUIInput* De() const { return FDe; }
  TUIInput* Ate() const { return FAte; }

 protected:
  TRelPeriodoPage(QWidget* AOwner, const QString& ATitle, const QString& ASubtitle, int ADias, int ASearchWidth);
  // The "Exportar" action, after whatever filters the page adds.
  void AddExportAction();
  QVariantList Params() override;

  TUIInput* FDe = nullptr;
  TUIInput* FAte = nullptr;
  int FDias;
};

class TRelVendasPage : public TRelPeriodoPage {
 public:
  explicit TRelVendasPage(QWidget* AOwner);
  void ApplyTheme() override;

  TUISelect* Grupo() const { return FGrupo; }
  TUIStat* StatTotal() const { return FStatTotal; }
  TUIStat* StatQtd() const { return FStatQtd; }
  TUIStat* StatTicket() const { return FStatTicket; }
  QWidget* ChartPanel() const { return FChartPanel; }
  TUIChart* Chart() const { return FChart; }

 protected:
  void BuildSql(QString& ASql) override;
  void AfterLoad(TErpRows& ARows) override;

 private:
  int GroupIndex() const;

  TUISelect* FGrupo = nullptr;
  TUIStat* FStatTotal = nullptr;
  TUIStat* FStatQtd = nullptr;
  TUIStat* FStatTicket = nullptr;
  QWidget* FChartPanel = nullptr;
  TUIChart* FChart = nullptr;
};

class TCurvaAbcPage : public TRelPeriodoPage {
 public:
  explicit TCurvaAbcPage(QWidget* AOwner);

 protected:
  void BuildSql(QString& ASql) override;
  void AfterLoad(TErpRows& ARows) override;
};

class TRankingPage : public TRelPeriodoPage {
 public:
  explicit TRankingPage(QWidget* AOwner);

 protected:
  void BuildSql(QString& ASql) override;
};

class TAuditoriaPage : public TRelPeriodoPage {
 public:
  explicit TAuditoriaPage(QWidget* AOwner);

 protected:
  void BuildSql(QString& ASql) override;
  QVariantList Params() override;
};

// Registers "relatorio-vendas", "curva-abc", "ranking-clientes" and "auditoria".
void RegisterRelatoriosPages();
