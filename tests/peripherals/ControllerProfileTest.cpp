// A controller's entry in an input profile: its defaults, the text form of
// its keys in both directions, and the resolution of key names per family.
#include "peripherals/ControllerProfile.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Direction = ControllerProfile::Direction;

TEST(ControllerProfile, StartsWithTheKeyboardDefaults) {
  ControllerProfile profile;
  EXPECT_EQ(profile.KeysToString(), "Left:O,Right:P,Up:Q,Down:A,B1:M");
  EXPECT_EQ(profile.joystick, EmulatedJoystick::none);
  EXPECT_TRUE(profile.profile_name.empty());
  EXPECT_TRUE(profile.created_on.empty());
}

TEST(ControllerProfile, ParsesDefinitionsAndReportsTheBadOnes) {
  const struct {
    const char* text;
    bool fireText;
    Status status;
    const char* keys;  // KeysToString afterwards
  } cases[] = {
      {"Left:6,Right:7,B2:0", true, Status::ok, "Left:6,Right:7,Up:Q,Down:A,B1:Fire,B2:0"},
      {"Left:6,Right:7,B2:0", false, Status::ok, "Left:6,Right:7,Up:Q,Down:A,B1:M,B2:0"},
      {"B3:X,B1:Y", false, Status::ok, "Left:O,Right:P,Up:Q,Down:A,B1:Y"},  // B1 cuts the list
      {"B1:Y,B3:X", true, Status::ok, "Left:O,Right:P,Up:Q,Down:A,B1:Y,B2:Fire,B3:X"},
      {"Down:Symbol Shift,Up:Caps Shift", false, Status::ok,
       "Left:O,Right:P,Up:Caps Shift,Down:Symbol Shift,B1:M"},
      {"Up", false, Status::ok, "Left:O,Right:P,Up:Up,Down:A,B1:M"},  // no colon: the word is the value
      {"Left:a:b", false, Status::ok, "Left:a:b,Right:P,Up:Q,Down:A,B1:M"},
      {"B2nd:Z", false, Status::ok, "Left:O,Right:P,Up:Q,Down:A,B1:M,B2:Z"},  // digits end at the 'n'
      {"B02:Z", false, Status::ok, "Left:O,Right:P,Up:Q,Down:A,B1:M,B2:Z"},
      // Skipped without complaint: no digits, or more than 64 bits of them.
      {"Bx:Y,Left:1", false, Status::ok, "Left:1,Right:P,Up:Q,Down:A,B1:M"},
      {"B99999999999999999999:Y", false, Status::ok, "Left:O,Right:P,Up:Q,Down:A,B1:M"},
      // Refused, the rest applied.
      {"Left:6,", false, Status::bad_param, "Left:6,Right:P,Up:Q,Down:A,B1:M"},
      {"", true, Status::bad_param, "Left:O,Right:P,Up:Q,Down:A,B1:Fire"},
      {"B0:Z,Right:R", false, Status::bad_param, "Left:O,Right:R,Up:Q,Down:A,B1:M"},
      {"B65:Z", false, Status::bad_param, "Left:O,Right:P,Up:Q,Down:A,B1:M"},
      {"B18446744073709551615:Z", false, Status::bad_param, "Left:O,Right:P,Up:Q,Down:A,B1:M"},
      {"B:Z", false, Status::bad_param, "Left:O,Right:P,Up:Q,Down:A,B1:M"},
      {"left:Z", false, Status::bad_param, "Left:O,Right:P,Up:Q,Down:A,B1:M"},  // case-sensitive
      {"X:1,Up:U", false, Status::bad_param, "Left:O,Right:P,Up:U,Down:A,B1:M"},
  };
  for (const auto& c : cases) {
    ControllerProfile profile;
    EXPECT_EQ(profile.ParseKeys(c.fireText, c.text), c.status) << c.text;
    EXPECT_EQ(profile.KeysToString(), c.keys) << c.text;
  }
}

TEST(ControllerProfile, DefaultsKeepTheNumberOfFireButtonsOnlyForControllers) {
  ControllerProfile profile;
  ASSERT_EQ(profile.ParseKeys(false, "Left:1,B3:X"), Status::ok);
  // A controller's buttons all fire; the keyboard goes back to its one M.
  profile.SetDefaults(true);
  EXPECT_EQ(profile.KeysToString(), "Left:O,Right:P,Up:Q,Down:A,B1:Fire,B2:Fire,B3:Fire");
  profile.SetDefaults(false);
  EXPECT_EQ(profile.KeysToString(), "Left:O,Right:P,Up:Q,Down:A,B1:M");
  profile.SetFireKeyCount(0);
  profile.SetDefaults(true);
  EXPECT_EQ(profile.GetFireKeys(), std::vector<std::string>{"Fire"});

  profile.SetFireKeyCount(1000);
  EXPECT_EQ(profile.GetFireKeys().size(), ControllerProfile::kMaxFireKeys);
}

