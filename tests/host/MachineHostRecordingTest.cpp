// The host's session recorders (GIF and WAV) and POK trainer files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

#include "HostTestSupport.h"
#include "foundation/SettingsStore.h"
#include "host/AnimatedGIFRecorder.h"
#include "host/WAVRecorder.h"
#include "snapshot/SGDPokeManager.h"
#include "foundation/SettingsGuard.h"
#include "support/WaitingWriter.h"
#include "tests/tape/TapeFixtures.h"
#include "machine/Machine.h"
#include "peripherals/sound/EmulatedAudioDevice.h"
#include "tape/CassetteDeck.h"

namespace {

using hosttest::N;
using hosttest::ObserverLog;
using tapetest::Bytes;

class MachineHostRecordingTest : public ::testing::Test {
 protected:
  MachineHostRecordingTest() {
    hosttest::UseSpectrumROMs();
    SettingsStore& store = SettingsStore::Instance();
    store.GIFTargetFPS = 25;
    store.GIFIncludeBorder = false;
    store.GIFOptimiseTransparency = true;
    store.GIFOptimiseSubWindow = false;
  }

  static Bytes Head(const std::filesystem::path& path, std::size_t count) {
    Bytes bytes = testsupport::ReadAll(path);
    bytes.resize(std::min(bytes.size(), count));
    return bytes;
  }
  static Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

