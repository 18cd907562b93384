// Why a picture could not be loaded or saved. The lower layers return these
// causes; the command turns each one into the words of its report. They are
// part of the public results, so they live in the public header.
#pragma once

#include "veerix/types.hpp"
