/*
 * Checks how the settings record is defaulted, read, validated and saved, both through the free
 * functions in `model` and through an Engine. The default object is the base: reading lays the
 * stored `config` row over it, and saving lays the caller's known keys over what reading gives,
 * validates the result and stores it whole. The table of validation rules starts each case from an
 * object known to be valid and changes one key, so the error seen comes from that key. The tests
 * that save read the row back directly, past the defaults, to see what was really written.
 */
#include "core/base/settings.hpp"

#include "core/store/engine.hpp"
#include "tests/core/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace vantle {
namespace {

using testing_support::TempFolder;
using testing_support::write_bytes;

// Uses EXPECT because gtest's ASSERT macros return void and cannot stand in a function that
// returns a value. The engine is moved out of its Result.
Engine demo_engine() {
  Result<Engine> engine = Engine::demo();
  EXPECT_TRUE(engine.ok());
  return std::move(engine).value();
}

// The default zone can differ between machines, so it is pinned to UTC; a case then fails only for
// the key it changes.
Json valid_settings() {
  Json settings = model::settings_default();
  settings["timezone"] = "UTC";
  return settings;
}

TEST(SettingsDefault, TwelveKeysWithTheirDefaults) {
  Json defaults = model::settings_default();
  // The zone cannot be written down here, so it is only required to be a known one and is then
  // copied into the expected object.
  const std::string zone = defaults["timezone"].get<std::string>();
  EXPECT_TRUE(model::find_zone(zone).ok()) << zone;
  // Compares whole objects, so a default that is added, dropped or changed fails here until this
  // list follows.
  EXPECT_EQ(defaults, (Json{{"theme", "dark"},
                            {"density", "comfortable"},
                            {"timezone", zone},
                            {"inactivity_minutes", 10},
                            {"close_to_tray", true},
                            {"launch_at_login", false},
                            {"notifications", false},
                            {"retention_days", 365},
                            {"redact_paths", false},
                            {"redact_labels", false},
                            {"monthly_subscription", nullptr},
                            {"pricing_auto_refresh", true}}));
  // Saving validates the merged object, so invalid defaults would make it refuse a change to some
  // other key.
  EXPECT_TRUE(model::validate_settings(defaults).ok());
}

TEST(DetectTimezone, SourcesInOrderAndFallbackToUtc) {
  TempFolder folder;
  const std::string chicago_link = folder.file("localtime-chicago");
  // A symlink can be created whether or not its target exists, so the test does not depend on the
  // zone files installed on the host.
  std::filesystem::create_symlink("/usr/share/zoneinfo/America/Chicago", chicago_link);
  const std::string relative_link = folder.file("localtime-relative");
  std::filesystem::create_symlink("../usr/share/zoneinfo/Asia/Tokyo", relative_link);
  const std::string plain_link = folder.file("localtime-plain");
  std::filesystem::create_symlink("/somewhere/else", plain_link);
  const std::string bogus_link = folder.file("localtime-bogus");
  std::filesystem::create_symlink("/usr/share/zoneinfo/Nowhere/Town", bogus_link);
  const std::string berlin_file = folder.file("timezone-berlin");
  // The spaces and the newline must be trimmed before the name is looked up.
  write_bytes(berlin_file, "  Europe/Berlin\n");
  const std::string blank_file = folder.file("timezone-blank");
  write_bytes(blank_file, "\n");
  const std::string absent = folder.file("absent");

  // `sources` is filled in order of precedence: the TZ value, the path of the localtime link, the
  // path of the timezone file.
  struct Case {
    const char* name;
    model::TimezoneSources sources;
    const char* zone;
  };
  // A source that gives nothing usable passes the search on, but one that names an unknown zone
  // ends it at UTC. So an empty TZ goes on to the Chicago link, while `Not/AZone` gives UTC
  // although the link and the file are both good. Links behave alike: a target outside zoneinfo
  // goes on to the Berlin file, and `Nowhere/Town` does not.
  const Case cases[] = {
      {"TZ name", {"Europe/Paris", chicago_link, berlin_file}, "Europe/Paris"},
      {"TZ name after a colon", {":Europe/Paris", absent, absent}, "Europe/Paris"},
      {"TZ zoneinfo path", {":/usr/share/zoneinfo/Asia/Tokyo", absent, absent}, "Asia/Tokyo"},
      {"TZ unknown name", {"Not/AZone", chicago_link, berlin_file}, "UTC"},
      {"TZ empty falls through", {"", chicago_link, berlin_file}, "America/Chicago"},
      {"link target", {std::nullopt, chicago_link, berlin_file}, "America/Chicago"},
      {"relative link target", {std::nullopt, relative_link, absent}, "Asia/Tokyo"},
      {"link outside zoneinfo", {std::nullopt, plain_link, berlin_file}, "Europe/Berlin"},
      {"link to an unknown zone", {std::nullopt, bogus_link, berlin_file}, "UTC"},
      {"not a link", {std::nullopt, berlin_file, berlin_file}, "Europe/Berlin"},
      {"timezone file", {std::nullopt, absent, berlin_file}, "Europe/Berlin"},
      {"blank timezone file", {std::nullopt, absent, blank_file}, "UTC"},
      {"nothing at all", {std::nullopt, absent, absent}, "UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model::detect_timezone(c.sources), c.zone);
  }
}

TEST(FindZone, KnownAndUnknownNames) {
  Result<const date::time_zone*> known = model::find_zone("America/Chicago");
  ASSERT_TRUE(known.ok());
  EXPECT_NE(*known, nullptr);
  // The lookup takes the name exactly as given: a leading space is not trimmed here, although the
  // same space in a timezone file is.
  for (const char* name : {"", "Mars/Olympus", " UTC", "../etc/passwd"}) {
    EXPECT_FALSE(model::find_zone(name).ok()) << name;
  }
}

TEST(EngineSettings, StoredRecordIsLaidOverTheDefaults) {
  Engine engine = demo_engine();
  // Deleting through SQL gives a known start whether or not the demo engine came with a settings
  // row. A missing row is not an error; it reads as the plain defaults.
  ASSERT_TRUE(engine.db().exec("DELETE FROM config WHERE id='settings'").ok());
  Result<Json> none = engine.settings();
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, model::settings_default());

  // The stored value wins for `theme`, keys not stored keep their defaults, and `extra`, which has
  // no default, is kept too.
  ASSERT_TRUE(engine.put(Table::config, "settings", Json{{"theme", "light"}, {"extra", 1}}).ok());
  Result<Json> merged = engine.settings();
  ASSERT_TRUE(merged.ok());
  Json expected = model::settings_default();
  expected["theme"] = "light";
  expected["extra"] = 1;
  EXPECT_EQ(*merged, expected);
}

TEST(EngineSettings, StoredRecordThatIsNotAnObjectFails) {
  Engine engine = demo_engine();
  // An array is valid JSON, so this passes parsing and must be caught by the check on its shape.
  ASSERT_TRUE(engine.put(Table::config, "settings", Json::array({1})).ok());
  Result<Json> read = engine.settings();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "Settings must be an object");