TEST(ControllerProfile, TextFormRoundTripsUpToTheLastFireKey) {
  ControllerProfile written;
  ASSERT_EQ(written.ParseKeys(true, "Left:Symbol Shift,Right:Enter,Up:key:with:colons,Down:,B2:Space"), Status::ok);
  written.SetFireKeyCount(ControllerProfile::kMaxFireKeys);
  ASSERT_EQ(written.ParseKeys(true, written.KeysToString() + ",B64:Z"), Status::ok);
  ASSERT_EQ(written.GetFireKeys().size(), 64u);

  ControllerProfile read;
  EXPECT_EQ(read.ParseKeys(false, written.KeysToString()), Status::ok);
  EXPECT_EQ(read.KeysToString(), written.KeysToString());
  EXPECT_EQ(read.GetDirectionKey(Direction::up), "key:with:colons");
  EXPECT_EQ(read.GetDirectionKey(Direction::down), "");
  EXPECT_EQ(read.GetFireKeys()[1], "Space");
  EXPECT_EQ(read.GetFireKeys()[63], "Z");
}

// A family's lookup that knows a few names and counts its calls.
struct FakeFamily {
  std::map<std::string, std::uint8_t> keys;
  int calls = 0;
  KeyNameLookup Lookup() {
    return [this](const std::string& name) {
      ++calls;
      const auto key = keys.find(name);
      return key == keys.end() ? std::uint8_t{127} : key->second;
    };
  }
};

class ControllerProfileResolution : public ::testing::Test {
 protected:
  ControllerProfileResolution() {
    lookups = {spectrum.Lookup(), zx80.Lookup(), jupiter.Lookup()};
    EXPECT_EQ(profile.ParseKeys(true, "Left:A,Right:Z,Up:Q,Down:Nope,B1:Fire,B2:Space"), Status::ok);
  }
  int Calls() const { return spectrum.calls + zx80.calls + jupiter.calls; }

  FakeFamily spectrum{{{"A", 38}, {"Z", 31}, {"Q", 37}, {"Space", 32}}};
  FakeFamily zx80{{{"A", 5}, {"Z", 1}, {"Q", 10}, {"Space", 35}}};
  FakeFamily jupiter{{{"A", 38}, {"Z", 23}, {"Q", 37}, {"Space", 32}}};
  KeyNameLookups lookups;
  ControllerProfile profile;
};

TEST_F(ControllerProfileResolution, EachModelUsesItsFamilysKeys) {
  const struct {
    Model model;
    std::array<std::int16_t, 4> directions;
    std::vector<std::int16_t> fire;
  } cases[] = {
      {Model::spectrum_16k, {38, 31, 37, 127}, {128, 32}},
      {Model::spectrum_plus3, {38, 31, 37, 127}, {128, 32}},
      {Model::zx80, {5, 1, 10, 127}, {128, 35}},
      {Model::zx81, {5, 1, 10, 127}, {128, 35}},
      {Model::ace, {38, 23, 37, 127}, {128, 32}},
  };
  for (const auto& c : cases) {
    profile.ResolveKeyCodes(c.model, lookups);
    EXPECT_TRUE(profile.AreKeyCodesResolvedFor(c.model));
    EXPECT_EQ(profile.GetDirectionCodes(), c.directions) << static_cast<int>(c.model);
    EXPECT_EQ(profile.GetFireCodes(), c.fire) << static_cast<int>(c.model);
  }
  // "Fire" never reaches a lookup: five names per model.
  EXPECT_EQ(Calls(), 5 * 5);
}

TEST_F(ControllerProfileResolution, CodesStayUntilTheNamesOrTheModelChange) {
  profile.ResolveKeyCodes(Model::spectrum_48k, lookups);
  const int first = Calls();
  profile.ResolveKeyCodes(Model::spectrum_48k, lookups);
  profile.SetFireKeyCount(2);  // the same count: nothing changed
  profile.ResolveKeyCodes(Model::spectrum_48k, lookups);
  EXPECT_EQ(Calls(), first);

  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"ParseKeys", [&] { profile.ParseKeys(true, "Left:Q,B1:Space"); }},
      {"SetDefaults", [&] { profile.SetDefaults(true); }},
      {"SetFireKeyCount", [&] { profile.SetFireKeyCount(3); }},
  };
  for (const auto& c : changes) {
    c.change();
    EXPECT_FALSE(profile.AreKeyCodesResolvedFor(Model::spectrum_48k)) << c.what;
    const int before = Calls();
    profile.ResolveKeyCodes(Model::spectrum_48k, lookups);
    EXPECT_GT(Calls(), before) << c.what;
  }
  EXPECT_EQ(profile.GetFireCodes(), (std::vector<std::int16_t>{128, 128, 128}));

  profile.ResolveKeyCodes(Model::zx81, lookups);
  EXPECT_FALSE(profile.AreKeyCodesResolvedFor(Model::spectrum_48k));
  EXPECT_EQ(profile.GetDirectionCodes()[0], 127);  // "O" is not on the fake ZX81
}

TEST_F(ControllerProfileResolution, AFamilyWithoutALookupPressesNoKeys) {
  profile.ResolveKeyCodes(Model::zx81, KeyNameLookups{});
  EXPECT_EQ(profile.GetDirectionCodes(), (std::array<std::int16_t, 4>{127, 127, 127, 127}));
  EXPECT_EQ(profile.GetFireCodes(), (std::vector<std::int16_t>{128, 127}));
}

}  // namespace
