// The Windows API as the tool's Windows code includes it: without the min
// and max macros, which would break std::min and std::max. Include it before
// any other Windows header, as they rely on its types.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
