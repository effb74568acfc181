/*
 * Pins down the exact text that utils::RenderKeyValuesAsXML makes from a list of key/value pairs
 * and a root name. One test compares whole documents byte for byte; the other checks the escaped
 * text, then parses it with tinyxml2 to get the original value back.
 */
#include "foundation/KeyValueXML.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

namespace {

TEST(KeyValueXML, RendersTheManifest) {
  EXPECT_EQ(utils::RenderKeyValuesAsXML({{"Version", "1.2"}, {"ManifestVersion", "1"}}, "Snapshot"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Snapshot>\n"
            "  <Version>1.2</Version>\n"
            "  <ManifestVersion>1</ManifestVersion>\n"
            "</Snapshot>\n");
  EXPECT_EQ(utils::RenderKeyValuesAsXML({}, "Recording"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Recording>\n</Recording>\n");
  // Pairs sharing a key each get their own element, in the order given, and an empty value still
  // has an opening and a closing tag.
  EXPECT_EQ(utils::RenderKeyValuesAsXML({{"Empty", ""}, {"Empty", "x"}}, "R"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R>\n  <Empty></Empty>\n  <Empty>x</Empty>\n</R>\n");
}

TEST(KeyValueXML, ValuesAreEscapedSoTheDocumentStaysWellFormed) {
  const std::string value = "Tom & Jerry <\"beta\"> \xC3\xA4.tzx";
  const std::string xml = utils::RenderKeyValuesAsXML({{"File", value}}, "Recording");
  EXPECT_NE(xml.find("<File>Tom &amp; Jerry &lt;&quot;beta&quot;&gt; \xC3\xA4.tzx</File>\n"), std::string::npos) << xml;
  EXPECT_EQ(xml.find('\r'), std::string::npos);

  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(xml.c_str(), xml.size()), tinyxml2::XML_SUCCESS) << xml;
  const auto* file = doc.FirstChildElement("Recording")->FirstChildElement("File");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::string(file->GetText()), value);
}

}  // namespace
