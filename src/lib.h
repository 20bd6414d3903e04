#pragma once

namespace quorvane {

// The whole program: settles the process-wide settings, runs the command and returns the exit status.
int program_main(int argc, char** argv);

}  // namespace quorvane
