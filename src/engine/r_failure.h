// How a failure of a compiled computation reaches R: every C++ exception is
// caught where the computation runs, and only then, in a frame that holds
// nothing with a destructor, turned into R's error or interrupt, which leave
// by a long jump.
#ifndef BEXIL_R_FAILURE_H
#define BEXIL_R_FAILURE_H

#include <cstdio>
#include <exception>

namespace bexil {

enum class outcome { computed, failed, interrupted };

struct attempt {
  outcome result = outcome::computed;
  char message[1024] = "";
};

// Runs work(); an Interrupted exception marks the attempt interrupted, any
// other its failure with the exception's message.
template <typename Interrupted, typename Work>
void attempt_work(const Work& work, attempt& at) {
  try {
    work();
  } catch (const Interrupted&) {
    at.result = outcome::interrupted;
  } catch (const std::exception& e) {
    at.result = outcome::failed;
    std::snprintf(at.message, sizeof at.message, "%s", e.what());
  } catch (...) {
    at.result = outcome::failed;
    std::snprintf(at.message, sizeof at.message, "unknown C++ exception");
  }
}

// Returns when the attempt computed its result; otherwise raises R's error,
// or R's interrupt (and an error where a handler resumes it, since the
// result was never computed).
void end_attempt(const attempt& at);

}  // namespace bexil

#endif
