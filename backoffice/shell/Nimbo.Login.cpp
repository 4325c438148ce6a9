/*
 * Shows the sign-in window of the back office and keeps the caller waiting until it closes. The
 * first show schedules the database preparation, whose outcome picks one of three boxes laid over
 * the same area: connection settings after a failure, first administrator when the store has no
 * users, sign-in otherwise. The settings box leads back through the same preparation, so
 * migrations have run before a sign-in is tried. FConnected guards both the sign-in and the
 * administrator path, and FLoggedIn carries the result out. Closing the window ends the nested
 * event loop in Exec, which then returns that result.
 */
#include "Nimbo.Login.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Migrate.h"
#include "Erp.Sync.Pdv.h"
#include "Erp.Session.h"
#include "Erp.Theme.h"
#include "Exception.h"
#include "Nimbo.Brand.h"
#include "Nimbo.Icons.h"
#include "Nimbo.Ui.h"
#include "UI.AppMessages.h"
#include "UI.Button.h"
#include "UI.Input.h"
#include "UI.Labels.h"
#include "UI.Theme.h"
#include "UI.Toast.h"
#include "UI.Locale.h"

namespace {

class TBrandBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    PaintBrandPanel(p, QRectF(rect()), QStringLiteral("Lojaflux"), QStringLiteral("Gestão que não para a venda."),
                    {QStringLiteral("Vendas, compras, estoque e financeiro"),
                     QStringLiteral("NF-e, NFC-e e NFS-e emitidas daqui"),
                     QStringLiteral("Módulos para moda, mercado e serviços")});
  }
};

// Keeps the height the control has at the moment of the call, so anything that changes its size
// must come before. Controls placed below read the resulting geometry to find their own top.
void Place(QWidget* AControl, int ALeft, int ATop, int AWidth) {
  AControl->setGeometry(ALeft, ATop, AWidth, AControl->height());
}

}  // namespace

// An unset environment variable gives an empty string here, not an error.
QString TestAdminPassword() { return qEnvironmentVariable("LOJAFLUX_ADMIN_PASSWORD"); }

