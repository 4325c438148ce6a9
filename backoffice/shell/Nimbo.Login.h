#pragma once
// The first window of an interactive run: connects to the station's database,
// brings the schema up to date, offers demo data for an empty database and logs
// the user in; when the database cannot be reached it shows the connection box,
// whose successful connection is saved to erp.ini. A database without any user
// shows instead the box that creates the store's first administrator.
#include <QString>
#include <QWidget>

class QEventLoop;
class TUIButton;
class TUIInput;
class TUILabel;
struct TUIAppMsg;

class TFrmLogin : public QWidget {
 public:
  explicit TFrmLogin(QWidget* AParent = nullptr);
  ~TFrmLogin() override;

  // The screenshot's content: user "admin", the test password (masked), the
  // connection line; connects to nothing when shown.
  void FillForShot();

  bool ConnectAndPrepare(QString& AError);
  void ShowDbBox(const QString& AMessage);
  void ShowLoginBox();
  // The first-administrator box when the database has no user, else the login box.
  void ShowAfterConnect();
  void ShowSetupBox();
  void ConnectClick();
  void LoginClick();
  // Creates the first administrator from the setup box and logs them in.
  void CreateAdminClick();

  // Runs until the window closes; true when a user logged in.
  bool Exec();
  bool LoggedIn() const { return FLoggedIn; }
  bool Connected() const { return FConnected; }

  QWidget* LoginBox() const { return FLoginBox; }
  QWidget* DbBox() const { return FDbBox; }
  QWidget* SetupBox() const { return FSetupBox; }
  TUIInput* AdminNameInput() const { return FAdminName; }
  TUIInput* AdminLoginInput() const { return FAdminLogin; }
  TUIInput* AdminPasswordInput() const { return FAdminPassword; }
  TUIInput* AdminConfirmInput() const { return FAdminConfirm; }
  TUILabel* SetupErrorLabel() const { return FSetupError; }
  TUIButton* CreateAdminButton() const { return FBtnCreateAdmin; }
  TUIInput* UserInput() const { return FUser; }
  TUIInput* PasswordInput() const { return FPassword; }
  TUIInput* HostInput() const { return FHost; }
  TUIInput* PortInput() const { return FPort; }
  TUIInput* DatabaseInput() const { return FDatabase; }
  TUIInput* DbUserInput() const { return FDbUser; }
  TUIInput* DbPasswordInput() const { return FDbPassword; }
  TUILabel* ErrorLabel() const { return FError; }
  TUILabel* DbErrorLabel() const { return FDbError; }
  TUILabel* DbInfoLabel() const { return FDbInfo; }
  TUIButton* LoginButton() const { return FBtnLogin; }
  TUIButton* ConnectButton() const { return FBtnConnect; }
  QWidget* Brand() const { return FBrand; }

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  void WriteDbInfo();
  // The connection line and its "Conexão" button at the foot of a box.
  TUIButton* ConnectionLine(QWidget* ABox, TUILabel*& AInfo);
  void AppMessage(TUIAppMsg& AMsg, bool& AHandled);

  QWidget* FBrand = nullptr;
  QWidget* FRight = nullptr;
  QWidget* FLoginBox = nullptr;
  QWidget* FDbBox = nullptr;
  QWidget* FSetupBox = nullptr;
  TUIInput* FAdminName = nullptr;
  TUIInput* FAdminLogin = nullptr;
  TUIInput* FAdminPassword = nullptr;
  TUIInput* FAdminConfirm = nullptr;
  TUILabel* FSetupError = nullptr;
  TUILabel* FSetupDbInfo = nullptr;
  TUIButton* FBtnCreateAdmin = nullptr;
  TUILabel* FTitle = nullptr;
  TUILabel* FSubtitle = nullptr;
  TUILabel* FError = nullptr;
  TUILabel* FDbInfo = nullptr;
  TUILabel* FDbError = nullptr;
  TUIInput* FUser = nullptr;
  TUIInput* FPassword = nullptr;
  TUIInput* FHost = nullptr;
  TUIInput* FPort = nullptr;
  TUIInput* FDatabase = nullptr;
  TUIInput* FDbUser = nullptr;
  TUIInput* FDbPassword = nullptr;
  TUIButton* FBtnLogin = nullptr;
  TUIButton* FBtnDb = nullptr;
  TUIButton* FBtnConnect = nullptr;
  bool FConnected = false;
  bool FLoggedIn = false;
  bool FForShot = false;
  bool FShown = false;
  QEventLoop* FLoop = nullptr;
};

// Shows the login window until it closes; true when a user logged in.
bool ShowLogin();

// The password of the test administrator used by the unattended modes, from
// the environment variable LOJAFLUX_ADMIN_PASSWORD; empty when unset.
QString TestAdminPassword();
