#pragma once
// The add-on devices a machine can carry, one slot each. 31 (none) ends the
// attached-device list of a machine. The values are the scripting constants of
// the "peripheral" table and the bit numbers of attached masks.
//
// The one table of their names lives here, below the devices, so that the
// machine framework, the scripting constants and the devices' own names all
// read the same rows.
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

inline constexpr std::uint32_t kPeripheralSlotCount = 31;

struct PeripheralTypeName {
  PeripheralType value;
  std::string_view script;   // the scripting name (glim.peripheral)
  std::string_view display;  // the device's name; empty for none, which names no device
};

// Every type in value order, none last.
inline constexpr std::array<PeripheralTypeName, kPeripheralSlotCount + 1> kPeripheralTypeNames{{
    {PeripheralType::kempston_joystick, "kempston_joystick", "Kempston Joystick Interface"},
    {PeripheralType::kempston_mouse, "kempston_mouse", "Kempston Mouse Interface"},
    {PeripheralType::fuller_box, "fuller_box", "Fuller Box"},
    {PeripheralType::fuller_orator, "fuller_orator", "Fuller Orator"},
    {PeripheralType::zx_if1, "zx_if1", "ZX Interface 1"},
    {PeripheralType::zx_if2, "zx_if2", "ZX Interface 2"},
    {PeripheralType::zx_printer, "zx_printer", "ZX Printer"},
    {PeripheralType::uspeech, "uspeech", "Currah MicroSpeech"},
    {PeripheralType::usource, "usource", "Currah MicroSource"},
    {PeripheralType::qsboard, "qsboard", "QuickSilva QS SoundBoard"},
    {PeripheralType::eme_soundbox, "eme_soundbox", "EME Soundbox"},
    {PeripheralType::eti_colorvideo, "eti_colorvideo", "ETI Colour Video"},
    {PeripheralType::didaktic_melodik, "didaktic_melodik", "Didaktic Melodik"},
    {PeripheralType::multiface, "multiface", "Romantic Robot Multiface"},
    {PeripheralType::cheetah_specdrum, "cheetah_specdrum", "Cheetah SpecDrum"},
    {PeripheralType::boldfield_joystick, "boldfield_joystick", "Boldfield Joystick Interface"},
    {PeripheralType::dk_speech_synth, "dk_speech_synth", "DK'Tronics Speech Synthesizer"},
    {PeripheralType::dk_3channel_sound, "dk_3channel_sound", "DK'Tronics 3 Channel Sound Synthesiser"},
    {PeripheralType::chroma_80, "chroma_80", "Chroma 80 Interface"},
    {PeripheralType::chroma_81, "chroma_81", "Chroma 81 Interface"},
    {PeripheralType::big_mouth, "big_mouth", "Big Mouth"},
    {PeripheralType::zx_128_ay, "zx_128_ay", "ZX Spectrum 128 AY Sound Chip"},
    {PeripheralType::kempston_55_joystick, "kempston_55_joystick", "Kempston '55' Joystick Interface"},
    {PeripheralType::tobrin_ay, "tobrin_ay", "Tobrin AY-3-8910"},
    {PeripheralType::zon_x81, "zon_x81", "BI-PAK ZON X-81"},
    {PeripheralType::specmate, "specmate", "Spec-Mate"},
    {PeripheralType::cheetah_sweet_talker, "cheetah_sweet_talker", "Cheetah Sweet Talker"},
    {PeripheralType::datel_vox_box, "datel_vox_box", "Datel Vox Box"},
    {PeripheralType::mikrogen_analogue_joystick, "mikrogen_analogue_joystick", "Mikro-Gen Analogue Joystick Interface"},
    {PeripheralType::mikrogen_digital_joystick, "mikrogen_digital_joystick", "Mikro-Gen Digital Joystick Interface"},
    {PeripheralType::zebra_joystick, "zebra_joystick", "Zebra Systems Joystick Interface"},
    {PeripheralType::none, "none", ""},
}};