// Builds all three boxes up front, each 560 x 620 at the origin of the right panel, and hides two
// of them; moving between them is only a matter of hide and show. The theme engine may be null, so
// every colour taken from it has a fixed fallback.
TFrmLogin::TFrmLogin(QWidget* AParent) : QWidget(AParent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint) {
  setWindowTitle(QStringLiteral("Lojaflux"));
  setFixedSize(1000, 620);
  // move() takes the top left corner, so half the window is subtracted from the screen's centre.
  // On a 1920 x 1040 work area starting at 0,0 the window lands near 460,210.
  if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
  setAutoFillBackground(true);
  TUIThemeEngine* e = TUIThemeEngine::Current();
  QPalette pal = palette();
  pal.setColor(QPalette::Window, AlphaToColor(e ? e->Tokens().Color.BG : 0xFFFFFFFF));
  setPalette(pal);

  FBrand = new TBrandBox(this);
  FBrand->setGeometry(0, 0, 440, 620);

  FRight = NewPanel(this, this, TUIAlign::alNone, 0);
  FRight->setGeometry(440, 0, 560, 620);
  FLoginBox = NewPanel(this, FRight, TUIAlign::alNone, 0);
  FLoginBox->setGeometry(0, 0, 560, 620);
  FDbBox = NewPanel(this, FRight, TUIAlign::alNone, 0);
  FDbBox->setGeometry(0, 0, 560, 620);
  FDbBox->hide();

  // Login box.
  FTitle = NewLabel(this, FLoginBox, QStringLiteral("Entrar"), 28, true);
  FTitle->setGeometry(64, 110, 340, 40);
  FSubtitle = NewMutedLabel(this, FLoginBox, QStringLiteral("Use seu usuário e senha do Lojaflux"), 13);
  FSubtitle->setGeometry(64, 156, 340, 22);
  FUser = NewInput(this, FLoginBox, QStringLiteral("Usuário"));
  FUser->SetPrefixIcon(NimboIconSvg(niUser));
  Place(FUser, 64, 200, 340);
  FPassword = NewInput(this, FLoginBox, QStringLiteral("Senha"));
  FPassword->SetPasswordToggle(true);
  // QRect::bottom() is the last row inside the control (top + height - 1), so the + 1 gives the
  // first free row and the 8 is the real gap. A user field 60 high at 200 ends at row 259, which
  // puts the password at 268.
  Place(FPassword, 64, FUser->geometry().bottom() + 1 + 8, 340);
  FError = NewLabel(this, FLoginBox, QString(), 12, false);
  FError->SetColor(e ? e->Tokens().Color.Error : 0xFFDC2626);
  FError->SetAutoSize(false);
  FError->setGeometry(64, FPassword->geometry().bottom() + 1 + 2, 340, 20);
  FBtnLogin = NewButton(this, FLoginBox, QStringLiteral("Entrar"), bvPrimary, [this](TUIButton*) { LoginClick(); }, 340);
  FBtnLogin->SetSize(bsLG);
  // The error line is 20 high, so 28 from its top leaves 8 free rows before the button. The line
  // keeps its place while empty, and a message appearing moves nothing.
  FBtnLogin->setGeometry(64, FError->geometry().top() + 28, 340, 48);
  FBtnDb = ConnectionLine(FLoginBox, FDbInfo);

  // Database box.
  TUILabel* dbTitle = NewLabel(this, FDbBox, QStringLiteral("Conexão com o banco"), 24, true);
  dbTitle->setGeometry(64, 70, 440, 36);
  TUILabel* dbHint = NewMutedLabel(this, FDbBox, QStringLiteral("PostgreSQL 14 ou superior. Fica salvo no erp.ini."), 12);
  dbHint->setGeometry(64, 110, 440, 20);
  // SetSize comes before Place because Place takes over the current height.
  auto small = [this](const QString& ALabel, int ALeft, int ATop, int AWidth) {
    TUIInput* i = NewInput(this, FDbBox, ALabel);
    i->SetSize(isSM);
    Place(i, ALeft, ATop, AWidth);
    return i;
  };
  FHost = small(QStringLiteral("Servidor"), 64, 150, 240);
  // Each row ends at the same right edge, 404: here 314 + 90, below 64 + 340 and then 239 + 165.
  // The gap between neighbours is 10.
  FPort = small(QStringLiteral("Porta"), 314, 150, 90);
  FDatabase = small(QStringLiteral("Banco"), 64, 216, 340);
  FDbUser = small(QStringLiteral("Usuário"), 64, 282, 165);
  FDbPassword = small(QStringLiteral("Senha"), 239, 282, 165);
  FDbPassword->SetPasswordToggle(true);
  FDbError = NewLabel(this, FDbBox, QString(), 12, false);
  FDbError->SetColor(e ? e->Tokens().Color.Error : 0xFFDC2626);
  FDbError->SetWordWrap(true);
  FDbError->SetAutoSize(false);
  FDbError->setGeometry(64, 346, 400, 60);
  FBtnConnect = NewButton(this, FDbBox, QStringLiteral("Conectar e preparar banco"), bvPrimary,
                          [this](TUIButton*) { ConnectClick(); }, 340);
  FBtnConnect->setGeometry(64, 416, 340, 46);

  // First-administrator box: a store database without any user.
  FSetupBox = NewPanel(this, FRight, TUIAlign::alNone, 0);
  FSetupBox->setGeometry(0, 0, 560, 620);
  FSetupBox->hide();
  TUILabel* setupTitle = NewLabel(this, FSetupBox, QStringLiteral("Primeiro administrador"), 24, true);
  setupTitle->setGeometry(64, 44, 440, 36);
  TUILabel* setupHint = NewMutedLabel(this, FSetupBox,
                                      QStringLiteral("Este banco ainda não tem usuários. Crie o administrador da loja; "
                                                     "os outros usuários ele cadastra depois, em Configurações > Usuários."),
                                      12);
  setupHint->SetWordWrap(true);
  setupHint->SetAutoSize(false);
  setupHint->setGeometry(64, 84, 420, 52);
  FAdminName = NewInput(this, FSetupBox, QStringLiteral("Nome"));
  Place(FAdminName, 64, 144, 340);
  FAdminLogin = NewInput(this, FSetupBox, QStringLiteral("Login"));
  FAdminLogin->SetPrefixIcon(NimboIconSvg(niUser));
  Place(FAdminLogin, 64, FAdminName->geometry().bottom() + 1 + 4, 340);
  FAdminPassword = NewInput(this, FSetupBox, QStringLiteral("Senha"));
  FAdminPassword->SetPasswordToggle(true);
  FAdminPassword->SetHintText(QStringLiteral("Mínimo de %1 caracteres").arg(TErpSession::kMinPasswordLength));
  Place(FAdminPassword, 64, FAdminLogin->geometry().bottom() + 1 + 4, 340);
  FAdminConfirm = NewInput(this, FSetupBox, QStringLiteral("Confirme a senha"));
  FAdminConfirm->SetPasswordToggle(true);
  Place(FAdminConfirm, 64, FAdminPassword->geometry().bottom() + 1 + 4, 340);
  FSetupError = NewLabel(this, FSetupBox, QString(), 12, false);
  FSetupError->SetColor(e ? e->Tokens().Color.Error : 0xFFDC2626);
  FSetupError->SetWordWrap(true);
  FSetupError->SetAutoSize(false);
  FSetupError->setGeometry(64, FAdminConfirm->geometry().bottom() + 1 + 2, 400, 36);
  FBtnCreateAdmin = NewButton(this, FSetupBox, QStringLiteral("Criar administrador"), bvPrimary,
                              [this](TUIButton*) { CreateAdminClick(); }, 340);
  FBtnCreateAdmin->setGeometry(64, FSetupError->geometry().bottom() + 1 + 4, 340, 46);
  // The station may point at the wrong database: the connection stays at hand.
  ConnectionLine(FSetupBox, FSetupDbInfo);

  // The handler captures this, so the destructor has to remove it before the form is gone.
  TUIAppMessages::Current().Install(this, [this](TUIAppMsg& AMsg, bool& AHandled) { AppMessage(AMsg, AHandled); });
}

