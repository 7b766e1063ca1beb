#pragma once
// TAudioMixer opens one mixer device, picks one destination line of it (the
// Master) and builds one TAudioMixerLine per source line of that destination.
// Through the lines it reads and writes volume (0 ... 100), mute and the
// destination's source selector; change notices become OnLineChange and
// OnControlChange.  Failures show as results (-1, a mute of true) and
// LastError, never as exceptions.
//
// Thread: the thread that creates the mixer uses it; notices are delivered
// through the UI thread given at construction (none: no notices).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mixer.h"
#include "platform/UiThread.h"

namespace tessaview::audio {

enum class TMixerControlType { mcVolume, mcMute, mcSelect, mcMix };
enum class TMixerLineComponentType {
  cmDstUndefined,
  cmDstDigital,
  cmDstLine,
  cmDstMonitor,
  cmDstSpeakers,
  cmDstHeadphones,
  cmDstTelephone,
  cmDstWaveIn,
  cmDstVoiceIn,
  cmSrcUndefined,
  cmSrcDigital,
  cmSrcLine,
  cmSrcMicrophone,
  cmSrcSynthesizer,
  cmCompactDisc,
  cmSrcTelephone,
  cmSrcPCSpeaker,
  cmSrcWaveOut,
  cmSrcAuxiliary,
  cmSrcAnalog
};
enum class TMixerLineFlag { lfActive, lfDisconnected, lfSource };

// A small set over an enumeration.
template <class E>
class TEnumSet {
 public:
  void Include(E e) { bits_ |= 1u << static_cast<unsigned>(e); }
  bool Contains(E e) const { return bits_ & (1u << static_cast<unsigned>(e)); }
  bool Empty() const { return bits_ == 0; }
  bool operator==(const TEnumSet&) const = default;

 private:
  uint32_t bits_ = 0;
};
using TMixerControlTypes = TEnumSet<TMixerControlType>;
using TMixerLineFlags = TEnumSet<TMixerLineFlag>;

class TAudioMixer;

class TAudioMixerLine {
 public:
  TAudioMixerLine(TAudioMixer& mixer, int32_t id);

  TAudioMixer& Mixer() const { return fMixer; }
  int32_t ID() const { return fID; }
  std::string Name() const { return fLineInfo.name.substr(0, 64); }
  uint32_t LastError() const { return fLastError; }
  TMixerLineComponentType ComponentType() const;
  TMixerLineFlags Flags() const;
  TMixerControlTypes AvailableControls() const { return fAvailableControls; }
  const platform::MixerLineInfo& LineInfo() const { return fLineInfo; }
  const platform::MixerControlInfo& Control(TMixerControlType kind) const {
    return fControls[static_cast<size_t>(kind)];
  }

  int32_t Volume();
  void SetVolume(int32_t value);
  bool Mute();
  int32_t SelectedLine();
  void SetSelectedLine(int32_t lineId);

  // Re-reads the line (ID -1: the destination itself).
  void ReadLineInfo(int32_t id);

 private:
  int32_t ListItemToLineID(uint32_t item, TMixerControlType kind);
  int32_t LineIDToListItem(int32_t lineId, TMixerControlType kind);
  bool SelectorKind(TMixerControlType& kind) const;

  int32_t fID;
  TAudioMixer& fMixer;
  platform::MixerLineInfo fLineInfo;
  uint32_t fLastError = 0;
  TMixerControlTypes fAvailableControls;
  std::array<platform::MixerControlInfo, 4> fControls;
};

using TMixerLineNotifyEvent = std::function<void(TAudioMixer& Sender, TAudioMixerLine& MixerLine)>;
using TMixerControlNotifyEvent =
    std::function<void(TAudioMixer& Sender, TAudioMixerLine& MixerLine, TMixerControlType ControlType)>;

class TAudioMixer {
 public:
  // Opens device 0, destination 0.
  explicit TAudioMixer(platform::Mixer& system, platform::UiThread* ui = nullptr);
  ~TAudioMixer();
  TAudioMixer(const TAudioMixer&) = delete;
  TAudioMixer& operator=(const TAudioMixer&) = delete;

  uint32_t MixerID() const { return fMixerID; }
  void SetMixerID(uint32_t value);
  std::string MixerName() const { return fMixerCaps.name; }
  void SetMixerName(const std::string& value);
  uint32_t DestinationID() const { return fDestinationID; }
  void SetDestinationID(uint32_t value);
  std::string DestinationName() const { return fMaster->Name(); }
  void SetDestinationName(const std::string& value);

  platform::MixerDevice* Handle() const { return fHandle.get(); }
  uint32_t LastError() const { return fLastError; }
  const platform::MixerCaps& MixerCaps() const { return fMixerCaps; }
  TAudioMixerLine& Master() { return *fMaster; }
  uint16_t MixerCount() const { return static_cast<uint16_t>(System.NumDevs()); }
  uint16_t DestinationCount() const { return static_cast<uint16_t>(fMixerCaps.destinations); }
  uint16_t LineCount() const { return static_cast<uint16_t>(fMaster->LineInfo().connections); }
  TAudioMixerLine& GetLines(int lineId) { return *fLines.at(static_cast<size_t>(lineId)); }
  // Append names; never clear `names`.  Return how many were appended.
  uint32_t FetchMixerNames(std::vector<std::string>& names);
  uint32_t FetchDestinationNames(std::vector<std::string>& names);
  bool FindMixerLine(TMixerLineComponentType componentType, uint32_t& destinationId, int32_t& lineId);

  TMixerLineNotifyEvent OnLineChange;
  TMixerControlNotifyEvent OnControlChange;

  // A change notice from the device; UI thread.
  void MixerWndProc(platform::MixerMessage message, uint32_t id);

 private:
  friend class TAudioMixerLine;
  void ReopenMixer(bool reopenDevice);
  void ClearLines() { fLines.clear(); }
  void BuildLines();

  platform::Mixer& System;
  platform::UiThread* Ui;
  std::unique_ptr<platform::MixerDevice> fHandle;
  uint32_t fMixerID = 0;
  platform::MixerCaps fMixerCaps;
  uint32_t fDestinationID = 0;
  std::vector<std::unique_ptr<TAudioMixerLine>> fLines;
  std::unique_ptr<TAudioMixerLine> fMaster;
  uint32_t fLastError = 0;
  // Lets queued notices find out that the mixer is gone.
  std::shared_ptr<TAudioMixer*> alive_;
};

}  // namespace tessaview::audio
