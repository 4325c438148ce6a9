#pragma once
// The reveal's overlay on Qt: the form's look grabbed into an image, shown by
// a click-through child widget above everything else on the form.

// Registers the host factory and the theme engine's reveal factory.
void InstallQtThemeReveal();
