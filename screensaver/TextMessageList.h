#pragma once
// The texts shown over the emulated picture for a limited time: the
// application's error texts and notices and the texts scripts place with
// glim.Text. An entry's time counts from the first frame that shows it, so a
// text added while nothing is drawn waits without ageing.
#include <cstdint>
#include <list>
#include <string>

namespace platform {
class GlyphSheet;
class RenderDevice;
}  // namespace platform

class TextMessageList {
 public:
  // Appends a text (UTF-8; characters outside printable ASCII are not drawn)
  // with its top-left corner at (x, y) in screen pixels; returns its id.
  // Ids keep growing across Clear.
  std::uint32_t Add(float x, float y, const std::string& text, float seconds, std::uint32_t colour);
  // Draws every entry in the order of addition (later ones on top) and drops
  // those whose time is up; `now` is in seconds. An entry is drawn on its
  // last frame before it goes, so a duration of 0 shows it exactly once.
  void Draw(const platform::GlyphSheet& font, platform::RenderDevice& device, double now);
  // As Draw without drawing: entries age and expire (no render device).
  void Age(double now);
  void Clear() { entries_.clear(); }
  bool IsActive(std::uint32_t id) const;
  std::size_t Count() const { return entries_.size(); }

 private:
  struct Entry {
    bool started = false;
    std::string text;
    std::uint32_t colour = 0;
    float x = 0, y = 0;
    float duration = 0;
    double expiry = 0;
    std::uint32_t id = 0;
  };
  template <class Show>
  void Walk(double now, Show&& show);

  std::uint32_t nextId_ = 1;
  std::list<Entry> entries_;
};
