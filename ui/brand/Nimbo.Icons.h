#pragma once
// The product's outline icons (24 x 24, strokes only), handed to the framework's
// controls as SVG text painted in the control's current text colour.
#include <QString>

enum TNimboIcon {
  niHome, niUsers, niCube, niCart, niTruck, niBanknotes, niDocument, niArchive, niSettings, niTag,
  niScale, niBag, niWrench, niSearch, niPlus, niPencil, niTrash, niPrinter, niLogout, niCalendar,
  niReceipt, niDesktop, niCheck, niClose, niStore, niUser, niClipboard, niChart, niDownload, niRefresh,
  niWarning, niClock, niCredit, niSwap, niBolt, niFilter, niEye, niBarcode, niSun, niMoon
};
constexpr int kNimboIconCount = niMoon + 1;

// The path data of one icon; empty outside the set.
QString NimboIconPath(TNimboIcon AIcon);
// A complete svg element; built anew on each call, so callers that repaint
// often keep the text.
QString NimboIconSvg(TNimboIcon AIcon);
