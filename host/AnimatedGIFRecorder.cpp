#include "host/AnimatedGIFRecorder.h"

#include <cgif.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

#include "foundation/DynamicLibrary.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "host/RecorderSupport.h"
#include "machine/Canvas.h"
#include "platform/TemporaryFile.h"

namespace {

// Where cgif hands the encoded bytes: the recording's temporary file, which
// has no name cgif could open while it is written.
int WriteToFile(void* context, const std::uint8_t* data, const std::size_t size) {
  return static_cast<platform::TemporaryFile*>(context)->Write(std::span(data, size)) ? CGIF_OK : CGIF_EWRITE;
}

constexpr std::uint32_t kFlashFPS = 3;
constexpr std::uint8_t kFlashBit = 0x80;
// cgif's configuration generation flags for an animation: keep identical
// frames as frames of their own (bit 0) and bit 1.
constexpr std::uint32_t kAnimatedGenerationFlags = 3;
constexpr std::string_view kTag = "[AGIF] ";

void Log(int level, const std::string& text) { GlimmyLog::Instance().Log(level, std::string(kTag) + text); }

// The encoder is opened at the first GIF instead of being linked: most runs
// record none.
GLIMMERBOX_DLOPEN_NOTE("gif", "Recording GIF files", GLIMMERBOX_CGIF_SONAME);

struct CgifFunctions {
  decltype(&cgif_newgif) newGif = nullptr;
  decltype(&cgif_addframe) addFrame = nullptr;
  decltype(&cgif_close) close = nullptr;
};

// Null when the library or one of its calls is missing.
const CgifFunctions* Cgif() {
  return BindOnce<CgifFunctions>(
      GLIMMERBOX_CGIF_SONAME, "Recording GIF files", [](DynamicLibrary& library, CgifFunctions& calls) {
        return library.Bind(calls.newGif, "cgif_newgif") && library.Bind(calls.addFrame, "cgif_addframe") &&
               library.Bind(calls.close, "cgif_close");
      });
}

Canvas* FindScreen(Machine& machine) { return &machine.GetScreen(); }

// Between frames the screen image holds the attributes of the displayed page.
bool HasFlashingAttributes(Machine& machine) {
  const Canvas& canvas = machine.GetScreen();
  if (canvas.pixels.size() < Canvas::kPixelBytes) return false;
  for (std::size_t row = 0; row < Canvas::kRows; row += 8) {
    for (std::size_t column = 0; column < 32; ++column) {
      if (canvas.Attribute(row, column) & kFlashBit) return true;
    }
  }
  return false;
}

}  // namespace

const AnimatedGIFRecorder::Palette AnimatedGIFRecorder::kPalette{
    0,   0,   0,      0,   0,   216,    216, 0,   0,      216, 0,   216,   // black blue red magenta
    0,   216, 0,      0,   216, 216,    216, 216, 0,      216, 216, 216,   // green cyan yellow white
    0,   0,   0,      0,   0,   255,    255, 0,   0,      255, 0,   255,   // the same, BRIGHT
    0,   255, 0,      0,   255, 255,    255, 255, 0,      255, 255, 255};

void AnimatedGIFRecorder::ConfigDeleter::operator()(st_gifconfig* config) const { delete config; }
void AnimatedGIFRecorder::FrameConfigDeleter::operator()(st_frameconfig* config) const { delete config; }

AnimatedGIFRecorder::AnimatedGIFRecorder() = default;

AnimatedGIFRecorder::~AnimatedGIFRecorder() {
  try {
    Finalise();
  } catch (...) {
    // Logging failed for want of memory; the file's fate was decided already.
  }
}

Status AnimatedGIFRecorder::Begin(Machine& machine, const std::filesystem::path& path, std::uint32_t fps,
                                  bool include_border) {
  Canvas* canvas = FindScreen(machine);
  if (!canvas) {
    Finalise();
    Log(2, "Begin: the machine has no screen to record");
    return Status::unsupported;
  }
  return Begin(*canvas, path, fps, include_border);
}

