/*
 * Presents the PulseAudio server as a mixer with two destinations: destination 0 lists the
 * server's sources and destination 1 its sinks. Calls that read state take the loop lock and
 * refresh a Snapshot of sources, sinks and default names sorted by server index, and lines,
 * controls and values are answered from it. Line ids pack a destination and a server index into
 * one number; control ids are handed out in the order GetLineControl first sees a line and kind,
 * and resolved back through the same table. Subscribed server events become control-change and
 * line-change notices for ids already handed out.
 */
#include "platform/pulse/PulseMixer.h"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseNames.h"

namespace tessaview::platform::pulse {
namespace {

using namespace platform::WaveResult;

constexpr uint32_t kDestinations = 2;
// In the low 24 bits this marks the destination line itself instead of a source or sink index.
constexpr uint32_t kDestinationLine = 0xFFFFFF;

// A source (destination 0) or a sink (destination 1).
struct Node {
  uint32_t index = 0;
  std::string name;
  std::string description;
  std::string shown;  // the description, told apart from the others'
  uint8_t channels = 0;
  pa_volume_t volume = 0;  // the average over the channels
  bool mute = false;
  // Set for a source that monitors a sink; GetSource shows it as an analog line rather than a
  // microphone.
  bool monitor = false;
};

struct Snapshot {
  // Indexed by destination; defaults holds the default source and sink names, compared with node
  // names to find the selected Mux item.
  std::vector<Node> nodes[kDestinations];
  std::string defaults[kDestinations];
};

uint32_t LineIdOf(uint32_t destination, uint32_t index) { return (destination + 1) << 24 | (index & 0xFFFFFF); }

template <class Info>
Node NodeOf(const Info* i) {
  // Serves both source and sink info through the fields they share; a missing description falls
  // back to the name.
  Node n;
  n.index = i->index;
  n.name = i->name ? i->name : "";
  n.description = i->description ? i->description : n.name;
  n.channels = i->channel_map.channels;
  n.volume = pa_cvolume_avg(&i->volume);
  n.mute = i->mute != 0;
  return n;
}

class PulseMixerDevice final : public MixerDevice {
 public:
  PulseMixerDevice(std::unique_ptr<PulseConnection> c, MixerNotify notify)
      : c_(std::move(c)), notify_(std::move(notify)) {}

  ~PulseMixerDevice() override {
    // The subscribe callback is cleared under the lock before the connection goes, so no event
    // reaches a destroyed device.
    PulseConnection::Lock lock(*c_);
    pa_context_set_subscribe_callback(c_->Context(), nullptr, nullptr);
  }

  // Takes a first snapshot and, only when someone is to be notified, installs the event callback
  // and asks for source, sink and server events; a failed request gives NoDriver.
  uint32_t Subscribe() {
    PulseConnection::Lock lock(*c_);
    if (uint32_t r = RefreshLocked(); r != NoError) return r;
    if (!notify_) return NoError;
    pa_context_set_subscribe_callback(c_->Context(), OnEvent, this);
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                                    PA_SUBSCRIPTION_MASK_SERVER);
    return c_->WaitFor(pa_context_subscribe(c_->Context(), mask, OnSuccess, c_.get())) ? NoError : NoDriver;
  }

  // Refreshes first, so connections counts the sources or sinks the server has now; the line's one
  // control is the Mux selector.
  uint32_t GetDestination(uint32_t destination, MixerLineInfo& line) override {
    if (destination >= kDestinations) return InvalidParam;
    PulseConnection::Lock lock(*c_);
    if (uint32_t r = RefreshLocked(); r != NoError) return r;
    line = MixerLineInfo{};
    line.destination = destination;
    line.lineId = LineIdOf(destination, kDestinationLine);
    line.status = MixerLineStatus::Active;
    line.componentType = destination == 0 ? MixerComponent::DstWaveIn : MixerComponent::DstSpeakers;
    line.targetType = destination == 0 ? MixerTarget::WaveIn : MixerTarget::WaveOut;
    line.channels = 2;
    line.connections = static_cast<uint32_t>(snapshot_.nodes[destination].size());
    line.controls = 1;
    line.name = destination == 0 ? "Recording Control" : "Playback Control";
    line.shortName = destination == 0 ? "Recording" : "Playback";
    return NoError;
  }

