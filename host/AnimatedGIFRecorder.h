#pragma once
// One GIF being written from a machine's screen: an animation captured every
// few emulated frames, or a still. The cgif encoder writes the file; this
// class turns the machine's Canvas into palette indices (paper only, or with
// the border as the beam drew it) and hands them over with the frame timing.
//
// The file is written as a temporary file beside the target and moved into
// place when the GIF is finalised (platform/TemporaryFile), so a recording
// that fails to write, or a run that is killed, leaves no broken file behind.
//
// Used on the thread that runs the machine's frames.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/Status.h"
#include "platform/TemporaryFile.h"

// cgif's records (cgif.h): the open GIF, its configuration, a frame's.
struct st_gif;
struct st_gifconfig;
struct st_frameconfig;
class Canvas;
class Machine;

class AnimatedGIFRecorder {
 public:
  static constexpr std::uint32_t kMaxFPS = 50;
  // Emulated frames a second.
  static constexpr std::uint32_t kFramesPerSecond = 50;
  // 16 RGB triples: the Spectrum's colours, normal then BRIGHT.
  using Palette = std::array<std::uint8_t, 48>;
  static const Palette kPalette;

  AnimatedGIFRecorder();
  // Finalises an open GIF.
  ~AnimatedGIFRecorder();
  AnimatedGIFRecorder(const AnimatedGIFRecorder&) = delete;
  AnimatedGIFRecorder& operator=(const AnimatedGIFRecorder&) = delete;

  // Closes any GIF still open, then opens `path` for a recording of the
  // machine's screen, `fps` captures a second (1 to 50; 0 a GIF without
  // animation, to which every captured frame is added with no delay), with
  // the border when asked and the machine has one. bad_param for fps above
  // 50 or an empty path; unsupported when the machine has no screen, the
  // encoder's library (opened here, at the first GIF) is missing, or the
  // file cannot be created: a folder or a pipe at the target (never
  // opened), a missing or read-only folder, or the encoder cannot start it.
  Status Begin(Machine& machine, const std::filesystem::path& path, std::uint32_t fps, bool include_border);
  Status Begin(const Canvas& canvas, const std::filesystem::path& path, std::uint32_t fps, bool include_border);
  // Captures the screen now as the next frame. Does nothing while no GIF is
  // open. A screen of another size
  // than the GIF's ends the GIF with the frames so far; a frame the encoder
  // refuses ends it as a failure (error_saving_file, no file).
  Status AddFrame(Machine& machine);
  Status AddFrame(Canvas& canvas);
  // The host's pacing, once per executed frame: every frame_interval-th call
  // captures a frame.
  Status CountFrame(Machine& machine);
  // Closes the GIF and moves it into place; frees the encoder's records.
  // error_saving_file when any part of the file failed to write (the
  // partial file is removed). Safe at any time, also twice.
  Status Finalise();

  // The machine's screen as a GIF: two frames at 3 frames a second with the
  // FLASH phase toggled after each (so it ends as it began) when animation
  // is allowed and a display attribute has FLASH set; else a still. The
  // status of Begin, else of the first frame or the finalising that failed.
  static Status SaveScreenAsGIF(Machine& machine, const std::filesystem::path& path, bool include_border,
                                bool allow_animation);

  bool IsOpen() const { return gif_ != nullptr; }
  // The file being recorded (the last one, once finalised).
  const std::filesystem::path& GetPath() const { return path_; }
  std::uint64_t GetFramesAdded() const { return frames_added_; }
  // The log's line on the file that could not be written (empty while
  // nothing failed), kept until the next Begin.
  const std::string& GetFailureText() const { return failure_text_; }
  std::uint32_t GetWidth() const { return width_; }
  std::uint32_t GetHeight() const { return height_; }
  std::uint32_t GetFPS() const { return fps_; }
  std::uint32_t GetFrameInterval() const { return frame_interval_; }
  std::uint16_t GetDelay() const { return delay_; }

 private:
  struct ConfigDeleter {
    void operator()(st_gifconfig* config) const;
  };
  struct FrameConfigDeleter {
    void operator()(st_frameconfig* config) const;
  };

  Status BeginOn(const Canvas& canvas, const std::filesystem::path& path, std::uint32_t fps, bool include_border);
  Status AddFrameOf(Canvas* canvas);

  st_gif* gif_ = nullptr;
  std::unique_ptr<st_gifconfig, ConfigDeleter> config_;
  std::unique_ptr<st_frameconfig, FrameConfigDeleter> frame_config_;
  std::filesystem::path path_;
  std::string path_utf8_;
  // Where the encoder writes until the GIF is finalised.
  platform::TemporaryFile file_;
  // The encoder's global table: the 16 colours and one spare entry. With
  // transparency optimisation the encoder marks unchanged pixels with an index
  // past the colours (the last of a table rounded up to a power of two); with
  // exactly 16 entries that index would lie outside the table written to the
  // file, which decoders reject as an invalid colour-map index.
  std::array<std::uint8_t, sizeof(Palette) + 3> palette_{};
  std::vector<std::uint8_t> pixels_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint64_t frames_added_ = 0;
  std::uint32_t fps_ = 0;
  std::uint32_t frame_counter_ = 0;
  std::uint32_t frame_interval_ = 0;
  std::uint16_t delay_ = 0;
  std::uint8_t border_colour_seen_ = 255;
  bool include_border_ = false;
  bool optimise_transparency_ = false;
  bool optimise_sub_window_ = false;
  // A frame, the close or the rename failed: the file is not kept, and
  // Finalise reports error_saving_file until the next Begin.
  bool write_failed_ = false;
  std::string failure_text_;
};
