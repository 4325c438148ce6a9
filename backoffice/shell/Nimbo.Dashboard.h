#pragma once
// The back office's home page ("painel"): greeting, four figure cards, the
// 30-day sales chart, the payment-form chart, the month's best sellers and the
// list of things to act on. Every figure is read again on each activation.
#include <QDateTime>
#include <QList>
#include <cstdint>
#include <functional>
#include <vector>

#include "Nimbo.Ui.h"
#include "UI.Stat.h"

class TUICard;
class TUIChart;
class TUIDataTable;
class TUIPanel;

class TErpDashboard : public TErpPage {
 public:
  explicit TErpDashboard(QWidget* AOwner);
  ~TErpDashboard() override;

  void Refresh();
  void Activated() override;
  void ApplyTheme() override;

  // The clock of the greeting; tests set it.
  static std::function<QDateTime()> Clock;
  static QString GreetingText(int AHour, const QString& AUserName);
  // The slices of the payment-form donut.
  static const std::vector<TAlphaColor>& PaymentColours();
  // The comparison with the same weekday (1 Monday .. 7 Sunday) a week
  // earlier: empty text and a neutral trend when there is no reference.
  static void TrendOf(double AValue, double AReference, int ADayOfWeek, QString& AText, TUIStatTrend& ATrend);

  TUILabel* Greeting() const { return FGreeting; }
  TUILabel* GreetingSub() const { return FGreetingSub; }
  TUIStat* Stat(int AIndex) const { return FStats[AIndex]; }
  TUIChart* SalesChart() const { return FChartSales; }
  TUIChart* PayChart() const { return FChartPay; }
  TUIDataTable* TopTable() const { return FTopTable; }
  TUIDataTable* AlertTable() const { return FAlertTable; }
  TUILabel* AlertTitle() const { return FAlertTitle; }
  TUIPanel* Scroll() const { return FScroll; }
  QWidget* Body() const { return FBody; }

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void Layout();
  void MapBadges();
  void LoadCards();
  void LoadSalesChart();
  void LoadPayChart();
  void LoadTopSellers();
  void LoadAlerts();

  TUIPanel* FScroll = nullptr;
  QWidget* FBody = nullptr;
  TUILabel* FGreeting = nullptr;
  TUILabel* FGreetingSub = nullptr;
  TUIStat* FStats[4] = {};
  TUIChart* FChartSales = nullptr;
  TUIChart* FChartPay = nullptr;
  TUICard* FTopCard = nullptr;
  TUICard* FAlertCard = nullptr;
  TUILabel* FTopTitle = nullptr;
  TUILabel* FAlertTitle = nullptr;
  TUIDataTable* FTopTable = nullptr;
  TUIDataTable* FAlertTable = nullptr;
  QStringList FAlertPages;      // page each attention row opens, by data row
  QList<int64_t> FAlertRecords;  // the record it opens there, 0 for the page alone
};
