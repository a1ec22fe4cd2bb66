#pragma once
// The run's side of its worker process: this executable started again to
// run the tests that the scheduler's threads send it, each on a thread of
// its own there, with its output captured as in this process. A test that
// takes the worker down (a fault, abort(), an exit, a stack overflow) fails
// alone when the worker names it; the tests beside it run again in a new
// worker, or, when no test can be named, each in a process of its own. A
// test past its time limit has its output so far taken, then the worker
// is ended with everything it started.

#include <memory>

#include "executor.hpp"

namespace runner {

std::shared_ptr<executor> make_worker_executor(const isolation_options& isolation, bool capture);

}  // namespace runner
