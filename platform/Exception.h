#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Base of every exception the system raises. Carries a message meant for the
// user; ClassName() names the concrete class for the test and screenshot modes.
class Exception : public std::exception {
 public:
  explicit Exception(QString message);
  ~Exception() override;

  const QString& Message() const noexcept { return message_; }
  virtual QString ClassName() const { return QStringLiteral("Exception"); }
  const char* what() const noexcept override { return utf8_.constData(); }

 private:
  QString message_;
  QByteArray utf8_;
};

// Declares an exception class derived from Base that reports its own name.
#define LOJAFLUX_DECLARE_EXCEPTION(Name, Base)                              \
  class Name : public Base {                                                \
   public:                                                                  \
    using Base::Base;                                                       \
    QString ClassName() const override { return QStringLiteral(#Name); }    \
  }

LOJAFLUX_DECLARE_EXCEPTION(EConvertError, Exception);
LOJAFLUX_DECLARE_EXCEPTION(EOverflow, Exception);
LOJAFLUX_DECLARE_EXCEPTION(EZeroDivide, Exception);

// The class name and message of any exception, as "Class: message".
QString DescribeException(const std::exception& e);

// The message of any exception: ours as raised, others as their what().
QString ExceptionText(const std::exception& e);
