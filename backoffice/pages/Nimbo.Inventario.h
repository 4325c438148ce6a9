#pragma once
// Stock moved by hand: the inventory count (typed into the list, applied at
// once), the single adjustment, and the losses with their reason. Every change
// is a movement row written with LancarMovimento.
#include <QHash>
#include <QStringList>
#include <cstdint>

#include "Nimbo.Gestao.Base.h"

class TUIStat;

class TInventarioPage : public TErpGridPage {
 public:
  explicit TInventarioPage(QWidget* AOwner);

  // The counts typed since the last reload, by product id.
  const QHash<int64_t, double>& Contado() const { return FContado; }

  void Reload() override;
  void AplicarClick();
  void AvulsoClick();

 protected:
  void BuildSql(QString& ASql) override;

 private:
  void CellEdited(int ARow, int ACol, const QString& AOld, const QString& ANew);
  QHash<int64_t, double> FContado;
};

class TPerdasPage : public TErpGridPage {
 public:
  explicit TPerdasPage(QWidget* AOwner);

  // The reasons a loss can have, in the order the dialog offers them.
  static const QStringList& Motivos();

  TUIInput* De() const { return FDe; }
  TUIInput* Ate() const { return FAte; }
  TUIStat* StatValor() const { return FStatValor; }
  TUIStat* StatQtd() const { return FStatQtd; }
  TUIStat* StatTop() const { return FStatTop; }

  void NovaClick();

 protected:
  void BuildSql(QString& ASql) override;
  QVariantList Params() override;
  void AfterLoad(TErpRows& ARows) override;

 private:
  TUIInput* FDe = nullptr;
  TUIInput* FAte = nullptr;
  TUIStat* FStatValor = nullptr;
  TUIStat* FStatQtd = nullptr;
  TUIStat* FStatTop = nullptr;
};

// Registers "inventario" and "perdas" with the page registry.
void RegisterInventarioPages();
