#pragma once

// Registers the platform services of the suite's interface (fonts, painter,
// clipboard, ticker, theme, accessibility, fiscal issuers, toasts, reveal and
// page transitions); called once from a program's or a test's start-up.
void InstallErpBindings();