  testsupport::SettingsGuard settings;
  hosttest::LogSink log;
  testsupport::TempDir dir;
};

TEST_F(MachineHostRecordingTest, GIFFramesFollowTheHostsTicksAndTheFileIsFinalisedWithTheHost) {
  const std::filesystem::path first = dir / "first.gif";
  const std::filesystem::path second = dir / "second.gif";
  const std::filesystem::path still = dir / "still.gif";
  {
    MachineHost host(nullptr);
    ObserverLog observer(host);
    EXPECT_EQ(host.StartRecordingGIF(first, 25, false), Status::no_machine);
    EXPECT_EQ(host.GetGIFRecorder(), nullptr);

    host.CreateMachine(Model::spectrum_48k);
    host.SetThrottle(false);
    observer.notes.clear();
    log.lines.clear();
    ASSERT_EQ(host.StartRecordingGIF(first, 25, false), Status::ok);
    EXPECT_EQ(hosttest::HostLines(log, 0),
              std::vector<std::string>{"[HOST] Creating GIF \"" + first.string() +
                                       "\" @ 25 FPS. Include border: no. Optimisations: Transparency "});
    EXPECT_EQ(observer.notes, std::vector{N(ObserverEvent::GIFRecording, 1)});

    // 25 captures a second of 50 frames: every second frame is captured.
    for (int tick = 0; tick < 10; ++tick) ASSERT_TRUE(host.Update(tick));
    EXPECT_EQ(host.GetGIFRecorder()->GetFramesAdded(), 5u);
    host.AddGIFFrame();
    EXPECT_EQ(host.GetGIFRecorder()->GetFramesAdded(), 6u);

    // A new recording finalises the old one first.
    observer.notes.clear();
    ASSERT_EQ(host.StartRecordingGIF(second, 0, true), Status::ok);
    EXPECT_EQ(observer.notes, (std::vector{N(ObserverEvent::GIFRecording, 0), N(ObserverEvent::GIFRecording, 1)}));
    EXPECT_EQ(Head(first, 6), Text("GIF89a"));
    host.Update(20);

    // A refused start leaves no recorder and tells nobody it began.
    const std::filesystem::path refused = dir / "refused.gif";
    observer.notes.clear();
    EXPECT_EQ(host.StartRecordingGIF(refused, 60, true), Status::bad_param);
    EXPECT_EQ(host.GetGIFRecorder(), nullptr);
    EXPECT_EQ(observer.notes, std::vector{N(ObserverEvent::GIFRecording, 0)});

    EXPECT_EQ(Head(second, 6), Text("GIF89a"));

    ASSERT_EQ(host.StartRecordingGIF(still, 0, true), Status::ok);
    host.AddGIFFrame();
    EXPECT_FALSE(std::filesystem::exists(still));  // still being written
  }
  EXPECT_EQ(Head(still, 6), Text("GIF89a"));
}

// A front end's reserved recordings and a script's replace one another as
// any two starts do: the one ended is written as it stands, and the end is
// logged with the files named. A script's recording into the front end's
// file is refused and counted. A GIF stopped before its first frame holds the
// screen as its one frame.
TEST_F(MachineHostRecordingTest, AFrontEndsRecordingsAndAScriptsReplaceEachOtherAndSaySo) {
  using Request = MachineHost::RecordingRequest;
  const std::filesystem::path gif = dir / "run.gif";
  const std::filesystem::path wav = dir / "run.wav";
  const std::filesystem::path early = dir / "early.gif";
  const std::filesystem::path mine = dir / "mine.gif";
  const std::filesystem::path mineWav = dir / "mine.wav";
  MachineHost host(nullptr);
  host.CreateMachine(Model::spectrum_48k);
  host.ReserveRecording(gif, MachineHost::kRecordGIF, "--makegif");
  host.ReserveRecording(wav, MachineHost::kRecordAudio, "--recaudio");
  ObserverLog observer(host);
  log.lines.clear();

  // A script's GIF begun before the front end's: the front end's start ends it.
  ASSERT_EQ(host.StartRecordingGIF(early, 25, false), Status::ok);
  ASSERT_EQ(host.StartRecordingGIF(gif, 25, false, Request::frontEnd), Status::ok);
  ASSERT_EQ(host.StartRecordingAudio(wav, Request::frontEnd), Status::ok);
  EXPECT_EQ(Head(early, 6), Text("GIF89a"));
  // The front end's file is refused; another replaces the recording.
  EXPECT_EQ(host.StartRecordingGIF(gif, 25, false), Status::prohibited);
  EXPECT_EQ(host.StartRecordingAudio(wav), Status::prohibited);
  ASSERT_NE(host.GetGIFRecorder(), nullptr);
  EXPECT_EQ(host.GetGIFRecorder()->GetPath(), gif);
  EXPECT_EQ(host.StartRecordingGIF(mine, 25, false), Status::ok);
  EXPECT_EQ(Head(gif, 6), Text("GIF89a"));
  EXPECT_EQ(host.GetGIFRecorder()->GetPath(), mine);
  EXPECT_EQ(host.StopRecordingAudio(), Status::ok);
  EXPECT_EQ(host.GetWAVRecorder(), nullptr);
  EXPECT_EQ(Head(wav, 4), Text("RIFF"));
  EXPECT_EQ(host.StartRecordingAudio(mineWav), Status::ok);
  EXPECT_EQ(host.GetRefusedOutputCount(), 2u);

  const std::vector<std::string> refusals = hosttest::HostLines(log, 2);
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0], "[HOST] Unable to record GIF: \"" + gif.string() +
                             "\" is an output of this run already, and two outputs never share a file");
  const std::vector<std::string> ends = hosttest::HostLines(log, 1);
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[0], "[HOST] The GIF recording \"" + early.string() +
                         "\" that a script started ends here, as --makegif starts its own; it is written as it stands");
  EXPECT_EQ(ends[1], "[HOST] The GIF recording \"" + gif.string() +
                         "\" that --makegif asked for ends here, as a script starts the GIF \"" + mine.string() +
                         "\"; it is written as it stands");
  EXPECT_EQ(ends[2], "[HOST] The audio recording \"" + wav.string() +
                         "\" that --recaudio asked for ends here, as a script stops it; it is written as it stands");

  // A script's recordings replacing each other say nothing more.
  EXPECT_EQ(host.GetGIFRecorder()->GetFramesAdded(), 0u);
  EXPECT_EQ(host.StopRecordingGIF(), Status::ok);
  EXPECT_EQ(host.StopRecordingAudio(), Status::ok);
  EXPECT_EQ(hosttest::HostLines(log, 1).size(), 3u);
  EXPECT_EQ(Head(mine, 6), Text("GIF89a"));
  EXPECT_EQ(Head(mineWav, 4), Text("RIFF"));
  EXPECT_EQ(host.GetFailedRecordingCount(), 0u);
  EXPECT_EQ(observer.notes, (std::vector{N(ObserverEvent::GIFRecording, 1), N(ObserverEvent::GIFRecording, 0),
                                         N(ObserverEvent::GIFRecording, 1), N(ObserverEvent::GIFRecording, 0),
                                         N(ObserverEvent::GIFRecording, 1), N(ObserverEvent::GIFRecording, 0)}));
}

