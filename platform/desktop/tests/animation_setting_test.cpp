// The animation setting as a fresh process reads it from the desktop (GSettings keeps its schema
// list for the life of a process), and the override tests use in this one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/desktop/animation_setting.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using tandor::testing::EnvironmentChanges;

// One desktop as the demo process finds it; `stored` goes into the keyfile as written, and `name`
// becomes the test's suffix.
struct DesktopCase {
  const char* name;
  const char* stored;  // the user's stored value, or nothing
  bool schemas_installed;
  const char* expected;
};

class AnimationDesktopTest : public ::testing::TestWithParam<DesktopCase> {};

TEST_P(AnimationDesktopTest, ReadsTheStoredValueOnlyWhenTheSchemaIsInstalled) {
  const auto& c = GetParam();
  tandor::testing::TempFolder config;
  if (c.stored != nullptr) {
    // GLib's keyfile backend reads glib-2.0/settings/keyfile under XDG_CONFIG_HOME, with the
    // schema's path as the group name, so the user's real settings play no part.
    fs::create_directories(config.path() / "glib-2.0" / "settings");
    std::ofstream(config.path() / "glib-2.0" / "settings" / "keyfile")
        << "[org/gnome/desktop/interface]\nenable-animations=" << c.stored << "\n";
  }
  // GSETTINGS_SCHEMA_DIR gets no value because it names one more place where GLib looks for
  // schemas.
  EnvironmentChanges env{{"GSETTINGS_BACKEND", "keyfile"},
                         {"XDG_CONFIG_HOME", config.path().string()},
                         {"GSETTINGS_SCHEMA_DIR", std::nullopt}};
  // GLib finds installed schemas through XDG_DATA_DIRS; this folder is never created, so the
  // system's schemas drop out of sight.
  if (!c.schemas_installed) env["XDG_DATA_DIRS"] = (config.path() / "no-schemas").string();
  if (c.schemas_installed && !fs::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml")) {
    GTEST_SKIP() << "the desktop schemas are not installed";
  }
  auto run = tandor::testing::run_process({tandor::testing::built_program("tandor-desktop-demo"), "animations"},
                                          {.env = env, .timeout_seconds = 10});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, std::string(c.expected) + "\n");
}

// "never_set" rests on the schema's own default, while "no_schema" stores false and still expects
// on: without the schema the stored value must not count.
INSTANTIATE_TEST_SUITE_P(
    Desktops, AnimationDesktopTest,
    ::testing::Values(DesktopCase{"switched_off", "false", true, "animations off"},
                      DesktopCase{"switched_on", "true", true, "animations on"},
                      DesktopCase{"never_set", nullptr, true, "animations on"},
                      DesktopCase{"no_schema", "false", false, "animations on"}),
    [](const auto& info) { return std::string(info.param.name); });

// The override must reach a setting made before it as well as one made after. The machine's own
// value is unknown, so it is read first and compared again once the override is cleared.
TEST(AnimationOverride, PinsEverySettingUntilCleared) {
  tandor::platform::AnimationSetting setting;
  const bool desktop = setting.enabled();
  tandor::platform::override_animation_setting(false);
  EXPECT_FALSE(setting.enabled());
  EXPECT_FALSE(tandor::platform::AnimationSetting().enabled());
  tandor::platform::override_animation_setting(true);
  EXPECT_TRUE(setting.enabled());
  tandor::platform::override_animation_setting(std::nullopt);
  EXPECT_EQ(setting.enabled(), desktop);
}

}  // namespace
