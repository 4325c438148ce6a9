// Colour probes of rendered images for painting tests.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QWidget>
#include <QRectF>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <cstdint>

#include "TestSupport.h"

namespace ImageProbe {

using TAlphaColor = std::uint32_t;

// The largest difference of one channel.
inline int Distance(QRgb A, QRgb B) {
  return std::max({std::abs(qRed(A) - qRed(B)), std::abs(qGreen(A) - qGreen(B)), std::abs(qBlue(A) - qBlue(B))});
}

// AColor at AAlpha over an opaque background.
inline QRgb Over(TAlphaColor ABack, TAlphaColor AColor, double AAlpha) {
  auto mix = [&](int s) {
    const int b = (ABack >> s) & 0xFF, c = (AColor >> s) & 0xFF;
    return int(std::lround(b + (c - b) * AAlpha));
  };
  return qRgb(mix(16), mix(8), mix(0));
}

// Whether some pixel of the rectangle lies within ATolerance of the colour.
inline bool HasColour(const QImage& AImage, const QRectF& R, QRgb AColour, int ATolerance = 40) {
  const QRect r = R.toAlignedRect().intersected(AImage.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (Distance(AImage.pixel(x, y), AColour) <= ATolerance) return true;
  return false;
}

// Every pixel of the rectangle is the colour.
inline bool AllColour(const QImage& AImage, const QRectF& R, QRgb AColour, int ATolerance = 2) {
  const QRect r = R.toAlignedRect().intersected(AImage.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (Distance(AImage.pixel(x, y), AColour) > ATolerance) return false;
  return true;
}

// Shows the widget, renders it and leaves the image under build/test-output/<program>/AFolder
// for a person to look at.
inline QImage Shot(QWidget& W, const QString& AFolder, const QString& AName) {
  W.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&W));
  const QImage img = W.grab().toImage().convertToFormat(QImage::Format_RGB32);
  img.save(TestOutputDir(AFolder) + u'/' + AName + QStringLiteral(".png"));
  return img;
}

}  // namespace ImageProbe
