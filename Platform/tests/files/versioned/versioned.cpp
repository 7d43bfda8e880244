// A module that carries nothing but its version record (set by the test's
// build to 4.0.1.7).
extern "C" int ZlVersionedFixture() { return 1; }
