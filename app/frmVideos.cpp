/*
 * Builds the Video Settings dialog: priority, colour depth and quality, the codec list with its
 * About and Configure buttons, and the frame timing controls. Each slider shows its value in a
 * label at its right end, and in a tool tip above the thumb while it is dragged. The synchronize
 * box locks the delay and playback rate sliders. Compressor features, About, Configure and refusal
 * reasons come through callbacks set by the owner, and each is skipped while empty. ShowCarried
 * hides the codecs the Refusal callback refuses and clears the choice when the chosen one is
 * refused.
 */
#include "app/frmVideos.h"

#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QStandardItemModel>
#include <QToolTip>
#include <utility>

namespace tessaview::app {

namespace {
QSlider* TrackBar(QWidget* parent, int min, int max, int pos) {
  auto* t = new QSlider(Qt::Horizontal, parent);
  t->setRange(min, max);
  t->setValue(pos);
  // The position in a tool tip above the thumb.
  QObject::connect(t, &QSlider::valueChanged, t, [t](int v) {
    // Only while the user drags, so values set from code show no tip.
    if (!t->isSliderDown()) return;
    QPoint above =
        t->mapToGlobal(QPoint(t->width() * (v - t->minimum()) / std::max(1, t->maximum() - t->minimum()), -28));
    QToolTip::showText(above, QString::number(v), t);
  });
  return t;
}

QLabel* Label(QWidget* parent, const QString& text, int x, int y, int w) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(x, y, w, 16);
  return l;
}

// The slider's value, kept up to date, in a box at the slider's right end.
QLabel* ValueOf(QSlider* t, int width) {
  auto* l = new QLabel(QString::number(t->value()), t->parentWidget());
  const QRect r = t->geometry();
  // This reads the slider's geometry, so it must run after setGeometry. E.g. trckbr3 at x 8, width
  // 220, with a 24 px box: the slider shrinks to 192 and the label takes x 204 to 227.
  t->setGeometry(r.x(), r.y(), r.width() - width - 4, r.height());
  l->setGeometry(r.right() + 1 - width, r.y(), width, r.height());
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QObject::connect(t, &QSlider::valueChanged, l, [l](int v) { l->setText(QString::number(v)); });
  return l;
}
}  // namespace

TForm3::TForm3(QWidget* parent) : TSettingsDialog(parent, "Video Settings", 236, 317, false, true) {
  Label(this, "Vieo Priority:", 8, 4, 110);
  cbb1 = new QComboBox(this);
  cbb1->setGeometry(8, 20, 106, 24);
  cbb1->addItems({"Idle", "Lowest", "Low", "Normal", "High", "Highest", "Time Critical"});
  cbb1->setCurrentIndex(3);

  Label(this, "Color Depth:", 122, 4, 106);
  cbb2 = new QComboBox(this);
  cbb2->setGeometry(122, 20, 106, 24);
  cbb2->addItems({"8 bit", "16 bit", "24 bit", "32 bit"});
  cbb2->setCurrentIndex(3);

  auto* q = Label(this, "Video Output Qulity:", 8, 48, 220);
  q->setAlignment(Qt::AlignCenter);
  trckbr3 = TrackBar(this, 0, 10, 10);
  trckbr3->setGeometry(8, 64, 220, 20);
  trckbr3->setTickPosition(QSlider::TicksBelow);
  trckbr3Value = ValueOf(trckbr3, 24);

  Label(this, "Video Codecs:", 8, 88, 120);
  cbb3 = new QComboBox(this);
  cbb3->setGeometry(8, 104, 164, 24);
  cbb3->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cbb3->setMinimumContentsLength(10);
  btnAbout = new QPushButton("?", this);
  btnAbout->setToolTip("About the compressor");
  btnAbout->setGeometry(176, 104, 24, 24);
  btnConfigure = new QPushButton("...", this);
  btnConfigure->setToolTip("Configure the compressor");
  btnConfigure->setGeometry(204, 104, 24, 24);
  connect(cbb3, &QComboBox::currentIndexChanged, this, [this](int i) {
    // Only a real choice clears the tip; the -1 that ShowCarried sets keeps the refusal reason
    // shown.
    if (i >= 0) cbb3->setToolTip({});  // the note was about an unchosen compressor
    UpdateCompressorButtons();
  });
  connect(btnAbout, &QPushButton::clicked, this, [this] {
    if (CompressorAbout && cbb3->currentIndex() >= 0) CompressorAbout(cbb3->currentIndex());
  });
  connect(btnConfigure, &QPushButton::clicked, this, [this] {
    if (CompressorConfigure && cbb3->currentIndex() >= 0) CompressorConfigure(cbb3->currentIndex());
  });
  // No codec is chosen yet, so both buttons start disabled.
  UpdateCompressorButtons();

  auto* frame = new QGroupBox("Video Frame Settings", this);
  frame->setGeometry(8, 132, 220, 142);
  chk1 = new QCheckBox("Synchronize Record Time = Play Time", frame);
  chk1->setGeometry(4, 18, 214, 20);
  QFont narrow = chk1->font();
  narrow.setPixelSize(10);
  chk1->setFont(narrow);
  chk1->setChecked(true);
  connect(chk1, &QCheckBox::clicked, this, [this] { chk1Click(); });
  Label(frame, "Delay On Every Frame (milliseconds):", 6, 40, 210);
  trckbr1 = TrackBar(frame, 1, 1000, 1);
  trckbr1->setGeometry(6, 56, 208, 18);
  trckbr1Value = ValueOf(trckbr1, 30);
  Label(frame, "Set Key Frame Every ", 6, 80, 112);
  edt1 = new QSpinBox(frame);
  edt1->setGeometry(118, 76, 56, 24);
  edt1->setRange(10, 1000);
  edt1->setValue(300);
  edt1->setGroupSeparatorShown(true);
  Label(frame, "Frames", 178, 80, 40);
  Label(frame, "Playback Frame Rate (fps):", 6, 102, 210);
  trckbr2 = TrackBar(frame, 1, 1000, 1);
  trckbr2->setGeometry(6, 118, 208, 18);
  trckbr2Value = ValueOf(trckbr2, 30);
  // Synchronize starts checked, so the delay and rate sliders start disabled and the rate is
  // capped at 60.
  chk1Click();
  setObjectName("Video");
  for (auto [w, name] : {std::pair<QWidget*, const char*>{cbb1, "cbb1"},
                         {cbb2, "cbb2"},
                         {trckbr3, "trckbr3"},
                         {cbb3, "cbb3"},
                         {chk1, "chk1"},
                         {trckbr1, "trckbr1"},
                         {edt1, "edt1"},
                         {trckbr2, "trckbr2"}})
    w->setObjectName(name);
}