  // Reads the snapshot of the last refresh without refreshing, so source numbers stay those
  // GetDestination counted; source is a position in the sorted list, not a server index.
  uint32_t GetSource(uint32_t destination, uint32_t source, MixerLineInfo& line) override {
    if (destination >= kDestinations) return InvalidParam;
    PulseConnection::Lock lock(*c_);
    const auto& nodes = snapshot_.nodes[destination];
    if (source >= nodes.size()) return InvalidParam;
    const Node& n = nodes[source];
    line = MixerLineInfo{};
    line.destination = destination;
    line.source = source;
    line.lineId = LineIdOf(destination, n.index);
    line.status = MixerLineStatus::Source | MixerLineStatus::Active;
    // Every sink is shown as wave-out; sources are analog when they monitor a sink, else
    // microphone.
    line.componentType = destination == 1 ? MixerComponent::SrcWaveOut
                         : n.monitor      ? MixerComponent::SrcAnalog
                                          : MixerComponent::SrcMicrophone;
    line.targetType = destination == 0 ? MixerTarget::WaveIn : MixerTarget::WaveOut;
    line.channels = n.channels;
    line.controls = 2;
    line.name = n.shown;
    // shortName keeps the first 15 characters of the shown name.
    line.shortName = n.shown.substr(0, 15);
    return NoError;
  }

  // Searches each destination line before its sources, destination 0 first, and returns the first
  // line of the asked component type; each GetDestination refreshes, so each destination is read
  // fresh.
  uint32_t GetLineByComponent(uint32_t componentType, MixerLineInfo& line) override {
    for (uint32_t d = 0; d < kDestinations; ++d) {
      MixerLineInfo dest;
      if (uint32_t r = GetDestination(d, dest); r != NoError) return r;
      if (dest.componentType == componentType) {
        line = dest;
        return NoError;
      }
      for (uint32_t s = 0; s < dest.connections; ++s) {
        // line is overwritten by each source tried, so after a miss it holds the last one read;
        // only the return code tells success.
        if (GetSource(d, s, line) == NoError && line.componentType == componentType) return NoError;
      }
    }
    return MixerInvalidLine;
  }

  // Source lines are not checked against the snapshot: any line id with a valid destination gets
  // Volume or Mute, and only the destination line gets the Mux.
  uint32_t GetLineControl(uint32_t lineId, uint32_t kind, MixerControlInfo& control) override {
    PulseConnection::Lock lock(*c_);
    bool destinationLine = (lineId & 0xFFFFFF) == kDestinationLine;
    // A top byte of 0 wraps to 0xFFFFFFFF here and is refused by the check below.
    uint32_t destination = (lineId >> 24) - 1;
    if (destination >= kDestinations) return MixerInvalidLine;
    control = MixerControlInfo{};
    control.type = kind;
    if (destinationLine) {
      if (kind != MixerControlKind::Mux) return MixerInvalidControl;
      control.items = static_cast<uint32_t>(snapshot_.nodes[destination].size());
      control.name = "Source";
      // One item per source or sink, each value 0 or 1 for whether that item is selected.
      control.maximum = 1;
    } else if (kind == MixerControlKind::Volume) {
      control.name = "Volume";
      control.maximum = PA_VOLUME_NORM;
    } else if (kind == MixerControlKind::Mute) {
      control.name = "Mute";
      control.maximum = 1;
    } else {
      return MixerInvalidControl;
    }
    // Ids start at 1 and last for the device's life: the same line and kind give the same id
    // again, and controls_[id - 1] maps it back. Example: the first pair asked for gets 1, a
    // different pair next gets 2.
    auto key = std::make_pair(lineId, kind);
    auto it = controlIds_.find(key);
    if (it == controlIds_.end()) {
      it = controlIds_.emplace(key, static_cast<uint32_t>(controls_.size() + 1)).first;
      controls_.push_back(key);
    }
    control.controlId = it->second;
    return NoError;
  }

