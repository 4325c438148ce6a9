/*
 * Gives text for any std::exception, using the message held by our own Exception and decoding
 * what() as UTF-8 for others.
 */
#include "Exception.h"

#include <typeinfo>

// utf8_ is converted from message_, so message_ must stay declared first.
Exception::Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

Exception::~Exception() = default;

QString DescribeException(const std::exception& e) {
  if (auto* ex = dynamic_cast<const Exception*>(&e)) {
    return ex->ClassName() + QStringLiteral(": ") + ex->Message();
  }
  return QString::fromLatin1(typeid(e).name()) + QStringLiteral(": ") + QString::fromUtf8(e.what());
}

QString ExceptionText(const std::exception& e) {
  if (auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message();
  return QString::fromUtf8(e.what());
}
