// A loopback port for a program that wants its port named on the command line.
#pragma once

namespace vimo::test {

// A loopback port nothing listens on at the time of the call.
int FreeLoopbackPort();

}  // namespace vimo::test
