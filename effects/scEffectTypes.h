#pragma once
// The value types of the frame effects: which effects are on (TUseFilters)
// and their parameters (TFilterValues).  The camera holds one of each; the
// effect step reads them for every frame.
#include <cstdint>
#include <initializer_list>

namespace tessaview::effects {

// The ordinal is the bit number in TUseFilters.
enum TUseFilter : uint8_t {
  UseReverseColor = 0,
  UseGrayScale = 1,
  UseSepia = 2,
  UseRotateImage = 3,
  UseColorNoise = 4,
  UseMonoNoise = 5,
  UsePosterize = 6,
  UseColorAdjust = 7,
  UseSaturation = 8,
  UseDarkness = 9,
  UseBrightness = 10,
  UseContrast = 11,
};

// A set of TUseFilter held as a 16-bit mask.
class TUseFilters {
 public:
  constexpr TUseFilters() = default;
  constexpr TUseFilters(std::initializer_list<TUseFilter> filters) {
    for (auto f : filters) Include(f);
  }
  static constexpr TUseFilters FromMask(uint16_t mask) {
    TUseFilters s;
    s.mask_ = mask;
    return s;
  }
  constexpr bool Contains(TUseFilter f) const { return (mask_ >> f) & 1u; }
  constexpr void Include(TUseFilter f) { mask_ = static_cast<uint16_t>(mask_ | (1u << f)); }
  constexpr void Exclude(TUseFilter f) { mask_ = static_cast<uint16_t>(mask_ & ~(1u << f)); }
  constexpr bool Empty() const { return mask_ == 0; }
  constexpr uint16_t Mask() const { return mask_; }
  constexpr bool operator==(const TUseFilters&) const = default;

 private:
  uint16_t mask_ = 0;
};

enum class TScreenRotate : uint8_t { RLeft, RRight, RReverse, RHorizontal, RVertical };

// The effect parameters.  Values are stored without range checks; the ten
// integer values share one indexed setter that stores only when the value
// differs (any other index does nothing).
class TFilterValues {
 public:
  enum Index : int {
    ColorNoise = 0,
    MonoNoise = 1,
    Posterize = 2,
    RedColor = 3,
    GreenColor = 4,
    BlueColor = 5,
    Saturation = 6,
    Darkness = 7,
    Brightness = 8,
    Contrast = 9,
  };

  int32_t Value(int index) const { return index >= 0 && index < 10 ? values_[index] : 0; }
  void SetValue(int index, int32_t value) {
    if (index >= 0 && index < 10 && values_[index] != value) values_[index] = value;
  }
  TScreenRotate TypeScreenRotate() const { return rotate_; }
  void SetTypeScreenRotate(TScreenRotate r) { rotate_ = r; }

  int32_t ValueColorNoise() const { return values_[ColorNoise]; }
  int32_t ValueMonoNoise() const { return values_[MonoNoise]; }
  int32_t ValuePosterize() const { return values_[Posterize]; }
  int32_t ValueRedColor() const { return values_[RedColor]; }
  int32_t ValueGreenColor() const { return values_[GreenColor]; }
  int32_t ValueBlueColor() const { return values_[BlueColor]; }
  int32_t ValueSaturation() const { return values_[Saturation]; }
  int32_t ValueDarkness() const { return values_[Darkness]; }
  int32_t ValueBrightness() const { return values_[Brightness]; }
  int32_t ValueContrast() const { return values_[Contrast]; }

  bool operator==(const TFilterValues&) const = default;

 private:
  // Defaults: posterize 1, saturation 255, the rest 0; rotation RLeft.
  int32_t values_[10] = {0, 0, 1, 0, 0, 0, 255, 0, 0, 0};
  TScreenRotate rotate_ = TScreenRotate::RLeft;
};

}  // namespace tessaview::effects
