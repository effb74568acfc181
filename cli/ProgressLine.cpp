#include "cli/ProgressLine.h"

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/TextFormat.h"
#include "platform/InterruptSignal.h"

// Passes every write on to the stream's own buffer, first erasing the
// progress line when it stands on the terminal: carriage return, then ANSI
// "erase to the end of the line".
class ProgressLine::ErasingBuffer final : public std::streambuf {
 public:
  explicit ErasingBuffer(std::streambuf* target) : target_(target) {}

  std::streambuf* Target() const { return target_; }

  // The line counts as open from before it is written until after it is
  // erased: a signal is often taken just as the write returns, and its line
  // must then start on a line of its own (at worst after an empty one).
  void Draw(const std::string& text) {
    platform::SetLineOpen(true);
    const std::string line = "\r" + text + "\x1b[K";
    target_->sputn(line.data(), static_cast<std::streamsize>(line.size()));
    target_->pubsync();
    showing_ = true;
  }

  void Erase() {
    if (!showing_) return;
    showing_ = false;
    static constexpr std::string_view kErase = "\r\x1b[K";
    target_->sputn(kErase.data(), static_cast<std::streamsize>(kErase.size()));
    target_->pubsync();
    platform::SetLineOpen(false);
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    Erase();
    return target_->sputc(traits_type::to_char_type(c));
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (count > 0) Erase();
    return target_->sputn(text, count);
  }

  int sync() override { return target_->pubsync(); }

 private:
  std::streambuf* target_;
  bool showing_ = false;
};

ProgressLine::ProgressLine(std::ostream& out, bool terminal, std::uint64_t timeoutFrames, Clock clock)
    : out_(out), timeoutFrames_(timeoutFrames), clock_(std::move(clock)) {
  if (!terminal) return;
  out_.flush();
  buffer_ = std::make_unique<ErasingBuffer>(out_.rdbuf());
  out_.rdbuf(buffer_.get());
  start_ = clock_();
  nextDraw_ = start_ + kDelay;
}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Finish() {
  if (!buffer_) return;
  out_.flush();
  buffer_->Erase();
  out_.rdbuf(buffer_->Target());
  buffer_.reset();
}

void ProgressLine::Update(std::uint64_t frames) {
  if (!buffer_) return;
  const std::int64_t now = clock_();
  if (now < nextDraw_) return;
  nextDraw_ = now + kRefresh;
  out_.flush();
  std::string text = "Emulated " + utils::FramesToTimeText(frames) + ", " + std::to_string(frames) + " frames";
  if (timeoutFrames_ != 0) {
    const auto percent = frames >= timeoutFrames_
                             ? 100u
                             : static_cast<unsigned>(static_cast<double>(frames) * 100.0 /
                                                     static_cast<double>(timeoutFrames_));
    text += ", " + std::to_string(percent) + "% of --timeout";
  }
  buffer_->Draw(text);
}
