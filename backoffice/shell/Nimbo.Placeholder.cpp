#include "Nimbo.Placeholder.h"

#include "UI.EmptyState.h"

TErpPlaceholderPage* TErpPlaceholderPage::CreateFor(QWidget* AOwner, const QString& ACaption) {
  auto* page = new TErpPlaceholderPage(AOwner);
  page->FEmpty = new TUIEmptyState(page);
  page->FEmpty->SetIllustration(TUIEmptyIllustration::eiFirstUse);
  page->FEmpty->SetTitle(ACaption);
  page->FEmpty->SetDescription(QStringLiteral("Esta tela está sendo preparada."));
  ApplyAlign(page->FEmpty, TUIAlign::alClient);
  page->ApplyTheme();
  return page;
}
