#pragma once
// The station's look ("aparencia"): theme gallery, primary colour, corners,
// field density and text size, applied at once and saved in erp.ini.
#include <vector>

#include "Erp.Theme.h"
#include "Nimbo.Ui.h"

class TUIPanel;
class TUISelect;
class TUIToggle;

struct TThemeEntry {
  QString Caption;
  QString Theme;
  bool Dark = false;
  TUIThemePalette Palette;
};

struct TColorSwatch {
  QString Name;
  TAlphaColor Color;
};

class TAparenciaPage : public TErpPage {
 public:
  explicit TAparenciaPage(QWidget* AOwner);
  ~TAparenciaPage() override;

  void ApplyTheme() override;
  void PrepareShot() override;
  void RefreshChoices();

  static const std::vector<TColorSwatch>& Swatches();
  const std::vector<TThemeEntry>& Entries() const { return FEntries; }
  // The entry of the current look's theme; 0 when none matches.
  int CurrentEntry() const;
  // The swatch position of the current look: 0 for the theme's colour, 1..10
  // for a swatch, -1 for a custom colour outside the swatches.
  int CurrentSwatch() const;
  int ThemeCols() const { return FThemeCols; }

  // Choices, as clicks make them (apply, save, refresh).
  void ChooseTheme(int AEntry);
  void ChooseSwatch(int APosition);
  void ChooseRadius(TNimboRadius AValue);
  void ChooseDensity(TNimboDensity AValue);
  void ChooseTextSize(TNimboTextSize AValue);
  void Reset();

  QWidget* Body() const { return FBody; }
  QWidget* Themes() const { return FThemes; }
  QWidget* SwatchBox() const { return FSwatches; }
  TUILabel* ColorName() const { return FColorName; }
  TUILabel* ColorHead() const { return FColorHead; }
  TUIButton* RadiusButton(int I) const { return FRadius[I]; }
  TUIButton* DensityButton(int I) const { return FDensity[I]; }
  TUIButton* TextButton(int I) const { return FText[I]; }
  TUIButton* ResetButton() const { return FReset; }
  TUIPanel* Scroll() const { return FScroll; }

  void Layout();
  // Gallery and swatch painting, also used by the paint boxes.
  void PaintThemes(QPainter& p);
  void PaintSwatches(QPainter& p);
  int ThemeAt(const QPointF& APos) const;
  int SwatchAt(const QPointF& APos) const;

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  void ApplyAndSave(const TNimboLook& ALook);

  std::vector<TThemeEntry> FEntries;
  TUIPanel* FScroll = nullptr;
  QWidget* FBody = nullptr;
  TUILabel* FTitle = nullptr;
  TUILabel* FSubtitle = nullptr;
  TUILabel* FThemeHead = nullptr;
  TUILabel* FColorHead = nullptr;
  TUILabel* FColorName = nullptr;
  TUILabel* FShapeHead = nullptr;
  TUILabel* FRadiusLabel = nullptr;
  TUILabel* FDensityLabel = nullptr;
  TUILabel* FTextLabel = nullptr;
  TUILabel* FPreviewHead = nullptr;
  QWidget* FThemes = nullptr;
  QWidget* FSwatches = nullptr;
  TUIButton* FRadius[3] = {};
  TUIButton* FDensity[2] = {};
  TUIButton* FText[3] = {};
  TUIInput* FPreviewInput = nullptr;
  TUISelect* FPreviewSelect = nullptr;
  TUIToggle* FPreviewToggle = nullptr;
  TUIButton* FPreviewPrimary = nullptr;
  TUIButton* FPreviewOutline = nullptr;
  TUIButton* FReset = nullptr;
  int FThemeCols = 1;
  float FThemeScale = 1;
  float FSwatchScale = 1;
};
