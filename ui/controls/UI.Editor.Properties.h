/*
 * Holds the settings that editing controls share, with callbacks through which a control learns of
 * changes. The alignment is a nested object that reports to its owner.
 */
#pragma once

#include <QString>
#include <functional>

class QObject;
class TUIDataLink;

enum TUIEditAlign { eaLeft, eaCenter, eaRight };
enum TUIEditVAlign { evTop, evCenter, evBottom };

// The setters notify only on a real change, Assign on every call.
class TUIEditAlignment {
 public:
  TUIEditAlign Horz() const { return FHorz; }
  TUIEditVAlign Vert() const { return FVert; }
  void SetHorz(TUIEditAlign V);
  void SetVert(TUIEditVAlign V);
  void Assign(const TUIEditAlignment& Source);
  std::function<void()> OnChange;

 private:
  TUIEditAlign FHorz = eaLeft;
  TUIEditVAlign FVert = evCenter;
};

// Editor settings shared by the editing controls.
class TUIEditProperties {
 public:
  TUIEditProperties();
  // The constructor gives the alignment a callback that captures this; a copy would carry one that
  // points to the source object.
  TUIEditProperties(const TUIEditProperties&) = delete;
  TUIEditProperties& operator=(const TUIEditProperties&) = delete;

  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool V);
  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int V);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool V);
  bool ImmediatePost() const { return FImmediatePost; }
  // Does not call OnChange, and neither does SetClearKey.
  void SetImmediatePost(bool V) { FImmediatePost = V; }
  const QString& ClearKey() const { return FClearKey; }
  void SetClearKey(const QString& V) { FClearKey = V; }
  // Callers change the alignment in place. Replacing its OnChange would cut the link to the
  // OnChange of these properties.
  TUIEditAlignment& Alignment() { return FAlignment; }
  void Assign(const TUIEditProperties& Source);

  std::function<void(QObject* Sender)> OnEditValueChanged;
  std::function<void()> OnChange;

 private:
  void Changed() {
    if (OnChange) OnChange();
  }
  bool FReadOnly = false;
  int FMaxLength = 0;
  bool FWordWrap = false;
  bool FImmediatePost = false;
  QString FClearKey;
  TUIEditAlignment FAlignment;
};

// Reports an edited value and, with ImmediatePost, writes and posts the record.
void NotifyEditValueChanged(TUIEditProperties* AProperties, QObject* ASender, TUIDataLink* ALink);