// Each refused output and each recording that could not be written is told
// to the front end as it is counted, in the words of its log line, so that a
// front end whose log nobody reads can say it.
TEST_F(MachineHostRecordingTest, EachRefusalAndLostRecordingIsToldAsItIsCounted) {
  const std::filesystem::path sub = dir / "sub";
  std::filesystem::create_directory(sub);
  MachineHost host(nullptr);
  host.CreateMachine(Model::spectrum_48k);
  std::vector<std::string> told;
  host.outputFailed = [&told](const std::string& text) { told.push_back(text); };
  host.ReserveOutput(dir / "end.szx", "save");
  host.ReserveRecording(dir / "run.gif", MachineHost::kRecordGIF, "--makegif");
  log.lines.clear();
  EXPECT_EQ(host.CheckOutputPath(dir / "end.szx", "save GIF screenshot"), Status::prohibited);
  EXPECT_EQ(host.StartRecordingGIF(dir / "run.gif", 25, false), Status::prohibited);
  EXPECT_EQ(host.GetRefusedOutputCount(), 2u);
  ASSERT_EQ(host.StartRecordingGIF(sub / "r.gif", 25, false), Status::ok);
  ASSERT_EQ(host.StartRecordingAudio(sub / "r.wav"), Status::ok);
  ASSERT_TRUE(std::filesystem::remove(sub));
  EXPECT_EQ(host.StopRecordingGIF(), Status::error_saving_file);
  EXPECT_EQ(host.StopRecordingAudio(), Status::error_saving_file);
  EXPECT_EQ(host.GetFailedRecordingCount(), 2u);
  // The errors the log has, without their channel tags ("[HOST] ").
  std::vector<std::string> errors;
  for (const hosttest::LogSink::Line& line : log.lines)
    if (line.level == 2) errors.push_back(line.text.substr(7));
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(told, errors);
}

// The text of a WAV file's INFO entry `id`; empty when it has none.
std::string InfoText(const Bytes& wav, const std::string& id) {
  const auto at = std::search(wav.begin(), wav.end(), id.begin(), id.end());
  if (at == wav.end() || wav.end() - at < 8) return {};
  const std::size_t start = static_cast<std::size_t>(at - wav.begin()) + 8;
  const std::size_t length = wav[start - 4] | (wav[start - 3] << 8) | (wav[start - 2] << 16) |
                             (static_cast<std::size_t>(wav[start - 1]) << 24);
  if (start + length > wav.size()) return {};
  return std::string(wav.begin() + static_cast<std::ptrdiff_t>(start),
                     wav.begin() + static_cast<std::ptrdiff_t>(start + length));
}

