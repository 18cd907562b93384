// The 46-star progress bar printed after "Rotating ".
#pragma once

#include <cstdint>

namespace veerix {

inline constexpr std::int32_t kProgressStars = 46;

// Stars that are due once done of total rows are finished: done * 46 / total,
// truncated. The product is taken in 64 bits so that a canvas of more than
// 46 million rows cannot overflow it.
inline std::int32_t starsDue(std::int32_t done, std::int32_t total)
{
    return static_cast<std::int32_t>(std::int64_t{done} * kProgressStars / total);
}

// One bar: its own count of the stars printed so far.
struct ProgressBar {
    std::int32_t starsPrinted = 0;
};

// Prints the stars that have become due since the last call and records the
// new count (also when it is lower); on a terminal each star is flushed so
// that the bar visibly advances.
void showProgress(ProgressBar& bar, std::int32_t done, std::int32_t total);

}  // namespace veerix
