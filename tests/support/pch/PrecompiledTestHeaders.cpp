// Holds the precompiled header that every test program of the build shares;
// the program itself has no tests.