  // Refreshes so values reflect the server now: the Mux gives one value per node, 1 where its name
  // is the default, and Volume is capped at PA_VOLUME_NORM to stay within the control's maximum.
  uint32_t GetValues(uint32_t controlId, std::vector<uint32_t>& values) override {
    PulseConnection::Lock lock(*c_);
    if (uint32_t r = RefreshLocked(); r != NoError) return r;
    uint32_t destination;
    Node* node;
    uint32_t kind;
    if (uint32_t r = Resolve(controlId, destination, node, kind); r != NoError) return r;
    values.clear();
    if (kind == MixerControlKind::Mux) {
      for (const Node& n : snapshot_.nodes[destination]) values.push_back(n.name == snapshot_.defaults[destination]);
    } else if (kind == MixerControlKind::Volume) {
      values.push_back(std::min<uint32_t>(node->volume, PA_VOLUME_NORM));
    } else {
      values.push_back(node->mute ? 1 : 0);
    }
    return NoError;
  }

  // Resolves against the last snapshot, sends one request, waits for it and then refreshes so the
  // next read shows the change.
  uint32_t SetValues(uint32_t controlId, const std::vector<uint32_t>& values) override {
    PulseConnection::Lock lock(*c_);
    uint32_t destination;
    Node* node;
    uint32_t kind;
    if (uint32_t r = Resolve(controlId, destination, node, kind); r != NoError) return r;
    if (values.empty()) return InvalidParam;
    pa_context* ctx = c_->Context();
    pa_operation* op = nullptr;
    if (kind == MixerControlKind::Mux) {
      const auto& nodes = snapshot_.nodes[destination];
      size_t chosen = nodes.size();
      // The first value with a nonzero low byte picks the new default: {0, 1, 1} picks item 1. All
      // zero, or no value for any node, is InvalidParam.
      for (size_t i = 0; i < values.size() && i < nodes.size(); ++i) {
        if (values[i] & 0xFF) {
          chosen = i;
          break;
        }
      }
      if (chosen == nodes.size()) return InvalidParam;
      const char* name = nodes[chosen].name.c_str();
      op = destination == 0 ? pa_context_set_default_source(ctx, name, OnContextSuccess, c_.get())
                            : pa_context_set_default_sink(ctx, name, OnContextSuccess, c_.get());
    } else if (kind == MixerControlKind::Volume) {
      pa_cvolume v;
      // Every channel gets the one value given, capped at PA_VOLUME_NORM.
      pa_cvolume_set(&v, node->channels, std::min<uint32_t>(values[0], PA_VOLUME_NORM));
      op = destination == 0 ? pa_context_set_source_volume_by_index(ctx, node->index, &v, OnContextSuccess, c_.get())
                            : pa_context_set_sink_volume_by_index(ctx, node->index, &v, OnContextSuccess, c_.get());
    } else {
      // Only the low byte of the first value counts.
      int mute = (values[0] & 0xFF) ? 1 : 0;
      op = destination == 0 ? pa_context_set_source_mute_by_index(ctx, node->index, mute, OnContextSuccess, c_.get())
                            : pa_context_set_sink_mute_by_index(ctx, node->index, mute, OnContextSuccess, c_.get());
    }
    // A request that fails or times out gives NoDriver and leaves the snapshot as it was.
    if (!c_->WaitFor(op)) return NoDriver;
    return RefreshLocked();
  }

