// The program's reason table against the literal words of every cause, and
// the banner and usage text the command prints against their literal lines.
#include <gtest/gtest.h>

#include <string>

#include "cli/reports.h"
#include "report_texts.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

// Every value from 1 up is either a cause with its literal words, or names no
// cause and gets the table's fallback: a cause added without its words in
// report_texts.h fails here.
TEST(ReportTexts, EveryLoadAndSaveCauseHasItsLiteralWords)
{
    for (int k = 1; k < 64; ++k) {
        SCOPED_TRACE(k);
        const auto load = static_cast<LoadFailure>(k);
        const bool loadKnown = reasonText(loadReasonTexts(), load) != reasonText(loadReasonTexts(), LoadFailure::None);
        EXPECT_EQ(loadFailureReason(load), loadKnown ? reasonText(loadReasonTexts(), load) : kUnknownLoadReason);
        const auto save = static_cast<SaveFailure>(k);
        const bool saveKnown = reasonText(saveReasonTexts(), save) != reasonText(saveReasonTexts(), SaveFailure::None);
        EXPECT_EQ(saveFailureReason(save), saveKnown ? reasonText(saveReasonTexts(), save) : kUnknownSaveReason);
    }
}

TEST(ReportTexts, TheCommandPrintsTheBannerAndTheUsageTextAsWritten)
{
    const RunResult run = runVeerix({});
    EXPECT_EQ(run.exitStatus, 1);
    // usageText() is the tests' literal copy of the usage text, line by line.
    EXPECT_EQ(run.standardOutput, "Veerix v1.00 - turns 24-bit BMP pictures by any angle \n\r\n\r" + usageText());
    EXPECT_EQ(run.standardError, "");
}

}  // namespace
}  // namespace veerix::testing
