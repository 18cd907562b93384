#include "image/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace veerix {

namespace {

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t creationMode()
{
    // What fopen(path, "wb") gives a new file: 0666 less the umask.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool openOutputFile(const char* path, OutputFile& file)
{
    file = OutputFile{};
    file.finalPath = path;
    if (file.finalPath.empty()) {
        return false;
    }

    struct stat existing {};
    const bool exists = stat(path, &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        file.stream = std::fopen(path, "wb");
        return file.stream != nullptr;
    }
    struct stat link {};
    if (exists && lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        // A plain create writes through a symbolic link; so do we, by
        // replacing the file it points to rather than the link itself.
        char resolved[PATH_MAX];
        if (realpath(path, resolved) == nullptr) {
            return false;
        }
        file.finalPath = resolved;
    }

    std::string name = directoryOf(file.finalPath) + "/.Veerix-XXXXXX";
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0) {
        return false;
    }
    // An existing file keeps its mode and owner, as it would when overwritten
    // in place; a new one gets what a plain create gives. The owner is kept
    // only where we are allowed to.
    if (exists) {
        fchmod(descriptor, existing.st_mode & 07777);
        if (fchown(descriptor, existing.st_uid, existing.st_gid) != 0) {
            fchmod(descriptor, existing.st_mode & 0777);
        }
    } else {
        fchmod(descriptor, creationMode());
    }
    file.stream = fdopen(descriptor, "wb");
    if (file.stream == nullptr) {
        close(descriptor);
        unlink(name.c_str());
        return false;
    }
    file.temporaryPath = name;
    return true;
}

bool commitOutputFile(OutputFile& file)
{
    const bool flushed = std::fflush(file.stream) == 0;
    const bool closed = std::fclose(file.stream) == 0;
    file.stream = nullptr;
    if (!flushed || !closed) {
        abandonOutputFile(file);
        return false;
    }
    if (!file.temporaryPath.empty() && std::rename(file.temporaryPath.c_str(), file.finalPath.c_str()) != 0) {
        abandonOutputFile(file);
        return false;
    }
    file.temporaryPath.clear();
    return true;
}

void abandonOutputFile(OutputFile& file)
{
    if (file.stream != nullptr) {
        std::fclose(file.stream);
        file.stream = nullptr;
    }
    if (!file.temporaryPath.empty()) {
        unlink(file.temporaryPath.c_str());
        file.temporaryPath.clear();
    }
}

}  // namespace veerix
