/*
 * Fills the exposed part of the scrolled content host with the background colour of the theme in
 * force.
 */
#include "UI.ScrollArea.h"

#include <QPaintEvent>
#include <QPainter>

#include "UI.Theme.h"

TUIScrollContainer::TUIScrollContainer(QWidget* AParent) : QWidget(AParent) {}

void TUIScrollContainer::paintEvent(QPaintEvent* AEvent) {
  QPainter p(this);
  p.fillRect(AEvent->rect(), QColor::fromRgba(TUIThemeEngine::Current()->Tokens().Color.BG));
}
