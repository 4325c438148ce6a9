/*
 * Maps a family and weight to a face that Qt can draw with. Registration loads font bytes into Qt
 * and records, under a key of family and weight, the family name Qt reports. GetFont and
 * ResolvedFamily both go through Resolve, which tries registered faces first, then the system's,
 * and caches the answer. Each registration clears that cache and raises the generation count. The
 * tables are created on first use and freed by Finalize.
 */
#include "UI.Fonts.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>
#include <QMap>
#include <algorithm>
#include <cmath>
#include <cstdlib>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this function stands outside the anonymous
// one. The call keeps the resources available even when they are linked in from a static library.
static void InitFontResources() { Q_INIT_RESOURCE(fonts); }

namespace {

struct TEmbeddedFace {
  const char* Family;
  int Weight;
  const char* Resource;
};

constexpr TEmbeddedFace kEmbeddedFaces[] = {
    {"Inter", 400, "UIFONT_INTER_400"},
    {"Inter", 500, "UIFONT_INTER_500"},
    {"Inter", 600, "UIFONT_INTER_600"},
    {"Inter", 700, "UIFONT_INTER_700"},
    {"JetBrains Mono", 400, "UIFONT_JETBRAINSMONO_400"},
    {"JetBrains Mono", 500, "UIFONT_JETBRAINSMONO_500"},
    {"JetBrains Mono", 600, "UIFONT_JETBRAINSMONO_600"},
    {"JetBrains Mono", 700, "UIFONT_JETBRAINSMONO_700"},
};

// What a key resolves to: the family name Qt knows the face by, and the weight.
struct TFace {
  QString QtFamily;
  int Weight = 400;
};

// Registered holds faces that were loaded; Resolved holds the answers given so far, substitutes
// included.
struct TFontState {
  QHash<QString, TFace> Registered;
  QHash<QString, TFace> Resolved;
  int Generation = 0;
};

// Returns a reference to the pointer itself so that Finalize can set it to null; the next call
// then builds empty tables.
TFontState*& State() {
  static TFontState* state = nullptr;
  if (!state) state = new TFontState;
  return state;
}

// Folds only the letters A to Z, so "Inter" at 400 becomes "inter:400" and lookups ignore ASCII
// case.
QString FontKey(const QString& family, int weight) {
  QString lower = family;
  for (QChar& c : lower)
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
  return lower + QLatin1Char(':') + QString::number(weight);
}

// Cuts at the last colon, so a family name may itself contain one: "a:b:400" gives "a:b".
QString FamilyPart(const QString& key) { return key.left(key.lastIndexOf(QLatin1Char(':'))); }

void AddFace(const QString& family, int weight, const QString& qtFamily) {
  TFontState* s = State();
  s->Registered.insert(FontKey(family, weight), TFace{qtFamily, weight});
  // Any cached answer may have been a substitute that the new face now beats, so all of them are
  // dropped. Registering the same key again replaces the earlier face.
  s->Resolved.clear();
  ++s->Generation;
}

// Registers font bytes with Qt; the family Qt reports, or empty when unreadable.
QString LoadFontData(const QByteArray& data) {
  if (data.isEmpty()) return {};
  // The id is not kept, so a loaded font stays with Qt even after Finalize frees the tables.
  int id = QFontDatabase::addApplicationFontFromData(data);
  if (id < 0) return {};
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  return families.isEmpty() ? QString() : families.first();
}

// "UIFONT_INTER_400" becomes ":/fonts/UIFONT_INTER_400"; a name that starts with a colon is taken
// as a full path.
QString ResourcePath(const QString& name) {
  return name.startsWith(QLatin1Char(':')) ? name : QStringLiteral(":/fonts/") + name;
}

// The system's face for a family: fontconfig always substitutes something, so
// only an answer of the same family counts.
bool MatchSystemTypeface(const QString& family, int weight, TFace& out) {
  QFont f(family);
  f.setWeight(QFont::Weight(weight));
  f.setStyleStrategy(QFont::NoFontMerging);
  QFontInfo info(f);
  if (info.family().compare(family, Qt::CaseInsensitive) != 0) return false;
  out = TFace{info.family(), weight};
  return true;
}

// Tries in turn the cache, the exact registered face, the family's nearest registered weight, the
// same family on the system, a list of substitutes and the default font. The first hit wins, and
// the face carries the weight found, not always the one asked for.
TFace Resolve(const QString& family, int weight) {
  TFontState* s = State();
  const QString key = FontKey(family, weight);
  if (auto it = s->Resolved.constFind(key); it != s->Resolved.constEnd()) return *it;

  TFace face;
  bool found = false;
  if (auto it = s->Registered.constFind(key); it != s->Registered.constEnd()) {
    face = *it;
    found = true;
  } else {
    // Nearest registered weight of the family; of two equally near, the lighter.
    const QString fam = FamilyPart(key);
    int best = -1;
    for (auto it2 = s->Registered.cbegin(); it2 != s->Registered.cend(); ++it2) {
      if (FamilyPart(it2.key()) != fam) continue;
      const int d = std::abs(it2->Weight - weight);
      const int bestD = found ? std::abs(best - weight) : 0;
      // With 400, 500, 600 and 700 registered, a request for 450 is 50 away from both 400 and 500
      // and gets 400; 800 gets 700. The tie rule also makes the result independent of the hash's
      // iteration order.
      if (!found || d < bestD || (d == bestD && it2->Weight < best)) {
        face = *it2;
        best = it2->Weight;
        found = true;
      }
    }
  }
  if (!found) found = MatchSystemTypeface(family, weight, face);
  // A missing monospaced family is replaced by another monospaced one where possible, so that
  // columns still line up; the sans list comes after.
  if (!found && family.toLower().contains(QLatin1String("mono"))) {
    for (const char* mono : {"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono"})
      if ((found = MatchSystemTypeface(QString::fromLatin1(mono), weight, face))) break;
  }
  if (!found) {
    for (const char* sans : {"DejaVu Sans", "Noto Sans", "Liberation Sans"})
      if ((found = MatchSystemTypeface(QString::fromLatin1(sans), weight, face))) break;
  }
  // The last resort is the application's default font.
  if (!found) face = TFace{QFontInfo(QFont()).family(), weight};
  if (face.QtFamily.isEmpty())
    throw EFontLoadError(QStringLiteral("[UI.Fonts] No typeface available for family \"%1\"").arg(family));
  // Substitutes are cached too and stay until the next registration. A request that threw above is
  // not cached and is tried afresh.
  s->Resolved.insert(key, face);
  return face;
}

}  // namespace

