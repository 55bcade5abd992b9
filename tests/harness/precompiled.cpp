// Builds the precompiled headers that the test files share (tests/CMakeLists.txt).
