#pragma once

#include <QImage>
#include <QList>
#include <QObject>

// A list of images that controls draw by index; controls hold it weakly and
// forget it when it is destroyed.
class ImageList : public QObject {
  Q_OBJECT
 public:
  explicit ImageList(QObject* Parent = nullptr) : QObject(Parent) {}
  void Add(const QImage& Image) { FImages.append(Image); }
  int Count() const { return int(FImages.size()); }
  // An empty image for an index out of range.
  QImage Image(int Index) const { return Index >= 0 && Index < FImages.size() ? FImages.at(Index) : QImage(); }

 private:
  QList<QImage> FImages;
};
