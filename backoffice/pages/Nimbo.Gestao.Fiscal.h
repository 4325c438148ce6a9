#pragma once
// Tax rules ("regras-fiscais"): per NCM, CEST or NBS and validity period, the
// taxes the fiscal issuers put on each document line. A rule with an empty
// NCM is the general rule. A registration screen with its own checks,
// including one rule per key at any date. Main thread only.
#include "Nimbo.Crud.h"

// A new entity of the tax rules (reads the tax-reform classifications); the caller owns it.
TErpEntity* RegrasFiscaisEntity();

class TRegrasFiscaisPage : private TErpEntityOwner, public TErpCrudView {
 public:
  // Takes ownership of AEntity. Build() must follow (CreatePage does both).
  TRegrasFiscaisPage(QWidget* AOwner, TErpEntity* AEntity);
  static TRegrasFiscaisPage* CreatePage(QWidget* AOwner);

  void PrepareShot() override;

 protected:
  void Validate(QStringList& AMessages) override;
};

// Registers "regras-fiscais".
void RegisterRegrasFiscaisPage();
