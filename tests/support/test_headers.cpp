// Compiled only for its precompiled header: the test framework's headers,
// shared by every unit test (cmake/Testing.cmake).
