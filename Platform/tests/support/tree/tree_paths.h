// Paths into this build's source and build trees, for tests and their
// support code.
//
// A test names a module or a data folder of its own checkout through a
// compile definition. Were the definition an absolute path, every test unit's
// command line would differ from one clone to the next and no clone could
// reuse another's compiler cache; so the build turns such definitions into
// calls of these functions with a path relative to the tree's root, and the
// roots are compiled into one small unit of the test support.
//
// Included into every unit of a target whose definitions use them.
#pragma once

namespace platform::test {

// The root joined with a relative path, as a string that lives as long as the
// process (the same text gives the same pointer).
const char* SourceTreePath(const char* relative);
const char* BuildTreePath(const char* relative);

}  // namespace platform::test
