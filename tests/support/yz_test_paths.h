// The folders test programs read from and start programs in.  They are
// compiled once per build into the yz_test_paths library, so no test's own
// compile command holds a path of the clone or the build.
#pragma once

#include <string>

namespace yz::test {

std::string SourceDir();  // the clone's tests/ folder
std::string DataDir();    // tests/data
std::string BinDir();     // the build's bin/ folder: every program and library

}  // namespace yz::test
