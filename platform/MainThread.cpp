/*
 * Posts work to the application object's thread through QMetaObject::invokeMethod, so fn runs from
 * that thread's event loop. The queued form reports exceptions itself, since no caller is left to
 * catch them, while the waiting form carries them back.
 */
#include "MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <exception>
#include <unistd.h>

#include "Exception.h"

bool IsMainThread() {
  if (auto* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
  // Before the application object exists, the process's first thread counts.
  return gettid() == getpid();
}

void QueueOnMainThread(std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (!app) throw Exception(QStringLiteral("Fila da thread principal indisponível: não há aplicação."));
  QMetaObject::invokeMethod(
      app,
      [fn = std::move(fn)] {
        try {
          fn();
        } catch (const std::exception& e) {
          qWarning("Erro em tarefa da thread principal: %s", qUtf8Printable(DescribeException(e)));
        } catch (...) {
          qWarning("Erro desconhecido em tarefa da thread principal.");
        }
      },
      Qt::QueuedConnection);
}

void RunOnMainThreadSync(const std::function<void()>& fn) {
  // A blocking queued call made from the target thread itself would deadlock, so fn runs directly
  // here.
  if (IsMainThread()) {
    fn();
    return;
  }
  auto* app = QCoreApplication::instance();
  if (!app) throw Exception(QStringLiteral("Fila da thread principal indisponível: não há aplicação."));
  // Written on the main thread and read here after the blocking call has returned, so capturing by
  // reference holds.
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      app,
      [&] {
        try {
          fn();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}
