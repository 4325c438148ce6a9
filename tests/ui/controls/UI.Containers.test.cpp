/*
 * Follows a widget through a container: wrapped with or without ownership, aligned into a host,
 * then released, with a QPointer showing whether it still exists. It also covers which text
 * becomes the caption.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <QWidget>

#include "UI.Containers.h"

TEST(Containers, ReleaseFreesOwnedContentOnceAndLeavesForeignContentAliveUnparented) {
  QWidget host;
  host.resize(400, 300);
  host.show();
  for (bool owns : {true, false}) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("conteudo"));
    QPointer<QWidget> watch(content);
    IUIContainerPtr c = WrapWinControl(content, owns);
    EXPECT_EQ(c->GetCaption(), QStringLiteral("conteudo"));
    c->AttachTo(&host, TUIAlign::alClient);
    EXPECT_EQ(content->parentWidget(), &host);
    EXPECT_EQ(content->geometry(), host.rect());
    host.resize(500, 320);  // the alignment follows the host
    EXPECT_TRUE(QTest::qWaitFor([&] { return content->geometry() == QRect(0, 0, 500, 320); }, 2000));
    c->Release();
    // A second release must do nothing, above all not free owned content twice.
    c->Release();
    EXPECT_EQ(c->GetControl(), nullptr);
    EXPECT_EQ(c->GetControlClass(), nullptr);
    c->SetVisible(true);  // nothing after release
    EXPECT_EQ(watch.isNull(), owns);
    if (!owns) {
      EXPECT_EQ(watch->parentWidget(), nullptr);
      EXPECT_FALSE(watch->isVisible());
      // Content that is not owned comes back without a parent, so the test has to delete it.
      delete watch.data();
    }
  }
}

TEST(Containers, CaptionOfAWindowIsItsTitle) {
  QWidget form;
  form.setWindowTitle(QStringLiteral("Pagamento"));
  form.setObjectName(QStringLiteral("frmPagamento"));
  EXPECT_EQ(WrapWinControl(&form, false)->GetCaption(), QStringLiteral("Pagamento"));
  QWidget unnamed;
  QWidget child(&unnamed);
  // With neither a title nor an object name the caption is empty.
  EXPECT_EQ(WrapWinControl(&child, false)->GetCaption(), QString());
}