// QFont takes pixel sizes only as whole numbers, so a fractional size goes in as points at 96 dots
// per inch: 13.5 px becomes 10.125 pt. Zero and negative sizes become 1 px.
void SetFontPixelSize(QFont& font, double px) {
  if (px <= 0) px = 1;
  if (px == std::floor(px))
    font.setPixelSize(int(px));
  else
    font.setPointSizeF(px * 72.0 / 96.0);
}

void TUIFontManager::RegisterFromFile(const QString& family, const QString& filePath, int weight) {
  // Tested apart from loading so that a missing file and an unreadable font raise different
  // exceptions.
  if (!QFileInfo::exists(filePath))
    throw EFontFileNotFound(QStringLiteral("[UI.Fonts] Font file not found: %1").arg(filePath));
  QFile f(filePath);
  const QString qtFamily = f.open(QIODevice::ReadOnly) ? LoadFontData(f.readAll()) : QString();
  if (qtFamily.isEmpty())
    throw EFontLoadError(QStringLiteral("[UI.Fonts] Failed to load typeface from: %1").arg(filePath));
  // Reached only after a successful load, so a failure leaves the tables and the generation as
  // they were. The caller's family name is the key, even when the font calls itself something
  // else.
  AddFace(family, weight, qtFamily);
}

void TUIFontManager::RegisterFromResource(const QString& family, const QString& resourceName, int weight) {
  InitFontResources();
  QFile f(ResourcePath(resourceName));
  // An empty name would leave just the folder path, so it is refused explicitly.
  if (resourceName.isEmpty() || !f.exists())
    throw EFontResourceNotFound(QStringLiteral("[UI.Fonts] Font resource not found: %1").arg(resourceName));
  const QString qtFamily = f.open(QIODevice::ReadOnly) ? LoadFontData(f.readAll()) : QString();
  if (qtFamily.isEmpty())
    throw EFontLoadError(
        QStringLiteral("[UI.Fonts] Failed to load typeface from resource: %1").arg(resourceName));
  AddFace(family, weight, qtFamily);
}

void TUIFontManager::RegisterEmbeddedFonts() {
  for (const TEmbeddedFace& e : kEmbeddedFaces) {
    const QString family = QString::fromLatin1(e.Family);
    // Makes repeated calls cheap and keeps a face the program registered itself under the same
    // key.
    if (IsRegistered(family, e.Weight)) continue;
    // Caught per face, so one that fails does not keep the rest from loading.
    try {
      RegisterFromResource(family, QString::fromLatin1(e.Resource), e.Weight);
    } catch (const Exception&) {
      // A face the program lacks is left to the fall-backs.
    }
  }
}

bool TUIFontManager::IsRegistered(const QString& family, int weight) {
  return State()->Registered.contains(FontKey(family, weight));
}

QFont TUIFontManager::GetFont(const QString& family, float size, int weight) {
  const TFace face = Resolve(family, weight);
  QFont f(face.QtFamily);
  // Uses the weight of the resolved face, kept within the 1 to 1000 that QFont accepts.
  f.setWeight(QFont::Weight(std::clamp(face.Weight, 1, 1000)));
  SetFontPixelSize(f, size);
  // Without hinting, glyph shapes are not bent to the pixel grid, which suits fractional sizes.
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
  f.setKerning(true);
  return f;
}

QFont TUIFontManager::Italic(const QFont& font) {
  // Works on a copy, so the caller's font stays upright.
  QFont f(font);
  f.setStyle(QFont::StyleItalic);
  return f;
}

QString TUIFontManager::ResolvedFamily(const QString& family, int weight) {
  return Resolve(family, weight).QtFamily;
}

int TUIFontManager::Generation() { return State()->Generation; }

// Fonts already handed out are copies and stay usable. Any later call starts with empty tables and
// a generation of 0.
void TUIFontManager::Finalize() {
  delete State();
  State() = nullptr;
}
