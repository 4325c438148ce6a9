#pragma once
// Page transitions on Qt: the host widget grabbed before and after the
// switch, composed frame by frame by a click-through child widget on top.

// Registers the host factory of the page transitions.
void InstallQtPageTransition();
