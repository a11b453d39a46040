// The two ways the display layer stops the game: a bad argument, and a quit request.
#pragma once

#include <stdexcept>

namespace ironfury {

// Thrown by any display operation given an argument outside its range.
class IllegalFunctionCall : public std::runtime_error {
 public:
  IllegalFunctionCall() : std::runtime_error("Illegal function call") {}
};

// Thrown at a yield point when the host wants the program to end (window
// closed, a signal); the program entry catches it and exits with `status`.
struct QuitRequested {
  int status = 0;
};

}  // namespace ironfury
