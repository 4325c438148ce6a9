// Design-token import: any text either imports or raises EUIFigmaTokens /
// EJsonSyntax; the JSON reader itself never fails any other way.
#include <QString>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "OrderedJson.h"
#include "UI.ThemeData.h"
#include "UI.Tokens.Figma.h"
#include "UI.Tokens.h"

namespace {

// Every number keeps its text as written and reads as a finite double or not at all.
void Walk(const OrderedJson& v, int depth) {
  FUZZ_CHECK(depth <= 260);
  if (v.IsNumber()) FUZZ_CHECK(!v.Text.isEmpty());
  for (const OrderedJson& i : v.Items) Walk(i, depth + 1);
  for (const auto& [name, m] : v.Members) {
    Walk(m, depth + 1);
    FUZZ_CHECK(v.Member(name) != nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  try {
    Walk(ParseOrderedJson(text), 0);
  } catch (const EJsonSyntax&) {
  }
  static const TUIThemePalette base = ThemePalettes().front();
  static const TUITokens light = TUITokenFactory::BuildLight();
  const QString mode = size > 0 && (data[0] & 1) ? QStringLiteral("dark") : QStringLiteral("light");
  try {
    const TUIFigmaImport imp = ImportFigmaTokens(text, base, light, mode);
    TUITokens t = light;
    imp.ApplyTo(t);
    imp.Summary();
  } catch (const EUIFigmaTokens&) {
  } catch (const EJsonSyntax&) {
  }
  // The value readers on the raw text.
  TAlphaColor c = 0;
  FigmaColorText(text, c);
  double d = 0;
  if (FigmaDimensionText(text, d)) FUZZ_CHECK(std::isfinite(d));
  int w = 0;
  FigmaFontWeightText(text, w);
  FigmaPathWords(text);
  return 0;
}
