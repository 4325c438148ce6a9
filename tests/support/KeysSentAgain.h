#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QString>

// A key as the accessibility bridge hands it back to the window: sent again
// (not spontaneous), with its text when it types one.
inline void SendKeyAgain(QObject* ATarget, int AKey, const QString& AText = QString(),
                         Qt::KeyboardModifiers AMods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, AKey, AMods, AText);
  QCoreApplication::sendEvent(ATarget, &press);
  QKeyEvent release(QEvent::KeyRelease, AKey, AMods, AText);
  QCoreApplication::sendEvent(ATarget, &release);
}
