// A replaced output keeps the old file's extended attributes, its access ACL
// among them, as a careful copy does: set with setfacl and setfattr, compared
// name by name and byte by byte afterwards. Where the process may not give
// the new file one of them, the old file is written in place, which keeps
// them; where there is no room for them, the save fails with the disk-full
// reason and the old file stays as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "save_support.h"
#include "test_support.h"
#include "veerix/types.hpp"

namespace veerix::testing {
namespace {

const std::string kProgressLine = "Rotating " + std::string(46, '*') + "\n\r";

// Every extended attribute of path, by name.
std::map<std::string, std::string> attributesOf(const std::string& path)
{
    std::map<std::string, std::string> found;
    std::vector<char> names(65536);
    const ssize_t size = llistxattr(path.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
        const char* const name = names.data() + at;
        std::vector<char> value(65536);
        const ssize_t length = lgetxattr(path.c_str(), name, value.data(), value.size());
        found[name] = std::string(value.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    }
    return found;
}

// Runs a shell command (setfacl, setfattr) and expects it to succeed.
void shell(const std::string& command)
{
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

ino_t inodeOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

mode_t modeOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

struct Input {
    TempDir dir;
    std::string path = dir.file("in.bmp");
    std::string expected;

    Input()
    {
        chmod(dir.path().c_str(), 0755);
        writeFile(path, makeBmp(BmpFixture{.width = 60, .height = 40}));
        chmod(path.c_str(), 0644);
        const RunResult run = runVeerix({"30", path, dir.file("reference.bmp")});
        EXPECT_EQ(run.exitStatus, 0);
        expected = readFile(dir.file("reference.bmp"));
    }
};

// Every test here copies attributes with the system's calls and sets them
// with setfacl and setfattr, which come with Debian's acl and attr packages
// (a fresh machine may lack them).
class SaveAttributes : public ::testing::Test {
protected:
    void SetUp() override
    {
#if !VEERIX_HAVE_XATTR
        GTEST_SKIP() << "the portable build copies no extended attributes (flistxattr is Linux's)";
#endif
        if (std::system("command -v setfacl >/dev/null 2>&1 && command -v setfattr >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "needs setfacl and setfattr (apt-get install acl attr)";
        }
    }
};

TEST_F(SaveAttributes, AReplacedFileKeepsItsAclAndItsExtendedAttributes)
{
    if (!runningAsRoot()) {
        GTEST_SKIP() << "needs root for trusted.* attributes and for ACL entries of other users";
    }
    const Input input;
    struct Case {
        const char* name;
        std::string setUp;  // shell commands on %F, the old output, in %D, its folder
    };
    const Case cases[] = {
        // The group entry r-- once came back as rwx: the group bits took the
        // ACL's mask when the ACL was dropped.
        {"an access ACL", "setfacl -m u:65534:r--,g:65534:r--,m::rwx %F && chmod 0640 %F && setfacl -m g::r-- %F"},
        {"user.* and trusted.* attributes",
         "setfattr -n user.comment -v 'a picture' %F && setfattr -n user.empty %F && "
         "setfattr -n trusted.origin -v 0x00ff10 %F"},
        {"an ACL and attributes together", "setfacl -m u:65534:rw-,g::r-- %F && setfattr -n user.comment -v kept %F"},
        // The folder's default ACL gives every new file an ACL: the old file
        // has none, so neither has its replacement.
        {"no ACL, in a folder with a default ACL", "setfacl -d -m u:65534:rwx,g::rwx %D"},
        {"an ACL, in a folder with another default ACL", "setfacl -d -m u:65534:rwx %D && setfacl -m u:65534:r-- %F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string output = dir.file("out.bmp");
        writeFile(output, preciousBytes());
        std::string command = c.setUp;
        for (std::size_t at; (at = command.find("%F")) != std::string::npos;) {
            command.replace(at, 2, quoted(output));
        }
        for (std::size_t at; (at = command.find("%D")) != std::string::npos;) {
            command.replace(at, 2, quoted(dir.path()));
        }
        shell(command);
        const auto before = attributesOf(output);
        const mode_t mode = modeOf(output);
        const ino_t inode = inodeOf(output);

        const RunResult run = runVeerix({"30", input.path, output});
        EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
        EXPECT_EQ(run.standardOutput, bannerLine() + kProgressLine);
        EXPECT_TRUE(readFile(output) == input.expected);
        EXPECT_NE(inodeOf(output), inode) << "written in place, not replaced";
        EXPECT_EQ(attributesOf(output), before);
        EXPECT_EQ(modeOf(output), mode);
        EXPECT_EQ(temporaryFilesBelow(dir.path()), std::vector<std::string>{});
    }
}

TEST_F(SaveAttributes, AnAttributeTheCallerMayNotSetMakesTheFileBeWrittenInPlace)
{
    if (!runningAsRoot()) {
        GTEST_SKIP() << "needs root to set a capability and to run the command as nobody";
    }
    const Input input;
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string output = dir.file("out.bmp");
    writeFileAs(output, preciousBytes(), 0644, kNobody);
    // A file capability, which only a process with CAP_SETFCAP may set:
    // version 2, no effective bit, CAP_NET_BIND_SERVICE permitted.
    shell("setfattr -n security.capability -v 0x0000000200040000000000000000000000000000 " + quoted(output));
    ASSERT_EQ(attributesOf(output).count("security.capability"), 1u);
    const ino_t inode = inodeOf(output);

    const RunResult run = runVeerix({"30", input.path, output}, RunLimits{.user = kNobody});
    EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
    EXPECT_EQ(run.standardOutput, bannerLine() + kProgressLine);
    EXPECT_TRUE(readFile(output) == input.expected);
    EXPECT_EQ(inodeOf(output), inode) << "replaced by a file without the capability";
    EXPECT_EQ(sortedListing(dir.path()), std::vector<std::string>{"out.bmp"});
}

TEST_F(SaveAttributes, NoRoomForTheAttributesGivesTheDiskFullReportAndKeepsTheOldFile)
{
    const Input input;
    TempDir dir;
    // Four inodes' worth of room for inodes and attributes together: the
    // root folder, the old file with 800 bytes of attribute, and the
    // temporary file fit; the temporary file's copy of the attribute does not.
    mkdir(dir.file("tight").c_str(), 0755);
    const Mounted tight("tmpfs", dir.file("tight"), "tmpfs", 0, "nr_inodes=4,mode=0755");
    if (!tight.ok()) {
        GTEST_SKIP() << tight.why() << " (needs root)";
    }
    const std::string output = dir.file("tight/out.bmp");
    writeFile(output, preciousBytes());
    shell("setfattr -n user.note -v " + std::string(800, 'a') + " " + quoted(output));
    const auto attributes = attributesOf(output);
    ASSERT_EQ(attributes.at("user.note"), std::string(800, 'a'));
    const auto before = folderState(dir.path());

    const RunResult run = runVeerix({"30", input.path, output});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardOutput, bannerLine() + saveReport(output, SaveFailure::NoSpace));
    EXPECT_NE(run.standardOutput.find("       The disk is full (or the disk quota is used up). \n\r"),
              std::string::npos);
    EXPECT_EQ(folderState(dir.path()), before);
    EXPECT_EQ(attributesOf(output), attributes);
}

}  // namespace
}  // namespace veerix::testing
