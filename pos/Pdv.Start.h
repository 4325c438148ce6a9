#pragma once
// The till's start with a store server: the bootstrap (PdvSyncInit) runs on a
// thread of its own with connections of its own, while a window of the till
// says what it is doing; on a first start, how far it is in receiving the
// store's registrations ("Recebendo cadastros da loja: 12.000 de 20.000
// produtos"). The window thread stays free: the window paints and answers.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

// The line for a table being received: "Recebendo cadastros da loja: " + done
// " de " + total and the table's registrations, in the singular for one.
QString PdvStartProgressText(const QString& ATable, int64_t ADone, int64_t ATotal);

class TPdvStartWindow : public QWidget {
 public:
  explicit TPdvStartWindow(QWidget* AParent = nullptr);

  const QString& Text() const { return FText; }
  // 0..1 of the current table; below 0 no bar.
  double Fraction() const { return FFraction; }
  void SetProgress(const QString& AText, double AFraction);
  // The window goes only when the start lets it.
  void SetClosable(bool AValue) { FClosable = AValue; }

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  QString FText;
  double FFraction = -1;
  bool FClosable = false;
};

// Runs PdvSyncInit off the window's thread; when it takes longer than
// AShowAfterMs, shows the start window (full screen, like the till's) until it
// ends. Raises what PdvSyncInit raised, on the calling (main) thread.
void PdvSyncStart(int AShowAfterMs = 300);
// Told the window each time its text changes while it is shown (tests read it).
extern std::function<void(TPdvStartWindow*)> PdvStartShowing;
