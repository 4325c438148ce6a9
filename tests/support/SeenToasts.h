// The toasts shown while it lives, in order with their tones; all dismissed
// when it goes, so the next test starts with none on screen.
#pragma once

#include <QString>
#include <utility>
#include <vector>

#include "UI.Toast.h"

struct TSeenToasts {
  std::vector<std::pair<QString, TUIToastTone>> Seen;
  TSeenToasts() {
    TUIToastManager::AddShowListener(this, [this](const QString& m, TUIToastTone t) { Seen.push_back({m, t}); });
  }
  ~TSeenToasts() {
    TUIToastManager::RemoveShowListener(this);
    TUIToastManager::DismissAll();
  }
  TSeenToasts(const TSeenToasts&) = delete;
  TSeenToasts& operator=(const TSeenToasts&) = delete;
  bool Has(const QString& AText, TUIToastTone ATone) const {
    for (const auto& s : Seen)
      if (s.first == AText && s.second == ATone) return true;
    return false;
  }
  QString Last() const { return Seen.empty() ? QString() : Seen.back().first; }
};
