#pragma once
// The frame shared by the settings dialogs: OK at the bottom left, Cancel at
// the bottom right.  OK accepts; Cancel runs CancelHandler() and rejects; the
// title-bar close box and Esc reject without it.  GUI thread.
//
// The values of the dialog's named controls (check and radio boxes, lists,
// sliders, number and text fields, key fields) are its settings: Commit()
// takes them as the ones in force, Revert() brings those back (after a
// Cancel), and Save()/Load() keep them in the user's configuration.
#include <QDialog>
#include <QMap>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include "app/Widgets.h"

namespace tessaview::app {

class TSettingsDialog : public QDialog {
 public:
  using TValues = QMap<QString, QVariant>;

  // A dialog of the given client size; `resizable` keeps a resizable frame.
  TSettingsDialog(QWidget* parent, const QString& caption, int width, int height, bool resizable, bool minimizeBox);

  TGradientButton* btn1;  // OK
  TGradientButton* btn2;  // Cancel

  // btn2Click: what Cancel does before the dialog closes.
  virtual void CancelHandler() {}

  // The values of the named controls, by control name.
  TValues Values() const;
  // Sets the named controls found in `values` (a list entry by its text; one
  // not in the list, a value of the wrong kind and a number outside the
  // control's range leave the control as it is); Refresh() runs after the
  // boxes are set.
  void SetValues(const TValues& values);
  void Commit() { inForce_ = Values(); }
  void Revert() { SetValues(inForce_); }

  // The values in force into the group named after the dialog; controls
  // whose names are in NotKept() are left out.
  void Save(QSettings& settings) const;
  // The stored values (checked by SetValues), then Commit().  Returns the
  // names of the list controls whose stored entry is no longer offered;
  // `refused` gets "Group/name" of each other control whose stored value
  // was not taken (out of range or unreadable: it keeps its default).
  QStringList Load(QSettings& settings, QStringList* refused = nullptr);
  // Controls not kept between runs.
  QStringList NotKept;

 protected:
  // The enabled states and ranges that follow the boxes, after values were
  // set from outside; leaves the values alone.
  virtual void Refresh() {}
  void resizeEvent(QResizeEvent* e) override;

 private:
  QStringList SetValuesOnce(const TValues& values, QStringList* refused = nullptr);
  TValues inForce_;
};

}  // namespace tessaview::app
