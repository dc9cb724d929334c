/*
 * Pins down the answers given when a page loads a response, asks for a new window or raises a
 * script dialog, and the web view settings derived from a window entry. Each test passes plain
 * values to a free function and compares the result, with no fixture and no state shared between
 * tests.
 */
#include "window/policies.hpp"

#include <gtest/gtest.h>

namespace ambrel::window {
namespace {

TEST(ResponsePolicy, AttachmentsAreRefusedEverythingElseShown) {
    struct Case {
        std::optional<std::string> disposition;
        bool main_frame;
        bool allowed;
    };
    // The part before the first semicolon decides, trimmed and compared without case: "
    // ATTACHMENT ;filename=x" is refused, while "attachments" and an inline file named
    // attachment.csv are shown. A refusal holds in a subframe too.
    const Case cases[] = {
        {std::nullopt, true, true},
        {"inline", true, true},
        {"inline; filename=\"attachment.csv\"", true, true},
        {"attachment", true, false},
        {"attachment; filename=\"report.csv\"", true, false},
        {"  ATTACHMENT ;filename=x", true, false},
        {"attachment", false, false},
        {"attachments", true, true},
        {"", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disposition.value_or("(none)"));
        EXPECT_EQ(allow_response({.url = "https://app.ambrel.example/export",
                                  .content_disposition = c.disposition,
                                  .main_frame = c.main_frame}),
                  c.allowed);
    }
}

TEST(NewWindowPolicy, EveryRequestIsRefused) {
    for (const char* url : {"https://app.ambrel.example/other", "", "about:blank", "veyra://localhost/x"}) {
        EXPECT_FALSE(allow_new_window(url)) << url;
    }
}

TEST(ScriptDialogs, AnswersWithoutShowingADialog) {
    EXPECT_EQ(answer_script_dialog(ScriptDialogKind::alert), (ScriptDialogAnswer{false, std::nullopt}));
    EXPECT_EQ(answer_script_dialog(ScriptDialogKind::confirm), (ScriptDialogAnswer{false, std::nullopt}));
    EXPECT_EQ(answer_script_dialog(ScriptDialogKind::prompt), (ScriptDialogAnswer{false, std::nullopt}));
    // Of the four kinds, this one alone gets true. None returns text, not even the prompt.
    EXPECT_EQ(answer_script_dialog(ScriptDialogKind::before_unload), (ScriptDialogAnswer{true, std::nullopt}));
}

TEST(WebViewSettings, FollowTheWindowEntry) {
    const config::WindowEntry plain;
    const auto settings = web_view_settings(plain);
    EXPECT_TRUE(settings.javascript_enabled);
    EXPECT_FALSE(settings.developer_extras);
    EXPECT_FALSE(settings.scripts_open_windows);
    EXPECT_FALSE(settings.back_forward_gestures);
    EXPECT_TRUE(settings.tab_focuses_links);
    EXPECT_FALSE(settings.media_needs_user_gesture);
    EXPECT_FALSE(settings.user_agent);

    config::WindowEntry changed;
    // The entry holds the negative, javascript_disabled, and the settings the positive, so this
    // flag has to be inverted on the way.
    changed.javascript_disabled = true;
    changed.devtools = true;
    changed.user_agent = "Agent/1";
    const auto from_changed = web_view_settings(changed);
    EXPECT_FALSE(from_changed.javascript_enabled);
    EXPECT_TRUE(from_changed.developer_extras);
    EXPECT_EQ(from_changed.user_agent, "Agent/1");
}

}  // namespace
}  // namespace ambrel::window
