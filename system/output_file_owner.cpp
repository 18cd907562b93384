// The ownership of an output, the same on every system: a move hands the
// descriptor, the folder and the temporary file over, and an output dropped
// before its commit is abandoned.
#include <utility>

#include "system/output_file.h"

namespace veerix {

OutputFile::~OutputFile()
{
    abandonOutputFile(*this);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
{
    takeFrom(other);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept
{
    if (this != &other) {
        abandonOutputFile(*this);
        takeFrom(other);
    }
    return *this;
}

void OutputFile::takeFrom(OutputFile& other) noexcept
{
    target_ = std::exchange(other.target_, OutputTarget{});
    temporary_ = std::exchange(other.temporary_, TemporaryFile{});
    descriptor_ = std::exchange(other.descriptor_, -1);
    kind_ = std::exchange(other.kind_, OutputKind::Replace);
    written_ = std::exchange(other.written_, 0);
    emptied_ = std::exchange(other.emptied_, false);
    created_ = std::exchange(other.created_, false);
}

}  // namespace veerix
