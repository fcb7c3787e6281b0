// Errors of the emulator.
//
// startupError: a problem found while building the machine (bad option, wrong ROM size,
// unreadable resource, bad disk image). Its text is the exact message; main prints it on
// standard error and exits with status 1 before any machine runs.
//
// programStop: a condition the emulation cannot go on from (unknown opcode, unregistered
// soft switch with panicSS, broken invariant). Thrown by stopProgram from inside the
// emulation; the front end catches it, prints its text on standard error and exits with 1.
#pragma once

#include <stdexcept>
#include <string>

class startupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class programStop : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void stopProgram(const std::string& message) { throw programStop(message); }

// The host's text for an errno value ("No such file or directory").
std::string systemMessage(int error);

// printf-style formatting into a std::string, for the system's messages.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
