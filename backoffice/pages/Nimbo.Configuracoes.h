#pragma once
// The settings pages of an administrator: the company's single record with
// its optional modules ("empresa"), its fiscal settings with the A1
// certificate import and the service test ("fiscal-config"), and the users
// with their profiles and passwords ("usuarios"). Main thread only.
#include <QString>
#include <array>
#include <functional>
#include <vector>

#include "Nimbo.Crud.h"

class TUICard;
class TUIToggle;
class TUIPanel;

TErpEntity* EmpresaEntity();
TErpEntity* FiscalConfigEntity();
TErpEntity* UsuariosEntity();

// A single-record form on the first `empresa` row: opened when first shown,
// opened again on every activation unless it holds unsaved changes, and the
// session's company reloaded after every save.
class TEmpresaFicha : private TErpEntityOwner, public TErpCrudView {
 public:
  template <class T>
  static T* CreateFicha(QWidget* AOwner, TErpEntity* AEntity) {
    T* p = new T(AOwner, AEntity);
    try {
      p->Build();
    } catch (...) {
      delete p;
      throw;
    }
    return p;
  }

  void Activated() override;
  // The id of the first `empresa` row (1 when there is none).
  static int64_t EmpresaId();

 protected:
  TEmpresaFicha(QWidget* AOwner, TErpEntity* AEntity);
  void showEvent(QShowEvent* AEvent) override;
  void AfterSave(int64_t AId) override;
  void ScrollToEnd();

  bool FOpened = false;

 private:
  void OpenFicha();
};

class TEmpresaPage : public TEmpresaFicha {
 public:
  TEmpresaPage(QWidget* AOwner, TErpEntity* AEntity);

  void AplicarPreset(int AIndex);
  void PrepareShot() override;

  TUIToggle* Toggle(int AIndex) const { return FToggles[size_t(AIndex)]; }
  TUIButton* Preset(int AIndex) const { return FPresets[size_t(AIndex)]; }
  TUILabel* ExportStatus() const { return FStatus; }
  TUILabel* InstalarLine() const { return FInstalar; }
  TUIInput* InstalarCodigo() const { return FCodigo; }
  // The module keys of the toggles that are on, in catalogue order, joined with ",".
  QString ModulosMarcados() const;

 protected:
  void LayoutExtras(QWidget* AParent, int& ATop, int AWidth) override;
  void AfterOpen(int64_t AId) override;
  void SaveDetails(int64_t AId) override;
  void AfterSave(int64_t AId) override;

 private:
  std::array<TUIToggle*, 8> FToggles{};
  std::array<TUICard*, 8> FCards{};
  std::array<TUILabel*, 8> FTexts{};
  std::array<TUIButton*, 4> FPresets{};
  TUILabel* FPresetLabel = nullptr;
  TUILabel* FSection = nullptr;
  TUILabel* FInstalar = nullptr;
  TUIInput* FCodigo = nullptr;
  TUILabel* FStatus = nullptr;
  bool FBuiltExtras = false;
};

class TFiscalConfigPage : public TEmpresaFicha {
 public:
  TFiscalConfigPage(QWidget* AOwner, TErpEntity* AEntity);

  void ImportarCertificado();
  void TestarServico();
  // Keeps the typed CSRT encrypted under the station key; empty removes it.
  void GravarCsrt();
  void PrepareShot() override;

  TUIInput* CertSenha() const { return FCertSenha; }
  TUIButton* BtnPfx() const { return FBtnPfx; }
  TUIButton* BtnTest() const { return FBtnTest; }
  TUIInput* Csrt() const { return FCsrt; }
  TUIButton* BtnCsrt() const { return FBtnCsrt; }
  // The texts of the last message dialog (import result or service status).
  const QString& AlertTitle() const { return FAlertTitle; }
  const QString& AlertText() const { return FAlertText; }

  // The certificate file dialog; empty when cancelled. Replaceable (tests).
  static std::function<QString()> ChooseCertificateFile;

 protected:
  void LayoutExtras(QWidget* AParent, int& ATop, int AWidth) override;
  void AfterOpen(int64_t AId) override;

 private:
  void Alert(const QString& ATitle, const QString& AText);

  TUILabel* FSection = nullptr;
  TUILabel* FHelp = nullptr;
  TUIInput* FCertSenha = nullptr;
  TUIButton* FBtnPfx = nullptr;
  TUIButton* FBtnTest = nullptr;
  TUIInput* FCsrt = nullptr;
  TUIButton* FBtnCsrt = nullptr;
  QString FAlertTitle;
  QString FAlertText;
  bool FBuiltExtras = false;
};

class TUsuariosPage : private TErpEntityOwner, public TErpCrudView {
 public:
  TUsuariosPage(QWidget* AOwner, TErpEntity* AEntity);
  static TUsuariosPage* CreatePage(QWidget* AOwner);

  TUIInput* Senha() const { return FSenha; }

 protected:
  void LayoutExtras(QWidget* AParent, int& ATop, int AWidth) override;
  void AfterOpen(int64_t AId) override;
  void Validate(QStringList& AMessages) override;
  void SaveDetails(int64_t AId) override;
  void FillForTest() override;

 private:
  TUIInput* FSenha = nullptr;
};

// Registers "empresa", "fiscal-config" and "usuarios".
void RegisterConfiguracoesPages();
