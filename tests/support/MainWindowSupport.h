#pragma once
// The back office's main window as the tests show it: a plain window of a
// known size, shown once the window system has exposed it.
#include <gtest/gtest.h>

#include <QTest>

#include "Nimbo.Main.h"

inline void ShowMainWindow(TFrmMain& AWindow, int AWidth, int AHeight) {
  AWindow.setWindowState(Qt::WindowNoState);
  AWindow.setGeometry(0, 0, AWidth, AHeight);
  AWindow.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&AWindow));
}