// Adds the line at the foot of a box that shows the current connection and leads to its settings.
// The label comes back through AInfo because each box needs its own, which WriteDbInfo fills. The
// button opens the settings with an empty message, which also clears an error left from an earlier
// attempt.
TUIButton* TFrmLogin::ConnectionLine(QWidget* ABox, TUILabel*& AInfo) {
  AInfo = NewLabel(this, ABox, QString(), 12, false);
  AInfo->SetVariant(lvFaded);
  AInfo->SetAutoSize(false);
  AInfo->setGeometry(64, 560, 210, 18);
  TUIButton* b = NewIconButton(this, ABox, QStringLiteral("Conexão"), bvLink,
                               [this](TUIButton*) { ShowDbBox(QString()); }, 120, niSettings);
  b->setGeometry(284, 550, 120, 34);
  return b;
}

TFrmLogin::~TFrmLogin() {
  TUIAppMessages::Current().Remove(this);
  // Another window may have become the toast host meanwhile; only this form's own registration is
  // withdrawn.
  if (TUIToastManager::ToastHostForm() == this) TUIToastManager::SetHostForm(nullptr);
}

void TFrmLogin::WriteDbInfo() {
  const TErpConfig& c = ErpConfig();
  FDbInfo->SetCaption(QStringLiteral("%1:%2 / %3").arg(c.DbHost).arg(c.DbPort).arg(c.DbName));
  FSetupDbInfo->SetCaption(FDbInfo->Caption());
}

// Must be called before the window is shown: showEvent checks FForShot and then skips the database
// work, so the picture doesn't depend on a server.
void TFrmLogin::FillForShot() {
  FForShot = true;
  FUser->SetValue(QStringLiteral("admin"));
  FPassword->SetValue(TestAdminPassword());
  WriteDbInfo();
}

void TFrmLogin::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  TUIToastManager::SetHostForm(this);
  WriteDbInfo();
  // A window can get several show events, for instance after being minimised; FShown lets only the
  // first one start the connection.
  if (FForShot || FShown) return;
  FShown = true;
  // After the first paint: the window is on screen while the database is prepared.
  QTimer::singleShot(0, this, [this] {
    QString error;
    if (ConnectAndPrepare(error))
      ShowAfterConnect();
    else
      ShowDbBox(error);
  });
}

// FLoop is null unless Exec is running, so the window can also be shown and closed without it.
void TFrmLogin::closeEvent(QCloseEvent* AEvent) {
  QWidget::closeEvent(AEvent);
  if (FLoop) FLoop->quit();
}