TEST_F(MachineHostRecordingTest, WAVRecordingIsFinalisedWhenReplacedAndWithTheHost) {
  const std::filesystem::path before = dir / "before.wav";
  const std::filesystem::path first = dir / "first.wav";
  const std::filesystem::path second = dir / "second.wav";
  {
    MachineHost host(nullptr);
    // A host before its first machine records too; the file names no model.
    ASSERT_EQ(host.StartRecordingAudio(before), Status::ok);
    ASSERT_NE(host.GetWAVRecorder(), nullptr);
    EXPECT_TRUE(host.GetWAVRecorder()->IsOpen());
    host.CreateMachine(Model::spectrum_48k);
    ASSERT_EQ(host.StartRecordingAudio(first), Status::ok);
    EXPECT_EQ(hosttest::HostLines(log, 0).back(), "[HOST] Recording audio to \"" + first.string() + "\"");
    host.GetWAVRecorder()->AddSamples(host.audioBuffer);
    ASSERT_EQ(host.StartRecordingAudio(second), Status::ok);
    EXPECT_EQ(Head(first, 4), Text("RIFF"));
    host.GetWAVRecorder()->AddSamples(host.audioBuffer);
  }
  const Bytes header = Head(second, 12);
  EXPECT_EQ(Bytes(header.begin() + 8, header.end()), Text("WAVE"));
  EXPECT_EQ(std::filesystem::file_size(second), std::filesystem::file_size(first));

  const Bytes empty = testsupport::ReadAll(before);
  EXPECT_EQ(InfoText(empty, "IART"), "<none>");
  EXPECT_EQ(InfoText(empty, "ICMT"), "Audio recording of session");
  EXPECT_EQ(InfoText(testsupport::ReadAll(first), "IART"), "ZX Spectrum 48k");
  // Finalised when the next recording began: its sizes are patched, with no
  // samples.
  ASSERT_GE(empty.size(), 8u);
  EXPECT_EQ(empty[4] | (empty[5] << 8) | (empty[6] << 16) | (empty[7] << 24), static_cast<int>(empty.size() - 8));
  EXPECT_EQ(empty.end()[-4] | empty.end()[-3] | empty.end()[-2] | empty.end()[-1], 0);
}

