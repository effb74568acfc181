#include "tape/CassetteTape.h"

#include <utility>

#include "foundation/DataSource.h"
#include "foundation/EnumTexts.h"
#include "foundation/GlimmyLog.h"
#include "foundation/SettingsStore.h"
#include "tape/CassetteDeck.h"
#include "tape/CassetteDeckHost.h"

CassetteTape::CassetteTape(CassetteDeck* deck, std::shared_ptr<DataSource> source)
    : deck(deck), source(std::move(source)) {}

CassetteTape::~CassetteTape() = default;

Model CassetteTape::GetPreferredModel() {
  return static_cast<Model>(deck != nullptr ? deck->Settings().TapeLoadModel : SettingsValues{}.TapeLoadModel);
}

const std::vector<std::string>& CassetteTape::GetSupportedExtensions() {
  static const std::vector<std::string> extensions = utils::GetTapeFileExtensions();
  return extensions;
}

const std::vector<std::uint8_t>& CassetteTape::Bytes() const {
  return source->data;
}

void CassetteTape::Message(std::string_view tag, int level, const std::string& text) const {
  if (deck->GetHost() != nullptr) deck->GetHost()->AddToLoadReport(text);
  GlimmyLog::Instance().Log(level, std::string(tag) + text);
}