// Opens the shared connection from the current settings and brings the schema up to date. The
// order matters: the later steps work on tables the migrations provide. An exception from any step
// ends up as text in AError with false returned, so callers need no try block of their own.
bool TFrmLogin::ConnectAndPrepare(QString& AError) {
  try {
    // ConnectClick may just have changed the settings; a connection made with the earlier ones
    // must not be reused.
    ResetSharedConnection();
    PgConnection& conn = SharedConnection();
    const int ran = RunMigrations(conn);
    // A store database restored from a backup gets the tills' rules back
    // without anyone having to remember it.
    ReapplySyncTillRules(conn);
    // The tests run from left to right: without DevDemo the database isn't queried, and with data
    // present the question isn't asked.
    if (ErpConfig().DevDemo && !DatabaseHasData(conn) &&
        ConfirmDialog(QStringLiteral("Banco novo"),
                      QStringLiteral("O banco está vazio. Quer carregar os dados de demonstração (loja com produtos, "
                                     "clientes e 60 dias de vendas)?"),
                      QStringLiteral("Carregar demonstração"), false)) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      try {
        LoadDemoData(conn);
      } catch (...) {
        // Override cursors are stacked, so each set needs one restore on the failing path too. The
        // exception then goes on to the outer catch, which turns it into the message.
        QApplication::restoreOverrideCursor();
        throw;
      }
      QApplication::restoreOverrideCursor();
    }
    if (ran > 0) ToastInfo(QStringLiteral("Banco atualizado (%1)").arg(UICount(ran, QStringLiteral("migração"), QStringLiteral("migrações"))));
  } catch (const std::exception& e) {
    AError = UserErrorText(e);
    return false;
  }
  FConnected = true;
  return true;
}

// Fills the fields from the configuration in memory, so edits typed but never submitted are
// replaced.
void TFrmLogin::ShowDbBox(const QString& AMessage) {
  const TErpConfig& c = ErpConfig();
  FHost->SetValue(c.DbHost);
  FPort->SetValue(QString::number(c.DbPort));
  FDatabase->SetValue(c.DbName);
  FDbUser->SetValue(c.DbUser);
  FDbPassword->SetValue(c.DbPassword);
  FDbError->SetCaption(AMessage);
  FLoginBox->hide();
  FSetupBox->hide();
  FDbBox->show();
}

// Leaves FError alone; a caller with something to tell sets the caption itself.
void TFrmLogin::ShowLoginBox() {
  FDbBox->hide();
  FSetupBox->hide();
  FLoginBox->show();
  WriteDbInfo();
  if (FUser->isVisible() && FUser->focusPolicy() != Qt::NoFocus) FUser->setFocus();
}

// The typed values go into the shared configuration first, because ConnectAndPrepare takes its
// settings from there. They are saved only after the connection has worked, so a failed attempt
// leaves the stored settings as they were. On failure the box stays open with the fields as typed.
void TFrmLogin::ConnectClick() {
  TErpConfig& c = ErpConfig();
  c.DbHost = FHost->Value().trimmed();
  bool ok = false;
  const int port = FPort->Value().trimmed().toInt(&ok);
  // Text that isn't a whole number falls back to PostgreSQL's usual port: " 5433 " gives 5433,
  // while "54x" or an empty field gives 5432.
  c.DbPort = ok ? port : 5432;
  c.DbName = FDatabase->Value().trimmed();
  c.DbUser = FDbUser->Value().trimmed();
  // Not trimmed, unlike the other fields: spaces can be part of a password.
  c.DbPassword = FDbPassword->Value();
  FBtnConnect->SetLoading(true);
  QString error;
  const bool connected = ConnectAndPrepare(error);
  FBtnConnect->SetLoading(false);
  if (!connected) {
    FDbError->SetCaption(error);
    return;
  }
  try {
    c.Save();
  } catch (const std::exception& e) {
    FDbError->SetCaption(UserErrorText(e));
    return;
  }
  ShowAfterConnect();
}

// Decides which box follows a good connection. A failing user query counts as a connection problem
// and leads back to the settings.
void TFrmLogin::ShowAfterConnect() {
  bool users = true;
  try {
    users = TErpSession::HasUsers(SharedConnection());
  } catch (const std::exception& e) {
    ShowDbBox(UserErrorText(e));
    return;
  }
  if (users)
    ShowLoginBox();
  else
    ShowSetupBox();
}

void TFrmLogin::ShowSetupBox() {
  FDbBox->hide();
  FLoginBox->hide();
  FSetupBox->show();
  WriteDbInfo();
  if (FAdminName->isVisible()) FAdminName->setFocus();
}