// A recording whose file cannot be made is refused at its start: a GIF
// with unsupported, a WAV file with error_opening_file, for a folder, a path
// in a missing folder and a pipe, which is never opened (a program waiting
// to write to it stays waiting). Nothing is recorded and what stands at the
// path is left as it was.
TEST_F(MachineHostRecordingTest, ARecordingWhoseFileCannotBeMadeIsRefusedAtItsStart) {
  enum class Place { folder, missingFolder, pipe };
  const struct {
    const char* name;
    bool gif;
    Place place;
    Status status;
  } cases[] = {
      {"folder.gif", true, Place::folder, Status::unsupported},
      {"missing/x.gif", true, Place::missingFolder, Status::unsupported},
      {"pipe.gif", true, Place::pipe, Status::unsupported},
      {"folder.wav", false, Place::folder, Status::error_opening_file},
      {"missing/x.wav", false, Place::missingFolder, Status::error_opening_file},
      {"pipe.wav", false, Place::pipe, Status::error_opening_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / c.name;
    std::unique_ptr<testsupport::WaitingWriter> writer;
    if (c.place == Place::folder) std::filesystem::create_directory(path);
    if (c.place == Place::pipe) {
      writer = std::make_unique<testsupport::WaitingWriter>(path);
      ASSERT_TRUE(writer->Ready());
    }
    MachineHost host(nullptr);
    host.CreateMachine(Model::spectrum_48k);
    host.SetThrottle(false);
    ObserverLog observer(host);
    const Status status = c.gif ? host.StartRecordingGIF(path, 25, false) : host.StartRecordingAudio(path);
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(host.GetGIFRecorder() && host.GetGIFRecorder()->IsOpen());
    EXPECT_FALSE(host.GetWAVRecorder() && host.GetWAVRecorder()->IsOpen());
    EXPECT_TRUE(observer.notes.empty());
    for (int tick = 0; tick < 4; ++tick) host.Update(tick);
    EXPECT_EQ(c.gif ? host.StopRecordingGIF() : host.StopRecordingAudio(), Status::ok);
    EXPECT_EQ(host.GetFailedRecordingCount(), 0u);
    if (c.place == Place::folder) {
      EXPECT_TRUE(std::filesystem::is_empty(path));
    }
    if (c.place == Place::missingFolder) {
      EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
    }
    if (writer) {
      EXPECT_FALSE(writer->WasOpened()) << "the pipe was opened";
      std::string end;
      EXPECT_EQ(writer->Collect(end), "hi\n");
      EXPECT_EQ(end, "exit 0");
    }
  }
}

// The start decides what the end would: a file that could never be put in
// place (no name, a name longer than a file's can be, a missing folder) is
// refused at once with a line that says why; the longest names work.
TEST_F(MachineHostRecordingTest, ARecordingsStartRefusesWhatItsEndWouldAndSaysWhy) {
  const auto named = [this](std::size_t length, const char* extension) {
    return dir / (std::string(length - 4, 'n') + extension);
  };
  const std::string tooLong = " (the name is longer than 255 bytes)";
  const std::string missing = " (the folder \"" + (dir / "nodir").string() + "\" does not exist)";
  const struct {
    std::filesystem::path path;
    bool gif;
    Status status;
    std::string why;  // after the recorder's "cannot create" line and the path
  } cases[] = {
      {"", false, Status::error_opening_file, " (no file name given)"},
      {named(256, ".gif"), true, Status::unsupported, tooLong},
      {named(256, ".wav"), false, Status::error_opening_file, tooLong},
      {dir / "nodir" / "x.gif", true, Status::unsupported, missing},
      {dir / "nodir" / "x.wav", false, Status::error_opening_file, missing},
      {named(240, ".gif"), true, Status::ok, {}},
      {named(255, ".gif"), true, Status::ok, {}},
      {named(240, ".wav"), false, Status::ok, {}},
      {named(255, ".wav"), false, Status::ok, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string().size());
    SCOPED_TRACE(c.path.string());
    MachineHost host(nullptr);
    host.CreateMachine(Model::spectrum_48k);
    host.SetThrottle(false);
    log.lines.clear();
    const Status status = c.gif ? host.StartRecordingGIF(c.path, 25, false) : host.StartRecordingAudio(c.path);
    EXPECT_EQ(status, c.status);
    const std::string tag = c.gif ? "[AGIF] Begin: cannot create \"" : "[WAVR] Cannot create \"";
    const std::vector<std::string> refusals = log.With(tag);
    if (c.status == Status::ok) {
      EXPECT_TRUE(refusals.empty());
    } else {
      EXPECT_EQ(refusals, std::vector<std::string>{tag + c.path.string() + "\"" + c.why});
    }
    for (int tick = 0; tick < 4; ++tick) host.Update(tick);
    EXPECT_EQ(c.gif ? host.StopRecordingGIF() : host.StopRecordingAudio(), Status::ok);
    EXPECT_EQ(host.GetFailedRecordingCount(), 0u);
    std::error_code error;
    EXPECT_EQ(std::filesystem::is_regular_file(c.path, error), c.status == Status::ok);
    // A screen saved as a GIF is refused as its recording is.
    if (c.gif) {
      std::filesystem::remove(c.path, error);
      EXPECT_EQ(AnimatedGIFRecorder::SaveScreenAsGIF(*host.GetMachine(), c.path, false, false), c.status);
      EXPECT_EQ(std::filesystem::is_regular_file(c.path, error), c.status == Status::ok);
    }
  }
}

TEST_F(MachineHostRecordingTest, POKFileListsItsTrainersInTheLoadReport) {
  MachineHost host(nullptr);
  host.CreateMachine(Model::spectrum_48k);
  const std::filesystem::path path = dir / "game.pok";
  testsupport::WriteAll(path, Text("NInfinite lives\nM 8 32768 0 1\nZ 8 32769 0 1\n"
                                   "NNo enemies\nZ 8 40000 201 0\nY\n"));
  ASSERT_EQ(host.LoadFile(path, true), Status::ok);
  const std::vector<std::string>& lines = host.loadReport.lines;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Loading \"" + path.string() + "\"");
  EXPECT_EQ(lines[2], "  Trainer #1: Infinite lives (2 bytes)");
  EXPECT_EQ(lines[3], "  Trainer #2: No enemies (1 bytes)");
  EXPECT_EQ(host.GetPokeManager().GetTrainers().size(), 2u);

  // A new machine drops the trainers.
  host.CreateMachine(Model::spectrum_48k);
  EXPECT_TRUE(host.GetPokeManager().GetTrainers().empty());
}

}  // namespace

