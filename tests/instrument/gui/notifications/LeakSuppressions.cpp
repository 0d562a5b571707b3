// fontconfig's caches, kept until exit: the shell tests' suppressions.
#include "tests/shell/LeakSuppressions.cpp"
