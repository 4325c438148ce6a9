// What a screen reader hears of the framework's controls, measured on the
// accessibility bus (AT-SPI) with a listener registered as a screen reader's.
// Keys go the way they go with a screen reader on: the bridge shows each to
// the registry first and hands it back later, in order; each step waits for
// what it should make heard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>

#include "AtspiDesktop.h"
#include "UI.Button.h"
#include "UI.CommandPalette.h"
#include "UI.DataTable.h"
#include "UI.Input.h"
#include "UI.Select.h"
#include "UI.Toast.h"

namespace {

bool Is(const TAtspiEvent& AEvent, const char* AKind, const char* ADetail = nullptr) {
  return AEvent.Kind == QLatin1String(AKind) && (!ADetail || AEvent.Detail == QLatin1String(ADetail));
}

class ScreenReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Listener = new TAtspiListener;
    QString error;
    if (!Listener->Start(error)) {
      Failed = error;
      return;
    }
    // The application's bridge hears of the listener through the registry:
    // a name changed until the change is heard shows it sends.
    QWidget probe;
    probe.resize(40, 40);
    probe.show();
    for (int i = 0; i < 100; ++i) {
      probe.setAccessibleName(QString::number(i));
      if (Listener->WaitFor([](const TAtspiEvent& e) { return Is(e, "Object:PropertyChange", "accessible-name"); },
                            100))
        return;
    }
    Failed = QStringLiteral("a ponte de acessibilidade do Qt não enviou nada ao barramento");
  }
  static void TearDownTestSuite() {
    delete Listener;
    Listener = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(Failed.isEmpty()) << qPrintable(Failed);
    Window = std::make_unique<QWidget>();
    Window->resize(720, 480);
    Window->setWindowTitle(QStringLiteral("Teste"));
  }
  void TearDown() override {
    TUIToastManager::DismissAll();
    TUIToastManager::SetHostForm(nullptr);
    Window.reset();
  }
  void Show() {
    Window->show();
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  }
  // The object of this role the reader arrives at once the keyboard went to a control.
  TAtspiEvent FocusOn(QWidget* AControl, const char* ARole) {
    if (AControl->hasFocus()) AControl->clearFocus();
    Listener->Clear();
    AControl->setFocus();
    return Arrived(ARole);
  }
  TAtspiEvent Arrived(const char* ARole, const QString& AName = QString()) {
    TAtspiEvent at;
    EXPECT_TRUE(Listener->WaitFor([&](const TAtspiEvent& e) {
      return Is(e, "Focus:Focus") && Listener->RoleName(e) == QLatin1String(ARole) &&
             (AName.isNull() || Listener->Name(e) == AName) && (at = e, true);
    })) << ARole << " " << qPrintable(AName);
    return at;
  }
  // A notification named AText appeared.
  bool Announced(const QString& AText) {
    return Listener->WaitFor([&](const TAtspiEvent& e) {
      return Is(e, "Object:StateChanged", "showing") && e.Detail1 == 1 &&
             Listener->RoleName(e) == QLatin1String("notification") && Listener->Name(e) == AText;
    });
  }

  static TAtspiListener* Listener;
  static QString Failed;
  std::unique_ptr<QWidget> Window;
};

TAtspiListener* ScreenReader::Listener = nullptr;
QString ScreenReader::Failed;

}  // namespace

TEST_F(ScreenReader, ToastsRefusalsAndEmptySearchesAreHeardAsNotifications) {
  auto* cpf = new TUIInput(Window.get());
  cpf->setGeometry(20, 20, 300, 72);
  cpf->SetLabelText(QStringLiteral("CPF"));
  cpf->OnValidate = [](TUIInput*, const QString& AValue, QString& AMessage) {
    if (!AValue.isEmpty() && AValue.size() != 11) AMessage = QStringLiteral("CPF inválido");
  };
  auto* forma = new TUISelect(Window.get());
  forma->setGeometry(20, 110, 300, 40);
  forma->SetLabelText(QStringLiteral("Forma de pagamento"));
  forma->SetItems({QStringLiteral("Dinheiro"), QStringLiteral("PIX"), QStringLiteral("Crediário")});
  forma->SetSearchable(true);
  forma->SetSearchDebounceMs(10);
  auto* palette = new TUICommandPalette(Window.get());
  palette->AddCommand(QStringLiteral("Vendas / Pedidos de venda"), [] {});
  TUIToastManager::SetHostForm(Window.get());
  Show();
  const TAtspiEvent field = FocusOn(cpf, "text");

  const struct {
    const char* What;
    std::function<void()> Do;
    QString Heard;
  } cases[] = {
      {"a toast", [] { TUIToastManager::Show(QStringLiteral("Pedido nº 6 salvo"), TUIToastTone::ttSuccess, 0); },
       QStringLiteral("Pedido nº 6 salvo")},
      {"a field's refusal",
       [&] {
         cpf->setFocus();
         QTest::keyClicks(cpf, QStringLiteral("123"));
         QTest::keyClick(Window->windowHandle(), Qt::Key_Tab);
       },
       QStringLiteral("CPF inválido")},
      {"a search that finds nothing",
       [&] {
         forma->setFocus();
         QTest::keyClick(Window->windowHandle(), Qt::Key_Space);
         QTest::keyClicks(forma, QStringLiteral("cheque"));
       },
       QStringLiteral("Nenhum resultado")},
      {"a palette that finds nothing",
       [&] {
         palette->Open();
         QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("xyz"));
       },
       QStringLiteral("Nenhum resultado")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Listener->Clear();
    c.Do();
    EXPECT_TRUE(Announced(c.Heard));
    if (c.Heard != QLatin1String("CPF inválido")) continue;
    // The refused field keeps the reason as its description, and says it changed.
    EXPECT_TRUE(Listener->WaitFor([&](const TAtspiEvent& e) {
      return Is(e, "Object:PropertyChange", "accessible-description") && e.Path == field.Path;
    }));
    EXPECT_EQ(Listener->Description(field), c.Heard);
  }
}

