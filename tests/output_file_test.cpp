// The output file through its own calls: the cause each refusal names (at
// open, at a write, at the commit) with nothing changed; how each kind of path
// is written (replaced through a temporary file, written in place, written as
// a stream); what the temporary file is called and what mode it starts with;
// and the signal handler, on whichever thread the signal lands.
//
// The tests run as root, where permissions stop nothing: the permission cases
// run in a child that has become nobody.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/causes.h"
#include "save_support.h"
#include "system/output_file.h"
#include "system/output_path_posix.h"
#include "test_support.h"
#include "veerix/veerix.hpp"

namespace veerix::testing {
namespace {

// Enough bytes that a file-size limit cuts a write short.
std::string pictureBytes()
{
    // The bytes are (7k + 3) mod 256: 3, 10, 17, and so on, with k = 37 wrapping round to 6. As 7
    // is odd, all 256 values appear before the pattern repeats, so a lost or shifted stretch shows
    // up in a comparison.
    std::string bytes;
    for (int k = 0; k < 20000; ++k) {
        bytes.push_back(static_cast<char>((k * 7 + 3) & 0xFF));
    }
    return bytes;
}

// Callers pass 255, the longest name that NAME_MAX allows on Linux, and 256, the first that is too
// long.
std::string longName(std::size_t length)
{
    return std::string(length, 'n');
}

// One scene for the tests that expect openOutputFile to refuse. The scene is built by a function,
// not stored as a path, because each case gets a fresh TempDir inside the loop.
struct OpenCase {
    const char* name;
    std::function<std::string(const TempDir&)> prepare;  // makes the scene, gives the output path
    SaveFailure expected;
};

TEST(OutputFile, AnOpenThatFailsNamesTheCauseAndChangesNothing)
{
    const std::vector<OpenCase> cases = {
        {"a missing folder", [](const TempDir& d) { return d.file("missing/out.bmp"); }, SaveFailure::CannotCreate},
        {"a name of 256 characters", [](const TempDir& d) { return d.file(longName(256)); }, SaveFailure::NameTooLong},
        {"a path of PATH_MAX bytes", [](const TempDir& d) { return deepPath(d, PATH_MAX); }, SaveFailure::NameTooLong},
        {"a loop of links",
         [](const TempDir& d) {
             EXPECT_EQ(symlink("b.bmp", d.file("a.bmp").c_str()), 0);
             EXPECT_EQ(symlink("a.bmp", d.file("b.bmp").c_str()), 0);
             return d.file("a.bmp");
         },
         SaveFailure::CannotCreate},
        {"a link into a missing folder",
         [](const TempDir& d) {
             EXPECT_EQ(symlink("missing/new.bmp", d.file("link.bmp").c_str()), 0);
             return d.file("link.bmp");
         },
         SaveFailure::CannotCreate},
        {"a link to a name of 256 characters",
         [](const TempDir& d) {
             EXPECT_EQ(symlink(longName(256).c_str(), d.file("link.bmp").c_str()), 0);
             return d.file("link.bmp");
         },
         SaveFailure::NameTooLong},
        {"a folder",
         [](const TempDir& d) {
             mkdir(d.file("sub").c_str(), 0755);
             return d.file("sub");
         },
         SaveFailure::IsFolder},
        {"a name that ends in a slash", [](const TempDir& d) { return d.file("new.bmp/"); }, SaveFailure::IsFolder},
        {"a link to a name that ends in a slash",
         [](const TempDir& d) {
             EXPECT_EQ(symlink("new.bmp/", d.file("link.bmp").c_str()), 0);
             return d.file("link.bmp");
         },
         SaveFailure::IsFolder},
        {"a file taken for a folder",
         [](const TempDir& d) {
             writeFile(d.file("plain"), "x");
             return d.file("plain/new.bmp");
         },
         SaveFailure::CannotCreate},
        {"an empty path", [](const TempDir&) { return std::string(); }, SaveFailure::CannotCreate},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = c.prepare(dir);
        const auto before = folderState(dir.path());
        OutputFile file;
        EXPECT_EQ(openOutputFile(path.c_str(), file), c.expected);
        EXPECT_FALSE(file.holdsAnything()) << "a descriptor or the folder is left open";
        EXPECT_EQ(folderState(dir.path()), before);
    }
}

TEST(OutputFile, WhatThePlainWriteMayNotWriteIsRefused)
{
    if (!runningAsRoot()) {
        GTEST_SKIP() << "needs root to run a child as nobody";
    }
    // Each case in a folder of its own, below a scratch folder nobody may enter.
    const std::vector<OpenCase> cases = {
        {"an existing file the caller may not write",
         [](const TempDir& d) {
             // With mode 0777 on the folder, nobody could make a temporary file and rename it over
             // the old one. The refusal must therefore come from the file's own mode, as it would
             // for a plain write.
             makeFolder(d.file("open"), 0777);
             writeFileAs(d.file("open/out.bmp"), preciousBytes(), 0644);
             return d.file("open/out.bmp");
         },
         SaveFailure::PermissionDenied},
        {"the caller's own file, which it may not write",
         [](const TempDir& d) {
             makeFolder(d.file("open"), 0777);
             // The owner could change the mode, and the open folder would allow a replacement, yet
             // 0444 gives the owner no write bit. That alone must lead to PermissionDenied.
             writeFileAs(d.file("open/out.bmp"), preciousBytes(), 0444, kNobody);
             return d.file("open/out.bmp");
         },
         SaveFailure::PermissionDenied},
        {"a link to a file the caller may not write",
         [](const TempDir& d) {
             makeFolder(d.file("open"), 0777);
             // The link itself carries no useful permissions; those of target.bmp decide, so the
             // check has to follow the link.
             writeFileAs(d.file("open/target.bmp"), preciousBytes(), 0644);
             EXPECT_EQ(symlink("target.bmp", d.file("open/link.bmp").c_str()), 0);
             return d.file("open/link.bmp");
         },
         SaveFailure::PermissionDenied},
        {"a new file in a folder the caller may not write",
         [](const TempDir& d) {
             makeFolder(d.file("closed"), 0755);
             return d.file("closed/new.bmp");
         },
         SaveFailure::PermissionDenied},
        {"a folder the caller may not enter",
         [](const TempDir& d) {
             makeFolder(d.file("locked"), 0700);
             // Mode 0666 would let nobody write the file, but 0700 on the folder stops the lookup
             // before the file is reached.
             writeFileAs(d.file("locked/out.bmp"), preciousBytes(), 0666);
             return d.file("locked/out.bmp");
         },
         SaveFailure::PermissionDenied},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Mode 0755 lets the child pass through the scratch folder without being able to write
        // there, so a refusal stems from the case's own folder or file.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string path = c.prepare(dir);
        const auto before = folderState(dir.path());
        // The cause travels back from the child as a plain int. The child abandons the output
        // whatever open returned, so a case that opens against expectation does not also leave a
        // temporary file to confuse the comparison below.
        const int result = asNobody([&] {
            OutputFile file;
            const SaveFailure failure = openOutputFile(path.c_str(), file);
            abandonOutputFile(file);
            return static_cast<int>(failure);
        });
        EXPECT_EQ(result, static_cast<int>(c.expected));
        EXPECT_EQ(folderState(dir.path()), before);
    }
}

// Sets RLIMIT_FSIZE for this process, with SIGXFSZ ignored so that a write
// past it fails with EFBIG, and restores both.
class FileSizeLimit {
public:
    // The order matters: the old limit is read before it is changed, and SIGXFSZ is ignored before
    // the limit drops. With the default action still in place, a write past the limit would kill
    // the test program.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays as it was, because a process
        // without privileges could not raise it again in the destructor.
        const rlimit limit{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit goes back up before the signal does, the reverse of the constructor, so there
        // is no moment with a low limit and a deadly SIGXFSZ.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // A copy would put the saved limit and handler back a second time, at a moment nobody chose.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

TEST(OutputFile, AWriteThatFailsNamesTheCauseAndAbandoningChangesNothing)
{
    // Here the open must succeed and the write must fail. A limit of 0 means that no FileSizeLimit
    // is created, which leaves the failure to the device itself.
    struct WriteCase {
        const char* name;
        std::function<std::string(const TempDir&)> prepare;  // gives the output path, or "" to skip
        rlim_t fileSizeLimit;                                // 0: none
        SaveFailure expected;
    };
    // The limit of 4096 bytes lies well below the 20000 of pictureBytes: what fits is written, and
    // a write that starts at the limit fails with EFBIG. The full device takes no bytes at all and
    // answers ENOSPC.
    const std::vector<WriteCase> cases = {
        {"a full device",
         [](const TempDir& d) { return makeDevice(d.file("full"), 1, 7) ? d.file("full") : std::string(); }, 0,
         SaveFailure::NoSpace},
        {"a file-size limit, replacing a file",
         [](const TempDir& d) {
             writeFile(d.file("out.bmp"), preciousBytes());
             return d.file("out.bmp");
         },
         4096, SaveFailure::FileSizeLimit},
        {"a file-size limit, making a file", [](const TempDir& d) { return d.file("new.bmp"); }, 4096,
         SaveFailure::FileSizeLimit},
    };
    const std::string bytes = pictureBytes();
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = c.prepare(dir);
        // An empty path means that the scene could not be made. The loop prints a note and goes
        // on, since GTEST_SKIP would leave the test and drop the remaining cases with it.
        if (path.empty()) {
            std::printf("skipped: %s: cannot make a device node in %s (needs root and no nodev)\n", c.name,
                        dir.path().c_str());
            continue;
        }
        const auto before = folderState(dir.path());
        OutputFile file;
        ASSERT_EQ(openOutputFile(path.c_str(), file), SaveFailure::None);
        SaveFailure failure = SaveFailure::None;
        {
            // The limit holds for the write alone. It starts after the open and ends with this
            // block, so neither the abandoning nor any report the test program writes to a file
            // runs under it.
            std::unique_ptr<FileSizeLimit> limit;
            if (c.fileSizeLimit != 0) {
                limit = std::make_unique<FileSizeLimit>(c.fileSizeLimit);
            }
            failure = writeOutputFile(file, bytes.data(), bytes.size());
        }
        EXPECT_EQ(failure, c.expected);
        abandonOutputFile(file);
        // This covers both halves of abandoning: the temporary file is gone, and a file that was
        // at the path still has its old state. For new.bmp it means that no file appears at all.
        EXPECT_EQ(folderState(dir.path()), before);
    }
}

TEST(OutputFile, ACommitWhoseRenameFailsNamesTheCause)
{
    // The temporary file taken away before the commit: the rename fails, and
    // the file at the path keeps its bytes.
    TempDir dir;
    writeFile(dir.file("out.bmp"), preciousBytes());
    const auto before = folderState(dir.path());
    OutputFile file;
    ASSERT_EQ(openOutputFile(dir.file("out.bmp").c_str(), file), SaveFailure::None);
    ASSERT_EQ(writeOutputFile(file, "abc", 3), SaveFailure::None);
    // An assertion that stops the test, because the unlink below makes sense only if the output is
    // being written through a temporary file.
    ASSERT_FALSE(file.temporaryPath().empty());
    ASSERT_EQ(unlink(file.temporaryPath().c_str()), 0);
    // The rename finds no source file. That cause has no value of its own among the failures and
    // is reported as the general WriteError.
    EXPECT_EQ(commitOutputFile(file), SaveFailure::WriteError);
    EXPECT_EQ(folderState(dir.path()), before);
}

// Another process that cuts the temporary file short while it is written, or
// before its commit, takes part of the picture with it; what our writes put
// after the cut must not fill the file back up to its full length with a
// run of zeros in front (the file's offset is ours, not the file's). Such a
// file is never committed, and the old one stays.
TEST(OutputFile, ATemporaryFileCutShortByAnotherProcessIsNotCommitted)
{
    const std::string bytes = pictureBytes();
    struct Case {
        const char* name;
        std::size_t writtenBefore;  // then the cut, then the rest
        off_t cutTo;
    };
    const Case cases[] = {
        {"cut to nothing part way, inside the first block", 3333, 0},
        {"cut to nothing part way, after whole blocks", 16384, 0},
        {"cut part way to a shorter length", 12000, 5000},
        {"cut after the last write", bytes.size(), static_cast<off_t>(bytes.size() / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.file("out.bmp"), preciousBytes());
        const auto before = folderState(dir.path());
        OutputFile file;
        ASSERT_EQ(openOutputFile(dir.file("out.bmp").c_str(), file), SaveFailure::None);
        ASSERT_EQ(file.kind(), OutputKind::Replace);
        ASSERT_EQ(writeOutputFile(file, bytes.data(), c.writtenBefore), SaveFailure::None);
        ASSERT_EQ(truncate(file.temporaryPath().c_str(), c.cutTo), 0);
        ASSERT_EQ(writeOutputFile(file, bytes.data() + c.writtenBefore, bytes.size() - c.writtenBefore),
                  SaveFailure::None);
        EXPECT_EQ(commitOutputFile(file), SaveFailure::WriteError);
        EXPECT_TRUE(folderState(dir.path()) == before) << "a file changed or stayed behind";
    }
}

// A library call meets the process's file-size limit as a refusal before it
// writes, on every route, never as SIGXFSZ: its default action would end the
// caller's process, and only the command ignores it.
TEST(OutputFile, ALibraryCallPastTheFileSizeLimitIsRefusedBeforeItWrites)
{
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    writeFile(input, makeBmp(BmpFixture{.width = 200, .height = 100}));
    ASSERT_TRUE(rotateFile(30, input.c_str(), dir.file("reference.bmp").c_str()).ok());
    const std::uint64_t size = readFile(dir.file("reference.bmp")).size();
    ASSERT_EQ(unlink(dir.file("reference.bmp").c_str()), 0);
    const std::string log = "a log's first lines\n";
    struct Case {
        const char* name;
        const char* output;  // "log" is opened for appending and named as /dev/fd/N
        rlim_t limit;
        SaveFailure expected;
    };
    const Case cases[] = {
        {"making a file", "new.bmp", 4096, SaveFailure::FileSizeLimit},
        {"replacing a file", "old.bmp", 4096, SaveFailure::FileSizeLimit},
        {"a descriptor open for appending, one byte past the limit", "log", log.size() + size - 1,
         SaveFailure::FileSizeLimit},
        {"a descriptor open for appending, up to the limit", "log", log.size() + size, SaveFailure::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.file("old.bmp"), preciousBytes());
        writeFile(dir.file("log"), log);
        const bool throughDescriptor = std::string(c.output) == "log";
        const auto before = folderState(dir.path());
        const pid_t child = fork();
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = c.limit;
            std::string output = dir.file(c.output);
            if (throughDescriptor) {
                output = "/dev/fd/" + std::to_string(open(output.c_str(), O_WRONLY | O_APPEND));
            }
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(100);
            }
            _exit(static_cast<int>(saveFailureOf(rotateFile(30, input.c_str(), output.c_str()).cause)));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(c.expected));
        if (c.expected != SaveFailure::None) {
            EXPECT_EQ(folderState(dir.path()), before);
        } else {
            EXPECT_EQ(readFile(dir.file("log")).size(), log.size() + size);
        }
    }
}

// A file that cannot be renamed over (a bind-mounted one) gets the finished
// picture copied in, which empties it first. A copy that would pass the
// file-size limit, though no one said the length beforehand, is refused
// before that.
TEST(OutputFile, ACopyIntoAFileThatWouldPassTheFileSizeLimitLeavesItsOldBytes)
{
    TempDir dir;
    writeFile(dir.file("source.bmp"), preciousBytes());
    writeFile(dir.file("out.bmp"), "");
    Mounted bound(dir.file("source.bmp"), dir.file("out.bmp"), nullptr, MS_BIND, nullptr);
    if (!bound.ok()) {
        GTEST_SKIP() << bound.why() << " (needs root)";
    }
    const std::string bytes = pictureBytes();
    OutputFile file;
    ASSERT_EQ(openOutputFile(dir.file("out.bmp").c_str(), file), SaveFailure::None);
    ASSERT_EQ(file.kind(), OutputKind::Replace);
    ASSERT_EQ(writeOutputFile(file, bytes.data(), bytes.size()), SaveFailure::None);
    {
        const FileSizeLimit limit(bytes.size() - 1);
        EXPECT_EQ(commitOutputFile(file), SaveFailure::FileSizeLimit);
    }
    EXPECT_EQ(readFile(dir.file("source.bmp")), preciousBytes());
    EXPECT_EQ(temporaryFilesBelow(dir.path()), std::vector<std::string>{});
}

TEST(OutputFile, StickyFoldersProtectTheirEntriesAsTheKernelDoes)
{
    constexpr std::uint32_t kUser = 0;
    constexpr std::uint32_t kFolderOwner = 10;
    constexpr std::uint32_t kOther = kNobody;
    struct Case {
        StickyEntry entry;
        std::uint32_t owner;
        std::uint32_t folderMode;
        bool forbidden;
    };
    const std::vector<Case> cases = {
        // Another user's entry in a shared sticky folder: refused.
        {StickyEntry::Link, kOther, 01777, true},
        {StickyEntry::Fifo, kOther, 01777, true},
        {StickyEntry::Regular, kOther, 01777, true},
        // Only the group may write: regular files are protected, links and FIFOs not.
        {StickyEntry::Link, kOther, 01770, false},
        {StickyEntry::Fifo, kOther, 01770, false},
        {StickyEntry::Regular, kOther, 01770, true},
        // The caller's own entry, or the folder owner's.
        {StickyEntry::Link, kUser, 01777, false},
        {StickyEntry::Regular, kUser, 01777, false},
        {StickyEntry::Link, kFolderOwner, 01777, false},
        {StickyEntry::Fifo, kFolderOwner, 01777, false},
        {StickyEntry::Regular, kFolderOwner, 01777, false},
        // Not sticky, or written by its owner alone.
        {StickyEntry::Link, kOther, 0777, false},
        {StickyEntry::Regular, kOther, 0777, false},
        {StickyEntry::Regular, kOther, 01755, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "entry " << static_cast<int>(c.entry) << ", owner " << c.owner
                                          << ", folder mode 0" << std::oct << c.folderMode);
        EXPECT_EQ(stickyFolderForbids(c.entry, c.owner, kFolderOwner, c.folderMode, kUser), c.forbidden);
    }
}

// The kind of writing each path gets, and that a whole save through it puts
// exactly the bytes at the file that a plain write reaches, leaving nothing
// else behind.
struct KindCase {
    const char* name;
    std::function<std::string(const TempDir&)> prepare;  // gives the output path
    // An empty landing stands for the path itself, which suits the deep path whose name is known
    // only once prepare has run.
    std::string landing;                                 // the file that must hold the bytes, below the folder
    OutputKind kind;
    bool asNobody;
};

// Used for the failure message only. The last return is reached just for a value that is none of
// the enumerators; it also spares the function an end without a return value.
std::string describe(OutputKind kind)
{
    switch (kind) {
    case OutputKind::Replace:
        return "replaced";
    case OutputKind::InPlace:
        return "in place";
    case OutputKind::Stream:
        return "stream";
    case OutputKind::Descriptor:
        return "descriptor";
    }
    return "?";
}

std::vector<KindCase> kindCases()
{
    return {
        {"a new file", [](const TempDir& d) { return d.file("new.bmp"); }, "new.bmp", OutputKind::Replace, false},
        {"an existing file",
         [](const TempDir& d) {
             writeFile(d.file("out.bmp"), preciousBytes());
             return d.file("out.bmp");
         },
         "out.bmp", OutputKind::Replace, false},
        {"a dangling link: its target is made",
         [](const TempDir& d) {
             mkdir(d.file("sub").c_str(), 0755);
             EXPECT_EQ(symlink("sub/new.bmp", d.file("link.bmp").c_str()), 0);
             return d.file("link.bmp");
         },
         "sub/new.bmp", OutputKind::Replace, false},
        {"a chain of relative links through three folders",
         [](const TempDir& d) {
             for (const char* folder : {"a", "b", "b/c"}) {
                 mkdir(d.file(folder).c_str(), 0755);
             }
             EXPECT_EQ(symlink("../b/second.bmp", d.file("a/first.bmp").c_str()), 0);
             EXPECT_EQ(symlink("c/third.bmp", d.file("b/second.bmp").c_str()), 0);
             EXPECT_EQ(symlink("last.bmp", d.file("b/c/third.bmp").c_str()), 0);
             return d.file("a/first.bmp");
         },
         "b/c/last.bmp", OutputKind::Replace, false},
        {"an absolute link",
         [](const TempDir& d) {
             EXPECT_EQ(symlink(d.file("target.bmp").c_str(), d.file("link.bmp").c_str()), 0);
             return d.file("link.bmp");
         },
         "target.bmp", OutputKind::Replace, false},
        {"a name of 255 characters", [](const TempDir& d) { return d.file(longName(255)); }, longName(255),
         OutputKind::Replace, false},
        {"a path of PATH_MAX - 1 bytes", [](const TempDir& d) { return deepPath(d, PATH_MAX - 1); }, "",
         OutputKind::Replace, false},
        {"a folder nobody may write, with a file nobody may",
         [](const TempDir& d) {
             makeFolder(d.file("closed"), 0755);
             writeFileAs(d.file("closed/out.bmp"), preciousBytes(), 0666);
             return d.file("closed/out.bmp");
         },
         "closed/out.bmp", OutputKind::InPlace, true},
        {"a sticky folder, with root's file that nobody may write",
         [](const TempDir& d) {
             makeFolder(d.file("sticky"), 01777);
             writeFileAs(d.file("sticky/out.bmp"), preciousBytes(), 0666);
             return d.file("sticky/out.bmp");
         },
         "sticky/out.bmp", OutputKind::InPlace, true},
        // In a sticky folder, what belongs to the folder's owner was not
        // planted by another user: followed and replaced as anywhere else.
        {"a sticky folder, with a link of the folder's owner",
         [](const TempDir& d) {
             makeFolder(d.file("shared"), 01777, kNobody);
             EXPECT_EQ(symlink("../target.bmp", d.file("shared/link.bmp").c_str()), 0);
             plantAs(d.file("shared/link.bmp"), kNobody);
             return d.file("shared/link.bmp");
         },
         "target.bmp", OutputKind::Replace, false},
        {"a sticky folder, with a file of the folder's owner",
         [](const TempDir& d) {
             makeFolder(d.file("shared"), 01777, kNobody);
             writeFileAs(d.file("shared/out.bmp"), preciousBytes(), 0644, kNobody);
             return d.file("shared/out.bmp");
         },
         "shared/out.bmp", OutputKind::Replace, false},
        {"a sticky folder only its owner may write, with another user's file",
         [](const TempDir& d) {
             makeFolder(d.file("shared"), 01755);
             writeFileAs(d.file("shared/out.bmp"), preciousBytes(), 0644, kNobody);
             return d.file("shared/out.bmp");
         },
         "shared/out.bmp", OutputKind::Replace, false},
        {"a folder nobody may write, with nobody's own file",
         [](const TempDir& d) {
             makeFolder(d.file("mine"), 0777);
             writeFileAs(d.file("mine/out.bmp"), preciousBytes(), 0644, kNobody);
             return d.file("mine/out.bmp");
         },
         "mine/out.bmp", OutputKind::Replace, true},
    };
}

// Calls check with each case's output prepared in a scratch folder of its
// own: the path written and the file a plain write lands on.
void forEachKindCase(const std::function<void(const KindCase&, const TempDir&, const std::string& path,
                                              const std::string& landing)>& check)
{
    for (const KindCase& c : kindCases()) {
        SCOPED_TRACE(c.name);
        if (c.asNobody && !runningAsRoot()) {
            std::printf("skipped: %s: needs root to run a child as nobody\n", c.name);
            continue;
        }
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string path = c.prepare(dir);
        check(c, dir, path, c.landing.empty() ? path : dir.file(c.landing));
    }
}

TEST(OutputFile, EachPathIsWrittenWhereAPlainWriteWouldLand)
{
    const std::string bytes = pictureBytes();
    forEachKindCase([&bytes](const KindCase& c, const TempDir& dir, const std::string& path,
                             const std::string& landing) {
        struct stat before {};
        const bool existed = stat(landing.c_str(), &before) == 0;
        const auto body = [&] {
            OutputFile file;
            if (openOutputFile(path.c_str(), file) != SaveFailure::None) {
                return 1;
            }
            if (file.kind() != c.kind) {
                abandonOutputFile(file);
                return 10 + static_cast<int>(file.kind());
            }
            if (writeOutputFile(file, bytes.data(), bytes.size()) != SaveFailure::None) {
                abandonOutputFile(file);
                return 2;
            }
            return commitOutputFile(file) == SaveFailure::None ? 0 : 3;
        };
        const int result = c.asNobody ? asNobody(body) : body();
        EXPECT_EQ(result, 0) << "expected " << describe(c.kind) << "; 1: open, 2: write, 3: commit failed, 10+: kind "
                             << "(replaced, in place, stream)";
        EXPECT_EQ(readFile(landing), bytes);
        EXPECT_EQ(temporaryFilesBelow(dir.path()), std::vector<std::string>{});
        struct stat after {};
        ASSERT_EQ(lstat(landing.c_str(), &after), 0);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        if (existed) {
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
        if (path != landing) {
            struct stat link {};
            ASSERT_EQ(lstat(path.c_str(), &link), 0);
            EXPECT_TRUE(S_ISLNK(link.st_mode));
        }
    });
}

// A replacement is opened where, and only where, the output would be
// replaced; elsewhere nothing is made, left behind or opened.
TEST(OutputFile, AReplacementIsOpenedOnlyWhereTheOutputWouldBeReplaced)
{
    forEachKindCase([](const KindCase& c, const TempDir& dir, const std::string& path, const std::string& landing) {
        const bool existed = fileExists(landing);
        const std::string before = existed ? readFile(landing) : "";
        const auto body = [&] {
            OutputFile file;
            const bool opened = openReplacement(path.c_str(), file);
            if (opened != (c.kind == OutputKind::Replace)) {
                return 1;
            }
            if (opened && file.kind() != OutputKind::Replace) {
                return 2;
            }
            abandonOutputFile(file);
            return 0;
        };
        EXPECT_EQ(c.asNobody ? asNobody(body) : body(), 0) << "1: opened or refused wrongly, 2: not a replacement";
        EXPECT_EQ(fileExists(landing), existed);
        if (existed) {
            EXPECT_EQ(readFile(landing), before);
        }
        EXPECT_EQ(temporaryFilesBelow(dir.path()), std::vector<std::string>{});
    });
    // A FIFO with no reader, and a descriptor of the process's own: refused
    // without an open, which for the FIFO would wait for a reader forever
    // (the child is ended by an alarm then).
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    for (const std::string& path : {dir.file("pipe"), std::string("/dev/stdout")}) {
        SCOPED_TRACE(path);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(30);
            OutputFile file;
            _exit(openReplacement(path.c_str(), file) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "opened");
    }
    EXPECT_EQ(sortedListing(dir.path()), std::vector<std::string>{"pipe"});
}

TEST(OutputFile, DevicesAndPipesAreStreams)
{
    TempDir dir;
    // The device is a private copy in the scratch folder, so that a faulty save would replace this
    // node and not the one the system uses.
    if (!makeDevice(dir.file("null"), 1, 3)) {
        GTEST_SKIP() << "cannot make a device node in " << dir.path() << " (needs root and no nodev)";
    }
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // A reader, so that opening the pipe for writing does not wait.
    const int reader = open(dir.file("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (const char* name : {"null", "pipe"}) {
        SCOPED_TRACE(name);
        OutputFile file;
        ASSERT_EQ(openOutputFile(dir.file(name).c_str(), file), SaveFailure::None);
        EXPECT_EQ(file.kind(), OutputKind::Stream);
        // A stream has no temporary file: renaming one over the path would swap the device or pipe
        // for a regular file.
        EXPECT_TRUE(file.temporaryPath().empty());
        EXPECT_EQ(writeOutputFile(file, "abc", 3), SaveFailure::None);
        EXPECT_EQ(commitOutputFile(file), SaveFailure::None);
    }
    char got[8] = {};
    // The buffer is larger than the three bytes sent, so any extra bytes from the save would raise
    // the count.
    EXPECT_EQ(read(reader, got, sizeof got), 3);
    close(reader);
    EXPECT_TRUE(isDevice(dir.file("null"), 1, 3));
    EXPECT_EQ(sortedListing(dir.path()), (std::vector<std::string>{"null", "pipe"}));
}

TEST(OutputFile, InPlaceTheOldBytesStayUntilTheFirstWrite)
{
    if (!runningAsRoot()) {
        GTEST_SKIP() << "needs root to run a child as nobody";
    }
    // A folder nobody may not write holds a file nobody may: written in place.
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    makeFolder(dir.file("closed"), 0755);
    const std::string path = dir.file("closed/out.bmp");
    // The folder's 0755 rules out a temporary file and the file's 0666 allows the write. Both are
    // needed to get OutputKind::InPlace.
    writeFileAs(path, preciousBytes(), 0666);

    // Opened and abandoned before any write: the old bytes are all there.
    EXPECT_EQ(asNobody([&] {
                  OutputFile file;
                  // The kind is checked together with the open, because a replacement would also
                  // leave the old bytes alone and the test would pass without having tried the
                  // in-place way.
                  if (openOutputFile(path.c_str(), file) != SaveFailure::None || file.kind() != OutputKind::InPlace) {
                      return 1;
                  }
                  abandonOutputFile(file);
                  return 0;
              }),
              0);
    EXPECT_EQ(readFile(path), preciousBytes());

    // Fewer bytes than the old file had, in two writes: the file is exactly them.
    EXPECT_EQ(asNobody([&] {
                  OutputFile file;
                  if (openOutputFile(path.c_str(), file) != SaveFailure::None || file.kind() != OutputKind::InPlace) {
                      return 1;
                  }
                  // The old bytes are dropped at the first write only. The second has to continue
                  // at offset 4; emptying the file again there would lose the first four bytes.
                  if (writeOutputFile(file, "new ", 4) != SaveFailure::None ||
                      writeOutputFile(file, "bytes", 5) != SaveFailure::None) {
                      return 2;
                  }
                  return commitOutputFile(file) == SaveFailure::None ? 0 : 3;
              }),
              0);
    // Exact equality also shows that no tail of the longer old file is left behind the 9 new
    // bytes.
    EXPECT_EQ(readFile(path), "new bytes");
}

TEST(OutputFile, AnAppendOnlyFolderIsWrittenInPlace)
{
    TempDir dir;
    mkdir(dir.file("log").c_str(), 0755);
    writeFile(dir.file("log/out.bmp"), preciousBytes());
    // In an append-only folder entries can be added but neither renamed nor removed, so a
    // temporary file would be stuck there for good. The object is declared after dir and is
    // therefore destroyed first, before the scratch folder goes.
    AppendOnly appendOnly(dir.file("log"));
    if (!appendOnly.ok()) {
        GTEST_SKIP() << appendOnly.why() << " (needs root and a file system with the attribute, such as ext4)";
    }
    const std::string bytes = pictureBytes();
    // The new name is written in place too: the usual way for a new file, a temporary one and a
    // rename, is barred here just as it is for an existing one.
    for (const char* name : {"out.bmp", "new.bmp"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file("log/") + name;
        OutputFile file;
        ASSERT_EQ(openOutputFile(path.c_str(), file), SaveFailure::None);
        EXPECT_EQ(file.kind(), OutputKind::InPlace);
        EXPECT_EQ(writeOutputFile(file, bytes.data(), bytes.size()), SaveFailure::None);
        EXPECT_EQ(commitOutputFile(file), SaveFailure::None);
        EXPECT_EQ(readFile(path), bytes);
    }
    EXPECT_EQ(sortedListing(dir.file("log")), (std::vector<std::string>{"new.bmp", "out.bmp"}));
}

TEST(OutputFile, AFileSystemWithoutFreeInodes)
{
    // Room for the root folder and one file: nothing more can be made there.
    TempDir dir;
    mkdir(dir.file("tight").c_str(), 0755);
    // Two inodes: the mounted root folder takes one and out.bmp the other. Being declared after
    // dir, the mount is also destroyed before the folder it sits on.
    Mounted tight("tmpfs", dir.file("tight"), "tmpfs", 0, "nr_inodes=2,mode=0755");
    if (!tight.ok()) {
        GTEST_SKIP() << tight.why() << " (needs root)";
    }
    writeFile(dir.file("tight/out.bmp"), preciousBytes());
    ASSERT_EQ(readFile(dir.file("tight/out.bmp")), preciousBytes());

    // A new file cannot be made, and the cause is the lack of space.
    OutputFile file;
    EXPECT_EQ(openOutputFile(dir.file("tight/new.bmp").c_str(), file), SaveFailure::NoSpace);
    EXPECT_EQ(sortedListing(dir.file("tight")), std::vector<std::string>{"out.bmp"});

    // Nor is the existing one written in place: a failure or a signal part
    // way would leave a fragment where the old picture was. It stays whole.
    EXPECT_EQ(openOutputFile(dir.file("tight/out.bmp").c_str(), file), SaveFailure::NoSpace);
    EXPECT_EQ(readFile(dir.file("tight/out.bmp")), preciousBytes());
    EXPECT_EQ(sortedListing(dir.file("tight")), std::vector<std::string>{"out.bmp"});
}

// Bytes after the first in a UTF-8 character have the form 10xxxxxx. For é, 0xC3 & 0xC0 is 0xC0, a
// first byte, and 0xA9 & 0xC0 is 0x80, a continuation.
bool isUtf8Continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

TEST(OutputFile, AMoveHandsEverythingOverAndADroppedOutputIsAbandoned)
{
    TempDir dir;
    const std::string path = dir.file("out.bmp");
    writeFile(path, preciousBytes());
    const std::string bytes = pictureBytes();
    {
        OutputFile first;
        ASSERT_EQ(openOutputFile(path.c_str(), first), SaveFailure::None);
        // Only the first 100 bytes go in before the move, so that the rest has to follow through
        // the new owner, at the right place in the file.
        ASSERT_EQ(writeOutputFile(first, bytes.data(), 100), SaveFailure::None);
        const std::string temporary = first.temporaryPath();
        OutputFile second(std::move(first));
        // What a move leaves behind is the point here.
        // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
        EXPECT_FALSE(first.holdsAnything());
        EXPECT_TRUE(first.temporaryPath().empty());  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
        abandonOutputFile(first);                    // NOLINT(bugprone-use-after-move): nothing of second's goes
        EXPECT_EQ(second.temporaryPath(), temporary);
        // The count of bytes moves along with the file; second goes on from byte 100 and adds the
        // other 19900.
        EXPECT_EQ(second.written(), 100u);
        ASSERT_EQ(writeOutputFile(second, bytes.data() + 100, bytes.size() - 100), SaveFailure::None);
        OutputFile third;
        // Assignment is tried as well as construction, and the commit then goes through third,
        // which opened nothing itself.
        third = std::move(second);
        ASSERT_EQ(commitOutputFile(third), SaveFailure::None);
        EXPECT_EQ(readFile(path), bytes);
    }
    {
        // Dropped before its commit: as if abandoned.
        OutputFile dropped;
        ASSERT_EQ(openOutputFile(path.c_str(), dropped), SaveFailure::None);
        ASSERT_EQ(writeOutputFile(dropped, preciousBytes().data(), 10), SaveFailure::None);
        // Two entries: the output and the temporary file beside it. This shows that there was
        // something to remove when the block ends.
        EXPECT_EQ(sortedListing(dir.path()).size(), 2u);
    }
    EXPECT_EQ(sortedListing(dir.path()), std::vector<std::string>{"out.bmp"});
    // These are the bytes committed through third; the ten written to the dropped output never
    // reached the path.
    EXPECT_EQ(readFile(path), bytes);
}

TEST(OutputFile, TheTemporaryFileSaysWhatItIsAndFitsTheNameLimit)
{
    // 255 bytes, whose cut falls inside a character.
    std::string accents = "x";
    // The length grows 1, 3, 5 and so on and stops at exactly 251, which makes 255 with the
    // extension.
    while (accents.size() < 251) {
        accents += "\xC3\xA9";  // é, two bytes
    }
    accents += ".bmp";
    UmaskGuard guard(027);
    for (const std::string& name : {std::string("out.bmp"), longName(255), accents}) {
        SCOPED_TRACE(name.size());
        TempDir dir;
        OutputFile file;
        ASSERT_EQ(openOutputFile(dir.file(name).c_str(), file), SaveFailure::None);
        const std::vector<std::string> listing = listDirectory(dir.path());
        ASSERT_EQ(listing.size(), 1u);
        const std::string& made = listing[0];
        EXPECT_EQ(file.temporaryPath(), dir.file(made));
        EXPECT_LE(made.size(), static_cast<std::size_t>(NAME_MAX));
        // ".<as much of the name as fits>.Veerix-partial-XXXXXX"
        const std::string tail = ".Veerix-partial-";
        // This must stop the test: for a shorter name the unsigned subtraction below would wrap
        // round to a huge length.
        ASSERT_GE(made.size(), 1 + tail.size() + 6);
        const std::string kept = made.substr(1, made.size() - 1 - tail.size() - 6);
        EXPECT_EQ(made[0], '.');
        EXPECT_EQ(made.substr(1 + kept.size(), tail.size()), tail);
        EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << made;
        // A character has at most 4 bytes in UTF-8, so avoiding a split costs at most 3 bytes and
        // a shortened name still has at least 252. Here the plain long name gives 255 and the
        // accented one 231 + 23 = 254.
        EXPECT_TRUE(kept.size() == name.size() || made.size() > NAME_MAX - 4) << "cut more than it needed";
        // The byte looked at is the first one dropped. If it is a continuation byte, its character
        // was split and the kept part ends in a broken one.
        EXPECT_TRUE(kept.size() == name.size() || !isUtf8Continuation(name[kept.size()])) << "cut inside a character";
        // It starts with the mode a new file gets: 0666 less the umask.
        struct stat status {};
        ASSERT_EQ(stat(file.temporaryPath().c_str(), &status), 0);
        // 0666 less 027 is 0640: the group loses write and others lose everything. The mask 07777
        // strips the file type from st_mode.
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        abandonOutputFile(file);
        EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{});
    }
}

TEST(OutputFile, AReplacementStartsNoWiderThanTheFileItReplaces)
{
    // Under this umask a new file would get 0644. Only the old file's 0600 can lead to the
    // narrower mode expected below.
    UmaskGuard guard(022);
    TempDir dir;
    writeFile(dir.file("out.bmp"), preciousBytes());
    ASSERT_EQ(chmod(dir.file("out.bmp").c_str(), 0600), 0);
    OutputFile file;
    ASSERT_EQ(openOutputFile(dir.file("out.bmp").c_str(), file), SaveFailure::None);
    struct stat status {};
    ASSERT_EQ(stat(file.temporaryPath().c_str(), &status), 0);
    // The mode is checked before the commit, while the temporary file is already visible in the
    // folder. Anything wider than 0600 would let others read a picture whose owner had kept it
    // private.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    abandonOutputFile(file);
}

// ---------------------------------------------------------------------------
// The signal handler, in forked children that install it: the parent sees
// how the child died and what it left.

constexpr int kSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                            SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL};

// Waits for child; the signal that ended it, 0 if it exited, -1 if it had to
// be killed after timeout.
int waitForSignal(pid_t child, int timeoutSeconds)
{
    // The steady clock does not jump when the system time is set, so the limit is neither cut
    // short nor stretched.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child is still running, which lets the loop watch
    // the deadline. Any other result ends it.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // The killed child still has to be collected, or it would stay behind as a zombie.
            waitpid(child, &status, 0);
            return -1;
        }
        // With no descriptors to watch, poll is simply a pause of 5 milliseconds.
        poll(nullptr, 0, 5);
    }
    // WTERMSIG is set only for a child that died of the signal. A handler that cleaned up and then
    // called exit would give 0 and fail the tests, so the handler has to let the signal take its
    // normal effect.
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// A forked child inherits the signal mask and any ignored signals, for instance SIGHUP under
// nohup, and either could keep a signal from ending it. Call this before
// installOutputSignalHandlers: afterwards it would put the default action back over the new
// handlers.
void childDefaults()
{
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT and SIGXCPU would leave a core file
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signalNumber : kSignals) {
        std::signal(signalNumber, SIG_DFL);
    }
}

TEST(OutputSignals, TheTemporaryFileIsRemovedOnWhicheverThreadTheSignalLands)
{
    const std::string bytes = pictureBytes();
    for (const int signalNumber : kSignals) {
        // Both targets are tried for each of the 11 signals, which makes 22 children, each with a
        // scratch folder of its own.
        for (const bool onWriter : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(signalNumber)) +
                         (onWriter ? ", on the writing thread" : ", on another thread"));
            TempDir dir;
            const std::string path = dir.file("out.bmp");
            writeFile(path, preciousBytes());
            const auto before = folderState(dir.path());
            const pid_t child = fork();
            if (child == 0) {
                childDefaults();
                installOutputSignalHandlers();
                OutputFile file;
                if (openOutputFile(path.c_str(), file) != SaveFailure::None) {
                    // _exit, not exit: the child is a copy of the test program and must not flush
                    // the parent's buffered output or run its exit handlers.
                    _exit(1);
                }
                // The whole picture goes in first, so the temporary file exists and has content
                // before the other thread can send anything.
                writeOutputFile(file, bytes.data(), bytes.size());
                const pthread_t writer = pthread_self();
                // The captured references stay valid because the child's main thread never leaves
                // the loop below.
                std::thread other([&] {
                    if (onWriter) {
                        // pthread_kill aims at one thread, where a kill for the whole process
                        // would leave the choice to the system. That is what makes the two cases
                        // distinct.
                        pthread_kill(writer, signalNumber);
                    } else {
                        raise(signalNumber);  // this thread's own
                    }
                    // pause returns once a handler has run, hence the loop around it.
                    for (;;) {
                        pause();
                    }
                });
                for (;;) {
                    writeOutputFile(file, bytes.data(), 64);  // still writing when it comes
                }
            }
            ASSERT_GT(child, 0);
            // The parent sends nothing itself: the child ends through its own second thread. If
            // the signal has no effect, the child is killed after 30 seconds and the result is -1.
            EXPECT_EQ(waitForSignal(child, 30), signalNumber);
            EXPECT_EQ(folderState(dir.path()), before);
        }
    }
}

