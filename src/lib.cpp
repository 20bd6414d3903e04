/*
 * Records how the program was invoked, prints its name and build version for a lone --version or
 * -V, and refuses any other command line with status 2.
 */
#include "lib.h"

#include <cstdio>
#include <cstring>

#include "build_config.h"
#include "core/settings.h"

namespace quorvane {

int program_main(int argc, char** argv) {
  core::settings_for_startup().argv0 = argc > 0 ? argv[0] : "";
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("%s %s\n", core::invoked_name().c_str(), build::version);
    return 0;
  }
  std::fprintf(stderr, "error: this build answers only --version\n");
  return 2;
}

}  // namespace quorvane
