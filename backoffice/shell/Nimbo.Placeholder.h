#pragma once
// The page shown for an id that no unit builds yet.
#include "Nimbo.Ui.h"

class TUIEmptyState;

class TErpPlaceholderPage : public TErpPage {
 public:
  static TErpPlaceholderPage* CreateFor(QWidget* AOwner, const QString& ACaption);
  TUIEmptyState* EmptyState() const { return FEmpty; }

 private:
  explicit TErpPlaceholderPage(QWidget* AOwner) : TErpPage(AOwner) {}
  TUIEmptyState* FEmpty = nullptr;
};
