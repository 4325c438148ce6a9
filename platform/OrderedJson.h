#pragma once
// A JSON reader that keeps object members in document order (QJsonObject
// sorts them), and numbers with their text as written.
#include <QString>
#include <vector>

#include "Exception.h"

LOJAFLUX_DECLARE_EXCEPTION(EJsonSyntax, Exception);

struct OrderedJsonMember;

struct OrderedJson {
  enum Kind { Null, Bool, Number, String, Array, Object };
  Kind Type = Null;
  bool BoolValue = false;
  double NumberValue = 0;
  QString Text;  // a string's text, or a number exactly as written
  std::vector<OrderedJson> Items;
  // A std::pair here would need OrderedJson complete, which clang's checks
  // on libstdc++ refuse.
  std::vector<OrderedJsonMember> Members;

  bool IsObject() const { return Type == Object; }
  bool IsArray() const { return Type == Array; }
  bool IsString() const { return Type == String; }
  bool IsNumber() const { return Type == Number; }
  // The first member of that name, or null.
  const OrderedJson* Member(const QString& AName) const;
};

struct OrderedJsonMember {
  QString first;  // the member's name
  OrderedJson second;
};

// Parses one JSON text (RFC 8259). Raises EJsonSyntax with the position of
// the fault on malformed text or nesting deeper than 256 levels.
OrderedJson ParseOrderedJson(const QString& AText);
