#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QSpinBox>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/AppServices.h"
#include "app/OutputNames.h"
#include "app/SettingsDialog.h"
#include "app/StartKey.h"
#include "app/StillSelector.h"
#include "app/frmMain.h"
#include "engine/codecs/scVfwCodec.h"
#include "engine/mux/OutputType.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/FakeDialogs.h"
#include "platform/fake/FakeHotKeys.h"
#include "platform/fake/FakeMixer.h"
#include "platform/fake/FakeScreen.h"
#include "platform/qt/QtUiThread.h"
#include "riff/Riff.h"

namespace tessaview::app {
namespace {

namespace fs = std::filesystem;
using engine::TScreenCamera;

std::string TempDir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("tv-app-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string() + "/";
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(MakeUniqueFileName, FillsTheFirstGapAndSkipsFoldersAndThePlainName) {
  struct Case {
    std::vector<std::string> files, folders;
    bool skipPlain;
    std::string expected;
  } cases[] = {
      {{}, {}, true, "ScreenRecord1.avi"},
      {{"ScreenRecord1.avi", "ScreenRecord2.avi"}, {}, true, "ScreenRecord3.avi"},
      {{"ScreenRecord2.avi"}, {}, true, "ScreenRecord1.avi"},
      {{"ScreenRecord1.avi", "ScreenRecord3.avi"}, {}, true, "ScreenRecord2.avi"},
      {{"ScreenRecord1.avi"}, {"ScreenRecord2.avi"}, true, "ScreenRecord2.avi"},
      {{}, {}, false, "ScreenRecord.avi"},
      {{"ScreenRecord.avi"}, {}, false, "ScreenRecord1.avi"},
      {{}, {}, true, "ScreenRecord1.avi"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string dir = TempDir("names" + std::to_string(n++));
    for (const auto& f : c.files) Touch(dir + f);
    for (const auto& f : c.folders) fs::create_directory(dir + f);
    EXPECT_EQ(MakeUniqueFileName(dir + "ScreenRecord", ".avi", c.skipPlain), dir + c.expected) << "case " << n;
    fs::remove_all(dir);
  }
}

// A sound card whose recording destination selects "Line In" (volume 10)
// of "Microphone" (50) and "Line In"; the destination's own volume is 100.
platform::fake::FakeMixer::Device RecordingCard() {
  namespace Kind = platform::MixerControlKind;
  using Line = platform::fake::FakeMixer::Line;
  auto input = [](const std::string& name, uint32_t raw) {
    return Line{name, platform::MixerComponent::SrcMicrophone, {{Kind::Volume, 65535, {raw}, {}}}};
  };
  platform::fake::FakeMixer::Destination rec;
  rec.line = {"Recording Control",
              platform::MixerComponent::DstWaveIn,
              {{Kind::Volume, 65535, {65535}, {}}, {Kind::Mux, 1, {0, 1}, {"Microphone", "Line In"}}}};
  rec.sources = {input("Microphone", 32768), input("Line In", 6554)};
  return {"Card", {rec}};
}

// The main window on fakes; modal dialogs are "shown" by a script that sets
// their controls and picks the button that closes them.
class App : public ::testing::Test {
 protected:
  App() {
    services.hotKeys = &hotKeys;
    services.mixer = &mixer;
    mixer.devices = {RecordingCard()};
    form = std::make_unique<TForm1>(services);
    form->ShowModal = [this](QDialog& d) {
      shown.push_back(d.windowTitle().toStdString());
      if (script) script(d);
      return d.result();
    };
    form->ShowMessage = [this](const QString& text) { messages.push_back(text.toStdString()); };
    form->NextName = [this] { return dir + "ScreenRecord" + std::to_string(++names) + ".avi"; };
    form->SettingsFile = QString::fromStdString(dir + "tessaview.conf");
    form->AskYesNo = [this](const QString& text) {
      questions.push_back(text.toStdString());
      return answer;
    };
  }
  ~App() override {
    form.reset();
    fs::remove_all(dir);
  }
  TScreenCamera& Cam() { return form->scrncmr1(); }
  // The next dialog closes with OK (accept), Cancel (its Cancel button) or
  // the close box (reject) after `edit`.
  enum Close { Ok, Cancel, CloseBox };
  void Next(Close how, std::function<void()> edit = {}) {
    script = [this, how, edit](QDialog& d) {
      if (edit) edit();
      if (how == Ok) d.accept();
      if (how == Cancel) static_cast<TSettingsDialog&>(d).btn2->click();
      if (how == CloseBox) d.reject();
    };
  }

  std::string dir = TempDir("form");
  platform::fake::FakeClock clock{1000};
  platform::qt::QtUiThread ui;
  platform::fake::FakeDialogs dialogs;
  platform::fake::FakeScreen screen;
  platform::fake::FakeDesktop desktop;
  platform::fake::FakeHotKeys hotKeys;
  platform::fake::FakeMixer mixer;
  engine::TCameraServices services{clock, ui, dialogs, screen, desktop};
  std::unique_ptr<TForm1> form;
  std::function<void(QDialog&)> script;
  std::vector<std::string> shown, messages, questions;
  bool answer = false;
  int names = 0;
};

TEST_F(App, StartsWithTheIdleLookAndTheEngineDefaults) {
  EXPECT_EQ(form->windowTitle(), "Tessaview 1.0");
  bool aboutSaysIt = false;
  for (const QLabel* label : form->AboutBox->findChildren<QLabel*>())
    aboutSaysIt = aboutSaysIt || label->text().contains("Tessaview 1.0");
  EXPECT_TRUE(aboutSaysIt);
  EXPECT_EQ(form->size(), QSize(459, 170));
  EXPECT_EQ(form->btn1->text(), "Start");
  EXPECT_FALSE(form->btn2->isEnabled());
  EXPECT_TRUE(form->btn3->isEnabled());
  EXPECT_EQ(form->btn6->toolTip(), "Video Settings - set the video proprties");
  EXPECT_EQ(form->cystsbr1->text(), "");
  EXPECT_EQ(Cam().ScreenArea().ScreenRegion(), engine::FullScreen);
  EXPECT_EQ(Cam().RecordType(), engine::CompressOnFly);
  EXPECT_EQ(Cam().SelectedCompressor(), -1);
  form->IniOtherForms();
  EXPECT_GT(form->Form3->cbb3->count(), 0);
  EXPECT_EQ(form->Form3->cbb3->currentIndex(), -1);
  EXPECT_EQ(form->OutputFileName, dir + "ScreenRecord1.avi");
}

TEST_F(App, FirstStartAsksForACodecAndOpensVideoSettingsWithoutRecording) {
  form->IniOtherForms();
  Next(Cancel);
  form->btn1Click();
  EXPECT_EQ(messages, std::vector<std::string>{"You must select a video codec from the Video Settings"});
  EXPECT_EQ(shown, std::vector<std::string>{"Video Settings"});
  EXPECT_FALSE(Cam().IsRecording());
  EXPECT_FALSE(Cam().RecordThreadRunning());
  EXPECT_EQ(form->btn1->text(), "Start");
  EXPECT_FALSE(fs::exists(form->OutputFileName));
  // The hot key takes the same path.
  ASSERT_TRUE(hotKeys.Press(platform::ModAlt, platform::Key::Backspace));
  EXPECT_EQ(messages.size(), 2u);
}

TEST_F(App, RegionModesMapToTheEngineAndTheGeneralBoxes) {
  struct Case {
    int mode;
    int left, top, width, height;
    engine::TScreenRegion region;
    int expLeft, expTop, expWidth, expHeight;  // -1: not checked
    bool frameBoxes;
  } cases[] = {
      {4, 100, 50, 640, 480, engine::FixedStable, 100, 50, 640, 480, true},
      {1, 100, 50, 640, 480, engine::FixedMoving, 0, 0, 640, 480, true},
      {2, 0, 0, 320, 320, engine::SelObject, -1, -1, -1, -1, true},
      {3, 0, 0, 320, 320, engine::FreeHand, -1, -1, -1, -1, true},
      {0, 7, 7, 200, 200, engine::FullScreen, 0, 0, 1920, 1080, false},
  };
  for (const Case& c : cases) {
    Next(Ok, [&] {
      form->Form2->SetItemIndex(c.mode);
      if (c.mode == 4) {
        form->Form2->edt1->setValue(c.left);
        form->Form2->edt2->setValue(c.top);
      }
      form->Form2->edt3->setValue(c.width);
      form->Form2->edt4->setValue(c.height);
    });
    form->btn5Click();
    const auto& a = Cam().ScreenArea();
    EXPECT_EQ(a.ScreenRegion(), c.region) << "mode " << c.mode;
    if (c.expLeft >= 0) {
      EXPECT_EQ(a.ScreenLeft(), c.expLeft) << "mode " << c.mode;
      EXPECT_EQ(a.ScreenTop(), c.expTop) << "mode " << c.mode;
      EXPECT_EQ(a.ScreenWidth(), c.expWidth) << "mode " << c.mode;
      EXPECT_EQ(a.ScreenHeight(), c.expHeight) << "mode " << c.mode;
    }
    EXPECT_EQ(form->Form6->chk5->isEnabled(), c.frameBoxes) << "mode " << c.mode;
    EXPECT_EQ(form->Form6->chk2->isEnabled(), c.frameBoxes) << "mode " << c.mode;
    EXPECT_EQ(form->focusWidget(), form->btn6);
  }
}

TEST_F(App, RegionDialogFieldsFollowTheModeAndCancelResetsThem) {
  TForm2& f = *form->Form2;
  f.SetItemIndex(4);
  f.edt1->setValue(30);
  f.SetItemIndex(1);
  EXPECT_EQ(f.edt1->value(), 0);
  EXPECT_FALSE(f.edt1->isEnabled());
  EXPECT_FALSE(f.edt2->isEnabled());
  EXPECT_TRUE(f.edt3->isEnabled());
  f.SetItemIndex(4);
  for (QSpinBox* e : {f.edt1, f.edt2, f.edt3, f.edt4}) EXPECT_TRUE(e->isEnabled());
  f.edt3->setValue(999);
  const auto before = Cam().ScreenArea().ScreenRegion();
  Next(Cancel);
  form->btn5Click();
  EXPECT_EQ(f.ItemIndex(), 0);
  EXPECT_EQ(f.edt3->value(), 320);
  EXPECT_EQ(f.edt4->value(), 320);
  for (QSpinBox* e : {f.edt1, f.edt2, f.edt3, f.edt4}) EXPECT_FALSE(e->isEnabled());
  EXPECT_EQ(Cam().ScreenArea().ScreenRegion(), before);
  EXPECT_EQ(form->focusWidget(), form->btn6);
}

TEST_F(App, VideoSettingsMapToTheEngine) {
  using P = platform::TThreadPriority;
  struct Case {
    int priority, colour, quality, codec;
    bool sync;
    int delay, fps;
    P expPriority;
    engine::TPixelFormat expColors;
    int expQuality, expMspf, expFps;
  } cases[] = {
      {3, 3, 10, 0, true, 0, 0, P::tpNormal, engine::pf32bit, 10000, 20, 50},
      {0, 0, 1, 1, true, 0, 0, P::tpIdle, engine::pf8bit, 1000, 20, 50},
      {6, 1, 0, 0, false, 40, 25, P::tpTimeCritical, engine::pf16bit, 1000, 40, 25},  // 0 refused: keeps 1000
      {4, 2, 5, 0, false, 1, 1000, P::tpHigher, engine::pf24bit, 5000, 1, 1000},
  };
  for (const Case& c : cases) {
    Next(Ok, [&] {
      TForm3& f = *form->Form3;
      f.cbb1->setCurrentIndex(c.priority);
      f.cbb2->setCurrentIndex(c.colour);
      f.trckbr3->setValue(c.quality);
      f.cbb3->setCurrentIndex(c.codec);
      f.chk1->setChecked(c.sync);
      f.chk1Click();
      if (!c.sync) {
        f.trckbr1->setValue(c.delay);
        f.trckbr2->setValue(c.fps);
      }
      f.edt1->setValue(120);
    });
    form->btn6Click();
    EXPECT_EQ(Cam().VideoPriority(), c.expPriority);
    EXPECT_EQ(Cam().Colors(), c.expColors);
    EXPECT_EQ(Cam().CompressionQuality(), c.expQuality);
    EXPECT_EQ(Cam().SelectedCompressor(), c.codec);
    EXPECT_EQ(Cam().KeyFramesEvery(), 120);
    EXPECT_EQ(Cam().Record_MSPF(), c.expMspf);
    EXPECT_EQ(Cam().PlayBack_FPS(), c.expFps);
    EXPECT_EQ(form->focusWidget(), form->btn7);
    // A quality the camera refuses is said on the status line.
    QApplication::processEvents();
    EXPECT_EQ(form->cystsbr1->text().toStdString(),
              c.quality == 0 ? "CompressionQuality 0 is refused: it takes 1 to 10000; it stays 1000." : "");
    form->cystsbr1->clear();
  }
}

TEST_F(App, VideoSynchroniseBoxAndCancel) {
  TForm3& f = *form->Form3;
  f.chk1->setChecked(false);
  f.chk1Click();
  EXPECT_TRUE(f.trckbr1->isEnabled());
  EXPECT_EQ(f.trckbr2->maximum(), 1000);
  EXPECT_EQ(f.trckbr2->value(), 1000);
  EXPECT_EQ(f.trckbr1->value(), 1);
  f.chk1->setChecked(true);
  f.chk1Click();
  EXPECT_FALSE(f.trckbr2->isEnabled());
  EXPECT_EQ(f.trckbr2->maximum(), 60);
  EXPECT_EQ(f.trckbr2->value(), 1);

  f.cbb1->setCurrentIndex(0);
  f.cbb2->setCurrentIndex(0);
  f.trckbr3->setValue(2);
  f.edt1->setValue(50);
  f.chk1->setChecked(false);
  const int quality = Cam().CompressionQuality();
  Next(Cancel);
  form->btn6Click();
  EXPECT_EQ(f.cbb1->currentIndex(), 3);
  EXPECT_EQ(f.cbb2->currentIndex(), 3);
  EXPECT_EQ(f.trckbr3->value(), 10);
  EXPECT_EQ(f.edt1->value(), 300);
  EXPECT_TRUE(f.chk1->isChecked());
  EXPECT_EQ(Cam().CompressionQuality(), quality);
  // The key-frame field keeps to 10 ... 1000.
  f.edt1->setValue(5);
  EXPECT_EQ(f.edt1->value(), 10);
  f.edt1->setValue(5000);
  EXPECT_EQ(f.edt1->value(), 1000);
}

TEST_F(App, CodecListIsTheCamerasCatalogueAtEveryDepth) {
  // The catalogue holds only the compressors that take the current frame:
  // at an odd size those that need even sizes are left out, so its indexes
  // are not those of the installed compressors.
  int installed = 0;
  for (engine::vfw::ICINFO info; engine::vfw::ICInfo(engine::vfw::ICTYPE_VIDEO, installed, info);) ++installed;
  Cam().ScreenArea().SetScreenRegion(engine::FixedStable);
  Cam().ScreenArea().SetScreenWidth(301);
  Cam().ScreenArea().SetScreenHeight(201);
  for (engine::TPixelFormat depth : {engine::pf32bit, engine::pf8bit}) {
    Cam().SetColors(depth);
    form->IniOtherForms();
    QComboBox& list = *form->Form3->cbb3;
    ASSERT_GT(list.count(), 0);
    ASSERT_EQ(list.count(), Cam().VideoCompressorCount());
    EXPECT_LT(list.count(), installed);
    for (int i = 0; i < list.count(); ++i) {
      engine::vfw::ICINFO info;
      ASSERT_TRUE(Cam().VideoCompressorInfo(i, info));
      EXPECT_EQ(list.itemText(i).toStdString(), info.szDescription) << i;
    }
    const int last = list.count() - 1;
    engine::vfw::ICINFO chosen;
    Cam().VideoCompressorInfo(last, chosen);
    Next(Ok, [&] {
      form->Form3->cbb2->setCurrentIndex(depth == engine::pf8bit ? 0 : 3);
      list.setCurrentIndex(last);
    });
    form->btn6Click();
    EXPECT_EQ(Cam().SelectedCompressor(), last);
    EXPECT_EQ(Cam().SelectedCompressorName(), chosen.szName);
    // The about and configure buttons ask the camera about the same entry.
    bool about = false, config = false;
    Cam().CompressorHasFeatures(static_cast<uint8_t>(last), about, config);
    EXPECT_EQ(form->Form3->btnAbout->isEnabled(), about);
    EXPECT_EQ(form->Form3->btnConfigure->isEnabled(), config);
  }
}

TEST_F(App, AudioListsComeFromTheCameraAndOkAppliesTheChoice) {
  TForm4& f = *form->Form4;
  auto& rec = mixer.devices[0].destinations[0];
  std::vector<std::string> inputs;
  int formats = 0, format = -2, input = -2, volume = -2;
  auto look = [&] {
    formats = f.cbb1->count();
    format = f.cbb1->currentIndex();
    inputs.clear();
    for (int i = 0; i < f.cbb2->count(); ++i) inputs.push_back(f.cbb2->itemText(i).toStdString());
    input = f.cbb2->currentIndex();
    volume = f.trckbr1->value();
  };
  form->IniOtherForms();
  look();
  EXPECT_EQ(formats, 20);
  EXPECT_EQ(format, Cam().AudioFormatsIndex());
  EXPECT_EQ(inputs, (std::vector<std::string>{"Microphone", "Line In", "Recording Control"}));
  EXPECT_EQ(input, 1);
  EXPECT_EQ(volume, 10);

  // Cancel and the close box change nothing in the mixer or the format.
  for (Close how : {Cancel, CloseBox}) {
    Next(how, [&] {
      f.chk1->setChecked(true);
      f.chk1Click();
      f.cbb1->setCurrentIndex(7);
      f.cbb2->setCurrentIndex(0);
      f.trckbr1->setValue(90);
    });
    form->btn7Click();
    EXPECT_NE(Cam().AudioFormatsIndex(), 7);
    EXPECT_EQ(rec.line.controls[1].values, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(rec.sources[0].controls[0].values[0], 32768u);
  }

  // OK: the chosen format, input (the server's selection) and its volume.
  Next(Ok, [&] {
    look();
    f.chk1->setChecked(true);
    f.chk1Click();
    f.cbb1->setCurrentIndex(7);
    f.cbb2->setCurrentIndex(0);
    emit f.cbb2->activated(0);
    EXPECT_EQ(f.trckbr1->value(), 50);  // the chosen input's volume
    f.trckbr1->setValue(70);
  });
  form->btn7Click();
  EXPECT_EQ(input, 1);  // the lists were refreshed before showing
  EXPECT_TRUE(Cam().UseAudioRecord());
  EXPECT_EQ(Cam().AudioFormatsIndex(), 7);
  EXPECT_EQ(rec.line.controls[1].values, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(rec.sources[0].controls[0].values[0], 45875u);  // 70 % of 65535
  EXPECT_EQ(rec.sources[1].controls[0].values[0], 6554u);

  // Reopened, the dialog shows the engine's choices; an untouched volume
  // stays as the mixer has it.
  rec.sources[0].controls[0].values[0] = 13107;  // changed elsewhere: 20 %
  Next(Ok, [&] { look(); });
  form->btn7Click();
  EXPECT_EQ(format, 7);
  EXPECT_EQ(input, 0);
  EXPECT_EQ(volume, 20);
  EXPECT_EQ(rec.sources[0].controls[0].values[0], 13107u);
}

TEST_F(App, AudioOnlyOkWithTheBoxCheckedTurnsSoundOn) {
  struct Case {
    Close how;
    bool check;
    bool expUse, expBox;
  } cases[] = {
      {Ok, true, true, true},      {CloseBox, false, true, true},  // what is in force comes back
      {Cancel, false, true, true}, {Ok, false, false, false},     {Cancel, true, false, false},
  };
  for (const Case& c : cases) {
    Next(c.how, [&] {
      form->Form4->chk1->setChecked(c.check);
      form->Form4->chk1Click();
    });
    form->btn7Click();
    EXPECT_EQ(Cam().UseAudioRecord(), c.expUse);
    EXPECT_EQ(form->Form4->chk1->isChecked(), c.expBox);
    EXPECT_EQ(form->Form4->cbb1->isEnabled(), c.expBox);
    EXPECT_EQ(form->Form4->jvld1->Status(), c.expBox);
    EXPECT_EQ(form->focusWidget(), form->btn8);
  }
}

// The type beside the name: a name typed in sets it, a type chosen changes
// the name's ending, and the automatic names take its ending.
TEST_F(App, TheOutputTypeFollowsTheNameAndTheNameTheType) {
  TForm5& f = *form->Form5;
  EXPECT_EQ(f.cbb2->currentText(), "AVI");
  f.FormShow();
  EXPECT_TRUE(f.edt1->text().endsWith(".avi")) << f.edt1->text().toStdString();
  f.chk1->setChecked(false);
  f.chk1Click();
  const struct {
    const char* typed;
    const char* type;
  } typed[] = {{"clip.mp4", "MP4"}, {"clip.WEBM", "WebM"}, {"clip.mkv", "Matroska"}, {"clip", "AVI"}};
  for (const auto& t : typed) {
    f.edt1->setText(QString::fromStdString(dir + t.typed));
    f.edt1Edited();
    EXPECT_EQ(f.cbb2->currentText(), t.type) << t.typed;
  }
  const struct {
    const char* type;
    const char* name;
  } chosen[] = {{"MP4", "clip.mp4"}, {"WebM", "clip.webm"}, {"AVI", "clip.avi"}};
  for (const auto& c : chosen) {
    f.cbb2->setCurrentText(c.type);
    f.cbb2Change();
    EXPECT_EQ(f.OutputFile(), dir + c.name) << c.type;
  }
  // With automatic names, the chosen type's ending.
  f.cbb2->setCurrentText("MP4");
  f.chk1->setChecked(true);
  f.chk1Click();
  f.FormShow();
  EXPECT_TRUE(f.edt1->text().endsWith(".mp4")) << f.edt1->text().toStdString();
  EXPECT_EQ(f.Typed(dir + "ScreenRecord3.avi"), dir + "ScreenRecord3.mp4");
}

TEST_F(App, TheVideoSettingsOfferOnlyTheCompressorsTheOutputTypeCarries) {
  form->IniOtherForms();
  TForm3& v = *form->Form3;
  QComboBox& list = *v.cbb3;
  auto chooseType = [&](const char* type) {
    Next(Ok, [&] {
      form->Form5->cbb2->setCurrentText(type);
      form->Form5->cbb2Change();
    });
    form->btn8Click();
  };
  // Whether each type carries a compressor: MP4 and Matroska take H.264 as
  // it is, WebM codes VP9 at the save; every type takes a lossless one.  An
  // entry missing here is lossless.
  const struct {
    const char* fourcc;
    bool mp4, webm;
  } carried[] = {{"MSVC", false, false}, {"MJPG", false, false}, {"FMP4", false, false},
                 {"cvid", false, false}, {"H264", true, false},  {"ZMBV", true, true}};
  auto expected = [&](const std::string& type, int i) {
    engine::vfw::ICINFO info;
    EXPECT_TRUE(Cam().VideoCompressorInfo(i, info));
    if (type == "AVI") return true;
    for (const auto& c : carried)
      if (info.fccHandler == riff::MakeFourCC(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]))
        return type == "MP4" ? c.mp4 : c.webm;
    return true;
  };
  int refusedByMp4 = -1, carriedByMp4 = -1;
  for (const std::string type : {"MP4", "AVI", "WebM"}) {
    chooseType(type.c_str());
    std::vector<int> offered, visited;
    Next(Cancel, [&] {
      for (int i = 0; i < list.count(); ++i) {
        const bool want = expected(type, i);
        EXPECT_EQ(v.Offered(i), want) << type << " " << list.itemText(i).toStdString();
        EXPECT_EQ(static_cast<QListView*>(list.view())->isRowHidden(i), !want) << type << " " << i;
        if (want) offered.push_back(i);
        if (type == "MP4" && !want) refusedByMp4 = i;
        if (type == "MP4" && want) carriedByMp4 = i;
      }
      // The keys walk only over what is offered.
      list.setCurrentIndex(offered.front());
      visited.push_back(list.currentIndex());
      for (int k = 0; k < list.count(); ++k) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(&list, &down);
        if (list.currentIndex() != visited.back()) visited.push_back(list.currentIndex());
      }
    });
    form->btn6Click();
    EXPECT_EQ(visited, offered) << type;
    if (type == "AVI") {
      EXPECT_EQ(static_cast<int>(offered.size()), list.count());
    }
  }
  ASSERT_GE(refusedByMp4, 0);
  ASSERT_GE(carriedByMp4, 0);

  // A compressor chosen for an AVI is not recorded with once the type is
  // MP4: the Video Settings unchoose it and say why, never offering another.
  chooseType("AVI");
  Next(Ok, [&] { list.setCurrentIndex(refusedByMp4); });
  form->btn6Click();
  ASSERT_EQ(Cam().SelectedCompressor(), refusedByMp4);
  engine::vfw::ICINFO refused;
  Cam().VideoCompressorInfo(refusedByMp4, refused);
  chooseType("MP4");
  int shownChoice = -2;
  QString note, why;
  Next(Cancel, [&] {
    shownChoice = list.currentIndex();
    note = list.placeholderText();
    why = list.toolTip();
  });
  form->btn6Click();
  EXPECT_EQ(shownChoice, -1);
  EXPECT_FALSE(note.isEmpty());
  EXPECT_EQ(why.toStdString(), engine::mux::RefusalText(engine::mux::TOutputType::Mp4, refused.szName));
  EXPECT_EQ(Cam().SelectedCompressor(), refusedByMp4);  // Cancel: what is in force stays (refused at the start)
  // OK without a choice: the start asks for a compressor.
  Next(Ok);
  form->btn6Click();
  EXPECT_EQ(Cam().SelectedCompressor(), -1);
  Next(Ok, [&] { list.setCurrentIndex(carriedByMp4); });
  form->btn6Click();
  EXPECT_EQ(Cam().SelectedCompressor(), carriedByMp4);
  EXPECT_TRUE(list.toolTip().isEmpty());
}

TEST_F(App, OutputNamesMethodsAndTheAutoSaveBox) {
  TForm5& f = *form->Form5;
  EXPECT_TRUE(f.chk1->isChecked());
  EXPECT_FALSE(f.edt1->isEnabled());
  // Every opening with auto-save shows a fresh name.
  f.FormShow();
  const QString first = f.edt1->text();
  f.FormShow();
  EXPECT_NE(f.edt1->text(), first);
  // Unchecked: the field is enabled, keeps its text, and a name is kept.
  f.chk1->setChecked(false);
  f.chk1Click();
  EXPECT_TRUE(f.edt1->isEnabled());
  const QString kept = f.edt1->text();
  f.FormShow();
  EXPECT_EQ(f.edt1->text(), kept);

  const engine::TTypeRecord methods[] = {engine::NoCompress, engine::CompressOnFly, engine::CompressAfterRecord};
  for (int m = 0; m < 3; ++m) {
    Next(Ok, [&] {
      f.edt1->setText(QString::fromStdString(dir + "mine.avi"));
      f.cbb1->setCurrentIndex(m);
    });
    form->btn8Click();
    EXPECT_EQ(Cam().RecordType(), methods[m]);
    EXPECT_EQ(form->OutputFileName, dir + "mine.avi");
    EXPECT_EQ(form->focusWidget(), form->btn9);
  }
  Next(Cancel, [&] { f.cbb1->setCurrentIndex(0); });
  form->btn8Click();
  EXPECT_EQ(f.cbb1->currentIndex(), 2);                        // what is in force
  EXPECT_EQ(Cam().RecordType(), engine::CompressAfterRecord);  // Cancel leaves the engine

  // An empty confirmed name: Start does nothing and shows nothing.
  Next(Ok, [&] { f.edt1->clear(); });
  form->btn8Click();
  shown.clear();
  form->btn1Click();
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(form->btn1->text(), "Start");
}

TEST_F(App, GeneralBoxesMapToTheEngine) {
  TForm6& f = *form->Form6;
  Next(Ok, [&] {
    f.chk1->setChecked(false);
    f.chk5->setChecked(false);
    f.chk5Click();
    f.chk3->setChecked(false);
  });
  form->btn9Click();
  EXPECT_FALSE(f.chk2->isEnabled());
  EXPECT_FALSE(Cam().RecordCursor());
  EXPECT_FALSE(Cam().DrawAreaCapture());
  EXPECT_TRUE(Cam().LineRectClear());
  EXPECT_FALSE(Cam().MinimizeAppOnStart());
  EXPECT_TRUE(Cam().RestoreAppOnStop());
  EXPECT_EQ(form->focusWidget(), form->btn1);

  Next(Cancel, [&] {
    f.chk4->setChecked(false);
    f.chk6->setChecked(true);
    f.chk5->setChecked(true);
    f.chk5Click();
  });
  form->btn9Click();
  // What is in force comes back.
  for (QCheckBox* c : {f.chk1, f.chk5, f.chk3, f.chk6}) EXPECT_FALSE(c->isChecked()) << c->text().toStdString();
  for (QCheckBox* c : {f.chk2, f.chk4}) EXPECT_TRUE(c->isChecked()) << c->text().toStdString();
  EXPECT_FALSE(f.chk2->isEnabled());
  EXPECT_FALSE(Cam().RecordCursor());  // Cancel leaves the engine
  EXPECT_TRUE(Cam().RestoreAppOnStop());
}

TEST_F(App, EngineEventsSetTheLooksTextsAndGauge) {
  form->RecordingLook();
  form->scrncmr1Start();
  EXPECT_EQ(form->cystsbr1->text(), TForm1::kRecordingText);
  EXPECT_EQ(form->btn1->text(), "Stop");
  EXPECT_TRUE(form->btn2->isEnabled());
  EXPECT_FALSE(form->btn3->isEnabled());
  EXPECT_FALSE(form->btn9->isEnabled());
  EXPECT_TRUE(form->btn4->isEnabled());
  form->scrncmr1Pause();
  EXPECT_EQ(form->btn2->text(), "Resume");
  EXPECT_EQ(form->cystsbr1->text(), "Paused...[Pause Key=Resume]");
  form->scrncmr1Resume();
  EXPECT_EQ(form->btn2->text(), "Pause");
  form->scrncmr1Saving(40, "Saving 40%");
  EXPECT_EQ(form->cysmplg1->Position(), 40);
  EXPECT_EQ(form->cysmplg1->LitSegments(), 16);
  form->scrncmr1Saving(100, "Saved");
  EXPECT_EQ(form->cysmplg1->Position(), 0);
  EXPECT_EQ(form->cystsbr1->text(), "Saved");
  form->scrncmr1Error("Disk full");
  EXPECT_EQ(form->cystsbr1->text(), "Disk full");
  // The error stays through the stop and the saving until the next action.
  form->scrncmr1Stop();
  form->scrncmr1Saving(50, "Saving Video...");
  EXPECT_EQ(form->cystsbr1->text(), "Disk full");
  EXPECT_EQ(form->btn1->text(), "Start");
  Next(CloseBox);
  form->btn5Click();

  std::vector<std::string> opened;
  form->OpenFolder = [&](const std::string& f) { opened.push_back(f); };
  form->OutputFileName = dir + "ScreenRecord4.avi";
  form->scrncmr1Stop();
  EXPECT_EQ(form->cystsbr1->text(), "Stoped...");
  EXPECT_EQ(form->btn1->text(), "Start");
  EXPECT_TRUE(opened.empty());
  form->Form6->chk6->setChecked(true);
  form->scrncmr1Stop();
  EXPECT_EQ(opened, std::vector<std::string>{dir});
}

// With TV_SCREENSHOT_DIR set, the window in its three looks, every dialog and
// the tray's menu are saved there as PNG pictures (the README's pictures come
// from here). The recording look is a recording on the fakes, its status line
// as the engine's updates give it, 9 seconds in.
TEST_F(App, Screenshots) {
  const char* out = std::getenv("TV_SCREENSHOT_DIR");
  if (!out) GTEST_SKIP() << "TV_SCREENSHOT_DIR not set";
  const std::string folder = std::string(out) + "/";
  fs::create_directories(folder);
  auto save = [&](QWidget& w, const std::string& name) {
    w.show();
    QApplication::processEvents();
    EXPECT_TRUE(w.grab().save(QString::fromStdString(folder + name + ".png")));
    w.hide();
  };
  form->NextName = [] { return std::string("/home/you/Videos/ScreenRecord1.avi"); };
  form->IniOtherForms();
  form->Form4->chk1->setChecked(true);  // the lists as a user edits them
  form->Form4->chk1Click();
  save(*form, "main-idle");
  form->RecordingLook();
  form->scrncmr1Start();
  form->scrncmr1Pause();
  save(*form, "main-paused");
  form->Form3->cbb3->setCurrentIndex(0);
  save(*form->Form2, "dialog-region");
  save(*form->Form3, "dialog-video");
  save(*form->Form4, "dialog-audio");
  save(*form->Form5, "dialog-output");
  save(*form->Form6, "dialog-general");
  save(*form->AboutBox, "about");
  form->IdleLook();

  auto until = [](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end) {
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  form->NextName = [this] { return dir + "ScreenRecord1.avi"; };
  clock.SetOnRead([this](uint32_t) { clock.Set(1000); });
  Next(Ok, [&] {
    form->Form2->SetItemIndex(4);  // "Fixed User values": a small picture records fast
    form->Form2->edt3->setValue(64);
    form->Form2->edt4->setValue(48);
  });
  form->btn5Click();
  Next(Ok, [&] { form->Form5->cbb1->setCurrentIndex(0); });  // "No compressing": no codec to load
  form->btn8Click();
  form->btn1->click();
  ASSERT_TRUE(until([&] { return form->cystsbr1->text() == form->RecordingText(); }));
  // The recording's own waits move the clock (a frame at a time) up to there.
  clock.SetOnRead([this](uint32_t now) {
    if (now > 1000 + 9'400) clock.Set(1000 + 9'400);
  });
  ASSERT_TRUE(until([&] { return form->cystsbr1->text().startsWith("Recording... 0:00:09"); }))
      << form->cystsbr1->text().toStdString();
  {
    // The whole status line is seen, the pause hint included: on one line or
    // wrapped within its box, the whole text also in the tooltip.
    const QLabel& line = *form->cystsbr1;
    EXPECT_TRUE(line.text().endsWith("[Pause Key=Pause]")) << line.text().toStdString();
    QRect room = line.contentsRect();
    room.setLeft(room.left() + line.indent());
    const QRect need =
        QFontMetrics(line.font())
            .boundingRect(QRect(0, 0, room.width(), 1 << 16), line.wordWrap() ? Qt::TextWordWrap : 0, line.text());
    EXPECT_LE(need.width(), room.width());
    EXPECT_LE(need.height(), room.height());
    EXPECT_EQ(line.toolTip(), line.text());
  }
  save(*form, "main-recording");
  ASSERT_NE(form->TrayMenu(), nullptr);
  save(*form->TrayMenu(), "tray-menu");
  form->btn1->click();
  ASSERT_TRUE(until([&] { return !Cam().RecordThreadRunning() && !form->InRecordingLook(); }));
  clock.SetOnRead(nullptr);
}

// A real recording on the fakes, the clock standing still: the status line
// and the Pause button follow the engine's events, carried out in order on
// the UI thread.
TEST_F(App, PauseAndResumeThroughTheEngineShowTheirTexts) {
  clock.SetOnRead([this](uint32_t) { clock.Set(1000); });
  form->IniOtherForms();
  Next(Ok, [&] {
    form->Form2->SetItemIndex(4);  // "Fixed User values"
    form->Form2->edt3->setValue(64);
    form->Form2->edt4->setValue(48);
  });
  form->btn5Click();
  Next(Ok, [&] { form->Form3->cbb3->setCurrentIndex(0); });
  form->btn6Click();
  Next(Ok, [&] { form->Form5->cbb1->setCurrentIndex(0); });  // "No compressing"
  form->btn8Click();
  auto until = [](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end) {
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  auto status = [this](const char* text) { return [this, text] { return form->cystsbr1->text() == text; }; };

  form->btn1->click();
  ASSERT_TRUE(until(status(TForm1::kRecordingText))) << form->cystsbr1->text().toStdString();
  EXPECT_EQ(form->btn1->text(), "Stop");
  EXPECT_FALSE(form->FormCloseQuery());
  form->btn2->click();
  ASSERT_TRUE(until(status(TForm1::kPausedText)));
  EXPECT_EQ(form->btn2->text(), "Resume");
  EXPECT_FALSE(form->FormCloseQuery());
  form->btn2->click();
  ASSERT_TRUE(until(status(TForm1::kRecordingText)));
  EXPECT_EQ(form->btn2->text(), "Pause");
  form->btn1->click();
  const QString saved = "Saving Success... " + QString::fromStdString(form->OutputFileName);
  ASSERT_TRUE(until([&] { return !Cam().RecordThreadRunning() && form->cystsbr1->text() == saved; }))
      << form->cystsbr1->text().toStdString();
  EXPECT_EQ(form->btn1->text(), "Start");
  EXPECT_TRUE(fs::exists(form->OutputFileName));
  clock.SetOnRead(nullptr);
}

TEST_F(App, ClosingReleasesTheHotKey) {
  form->IniOtherForms();
  EXPECT_EQ(hotKeys.Registered(), 1u);  // only the start key while idle
  EXPECT_TRUE(form->FormCloseQuery());
  EXPECT_FALSE(hotKeys.Press(platform::ModAlt, platform::Key::Backspace));
}

TEST(StartKey, PortableTextsBothWays) {
  using platform::Key;
  struct Case {
    const char* text;
    bool ok, on;
    uint32_t mods;
    Key key;
    const char* label;
  } cases[] = {
      {"Alt+Backspace", true, true, platform::ModAlt, Key::Backspace, "Alt+Bksp"},
      {"Ctrl+Shift+F9", true, true, platform::ModControl | platform::ModShift, Key::F9, "Ctrl+Shift+F9"},
      {"Meta+R", true, true, platform::ModSuper, Key::R, "Meta+R"},
      {"Ctrl+Alt+5", true, true, platform::ModControl | platform::ModAlt, Key::Digit5, "Ctrl+Alt+5"},
      {"Alt+Pause", true, true, platform::ModAlt, Key::Pause, "Alt+Pause"},
      {"", true, false, 0, Key::Backspace, ""},
      // A plain key would be taken from every program, so would a capital
      // letter; one combination only; a key the hot keys do not know.
      {"F9", false, false, 0, Key::F9, ""},
      {"Shift+A", false, false, 0, Key::A, ""},
      {"Ctrl+A, Ctrl+B", false, false, 0, Key::A, ""},
      {"Ctrl+Left", false, false, 0, Key::Backspace, ""},
      {"nonsense+", false, false, 0, Key::Backspace, ""},
  };
  for (const Case& c : cases) {
    TStartKey k;
    ASSERT_EQ(ParseStartKey(c.text, k), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(k.on, c.on) << c.text;
    if (!c.on) continue;
    EXPECT_EQ(k.modifiers, c.mods) << c.text;
    EXPECT_EQ(k.key, c.key) << c.text;
    EXPECT_EQ(StartKeyText(k), c.text);
    EXPECT_EQ(StartKeyLabel(k), c.label);
  }
}

// The start key follows the General settings: a new one works and the old
// one no longer does, "off" holds none, and one held elsewhere is reported.
TEST_F(App, StartKeyIsChosenInTheGeneralSettings) {
  form->IniOtherForms();
  using platform::Key;
  auto setKey = [&](const char* text, bool on) {
    Next(Ok, [&] {
      form->Form6->chk7->setChecked(on);
      form->Form6->edtHotKey->setKeySequence(QKeySequence::fromString(text, QKeySequence::PortableText));
    });
    form->btn9Click();
    Next(CloseBox);
  };
  setKey("Ctrl+Shift+F9", true);
  EXPECT_FALSE(hotKeys.Press(platform::ModAlt, Key::Backspace));
  EXPECT_EQ(hotKeys.Registered(), 1u);
  messages.clear();
  EXPECT_TRUE(hotKeys.Press(platform::ModControl | platform::ModShift, Key::F9));
  EXPECT_EQ(messages, std::vector<std::string>{TForm1::kSelectCodecText});  // it started as Start does
  EXPECT_EQ(Cam().StopKeyText(), "Ctrl+Shift+F9");

  setKey("Ctrl+Shift+F9", false);
  EXPECT_EQ(hotKeys.Registered(), 0u);
  EXPECT_EQ(Cam().StopKeyText(), "Shift+Esc");

  hotKeys.Refuse(platform::ModAlt, Key::Backspace);
  setKey("Alt+Backspace", true);
  EXPECT_EQ(hotKeys.Registered(), 0u);
  EXPECT_EQ(form->cystsbr1->text().toStdString().rfind("Alt+Backspace is held by another program", 0), 0u)
      << form->cystsbr1->text().toStdString();
}

// Keys that the desktop binds once (a portal's, bound as the program starts):
// a key chosen later is kept for the next start, the one in force still
// works, and the status line says so rather than blaming another program.
TEST_F(App, AStartKeyChangedAfterTheDesktopBoundTheKeysTakesEffectNextTime) {
  hotKeys.bindOnce = true;
  form->IniOtherForms();
  ASSERT_EQ(hotKeys.Registered(), 1u);
  hotKeys.bound = true;
  Next(Ok, [&] {
    form->Form6->edtHotKey->setKeySequence(QKeySequence::fromString("Ctrl+Shift+F9", QKeySequence::PortableText));
  });
  form->btn9Click();
  const std::string status = form->cystsbr1->text().toStdString();
  EXPECT_EQ(status.rfind("Ctrl+Shift+F9 takes effect when Tessaview starts again", 0), 0u) << status;
  EXPECT_EQ(status.find("held by another program"), std::string::npos) << status;
  EXPECT_EQ(Cam().StopKeyText(), "Alt+Bksp");  // the key in force
  messages.clear();
  EXPECT_TRUE(hotKeys.Press(platform::ModAlt, platform::Key::Backspace));
  EXPECT_EQ(messages, std::vector<std::string>{TForm1::kSelectCodecText});
  EXPECT_EQ(form->Form6->StartKey().key, platform::Key::F9);  // kept for the next start
}

// A start the desktop must grant first (a compositor's screen-cast dialog):
// the window waits with Stop offered, and starts once granted; Stop or the
// start key meanwhile gives the start up, and a late grant is then ignored;
// a refusal is shown.
TEST_F(App, AStartWaitsForTheDesktopAndCanBeGivenUpMeanwhile) {
  clock.SetOnRead([this](uint32_t) { clock.Set(1000); });
  form->IniOtherForms();
  Next(Ok, [&] { form->Form3->cbb3->setCurrentIndex(0); });
  form->btn6Click();
  std::function<void(bool, const QString&)> ready;
  int cancelled = 0, ended = 0;
  form->PrepareStart = [&](TScreenCamera&, std::function<void(bool, const QString&)> r) { ready = std::move(r); };
  form->CancelPrepare = [&] { ++cancelled; };
  form->StartEnded = [&] { ++ended; };
  auto waitIdle = [&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((Cam().RecordThreadRunning() || ended == 0) && std::chrono::steady_clock::now() < end) {
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };

  // Granted: recording starts.
  form->btn1Click();
  ASSERT_TRUE(ready);
  EXPECT_TRUE(form->Preparing());
  EXPECT_FALSE(Cam().IsRecording());
  EXPECT_EQ(form->btn1->text(), "Stop");
  EXPECT_FALSE(form->btn6->isEnabled());
  EXPECT_EQ(form->cystsbr1->text(), TForm1::kPreparingText);
  ready(true, QString());
  EXPECT_FALSE(form->Preparing());
  EXPECT_TRUE(Cam().IsRecording());
  EXPECT_TRUE(form->InRecordingLook());
  form->btn1Click();
  waitIdle();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(cancelled, 0);

  // Stop, then the start key, while the desktop is asked: given up.
  for (bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "start key" : "Stop");
    ready = nullptr;
    form->btn1Click();
    ASSERT_TRUE(ready);
    if (byKey)
      ASSERT_TRUE(hotKeys.Press(platform::ModAlt, platform::Key::Backspace));
    else
      form->btn1Click();
    EXPECT_FALSE(form->Preparing());
    EXPECT_EQ(form->btn1->text(), "Start");
    EXPECT_TRUE(form->btn6->isEnabled());
    EXPECT_EQ(form->cystsbr1->text(), TForm1::kGivenUpText);
    ready(true, QString());  // too late
    EXPECT_FALSE(Cam().IsRecording() || Cam().RecordThreadRunning());
    EXPECT_EQ(form->btn1->text(), "Start");
  }
  EXPECT_EQ(cancelled, 2);

  // Refused: the reason is shown, nothing recorded.
  ready = nullptr;
  form->btn1Click();
  ASSERT_TRUE(ready);
  ready(false, "The screen-cast dialog was cancelled: there is nothing to record.");
  EXPECT_FALSE(Cam().IsRecording());
  EXPECT_EQ(form->btn1->text(), "Start");
  EXPECT_EQ(form->cystsbr1->text(), "The screen-cast dialog was cancelled: there is nothing to record.");

  // Closing the window while the desktop is asked gives the start up.
  ready = nullptr;
  form->btn1Click();
  ASSERT_TRUE(ready);
  EXPECT_TRUE(form->FormCloseQuery());
  EXPECT_EQ(cancelled, 3);
  EXPECT_FALSE(form->Preparing());
  clock.SetOnRead(nullptr);
}

// The free-hand selection over a still: the still shown whole and centred,
// a drag (either way, its end pixels included) mapped back onto the still's
// pixels, clipped to it.
TEST(StillSelector, AStillFitsTheViewAndADragMapsBackOntoItsPixels) {
  struct Fit {
    int32_t stillW, stillH, viewW, viewH;
    platform::Rect shown;
  } fits[] = {
      {320, 240, 1920, 1080, {240, 0, 1440, 1080}},  // pillarboxed
      {320, 240, 1280, 1024, {0, 32, 1280, 960}},    // letterboxed
      {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
      {3840, 2160, 1920, 1080, {0, 0, 1920, 1080}},  // a monitor at twice the view's pixels
      {0, 240, 1920, 1080, {}},
      {320, 240, 0, 0, {}},
  };
  for (const Fit& f : fits)
    EXPECT_EQ(FitInView(f.stillW, f.stillH, f.viewW, f.viewH), f.shown)
        << f.stillW << "x" << f.stillH << " in " << f.viewW << "x" << f.viewH;
  struct Drag {
    int32_t x0, y0, x1, y1;
    platform::Rect shown;
    int32_t stillW, stillH;
    platform::Rect picked;
  } drags[] = {
      {160, 152, 799, 631, {0, 32, 1280, 960}, 320, 240, {40, 30, 160, 120}},
      {799, 631, 160, 152, {0, 32, 1280, 960}, 320, 240, {40, 30, 160, 120}},  // dragged up and left
      {160, 152, 160, 152, {0, 32, 1280, 960}, 320, 240, {40, 30, 1, 1}},      // one view pixel: one still pixel
      {161, 153, 162, 154, {0, 32, 1280, 960}, 320, 240, {40, 30, 1, 1}},
      {10, 20, 19, 29, {0, 0, 1920, 1080}, 3840, 2160, {20, 40, 20, 20}},      // a view pixel is 2x2 still pixels
      {-50, -50, 5000, 5000, {0, 32, 1280, 960}, 320, 240, {0, 0, 320, 240}},  // beyond: clipped
      {0, 0, 100, 20, {0, 32, 1280, 960}, 320, 240, {0, 0, 26, 0}},            // on the bar above the still only
      {250, 10, 1679, 1069, {240, 0, 1440, 1080}, 320, 240, {2, 2, 318, 236}},
  };
  for (const Drag& d : drags)
    EXPECT_EQ(DraggedOnStill(d.x0, d.y0, d.x1, d.y1, d.shown, d.stillW, d.stillH), d.picked)
        << d.x0 << "," << d.y0 << " to " << d.x1 << "," << d.y1;
}

// The free-hand selection over a still (Wayland): a drag over the still,
// shown whole in a larger view, answers the still's pixels it covers; a
// click is no region; Esc or closing the window gives up; it answers once.
TEST(StillSelector, ADragAnswersTheStillsPixelsAndEscGivesUp) {
  QImage still(320, 240, QImage::Format_RGB32);
  still.fill(Qt::darkCyan);
  auto mouse = [](QWidget& w, QEvent::Type type, QPoint at) {
    QMouseEvent e(type, QPointF(at), QPointF(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
  };
  auto drag = [&](QWidget& w, QPoint from, QPoint to) {
    mouse(w, QEvent::MouseButtonPress, from);
    mouse(w, QEvent::MouseMove, (from + to) / 2);
    mouse(w, QEvent::MouseMove, to);
    mouse(w, QEvent::MouseButtonRelease, to);
  };
  std::vector<platform::Rect> answers;
  {
    TStillSelector s(still, [&](const platform::Rect& r) { answers.push_back(r); });
    s.resize(1280, 1024);  // the still shown at 4x, from y = 32
    drag(s, {160, 152}, {160, 152});
    EXPECT_TRUE(answers.empty());  // a click: drag again
    drag(s, {799, 631}, {160, 152});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (platform::Rect{40, 30, 160, 120}));
  }
  EXPECT_EQ(answers.size(), 1u);  // answered once, not again when it goes
  for (bool byKey : {true, false}) {
    answers.clear();
    TStillSelector s(still, [&](const platform::Rect& r) { answers.push_back(r); });
    s.resize(640, 480);
    if (byKey) {
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(&s, &esc);
    } else {
      s.close();
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].width, 0);
  }
}

// Every dialog's settings come back in the next run; Cancel shows what is in
// force; a compressor that is gone is reported and not chosen.
TEST_F(App, SettingsAreKeptAndCancelShowsWhatIsInForce) {
  form->IniOtherForms();
  ASSERT_GT(form->Form3->cbb3->count(), 1);
  const QString codec = form->Form3->cbb3->itemText(1);
  Next(Ok, [&] {
    form->Form2->SetItemIndex(4);
    form->Form2->edt1->setValue(100);
    form->Form2->edt3->setValue(640);
  });
  form->btn5Click();
  Next(Ok, [&] {
    form->Form3->cbb3->setCurrentIndex(1);
    form->Form3->trckbr3->setValue(5);
    form->Form3->chk1->setChecked(false);
    form->Form3->chk1Click();
    form->Form3->trckbr1->setValue(40);
    form->Form3->trckbr2->setValue(25);
  });
  form->btn6Click();
  Next(Ok, [&] {
    form->Form4->chk1->setChecked(true);
    form->Form4->chk1Click();
  });
  form->btn7Click();
  Next(Ok, [&] {
    form->Form5->chk1->setChecked(false);
    form->Form5->chk1Click();
    form->Form5->edt1->setText(QString::fromStdString(dir + "mine.avi"));
    form->Form5->cbb1->setCurrentIndex(2);
  });
  form->btn8Click();
  Next(Ok, [&] {
    form->Form6->chk3->setChecked(false);
    form->Form6->edtHotKey->setKeySequence(QKeySequence("Ctrl+Alt+R"));
  });
  form->btn9Click();

  // Cancel after changes: the dialog shows the settings in force, and Start
  // has its compressor.
  Next(Cancel, [&] {
    form->Form3->cbb3->setCurrentIndex(-1);
    form->Form3->trckbr3->setValue(9);
    form->Form3->chk1->setChecked(true);
    form->Form3->chk1Click();
  });
  form->btn6Click();
  EXPECT_EQ(form->Form3->cbb3->currentText(), codec);
  EXPECT_EQ(form->Form3->trckbr3->value(), 5);
  EXPECT_FALSE(form->Form3->chk1->isChecked());
  EXPECT_EQ(form->Form3->trckbr1->value(), 40);
  EXPECT_EQ(form->Form3->trckbr2->value(), 25);
  EXPECT_TRUE(form->Form3->trckbr2->isEnabled());
  EXPECT_EQ(Cam().SelectedCompressor(), 1);

  // The next run, on a new window.
  form.reset();
  hotKeys = platform::fake::FakeHotKeys();
  auto next = std::make_unique<TForm1>(services);
  next->ShowModal = [](QDialog& d) { return d.result(); };
  next->ShowMessage = [this](const QString& text) { messages.push_back(text.toStdString()); };
  next->SettingsFile = QString::fromStdString(dir + "tessaview.conf");
  next->IniOtherForms();
  TScreenCamera& cam = next->scrncmr1();
  EXPECT_EQ(next->Form2->RegionMode(), 4);
  EXPECT_EQ(cam.ScreenArea().ScreenRegion(), engine::FixedStable);
  EXPECT_EQ(cam.ScreenArea().ScreenLeft(), 100);
  EXPECT_EQ(cam.ScreenArea().ScreenWidth(), 640);
  EXPECT_EQ(next->Form3->cbb3->currentText(), codec);
  EXPECT_EQ(cam.SelectedCompressor(), 1);
  EXPECT_EQ(cam.CompressionQuality(), 5000);
  EXPECT_EQ(cam.Record_MSPF(), 40);
  EXPECT_EQ(cam.PlayBack_FPS(), 25);
  EXPECT_TRUE(cam.UseAudioRecord());
  EXPECT_EQ(next->OutputFileName, dir + "mine.avi");
  EXPECT_EQ(cam.RecordType(), engine::CompressAfterRecord);
  EXPECT_FALSE(cam.MinimizeAppOnStart());
  EXPECT_TRUE(hotKeys.Press(platform::ModControl | platform::ModAlt, platform::Key::R));
  EXPECT_TRUE(messages.empty());
  // The Cancel above is not kept: what is stored is what was in force.
  EXPECT_EQ(next->Form3->trckbr3->value(), 5);

  // A compressor that is no longer installed: reported, none chosen.
  {
    QSettings s(next->SettingsFile, QSettings::IniFormat);
    s.setValue("Video/cbb3", "Gone Codec 9000");
    s.setValue("Video/trckbr3", "not a number");
    s.setValue("Region/edt3", 99999999);
  }
  next.reset();
  hotKeys = platform::fake::FakeHotKeys();
  auto third = std::make_unique<TForm1>(services);
  third->ShowMessage = [this](const QString& text) { messages.push_back(text.toStdString()); };
  third->SettingsFile = QString::fromStdString(dir + "tessaview.conf");
  third->IniOtherForms();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("\"Gone Codec 9000\" is no longer available"), std::string::npos) << messages[0];
  EXPECT_EQ(third->Form3->CompressorIndex(), -1);
  EXPECT_EQ(third->Form3->trckbr3->value(), 10);  // the unreadable value keeps the default
  EXPECT_EQ(third->Form2->edt3->value(), 320);    // and so does the one out of range
  // The user is told once which settings went back to their defaults.
  EXPECT_NE(messages[1].find("Region/edt3, Video/trckbr3"), std::string::npos) << messages[1];
}

// Settings read back are held to the dialogs' limits and the desktop's size:
// a region larger than the desktop, or a value no control takes, is its
// default again and named once; a file that is not a configuration at all
// is said once too.
TEST_F(App, StoredSettingsOutOfRangeAreResetAndNamedOnce) {
  struct Case {
    const char* name;
    std::function<void(const QString&)> write;
    const char* said;  // in the one message
  } cases[] = {
      {"a region of 99999 x 99999",
       [](const QString& file) {
         QSettings s(file, QSettings::IniFormat);
         s.setValue("Region/mode4", true);
         s.setValue("Region/edt3", 99999);
         s.setValue("Region/edt4", 99999);
       },
       "Region/edt3, Region/edt4."},
      {"a region wider than the desktop",
       [](const QString& file) {
         QSettings s(file, QSettings::IniFormat);
         s.setValue("Region/mode4", true);
         s.setValue("Region/edt3", 5000);
         s.setValue("Region/edt4", 100);
       },
       "back to their defaults: Region/edt3."},
      {"a slider beyond its end and a box neither on nor off",
       [](const QString& file) {
         QSettings s(file, QSettings::IniFormat);
         s.setValue("Region/mode4", true);
         s.setValue("Video/trckbr3", 11);
         s.setValue("Output/chk1", "maybe");
       },
       "Video/trckbr3, Output/chk1."},
      {"garbage bytes",
       [](const QString& file) {
         QFile f(file);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QByteArray("\x01\xff\xfe garbage \x00\x13 [[[ = \x7f", 22));
       },
       "could not be read; the defaults are used"},
  };
  desktop.SetMonitors({{0, 0, 1920, 1080}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    form.reset();
    QFile::remove(QString::fromStdString(dir + "tessaview.conf"));
    c.write(QString::fromStdString(dir + "tessaview.conf"));
    hotKeys = platform::fake::FakeHotKeys();
    form = std::make_unique<TForm1>(services);
    form->ShowModal = [](QDialog& d) { return d.result(); };
    form->ShowMessage = [this](const QString& text) { messages.push_back(text.toStdString()); };
    form->SettingsFile = QString::fromStdString(dir + "tessaview.conf");
    form->IniOtherForms();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(c.said), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(dir + "tessaview.conf"), std::string::npos) << messages[0];
    // What is recorded is what the dialog shows, within the desktop.
    if (form->Form2->RegionMode() == 4) {
      EXPECT_EQ(Cam().ScreenArea().ScreenWidth(), form->Form2->RegionWidth());
    }
    EXPECT_LE(Cam().ScreenArea().ScreenWidth(), 1920);
    EXPECT_LE(Cam().ScreenArea().ScreenHeight(), 1080);
  }
}

// Values read back from the configuration, one control of each kind: a
// value of the right kind within the control's range is taken; one of the
// wrong kind (a number that is not one, a box that is neither on nor off,
// a list entry no longer offered) or out of range leaves the control as it
// was, and is named (a list entry is named by Load's own answer).
TEST(SettingsDialog, StoredValuesOfTheWrongKindLeaveTheControlAsItWas) {
  struct Case {
    const char* name;
    QVariant stored, read;  // read: what Values() gives after Load
    bool refused;           // named as not taken
  } cases[] = {
      {"spin", QString("42"), 42, false},
      {"spin", QString("not a number"), 300, true},
      {"spin", QString("12abc"), 300, true},
      {"spin", QString(""), 300, true},
      {"spin", QString("99999"), 300, true},
      {"spin", QString("9"), 300, true},
      {"spin", QString("1000"), 1000, false},
      {"slider", QString("7"), 7, false},
      {"slider", QString("not a number"), 10, true},
      {"slider", QString("-1"), 10, true},
      {"box", QString("false"), false, false},
      {"box", QString("true"), true, false},
      {"box", QString("maybe"), false, true},
      {"list", QString("two"), QString("two"), false},
      {"list", QString("three"), QString("one"), false},
      {"text", QString("words"), QString("words"), false},
  };
  const std::string dir = TempDir("dialog");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " stored as \"" + c.stored.toString().toStdString() + "\"");
    TSettingsDialog d(nullptr, "Test", 200, 200, false, false);
    d.setObjectName("Test");
    auto* spin = new QSpinBox(&d);
    spin->setObjectName("spin");
    spin->setRange(10, 1000);
    spin->setValue(300);
    auto* slider = new QSlider(&d);
    slider->setObjectName("slider");
    slider->setRange(0, 10);
    slider->setValue(10);
    auto* box = new QCheckBox(&d);
    box->setObjectName("box");
    auto* list = new QComboBox(&d);
    list->setObjectName("list");
    list->addItems({"one", "two"});
    auto* text = new QLineEdit(&d);
    text->setObjectName("text");
    const QString file = QString::fromStdString(dir + "values.conf");
    QFile::remove(file);
    {
      QSettings stored(file, QSettings::IniFormat);
      stored.setValue(QString("Test/") + c.name, c.stored);
    }
    QSettings settings(file, QSettings::IniFormat);
    QStringList refused;
    d.Load(settings, &refused);
    EXPECT_EQ(refused, c.refused ? QStringList{QString("Test/") + c.name} : QStringList{});
    EXPECT_EQ(d.Values().value(c.name).toString().toStdString(), c.read.toString().toStdString());
  }
  fs::remove_all(dir);
}

// The Video Settings' sliders show their values: 25 fps is told from 26.
TEST_F(App, VideoSlidersShowTheirValues) {
  TForm3& f = *form->Form3;
  f.chk1->setChecked(false);
  f.chk1Click();
  for (auto [slider, shown] :
       {std::pair{f.trckbr1, f.trckbr1Value}, {f.trckbr2, f.trckbr2Value}, {f.trckbr3, f.trckbr3Value}}) {
    for (int v : {1, 7, 10}) {
      slider->setValue(v);
      EXPECT_EQ(shown->text(), QString::number(v));
      EXPECT_TRUE(shown->geometry().intersected(slider->geometry()).isEmpty()) << "beside the slider";
    }
  }
  f.trckbr2->setValue(25);
  EXPECT_EQ(f.trckbr2Value->text(), "25");
  f.trckbr2->setValue(26);
  EXPECT_EQ(f.trckbr2Value->text(), "26");
}

// No configuration at all: the defaults, and nothing is written before an OK.
TEST_F(App, FirstRunWithoutAConfiguration) {
  form->IniOtherForms();
  EXPECT_FALSE(fs::exists(dir + "tessaview.conf"));
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(Cam().MinimizeAppOnStart());
  EXPECT_EQ(Cam().SelectedCompressor(), -1);
  EXPECT_TRUE(hotKeys.Press(platform::ModAlt, platform::Key::Backspace));
  EXPECT_EQ(messages, std::vector<std::string>{TForm1::kSelectCodecText});
}

// A typed output name that names a file: replaced only after a Yes.
TEST_F(App, OverwritingAFileAsksFirst) {
  clock.SetOnRead([this](uint32_t) { clock.Set(1000); });
  form->IniOtherForms();
  const std::string file = dir + "mine.avi";
  Touch(file);
  Next(Ok, [&] { form->Form3->cbb3->setCurrentIndex(0); });
  form->btn6Click();
  Next(Ok, [&] {
    form->Form5->chk1->setChecked(false);
    form->Form5->chk1Click();
    form->Form5->edt1->setText(QString::fromStdString(file));
    form->Form5->cbb1->setCurrentIndex(0);
  });
  form->btn8Click();
  answer = false;
  form->btn1Click();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find("mine.avi already exists"), std::string::npos) << questions[0];
  EXPECT_FALSE(Cam().IsRecording() || Cam().RecordThreadRunning());
  EXPECT_EQ(form->btn1->text(), "Start");
  answer = true;
  form->btn1Click();
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_TRUE(Cam().IsRecording());
  form->btn1Click();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Cam().RecordThreadRunning() && std::chrono::steady_clock::now() < end) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  clock.SetOnRead(nullptr);
  // Automatic names are fresh: no question.
  questions.clear();
  Next(Ok, [&] {
    form->Form5->chk1->setChecked(true);
    form->Form5->chk1Click();
  });
  form->btn8Click();
  Touch(dir + "ScreenRecord9.avi");
  form->NextName = [this] { return dir + "ScreenRecord10.avi"; };
  form->btn1Click();
  EXPECT_TRUE(questions.empty());
  form->btn1Click();
  while (Cam().RecordThreadRunning() && std::chrono::steady_clock::now() < end) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A start into a folder that does not exist: the error stays on the status
// line and the window goes back to its idle look; a window minimised by
// the start comes back to show it, with Auto Restore on or off.
TEST_F(App, MissingOutputFolderEndsIdleWithTheErrorShown) {
  for (const bool autoRestore : {true, false}) {
    SCOPED_TRACE(autoRestore ? "Auto Restore on" : "Auto Restore off");
    form.reset();
    hotKeys = platform::fake::FakeHotKeys();
    TAppApplication application;
    services.application = &application;
    form = std::make_unique<TForm1>(services);
    application.SetWindow(form.get());
    form->ShowModal = [this](QDialog& d) {
      if (script) script(d);
      return d.result();
    };
    form->ShowMessage = [this](const QString& text) { messages.push_back(text.toStdString()); };
    form->SettingsFile = QString::fromStdString(dir + "tessaview.conf");
    form->show();
    form->IniOtherForms();
    Next(Ok, [&] {
      form->Form6->chk3->setChecked(true);
      form->Form6->chk4->setChecked(autoRestore);
    });
    form->btn9Click();
    Next(Ok, [&] { form->Form3->cbb3->setCurrentIndex(0); });
    form->btn6Click();
    Next(Ok, [&] {
      form->Form5->chk1->setChecked(false);
      form->Form5->chk1Click();
      form->Form5->edt1->setText(QString::fromStdString(dir + "no/such/folder/out.avi"));
    });
    form->btn8Click();
    form->btn1Click();
    bool minimised = form->isMinimized();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((form->InRecordingLook() || Cam().RecordThreadRunning()) && std::chrono::steady_clock::now() < end) {
      minimised = minimised || form->isMinimized();
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(form->InRecordingLook());
    EXPECT_EQ(form->btn1->text(), "Start");
    EXPECT_TRUE(form->btn6->isEnabled());
    EXPECT_EQ(form->cystsbr1->text().toStdString(),
              "Not exist file path. The folder \"" + dir + "no/such/folder/\" does not exist.");
    EXPECT_EQ(hotKeys.Registered(), 1u);  // the start key only
    EXPECT_TRUE(minimised) << "the start minimised the window";
    EXPECT_FALSE(form->isMinimized());
    form.reset();
    services.application = nullptr;
  }
}

}  // namespace
}  // namespace tessaview::app

int main(int argc, char** argv) {
  // Offscreen unless a platform is asked for (the screenshots under Xvfb).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
