#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "Exception.h"

// Declarative validation rules of a form field; the first failing rule wins.
enum TUIValidationKind {
  vkRequired, vkMinLength, vkMaxLength, vkRange, vkRegex, vkEmail, vkCPF, vkCNPJ, vkCpfCnpj, vkPhone, vkCEP,
  vkDate, vkCustom
};

enum TUIValidateOn { vonExit, vonChange, vonSubmit };

// Receives the value and the message template (which it may replace); True means valid.
using TUIValidateFunc = std::function<bool(const QString& Value, QString& Message)>;

// A pattern rule whose expression does not compile.
LOJAFLUX_DECLARE_EXCEPTION(EUIValidationPattern, Exception);

class TUIValidationRule {
 public:
  explicit TUIValidationRule(TUIValidationKind AKind) : FKind(AKind) {}
  TUIValidationKind Kind() const { return FKind; }
  double Min = 0;
  double Max = 0;
  QString Pattern;
  QString Message;
  TUIValidateFunc Func;
  bool Check(const QString& AValue, const QString& AFieldName, QString& AMessage) const;

 private:
  TUIValidationKind FKind;
};

class TUIValidationRules {
 public:
  std::function<void(TUIValidationRules*)> OnChange;

  TUIValidationRules& Required(const QString& AMessage = QString());
  TUIValidationRules& MinLength(int ALength, const QString& AMessage = QString());
  TUIValidationRules& MaxLength(int ALength, const QString& AMessage = QString());
  TUIValidationRules& Range(double AMin, double AMax, const QString& AMessage = QString());
  TUIValidationRules& Regex(const QString& APattern, const QString& AMessage = QString());
  TUIValidationRules& Email(const QString& AMessage = QString());
  TUIValidationRules& CPF(const QString& AMessage = QString());
  TUIValidationRules& CNPJ(const QString& AMessage = QString());
  TUIValidationRules& CpfCnpj(const QString& AMessage = QString());
  TUIValidationRules& Phone(const QString& AMessage = QString());
  TUIValidationRules& CEP(const QString& AMessage = QString());
  TUIValidationRules& Date(const QString& AMessage = QString());
  TUIValidationRules& Custom(TUIValidateFunc AFunc, const QString& AMessage = QString());
  void Clear();

  int Count() const { return int(FItems.size()); }
  // Throws std::out_of_range for a bad index.
  TUIValidationRule& GetItem(int AIndex) const { return *FItems.at(size_t(AIndex)); }
  bool HasRequired() const;
  bool Validate(const QString& AValue, const QString& AFieldName, QString& AMessage) const;

 private:
  TUIValidationRules& Add(std::unique_ptr<TUIValidationRule> R);
  std::vector<std::unique_ptr<TUIValidationRule>> FItems;
};

// Removes every character up to U+0020 at both ends (not the no-break space).
QString TrimBlanks(const QString& S);
QString DigitsOf(const QString& S);
bool IsValidCpf(const QString& S);
bool IsValidCnpj(const QString& S);
bool IsValidEmail(const QString& S);
bool IsValidPhone(const QString& S);
bool IsValidCep(const QString& S);
bool IsValidDate(const QString& S);
bool TryParseMoney(const QString& S, double& V);
QString FormatValidationNumber(double V);
QString DefaultValidationMessage(TUIValidationKind Kind);
QString FormatValidationMessage(const QString& Template, const QString& FieldName, double Min, double Max,
                                const QString& Value);
// Whether the pattern finds a non-empty match in S. Throws EUIValidationPattern
// for a pattern that does not compile.
bool PatternMatches(const QString& Pattern, const QString& S);
