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

TEST(ScriptDialogs, AnswersWithoutShowingADialog) {
    EXPECT_EQ(answer_script_dialog(ScriptDialogKind::alert), (ScriptDialogAnswer{false, std::nullopt}));
    EXPECT_EQ(answer_script_dialog(ScriptDialogKind::confirm), (ScriptDialogAnswer{false, std::nullopt}));
    EXPECT_EQ(answer_script_dialog(ScriptDialogKind::prompt), (ScriptDialogAnswer{false, std::nullopt}));
    // Of the four kinds, this one alone gets true. None returns text, not even the prompt.
    EXPECT_EQ(answer_script_dialog(ScriptDialogKind::before_unload), (ScriptDialogAnswer{true, std::nullopt}));
}

}  // namespace
}  // namespace ambrel::window