  // Answers only for the Mux; texts follow snapshot order, matching the Mux's item positions.
  uint32_t GetListTexts(uint32_t controlId, std::vector<std::string>& texts) override {
    PulseConnection::Lock lock(*c_);
    uint32_t destination;
    Node* node;
    uint32_t kind;
    if (uint32_t r = Resolve(controlId, destination, node, kind); r != NoError) return r;
    if (kind != MixerControlKind::Mux) return InvalidParam;
    texts.clear();
    for (const Node& n : snapshot_.nodes[destination]) texts.push_back(n.shown);
    return NoError;
  }

 private:
  // Both only wake the waiting thread; WaitFor then reads the operation's state.
  static void OnSuccess(pa_context*, int, void* c) { static_cast<PulseConnection*>(c)->Signal(); }
  static void OnContextSuccess(pa_context*, int, void* c) { static_cast<PulseConnection*>(c)->Signal(); }

  // The control's line in the current snapshot (loop lock held).
  uint32_t Resolve(uint32_t controlId, uint32_t& destination, Node*& node, uint32_t& kind) {
    // Ids are 1-based positions in controls_, so 0 and ids never handed out are refused.
    if (controlId == 0 || controlId > controls_.size()) return MixerInvalidControl;
    auto [lineId, k] = controls_[controlId - 1];
    kind = k;
    destination = (lineId >> 24) - 1;
    node = nullptr;
    // The destination line has no node, so node stays null; only the Mux is issued for that line.
    if ((lineId & 0xFFFFFF) == kDestinationLine) return NoError;
    // The server index is looked up again in the current snapshot, since a refresh can reorder or
    // drop nodes; a removed source or sink gives MixerInvalidLine.
    for (Node& n : snapshot_.nodes[destination]) {
      if (n.index == (lineId & 0xFFFFFF)) node = &n;
    }
    return node ? NoError : MixerInvalidLine;
  }

