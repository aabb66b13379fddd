#pragma once

#include <stdexcept>
#include <string>

namespace tavrin {

// A failure with one human-readable sentence; the sentence is part of the behaviour.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A caller passed an argument outside what the operation accepts.
class InvalidArgument : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace tavrin
