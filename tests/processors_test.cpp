#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "system/processors.h"
#include "test_support.h"

namespace veerix::testing {
namespace {

TEST(Processors, CpuMaxGivesTheQuotaRoundedUp)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> processors;
    };
    const Case cases[] = {
        {"max 100000\n", std::nullopt},  // no quota
        {"max 100000", std::nullopt},
        {"100000 100000\n", 1},
        {"150000 100000\n", 2},  // one and a half processors' time needs two
        {"200000 100000\n", 2},
        {"200001 100000\n", 3},
        {"50000 100000\n", 1},  // half a processor still runs on one
        {"1 1000000\n", 1},
        {"0 100000\n", 1},
        {"400000 50000", 8},
        {"100000 0\n", std::nullopt},  // no period to divide by
        {"", std::nullopt},
        {"100000\n", std::nullopt},
        {"100000  100000\n", std::nullopt},
        {"-100000 100000\n", std::nullopt},
        {"100000 100000 7\n", std::nullopt},
        {"100000 100000\n\n", std::nullopt},
        {"99999999999999999999999 100000\n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(processorsOfCpuMax(c.text), c.processors) << '"' << c.text << '"';
    }
}

TEST(Processors, TheCgroupPathIsTheUnifiedHierarchysLine)
{
    EXPECT_EQ(cgroupV2PathOf("0::/user.slice/user-0.slice/session-3.scope\n"),
              std::optional<std::string>("/user.slice/user-0.slice/session-3.scope"));
    EXPECT_EQ(cgroupV2PathOf("0::/\n"), std::optional<std::string>("/"));
    // A hybrid system lists the version 1 hierarchies first.
    EXPECT_EQ(cgroupV2PathOf("12:cpu,cpuacct:/a\n4:memory:/b/c\n0::/d/e\n"), std::optional<std::string>("/d/e"));
    EXPECT_EQ(cgroupV2PathOf("0::/last line without its end"),
              std::optional<std::string>("/last line without its end"));
    // Only version 1 hierarchies, or nothing.
    EXPECT_EQ(cgroupV2PathOf("2:cpu:/a\n1:name=systemd:/\n"), std::nullopt);
    EXPECT_EQ(cgroupV2PathOf(""), std::nullopt);
    EXPECT_EQ(cgroupV2PathOf("10::/x\n"), std::nullopt);
}

TEST(Processors, TheCgroupMountComesFromMountinfo)
{
    const std::string mountInfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "25 22 0:22 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755\n"
        "26 25 0:23 / /sys/fs/cgroup/cpu rw shared:9 - cgroup cgroup rw,cpu\n"
        "27 25 0:24 / /sys/fs/cgroup/unified rw,nosuid shared:10 master:3 - cgroup2 cgroup2 rw,nsdelegate\n";
    const std::optional<CgroupMount> mount = cgroupV2MountOf(mountInfo);
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->mountPoint, "/sys/fs/cgroup/unified");
    EXPECT_EQ(mount->root, "/");
    // Part of the hierarchy, mounted at a path with a blank in it.
    const std::optional<CgroupMount> part =
        cgroupV2MountOf("30 22 0:26 /box/inner /mnt/cg\\040two rw - cgroup2 none rw\n");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->mountPoint, "/mnt/cg two");
    EXPECT_EQ(part->root, "/box/inner");
    EXPECT_EQ(cgroupV2MountOf("26 25 0:23 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"), std::nullopt);
    EXPECT_EQ(cgroupV2MountOf("garbage\n\n - cgroup2\n"), std::nullopt);
}

