#pragma once
// Where the test programs, benchmarks and fuzz targets find the checkout's
// files and what the build made. The build includes this header in their
// sources ahead of everything else (zelvo_use_tree_paths), so that no object
// holds the checkout's path: it is found when the program runs, from the
// build tree the program lies in. A checkout at another path then compiles
// to the same objects and reuses the compiler cache's.

// The checkout's resources/, tests/fixtures/ and the build tree's top.
#define ZELVO_RESOURCES_DIR (::testsupport::resourcesDirectory())
#define ZELVO_FIXTURES_DIR (::testsupport::fixturesDirectory())
#define ZELVO_BINARY_DIR (::testsupport::buildTreeDirectory())

namespace testsupport {

const char* resourcesDirectory();
const char* fixturesDirectory();
const char* buildTreeDirectory();

// A file the build made, named relative to the build tree's top
// (zelvo_built_file_definition gives one to a program's sources).
const char* inBuildTree(const char* relative);

}  // namespace testsupport
