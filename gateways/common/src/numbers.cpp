#include "yz/gateway/common/numbers.h"

#include <cmath>

namespace yz::gateway {

bool IsNearZero(double x) { return x > -1e-10 && x < 1e-10; }
bool IsOutOfRange(double x) { return std::isnan(x) || x < -1e15 || x > 1e15; }
bool IsInvalidValue(double x) { return IsNearZero(x) || IsOutOfRange(x); }

int CountDecimals(double x) {
  // Near an integer means |y - round(y)| < 1e-10: a fraction such as 0.29
  // times 100 lands just below 29, and the stored fraction of 3.01 just
  // below 0.01, which "remainder of 1 near zero" would both miss.
  if (IsOutOfRange(x)) return 0;
  const double frac = std::fmod(x, 1.0);
  auto nearInteger = [](double y) { return IsNearZero(y - std::round(y)); };
  if (nearInteger(frac)) return 0;
  double scale = 1.0;
  for (int n = 1; n <= 5; ++n) {
    scale *= 10.0;
    if (nearInteger(frac * scale)) return n;
  }
  return 6;
}

}  // namespace yz::gateway