  // Written by SQL because `put` takes a Json value and this text is not one. The error kind tells
  // a row that cannot be parsed from one of the wrong shape.
  ASSERT_TRUE(engine.db().exec("UPDATE config SET data='{' WHERE id='settings'").ok());
  Result<Json> broken = engine.settings();
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind(), ErrorKind::json);
}

TEST(ValidateSettings, FirstBrokenRuleIsTheError) {
  struct Case {
    const char* key;
    Json value;
    const char* error;  // null: valid
  };
  // A discarded value marks removal because null is itself a value under test:
  // `monthly_subscription` accepts it and `redact_paths` does not.
  const Json absent(Json::value_t::discarded);  // the key is removed
  // The type is checked before the range, so for minutes 0 and 1441 give the range error, while
  // -3, 10.5 and even 10.0 give the whole-number one. For theme and density, text that is blank or
  // not a string is "Missing" and other unknown text is "Invalid", with case and spaces
  // significant. Null and absent are both fine for the subscription, but each boolean has to be
  // present and a real boolean.
  const Case cases[] = {
      {"timezone", "America/Chicago", nullptr},
      {"timezone", "   ", "Missing timezone"},
      {"timezone", 5, "Missing timezone"},
      {"timezone", absent, "Missing timezone"},
      {"timezone", "Mars/Olympus", "Use an IANA timezone such as America/Chicago or UTC"},
      {"timezone", " UTC", "Use an IANA timezone such as America/Chicago or UTC"},
      {"theme", "light", nullptr},
      {"theme", "system", nullptr},
      {"theme", " dark", "Invalid theme"},
      {"theme", "Dark", "Invalid theme"},
      {"theme", "", "Missing theme"},
      {"theme", true, "Missing theme"},
      {"density", "compact", nullptr},
      {"density", "cozy", "Invalid density"},
      {"density", "\xe3\x80\x80", "Missing density"},
      {"inactivity_minutes", 1, nullptr},
      {"inactivity_minutes", 1440, nullptr},
      {"inactivity_minutes", 0, "Inactivity must be 1\u20131440 minutes"},
      {"inactivity_minutes", 1441, "Inactivity must be 1\u20131440 minutes"},
      {"inactivity_minutes", 10.5, "Inactivity must be whole minutes"},
      {"inactivity_minutes", 10.0, "Inactivity must be whole minutes"},
      {"inactivity_minutes", -3, "Inactivity must be whole minutes"},
      {"inactivity_minutes", "10", "Inactivity must be whole minutes"},
      {"inactivity_minutes", absent, "Inactivity must be whole minutes"},
      {"retention_days", 1, nullptr},
      {"retention_days", 36500, nullptr},
      {"retention_days", 36501, "Retention must be 1\u201336500 days"},
      {"retention_days", 0, "Retention must be 1\u201336500 days"},
      {"retention_days", 1.5, "Retention must be whole days"},
      {"retention_days", -1, "Retention must be whole days"},
      {"close_to_tray", "true", "close_to_tray must be a boolean"},
      {"launch_at_login", "true", "launch_at_login must be a boolean"},
      {"notifications", 1, "notifications must be a boolean"},
      {"redact_paths", nullptr, "redact_paths must be a boolean"},
      {"redact_labels", absent, "redact_labels must be a boolean"},
      {"pricing_auto_refresh", "false", "pricing_auto_refresh must be a boolean"},
      {"monthly_subscription", 0, nullptr},
      {"monthly_subscription", -0.0, nullptr},
      {"monthly_subscription", 12.5, nullptr},
      {"monthly_subscription", nullptr, nullptr},
      {"monthly_subscription", absent, nullptr},
      {"monthly_subscription", -1, "Subscription amount must be nonnegative"},
      {"monthly_subscription", "10", "Subscription amount must be nonnegative"},
      {"monthly_subscription", false, "Subscription amount must be nonnegative"},
      {"monthly_subscription", std::numeric_limits<double>::infinity(),
       "Subscription amount must be nonnegative"},
      {"monthly_subscription", std::numeric_limits<double>::quiet_NaN(),
       "Subscription amount must be nonnegative"},
  };
  for (const Case& c : cases) {
    // JSON has no text for infinity or NaN, so `dump` prints both as null and their traces look
    // like that of the null case.
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    Json settings = valid_settings();
    if (c.value.is_discarded()) {
      settings.erase(c.key);
    } else {
      settings[c.key] = c.value;
    }
    Status status = model::validate_settings(settings);
    if (!c.error) {
      // gtest evaluates the streamed text only on failure, so `error()` is not called on an ok
      // status.
      EXPECT_TRUE(status.ok()) << status.error().full_text();
    } else {
      // Has to be ASSERT, since the next line reads the error. It leaves the whole test, so the
      // rows after a failing one are not run.
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message(), c.error);
    }
  }
}

