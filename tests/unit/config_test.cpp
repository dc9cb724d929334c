/*
 * Builds configuration records with config::build_config from small sets of build settings and
 * checks what comes out: names, icons, window entries and the address pages load from. Tests that
 * need a finished record first assert that the build succeeded, then read its fields or call the
 * methods that derive values from them. One test skips the build and works on a bare window entry,
 * and the last feeds in settings that must be refused. The tests share no state, as each makes its
 * own record.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "base/semver.hpp"
#include "config/config.hpp"

namespace ambrel {
namespace {

// Valid settings that the tests start from. The development flag is not named here, so it keeps
// its default, with which the production address is the one in use.
config::BuildSettings release_settings() {
    return {.production_url = "https://app.ambrel.example/",
            .development_url = "http://localhost:4001/",
            .app_version = "0.1.0"};
}

// The record's identity as built, and the names the desktop is given from it: the product's name
// (the package's where the record gives the application none) and the desktop entry's.
TEST(Config, IdentityAndTheNamesTheDesktopIsGiven) {
    auto config = config::build_config(release_settings());
    // The streamed error is evaluated only when the assertion fails, so it is not read from a
    // successful result.
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->app_name, "Ambrel");
    EXPECT_EQ(config->app_version, "0.1.0");
    EXPECT_EQ(config->bundle_identifier, "com.ambrel.desktop");
    EXPECT_FALSE(config->executable_name);
    EXPECT_EQ(config->package.name, "Ambrel");
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into more macro arguments.
    EXPECT_EQ(config->package.version, (base::SemVer{0, 1, 0, "", ""}));
    EXPECT_EQ(config->package.authors, "");
    EXPECT_EQ(config->package.description, "Ambrel ERP - Aplicación de escritorio");
    EXPECT_EQ(config->package.package_name, "ambrel-desktop");
    EXPECT_EQ(config->bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.png", "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_TRUE(config->family_settings.empty());
    // Asking for a name that has no settings gives a null value, not a failure.
    EXPECT_TRUE(config->family_settings_for("opener").is_null());
    EXPECT_TRUE(config->capability_list.empty());
    EXPECT_FALSE(config->expose_global_api);
    EXPECT_FALSE(config->freeze_object_prototype);
    EXPECT_EQ(config->isolation_pattern, "brownfield");
    EXPECT_EQ(config->window_icon().size(), 4096u);

    struct Case {
        const char* name;
        std::function<void(config::Config&)> change;
        std::string product;
        std::string desktop_entry;
    };
    const Case cases[] = {
        {"as built", [](config::Config&) {}, "Ambrel", "com.ambrel.desktop.desktop"},
        {"no application name: the package's",
         [](config::Config& c) {
             c.app_name.reset();
             // As built, both names are "Ambrel", so the package needs a different one to show
             // which of the two was used.
             c.package.name = "Ambrel ERP";
         },
         "Ambrel ERP", "com.ambrel.desktop.desktop"},
        {"the application's name before the package's", [](config::Config& c) { c.package.name = "ambrel"; }, "Ambrel",
         "com.ambrel.desktop.desktop"},
        {"another identifier", [](config::Config& c) { c.bundle_identifier = "com.example.erp"; }, "Ambrel",
         "com.example.erp.desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a fresh copy, so no change leaks into the next. Both names are worked
        // out from the fields as they stand at the call, not fixed when the record was built.
        config::Config changed = *config;
        c.change(changed);
        EXPECT_EQ(changed.product_name(), c.product);
        EXPECT_EQ(changed.desktop_entry_id(), c.desktop_entry);
    }
}

// The main entry differs from a default entry in exactly these keys.
TEST(Config, MainWindowEntryDiffersFromDefaultsInSixKeys) {
    auto config = config::build_config(release_settings());
    ASSERT_TRUE(config);
    ASSERT_EQ(config->windows.size(), 1u);
    auto main = to_json(config->windows.front());
    auto defaults = to_json(config::WindowEntry{});
    std::set<std::string> differing;
    // Finds keys that the main entry adds or gives another value. Testing for presence first means
    // the subscript is reached only for keys the defaults have.
    for (const auto& [key, value] : main.items()) {
        if (!defaults.contains(key) || defaults[key] != value) differing.insert(key);
    }
    // The other direction: a key that only the defaults write out would go unseen by the first
    // loop.
    for (const auto& [key, value] : defaults.items()) {
        if (!main.contains(key)) differing.insert(key);
    }
    // The sets must match exactly, so a seventh changed key fails here just as a missing one does.
    EXPECT_EQ(differing, (std::set<std::string>{"title", "width", "height", "minWidth", "minHeight", "maximized"}));
    EXPECT_EQ(main["title"], "Ambrel");
    EXPECT_EQ(main["width"], 1100);
    EXPECT_EQ(main["height"], 720);
    EXPECT_EQ(main["minWidth"], 900);
    EXPECT_EQ(main["minHeight"], 600);
    EXPECT_EQ(main["maximized"], true);
}

TEST(Config, DefaultEntryAndPosition) {
    config::WindowEntry entry;
    EXPECT_EQ(entry.label, "main");
    EXPECT_EQ(entry.url, "index.html");
    EXPECT_EQ(entry.title, "Veyra App");
    EXPECT_TRUE(entry.create);
    EXPECT_TRUE(entry.drag_drop_enabled);
    EXPECT_FALSE(entry.accept_first_mouse);
    EXPECT_FALSE(entry.zoom_hotkeys_enabled);
    EXPECT_FALSE(entry.position());
    entry.x = 10;
    EXPECT_FALSE(entry.position());  // "x" alone sets nothing
    // Clears the first coordinate so that the second is tried alone. Only with both set, 10 and
    // 20, does a position come back.
    entry.x.reset();
    entry.y = 20;
    EXPECT_FALSE(entry.position());
    entry.x = 10;
    EXPECT_EQ(entry.position(), (config::LogicalPosition{10, 20}));
}

TEST(Config, BaseAddress) {
    struct Case {
        config::BuildSettings settings;
        std::string base;
    };
    const Case cases[] = {
        {release_settings(), "https://app.ambrel.example/"},
        {{.production_url = "http://127.0.0.1:8123/",
          .development_url = "http://localhost:4001/",
          .app_version = "0.1.0"},
         "http://127.0.0.1:8123/"},
        // No production address: pages come from the shell's own scheme.
        {{.production_url = "", .development_url = "http://localhost:4001/", .app_version = "0.1.0"},
         "veyra://localhost"},
        // Another development address changes nothing in a release build.
        {{.production_url = "https://app.ambrel.example/",
          .development_url = "http://localhost:9999/",
          .app_version = "0.1.0"},
         "https://app.ambrel.example/"},
        // The development variant of scripts/run loads the development address.
        {{.production_url = "https://app.ambrel.example/",
          .development_url = "http://localhost:4001/",
          .app_version = "0.1.0",
          .development_build = true},
         "http://localhost:4001/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto config = config::build_config(c.settings);
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->base_address().buffer(), c.base);
    }
}

// Each case spoils one setting and leaves the others valid, so a refusal can be traced to it. The
// development address must parse even in a release build, which does not load it. "/relative/path"
// fails for want of a scheme and host, "0.1" for its missing third number and "v1.0.0" for its
// leading letter.
TEST(Config, UnparsableUrlOrVersionFails) {
    const config::BuildSettings cases[] = {
        {.production_url = "not a url", .development_url = "http://localhost:4001/", .app_version = "0.1.0"},
        {.production_url = "/relative/path", .development_url = "http://localhost:4001/", .app_version = "0.1.0"},
        {.production_url = "https://app.ambrel.example/", .development_url = "::", .app_version = "0.1.0"},
        {.production_url = "https://app.ambrel.example/",
         .development_url = "http://localhost:4001/",
         .app_version = "0.1"},
        {.production_url = "https://app.ambrel.example/",
         .development_url = "http://localhost:4001/",
         .app_version = "v1.0.0"},
    };
    for (const auto& settings : cases) {
        SCOPED_TRACE(settings.production_url + " " + settings.development_url + " " + settings.app_version);
        EXPECT_FALSE(config::build_config(settings));
    }
}

}  // namespace
}  // namespace ambrel
