#include "system/processors.h"

namespace veerix {

namespace {

// A run of decimal digits at the start of text, moved past; nothing when
// there is none or when it passes 2^62 (no quota or period is that long).
std::optional<std::int64_t> takeNumber(std::string_view& text)
{
    std::int64_t value = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        if (value > (std::int64_t{1} << 62) / 10) {
            return std::nullopt;
        }
        value = 10 * value + (text[digits] - '0');
    }
    if (digits == 0) {
        return std::nullopt;
    }
    text.remove_prefix(digits);
    return value;
}

// The field up to the next blank, moved past, with the blank.
std::string_view takeField(std::string_view& line)
{
    const std::size_t end = line.find(' ');
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
    return field;
}

// mountinfo writes a blank, a tab, a line end and a backslash in a path as
// \040, \011, \012 and \134.
std::string unescapeMountPath(std::string_view field)
{
    std::string path;
    for (std::size_t k = 0; k < field.size(); ++k) {
        if (field[k] == '\\' && k + 3 < field.size()) {
            const auto octal = [](char c) { return c >= '0' && c <= '7'; };
            if (octal(field[k + 1]) && octal(field[k + 2]) && octal(field[k + 3])) {
                path += static_cast<char>((field[k + 1] - '0') * 64 + (field[k + 2] - '0') * 8 + (field[k + 3] - '0'));
                k += 3;
                continue;
            }
        }
        path += field[k];
    }
    return path;
}

}  // namespace

std::optional<std::int64_t> processorsOfCpuMax(std::string_view cpuMax)
{
    const std::optional<std::int64_t> quota = takeNumber(cpuMax);
    if (!quota || cpuMax.empty() || cpuMax.front() != ' ') {
        return std::nullopt;
    }
    cpuMax.remove_prefix(1);
    const std::optional<std::int64_t> period = takeNumber(cpuMax);
    if (!period || *period == 0 || !(cpuMax.empty() || cpuMax == "\n")) {
        return std::nullopt;
    }
    const std::int64_t processors = *quota / *period + (*quota % *period != 0 ? 1 : 0);
    return processors < 1 ? 1 : processors;
}

std::optional<std::string> cgroupV2PathOf(std::string_view procSelfCgroup)
{
    while (!procSelfCgroup.empty()) {
        const std::size_t end = procSelfCgroup.find('\n');
        const std::string_view line = procSelfCgroup.substr(0, end);
        procSelfCgroup.remove_prefix(end == std::string_view::npos ? procSelfCgroup.size() : end + 1);
        if (line.substr(0, 3) == "0::" && line.size() > 3 && line[3] == '/') {
            return std::string(line.substr(3));
        }
    }
    return std::nullopt;
}

std::optional<CgroupMount> cgroupV2MountOf(std::string_view mountInfo)
{
    while (!mountInfo.empty()) {
        const std::size_t end = mountInfo.find('\n');
        std::string_view line = mountInfo.substr(0, end);
        mountInfo.remove_prefix(end == std::string_view::npos ? mountInfo.size() : end + 1);
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
        takeField(line);
        takeField(line);
        takeField(line);
        const std::string_view root = takeField(line);
        const std::string_view mountPoint = takeField(line);
        const std::size_t separator = line.find(" - ");
        if (separator == std::string_view::npos) {
            continue;
        }
        line.remove_prefix(separator + 3);
        if (takeField(line) == "cgroup2" && !mountPoint.empty()) {
            return CgroupMount{unescapeMountPath(mountPoint), unescapeMountPath(root)};
        }
    }
    return std::nullopt;
}

}  // namespace veerix
