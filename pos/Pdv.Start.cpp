/*
 * Keeps the window responsive while a worker thread runs the till's bootstrap. The two threads
 * meet in one record under a mutex: the worker writes the table and its row counts there, and a 50
 * ms timer on the window's side copies them out and hands the window a line of text and a
 * fraction. The window appears at a timer tick once the delay has passed, so a quick start shows
 * nothing. When the worker reports its end, the nested event loop quits, the worker is joined, the
 * window closes and a stored failure is raised again.
 */
#include "Pdv.Start.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "Erp.Db.h"
#include "Pdv.Sync.h"
#include "Pdv.Ui.h"
#include "PgConnection.h"
#include "UI.Locale.h"
#include "UI.Painter.h"

std::function<void(TPdvStartWindow*)> PdvStartShowing;

QString PdvStartProgressText(const QString& ATable, int64_t ADone, int64_t ATotal) {
  struct TNoun {
    const char* Table;
    const char* One;
    const char* Many;
  };
  static const TNoun kNouns[] = {
      {"empresa", "empresa", "empresas"},
      {"usuario", "usuário", "usuários"},
      {"unidade", "unidade de medida", "unidades de medida"},
      {"categoria", "categoria", "categorias"},
      {"marca", "marca", "marcas"},
      {"pessoa", "cliente ou fornecedor", "clientes e fornecedores"},
      {"produto", "produto", "produtos"},
      {"produto_grade", "variação de grade", "variações de grade"},
      {"regra_fiscal", "regra fiscal", "regras fiscais"},
      {"forma_pagamento", "forma de pagamento", "formas de pagamento"},
      {"promocao", "promoção", "promoções"},
      {"lote", "lote", "lotes"},
      {"vale_troca", "vale-troca", "vales-troca"},
      {"parametro", "parâmetro", "parâmetros"},
      {"titulo", "conta a receber", "contas a receber"},
  };
  QString noun = ATable;
  // The noun follows the total, not the rows done: 1 of 20 gives "1 de 20 produtos", 1 of 1 gives
  // "1 de 1 produto". A table missing from the list keeps its own name.
  for (const TNoun& n : kNouns)
    if (ATable == QLatin1String(n.Table)) noun = QString::fromUtf8(ATotal == 1 ? n.One : n.Many);
  return QStringLiteral("Recebendo cadastros da loja: %1 de %2 %3")
      .arg(UIFormat(QStringLiteral("%.0n"), {double(ADone)}), UIFormat(QStringLiteral("%.0n"), {double(ATotal)}), noun);
}

TPdvStartWindow::TPdvStartWindow(QWidget* AParent) : QWidget(AParent) {
  setWindowTitle(QStringLiteral("Lojaflux PDV"));
  setAccessibleName(QStringLiteral("Lojaflux PDV"));
  // Qt does not clear the background first, so paintEvent must cover the whole widget; its first
  // fill does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  SetProgress(QStringLiteral("Conectando ao servidor da loja…"), -1);
}

void TPdvStartWindow::SetProgress(const QString& AText, double AFraction) {
  // A negative value becomes -1, so the comparison below sees a single "no bar" state.
  const double f = AFraction < 0 ? -1 : std::clamp(AFraction, 0.0, 1.0);
  // The poll repeats the same figures many times; unchanged ones cost no repaint.
  if (AText == FText && f == FFraction) return;
  // Compared before FText is overwritten, or it would come out false.
  const bool said = AText != FText;
  FText = AText;
  FFraction = f;
  setAccessibleDescription(FText);
  update();
  // A screen reader hears each new line, not each page of rows.
  if (said && isVisible()) {
    QAccessibleEvent e(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&e);
  }
  if (isVisible() && PdvStartShowing) PdvStartShowing(this);
}

void TPdvStartWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const TUIColorTokens c = PdvTokens();
  const QRectF R(0, 0, width(), height());
  p.fillRect(R, ToQColor(c.BGSubtle));
  const qreal w = std::min<qreal>(560, R.width() - 48);
  const QRectF card(R.center().x() - w / 2, R.center().y() - 110, w, 220);
  PdvCard(p, card, c.BG, 16, 2);
  PdvTextIn(p, QStringLiteral("Lojaflux PDV"), QRectF(card.left() + 32, card.top() + 32, w - 64, 36), PdvFont(24, 800),
            c.FG, TUITextAlign::taLeft);
  PdvTextIn(p, QStringLiteral("Preparando este caixa para vender"),
            QRectF(card.left() + 32, card.top() + 70, w - 64, 24), PdvFont(15, 500), c.FGSubtle, TUITextAlign::taLeft);
  // The line wraps onto a second rather than lose its figures.
  const QRectF line(card.left() + 32, card.top() + 112, w - 64, 48);
  p.setFont(PdvFont(16, 600));
  p.setPen(ToQColor(c.FG));
  p.drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, FText);
  if (FFraction >= 0) {
    const QRectF track(card.left() + 32, card.bottom() - 44, w - 64, 10);
    FillRoundRect(p, track, 5, c.BGMuted);
    // At 1% of a 496 px track the bar would be 4.96 px wide; it is drawn at 10, its own height, so
    // that its ends stay round.
    if (FFraction > 0)
      FillRoundRect(p, QRectF(track.left(), track.top(), std::max(10.0, track.width() * FFraction), 10), 5, c.Primary);
  }
}

void TPdvStartWindow::closeEvent(QCloseEvent* AEvent) {
  // Half a bootstrap is nothing to sell with: it ends first.
  if (FClosable)
    AEvent->accept();
  else
    AEvent->ignore();
}

void PdvSyncStart(int AShowAfterMs) {
  struct TShared {
    std::mutex Lock;
    QString Table;
    int64_t Done = 0, Total = 0;
    bool Finished = false;
    std::exception_ptr Error;
  };
  auto shared = std::make_shared<TShared>();
  std::thread worker([shared] {
    try {
      // Opened inside the worker and released at the end of the try block, before Finished is set.
      std::unique_ptr<PgConnection> local = NewConfiguredConnection();
      PdvSyncInit(*local, [shared](const QString& ATable, int64_t ADone, int64_t ATotal) {
        std::lock_guard<std::mutex> g(shared->Lock);
        shared->Table = ATable;
        shared->Done = ADone;
        shared->Total = ATotal;
      });
    } catch (...) {
      // An exception leaving the thread function would end the program, so it is kept for the
      // caller.
      std::lock_guard<std::mutex> g(shared->Lock);
      shared->Error = std::current_exception();
    }
    std::lock_guard<std::mutex> g(shared->Lock);
    shared->Finished = true;
  });

  TPdvStartWindow window;
  QEventLoop loop;
  QTimer poll;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    QString table;
    int64_t done = 0, total = 0;
    {
      // Held just for the copy, so that painting does not make the worker wait.
      std::lock_guard<std::mutex> g(shared->Lock);
      if (shared->Finished) {
        loop.quit();
        return;
      }
      table = shared->Table;
      done = shared->Done;
      total = shared->Total;
    }
    // Until the first report the name is empty and the window keeps its connecting message. A
    // total of zero gives an empty bar instead of a division by zero.
    if (!table.isEmpty())
      window.SetProgress(PdvStartProgressText(table, done, total), total > 0 ? double(done) / double(total) : 0);
    if (!window.isVisible() && clock.elapsed() >= AShowAfterMs) {
      window.setWindowFlag(Qt::FramelessWindowHint);
      if (const QScreen* screen = QGuiApplication::primaryScreen()) window.setGeometry(screen->geometry());
      window.show();
      if (PdvStartShowing) PdvStartShowing(&window);
    }
  });
  poll.start(50);
  loop.exec();
  poll.stop();
  // Destroying a thread that is still joinable ends the program. After the join, Error can be read
  // without the lock.
  worker.join();
  // Must precede close(), which closeEvent would otherwise refuse.
  window.SetClosable(true);
  window.close();
  if (shared->Error) std::rethrow_exception(shared->Error);
}
