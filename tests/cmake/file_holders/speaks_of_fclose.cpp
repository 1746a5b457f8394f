// Text that speaks of fclose() and is no code: the holder calls fclose(file) once.
#include <cstdio>

/* Nor here: fclose(file) in a block comment,
   fclose(file) on its second line. */
constexpr long kBytes = 1'000'000;  // digit separators ' are no character literals
constexpr char kQuote = '\'';
constexpr char kSemicolon = ';';

const char* Message() {
  return "fclose(file) failed; \"fclose(\" in quotes";
}

// Names that hold the word are other names.
int counted_fclose(int value) {
  return value + kBytes + kQuote + kSemicolon;
}
int fclose_count = counted_fclose(1);
