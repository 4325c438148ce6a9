#pragma once
// The framework's locale: current language, writing direction, number
// formats and the translation table of the framework's own texts. The
// Portuguese text is the key; "pt-BR" needs no table.
#include <QChar>
#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "Exception.h"

LOJAFLUX_DECLARE_EXCEPTION(EUILocale, Exception);

struct TUILanguageInfo {
  QString Code;
  QString Name;
  bool RightToLeft = false;
};

struct TUINumberFormatInfo {
  QChar DecimalSeparator = QLatin1Char(',');
  QChar ThousandSeparator = QLatin1Char('.');
  QString CurrencySymbol = QStringLiteral("R$ ");
  bool operator==(const TUINumberFormatInfo&) const = default;
};

struct TUIBuiltInText {
  const char* Source;
  const char* En;
  const char* Es;
};

// The built-in table of English and Spanish texts.
const std::vector<TUIBuiltInText>& UIBuiltInTexts();

class TUILocale;
using TUILocaleChangeEvent = std::function<void(TUILocale* ASender)>;

class TUILocale {
 public:
  static TUILocale* Current();
  static bool Finalized();
  static void Release();

  void RegisterLanguage(const QString& ACode, const QString& AName, bool ARightToLeft);
  void RegisterText(const QString& ACode, const QString& ASource, const QString& ATranslation);
  void RegisterNumberFormat(const QString& ACode, QChar ADecimal, QChar AThousand, const QString& ACurrency);
  TUINumberFormatInfo NumberFormatOf(const QString& ACode) const;
  bool HasLanguage(const QString& ACode) const;
  std::vector<TUILanguageInfo> Languages() const { return FLanguages; }

  QString Translate(const QString& ASource) const;
  QString TranslateTo(const QString& ACode, const QString& ASource) const;

  const QString& Language() const { return FLanguage; }
  void SetLanguage(const QString& ACode);
  bool RightToLeft() const { return FRightToLeft; }
  void SetRightToLeft(bool AValue);

  // Handlers are identified by their object and an optional tag.
  void AddChangeListener(const void* AObject, TUILocaleChangeEvent AHandler, const void* ATag = nullptr);
  void RemoveChangeListener(const void* AObject, const void* ATag = nullptr);
  int ListenerCount() const { return static_cast<int>(FListeners.size()); }

 private:
  TUILocale();
  int LanguageIndex(const QString& ACode) const;
  void Notify();

  struct Listener {
    const void* Object;
    const void* Tag;
    TUILocaleChangeEvent Handler;
  };
  QString FLanguage = QStringLiteral("pt-BR");
  bool FRightToLeft = false;
  std::vector<TUILanguageInfo> FLanguages;
  std::unordered_map<QString, TUINumberFormatInfo> FNumberFormats;
  std::unordered_map<QString, std::unordered_map<QString, QString>> FTexts;
  std::vector<Listener> FListeners;
};

struct TUIFormatSettings {
  QChar DecimalSeparator = QLatin1Char(',');
  QChar ThousandSeparator = QLatin1Char('.');
  QString CurrencyString = QStringLiteral("R$");
};

TUILocale* CurrentLocale();
QString UITranslate(const QString& AText);
// Formats the arguments into the translated format string (%d, %u, %s, %x, %%, and %f
// and %n with the locale's separators, %n grouped in thousands).
QString UITranslateFmt(const QString& AFormat, const QVariantList& AArgs);
// The same formatting without translation.
QString UIFormat(const QString& AFormat, const QVariantList& AArgs);
// One of the forms of "singular|plural" by the count (pt-BR: only 1 and -1
// take the singular); a text without "|" is its own only form.
QString UIPluralForm(const QString& AForms, qint64 ACount);
// The count grouped in thousands, a blank and the noun that agrees with it: "1 venda", "1.234 vendas".
QString UICount(qint64 ACount, const QString& ASingular, const QString& APlural);
bool UIRightToLeft();
TUINumberFormatInfo UINumberFormat();
TUIFormatSettings UIFormatSettings();
QString UICurrencySymbol();
