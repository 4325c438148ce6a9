// Answers the framework's modal dialogs while it lives: each dialog shown is
// noted (title, message, action captions) and closed by pressing the action
// the test chose for it (1 the first action, 2 the second, 0 the close button).
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

#include "UI.Modal.h"

struct TModalAnswers {
  struct TSeen {
    QString Title, Message;
    QStringList Actions;
  };
  std::vector<TSeen> Seen;
  // Which button to press for a dialog; the first action when unset.
  std::function<int(const TSeen&)> Answer;

  TModalAnswers() {
    FTimer.setInterval(5);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FTimer.start();
  }
  TModalAnswers(const TModalAnswers&) = delete;
  TModalAnswers& operator=(const TModalAnswers&) = delete;

 private:
  void Poll() {
    for (QWidget* w : QApplication::allWidgets()) {
      auto* m = dynamic_cast<TUIModal*>(w);
      if (!m || !m->Showing() || FAnswered.contains(m->ShowSerial())) continue;
      FAnswered << m->ShowSerial();
      TSeen s{m->Title(), m->Message_(), {}};
      for (int i = 1; i <= m->ActionCount(); ++i) {
        TUIAccInfo info;
        m->GetAccItemInfo(i, info);
        s.Actions << info.Name;
      }
      Seen.push_back(s);
      const int button = Answer ? Answer(s) : 1;
      m->AccItemDoAction(button, TUIAccAction::aaInvoke, {});
      return;
    }
  }
  QTimer FTimer;
  QList<quint64> FAnswered;
};
