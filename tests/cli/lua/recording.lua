-- A GIF and a WAV recorded by script over a counted number of frames, read
-- back by gifsicle and sox; the recorders' refusals and the canvas switch.
local H = glim.dofile("helpers.lua")
local eq, err = H.eq, H.err
local S = glim.status

local function command(text)
  local pipe = io.popen(text .. " 2>&1")
  local out = pipe:read("a")
  pipe:close()
  return out
end

-- Runs the machine for at least `count` frames; the number it ran.
local function run_frames(count)
  local start = glim.get_num_frames_executed()
  glim.pause(false)
  while glim.get_num_frames_executed() - start < count do glim.sleep(0.001) end
  glim.pause(true)
  return glim.get_num_frames_executed() - start
end

glim.create_machine(glim.model.spectrum_48k, glim.peripheral.none)
glim.pause(true)
local folder = H.scratch("recordings")

ktest.begin("GIF")
local gif = folder .. "/run.gif"
eq("not recording", glim.is_recording_gif(), false)
eq("started at 25 frames a second", glim.start_recording_gif(gif, 25, false), 0)
eq("recording", glim.is_recording_gif(), true)
local frames = run_frames(40)
glim.stop_recording_gif()
eq("stopped", glim.is_recording_gif(), false)
local info = command("gifsicle --info '" .. gif .. "'")
local images = tonumber(info:match("(%d+) images"))
eq("one image every second frame", images, frames // 2)
eq("the screen without its border", info:find("logical screen 256x192", 1, true) ~= nil, true)
-- The count above is able to fail: another rate gives another count.
eq("not one image a frame", images == frames, false)
eq("above 50 frames a second", glim.start_recording_gif(folder .. "/fast.gif", 60), S.bad_param)
eq("is refused", glim.is_recording_gif(), false)
eq("nothing written", glim.is_file(folder .. "/fast.gif"), false)
local bordered = folder .. "/border.gif"
eq("with the border", glim.start_recording_gif(bordered), 0)
run_frames(4)
glim.stop_recording_gif()
eq("is larger", command("gifsicle --info '" .. bordered .. "'"):find("logical screen 256x192", 1, true), nil)
glim.stop_recording_gif()
eq("stopping twice is harmless", glim.is_recording_gif(), false)
eq("needs a path", err(glim.start_recording_gif):find("bad argument #1", 1, true) ~= nil, true)
ktest.ende()

ktest.begin("audio")
local wav = folder .. "/run.wav"
eq("not recording", glim.is_recording_audio(), false)
eq("started", glim.start_recording_audio(wav), 0)
eq("recording", glim.is_recording_audio(), true)
local audioFrames = run_frames(50)
glim.stop_recording_audio()
eq("stopped", glim.is_recording_audio(), false)
-- 44100 samples a second, 882 a frame.
eq("its length in samples", tonumber(command("soxi -s '" .. wav .. "'")), audioFrames * 882)
eq("44.1 kHz", tonumber(command("soxi -r '" .. wav .. "'")), 44100)
eq("needs a path", err(glim.start_recording_audio):find("bad argument #1", 1, true) ~= nil, true)
ktest.ende()

ktest.begin("audio of a tone")
-- glimcli plays no sound, yet what a script records is the machine's sound:
-- a square wave from the beeper, made by a loop at 0x8000 that toggles the
-- speaker bit of port 0xFE.
local tone = {0x3E, 0x10, 0xD3, 0xFE, 0x06, 0x40, 0x10, 0xFE,   -- ld a,0x10: out (0xfe),a: delay
              0xAF, 0xD3, 0xFE, 0x06, 0x40, 0x10, 0xFE,         -- xor a: out (0xfe),a: delay
              0x18, 0xEF}                                       -- jr back to 0x8000
for i, byte in ipairs(tone) do glim.poke(0x8000 + i - 1, byte) end
glim.set_z80_register("pc", 0x8000)
local toneWav = folder .. "/tone.wav"
eq("started", glim.start_recording_audio(toneWav), 0)
run_frames(10)
glim.stop_recording_audio()
local file = io.open(toneWav, "rb")
local bytes = file:read("a")
file:close()
local data = bytes:find("data", 1, true)
local low, high = 0, 0
for at = data + 8, #bytes - 1, 2 do
  local sample = string.unpack("<i2", bytes, at)
  if sample < low then low = sample end
  if sample > high then high = sample end
end
eq("the samples swing", high - low > 1000, true)
ktest.ende()

ktest.begin("canvas")
eq("on at first", glim.is_canvas_enabled(), true)
eq("switching off gives the old state", glim.enable_canvas(false), true)
eq("off", glim.is_canvas_enabled(), false)
eq("no argument switches on", glim.enable_canvas(), false)
eq("on", glim.is_canvas_enabled(), true)
ktest.ende()

-- Switched off, the picture that scripts read keeps what it showed on every
-- Spectrum: a line typed meanwhile shows once the canvas is on again.
ktest.begin("canvas off on the Spectrums")
local function shows(text)
  return table.concat(glim.get_screen_as_text(), "\n"):find(text, 1, true) ~= nil
end
local function typed() return not glim.is_keyboard_assist_active() end
-- {name, model, the ROM files it boots on}
for _, case in ipairs({{"48K", glim.model.spectrum_48k, {}}, {"128K", glim.model.spectrum_128k, {"128-0", "128-1"}},
                       {"+3", glim.model.spectrum_plus3, {"plus3-40-0", "plus3-40-1", "plus3-40-2", "plus3-40-3"}}}) do
  local name, model = case[1], case[2]
  local rows = name .. ": ready, switched off, typed, not drawn while off, drawn once on"
  local boots = true
  for _, file in ipairs(case[3]) do boots = H.boots("roms/" .. file .. ".rom", rows) and boots end
  if not boots then goto left_out end
  glim.create_machine(model, glim.peripheral.none)
  glim.throttle(false)
  eq(name .. ": ready", H.run_until(glim.is_system_ready_for_keyboard_assist, 2000), true)
  if model ~= glim.model.spectrum_48k then
    -- 128 BASIC from the start-up menu
    glim.keyboard_assist_select_system_menu(1)
    H.run_until(typed, 3000)
    H.run_until(glim.is_system_ready_for_keyboard_assist, 1000)
  end
  eq(name .. ": switched off", glim.enable_canvas(false), true)
  eq(name .. ": typed", glim.keyboard_assist('PRINT "CANVASOFF"'), 0)
  H.run_until(typed, 3000)
  run_frames(5)
  eq(name .. ": not drawn while off", shows("CANVASOFF"), false)
  glim.enable_canvas(true)
  run_frames(1)
  eq(name .. ": drawn once on", shows("CANVASOFF"), true)
  ::left_out::
end
glim.throttle(true)
ktest.ende()
