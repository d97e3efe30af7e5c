#pragma once

#include <string>

/// Rotates the two log pairs in `base_directory`, points standard error at
/// app_err.log and standard output through a pipe at the output pump.
/// Never fails: every failure inside is dropped and the launch goes on.
void redirect_output(const std::string& base_directory);
