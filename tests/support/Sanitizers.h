// SPDX-License-Identifier: GPL-2.0-or-later
// Whether this test program is built with AddressSanitizer: there decoding and teardown
// run several times slower, and tests that bound time or play long recordings scale down.
#pragma once

namespace sanitizers {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddress = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddress = true;
#else
inline constexpr bool kAddress = false;
#endif
#else
inline constexpr bool kAddress = false;
#endif

}  // namespace sanitizers
