#pragma once
// Where the registration form fetches addresses by postal code and company
// data by CNPJ. Read from erp.ini, section "consultas" (keys "cep" and
// "cnpj"), on first use; tests set them directly.
#include <QString>

struct TLookupSettings {
  QString CepBaseUrl;
  QString CnpjBaseUrl;

  // The process-wide settings, loaded once.
  static TLookupSettings& Current();
  static TLookupSettings Load(const QString& AIniFile);
};
