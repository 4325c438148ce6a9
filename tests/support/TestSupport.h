#pragma once

#include <QString>

// Installs the platform bindings (ticker, theme platform, SVG painter, fiscal
// back ends ...) that the programs install at start-up.
void InstallTestBindings();

// A folder under the build tree where tests leave what they render, so a person can look.
QString TestOutputDir(const QString& sub = QString());