TEST_F(ScreenReader, FollowsTheCellEditorUntilItsTextIsStoredOrRefused) {
  auto* table = new TUIDataTable(Window.get());
  table->setGeometry(0, 0, 700, 400);
  table->AddColumn("nome", "Produto", "nome", 200);
  table->AddColumn("ean", "EAN", "ean", 200);
  table->BeginRowUpdate();
  table->AddMemRow({QStringLiteral("Arroz"), QStringLiteral("7891000100103")});
  table->AddMemRow({QStringLiteral("Feijão"), QString()});
  table->EndRowUpdate();
  table->SetAllowEdit(true);
  table->SetEditableColumns({QStringLiteral("ean")});
  table->OnValidate = [](QObject*, int, int, const QString& AValue, bool& AValid, QString& AMessage) {
    AValid = AValue.size() == 13;
    if (!AValid) AMessage = QStringLiteral("EAN-13 inválido");
  };
  Show();
  FocusOn(table, "table");
  QTest::keyClick(table, Qt::Key_Down);
  QTest::keyClick(table, Qt::Key_Down);
  Arrived("cell", QStringLiteral("Feijão"));

  // Typing opens the editor: the reader is in an editable text named by its
  // column, which holds what was typed, and hears each key go in or out.
  Listener->Clear();
  QTest::keyClick(table, Qt::Key_7);
  const TAtspiEvent editor = Arrived("text", QStringLiteral("EAN"));
  EXPECT_EQ(Listener->Text(editor), QStringLiteral("7"));
  EXPECT_TRUE(Listener->HasState(editor, TAtspiListener::StateEditable));
  EXPECT_TRUE(Listener->HasState(editor, TAtspiListener::StateFocused));
  const auto fromEditor = [&](const TAtspiEvent& e) { return e.Path == editor.Path && e.Sender == editor.Sender; };
  QTest::keyClick(table, Qt::Key_8);
  EXPECT_TRUE(Listener->WaitFor([&](const TAtspiEvent& e) {
    return Is(e, "Object:TextChanged", "insert") && fromEditor(e) && e.Detail1 == 1 && e.Data == QLatin1String("8");
  }));
  QTest::keyClick(table, Qt::Key_Backspace);
  EXPECT_TRUE(Listener->WaitFor([&](const TAtspiEvent& e) {
    return Is(e, "Object:TextChanged", "delete") && fromEditor(e) && e.Detail1 == 1 && e.Data == QLatin1String("8");
  }));

  // Enter on a refused text: the reason is heard and becomes the editor's
  // description. Tab does not leave it behind: the reason is heard again and
  // the reader stays in the editor.
  Listener->Clear();
  QTest::keyClick(table, Qt::Key_Return);
  EXPECT_TRUE(Announced(QStringLiteral("EAN-13 inválido")));
  EXPECT_TRUE(Listener->WaitFor(
      [&](const TAtspiEvent& e) { return Is(e, "Object:PropertyChange", "accessible-description") && fromEditor(e); }));
  EXPECT_EQ(Listener->Description(editor), QStringLiteral("EAN-13 inválido"));
  Listener->Clear();
  QTest::keyClick(table, Qt::Key_Tab);
  EXPECT_TRUE(Announced(QStringLiteral("EAN-13 inválido")));
  Listener->Settle();
  for (const TAtspiEvent& e : Listener->Events()) EXPECT_FALSE(Is(e, "Focus:Focus")) << "the reader left the editor";
  EXPECT_TRUE(Listener->HasState(editor, TAtspiListener::StateFocused));

  // Enter on an accepted text stores it: the reader is back on the cell,
  // which reads what was stored.
  Listener->Clear();
  QTest::keyClicks(table, QStringLiteral("896000000004"));
  QTest::keyClick(table, Qt::Key_Return);
  Arrived("cell", QStringLiteral("7896000000004"));
}

