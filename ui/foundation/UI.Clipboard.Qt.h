#pragma once
// Fills the clipboard slots with QClipboard; called at program start.
void InstallQtClipboard();
