// All of the harness, for a test of the built programs.
#pragma once

#include "tests/harness/calendars.hpp"
#include "tests/harness/expect.hpp"
#include "tests/harness/files.hpp"
#include "tests/harness/hosts.hpp"
#include "tests/harness/oracle.hpp"
#include "tests/harness/process.hpp"
#include "tests/harness/texts.hpp"
