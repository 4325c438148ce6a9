#pragma once
// The back office's home page ("painel"): greeting, four figure cards, the
// 30-day sales chart, the payment-form chart, the month's best sellers and the
// list of things to act on. The figures are read off the window's thread, the
// parts at once on connections of their own, and shown as each arrives; an
// activation reads them again when the last reading is a minute old.
#include <QDateTime>
#include <QList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Nimbo.Ui.h"
#include "UI.IncrementalLoader.h"
#include "UI.Stat.h"

class TUICard;
class TUIChart;
class TUIDataTable;
class TUIPanel;
class PgConnection;
class PgDataSet;

class TErpDashboard : public TErpPage {
 public:
  explicit TErpDashboard(QWidget* AOwner);
  ~TErpDashboard() override;

  // Reads every figure again now (a newer refresh drops what an older one
  // still brings).
  void Refresh();
  // Shows what the page has; reads again when the last refresh began at
  // least RefreshSeconds ago (by Clock).
  void Activated() override;
  void ApplyTheme() override;
  bool HandleShortcut(int& AKey, Qt::KeyboardModifiers AShift) override;
  void PrepareShot() override { WaitLoaded(); }

  // True while parts of the last refresh are still on their way.
  bool Loading() const { return FPending > 0; }
  // Waits (pumping events) until the last refresh has shown every part; false after the time-out.
  bool WaitLoaded(int ATimeoutMs = 30000);
  // Refreshes begun so far.
  int RefreshCount() const { return FGeneration; }
  static int RefreshSeconds;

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
  // The page a double click on each attention row opens, by data row.
  const QStringList& AlertPages() const { return FAlertPages; }
  TUILabel* AlertTitle() const { return FAlertTitle; }
  TUIPanel* Scroll() const { return FScroll; }
  QWidget* Body() const { return FBody; }

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void Layout();
  void MapBadges();
  // Runs AFetch off the window's thread on a connection of background work
  // (TErpDbLease), then AShow on the window's thread, unless the page is gone or a newer refresh
  // began meanwhile.
  void Load(std::function<void(PgConnection&)> AFetch, std::function<void()> AShow);
  // The same for one query, its rows handed to AShow.
  void LoadQuery(QString ASql, std::function<void(PgDataSet&)> AShow);
  void LoadFailed(const QString& AMessage);
  void LoadCards();
  void ShowSeries(TUIChart* AChart, PgDataSet& ARows, const QString& AName, TAlphaColor AColour);
  void LoadSalesChart();
  void LoadPayChart();
  void LoadTopSellers();
  void LoadAlerts();
  void ShowAlerts(PgDataSet& ARows);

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
  QStringList FAlertPages;       // page each attention row opens, by data row
  QList<int64_t> FAlertRecords;  // the record it opens there, 0 for the page alone
  IUILoaderLifePtr FLife = NewLoaderLife();
  int FGeneration = 0;   // refreshes begun
  int FPending = 0;      // parts of the current refresh not shown yet
  bool FFailed = false;  // the current refresh has told its error
  QDateTime FRefreshedAt;
};
