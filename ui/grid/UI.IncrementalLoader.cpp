#include "UI.IncrementalLoader.h"

#include <QThreadPool>
#include <QtGlobal>

#include "Exception.h"
#include "MainThread.h"

QString UIExceptionMessage(std::exception_ptr AError) {
  QString message;
  try {
    if (AError) std::rethrow_exception(AError);
  } catch (const Exception& e) {
    message = e.Message();
  } catch (const std::exception& e) {
    message = QString::fromUtf8(e.what());
  } catch (...) {
  }
  if (message.trimmed().isEmpty()) message = QStringLiteral("Erro desconhecido em tarefa de fundo.");
  return message;
}

namespace {
struct TBackgroundJob {
  std::function<void()> Work;
  std::function<void()> Then;
  TUIBackgroundError OnError;
  bool Failed = false;
  QString Error;
};
}  // namespace

void UIRunInBackground(std::function<void()> AWork, std::function<void()> AThen, TUIBackgroundError AOnError) {
  auto job = std::make_shared<TBackgroundJob>();
  job->Work = std::move(AWork);
  job->Then = std::move(AThen);
  job->OnError = std::move(AOnError);
  QThreadPool::globalInstance()->start([job]() mutable {
    // Nothing may escape a pool task: that would end the process.
    try {
      if (job->Work) job->Work();
    } catch (...) {
      job->Failed = true;
      job->Error = UIExceptionMessage(std::current_exception());
    }
    try {
      // The only reference moves into the queued call, so the closures are
      // released on the main thread.
      QueueOnMainThread([job = std::move(job)] {
        if (!job->Failed) {
          if (job->Then) job->Then();
        } else if (job->OnError) {
          job->OnError(job->Error);
        } else {
          qWarning("Erro em tarefa de fundo: %s", qUtf8Printable(job->Error));
        }
      });
    } catch (...) {
      // No application any more: nobody is left to receive the result.
    }
  });
}