// A cgroup tree of plain files: the smallest quota of the cgroup and its
// ancestors counts, wherever in the chain it is set.
TEST(Processors, TheSmallestQuotaOfTheCgroupAndItsAncestorsCounts)
{
    TempDir tree;
    const auto makeCgroup = [&](const std::string& path, const char* cpuMax) {
        mkdir((tree.path() + path).c_str(), 0755);
        if (cpuMax != nullptr) {
            writeFile(tree.path() + path + "/cpu.max", cpuMax);
        }
    };
    makeCgroup("/a", "max 100000\n");
    makeCgroup("/a/b", "300000 100000\n");
    makeCgroup("/a/b/c", "max 100000\n");
    makeCgroup("/a/b/c/d", "750000 100000\n");
    makeCgroup("/e", nullptr);
    makeCgroup("/e/f", "max 100000\n");
    const CgroupMount mount{tree.path(), "/"};
    EXPECT_EQ(cgroupQuotaProcessors(mount, "/a/b/c/d"), std::optional<std::int64_t>(3));  // an ancestor's
    EXPECT_EQ(cgroupQuotaProcessors(mount, "/a/b/c"), std::optional<std::int64_t>(3));
    EXPECT_EQ(cgroupQuotaProcessors(mount, "/a/b"), std::optional<std::int64_t>(3));
    EXPECT_EQ(cgroupQuotaProcessors(mount, "/a"), std::nullopt);
    EXPECT_EQ(cgroupQuotaProcessors(mount, "/e/f"), std::nullopt);
    EXPECT_EQ(cgroupQuotaProcessors(mount, "/"), std::nullopt);
    EXPECT_EQ(cgroupQuotaProcessors(mount, "/no/such/cgroup"), std::nullopt);
    writeFile(tree.path() + "/a/b/c/d/cpu.max", "150000 100000\n");
    EXPECT_EQ(cgroupQuotaProcessors(mount, "/a/b/c/d"), std::optional<std::int64_t>(2));  // its own
    // Mounted from /a/b/c on (as in a container): the path is read past the
    // mount's root, and what lies above the mount is out of sight.
    const CgroupMount part{tree.path() + "/a/b/c", "/a/b/c"};
    EXPECT_EQ(cgroupQuotaProcessors(part, "/a/b/c/d"), std::optional<std::int64_t>(2));
    EXPECT_EQ(cgroupQuotaProcessors(part, "/a/b/c"), std::nullopt);
}

// The count in a child process whose affinity mask holds only the given
// processors (indices into this process's mask).
std::int32_t countUnderAffinity(const std::vector<int>& processors)
{
    int channel[2];
    if (pipe(channel) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int processor : processors) {
            CPU_SET(processor, &set);
        }
        std::int32_t count = -1;
        if (sched_setaffinity(0, sizeof set, &set) == 0) {
            count = usableProcessorCount();
        }
        const bool sent = write(channel[1], &count, sizeof count) == static_cast<ssize_t>(sizeof count);
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    std::int32_t count = -1;
    if (read(channel[0], &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
        count = -1;
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return count;
}

TEST(Processors, TheAffinityMaskBoundsTheCount)
{
#if !VEERIX_HAVE_SCHED_GETAFFINITY
    GTEST_SKIP() << "the portable build counts the processors online, not the affinity mask (sched_getaffinity is "
                    "Linux's)";
#endif
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> allowed;
    for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
        if (CPU_ISSET(processor, &mine)) {
            allowed.push_back(processor);
        }
    }
    ASSERT_FALSE(allowed.empty());
    // As taskset -c N does: one processor, one worker.
    EXPECT_EQ(countUnderAffinity({allowed.front()}), 1);
    EXPECT_EQ(countUnderAffinity({allowed.back()}), 1);
    // A quota may grant fewer than the mask; never more.
    const std::int32_t all = usableProcessorCount();
    EXPECT_GE(all, 1);
    EXPECT_LE(all, static_cast<std::int32_t>(allowed.size()));
    if (allowed.size() >= 2) {
        const std::int32_t two = countUnderAffinity({allowed[0], allowed[1]});
        EXPECT_GE(two, 1);
        EXPECT_LE(two, 2);
        EXPECT_EQ(two, std::min(all, 2));
    }
}

}  // namespace
}  // namespace veerix::testing
