// Every page of the menu, rendered with the demo store in the window size the
// screenshots use: no line of text may be drawn wider than the cell or label
// box it was laid out for (texts that do not fit end in an ellipsis instead).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "Erp.Format.h"
#include "Erp.Migrate.h"
#include "Erp.Session.h"
#include "Erp.Theme.h"
#include "Nimbo.Main.h"
#include "Nimbo.Pages.h"
#include "Nimbo.Modules.h"
#include "Nimbo.Ui.h"
#include "ShellTestSupport.h"
#include "TestDb.h"
#include "UI.PageControl.h"
#include "UI.Painter.h"
#include "UI.Toast.h"
#include "MainWindowSupport.h"

namespace {

const QString kTextFitPassword = QStringLiteral("TextoCabe#33");

class TextFitDb : public DbTest {
 protected:
  static inline QLocale Locale;

  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    LoadDemoStoreForAdmin(kTextFitPassword);
    ClearPageRegistry();
    RegisterBackofficePages();
    // Numbers and amounts read and written as the program does.
    Locale = QLocale();
    InstallPtBrFormat();
  }
  static void TearDownTestSuite() {
    QLocale::setDefault(Locale);
    ClearPageRegistry();
    CatalogueHooks() = {};
    TErpSession::User = {};
    TErpSession::Empresa = {};
    DbTest::TearDownTestSuite();
  }
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(TErpSession::Login(QStringLiteral("admin"), kTextFitPassword));
    TErpSession::Empresa.Modulos = {"grade", "condicional", "troca", "balanca", "promocao", "lote", "servicos",
                                    "crediario"};
    RebuildCatalogue();
  }
  void TearDown() override {
    SetTextOverflowProbe({});
    TUIToastManager::DismissAll();
  }
};

}  // namespace

TEST_F(TextFitDb, NoPageDrawsATextPastItsBox) {
  QString where;
  QStringList overflows;
  SetTextOverflowProbe([&](const QString& AText, const QRectF& ABox, qreal AWidth) {
    const QString line = QStringLiteral("%1: \"%2\" %3 px em %4 px").arg(where, AText).arg(AWidth, 0, 'f', 1).arg(
        ABox.width(), 0, 'f', 1);
    if (!overflows.contains(line)) overflows << line;
  });
  TFrmMain w;
  ASSERT_NO_FATAL_FAILURE(ShowMainWindow(w, 1440, 900));
  TUIToastManager::SetHostForm(&w);
  const TErpCatalogueHooks& crud = CatalogueHooks();
  int pages = 0;
  for (const TMenuEntry& e : std::vector<TMenuEntry>(w.Entries())) {
    if (e.Parent.isEmpty() && e.Id != QLatin1String("painel")) continue;
    where = e.Id;
    w.NavigateTo(e.Id);
    TErpPage* page = w.PageById(e.Id);
    ASSERT_NE(page, nullptr) << qPrintable(e.Id);
    page->PrepareShot();
    QCoreApplication::processEvents();
    w.grab();
    ++pages;
    // A registration screen also with a record open in its form and with a new one.
    if (crud.IsRegistrationScreen && crud.IsRegistrationScreen(page)) {
      where = e.Id + QStringLiteral(" (ficha)");
      crud.OpenFirstRecord(page);
      QCoreApplication::processEvents();
      w.grab();
      where = e.Id + QStringLiteral(" (novo)");
      crud.OpenNew(page);
      QCoreApplication::processEvents();
      w.grab();
    }
    if (e.Id != QLatin1String("painel")) w.Pages()->RemoveTab(w.Pages()->ActiveTabIndex());
    TUIToastManager::DismissAll();
  }
  EXPECT_GE(pages, 40);
  EXPECT_TRUE(overflows.isEmpty()) << qPrintable(overflows.join(QLatin1Char('\n')));
  w.CloseAllPages();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  TUIToastManager::SetHostForm(nullptr);
}