  // Re-reads the sources, sinks and defaults (loop lock held).
  uint32_t RefreshLocked() {
    // Builds into pending_ and moves it in only after all three requests finished, so a failed
    // refresh keeps the previous snapshot.
    pending_ = Snapshot{};
    pa_context* ctx = c_->Context();
    auto* sources = pa_context_get_source_info_list(
        ctx,
        [](pa_context*, const pa_source_info* i, int eol, void* u) {
          auto* self = static_cast<PulseMixerDevice*>(u);
          // The end-of-list call only signals and adds no node.
          if (eol) return self->c_->Signal();
          Node n = NodeOf(i);
          n.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
          self->pending_.nodes[0].push_back(n);
        },
        this);
    if (!c_->WaitFor(sources)) return NoDriver;
    auto* sinks = pa_context_get_sink_info_list(
        ctx,
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
          auto* self = static_cast<PulseMixerDevice*>(u);
          if (eol) return self->c_->Signal();
          self->pending_.nodes[1].push_back(NodeOf(i));
        },
        this);
    if (!c_->WaitFor(sinks)) return NoDriver;
    auto* server = pa_context_get_server_info(
        ctx,
        [](pa_context*, const pa_server_info* i, void* u) {
          auto* self = static_cast<PulseMixerDevice*>(u);
          // Without info the defaults stay empty, as reset above.
          if (i) {
            self->pending_.defaults[0] = i->default_source_name ? i->default_source_name : "";
            self->pending_.defaults[1] = i->default_sink_name ? i->default_sink_name : "";
          }
          self->c_->Signal();
        },
        this);
    if (!c_->WaitFor(server)) return NoDriver;
    for (auto& nodes : pending_.nodes) {
      // Sorting by server index fixes the order that source numbers and Mux items use, the same on
      // each refresh while the server's lines stay the same.
      std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.index < b.index; });
      std::vector<std::string> descriptions, names;
      for (const Node& n : nodes) {
        descriptions.push_back(n.description);
        names.push_back(n.name);
      }
      // Descriptions and names go in side by side, one per node, and shown[i] is taken for
      // nodes[i].
      const std::vector<std::string> shown = UniqueNames(descriptions, names);
      for (size_t i = 0; i < nodes.size(); ++i) nodes[i].shown = shown[i];
    }
    snapshot_ = std::move(pending_);
    return NoError;
  }

  // Server events (loop thread): new or removed lines are line changes of
  // the destination; a changed line is a change of its volume and mute; a
  // changed server (default source or sink) is a change of the selectors.
  static void OnEvent(pa_context*, pa_subscription_event_type_t t, uint32_t index, void* u) {
    // Runs on the loop thread with the loop lock held, which is what guards controlIds_ here;
    // notify_ is called from that thread.
    auto* self = static_cast<PulseMixerDevice*>(u);
    unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    unsigned type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // An unknown pair gives 0, so lines or kinds never asked for through GetLineControl are not
    // notified.
    auto controlIdOf = [&](uint32_t lineId, uint32_t kind) -> uint32_t {
      auto it = self->controlIds_.find({lineId, kind});
      return it == self->controlIds_.end() ? 0 : it->second;
    };
    // A server event may mean a new default source or sink, so each destination's Mux with an id
    // is notified.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      for (uint32_t d = 0; d < kDestinations; ++d) {
        if (uint32_t id = controlIdOf(LineIdOf(d, kDestinationLine), MixerControlKind::Mux)) {
          self->notify_(MixerMessage::ControlChange, id);
        }
      }
      return;
    }
    uint32_t destination = facility == PA_SUBSCRIPTION_EVENT_SOURCE ? 0
                           : facility == PA_SUBSCRIPTION_EVENT_SINK ? 1
                                                                    : 9;
    if (destination >= kDestinations) return;
    // A change of an existing source or sink notifies its Volume and Mute controls; a new or
    // removed one is a line change of the whole destination.
    if (type == PA_SUBSCRIPTION_EVENT_CHANGE) {
      for (uint32_t kind : {MixerControlKind::Volume, MixerControlKind::Mute}) {
        if (uint32_t id = controlIdOf(LineIdOf(destination, index), kind))
          self->notify_(MixerMessage::ControlChange, id);
      }
    } else {
      self->notify_(MixerMessage::LineChange, LineIdOf(destination, kDestinationLine));
    }
  }

  std::unique_ptr<PulseConnection> c_;
  MixerNotify notify_;
  // Guarded by the loop lock.
  Snapshot snapshot_;
  Snapshot pending_;
  // Maps (lineId, kind) to its id; controls_ holds the same pairs at id - 1, and the two grow
  // together.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> controlIds_;
  std::vector<std::pair<uint32_t, uint32_t>> controls_;
};

}  // namespace

uint32_t PulseMixer::NumDevs() {
  std::string error;
  // Present means a connection can be made now; it is dropped at once, and the check can take up
  // to the connect time-out.
  return PulseConnection::Connect(clientName_, error) ? 1 : 0;
}

uint32_t PulseMixer::GetDevCaps(uint32_t mixerId, MixerCaps& caps) {
  if (mixerId != 0) return BadDeviceId;
  std::string error;
  // Reachability is checked the same way, with a connection dropped at once.
  if (!PulseConnection::Connect(clientName_, error)) return NoDriver;
  caps.name = "PulseAudio";
  caps.destinations = kDestinations;
  return NoError;
}

uint32_t PulseMixer::Open(uint32_t mixerId, MixerNotify notify, std::unique_ptr<MixerDevice>& device) {
  // device is cleared first so it is null on every failure; the device owns a connection of its
  // own, apart from those NumDevs and GetDevCaps make.
  device.reset();
  if (mixerId != 0) return BadDeviceId;
  std::string error;
  auto c = PulseConnection::Connect(clientName_, error);
  if (!c) return NoDriver;
  auto d = std::make_unique<PulseMixerDevice>(std::move(c), std::move(notify));
  // A failed first refresh or subscribe drops the device and its connection.
  if (uint32_t r = d->Subscribe(); r != NoError) return r;
  device = std::move(d);
  return NoError;
}

}  // namespace tessaview::platform::pulse
