/*
 * Wraps a platform mixer. TAudioMixer opens one mixer device, picks a destination and builds a
 * TAudioMixerLine for the destination itself (the master, id -1) and one for each source line.
 * Each line reads its line info, probes four control kinds and remembers which ones exist, then
 * reads and writes volume, mute and the selector through the mixer's handle, recording each result
 * code in fLastError. Notifications are posted to the UI thread and reach MixerWndProc, which maps
 * an id back to its line object. Changing the mixer reopens the device; changing the destination
 * only rebuilds the lines.
 */
#include "audio/scWaveMixer.h"

#include <algorithm>
#include <cctype>

#include "audio/scWaveUtils.h"

namespace tessaview::audio {

using namespace platform::WaveResult;
namespace Kind = platform::MixerControlKind;

namespace {

// Index k of this table is the TMixerControlType value stored in fAvailableControls and used to
// index fControls.
constexpr uint32_t kPlatformKinds[4] = {Kind::Volume, Kind::Mute, Kind::Mux, Kind::Mixer};

std::string Lower(std::string s) {
  // The cast to unsigned char avoids undefined behaviour when tolower receives a negative char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// TAudioMixerLine

TAudioMixerLine::TAudioMixerLine(TAudioMixer& mixer, int32_t id) : fID(id), fMixer(mixer) { ReadLineInfo(id); }

// An id of 0 or more is a source index within the current destination; a negative id reads the
// destination line itself. Without a handle the info stays empty and the error is InvalidHandle.
void TAudioMixerLine::ReadLineInfo(int32_t id) {
  fID = id;
  fLineInfo = platform::MixerLineInfo{};
  fLineInfo.destination = fMixer.fDestinationID;
  fAvailableControls = {};
  platform::MixerDevice* device = fMixer.fHandle.get();
  if (!device) {
    fLastError = InvalidHandle;
    return;
  }
  fLastError = id >= 0 ? device->GetSource(fMixer.fDestinationID, static_cast<uint32_t>(id), fLineInfo)
                       : device->GetDestination(fMixer.fDestinationID, fLineInfo);
  if (fLastError != NoError) {
    fLineInfo = platform::MixerLineInfo{};
    return;
  }
  for (int k = 0; k < 4; ++k) {
    fControls[k] = platform::MixerControlInfo{};
    // A control kind is marked available only when its query succeeds.
    if (device->GetLineControl(fLineInfo.lineId, kPlatformKinds[k], fControls[k]) == NoError) {
      fAvailableControls.Include(static_cast<TMixerControlType>(k));
    }
  }
}

TMixerLineComponentType TAudioMixerLine::ComponentType() const {
  uint32_t c = fLineInfo.componentType;
  if (c <= 8) return static_cast<TMixerLineComponentType>(c);
  // Example: 0x1003 maps to 9 + 3 = 12; values outside both ranges become cmDstUndefined.
  if (c >= 0x1000 && c <= 0x100A) return static_cast<TMixerLineComponentType>(9 + (c - 0x1000));
  return TMixerLineComponentType::cmDstUndefined;
}

TMixerLineFlags TAudioMixerLine::Flags() const {
  TMixerLineFlags f;
  if (fLineInfo.status & platform::MixerLineStatus::Active) f.Include(TMixerLineFlag::lfActive);
  if (fLineInfo.status & platform::MixerLineStatus::Disconnected) f.Include(TMixerLineFlag::lfDisconnected);
  if (fLineInfo.status & platform::MixerLineStatus::Source) f.Include(TMixerLineFlag::lfSource);
  return f;
}

int32_t TAudioMixerLine::Volume() {
  // The error is preset so that early returns report MixerInvalidControl; -1 means the volume is
  // unknown.
  fLastError = MixerInvalidControl;
  if (!fAvailableControls.Contains(TMixerControlType::mcVolume) || !fMixer.fHandle) return -1;
  const auto& c = Control(TMixerControlType::mcVolume);
  std::vector<uint32_t> values;
  fLastError = fMixer.fHandle->GetValues(c.controlId, values);
  if (fLastError != NoError || values.empty()) return -1;
  // The raw value is scaled to 0..100. For example, a raw 32768 with a maximum of 65535 gives
  // about 50.
  return static_cast<int32_t>(MulDiv(values[0], 100, c.maximum));
}

void TAudioMixerLine::SetVolume(int32_t value) {
  fLastError = MixerInvalidControl;
  if (!fAvailableControls.Contains(TMixerControlType::mcVolume) || !fMixer.fHandle) return;
  const auto& c = Control(TMixerControlType::mcVolume);
  int32_t v = std::clamp(value, 0, 100);
  // Example: 50 with a maximum of 1000 writes a raw value of 500.
  auto raw = static_cast<uint32_t>(MulDiv(c.maximum, v, 100));
  fLastError = fMixer.fHandle->SetValues(c.controlId, {raw});
}

bool TAudioMixerLine::Mute() {
  fLastError = MixerInvalidControl;
  // A missing mute control or a failed read is reported as muted.
  if (!fAvailableControls.Contains(TMixerControlType::mcMute) || !fMixer.fHandle) return true;
  std::vector<uint32_t> values;
  fLastError = fMixer.fHandle->GetValues(Control(TMixerControlType::mcMute).controlId, values);
  if (fLastError != NoError || values.empty()) return true;
  // Only the low byte of the first value decides the mute state.
  return (values[0] & 0xFF) != 0;
}

bool TAudioMixerLine::SelectorKind(TMixerControlType& kind) const {
  // A mixer control is preferred over a single-select one when a line has both.
  if (fAvailableControls.Contains(TMixerControlType::mcMix)) {
    kind = TMixerControlType::mcMix;
    return true;
  }
  if (fAvailableControls.Contains(TMixerControlType::mcSelect)) {
    kind = TMixerControlType::mcSelect;
    return true;
  }
  return false;
}

int32_t TAudioMixerLine::ListItemToLineID(uint32_t item, TMixerControlType kind) {
  if (!fAvailableControls.Contains(kind)) {
    fLastError = MixerInvalidControl;
    return -1;
  }
  const auto& c = Control(kind);
  if (item >= c.items) {
    fLastError = InvalidParam;
    return -1;
  }
  std::vector<std::string> texts;
  fLastError = fMixer.fHandle->GetListTexts(c.controlId, texts);
  if (fLastError != NoError || item >= texts.size()) return -1;
  fLastError = InvalidParam;
  // List texts are cut to 64 characters before being compared with the line names. A name with no
  // matching line leaves InvalidParam.
  std::string name = texts[item].substr(0, 64);
  for (const auto& line : fMixer.fLines) {
    if (line->Name() == name) return line->ID();
  }
  return -1;
}

int32_t TAudioMixerLine::LineIDToListItem(int32_t lineId, TMixerControlType kind) {
  if (!fAvailableControls.Contains(kind)) {
    fLastError = MixerInvalidControl;
    return -1;
  }
  std::vector<std::string> texts;
  fLastError = fMixer.fHandle->GetListTexts(Control(kind).controlId, texts);
  if (fLastError != NoError) return -1;
  fLastError = InvalidParam;
  std::string name = fMixer.GetLines(lineId).Name();
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].substr(0, 64) == name) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TAudioMixerLine::SelectedLine() {
  TMixerControlType kind;
  if (!SelectorKind(kind) || !fMixer.fHandle) {
    fLastError = MixerInvalidControl;
    return -1;
  }
  std::vector<uint32_t> values;
  fLastError = fMixer.fHandle->GetValues(Control(kind).controlId, values);
  if (fLastError != NoError) return -1;
  for (size_t i = 0; i < values.size(); ++i) {
    // The first item whose low byte is set is taken as the selected one.
    if (values[i] & 0xFF) return ListItemToLineID(static_cast<uint32_t>(i), kind);
  }
  return -1;
}

void TAudioMixerLine::SetSelectedLine(int32_t lineId) {
  TMixerControlType kind;
  if (!SelectorKind(kind) || !fMixer.fHandle) {
    fLastError = MixerInvalidControl;
    return;
  }
  if (lineId < 0 || lineId >= fMixer.LineCount() || static_cast<size_t>(lineId) >= fMixer.fLines.size()) {
    fLastError = InvalidParam;
    return;
  }
  int32_t item = LineIDToListItem(lineId, kind);
  if (item < 0) {
    fLastError = InvalidParam;
    return;
  }
  // One value per item with only the chosen one set to 1, so every other item is deselected. The
  // resize covers an item index beyond the reported count.
  std::vector<uint32_t> values(Control(kind).items, 0);
  if (static_cast<size_t>(item) >= values.size()) values.resize(static_cast<size_t>(item) + 1, 0);
  values[static_cast<size_t>(item)] = 1;
  fLastError = fMixer.fHandle->SetValues(Control(kind).controlId, values);
}

// ---------------------------------------------------------------------------
// TAudioMixer

TAudioMixer::TAudioMixer(platform::Mixer& system, platform::UiThread* ui)
    : System(system), Ui(ui), alive_(std::make_shared<TAudioMixer*>(this)) {
  // The master line is created first because ReopenMixer rereads it.
  fMaster = std::make_unique<TAudioMixerLine>(*this, -1);
  ReopenMixer(true);
}

TAudioMixer::~TAudioMixer() {
  *alive_ = nullptr;
  ClearLines();
  fHandle.reset();
}

void TAudioMixer::ReopenMixer(bool reopenDevice) {
  ClearLines();
  if (reopenDevice) {
    fHandle.reset();
    fMixerCaps = platform::MixerCaps{};
    System.GetDevCaps(fMixerID, fMixerCaps);
    platform::MixerNotify notify;
    // Without a UI thread no notify function is passed, and no change events are raised.
    if (Ui) {
      std::weak_ptr<TAudioMixer*> alive = alive_;
      platform::UiThread* ui = Ui;
      notify = [alive, ui](platform::MixerMessage message, uint32_t id) {
        ui->Post([alive, message, id] {
          // The closure runs only if the shared cell is still alive and still points at a mixer.
          if (auto a = alive.lock(); a && *a) (*a)->MixerWndProc(message, id);
        });
      };
    }
    fLastError = System.Open(fMixerID, notify, fHandle);
    // A failed open leaves no handle, so every line then reads InvalidHandle.
    if (fLastError != NoError) fHandle.reset();
  }
  // A destination that is out of range for the new mixer falls back to 0.
  if (fDestinationID >= DestinationCount()) fDestinationID = 0;
  fMaster->ReadLineInfo(-1);
  BuildLines();
}

void TAudioMixer::BuildLines() {
  for (int i = 0; i < LineCount(); ++i) fLines.push_back(std::make_unique<TAudioMixerLine>(*this, i));
}

void TAudioMixer::SetMixerID(uint32_t value) {
  // An out-of-range mixer ID is ignored without reporting an error.
  if (value != fMixerID && value < MixerCount()) {
    fMixerID = value;
    ReopenMixer(true);
  }
}

void TAudioMixer::SetDestinationID(uint32_t value) {
  if (value != fDestinationID) {
    fDestinationID = value;
    ReopenMixer(false);
  }
}

void TAudioMixer::SetMixerName(const std::string& value) {
  if (value == MixerName()) return;
  std::vector<std::string> names;
  FetchMixerNames(names);
  for (size_t i = 0; i < names.size(); ++i) {
    // Names are matched case-insensitively; an unmatched name changes nothing.
    if (Lower(names[i]) == Lower(value)) {
      SetMixerID(static_cast<uint32_t>(i));
      return;
    }
  }
}

void TAudioMixer::SetDestinationName(const std::string& value) {
  if (value == DestinationName()) return;
  std::vector<std::string> names;
  FetchDestinationNames(names);
  for (size_t i = 0; i < names.size(); ++i) {
    if (Lower(names[i]) == Lower(value)) {
      SetDestinationID(static_cast<uint32_t>(i));
      return;
    }
  }
}

uint32_t TAudioMixer::FetchMixerNames(std::vector<std::string>& names) {
  uint32_t n = System.NumDevs();
  for (uint32_t i = 0; i < n; ++i) {
    platform::MixerCaps caps;
    System.GetDevCaps(i, caps);
    names.push_back(caps.name);
  }
  return n;
}

uint32_t TAudioMixer::FetchDestinationNames(std::vector<std::string>& names) {
  uint32_t n = 0;
  for (uint32_t d = 0; d < fMixerCaps.destinations; ++d) {
    platform::MixerLineInfo line;
    // Without a handle, every destination still contributes a name, taken from an empty record.
    if (fHandle) fHandle->GetDestination(d, line);
    names.push_back(line.name.substr(0, 64));
    ++n;
  }
  return n;
}

bool TAudioMixer::FindMixerLine(TMixerLineComponentType componentType, uint32_t& destinationId, int32_t& lineId) {
  if (!fHandle) return false;
  auto c = static_cast<uint32_t>(componentType);
  // This is the inverse of ComponentType: 12 becomes 0x1000 + 3 = 0x1003.
  uint32_t platformType = c <= 8 ? c : 0x1000 + (c - 9);
  platform::MixerLineInfo line;
  if (fHandle->GetLineByComponent(platformType, line) != NoError) return false;
  destinationId = line.destination;
  bool isSource = line.status & platform::MixerLineStatus::Source;
  // Only a source line succeeds; a destination line gives -1 and false.
  lineId = isSource ? static_cast<int32_t>(line.source) : -1;
  return lineId >= 0;
}

void TAudioMixer::MixerWndProc(platform::MixerMessage message, uint32_t id) {
  if (message == platform::MixerMessage::LineChange) {
    if (!OnLineChange) return;
    // The master line is checked before the source lines.
    if (fMaster->LineInfo().lineId == id) return OnLineChange(*this, *fMaster);
    for (auto& line : fLines) {
      if (line->LineInfo().lineId == id) return OnLineChange(*this, *line);
    }
    return;
  }
  // Any message other than a line change is treated as a control change and matched against every
  // available control of each line.
  if (!OnControlChange) return;
  auto match = [&](TAudioMixerLine& line) {
    for (int k = 0; k < 4; ++k) {
      auto kind = static_cast<TMixerControlType>(k);
      if (line.AvailableControls().Contains(kind) && line.Control(kind).controlId == id) {
        OnControlChange(*this, line, kind);
        return true;
      }
    }
    return false;
  };
  if (match(*fMaster)) return;
  for (auto& line : fLines) {
    if (match(*line)) return;
  }
}

}  // namespace tessaview::audio
