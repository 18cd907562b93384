// What the output file does on Windows beyond what the POSIX tests show:
// devices are written directly, a read-only file is refused, an existing
// file keeps its attributes when it is replaced; and the processors counted
// for VEERIX_THREADS=0 are the process's affinity mask. Windows builds only.
#include <gtest/gtest.h>
#include <windows.h>

#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/processor_count.h"
#include "image/wide_text_windows.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

const std::string kProgressLine = "Rotating " + std::string(46, '*') + "\n\r";

DWORD attributesOf(const std::string& path)
{
    return GetFileAttributesW(widePath(path.c_str()).c_str());
}

bool setAttributes(const std::string& path, DWORD attributes)
{
    return SetFileAttributesW(widePath(path.c_str()).c_str(), attributes) != 0;
}

void expectNoTemporaryFile(const std::string& folder)
{
    for (const std::string& name : listDirectory(folder)) {
        EXPECT_EQ(name.find("Veerix-partial"), std::string::npos) << "left in " << folder << ": " << name;
    }
}

// NUL is a device: written to, never replaced by a file of that name.
TEST(WindowsOutput, DevicesAreWrittenDirectly)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{.width = 30, .height = 20}));
    const std::string before = std::filesystem::current_path().string();
    for (const char* device : {"NUL", "nul", "\\\\.\\NUL"}) {
        SCOPED_TRACE(device);
        const RunResult run = runVeerix({"30", dir.file("in.bmp"), device});
        EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
        EXPECT_EQ(run.standardOutput, bannerLine() + kProgressLine);
        EXPECT_EQ(run.standardError, "");
    }
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"in.bmp"});
    expectNoTemporaryFile(before);
}

// A read-only output is refused, as a plain write refuses it, though the
// folder would let the command replace it; the file keeps its bytes.
TEST(WindowsOutput, AReadOnlyFileIsRefusedAndKept)
{
    TempDir dir;
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{.width = 30, .height = 20}));
    const std::string output = dir.file("out.bmp");
    const std::string previous = makeBmp(BmpFixture{.width = 2, .height = 2});
    writeFile(output, previous);
    ASSERT_TRUE(setAttributes(output, FILE_ATTRIBUTE_READONLY));
    ASSERT_NE(attributesOf(output) & FILE_ATTRIBUTE_READONLY, 0u) << "the system keeps no read-only attribute here";
    const RunResult run = runVeerix({"30", dir.file("in.bmp"), output});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardOutput, bannerLine() + saveReport(output, SaveFailure::PermissionDenied));
    EXPECT_EQ(run.standardError, "");
    EXPECT_TRUE(readFile(output) == previous);
    EXPECT_NE(attributesOf(output) & FILE_ATTRIBUTE_READONLY, 0u);
    expectNoTemporaryFile(dir.path());
    setAttributes(output, FILE_ATTRIBUTE_NORMAL);  // so that the scratch folder can go
}

// A replaced file keeps what Windows keeps of it: here the hidden
// attribute. The picture is the new one, and nothing stays beside it.
TEST(WindowsOutput, AReplacedFileKeepsItsAttributes)
{
    TempDir dir;
    const std::string picture = makeBmp(BmpFixture{.width = 30, .height = 20});
    writeFile(dir.file("in.bmp"), picture);
    ASSERT_EQ(runVeerix({"30", dir.file("in.bmp"), dir.file("fresh.bmp")}).exitStatus, 0);
    const std::string expected = readFile(dir.file("fresh.bmp"));
    EXPECT_EQ(attributesOf(dir.file("fresh.bmp")) & FILE_ATTRIBUTE_HIDDEN, 0u) << "a new output is not hidden";
    const std::string output = dir.file("out.bmp");
    writeFile(output, makeBmp(BmpFixture{.width = 2, .height = 2}));
    ASSERT_TRUE(setAttributes(output, FILE_ATTRIBUTE_HIDDEN));
    ASSERT_NE(attributesOf(output) & FILE_ATTRIBUTE_HIDDEN, 0u) << "the system keeps no hidden attribute here";
    const RunResult run = runVeerix({"30", dir.file("in.bmp"), output});
    EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
    EXPECT_TRUE(readFile(output) == expected);
    EXPECT_NE(attributesOf(output) & FILE_ATTRIBUTE_HIDDEN, 0u) << "the replaced file lost its hidden attribute";
    expectNoTemporaryFile(dir.path());
}

// The input as output: read whole first, then replaced.
TEST(WindowsOutput, TheInputMayBeTheOutput)
{
    TempDir dir;
    const std::string path = dir.file("same.bmp");
    writeFile(dir.file("in.bmp"), makeBmp(BmpFixture{.width = 30, .height = 20}));
    writeFile(path, readFile(dir.file("in.bmp")));
    ASSERT_EQ(runVeerix({"30", dir.file("in.bmp"), dir.file("expected.bmp")}).exitStatus, 0);
    const RunResult run = runVeerix({"30", path, path});
    EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
    EXPECT_TRUE(readFile(path) == readFile(dir.file("expected.bmp")));
    expectNoTemporaryFile(dir.path());
}

TEST(WindowsThreads, TheProcessorsCountedAreTheAffinityMasks)
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_NE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system), 0);
    EXPECT_EQ(usableProcessorCount(), std::popcount(static_cast<unsigned long long>(process)));
    const DWORD_PTR lowest = process & (~process + 1);
    if (process == lowest || SetProcessAffinityMask(GetCurrentProcess(), lowest) == 0) {
        GTEST_SKIP() << "the mask cannot be narrowed here (one processor, or the system refuses)";
    }
    DWORD_PTR narrowed = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &narrowed, &system);
    const std::int32_t counted = usableProcessorCount();
    SetProcessAffinityMask(GetCurrentProcess(), process);
    if (narrowed != lowest) {
        GTEST_SKIP() << "the system accepted the narrower mask but does not report it";
    }
    EXPECT_EQ(counted, 1);
}

}  // namespace
}  // namespace veerix::testing
