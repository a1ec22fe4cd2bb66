/*
 * Turns the TARN_VERSION macro, a string literal, into a typed constant.
 */
#pragma once
#include <string_view>

namespace tarn {

inline constexpr std::string_view version = TARN_VERSION;

}  // namespace tarn
