-- Machines and their devices: creation by number and name with device sets,
-- reset, attaching and detaching, device features and the input profiles.
local H = glim.dofile("helpers.lua")
local eq, err = H.eq, H.err
local P, M, F = glim.peripheral, glim.model, glim.peripheral_feature

local function attached()
  return table.concat(glim.get_attached_peripherals(), ",")
end

local function model()
  return (glim.get_machine_model())
end

-- An add-on whose ROM is missing is not attached: the rows that count on it
-- need its ROM.
local if1 = H.has("roms/if1-2.rom", "devices 1, devices 2, two kinds, ascending type order, is attached, "
                  .. "after detaching")
local multiface = H.has("roms/mf128.rom", "multiface attached, button, a button is supported, and has no state, "
                        .. "no colour board, a button's state, unsupported feature, press the button")

ktest.begin("create_machine")
-- {model argument, device arguments, model made, devices attached (nil: not
-- checked), whether the devices are there to attach}
local cases = {
  {M.spectrum_48k, {P.kempston_joystick, P.kempston_joystick, P.zx_if1}, M.spectrum_48k, "0,4", if1},
  {M.spectrum_48k, {P.zx_if1, P.kempston_joystick}, M.spectrum_48k, "0,4", if1},
  {M.spectrum_48k, {P.none}, M.spectrum_48k, ""},
  {M.spectrum_48k, {P.none, P.zx_if1}, M.spectrum_48k, ""},
  {"zx spectrum +3", {}, M.spectrum_plus3, nil},
  {"ZX SPECTRUM +3", {P.none}, M.spectrum_plus3, ""},
  {"plus3", {P.kempston_joystick}, M.spectrum_plus3, "0"},
  {"ZXSPECTRUM128", {P.fuller_box}, M.spectrum_128k, "2"},
  {"ZX Spectrum 48k", {P.kempston_joystick, "a string ends the list", P.zx_if1}, M.spectrum_48k, "0"},
  {M.spectrum_48k, {P.kempston_joystick, 4.0, P.zx_if1}, M.spectrum_48k, "0"},
  {M.zx81, {P.chroma_81}, M.zx81, "19"},
}
for i, c in ipairs(cases) do
  eq("made " .. i, glim.create_machine(c[1], table.unpack(c[2])), true)
  eq("model " .. i, model(), c[3])
  if c[4] and c[5] ~= false then eq("devices " .. i, attached(), c[4]) end
end
-- A device the model cannot take is left out without an error.
eq("a ZX81 with Interface 1", glim.create_machine(M.zx81, P.zx_if1), true)
eq("has none", attached(), "")
-- With no devices named, the model's configured ones come.
eq("defaults", glim.create_machine(M.spectrum_48k), true)
eq("default model", model(), M.spectrum_48k)
local bad = "create_machine: unrecognised machine name or id"
  .. " (valid names: 16k 48k 128k plus2 plus2a plus3 zx80 zx81 ace; or a value of glim.model)"
eq("model 9", err(glim.create_machine, 9), bad)
eq("model -1", err(glim.create_machine, -1), bad)
eq("an unknown name", err(glim.create_machine, "spectrum 49k"), bad)
eq("a float is its text", err(glim.create_machine, 5.0), bad)
eq("a table", err(glim.create_machine, {}), bad)
eq("device 32 before the model is checked", err(glim.create_machine, 9, 0, 32):match("create_machine: .*"),
   "create_machine: invalid peripheral constant at position 3: ")
eq("device -1", err(glim.create_machine, 1, -1):match("create_machine: .*"),
   "create_machine: invalid peripheral constant at position 2: ")
ktest.ende()

ktest.begin("reset_machine")
glim.create_machine(M.spectrum_48k, P.none)
glim.poke(32768, 0x5A)
glim.attach_peripheral(P.kempston_joystick)
glim.reset_machine()
eq("a soft reset keeps the devices", attached(), "0")
glim.reset_machine(true)
eq("a hard reset brings the defaults back", glim.is_peripheral_attached(P.kempston_joystick), false)
eq("and a 48K again", model(), M.spectrum_48k)
ktest.ende()

ktest.begin("attach and detach")
glim.create_machine(M.spectrum_48k, P.none)
eq("attach twice counts once", glim.attach_peripheral(P.kempston_joystick, P.kempston_joystick), 1)
eq("again counts nothing", glim.attach_peripheral(P.kempston_joystick), 0)
local kinds = glim.attach_peripheral(P.fuller_box, P.zx_if1)
if if1 then
  eq("two kinds", kinds, 2)
  eq("ascending type order", attached(), "0,2,4")
  eq("is attached", glim.is_peripheral_attached(P.zx_if1), true)
end
eq("is not attached", glim.is_peripheral_attached(P.zx_printer), false)
eq("not supported by the 48K", glim.attach_peripheral(P.chroma_81), 0)
eq("detach", glim.detach_peripheral(P.fuller_box, P.fuller_box, P.zx_printer), 1)
if if1 then eq("after detaching", attached(), "0,4") end
eq("attach none", err(glim.attach_peripheral, P.none):match("attach_peripheral: .*"),
   "attach_peripheral: invalid peripheral constant at position 1")
eq("detach 40 at 2", err(glim.detach_peripheral, 0, 40):match("detach_peripheral: .*"),
   "detach_peripheral: invalid peripheral constant at position 2")