void TFrmLogin::CreateAdminClick() {
  if (!FConnected) {
    ShowDbBox(QStringLiteral("Sem conexão com o banco."));
    return;
  }
  FSetupError->SetCaption(QString());
  for (TUIInput* i : {FAdminName, FAdminLogin, FAdminPassword, FAdminConfirm}) i->SetErrorMessage(QString());
  const QString nome = FAdminName->Value().trimmed(), login = FAdminLogin->Value().trimmed();
  const QString senha = FAdminPassword->Value();
  // The same rules as the users page; the first field in error takes the focus.
  TUIInput* wrong = nullptr;
  // Marks every wrong field but remembers only the first. With an empty name and a short password
  // both show their message and the name gets the focus.
  auto refuse = [&wrong](TUIInput* AInput, const QString& AText) {
    AInput->SetErrorMessage(AText);
    if (!wrong) wrong = AInput;
  };
  if (nome.isEmpty()) refuse(FAdminName, QStringLiteral("Campo obrigatório"));
  if (login.isEmpty()) refuse(FAdminLogin, QStringLiteral("Campo obrigatório"));
  // The confirmation is compared only once the length is right, so one password mistake doesn't
  // show two messages.
  if (senha.size() < TErpSession::kMinPasswordLength)
    refuse(FAdminPassword, QStringLiteral("Mínimo de %1 caracteres").arg(TErpSession::kMinPasswordLength));
  else if (FAdminConfirm->Value() != senha)
    refuse(FAdminConfirm, QStringLiteral("As senhas não conferem"));
  if (wrong) {
    wrong->setFocus();
    return;
  }
  int64_t id = 0;
  try {
    id = TErpSession::CreateFirstAdmin(SharedConnection(), nome, login, senha);
  } catch (const std::exception& e) {
    FSetupError->SetCaption(UserErrorText(e));
    return;
  }
  // Emptied whether or not the administrator was created; senha still holds the text for the
  // sign-in below.
  for (TUIInput* i : {FAdminPassword, FAdminConfirm}) i->SetValue(QString());
  if (id == 0) {
    // Another station made it meanwhile: theirs is the store's administrator.
    ShowLoginBox();
    FError->SetCaption(QStringLiteral("Outro computador já criou o administrador. Entre com o login dele."));
    return;
  }
  bool ok = false;
  try {
    ok = TErpSession::Login(login, senha);
  } catch (const std::exception& e) {
    // The administrator exists by now, so a failed sign-in goes on to the login box; staying here
    // would invite creating a second one.
    ShowLoginBox();
    FError->SetCaption(UserErrorText(e));
    return;
  }
  if (!ok) {
    ShowLoginBox();
    return;
  }
  FLoggedIn = true;
  close();
}

// Tells two failures apart: an exception shows its own text and keeps the password for another
// try, while refused credentials clear it and put the focus back there.
void TFrmLogin::LoginClick() {
  if (!FConnected) {
    ShowDbBox(QStringLiteral("Sem conexão com o banco."));
    return;
  }
  FError->SetCaption(QString());
  bool ok = false;
  try {
    ok = TErpSession::Login(FUser->Value(), FPassword->Value());
  } catch (const std::exception& e) {
    FError->SetCaption(UserErrorText(e));
    return;
  }
  if (ok) {
    FLoggedIn = true;
    close();
    return;
  }
  FError->SetCaption(QStringLiteral("Usuário ou senha inválidos"));
  FPassword->SetValue(QString());
  FPassword->setFocus();
}

// Makes Enter, on the main keys or the keypad, press the main button of the visible box, whichever
// control has the focus. Keys already handled or aimed at another window are left alone, so Enter
// in a separate dialog doesn't submit this form.
void TFrmLogin::AppMessage(TUIAppMsg& AMsg, bool& AHandled) {
  if (AHandled || AMsg.Kind != TUIAppMsgKind::amKeyDown) return;
  if (AMsg.Key != Qt::Key_Return && AMsg.Key != Qt::Key_Enter) return;
  if (!AMsg.Target || AMsg.Target->window() != this) return;
  AHandled = true;
  if (FDbBox->isVisible())
    ConnectClick();
  else if (FSetupBox->isVisible())
    CreateAdminClick();
  else
    LoginClick();
}

bool TFrmLogin::Exec() {
  QEventLoop loop;
  FLoop = &loop;
  show();
  // If the window was already closed while being shown, the quit came before the loop started and
  // would have no effect; entering the loop then would wait forever.
  if (isVisible()) loop.exec();
  // The loop lives on this stack frame, so closeEvent must not find the pointer after the return.
  FLoop = nullptr;
  return FLoggedIn;
}

// Returns true only after a successful sign-in; closing the window any other way gives false.
bool ShowLogin() {
  TFrmLogin login;
  return login.Exec();
}
