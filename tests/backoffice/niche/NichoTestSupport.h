#pragma once
// Shared pieces of the niche page tests: a shown window for dialogs to dim,
// a dialog answerer, and a toast listener.
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "Erp.Db.h"
#include "Erp.Session.h"
#include "UI.DataTable.h"
#include "UI.Modal.h"
#include "SeenToasts.h"
#include "UI.Toast.h"

// Texts in failure messages as text.
inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }
inline void PrintTo(const QStringList& AList, std::ostream* AOut) {
  *AOut << '{';
  for (qsizetype i = 0; i < AList.size(); ++i) *AOut << (i ? ", \"" : "\"") << AList[i].toStdString() << '"';
  *AOut << '}';
}

// A shown window the confirmations dim and the toasts sit on.
struct NichoWindow {
  QWidget top;
  NichoWindow() {
    top.resize(1280, 800);
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    QApplication::setActiveWindow(&top);
    TUIToastManager::SetHostForm(&top);
  }
  ~NichoWindow() { TUIToastManager::SetHostForm(nullptr); }
};

// While alive, answers every dialog the window shows: its first action
// (confirm) or its "Cancelar", and counts them.
struct NichoDialogs {
  int Seen = 0;
  QStringList Titles;
  QStringList Messages;
  QList<QStringList> Actions;  // the captions of each dialog's actions
  QTimer Timer;
  NichoDialogs(NichoWindow& AWindow, bool AAccept) {
    QWidget* top = &AWindow.top;
    Timer.setInterval(30);
    QObject::connect(&Timer, &QTimer::timeout, [this, top, AAccept] {
      // TUIModal has no meta-object of its own: look it up by its C++ type.
      for (QWidget* w : top->findChildren<QWidget*>()) {
        auto* m = dynamic_cast<TUIModal*>(w);
        if (!m || !m->Showing() || m->property("nichoAnswered").toBool()) continue;
        m->setProperty("nichoAnswered", true);
        ++Seen;
        Titles << m->Title();
        Messages << m->Message_();
        QStringList actions;
        for (int i = 1; i < m->AccItemCount(); ++i) {
          TUIAccInfo info;
          m->GetAccItemInfo(i, info);
          actions << info.Name;
        }
        Actions << actions;
        // Item 1 is the first action; the last one is "Cancelar" when there are two.
        const int item = AAccept ? 1 : m->AccItemCount() - 1;
        m->AccItemDoAction(item, TUIAccAction::aaInvoke, QString());
        return;
      }
    });
    Timer.start();
  }
};

using NichoToasts = TSeenToasts;

// Types a cell's text as a user does: the editor opened on the cell, its old
// text erased, the new one typed and Enter. Returns the refusal shown, if any.
inline QString NichoTypeCell(TUIDataTable* ATable, int ARow, int ACol, const QString& AText) {
  ATable->BeginEdit(ARow, ACol);
  for (int i = int(ATable->EditValue().size()); i > 0; --i) QTest::keyClick(ATable, Qt::Key_Backspace);
  QTest::keyClicks(ATable, AText);
  QTest::keyClick(ATable, Qt::Key_Return);
  const QString error = ATable->EditError();
  if (ATable->Editing()) ATable->CancelEdit();
  return error;
}

// The session of a suite: a user of the profile, stored in the suite's
// database, and a company with the modules.
inline void NichoSessao(const QString& ALogin, const QString& APerfil, const QStringList& AModulos) {
  TErpSession::User = {};
  TErpSession::User.Id = DbScalarInt("insert into usuario (nome, login, perfil) values (:n, :l, :p) returning id",
                                     {ALogin, ALogin, APerfil}, 0);
  TErpSession::User.Perfil = APerfil;
  TErpSession::Empresa = {};
  TErpSession::Empresa.Modulos = AModulos;
}

inline void NichoSemSessao() {
  TErpSession::User = {};
  TErpSession::Empresa = {};
}
