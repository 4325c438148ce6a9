#pragma once
// The base of the niche pages: a fixed header (title, subtitle, header buttons
// from the right, "Voltar" in detail mode) over a body that shows a list or the
// detail of one record. Main thread only. The table and layout helpers they
// use come with the management pages' base.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "Erp.Shot.h"
#include "Nimbo.Gestao.Base.h"
#include "Nimbo.Ui.h"

class TNichoPage : public TErpPage {
 public:
  TNichoPage(QWidget* AOwner, const QString& ATitle, const QString& ASubtitle);
  ~TNichoPage() override;

  // A header button; buttons line up from the right in the order they are added.
  TUIButton* AddHeaderButton(const QString& ACaption, TUIButtonVariant AVariant, TNimboIcon AIcon,
                             TUIButton::TNotify AOnClick, int AWidth);
  void ShowDetail(const QString& ATitle, const QString& ASubtitle);
  void ShowList();
  // Stored as the list subtitle; shown at once only in list mode.
  void SetListSubtitle(const QString& AText);
  // "Voltar" and Esc: asks CanLeave, then BackToList.
  void GoBack();
  virtual void BackToList();
  // The change handler of the editors' inputs.
  void SetDirty(QObject* ASender = nullptr);
  TUIInput* AddInput(QWidget* AParent, const QString& ALabel);
  TUISelect* AddSelect(QWidget* AParent, const QString& ALabel);

  void ApplyTheme() override;
  bool CanLeave() override;

  bool InDetail() const;
  bool Dirty() const { return FDirty; }
  QWidget* Header() const { return FHeader; }
  QWidget* Body() const { return FBody; }
  TUIButton* BackButton() const { return FBack; }
  TUILabel* TitleLabel() const { return FTitle; }
  TUILabel* SubtitleLabel() const { return FSubtitle; }
  const std::vector<TUIButton*>& HeaderButtons() const { return FHeaderButtons; }
  const QString& ListSubtitle() const { return FListSubtitle; }

 protected:
  int FRight = 24;
  TUIButton* FBack = nullptr;
  std::vector<TUIButton*> FHeaderButtons;
  QString FListTitle;
  QString FListSubtitle;
  QWidget* FHeader = nullptr;
  TUILabel* FTitle = nullptr;
  TUILabel* FSubtitle = nullptr;
  QWidget* FBody = nullptr;
  bool FDirty = false;

 private:
  void LayoutPage();
  void PlaceHeaderButtons();
  void SetHeaderTexts(int ALeft, const QString& ATitle, const QString& ASubtitle);
};

