#pragma once
// The emulated machine's screen as a texture of the render device: a
// system-memory texture that the program writes and a default-pool copy that
// is drawn, both 512 by 512. The picture lies in the top-left corner:
//
//   columns 0-47 left border, 48-303 paper, 304-351 right border;
//   rows 0-55 top border, 56-247 paper, 248-295 bottom border (Spectrum);
//   ZX80, ZX81 and Jupiter Ace: the 256 by 192 paper from row 48, column 48.
//
// Texels come from a colour table built once per texture restore for the
// texture's format: two FLASH phases of 512 entries, index (pixel bit * 256 +
// attribute), each entry one texel wide. A channel is mask AND (mask * L /
// 100) with L 75, or 90 for BRIGHT, so BRIGHT black stays black.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/screen/TextureFormat.h"

namespace platform {
class Texture;
}
class Canvas;
class Machine;
class SaverErrorReport;

class SpectrumDisplay {
 public:
  static constexpr std::uint32_t kTextureSize = 512;
  static constexpr std::uint32_t kPictureWidth = 352;
  static constexpr std::uint32_t kPictureHeight = 296;
  static constexpr std::uint32_t kPaperLeft = 48;
  // Where DrawPaper puts the paper of the machines without a border.
  static constexpr std::uint32_t kPaperOnlyTop = 48;
  // The format the texture asks for; the device gives the nearest it has.
  static constexpr std::uint32_t kRequestedFormat = static_cast<std::uint32_t>(platform::TextureFormat::R3G3B2);

  explicit SpectrumDisplay(SaverErrorReport& report);
  ~SpectrumDisplay();

  // Makes both textures in `format` (or the nearest the device has), reads
  // the format's masks and sets the colour table's rebuild flag. An unknown
  // format leaves bits per pixel 0: nothing is drawn from then on.
  void RestoreScreenTexture(std::uint32_t format = kRequestedFormat);
  // Drops both textures (a lost or resized device).
  void ReleaseTextures();

  // When the rebuild flag is set: a new colour table for the current bits
  // per pixel (none for 0), and the flag cleared. False when no table exists.
  bool EnsureColourTable();
  // Frees the table and sets the rebuild flag (device objects deleted).
  void FreeColourTable();
  // Writes the machine's picture (the Spectrum models with their border, the
  // others their paper) and uploads it. Needs a colour table.
  void Draw(Machine& machine);

  std::uint32_t BitsPerPixel() const { return bitsPerPixel_; }
  // The texture that is drawn; null when it could not be made.
  const platform::Texture* DrawnTexture() const { return drawn_.get(); }
  const platform::Texture* SystemTexture() const { return system_.get(); }
  // Both phases, phase 0 first; empty until built.
  const std::vector<std::uint8_t>& ColourTable() const { return colourTable_; }

 private:
  template <typename Texel>
  void BuildColourTable();
  template <typename Texel>
  void DrawScreenWithBorder(Canvas& canvas);
  template <typename Texel>
  void DrawPaper(const Canvas& canvas);
  void Upload();

  SaverErrorReport& report_;
  std::unique_ptr<platform::Texture> system_;
  std::unique_ptr<platform::Texture> drawn_;
  std::uint32_t bitsPerPixel_ = 0;
  std::uint32_t redMask_ = 0;
  std::uint32_t greenMask_ = 0;
  std::uint32_t blueMask_ = 0;
  std::vector<std::uint8_t> colourTable_;
  bool rebuildColourTable_ = true;
  // The canvas's palette indices of the last picture: its border texels stay
  // as they were while the border does not change.
  std::vector<std::uint8_t> indexed_;
  // The palette indices both textures show, laid out as indexed_ (a canvas
  // line every shownStride_ bytes). A row that has not changed is neither
  // written nor uploaded again. Empty when the textures may show anything
  // else: new textures, a new colour table, a picture without a border.
  std::vector<std::uint8_t> shown_;
  std::size_t shownStride_ = 0;
  // The picture rows the last Draw wrote; all of them while shown_ is empty.
  std::vector<std::uint8_t> rowWritten_ = std::vector<std::uint8_t>(kPictureHeight, 1);
  // The one border colour last drawn (254: none drawn yet).
  std::uint8_t borderColourSeen_ = 254;
};