namespace {

// A whole session through the host: a 48K auto-loads a tape that loads a
// red screen, while the host records a GIF and the test, as a front end's
// mixer would, hands each frame's sound to the WAV recorder.
TEST_F(MachineHostRecordingTest, SessionGIFShowsTheLoadedScreenAndTheWAVHasTheTapesSound) {
  GLIM_REQUIRE_TOOL("convert");
  SettingsStore::Instance().TapeAutoLoad = true;
  SettingsStore::Instance().TapeFlashLoad = false;
  SettingsStore::Instance().TapeHearNoises = true;
  MachineHost host(nullptr);
  ASSERT_NE(host.CreateMachine(Model::spectrum_48k), nullptr);
  const std::filesystem::path tape = dir / "screen.tap";
  testsupport::WriteAll(tape, clitest::MakeScreenTap());
  ASSERT_EQ(host.StartRecordingGIF(dir / "session.gif", 5, false), Status::ok);
  ASSERT_EQ(host.StartRecordingAudio(dir / "session.wav"), Status::ok);
  ASSERT_EQ(host.LoadFile(tape, false), Status::ok);

  host.SetThrottle(false);
  const auto runFrame = [&host](std::int64_t now) {
    if (!host.Update(now)) return;
    host.audioBuffer.assign(MachineHost::kAudioSamplesPerFrame, 0);
    for (MachineAudioDevice* device : host.GetMachine()->GetAudioDevices()) {
      if (const auto* source = dynamic_cast<const EmulatedAudioDevice*>(device)) source->MixInto(host.audioBuffer);
    }
    host.GetWAVRecorder()->AddSamples(host.audioBuffer);
  };
  // About 40 seconds of signal. Once the ROM is out of its loader the deck
  // stops itself (auto-stop), paused in the last block.
  std::int64_t now = 0;
  for (int tick = 0; tick < 3000; ++tick) runFrame(now += 1000);
  EXPECT_EQ(host.GetDeck().GetCurrentBlockNumber(), 4u);
  EXPECT_TRUE(host.GetDeck().GetEdgeState().paused);
  const Machine& machine = *host.GetMachine();
  EXPECT_EQ(machine.ReadByte(0x5800), 0x10);
  EXPECT_EQ(machine.ReadByte(0x5ABF), 0x10);  // the two lines below hold the ROM's report
  ASSERT_EQ(host.StopRecordingGIF(), Status::ok);
  ASSERT_EQ(host.GetWAVRecorder()->Finalise(), Status::ok);

  // The middle of the paper in the frames: the ROM's white paper while it
  // loads, red at the end.
  const std::filesystem::path gif = dir / "session.gif";
  const std::filesystem::path pixels = dir / "pixels.txt";
  ASSERT_EQ(std::system(("convert '" + gif.string() + "' -coalesce -format '%[pixel:p{128,96}]\\n' info: >'" +
                         pixels.string() + "'")
                            .c_str()),
            0);
  std::vector<std::string> colours;
  std::ifstream in(pixels);
  for (std::string line; std::getline(in, line);) colours.push_back(line);
  ASSERT_GT(colours.size(), 100u);  // one every ten frames
  EXPECT_NE(std::find(colours.begin(), colours.end(), "srgb(216,216,216)"), colours.end());
  EXPECT_EQ(colours.back(), "srgb(216,0,0)");

  // The tape's square waves: the recording changes level many thousand
  // times, where an idle 48K would hold one level.
  const Bytes wav = testsupport::ReadAll(dir / "session.wav");
  ASSERT_GT(wav.size(), 44u);
  std::size_t swings = 0;
  for (std::size_t at = 46; at + 1 < wav.size(); at += 2) swings += wav[at] != wav[at - 2] || wav[at + 1] != wav[at - 1];
  EXPECT_GT(swings, 10000u);
}

}  // namespace