TEST(OutputSignals, WheneverTheSignalComesNoTemporaryFileStaysAndTheOutputIsWhole)
{
    // The child saves over and over, committing or abandoning, with a second
    // thread standing by that the system may pick to run the handler (it does
    // when the writing thread has the signals blocked); the signal comes at a
    // moment that differs from round to round. One that comes during a commit
    // is held back, and ends the child when it opens the next output.
    const std::string first(70000, 'a');
    const std::string second(30000, 'b');
    for (int round = 0; round < 24; ++round) {
        // The 24 rounds go through the 11 signals in turn: round 13 takes index 2, SIGQUIT. Each
        // signal comes up at least twice, with a different pause each time.
        const int signalNumber = kSignals[static_cast<std::size_t>(round) % std::size(kSignals)];
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const std::string path = dir.file("out.bmp");
        writeFile(path, preciousBytes());
        // The pipe tells the parent when the first save is complete. A fixed wait instead might
        // send the signal before the child has its handlers.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            childDefaults();
            installOutputSignalHandlers();
            close(ready[0]);
            // Started after the handlers are installed and the mask is cleared; a thread inherits
            // its mask from the one that creates it, so this one can take the signals.
            std::thread standby([] {
                for (;;) {
                    pause();
                }
            });
            for (unsigned k = 0;; ++k) {
                OutputFile file;
                if (openOutputFile(path.c_str(), file) != SaveFailure::None) {
                    _exit(1);
                }
                const std::string& bytes = k % 2 == 0 ? first : second;
                writeOutputFile(file, bytes.data(), bytes.size());
                // The contents alternate by 2 and the abandoning by 3, so the pattern repeats
                // every 6 saves: k = 0 and 4 commit the first text, 1 and 3 the second, while 2
                // abandons the first and 5 the second.
                if (k % 3 == 2) {
                    abandonOutputFile(file);
                } else if (commitOutputFile(file) != SaveFailure::None) {
                    _exit(2);
                }
                // Sent after the commit of k = 0. From then on the old bytes are no longer a valid
                // result, which is why the last check accepts only the two new texts.
                if (k == 0 && write(ready[1], "r", 1) != 1) {
                    _exit(3);
                }
            }
        }
        ASSERT_GT(child, 0);
        // With the parent's copy of the write end closed, a child that exits early makes the read
        // below return 0 and fail at once, where it would otherwise wait for ever.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        // Only the moment varies with the pause; what must hold, holds at any moment.
        std::this_thread::sleep_for(std::chrono::microseconds(100 + 397 * round));
        // Sent to the whole process, so any thread that does not block the signal may run the
        // handler, unlike in the test above, which picks the thread.
        kill(child, signalNumber);
        EXPECT_EQ(waitForSignal(child, 30), signalNumber);
        EXPECT_EQ(sortedListing(dir.path()), std::vector<std::string>{"out.bmp"});
        const std::string left = readFile(path);
        // A commit swaps whole files, so whatever the moment, the path holds one complete text.
        // The size in the message tells a fragment from a mixture.
        EXPECT_TRUE(left == first || left == second) << left.size() << " bytes";
    }
}

}  // namespace
}  // namespace veerix::testing
