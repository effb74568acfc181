#pragma once
// The add-on devices a machine can carry, one slot each. 31 (none) ends the
// attached-device list of a machine. The values are the scripting constants of
// the "peripheral" table and the bit numbers of attached masks.
#include <cstdint>

enum class PeripheralType : std::uint32_t {
  kempston_joystick = 0,
  kempston_mouse = 1,
  fuller_box = 2,
  fuller_orator = 3,
  zx_if1 = 4,
  zx_if2 = 5,
  zx_printer = 6,
  uspeech = 7,
  usource = 8,
  qsboard = 9,
  eme_soundbox = 10,
  eti_colorvideo = 11,
  didaktic_melodik = 12,
  multiface = 13,
  cheetah_specdrum = 14,
  boldfield_joystick = 15,
  dk_speech_synth = 16,
  dk_3channel_sound = 17,
  chroma_80 = 18,
  chroma_81 = 19,
  big_mouth = 20,
  zx_128_ay = 21,
  kempston_55_joystick = 22,
  tobrin_ay = 23,
  zon_x81 = 24,
  specmate = 25,
  cheetah_sweet_talker = 26,
  datel_vox_box = 27,
  mikrogen_analogue_joystick = 28,
  mikrogen_digital_joystick = 29,
  zebra_joystick = 30,
  none = 31,
};

inline constexpr std::uint32_t kPeripheralSlotCount = 31;
