// Starting the package tools, the dialogs and the relaunched program. Programs are
// looked up through PATH; children start with SIGPIPE at its default and no
// blocked signals, and inherit the environment and working directory, except
// for what an AppImage's bundle set (see child_environment.hpp).
#pragma once

#include "update/core/error.hpp"
#include "update/install/privileged_secret.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vantaglide::update {

// A child that ran to its end: true when it exited with status 0.
using Exited = bool;

// With this process's own standard input, output and error.
Result<Exited> run_with_own_streams(const std::vector<std::string>& argv);

// Standard input empty ("/dev/null"); standard output captured into
// `output`, standard error read and dropped: neither is ever shown.
Result<Exited> run_capturing_output(const std::vector<std::string>& argv, SecretBytes& output);

// All three streams are pipes: `input` is written to standard input, which is
// then closed; standard output and error are read and dropped.
Result<Exited> run_feeding_input(const std::vector<std::string>& argv, std::span<const std::uint8_t> input);

// Starts `argv` with this process's own streams and does not wait for it.
Result<void> start_without_waiting(const std::vector<std::string>& argv);

}  // namespace vantaglide::update