TEST_F(ScreenReader, AChoiceTellsItsCheckedStateItself) {
  auto* table = new TUIDataTable(Window.get());
  table->setGeometry(0, 0, 700, 300);
  table->AddColumn("nome", "Título", "nome", 300);
  table->BeginRowUpdate();
  table->AddMemRow({QStringLiteral("Título 1")});
  table->AddMemRow({QStringLiteral("Título 2")});
  table->EndRowUpdate();
  table->SetSelectionMode(TUITableSelMode::tsmMultiple);
  table->SetShowCheckboxes(true);
  auto* escuro = new TUIButton(Window.get());
  escuro->setGeometry(20, 320, 160, 40);
  escuro->SetCaption(QStringLiteral("Escuro"));
  escuro->SetChoiceChecked(false);
  escuro->OnClick = [](TUIButton* AButton) { AButton->SetChoiceChecked(true); };
  Show();

  const auto checkedOn = [&](const char* ARole, const QString& AName) {
    return Listener->WaitFor([&](const TAtspiEvent& e) {
      return Is(e, "Object:StateChanged", "checked") && e.Detail1 == 1 &&
             Listener->RoleName(e) == QLatin1String(ARole) && Listener->Name(e) == AName;
    });
  };
  // Space ticks the row: its tick box says it is checked, not the row alone.
  FocusOn(table, "table");
  QTest::keyClick(table, Qt::Key_Down);
  Arrived("row", QStringLiteral("Título 1"));
  Listener->Clear();
  QTest::keyClick(table, Qt::Key_Space);
  EXPECT_TRUE(checkedOn("check box", QStringLiteral("Marcar")));
  // A choice button picked from the keyboard says it is the one checked now.
  FocusOn(escuro, "radio button");
  Listener->Clear();
  QTest::keyClick(escuro, Qt::Key_Space);
  EXPECT_TRUE(checkedOn("radio button", QStringLiteral("Escuro")));
}

TEST_F(ScreenReader, FollowsTheSearchTextOfAnOpenSelect) {
  auto* forma = new TUISelect(Window.get());
  forma->setGeometry(20, 20, 300, 40);
  forma->SetLabelText(QStringLiteral("Forma de pagamento"));
  forma->SetItems({QStringLiteral("Dinheiro"), QStringLiteral("PIX"), QStringLiteral("Crediário")});
  forma->SetSearchable(true);
  forma->SetSearchDebounceMs(60000);  // the rows stay as they are
  Show();
  FocusOn(forma, "combo box");

  // Opened, the reader is in the search box: an editable text named as the
  // select, which holds what is typed and tells each key going in or out.
  Listener->Clear();
  QTest::keyClick(forma, Qt::Key_Space);
  const TAtspiEvent box = Arrived("text", QStringLiteral("Forma de pagamento"));
  EXPECT_TRUE(Listener->HasState(box, TAtspiListener::StateEditable));
  EXPECT_TRUE(Listener->HasState(box, TAtspiListener::StateFocused));
  const auto fromBox = [&](const TAtspiEvent& e) { return e.Path == box.Path && e.Sender == box.Sender; };
  for (const char* typed : {"p", "i"}) {
    QTest::keyClicks(forma, QLatin1String(typed));
    EXPECT_TRUE(Listener->WaitFor([&](const TAtspiEvent& e) {
      return Is(e, "Object:TextChanged", "insert") && fromBox(e) && e.Data == QLatin1String(typed);
    }));
  }
  QTest::keyClick(forma, Qt::Key_Backspace);
  EXPECT_TRUE(Listener->WaitFor([&](const TAtspiEvent& e) {
    return Is(e, "Object:TextChanged", "delete") && fromBox(e) && e.Detail1 == 1 && e.Data == QLatin1String("i");
  }));
  EXPECT_EQ(Listener->Text(box), QStringLiteral("p"));

  // Arrows take the reader to a row, the next key back to the box, and
  // Escape to the select.
  QTest::keyClick(forma, Qt::Key_Down);
  Arrived("list item");
  QTest::keyClick(forma, Qt::Key_I);
  Arrived("text", QStringLiteral("Forma de pagamento"));
  QTest::keyClick(forma, Qt::Key_Escape);
  Arrived("combo box", QStringLiteral("Forma de pagamento"));
}
