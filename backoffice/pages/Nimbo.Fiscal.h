#pragma once
// The fiscal documents the company issued ("documentos-fiscais"): NF-e, NFC-e
// and NFS-e filtered by model, status and period, each opened as PDF or XML or
// cancelled, and the tax authority's service status on demand. The page only
// reads documento_fiscal; every change goes through the company's issuer.
// Main thread only.
#include <QString>
#include <cstdint>

#include "Nimbo.Gestao.Base.h"

class TDocumentosPage : public TErpGridPage {
 public:
  explicit TDocumentosPage(QWidget* AOwner);

  void AbrirPdf(int64_t AId);
  void VerXml(int64_t AId);
  // Asks the justification, then cancels through the issuer.
  void Cancelar(int64_t AId);
  // The cancellation itself with an already typed justification.
  void CancelarCom(int64_t AId, const QString& AJustificativa);
  void StatusServico();

  // Where "Ver XML" writes the document: a folder private to this user and
  // process, so nobody else can plant or read the file.
  static QString XmlPath(int64_t AId);

  TUISelect* Modelo() const { return FModelo; }
  TUISelect* Status() const { return FStatus; }
  TUIInput* De() const { return FDe; }
  TUIInput* Ate() const { return FAte; }
  TUIStat* StatTotal() const { return FStatTotal; }
  TUIStat* StatAutorizadas() const { return FStatAutorizadas; }
  TUIStat* StatProblemas() const { return FStatProblemas; }
  // The text of the last service status shown.
  const QString& StatusText() const { return FStatusText; }

 protected:
  void BuildSql(QString& ASql) override;
  QVariantList Params() override;
  void AfterLoad(TErpRows& ARows) override;
  void OnAction(int64_t ARowId, int AActionIndex) override;

 private:
  TUISelect* FModelo = nullptr;
  TUISelect* FStatus = nullptr;
  TUIInput* FDe = nullptr;
  TUIInput* FAte = nullptr;
  TUIStat* FStatTotal = nullptr;
  TUIStat* FStatAutorizadas = nullptr;
  TUIStat* FStatProblemas = nullptr;
  QString FStatusText;
};

// Registers the page id "documentos-fiscais".
void RegisterFiscalPages();
