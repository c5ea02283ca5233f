#include "app/DescriptorLimit.h"

#include <sys/resource.h>

std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
      limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(1) << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t ConnectionCapFor(std::size_t descriptorLimit) {
  // The console takes up to 40, metrics 16, resolvers a few, files and the report a few.
  constexpr std::size_t kHeadroom = 128;
  return descriptorLimit > 2 * kHeadroom ? descriptorLimit - kHeadroom : descriptorLimit / 2;
}
