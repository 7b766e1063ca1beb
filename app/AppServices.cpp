/*
 * Implements the Qt side of the platform dialogs and application services. Each dialog call hands
 * a lambda to the UI thread through ui_.Invoke, which waits for it, so the lambdas capture locals
 * by reference and write the answer back. TAppApplication keeps the main window through a QPointer
 * and installs a Watcher event filter on it that calls the minimise handler.
 */
#include "app/AppServices.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

namespace tessaview::app {

bool TAppDialogs::AskYesNo(const std::string& title, const std::string& text) {
  bool yes = false;
  ui_.Invoke([&] {
    // The default button is No, so a bare Enter answers No.
    yes = QMessageBox::warning(owner_, QString::fromStdString(title), QString::fromStdString(text),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  });
  return yes;
}

void TAppDialogs::Notice(const std::string& title, const std::string& text) {
  ui_.Invoke([&] { QMessageBox::information(owner_, QString::fromStdString(title), QString::fromStdString(text)); });
}

bool TAppDialogs::EditOptions(const std::string& title, std::vector<platform::DialogOption>& options) {
  bool accepted = false;
  ui_.Invoke([&] {
    // The dialog lives on the lambda's stack; its child widgets are parented to it and are
    // destroyed with it when the lambda returns.
    QDialog d(owner_);
    d.setWindowTitle(QString::fromStdString(title));
    auto* form = new QFormLayout(&d);
    // One reader is pushed per option, in the same order as the options, so readers[i] reads the
    // field of options[i].
    std::vector<std::function<std::string()>> readers;
    for (const platform::DialogOption& o : options) {
      QWidget* field;
      if (o.choices.empty()) {
        auto* e = new QLineEdit(QString::fromStdString(o.value), &d);
        readers.push_back([e] { return e->text().toStdString(); });
        field = e;
      } else {
        auto* c = new QComboBox(&d);
        for (const std::string& choice : o.choices) c->addItem(QString::fromStdString(choice));
        int at = c->findText(QString::fromStdString(o.value));
        // A current value the choice list lacks is added as an extra entry so it stays shown; an
        // empty one leaves the index at -1, and the list shows no selection.
        if (at < 0 && !o.value.empty()) {
          c->addItem(QString::fromStdString(o.value));
          at = c->count() - 1;
        }
        c->setCurrentIndex(at);
        readers.push_back([c] { return c->currentText().toStdString(); });
        field = c;
      }
      field->setToolTip(QString::fromStdString(o.name));
      auto* label = new QLabel(QString::fromStdString(o.description.empty() ? o.name : o.description) + ":", &d);
      label->setWordWrap(true);
      label->setMaximumWidth(260);
      form->addRow(label, field);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    form->addRow(buttons);
    // On Cancel or close the options keep their old values and the result stays false.
    if (d.exec() != QDialog::Accepted) return;
    for (size_t i = 0; i < options.size(); ++i) options[i].value = readers[i]();
    accepted = true;
  });
  return accepted;
}

// Reports the window's minimising to the application's handler.
class TAppApplication::Watcher final : public QObject {
 public:
  // The Watcher is a child of the window, so it is deleted with the window if that goes first;
  // handler_ refers to TAppApplication's onMinimize_, so a handler set later is still seen.
  Watcher(QWidget* window, std::function<void()>& handler) : QObject(window), handler_(handler) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    // Returning false lets the window handle the event as usual.
    if (e->type() == QEvent::WindowStateChange && static_cast<QWidget*>(o)->isMinimized() && handler_) handler_();
    return false;
  }

 private:
  std::function<void()>& handler_;
};

TAppApplication::~TAppApplication() {
  // Only while the window still exists; a window already gone has deleted its child watcher
  // itself.
  if (window_ && watcher_) {
    window_->removeEventFilter(watcher_);
    delete watcher_;
  }
}

void TAppApplication::SetWindow(QWidget* window) {
  window_ = window;
  watcher_ = new Watcher(window, onMinimize_);
  window->installEventFilter(watcher_);
}

void TAppApplication::Minimize() {
  if (window_) window_->showMinimized();
}

void TAppApplication::Restore() {
  if (!window_) return;
  window_->showNormal();
  window_->raise();
  window_->activateWindow();
}

}  // namespace tessaview::app
