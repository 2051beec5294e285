#pragma once
// The error of the shared layer's own checks: a profile or folder named by
// the person that names nothing usable (an empty or bad profile name, a
// profile that is not there, a folder path without a name, no such folder,
// a folder that exists already). The message is one line for the person;
// each front end shows it as its own error.
#include <stdexcept>
#include <string>

namespace session {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace session
