// Links the tests of this binary to the wine adapter.
#include "tests/harness/hosts.hpp"

const recurra::test::HostUnderTest& recurra::test::host_under_test() { return wine_host(); }
