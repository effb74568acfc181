/*
 * Expires timed texts in one walk shared by Draw and Age, so a text lives as long without a render
 * device as with one.
 */
#include "screensaver/TextMessageList.h"

#include "platform/screen/GlyphSheet.h"

std::uint32_t TextMessageList::Add(float x, float y, const std::string& text, float seconds, std::uint32_t colour) {
  Entry entry;
  entry.text = text;
  entry.colour = colour;
  entry.x = x;
  entry.y = y;
  entry.duration = seconds;
  entry.id = nextId_++;
  entries_.push_back(std::move(entry));
  return entries_.back().id;
}

template <class Show>
void TextMessageList::Walk(double now, Show&& show) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // The expiry is fixed on the first walk, not in Add: a duration of 2 first walked at 10 ends
    // on the first walk at 12 or later.
    if (!it->started) {
      it->started = true;
      it->expiry = now + it->duration;
    }
    show(*it);
    if (now >= it->expiry) {
      // erase returns the next entry, so the loop must not advance as well.
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void TextMessageList::Draw(const platform::GlyphSheet& font, platform::RenderDevice& device, double now) {
  Walk(now, [&](const Entry& entry) { font.Draw(device, entry.x, entry.y, entry.colour, entry.text); });
}

void TextMessageList::Age(double now) {
  Walk(now, [](const Entry&) {});
}

bool TextMessageList::IsActive(std::uint32_t id) const {
  for (const Entry& entry : entries_) {
    if (entry.id == id) return true;
  }
  return false;
}
