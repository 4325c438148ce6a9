#pragma once
// An empty-state message inside any rectangle of a painter, without a control
// of its own: default texts per kind of emptiness, themed illustrations, the
// options a host control publishes, the layout of art, texts and buttons, and
// their painting. The data grid uses these directly; the empty-state control
// wraps them. Main thread only.
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>

#include "UI.Tokens.h"

class QPainter;

enum class TUIEmptyIllustration {
  eiNone,
  eiNoData,
  eiNoResults,
  eiNetworkError,
  eiNoPermission,
  eiAllDone,
  eiFirstUse,
  eiCustom
};
enum class TUIEmptyButton { ebNone, ebPrimary, ebSecondary };

// What an empty state shows; a button exists only when its caption is not empty.
struct TUIEmptyContent {
  TUIEmptyIllustration Illustration = TUIEmptyIllustration::eiNone;
  QString CustomSvg;  // used with eiCustom
  QString Title, Description, PrimaryAction, SecondaryAction;
  bool Compact = false;
};

// Where each piece goes, logical pixels; a missing button has an empty rect.
struct TUIEmptyLayout {
  QRectF Bounds;
  bool ShowArt = false, ShowDescription = false;
  QRectF Art, Title, Description;
  QStringList DescLines;  // wrapped and cut
  QRectF Primary, Secondary;

  TUIEmptyButton ButtonAt(const QPointF& APoint) const;
  QRectF ButtonRect(TUIEmptyButton AButton) const;
};

// The illustration's default texts, translated.
QString EmptyDefaultTitle(TUIEmptyIllustration AIllustration);
QString EmptyDefaultDescription(TUIEmptyIllustration AIllustration);
// A content of the illustration with the texts, an empty one falling back to
// the illustration's default; no custom SVG and no secondary action.
TUIEmptyContent MakeEmptyContent(TUIEmptyIllustration AIllustration, const QString& ATitle, const QString& ADescription,
                                 const QString& APrimaryAction, bool ACompact);

// The empty-state settings a host control keeps.
class TUIEmptyStateOptions {
 public:
  using TChangeEvent = std::function<void(TUIEmptyStateOptions* ASender)>;

  TUIEmptyStateOptions(TUIEmptyIllustration ADefaultIllustration, const QString& ADefaultTitle,
                       const QString& ADefaultDescription);
  TUIEmptyStateOptions(const TUIEmptyStateOptions&) = delete;
  TUIEmptyStateOptions& operator=(const TUIEmptyStateOptions&) = delete;

  // Copies the settings, not the host's defaults nor the event, and reports a change.
  void Assign(const TUIEmptyStateOptions& ASource);
  TUIEmptyContent ContentFor(bool AFiltered, bool ACompact) const;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue);
  TUIEmptyIllustration Illustration() const { return FIllustration; }
  void SetIllustration(TUIEmptyIllustration AValue);
  const QString& Title() const { return FTitle; }
  void SetTitle(const QString& AValue);
  const QString& Description() const { return FDescription; }
  void SetDescription(const QString& AValue);
  TUIEmptyIllustration FilteredIllustration() const { return FFilteredIllustration; }
  void SetFilteredIllustration(TUIEmptyIllustration AValue);
  const QString& FilteredTitle() const { return FFilteredTitle; }
  void SetFilteredTitle(const QString& AValue);
  const QString& FilteredDescription() const { return FFilteredDescription; }
  void SetFilteredDescription(const QString& AValue);
  const QString& ClearFilterCaption() const { return FClearFilterCaption; }
  void SetClearFilterCaption(const QString& AValue);
  const QString& CustomSvg() const { return FCustomSvg; }
  void SetCustomSvg(const QString& AValue);

  TUIEmptyIllustration DefaultIllustration() const { return FDefaultIllustration; }

  TChangeEvent OnChange;

 private:
  void Changed();
  bool FEnabled = true;
  TUIEmptyIllustration FIllustration;
  TUIEmptyIllustration FDefaultIllustration;
  QString FDefaultTitle, FDefaultDescription;
  QString FTitle, FDescription;
  TUIEmptyIllustration FFilteredIllustration = TUIEmptyIllustration::eiNoResults;
  QString FFilteredTitle, FFilteredDescription;
  QString FClearFilterCaption;
  QString FCustomSvg;
};

// "#RRGGBB", alpha dropped.
QString EmptyColorHex(TAlphaColor AColor);
// The illustration's SVG with the colours of the tokens; the custom SVG with
// its colour placeholders replaced for eiCustom; empty for eiNone.
QString BuildIllustrationSvg(TUIEmptyIllustration AIllustration, const TUIColorTokens& AColors,
                             const QString& ACustomSvg);
// Whether a custom SVG names one of the theme colour placeholders.
bool SvgHasColorPlaceholder(const QString& ASvg);

// Lays the content out in the bounds with the current theme's typography.
TUIEmptyLayout BuildEmptyLayout(const QRectF& ABounds, const TUIEmptyContent& AContent);
TUIEmptyLayout BuildEmptyLayout(const QRectF& ABounds, const TUIEmptyContent& AContent, const TUITokens& ATokens);

// Paints a laid-out content with the current theme; nothing leaves the
// layout's bounds. The focus ring shows around the focused button at the
// progress given.
void PaintEmptyState(QPainter& p, const TUIEmptyLayout& ALayout, const TUIEmptyContent& AContent, float AOpacity,
                     TUIEmptyButton AHot, TUIEmptyButton AFocused, float AFocusProgress);
