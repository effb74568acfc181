#pragma once
// Identifiers of the add-on devices a machine can carry. 0..30 name devices and
// index the machine's peripheral slots; none (31) ends a list of attached types.
#include <array>
#include <cstdint>
#include <string_view>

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

struct PeripheralTypeName {
  PeripheralType value;
  std::string_view script;  // the scripting name
};

// Scripting names (glim.peripheral), in value order.
inline constexpr std::array kPeripheralTypeNames{
    PeripheralTypeName{PeripheralType::kempston_joystick, "kempston_joystick"},
    PeripheralTypeName{PeripheralType::kempston_mouse, "kempston_mouse"},
    PeripheralTypeName{PeripheralType::fuller_box, "fuller_box"},
    PeripheralTypeName{PeripheralType::fuller_orator, "fuller_orator"},
    PeripheralTypeName{PeripheralType::zx_if1, "zx_if1"},
    PeripheralTypeName{PeripheralType::zx_if2, "zx_if2"},
    PeripheralTypeName{PeripheralType::zx_printer, "zx_printer"},
    PeripheralTypeName{PeripheralType::uspeech, "uspeech"},
    PeripheralTypeName{PeripheralType::usource, "usource"},
    PeripheralTypeName{PeripheralType::qsboard, "qsboard"},
    PeripheralTypeName{PeripheralType::eme_soundbox, "eme_soundbox"},
    PeripheralTypeName{PeripheralType::eti_colorvideo, "eti_colorvideo"},
    PeripheralTypeName{PeripheralType::didaktic_melodik, "didaktic_melodik"},
    PeripheralTypeName{PeripheralType::multiface, "multiface"},
    PeripheralTypeName{PeripheralType::cheetah_specdrum, "cheetah_specdrum"},
    PeripheralTypeName{PeripheralType::boldfield_joystick, "boldfield_joystick"},
    PeripheralTypeName{PeripheralType::dk_speech_synth, "dk_speech_synth"},
    PeripheralTypeName{PeripheralType::dk_3channel_sound, "dk_3channel_sound"},
    PeripheralTypeName{PeripheralType::chroma_80, "chroma_80"},
    PeripheralTypeName{PeripheralType::chroma_81, "chroma_81"},
    PeripheralTypeName{PeripheralType::big_mouth, "big_mouth"},
    PeripheralTypeName{PeripheralType::zx_128_ay, "zx_128_ay"},
    PeripheralTypeName{PeripheralType::kempston_55_joystick, "kempston_55_joystick"},
    PeripheralTypeName{PeripheralType::tobrin_ay, "tobrin_ay"},
    PeripheralTypeName{PeripheralType::zon_x81, "zon_x81"},
    PeripheralTypeName{PeripheralType::specmate, "specmate"},
    PeripheralTypeName{PeripheralType::cheetah_sweet_talker, "cheetah_sweet_talker"},
    PeripheralTypeName{PeripheralType::datel_vox_box, "datel_vox_box"},
    PeripheralTypeName{PeripheralType::mikrogen_analogue_joystick, "mikrogen_analogue_joystick"},
    PeripheralTypeName{PeripheralType::mikrogen_digital_joystick, "mikrogen_digital_joystick"},
    PeripheralTypeName{PeripheralType::zebra_joystick, "zebra_joystick"},
    PeripheralTypeName{PeripheralType::none, "none"},
};
