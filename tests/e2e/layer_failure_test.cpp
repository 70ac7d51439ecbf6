#include "harness/child_process.h"
#include "harness/probe.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

using namespace opcreg::probe;

// A window the layer cannot build is not the program's failure: a plain error
// box says why, and the process ends with status 1 once it is answered.
TEST(LayerFailure, ShowsAnErrorBoxAndEndsWithStatusOne) {
    RunOptions options;
    options.program = opcreg::harness::ThisProgram();
    options.arguments = L"--broken-form";
    options.answerBoxes = true;
    const Observation seen = opcreg::probe::Run(options);
    ASSERT_TRUE(seen.exited) << seen;
    EXPECT_EQ(seen.exitCode, 1u) << seen;
    const auto boxes = seen.VisibleBoxes();
    ASSERT_EQ(boxes.size(), 1u) << seen;
    EXPECT_EQ(boxes[0]->StaticTexts(), std::vector<std::wstring>{L"The window could not be built. "
                                                               L"TBrokenForm.TextHeight: a positive value was expected"})
        << seen;
    EXPECT_TRUE(boxes[0]->HasIcon()) << seen;
    for (const WindowSeen* window : seen.OfClass(L"TBrokenForm")) EXPECT_FALSE(window->everVisible) << seen;
}

}  // namespace
}  // namespace e2e
