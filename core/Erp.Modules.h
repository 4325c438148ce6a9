#pragma once

#include <QString>
#include <QStringList>
#include <span>

// The company's optional retail modules: catalogue, niche presets, which page
// needs which module, and the expansion of a stored module list.

struct TErpModuleInfo {
  QString Key;
  QString Caption;
  QString Description;
  QString Requires;  // comma-separated keys this module needs
};

struct TErpNichoPreset {
  QString Nicho;  // value of empresa.nicho
  QString Caption;
  QString Modulos;  // comma-separated module keys
};

struct TErpPageModule {
  QString Page;
  QString Module;
};

// In the order screens list them.
std::span<const TErpModuleInfo> ModuleCatalog();
std::span<const TErpNichoPreset> NichoPresets();
std::span<const TErpPageModule> PageModules();

// Position of the key in the catalogue, ignoring case; -1 when absent.
int ModuleIndex(const QString& key);
// Trimmed, without empties and case-insensitive duplicates (first spelling
// kept), each catalogued module followed by what it requires. Unknown keys stay.
QStringList ExpandModules(const QStringList& keys);
// The module that gates the page (ignoring case); empty when none does.
QString ModuleOfPage(const QString& pageId);
