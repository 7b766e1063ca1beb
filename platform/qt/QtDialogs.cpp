/*
 * Runs each message box inside the UI thread's Invoke, which runs it on the GUI thread and blocks
 * the caller until the box closes or the call is cancelled.
 */
#include "platform/qt/QtDialogs.h"

#include <QMessageBox>
#include <QString>

namespace tessaview::platform::qt {

bool QtDialogs::AskYesNo(const std::string& title, const std::string& text) {
  // Stays false when Invoke returns without running the call, so a question asked after the GUI
  // loop ended reads as No.
  bool yes = false;
  ui_.Invoke([&] {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    yes = box.exec() == QMessageBox::Yes;
  });
  return yes;
}

void QtDialogs::Notice(const std::string& title, const std::string& text) {
  ui_.Invoke([&] {
    QMessageBox box(QMessageBox::Information, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
  });
}

}  // namespace tessaview::platform::qt