Status AnimatedGIFRecorder::Begin(const Canvas& canvas, const std::filesystem::path& path, std::uint32_t fps,
                                  bool include_border) {
  return recorder::Guarded(kTag, "Begin", [&] { return BeginOn(canvas, path, fps, include_border); });
}

Status AnimatedGIFRecorder::BeginOn(const Canvas& canvas, const std::filesystem::path& path, std::uint32_t fps,
                                    bool include_border) {
  Finalise();
  write_failed_ = false;
  failure_text_.clear();
  if (fps > kMaxFPS) {
    Log(2, "Begin: FPS value of " + std::to_string(fps) + " is out of range");
    return Status::bad_param;
  }
  if (path.empty()) {
    Log(2, "Begin: Empty path passed in");
    return Status::bad_param;
  }

  fps_ = fps;
  frame_counter_ = 0;
  // 50 fps: 2 hundredths and every frame; 3 fps: 33 hundredths and every 16th.
  delay_ = static_cast<std::uint16_t>(fps > 0 ? 100 / fps : 0);
  frame_interval_ = fps > 0 ? kFramesPerSecond / fps : 1;

  path_ = path;
  const std::u8string utf8 = path.u8string();
  path_utf8_.assign(utf8.begin(), utf8.end());
  if (Cgif() == nullptr) {
    Log(2, "Begin: cannot record \"" + path_utf8_ + "\": the GIF encoder (" GLIMMERBOX_CGIF_SONAME ") is missing");
    return Status::unsupported;
  }
  include_border_ = include_border;
  border_colour_seen_ = 255;
  frames_added_ = 0;
  const SettingsStore& settings = SettingsStore::Instance();
  optimise_transparency_ = settings.GIFOptimiseTransparency;
  optimise_sub_window_ = settings.GIFOptimiseSubWindow;

  if (include_border && canvas.hasBorder) {
    width_ = canvas.geometry.totalWidth;
    height_ = canvas.geometry.visibleHeight;
  } else {
    width_ = canvas.width;
    height_ = canvas.height;
  }

  std::copy(kPalette.begin(), kPalette.end(), palette_.begin());
  // A folder or a pipe at the target is refused now, and never opened: the
  // rename at the end would be the first to find it; so is a name that the
  // rename could not give. Whatever keeps the file from being made (that, a
  // missing or read-only folder) is the encoder's refusal to create it:
  // unsupported.
  const bool refused = !recorder::RefusedTargetText(path_).empty();
  if (refused || !file_.Create(utils::WriteTarget(path_))) {
    const int error = refused ? EINVAL : errno;
    Log(2, "Begin: cannot create \"" + path_utf8_ + "\"" + recorder::CreateFailureText(path_, error));
    return Status::unsupported;
  }
  config_.reset(new st_gifconfig{});
  config_->pGlobalPalette = palette_.data();
  config_->numGlobalPaletteEntries = static_cast<std::uint16_t>(palette_.size() / 3);
  config_->pWriteFn = WriteToFile;
  config_->pContext = &file_;
  config_->width = static_cast<std::uint16_t>(width_);
  config_->height = static_cast<std::uint16_t>(height_);
  config_->numLoops = CGIF_INFINITE_LOOP;
  config_->attrFlags = fps > 0 ? CGIF_ATTR_IS_ANIMATED : 0;
  config_->genFlags = fps > 0 ? kAnimatedGenerationFlags : 0;

  gif_ = Cgif()->newGif(config_.get());
  if (!gif_) {
    file_.Discard();
    Log(2, "Begin: cannot create \"" + path_utf8_ + "\"");
    // The encoder refused to start the GIF (the file beside the target was
    // already made, so the folder takes writes).
    return Status::unsupported;
  }
  return Status::ok;
}

Status AnimatedGIFRecorder::AddFrame(Machine& machine) { return AddFrameOf(FindScreen(machine)); }

