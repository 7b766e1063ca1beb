/*
 * Builds mixer devices from the test's plain data in FakeMixer::devices. Open hands out a device
 * object that reads that data on every call, so test changes show up at once. Line and control ids
 * are packed numbers: LineId puts the destination above bit 12 and source+1 below, and ControlId
 * puts the line id above bit 4 and index+1 below. LineOf and ControlOf unpack them again. Open
 * also keeps the notify receiver for Notify to call.
 */
#include "platform/fake/FakeMixer.h"

namespace tessaview::platform::fake {

using namespace WaveResult;

// Returns the first control of that kind, or null when the line has none.
FakeMixer::Control* FakeMixer::Line::Find(uint32_t kind) {
  for (auto& c : controls) {
    if (c.kind == kind) return &c;
  }
  return nullptr;
}

namespace {

// Holds only a reference to the owner and a device index, so the FakeMixer must outlive every
// device it opened.
class FakeMixerDevice final : public MixerDevice {
 public:
  FakeMixerDevice(FakeMixer& owner, uint32_t id) : owner_(owner), id_(id) {}

  uint32_t GetDestination(uint32_t destination, MixerLineInfo& line) override {
    auto& dev = owner_.devices[id_];
    if (destination >= dev.destinations.size()) return InvalidParam;
    Fill(destination, -1, dev.destinations[destination].line, line);
    // A destination's connection count is the number of its sources.
    line.connections = static_cast<uint32_t>(dev.destinations[destination].sources.size());
    return NoError;
  }
  uint32_t GetSource(uint32_t destination, uint32_t source, MixerLineInfo& line) override {
    auto& dev = owner_.devices[id_];
    if (destination >= dev.destinations.size() || source >= dev.destinations[destination].sources.size()) {
      return InvalidParam;
    }
    Fill(destination, static_cast<int32_t>(source), dev.destinations[destination].sources[source], line);
    // Sources get the Source bit on top of the Active status that Fill sets.
    line.status |= MixerLineStatus::Source;
    return NoError;
  }
  // Each destination is checked before its own sources, and the first match in that order wins.
  uint32_t GetLineByComponent(uint32_t componentType, MixerLineInfo& line) override {
    auto& dev = owner_.devices[id_];
    for (uint32_t d = 0; d < dev.destinations.size(); ++d) {
      if (dev.destinations[d].line.componentType == componentType) return GetDestination(d, line);
      for (uint32_t s = 0; s < dev.destinations[d].sources.size(); ++s) {
        if (dev.destinations[d].sources[s].componentType == componentType) return GetSource(d, s, line);
      }
    }
    return MixerInvalidLine;
  }
  uint32_t GetLineControl(uint32_t lineId, uint32_t kind, MixerControlInfo& control) override {
    FakeMixer::Line* line = LineOf(lineId);
    if (!line) return MixerInvalidLine;
    for (size_t i = 0; i < line->controls.size(); ++i) {
      const auto& c = line->controls[i];
      if (c.kind != kind) continue;
      control = MixerControlInfo{};
      // For example, destination 2, source 1 gives line id 2<<12|2 = 8194, and its first control
      // gets 8194<<4|1 = 131105.
      control.controlId = FakeMixer::ControlId(lineId, i);
      control.type = kind;
      // Only Mux and Mixer selectors report items, one per stored value.
      control.items = (kind == MixerControlKind::Mux || kind == MixerControlKind::Mixer)
                          ? static_cast<uint32_t>(c.values.size())
                          : 0;
      control.maximum = c.maximum;
      return NoError;
    }
    return MixerInvalidControl;
  }
  uint32_t GetValues(uint32_t controlId, std::vector<uint32_t>& values) override {
    // A forced failure code takes precedence over the lookup, so tests can make reads fail on any
    // control.
    if (owner_.failGetValues != NoError) return owner_.failGetValues;
    auto* c = ControlOf(controlId);
    if (!c) return MixerInvalidControl;
    values = c->values;
    return NoError;
  }
  uint32_t SetValues(uint32_t controlId, const std::vector<uint32_t>& values) override {
    auto* c = ControlOf(controlId);
    if (!c) return MixerInvalidControl;
    // The values are stored as given, with no check against the item count or the maximum.
    c->values = values;
    return NoError;
  }
  uint32_t GetListTexts(uint32_t controlId, std::vector<std::string>& texts) override {
    auto* c = ControlOf(controlId);
    if (!c) return MixerInvalidControl;
    texts = c->texts;
    return NoError;
  }

 private:
  void Fill(uint32_t destination, int32_t source, const FakeMixer::Line& from, MixerLineInfo& line) {
    line = MixerLineInfo{};
    line.destination = destination;
    // A destination's own line (source -1) reports source 0; only the line id keeps the two apart.
    line.source = source < 0 ? 0 : static_cast<uint32_t>(source);
    // For a destination, LineId(d, -1) leaves the low twelve bits 0.
    line.lineId = FakeMixer::LineId(destination, source);
    line.status = MixerLineStatus::Active;
    line.componentType = from.componentType;
    line.targetType = MixerTarget::WaveIn;
    line.controls = static_cast<uint32_t>(from.controls.size());
    line.name = from.name;
  }
  FakeMixer::Line* LineOf(uint32_t lineId) {
    auto& dev = owner_.devices[id_];
    uint32_t d = lineId >> 12;
    // Low bits of 0 decode to -1, which means the destination's own line.
    int32_t s = static_cast<int32_t>(lineId & 0xFFF) - 1;
    if (d >= dev.destinations.size()) return nullptr;
    if (s < 0) return &dev.destinations[d].line;
    if (static_cast<size_t>(s) >= dev.destinations[d].sources.size()) return nullptr;
    return &dev.destinations[d].sources[static_cast<size_t>(s)];
  }
  FakeMixer::Control* ControlOf(uint32_t controlId) {
    FakeMixer::Line* line = LineOf(controlId >> 4);
    // A zero index field wraps to a huge value and fails the size check below. Only indexes 0 to
    // 14 fit in the four bits.
    size_t i = (controlId & 0xF) - 1;
    if (!line || i >= line->controls.size()) return nullptr;
    return &line->controls[i];
  }

  FakeMixer& owner_;
  uint32_t id_;
};

}  // namespace

uint32_t FakeMixer::GetDevCaps(uint32_t mixerId, MixerCaps& caps) {
  // Reports a device's name and its number of destinations.
  if (mixerId >= devices.size()) return BadDeviceId;
  caps.name = devices[mixerId].name;
  caps.destinations = static_cast<uint32_t>(devices[mixerId].destinations.size());
  return NoError;
}

uint32_t FakeMixer::Open(uint32_t mixerId, MixerNotify notify, std::unique_ptr<MixerDevice>& device) {
  if (mixerId >= devices.size()) return BadDeviceId;
  // Each Open replaces the receiver, so Notify reaches only the most recently opened device.
  notify_ = std::move(notify);
  device = std::make_unique<FakeMixerDevice>(*this, mixerId);
  return NoError;
}

}  // namespace tessaview::platform::fake