void TForm3::chk1Click() {
  // Checking resets both delay and rate to 1. Unchecking sets the rate to 1000 and the delay to 1.
  if (chk1->isChecked()) {
    trckbr1->setEnabled(false);
    trckbr2->setEnabled(false);
    trckbr2->setMaximum(60);
    trckbr1->setValue(1);
    trckbr2->setValue(1);
  } else {
    trckbr1->setEnabled(true);
    trckbr2->setEnabled(true);
    trckbr2->setMaximum(1000);
    trckbr2->setValue(1000);
    trckbr1->setMaximum(1000);
    trckbr1->setValue(1);
  }
}

// Unlike chk1Click, this restores the enabled state and range without resetting the values. A rate
// above 60 is still clamped to 60 when sync is on.
void TForm3::Refresh() {
  const bool sync = chk1->isChecked();
  trckbr1->setEnabled(!sync);
  trckbr2->setEnabled(!sync);
  trckbr2->setMaximum(sync ? 60 : 1000);
  UpdateCompressorButtons();
}

// True only for an existing, enabled item in a standard item model; an index out of range yields
// null and so false.
bool TForm3::Offered(int i) const {
  const auto* model = qobject_cast<const QStandardItemModel*>(cbb3->model());
  const QStandardItem* item = model ? model->item(i) : nullptr;
  return item && item->isEnabled();
}

void TForm3::ShowCarried() {
  auto* model = qobject_cast<QStandardItemModel*>(cbb3->model());
  auto* view = qobject_cast<QListView*>(cbb3->view());
  if (!model || !view) return;
  for (int i = 0; i < cbb3->count(); ++i) {
    // With no Refusal callback every codec is offered; a non-empty reason disables the row and
    // hides it from the popup.
    const bool carried = !Refusal || Refusal(i).empty();
    if (QStandardItem* item = model->item(i)) item->setEnabled(carried);
    view->setRowHidden(i, !carried);
  }
  const int chosen = cbb3->currentIndex();
  const std::string why = chosen >= 0 && Refusal ? Refusal(chosen) : std::string();
  cbb3->setToolTip(QString::fromStdString(why));
  if (why.empty()) {
    cbb3->setPlaceholderText({});
    return;
  }
  // The tip is set before the choice is cleared, so the -1 change keeps the reason, and the
  // placeholder stands in the empty combo.
  cbb3->setPlaceholderText("Not for this file type");
  cbb3->setCurrentIndex(-1);
}

void TForm3::UpdateCompressorButtons() {
  bool about = false, config = false;
  int i = cbb3->currentIndex();
  // With no selection or no callback, both abilities stay false.
  if (i >= 0 && CompressorHasFeatures) CompressorHasFeatures(i, about, config);
  btnAbout->setEnabled(about);
  btnConfigure->setEnabled(config);
}

}  // namespace tessaview::app