Status AnimatedGIFRecorder::AddFrame(Canvas& canvas) { return AddFrameOf(&canvas); }

Status AnimatedGIFRecorder::CountFrame(Machine& machine) {
  if (!gif_) return Status::ok;
  if (++frame_counter_ < frame_interval_) return Status::ok;
  frame_counter_ = 0;
  return AddFrame(machine);
}

Status AnimatedGIFRecorder::AddFrameOf(Canvas* canvas) {
  if (!gif_) return Status::ok;
  return recorder::Guarded(kTag, "AddFrame", [&] {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (canvas && include_border_ && canvas->hasBorder) {
      width = canvas->geometry.totalWidth;
      height = canvas->geometry.visibleHeight;
      canvas->ToIndexedPixelsWithBorder(pixels_, &border_colour_seen_);
    } else if (canvas) {
      width = canvas->width;
      height = canvas->height;
      canvas->ToIndexedPixels(pixels_);
    }

    if (width != width_ || height != height_) {
      Log(1, "Stopping animated GIF creation due to dimensions changing from (" + std::to_string(width_) + "," +
                 std::to_string(height_) + ") to (" + std::to_string(width) + "," + std::to_string(height) + ")");
      return Finalise();
    }

    if (!frame_config_) frame_config_.reset(new st_frameconfig{});
    *frame_config_ = st_frameconfig{};
    frame_config_->pImageData = pixels_.data();
    frame_config_->delay = delay_;
    frame_config_->genFlags = (optimise_transparency_ ? CGIF_FRAME_GEN_USE_TRANSPARENCY : 0u) |
                              (optimise_sub_window_ ? CGIF_FRAME_GEN_USE_DIFF_WINDOW : 0u);
    const int result = Cgif()->addFrame(gif_, frame_config_.get());
    if (result == CGIF_OK) {
      ++frames_added_;
      return Status::ok;
    }
    Log(1, "cgif error " + std::to_string(result) + " when adding a frame. Halting GIF recording.");
    write_failed_ = true;
    Finalise();
    return Status::error_saving_file;
  });
}

Status AnimatedGIFRecorder::Finalise() {
  // A recording that already ended by a failed write stays a failure until
  // the next Begin, so that whoever finishes it learns the file is lost.
  Status status = write_failed_ ? Status::error_saving_file : Status::ok;
  if (gif_) {
    Log(0, "Finalising GIF \"" + path_utf8_ + "\"");
    const int result = Cgif()->close(gif_);
    gif_ = nullptr;
    if (result != CGIF_OK) {
      Log(1, "cgif error " + std::to_string(result) + " when attempting to close the gif");
      write_failed_ = true;
    }
    std::error_code error;
    if (!write_failed_) file_.MoveIntoPlace(error);
    if (write_failed_ || error) {
      write_failed_ = true;
      file_.Discard();
      failure_text_ = "Unable to write GIF \"" + path_utf8_ + "\"" + (error ? ": " + error.message() : std::string());
      Log(2, failure_text_);
      status = Status::error_saving_file;
    }
  }
  config_.reset();
  frame_config_.reset();
  return status;
}

Status AnimatedGIFRecorder::SaveScreenAsGIF(Machine& machine, const std::filesystem::path& path,
                                            bool include_border, bool allow_animation) {
  const bool animate = allow_animation && HasFlashingAttributes(machine);
  AnimatedGIFRecorder recorder;
  const Status begun = recorder.Begin(machine, path, animate ? kFlashFPS : 0, include_border);
  if (begun != Status::ok) return begun;
  Status status = Status::ok;
  if (animate) {
    Canvas& canvas = *FindScreen(machine);
    for (int frame = 0; frame < 2; ++frame) {
      const Status added = recorder.AddFrame(canvas);
      if (status == Status::ok) status = added;
      canvas.flashPhase ^= 1;
    }
  } else {
    status = recorder.AddFrame(machine);
  }
  const Status finalised = recorder.Finalise();
  return status != Status::ok ? status : finalised;
}