TEST(ValidateSettings, ZoneErrorKeepsTheLookupErrorInside) {
  Json settings = valid_settings();
  settings["timezone"] = "Mars/Olympus";
  Status status = model::validate_settings(settings);
  ASSERT_FALSE(status.ok());
  // `message()` is the fixed advice for the user; `full_text()` also carries the cause, which
  // names the zone that was refused.
  EXPECT_NE(status.error().full_text(), status.error().message());
  EXPECT_NE(status.error().full_text().find("Mars/Olympus"), std::string::npos);
}

TEST(ValidateSettings, OnlyTheFirstBrokenRuleIsReported) {
  Json settings = valid_settings();
  // Three rules are broken at once; the answer shows that the theme is checked before the density
  // and the retention.
  settings["theme"] = "neon";
  settings["density"] = "cozy";
  settings["retention_days"] = 0;
  Status status = model::validate_settings(settings);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Invalid theme");
}

// Reads the row as stored, without the defaults that `engine.settings()` would add. A missing row
// gives a null Json, so comparing before and after works even when nothing was stored.
Json stored_settings(Engine& engine) {
  Result<std::optional<Json>> stored = engine.get(Table::config, "settings");
  EXPECT_TRUE(stored.ok());
  return stored.ok() && stored->has_value() ? **stored : Json();
}

