#pragma once
// The reader of one tape image format. The deck makes one for each load,
// runs Parse once (which appends the image's blocks through
// CassetteDeck::AddBlock) and destroys it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Enums.h"
#include "base/Status.h"

class CassetteDeck;
class DataSource;

class CassetteTape {
 public:
  CassetteTape(CassetteDeck* deck, std::shared_ptr<DataSource> source);
  virtual ~CassetteTape();
  CassetteTape(const CassetteTape&) = delete;
  CassetteTape& operator=(const CassetteTape&) = delete;

  virtual Status Parse() = 0;
  // The model the image needs; none for no preference. The base gives the
  // TapeLoadModel setting.
  virtual Model GetPreferredModel();

  // The extensions of every tape format, with their dots; built once.
  static const std::vector<std::string>& GetSupportedExtensions();

 protected:
  // The image's bytes (the whole file, read by the deck before Parse).
  const std::vector<std::uint8_t>& Bytes() const;
  // Writes a reader message to the host's load report as it stands and to
  // the log with the reader's tag in front.
  void Message(std::string_view tag, int level, const std::string& text) const;

  CassetteDeck* deck;
  std::shared_ptr<DataSource> source;
};
