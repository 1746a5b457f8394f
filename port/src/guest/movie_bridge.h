// The bridge into the game's Scaleform movies: host code on a guest thread (inside an override or
// hook, with that thread's context and memory base) calls ActionScript methods of a live movie
// and reads its variables through guest calls into the movie object's virtual functions, and gets
// the answer back as a host value.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::menumouse {

// Value types of the movies' values; any other number is a type of the movie's own.
inline constexpr int32_t kGfxNone = 0;
inline constexpr int32_t kGfxBool = 2;
inline constexpr int32_t kGfxNumber = 3;
inline constexpr int32_t kGfxText = 4;
inline constexpr size_t kGfxTextMax = 256;

// A host copy of a movie value; fields the type does not use are false, 0 and empty. taken tells
// whether the game's function took the call (answered a non-zero r3): a method that returns
// nothing answers type 0 either way.
struct GfxValue {
  int32_t type = kGfxNone;
  bool flag = false;
  double number = 0.0;
  std::string text;
  bool taken = false;
};

// An argument of a method call: a text when it has one, else the number.
struct MovieArg {
  int32_t number = 0;
  std::optional<std::string> text;
};

inline constexpr size_t kMaxMovieArgs = 4;

// Calls the ActionScript method at path (from the movie's root); type 0 when the call reports
// failure, or when the path, the arguments and their texts do not fit the call's scratch area or
// more than four arguments are given (nothing is called then).
GfxValue CallMovieMethod(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view path,
                         const std::vector<MovieArg>& args = {});

// Reads a variable: requested type 4 asks for it converted to text, 0 for its own type.
GfxValue GetMovieVariable(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view path,
                          int32_t requested_type = kGfxNone);

// The variable's number when it comes back as a number, else the default.
double GetMovieNumber(PPCContext& ctx, uint8_t* base, uint32_t movie, std::string_view path,
                      double default_value);

// A movie's number truncated toward zero into 32 bits; the fallback for a NaN or a number past
// that range, where a plain conversion would be undefined.
int32_t TruncateMovieNumber(double value, int32_t fallback);

// For logs: "\"text\"", a number with "%f", "true"/"false", or "type <n>".
std::string DescribeGfxValue(const GfxValue& value);

}  // namespace qel::menumouse