eq("attach nothing", err(glim.attach_peripheral):match("attach_peripheral: .*"),
   "attach_peripheral: no valid peripherals specified")
eq("detach a text", err(glim.detach_peripheral, "kempston"):match("detach_peripheral: .*"),
   "detach_peripheral: no valid peripherals specified")
eq("is_peripheral_attached 31", err(glim.is_peripheral_attached, 31):match("invalid.*"),
   "invalid peripheral value at parameter #1")
ktest.ende()

ktest.begin("names")
eq("peripheral 4", glim.peripheral_name(4), "ZX Interface 1")
eq("peripheral 0", glim.peripheral_name(P.kempston_joystick), "Kempston Joystick Interface")
eq("feature 0", glim.peripheral_feature_name(F.activation_button), "Activation Button")
eq("feature 1", glim.peripheral_feature_name(1), "Character Generator")
eq("feature 2", glim.peripheral_feature_name(2), "Colour Board")
eq("joystick 5", glim.joystick_name(5), "Kempston Interface")
eq("joystick 12", glim.joystick_name(12), "Zebra Systems Ltd. Joystick Interface")
local range = {
  {glim.peripheral_name, {31}, "invalid peripheral value at parameter #1"},
  {glim.peripheral_name, {-1}, "invalid peripheral value at parameter #1"},
  {glim.peripheral_feature_name, {3}, "invalid peripheral feature value at parameter #1"},
  {glim.joystick_name, {13}, "invalid emulated joystick value at parameter #1"},
  {glim.query_peripheral_feature, {0, 3}, "invalid peripheral feature value at parameter #2"},
  {glim.set_profile, {3}, "invalid controller type value at parameter #1"},
  {glim.set_profile_joystick, {0, 13}, "invalid emulated joystick value at parameter #2"},
  {glim.set_profile_joystick, {-1, 0}, "invalid controller type value at parameter #1"},
}
for i, c in ipairs(range) do
  eq("range error " .. i, err(c[1], table.unpack(c[2])):match("invalid.*"), c[3])
end
ktest.ende()

ktest.begin("features")
-- The 128K's Multiface has a button; the ZX81's Chroma 81 two switches.
glim.create_machine(M.spectrum_128k, P.multiface)
eq("features of a missing device", glim.get_peripheral_features(P.zx_if1), nil)
local supported, state = glim.query_peripheral_feature(P.zx_if1, F.colour_board)
eq("missing device: nil", supported, nil)
eq("missing device: nil state", state, nil)
eq("missing device", glim.set_peripheral_feature_state(P.zx_if1, F.colour_board, true),
   glim.status.hardware_not_present)
if multiface then
  eq("multiface attached", glim.is_peripheral_attached(P.multiface), true)
  eq("button", table.concat(glim.get_peripheral_features(P.multiface), ","), "0")
  supported, state = glim.query_peripheral_feature(P.multiface, F.activation_button)
  eq("a button is supported", supported, true)
  eq("and has no state", state, nil)
  supported, state = glim.query_peripheral_feature(P.multiface, F.colour_board)
  eq("no colour board", supported, false)
  eq("a button's state", glim.query_peripheral_feature_state(P.multiface, F.activation_button), nil)
  eq("unsupported feature", glim.set_peripheral_feature_state(P.multiface, F.colour_board, true),
     glim.status.unsupported)
  eq("press the button", glim.set_peripheral_feature_state(P.multiface, F.activation_button), 0)
end

glim.create_machine(M.zx81, P.chroma_81)
eq("switches", table.concat(glim.get_peripheral_features(P.chroma_81), ","), "1,2")
eq("colour board off at start", glim.query_peripheral_feature_state(P.chroma_81, F.colour_board), false)
eq("switch it on", glim.set_peripheral_feature_state(P.chroma_81, F.colour_board, true), 0)
eq("on", glim.query_peripheral_feature_state(P.chroma_81, F.colour_board), true)
supported, state = glim.query_peripheral_feature(P.chroma_81, F.colour_board)
eq("query: supported", supported, true)
eq("query: state", state, true)
eq("the other switch stays off", glim.query_peripheral_feature_state(P.chroma_81, F.character_generator), false)
eq("only the boolean true switches on", glim.set_peripheral_feature_state(P.chroma_81, F.colour_board, 1), 0)
eq("off again", glim.query_peripheral_feature_state(P.chroma_81, F.colour_board), false)
ktest.ende()

ktest.begin("profiles")
eq("default profile", glim.default_profile_name(), "Default")
glim.dump_profiles()
glim.set_profile(glim.controller.keyboard, "")
glim.set_profile(glim.controller.keyboard, 5)
glim.set_profile(glim.controller.keyboard)
eq("the keyboard's joystick in Default", glim.set_profile_joystick(glim.controller.keyboard, 5), 0)
eq("named Default", glim.set_profile_joystick(glim.controller.keyboard, 2, "Default"), 0)
eq("empty counts as Default", glim.set_profile_joystick(glim.controller.keyboard, 1, ""), 0)
eq("a profile that does not exist", glim.set_profile_joystick(glim.controller.keyboard, 5, "Nobody"),
   glim.status.not_found)
ktest.ende()

glim.create_machine(M.spectrum_48k)