TEST(SettingsSave, MergesKnownKeysValidatesAndStores) {
  Engine engine = demo_engine();
  // Storing `legacy` first makes it a key of the current settings although it has no default. That
  // is why the save below accepts it and drops `unknown`.
  ASSERT_TRUE(engine.put(Table::config, "settings", Json{{"timezone", "UTC"}, {"legacy", 1}}).ok());
  // Taken through `settings()`, so it already holds every default, though the row has only two
  // keys.
  const Json before = *engine.settings();

  Result<Json> saved = engine.settings_save(
      Json{{"settings", {{"theme", "light"}, {"legacy", 2}, {"unknown", true}}}});
  ASSERT_TRUE(saved.ok()) << saved.error().full_text();
  EXPECT_EQ(*saved, (Json{{"ok", true}}));

  Json expected = before;
  expected["theme"] = "light";
  expected["legacy"] = 2;
  EXPECT_EQ(stored_settings(engine), expected);  // the whole merged object, no "unknown"
}

TEST(SettingsSave, OnlyUnknownKeysStoresTheCurrentSettings) {
  Engine engine = demo_engine();
  const Json before = *engine.settings();
  // With no known key the save still succeeds and writes the merged settings, defaults included.
  Result<Json> saved = engine.settings_save(Json{{"settings", {{"unknown", 1}}}});
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, (Json{{"ok", true}}));
  EXPECT_EQ(stored_settings(engine), before);
}

TEST(SettingsSave, RefusalsStoreNothing) {
  struct Case {
    Json arguments;
    const char* error;
  };
  // The first case pairs a bad value with a good one: the whole save is refused, so the light
  // theme must not be stored either. The last three show that a `settings` value of the wrong
  // type, a missing one and arguments that are not an object give the same error.
  const Case cases[] = {
      {Json{{"settings", {{"inactivity_minutes", 0}, {"theme", "light"}}}},
       "Inactivity must be 1\u20131440 minutes"},
      {Json{{"settings", {{"timezone", "Mars/Olympus"}}}},
       "Use an IANA timezone such as America/Chicago or UTC"},
      {Json{{"settings", "dark"}}, "Settings must be an object"},
      {Json::object(), "Settings must be an object"},
      {Json::array(), "Settings must be an object"},
  };
  // One engine serves all the cases, because each refusal must leave the row just as the next case
  // expects it.
  Engine engine = demo_engine();
  const Json before = stored_settings(engine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    Result<Json> saved = engine.settings_save(c.arguments);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message(), c.error);
    EXPECT_EQ(UserError::from_error("settings_save", saved.error()).category, "invalid_input");
    EXPECT_EQ(stored_settings(engine), before);
  }
}

}  // namespace
}  // namespace vantle
