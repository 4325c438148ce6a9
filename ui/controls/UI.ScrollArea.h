#pragma once
// The content host of a scrolling panel: pages put their controls here and
// the panel moves it; it erases with the theme's background colour.
#include <QWidget>

class TUIScrollContainer : public QWidget {
 public:
  explicit TUIScrollContainer(QWidget* AParent);

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
};
