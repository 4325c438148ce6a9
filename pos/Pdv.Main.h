#pragma once
// The point of sale's one window: a full-screen cash register driven by the
// keyboard, painted on one surface, with the login and register-opening loop.
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "Pdv.Sale.h"

class QTimer;
class QPainter;
class TPdvPaintBox;

enum TPdvMsgKind { mkInfo, mkError, mkSuccess };

// The QR code URL of an NFC-e XML: the text of its first qrCode element, CDATA
// markers dropped and "&amp;" read as "&"; empty without the element.
QString PdvQrCodeOfXml(const QString& AXml);

struct TPdvSyncStatus;

// The station line cut to AWidth: whole where it fits; else its quiet parts
// go first, from the end, and the alerts (no server, records refused) stay.
QString PdvFitStationLine(int APdv, const TPdvSyncStatus& AStatus, bool& AAlert, const QFont& AFont, qreal AWidth);

// The last item's bottom line: quantity times unit price on the left, the
// line total on the right, each in a box of its own; the type gives way so
// that both stay whole (only an absurd quantity line ends in an ellipsis).
struct TPdvAmountLine {
  QString QtyText;
  QFont QtyFont, TotalFont;
  QRectF QtyBox, TotalBox;
};
TPdvAmountLine PdvLastItemLine(const QString& AQty, const QString& ATotal, const QRectF& ARow);
// That line's row in the last item's card.
QRectF PdvLastItemRow(const QRectF& ACard);

class TPdvMainForm : public QWidget {
 public:
  explicit TPdvMainForm(QWidget* AOwner = nullptr);
  ~TPdvMainForm() override;

  TPdvSale& Sale() { return *FSale; }
  const QString& Code() const { return FCode; }
  const QString& LastNotFound() const { return FLastNotFound; }
  const QString& Msg() const { return FMsg; }
  TPdvMsgKind MsgKind() const { return FMsgKind; }
  bool Dim() const { return FDim; }
  int StatVendas() const { return FStatVendas; }
  Money StatTotal() const { return FStatTotal; }
  TPdvPaintBox* Box() const { return FBox; }

  void Redraw();
  void ShowMsg(const QString& AText, TPdvMsgKind AKind);
  void LoadStats();
  // Runs an operation; a rule broken shows its message, any other failure "Erro: " + message.
  void RunAction(const std::function<void()>& AAction);

  void DoCodigo();
  void DoCpf();
  void DoQuantidade();
  void DoBuscar(bool APriceOnly);
  void DoCancelarItem();
  void DoDesconto();
  void DoCancelarVenda();
  void DoSangria();
  void DoReceber();
  void DoFecharCaixa();
  bool DoLogin();
  bool AskAbertura();
  bool AskWeight(const QString& ADescricao, Money& AWeight);
  TPdvReceipt ConcluirVenda(const std::vector<TPdvPagamento>& APagamentos, Money ATroco);

  // The screenshot tour into a folder.
  void RunShots(const QString& AFolder);
  void SaveShot(const QString& AFolder, const QString& AName, QWidget* AForm);

  void PaintScreen(QPainter& p, const QRectF& R);

  // Where the screen's parts go at a size, for the status line of the moment.
  struct TLayout {
    QRectF Header, Items, Code, LastItem, Summary, Total, KeyBar;
  };
  TLayout Layout(const QSizeF& ASize) const;

  // The F-key bar's hints laid out AWidth wide: in one row where all of them
  // fit, else in two; ARows tells which (APlace false: only that, rectangles left empty).
  struct TKeySlot {
    QString Key, Label;
    QRectF Rect;
  };
  static std::vector<TKeySlot> KeyBarLayout(qreal AWidth, int& ARows, bool APlace = true);
  static qreal KeyBarHeight(qreal AWidth);
  // The status line in the lines it takes at a code box AWidth wide (two at most).
  static QStringList MsgLines(const QString& AMsg, qreal AWidth);

 protected:
  void keyPressEvent(QKeyEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void FormKeyPress(const QString& AText, int AKey);
  void ThemeChanged();
  void TimerTick();
  void PaintHeader(QPainter& p, const QRectF& R);
  void PaintItems(QPainter& p, const QRectF& R);
  void PaintEmpty(QPainter& p, const QRectF& R);
  void PaintCodeBox(QPainter& p, const QRectF& R);
  void PaintLastItem(QPainter& p, const QRectF& R);
  void PaintSummary(QPainter& p, const QRectF& R);
  void PaintTotal(QPainter& p, const QRectF& R);
  void PaintKeyBar(QPainter& p, const QRectF& R);

  TPdvPaintBox* FBox = nullptr;
  std::unique_ptr<TPdvSale> FSale;
  QString FCode;
  QString FLastNotFound;
  QString FMsg;
  TPdvMsgKind FMsgKind = mkInfo;
  // The whole status line, shown under the pointer when it was cut.
  QString FMsgHint;
  QRectF FMsgHintRect;
  bool FCaret = false;
  bool FDim = false;
  QTimer* FTimer = nullptr;
  int FTick = 0;
  int FStatVendas = 0;
  Money FStatTotal;
  bool FStarted = false;
};
